// Whether a disk may be changed outside its VM: the VM configurations beside it are asked
// whether the disk is theirs and in which state.
#pragma once

#include "snapshotInt.h"

Bool FindDiskInConfig(const char *cfgPath, const char *diskPath, Bool *found, Bool *hasRedo,
                      char **mode, Bool *vmStateSet);
Bool IsDiskModifySafe(const char *diskPath, Bool baseDiskOnly, Bool checkSuspended);
Bool Snapshot_IsBaseDiskModifySafe(const char *diskPath);
Bool Snapshot_IsDiskModifySafe(const char *diskPath);
Bool Snapshot_IsDiskModifySafeUnsuspended(const char *diskPath);
