// Host-guest file copy: the transport between the file-copy engine and the VM process.
#include "castrelGuestCopy.h"

#include <stdlib.h>
#include <string.h>

#include "castrelCallback.h"
#include "castrelGuestOps.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelVMConnect.h"
#include "file.h"

namespace {

const char kCopyName[] = "QuibVMCopyFileImpl";
const uint32 kReplaying = 0x2;
const int kGuestOsFamily = 4502;
const int32 kWindowsFamily = 0x2;
const uint8 kPacketCommonFlags = 0x80;

// Copy op slots: host path, guest path (freed with the op), direction, packet error.
enum { kSlotHostPath, kSlotGuestPath, kSlotDirection, kSlotPacketError };
// Packet op slots: the engine's reply function and its data, the copy op's cookie, 0.
enum { kSlotReplyFn, kSlotReplyData, kSlotCopyCookie, kSlotZero };

void *CookieData(const CastrelAsyncOp *op)
{
    return (void *)(uintptr_t)(uint32)op->cookie;
}

// The copy op behind a cookie the engine carried (its low word; the high half is 0).
CastrelAsyncOp *FindCopyOp(uint64 cookieLow)
{
    return CastrelAsyncOp_FindOpByOwnCookie((uint64)(uint32)cookieLow);
}

void FailPacket(HGFileCopyReplyFn reply, void *replyData)
{
    reply(FALSE, replyData, NULL, 0);
}

// The request of one packet: body {n, engine value, packet}, common flag 0x80 and the login's
// request flag. NULL past the request limit or without memory.
char *PacketRequest(CastrelAsyncOp *packetOp, const char *packet, size_t packetLength,
                    uint32 engineValue)
{
    if (packetLength > QUIBMSG_MAX_REQUEST_LENGTH) {
        return NULL;
    }
    CastrelGuestBody body;
    body.U32((uint32)packetLength).U32(engineValue).Bytes(packet, packetLength);
    CastrelVMRuntimeState *runtime = packetOp->vm->ruxConnection;
    char *request = CastrelGuestOp_BuildRequest(packetOp, body.Data(),
                                                runtime != NULL ? runtime->credentialType : 0,
                                                runtime != NULL ? runtime->credential : NULL);
    if (request == NULL) {
        return NULL;
    }
    ((QuibMsgHeader *)request)->commonFlags |= kPacketCommonFlags;
    if (runtime != NULL && (runtime->loginOptions & QUIB_REQUEST_FLAG_LOGIN_OPTION)) {
        CastrelGuestOp_AddRequestFlags(request, QUIB_REQUEST_FLAG_LOGIN_OPTION);
    }
    return request;
}

// Steps 5-7 of the entry under the VM's lock; *outOp is the op once allocated.
QuibError QueueCopy(CastrelVM *vm, QuibHandle job, const char *hostPath, const char *guestPath,
                    uint8 direction, CastrelAsyncOp **outOp)
{
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    if (runtime != NULL && (runtime->recordReplayState & kReplaying)) {
        return QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    }
    int32 code = direction == CASTREL_COPY_GUEST_TO_HOST
                     ? QUIB_COMMAND_COPY_FILE_FROM_GUEST_TO_HOST
                     : QUIB_COMMAND_COPY_FILE_FROM_HOST_TO_GUEST;
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(code, CastrelExecuteCopyFile,
                                                     QuibVMFinishCopyFile, NULL, vm, job);
    if (op == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    *outOp = op;
    op->slots[kSlotHostPath].text = strdup(hostPath);
    op->slots[kSlotGuestPath].text = strdup(guestPath);
    if (op->slots[kSlotHostPath].text == NULL || op->slots[kSlotGuestPath].text == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    op->slots[kSlotDirection].word = direction;
    op->slots[kSlotPacketError].word = QUIB_OK;
    CastrelAsyncOp_StartAsyncOp(op);
    return QUIB_OK;
}

}  // namespace

QuibHandle QuibVM_CopyFileFromGuestToHost(QuibHandle vmHandle, const char *guestPathName,
                                          const char *hostPathName, int32 options,
                                          QuibHandle propertyListHandle, QuibEventProc callback,
                                          void *clientData)
{
    (void)options;
    (void)propertyListHandle;
    return QuibVMCopyFileImpl(vmHandle, hostPathName, guestPathName, callback, clientData,
                              CASTREL_COPY_GUEST_TO_HOST);
}

QuibHandle QuibVM_CopyFileFromHostToGuest(QuibHandle vmHandle, const char *hostPathName,
                                          const char *guestPathName, int32 options,
                                          QuibHandle propertyListHandle, QuibEventProc callback,
                                          void *clientData)
{
    (void)options;
    (void)propertyListHandle;
    return QuibVMCopyFileImpl(vmHandle, hostPathName, guestPathName, callback, clientData,
                              CASTREL_COPY_HOST_TO_GUEST);
}

QuibHandle QuibVMCopyFileImpl(QuibHandle vmHandle, const char *hostPathName,
                              const char *guestPathName, QuibEventProc callback, void *clientData,
                              uint8 direction)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        CastrelGuestOp_LogError(kCopyName, QUIB_E_FAIL);
        return 0;
    }
    QuibError err = QUIB_OK;
    if (hostPathName == NULL || guestPathName == NULL) {
        err = CastrelGuestOp_LogError(kCopyName, QUIB_E_INVALID_ARG);
    } else if (!Quib_IsValidString(hostPathName) || !Quib_IsValidString(guestPathName)) {
        err = QUIB_E_INVALID_UTF8_STRING;
    } else if (direction == CASTREL_COPY_HOST_TO_GUEST && !File_Exists(hostPathName)) {
        err = QUIB_E_FILE_NOT_FOUND;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = err == QUIB_OK ? CastrelVMOfHandle(vmHandle, &record) : NULL;
    if (err == QUIB_OK && vm == NULL) {
        err = CastrelGuestOp_LogError(kCopyName, QUIB_E_INVALID_ARG);
    }
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
        return job;
    }
    CastrelLockHandleState(record);
    CastrelAsyncOp *op = NULL;
    err = QueueCopy(vm, job, hostPathName, guestPathName, direction, &op);
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK && op != NULL) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    } else if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
    }
    return job;
}

