/*
 * Checks how locale names, the user's languages and a bundle's localizations are derived from the
 * POSIX environment and from folder names. Each table-driven test puts its inputs in place, either
 * as an argument or through LocaleEnv, and then calls the CoreFoundation function, whose result
 * Take or TakeArray turns into plain C++ values and releases. Since the environment and the main
 * bundle's resource folder are shared by the whole process, these must be set before the call they
 * are meant to affect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coreFoundation.h"
#include "testSupport.h"

using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

// Consumes the reference, so pass only results the caller owns. The text is copied before the
// release, and NULL becomes "(null)" so that a table can expect a refused name and tell it from an
// empty string.
std::string Take(CFStringRef s)
{
    if (s == nullptr) {
        return "(null)";
    }
    std::string r = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    CFRelease(s);
    return r;
}

// Consumes the array as well. NULL and an empty array both give an empty vector, so tests using it
// cannot tell the two apart.
std::vector<std::string> TakeArray(CFTypeRef value)
{
    std::vector<std::string> out;
    if (value == nullptr) {
        return out;
    }
    CFArrayRef a = (CFArrayRef)value;
    for (CFIndex i = 0; i < CFArrayGetCount(a); i++) {
        out.push_back(CFStringGetCStringPtr((CFStringRef)CFArrayGetValueAtIndex(a, i),
                                            kCFStringEncodingUTF8));
    }
    CFRelease(a);
    return out;
}

// Makes constant strings, which the callers do not release, unlike the results handed to Take.
CFStringRef Str(const char *s)
{
    return CFStringMakeConstantString(s);
}

// The POSIX locale variables of one case; unset for nullptr.
struct LocaleEnv {
    // All four are controlled together because they override one another; leaving one out would
    // let the machine's own setting decide a case.
    ScopedEnv language, lcAll, lcMessages, lang;
    LocaleEnv(const char *languageV, const char *lcAllV, const char *lcMessagesV, const char *langV)
        : language("LANGUAGE", languageV),
          lcAll("LC_ALL", lcAllV),
          lcMessages("LC_MESSAGES", lcMessagesV),
          lang("LANG", langV)
    {
    }
};

}  // namespace

TEST(CFLocale, CanonicalIdentifiers)
{
    struct {
        const char *name;
        const char *locale;
        const char *language;
    } cases[] = {
        {"de_DE.UTF-8", "de_DE", "de-DE"},
        {"de-DE", "de_DE", "de-DE"},
        {"en", "en", "en"},
        {"de_DE.UTF-8@euro", "de_DE", "de-DE"},
        {"sr_RS@latin", "sr_Latn_RS", "sr-Latn-RS"},
        {"zh_TW.Big5", "zh_TW", "zh-TW"},
        {"iw_IL", "he_IL", "he-IL"},
        {"C", "en_US_POSIX", "en"},
        {"POSIX", "en_US_POSIX", "en"},
        {"C.UTF-8", "en_US_POSIX", "en"},
        {"", "(null)", "(null)"},
        {"!!!", "(null)", "(null)"},
        {"../../etc", "(null)", "(null)"},
    };
    // The codeset after the dot and the modifier after @ are dropped, except that @latin becomes
    // the script Latn. The old code iw turns into he, and the C and POSIX names share one locale
    // whose language is plain en. Names that are no locale, including a path, give NULL from both
    // calls.
    for (const auto &c : cases) {
        EXPECT_EQ(Take(CFLocaleCreateCanonicalLocaleIdentifierFromString(NULL, Str(c.name))),
                  c.locale)
            << c.name;
        EXPECT_EQ(Take(CFLocaleCreateCanonicalLanguageIdentifierFromString(NULL, Str(c.name))),
                  c.language)
            << c.name;
    }
}

TEST(CFLocale, CurrentLocaleAndLanguagesFollowTheEnvironment)
{
    struct {
        const char *language, *lcAll, *lcMessages, *lang;
        const char *locale;
        std::vector<std::string> languages;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "en_US_POSIX", {"en"}},
        {nullptr, nullptr, nullptr, "fr_FR.UTF-8", "fr_FR", {"fr_FR"}},
        {nullptr, nullptr, "it_IT", "fr_FR.UTF-8", "it_IT", {"it_IT"}},
        {nullptr, "pt_BR.UTF-8", "it_IT", "fr_FR", "pt_BR", {"pt_BR"}},
        {"", "", "", "de_AT.UTF-8", "de_AT", {"de_AT"}},
        {"sv:de_DE.UTF-8::en", nullptr, nullptr, "fr_FR", "fr_FR", {"sv", "de_DE", "en"}},
        // As with gettext, LANGUAGE does not apply to the "C" locale.
        {"sv:de", nullptr, nullptr, "C.UTF-8", "en_US_POSIX", {"en"}},
    };
    // The locale comes from the first non-empty value of LC_ALL, LC_MESSAGES and LANG. LANGUAGE
    // changes only the language list: "sv:de_DE.UTF-8::en" loses its empty entry and the codeset,
    // giving sv, de_DE, en, while the locale stays fr_FR.
    for (const auto &c : cases) {
        // Must be built before the locale is copied and stay alive until the languages are read.
        LocaleEnv env(c.language, c.lcAll, c.lcMessages, c.lang);
        CFLocaleRef current = CFLocaleCopyCurrent();
        EXPECT_EQ(CFStringGetCStringPtr(CFLocaleGetIdentifier(current), kCFStringEncodingUTF8),
                  std::string(c.locale));
        CFRelease(current);
        EXPECT_EQ(TakeArray(CFPreferencesCopyAppValue(CFSTR("AppleLanguages"),
                                                      kCFPreferencesCurrentApplication)),
                  c.languages)
            << (c.lang ? c.lang : "");
    }
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("NSOtherKey"), kCFPreferencesCurrentApplication),
              nullptr);
}

TEST(CFBundle, LocalizationsAreTheLprojFolders)
{
    TempDir dir;
    dir.write("German.lproj/Localizable.strings", "");
    dir.write("en.lproj/Localizable.strings", "");
    dir.write("pt_BR.lproj/x", "");
    dir.write("notes.txt", "");
    CFBundleSetMainBundleResourcesForTesting(dir.path().c_str());
    // The .lproj suffix is removed and notes.txt is ignored. The expected order puts "German"
    // first, as capitals sort before small letters by byte value.
    EXPECT_EQ(TakeArray(CFBundleCopyBundleLocalizations(CFBundleGetMainBundle())),
              (std::vector<std::string>{"German", "en", "pt_BR"}));
    CFBundleSetMainBundleResourcesForTesting(dir.file("missing").c_str());
    EXPECT_TRUE(TakeArray(CFBundleCopyBundleLocalizations(CFBundleGetMainBundle())).empty());
    // Clears the setting so that later tests do not look in this test's temporary folder.
    CFBundleSetMainBundleResourcesForTesting(nullptr);
}

TEST(CFBundle, PreferredLocalizationFollowsTheUsersLanguages)
{
    // The order matters: pt_BR stands before pt_PT, so pt_AO, which matches only by language, gets
    // pt_BR, and en is the fallback because it is first.
    const void *available[] = {CFSTR("en"), CFSTR("de"), CFSTR("pt_BR"), CFSTR("pt_PT")};
    CFArrayRef locs = CFArrayCreate(NULL, available, 4, &kCFTypeArrayCallBacks);
    struct {
        const char *languageList;
        const char *expected;
    } cases[] = {
        {"pt_PT:de", "pt_PT"},  // whole tag first
        {"pt_AO:de", "pt_BR"},  // then the language alone
        {"ja:de_CH", "de"},     // first preference that fits
        {"ja:ko", "en"},        // none fits: the first entry
    };
    for (const auto &c : cases) {
        // LANG names a real locale because LANGUAGE would be ignored under "C".
        LocaleEnv env(c.languageList, nullptr, nullptr, "en_US.UTF-8");
        EXPECT_EQ(TakeArray(CFBundleCopyPreferredLocalizationsFromArray(locs)),
                  std::vector<std::string>{c.expected})
            << c.languageList;
    }
    // With nothing available there is no first entry to fall back on, so the result is empty.
    CFArrayRef none = CFArrayCreate(NULL, nullptr, 0, &kCFTypeArrayCallBacks);
    EXPECT_TRUE(TakeArray(CFBundleCopyPreferredLocalizationsFromArray(none)).empty());
    CFRelease(none);
    CFRelease(locs);
}
