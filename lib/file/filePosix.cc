// Path-level operations over the POSIX file system.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fts.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "err.h"
#include "file.h"
#include "fileInt.h"
#include "locations.h"
#include "log.h"
#include "msg.h"
#include "posix.h"
#include "preference.h"
#include "unicode.h"
#include "util.h"
#include "utilMem.h"
#include "vm_assert.h"

// Seconds from 1601-01-01 to 1970-01-01, and 100-ns units per second.
#define FILE_EPOCH_DELTA_SEC 11644473600LL
#define FILE_NT_UNITS_PER_SEC 10000000LL

// statfs types of file systems served by another host.
#define FILE_CIFS_MAGIC 0xFF534D42
#define FILE_SMB2_MAGIC 0xFE534D42
#define FILE_FUSE_MAGIC 0x65735546
#define FILE_CEPH_MAGIC 0x00C36400
#define FILE_GFS2_MAGIC 0x01161970
#define FILE_OCFS2_MAGIC 0x7461636F
#define FILE_LUSTRE_MAGIC 0x0BD00BD0

// Keeps the fts stream between File_WalkDirectoryStart and File_WalkDirectoryEnd, which closes it
// and frees this struct.
struct WalkDirContextImpl {
    FTS *fts;
};

// Returns an allocated path that the caller frees. On NULL, errno tells a missing name (EFAULT)
// from one that can't be encoded (EINVAL).
char *FileEncodePath(ConstUnicode pathName)
{
    if (pathName == NULL) {
        errno = EFAULT;
        return NULL;
    }
    char *path = (char *)Unicode_GetAllocBytes(pathName, STRING_ENCODING_DEFAULT);
    if (path == NULL) {
        errno = EINVAL;
    }
    return path;
}

/*
 * Primitives.
 */

static int FileTypeOfMode(mode_t mode)
{
    if (S_ISREG(mode)) {
        return FILE_TYPE_REGULAR;
    }
    if (S_ISDIR(mode)) {
        return FILE_TYPE_DIRECTORY;
    }
    if (S_ISBLK(mode)) {
        return FILE_TYPE_BLOCKDEVICE;
    }
    if (S_ISCHR(mode)) {
        return FILE_TYPE_CHARDEVICE;
    }
    if (S_ISLNK(mode)) {
        return FILE_TYPE_SYMLINK;
    }
    // FIFOs and sockets end up here.
    return FILE_TYPE_UNCERTAIN;
}

// Returns 0 or an errno value, not -1. With a NULL fileData it merely tests that the path can be
// examined; on failure fileData is left untouched.
int FileAttributes(ConstUnicode pathName, FileData *fileData)
{
    if (pathName == NULL) {
        return EFAULT;
    }
    struct stat st;
    if (Posix_Stat(pathName, &st) != 0) {
        return errno;
    }
    if (fileData != NULL) {
        fileData->fileAccessTime = st.st_atime;
        // st_ctime is the time of the last inode change, so this value moves when, for example,
        // the mode or owner is changed.
        fileData->fileCreationTime = st.st_ctime;
        fileData->fileModificationTime = st.st_mtime;
        fileData->fileSize = st.st_size;
        fileData->fileType = FileTypeOfMode(st.st_mode);
        fileData->fileMode = st.st_mode;
        fileData->fileOwner = st.st_uid;
        fileData->fileGroup = st.st_gid;
    }
    return 0;
}

// The target of the link at path, resolved against the link's own folder when relative; NULL
// with errno on failure.
static char *FileLinkTarget(const char *path, const struct stat *linkStat)
{
    // The extra byte serves twice: it leaves room for the terminator, which readlink does not
    // write, and it exposes a link that grew. With a recorded size of 9 the buffer holds 10; a
    // longer new target makes readlink return 10, which differs from 9 and is refused.
    size_t size = linkStat->st_size;
    char *target = (char *)Util_SafeMalloc(size + 1);
    ssize_t len = readlink(path, target, size + 1);
    if (len < 0 || (size_t)len != size) {
        // The link changed under us; refuse rather than delete a guess.
        int error = len < 0 ? errno : EIO;
        free(target);
        errno = error;
        return NULL;
    }
    target[len] = '\0';
    const char *slash = strrchr(path, '/');
    // Without a slash in path the link lies in the current folder, so its relative target already
    // resolves correctly.
    if (target[0] == '/' || slash == NULL) {
        return target;
    }
    // The slash is kept: for "/a/b/link" pointing to "../c" the result is "/a/b/../c".
    std::string resolved(path, slash - path + 1);
    resolved += target;
    free(target);
    return Util_SafeStrdup(resolved.c_str());
}

// With handleLink, the target of a link goes first and the link second, so a target that can't be
// removed leaves the link in place. Only one level is followed: a target that is itself a link is
// unlinked as such. Returns 0 or an errno value.
int FileDeletion(ConstUnicode pathName, Bool handleLink)
{
    if (pathName == NULL) {
        return EFAULT;
    }
    char *path = FileEncodePath(pathName);
    if (path == NULL) {
        Log("FILE: %s: failed to convert \"%s\" to current encoding\n", "FileDeletion", pathName);
        return EINVAL;
    }
    int error = 0;
    struct stat st;
    // A failing lstat is not reported here; the unlink of the path below then gives the error.
    if (handleLink && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char *target = FileLinkTarget(path, &st);
        if (target == NULL) {
            error = errno;
        } else {
            // A dangling link is fine: its target is already gone, and the link itself is still
            // removed.
            if (unlink(target) != 0 && errno != ENOENT) {
                error = errno;
            }
            free(target);
        }
    }
    if (error == 0 && unlink(path) != 0) {
        error = errno;
    }
    free(path);
    return error;
}

