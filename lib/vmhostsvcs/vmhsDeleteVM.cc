// VM deletion: the deleteVM command. Older configurations are deleted here, newer ones by the
// snapshot library. Only files inside the VM's folder are ever removed, and symbolic links are
// removed themselves, never followed: a configuration can name any file of its user.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "diskLib.h"
#include "dudovmcfg.h"
#include "file.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "panic.h"
#include "snapshotClone.h"
#include "str.h"
#include "undopoint.h"
#include "utilMisc.h"
#include "vmhsInt.h"

namespace {

const char kOpenFailed[] =
    "@&!*@*@(msg.vmhs.deleteVM.openFailed)Could not locate virtual machine configuration file "
    "\"%s\".";
const char kDeleteFailed[] = "@&!*@*@(msg.deleteVM.failed)Cannot delete virtual machine: ";
const char kLeftOutside[] =
    "@&!*@*@(msg.vmhs.deleteVM.outside)These files lie outside the virtual machine's folder and "
    "were not deleted: %s";

// A secret input: the value read is overwritten before it is freed.
std::string SecretText(DudoCtxH ctx, const char *path)
{
    char *value = NULL;
    std::string text;
    if (Dudo_AllocGet(ctx, NULL, path, &value) >= 0 && value != NULL) {
        text = value;
        memset(value, 0, text.size());
    }
    free(value);
    return text;
}

std::string ReplaceExtension(const std::string &path, const char *ext)
{
    std::string dotted = std::string(".") + ext;
    Unicode replaced = File_ReplaceExtension(path.c_str(), dotted.c_str(), 0);
    std::string result = replaced != NULL ? replaced : path;
    free(replaced);
    return result;
}

// The VM's folder and the files its deletion left because they lie outside it.
class Folder {
public:
    explicit Folder(const std::string &dir)
    {
        char *canonical = Util_GetCanonicalPath(dir.c_str());
        root_ = canonical != NULL ? canonical : "";
        free(canonical);
    }
    // The path names an entry inside the folder; the entry itself may be a link, which is
    // removed, not followed.
    bool Holds(const std::string &path) const
    {
        return !root_.empty() && File_HoldsEntry(root_.c_str(), path.c_str());
    }
    // A disk is deleted with the files its descriptor names: all of them, the descriptor's
    // target included, must lie inside.
    bool HoldsDisk(const std::string &path, KeySafeUserRing *ring) const
    {
        return !root_.empty() && DiskLib_FilesInFolder(path.c_str(), ring, root_.c_str());
    }
    void Leave(const std::string &name)
    {
        char *canonical = Util_GetCanonicalPath(name.c_str());
        std::string path = canonical != NULL ? canonical : name;
        free(canonical);
        Log("VMHS: Not deleting '%s': it lies outside the virtual machine's folder\n",
            path.c_str());
        left_.push_back(path);
    }
    // The message that lists the files left, or NULL when none was.
    char *LeftMessage() const
    {
        if (left_.empty()) {
            return NULL;
        }
        std::string names;
        for (const std::string &name : left_) {
            names += (names.empty() ? "'" : ", '") + name + "'";
        }
        return Msg_Format(kLeftOutside, names.c_str());
    }

private:
    std::string root_;
    std::vector<std::string> left_;
};

// The files of the list inside the folder; the others are left and remembered.
void KeepInside(Folder *folder, VMHSFileList *list)
{
    for (int i = 0; i < list->count; i++) {
        VMHSFileListItem &item = list->items[i];
        if ((item.flags & VMHS_FILE_KEEP) == 0 && File_Exists(item.name) &&
            !folder->Holds(item.name)) {
            folder->Leave(item.name);
            item.flags |= VMHS_FILE_KEEP;
        }
    }
}

struct Disk {
    std::string file;
    std::string node;
};

std::vector<Disk> ListDisks(DudoCtxH ctx, const std::string &vmRoot, const std::string &dir)
{
    std::vector<Disk> disks;
    for (std::string path : VMHSListElements(ctx, vmRoot + "rux/cfgState/val/dev")) {
        if (path.back() != '/') {
            path += "/";
        }
        Bool present = FALSE;
        if (Dudo_GetBool(ctx, (path + "present").c_str(), &present) < 0 || !present) {
            continue;
        }
        std::string cls = VMHSText(ctx, path + "class");
        if (cls != "ideDev" && cls != "scsiDev") {
            continue;
        }
        std::string sub = path + "class/" + cls + "/subclass";
        if (VMHSText(ctx, sub) != "disk") {
            continue;
        }
        std::string file = VMHSText(ctx, sub + "/disk/file");
        if (!file.empty() && file[0] != '/' && file.find(':') == std::string::npos) {
            file = dir + "/" + file;
        }
        disks.push_back({file, VMHSText(ctx, path + "key")});
    }
    return disks;
}

// Deletes the VM's disks; -1 when one cannot be deleted.
DudoRet DeleteDisks(DudoCtxH ctx, const char *vmRoot, const std::string &dir, UndopointInfo *undo, Folder *folder)
{
    KeySafeUserRing *ring = NULL;
    if (VMHSVMGetDataFileKey(ctx, vmRoot, NULL, &ring) < 0) {
        return DUDO_S_OK;
    }
    DudoRet ret = DUDO_S_OK;
    for (const Disk &disk : ListDisks(ctx, vmRoot, dir)) {
        char *dataFile = NULL;
        char *redo = NULL;
        int mode = 0;
        KeySafeUserRing *dataRing = NULL;
        if (undo != NULL &&
            UndopointGetDataFileKey(undo, disk.node.c_str(), &dataFile, &redo, &mode, &dataRing) &&
            dataFile != NULL) {
            if (folder->HoldsDisk(dataFile, ring)) {
                Log("Deleting disk file: %s\n", dataFile);
                VMHS_DeleteDisk(dataFile, ring, NULL);
            } else {
                folder->Leave(dataFile);
            }
        }
        free(dataFile);
        free(redo);
        KeySafeUserRing_Destroy(dataRing);
        std::string vmss = ReplaceExtension(disk.file, "vmss");
        if (folder->Holds(vmss)) {
            VMHSDeleteFile(vmss.c_str(), NULL);
        }
        if (!File_Exists(disk.file.c_str()) && !File_IsSymLink(disk.file.c_str())) {
            continue;
        }
        if (!folder->HoldsDisk(disk.file, ring)) {
            folder->Leave(disk.file);
            continue;
        }
        Log("Deleting disk file: %s\n", disk.file.c_str());
        if (VMHS_DeleteDisk(disk.file.c_str(), ring, NULL) < 0) {
            ret = DUDO_E_FAIL;
            break;
        }
    }
    KeySafeUserRing_Destroy(ring);
    return ret;
}

// The files that belong to the VM beside its disks, in deletion order.
void CollectFiles(DudoCtxH ctx, const char *vmRoot, const std::string &cfgPath,
                  const std::string &dir, const std::string &name, UndopointInfo *undo,
                  VMHSFileList *list)
{
    VMHSFileListAddFile((cfgPath + ".bak").c_str(), list);
    VMHSFileListAddFile((cfgPath + ".sav").c_str(), list);
    VMHSAddLogFiles(ctx, vmRoot, dir.c_str(), list);
    VMHSFileListAddFile(ReplaceExtension(cfgPath, "vmem").c_str(), list);
    VMHSAddCoreFiles(dir.c_str(), list);
    VMHSAddNvramFiles(ctx, vmRoot, dir.c_str(), list);
    VMHSFileListAddFile(ReplaceExtension(cfgPath, "ruxf").c_str(), list);
    std::string base = cfgPath;
    const char *workDir = undo != NULL ? undo->workingDir : NULL;
    if (workDir != NULL && workDir[0] != '\0') {
        base = (workDir[0] == '/' ? std::string(workDir) : dir + "/" + workDir) + "/" + name;
    }
    std::string png = ReplaceExtension(base, "png");
    VMHSFileListAddFile(png.c_str(), list);
    VMHSFileListAddFile((png + ".sav").c_str(), list);
    VMHSFileListAddFile(ReplaceExtension(base, "vmsn").c_str(), list);
    VMHSFileListAddFile(ReplaceExtension(base, "vmss").c_str(), list);
    VMHSAddMigrateHostlog(ctx, vmRoot, dir.c_str(), list);
    VMHSAddGmonFiles(dir.c_str(), list);
}

// -60 for a VM that is managed and not offline, or that a command has marked busy.
DudoRet CheckNotInUse(DudoCtxH ctx, VMHSState *state, const char *cfgPath)
{
    char root[DUDO_PATH_BUF_SIZE];
    if (state == NULL || VMHSGetVMRoot(state, cfgPath, root) != DUDO_S_OK) {
        return DUDO_S_OK;
    }
    bool inUse = false;
    SyncRecMutex_Lock(&state->vmLock);
    VMHSVM *vm = VMHSFindVM(state, root);
    inUse = vm != NULL && vm->vmState != VMHS_VM_OFFLINE;
    SyncRecMutex_Unlock(&state->vmLock);
    if (inUse || VMHSCheckBusy(ctx, root) == DUDO_S_OK) {
        Log("VMHSCbUtilVMDeleteVM: '%s' is in use\n", cfgPath);
        return DUDO_E_VM_IN_USE;
    }
    return DUDO_S_OK;
}

DudoRet DeleteOldFormat(const char *cfgPath, KeyLocatorState *klState, char **text)
{
    Log("VMHSCbUtilVMDeleteVM: Allocating DUDO\n");
    VMHSPrivateDb priv;
    DudoRet ret = priv.Open();
    uint32 cfgVersion = 0, hwVersion = 0;
    if (ret >= 0) {
        ret = DudoVmCfg_ReadConfigFile(priv.ctx, cfgPath, klState, NULL,
                                       "/vm/#1/rux/cfgState/val", NULL, &cfgVersion, &hwVersion,
                                       text);
    }
    if (ret >= 0) {
        ret = Dudo_Set(priv.ctx, "/vm/#1/cfgPath", cfgPath);
    }
    if (ret >= 0) {
        ret = VMHSDeleteVMFiles(priv.ctx, "/vm/#1/", TRUE, text);
    }
    return ret;
}

DudoRet DeleteNewFormat(DudoCtxH ctx, VMHSState *state, const char *cfgPath,
                        KeyLocatorState *klState, char **text)
{
    char *otherCfgPath = NULL;
    SnapshotError err = Snapshot_DeleteVM(cfgPath, FALSE, klState, NULL, &otherCfgPath);
    DudoRet ret = VMHSSnapshotFormatError(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err),
                                          DUDO_S_OK, text, "%s", kDeleteFailed);
    // Disks left because files of theirs lie outside the folder fail the command, as they do
    // for older configurations.
    const Msg_List *last = Msg_GetMsgList();
    while (last != NULL && last->next != NULL) {
        last = last->next;
    }
    if (ret >= 0 && last != NULL && last->id != NULL &&
        strcmp(last->id, SNAPSHOT_DELETEVM_LEFT_MSG_ID) == 0) {
        free(*text);
        *text = Msg_LocalizeList(last);
        Msg_Reset(FALSE);
        ret = DUDO_E_FAIL;
    }
    char root[DUDO_PATH_BUF_SIZE];
    if (otherCfgPath != NULL && VMHSGetVMRoot(state, otherCfgPath, root) >= 0) {
        VMHSSnapshotPublishTree(ctx, klState, root, NULL, NULL);
    }
    free(otherCfgPath);
    return ret;
}

