// The description of a virtual disk or a host device as the host reports it.
#pragma once

#include "utfString.h"
#include "vm_basic_types.h"

#include <vector>

namespace cui {

struct DiskInfo {
    // 0 a file-backed virtual disk, 1 a host device.
    int kind = 0;
    // 0 IDE, 1 SCSI, 2 another bus.
    int ctlrType = 0;
    bool legacy = false;
    int64 capacity = 0;
    int toolsVersion = 0;
    // The virtual hardware version the disk needs.
    int hwVersion = 0;
    bool encryptedDesc = false;
    bool encryptedData = false;
};

struct FileDiskInfo : DiskInfo {
    bool flat = false;
    bool mono = false;
    int64 freeSpace = 0;
    int64 spaceUsed = 0;
    bool bottomEmpty = false;
    int numLinks = 0;
    // The files of the chain in the host's order; never more than numLinks.
    std::vector<utf::string> filesInChain;
};

struct PartitionInfo {
    PartitionInfo(const utf::string &name, bool accessible, int64 start, int64 size,
                  const utf::string &type)
        : name(name), accessible(accessible), start(start), size(size), type(type)
    {
    }

    utf::string name;
    bool accessible;
    int64 start;
    int64 size;
    utf::string type;
};

struct DeviceDiskInfo : DiskInfo {
    // 0 the whole disk, 1 partitions.
    int accessType = 0;
    utf::string hostdev;
    std::vector<PartitionInfo> partitions;
};

}  // namespace cui
