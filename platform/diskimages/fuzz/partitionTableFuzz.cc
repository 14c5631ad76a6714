// The partition table of an attached image is guest-written: any bytes give a table or a
// refusal, and every listed partition has a number and a terminated type name.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "diskImages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static DiskImagesTable table;
    if (DiskImages_ParseTable(data, size, &table)) {
        if (table.count > DISKIMAGES_MAX_PARTITIONS) {
            abort();
        }
        for (size_t i = 0; i < table.count; i++) {
            if (table.partitions[i].number < 1 ||
                memchr(table.partitions[i].contentType, '\0',
                       sizeof table.partitions[i].contentType) == NULL) {
                abort();
            }
        }
    }
    return 0;
}
