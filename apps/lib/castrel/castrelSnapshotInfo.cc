// Snapshot screenshots, files and disks, and changes of a snapshot's information.
#include "castrelSnapshotInfo.h"

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelVM.h"
#include "castrelVMConnect.h"
#include "castrelVMEvents.h"
#include "snapshotQuery.h"
#include "snapshotScreen.h"
#include "unicode.h"

namespace {

const int32 kLocalHostType = 3;
const uint32 kSupportsSnapshots = 0x2;

bool HasTexts(const CastrelVM *vm)
{
    return vm->configDictText != NULL && vm->vmsdDictText != NULL;
}

bool ValidUTF8(const char *text)
{
    return text == NULL || Unicode_IsBufferValid(text, -1, STRING_ENCODING_UTF8);
}

// A snapshot handle and its VM, both locked (snapshot first); released in reverse.
class LockedSnapshot {
public:
    explicit LockedSnapshot(QuibHandle handle)
    {
        snapshot_ = CastrelSnapshotOfHandle(handle, &snapshotRecord_);
        if (snapshot_ == NULL) {
            return;
        }
        CastrelLockHandleState(snapshotRecord_);
        vm_ = CastrelVMOfHandle(snapshot_->vmHandle, &vmRecord_);
        if (vm_ != NULL) {
            CastrelLockHandleState(vmRecord_);
        }
    }
    ~LockedSnapshot()
    {
        if (vm_ != NULL) {
            CastrelUnlockHandleState(vmRecord_);
        }
        if (snapshot_ != NULL) {
            CastrelUnlockHandleState(snapshotRecord_);
        }
    }
    LockedSnapshot(const LockedSnapshot &) = delete;
    LockedSnapshot &operator=(const LockedSnapshot &) = delete;

    bool Found() const { return snapshot_ != NULL && vm_ != NULL; }
    CastrelSnapshot *snapshot() const { return snapshot_; }
    CastrelVM *vm() const { return vm_; }

private:
    CastrelHandleState *snapshotRecord_ = NULL;
    CastrelHandleState *vmRecord_ = NULL;
    CastrelSnapshot *snapshot_ = NULL;
    CastrelVM *vm_ = NULL;
};

// The strings of a list moved, in order, into a new array; the nodes are freed.
char **MoveStrings(SnapshotStringList *list, int32 count)
{
    char **names = (char **)calloc(count > 0 ? (size_t)count : 1, sizeof *names);
    int32 i = 0;
    while (list != NULL) {
        SnapshotStringList *next = list->next;
        if (names != NULL && i < count) {
            names[i++] = list->str;
        } else {
            free(list->str);
        }
        free(list);
        list = next;
    }
    return names;
}

const char *NthString(const SnapshotStringList *list, int32 index)
{
    for (int32 i = 0; list != NULL && i < index; i++) {
        list = list->next;
    }
    return list != NULL ? list->str : NULL;
}

char *CopyOrNull(const char *text)
{
    return text != NULL ? strdup(text) : NULL;
}

CastrelSetInfoArgs *ArgsOf(CastrelAsyncOp *op)
{
    return (CastrelSetInfoArgs *)op->slots[3].buffer;
}

void AppendU32(std::string *out, uint32 value)
{
    out->append((const char *)&value, sizeof value);
}

// The set-information request of a snapshot: fixed words, then name, description, tiers.
QuibError BuildSetInfoRequest(CastrelAsyncOp *op, const CastrelSnapshot *snapshot)
{
    const CastrelSetInfoArgs *args = ArgsOf(op);
    const char *name = op->slots[1].text != NULL ? op->slots[1].text : snapshot->displayName;
    const char *description = op->slots[2].text != NULL ? op->slots[2].text : snapshot->description;
    uint32 nameLength = name != NULL ? (uint32)strlen(name) + 1 : 0;
    uint32 descriptionLength = description != NULL ? (uint32)strlen(description) + 1 : 0;
    uint32 tierBytes = args->tierCount > 0 ? (uint32)args->tierCount * 4 : 0;
    std::string body;
    AppendU32(&body, (uint32)snapshot->uid);
    AppendU32(&body, args->useClientFlags ? args->clientFlags : snapshot->clientFlags);
    AppendU32(&body, (uint32)args->tierCount);
    AppendU32(&body, nameLength);
    AppendU32(&body, descriptionLength);
    AppendU32(&body, 0);
    AppendU32(&body, tierBytes);
    body.append(name != NULL ? name : "", nameLength);
    body.append(description != NULL ? description : "", descriptionLength);
    body.append((const char *)args->tierUids, tierBytes);
    uint64 total = sizeof(QuibCommandRequestHeader) + (uint64)body.size();
    if (total > UINT32_MAX) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    CastrelVMRuntimeState *runtime = op->vm->ruxConnection;
    char *request = QuibMsg_CreateRequest((uint32)total, op->asyncOpType, op->cookie,
                                          (int)runtime->credentialType, runtime->credential);
    if (request == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    memcpy(request + sizeof(QuibCommandRequestHeader), body.data(), body.size());
    op->ruxMessage = request;
    return QUIB_OK;
}

// The result of a set-information reply: 10001 when its list is cut short; the VM's texts and
// tree follow a list that is there.
QuibError ReadSetInfoReply(CastrelVM *vm)
{
    if (vm->ruxConnection == NULL || vm->ruxConnection->message == NULL) {
        QUIB_LOG("%s: Finishing snapshot SetInfo without receiving a response from the RUX\n",
                 "QuibSnapshotFinishSetInfo");
        return QUIB_OK;
    }
    uint64 bodyLength = 0;
    const uint8 *body = CastrelVMReplyBody(vm, &bodyLength);
    if (body == NULL || bodyLength < 4) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_MESSAGE_BODY, "short set-info reply");
    }
    uint32 n;
    memcpy(&n, body, sizeof n);
    if (n == 0) {
        return QUIB_OK;
    }
    if (bodyLength - 4 < n) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_MESSAGE_BODY, "set-info list past the reply");
    }
    if (CastrelVMParseSnapshotUpdate(vm, body + 4, n) != QUIB_OK) {
        QUIB_LOG("%s: Unable to refresh snapshot tree after SetInfo.\n",
                 "QuibSnapshotFinishSetInfo");
    }
    return QUIB_OK;
}

}  // namespace

