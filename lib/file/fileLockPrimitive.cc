// The lock-directory protocol, after Lamport's bakery: an entry directory "D%05u.lck" marks a
// contender choosing its ticket, its member file is written as "E%05u.lck" and renamed to
// "M%05u.lck" when complete, and a contender waits for every member with a smaller ticket
// (or an equal ticket and a smaller name) whose lock conflicts with its own.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "err.h"
#include "file.h"
#include "fileInt.h"
#include "fileLock.h"
#include "fileLockInt.h"
#include "log.h"
#include "posix.h"
#include "random.h"
#include "str.h"
#include "unicode.h"
#include "utilMem.h"
#include "vm_assert.h"

#define FILELOCK_SUFFIX ".lck"
#define FILELOCK_MAX_ARGS 16
#define FILELOCK_MIN_ARGS 4
#define FILELOCK_NAME_LENGTH 10  // kind letter, five digits, ".lck"

// A contender whose entry directory stays longer than this died while choosing.
#define FILELOCK_DOORWAY_MAX_AGE_MSEC 8000
#define FILELOCK_RESCAN_MSEC 200
#define FILELOCK_SLEEP_PIECE_MSEC 900
#define FILELOCK_MAX_LOOP_COUNT 40

// Not world-writable, so that other users can neither remove nor plant members; the process
// umask (process-wide state) is left alone and may narrow it further.
#define FILELOCK_DIRECTORY_MODE 0775

// The token of a shared lock taken without a member file (no right to write beside the file).
static char implicitReadToken;

static std::atomic<FileLockSleeperFunc> fileLockSleeper{NULL};

void FileLockSetSleeper(FileLockSleeperFunc sleeper)
{
    fileLockSleeper.store(sleeper);
}

static std::atomic<FileLockNumberFunc> fileLockNumberSource{NULL};

void FileLockSetNumberSource(FileLockNumberFunc source)
{
    fileLockNumberSource.store(source);
}

static void FileLockSleep(uint32 msec)
{
    FileLockSleeperFunc sleeper = fileLockSleeper.load();
    (sleeper != NULL ? sleeper : FileSleeper)(msec);
}

typedef int (*ScanCallback)(ConstUnicode lockDir, ConstUnicode fileName, LockValues *memberValues,
                            LockValues *myValues);

/*
 * Names, checksums and member file access.
 */

Bool FileLockValidName(ConstUnicode fileName)
{
    return fileName != NULL && fileName[0] != '\0' && strchr("MDE", fileName[0]) != NULL &&
           strlen(fileName) == FILELOCK_NAME_LENGTH && strspn(fileName + 1, "0123456789") == 5 &&
           strcmp(fileName + 6, FILELOCK_SUFFIX) == 0;
}

Bool FileLockScanUnsigned(const char *text, unsigned long long *value)
{
    char *end;
    *value = strtoull(text, &end, 10);
    return end != text;
}

Bool FileLockScanSigned(const char *text, long long *value)
{
    char *end;
    *value = strtoll(text, &end, 10);
    return end != text;
}

char *FileLockLocationChecksum(ConstUnicode path)
{
    uint32 hash = 5381;
    for (const char *p = path; *p != '\0'; p++) {
        hash = hash * 33 + (uint32)(int32)(int8)*p;
    }
    char *text = Str_Asprintf(NULL, "%u", hash);
    VERIFY(text != NULL);
    return text;
}

int FileLockOpenFile(ConstUnicode pathName, int openFlags, int *handle)
{
    *handle = PosixFileOpener(pathName, openFlags, 0644);
    return *handle == -1 ? errno : 0;
}

int FileLockReadFile(int handle, void *buf, uint32 requestedBytes, uint32 *resultantBytes)
{
    ssize_t got = read(handle, buf, requestedBytes);
    if (got == -1) {
        return errno;
    }
    *resultantBytes = (uint32)got;
    return 0;
}

int FileLockWriteFile(int handle, const void *buf, uint32 requestedBytes, uint32 *resultantBytes)
{
    ssize_t put = write(handle, buf, requestedBytes);
    if (put == -1) {
        return errno;
    }
    *resultantBytes = (uint32)put;
    return 0;
}

int FileLockCloseFile(int handle)
{
    return close(handle) == 0 ? 0 : errno;
}

static int RemoveLockingFile(ConstUnicode lockDir, ConstUnicode fileName)
{
    Unicode path = File_PathJoin(lockDir, fileName);
    int err = FileDeletion(path, FALSE);
    if (err == EISDIR) {
        err = FileRemoveDirectory(path);
    }
    if (err == ENOENT) {
        err = 0;
    } else if (err != 0) {
        Warning("FILE: %s of '%s' failed: %s\n", "RemoveLockingFile", path, Err_Errno2String(err));
    }
    Unicode_Free(path);
    return err;
}

/*
 * The lock directory's entries, reached through its descriptor dirFd; by their paths when
 * it is -1 (the directory could not be opened). Each returns 0 or an errno value.
 */

static const char *FileLockBaseName(ConstUnicode path)
{
    return strrchr(path, '/') + 1;
}

