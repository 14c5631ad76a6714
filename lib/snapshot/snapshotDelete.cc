// Deleting snapshots and consolidating the delta disks no snapshot needs any more.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diskLib.h"
#include "file.h"
#include "fileLock.h"
#include "keySafe.h"
#include "log.h"
#include "snapshotDelete.h"
#include "snapshotDisk.h"
#include "snapshotInt.h"
#include "str.h"
#include "utilMem.h"

namespace {

SnapshotError Ok()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

SnapshotError Err(uint32 type, int32 code = 0)
{
    return SnapshotMakeError(type, code);
}

// Copies the folder part into a std::string so that the C buffer can be freed here; a path for
// which no folder comes back gives an empty string.
std::string DirOf(const char *path)
{
    char *dir = NULL;
    File_GetPathName(path, &dir, NULL);
    std::string d = dir != NULL ? dir : "";
    free(dir);
    return d;
}

// Whether the disk lies in the VM's folder (or its working folder) with every file its
// descriptor names: only such a disk is the VM's to delete.
bool InVMFolder(SnapshotConfigInfo *info, const char *path)
{
    std::string dir = DirOf(path);
    // A disk directly in the VM's folder is decided here alone, so one whose descriptor names a
    // file outside that folder is refused without trying the working folder.
    if (File_IsSameFile(dir.c_str(), info->vmPath)) {
        return DiskLib_FilesInFolder(path, info->allDataKeys, info->vmPath);
    }
    if (info->workingDir == NULL) {
        return false;
    }
    // The working folder may be stored relative to the VM's folder, so it is made a full path
    // before the comparison. If no path can be built, the disk counts as not the VM's and is kept.
    char *work = Snapshot_MakeFullPath(info->workingDir, info->vmPath, ".");
    bool same = work != NULL && File_IsSameFile(dir.c_str(), work) &&
                DiskLib_FilesInFolder(path, info->allDataKeys, work);
    free(work);
    return same;
}

// Counts direct children only; the walk in SnapshotListDeletableDisks uses it to see that a parent
// carries no other branch.
int CountChildren(const SnapshotDiskTree *d)
{
    int n = 0;
    for (const SnapshotDiskTree *c = d->firstChild; c != NULL; c = c->nextSibling) {
        n++;
    }
    return n;
}

}  // namespace

// Only collects names; nothing is deleted here. It builds a disk tree of its own and frees it
// before returning, so the list holds names and no tree nodes. NULL means either that nothing can
// be deleted or that the tree could not be built, and callers treat both as nothing to do. The
// caller frees the list.
SnapshotStringList *SnapshotListDeletableDisks(SnapshotConfigInfo *info, SnapshotTreeInt *node,
                                               Bool walkUp)
{
    SnapshotDiskTree *tree = NULL;
    if (!SNAPSHOT_IS_SUCCESS(SnapshotDiskTreeBuild(info, &tree))) {
        return NULL;
    }
    SnapshotStringList *list = NULL;
    for (int i = 0; i < node->numDisks; i++) {
        SnapshotDiskTree *d = node->disks[i].diskTreeNode;
        // The tree is freed at the end of this function, so the node must not keep a pointer into
        // it.
        node->disks[i].diskTreeNode = NULL;
        // A disk another snapshot owns is never this node's to delete.
        if (d == NULL || !d->deletable || d->firstChild != NULL || d->owner != node) {
            continue;
        }
        // The tree's top node has no file name, so a disk directly under it is a base disk. A base
        // disk goes only when it is marked removableBase.
        bool hasParent = d->parent != NULL && d->parent->fileName != NULL;
        if (!hasParent && !d->removableBase) {
            continue;
        }
        // A disk that stays keeps the parents it builds on.
        if (!InVMFolder(info, d->fileName)) {
            continue;
        }
        SnapshotStringListAdd(&list, d->fileName);
        // With walkUp, the ancestors that only this disk needed go too: deletable, owned by no
        // snapshot and with a single child. The walk stops below the base disk, whose own parent
        // has no file name. For base <- A <- B <- C, with C the node's disk and A and B unowned,
        // it lists C, B and A and keeps base. If A had a second child, it would list C and B only.
        for (SnapshotDiskTree *p = d->parent; walkUp && p != NULL && p->fileName != NULL &&
                                              p->deletable && p->owner == NULL &&
                                              CountChildren(p) == 1 && p->parent != NULL &&
                                              p->parent->fileName != NULL;
             p = p->parent) {
            if (!InVMFolder(info, p->fileName)) {
                break;
            }
            SnapshotStringListAdd(&list, p->fileName);
        }
    }
    SnapshotDiskTreeFree(tree);
    return list;
}

