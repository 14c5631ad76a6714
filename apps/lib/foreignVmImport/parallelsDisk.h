// The converter of a Parallels ".hdd" image (a file or a bundle folder) into a VMDK.
#pragma once

#include <string>

#include "foreignVmImport.h"

class ParallelsDisk : public ForeignDisk {
public:
    explicit ParallelsDisk(const std::string &path) : path(path) {}

    void GetDiskSizes(uint64 *capacity, uint64 *footprint) override;
    void ConvertToVmdk(const std::string &vmdkPath, const ImportOptions *options, int32 adapterType,
                       ForeignDiskProgressFunc progress, void *progressData) override;

private:
    std::string path;
};
