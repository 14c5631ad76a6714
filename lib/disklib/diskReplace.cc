// Listing, removing and replacing whole disks. A replace never deletes the disk it replaces
// before the copy stands complete under its name: the descriptor file is the switch, written
// beside the old one, synced and renamed over it in one step.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chain.h"
#include "diskReplace.h"
#include "file.h"
#include "log.h"

#define LIB "DISKLIB-LIB   : "

void (*DiskLibReplaceStepHook)(int step);

namespace {

void Step(int step)
{
    if (DiskLibReplaceStepHook != NULL) {
        DiskLibReplaceStepHook(step);
    }
}

std::string DirOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SplitStem(const std::string &base, std::string *stem, std::string *ext)
{
    size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        *stem = base;
        ext->clear();
    } else {
        *stem = base.substr(0, dot);
        *ext = base.substr(dot);
    }
}

DiskLibError Errno(int error)
{
    return DiskLibMakeErrorFromErrno(error);
}

// Makes a file's contents, or a directory's entries, durable.
DiskLibError SyncPath(const std::string &path, Bool directory)
{
    int fd = open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        return Errno(errno);
    }
    int rc = fsync(fd);
    int error = errno;
    close(fd);
    return rc == 0 ? (DiskLibError)DISKLIB_SUCCESS : Errno(error);
}

Bool SameFile(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A regular file that is one of disk's extents under another name in the same folder (the
// hard link a rename by links left): removing that name keeps the extent.
Bool IsSecondName(const std::string &file, const DiskLibDiskFiles &disk)
{
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) {
        return FALSE;
    }
    for (const std::string &e : disk.extents) {
        if (SameFile(file, e) && BaseOf(file) != BaseOf(e) && DirOf(file) == DirOf(e)) {
            return TRUE;
        }
    }
    return FALSE;
}

Bool UsedBy(const std::string &file, const DiskLibDiskFiles &disk)
{
    if (SameFile(file, disk.descriptor)) {
        return TRUE;
    }
    for (const std::string &e : disk.extents) {
        if (SameFile(file, e)) {
            return TRUE;
        }
    }
    return FALSE;
}

// Copies a descriptor file byte for byte to a new file, synced.
DiskLibError CopyDescriptor(const std::string &from, const std::string &to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return Errno(errno);
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        int error = errno;
        close(in);
        return Errno(error);
    }
    struct stat st;
    if (fstat(in, &st) == 0) {
        fchmod(out, st.st_mode & 07777);
    }
    DiskLibError err = DISKLIB_SUCCESS;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0 || write(out, buffer, (size_t)n) != n) {
            err = Errno(n < 0 ? errno : EIO);
            break;
        }
    }
    if (DISKLIB_IS_SUCCESS(err) && fsync(out) != 0) {
        err = Errno(errno);
    }
    close(in);
    close(out);
    if (!DISKLIB_IS_SUCCESS(err)) {
        unlink(to.c_str());
    }
    return err;
}

// Writes a new descriptor for the disk at path that names its extents newNames, beside it
// first and then renamed over it.
DiskLibError RewriteExtentNames(const std::string &path, const std::vector<std::string> &newNames)
{
    std::string temp = path + "-renametmp";
    unlink(temp.c_str());
    DiskLibError err = CopyDescriptor(path, temp);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    err = DiskLibEditDiskInfo(temp.c_str(), [&](DiskLibLinkInfo *info) {
        if ((size_t)info->numExtents != newNames.size()) {
            return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
        }
        for (int32 i = 0; i < info->numExtents; i++) {
            free(info->extents[i]->fileName);
            info->extents[i]->fileName = strdup(newNames[i].c_str());
        }
        return (DiskLibError)DISKLIB_SUCCESS;
    });
    if (DISKLIB_IS_SUCCESS(err) && !File_ReplaceEx(path.c_str(), temp.c_str(), FALSE)) {
        err = Errno(errno);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        unlink(temp.c_str());
    }
    return err;
}

