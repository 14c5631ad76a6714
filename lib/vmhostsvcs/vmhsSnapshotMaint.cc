// Maintenance commands of a VM's snapshot files: screenshots, missing files, the most recently
// used list, clones from a snapshot, consolidation of a VM that is not running and the
// snapshot-aware defragmentation. They are ordinary commands; the long ones run on a worker.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#include "file.h"
#include "koru.h"
#include "log.h"
#include "snapshotClone.h"
#include "snapshotDelete.h"
#include "snapshotQuery.h"
#include "snapshotScreen.h"
#include "vmhsInt.h"
#include "vmhsQuib.h"
#include "vmhsSnapshot.h"

namespace {

// Longest MRU list a client may ask for.
constexpr int32 kMaxMRUItems = 4096;
// Completes the command: logged and failed when result is negative, done otherwise.
void Finish(DudoCtxH ctx, const char *opPath, DudoRet result, const char *message)
{
    if (result < 0) {
        char *text = VMHSLocalize(message != NULL ? message : Dudo_GetErrorText(result));
        Log("Cmd %s failed: %s\n", opPath, text);
        VMHSCmd_SetError(ctx, opPath, result, "%s", text);
        free(text);
    } else {
        VMHSCmd_SetDone(ctx, opPath);
    }
}

// Completes the command from a snapshot-library error with the op's prefix.
void FinishWithError(DudoCtxH ctx, const char *opPath, SnapshotError err, const char *prefix)
{
    char *message = NULL;
    DudoRet ret = VMHSSnapshotFormatError(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err),
                                          DUDO_S_OK, &message, "%s", prefix);
    Finish(ctx, opPath, ret, message);
    free(message);
}

// The VM view of the command; a failure completes the command.
VMHSSnapshotVMInfo *ViewOrFail(DudoCtxH ctx, const char *opPath)
{
    VMHSSnapshotVMInfo *info = NULL;
    DudoRet ret = VMHSSnapshotVMInfoGet(ctx, opPath, &info);
    if (ret < 0) {
        Finish(ctx, opPath, ret, NULL);
    }
    return info;
}

bool IsRunning(const VMHSSnapshotVMInfo *info)
{
    return strcasecmp(info->execState, "poweredOn") == 0;
}

// The screenshots of snapshot uid of the VM's open automation handle; FALSE when there is
// no such handle or snapshot, or the call fails.
bool ScreenshotThroughAutomation(const char *cfgPath, int32 uid, SnapshotScreenImages *images)
{
    const VMHSQuibSeam *seam = VMHSQuib_GetSeam();
    QuibHandle vmHandle = 0;
    if (seam == nullptr || seam->getScreenshot == nullptr ||
        !Quib_GetExistingHandleForPathName(NULL, cfgPath, 3, &vmHandle)) {
        return false;
    }
    QuibHandle snapshot = VMHSQuib_GetSnapshotByUid(vmHandle, uid);
    bool found = snapshot != 0 && seam->getScreenshot(snapshot, images) == 0;
    VMHSQuib_ReleaseHandle(snapshot);
    VMHSQuib_ReleaseHandle(vmHandle);
    return found;
}

void GetScreenshot(DudoCtxH ctx, const char *opPath)
{
    VMHSSnapshotVMInfo *info = ViewOrFail(ctx, opPath);
    if (info == NULL) {
        return;
    }
    std::string type = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/type"));
    SnapshotScreenImages images = {};
    SnapshotError err = 0;
    DudoRet ret = DUDO_S_OK;
    if (strcasecmp(type.c_str(), "suspend") == 0) {
        err = Snapshot_GetSuspendedScreenshotEx(info->cfgPath, info->klState, NULL, &images);
    } else if (strcasecmp(type.c_str(), "snapshot") == 0) {
        int32 uid = 0;
        Dudo_GetInt(ctx, VMHSSnapPath(opPath, "in/type/snapshot/snapshotUID").c_str(), &uid);
        if (!ScreenshotThroughAutomation(info->cfgPath, uid, &images)) {
            ret = DUDO_E_FILE_NOT_FOUND;
        }
    } else {
        ret = DUDO_E_NOT_IMPLEMENTED;
    }
    if (SNAPSHOT_ERROR_TYPE(err) == SNAPSHOTERR_NOTFOUND) {
        Snapshot_FreeScreenImages(&images);
        err = 0;
    }
    char *message = NULL;
    ret = VMHSSnapshotFormatError(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err), ret, &message,
                                  "%s",
                                  "@&!*@*@(msg.snapshot.error.screenshot)Error retrieving "
                                  "screenshot: ");
    for (uint32 i = 0; ret >= 0 && i < images.count; i++) {
        const SnapshotScreenImage &image = images.items[i];
        char rel[DUDO_PATH_BUF_SIZE];
        ret = Dudo_NewArrayIndex(ctx, "out/#", rel);
        ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, rel);
        ret = ret < 0 ? ret : Dudo_SetBinary(ctx, "screenshotData", image.data, image.size);
        ret = ret < 0 ? ret : Dudo_SetInt(ctx, "displayID", image.displayId);
        ret = ret < 0 ? ret : Dudo_SetBool(ctx, "isPrimary", image.isPrimary != 0);
        ret = ret < 0 ? ret : Dudo_SetInt(ctx, "positionX", image.positionX);
        ret = ret < 0 ? ret : Dudo_SetInt(ctx, "positionY", image.positionY);
        Dudo_SetCurrentPath(ctx, opPath);
    }
    Finish(ctx, opPath, ret, message);
    free(message);
    Snapshot_FreeScreenImages(&images);
    VMHSSnapshotVMInfoFree(info);
}

