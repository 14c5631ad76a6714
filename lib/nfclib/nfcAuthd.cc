// Sessions through the authentication daemon: the connecting side (with or without a role
// and session id), the accepting side that stores sessions under ids, and the session list.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "cnx.h"
#include "ssl.h"
#include "log.h"
#include "nfc.h"
#include "nfcInt.h"
#include "pollRegistry.h"
#include "str.h"
#include "utilMem.h"

namespace {

// Nine characters of "ISSERVER ", one digit and the newline. The line has no length prefix, so
// both ends count on exactly 11 bytes.
const size_t kRoleLineSize = 11;       // "ISSERVER d\n"
// Counts the whole line with "SESSIONID " and the newline, which leaves at most 127 - 11 = 116
// characters for the id.
const uint32 kMaxSessionIdLine = 127;  // the length prefix's bound
const int kSlots = 100;
// In microseconds, the unit Poll_CB_RTime takes.
const int kUnclaimedDelayUs = 120000000;

// A slot is free exactly when id is NULL. A used slot owns its id, session and connection until
// ReleaseSlot frees them.
struct Slot {
    char *id;
    NfcSession *session;
    CnxConnection *connection;
    // Starts at 1 for the list itself. A find that takes a reference adds one, and each removal
    // call drops one.
    int32 references;
    // The highest count reached. A value of 1 at removal means that nobody ever took the session
    // up.
    int32 mostReferences;
    char *cleanup;  // the pending clean-up's own copy of the id, or NULL
};

// Guards slots, their contents and idCounter. It is not recursive, so code holding it must not
// call the NfcSessionList functions.
std::mutex listLock;
Slot *slots;  // kSlots entries once the first session is stored
int idCounter;

// Without hostAgent the name is the same with or without a user. With it, a ticket login gets
// "nfc" and a user login "ha-nfc", each with "ssl" added for TLS.
const char *ServiceName(Bool user, Bool hostAgent, Bool useSSL)
{
    if (!user && hostAgent) {
        return useSSL ? "nfcssl" : "nfc";
    }
    if (user && hostAgent) {
        return useSSL ? "ha-nfcssl" : "ha-nfc";
    }
    return useSSL ? "zorva-nfcssl" : "zorva-nfc";
}

// Parameters for the daemon: with a user it logs in with the password, without one the
// secret is a session ticket presented to the proxied service.
CnxAuthParams *NewParams(const char *host, int port, SSLVerifyParam *ssl, const char *user,
                         const char *secret, const char *service, Bool serviceConnectee)
{
    // Without a user the secret is left out of the login fields, because it is a ticket and goes
    // to the proxy connectee below.
    CnxAuthParams *params =
        CnxUtil_NewAuthParamsEx(host, port, ssl, user, user != NULL ? secret : NULL, NULL, NULL);
    if (user == NULL) {
        CnxUtil_SetConnecteeProxy(params, service, secret);
    } else if (serviceConnectee) {
        CnxUtil_SetConnecteeServerd(params, service);
    } else {
        CnxUtil_SetConnecteeZorva(params, service);
    }
    return params;
}

// Connects through the daemon and turns the handed-over descriptor into a client session.
const char *ConnectSession(CnxAuthParams *params, SSLVerifyParam *ssl, Bool useSSL,
                           volatile const uint8 *terminate, NfcSession **session,
                           CnxConnection **connection)
{
    *connection = Cnx_NewConnection();
    *session = NULL;
    // NULL comes back on success as well as here, so callers must test *session, not the returned
    // text, to learn the outcome.
    if (!Cnx_Connect(params, *connection)) {
        return NULL;  // the record's own text
    }
    // A daemon that talks TLS expects the handed-over stream to continue in TLS.
    useSSL = useSSL || Cnx_UsesSSL(*connection);
    int fd = Cnx_GetConnectionFd(*connection, TRUE);
    if (NfcNetSessionFromFdVerified(session, useSSL, FALSE, fd, ssl, terminate) != NFC_SUCCESS) {
        return "Error turning a connection into a session";
    }
    (*session)->role = NFC_ROLE_CLIENT;
    Nfc_InitSessionDefaults(*session);
    return NULL;
}

// The caller's own text wins, then the connection's last error, then a fixed text. The result is a
// new string in each case, and it must be fetched before the connection is freed.
char *FailureText(CnxConnection *connection, const char *own)
{
    if (own != NULL) {
        return Util_SafeStrdup(own);
    }
    char *text = NULL;
    Cnx_GetLastError(connection, &text);
    return text != NULL ? text : Util_SafeStrdup("Unknown error");
}

// Reads exactly length bytes with the read time-out and no pings: the prelude is raw.
Bool ReadRaw(NfcSession *session, void *buffer, size_t length, size_t *got)
{
    *got = 0;
    if (session->netOps == NULL) {
        return FALSE;
    }
    // A read that reports success but delivers fewer bytes still counts as failure. The count
    // stays in *got for the callers' log lines.
    return session->netOps->read(session->netHandle, buffer, length,
                                 Nfc_GetSettings().readTimeoutMs, got) == NFC_SUCCESS &&
           *got == length;
}

// The digit tells the peer its own role, so the caller passes the opposite of the role it takes
// itself: a side acting as server sends "ISSERVER 0".
Bool SendRoleLine(NfcSession *session, Bool peerIsServer)
{
    char line[32];
    size_t size = (size_t)Str_Sprintf(line, sizeof line, "ISSERVER %d\n", peerIsServer ? 1 : 0);
    if (size != kRoleLineSize) {
        Log("NfcNetAssignSessionRole: Invalid message size. Expected %zu, actual %zu\n",
            kRoleLineSize, size);
        return FALSE;
    }
    if (NfcNet_Send(session, line, size) != NFC_SUCCESS) {
        Log("NfcNetAssignSessionRole: Could not send the session role to the peer\n");
        return FALSE;
    }
    return TRUE;
}

// The id arrives as a four-byte length and then "SESSIONID <id>" with a newline. For the id
// "1700000000.5" (12 characters) the length is 10 + 12 + 1 = 23. The caller frees the returned
// copy; NULL means failure.
char *ReadSessionId(NfcSession *session)
{
    uint8 prefix[4];
    size_t got = 0;
    if (!ReadRaw(session, prefix, sizeof prefix, &got)) {
        Log("NfcNetReadSessionId: Failed to read the message header\n");
        return NULL;
    }
    // The most significant byte comes first here, unlike the little-endian integers of the NFC
    // messages.
    uint32 length = (uint32)prefix[0] << 24 | prefix[1] << 16 | prefix[2] << 8 | prefix[3];
    // Must come before the read below, since length decides how much is written into the fixed
    // buffer.
    if (length > kMaxSessionIdLine) {
        Log("NfcNetReadSessionId: The session id is longer than what is expected\n");
        return NULL;
    }
    // The extra zero byte keeps the line terminated for the log calls, even at the full 127 bytes.
    char line[kMaxSessionIdLine + 1] = {};
    if (!ReadRaw(session, line, length, &got)) {
        Log("NfcNetReadSessionId: Expected to read %d got %zd. Code %d\n", (int)length,
            (ssize_t)got, session->lastError);
        return NULL;
    }
    static const char prelude[] = "SESSIONID ";
    if (length < sizeof prelude - 1 || memcmp(line, prelude, sizeof prelude - 1) != 0) {
        Log("NfcNetReadSessionId: Message header did not match. Expected header %s, got full "
            "message %s\n",
            prelude, line);
        return NULL;
    }
    // Twelve is the ten-byte prelude, one id character and the newline, so an empty id is refused.
    if (length < 12) {
        Log("NfcNetReadSessionId:  Message is too short to have a session id\n");
        return NULL;
    }
    if (line[length - 1] != '\n') {
        Log("Message ID message is not terminated by a newline character\n");
        return NULL;
    }
    // sizeof prelude is 11 because it counts the terminating zero, which here stands in for the
    // newline to be dropped: 23 - 11 = 12 characters of id.
    return Util_SafeStrndup(line + sizeof prelude - 1, length - sizeof prelude);
}

Bool SendSessionId(NfcSession *session, const char *id)
{
    char line[kMaxSessionIdLine + 1];
    int size = snprintf(line, sizeof line, "SESSIONID %s\n", id);
    // snprintf returns the length the full line would have had, so an id that is too long is
    // refused instead of being sent cut off.
    if (size < 0 || (uint32)size > kMaxSessionIdLine) {
        return FALSE;
    }
    // The 127 bound makes the length fit the last byte, so the three higher bytes are zero.
    uint8 prefix[4] = {0, 0, 0, (uint8)size};
    if (NfcNet_Send(session, prefix, sizeof prefix) != NFC_SUCCESS) {
        Log("NfcSendSessionId: Failed to send the first portion of the authdSessionId %s\n", id);
        return FALSE;
    }
    if (NfcNet_Send(session, line, (size_t)size) != NFC_SUCCESS) {
        Log("NfcSendSessionId: Failed to send the second portion of the authdSessionId %s\n", id);
        return FALSE;
    }
    return TRUE;
}

// The role line of the connecting side: the digit says whether this side acts as server.
Bool ReceiveRole(NfcSession *session)
{
    // One byte more than is read, so that the line can be logged as a string.
    char line[kRoleLineSize + 1] = {};
    size_t got = 0;
    if (!ReadRaw(session, line, kRoleLineSize, &got)) {
        Log("NfcNetGetSessionRole: Expected %zd bytes, Got %zd bytes. Error Code %d\n",
            (ssize_t)kRoleLineSize, (ssize_t)got, session->lastError);
        return FALSE;
    }
    if (memcmp(line, "ISSERVER ", 9) != 0) {
        Log("NfcNetGetSessionRole: Read something other than the prelude. %s\n", line);
        return FALSE;
    }
    if (line[kRoleLineSize - 1] != '\n') {
        Log("NfcNetGetSessionRole: the message is not EOL terminated");
        return FALSE;
    }
    // Only '0' makes this side the client; any other character in that place makes it the server.
    Nfc_SetIsServer(session, line[9] != '0');
    return TRUE;
}

// Poll callback for a stored session whose waiting time has run out. data is the id copy made by
// ScheduleCleanup, and this function frees it whether or not a slot still refers to it.
void CleanUnconnected(void *data)
{
    char *id = NULL;
    {
        // The lock covers only the search and the copying of the id, because the removal below
        // takes the same lock again.
        std::lock_guard<std::mutex> hold(listLock);
        for (int i = 0; slots != NULL && i < kSlots; i++) {
            // Compares addresses, not text: the pointer identifies this one timer. If the slot was
            // released in the meantime nothing matches, and only data is freed.
            if (slots[i].cleanup == data) {
                // Cleared before the removal so that ReleaseSlot neither cancels this running
                // callback nor frees data a second time.
                slots[i].cleanup = NULL;
                id = Util_SafeStrdup(slots[i].id);
            }
        }
    }
    if (id != NULL) {
        NfcCleanUnconnectedSessionCB(id);
        free(id);
    }
    free(data);
}

// Frees what a slot held once it left the list. A pending clean-up that could still be
// cancelled is freed here; one already under way frees its own data.
void ReleaseSlot(Slot slot)
{
    // The function, pointer and flag are the ones ScheduleCleanup registered with; they identify
    // the timer.
    if (slot.cleanup != NULL && Poll_CB_RTimeRemove(CleanUnconnected, slot.cleanup, FALSE)) {
        free(slot.cleanup);
    }
    Nfc_FreeSession(slot.session);
    free(slot.id);
    if (slot.connection != NULL) {
        Cnx_FreeConnection(slot.connection);
    }
}

// Schedules the removal of a stored session that nobody takes up.
void ScheduleCleanup(const char *id)
{
    // Held across the registration too, so a timer that fires at once waits until the slot refers
    // to its data.
    std::lock_guard<std::mutex> hold(listLock);
    for (int i = 0; slots != NULL && i < kSlots; i++) {
        if (slots[i].id != NULL && strcmp(slots[i].id, id) == 0) {
            // A separate copy, because the slot's own id can be freed while the callback is still
            // under way.
            slots[i].cleanup = Util_SafeStrdup(id);
            Poll_CB_RTime(CleanUnconnected, slots[i].cleanup, kUnclaimedDelayUs, FALSE, NULL);
        }
    }
}

}  // namespace

