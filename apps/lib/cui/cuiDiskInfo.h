// The description of a virtual disk or a host device as the host reports it.
#pragma once

namespace cui {

struct DiskInfo {
    // 0 a file-backed virtual disk, 1 a host device.
    int kind = 0;
    // 0 IDE, anything else another bus.
    int ctlrType = 0;
    bool legacy = false;
    // The virtual hardware version the disk needs.
    int hwVersion = 0;
};

}  // namespace cui
