// The VM's memory: its configured size, hot add and change on restart, and for a running VM
// what the VM process reports (current size, hot-add maximum and step), against which a new
// size is judged.
#pragma once

#include "cuiLazyString.h"
#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class Memory : public Device {
public:
    // Refusals of a size for a running VM, each formatted with three sizes in MB.
    static const LazyString kNotGrowSizeStep;
    static const LazyString kHotAddMin;

    explicit Memory(DeviceMgr *deviceMgr);
    ~Memory() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool IsPermanent() const override { return true; }
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

    unsigned int GetSizeMB() const { return mSizeMB; }
    void SetSizeMB(unsigned int sizeMB);
    bool GetChangeOnRestart() const { return mChangeOnRestart; }
    void SetChangeOnRestart(bool changeOnRestart);
    bool GetHotAdd() const { return mHotAdd; }
    void SetHotAdd(bool hotAdd);
    unsigned int GetRunningSizeMB() const { return mRunningSizeMB; }
    unsigned int GetHotAddMaxSizeMB() const { return mHotAddMaxSizeMB; }
    unsigned int GetHotAddGrowStepMB() const { return mHotAddGrowStepMB; }

    // Empty when newSizeMB may be applied to the running VM now, else why not.
    utf::string GetHotAddError(unsigned int newSizeMB) const;

protected:
    Memory(const Memory &other);

private:
    void LoadRunning(dudo::Ctx ctx);

    unsigned int mSizeMB = 0;
    bool mChangeOnRestart = false;
    unsigned int mRunningSizeMB = 0;
    bool mHotAdd = false;
    unsigned int mHotAddMaxSizeMB = 0;
    unsigned int mHotAddGrowStepMB = 0;
};

}  // namespace vmdevice
}  // namespace cui