static int FileLockMakeDirectoryAt(int dirFd, ConstUnicode path)
{
    int result = dirFd >= 0 ? mkdirat(dirFd, FileLockBaseName(path), FILELOCK_DIRECTORY_MODE)
                            : Posix_Mkdir(path, FILELOCK_DIRECTORY_MODE);
    return result == 0 ? 0 : errno;
}

static int FileLockRemoveDirectoryAt(int dirFd, ConstUnicode path)
{
    if (dirFd < 0) {
        return FileRemoveDirectory(path);
    }
    return unlinkat(dirFd, FileLockBaseName(path), AT_REMOVEDIR) == 0 ? 0 : errno;
}

static int FileLockDeleteAt(int dirFd, ConstUnicode path)
{
    if (dirFd < 0) {
        return FileDeletion(path, FALSE);
    }
    return unlinkat(dirFd, FileLockBaseName(path), 0) == 0 ? 0 : errno;
}

static int FileLockRenameAt(int dirFd, ConstUnicode from, ConstUnicode to)
{
    if (dirFd < 0) {
        return FileRename(from, to);
    }
    int result = renameat(dirFd, FileLockBaseName(from), dirFd, FileLockBaseName(to));
    return result == 0 ? 0 : errno;
}

static Bool FileLockExistsAt(int dirFd, ConstUnicode path)
{
    if (dirFd < 0) {
        return FileAttributes(path, NULL) != ENOENT;
    }
    struct stat st;
    return fstatat(dirFd, FileLockBaseName(path), &st, 0) == 0 || errno != ENOENT;
}

static int FileLockOpenFileAt(int dirFd, ConstUnicode lockDir, ConstUnicode path, int openFlags,
                              int *handle)
{
    if (dirFd < 0) {
        return FileLockOpenFile(path, openFlags, handle);
    }
    *handle = PosixFileOpenerAt(dirFd, lockDir, FileLockBaseName(path), openFlags, 0644);
    return *handle == -1 ? errno : 0;
}

// All of the directory's names, read afresh from its start.
static int FileLockListAt(int dirFd, ConstUnicode lockDir, Unicode **names)
{
    if (dirFd < 0) {
        return File_ListDirectory(lockDir, names);
    }
    return lseek(dirFd, 0, SEEK_SET) == 0 ? FileListDirectoryFd(dirFd, names) : -1;
}

// Closes the lock directory's descriptor, if open, and marks it closed.
static void FileLockCloseDirectory(int *dirFd)
{
    if (*dirFd >= 0) {
        close(*dirFd);
        *dirFd = -1;
    }
}

/*
 * Reading member files.
 */

// Splits the text at runs of spaces; returns the token count, which may exceed maxArgs
// (only maxArgs are kept).
static int FileLockTokenize(char *text, char *argv[], int maxArgs)
{
    int argc = 0;
    char *p = text;
    for (;;) {
        while (*p == ' ') {
            p++;
        }
        if (*p == '\0') {
            return argc;
        }
        if (argc < maxArgs) {
            argv[argc] = p;
        }
        argc++;
        while (*p != ' ' && *p != '\0') {
            p++;
        }
        if (*p == ' ') {
            *p++ = '\0';
        }
    }
}

// Fills values from the tokens of a member file; FALSE when they break the format.
static Bool FileLockParseMember(char *argv[], int argc, LockValues *values)
{
    if (argc < FILELOCK_MIN_ARGS || argc > FILELOCK_MAX_ARGS) {
        return FALSE;
    }
    unsigned long long lamportNumber;
    if (!FileLockScanUnsigned(argv[2], &lamportNumber)) {
        return FALSE;
    }
    values->lamportNumber = (uint32)lamportNumber;
    if (strcmp(argv[3], "S") != 0 && strcmp(argv[3], "X") != 0) {
        return FALSE;
    }
    values->machineID = argv[0];
    values->executionID = argv[1];
    values->lockType = argv[3];
    values->payload = argc > 4 && strcmp(argv[4], "[") != 0 ? argv[4] : NULL;
    values->locationChecksum = NULL;
    for (int i = 5; i < argc; i++) {
        char *equals = strchr(argv[i], '=');
        if (equals == NULL || equals == argv[i] || equals[1] == '\0') {
            return FALSE;
        }
        if (equals - argv[i] == 2 && strncmp(argv[i], "lc", 2) == 0) {
            values->locationChecksum = equals + 1;
        }
    }
    return TRUE;
}

