#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "castrelMsg.h"

namespace {

constexpr size_t kHeaderSize = 51;

// A response header followed by some body bytes, every byte preset to a marker value.
struct Message {
    std::vector<uint8> bytes = std::vector<uint8>(kHeaderSize + 16, 0xA5);
    QuibCommandResponseHeader *header() { return (QuibCommandResponseHeader *)bytes.data(); }
};

void PutLE(std::vector<uint8> &out, size_t offset, uint64 value, size_t width)
{
    for (size_t i = 0; i < width; i++) {
        out[offset + i] = (uint8)(value >> (8 * i));
    }
}

// The response bytes the layout prescribes.
std::vector<uint8> Expected(const uint8 cookie[8], uint32 error, uint32 additionalError,
                            uint32 totalLength)
{
    std::vector<uint8> out(kHeaderSize, 0);
    PutLE(out, 0, 0xd00d0001, 4);
    PutLE(out, 4, 5, 2);
    PutLE(out, 6, totalLength, 4);
    PutLE(out, 10, 51, 4);
    PutLE(out, 14, totalLength - 51, 4);
    memcpy(&out[23], cookie, 8);
    PutLE(out, 35, 0xFFFFFFFF, 4);
    PutLE(out, 39, error, 4);
    PutLE(out, 43, additionalError, 4);
    return out;
}

// A request with every byte set, its cookie bytes distinct, the request bit and a credential.
std::vector<uint8> BusyRequest()
{
    std::vector<uint8> req(kHeaderSize, 0xEE);
    for (int i = 0; i < 8; i++) {
        req[35 + i] = (uint8)(0x11 * (i + 1));
    }
    req[22] = QUIBMSG_COMMON_FLAG_REQUEST;
    PutLE(req, 18, 40, 4);
    return req;
}

}  // namespace

TEST(QuibMsgInitResponseHeader, ByteLayout)
{
    const uint8 zeroCookie[8] = {};
    std::vector<uint8> request = BusyRequest();
    struct {
        const char *name;
        bool withRequest;
        QuibError error;
        uint32 additionalError;
        uint32 totalLength;
    } cases[] = {
        {"request, body", true, 3006, 7, 51 + 16},
        {"no request", false, 3006, 7, 51 + 16},
        {"empty body", true, 0, 0, 51},
        {"wide error", true, 0x123456789ABCDEF0ull, 0xFFFFFFFF, 51 + 3},
        {"largest message", false, 1, 2, 16 * 1024 * 1024},
    };
    for (const auto &c : cases) {
        Message msg;
        QuibMsg_InitResponseHeader(
            msg.header(), c.withRequest ? (const QuibCommandRequestHeader *)request.data() : NULL,
            c.error, c.additionalError, c.totalLength);
        std::vector<uint8> want = Expected(c.withRequest ? &request[35] : zeroCookie,
                                           (uint32)c.error, c.additionalError, c.totalLength);
        EXPECT_EQ(std::vector<uint8>(msg.bytes.begin(), msg.bytes.begin() + kHeaderSize), want)
            << c.name;
        for (size_t i = kHeaderSize; i < msg.bytes.size(); i++) {
            ASSERT_EQ(msg.bytes[i], 0xA5) << c.name << ": body byte " << i << " changed";
        }
    }
}

TEST(QuibMsgInitResponseHeader, RequestAtOddAddress)
{
    // Headers are packed and may start anywhere inside a message block.
    std::vector<uint8> block(1 + kHeaderSize + 1 + kHeaderSize, 0);
    std::vector<uint8> request = BusyRequest();
    memcpy(&block[1], request.data(), kHeaderSize);
    auto *req = (const QuibCommandRequestHeader *)&block[1];
    auto *resp = (QuibCommandResponseHeader *)&block[2 + kHeaderSize];
    QuibMsg_InitResponseHeader(resp, req, 0, 0, 51);
    EXPECT_EQ(memcmp(&block[2 + kHeaderSize + 23], &request[35], 8), 0);
    uint32 credentialLength = resp->commonHeader.credentialLength;
    uint32 commonFlags = resp->commonHeader.commonFlags;
    uint32 responseFlags = resp->responseFlags;
    EXPECT_EQ(credentialLength, 0u);
    EXPECT_EQ(commonFlags, 0u);
    EXPECT_EQ(responseFlags, 0u);
}