// Deletes the files but leaves the node's disk records and the descriptor as they are. A result of
// DiskLib_Unlink is not passed on, so one disk that can't be deleted doesn't stop the others.
void SnapshotDeleteDisks(SnapshotConfigInfo *info, SnapshotTreeInt *node, Bool walkUp)
{
    SnapshotStringList *list = SnapshotListDeletableDisks(info, node, walkUp);
    for (SnapshotStringList *n = list; n != NULL; n = n->next) {
        Log("SNAPSHOT: %s '%s'.\n", "SnapshotDeleteDisks", n->str);
        DiskLib_Unlink(n->str, info->allDataKeys);
    }
    SnapshotStringListFree(list);
}

// Besides listing, this gives up the node's references in the configuration's replay file table,
// so it must run once per deletion, and the descriptor must be written afterwards for the new
// counts to last. With a count of 2 the log drops to 1 and stays; with 1 it drops to 0 and its
// full path is listed. The caller frees the list.
SnapshotStringList *SnapshotListUnusedReplayLogs(SnapshotConfigInfo *info, SnapshotTreeInt *node)
{
    SnapshotStringList *list = NULL;
    for (int v = 0; v < node->numVPlays; v++) {
        const char *file = node->vplays[v].fileName;
        SnapshotReplayFile *entry = file != NULL ? SnapshotConfigFindReplayFile(info, file) : NULL;
        if (entry == NULL) {
            continue;
        }
        // Only snapshot nodes, types 0 to 2, give up a reference here. The check above 0 keeps the
        // count from going negative.
        if (node->type <= 2 && entry->refCount > 0) {
            entry->refCount--;
        }
        if (entry->refCount == 0) {
            char *full = Snapshot_MakeFullPath(info->workingDir, info->vmPath, file);
            if (full != NULL) {
                SnapshotStringListAdd(&list, full);
            }
            free(full);
        }
    }
    return list;
}

// Takes the entry out of the tree in memory only; the caller has to write the descriptor. A file
// that can't be deleted is logged and does not bring the entry back.
void SnapshotDeleteScreenshot(SnapshotConfigInfo *info, SnapshotTreeInt *node)
{
    char *found = NULL;
    // The full path is resolved first, while the node still supplies its file name.
    if (!SnapshotFindFile(info, node->filename, &found)) {
        return;
    }
    SnapshotTreeIntRemove(node);
    if (File_UnlinkNoFollow(found) != 0) {
        Log("SNAPSHOT: %s Failed to delete file '%s'\n", "SnapshotDeleteScreenshot", found);
    }
    free(found);
}

namespace {

// Handed through the void pointer of SnapshotDeleteNode, which has the signature of a tree
// iteration callback.
struct DeleteArgs {
    SnapshotConfigInfo *info;
    Bool discardVMState;
};

// The memory file's lock, held until the file is gone.
struct MemLock {
    // A copy, because SnapshotDeleteNode frees its memFile string before the destructor runs and
    // the unlock still needs the path.
    std::string path;
    void *token = NULL;
    // Runs on every return of SnapshotDeleteNode; a NULL token means no lock was taken and nothing
    // is to be released.
    ~MemLock()
    {
        if (token != NULL) {
            FileLock_Unlock(path.c_str(), token);
        }
    }
};

// Deletes the files of list; disks (with ring, for encrypted ones) are deleted whole.
void DeleteList(const char *name, const char *what, SnapshotStringList *list, bool disks,
                KeySafeUserRing *ring = NULL)
{
    for (SnapshotStringList *n = list; n != NULL; n = n->next) {
        // The format in what must take two strings, the caller's name and the file. For disks it
        // announces each deletion beforehand; for plain files it is logged only when the deletion
        // fails, and a file that is already gone is no failure.
        if (disks) {
            Log(what, name, n->str);
            DiskLib_Unlink(n->str, ring);
        } else if (File_UnlinkNoFollowIfExists(n->str) != 0) {
            Log(what, name, n->str);
        }
    }
}

}  // namespace

