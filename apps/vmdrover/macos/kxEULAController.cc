/*
 * Registers a window builder under the interface file's name, lets the one-shot base class show
 * the window, and fills it with the bundled text on load.
 */
#include "kxEULAController.h"

#include "appKitTextView.h"
#include "appKitWindow.h"
#include "kxHelpWindow.h"

const NSClassInfo &KXEULAController::Class()
{
    static const NSClassInfo info("KXEULAController", &VMOneShotWindowController::Class());
    return info;
}

KXEULAController *KXEULAController::instance()
{
    return VMOneShotWindowController::instance<KXEULAController>();
}

void KXEULAController::show()
{
    // Registered before showing, because showing may load the window by this name.
    KXRegisterHelpWindow(windowNibName());
    VMOneShotWindowController::show<KXEULAController>();
}

void KXEULAController::windowDidLoad()
{
    auto *view = new NSTextView;
    eulaTextView_ = KXAddHelpContentView(window(), view);
    const std::string path = KXMainBundleResource("EULA", "rtf");
    if (!path.empty()) {
        view->readRTFDFromFile(path);
    }
}
