// Automation messages judged against bytes that python3's struct module packed from the
// message layout, checked in below with the script that made them: what the builders produce
// is compared byte for byte, and the readers take the same bytes apart.
//
// Generated with python3 from this script:
//   import struct
//   def arr(name, b):
//       rows = [", ".join("0x%02x" % c for c in b[i:i + 12]) for i in range(0, len(b), 12)]
//       return "const unsigned char %s[] = {\n    %s,\n};" % (name, ",\n    ".join(rows))
//   plist = struct.pack('<iiii iii7s iiiB iiiq iii2s',
//                       100, 1, 4, -5, 101, 2, 7, b'vm.rux', 102, 3, 1, 1,
//                       103, 5, 8, 0x123456789, 104, 6, 2, b'\x00\xff')
//   head = '<IHIIIIB'  # magic, version, total, header, body, credential lengths, flags
//   cred = b's3cr\0'
//   req = struct.pack(head + 'IIIQII', 0xd00d0001, 5, 51 + len(plist) + len(cred), 51,
//                     len(plist), len(cred), 1, 60, 0, 0xFFFFFFFF, 0x0102030405060708, 0,
//                     6) + plist + cred
//   nvBody = bytes(8) + struct.pack('<II', 9, 1) + b'guest.key\0v\0'
//   nv = struct.pack(head + 'IIIQII', 0xd00d0001, 5, 51 + len(nvBody), 51, len(nvBody), 0, 1,
//                    6, 0, 0xFFFFFFFF, 9, 0, 0) + nvBody
//   rsp = struct.pack(head + 'QIIIII', 0xd00d0001, 5, 51, 51, 0, 0, 0,
//                     0x0102030405060708, 0, 0xFFFFFFFF, 3006, 5, 0)
//   for name, b in (("kPropertyList", plist), ("kRequest", req),
//                   ("kNameValueRequest", nv), ("kErrorReply", rsp)):
//       print(arr(name, b))
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "castrelMsg.h"
#include "castrelPropertyListCommon.h"