const char *FileTypeName(int kind)
{
    static const char *const kNames[] = {"disk", "snapshot", "config"};
    return kind >= 0 && kind < 3 ? kNames[kind] : "unknown";
}

void CheckMissing(DudoCtxH ctx, const char *opPath)
{
    VMHSSnapshotVMInfo *info = NULL;
    DudoRet ret = VMHSSnapshotVMInfoGet(ctx, opPath, &info);
    if (ret == DUDO_E_NOT_IMPLEMENTED || ret < 0) {
        Finish(ctx, opPath, ret == DUDO_E_NOT_IMPLEMENTED ? DUDO_S_OK : ret, NULL);
        return;
    }
    Bool readWrite = !info->readOnlyCfg || VMHSSnapFlag(ctx, VMHSSnapPath(opPath, "in/disksRW"));
    SnapshotMissingFile *missing = NULL;
    SnapshotError err =
        Snapshot_CheckMissingFiles(info->cfgPath, info->klState, NULL, readWrite, &missing);
    uint32 type = SNAPSHOT_ERROR_TYPE(err);
    char *message = NULL;
    if (type != SNAPSHOTERR_SUCCESS && missing != NULL && missing->fileName != NULL &&
        missing->fileName[0] != '\0') {
        const char *path = missing->fileName;
        const char *kind = FileTypeName(missing->kind);
        ret = Dudo_Set(ctx, VMHSSnapPath(opPath, "out/filename").c_str(), path);
        ret = ret < 0 ? ret : Dudo_Set(ctx, VMHSSnapPath(opPath, "out/fileType").c_str(), kind);
        if (type == SNAPSHOTERR_NOTFOUND) {
            Log("Missing virtual disk %s of type %s\n", path, kind);
        } else if (ret >= 0 && (type == SNAPSHOTERR_DISKLIB || type == SNAPSHOTERR_NOPERM ||
                                type == SNAPSHOTERR_DUPLICATEDISK)) {
            Log("Cannot open %s of type %s: %s.\n", path, kind, Snapshot_Err2String(err));
            ret = VMHSSnapshotFormatError(type, SNAPSHOT_ERROR_CODE(err), ret, &message,
                                          "@&!*@*@(msg.snapshot.error.noperm)Unable to open file "
                                          "\"%s\": ",
                                          path);
        } else if (ret >= 0) {
            Log("CheckMissing: Error on file %s, type %s (%d,%s).\n", path, kind, (int)type,
                Snapshot_Err2MsgString(type, SNAPSHOT_ERROR_CODE(err)));
            ret = VMHSSnapshotFormatError(type, SNAPSHOT_ERROR_CODE(err), ret, &message,
                                          "@&!*@*@(msg.snapshot.error.unknown)Unable to open "
                                          "file \"%s\": ",
                                          path);
        }
    } else if (type != SNAPSHOTERR_SUCCESS) {
        // No file was named: the configuration whose files were checked is.
        ret = VMHSSnapshotFormatError(type, SNAPSHOT_ERROR_CODE(err), DUDO_S_OK, &message,
                                      "@&!*@*@(msg.snapshot.error.checkFiles)Cannot check the "
                                      "files of \"%s\": ",
                                      info->cfgPath);
        Log("Check for missing files failed: %s\n",
            message != NULL ? message : Dudo_GetErrorText(ret));
    }
    Finish(ctx, opPath, ret, message);
    free(message);
    Snapshot_FreeMissingFile(missing);
    VMHSSnapshotVMInfoFree(info);
}

