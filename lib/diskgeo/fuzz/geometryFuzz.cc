// Capacities come from descriptors and device queries: every rule must give a geometry that
// stays within the capacity and the 32-bit fields.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t capacity = 0;
    memcpy(&capacity, data, size < sizeof capacity ? size : sizeof capacity);
    for (int32 adapter = 0; adapter <= 4; adapter++) {
        DiskGeometry geo;
        DiskGeo_FromCapacity(adapter, capacity, size > 8 && (data[8] & 1), &geo);
        if (geo.cylinders > 0x7FFFFFFF || (uint64_t)geo.cylinders * geo.heads * geo.sectors > capacity + (capacity == 0)) {
            abort();
        }
        DiskGeo_BiosFromCapacity(adapter, capacity, &geo);
        if (geo.heads == 0 || geo.sectors == 0 || geo.sectors > 63) {
            abort();
        }
    }
    for (int32 kind = 1; kind <= 2; kind++) {
        DiskGeometry geo;
        uint32 total;
        DiskGeo_LegacyFromCapacity(kind, capacity, &total, &geo);
    }
    return 0;
}
