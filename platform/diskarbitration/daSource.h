// What carries out Disk Arbitration's requests (C++, for the stand-ins and their tests):
// the host by default, an in-memory table of disks in tests (daFixture.h).
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blockDevices.h"
#include "diskArbitration.h"

// An attached loop device as the watch reads it: how many mounts its volumes have, and the
// file behind it, which tells a device whose number another disk took since the last reading.
struct DALoopDevice {
    DALoopDevice(int mounts = 0, std::string backingFile = "")
        : mounts(mounts), backingFile(std::move(backingFile))
    {
    }
    bool operator==(const DALoopDevice &) const = default;
    int mounts;
    std::string backingFile;
};
using DALoopDevices = std::map<std::string, DALoopDevice>;

class DADiskSource {
public:
    virtual ~DADiskSource() = default;
    virtual bool Exists(const std::string &name) = 0;
    // "" when the disk has gone.
    virtual std::string WholeDiskOf(const std::string &name) = 0;
    virtual CFDictionaryRef CopyDescription(const std::string &name) = 0;
    // The status to answer with, or nothing when no answer will ever come.
    virtual std::optional<DAReturn> Unmount(const std::string &name, bool whole) = 0;
    virtual std::optional<DAReturn> Eject(const std::string &name) = 0;
    virtual std::optional<DAReturn> Mount(const std::string &name) = 0;
    // The device the descriptor's file system is mounted from, "" when not known.
    virtual std::string MountSourceOf(int fd) = 0;
    // The attached loop devices by name; the watch for disks that disappear compares each
    // reading with the last.
    virtual DALoopDevices LoopDevices() { return {}; }
};

// The names of the disks that left between two readings of LoopDevices: detached, with their
// last mount gone, or their number taken by another disk.
std::vector<std::string> DA_DisappearedDisks(const DALoopDevices &before,
                                            const DALoopDevices &after);
// The names of the disks that came between two readings: newly attached, or on the number of
// one that left.
std::vector<std::string> DA_AppearedDisks(const DALoopDevices &before, const DALoopDevices &after);
// How often the watch reads the loop devices when the mount table does not change.
#define DA_WATCH_INTERVAL_MS 200
#define DA_WATCH_MIN_GAP_MS 50

// Installs source (not owned), or the host again with NULL.
void DA_SetDiskSource(DADiskSource *source);
// Callbacks called so far in this process.
size_t DA_DeliveredCallbackCount(void);

// One line of a mountinfo file.
struct DAMountEntry {
    int mountId;
    std::string devNumber;  // "8:1"
    std::string mountPoint;
    std::string source;
};
std::vector<DAMountEntry> DA_ReadMountInfo(const std::string &path);

// The host's disks: sysfs, the mount table and umount2.
class DALinuxDiskSource : public DADiskSource {
public:
    // unmount defaults to umount2(mountPoint, 0) and returns 0 or an errno value.
    explicit DALinuxDiskSource(BlockDeviceTable table = BlockDeviceTable(),
                               std::string mountInfo = "/proc/self/mountinfo",
                               std::string fdInfoDir = "/proc/self/fdinfo",
                               std::function<int(const std::string &)> unmount = nullptr);

    bool Exists(const std::string &name) override;
    std::string WholeDiskOf(const std::string &name) override;
    CFDictionaryRef CopyDescription(const std::string &name) override;
    std::optional<DAReturn> Unmount(const std::string &name, bool whole) override;
    std::optional<DAReturn> Eject(const std::string &name) override;
    std::optional<DAReturn> Mount(const std::string &name) override;
    std::string MountSourceOf(int fd) override;
    DALoopDevices LoopDevices() override;

    std::vector<std::string> mountRequests() const;

private:
    std::vector<DAMountEntry> MountsOf(const std::vector<BlockDevice> &devices) const;
    std::vector<BlockDevice> DiskAndPartitions(const std::string &wholeName) const;

    BlockDeviceTable table_;
    std::string mountInfo_;
    std::string fdInfoDir_;
    std::function<int(const std::string &)> unmount_;
    mutable std::mutex mountRequestsLock_;
    std::vector<std::string> mountRequests_;
};
