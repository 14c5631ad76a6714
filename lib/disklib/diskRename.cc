// A disk's files as one unit: renaming, deleting, listing extents, the "uuid" of a base
// disk, consistency checks and repairs, and whether a chain has a sparse link.
//
// A rename never leaves a disk without its files: the files are linked (or copied) under
// their new names first, the new descriptor is written next to them, and only then do the
// old names go. Until that last step the source opens as before; after it the destination.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chain.h"
#include "changeTracker.h"
#include "descriptorStorage.h"
#include "diskLibInt.h"
#include "diskReplace.h"
#include "encryption.h"
#include "file.h"
#include "fileLock.h"
#include "foreignExtent.h"
#include "log.h"
#include "plugin.h"
#include "sparseExtent.h"
#include "utilMem.h"
#include "uuid.h"

#define LIB "DISKLIB-LIB   : "

namespace {

DiskLibError Inval()
{
    return DiskLib_MakeError(DISKLIB_INVAL, 0);
}

DiskChain *ChainOf(DiskHandle handle)
{
    return (DiskChain *)handle->chain;
}

std::string Take(char *text)
{
    std::string s = text != NULL ? text : "";
    free(text);
    return s;
}

std::string BaseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a one-link disk and reads its link information.
DiskLibError OpenSingleLink(const char *path, uint32 flags, DiskHandle *handle,
                            DiskLibChainInfo **info)
{
    *handle = NULL;
    *info = NULL;
    DiskLibError err = DiskLib_Open(path, flags, NULL, handle);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskChainGetInfo(ChainOf(*handle), info);
    }
    if (DISKLIB_IS_SUCCESS(err) && (*info)->numLinks > 1) {
        err = Inval();
    }
    return err;
}

void CloseQuietly(DiskHandle *handle)
{
    if (*handle != NULL) {
        DiskLib_Close(*handle);
        *handle = NULL;
    }
}

struct RenamePlan {
    std::vector<std::pair<std::string, std::string>> files;  // extent files, old -> new
    bool embedded = false;      // the first extent holds the descriptor (it is files[0])
    bool moveDescriptor = true; // the descriptor file itself goes to the destination
    bool rewrite = true;        // the descriptor names the new files
    bool checkNew = true;
};

