/*
 * Finds the user's language and locale through Core Foundation and returns each as canonical UTF-8
 * text. The language comes from the main bundle's preferred localization or, failing that, from
 * the AppleLanguages preference. Both getters return new text that the caller must free, or log a
 * warning and return NULL.
 */
#include "localeMacos.h"

#include <stdlib.h>

#include "cfLocale.h"
#include "log.h"
#include "utilMem.h"

// The string as new UTF-8 text; NULL when it has none.
static char *LocaleCopyUTF8(CFStringRef str)
{
    // The maximum size does not count the closing NUL, hence the extra byte.
    CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(str), kCFStringEncodingUTF8) + 1;
    char *text = (char *)Util_SafeMalloc(size);
    if (!CFStringGetCString(str, text, size, kCFStringEncodingUTF8)) {
        free(text);
        return NULL;
    }
    return text;
}

// The first string of an array (retained), or NULL.
static CFStringRef LocaleFirstString(CFTypeRef array)
{
    // NULL is tested first because CFGetTypeID needs a real object; the type tests matter because
    // a preference can hold other property list types.
    if (array == NULL || CFGetTypeID(array) != CFArrayGetTypeID() ||
        CFArrayGetCount((CFArrayRef)array) == 0) {
        return NULL;
    }
    CFTypeRef first = CFArrayGetValueAtIndex((CFArrayRef)array, 0);
    if (first == NULL || CFGetTypeID(first) != CFStringGetTypeID()) {
        return NULL;
    }
    // Retained so that the string outlives the array, which the callers release before they use
    // it.
    return (CFStringRef)CFRetain(first);
}

// The caller owns the returned string and must release it.
static CFStringRef LocaleCopyPreferredLocalization(void)
{
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (bundle == NULL) {
        return NULL;
    }
    CFArrayRef localizations = CFBundleCopyBundleLocalizations(bundle);
    if (localizations == NULL) {
        return NULL;
    }
    CFArrayRef preferred = CFBundleCopyPreferredLocalizationsFromArray(localizations);
    CFStringRef language = LocaleFirstString(preferred);
    if (preferred != NULL) {
        CFRelease(preferred);
    }
    CFRelease(localizations);
    return language;
}

char *Locale_GetUserLanguage(void)
{
    char *result = NULL;
    CFStringRef language = LocaleCopyPreferredLocalization();
    if (language == NULL) {
        CFPropertyListRef languages =
            CFPreferencesCopyAppValue(CFSTR("AppleLanguages"), kCFPreferencesCurrentApplication);
        language = LocaleFirstString(languages);
        if (languages != NULL) {
            CFRelease(languages);
        }
    }
    if (language != NULL) {
        CFStringRef canonical =
            CFLocaleCreateCanonicalLanguageIdentifierFromString(kCFAllocatorDefault, language);
        if (canonical != NULL) {
            result = LocaleCopyUTF8(canonical);
            CFRelease(canonical);
        }
        // The string is owned whichever source it came from, so one release covers both.
        CFRelease(language);
    }
    if (result == NULL) {
        Warning("LOCALE: Couldn't get user language.\n");
    }
    return result;
}

char *Locale_GetUserLocale(void)
{
    char *result = NULL;
    CFLocaleRef locale = CFLocaleCopyCurrent();
    if (locale != NULL) {
        // The identifier is borrowed from the locale, so the locale is released only after the
        // canonical copy is made.
        CFStringRef canonical = CFLocaleCreateCanonicalLocaleIdentifierFromString(
            kCFAllocatorDefault, CFLocaleGetIdentifier(locale));
        if (canonical != NULL) {
            result = LocaleCopyUTF8(canonical);
            CFRelease(canonical);
        }
        CFRelease(locale);
    }
    if (result == NULL) {
        Warning("LOCALE: Couldn't get user locale.\n");
    }
    return result;
}
