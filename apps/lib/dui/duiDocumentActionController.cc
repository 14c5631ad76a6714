#include "duiDocumentActionController.h"

#include <string.h>

#include "appKitResponder.h"
#include "appKitWindow.h"
#include "cuiVM.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiMKS.h"
#include "duiNotificationAreaMgr.h"
#include "duiRunGuestApp.h"
#include "duiVM.h"
#include "duiVMHardwareVersionManager.h"
#include "duiVMKeyboardMouseConnection.h"
#include "duiVMPreviewWindowController.h"
#include "duiViewController.h"
#include "foundationText.h"
#include "log.h"
#include "vm_assert.h"

namespace {

using Member = void (DUIDocumentActionController::*)(id);

using ns::Sel;

bool Is(DUIAction *action, const char *selector)
{
    return action->selector() == Sel(selector);
}

bool IsAny(DUIAction *action, std::initializer_list<const char *> selectors)
{
    for (const char *selector : selectors) {
        if (Is(action, selector)) {
            return true;
        }
    }
    return false;
}

NSArgument Perform(id self, NSInvocation &inv, Member member)
{
    id sender = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
    (static_cast<DUIDocumentActionController *>(self)->*member)(sender);
    return NSArgument();
}

// The power labels by power action type (resume, power on, power off, suspend, reset) and
// power-state type (soft, hard, soft in progress, hard in progress).
const char *const kPowerTitles[5][4] = {
    {"@&!*@*@(msg.dui.label.power.resumeSoft.titleCase)Resume",
     "@&!*@*@(msg.dui.label.power.resumeHard.titleCase)Force Resume",
     "@&!*@*@(msg.dui.label.power.resumeSoft.titleCase)Resume",
     "@&!*@*@(msg.dui.label.power.resumeHard.titleCase)Force Resume"},
    {"@&!*@*@(msg.dui.label.power.startSoft.titleCase)Start Up",
     "@&!*@*@(msg.dui.label.power.startHard.titleCase)Force Start Up",
     "@&!*@*@(msg.dui.label.power.startingSoft.titleCase)Starting Up...",
     "@&!*@*@(msg.dui.label.power.startingHard.titleCase)Forcing Start Up..."},
    {"@&!*@*@(msg.dui.label.power.stopSoft.titleCase)Shut Down",
     "@&!*@*@(msg.dui.label.power.stopHard.titleCase)Force Shut Down",
     "@&!*@*@(msg.dui.label.power.stoppingSoft.titleCase)Shutting Down...",
     "@&!*@*@(msg.dui.label.power.stopHard.titleCase)Force Shut Down"},
    {"@&!*@*@(msg.dui.label.power.suspendSoft.titleCase)Suspend",
     "@&!*@*@(msg.dui.label.power.suspendHard.titleCase)Force Suspend",
     "@&!*@*@(msg.dui.label.power.suspendingSoft.titleCase)Suspending...",
     "@&!*@*@(msg.dui.label.power.suspendHard.titleCase)Force Suspend"},
    {"@&!*@*@(msg.dui.label.power.resetSoft.titleCase)Restart",
     "@&!*@*@(msg.dui.label.power.resetHard.titleCase)Force Restart",
     "@&!*@*@(msg.dui.label.power.resetSoft.titleCase)Restart",
     "@&!*@*@(msg.dui.label.power.resetHard.titleCase)Force Restart"},
};

const char *const kPowerButtons[5][4] = {
    {"@&!*@*@(msg.dui.label.power.resumeSoft.sentenceCase)Resume",
     "@&!*@*@(msg.dui.label.power.resumeHard.sentenceCase)Force resume",
     "@&!*@*@(msg.dui.label.power.resumeSoft.sentenceCase)Resume",
     "@&!*@*@(msg.dui.label.power.resumeHard.sentenceCase)Force resume"},
    {"@&!*@*@(msg.dui.label.power.startSoft.sentenceCase)Start up",
     "@&!*@*@(msg.dui.label.power.startHard.sentenceCase)Force start up",
     "@&!*@*@(msg.dui.label.power.startingSoft.sentenceCase)Starting up...",
     "@&!*@*@(msg.dui.label.power.startingHard.sentenceCase)Forcing start up..."},
    {"@&!*@*@(msg.dui.label.power.stopSoft.sentenceCase)Shut down",
     "@&!*@*@(msg.dui.label.power.stopHard.sentenceCase)Force shut down",
     "@&!*@*@(msg.dui.label.power.stoppingSoft.sentenceCase)Shutting down...",
     "@&!*@*@(msg.dui.label.power.stoppingHard.sentenceCase)Forcing shut down..."},
    {"@&!*@*@(msg.dui.label.power.suspendSoft.sentenceCase)Suspend",
     "@&!*@*@(msg.dui.label.power.suspendHard.sentenceCase)Force suspend",
     "@&!*@*@(msg.dui.label.power.suspendingSoft.sentenceCase)Suspending...",
     "@&!*@*@(msg.dui.label.power.suspendingHard.sentenceCase)Forcing suspend..."},
    {"@&!*@*@(msg.dui.label.power.resetSoft.sentenceCase)Restart",
     "@&!*@*@(msg.dui.label.power.resetHard.sentenceCase)Force restart",
     "@&!*@*@(msg.dui.label.power.resetSoft.sentenceCase)Restart",
     "@&!*@*@(msg.dui.label.power.resetHard.sentenceCase)Force restart"},
};

const char *const kPowerDescriptions[4] = {
    "@&!*@*@(msg.dui.label.power.resuming.sentenceCase)Resuming",
    "@&!*@*@(msg.dui.label.power.poweredOn.sentenceCase)Powered on",
    "@&!*@*@(msg.dui.label.power.poweredOff.sentenceCase)Powered off",
    "@&!*@*@(msg.dui.label.power.suspended.sentenceCase)Suspended",
};

// The status line by guest family (Windows, Mac OS, Linux, other) and column (off,
// suspended, running).
const char *const kPowerStatus[4][3] = {
    {"@&!*@*@(msg.dui.menuItem.offPowerStatus.windows)Windows is off",
     "@&!*@*@(msg.dui.menuItem.suspendedPowerStatus.windows)Windows is suspended",
     "@&!*@*@(msg.dui.menuItem.onPowerStatus.windows)Windows is running"},
    {"@&!*@*@(msg.dui.menuItem.offPowerStatus.macOS)Mac OS is off",
     "@&!*@*@(msg.dui.menuItem.suspendedPowerStatus.macOS)Mac OS is suspended",
     "@&!*@*@(msg.dui.menuItem.onPowerStatus.macOS)Mac OS is running"},
    {"@&!*@*@(msg.dui.menuItem.offPowerStatus.linux)Linux is off",
     "@&!*@*@(msg.dui.menuItem.suspendedPowerStatus.linux)Linux is suspended",
     "@&!*@*@(msg.dui.menuItem.onPowerStatus.linux)Linux is running"},
    {"@&!*@*@(msg.dui.menuItem.offPowerStatus.other)Virtual machine is off",
     "@&!*@*@(msg.dui.menuItem.suspendedPowerStatus.other)Virtual machine is suspended",
     "@&!*@*@(msg.dui.menuItem.onPowerStatus.other)Virtual machine is running"},
};

NSString *ReturnKey()
{
    static NSString *const key =  // kept for the life of the process
        static_cast<NSString *>(NSString::stringWithUTF8String("\r")->retain());
    return key;
}

NSString *EmptyKey()
{
    return NSString::stringWithUTF8String("");
}

NSString *SeamworkKey()
{
    return NSString::stringWithUTF8String("u");
}

// The column of a power code in the status table, -1 above 6.
int StatusColumn(int code)
{
    switch (code) {
        case 3:
        case 6:
            return 1;
        case 1:
            return 2;
        default:
            return code > 6 ? -1 : 0;
    }
}

}  // namespace