DiskLibError BuildPlan(const DiskLibLinkInfo *info, const char *dst, RenamePlan *plan)
{
    auto extent = [&](int i) { return std::string(info->extents[i]->fileName); };
    auto add = [&](const std::string &from, char *to) { plan->files.emplace_back(from, Take(to)); };
    int type = info->createType;
    switch (type) {
        case DISKLIB_CREATETYPE_MONOLITHIC_SPARSE:
        case DISKLIB_CREATETYPE_STREAM_OPTIMIZED:
            add(extent(0), Util_SafeStrdup(dst));
            plan->embedded = true;
            plan->moveDescriptor = false;
            plan->rewrite = !info->encryptedDescriptor;
            plan->checkNew = false;  // the destination was checked already
            break;
        case DISKLIB_CREATETYPE_MONOLITHIC_FLAT:
        case DISKLIB_CREATETYPE_ZELDRA:
        case DISKLIB_CREATETYPE_ZELDRA_SPARSE:
        case DISKLIB_CREATETYPE_ZELDRA_RDM:
        case DISKLIB_CREATETYPE_ZELDRA_RDMP:
        case DISKLIB_CREATETYPE_ZELDRA_FLAT_DELTA:
            add(extent(0), DiskLibCreateTypeIsZeldra(type) ? DiskLibZeldraExtentFileName(type, dst)
                                                           : DiskLibMonolithicFlatFileName(dst));
            break;
        case DISKLIB_CREATETYPE_LEGACY_SPARSE:
            for (int32 i = 0; i < info->numExtents; i++) {
                add(extent(i), DiskLibLegacyExtentFileName(dst, i));
            }
            plan->moveDescriptor = false;  // extent 0 is the descriptor
            plan->rewrite = false;
            break;
        case DISKLIB_CREATETYPE_2GBMAX_SPARSE:
        case DISKLIB_CREATETYPE_2GBMAX_FLAT:
            for (int32 i = 0; i < info->numExtents; i++) {
                add(extent(i), type == DISKLIB_CREATETYPE_2GBMAX_SPARSE
                                   ? DiskLibSparseExtentFileName(dst, i)
                                   : DiskLibFlatExtentFileName(dst, i));
            }
            break;
        case DISKLIB_CREATETYPE_PARTITIONED_DEVICE:
            if (info->numExtents > 0) {
                add(extent(0), DiskLibExtentFileName(dst, -1, "pt"));
            }
            break;
        case DISKLIB_CREATETYPE_LEGACY_PLAIN:
        case DISKLIB_CREATETYPE_LEGACY_SAFE_RAW:
        case DISKLIB_CREATETYPE_FULL_DEVICE:
        case DISKLIB_CREATETYPE_ZELDRA_LEGACY:
        case DISKLIB_CREATETYPE_ZELDRA_LEGACY_SPARSE:
        case DISKLIB_CREATETYPE_ZELDRA_UNNAMED:
        case DISKLIB_CREATETYPE_ZELDRA_RAW:
            plan->rewrite = false;
            break;
        case DISKLIB_CREATETYPE_VPC_FLAT:
        case DISKLIB_CREATETYPE_VPC_SPARSE:
        case DISKLIB_CREATETYPE_PARALLELS:
        case DISKLIB_CREATETYPE_PLUGIN:
            return DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
        default:
            return Inval();  // custom and unknown disks have no naming rule
    }
    return DISKLIB_SUCCESS;
}

// The new name of an extent file, or the old one when the plan leaves it.
std::string NewExtentName(const RenamePlan &plan, int type, const std::string &name)
{
    for (const auto &[from, to] : plan.files) {
        bool same = type == DISKLIB_CREATETYPE_PARTITIONED_DEVICE
                        ? strcasecmp(from.c_str(), name.c_str()) == 0
                        : from == name;
        if (same) {
            return BaseName(to);
        }
    }
    return name;
}

// Writes link's descriptor, naming the extents as info does, into path.
DiskLibError WriteDescriptorAs(DiskLink *link, DiskLibLinkInfo *info, const std::string &path)
{
    DiskLibDescriptor *desc = link->desc;
    char *saved = desc->fileName;
    desc->fileName = Util_SafeStrdup(path.c_str());
    DiskLibError err = DiskLinkSetInfo(link, info);
    free(desc->fileName);
    desc->fileName = saved;
    return err;
}

// A second name for a file: a hard link, or a copy where no link can be made.
DiskLibError AddName(const std::string &from, const std::string &to)
{
    if (link(from.c_str(), to.c_str()) == 0) {
        return DISKLIB_SUCCESS;
    }
    int error = errno;
    if ((error == EXDEV || error == EPERM || error == ENOTSUP) &&
        File_Copy(from.c_str(), to.c_str(), FALSE)) {
        return DISKLIB_SUCCESS;
    }
    return DiskLib_MakeError(DISKLIB_SYSTEM, (uint32)error);
}

struct Renamer {
    Renamer(const char *from, const char *to) : src(from), dst(to) {}
    const char *src;
    const char *dst;
    DiskHandle handle = NULL;
    DiskLibChainInfo *info = NULL;
    RenamePlan plan;
    std::vector<std::string> added;  // names made so far, removed again on failure
    bool trackerMoved = false;
    char *savedTrackPath = NULL;
    bool oldDescriptorChanged = false;  // embedded: the shared file names the new files

