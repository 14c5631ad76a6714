// The disks of the current state and of every snapshot, followed down their parent chains
// into one tree that knows which snapshot owns each disk file.
#include <string.h>
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "diskLib.h"
#include "file.h"
#include "log.h"
#include "snapshotDisk.h"
#include "snapshotInt.h"
#include "snapshotTreeWalk.h"
#include "str.h"
#include "utilMem.h"

namespace {

// Builds a tree of disk files by following each disk's parent hint recursively, so that a file
// shared by several chains gets one node. SnapshotDiskTreeBuildEx adds the disks of the current
// state first and those of the snapshots after, with one Builder carrying the options and the tree
// through the recursion. AddDiskHierarchy looks in the tree, reads the metadata, resolves the
// parent, adds the parent's chain and only then hangs the disk beneath it. AddFromSnapshot then
// records the owner and points the disk's diskTreeNode into the tree, so those pointers are good
// only while the tree lives.
SnapshotError Success()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

// The report owns its fileName: the previous one is freed before the new one is copied, so name
// must not be the report's own string.
void Report(const SnapshotDiskTreeOptions *options, const char *name)
{
    if (options->report != NULL) {
        free(options->report->fileName);
        options->report->kind = 0;
        options->report->fileName = name != NULL ? Util_SafeStrdup(name) : NULL;
    }
}

bool IsRemote(const char *hint)
{
    return strncmp(hint, "http://", 7) == 0;
}

// State of one build, handed down by pointer. It borrows info and options, and root goes to the
// caller when the build succeeds.
struct Builder {
    SnapshotConfigInfo *info;
    const SnapshotDiskTreeOptions *options;
    SnapshotDiskTree *root;
    std::set<std::string> inProgress;  // the chain being followed, to catch parent loops
};

SnapshotError AddDiskHierarchy(Builder *b, const char *path, Bool writable, int depth,
                               SnapshotDiskTree **out);

// The last component of a parent hint written on another host.
std::string StripHint(const char *hint)
{
    // A drive letter or a leading double backslash marks a Windows path, so "C:\vms\a.vmdk" is cut
    // at the backslash and "/vms/a.vmdk" at the slash; both give "a.vmdk". A hint without a
    // separator comes back whole. The test for an empty hint keeps hint[1] from being read past
    // the terminator.
    char sep = (hint[0] != '\0' && hint[1] == ':') || strncmp(hint, "\\\\", 2) == 0 ? '\\' : '/';
    const char *last = strrchr(hint, sep);
    return last != NULL ? last + 1 : hint;
}

// Finds the parent file a hint names; an unknown one may be found by its base name.
SnapshotError ResolveParent(Builder *b, const char *path, const SnapshotDiskMeta *meta,
                            std::string *parent)
{
    static const char name[] = "SnapshotDiskTreeAddDiskHierarchy";
    const char *hint = meta->parentHint;
    char *dir = NULL;
    File_GetPathName(path, &dir, NULL);
    // A relative hint is taken from the child's own directory, not from the process's current one.
    std::string candidate = File_IsFullPath(hint) ? hint : std::string(dir) + "/" + hint;
    free(dir);
    if (File_Exists(candidate.c_str())) {
        *parent = candidate;
        return Success();
    }
    std::string cut = StripHint(hint);
    Log("SNAPSHOT: %s: filename '%s' parentFilename = '%s' stripped to '%s'.\n", name, path,
        hint, cut.c_str());
    char *found = NULL;
    if (!SnapshotFindFile(b->info, cut.c_str(), &found)) {
        Log("SNAPSHOT: %s: Couldn't find '%s', parent of '%s'.\n", name, cut.c_str(), path);
        Report(b->options, cut.c_str());
        // With tolerateMissing this succeeds and leaves *parent empty, which makes
        // AddDiskHierarchy hang the disk directly under the root.
        return b->options->tolerateMissing ? Success()
                                           : SnapshotMakeError(SNAPSHOTERR_NOTFOUND, 0);
    }
    *parent = found;
    free(found);
    // Only a write operation rewrites the child, and only onto the parent it was made from.
    uint32 cid = 0;
    // The CID is read only when repair is asked for. If it can't be read or differs from the
    // child's parentCid, just the rewrite is skipped, and the file found still serves as the
    // parent.
    if (b->options->repairParentHints &&
        DISKLIB_IS_SUCCESS(SnapshotDiskGetCID(parent->c_str(), b->info->allDataKeys, &cid)) &&
        cid == meta->parentCid) {
        DiskLibError err = SnapshotDiskReparent(path, parent->c_str(), b->info->allDataKeys);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("SNAPSHOT: %s: Failed to reparent '%s' with '%s': %s (%d).\n", name, path,
                parent->c_str(), DiskLib_Err2String(err), err);
            return SnapshotMakeDiskLibError(err);
        }
    }
    return Success();
}

