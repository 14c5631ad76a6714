#include "duiVMHardwareVersionManager.h"

#include <memory>

#include "appKitMenu.h"
#include "cuiDeviceMgr.h"
#include "cuiDlg.h"
#include "cuiHardwareVersion.h"
#include "cuiSuppressible.h"
#include "cuiVMEditable.h"
#include "cuiVMStatus.h"
#include "duiDlgMgr.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "foundationText.h"
#include "log.h"
#include "productState.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceNic.h"

const char DUIVMUpgradeHardwareReminderHint[] = "dui.upgradeHardwareReminder.Suppressible";

namespace {

// The power-on options of the normal and the alternate power-on actions.
const int kPowerOnOption = 2;
const int kAltPowerOnOption = 3;
// The alert's default button.
const int kDefaultReturn = 1;

const cui::HardwareVersion &UpgradeTarget()
{
    static const cui::HardwareVersion version(DUIVMHardwareVersionManager::kCurrentHardwareVersion,
                                              1);
    return version;
}

const cui::HardwareVersion &DowngradeTarget()
{
    static const cui::HardwareVersion version(
        DUIVMHardwareVersionManager::kDowngradeHardwareVersion, 1);
    return version;
}

using ns::Text;

// For the model's dialogs.
utf::string ModelText(const std::string &text)
{
    return utf::string(text.c_str());
}

}  // namespace

