// Writing, the line prefix, the memory buffer, throttling and the module's settings.
#include "log.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "codeset.h"
#include "config.h"
#include "hostinfo.h"
#include "logInt.h"
#include "posix.h"
#include "productState.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "utilMem.h"
#include "vthread.h"

// Holds the longest prefix with its terminator: 93 bytes of time stamp and thread name, then "| "
// and the NUL, 96 in all.
#define LOG_PREFIX_SIZE 96
#define LOG_NOT_INITIALIZED_PREFIX "LOG NOT INITIALIZED | "
#define LOG_TIME_STAMP_ROOM 90
// The text before the thread name and the name stay below this, leaving room for "| ".
#define LOG_THREAD_NAME_END 93

// Constant-initialised, so that text logged by other modules' start-up code finds it ready.
constinit static LogState logState{};
constinit static LogThrottleInfo guestLogThrottleInfo{};

static VmTimeType LogHostTimeOfDay(void)
{
    VmTimeType now;
    Hostinfo_GetTimeOfDay(&now);
    return now;
}

// The clock of the throttle counts in microseconds: LogCheckThrottle divides its differences by
// 1000000 to get seconds.
static LogClockFunc logThrottleClock = LogHostTimeOfDay;

LogState *LogGetLogState(void)
{
    return &logState;
}

LogThrottleInfo *LogGetGuestThrottleInfo(void)
{
    return &guestLogThrottleInfo;
}

void LogSetThrottleClock(LogClockFunc clock)
{
    logThrottleClock = clock != NULL ? clock : LogHostTimeOfDay;
}

// The hook wins over the mutex. Without a hook, and before LogCreateMutex has run, nothing is
// locked.
void LogLock(LogState *state)
{
    if (state->lockFunc != NULL) {
        state->lockFunc(TRUE);
    } else if (state->lockMutexInited) {
        SyncRecMutex_Lock(&state->lockMutex);
    }
}

// Set on a thread that must not block on the log's lock (a crash handler).
static thread_local Bool logNoWaitForLock;

void Log_SetNoWaitForLock(Bool noWait)
{
    logNoWaitForLock = noWait;
}

// A lock hook cannot be tried: it counts as busy.
static Bool LogTryLock(LogState *state)
{
    if (state->lockFunc != NULL) {
        return FALSE;
    }
    // Without a mutex there is nothing to wait for, which counts as success; LogUnlock then does
    // nothing either. The mutex is recursive, so a thread that already holds it succeeds too.
    return !state->lockMutexInited || SyncRecMutex_Trylock(&state->lockMutex);
}

// The lock is held elsewhere: the text goes straight to the file (the standard error stream
// while there is none), past the memory buffer that the holder may be changing.
static void LogWriteWithoutLock(const LogState *state, const char *text)
{
    int fd = state->enable && state->fd >= 0 ? state->fd : STDERR_FILENO;
    // A single write with no prefix and no throttling; logSize stays as it is, since only the
    // holder of the lock may change it.
    ssize_t written = write(fd, text, strlen(text));
    UNUSED_VARIABLE(written);
}

void LogUnlock(LogState *state)
{
    if (state->lockFunc != NULL) {
        state->lockFunc(FALSE);
    } else if (state->lockMutexInited) {
        SyncRecMutex_Unlock(&state->lockMutex);
    }
}

static void LogCreateMutex(LogState *state)
{
    if (state->lockMutexInited) {
        return;
    }
    state->lockMutexInited = SyncRecMutex_Init(&state->lockMutex, NULL);
}

static void LogDestroyMutex(LogState *state)
{
    if (state->lockMutexInited) {
        // Cleared first, so that LogLock and LogUnlock no longer pick a mutex that is being
        // destroyed.
        state->lockMutexInited = FALSE;
        SyncRecMutex_Destroy(&state->lockMutex);
    }
}

/*
 * The memory buffer.
 */

// Drops the oldest bytes up to and including the next newline.
static void LogFIFODropLine(LogFIFO *fifo)
{
    while (fifo->size > 0) {
        char c = fifo->memory[fifo->out];
        fifo->out = (fifo->out + 1) % LOG_FIFO_SIZE;
        fifo->size--;
        if (c == '\n') {
            break;
        }
    }
}

