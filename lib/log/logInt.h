// Internal state of the log, shared by its sources and its tests.
#pragma once

#include <atomic>

#include "log.h"
#include "syncRecMutex.h"

// A byte rate of this value means no throttling.
#define LOG_THROTTLE_UNLIMITED UINT32_MAX
#define LOG_FIFO_SIZE 0x8000
// Throttle samples are taken at most this often (microseconds).
#define LOG_THROTTLE_SAMPLE_US 5000000
#define LOG_MSG_SIZE 4096

struct LogThrottleInfo {
    Bool throttled;
    uint32 throttleThreshold;                     // bytes
    uint32 throttleBPS = LOG_THROTTLE_UNLIMITED;  // bytes per second
    uint64 bytesLogged;
    int64 lastSampleTime;  // microseconds
    uint64 lastBytesSample;
};

// A ring of lines not yet written.
struct LogFIFO {
    char *memory;
    uint32 in;
    uint32 out;
    uint32 size;
};

// Fields without an initialiser start as zero.
struct LogState {
    int fd = -1;
    Bool quietWarning = TRUE;
    // Registered while other threads may log.
    std::atomic<LogBasicFunc> basicFuncLog{nullptr};
    std::atomic<LogBasicFunc> basicFuncWarning{nullptr};
    Bool timeStamp;
    Bool threadName;
    LogFIFO logFIFO;
    Bool didFirstWrite;
    char *fileName;
    char *appName;
    char *appVersion;
    char *suffix;
    Bool initialized;
    Bool enable;
    Bool append;
    Bool millisec;
    int keep;  // -1 unset, 0 remove at exit, 1 keep
    Bool alwaysKeep;
    Bool isTemp;
    Bool notBOL;
    int keepOld;
    int fastRotation;
    char *dir;
    LogLockFunc lockFunc;
    SyncRecMutex lockMutex;
    Bool lockMutexInited;
    LogThrottleInfo throttleInfo;
    uint64 logSize;
    uint64 rotateSize;
    Bool rotating;
    // The file fd was opened on and the process that opened it: after a fork, or once the
    // descriptor was closed and its number reused, fd no longer writes this process's log.
    uint64 fileDev;
    uint64 fileIno;
    int filePid;
};

LogState *LogGetLogState(void);
LogThrottleInfo *LogGetGuestThrottleInfo(void);

// The wall clock of the throttle samples, in microseconds.
typedef VmTimeType (*LogClockFunc)(void);
// Replaces the wall clock of the throttle (NULL: the host's); lets tests step through time.
void LogSetThrottleClock(LogClockFunc clock);

void LogLock(LogState *state);
void LogUnlock(LogState *state);

// Adds text to the memory buffer, prefixed per line, and with write drains the buffer into
// the file (after the head lines of a new file) and rotates a full file.
void LogOutput(LogState *state, const char *text, Bool write);
// Whether text is held back by the throttle; counts its bytes.
Bool LogCheckThrottle(LogState *state, LogThrottleInfo *info, const char *text, Bool guest);

void LogFIFOAdd(LogFIFO *fifo, const char *bytes, uint32 length);

// Opens (creating, appending) a log file, refusing symbolic links and files replaced under
// the name; -1 with a message appended on failure.
int LogOpenNoSymlinkAttack(const char *fileName);
Bool LogCopyFile(LogState *state, int targetFd, int sourceFd, const char *targetName);
void LogBackupOldLogs(const char *fileName, int keepOld, Bool fast);
Bool LogSwitchFile(LogState *state, const char *fileName, const char *config, Bool copy);
// Starts the file afresh (after backups) once it has reached the rotation size.
void LogRotateIfFull(LogState *state);
void LogSwitchFailed(const LogState *state, const char *newName);