QuibHandle QuibSnapshot_GetScreenshot(QuibHandle snapshotHandle, int32 unused1, int32 unused2,
                                      QuibEventProc callback, void *clientData)
{
    (void)unused1, (void)unused2;
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        return 0;
    }
    CastrelHandleState *record = NULL;
    CastrelSnapshot *snapshot = CastrelSnapshotOfHandle(snapshotHandle, &record);
    if (snapshot == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelLockHandleState(record);
    CastrelVM *vm = CastrelVMOfHandle(snapshot->vmHandle, NULL);
    CastrelAsyncOp *op =
        vm != NULL ? CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_GET_SNAPSHOT_SCREENSHOT,
                                                 QuibSnapshotExecuteGetScreenshot,
                                                 CastrelAsyncOp_GenericCompletion, NULL, vm, job)
                   : NULL;
    QuibHandle vmHandle = snapshot->vmHandle;
    if (op != NULL) {
        Quib_AddRefHandle(snapshotHandle);
        op->slots[0].handle = snapshotHandle;
    }
    CastrelUnlockHandleState(record);
    if (op == NULL) {
        QuibJob_FinishWithError(job, vmHandle,
                                vm == NULL ? QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL)
                                           : QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL));
        return job;
    }
    CastrelAsyncOp_StartAsyncOp(op);
    return job;
}

