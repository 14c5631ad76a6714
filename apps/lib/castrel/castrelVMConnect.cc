// The VM's connection to its VM process: connect thread, completion queue, handshake, end
// of the attempt, tools state, property cache and socket errors.
#include "castrelVMConnect.h"
#include "castrelUsb.h"
#include "castrelVMClone.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "asyncsocket.h"
#include "base64.h"
#include "castrelGuestLogin.h"
#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelHotDevice.h"
#include "castrelLog.h"
#include "castrelPropertyList.h"
#include "castrelThreads.h"
#include "castrelVMEvents.h"
#include "castrelVMPowerOps.h"
#include "cnx.h"
#include "cnxUnix.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "pollRegistry.h"
#include "log.h"
#include "preference.h"
#include "ssl.h"
#include "syncRecMutex.h"

namespace {

// The request flag that asks the VM process to answer even while it is busy.
const uint8 kCommonFlagUrgent = 0x40;
// Every request made by SendHandshakeRequest begins with this header, so a request body is copied
// in at this offset.
const uint32 kHeaderLength = sizeof(QuibCommandRequestHeader);

// The handshake sends 174, 50, 83 and 109 in that order, followed by
// QUIB_COMMAND_GET_RUX_DEVICE_STATE. Code 16 is not sent from here; it serves to look up a revert
// that is already running.
enum {
    QUIB_COMMAND_GET_HANDLE_STATE = 50,
    QUIB_CREATE_SESSION_KEY_COMMAND = 83,
    QUIB_COMMAND_LIST_USB_DEVICES = 109,
    QUIB_COMMAND_REVERT_TO_SNAPSHOT = 16,
    QUIB_COMMAND_GENERATE_NONCE = 174,
};

// Property ids taken out of the VM process's replies.
enum {
    // Read from the cache after the tools query; the ids below are read by the helpers of
    // QuibVMUpdatePropertyCache.
    kPropToolsState = 152,
    kPropUptime = 205,
    kPropPowerState = 129,
    kPropRecordReplayState = 224,
    kPropReplayDebuggerAttached = 267,
    kPropPauseState = 258,
    kPropConfigDictText = 4228,
    kPropVmsdDictText = 4229,
};

// Hands finished connect attempts from their threads to the poll loop. An attempt can be on both
// lists at once: on live until its thread is taken for joining, and on head once the thread has
// pushed it.
struct ConnectQueue {
    // Guards both lists as well as the next, liveNext and connectThread fields of the attempts on
    // them. No thread is joined while it is held, since a connect thread needs it to push its
    // attempt.
    SyncRecMutex lock;
    // Signalled after each push; its handle is what the poll loop watches.
    SyncEvent event;
    CastrelConnectToRUXState *head;  // newest first
    CastrelConnectToRUXState *live;  // the attempts whose thread is not joined yet
    // Set once the lock, the event and the poll callback exist. Until then no attempt may start,
    // because nothing would take it off the queue.
    bool ready;
};
// Static storage starts zeroed, so both lists are empty and ready is false before
// QuibVM_InitVMGlobalState runs.
ConnectQueue gQueue;

// Passes a NULL VM through as a NULL record, so completions can look up the record first and test
// once.
CastrelHandleState *RecordOf(CastrelVM *vm)
{
    return vm != NULL ? vm->vmHandleState : NULL;
}

CastrelVMRuntimeState *Runtime(CastrelVM *vm)
{
    return vm != NULL ? vm->ruxConnection : NULL;
}

// Does nothing for a VM without a record. The callers in this code hold the handle lock around it
// or are themselves called in the course of a cache update.
void ReportEvent(CastrelVM *vm, int32 eventType)
{
    if (CastrelHandleState *record = RecordOf(vm)) {
        RUXI_ReportEvent(record, eventType, 0);
    }
}

// Runs on the connect thread as its last use of the attempt. Once the queue lock is released the
// poll loop may finish and free the state, so the caller must not touch it afterwards.
void Push(CastrelConnectToRUXState *state)
{
    SyncRecMutex_Lock(&gQueue.lock);
    state->next = gQueue.head;
    gQueue.head = state;
    SyncRecMutex_Unlock(&gQueue.lock);
    // Signalled after the attempt is linked, so a woken loop finds it on the list.
    SyncEvent_Signal(&gQueue.event);
}

// Records the attempt's thread among the live ones (queue lock).
void Track(CastrelConnectToRUXState *state, CastrelThread *thread)
{
    SyncRecMutex_Lock(&gQueue.lock);
    state->connectThread = thread;
    state->liveNext = gQueue.live;
    gQueue.live = state;
    SyncRecMutex_Unlock(&gQueue.lock);
}

// The attempt's thread, for its caller to join; NULL when someone else has taken it.
CastrelThread *Untrack(CastrelConnectToRUXState *state)
{
    SyncRecMutex_Lock(&gQueue.lock);
    CastrelThread *thread = state->connectThread;
    // Clearing the pointer under the lock makes the first caller the only one to get the thread.
    // Three places may want to join it: the poll loop, CastrelVMStopConnectThread and
    // CastrelVMStopConnectThreads.
    state->connectThread = NULL;
    if (thread != NULL) {
        // Walks the links rather than the nodes, so removing the first entry rewrites gQueue.live
        // itself and needs no special case.
        for (CastrelConnectToRUXState **link = &gQueue.live; *link != NULL;
             link = &(*link)->liveNext) {
            if (*link == state) {
                *link = state->liveNext;
                break;
            }
        }
    }
    state->liveNext = NULL;
    SyncRecMutex_Unlock(&gQueue.lock);
    return thread;
}

// Takes the attempt pushed last, or returns NULL when the queue is empty. With A pushed before B,
// B is finished first; the attempts belong to different VMs' connections or to successive ones,
// and nothing here relies on their order.
CastrelConnectToRUXState *Pop()
{
    SyncRecMutex_Lock(&gQueue.lock);
    CastrelConnectToRUXState *state = gQueue.head;
    if (state != NULL) {
        gQueue.head = state->next;
        state->next = NULL;
    }
    SyncRecMutex_Unlock(&gQueue.lock);
    return state;
}

// Uses the monotonic clock, so setting the wall clock neither shortens nor extends the connect
// timeout. For example, 2 s and 500000000 ns give 2500000.
uint64 NowUs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64)now.tv_sec * 1000000 + (uint64)now.tv_nsec / 1000;
}

// Starts from what the host allows and can only add to it. For host types 3 and 4 the preference,
// off by default, adds the direct route; a result of 0 makes the connect thread give up without
// trying.
uint32 ConnectionTypes(CastrelVM *vm)
{
    uint32 types = vm->host->connectionTypes;
    int32 hostType = vm->host->hostType;
    if ((hostType == 3 || hostType == 4) &&
        Preference_GetBool(FALSE, "quib.automation.connectDirectly")) {
        types |= CASTREL_CONNECT_DIRECT;
    }
    return types;
}

// Releases whatever the attempt still owns. The SSL socket is tested first because with SSL
// clientSocket names the same descriptor, and closing both would close it twice. After
// CastrelVMInitAsyncSocket has handed the connection over, the fields are NULL and -1 and only the
// memory is freed.
void FreeState(CastrelConnectToRUXState *state)
{
    if (state->sslSock != NULL) {
        SSL_Shutdown(state->sslSock);  // closes the descriptor it wraps
    } else if (state->clientSocket >= 0) {
        close(state->clientSocket);
    }
    free(state);
}

// Sends the next request of the handshake (no body unless bodyLength); FALSE when no
// operation or request could be made.
bool SendHandshakeRequest(CastrelVM *vm, int32 code, CastrelAsyncOpCompletionProc completion,
                          const void *body, uint32 bodyLength, bool urgent)
{
    // The VM must have its runtime state here: it is used below without a test. The credential and
    // its type are put into each request, so a request built after the session key changes carries
    // the resealed credential.
    CastrelVMRuntimeState *runtime = Runtime(vm);
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(code, CastrelAsyncOp_SendMsgToRUX, completion, vm->host, vm, 0);
    if (op == NULL) {
        return false;
    }
    // The operation's cookie goes into the request so that the reply can be matched to the
    // operation.
    op->ruxMessage = QuibMsg_CreateRequest(kHeaderLength + bodyLength, code, op->cookie,
                                           (int)runtime->credentialType, runtime->credential);
    if (op->ruxMessage == NULL) {
        // An operation that was never started has no reply to complete it, so it is deleted here
        // and the caller ends the attempt or moves on.
        CastrelAsyncOp_DeleteAsyncOp(op);
        return false;
    }
    if (bodyLength > 0) {
        memcpy(op->ruxMessage + kHeaderLength, body, bodyLength);
    }
    if (urgent) {
        ((QuibMsgHeader *)op->ruxMessage)->commonFlags |= kCommonFlagUrgent;
    }
    CastrelAsyncOp_StartAsyncOp(op);
    return true;
}

