/*
 * Keeps one document's view mode and moves the document between single window, full screen and
 * Seamwork. setViewMode starts a transition that reports to onViewTransition; on success the
 * target becomes the current mode, is saved to the VM, and progress items and dialogs are shown
 * anew. Changes of the saved mode are observed and followed, while a count of saves in flight
 * keeps the controller from chasing its own writes. checkDesiredTopologyForViewMode can hold back
 * a switch with an alert, whose answer then continues it or turns to a shutdown or tools update.
 * setDocument builds and tears down all that hangs on the document.
 */
#include "duiViewController.h"

#include "appKitMenu.h"
#include "duiDlgMgr.h"
#include "duiDocumentTopology.h"
#include "duiFullScreenController.h"
#include "duiLocalized.h"
#include "duiTopology.h"
#include "duiVMProgressController.h"
#include "duiVMFitGuestMgr.h"
#include "duiViewTransitionFullScreen.h"
#include "foundationNotificationCenter.h"
#include "foundationUserDefaults.h"
#include "productState.h"
#include "vm_assert.h"

// isToggleViewModeAllowed compares the running bundle with this and refuses every mode change in
// that application.
const char DUIHelperApplicationBundleIdentifier[] = "com.ombrix.halvar.helper";

namespace {

const char kLastViewModeKeyPath[] = "vm.lastViewMode";
// Class() registers the methods under these strings and the callers look them up by the same ones,
// so both sides change together.
const char kOnViewTransition[] = "onViewTransition:success:";
const char kOnViewModeSaveEnded[] = "onViewModeSaveEnded:";
const char kOnMultimonAlertDidEnd[] = "onMultimonAlertDidEnd:returnCode:contextInfo:";
const char kOnToolsUpdateAlertDidEnd[] = "onToolsUpdateAlertDidEnd:returnCode:contextInfo:";
constexpr int kPowerOff = 2;
constexpr int kPowerOptionSoft = 1;

// Rejects DUIViewModeNone and unknown numbers, which a stored configuration can contain.
bool IsRestorableMode(int mode)
{
    return mode == DUIViewModeSingleWindow || mode == DUIViewModeFullScreen ||
           mode == DUIViewModeSeamwork;
}

DUIFullScreenControllerProtocol *AsFullScreen(NSObject *controller)
{
    return dynamic_cast<DUIFullScreenControllerProtocol *>(controller);
}

// An alert of the message, text and buttons (a nil second button: one button); the first
// button answers 1, the second 0.
NSAlert *MakeAlert(NSString *title, NSString *text, NSString *first, NSString *second)
{
    auto *alert = new NSAlert;
    alert->autorelease();
    alert->setMessageText(title->UTF8String());
    alert->setInformativeText(text->UTF8String());
    // The did-end handlers test for exactly these tags, 1 and 0; with any other return code they
    // only order the alert out.
    alert->setButtonTag(alert->addButtonWithTitle(first->UTF8String()), 1);
    if (second != nullptr) {
        alert->setButtonTag(alert->addButtonWithTitle(second->UTF8String()), 0);
    }
    return alert;
}

void OrderOut(NSAlert *alert)
{
    if (alert != nullptr && alert->window() != nullptr) {
        alert->window()->orderOut(nullptr);
    }
}

}  // namespace