int FileRemoveDirectory(ConstUnicode pathName)
{
    return Posix_Rmdir(pathName) == 0 ? 0 : errno;
}

int FileRename(ConstUnicode oldName, ConstUnicode newName)
{
    return Posix_Rename(oldName, newName) == 0 ? 0 : errno;
}

int FileCreateDirectory(ConstUnicode pathName)
{
    if (pathName == NULL) {
        return EFAULT;
    }
    // The process umask trims these permissions.
    return Posix_Mkdir(pathName, 0777) == 0 ? 0 : errno;
}

// Searches the process's supplementary groups. Failures are logged and answered with FALSE, so the
// caller falls back to the permissions for others.
static Bool FileIsGroupsMember(gid_t gid)
{
    int count = 16;
    gid_t *groups = NULL;
    for (;;) {
        // The result goes to a separate variable because a failed realloc leaves the old block
        // allocated, and it still has to be freed.
        gid_t *grown = (gid_t *)realloc(groups, count * sizeof *groups);
        if (grown == NULL) {
            Warning("FILE: %s: Couldn't realloc\n", "FileIsGroupsMember");
            free(groups);
            return FALSE;
        }
        groups = grown;
        int got = getgroups(count, groups);
        if (got >= 0) {
            Bool member = FALSE;
            for (int i = 0; i < got && !member; i++) {
                member = groups[i] == gid;
            }
            free(groups);
            return member;
        }
        // EINVAL means that the buffer is too small for the list; other errors are final.
        if (errno != EINVAL) {
            Warning("FILE: %s: Couldn't getgroups\n", "FileIsGroupsMember");
            free(groups);
            return FALSE;
        }
        // Asks for the needed size and tries again. The loop allows for the group list growing
        // between the two calls.
        count = getgroups(0, NULL);
        if (count <= 0) {
            Warning("FILE: %s: Couldn't getgroups\n", "FileIsGroupsMember");
            free(groups);
            return FALSE;
        }
    }
}

// Judges by owner, group and mode bits without touching the disk. One class applies, as in the
// kernel's check: an owner without write permission is refused even if others have it.
Bool FileIsWritableDir(ConstUnicode dirName)
{
    FileData data = {};
    if (FileAttributes(dirName, &data) != 0 || data.fileType != FILE_TYPE_DIRECTORY) {
        return FALSE;
    }
    uid_t euid = geteuid();
    // Root is not held back by the mode bits of a directory.
    if (euid == 0) {
        return TRUE;
    }
    int mode = data.fileMode;
    // Shifts the class that applies into the lowest three bits. With mode 0750 the owner's shift
    // by 6 leaves 7, which has write and search; a group member's shift by 3 leaves 5 there, which
    // lacks write.
    if ((uid_t)data.fileOwner == euid) {
        mode >>= 6;
    } else if (FileIsGroupsMember(data.fileGroup)) {
        mode >>= 3;
    }
    // Creating an entry takes both write and search permission on the directory.
    return (mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH);
}

// Unless doNotAscend is set, a missing path is replaced by its parent until one exists: if only
// "/a" exists, "/a/b/c" is tried, then "/a/b", then "/a". Other errors end the search at once. An
// empty parent is taken as the root, so the path should be absolute, as File_FullPath makes it for
// both callers here.
Bool FileGetStats(ConstUnicode pathName, Bool doNotAscend, struct statfs *buf)
{
    Unicode path = Unicode_Duplicate(pathName);
    Bool ok;
    for (;;) {
        ok = Posix_Statfs(path, buf) == 0;
        if (ok || errno != ENOENT || doNotAscend || strcmp(path, "/") == 0) {
            break;
        }
        Unicode parent;
        File_GetPathName(path, &parent, NULL);
        Unicode_Free(path);
        // path takes over parent, except when parent is empty: then "/" is duplicated and parent
        // is freed separately below.
        path = parent[0] == '\0' ? Unicode_Duplicate("/") : parent;
        if (path != parent) {
            Unicode_Free(parent);
        }
    }
    Unicode_Free(path);
    return ok;
}

/*
 * Tests and attributes.
 */

Bool File_IsSymLink(ConstUnicode pathName)
{
    struct stat st;
    // Examines the entry itself, so a dangling link still counts; a path that can't be examined
    // gives FALSE.
    return Posix_Lstat(pathName, &st) == 0 && S_ISLNK(st.st_mode);
}

Bool FileIsRemoteFileSystemType(long fsType)
{
    // Cutting the value to 32 bits undoes sign extension. A signed 32-bit type of 0xFF534D42 would
    // widen to 0xFFFFFFFFFF534D42 and match no case without it.
    switch ((unsigned long)(uint32)fsType) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case FILE_CIFS_MAGIC:
        case FILE_SMB2_MAGIC:
        case AFS_SUPER_MAGIC:
        case AFS_FS_MAGIC:
        case CODA_SUPER_MAGIC:
        case NCP_SUPER_MAGIC:
        case V9FS_MAGIC:
        case FILE_FUSE_MAGIC:
        case FILE_CEPH_MAGIC:
        case FILE_GFS2_MAGIC:
        case FILE_OCFS2_MAGIC:
        case FILE_LUSTRE_MAGIC:
            return TRUE;
        default:
            return FALSE;
    }
}

Bool File_IsRemote(ConstUnicode pathName)
{
    struct statfs sfs;
    if (Posix_Statfs(pathName, &sfs) != 0) {
        Log("FILE: %s: statfs(%s) failed: %s\n", "File_IsRemote",
            pathName == NULL ? "(null)" : pathName, strerror(errno));
        // A path that can't be queried, a missing one included, counts as remote, so FALSE means
        // that the type was read and is not in the list.
        return TRUE;
    }
    return FileIsRemoteFileSystemType(sfs.f_type);
}

