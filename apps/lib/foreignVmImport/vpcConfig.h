// The configuration ("Configuration.plist", an XML property list) of a Virtual PC for Mac
// virtual machine.
#pragma once

#include <string>
#include <vector>

#include "foreignVmImport.h"

struct ImportXmlDocument;

class VpcConfig : public ForeignConfigFile {
public:
    // Reads the whole file; throws ImportException 7 when it is no property list or names
    // no hard disk.
    explicit VpcConfig(const std::string &path);

    int32 GetMemSize() override { return memory; }
    std::string GetDisplayName() override { return vmName; }
    int32 GetGuestOS() override { return osCode; }
    bool IsRunning() override { return false; }
    bool IsSuspended() override;
    void GetDisks(std::vector<ForeignDiskEntry> &out) override { out = hardDisks; }
    void GetCdRoms(std::vector<ForeignDiskEntry> &out) override { out = cdRoms; }
    void GetNetworks(std::vector<ForeignNetworkEntry> &out) override { out = networks; }
    void GetFloppies(std::vector<ForeignFloppyEntry> &out) override { out.clear(); }
    int32 GetSound() override { return 2; }
    int32 GetUsb() override { return usb; }
    void SetGuestOS(int32 code) override { osCode = code; }
    void SetDiskPath(const ForeignDiskEntry &disk, const std::string &path) override;

private:
    // Values of a key of the property list: the element after the <key> holding its name.
    bool GetKeyBool(ImportXmlDocument &doc, const std::string &key, bool fallback);
    int32 GetKeyInt(ImportXmlDocument &doc, const std::string &key, int32 fallback);
    std::string GetKeyString(ImportXmlDocument &doc, const std::string &key,
                             const std::string &fallback);

    void ParseDisplayName();
    void ParseOSCode(ImportXmlDocument &doc);
    void ParseDiskInfo(ImportXmlDocument &doc);
    void ParseCdRoms(ImportXmlDocument &doc);
    void ParseNetworks(ImportXmlDocument &doc);
    void ParseUsb(ImportXmlDocument &doc);
    void LocateDisk(ForeignDiskEntry &disk) const;

    std::string configPath;
    int32 memory = 0;
    int32 osCode = 0;
    int32 usb = 0;
    std::string vmName;
    std::vector<ForeignDiskEntry> hardDisks;
    std::vector<ForeignDiskEntry> cdRoms;
    std::vector<ForeignNetworkEntry> networks;
};