namespace {

// clang-format off
const unsigned char kPropertyList[] = {
    0x64, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
    0xfb, 0xff, 0xff, 0xff, 0x65, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x07, 0x00, 0x00, 0x00, 0x76, 0x6d, 0x2e, 0x72, 0x75, 0x78, 0x00, 0x66,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x67, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
    0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00, 0x68, 0x00, 0x00, 0x00,
    0x06, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xff,
};
const unsigned char kRequest[] = {
    0x01, 0x00, 0x0d, 0xd0, 0x05, 0x00, 0x8a, 0x00, 0x00, 0x00, 0x33, 0x00,
    0x00, 0x00, 0x52, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x3c,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x08,
    0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06,
    0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04,
    0x00, 0x00, 0x00, 0xfb, 0xff, 0xff, 0xff, 0x65, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x76, 0x6d, 0x2e, 0x72, 0x75,
    0x78, 0x00, 0x66, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x01, 0x67, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x08,
    0x00, 0x00, 0x00, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00, 0x68,
    0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
    0xff, 0x73, 0x33, 0x63, 0x72, 0x00,
};
const unsigned char kNameValueRequest[] = {
    0x01, 0x00, 0x0d, 0xd0, 0x05, 0x00, 0x4f, 0x00, 0x00, 0x00, 0x33, 0x00,
    0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x06,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x09,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x67, 0x75, 0x65, 0x73, 0x74,
    0x2e, 0x6b, 0x65, 0x79, 0x00, 0x76, 0x00,
};
const unsigned char kErrorReply[] = {
    0x01, 0x00, 0x0d, 0xd0, 0x05, 0x00, 0x33, 0x00, 0x00, 0x00, 0x33, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08,
    0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0xff,
    0xff, 0xff, 0xff, 0xbe, 0x0b, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00,
};
// clang-format on

std::string Bytes(const void *p, size_t n)
{
    return std::string((const char *)p, n);
}
template <size_t N>
std::string Bytes(const unsigned char (&golden)[N])
{
    return Bytes(golden, N);
}

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

struct List {
    QuibPropertyList list = NULL;
    ~List() { QuibPropertyList_Clear(&list); }
};

const uint64 kCookie = 0x0102030405060708ull;

// The property list of the request body, set through the typed setters.
void FillList(QuibPropertyList *list)
{
    const uint8 blob[2] = {0x00, 0xff};
    ASSERT_EQ(QuibPropertyList_SetInteger(list, 100, -5), QUIB_OK);
    ASSERT_EQ(QuibPropertyList_SetString(list, 101, "vm.rux"), QUIB_OK);
    ASSERT_EQ(QuibPropertyList_SetBool(list, 102, TRUE), QUIB_OK);
    ASSERT_EQ(QuibPropertyList_SetInt64(list, 103, 0x123456789ll), QUIB_OK);
    ASSERT_EQ(QuibPropertyList_SetBlob(list, 104, 2, blob), QUIB_OK);
}

TEST(QuibMsgGolden, APropertyListSerializesToTheGoldenRecords)
{
    List l;
    FillList(&l.list);
    size_t size = 0;
    char *buffer = NULL;
    ASSERT_EQ(QuibPropertyList_Serialize(&l.list, FALSE, &size, &buffer), QUIB_OK);
    EXPECT_EQ(Bytes(buffer, size), Bytes(kPropertyList));
    free(buffer);
}

TEST(QuibMsgGolden, TheGoldenRecordsDeserializeToTheirValues)
{
    List l;
    ASSERT_EQ(
        QuibPropertyList_Deserialize(&l.list, (const char *)kPropertyList, sizeof kPropertyList),
        QUIB_OK);
    int32 i = 0;
    EXPECT_EQ(QuibPropertyList_GetInteger(&l.list, 100, 0, &i), QUIB_OK);
    EXPECT_EQ(i, -5);
    char *s = NULL;
    EXPECT_EQ(QuibPropertyList_GetString(&l.list, 101, 0, &s), QUIB_OK);
    EXPECT_STREQ(s, "vm.rux");
    free(s);
    Bool b = FALSE;
    EXPECT_EQ(QuibPropertyList_GetBool(&l.list, 102, 0, &b), QUIB_OK);
    EXPECT_TRUE(b);
    int64 wide = 0;
    EXPECT_EQ(QuibPropertyList_GetInt64(&l.list, 103, 0, &wide), QUIB_OK);
    EXPECT_EQ(wide, 0x123456789ll);
    int length = 0;
    uint8 *blob = NULL;
    EXPECT_EQ(QuibPropertyList_GetBlob(&l.list, 104, 0, &length, &blob), QUIB_OK);
    EXPECT_EQ(Bytes(blob, length), std::string("\x00\xff", 2));
    free(blob);
}

TEST(QuibMsgGolden, ARequestWithCredentialAndBodyIsTheGoldenMessage)
{
    List l;
    FillList(&l.list);
    size_t bodySize = 0;
    char *body = NULL;
    ASSERT_EQ(QuibPropertyList_Serialize(&l.list, FALSE, &bodySize, &body), QUIB_OK);
    Owned<char> request(QuibMsg_CreateRequest(51 + bodySize, 60, kCookie, 6, "s3cr"));
    ASSERT_NE(request, nullptr);
    memcpy(request.get() + 51, body, bodySize);  // the caller writes the body
    free(body);
    EXPECT_EQ(Bytes(request.get(), sizeof kRequest), Bytes(kRequest));
}

TEST(QuibMsgGolden, TheGoldenRequestReadsBackFieldByField)
{
    ASSERT_EQ(QuibMsg_ValidateRequest(kRequest, sizeof kRequest), QUIB_OK);
    ASSERT_EQ(QuibMsg_ValidateMessage(kRequest, sizeof kRequest), QUIB_OK);
    EXPECT_NE(QuibMsg_ValidateResponse(kRequest, sizeof kRequest), QUIB_OK);  // a request
    const auto *h = (const QuibCommandRequestHeader *)kRequest;
    EXPECT_EQ((uint32)h->commonHeader.totalMessageLength, sizeof kRequest);
    EXPECT_EQ((uint32)h->commonHeader.headerLength, 51u);
    EXPECT_EQ((uint32)h->commonHeader.bodyLength, sizeof kPropertyList);
    EXPECT_EQ((uint32)h->commonHeader.credentialLength, 5u);
    EXPECT_EQ((uint32)h->opCode, 60u);
    EXPECT_STREQ(QuibMsg_GetOpName(h->opCode), "QUIB_COMMAND_SET_DUDO_VALUES");
    EXPECT_EQ((uint64)h->cookie, kCookie);
    EXPECT_EQ((uint32)h->credentialType, 6u);
    EXPECT_STREQ((const char *)kRequest + 51 + sizeof kPropertyList, "s3cr");
    List l;
    EXPECT_EQ(QuibPropertyList_Deserialize(&l.list, (const char *)kRequest + 51,
                                           h->commonHeader.bodyLength),
              QUIB_OK);
    int32 i = 0;
    EXPECT_EQ(QuibPropertyList_GetInteger(&l.list, 100, 0, &i), QUIB_OK);
    EXPECT_EQ(i, -5);

    char *name = NULL;
    char *value = NULL;
    auto *nameValue = (const QuibCommandRequestHeader *)kNameValueRequest;
    ASSERT_EQ(QuibMsg_ValidateRequest(kNameValueRequest, sizeof kNameValueRequest), QUIB_OK);
    ASSERT_EQ(QuibMsg_ParseNameValueRequest(nameValue, &name, &value), QUIB_OK);
    EXPECT_STREQ(name, "guest.key");
    EXPECT_STREQ(value, "v");
}

TEST(QuibMsgGolden, AReplyWithAnErrorIsTheGoldenMessage)
{
    // Only the low 32 bits of the error travel.
    uint32 total = 0;
    Owned<QuibCommandResponseHeader> reply(
        QuibMsg_CreateResponse((const QuibCommandRequestHeader *)kRequest,
                               0x500000000ull | QUIB_E_VM_NOT_RUNNING, 5, 0, NULL, &total));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(total, sizeof kErrorReply);
    EXPECT_EQ(Bytes(reply.get(), total), Bytes(kErrorReply));

    ASSERT_EQ(QuibMsg_ValidateResponse(kErrorReply, sizeof kErrorReply), QUIB_OK);
    EXPECT_NE(QuibMsg_ValidateRequest(kErrorReply, sizeof kErrorReply), QUIB_OK);
    const auto *h = (const QuibCommandResponseHeader *)kErrorReply;
    EXPECT_EQ((uint64)h->requestCookie, kCookie);
    EXPECT_EQ((QuibError)(uint32)h->error, QUIB_E_VM_NOT_RUNNING);
    EXPECT_EQ((uint32)h->additionalError, 5u);
    EXPECT_EQ((uint32)h->responseFlags, 0u);
}

}  // namespace
