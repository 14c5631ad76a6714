// The snapshot subtree of a VM ("snapshot/"), rebuilt whole in one transaction from the
// snapshot library's description of the VM.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "vmhsInt.h"
#include "vmhsQuib.h"

namespace {

const char *TypeName(int type)
{
    static const char *const kNames[] = {"poweredOff", "poweredOn", "suspended", "screenshot"};
    return type >= 0 && type < 4 ? kNames[type] : "undefined";
}

// An own transaction when the context has none; ended by the holder.
struct OwnTransaction {
    DudoCtxH ctx;
    Bool open = FALSE;
    explicit OwnTransaction(DudoCtxH c) : ctx(c) {}
    DudoRet Begin()
    {
        if (Dudo_NotInTransaction(ctx) != 1) {
            return DUDO_S_OK;
        }
        DudoRet ret = Dudo_BeginTransaction(ctx);
        open = ret >= 0;
        return ret;
    }
    DudoRet End(Bool commit)
    {
        if (!open) {
            return DUDO_S_OK;
        }
        open = FALSE;
        return Dudo_EndTransaction(ctx, commit);
    }
    ~OwnTransaction() { End(FALSE); }
};

DudoRet AddElement(DudoCtxH ctx, const char *array, std::string *abs)
{
    char rel[DUDO_PATH_BUF_SIZE];
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_NewArrayIndex(ctx, array, rel);
    ret = ret >= 0 ? Dudo_GetAbsPath(ctx, rel, path) : ret;
    if (ret >= 0) {
        *abs = path;
    }
    return ret;
}

DudoRet SetIn(DudoCtxH ctx, const std::string &element, const char *name, const char *value)
{
    return Dudo_Set(ctx, (element + name).c_str(), value);
}

DudoRet AddTexts(DudoCtxH ctx, const char *array, const char *name,
                 const std::vector<std::string> &values)
{
    DudoRet ret = DUDO_S_OK;
    for (const std::string &value : values) {
        std::string element;
        ret = ret >= 0 ? AddElement(ctx, array, &element) : ret;
        ret = ret >= 0 ? SetIn(ctx, element, name, value.c_str()) : ret;
    }
    return ret;
}

// The state file, its memory file, the further files and the recordings' files.
DudoRet AddFilenames(DudoCtxH ctx, const VMHSSnapshotEntry &s)
{
    DudoRet ret = VMHSSnapshotAddFilename(ctx, s.filename.c_str());
    const char *oldExts[] = {".vmsn", ".vmss"};
    char *memory = File_ReplaceExtension(s.filename.c_str(), ".vmem", 2, oldExts[0], oldExts[1]);
    if (ret >= 0 && memory != NULL) {
        ret = VMHSSnapshotAddFilename(ctx, memory);
    }
    free(memory);
    for (const std::string &file : s.files) {
        ret = ret >= 0 ? VMHSSnapshotAddFilename(ctx, file.c_str()) : ret;
    }
    for (const VMHSSnapshotRecording &r : s.replays) {
        ret = ret >= 0 ? VMHSSnapshotAddFilename(ctx, r.filename.c_str()) : ret;
    }
    return ret;
}

DudoRet WriteLink(DudoCtxH ctx, const char *name, int index,
                  const std::vector<std::string> &paths)
{
    if (index < 0 || index >= (int)paths.size()) {
        return DUDO_S_OK;
    }
    return Dudo_Set(ctx, name, paths[index].c_str());
}

DudoRet WriteSnapshot(DudoCtxH ctx, const VMHSSnapshotEntry &s,
                      const std::vector<std::string> &paths)
{
    DudoRet ret = Dudo_SetInt(ctx, "snapshotUID", s.uid);
    ret = ret >= 0 ? Dudo_Set(ctx, "displayName", s.displayName.c_str()) : ret;
    ret = ret >= 0 ? Dudo_Set(ctx, "description", s.description.c_str()) : ret;
    ret = ret >= 0 ? Dudo_Set(ctx, "type", TypeName(s.type)) : ret;
    ret = ret >= 0 ? Dudo_SetInt64(ctx, "createTime", s.createTime) : ret;
    ret = ret >= 0 ? Dudo_SetBool(ctx, "hasIndependentDisks", s.hasIndependentDisks) : ret;
    ret = ret >= 0 ? WriteLink(ctx, "parent", s.parent, paths) : ret;
    ret = ret >= 0 ? WriteLink(ctx, "sibling", s.sibling, paths) : ret;
    ret = ret >= 0 ? WriteLink(ctx, "firstChild", s.firstChild, paths) : ret;
    ret = ret >= 0 ? AddTexts(ctx, "clones/#", "cfgFile", s.clones) : ret;
    for (const VMHSSnapshotRecording &r : s.replays) {
        std::string element;
        ret = ret >= 0 ? AddElement(ctx, "replays/#", &element) : ret;
        ret = ret >= 0 ? SetIn(ctx, element, "sessionName", r.sessionName.c_str()) : ret;
        ret = ret >= 0 ? SetIn(ctx, element, "filename", r.filename.c_str()) : ret;
    }
    ret = ret >= 0 ? AddFilenames(ctx, s) : ret;
    ret = ret >= 0 ? Dudo_SetInt(ctx, "clientFlags", s.clientFlags) : ret;
    for (size_t i = 0; ret >= 0 && i < s.tiers.size() && s.tiers[i] != 0; i++) {
        std::string element;
        ret = AddElement(ctx, "tiers/#", &element);
        ret = ret >= 0 ? Dudo_SetInt(ctx, (element + "uid").c_str(), s.tiers[i]) : ret;
    }
    return ret;
}

DudoRet WriteTree(DudoCtxH ctx, const char *root, const VMHSSnapshotTree &tree)
{
    DudoRet ret = Dudo_Unset(ctx, "snapshot");
    std::vector<std::string> paths(tree.snapshots.size());
    for (size_t i = 0; ret >= 0 && i < paths.size(); i++) {
        ret = AddElement(ctx, "snapshot/tree/#", &paths[i]);
    }
    for (size_t i = 0; ret >= 0 && i < paths.size(); i++) {
        ret = Dudo_SetCurrentPath(ctx, paths[i].c_str());
        ret = ret >= 0 ? WriteSnapshot(ctx, tree.snapshots[i], paths) : ret;
    }
    ret = ret >= 0 ? Dudo_SetCurrentPath(ctx, root) : ret;
    ret = ret >= 0 ? Dudo_SetBool(ctx, "snapshot/needsConsolidate", tree.needsConsolidate) : ret;
    ret = ret >= 0 ? WriteLink(ctx, "snapshot/current", tree.current, paths) : ret;
    ret = ret >= 0 ? WriteLink(ctx, "snapshot/top", 0, paths) : ret;
    ret = ret >= 0 ? AddTexts(ctx, "snapshot/cloneOf/#", "cfgFile", tree.cloneOf) : ret;
    return ret;
}

// A VM without a running process shows the library's view of its power state.
DudoRet Transition(DudoCtxH ctx, VMHSVM *vm, const char *execState, Bool requestPending,
                   const VMHSSnapshotTree &tree)
{
    if ((vm != NULL && vm->vmState == VMHS_VM_ONLINE) ||
        strcasecmp(execState, "poweredOn") == 0 || requestPending) {
        return DUDO_S_OK;
    }
    const char *value = tree.suspended ? "suspended" : "poweredOff";
    DudoRet ret = Dudo_Set(ctx, "rux/execState/val", value);
    Log("VMHS: Transitioned rux/execState/val to %s\n", value);
    return ret >= 0 ? Dudo_SetBool(ctx, "rux/caps/hasIndependentDisks", tree.hasIndependentDisks)
                    : ret;
}

// 0 when a locked descriptor leaves the tree as it is, -44 with the library's message, or
// the read's own failure.
DudoRet ReadTree(const char *cfgPath, KeyLocatorState *klState, Bool starting,
                 VMHSSnapshotTree *tree, Bool *locked, char **message)
{
    SnapshotError err = QuibVM_GetSnapshotTreeObsolete(cfgPath, klState, 0, tree, starting);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        return DUDO_S_OK;
    }
    uint32 type = SNAPSHOT_ERROR_TYPE(err);
    int32 extra = SNAPSHOT_ERROR_CODE(err);
    Log("Snapshot_GetTree(%s) failed: %s.\n", cfgPath, Snapshot_Err2String(err));
    if (type == SNAPSHOTERR_LOCKED ||
        ((type == SNAPSHOTERR_FILEIO || type == SNAPSHOTERR_ENCFILE) && extra == 4)) {
        Log("Ignoring: locked implies running VM or concurrent/future update\n");
        *locked = TRUE;
        return DUDO_S_OK;
    }
    if (message != NULL) {
        const char *text = Snapshot_Err2MsgString(type, extra);
        *message = VMHSLocalize(text != NULL ? text : "");
    }
    return DUDO_E_MESSAGE;
}