void QuibSnapshotExecuteGetScreenshot(CastrelAsyncOp *op)
{
    QuibError err = QUIB_E_NOT_SUPPORTED;
    char *data = NULL;
    uint64 size = 0;
    int32 hostType = 0;
    if (CastrelVMGetHostTypeOfVm(op->vm, &hostType) == QUIB_OK && hostType == kLocalHostType) {
        CastrelHandleState *record = NULL;
        CastrelSnapshot *snapshot = CastrelSnapshotOfHandle(op->slots[0].handle, &record);
        if (snapshot == NULL) {
            err = QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
        } else {
            CastrelLockHandleState(record);
            CastrelVM *vm = op->vm;
            SnapshotError read =
                HasTexts(vm)
                    ? Snapshot_GetSnapshotScreenshotFromBuffers(
                          vm->configDictText, vm->vmsdDictText, snapshot->uid, &data, &size)
                    : Snapshot_GetSnapshotScreenshot(vm->ruxFileName, NULL, vm->keyRing,
                                                     snapshot->uid, &data, &size);
            CastrelUnlockHandleState(record);
            err = SNAPSHOT_IS_SUCCESS(read) ? QUIB_OK : Quib_TranslatePackedSnapshotError(read);
        }
    }
    // The job's blob length is 32-bit.
    if (err == QUIB_OK && size > (uint64)INT32_MAX) {
        err = QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, "screenshot too large");
    }
    QuibHandle job = op->jobHandle;
    QuibJob_StartAsynchOpResultsFromOneVM(job, op->vmHandle, err);
    if (err == QUIB_OK && data != NULL && size != 0) {
        QuibJob_SaveBlobResult(job, JOB_RESULT_SCREEN_IMAGE_DATA, (int32)size, (const uint8 *)data);
        QuibJob_SaveIntegerResult(job, JOB_RESULT_SCREEN_IMAGE_SIZE, (int32)size);
    }
    free(data);
    QuibJob_FinishAsynchOpResultsFromOneVM(job);
    // The job is complete; the operation goes without finishing it again.
    op->completionProc = NULL;
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