// Appends to the ring, giving up the oldest lines when there is no room. The size stays at
// LOG_FIFO_SIZE - 1 or below. When the memory cannot be allocated the bytes are lost, and the next
// call tries again.
void LogFIFOAdd(LogFIFO *fifo, const char *bytes, uint32 length)
{
    if (fifo->memory == NULL) {
        fifo->memory = (char *)malloc(LOG_FIFO_SIZE);
        if (fifo->memory == NULL) {
            return;
        }
    }
    // A piece larger than the ring keeps its end.
    if (length >= LOG_FIFO_SIZE) {
        bytes += length - (LOG_FIFO_SIZE - 1);
        length = LOG_FIFO_SIZE - 1;
    }
    // After a drop the ring starts at the beginning of a line or is empty. With a ring of 10 bytes
    // and 6 in use, a piece of 4 already causes a drop, since one byte has to stay free.
    while (fifo->size > 0 && length >= LOG_FIFO_SIZE - fifo->size) {
        LogFIFODropLine(fifo);
    }
    if (fifo->size == 0) {
        fifo->in = fifo->out = 0;
    }
    // The piece may wrap: with a ring of 10, in at 8 and 5 bytes to add, 2 go to the end, 3 to the
    // start, and in becomes 3.
    uint32 first = MIN(length, LOG_FIFO_SIZE - fifo->in);
    memcpy(fifo->memory + fifo->in, bytes, first);
    memcpy(fifo->memory, bytes + first, length - first);
    fifo->in = (fifo->in + length) % LOG_FIFO_SIZE;
    fifo->size += length;
}

static void LogWriteFd(LogState *state, const char *bytes, size_t length)
{
    ssize_t written = write(state->fd, bytes, length);
    if (written > 0) {
        state->logSize += written;
    }
}

// Writes the buffer out; write errors are ignored and the bytes are gone.
static void LogFIFODrain(LogState *state)
{
    LogFIFO *fifo = &state->logFIFO;
    while (fifo->size > 0) {
        // Takes the stretch up to the end of the ring, so wrapped content needs two rounds: with a
        // ring of 10, out at 8 and 5 bytes held, first 2 and then 3.
        uint32 chunk = MIN(fifo->size, LOG_FIFO_SIZE - fifo->out);
        LogWriteFd(state, fifo->memory + fifo->out, chunk);
        fifo->out = (fifo->out + chunk) % LOG_FIFO_SIZE;
        fifo->size -= chunk;
    }
    fifo->in = fifo->out = 0;
}

/*
 * Line prefix and output.
 */

size_t Log_FormatTimeStamp(char *out, size_t size, Bool millisec)
{
    struct timeval tv;
    struct tm tm;
    gettimeofday(&tv, NULL);
    localtime_r(&tv.tv_sec, &tm);
    size_t len = strftime(out, size, "%b %d %H:%M:%S: ", &tm);
    // Cuts the ": " that strftime wrote and puts it back after the milliseconds, so "12:00:05: "
    // with 42000 microseconds becomes "12:00:05.042: ". When strftime found too little room, len
    // is 0 and stays 0.
    if (millisec && len >= 2) {
        len -= 2;
        int more = Str_Snprintf(out + len, size - len, ".%03d: ", (int)(tv.tv_usec / 1000));
        len = more < 0 ? strlen(out) : len + (size_t)more;
    }
    return len;
}

static size_t LogMakePrefix(const LogState *state, char *prefix)
{
    if (!state->initialized) {
        return Str_Snprintf(prefix, LOG_PREFIX_SIZE, "%s", LOG_NOT_INITIALIZED_PREFIX);
    }
    size_t len = 0;
    prefix[0] = '\0';
    if (state->timeStamp) {
        len = Log_FormatTimeStamp(prefix, LOG_TIME_STAMP_ROOM + 1, state->millisec);
    }
    if (state->threadName) {
        const char *name = VThread_CurName();
        // The time stamp is at most 90 long, so the difference cannot go below 3. A stamp of 21
        // bytes leaves room for 72 bytes of the name.
        size_t nameLen = MIN(strlen(name), LOG_THREAD_NAME_END - len);
        memcpy(prefix + len, name, nameLen);
        len += nameLen;
        memcpy(prefix + len, "| ", 3);
        len += 2;
    }
    return len;
}

// Goes past the ring straight to the file, so state->fd has to be open. The buffer limits a line
// to 255 bytes.
static void LogWriteHeadLine(LogState *state, const char *fmt, ...) PRINTF_DECL(2, 3);