// FileLockMemberValues, which also stores the identity of the file read in *identity and,
// with raw, a copy of its text (requiredSize + 1 bytes) before the parse splits it.
static int FileLockReadMember(ConstUnicode lockDir, ConstUnicode fileName, char *buffer,
                              uint32 requiredSize, LockValues *memberValues, struct stat *identity,
                              char *raw)
{
    static const char name[] = "FileLockMemberValues";
    Unicode path = File_PathJoin(lockDir, fileName);
    char *argv[FILELOCK_MAX_ARGS];
    int argc = 0;
    Bool problematic = FALSE;
    uint32 len = 0;
    struct stat st;
    int handle;

    int err = FileLockOpenFile(path, O_RDONLY, &handle);
    if (err != 0) {
        if (err != ENOENT) {
            Warning("FILE: %s open failure on '%s': %s\n", name, path, Err_Errno2String(err));
        }
        goto bail;
    }
    if (fstat(handle, &st) != 0) {
        err = errno;
        Warning("FILE: %s file size failure on '%s': %s\n", name, path, Err_Errno2String(err));
        FileLockCloseFile(handle);
        goto bail;
    }
    *identity = st;
    if ((uint64)st.st_size != requiredSize) {
        Warning("FILE: %s file '%s': size %llu, required size %u\n", name, path,
                (unsigned long long)st.st_size, requiredSize);
        FileLockCloseFile(handle);
        problematic = TRUE;
        goto bail;
    }
    err = FileLockReadFile(handle, buffer, requiredSize, &len);
    FileLockCloseFile(handle);
    if (err != 0) {
        Warning("FILE: %s read failure on '%s': %s\n", name, path, Err_Errno2String(err));
        goto bail;
    }
    if (len != requiredSize) {
        Warning("FILE: %s read length issue on '%s': %u and %u\n", name, path, len, requiredSize);
        err = EIO;
        goto bail;
    }
    buffer[requiredSize] = '\0';  // the text ends at the first zero byte, else here
    if (raw != NULL) {
        memcpy(raw, buffer, requiredSize + 1);
    }
    argc = FileLockTokenize(buffer, argv, FILELOCK_MAX_ARGS);
    if (FileLockParseMember(argv, argc, memberValues)) {
        memberValues->memberName = Unicode_Duplicate(fileName);
    } else {
        problematic = TRUE;
    }

bail:
    if (problematic) {
        Warning("FILE: %s removing problematic lock file '%s'\n", name, path);
        if (argc > 0) {
            Log("FILE: %s '%s' contents are:\n", name, path);
            for (int i = 0; i < MIN(argc, FILELOCK_MAX_ARGS); i++) {
                Log("FILE: %s %s argv[%d]: '%s'\n", name, fileName, i, argv[i]);
            }
        }
        err = RemoveLockingFile(lockDir, fileName);
        err = err == 0 ? ENOENT : err;
    }
    Unicode_Free(path);
    return err;
}

int FileLockMemberValues(ConstUnicode lockDir, ConstUnicode fileName, char *buffer,
                         uint32 requiredSize, LockValues *memberValues)
{
    struct stat identity;
    return FileLockReadMember(lockDir, fileName, buffer, requiredSize, memberValues, &identity,
                              NULL);
}

/*
 * Members already read in this acquisition. A member file never changes once it has its
 * name, so the second scan takes its text from the first unless the name now belongs to
 * another file.
 */

struct FileLockSeenMember {
    dev_t device;
    ino_t inode;
    struct timespec changed;
    struct timespec modified;
    char text[FILELOCK_DATA_SIZE + 1];
};

struct FileLockSeen {
    std::unordered_map<std::string, FileLockSeenMember> members;
};

static Bool FileLockSameFile(const struct stat *st, const FileLockSeenMember *seen)
{
    return st->st_dev == seen->device && st->st_ino == seen->inode &&
           st->st_ctim.tv_sec == seen->changed.tv_sec &&
           st->st_ctim.tv_nsec == seen->changed.tv_nsec &&
           st->st_mtim.tv_sec == seen->modified.tv_sec &&
           st->st_mtim.tv_nsec == seen->modified.tv_nsec;
}

static FileLockSeenMember *FileLockFindSeen(const LockValues *myValues, ConstUnicode fileName)
{
    if (myValues->seen == NULL) {
        return NULL;
    }
    auto found = myValues->seen->members.find(fileName);
    return found == myValues->seen->members.end() ? NULL : &found->second;
}

static void FileLockRemember(LockValues *myValues, ConstUnicode fileName, const char *text,
                             const struct stat *st)
{
    if (myValues->seen == NULL) {
        myValues->seen = new FileLockSeen;
    }
    FileLockSeenMember &seen = myValues->seen->members[fileName];
    seen.device = st->st_dev;
    seen.inode = st->st_ino;
    seen.changed = st->st_ctim;
    seen.modified = st->st_mtim;
    memcpy(seen.text, text, sizeof seen.text);
}

static void FileLockForgetSeen(LockValues *myValues)
{
    delete myValues->seen;
    myValues->seen = NULL;
}