    DiskLibError MoveTracker()
    {
        ChangeTracker *tracker = handle->changeTracker;
        if (tracker == NULL || tracker->fileName == NULL) {
            return DISKLIB_SUCCESS;
        }
        uint32 code = ChangeTracker_Rename(tracker, dst, FALSE);
        if (code != 0) {
            return DiskLibMakeErrorFromChangeTracker(code);
        }
        trackerMoved = true;
        DiskLibDescriptor *desc = ChainOf(handle)->top->desc;
        savedTrackPath = desc->changeTrackPath;
        desc->changeTrackPath = Util_SafeStrdup(BaseName(tracker->fileName).c_str());
        return DISKLIB_SUCCESS;
    }

    DiskLibError WriteNewDescriptor()
    {
        DiskLink *top = ChainOf(handle)->top;
        DiskLibLinkInfo *newInfo = NULL;
        DiskLibError err = DiskLinkGetInfo(top, &newInfo);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        for (int32 i = 0; i < newInfo->numExtents; i++) {
            DiskLibExtentInfo *e = newInfo->extents[i];
            bool candidate = info->links[0]->createType != DISKLIB_CREATETYPE_PARTITIONED_DEVICE ||
                             e->type == DISKLIB_EXTENT_FLAT;
            if (e->fileName != NULL && candidate) {
                std::string name = NewExtentName(plan, newInfo->createType, e->fileName);
                free(e->fileName);
                e->fileName = Util_SafeStrdup(name.c_str());
            }
        }
        if (plan.embedded) {
            err = WriteDescriptorAs(top, newInfo, dst);
            oldDescriptorChanged = DISKLIB_IS_SUCCESS(err);
        } else {
            std::string tmp = std::string(dst) + "-renametmp";
            err = DiskLibCreateFile(tmp.c_str(), src, TRUE);
            if (DISKLIB_IS_SUCCESS(err)) {
                err = WriteDescriptorAs(top, newInfo, tmp);
                if (DISKLIB_IS_SUCCESS(err) && !File_ReplaceEx(dst, tmp.c_str(), FALSE)) {
                    err = DiskLib_MakeError(DISKLIB_SYSTEM, (uint32)errno);
                }
                if (DISKLIB_IS_SUCCESS(err)) {
                    added.push_back(dst);
                } else {
                    unlink(tmp.c_str());
                }
            }
        }
        DiskLinkFreeInfo(newInfo);
        return err;
    }

    // A new name that is another name of its old file was left by a rename that stopped
    // halfway; the data stays under the old name, so the new one can go.
    void DropLeftoverLinks()
    {
        for (const auto &[from, to] : plan.files) {
            struct stat a, b;
            if (from != to && stat(from.c_str(), &a) == 0 && lstat(to.c_str(), &b) == 0 &&
                a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
                Log(LIB "Removing %s, left by an earlier rename.\n", to.c_str());
                unlink(to.c_str());
            }
        }
    }

    DiskLibError Prepare()
    {
        DiskLibError err = OpenSingleLink(src, DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_LOCK, &handle, &info);
        if (DISKLIB_IS_SUCCESS(err)) {
            err = DiskLibOpenChangeTracker(handle, NULL, DISKLIB_OPEN_READ_ONLY);
            if (!DISKLIB_IS_SUCCESS(err)) {
                Log(LIB "Could not resume change tracking: %s.\n", DiskLib_Err2String(err));
            }
        }
        if (DISKLIB_IS_SUCCESS(err)) {
            err = BuildPlan(info->links[0], dst, &plan);
        }
        if (DISKLIB_IS_SUCCESS(err)) {
            DropLeftoverLinks();
        }
        if (DISKLIB_IS_SUCCESS(err) && plan.checkNew) {
            std::vector<const char *> names;
            for (const auto &pair : plan.files) {
                names.push_back(pair.second.c_str());
            }
            err = DiskLibCheckFilesAbsent((int)names.size(), names.data());
        }
        if (DISKLIB_IS_SUCCESS(err)) {
            err = MoveTracker();
        }
        for (size_t i = 0; i < plan.files.size() && DISKLIB_IS_SUCCESS(err); i++) {
            err = AddName(plan.files[i].first, plan.files[i].second);
            if (DISKLIB_IS_SUCCESS(err)) {
                added.push_back(plan.files[i].second);
            }
        }
        if (DISKLIB_IS_SUCCESS(err) && plan.rewrite) {
            err = WriteNewDescriptor();
        } else if (DISKLIB_IS_SUCCESS(err) && plan.moveDescriptor) {
            err = AddName(src, dst);
            if (DISKLIB_IS_SUCCESS(err)) {
                added.push_back(dst);
            }
        }
        return err;
    }