const NSClassInfo &DUIDocumentActionController::Class()
{
#define DUI_ACTION(name)                                                                   \
    {                                                                                      \
#name ":", "v@:@",                                                                 \
            [](id self,                                                                    \
               NSInvocation &                                                              \
                   inv) { return Perform(self, inv, &DUIDocumentActionController::name); } \
    }
    static const NSClassInfo info("DUIDocumentActionController", &DUIActionController::Class(),
                                  {
                                      DUI_ACTION(grabInput),
                                      DUI_ACTION(sendCtrlAltDel),
                                      DUI_ACTION(onSendKey),
                                      DUI_ACTION(onSelectDocument),
                                      DUI_ACTION(launchGuestApp),
                                      DUI_ACTION(showPreviewWindow),
                                      DUI_ACTION(toggleToolsInstall),
                                      DUI_ACTION(toggleAntivirusInstall),
                                      DUI_ACTION(toggleHardwareVersion),
                                      DUI_ACTION(togglePause),
                                      DUI_ACTION(vmTogglePowerOnSuspend),
                                      DUI_ACTION(vmTogglePowerOnSuspendAlt),
                                      DUI_ACTION(vmTogglePowerOnOffSuspend),
                                      DUI_ACTION(vmPowerOn),
                                      DUI_ACTION(vmPowerOnAlt),
                                      DUI_ACTION(vmPowerOff),
                                      DUI_ACTION(vmPowerOffAlt),
                                      DUI_ACTION(vmPowerSuspend),
                                      DUI_ACTION(vmPowerSuspendAlt),
                                      DUI_ACTION(vmPowerReset),
                                      DUI_ACTION(vmPowerResetAlt),
                                      DUI_ACTION(toggleViewModeFullScreen),
                                      DUI_ACTION(toggleViewModeSeamwork),
                                      DUI_ACTION(switchToSingleWindowViewMode),
                                      DUI_ACTION(switchToFullscreenViewMode),
                                      DUI_ACTION(switchToSeamworkViewMode),
                                      DUI_ACTION(toggleFullScreenOnAllHostDisplays),
                                      DUI_ACTION(toggleShowTaskbarInSeamworkMode),
                                      DUI_ACTION(toggleShowSystemTray),
                                      DUI_ACTION(currentPowerState),
                                      DUI_ACTION(currentViewState),
                                  });
#undef DUI_ACTION
    return info;
}
NS_REGISTER_CLASS(DUIDocumentActionController);

DUIDocumentActionController *DUIDocumentActionController::initWithDocument(DUIDocument *document)
{
    document_ = document;
    return this;
}

