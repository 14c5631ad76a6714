// The public lock operations, the identity written into member files (machine, process and
// its start time), owner validity, and the clean-up of stale locks.
#include "fileLock.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base64.h"
#include "err.h"
#include "file.h"
#include "fileInt.h"
#include "fileLockInt.h"
#include "hostinfo.h"
#include "id.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "unicode.h"
#include "utilMem.h"
#include "uuid.h"
#include "vm_assert.h"

#define FILELOCK_SUFFIX ".lck"
#define FILELOCK_OLD_ID_BYTES 12
#define FILELOCK_NEW_ID_PREFIX "uuid="
#define USEC_PER_SEC 1000000ULL

FileLockOptions fileLockOptions;

void FileLock_Init(int lockerPid, Bool userWorld)
{
    fileLockOptions.lockerPid = lockerPid;
    fileLockOptions.userWorld = userWorld;
}

/*
 * Identity.
 */

// Publishes a value computed once per process; the thread that loses the race frees its copy.
static const char *FileLockPublish(std::atomic<char *> &slot, char *candidate)
{
    char *expected = NULL;
    if (!slot.compare_exchange_strong(expected, candidate)) {
        free(candidate);
        return expected;
    }
    return candidate;
}

// The host's old-style identity: the host-name hash and the hardware id in memory byte order,
// in Base64 with "/" turned into "-".
static const char *GetOldMachineID(void)
{
    static std::atomic<char *> oldMachineID;
    const char *id = oldMachineID.load();
    if (id != NULL) {
        return id;
    }
    uint32 hashValue;
    uint64 hardwareID;
    Hostinfo_MachineID(&hashValue, &hardwareID);
    uint8 raw[FILELOCK_OLD_ID_BYTES];
    memcpy(raw, &hashValue, sizeof hashValue);
    memcpy(raw + sizeof hashValue, &hardwareID, sizeof hardwareID);

    char encoded[2 * FILELOCK_OLD_ID_BYTES];
    VERIFY(Base64_Encode(raw, sizeof raw, encoded, sizeof encoded, NULL));
    for (char *p = encoded; *p != '\0'; p++) {
        if (*p == '/') {
            *p = '-';
        }
    }
    return FileLockPublish(oldMachineID, Util_SafeStrdup(encoded));
}

const char *FileLockGetMachineID(void)
{
    static std::atomic<char *> machineID;
    const char *id = machineID.load();
    if (id != NULL) {
        return id;
    }
    char *hostUUID = UUID_GetHostUUID();
    if (hostUUID == NULL) {
        return FileLockPublish(machineID, Util_SafeStrdup(GetOldMachineID()));
    }
    for (char *p = hostUUID; *p != '\0'; p++) {
        if (isspace((unsigned char)*p)) {
            *p = '-';
        }
    }
    char *candidate = Str_Asprintf(NULL, FILELOCK_NEW_ID_PREFIX "%s", hostUUID);
    free(hostUUID);
    VERIFY(candidate != NULL);
    return FileLockPublish(machineID, candidate);
}

// Decodes an old-style ID into its 12 bytes.
static Bool FileLockDecodeOldID(const char *id, uint8 raw[FILELOCK_OLD_ID_BYTES])
{
    std::string base64(id);
    for (char &c : base64) {
        if (c == '-') {
            c = '/';
        }
    }
    uint8 *decoded = NULL;
    size_t length = 0;
    Bool ok =
        Base64_EasyDecode(base64.c_str(), &decoded, &length) && length == FILELOCK_OLD_ID_BYTES;
    if (ok) {
        memcpy(raw, decoded, FILELOCK_OLD_ID_BYTES);
    }
    free(decoded);
    return ok;
}

// Old-style IDs of the same host agree in their hardware id (bytes 4 to 11); the host-name
// hash may differ after a rename.
static Bool OldMachineIDMatch(const char *first, const char *second)
{
    uint8 rawFirst[FILELOCK_OLD_ID_BYTES];
    uint8 rawSecond[FILELOCK_OLD_ID_BYTES];
    if (!FileLockDecodeOldID(first, rawFirst)) {
        Warning("%s: unexpected decode problem #1 (%s)\n", "OldMachineIDMatch", first);
        return FALSE;
    }
    if (!FileLockDecodeOldID(second, rawSecond)) {
        Warning("%s: unexpected decode problem #2 (%s)\n", "OldMachineIDMatch", second);
        return FALSE;
    }
    return memcmp(rawFirst + 4, rawSecond + 4, FILELOCK_OLD_ID_BYTES - 4) == 0;
}

