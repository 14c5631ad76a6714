// Scripted readers and converters, and the factory entry points the tests link: they hand
// out the converters registered by path and leave every other path to the real factories.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foreignVmImport.h"

struct ScriptedDisk {
    uint64 capacity = 0;
    uint64 footprint = 0;
    bool undo = false;
};

// Converters by disk path.
std::map<std::string, ScriptedDisk> &ScriptedDisks();
// How many converters the factory has made and how many are alive.
extern int gScriptedDisksMade;
extern int gScriptedDisksAlive;

class ScriptedReader : public ForeignConfigFile {
public:
    int32 memSize = 512;
    std::string displayName = "Scripted";
    int32 guestOS = 145;
    bool running = false;
    bool suspended = false;
    std::vector<ForeignDiskEntry> disks;
    std::vector<ForeignDiskEntry> cdRoms;
    std::vector<ForeignNetworkEntry> networks;
    std::vector<ForeignFloppyEntry> floppies;
    int32 sound = 0;
    int32 usb = 0;
    std::vector<std::string> auxFiles;
    std::vector<std::pair<std::string, std::string>> corrections;

    int32 GetMemSize() override { return memSize; }
    std::string GetDisplayName() override { return displayName; }
    int32 GetGuestOS() override { return guestOS; }
    bool IsRunning() override { return running; }
    bool IsSuspended() override { return suspended; }
    void GetDisks(std::vector<ForeignDiskEntry> &out) override { out = disks; }
    void GetCdRoms(std::vector<ForeignDiskEntry> &out) override { out = cdRoms; }
    void GetNetworks(std::vector<ForeignNetworkEntry> &out) override { out = networks; }
    void GetFloppies(std::vector<ForeignFloppyEntry> &out) override { out = floppies; }
    int32 GetSound() override { return sound; }
    int32 GetUsb() override { return usb; }
    void GetAuxFiles(std::vector<std::string> &out) override { out = auxFiles; }
    void SetGuestOS(int32 code) override { guestOS = code; }
    void SetDiskPath(const ForeignDiskEntry &disk, const std::string &path) override
    {
        corrections.emplace_back(disk.path, path);
    }
};

ForeignDiskEntry Disk(const std::string &path, const std::string &bus, int32 controller, int32 unit,
                      uint64 capacity = 0, uint64 footprint = 0);

// Every entry of a configuration file as our dictionary loader reads it.
typedef std::map<std::string, std::string> ConfigKeys;
ConfigKeys LoadConfigKeys(const std::string &path);
// Checks the expected entries; the value "<absent>" expects no entry.
void ExpectConfigKeys(const ConfigKeys &keys, const ConfigKeys &expected, const char *label);

// The code of the ImportException the step throws, 0 when it throws none.
int32 ImportCodeOf(const std::function<void()> &step);
