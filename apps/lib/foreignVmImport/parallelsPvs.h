// The text configurations (".pvs") of Parallels Desktop 2 and 3 virtual machines.
#pragma once

#include <map>
#include <string>

#include "foreignVmImport.h"

class ParallelsPvs : public ForeignConfigFile {
public:
    // Reads the whole configuration and lists its drives once; throws ImportException 7 for
    // an unusable file and 16 for a hard disk on a physical drive.
    explicit ParallelsPvs(const std::string &path);

    int32 GetMemSize() override;
    std::string GetDisplayName() override;
    int32 GetGuestOS() override;
    bool IsRunning() override;
    bool IsSuspended() override;
    void GetDisks(std::vector<ForeignDiskEntry> &disks) override;
    void GetCdRoms(std::vector<ForeignDiskEntry> &cdRoms) override;
    void GetNetworks(std::vector<ForeignNetworkEntry> &networks) override;
    void GetFloppies(std::vector<ForeignFloppyEntry> &floppies) override;
    int32 GetSound() override;
    int32 GetUsb() override;
    void SetGuestOS(int32 code) override;
    void SetDiskPath(const ForeignDiskEntry &disk, const std::string &path) override;

    void ReadFile(const std::string &path);
    bool GetDisk(int32 controller, int32 unit, uint32 deviceType, ForeignDiskEntry *entry);
    bool GetString(const char *section, const std::string &key, std::string *value) const;
    bool GetNumber(const char *section, const std::string &key, uint32 *value) const;
    bool GetBool(const char *section, const std::string &key, bool *value) const;

private:
    void GetIdeDevices(uint32 deviceType, std::vector<ForeignDiskEntry> &devices);

    std::map<std::string, std::string> settings;
    std::string folder;
    std::string configPath;
    int32 guestOSOverride = 0;
    // The hard disks the user located, as the list hands them out.
    std::vector<ForeignDiskEntry> located;
    bool hasGuestOSOverride = false;
};
