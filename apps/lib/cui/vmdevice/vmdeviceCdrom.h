// A CD/DVD drive on an IDE or SCSI controller, backed by a host drive, a disk image or a drive
// of the client machine.
#pragma once

#include "vmdeviceBacking.h"
#include "vmdeviceControlledDevice.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {
namespace vmdevice {

// The summary texts of a drive with host, image and client backings.
struct DriveSummaryTexts {
    const char *physical;      // "%s": the host drive
    const char *file;          // "%s": the image
    const char *clientFile;    // "%s": the client path
    const char *clientDevice;  // "%s": the client path
    const char *client;        // not connected here
    const char *unknown;       // no backing
};

// The first text that applies: host drive (or auto-detect), image, client, none.
utf::string DriveSummary(const DriveSummaryTexts &texts, const PhysicalBackend &physical,
                         const FileBackend &file, const ClientBackend &client);

class CDROM : public virtual ControlledDevice,
              public virtual RemovableDevice,
              public virtual ClientBackend,
              public virtual PhysicalBackend,
              public virtual FileBackend {
public:
    // controller may be null; the device then has no manager either.
    explicit CDROM(Controller *controller);
    ~CDROM() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool SupportsAutoDetect() const override { return true; }
    bool IsPermanent() const override { return mPermanent; }
    bool IsHotPluggable() const override;
    Device *Clone(Controller *controller) const override;
    utf::string GetConnectText() override;
    utf::string GetDisconnectText() override;
    utf::string GetConnectedText() override;
    utf::string GetDisconnectedText() override;
    utf::string GetChooseImageString() const override;
    utf::string GetCurrentImageString() const override;
    utf::string GetNoImageString() const override;
    utf::string GetTypeKey() const override;

    using ControlledDevice::GetNodeName;

    // Pass-through of a host or client drive; false: an emulated ATAPI drive.
    bool IsRaw() const { return mRaw; }
    void SetRaw(bool raw);
    // Emits nothing.
    void SetPermanent(bool permanent) { mPermanent = permanent; }
    // Auto-detect from hardware version 6 on or on a Windows host, else the host's first drive
    // or "/dev/cdrom".
    void InitHostDevice();

protected:
    CDROM(const CDROM &other, Controller *controller);

private:
    // The drive's number among the VM's CD/DVD drives, IDE controllers first.
    int MenuNumber() const;
    void LoadRawQOR(const RemoteObject &backing);
    RemoteObject NewBackingQOR() const;

    bool mRaw = true;
    bool mPermanent = false;
};

}  // namespace vmdevice
}  // namespace cui
