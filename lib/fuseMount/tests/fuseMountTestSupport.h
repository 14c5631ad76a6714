// Helpers of the engine's tests: records written by hand and disks made by qemu-img.
#pragma once

#include <string>

#include "fuseMountInt.h"
#include "testSupport.h"

namespace ombrix::test {

// The state folder of the sandbox root, created.
inline std::string StateDir()
{
    char *dir = FuseMountStateDir();
    std::string path = dir;
    free(dir);
    RunTool("mkdir -p '" + path + "'");
    return path;
}

inline std::string RecordFile(uint64 id)
{
    return StateDir() + "/" + std::to_string(id) + ".info";
}

// Writes a record file with the given lines.
inline std::string WriteRecord(uint64 id, const std::string &lines)
{
    std::string path = RecordFile(id);
    FILE *f = fopen(path.c_str(), "w");
    fputs(lines.c_str(), f);
    fclose(f);
    return path;
}

// A monolithic flat disk of sectors sectors made by qemu-img.
inline std::string MakeFlatDisk(const TempDir &dir, const std::string &name, uint64 sectors)
{
    std::string path = dir.file(name);
    RunTool("qemu-img create -q -f vmdk -o subformat=monolithicFlat '" + path + "' " +
            std::to_string(sectors * 512));
    return path;
}

}  // namespace ombrix::test