DUIVM *DUIDocumentActionController::vm() const
{
    return document_ != nullptr ? document_->vm() : nullptr;
}

int DUIDocumentActionController::viewMode() const
{
    DUIViewController *view = document_ != nullptr ? document_->viewController() : nullptr;
    return view != nullptr ? view->viewMode() : DUIViewModeNone;
}

// Enabled state.

bool DUIDocumentActionController::enabledStateForAction(DUIAction *action)
{
    DUIVM *vm = this->vm();
    if (vm == nullptr || (document_->dlgMgr() != nullptr && document_->dlgMgr()->hasDialog())) {
        return false;
    }
    DUIViewController *view = document_->viewController();
    auto allowed = [view](int mode) {
        return view != nullptr && view->isToggleViewModeAllowed(mode);
    };
    if (Is(action, "grabInput:")) {
        return vm->canGrab();
    }
    if (Is(action, "sendCtrlAltDel:")) {
        return vm->canSendCtrlAltDel();
    }
    if (Is(action, "onSendKey:")) {
        DUIVMKeyboardMouseConnection *keys = vm->keyboardMouseConnection();
        return keys != nullptr && keys->canSendKey();
    }
    if (IsAny(action, {"onSelectDocument:", "launchGuestApp:", "showPreviewWindow:",
                       "toggleFullScreenOnAllHostDisplays:"})) {
        return true;
    }
    if (Is(action, "toggleToolsInstall:")) {
        return vm->canToggleToolsInstall() && !vm->toolsDownloading() &&
               !(vm->toolsISOMounted() && vm->toolsCustomPath() != nullptr);
    }
    if (Is(action, "toggleAntivirusInstall:")) {
        return vm->canInstallAntivirus() && !vm->toolsDownloading() &&
               !(vm->toolsISOMounted() && vm->toolsCustomPath() == nullptr);
    }
    if (Is(action, "toggleHardwareVersion:")) {
        DUIVMHardwareVersionManager *hw = vm->hardwareVersionManager();
        if (hw == nullptr) {
            return false;
        }
        return hw->isAtCurrentHardwareVersion() ? hw->canDowngradeHardware()
                                                : hw->canUpgradeHardware();
    }
    if (Is(action, "togglePause:")) {
        return vm->powerState() == 1;
    }
    if (Is(action, "vmTogglePowerOnSuspend:")) {
        return enabledStateForAction(currentTogglePowerOnSuspendAction());
    }
    if (Is(action, "vmTogglePowerOnSuspendAlt:")) {
        return enabledStateForAction(currentTogglePowerOnSuspendAltAction());
    }
    if (Is(action, "vmTogglePowerOnOffSuspend:")) {
        return enabledStateForAction(currentTogglePowerOnOffSuspendAction());
    }
    if (IsAny(action, {"vmPowerOn:", "vmPowerOnAlt:"})) {
        return vm->isPowerOnEnabled();
    }
    if (IsAny(action, {"vmPowerOff:", "vmPowerOffAlt:", "vmPowerSuspend:", "vmPowerSuspendAlt:"})) {
        int state = IsAny(action, {"vmPowerOff:", "vmPowerOffAlt:"})
                        ? vm->powerOffActionState()
                        : vm->powerSuspendActionState();
        DUIPowerStateType type =
            powerStateTypeFromAction(action, powerActionTypeFromAction(action));
        bool hard = type == DUIPowerStateHard || type == DUIPowerStateHardInProgress;
        return state == cui::VM::ACTION_AVAILABLE || (hard && state == cui::VM::ACTION_PENDING);
    }
    if (IsAny(action, {"vmPowerReset:", "vmPowerResetAlt:"})) {
        return vm->canReset();
    }
    if (Is(action, "toggleViewModeFullScreen:") || Is(action, "switchToFullscreenViewMode:")) {
        return allowed(DUIViewModeFullScreen);
    }
    if (Is(action, "toggleViewModeSeamwork:") || Is(action, "switchToSeamworkViewMode:")) {
        return allowed(DUIViewModeSeamwork);
    }
    if (Is(action, "switchToSingleWindowViewMode:")) {
        return allowed(DUIViewModeSingleWindow);
    }
    if (Is(action, "toggleShowTaskbarInSeamworkMode:")) {
        return vm->canGuestShowTaskbarInSeamworkMode();
    }
    if (Is(action, "toggleShowSystemTray:")) {
        DUINotificationAreaMgr *tray = vm->notificationAreaMgr();
        return tray != nullptr && tray->canGuestDoNotificationArea() &&
               !vm->guestShowsTaskbarInSeamworkMode();
    }
    return DUIActionController::enabledStateForAction(action);
}

// Check state and key equivalents.

int DUIDocumentActionController::stateForAction(DUIAction *action)
{
    int mode = viewMode();
    if ((Is(action, "switchToSingleWindowViewMode:") && mode == DUIViewModeSingleWindow) ||
        (Is(action, "switchToFullscreenViewMode:") && mode == DUIViewModeFullScreen) ||
        (Is(action, "switchToSeamworkViewMode:") && mode == DUIViewModeSeamwork)) {
        return 1;
    }
    return DUIActionController::stateForAction(action);
}