Bool NfcNewAuthdConnectionEx(const char *host, SSLVerifyParam *ssl, const char *user,
                             const char *secret, Bool hostAgent, volatile const uint8 *terminate,
                             int port, Bool useSSL, NfcSession **session,
                             CnxConnection **connection, char **errorText)
{
    // hostAgent is used twice: here for the service name, and below to choose the kind of
    // connectee for a user login.
    const char *service = ServiceName(user != NULL, hostAgent, useSSL);
    if (user != NULL) {
        NfcLogDebug("Using username/password authentication, user=%s, useSSL=%d\n", user,
                    useSSL);
    } else {
        NfcLogDebug("Using proxy/session authentication, useSSL=%d\n", useSSL);
    }
    CnxAuthParams *params = NewParams(host, port, ssl, user, secret, service, hostAgent);
    const char *failure = ConnectSession(params, ssl, useSSL, terminate, session, connection);
    Bool ok = *session != NULL;
    // On failure the caller gets an error text to free and a NULL connection; on success
    // *errorText is not written.
    if (!ok) {
        *errorText = FailureText(*connection, failure);
        Log("NfcNewAuthdConnectionEx: Failed to connect to peer. Error: %s\n", *errorText);
        Cnx_FreeConnection(*connection);
        *connection = NULL;
    }
    CnxUtil_FreeAuthParams(params);
    return ok;
}

