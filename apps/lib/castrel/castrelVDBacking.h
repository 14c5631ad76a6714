// Backings of device handles (type 12): the two reads the disk operations need. Backing
// handles are not made yet (devices are opened without one), so a device's backing is 0 and
// the disk path is read from the device's own DUDO node.
#pragma once

#include "castrelHandles.h"
#include "vm_basic_types.h"

// The device's backing with one reference added (0 without one); QUIB_E_INVALID_ARG for a
// NULL out or a handle that is no device.
QuibError QuibDevice_GetBacking(QuibHandle deviceHandle, QuibHandle *outBacking);
// The host file of a file-backed disk device (caller frees); QUIB_E_INVALID_ARG for a working
// copy, a device that is not backed by a file, or a handle that is no device.
QuibError CastrelVDBackingGetDiskPathName(QuibHandle deviceHandle, char **outPath);
