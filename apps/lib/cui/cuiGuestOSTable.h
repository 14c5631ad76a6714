// Which guest operating systems a VM may have on a host, by configuration version, grouped in
// families, each guest with the defaults and limits a new or edited VM takes from it.
#pragma once

#include <vector>

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class Host;

struct GuestOSInfo {
    utf::string key;
    utf::string name;
    utf::string family;
    bool supported = false;
    bool defaultScsiDisk = false;
    // 0 "buslogic", 1 "lsilogic", 2 "lsisas1068"
    int defaultScsiType = 0;
    bool defaultUsb = false;
    bool defaultAudio = false;
    bool is64Bit = false;
    bool defaultSmc = false;
    bool defaultIch7m = false;
    bool defaultEfi = false;
    // Bytes.
    int64 defaultDiskSize = 0;
    int defaultColorDepth = 0;
    // 0 "none", 1 "add", 2 "addremove"
    int defaultVcpuHotPlug = 0;
    bool memDefaultHotAdd = false;
    bool multimonSupported = false;
    bool mirroredSharedFoldersSupported = false;
    bool thinPrintSupported = false;
    bool ghiSupported = false;
    bool accel3D = false;
    int memMinMb = 0;
    int memMaxMb = 0;
    int memDefaultMb = 0;
    int memMinHostMb = 0;
    bool memWarning = false;
    int maxVcpuNum = 0;
    int maxCPUSockets = 0;
    int minHWVersion = 0;
};

struct GuestOSFamilyInfo {
    utf::string key;
    utf::string name;
    utf::string defaultGuest;
};

class GuestOSTable : public sigc::trackable {
public:
    using MaxMemorySlot = sigc::slot<void, int>;

    explicit GuestOSTable(Host *host) : mHost(host) {}
    GuestOSTable(const GuestOSTable &) = delete;
    GuestOSTable &operator=(const GuestOSTable &) = delete;
    virtual ~GuestOSTable() = default;

    virtual void Load(const AbortSlot &abort, const DoneSlot &done) = 0;
    // The most memory one VM of that hardware version may have here, MB.
    virtual void GetVMMaxMemory(int hwVersion, const MaxMemorySlot &done,
                                const AbortSlot &abort) = 0;
    // The lookups throw cui::Error when nothing matches.
    virtual GuestOSInfo GetGuestOSByKey(const utf::string &key, int configVersion) = 0;
    virtual GuestOSInfo GetGuestOSByName(const utf::string &name, int configVersion) = 0;
    virtual std::vector<GuestOSInfo> GetSupportedGuestOSes(bool supportedOnly,
                                                           int configVersion) = 0;
    virtual std::vector<GuestOSInfo> GetSupportedGuestOSesOfFamily(const utf::string &familyKey,
                                                                   bool supportedOnly,
                                                                   int configVersion) = 0;
    virtual GuestOSFamilyInfo GetFamilyByKey(const utf::string &key, int configVersion) = 0;
    virtual GuestOSFamilyInfo GetFamilyByName(const utf::string &name, int configVersion) = 0;
    virtual std::vector<GuestOSFamilyInfo> GetFamilies(int configVersion) = 0;
    virtual utf::string GetDefaultFamily(int configVersion) = 0;

    Host *GetHost() const { return mHost; }
    // Minimum, recommended and default memory for the guest on this host, MB.
    void GetMemoryDefaults(const GuestOSInfo &info, int *minMb, int *recommendedMb,
                           int *defaultMb) const;
    // The version of the table that serves configVersion: 0 and below count back from 8,
    // anything below 7 reads 7.
    static int NormalizeConfigVersion(int configVersion);

private:
    Host *mHost;
};

}  // namespace cui