Bool NfcNewAuthdConnection(const char *host, const char *user, const char *secret, Bool hostAgent,
                           volatile const uint8 *terminate, int port, NfcSession **session,
                           CnxConnection **connection, char **errorText)
{
    // Passing FALSE for TLS does not rule it out: ConnectSession still turns it on when the daemon
    // connection uses it.
    return NfcNewAuthdConnectionEx(host, NULL, user, secret, hostAgent, terminate, port, FALSE,
                                   session, connection, errorText);
}

Bool NfcNewAuthdConnectionWithRole(const char *host, SSLVerifyParam *ssl, const char *user,
                                   const char *password, volatile const uint8 *terminate,
                                   int port, Bool useSSL, NfcSession **session, Bool actAsServer,
                                   CnxConnection **connection, char **sessionId, char **errorText)
{
    // The service is "nfc" whatever useSSL says; the flag only affects the stream made from the
    // descriptor.
    CnxAuthParams *params = NewParams(host, port, ssl, user, password, "nfc", TRUE);
    const char *failure = ConnectSession(params, ssl, useSSL, terminate, session, connection);
    CnxUtil_FreeAuthParams(params);
    if (*session != NULL) {
        Nfc_SetIsServer(*session, actAsServer);
        // The role goes out before the id is read, while the accepting side sends the id before it
        // reads the role. Both sides write first, so neither waits for the other to begin.
        if (!SendRoleLine(*session, !actAsServer)) {
            failure = "Error assigning role (server or client) to the peer";
        } else if ((*sessionId = ReadSessionId(*session)) == NULL) {
            failure = "Error reading the session id";
        } else {
            // Marked connected only after both halves of the exchange have succeeded.
            Nfc_SetConnected(*session, TRUE);
            return TRUE;
        }
        // Drops the half-made session, then joins the path of a failed connect, which frees the
        // connection.
        Nfc_FreeSession(*session);
        *session = NULL;
    }
    *errorText = FailureText(*connection, failure);
    Log("NfcNewAuthdConnection: Failed to connect to peer. Error: %s\n", *errorText);
    Cnx_FreeConnection(*connection);
    *connection = NULL;
    return FALSE;
}