Bool File_IsSameFile(ConstUnicode path1, ConstUnicode path2)
{
    VERIFY(path1 != NULL && path2 != NULL);
    // Equal strings count as the same file without looking at the disk, so this holds even for a
    // path that doesn't exist.
    if (strcmp(path1, path2) == 0) {
        return TRUE;
    }
    struct stat st1, st2;
    // Differing inode numbers settle the matter before any statfs is made. A path that can't be
    // examined is not the same as another.
    if (Posix_Stat(path1, &st1) != 0 || Posix_Stat(path2, &st2) != 0 || st1.st_ino != st2.st_ino) {
        return FALSE;
    }
    struct statfs sfs1, sfs2;
    if (Posix_Statfs(path1, &sfs1) != 0 || Posix_Statfs(path2, &sfs2) != 0) {
        return FALSE;
    }
    // On local file systems the inode and device numbers together identify a file. If either side
    // is remote, the further attributes below must agree too, so a remote file that changes size
    // between the two stat calls can compare as different.
    if (!FileIsRemoteFileSystemType(sfs1.f_type) && !FileIsRemoteFileSystemType(sfs2.f_type)) {
        return st1.st_dev == st2.st_dev;
    }
    // Inode numbers of remote files are not trusted alone.
    return st1.st_dev == st2.st_dev && st1.st_mode == st2.st_mode && st1.st_nlink == st2.st_nlink &&
           st1.st_uid == st2.st_uid && st1.st_gid == st2.st_gid && st1.st_rdev == st2.st_rdev &&
           st1.st_size == st2.st_size && st1.st_blocks == st2.st_blocks &&
           st1.st_blksize == st2.st_blksize;
}

// Hands on the mode as FileAttributes stored it, without masking off the file type bits. On
// failure the caller's variable is not written.
Bool File_GetFilePermissions(ConstUnicode pathName, int *mode)
{
    VERIFY(mode != NULL);
    FileData data = {};
    if (FileAttributes(pathName, &data) != 0) {
        return FALSE;
    }
    *mode = data.fileMode;
    return TRUE;
}

Bool File_SetFilePermissions(ConstUnicode pathName, int perms)
{
    if (Posix_Chmod(pathName, perms) != 0) {
        Log("FILE: %s: failed to change permissions on file \"%s\": %s\n",
            "File_SetFilePermissions", pathName == NULL ? "(null)" : pathName, Err_ErrString());
        return FALSE;
    }
    return TRUE;
}

// Gives the owner full access, and gives execute to group and others wherever they can read.
Bool File_MakeCfgFileExecutable(ConstUnicode pathName)
{
    struct stat st;
    if (Posix_Stat(pathName, &st) != 0) {
        return FALSE;
    }
    mode_t withOwner = st.st_mode | S_IRWXU;
    // Shifting a read bit right by 2 lands on the execute bit of the same class. Mode 0640 becomes
    // 0740 with the owner's bits, then 040 >> 2 = 010 is added, giving 0750; 0644 becomes 0755.
    mode_t wanted = withOwner | ((withOwner & (S_IRGRP | S_IROTH)) >> 2);
    // No chmod is made when nothing would change, so such a file needs no ownership. The mask
    // drops the file type bits, which chmod does not take.
    return wanted == st.st_mode || Posix_Chmod(pathName, wanted & 07777) == 0;
}

static VmTimeType FileTimeToNT(const struct timespec *ts)
{
    // Counts 100-ns units from 1601. The Unix time 1 s and 250 ns gives 11644473601 * 10000000 + 2
    // = 116444736010000002; the odd 50 ns are cut off.
    return (ts->tv_sec + FILE_EPOCH_DELTA_SEC) * FILE_NT_UNITS_PER_SEC + ts->tv_nsec / 100;
}

// The inverse of FileTimeToNT down to microseconds: a remainder of 1234567 units becomes 123456
// microseconds, losing the last digit.
static void FileNTToTimeval(VmTimeType ntTime, struct timeval *tv)
{
    tv->tv_sec = ntTime / FILE_NT_UNITS_PER_SEC - FILE_EPOCH_DELTA_SEC;
    tv->tv_usec = (ntTime % FILE_NT_UNITS_PER_SEC) / 10;
}

// Reads the times of a link itself, not of its target. createTime stays -1 even on success, and
// all four are -1 on failure.
Bool File_GetTimes(ConstUnicode pathName, VmTimeType *createTime, VmTimeType *accessTime,
                   VmTimeType *writeTime, VmTimeType *attrChangeTime)
{
    VERIFY(createTime != NULL && accessTime != NULL && writeTime != NULL && attrChangeTime != NULL);
    *createTime = *accessTime = *writeTime = *attrChangeTime = -1;
    struct stat st;
    if (Posix_Lstat(pathName, &st) != 0) {
        Log("FILE: %s: error stating file \"%s\": %s\n", "File_GetTimes",
            pathName == NULL ? "(null)" : pathName, Err_ErrString());
        return FALSE;
    }
    *accessTime = FileTimeToNT(&st.st_atim);
    *writeTime = FileTimeToNT(&st.st_mtim);
    *attrChangeTime = FileTimeToNT(&st.st_ctim);
    return TRUE;
}

