#include "foundationUserDefaults.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "cfNumber.h"
#include "cfRuntime.h"
#include "file.h"
#include "foundationPropertyListFile.h"
#include "locations.h"
#include "log.h"

const char *const NSGlobalDomain = "NSGlobalDomain";

namespace {

#define USER_LIBRARY_FOLDER "Library"
#define USER_PREFERENCES_FOLDER USER_LIBRARY_FOLDER "/Preferences"

std::mutex gIdentityLock;
std::string gMainBundleIdentifier;
// Serializes read-modify-write of domains within the process.
std::mutex gDomainLock;

bool IsPlainFileName(const char *name)
{
    size_t length = name != NULL ? strlen(name) : 0;
    return length > 0 && length < 240 && strchr(name, '/') == NULL && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

// The domain as a new mutable dictionary, or NULL when it is missing or unreadable.
CFMutableDictionaryRef CopyDomain(const char *domainName)
{
    char *path = NSUserDefaults_DomainPath(domainName);
    if (path == NULL) {
        Warning("UserDefaults: \"%s\" is no domain name\n", domainName != NULL ? domainName : "");
        return NULL;
    }
    CFMutableDictionaryRef result = PropertyListFile_CopyDictionary(path, NULL);
    free(path);
    return result;
}

// The user's library and preferences folders below the home folder, made or found as the
// user's own.
bool MakePreferencesFolder()
{
    for (const char *rel : {USER_LIBRARY_FOLDER, USER_PREFERENCES_FOLDER}) {
        char *folder = Location_UserPath(rel);
        bool ok = folder != NULL && File_EnsurePrivateDirectory(folder, 0755);
        free(folder);
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool WriteDomain(const char *domainName, CFDictionaryRef domain)
{
    char *path = NSUserDefaults_DomainPath(domainName);
    if (path == NULL) {
        Warning("UserDefaults: \"%s\" is no domain name\n", domainName != NULL ? domainName : "");
        return false;
    }
    bool ok = MakePreferencesFolder() &&
              PropertyListFile_Write(path, domain, kCFPropertyListBinaryFormat_v1_0);
    free(path);
    return ok;
}

std::string OwnDomainName()
{
    std::string identifier = NSBundle_MainBundleIdentifier();
    return identifier.empty() ? std::string(program_invocation_short_name) : identifier;
}

}  // namespace

void NSBundle_SetMainBundleIdentifier(const char *identifier)
{
    std::lock_guard<std::mutex> guard(gIdentityLock);
    gMainBundleIdentifier = identifier != NULL ? identifier : "";
}

std::string NSBundle_MainBundleIdentifier(void)
{
    std::lock_guard<std::mutex> guard(gIdentityLock);
    return gMainBundleIdentifier;
}

char *NSUserDefaults_DomainPath(const char *domainName)
{
    if (!IsPlainFileName(domainName)) {
        return NULL;
    }
    std::string rel = std::string(USER_PREFERENCES_FOLDER "/") + domainName + ".plist";
    return Location_UserPath(rel.c_str());
}

const NSClassInfo &NSUserDefaults::Class()
{
    static const NSClassInfo info("NSUserDefaults", &NSObject::Class());
    return info;
}

NSUserDefaults *NSUserDefaults::standardUserDefaults()
{
    static NSUserDefaults *shared = new NSUserDefaults();
    return shared;
}

id NSUserDefaults::objectForKey(const char *key)
{
    CFStringRef k =
        key != NULL ? CFStringCreateWithCString(NULL, key, kCFStringEncodingUTF8) : NULL;
    if (k == NULL) {
        return nil;
    }
    id value = nil;
    std::lock_guard<std::mutex> guard(gDomainLock);
    std::vector<std::string> domains = {OwnDomainName()};
    domains.insert(domains.end(), suites_.begin(), suites_.end());
    domains.push_back(NSGlobalDomain);
    for (const std::string &name : domains) {
        CFMutableDictionaryRef domain = CopyDomain(name.c_str());
        if (domain != NULL) {
            value = NSObjectFromPropertyList(CFDictionaryGetValue(domain, k));
            CFRelease(domain);
        }
        if (value != nil) {
            break;
        }
    }
    CFRelease(k);
    return value;
}

bool NSUserDefaults::boolForKey(const char *key)
{
    auto *number = dynamic_cast<NSNumber *>(objectForKey(key));
    return number != nullptr && number->boolValue();
}

bool NSUserDefaults::setBool(bool value, const char *key)
{
    return setObject(NSNumber::numberWithBool(value), key);
}

void NSUserDefaults::addSuiteNamed(const char *suiteName)
{
    std::lock_guard<std::mutex> guard(gDomainLock);
    if (!IsPlainFileName(suiteName) || suiteName == OwnDomainName() ||
        strcmp(suiteName, NSGlobalDomain) == 0) {
        return;
    }
    for (const std::string &suite : suites_) {
        if (suite == suiteName) {
            return;
        }
    }
    suites_.push_back(suiteName);
}

void NSUserDefaults::removeSuiteNamed(const char *suiteName)
{
    std::lock_guard<std::mutex> guard(gDomainLock);
    for (auto it = suites_.begin(); it != suites_.end(); ++it) {
        if (suiteName != NULL && *it == suiteName) {
            suites_.erase(it);
            return;
        }
    }
}

bool NSUserDefaults::setObject(id value, const char *key)
{
    CFPropertyListRef plist = value != nil ? NSPropertyListFromObject(value) : NULL;
    CFStringRef k =
        key != NULL ? CFStringCreateWithCString(NULL, key, kCFStringEncodingUTF8) : NULL;
    if (k == NULL || (value != nil && plist == NULL)) {
        Warning("UserDefaults: cannot store a value for \"%s\"\n", key != NULL ? key : "");
        if (k != NULL) {
            CFRelease(k);
        }
        return false;
    }
    std::lock_guard<std::mutex> guard(gDomainLock);
    std::string name = OwnDomainName();
    CFMutableDictionaryRef domain = CopyDomain(name.c_str());
    if (domain == NULL) {
        domain = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
    }
    if (plist != NULL) {
        CFDictionarySetValue(domain, k, plist);
    } else {
        CFDictionaryRemoveValue(domain, k);
    }
    bool ok = WriteDomain(name.c_str(), domain);
    CFRelease(domain);
    CFRelease(k);
    return ok;
}

NSDictionary *NSUserDefaults::persistentDomainForName(const char *domainName)
{
    std::lock_guard<std::mutex> guard(gDomainLock);
    CFMutableDictionaryRef domain = CopyDomain(domainName);
    if (domain == NULL) {
        return nullptr;
    }
    id result = NSObjectFromPropertyList(domain);
    CFRelease(domain);
    return static_cast<NSDictionary *>(result);
}

bool NSUserDefaults::setPersistentDomain(NSDictionary *domain, const char *domainName)
{
    CFPropertyListRef plist = NSPropertyListFromObject(domain);
    if (plist == NULL || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        Warning("UserDefaults: the domain \"%s\" must be a dictionary\n",
                domainName != NULL ? domainName : "");
        return false;
    }
    std::lock_guard<std::mutex> guard(gDomainLock);
    return WriteDomain(domainName, (CFDictionaryRef)plist);
}

bool NSUserDefaults::removePersistentDomainForName(const char *domainName)
{
    char *path = NSUserDefaults_DomainPath(domainName);
    if (path == NULL) {
        return false;
    }
    std::lock_guard<std::mutex> guard(gDomainLock);
    bool ok = unlink(path) == 0 || errno == ENOENT;
    free(path);
    return ok;
}