DudoRet Publish(DudoCtxH ctx, KeyLocatorState *klState, const char *root, VMHSVM *vm,
                char **message)
{
    // Read by their absolute paths: a relative read would give a fresh context (a load's) the
    // store's memo of relative reads, whose set-up costs more than these few reads.
    char cfgPathNode[DUDO_PATH_BUF_SIZE];
    char valNode[DUDO_PATH_BUF_SIZE];
    char newNode[DUDO_PATH_BUF_SIZE];
    char *cfgPath = NULL;
    char execState[255] = "";
    DudoRet ret = Dudo_SetCurrentPath(ctx, root);
    ret = ret >= 0 ? Dudo_JoinPath(root, "cfgPath", cfgPathNode) : ret;
    ret = ret >= 0 ? Dudo_JoinPath(root, "rux/execState/val", valNode) : ret;
    ret = ret >= 0 ? Dudo_JoinPath(root, "rux/execState/new", newNode) : ret;
    ret = ret >= 0 ? Dudo_AllocGet(ctx, NULL, cfgPathNode, &cfgPath) : ret;
    ret = ret >= 0 ? Dudo_Get(ctx, valNode, execState, sizeof execState) : ret;
    if (ret < 0) {
        free(cfgPath);
        return ret;
    }
    Bool starting = vm != NULL && vm->vmState == VMHS_VM_ONLINE && execState[0] != '\0';
    Bool requestPending = Dudo_IsUnset(ctx, newNode) == 0;
    OwnTransaction txn(ctx);
    ret = txn.Begin();
    VMHSSnapshotTree tree;
    Bool locked = FALSE;
    ret = ret >= 0 ? ReadTree(cfgPath != NULL ? cfgPath : "", klState, starting, &tree, &locked,
                              message)
                   : ret;
    free(cfgPath);
    if (ret < 0 || locked) {
        return ret;  // the own transaction ends uncommitted
    }
    ret = Transition(ctx, vm, execState, requestPending, tree);
    ret = ret >= 0 ? WriteTree(ctx, root, tree) : ret;
    std::vector<int> mru = tree.mru;
    mru.resize(std::max<size_t>(tree.mruCount > 0 ? tree.mruCount : 0, mru.size()) + 1, 0);
    ret = ret >= 0 ? VMHSSnapshotPublishMRU(ctx, root, tree.mruCount, mru.data()) : ret;
    return ret >= 0 ? txn.End(TRUE) : ret;
}

}  // namespace

