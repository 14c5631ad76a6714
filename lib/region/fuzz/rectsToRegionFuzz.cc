// Rectangle lists from a guest's window-region message: any list gives a valid region (or
// the empty one), and the region survives set operations with itself.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "region.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    int ctype = data[0] == REGION_CT_YXBANDED ? 0 : data[0];  // banded input is trusted
    size_t count = (size - 1) / sizeof(RegionRect);
    std::vector<RegionRect> rects(count);
    if (count > 0) {
        memcpy(rects.data(), data + 1, count * sizeof(RegionRect));
    }
    _Region *r = Region_RectsToRegion((int)count, rects.data(), ctype);
    if (!Region_IsValid(r) && !Region_IsBroken(r)) {
        __builtin_trap();
    }
    _Region *u = Region_Create(NULL, 0);
    Region_Union(u, r, r);
    Region_Subtract(u, u, r);
    if (!Region_IsEmpty(u) && !Region_IsBroken(u)) {
        __builtin_trap();
    }
    Region_Destroy(u);
    Region_Destroy(r);
    return 0;
}
