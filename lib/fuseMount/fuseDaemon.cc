// The FUSE daemon: one process per mounted disk, serving the whole disk as the file "flat".
#include "fuseDaemonInt.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "config.h"
#include "diskLib.h"
#include "file.h"
#include "id.h"
#include "log.h"
#include "str.h"
#include "vm_assert.h"

namespace {

FuseDaemonState gState = {NULL, NULL, NULL, NULL, 0, -1, -1, NULL, -1};
// The errno of a write the disk library failed, reported by the next fsync (as the kernel
// reports a failed write-back), so a writer that syncs learns that its data did not land.
std::atomic<int> gWriteError{0};

const uint64 kSector = QUIBDISKLIB_SECTOR_SIZE;

bool IsFlat(const char *path)
{
    return strcmp(path, "flat") == 0 || strcmp(path, "/flat") == 0;
}

bool IsRoot(const char *path)
{
    return strcmp(path, "/") == 0;
}

uint64 DiskBytes(void)
{
    return gState.capacity * kSector;
}

// The directory part of a path without its trailing separator (caller frees).
char *DirectoryOf(const char *path)
{
    char *dir = NULL;
    File_SplitName(path, NULL, &dir, NULL);
    size_t len = dir != NULL ? strlen(dir) : 0;
    while (len > 1 && dir[len - 1] == '/') {
        dir[--len] = '\0';
    }
    return dir;
}

// The disk file served: by the descriptor taken at start, which follows the file through a
// rename, else by its path.
std::string BackingFile(void)
{
    return gState.backingFd >= 0 ? "/proc/self/fd/" + std::to_string(gState.backingFd)
                                 : std::string(gState.handle->backingPath);
}

int AccessCheck(const char *path, int mode, bool useEffective)
{
    if (!gState.handle->isRemote) {
        if (IsRoot(path)) {
            return (mode & W_OK) ? -EACCES : 0;
        }
        if (IsFlat(path)) {
            return access(BackingFile().c_str(), mode) == 0 ? 0 : -errno;
        }
        return -ENOENT;
    }
    uid_t caller = useEffective ? geteuid() : getuid();
    if (caller != 0 && mode != F_OK) {
        return -EACCES;
    }
    if (IsRoot(path)) {
        return 0;
    }
    if (IsFlat(path)) {
        return mode == F_OK || (mode & (R_OK | W_OK)) ? 0 : -EACCES;
    }
    return -ENOENT;
}

int GetAttr(const char *path, struct stat *st)
{
    memset(st, 0, sizeof *st);
    const FuseDiskHandle *h = gState.handle;
    if (IsRoot(path)) {
        if (h->isRemote) {
            st->st_mode = S_IFDIR | 0700;
        } else {
            char *dir = DirectoryOf(h->backingPath);
            int rc = stat(dir != NULL && dir[0] != '\0' ? dir : ".", st);
            free(dir);
            if (rc != 0) {
                return -errno;
            }
            // Only the mounting user may enter.
            st->st_mode = S_IFDIR | 0500;
            st->st_uid = getuid();
            st->st_gid = getgid();
        }
        st->st_nlink = 2;
    } else if (IsFlat(path)) {
        if (h->isRemote) {
            st->st_mode = S_IFREG | 0600;
            st->st_nlink = 1;
        } else if (stat(BackingFile().c_str(), st) != 0) {
            return -errno;
        } else {
            // The disk belongs to the mounting user alone, whatever the descriptor's mode.
            st->st_mode = S_IFREG | 0600;
            st->st_uid = getuid();
            st->st_gid = getgid();
        }
        st->st_size = (off_t)DiskBytes();
        st->st_blocks = (blkcnt_t)gState.capacity;
        st->st_blksize = kSector;
    } else {
        return -ENOENT;
    }
    st->st_dev = 0;
    return 0;
}

int Access(const char *path, int mode)
{
    return AccessCheck(path, mode, false);
}

int ReadDir(const char *path, void *buf, fuse_fill_dir_t filler, off_t offset,
            struct fuse_file_info *)
{
    if (offset != 0) {
        return -EINVAL;
    }
    if (IsFlat(path)) {
        return -ENOTDIR;
    }
    int err = AccessCheck(path, R_OK, true);
    if (err != 0) {
        return err;
    }
    struct stat st;
    GetAttr("flat", &st);
    filler(buf, "flat", &st, 0);
    return 0;
}

int IoFailure(const char *what, QuibError err)
{
    char *text = QuibDiskLib_GetErrorText(err, NULL);
    Log("%s %s (%lld)\n", what, text != NULL ? text : "", (long long)err);
    QuibDiskLib_FreeErrorText(text);
    int e = QuibDiskLib_ErrorToErrno(err);
    return -(e != 0 ? e : EIO);
}

// Reads or writes the whole sectors [first, first + count) through a bounce buffer.
QuibError Sectors(bool write, uint64 first, uint64 count, uint8 *buf)
{
    return write ? QuibDiskLib_Write(gState.disk, first, count, buf)
                 : QuibDiskLib_Read(gState.disk, first, count, buf);
}

// Moves size bytes at offset (already within the disk). Requests that do not cover whole
// sectors go through a bounce buffer: the partial sectors at either end are read first, so a
// write changes exactly the bytes asked for.
int Transfer(bool write, char *buf, size_t size, uint64 offset, const char *failure)
{
    if (gState.disk == NULL) {
        return -EIO;
    }
    uint64 first = offset / kSector;
    uint64 end = (offset + size + kSector - 1) / kSector;
    QuibError err;
    if (offset % kSector == 0 && size % kSector == 0) {
        err = Sectors(write, first, end - first, (uint8 *)buf);
    } else {
        std::vector<uint8> bounce((end - first) * kSector);
        uint64 skip = offset - first * kSector;
        err = QUIB_OK;
        if (!write) {
            err = Sectors(false, first, end - first, bounce.data());
        } else {
            if (skip != 0) {
                err = Sectors(false, first, 1, bounce.data());
            }
            if (err == QUIB_OK && (offset + size) % kSector != 0) {
                err = Sectors(false, end - 1, 1, bounce.data() + bounce.size() - kSector);
            }
        }
        if (err == QUIB_OK && write) {
            memcpy(bounce.data() + skip, buf, size);
            err = Sectors(true, first, end - first, bounce.data());
        } else if (err == QUIB_OK) {
            memcpy(buf, bounce.data() + skip, size);
        }
    }
    return err == QUIB_OK ? (int)size : IoFailure(failure, err);
}

int Read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *)
{
    if (IsRoot(path)) {
        return -EISDIR;
    }
    int err = AccessCheck(path, R_OK, true);
    if (err != 0) {
        return err;
    }
    uint64 bytes = DiskBytes();
    if ((uint64)offset >= bytes) {
        if ((uint64)offset > bytes) {
            Log("LIBFUSE   : Read starts beyond end of disk.\n");
        }
        return 0;
    }
    size = (size_t)MIN((uint64)size, bytes - (uint64)offset);
    return Transfer(false, buf, size, (uint64)offset, "LIBFUSE   : Failed to handle read request:");
}