// After a replace the new extents still carry the copy's names; they get the names of the
// disk they now belong to: new names as hard links, the descriptor switched, old names gone.
DiskLibError FollowNames(const std::string &tempPath, const std::string &path)
{
    DiskLibDiskFiles files;
    DiskLibError err = DiskLibListDiskFiles(path.c_str(), &files);
    if (!DISKLIB_IS_SUCCESS(err) || files.embedded) {
        return err;
    }
    std::vector<std::string> newNames;
    std::vector<std::string> linked;
    for (const std::string &e : files.extents) {
        std::string follow = DiskLibFollowingName(e, tempPath, path);
        if (follow.empty() || follow == e) {
            newNames.push_back(e);
            continue;
        }
        // A name linked by a run stopped before it rewrote the descriptor is taken as it is;
        // one still held by the replaced disk's extent (a run stopped before it removed the
        // old files), which no descriptor names any more, goes.
        int rc = link(e.c_str(), follow.c_str());
        if (rc != 0 && errno == EEXIST && !SameFile(e, follow) && !UsedBy(follow, files)) {
            Log(LIB "Removing '%s', left by the disk '%s' replaced.\n", follow.c_str(),
                path.c_str());
            rc = unlink(follow.c_str()) == 0 ? link(e.c_str(), follow.c_str()) : -1;
        }
        if (rc != 0 && !(errno == EEXIST && SameFile(e, follow))) {
            err = Errno(errno);
            break;
        }
        linked.push_back(follow);
        newNames.push_back(follow);
    }
    if (DISKLIB_IS_SUCCESS(err) && linked.empty()) {
        return err;
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        Step(4);
        err = RewriteExtentNames(path, newNames);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        for (const std::string &l : linked) {
            unlink(l.c_str());
        }
        return err;
    }
    for (size_t i = 0; i < files.extents.size(); i++) {
        if (newNames[i] != files.extents[i]) {
            unlink(files.extents[i].c_str());
        }
    }
    return DISKLIB_SUCCESS;
}

}  // namespace

DiskLibError DiskLibFollowNames(const char *tempPath, const char *path)
{
    return FollowNames(tempPath, path);
}

DiskLibError DiskLibEditLinkInfo(DiskLink *link, const DiskLibInfoEdit &edit)
{
    DiskLibLinkInfo *info = NULL;
    DiskLibError err = DiskLinkGetInfo(link, &info);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = edit(info);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLinkSetInfo(link, info);
    }
    if (info != NULL) {
        DiskLinkFreeInfo(info);
    }
    return err;
}

DiskLibError DiskLibEditDiskInfo(const char *path, const DiskLibInfoEdit &edit)
{
    DiskChain *chain = NULL;
    DiskLibError err = DiskChainOpen(path, DISKLIB_OPEN_NO_IO, NULL, &chain);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    err = DiskLibEditLinkInfo(chain->top, edit);
    DiskLibError closeErr = DiskChainClose(chain);
    return DISKLIB_IS_SUCCESS(err) ? closeErr : err;
}

std::string DiskLibFollowingName(const std::string &extent, const std::string &oldPath,
                                 const std::string &newPath)
{
    std::string oldStem, oldExt, newStem, newExt;
    SplitStem(BaseOf(oldPath), &oldStem, &oldExt);
    SplitStem(BaseOf(newPath), &newStem, &newExt);
    std::string base = BaseOf(extent);
    if (base.size() < oldStem.size() + oldExt.size() || base.compare(0, oldStem.size(), oldStem) != 0 ||
        base.compare(base.size() - oldExt.size(), oldExt.size(), oldExt) != 0) {
        return "";
    }
    std::string middle = base.substr(oldStem.size(), base.size() - oldStem.size() - oldExt.size());
    return DirOf(newPath) + "/" + newStem + middle + newExt;
}

DiskLibError DiskLibListDiskFiles(const char *path, DiskLibDiskFiles *files)
{
    DiskChain *chain = NULL;
    DiskLibError err = DiskChainOpen(path, DISKLIB_OPEN_NO_IO, NULL, &chain);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibLinkInfo *info = NULL;
    err = DiskLinkGetInfo(chain->top, &info);
    if (DISKLIB_IS_SUCCESS(err)) {
        files->descriptor = chain->top->desc->fileName;
        files->extents.clear();
        for (int32 i = 0; i < info->numExtents; i++) {
            if (info->extents[i]->fileName != NULL) {
                files->extents.push_back(info->extents[i]->fileName);
            }
        }
        // An encrypted descriptor file records its whole self as the descriptor area, at
        // offset 0; only an area inside an extent makes the descriptor embedded.
        files->embedded = (chain->top->desc->embeddedOffset != 0 &&
                           chain->top->desc->embeddedSize != 0) ||
                          (files->extents.size() == 1 &&
                           SameFile(files->extents[0], files->descriptor));
        DiskLinkFreeInfo(info);
    }
    DiskLibError closeErr = DiskChainClose(chain);
    return DISKLIB_IS_SUCCESS(err) ? closeErr : err;
}

