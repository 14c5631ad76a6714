// The file layer over POSIX descriptors.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "backupExclusion.h"
#include "config.h"
#include "fdPass.h"
#include "fileIO.h"
#include "fileInt.h"
#include "id.h"
#include "iovector.h"
#include "log.h"
#include "posix.h"
#include "unicode.h"
#include "utilMem.h"
#include "vm_assert.h"

// Carries out opens, transfers and queries on POSIX descriptors and maps errno to FileIOResult. An
// open runs through FileIO_Create: lock, flag translation, PosixFileOpener, then the follow-up
// steps, with everything undone if one of them fails. PosixFileOpener decides whether the open
// runs here or in a forked child that sends the descriptor back. Vectored transfers may pass
// through one gather buffer, chosen by settings that are read once and shared by the whole
// process. Failing paths save errno around their cleanup, because callers use it alongside the
// result code.
#define FILEIO_PAGE_SIZE 4096
#define FILEIO_UFS_MAGIC 0x00011954
#define FILEIO_BACKUP_REENABLED_XATTR BACKUP_XATTR_PREFIX ".backupReenabled"

// Indexed by FileIOOpenAction, so the order must follow that enum. FILEIO_OPEN_CREATE_SAFE, for
// example, picks O_CREAT | O_EXCL, which makes an existing file an error.
const int FileIO_OpenActions[] = {
    0, O_TRUNC, O_CREAT, O_CREAT | O_EXCL, O_CREAT | O_TRUNC,
};

// Indexed by FileIOSeekOrigin and must keep its order.
const int FileIO_SeekOrigins[] = {
    SEEK_SET,
    SEEK_CUR,
    SEEK_END,
};

// Static storage starts as zero, so initialized is FALSE until FileIO_OptionalSafeInitialize has
// filled in the other fields.
static FilePosixOptions filePosixOptions;

// Many errno values share FILEIO_ERROR, so callers keep errno intact next to the result for those
// who need the exact cause.
static FileIOResult FileIOErrno2Result(int error)
{
    switch (error) {
        case ENOENT:
            return FILEIO_FILE_NOT_FOUND;
        case EACCES:
            return FILEIO_NO_PERMISSION;
        case EEXIST:
            return FILEIO_OPEN_ERROR_EXIST;
        case EFBIG:
            return FILEIO_WRITE_ERROR_FBIG;
        case ENOSPC:
            return FILEIO_WRITE_ERROR_NOSPC;
        case ENAMETOOLONG:
            return FILEIO_FILE_NAME_TOO_LONG;
        case EDQUOT:
            return FILEIO_WRITE_ERROR_DQUOT;
        default:
            return FILEIO_ERROR;
    }
}

// Transfers are counted in a signed 32-bit int; anything larger is the caller's bug.
static void FileIOCheckTransferSize(size_t size)
{
    // 2147483647 bytes still pass; one more does not.
    if (size > INT32_MAX) {
        NOT_IMPLEMENTED();
    }
}

void FileIO_OptionalSafeInitialize(void)
{
    // The settings are read on the first call only; a configuration change after that has no
    // effect on this process.
    if (filePosixOptions.initialized) {
        return;
    }
    filePosixOptions.enabled = Config_GetBool(TRUE, "filePosix.coalesce.enable");
    filePosixOptions.aligned = Config_GetBool(FALSE, "filePosix.coalesce.aligned");
    filePosixOptions.countThreshold = Config_GetLong(5, "filePosix.coalesce.count");
    filePosixOptions.sizeThreshold = Config_GetLong(16 * 1024, "filePosix.coalesce.size");
    filePosixOptions.initialized = TRUE;
}

/*
 * Backup exclusion.
 */

Bool FileIO_SetExcludedFromTimeMachine(ConstUnicode pathName, Bool isExcluded)
{
    // With this setting on, no marking is made and the call counts as done.
    if (Config_GetBool(FALSE, "fileMacos.timemachine.enable")) {
        return TRUE;
    }
    if (pathName == NULL) {
        Warning("%s: Error creating URL\n", "FileIO_SetExcludedFromTimeMachine");
        return FALSE;
    }
    // As with the host service, the outcome of the marking itself is not a failure.
    CSBackupSetItemExcluded(pathName, isExcluded, FALSE);
    return TRUE;
}

