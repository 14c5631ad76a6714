// Preferences shared by every deliverable: the main application reads and writes its own
// user defaults; every other process reads and writes the main application's persistent
// domain, named by its bundle identifier.
#pragma once

#include "foundationValues.h"

extern const char *const VMMainApplicationBundleIdentifier;
// The helper application, which hosts VM documents while the main application is not running.
extern const char *const VMHelperApplicationBundleIdentifier;
// The start-menu application.
extern const char VMStartMenuBundleIdentifier[];

bool VMIsMainApplication(void);

// The stored value (autoreleased) or nil.
id VMPrefsObjectForKey(const char *key);
id VMPrefsObjectForKeyWithDefault(const char *key, id defaultValue);
// A stored number or boolean, else the default.
int VMPrefsIntForKey(const char *key, int defaultValue);
bool VMPrefsBoolForKey(const char *key, bool defaultValue);
// Stores the value, or removes the key for nil.
void VMPrefsSetObjectForKey(const char *key, id value);
void VMPrefsSetIntForKey(const char *key, int value);
void VMPrefsSetBoolForKey(const char *key, bool value);

// The sub-key's value in the dictionary stored under the key; the default when nothing is
// stored there, it is no dictionary, or the sub-key is missing.
id VMPrefsDictionaryValue(const char *key, const char *subKey, id defaultValue);
bool VMPrefsDictionaryBool(const char *key, const char *subKey, bool defaultValue);
// Stores the value under the sub-key (removes it for nil) in the dictionary under the key; a
// stored value that is no dictionary is replaced.
void VMPrefsSetDictionaryValue(const char *key, const char *subKey, id value);
void VMPrefsSetDictionaryBool(const char *key, const char *subKey, bool value);
