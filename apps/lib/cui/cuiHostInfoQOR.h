// What a remote server is and can do, read from its host-system object and from its default
// VM configuration options. Only the answers the host model needs so far are built; the
// others stop as not implemented.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiHostInfo.h"

#include <glibmm/object.h>

namespace cui {

class HostInfoQOR : public HostInfo {
public:
    HostInfoQOR(Host *host, const Glib::RefPtr<Glib::Object> &hostSystem);

    // The device maxima from the host's default configuration options; done before it
    // returns.
    void Load(const AbortSlot &abort, const DoneSlot &done) override;
    int GetProductType() override;
    unsigned int GetUIVersion() override { return 6; }
    utf::string GetDUDOPath() override { return utf::string(); }
    utf::string GetHostName() override;
    utf::string GetProductName() override;
    utf::string GetProductVersion(bool withBuild) override;
    // From the product's "osType".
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
    // Neither IDE nor SCSI.
    int GetDiskType(const utf::string &) override { return 2; }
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
    bool IsDUDOHost() override { return false; }

private:
    void ReadControllerOption(GObject *option);

    Glib::RefPtr<Glib::Object> mHostSystem;
    // By device type; 20 and 21: disks per IDE and per SCSI controller.
    int mMaxDevices[22] = {};
};

}  // namespace cui