int Write(const char *path, const char *buf, size_t size, off_t offset, struct fuse_file_info *)
{
    if (IsRoot(path)) {
        return -EISDIR;
    }
    int err = AccessCheck(path, W_OK, true);
    if (err != 0) {
        return err;
    }
    uint64 bytes = DiskBytes();
    if (size == 0) {
        return 0;
    }
    if ((uint64)offset >= bytes) {
        // The file cannot grow; a zero count would make writers retry for ever.
        Log("LIBFUSE   : File cannot be grown.\n");
        return -EFBIG;
    }
    size = (size_t)MIN((uint64)size, bytes - (uint64)offset);
    int written = Transfer(true, (char *)buf, size, (uint64)offset,
                           "LIBFUSE   : Failed to handle write request:");
    if (written < 0) {
        gWriteError.store(-written);
    }
    return written;
}

int Fsync(const char *, int, struct fuse_file_info *)
{
    int error = gWriteError.exchange(0);
    if (error != 0) {
        Log("LIBFUSE   : fsync reports a failed write: %s\n", strerror(error));
    }
    return -error;
}

// The flat file is read and written around the kernel's page cache: each request goes to the
// daemon whole, straight into the caller's buffer, without fresh cache pages filled for it and
// copied again. What reads the disk caches it above (the file systems on its partitions) or
// below (the host's cache of the disk file), so a cache of the flat file in between only cost
// a copy, and it could go stale on a disk another host changes.
int Open(const char *, struct fuse_file_info *fi)
{
    fi->direct_io = 1;
    return 0;
}

void CloseDisk(void)
{
    if (gState.disk != NULL) {
        QuibError err = QuibDiskLib_Close(gState.disk);
        if (err != QUIB_OK) {
            char *text = QuibDiskLib_GetErrorText(err, NULL);
            Log("LIBFUSE   : Failed to close disk: %s (%lld)\n", text != NULL ? text : "",
                (long long)err);
            QuibDiskLib_FreeErrorText(text);
        }
        gState.disk = NULL;
    }
    if (gState.connection != NULL) {
        QuibDiskLib_Disconnect(gState.connection);
        gState.connection = NULL;
    }
}