    // Everything made so far goes again; the source is as it was.
    void Undo()
    {
        if (trackerMoved && handle != NULL) {
            if (handle->changeTracker != NULL) {
                ChangeTracker_Rename(handle->changeTracker, src, FALSE);
            }
            DiskLibDescriptor *desc = ChainOf(handle)->top->desc;
            free(desc->changeTrackPath);
            desc->changeTrackPath = savedTrackPath;
            savedTrackPath = NULL;
        }
        if (oldDescriptorChanged && handle != NULL) {
            RestoreOldDescriptor();
        }
        for (auto it = added.rbegin(); it != added.rend(); ++it) {
            unlink(it->c_str());
        }
    }

    // The file shared with the destination names the old extent files again.
    void RestoreOldDescriptor()
    {
        DiskLibLinkInfo *oldInfo = NULL;
        DiskLink *top = ChainOf(handle)->top;
        if (!DISKLIB_IS_SUCCESS(DiskLinkGetInfo(top, &oldInfo))) {
            return;
        }
        for (int32 i = 0; i < oldInfo->numExtents && i < info->links[0]->numExtents; i++) {
            free(oldInfo->extents[i]->fileName);
            oldInfo->extents[i]->fileName =
                Util_SafeStrdup(BaseName(info->links[0]->extents[i]->fileName).c_str());
        }
        WriteDescriptorAs(top, oldInfo, src);
        DiskLinkFreeInfo(oldInfo);
    }

    // The old names go, extents first; the new disk is complete already.
    DiskLibError DropOldNames()
    {
        DiskLibError err = DISKLIB_SUCCESS;
        for (const auto &pair : plan.files) {
            if (unlink(pair.first.c_str()) != 0 && DISKLIB_IS_SUCCESS(err)) {
                err = DiskLib_MakeError(DISKLIB_SYSTEM, (uint32)errno);
            }
        }
        if (plan.moveDescriptor && unlink(src) != 0 && DISKLIB_IS_SUCCESS(err)) {
            err = DiskLib_MakeError(DISKLIB_SYSTEM, (uint32)errno);
        }
        return err;
    }
};

}  // namespace

DiskLibError DiskLibCheckFilesAbsent(int count, const char *const *paths)
{
    for (int i = 0; i < count; i++) {
        if (File_Exists(paths[i])) {
            Log(LIB "File %s already exists.\n", paths[i]);
            return DiskLib_MakeError(DISKLIB_FILEEXISTS, 0);
        }
    }
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLib_Rename(const char *src, const char *dst, KeySafeUserRing *)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (src == NULL || dst == NULL) {
        return Inval();
    }
    if (File_Exists(dst)) {
        Log(LIB "DiskLib_Rename(): The destination disk %s already exists.\n", dst);
        return DiskLib_MakeError(DISKLIB_FILEEXISTS, 0);
    }
    Renamer r(src, dst);
    err = r.Prepare();
    if (DISKLIB_IS_SUCCESS(err)) {
        DiskHandle handle = r.handle;
        r.handle = NULL;
        err = DiskLib_Close(handle);
        if (!DISKLIB_IS_SUCCESS(err)) {
            r.Undo();
        } else {
            err = r.DropOldNames();
        }
    } else {
        r.Undo();
    }
    CloseQuietly(&r.handle);
    DiskChainFreeInfo(r.info);
    free(r.savedTrackPath);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Failed to replace '%s' : %d.\n", src, err);
    }
    return err;
}