// A uint32 length at offset and the bytes after start: inside the body, or FALSE.
bool LengthPrefixed(const uint8 *body, uint64 bodyLength, uint64 lengthOffset, uint64 start,
                    uint32 *outLength)
{
    // Both the four length bytes and the fixed part before start must be present before anything
    // is read. The sums are 64-bit, so a length near the uint32 maximum cannot wrap past the
    // check. For a session key, with the length at 8 and the key at 16, a 36-byte body admits a
    // key of 20 bytes (16 + 20 = 36) but not of 21.
    if (body == NULL || bodyLength < lengthOffset + 4 || bodyLength < start) {
        return false;
    }
    // Copied bytewise, since a body inside a message need not be aligned for a uint32.
    memcpy(outLength, body + lengthOffset, sizeof *outLength);
    return start + *outLength <= bodyLength;
}

// The serialised property list of a reply: uint32 length at byte 0, the list after it.
QuibError UpdateCacheFromReply(CastrelVM *vm)
{
    uint64 bodyLength = 0;
    const uint8 *body = CastrelVMReplyBody(vm, &bodyLength);
    uint32 listLength = 0;
    if (!LengthPrefixed(body, bodyLength, 0, 4, &listLength)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_MESSAGE_BODY, "property list past the reply");
    }
    // Skips the four length bytes; the bytes stay in the reply buffer, so the cache must be
    // updated before the message is replaced.
    return QuibVMUpdatePropertyCache(vm, (const char *)body + 4, listLength);
}

// What every completion of the handshake checks first: FALSE (the attempt then ends) when
// the operation, its VM, the attempt or the reply is missing.
bool HandshakeGoesOn(CastrelAsyncOp *op)
{
    // The tests go from the operation to the VM to its runtime, so a NULL anywhere along the way
    // ends in false. Without a VM there is no attempt to end and the caller simply returns.
    CastrelVM *vm = op != NULL ? op->vm : NULL;
    CastrelVMRuntimeState *runtime = Runtime(vm);
    if (runtime != NULL && runtime->connectState != NULL && runtime->message != NULL) {
        return true;
    }
    if (vm != NULL) {
        // The attempt is ended here, so a caller that gets false must return at once and not end
        // it again.
        CastrelVMFinishConnectingToRUX(vm);
    }
    return false;
}

// Tests for the property first, so that one the reply did not carry is passed over without a log
// line. A failed removal is logged and does not change the result of the update.
void RemoveFromCache(QuibPropertyList *cache, int32 id, const char *name)
{
    if (QuibPropertyList_PropertyExists(cache, id, 0) &&
        QuibPropertyList_RemoveFromImpl(cache, id) != QUIB_OK) {
        QUIB_LOG("%s: Failed to remove %s from VM property cache.\n", "QuibVMUpdatePropertyCache",
                 name);
    }
}

// Turns the reported uptime into the time the VM started. With a clock of 1000000 and an uptime of
// 300 the cache holds 999700; a negative uptime counts as 0 and gives the current time. With no
// uptime in the cache the VM counts as started now.
void UpdateUptime(QuibPropertyList *cache)
{
    int64 now = (int64)time(NULL);
    int64 reported = 0;
    if (QuibPropertyList_GetInt64(cache, kPropUptime, 0, &reported) == QUIB_OK) {
        // The VM process's uptime in seconds, kept within 0..now so the start time never
        // overflows or lies ahead.
        reported = std::clamp<int64>(reported, 0, now);
        QuibPropertyList_SetInt64(cache, kPropUptime, now - reported);
    } else {
        QuibPropertyList_SetInt64(cache, kPropUptime, now);
    }
}

void UpdatePowerState(CastrelVM *vm, QuibPropertyList *cache)
{
    const char *name = "QuibVMUpdatePropertyCache";
    int32 state = 0;
    // NULL when the cache is updated outside a connect attempt; the stop count is then not
    // compared and the reported state is used as it is.
    const CastrelConnectToRUXState *attempt = vm->ruxConnection->connectState;
    if (QuibPropertyList_GetInteger(cache, kPropPowerState, 0, &state) != QUIB_OK) {
        // Each attempt keeps the stop count it began with. If it began at 4 and the VM has since
        // been seen stopping, which makes the count 5, the reply is older than the stop and is
        // ignored.
        QUIB_LOG("%s: No VM power state reported by the RUX.\n", name);
    } else if (attempt != NULL && attempt->stopCountAtStart != vm->ruxConnection->stopCount) {
        // Answered before the VM was seen powering off or suspending, since the attempt began:
        // the older state must not mark a stopped VM running until its socket's close is seen.
        QUIB_LOG("%s: The VM stopped after the RUX reported its power state.\n", name);
    } else if (state & CASTREL_VM_POWERED_ON) {
        QUIB_LOG("%s: RUX reports the VM is powered on.\n", name);
        QuibVMMarkAndReportAsPoweredOn(vm);
    } else if (state & CASTREL_VM_POWERING_ON) {
        QUIB_LOG("%s: RUX reports the VM is powering on.\n", name);
        uint32 old = vm->ruxConnection->powerState;
        // Powering on replaces powered on, so the two are not set together here; the other bits
        // keep their values. The change is reported only if the word differs, so a repeated reply
        // raises no second event.
        vm->ruxConnection->powerState = (old & ~CASTREL_VM_POWERED_ON) | CASTREL_VM_POWERING_ON;
        if (vm->ruxConnection->powerState != old) {
            CastrelVMReportPowerStateChange(vm);
        }
    } else {
        QUIB_LOG("%s: Unexpected power state (%d) reported from the RUX.\n", name, state);
    }
}

void UpdateRecordReplayAndPause(CastrelVM *vm, QuibPropertyList *cache)
{
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    // Stays 0 when the reply lacks the property, which clears recordReplayState and reports
    // neither event. Both bits are tested separately, so a value of 3 reports events 12 and 14.
    int32 recordReplay = 0;
    QuibPropertyList_GetInteger(cache, kPropRecordReplayState, 0, &recordReplay);
    runtime->recordReplayState = (uint32)recordReplay;
    QUIB_LOG("QuibVMUpdatePropertyCache(): recordReplayState is %d\n", recordReplay);
    if (recordReplay & 0x1) {
        ReportEvent(vm, 12);
    }
    if (recordReplay & 0x2) {
        ReportEvent(vm, 14);
    }
    Bool debugger = FALSE;
    QuibPropertyList_GetBool(cache, kPropReplayDebuggerAttached, 0, &debugger);
    runtime->eventFlag = debugger ? 1 : 0;
    QUIB_LOG("QuibVMUpdatePropertyCache(): replayDebuggerAttached is %d\n", (int)debugger);
    if (debugger) {
        ReportEvent(vm, 29);
    }
    Bool paused = FALSE;
    // Unlike the two values above, a missing pause state leaves the current pause bit alone. This
    // works because QuibVMUpdatePropertyCache removes the property after each update, so an old
    // value cannot be taken for a new one.
    if (QuibPropertyList_GetBool(cache, kPropPauseState, 0, &paused) == QUIB_OK) {
        uint32 old = runtime->powerState;
        runtime->powerState =
            paused ? (old | CASTREL_VM_PAUSED) : (old & ~(uint32)CASTREL_VM_PAUSED);
        if (runtime->powerState != old) {
            ReportEvent(vm, 24);
        }
    }
}

QuibError UpdateDictionaryTexts(CastrelVM *vm, QuibPropertyList *cache)
{
    const char *name = "QuibVMUpdatePropertyCache";
    // The old texts go before the new ones are read, and the pointers are cleared with them.
    // Otherwise a failed read would leave pointers to freed memory, which the next update or
    // CastrelOnSocketError would free again.
    free(vm->configDictText);
    free(vm->vmsdDictText);
    vm->configDictText = vm->vmsdDictText = NULL;
    char *config = NULL;
    char *vmsd = NULL;
    if (CastrelVMGetDictText(cache, kPropConfigDictText, &config) != QUIB_OK) {
        QUIB_LOG("%s: Unable to get the CONFIG_DICT_TEXT from VM property cache.\n", name);
    }
    if (CastrelVMGetDictText(cache, kPropVmsdDictText, &vmsd) != QUIB_OK) {
        QUIB_LOG("%s: Unable to get the VMSD_DICT_TEXT from VM property cache.\n", name);
    }
    // The VM holds both texts or neither. If just one was read it is freed, and the call still
    // succeeds: the snapshot tree is left as it was, and the missing pair shows up as the log line
    // in QuibFinishGetDeviceProperties.
    if (config == NULL || vmsd == NULL) {
        free(config);
        free(vmsd);
        return QUIB_OK;
    }
    // The VM owns the two strings from here on, and they are in place before the snapshot tree is
    // updated.
    vm->configDictText = config;
    vm->vmsdDictText = vmsd;
    return QuibUpdateVmSnapshotTree(vm, TRUE);
}

