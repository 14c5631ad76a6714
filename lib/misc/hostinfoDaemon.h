// Starting other programs cleanly: a neutral state for a freshly forked child, running a
// command, and starting a detached daemon that reports whether it really started.
#pragma once

#include "unicodeTypes.h"
#include "vm_basic_types.h"

typedef enum {
    HOSTINFO_DAEMONIZE_DEFAULT = 0,
    HOSTINFO_DAEMONIZE_NOCHDIR = 1,  // keep the working directory
    HOSTINFO_DAEMONIZE_NOCLOSE = 2,  // keep the session and the standard descriptors
    HOSTINFO_DAEMONIZE_EXIT = 4,     // the calling process exits once the daemon runs
} HostinfoDaemonizeFlags;

// Stops the interval timers, resets the signal handlers, closes every descriptor above 2 that
// is not in keepFds and raises the address-space limit to its hard limit.
void Hostinfo_ResetProcessState(const int *keepFds, size_t numKeepFds);

// Runs command with args (NULL-terminated, default encoding). -1 when the fork fails, 1 for a
// NULL command, 0 when not waiting, else the child's raw wait status (0 when the child is
// gone, -1 on another wait error).
int Hostinfo_Execute(const char *command, char *const *args, Bool wait);

// Starts path with args (NULL-terminated) as a detached daemon, optionally writing its pid to
// pidPath. FALSE with errno set when the program could not be started; no pid file is left
// behind then.
Bool Hostinfo_Daemonize(ConstUnicode path, ConstUnicode const *args, HostinfoDaemonizeFlags flags,
                        ConstUnicode pidPath, const int *keepFds, size_t numKeepFds);