NSString *DUIDocumentActionController::keyEquivalentForAction(DUIAction *action)
{
    int row = Is(action, "switchToSingleWindowViewMode:") ? 0
              : Is(action, "switchToFullscreenViewMode:") ? 1
              : Is(action, "switchToSeamworkViewMode:")   ? 2
                                                          : -1;
    if (row < 0) {
        return DUIActionController::keyEquivalentForAction(action);
    }
    int mode = viewMode();
    if (mode < DUIViewModeSingleWindow || mode > DUIViewModeNone) {
        NOT_REACHED();
    }
    // 0 none, 1 Return, 2 "u", by action and mode 1-4.
    static const int kKeys[3][4] = {{0, 1, 2, 0}, {1, 0, 1, 1}, {2, 2, 0, 2}};
    switch (kKeys[row][mode - 1]) {
        case 1:
            return ReturnKey();
        case 2:
            return SeamworkKey();
        default:
            return EmptyKey();
    }
}

int DUIDocumentActionController::keyEquivalentModifierMaskForAction(DUIAction *action)
{
    if (IsAny(action, {"switchToSingleWindowViewMode:", "switchToFullscreenViewMode:",
                       "switchToSeamworkViewMode:"})) {
        return NSEventModifierFlagControl | NSEventModifierFlagCommand;
    }
    return DUIActionController::keyEquivalentModifierMaskForAction(action);
}

// Labels.

NSString *DUIDocumentActionController::powerLabel(DUIAction *action, bool titleCase)
{
    DUIPowerActionType type = powerActionTypeFromAction(action);
    if (type == DUIPowerActionNone) {
        return nullptr;
    }
    DUIPowerStateType state = powerStateTypeFromAction(action, type);
    return DUILocalizedString((titleCase ? kPowerTitles : kPowerButtons)[type][state]);
}

NSString *DUIDocumentActionController::menuTitleForAction(DUIAction *action)
{
    DUIVM *vm = this->vm();
    int mode = viewMode();
    if (Is(action, "sendCtrlAltDel:")) {
        return DUILocalizedString("@&!*@*@(msg.dui.menuItem.sendCtrlAltDel)Send Ctrl-Alt-Del");
    }
    if (Is(action, "toggleToolsInstall:")) {
        const char *install = "@&!*@*@(msg.dui.menu.installTools)Install Ombrix Tools";
        if (vm == nullptr) {
            return DUILocalizedString(install);
        }
        bool installed = vm->toolsLastInstallStatus() == 1;
        if (!vm->toolsISOMounted()) {
            return DUILocalizedString(
                installed ? "@&!*@*@(msg.dui.menu.updateTools)Update Ombrix Tools" : install);
        }
        if (vm->toolsCustomPath() == nullptr) {
            return DUILocalizedString(
                installed ? "@&!*@*@(msg.dui.menuItem.cancelUpdateTools)Cancel Ombrix "
                            "Tools Update"
                          : "@&!*@*@(msg.dui.menuItem.cancelInstallTools)Cancel Ombrix "
                            "Tools Installation");
        }
        return DUIActionController::menuTitleForAction(action);
    }
    if (Is(action, "toggleAntivirusInstall:")) {
        if (vm == nullptr || !vm->toolsISOMounted()) {
            return DUILocalizedString(
                "@&!*@*@(msg.dui.menu.installAntivirus)Install McAfee VirusScan Plus");
        }
        if (vm->toolsCustomPath() != nullptr) {
            return DUILocalizedString(
                "@&!*@*@(msg.dui.menuItem.cancelInstallAntivirus)Cancel McAfee VirusScan "
                "Plus Installation");
        }
        return DUIActionController::menuTitleForAction(action);
    }
    if (Is(action, "toggleHardwareVersion:")) {
        DUIVMHardwareVersionManager *hw = vm != nullptr ? vm->hardwareVersionManager() : nullptr;
        return DUILocalizedString(
            hw != nullptr && hw->isAtCurrentHardwareVersion()
                ? "@&!*@*@(msg.dui.changeHwVersion.downgrade)Downgrade Virtual Machine..."
                : "@&!*@*@(msg.dui.changeHwVersion.upgrade)Upgrade Virtual Machine...");
    }
    if (Is(action, "currentPowerState:")) {
        int family = 3;
        int code = 2;
        if (vm != nullptr) {
            DUIClientHost *host = DUIGetLocalClientHost();
            int type = host != nullptr ? host->familyTypeForGuest(vm->guestOS()) : -1;
            family = type >= 0 && type <= 2 ? type : 3;
            code = vm->powerState();
        }
        int column = StatusColumn(code);
        if (column < 0) {
            return DUIActionController::menuTitleForAction(action);
        }
        return DUILocalizedString(kPowerStatus[family][column]);
    }
    if (Is(action, "vmTogglePowerOnSuspend:")) {
        return menuTitleForAction(currentTogglePowerOnSuspendAction());
    }
    if (Is(action, "vmTogglePowerOnSuspendAlt:")) {
        return menuTitleForAction(currentTogglePowerOnSuspendAltAction());
    }
    if (Is(action, "vmTogglePowerOnOffSuspend:")) {
        return menuTitleForAction(currentTogglePowerOnOffSuspendAction());
    }
    if (NSString *power = powerLabel(action, true)) {
        return power;
    }
    if (Is(action, "switchToSingleWindowViewMode:")) {
        return DUILocalizedString("@&!*@*@(msg.dui.menuItem.singleWindow)Single Window");
    }
    if (Is(action, "switchToFullscreenViewMode:")) {
        return DUILocalizedString("@&!*@*@(msg.dui.menuItem.fullScreen)Full Screen");
    }
    if (Is(action, "switchToSeamworkViewMode:")) {
        return DUILocalizedString("@&!*@*@(msg.dui.menuItem.seamwork)Seamwork");
    }
    if (Is(action, "toggleViewModeFullScreen:")) {
        return DUILocalizedString(mode == DUIViewModeFullScreen
                                      ? "@&!*@*@(button.fullScreen.exit)Exit Full Screen"
                                      : "@&!*@*@(button.fullScreen.enter)Enter Full "
                                        "Screen");
    }
    if (Is(action, "toggleViewModeSeamwork:")) {
        return DUILocalizedString(mode == DUIViewModeSeamwork
                                      ? "@&!*@*@(button.seamwork.exit)Exit Seamwork"
                                      : "@&!*@*@(button.seamwork.enter)Enter Seamwork");
    }
    if (Is(action, "showPreviewWindow:")) {
        return DUILocalizedString("@&!*@*@(msg.dui.menu.view.preview)Preview");
    }
    if (Is(action, "toggleFullScreenOnAllHostDisplays:")) {
        return DUILocalizedString(
            vm != nullptr && vm->fullScreenOnAllHostDisplays()
                ? "@&!*@*@(msg.dui.menu.view.useSingleDisplayInFullScreen)Use Single "
                  "Display in Full Screen"
                : "@&!*@*@(msg.dui.menu.view.useAllDisplaysInFullScreen)Use All Displays "
                  "in Full Screen");
    }
    if (Is(action, "toggleShowTaskbarInSeamworkMode:")) {
        return DUILocalizedString(
            vm != nullptr && vm->guestShowsTaskbarInSeamworkMode()
                ? "@&!*@*@(msg.dui.menu.hideTaskbarInSeamworkMode)Hide Taskbar in Seamwork"
                : "@&!*@*@(msg.dui.menu.showTaskbarInSeamworkMode)Show Taskbar in "
                  "Seamwork");
    }
    if (Is(action, "toggleShowSystemTray:")) {
        DUINotificationAreaMgr *tray = vm != nullptr ? vm->notificationAreaMgr() : nullptr;
        return DUILocalizedString(
            tray != nullptr && tray->showsNotificationAreaInSeamworkMode()
                ? "@&!*@*@(msg.dui.menu.hideSystemTrayInSeamworkMode)Hide System Tray "
                  "in Seamwork"
                : "@&!*@*@(msg.dui.menu.showSystemTrayInSeamworkMode)Show System Tray "
                  "in Seamwork");
    }
    return DUIActionController::menuTitleForAction(action);
}