// The key-locator state of an exported key cache; FALSE when it cannot be made.
bool ImportKeyCache(const std::string &cache, KeyLocatorState **klState)
{
    if (!KeyLocator_AllocState(NULL, NULL, klState)) {
        Log("%s: Could not alloc key locator state.\n", "VMHSCbUtilVMDeleteVM");
        return false;
    }
    if (KeyLocator_EnableKeyCache(*klState) != KEYLOC_SUCCESS ||
        KeyLocator_ImportKeyCache(*klState, cache.data(), cache.size()) != KEYLOC_SUCCESS) {
        Log("%s: Could not import key locator state.\n", "VMHSCbUtilVMDeleteVM");
        return false;
    }
    return true;
}

DudoRet DeleteVM(DudoCtxH ctx, VMHSState *state, const std::string &cfgPath,
                 KeyLocatorState *klState, char **text)
{
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL || !Dictionary_LoadAndUnlock(dict, cfgPath.c_str(), klState, NULL, 18)) {
        if (dict != NULL) {
            Dictionary_Free(dict);
        }
        *text = Msg_Format(kOpenFailed, cfgPath.c_str());
        return DUDO_E_MESSAGE;
    }
    char *version = Dict_GetString(dict, "1", "config.version");
    int32 cfgVersion = version != NULL ? atoi(version) : 1;
    free(version);
    Dictionary_Free(dict);
    DudoRet ret = CheckNotInUse(ctx, state, cfgPath.c_str());
    if (ret < 0) {
        return ret;
    }
    return cfgVersion < 8 ? DeleteOldFormat(cfgPath.c_str(), klState, text)
                          : DeleteNewFormat(ctx, state, cfgPath.c_str(), klState, text);
}

}  // namespace