// Fills meta and works out the deletable flag. The strings in meta belong to the caller, which
// frees them after success and failure alike.
SnapshotError ReadDisk(Builder *b, const char *path, Bool writable, SnapshotDiskMeta *meta,
                       Bool *deletable)
{
    static const char name[] = "SnapshotDiskGetMetaData";
    DiskLibError derr = SnapshotDiskReadMetaData(path, writable, b->info->allDataKeys, meta);
    if (!DISKLIB_IS_SUCCESS(derr)) {
        // The disk library may name the file that failed; path is reported when it names none.
        char *failed = DiskLib_GetFailedFileName();
        Report(b->options, failed != NULL ? failed : path);
        free(failed);
        return SnapshotMakeDiskLibError(derr);
    }
    // Dropping the hint makes the disk look like one without a parent. When the option is off the
    // hint stays, but AddDiskHierarchy still doesn't follow it.
    if (meta->parentHint != NULL && b->options->skipRemoteParents && IsRemote(meta->parentHint)) {
        free(meta->parentHint);
        meta->parentHint = NULL;
    }
    *deletable = TRUE;
    const char *value = meta->deletableValue;
    // An absent entry means deletable, and case is ignored, so "FALSE" protects the disk. Any
    // other text, "yes" for example, is refused as an invalid disk rather than read as either
    // answer.
    if (value != NULL && strcasecmp(value, "false") == 0) {
        *deletable = FALSE;
    } else if (value != NULL && strcasecmp(value, "true") != 0) {
        Log("SNAPSHOT: %s: Invalid value in deletable flag DDB entry.\n", name);
        return SnapshotMakeDiskLibError(DiskLib_MakeError(DISKLIB_INVALIDDISK, 0));
    }
    return Success();
}

// A false result has two meanings: the path is no sentinel, or its full path couldn't be made. The
// caller must look at *err to tell them apart.
bool IsSentinel(Builder *b, const char *path, SnapshotError *err)
{
    *err = Success();
    if (!b->options->checkSentinels || b->info->sentinels == NULL) {
        return false;
    }
    char *full = File_FullPath(path);
    if (full == NULL) {
        Log("SNAPSHOT: %s: File_FullPath failed on %s\n", "SnapshotDiskTreeAddDiskHierarchy",
            path);
        *err = SnapshotMakeError(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
        return false;
    }
    char *base = NULL;
    File_GetPathName(path, NULL, &base);
    const SnapshotStringList *s = b->info->sentinels;
    // A sentinel may be listed by base name, by the path as given or by full path, so all three
    // forms are tried.
    bool hit = SnapshotStringListContains(s, base) || SnapshotStringListContains(s, path) ||
               SnapshotStringListContains(s, full);
    free(base);
    free(full);
    return hit;
}

// Copies the path into the new node and leaves the owner NULL; AddFromSnapshot sets it for disks
// that a state names directly.
SnapshotDiskTree *NewNode(SnapshotDiskTree *parent, const char *path, Bool deletable,
                          Bool removableBase)
{
    SnapshotDiskTree *node = SnapshotDiskTreeAddChild(parent);
    node->fileName = Util_SafeStrdup(path);
    node->deletable = deletable;
    node->removableBase = removableBase;
    return node;
}

// Returns the node for path in *out, adding it and its missing ancestors. Writable applies to this
// disk alone, since the recursion opens parents with FALSE. Depth is 0 for a disk named by a state
// and grows by one per parent.
SnapshotError AddDiskHierarchy(Builder *b, const char *path, Bool writable, int depth,
                               SnapshotDiskTree **out)
{
    static const char name[] = "SnapshotDiskTreeAddDiskHierarchy";
    *out = SnapshotDiskTreeFind(b->root, path);
    // A disk already in the tree was added after its parents, so its chain needs no second
    // reading.
    if (*out != NULL) {
        return Success();
    }
    char *full = File_FullPath(path);
    // The loop check compares full paths, or the path as given when no full path can be made.
    std::string key = full != NULL ? full : path;
    free(full);
    // The tree search can't catch a loop, because a node is added only after its parent's call
    // returns. If a.vmdk names b.vmdk and b.vmdk names a.vmdk, the third call finds a.vmdk in
    // inProgress and stops here.
    if (depth > SNAPSHOT_MAX_DISK_DEPTH || b->inProgress.count(key) != 0) {
        Log("SNAPSHOT: %s: The parents of '%s' form a loop or a chain too deep.\n", name, path);
        Report(b->options, path);
        return SnapshotMakeError(SNAPSHOTERR_INCONSISTENT, 0);
    }
    SnapshotError err;
    // A sentinel is hung under the root without being opened, so its parents aren't followed.
    if (IsSentinel(b, path, &err)) {
        *out = NewNode(b->root, path, TRUE, FALSE);
        return Success();
    }
    SnapshotDiskMeta meta = {};
    Bool deletable = TRUE;
    // A failure from IsSentinel skips the read and falls through to the shared cleanup below; meta
    // was zeroed, so both frees are harmless then.
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = ReadDisk(b, path, writable, &meta, &deletable);
    }
    std::string parentPath;
    if (SNAPSHOT_IS_SUCCESS(err) && meta.parentHint != NULL && !IsRemote(meta.parentHint)) {
        err = ResolveParent(b, path, &meta, &parentPath);
    }
    free(meta.parentHint);
    free(meta.deletableValue);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("SNAPSHOT: %s: Couldn't add disk '%s': %s (%d).\n", name, path,
            Snapshot_Err2String(err), SNAPSHOT_ERROR_TYPE(err));
        return err;
    }
    // The root stands in as parent for a disk that has none, has a remote one or has one that was
    // tolerated as missing.
    SnapshotDiskTree *parent = b->root;
    if (!parentPath.empty()) {
        // The key is held just while the parents are followed, so the set describes one chain and
        // a later chain may pass through the same file.
        b->inProgress.insert(key);
        err = AddDiskHierarchy(b, parentPath.c_str(), FALSE, depth + 1, &parent);
        b->inProgress.erase(key);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            Log("SNAPSHOT: %s: Couldn't add disk '%s': %s (%d).\n", name, parentPath.c_str(),
                Snapshot_Err2String(err), SNAPSHOT_ERROR_TYPE(err));
            return err;
        }
    }
    *out = NewNode(parent, path, deletable, meta.removableBase);
    return Success();
}

