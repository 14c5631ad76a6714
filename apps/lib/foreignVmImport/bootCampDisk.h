// The converter of the Mac's Boot Camp partition into a sparse VMDK. The partition is read
// by the privileged cloning tool, which streams its size and sectors over a pipe.
#pragma once

#include <stdio.h>

#include <string>

#include "foreignVmImport.h"

class BootCampDisk : public ForeignDisk {
public:
    explicit BootCampDisk(const std::string &path) : sourcePath(path) {}

    void GetDiskSizes(uint64 *capacity, uint64 *footprint) override;
    void ConvertToVmdk(const std::string &vmdkPath, const ImportOptions *options, int32 adapterType,
                       ForeignDiskProgressFunc progress, void *progressData) override;

    // Starts the tool with args (NULL-terminated) and checks its protocol; the caller closes
    // the stream. Throws ImportException 3 or 22.
    static FILE *StartPrivilegedHelper(const char *tool, const char *const *args);
    static bool VerifyAppProtocol(FILE *stream);

private:
    void DetermineDiskSizes();

    std::string sourcePath;
    uint64 capacity = ~0ull;
    uint64 footprint = ~0ull;
};

// The "clone" exchange after the protocol check: the header and chunk records read from
// fromTool, the answers written to toTool, the sectors written into a new VMDK.
void BootCampDisk_ReceiveClone(int fromTool, int toTool, const std::string &vmdkPath,
                               const ImportOptions *options, int32 adapterType,
                               ForeignDiskProgressFunc progress, void *progressData);

// Largest transfer buffer a tool may announce.
#define BOOTCAMP_MAX_BUFFER (64u << 20)
