// A fuzz input as the start of a 1 GiB device for sector readers: the rest reads as zeros,
// and a read beyond the device fails.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace fuzz {

struct DeviceImage {
    const uint8_t *data;
    size_t size;
};

// (device, first sector, count, buffer) -> non-zero on success.
inline int ReadDeviceImage(void *device, uint32_t first, uint32_t count, void *buffer)
{
    const DeviceImage *d = (const DeviceImage *)device;
    uint64_t offset = (uint64_t)first * 512;
    uint64_t bytes = (uint64_t)count * 512;
    if (offset + bytes > (1ull << 30)) {
        return 0;
    }
    memset(buffer, 0, bytes);
    if (offset < d->size) {
        uint64_t n = d->size - offset < bytes ? d->size - offset : bytes;
        memcpy(buffer, d->data + offset, n);
    }
    return 1;
}

}  // namespace fuzz
