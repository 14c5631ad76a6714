// Checks of a VMDK written by the code under test, made by the disk-image tool as an
// independent reader: its contents against a raw file, its create type, its consistency and
// the ranges that hold data.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "diskLib.h"
#include "testSupport.h"

namespace ombrix::test {

// Exit status of "qemu-img compare" (0: the same contents).
inline int VmdkCompareWithRaw(const std::string &vmdk, const std::string &raw)
{
    std::string out;
    int status =
        RunCommand("qemu-img compare -q -f vmdk -F raw '" + vmdk + "' '" + raw + "'", &out);
    return status < 0 ? -1 : WEXITSTATUS(status);
}

inline bool VmdkCheckClean(const std::string &vmdk)
{
    std::string out;
    int status = RunCommand("qemu-img check -q -f vmdk '" + vmdk + "' 2>&1", &out);
    return status == 0 && out.empty();
}

// The descriptor's "createType".
inline std::string VmdkCreateType(const std::string &vmdk)
{
    return CommandOutput("qemu-img info --output=json -f vmdk '" + vmdk +
                         "' | sed -n 's/.*\"create-type\": \"\\(.*\\)\".*/\\1/p' | head -1");
}

// The guest byte ranges {offset, length} the disk stores data for.
inline std::vector<std::pair<uint64, uint64>> VmdkDataRanges(const std::string &vmdk)
{
    std::string out =
        CommandOutput("qemu-img map --output=json -f vmdk '" + vmdk +
                      "' | tr '{' '\\n' | grep '\"data\": true' | "
                      "sed 's/.*\"start\": \\([0-9]*\\), \"length\": \\([0-9]*\\).*/\\1 \\2/'");
    std::vector<std::pair<uint64, uint64>> ranges;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        unsigned long long start = 0, length = 0;
        if (sscanf(line.c_str(), "%llu %llu", &start, &length) == 2) {
            ranges.push_back({start, length});
        }
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return ranges;
}

// A key of the disk's descriptor database as the disk library reads it; "" when absent.
inline std::string VmdkDBValue(const std::string &vmdk, const char *key)
{
    DiskHandle disk = NULL;
    if (DiskLib_Open(vmdk.c_str(), DISKLIB_OPEN_NO_IO, NULL, &disk) != 0) {
        return "(cannot open)";
    }
    char *value = NULL;
    DiskLib_DBGet(disk, key, &value);
    DiskLib_Close(disk);
    return TakeString(value, "");
}

// A monolithic sparse disk made by the disk-image tool whose header and descriptor claim
// `sectors`, as a disk made elsewhere beyond the format's limits would.
inline void VmdkMakeSparseClaiming(const std::string &vmdk, uint64 sectors)
{
    RunTool("qemu-img create -q -f vmdk -o subformat=monolithicSparse '" + vmdk + "' 1M");
    std::string data = ReadFile(vmdk);
    for (int i = 0; i < 8; i++) {
        data[12 + i] = (char)(sectors >> (8 * i));  // the header's capacity
    }
    size_t extent = data.find("RW 2048 SPARSE");
    size_t end = data.find('\0', extent);
    std::string text = data.substr(extent, end - extent);
    text.replace(0, 7, "RW " + std::to_string(sectors));
    data.replace(extent, text.size(), text);  // over the descriptor area's padding
    std::ofstream(vmdk, std::ios::binary | std::ios::trunc) << data;
}

}  // namespace ombrix::test