static void LogWriteHeadLine(LogState *state, const char *fmt, ...)
{
    char line[256];
    va_list args;
    va_start(args, fmt);
    Str_Vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    LogWriteFd(state, line, strlen(line));
}

// Looked up once: the encoding does not change while the process runs.
static const char *LogCurrentEncodingName(void)
{
    static const char *name = Unicode_EncodingEnumToName(STRING_ENCODING_DEFAULT);
    return name;
}

static const char *LogBuildType(void)
{
#ifdef NDEBUG
    return "Release";
#else
    return "Debug";
#endif
}

static void LogWriteHeadLines(LogState *state, const char *prefix)
{
    const char *appName = state->appName != NULL ? state->appName : ProductState_GetName();
    const char *appVersion =
        state->appVersion != NULL ? state->appVersion : ProductState_GetVersion();
    LogWriteHeadLine(state, "%sLog for %s pid=%d version=%s build=%s option=%s\n", prefix, appName,
                     (int)getpid(), appVersion, ProductState_GetBuildNumberString(),
                     LogBuildType());
    LogWriteHeadLine(state, "%sThe process is %zu-bit.\n", prefix, sizeof(void *) * 8);
    LogWriteHeadLine(state, "%sHost codepage=%s encoding=%s\n", prefix, CodeSet_GetCurrentCodeSet(),
                     LogCurrentEncodingName());
}

// Splits text into lines, puts the prefix at each line start, and either writes through to the
// file or, with write FALSE, leaves everything in the ring. The caller has to hold the lock, and
// with write TRUE the file has to be open.
void LogOutput(LogState *state, const char *text, Bool write)
{
    char prefix[LOG_PREFIX_SIZE];
    size_t prefixLen = LogMakePrefix(state, prefix);

    // Done before anything is drained, so that the head lines come ahead of the lines buffered
    // earlier.
    if (write && !state->didFirstWrite) {
        LogWriteHeadLines(state, prefix);
        state->didFirstWrite = TRUE;
    }
    for (const char *piece = text; *piece != '\0';) {
        const char *newline = strchr(piece, '\n');
        size_t len = newline != NULL ? (size_t)(newline - piece) + 1 : strlen(piece);
        // notBOL outlives the call: the text "a" followed in another call by "b" and a newline
        // gives one line with one prefix.
        if (!state->notBOL) {
            LogFIFOAdd(&state->logFIFO, prefix, prefixLen);
        }
        // LogFIFOAdd would make room by dropping old lines that are still to be written.
        if (write && len >= LOG_FIFO_SIZE - state->logFIFO.size) {
            // Too long for the ring: everything before it goes out first.
            LogFIFODrain(state);
            LogWriteFd(state, piece, len);
        } else {
            LogFIFOAdd(&state->logFIFO, piece, len);
        }
        state->notBOL = piece[len - 1] != '\n';
        piece += len;
    }
    if (!write) {
        return;
    }
    LogFIFODrain(state);
    // Comes after the whole text, so that the pieces of one text stay in the same file.
    LogRotateIfFull(state);
}

/*
 * Throttling.
 */

Bool LogCheckThrottle(LogState *state, LogThrottleInfo *info, const char *text, Bool guest)
{
    // throttled is sticky: nothing in this function clears it, but GuestLog_Init and
    // Log_DisableThrottling do. An unlimited rate also skips the byte count.
    if (info->throttleBPS == LOG_THROTTLE_UNLIMITED) {
        return info->throttled;
    }
    info->bytesLogged += strlen(text);
    if (info->bytesLogged < info->throttleThreshold) {
        return info->throttled;
    }
    Bool throttle = FALSE;
    // A rate of 0 stops the log as soon as the threshold is reached, without a look at the clock.
    if (info->throttleBPS == 0) {
        throttle = TRUE;
    } else {
        VmTimeType now = logThrottleClock();
        // The clock was set back: a new sample starts here and no rate is judged.
        if (now < info->lastSampleTime) {
            info->lastSampleTime = now;
            info->lastBytesSample = info->bytesLogged;
        } else if (now - info->lastSampleTime > LOG_THROTTLE_SAMPLE_US) {
            uint64 seconds = (uint64)(now - info->lastSampleTime) / 1000000;
            // For instance, with 1000000 bytes at the last sample, 1050000 now and 10 seconds
            // between them, the rate is 5000 bytes per second, and a limit of 1000 starts the
            // throttling.
            uint64 rate = (info->bytesLogged - info->lastBytesSample) / seconds;
            throttle = rate > info->throttleBPS;
            info->lastSampleTime = now;
            info->lastBytesSample = info->bytesLogged;
        }
    }
    // Announced once, when the state changes. The notice goes to LogOutput directly, so it is
    // neither counted nor held back, and its leading newline ends a line that was left open.
    if (throttle && !info->throttled) {
        LogOutput(state, guest ? "\n<<< Guest Log Throttled >>>\n" : "\n<<< Log Throttled >>>\n",
                  TRUE);
        info->throttled = TRUE;
    }
    return info->throttled;
}

