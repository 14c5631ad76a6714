// Trial VHD archives: a self-extracting archive (".exe") of Virtual PC disk images and
// readme documents, listed and unpacked by the archive extractor. The configuration is a
// fixed machine around the disks; each disk becomes a VMDK child of its unpacked image.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "foreignVmImport.h"

class TrialVhdConfig : public ForeignConfigFile {
public:
    // Lists the archive; throws ImportException 7 when it is missing or holds no disk.
    explicit TrialVhdConfig(const std::string &path);

    int32 GetMemSize() override { return (int32)memory; }
    std::string GetDisplayName() override;
    int32 GetGuestOS() override { return osCode; }
    bool IsRunning() override { return false; }
    bool IsSuspended() override { return false; }
    void GetDisks(std::vector<ForeignDiskEntry> &out) override { out = hardDisks; }
    void GetCdRoms(std::vector<ForeignDiskEntry> &out) override { out = cdRoms; }
    void GetNetworks(std::vector<ForeignNetworkEntry> &out) override { out = networks; }
    void GetFloppies(std::vector<ForeignFloppyEntry> &out) override { out = floppies; }
    int32 GetSound() override { return 2; }
    int32 GetUsb() override { return 2; }
    void GetAuxFiles(std::vector<std::string> &files) override;
    void ExtractAuxFiles(const std::string &destination) override;
    void SetGuestOS(int32 code) override;

    // The listing's line reader (an UnarchiverLineReader; data is the reader).
    static void ParseUnrarListing(int fd, pid_t child, void *data);
    void AddVhdDisk(const std::string &member, uint64 size);
    void AddAuxFile(const std::string &member);
    // Unpacks one member into directory; progress may be NULL.
    void ExtractArchiveMember(const std::string &member, const std::string &directory,
                              bool (*progress)(int32 percent, void *data), void *progressData);

private:
    int32 osCode = 143;
    std::string archivePath;
    std::vector<ForeignDiskEntry> hardDisks;
    std::vector<ForeignDiskEntry> cdRoms;
    std::vector<ForeignNetworkEntry> networks;
    std::vector<ForeignFloppyEntry> floppies;
    std::vector<std::string> readmeFiles;
    uint32 memory = 512;
    bool listingHasNoDisk = false;
};

class TrialVhdDisk : public ForeignDisk {
public:
    // reader: the archive's configuration reader, or NULL when the disk has no archive.
    TrialVhdDisk(const std::string &member, TrialVhdConfig *reader)
        : memberName(member), archive(reader)
    {
    }

    // The sizes come from the listing; a disk gives none of its own.
    void GetDiskSizes(uint64 *capacity, uint64 *footprint) override;
    void ConvertToVmdk(const std::string &vmdkPath, const ImportOptions *options, int32 adapterType,
                       ForeignDiskProgressFunc progress, void *progressData) override;

private:
    std::string memberName;
    TrialVhdConfig *archive;
};

// Host memory in MB (4 KiB pages) rounded to a multiple of 4, three above rounding up.
uint64 TrialVhdHostMemoryMB(uint64 pages);
