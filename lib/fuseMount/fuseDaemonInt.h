// The FUSE daemon's state and handlers, reachable without a kernel mount for tests.
#pragma once

#define FUSE_USE_VERSION 26
#include <fuse.h>

#include "fuseMountInt.h"

typedef struct FuseDaemonState {
    const QuibDiskLibConnectParams *params;
    FuseDiskHandle *handle;
    QuibDiskLibConnection connection;
    QuibDiskLibHandle disk;
    uint64 capacity;  // sectors
    int stderrDup;
    int statusFd;
    struct fuse *fuse;
    int backingFd;  // the local disk file (O_PATH): it stays the one served through a rename
} FuseDaemonState;

// The daemon's one state record.
FuseDaemonState *FuseDaemonGetState(void);
// Prepares the state for handle without mounting anything (the caller owns both arguments).
void FuseDaemonSetUp(const QuibDiskLibConnectParams *params, FuseDiskHandle *handle,
                     int statusFd);
// Closes the disk and the connection of the state.
void FuseDaemonTearDown(void);
// The operations table the daemon registers.
const struct fuse_operations *FuseDaemonOperations(void);
// The status byte for a failure of the disk access library.
int FuseDaemonStatusOf(QuibError err);
// The FUSE option string of the daemon (caller frees).
char *FuseDaemonOptions(void);
