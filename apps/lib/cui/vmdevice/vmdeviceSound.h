// The sound card: the emulated chip and the host sound device it plays through, named or
// picked by the VM process. The host device is kept below the chip's node, not through the
// physical backing's keys.
#pragma once

#include "vmdeviceBacking.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {
namespace vmdevice {

class Audio : public RemovableDevice, public PhysicalBackend {
public:
    enum Emulation { SB16 = 0, ES1371 = 1, HDAudio = 2 };

    explicit Audio(DeviceMgr *deviceMgr);
    ~Audio() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool SupportsAutoDetect() const override { return true; }
    bool IsHotPluggable() const override;
    Device *Clone(Controller *controller) const override;
    utf::string GetConnectText() override;
    utf::string GetDisconnectText() override;
    utf::string GetConnectedText() override;
    utf::string GetDisconnectedText() override;
    utf::string GetTypeKey() const override;

    int GetEmulation() const { return mEmulation; }
    void SetEmulation(int emulation);
    // Up to hardware version 5 on a host other than Windows: "/dev/dsp"; else auto-detect.
    void InitHostDevice();

protected:
    Audio(const Audio &other);

private:
    int mEmulation = ES1371;
};

}  // namespace vmdevice
}  // namespace cui