// The values of a member, from what was read before when it is still the same file, else
// read now and remembered. Errors as FileLockMemberValues.
static int FileLockMemberValuesOnce(ConstUnicode lockDir, ConstUnicode fileName, char *buffer,
                                    LockValues *myValues, LockValues *memberValues)
{
    FileLockSeenMember *seen = FileLockFindSeen(myValues, fileName);
    if (seen != NULL) {
        Unicode path = File_PathJoin(lockDir, fileName);
        struct stat st;
        int err = Posix_Lstat(path, &st) == 0 ? 0 : errno;
        Unicode_Free(path);
        if (err != 0) {
            return err;
        }
        if (FileLockSameFile(&st, seen)) {
            memcpy(buffer, seen->text, sizeof seen->text);
            char *argv[FILELOCK_MAX_ARGS];
            int argc = FileLockTokenize(buffer, argv, FILELOCK_MAX_ARGS);
            if (FileLockParseMember(argv, argc, memberValues)) {
                memberValues->memberName = Unicode_Duplicate(fileName);
                return 0;
            }
        }
    }
    char text[FILELOCK_DATA_SIZE + 1];
    struct stat st;
    int err =
        FileLockReadMember(lockDir, fileName, buffer, FILELOCK_DATA_SIZE, memberValues, &st, text);
    if (err != 0) {
        return err;
    }
    FileLockRemember(myValues, fileName, text, &st);
    return 0;
}

/*
 * The scanner.
 */

static void FileLockMarkActive(LockValues *myValues, ConstUnicode dirName)
{
    for (ActiveLock *ptr = myValues->lockList; ptr != NULL; ptr = ptr->next) {
        if (strcmp(ptr->dirName, dirName) == 0) {
            ptr->marked = TRUE;
            return;
        }
    }
    ActiveLock *ptr = (ActiveLock *)Util_SafeMalloc(sizeof *ptr);
    ptr->next = myValues->lockList;
    ptr->age = 0;
    ptr->marked = TRUE;
    ptr->dirName = Unicode_Duplicate(dirName);
    myValues->lockList = ptr;
}

static void FileLockFreeActive(ActiveLock *ptr)
{
    Unicode_Free(ptr->dirName);
    free(ptr);
}

static void FileLockFreeActiveList(LockValues *myValues)
{
    while (myValues->lockList != NULL) {
        ActiveLock *next = myValues->lockList->next;
        FileLockFreeActive(myValues->lockList);
        myValues->lockList = next;
    }
}

// Whether a member of this host is to be discarded, and why.
static const char *FileLockStaleReason(const LockValues *memberValues, const LockValues *myValues)
{
    if (!FileLockValidOwnerFor(memberValues->executionID, memberValues->payload,
                               myValues->ownPid)) {
        return "invalid executionID.";
    }
    if (strcmp(memberValues->executionID, myValues->executionID) == 0 &&
        memberValues->locationChecksum != NULL &&
        strcmp(memberValues->locationChecksum, myValues->locationChecksum) != 0) {
        return "lock file has been moved.";
    }
    return NULL;
}

// Hands one member to the callback, unless it is a stale member of this host, which goes.
static int FileLockScanMember(ConstUnicode lockDir, ConstUnicode fileName, ScanCallback func,
                              LockValues *myValues)
{
    if (myValues->memberName != NULL && strcmp(fileName, myValues->memberName) == 0) {
        return func(lockDir, fileName, myValues, myValues);
    }
    char buffer[FILELOCK_DATA_SIZE + 1];
    LockValues memberValues = {};
    int err = FileLockMemberValuesOnce(lockDir, fileName, buffer, myValues, &memberValues);
    if (err != 0) {
        return err == ENOENT ? 0 : err;
    }
    const char *stale = NULL;
    if (FileLockMachineIDMatch(myValues->machineID, memberValues.machineID)) {
        stale = FileLockStaleReason(&memberValues, myValues);
    }
    if (stale != NULL) {
        Log("FILE: %s discarding %s from %s': %s\n", "ScanDirectory", fileName, lockDir, stale);
        err = RemoveLockingFile(lockDir, fileName);
    } else {
        err = func(lockDir, fileName, &memberValues, myValues);
    }
    Unicode_Free(memberValues.memberName);
    return err;
}

// One pass over the lock directory. With cleanUp, entry directories are recorded in the
// caller's lock list, and members are only looked at while there are none.
static int ScanDirectory(ConstUnicode lockDir, int dirFd, ScanCallback func,
                         LockValues *myValues, Bool cleanUp)
{
    Unicode *fileList = NULL;
    int numEntries = FileLockListAt(dirFd, lockDir, &fileList);
    if (numEntries == -1) {
        Log("FILE: %s: Could not read the directory '%s': %d\n", "ScanDirectory", lockDir, errno);
        return EDOM;
    }
    int err = 0;
    for (int i = 0; i < numEntries && err == 0; i++) {
        if (!FileLockValidName(fileList[i])) {
            Log("FILE: %s discarding %s from %s'; invalid file name.\n", "ScanDirectory",
                fileList[i], lockDir);
            err = RemoveLockingFile(lockDir, fileList[i]);
            fileList[i][0] = '\0';
        } else if (fileList[i][0] == 'D') {
            if (cleanUp) {
                FileLockMarkActive(myValues, fileList[i]);
            }
            fileList[i][0] = '\0';
        }
    }
    Bool choosing = cleanUp && myValues->lockList != NULL;
    for (int i = 0; i < numEntries && err == 0 && !choosing; i++) {
        if (fileList[i][0] == 'M') {
            err = FileLockScanMember(lockDir, fileList[i], func, myValues);
        }
    }
    Unicode_FreeList(fileList, numEntries);
    return err;
}