// Only the access and write times can be set; the other two parameters are ignored.
Bool File_SetTimes(ConstUnicode pathName, VmTimeType createTime, VmTimeType accessTime,
                   VmTimeType writeTime, VmTimeType attrChangeTime)
{
    UNUSED_VARIABLE(createTime);
    UNUSED_VARIABLE(attrChangeTime);
    char *path = FileEncodePath(pathName);
    if (path == NULL) {
        Log("FILE: %s: failed to convert \"%s\" to current encoding\n", "File_SetTimes",
            pathName == NULL ? "(null)" : pathName);
        return FALSE;
    }
    // utimes sets both times at once, so the current ones are read first to fill in whichever the
    // caller leaves out.
    struct stat st;
    if (lstat(path, &st) != 0) {
        Log("FILE: %s: error stating file \"%s\": %s\n", "File_SetTimes", pathName,
            Err_ErrString());
        free(path);
        return FALSE;
    }
    struct timeval times[2] = {{st.st_atime, 0}, {st.st_mtime, 0}};
    // Zero and negative values, such as the -1 that File_GetTimes reports, mean that the time is
    // to be kept.
    if (accessTime > 0) {
        FileNTToTimeval(accessTime, &times[0]);
    }
    if (writeTime > 0) {
        FileNTToTimeval(writeTime, &times[1]);
    }
    Bool ok = utimes(path, times) == 0;
    if (!ok) {
        Log("FILE: %s: utimes error on file \"%s\": %s\n", "File_SetTimes", pathName,
            Err_ErrString());
    }
    free(path);
    return ok;
}

// Returns the bytes open to unprivileged users, or all bits set on failure; callers must test for
// that value before comparing sizes, as it looks like endless space.
uint64 File_GetFreeSpace(ConstUnicode pathName, Bool doNotAscend)
{
    Unicode fullPath = File_FullPath(pathName);
    struct statfs sfs;
    uint64 space = ~0ULL;
    if (fullPath != NULL && FileGetStats(fullPath, doNotAscend, &sfs)) {
        // The cast comes before the multiplication so that it is done in 64 bits: 4096 * 2000000 =
        // 8192000000 does not fit in 32.
        space = (uint64)sfs.f_bsize * sfs.f_bavail;
    } else {
        Warning("%s: Couldn't statfs %s\n", "File_GetFreeSpace",
                fullPath == NULL ? "(null)" : fullPath);
    }
    Unicode_Free(fullPath);
    return space;
}

// Counts all blocks, reserved ones included, and climbs to an existing ancestor when the path is
// missing. Failure gives all bits set, as in File_GetFreeSpace.
uint64 File_GetCapacity(ConstUnicode pathName)
{
    Unicode fullPath = File_FullPath(pathName);
    struct statfs sfs;
    uint64 capacity = ~0ULL;
    if (fullPath != NULL && FileGetStats(fullPath, FALSE, &sfs)) {
        capacity = (uint64)sfs.f_bsize * sfs.f_blocks;
    } else {
        Warning("FILE: %s: Couldn't statfs\n", "File_GetCapacity");
    }
    Unicode_Free(fullPath);
    return capacity;
}

// Undoes the octal escapes (\040 for a space) of a mountinfo field.
static std::string FileMountInfoUnescape(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        // A first digit of at most 3 keeps the value within one byte (\377 is 255). A backslash
        // without three characters after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3') {
            out += (char)strtol(field.substr(i + 1, 3).c_str(), NULL, 8);
            // With the loop's own step this passes the four characters of the escape.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The mount source of the file system with the device number. Bind mounts share a device
// number: the one whose mount point is the longest prefix of path wins. Without any mount of
// that device (subvolumes report private numbers) the mount covering the path answers.
static char *FileMountSourceOfDevice(dev_t dev, const char *path)
{
    FILE *mountInfo = fopen("/proc/self/mountinfo", "r");
    if (mountInfo == NULL) {
        return NULL;
    }
    std::string best;
    size_t bestScore = 0;
    char *line = NULL;
    size_t lineSize = 0;
    while (getline(&line, &lineSize, mountInfo) != -1) {
        // id parent major:minor root mountpoint options [optional...] - fstype source ...
        unsigned int major, minor;
        char mountPoint[PATH_MAX];
        char fsType[256], source[PATH_MAX];
        const char *sep = strstr(line, " - ");
        // The number of optional fields varies, so the type and source are read from the " - "
        // separator on. The widths leave room for the terminator in each buffer; lines that don't
        // parse are skipped.
        if (sscanf(line, "%*d %*d %u:%u %*s %4095s", &major, &minor, mountPoint) != 3 ||
            sep == NULL || sscanf(sep, " - %255s %4095s", fsType, source) != 2) {
            continue;
        }
        std::string point = FileMountInfoUnescape(mountPoint);
        // The root counts as length 0, so that the test below finds the path's leading slash at
        // that position.
        size_t len = point == "/" ? 0 : point.size();
        // The character after the prefix must be a slash or the end: "/mnt" covers "/mnt/x" but
        // not "/mnt2/x".
        Bool covers =
            strncmp(path, point.c_str(), len) == 0 && (path[len] == '/' || path[len] == '\0');
        // A matching device adds 1048576, more than any mount point length read here can, so it
        // outranks mere coverage. For "/data/vm", a mount of the device at "/data" scores 1048576
        // + 6, one elsewhere 1048576, and an unrelated root mount 1. A mount that neither matches
        // nor covers scores 0 and is passed over.
        size_t score =
            (makedev(major, minor) == dev ? (size_t)1 << 20 : 0) + (covers ? len + 1 : 0);
        // Later lines mount over earlier ones: ties go to the later line.
        if (score > 0 && score >= bestScore) {
            best = FileMountInfoUnescape(source);
            bestScore = score;
        }
    }
    free(line);
    fclose(mountInfo);
    return best.empty() ? NULL : Util_SafeStrdup(best.c_str());
}

// Identifies a file system by its mount source, as an allocated string or NULL. The path need not
// exist: its nearest ancestor that can be examined stands in for it.
char *File_GetUniqueFileSystemID(ConstUnicode path)
{
    if (path == NULL) {
        return NULL;
    }
    std::string existing = path;
    struct stat st;
    // Drops one trailing component per round on any stat error. A missing "/a/b" is followed by
    // "/a" and then "/"; a missing relative "x" is followed by ".". If even the last stop can't be
    // examined, the answer is NULL.
    while (Posix_Stat(existing.c_str(), &st) != 0) {
        if (existing == "/" || existing == ".") {
            return NULL;
        }
        size_t slash = existing.find_last_of('/');
        if (slash != std::string::npos) {
            existing.resize(slash);
        }
        if (slash == std::string::npos || existing.empty()) {
            // Cutting "/a" at its slash leaves nothing, which stands for the root; a relative name
            // without a slash falls back to the current folder.
            existing.assign(1, slash != std::string::npos && path[0] == '/' ? '/' : '.');
        }
    }
    Unicode fullPath = File_FullPath(existing.c_str());
    char *source = FileMountSourceOfDevice(st.st_dev, fullPath == NULL ? "" : fullPath);
    Unicode_Free(fullPath);
    return source;
}

/*
 * Paths.
 */

Unicode File_Cwd(ConstUnicode drive)
{
    // The drive has no effect beyond this log line.
    if (drive != NULL && drive[0] != '\0') {
        Log("FILE: %s: Drive letter %s on Linux?\n", "File_Cwd", drive);
    }
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == NULL) {
        Msg_Append(MSG_MAGIC
                   "(msg.filePosix.getcwd)Unable to retrieve the current working directory: "
                   "%s. Please check if the directory has been deleted or unmounted.\n",
                   Err_ErrString());
        Warning("FILE: %s: getcwd() failed: %s\n", "File_Cwd", Err_ErrString());
        return NULL;
    }
    return Unicode_AllocWithLength(buf, -1, STRING_ENCODING_DEFAULT);
}

