// The bridge daemon's client: connects, greets, sends create and look-up requests and hands
// their responses to callbacks. It runs on the main event loop, from whose thread every call
// comes.
#pragma once

#include "brtalk.h"

typedef enum BRTalkClientState {
    BRTALK_CLIENT_CONNECTING = 1,
    BRTALK_CLIENT_GREETING = 2,
    BRTALK_CLIENT_CONNECTED = 3,
    BRTALK_CLIENT_DISCONNECTED = 4,
} BRTalkClientState;

// Codes of the state callback.
#define BRTALK_CLIENT_CB_CONNECTED 1
#define BRTALK_CLIENT_CB_GREETING_UNREADABLE 2  // read error or out of memory
#define BRTALK_CLIENT_CB_CONNECT_FAILED 4
#define BRTALK_CLIENT_CB_GREETING_FAILED 5      // not sent, not scheduled, or malformed reply

// Results of the done callbacks, from the response status.
#define BRTALK_RESULT_OK 1           // 200
#define BRTALK_RESULT_PROGRESS 2     // 101 to 103
#define BRTALK_RESULT_NOT_FOUND 6    // 404
#define BRTALK_RESULT_FORBIDDEN 7    // 403
#define BRTALK_RESULT_MOVED 8        // 301

typedef void (*BRTalkClientStateCb)(void *clientData, uint32 code);
typedef void (*BRTalkClientDisconnectCb)(void *clientData);
// content: the decoded result (terminated) or NULL; freed when the callback returns.
typedef void (*BRTalkCreateDoneCb)(void *clientData, uint32 result, const char *adapterName,
                                   const uint8 *token, size_t tokenLength, const char *content);
typedef void (*BRTalkLookupDoneCb)(void *clientData, uint32 result, const char *name,
                                   const char *content);
// The request was cancelled, or its client destroyed, before its response came.
typedef void (*BRTalkAbortCb)(void *clientData, const char *name);

typedef struct BRTalkRequest BRTalkRequest;

typedef struct BRTalkClient {
    int sock;  // -1 when closed
    uint32 state;
    uint32 nextId;
    BRTalkRequest *pending;  // the newest of a ring, NULL when none
    BRTalkClientStateCb stateCb;
    BRTalkClientDisconnectCb disconnectCb;
    void *clientData;
    int dispatching;  // callbacks running; a destroy then waits for them to return
    Bool destroyed;
} BRTalkClient;

typedef struct BRTalkCreatePayload {
    char *adapterName;
    const uint8 *token;  // the caller's, not copied
    size_t tokenLength;
} BRTalkCreatePayload;

typedef struct BRTalkLookupPayload {
    char *name;
} BRTalkLookupPayload;

struct BRTalkRequest {
    BRTalkRequest *prev;
    BRTalkRequest *next;
    uint32 type;
    BRTalkClient *client;
    uint32 id;
    void (*doneCb)(void);  // BRTalkCreateDoneCb or BRTalkLookupDoneCb, by type
    void *payload;
    void *clientData;
    BRTalkAbortCb abortCb;
};

// A client in state 1 with its socket, or NULL when the socket cannot be made.
BRTalkClient *BRTalkClient_New(void);
// TRUE when the connect is under way; the greeting follows from the event loop.
Bool BRTalkClient_Start(BRTalkClient *client, BRTalkClientStateCb stateCb,
                        BRTalkClientDisconnectCb disconnectCb, void *clientData);
// The pending request, or NULL when the client is not connected or the send failed. token
// (optional) must stay valid until the request ends.
BRTalkRequest *BRTalkClient_CreateBridge(BRTalkClient *client, BRTalkCreateDoneCb doneCb,
                                         void *clientData, const char *adapterName,
                                         const uint8 *token, size_t tokenLength,
                                         BRTalkAbortCb abortCb);
BRTalkRequest *BRTalkClient_LookupBridge(BRTalkClient *client, BRTalkLookupDoneCb doneCb,
                                         void *clientData, const char *name,
                                         BRTalkAbortCb abortCb);
// Ends a request still pending, with its abort callback; a request that got its response
// already is left alone.
Bool BRTalkClient_CancelRequest(BRTalkRequest *request);
// Closes the connection and aborts every pending request.
void BRTalkClient_Destroy(BRTalkClient *client);
// The event-loop callback the client registers for itself.
void BRTalkClient_PollCallback(void *clientData);

void BRTalkRequest_Free(BRTalkRequest *request);
