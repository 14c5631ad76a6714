#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include "base64.h"
#include "testSupport.h"

namespace {

using ombrix::test::RunTool;

const uint8 *Bytes(const std::string &s)
{
    return (const uint8 *)s.data();
}

std::string Encode(const std::string &data)
{
    char *text = NULL;
    EXPECT_TRUE(Base64_EasyEncode(Bytes(data), data.size(), &text));
    std::string result = text != NULL ? text : "";
    free(text);
    return result;
}

// Decodes with Base64_EasyDecode; "<fail>" when it refuses.
std::string Decode(const std::string &text)
{
    uint8 *data = NULL;
    size_t size = 99;
    if (!Base64_EasyDecode(text.c_str(), &data, &size)) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        return "<fail>";
    }
    std::string result((const char *)data, size);
    free(data);
    return result;
}

}  // namespace

TEST(Base64, Rfc4648Vectors)
{
    const struct {
        const char *data;
        const char *text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"abc", "YWJj"},
                 {"ab", "YWI="},
                 {"a", "YQ=="}};
    for (const auto &c : cases) {
        EXPECT_EQ(Encode(c.data), c.text) << c.data;
        EXPECT_EQ(Decode(c.text), c.data) << c.text;
    }
}

TEST(Base64, EveryByteValueRoundTrips)
{
    std::string data;
    for (int i = 0; i < 256; i++) {
        data += (char)i;
    }
    for (size_t len : {253u, 254u, 255u, 256u}) {
        std::string part = data.substr(256 - len);
        std::string text = Encode(part);
        EXPECT_TRUE(Base64_ValidEncoding(text.data(), text.size()));
        EXPECT_EQ(Decode(text), part) << len;
    }
}

TEST(Base64, EncodeNeedsRoomForTheTerminator)
{
    const struct {
        const char *data;
        size_t capacity;
        bool ok;
    } cases[] = {{"abc", 4, false}, {"abc", 5, true}, {"abcd", 8, false},
                 {"abcd", 9, true}, {"", 0, false},   {"", 1, true}};
    for (const auto &c : cases) {
        char target[16];
        memset(target, '?', sizeof target);
        size_t length = 77;
        Bool ok = Base64_Encode(Bytes(c.data), strlen(c.data), target, c.capacity, &length);
        EXPECT_EQ(ok, c.ok) << c.data << " capacity " << c.capacity;
        if (c.ok) {
            EXPECT_EQ(length, strlen(target));
            EXPECT_EQ(length + 1, c.capacity);
        } else {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(target[0], '?') << "a refused encode writes nothing";
        }
    }
    char target[8];
    EXPECT_TRUE(Base64_Encode(Bytes("ab"), 2, target, sizeof target, NULL));
    EXPECT_STREQ(target, "YWI=");
}

TEST(Base64, DecodeSkipsWhiteSpaceStopsAtPadAndRejectsIllegalBytes)
{
    const struct {
        const char *text;
        const char *data;  // "<fail>" when refused
    } cases[] = {
        {"YW Jj\n", "abc"},
        {"\tY\vW\fJ\rj ", "abc"},
        {"YQ==garbage", "a"},
        {"YQ=*", "a"},  // nothing after the first "=" is looked at
        {"YW*j", "<fail>"},
        {"YWJ-", "<fail>"},  // URL-safe alphabet is not accepted
        {"YWJ_", "<fail>"},
        {"YWJ\x80", "<fail>"},
        {"", ""},
        {"   \n", ""},
        {"=", ""},
        {"Zm9vYmFy\r\n", "foobar"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Decode(c.text), c.data) << c.text;
    }
}

TEST(Base64, DecodeRespectsTheTargetCapacity)
{
    const struct {
        const char *text;
        size_t capacity;
        bool ok;
        size_t length;
    } cases[] = {{"YWJj", 3, true, 3},      {"YWJj", 2, false, 0},    {"YWJj\n", 3, true, 3},
                 {"YWJjYQ", 3, false, 0},   {"YQ==", 1, true, 1},     {"", 0, true, 0},
                 {"Zm9vYmFy", 5, false, 0}, {"Zm9vYmFy", 6, true, 6}, {"Zm9vYmE=", 4, false, 0},
                 {"Zm9vYmE=", 5, true, 5},  {"Zm9v YmFy", 6, true, 6}};
    for (const auto &c : cases) {
        uint8 target[8];
        size_t length = 77;
        EXPECT_EQ(Base64_Decode(c.text, target, c.capacity, &length), c.ok)
            << c.text << " capacity " << c.capacity;
        EXPECT_EQ(length, c.length) << c.text;
    }
}