// Works in three stages: take the memory file's lock and collect all names while the node is still
// in the tree, then remove the node and write the descriptor, and only then delete files. If the
// write fails, no file has been touched, so the descriptor on disk still names files that exist.
// The caller must not use node afterwards. Clones that depend on the snapshot are logged but don't
// prevent the deletion.
SnapshotError SnapshotDeleteNode(SnapshotTreeInt *node, void *data)
{
    static const char name[] = "SnapshotDeleteNode";
    DeleteArgs *args = (DeleteArgs *)data;
    SnapshotConfigInfo *info = args->info;
    if (node->clones != NULL) {
        Log("SNAPSHOT: %s: Deleting a snapshot with these depending clones:\n", name);
        for (SnapshotStringList *c = node->clones; c != NULL; c = c->next) {
            Log("SNAPSHOT: %s: '%s'\n", name, c->str != NULL ? c->str : "");
        }
    }
    char *checkpoint = NULL;
    char *memFile = NULL;
    MemLock lock;
    if (node->filename != NULL && SnapshotFindFile(info, node->filename, &checkpoint)) {
        // The VM's suspend state may be this very checkpoint. Unless the caller discards that
        // state, the file is kept, and clearing checkpoint and leaving memFile NULL makes the
        // deletions below pass over both files.
        if (info->vmState != NULL && File_IsSameFile(info->vmState, checkpoint) &&
            !args->discardVMState) {
            // The checkpoint stays as the VM's own suspend state.
            info->vmStateReadOnly = FALSE;
            free(checkpoint);
            checkpoint = NULL;
        } else {
            memFile = SnapshotMainMemName(checkpoint);
            int lockError = 0;
            if (memFile != NULL && File_Exists(memFile)) {
                lock.path = memFile;
                lock.token = FileLock_Lock(memFile, FALSE, SNAPSHOT_LOCK_WAIT_MSEC, &lockError);
                // Someone else holds the memory file. Returning here leaves the tree, the
                // reference counts and the files unchanged.
                if (lock.token == NULL) {
                    free(checkpoint);
                    free(memFile);
                    return SnapshotLogFailure(name, SnapshotLockErrorToSnapshotError(lockError));
                }
            }
        }
    }
    // Must come before the node is removed: the disk tree built inside finds a disk's owner
    // through the snapshot tree, and only disks owned by this node are listed.
    SnapshotStringList *disks = SnapshotListDeletableDisks(info, node, TRUE);
    SnapshotStringList *logs =
        node->type < SNAPSHOT_TYPE_SCREENSHOT ? SnapshotListUnusedReplayLogs(info, node) : NULL;
    SnapshotStringList *aux = NULL;
    for (int i = 0; i < node->numDisks; i++) {
        // The record keeps the name as the descriptor stores it: it is found like any file.
        char *found = NULL;
        if (node->disks[i].auxDeltaFileName != NULL &&
            SnapshotFindFile(info, node->disks[i].auxDeltaFileName, &found)) {
            SnapshotStringListAdd(&aux, found);
        }
        free(found);
    }
    // The parent has to be read before the removal, and current must not be left pointing at a
    // node that is no longer in the tree.
    if (info->current == node) {
        info->current = node->parent;
    }
    SnapshotTreeIntRemove(node);
    // The new descriptor goes out before any file does: stopping after this point can leave unused
    // files behind, but no record of a snapshot whose files are gone.
    SnapshotError err = SnapshotConfigInfoWrite(info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        if (checkpoint != NULL && File_UnlinkNoFollowIfExists(checkpoint) != 0) {
            Log("SNAPSHOT: %s: Failed to delete file '%s'\n", name, checkpoint);
        }
        if (memFile != NULL && File_UnlinkNoFollowIfExists(memFile) != 0) {
            Log("SNAPSHOT: %s: Failed to delete mainMem file '%s'\n", name, memFile);
        }
        DeleteList(name, "SNAPSHOT: %s: Failed to delete vplay log '%s'\n", logs, false);
        DeleteList(name, "SNAPSHOT: %s: Deleting '%s'.\n", disks, true, info->allDataKeys);
        DeleteList(name, "SNAPSHOT: %s: Deleting auxiliary disk '%s'.\n", aux, true,
                   info->allDataKeys);
    }
    SnapshotStringListFree(disks);
    SnapshotStringListFree(logs);
    SnapshotStringListFree(aux);
    free(checkpoint);
    free(memFile);
    return SnapshotLogFailure(name, err);
}

