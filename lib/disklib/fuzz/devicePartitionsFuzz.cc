// A device's partition tables as the disk library lists them: any bytes give a list or a
// refusal, and every listed partition lies on the device.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "deviceCreate.h"
#include "fuzzSupport.h"

namespace {

struct Device {
    const uint8_t *data;
    size_t size;
};

// The input is the device's start; the rest of the device reads as zeros.
int Read(void *device, uint32 first, uint32 count, void *buffer)
{
    const Device *d = (const Device *)device;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    Device device{data, size};
    DiskLibPartitionList *list = (DiskLibPartitionList *)calloc(1, sizeof *list);
    DiskLibDeviceInfo *info = (DiskLibDeviceInfo *)calloc(1, sizeof *info);
    info->capacity = 1ull << 21;
    DiskLibError err = DeviceCreateReadPartitions(list, info, Read, &device);
    if (list->deviceInfo == NULL) {
        list->deviceInfo = info;
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        for (int32 i = 0; i < list->numPartitions; i++) {
            const DiskLibPartition *p = &list->partitions[i];
            if (p->start == 0 || p->start + p->length > info->capacity) {
                abort();
            }
        }
    }
    DiskLibFreePartitionList(list);
    return 0;
}