QuibError QuibSnapshot_GetScreenshotEx(QuibHandle snapshotHandle, SnapshotScreenImages *images)
{
    LockedSnapshot locked(snapshotHandle);
    if (!locked.Found()) {
        return QUIB_E_INVALID_HANDLE;
    }
    CastrelSnapshot *snapshot = locked.snapshot();
    CastrelVM *vm = locked.vm();
    if (snapshot->backEndObject != NULL) {
        return QUIB_E_NOT_SUPPORTED;
    }
    if (vm->ruxFileName == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    SnapshotError err = HasTexts(vm)
                            ? Snapshot_GetSnapshotScreenshotExFromBuffers(
                                  vm->configDictText, vm->vmsdDictText, snapshot->uid, images)
                            : Snapshot_GetSnapshotScreenshotEx(vm->ruxFileName, NULL, vm->keyRing,
                                                               snapshot->uid, images);
    return SNAPSHOT_IS_SUCCESS(err) ? QUIB_OK : Quib_TranslatePackedSnapshotError(err);
}

SnapshotError CastrelGetSnapshotScreenshotForPath(const char *cfgPath, KeyLocatorState *dictionary,
                                                  KeySafeUserRing *keyRing, int32 uid,
                                                  char **outData, uint64 *outSize)
{
    QuibHandle vmHandle = 0;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    if (Quib_GetExistingHandleForPathName(0, cfgPath, CASTREL_PATH_KIND_CONFIG,
                                          CASTREL_HANDLE_TYPE_VM, &vmHandle)) {
        vm = CastrelVMOfHandle(vmHandle, &record);
    }
    SnapshotError err = SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    bool done = false;
    if (vm != NULL) {
        CastrelLockHandleState(record);
        if (QuibUpdateVmSnapshotTree(vm, TRUE) == QUIB_OK && HasTexts(vm)) {
            err = Snapshot_GetSnapshotScreenshotFromBuffers(vm->configDictText, vm->vmsdDictText,
                                                            uid, outData, outSize);
            done = true;
        }
    }
    if (!done) {
        err = Snapshot_GetSnapshotScreenshot(cfgPath, dictionary, keyRing, uid, outData, outSize);
    }
    if (vm != NULL) {
        CastrelUnlockHandleState(record);
    }
    if (vmHandle != 0) {
        Quib_ReleaseHandle(vmHandle);
    }
    return err;
}

QuibError QuibSnapshot_GetFileNames(QuibHandle snapshotHandle, char ***outNames, int32 *outCount)
{
    *outNames = NULL;
    *outCount = 0;
    LockedSnapshot locked(snapshotHandle);
    if (!locked.Found()) {
        return QUIB_E_INVALID_HANDLE;
    }
    CastrelSnapshot *snapshot = locked.snapshot();
    CastrelVM *vm = locked.vm();
    if (snapshot->backEndObject != NULL) {
        return QUIB_E_NOT_SUPPORTED;
    }
    if (vm->ruxFileName == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    SnapshotStringList *list = NULL;
    int count = 0;
    SnapshotError err =
        HasTexts(vm) ? Snapshot_ListSnapshotFilesFromBuffers(vm->configDictText, vm->vmsdDictText,
                                                             snapshot->uid, &list, &count)
                     : Snapshot_ListSnapshotFiles(vm->ruxFileName, NULL, vm->keyRing, snapshot->uid,
                                                  &list, &count);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Snapshot_FreeStringList(list);
        return Quib_TranslatePackedSnapshotError(err);
    }
    char **names = MoveStrings(list, count);
    if (names == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    *outNames = names;
    *outCount = count;
    return QUIB_OK;
}

namespace {

// The snapshot's disk lists, read once (screenshot entries have none).
QuibError LoadDisks(QuibHandle snapshotHandle, int32 deviceType, bool outputsGiven,
                    const std::function<void(CastrelSnapshot *)> &use)
{
    if (deviceType != QUIB_DEVICE_TYPE_DISK || !outputsGiven) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    LockedSnapshot locked(snapshotHandle);
    if (!locked.Found()) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelSnapshot *snapshot = locked.snapshot();
    CastrelVM *vm = locked.vm();
    if (snapshot->backEndObject != NULL) {
        return QUIB_E_NOT_SUPPORTED;
    }
    QuibError err = CastrelUpdateDynamicSnapshotState(snapshot);
    if (err != QUIB_OK) {
        return err;
    }
    if (snapshot->type != CASTREL_SNAPSHOT_TYPE_SCREENSHOT && !snapshot->disksLoaded) {
        SnapshotStringList *nodes = NULL, *files = NULL;
        int count = 0;
        SnapshotError read =
            HasTexts(vm)
                ? Snapshot_GetDisksOfSnapshotFromBuffers(vm->configDictText, vm->vmsdDictText,
                                                         snapshot->uid, &nodes, &files, &count)
                : Snapshot_GetDisksOfSnapshot(vm->ruxFileName, NULL, NULL, snapshot->uid, &nodes,
                                              &files, &count);
        if (!SNAPSHOT_IS_SUCCESS(read)) {
            Snapshot_FreeStringList(nodes);
            Snapshot_FreeStringList(files);
            return Quib_TranslatePackedSnapshotError(read);
        }
        Snapshot_FreeStringList(snapshot->diskFileNames);
        Snapshot_FreeStringList(snapshot->diskNodeNames);
        snapshot->diskFileNames = files;
        snapshot->diskNodeNames = nodes;
        snapshot->numDisks = (uint32)count;
        snapshot->disksLoaded = TRUE;
    }
    use(snapshot);
    return QUIB_OK;
}

}  // namespace

QuibError QuibSnapshot_GetNumDevices(QuibHandle snapshotHandle, int32 deviceType, int32 *outCount)
{
    if (outCount != NULL) {
        *outCount = 0;
    }
    return LoadDisks(snapshotHandle, deviceType, outCount != NULL, [&](CastrelSnapshot *s) {
        *outCount = s->type == CASTREL_SNAPSHOT_TYPE_SCREENSHOT ? 0 : (int32)s->numDisks;
    });
}

QuibError QuibSnapshot_GetDevice(QuibHandle snapshotHandle, int32 deviceType, int32 index,
                                 char **outFileName, char **outNodeName)
{
    if (outFileName != NULL) {
        *outFileName = NULL;
    }
    if (outNodeName != NULL) {
        *outNodeName = NULL;
    }
    return LoadDisks(snapshotHandle, deviceType, outFileName != NULL && outNodeName != NULL,
                     [&](CastrelSnapshot *s) {
                         if (s->type == CASTREL_SNAPSHOT_TYPE_SCREENSHOT || index < 0) {
                             return;
                         }
                         *outFileName = CopyOrNull(NthString(s->diskFileNames, index));
                         *outNodeName = CopyOrNull(NthString(s->diskNodeNames, index));
                     });
}

QuibError QuibSnapshot_InternalOnlyChangeProperties(QuibHandle snapshotHandle,
                                                    const char *displayName,
                                                    const char *description, Bool useClientFlags,
                                                    uint32 clientFlags, int32 tierCount,
                                                    const uint32 *tierUids)
{
    if (!ValidUTF8(displayName) || !ValidUTF8(description)) {
        return QUIB_E_INVALID_UTF8_STRING;
    }
    LockedSnapshot locked(snapshotHandle);
    if (!locked.Found()) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelSnapshot *snapshot = locked.snapshot();
    CastrelVM *vm = locked.vm();
    if (displayName == NULL) {
        displayName = snapshot->displayName;
    }
    if (description == NULL) {
        description = snapshot->description;
    }
    if (!useClientFlags) {
        clientFlags = snapshot->clientFlags;
    }
    if (snapshot->backEndObject != NULL) {
        return QUIB_OK;
    }
    // The library may free the snapshot's texts through the refresh below: keep copies.
    std::string name = displayName != NULL ? displayName : "";
    std::string text = description != NULL ? description : "";
    SnapshotError err = Snapshot_SetInfo(vm->ruxFileName, NULL, vm->keyRing, snapshot->uid,
                                         displayName != NULL ? name.c_str() : NULL,
                                         description != NULL ? text.c_str() : NULL,
                                         (int)clientFlags, tierCount, (const int *)tierUids);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return Quib_TranslatePackedSnapshotError(err);
    }
    QuibError result = QuibUpdateVmSnapshotTree(vm, TRUE);
    return result == QUIB_OK ? CastrelUpdateDynamicSnapshotState(snapshot) : result;
}

QuibHandle QuibSnapshot_InternalOnlyChangePropertiesAsync(QuibHandle snapshotHandle,
                                                          const char *displayName,
                                                          const char *description,
                                                          Bool useClientFlags, uint32 clientFlags,
                                                          int32 tierCount, const uint32 *tierUids,
                                                          QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    if (!ValidUTF8(displayName) || !ValidUTF8(description)) {
        QuibJob_FinishWithError(job, 0, QUIB_E_INVALID_UTF8_STRING);
        return job;
    }
    CastrelSnapshot *snapshot = CastrelSnapshotOfHandle(snapshotHandle, NULL);
    CastrelHandleState *vmRecord = NULL;
    CastrelVM *vm = snapshot != NULL ? CastrelVMOfHandle(snapshot->vmHandle, &vmRecord) : NULL;
    if (vm == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    QuibHandle vmHandle = snapshot->vmHandle;
    CastrelLockHandleState(vmRecord);
    uint32 tiers = tierCount > 0 && tierUids != NULL ? (uint32)tierCount : 0;
    CastrelSetInfoArgs *args =
        (CastrelSetInfoArgs *)calloc(1, sizeof(CastrelSetInfoArgs) + tiers * sizeof(uint32));
    CastrelAsyncOp *op = args != NULL
                             ? CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_SET_SNAPSHOT_INFO,
                                                           QuibSnapshotExecuteSetInfo,
                                                           QuibSnapshotFinishSetInfo, NULL, vm, job)
                             : NULL;
    if (op != NULL) {
        args->useClientFlags = useClientFlags ? 1 : 0;
        args->clientFlags = clientFlags;
        args->tierCount = tiers > 0 ? tierCount : (tierCount > 0 ? 0 : tierCount);
        if (tiers > 0) {
            memcpy(args->tierUids, tierUids, tiers * sizeof(uint32));
        }
        Quib_AddRefHandle(snapshotHandle);
        op->slots[0].handle = snapshotHandle;
        op->slots[1].text = CopyOrNull(displayName);
        op->slots[2].text = CopyOrNull(description);
        op->slots[3].buffer = args;
    } else {
        free(args);
    }
    CastrelUnlockHandleState(vmRecord);
    if (op == NULL) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL));
        return job;
    }
    CastrelAsyncOp_StartAsyncOp(op);
    return job;
}

