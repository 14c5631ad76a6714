#include "brtalkClientApi.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <unordered_set>

#include "base64.h"
#include "log.h"
#include "pollRegistry.h"

namespace {

// Requests not yet freed: a request handed back to the caller may be cancelled after its
// response freed it, and is then recognised as gone instead of being read.
std::mutex gLiveLock;
std::unordered_set<const BRTalkRequest *> gLiveRequests;

bool IsLive(const BRTalkRequest *request)
{
    std::lock_guard<std::mutex> guard(gLiveLock);
    return gLiveRequests.count(request) != 0;
}

void SetLive(const BRTalkRequest *request, bool live)
{
    std::lock_guard<std::mutex> guard(gLiveLock);
    if (live) {
        gLiveRequests.insert(request);
    } else {
        gLiveRequests.erase(request);
    }
}

PollClassSet MainClass()
{
    return PollClassSet_Singleton(POLL_CLASS_MAIN);
}

void RemoveRegistrations(BRTalkClient *client)
{
    Poll_CallbackRemove(MainClass(), POLL_FLAG_WRITE, BRTalkClient_PollCallback, client,
                        POLL_DEVICE);
    Poll_CB_DeviceRemove(BRTalkClient_PollCallback, client, TRUE);
    Poll_CB_RTimeRemove(BRTalkClient_PollCallback, client, FALSE);
}

// Closes the connection and stops every event of it.
void CloseConnection(BRTalkClient *client)
{
    BRTalk_CloseSocket(&client->sock);
    RemoveRegistrations(client);
}

void RingInsert(BRTalkClient *client, BRTalkRequest *request)
{
    BRTalkRequest *newest = client->pending;
    if (newest == NULL) {
        request->prev = request->next = request;
    } else {
        request->prev = newest;
        request->next = newest->next;
        newest->next->prev = request;
        newest->next = request;
    }
    client->pending = request;
}

void RingUnlink(BRTalkRequest *request)
{
    BRTalkClient *client = request->client;
    if (request->next == request) {
        client->pending = NULL;
    } else {
        request->prev->next = request->next;
        request->next->prev = request->prev;
        if (client->pending == request) {
            client->pending = request->prev;
        }
    }
    request->prev = request->next = NULL;
}

// From the newest to the oldest.
BRTalkRequest *RingFind(BRTalkClient *client, uint32 id)
{
    BRTalkRequest *request = client->pending;
    if (request == NULL) {
        return NULL;
    }
    do {
        if (request->id == id) {
            return request;
        }
        request = request->prev;
    } while (request != client->pending);
    return NULL;
}

bool RingHolds(BRTalkClient *client, const BRTalkRequest *wanted)
{
    return RingFind(client, wanted->id) == wanted;
}

const char *RequestName(const BRTalkRequest *request)
{
    return request->type == BRTALK_MSG_CREA
               ? ((BRTalkCreatePayload *)request->payload)->adapterName
               : ((BRTalkLookupPayload *)request->payload)->name;
}

void Abort(BRTalkRequest *request)
{
    if (request->abortCb != NULL) {
        request->abortCb(request->clientData, RequestName(request));
    }
    BRTalkRequest_Free(request);
}

uint32 ResultOf(uint16 status)
{
    switch (status) {
    case 200:
        return BRTALK_RESULT_OK;
    case 301:
        return BRTALK_RESULT_MOVED;
    case 403:
        return BRTALK_RESULT_FORBIDDEN;
    case 404:
        return BRTALK_RESULT_NOT_FOUND;
    default:
        return BRTALK_RESULT_PROGRESS;  // 101 to 103, the rest being refused by the reader
    }
}

// The decoded first attribute of a successful response, terminated; NULL otherwise.
char *ResponseContent(BRTalkClient *client, const BRTalkMessage *msg)
{
    if (msg->status != BRTALK_STATUS_OK) {
        return NULL;
    }
    if (msg->attrCount == 0 || msg->attrs[0].value == NULL) {
        Log("BRTALKCLIENT: Valid response status has invalid content, id: %u, type: %u, "
            "fd: %d\n", msg->id, msg->type, client->sock);
        return NULL;
    }
    uint8 *bytes = NULL;
    size_t size = 0;
    char *content = NULL;
    if (Base64_EasyDecode(msg->attrs[0].value, &bytes, &size) &&
        (content = (char *)malloc(size + 1)) != NULL) {
        memcpy(content, bytes, size);
        content[size] = '\0';
    } else {
        Log("BRTALKCLIENT: Base64 decoding failed, fd: %d, id: %u, type: %u\n", client->sock,
            msg->id, msg->type);
    }
    free(bytes);
    return content;
}

void CallDone(BRTalkRequest *request, uint32 result, const char *content)
{
    if (request->doneCb == NULL) {
        return;
    }
    if (request->type == BRTALK_MSG_CREA) {
        BRTalkCreatePayload *p = (BRTalkCreatePayload *)request->payload;
        ((BRTalkCreateDoneCb)request->doneCb)(request->clientData, result, p->adapterName,
                                              p->token, p->tokenLength, content);
    } else {
        BRTalkLookupPayload *p = (BRTalkLookupPayload *)request->payload;
        ((BRTalkLookupDoneCb)request->doneCb)(request->clientData, result, p->name, content);
    }
}

void PeerClosed(BRTalkClient *client)
{
    CloseConnection(client);
    if (client->disconnectCb != NULL) {
        client->disconnectCb(client->clientData);
    }
}

void HandleResponse(BRTalkClient *client, const BRTalkMessage *msg, bool closed)
{
    BRTalkRequest *request = RingFind(client, msg->id);
    if (request == NULL || request->type + BRTALK_RESPONSE != msg->type) {
        Log("BRTALKCLIENT:  Request not found or mismatch: Request - id: %u, type: %u\n, "
            "Response - id: %u, type: %u\n", request != NULL ? request->id : 0,
            request != NULL ? request->type : 0, msg->id, msg->type);
        return;
    }
    if (msg->type == BRTALK_MSG_HELLO_RESP || msg->type == BRTALK_MSG_BYE_RESP) {
        Log("BRTALKCLIENT: Response not handled, id: %u, type: %u, fd: %d\n", msg->id,
            msg->type, client->sock);
        return;
    }
    char *content = ResponseContent(client, msg);
    // Out of the ring before the callback: a cancel from inside it finds nothing to do.
    RingUnlink(request);
    CallDone(request, ResultOf(msg->status), content);
    free(content);
    BRTalkRequest_Free(request);
    if (closed && !client->destroyed) {
        PeerClosed(client);
    }
}

void OnWritable(BRTalkClient *client)
{
    int error = 0;
    socklen_t length = sizeof error;
    const char *call = "getsockopt";
    if (getsockopt(client->sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    } else {
        call = "connect";
    }
    if (error != 0) {
        Log("BRTALKCLIENT:  %s failed, error: %s\n", call, strerror(error));
        BRTalk_CloseSocket(&client->sock);
        client->state = BRTALK_CLIENT_DISCONNECTED;
        client->stateCb(client->clientData, BRTALK_CLIENT_CB_CONNECT_FAILED);
        return;
    }
    if (BRTalk_SendHello(client->sock, client->nextId++) != 0) {
        client->stateCb(client->clientData, BRTALK_CLIENT_CB_GREETING_FAILED);
        return;
    }
    client->state = BRTALK_CLIENT_GREETING;
    OmbrixStatus ret = Poll_CB_Device(BRTalkClient_PollCallback, client, client->sock, TRUE);
    if (ret != OMBRIX_STATUS_SUCCESS) {
        Log("BRTALKCLIENT: Attempt to schedule poll on fd failed, fd: %d, state: %u, ret: %u",
            client->sock, client->state, (uint32)ret);
        client->stateCb(client->clientData, BRTALK_CLIENT_CB_GREETING_FAILED);
    }
}

void OnGreetingData(BRTalkClient *client)
{
    BRTalkMessage *msg = NULL;
    BRTalkReadResult result = BRTalk_ReadMessage(client->sock, &msg);
    BRTalkMessage_Free(msg);
    switch (result) {
    case BRTALK_READ_OK:
        client->state = BRTALK_CLIENT_CONNECTED;
        client->stateCb(client->clientData, BRTALK_CLIENT_CB_CONNECTED);
        break;
    case BRTALK_READ_CLOSED:
        PeerClosed(client);
        break;
    case BRTALK_READ_NO_DATA:
        Log("BRTALKCLIENT: No data after poll fired, fd: %d, state: %u\n", client->sock,
            client->state);
        break;
    case BRTALK_READ_ERROR:
    case BRTALK_READ_NO_MEMORY:
        client->stateCb(client->clientData, BRTALK_CLIENT_CB_GREETING_UNREADABLE);
        break;
    default:
        client->stateCb(client->clientData, BRTALK_CLIENT_CB_GREETING_FAILED);
        break;
    }
}

void OnConnectedData(BRTalkClient *client)
{
    BRTalkMessage *msg = NULL;
    BRTalkReadResult result = BRTalk_ReadMessage(client->sock, &msg);
    if (result == BRTALK_READ_NO_DATA) {
        Log("BRTALKCLIENT: No data after poll fired, fd: %d, state: %u\n", client->sock,
            client->state);
    } else if (msg != NULL) {
        HandleResponse(client, msg, result == BRTALK_READ_CLOSED);
    } else if (result == BRTALK_READ_CLOSED) {
        PeerClosed(client);
    }
    BRTalkMessage_Free(msg);  // malformed messages (3 to 7) are dropped
}

// Messages read ahead of this one wake no poll: the client calls itself again for them.
void ScheduleReadAhead(BRTalkClient *client)
{
    if (client->sock >= 0 && client->state >= BRTALK_CLIENT_GREETING &&
        BRTalk_HasReadAhead(client->sock)) {
        Poll_CB_RTimeRemove(BRTalkClient_PollCallback, client, FALSE);
        Poll_CB_RTime(BRTalkClient_PollCallback, client, 0, FALSE, NULL);
    }
}

BRTalkRequest *SendRequest(BRTalkClient *client, uint32 type, void (*doneCb)(void),
                           void *payload, void *clientData, BRTalkAbortCb abortCb)
{
    BRTalkRequest *request = (BRTalkRequest *)calloc(1, sizeof *request);
    if (request == NULL) {
        return NULL;
    }
    *request = {NULL, NULL, type, client, client->nextId++, doneCb, payload, clientData, abortCb};
    SetLive(request, true);
    int sent;
    if (type == BRTALK_MSG_CREA) {
        BRTalkCreatePayload *p = (BRTalkCreatePayload *)payload;
        sent = BRTalk_SendCreate(client->sock, request->id, p->adapterName, p->token,
                                 p->tokenLength);
    } else {
        sent = BRTalk_SendLookup(client->sock, request->id, RequestName(request), NULL);
    }
    if (sent != 0) {
        Log("BRTALKCLIENT: Sending request failed, fd: %d, type: %u\n", client->sock, type);
        BRTalkRequest_Free(request);
        return NULL;
    }
    RingInsert(client, request);
    return request;
}

void FreeClient(BRTalkClient *client)
{
    free(client);
}

}  // namespace

void BRTalkRequest_Free(BRTalkRequest *request)
{
    if (request == NULL) {
        return;
    }
    SetLive(request, false);
    if (request->payload != NULL) {
        if (request->type == BRTALK_MSG_CREA) {
            free(((BRTalkCreatePayload *)request->payload)->adapterName);
        } else {
            free(((BRTalkLookupPayload *)request->payload)->name);
        }
    }
    free(request->payload);
    free(request);
}

BRTalkClient *BRTalkClient_New(void)
{
    BRTalkClient *client = (BRTalkClient *)calloc(1, sizeof *client);
    if (client == NULL) {
        return NULL;
    }
    client->sock = BRTalk_CreateSocket(FALSE);
    if (client->sock < 0) {
        free(client);
        return NULL;
    }
    client->state = BRTALK_CLIENT_CONNECTING;
    return client;
}

Bool BRTalkClient_Start(BRTalkClient *client, BRTalkClientStateCb stateCb,
                        BRTalkClientDisconnectCb disconnectCb, void *clientData)
{
    client->stateCb = stateCb;
    client->disconnectCb = disconnectCb;
    client->clientData = clientData;
    OmbrixStatus ret = Poll_Callback(MainClass(), POLL_FLAG_WRITE, BRTalkClient_PollCallback,
                                     client, POLL_DEVICE, client->sock, NULL);
    if (ret != OMBRIX_STATUS_SUCCESS) {
        Log("BRTALKCLIENT: Attempt to schedule poll callback failed, fd: %d, state: %u, "
            "ret: %u", client->sock, client->state, (uint32)ret);
        return FALSE;
    }
    if (BRTalk_Connect(client->sock) == 0 || errno == EINPROGRESS) {
        return TRUE;
    }
    Poll_CallbackRemove(MainClass(), POLL_FLAG_WRITE, BRTalkClient_PollCallback, client,
                        POLL_DEVICE);
    return FALSE;
}

BRTalkRequest *BRTalkClient_CreateBridge(BRTalkClient *client, BRTalkCreateDoneCb doneCb,
                                         void *clientData, const char *adapterName,
                                         const uint8 *token, size_t tokenLength,
                                         BRTalkAbortCb abortCb)
{
    if (client->state != BRTALK_CLIENT_CONNECTED || adapterName == NULL) {
        return NULL;
    }
    BRTalkCreatePayload *payload = (BRTalkCreatePayload *)calloc(1, sizeof *payload);
    if (payload == NULL || (payload->adapterName = strdup(adapterName)) == NULL) {
        free(payload);
        return NULL;
    }
    payload->token = token;
    payload->tokenLength = tokenLength;
    return SendRequest(client, BRTALK_MSG_CREA, (void (*)(void))doneCb, payload, clientData,
                       abortCb);
}

BRTalkRequest *BRTalkClient_LookupBridge(BRTalkClient *client, BRTalkLookupDoneCb doneCb,
                                         void *clientData, const char *name,
                                         BRTalkAbortCb abortCb)
{
    if (client->state != BRTALK_CLIENT_CONNECTED || name == NULL) {
        return NULL;
    }
    BRTalkLookupPayload *payload = (BRTalkLookupPayload *)calloc(1, sizeof *payload);
    if (payload == NULL || (payload->name = strdup(name)) == NULL) {
        free(payload);
        return NULL;
    }
    return SendRequest(client, BRTALK_MSG_LOOK, (void (*)(void))doneCb, payload, clientData,
                       abortCb);
}

Bool BRTalkClient_CancelRequest(BRTalkRequest *request)
{
    if (request != NULL && IsLive(request) && RingHolds(request->client, request)) {
        RingUnlink(request);
        Abort(request);
    }
    return TRUE;
}

void BRTalkClient_Destroy(BRTalkClient *client)
{
    if (client == NULL || client->destroyed) {
        return;
    }
    client->destroyed = TRUE;
    if (client->sock >= 0) {
        BRTalk_CloseSocket(&client->sock);
    }
    // Every registration goes, so that the loop never calls a freed client.
    RemoveRegistrations(client);
    while (client->pending != NULL) {
        BRTalkRequest *request = client->pending;
        RingUnlink(request);
        Abort(request);
    }
    if (client->dispatching == 0) {
        FreeClient(client);
    }
}

void BRTalkClient_PollCallback(void *clientData)
{
    BRTalkClient *client = (BRTalkClient *)clientData;
    client->dispatching++;
    switch (client->state) {
    case BRTALK_CLIENT_CONNECTING:
        OnWritable(client);
        break;
    case BRTALK_CLIENT_GREETING:
        OnGreetingData(client);
        break;
    case BRTALK_CLIENT_CONNECTED:
        OnConnectedData(client);
        break;
    default:
        Log("BRTALKCLIENT: Poll fired in DISCONNECTED state, fd: %d\n", client->sock);
        break;
    }
    client->dispatching--;
    if (client->destroyed) {
        if (client->dispatching == 0) {
            FreeClient(client);
        }
        return;
    }
    ScheduleReadAhead(client);
}
