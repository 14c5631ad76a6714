// The virtual hardware version of one VM: what it is, whether it can go up to the current
// version or down to the one older releases run, the change on the user's request after a
// confirmation, and the reminder at power-on that an out-of-date VM could be upgraded, after
// which the VM is powered on.
#pragma once

#include "duiTrackableProxy.h"
#include "foundationObject.h"

class DUIVM;
class NSAlert;

namespace cui {
class Dlg;
class VMEditable;
}  // namespace cui

extern const char DUIVMUpgradeHardwareReminderHint[];

class DUIVMHardwareVersionManager : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const int kCurrentHardwareVersion = 7;
    static const int kDowngradeHardwareVersion = 6;

    DUIVMHardwareVersionManager() = default;
    // The VM is not retained: it owns the manager.
    DUIVMHardwareVersionManager *initWithVM(DUIVM *vm);

    // 0, NO, NO and YES once the VM's model object is gone.
    int hardwareVersion();
    bool canUpgradeHardware();
    bool canDowngradeHardware();
    bool isAtCurrentHardwareVersion();

    // Asks to downgrade a VM at the current version, else to upgrade it; drops a pending
    // power-on.
    void toggleHardwareVersion();
    // YES: power on now as usual. NO: the manager asks first and powers on afterwards, if
    // at all. alternate: the power-on came from the alternate action.
    bool runUpgradeHardwareReminderAndPowerOn(bool alternate);

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

    void setVM(DUIVM *vm) { mVM = vm; }
    DUIVM *vm() const { return mVM; }
    void confirmToggleHardwareVersionDidEnd(NSAlert *alert, int returnCode);
    void onUpgradeHardwareVersionDone();
    void onUpgradeDevicesDone();
    int onReminderDialogReplied();

protected:
    ~DUIVMHardwareVersionManager() override;

private:
    bool isValid();
    void continuePowerOnOperation();
    void upgradeHardwareVersion();
    void downgradeHardwareVersion();
    // Shows a failure of the upgrade's second half; the pending power-on is dropped.
    void showUpgradeError(const char *text);

    DUIVM *mVM = nullptr;
    cui::Dlg *reminderDialog = nullptr;
    bool shouldPowerOnAfterUpgrade = false;
    bool isAltPowerOnAction = false;
    DUITrackableProxySlot trackableProxyImpl;
};
