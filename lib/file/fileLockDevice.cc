// Device locks: a file "LCK..<device>" in the host's lock folder holds the owner's process id
// and machine ID. The file is written under a temporary name and linked into place, so a lock
// file is never seen half written; lock files of dead processes of this host are removed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "err.h"
#include "fileLock.h"
#include "fileLockInt.h"
#include "id.h"
#include "locations.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "vm_assert.h"

#define FILELOCK_DEVICE_LINE_SIZE 1000

// The name becomes part of a path that is created and removed as the super-user.
static Bool FileLockValidDeviceName(const char *deviceName)
{
    if (deviceName == NULL || *deviceName == '\0' || strchr(deviceName, '/') != NULL ||
        strstr(deviceName, "..") != NULL || strcmp(deviceName, ".") == 0) {
        Warning("FILE: Invalid device name '%s'.\n", deviceName != NULL ? deviceName : "(null)");
        return FALSE;
    }
    return TRUE;
}

static char *FileLockDeviceLockPath(const char *deviceName)
{
    char *dir = Location_HostPath(LOCATION_HOST_LOCK);
    char *path = Str_Asprintf(NULL, "%s/LCK..%s", dir, deviceName);
    VERIFY(path != NULL);
    free(dir);
    return path;
}

static char *FileLockDeviceTempPath(const char *deviceName, int pid)
{
    char *dir = Location_HostPath(LOCATION_HOST_LOCK);
    char *path = Str_Asprintf(NULL, "%s/LTMP..%s.t%05d", dir, deviceName, pid);
    VERIFY(path != NULL);
    free(dir);
    return path;
}

static Bool RemoveStaleLockFile(const char *lockFileName, Bool superUser)
{
    Log("FILE: Found a previous instance of lock file '%s'. It will be removed automatically.\n",
        lockFileName);
    uid_t uid = superUser ? Id_BeginSuperUser() : (uid_t)-1;
    int result = Posix_Unlink(lockFileName);
    int error = errno;
    if (superUser) {
        Id_EndSuperUser(uid);
    }
    // Gone already is as good as removed.
    if (result != 0 && error != ENOENT) {
        Warning("FILE: Failed to remove stale lock file %s (%s).\n", lockFileName,
                Err_Errno2String(error));
        errno = error;
        return FALSE;
    }
    return TRUE;
}

// Creates the temporary file exclusively; one left behind by an earlier process with this
// pid is removed first. Symbolic links are never followed.
static int FileLockCreateTemp(const char *tempName)
{
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    int fd = Posix_Open(tempName, flags, 0444);
    if (fd < 0 && errno == EEXIST && Posix_Unlink(tempName) == 0) {
        fd = Posix_Open(tempName, flags, 0444);
    }
    return fd;
}

// Writes line into a temporary file and links it to the lock file's name.
static FileLockFileStep FileLockCreateDeviceLock(const char *lockFileName, const char *tempName,
                                                 const char *line)
{
    int fd = FileLockCreateTemp(tempName);
    if (fd < 0) {
        Log("FILE: Failed to create new lock file %s (%s).\n", tempName, Err_ErrString());
        return FILELOCK_FILE_ERROR;
    }
    size_t length = strlen(line);
    ssize_t written = write(fd, line, length);
    int error = errno;
    close(fd);

    FileLockFileStep step;
    if (written != (ssize_t)length) {
        Log("FILE: Failed to write to new lock file %s (%s).\n", tempName,
            written < 0 ? Err_Errno2String(error) : "short write");
        step = FILELOCK_FILE_ERROR;
    } else if (Posix_Link(tempName, lockFileName) == 0) {
        step = FILELOCK_FILE_HELD_BY_US;
    } else if (errno == EEXIST) {
        step = FILELOCK_FILE_HELD_BY_OTHERS;
    } else {
        Log("FILE: Failed to link lock file %s (%s).\n", lockFileName, Err_ErrString());
        step = FILELOCK_FILE_ERROR;
    }
    if (Posix_Unlink(tempName) != 0) {
        Log("FILE: Failed to remove temporary lock file %s (%s).\n", tempName, Err_ErrString());
    }
    return step;
}

// Reads the first line of the file, at most FILELOCK_DEVICE_LINE_SIZE - 1 bytes of it.
static Bool FileLockReadLine(int fd, char *line, size_t size, int *error)
{
    size_t length = 0;
    ssize_t n = 0;
    while (length < size - 1 && (n = read(fd, line + length, size - 1 - length)) != 0) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = errno;
            return FALSE;
        }
        length += n;
        if (memchr(line, '\n', length) != NULL) {
            break;
        }
    }
    line[length] = '\0';
    *error = 0;
    return length > 0;
}