Bool FileIO_ResetExcludedFromTimeMachine(ConstUnicode pathName)
{
    static Bool getLogged;
    static Bool setLogged;
    char marker;

    // The attribute records that the exclusion was already lifted once for this file. Only its
    // presence counts, not its value, and finding it makes the later opens cheap.
    if (getxattr(pathName, FILEIO_BACKUP_REENABLED_XATTR, &marker, sizeof marker) >= 0) {
        return TRUE;
    }
    // ENODATA is the expected answer for a file not handled yet; anything else is a real failure.
    // It is logged once per process, since this runs on every open that does not ask for
    // exclusion.
    if (errno != ENODATA) {
        if (!getLogged) {
            getLogged = TRUE;
            Log("FILE: %s Couldn't get xattr on path [%s]: %s.\n",
                "FileIO_ResetExcludedFromTimeMachine", pathName, strerror(errno));
        }
        return FALSE;
    }
    // The exclusion is lifted before the attribute is written. In the other order a failure here
    // would leave the file marked as done, and no later open would try again.
    if (!FileIO_SetExcludedFromTimeMachine(pathName, FALSE)) {
        return FALSE;
    }
    marker = '1';
    if (setxattr(pathName, FILEIO_BACKUP_REENABLED_XATTR, &marker, sizeof marker, 0) != 0) {
        if (!setLogged) {
            setLogged = TRUE;
            Log("FILE: %s Couldn't set xattr on path [%s]: %s.\n",
                "FileIO_ResetExcludedFromTimeMachine", pathName, strerror(errno));
        }
        return FALSE;
    }
    return TRUE;
}

/*
 * Open and close.
 */

// Opens in a short-lived child and receives the descriptor over a socket pair, so that the
// open does not run in this process's context on file systems that mishandle it (NFS).
static int PosixFileOpenerInChild(ConstUnicode pathName, int openFlags, int mode)
{
    // Converted here: the child of a threaded process must not allocate.
    char *path = FileEncodePath(pathName);
    if (path == NULL) {
        return -1;
    }
    int fds[2];
    // Datagrams keep their boundaries, so the child's error code arrives as one message and not as
    // a stream of bytes.
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0) {
        free(path);
        errno = ENOMEM;
        return -1;
    }
    pid_t pid = fork();
    if (pid == -1) {
        free(path);
        close(fds[0]);
        close(fds[1]);
        errno = ENOMEM;
        return -1;
    }
    // The child only opens, sends and leaves. _exit skips the exit handlers and stdio buffers
    // inherited from the parent, which would otherwise run or be flushed twice.
    if (pid == 0) {
        int fd = open(path, openFlags, mode);
        int error = fd == -1 ? errno : 0;
        (void)FdPass_Send(fds[1], &error, sizeof error, fd, 0);
        _exit(0);
    }

    int error = 0;
    int fd = -1;
    int childError = 0;
    ssize_t got = FdPass_Recv(fds[0], &childError, sizeof childError, &fd, 0);
    // Three kinds of failure are told apart: the receive itself failed, the child's open failed
    // and sent its errno, or the message came without a descriptor, which becomes EIO.
    if (got == -1) {
        error = errno;
    } else if (got == 0) {
        error = EIO;
    } else if (childError != 0) {
        error = childError;
    } else if (fd == -1) {
        error = EIO;
    }
    // Reaps the child so that it does not stay behind as a zombie; a signal during the wait only
    // restarts it.
    while (waitpid(pid, NULL, 0) == -1 && errno == EINTR) {
    }
    free(path);
    close(fds[0]);
    close(fds[1]);
    // Set last, because the free and the closes above could change it. On success errno is 0.
    errno = error;
    return fd;
}

// Whether a write or create open in a folder should go through a child process: the folder
// cannot be examined (statfsResult not 0), or it is on NFS.
static Bool PosixFileStatfsNeedsChild(int statfsResult, const struct statfs &sfs)
{
    // The result is tested first because sfs holds nothing useful after a failed call.
    return statfsResult != 0 || sfs.f_type == NFS_SUPER_MAGIC;
}

// PosixFileStatfsNeedsChild of the path's folder.
static Bool PosixFileFolderNeedsChild(ConstUnicode pathName)
{
    // The folder is named by keeping the text up to the last slash and adding ".": "/a/b" gives
    // "/a/.", "/b" gives "/." and "b" gives ".". The file itself need not exist yet, so it cannot
    // be asked directly.
    const char *slash = strrchr(pathName, '/');
    Unicode dir = slash == NULL ? Unicode_Duplicate(".")
                                : Unicode_Format("%.*s.", (int)(slash - pathName + 1), pathName);
    struct statfs sfs;
    int result = Posix_Statfs(dir, &sfs);
    Unicode_Free(dir);
    return PosixFileStatfsNeedsChild(result, sfs);
}

// O_CREAT counts as writing even with O_RDONLY, since it may add an entry to the folder.
static Bool PosixFileIsWriteOpen(int openFlags)
{
    int accessMode = openFlags & O_ACCMODE;
    return accessMode == O_WRONLY || accessMode == O_RDWR || (openFlags & O_CREAT) != 0;
}

