// The device through which the host's physical memory is read: "/dev/mem", or, where the
// host has none (and in tests), a file laid out as physical memory, byte offset = address.
#pragma once

#define PHYSMEM_DEVICE "/dev/mem"

// The path to open; PHYSMEM_DEVICE unless another was set. Valid until the next set.
const char *PhysMem_DevicePath(void);
// NULL restores PHYSMEM_DEVICE. The text is copied.
void PhysMem_SetDevicePath(const char *path);
