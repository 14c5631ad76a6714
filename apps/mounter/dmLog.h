// The disk mounter's log: "diskMounter.log" in ~/Library/Logs/<bundle name>. The three
// functions are the disk library's log, warning and panic bodies, so every log and warning
// line of the process ends up here.
#pragma once

#include <stdarg.h>

#include <string>

#include "vm_basic_types.h"

#define DISKMOUNTER_LOG_LINE_SIZE 4096

// Creates the folder (with its parents) and opens the log for appending; FALSE, with the
// reason on standard error, when either fails.
Bool DiskMounterLog_Init(const char *bundleName);
// The log file's path ("" before DiskMounterLog_Init).
const std::string &DiskMounterLog_Path(void);
// The open log's descriptor, or -1: the mount helper writes its lines there.
int DiskMounterLog_Descriptor(void);
// Closes the log (tests).
void DiskMounterLog_Close(void);

// "%b %d %H:%M:%S.mmm: " and the message, to the log file only.
void DiskMounterLog_Log(const char *fmt, va_list args);
// The message alone, to standard error and to the log when it is open.
void DiskMounterLog_Warning(const char *fmt, va_list args);
// The message to standard error, where the logs are, a backtrace in the log, exit status 1.
NORETURN void DiskMounterLog_Panic(const char *fmt, va_list args);

void DiskMounter_Log(const char *fmt, ...) PRINTF_DECL(1, 2);