// The open of a folder that needs no child: through a symbolic link it is done in one after
// all. open opens without following a link; inChild opens in the child.
template <typename Open, typename InChild>
static int PosixFileOpenNoLink(int openFlags, Open open, InChild inChild)
{
    // The caller has asked for links to be refused, so ELOOP is the answer and not a reason to try
    // the child.
    if ((openFlags & O_NOFOLLOW) != 0) {
        return open(openFlags);
    }
    int fd = open(openFlags | O_NOFOLLOW);
    // ELOOP can also come from too many links in the folder part of the path; the child's open
    // then fails the same way. Other errors go back directly.
    if (fd == -1 && errno == ELOOP) {
        return inChild();
    }
    return fd;
}

// A write or create open goes through a child process when the path is a symbolic link or
// its folder asks for it. The link is told by the open itself, which refuses to follow one.
int PosixFileOpener(ConstUnicode pathName, int openFlags, int mode)
{
    // Plain reads are opened in this process whatever the file system.
    if (!PosixFileIsWriteOpen(openFlags)) {
        return Posix_Open(pathName, openFlags, mode);
    }
    // The child gets the original openFlags without the added O_NOFOLLOW, so it follows the link
    // that made the first attempt fail.
    auto inChild = [&]() { return PosixFileOpenerInChild(pathName, openFlags, mode); };
    if (PosixFileFolderNeedsChild(pathName)) {
        return inChild();
    }
    return PosixFileOpenNoLink(
        openFlags, [&](int flags) { return Posix_Open(pathName, flags, mode); }, inChild);
}

// The folder is asked through its descriptor, and the name opened relative to it.
int PosixFileOpenerAt(int dirFd, ConstUnicode dirPath, const char *name, int openFlags, int mode)
{
    if (!PosixFileIsWriteOpen(openFlags)) {
        return openat(dirFd, name, openFlags, mode);
    }
    // The child opens by path and not through dirFd, so dirPath must name the folder that dirFd is
    // open on.
    auto inChild = [&]() {
        Unicode pathName = Unicode_Format("%s/%s", dirPath, name);
        int fd = PosixFileOpenerInChild(pathName, openFlags, mode);
        // errno carries the reason of a failed open and must survive the freeing of the path.
        int error = errno;
        Unicode_Free(pathName);
        errno = error;
        return fd;
    };
    struct statfs sfs;
    // sfs is taken by reference, so the test sees what fstatfs wrote although both stand in the
    // same argument list.
    if (PosixFileStatfsNeedsChild(fstatfs(dirFd, &sfs), sfs)) {
        return inChild();
    }
    return PosixFileOpenNoLink(
        openFlags, [&](int flags) { return openat(dirFd, name, flags, mode); }, inChild);
}

static int FileIOOpenFlags(int access, FileIOOpenAction action)
{
    int flags;
    // Without either access bit the open is read-only. Read and write together with
    // FILEIO_OPEN_CREATE_SAFE, for example, end as O_RDWR | O_CREAT | O_EXCL.
    if ((access & (FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE)) ==
        (FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE)) {
        flags = O_RDWR;
    } else if (access & FILEIO_OPEN_ACCESS_WRITE) {
        flags = O_WRONLY;
    } else {
        flags = O_RDONLY;
    }
    // Both exclusive bits are needed; one alone changes nothing.
    if ((access & (FILEIO_OPEN_EXCLUSIVE_READ | FILEIO_OPEN_EXCLUSIVE_WRITE)) ==
        (FILEIO_OPEN_EXCLUSIVE_READ | FILEIO_OPEN_EXCLUSIVE_WRITE)) {
        flags |= O_EXCL;
    }
    if (access & FILEIO_OPEN_NONBLOCK) {
        flags |= O_NONBLOCK;
    }
    return flags | FileIO_OpenActions[action];
}

// The steps after a successful open; 0 or the errno value that fails the open.
static int FileIOFinishOpen(int fd, ConstUnicode pathName, int access)
{
    if (access & (FILEIO_OPEN_SYNC | FILEIO_OPEN_UNBUFFERED)) {
        // Keep the file's data out of the page cache.
        int error = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        // posix_fadvise returns its error number and does not set errno, so the returned value
        // itself is passed on.
        if (error != 0) {
            return error;
        }
    }
    if (access & FILEIO_OPEN_EXCLUDE_FROM_BACKUP) {
        if (!FileIO_SetExcludedFromTimeMachine(pathName, TRUE)) {
            // The failure has to be nonzero, since 0 would tell FileIO_Create that the open
            // succeeded.
            return errno != 0 ? errno : EIO;
        }
    } else {
        (void)FileIO_ResetExcludedFromTimeMachine(pathName);
    }
    // The unlink comes last because the backup steps above still reach the file by its path. The
    // open descriptor keeps the data alive until it is closed.
    if ((access & FILEIO_OPEN_DELETE_ASAP) && Posix_Unlink(pathName) != 0) {
        return errno;
    }
    return 0;
}