void SupplyMissingFile(DudoCtxH ctx, const char *opPath)
{
    VMHSSnapshotVMInfo *info = ViewOrFail(ctx, opPath);
    if (info == NULL) {
        return;
    }
    std::string fileName = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/filename"), 4095);
    std::string fileType = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/fileType"));
    std::string newName = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/newFilename"), 4095);
    int kind = strcasecmp(fileType.c_str(), "snapshot") == 0 ? 1
               : strcasecmp(fileType.c_str(), "disk") == 0   ? 1
               : strcasecmp(fileType.c_str(), "config") == 0 ? 2
                                                             : -1;
    if (IsRunning(info)) {
        Finish(ctx, opPath, DUDO_E_BAD_STATE, NULL);
    } else if (kind < 0) {
        Finish(ctx, opPath, DUDO_E_INVALID_ARG, NULL);
    } else {
        SnapshotMissingFile missing = {kind, (char *)fileName.c_str()};
        SnapshotError err = Snapshot_SupplyMissingFile(info->cfgPath, info->klState, NULL, &missing,
                                                       newName.c_str());
        if (SNAPSHOT_IS_SUCCESS(err)) {
            VMHSSnapshotBumpGenerationNo(ctx, info->root);
            VMHSSnapshotReloadCfg(ctx, opPath, DUDO_S_OK, NULL);
        } else {
            FinishWithError(ctx, opPath, err,
                            "@&!*@*@(msg.snapshot.error.supplyFile)Cannot update snapshot data: ");
        }
    }
    VMHSSnapshotVMInfoFree(info);
}

const char kSetMRUPrefix[] = "@&!*@*@(msg.snapshot.error.setmru)Error setting MRU: ";

// A most-recent change left to the automation job of an open VM handle.
struct MRUJobRecord {
    DudoCtxH ctx;  // a clone of the command's
    std::string opPath;
    std::string root;
};

void VMHSSnapshotSetMRUDone(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    (void)moreInfo;
    if (eventType != 2) {
        return;
    }
    MRUJobRecord *record = (MRUJobRecord *)clientData;
    QuibError error = VMHSQuib_GetJobError(job);
    VMHSQuib_ReleaseHandle(job);
    Dudo_SetCurrentPath(record->ctx, record->opPath.c_str());
    VMHSSnapshotPublishTree(record->ctx, NULL, record->root.c_str(), NULL, NULL);
    Dudo_SetCurrentPath(record->ctx, record->opPath.c_str());
    char *message = NULL;
    DudoRet ret = VMHSSnapshotFormatQuibError(error, DUDO_S_OK, &message, "%s", kSetMRUPrefix);
    Finish(record->ctx, record->opPath.c_str(), ret, message);
    free(message);
    Dudo_FreeCtx(record->ctx);
    delete record;
}

// The list's change through the VM's open automation handle; FALSE when there is none.
bool SetMRUThroughAutomation(DudoCtxH ctx, const char *opPath, const VMHSSnapshotVMInfo *info,
                             int32 count, const std::vector<int> &uids)
{
    const VMHSQuibSeam *seam = VMHSQuib_GetSeam();
    QuibHandle vmHandle = 0;
    if (seam == nullptr || seam->setMostRecentSnapshotUID == nullptr ||
        KORU_IsManagedVM(info->cfgPath) ||
        !Quib_GetExistingHandleForPathName(NULL, info->cfgPath, 3, &vmHandle)) {
        return false;
    }
    MRUJobRecord *record = new MRUJobRecord{NULL, opPath, info->root};
    bool started = Dudo_CloneCtx(ctx, kVMHSSnapshotCloneAll, &record->ctx) >= 0 &&
                   seam->setMostRecentSnapshotUID(vmHandle, count > 0 ? uids[0] : 0, count,
                                                  VMHSSnapshotSetMRUDone, record) != 0;
    if (!started) {
        if (record->ctx != NULL) {
            Dudo_FreeCtx(record->ctx);
        }
        delete record;
    }
    VMHSQuib_ReleaseHandle(vmHandle);
    return started;
}