// All UIDs are checked before the first deletion, so {5, 99} with no snapshot 99 deletes nothing.
// After that the nodes go one by one and the first failure stops the loop; what was already
// deleted stays deleted. Screenshot removals and needConsolidate are changed in memory, so the
// caller has to write the descriptor.
SnapshotError SnapshotDelete(SnapshotConfigInfo *info, const int *uids, int count,
                             Bool deleteChildren, Bool discardVMState)
{
    static const char name[] = "SnapshotDelete";
    if (info->templateVM) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_TEMPLATE));
    }
    for (int i = 0; i < count; i++) {
        Log("SNAPSHOT: %s '%s' : %d\n", name, info->cfgFilename, uids[i]);
        if (uids[i] == 0) {
            return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
        }
        if (SnapshotTreeIntFind(info->root, uids[i]) == NULL) {
            return SnapshotLogFailure(name, Err(SNAPSHOTERR_NOTFOUND));
        }
    }
    DeleteArgs args = {info, discardVMState};
    SnapshotError err = Ok();
    for (int i = 0; i < count && SNAPSHOT_IS_SUCCESS(err); i++) {
        // Looked up again rather than remembered from the check, since deleting an earlier entry
        // may have removed this one. It also makes a repeated UID harmless: for {5, 5} the second
        // round finds nothing and goes on.
        SnapshotTreeInt *node = SnapshotTreeIntFind(info->root, uids[i]);
        if (node == NULL) {
            continue;  // deleted with an earlier one's children
        }
        if (node->type == SNAPSHOT_TYPE_SCREENSHOT) {
            SnapshotDeleteScreenshot(info, node);
            continue;
        }
        if (deleteChildren) {
            // Collected first: deleting changes the tree the walk would follow.
            std::vector<int> below;
            SnapshotTreeIntIterate(
                node->firstChild,
                [](SnapshotTreeInt *n, void *d) {
                    ((std::vector<int> *)d)->push_back(n->uid);
                    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
                },
                &below);
            for (size_t k = 0; k < below.size() && SNAPSHOT_IS_SUCCESS(err); k++) {
                SnapshotTreeInt *child = SnapshotTreeIntFind(info->root, below[k]);
                if (child != NULL) {
                    // SnapshotDeleteScreenshot returns nothing, so the comma expression supplies
                    // success for that branch.
                    err = child->type == SNAPSHOT_TYPE_SCREENSHOT
                              ? (SnapshotDeleteScreenshot(info, child), Ok())
                              : SnapshotDeleteNode(child, &args);
                }
            }
        }
        // The node itself goes last, and only when everything below it is gone.
        if (SNAPSHOT_IS_SUCCESS(err)) {
            err = SnapshotDeleteNode(node, &args);
        }
    }
    // A disk that lost its owner may now be mergeable with its neighbours. The flag is set after a
    // failure as well, but Snapshot_Delete writes it only on success.
    info->needConsolidate = TRUE;
    return SnapshotLogFailure(name, err);
}

// Reads the configuration with the write lock, deletes, and writes once more at the end.
// SnapshotDeleteNode has already written after each node; the last write saves needConsolidate and
// screenshot removals.
SnapshotError Snapshot_Delete(const char *cfgPath, KeyLocatorState *keyLocatorState,
                              KeySafeUserRing *userRing, int *uids, int count,
                              Bool deleteChildren, Bool discardVMState)
{
    static const char name[] = "Snapshot_Delete";
    if (cfgPath == NULL || uids == NULL || count == 0) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotConfigInfo *info = NULL;
    SnapshotError err = SnapshotConfigInfoReadAndExpandEx(
        cfgPath, keyLocatorState, userRing, snapshotProcessConfigMode, TRUE,
        SNAPSHOT_OPEN_LOCK_WRITE, &info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotDelete(info, uids, count, deleteChildren, discardVMState);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoWrite(info);
    }
    SnapshotConfigInfoFree(info);
    return SnapshotLogFailure(name, err);
}

// Consolidation.

namespace {

bool OwnerHasClones(const SnapshotDiskTree *d)
{
    return d != NULL && d->owner != NULL && d->owner->clones != NULL;
}

// Whether a run of mergeable disks can't continue from d to its child. To continue, d must be a
// deletable disk that no snapshot owns, not a cache layer, with exactly one child, which is itself
// deletable and whose owner has no clones. Such a child may be owned: it then becomes the bottom
// of the run.
bool BreaksRun(const SnapshotDiskTree *d)
{
    const SnapshotDiskTree *child = d->firstChild;
    return d->fileName == NULL || d->owner != NULL || d->isCacheLayer || child == NULL ||
           child->nextSibling != NULL || OwnerHasClones(child) || !d->deletable ||
           !child->deletable;
}

}  // namespace

// Finds every chain of disks that can be merged into its topmost one. For base <- A <- B <- C with
// base and C owned and A and B not, base breaks, A opens a run, B extends it, and C breaks and
// closes it as {bottom C, top A}. The runs point into tree, which must outlive them.
SnapshotError SnapshotConsolidateFillArray(SnapshotDiskTree *tree,
                                           std::vector<SnapshotConsolidateRun> *runs)
{
    // (node, open run top) pairs still to visit; the walk keeps no call stack.
    std::vector<std::pair<SnapshotDiskTree *, SnapshotDiskTree *>> pending;
    pending.push_back({tree, NULL});
    while (!pending.empty()) {
        SnapshotDiskTree *d = pending.back().first;
        SnapshotDiskTree *runTop = pending.back().second;
        pending.pop_back();
        // A sibling starts without an open run. No run is lost by this, since a run only continues
        // into an only child.
        if (d->nextSibling != NULL) {
            pending.push_back({d->nextSibling, NULL});
        }
        if (BreaksRun(d)) {
            // d ends the run and still belongs to it: the disk before it has already checked that
            // d may be merged. A breaking disk with no open run adds nothing, so each run has at
            // least two disks.
            if (runTop != NULL) {
                runs->push_back({d, runTop});
            }
            if (d->firstChild != NULL) {
                pending.push_back({d->firstChild, NULL});  // its siblings follow in the walk
            }
        } else {
            pending.push_back({d->firstChild, runTop != NULL ? runTop : d});
        }
    }
    return Ok();
}

