// A parallel port: backed by a host port or an output file.
#pragma once

#include "vmdeviceBacking.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {
namespace vmdevice {

class Parallel : public virtual RemovableDevice,
                 public virtual PhysicalBackend,
                 public virtual FileBackend {
public:
    explicit Parallel(DeviceMgr *deviceMgr);
    ~Parallel() override;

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

protected:
    Parallel(const Parallel &other);
};

}  // namespace vmdevice
}  // namespace cui