// Collapses runs of "/" into one.
static Unicode FileStripFwdSlashes(ConstUnicode path)
{
    std::string out;
    for (const char *p = path; *p != '\0'; p++) {
        if (*p != '/' || out.empty() || out.back() != '/') {
            out += *p;
        }
    }
    return Util_SafeStrdup(out.c_str());
}

// The resolution looks at a plain path once (Posix_RealPath); one with a missing component
// keeps its path, as the resolution of such a path leaves it.
Unicode File_FullPath(ConstUnicode pathName)
{
    Unicode cwd = NULL;
    // An absolute path does not need the current directory, so it still resolves after that
    // directory has been deleted. A NULL or empty path stands for the directory itself.
    if (pathName == NULL || pathName[0] != '/') {
        cwd = File_Cwd(NULL);
        if (cwd == NULL) {
            return NULL;
        }
        if (pathName == NULL || pathName[0] == '\0') {
            return cwd;
        }
    }
    Unicode joined = cwd == NULL ? NULL : File_PathJoin(cwd, pathName);
    Unicode_Free(cwd);
    // Borrows from joined or from pathName, so joined may be freed only after the last use below.
    ConstUnicode absolute = joined != NULL ? joined : pathName;
    Unicode real = Posix_RealPath(absolute);
    if (real == NULL) {
        // The fallback leaves "." and ".." and any links unresolved. A non-NULL result therefore
        // doesn't prove that the path exists.
        real = FileStripFwdSlashes(absolute);
    }
    Unicode_Free(joined);
    return real;
}

/*
 * Directories.
 */

// The entries are read with getdents64 on a plain descriptor: opendir would add an fstat
// for its buffer size to every listing.
int FileListDirectoryFd(int fd, Unicode **ids)
{
    int count = 0;
    size_t capacity = 0;
    Unicode *names = NULL;
    // The buffer is read through struct dirent64 pointers, so it needs that struct's alignment.
    alignas(struct dirent64) char buf[16384];
    int error = 0;
    for (;;) {
        long got = syscall(SYS_getdents64, fd, buf, sizeof buf);
        // Zero marks the end of the directory, a negative value an error.
        if (got <= 0) {
            error = got == 0 ? 0 : errno;
            break;
        }
        for (long pos = 0; pos < got;) {
            const struct dirent64 *entry = (const struct dirent64 *)(buf + pos);
            // Moves on before the entry is judged, so that the skipped "." and ".." don't hold up
            // the loop.
            pos += entry->d_reclen;
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            // With a NULL ids the entries are just counted. Otherwise the array doubles as needed:
            // 16, 32, 64.
            if (ids != NULL) {
                if ((size_t)count == capacity) {
                    capacity = capacity == 0 ? 16 : capacity * 2;
                    names = (Unicode *)Util_SafeRealloc(names, capacity * sizeof *names);
                }
                names[count] = Unicode_AllocWithLength(entry->d_name, -1, STRING_ENCODING_DEFAULT);
            }
            count++;
        }
    }
    // A failure midway discards the names gathered so far and leaves ids unwritten. errno is set
    // after the freeing, which might change it.
    if (error != 0) {
        Unicode_FreeList(names, count);
        errno = error;
        return -1;
    }
    // An empty directory still yields an allocated array, so on success ids is not NULL even when
    // the count is 0.
    if (ids != NULL) {
        *ids = names != NULL ? names : (Unicode *)Util_SafeCalloc(1, sizeof *names);
    }
    return count;
}

