// Wire headers of the automation API's messages and the builder of response headers.
#pragma once

#include "vm_basic_types.h"

// A 64-bit automation error code.
typedef uint64 QuibError;

#define QUIBMSG_HEADER_MAGIC 0xd00d0001u
#define QUIBMSG_VERSION 5

// Common flags: the message is a request (clear in responses).
#define QUIBMSG_COMMON_FLAG_REQUEST 0x01

// Packed little-endian records, stored in host order.
#pragma pack(push, 1)

// Shared head of every message.
typedef struct QuibMsgHeader {
    uint32 magic;
    uint16 messageVersion;
    uint32 totalMessageLength;  // header and body
    uint32 headerLength;
    uint32 bodyLength;
    uint32 credentialLength;
    uint8 commonFlags;
} QuibMsgHeader;

typedef struct QuibCommandRequestHeader {
    QuibMsgHeader commonHeader;
    uint8 requestFields[12];  // op code, request flags and more; not read here
    uint64 cookie;            // matches the response to its request
    uint8 moreRequestFields[8];
} QuibCommandRequestHeader;

typedef struct QuibCommandResponseHeader {
    QuibMsgHeader commonHeader;
    uint64 requestCookie;
    uint32 responseFlags;
    uint32 reserved1;
    uint32 error;
    uint32 additionalError;
    uint32 reserved2;
} QuibCommandResponseHeader;

#pragma pack(pop)

static_assert(sizeof(QuibMsgHeader) == 23, "common header layout");
static_assert(sizeof(QuibCommandRequestHeader) == 51, "request header layout");
static_assert(sizeof(QuibCommandResponseHeader) == 51, "response header layout");

// Fills all 51 bytes of responseHeader for the answer to requestHeader (may be NULL: cookie 0).
// Only the low 32 bits of error are stored. totalLength is header plus body and must be at
// least the header's size; the caller checks it.
void QuibMsg_InitResponseHeader(QuibCommandResponseHeader *responseHeader,
                                const QuibCommandRequestHeader *requestHeader, QuibError error,
                                uint32 additionalError, uint32 totalLength);
