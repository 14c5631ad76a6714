// Parallels disk images made by the tests: expanding images ("WithoutFreeSpace", version 2)
// with chosen header values and blocks, and the descriptor of an image bundle.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vm_basic_types.h"

namespace ombrix::test {

inline std::string ParallelsLe32(uint32 v)
{
    return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}

// An expanding image. The header values are written as given, so a test can make them
// inconsistent; blocks maps a block index to its data (blockSectors x 512 bytes), stored one
// after the other behind the bitmap.
struct ParallelsExpandingImage {
    uint32 version = 2;
    uint32 heads = 16;
    uint32 cylinders = 2;
    uint32 blockSectors = 126;
    uint32 bitmapEntries = 16;  // heads x cylinders x 63 / blockSectors
    uint32 totalSectors = 2016;
    std::map<uint32, std::string> blocks;

    // Block data whose every sector names the block and the sector.
    std::string Pattern(uint32 block, char tag = 'b') const
    {
        std::string data;
        for (uint32 s = 0; s < blockSectors; s++) {
            std::string sector = tag + std::to_string(block) + ":" + std::to_string(s) + ";";
            sector.resize(512, (char)(block * 7 + s));
            data += sector;
        }
        return data;
    }

    std::string Bytes() const
    {
        uint32 dataSector = (64 + 4 * bitmapEntries + 511) / 512;
        std::vector<uint32> entries(bitmapEntries, 0);
        std::string data;
        for (const auto &[block, content] : blocks) {
            if (block < bitmapEntries) {
                entries[block] = dataSector + (uint32)(data.size() / 512);
            }
            data += content;
        }
        std::string out = std::string("WithoutFreeSpace") + ParallelsLe32(version) +
                          ParallelsLe32(heads) + ParallelsLe32(cylinders) +
                          ParallelsLe32(blockSectors) + ParallelsLe32(bitmapEntries) +
                          ParallelsLe32(totalSectors);
        out.resize(64, '\0');
        for (uint32 entry : entries) {
            out += ParallelsLe32(entry);
        }
        out.resize(dataSector * 512, '\0');
        return out + data;
    }

    // The disk as raw sectors (totalSectors of them).
    std::string Raw() const
    {
        std::string raw((size_t)totalSectors * 512, '\0');
        for (const auto &[block, content] : blocks) {
            size_t at = (size_t)block * blockSectors * 512;
            if (at < raw.size()) {
                raw.replace(at, std::min(content.size(), raw.size() - at), content, 0,
                            std::min(content.size(), raw.size() - at));
            }
        }
        return raw;
    }
};

// One "Image" of a bundle's "Storage".
struct ParallelsBundleImage {
    std::string guid;
    std::string file;
    std::string type = "Compressed";
};

struct ParallelsBundleStorage {
    uint32 start;
    uint32 end;
    uint32 blocksize;
    std::vector<ParallelsBundleImage> images;
};

// "DiskDescriptor.xml" of a bundle; shots are {GUID, ParentGUID} pairs.
inline std::string ParallelsDescriptor(
    uint32 diskSize, uint32 cylinders, uint32 heads, uint32 sectors,
    const std::vector<ParallelsBundleStorage> &storages,
    const std::vector<std::pair<std::string, std::string>> &shots,
    const std::string &extraParameters = "")
{
    std::string xml =
        "<?xml version='1.0' encoding='UTF-8'?>\n<Parallels_disk_image>\n"
        " <Disk_Parameters>\n  <Disk_size>" +
        std::to_string(diskSize) + "</Disk_size>\n  <Cylinders>" + std::to_string(cylinders) +
        "</Cylinders>\n  <Heads>" + std::to_string(heads) + "</Heads>\n  <Sectors>" +
        std::to_string(sectors) + "</Sectors>\n" + extraParameters +
        " </Disk_Parameters>\n <StorageData>\n";
    for (const ParallelsBundleStorage &s : storages) {
        xml += "  <Storage>\n   <Start>" + std::to_string(s.start) + "</Start>\n   <End>" +
               std::to_string(s.end) + "</End>\n   <Blocksize>" + std::to_string(s.blocksize) +
               "</Blocksize>\n";
        for (const ParallelsBundleImage &i : s.images) {
            xml += "   <Image>\n    <GUID>" + i.guid + "</GUID>\n    <Type>" + i.type +
                   "</Type>\n    <File>" + i.file + "</File>\n   </Image>\n";
        }
        xml += "  </Storage>\n";
    }
    xml += " </StorageData>\n <Snapshots>\n";
    for (const auto &[guid, parent] : shots) {
        xml += "  <Shot>\n   <GUID>" + guid + "</GUID>\n   <ParentGUID>" + parent +
               "</ParentGUID>\n  </Shot>\n";
    }
    return xml + " </Snapshots>\n</Parallels_disk_image>\n";
}

}  // namespace ombrix::test
