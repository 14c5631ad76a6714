/*
 * Checks how dictionary entries pass between text and typed values: parsing, ranges, defaults,
 * posted messages and the bytes a write puts out. The fixture's dictionary is loaded from text,
 * read or set by type, and then compared by value, by the message ids in the captured log and by
 * the written text. That log is one string for the whole process, so ids have to be taken right
 * after the call under test, or they turn up in the next check. The later comparisons run two ways
 * of doing one thing on separate dictionaries loaded from the same text, because a read itself
 * changes an entry.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "dictTestUtil.h"
#include "dictionary.h"

using dicttest::DictTest;
using dicttest::Logged;

namespace {

using DictTypeTest = DictTest;

using Ids = std::vector<std::string>;

}  // namespace

// The value alone cannot tell a rejected text from a false one: "maybe" and "no" both return
// FALSE, and the error flag makes the difference. An empty text is TRUE without an error, while
// NULL is an error.
TEST(DictTypeStringToBoolTest, Words)
{
    // Two rows have a first byte that differs from a letter in its high bits alone: 0x14 against
    // 't' (0x74) and 0xd4 against 'T' (0x54). A case fold that masks bits without checking for a
    // letter would accept them as "true".
    struct Case {
        const char *text;
        Bool value;
        Bool error;
    } cases[] = {
        {"", TRUE, FALSE},
        {"true", TRUE, FALSE},
        {"TRUE", TRUE, FALSE},
        {"t", TRUE, FALSE},
        {"Yes", TRUE, FALSE},
        {"y", TRUE, FALSE},
        {"oN", TRUE, FALSE},
        {"1", TRUE, FALSE},
        {"false", FALSE, FALSE},
        {"F", FALSE, FALSE},
        {"no", FALSE, FALSE},
        {"N", FALSE, FALSE},
        {"OFF", FALSE, FALSE},
        {"0", FALSE, FALSE},
        {"01", FALSE, TRUE},
        {" true", FALSE, TRUE},
        {"maybe", FALSE, TRUE},
        {NULL, FALSE, TRUE},
        // A word's first letter and length, with the rest not a word.
        {"tru", FALSE, TRUE},
        {"truee", FALSE, TRUE},
        {"nO", FALSE, FALSE},
        {"yEs", TRUE, FALSE},
        {"ox", FALSE, TRUE},
        {"falsey", FALSE, TRUE},
        {"\x14rue", FALSE, TRUE},
        {"\xd4rue", FALSE, TRUE},
        {"onn", FALSE, TRUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != NULL ? c.text : "(null)");
        // Starts as the opposite of the expected flag, so a call that leaves it unwritten fails
        // the check: for "yes" it goes in TRUE and has to come back FALSE.
        Bool error = !c.error;
        EXPECT_EQ(Dictionary_StringToBool(c.text, &error), c.value);
        EXPECT_EQ(error, c.error);
    }
    // The error pointer may be NULL when the caller does not care.
    EXPECT_TRUE(Dictionary_StringToBool("yes", NULL));
}

// A DICT_LONG is read as an int32, but its text may be any number that fits 32 bits with or
// without a sign, and the low 32 bits are kept: 4294967295 becomes -1, -4294967295 becomes 1 and
// 2147483648 becomes -2147483648. Beyond that, as with 99999999999, the default 7 is used and a
// message posted. Prefixes choose the base, so "010" is 8 and "0x10" is 16.
TEST_F(DictTypeTest, NarrowingValuesAndBadValues)
{
    struct Case {
        const char *text;
        int type;
        // A double holds the table's numbers exactly, 0.25 and 4294967296 included, so one field
        // serves the different types and the comparison needs no tolerance.
        double expected;  // the value read, with the default 7 (TRUE for booleans)
        // The id of the one message expected, or NULL when the text is well formed.
        const char *posted;
    } cases[] = {
        {"yes", DICT_BOOL, 1, NULL},
        {"off", DICT_BOOL, 0, NULL},
        {"", DICT_BOOL, 1, NULL},
        {"maybe", DICT_BOOL, 1, "msg.dictionary.notBoolean"},
        {"0x10", DICT_LONG, 16, NULL},
        {"010", DICT_LONG, 8, NULL},
        {"-42", DICT_LONG, -42, NULL},
        {"", DICT_LONG, 0, NULL},
        {"4294967295", DICT_LONG, -1, NULL},
        {"2147483648", DICT_LONG, -2147483648.0, NULL},
        {"-4294967295", DICT_LONG, 1, NULL},
        {"12abc", DICT_LONG, 7, "msg.dictionary.notInteger"},
        {"12 ", DICT_LONG, 7, "msg.dictionary.notInteger"},
        {"99999999999", DICT_LONG, 7, "msg.dictionary.integerTooBig"},
        {"-99999999999", DICT_LONG, 7, "msg.dictionary.integerTooBig"},
        // Around the texts of plain digits read without the library's parse.
        {"5", DICT_LONG, 5, NULL},
        {"0", DICT_LONG, 0, NULL},
        {"-0", DICT_LONG, 0, NULL},
        {"+5", DICT_LONG, 5, NULL},
        {" 5", DICT_LONG, 5, NULL},
        {"-", DICT_LONG, 7, "msg.dictionary.notInteger"},
        {"999999999", DICT_LONG, 999999999, NULL},
        {"-999999999", DICT_LONG, -999999999, NULL},
        {"1000000000", DICT_LONG, 1000000000, NULL},
        {"2147483647", DICT_LONG, 2147483647, NULL},
        {"-2147483648", DICT_LONG, -2147483648.0, NULL},
        {"123456789x", DICT_LONG, 7, "msg.dictionary.notInteger"},
        {"12345678x", DICT_LONG, 7, "msg.dictionary.notInteger"},
        {"0.25", DICT_DOUBLE, 0.25, NULL},
        {"", DICT_DOUBLE, 0, NULL},
        {"1e3", DICT_DOUBLE, 1000, NULL},
        {"1.5x", DICT_DOUBLE, 7, "msg.dictionary.notFloat"},
        {"TRUE", DICT_TRISTATE, 1, NULL},
        {"no", DICT_TRISTATE, 0, NULL},
        {"auto", DICT_TRISTATE, -1, NULL},
        {"DontCare", DICT_TRISTATE, -1, NULL},
        {"Default", DICT_TRISTATE, -1, NULL},
        {"sometimes", DICT_TRISTATE, 7, "msg.dictionary.notTristate"},
        {"0x100000000", DICT_INT64, 4294967296.0, NULL},
        {"-1", DICT_INT64, -1, NULL},
        {"18446744073709551616", DICT_INT64, 7, "msg.dictionary.integer64TooBig"},
        {"5 5", DICT_INT64, 7, "msg.dictionary.notInteger64"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " as type " + std::to_string(c.type));
        // The quotes make the blanks of " 5" and "12 " part of the value; the trailing one is what
        // turns "12 " into a bad integer.
        ASSERT_TRUE(Load(std::string("v = \"") + c.text + "\"\n"));
        // Drops what the load may have logged, so that the ids taken below come from the read.
        TakePosted();
        Bool defBool = TRUE;
        int32 defLong = 7;
        double defDouble = 7;
        int64 defInt64 = 7;
        // Dictionary_Get takes the default as an untyped address, so the variable behind it must
        // have the width of the type: int32 for DICT_LONG and DICT_TRISTATE, int64 for DICT_INT64.
        // The returned pointer is read back by the same rule.
        const void *def = c.type == DICT_BOOL     ? (const void *)&defBool
                          : c.type == DICT_DOUBLE ? (const void *)&defDouble
                          : c.type == DICT_INT64  ? (const void *)&defInt64
                                                  : (const void *)&defLong;
        // The first read converts the entry's text and the second finds the converted value. For
        // "maybe" that gives TRUE with one id, then TRUE with none.
        for (int read = 0; read < 2; read++) {
            void *value = Dictionary_Get(dict, def, c.type, "v");
            double got = c.type == DICT_BOOL     ? *(Bool *)value
                         : c.type == DICT_DOUBLE ? *(double *)value
                         : c.type == DICT_INT64  ? (double)*(int64 *)value
                                                 : *(int32 *)value;
            EXPECT_EQ(got, c.expected);
            // One post at the first read; the entry holds the default afterwards.
            EXPECT_EQ(TakePosted(), read == 0 && c.posted != NULL ? Ids{c.posted} : Ids{});
        }
    }
}

// Checks the wording, where the other tests look at ids. The replacement is printed in the form of
// its type: FALSE as "FALSE", 2.5 as "2.500000" and the tristate -1 as "default". The posts pile
// up in the log, so the texts are searched for and their order is not checked.
TEST_F(DictTypeTest, PostedTextsCarryValueNameAndReplacement)
{
    ASSERT_TRUE(Load("b = maybe\nn = 12abc\nbig = 99999999999\nd = 1.5x\nt = x\nl = 5z\n"));
    Dict_GetBool(dict, FALSE, "b");
    Dict_GetLong(dict, 3, "n");
    Dict_GetLong(dict, 4, "big");
    Dict_GetDouble(dict, 2.5, "d");
    int32 tri = -1;
    Dictionary_Get(dict, &tri, DICT_TRISTATE, "t");
    Dict_GetInt64(dict, 9, "l");
    const char *texts[] = {
        "Value \"maybe\" for variable \"b\" is not a valid boolean value. Using value \"FALSE\".",
        "Value \"12abc\" for variable \"n\" is not a valid integer value. Using value \"3\".",
        "Value \"99999999999\" for variable \"big\" is too large. Using value \"4\".",
        "Value \"1.5x\" for variable \"d\" is not a valid floating-point value. Using value "
        "\"2.500000\".",
        "Value \"x\" for variable \"t\" is not a valid tristate value. Using value \"default\".",
        "Value \"5z\" for variable \"l\" is not a valid integer value. Using value \"9\".",
    };
    for (const char *text : texts) {
        EXPECT_NE(Logged().find(text), std::string::npos) << text;
    }
}

// Without a default there is nothing to fall back on, so the caller gets what the conversion left,
// and the message is posted all the same: 12 from the digits before "abc", and FALSE for "maybe".
// The number that is too large gives -1 and not its low 32 bits, which would be 1215752191.
TEST_F(DictTypeTest, BadValuesWithoutDefaultKeepTheConversion)
{
    ASSERT_TRUE(Load("n = 12abc\nb = maybe\nbig = 99999999999\n"));
    // Both dictionaryNoDefault and NULL, used in the next lines, stand for having no default.
    EXPECT_EQ(*(int32 *)Dictionary_Get(dict, dictionaryNoDefault, DICT_LONG, "n"), 12);
    EXPECT_EQ(*(Bool *)Dictionary_Get(dict, NULL, DICT_BOOL, "b"), FALSE);
    EXPECT_EQ(*(int32 *)Dictionary_Get(dict, NULL, DICT_LONG, "big"), -1);
    EXPECT_EQ(TakePosted(), (Ids{"msg.dictionary.notInteger", "msg.dictionary.notBoolean",
                                 "msg.dictionary.integerTooBig"}));
}

// The name decides that the value is hidden. The masked text is looked for first, because it
// proves that a message was posted; without it, the absence of the value from the log would show
// nothing.
TEST_F(DictTypeTest, SecretValuesStayOutOfMessages)
{
    ASSERT_TRUE(Load("remote.key = \"hunter2\"\n"));
    Dict_GetBool(dict, FALSE, "remote.key");
    EXPECT_NE(Logged().find("Value \"<not printed>\" for variable \"remote.key\""),
              std::string::npos);
    EXPECT_EQ(Logged().find("hunter2"), std::string::npos);
}

// Every type's post of a badly formed value hides a secret's value, read or set untyped.
TEST_F(DictTypeTest, SecretValuesStayOutOfEveryTypesMessages)
{
    const int types[] = {DICT_BOOL, DICT_LONG, DICT_DOUBLE, DICT_TRISTATE, DICT_INT64};
    for (int type : types) {
        SCOPED_TRACE(type);
        // Cleared for each type, since a masked message left from the type before would satisfy
        // the searches below.
        Logged().clear();
        // The second value is a plain "0", so that reading it by type gives the entry that type;
        // the bad value comes with the set further down.
        ASSERT_TRUE(Load("remote.key = \"hunter2\"\nKEY.KEY = \"0\"\n"));
        Dictionary_Get(dict, NULL, type, "remote.key");
        Dictionary_Get(dict, NULL, type, "KEY.KEY");
        const char *again = "swordfish";
        // An untyped set of an entry that has a type parses the text into that type. "swordfish"
        // fits none of the five, so this is a second way for a secret to get near a message, apart
        // from the read of a loaded value.
        Dictionary_Set(dict, &again, DICT_ANY, "KEY.KEY");
        const std::string logged = Logged();
        EXPECT_NE(logged.find("\"<not printed>\" for variable \"remote.key\""), std::string::npos);
        EXPECT_NE(logged.find("\"<not printed>\" for variable \"KEY.KEY\""), std::string::npos);
        EXPECT_EQ(logged.find("hunter2"), std::string::npos);
        EXPECT_EQ(logged.find("swordfish"), std::string::npos);
    }
}

// The first read of a missing name records its default as an entry, and later reads get that value
// whatever default they bring: the second read asks with FALSE and still gets TRUE. Such an entry
// counts as defined and as not set at the same time.
TEST_F(DictTypeTest, FirstDefaultIsRecordedAndNeverWritten)
{
    EXPECT_TRUE(Dict_GetBool(dict, TRUE, "absent"));
    EXPECT_TRUE(Dict_GetBool(dict, FALSE, "absent"));
    // The name was recorded in small letters; look-ups ignore case.
    EXPECT_TRUE(Dictionary_IsDefined(dict, "ABSENT"));
    EXPECT_TRUE(Dictionary_NotSet(dict, "absent"));
    char *s = Dict_GetString(dict, "first", "text");
    EXPECT_STREQ(s, "first");
    // Dict_GetString hands over an allocated copy, so the caller frees it, and the entry keeps its
    // own.
    free(s);
    s = Dict_GetString(dict, "second", "text");
    EXPECT_STREQ(s, "first");
    free(s);
    EXPECT_EQ(Dict_GetString(dict, NULL, "none"), nullptr);
    // Recording defaults leaves the dictionary unmodified, and a write gives the encoding line
    // alone.
    EXPECT_FALSE(Dictionary_NeedSave(dict));
    EXPECT_EQ(Write(), ".encoding = \"UTF-8\"\n");

    // A set turns the recorded default into a real entry: it no longer counts as not set, and from
    // here on it has a line in the file.
    Dict_SetBool(dict, FALSE, "absent");
    EXPECT_FALSE(Dictionary_NotSet(dict, "absent"));
    EXPECT_EQ(Write(), ".encoding = \"UTF-8\"\nabsent = \"FALSE\"\n");
}

// A missed read records its default as the type read, the getter's value type or another:
// the entry then reads as that value in the type and shows it as text, and nothing is written.
TEST_F(DictTypeTest, MissedReadsRecordTheDefaultOfTheTypeRead)
{
    // The rows pair a getter with a type that need not be its own: the int32 getter also reads
    // tristates and booleans. The record has to follow the type, or the int32 1 read as DICT_BOOL
    // would show as "1" and not as "true".
    struct Case {
        const char *name;
        std::function<std::string(Dictionary *)> read;  // the getter's read, recording first
        int type;                                       // the type read
        const char *shown;
    } cases[] = {
        {"b",
         [](Dictionary *d) { return std::to_string(Dictionary_GetBool(d, TRUE, DICT_BOOL, "b")); },
         DICT_BOOL, "true"},
        {"nl",
         [](Dictionary *d) { return std::to_string(Dictionary_GetLong(d, -5, DICT_LONG, "nl")); },
         DICT_LONG, "-5"},
        {"tl",
         [](Dictionary *d) {
             // The int32 getter hands back -1 for this tristate, while the entry's text is the
             // word "default".
             return std::to_string(Dictionary_GetLong(d, -1, DICT_TRISTATE, "tl"));
         },
         DICT_TRISTATE, "default"},
        {"wl",
         [](Dictionary *d) {
             // This default needs more than 32 bits, so a record that passed through an int32
             // would lose it.
             return std::to_string(Dictionary_GetInt64(d, -(1LL << 40), DICT_INT64, "wl"));
         },
         DICT_INT64, "-1099511627776"},
        {"bl",
         [](Dictionary *d) { return std::to_string(Dictionary_GetLong(d, 1, DICT_BOOL, "bl")); },
         DICT_BOOL, "true"},
        {"d", [](Dictionary *d) { return std::to_string(Dict_GetDouble(d, -2.5, "d")); },
         DICT_DOUBLE, "-2.5"},
        {"s",
         [](Dictionary *d) {
             // "text" and its terminator take five of the eight bytes, so the answer lies in this
             // buffer and nothing is to be freed. It is copied into the result because the buffer
             // ends with the lambda.
             char buf[8];
             char *got = Dictionary_GetStringIn(d, "text", DICT_STRING, "s", buf, sizeof buf);
             return std::string(got);
         },
         DICT_STRING, "text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string first = c.read(dict);
        // The second read brings the same default, so equality here would also hold if nothing had
        // been recorded. The checks that follow, which pass no default, show that the entry
        // exists.
        EXPECT_EQ(first, c.read(dict));
        EXPECT_STREQ(Dictionary_GetAsString(dict, c.name), c.shown);
        EXPECT_TRUE(Dictionary_NotSet(dict, c.name));
        // A read of the type recorded finds the entry, with no default of its own.
        void *value = Dictionary_Get(dict, NULL, c.type, c.name);
        ASSERT_NE(value, nullptr);
        // Turned to text the way the row's getter does it, which differs from the entry's own
        // text: a true boolean is "1" here and "true" in c.shown, and -2.5 is "-2.500000" here.
        EXPECT_EQ(c.type == DICT_STRING   ? std::string(*(char **)value)
                  : c.type == DICT_BOOL   ? std::to_string(*(Bool *)value)
                  : c.type == DICT_INT64  ? std::to_string(*(int64 *)value)
                  : c.type == DICT_DOUBLE ? std::to_string(*(double *)value)
                                          : std::to_string(*(int32 *)value),
                  first);
    }
    EXPECT_FALSE(Dictionary_NeedSave(dict));
    EXPECT_EQ(Write(), ".encoding = \"UTF-8\"\n");
}

TEST_F(DictTypeTest, TypedValuesRoundTripThroughTheFile)
{
    // A quote could end the value, a hash could start a comment and a newline could end the line,
    // so the string comes back whole only if the writer and the loader agree on escaping them.
    Dict_SetString(dict, "quote \" hash # pipe | nl \n", "s");
    Dict_SetBool(dict, TRUE, "b");
    Dict_SetLong(dict, -123, "l");
    Dict_SetInt64(dict, -(1LL << 50), "i");
    Dict_SetDouble(dict, 1.25e-3, "d");
    int32 tri = 0;
    Dictionary_Set(dict, &tri, DICT_TRISTATE, "t");
    std::string text = Write();

    // Emptied so that the values can come from the text alone. The defaults of the reads below
    // differ from what was stored, for example 0 against -123 and 1 against the tristate 0, so a
    // lost entry cannot pass for a match.
    Dictionary_Clear(dict);
    ASSERT_TRUE(Load(text));
    char *s = Dict_GetString(dict, NULL, "s");
    EXPECT_STREQ(s, "quote \" hash # pipe | nl \n");
    free(s);
    EXPECT_TRUE(Dict_GetBool(dict, FALSE, "b"));
    EXPECT_EQ(Dict_GetLong(dict, 0, "l"), -123);
    EXPECT_EQ(Dict_GetInt64(dict, 0, "i"), -(1LL << 50));
    EXPECT_DOUBLE_EQ(Dict_GetDouble(dict, 0, "d"), 1.25e-3);
    int32 def = 1;
    EXPECT_EQ(*(int32 *)Dictionary_Get(dict, &def, DICT_TRISTATE, "t"), 0);
    // The written forms have to parse without a complaint, the exponent of the double included.
    EXPECT_EQ(TakePosted(), Ids{});
    // The typed reads must not have changed how the entries are written.
    EXPECT_EQ(Write(), text);
}

// The text of a typed value, at the ends of each integer type's range, for doubles "%g"
// shortens or turns to an exponent, and for the words of booleans and tristates.
TEST_F(DictTypeTest, TypedValuesReadAsText)
{
    // For a double the text can be less exact than the value: "%g" keeps six significant digits,
    // so 1234567 shows as "1.23457e+06".
    const struct {
        DictionaryType type;
        int64 number;  // DICT_LONG, DICT_INT64, DICT_TRISTATE; nonzero for a true DICT_BOOL
        double real;   // DICT_DOUBLE
        const char *text;
    } cases[] = {
        {DICT_LONG, 0, 0, "0"},
        {DICT_LONG, 7, 0, "7"},
        {DICT_LONG, -10, 0, "-10"},
        {DICT_LONG, INT32_MAX, 0, "2147483647"},
        {DICT_LONG, INT32_MIN, 0, "-2147483648"},
        {DICT_INT64, 0, 0, "0"},
        {DICT_INT64, 1000000000000LL, 0, "1000000000000"},
        {DICT_INT64, INT64_MAX, 0, "9223372036854775807"},
        {DICT_INT64, INT64_MIN, 0, "-9223372036854775808"},
        {DICT_DOUBLE, 0, 0.1, "0.1"},
        {DICT_DOUBLE, 0, -2.5e-7, "-2.5e-07"},
        {DICT_DOUBLE, 0, 1234567.0, "1.23457e+06"},
        {DICT_BOOL, 1, 0, "true"},
        {DICT_BOOL, 0, 0, "false"},
        {DICT_TRISTATE, -1, 0, "default"},
        {DICT_TRISTATE, 1, 0, "true"},
    };
    // Names that leave the text its entry's room after them, too little of it, or all of it.
    const std::string names[] = {"n", std::string(44, 'm'), std::string(60, 'l')};
    // The three name lengths go through all the rows, since the space left after a name decides
    // where the value's text is kept.
    for (const std::string &name : names) {
        for (const auto &c : cases) {
            SCOPED_TRACE(name + " " + c.text);
            int32 longValue = (int32)c.number;
            Bool boolValue = c.number != 0;
            // Dictionary_Set reads through an untyped address, so the row's int64 is first
            // narrowed to the int32 or Bool that the type calls for. Handing over the int64 itself
            // would give the right number on some byte orders and not on others.
            const void *value = c.type == DICT_LONG || c.type == DICT_TRISTATE
                                    ? (const void *)&longValue
                                : c.type == DICT_INT64 ? (const void *)&c.number
                                : c.type == DICT_BOOL  ? (const void *)&boolValue
                                                       : (const void *)&c.real;
            Dictionary_Set(dict, value, c.type, name.c_str());
            // Asked twice on purpose: the first call has to form the text from the typed value,
            // and the second must still find it intact.
            EXPECT_STREQ(Dictionary_GetAsString(dict, name.c_str()), c.text);
            EXPECT_STREQ(Dictionary_GetAsString(dict, name.c_str()), c.text);
            // Turned to a text, whose copy may take the room the text form had.
            Dict_SetString(dict, "some text", "%s", name.c_str());
            Dict_SetString(dict, "other", "%s", name.c_str());
            EXPECT_STREQ(Dictionary_GetAsString(dict, name.c_str()), "other");
            // Removes the entry so that the next row starts with a new one and not with whatever
            // room this one was using.
            Dictionary_Unset(dict, name.c_str());
        }
    }
}

// An entry that was loaded is written back as it stood, here without quotes and as "auto", even
// after a typed read has turned it into -1.
TEST_F(DictTypeTest, TristateIsWrittenOnlyWhenModified)
{
    ASSERT_TRUE(Load("t = auto\n"));
    int32 def = 0;
    EXPECT_EQ(*(int32 *)Dictionary_Get(dict, &def, DICT_TRISTATE, "t"), -1);
    EXPECT_STREQ(Dictionary_GetAsString(dict, "t"), "default");
    EXPECT_EQ(Write(), ".encoding = \"UTF-8\"\nt = auto\n");
    // Marked as modified, the line is formed anew from the value, and the original word is gone:
    // -1 is written as "DEFAULT" in quotes, though GetAsString gives the same value in small
    // letters.
    Dictionary_MarkModified(dict, "t");
    EXPECT_EQ(Write(), ".encoding = \"UTF-8\"\nt = \"DEFAULT\"\n");
}

// The read by type in the first lines matters: it makes the entry a boolean, and the untyped sets
// after it are parsed as booleans.
TEST_F(DictTypeTest, SetAnyParsesIntoTheStoredType)
{
    ASSERT_TRUE(Load("b = TRUE\n"));
    EXPECT_TRUE(Dict_GetBool(dict, FALSE, "b"));
    Dict_SetAny(dict, "false", "b");
    EXPECT_FALSE(Dict_GetBool(dict, TRUE, "b"));
    Dict_SetBool(dict, TRUE, "b");
    // A text that does not parse still replaces the value. The entry goes from TRUE to FALSE,
    // which is what the conversion leaves, and the read that follows returns FALSE and not its own
    // default TRUE.
    Dict_SetAny(dict, "bogus", "b");
    EXPECT_FALSE(Dict_GetBool(dict, TRUE, "b"));
    // One id, from the set; the read after it posts nothing, because the entry already holds a
    // boolean.
    EXPECT_EQ(TakePosted(), Ids{"msg.dictionary.notBoolean"});

    Dictionary_SetFromString(dict, "b=yes");
    EXPECT_TRUE(Dict_GetBool(dict, FALSE, "b"));
    // The text is split at the first equals sign, so the name is "fresh" and the value "a=b".
    Dictionary_SetFromString(dict, "fresh=a=b");
    EXPECT_STREQ(Dictionary_GetAsString(dict, "fresh"), "a=b");
    // Without an equals sign the whole text is the name, and the value is empty.
    Dictionary_SetFromString(dict, "bare");
    EXPECT_STREQ(Dictionary_GetAsString(dict, "bare"), "");
    // Unlike the set, a restore gives way to an entry that already exists: it posts a message and
    // keeps "a=b".
    Dictionary_RestoreFromString(dict, "fresh=other");
    EXPECT_EQ(TakePosted(), Ids{"msg.dictionary.alreadyDefined.string"});
    EXPECT_STREQ(Dictionary_GetAsString(dict, "fresh"), "a=b");
}

TEST_F(DictTypeTest, SetMarksModifiedUnlessVersionSpecKeepsTheValue)
{
    ASSERT_TRUE(Load("s = \"same\"\nv = \"1\"\n"));
    // A plain set marks the entry modified without comparing, even when the text is the same.
    Dict_SetString(dict, "same", "s");
    EXPECT_TRUE(Dictionary_NeedSave(dict));

    // Loading again gives an unmodified dictionary for the next step.
    ASSERT_TRUE(Load("s = same\nv = \"1\"\n"));
    const char *one = "1";
    // With DICT_VERSIONSPEC the old and new values are compared first, so setting "1" over "1"
    // changes nothing, while the "2" below does.
    Dictionary_Set(dict, &one, DICT_STRING | DICT_VERSIONSPEC, "v");
    EXPECT_FALSE(Dictionary_NeedSave(dict));
    const char *two = "2";
    Dictionary_Set(dict, &two, DICT_STRING | DICT_VERSIONSPEC, "v");
    EXPECT_TRUE(Dictionary_NeedSave(dict));

    // A new version entry goes right after the encoding line.
    const char *version = "8";
    Dictionary_Set(dict, &version, DICT_STRING | DICT_VERSIONSPEC, "config.version");
    // The line of s keeps its form without quotes because it was not set after the second load; v
    // was, and is written with quotes in its old place.
    EXPECT_EQ(Write(), ".encoding = \"UTF-8\"\nconfig.version = \"8\"\ns = same\nv = \"2\"\n");
}

// NaN is unequal to itself, so the comparison made under DICT_VERSIONSPEC finds a difference even
// between two of them.
TEST_F(DictTypeTest, DoubleNaNAlwaysCountsAsAChange)
{
    Dict_SetDouble(dict, NAN, "d");
    // Loading its own output clears the modified mark of the set above, so a need to save can come
    // only from the set below.
    ASSERT_TRUE(Load(Write()));
    double nan = NAN;
    Dictionary_Set(dict, &nan, DICT_DOUBLE | DICT_VERSIONSPEC, "d");
    EXPECT_TRUE(Dictionary_NeedSave(dict));
}

TEST_F(DictTypeTest, UnsetIgnoresCaseAndSetAllDoesNot)
{
    ASSERT_TRUE(
        Load("ethernet0.PRESENT = TRUE\nEthernet0.present2 = TRUE\nethernet0.x = 1\n"
             "ethernet1.present = TRUE\nEthernet0.y = 2\n"));
    // Takes away "ethernet0.PRESENT" in spite of the case, but not "Ethernet0.present2", of which
    // the name is just the beginning: four of the five entries stay.
    Dictionary_Unset(dict, "Ethernet0.present");
    EXPECT_FALSE(Dictionary_IsDefined(dict, "ethernet0.present"));
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 4);

    const char *value = "9";
    // Here the prefix has to match in case as well. "ethernet0.x" becomes 9, and "Ethernet0.y"
    // keeps its 2.
    Dictionary_SetAll(dict, "ethernet0.", DICT_ANY, &value);
    EXPECT_STREQ(Dictionary_GetAsString(dict, "ethernet0.x"), "9");
    EXPECT_STREQ(Dictionary_GetAsString(dict, "Ethernet0.y"), "2");

    // Removal by prefix ignores case again and takes the three names left under that prefix, so
    // "ethernet1.present" remains for the next step.
    Dictionary_UnsetWithPrefix(dict, "ETHERNET0.");
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 1);
    Dict_Unset(dict, "ethernet%d.present", 1);
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 0);
    EXPECT_EQ(Write(), ".encoding = \"UTF-8\"\n");
}

TEST_F(DictTypeTest, StringEnum)
{
    ASSERT_TRUE(Load("c = c\nb = b\ne = \"\"\n"));
    const char *choices[] = {"a", "b", NULL};
    // "c" is not among the choices, so the default comes back with a message. The list of choices
    // ends with NULL.
    char *v = Dict_GetStringEnum(dict, "a", choices, "c");
    EXPECT_STREQ(v, "a");
    free(v);
    EXPECT_EQ(TakePosted(), Ids{"msg.dictionary.notEnum"});
    v = Dict_GetStringEnum(dict, "a", choices, "b");
    EXPECT_STREQ(v, "b");
    free(v);
    // An empty value is treated as if there were none: the default is returned and nothing is
    // posted.
    v = Dict_GetStringEnum(dict, "a", choices, "e");
    EXPECT_STREQ(v, "a");
    free(v);
    EXPECT_EQ(TakePosted(), Ids{});
    // The entry still holds "c", since the earlier read did not store its default there as a typed
    // read of a bad number does. The value is found bad again, and with no default the answer is
    // NULL under a different id.
    EXPECT_EQ(Dict_GetStringEnum(dict, NULL, choices, "c"), nullptr);
    EXPECT_EQ(TakePosted(), Ids{"msg.dictionary.notEnumAndNoDefault"});
    EXPECT_EQ(Dict_GetStringEnum(dict, NULL, choices, "absent"), nullptr);
}

// A value set as one type and read as another gives the caller's default, neither the converted
// number nor its raw bytes: 3.5 read as an integer is 11, not 3.
TEST_F(DictTypeTest, ReadOfAnotherTypeNeverReinterpretsTheValue)
{
    Dict_SetDouble(dict, 3.5, "d");
    EXPECT_EQ(Dict_GetLong(dict, 11, "d"), 11);
    EXPECT_TRUE(Dict_GetBool(dict, TRUE, "d"));
    // Reading as a string is the exception, since a typed value can be put into text.
    char *text = Dict_GetString(dict, NULL, "d");
    EXPECT_STREQ(text, "3.5");
    free(text);
    // The reads of other types have left the entry a double with its value.
    EXPECT_DOUBLE_EQ(Dict_GetDouble(dict, 0, "d"), 3.5);

    Dict_SetLong(dict, 4, "d");  // a set of another type replaces it
    EXPECT_EQ(Dict_GetLong(dict, 0, "d"), 4);
}

TEST_F(DictTypeTest, LongNamesAreCut)
{
    // The name formed for the set has 2000 characters and is cut to 1023, so a get that asks for
    // those first 1023 finds the same entry. Were the set refused or the name kept whole, the get
    // would return its default 0.
    std::string name(2000, 'n');
    Dict_SetLong(dict, 5, "%s", name.c_str());
    EXPECT_EQ(Dict_GetLong(dict, 0, "%s", name.substr(0, 1023).c_str()), 5);
}

// A formatted name that a "%c" ends with a NUL is the name before it, for a get as for a set:
// the get finds the entry set and adds none of its own.
TEST_F(DictTypeTest, AFormattedNameEndsAtANulCharacter)
{
    Dict_SetLong(dict, 9, "a");
    // The format yields an 'a', a NUL and a 'b'; the name ends at the NUL, so this reads the entry
    // set above.
    EXPECT_EQ(Dict_GetLong(dict, 0, "a%cb", '\0'), 9);
    Dict_SetLong(dict, 4, "b%cc", '\0');
    EXPECT_EQ(Dict_GetLong(dict, 0, "b"), 4);
    // A get that kept the bytes after the NUL would have missed and recorded its default as a
    // third entry.
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 2);
}

namespace {

// Takes over the allocated text and frees it, so a getter's result can be passed in directly. NULL
// becomes a visible word, as a std::string cannot be made from it.
std::string TextOf(char *text)
{
    std::string s = text != NULL ? text : "(null)";
    free(text);
    return s;
}

// Callback for Dictionary_Iterate; clientData must point to a std::string. The level is included
// so that an entry recorded at a different level shows up as a difference.
void CollectWithLevel(const char *name, const char *value, int level, void *clientData)
{
    *(std::string *)clientData += std::string(name) + "=" + (value != NULL ? value : "(null)") +
                                  "@" + std::to_string(level) + ";";
}

// One getter read both ways: formatted from "%s" and the name, and of the name formed already.
struct GetterPair {
    const char *what;
    // Results are returned as text so that getters of different types fit one table. Lambdas
    // without captures convert to these plain function pointers.
    std::string (*formatted)(Dictionary *dict, const char *name);
    std::string (*formed)(Dictionary *dict, const char *name);
};

// "512" and "TRUE" are values in the file loaded below, so the enumeration getter meets valid
// choices there as well as bad ones such as "maybe".
const char *kChoices[] = {"512", "TRUE", NULL};

// The two sides of a pair must use the same default and the same flags, or they would differ for a
// reason that is not under test. The formatted getters with "Plain" in their names correspond to
// DICT_DONTENCRYPT on the other side.
const GetterPair kGetterPairs[] = {
    {"string",
     [](Dictionary *d, const char *n) { return TextOf(Dict_GetString(d, "def", "%s", n)); },
     [](Dictionary *d, const char *n) {
         return TextOf(Dictionary_GetString(d, "def", DICT_STRING, n));
     }},
    {"plain string",
     [](Dictionary *d, const char *n) { return TextOf(Dict_GetStringPlain(d, NULL, "%s", n)); },
     [](Dictionary *d, const char *n) {
         return TextOf(Dictionary_GetString(d, NULL, DICT_STRING | DICT_DONTENCRYPT, n));
     }},
    {"string in a buffer",
     [](Dictionary *d, const char *n) { return TextOf(Dict_GetString(d, "def", "%s", n)); },
     [](Dictionary *d, const char *n) {
         // Four bytes: the shorter texts are put there, the others copied apart.
         char room[4];
         // "def" or "512" fills the four bytes exactly with its terminator, while "maybe" does not
         // fit and comes back in memory of its own.
         char *text = Dictionary_GetStringIn(d, "def", DICT_STRING, n, room, sizeof room);
         std::string read = text != NULL ? text : "(null)";
         // Freed only when it is not the local array, and after the copy has been made.
         if (text != room) {
             free(text);
         }
         return read;
     }},
    {"enumeration",
     [](Dictionary *d, const char *n) {
         return TextOf(Dict_GetStringEnum(d, "TRUE", kChoices, "%s", n));
     },
     [](Dictionary *d, const char *n) {
         return TextOf(Dictionary_GetStringEnum(d, "TRUE", kChoices, n));
     }},
    {"boolean",
     [](Dictionary *d, const char *n) { return std::to_string(Dict_GetBool(d, TRUE, "%s", n)); },
     [](Dictionary *d, const char *n) {
         return std::to_string(Dictionary_GetBool(d, TRUE, DICT_BOOL, n));
     }},
    {"plain boolean",
     [](Dictionary *d, const char *n) {
         return std::to_string(Dict_GetBoolPlain(d, FALSE, "%s", n));
     },
     [](Dictionary *d, const char *n) {
         return std::to_string(Dictionary_GetBool(d, FALSE, DICT_BOOL | DICT_DONTENCRYPT, n));
     }},
    {"integer",
     [](Dictionary *d, const char *n) { return std::to_string(Dict_GetLong(d, 7, "%s", n)); },
     [](Dictionary *d, const char *n) {
         return std::to_string(Dictionary_GetLong(d, 7, DICT_LONG, n));
     }},
    {"64-bit integer",
     [](Dictionary *d, const char *n) { return std::to_string(Dict_GetInt64(d, -7, "%s", n)); },
     [](Dictionary *d, const char *n) {
         return std::to_string(Dictionary_GetInt64(d, -7, DICT_INT64, n));
     }},
};

}  // namespace

// A getter of a name formed already reads as the formatted getter given "%s" and the name: the
// same value, posts, recorded entries and written bytes, the name taken literally, and cut
// where a formatted one is (at a character's start) when it does not fit.
TEST_F(DictTypeTest, GettersOfAFormedNameReadAsTheFormattedOnes)
{
    // The lengths lie around the limit of 1023 bytes: 1023 fits, 1024 and 2001 are cut. In the
    // last name the limit falls between the two bytes of one character, so the cut moves back to
    // 1022. The name with percent signs shows that a formed name is not taken as a format.
    const std::string names[] = {"memsize",
                                 "Ethernet0.Present",
                                 "a%sb%d",
                                 "missing.key",
                                 std::string(1023, 'n'),
                                 std::string(1024, 'n'),
                                 std::string(2000, 'n') + "x",
                                 std::string(1022, 'k') + "\xc3\xa9" + "tail"};
    // The long names of the file are what the cut ones turn into: 1023 times 'n' serves the three
    // names of that letter, and 1022 times 'k' the one ending in "tail". A cut at another place
    // would miss them and give the default.
    const std::string file =
        "memsize = \"512\"\nethernet0.present = \"TRUE\"\n"
        "a%sb%d = \"maybe\"\n" +
        std::string(1023, 'n') + " = \"0x10\"\n" + std::string(1022, 'k') + " = \"off\"\n";
    for (const std::string &name : names) {
        for (const GetterPair &getter : kGetterPairs) {
            SCOPED_TRACE(name.substr(0, 24) + "... (" + std::to_string(name.size()) + ") " +
                         getter.what);
            // A dictionary for each way, because a read converts the entry or records a default,
            // and the second getter would otherwise see the work of the first.
            Dictionary *both[2] = {Dictionary_Create(), Dictionary_Create()};
            std::string read[2], entries[2], written[2];
            Ids posts[2];
            for (int i = 0; i < 2; i++) {
                std::vector<char> text(file.begin(), file.end());
                text.push_back('\0');
                ASSERT_TRUE(Dictionary_LoadFromBuffer(both[i], text.data(), 0, FALSE));
                TakePosted();
                read[i] = (i == 0 ? getter.formatted : getter.formed)(both[i], name.c_str());
                posts[i] = TakePosted();
                // TRUE brings in the recorded defaults, so a name that was recorded in a different
                // form shows even when the values read are equal.
                Dictionary_Iterate(both[i], CollectWithLevel, &entries[i], TRUE);
                // Preset to NULL, so that a write that sets no buffer compares as "<failed>" and
                // the free does nothing.
                char *buf = NULL;
                size_t size = 0;
                EXPECT_TRUE(Dictionary_WriteToBuffer(both[i], TRUE, &buf, &size));
                written[i] = buf != NULL ? std::string(buf, size) : "<failed>";
                free(buf);
                Dictionary_Free(both[i]);
            }
            EXPECT_EQ(read[1], read[0]);
            EXPECT_EQ(posts[1], posts[0]);
            EXPECT_EQ(entries[1], entries[0]);
            EXPECT_EQ(written[1], written[0]);
        }
    }
}

// Reads of missing names, by every getter, record their defaults while the index grows through
// its sizes: each entry is the one that the same read makes in a dictionary of a few entries,
// and is found by a later read in another case; none is written.
TEST_F(DictTypeTest, MissedReadsRecordTheirDefaultsWhileTheIndexGrows)
{
    const std::string file = "kept = \"1\"\n";
    ASSERT_TRUE(Load(file));
    // Taken before the first miss, as the bytes that must still come out at the end.
    const std::string written = Write();
    const int kNames = 2500;  // past the index's sizes up to 8,192 slots
    const size_t kGetters = sizeof kGetterPairs / sizeof kGetterPairs[0];
    // The entries as "name=value;", the recorded defaults too or only the others.
    auto entries = [](Dictionary *d, Bool doDefault) {
        std::string seen;
        Dictionary_Iterate(
            d,
            [](const char *name, const char *value, int, void *data) {
                *(std::string *)data +=
                    std::string(name) + "=" + (value != NULL ? value : "(null)") + ";";
            },
            &seen, doDefault);
        return seen;
    };
    // Lists the loaded entry alone. Its length is used below to cut that entry off the front of
    // other lists.
    const std::string kept = entries(dict, TRUE);
    std::vector<std::string> names, first;
    std::string want = kept;
    for (int i = 0; i < kNames; i++) {
        // The getters take turns, so the entries recorded are a mix of types: with eight of them,
        // name 9 is read by the plain string getter.
        const GetterPair &getter = kGetterPairs[i % kGetters];
        names.push_back("Miss" + std::to_string(i) + ".Key");
        first.push_back(getter.formed(dict, names[i].c_str()));

        // The reference is a new dictionary with the same file and this one miss, so its index
        // stays small.
        Dictionary *small = Dictionary_Create();
        std::vector<char> text(file.begin(), file.end());
        text.push_back('\0');
        ASSERT_TRUE(Dictionary_LoadFromBuffer(small, text.data(), 0, FALSE));
        EXPECT_EQ(getter.formed(small, names[i].c_str()), first[i]) << names[i];
        // The small dictionary lists the loaded entry and then the new one; cutting off the first
        // leaves the new one to append. This relies on entries being listed in the order they were
        // added.
        want += entries(small, TRUE).substr(kept.size());
        Dictionary_Free(small);
    }
    EXPECT_EQ(entries(dict, TRUE), want);
    EXPECT_EQ(entries(dict, FALSE), kept);
    // The defaults, and the one entry that was loaded.
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), kNames + 1);

    // Failures are counted and checked once, which keeps thousands of failing lines out of the
    // output.
    int wrong = 0;
    for (int i = 0; i < kNames; i++) {
        std::string upper = names[i];
        for (char &c : upper) {
            // The cast is needed because toupper is undefined for negative values, which a plain
            // char may hold.
            c = (char)toupper((unsigned char)c);
        }
        // The getter brings the same default as before, so a look-up that missed would return the
        // right value too. The number of entries checked after the loop is what shows that the
        // names were found, since a miss would add one.
        wrong += kGetterPairs[i % kGetters].formatted(dict, upper.c_str()) != first[i];
        wrong += !Dictionary_NotSet(dict, upper.c_str());
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), kNames + 1);
    EXPECT_FALSE(Dictionary_NeedSave(dict));
    EXPECT_EQ(Write(), written);
}

TEST_F(DictTypeTest, PostsWaitUntilTheDictionaryIsFree)
{
    ASSERT_TRUE(Load("b = maybe\n"));
    // While the post is being shown, another thread can still use the dictionary.
    static Dictionary *shared;
    // Static because the log function is a plain function pointer and its lambda cannot capture.
    // Both variables are assigned separately, since a static initialiser would run once even if
    // the test is repeated in one process.
    static bool otherThreadGotIn;
    shared = dict;
    otherThreadGotIn = false;
    Log_RegisterBasicFunctions(
        [](const char *fmt, va_list args) {
            va_list copy;
            // Reading a va_list uses it up, so the line is formed from a copy and the original is
            // left for CaptureLog.
            va_copy(copy, args);
            char line[256];
            vsnprintf(line, sizeof line, fmt, copy);
            va_end(copy);
            dicttest::CaptureLog(fmt, args);
            // Other log lines pass through; the look from another thread is made while a post is
            // being shown.
            if (strncmp(line, "Msg_Post", 8) == 0) {
                // The async policy forces a thread of its own. A deferred call would not start by
                // itself, and wait_for would not report it ready.
                auto other = std::async(std::launch::async,
                                        [] { return Dictionary_NumberOfEntries(shared); });
                otherThreadGotIn =
                    other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
                // The future's destructor waits for its thread, so a mere failed check would hang
                // here if the dictionary were still locked; ending the process avoids that.
                if (!otherThreadGotIn) {
                    abort();  // the other thread would wait forever
                }
            }
        },
        dicttest::CaptureLog);
    Dict_GetBool(dict, FALSE, "b");
    // Also fails when no post was made, as the flag is then still false.
    EXPECT_TRUE(otherThreadGotIn);
}

TEST_F(DictTypeTest, PostsOfAHeldRunWaitUntilItsRelease)
{
    ASSERT_TRUE(Load("b = maybe\n"));
    TakePosted();
    // While the dictionary is held a read still gives its value at once; only the message is put
    // off. The empty list below shows that, and the release then brings the id.
    Dictionary_Hold(dict);
    EXPECT_TRUE(Dict_GetBool(dict, TRUE, "b"));
    EXPECT_EQ(TakePosted(), Ids{});
    Dictionary_Release(dict);
    EXPECT_EQ(TakePosted(), Ids{"msg.dictionary.notBoolean"});
}

namespace {

// One step of a put test: a put (or, with unset, an unset) of a key.
struct PutStep {
    const char *key;
    int type;                 // DICT_STRING, DICT_BOOL, DICT_LONG or DICT_INT64, with flags
    const char *def, *value;  // texts; a number or "0"/"1" for the other types
    // A step that unsets uses the key alone, so its type and texts may be left as 0 and NULL.
    bool unset = false;
};

// The get, compare and set that a put stands for, as separate calls.
Bool PutBySteps(Dictionary *dict, const PutStep &s)
{
    bool plain = (s.type & DICT_DONTENCRYPT) != 0;
    // The flag is masked off to choose the case by type; it has already been noted in plain, which
    // picks between the two sorts of getter and setter.
    switch (s.type & ~DICT_DONTENCRYPT) {
        case DICT_STRING: {
            char *got = plain ? Dict_GetStringPlain(dict, s.def, "%s", s.key)
                              : Dict_GetString(dict, s.def, "%s", s.key);
            // NULL and an empty text compare as equal, so a put of "" over a NULL default sets
            // nothing.
            bool same = strcmp(got != NULL ? got : "", s.value != NULL ? s.value : "") == 0;
            free(got);
            if (!same) {
                (plain ? Dict_SetStringPlain : Dict_SetString)(dict, s.value, "%s", s.key);
            }
            return !same;
        }
        case DICT_BOOL: {
            Bool def = atoi(s.def), value = atoi(s.value);
            Bool got = plain ? Dict_GetBoolPlain(dict, def, "%s", s.key)
                             : Dict_GetBool(dict, def, "%s", s.key);
            // Compared by truth and not by number, so two different nonzero values count as the
            // same.
            if (!got != !value) {
                (plain ? Dict_SetBoolPlain : Dict_SetBool)(dict, value, "%s", s.key);
                return TRUE;
            }
            return FALSE;
        }
        case DICT_LONG:
            if (Dict_GetLong(dict, atoi(s.def), "%s", s.key) != atoi(s.value)) {
                Dict_SetLong(dict, atoi(s.value), "%s", s.key);
                return TRUE;
            }
            return FALSE;
        // Stands for DICT_INT64, the one type left. The texts are parsed with atoll because a
        // value such as 8589934592 does not fit an int.
        default:
            if (Dict_GetInt64(dict, atoll(s.def), "%s", s.key) != atoll(s.value)) {
                Dict_SetInt64(dict, atoll(s.value), "%s", s.key);
                return TRUE;
            }
            return FALSE;
    }
}

// The same step as a single call. Values go in by address, so each case needs variables of the
// type's own width; for strings it is the address of the pointer that is passed. The type keeps
// its flags here, since they are the call's way to ask for a plain value.
Bool PutAtOnce(Dictionary *dict, const PutStep &s)
{
    switch (s.type & ~DICT_DONTENCRYPT) {
        case DICT_STRING:
            return Dict_PutIfDiffers(dict, &s.def, &s.value, s.type, "%s", s.key);
        case DICT_BOOL: {
            Bool def = atoi(s.def), value = atoi(s.value);
            return Dict_PutIfDiffers(dict, &def, &value, s.type, "%s", s.key);
        }
        case DICT_LONG: {
            int32 def = atoi(s.def), value = atoi(s.value);
            return Dict_PutIfDiffers(dict, &def, &value, s.type, "%s", s.key);
        }
        default: {
            int64 def = atoll(s.def), value = atoll(s.value);
            return Dict_PutIfDiffers(dict, &def, &value, s.type, "%s", s.key);
        }
    }
}

// Leaves the level out, unlike CollectWithLevel; names, values and their order are compared.
void CollectEntry(const char *name, const char *value, int, void *clientData)
{
    *(std::string *)clientData +=
        std::string(name) + "=" + (value != NULL ? value : "(null)") + ";";
}

}  // namespace

// A put is the get, compare and set it stands for, in one look-up: the same answers, the same
// entries (defaults included) and the same bytes written, which are checked as well.
TEST_F(DictTypeTest, PutIsGetCompareAndSet)
{
    // The text contains a comment, a name in mixed case, a duplicated name and a number that does
    // not parse, one for each kind of entry that the cases put to.
    const char *file =
        "# kept\n"
        "MemSize = \"512\"\n"
        "dup.key = \"first\"\n"
        "dup.key = \"second\"\n"
        "name = \"old\"\n"
        "count = \"abc\"\n";
    std::string text(file);
    // A write puts the encoding line after the leading comment.
    const std::string head = "# kept\n.encoding = \"UTF-8\"\n";
    struct Case {
        const char *what;
        std::vector<PutStep> steps;
        // The expected answer of each step, TRUE when the put changed the entry. The place of an
        // unset step is filled but not looked at.
        std::vector<Bool> set;
        const char *written;  // what follows the file's lines that stay
    } cases[] = {
        {"a new key equal to its default makes no line",
         {{"fresh", DICT_STRING, "d", "d"}, {"fresh.bool", DICT_BOOL, "1", "1"}},
         {FALSE, FALSE},
         "MemSize = \"512\"\ndup.key = \"first\"\ndup.key = \"second\"\nname = \"old\"\n"
         "count = \"abc\"\n"},
        {"new keys are written in the order put",
         {{"z.last", DICT_STRING, "", "1"},
          {"a.first", DICT_LONG, "0", "7"},
          {"m.big", DICT_INT64, "0", "8589934592"},
          {"b.flag", DICT_BOOL | DICT_DONTENCRYPT, "0", "1"}},
         {TRUE, TRUE, TRUE, TRUE},
         "MemSize = \"512\"\ndup.key = \"first\"\ndup.key = \"second\"\nname = \"old\"\n"
         "count = \"abc\"\nz.last = \"1\"\na.first = \"7\"\nm.big = \"8589934592\"\n"
         "b.flag = \"TRUE\"\n"},
        {"a name differing in case finds the stored entry",
         {{"memsize", DICT_LONG, "0", "1024"}, {"NAME", DICT_STRING, "x", "old"}},
         {TRUE, FALSE},
         "MemSize = \"1024\"\ndup.key = \"first\"\ndup.key = \"second\"\nname = \"old\"\n"
         "count = \"abc\"\n"},
        {"a duplicated name sets the first entry",
         {{"dup.key", DICT_STRING, "", "third"}},
         {TRUE},
         "MemSize = \"512\"\ndup.key = \"third\"\ndup.key = \"second\"\nname = \"old\"\n"
         "count = \"abc\"\n"},
        {"a key put twice keeps its place and the last value",
         {{"k", DICT_STRING, "", "one"},
          {"name", DICT_STRING, "", "new"},
          {"k", DICT_STRING, "", "two"},
          {"k", DICT_STRING, "", "two"}},
         {TRUE, TRUE, TRUE, FALSE},
         "MemSize = \"512\"\ndup.key = \"first\"\ndup.key = \"second\"\nname = \"new\"\n"
         "count = \"abc\"\nk = \"two\"\n"},
        {"a default put then set makes one line",
         {{"k", DICT_STRING, "d", "d"}, {"k", DICT_STRING, "d", "e"}},
         {FALSE, TRUE},
         "MemSize = \"512\"\ndup.key = \"first\"\ndup.key = \"second\"\nname = \"old\"\n"
         "count = \"abc\"\nk = \"e\"\n"},
        {"a removed key put again is written last",
         {{"name", 0, NULL, NULL, true}, {"name", DICT_STRING, "", "back"}},
         {FALSE, TRUE},
         "MemSize = \"512\"\ndup.key = \"first\"\ndup.key = \"second\"\ncount = \"abc\"\n"
         "name = \"back\"\n"},
        {"NULL and an empty text are alike",
         {{"empty", DICT_STRING, NULL, ""}, {"empty2", DICT_STRING, "", NULL}},
         {FALSE, FALSE},
         "MemSize = \"512\"\ndup.key = \"first\"\ndup.key = \"second\"\nname = \"old\"\n"
         "count = \"abc\"\n"},
        {"a badly formed number reads as the default",
         {{"count", DICT_LONG, "5", "5"}, {"count", DICT_LONG, "5", "6"}},
         {FALSE, TRUE},
         "MemSize = \"512\"\ndup.key = \"first\"\ndup.key = \"second\"\nname = \"old\"\n"
         "count = \"6\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The reference is freed at the end of each round, also if something in between leaves the
        // loop.
        std::unique_ptr<Dictionary, void (*)(Dictionary *)> owned(Dictionary_Create(),
                                                                  Dictionary_Free);
        Dictionary *ref = owned.get();
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        // The second "dup.key" line fails the load and is kept as it is.
        EXPECT_FALSE(Dictionary_LoadFromBuffer(ref, buf.data(), 0, FALSE));
        // The fixture's dictionary serves all the cases, so the entries of the one before are
        // removed first; the reference is new each time.
        Dictionary_Clear(dict);
        EXPECT_FALSE(Load(text));
        for (size_t i = 0; i < c.steps.size(); i++) {
            const PutStep &s = c.steps[i];
            if (s.unset) {
                Dict_Unset(dict, "%s", s.key);
                Dict_Unset(ref, "%s", s.key);
                continue;
            }
            // Both ways are checked against the listed answer and not just against each other, so
            // a mistake they share would still fail.
            EXPECT_EQ(PutAtOnce(dict, s), c.set[i]) << "step " << i;
            EXPECT_EQ(PutBySteps(ref, s), c.set[i]) << "step " << i;
        }
        std::string got, want;
        // The recorded defaults are included: a put that sets nothing must leave the same default
        // behind as the get it stands for.
        Dictionary_Iterate(dict, CollectEntry, &got, TRUE);
        Dictionary_Iterate(ref, CollectEntry, &want, TRUE);
        EXPECT_EQ(got, want);
        EXPECT_EQ(Dictionary_NeedSave(dict), Dictionary_NeedSave(ref));
        EXPECT_EQ(Write(), head + c.written);
        // Write works on the member dict, so the reference takes its place for one call. It must
        // be put back, or TearDown would free the reference a second time and leave the fixture's
        // own dictionary behind.
        Dictionary *mine = dict;
        dict = ref;
        std::string refWritten = Write();
        dict = mine;
        EXPECT_EQ(refWritten, head + c.written);
    }
}