/*
 * Writing.
 */

static void LogWriteLogFile(LogState *state, const char *text, Bool guest)
{
    if (!logNoWaitForLock) {
        LogLock(state);
    } else if (!LogTryLock(state)) {
        LogWriteWithoutLock(state, text);
        return;
    }
    // While the log has no open file, write stays FALSE: the text waits in the ring and the
    // throttles do not count it.
    Bool write = FALSE;
    if (state->enable && state->fd >= 0) {
        Bool guestHeldBack = guest && LogCheckThrottle(state, &guestLogThrottleInfo, text, TRUE);
        // The main throttle counts the bytes in every case.
        write = !LogCheckThrottle(state, &state->throttleInfo, text, FALSE);
        if (guestHeldBack) {
            // Buffered, it would go out with the next line of the host.
            LogUnlock(state);
            return;
        }
    }
    LogOutput(state, text, write);
    LogUnlock(state);
}

static void LogWork(LogState *state, Bool guest, const char *fmt, va_list args)
{
    // One load serves both the test and the call, so a replacement that is removed meanwhile
    // cannot leave a NULL pointer to call. It gets the raw format, even while the log is disabled.
    if (LogBasicFunc basic = state->basicFuncLog.load(); basic != NULL) {
        basic(fmt, args);
        return;
    }
    if (!state->enable) {
        return;
    }
    char text[LOG_MSG_SIZE];
    Str_Vsnprintf(text, sizeof text, fmt, args);
    LogWriteLogFile(state, text, guest);
}

static void WarningWork(const char *fmt, va_list args)
{
    LogState *state = &logState;
    if (LogBasicFunc basic = state->basicFuncWarning.load(); basic != NULL) {
        basic(fmt, args);
        return;
    }
    char text[LOG_MSG_SIZE];
    Str_Vsnprintf(text, sizeof text, fmt, args);
    // There is no test of enable before this: while the log is disabled, a warning is still
    // buffered.
    LogWriteLogFile(state, text, FALSE);
    if (!state->quietWarning) {
        fputs(text, stderr);
    }
}

void Log(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    LogWork(&logState, FALSE, fmt, args);
    va_end(args);
}

void GuestLog_Log(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    LogWork(&logState, TRUE, fmt, args);
    va_end(args);
}

void LogThrottled(uint32 *count, const char *fmt, ...)
{
    // Skipped calls are counted as well. The increment happens outside the log's lock, so threads
    // that share a counter need a guard of their own.
    if (!Util_Throttle(++*count)) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    LogWork(&logState, FALSE, fmt, args);
    va_end(args);
}

void Warning(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    WarningWork(fmt, args);
    va_end(args);
}

void WarningThrottled(uint32 *count, const char *fmt, ...)
{
    if (!Util_Throttle(++*count)) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    WarningWork(fmt, args);
    va_end(args);
}

void Log_WriteLogFile(const char *text)
{
    LogWriteLogFile(&logState, text, FALSE);
}

/*
 * Initialisation and settings.
 */

// A configured byte rate: 0 means unlimited, and the "no log after threshold" key means 0.
static uint32 LogConfiguredRate(const char *rateKey, int32 defaultRate, const char *stopKey)
{
    if (Config_GetBool(FALSE, "%s", stopKey)) {
        return 0;
    }
    int32 rate = Config_GetLong(defaultRate, "%s", rateKey);
    // In throttleBPS a 0 means the opposite, nothing after the threshold, hence the change of
    // value here. A configured -1 becomes all bits set, which is unlimited too.
    return rate == 0 ? LOG_THROTTLE_UNLIMITED : (uint32)rate;
}

