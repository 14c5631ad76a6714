// Process serial numbers. A serial number joins a process's pid (low half) and its start time
// (high half, the kernel's start tick), so a pid the system hands out again after its
// process ended makes a new number, and a number whose process ended is never found again.
#pragma once

#include <sys/types.h>

#include <string>

#include "vm_basic_types.h"

typedef int16 OSErr;
typedef int32 OSStatus;

typedef struct ProcessSerialNumber {
    uint32 highLongOfPSN;
    uint32 lowLongOfPSN;
} ProcessSerialNumber;

// Macros, as the other stand-ins define their result codes.
#define noErr 0
#define paramErr (-50)
#define procNotFound (-600)
#define permErr (-54)
#define ioErr (-36)

// The calling process's serial number.
OSErr GetCurrentProcess(ProcessSerialNumber *psn);
// The serial number of a running process; procNotFound when no process has the pid.
OSStatus GetProcessForPID(pid_t pid, ProcessSerialNumber *psn);
// The pid of a running process; procNotFound when the process has ended (even when its pid
// now belongs to another one).
OSStatus GetProcessPID(const ProcessSerialNumber *psn, pid_t *pid);
// Whether the two numbers name one process (start time and pid); paramErr for a NULL
// argument.
OSErr SameProcess(const ProcessSerialNumber *a, const ProcessSerialNumber *b, bool *result);
// Kills the process (SIGKILL) when it still runs and belongs to the calling user; procNotFound
// when it has ended (a pid handed on names none), permErr for another user's process.
OSErr KillProcess(const ProcessSerialNumber *psn);

// The user's table of application processes. Each program registers itself at start with
// the identity and flags of its bundle; a launcher registers what it starts. Entries of
// ended processes are passed over (and dropped). The table is the folder "ombrix-processes"
// in the user's scope (Location_UserScope), beside the inboxes: a program finds only the
// applications of its own scope.

#define kProcessDictionaryIncludeAllInformationMask 0xFFFFFFFF
#define kSetFrontProcessFrontWindowOnly (1 << 0)

typedef struct ProcessApplicationInfo {
    pid_t pid;
    std::string bundleIdentifier;  // empty: none registered
    std::string bundlePath;        // empty: none registered
    bool uiElement;                // "LSUIElement"
    bool backgroundOnly;           // "LSBackgroundOnly"
} ProcessApplicationInfo;

// Registers the process with the pid (the calling one for 0) in the table; paramErr for a
// text holding a line break, procNotFound when the process has ended, ioErr when the table
// cannot be written.
OSStatus Carbon_RegisterApplication(pid_t pid, const char *bundleIdentifier, const char *bundlePath,
                                    bool uiElement, bool backgroundOnly);
// The table's process after psn, in the order the processes started ({0, 0}: the first);
// procNotFound after the last.
OSErr GetNextProcess(ProcessSerialNumber *psn);
// What the table knows of a running process (only its pid when it never registered);
// procNotFound when it has ended.
OSErr Carbon_GetProcessInformation(const ProcessSerialNumber *psn, ProcessApplicationInfo *info);
// The front process: the one last made front that still runs; procNotFound for none.
OSErr GetFrontProcess(ProcessSerialNumber *psn);
OSErr SetFrontProcess(const ProcessSerialNumber *psn);
// The same; with kSetFrontProcessFrontWindowOnly only the front window is to come forward.
OSErr SetFrontProcessWithOptions(const ProcessSerialNumber *psn, uint32 options);

// The serial number as one 64-bit value (high half first) and back.
uint64 ProcessSerialNumber_ToInt64(const ProcessSerialNumber *psn);
ProcessSerialNumber ProcessSerialNumber_FromInt64(uint64 value);