int FileOpenDirectory(ConstUnicode pathName)
{
    // O_DIRECTORY makes the open fail on anything but a directory, and O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    return Posix_Open(pathName, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC, 0);
}

int File_ListDirectory(ConstUnicode pathName, Unicode **ids)
{
    int fd = FileOpenDirectory(pathName);
    if (fd == -1) {
        return -1;
    }
    int count = FileListDirectoryFd(fd, ids);
    // Saved because close may overwrite the errno that explains a result of -1.
    int error = errno;
    close(fd);
    errno = error;
    return count;
}

WalkDirContext File_WalkDirectoryStart(ConstUnicode parentPath)
{
    char *path = FileEncodePath(parentPath);
    if (path == NULL) {
        return NULL;
    }
    char *const paths[] = {path, NULL};
    // FTS_LOGICAL follows links to what they point to. FTS_NOCHDIR leaves the process's current
    // directory alone, which other threads depend on.
    FTS *fts = fts_open(paths, FTS_LOGICAL | FTS_NOCHDIR | FTS_NOSTAT, NULL);
    int savedErrno = errno;
    free(path);
    if (fts == NULL) {
        errno = savedErrno;
        return NULL;
    }
    WalkDirContext context = (WalkDirContext)Util_SafeMalloc(sizeof *context);
    context->fts = fts;
    return context;
}

// Each TRUE hands the caller a newly allocated path. FALSE ends the walk, both when it is complete
// and when fts_read fails.
Bool File_WalkDirectoryNext(WalkDirContext context, Unicode *path)
{
    VERIFY(context != NULL && path != NULL);
    for (;;) {
        FTSENT *entry = fts_read(context->fts);
        if (entry == NULL) {
            return FALSE;
        }
        // Directories come up twice, before and after their contents; skipping FTS_DP reports them
        // the first time only. Unreadable directories and errors are passed over and the walk goes
        // on.
        if (entry->fts_info == FTS_DNR || entry->fts_info == FTS_DP || entry->fts_info == FTS_ERR) {
            continue;
        }
        *path = Unicode_AllocWithLength(entry->fts_path, -1, STRING_ENCODING_DEFAULT);
        return TRUE;
    }
}

void File_WalkDirectoryEnd(WalkDirContext context)
{
    if (context == NULL) {
        return;
    }
    if (fts_close(context->fts) != 0) {
        Log("FILE: %s: failed to close fts: %p\n", "File_WalkDirectoryEnd", context->fts);
    }
    free(context);
}

// Empties the directory open as dirFd. Entries are examined without following links, so a
// link inside the tree is removed itself and never leads out of the tree.
static Bool FileDeleteTreeContents(int dirFd)
{
    // Takes ownership of dirFd: on success the stream owns it and closedir closes it, on failure
    // it is closed by hand. Callers must not close it again.
    DIR *dir = fdopendir(dirFd);
    if (dir == NULL) {
        close(dirFd);
        return FALSE;
    }
    Bool ok = TRUE;
    struct dirent *entry;
    for (;;) {
        // readdir returns NULL both at the end and on an error; clearing errno first is what tells
        // them apart.
        errno = 0;
        entry = readdir(dir);
        if (entry == NULL) {
            ok = ok && errno == 0;
            break;
        }
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        // The call stands before "&& ok" so that the remaining entries are still deleted after a
        // failure. It calls back into this function for subfolders, which keeps one directory open
        // per level of depth.
        ok = File_DeleteEntryAt(dirfd(dir), name) && ok;
    }
    closedir(dir);
    return ok;
}

Bool File_DeleteDirectoryTree(ConstUnicode pathName)
{
    char *path = FileEncodePath(pathName);
    if (path == NULL) {
        return FALSE;
    }
    struct stat st;
    Bool ok;
    if (lstat(path, &st) != 0) {
        // A tree that isn't there counts as deleted.
        ok = errno == ENOENT || errno == ENOTDIR;
    } else if (!S_ISDIR(st.st_mode)) {
        // A link named as the tree goes by itself; what it points to stays. A file is not a
        // tree.
        ok = S_ISLNK(st.st_mode) && unlink(path) == 0;
        if (!ok && !S_ISLNK(st.st_mode)) {
            errno = ENOTDIR;
        }
    } else {
        // O_NOFOLLOW makes the open fail if the directory has been swapped for a link since the
        // lstat.
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ok = fd != -1 && FileDeleteTreeContents(fd);
        // Tried even when emptying failed, but success needs both steps.
        ok = rmdir(path) == 0 && ok;
    }
    int savedErrno = errno;
    free(path);
    errno = savedErrno;
    return ok;
}

// Works relative to the open directory rather than by a full path, so renaming a parent folder
// meanwhile does not divert the deletion. An entry that has already vanished counts as deleted.
Bool File_DeleteEntryAt(int dirFd, const char *name)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    }
    int subFd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Bool ok = subFd != -1 && FileDeleteTreeContents(subFd);
    // If something inside could not be deleted, this removal fails as well, and the order of the
    // operands makes sure it is tried.
    return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 && ok;
}

/*
 * Files.
 */

