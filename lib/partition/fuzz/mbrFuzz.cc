// Partition tables come from host disks and guest-written images: any bytes must give a
// list or a refusal, never a read outside the tables or the label sector.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "partition.h"

namespace {

struct Device {
    const uint8_t *data;
    size_t size;
};

// The input is the device's start; the rest of a 1 GiB device reads as zeros.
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
    Device device{data, size};
    PartitionList *list = Partition_ReadTables(Read, &device);
    if (list != NULL) {
        FILE *out = fopen("/dev/null", "w");
        Partition_PrintTable(out, FALSE, list->first);
        fclose(out);
        for (PartitionEntry *e = list->first; e != NULL; e = e->next) {
            Partition_TypeName(e->kind, e->type);
            Partition_Hide(list, e);
        }
        Partition_FreeTables(list);
    }
    uint8 sector[512] = {};
    memcpy(sector, data, size < sizeof sector ? size : sizeof sector);
    PartitionGeometry geo;
    Partition_GuessGeometry(sector, 1ull << 21, &geo);
    uint32 signature;
    Partition_GetDiskSignature(Read, &device, &signature);
    return 0;
}
