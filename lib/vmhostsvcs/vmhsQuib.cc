// The automation seam: each call goes to the calls the automation library installed, and to
// the snapshot library while it has installed none.
#include "vmhsQuib.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "vmhsVMCb.h"
#include "snapshotClone.h"
#include "snapshotQuery.h"

namespace {

// Both pointers start null and may be replaced while calls are running, so each function loads the
// pointer once into a local and does its null test and its call on that one value.
std::atomic<VMHSSnapshotTreeReader> gTreeReader{nullptr};
// A call already under way keeps using the table it loaded, so a table must outlive its own
// removal for as long as such a call can last.
std::atomic<const VMHSQuibSeam *> gSeam{nullptr};
// The automation library's path kind of a VM's configuration file.
const int kConfigPathKind = 3;
// A job's error property, and the automation layer's generic failure.
const int kJobErrorProperty = 3000;
// Stands in as the error when no table, or no matching entry in it, is there to make the call.
const QuibError kQuibFail = 1;
// The VM handle's key-ring property.
const int kKeyRingProperty = 7000;

// A null string becomes "" rather than being dropped, so the result has as many elements as the
// list and in the same order. A NULL list gives an empty vector.
std::vector<std::string> ListOf(const SnapshotStringList *list)
{
    std::vector<std::string> out;
    for (; list != NULL; list = list->next) {
        out.push_back(list->str != NULL ? list->str : "");
    }
    return out;
}

// Copies all text and lists into the entry's own storage, because ReadFromLibrary frees the
// library's structure straight after the copying.
VMHSSnapshotEntry EntryOf(const SnapshotInfoEntry &e)
{
    VMHSSnapshotEntry s;
    s.uid = e.uid;
    s.filename = e.filename != NULL ? e.filename : "";
    s.displayName = e.displayName != NULL ? e.displayName : "";
    s.description = e.description != NULL ? e.description : "";
    s.clones = ListOf(e.clones);
    s.type = e.type;
    s.clientFlags = e.clientFlags;
    // The closing 0 is copied too: stored tiers 5, 7, 0 give a vector of three. A NULL array gives
    // an empty vector, which keeps "no list" apart from "empty list".
    for (const int *t = e.tiers; t != NULL; t++) {
        s.tiers.push_back(*t);
        if (*t == 0) {
            break;
        }
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    s.createTime = (int64)(((uint64)e.createTimeHigh << 32) | e.createTimeLow);
    s.hasIndependentDisks = e.hasIndependentDisk;
    for (const SnapshotInfoVPlay *v = e.vplays; v != NULL; v = v->next) {
        s.replays.push_back(
            {v->sessionName != NULL ? v->sessionName : "", v->fileName != NULL ? v->fileName : ""});
    }
    s.files = ListOf(e.diskFiles);
    // These three are positions in the library's array. They stay valid because ReadFromLibrary
    // appends the entries in that same order and leaves none out.
    s.parent = e.parent;
    s.sibling = e.nextSibling;
    s.firstChild = e.firstChild;
    return s;
}

// Whether the VM's snapshot descriptor (its configuration's name with ".vmsd") exists.
bool HasDescriptor(const char *cfgPath)
{
    std::string path = cfgPath;
    size_t slash = path.rfind('/');
    // The dot counts only after the last slash: "/vms/a.b/box.cfg" gives "/vms/a.b/box.vmsd", and
    // "/vms/a.b/box" gives the same name instead of being cut inside the directory.
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        path.erase(dot);
    }
    return File_Exists((path + ".vmsd").c_str());
}

// The description of the VM: the automation library's (its open VM's when starting), else
// the snapshot library's of the VM's snapshot files.
SnapshotError ReadFromLibrary(const char *cfgPath, KeyLocatorState *klState, Bool starting,
                              VMHSSnapshotTree *tree)
{
    SnapshotInfo *info = NULL;
    const VMHSQuibSeam *seam = gSeam.load();
    SnapshotError err = seam != nullptr && seam->getSnapshotTree != nullptr
                            ? seam->getSnapshotTree(cfgPath, klState, 0, &info, starting)
                            : Snapshot_GetSnapshotInfo(cfgPath, klState, NULL, &info);
    // Tried for a file error with no descriptor present. If the descriptor exists, the file error
    // stands and is returned to the caller.
    if (SNAPSHOT_ERROR_TYPE(err) == SNAPSHOTERR_FILEIO && !HasDescriptor(cfgPath)) {
        // The reader makes the missing descriptor, which a read-only volume refuses: without
        // one the configuration alone describes the VM.
        std::ifstream in(cfgPath);
        std::stringstream text;
        text << in.rdbuf();
        // If the configuration could not be opened the stream tests false, and the first error is
        // kept.
        if (in) {
            err = Snapshot_GetSnapshotInfoFromBuffers(text.str().c_str(), NULL, &info);
        }
    }
    // On failure the tree is left as the caller passed it, which is blank when coming from
    // QuibVM_GetSnapshotTreeObsolete.
    if (!SNAPSHOT_IS_SUCCESS(err) || info == NULL) {
        return err;
    }
    tree->suspended = info->hasSuspendState;
    tree->hasIndependentDisks = info->currentHasIndependentDisk;
    tree->needsConsolidate = info->needConsolidate;
    tree->cloneOf = ListOf(info->cloneOf);
    tree->current = info->currentIndex;
    // The count is copied even when the library gives no array, so mru can hold fewer elements
    // than mruCount says.
    tree->mruCount = info->mruCount;
    for (int i = 0; i < info->mruCount && info->mru != NULL; i++) {
        tree->mru.push_back(info->mru[i]);
    }
    for (int i = 0; i < info->numSnapshots; i++) {
        tree->snapshots.push_back(EntryOf(info->entries[i]));
    }
    // Frees the structure whether the seam or the snapshot library made it; nothing in the tree
    // points into it by now.
    Snapshot_FreeSnapshotInfo(info);
    return err;
}

}  // namespace