// Re-seals the Base64 credential, sealed with oldKey, under newKey.
QuibError ResealCredential(CastrelVMRuntimeState *runtime, CryptoKey *newKey)
{
    const CryptoKeyedHash *mac = NULL;
    int32 cerr = CryptoKeyedHash_FromString("HMAC-SHA-1", &mac);
    if (cerr != CRYPTO_ERROR_SUCCESS) {
        return Quib_TranslateCryptoError(cerr);
    }
    uint8 *decoded = NULL;
    size_t decodedLength = 0;
    if (!Base64_EasyDecode(runtime->credential, &decoded, &decodedLength)) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    uint8 *plain = NULL;
    size_t plainLength = 0;
    uint8 *sealed = NULL;
    size_t sealedLength = 0;
    QuibError err = QUIB_OK;
    // The old session key must still be in place at this point. Decryption also checks the keyed
    // hash, so a credential sealed under some other key ends in an error instead of being sealed
    // again as garbage.
    cerr = CryptoKey_DecryptWithMAC(runtime->sessionKey, mac, decoded, decodedLength, &plain,
                                    &plainLength);
    if (cerr == CRYPTO_ERROR_SUCCESS) {
        cerr = CryptoKey_EncryptWithMAC(newKey, mac, plain, plainLength, &sealed, &sealedLength);
    }
    if (cerr != CRYPTO_ERROR_SUCCESS) {
        err = Quib_TranslateCryptoError(cerr);
    } else {
        char *text = NULL;
        if (!Base64_EasyEncode(sealed, sealedLength, &text)) {
            err = QUIB_E_OUT_OF_MEMORY;
        } else {
            // The old text is given up only once its replacement exists, so each failure above
            // leaves the credential readable with the old key.
            CastrelWipeCredential(&runtime->credential);
            runtime->credential = text;
        }
    }
    // The sealed bytes are wiped before their buffer is freed, and both Crypto_Free calls get the
    // length of their buffer along with it.
    CastrelWipeBytes(decoded, decodedLength);
    free(decoded);
    Crypto_Free(plain, plainLength);
    Crypto_Free(sealed, sealedLength);
    return err;
}

// Tells whether a power-on operation is in progress for the VM. The connect code uses it to choose
// who starts the VM and whether an attempt may be left waiting.
bool PowerOnActive(CastrelVM *vm)
{
    return CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_VM_POWERON, NULL) != NULL;
}

bool RevertWaitsForConnection(CastrelVM *vm)
{
    CastrelAsyncOp *revert =
        CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_REVERT_TO_SNAPSHOT, NULL);
    // A running revert counts only if bit 0x8 of its opSpecific[8] is set; other reverts do not
    // keep the attempt open.
    return revert != NULL && (revert->opSpecific[8] & 0x8);
}

}  // namespace

// Finds the body of the reply now held in runtime->message. The result points into that message
// and is not a copy, so it must not be freed and is good only while the message stays. On failure
// it returns NULL with a length of 0.
const uint8 *CastrelVMReplyBody(CastrelVM *vm, uint64 *outLength)
{
    CastrelVMRuntimeState *runtime = Runtime(vm);
    *outLength = 0;
    if (runtime == NULL || runtime->message == NULL) {
        return NULL;
    }
    QuibCommandResponseHeader header;
    // The header is copied out, so the message buffer need not be aligned for the structure.
    memcpy(&header, runtime->message, sizeof header);
    // Added in 64 bits, because two large uint32 lengths could otherwise wrap to a small sum. With
    // a header of 60, a body of 100 and a total of 150, the end at 160 lies past the message and
    // the reply is refused.
    uint64 end = (uint64)header.commonHeader.headerLength + header.commonHeader.bodyLength;
    if (header.commonHeader.headerLength < sizeof header ||
        end > header.commonHeader.totalMessageLength) {
        return NULL;
    }
    *outLength = header.commonHeader.bodyLength;
    return runtime->message + header.commonHeader.headerLength;
}

// Must succeed before any connection can be opened; until then QuibVM_AsyncOpenMessagePipeToVM
// answers QUIB_E_NOT_SUPPORTED. A call after success changes nothing.
QuibError QuibVM_InitVMGlobalState(void)
{
    if (gQueue.ready) {
        return QUIB_OK;
    }
    if (!SyncRecMutex_Init(&gQueue.lock, NULL)) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    if (!SyncEvent_Init(&gQueue.event)) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "QuibVM_InitVMGlobalState");
    }
    PollClassSet classes = PollClassSet_Singleton(POLL_CLASS_MAIN);
    // Adds a second class to the set by setting its bit in an array of 32-bit words: a class
    // numbered 35 would be bit 3 of word 1.
    classes.bits[POLL_CLASS_PAUSE / 32] |= 1u << (POLL_CLASS_PAUSE % 32);
    // Periodic, so the callback stays registered after it has fired and serves all later attempts.
    if (Poll_Callback(classes, POLL_FLAG_PERIODIC | POLL_FLAG_TAG | POLL_FLAG_READ,
                      CastrelVMOnAsyncSocketOpened, NULL, POLL_DEVICE,
                      SyncEvent_GetHandle(&gQueue.event), NULL) != OMBRIX_STATUS_SUCCESS) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    gQueue.ready = true;
    return QuibVMInitGlobalCloneState();
}

void QuibVMGlobalInitStub(void) {}

// Starts a connect attempt and returns before it is done; the outcome arrives through
// CastrelVMFinishConnectingToRUX on the poll loop. QUIB_OK therefore means that an attempt was
// started, is already running or is not needed, and not that the VM is connected.
QuibError QuibVM_AsyncOpenMessagePipeToVM(CastrelVM *vm, Bool openingVM, int32 unused)
{
    (void)unused;
    CastrelVMRuntimeState *runtime = Runtime(vm);
    QUIB_LOG("QuibVM_AsyncOpenMessagePipeToVM(), openingVM = %d, socket 0x%p\n", (int)openingVM,
             runtime != NULL ? (void *)runtime->automationAsyncSocket : NULL);
    if (runtime == NULL || runtime->connectState != NULL) {
        QUIB_LOG("QuibVM_AsyncOpenMessagePipeToVM(), already in progress, kicking out\n");
        return QUIB_OK;
    }
    CastrelHandleState *record = RecordOf(vm);
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    bool started = false;
    if (runtime->automationAsyncSocket != NULL) {
        QUIB_LOG("QuibVM_AsyncOpenMessagePipeToVM(), already have a socket, kicking out\n");
    } else if (!gQueue.ready) {
        err = QUIB_E_NOT_SUPPORTED;
    } else {
        auto *state = (CastrelConnectToRUXState *)calloc(1, sizeof(CastrelConnectToRUXState));
        if (state == NULL) {
            err = QUIB_E_OUT_OF_MEMORY;
        } else {
            // These fields are filled in before the thread exists, as it reads them without a
            // lock.
            state->vm = vm;
            state->openingVM = openingVM;
            // 0 is a valid descriptor, so -1 has to mark the absence of one; calloc alone would
            // make FreeState close descriptor 0.
            state->clientSocket = -1;
            state->stopCountAtStart = runtime->stopCount;
            // The daemon is asked to start the VM when the caller is not merely opening it, except
            // while a power-on with the GUI option is active. Opening a VM must not start it as a
            // side effect.
            state->daemonStartsVM =
                !openingVM &&
                !(PowerOnActive(vm) && (vm->powerOnOptions & QUIB_VMPOWEROP_LAUNCH_GUI));
            runtime->connectState = state;
            // Keeps the VM's record alive while the thread and the queue refer to it.
            // CastrelVMFinishConnectingToRUX gives this reference back.
            Quib_AddRefHandle(record->handleId);
            // Tracked under the VM's lock, which the loop thread takes before it joins.
            CastrelThread *thread =
                CastrelThreads_StartThread(CastrelVMConnectToRUXThreadProc, state);
            if (thread != NULL) {
                Track(state, thread);
                started = true;
            } else {
                // No thread means no push and no end of the attempt, so everything set up above is
                // undone here. A connectState left behind would make each later call return as
                // already in progress.
                runtime->connectState = NULL;
                free(state);
                Quib_ReleaseHandle(record->handleId);
                err = QUIB_E_OUT_OF_MEMORY;
            }
        }
    }
    CastrelUnlockHandleState(record);
    // An open waits for CastrelVMFinishOpen, and without a thread nobody else would call it. If a
    // socket already existed err is still QUIB_OK, and the open succeeds. The call is made after
    // the lock is released.
    if (openingVM && !started) {
        CastrelVMFinishOpen(vm, err);
    }
    return err;
}

