// What a host is and can do: product, operating system, processors, memory, configuration
// limits for VMs, its devices and its capability flags. One back-end reads the local host's
// DUDO tree, another a remote server.
#pragma once

#include <utility>
#include <vector>

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "utfString.h"

namespace cui {

class Host;

class HostInfo : public sigc::trackable {
public:
    // The device-type codes of the device models.
    enum DeviceType : int {
        DEV_VCPU = 0,
        DEV_SCSI_CTLR = 1,
        DEV_IDE_CTLR = 2,
        DEV_MEMORY = 3,
        DEV_RTC = 4,
        DEV_IDE = 5,
        DEV_SCSI = 6,
        DEV_FLOPPY = 7,
        DEV_NIC = 8,
        DEV_SERIAL = 9,
        DEV_PARALLEL = 10,
        DEV_USB_CTLR = 11,
        DEV_AUDIO = 12,
        DEV_SVGA = 13,
        DEV_MOUSE = 14,
        DEV_VMCI = 15,
        DEV_DISK = 16,
        DEV_CDROM = 17,
        DEV_USB = 18,
    };
    enum OSType : int { OS_POSIX = 0, OS_WINDOWS = 1, OS_OTHER = 2 };
    enum DiskType : int { DISK_IDE = 0, DISK_SCSI = 1 };

    // (display name, host device path)
    using DeviceList = std::vector<std::pair<utf::string, utf::string>>;
    using RawSupportSlot = sigc::slot<void, bool>;
    // (device path, host path)
    using HostPathSlot = sigc::slot<void, const utf::string &, const utf::string &>;

    explicit HostInfo(Host *host) : mHost(host) {}
    HostInfo(const HostInfo &) = delete;
    HostInfo &operator=(const HostInfo &) = delete;
    virtual ~HostInfo() = default;

    virtual void Load(const AbortSlot &abort, const DoneSlot &done) = 0;
    // 0 hosted product, 1 and 2 the two server products.
    virtual int GetProductType() = 0;
    virtual unsigned int GetUIVersion() = 0;
    virtual utf::string GetDUDOPath() = 0;
    virtual utf::string GetHostName() = 0;
    virtual utf::string GetProductName() = 0;
    virtual utf::string GetProductVersion(bool withBuild) = 0;
    virtual int GetOSType() = 0;
    virtual utf::string GetOSVersion() = 0;
    virtual int GetPhysCPUCount() = 0;
    virtual int GetCPUCount() = 0;
    virtual int GetLogicalCPUCount() = 0;
    // All in MB.
    virtual void GetMemoryLimits(int *minMb, int *maxMb, int *defaultMb, int *hostLimitMb,
                                 int *vmLimitMb) = 0;
    virtual int GetMemorySize() = 0;
    virtual int GetMaxDevices(int deviceType) = 0;
    virtual int GetMaxDevicesPerController(int deviceType) = 0;
    virtual DeviceList GetHostDevices(int deviceType) = 0;
    virtual int GetDiskType(const utf::string &devicePath) = 0;
    virtual void GetRawSupport(const utf::string &devicePath, const RawSupportSlot &done,
                               const AbortSlot &abort) = 0;
    virtual void GetHostPath(const utf::string &devicePath, const AbortSlot &abort,
                             const HostPathSlot &done) = 0;
    virtual bool CanEditSettings() = 0;
    virtual bool CanCreateVM() = 0;
    virtual bool CanUnregisterVM() = 0;
    virtual bool CanRegisterVM() = 0;
    virtual bool CanDeleteVM() = 0;
    virtual bool CanSnapshot() = 0;
    virtual bool CanShareFolders() = 0;
    virtual bool CanUseRemoteCDROM() = 0;
    virtual bool GetDefaultCDROMRaw() = 0;
    virtual bool CanEditVMPrivateAccess() = 0;
    virtual bool CanEditVMRunAsUser() = 0;
    virtual bool CanEditVMStartupShutdown() = 0;
    virtual bool GetPreTrestle4Disks() = 0;
    virtual bool GetNetworkName() = 0;
    virtual bool Supports64Bit() = 0;
    virtual bool IsDUDOHost() = 0;

    Host *GetHost() const { return mHost; }
    // The configuration and hardware versions of new VMs here; either pointer may be null.
    // Returns the hardware version.
    int GetDefaultConfigVersion(int *configVersion, int *hwVersion, bool legacy);

    sigc::signal<void> devicesChanged;

private:
    Host *mHost;
};

}  // namespace cui