// Reads the owner line; FALSE when the file holds none.
static Bool FileLockReadOwner(const char *lockFileName, int fd, int *pid, char *machineID)
{
    char line[FILELOCK_DEVICE_LINE_SIZE];
    int error;
    if (!FileLockReadLine(fd, line, sizeof line, &error)) {
        Log("FILE: Failed to read line from lock file %s (%s).\n", lockFileName,
            error != 0 ? Err_Errno2String(error) : "empty file");
        return FALSE;
    }
    if (sscanf(line, "%d %999s", pid, machineID) != 2) {
        Warning("FILE: Badly formatted lock file %s.\n", lockFileName);
        return FALSE;
    }
    return TRUE;
}

// Opens an existing lock file that is a regular file (not through a link); -1 on failure.
static int FileLockOpenExisting(const char *lockFileName, struct stat *st)
{
    int fd = Posix_Open(lockFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0 && (fstat(fd, st) != 0 || !S_ISREG(st->st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0) {
        int error = errno;
        Log("FILE: Failed to open existing lock file %s (%s).\n", lockFileName,
            Err_Errno2String(error));
        errno = error;
    }
    return fd;
}

// Every remover of a stale file holds that file's flock while it checks that the name still
// leads to it and removes it; so no locker removes a fresh lock that replaced the stale one.
static FileLockFileStep FileLockRemoveIfUnchanged(const char *lockFileName, int fd,
                                                  const struct stat *examined, Bool superUser)
{
    int result;
    while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        int error = errno;
        Log("FILE: Failed to lock stale lock file %s (%s).\n", lockFileName,
            Err_Errno2String(error));
        errno = error;
        return FILELOCK_FILE_ERROR;
    }
    struct stat current;
    if (Posix_Lstat(lockFileName, &current) != 0 || current.st_dev != examined->st_dev ||
        current.st_ino != examined->st_ino) {
        return FILELOCK_FILE_START_OVER;
    }
    return RemoveStaleLockFile(lockFileName, superUser) ? FILELOCK_FILE_START_OVER
                                                        : FILELOCK_FILE_ERROR;
}

FileLockFileStep FileLockExamineLockFile(const char *lockFileName, Bool superUser)
{
    struct stat examined;
    int fd = FileLockOpenExisting(lockFileName, &examined);
    if (fd < 0) {
        return errno == ENOENT ? FILELOCK_FILE_START_OVER : FILELOCK_FILE_ERROR;
    }
    int pid;
    char machineID[FILELOCK_DEVICE_LINE_SIZE];
    FileLockFileStep step;
    if (FileLockReadOwner(lockFileName, fd, &pid, machineID) &&
        (strcmp(machineID, FileLockGetMachineID()) != 0 || FileLockIsValidProcess(pid))) {
        step = FILELOCK_FILE_HELD_BY_OTHERS;
    } else {
        step = FileLockRemoveIfUnchanged(lockFileName, fd, &examined, superUser);
    }
    int error = errno;
    close(fd);
    errno = error;
    return step;
}

int FileLock_LockDevice(const char *deviceName)
{
    if (!FileLockValidDeviceName(deviceName)) {
        return -1;
    }
    char *lockFileName = FileLockDeviceLockPath(deviceName);
    char *tempName = FileLockDeviceTempPath(deviceName, FileLockGetPid());
    char line[FILELOCK_DEVICE_LINE_SIZE];
    Str_Snprintf(line, sizeof line, "%d %s\n", FileLockGetPid(), FileLockGetMachineID());

    uid_t uid = Id_BeginSuperUser();
    FileLockFileStep step;
    do {
        step = FileLockCreateDeviceLock(lockFileName, tempName, line);
        if (step == FILELOCK_FILE_HELD_BY_OTHERS) {
            step = FileLockExamineLockFile(lockFileName, TRUE);
        }
    } while (step == FILELOCK_FILE_START_OVER);
    Id_EndSuperUser(uid);

    free(lockFileName);
    free(tempName);
    return step;
}

Bool FileLock_UnlockDevice(const char *deviceName)
{
    if (!FileLockValidDeviceName(deviceName)) {
        return FALSE;
    }
    char *lockFileName = FileLockDeviceLockPath(deviceName);
    uid_t uid = Id_BeginSuperUser();
    int result = Posix_Unlink(lockFileName);
    int error = errno;
    Id_EndSuperUser(uid);
    if (result != 0) {
        Log("FILE: Cannot remove lock file %s (%s).\n", lockFileName, Err_Errno2String(error));
    }
    free(lockFileName);
    return result == 0;
}
