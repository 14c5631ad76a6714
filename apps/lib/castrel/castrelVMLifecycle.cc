#include "castrelVMLifecycle.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "castrelCallback.h"
#include "castrelFile.h"
#include "castrelHost.h"
#include "castrelHostRequests.h"
#include "castrelLegacyVM.h"
#include "castrelLog.h"
#include "castrelPropertyList.h"
#include "castrelUsb.h"
#include "castrelVMDevices.h"
#include "castrelVMEvents.h"
#include "castrelVMOpStart.h"
#include "castrelWorkingCopy.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "msg.h"
#include "snapshotClone.h"
#include "vmhs.h"

// Handle flag 0x10 doubles as "deletion in progress": a VM being deleted reports no events.
#define CASTREL_HANDLE_FLAG_DELETING CASTREL_HANDLE_FLAG_NO_EVENTS

// Defaults of a new VM.
#define QUIB_PROPERTY_VM_CONFIG_VERSION 111
#define QUIB_PROPERTY_VM_HARDWARE_VERSION 112

// Power states in which a VM cannot be deleted.
#define CASTREL_VM_BUSY_STATES                                                \
    (CASTREL_VM_POWERED_ON | CASTREL_VM_POWERING_ON | CASTREL_VM_SUSPENDING | \
     CASTREL_VM_RESETTING | CASTREL_VM_POWERING_OFF)

namespace {

const int kDeleteOptionsSlot = 0;
const int kDeleteLegacyFilesGoneSlot = 1;  // 1 once the old-format files were deleted

QuibHandle FinishedJob(QuibEventProc callback, void *clientData, QuibError err)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job != 0) {
        QuibJob_FinishWithError(job, 0, err);
    }
    return job;
}

std::string ParentOf(const std::string &path, int levels)
{
    std::string out = path;
    char buf[DUDO_PATH_BUF_SIZE];
    for (int i = 0; i < levels; i++) {
        if (Dudo_GetParentPath(out.c_str(), buf) < 0) {
            return std::string();
        }
        out = buf;
    }
    return out;
}

// The command's "cmd/##" element, two levels above the command node.
std::string CommandElement(const CastrelHandleState *record)
{
    return record->writePath != NULL ? ParentOf(record->writePath, 2) : std::string();
}

std::string ReadText(DudoCtxH ctx, const std::string &path, int size)
{
    std::string buf(size, '\0');
    if (Dudo_Get(ctx, path.c_str(), buf.data(), size) < 0) {
        return std::string();
    }
    buf.resize(strnlen(buf.c_str(), size));
    return buf;
}

// The copy's CastrelVM: it shares the source's connection, options, host and keys.
CastrelVM *NewCopyVM(CastrelVM *source, CastrelHandleState *copy)
{
    CastrelVM *vm = (CastrelVM *)calloc(1, sizeof *vm);
    if (vm == NULL) {
        return NULL;
    }
    vm->ruxConnection = source->ruxConnection;
    vm->openOptions = source->openOptions;
    vm->host = source->host;
    vm->keyRing = source->keyRing;
    vm->vmKey = source->vmKey;
    vm->encryptionType = source->encryptionType;
    vm->loadedGenerationNo = source->loadedGenerationNo;
    vm->loadedCfgUpdateNo = source->loadedCfgUpdateNo;
    vm->snapshotTreeStamp = -1;
    vm->ruxFileName = source->ruxFileName != NULL ? strdup(source->ruxFileName) : NULL;
    vm->vmHandleState = copy;
    copy->typeState = vm;
    copy->hostHandle = source->vmHandleState->hostHandle;
    CastrelAddRefHeldHandle(copy->hostHandle);  // the source's reference keeps the host
    return vm;
}