static Bool FileLockIsNewStyleID(const char *id)
{
    return strncmp(id, FILELOCK_NEW_ID_PREFIX, strlen(FILELOCK_NEW_ID_PREFIX)) == 0;
}

Bool FileLockMachineIDMatch(const char *hostMachineID, const char *otherMachineID)
{
    if (FileLockIsNewStyleID(hostMachineID)) {
        if (FileLockIsNewStyleID(otherMachineID)) {
            size_t prefix = strlen(FILELOCK_NEW_ID_PREFIX);
            return strcmp(hostMachineID + prefix, otherMachineID + prefix) == 0;
        }
        return OldMachineIDMatch(GetOldMachineID(), otherMachineID);
    }
    if (FileLockIsNewStyleID(otherMachineID)) {
        return FALSE;
    }
    return strcmp(hostMachineID, otherMachineID) == 0;
}

int FileLockGetPid(void)
{
    return fileLockOptions.lockerPid > 0 ? fileLockOptions.lockerPid : (int)getpid();
}

int FileLockLockerPidFor(int processPid)
{
    return fileLockOptions.lockerPid > 0 ? fileLockOptions.lockerPid : processPid;
}

char *FileLockGetExecutionID(void)
{
    char *id = Str_Asprintf(NULL, "%d", FileLockGetPid());
    VERIFY(id != NULL);
    return id;
}

// The boot time in seconds since 1970 from /proc/stat; 0 when unknown. It is read once: a
// later reading moves only by whole seconds (the clock set), which start time comparisons
// allow for.
static uint64 FileLockReadBootTime(void);
static uint64 FileLockBootTime(void)
{
    static std::atomic<uint64> known{0};
    uint64 bootTime = known.load(std::memory_order_relaxed);
    if (bootTime == 0) {
        bootTime = FileLockReadBootTime();
        known.store(bootTime, std::memory_order_relaxed);
    }
    return bootTime;
}

static uint64 FileLockReadBootTime(void)
{
    FILE *stream = fopen("/proc/stat", "r");
    if (stream == NULL) {
        return 0;
    }
    char line[256];
    unsigned long long bootTime = 0;
    while (fgets(line, sizeof line, stream) != NULL) {
        if (sscanf(line, "btime %llu", &bootTime) == 1) {
            break;
        }
    }
    fclose(stream);
    return bootTime;
}

// The start time of the process in clock ticks since boot: field 22 of /proc/<pid>/stat,
// counted after the command name, which may itself hold spaces and parentheses.
// The text of "/proc/<pid>/stat" after the command's closing parenthesis: " <state> <ppid> ...".
static Bool FileLockProcStat(int pid, char *stat, size_t size, const char **fields)
{
    char path[64];
    Str_Sprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        return FALSE;
    }
    ssize_t got = read(fd, stat, size - 1);
    int readErrno = errno;
    close(fd);
    if (got <= 0) {
        errno = got == 0 ? EIO : readErrno;
        return FALSE;
    }
    stat[got] = '\0';
    const char *p = strrchr(stat, ')');
    if (p == NULL) {
        errno = EIO;
        return FALSE;
    }
    *fields = p + 1;
    return TRUE;
}

// A process that has exited but is not yet reaped holds nothing any more.
static Bool FileLockIsZombie(int pid)
{
    char stat[1024];
    const char *p;
    return FileLockProcStat(pid, stat, sizeof stat, &p) && p[0] == ' ' && p[1] == 'Z';
}

static Bool FileLockStartTicks(int pid, uint64 *ticks)
{
    char stat[1024];
    const char *p;
    if (!FileLockProcStat(pid, stat, sizeof stat, &p)) {
        return FALSE;
    }
    for (int field = 3; field < 22 && p != NULL; field++) {
        p = strchr(p + 1, ' ');
    }
    unsigned long long value;
    if (p == NULL || sscanf(p, " %llu", &value) != 1) {
        errno = EIO;
        return FALSE;
    }
    *ticks = value;
    return TRUE;
}

