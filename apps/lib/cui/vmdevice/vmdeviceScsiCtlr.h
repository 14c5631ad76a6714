// A SCSI controller: its adapter kind, and unit 7 kept for itself.
#pragma once

#include "vmdeviceCtlr.h"

namespace cui {
namespace vmdevice {

class SCSICtlr : public Controller {
public:
    // The adapter kinds, as the words under "virtualDev/".
    enum BusKind {
        BUS_BUSLOGIC = 0,
        BUS_LSILOGIC = 1,
        BUS_LSISAS1068 = 2,
        BUS_PVSCSI = 3,
        BUS_RUXBUSLOGIC = 4,
        BUS_RUXLSILOGIC = 5,
    };
    static const int kReservedUnit = 7;

    // The adapter kind is the guest OS's default.
    explicit SCSICtlr(DeviceMgr *deviceMgr);
    ~SCSICtlr() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool IsHotPluggable() const override;
    Device *Clone(Controller *controller) const override;
    using Controller::GetTypeKey;
    utf::string GetTypeKey() const override;
    bool IsReserved(int index) const override;
    utf::string GetReservedName(int index) const override;

    int GetBusKind() const { return mBusKind; }
    void SetBusKind(int busKind);

protected:
    SCSICtlr(const SCSICtlr &other);

private:
    int mBusKind;
};

// A new SCSI controller takes the adapter kind of the one at index 0.
template <>
Device *DeviceList<SCSICtlr>::NewDevice(const DeviceSource *source);

}  // namespace vmdevice
}  // namespace cui