// Ages the recorded entry directories by one pass. One that stayed too long belongs to a
// contender that died in the doorway: it goes with its entry and member files.
static void FileLockAgeActive(ConstUnicode lockDir, LockValues *myValues)
{
    ActiveLock **link = &myValues->lockList;
    while (*link != NULL) {
        ActiveLock *ptr = *link;
        Bool drop = !ptr->marked;
        if (ptr->marked && ptr->age > FILELOCK_DOORWAY_MAX_AGE_MSEC) {
            Log("FILE: %s discarding %s data from '%s'.\n", "Scanner", ptr->dirName, lockDir);
            Unicode name = Unicode_Duplicate(ptr->dirName);
            name[0] = 'M';
            RemoveLockingFile(lockDir, name);
            name[0] = 'E';
            RemoveLockingFile(lockDir, name);
            Unicode_Free(name);
            Unicode path = File_PathJoin(lockDir, ptr->dirName);
            FileRemoveDirectory(path);
            Unicode_Free(path);
            drop = TRUE;
        } else if (ptr->marked) {
            ptr->marked = FALSE;
            ptr->age += FILELOCK_RESCAN_MSEC;
        }
        if (drop) {
            *link = ptr->next;
            FileLockFreeActive(ptr);
        } else {
            link = &ptr->next;
        }
    }
}

static int Scanner(ConstUnicode lockDir, int dirFd, ScanCallback func, LockValues *myValues,
                   Bool cleanUp)
{
    ASSERT(myValues->lockList == NULL);
    for (;;) {
        int err = ScanDirectory(lockDir, dirFd, func, myValues, cleanUp);
        if (err != 0 || myValues->lockList == NULL) {
            FileLockFreeActiveList(myValues);
            return err;
        }
        FileLockAgeActive(lockDir, myValues);
        FileLockSleep(FILELOCK_RESCAN_MSEC);
    }
}

/*
 * Tickets and waiting.
 */

// Before my member exists, a member of my name is another's: my number is taken.
static int NumberScan(ConstUnicode lockDir, ConstUnicode fileName, LockValues *memberValues,
                      LockValues *myValues)
{
    UNUSED_VARIABLE(lockDir);
    UNUSED_VARIABLE(fileName);
    if (memberValues == myValues) {
        myValues->numberTaken = TRUE;
    } else if (memberValues->lamportNumber > myValues->lamportNumber) {
        myValues->lamportNumber = memberValues->lamportNumber;
    }
    return 0;
}

// Whether the member must be waited for: it holds an earlier ticket and one of the two locks
// is exclusive.
static Bool FileLockMustWaitFor(const LockValues *memberValues, const LockValues *myValues)
{
    Bool before = memberValues->lamportNumber < myValues->lamportNumber ||
                  (memberValues->lamportNumber == myValues->lamportNumber &&
                   Unicode_CompareRange(memberValues->memberName, 0, -1, myValues->memberName, 0,
                                        -1, FALSE) < 0);
    Bool conflict =
        strcmp(memberValues->lockType, "X") == 0 || strcmp(myValues->lockType, "X") == 0;
    return before && conflict;
}

// The sleep before the check of the given loop: 100 ms at first, then growing to 2 s.
static uint32 FileLockWaitInterval(uint32 loopCount)
{
    if (loopCount <= 20) {
        return 100;
    }
    if (loopCount < FILELOCK_MAX_LOOP_COUNT) {
        return loopCount * 100 - 1900;
    }
    return 2000;
}

static Bool FileLockBudgetSpent(const LockValues *myValues)
{
    return myValues->msecMaxWaitTime == 0 || (myValues->msecMaxWaitTime != FILELOCK_WAIT_FOREVER &&
                                              myValues->waitTime > myValues->msecMaxWaitTime);
}

static int WaitForPossession(ConstUnicode lockDir, ConstUnicode fileName, LockValues *memberValues,
                             LockValues *myValues)
{
    if (!FileLockMustWaitFor(memberValues, myValues)) {
        return 0;
    }
    Bool thisMachine = FileLockMachineIDMatch(myValues->machineID, memberValues->machineID);
    Unicode path = File_PathJoin(lockDir, fileName);
    uint32 loopCount = 0;
    int err;
    for (;;) {
        if (FileLockBudgetSpent(myValues)) {
            err = EAGAIN;
            break;
        }
        uint32 interval = FileLockWaitInterval(loopCount);
        for (uint32 left = interval; left > 0;) {
            uint32 piece = MIN(left, (uint32)FILELOCK_SLEEP_PIECE_MSEC);
            FileLockSleep(piece);
            left -= piece;
        }
        myValues->waitTime += interval;
        if (loopCount < FILELOCK_MAX_LOOP_COUNT) {
            loopCount++;
        }
        err = FileAttributes(path, NULL);
        if (err != 0) {
            err = err == ENOENT ? 0 : err;
            break;
        }
        if (thisMachine && !FileLockValidOwnerFor(memberValues->executionID, memberValues->payload,
                                                  myValues->ownPid)) {
            Warning("FILE: %s discarding file '%s'; invalid executionID.\n", "WaitForPossession",
                    path);
            err = RemoveLockingFile(lockDir, fileName);
            break;
        }
    }
    if (err == EAGAIN && myValues->msecMaxWaitTime != 0) {
        if (thisMachine) {
            Log("FILE: %s timeout on '%s' due to a local process (%s)\n", "WaitForPossession", path,
                memberValues->executionID);
        } else {
            Log("FILE: %s timeout on '%s' due to another machine (%s)\n", "WaitForPossession", path,
                memberValues->machineID);
        }
    }
    Unicode_Free(path);
    return err;
}