// Steps 3 and 4: a fixed view of the devices, and the source's devices rebuilt when they
// changed since it loaded them. *generation is the one the command is made for.
QuibError SnapshotDevices(CastrelVM *source, CastrelHandleState *copy, int32 *generation)
{
    DudoCtxH ctx = copy->dudoContext;
    if (Dudo_BeginTransaction(ctx) < 0 || Dudo_SetCurrentPath(ctx, copy->dudoPath) < 0) {
        return QUIB_E_DUDO;
    }
    DudoRet ret = Dudo_ReadTree(ctx, "rux/cfgState/val/dev");
    if (ret < 0 && ret != DUDO_E_NO_SCHEMA) {
        return QUIB_E_DUDO;
    }
    if (quibLogLevel > 8) {
        QUIB_LOG("%s : snapshoted read dudo tree %srux/cfgState\n", "QuibVM_InitWorkingCopy",
                 copy->dudoPath);
    }
    int32 updateNo = -1;
    if (Dudo_GetInt(ctx, "rux/cfgState/val/generationNo", generation) < 0) {
        return QUIB_E_DUDO;
    }
    ret = Dudo_GetInt(ctx, "rux/cfgState/val/configUpdateNo", &updateNo);
    if (ret < 0 && ret != DUDO_E_NO_SCHEMA) {
        return QUIB_E_DUDO;
    }
    bool mismatch = false;
    if ((uint32)*generation != source->loadedGenerationNo) {
        QUIB_LOG("%s: MISMATCH generationNo during working copy creation (%d vs. %d)!\n",
                 "QuibVM_InitWorkingCopy", *generation, (int)source->loadedGenerationNo);
        mismatch = true;
    } else if ((uint32)updateNo != source->loadedCfgUpdateNo) {
        QUIB_LOG("%s: MISMATCH cfgUpdateNo during working copy creation (%d vs. %d)!\n",
                 "QuibVM_InitWorkingCopy", updateNo, (int)source->loadedCfgUpdateNo);
        mismatch = true;
    }
    if (mismatch) {
        QuibError err = QuibVM_UpdateDevices(source);
        if (err != QUIB_OK) {
            QUIB_LOG("%s: failed to update VM's devices (%lld).\n", "QuibVM_InitWorkingCopy",
                     (long long)err);
            return err;
        }
    }
    return QUIB_OK;
}

