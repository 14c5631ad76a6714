// The host files that make up a VM, by kind.
#pragma once

#include "castrelHandles.h"
#include "castrelMsg.h"
#include "vm_basic_types.h"

// Kinds of QuibVM_GetFileNames, listed in this order.
#define QUIB_VMFILES_CONFIG 0x1
#define QUIB_VMFILES_DISKS 0x2
#define QUIB_VMFILES_LOGS 0x4
#define QUIB_VMFILES_SUSPEND 0x8

// A new array of *outCount new paths (the caller frees each and the array); no array when
// nothing is listed. Errors leave nothing with the caller. This form lists the disks of a VM
// of configuration version 8 and later; other kinds and older versions are not served yet.
QuibError QuibVM_GetFileNames(QuibHandle vmHandle, uint32 kinds, int32 configVersion,
                              char ***outNames, int32 *outCount);