void VMHSQuibSetSnapshotTreeReader(VMHSSnapshotTreeReader reader)
{
    gTreeReader.store(reader);
}

SnapshotError QuibVM_GetSnapshotTreeObsolete(const char *cfgPath, KeyLocatorState *klState,
                                             int options, VMHSSnapshotTree *tree, Bool starting)
{
    (void)options;
    *tree = VMHSSnapshotTree();
    // A reader that has been set goes before both the seam and the snapshot library, and is not
    // told whether the VM is starting. The tree was blanked first, so a failing read cannot leave
    // an earlier VM's data in it.
    VMHSSnapshotTreeReader reader = gTreeReader.load();
    return reader != nullptr ? reader(cfgPath, klState, tree)
                             : ReadFromLibrary(cfgPath, klState, starting, tree);
}

void VMHSQuib_InstallSeam(const VMHSQuibSeam *seam)
{
    gSeam.store(seam);
}

const VMHSQuibSeam *VMHSQuib_GetSeam(void)
{
    // The result may be null, and an installed table may still have null entries, so callers test
    // both before a call.
    return gSeam.load();
}

Bool Quib_GetExistingHandleForPathName(void *parent, const char *path, int handleType,
                                       QuibHandle *handle)
{
    (void)parent;
    *handle = 0;
    const VMHSQuibSeam *seam = gSeam.load();
    // Without the library the caller sees the same as for a VM that is not open: FALSE and a zero
    // handle.
    if (seam == nullptr || seam->getExistingHandleForPathName == nullptr) {
        return FALSE;
    }
    return seam->getExistingHandleForPathName(0, path, kConfigPathKind, handleType, handle);
}

void VMHSQuib_ReleaseHandle(QuibHandle handle)
{
    const VMHSQuibSeam *seam = gSeam.load();
    // Handle 0 is accepted and ignored, so callers can release the result of a failed lookup
    // without testing it.
    if (handle != 0 && seam != nullptr && seam->releaseHandle != nullptr) {
        seam->releaseHandle(handle);
    }
}