const NSClassInfo &DUIVMHardwareVersionManager::Class()
{
    static const NSClassInfo info(
        "DUIVMHardwareVersionManager", &NSObject::Class(),
        {{"confirmToggleHardwareVersionDidEnd:returnCode:contextInfo:", "v@:@i^v",
          [](id self, NSInvocation &inv) {
              static_cast<DUIVMHardwareVersionManager *>(self)->confirmToggleHardwareVersionDidEnd(
                  dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                  (int)inv.arguments()[1].integer);
              return NSArgument();
          }},
         {"hardwareVersion", "i@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(
                  static_cast<DUIVMHardwareVersionManager *>(self)->hardwareVersion());
          }},
         {"toggleHardwareVersion", "v@:", [](id self, NSInvocation &) {
              static_cast<DUIVMHardwareVersionManager *>(self)->toggleHardwareVersion();
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(DUIVMHardwareVersionManager);

DUIVMHardwareVersionManager *DUIVMHardwareVersionManager::initWithVM(DUIVM *vm)
{
    setVM(vm);
    return this;
}

DUIVMHardwareVersionManager::~DUIVMHardwareVersionManager()
{
    invalidateTrackableProxy();
    setVM(nullptr);
}

DUITrackableProxy *DUIVMHardwareVersionManager::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIVMHardwareVersionManager::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

bool DUIVMHardwareVersionManager::isValid()
{
    return mVM != nullptr && mVM->adaptationIsValid();
}

int DUIVMHardwareVersionManager::hardwareVersion()
{
    return isValid() ? mVM->hardwareVersion() : 0;
}

bool DUIVMHardwareVersionManager::isAtCurrentHardwareVersion()
{
    return !isValid() || hardwareVersion() == kCurrentHardwareVersion;
}

bool DUIVMHardwareVersionManager::canUpgradeHardware()
{
    return isValid() && mVM->adaptedVM()->CanUpgradeVirtualHW();
}

bool DUIVMHardwareVersionManager::canDowngradeHardware()
{
    return isValid() && mVM->adaptedVM()->IsVirtualHWUpgradeAvailable(DowngradeTarget());
}

void DUIVMHardwareVersionManager::toggleHardwareVersion()
{
    shouldPowerOnAfterUpgrade = false;
    DUIDlgMgr *dialogs = isValid() ? mVM->dlgMgr() : nullptr;
    if (dialogs == nullptr) {
        return;
    }
    bool downgrade = isAtCurrentHardwareVersion();
    const auto alert = NSAdopt(new NSAlert);
    if (downgrade) {
        alert->setMessageText(Text(DUILocalizedFormat(
            "@&!*@*@(msg.dui.confirmHwUpgrade.downgradeTitle)Downgrading this virtual "
            "machine improves compatibility.")));
        alert->setInformativeText(Text(DUILocalizedFormat(
            "@&!*@*@(msg.dui.confirmHwUpgrade.downgradeBody)Downgrading the virtual machine "
            "makes it compatible with older versions of %s. You can still use it with this "
            "version, but enhanced 3D and some other features may not be available.",
            ProductState_GetName())));
    } else {
        alert->setMessageText(Text(DUILocalizedFormat(
            "@&!*@*@(msg.dui.confirmHwUpgrade.upgradeTitle)Upgrading this virtual "
            "machine can improve performance.")));
        alert->setInformativeText(Text(DUILocalizedFormat(
            "@&!*@*@(msg.dui.confirmHwUpgrade.upgradeBody)An upgraded virtual machine offers "
            "better 3D performance and other features, but can't be used by earlier versions "
            "of %s until you downgrade it.",
            ProductState_GetName())));
    }
    alert->setButtonTag(
        alert->addButtonWithTitle(
            downgrade ? Text(DUILocalizedFormat("@&!*@*@(button.downgrade)Downgrade"))
                      : Text(DUILocalizedFormat("@&!*@*@(button.upgrade)Upgrade"))),
        kDefaultReturn);
    alert->setButtonTag(
        alert->addButtonWithTitle(Text(DUILocalizedFormat("@&!*@*@(button.cancel)Cancel"))), 0);
    dialogs->beginAlert(alert.get(), trackableProxy(),
                        sel_registerName("confirmToggleHardwareVersionDidEnd:returnCode:"
                                         "contextInfo:"),
                        nullptr);
}

void DUIVMHardwareVersionManager::confirmToggleHardwareVersionDidEnd(NSAlert *alert, int returnCode)
{
    if (alert != nullptr && alert->window() != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    if (returnCode != kDefaultReturn) {
        return;
    }
    // The direction is decided again: the version may have changed while the alert was up.
    if (isAtCurrentHardwareVersion()) {
        downgradeHardwareVersion();
    } else {
        upgradeHardwareVersion();
    }
}

void DUIVMHardwareVersionManager::downgradeHardwareVersion()
{
    if (!isValid()) {
        return;
    }
    if (cui::VMStatus *status = mVM->adaptedVM()->GetStatus()) {
        // Empty slots: the model shows a failure itself.
        status->ChangeVirtualHW(DowngradeTarget(), cui::AbortSlot(), cui::DoneSlot());
    }
}

void DUIVMHardwareVersionManager::upgradeHardwareVersion()
{
    cui::VMStatus *status = isValid() ? mVM->adaptedVM()->GetStatus() : nullptr;
    if (status == nullptr) {
        return;
    }
    const sigc::trackable &bound = DUITrackableOf(this);
    cui::AbortSlot abort = sigc::track_obj(
        [this](bool cancelled, const cui::Error &error) {
            if (!cancelled) {
                showUpgradeError(error.what());
            }
        },
        bound);
    cui::DoneSlot done = sigc::track_obj([this] { onUpgradeHardwareVersionDone(); }, bound);
    status->ChangeVirtualHW(UpgradeTarget(), abort, done);
}

void DUIVMHardwareVersionManager::showUpgradeError(const char *text)
{
    cui::DlgMgr *dialogs = isValid() ? mVM->adaptedVM()->GetDlgMgr() : nullptr;
    if (dialogs != nullptr && text != nullptr && text[0] != '\0') {
        dialogs->NewError(text, "");
    }
}

void DUIVMHardwareVersionManager::onUpgradeHardwareVersionDone()
{
    std::unique_ptr<cui::VMEditable> editable(isValid() ? mVM->createEditable() : nullptr);
    if (editable == nullptr) {
        return;
    }
    try {
        editable->Load();
        // A configuration without adapters has nothing to bring up to the new version.
        cui::DeviceMgr *devices = editable->GetDeviceMgr();
        auto list = devices != nullptr ? devices->GetDeviceList(cui::vmdevice::Device::TYPE_NIC)
                                       : cui::DeviceMgr::ListPtr();
        if (list) {
            for (cui::vmdevice::Device *device : list.Get()->GetDevices()) {
                if (auto *nic = dynamic_cast<cui::vmdevice::NIC *>(device)) {
                    nic->SetLinkStatePropagation(true);
                }
            }
        }
    } catch (const cui::Error &error) {
        Warning("DUIVMHardwareVersionManager: the adapters could not be read: %s\n", error.what());
        shouldPowerOnAfterUpgrade = false;
        showUpgradeError(error.what());
        return;
    }
    const sigc::trackable &bound = DUITrackableOf(this);
    // A failed save is shown, and the VM is not powered on with the old adapters.
    cui::AbortSlot abort = sigc::track_obj(
        [this](bool cancelled, const cui::Error &error) {
            shouldPowerOnAfterUpgrade = false;
            if (!cancelled) {
                Warning("DUIVMHardwareVersionManager: the adapters could not be saved: %s\n",
                        error.what());
                showUpgradeError(error.what());
            }
        },
        bound);
    cui::DoneSlot done = sigc::track_obj([this] { onUpgradeDevicesDone(); }, bound);
    editable.release()->SaveAndDelete(abort, done);
}

void DUIVMHardwareVersionManager::onUpgradeDevicesDone()
{
    continuePowerOnOperation();
}

bool DUIVMHardwareVersionManager::runUpgradeHardwareReminderAndPowerOn(bool alternate)
{
    try {
        if (cui::Suppressible(DUIVMUpgradeHardwareReminderHint).IsHintEnabled(false)) {
            return true;
        }
    } catch (const cui::Error &error) {
        Warning("DUIVMHardwareVersionManager: the hint could not be read: %s\n", error.what());
    }
    cui::DlgMgr *dialogs = isValid() ? mVM->adaptedVM()->GetDlgMgr() : nullptr;
    if (dialogs == nullptr) {
        return true;
    }
    shouldPowerOnAfterUpgrade = true;
    isAltPowerOnAction = alternate;
    cui::Dlg *dialog = nullptr;
    if (canUpgradeHardware()) {
        dialog = dialogs->NewSQuestion(
            ModelText(Text(DUILocalizedFormat(
                "@&!*@*@(msg.dui.promptHwUpgrade.confirm)Would you like to upgrade "
                "this virtual machine?\nAn upgraded virtual machine offers better 3D "
                "performance and other features, but cannot be used by earlier "
                "versions of %s until you downgrade it.",
                ProductState_GetName()))),
            {ModelText(Text(DUILocalizedFormat("@&!*@*@(button.upgrade)Upgrade"))),
             ModelText(Text(DUILocalizedFormat("@&!*@*@(button.dui.doNotUpgrade)Don't Upgrade")))},
            1, 0, "");
    } else {
        dialog = dialogs->NewHint(
            ModelText(Text(DUILocalizedFormat(
                "@&!*@*@(msg.dui.promptHwUpgrade.hint)This virtual machine is out of "
                "date.\nUpgrade this virtual machine to improve 3D performance and gain "
                "other features. To upgrade, power off this virtual machine and then click "
                "\"Virtual Machine - Upgrade Virtual Machine\"."))),
            "");
    }
    if (dialog == nullptr) {
        // Nothing was shown: nothing to wait for.
        shouldPowerOnAfterUpgrade = false;
        return true;
    }
    reminderDialog = dialog;
    const sigc::trackable &bound = DUITrackableOf(this);
    dialog->response.connect(sigc::track_obj([this] { return onReminderDialogReplied(); }, bound));
    // A dialog closed unanswered must not be read afterwards.
    dialog->destroyed.connect(sigc::track_obj(
        [this, dialog] {
            if (reminderDialog == dialog) {
                reminderDialog = nullptr;
            }
        },
        bound));
    return false;
}

int DUIVMHardwareVersionManager::onReminderDialogReplied()
{
    bool upgrade = false;
    if (reminderDialog != nullptr) {
        auto *suppress = dynamic_cast<cui::DlgSuppress *>(reminderDialog);
        if (suppress != nullptr && suppress->IsSuppressed()) {
            cui::Suppressible(DUIVMUpgradeHardwareReminderHint)
                .Suppress(cui::AbortSlot(), cui::DoneSlot());
        }
        auto *question = dynamic_cast<cui::DlgSQuestion *>(reminderDialog);
        upgrade = question != nullptr && question->GetChoice() == 0;
        reminderDialog = nullptr;
    }
    if (upgrade) {
        upgradeHardwareVersion();
    } else {
        continuePowerOnOperation();
    }
    return cui::Dlg::DESTROY;
}

void DUIVMHardwareVersionManager::continuePowerOnOperation()
{
    if (!shouldPowerOnAfterUpgrade || !isValid()) {
        return;
    }
    shouldPowerOnAfterUpgrade = false;
    mVM->setPowerState(1, isAltPowerOnAction ? kAltPowerOnOption : kPowerOnOption);
}