// Body of the connect thread. It tries the permitted routes until one succeeds, a failure is
// final, the time is up or it is told to stop, then pushes the attempt with its result. It takes
// no handle lock, because another thread may hold that lock while joining it.
void CastrelVMConnectToRUXThreadProc(CastrelThread *thread)
{
    const char *name = "CastrelVMConnectToRUXThreadProc";
    auto *state = (CastrelConnectToRUXState *)thread->clientData;
    int32 timeoutSeconds = QuibConfig_GetInt(90, "quib.connectTimeoutInSeconds");
    int32 retryUs = QuibConfig_GetInt(500000, "quib.connectRetryInMicroseconds");
    // The defaults give 90 s as 90000000 us, with half a second between rounds, so at most about
    // 180 rounds when each fails at once. A negative setting becomes a huge unsigned value here,
    // so the deadline is then never reached.
    uint64 timeoutUs = (uint64)(int64)timeoutSeconds * 1000000;
    QUIB_LOG("%s: connectTimeoutInMicroseconds = %llu\n", name, (unsigned long long)timeoutUs);
    QUIB_LOG("%s: connectRetryInMicroseconds = %d\n", name, retryUs);
    if (state == NULL || state->vm == NULL || state->vm->host == NULL) {
        return;
    }
    CastrelThreadStartHook();
    CastrelVM *vm = state->vm;
    uint32 types = ConnectionTypes(vm);
    if (types == 0) {
        QUIB_LOG("%s: No supported connection types are available.\n", name);
        state->resultErr = QUIB_E_CANNOT_CONNECT_TO_VM;
    } else {
        uint64 start = NowUs();
        for (;;) {
            // Reset for each round, so that with only the daemon route allowed the test below sees
            // a failure and takes that route.
            state->resultErr = QUIB_E_CANNOT_CONNECT_TO_VM;
            if (types & CASTREL_CONNECT_DIRECT) {
                state->resultErr = CastrelVMDirectlyOpenSocketToRUX(state);
            }
            // The daemon is the second choice, tried when the direct route is not allowed or has
            // just failed. Its result replaces the direct one.
            if (state->resultErr != QUIB_OK && (types & CASTREL_CONNECT_THROUGH_AUTHD)) {
                state->resultErr = CastrelVMOpenSocketToRUXThroughAuthd(
                    vm, state->openingVM, &state->clientSocket, &state->sslSock, &state->useSSL);
            }
            // A permission error would come back the same on each retry, so it ends the loop at
            // once.
            if (state->resultErr == QUIB_E_HOST_USER_PERMISSIONS) {
                QUIB_LOG("CastrelVMConnectToRUXThreadProc. QUIB_E_HOST_USER_PERMISSIONS error\n");
                break;
            }
            if (state->resultErr == QUIB_OK) {
                QUIB_LOG("%s: Succeeded in connecting to automation socket.\n", name);
                break;
            }
            // A VM that is only being opened need not be running, so one failed round is enough
            // and the open is not held up for the whole timeout.
            if (state->openingVM) {
                QUIB_LOG(
                    "CastrelVMConnectToRUXThreadProc. Failed, but quitting since were just "
                    "opening.\n");
                break;
            }
            // Checked after a round, so at least one full try is made even with a timeout of 0. A
            // slow try can run past the deadline, since its own waiting is not cut short.
            if (NowUs() - start > timeoutUs || CastrelThreads_ShouldStop(thread)) {
                QUIB_LOG("%s: Timed out while trying to connect to the RUX.\n", name);
                break;
            }
            // A negative interval would turn into a very long sleep when made unsigned, so it
            // counts as no pause.
            usleep((useconds_t)(retryUs > 0 ? retryUs : 0));
        }
        QUIB_LOG("CastrelVMConnectToRUXThreadProc() finished connect loop\n");
    }
    Push(state);
    CastrelThreadEndHook();
}

// Connects without the daemon: makes a socket pair, reaches the VM process through its named pipe
// and passes one end over. The named connection serves only for that and is closed again; the
// automation traffic uses the pair.
QuibError CastrelVMDirectlyOpenSocketToRUX(CastrelConnectToRUXState *state)
{
    const char *name = "CastrelVMDirectlyOpenSocketToRUX";
    CastrelVM *vm = state->vm;
    if (vm->ruxFileName == NULL) {
        QUIB_LOG("CastrelVMDirectlyOpenSocketToRUX: ruxFileName is NULL.\n");
        return QUIB_E_CANNOT_CONNECT_TO_VM;
    }
    QUIB_LOG("CastrelVMDirectlyOpenSocketToRUX for VM (%s)\n", vm->ruxFileName);
    int mine = -1;
    int theirs = -1;
    if (!CnxUnix_SocketPair(&mine, &theirs)) {
        QUIB_LOG("CastrelVMDirectlyOpenSocketToRUX: Failed to create socket pair.\n");
        return QUIB_E_CANNOT_CONNECT_TO_VM;
    }
    // This is how long one connect may take, 60 s by default, and is separate from the retry
    // timeout of the connect thread.
    int32 timeoutSeconds = QuibConfig_GetInt(60, "quib.ruxSocketTimeoutInSeconds");
    QUIB_LOG("%s: ruxSocketTimeoutInMs = %d\n", name, timeoutSeconds * 1000);
    QuibError err = QUIB_E_CANNOT_CONNECT_TO_VM;
    int connection =
        CnxUnix_ConnectPath(vm->ruxFileName, CASTREL_AUTOMATION_PIPE_NAME "-fd", timeoutSeconds);
    if (connection < 0) {
        QUIB_LOG(
            "%s: Could not find the socket for the VM at %s.The VM is probably not "
            "running.\n",
            name, vm->ruxFileName);
    } else {
        int passed = CnxUnix_PassFD(connection, theirs, NULL, FALSE, FALSE, NULL);
        if (passed != 0) {
            QUIB_LOG("%s: Could not pass the fd (%d).\n", name, passed);
        } else {
            err = QUIB_OK;
            state->clientSocket = mine;
            // The attempt owns this end now; -1 keeps the close below from taking it away again.
            mine = -1;
        }
        close(connection);
    }
    // Closed on success too: passing a descriptor gives the receiver its own copy, and while this
    // one stayed open the kept end would not see the other side close.
    close(theirs);
    if (mine >= 0) {
        close(mine);
    }
    return err;
}

