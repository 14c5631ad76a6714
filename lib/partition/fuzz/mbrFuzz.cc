// Partition tables come from host disks and guest-written images: any bytes must give a
// list or a refusal, never a read outside the tables or the label sector.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "deviceImage.h"
#include "partition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::DeviceImage device{data, size};
    PartitionList *list = Partition_ReadTables(fuzz::ReadDeviceImage, &device);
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
    Partition_GetDiskSignature(fuzz::ReadDeviceImage, &device, &signature);
    return 0;
}
