/*
 * Checks the table of encodings and the lookups in both directions between names and enum values.
 * The tests pair single names with the value they must find, then walk the whole table to see that
 * its supported rows can be reached by their names and used for conversion. An encoding may be
 * known without being supported: it has an enum value and a name, but looking that name up gives
 * the unknown value. The fixture captures the log, which tells a name that is missing from one
 * that is merely unsupported.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "codeset.h"
#include "log.h"
#include "logCapture.h"
#include "testSupport.h"
#include "unicode.h"
#include "unicodeInt.h"

namespace {

class EncodingTest : public testing::Test {
protected:
    ombrix::test::LogCapture log_;  // Log and Warning lines of the test

    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

TEST_F(EncodingTest, NameLookup)
{
    const struct {
        // Case and punctuation do not matter, and a Windows or cp name can also be found through
        // its code page number: windows-65001 is UTF-8. A prefix without a number finds nothing.
        const char *name;
        StringEncoding expected;
    } cases[] = {
        {"UTF-8", STRING_ENCODING_UTF8},
        {"utf8", STRING_ENCODING_UTF8},
        {"UTF_8", STRING_ENCODING_UTF8},
        {"Utf-8", STRING_ENCODING_UTF8},
        {"windows-1252", STRING_ENCODING_WINDOWS_1252},
        {"Windows-1252", STRING_ENCODING_WINDOWS_1252},
        {"WINDOWS-1252", STRING_ENCODING_WINDOWS_1252},  // loose match of the name
        {"cp1252", STRING_ENCODING_WINDOWS_1252},
        {"windows-936", STRING_ENCODING_GBK},  // by code page only
        {"windows-20127", STRING_ENCODING_US_ASCII},
        {"windows-65001", STRING_ENCODING_UTF8},
        {"windows-874", STRING_ENCODING_TIS_620},  // Thai
        {"Windows-31J", STRING_ENCODING_WINDOWS_31J},
        {"ascii", STRING_ENCODING_US_ASCII},
        {"US-ASCII", STRING_ENCODING_US_ASCII},
        {"latin1", STRING_ENCODING_ISO_8859_1},
        {"ISO8859-1", STRING_ENCODING_ISO_8859_1},
        {"ASMO-708", STRING_ENCODING_ISO_8859_6},
        {"utf-16", STRING_ENCODING_UTF16_XE},
        {"UTF-16LE", STRING_ENCODING_UTF16_LE},
        {"UTF-32BE", STRING_ENCODING_UTF32_BE},
        {"x-iscii-pa", STRING_ENCODING_WINDOWS_57011},
        {"Latin-9", STRING_ENCODING_ISO_8859_15},
        {"windows-99999", STRING_ENCODING_UNKNOWN},
        {"windows-", STRING_ENCODING_UNKNOWN},
        {"no-such-encoding", STRING_ENCODING_UNKNOWN},
        {"", STRING_ENCODING_UNKNOWN},
        {"EUC-JP", STRING_ENCODING_UNKNOWN},  // in the table, not supported
        {"KOI8-R", STRING_ENCODING_UNKNOWN},
        {"GB18030", STRING_ENCODING_UNKNOWN},
    };
    for (int round = 0; round < 2; round++) {  // the second round answers from the cache
        for (const auto &c : cases) {
            EXPECT_EQ(Unicode_EncodingNameToEnum(c.name), c.expected) << c.name;
        }
    }
    EXPECT_EQ(Unicode_EncodingNameToEnum(NULL), STRING_ENCODING_UNKNOWN);
}

TEST_F(EncodingTest, UnknownNameIsLoggedOnEveryLookup)
{
    EXPECT_EQ(Unicode_EncodingNameToEnum("windows-99999"), STRING_ENCODING_UNKNOWN);
    EXPECT_EQ(log_.text(),
              "UnicodeIANALookup: Did not find an IANA match for encoding \"windows-99999\"\n");
    // Cleared so that the next check sees only what the second lookup logs.
    log_.clear();
    EXPECT_EQ(Unicode_EncodingNameToEnum("windows-99999"), STRING_ENCODING_UNKNOWN);
    EXPECT_NE(log_.text(), "") << "failures are not cached";
    log_.clear();
    EXPECT_EQ(Unicode_EncodingNameToEnum("EUC-JP"), STRING_ENCODING_UNKNOWN);
    EXPECT_EQ(log_.text(), "") << "an unsupported row is found, not missing";
}

// Catches a table row whose names shadow those of a later supported row.
TEST_F(EncodingTest, EveryNameOfASupportedRowFindsItsEncoding)
{
    size_t supported = 0;
    for (size_t i = 0; i < unicodeEncodingTableSize; i++) {
        const UnicodeEncodingRow &row = unicodeEncodingTable[i];
        if (!row.isSupported) {
            continue;
        }
        supported++;
        // A row with fewer names than the array holds ends them with NULL; a full row has no NULL
        // and ends with the array.
        for (const char *name : row.names) {
            if (name == NULL) {
                break;
            }
            // A name found first in some other row would return that row's encoding and fail here.
            EXPECT_EQ(Unicode_EncodingNameToEnum(name), row.encoding) << "row " << i << " " << name;
        }
    }
    // Fixed counts, so adding a row or changing whether one is supported means updating them. They
    // also show that the loop did not pass by skipping everything.
    EXPECT_EQ(unicodeEncodingTableSize, 319u);
    EXPECT_EQ(supported, 60u);
    EXPECT_EQ(log_.text(), "");
}

// Every supported encoding can be handed to the converter library by its name and carries
// text there and back.
TEST_F(EncodingTest, SupportedEncodingsRoundTrip)
{
    for (size_t i = 0; i < unicodeEncodingTableSize; i++) {
        const UnicodeEncodingRow &row = unicodeEncodingTable[i];
        if (!row.isSupported) {
            continue;
        }
        const char *name = UnicodeEncodingCodeSetName(row.encoding);
        SCOPED_TRACE(name);
        EXPECT_TRUE(CodeSet_IsEncodingSupported(name));
        // The length from the export is passed on to the validation and the import, because UTF-16
        // and UTF-32 output contains zero bytes.
        size_t length;
        char *bytes = (char *)UnicodeGetAllocBytesInternal("Text 12", row.encoding, -1, &length);
        // Ends the whole test, leaving the remaining encodings untried, because the lines below
        // need the buffer.
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(Unicode_IsBufferValid(bytes, length, row.encoding));
        Unicode back = Unicode_AllocWithLength(bytes, length, row.encoding);
        EXPECT_STREQ(back, "Text 12");
        Unicode_Free(back);
        free(bytes);
    }
}

TEST_F(EncodingTest, EnumToName)
{
    // Not the reverse of the name lookup. EUC-JP has a name here, but looking it up gives the
    // unknown value because the encoding is not supported. The default encoding answers with the
    // name of the one it stands for, UTF-8.
    const struct {
        StringEncoding encoding;
        const char *name;
    } cases[] = {
        {STRING_ENCODING_US_ASCII, "ASCII"},
        {STRING_ENCODING_UTF8, "UTF-8"},
        {STRING_ENCODING_DEFAULT, "UTF-8"},
        {STRING_ENCODING_UTF16_XE, "UTF-16"},
        {STRING_ENCODING_ISO_8859_6, "ISO-8859-6"},
        {STRING_ENCODING_ISO_8859_15, "ISO-8859-15"},
        {STRING_ENCODING_SHIFT_JIS, "Shift_JIS"},
        {STRING_ENCODING_EUC_JP, "EUC-JP"},
        {STRING_ENCODING_WINDOWS_57011, "Windows-57011"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(Unicode_EncodingEnumToName(c.encoding), c.name) << c.encoding;
    }
    ombrix::test::LogToStderr();  // the dying child logs to the error stream
    EXPECT_EXIT(Unicode_EncodingEnumToName((StringEncoding)999), testing::ExitedWithCode(255),
                "Unicode_EncodingEnumToName: Unknown encoding 999.\n"
                "(.|\n)*NOT_REACHED .*unicodeEncodings.cc:[0-9]+");
}

TEST_F(EncodingTest, EveryValueHasAName)
{
    // The upper bound is one past the last value. Unsupported encodings lie in this range too, so
    // being valid does not mean that text can be converted.
    for (int value = STRING_ENCODING_FIRST; value < STRING_ENCODING_MAX_SPECIFIED; value++) {
        EXPECT_TRUE(Unicode_IsEncodingValid((StringEncoding)value));
        EXPECT_NE(Unicode_EncodingEnumToName((StringEncoding)value), nullptr);
    }
    // The default has a name but is not a valid value in itself, so a validity check refuses it
    // unless it is resolved first.
    EXPECT_FALSE(Unicode_IsEncodingValid(STRING_ENCODING_DEFAULT));
    EXPECT_FALSE(Unicode_IsEncodingValid(STRING_ENCODING_UNKNOWN));
    EXPECT_FALSE(Unicode_IsEncodingValid(STRING_ENCODING_MAX_SPECIFIED));
}

// Only letters and digits are kept, in lower case, so UTF-8, UTF_8 and utf8 all become utf8. A
// name made of punctuation alone becomes an empty string, not NULL. The caller frees the result.
TEST_F(EncodingTest, NormalizedNames)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {{"UTF-8", "utf8"}, {"ISO_646.irv:1983", "iso646irv1983"}, {"--", ""}};
    for (const auto &c : cases) {
        char *normalized = UnicodeNormalizeEncodingName(c.in);
        EXPECT_STREQ(normalized, c.out);
        free(normalized);
    }
}

TEST_F(EncodingTest, ConcurrentLookupsAgree)
{
    // Paired by index with the expected values below, so the two arrays must keep the same order
    // and length. One name is unsupported, so failing lookups run alongside successful ones.
    const char *names[] = {"utf8", "cp1252", "latin2", "sjis", "EUC-JP", "big5", "ucs-2"};
    const StringEncoding expected[] = {STRING_ENCODING_UTF8,           STRING_ENCODING_WINDOWS_1252,
                                       STRING_ENCODING_ISO_8859_2,     STRING_ENCODING_SHIFT_JIS,
                                       STRING_ENCODING_UNKNOWN,        STRING_ENCODING_BIG_5,
                                       STRING_ENCODING_ISO_10646_UCS_2};
    std::vector<std::thread> threads;
    // One counter for each thread, read only after the joins, so counting needs no lock.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                for (size_t n = 0; n < ARRAYSIZE(names); n++) {
                    if (Unicode_EncodingNameToEnum(names[n]) != expected[n]) {
                        wrong[t]++;
                    }
                }
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (int w : wrong) {
        EXPECT_EQ(w, 0);
    }
}

}  // namespace