// To be called once the data of the run is in the top disk. It points everything that used bottom
// at top: the owner's record, then the children's parent links, then the descriptor on disk. Only
// after all of these succeed are the merged files deleted, so an early return leaves them in
// place.
SnapshotError SnapshotFixDisksAfterCombine(SnapshotConfigInfo *info, SnapshotDiskTree *bottom,
                                           SnapshotDiskTree *top)
{
    if (bottom->owner != NULL) {
        for (int i = 0; i < bottom->owner->numDisks; i++) {
            SnapshotDiskInfo *disk = &bottom->owner->disks[i];
            // Compared as files, not as strings, since the two names may be written differently.
            if (disk->fileName != NULL && File_IsSameFile(disk->fileName, bottom->fileName)) {
                free(disk->fileName);
                disk->fileName = Util_SafeStrdup(top->fileName);
            }
        }
    }
    for (SnapshotDiskTree *c = bottom->firstChild; c != NULL; c = c->nextSibling) {
        uint32 derr = SnapshotDiskReparent(c->fileName, top->fileName, info->allDataKeys);
        // Success is judged by the low byte of the disk library error alone.
        if ((derr & 0xff) != 0) {
            Log("SNAPSHOT:%s: Failed to reparent '%s' with '%s': %s (%d)",
                "SnapshotFixDisksAfterCombine", c->fileName, top->fileName,
                Snapshot_Err2String(SnapshotMakeDiskLibError(derr)), derr);
            return SnapshotMakeDiskLibError(derr);
        }
    }
    SnapshotError err = SnapshotConfigInfoWrite(info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    // Starts below top, which now holds the data, and ends with bottom. Following firstChild is
    // enough because every disk of the run above bottom has one child. For top A, then B and
    // bottom C, it deletes B and C; the children of C are not reached.
    for (SnapshotDiskTree *d = top->firstChild; d != NULL; d = d->firstChild) {
        DiskLib_Unlink(d->fileName, info->allDataKeys);
        if (d == bottom) {
            break;
        }
    }
    return Ok();
}

// Opens the run's disks one link at a time from its top down, each new one as the child of
// the chain so far, and merges them all into the top disk.
static SnapshotError SnapshotCombineDisks(SnapshotConfigInfo *info,
                                          const SnapshotConsolidateRun &run,
                                          SnapshotProgress *progress)
{
    static const char name[] = "SnapshotCombineDisks";
    uint32 flags = DISKLIB_OPEN_LOCK | DISKLIB_OPEN_BUFFERED |
                   (info->uuidFt != NULL && *info->uuidFt != '\0' ? DISKLIB_OPEN_PARENTS_SAME_ACCESS
                                                                  : 0);
    DiskHandle chain = NULL;
    uint32 links = 0;
    SnapshotError err = Ok();
    // Top down, so that each disk opened is the child of what is already attached.
    for (SnapshotDiskTree *d = run.top; d != NULL && SNAPSHOT_IS_SUCCESS(err); d = d->firstChild) {
        DiskHandle handle = NULL;
        DiskLibError derr = SnapshotDiskOpen(d->fileName, flags, info->allDataKeys, &handle);
        if (!DISKLIB_IS_SUCCESS(derr)) {
            Log("SNAPSHOT: %s: Failed to open disk '%s': %s (%d).\n", name, d->fileName,
                DiskLib_Err2String(derr), derr);
            // A file-layer error carries its FileIOResult in bits 12 to 15.
            bool lockFailed = DISKLIB_ERR_CATEGORY(derr) == DISKLIB_FILEIO &&
                              ((derr >> 12) & 0xf) == FILEIO_LOCK_FAILED;
            err = lockFailed ? Err(SNAPSHOTERR_DISKLOCKED) : SnapshotMakeDiskLibError(derr);
        } else if (chain != NULL && !DISKLIB_IS_SUCCESS(derr = DiskLib_Attach(chain, handle))) {
            Log("SNAPSHOT: %s: Failed to attach disks: %s (%d).\n", name,
                DiskLib_Err2String(derr), derr);
            DiskLib_Close(handle);
            err = SnapshotMakeDiskLibError(derr);
        } else {
            // The newest child now stands for the whole chain, so one close covers all the links.
            chain = handle;
            links++;
        }
        if (d == run.bottom) {
            break;
        }
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        // links counts the disks opened, so a run of A, B and C is combined as 3 links starting at
        // 0.
        DiskLibError derr = DiskLib_Combine(chain, 0, links,
                                            progress != NULL ? SnapshotProgressCallback : NULL,
                                            progress);
        if (!DISKLIB_IS_SUCCESS(derr)) {
            Log("SNAPSHOT: %s: Failed to combine: %s (%d).\n", name, DiskLib_Err2String(derr),
                derr);
            err = SnapshotMakeDiskLibError(derr);
        }
    }
    // Disk library errors were already logged above with more detail.
    if (SNAPSHOT_ERROR_TYPE(err) != SNAPSHOTERR_DISKLIB) {
        SnapshotLogFailure(name, err);
    }
    if (chain != NULL) {
        DiskLibError closed = DiskLib_Close(chain);
        // A failed close counts as a failed merge, so the caller doesn't go on to delete the
        // merged disks. An earlier error is kept.
        if (SNAPSHOT_IS_SUCCESS(err) && !DISKLIB_IS_SUCCESS(closed)) {
            err = SnapshotMakeDiskLibError(closed);
        }
    }
    return err;
}

// Merges the runs one after another under the write lock. Each finished run is recorded in the
// descriptor by SnapshotFixDisksAfterCombine before the next starts, so a failure keeps the
// earlier ones and leaves needConsolidate as it was.
SnapshotError Snapshot_Consolidate(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                   KeySafeUserRing *userRing,
                                   Bool (*progressFn)(void *data, int percent), void *progressData)
{
    static const char name[] = "Snapshot_Consolidate";
    if (cfgPath == NULL) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotConfigInfo *info = NULL;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_WRITE, &info);
    SnapshotDiskTree *tree = NULL;
    std::vector<SnapshotConsolidateRun> runs;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotDiskTreeBuild(info, &tree);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConsolidateFillArray(tree, &runs);
    }
    SnapshotProgress progress = {progressFn, progressData, (int)runs.size(), 0};
    for (size_t i = 0; i < runs.size() && SNAPSHOT_IS_SUCCESS(err); i++) {
        Log("SNAPSHOT: Consolidating from '%s' to '%s'.\n", runs[i].bottom->fileName,
            runs[i].top->fileName);
        err = SnapshotCombineDisks(info, runs[i], progressFn != NULL ? &progress : NULL);
        if (SNAPSHOT_IS_SUCCESS(err)) {
            err = SnapshotFixDisksAfterCombine(info, runs[i].bottom, runs[i].top);
        }
        // Moves progress on to the next run; the total given to the callback's state is the number
        // of runs.
        progress.index++;
        SnapshotLogFailure("SnapshotConsolidate", err);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        info->needConsolidate = FALSE;
        err = SnapshotConfigInfoWrite(info);
    }
    // Freed only now, as the runs hold pointers to its nodes.
    SnapshotDiskTreeFree(tree);
    SnapshotConfigInfoFree(info);
    return SnapshotLogFailure(name, err);
}

