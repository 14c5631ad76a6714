// A serial port: backed by a host port, an output file, a named pipe or socket, or the
// virtual printer.
#pragma once

#include "vmdeviceBacking.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {
namespace vmdevice {

class Serial : public virtual RemovableDevice,
               public virtual PhysicalBackend,
               public virtual FileBackend,
               public virtual PipeBackend,
               public virtual ThinPrintBackend {
public:
    explicit Serial(DeviceMgr *deviceMgr);
    ~Serial() override;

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

    bool GetYieldOnPoll() const { return mYieldOnPoll; }
    void SetYieldOnPoll(bool yieldOnPoll);

protected:
    Serial(const Serial &other);

private:
    bool IsOnWindowsHost() const;

    bool mYieldOnPoll = false;
};

}  // namespace vmdevice
}  // namespace cui
