// The configuration (".rux") of another VM of this system, read for an import or to list its
// disks.
#pragma once

#include <string>
#include <vector>

#include "foreignVmImport.h"

struct Dictionary;

class OmbrixConfig : public ForeignConfigFile {
public:
    // Reads everything; throws ImportException 7 when the file cannot be loaded or lacks
    // "memsize", "displayName" or "guestOS". listOnly adds the SCSI devices.
    OmbrixConfig(const std::string &path, bool listOnly);

    int32 GetMemSize() override { return memory; }
    std::string GetDisplayName() override { return displayName; }
    int32 GetGuestOS() override { return ConfigFile_GuestOSStringToOSCode(guestOS); }
    bool IsRunning() override { return false; }
    bool IsSuspended() override { return false; }
    void GetDisks(std::vector<ForeignDiskEntry> &out) override { out = hardDisks; }
    void GetCdRoms(std::vector<ForeignDiskEntry> &out) override { out = cdRoms; }
    void GetNetworks(std::vector<ForeignNetworkEntry> &out) override { out = networks; }
    void GetFloppies(std::vector<ForeignFloppyEntry> &out) override { out.clear(); }
    int32 GetSound() override { return 2; }
    int32 GetUsb() override { return usb; }
    std::string GetGuestOSString() override { return guestOS; }
    void SetGuestOS(int32 code) override { guestOS = ConfigFile_OSCodeToGuestOSString(code); }

private:
    void Parse(Dictionary *dict, bool listOnly);
    void ParseDevices(Dictionary *dict, bool listOnly, bool cdRom,
                      std::vector<ForeignDiskEntry> &list);
    bool ParseDeviceEntry(Dictionary *dict, const char *bus, int controller, int unit, bool cdRom,
                          ForeignDiskEntry *entry);
    void ParseNetworks(Dictionary *dict);
    bool ParseNetwork(Dictionary *dict, int n, ForeignNetworkEntry *entry);
    void ParseUsb(Dictionary *dict);

    std::string configPath;
    int32 memory = 0;
    std::string guestOS;
    int32 usb = 0;
    std::string displayName;
    std::vector<ForeignDiskEntry> hardDisks;
    std::vector<ForeignDiskEntry> cdRoms;
    std::vector<ForeignNetworkEntry> networks;
};