SnapshotError Snapshot_DeleteCurrentDisks(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                          KeySafeUserRing *userRing, Bool walkUp)
{
    return SnapshotUpdateConfig("Snapshot_DeleteCurrentDisks", cfgPath, keyLocatorState,
                                userRing, [walkUp](SnapshotConfigInfo *info) {
                                    SnapshotDeleteDisks(info, info->currentState, walkUp);
                                    return Ok();
                                });
}

// Returns the number of runs Snapshot_Consolidate would merge, 0 when there are none and -1 on
// failure. It changes nothing, so a read lock is enough.
int Snapshot_CountConsolidateWorkItems(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing)
{
    SnapshotConfigInfo *info = NULL;
    SnapshotDiskTree *tree = NULL;
    std::vector<SnapshotConsolidateRun> runs;
    SnapshotError err = cfgPath == NULL ? Err(SNAPSHOTERR_INVAL)
                                        : SnapshotConfigInfoReadAndExpand(
                                              cfgPath, keyLocatorState, userRing,
                                              SNAPSHOT_OPEN_LOCK_READ, &info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotDiskTreeBuild(info, &tree);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConsolidateFillArray(tree, &runs);
    }
    SnapshotDiskTreeFree(tree);
    SnapshotConfigInfoFree(info);
    return SNAPSHOT_IS_SUCCESS(err) ? (int)runs.size() : -1;
}