// The record becomes valid only at the very end, when posix is set. On failure after the lock step
// has begun, the record is left invalid, with no name or lock of its own, so the caller need not
// close it.
FileIOResult FileIO_Create(FileIODescriptor *file, ConstUnicode pathName, int access,
                           FileIOOpenAction action, int mode)
{
    VERIFY(file != NULL);
    // action is used as an index into FileIO_OpenActions.
    VERIFY((int)action >= FILEIO_OPEN && action <= FILEIO_OPEN_CREATE_EMPTY);
    // A NULL path is refused before the record is touched, so file keeps whatever it held.
    if (pathName == NULL) {
        errno = EFAULT;
        return FILEIO_ERROR;
    }

    FileIO_Init(file, pathName);
    // The lock is taken before the open, so that a truncating or creating open cannot touch a file
    // another holder has locked. It needs the name set by FileIO_Init.
    FileIOResult result = FileIO_Lock(file, access);
    if (result != FILEIO_SUCCESS) {
        int savedErrno = errno;
        FileIO_Cleanup(file);
        FileIO_Invalidate(file);
        errno = savedErrno;
        return result;
    }

    int flags = FileIOOpenFlags(access, action);
    // Keeps the FILEIO_ access bits, not the O_ flags. FileIOCoalesce and
    // FileIO_DescriptorToStream read them later.
    file->flags = access;

    int fd;
    if (access & FILEIO_OPEN_PRIVILEGED) {
        // The raised identity covers the open alone; the follow-up steps run with the caller's
        // own. errno is saved because ending it may change the value.
        uid_t uid = Id_BeginSuperUser();
        fd = PosixFileOpener(pathName, flags, mode & 0xFFFF);
        int savedErrno = errno;
        Id_EndSuperUser(uid);
        errno = savedErrno;
    } else {
        fd = PosixFileOpener(pathName, flags, mode & 0xFFFF);
    }

    int error = fd == -1 ? errno : FileIOFinishOpen(fd, pathName, access);
    if (error == 0) {
        file->posix = fd;
        return FILEIO_SUCCESS;
    }

    // The open worked but a later step failed, so the descriptor has to be given back here.
    if (fd != -1) {
        close(fd);
    }
    // The order matters: the unlock uses fileName, which the cleanup frees, and the invalidation
    // comes after both.
    FileIO_Unlock(file);
    FileIO_Cleanup(file);
    FileIO_Invalidate(file);
    errno = error;
    return FileIOErrno2Result(error);
}

FileIOResult FileIO_Open(FileIODescriptor *file, ConstUnicode pathName, int access,
                         FileIOOpenAction action)
{
    // The mode matters only for actions that create the file: it is then readable and writable by
    // its owner alone, less the umask.
    return FileIO_Create(file, pathName, access, action, 0600);
}

Bool FileIO_Close(FileIODescriptor *file)
{
    VERIFY(file != NULL);
    // The descriptor is closed before the lock is dropped, so the next holder does not start while
    // this one still has the file open. The result and errno come from close alone; a failed
    // unlock does not change them.
    int closeFailed = close(file->posix) == -1;
    int savedErrno = errno;
    FileIO_Unlock(file);
    FileIO_Cleanup(file);
    FileIO_Invalidate(file);
    errno = savedErrno;
    return closeFailed;
}

// Wraps a descriptor opened elsewhere. The record has no name and no lock, and from here on
// FileIO_Close on it closes posix.
FileIODescriptor FileIO_CreateFDPosix(int posix, int openFlags)
{
    FileIODescriptor file;
    FileIO_Invalidate(&file);
    switch (openFlags & O_ACCMODE) {
        case O_RDWR:
            file.flags = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE;
            break;
        case O_WRONLY:
            file.flags = FILEIO_OPEN_ACCESS_WRITE;
            break;
        default:
            break;
    }
    // On Linux O_SYNC contains the O_DSYNC bit, so all its bits are compared; a plain nonzero test
    // would take an O_DSYNC descriptor for a synchronous one.
    if ((openFlags & O_SYNC) == O_SYNC) {
        file.flags |= FILEIO_OPEN_SYNC;
    }
    file.posix = posix;
    return file;
}

int FileIO_PrivilegedPosixOpen(ConstUnicode pathName, int openFlags)
{
    if (pathName == NULL) {
        errno = EFAULT;
        return -1;
    }
    // A process already running as root needs no change of identity.
    if (geteuid() == 0) {
        return Posix_Open(pathName, openFlags, 0);
    }
    uid_t uid = Id_BeginSuperUser();
    // Mode 0 is passed, so this suits files that already exist; one created here would have no
    // permission bits.
    int fd = Posix_Open(pathName, openFlags, 0);
    int savedErrno = errno;
    Id_EndSuperUser(uid);
    errno = savedErrno;
    return fd;
}