/*
 * The doorway.
 */

static int MakeDirectory(ConstUnicode pathName)
{
    return Posix_Mkdir(pathName, FILELOCK_DIRECTORY_MODE) == 0 ? 0 : errno;
}

// The process-wide generator of entry numbers, seeded from this locker's identity.
static uint32 FileLockRandomNumber(const char *machineID, const char *executionID)
{
    static std::atomic<rngstate *> context{NULL};
    static std::mutex drawLock;
    rngstate *state = context.load();
    if (state == NULL) {
        uint32 seed = 0;
        for (const char *p = machineID; *p != '\0'; p++) {
            seed += (uint32)(int32)(int8)*p;
        }
        for (const char *p = executionID; *p != '\0'; p++) {
            seed += (uint32)(int32)(int8)*p;
        }
        rngstate *fresh = Random_QuickSeed(seed);
        if (context.compare_exchange_strong(state, fresh)) {
            state = fresh;
        } else {
            free(fresh);
        }
    }
    std::lock_guard<std::mutex> guard(drawLock);
    return Random_Quick(state);
}

struct FileLockEntry {
    Unicode entryDirectory;
    Unicode entryFilePath;
    Unicode memberFilePath;
    Unicode memberName;
};

static void FileLockFreeEntry(FileLockEntry *entry)
{
    Unicode_Free(entry->entryDirectory);
    Unicode_Free(entry->entryFilePath);
    Unicode_Free(entry->memberFilePath);
    Unicode_Free(entry->memberName);
    memset(entry, 0, sizeof *entry);
}

static void FileLockNameEntry(ConstUnicode lockDir, uint32 number, FileLockEntry *entry)
{
    char name[FILELOCK_NAME_LENGTH + 1];
    Str_Sprintf(name, sizeof name, "D%05u" FILELOCK_SUFFIX, number);
    entry->entryDirectory = File_PathJoin(lockDir, name);
    name[0] = 'E';
    entry->entryFilePath = File_PathJoin(lockDir, name);
    name[0] = 'M';
    entry->memberFilePath = File_PathJoin(lockDir, name);
    entry->memberName = Unicode_Duplicate(name);
}

// Makes sure the lock directory exists; *retry when something else of its name was removed.
// An old-style lock file in its place is judged like any plain lock file: EAGAIN while it
// names a live owner, removed (*retry) when it is stale.
static int FileLockPrepareLockDirectory(ConstUnicode lockDir, Bool *retry)
{
    static const char name[] = "CreateEntryDirectory";
    *retry = FALSE;
    // Made first: most locks find no lock directory, and one made here needs no look.
    int err = MakeDirectory(lockDir);
    if (err == 0) {
        return 0;
    }
    if (err != EEXIST) {
        Warning("FILE: %s creation failure on '%s': %s\n", name, lockDir, Err_Errno2String(err));
        return err;
    }
    FileData fileData;
    err = FileAttributes(lockDir, &fileData);
    if (err == ENOENT) {
        *retry = TRUE;  // removed meanwhile by its last member
        return 0;
    }
    if (err != 0) {
        Warning("FILE: %s stat failure on '%s': %s\n", name, lockDir, Err_Errno2String(err));
        return err;
    }
    if (fileData.fileType == FILE_TYPE_REGULAR) {
        Log("FILE: %s: '%s' exists; an old style lock file?\n", name, lockDir);
        switch (FileLockExamineLockFile(lockDir, FALSE)) {
            case FILELOCK_FILE_START_OVER:
                *retry = TRUE;
                return 0;
            case FILELOCK_FILE_ERROR:
                return errno != 0 ? errno : EIO;
            default:
                return EAGAIN;
        }
    }
    if (fileData.fileType != FILE_TYPE_DIRECTORY) {
        if (FileDeletion(lockDir, FALSE) != 0) {
            Warning("FILE: %s: '%s' exists and is not a directory.\n", name, lockDir);
            return ENOTDIR;
        }
        *retry = TRUE;
    }
    return 0;
}