// Connects through the daemon with the details supplied by the back-end. The three outputs are
// written only on success, and the caller then owns the connection; on failure they keep their
// values.
QuibError CastrelVMOpenSocketToRUXThroughAuthd(CastrelVM *vm, Bool openingVM, int32 *outSocket,
                                               SSLSockStruct **outSSLSock, uint8 *outUseSSL)
{
    const char *name = "CastrelVMOpenSocketToRUXThroughAuthd";
    QUIB_LOG("CastrelVMOpenSocketToRUXThroughAuthd openingVM = %d\n", (int)openingVM);
    const CastrelVMOps *ops = vm != NULL ? CastrelGetVMBackEndOps(vm->vmHandleState) : NULL;
    // Only back-ends of other host types hand out the daemon's details.
    if (vm == NULL || vm->ruxFileName == NULL || ops == NULL || ops->getAuthdInfoProc == NULL) {
        QUIB_LOG("CastrelVMOpenSocketToRUXThroughAuthd: vm has NULL fields.\n");
        return QUIB_E_CANNOT_CONNECT_TO_VM;
    }
    // Host types 5, 6 and 10 are treated alike here: they get a different kind of connectee and
    // their own log text when the details are not available.
    int32 hostType = vm->host->hostType;
    bool serverHost = hostType == 5 || hostType == 6 || hostType == 10;
    if (hostType == QUIB_HOSTTYPE_SERVER) {
        QUIB_LOG("%s: host type %d does not connect through the daemon.\n", name, hostType);
        return QUIB_E_CANNOT_CONNECT_TO_VM;
    }
    char *hostName = NULL;
    char *userName = NULL;
    char *password = NULL;
    char *cfgPath = NULL;
    int32 port = 0;
    Bool useSSL = FALSE;  // the daemon's greeting decides, not the back-end's word
    QuibError err = ops->getAuthdInfoProc(vm->host->handleState->backEndData,
                                          vm->vmHandleState->handleId, &hostName, &port,
                                          &userName, &password, &cfgPath, &useSSL);
    CnxAuthParams *params = NULL;
    CnxConnection *connection = NULL;
    SSLSock sslSock = NULL;
    if (err != QUIB_OK) {
        QUIB_LOG(serverHost ? "%s: getAuthdInfoProc() failed for QOR, probably still getting "
                              "the MKS ticket\n"
                            : "%s: getAuthdInfoProc() failed\n",
                 name);
    } else {
        QUIB_LOG("CastrelVMOpenSocketToRUXThroughAuthd hostName = %s, port = %d\n",
                 hostName != NULL ? hostName : "(null)", port);
        // The back-end's configuration path is preferred; the VM's own file name stands in when
        // there is none.
        params = CnxUtil_NewAuthParams(hostName, port, userName, password,
                                       cfgPath != NULL ? cfgPath : vm->ruxFileName,
                                       CASTREL_AUTOMATION_PIPE_NAME);
        connection = params != NULL ? Cnx_NewConnection() : NULL;
        if (connection == NULL) {
            err = QUIB_E_OUT_OF_MEMORY;
        }
    }
    if (connection != NULL) {
        // Set before the thread started, cleared only after it was joined.
        CastrelConnectToRUXState *state = vm->ruxConnection->connectState;
        params->startVM = state != NULL && state->daemonStartsVM;
        params->connecteeType = serverHost ? CONNECTEE_TYPE_VM : CONNECTEE_TYPE_RAW_OLD;
        if (!Cnx_Connect(params, connection)) {
            err = Quib_TranslateAuthdError(Cnx_GetLastError(connection, NULL));
        } else {
            // The connection's state after the greeting decides on SSL, and this value also
            // becomes outUseSSL, which later selects how the async socket is attached.
            Bool sslRequired = Cnx_IsAuthenticated(connection);
            QUIB_LOG("CastrelVMOpenSocketToRUXThroughAuthd sslRequired = %d\n", (int)sslRequired);
            size_t nameLength = hostName != NULL ? strlen(hostName) : 0;
            // SSL needs the host name for verification and accepts at most 511 characters: 511
            // passes and 512 fails. Without SSL the length does not matter.
            if (sslRequired && nameLength > 511) {
                QUIB_LOG("server hostname too long, size = %d ( max = %d )\n", (int)nameLength,
                         511);
                err = QUIB_E_CANNOT_CONNECT_TO_VM;
            } else if (sslRequired) {
                // FALSE leaves the descriptor with the connection, which must still own it if
                // SSL_New fails.
                sslSock = SSL_New(Cnx_GetConnectionFd(connection, FALSE), TRUE);
                if (sslSock == NULL) {
                    err = QUIB_E_OUT_OF_MEMORY;
                } else {
                    // The SSL socket owns the descriptor now.
                    Cnx_GetConnectionFd(connection, TRUE);
                    SSLVerifyParam verify;
                    // The copy below brings no terminating zero, so the cleared structure has to
                    // supply it. Without a host name the field stays empty.
                    memset(&verify, 0, sizeof verify);
                    if (hostName != NULL) {
                        memcpy(verify.hostName, hostName, nameLength);
                    }
                    if (!SSL_ConnectAndVerify(sslSock, &verify)) {
                        QUIB_LOG("SSL_Connect failed when trying to connect to Authd: %s\n",
                                 verify.errorText);
                        err = QUIB_E_CANNOT_CONNECT_TO_VM;
                    }
                }
            }
            if (err == QUIB_OK) {
                *outUseSSL = sslRequired ? 1 : 0;
                *outSSLSock = sslSock;
                // With SSL the descriptor is the one the SSL socket wraps and closes.
                *outSocket =
                    sslRequired ? SSL_GetFd(sslSock) : Cnx_GetConnectionFd(connection, TRUE);
                // Ownership has passed to the caller, so the shutdown at the end must not see this
                // socket. If verification failed it is still set, and is shut down there.
                sslSock = NULL;
                QUIB_LOG("CastrelVMOpenSocketToRUXThroughAuthd() leaving\n");
            }
        }
    }
    free(hostName);
    free(userName);
    free(cfgPath);
    // The password is wiped rather than just freed like the other strings.
    CastrelWipeCredential(&password);
    CnxUtil_FreeAuthParams(params);
    Cnx_FreeConnection(connection);
    if (sslSock != NULL) {
        SSL_Shutdown(sslSock);
    }
    return err;
}

// Poll loop side of the queue: takes each finished attempt, joins its thread, attaches the async
// socket and sends the first handshake request. From then on the completions carry the attempt
// forward, each one sending the next request.
void CastrelVMOnAsyncSocketOpened(void *clientData)
{
    (void)clientData;
    // The event is cleared before the queue is emptied. In the opposite order a push between the
    // last Pop and the clearing would lose its signal, and that attempt would sit there until
    // another one came.
    SyncEvent_TryWait(&gQueue.event);
    QUIB_LOG("CastrelVMOnAsyncSocketOpened()\n");
    while (CastrelConnectToRUXState *state = Pop()) {
        CastrelVM *vm = state->vm;
        CastrelHandleState *record = RecordOf(vm);
        CastrelLockHandleState(record);
        // The thread has pushed its attempt: the join returns at once. NULL when the attempt's
        // end already joined it.
        CastrelThreads_StopThread(Untrack(state));
        QUIB_LOG("CastrelVMOnAsyncSocketOpened called. connectToRUXState->resultErr = %llu\n",
                 (unsigned long long)state->resultErr);
        CastrelVMRuntimeState *runtime = Runtime(vm);
        bool handshakeStarted = false;
        // Having no descriptor is acceptable if the VM already has an async socket, which is then
        // reused.
        if (state->resultErr == QUIB_OK &&
            (state->clientSocket != -1 || runtime->automationAsyncSocket != NULL)) {
            state->resultErr = CastrelVMInitAsyncSocket(vm, state);
        }
        if (runtime->automationAsyncSocket != NULL) {
            // A live socket contradicts powered off and suspended, so both bits go. If nothing is
            // left the VM is marked resetting, so that the state is not 0 while the handshake
            // finds out more.
            runtime->powerState &= ~(uint32)(CASTREL_VM_POWERED_OFF | CASTREL_VM_SUSPENDED);
            if (runtime->powerState == 0) {
                runtime->powerState = CASTREL_VM_RESETTING;
            }
            int32 hostType = vm->host->hostType;
            // For these host types the socket alone counts as proof that the VM is powered on; for
            // the others the replies of the handshake decide.
            if (hostType == 5 || hostType == 6 || hostType == 10) {
                runtime->powerState |= CASTREL_VM_POWERED_ON;
            }
            QUIB_LOG("CastrelVMOnAsyncSocketOpened. Send QUIB_COMMAND_GENERATE_NONCE command.\n");
            handshakeStarted = SendHandshakeRequest(vm, QUIB_COMMAND_GENERATE_NONCE,
                                                    CastrelVMFinishGetNonceFromRUX, NULL, 0, false);
        }
        CastrelUnlockHandleState(record);
        // Without a request in flight no completion will come, so the attempt has to be ended
        // here. This happens after the unlock; the call takes the lock itself.
        if (!handshakeStarted) {
            QUIB_LOG(
                "CastrelVMOnAsyncSocketOpened is done. Calling "
                "CastrelVMFinishConnectingToRUX\n");
            CastrelVMFinishConnectingToRUX(vm);
        }
    }
}

// Wraps the attempt's connection in an async socket, or takes the one already there, then installs
// the error callback and posts the first receive. The receive must be in place before a request is
// sent, or its reply would have nowhere to go.
QuibError CastrelVMInitAsyncSocket(CastrelVM *vm, CastrelConnectToRUXState *state)
{
    CastrelVMRuntimeState *runtime = Runtime(vm);
    QUIB_LOG("CastrelVMInitAsyncSocket. clientSocket %d sslSock %p\n", state->clientSocket,
             (void *)state->sslSock);
    int error = 0;
    AsyncSocket *socket = runtime->automationAsyncSocket;
    if (socket == NULL) {
        AsyncSocketPollParams params = {0, NULL, PollClassSet_Singleton(POLL_CLASS_MAIN)};
        socket = state->useSSL ? AsyncSocket_AttachToSSLSock(state->sslSock, &params, &error)
                               : AsyncSocket_AttachToFd(state->clientSocket, &params, &error);
        if (socket == NULL) {
            QUIB_LOG("CastrelVMInitAsyncSocket: Unable to attach the async socket (%d).\n", error);
            return QUIB_E_CANNOT_CONNECT_TO_VM;
        }
        // The VM owns the socket from here, and the attempt gives up both of its fields. FreeState
        // would otherwise close a descriptor that is in use.
        runtime->automationAsyncSocket = socket;
        state->clientSocket = -1;  // the socket owns the descriptor now
        state->sslSock = NULL;
    } else if (quibLogLevel > 8) {
        QUIB_LOG("CastrelVMInitAsyncSocket() already has an asyncsocket 0x%p\n", (void *)socket);
    }
    // The callbacks get the handle number and not a pointer, so one that arrives late looks the VM
    // up again instead of following a stale address.
    void *handleId = (void *)(uintptr_t)vm->vmHandleState->handleId;
    error = AsyncSocket_SetErrorFn(socket, CastrelOnSocketError, handleId);
    if (error != 0) {
        QUIB_LOG(
            "CastrelVMInitAsyncSocket: Unable to set the error function on the async "
            "socket (%d).\n",
            error);
        return QUIB_E_CANNOT_CONNECT_TO_VM;
    }
    // Tells the receive code that the next bytes are a reply header; the receive below asks for
    // exactly that many.
    runtime->awaitingHeader = 1;
    error = AsyncSocket_Recv(socket, runtime->replyHeader, sizeof runtime->replyHeader,
                             (void *)CastrelReceiveReply, handleId);
    if (error != 0) {
        QUIB_LOG(
            "CastrelVMInitAsyncSocket: Failed to receive first message from the async "
            "socket (%d).\n",
            error);
        return QUIB_E_CANNOT_CONNECT_TO_VM;
    }
    AsyncSocket_UseNodelay(socket, TRUE);
    return QUIB_OK;
}