// The guest's family; 0 while the guest has not reported one (a VM that does not run, whose
// copy then ends with its first packet, or tools that leave it out).
static QuibError ReadGuestFamily(CastrelAsyncOp *op, int32 *family)
{
    *family = 0;
    if (op->vm == NULL || op->vm->vmHandleState == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    QuibError err = CastrelGetIntegerProperty(op->vm->vmHandleState, kGuestOsFamily, family);
    if (err == QUIB_E_UNRECOGNIZED_PROPERTY) {
        *family = 0;
        return QUIB_OK;
    }
    return err;
}

void CastrelExecuteCopyFile(CastrelAsyncOp *op)
{
    int32 family = 0;
    QuibError err = ReadGuestFamily(op, &family);
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
        return;
    }
    bool windows = (family & kWindowsFamily) != 0;
    uint32 flags = HGFC_OPT_SILENT | HGFC_OPT_REMOVE_ALL | (windows ? HGFC_OPT_WINDOWS_PATHS : 0);
    const char *hostPath = op->slots[kSlotHostPath].text;
    const char *guestPath = op->slots[kSlotGuestPath].text;
    void *cookie = CookieData(op);
    if (op->slots[kSlotDirection].word == CASTREL_COPY_GUEST_TO_HOST) {
        HGFileCopy_GetFile(hostPath, guestPath, QuibVMCopyFileSendPacket, cookie,
                           QuibVMCopyFileDoneCallback, cookie, flags | HGFC_OPT_REPLACE);
    } else {
        HGFileCopy_PutFile(hostPath, guestPath, QuibVMCopyFileSendPacket, cookie,
                           QuibVMCopyFileDoneCallback, cookie, flags);
    }
}