// Adds the disks of one state and links each to its node. It runs for the current state and for
// each snapshot that has a file name.
SnapshotError AddFromSnapshot(Builder *b, SnapshotTreeInt *node)
{
    static const char name[] = "SnapshotDiskTreeAddFromSnapshot";
    Bool isCurrent = node == b->info->currentState;
    for (int i = 0; i < node->numDisks; i++) {
        SnapshotDiskInfo *disk = &node->disks[i];
        Bool persistent = disk->mode == 0;
        if ((b->options->skipIndependent && !persistent) || disk->fileName == NULL) {
            continue;
        }
        SnapshotDiskTree *treeNode = NULL;
        Bool writable = b->options->openCurrentWritable && isCurrent && persistent;
        SnapshotError err = AddDiskHierarchy(b, disk->fileName, writable, 0, &treeNode);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            // A tolerated failure skips this disk only; its diskTreeNode is not set here.
            if (b->options->tolerateMissing) {
                continue;
            }
            return err;
        }
        // A file may be the persistent disk of one state only: if two snapshots both name a.vmdk
        // that way, the second fails with DUPLICATEDISK. A disk in another mode may share the
        // file, and the first owner stays. A node that came in merely as a parent has no owner
        // until the snapshot naming it is added.
        if (treeNode->owner != NULL && persistent) {
            Log("SNAPSHOT: %s: Trying to add snapshot %s to disk %s which already has snapshot "
                "%s.\n",
                name, node->filename != NULL ? node->filename : "", disk->fileName,
                treeNode->owner->filename != NULL ? treeNode->owner->filename : "");
            Report(b->options, disk->fileName);
            return SnapshotMakeError(SNAPSHOTERR_DUPLICATEDISK, 0);
        }
        if (treeNode->owner == NULL) {
            treeNode->owner = node;
        }
        // The two cache files are stacked on the disk without being opened: the rcFileName node
        // under the disk, the wcFileName node under that. The disk then points at the lowest node,
        // wcFileName, while the owner stays on the disk's own node.
        if (isCurrent && disk->wcFileName != NULL && disk->rcFileName != NULL) {
            SnapshotDiskTree *rc = NewNode(treeNode, disk->rcFileName, TRUE, FALSE);
            rc->isCacheLayer = TRUE;
            treeNode = NewNode(rc, disk->wcFileName, TRUE, FALSE);
            treeNode->isCacheLayer = TRUE;
        }
        disk->diskTreeNode = treeNode;
    }
    return Success();
}

SnapshotError AddNode(SnapshotTreeInt *node, void *data)
{
    if (node->filename == NULL) {
        return Success();
    }
    return AddFromSnapshot((Builder *)data, node);
}

}  // namespace