// First completion of the handshake. It stores the nonce and asks for the handle state; the
// properties, the session key, the USB list and the device state follow, each requested from the
// completion before it.
void CastrelVMFinishGetNonceFromRUX(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    (void)jobHandle;
    const char *name = "CastrelVMFinishGetNonceFromRUX";
    QUIB_LOG("%s called. err = %llu.\n", name, (unsigned long long)error);
    if (!HandshakeGoesOn(op)) {
        return;
    }
    CastrelVM *vm = op->vm;
    CastrelVMRuntimeState *runtime = Runtime(vm);
    uint64 bodyLength = 0;
    const uint8 *body = CastrelVMReplyBody(vm, &bodyLength);
    if (error == QUIB_OK && (body == NULL || bodyLength < 8)) {
        error = QUIB_LOG_ERROR(QUIB_E_INVALID_MESSAGE_BODY, "nonce reply without its 8 bytes");
    }
    // With a vmKey the nonce is indispensable and its failure ends the attempt. Without one the
    // failure is logged, the old nonce values stay and the handshake goes on.
    if (error != QUIB_OK) {
        if (vm->vmKey != NULL) {
            runtime->connectState->resultErr =
                QUIB_LOG_ERROR(error, "Failed to get nonce from RUX");
            CastrelVMFinishConnectingToRUX(vm);
            return;
        }
        QUIB_LOG("%s: Failed to get nonce from RUX, err = %llu.\n", name,
                 (unsigned long long)error);
    } else {
        // The two halves are taken separately: bytes 0 to 3 are the low one and bytes 4 to 7 the
        // high one.
        memcpy(&runtime->nonceLow, body, 4);
        memcpy(&runtime->nonceHigh, body + 4, 4);
    }
    QUIB_LOG("%s: Send QUIB_COMMAND_GET_HANDLE_STATE command.\n", name);
    if (!SendHandshakeRequest(vm, QUIB_COMMAND_GET_HANDLE_STATE,
                              CastrelVMFinishGetPropertiesFromRUX, NULL, 0, false)) {
        CastrelVMFinishConnectingToRUX(vm);
    }
}

void CastrelVMFinishGetPropertiesFromRUX(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    (void)jobHandle;
    QUIB_LOG("CastrelVMFinishGetPropertiesFromRUX called. err = %llu.\n",
             (unsigned long long)error);
    if (!HandshakeGoesOn(op)) {
        return;
    }
    CastrelVM *vm = op->vm;
    // An error from the VM process skips the cache update but not the rest of the handshake. Only
    // a reply that arrived and could not be used ends the attempt here.
    if (error == QUIB_OK) {
        QuibError err = UpdateCacheFromReply(vm);
        // Stored before the attempt can end, because CastrelVMFinishConnectingToRUX reports what
        // resultErr holds.
        Runtime(vm)->connectState->resultErr = err;
        if (err != QUIB_OK) {
            CastrelVMFinishConnectingToRUX(vm);
            return;
        }
    }
    QUIB_LOG(
        "CastrelVMFinishGetPropertiesFromRUX. Send QUIB_CREATE_SESSION_KEY_COMMAND "
        "command.\n");
    // Sixteen zero bytes, then the key version the host asks for.
    uint8 body[20] = {0};
    uint32 version = 1;
    memcpy(body + 16, &version, sizeof version);
    if (!SendHandshakeRequest(vm, QUIB_CREATE_SESSION_KEY_COMMAND, CastrelVMFinishGetSessionKey,
                              body, sizeof body, false)) {
        CastrelVMFinishConnectingToRUX(vm);
    }
}

void CastrelVMFinishGetSessionKey(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    (void)jobHandle;
    QUIB_LOG("CastrelVMFinishGetSessionKey called. err = %llu.\n", (unsigned long long)error);
    if (!HandshakeGoesOn(op)) {
        return;
    }
    CastrelVM *vm = op->vm;
    CastrelVMRuntimeState *runtime = Runtime(vm);
    uint64 bodyLength = 0;
    const uint8 *body = CastrelVMReplyBody(vm, &bodyLength);
    uint32 keyLength = 0;
    // The length sits at byte 8, the flag at byte 12 and the key from byte 16. The check
    // guarantees at least 16 bytes, which also covers the flag.
    if (error == QUIB_OK && LengthPrefixed(body, bodyLength, 8, 16, &keyLength)) {
        memcpy(&runtime->sessionKeyFlag, body + 12, sizeof runtime->sessionKeyFlag);
        // A flag of 0 means that the key bytes are not used and the current session key stays.
        if (runtime->sessionKeyFlag != 0 &&
            QuibUpdateLocalSessionKey(runtime, body + 16, keyLength) != QUIB_OK) {
            CastrelVMFinishConnectingToRUX(vm);
            return;
        }
    } else if (error == QUIB_OK) {
        QUIB_LOG_ERROR(QUIB_E_INVALID_MESSAGE_BODY, "session key past the reply");
    }
    QUIB_LOG("CastrelVMFinishGetSessionKey. Send QUIB_COMMAND_LIST_USB_DEVICES command.\n");
    if (!SendHandshakeRequest(vm, QUIB_COMMAND_LIST_USB_DEVICES, CastrelVMFinishGetUSBState, NULL,
                              0, false)) {
        CastrelVMFinishConnectingToRUX(vm);
    }
}

// The USB list is optional: whether it was read, refused or malformed, the device state is
// requested next.
void CastrelVMFinishGetUSBState(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    (void)jobHandle;
    QUIB_LOG("CastrelVMFinishGetUSBState called. err = %llu.\n", (unsigned long long)error);
    if (!HandshakeGoesOn(op)) {
        return;
    }
    CastrelVM *vm = op->vm;
    uint64 bodyLength = 0;
    const uint8 *body = CastrelVMReplyBody(vm, &bodyLength);
    const char *patterns = NULL;
    const char *devices = NULL;
    if (error == QUIB_OK && CastrelUsbListReplyTexts(body, bodyLength, &patterns, &devices)) {
        QUIB_LOG("CastrelVMFinishGetUSBState call QuibTRQUpdateUSBDevices.\n");
        QuibTRQUpdateUSBDevices(vm, patterns, devices);
        // The USB update above runs without the handle lock; it is taken just to report the event.
        CastrelLockHandleState(vm->vmHandleState);
        ReportEvent(vm, 11);
        CastrelUnlockHandleState(vm->vmHandleState);
    } else if (error == QUIB_OK) {
        QUIB_LOG_ERROR(QUIB_E_INVALID_MESSAGE_BODY, "USB list past the reply");
    }
    QUIB_LOG("CastrelVMFinishGetUSBState. Send QUIB_COMMAND_GET_RUX_DEVICE_STATE command\n");
    if (!SendHandshakeRequest(vm, QUIB_COMMAND_GET_RUX_DEVICE_STATE, QuibFinishGetDeviceProperties,
                              NULL, 0, true)) {
        // If the request could not be sent, an active power-on or a waiting revert keeps the
        // attempt open, with connectState still set. Otherwise nothing else would end it, so it is
        // ended below.
        if (PowerOnActive(vm)) {
            QUIB_LOG("CastrelVMFinishGetUSBState will wait for a powerOn command to finish.\n");
            return;
        }
        if (RevertWaitsForConnection(vm)) {
            QUIB_LOG(
                "CastrelVMFinishGetUSBState will wait for a revert snapshot command to "
                "finish.\n");
            return;
        }
        QUIB_LOG("CastrelVMFinishGetUSBState. Call CastrelVMFinishConnectingToRUX\n");
        CastrelVMFinishConnectingToRUX(vm);
    }
}