TEST(Base64, RejectedTextLeavesNoDecodedBytes)
{
    uint8 target[16];
    size_t length = 77;
    EXPECT_FALSE(Base64_Decode("c2VjcmV0*", target, sizeof target, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(memmem(target, sizeof target, "secret", 6), nullptr);
}

// A caller probing for the size passes no target and no room: text that needs room is
// refused without touching the missing target.
TEST(Base64, DecodeIntoNoTargetRefusesTextThatNeedsRoom)
{
    const struct {
        const char *text;
        bool ok;
    } cases[] = {{"", true}, {"AA", false}, {"YQ==", false}, {"*", false}};
    for (const auto &c : cases) {
        size_t length = 77;
        EXPECT_EQ(Base64_Decode(c.text, NULL, 0, &length), c.ok) << c.text;
        EXPECT_EQ(length, 0u) << c.text;
    }
}

TEST(Base64, ValidEncodingAcceptsOnlyAlphabetAndPad)
{
    const struct {
        const char *text;
        bool valid;
    } cases[] = {{"YWJj", true},   {"YQ==", true},    {"+/09az", true}, {"", true},
                 {"YW Jj", false}, {"YW\nJj", false}, {"YW-j", false},  {"YW_j", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(Base64_ValidEncoding(c.text, strlen(c.text)), c.valid) << c.text;
    }
    EXPECT_FALSE(Base64_ValidEncoding("YW\0j", 4));
    EXPECT_TRUE(Base64_ValidEncoding("YW*j", 2)) << "only the given bytes count";
}

TEST(Base64, Lengths)
{
    const struct {
        size_t n;
        size_t encoded;
    } encoded[] = {{0, 1}, {1, 5}, {2, 5}, {3, 5}, {4, 9}, {6, 9}, {7, 13}};
    for (const auto &c : encoded) {
        EXPECT_EQ(Base64_EncodedLength(NULL, c.n), c.encoded) << c.n;
    }

    const struct {
        const char *text;
        size_t decoded;
    } decoded[] = {{"", 0},     {"YQ", 0},       {"==", 0},     {"YWJj", 3},  {"YWI=", 2},
                   {"YQ==", 1}, {"YWJjYQ==", 4}, {"YWJjZA", 3}, {"YQ==\n", 2}};
    for (const auto &c : decoded) {
        EXPECT_EQ(Base64_DecodedLength(c.text, strlen(c.text)), c.decoded) << c.text;
    }
}

TEST(Base64, EasyDecodeOfEmptyTextGivesAnEmptyBlock)
{
    uint8 *data = NULL;
    size_t size = 99;
    EXPECT_TRUE(Base64_EasyDecode("", &data, &size));
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(size, 0u);
    free(data);
}

// The system's base64 tool is an independent peer: same text for random inputs, and its
// output (plain and wrapped into lines) decodes back to the input.
TEST(Base64, AgreesWithTheBase64Tool)
{
    ombrix::test::TempDir dir;
    std::mt19937 rng(4648);
    std::uniform_int_distribution<int> byte(0, 255);

    for (size_t len = 0; len <= 100; len++) {
        std::string data;
        for (size_t i = 0; i < len; i++) {
            data += (char)byte(rng);
        }
        std::string path = dir.write("in.bin", data);
        std::string text = Encode(data);

        EXPECT_EQ(text, RunTool("base64 -w0 '" + path + "'")) << len;
        EXPECT_EQ(Decode(RunTool("base64 -w 16 '" + path + "'")), data) << len;
        dir.write("in.txt", text);
        EXPECT_EQ(RunTool("base64 -d '" + dir.file("in.txt") + "'"), data) << len;
    }
}
