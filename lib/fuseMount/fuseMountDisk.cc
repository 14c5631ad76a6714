// One mount's life: the record and the daemon, the mount and umount programs, unmounting and
// the clean-up of records whose daemon is gone.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diskImages.h"
#include "snapshotModifyCheck.h"
#include "file.h"
#include "fileIO.h"
#include "fileLock.h"
#include "fuseMountInt.h"
#include "hostinfoDaemon.h"
#include "id.h"
#include "log.h"
#include "str.h"
#include "utilMisc.h"

namespace {

const FuseMountPrograms kSystemPrograms = {"/usr/bin/mount", "/usr/bin/umount"};
FuseMountPrograms gPrograms = kSystemPrograms;

// By default the snapshot library answers: a disk that a VM beside it uses, or one below a
// snapshot, mounts read-only.
FuseMountModifySafeFn gModifySafe = Snapshot_IsDiskModifySafe;

const int kExitNoRoot = 100;
const int kExitNotFound = 101;
const int kExitMountPoint = 102;

// Raises the child to root for good; FALSE when it cannot.
bool BecomeRoot(void)
{
    Id_BeginSuperUser();
    if (setuid(0) != 0) {
        Log("LIBFUSE   : Failed to acquire root privileges: %s\n", strerror(errno));
        return false;
    }
    return true;
}

// Forks a child that runs program with argv as root; the child's exit status, or -1.
int RunAsRoot(const char *program, std::vector<const char *> argv, const char *chdirTo)
{
    argv.push_back(NULL);  // here: the child of a threaded process must not allocate
    fflush(NULL);
    uid_t uid = Id_BeginSuperUser();
    pid_t pid = fork();
    Id_EndSuperUser(uid);
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (chdirTo != NULL && (chdir(chdirTo) != 0 || FuseMountCheckMountPoint(".") != 0)) {
            _exit(kExitMountPoint);
        }
        if (!BecomeRoot()) {
            _exit(kExitNoRoot);
        }
        Hostinfo_ResetProcessState(NULL, 0);
        static char *const kEnv[] = {(char *)"PATH=/usr/sbin:/usr/bin:/sbin:/bin", NULL};
        execve(program, (char *const *)argv.data(), kEnv);
        _exit(kExitNotFound);
    }
    return FuseMountWaitChild(pid);
}

// The result of a mount or umount child's exit status; notFound for a program that did not
// run, otherwise for the program's own failure.
FuseMountError ProgramResult(int status, FuseMountError notFound, FuseMountError otherwise)
{
    switch (status) {
        case -1:
            return FUSEMOUNT_SYSTEM;
        case 0:
            return FUSEMOUNT_SUCCESS;
        case kExitNoRoot:
            return FUSEMOUNT_NO_ROOT;
        case kExitNotFound:
            return notFound;
        default:
            return otherwise;
    }
}

}  // namespace

const char *FuseMountLinuxType(const char *type)
{
    static const char *const kMap[][2] = {
        {"msdos", "vfat"}, {"hfs", "hfsplus"}, {"ntfs", "ntfs3"}, {"auto", NULL}};
    for (const auto &row : kMap) {
        if (strcmp(type, row[0]) == 0) {
            return row[1];
        }
    }
    return type;
}