namespace {

// Removes one file; one that is gone already counts as removed.
DiskLibError RemoveFile(const char *path, const char *what)
{
    if (unlink(path) == 0) {
        return DISKLIB_SUCCESS;
    }
    DiskLibError err = DiskLibMakeErrorFromErrno(errno);
    if (DISKLIB_ERR_CATEGORY(err) == DISKLIB_FILENOTFOUND) {
        return DISKLIB_SUCCESS;
    }
    Log(LIB "Cannot remove %s`%s': %s\n", what, path, DiskLib_Err2String(err));
    return err;
}

// What the "deletable" entry allows: a missing entry and "true" allow deleting.
DiskLibError DeletableVerdict(const char *value)
{
    if (value != NULL && strcasecmp(value, "false") == 0) {
        return DiskLib_MakeError(DISKLIB_MARKEDASNODELETE, 0);
    }
    if (value != NULL && strcasecmp(value, "true") != 0) {
        return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    return DISKLIB_SUCCESS;
}

DiskLibError CheckDeletable(DiskHandle handle)
{
    char *value = NULL;
    DiskLibError err = DiskChainDBGet(ChainOf(handle), "deletable", &value, FALSE);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Unlink() : Failed to DBGet deletable flag : %s\n", DiskLib_Err2String(err));
        return err;
    }
    err = DeletableVerdict(value);
    free(value);
    return err;
}

// A file named in a descriptor, as a path: full paths stand, other names lie beside it.
char *DescriptorFilePath(const char *descriptorPath, const char *name)
{
    return File_IsFullPath(name) ? Util_SafeStrdup(name)
                                 : DescriptorRemotePath(descriptorPath, name);
}

// Removes a disk's files: the extent files (every one with allExtents, else those the
// create type owns), the partition-table copy, the generation file and last the descriptor,
// so that a disk whose removal stopped half way can be removed again.
DiskLibError RemoveDiskFiles(const char *path, const DiskLibLinkInfo *link, Bool allExtents)
{
    DiskLibError err = DISKLIB_SUCCESS;
    if (allExtents || DiskLibCreateTypeOwnsExtentFiles(link->createType)) {
        for (int32 i = 0; i < link->numExtents && DISKLIB_IS_SUCCESS(err); i++) {
            if (link->extents[i]->fileName != NULL) {
                err = RemoveFile(link->extents[i]->fileName, "extent ");
            }
        }
    }
    if (DISKLIB_IS_SUCCESS(err) && link->createType == DISKLIB_CREATETYPE_PARTITIONED_DEVICE) {
        std::string pt = Take(DiskLibExtentFileName(path, -1, "pt"));
        err = RemoveFile(pt.c_str(), "partition descriptor ");
    }
    if (DISKLIB_IS_SUCCESS(err) && link->genFilePath != NULL) {
        std::string gen = Take(DescriptorFilePath(path, link->genFilePath));
        err = RemoveFile(gen.c_str(), "");
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = RemoveFile(path, "disk descriptor ");
    }
    return err;
}

// Removes a disk's files under the lock of its descriptor; a disk served over http or by a
// plug-in has no lock file here.
DiskLibError RemoveLocked(const char *path, const DiskLibLinkInfo *link)
{
    void *lock = NULL;
    if (strncmp(path, "http://", 7) != 0) {
        PluginHandle *plugin = Plugin_Find(path);
        if (plugin != NULL) {
            Plugin_Release(plugin);
        } else {
            int lockErr = 0;
            lock = FileLock_Lock(path, FALSE, 2500, &lockErr);
            if (lock == NULL) {
                return DiskLibMakeErrorFromFileIO(FILEIO_LOCK_FAILED);
            }
        }
    }
    DiskLibError err = RemoveDiskFiles(path, link, FALSE);
    if (lock != NULL) {
        FileLock_Unlock(path, lock);
    }
    return err;
}

DiskLibError UnlinkResult(const char *path, DiskLibError err)
{
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Failed to delete disk '%s' or one of its components: %s\n", path,
            DiskLib_Err2String(err));
    }
    return err;
}