// Step 5: the setCfgState command. The host services take a change only with the whole
// value, so the request starts as a copy of the current one.
QuibError PrepareSetCfgState(CastrelHandleState *copy, int32 generation)
{
    DudoCtxH ctx = copy->writeContext;
    char element[DUDO_PATH_BUF_SIZE];
    char absolute[DUDO_PATH_BUF_SIZE];
    if (Dudo_SetCurrentPath(ctx, copy->dudoPath) < 0 ||
        Dudo_NewArrayIndex(ctx, "cmd/##", element) < 0 ||
        Dudo_GetAbsPath(ctx, element, absolute) < 0 || Dudo_SetCurrentPath(ctx, absolute) < 0 ||
        Dudo_Set(ctx, "op", "setCfgState") < 0 || Dudo_SetCurrentPath(ctx, "op/setCfgState") < 0 ||
        Dudo_GetCurrentPath(ctx, absolute) < 0) {
        return QUIB_E_DUDO;
    }
    free(copy->writePath);
    copy->writePath = strdup(absolute);
    std::string status = CommandElement(copy) + "status";
    std::string values = std::string(copy->writePath) + "in/val";
    std::string current = std::string(copy->dudoPath) + "rux/cfgState/val";
    if (Dudo_RegisterCallback(ctx, status.c_str(), 3, (void *)CastrelVMSetConfigDUDOCallback) < 0 ||
        Dudo_CopyTree(ctx, ctx, current.c_str(), values.c_str()) < 0 ||
        Dudo_SetInt(ctx, "in/val/generationNo", generation) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

QuibError CopyDevices(CastrelVM *source, CastrelVM *vm, CastrelHandleState *copy)
{
    if (source->numDevices == 0) {
        return QUIB_OK;
    }
    vm->devices = (QuibHandle *)calloc(source->numDevices, sizeof *vm->devices);
    if (vm->devices == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    for (uint32 i = 0; i < source->numDevices; i++) {
        QuibHandle device = 0;
        QuibError err = RUXI_CreateLocalWorkingCopyOfHandle(
            source->devices[i], QUIB_WORKING_COPY_WRITABLE, 0, copy, &device);
        if (err != QUIB_OK) {
            QUIB_LOG("%s: failed to RUXI_CreateLocalWorkingCopyOfHandle() of a device, err %llu\n",
                     "QuibVM_InitWorkingCopy", (unsigned long long)err);
            return err;
        }
        vm->devices[vm->numDevices++] = device;
    }
    return QUIB_OK;
}

void ReleaseHandleArray(CastrelHandleArray *array)
{
    for (uint32 i = 0; i < array->count; i++) {
        Quib_ReleaseHandle(array->handles[i]);
    }
    free(array->handles);
    array->handles = NULL;
    array->count = 0;
}

int32 ConfigVersion(Dictionary *dict)
{
    char *text = dict != NULL ? Dict_GetString(dict, "1", "config.version") : NULL;
    int32 version = text != NULL ? atoi(text) : 1;
    free(text);
    return version;
}

bool PowerStateRefusesDelete(const CastrelVM *vm)
{
    return vm->ruxConnection != NULL &&
           (vm->ruxConnection->powerState & CASTREL_VM_BUSY_STATES) != 0;
}

// Marks a VM whose files are gone.
void MarkDeleted(CastrelVM *vm, CastrelHandleState *record)
{
    free(vm->ruxFileName);
    vm->ruxFileName = NULL;
    CastrelHandleSetFlags(record, CASTREL_HANDLE_FLAG_DELETED);
}

// Deletes and releases the XML store. With goneIsDeleted a store file already removed (with
// an old-format VM's folder) counts as deleted.
QuibError DeleteXmlStore(CastrelHandleState *record, bool goneIsDeleted = false)
{
    QuibError err = QUIB_OK;
    if (record->xmlFile != NULL) {
        const char *name = CastrelFile_GetFileName(record->xmlFile);
        struct stat st;
        bool gone = goneIsDeleted && name != NULL && lstat(name, &st) != 0 && errno == ENOENT;
        err = gone ? QUIB_OK : CastrelFile_Delete(record->xmlFile);
        CastrelFile_Release(record->xmlFile);
        record->xmlFile = NULL;
        record->xmlNode = NULL;
    }
    return err;
}

// The deletion's end; what it left behind reaches the job as its message.
void FinishDelete(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    if (job != 0 && error == QUIB_OK && op->resultMessage != NULL) {
        QuibJob_FinishWithStringResult(job, op->vmHandle, error, JOB_RESULT_USER_MESSAGE,
                                       op->resultMessage);
        return;
    }
    CastrelAsyncOp_GenericCompletion(error, op, job);
}

QuibError DeleteFiles(CastrelAsyncOp *op, CastrelVM *vm, CastrelHandleState *record, int32 version)
{
    QuibError err = DeleteXmlStore(record);
    if (version < 8) {
        DudoRet ret = CastrelLegacyVMDeleteFiles(vm);
        if (ret < 0) {
            return QUIB_E_DUDO;
        }
        MarkDeleted(vm, record);
        return err;
    }
    uint32 options = (uint32)op->slots[kDeleteOptionsSlot].word;
    char *parentPath = NULL;
    Msg_Reset(FALSE);
    SnapshotError snapErr = Snapshot_DeleteVM(
        vm->ruxFileName, !(options & QUIB_VMDELETE_DISK_FILES), NULL, vm->keyRing, &parentPath);
    free(parentPath);
    if (snapErr != 0) {
        QuibError snapshotError = Quib_TranslatePackedSnapshotError(snapErr);
        if (snapshotError == QUIB_E_SNAPSHOT_LOCKED) {
            snapshotError = QUIB_E_FILE_ALREADY_LOCKED;
        }
        QuibJob_AddStringErrorContext(op->jobHandle, JOB_RESULT_ERROR_FILENAME, vm->ruxFileName);
        return snapshotError;
    }
    // What the deletion left behind (disks with files outside the VM's folder) is the job's
    // message to the user.
    for (const Msg_List *m = Msg_GetMsgList(); m != NULL; m = m->next) {
        if (m->id != NULL && strcmp(m->id, SNAPSHOT_DELETEVM_LEFT_MSG_ID) == 0) {
            free(op->resultMessage);
            op->resultMessage = strdup(Msg_GetMessagesAndReset());
            break;
        }
    }
    MarkDeleted(vm, record);
    return err;
}

}  // namespace

// Loads the configuration file and unlocks it when it is encrypted. *outLoaded is FALSE for a
// file that cannot be read (the dictionary is then freed).
QuibError CastrelVMLoadAndUnlockConfig(CastrelVM *vm, Dictionary **outDict, bool *outLoaded)
{
    *outLoaded = false;
    *outDict = Dictionary_Create();
    if (*outDict == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    if (vm->ruxFileName == NULL ||
        !Dictionary_Load(*outDict, vm->ruxFileName, DICTIONARY_TYPE_CONFIG)) {
        Msg_Reset(FALSE);
        Dictionary_Free(*outDict);
        *outDict = NULL;
        return QUIB_OK;
    }
    *outLoaded = true;
    if (!Dictionary_IsEncrypted(*outDict)) {
        return QUIB_OK;
    }
    if (vm->keyRing == NULL) {
        return QUIB_E_CRYPTO_NEED_PASSWORD;
    }
    if (!Dictionary_Unlock(*outDict, NULL, vm->keyRing, DICTIONARY_TYPE_CONFIG)) {
        Msg_Reset(FALSE);
        return QUIB_E_CRYPTO_BAD_PASSWORD;
    }
    return QUIB_OK;
}

QuibHandle QuibVM_Create(QuibHandle hostHandle, const char *path, uint32 options,
                         QuibHandle propertyList, QuibEventProc callback, void *clientData)
{
    if (path == NULL || !Quib_IsValidString(path)) {
        return FinishedJob(callback, clientData, QUIB_LOG_ERROR(QUIB_E_INVALID_UTF8_STRING, NULL));
    }
    int32 configVersion = 8;
    int32 hardwareVersion = 7;
    if (propertyList != 0) {
        QuibError err = QuibPropertyList_GetProperties(
            propertyList, QUIB_PROPERTY_VM_CONFIG_VERSION, &configVersion,
            QUIB_PROPERTY_VM_HARDWARE_VERSION, &hardwareVersion, 0);
        if (err != QUIB_OK) {
            return FinishedJob(callback, clientData, QUIB_LOG_ERROR(err, NULL));
        }
    }
    QuibError err = CastrelCreateNewVm(hostHandle, path, configVersion, hardwareVersion);
    if (err != QUIB_OK) {
        Log("%s: Failed to create VM. Error(%d).\n", "QuibVM_Create", (int)err);
        return FinishedJob(callback, clientData, err);
    }
    return QuibVM_OpenEx(hostHandle, path, options | QUIB_VMOPEN_NO_CONNECT, NULL, 0, NULL, 0,
                         callback, clientData);
}

QuibError QuibVM_InitWorkingCopy(CastrelHandleState *sourceRecord, CastrelHandleState *copy,
                                 int flag)
{
    (void)flag;
    QUIB_LOG("QuibVM_InitWorkingCopy. originalHandle = %d, handleId = %d\n",
             (int)sourceRecord->handleId, (int)copy->handleId);
    CastrelVM *source = (CastrelVM *)sourceRecord->typeState;
    if (source == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelVM *vm = NewCopyVM(source, copy);
    if (vm == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    QuibError err = copy->xmlFile != NULL ? CastrelVMLoadFromFile(copy, vm) : QUIB_OK;
    if (err != QUIB_OK) {
        return err;
    }
    if (copy->dudoContext != NULL && copy->writeContext != NULL && copy->dudoPath != NULL) {
        int32 generation = -1;
        if (Dudo_SetCtxParam(copy->writeContext, DUDO_P_CALLBACK_CTX, (uintptr_t)copy->handleId) <
            0) {
            return QUIB_E_DUDO;
        }
        err = SnapshotDevices(source, copy, &generation);
        if (err == QUIB_OK) {
            err = PrepareSetCfgState(copy, generation);
        }
        if (err != QUIB_OK) {
            return err;
        }
    }
    return CopyDevices(source, vm, copy);
}

QuibError QuibVM_DiscardWorkingCopy(CastrelHandleState *record)
{
    CastrelVM *vm = (CastrelVM *)record->typeState;
    if (vm == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    QuibHandle host = record->hostHandle;
    record->hostHandle = 0;
    Quib_ReleaseHandle(host);
    vm->host = NULL;
    for (uint32 i = 0; i < vm->numDevices; i++) {
        QuibHandle device = vm->devices[i];
        if (!Quib_IsValidHandle(device)) {
            continue;
        }
        // A device the VM process listed while the copy was open is no copy of the
        // original's: it is only released.
        CastrelHandleState *state = NULL;
        bool listedByVM =
            CastrelDeviceOfHandle(device, &state) != NULL && state != NULL && !state->isWorkingCopy;
        QuibError err = listedByVM ? QUIB_OK : Quib_DiscardWorkingCopy(device);
        if (err != QUIB_OK) {
            return err;
        }
        Quib_ReleaseHandle(device);
        vm->devices[i] = 0;
    }
    ReleaseHandleArray(&vm->extraDevices);
    ReleaseHandleArray(&vm->removedDevices);
    for (DudoCtxH ctx : {record->writeContext, record->dudoContext}) {
        if (ctx != NULL && Dudo_NotInTransaction(ctx) == 0) {
            Dudo_EndTransaction(ctx, FALSE);
        }
    }
    return QUIB_OK;
}

QuibError QuibVM_Save(CastrelHandleState *record, int commit, Bool *saved)
{
    CastrelVM *vm = (CastrelVM *)record->typeState;
    if (vm == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    if (record->dudoContext != NULL && Dudo_NotInTransaction(record->dudoContext) == 0 &&
        Dudo_EndTransaction(record->dudoContext, FALSE) < 0) {
        err = QUIB_E_DUDO;
    }
    if (err == QUIB_OK && vm->host != NULL && vm->host->isConnected && record->configPath != NULL) {
        QUIB_LOG("QuibVM_Save. Call QuibVM_SaveDevicesToConfig\n");
        err = QuibVM_SaveDevicesToConfig(vm);
    }
    // Only a command that went out continues the save later; without one it goes on at once.
    if (err == QUIB_OK && commit && record->writeContext != NULL) {
        QUIB_LOG("QuibVM_Save. Call Dudo_EndTransaction\n");
        if (Dudo_EndTransaction(record->writeContext, TRUE) < 0) {
            err = QUIB_E_DUDO;
        } else if (saved != NULL) {
            *saved = record->writePath != NULL;
        }
    }
    CastrelUnlockHandleState(record);
    return err;
}

void CastrelVMSetConfigDUDOCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    CastrelHandleState *record = vm->vmHandleState;
    if (record == NULL || record->writeContext == NULL || record->writePath == NULL) {
        return;
    }
    std::string element = CommandElement(record);
    for (DudoUpdateInfo *change = changes; change != NULL; change = change->next) {
        if (change->action != DUDO_ACTION_SET) {
            continue;
        }
        std::string status = ReadText(record->writeContext, element + "status", 256);
        if (strcasecmp(status.c_str(), "done") == 0) {
            if (quibLogLevel > 8) {
                QUIB_LOG("%s: setConfig operation completed.\n", "CastrelVMSetConfigDUDOCallback");
            }
            CastrelVMRemoveSetConfigCmd(record);
            RUXI_ContinueHandleAsyncSave(record, QUIB_OK);
            return;
        }
        if (strcasecmp(status.c_str(), "error") == 0) {
            std::string message =
                ReadText(record->writeContext, element + "status/error/errMsg", 512);
            Log("%s: setConfig operation failed (%s).\n", "CastrelVMSetConfigDUDOCallback",
                message.c_str());
            CastrelVMRemoveSetConfigCmd(record);
            RUXI_ContinueHandleAsyncSave(record, QUIB_E_DUDO);
            return;
        }
    }
}

void CastrelVMRemoveSetConfigCmd(CastrelHandleState *record)
{
    if (record->writeContext == NULL || record->writePath == NULL) {
        return;
    }
    std::string element = CommandElement(record);
    std::string status = element + "status";
    Dudo_UnregisterCallback(record->writeContext, status.c_str(),
                            (void *)CastrelVMSetConfigDUDOCallback);
    if (!element.empty()) {
        Dudo_LocalArrayUnset(record->writeContext, element.c_str(), FALSE);
    }
    free(record->writePath);
    record->writePath = NULL;
}

QuibError QuibVM_ReloadStateOfHandle(CastrelHandleState *record, Bool *requestSent)
{
    CastrelVM *vm = (CastrelVM *)record->typeState;
    if (vm == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    CastrelHandleState *copy = record->workingCopy;
    if (copy != NULL && copy->changeState != CASTREL_CHANGE_IDLE &&
        copy->changeState != CASTREL_CHANGE_SAVE_ORIGINAL) {
        QUIB_LOG("QuibVM_ReloadState. Ignore call while we are in the middle of saving state\n");
        return QUIB_OK;
    }
    // The store's document may have been replaced (a saved copy): its VM group is found again
    // whether or not the host is connected, so no pointer into the old document stays.
    QuibError err = record->xmlFile != NULL ? CastrelVMLoadFromFile(record, vm) : QUIB_OK;
    if (err == QUIB_OK && vm->host != NULL && vm->host->isConnected) {
        err = QuibVM_UpdateDevices(vm);
    }
    if (err != QUIB_OK) {
        return err;
    }
    if (vm->ruxConnection != NULL && vm->ruxConnection->automationAsyncSocket != NULL) {
        QUIB_LOG("QuibVM_ReloadState. Send QUIB_COMMAND_LIST_USB_DEVICES request\n");
        if (CastrelVMRequestUSBStateForReload(vm) && requestSent != NULL) {
            *requestSent = TRUE;
        }
    }
    return QUIB_OK;
}

QuibHandle QuibVM_Delete(QuibHandle vmHandle, uint32 deleteOptions, QuibEventProc callback,
                         void *clientData)
{
    CastrelVM *vm = NULL;
    CastrelHandleState *record = NULL;
    QuibHandle job = CastrelVMStartJob(vmHandle, callback, clientData, &vm, &record);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    if (vm == NULL) {
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    if (CastrelHandleHasFlags(record, CASTREL_HANDLE_FLAG_DELETED)) {
        QUIB_LOG("QuibVM_Delete() trying to delete a VM that zombied out from under us\n");
        err = QUIB_E_INVALID_ARG;
    } else if (PowerStateRefusesDelete(vm)) {
        err = QUIB_E_VM_IS_RUNNING;
    }
    if (err != QUIB_OK) {
        err = QUIB_LOG_ERROR(err, NULL);
    }
    CastrelAsyncOp *op = CastrelVMNewOp(QUIB_COMMAND_DELETE_VM, CastrelExecuteDeleteVM,
                                        FinishDelete, vm, job, &err);
    if (op != NULL) {
        op->slots[kDeleteOptionsSlot].word = deleteOptions;
    }
    return CastrelVMStartUnlocked(record, op, err, job, vmHandle);
}

void CastrelExecuteDeleteVM(CastrelAsyncOp *op)
{
    CastrelVM *vm = op->vm;
    CastrelHandleState *record = vm != NULL ? vm->vmHandleState : NULL;
    if (record == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    if (CastrelHandleHasFlags(record, CASTREL_HANDLE_FLAG_DELETED)) {
        QUIB_LOG("CastrelExecuteDeleteVM() trying to delete a VM that zombied out from under us\n");
        err = QUIB_E_INVALID_ARG;
    } else {
        CastrelHandleSetFlags(record, CASTREL_HANDLE_FLAG_DELETING);
        Dictionary *dict = NULL;
        bool loaded = false;
        err = CastrelVMLoadAndUnlockConfig(vm, &dict, &loaded);
        if (err == QUIB_OK && loaded && ConfigVersion(dict) < 8 && record->dudoPath != NULL) {
            DudoRet ret = CastrelLegacyVMDeleteFiles(vm);
            err = ret < 0 ? Quib_TranslateDUDOError(ret) : QUIB_OK;
            op->slots[kDeleteLegacyFilesGoneSlot].word = err == QUIB_OK;
        }
        if (dict != NULL) {
            Dictionary_Free(dict);
        }
    }
    if (err != QUIB_OK) {
        CastrelUnlockHandleState(record);
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(err, NULL), op);
        return;
    }
    VMHSState *services = Quib_GetGlobalHostServices();
    bool unmanage = services != NULL && record->dudoPath != NULL &&
                    !CastrelHandleHasFlags(record, RUXI_CLIENT_SHARES_DUDO_CONTEXT);
    if (unmanage) {
        DudoRet ret = VMHS_UnmanageVM(services, record->dudoPath, TRUE);
        if (ret >= 0) {
            CastrelUnlockHandleState(record);
            return;  // the tree's removal finishes the delete (CastrelVMRootChangeCallback)
        }
        Log("%s: VMHS_UnmanageVM failed (%d).\n", "CastrelExecuteDeleteVM", (int)ret);
    }
    CastrelDeleteUnmanagedVM(op);
    CastrelUnlockHandleState(record);
}

void CastrelDeleteUnmanagedVM(CastrelAsyncOp *op)
{
    CastrelVM *vm = op->vm;
    CastrelHandleState *record = vm != NULL ? vm->vmHandleState : NULL;
    if (record == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    CastrelLockHandleState(record);
    if (op->slots[kDeleteLegacyFilesGoneSlot].word != 0) {
        // The configuration went with the old-format files; only the XML store is left.
        QuibError err = DeleteXmlStore(record, true);
        MarkDeleted(vm, record);
        CastrelUnlockHandleState(record);
        CastrelAsyncOp_FinishAsyncOp(err, op);
        return;
    }
    Dictionary *dict = NULL;
    bool loaded = false;
    QuibError err = CastrelVMLoadAndUnlockConfig(vm, &dict, &loaded);
    if (err == QUIB_OK && !loaded) {
        err = QUIB_E_FAIL;
    }
    if (err != QUIB_OK) {
        QuibJob_AddStringErrorContext(op->jobHandle, JOB_RESULT_ERROR_FILENAME, vm->ruxFileName);
    } else {
        err = DeleteFiles(op, vm, record, ConfigVersion(dict));
    }
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    CastrelUnlockHandleState(record);
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

void CastrelVMRootChangeCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    QUIB_LOG("CastrelVMRootChangeCallback.\n");
    bool removed = false;
    for (DudoUpdateInfo *change = changes; change != NULL && !removed; change = change->next) {
        removed = change->action == DUDO_ACTION_UNSET;
    }
    CastrelHandleState *record = vm->vmHandleState;
    if (!removed || record == NULL) {
        return;
    }
    if (CastrelAsyncOp *op = CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_DELETE_VM, NULL)) {
        vm->mountFlags |= CASTREL_VM_MOUNT_TREE_GONE;
        CastrelDeleteUnmanagedVM(op);
        return;
    }
    if (Quib_GetHandleRefCount(record->handleId) <= 0 &&
        !CastrelHandleHasFlags(record, CASTREL_HANDLE_FLAG_DISCONNECTED)) {
        vm->mountFlags |= CASTREL_VM_MOUNT_TREE_GONE;
        CastrelScheduleHandleDestroyFlagged(record);
    }
}

QuibError QuibVM_DisconnectVM(CastrelHandleState *record, int flag)
{
    (void)flag;
    CastrelVM *vm = (CastrelVM *)record->typeState;
    VMHSState *services = Quib_GetGlobalHostServices();
    if (vm != NULL && !(vm->mountFlags & CASTREL_VM_MOUNT_TREE_GONE) && !record->isWorkingCopy &&
        !(vm->openOptions & QUIB_VMOPEN_DONT_MOUNT_IN_DUDO) && record->dudoPath != NULL &&
        services != NULL) {
        DudoRet ret = VMHS_UnmanageVM(services, record->dudoPath, TRUE);
        if (ret >= 0) {
            return 1;  // the tree's removal schedules the destruction
        }
        Log("%s: VMHS_UnmanageVM failed (%d).\n", "QuibVM_DisconnectVM", (int)ret);
    }
    CastrelScheduleHandleDestroyFlagged(record);
    return 1;
}

// An old-format VM's files are found through its DUDO configuration state; without it such a
// VM is refused rather than left half deleted.
DudoRet CastrelLegacyVMDeleteFiles(CastrelVM *vm)
{
    CastrelHandleState *record = vm != NULL ? vm->vmHandleState : NULL;
    if (record == NULL || record->dudoContext == NULL || record->dudoPath == NULL) {
        QUIB_LOG("%s: no DUDO state for %s.\n", "CastrelLegacyVMDeleteFiles",
                 vm != NULL && vm->ruxFileName != NULL ? vm->ruxFileName : "(none)");
        return DUDO_E_NOT_IMPLEMENTED;
    }
    return CastrelLegacyVMDeleteFiles(record->dudoContext, record->dudoPath, TRUE);
}
