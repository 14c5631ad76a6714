// A VM's virtual hardware version with its product compatibility (0: also the server
// hypervisor, 1: hosted products only): what the version allows, the texts that explain it,
// and the changes that moving a configuration to it makes. Versions run from 3 to 7.
#pragma once

#include <list>

#include "cuiDiskInfo.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class HardwareVersion {
public:
    // From version 6 on the compatibility is always hosted.
    HardwareVersion(int hwVersion, int productCompat);
    virtual ~HardwareVersion();
    HardwareVersion(const HardwareVersion &) = default;
    HardwareVersion &operator=(const HardwareVersion &) = default;

    int GetVersion() const { return mHwVersion; }
    // Non-zero means hosted only.
    int IsHosted() const { return mProductCompat; }
    // The "config.version" that goes with the version.
    int GetConfigVersion() const;

    uint64 GetMaxMemory() const;  // MB
    int GetMaxVCPUs() const;
    int GetMaxEthernetAdapters() const;

    // A failed test writes its localised refusal to why when why is given.
    bool SupportsIDE(utf::string *why = nullptr) const;
    bool SupportsUSB2(utf::string *why = nullptr) const;
    bool SupportsUSB(utf::string *why = nullptr) const;
    bool SupportsSound(utf::string *why = nullptr) const;
    bool SupportsTeams(utf::string *why = nullptr) const;
    bool SupportsSnapshots() const { return mHwVersion >= 4; }
    bool SupportsRecordReplay() const { return SupportsSnapshots() && mHwVersion >= 4; }
    bool Supports64Bit() const { return mHwVersion >= 4; }
    bool Supports3D() const { return mHwVersion >= 4; }
    bool SupportsMultiMon() const { return mHwVersion >= 6; }
    bool SupportsBattery() const { return mHwVersion >= 6; }
    bool SupportsLsiSas() const;
    bool SupportsVMCI() const;
    bool SupportsMulticore() const;
    bool IsAtLeast3() const { return mHwVersion >= 3; }
    bool IsAtLeast4() const { return mHwVersion >= 4; }
    bool IsAtLeast4OrHosted3() const
    {
        return mHwVersion >= 4 || (mHwVersion == 3 && mProductCompat != 0);
    }
    bool IsAtLeast5() const { return mHwVersion >= 5; }
    bool IsAtLeast6() const { return mHwVersion >= 6; }
    bool IsAtLeast7() const { return mHwVersion >= 7; }

    utf::string GetCompatibleProductText() const;
    utf::string GetDescription() const;
    // What the version cannot do, one localised line each.
    std::list<utf::string> GetLimits() const;
    // The products that run the version, sorted; empty (and logged) outside 3 to 7.
    std::list<utf::string> GetCompatibleProducts() const;

    // Whether the disk can be added to a VM of this version.
    bool CheckDisk(const DiskInfo &disk, utf::string *why = nullptr) const;
    // Appends the devices that moving the configuration at cfgPath from sourceVersion to this
    // version adds and removes; false when the file does not load.
    bool GetConfigChanges(int sourceVersion, const utf::string &cfgPath,
                          std::list<utf::string> &add, std::list<utf::string> &remove) const;

private:
    // The product bits of the hardware-version tables.
    uint32 GetProductKind() const;
    // The version as the tables take it: a negative one is below every table row.
    uint32 TableVersion() const { return mHwVersion < 0 ? 0 : (uint32)mHwVersion; }
    const char *ServerNameA() const;
    const char *ServerNameB() const;

    int mHwVersion;
    int mProductCompat;
};

}  // namespace cui