uint64 ProcessCreationTime(int pid)
{
    uint64 ticks;
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    uint64 bootTime = FileLockBootTime();
    if (!FileLockStartTicks(pid, &ticks) || ticksPerSecond <= 0 || bootTime == 0) {
        Warning("FILE: %s sysctl for pid %d failed: %s\n", "ProcessCreationTime", pid,
                Err_Errno2String(errno));
        return 0;
    }
    return bootTime * USEC_PER_SEC + ticks * USEC_PER_SEC / (uint64)ticksPerSecond;
}

// The creation time of the locking process, whose pid is given, kept for as long as the
// locker's pid stays the same (a forked child or another locker pid reads its own).
static uint64 FileLockOwnCreationTime(int pid)
{
    static std::mutex guard;
    static int knownPid = 0;
    static uint64 knownTime = 0;
    std::lock_guard<std::mutex> lock(guard);
    if (pid != knownPid || knownTime == 0) {
        knownTime = ProcessCreationTime(pid);
        knownPid = pid;
    }
    return knownTime;
}

Bool FileLockIsValidProcess(int pid)
{
    // 0 and negative numbers name process groups, never the owner of a member.
    if (pid <= 0) {
        return FALSE;
    }
    uid_t uid = Id_BeginSuperUser();
    int result = kill(pid, 0);
    int error = errno;
    Id_EndSuperUser(uid);
    if (result == 0 || error == EPERM) {
        return !FileLockIsZombie(pid);
    }
    if (error == ESRCH) {
        return FALSE;
    }
    Log("FILE: %s Unexpected errno (%d), assuming valid.\n", "FileLockIsValidProcess", error);
    return TRUE;
}

// Start times are kept in ticks since boot and turned into wall-clock time through the boot
// time, which moves by whole seconds when the clock is set. Two readings of one process
// therefore differ by whole seconds at most; a reused pid almost never does.
static Bool FileLockSameStartTime(uint64 recorded, uint64 current)
{
    uint64 difference = recorded > current ? recorded - current : current - recorded;
    return difference % USEC_PER_SEC == 0;
}

int FileLockOwnPid(void)
{
    return FileLockOwnPidFor((int)getpid());
}

int FileLockOwnPidFor(int processPid)
{
    int locker = fileLockOptions.lockerPid;
    return locker <= 0 || locker == processPid ? processPid : 0;
}

Bool FileLockValidOwner(const char *executionID, const char *payload)
{
    return FileLockValidOwnerFor(executionID, payload, FileLockOwnPid());
}

Bool FileLockValidOwnerFor(const char *executionID, const char *payload, int ownPid)
{
    long long number;
    if (!FileLockScanSigned(executionID, &number)) {
        Warning("FILE: %s pid conversion error on %s. Assuming valid.\n", "FileLockValidOwner",
                executionID);
        return TRUE;
    }
    int pid = (int)number;
    // This very process, locking under its own pid, needs no probe.
    Bool self = ownPid != 0 && pid == ownPid;
    if (!self && !FileLockIsValidProcess(pid)) {
        return FALSE;
    }
    if (payload == NULL) {
        return TRUE;
    }
    unsigned long long recorded;
    if (!FileLockScanUnsigned(payload, &recorded)) {
        Warning("FILE: %s payload conversion error on %s. Assuming valid.\n", "FileLockValidOwner",
                payload);
        return TRUE;
    }
    uint64 current = self ? FileLockOwnCreationTime(ownPid) : ProcessCreationTime(pid);
    return recorded == 0 || current == 0 || FileLockSameStartTime(recorded, current);
}

/*
 * Paths.
 */

Unicode FileLockNormalizePath(ConstUnicode filePath)
{
    // A plain path is its own normal form when its look found no link before its last
    // component; a missing file is no link, and its full path is the path.
    if (Posix_LookAtPlainPath(filePath, TRUE) != POSIX_PLAIN_RESOLVE) {
        return Unicode_Duplicate(filePath);
    }
    struct stat st;
    if (Posix_Lstat(filePath, &st) != 0 || !S_ISLNK(st.st_mode)) {
        return File_FullPath(filePath);
    }
    // The link itself is locked, not its target.
    Unicode dirName = NULL;
    Unicode baseName = NULL;
    File_GetPathName(filePath, &dirName, &baseName);
    const char *dir = dirName[0] != '\0' ? dirName : filePath[0] == '/' ? "/" : ".";
    Unicode fullDir = File_FullPath(dir);
    Unicode result = fullDir == NULL ? NULL : File_PathJoin(fullDir, baseName);
    Unicode_Free(fullDir);
    Unicode_Free(dirName);
    Unicode_Free(baseName);
    return result;
}