void VMHSCbUtilVMDeleteVM(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSState *state = static_cast<VMHSState *>(data);
    Dudo_SetCurrentPath(ctx, opPath);
    std::string cfgPath = VMHSText(ctx, "in/cfgPath");
    std::string cache = SecretText(ctx, "in/exportedKeyCache/");
    KeyLocatorState *klState = NULL;
    char *text = NULL;
    DudoRet ret = DUDO_S_OK;
    if (cfgPath.empty()) {
        ret = DUDO_E_INVALID_ARG;
    } else if (!cache.empty() && !ImportKeyCache(cache, &klState)) {
        ret = DUDO_E_FAIL;
    } else {
        ret = DeleteVM(ctx, state, cfgPath, klState, &text);
    }
    if (!cache.empty()) {
        memset(&cache[0], 0, cache.size());
    }
    if (klState != NULL) {
        KeyLocator_FreeState(klState);
    }
    VMHSFinishCmd(ctx, opPath, ret, text);
    free(text);
}

DudoRet VMHSDeleteVMFiles(DudoCtxH ctx, const char *vmRoot, Bool deleteDisks, char **text)
{
    char saved[DUDO_PATH_BUF_SIZE];
    VERIFY(Dudo_GetCurrentPath(ctx, saved) >= 0);
    VERIFY(Dudo_SetCurrentPath(ctx, vmRoot) >= 0);
    std::string cfgPath = VMHSText(ctx, "cfgPath");
    if (cfgPath.empty()) {
        Dudo_SetCurrentPath(ctx, saved);
        return DUDO_E_INVALID_ARG;
    }
    size_t slash = cfgPath.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : cfgPath.substr(0, slash);
    std::string name = cfgPath.substr(slash == std::string::npos ? 0 : slash + 1);
    Folder folder(dir);
    UndopointInfo *undo = Undopoint_InitInfo(cfgPath.c_str(), NULL);
    if (undo == NULL) {
        Log("Unable to initialize undopoint info for %s\n", cfgPath.c_str());
    }
    DudoRet ret = deleteDisks ? DeleteDisks(ctx, vmRoot, dir, undo, &folder) : DUDO_S_OK;
    if (ret >= 0) {
        VMHSFileList list;
        CollectFiles(ctx, vmRoot, cfgPath, dir, name, undo, &list);
        KeepInside(&folder, &list);
        VMHSFileListDeleteAll(&list, NULL);
        VMHSFileListClear(&list);
        VMHSFileListAddFile(cfgPath.c_str(), &list);
        if (VMHSFileListDeleteAll(&list, text) < 0) {
            ret = DUDO_E_FAIL;
        }
        VMHSFileListClear(&list);
        if (File_DeleteEmptyDirectory(dir.c_str())) {
            Log("Deleted directory: '%s'\n", dir.c_str());
        } else {
            Warning("Failed to delete Virtual Machine directory '%s'\n", dir.c_str());
        }
    }
    if (ret >= 0 && (*text = folder.LeftMessage()) != NULL) {
        ret = DUDO_E_FAIL;
    }
    if (undo != NULL) {
        Undopoint_FreeInfo(undo);
    }
    Dudo_SetCurrentPath(ctx, saved);
    return ret;
}
