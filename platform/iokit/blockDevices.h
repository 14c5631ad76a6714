// The host's block devices as sysfs describes them (C++, for the platform stand-ins).
// Every answer is read afresh; a device that vanishes meanwhile is simply absent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vm_basic_types.h"

struct BlockDevice {
    std::string name;       // "sda1"
    std::string wholeName;  // "sda" (the name itself for a whole disk)
    bool partition = false;
    uint64 sizeBytes = 0;
    bool removable = false;   // of the whole disk
    std::string devNumber;    // "8:1"
    std::string model;        // of the whole disk, "" when unknown
    std::string partName;     // partition label, "" when none
    std::string backingFile;  // loop devices: the attached file, "" when none
    std::string uuid;         // partition UUID, else file-system UUID, "" when none
    // "USB", "SATA", "PCI-Express", "Virtio", "Virtual Interface" (loop devices with a
    // backing file), or "" when the bus is not known.
    std::string interconnect;
    // "External", "Internal" or "File"; "" when the interconnect is not known.
    std::string location;
};

class BlockDeviceTable {
public:
    explicit BlockDeviceTable(std::string sysRoot = "/sys", std::string devRoot = "/dev");

    std::vector<BlockDevice> All() const;
    // Only plain device names ("sda1"; no "/" and no dot names) are looked up.
    std::optional<BlockDevice> Find(const std::string &name) const;

    const std::string &sysRoot() const { return sysRoot_; }
    const std::string &devRoot() const { return devRoot_; }

private:
    std::optional<BlockDevice> Read(const std::string &name) const;
    std::string UUIDOf(const std::string &name) const;

    std::string sysRoot_;
    std::string devRoot_;
};

// TRUE for a name that can stand for a device below /dev and /sys/class/block.
bool BlockDevice_IsPlainName(const std::string &name);