/*
 * Public operations.
 */

void *FileLock_Lock(ConstUnicode filePath, Bool readOnly, uint32 msecMaxWaitTime, int *err)
{
    VERIFY(filePath != NULL && err != NULL);
    Unicode normalized = FileLockNormalizePath(filePath);
    if (normalized == NULL) {
        *err = EINVAL;
        return NULL;
    }
    int processPid = (int)getpid();
    char creationTime[32];
    Str_Sprintf(creationTime, sizeof creationTime, "%llu",
                (unsigned long long)FileLockOwnCreationTime(FileLockLockerPidFor(processPid)));
    void *token =
        FileLockIntrinsic(normalized, !readOnly, msecMaxWaitTime, creationTime, processPid, err);
    Unicode_Free(normalized);
    return token;
}

int FileLock_Unlock(ConstUnicode filePath, const void *lockToken)
{
    VERIFY(filePath != NULL && lockToken != NULL);
    // The token names the lock directory; the path is only checked, and only a relative one
    // can fail to normalise.
    if (filePath[0] != '/') {
        Unicode normalized = FileLockNormalizePath(filePath);
        if (normalized == NULL) {
            return EINVAL;
        }
        Unicode_Free(normalized);
    }
    return FileUnlockIntrinsic(lockToken);
}

Bool FileLock_IsLocked(ConstUnicode filePath, int *err)
{
    VERIFY(filePath != NULL);
    Unicode normalized = FileLockNormalizePath(filePath);
    if (normalized == NULL) {
        if (err != NULL) {
            *err = EINVAL;
        }
        return FALSE;
    }
    Bool locked = FileLockIsLocked(normalized, err);
    Unicode_Free(normalized);
    return locked;
}

int FileLock_DeleteFileRUX(ConstUnicode filePath)
{
    VERIFY(filePath != NULL);
    Unicode normalized = FileLockNormalizePath(filePath);
    if (normalized == NULL) {
        return EINVAL;
    }
    int err = FileLockHackRUX(normalized);
    Unicode_Free(normalized);
    return err;
}

/*
 * Clean-up operations.
 */

static Bool FileLockHasSuffix(const char *name)
{
    size_t length = strlen(name);
    size_t suffix = strlen(FILELOCK_SUFFIX);
    return length >= suffix && strcmp(name + length - suffix, FILELOCK_SUFFIX) == 0;
}

// The folder that holds path ("." for a bare name).
static std::string FileLockParentOf(ConstUnicode path)
{
    const char *slash = strrchr(path, '/');
    if (slash == NULL) {
        return ".";
    }
    return slash == path ? "/" : std::string(path, slash - path);
}

// Deletes a file; ENOENT counts as success.
static int FileLockDeleteEntry(const std::string &path)
{
    int err = FileDeletion(path.c_str(), FALSE);
    if (err == EISDIR) {
        err = FileRemoveDirectory(path.c_str());
    }
    return err == ENOENT ? 0 : err;
}

int FileLock_DeleteLockFiles(ConstUnicode path)
{
    VERIFY(path != NULL);
    std::string lockDir = std::string(path) + FILELOCK_SUFFIX;
    FileData data;
    int err = FileAttributes(lockDir.c_str(), &data);
    if (err != 0) {
        return err == ENOENT ? 0 : err;
    }
    if (data.fileType == FILE_TYPE_REGULAR) {
        return FileLockDeleteEntry(lockDir);
    }
    if (data.fileType != FILE_TYPE_DIRECTORY) {
        return EINVAL;
    }
    Unicode *names = NULL;
    int count = File_ListDirectory(lockDir.c_str(), &names);
    for (int i = 0; i < count && err == 0; i++) {
        err = FileLockDeleteEntry(lockDir + "/" + names[i]);
    }
    Unicode_FreeList(names, count);
    if (err == 0) {
        err = FileRemoveDirectory(lockDir.c_str());
        err = err == ENOENT ? 0 : err;
    }
    return err;
}

