// A small sysfs and /dev tree of block devices in a temporary folder.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testSupport.h"

namespace ombrix::test {

struct FakePartition {
    std::string name;
    uint64_t sectors;
    std::string dev;
    std::string partName;  // "" : none
    std::string partUUID;  // "" : none
};

struct FakeDisk {
    std::string name;
    // Below /sys/devices; "" for a loop device (below devices/virtual/block).
    std::string busPath;
    uint64_t sectors = 0;
    bool removable = false;
    std::string model;        // "" : no model file
    std::string dev;          // "8:0"
    std::string backingFile;  // loop devices only
    std::vector<FakePartition> partitions;
    std::string fsUUID;  // "" : none
};

class FakeSysfs {
public:
    std::string sysRoot() const { return dir_.file("sys"); }
    std::string devRoot() const { return dir_.file("dev"); }

    void Add(const FakeDisk &d)
    {
        std::string rel = d.busPath.empty() ? "devices/virtual/block/" + d.name
                                            : "devices/" + d.busPath + "/block/" + d.name;
        std::string base = "sys/" + rel;
        dir_.write(base + "/size", std::to_string(d.sectors) + "\n");
        dir_.write(base + "/removable", d.removable ? "1\n" : "0\n");
        dir_.write(base + "/dev", d.dev + "\n");
        if (!d.model.empty()) {
            dir_.write(base + "/device/model", d.model + "   \n");
        }
        if (d.busPath.empty()) {
            dir_.write(base + "/loop/.keep", "");
            if (!d.backingFile.empty()) {
                dir_.write(base + "/loop/backing_file", d.backingFile + "\n");
            }
        }
        Link("sys/class/block/" + d.name, "../../" + rel);
        if (!d.fsUUID.empty()) {
            Link("dev/disk/by-uuid/" + d.fsUUID, "../../" + d.name);
        }
        for (const FakePartition &p : d.partitions) {
            std::string pbase = base + "/" + p.name;
            dir_.write(pbase + "/partition", "1\n");
            dir_.write(pbase + "/size", std::to_string(p.sectors) + "\n");
            dir_.write(pbase + "/dev", p.dev + "\n");
            dir_.write(pbase + "/uevent",
                       "DEVTYPE=partition\n" +
                           (p.partName.empty() ? "" : "PARTNAME=" + p.partName + "\n"));
            Link("sys/class/block/" + p.name, "../../" + rel + "/" + p.name);
            if (!p.partUUID.empty()) {
                Link("dev/disk/by-partuuid/" + p.partUUID, "../../" + p.name);
            }
        }
    }

    // The device leaves: its entry below /sys/class/block goes.
    void Remove(const std::string &name)
    {
        if (unlink(dir_.file("sys/class/block/" + name).c_str()) != 0) {
            ADD_FAILURE() << "unlink " << name;
        }
    }

    // Writes a file below the sysfs root of the disk's own directory.
    void WriteDiskFile(const FakeDisk &d, const std::string &rel, const std::string &text)
    {
        dir_.write("sys/devices/" + d.busPath + "/block/" + d.name + "/" + rel, text);
    }

private:
    void Link(const std::string &rel, const std::string &target)
    {
        std::string path = dir_.file(rel);
        std::string parent = path.substr(0, path.rfind('/'));
        dir_.write(parent.substr(dir_.path().size() + 1) + "/.keep", "");
        if (symlink(target.c_str(), path.c_str()) != 0) {
            ADD_FAILURE() << "symlink " << path;
        }
    }

    TempDir dir_;
};

// A SATA disk "sda" with two partitions, a USB stick "sdb" with one, an NVMe disk, an
// attached and an idle loop device.
inline void AddTypicalDisks(FakeSysfs &fs)
{
    fs.Add(
        {"sda",
         "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0",
         1000215216,
         false,
         "Samsung SSD 860",
         "8:0",
         "",
         {{"sda1", 1048576, "8:1", "EFI System Partition", "0a1b2c3d-0000-4000-8000-000000000001"},
          {"sda2", 999166607, "8:2", "", "0a1b2c3d-0000-4000-8000-000000000002"}},
         ""});
    fs.Add({"sdb",
            "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0",
            60062500,
            true,
            "Flash Drive",
            "8:16",
            "",
            {{"sdb1", 60060000, "8:17", "", "5e7a-01"}},
            ""});
    fs.Add({"nvme0n1",
            "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0",
            2000409264,
            false,
            "WDC PC SN730",
            "259:0",
            "",
            {},
            ""});
    fs.Add({"loop0",
            "",
            409600,
            false,
            "",
            "7:0",
            "/srv/images/disk one.img",
            {},
            "9f4c2d5e-7a61-4c7e-b2a4-1d6e0f3a8b90"});
    fs.Add({"loop1", "", 0, false, "", "7:1", "", {}, ""});
}

}  // namespace ombrix::test