FILE *FileIO_DescriptorToStream(FileIODescriptor *file, Bool textMode)
{
    UNUSED_VARIABLE(textMode);
    VERIFY(file != NULL);
    // The stream gets its own descriptor, so fclose leaves file open. Both share one file offset,
    // and a read or seek through either moves the other.
    int dupFd = dup(file->posix);
    if (dupFd == -1) {
        return NULL;
    }
    const int readWrite = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE;
    // With fdopen, "w" does not truncate the file; the mode only has to agree with how the
    // descriptor was opened.
    const char *mode = (file->flags & readWrite) == readWrite          ? "r+"
                       : (file->flags & FILEIO_OPEN_ACCESS_WRITE) != 0 ? "w"
                                                                       : "r";
    FILE *stream = fdopen(dupFd, mode);
    // No stream has taken over the duplicate, so it would leak without this close.
    if (stream == NULL) {
        int savedErrno = errno;
        close(dupFd);
        errno = savedErrno;
    }
    return stream;
}

/*
 * Data transfer.
 */

FileIOResult FileIO_Read(FileIODescriptor *file, void *buf, size_t requested, size_t *actual)
{
    VERIFY(file != NULL);
    FileIOCheckTransferSize(requested);
    size_t done = 0;
    FileIOResult result = FILEIO_SUCCESS;
    // Repeats until the whole request is filled, so a short count comes only with end of file or
    // an error. Asking for 100 bytes where 60 remain reads 60, then 0, and returns
    // FILEIO_READ_ERROR_EOF with *actual 60. A request of 0 bytes succeeds without a read.
    while (done < requested) {
        ssize_t got = read(file->posix, (uint8 *)buf + done, requested - done);
        if (got == -1) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            result = FileIOErrno2Result(error);
            // Only causes without a code of their own are logged; the log call may change errno,
            // so it is put back.
            if (result == FILEIO_ERROR) {
                Log("read failed, errno=%d, %s\n", error, strerror(error));
                errno = error;  // the caller's to report
            }
            break;
        }
        if (got == 0) {
            result = FILEIO_READ_ERROR_EOF;
            break;
        }
        done += got;
    }
    if (actual != NULL) {
        *actual = done;
    }
    return result;
}

FileIOResult FileIO_Write(FileIODescriptor *file, const void *buf, size_t requested, size_t *actual)
{
    VERIFY(file != NULL);
    FileIOCheckTransferSize(requested);
    size_t done = 0;
    FileIOResult result = FILEIO_SUCCESS;
    // A partial write continues with the rest. After a failure *actual tells how many bytes had
    // already gone out, and the file position has moved by that many.
    while (done < requested) {
        ssize_t put = write(file->posix, (const uint8 *)buf + done, requested - done);
        if (put == -1) {
            if (errno == EINTR) {
                continue;
            }
            result = FileIOErrno2Result(errno);
            break;
        }
        if (put == 0) {
            // No progress and no error: the device takes nothing more.
            errno = ENOSPC;
            result = FILEIO_WRITE_ERROR_NOSPC;
            break;
        }
        done += put;
    }
    if (actual != NULL) {
        *actual = done;
    }
    return result;
}

// The gather buffer of a coalesced transfer. The aligned form keeps the start of its
// allocation in the word before the aligned start.
static uint8 *FileIOAllocGatherBuffer(size_t size, Bool aligned)
{
    if (!aligned) {
        // malloc(0) may return NULL, which would look like a lack of memory, so at least one byte
        // is asked for.
        return (uint8 *)Util_SafeMalloc(size == 0 ? 1 : size);
    }
    // The extra page and pointer leave room for both the rounding and the stored address, wherever
    // malloc places the block.
    void *raw = malloc(size + FILEIO_PAGE_SIZE + sizeof(void *));
    if (raw == NULL) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    // Rounds up to a page boundary after leaving room for one pointer. With 8-byte pointers, a
    // block at 4096 gives (4096 + 8 + 4095) rounded down to 8192, and the word at 8184 holds 4096.
    uintptr_t start = ((uintptr_t)raw + sizeof(void *) + FILEIO_PAGE_SIZE - 1) &
                      ~(uintptr_t)(FILEIO_PAGE_SIZE - 1);
    ((void **)start)[-1] = raw;
    return (uint8 *)start;
}

static void FileIOFreeGatherBuffer(uint8 *buf, Bool aligned)
{
    // aligned must be the value used for the allocation; otherwise free gets a pointer that malloc
    // never returned.
    free(aligned ? ((void **)buf)[-1] : buf);
}

