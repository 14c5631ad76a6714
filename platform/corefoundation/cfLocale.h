// The user's locale, language preferences and the main bundle's localizations. On this
// host they come from the POSIX environment: the messages locale is the first non-empty
// of LC_ALL, LC_MESSAGES and LANG ("C" when none is set), and the preferred languages are
// the entries of LANGUAGE (ignored, as by gettext, while the messages locale is "C" or
// "POSIX") or else the messages locale itself.
#pragma once

#include "cfBase.h"
#include "cfCollections.h"

typedef const struct CFLocaleObj *CFLocaleRef;
typedef struct CFBundleObj *CFBundleRef;
typedef CFTypeRef CFPropertyListRef;

CFTypeID CFLocaleGetTypeID(void);
// The locale named by the messages locale without its code set ("de_DE.UTF-8" gives
// "de_DE"; "C" and "POSIX" give "en_US_POSIX").
CFLocaleRef CFLocaleCopyCurrent(void);
// Not retained for the caller.
CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale);
// Canonical forms of a locale name in the ICU style ("de-DE", "de_DE.UTF-8" give "de_DE";
// "sr_RS@latin" gives "sr_Latn_RS"), or NULL for a name that is not a well-formed locale.
CFStringRef CFLocaleCreateCanonicalLocaleIdentifierFromString(CFAllocatorRef alloc,
                                                              CFStringRef localeIdentifier);
// The same as a language tag ("de_DE" gives "de-DE", "C" gives "en"), or NULL.
CFStringRef CFLocaleCreateCanonicalLanguageIdentifierFromString(CFAllocatorRef alloc,
                                                                CFStringRef localeIdentifier);

extern const CFStringRef kCFPreferencesCurrentApplication;
// Answers "AppleLanguages" (an array of the preferred languages as named in the
// environment) and "AppleLocale" (the current locale's identifier); NULL for other keys.
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);

// The running program's bundle: its resources folder is "../Resources" beside the
// executable's folder. Not retained for the caller.
CFBundleRef CFBundleGetMainBundle(void);
// Names of the bundle's "<name>.lproj" resource folders, sorted; an empty array when
// there are none.
CFArrayRef CFBundleCopyBundleLocalizations(CFBundleRef bundle);
// The entry of locArray that best fits the preferred languages (same language tag first,
// then same language), or its first entry when none fits; empty for an empty array.
CFArrayRef CFBundleCopyPreferredLocalizationsFromArray(CFArrayRef locArray);
// The path of the bundle's resources folder (caller frees), or NULL when it is unknown.
char *CFBundleCopyResourcesDirectoryPath(CFBundleRef bundle);
// Points the main bundle at another resources folder, or back at its own with NULL.
void CFBundleSetMainBundleResourcesForTesting(const char *dir);