void SetMRU(DudoCtxH ctx, const char *opPath)
{
    VMHSSnapshotVMInfo *info = ViewOrFail(ctx, opPath);
    if (info == NULL) {
        return;
    }
    int32 count = 0;
    Dudo_GetInt(ctx, VMHSSnapPath(opPath, "in/maxItems").c_str(), &count);
    if (count < 0 || count > kMaxMRUItems) {
        Finish(ctx, opPath, DUDO_E_INVALID_ARG, NULL);
        VMHSSnapshotVMInfoFree(info);
        return;
    }
    std::vector<int> uids(count > 0 ? count : 1, 0);
    for (const std::string &item : VMHSListElements(ctx, VMHSSnapPath(opPath, "in/item/"))) {
        int32 index = -1;
        Dudo_GetInt(ctx, VMHSSnapPath(item.c_str(), "index").c_str(), &index);
        if (index >= 0 && index < count) {
            Dudo_GetInt(ctx, VMHSSnapPath(item.c_str(), "snapshotUID").c_str(), &uids[index]);
        }
    }
    if (SetMRUThroughAutomation(ctx, opPath, info, count, uids)) {
        VMHSSnapshotVMInfoFree(info);
        return;
    }
    SnapshotError err = Snapshot_SetMRU(info->cfgPath, info->klState, NULL, count, uids.data());
    VMHSSnapshotPublishMRU(ctx, info->root, count, uids.data());
    FinishWithError(ctx, opPath, err,
                    "@&!*@*@(msg.snapshot.error.setinfoMRU)Error setting snapshot MRU entries: ");
    VMHSSnapshotVMInfoFree(info);
}

void PoweredOffConsolidate(DudoCtxH ctx, const char *opPath)
{
    VMHSSnapshotVMInfo *info = ViewOrFail(ctx, opPath);
    if (info == NULL) {
        return;
    }
    Dudo_SetBool(ctx, VMHSSnapPath(opPath, "../../allowCancel").c_str(), TRUE);
    char *message = NULL;
    DudoRet ret = DUDO_E_BAD_STATE;  // powered on since the consolidate was issued
    if (!IsRunning(info)) {
        Dudo_SetCurrentPath(ctx, opPath);
        SnapshotError err =
            Snapshot_Consolidate(info->cfgPath, info->klState, NULL, VMHSSnapshotProgress, ctx);
        ret = VMHSSnapshotFormatError(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err), DUDO_S_OK,
                                      &message, "%s",
                                      "@&!*@*@(msg.snapshot.error.consolidate)Unable to clean "
                                      "up deleted files. ");
        VMHSSnapshotBumpGenerationNo(ctx, info->root);
    }
    VMHSSnapshotReloadCfg(ctx, opPath, ret, message);
    free(message);
    VMHSSnapshotVMInfoFree(info);
}

std::string DirOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void Clone(DudoCtxH ctx, const char *opPath)
{
    VMHSSnapshotVMInfo *info = ViewOrFail(ctx, opPath);
    if (info == NULL) {
        return;
    }
    VMHSSetBusy(ctx, info->root, opPath, TRUE);
    std::string target = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/newCfgFilename"), 4095);
    std::string name = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/newDisplayname"), 4095);
    int32 uid = 0;
    Dudo_GetInt(ctx, VMHSSnapPath(opPath, "in/snapshotUID").c_str(), &uid);
    Bool linked = VMHSSnapFlag(ctx, VMHSSnapPath(opPath, "in/linked"));
    Bool createDir = VMHSSnapFlag(ctx, VMHSSnapPath(opPath, "in/createDir"));
    DudoRet ret = target.empty() ? DUDO_E_INVALID_ARG : DUDO_S_OK;
    char *message = NULL;
    if (ret >= 0 && createDir) {
        ret = VMHSUtilFileMkParentDir(target.c_str());
    }
    if (ret >= 0) {
        Dudo_SetBool(ctx, VMHSSnapPath(opPath, "../../allowCancel").c_str(), TRUE);
        Dudo_SetCurrentPath(ctx, opPath);
        SnapshotError err = 0;
        QuibError qerr = VMHSQuib_CloneVM(info->cfgPath, info->klState, uid, linked, target.c_str(),
                                          name.c_str(), VMHSSnapshotProgress, ctx, &err);
        if (qerr != 0) {
            if (SNAPSHOT_IS_SUCCESS(err)) {
                err = SnapshotMakeError(SNAPSHOTERR_CASTRELFILE, 0);
            }
            if (createDir) {
                File_DeleteEmptyDirectory(DirOf(target).c_str());
            }
        } else {
            VMHSSnapshotPublishTree(ctx, info->klState, info->root, NULL, NULL);
        }
        ret = VMHSSnapshotFormatError(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err), DUDO_S_OK,
                                      &message, "%s",
                                      "@&!*@*@(msg.snapshot.error.clone)Cloning failed: ");
    }
    VMHSSetBusy(ctx, info->root, opPath, FALSE);
    Finish(ctx, opPath, ret, message);
    free(message);
    VMHSSnapshotVMInfoFree(info);
}

struct MaintOp {
    const char *op;
    VMHSCmdHandler handler;
    Bool onWorker;
};

