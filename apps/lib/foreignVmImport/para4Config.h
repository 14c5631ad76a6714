// The XML configurations ("config.pvs") of Parallels Desktop 4 virtual machines.
#pragma once

#include <string>
#include <vector>

#include "foreignVmImport.h"

// A forward declaration is enough, as the class only takes the document by reference.
struct ImportXmlDocument;

// True when the file begins with "<?xml" or "<Para"; throws ImportException 7 when it cannot
// be opened.
bool ConfigFileIsParallelsXml(const std::string &path);

// The settings are fixed at construction and the getters return copies of them; just IsRunning and
// IsSuspended look at the disk again when called.
class Para4Config : public ForeignConfigFile {
public:
    // Reads the whole configuration; throws ImportException 7 on failure.
    explicit Para4Config(const std::string &path);

    int32 GetMemSize() override { return memory; }
    std::string GetDisplayName() override { return vmName; }
    int32 GetGuestOS() override { return osCode; }
    bool IsRunning() override;
    bool IsSuspended() override;
    void GetDisks(std::vector<ForeignDiskEntry> &out) override { out = hardDisks; }
    void GetCdRoms(std::vector<ForeignDiskEntry> &out) override { out = cdRoms; }
    void GetNetworks(std::vector<ForeignNetworkEntry> &out) override { out = networks; }
    void GetFloppies(std::vector<ForeignFloppyEntry> &out) override { out = floppies; }
    int32 GetSound() override { return sound; }
    void SetDiskPath(const ForeignDiskEntry &disk, const std::string &path) override;
    int32 GetUsb() override { return usb; }
    // Replaces the code read from the file, so GetGuestOS returns the new one from then on.
    void SetGuestOS(int32 code) override { osCode = code; }

private:
    // Appends to list; clear it first when it may hold old entries.
    void ParseDeviceList(ImportXmlDocument &doc, const char *kind,
                         std::vector<ForeignDiskEntry> &list);
    void ParseDiskInfo(ImportXmlDocument &doc);
    void ParseFloppy(ImportXmlDocument &doc);
    void ParseNetworks(ImportXmlDocument &doc);
    std::string ResolvePath(const std::string &name) const;

    std::string configPath;
    // Folder of the configuration with a trailing slash, "./" for a bare file name.
    std::string directory;
    int32 memory = 0;
    // 0 when the file's number is not in the table.
    int32 osCode = 0;
    // For usb and sound, 0 means absent, 1 present but off, 2 on.
    int32 usb = 0;
    int32 sound = 0;
    std::string vmName;
    // Not empty once construction has succeeded.
    std::vector<ForeignDiskEntry> hardDisks;
    std::vector<ForeignDiskEntry> cdRoms;
    std::vector<ForeignNetworkEntry> networks;
    std::vector<ForeignFloppyEntry> floppies;
};