// The facts of a disk whose extents do not all open, from its descriptor alone: the files
// to remove, its change-tracking file removed first as a stopped tracker's would be.
DiskLibError LinkInfoFromDescriptor(const char *path, KeySafeUserRing *ring, DiskLibLinkInfo **out)
{
    DiskLibDescriptor *desc = NULL;
    DiskLibError err = DescriptorReadAlone(path, DISKLIB_OPEN_NO_IO, ring, &desc);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    char *deletable = DiskLibDB_Get(desc->ddb, "deletable");
    err = DeletableVerdict(deletable);
    free(deletable);
    if (DISKLIB_IS_SUCCESS(err) && desc->changeTrackPath != NULL) {
        std::string ctk = Take(DescriptorFilePath(path, desc->changeTrackPath));
        err = RemoveFile(ctk.c_str(), "");
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        DescriptorRelease(desc);
        return err;
    }
    DiskLibLinkInfo *info = (DiskLibLinkInfo *)Util_SafeCalloc(1, sizeof *info);
    info->createType = desc->createType;
    info->genFilePath = desc->genFilePath != NULL ? Util_SafeStrdup(desc->genFilePath) : NULL;
    info->extents =
        (DiskLibExtentInfo **)Util_SafeCalloc(std::max(desc->extentCount, 1), sizeof(void *));
    for (int32 i = 0; i < desc->extentCount; i++) {
        std::string name;
        const char *reason = NULL;
        const char *location = desc->extents[i].location;
        char *file = location != NULL && ForeignExtentQuotedName(location, &name, &reason)
                         ? DescriptorFilePath(path, name.c_str())
                         : NULL;
        info->extents[info->numExtents++] =
            ForeignExtentInfoNew(file, desc->extents[i].size, 0, desc->extents[i].type);
        free(file);
    }
    DescriptorRelease(desc);
    *out = info;
    return DISKLIB_SUCCESS;
}

// A disk with a missing extent file opens no more; its descriptor still names what to remove.
DiskLibError UnlinkFromDescriptor(const char *path, KeySafeUserRing *ring)
{
    DiskLibLinkInfo *info = NULL;
    DiskLibError err = LinkInfoFromDescriptor(path, ring, &info);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = RemoveLocked(path, info);
    }
    DiskLinkFreeInfo(info);
    return UnlinkResult(path, err);
}

}  // namespace

DiskLibError DiskLib_Unlink(const char *path, KeySafeUserRing *ring)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (path == NULL) {
        return Inval();
    }
    DiskHandle handle = NULL;
    DiskLibEncryptionParams keys = {};  // the ring opens an encrypted descriptor
    keys.keyRing = ring;
    err = DiskLib_Open(path, DISKLIB_OPEN_NO_IO, ring != NULL ? &keys : NULL, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Unlink() : Failed to open '%s' : %s\n", path, DiskLib_Err2String(err));
        if (DISKLIB_ERR_CATEGORY(err) == DISKLIB_FILENOTFOUND && File_Exists(path)) {
            return UnlinkFromDescriptor(path, ring);
        }
        return err;
    }
    DiskLibChainInfo *info = NULL;
    err = DiskLibOpenChangeTracker(handle, NULL, DISKLIB_OPEN_READ_ONLY);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Could not resume change tracking: %s.\n", DiskLib_Err2String(err));
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = CheckDeletable(handle);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskChainGetInfo(ChainOf(handle), &info);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLibCloseChangeTracker(handle, DISKLIB_CTK_STOP);
    }
    DiskLibError closeErr = DiskLib_Close(handle);
    err = DISKLIB_IS_SUCCESS(err) ? closeErr : err;
    if (DISKLIB_IS_SUCCESS(err) && info->numLinks > 1) {
        err = Inval();
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = RemoveLocked(path, info->links[0]);
    }
    DiskChainFreeInfo(info);
    return UnlinkResult(path, err);
}