// Lives on the caller's stack for one transfer. After gathering, the caller's vector pointer
// refers to entry, so this record must outlast the system call.
struct FileIOGather {
    uint8 *buf;
    Bool aligned;
    struct iovec entry;
};

// Decides whether to gather the entries into one buffer; when it does, a write's data is
// copied into it and *entries/*numEntries describe the single buffer.
static Bool FileIOCoalesce(FileIODescriptor *file, struct iovec const **entries, int *numEntries,
                           size_t totalSize, Bool isWrite, Bool force, FileIOGather *gather)
{
    FileIO_OptionalSafeInitialize();
    // A single entry is already contiguous and is never gathered, not even with force. gather is
    // then left unset, so FileIODecoalesce may be called only after TRUE.
    if (*numEntries <= 1) {
        return FALSE;
    }
    // Gathering pays for many small entries. With the defaults of 5 and 16384, 8 entries of 65536
    // bytes in total average 8192 and are gathered; 5 entries are not, nor are 8 entries of 131072
    // bytes, whose average is exactly 16384.
    if (!force && (!filePosixOptions.enabled || *numEntries <= filePosixOptions.countThreshold ||
                   totalSize / *numEntries >= (size_t)filePosixOptions.sizeThreshold)) {
        return FALSE;
    }
    // The choice is stored in gather because the release has to follow the same form.
    gather->aligned = filePosixOptions.aligned || (file->flags & FILEIO_OPEN_UNBUFFERED) != 0;
    gather->buf = FileIOAllocGatherBuffer(totalSize, gather->aligned);
    // For a read the buffer stays unfilled here and is copied out to the entries by
    // FileIODecoalesce.
    if (isWrite) {
        IOV_WriteIovToBuf(*entries, *numEntries, gather->buf, totalSize);
    }
    gather->entry.iov_base = gather->buf;
    gather->entry.iov_len = totalSize;
    *entries = &gather->entry;
    *numEntries = 1;
    return TRUE;
}

static void FileIODecoalesce(FileIOGather *gather, struct iovec const *origEntries,
                             int origNumEntries, size_t transferred, Bool isWrite)
{
    // Only the bytes that really arrived are spread over the caller's entries. A write needs no
    // copy back, just the release of the buffer.
    if (!isWrite) {
        IOV_WriteBufToIov(gather->buf, transferred, origEntries, origNumEntries);
    }
    FileIOFreeGatherBuffer(gather->buf, gather->aligned);
}

FileIOResult FileIO_Readv(FileIODescriptor *file, struct iovec const *entries, int numEntries,
                          size_t totalSize, size_t *actual)
{
    VERIFY(file != NULL);
    FileIOCheckTransferSize(totalSize);
    if (actual != NULL) {
        *actual = 0;
    }
    // An empty vector is an error here, with *actual already 0.
    if (numEntries <= 0) {
        return FILEIO_ERROR;
    }
    // vec and count may be redirected to the gather buffer, while entries and numEntries keep the
    // caller's layout for the copy back.
    struct iovec const *vec = entries;
    int count = numEntries;
    FileIOGather gather;
    Bool coalesced = FileIOCoalesce(file, &vec, &count, totalSize, FALSE, FALSE, &gather);

    ssize_t got;
    do {
        got = readv(file->posix, vec, count);
    } while (got == -1 && errno == EINTR);
    // Taken at once, because the copy back and the free that follow could change errno.
    int savedErrno = errno;

    if (coalesced) {
        // A failed read gives -1, which would become a huge size_t; it is passed as 0 so that
        // nothing is copied.
        FileIODecoalesce(&gather, entries, numEntries, got > 0 ? got : 0, FALSE);
    }
    errno = savedErrno;
    if (got == -1) {
        return FileIOErrno2Result(savedErrno);
    }
    if (actual != NULL) {
        *actual = got;
    }
    return (size_t)got < totalSize ? FILEIO_READ_ERROR_EOF : FILEIO_SUCCESS;
}

FileIOResult FileIO_Writev(FileIODescriptor *file, struct iovec const *entries, int numEntries,
                           size_t totalSize, size_t *actual)
{
    VERIFY(file != NULL);
    FileIOCheckTransferSize(totalSize);
    if (actual != NULL) {
        *actual = 0;
    }
    if (numEntries <= 0) {
        return FILEIO_ERROR;
    }
    struct iovec const *vec = entries;
    int count = numEntries;
    FileIOGather gather;
    Bool coalesced = FileIOCoalesce(file, &vec, &count, totalSize, TRUE, FALSE, &gather);

    ssize_t put = writev(file->posix, vec, count);
    int savedErrno = errno;

    if (coalesced) {
        // The data was copied into the buffer before the call, so this only frees it.
        FileIODecoalesce(&gather, entries, numEntries, 0, TRUE);
    }
    errno = savedErrno;
    if (put == -1) {
        return FileIOErrno2Result(savedErrno);
    }
    if (actual != NULL) {
        *actual = put;
    }
    return (size_t)put < totalSize ? FILEIO_WRITE_ERROR_NOSPC : FILEIO_SUCCESS;
}