void Log_GetInitDefaults(const char *fileName, const char *config, const char *suffix,
                         LogInitParams *params)
{
    params->fileName = fileName;
    params->config = config;
    params->suffix = suffix;
    params->appName = ProductState_GetName();
    params->appVersion = ProductState_GetVersion();
    params->logging = Config_GetBool(TRUE, "logging");
    params->append = Config_GetBool(FALSE, "log.append");
    params->keepOld = Config_GetLong(3, "log.keepold");
    params->throttleThreshold = Config_GetLong(1000000, "log.throttleThreshold");
    // LOG_THROTTLE_UNLIMITED becomes -1 in the int and gets its old value back from the cast in
    // LogInitEx.
    params->throttleBytesPerSec =
        (int)LogConfiguredRate("log.throttleBytesPerSec", 1000, "log.noLogAfterThreshold");
    params->rotateSize = Config_GetLong(0, "log.rotateSize");
    params->switchFile = fileName == NULL;
    guestLogThrottleInfo.bytesLogged = 0;
}

static void LogReplaceString(char **field, const char *value)
{
    // value must not be the field's own old text, which is gone before the copy is made.
    free(*field);
    *field = value != NULL ? Util_SafeStrdup(value) : NULL;
}

static void LogUpdateState(LogState *state, Bool enable, Bool append, int keepOld, int rotateSize,
                           Bool fastRotation)
{
    LogLock(state);
    state->enable = enable;
    state->append = append;
    state->keepOld = keepOld;
    // Negative sizes count as 0; a cast alone would turn -1 into a huge size.
    state->rotateSize = rotateSize > 0 ? (uint64)rotateSize : 0;
    state->fastRotation = fastRotation;
    state->keep = Config_GetTriState(-1, "log.keep");
    state->timeStamp = Config_GetBool(TRUE, "log.timeStamp");
    state->millisec = Config_GetBool(TRUE, "log.millisec");
    state->threadName = Config_GetBool(TRUE, "log.threadName");
    state->throttleInfo.throttleThreshold = Config_GetLong(1000000, "log.throttleThreshold");
    state->throttleInfo.throttleBPS =
        LogConfiguredRate("log.throttleBytesPerSec", 1000, "log.noLogAfterThreshold");
    LogUnlock(state);
}

void Log_UpdateState(Bool enable, Bool append, int keepOld, int rotateSize, Bool fastRotation)
{
    LogUpdateState(&logState, enable, append, keepOld, rotateSize, fastRotation);
}

// Frees the texts and forgets the lock. It takes no lock itself, so no other thread may still be
// logging. Lines logged afterwards carry the prefix of an uninitialised log.
static void LogExit(LogState *state)
{
    state->initialized = FALSE;
    state->rotateSize = 0;
    state->lockFunc = NULL;
    LogReplaceString(&state->fileName, NULL);
    LogReplaceString(&state->dir, NULL);
    LogReplaceString(&state->appName, NULL);
    LogReplaceString(&state->appVersion, NULL);
    LogReplaceString(&state->suffix, NULL);
    LogDestroyMutex(state);
}

static Bool LogInitEx(LogState *state, const LogInitParams *params)
{
    LogReplaceString(&state->appName, params->appName);
    LogReplaceString(&state->appVersion, params->appVersion);
    LogReplaceString(&state->suffix, params->suffix);
    LogUpdateState(state, params->logging, params->append, params->keepOld, params->rotateSize,
                   FALSE);
    // Comes after LogUpdateState, which fills both fields from the configuration, so that the
    // caller's parameters win.
    state->throttleInfo.throttleThreshold = (uint32)params->throttleThreshold;
    state->throttleInfo.throttleBPS = (uint32)params->throttleBytesPerSec;
    state->rotating = FALSE;
    LogCreateMutex(state);
    // With neither a name nor a key no file is chosen and the initialisation still succeeds. A
    // failed switch is undone through LogExit.
    if ((params->fileName != NULL || params->config != NULL) &&
        !LogSwitchFile(state, params->fileName, params->config, params->switchFile)) {
        LogExit(state);
        return FALSE;
    }
    state->initialized = TRUE;
    return TRUE;
}

void LogLevel_UserExtensionCreate(void) {}

