// Disk sizes a server or a VM process gives in a unit larger than a byte.
#pragma once

#include <optional>

#include "vm_basic_types.h"

namespace cui {

// count units of unitBytes each, in bytes; nothing when count is negative or the size lies
// beyond the largest disk the disk library opens. A refused size is logged under what.
std::optional<uint64> DiskBytesFromUnits(int64 count, uint64 unitBytes, const char *what);

}  // namespace cui