// An old-style lock is one plain file: every "*.lck" file beside it goes.
static int FileLockDeleteOldStyleLocks(const std::string &folder)
{
    Unicode *names = NULL;
    int count = File_ListDirectory(folder.c_str(), &names);
    if (count == -1) {
        return errno;
    }
    int err = 0;
    for (int i = 0; i < count && err == 0; i++) {
        std::string entry = folder + "/" + names[i];
        FileData data;
        if (FileLockHasSuffix(names[i]) && FileAttributes(entry.c_str(), &data) == 0 &&
            data.fileType == FILE_TYPE_REGULAR) {
            err = FileLockDeleteEntry(entry);
        }
    }
    Unicode_FreeList(names, count);
    return err;
}

// Visits each valid member of lockDir with its values; a visitor result other than 0 ends the
// walk. Members that vanish (or were problematic and got removed) are skipped.
template <typename Visitor>
static int FileLockForEachMember(const std::string &lockDir, Visitor visit)
{
    Unicode *names = NULL;
    int count = File_ListDirectory(lockDir.c_str(), &names);
    if (count == -1) {
        return errno;
    }
    int err = 0;
    for (int i = 0; i < count && err == 0; i++) {
        if (!FileLockValidName(names[i]) || names[i][0] != 'M') {
            continue;
        }
        char buffer[FILELOCK_DATA_SIZE + 1];
        LockValues values = {};
        err = FileLockMemberValues(lockDir.c_str(), names[i], buffer, FILELOCK_DATA_SIZE, &values);
        if (err == 0) {
            err = visit(names[i], values);
            Unicode_Free(values.memberName);
        }
        err = err == ENOENT ? 0 : err;
    }
    Unicode_FreeList(names, count);
    return err;
}

static int FileLockRemoveMember(const std::string &lockDir, const char *name)
{
    return FileLockDeleteEntry(lockDir + "/" + name);
}

// Removes the members of dead local owners; EBUSY for a live one. The machine IDs of other
// hosts' members are collected.
static int FileLockCleanupMembers(const std::string &lockDir, std::vector<std::string> *others)
{
    const char *myMachineID = FileLockGetMachineID();
    return FileLockForEachMember(lockDir, [&](const char *name, const LockValues &values) {
        if (FileLockMachineIDMatch(myMachineID, values.machineID)) {
            if (FileLockValidOwner(values.executionID, values.payload)) {
                return EBUSY;
            }
            return FileLockRemoveMember(lockDir, name);
        }
        std::string id(values.machineID);
        if (std::find(others->begin(), others->end(), id) == others->end()) {
            others->push_back(id);
        }
        return 0;
    });
}

// Removes the members of the given hosts from every lock directory in folder.
static int FileLockRemoveHostsMembers(const std::string &folder,
                                      const std::vector<std::string> &hosts)
{
    Unicode *names = NULL;
    int count = File_ListDirectory(folder.c_str(), &names);
    if (count == -1) {
        return errno;
    }
    int err = 0;
    for (int i = 0; i < count && err == 0; i++) {
        std::string lockDir = folder + "/" + names[i];
        FileData data;
        if (!FileLockHasSuffix(names[i]) || FileAttributes(lockDir.c_str(), &data) != 0 ||
            data.fileType != FILE_TYPE_DIRECTORY) {
            continue;
        }
        err = FileLockForEachMember(lockDir, [&](const char *name, const LockValues &values) {
            Bool listed = std::find(hosts.begin(), hosts.end(), values.machineID) != hosts.end();
            return listed ? FileLockRemoveMember(lockDir, name) : 0;
        });
        err = err == ENOENT ? 0 : err;
        FileRemoveDirectory(lockDir.c_str());  // fails while anything is left
    }
    Unicode_FreeList(names, count);
    return err;
}

int FileLock_CleanupStaleLocks(ConstUnicode path)
{
    VERIFY(path != NULL);
    std::string lockDir = std::string(path) + FILELOCK_SUFFIX;
    FileData data;
    int err = FileAttributes(lockDir.c_str(), &data);
    if (err == 0) {
        std::string folder = FileLockParentOf(path);
        if (data.fileType == FILE_TYPE_REGULAR) {
            err = FileLockDeleteOldStyleLocks(folder);
        } else if (data.fileType == FILE_TYPE_DIRECTORY) {
            std::vector<std::string> otherHosts;
            err = FileLockCleanupMembers(lockDir, &otherHosts);
            if (err == 0 && !otherHosts.empty()) {
                err = FileLockRemoveHostsMembers(folder, otherHosts);
            }
        } else {
            err = EINVAL;
        }
    }
    return err == ENOENT ? 0 : err;
}
