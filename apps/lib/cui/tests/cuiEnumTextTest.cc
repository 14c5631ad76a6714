/*
 * Checks the conversions between the cui enumerations and their stored words, in both directions
 * and including the warnings they log. Describe hides each enumeration type behind functions on
 * int, so that AllEnumerations can return one table for the round-trip, unknown-word and
 * out-of-range tests to loop over. Expected warnings are put together from the table's names and
 * words and compared with the whole captured log, so a missing, extra or differently worded
 * message fails. The signature checking conversions have another fallback and are tested apart
 * from the table.
 */
#include <gtest/gtest.h>
#include <limits.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cuiEnumText.h"
#include "logCapture.h"
#include "unicode.h"

using ombrix::test::LogCapture;

namespace {

// One enumeration: its conversions and its words in stored form, first value first.
struct Enumeration {
    // Also the middle part of the function names expected in the warnings, as in
    // cui::StringToBuildType and cui::BuildTypeToString, so it must match their spelling exactly.
    const char *name;
    std::function<utf::string(int)> toText;
    std::function<int(const utf::string &)> fromText;
    // The first entry is the expected fallback and the second is the source of the misspelt words,
    // so a row needs at least two entries, in this order.
    std::vector<std::pair<int, const char *>> words;
    // The nearest values on either side of the valid range, such as 0 and 5 for ViewMode, whose
    // values run from 1 to 4.
    std::vector<int> outside;
};

// E is deduced from both function pointers, so a row that pairs the conversions of two different
// enumerations does not compile.
template <typename E>
Enumeration Describe(const char *name, utf::string (*toText)(E), E (*fromText)(const utf::string &),
                     std::vector<std::pair<int, const char *>> words, std::vector<int> outside)
{
    // The lambdas copy the function pointers, so the returned row does not depend on this call's
    // parameters.
    return Enumeration{name, [toText](int v) { return toText(static_cast<E>(v)); },
                       [fromText](const utf::string &w) { return static_cast<int>(fromText(w)); },
                       std::move(words), std::move(outside)};
}

std::vector<Enumeration> AllEnumerations()
{
    return {
        Describe("BuildType", cui::BuildTypeToString, cui::StringToBuildType,
                 {{0, "debug"}, {1, "release"}, {2, "stats"}}, {-1, 3}),
        Describe("ViewMode", cui::ViewModeToString, cui::StringToViewMode,
                 {{1, "windowed"}, {2, "fullscreen"}, {3, "seamwork"}, {4, "none"}}, {0, 5}),
        Describe("MouseMode", cui::MouseModeToString, cui::StringToMouseMode,
                 {{0, "automatic"}, {1, "relativeMouse"}, {2, "absoluteMouse"}}, {-1, 3}),
        Describe("ScreenCaptureFormat", cui::ScreenCaptureFormatToString,
                 cui::StringToScreenCaptureFormat, {{0, "png"}, {1, "bmp"}}, {-1, 2}),
        Describe("ResourceSigningMode", cui::ResourceSigningModeToString,
                 cui::StringToResourceSigningMode,
                 {{0, "none"}, {1, "scripts"}, {2, "allResources"}}, {-1, 3}),
        Describe("SortOrder", cui::SortOrderToString, cui::StringToSortOrder,
                 {{0, "none"}, {1, "ascending"}, {2, "descending"}}, {-1, 3}),
        Describe("HostBufferMode", cui::HostBufferModeToString, cui::StringToHostBufferMode,
                 {{0, "automatic"}, {1, "enabled"}, {2, "disabled"}}, {-1, 3}),
        Describe("PageAlignment", cui::PageAlignmentToString, cui::StringToPageAlignment,
                 {{0, "unknown"}, {1, "aligned"}, {2, "unaligned"}}, {-1, 3}),
        Describe("ToolsUpgradePolicy", cui::ToolsUpgradePolicyToString,
                 cui::StringToToolsUpgradePolicy,
                 {{0, "manual"}, {1, "upgradeAtPowerCycle"}, {2, "useGlobal"}}, {-1, 3}),
        Describe("ExitBehavior", cui::ExitBehaviorToString, cui::StringToExitBehavior,
                 {{0, "user"}, {1, "suspend"}, {2, "powerOff"}}, {-1, 3}),
        Describe("KeyboardFilterAction", cui::KeyboardFilterActionToString,
                 cui::StringToKeyboardFilterAction, {{0, "log"}, {1, "user"}, {2, "abort"}},
                 {-1, 3}),
        Describe("SessionOp", cui::SessionOpToString, cui::StringToSessionOp,
                 {{0, "user"}, {1, "commit"}, {2, "keep"}, {3, "discard"}}, {-1, 4}),
        Describe("MediaType", cui::MediaTypeToString, cui::StringToMediaType,
                 {{0, "default"},
                  {1, "wired"},
                  {2, "wireless"},
                  {3, "preferWired"},
                  {4, "preferWireless"}},
                 {-1, 5}),
    };
}

class CuiEnumTextTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

TEST_F(CuiEnumTextTest, EveryValueRoundTripsThroughItsWord)
{
    // One capture spans the whole loop, because no valid value or word may log anything.
    LogCapture log;
    for (const Enumeration &e : AllEnumerations()) {
        for (const auto &[value, word] : e.words) {
            SCOPED_TRACE(std::string(e.name) + " " + word);
            EXPECT_EQ(e.toText(value), utf::string(word));
            EXPECT_EQ(e.fromText(utf::string(word)), value);
        }
    }
    EXPECT_EQ(log.text(), "");
}

TEST_F(CuiEnumTextTest, DefaultReadsAsReleaseAndIsWrittenAsRelease)
{
    LogCapture log;
    // This word has no row entry because it works in one direction only. The unknown-word fallback
    // would be debug, so getting release with an empty log shows that the word is recognised.
    cui::BuildType type = cui::StringToBuildType("default");
    EXPECT_EQ(type, cui::BUILD_TYPE_RELEASE);
    EXPECT_EQ(cui::BuildTypeToString(type), utf::string("release"));
    EXPECT_EQ(log.text(), "");
}

// Words differing in case or by blanks are not words: each is logged, quoted with its control
// bytes escaped, and read as the first value.
TEST_F(CuiEnumTextTest, UnknownWordsGiveTheFirstValueAndAWarning)
{
    for (const Enumeration &e : AllEnumerations()) {
        // The second word is used because a wrongly accepted variant would then give the second
        // value, which differs from the fallback. With the first word the two outcomes would look
        // the same.
        std::string word = e.words[1].second;
        std::string upper = word;
        upper[0] = static_cast<char>(toupper(upper[0]));
        // The two members differ only for the line feed, which is one byte in the input and the
        // four characters \x0A in the log.
        struct Case {
            std::string text;
            std::string logged;
        } cases[] = {
            {upper, upper},
            {"", ""},
            {" " + word, " " + word},
            {word + " ", word + " "},
            {word + "\n", word + "\\x0A"},
            {"RELEASE", "RELEASE"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(e.name) + " \"" + c.logged + "\"");
            // A fresh capture for each case, so the log must consist of exactly one warning. For
            // "Release" as a BuildType that is: cui::StringToBuildType: unknown word "Release",
            // taken as "debug".
            LogCapture log;
            EXPECT_EQ(e.fromText(utf::string(c.text.c_str())), e.words[0].first);
            std::string from = std::string("cui::StringTo") + e.name;
            EXPECT_EQ(log.text(), from + ": unknown word \"" + c.logged + "\", taken as \"" +
                                      e.words[0].second + "\"\n");
        }
    }
}

TEST_F(CuiEnumTextTest, ValuesOutsideTheListGiveTheFirstWordAndAWarning)
{
    for (const Enumeration &e : AllEnumerations()) {
        std::vector<int> values = e.outside;
        // The extremes join the near misses, so that values far outside the range, negative ones
        // included, are also caught and printed in full.
        values.push_back(INT_MIN);
        values.push_back(INT_MAX);
        for (int value : values) {
            SCOPED_TRACE(std::string(e.name) + " " + std::to_string(value));
            LogCapture log;
            EXPECT_EQ(e.toText(value), utf::string(e.words[0].second));
            // For MediaType and 5 this is: cui::MediaTypeToString: unknown value 5, written as
            // "default".
            EXPECT_EQ(log.text(), std::string("cui::") + e.name + "ToString: unknown value " +
                                      std::to_string(value) + ", written as \"" +
                                      e.words[0].second + "\"\n");
        }
    }
}

// Signature checking falls back to its strictest level, not to its first word.
TEST_F(CuiEnumTextTest, SignatureCheckingTakesAnythingUnknownAsAllResources)
{
    const struct {
        const char *word;
        cui::ResourceSigningMode level;
        // Empty where the word is valid and nothing may be logged.
        const char *logged;
    } words[] = {
        {"none", cui::RESOURCE_SIGNING_MODE_NONE, ""},
        {"scripts", cui::RESOURCE_SIGNING_MODE_SCRIPTS, ""},
        {"allResources", cui::RESOURCE_SIGNING_MODE_ALL_RESOURCES, ""},
        {"None", cui::RESOURCE_SIGNING_MODE_ALL_RESOURCES,
         "cui::SignatureCheckingFromString: unknown word \"None\", taken as \"allResources\"\n"},
        {"", cui::RESOURCE_SIGNING_MODE_ALL_RESOURCES,
         "cui::SignatureCheckingFromString: unknown word \"\", taken as \"allResources\"\n"},
    };
    for (const auto &w : words) {
        SCOPED_TRACE(w.word);
        LogCapture log;
        // "None" differs from a valid word only in case, yet must give the strictest level. The
        // table's StringToResourceSigningMode is expected to turn an unknown word into its first
        // value, none.
        EXPECT_EQ(w.level, cui::SignatureCheckingFromString(w.word));
        EXPECT_EQ(w.logged, log.text());
    }
    // Covers the three valid levels, 0 to 2, from value to word and back.
    for (int level = 0; level < 3; level++) {
        const auto mode = static_cast<cui::ResourceSigningMode>(level);
        EXPECT_EQ(mode, cui::SignatureCheckingFromString(cui::SignatureCheckingToString(mode)));
    }
    // Created after the loops, so it holds only the warning for 7. The fallback in this direction
    // is the same strictest level as when reading.
    LogCapture log;
    EXPECT_EQ(utf::string("allResources"),
              cui::SignatureCheckingToString(static_cast<cui::ResourceSigningMode>(7)));
    EXPECT_EQ("cui::SignatureCheckingToString: unknown value 7, written as \"allResources\"\n",
              log.text());
}

}  // namespace
