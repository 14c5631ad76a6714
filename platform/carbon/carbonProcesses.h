// Process serial numbers. A serial number joins a process's pid (low half) and its start time
// (high half, the kernel's start tick), so a pid the system hands out again after its
// process ended makes a new number, and a number whose process ended is never found again.
#pragma once

#include <sys/types.h>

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

// The calling process's serial number.
OSErr GetCurrentProcess(ProcessSerialNumber *psn);
// The serial number of a running process; procNotFound when no process has the pid.
OSStatus GetProcessForPID(pid_t pid, ProcessSerialNumber *psn);
// The pid of a running process; procNotFound when the process has ended (even when its pid
// now belongs to another one).
OSStatus GetProcessPID(const ProcessSerialNumber *psn, pid_t *pid);
// The serial number as one 64-bit value (high half first) and back.
uint64 ProcessSerialNumber_ToInt64(const ProcessSerialNumber *psn);
ProcessSerialNumber ProcessSerialNumber_FromInt64(uint64 value);
