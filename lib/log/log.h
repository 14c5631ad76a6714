// The process log: one file per process, with head lines, a prefix per line (time stamp and
// thread name), a memory buffer for lines that cannot be written yet, byte-rate throttling,
// size-based rotation and backups of older logs.
#pragma once

#include "vm_basic_types.h"

// Replacement of all processing of Log (or of Warning), given the format and its arguments.
typedef void (*LogBasicFunc)(const char *fmt, va_list args);
// A lock hook: TRUE locks, FALSE unlocks.
typedef void (*LogLockFunc)(Bool lock);

// Parameters of Log_InitEx; the texts are borrowed for the call.
struct LogInitParams {
    const char *fileName;
    const char *config;  // configuration key holding the log's path
    const char *suffix;
    const char *appName;
    const char *appVersion;
    Bool logging;
    Bool append;
    int keepOld;
    int throttleThreshold;
    int throttleBytesPerSec;  // -1 (all bits set): unlimited; 0: nothing after the threshold
    Bool switchFile;
    int rotateSize;
};

void Log(const char *fmt, ...) PRINTF_DECL(1, 2);
void Warning(const char *fmt, ...) PRINTF_DECL(1, 2);
// Text that comes from a guest; it also counts against the guest throttle.
void GuestLog_Log(const char *fmt, ...) PRINTF_DECL(1, 2);
// Increment *count and log only while Util_Throttle accepts the new count.
void LogThrottled(uint32 *count, const char *fmt, ...) PRINTF_DECL(2, 3);
void WarningThrottled(uint32 *count, const char *fmt, ...) PRINTF_DECL(2, 3);
// Writes text unchanged, without formatting or length limit.
void Log_WriteLogFile(const char *text);

// Fills params from the arguments, the product state and the configuration.
void Log_GetInitDefaults(const char *fileName, const char *config, const char *suffix,
                         LogInitParams *params);
Bool Log_Init(const char *fileName, const char *config, const char *suffix);
Bool Log_InitForApp(const char *fileName, const char *config, const char *suffix,
                    const char *appName, const char *appVersion);
Bool Log_InitEx(const LogInitParams *params);
void Log_UpdateState(Bool enable, Bool append, int keepOld, int rotateSize, Bool fastRotation);
// Resets the guest throttle from the configuration.
void GuestLog_Init(void);
// The folder of log files whose name is not configured (NULL: none).
void Log_SetConfigDir(const char *dir);
// From now on the hook replaces the module's own recursive mutex.
void Log_SetLockFunc(LogLockFunc lockFunc);
// With noWait the calling thread's lines only try the log's lock (for a crash handler, which
// must not wait for a thread that may never run again); while another thread holds it they
// are written straight to the file.
void Log_SetNoWaitForLock(Bool noWait);

// Installs replacements for Log and Warning (NULL: the module's own processing).
void Log_RegisterBasicFunctions(LogBasicFunc logFunc, LogBasicFunc warningFunc);

// FALSE: warnings also go to the standard error stream.
void Log_SetQuietWarning(Bool quiet);
Bool Log_GetQuietWarning(void);

// TRUE: the log file is never removed at exit.
void Log_SetAlwaysKeep(Bool alwaysKeep);

// Lifts the byte-rate limit of the log, so that nothing more is held back.
void Log_DisableThrottling(void);

Bool Log_Enabled(void);

// The path of the current log file (owned by the module), or NULL while none is open.
const char *Log_GetFileName(void);

// Every write goes straight to the file: nothing to flush.
void Log_Flush(void);

// Moves logging to another file (chosen as at initialisation). With copy, the current log is
// carried over into the new file.
Bool Log_SwitchFile(const char *fileName, const char *config, Bool copy);
// Copies the current log into fileName.
Bool Log_CopyFile(const char *fileName);
// Backs up fileName as at start-up ("log.keepold", "log.fastRotation").
void Log_BackupOldFiles(const char *fileName);
// Removes the log file at exit when so configured (always with alwaysRemove). FALSE when the
// removal failed.
Bool Log_RemoveFile(Bool alwaysRemove);
void Log_Exit(void);

void LogLevel_UserExtensionCreate(void);
// No per-module log levels on this platform: -1.
int LogLevel_Set(const char *extension, const char *module, int value);

// Diagnostics, written through Log.
void Log_HexDump(const char *prefix, const void *data, int size);
// Stores the system timer in *time and logs the time elapsed since the previous stamp, per
// count when count is above 1.
// The local time as "%b %d %H:%M:%S: " ("%b %d %H:%M:%S.mmm: " with millisec) in out;
// its length.
size_t Log_FormatTimeStamp(char *out, size_t size, Bool millisec);

void Log_Time(VmTimeType *time, int count, const char *message);
// Counts value into its power-of-two bin; every limit samples the bins are logged and the
// sample count restarts.
void Log_Histogram(uint32 value, uint32 histo[], int nbins, const char *message, int *count,
                   int limit);