NSString *DUIDocumentActionController::buttonLabelForAction(DUIAction *action)
{
    if (NSString *power = powerLabel(action, false)) {
        return power;
    }
    return DUIActionController::buttonLabelForAction(action);
}

NSString *DUIDocumentActionController::descriptionLabelForAction(DUIAction *action)
{
    DUIPowerActionType type = powerActionTypeFromAction(action);
    if (type <= DUIPowerActionSuspend) {
        return DUILocalizedString(kPowerDescriptions[type]);
    }
    return DUIActionController::descriptionLabelForAction(action);
}

NSString *DUIDocumentActionController::tooltipForAction(DUIAction *action)
{
    if (Is(action, "switchToSingleWindowViewMode:")) {
        return DUILocalizedString(
            "@&!*@*@(msg.dui.action.singlewindow.tooltip)View your virtual machine in a "
            "single window.");
    }
    if (Is(action, "toggleViewModeFullScreen:")) {
        return DUILocalizedString(
            "@&!*@*@(msg.dui.action.fullscreen.tooltip)Expand your virtual machine so "
            "that it fills the entire display.");
    }
    if (Is(action, "toggleViewModeSeamwork:")) {
        return DUILocalizedString(
            "@&!*@*@(msg.dui.action.seamwork.tooltip)Switch to Seamwork view.");
    }
    DUIPowerActionType type = powerActionTypeFromAction(action);
    if (type == DUIPowerActionNone) {
        return DUIActionController::tooltipForAction(action);
    }
    int code = duiPowerStateForPowerActionType(type);
    if (DUIVM *vm = this->vm()) {
        return vm->powerTooltip(code);
    }
    int option = cuiPowerOptionForPowerStateType(powerStateTypeFromAction(action, type));
    return DUINSStringFromUtf(cui::VM::GetPowerOpTooltip(nullptr, code, option));
}

NSString *DUIDocumentActionController::shortLabelForAction(DUIAction *action)
{
    DUIPowerActionType type = powerActionTypeFromAction(action);
    if (type == DUIPowerActionNone) {
        return DUIActionController::shortLabelForAction(action);
    }
    int code = duiPowerStateForPowerActionType(type);
    if (DUIVM *vm = this->vm()) {
        return vm->powerShortLabel(code);
    }
    int option = cuiPowerOptionForPowerStateType(powerStateTypeFromAction(action, type));
    return DUINSStringFromUtf(cui::VM::GetPowerOpShortLabel(nullptr, code, option));
}

