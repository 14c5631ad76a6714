/*
 * Answers questions about the login session, the Spaces grid and the applications for files and
 * URL schemes by asking the window server, the dock's preferences or launch services, and launches
 * applications. The methods are static and share no state; the single-answer lookups for files and
 * bundles are built on the list and dictionary lookups beside them. The launch turns its arguments
 * into C structures that point into its own locals, so these have to stay unchanged until
 * LSOpenApplication returns.
 */
#include "vmWorkspaceAdditions.h"

#include <stdio.h>

#include "foundationPropertyListFile.h"
#include "foundationURL.h"
#include "foundationUserDefaults.h"
#include "launchServices.h"
#include "log.h"
#include "quartzSession.h"
#include "quartzWorkspaces.h"
#include "vmProcess.h"
#include "vmipcAppleEvent.h"

namespace {

// Preference values can have any type, so a string or array under a numeric key counts as absent
// instead of being cast to a number.
NSNumber *NumberOrNil(id value)
{
    return value != nullptr && value->isKindOfClass(NSNumber::Class())
               ? static_cast<NSNumber *>(value)
               : nullptr;
}

// The dock domain's integer, or `fallback` when it is missing or not positive.
int PositiveOr(NSDictionary *dock, const char *key, int fallback)
{
    auto *value = NumberOrNil(dock->objectForKey(key));
    const int n = value != nullptr ? value->intValue() : 0;
    return n > 0 ? n : fallback;
}

}  // namespace

bool NSWorkspaceVMAppKitAdditions::currentUserSessionIsActive()
{
    // The session dictionary is a copy owned here, while the value read from it is only borrowed;
    // the flag is therefore taken out before the release.
    CFDictionaryRef session = CGSessionCopyCurrentDictionary();
    if (session == nullptr) {
        return false;
    }
    const void *value = CFDictionaryGetValue(session, kCGSSessionOnConsoleKey);
    const bool active = value != nullptr && CFGetTypeID(value) == CFBooleanGetTypeID() &&
                        CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    CFRelease(session);
    return active;
}

int NSWorkspaceVMAppKitAdditions::currentWorkspaceNumber()
{
    int workspace = 1;
    const CGError error = CGSGetWorkspace(_CGSDefaultConnection(), &workspace);
    if (error != kCGErrorSuccess) {
        Warning("%s: Couldn't get current workspace, error %d.\n",
                "-[NSWorkspace(VMAppKitAdditions) currentWorkspaceNumber]", error);
        // Returns the literal 1, since the variable may have been written by the failed call.
        return 1;
    }
    return workspace;
}

void NSWorkspaceVMAppKitAdditions::currentWorkspaceLayoutColumns(int *columns, int *rows)
{
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    // Brings in what the dock has written since the defaults were last read.
    defaults->synchronize();
    NSDictionary *dock = defaults->persistentDomainForName("com.apple.dock");
    NSNumber *enabled = dock != nullptr ? NumberOrNil(dock->objectForKey("workspaces")) : nullptr;
    // True only when the dock's domain exists, so the two lines below can use it without a null
    // check of their own.
    const bool spaces = enabled != nullptr && enabled->boolValue();
    *columns = spaces ? PositiveOr(dock, "workspaces-cols", 2) : 1;
    *rows = spaces ? PositiveOr(dock, "workspaces-rows", 2) : 1;
}

std::string NSWorkspaceVMAppKitAdditions::bundleIdentifierOfDefaultApplicationForURLScheme(
    const std::string &scheme)
{
    return LSCopyDefaultHandlerForURLScheme(scheme.c_str());
}

std::vector<std::string> NSWorkspaceVMAppKitAdditions::bundleIdentifiersOfApplicationsForURLScheme(
    const std::string &scheme)
{
    return LSCopyAllHandlersForURLScheme(scheme.c_str());
}

OSStatus NSWorkspaceVMAppKitAdditions::setDefaultHandlerForURLScheme(
    const std::string &scheme, const std::string &bundleIdentifier)
{
    return LSSetDefaultHandlerForURLScheme(scheme.c_str(), bundleIdentifier.c_str());
}

std::string NSWorkspaceVMAppKitAdditions::bundleIdentifierOfDefaultApplicationForFileExtension(
    const std::string &extension)
{
    const std::vector<std::string> apps =
        LaunchServices_ApplicationsForExtension(extension.c_str());
    // The first application of the list is the answer, and an empty list gives an empty string, as
    // in the file or URL lookup below.
    return apps.empty() ? std::string() : apps.front();
}

std::string NSWorkspaceVMAppKitAdditions::bundleIdentifierOfAssignedApplicationForFileOrURL(
    const std::string &path)
{
    const std::vector<std::string> apps = bundleIdentifiersOfApplicationsForFileOrURL(path);
    return apps.empty() ? std::string() : apps.front();
}

