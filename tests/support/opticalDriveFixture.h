// Optical drives in an in-memory registry, each a fake drive over a file of numbered blocks.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "ioRegistryFixture.h"
#include "logLineCapture.h"
#include "mmcDriveFake.h"
#include "testSupport.h"

namespace ombrix::test {

using SgLogCapture = LogLineCapture;

struct FakeOpticalDrive {
    std::shared_ptr<FakeMmcDrive> drive;
    std::shared_ptr<IORegistryNode> limits;  // above the drive
    std::shared_ptr<IORegistryNode> entry;   // the drive's own entry
};

// The drive entry below a limits entry (with the given read and write byte maximum, 0:
// no limit properties at all), and below the drive a block device with a whole medium bsd.
inline FakeOpticalDrive AddOpticalDrive(IORegistryFixture &reg, const std::string &vendor,
                                        const std::string &product, bool authoring, uint32 maxBytes,
                                        const std::string &bsd)
{
    FakeOpticalDrive d;
    d.drive = std::make_shared<FakeMmcDrive>(vendor, product);
    d.limits = reg.Add("IOSCSILogicalUnitNub");
    if (maxBytes != 0) {
        IORegistry_SetNumber(*d.limits, "IOMaximumByteCountRead", maxBytes);
        IORegistry_SetNumber(*d.limits, "IOMaximumByteCountWrite", maxBytes);
    }
    d.entry = IORegistry_NewOpticalDrive(vendor, product, authoring, d.drive, d.limits);
    reg.AddNode(d.entry);
    if (!bsd.empty()) {
        auto block = reg.Add(kIOBlockStorageDeviceClass, d.entry);
        reg.AddMedia(bsd, "", true, block);
    }
    return d;
}

// A file of blocks 2048-byte blocks, block i filled with bytes (i * 7 + offset) & 0xFF.
inline std::string MakeBlockFile(const TempDir &dir, const std::string &name, uint32 blocks)
{
    std::string path = dir.file(name);
    FILE *f = fopen(path.c_str(), "wb");
    std::vector<uint8_t> block(2048);
    for (uint32 i = 0; i < blocks; i++) {
        for (size_t j = 0; j < block.size(); j++) {
            block[j] = (uint8_t)(i * 7 + j);
        }
        fwrite(block.data(), 1, block.size(), f);
    }
    fclose(f);
    return path;
}

}  // namespace ombrix::test
