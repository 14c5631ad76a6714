#include "kxLibraryActionController.h"

#include "appKitWindow.h"
#include "duiLocalized.h"
#include "kxLibraryWindowController.h"

namespace {

// The library window when it is the main window, else nil.
KXLibraryWindowController *MainLibrary()
{
    if (!KXLibraryWindowController::isVisible()) {
        return nullptr;
    }
    KXLibraryWindowController *library = KXLibraryWindowController::instance();
    return library->window()->isMainWindow() ? library : nullptr;
}

}  // namespace

bool KXLibraryActionController::isPowerOnSelector(SEL selector)
{
    return selector == sel_registerName("vmPowerOn:") ||
           selector == sel_registerName("vmTogglePowerOnSuspend:") ||
           selector == sel_registerName("vmTogglePowerOnSuspendAlt:");
}

bool KXLibraryActionController::enabledStateForAction(DUIAction *action)
{
    KXLibraryWindowController *library = MainLibrary();
    if (library != nullptr && action != nullptr) {
        if (isPowerOnSelector(action->selector())) {
            return library->isPowerOnEnabled();
        }
        if (action->selector() == sel_registerName("showVMSettings:")) {
            return library->isSettingsEnabled();
        }
    }
    return DUIActionController::enabledStateForAction(action);
}

NSString *KXLibraryActionController::menuTitleForAction(DUIAction *action)
{
    if (MainLibrary() != nullptr && action != nullptr && isPowerOnSelector(action->selector())) {
        return DUILocalizedFormat("@&!*@*@(msg.dui.label.power.startSoft.titleCase)Start Up");
    }
    return DUIActionController::menuTitleForAction(action);
}

void KXLibraryActionController::vmPowerOn(id sender)
{
    if (KXLibraryWindowController *library = MainLibrary()) {
        library->onPowerOnVM(sender);
    }
}

void KXLibraryActionController::showVMSettings(id sender)
{
    if (KXLibraryWindowController *library = MainLibrary()) {
        library->onShowVMSettings(sender);
    }
}

const NSClassInfo &KXLibraryActionController::Class()
{
    auto action = [](void (KXLibraryActionController::*method)(id)) {
        return [method](id o, NSInvocation &inv) {
            (static_cast<KXLibraryActionController *>(o)->*method)(
                inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
            return NSArgument();
        };
    };
    static const NSClassInfo info(
        "KXLibraryActionController", &DUIActionController::Class(),
        {{"vmPowerOn:", "v@:@", action(&KXLibraryActionController::vmPowerOn)},
         {"vmTogglePowerOnSuspend:", "v@:@",
          action(&KXLibraryActionController::vmTogglePowerOnSuspend)},
         {"vmTogglePowerOnSuspendAlt:", "v@:@",
          action(&KXLibraryActionController::vmTogglePowerOnSuspendAlt)},
         {"showVMSettings:", "v@:@", action(&KXLibraryActionController::showVMSettings)}});
    return info;
}
