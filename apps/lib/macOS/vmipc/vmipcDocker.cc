/*
 * Loads a bundle's property list into memory and answers the queries from that copy, without going
 * back to the disk. Lookups go through valueOfClass, which uses infoPlist_ unchecked, so
 * initWithDockerAtPath must have succeeded first. A change builds a new dictionary, swaps it in
 * whole and then writes it out.
 */
#include "vmipcDocker.h"

#include "cfNumber.h"
#include "foundationPropertyListFile.h"
#include "log.h"

const NSClassInfo &VMDocker::Class()
{
    static const NSClassInfo info("VMDocker", &NSObject::Class());
    return info;
}

VMDocker *VMDocker::initWithDockerAtPath(const char *path)
{
    // A std::string cannot be assigned from NULL, so a NULL path becomes empty text and then fails
    // below without touching the disk.
    dockerPath_ = path != NULL ? path : "";
    CFMutableDictionaryRef plist =
        path != NULL ? PropertyListFile_CopyDictionary(infoPlistPath().c_str(), &format_) : NULL;
    if (plist == NULL) {
        // The object gives itself up here, so the caller must go on with the returned pointer and
        // not with the one it called init on.
        release();
        return nullptr;
    }
    setInfoPlist(static_cast<NSDictionary *>(NSObjectFromPropertyList(plist)));
    CFRelease(plist);
    return this;
}

VMDocker::~VMDocker() {}

void VMDocker::setInfoPlist(NSDictionary *infoPlist)
{
    infoPlist_.reset(infoPlist);
}

std::string VMDocker::infoPlistPath() const
{
    return dockerPath_ + "/Contents/Info.plist";
}

bool VMDocker::writeInfoPlistToDisk()
{
    // format_ was filled in when the file was read, so a binary list is written back as binary and
    // an XML one as XML.
    if (PropertyListFile_Write(infoPlistPath().c_str(), infoPlist_->propertyList(), format_)) {
        return true;
    }
    Warning("%s: error, writing to %s failed\n", "-[VMDocker(Private) writeInfoPlistToDisk]",
            infoPlistPath().c_str());
    return false;
}

id VMDocker::valueOfClass(const char *key, const NSClassInfo &cls) const
{
    id value = infoPlist_->objectForKey(key);
    // The class check is what makes the static_casts in the callers valid, since the file may hold
    // a value of another type under the key.
    return value != nil && value->isKindOfClass(cls) ? value : nil;
}

// A missing key and a value that is no number both read as false, so a bundle whose "LSUIElement"
// is the string "1" still counts as having a user interface.
bool VMDocker::boolForKey(const char *key) const
{
    auto *number = static_cast<NSNumber *>(valueOfClass(key, NSNumber::Class()));
    return number != nullptr && number->intValue() != 0;
}

bool VMDocker::hasUI() const
{
    return !boolForKey("LSUIElement");
}

void VMDocker::setHasUI(bool hasUI)
{
    CFMutableDictionaryRef copy =
        CFDictionaryCreateMutableCopy(NULL, 0, (CFDictionaryRef)infoPlist_->propertyList());
    // The key means "no user interface", hence the swap: setHasUI(false) stores true, boolForKey
    // then reads a nonzero number, and hasUI gives false.
    CFDictionarySetValue(copy, CFSTR("LSUIElement"), hasUI ? kCFBooleanFalse : kCFBooleanTrue);
    setInfoPlist(static_cast<NSDictionary *>(NSObjectFromPropertyList(copy)));
    CFRelease(copy);
    writeInfoPlistToDisk();
}

NSString *VMDocker::vmUUID() const
{
    return static_cast<NSString *>(valueOfClass("DOVMUUID", NSString::Class()));
}

NSString *VMDocker::vmConfigPath() const
{
    return static_cast<NSString *>(valueOfClass("DOGuestVMConfigPath", NSString::Class()));
}

NSString *VMDocker::guestAppURI() const
{
    return static_cast<NSString *>(valueOfClass("DOGuestAppURI", NSString::Class()));
}

NSString *VMDocker::guestAppName() const
{
    return static_cast<NSString *>(valueOfClass("CFBundleDisplayName", NSString::Class()));
}

NSArray *VMDocker::fileHandlers() const
{
    return static_cast<NSArray *>(valueOfClass("PAFileHandlers", NSArray::Class()));
}

NSArray *VMDocker::urlHandlers() const
{
    return static_cast<NSArray *>(valueOfClass("PAURLHandlers", NSArray::Class()));
}

bool VMDocker::isDefaultGuestApp() const
{
    return boolForKey("VM_DOCKER_DEFAULT_GUEST_APP");
}
