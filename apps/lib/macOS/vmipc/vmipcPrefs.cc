/*
 * Routes preference reads and writes to one store whichever process asks. The main application
 * goes through its standard defaults; another process fetches the main application's whole domain,
 * and for a write puts back a changed copy. The typed and sub-key functions are layers over
 * VMPrefsObjectForKey and VMPrefsSetObjectForKey, so the choice of store is made in those two
 * alone.
 */
#include "vmipcPrefs.h"

#include "cfNumber.h"
#include "foundationUserDefaults.h"
#include "log.h"

// Serves both to recognise the main application and to name the domain other processes use, so a
// change here would cut them off from the preferences already stored.
const char *const VMMainApplicationBundleIdentifier = "com.ombrix.halvar";
const char *const VMHelperApplicationBundleIdentifier = "com.ombrix.halvar.helper";
const char VMStartMenuBundleIdentifier[] = "com.ombrix.halvarStartMenu";

namespace {

// The caller releases the result. It is NULL for a NULL key and also for bytes that are not valid
// UTF-8.
CFStringRef CreateKey(const char *key)
{
    return key != NULL ? CFStringCreateWithCString(NULL, key, kCFStringEncodingUTF8) : NULL;
}

// The dictionary's entries with the key set to value (removed for NULL), autoreleased.
NSDictionary *DictionaryWith(CFDictionaryRef dict, const char *key, CFPropertyListRef value)
{
    // Works on a copy, so dict itself stays as it was. From {a: 1}, key "b" with value 2 gives {a:
    // 1, b: 2}, and key "a" with NULL gives an empty dictionary.
    CFMutableDictionaryRef copy =
        dict != NULL ? CFDictionaryCreateMutableCopy(NULL, 0, dict)
                     : CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    // When no key string can be made, neither branch below runs and the result has the same
    // entries as dict.
    CFStringRef k = CreateKey(key);
    if (k != NULL && value != NULL) {
        CFDictionarySetValue(copy, k, value);
    } else if (k != NULL) {
        CFDictionaryRemoveValue(copy, k);
    }
    if (k != NULL) {
        CFRelease(k);
    }
    auto *result = static_cast<NSDictionary *>(NSObjectFromPropertyList(copy));
    CFRelease(copy);
    return result;
}

CFDictionaryRef DictionaryOf(id value)
{
    CFPropertyListRef plist = NSPropertyListFromObject(value);
    // NULL is tested first because CFGetTypeID must not be given NULL.
    return plist != NULL && CFGetTypeID(plist) == CFDictionaryGetTypeID() ? (CFDictionaryRef)plist
                                                                          : NULL;
}

NSNumber *NumberOf(id value)
{
    return value != nil && value->isKindOfClass(NSNumber::Class()) ? static_cast<NSNumber *>(value)
                                                                   : nullptr;
}

// FALSE, logged, for a value that cannot be stored.
bool IsStorable(const char *key, id value)
{
    // A nil value passes, since it stands for removing the key; a value without a property list
    // form does not.
    if (key == NULL || (value != nil && NSPropertyListFromObject(value) == NULL)) {
        Warning("VMPrefs: cannot store a value for \"%s\"\n", key != NULL ? key : "");
        return false;
    }
    return true;
}

id BooleanObject(bool value)
{
    // Keeps the stored type a boolean instead of the number 0 or 1.
    return NSObjectFromPropertyList(value ? kCFBooleanTrue : kCFBooleanFalse);
}

}  // namespace

bool VMIsMainApplication(void)
{
    // The whole identifier is compared, so the helper, whose identifier merely begins with the
    // same text, does not count as the main application.
    return NSBundle_MainBundleIdentifier() == VMMainApplicationBundleIdentifier;
}

id VMPrefsObjectForKey(const char *key)
{
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    if (VMIsMainApplication()) {
        return defaults->objectForKey(key);
    }
    NSDictionary *domain = defaults->persistentDomainForName(VMMainApplicationBundleIdentifier);
    // No domain means that nothing was stored yet, which reads like a missing key.
    return domain != nullptr && key != NULL ? domain->objectForKey(key) : nil;
}

id VMPrefsObjectForKeyWithDefault(const char *key, id defaultValue)
{
    id value = VMPrefsObjectForKey(key);
    return value != nil ? value : defaultValue;
}

int VMPrefsIntForKey(const char *key, int defaultValue)
{
    NSNumber *number = NumberOf(VMPrefsObjectForKey(key));
    // A stored string such as "5" is not converted; NumberOf rejects it and the default is
    // returned.
    return number != nullptr ? number->intValue() : defaultValue;
}

bool VMPrefsBoolForKey(const char *key, bool defaultValue)
{
    NSNumber *number = NumberOf(VMPrefsObjectForKey(key));
    // Any nonzero integer is true, and a stored 0 gives false even when the default is true.
    return number != nullptr ? number->intValue() != 0 : defaultValue;
}

void VMPrefsSetObjectForKey(const char *key, id value)
{
    if (!IsStorable(key, value)) {
        return;
    }
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    if (VMIsMainApplication()) {
        defaults->setObject(value, key);
        return;
    }
    NSDictionary *domain = defaults->persistentDomainForName(VMMainApplicationBundleIdentifier);
    CFDictionaryRef stored = domain != nullptr ? DictionaryOf(domain) : NULL;
    // setPersistentDomain replaces the domain as a whole, so the other keys have to be carried
    // along in the copy. A NULL stored starts from an empty dictionary.
    defaults->setPersistentDomain(DictionaryWith(stored, key, NSPropertyListFromObject(value)),
                                  VMMainApplicationBundleIdentifier);
}

void VMPrefsSetIntForKey(const char *key, int value)
{
    VMPrefsSetObjectForKey(key, NSNumber::numberWithInt(value));
}

void VMPrefsSetBoolForKey(const char *key, bool value)
{
    VMPrefsSetObjectForKey(key, BooleanObject(value));
}

id VMPrefsDictionaryValue(const char *key, const char *subKey, id defaultValue)
{
    id stored = VMPrefsObjectForKey(key);
    // The class is checked before the cast, because the key may hold a plain number or string.
    id value = stored != nil && stored->isKindOfClass(NSDictionary::Class()) && subKey != NULL
                   ? static_cast<NSDictionary *>(stored)->objectForKey(subKey)
                   : nil;
    return value != nil ? value : defaultValue;
}

bool VMPrefsDictionaryBool(const char *key, const char *subKey, bool defaultValue)
{
    // Asks with nil as the default so that a missing sub-key and a value that is no number both
    // end at defaultValue.
    NSNumber *number = NumberOf(VMPrefsDictionaryValue(key, subKey, nil));
    return number != nullptr ? number->intValue() != 0 : defaultValue;
}

void VMPrefsSetDictionaryValue(const char *key, const char *subKey, id value)
{
    // Checks the sub-key and the value; the outer key is checked later by VMPrefsSetObjectForKey.
    if (!IsStorable(subKey, value)) {
        return;
    }
    CFDictionaryRef stored = DictionaryOf(VMPrefsObjectForKey(key));
    // The whole dictionary is stored again with one entry changed. Removing its last sub-key
    // leaves an empty dictionary under the key, not a missing key.
    VMPrefsSetObjectForKey(key, DictionaryWith(stored, subKey, NSPropertyListFromObject(value)));
}

void VMPrefsSetDictionaryBool(const char *key, const char *subKey, bool value)
{
    VMPrefsSetDictionaryValue(key, subKey, BooleanObject(value));
}