DiskLibError DiskLibRemoveDisk(const char *path)
{
    DiskChain *chain = NULL;
    DiskLibError err = DiskChainOpen(path, DISKLIB_OPEN_NO_IO, NULL, &chain);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibLinkInfo *info = NULL;
    err = DiskLinkGetInfo(chain->top, &info);
    std::string descriptor = chain->top->desc->fileName;
    DiskLibError closeErr = DiskChainClose(chain);
    err = DISKLIB_IS_SUCCESS(err) ? closeErr : err;
    if (DISKLIB_IS_SUCCESS(err)) {
        err = RemoveDiskFiles(descriptor.c_str(), info, TRUE);
    }
    if (info != NULL) {
        DiskLinkFreeInfo(info);
    }
    return err;
}

DiskLibError DiskLib_EnumExtentFiles(const char *path, KeySafeUserRing *,
                                     DiskLibEnumExtentFn callback, void *data)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (path == NULL || callback == NULL) {
        return Inval();
    }
    DiskHandle handle = NULL;
    DiskLibChainInfo *info = NULL;
    err = OpenSingleLink(path, DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY, &handle, &info);
    CloseQuietly(&handle);
    if (DISKLIB_IS_SUCCESS(err)) {
        const DiskLibLinkInfo *link = info->links[0];
        for (int32 i = 0; i < link->numExtents; i++) {
            callback(data, link->extents[i]->fileName, link->numExtents, i);
        }
    } else {
        Log(LIB "Failed to enum '%s' : %d\n", path, err);
    }
    DiskChainFreeInfo(info);
    return err;
}

Bool DiskLib_FilesInFolder(const char *path, KeySafeUserRing *ring, const char *folder)
{
    struct Check {
        const char *folder;
        Bool inside;
    } check = {folder, File_HoldsPath(folder, path)};
    DiskLib_EnumExtentFiles(
        path, ring,
        [](void *data, const char *name, int32, int32) {
            Check *c = static_cast<Check *>(data);
            if (name != NULL && !File_HoldsPath(c->folder, name)) {
                c->inside = FALSE;
            }
        },
        &check);
    return check.inside;
}

DiskLibError DiskLib_AddUUID(const char *path, const char *uuid, Bool overwrite)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    uint8 bin[UUID_SIZE];
    if (path == NULL || (uuid != NULL && (strlen(uuid) != 47 ||
                                          strncmp(uuid, "60 00 A8 3", 10) != 0 ||
                                          !UUID_ConvertToBin(bin, uuid)))) {
        Log(LIB "UUID is invalid\n");
        return Inval();
    }
    DiskHandle handle = NULL;
    err = DiskLib_Open(path, DISKLIB_OPEN_NO_IO, NULL, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (ChainOf(handle)->top->desc->parentCid != DESCRIPTOR_NO_PARENT_CID) {
        Log(LIB "UUID can be added to base disks only\n");
        err = Inval();
    }
    char *current = NULL;
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLib_DBGet(handle, "uuid", &current);
    }
    if (DISKLIB_IS_SUCCESS(err) && (overwrite || current == NULL)) {
        std::string value = uuid != NULL ? std::string(uuid) : Take(DiskLibNewUUID());
        err = DiskLib_DBSet(handle, "uuid", value.c_str());
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(LIB "Failed to set DDB.\n");
        }
    }
    free(current);
    DiskLibError closeErr = DiskLib_Close(handle);
    if (!DISKLIB_IS_SUCCESS(closeErr)) {
        Log(LIB "Failed to close disk '%s' after check: %s (%d).\n", path,
            DiskLib_Err2String(closeErr), closeErr);
    }
    return err;
}