// Last step of the handshake: updates the cache, confirms that the VM is running, starts the tools
// query and ends the attempt.
void QuibFinishGetDeviceProperties(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    (void)jobHandle;
    QUIB_LOG("QuibFinishGetDeviceProperties called. err = %llu.\n", (unsigned long long)error);
    if (!HandshakeGoesOn(op)) {
        return;
    }
    CastrelVM *vm = op->vm;
    CastrelLockHandleState(vm->vmHandleState);
    QuibError updateErr = QUIB_OK;
    if (error == QUIB_OK) {
        QUIB_LOG("QuibFinishGetDeviceProperties call QuibVMUpdatePropertyCache.\n");
        updateErr = UpdateCacheFromReply(vm);
    }
    if (updateErr == QUIB_OK && (vm->configDictText == NULL || vm->vmsdDictText == NULL)) {
        Log("%s: missing snapshot tree.\n", "QuibFinishGetDeviceProperties");
    }
    // A reply saying that the command is unknown still proves that the VM process is up and
    // answering. The code is compared by its low 16 bits, as the higher ones may carry more.
    if (error == QUIB_OK || (error & 0xFFFF) == QUIB_E_UNRECOGNIZED_COMMAND) {
        QuibVMMarkAndReportAsPoweredOn(vm);
        // This bit lets CastrelVMFinishConnectingToRUX complete a waiting power-on; it is set
        // before the attempt ends for that reason.
        vm->ruxConnection->powerState |= CASTREL_VM_CONFIRMED_RUNNING;
        ReportEvent(vm, 26);
    }
    // The query is not part of the attempt: its reply may arrive after the attempt has ended, and
    // its completion does not look at connectState.
    CastrelVMGetToolsProperties(vm);
    // Ending an attempt that is already over would take the error branch of
    // CastrelVMFinishConnectingToRUX and finish an open with QUIB_E_FAIL.
    if (Runtime(vm)->connectState != NULL) {
        QUIB_LOG("QuibFinishGetDeviceProperties. Call CastrelVMFinishConnectingToRUX\n");
        CastrelVMFinishConnectingToRUX(vm);
    }
    CastrelUnlockHandleState(vm->vmHandleState);
}

QuibError QuibUpdateLocalSessionKey(CastrelVMRuntimeState *runtime, const uint8 *keyBytes,
                                    uint32 keyLength)
{
    QUIB_LOG("QuibUpdateLocalSessionKey.\n");
    CryptoKey *newKey = NULL;
    if (CryptoKey_Import((const char *)keyBytes, keyLength, NULL, &newKey) !=
        CRYPTO_ERROR_SUCCESS) {
        Warning("Unable to import new session key.\n");
        newKey = NULL;
    }
    QuibError err = QUIB_OK;
    if (newKey != NULL && runtime->credential != NULL) {
        // A credential is sealed under the session key, so without the old key it cannot be moved
        // to the new one.
        if (runtime->sessionKey == NULL) {
            err = QUIB_LOG_ERROR(QUIB_E_FAIL, "QuibUpdateLocalSessionKey");
        } else {
            err = ResealCredential(runtime, newKey);
        }
    }
    // On failure the new key is dropped and the old one stays, so that the key and the credential
    // sealed with it still match.
    if (err != QUIB_OK) {
        CryptoKey_Free(newKey);
        return err;
    }
    CryptoKey_Free(runtime->sessionKey);
    runtime->sessionKey = newKey;
    return QUIB_OK;
}

// Stops and joins the thread of this VM's attempt without ending the attempt. The handle lock is
// held throughout, so that CastrelVMFinishConnectingToRUX cannot free the state between the test
// and Untrack.
void CastrelVMStopConnectThread(CastrelVM *vm)
{
    CastrelVMRuntimeState *runtime = Runtime(vm);
    CastrelHandleState *record = RecordOf(vm);
    if (runtime == NULL || record == NULL) {
        return;
    }
    CastrelHandleStateLock lock(record);
    CastrelConnectToRUXState *state = runtime->connectState;
    if (state == NULL) {
        return;
    }
    CastrelThread *thread = Untrack(state);
    // The thread takes no handle lock: it ends at its next retry and pushes its attempt,
    // which the loop thread still finishes.
    CastrelThreads_StopThread(thread);
}

// Stops the connect threads of all VMs. The attempts themselves stay where they are: on the queue
// if pushed, and still referenced by their VMs.
void CastrelVMStopConnectThreads(void)
{
    if (!gQueue.ready) {
        return;
    }
    // Taken under the queue's lock, joined without it: a thread ends by pushing its attempt.
    std::vector<CastrelThread *> threads;
    SyncRecMutex_Lock(&gQueue.lock);
    for (CastrelConnectToRUXState *state = gQueue.live; state != NULL; state = state->liveNext) {
        threads.push_back(state->connectThread);
        // Marks the thread as taken, so a later Untrack returns NULL and it is not joined a second
        // time.
        state->connectThread = NULL;
    }
    gQueue.live = NULL;
    SyncRecMutex_Unlock(&gQueue.lock);
    for (CastrelThread *thread : threads) {
        CastrelThreads_StopThread(thread);
    }
}

// Ends the current attempt: detaches it from the VM, completes the open or power-on that waited
// for it, runs the delayed operations, frees the state and gives back the handle reference. Each
// attempt must come here exactly once.
void CastrelVMFinishConnectingToRUX(CastrelVM *vm)
{
    CastrelVMRuntimeState *runtime = Runtime(vm);
    if (runtime == NULL) {
        return;
    }
    CastrelHandleState *record = RecordOf(vm);
    CastrelLockHandleState(record);
    CastrelConnectToRUXState *state = runtime->connectState;
    // Called with no attempt in progress: there is no result to pass on and no reference to give
    // back, so a waiting open is told it failed and nothing else is touched.
    if (state == NULL) {
        CastrelUnlockHandleState(record);
        QUIB_LOG_ERROR(QUIB_E_FAIL, "CastrelVMFinishConnectingToRUX");
        CastrelVMFinishOpen(vm, QUIB_E_FAIL);
        return;
    }
    // The attempt is over before anyone hears of it: a completion may start the next one (the
    // UI mounts the VM it has just opened), which must not find this one still in progress.
    runtime->connectState = NULL;
    QuibError result = state->resultErr;
    QUIB_LOG("CastrelVMFinishConnectingToRUX called. err = %llu.\n", (unsigned long long)result);
    // Decides whether a failure matters to an open. A powered-off VM gives no socket and a failed
    // result, so connected is false and the open still finishes with QUIB_OK. If a socket exists
    // and the handshake failed, the open gets the error.
    bool connected =
        runtime->automationAsyncSocket != NULL || (runtime->powerState & CASTREL_VM_POWERED_ON);
    CastrelAsyncOp *powerOn = CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_VM_POWERON, NULL);
    if (connected && result != QUIB_OK) {
        if (state->openingVM) {
            QUIB_LOG("CastrelVMFinishConnectingToRUX call CastrelVMFinishOpen.\n");
            CastrelVMFinishOpen(vm, result);
        } else if (powerOn != NULL) {
            QUIB_LOG("CastrelVMFinishConnectingToRUX Finish a powerOn command.\n");
            CastrelAsyncOp_FinishAsyncOp(result, powerOn);
        }
    } else if (state->openingVM) {
        QUIB_LOG("CastrelVMFinishConnectingToRUX Finish an open command.\n");
        CastrelVMFinishOpen(vm, QUIB_OK);
    } else if (result != QUIB_OK || (runtime->powerState & CASTREL_VM_CONFIRMED_RUNNING)) {
        if (powerOn != NULL) {
            QUIB_LOG("CastrelVMFinishConnectingToRUX Finish a powerOn command.\n");
            CastrelAsyncOp_FinishAsyncOp(result, powerOn);
        }
    } else {
        QUIB_LOG(
            "CastrelVMFinishConnectingToRUX. Not opening, but powerOn also didn't "
            "finish.\n");
    }
    // These come after the power-on itself has been completed; they get the same result, including
    // the success or failure of the attempt.
    CastrelAsyncOp_FinishAsyncOpsWaitingOnPowerOn(vm, result);
    QuibAsyncOp_RunDelayedOps(vm->delayedOps, CASTREL_DELAY_CONNECTING, TRUE);
    FreeState(state);
    // The handle number is read while the record is certain to exist. The reference is released
    // after the unlock, since the record may go away with it.
    QuibHandle handle = record->handleId;
    CastrelUnlockHandleState(record);
    Quib_ReleaseHandle(handle);
}

void CastrelVMGetToolsProperties(CastrelVM *vm)
{
    QUIB_LOG("CastrelVMGetToolsProperties.\n");
    CastrelVMResetToolsProperties(vm);
    // Marked urgent, so a busy VM process answers too. If the request cannot be sent nothing is
    // reported, and the properties stay as the reset left them.
    SendHandshakeRequest(vm, QUIB_COMMAND_GET_TOOLS_STATE, CastrelVMFinishGetToolsProperties, NULL,
                         0, true);
}

