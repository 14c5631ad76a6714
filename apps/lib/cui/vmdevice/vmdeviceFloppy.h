// A floppy drive, backed by a host drive, a floppy image (possibly read-only) or a drive of the
// client machine.
#pragma once

#include "vmdeviceBacking.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {
namespace vmdevice {

class Floppy : public virtual RemovableDevice,
               public virtual ClientBackend,
               public virtual PhysicalBackend,
               public virtual FileBackend {
public:
    explicit Floppy(DeviceMgr *deviceMgr);
    ~Floppy() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool SupportsAutoDetect() const override { return true; }
    Device *Clone(Controller *controller) const override;
    utf::string GetConnectText() override;
    utf::string GetDisconnectText() override;
    utf::string GetConnectedText() override;
    utf::string GetDisconnectedText() override;
    utf::string GetChooseImageString() const override;
    utf::string GetCurrentImageString() const override;
    utf::string GetNoImageString() const override;
    utf::string GetTypeKey() const override;

    bool IsReadOnly() const { return mReadOnly; }
    void SetReadOnly(bool readOnly);
    // "floppy" and the remote unit number when there is one, else the index.
    utf::string GetNodeName() const;
    // Auto-detect from hardware version 6 on, else the host's usual first drive by its OS
    // type; auto-detect also on a host whose OS has no usual drive.
    void InitHostDevice();

protected:
    Floppy(const Floppy &other);

private:
    RemoteObject NewBackingQOR() const;

    bool mReadOnly = false;
};

}  // namespace vmdevice
}  // namespace cui