// The status byte, then for a failure the disk library's words for it, then the end.
void ReportStatus(int status, const std::string &why)
{
    if (gState.statusFd < 0) {
        return;
    }
    std::string message(1, (char)(uint8)status);
    if (status != 0) {
        message += why.substr(0, FUSEMOUNT_STATUS_TEXT_MAX);
    }
    size_t done = 0;
    while (done < message.size()) {
        ssize_t n = write(gState.statusFd, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Log("LIBFUSE   : failed to write to pipe: %s (%d)\n", strerror(errno), errno);
            break;
        }
        done += (size_t)n;
    }
    close(gState.statusFd);
    gState.statusFd = -1;
}

// The cause of a failed open in the disk library's words. A local disk's result carries the
// disk library's own error, which names the cause also where the access library's code has
// only a general text ("Unknown error").
std::string OpenFailureText(QuibError err)
{
    uint32 extra = QUIB_ERROR_EXTRA(err);
    if (!gState.handle->isRemote && extra != 0) {
        return DiskLib_Err2String(extra);
    }
    char *text = QuibDiskLib_GetErrorText(err, NULL);
    std::string why = text != NULL ? text : "";
    QuibDiskLib_FreeErrorText(text);
    return why;
}

QuibError OpenDisk(void)
{
    const QuibDiskLibConnectParams *p = gState.params;
    QuibError err = QuibDiskLib_Connect(p, &gState.connection);
    if (err != QUIB_OK) {
        return err;
    }
    Log("LIBFUSE   :Opening disk - vmSpec -%s-, server -%s-, disk -%s- \n",
        p != NULL && p->ruxSpec != NULL ? p->ruxSpec : "",
        p != NULL && p->serverName != NULL ? p->serverName : "", gState.handle->backingPath);
    // The descriptor and every extent it names open with the mounting user's rights: a
    // privileged engine must not serve a file or device that user could not open.
    uid_t engine = Id_BeginRealUser();
    err = QuibDiskLib_OpenEx(gState.connection, gState.handle->backingPath,
                             gState.handle->readOnly ? QUIBDISKLIB_FLAG_OPEN_READ_ONLY : 0,
                             gState.handle->cryptoParam, &gState.disk);
    Id_EndRealUser(engine);
    if (err != QUIB_OK) {
        return err;
    }
    QuibDiskLibInfo *info;
    err = QuibDiskLib_GetInfo(gState.disk, &info);
    if (err == QUIB_OK) {
        gState.capacity = info->capacity;
        QuibDiskLib_FreeInfo(info);
    }
    return err;
}

void *Init(struct fuse_conn_info *)
{
    QuibError err = OpenDisk();
    int status = 0;
    std::string why;
    if (err != QUIB_OK) {
        CloseDisk();
        why = OpenFailureText(err);
        const char *disk = gState.handle->backingPath;
        FILE *out = gState.stderrDup >= 0 ? fdopen(gState.stderrDup, "w") : NULL;
        if (out != NULL) {
            fprintf(out, "Failed to open disk '%s': %s\n", disk, why.c_str());
            fclose(out);
        } else if (gState.stderrDup >= 0) {
            close(gState.stderrDup);
        }
        gState.stderrDup = -1;
        Log("LIBFUSE   : Failed to open disk '%s': %s (result %#llx)\n", disk, why.c_str(),
            (unsigned long long)err);
        status = FuseDaemonStatusOf(err);
    } else if (gState.stderrDup >= 0) {
        close(gState.stderrDup);
        gState.stderrDup = -1;
    }
    ReportStatus(status, why);
    return NULL;
}

struct fuse_operations MakeOperations(void)
{
    struct fuse_operations ops;
    memset(&ops, 0, sizeof ops);
    ops.getattr = GetAttr;
    ops.access = Access;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.fsync = Fsync;
    ops.init = Init;
    return ops;
}

const struct fuse_operations kOperations = MakeOperations();

void OnSignal(int)
{
    if (gState.fuse != NULL) {
        fuse_exit(gState.fuse);
    }
}

const int kSignals[] = {SIGPIPE, SIGTERM, SIGINT, SIGHUP};

// Serves requests until the file system goes or a signal ends the loop.
bool Serve(void)
{
    struct sigaction old[4];
    bool installed[4] = {false, false, false, false};
    bool ok = true;
    for (int i = 0; i < 4; i++) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = kSignals[i] == SIGPIPE ? SIG_IGN : OnSignal;
        if (sigaction(kSignals[i], &sa, &old[i]) != 0) {
            Log("LIBFUSE   : Cannot set handler for signal %u: %s\n", (unsigned)kSignals[i],
                strerror(errno));
            ok = false;
            break;
        }
        installed[i] = true;
    }
    if (ok && fuse_loop(gState.fuse) != 0) {
        ok = false;
    }
    for (int i = 3; i >= 0; i--) {
        if (installed[i]) {
            sigaction(kSignals[i], &old[i], NULL);
        }
    }
    return ok;
}

}  // namespace

