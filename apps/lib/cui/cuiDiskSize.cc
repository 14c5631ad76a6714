/*
 * Turns a count of units into bytes, refusing what cannot be a disk size.
 */
#include "cuiDiskSize.h"

#include "diskLibInt.h"
#include "log.h"

namespace cui {

std::optional<uint64> DiskBytesFromUnits(int64 count, uint64 unitBytes, const char *what)
{
    const uint64 maxBytes = uint64(DISKLIB_MAX_CAPACITY) * DISKLIB_SECTOR_SIZE;
    // Dividing the limit, rather than multiplying first, keeps the product below from overflowing.
    if (count < 0 || unitBytes == 0 || uint64(count) > maxBytes / unitBytes) {
        Warning("Ignoring %s of %lld: not a disk size\n", what, (long long)count);
        return std::nullopt;
    }
    return uint64(count) * unitBytes;
}

}  // namespace cui