constexpr MaintOp kMaintOps[] = {
    {"getScreenshot", GetScreenshot, FALSE},
    {"checkMissingFiles", CheckMissing, FALSE},
    {"supplyMissingFile", SupplyMissingFile, FALSE},
    {"snapshotSetMRU", SetMRU, FALSE},
    {"poweredOffConsolidate", PoweredOffConsolidate, TRUE},
    {"snapshotClone", Clone, TRUE},
};

}  // namespace

DudoRet VMHSSnapshot_RegisterCallbacks(VMHSVM *vm, Bool impersonate)
{
    constexpr size_t kCount = sizeof kMaintOps / sizeof kMaintOps[0];
    VMHSCmdOp ops[kCount];
    for (size_t i = 0; i < kCount; i++) {
        ops[i] = {kMaintOps[i].op, VMHSCmdBinding{FALSE, kMaintOps[i].handler, NULL, NULL},
                  impersonate, kMaintOps[i].onWorker};
    }
    DudoRet ret = VMHSCmd_RegisterOps(vm->cmds, "cmd/##/op", ops, kCount);
    if (ret < 0) {
        Log("VMHSSnapshot_RegisterCallbacks failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
    return ret;
}

void VMHSSnapshotReloadCfg(DudoCtxH ctx, const char *opPath, DudoRet result, const char *message)
{
    char root[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    std::string rel;
    bool open = false;
    DudoRet ret = Dudo_ResolvePathPattern(opPath, "/vm/#/", root);
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, root);
    if (ret >= 0) {
        ret = Dudo_BeginTransaction(ctx);
        open = ret >= 0;
    }
    ret = ret < 0 ? ret : VMHSSnapshotNewCmdPath(ctx, opPath, &rel);
    ret = ret < 0 ? ret : Dudo_GetAbsPath(ctx, rel.c_str(), element);
    std::string in = std::string(element) + "op/reloadCfgState/in/";
    ret = ret < 0 ? ret : Dudo_Set(ctx, VMHSSnapPath(element, "op").c_str(), "reloadCfgState");
    // The reload names the command element and completes the op found under it.
    std::string cmdElement = VMHSSnapPath(opPath, "../..");
    ret = ret < 0 ? ret : Dudo_Set(ctx, (in + "cmd").c_str(), cmdElement.c_str());
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, (in + "cmdRet").c_str(), result);
    if (ret >= 0 && message != NULL) {
        ret = Dudo_Set(ctx, (in + "cmdErrText").c_str(), message);
    }
    if (open) {
        DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
        ret = ret < 0 ? ret : end;
    }
    Dudo_SetCurrentPath(ctx, opPath);
    if (ret < 0) {
        Finish(ctx, opPath, result < 0 ? result : ret, message);
    }
}

Bool VMHSSnapshotDefragment(DudoCtxH ctx, const char *opPath)
{
    std::string vmPath = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/vmPath"));
    if (vmPath.empty() || !VMHSSnapshotCfgVersionOK(ctx, vmPath.c_str())) {
        return FALSE;
    }
    std::string node = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/node"));
    int32 threshold = 0;
    Dudo_GetInt(ctx, VMHSSnapPath(opPath, "in/threshold").c_str(), &threshold);
    if (node.empty()) {
        Finish(ctx, opPath, DUDO_E_INVALID_ARG, NULL);
        return TRUE;
    }
    VMHSSnapshotVMInfo *info = NULL;
    DudoRet ret = VMHSSnapshotVMInfoGet(ctx, VMHSSnapPath(vmPath.c_str(), "cmd").c_str(), &info);
    Dudo_SetCurrentPath(ctx, opPath);
    if (ret >= 0 && IsRunning(info)) {
        ret = DUDO_E_BAD_STATE;
    }
    char *message = NULL;
    if (ret >= 0) {
        Dudo_SetBool(ctx, VMHSSnapPath(opPath, "../../allowCancel").c_str(), TRUE);
        SnapshotError err = 0;
        {
            std::lock_guard<std::mutex> hold(VMHSDiskTmpDirLock());
            err = Snapshot_DefragmentDisks(info->cfgPath, info->klState, NULL, node.c_str(),
                                           threshold, VMHSSnapshotProgress, ctx);
        }
        ret = VMHSSnapshotFormatError(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err), DUDO_S_OK,
                                      &message, "%s",
                                      "@&!*@*@(msg.snapshot.error.defrag)Defragmentation "
                                      "failed: ");
    }
    Finish(ctx, opPath, ret, message);
    free(message);
    VMHSSnapshotVMInfoFree(info);
    return TRUE;
}