// Enters the doorway: creates a fresh entry directory whose number no member uses. Without
// checkMember the caller checks the number in its first scan, while the entry directory keeps
// others from taking it. The lock directory is opened into *dirFd (-1 when it cannot be),
// which the caller closes.
static int CreateEntryDirectory(const char *machineID, const char *executionID,
                                ConstUnicode lockDir, int *dirFd, Bool checkMember,
                                FileLockEntry *entry)
{
    for (;;) {
        Bool retry = FALSE;
        int err = *dirFd >= 0 ? 0 : FileLockPrepareLockDirectory(lockDir, &retry);
        if (err != 0) {
            return err;
        }
        if (*dirFd < 0) {
            if (retry) {
                continue;
            }
            *dirFd = FileOpenDirectory(lockDir);
            if (*dirFd < 0 && errno == ENOENT) {
                continue;  // removed meanwhile by its last member
            }
        }
        FileLockNumberFunc source = fileLockNumberSource.load();
        uint32 number = source != NULL
                            ? source() & 0xFFFF
                            : (FileLockRandomNumber(machineID, executionID) >> 8) & 0xFFFF;
        FileLockNameEntry(lockDir, number, entry);
        err = FileLockMakeDirectoryAt(*dirFd, entry->entryDirectory);
        if (err == 0) {
            if (!checkMember || !FileLockExistsAt(*dirFd, entry->memberFilePath)) {
                return 0;
            }
            FileLockRemoveDirectoryAt(*dirFd, entry->entryDirectory);
        } else if (err == ENOENT) {
            FileLockCloseDirectory(dirFd);  // the lock directory went: made afresh
        } else if (err != EEXIST) {
            Warning("FILE: %s creation failure on '%s': %s\n", "CreateEntryDirectory",
                    entry->entryDirectory, Err_Errno2String(err));
            FileLockFreeEntry(entry);
            return err;
        }
        FileLockFreeEntry(entry);
    }
}

// Writes my record into the open entry file and renames it to the member name.
static int CreateMemberFile(int dirFd, int handle, const FileLockEntry *entry,
                            const LockValues *myValues)
{
    static const char name[] = "CreateMemberFile";
    char buffer[FILELOCK_DATA_SIZE];
    memset(buffer, 0, sizeof buffer);
    Str_Sprintf(buffer, sizeof buffer, "%s %s %u %s %s lc=%s", myValues->machineID,
                myValues->executionID, myValues->lamportNumber, myValues->lockType,
                myValues->payload == NULL ? "[" : myValues->payload, myValues->locationChecksum);

    uint32 len = 0;
    int err = FileLockWriteFile(handle, buffer, sizeof buffer, &len);
    if (err != 0) {
        Warning("FILE: %s write of '%s' failed: %s\n", name, entry->entryFilePath,
                Err_Errno2String(err));
        FileLockCloseFile(handle);
        return err;
    }
    err = FileLockCloseFile(handle);
    if (err != 0) {
        Warning("FILE: %s close of '%s' failed: %s\n", name, entry->entryFilePath,
                Err_Errno2String(err));
        return err;
    }
    if (len != sizeof buffer) {
        Warning("FILE: %s write length issue on '%s': %u and %zd\n", name, entry->entryFilePath,
                (uint32)sizeof buffer, (ssize_t)len);
        return EIO;
    }
    err = FileLockRenameAt(dirFd, entry->entryFilePath, entry->memberFilePath);
    if (err != 0) {
        Warning("FILE: %s FileRename of '%s' to '%s' failed: %s\n", name, entry->entryFilePath,
                entry->memberFilePath, Err_Errno2String(err));
    }
    return err;
}

/*
 * Acquisition and release.
 */

