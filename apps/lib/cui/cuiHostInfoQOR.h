// What a remote server is and can do, read from its host-system object and from its default
// VM configuration options. Absent objects answer zeros and empty texts.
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
    // From the product's "productLineId"; an unknown line is logged and reads as desktop.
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
    // Leaves the figures as the caller set them.
    void GetMemoryLimits(int *, int *, int *, int *, int *) override {}
    // MiB, rounded down; a negative size reads 0, one beyond an int's range the largest int.
    int GetMemorySize() override;
    int GetMaxDevices(int deviceType) override;
    int GetMaxDevicesPerController(int deviceType) override;
    DeviceList GetHostDevices(int) override { return DeviceList(); }
    // Neither IDE nor SCSI.
    int GetDiskType(const utf::string &) override { return 2; }
    // Both fail at once as not supported.
    void GetRawSupport(const utf::string &devicePath, const RawSupportSlot &done,
                       const AbortSlot &abort) override;
    void GetHostPath(const utf::string &devicePath, const AbortSlot &abort,
                     const HostPathSlot &done) override;
    bool CanEditSettings() override { return true; }
    bool CanCreateVM() override { return true; }
    bool CanUnregisterVM() override { return false; }
    bool CanRegisterVM() override { return true; }
    bool CanDeleteVM() override { return true; }
    bool CanSnapshot() override { return true; }
    bool CanShareFolders() override { return true; }
    bool CanUseRemoteCDROM() override { return true; }
    bool GetDefaultCDROMRaw() override { return true; }
    bool CanEditVMPrivateAccess() override { return true; }
    bool CanEditVMRunAsUser() override { return false; }
    bool CanEditVMStartupShutdown() override { return true; }
    bool GetPreTrestle4Disks() override { return false; }
    bool GetNetworkName() override { return true; }
    // A 64-bit Linux or Windows host.
    bool Supports64Bit() override;
    bool IsDUDOHost() override { return false; }

private:
    void ReadControllerOption(GObject *option);
    Glib::RefPtr<Glib::Object> Product() const;
    utf::string ProductText(const char *name) const;
    int CpuFigure(const char *name) const;

    Glib::RefPtr<Glib::Object> mHostSystem;
    // By device type; 20 and 21: disks per IDE and per SCSI controller.
    int mMaxDevices[22] = {};
};

}  // namespace cui
