#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "castrelMsg.h"
#include "logCapture.h"
#include "testSupport.h"

using ombrix::test::RunTool;

namespace {

// The bytes python3's struct.pack gives for a little-endian format and its arguments.
std::string PythonPack(const std::string &format, const std::string &args)
{
    return RunTool("python3 -c \"import struct,sys; sys.stdout.buffer.write(struct.pack('<" +
                   format + "', " + args + "))\"");
}

std::string Bytes(const void *p, size_t n)
{
    return std::string((const char *)p, n);
}

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

Owned<char> Request(uint32 headerAndBody, int credentialType, const char *credential)
{
    return Owned<char>(QuibMsg_CreateRequest(headerAndBody, 39, 0x1122334455667788ull,
                                             credentialType, credential));
}

QuibCommandRequestHeader *AsRequest(std::vector<char> &bytes)
{
    return (QuibCommandRequestHeader *)bytes.data();
}

}  // namespace

TEST(QuibMsgCreateRequest, GoldenBytesWithCredential)
{
    Owned<char> request = Request(51 + 3, 1, "ab");
    ASSERT_NE(request, nullptr);
    std::string header = PythonPack("IHIIIIBIIIQII",
                                    "0xd00d0001, 5, 57, 51, 3, 3, 1, 39, 0, "
                                    "0xFFFFFFFF, 0x1122334455667788, 0, 1");
    std::string expected = header + std::string(3, '\0') + std::string("ab\0", 3);
    EXPECT_EQ(Bytes(request.get(), 57), expected);
}

