// The converter of a Virtual PC disk package (".vhdp" folder) into a VMDK: its base drive is
// cloned, an undo disk only detected.
#pragma once

#include <string>

#include "foreignVmImport.h"

class VpcDisk : public ForeignDisk {
public:
    explicit VpcDisk(const std::string &packagePath) : baseDrivePath(packagePath + "/BaseDrive.vhd")
    {
    }

    bool HasUndoDisk() override;
    void GetDiskSizes(uint64 *capacity, uint64 *footprint) override;
    void ConvertToVmdk(const std::string &vmdkPath, const ImportOptions *options, int32 adapterType,
                       ForeignDiskProgressFunc progress, void *progressData) override;

private:
    std::string baseDrivePath;
};