// After a FALSE return the caller must look at *connection: it is still set, and still the
// caller's, if the session was never stored, and NULL if the list had already taken it.
Bool Nfc_CreateAndStoreSession(CnxConnection **connection)
{
    NfcSession *session = NULL;
    int fd = Cnx_GetConnectionFd(*connection, TRUE);
    if (NfcNetSessionFromFd(&session, FALSE, TRUE, fd, NULL, NULL, NULL) != NFC_SUCCESS) {
        // No session took the descriptor over, so it is closed here, unless there was none.
        if (fd >= 0) {
            close(fd);
        }
        Log("Nfc_CreateAndStoreSession: Failed to make a session out of a connection\n");
        return FALSE;
    }
    // Provisional: ReceiveRole replaces it with the role from the peer's line.
    session->role = NFC_ROLE_CLIENT;
    Nfc_InitSessionDefaults(session);
    char *id = NfcSessionList_AddSession(session, *connection);
    if (id == NULL) {
        Log("Nfc_CreateAndStoreSession: Failed to get a session id for a session\n");
        // With the list full, only the session is freed; the connection stays with the caller.
        Nfc_FreeSession(session);
        return FALSE;
    }
    *connection = NULL;
    Log("Nfc_CreateAndStoreSession: fd %d is session %p with id %s\n", fd, (void *)session, id);
    Bool sent = SendSessionId(session, id);
    if (!sent) {
        Log("Nfc_CreateAndStoreSession: Failed to send the sessionis %s\n", id);
    }
    // The role is read only if the id went out. The timer starts only after both steps, so the
    // failure path below has none pending.
    if (sent && ReceiveRole(session)) {
        ScheduleCleanup(id);
        free(id);
        return TRUE;
    }
    Log("Nfc_CreateAndStoreSession: Failed to get the session role for session %s\n", id);
    Bool removed = FALSE;
    int32 most = 0;
    // Without force this drops just the list's own reference. The session is freed unless someone
    // has already found it by id and taken a reference.
    Bool found = NfcSessionList_RemoveSession(id, FALSE, &removed, &most);
    NfcLogDebug("Nfc_CreateAndStoreSession: NfcSessionList_RemoveSession called. Found %d, "
                "wasRemoved: %d, maxRefs: %d\n",
                found, removed, most);
    free(id);
    // TRUE here means that the session was not freed by this call, for example because a finder's
    // reference still holds it in the list.
    return !removed;
}

