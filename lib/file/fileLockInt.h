// Building blocks of the file locks, shared with the device locks and the tests.
#pragma once

#include "unicodeTypes.h"
#include "vm_basic_types.h"

// Size of a member file; readers reject any other size.
#define FILELOCK_DATA_SIZE 512

struct FileLockOptions {
    int lockerPid;
    Bool userWorld;
};

extern FileLockOptions fileLockOptions;

// One entry directory seen while waiting: a contender that is choosing its ticket.
struct ActiveLock {
    ActiveLock *next;
    uint32 age;  // milliseconds
    Bool marked;
    Unicode dirName;
};

struct FileLockSeen;

// The values of one member file (or of the caller). A member's texts point into its read
// buffer; memberName is owned.
struct LockValues {
    char *machineID;
    char *executionID;
    char *payload;
    const char *lockType;  // "X" or "S"
    char *locationChecksum;
    Unicode memberName;
    uint32 lamportNumber;
    uint32 waitTime;         // milliseconds waited so far
    uint32 msecMaxWaitTime;  // the caller's limit
    ActiveLock *lockList;
    FileLockSeen *seen;  // the caller's: the members read so far in this acquisition
    int ownPid;          // the caller's: FileLockOwnPid when the acquisition began
    Bool numberTaken;    // the caller's: its ticket scan found a member of its name
};

// Paths below are normalised (FileLockNormalizePath).
// processPid is this process's pid, read once by the caller.
void *FileLockIntrinsic(ConstUnicode pathName, Bool exclusive, uint32 msecMaxWaitTime,
                        const char *payload, int processPid, int *err);
int FileUnlockIntrinsic(const void *lockToken);
Bool FileLockIsLocked(ConstUnicode pathName, int *err);
int FileLockHackRUX(ConstUnicode pathName);

// The absolute path whose lock is meant (a symbolic link itself, not its target); NULL when
// there is none.
Unicode FileLockNormalizePath(ConstUnicode filePath);

// Reads and checks the member file fileName of lockDir into buffer (requiredSize + 1 bytes).
// A problematic member is removed and reported as ENOENT (or the removal's error).
int FileLockMemberValues(ConstUnicode lockDir, ConstUnicode fileName, char *buffer,
                         uint32 requiredSize, LockValues *memberValues);

// Whether the process named by a member of this host still owns it.
Bool FileLockValidOwner(const char *executionID, const char *payload);
// The same, with the result of FileLockOwnPid taken once by the caller.
Bool FileLockValidOwnerFor(const char *executionID, const char *payload, int ownPid);
// This process's pid when it locks under it, else 0.
int FileLockOwnPid(void);
// The same for the given pid of this process.
int FileLockOwnPidFor(int processPid);
Bool FileLockIsValidProcess(int pid);
// Start time of a process in microseconds since 1970; 0 when it cannot be read.
uint64 ProcessCreationTime(int pid);

Bool FileLockMachineIDMatch(const char *hostMachineID, const char *otherMachineID);
// Computed once; owned by the module.
const char *FileLockGetMachineID(void);
int FileLockGetPid(void);
// The same for the given pid of this process.
int FileLockLockerPidFor(int processPid);
char *FileLockGetExecutionID(void);
Bool FileLockValidName(ConstUnicode fileName);
// A decimal number at the start of text, read as sscanf reads "%llu" and "%lld": white
// space and a sign may lead, text after the digits is ignored. FALSE without a digit.
Bool FileLockScanUnsigned(const char *text, unsigned long long *value);
Bool FileLockScanSigned(const char *text, long long *value);
// The "%u" text of the path's djb2 hash (caller frees).
char *FileLockLocationChecksum(ConstUnicode path);

// Member file access; each returns 0 or an errno value.
int FileLockOpenFile(ConstUnicode pathName, int openFlags, int *handle);
int FileLockReadFile(int handle, void *buf, uint32 requestedBytes, uint32 *resultantBytes);
int FileLockWriteFile(int handle, const void *buf, uint32 requestedBytes, uint32 *resultantBytes);
int FileLockCloseFile(int handle);

// An existing plain lock file holding one line "<pid> <machine ID>": the device locks' files,
// and an old-style lock in place of a lock directory.
enum FileLockFileStep {
    FILELOCK_FILE_HELD_BY_US = 1,
    FILELOCK_FILE_HELD_BY_OTHERS = 0,
    FILELOCK_FILE_ERROR = -1,
    FILELOCK_FILE_START_OVER = 2,  // the file went away or was stale and removed: try again
};
// Held when it names a live process of this host or another host; otherwise (unreadable,
// badly formatted, a dead owner) stale and removed, as the super-user when asked. ERROR leaves
// errno set.
FileLockFileStep FileLockExamineLockFile(const char *lockFileName, Bool superUser);

// Replaces the sleeps of waiting lockers (NULL restores the real sleeper); for tests.
typedef void (*FileLockSleeperFunc)(uint32 msec);
void FileLockSetSleeper(FileLockSleeperFunc sleeper);

// Replaces the draw of entry numbers, of which the low 16 bits are used (NULL restores the
// random draw); for tests.
typedef uint32 (*FileLockNumberFunc)(void);
void FileLockSetNumberSource(FileLockNumberFunc source);
