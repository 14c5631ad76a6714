// User defaults: one property-list file per domain, "<domain>.plist" in the user's
// "Library/Preferences" folder. Every change is written at once through the file module's
// durable replace, and every read goes to the file, so several processes can share a domain.
// A process's own domain is named by its bundle identifier; the global domain is searched
// after it.
#pragma once

#include <string>
#include <vector>

#include "foundationValues.h"

extern const char *const NSGlobalDomain;

// The calling process's bundle identifier (set once at start); empty until set.
void NSBundle_SetMainBundleIdentifier(const char *identifier);
std::string NSBundle_MainBundleIdentifier(void);

class NSUserDefaults : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The defaults of the process's own domain (the bundle identifier at the time of each
    // call; the program's name while there is none).
    static NSUserDefaults *standardUserDefaults();

    // The key's value in the own domain, else in the added suites in the order added, else in
    // the global domain (autoreleased), or nil.
    id objectForKey(const char *key);
    // The value of objectForKey when it is a number, else NO.
    bool boolForKey(const char *key);
    bool setBool(bool value, const char *key);
    // Searches another domain (another application's) after the own domain from now on;
    // the own and the global domain, a name added before or no plain file name are ignored.
    void addSuiteNamed(const char *suiteName);
    void removeSuiteNamed(const char *suiteName);
    // Stores the value in the own domain, or removes the key for nil. FALSE, logged, when the
    // value is no property-list value or the file cannot be written.
    bool setObject(id value, const char *key);
    bool removeObjectForKey(const char *key) { return setObject(nil, key); }

    // The whole domain (autoreleased), or nil when it does not exist or cannot be read as a
    // dictionary (logged).
    NSDictionary *persistentDomainForName(const char *domainName);
    // Replaces the domain's file with the dictionary. FALSE, logged, for a name that is not
    // a plain file name or a failed write; the old file then stays.
    bool setPersistentDomain(NSDictionary *domain, const char *domainName);
    bool removePersistentDomainForName(const char *domainName);
    // Nothing is held back: every change is already on disk.
    bool synchronize() { return true; }

private:
    NSUserDefaults() = default;
    std::vector<std::string> suites_;
};

// The path of the domain's file (caller frees), or NULL for a name that is not a plain file
// name (empty, ".", "..", holding "/" or too long).
char *NSUserDefaults_DomainPath(const char *domainName);