int LogLevel_Set(const char *extension, const char *module, int value)
{
    UNUSED_VARIABLE(extension);
    UNUSED_VARIABLE(module);
    UNUSED_VARIABLE(value);
    return -1;
}

Bool Log_InitEx(const LogInitParams *params)
{
    LogLevel_UserExtensionCreate();
    return LogInitEx(&logState, params);
}

Bool Log_Init(const char *fileName, const char *config, const char *suffix)
{
    LogInitParams params;
    Log_GetInitDefaults(fileName, config, suffix, &params);
    return Log_InitEx(&params);
}

Bool Log_InitForApp(const char *fileName, const char *config, const char *suffix,
                    const char *appName, const char *appVersion)
{
    LogInitParams params;
    Log_GetInitDefaults(fileName, config, suffix, &params);
    params.appName = appName;
    params.appVersion = appVersion;
    return Log_InitEx(&params);
}

void GuestLog_Init(void)
{
    LogThrottleInfo fresh = {};
    fresh.throttleThreshold = Config_GetLong(500000, "log.guestThrottleThreshold");
    // The default of 0 leaves the guest unlimited unless a rate or the stop key is configured.
    fresh.throttleBPS =
        LogConfiguredRate("log.guestThrottleBytesPerSec", 0, "log.guestNoLogAfterThreshold");
    guestLogThrottleInfo = fresh;
}

void Log_SetConfigDir(const char *dir)
{
    LogLock(&logState);
    LogReplaceString(&logState.dir, dir);
    LogUnlock(&logState);
}

void Log_SetLockFunc(LogLockFunc lockFunc)
{
    // LogLock and LogUnlock each read this field, so it may change only while nobody holds the
    // lock; otherwise one lock would be taken and another released. The hook must allow nested
    // locking, as Log_RemoveFile logs while it holds the lock.
    logState.lockFunc = lockFunc;
}

void Log_RegisterBasicFunctions(LogBasicFunc logFunc, LogBasicFunc warningFunc)
{
    logState.basicFuncLog = logFunc;
    logState.basicFuncWarning = warningFunc;
}

void Log_SetQuietWarning(Bool quiet)
{
    logState.quietWarning = quiet;
}

Bool Log_GetQuietWarning(void)
{
    return logState.quietWarning;
}

void Log_SetAlwaysKeep(Bool alwaysKeep)
{
    logState.alwaysKeep = alwaysKeep;
}

void Log_DisableThrottling(void)
{
    logState.throttleInfo.throttleBPS = LOG_THROTTLE_UNLIMITED;
    // LogCheckThrottle returns this flag even with an unlimited rate, so lifting the rate alone
    // would not let a throttled log go on.
    logState.throttleInfo.throttled = FALSE;
}

Bool Log_Enabled(void)
{
    return logState.enable;
}

const char *Log_GetFileName(void)
{
    // Log_RemoveFile and Log_Exit free this text, so the pointer must not be kept across them.
    return logState.fileName;
}

void Log_Flush(void) {}

Bool Log_SwitchFile(const char *fileName, const char *config, Bool copy)
{
    return LogSwitchFile(&logState, fileName, config, copy);
}

Bool Log_RemoveFile(Bool alwaysRemove)
{
    LogState *state = &logState;
    LogLock(state);
    if (!state->initialized) {
        Log("LOG trying to remove log file when not initialized.\n");
        LogUnlock(state);
        return TRUE;
    }
    // alwaysRemove beats alwaysKeep. Otherwise log.keep decides: 0 removes, 1 keeps, and the
    // default of -1 removes the file only when isTemp is set.
    Bool remove = alwaysRemove || (!state->alwaysKeep &&
                                   (state->keep == 0 || (state->keep == -1 && state->isTemp)));
    Bool removed = TRUE;
    if (remove && state->fileName != NULL) {
        // Logged while the file is still open; after the close below, the line could only be
        // buffered.
        Log("LOG removing %s.\n", state->fileName);
        if (state->fd >= 0) {
            close(state->fd);
            // With -1 here, later lines are buffered instead of going to a closed descriptor,
            // whose number may be reused.
            state->fd = -1;
        }
        removed = Posix_Unlink(state->fileName) == 0;
        LogReplaceString(&state->fileName, NULL);
    }
    LogUnlock(state);
    return removed;
}

void Log_Exit(void)
{
    LogExit(&logState);
}