// Walks the entries with pread or pwrite until every byte moved; returns the result and the
// bytes moved.
static FileIOResult FileIOPositionedTransfer(int fd, struct iovec const *entries, int numEntries,
                                             uint64 offset, size_t totalSize, Bool isWrite,
                                             size_t *moved)
{
    // Both arrays have one slot for reads and one for writes, indexed by isWrite, so each message
    // is logged once per direction and process.
    static Bool eintrLogged[2];
    static Bool shortLogged[2];
    const char *name = isWrite ? "FileIO_Pwritev" : "FileIO_Preadv";
    size_t left = totalSize;
    *moved = 0;

    for (int i = 0; i < numEntries && left > 0; i++) {
        uint8 *base = (uint8 *)entries[i].iov_base;
        // totalSize limits the walk even when the entries are larger: with two entries of 4096
        // bytes and a total of 6000, the second one moves 1904.
        size_t entryLeft = MIN(entries[i].iov_len, left);
        while (entryLeft > 0) {
            ssize_t n =
                isWrite ? pwrite(fd, base, entryLeft, offset) : pread(fd, base, entryLeft, offset);
            if (n == -1) {
                if (errno == EINTR) {
                    if (!eintrLogged[isWrite]) {
                        eintrLogged[isWrite] = TRUE;
                        Log("FILE: %s got EINTR.  Retrying\n", name);
                    }
                    continue;
                }
                return FileIOErrno2Result(errno);
            }
            if (n == 0) {
                return isWrite ? FILEIO_WRITE_ERROR_NOSPC : FILEIO_READ_ERROR_EOF;
            }
            if ((size_t)n < entryLeft && !shortLogged[isWrite]) {
                shortLogged[isWrite] = TRUE;
                Log(isWrite ? "FILE: %s wrote %zd out of %zu bytes.\n"
                            : "FILE: %s read %zd out of %zu bytes.\n",
                    name, n, entryLeft);
            }
            // Memory address, file offset and counters advance together, so a short transfer
            // resumes exactly where it stopped. The descriptor's own position does not move, since
            // pread and pwrite leave it alone.
            base += n;
            entryLeft -= n;
            left -= n;
            offset += n;
            *moved += n;
        }
    }
    return FILEIO_SUCCESS;
}

static FileIOResult FileIOPositionedVector(FileIODescriptor *file, struct iovec const *entries,
                                           int numEntries, uint64 offset, size_t totalSize,
                                           Bool isWrite)
{
    VERIFY(file != NULL);
    FileIOCheckTransferSize(totalSize);
    struct iovec const *vec = entries;
    int count = numEntries;
    FileIOGather gather;
    // force is TRUE, so two or more entries are gathered whatever the settings say, and the
    // transfer loop then works on one contiguous range.
    Bool coalesced = FileIOCoalesce(file, &vec, &count, totalSize, isWrite, TRUE, &gather);

    size_t moved;
    FileIOResult result =
        FileIOPositionedTransfer(file->posix, vec, count, offset, totalSize, isWrite, &moved);
    int savedErrno = errno;

    if (coalesced) {
        // moved also counts the bytes read before an error or the end of the file, so the caller's
        // entries receive that part too.
        FileIODecoalesce(&gather, entries, numEntries, moved, isWrite);
    }
    errno = savedErrno;
    return result;
}

FileIOResult FileIO_Preadv(FileIODescriptor *file, struct iovec const *entries, int numEntries,
                           uint64 offset, size_t totalSize)
{
    return FileIOPositionedVector(file, entries, numEntries, offset, totalSize, FALSE);
}

FileIOResult FileIO_Pwritev(FileIODescriptor *file, struct iovec const *entries, int numEntries,
                            uint64 offset, size_t totalSize)
{
    return FileIOPositionedVector(file, entries, numEntries, offset, totalSize, TRUE);
}

FileIOResult FileIO_Pread(FileIODescriptor *file, void *buf, size_t len, uint64 offset)
{
    struct iovec entry = {buf, len};
    // With a single entry nothing is gathered, and the data goes straight into buf.
    return FileIO_Preadv(file, &entry, 1, offset, len);
}

FileIOResult FileIO_Pwrite(FileIODescriptor *file, const void *buf, size_t len, uint64 offset)
{
    // iovec has no const form; the write path only reads through this pointer.
    struct iovec entry = {(void *)buf, len};
    return FileIO_Pwritev(file, &entry, 1, offset, len);
}