// The caller states that no work is left: the flag is cleared without looking at the disks again.
SnapshotError Snapshot_OnlineConsolidateDone(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                             KeySafeUserRing *userRing)
{
    static const char name[] = "Snapshot_OnlineConsolidateDone";
    SnapshotError err = SnapshotUpdateConfig(name, cfgPath, keyLocatorState, userRing,
                                             [](SnapshotConfigInfo *info) {
                                                 info->needConsolidate = FALSE;
                                                 return Ok();
                                             });
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("SNAPSHOT: %s Failed to reset needConsolidate flag: %s (%d)\n", name,
            Snapshot_Err2String(err), SNAPSHOT_ERROR_TYPE(err));
    }
    return err;
}

// Online consolidation: the process that has the disks open merges them.

void Snapshot_FreeConsolidateWorkItem(SnapshotConsolidateWorkItem *item)
{
    if (item == NULL) {
        return;
    }
    free(item->cfgPath);
    KeySafeUserRing_Destroy(item->dataKeys);
    for (int i = 0; i < item->numFiles; i++) {
        free(item->files[i]);
    }
    free(item->files);
    free(item->device);
    free(item);
}

// Lists the files from the lowest disk up to the run's top. If the run lies under a disk of the
// current state, the list starts at that disk, because the process running the VM has the chain
// open from there. For a current chain E, D, C, B, A with the run C to A, distance is 2, numFiles
// 5 and count 3. Outside the current chain only C, B and A are listed, with distance 0 and count
// 3.
static void PrepareWorkItem(SnapshotConfigInfo *info, const SnapshotConsolidateRun &run,
                            SnapshotConsolidateWorkItem *item)
{
    SnapshotDiskTree *start = run.bottom;
    SnapshotTreeInt *cs = info->currentState;
    for (int i = 0; i < cs->numDisks && !item->inCurrentChain; i++) {
        int steps = 0;
        for (SnapshotDiskTree *d = cs->disks[i].diskTreeNode; d != NULL; d = d->parent, steps++) {
            if (d == run.bottom) {
                item->inCurrentChain = TRUE;
                item->distance = steps;
                item->device = Util_SafeStrdup(cs->disks[i].node);
                start = cs->disks[i].diskTreeNode;
                break;
            }
        }
    }
    std::vector<char *> files;
    for (SnapshotDiskTree *d = start; d != NULL; d = d->parent) {
        files.push_back(Util_SafeStrdup(d->fileName));
        if (d == run.top) {
            break;
        }
    }
    item->numFiles = (int)files.size();
    // The extra element keeps a NULL after the last name. The copied pointers now belong to the
    // item.
    item->files = (char **)Util_SafeCalloc(files.size() + 1, sizeof(char *));
    std::copy(files.begin(), files.end(), item->files);
    item->count = item->numFiles - (item->inCurrentChain ? item->distance : 0);
    item->prepared = TRUE;
}

// Prepares only the first run, so a caller repeats the cycle for further ones. With nothing to
// merge it still succeeds, giving an item with no cfgPath and no files, which the open and done
// calls answer with INVAL. The item keeps the caller's keyLocatorState and userRing pointers, so
// both must stay valid until the done call.
SnapshotError Snapshot_ConsolidateWorkItemGet(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                              KeySafeUserRing *userRing,
                                              SnapshotConsolidateWorkItem **out)
{
    static const char name[] = "Snapshot_ConsolidateWorkItemGet";
    *out = NULL;
    SnapshotConsolidateWorkItem *item =
        (SnapshotConsolidateWorkItem *)Util_SafeCalloc(1, sizeof *item);
    item->keyLocatorState = keyLocatorState;
    item->userRing = userRing;
    SnapshotConfigInfo *info = NULL;
    SnapshotDiskTree *tree = NULL;
    std::vector<SnapshotConsolidateRun> runs;
    SnapshotError err = cfgPath == NULL ? Err(SNAPSHOTERR_INVAL)
                                        : SnapshotConfigInfoReadAndExpand(
                                              cfgPath, keyLocatorState, userRing,
                                              SNAPSHOT_OPEN_LOCK_WRITE, &info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotDiskTreeBuild(info, &tree);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConsolidateFillArray(tree, &runs);
    }
    if (SNAPSHOT_IS_SUCCESS(err) && info->allDataKeys != NULL) {
        // The keys are cloned because the configuration that owns them is freed before the item is
        // used.
        KeySafeError ke = KeySafeUserRing_Clone(info->allDataKeys, &item->dataKeys);
        if (ke != KEYSAFE_SUCCESS) {
            Log("SNAPSHOT: %s: Failed to clone data keys: %s.\n", name, KeySafeError_ToString(ke));
            err = Err(SNAPSHOTERR_CRYPTO);
        }
    }
    if (SNAPSHOT_IS_SUCCESS(err) && !runs.empty()) {
        item->cfgPath = Util_SafeStrdup(cfgPath);
        PrepareWorkItem(info, runs[0], item);
    }
    SnapshotDiskTreeFree(tree);
    SnapshotConfigInfoFree(info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Snapshot_FreeConsolidateWorkItem(item);
        return SnapshotLogFailure(name, err);
    }
    *out = item;
    return err;
}

