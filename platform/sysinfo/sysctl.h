// Kernel controls by name and the process table. Processes come from /proc; named variables
// come from a table, in which the VM monitor's driver-in-use variable answers 0 unless
// switched.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

// The short command name's longest length, without its terminator.
#define SYSCTL_COMM_MAX 16

// The name of the VM monitor's driver-in-use variable (an int).
#define SYSCTL_DRIVER_IN_USE "com_ombrix_halvar_zeved.driverInUse"

// One record of the process table.
struct SysctlProcess {
    pid_t pid;
    uid_t realUid;
    char comm[SYSCTL_COMM_MAX + 1];  // NUL-terminated
};

// Where the process table is read: one folder per process, named by its pid, holding "comm",
// "status" and "cmdline" as the kernel lays them out.
#define SYSCTL_PROC_ROOT "/proc"
// NULL restores SYSCTL_PROC_ROOT (tests lay out a table of their own). The text is copied.
void Sysctl_SetProcRoot(const char *path);

// Reads the table of all processes into buffer, of *size bytes, whole records only. A null
// buffer asks the size needed (with room for a few more processes); *size then holds it.
// 0, or -1 with errno: ENOMEM when the buffer is too small (*size is then what is needed now),
// EINVAL for a null size, or why /proc could not be read.
int Sysctl_ProcessTable(SysctlProcess *buffer, size_t *size);

// Reads the named variable into value, of *size bytes; *size becomes the variable's size. A
// null value asks the size only. 0, or -1 with errno: ENOENT for an unknown name, ENOMEM for a
// buffer too small, EPERM for a variable switched to unreadable.
int Sysctl_ByName(const char *name, void *value, size_t *size);

enum SysctlDriverState {
    SYSCTL_DRIVER_FREE,        // reads 0
    SYSCTL_DRIVER_IN_USE_ONE,  // reads 1
    SYSCTL_DRIVER_UNREADABLE,  // the read fails with EPERM
};
// Switches the driver-in-use variable; SYSCTL_DRIVER_FREE restores the default.
void Sysctl_SetDriverState(SysctlDriverState state);

// The real user id of a /proc/<pid>/status text ("Uid:" line, first field); false when the
// text has no readable one.
bool Sysctl_ParseStatusUid(const std::string &status, uid_t *uid);
// The parent's id of a /proc/<pid>/status text ("PPid:" line); false without a readable one.
bool Sysctl_ParseStatusParent(const std::string &status, pid_t *parent);
// The parent's id of a live process, from the process table; false when it is not there.
bool Sysctl_ProcessParent(pid_t pid, pid_t *parent);
// The short name of a /proc/<pid>/comm text: its trailing newline dropped, cut to
// SYSCTL_COMM_MAX bytes, written NUL-terminated into comm.
void Sysctl_ParseComm(const std::string &text, char comm[SYSCTL_COMM_MAX + 1]);