uint64 FileIO_Seek(const FileIODescriptor *file, int64 distance, FileIOSeekOrigin origin)
{
    VERIFY(file != NULL);
    // origin is used as an index into FileIO_SeekOrigins.
    VERIFY((int)origin >= FILEIO_SEEK_BEGIN && origin <= FILEIO_SEEK_END);
    return (uint64)lseek(file->posix, distance, FileIO_SeekOrigins[origin]);
}

Bool FileIO_Truncate(FileIODescriptor *file, uint64 newLength)
{
    VERIFY(file != NULL);
    // A newLength beyond the present end extends the file with zero bytes. The file position stays
    // where it was, even when it then lies past the end.
    return ftruncate(file->posix, newLength) == 0;
}

int FileIO_Sync(const FileIODescriptor *file)
{
    VERIFY(file != NULL);
    return fsync(file->posix);
}

/*
 * Information.
 */

int64 FileIO_GetSize(const FileIODescriptor *file)
{
    VERIFY(file != NULL);
    struct stat st;
    return fstat(file->posix, &st) == 0 ? st.st_size : -1;
}

int64 FileIO_GetSizeByPath(ConstUnicode pathName)
{
    struct stat st;
    return Posix_Stat(pathName, &st) == 0 ? st.st_size : -1;
}

int64 FileIO_GetAllocSize(const FileIODescriptor *file)
{
    VERIFY(file != NULL);
    struct stat st;
    // st_blocks counts units of 512 bytes whatever the block size of the file system, so 8 blocks
    // are 4096 bytes. For a sparse file this can be well below its length.
    return fstat(file->posix, &st) == 0 ? (int64)st.st_blocks * 512 : -1;
}

Bool FileIO_SetAllocSize(const FileIODescriptor *file, uint64 size)
{
    int64 allocated = FileIO_GetAllocSize(file);
    if (allocated < 0) {
        return FALSE;
    }
    // Space can only be added. With 8192 bytes allocated, asking for 4096 fails with EINVAL, while
    // asking for 8192 goes on to fallocate.
    if ((uint64)allocated > size) {
        errno = EINVAL;
        return FALSE;
    }
    // Reached only when nothing is allocated. fallocate refuses a length of 0, so this case is
    // answered here.
    if (size == 0) {
        return TRUE;
    }
    // Reserve the blocks without changing the file's length.
    return fallocate(file->posix, FALLOC_FL_KEEP_SIZE, 0, size) == 0;
}

int64 FileIO_GetModTime(const FileIODescriptor *file)
{
    VERIFY(file != NULL);
    struct stat st;
    // Whole seconds since 1970; the fraction of the time stamp is dropped.
    return fstat(file->posix, &st) == 0 ? (int64)st.st_mtime : -1;
}

Bool FileIO_GetVolumeSectorSize(ConstUnicode pathName, uint32 *sectorSize)
{
    UNUSED_VARIABLE(pathName);
    VERIFY(sectorSize != NULL);
    *sectorSize = 512;
    return TRUE;
}

FileIOResult FileIO_Access(ConstUnicode pathName, int accessMode)
{
    if (pathName == NULL) {
        errno = EFAULT;
        return FILEIO_ERROR;
    }
    int mode = 0;
    if (accessMode & FILEIO_ACCESS_READ) {
        mode |= R_OK;
    }
    if (accessMode & FILEIO_ACCESS_WRITE) {
        mode |= W_OK;
    }
    if (accessMode & FILEIO_ACCESS_EXEC) {
        mode |= X_OK;
    }
    // F_OK is 0, so this bit adds nothing to the mode; with no other bit set, the call tests for
    // existence alone.
    if (accessMode & FILEIO_ACCESS_EXISTS) {
        mode |= F_OK;
    }
    return Posix_Access(pathName, mode) == 0 ? FILEIO_SUCCESS : FILEIO_ERROR;
}

// FAT and UFS volumes hold files below 4 GiB only.
Bool FileIOFileSystemSupportsSize(long fsType, uint64 requestedSize)
{
    if (fsType == MSDOS_SUPER_MAGIC || fsType == FILEIO_UFS_MAGIC) {
        // The largest size accepted is 4294967295 bytes; 4294967296 is refused.
        return requestedSize < (1ULL << 32);
    }
    return TRUE;
}

Bool FileIO_SupportsFileSize(const FileIODescriptor *file, uint64 requestedSize)
{
    VERIFY(file != NULL);
    struct statfs sfs;
    if (fstatfs(file->posix, &sfs) != 0) {
        Log("FILE: %s fstatfs failure: %s\n", "FileIO_SupportsFileSize", strerror(errno));
        // When the file system cannot be asked, the size counts as supported, so the caller is not
        // stopped by a failed query.
        return TRUE;
    }
    return FileIOFileSystemSupportsSize(sfs.f_type, requestedSize);
}
