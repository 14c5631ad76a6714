// The start menu's own log: four files in the user's log folder, rotated once at start, each
// message appended with a date prefix by one open, write and close. The program's Log,
// Warning and Panic write here (StartMenuLogInstall), so the shared code it links logs here
// too.
#pragma once

#include <stdarg.h>

#include <string>

// Log n: "ombrix-halvarStartMenu.log" for 0, "ombrix-halvarStartMenu-<n-1>.log" after.
std::string StartMenuLogPath(int n);
// Drops the oldest log and moves each other one up by one; failures are skipped.
void StartMenuLogRotate(void);
// Appends "<date>: " and the message to log 0; a message that cannot be written is lost.
void StartMenuLogWrite(const char *format, va_list args);
// Logs, then ends the process with a backtrace.
[[noreturn]] void StartMenuPanic(const char *format, va_list args);
// Makes Log, Warning and Panic the start menu's.
void StartMenuLogInstall(void);