FuseDaemonState *FuseDaemonGetState(void)
{
    return &gState;
}

void FuseDaemonSetUp(const QuibDiskLibConnectParams *params, FuseDiskHandle *handle, int statusFd)
{
    gState = FuseDaemonState{params, handle, NULL, NULL, 0, -1, statusFd, NULL, -1};
    gWriteError.store(0);
}

void FuseDaemonTearDown(void)
{
    CloseDisk();
}

const struct fuse_operations *FuseDaemonOperations(void)
{
    return &kOperations;
}

int FuseDaemonStatusOf(QuibError err)
{
    switch (QUIB_ERROR_CODE(err)) {
        case QUIB_E_FILE_ALREADY_LOCKED:
            return FUSEMOUNT_DISK_NOT_SAFE;
        case QUIB_E_DISK_INVALIDDISK:
            return FUSEMOUNT_DISK_INVALID;
        case QUIB_E_FILE_ACCESS_ERROR:
            return FUSEMOUNT_PERM;
        default:
            return FUSEMOUNT_DISK_CANT_OPEN;
    }
}

char *FuseDaemonOptions(void)
{
    // "allow_root": the mounting user and root (which attaches the partitions) only;
    // "default_permissions": the kernel also checks the owner and mode getattr reports.
    char *options = NULL;
    fuse_opt_add_opt(&options, "allow_root");
    fuse_opt_add_opt(&options, "default_permissions");
    if (Config_GetBool(FALSE, "fuseMount.debug")) {
        fuse_opt_add_opt(&options, "debug");
    }
    fuse_opt_add_opt(&options, "big_writes");
    fuse_opt_add_opt(&options, "max_write=131072");
    fuse_opt_add_opt(&options, "subtype=ombrix");
    return options;
}

void FuseDaemon_Run(const QuibDiskLibConnectParams *params, FuseDiskHandle *handle, int statusFd)
{
    FuseDaemonSetUp(params, handle, statusFd);
    gState.stderrDup = dup(STDERR_FILENO);
    if (gState.stderrDup < 0) {
        Warning("Could not dup stderr\n");
        _exit(1);
    }
    char *mountDir = DirectoryOf(handle->flatPath);
    char *options = FuseDaemonOptions();
    struct fuse_args args = FUSE_ARGS_INIT(0, NULL);
    if (options == NULL || fuse_opt_add_arg(&args, "fuseMountLib") != 0 ||
        fuse_opt_add_arg(&args, "-o") != 0 || fuse_opt_add_arg(&args, options) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    if (!handle->isRemote) {
        gState.backingFd = open(handle->backingPath, O_PATH | O_CLOEXEC);
    }
    bool failed = true;
    bool rootGiven = false;
    struct fuse_chan *channel = NULL;
    if (chdir(mountDir) == 0 && (handle->privateFlatFile || FuseMountCheckMountPoint(".") == 0)) {
        uid_t uid = Id_BeginSuperUser();
        channel = fuse_mount(".", &args);
        Id_EndSuperUser(uid);
        if (channel != NULL) {
            gState.fuse = fuse_new(channel, &args, &kOperations, sizeof kOperations, NULL);
        }
        if (gState.fuse != NULL) {
            uid = Id_BeginSuperUser();
            int rc = fuse_daemonize(0);
            Id_EndSuperUser(uid);
            // The user's disk is parsed with the user's rights alone: root goes for good. The
            // helper unmounts the file system and removes the record.
            uid_t user = getuid();
            if (rc == 0 && setresuid(user, user, user) != 0) {
                Log("LIBFUSE   : Cannot give up root: %s\n", strerror(errno));
                rc = -1;
            }
            rootGiven = rc == 0;
            failed = rc != 0 || !Serve();
        }
    }
    if (channel != NULL && !rootGiven) {
        uid_t uid = Id_BeginSuperUser();
        fuse_unmount(mountDir, channel);
        Id_EndSuperUser(uid);
    }
    // Once served, the file system is the helper's to unmount (a daemon told to end leaves it
    // mounted, not connected); the channel closes with the session.
    if (gState.fuse != NULL) {
        fuse_destroy(gState.fuse);
        gState.fuse = NULL;
    }
    fuse_opt_free_args(&args);
    free(options);
    if (failed) {
        if (gState.statusFd >= 0) {
            uint8 byte = FUSEMOUNT_DAEMON;
            if (write(gState.statusFd, &byte, 1) != 1) {
                Log("LIBFUSE   : failed to report fuse_main failure: %s (%d)\n", strerror(errno),
                    errno);
            }
            close(gState.statusFd);
            gState.statusFd = -1;
        }
        Warning("Fuse daemon exited with error.\n");
    }
    CloseDisk();
    free(mountDir);
    _exit(failed ? 1 : 0);
}