void *FileLockIntrinsic(ConstUnicode pathName, Bool exclusive, uint32 msecMaxWaitTime,
                        const char *payload, int processPid, int *err)
{
    void *token = NULL;
    int handle = -1;
    int dirFd = -1;
    FileLockEntry entry = {};
    LockValues myValues = {};
    Unicode lockDir = Unicode_Join(pathName, FILELOCK_SUFFIX, NULL);
    myValues.machineID = (char *)FileLockGetMachineID();
    myValues.executionID = Str_Asprintf(NULL, "%d", FileLockLockerPidFor(processPid));
    VERIFY(myValues.executionID != NULL);
    myValues.ownPid = FileLockOwnPidFor(processPid);
    myValues.payload = (char *)payload;
    myValues.lockType = exclusive ? "X" : "S";
    myValues.locationChecksum = FileLockLocationChecksum(lockDir);
    myValues.msecMaxWaitTime = msecMaxWaitTime;

    for (;;) {
        *err = CreateEntryDirectory(myValues.machineID, myValues.executionID, lockDir, &dirFd,
                                    FALSE, &entry);
        if (*err == EACCES || *err == EROFS) {
            // Nobody can write here, so nobody can hold an exclusive lock here either.
            if (!exclusive) {
                Warning("FILE: %s implicit %s lock succeeded on '%s'.\n", "FileLockIntrinsic", "S",
                        pathName);
                *err = 0;
                token = &implicitReadToken;
            }
            goto bail;
        }
        if (*err != 0) {
            goto bail;
        }
        myValues.memberName = Unicode_Duplicate(entry.memberName);

        *err = FileLockOpenFileAt(dirFd, lockDir, entry.entryFilePath, O_CREAT | O_WRONLY, &handle);
        if (*err != 0) {
            FileLockRemoveDirectoryAt(dirFd, entry.entryDirectory);
            FileRemoveDirectory(lockDir);
            goto bail;
        }
        myValues.numberTaken = FALSE;
        myValues.lamportNumber = 0;
        *err = Scanner(lockDir, dirFd, NumberScan, &myValues, FALSE);
        if (*err != 0 || myValues.numberTaken) {
            FileLockCloseFile(handle);
            FileLockDeleteAt(dirFd, entry.entryFilePath);
            FileLockRemoveDirectoryAt(dirFd, entry.entryDirectory);
        }
        if (*err != 0) {
            FileRemoveDirectory(lockDir);
            goto bail;
        }
        if (!myValues.numberTaken) {
            break;
        }
        // Another number, as when the entry directory could not be made.
        FileLockFreeEntry(&entry);
        Unicode_Free(myValues.memberName);
        myValues.memberName = NULL;
    }
    myValues.lamportNumber++;

    *err = CreateMemberFile(dirFd, handle, &entry, &myValues);
    FileLockRemoveDirectoryAt(dirFd, entry.entryDirectory);
    if (*err != 0) {
        FileLockDeleteAt(dirFd, entry.entryFilePath);
        FileLockDeleteAt(dirFd, entry.memberFilePath);
        FileRemoveDirectory(lockDir);
        goto bail;
    }

    *err = Scanner(lockDir, dirFd, WaitForPossession, &myValues, TRUE);
    if (*err == 0) {
        token = entry.memberFilePath;
        entry.memberFilePath = NULL;
    } else {
        FileLockDeleteAt(dirFd, entry.memberFilePath);
        FileRemoveDirectory(lockDir);
    }

bail:
    if (*err == EAGAIN) {
        *err = 0;  // held by others: a time-out, or an old-style lock file
    }
    FileLockCloseDirectory(&dirFd);
    FileLockForgetSeen(&myValues);
    FileLockFreeEntry(&entry);
    Unicode_Free(myValues.memberName);
    free(myValues.executionID);
    free(myValues.locationChecksum);
    Unicode_Free(lockDir);
    return token;
}

int FileUnlockIntrinsic(const void *lockToken)
{
    if (lockToken == &implicitReadToken) {
        return 0;
    }
    // The token is the member's path, whose folder is the lock directory.
    Unicode memberPath = (Unicode)lockToken;
    int err = FileDeletion(memberPath, FALSE);
    char *slash = strrchr(memberPath, '/');
    VERIFY(slash != NULL);
    *slash = '\0';
    FileRemoveDirectory(memberPath);  // fails while other members remain
    Unicode_Free(memberPath);
    return err;
}

Bool FileLockIsLocked(ConstUnicode pathName, int *err)
{
    Unicode lockDir = Unicode_Join(pathName, FILELOCK_SUFFIX, NULL);
    Unicode *fileList = NULL;
    int numEntries = File_ListDirectory(lockDir, &fileList);
    Unicode_Free(lockDir);
    if (numEntries == -1) {
        if (err != NULL) {
            *err = errno;
        }
        return FALSE;
    }
    Bool locked = FALSE;
    for (int i = 0; i < numEntries && !locked; i++) {
        locked = fileList[i][0] == 'M';
    }
    Unicode_FreeList(fileList, numEntries);
    if (err != NULL) {
        *err = 0;
    }
    return locked;
}

// Counts the members; the tally is kept in the caller's ticket, unused here.
static int FileLockCountMember(ConstUnicode lockDir, ConstUnicode fileName,
                               LockValues *memberValues, LockValues *myValues)
{
    UNUSED_VARIABLE(lockDir);
    UNUSED_VARIABLE(fileName);
    UNUSED_VARIABLE(memberValues);
    myValues->lamportNumber++;
    return 0;
}

int FileLockHackRUX(ConstUnicode pathName)
{
    FileLockEntry entry = {};
    LockValues myValues = {};
    Unicode lockDir = Unicode_Join(pathName, FILELOCK_SUFFIX, NULL);
    myValues.machineID = (char *)FileLockGetMachineID();
    myValues.executionID = FileLockGetExecutionID();
    myValues.ownPid = FileLockOwnPid();
    myValues.lockType = "X";
    myValues.locationChecksum = FileLockLocationChecksum(lockDir);

    int dirFd = -1;
    int err = CreateEntryDirectory(myValues.machineID, myValues.executionID, lockDir, &dirFd, TRUE,
                                   &entry);
    if (err == 0) {
        err = Scanner(lockDir, dirFd, FileLockCountMember, &myValues, FALSE);
        if (err == 0 && myValues.lamportNumber == 1) {
            FileDeletion(pathName, FALSE);
        }
        FileLockRemoveDirectoryAt(dirFd, entry.entryDirectory);
        FileRemoveDirectory(lockDir);
    }
    FileLockCloseDirectory(&dirFd);
    FileLockForgetSeen(&myValues);
    FileLockFreeEntry(&entry);
    free(myValues.executionID);
    free(myValues.locationChecksum);
    Unicode_Free(lockDir);
    return err;
}