QuibError VMHSQuib_GetJobError(QuibHandle job)
{
    const VMHSQuibSeam *seam = gSeam.load();
    if (seam == nullptr || seam->getProperties == nullptr) {
        return kQuibFail;
    }
    QuibError error = 0;
    QuibError read = seam->getProperties(job, kJobErrorProperty, &error, 0);
    // A failure to read the property takes precedence; otherwise the job's own error is returned,
    // 0 meaning that it succeeded.
    return read != 0 ? read : error;
}

const char *VMHSQuib_GetErrorText(QuibError error)
{
    const VMHSQuibSeam *seam = gSeam.load();
    const char *text = NULL;
    if (seam != nullptr && seam->getErrorText != nullptr) {
        text = seam->getErrorText(error, NULL);
    }
    // The result is not NULL on any path, so it can go straight into a "%s".
    return text != NULL ? text : "";
}

QuibHandle VMHSQuib_GetSnapshotByUid(QuibHandle vm, int32 uid)
{
    const VMHSQuibSeam *seam = gSeam.load();
    QuibHandle snapshot = 0;
    // The tests run left to right, so the call is made only with a real VM handle and a present
    // entry. Any error from it also ends as 0.
    if (vm == 0 || seam == nullptr || seam->getSnapshotByUid == nullptr ||
        seam->getSnapshotByUid(vm, uid, &snapshot) != 0) {
        return 0;
    }
    return snapshot;
}

QuibError VMHSQuib_CloneVM(const char *cfgPath, KeyLocatorState *klState, int uid, Bool linked,
                           const char *newCfgPath, const char *newDisplayName,
                           Bool (*progressFn)(void *data, int percent), void *progressData,
                           SnapshotError *snapshotError)
{
    const VMHSQuibSeam *seam = gSeam.load();
    if (seam != nullptr && seam->cloneVM != nullptr) {
        return seam->cloneVM(cfgPath, klState, uid, linked, newCfgPath, newDisplayName, progressFn,
                             progressData, snapshotError);
    }
    *snapshotError = Snapshot_CloneEx(cfgPath, klState, NULL, uid,
                                      linked ? SNAPSHOT_CLONE_LINKED : SNAPSHOT_CLONE_FULL,
                                      newCfgPath, newDisplayName, NULL, progressFn, progressData);
    // On this path the result merely mirrors *snapshotError, so a non-zero result with a
    // successful *snapshotError can come only from the automation library.
    return SNAPSHOT_IS_SUCCESS(*snapshotError) ? 0 : 1;
}

// The ring goes to the open automation handle of the VM through its key property, which then
// owns it. Without a handle the ring is let go and the caller goes on as after a hand-over.
DudoRet VMHSVMUpdateCastrelKeyForVM(const char *cfgPath, KeySafeUserRing *ring)
{
    QuibHandle handle = 0;
    if (!Quib_GetExistingHandleForPathName(NULL, cfgPath, 3, &handle)) {
        Log("VMHSVMUpdateCastrelKeyForVM: no open automation handle: nothing to hand over.\n");
        KeySafeUserRing_Destroy(ring);
        return DUDO_S_OK;
    }
    Log("VMHSVMUpdateCastrelKeyForVM: open automation handle %u found.\n", handle);
    const VMHSQuibSeam *seam = gSeam.load();
    // A table without setProperties counts as a failed hand-over, so the ring is destroyed below
    // and the caller gets DUDO_E_FAIL.
    QuibError err = seam != nullptr && seam->setProperties != nullptr
                        ? seam->setProperties(handle, kKeyRingProperty, ring, 0)
                        : kQuibFail;
    // The reference from the lookup is given back on both outcomes, before the result is looked
    // at.
    VMHSQuib_ReleaseHandle(handle);
    if (err != 0) {
        Log("VMHSVMUpdateCastrelKeyForVM: Failed to set key ring for VM handle, Castrel error: "
            "%s\n",
            VMHSQuib_GetErrorText(err));
        // The handle did not take the ring, so it is still ours to destroy. After a successful
        // hand-over it must not be touched here.
        KeySafeUserRing_Destroy(ring);
        return DUDO_E_FAIL;
    }
    return DUDO_S_OK;
}
