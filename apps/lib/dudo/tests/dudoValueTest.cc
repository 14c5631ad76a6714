#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "dudoValue.h"
#include "logCapture.h"
#include "unicode.h"

namespace {

class DudoValueTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

std::string Text(const dudo::Value &v)
{
    return static_cast<utf::string>(v).c_str();
}

TEST_F(DudoValueTest, WritesDecimalText)
{
    EXPECT_EQ(Text(-5), "-5");
    EXPECT_EQ(Text(true), "1");
    EXPECT_EQ(Text(false), "0");
    EXPECT_EQ(Text(4294967295u), "4294967295");
    EXPECT_EQ(Text(uint64(UINT64_MAX)), "18446744073709551615");
    EXPECT_EQ(Text(int64(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(Text("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(Text(utf::string("x")), "x");
}

// The value read, or the message of the error thrown (code -1).
template <typename T>
std::string Read(const char *text)
{
    try {
        T value = dudo::Value(text);
        return std::to_string(value);
    } catch (const dudo::Error &e) {
        EXPECT_EQ(e.GetCode(), -1);
        return e.what();
    }
}

std::string IntError(const char *text)
{
    return std::string("Value::operator int(): unable to convert value '") + text + "' to int";
}

TEST_F(DudoValueTest, ReadsNumbers)
{
    struct Case {
        const char *text;
        std::function<std::string(const char *)> read;
        std::string expected;
    } cases[] = {
        {" 12", Read<int>, "12"},
        {"12abc", Read<int>, "12"},
        {"0x10", Read<int>, "0"},
        {"-7", Read<int>, "-7"},
        {"abc", Read<int>, IntError("abc")},
        {"", Read<int>, IntError("")},
        {"2147483648", Read<int>, IntError("2147483648")},
        {"-2147483648", Read<int>, "-2147483648"},
        {"2147483648", Read<int64>, "2147483648"},
        {"-9223372036854775808", Read<int64>, "-9223372036854775808"},
        {"9223372036854775808", Read<int64>,
         "Value::operator int64(): unable to convert value '9223372036854775808' to int64"},
        {"4294967295", Read<unsigned int>, "4294967295"},
        {"-1", Read<unsigned int>, "4294967295"},
        {" -2", Read<unsigned int>, "4294967294"},
        {"4294967296", Read<unsigned int>,
         "Value::operator unsigned int(): unable to convert value '4294967296' to unsigned int"},
        {"-4294967295", Read<unsigned int>,
         "Value::operator unsigned int(): unable to convert value '-4294967295' to unsigned int"},
        {"", Read<unsigned int>,
         "Value::operator unsigned int(): unable to convert value '' to unsigned int"},
        {"18446744073709551615", Read<uint64>, "18446744073709551615"},
        {"+5", Read<uint64>, "5"},
        // The streams would wrap these; a sign is for the signed types only.
        {"-1", Read<uint64>,
         "Value::operator unsigned long(): unable to convert value '-1' to unsigned long"},
        {" -1", Read<uint64>,
         "Value::operator unsigned long(): unable to convert value ' -1' to unsigned long"},
        {"18446744073709551616", Read<uint64>,
         "Value::operator unsigned long(): unable to convert value '18446744073709551616' to "
         "unsigned long"},
        {"abc", Read<uint64>,
         "Value::operator unsigned long(): unable to convert value 'abc' to unsigned long"},
        {"1", Read<bool>, "1"},
        {"42", Read<bool>, "1"},
        {"0", Read<bool>, "0"},
        {"true", Read<bool>, IntError("true")},
        {"", Read<bool>, IntError("")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.read(c.text), c.expected) << "'" << c.text << "'";
    }
}

// What formatted stream input gave for each type: white space, signs, prefixes, bounds and
// the text after the digits. nullptr: refused, with the type's message.
TEST_F(DudoValueTest, ReadsNumbersAsFormattedInputDid)
{
    const char *const no = nullptr;
    struct Case {
        const char *text;
        const char *asInt, *asUnsigned, *asUint64, *asInt64;
    } cases[] = {
        {"0", "0", "0", "0", "0"},
        {"-0", "0", "0", no, "0"},
        {"+0", "0", "0", "0", "0"},
        {"007", "7", "7", "7", "7"},
        {"-007", "-7", "4294967289", no, "-7"},
        {" \t\n\v\f\r9", "9", "9", "9", "9"},
        {"9 ", "9", "9", "9", "9"},
        {"9\n1", "9", "9", "9", "9"},
        {"1.5", "1", "1", "1", "1"},
        {"1e3", "1", "1", "1", "1"},
        {"1,000", "1", "1", "1", "1"},
        {"12-3", "12", "12", "12", "12"},
        {"0x1F", "0", "0", "0", "0"},
        {"0X1F", "0", "0", "0", "0"},
        {"x1F", no, no, no, no},
        {"0b1", "0", "0", "0", "0"},
        {"010", "10", "10", "10", "10"},
        {"+", no, no, no, no},
        {"-", no, no, no, no},
        {"+-1", no, no, no, no},
        {"-+1", no, no, no, no},
        {"--1", no, no, no, no},
        {"++1", no, no, no, no},
        {"- 1", no, no, no, no},
        {"+ 1", no, no, no, no},
        {"   ", no, no, no, no},
        {"\xC2\xA0" "1", no, no, no, no},
        {"2147483647", "2147483647", "2147483647", "2147483647", "2147483647"},
        {"-2147483648", "-2147483648", "2147483648", no, "-2147483648"},
        {"-2147483649", no, no, no, "-2147483649"},
        {"+4294967295", no, "4294967295", "4294967295", "4294967295"},
        {"00000000000000000000004294967295", no, "4294967295", "4294967295", "4294967295"},
        {"4294967296x", no, no, "4294967296", "4294967296"},
        {"9223372036854775807", no, no, "9223372036854775807", "9223372036854775807"},
        {"-9223372036854775809", no, no, no, no},
        {"99999999999999999999999999", no, no, no, no},
    };
    // The reading, or the error's message naming the operator and the type.
    auto expect = [](const char *text, const char *number, const char *type) {
        return number != nullptr ? std::string(number)
                                 : std::string("Value::operator ") + type +
                                       "(): unable to convert value '" + text + "' to " + type;
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Read<int>(c.text), expect(c.text, c.asInt, "int")) << "'" << c.text << "'";
        EXPECT_EQ(Read<unsigned int>(c.text), expect(c.text, c.asUnsigned, "unsigned int"))
            << "'" << c.text << "'";
        EXPECT_EQ(Read<uint64>(c.text), expect(c.text, c.asUint64, "unsigned long"))
            << "'" << c.text << "'";
        EXPECT_EQ(Read<int64>(c.text), expect(c.text, c.asInt64, "int64")) << "'" << c.text << "'";
    }
}

TEST_F(DudoValueTest, ErrorsFromCodesAndTexts)
{
    ombrix::test::LogCapture log;
    struct Case {
        dudo::Error error;
        int code;
        const char *text;
    } cases[] = {
        {dudo::Error(-7), -7, "Not enough memory"},
        {dudo::Error(-7, ""), -7, "Not enough memory"},
        {dudo::Error(-7, "Not enough memory"), -7, "Not enough memory"},
        {dudo::Error(-7, "Disk quota reached"), -7, "Disk quota reached"},
        {dudo::Error(-48), -48, "Operation cancelled"},
        {dudo::Error(-57), -57, "Internal error"},
        {dudo::Error(utf::string("Bad node")), -1, "Bad node"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error.GetCode(), c.code);
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_TRUE(c.error.GetDetails().empty());
    }
    EXPECT_TRUE(log.contains("Internal DUDO error: Message has already been displayed\n"));
}

TEST_F(DudoValueTest, ThrowErrorThrowsACopy)
{
    dudo::Error original(-16);
    original.AddDetail("/vm/#1/x/");
    try {
        dudo::ThrowError(original);
    } catch (const cui::Error &caught) {
        const dudo::Error *thrown = dynamic_cast<const dudo::Error *>(&caught);
        ASSERT_NE(thrown, nullptr);
        EXPECT_EQ(thrown->GetCode(), -16);
        EXPECT_STREQ(thrown->what(), "Invalid path");
        EXPECT_NE(thrown->what(), original.what());
        ASSERT_EQ(thrown->GetDetails().size(), 1u);
        EXPECT_EQ(thrown->GetDetails()[0], utf::string("/vm/#1/x/"));
    }
}

}  // namespace