DudoRet VMHSSnapshotAddFilename(DudoCtxH ctx, const char *file)
{
    std::string element;
    DudoRet ret = AddElement(ctx, "filenames/#", &element);
    return ret >= 0 ? SetIn(ctx, element, "path", file) : ret;
}

DudoRet VMHSSnapshotPublishMRU(DudoCtxH ctx, const char *root, int count, const int *uids)
{
    char saved[DUDO_PATH_BUF_SIZE];
    Dudo_GetCurrentPath(ctx, saved);
    OwnTransaction txn(ctx);
    DudoRet ret = txn.Begin();
    ret = ret >= 0 ? Dudo_SetCurrentPath(ctx, root) : ret;
    ret = ret >= 0 ? Dudo_Unset(ctx, "snapshot/mru") : ret;
    ret = ret >= 0 ? Dudo_SetInt(ctx, "snapshot/mru/maxItems", count) : ret;
    for (int i = 0; ret >= 0 && i < count && uids[i] != 0; i++) {
        std::string element;
        ret = AddElement(ctx, "snapshot/mru/item/#", &element);
        ret = ret >= 0 ? Dudo_SetInt(ctx, (element + "index").c_str(), i) : ret;
        ret = ret >= 0 ? Dudo_SetInt(ctx, (element + "snapshotUID").c_str(), uids[i]) : ret;
    }
    ret = ret >= 0 ? txn.End(TRUE) : ret;
    if (ret < 0) {
        txn.End(FALSE);
        Log("VMHSSnapshotPublishMRU failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
    Dudo_SetCurrentPath(ctx, saved);
    return ret;
}

DudoRet VMHSSnapshotPublishTree(DudoCtxH ctx, KeyLocatorState *klState, const char *root,
                                VMHSVM *vm, char **message)
{
    char saved[DUDO_PATH_BUF_SIZE];
    Dudo_GetCurrentPath(ctx, saved);
    char *text = NULL;
    DudoRet ret = Publish(ctx, klState, root, vm, &text);
    Dudo_SetCurrentPath(ctx, saved);
    if (ret < 0) {
        Log("VMHSSnapshotPublishTree failed: %s\n",
            ret == DUDO_E_MESSAGE && text != NULL ? text : Dudo_GetErrorText(ret));
    }
    if (message != NULL) {
        *message = text;
    } else {
        free(text);
    }
    return ret;
}

Bool VMHSSnapshotHasCurrent(DudoCtxH ctx, const char *root)
{
    char path[DUDO_PATH_BUF_SIZE];
    return Dudo_JoinPath(root, "snapshot/current", path) >= 0 && Dudo_IsUnset(ctx, path) == 0;
}