const NSClassInfo &DUIViewController::Class()
{
    auto self = [](id o) { return static_cast<DUIViewController *>(o); };
    static const NSClassInfo info(
        "DUIViewController", &NSObject::Class(),
        {{"fullScreenController", "@@:",
          [self](id o, NSInvocation &) {
              return NSArgument::Object(self(o)->fullScreenController());
          }},
         {"viewMode",
          "i@:", [self](id o, NSInvocation &) { return NSArgument::Integer(self(o)->viewMode()); }},
         {kOnViewTransition, "v@:@c",
          [self](id o, NSInvocation &inv) {
              self(o)->onViewTransition(
                  dynamic_cast<DUIViewTransition *>(inv.arguments()[0].object),
                  inv.arguments()[1].integer != 0);
              return NSArgument();
          }},
         {kOnMultimonAlertDidEnd, "v@:@i^v",
          [self](id o, NSInvocation &inv) {
              // The last argument is declared as a pointer but carries the view mode as an
              // integer, packed by checkDesiredTopologyForViewMode.
              self(o)->onMultimonAlertDidEnd(dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                                             (int)inv.arguments()[1].integer,
                                             (int)inv.arguments()[2].integer);
              return NSArgument();
          }},
         {kOnToolsUpdateAlertDidEnd, "v@:@i^v",
          [self](id o, NSInvocation &inv) {
              self(o)->onToolsUpdateAlertDidEnd(dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                                                (int)inv.arguments()[1].integer,
                                                (int)inv.arguments()[2].integer);
              return NSArgument();
          }},
         {kOnViewModeSaveEnded, "v@:@",
          [self](id o, NSInvocation &) {
              // The argument is ignored, because the same selector serves as both callbacks of the
              // save.
              self(o)->onViewModeSaveEnded();
              return NSArgument();
          }},
         {"onMultimonPowerOffAbort:", "v@:@",
          [self](id o, NSInvocation &inv) {
              self(o)->onMultimonPowerOffAbort(
                  dynamic_cast<NSDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onMultimonPowerOffDone:", "v@:@", [self](id o, NSInvocation &inv) {
              self(o)->onMultimonPowerOffDone(
                  dynamic_cast<NSDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIViewController);

DUIViewController *DUIViewController::initWithDocument(DUIDocument *document)
{
    setDocument(document);
    return this;
}

DUIViewController::~DUIViewController()
{
    // Alerts are begun with the proxy as their target. Invalidating it first keeps a late answer
    // from reaching a destroyed controller.
    invalidateTrackableProxy();
    setDocument(nullptr);
}

DUITrackableProxy *DUIViewController::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIViewController::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

void DUIViewController::setDocument(DUIDocument *document)
{
    if (document_ != nullptr) {
        // Observation stops first, so that a mode change during the teardown cannot start a new
        // transition.
        document_->removeObserver(this, kLastViewModeKeyPath);
        if (viewTransition_) {
            // The local reference keeps the transition alive while abort runs, even if a callback
            // drops the member.
            NSHolder<DUIViewTransition> running = viewTransition_;
            running->abort();
            setViewTransition(nullptr);
        }
        if (DUIFullScreenControllerProtocol *fullScreen = AsFullScreen(fullScreenController())) {
            // The windows are closed while the controller still has its document. The pointer is
            // cleared afterwards, in case someone else still holds the controller.
            fullScreen->closeWindows();
            fullScreen->setDocument(nullptr);
        }
        setFullScreenController(nullptr);
        if (DUISeamworkController *seamwork = seamworkController_.get()) {
            seamwork->closeWindows();
            seamwork->setDocument(nullptr);
            seamworkController_.reset(nullptr);
        }
    }
    // The old document is let go only here, after everything that used it has been taken down.
    document_.reset(document);
    if (document_ == nullptr) {
        return;
    }
    document_->addObserver(this, kLastViewModeKeyPath);
    const auto fullScreen = NSAdopt((new DUIFullScreenController)->init());
    // The controller gets its document before it is published, so observers of
    // "fullScreenController" see one that is ready for use.
    fullScreen->setDocument(document_.get());
    setFullScreenController(fullScreen.get());
    const auto seamwork = NSAdopt(new DUISeamworkController);
    seamwork->setDocument(document_.get());
    seamworkController_ = seamwork;
    // Only picks the mode; no transition starts until documentWillShowWindows or a setViewMode
    // call.
    restoreLastViewMode();
}

void DUIViewController::setFullScreenController(NSObject *controller)
{
    if (controller == fullScreenController_.get()) {
        return;
    }
    // Keeps the previous controller alive until the observers have been told of the change.
    NSHolder<NSObject> old(fullScreenController_);
    willChangeValueForKey("fullScreenController");
    fullScreenController_.reset(controller);
    didChangeValueForKey("fullScreenController");
}

void DUIViewController::setViewTransition(DUIViewTransition *transition)
{
    viewTransition_.reset(transition);
}

void DUIViewController::restoreLastViewMode()
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    int mode = vm != nullptr ? vm->lastViewMode() : DUIViewModeSingleWindow;
    // Makes the first setViewMode go through even though its target equals viewMode_. With a saved
    // single window mode, viewMode_ is already that mode before any transition has set it up;
    // without the flag the request would be dropped as no change.
    isViewModeInitialized_ = false;
    viewMode_ = IsRestorableMode(mode) ? mode : DUIViewModeSingleWindow;
}

void DUIViewController::documentWillShowWindows()
{
    // A running transition is already bringing up the windows of its target mode.
    if (isTransitioning()) {
        return;
    }
    // First showing: a transition from the restored mode to itself, without animation.
    if (!isViewModeInitialized_) {
        setViewMode(viewMode_, false);
        return;
    }
    // Seamwork has no branch, so once the mode is set up nothing more is done for it here.
    if (viewMode_ == DUIViewModeSingleWindow) {
        DUISingleWindowController(document_.get(), true);
    } else if (viewMode_ == DUIViewModeFullScreen) {
        // Casts to the concrete class, not the protocol; a controller of another class is skipped.
        if (auto *fullScreen = dynamic_cast<DUIFullScreenController *>(fullScreenController())) {
            fullScreen->documentWillShowWindows();
        }
    }
}

NSWindow *DUIViewController::primaryWindow() const
{
    // Callers must expect null: in full screen, in Seamwork and during any transition there is no
    // primary window.
    if (viewMode_ != DUIViewModeSingleWindow || isTransitioning()) {
        return nullptr;
    }
    NSWindowController *single = DUISingleWindowController(document_.get(), false);
    return single != nullptr ? single->window() : nullptr;
}

void DUIViewController::checkDesiredTopologyAndUpdateViewMode(int mode)
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    bool allDisplays = vm != nullptr && vm->fullScreenOnAllHostDisplays();
    // False means that an alert is up. The switch is then not lost: the alert's handler calls
    // setViewMode if the user chooses to go on.
    if (checkDesiredTopologyForViewMode(mode, allDisplays)) {
        setViewMode(mode, true);
    }
}

bool DUIViewController::isToggleViewModeAllowed(int mode) const
{
    if (NSBundle_MainBundleIdentifier() == DUIHelperApplicationBundleIdentifier) {
        return false;
    }
    // Only entering Seamwork is checked. Leaving it stays possible when the guest can no longer
    // run it.
    if (mode == DUIViewModeSeamwork && viewMode_ != DUIViewModeSeamwork) {
        return isSeamworkEnabled();
    }
    return true;
}

bool DUIViewController::isSeamworkEnabled() const
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    DUIVMFitGuestMgr *fitGuest = vm != nullptr ? vm->fitGuestMgr() : nullptr;
    // The guest must be able to run Seamwork and also accept being resized to fit.
    return vm != nullptr && vm->canGuestRunSeamwork() && fitGuest != nullptr &&
           fitGuest->canFitGuest();
}

void DUIViewController::toggleFullScreenOnAllHostDisplays()
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    if (vm == nullptr) {
        return;
    }
    bool allDisplays = vm->fullScreenOnAllHostDisplays();
    if (viewMode_ == DUIViewModeFullScreen && !allDisplays) {
        // Only for its alerts: the setting changes either way.
        checkDesiredTopologyForViewMode(DUIViewModeFullScreen, true);
    }
    // With the setting off in full screen, the check runs for all displays and the setting then
    // turns on. Turning it off needs no check. No callbacks are given, so the outcome is not
    // reported here.
    vm->setFullScreenOnAllHostDisplays(!allDisplays, nullptr, nullptr, nullptr, nullptr);
}

bool DUIViewController::shouldTransitionToViewMode(int mode) const
{
    if (!isViewModeInitialized_) {
        return true;
    }
    if (mode == viewMode_) {
        return false;
    }
    // A repeated request for the mode already being approached does not restart the transition.
    // Another target passes and replaces it.
    return !(viewTransition_ && viewTransition_->targetViewMode() == mode);
}

void DUIViewController::setViewMode(int mode, bool animate)
{
    if (!shouldTransitionToViewMode(mode)) {
        return;
    }
    // An aborted transition leaves viewMode_ alone, so the new one starts from the last mode
    // reached. If single window to full screen is interrupted by a request for Seamwork, the next
    // transition runs from single window to Seamwork.
    if (viewTransition_) {
        NSHolder<DUIViewTransition> running = viewTransition_;
        running->abort();
    }
    DUIViewTransition *transition = DUIViewTransition::viewTransitionForDocument(
        document_.get(), viewMode_, mode, animate, this, sel_registerName(kOnViewTransition));
    // Stored before start, because a transition may finish inside that call. onViewTransition then
    // finds it here and clears it; stored later, a finished transition would remain as the running
    // one.
    setViewTransition(transition);
    transition->start();
}

void DUIViewController::onViewTransition(DUIViewTransition *transition, bool success)
{
    if (!success || transition == nullptr) {
        return;  // aborted: whoever aborted replaces or clears the transition
    }
    isViewModeInitialized_ = true;
    viewMode_ = transition->targetViewMode();
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    if (vm != nullptr) {
        // Counted before the call, since the change of the saved mode may be reported while it
        // runs. The same selector is given for both callbacks, so the count drops whichever way
        // the save ends.
        ++viewModeSavesInFlight_;
        SEL ended = sel_registerName(kOnViewModeSaveEnded);
        vm->setLastViewMode(viewMode_, this, ended, ended, NSMutableDictionary::dictionary());
    }
    // Cleared only if it is still the current one, so that a newer transition is not lost.
    if (transition == viewTransition_.get()) {
        setViewTransition(nullptr);
    }
    if (document_ == nullptr) {
        return;
    }
    // Must come after viewMode_ is updated: the progress controller reads the new mode to choose
    // between dialogs and the console.
    if (DUIVMProgressController *progress = document_->progressController()) {
        progress->redisplayBlockingProgressesIfNeeded();
    }
    if (DUIDlgMgr *dlgMgr = document_->dlgMgr()) {
        dlgMgr->redisplayCurrentDialog();
    }
}

// Whether the guest can show the mode on the host's displays.

bool DUIViewController::checkDesiredTopologyForViewMode(int mode, bool allDisplays)
{
    // Single window needs no check of the host's displays. Returning true tells the caller to go
    // ahead at once.
    if (mode != DUIViewModeFullScreen && mode != DUIViewModeSeamwork) {
        return true;
    }
    if (document_ == nullptr) {
        return true;
    }
    DUIVM *vm = document_->vm();
    std::vector<NSRect> topology =
        document_->documentTopology()->desiredTopologyForViewMode(mode, allDisplays);
    // Label of the button that answers 1, which leads to setViewMode(mode). If the mode is already
    // the current one, that call does nothing, so the button reads "Cancel"; otherwise it names
    // the mode to enter.
    NSString *defaultButton =
        mode == viewMode_ ? DUILocalizedFormat("@&!*@*@(msg.cancel)Cancel")
        : mode == DUIViewModeFullScreen
            ? DUILocalizedFormat("@&!*@*@(msg.dui.enterFullScreen)Enter Full Screen")
            : DUILocalizedFormat("@&!*@*@(msg.dui.enterSeamworkMode)Enter Seamwork");
    bool toolsUpdate = DUITopologyNeedsToolsUpdate(vm, topology);
    bool powerOff = DUITopologyNeedsPowerOff(vm, topology);
    NSAlert *alert = nullptr;
    const char *didEnd = nullptr;
    // The tools update takes precedence. If a power off is needed too, the user still gets only
    // this alert, with a text that announces the later shutdown.
    if (toolsUpdate) {
        NSString *title =
            mode == DUIViewModeSeamwork
                ? DUILocalizedFormat(
                      "@&!*@*@(msg.dui.multimonToolsUpdateConfirmTitleSeamwork)To use multiple "
                      "displays in Seamwork, Ombrix Tools need to be updated.")
                : DUILocalizedFormat(
                      "@&!*@*@(msg.dui.multimonToolsUpdateConfirmTitleFullScreen)To use "
                      "multiple displays in full screen, Ombrix Tools need to be updated.");
        NSString *text =
            powerOff ? DUILocalizedFormat(
                           "@&!*@*@(msg.dui.multimonToolsUpdatePowerOffNeededConfirmBody)You "
                           "will need to shut down your virtual machine after updating Ombrix "
                           "Tools.  Do you want to update Ombrix Tools now?")
                     : DUILocalizedFormat(
                           "@&!*@*@(msg.dui.multimonToolsUpdateConfirmBody)Do "
                           "you want to update Ombrix Tools now?");
        alert = MakeAlert(title, text, defaultButton,
                          DUILocalizedFormat("@&!*@*@(msg.dui.menu.updateTools)Update Ombrix "
                                             "Tools"));
        didEnd = kOnToolsUpdateAlertDidEnd;
    } else if (powerOff) {
        NSString *title = DUILocalizedFormat(
            "@&!*@*@(msg.dui.multimonConfirmTitle)The virtual machine \"%s\" is configured for "
            "a smaller display size than the one your Mac is currently using.",
            document_->displayName().c_str());
        NSString *text =
            mode == DUIViewModeSeamwork
                ? DUILocalizedFormat(
                      "@&!*@*@(msg.dui.multimonConfirmBodySeamwork)%s needs to shut down your "
                      "virtual machine to enable support for your Mac's display size in "
                      "Seamwork.  Do you want to shut down this virtual machine now?",
                      ProductState_GetName())
                : DUILocalizedFormat(
                      "@&!*@*@(msg.dui.multimonConfirmBodyFullScreen)%s needs to shut down your "
                      "virtual machine to enable support for your Mac's display size in full "
                      "screen.  Do you want to shut down this virtual machine now?",
                      ProductState_GetName());
        alert = MakeAlert(title, text, defaultButton,
                          DUILocalizedFormat("@&!*@*@(msg.dui.multimonConfirmShutDown)Shut Down"));
        didEnd = kOnMultimonAlertDidEnd;
    } else {
        return true;
    }
    // The mode travels in the context pointer and comes back as the handler's last argument. This
    // call does not wait for the answer, so false means "not yet", not "refused".
    document_->dlgMgr()->beginAlert(alert, trackableProxy(), sel_registerName(didEnd),
                                    reinterpret_cast<void *>((intptr_t)mode));
    return false;
}

void DUIViewController::onMultimonAlertDidEnd(NSAlert *alert, int returnCode, int mode)
{
    // AppKit runs a did-end method while the alert can still be on screen; it is ordered out
    // before a transition or a shutdown begins.
    OrderOut(alert);
    if (returnCode == 1) {
        // The mode without the larger display; "Cancel" in the current mode changes nothing.
        setViewMode(mode, true);
    } else if (returnCode == 0) {
        if (DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr) {
            // The view mode is not changed on this path. A failed shutdown is reported by
            // onMultimonPowerOffAbort.
            vm->setPowerState(kPowerOff, kPowerOptionSoft, this,
                              sel_registerName("onMultimonPowerOffAbort:"),
                              sel_registerName("onMultimonPowerOffDone:"), nullptr);
        }
    }
}

void DUIViewController::onToolsUpdateAlertDidEnd(NSAlert *alert, int returnCode, int mode)
{
    OrderOut(alert);
    if (returnCode == 1) {
        // Goes on with the tools as they are; the other answer starts the update and leaves the
        // view mode alone.
        setViewMode(mode, true);
    } else if (returnCode == 0) {
        if (DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr) {
            vm->toggleToolsInstallWithPrompt(false);
        }
    }
}

void DUIViewController::onMultimonPowerOffAbort(NSDictionary *)
{
    // The power off ends some time after the alert, when the document may already have been
    // cleared.
    if (document_ == nullptr || document_->dlgMgr() == nullptr) {
        return;
    }
    NSAlert *alert = MakeAlert(
        DUILocalizedFormat("@&!*@*@(msg.dui.multimonShutDownFailedTitle)%s could not shut down "
                           "your virtual machine.",
                           ProductState_GetName()),
        DUILocalizedFormat("@&!*@*@(msg.dui.multimonShutDownFailedBody)Support for your Mac's "
                           "display size will be enabled the next time you power off your "
                           "virtual machine."),
        DUILocalizedFormat("@&!*@*@(button.ok)OK"), nullptr);
    // One button and nothing to do after it, so no target or selector is passed.
    document_->dlgMgr()->beginAlert(alert, nullptr, nullptr, nullptr);
}

// A completed shutdown changes nothing in this controller, but the selector is handed to
// setPowerState and so needs a method.
void DUIViewController::onMultimonPowerOffDone(NSDictionary *) {}

void DUIViewController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == kLastViewModeKeyPath) {
        onLastViewModeChanged();
        return;
    }
    NSObject::observeValueForKeyPath(keyPath, object);
}

void DUIViewController::onViewModeSaveEnded()
{
    // The configuration may still hold an earlier mode of these saves here: it is not read
    // back, only the changes that come after are followed.
    if (viewModeSavesInFlight_ > 0) {
        --viewModeSavesInFlight_;
    }
}

void DUIViewController::onLastViewModeChanged()
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    if (vm == nullptr) {
        return;
    }
    // While saves of this controller are written, the configuration reports their modes one
    // after another; following them would switch back and save again without end.
    if (viewModeSavesInFlight_ > 0) {
        return;
    }
    // Only a real mode is followed: a hand-edited configuration may hold any number.
    int mode = vm->lastViewMode();
    // A late report of the controller's own save matches viewMode_ and stops here. A real change
    // goes straight to setViewMode without the display check, so it raises no alert.
    if (IsRestorableMode(mode) && mode != viewMode_) {
        setViewMode(mode, true);
    }
}