// Unlike the stored variant, this one sends no id and reads no role line: the session is the
// server from the start. The connection stays with the caller on success and on failure.
Bool Nfc_CreateFsServerSession(CnxConnection *connection, NfcSession **session)
{
    int fd = Cnx_GetConnectionFd(connection, TRUE);
    if (NfcNetSessionFromFd(session, FALSE, TRUE, fd, NULL, NULL, NULL) != NFC_SUCCESS) {
        if (fd >= 0) {
            close(fd);
        }
        Log("Nfc_CreateFsServerSession: Failed to turn connection into a session\n");
        return FALSE;
    }
    (*session)->role = NFC_ROLE_SERVER;
    Nfc_InitSessionDefaults(*session);
    return TRUE;
}

char *NfcSessionList_AddSession(NfcSession *session, CnxConnection *connection)
{
    std::lock_guard<std::mutex> hold(listLock);
    // Created on first use. Zeroed memory makes every id NULL, so all slots start out free.
    if (slots == NULL) {
        slots = static_cast<Slot *>(Util_SafeCalloc(kSlots, sizeof(Slot)));
    }
    // Seconds since the epoch and a running number, such as "1700000000.0" and "1700000000.1"; the
    // number keeps ids made within one second apart.
    char *id = Str_Asprintf(NULL, "%d.%d", (int)time(NULL), idCounter++);
    for (int i = 0; i < kSlots; i++) {
        if (slots[i].id == NULL) {
            slots[i] = {id, session, connection, 1, 1, NULL};
            // The caller gets its own copy because the slot's id is freed with the slot, possibly
            // while the caller still uses it.
            return Util_SafeStrdup(id);
        }
    }
    Log("NfcSessionList_AddSession: No slot available to insert session id\n");
    free(id);
    return NULL;
}