void QuibSnapshotExecuteSetInfo(CastrelAsyncOp *op)
{
    CastrelVM *vm = op->vm;
    if (vm == NULL || vm->vmHandleState == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    CastrelHandleState *vmRecord = vm->vmHandleState;
    CastrelLockHandleState(vmRecord);
    CastrelSetInfoArgs *args = ArgsOf(op);
    QuibError err = QUIB_OK;
    bool send = false;
    if (vm->ruxConnection != NULL && vm->ruxConnection->automationAsyncSocket != NULL) {
        CastrelSnapshot *snapshot = CastrelSnapshotOfHandle(op->slots[0].handle, NULL);
        err = snapshot == NULL ? QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL)
                               : BuildSetInfoRequest(op, snapshot);
        if (err == QUIB_OK) {
            args->sentToVM = 1;
            send = true;
        }
    }
    CastrelUnlockHandleState(vmRecord);
    if (!send && err == QUIB_OK) {
        // Takes the snapshot's lock before the VM's, so it runs outside the VM lock.
        err = QuibSnapshot_InternalOnlyChangeProperties(
            op->slots[0].handle, op->slots[1].text, op->slots[2].text, args->useClientFlags,
            args->clientFlags, args->tierCount, args->tierCount > 0 ? args->tierUids : NULL);
    }
    if (send) {
        CastrelAsyncOp_SendMsgToRUX(op);
    } else {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    }
}

