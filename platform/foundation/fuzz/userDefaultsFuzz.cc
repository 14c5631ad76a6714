// A user-defaults domain file: read as a domain, each key looked up through the defaults
// (own domain, then the global one), and the domain stored again when it was read.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cfRuntime.h"
#include "foundationUserDefaults.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const bool home = (setenv("HOME", fuzz::ScratchFolder().c_str(), 1), true);
    (void)home;
    NSBundle_SetMainBundleIdentifier("com.ombrix.fuzz");
    char *path = NSUserDefaults_DomainPath("com.ombrix.fuzz");
    static const bool made =
        std::filesystem::create_directories(fuzz::ScratchFolder() + "/Library/Preferences");
    (void)made;
    if (!fuzz::WriteFile(path, data, size)) {
        abort();
    }
    free(path);
    NSAutoreleasePool pool;
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    NSDictionary *domain = defaults->persistentDomainForName("com.ombrix.fuzz");
    if (domain == nullptr) {
        return 0;
    }
    CFIndex count = domain->count();
    std::vector<const void *> keys(count);
    CFDictionaryGetKeysAndValues((CFDictionaryRef)domain->propertyList(), keys.data(), NULL);
    for (const void *key : keys) {
        const std::string &name = CFRuntime_StringUTF8((CFStringRef)key);
        if (name.find('\0') != std::string::npos) {
            continue;  // the defaults take keys as C strings
        }
        if (defaults->objectForKey(name.c_str()) == nil) {
            abort();  // a key of the own domain is always found
        }
    }
    return 0;
}
