/*
 * Checks which language and locale the Locale functions report for given environment variables and
 * bundle localizations. Each test first installs a main bundle, then sets the environment, and
 * only then queries; both helpers undo their setup through destructors.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "cfLocale.h"
#include "localeMacos.h"
#include "logCapture.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::ScopedEnv;
using ombrix::test::TakeString;
using ombrix::test::TempDir;

namespace {

// LC_ALL and LC_MESSAGES get nullptr in every case, leaving LANGUAGE and LANG as the only inputs
// that vary.
struct LocaleEnv {
    ScopedEnv language, lcAll, lcMessages, lang;
    LocaleEnv(const char *languageV, const char *langV)
        : language("LANGUAGE", languageV),
          lcAll("LC_ALL", nullptr),
          lcMessages("LC_MESSAGES", nullptr),
          lang("LANG", langV)
    {
    }
};

// A main bundle with the given localizations for the scope.
class Bundle {
public:
    explicit Bundle(std::initializer_list<const char *> localizations)
    {
        for (const char *l : localizations) {
            dir_.write(std::string(l) + ".lproj/Localizable.strings", "");
        }
        CFBundleSetMainBundleResourcesForTesting(dir_.path().c_str());
    }
    // Runs before dir_ is destroyed, so the main bundle stops referring to the directory while it
    // still exists.
    ~Bundle() { CFBundleSetMainBundleResourcesForTesting(nullptr); }

private:
    TempDir dir_;
};

}  // namespace

TEST(Locale, LanguageAndLocaleOfTheUser)
{
    // Language and locale can come from different variables: with LANGUAGE fr_CA:fr and LANG
    // en_GB.UTF-8 the results are fr-CA and en_GB. In the last row a C locale overrides LANGUAGE
    // de.
    struct {
        const char *language;
        const char *lang;
        const char *userLanguage;
        const char *userLocale;
    } cases[] = {
        {nullptr, "de_DE.UTF-8", "de-DE", "de_DE"},
        {"fr_CA:fr", "en_GB.UTF-8", "fr-CA", "en_GB"},
        {nullptr, "sr_RS@latin", "sr-Latn-RS", "sr_Latn_RS"},
        {nullptr, nullptr, "en", "en_US_POSIX"},
        {"de", "C.UTF-8", "en", "en_US_POSIX"},
    };
    Bundle none({});
    for (const auto &c : cases) {
        LocaleEnv env(c.language, c.lang);
        EXPECT_EQ(TakeString(Locale_GetUserLanguage()), c.userLanguage) << (c.lang ? c.lang : "");
        EXPECT_EQ(TakeString(Locale_GetUserLocale()), c.userLocale) << (c.lang ? c.lang : "");
    }
}

TEST(Locale, BundleLocalizationsComeFirst)
{
    Bundle bundle({"en", "ja", "pt_BR"});
    struct {
        const char *language;
        const char *expected;
    } cases[] = {
        {"fr:pt:ja", "pt-BR"},  // the first preference the bundle has
        {"ko", "en"},           // none: the bundle's first localization
    };
    // For fr:pt:ja, fr has no localization, and pt matches pt_BR before ja is considered.
    for (const auto &c : cases) {
        LocaleEnv env(c.language, "fr_FR.UTF-8");
        EXPECT_EQ(TakeString(Locale_GetUserLanguage()), c.expected) << c.language;
    }
}

TEST(Locale, UnusableNamesWarn)
{
    Bundle none({});
    LocaleEnv env(nullptr, "!!!");
    // The whole log text is compared, so call order matters and any extra message fails the test.
    LogCapture log;
    EXPECT_EQ(Locale_GetUserLanguage(), nullptr);
    EXPECT_EQ(Locale_GetUserLocale(), nullptr);
    EXPECT_EQ(log.text(),
              "LOCALE: Couldn't get user language.\nLOCALE: Couldn't get user locale.\n");
}