TEST(QuibMsgCreateRequest, CredentialByType)
{
    struct Case {
        int type;
        const char *credential;
        uint32 credentialLength;
    } cases[] = {
        {1, NULL, 1}, {6, "s", 2}, {7, "", 1}, {2, "ignored", 0}, {0, NULL, 0}, {3, "x", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Owned<char> request = Request(60, c.type, c.credential);
        ASSERT_NE(request, nullptr);
        auto *header = (QuibCommandRequestHeader *)request.get();
        EXPECT_EQ((uint64)header->commonHeader.credentialLength, c.credentialLength);
        EXPECT_EQ((uint64)header->commonHeader.totalMessageLength, 60 + c.credentialLength);
        EXPECT_EQ(QuibMsg_ValidateRequest(request.get(), 60 + c.credentialLength), QUIB_OK);
        if (c.credentialLength == 1) {
            EXPECT_EQ(request.get()[60], '\0');
        }
    }
}

TEST(QuibMsgCreateRequest, SizeLimit)
{
    EXPECT_NE(Request(65536, 0, NULL), nullptr);
    EXPECT_EQ(Request(65537, 0, NULL), nullptr);
    // The credential counts toward the limit.
    EXPECT_NE(Request(65535, 1, NULL), nullptr);
    EXPECT_EQ(Request(65536, 1, NULL), nullptr);
    EXPECT_EQ(Request(50, 0, NULL), nullptr);
}

TEST(QuibMsgCreateResponse, GoldenBytesAndLimit)
{
    Owned<char> request = Request(51, 0, NULL);
    uint32 total = 0;
    Owned<QuibCommandResponseHeader> response(QuibMsg_CreateResponse(
        (QuibCommandRequestHeader *)request.get(), 0x500000BB9ull, 77, 2, "hi", &total));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(total, 53u);
    std::string expected = PythonPack("IHIIIIBQIIIII",
                                      "0xd00d0001, 5, 53, 51, 2, 0, 0, "
                                      "0x1122334455667788, 0, 0xFFFFFFFF, 0xBB9, 77, 0") +
                           "hi";
    EXPECT_EQ(Bytes(response.get(), 53), expected);
    // The error field widens back with a zero high word.
    EXPECT_EQ((QuibError)(uint32)response->error, 0xBB9ull);
    EXPECT_EQ(QuibMsg_ValidateResponse(response.get(), 53), QUIB_OK);

    const uint32 maxBody = 16 * 1024 * 1024 - 51;
    Owned<QuibCommandResponseHeader> largest(
        QuibMsg_CreateResponse(NULL, 0, 0, maxBody, NULL, &total));
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(total, 16u * 1024 * 1024);
    EXPECT_EQ((uint64)largest->requestCookie, 0u);
    EXPECT_EQ(QuibMsg_ValidateResponse(largest.get(), total), QUIB_OK);
    EXPECT_EQ(QuibMsg_CreateResponse(NULL, 0, 0, maxBody + 1, NULL, NULL), nullptr);
}

TEST(QuibMsgValidate, HeaderFaults)
{
    Owned<char> built = Request(51 + 8, 0, NULL);
    std::vector<char> good(built.get(), built.get() + 59);
    struct Case {
        const char *what;
        void (*spoil)(QuibCommandRequestHeader *);
        size_t available;
        QuibError message;
        QuibError request;
    } cases[] = {
        {"intact", [](QuibCommandRequestHeader *) {}, 59, QUIB_OK, QUIB_OK},
        {"22 bytes available", [](QuibCommandRequestHeader *) {}, 22, QUIB_E_INVALID_MESSAGE_HEADER,
         QUIB_E_INVALID_MESSAGE_HEADER},
        {"only the common header available", [](QuibCommandRequestHeader *) {}, 23, QUIB_OK,
         QUIB_E_INVALID_MESSAGE_HEADER},
        {"magic", [](QuibCommandRequestHeader *h) { h->commonHeader.magic = 0xd00d0002; }, 59,
         QUIB_E_INVALID_MESSAGE_HEADER, QUIB_E_INVALID_MESSAGE_HEADER},
        {"version 4", [](QuibCommandRequestHeader *h) { h->commonHeader.messageVersion = 4; }, 59,
         QUIB_E_INVALID_MESSAGE_HEADER, QUIB_E_INVALID_MESSAGE_HEADER},
        {"header length 22", [](QuibCommandRequestHeader *h) { h->commonHeader.headerLength = 22; },
         59, QUIB_E_INVALID_MESSAGE_HEADER, QUIB_E_INVALID_MESSAGE_HEADER},
        {"header length 50", [](QuibCommandRequestHeader *h) { h->commonHeader.headerLength = 50; },
         59, QUIB_OK, QUIB_E_INVALID_MESSAGE_HEADER},
        {"lengths past total", [](QuibCommandRequestHeader *h) { h->commonHeader.bodyLength = 9; },
         59, QUIB_E_INVALID_MESSAGE_HEADER, QUIB_E_INVALID_MESSAGE_HEADER},
        {"lengths wrap around 32 bits",
         [](QuibCommandRequestHeader *h) { h->commonHeader.credentialLength = 0xFFFFFFF0; }, 59,
         QUIB_E_INVALID_MESSAGE_HEADER, QUIB_E_INVALID_MESSAGE_HEADER},
        {"total over 16 MiB",
         [](QuibCommandRequestHeader *h) { h->commonHeader.totalMessageLength = 16777217; }, 59,
         QUIB_E_INVALID_MESSAGE_HEADER, QUIB_E_INVALID_MESSAGE_HEADER},
        {"request total over 64 KiB",
         [](QuibCommandRequestHeader *h) { h->commonHeader.totalMessageLength = 65537; }, 59,
         QUIB_OK, QUIB_E_INVALID_MESSAGE_HEADER},
        {"request bit clear", [](QuibCommandRequestHeader *h) { h->commonHeader.commonFlags = 0; },
         59, QUIB_OK, QUIB_E_INVALID_MESSAGE_HEADER},
        {"trailer flag, 8 bytes after the header",
         [](QuibCommandRequestHeader *h) { h->requestFlags = 0x10; }, 59, QUIB_OK,
         QUIB_E_INVALID_MESSAGE_HEADER},
        {"trailer flag, trailer counted",
         [](QuibCommandRequestHeader *h) {
             h->requestFlags = 0x10;
             h->commonHeader.bodyLength = 0;
             h->commonHeader.totalMessageLength = 51 + 44;
         },
         59, QUIB_OK, QUIB_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = good;
        c.spoil(AsRequest(bytes));
        EXPECT_EQ(QuibMsg_ValidateMessage(bytes.data(), c.available), c.message);
        EXPECT_EQ(QuibMsg_ValidateRequest(bytes.data(), c.available), c.request);
    }
    EXPECT_EQ(QuibMsg_ValidateMessage(NULL, 100), QUIB_E_INVALID_MESSAGE_HEADER);
}

TEST(QuibMsgValidate, ResponseFaults)
{
    Owned<QuibCommandResponseHeader> response(QuibMsg_CreateResponse(NULL, 0, 0, 4, "abcd", NULL));
    EXPECT_EQ(QuibMsg_ValidateResponse(response.get(), 55), QUIB_OK);
    EXPECT_EQ(QuibMsg_ValidateResponse(response.get(), 50), QUIB_E_INVALID_MESSAGE_HEADER);
    EXPECT_EQ(QuibMsg_ValidateResponse(NULL, 55), QUIB_E_INVALID_MESSAGE_HEADER);
    response->commonHeader.commonFlags = QUIBMSG_COMMON_FLAG_EVENT;
    EXPECT_EQ(QuibMsg_ValidateResponse(response.get(), 55), QUIB_OK);
    response->commonHeader.commonFlags = QUIBMSG_COMMON_FLAG_REQUEST;
    EXPECT_EQ(QuibMsg_ValidateResponse(response.get(), 55), QUIB_E_INVALID_MESSAGE_HEADER);
}

namespace {

// A name/value request: 8 command bytes, the two lengths, then the texts with their NULs.
std::vector<char> NameValueRequest(const std::string &name, const std::string &value)
{
    uint32 headerAndBody = 51 + 16 + name.size() + 1 + value.size() + 1;
    Owned<char> built(QuibMsg_CreateRequest(headerAndBody, 6, 1, 0, NULL));
    std::vector<char> bytes(built.get(), built.get() + headerAndBody);
    uint32 lengths[2] = {(uint32)name.size(), (uint32)value.size()};
    memcpy(&bytes[59], lengths, 8);
    memcpy(&bytes[67], name.c_str(), name.size() + 1);
    memcpy(&bytes[68 + name.size()], value.c_str(), value.size() + 1);
    return bytes;
}

}  // namespace

TEST(QuibMsgParseNameValueRequest, Fields)
{
    std::vector<char> bytes = NameValueRequest("guest.key", "v");
    char *name = NULL;
    char *value = NULL;
    ASSERT_EQ(QuibMsg_ParseNameValueRequest(AsRequest(bytes), &name, &value), QUIB_OK);
    EXPECT_STREQ(name, "guest.key");
    EXPECT_STREQ(value, "v");
    EXPECT_EQ(name, bytes.data() + 67);

    struct Case {
        const char *what;
        void (*spoil)(std::vector<char> &);
        QuibError expected;
    } cases[] = {
        {"name without NUL", [](std::vector<char> &b) { b[67 + 9] = 'x'; },
         QUIB_E_INVALID_MESSAGE_BODY},
        {"value without NUL", [](std::vector<char> &b) { b[67 + 9 + 2] = 'x'; },
         QUIB_E_INVALID_MESSAGE_BODY},
        {"name length past the body",
         [](std::vector<char> &b) {
             uint32 huge = 0xFFFFFFFF;
             memcpy(&b[59], &huge, 4);
         },
         QUIB_E_INVALID_MESSAGE_BODY},
        {"both lengths wrap around 32 bits",
         [](std::vector<char> &b) {
             uint32 lengths[2] = {0x80000000u, 0x7FFFFFFFu};
             memcpy(&b[59], lengths, 8);
         },
         QUIB_E_INVALID_MESSAGE_BODY},
        {"bad header", [](std::vector<char> &b) { AsRequest(b)->commonHeader.messageVersion = 4; },
         QUIB_E_INVALID_MESSAGE_HEADER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> spoilt = bytes;
        c.spoil(spoilt);
        name = value = (char *)1;
        EXPECT_EQ(QuibMsg_ParseNameValueRequest(AsRequest(spoilt), &name, &value), c.expected);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(value, nullptr);
    }

    Owned<char> shortRequest(QuibMsg_CreateRequest(66, 6, 1, 0, NULL));
    EXPECT_EQ(QuibMsg_ParseNameValueRequest((QuibCommandRequestHeader *)shortRequest.get(), &name,
                                            &value),
              QUIB_E_INVALID_MESSAGE_BODY);
    EXPECT_EQ(QuibMsg_ParseNameValueRequest(NULL, &name, &value), QUIB_E_FAIL);
}

TEST(QuibMsgEncode, MatchesCoreutilsBase64OnceUnescaped)
{
    // Bytes whose Base64 has many '+' and '/' but none of the escaped characters, and bytes
    // that need padding; the escapes undone must give base64's text.
    const std::string inputs[] = {
        "", "a", "ab", "abc", std::string("\xfb\xff\xbf\x00\x01", 5), "name\0pass"};
    for (const std::string &input : inputs) {
        ombrix::test::TempDir dir;
        std::string path = dir.write("in", input);
        std::string expected = ombrix::test::RunToolLine("base64 -w0 " + path);
        Owned<char> encoded(QuibMsg_EncodeBuffer(input.data(), input.size(), TRUE));
        ASSERT_NE(encoded, nullptr);
        ASSERT_EQ(encoded.get()[0], 'a');
        EXPECT_EQ(std::string(encoded.get() + 1), expected);
        size_t length = 99;
        Owned<char> decoded(QuibMsg_DecodeBuffer(encoded.get() + 1, TRUE, &length));
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(std::string(decoded.get(), length), input);
    }
}

TEST(QuibMsgDecode, Escapes)
{
    struct Case {
        const char *text;
        const char *decoded;  // NULL: decoding fails
    } cases[] = {
        {"YQ==", "a"},       {"\\1", NULL},  // a backslash, not Base64
        {"YQ\\8=", NULL},                    // no such code
        {"YQ==\\", NULL},                    // trailing backslash
        {"Y\\4Q==", "a"},                    // an escaped space, which Base64 skips
        {"Y\\6Q\\7==", "a"},                 // escaped line feed and tab
        {"Y!==", NULL},                      // not Base64
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        size_t length = 99;
        Owned<char> decoded(QuibMsg_DecodeBuffer(c.text, TRUE, &length));
        if (c.decoded == NULL) {
            EXPECT_EQ(decoded, nullptr);
            EXPECT_EQ(length, 0u);
        } else {
            ASSERT_NE(decoded, nullptr);
            EXPECT_STREQ(decoded.get(), c.decoded);
        }
    }
}

TEST(QuibMsgEncode, Strings)
{
    Owned<char> empty(QuibMsg_EncodeString(NULL));
    EXPECT_STREQ(empty.get(), "a");
    Owned<char> decodedEmpty(QuibMsg_DecodeString("a"));
    ASSERT_NE(decodedEmpty, nullptr);
    EXPECT_STREQ(decodedEmpty.get(), "");
    EXPECT_EQ(QuibMsg_DecodeString("YQ=="), nullptr);
    EXPECT_EQ(QuibMsg_DecodeString(NULL), nullptr);

    Owned<char> text(QuibMsg_EncodeString("x y"));
    Owned<char> back(QuibMsg_DecodeString(text.get()));
    EXPECT_STREQ(back.get(), "x y");
}

TEST(QuibMsgEncode, NamePassword)
{
    Owned<char> encoded(QuibMsg_EncodeNamePassword("user", "p w"));
    ASSERT_NE(encoded, nullptr);
    EXPECT_NE(encoded.get()[0], 'a');  // no marker: base64 of "user\0p w\0" starts with 'd'
    char *name = NULL;
    char *password = NULL;
    ASSERT_TRUE(QuibMsg_DecodeNamePassword(encoded.get(), &name, &password));
    EXPECT_EQ(ombrix::test::TakeString(name), "user");
    EXPECT_EQ(ombrix::test::TakeString(password), "p w");

    Owned<char> nulls(QuibMsg_EncodeNamePassword(NULL, NULL));
    ASSERT_TRUE(QuibMsg_DecodeNamePassword(nulls.get(), &name, &password));
    EXPECT_EQ(ombrix::test::TakeString(name), "");
    EXPECT_EQ(ombrix::test::TakeString(password), "");

    // A record without its NULs still yields texts within it.
    ASSERT_TRUE(QuibMsg_DecodeNamePassword("dXNlcg==", &name, &password));
    EXPECT_EQ(ombrix::test::TakeString(name), "user");
    EXPECT_EQ(ombrix::test::TakeString(password), "");
    EXPECT_FALSE(QuibMsg_DecodeNamePassword("\\9", &name, &password));
}

TEST(QuibMsgCommandInfo, Rows)
{
    EXPECT_TRUE(QuibMsg_ValidateCommandInfoTable());
    struct Case {
        int32 op;
        const char *name;
        int32 category;
    } cases[] = {
        {-1, "QUIB_COMMAND_UNKNOWN", 0},
        {0, "QUIB_COMMAND_VM_POWERON", 2},
        {4, "QUIB_COMMAND_RUN_PROGRAM", 1},
        {9, "Unrecognized op", 0},
        {39, "QUIB_COMMAND_CREATE_RUNNING_VM_SNAPSHOT", 2},
        {50, "QUIB_COMMAND_GET_HANDLE_STATE", 1},
        {52, "Unrecognized op", 0},
        {69, "QUIB_COMMAND_CHANGE_SCREEN_RESOLUTION", 1},
        {79, "QUIB_COMMAND_LIST_DIRECTORY", 1},
        {84, "RUXI_HGFS_SEND_PACKET_COMMAND", 1},
        {149, "Unrecognized op", 0},
        {174, "QUIB_COMMAND_GENERATE_NONCE", 1},
        {175, "Unrecognized op", 0},
        {-2, "Unrecognized op", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        EXPECT_STREQ(QuibMsg_GetOpName(c.op), c.name);
        EXPECT_EQ(QuibMsg_GetOpCategory(c.op), c.category);
    }
    int present = 0;
    for (int32 op = -1; op <= 174; op++) {
        present += QuibMsg_GetCommandInfo(op) != NULL;
    }
    EXPECT_EQ(present, 158);
}