Bool DiskLibLeftoverExists(const char *path, const char *keep)
{
    if (access(path, F_OK) == 0) {
        return TRUE;
    }
    DiskLibDiskFiles kept;
    if (!DISKLIB_IS_SUCCESS(DiskLibListDiskFiles(keep, &kept))) {
        return FALSE;
    }
    for (const std::string &e : kept.extents) {
        std::string follow = DiskLibFollowingName(e, keep, path);
        if (!follow.empty() && follow != e && access(follow.c_str(), F_OK) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

DiskLibError DiskLibRemoveLeftover(const char *path, const char *keep)
{
    DiskLibDiskFiles kept;
    DiskLibError err = DiskLibListDiskFiles(keep, &kept);
    if (!DISKLIB_IS_SUCCESS(err)) {
        // The leftover may be the only complete copy: it stays.
        Log(LIB "'%s' is kept: '%s' does not open (%s).\n", path, keep, DiskLib_Err2String(err));
        return DiskLib_MakeError(DISKLIB_FILEEXISTS, 0);
    }
    DiskLibDiskFiles files;
    if (!DISKLIB_IS_SUCCESS(DiskLibListDiskFiles(path, &files))) {
        // Not a disk, a half one, or one whose key is gone with the process that made it: the
        // named file and the extents it would have beside it, named after the kept disk's.
        files = DiskLibDiskFiles{path, {}, FALSE};
        for (const std::string &e : kept.extents) {
            std::string follow = DiskLibFollowingName(e, keep, path);
            if (!follow.empty() && follow != e && access(follow.c_str(), F_OK) == 0) {
                files.extents.push_back(follow);
            }
        }
    }
    if (UsedBy(files.descriptor, kept)) {
        return DiskLib_MakeError(DISKLIB_FILEEXISTS, 0);
    }
    if (unlink(files.descriptor.c_str()) != 0 && errno != ENOENT) {
        return Errno(errno);
    }
    for (const std::string &e : files.extents) {
        if ((!UsedBy(e, kept) || IsSecondName(e, kept)) && unlink(e.c_str()) != 0 &&
            errno != ENOENT) {
            err = Errno(errno);
        }
    }
    return err;
}

DiskLibError DiskLibReplaceDisk(const char *newPath, const char *oldPath)
{
    DiskLibDiskFiles newFiles, oldFiles;
    DiskLibError err = DiskLibListDiskFiles(newPath, &newFiles);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLibListDiskFiles(oldPath, &oldFiles);
    }
    if (DISKLIB_IS_SUCCESS(err) && DirOf(newPath) != DirOf(oldPath)) {
        err = DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    for (size_t i = 0; DISKLIB_IS_SUCCESS(err) && i < newFiles.extents.size(); i++) {
        if (!SameFile(newFiles.extents[i], newFiles.descriptor)) {
            err = SyncPath(newFiles.extents[i], FALSE);
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    Step(1);
    // The switch: after this rename oldPath opens the new disk.
    std::string source = newFiles.descriptor;
    std::string staged;
    if (!newFiles.embedded) {
        staged = std::string(oldPath) + "-replacetmp";
        unlink(staged.c_str());
        err = CopyDescriptor(newFiles.descriptor, staged);
        source = staged;
    }
    // The new descriptor is synced, renamed over the old one and the folder synced; the old
    // files go only after that.
    if (DISKLIB_IS_SUCCESS(err) && !File_ReplaceEx(oldPath, source.c_str(), FALSE)) {
        err = Errno(errno);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        if (!staged.empty()) {
            unlink(staged.c_str());
        }
        return err;
    }
    Step(2);
    // The old disk's files, except those the new disk shares, and the copy's descriptor.
    for (const std::string &e : oldFiles.extents) {
        if (!SameFile(e, oldPath) && !UsedBy(e, newFiles) && unlink(e.c_str()) != 0) {
            Log(LIB "Failed to unlink '%s': %s\n", e.c_str(), strerror(errno));
        }
    }
    if (!newFiles.embedded) {
        unlink(newFiles.descriptor.c_str());
    }
    Step(3);
    err = FollowNames(newPath, oldPath);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "'%s' keeps the extent names of '%s': %s (%d).\n", oldPath, newPath,
            DiskLib_Err2String(err), err);
    }
    SyncPath(DirOf(oldPath), TRUE);
    return DISKLIB_SUCCESS;
}