NSString *DUIDocumentActionController::toolbarImageNameForAction(DUIAction *action)
{
    switch (powerActionTypeFromAction(action)) {
        case DUIPowerActionResume:
        case DUIPowerActionPowerOn:
            return NSString::stringWithUTF8String("toolbar-power-on");
        case DUIPowerActionPowerOff:
            return NSString::stringWithUTF8String("toolbar-power-off");
        case DUIPowerActionSuspend:
            return NSString::stringWithUTF8String("toolbar-power-suspend");
        default:
            return DUIActionController::toolbarImageNameForAction(action);
    }
}

// Power questions.

DUIPowerActionType DUIDocumentActionController::powerActionTypeFromAction(DUIAction *action)
{
    if (IsAny(action, {"vmPowerOn:", "vmPowerOnAlt:"})) {
        DUIVM *vm = this->vm();
        int suspend = vm != nullptr ? vm->powerSuspendActionState() : 0;
        return suspend == cui::VM::ACTION_PENDING || suspend == cui::VM::ACTION_CURRENT
                   ? DUIPowerActionResume
                   : DUIPowerActionPowerOn;
    }
    if (IsAny(action, {"vmPowerOff:", "vmPowerOffAlt:"})) {
        return DUIPowerActionPowerOff;
    }
    if (IsAny(action, {"vmPowerSuspend:", "vmPowerSuspendAlt:"})) {
        return DUIPowerActionSuspend;
    }
    if (IsAny(action, {"vmPowerReset:", "vmPowerResetAlt:"})) {
        return DUIPowerActionReset;
    }
    if (Is(action, "vmTogglePowerOnSuspend:")) {
        return powerActionTypeFromAction(currentTogglePowerOnSuspendAction());
    }
    if (Is(action, "vmTogglePowerOnSuspendAlt:")) {
        return powerActionTypeFromAction(currentTogglePowerOnSuspendAltAction());
    }
    if (Is(action, "vmTogglePowerOnOffSuspend:")) {
        return powerActionTypeFromAction(currentTogglePowerOnOffSuspendAction());
    }
    return DUIPowerActionNone;
}

DUIPowerStateType DUIDocumentActionController::powerStateTypeFromAction(DUIAction *action,
                                                                        DUIPowerActionType type)
{
    DUIVM *vm = this->vm();
    if (vm == nullptr || type < DUIPowerActionResume || type >= DUIPowerActionNone) {
        return DUIPowerStateSoft;
    }
    int code = 1;
    int state = 1;
    switch (type) {
        case DUIPowerActionResume:
        case DUIPowerActionPowerOn:
            state = vm->powerOnActionState();
            break;
        case DUIPowerActionPowerOff:
            code = 2;
            state = vm->powerOffActionState();
            break;
        case DUIPowerActionSuspend:
            code = 3;
            state = vm->powerSuspendActionState();
            break;
        default:
            code = 5;
            break;
    }
    // The primary action takes the configured type, the alternate ("...Alt:") the opposite.
    // The toggles count by their own name.
    const char *name = sel_getName(action->selector());
    size_t length = strlen(name);
    bool alternate = length >= 4 && strcmp(name + length - 4, "Alt:") == 0;
    bool soft = vm->powerOption(code) == 1;
    bool hard = alternate ? soft : !soft;
    switch (state) {
        case cui::VM::ACTION_PENDING:
            return hard ? DUIPowerStateHardInProgress : DUIPowerStateSoftInProgress;
        case cui::VM::ACTION_UNAVAILABLE:
        case cui::VM::ACTION_AVAILABLE:
        case cui::VM::ACTION_CURRENT:
            return hard ? DUIPowerStateHard : DUIPowerStateSoft;
        default:
            return DUIPowerStateSoft;
    }
}

int DUIDocumentActionController::duiPowerStateForPowerActionType(DUIPowerActionType type)
{
    static const int kCodes[] = {4, 1, 2, 3, 5};
    if (type < DUIPowerActionResume || type >= DUIPowerActionNone) {
        NOT_REACHED();
    }
    return kCodes[type];
}

int DUIDocumentActionController::cuiPowerOptionForPowerStateType(DUIPowerStateType type)
{
    return type == DUIPowerStateHard || type == DUIPowerStateHardInProgress ? 0 : 1;
}

DUIAction *DUIDocumentActionController::currentTogglePowerOnSuspendAction()
{
    DUIVM *vm = this->vm();
    bool on = vm != nullptr && vm->powerState() == 1;
    return DUIActionMake(Sel(on ? "vmPowerSuspend:" : "vmPowerOn:"), nullptr, 0);
}

DUIAction *DUIDocumentActionController::currentTogglePowerOnSuspendAltAction()
{
    DUIVM *vm = this->vm();
    bool on = vm != nullptr && vm->powerState() == 1;
    return DUIActionMake(Sel(on ? "vmPowerSuspendAlt:" : "vmPowerOnAlt:"), nullptr, 0);
}