std::vector<std::string> NSWorkspaceVMAppKitAdditions::bundleIdentifiersOfApplicationsForFileOrURL(
    const std::string &path)
{
    return LaunchServices_ApplicationsForPath(path.c_str());
}

NSDictionary *NSWorkspaceVMAppKitAdditions::bundleInfoDictionaryOfApplicationAtURL(
    const std::string &path)
{
    // Checked first, so a plain folder that happens to hold Contents/Info.plist gives nil.
    if (!LaunchServices_IsApplication(path.c_str())) {
        return nullptr;
    }
    CFMutableDictionaryRef info =
        PropertyListFile_CopyDictionary((path + "/Contents/Info.plist").c_str(), nullptr);
    if (info == nullptr) {
        return nullptr;
    }
    // The property list read above is owned here, so it is released as soon as the object has been
    // made from it.
    id dictionary = NSObjectFromPropertyList(info);
    CFRelease(info);
    return static_cast<NSDictionary *>(dictionary);
}

std::string NSWorkspaceVMAppKitAdditions::bundleIdentifierOfApplicationAtURL(
    const std::string &path)
{
    NSDictionary *info = bundleInfoDictionaryOfApplicationAtURL(path);
    id identifier = info != nullptr ? info->objectForKey("CFBundleIdentifier") : nullptr;
    // The type is checked because the value comes from a file in the bundle and need not be a
    // string.
    return identifier != nullptr && identifier->isKindOfClass(NSString::Class())
               ? static_cast<NSString *>(identifier)->UTF8String()
               : std::string();
}

void NSWorkspaceVMAppKitAdditions::openSystemPreferencesPane(const std::string &paneIdentifier)
{
    LaunchServices_OpenSettingsPane(paneIdentifier.c_str());
}

OSStatus NSWorkspaceVMAppKitAdditions::launchAppWithPath(NSString *path, bool activate,
                                                         bool synchronously,
                                                         VMAppleEvent *propertiesRecord,
                                                         NSArray *documentURLs, VMProcess **process)
{
    // Cleared before the first return, so every failure leaves the caller with a null process.
    if (process != nullptr) {
        *process = nullptr;
    }
    if (path == nullptr || path->UTF8String().empty()) {
        return paramErr;
    }
    const std::string &p = path->UTF8String();
    FSRef app;
    // Only an absolute path is taken, and it must leave room for the closing NUL: one exactly as
    // long as the buffer is refused, so the copy below never truncates.
    if (p[0] != '/' || p.size() >= sizeof app.path) {
        return bdNamErr;
    }
    snprintf(app.path, sizeof app.path, "%s", p.c_str());
    // Starts as an empty descriptor, so the disposal at the end is valid whether or not the
    // properties were converted.
    AEDesc record = {typeNull, nullptr};
    const bool hasRecord =
        propertiesRecord != nullptr && propertiesRecord->copyIntoEventRecord(&record) == noErr;
    // The documents as paths: a file URL of this host (or its text) gives its decoded path; a
    // plain path stays as it is, and anything else is passed on for the launch to leave out.
    std::vector<std::string> documents;
    for (CFIndex i = 0; documentURLs != nullptr && i < documentURLs->count(); i++) {
        id document = documentURLs->objectAtIndex(i);
        auto *url = dynamic_cast<NSURL *>(document);
        if (auto *text = dynamic_cast<NSString *>(document)) {
            url = NSURL::URLWithString(text);
        }
        NSString *path = url != nullptr ? url->path() : nullptr;
        documents.push_back(path != nullptr       ? path->UTF8String()
                            : document != nullptr ? document->description()
                                                  : "");
    }
    // A second loop, because argv points into the strings: adding to documents while collecting
    // pointers could move the strings and leave the earlier pointers dangling.
    std::vector<const char *> argv;
    for (const std::string &d : documents) {
        argv.push_back(d.c_str());
    }
    // The list has no count, so a null pointer marks its end, also when there are no documents.
    argv.push_back(nullptr);
    LSApplicationParameters params = {};
    params.argv = argv.data();
    // Both flags are the negative of their argument: activate with no waiting gives kLSLaunchAsync
    // alone, and waiting without activating gives kLSLaunchDontSwitch alone.
    params.flags = (activate ? 0 : kLSLaunchDontSwitch) | (synchronously ? 0 : kLSLaunchAsync);
    params.application = &app;
    params.initialEvent = hasRecord ? &record : nullptr;
    ProcessSerialNumber psn = {0, 0};
    const OSStatus status = LSOpenApplication(&params, &psn);
    if (status == noErr && process != nullptr) {
        *process = VMProcess::processWithSerialNumber(psn);
    }
    // Runs after a failed launch as well, and not before the call, since the parameters point to
    // this record.
    AEDisposeDesc(&record);
    return status;
}

bool NSWorkspaceVMAppKitAdditions::isAppWithBundleIdentifierRunning(NSString *bundleIdentifier)
{
    return VMProcess::processWithBundleIdentifier(bundleIdentifier) != nullptr;
}