namespace {

// Adds up the findings of every extent checker into the summary.
void SummariseFindings(DiskLibCheckResult *summary)
{
    for (DiskChainCheckResult *l = summary->results; l != NULL; l = l->next) {
        bool linkFound = false;
        for (DiskLinkCheckResult *n = l->result; n != NULL; n = n->next) {
            if (n->result == NULL) {
                continue;
            }
            linkFound = true;
            summary->needsRepair = TRUE;
            summary->extentsWithFindings++;
            if (n->ops->Check != SparseCheck) {
                continue;
            }
            const DiskLibCheckReport &report = ((DiskLibExtentCheckResult *)n->result)->report;
            summary->unrepairable = summary->unrepairable || report.unrepairable;
            summary->corruption = summary->corruption || report.corruption;
            summary->headerUnusable = summary->headerUnusable || report.headerUnusable;
            summary->sectorsAffected += report.sectorsAffected;
        }
        summary->linksWithFindings += linkFound;
    }
}

}  // namespace

DiskLibError DiskLib_Check(const char *path, KeySafeUserRing *ring, DiskLibCheckResult **out)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (out == NULL || path == NULL) {
        return Inval();
    }
    *out = NULL;
    DiskHandle handle = NULL;
    DiskLibEncryptionParams keys = {};  // the ring opens an encrypted descriptor
    keys.keyRing = ring;
    err = DiskLib_Open(path, DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_LOCK,
                       ring != NULL ? &keys : NULL, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibCheckResult *result = (DiskLibCheckResult *)Util_SafeCalloc(1, sizeof *result);
    *out = result;
    err = DiskChainCheck(ChainOf(handle), 0, &result->results);
    SummariseFindings(result);
    DiskLibError closeErr = DiskLib_Close(handle);
    if (!DISKLIB_IS_SUCCESS(closeErr)) {
        Log(LIB "Failed to close disk '%s' after check: %s (%d).\n", path,
            DiskLib_Err2String(closeErr), closeErr);
    }
    return err;
}

DiskLibError DiskLib_Repair(const char *path, KeySafeUserRing *ring, DiskLibCheckResult *result)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (result == NULL || result->results == NULL || !result->needsRepair) {
        return DISKLIB_SUCCESS;
    }
    if (result->unrepairable) {
        Log(LIB "Can't repair unrepairable disk\n");
        return Inval();
    }
    DiskHandle handle = NULL;
    DiskLibEncryptionParams keys = {};
    keys.keyRing = ring;
    err = DiskLib_Open(path, DISKLIB_OPEN_NO_IO, ring != NULL ? &keys : NULL, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    err = DiskChainRepair(ChainOf(handle), result->results);
    DiskLibError closeErr = DiskLib_Close(handle);
    if (!DISKLIB_IS_SUCCESS(closeErr)) {
        Log(LIB "Failed to close disk '%s' after repair : %s (%d).\n", path,
            DiskLib_Err2String(closeErr), closeErr);
    }
    return err;
}

DiskLibError DiskLib_FreeCheckResult(DiskLibCheckResult *result)
{
    if (result != NULL) {
        DiskChainFreeCheckResults(result->results);
        free(result);
    }
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLib_HasSparseLink(DiskHandle handle, Bool *hasSparse)
{
    if (!DiskLibHandleIsValid(handle) || hasSparse == NULL) {
        Log(LIB "DiskLib_HasSparseLink: invalid disk handle.\n");
        return Inval();
    }
    DiskLibChainInfo *info = NULL;
    DiskLibError err = DiskChainGetInfo(ChainOf(handle), &info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "DiskLib_HasSparseLink: could not get info on the chain.\n");
        return err;
    }
    *hasSparse = FALSE;
    for (int32 i = 0; i < info->numLinks; i++) {
        *hasSparse = *hasSparse || DiskLibCreateTypeIsSparse(info->links[i]->createType);
    }
    DiskChainFreeInfo(info);
    return DISKLIB_SUCCESS;
}