DUIAction *DUIDocumentActionController::currentTogglePowerOnOffSuspendAction()
{
    DUIVM *vm = this->vm();
    const char *selector = "vmPowerOn:";
    if (vm != nullptr && vm->powerState() == 1) {
        selector = vm->isSuspendDisabled() ? "vmPowerOff:" : "vmPowerSuspend:";
    }
    return DUIActionMake(Sel(selector), nullptr, 0);
}

bool DUIDocumentActionController::forwardUIAction(SEL selector, id sender)
{
    id delegate = document_ != nullptr ? document_->delegate() : nullptr;
    SEL handle = Sel("handleAction:");
    if (delegate == nullptr || !delegate->respondsToSelector(handle)) {
        return false;
    }
    id object = nullptr;
    int tag = 0;
    if (sender != nullptr && sender->respondsToSelector(Sel("representedObject"))) {
        object = sender->performSelector(Sel("representedObject")).object;
    }
    if (auto *item = dynamic_cast<NSValidatedUserInterfaceItem *>(sender)) {
        tag = item->tag();
    } else if (sender != nullptr && sender->respondsToSelector(Sel("tag"))) {
        tag = static_cast<int>(sender->performSelector(Sel("tag")).integer);
    }
    return delegate->performSelector(handle, DUIActionMake(selector, object, tag)).integer != 0;
}

// Actions.

void DUIDocumentActionController::grabInput(id)
{
    DUIVM *vm = this->vm();
    if (vm != nullptr && vm->canGrab() && vm->mks() != nullptr) {
        vm->mks()->setGrabState(2);
    }
}

void DUIDocumentActionController::sendCtrlAltDel(id)
{
    if (DUIVM *vm = this->vm()) {
        vm->sendCtrlAltDel();
    }
}

void DUIDocumentActionController::onSendKey(id sender)
{
    DUIVM *vm = this->vm();
    if (DUIVMKeyboardMouseConnection *keys =
            vm != nullptr ? vm->keyboardMouseConnection() : nullptr) {
        keys->onSendKey(sender);
    }
}

void DUIDocumentActionController::onSelectDocument(id)
{
    if (document_ != nullptr) {
        document_->showWindows();
    }
}

void DUIDocumentActionController::launchGuestApp(id sender)
{
    if (forwardUIAction(Sel("launchGuestApp:"), sender) || document_ == nullptr) {
        return;
    }
    DUIVM *vm = this->vm();
    id uri = sender != nullptr && sender->respondsToSelector(Sel("representedObject"))
                 ? sender->performSelector(Sel("representedObject")).object
                 : nullptr;
    DUIRunGuestApp::runGuestApp(dynamic_cast<NSString *>(uri), nullptr, nullptr, nullptr,
                                vm != nullptr ? vm->filename() : nullptr, false,
                                vm != nullptr ? vm->vmUUID() : nullptr);
}

void DUIDocumentActionController::showPreviewWindow(id sender)
{
    if (forwardUIAction(Sel("showPreviewWindow:"), sender) || document_ == nullptr) {
        return;
    }
    DUIVMPreviewWindowController::instanceForDocument(document_)->showWindow(sender);
}

void DUIDocumentActionController::toggleToolsInstall(id)
{
    if (DUIVM *vm = this->vm()) {
        vm->toggleToolsInstallWithPrompt(true);
    }
}

void DUIDocumentActionController::toggleAntivirusInstall(id)
{
    if (DUIVM *vm = this->vm()) {
        vm->installAntivirus();
    }
}

void DUIDocumentActionController::toggleHardwareVersion(id)
{
    DUIVM *vm = this->vm();
    if (DUIVMHardwareVersionManager *hw = vm != nullptr ? vm->hardwareVersionManager() : nullptr) {
        hw->toggleHardwareVersion();
    }
}

void DUIDocumentActionController::togglePause(id)
{
    if (DUIVM *vm = this->vm()) {
        vm->setPaused(!vm->isPaused());
    }
}

void DUIDocumentActionController::vmTogglePowerOnSuspend(id)
{
    currentTogglePowerOnSuspendAction()->performOnTarget(this);
}

void DUIDocumentActionController::vmTogglePowerOnSuspendAlt(id)
{
    currentTogglePowerOnSuspendAltAction()->performOnTarget(this);
}

void DUIDocumentActionController::vmTogglePowerOnOffSuspend(id)
{
    currentTogglePowerOnOffSuspendAction()->performOnTarget(this);
}

void DUIDocumentActionController::powerOnWithAlternate(SEL selector, id sender, bool alternate)
{
    if (forwardUIAction(selector, sender) || document_ == nullptr) {
        return;
    }
    document_->showWindows();
    DUIVM *vm = this->vm();
    if (vm == nullptr) {
        return;
    }
    DUIVMHardwareVersionManager *hw = vm->hardwareVersionManager();
    if (hw != nullptr && !hw->isAtCurrentHardwareVersion() &&
        !hw->runUpgradeHardwareReminderAndPowerOn(alternate)) {
        return;
    }
    if (vm->powerState() == 1 || vm->powerOnActionState() == cui::VM::ACTION_PENDING) {
        return;
    }
    vm->setPowerState(1, alternate ? 3 : 2);
}

void DUIDocumentActionController::vmPowerOn(id sender)
{
    powerOnWithAlternate(Sel("vmPowerOn:"), sender, false);
}