// Appends at the end of the sibling list, so children keep the order in which they were added. The
// node starts zeroed apart from its parent and deletable; parent must not be NULL.
SnapshotDiskTree *SnapshotDiskTreeAddChild(SnapshotDiskTree *parent)
{
    SnapshotDiskTree *child = (SnapshotDiskTree *)Util_SafeCalloc(1, sizeof *child);
    child->parent = parent;
    child->deletable = TRUE;
    SnapshotDiskTree **link = &parent->firstChild;
    while (*link != NULL) {
        link = &(*link)->nextSibling;
    }
    *link = child;
    return child;
}

// Frees the nodes and their names but not the owners, which belong to the snapshot tree.
void SnapshotDiskTreeFree(SnapshotDiskTree *tree)
{
    SnapshotTreeFreeAll(tree, [](SnapshotDiskTree *n) {
        free(n->fileName);
        free(n);
    });
}

SnapshotError SnapshotDiskTreeIterate(SnapshotDiskTree *tree, SnapshotDiskTreeIterateFn fn,
                                      void *data)
{
    return SnapshotTreeWalk(tree, [fn, data](SnapshotDiskTree *node) { return fn(node, data); });
}

// Returns the node whose name refers to the same file, or NULL. Nameless nodes, such as the root,
// are passed over.
SnapshotDiskTree *SnapshotDiskTreeFind(SnapshotDiskTree *tree, const char *path)
{
    struct Find {
        const char *path;
        SnapshotDiskTree *found;
    } find = {path, NULL};
    // The callback captures nothing and gets its state through data. EXISTS merely signals a hit;
    // the answer is read from find.found, so the result of the walk is ignored.
    SnapshotDiskTreeIterate(
        tree,
        [](SnapshotDiskTree *node, void *data) {
            Find *f = (Find *)data;
            if (node->fileName != NULL && File_IsSameFile(node->fileName, f->path)) {
                f->found = node;
                return SnapshotMakeError(SNAPSHOTERR_EXISTS, 0);
            }
            return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
        },
        &find);
    return find.found;
}

void SnapshotDiskTreePrint(SnapshotDiskTree *tree)
{
    // Each column is padded and also cut to its width, so a path longer than 30 characters shows
    // only its first 30. Of several children only the first is printed.
    Warning("%-30.30s\t%-20.20s\t%-30.30s\t%-30.30s\n", "Filename", "Snapshot", "child",
            "parent");
    SnapshotDiskTreeIterate(
        tree,
        [](SnapshotDiskTree *n, void *) {
            if (n->fileName != NULL) {
                const char *owner = n->owner != NULL && n->owner->filename != NULL
                                        ? n->owner->filename
                                        : "None";
                const char *child = n->firstChild != NULL && n->firstChild->fileName != NULL
                                        ? n->firstChild->fileName
                                        : "None";
                const char *parent = n->parent != NULL && n->parent->fileName != NULL
                                         ? n->parent->fileName
                                         : "None";
                Warning("%-30.30s\t%-20.20s\t%-30.30s\t%-30.30s\n", n->fileName, owner, child,
                        parent);
            }
            return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
        },
        NULL);
}

// On success the caller owns *tree and releases it with SnapshotDiskTreeFree; on failure *tree is
// NULL. The current state must be present, because it is read without a check.
SnapshotError SnapshotDiskTreeBuildEx(SnapshotConfigInfo *info,
                                      const SnapshotDiskTreeOptions *options,
                                      SnapshotDiskTree **tree)
{
    Builder b;
    b.info = info;
    b.options = options;
    // The root has no file name. It is an anchor for the topmost disks, not a disk itself.
    b.root = (SnapshotDiskTree *)Util_SafeCalloc(1, sizeof *b.root);
    b.root->deletable = TRUE;
    SnapshotError err = AddFromSnapshot(&b, info->currentState);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotTreeIntIterate(info->root, AddNode, &b);
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotDiskTreeFree(b.root);
        b.root = NULL;
    }
    *tree = b.root;
    return err;
}

// The strict, read-only build: the zeroed options leave writable opening, hint repair and the
// tolerance for missing parents off, so one missing parent fails the whole tree.
SnapshotError SnapshotDiskTreeBuild(SnapshotConfigInfo *info, SnapshotDiskTree **tree)
{
    SnapshotDiskTreeOptions options = {};
    options.skipIndependent = TRUE;
    options.checkSentinels = TRUE;
    options.skipRemoteParents = TRUE;
    return SnapshotDiskTreeBuildEx(info, &options, tree);
}
