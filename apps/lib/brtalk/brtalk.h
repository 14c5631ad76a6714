// The bridge daemon's text protocol over a local stream socket: messages are lines closed by
// an empty line, the first naming the type (and a response's status), the second the id,
// then one line per attribute. Both sides' socket functions are here; the client is in
// brtalkClientApi.h.
#pragma once

#include <sys/socket.h>

#include "vm_basic_types.h"

// Resolved below the host root by the locations layer.
#define BRTALK_SOCKET_PATH "/var/run/ombrix/ziriz-bridge"
#define BRTALK_SOCKET_DIR "/var/run/ombrix"

#define BRTALK_MSG_HELLO 0x1235
#define BRTALK_MSG_CREA 0x1236
#define BRTALK_MSG_LOOK 0x1237
#define BRTALK_MSG_BYE 0x1238
#define BRTALK_RESPONSE 0x100  // a response's code is its request's plus this
#define BRTALK_MSG_HELLO_RESP (BRTALK_MSG_HELLO + BRTALK_RESPONSE)
#define BRTALK_MSG_CREA_RESP (BRTALK_MSG_CREA + BRTALK_RESPONSE)
#define BRTALK_MSG_LOOK_RESP (BRTALK_MSG_LOOK + BRTALK_RESPONSE)
#define BRTALK_MSG_BYE_RESP (BRTALK_MSG_BYE + BRTALK_RESPONSE)

// A message read whole may be at most this long, its closing empty line included.
#define BRTALK_MAX_MESSAGE 4094
#define BRTALK_MAX_ATTRS 255

typedef struct BRTalkMsgTypeInfo {
    uint16 code;
    uint16 nameLength;
    const char *name;
} BRTalkMsgTypeInfo;

extern const BRTalkMsgTypeInfo BRTalkMsgTypes[8];

typedef struct BRTalkAttribute {
    char *key;  // NULL for a value without key
    char *value;
} BRTalkAttribute;

typedef struct BRTalkMessage {
    uint16 type;
    uint32 id;
    uint16 status;  // responses only
    uint8 attrCount;
    BRTalkAttribute *attrs;
} BRTalkMessage;

typedef enum BRTalkReadResult {
    BRTALK_READ_OK = 0,          // a message; the connection stays open
    BRTALK_READ_CLOSED = 1,      // the peer closed; a message when data came before
    BRTALK_READ_NO_DATA = 2,     // nothing (or no whole message) yet
    BRTALK_READ_BAD_TYPE = 3,    // unknown type name, or the character after it is wrong
    BRTALK_READ_BAD_NUMBER = 4,  // status or id, a status not accepted, or too long
    BRTALK_READ_BAD_ATTR = 5,    // an attribute line, or more than 255 of them
    BRTALK_READ_ERROR = 6,
    BRTALK_READ_NO_MEMORY = 7,
} BRTalkReadResult;

// The response statuses a reader accepts.
#define BRTALK_STATUS_OK 200

// Frees the attribute strings, the array and the message; NULL is fine.
void BRTalkMessage_Free(BRTalkMessage *msg);
// The table entry of a type code, or NULL.
const BRTalkMsgTypeInfo *BRTalk_FindType(uint16 code);

// A client socket (non-blocking), or with server a listening one at the socket path (its
// folder created, the path replaced, mode 0666, backlog 5); -1 on failure (logged).
int BRTalk_CreateSocket(Bool server);
void BRTalk_CloseServerSocket(int sock, Bool remove);
// A non-blocking connected socket, or -1.
int BRTalk_Accept(int listenSock, struct sockaddr *addr, socklen_t *addrLen);
// connect() to the socket path; errno is the caller's to read.
int BRTalk_Connect(int sock);
// Closes a connected socket (retrying while interrupted, at most 5 tries), drops what was
// read ahead on it, and sets *sock to -1.
void BRTalk_CloseSocket(int *sock);

// The text of a message, closing empty line included (caller frees), or NULL for a type not
// in the table or a line too long.
char *BRTalk_FormatMessage(const BRTalkMessage *msg, size_t *length);
// 0 or -1. The message goes out with one write.
int BRTalk_WriteMessage(int sock, const BRTalkMessage *msg);
int BRTalk_SendHello(int sock, uint32 id);
// The uid the bridge daemon runs as (default 0, root).
#define BRTALK_SOCKET_OWNER_SETTING "bridge.socketOwnerUid"
// token may be NULL (no "AuthToken" attribute). With a token, -1 and nothing sent when the
// socket's peer runs as anyone but the owner.
int BRTalk_SendCreate(int sock, uint32 id, const char *adapterName, const uint8 *token,
                      size_t tokenLength);
// By adapter name, or by ziriz name when adapterName is NULL.
int BRTalk_SendLookup(int sock, uint32 id, const char *adapterName, const char *zirizName);
int BRTalk_SendBye(int sock, uint32 id);

// Reads one message. Bytes after a message's closing empty line are kept for the next call,
// and an incomplete message waits for the rest (BRTALK_READ_NO_DATA).
BRTalkReadResult BRTalk_ReadMessage(int sock, BRTalkMessage **msg);
// TRUE when a call of BRTalk_ReadMessage would answer without new data on the socket: a whole
// message, or the peer's close, was read ahead.
Bool BRTalk_HasReadAhead(int sock);
// Parses one message (without its closing empty line, or with it).
BRTalkReadResult BRTalk_ParseMessage(const char *data, size_t length, BRTalkMessage **msg);
