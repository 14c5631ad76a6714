// String tables: the forms a ".strings" file may take, what is refused, and the bundle's
// look-up through the preferred localisation.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cfLocale.h"
#include "foundationFileManager.h"
#include "foundationStringsTable.h"
#include "testSupport.h"

namespace {

using Table = std::map<std::string, std::string>;

// Each row pairs the raw bytes of a table with the whole map expected, so an extra entry fails as
// much as a missing one. A key with no "=" stands as its own value.
TEST(NSStringsTableTest, EntriesInEachForm)
{
    const struct {
        const char *name;
        // A std::string, because the UTF-16 rows hold zero bytes and must give their length. In
        // the big-endian row D83D and DE00 join into one character: (0x3D << 10) + 0x200 + 0x10000
        // = 0x1F600, four bytes in UTF-8.
        std::string bytes;
        Table expected;
    } cases[] = {
        {"empty", "", {}},
        {"comments", "/* a */ // b\n\"k\" = \"v\"; /* c */", {{"k", "v"}}},
        {"escapes", R"("k" = "a\"b\\c\nd\te\U00e9";)", {{"k", "a\"b\\c\nd\te\xC3\xA9"}}},
        {"unquoted", "word = value-1.2:x;", {{"word", "value-1.2:x"}}},
        {"key alone", "\"Only\";", {{"Only", "Only"}}},
        {"later wins", "k = a; k = b;", {{"k", "b"}}},
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "k = v;",
         {{"k", "v"}}},
        {"UTF-16 LE", std::string("\xFF\xFEk\0=\0v\0;\0", 10), {{"k", "v"}}},
        {"UTF-16 BE pair",
         std::string("\xFE\xFF\0k\0=\0\"\xD8\x3D\xDE\x00\0\"\0;", 16),
         {{"k", "\xF0\x9F\x98\x80"}}},
        {"format",
         "\"TimeEstimateMultiMinuteEstimate\" = \"About %d minutes\";",
         {{"TimeEstimateMultiMinuteEstimate", "About %d minutes"}}},
    };
    for (const auto &c : cases) {
        std::string error;
        auto table = NSStringsTableParse(c.bytes, &error);
        ASSERT_TRUE(table.has_value()) << c.name << ": " << error;
        EXPECT_EQ(c.expected, *table) << c.name;
    }
}

// One broken entry refuses the whole table, even when a good entry stands before it, and the
// caller must also get an error text.
TEST(NSStringsTableTest, BrokenTablesAreRefused)
{
    const struct {
        const char *name;
        // Five bytes are the mark, one full unit and half of another. In the last row the bytes 00
        // D8 read as D800, the first half of a pair with no second half.
        std::string bytes;
    } cases[] = {
        {"no semicolon", "k = v"},
        {"no value", "k = ;"},
        {"unclosed string", "\"k = v;"},
        {"unclosed comment", "k = v; /* more"},
        {"stray character", "k = v; ="},
        {"bad escape", "\"k\" = \"\\U12\";"},
        {"surrogate escape", "\"k\" = \"\\UD800\";"},
        {"odd UTF-16", std::string("\xFF\xFEk\0=", 5)},
        {"lone surrogate", std::string("\xFF\xFE\x00\xD8", 4)},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(NSStringsTableParse(c.bytes, &error).has_value()) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(NSStringsTableTest, TheBundleLooksInThePreferredLocalisationThenTheResources)
{
    NSAutoreleasePool pool;
    ombrix::test::ScopedEnv language("LANGUAGE", "de");
    ombrix::test::ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    ombrix::test::TempDir resources;
    resources.write("de.lproj/vmCocoa.strings", "Hello = \"Hallo\";");
    resources.write("vmCocoa.strings", "Hello = Hi; Bye = \"Bye now\";");
    resources.write("broken.strings", "Hello = ");
    // The override outlives this test unless it is reset at the end. The checks between are
    // EXPECTs, which do not leave the test early, so the reset is reached.
    CFBundleSetMainBundleResourcesForTesting(resources.path().c_str());
    NSBundle *bundle = NSBundle::mainBundle();
    EXPECT_EQ("Hallo", bundle->localizedStringForKey("Hello", "", "vmCocoa"));
    EXPECT_EQ("Bye now", bundle->localizedStringForKey("Bye", "", "vmCocoa"));
    // A key found nowhere gives the fallback, or the key itself when the fallback is empty. A
    // broken or absent table ends the same way.
    EXPECT_EQ("fallback", bundle->localizedStringForKey("Missing", "fallback", "vmCocoa"));
    EXPECT_EQ("Missing", bundle->localizedStringForKey("Missing", "", "vmCocoa"));
    EXPECT_EQ("Hello", bundle->localizedStringForKey("Hello", "", "broken"));
    EXPECT_EQ("Hello", bundle->localizedStringForKey("Hello", "", "noSuchTable"));
    CFBundleSetMainBundleResourcesForTesting(nullptr);
}

}  // namespace
