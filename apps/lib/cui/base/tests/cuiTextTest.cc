/*
 * Checks localisation, formatting, path handling and sentence splitting, mostly through tables of
 * inputs and expected texts. Most tests run without a locale and so expect the English defaults;
 * the one that loads a French catalogue has to put the locale back before it ends. Host names and
 * times are compared with what the system itself reports, since they depend on the machine.
 */
#include <glibmm/init.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "cuiText.h"
#include "msg.h"
#include "preference.h"
#include "testSupport.h"
#include "unicode.h"

namespace {

class CuiTextTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

TEST_F(CuiTextTest, GetLocalStringWithoutCatalogue)
{
    struct Case {
        const char *text, *local;
    } cases[] = {
        {"", ""},
        {"@&!*@*@(msg.cui.cancelled)Operation cancelled", "Operation cancelled"},
        {"@&!*@*@(msg.x)", ""},
        // Texts without the prefix come back as they are, however short.
        {"a", "a"},
        {"plain text", "plain text"},
        {"@&!*@*@", "@&!*@*@"},
        {"@&!*@*@(msg.unclosed", "@&!*@*@(msg.unclosed"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cui::GetLocalString(c.text), utf::string(c.local)) << c.text;
    }
    EXPECT_EQ(cui::GetLocalString(NULL), utf::string(""));
}

// The catalogue of the locale the application loads decides, looked up at each call.
TEST_F(CuiTextTest, GetLocalStringReadsTheLoadedCatalogue)
{
    ombrix::test::SandboxHome sandbox;
    ombrix::test::TempDir libDir;
    // The literal is broken after \xA9 because a hex escape takes in every hex digit that follows,
    // and the "e" of the French word is one.
    libDir.write("messages/fr/ombrix.vmsg",
                 "msg.cui.cancelled = \"Op\xC3\xA9ration annul\xC3\xA9"
                 "e\"\n"
                 "button.close = \"_Fermer\"\n");
    Preference_IDontWantPoll();
    Preference_Init();
    // The catalogue is found through libdir, so this must come before the locale is set.
    Preference_SetFromString(("libdir=" + libDir.path()).c_str(), TRUE);
    const char *cancelled = "@&!*@*@(msg.cui.cancelled)Operation cancelled";
    Msg_SetLocale("fr", "ombrix");
    EXPECT_EQ(cui::GetLocalString(cancelled), utf::string("Op\xC3\xA9ration annul\xC3\xA9"
                                                          "e"));
    // An id the catalogue lacks falls back to the default text inside the message string.
    EXPECT_EQ(cui::GetLocalString("@&!*@*@(msg.cui.other)Other"), utf::string("Other"));
    EXPECT_EQ(cui::GetPlainButtonText("@&!*@*@(button.close)_Close"), utf::string("Fermer"));
    Msg_SetLocale(NULL, "ombrix");
    // GetLocalString keeps no text between calls, so the default is back as soon as the locale is
    // gone.
    EXPECT_EQ(cui::GetLocalString(cancelled), utf::string("Operation cancelled"));
    Msg_Exit();
    Preference_Exit();
}

TEST_F(CuiTextTest, Formats)
{
    EXPECT_EQ(cui::Format("%s=%d", "a", -3), utf::string("a=-3"));
    // The text is formatted once only: the "%d" that results is not taken as a format again.
    EXPECT_EQ(cui::Format("%%d"), utf::string("%d"));
    EXPECT_EQ(cui::IntToString(INT32_MIN), utf::string("-2147483648"));
    // A single underscore marks the mnemonic and is dropped; a doubled one stands for a real
    // underscore.
    EXPECT_EQ(cui::GetPlainButtonText("@&!*@*@(button.x)_Save__as"), utf::string("Save_as"));
    struct Case {
        const char *text;
        // Leading blanks and a sign are accepted, and reading stops at the first character that is
        // no digit.
        int value;
    } numbers[] = {{" 12", 12}, {"12abc", 12}, {"abc", 0}, {"-7", -7}, {"", 0}, {"+5", 5}};
    for (const Case &c : numbers) {
        EXPECT_EQ(cui::StringToInt(c.text), c.value) << c.text;
    }
}

TEST_F(CuiTextTest, FormatsDurations)
{
    // 90000 seconds give 25 hours, as no day is split off. 999999 and 59999999 microseconds lie
    // just below a full second and must be cut to 0 and 59 seconds.
    struct Case {
        int64 microseconds;
        const char *text;
    } cases[] = {
        {3723000000LL, "1:02:03"}, {90000000000LL, "25:00:00"}, {999999, "0:00:00"}, {0, "0:00:00"},
        {59999999, "0:00:59"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cui::FormatDuration(c.microseconds), utf::string(c.text)) << c.microseconds;
    }
}

TEST_F(CuiTextTest, FormatsSizesAndTimes)
{
    // Only the unit is checked, which leaves the number's decimals open. The ULL matters below: 3
    // << 30 is 3221225472, too large for a 32-bit int.
    EXPECT_NE(std::string(cui::FormatSize(1536).c_str()).find("KB"), std::string::npos);
    EXPECT_NE(std::string(cui::FormatSize(3ULL << 30).c_str()).find("GB"), std::string::npos);
    time_t when = 86400 * 365;
    char expected[64];
    ctime_r(&when, expected);
    // ctime_r ends its text with a newline, which FormatTime does not give. Both use local time,
    // so the test holds in any time zone.
    expected[strlen(expected) - 1] = '\0';
    EXPECT_EQ(cui::FormatTime(when, true, true), utf::string(expected));
}

TEST_F(CuiTextTest, SplitsPaths)
{
    struct Case {
        const char *path;
        bool strip;
        const char *base;
    } cases[] = {
        {"/a/b/disk.vmdk", true, "disk"},
        {"/a/b/archive.tar.gz", true, "archive.tar"},
        {"/a/b/.profile", true, ""},
        {"/a/b/noext", true, "noext"},
        {"/a/b/disk.vmdk", false, "disk.vmdk"},
        {"/a/b/.profile", false, ".profile"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cui::GetBaseName(c.path, c.strip), utf::string(c.base)) << c.path;
    }
    EXPECT_EQ(cui::GetDirName("/a/b/disk.vmdk"), utf::string("/a/b"));
    utf::string dir("unchanged");
    // With both out parameters null the call must simply write nothing.
    cui::SplitPath("/x/y", NULL, NULL);
    cui::SplitPath("/x/y", &dir, NULL);
    EXPECT_EQ(dir, utf::string("/x"));
}

TEST_F(CuiTextTest, JoinsAndConvertsText)
{
    EXPECT_EQ(cui::JoinStrings({"a", "b", "c"}, ", "), utf::string("a, b, c"));
    EXPECT_EQ(cui::JoinStrings({"a"}, ", "), utf::string("a"));
    EXPECT_EQ(cui::JoinStrings({}, ", "), utf::string(""));
    EXPECT_EQ(cui::ConvertCRLFToLF("a\r\nb\rc"), utf::string("a\nb\rc"));
    // Only the CR directly before the LF goes; the pair formed by the remaining CR and the LF is
    // not converted again.
    EXPECT_EQ(cui::ConvertCRLFToLF("\r\r\n"), utf::string("\r\n"));
    EXPECT_TRUE(cui::IsASCII(""));
    // 0x7F is 127, the last character below the limit of 128.
    EXPECT_TRUE(cui::IsASCII("plain \x7F"));
    EXPECT_FALSE(cui::IsASCII("caf\xC3\xA9"));
    EXPECT_EQ(cui::CopyString("k"), utf::string("k"));
    EXPECT_EQ(cui::AddTrademarkSign("Ombrix Halvar by Ombrix"),
              utf::string("Ombrix\xC2\xAE Halvar by Ombrix"));
    EXPECT_EQ(cui::AddTrademarkSign("no name"), utf::string("no name"));
}

TEST_F(CuiTextTest, TellsWhetherATextHoldsOnlyTheGivenCharacters)
{
    const int letters = cui::CHARACTERS_UPPER | cui::CHARACTERS_LOWER;
    const int labels = letters | cui::CHARACTERS_DIGITS;
    // The accented word with mask 0 passes through extra alone and shows that whole characters are
    // compared. The characters of the last two rows are direct neighbours of the ranges, such as
    // "@" before "A" and ":" after "9", and would catch a bound that is off by one.
    struct Case {
        const char *text;
        const char *extra;
        int mask;
        bool only;
    } cases[] = {
        {"", "", 0, true},
        {"Disc_01-a", "_-", labels, true},
        {"Disc 01", "_-", labels, false},
        {"Disc.01", "_-", labels, false},
        {"caf\xC3\xA9", "_-", labels, false},  // a letter, but not an English one
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t", 0, true},
        {"ABC", "", cui::CHARACTERS_UPPER, true},
        {"ABc", "", cui::CHARACTERS_UPPER, false},
        {"abc9", "", letters, false},
        {"42", "", cui::CHARACTERS_DIGITS, true},
        {"[", "", labels, false},  // between the capitals and the small letters
        {"`{@/:", "", labels, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.only, cui::ContainsOnlyCharacters(c.text, c.extra, c.mask))
            << c.text << " / " << c.extra << " / " << c.mask;
    }
}

// EndSentence keeps the localised texts of its first call in the process, so that call has to
// happen without a locale for these results to hold.
TEST_F(CuiTextTest, EndsSentences)
{
    // Trailing blanks and periods are removed before a period is added, so "Ready." does not end
    // in two and the ideographic full stop is replaced by ".". A question mark is not removed,
    // hence "Why?.".
    struct Case {
        const char *text;
        bool period;
        const char *result;
    } cases[] = {
        {"Done.  ", false, "Done"},
        {"Done.  ", true, "Done."},
        {"   ", true, ""},
        {"", true, ""},
        {"Ready.", true, "Ready."},
        {"Ready", false, "Ready"},
        {"Ready\xE3\x80\x82\n", true, "Ready."},
        {"Why?", true, "Why?."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cui::EndSentence(c.text, c.period), utf::string(c.result)) << c.text;
    }
}

TEST_F(CuiTextTest, SplitsMessages)
{
    // Runs such as "..." and "?!" end no sentence, so "Wait... then retry." stays whole and
    // "Really?! Yes." is not split at all. The Chinese text splits right after its full stop
    // although no blank follows.
    struct Case {
        const char *text, *first, *rest;
    } cases[] = {
        {"Cannot open the file. The disk is full.", "Cannot open the file.", "The disk is full."},
        {"Wait... then retry. Later.", "Wait... then retry.", "Later."},
        {"Line one\nLine two", "Line one", "Line two"},
        {"Line one\r\nLine two", "Line one", "Line two"},
        {"Version 1.2 is out", "Version 1.2 is out", ""},
        {"Done.", "Done.", ""},
        {"Done.   ", "Done.", ""},
        {"", "", ""},
        {"No terminator here", "No terminator here", ""},
        {"Really?! Yes.", "Really?! Yes.", ""},
        {"\xE5\xAE\x8C\xE4\xBA\x86\xE3\x80\x82\xE6\xAC\xA1", "\xE5\xAE\x8C\xE4\xBA\x86\xE3\x80\x82",
         "\xE6\xAC\xA1"},
        {"  Padded. Rest  ", "Padded.", "Rest"},
    };
    for (const Case &c : cases) {
        std::pair<utf::string, utf::string> parts = cui::SplitMessage(c.text);
        EXPECT_EQ(parts.first, utf::string(c.first)) << c.text;
        EXPECT_EQ(parts.second, utf::string(c.rest)) << c.text;
    }
}

// The name of the loopback address is whatever the resolver gives, as getent shows it.
TEST_F(CuiTextTest, HostNameOfAddress)
{
    // The empty text is turned away before parsing; inet_addr gives INADDR_NONE for the other
    // three, for the broadcast address because that is its real value.
    for (const char *bad : {"", "255.255.255.255", "not an address", "1.2.3.4.5"}) {
        EXPECT_EQ(cui::GetHostNameOfAddress(bad), utf::string("")) << bad;
    }
    FILE *pipe = popen("getent hosts 127.0.0.1", "r");
    ASSERT_NE(pipe, nullptr);
    char line[1024] = "";
    // The result is kept and asserted only after pclose, because a failing ASSERT returns from the
    // test and would leave the pipe open.
    bool read = fgets(line, sizeof line, pipe) != NULL;
    pclose(pipe);
    ASSERT_TRUE(read);
    char address[64], name[1024];
    // The widths leave room for the terminating zero in each buffer. The first name after the
    // address is the one compared; further aliases on the line are ignored.
    ASSERT_EQ(sscanf(line, "%63s %1023s", address, name), 2) << line;
    EXPECT_EQ(cui::GetHostNameOfAddress("127.0.0.1"), utf::string(name));
}

TEST_F(CuiTextTest, NewGObjectWrapsWithoutAnExtraReference)
{
    // glibmm must be initialised before an object can be wrapped.
    Glib::init();
    Glib::RefPtr<Glib::Object> object = cui::NewGObject(G_TYPE_OBJECT);
    ASSERT_TRUE(object);
    // The RefPtr holds the only reference; a second one would keep the object alive after the
    // RefPtr goes.
    EXPECT_EQ(G_OBJECT(object->gobj())->ref_count, 1u);
}

}  // namespace