namespace {

bool FileExists(const char *path)
{
    return access(path, F_OK) == 0;
}

// The parent's side of the daemon's start: the status byte, then the flat file.
FuseMountError AwaitDaemon(FuseDiskHandle *handle, const char *diskPath, int readFd, pid_t child)
{
    uint8 status = 0;
    ssize_t n;
    do {
        n = read(readFd, &status, 1);
    } while (n < 0 && errno == EINTR);
    int readErr = errno;
    // The direct child ends once the daemon has gone to the background (or failed).
    FuseMountWaitChild(child);
    if (n < 0) {
        Log("Error reading pipe: %s\n", strerror(readErr));
        return FUSEMOUNT_SYSTEM;
    }
    if (n == 0) {
        Log("Fuse crashed before init.\n");
        return FUSEMOUNT_DAEMON;
    }
    if (status != 0) {
        Log("Fuse initialization failed.\n");
        // The daemon's words for the failure follow the byte, and then it lets go of the pipe.
        std::string why;
        char buf[256];
        while (why.size() < FUSEMOUNT_STATUS_TEXT_MAX &&
               ((n = read(readFd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
            why.append(buf, n > 0 ? (size_t)n : 0);
        }
        why = why.substr(0, FUSEMOUNT_STATUS_TEXT_MAX);
        FuseMountSetDetail(std::string("the disk '") + diskPath + "'" +
                           (why.empty() ? "" : ": " + why));
    }
    bool appeared = false;
    for (int i = 0; i < 11 && !appeared; i++) {
        appeared = FileExists(handle->flatPath);
        if (!appeared && i < 10) {
            struct timespec pause = {0, 100000000};
            nanosleep(&pause, NULL);
        }
    }
    if (appeared && status == 0) {
        return FUSEMOUNT_SUCCESS;
    }
    if (!appeared) {
        Log("Flat file '%s' did not appear in the time limit.\n", handle->flatPath);
    }
    FuseMountRunUmount(handle->mountPath);
    return status != 0 ? (FuseMountError)status : FUSEMOUNT_DAEMON;
}

// Steps 8-11 of a mount: the handle and its new record.
FuseMountError CreateRecord(const QuibDiskLibConnectParams *params, const char *diskPath,
                            const char *canonicalDir, void *cryptoParam, FuseDiskHandle **out)
{
    FuseDiskHandle *h = FuseMountNewHandle();
    h->isRemote = params != NULL && params->serverName != NULL;
    h->diskName = FuseMountDiskName(params, diskPath);
    h->cryptoParam = cryptoParam;
    h->backingPath = h->isRemote ? strdup(diskPath) : FuseMountDiskName(NULL, diskPath);
    FuseMountError err = FUSEMOUNT_SUCCESS;
    if (h->diskName == NULL || h->backingPath == NULL) {
        err = FUSEMOUNT_DISK_NOT_FOUND;
    } else if ((h->id = FuseMountDiskId(h->diskName)) == 0) {
        err = FUSEMOUNT_INTERNAL;
    }
    if (err == FUSEMOUNT_SUCCESS) {
        h->infoPath = FuseMountRecordPath(h->id);
        h->privateFlatFile = canonicalDir == NULL;
        h->mountPath = canonicalDir != NULL ? strdup(canonicalDir) : FuseMountPrivateDir(h->id);
        h->flatPath = Str_Asprintf(NULL, "%s/flat", h->mountPath);
        h->refCount = 1;
        h->backingId = h->isRemote ? NULL : FuseMountFileId(h->backingPath);
        h->owner = getuid();
        // Made by root, like every later write of the record, in root's state folder.
        uid_t uid = Id_BeginSuperUser();
        int fd = open(h->infoPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        int openErr = errno;
        Id_EndSuperUser(uid);
        if (fd < 0) {
            err = openErr == EEXIST                       ? FUSEMOUNT_DISK_IS_MOUNTED
                  : openErr == EACCES || openErr == EPERM ? FUSEMOUNT_NO_ROOT
                                                          : FUSEMOUNT_SYSTEM;
        } else {
            close(fd);
            void *token = FuseMountLockRecord(h, FALSE, FUSEMOUNT_INTERNAL, &err);
            if (token != NULL) {
                err = FuseMountWriteRecord(h);
                if (!FuseMountUnlockRecord(h, token) && err == FUSEMOUNT_SUCCESS) {
                    err = FUSEMOUNT_INTERNAL;
                }
            }
            if (err != FUSEMOUNT_SUCCESS) {
                File_UnlinkNoFollowIfExists(h->infoPath);
            }
        }
    }
    if (err != FUSEMOUNT_SUCCESS) {
        Log("Error: failed to initialize FuseDiskHandle for file '%s'.\n", diskPath);
        FuseMountFreeHandle(h);
        return err;
    }
    *out = h;
    return FUSEMOUNT_SUCCESS;
}

FuseMountError CheckMountDir(const char *mountDir, char **canonical)
{
    *canonical = Util_GetCanonicalPath(mountDir);
    if (*canonical == NULL || !FileExists(*canonical)) {
        Log("LIBFUSE   : Requested mount directory %s does not exist.\n", mountDir);
        return FUSEMOUNT_MOUNTPT_NOT_FOUND;
    }
    int err = FuseMountCheckMountPoint(*canonical);
    if (err != 0) {
        return err == ENOENT ? FUSEMOUNT_MOUNTPT_NOT_FOUND : FUSEMOUNT_PERM;
    }
    if (FuseMountIsMountPointInUse(*canonical)) {
        Log("LIBFUSE   : Another partition is already mounted at %s\n", *canonical);
        return FUSEMOUNT_MOUNTPT_IN_USE;
    }
    return FUSEMOUNT_SUCCESS;
}

}  // namespace

// Makes the folder as root (or takes root's existing directory, never a link) and gives it
// mode; its descriptor, or -1.
static int MakeRootDir(const char *path, mode_t mode)
{
    uid_t uid = Id_BeginSuperUser();
    int fd = -1;
    if (mkdir(path, mode) == 0 || errno == EEXIST) {
        fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != 0 || fchown(fd, 0, 0) != 0 ||
                        fchmod(fd, mode) != 0)) {
            close(fd);
            fd = -1;
        }
    }
    Id_EndSuperUser(uid);
    return fd;
}

Bool FuseMountMakePrivateDir(const char *path)
{
    int fd = MakeRootDir(path, 0755);
    if (fd >= 0) {
        close(fd);
    }
    return fd >= 0;
}

Bool FuseMountMakeVolumeRoot(const char *path)
{
    char *parent = FuseMountHostVolumeRoot();
    uid_t uid = Id_BeginSuperUser();
    Bool made = File_EnsurePrivateDirectoryHierarchy(parent, 0755, 0755);
    Id_EndSuperUser(uid);
    free(parent);
    int fd = made ? MakeRootDir(path, 0700) : -1;
    if (fd < 0) {
        return FALSE;
    }
    // The access list (version 2): owner rwx, the user r-x, owning group and others nothing;
    // the mask lets the user's entry through. The entries go in the order of their tags.
    struct Entry {
        uint16 tag, perm;
        uint32 id;
    };
    const uint32 none = 0xffffffff;
    const Entry entries[] = {
        {0x01, 7, none}, {0x02, 5, (uint32)getuid()}, {0x04, 0, none}, {0x10, 5, none}, {0x20, 0, none}};
    std::string acl(4, '\0');
    acl[0] = 2;
    for (const Entry &e : entries) {
        uint8 bytes[8] = {(uint8)e.tag,         (uint8)(e.tag >> 8),   (uint8)e.perm,
                          (uint8)(e.perm >> 8), (uint8)e.id,           (uint8)(e.id >> 8),
                          (uint8)(e.id >> 16),  (uint8)(e.id >> 24)};
        acl.append((const char *)bytes, sizeof bytes);
    }
    uid = Id_BeginSuperUser();
    bool ok = getuid() == 0 ||
              fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    int err = errno;
    Id_EndSuperUser(uid);
    close(fd);
    if (!ok) {
        Log("LIBFUSE   : Cannot let the user enter %s: %s\n", path, strerror(err));
        FuseMountSetCause(err);
    }
    return ok;
}

// The device and the super options of the live flat-file mount at dir (the topmost mount
// there), from the mount table; false when there is none.
static bool FindLiveMount(const char *dir, dev_t *dev, std::string *superOptions)
{
    FILE *f = fopen("/proc/self/mountinfo", "re");
    if (f == NULL) {
        return false;
    }
    bool found = false;
    char *line = NULL;
    size_t size = 0;
    while (getline(&line, &size, f) > 0) {
        // id parent major:minor root mount-point options [optional...] - type source super
        unsigned major, minor;
        char point[4096], type[256], super[4096];
        const char *dash = strstr(line, " - ");
        if (dash == NULL || sscanf(line, "%*u %*u %u:%u %*s %4095s", &major, &minor, point) != 3 ||
            sscanf(dash + 3, "%255s %*s %4095s", type, super) != 2) {
            continue;
        }
        // The table writes blanks, tabs, line breaks and backslashes as octal escapes.
        std::string unescaped;
        for (const char *c = point; *c != '\0'; c++) {
            if (c[0] == '\\' && c[1] >= '0' && c[1] <= '3' && c[2] >= '0' && c[2] <= '7' &&
                c[3] >= '0' && c[3] <= '7') {
                unescaped += (char)((c[1] - '0') * 64 + (c[2] - '0') * 8 + (c[3] - '0'));
                c += 3;
            } else {
                unescaped += *c;
            }
        }
        if (unescaped == dir) {
            found = strcmp(type, "fuse.ombrix") == 0;
            *dev = makedev(major, minor);
            *superOptions = super;
        }
    }
    free(line);
    fclose(f);
    return found;
}

Bool FuseMountIsLiveMount(const char *dir)
{
    dev_t dev;
    std::string options;
    return FindLiveMount(dir, &dev, &options);
}

int FuseMountOpenFlatFile(const FuseDiskHandle *handle)
{
    dev_t dev;
    std::string options;
    if (!FindLiveMount(handle->mountPath, &dev, &options)) {
        Log("LIBFUSE   : %s is not a live mount of a disk\n", handle->mountPath);
        return -1;
    }
    // Served for the record's owner (the mount's user_id), not by somebody else's daemon.
    std::string owner = "user_id=" + std::to_string(handle->owner);
    std::string list = "," + options + ",";
    if (list.find("," + owner + ",") == std::string::npos) {
        Log("LIBFUSE   : %s is not mounted for its owner\n", handle->mountPath);
        return -1;
    }
    int fd = open(handle->flatPath,
                  (handle->readOnly ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev)) {
        Log("LIBFUSE   : %s is not the flat file of its mount\n", handle->flatPath);
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Steps 12-18: the read-only decision, the private folder, the daemon.
FuseMountError StartDaemon(const QuibDiskLibConnectParams *params, const char *diskPath,
                           uint32 openMode, FuseDiskHandle *h)
{
    if (openMode & FUSEMOUNT_OPEN_READ_ONLY) {
        h->readOnly = TRUE;
    } else if (!h->isRemote) {
        char *name = FuseMountDiskName(NULL, diskPath);
        if (name == NULL || !gModifySafe(name)) {
            Warning("Mounting the disk read-only instead.\n");
            h->readOnly = TRUE;
        }
        free(name);
    }
    if (h->privateFlatFile && !FuseMountMakePrivateDir(h->mountPath)) {
        Log("Failed to create mountpoint: '%s'\n", h->mountPath);
        return FUSEMOUNT_SYSTEM;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Log("Failed to create pipe: %s\n", strerror(errno));
        return FUSEMOUNT_SYSTEM;
    }
    Log("Disk flat file mounted under %s\n", h->mountPath);
    FuseMountError err = FuseMountAddRef(h);
    if (err != FUSEMOUNT_SUCCESS) {
        close(fds[0]);
        close(fds[1]);
        return err;
    }
    fflush(NULL);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        FuseDaemon_Run(params, h, fds[1]);
    }
    close(fds[1]);
    err = pid < 0 ? FUSEMOUNT_SYSTEM : AwaitDaemon(h, diskPath, fds[0], pid);
    close(fds[0]);
    return err;
}

// Whether another holder (a running VM) has the disk: a read lock is tried once. Only a held
// lock makes the disk unsafe; a lock file that cannot be made is its own cause. A disk on
// read-only media is mounted read-only.
FuseMountError ProbeDiskLock(const char *diskPath, uint32 *openMode)
{
    if (access(diskPath, W_OK) != 0 && errno == EROFS) {
        Warning("The disk is on read-only media: mounting the disk read-only.\n");
        *openMode |= FUSEMOUNT_OPEN_READ_ONLY;
    }
    int lockErr = 0;
    void *probe = FileLock_Lock(diskPath, TRUE, 0, &lockErr);
    if (probe != NULL) {
        FileLock_Unlock(diskPath, probe);
        return FUSEMOUNT_SUCCESS;
    }
    switch (lockErr) {
        case 0:
            Log("Error: Disk in use: '%s'\n", diskPath);
            return FUSEMOUNT_DISK_NOT_SAFE;
        case EINVAL:
            return FUSEMOUNT_SUCCESS;
        default:
            Log("Error: cannot lock '%s': %s\n", diskPath, strerror(lockErr));
            FuseMountSetCause(lockErr);
            return lockErr == EACCES || lockErr == EPERM ? FUSEMOUNT_NOACCESS : FUSEMOUNT_SYSTEM;
    }
}

}  // namespace

static FuseMountError RunUmount(const char *dir, bool lazy);

Bool FuseMountIsOwnerless(const char *type)
{
    static const char *const kOwnerless[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "ntfs-3g"};
    for (const char *t : kOwnerless) {
        if (strcmp(type, t) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

int FuseMountWaitChild(pid_t pid)
{
    int status;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void FuseMount_SetPrograms(const FuseMountPrograms *programs)
{
    gPrograms = programs != NULL ? *programs : kSystemPrograms;
}

const FuseMountPrograms *FuseMountGetPrograms(void)
{
    return &gPrograms;
}

void FuseMount_SetModifySafeCheck(FuseMountModifySafeFn fn)
{
    gModifySafe = fn != NULL ? fn : Snapshot_IsDiskModifySafe;
}

int FuseMountCheckMountPoint(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        int err = errno;
        Log("LIBFUSE   : Cannot retrieve information about %s: %s.\n", path, strerror(err));
        return err;
    }
    if (!S_ISDIR(st.st_mode)) {
        Log("LIBFUSE   : Requested mount point %s is not a directory.\n", path);
        return ENOTDIR;
    }
    if (access(path, W_OK) != 0) {
        int err = errno;
        Log("LIBFUSE   : Insufficient permissions to use %s as a mount point: %s\n", path,
            strerror(err));
        return err;
    }
    if ((st.st_mode & S_ISVTX) && st.st_uid != getuid()) {
        Log("LIBFUSE   : Requested mount point %s is not safe.\n", path);
        return EACCES;
    }
    return 0;
}

FuseMountError FuseMountRunMount(const char *device, const char *dir, Bool useDir, const char *type,
                                 const char *options)
{
    std::vector<const char *> argv = {"mount"};
    if (options != NULL) {
        argv.insert(argv.end(), {"-o", options});
    }
    if (type != NULL) {
        argv.insert(argv.end(), {"-t", type});
    }
    argv.insert(argv.end(), {device, useDir ? dir : "."});
    int status = RunAsRoot(gPrograms.mount, argv, useDir ? NULL : dir);
    return status == kExitMountPoint ? FUSEMOUNT_PERM
                                     : ProgramResult(status, FUSEMOUNT_MOUNT_APP_NOT_FOUND,
                                                     FUSEMOUNT_NO_MOUNTABLE_PARTITIONS);
}

FuseMountError FuseMountMountWithTypes(const char *device, const char *dir, Bool skipCheck,
                                       const char *const *types, const char *options)
{
    char *canonical = Util_GetCanonicalPath(dir);
    if (canonical == NULL) {
        return FUSEMOUNT_MOUNTPT_NOT_FOUND;
    }
    if (!skipCheck && FuseMountCheckMountPoint(canonical) != 0) {
        free(canonical);
        return FUSEMOUNT_PERM;
    }
    FuseMountError err = FUSEMOUNT_NO_MOUNTABLE_PARTITIONS;
    for (int i = 0; types[i] != NULL && err == FUSEMOUNT_NO_MOUNTABLE_PARTITIONS; i++) {
        const char *type = FuseMountLinuxType(types[i]);
        std::string withOwner = options != NULL ? options : "";
        if (type != NULL && FuseMountIsOwnerless(type)) {
            // Files without owners are the mounting user's, and nobody else's.
            withOwner += (withOwner.empty() ? "" : ",") + std::string("uid=") +
                         std::to_string(getuid()) + ",gid=" + std::to_string(getgid()) +
                         ",umask=077";
        }
        err = FuseMountRunMount(device, canonical, skipCheck, type,
                                withOwner.empty() ? NULL : withOwner.c_str());
        if (err == FUSEMOUNT_SUCCESS && i > 0) {
            if (strcmp(types[i], "auto") == 0) {
                Warning(" The disk was mounted successfully with fs autodetect.\n");
            } else {
                Warning(" The disk was mounted successfully with fs type '%s'.\n", types[i]);
            }
        }
    }
    free(canonical);
    return err;
}

FuseMountError FuseMountRunUmount(const char *dir)
{
    return RunUmount(dir, false);
}

FuseMountError FuseMountRunUmountLazy(const char *dir)
{
    return RunUmount(dir, true);
}

static FuseMountError RunUmount(const char *dir, bool lazy)
{
    std::vector<const char *> argv = {"umount"};
    if (lazy) {
        argv.push_back("-l");
    }
    argv.push_back(dir);
    FuseMountError err = ProgramResult(RunAsRoot(gPrograms.umount, argv, NULL),
                                       FUSEMOUNT_UMOUNT_APP_NOT_FOUND, FUSEMOUNT_UMOUNT);
    if (err == FUSEMOUNT_UMOUNT_APP_NOT_FOUND) {
        Log("LIBFUSE   : Could not locate and execute umount binary.\n");
    }
    return err;
}

Bool FuseMountCanUnmount(const FuseDiskHandle *handle)
{
    struct stat st;
    if (stat(handle->flatPath, &st) != 0 && errno == ENOTCONN) {
        // The daemon is gone: the mount is its owner's to take down.
        Log("Backing file '%s' is no longer served.\n", handle->flatPath);
        return FuseMountOwns(handle);
    }
    if (stat(handle->flatPath, &st) != 0 && errno != ENOENT) {
        // Not reachable is not gone: another user's flat file sits in a folder of its own.
        Log("Backing file '%s' cannot be reached: %s.\n", handle->flatPath, strerror(errno));
        return FALSE;
    }
    if (FileExists(handle->flatPath)) {
        // The flat file is the mounting user's alone; a read-only mount (the media may be
        // read-only too) answers for reading only.
        return FileIO_Access(handle->flatPath,
                             handle->readOnly ? FILEIO_ACCESS_READ : FILEIO_ACCESS_WRITE) ==
               FILEIO_SUCCESS;
    }
    Log("Backing file '%s' has been deleted.  Allowing unmount.\n", handle->flatPath);
    return TRUE;
}

static FuseMountError MountDiskSteps(const QuibDiskLibConnectParams *params, const char *diskPath,
                                     const char *mountDir, uint32 openMode, void *cryptoParam,
                                     FuseDiskHandle **out);

FuseMountError FuseMount_MountDisk(const QuibDiskLibConnectParams *params, const char *diskPath,
                                   const char *mountDir, uint32 openMode, void *cryptoParam,
                                   FuseDiskHandle **out)
{
    *out = NULL;
    FuseMountSetCause(0);
    FuseMountError err = MountDiskSteps(params, diskPath, mountDir, openMode, cryptoParam, out);
    if (err != FUSEMOUNT_SUCCESS && !FuseMountHasDetail() && diskPath != NULL) {
        // Every refusal names what it concerns: the mount folder or the disk.
        bool folder =
            mountDir != NULL && (err == FUSEMOUNT_MOUNTPT_NOT_FOUND ||
                                 err == FUSEMOUNT_MOUNTPT_IN_USE || err == FUSEMOUNT_PERM);
        char *stateDir = FuseMountStateDir();
        std::string what = err == FUSEMOUNT_CANT_MAKE_VAR_DIR
                               ? std::string("the folder '") + stateDir + "'"
                           : folder ? std::string("the folder '") + mountDir + "'"
                                    : std::string("the disk '") + diskPath + "'";
        free(stateDir);
        FuseMountSetDetail(what);
    }
    return err;
}

static FuseMountError MountDiskSteps(const QuibDiskLibConnectParams *params, const char *diskPath,
                                     const char *mountDir, uint32 openMode, void *cryptoParam,
                                     FuseDiskHandle **out)
{
    Log("--- Mounting Virtual Disk: %s ---\n", diskPath != NULL ? diskPath : "");
    if (diskPath == NULL || (openMode & ~(uint32)FUSEMOUNT_OPEN_READ_ONLY) != 0) {
        Log("Error: Invalid open mode when trying to open %s.\n", diskPath ? diskPath : "");
        return FUSEMOUNT_DISK_INVALID;
    }
    Bool remote = params != NULL && params->serverName != NULL;
    if (!remote && !FileExists(diskPath)) {
        Log("File not found: '%s'\n", diskPath);
        if (strchr(diskPath, ':') != NULL) {
            Log("Note: -u, -h, and -F must be specified to mount remote disks.\n");
        }
        return FUSEMOUNT_DISK_NOT_FOUND;
    }
    char *stateDir = FuseMountStateDir();
    uid_t uid = Id_BeginSuperUser();
    // Every mounter trusts the records in it: nobody else may be able to change them.
    Bool made = File_EnsurePrivateDirectoryHierarchy(stateDir, 0755, 0755);
    Id_EndSuperUser(uid);
    if (!made) {
        Log("Failed to create directory: '%s'\n", stateDir);
        free(stateDir);
        return FUSEMOUNT_CANT_MAKE_VAR_DIR;
    }
    free(stateDir);
    if (FuseMount_IsMounted(params, diskPath)) {
        Log("Error: Disk already mounted: '%s'\n", diskPath);
        return FUSEMOUNT_DISK_IS_MOUNTED;
    }
    FuseMountError lockResult = remote ? FUSEMOUNT_SUCCESS : ProbeDiskLock(diskPath, &openMode);
    if (lockResult != FUSEMOUNT_SUCCESS) {
        return lockResult;
    }
    char *canonical = NULL;
    if (mountDir != NULL) {
        FuseMountError err = CheckMountDir(mountDir, &canonical);
        if (err != FUSEMOUNT_SUCCESS) {
            free(canonical);
            return err;
        }
    }
    FuseDiskHandle *h = NULL;
    FuseMountError err = CreateRecord(params, diskPath, canonical, cryptoParam, &h);
    free(canonical);
    if (err != FUSEMOUNT_SUCCESS) {
        return err;
    }
    err = StartDaemon(params, diskPath, openMode, h);
    if (err != FUSEMOUNT_SUCCESS) {
        FuseMountRemoveRecord(h->id);
        FuseMount_CloseHandle(h);
        return err;
    }
    *out = h;
    return FUSEMOUNT_SUCCESS;
}

// The folders of the disk's volumes left empty (unmounted by us or by the user's eject): root
// made them and takes them away, so that the names are free again.
static void RemoveVolumeDirs(const FuseDiskHandle *handle)
{
    uid_t uid = Id_BeginSuperUser();
    for (const FuseMountPartition *p = handle->partitions; p != NULL; p = p->next) {
        rmdir(p->mountPath);  // a folder something is still mounted on stays
    }
    Id_EndSuperUser(uid);
}

// The daemon of an unmounted local disk lets go of the disk's lock as it ends: a mount right
// after waits for that rather than take the disk for one in use.
static void WaitForDaemon(const FuseDiskHandle *handle)
{
    if (handle->isRemote) {
        return;
    }
    for (int i = 0; i < 100; i++) {
        int lockErr = 0;
        void *probe = FileLock_Lock(handle->backingPath, TRUE, 0, &lockErr);
        if (probe != NULL) {
            FileLock_Unlock(handle->backingPath, probe);
            return;
        }
        if (lockErr != 0) {
            return;  // no lock to wait for
        }
        struct timespec pause = {0, 50000000};
        nanosleep(&pause, NULL);
    }
}

// The flat file's mount is taken down; a file system on its loop device that is still being
// unmounted (an eject seen as the volume leaves the mount table, while the kernel still writes
// the volume back and then lets the detached device close the flat file) holds it for a moment
// longer, so a busy mount is tried again for up to five seconds (as long as a detach waits for
// its device to let go) before the unmount fails.
static FuseMountError UnmountFlatFile(const FuseDiskHandle *handle)
{
    FuseMountError err = FuseMountRunUmount(handle->mountPath);
    for (int i = 0; i < 50 && err == FUSEMOUNT_UMOUNT; i++) {
        struct timespec pause = {0, 100 * 1000 * 1000};
        nanosleep(&pause, NULL);
        err = FuseMountRunUmount(handle->mountPath);
    }
    return err;
}

FuseMountError FuseMount_Unmount(FuseDiskHandle *handle, Bool force)
{
    Log("Unmounting disk: %s\n", handle->diskName);
    if (!FuseMountCanUnmount(handle)) {
        return FUSEMOUNT_PERM;
    }
    // A holder that died keeps no handle open.
    FuseMountError dropped = FuseMountDropGoneHolders(handle);
    if (dropped != FUSEMOUNT_SUCCESS && dropped != FUSEMOUNT_DISK_NOT_MOUNTED) {
        return dropped;
    }
    FuseMountError err;
    void *token = FuseMountLockRecord(handle, TRUE, FUSEMOUNT_DISK_NOT_MOUNTED, &err);
    if (token == NULL) {
        return err;
    }
    err = FuseMountReloadRecord(handle);
    if (err == FUSEMOUNT_DISK_NOT_MOUNTED) {
        FuseMountRemoveRecord(handle->id);
    } else if (err == FUSEMOUNT_SUCCESS) {
        if (!force && handle->refCount > 2) {
            err = FUSEMOUNT_OPEN_HANDLES;
        } else if (!FuseMountCanUnmount(handle)) {
            err = FUSEMOUNT_PERM;
        } else {
            err = UnmountFlatFile(handle);
            if (err == FUSEMOUNT_SUCCESS) {
                RemoveVolumeDirs(handle);
                FuseMountRemoveRecord(handle->id);
            }
        }
    }
    FuseMountUnlockRecord(handle, token);
    if (err == FUSEMOUNT_SUCCESS) {
        WaitForDaemon(handle);
    }
    return err;
}

// Present as a regular file, or unknown because stat failed for another reason.
static bool Present(const char *path, bool remote)
{
    struct stat st;
    if (remote) {
        return true;
    }
    if (stat(path, &st) == 0) {
        return S_ISREG(st.st_mode);
    }
    return errno != ENOENT;
}

// A local disk file renamed or moved while mounted is not gone: its daemon serves it by the
// file itself, and the flat file shows the file's link count, which only a removal takes to 0.
static bool StillLinked(const FuseDiskHandle *h)
{
    struct stat st;
    return !h->isRemote && stat(h->flatPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 0;
}

// The daemon of a mount is gone when its flat file answers "not connected".
static bool DaemonGone(const FuseDiskHandle *h)
{
    struct stat st;
    return !h->isRemote && stat(h->flatPath, &st) != 0 && errno == ENOTCONN;
}

// A loop device attached before the record named it is found by its backing flat file.
static void FindRootDevice(FuseDiskHandle *h)
{
    if (h->rootBSDDev != NULL) {
        return;
    }
    h->rootBSDDev = FuseMountFindLoopDevice(h->flatPath);
    if (h->rootBSDDev != NULL) {
        Log("Stale mount of %s: loop device %s found by its flat file\n", h->diskName,
            h->rootBSDDev);
    }
}

// Takes down a mount whose daemon died: its volumes and its flat file unmounted lazily (the
// dead file system answers nothing), its loop device detached, its record removed.
static FuseMountError CleanDeadMount(FuseDiskHandle *h)
{
    Log("Stale mount of %s: its daemon is gone\n", h->diskName);
    for (const FuseMountPartition *p = h->partitions; p != NULL; p = p->next) {
        if (FuseMountRunUmountLazy(p->mountPath) == FUSEMOUNT_SUCCESS) {
            uid_t uid = Id_BeginSuperUser();
            rmdir(p->mountPath);
            Id_EndSuperUser(uid);
            Log("Stale mount of %s: unmounted volume %s\n", h->diskName, p->mountPath);
        }
    }
    if (h->rootBSDDev != NULL && access(h->rootBSDDev, F_OK) == 0) {
        uid_t uid = Id_BeginSuperUser();
        bool detached = DiskImages_Detach(h->rootBSDDev, h->flatPath);
        Id_EndSuperUser(uid);
        Log("Stale mount of %s: %s loop device %s\n", h->diskName,
            detached ? "detached" : "could not detach", h->rootBSDDev);
    }
    FuseMountError err = FuseMountRunUmountLazy(h->mountPath);
    if (err != FUSEMOUNT_SUCCESS) {
        Log("Stale mount of %s: cannot unmount %s\n", h->diskName, h->mountPath);
        return err;
    }
    FuseMountRemoveRecord(h->id);
    Log("Stale mount of %s: unmounted %s and removed its record\n", h->diskName, h->mountPath);
    return FUSEMOUNT_SUCCESS;
}

static FuseMountError CleanOne(FuseDiskHandle *h)
{
    if (!FuseMountOwns(h)) {
        return FUSEMOUNT_SUCCESS;  // another user's mount is that user's to clear
    }
    int parts = 0;
    // A client killed mid-mount keeps its reference: that one no longer holds the mount.
    FuseMountError err = FuseMountDropGoneHolders(h);
    if (err == FUSEMOUNT_SUCCESS) {
        err = FuseMount_GetPartitionMounts(h, NULL, &parts);
    }
    if (err != FUSEMOUNT_SUCCESS) {
        return err;
    }
    FindRootDevice(h);
    if (DaemonGone(h)) {
        return CleanDeadMount(h);
    }
    // A folder that is no longer this engine's live mount serves no flat file, whatever lies
    // in it.
    bool flat = Present(h->flatPath, false) && FuseMountIsLiveMount(h->mountPath);
    bool backing = Present(h->backingPath, h->isRemote) || StillLinked(h);
    if (backing && !flat) {
        return FuseMountRemoveRecord(h->id);
    }
    if (parts == 0 && h->privateFlatFile) {
        // The device stays on its backing file until it is detached: no unmount under it.
        err = FuseMount_DetachRootDevice(h);
        if (err != FUSEMOUNT_SUCCESS) {
            Log("Cannot detach disk: %s\n", h->diskName);
            return err;
        }
        err = FuseMount_Unmount(h, FALSE);
        if (err == FUSEMOUNT_SUCCESS || err == FUSEMOUNT_MOUNTPT_NOT_FOUND ||
            err == FUSEMOUNT_DISK_NOT_FOUND) {
            return FUSEMOUNT_SUCCESS;
        }
        Log("Cannot unmount disk: %s\n", h->diskName);
        return err;
    }
    if (!backing && FuseMount_DetachRootDevice(h) == FUSEMOUNT_SUCCESS) {
        return FuseMount_Unmount(h, TRUE);
    }
    return FUSEMOUNT_SUCCESS;
}

FuseMountError FuseMount_CleanupStale(void)
{
    FuseDiskHandle **handles;
    int count;
    FuseMountError result = FuseMountListHandles(&handles, &count);
    for (int i = 0; i < count && result == FUSEMOUNT_SUCCESS; i++) {
        result = CleanOne(handles[i]);
    }
    FuseMountFreeHandleList(handles, count);
    return result;
}

// Whether a process other than this lister (whose listing holds one) holds a reference on the
// record; the gone ones are dropped first. A mount under way holds one.
static bool AnotherHolderRunning(const FuseDiskHandle *h)
{
    int holders = 0;
    for (const char *c = h->holders != NULL ? h->holders : ""; *c != '\0'; c++) {
        holders += *c != ' ' && (c == h->holders || c[-1] == ' ');
    }
    return holders > 1;
}

FuseMountError FuseMount_ClearStale(void)
{
    FuseDiskHandle **handles;
    int count;
    FuseMountError result = FuseMountListHandles(&handles, &count);
    for (int i = 0; i < count; i++) {
        FuseDiskHandle *h = handles[i];
        if (!FuseMountOwns(h) || FuseMountDropGoneHolders(h) != FUSEMOUNT_SUCCESS ||
            FuseMountReloadRecord(h) != FUSEMOUNT_SUCCESS) {
            continue;
        }
        FuseMountError err = FUSEMOUNT_SUCCESS;
        if (DaemonGone(h)) {
            FindRootDevice(h);
            err = CleanDeadMount(h);
        } else if (!FuseMountIsLiveMount(h->mountPath) && !AnotherHolderRunning(h)) {
            Log("Stale mount of %s: %s is not mounted\n", h->diskName, h->mountPath);
            err = FuseMountRemoveRecord(h->id);
        }
        if (result == FUSEMOUNT_SUCCESS) {
            result = err;
        }
    }
    FuseMountFreeHandleList(handles, count);
    return result;
}

// The mount that has dir as its flat file's folder or as one of its volumes (caller closes
// it), or NULL.
static FuseDiskHandle *FindByMountPoint(const char *dir)
{
    FuseDiskHandle **handles;
    int count;
    FuseMountListHandles(&handles, &count);
    return FuseMountTakeMatch(handles, count, [dir](const FuseDiskHandle *h) {
        bool match = strcmp(h->mountPath, dir) == 0;
        for (const FuseMountPartition *p = h->partitions; p != NULL && !match; p = p->next) {
            match = strcmp(p->mountPath, dir) == 0;
        }
        return match;
    });
}

FuseMountError FuseMount_UnmountAt(const char *mountPoint, Bool force)
{
    char *dir = mountPoint != NULL ? Util_GetCanonicalPath(mountPoint) : NULL;
    if (dir == NULL) {
        return FUSEMOUNT_MOUNTPT_NOT_FOUND;
    }
    FuseDiskHandle *h = FindByMountPoint(dir);
    free(dir);
    if (h == NULL) {
        return FUSEMOUNT_MOUNTPT_EMPTY;
    }
    // Another user's disk keeps its volumes too, not only its flat file.
    if (!FuseMountOwns(h) || !FuseMountCanUnmount(h)) {
        FuseMount_CloseHandle(h);
        return FUSEMOUNT_PERM;
    }
    if (DaemonGone(h)) {
        FuseMountError err = CleanDeadMount(h);
        FuseMount_CloseHandle(h);
        return err;
    }
    char **paths = NULL;
    int count = 0;
    // A holder that died keeps no handle open.
    FuseMountError err = FuseMountDropGoneHolders(h);
    if (err == FUSEMOUNT_SUCCESS) {
        err = FuseMount_GetPartitionMounts(h, &paths, &count);
    }
    // This lookup holds one reference beside the mount's own; more are other users.
    if (err == FUSEMOUNT_SUCCESS && !force && h->refCount > 2) {
        err = FUSEMOUNT_OPEN_HANDLES;
    }
    for (int i = 0; i < count; i++) {
        if (err == FUSEMOUNT_SUCCESS) {
            err = FuseMountRunUmount(paths[i]);
        }
        if (err == FUSEMOUNT_SUCCESS) {
            err = FuseMountRemovePartition(h, paths[i]);
            uid_t uid = Id_BeginSuperUser();
            rmdir(paths[i]);
            Id_EndSuperUser(uid);
        }
        free(paths[i]);
    }
    free(paths);
    if (err == FUSEMOUNT_SUCCESS) {
        err = FuseMount_DetachRootDevice(h);
    }
    if (err == FUSEMOUNT_SUCCESS) {
        err = FuseMount_Unmount(h, force);
    }
    FuseMount_CloseHandle(h);
    return err;
}
