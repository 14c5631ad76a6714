/*
 * Tests a dictionary of string pairs and its text form, in which records are joined by colons or
 * end in newlines. The Dict wrapper creates or imports a dictionary, checks that this succeeded
 * and frees it at the end of its scope. Tests then compare exported text or the ordered list from
 * Pairs, often after an export and re-import, so that escaping is checked in both directions.
 * Typed access to numbers and base-64 data is tested on top of the plain strings.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoDict.h"
#include "cryptoTestUtil.h"

using namespace ombrix::test;

namespace {

// Owns the dictionary it holds and frees it in the destructor, so it must not be copied: two
// wrappers would free the same pointer.
struct Dict {
    CryptoDict *dict = nullptr;
    Dict() { EXPECT_EQ(CryptoDict_Create(&dict), CRYPTO_ERROR_SUCCESS); }
    explicit Dict(const std::string &text)
    {
        EXPECT_EQ(CryptoDict_CreateAndImport(text.data(), text.size(), &dict),
                  CRYPTO_ERROR_SUCCESS);
    }
    ~Dict() { CryptoDict_Free(dict); }

    std::string Export(bool multiline) const
    {
        char *buffer = nullptr;
        // A non-zero start value shows whether Export sets the size even when the text is empty.
        size_t size = 99;
        EXPECT_EQ(CryptoDict_Export(dict, multiline, &buffer, &size), CRYPTO_ERROR_SUCCESS);
        std::string text(buffer, size);
        // Proves that a NUL follows right after the text and that none is inside it.
        EXPECT_EQ(strlen(buffer), size);
        free(buffer);
        return text;
    }

    // Returns copies in iteration order, so the result stays valid after a temporary Dict is gone,
    // and comparisons are sensitive to order.
    std::vector<std::pair<std::string, std::string>> Pairs() const
    {
        std::vector<std::pair<std::string, std::string>> pairs;
        CryptoDictIterator *it = CryptoDictIterator_Create(dict);
        const char *name, *value;
        while (CryptoDictIterator_HasNext(it)) {
            EXPECT_TRUE(CryptoDictIterator_Next(it, &name, &value));
            pairs.emplace_back(name, value);
        }
        // One step past the end must fail and also clear both pointers, which after a non-empty
        // walk still point at the last pair.
        EXPECT_FALSE(CryptoDictIterator_Next(it, &name, &value));
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(value, nullptr);
        CryptoDictIterator_Destroy(it);
        return pairs;
    }
};

typedef std::vector<std::pair<std::string, std::string>> PairList;

TEST(CryptoDict, EscapingInBothForms)
{
    Dict d;
    CryptoDict_Set(d.dict, "a", "b:c");
    CryptoDict_Set(d.dict, "x", "y=z");
    // Both separators are escaped inside values, since a bare colon would end the record.
    EXPECT_EQ(d.Export(false), "a=b%3ac:x=y%3dz");
    EXPECT_EQ(d.Export(true), "a=b%3ac\nx=y%3dz\n");
    EXPECT_EQ(Dict("a=b%3ac:x=y%3dz").Pairs(), (PairList{{"a", "b:c"}, {"x", "y=z"}}));
    EXPECT_EQ(Dict(d.Export(true)).Pairs(), (PairList{{"a", "b:c"}, {"x", "y=z"}}));

    // Every escaped byte class, and what stays as it is.
    Dict all;
    // Control characters, 0x7f and the bytes above it become % and two lowercase hex digits, while
    // ~ (0x7e) and the space stay.
    CryptoDict_Set(all.dict, "n%=:", "line\nfeed\ttab \x7f\x80\xff~ space");
    EXPECT_EQ(all.Export(false), "n%25%3d%3a=line%0afeed%09tab %7f%80%ff~ space");
    EXPECT_EQ(Dict(all.Export(false)).Pairs(), all.Pairs());
}

TEST(CryptoDict, ImportReadsAnyLineEndsAndLooseRecords)
{
    // The cases fix these rules: empty records are skipped, a record without = gets an empty
    // value, the first = splits name from value, a later duplicate wins, and a malformed % escape
    // stays literal. Hex digits may be in either case, so %4A%4a gives JJ.
    struct Case {
        std::string text;
        PairList pairs;
    } cases[] = {
        {"a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"\n\n:a=1::\r\r\nflag\nb=\n", {{"a", "1"}, {"flag", ""}, {"b", ""}}},
        {"a=1:a=2", {{"a", "2"}}},
        {"k=v=w", {{"k", "v=w"}}},
        {"=v", {{"", "v"}}},
        {"p=100%:q=%4:r=%zz:s=%4A%4a", {{"p", "100%"}, {"q", "%4"}, {"r", "%zz"}, {"s", "JJ"}}},
        {"", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Dict(c.text).Pairs(), c.pairs);
    }
    // A "%" whose two hex digits would run past the end of the name stays literal.
    EXPECT_EQ(Dict("a%4=1").Pairs(), (PairList{{"a%4", "1"}}));
}

TEST(CryptoDict, SetReplacesInPlace)
{
    Dict d;
    CryptoDict_Set(d.dict, "one", "1");
    CryptoDict_Set(d.dict, "two", "2");
    CryptoDict_Set(d.dict, "one", "uno");
    EXPECT_EQ(d.Export(false), "one=uno:two=2");
    EXPECT_STREQ(CryptoDict_Get(d.dict, "one"), "uno");
    // This compares pointers, not text: CryptoDict_NotFound is a marker address, which is how an
    // absent name differs from an empty value below.
    EXPECT_EQ(CryptoDict_Get(d.dict, "three"), CryptoDict_NotFound);
    CryptoDict_Set(d.dict, "empty", "");
    EXPECT_NE(CryptoDict_Get(d.dict, "empty"), CryptoDict_NotFound);
    EXPECT_STREQ(CryptoDict_Get(d.dict, "empty"), "");
    EXPECT_FALSE(CryptoDict_HadSetError(d.dict));
}

TEST(CryptoDict, EmptyDictionaryExportsNothing)
{
    Dict d;
    EXPECT_EQ(d.Export(false), "");
    EXPECT_EQ(d.Export(true), "");
    Dict one;
    CryptoDict_Set(one.dict, "a", "");
    EXPECT_EQ(one.Export(false), "a=");
    EXPECT_EQ(one.Export(true), "a=\n");
}

TEST(CryptoDict, Numbers)
{
    // Prefixes select the base, so 010 is 8 and 08 fails, as 8 is no octal digit. Empty text
    // counts as 0, and 4294967296 is one more than 32 bits can hold.
    struct Case {
        const char *text;
        CryptoError result;
        uint32 value;
    } cases[] = {
        {"1000", CRYPTO_ERROR_SUCCESS, 1000},
        {"0x10", CRYPTO_ERROR_SUCCESS, 16},
        {"010", CRYPTO_ERROR_SUCCESS, 8},
        {"", CRYPTO_ERROR_SUCCESS, 0},
        {"4294967295", CRYPTO_ERROR_SUCCESS, 4294967295u},
        {"12abc", CRYPTO_ERROR_OPERATION_FAILED, 0},
        {"4294967296", CRYPTO_ERROR_OPERATION_FAILED, 0},
        {"99999999999999999999999", CRYPTO_ERROR_OPERATION_FAILED, 0},
        {"-1", CRYPTO_ERROR_OPERATION_FAILED, 0},
        {"08", CRYPTO_ERROR_OPERATION_FAILED, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Dict d;
        CryptoDict_Set(d.dict, "n", c.text);
        // Differs from every expected value, so a failed call is seen to store 0.
        uint32 value = 12345;
        EXPECT_EQ(CryptoDict_GetUint32(d.dict, "n", &value), c.result);
        EXPECT_EQ(value, c.value);
    }
    Dict d;
    uint32 value = 1;
    EXPECT_EQ(CryptoDict_GetUint32(d.dict, "absent", &value), CRYPTO_ERROR_NAME_NOT_FOUND);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(CryptoDict_SetUint32(d.dict, "n", 4294967295u), CRYPTO_ERROR_SUCCESS);
    EXPECT_STREQ(CryptoDict_Get(d.dict, "n"), "4294967295");
}

TEST(CryptoDict, Base64Values)
{
    Dict d;
    // Chosen so that the text contains +, / and the padding =, of which only = is escaped on
    // export.
    const uint8 bytes[] = {0x00, 0x01, 0x02, 0xfb, 0xff};
    ASSERT_EQ(CryptoDict_SetBase64(d.dict, "b", bytes, sizeof bytes), CRYPTO_ERROR_SUCCESS);
    EXPECT_STREQ(CryptoDict_Get(d.dict, "b"), "AAEC+/8=");
    EXPECT_EQ(d.Export(false), "b=AAEC+/8%3d");

    Dict back(d.Export(false));
    uint8 *data = nullptr;
    size_t size = 0;
    ASSERT_EQ(CryptoDict_GetBase64(back.dict, "b", &data, &size), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(Bytes(data, data + size), Bytes(bytes, bytes + sizeof bytes));
    free(data);

    LogCapture log;
    CryptoDict_Set(d.dict, "bad", "AA*A");
    // A non-null junk pointer and size make it visible that a failed decode resets both.
    data = reinterpret_cast<uint8 *>(1);
    size = 1;
    EXPECT_EQ(CryptoDict_GetBase64(d.dict, "bad", &data, &size), CRYPTO_ERROR_OPERATION_FAILED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(log.contains("base-64 decoding failed\n"));
    EXPECT_EQ(CryptoDict_GetBase64(d.dict, "absent", &data, &size), CRYPTO_ERROR_NAME_NOT_FOUND);
}

}  // namespace