// Syncs an open file or folder; those that cannot be synced (EINVAL, ENOTSUP) count as done.
static Bool FileSyncFd(int fd)
{
    return fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// Syncs the file or folder at path (encoded).
static Bool FileSyncPath(const char *path, Bool folder)
{
    int fd = open(path, (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        return FALSE;
    }
    Bool ok = FileSyncFd(fd);
    int savedErrno = errno;
    close(fd);
    errno = savedErrno;
    return ok;
}

// Gives the folder whose sync makes an entry's name durable: "a/b" gives "a", "/x" gives "/", and
// "x" gives ".".
static std::string FileFolderOf(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (slash == NULL) {
        return ".";
    }
    return slash == path ? "/" : std::string(path, (size_t)(slash - path));
}

// Syncing a file does not by itself make its directory entry durable; calling this after a create,
// rename or delete does.
Bool File_SyncFolderOf(ConstUnicode pathName)
{
    char *path = FileEncodePath(pathName);
    if (path == NULL) {
        errno = EINVAL;
        return FALSE;
    }
    Bool ok = FileSyncPath(FileFolderOf(path).c_str(), TRUE);
    int savedErrno = errno;
    free(path);
    errno = savedErrno;
    return ok;
}

Bool File_Replace(ConstUnicode oldName, ConstUnicode newName)
{
    return File_ReplaceEx(oldName, newName, TRUE);
}

// Moves newName into oldName's place. The steps are ordered for a crash: the mode is copied and
// the new content synced before the rename, so oldName refers to either the complete old file or
// the complete new one, and the folder is synced last.
Bool File_ReplaceEx(ConstUnicode oldName, ConstUnicode newName, Bool keepOldMode)
{
    if (oldName == NULL || newName == NULL) {
        errno = EFAULT;
        return FALSE;
    }
    char *oldPath = FileEncodePath(oldName);
    char *newPath = oldPath == NULL ? NULL : FileEncodePath(newName);
    if (newPath == NULL) {
        Msg_Append(MSG_MAGIC
                   "(msg.filePosix.replaceConversionFailed)Failed to convert file path \"%s\" "
                   "to current encoding\n",
                   oldPath == NULL ? oldName : newName);
        free(oldPath);
        errno = EINVAL;
        return FALSE;
    }
    // Each condition in the chain below performs its step, so the first failure reports itself and
    // stops the later ones. A missing old file is no obstacle: there is just no mode to copy.
    Bool ok = FALSE;
    struct stat st;
    // A link in oldName's place is replaced, never followed: it lends no permissions.
    if (keepOldMode && lstat(oldPath, &st) == 0 && !S_ISLNK(st.st_mode) &&
        chmod(newPath, st.st_mode & 07777) != 0) {
        Msg_Append(MSG_MAGIC
                   "(msg.filePosix.replaceChmodFailed)Failed to duplicate file permissions from "
                   "\"%s\" to \"%s\": %s\n",
                   oldName, newName, Err_ErrString());
    } else if (!FileSyncPath(newPath, FALSE)) {
        Msg_Append(MSG_MAGIC "(msg.filePosix.replaceSyncFailed)Failed to sync \"%s\": %s\n",
                   newName, Err_ErrString());
    } else if (rename(newPath, oldPath) != 0) {
        Msg_Append(MSG_MAGIC
                   "(msg.filePosix.replaceRenameFailed)Failed to rename \"%s\" to \"%s\": %s\n",
                   newName, oldName, Err_ErrString());
    } else if (!FileSyncPath(FileFolderOf(oldPath).c_str(), TRUE)) {
        // The new file is in place but its name may not survive a crash.
        Msg_Append(MSG_MAGIC "(msg.filePosix.replaceSyncFailed)Failed to sync \"%s\": %s\n",
                   oldName, Err_ErrString());
    } else {
        ok = TRUE;
    }
    // Saved because the frees may change errno. On success it is set to 0.
    int savedErrno = errno;
    free(oldPath);
    free(newPath);
    errno = ok ? 0 : savedErrno;
    return ok;
}

// Writes all of data to fd.
static Bool FileWriteAll(int fd, const void *data, size_t size)
{
    const char *p = (const char *)data;
    while (size > 0) {
        // write may take only a part: of 10000 bytes it might accept 4096, and the loop goes on
        // with the remaining 5904.
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that makes no progress is turned into EIO; retrying it could loop forever.
            if (n == 0) {
                errno = EIO;
            }
            return FALSE;
        }
        p += n;
        size -= (size_t)n;
    }
    return TRUE;
}

// Replaces a file by writing a temporary one beside it and renaming that over it, so readers see
// the old or the new content but no mixture. name is relative to dirFd, or an ordinary path with
// AT_FDCWD; shownName appears only in messages. errno is 0 on success.
Bool FileReplaceContentsAt(int dirFd, const char *name, ConstUnicode shownName,
                           const void *data, size_t size, Bool refuseLink)
{
    struct stat old;
    Bool exists = fstatat(dirFd, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(old.st_mode)) {
        if (refuseLink) {
            Msg_Append(MSG_MAGIC
                       "(msg.filePosix.replaceLinkRefused)Refusing to replace \"%s\": %s\n",
                       shownName, Err_Errno2String(ELOOP));
            errno = ELOOP;
            return FALSE;
        }
        // Replaced, never followed: what it points to lends no owner or permissions.
        exists = FALSE;
    }
    std::string temp;
    std::string shownTemp;
    int fd = -1;
    // O_EXCL refuses a name that is taken, and the next attempt number is tried: with process ID
    // 4321 the suffixes run ".~4321-0", ".~4321-1" and so on, up to 100. Errors other than EEXIST
    // would recur, so they end the loop.
    for (int attempt = 0; fd < 0 && attempt < 100; attempt++) {
        std::string suffix = ".~" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        temp = std::string(name) + suffix;
        shownTemp = std::string(shownName) + suffix;
        fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        Msg_Append(MSG_MAGIC
                   "(msg.filePosix.replaceCreateFailed)Failed to create a file beside \"%s\": "
                   "%s\n",
                   shownName, Err_ErrString());
        return FALSE;
    }
    if (exists) {
        // Best effort: the new file keeps the old one's owner.
        (void)!fchown(fd, old.st_uid, old.st_gid);
    }
    Bool ok = FALSE;
    // Has to follow the fchown, which can clear the set-user-ID and set-group-ID bits. Without an
    // old file, the mode given at creation stays.
    if (exists && fchmod(fd, old.st_mode & 07777) != 0) {
        Msg_Append(MSG_MAGIC
                   "(msg.filePosix.replaceChmodFailed)Failed to duplicate file permissions from "
                   "\"%s\" to \"%s\": %s\n",
                   shownName, shownTemp.c_str(), Err_ErrString());
    } else if (!FileWriteAll(fd, data, size)) {
        Msg_Append(MSG_MAGIC "(msg.filePosix.replaceWriteFailed)Failed to write \"%s\": %s\n",
                   shownTemp.c_str(), Err_ErrString());
    } else if (!FileSyncFd(fd)) {
        Msg_Append(MSG_MAGIC "(msg.filePosix.replaceSyncFailed)Failed to sync \"%s\": %s\n",
                   shownTemp.c_str(), Err_ErrString());
    } else {
        ok = TRUE;
    }
    // close can report a write error that was held back until now. The test of ok avoids a second
    // message after an earlier failure.
    if (close(fd) != 0 && ok) {
        Msg_Append(MSG_MAGIC "(msg.filePosix.replaceWriteFailed)Failed to write \"%s\": %s\n",
                   shownTemp.c_str(), Err_ErrString());
        ok = FALSE;
    }
    // Both names lie in the same folder, so the rename stays within one file system and replaces
    // the old entry in a single step.
    if (ok && (dirFd == AT_FDCWD ? rename(temp.c_str(), name)
                                 : renameat(dirFd, temp.c_str(), dirFd, name)) != 0) {
        Msg_Append(MSG_MAGIC
                   "(msg.filePosix.replaceRenameFailed)Failed to rename \"%s\" to \"%s\": %s\n",
                   shownTemp.c_str(), shownName, Err_ErrString());
        ok = FALSE;
    }
    if (!ok) {
        // The temporary file is removed on failure, and errno is kept from before that.
        int savedErrno = errno;
        unlinkat(dirFd, temp.c_str(), 0);
        errno = savedErrno;
        return FALSE;
    }
    // With AT_FDCWD the name may contain folders, so its parent is opened and synced; otherwise
    // dirFd is itself the folder. The temporary name is gone by now, so a failure here has nothing
    // to clean up.
    if (!(dirFd == AT_FDCWD ? FileSyncPath(FileFolderOf(name).c_str(), TRUE)
                            : FileSyncFd(dirFd))) {
        // The new file is in place but its name may not survive a crash.
        Msg_Append(MSG_MAGIC "(msg.filePosix.replaceSyncFailed)Failed to sync \"%s\": %s\n",
                   shownName, Err_ErrString());
        return FALSE;
    }
    errno = 0;
    return TRUE;
}

Bool File_ReplaceContents(ConstUnicode pathName, const void *data, size_t size)
{
    char *path = pathName == NULL ? NULL : FileEncodePath(pathName);
    if (path == NULL) {
        errno = pathName == NULL ? EFAULT : EINVAL;
        return FALSE;
    }
    // A link at the path is not refused: it gives way to a regular file, and its target is left
    // alone.
    Bool ok = FileReplaceContentsAt(AT_FDCWD, path, pathName, data, size, FALSE);
    int savedErrno = errno;
    free(path);
    errno = savedErrno;
    return ok;
}

// The expanded directory when it is one the caller may write into, else NULL.
static Unicode FileTryDir(ConstUnicode dirName)
{
    if (dirName == NULL) {
        return NULL;
    }
    Unicode expanded = Util_ExpandString(dirName);
    // Passing the test hands the expanded string to the caller, who frees it; otherwise it is
    // freed here.
    if (expanded != NULL && FileIsWritableDir(expanded)) {
        return expanded;
    }
    Unicode_Free(expanded);
    return NULL;
}

// Takes the first writable directory in a fixed order: the configured one if useConf is set, then
// TMPDIR, the host's var-tmp location, and the fallbacks. The caller frees the result, which is
// NULL when none will do.
Unicode File_GetTmpDir(Bool useConf)
{
    Unicode dir = NULL;
    if (useConf) {
        // May yield no value; FileTryDir accepts NULL, so the search simply moves on.
        char *configured = Preference_GetString(NULL, "tmpDirectory");
        dir = FileTryDir(configured);
        free(configured);
    }
    if (dir == NULL) {
        dir = FileTryDir(Posix_Getenv("TMPDIR"));
    }
    if (dir == NULL) {
        char *varTmp = Location_HostPath(LOCATION_HOST_VAR_TMP);
        dir = FileTryDir(varTmp);
        free(varTmp);
    }
    const char *const fallbacks[] = {"/tmp", "~", ".", "/"};
    // The condition on dir skips the fallbacks entirely when an earlier choice succeeded, and
    // stops at the first that works.
    for (size_t i = 0; dir == NULL && i < ARRAYSIZE(fallbacks); i++) {
        // The current directory is tried by its full path, so the result keeps its meaning if the
        // process changes directory later.
        if (strcmp(fallbacks[i], ".") == 0) {
            Unicode cwd = File_Cwd(NULL);
            dir = FileTryDir(cwd);
            Unicode_Free(cwd);
        } else {
            dir = FileTryDir(fallbacks[i]);
        }
    }
    if (dir == NULL) {
        Warning("%s: Couldn't get a temporary directory\n", "File_GetTmpDir");
    }
    return dir;
}