// Opens the item's files from the lowest up, attaching each as the parent of the chain so far, and
// returns the lowest handle for the caller to close. The parents flag is refused since the links
// are made here one by one.
uint32 Snapshot_ConsolidateWorkItemOpenDisks(SnapshotConsolidateWorkItem *item, int openFlags,
                                             DiskHandle *chain)
{
    *chain = NULL;
    if ((openFlags & DISKLIB_OPEN_PARENTS) != 0 || item->cfgPath == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    uint32 flags = (uint32)openFlags;
    DiskLibError err = DISKLIB_SUCCESS;
    DiskHandle bottom = NULL;
    for (int i = 0; i < item->numFiles && DISKLIB_IS_SUCCESS(err); i++) {
        uint32 these = flags;
        // The top of the run receives the merged data, so it is opened writable, and it brings in
        // its own parents, which are not in the list. With five files, the first gets the caller's
        // flags, the second and third are read-only, and the fourth and fifth are writable.
        if (i == item->numFiles - 1) {
            these = (flags & ~DISKLIB_OPEN_READ_ONLY) | DISKLIB_OPEN_PARENTS |
                    DISKLIB_OPEN_NO_CONTENT_ID_UPDATE;
        } else if (i == item->numFiles - 2) {
            these = flags & ~DISKLIB_OPEN_READ_ONLY;
        }
        DiskHandle handle = NULL;
        err = SnapshotDiskOpen(item->files[i], these, item->dataKeys, &handle);
        // From the second file on, read-only is the default; the cases above lift it for the last
        // two.
        flags |= DISKLIB_OPEN_READ_ONLY;
        if (DISKLIB_IS_SUCCESS(err) && bottom == NULL) {
            bottom = handle;
        } else if (DISKLIB_IS_SUCCESS(err)) {
            err = DiskLib_Attach(handle, bottom);
            // This handle never joined the chain, so closing bottom below would not cover it.
            if (!DISKLIB_IS_SUCCESS(err)) {
                DiskLib_Close(handle);
            }
        }
    }
    item->result = err;
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("SNAPSHOT: %s failed: %s.\n", "Snapshot_ConsolidateWorkItemOpenDisks",
            DiskLib_Err2String(err));
        if (bottom != NULL) {
            DiskLib_Close(bottom);
        }
        return err;
    }
    *chain = bottom;
    return err;
}

// To be called only after the merge into the top disk has succeeded, since it deletes the disks
// that were merged. It leaves needConsolidate alone; Snapshot_OnlineConsolidateDone clears that.
SnapshotError Snapshot_ConsolidateWorkItemDone(SnapshotConsolidateWorkItem *item)
{
    static const char name[] = "Snapshot_ConsolidateWorkItemDone";
    if (item == NULL || item->cfgPath == NULL || item->numFiles == 0) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotConfigInfo *info = NULL;
    SnapshotDiskTree *tree = NULL;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(item->cfgPath, item->keyLocatorState,
                                                        item->userRing, SNAPSHOT_OPEN_LOCK_WRITE,
                                                        &info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotDiskTreeBuild(info, &tree);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        // Skips the current-state disks listed below the run: with distance 2 and five files,
        // bottom is files[2] and top is files[4]. The tree is newly built, so both are found by
        // name, and a disk no longer in it gives NOTFOUND before anything is changed.
        int bottomIndex = item->inCurrentChain ? item->distance : 0;
        SnapshotDiskTree *top = SnapshotDiskTreeFind(tree, item->files[item->numFiles - 1]);
        SnapshotDiskTree *bottom = bottomIndex < item->numFiles
                                       ? SnapshotDiskTreeFind(tree, item->files[bottomIndex])
                                       : NULL;
        err = top == NULL || bottom == NULL ? Err(SNAPSHOTERR_NOTFOUND)
                                            : SnapshotFixDisksAfterCombine(info, bottom, top);
    }
    SnapshotDiskTreeFree(tree);
    SnapshotConfigInfoFree(info);
    return SnapshotLogFailure(name, err);
}