void QuibVMCopyFileSendPacket(const char *packet, size_t packetLength, void *sendData,
                              HGFileCopyReplyFn reply, void *replyData, uint32 engineValue)
{
    CastrelAsyncOp *copyOp = FindCopyOp((uintptr_t)sendData);
    if (copyOp == NULL) {
        FailPacket(reply, replyData);
        return;
    }
    CastrelAsyncOp *packetOp =
        CastrelAsyncOp_AllocAsyncOp(RUXI_HGFS_SEND_PACKET_COMMAND, CastrelAsyncOp_SendMsgToRUX,
                                    QuibVMCopyFileSendPacketCallback, NULL, copyOp->vm, 0);
    if (packetOp != NULL) {
        packetOp->slots[kSlotReplyFn].buffer = (void *)reply;
        packetOp->slots[kSlotReplyData].buffer = replyData;
        packetOp->slots[kSlotCopyCookie].word = (uint32)copyOp->cookie;
        packetOp->slots[kSlotZero].word = 0;
        packetOp->ruxMessage = PacketRequest(packetOp, packet, packetLength, engineValue);
    }
    if (packetOp == NULL || packetOp->ruxMessage == NULL) {
        if (packetOp != NULL) {
            CastrelAsyncOp_DeleteAsyncOp(packetOp);
        }
        copyOp->slots[kSlotPacketError].word = QUIB_E_OUT_OF_MEMORY;
        FailPacket(reply, replyData);
        return;
    }
    CastrelAsyncOp_StartAsyncOp(packetOp);
}

void QuibVMCopyFileSendPacketCallback(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    (void)jobHandle;
    HGFileCopyReplyFn reply = (HGFileCopyReplyFn)op->slots[kSlotReplyFn].buffer;
    void *replyData = op->slots[kSlotReplyData].buffer;
    CastrelAsyncOp *copyOp = FindCopyOp(op->slots[kSlotCopyCookie].word);
    if (copyOp == NULL) {
        QUIB_LOG("%s: the copy is gone (error %d)\n", __func__, (int)QUIB_E_CANCELLED);
        FailPacket(reply, replyData);
        return;
    }
    if (error != QUIB_OK) {
        copyOp->slots[kSlotPacketError].word = (uint64)error;
        FailPacket(reply, replyData);
        return;
    }
    uint64 length = 0;
    const uint8 *body = CastrelVMReplyBody(op->vm, &length);
    reply(TRUE, replyData, (const char *)body, body != NULL ? (size_t)length : 0);
}

Bool QuibVMCopyFileDoneCallback(Bool success, int status, void *sendData, void *doneData)
{
    (void)sendData;
    CastrelAsyncOp *op = FindCopyOp((uintptr_t)doneData);
    if (op == NULL) {
        return FALSE;
    }
    QuibError err = QUIB_OK;
    if (!success) {
        err = (QuibError)op->slots[kSlotPacketError].word;
        if (err == QUIB_OK) {
            err = status != 0 ? Quib_TranslateHgfsError(status)
                              : CastrelGuestOp_LogError(__func__, QUIB_E_FAIL);
        }
    }
    CastrelAsyncOp_FinishAsyncOp(err, op);
    return TRUE;
}

void QuibVMFinishCopyFile(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    if (quibLogLevel > 0) {
        QUIB_LOG("QuibVMFinishCopyFile. asyncOpType = %d, jobHandle = %d, err = %lld\n",
                 op->asyncOpType, jobHandle, (long long)error);
    }
    // The engine reports a missing host folder as a failure without status or as not found.
    bool hostFolderMayMiss = error == QUIB_E_FAIL || error == QUIB_E_FILE_NOT_FOUND;
    if (hostFolderMayMiss && op->asyncOpType == QUIB_COMMAND_COPY_FILE_FROM_GUEST_TO_HOST &&
        op->slots[kSlotHostPath].text != NULL) {
        Unicode directory = NULL;
        File_GetPathName(op->slots[kSlotHostPath].text, &directory, NULL);
        if (directory != NULL && *directory != '\0' && !File_Exists(directory)) {
            error = QUIB_E_FILE_NAME_INVALID;
        }
        free(directory);
    }
    if (jobHandle != 0) {
        QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
    }
}
