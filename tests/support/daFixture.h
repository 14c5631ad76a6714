// An in-memory Disk Arbitration for tests: disks, their answers and the requests made.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daSource.h"

// An in-memory table of disks that replaces the current source for its lifetime.
class DADiskArbitrationFixture : public DADiskSource {
public:
    struct Disk {
        std::string name;
        std::string whole;  // "" : a whole disk
        uint64 size = 0;
        std::string mediaName;         // "" : no name in the description
        std::optional<bool> internal;  // nothing : no such key
        bool hasSize = true;
        bool described = true;  // FALSE: no description at all
        bool mounted = true;
        DAReturn unmountStatus = kDAReturnSuccess;  // when mounted
        DAReturn ejectStatus = kDAReturnSuccess;
        bool unmountAnswers = true;
        bool ejectAnswers = true;
        // Keys of a disc in a drive ("" / nothing: no such key).
        std::string vendor;
        std::string model;
        std::optional<bool> removable;
        std::optional<int> unit;
        std::string volumePath;
        bool attached = false;  // among the disks the watch sees come and go
    };
    struct Request {
        std::string op;  // "unmount", "unmount whole", "eject", "mount"
        std::string name;
        uid_t euid;
    };

    DADiskArbitrationFixture();
    ~DADiskArbitrationFixture() override;

    // A mounted disk (a partition of whole, unless whole is ""), for the caller to adjust.
    Disk &AddDisk(const std::string &name, const std::string &whole = "");
    // The disk comes (the watch tells it), or goes keeping its description, from any thread.
    void Attach(const Disk &disk);
    void Detach(const std::string &name);
    // Descriptors of the file (by device and inode) report source as their mount source.
    void SetMountSource(int fd, const std::string &source);
    const std::vector<Request> &requests() const { return requests_; }

    bool Exists(const std::string &name) override { return disks_.count(name) != 0; }
    std::string WholeDiskOf(const std::string &name) override;
    CFDictionaryRef CopyDescription(const std::string &name) override;
    std::optional<DAReturn> Unmount(const std::string &name, bool whole) override;
    std::optional<DAReturn> Eject(const std::string &name) override;
    std::optional<DAReturn> Mount(const std::string &name) override;
    std::string MountSourceOf(int fd) override;
    DALoopDevices LoopDevices() override;

private:
    std::mutex lock_;  // disks_ against the watch thread
    std::map<std::string, Disk> disks_;
    std::map<std::pair<dev_t, ino_t>, std::string> mountSources_;
    std::vector<Request> requests_;
};