// Works without HandshakeGoesOn, because the connect attempt may be over by now. It must therefore
// check for itself that the VM is still powered on and that a reply is there.
void CastrelVMFinishGetToolsProperties(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    (void)jobHandle;
    CastrelVM *vm = op != NULL ? op->vm : NULL;
    CastrelHandleState *record = RecordOf(vm);
    if (record == NULL) {
        return;
    }
    CastrelLockHandleState(record);
    CastrelVMRuntimeState *runtime = Runtime(vm);
    if ((runtime->powerState & CASTREL_VM_POWERED_ON) && runtime->message != NULL) {
        bool read = true;
        if (error == QUIB_OK) {
            QUIB_LOG("CastrelVMFinishGetToolsProperties. Call QuibPropertyList_Deserialize.\n");
            uint64 bodyLength = 0;
            const uint8 *body = CastrelVMReplyBody(vm, &bodyLength);
            uint32 listLength = 0;
            // The short circuit keeps the parser from running on a list that does not fit into the
            // reply. A list that fails to parse leaves the tools bit unchanged.
            read = LengthPrefixed(body, bodyLength, 0, 4, &listLength) &&
                   QuibPropertyList_DeserializeUpdate(record->propertyCache, (const char *)body + 4,
                                                      listLength) == QUIB_OK;
        }
        if (read) {
            int32 toolsState = 0;
            QuibPropertyList_GetInteger(record->propertyCache, kPropToolsState, 0, &toolsState);
            // Just bit 0x2 counts: a state of 3 marks the tools as running and a state of 1 does
            // not. The bit is only ever set here; CastrelOnSocketError clears it.
            if (toolsState & 0x2) {
                runtime->powerState |= CASTREL_VM_TOOLS_RUNNING;
            }
        }
    } else if (!(runtime->powerState & CASTREL_VM_POWERED_ON)) {
        QUIB_LOG("CastrelVMFinishGetToolsProperties VM is not powered on.\n");
    }
    // The error is stored before event 9 is reported, so a listener can already read it. Both
    // happen on failure too, so that whoever waits for the tools state is not left waiting.
    runtime->toolsQueryError = error;
    ReportEvent(vm, 9);
    CastrelUnlockHandleState(record);
}

// Merges a serialised property list into the VM's cache and then derives the VM's state from it.
// The caller keeps the bytes. An empty list is allowed: nothing is parsed, but the derived state
// is still worked out from the cache.
QuibError QuibVMUpdatePropertyCache(CastrelVM *vm, const char *bytes, uint32 length)
{
    const char *name = "QuibVMUpdatePropertyCache";
    CastrelHandleState *record = RecordOf(vm);
    if (record == NULL || bytes == NULL || record->propertyCache == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QUIB_LOG("%s: Updating property cache for VM %s.\n", name,
             vm->ruxFileName != NULL ? vm->ruxFileName : "");
    QuibPropertyList *cache = record->propertyCache;
    QuibError err = length > 0 ? QuibPropertyList_DeserializeUpdate(cache, bytes, length) : QUIB_OK;
    if (err == QUIB_OK) {
        UpdateUptime(cache);
        // Comes before the pause update, which changes a single bit of the same power state word.
        UpdatePowerState(vm, cache);
        UpdateRecordReplayAndPause(vm, cache);
        err = UpdateDictionaryTexts(vm, cache);
    }
    // These four describe a moment and not a lasting property. They are removed after use, on
    // failure as well, so that the next reply without them is seen as lacking them and not as
    // repeating old values.
    RemoveFromCache(cache, kPropConfigDictText, "CONFIG_DICT_TEXT");
    RemoveFromCache(cache, kPropVmsdDictText, "VMSD_DICT_TEXT");
    RemoveFromCache(cache, kPropPauseState, "PAUSE_STATE");
    RemoveFromCache(cache, kPropPowerState, "POWER_STATE");
    return err;
}

// Runs when the automation socket fails or closes. It drops the socket and everything that
// depended on it, works out whether the VM was suspended or powered off, and finishes the jobs
// waiting for that.
void CastrelOnSocketError(int error, AsyncSocket *socket, void *clientData)
{
    (void)error;
    QUIB_LOG("CastrelOnSocketError.\n");
    QuibHandle handle = (QuibHandle)(uintptr_t)clientData;
    void *typeState = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_VM, &typeState);
    CastrelVM *vm = (CastrelVM *)typeState;
    // The VM may be gone or about to be destroyed by the time the callback arrives; its state is
    // then left alone.
    if (record == NULL || vm == NULL ||
        CastrelHandleHasFlags(
            record, CASTREL_HANDLE_FLAG_DELETED | CASTREL_HANDLE_FLAG_DESTROY_SCHEDULED)) {
        return;
    }
    if (socket == NULL) {
        QUIB_LOG("CastrelOnSocketError. Socket state was already closed\n");
        return;
    }
    CastrelLockHandleState(record);
    CastrelVMRuntimeState *runtime = Runtime(vm);
    // A late callback for an earlier socket must not tear down the connection that has replaced
    // it.
    if (runtime->automationAsyncSocket != socket) {
        CastrelUnlockHandleState(record);
        return;
    }
    Log("Detected automation socket close for VM (%s)\n",
        vm->ruxFileName != NULL ? vm->ruxFileName : "");
    if (quibLogLevel > 8) {
        QUIB_LOG("%s: closing aysnc socket 0x%p\n", "CastrelOnSocketError", (void *)socket);
    }
    AsyncSocket_Close(socket);
    // Cleared right after the close, since this pointer is what the rest of the code takes as the
    // sign of a connection.
    runtime->automationAsyncSocket = NULL;
    // No reply can come now: hot-device jobs still waiting would never finish.
    CastrelVMAbandonHotDeviceOps(vm, QUIB_E_VM_NOT_RUNNING);
    free(vm->configDictText);
    free(vm->vmsdDictText);
    vm->configDictText = vm->vmsdDictText = NULL;
    const CastrelVMOps *ops = CastrelGetVMBackEndOps(record);
    // A back-end with its own procedure handles the rest itself, so the reload, the power state
    // and the finishing of jobs below are skipped for it.
    if (ops != NULL && ops->socketClosedProc != NULL) {
        ops->socketClosedProc(vm);
        CastrelUnlockHandleState(record);
        return;
    }
    CastrelVMClearAllMessages(vm);
    QUIB_LOG("CastrelOnSocketError. Call QuibVM_ReloadState\n");
    QuibVM_ReloadState(vm);
    // Read after the reload, which may have changed it.
    uint32 state = runtime->powerState;
    // A VM that was suspending when the socket closed is taken to have finished, so it ends as
    // suspended; anything else ends as powered off. Each branch clears the opposite bit, so the
    // two are not set together.
    if (state & (CASTREL_VM_SUSPENDED | CASTREL_VM_SUSPENDING)) {
        state = (state & ~(uint32)CASTREL_VM_POWERED_OFF) | CASTREL_VM_SUSPENDED;
    } else {
        state = (state & ~(uint32)CASTREL_VM_SUSPENDED) | CASTREL_VM_POWERED_OFF;
    }
    // None of these can hold without a VM process. The suspending bit was tested above, before the
    // transitions are cleared here.
    state &= ~(uint32)(CASTREL_VM_POWERED_ON | CASTREL_VM_CONFIRMED_RUNNING | CASTREL_VM_PAUSED |
                       CASTREL_VM_POWER_TRANSITIONS | CASTREL_VM_TOOLS_RUNNING |
                       CASTREL_VM_BLOCKED_ON_MSG);
    runtime->powerState = state;
    CastrelVMResetToolsProperties(vm);
    CastrelVMReportPowerStateChange(vm);
    QuibVMUpdateRecordReplayState(vm, 0);
    CastrelVM *workingCopy =
        record->workingCopy != NULL ? (CastrelVM *)record->workingCopy->typeState : NULL;
    if (workingCopy != NULL) {
        QUIB_LOG("CastrelOnSocketError(), Found a working copy for the VM\n");
    }
    // Comes last, when the new power state is set and reported, so a job that completes here finds
    // the VM already stopped. A working copy is passed along so that its jobs can be finished too.
    QuibFinishJobsOnPowerOff(QUIB_OK, socket, vm, workingCopy);
    CastrelUnlockHandleState(record);
}

// Forces the VM's state to powered on without asking the VM process, and starts a connect attempt
// if there is neither a socket nor an active power-on. QUIB_OK does not mean that the connection
// exists; the attempt is still running then.
QuibError QuibVM_InsistIsPoweredOn(QuibHandle vmHandle)
{
    QUIB_LOG("QuibVM_InsistIsPoweredOn.\n");
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(record);
    CastrelVMRuntimeState *runtime = Runtime(vm);
    runtime->powerState &=
        ~(uint32)(CASTREL_VM_POWER_TRANSITIONS | CASTREL_VM_POWERED_OFF | CASTREL_VM_SUSPENDED);
    runtime->powerState |= CASTREL_VM_POWERED_ON;
    if (runtime->automationAsyncSocket == NULL && !PowerOnActive(vm)) {
        QUIB_LOG("QuibVM_InsistIsPoweredOn calls QuibVM_AsyncOpenMessagePipeToVM.\n");
        // Called with the handle lock held, and it takes the same lock again, so that lock must be
        // re-entrant.
        QuibVM_AsyncOpenMessagePipeToVM(vm, FALSE, 0);
    }
    CastrelUnlockHandleState(record);
    return QUIB_OK;
}
