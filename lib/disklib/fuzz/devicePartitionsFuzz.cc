// A device's partition tables as the disk library lists them: any bytes give a list or a
// refusal, and every listed partition lies on the device.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "deviceCreate.h"
#include "deviceImage.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::DeviceImage device{data, size};
    DiskLibPartitionList *list = (DiskLibPartitionList *)calloc(1, sizeof *list);
    DiskLibDeviceInfo *info = (DiskLibDeviceInfo *)calloc(1, sizeof *info);
    info->capacity = 1ull << 21;
    DiskLibError err = DeviceCreateReadPartitions(list, info, fuzz::ReadDeviceImage, &device);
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