// The session remains the list's. A caller that takes a reference gives it back with
// NfcSessionList_RemoveSession without force; one that does not has nothing that keeps the session
// from being freed.
NfcSession *NfcSessionList_FindSession(const char *id, Bool takeReference)
{
    std::lock_guard<std::mutex> hold(listLock);
    if (slots == NULL) {
        Log("NfcSessionList_FindSession: List is not initialized\n");
        return NULL;
    }
    for (int i = 0; i < kSlots; i++) {
        Slot *slot = &slots[i];
        if (slot->id != NULL && strcmp(slot->id, id) == 0 && slot->session != NULL) {
            if (takeReference) {
                slot->references++;
                slot->mostReferences = std::max(slot->mostReferences, slot->references);
            }
            return slot->session;
        }
    }
    NfcLogDebug("NfcSessionList_FindSession: Could not find session with id %s\n", id);
    return NULL;
}

Bool NfcSessionList_RemoveSession(const char *id, Bool force, Bool *removed, int32 *mostRefs)
{
    *removed = FALSE;
    Slot gone = {};
    {
        std::lock_guard<std::mutex> hold(listLock);
        Slot *slot = NULL;
        for (int i = 0; slots != NULL && i < kSlots && slot == NULL; i++) {
            if (slots[i].id != NULL && strcmp(slots[i].id, id) == 0) {
                slot = &slots[i];
            }
        }
        if (slot == NULL) {
            NfcLogDebug("NfcSessionList_RemoveSession: Could not find sessionId %s to remove\n",
                        id);
            return FALSE;
        }
        // The count drops on every call, and the test looks at the old value. With 2 references
        // and no force, 1 is left and the call returns TRUE with *removed FALSE and *mostRefs
        // unwritten. An old value of 1, or force, goes on to free the session.
        if (slot->references-- != 1 && !force) {
            return TRUE;
        }
        *mostRefs = slot->mostReferences;
        // The slot is copied and cleared under the lock, which makes it reusable at once. Freeing
        // and cancelling follow without the lock, which CleanUnconnected needs as well.
        gone = *slot;
        memset(slot, 0, sizeof *slot);
    }
    ReleaseSlot(gone);
    *removed = TRUE;
    return TRUE;
}

// Gives up the list's own reference. An unclaimed session goes from 1 to 0 and is freed. A claimed
// one goes from 2 to 1 and lives until its user removes it. One claimed and already given back is
// freed here too, but with a peak of 2, so nothing is logged.
void NfcCleanUnconnectedSessionCB(const char *id)
{
    Bool removed = FALSE;
    int32 most = 0;
    NfcSessionList_RemoveSession(id, FALSE, &removed, &most);
    if (removed && most == 1) {
        Log("NfcCleanUnconnectedSessionCB: The open session was not connected. So it was "
            "closed.\n");
    }
}

void Nfc_FreeSessionAndConnection(NfcSession *session, CnxConnection *connection)
{
    Nfc_FreeSession(session);
    if (connection != NULL) {
        Cnx_FreeConnection(connection);
    }
}

int NfcServeAndFreeConnection(NfcSession *session, CnxConnection *connection,
                              NfcProgressFn progress, void *progressData)
{
    // Returns only when the server loop ends. The connection is then freed whatever the code,
    // while the session is not freed in this function.
    int code = NfcServerLoop(session, progress, progressData);
    if (connection != NULL) {
        Cnx_FreeConnection(connection);
    }
    return code;
}