void DUIDocumentActionController::vmPowerOnAlt(id sender)
{
    powerOnWithAlternate(Sel("vmPowerOnAlt:"), sender, true);
}

void DUIDocumentActionController::powerChange(int code, bool alternate)
{
    DUIVM *vm = this->vm();
    if (vm != nullptr && vm->powerState() != code) {
        vm->setPowerState(code, alternate ? 3 : 2);
    }
}

void DUIDocumentActionController::vmPowerOff(id)
{
    powerChange(2, false);
}

void DUIDocumentActionController::vmPowerOffAlt(id)
{
    powerChange(2, true);
}

void DUIDocumentActionController::vmPowerSuspend(id)
{
    powerChange(3, false);
}

void DUIDocumentActionController::vmPowerSuspendAlt(id)
{
    powerChange(3, true);
}

void DUIDocumentActionController::vmPowerReset(id)
{
    powerChange(5, false);
}

void DUIDocumentActionController::vmPowerResetAlt(id)
{
    powerChange(5, true);
}

void DUIDocumentActionController::toggleViewModeFullScreen(id)
{
    if (DUIViewController *view = document_ != nullptr ? document_->viewController() : nullptr) {
        view->checkDesiredTopologyAndUpdateViewMode(view->viewMode() == DUIViewModeFullScreen
                                                        ? DUIViewModeSingleWindow
                                                        : DUIViewModeFullScreen);
    }
}

void DUIDocumentActionController::toggleViewModeSeamwork(id)
{
    if (DUIViewController *view = document_ != nullptr ? document_->viewController() : nullptr) {
        view->checkDesiredTopologyAndUpdateViewMode(view->viewMode() == DUIViewModeSeamwork
                                                        ? DUIViewModeSingleWindow
                                                        : DUIViewModeSeamwork);
    }
}

void DUIDocumentActionController::switchToSingleWindowViewMode(id)
{
    if (DUIViewController *view = document_ != nullptr ? document_->viewController() : nullptr) {
        view->checkDesiredTopologyAndUpdateViewMode(DUIViewModeSingleWindow);
    }
}

void DUIDocumentActionController::switchToFullscreenViewMode(id)
{
    if (DUIViewController *view = document_ != nullptr ? document_->viewController() : nullptr) {
        view->checkDesiredTopologyAndUpdateViewMode(DUIViewModeFullScreen);
    }
}

void DUIDocumentActionController::switchToSeamworkViewMode(id)
{
    if (DUIViewController *view = document_ != nullptr ? document_->viewController() : nullptr) {
        view->checkDesiredTopologyAndUpdateViewMode(DUIViewModeSeamwork);
    }
}

void DUIDocumentActionController::toggleFullScreenOnAllHostDisplays(id)
{
    if (DUIViewController *view = document_ != nullptr ? document_->viewController() : nullptr) {
        view->toggleFullScreenOnAllHostDisplays();
    }
}

void DUIDocumentActionController::toggleShowTaskbarInSeamworkMode(id)
{
    if (DUIVM *vm = this->vm()) {
        vm->setGuestShowsTaskbarInSeamworkMode(!vm->guestShowsTaskbarInSeamworkMode(), nullptr,
                                               nullptr, nullptr, nullptr);
    }
}

void DUIDocumentActionController::toggleShowSystemTray(id)
{
    DUIVM *vm = this->vm();
    if (DUINotificationAreaMgr *tray = vm != nullptr ? vm->notificationAreaMgr() : nullptr) {
        tray->setShowNotificationAreaInSeamworkMode(!tray->showsNotificationAreaInSeamworkMode(),
                                                    nullptr, nullptr, nullptr, nullptr);
    }
}

void DUIDocumentActionController::currentPowerState(id) {}

void DUIDocumentActionController::currentViewState(id) {}

// Free functions.

DUIAction *DUIPowerActionForState(int state, bool alternate)
{
    static const char *const kActions[7][2] = {
        {"vmPowerOff:", "vmPowerOffAlt:"},         {"vmPowerOn:", "vmPowerOnAlt:"},
        {"vmPowerOff:", "vmPowerOffAlt:"},         {"vmPowerSuspend:", "vmPowerSuspendAlt:"},
        {"vmPowerOn:", "vmPowerOnAlt:"},           {"vmPowerReset:", "vmPowerResetAlt:"},
        {"vmPowerSuspend:", "vmPowerSuspendAlt:"},
    };
    if (state < 0 || state > 6) {
        return nullptr;
    }
    return DUIActionMake(Sel(kActions[state][alternate ? 1 : 0]), nullptr, 0);
}

DUIAction *DUIViewModeActionForMode(int mode)
{
    switch (mode) {
        case DUIViewModeSingleWindow:
            return DUIActionMake(Sel("switchToSingleWindowViewMode:"), nullptr, 0);
        case DUIViewModeFullScreen:
            return DUIActionMake(Sel("toggleViewModeFullScreen:"), nullptr, 0);
        case DUIViewModeSeamwork:
            return DUIActionMake(Sel("toggleViewModeSeamwork:"), nullptr, 0);
        case DUIViewModeNone:
            return nullptr;
        default:
            NOT_REACHED();
    }
}
