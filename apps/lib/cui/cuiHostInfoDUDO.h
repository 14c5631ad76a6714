// Host information of the local host, read afresh from the host services' tree on every call.
#pragma once

#include "cuiHostInfo.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"

namespace cui {

class HostInfoDUDO : public HostInfo {
public:
    // path: the host's DUDO path, ending in "/".
    HostInfoDUDO(Host *host, const utf::string &path);
    ~HostInfoDUDO() override;

    void Load(const AbortSlot &abort, const DoneSlot &done) override;
    int GetProductType() override;
    unsigned int GetUIVersion() override;
    utf::string GetDUDOPath() override;
    utf::string GetHostName() override;
    utf::string GetProductName() override;
    utf::string GetProductVersion(bool withBuild) override;
    int GetOSType() override;
    utf::string GetOSVersion() override;
    int GetPhysCPUCount() override;
    int GetCPUCount() override;
    int GetLogicalCPUCount() override;
    void GetMemoryLimits(int *minMb, int *maxMb, int *defaultMb, int *hostLimitMb,
                         int *vmLimitMb) override;
    int GetMemorySize() override;
    int GetMaxDevices(int deviceType) override;
    int GetMaxDevicesPerController(int deviceType) override;
    DeviceList GetHostDevices(int deviceType) override;
    int GetDiskType(const utf::string &devicePath) override;
    void GetRawSupport(const utf::string &devicePath, const RawSupportSlot &done,
                       const AbortSlot &abort) override;
    void GetHostPath(const utf::string &devicePath, const AbortSlot &abort,
                     const HostPathSlot &done) override;
    bool CanEditSettings() override;
    bool CanCreateVM() override;
    bool CanUnregisterVM() override;
    bool CanRegisterVM() override;
    bool CanDeleteVM() override;
    bool CanSnapshot() override;
    bool CanShareFolders() override;
    bool CanUseRemoteCDROM() override;
    bool GetDefaultCDROMRaw() override;
    bool CanEditVMPrivateAccess() override;
    bool CanEditVMRunAsUser() override;
    bool CanEditVMStartupShutdown() override;
    bool GetPreTrestle4Disks() override;
    bool GetNetworkName() override;
    bool Supports64Bit() override;
    bool IsDUDOHost() override;

private:
    bool ReadFlag(const char *key);

    utf::string mPath;
    dudo::Ctx mCtx;
};

}  // namespace cui
