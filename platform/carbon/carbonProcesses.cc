#include "carbonProcesses.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// The start tick of a process from "/proc/<pid>/stat" (field 22, counted after the command
// name, which may itself hold spaces and parentheses).
bool StartTick(pid_t pid, uint64 *tick)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "re");
    if (f == NULL) {
        return false;
    }
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char *p = strrchr(buf, ')');
    if (p == NULL) {
        return false;
    }
    p++;
    // Fields 3 to 21 come first.
    for (int field = 3; field <= 22; field++) {
        while (*p == ' ') {
            p++;
        }
        if (*p == '\0') {
            return false;
        }
        if (field == 22) {
            char *end = NULL;
            *tick = strtoull(p, &end, 10);
            return end != p;
        }
        p = strchr(p, ' ');
        if (p == NULL) {
            return false;
        }
    }
    return false;
}

}  // namespace

OSErr GetCurrentProcess(ProcessSerialNumber *psn)
{
    return (OSErr)GetProcessForPID(getpid(), psn);
}

OSStatus GetProcessForPID(pid_t pid, ProcessSerialNumber *psn)
{
    uint64 tick = 0;
    if (psn == NULL || pid <= 0) {
        return paramErr;
    }
    if (!StartTick(pid, &tick)) {
        return procNotFound;
    }
    psn->highLongOfPSN = (uint32)tick;
    psn->lowLongOfPSN = (uint32)pid;
    return noErr;
}

OSStatus GetProcessPID(const ProcessSerialNumber *psn, pid_t *pid)
{
    ProcessSerialNumber now;
    if (psn == NULL || pid == NULL || psn->lowLongOfPSN == 0 || psn->lowLongOfPSN > INT32_MAX) {
        return paramErr;
    }
    if (GetProcessForPID((pid_t)psn->lowLongOfPSN, &now) != noErr ||
        now.highLongOfPSN != psn->highLongOfPSN) {
        return procNotFound;
    }
    *pid = (pid_t)psn->lowLongOfPSN;
    return noErr;
}

uint64 ProcessSerialNumber_ToInt64(const ProcessSerialNumber *psn)
{
    return ((uint64)psn->highLongOfPSN << 32) | psn->lowLongOfPSN;
}

ProcessSerialNumber ProcessSerialNumber_FromInt64(uint64 value)
{
    return {(uint32)(value >> 32), (uint32)value};
}