void QuibSnapshotFinishSetInfo(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    CastrelSetInfoArgs *args = ArgsOf(op);
    if (error == QUIB_OK && args != NULL && args->sentToVM && op->vm != NULL) {
        error = ReadSetInfoReply(op->vm);
    }
    if (jobHandle != 0) {
        QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
    }
}

SnapshotError QuibVM_GetSnapshotTreeObsolete(const char *cfgPath, KeyLocatorState *dictionary,
                                             int32 unused, SnapshotInfo **outInfo, Bool useOpenVM)
{
    (void)unused;
    *outInfo = NULL;
    QuibHandle vmHandle = 0;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    bool open = Quib_GetExistingHandleForPathName(0, cfgPath, CASTREL_PATH_KIND_CONFIG,
                                                  CASTREL_HANDLE_TYPE_VM, &vmHandle);
    SnapshotError err = SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    bool done = false;
    if (open) {
        vm = CastrelVMOfHandle(vmHandle, &record);
        if (vm == NULL) {
            QUIB_LOG("%s: unable to get vm state from handle\n", __func__);
            err = SnapshotMakeError(SNAPSHOTERR_INCONSISTENT, 0);
            done = true;
        } else {
            CastrelLockHandleState(record);
            if (!(vm->supportedFeatures & kSupportsSnapshots)) {
                err = SnapshotMakeError(SNAPSHOTERR_VERSION, 0);
                done = true;
            } else if (useOpenVM && QuibUpdateVmSnapshotTree(vm, TRUE) == QUIB_OK &&
                       vm->snapshotInfo != NULL) {
                *outInfo = Snapshot_CopySnapshotInfo(vm->snapshotInfo);
                done = true;
            }
        }
    }
    if (!done) {
        err = Snapshot_GetSnapshotInfo(cfgPath, dictionary, NULL, outInfo);
        if (SNAPSHOT_IS_SUCCESS(err) && vm != NULL && *outInfo != NULL) {
            if (vm->snapshotInfo != NULL) {
                Snapshot_FreeSnapshotInfo(vm->snapshotInfo);
            }
            vm->snapshotInfo = Snapshot_CopySnapshotInfo(*outInfo);
        }
    }
    if (vm != NULL) {
        CastrelUnlockHandleState(record);
    }
    if (vmHandle != 0) {
        Quib_ReleaseHandle(vmHandle);
    }
    return err;
}
