/*
 * Runs the window of one VM document, with a status bar under the guest view, and keeps the sizes
 * of window and guest in step in both directions. setDocument() attaches the observers, and
 * observeValueForKeyPath() turns each change into a window fit, a guest fit, a new status text or
 * new power items in the toolbar. All sizing goes through contentFrameForWindowFrame() and
 * windowFrameForContentFrame(), which read the live window and the status bar's hidden flag, so
 * the order of changing frame and flag matters. inFitGuest_ holds back further guest fits until
 * the pending one is answered.
 */
#include "kxVMSingleWindowController.h"

#include <cmath>

#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitScreen.h"
#include "duiAction.h"
#include "duiDocumentActionController.h"
#include "duiDocumentController.h"
#include "duiLocalized.h"
#include "duiMKS.h"
#include "duiMKSChrome.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiPrefs.h"
#include "duiVM.h"
#include "duiVMFitGuestMgr.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "kxVMSingleWindowStatusBar.h"
#include "vmLayout.h"

const char KXStatusBarHiddenDefaultPrefix[] = "StatusBarHidden ";

namespace {

// setDocument() walks this one table both to add and to remove its observers, which keeps the two
// matched. A path added here also needs a branch in observeValueForKeyPath(), or its changes go to
// the base class.
const char *const kDocumentPaths[] = {"vm.action",        "vm.powerOption",
                                      "vm.powerState",    "vm.paused",
                                      "vm.mks.grabState", "vm.fitGuestMgr.canFitGuest"};
const char kPreferredSizePath[] = "preferredSize";
const char kLiveResizePath[] = "mksIsInLiveResize";
// Used both to register the handler in Class() and to name the callback in fitGuest(); the two
// have to agree for the answer to arrive.
const char kFitGuestAnswer[] = "_fitGuestMgr:didFitGuest:didTimeOut:error:contextInfo:";

const char kPowerOnOff[] = "singleWindow.toolbar.power.on/off";
const char kPowerSuspendResume[] = "singleWindow.toolbar.power.suspend/resume";
const char kSnapshotTake[] = "singleWindow.toolbar.snapshot.take";
const char kSnapshotRevert[] = "singleWindow.toolbar.snapshot.revert";
const char kSnapshotWindow[] = "singleWindow.toolbar.snapshot.window";
const char kSnapshotRollback[] = "singleWindow.toolbar.snapshot.rollback";
const char kSettingsWindow[] = "singleWindow.toolbar.settings.window";
const char kViewSeamwork[] = "singleWindow.toolbar.view.seamwork";
const char kViewFullScreen[] = "singleWindow.toolbar.view.fullscreen";

constexpr int kPoweredOn = 1;
constexpr int kPoweredOff = 2;
constexpr int kSuspend = 3;

// The toolbar's command items.
struct CommandItem {
    const char *identifier;
    const char *action;
    int tag;
    const char *label;
    const char *toolTip;
    const char *image;
};
// Rows are found by identifier, so their order has no effect on the toolbar. The two power items
// have no row because their label, tooltip and image come from the action controller.
const CommandItem kCommandItems[] = {
    {kSnapshotTake, "takeSnapshot:", 0, "@&!*@*@(button.dui.takeSnapshot)Take Snapshot",
     "@&!*@*@(msg.dui.toolbar.takeSnapshot.tooltip)Save the exact state of your virtual "
     "machine, so you can restore it later.",
     "toolbar-snapshot-create"},
    {kSnapshotRevert, "revertToParentSnapshot:", 0,
     "@&!*@*@(button.dui.revertSnapshot)Revert To Snapshot",
     "@&!*@*@(msg.dui.toolbar.revertSnapshot.tooltip)Revert to the snapshot you most recently "
     "took or restored.",
     "toolbar-snapshot-revert-real"},
    {kSnapshotWindow, "showSnapshots:", 0, "@&!*@*@(button.dui.snapshots)Snapshots",
     "@&!*@*@(msg.dui.toolbar.showSnapshots.tooltip)Manage this virtual machine's snapshots.",
     "toolbar-snapshots-window"},
    {kSnapshotRollback, "showRollback:", 0, "@&!*@*@(button.dui.snapshots.rollback)Rollback",
     "@&!*@*@(msg.dui.toolbar.rollback.tooltip)Roll this virtual machine back to a previous "
     "snapshot.",
     "toolbar-snapshots-rollback"},
    {kSettingsWindow, "showVMSettings:", 0, "@&!*@*@(button.settings)Settings",
     "@&!*@*@(msg.dui.toolbar.settings.tooltip)Edit the hardware settings for this virtual "
     "machine.",
     "toolbar-settings"},
    {kViewFullScreen, "toggleViewModeFullScreen:", 0, "@&!*@*@(button.fullScreen)Full Screen",
     "@&!*@*@(msg.dui.toolbar.fullscreen.tooltip)Expand your virtual machine so that it fills "
     "the entire display.",
     "toolbar-fullscreen"},
    {kViewSeamwork, "toggleViewModeSeamwork:", 3, "@&!*@*@(button.seamwork)Seamwork",
     "@&!*@*@(msg.dui.toolbar.seamwork.tooltip)Switch to Seamwork view.", "toolbar-seamwork"},
};

using ns::Sel;
using ns::Text;

// The cast is unchecked; it is meant for the handlers in Class(), whose self is an instance of
// this class.
KXVMSingleWindowController *Self(id self)
{
    return static_cast<KXVMSingleWindowController *>(self);
}

// A ratio that is a finite positive number, else 0.
CGFloat ValidRatio(NSSize size)
{
    // 1024 by 768 gives about 1.33. Callers read 0 as "the guest has no usable shape" and skip the
    // ratio steps.
    const CGFloat ratio = VMDivideOrZero(size.width, size.height);
    return std::isfinite(ratio) && ratio > 0 ? ratio : 0;
}

// NaN fails the isfinite() tests, so neither it nor an infinite, zero or negative side can become
// a window size.
bool IsGuestSize(NSSize size)
{
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 &&
           size.height > 0;
}

// The screen that holds most of the window, else the first with room to show one.
NSScreen *ScreenFor(NSWindow *window)
{
    if (NSScreen *screen = window->screen()) {
        return screen;
    }
    // A window that lies on no screen has a null screen(). The result can still be null when no
    // screen has a visible area, and resizeForStatusBar() tests for that.
    for (NSScreen *screen : NSScreen::screens()) {
        const NSRect area = screen->visibleFrame();
        if (area.size.width > 0 && area.size.height > 0) {
            return screen;
        }
    }
    return nullptr;
}

// The document's action controller, else the shared document controller's.
DUIActionController *ActionControllerOf(DUIDocument *document)
{
    if (document != nullptr && document->actionController() != nullptr) {
        return document->actionController();
    }
    DUIDocumentController *shared = DUIDocumentController::sharedDocumentController();
    return shared != nullptr ? shared->actionController() : nullptr;
}

// The label, tooltip and image the action controller gives the action.
void ShowAction(NSToolbarItem *item, DUIActionController *actions, DUIAction *action)
{
    // updatePowerControls() passes a toolbar lookup straight in, so an item that is not in the
    // toolbar ends here.
    if (item == nullptr || actions == nullptr || action == nullptr) {
        return;
    }
    item->setLabel(Text(actions->shortLabelForAction(action)));
    item->setToolTip(Text(actions->tooltipForAction(action)));
    NSString *image = actions->toolbarImageNameForAction(action);
    item->setImage(image != nullptr ? NSImage::imageNamed(image->UTF8String()) : nullptr);
}

}  // namespace

KXVMSingleWindowController::KXVMSingleWindowController() = default;

const NSClassInfo &KXVMSingleWindowController::Class()
{
    // Wraps a method that takes only a sender as an invocation handler. The table below is what
    // lets menu commands, window notifications and the guest-fit answer reach these methods by
    // selector name.
    auto action = [](void (KXVMSingleWindowController::*method)(id)) {
        return [method](id self, NSInvocation &inv) {
            (Self(self)->*method)(inv.arguments()[0].object);
            return NSArgument();
        };
    };
    static const NSClassInfo info(
        "KXVMSingleWindowController", &DUIDocumentWindowController::Class(),
        {{"toggleShowStatusBar:", "v@:@", action(&KXVMSingleWindowController::toggleShowStatusBar)},
         {"toggleToolbarShown:", "v@:@", action(&KXVMSingleWindowController::toggleToolbarShown)},
         {"validateMenuItem:", "c@:@",
          [](id self, NSInvocation &inv) {
              auto *item = dynamic_cast<NSMenuItem *>(inv.arguments()[0].object);
              return NSArgument::Integer(item != nullptr && Self(self)->validateMenuItem(item));
          }},
         {"windowDidResize:", "v@:@",
          [](id self, NSInvocation &inv) {
              Self(self)->windowDidResize(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"windowWillClose:", "v@:@",
          [](id self, NSInvocation &inv) {
              Self(self)->windowWillClose(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {kFitGuestAnswer, "v@:@cc@^v", [](id self, NSInvocation &inv) {
              // The arguments start after self and the selector: in "v@:@cc@^v" a[0] is the object
              // after the colon, a[1] and a[2] are the two chars read as flags, a[3] is the error
              // and a[4] is the context pointer carried as an integer.
              const auto &a = inv.arguments();
              Self(self)->fitGuestMgrDidFitGuest(dynamic_cast<DUIVMFitGuestMgr *>(a[0].object),
                                                 a[1].integer != 0, a[2].integer != 0,
                                                 dynamic_cast<NSError *>(a[3].object),
                                                 reinterpret_cast<void *>((intptr_t)a[4].integer));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(KXVMSingleWindowController);

KXVMSingleWindowController *KXVMSingleWindowController::init()
{
    DUIDocumentWindowController::init();
    NSWindow *window = this->window();
    window->setDelegate(this);
    setShouldPowerDownVMOnClose(true);
    setShouldAutoConnectUSBWhenKey(true);
    // Set directly because setShouldAutoFitWindow() would also call fitWindow(), and there is no
    // document or guest view to fit yet.
    shouldAutoFitWindow_ = true;

    NSView *content = window->contentView();
    const NSRect bounds = content->frame();
    auto bar = NSAdopt((new KXVMSingleWindowStatusBar)
                           ->initWithFrame(NSMakeRect(0, 0, bounds.size.width, kStatusBarHeight)));
    bar->setAutoresizingMask(NSViewWidthSizable);
    content->addSubview(bar.get());
    setStatusBarView(bar.get());

    // The guest view starts where the bar ends and takes the remaining height; the clamp keeps
    // that height from going negative when the content view is shorter than the bar.
    auto chrome = NSAdopt(static_cast<DUIMKSChrome *>(
        (new DUIMKSChrome)
            ->initWithFrame(
                NSMakeRect(0, kStatusBarHeight, bounds.size.width,
                           std::max<CGFloat>(bounds.size.height - kStatusBarHeight, 0)))));
    // The bar stretches in width only and this view in both directions, so height gained by the
    // window goes to the guest.
    chrome->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    content->addSubview(chrome.get());
    setMksChrome(chrome.get());

    // The toolbar gets its delegate in setDocument(), not here, so that its items are made when
    // there is a document to target.
    auto toolbar = NSAdopt((new NSToolbar)->initWithIdentifier("singleWindow.toolbar"));
    window->setToolbar(toolbar.get());

    NSNotificationCenter::defaultCenter()->addObserver(this, Sel("windowDidResize:"),
                                                       NSWindowDidResizeNotification, window);
    return this;
}

KXVMSingleWindowController::~KXVMSingleWindowController()
{
    // This has to come first: it removes this observer from the document and the guest view, and
    // clears the status bar's document, while all of them are still held.
    setDocument(nullptr);
    // Asked before window() so that tearing down does not load a window that was never shown.
    if (isWindowLoaded()) {
        if (NSToolbar *toolbar = window()->toolbar()) {
            toolbar->setDelegate(nullptr);
        }
        // A delegate that someone else has installed since init() is left in place.
        if (window()->delegate() == this) {
            window()->setDelegate(nullptr);
        }
    }
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    setMksChrome(nullptr);
    setStatusBarView(nullptr);
}

// Only swaps the held view. Observers and the view's document are handled by setDocument(), so
// this is to be called while no document is set, as init() and the destructor do.
void KXVMSingleWindowController::setMksChrome(DUIMKSChrome *chrome)
{
    mksChrome_.reset(chrome);
}

void KXVMSingleWindowController::setStatusBarView(KXVMSingleWindowStatusBar *statusBar)
{
    statusBarView_.reset(statusBar);
}

DUIVM *KXVMSingleWindowController::vm() const
{
    DUIDocument *document = duiDocument();
    return document != nullptr ? document->vm() : nullptr;
}

// Detaches from the old document, lets the base class switch, then attaches to the new one. The
// first part must run before the base call, while duiDocument() still returns the old document.
// Null ends after detaching, and passing the same document again detaches and reattaches it
// without doubling the observers.
void KXVMSingleWindowController::setDocument(NSDocument *document)
{
    if (DUIDocument *old = duiDocument()) {
        for (const char *path : kDocumentPaths) {
            old->removeObserver(this, path);
        }
        if (mksChrome_ != nullptr) {
            mksChrome_->removeObserver(this, kPreferredSizePath);
            mksChrome_->removeObserver(this, kLiveResizePath);
            mksChrome_->setDocument(nullptr);
        }
        if (statusBarView_ != nullptr) {
            statusBarView_->setDocument(nullptr);
        }
    }
    DUIDocumentWindowController::setDocument(document);
    DUIDocument *d = duiDocument();
    if (d == nullptr) {
        return;
    }
    for (const char *path : kDocumentPaths) {
        d->addObserver(this, path);
    }
    // The text starts as not grabbed; a later change of vm.mks.grabState rebuilds it from the real
    // state.
    updateStatusBarWithGrab(false);
    if (statusBarView_ != nullptr) {
        statusBarView_->setDocument(d);
    }
    // The bar's stored setting is keyed by the VM's file, so it can be read only now that the new
    // document is in place.
    resizeForStatusBar();
    if (mksChrome_ != nullptr) {
        mksChrome_->setCanShowInlineProgress(true);
        mksChrome_->setCanShowPlayButton(true);
        mksChrome_->setWantsDnD(true);
        mksChrome_->setWantsInput(true);
        mksChrome_->setDocument(d);
        // Observed only after the view has its document, so changes made during that call do not
        // start a fit.
        mksChrome_->addObserver(this, kPreferredSizePath);
        mksChrome_->addObserver(this, kLiveResizePath);
    }
    window()->setContentMinSize(NSMakeSize(kMinimumContentSide, kMinimumContentSide));
    if (NSToolbar *toolbar = window()->toolbar()) {
        toolbar->setDelegate(this);
        // Items already in the toolbar keep the target they were made with and are pointed at the
        // new document here; items made later get it in toolbarItemForItemIdentifier().
        for (NSToolbarItem *item : toolbar->items()) {
            item->setTarget(d);
        }
    }
    updatePowerControls();
}

// Gives the guest area, in the window's own coordinates, that a window of this size would have;
// the origin of the argument is not used. The height of title bar and toolbar is measured on the
// live window: at 700 high with a content view of 640 it is 60, so a frame 900 high leaves 840,
// less kStatusBarHeight while the bar shows.
NSRect KXVMSingleWindowController::contentFrameForWindowFrame(NSRect frame)
{
    const NSRect w = window()->frame();
    const NSRect v = window()->contentView()->frame();
    NSRect content{v.origin, NSMakeSize(frame.size.width,
                                        frame.size.height - (w.size.height - v.size.height))};
    if (statusBarVisible()) {
        content.origin.y += kStatusBarHeight;
        content.size.height -= kStatusBarHeight;
    }
    return content;
}

// The reverse step, using only the size of the argument and holding the window's top edge still.
// With the window at y 100, 700 high, and a guest area of 640, asking for 500 gives y 100 + 640 -
// 500 = 240 and height 500 + 60 = 560, so the top stays at 800.
NSRect KXVMSingleWindowController::windowFrameForContentFrame(NSRect content)
{
    const NSRect w = window()->frame();
    const NSRect k = contentFrame();
    return NSMakeRect(w.origin.x, w.origin.y + k.size.height - content.size.height,
                      content.size.width, content.size.height + (w.size.height - k.size.height));
}

NSRect KXVMSingleWindowController::contentFrame()
{
    return contentFrameForWindowFrame(window()->frame());
}

// Only the origin is converted to screen coordinates; the size is carried over unchanged.
NSRect KXVMSingleWindowController::guestContentFrame()
{
    NSRect frame = contentFrame();
    frame.origin = window()->convertBaseToScreen(frame.origin);
    return frame;
}

// Turning it on fits the window at once; turning it off leaves the window at its present size.
void KXVMSingleWindowController::setShouldAutoFitWindow(bool autoFit)
{
    shouldAutoFitWindow_ = autoFit;
    if (autoFit) {
        fitWindow();
    }
}

void KXVMSingleWindowController::onScreenPreferredSizeChanged()
{
    if (shouldAutoFitWindow_) {
        fitWindow();
    }
}

// Sizes the window to the guest, and only for a running VM with a usable preferred size. The new
// window size comes back through windowDidResize(), which asks the guest to fit, so a guest cut
// down by the screen limit can adopt the smaller size.
void KXVMSingleWindowController::fitWindow()
{
    DUIVM *vm = this->vm();
    if (vm == nullptr || mksChrome_ == nullptr || vm->powerState() != kPoweredOn) {
        return;
    }
    const NSSize preferred = mksChrome_->preferredSize();
    if (!IsGuestSize(preferred)) {
        return;
    }
    NSRect content = contentFrame();
    content.size = preferred;
    // A guest larger than the screen leaves the window no larger than the screen.
    NSWindow *window = this->window();
    window->setFrame(
        window->constrainFrameRectToScreen(windowFrameForContentFrame(content), ScreenFor(window)),
        true);
}

// Asks the guest to take the size of its view. Requests made while one is pending are dropped, not
// queued.
void KXVMSingleWindowController::fitGuest()
{
    DUIVM *vm = this->vm();
    DUIVMFitGuestMgr *mgr = vm != nullptr ? vm->fitGuestMgr() : nullptr;
    if (inFitGuest_ || mgr == nullptr || mksChrome_ == nullptr || vm->powerState() != kPoweredOn ||
        !mgr->canFitGuest()) {
        return;
    }
    // Set before the call so that an answer delivered during fitGuest() itself still finds the
    // flag to clear. Only the answer clears it, and until then no other fit is sent.
    inFitGuest_ = true;
    mgr->fitGuest({mksChrome_->bounds()}, this, Sel(kFitGuestAnswer), nullptr);
}

void KXVMSingleWindowController::fitGuestMgrDidFitGuest(DUIVMFitGuestMgr *, bool, bool, NSError *,
                                                        void *)
{
    // Cleared whatever the outcome, because a fit that timed out or failed must not block the next
    // one.
    inFitGuest_ = false;
}

void KXVMSingleWindowController::toggleToolbarShown(id sender)
{
    window()->toggleToolbarShown(sender);
    // Showing or hiding the toolbar can change the height left for the guest view.
    fitGuest();
}

void KXVMSingleWindowController::windowDidResize(NSNotification *)
{
    // During a drag the guest is not asked at every step; the change of mksIsInLiveResize calls
    // fitGuest() through the observer.
    if (mksChrome_ != nullptr && !mksChrome_->inLiveResize()) {
        fitGuest();
    }
}

// Decides the window size for a proposed one. The steps run from strict to loose: hold still
// during a pending redraw, keep the guest's shape if it cannot change its resolution, snap to the
// preferred size, then correct a shape that is nearly right.
NSSize KXVMSingleWindowController::windowWillResizeToSize(NSWindow *window, NSSize proposed)
{
    DUIMKSWindowViewCoordinator *coordinator =
        mksChrome_ != nullptr ? mksChrome_->mksWindowViewCoordinator() : nullptr;
    if (coordinator != nullptr && coordinator->redrawPending()) {
        // Answering with the present size makes the window stand still until the redraw is done.
        return window->frame().size;
    }
    DUIVM *vm = this->vm();
    if (vm == nullptr || mksChrome_ == nullptr) {
        return proposed;
    }
    const NSSize preferred = mksChrome_->preferredSize();
    const CGFloat ratio = ValidRatio(preferred);
    DUIVMFitGuestMgr *mgr = vm->fitGuestMgr();
    const bool canFit = mgr != nullptr && mgr->canFitGuest();
    const NSPoint origin = window->frame().origin;
    NSSize size = proposed;
    // A guest that cannot be fitted keeps its own aspect ratio. The ratio belongs to the guest
    // area, not to the window with its bars, hence the conversion to content and back.
    if (!canFit && ratio > 0) {
        const NSRect fitted =
            VMRectFittingAspectRatio(contentFrameForWindowFrame(NSRect{origin, size}), ratio);
        size = windowFrameForContentFrame(fitted).size;
    }
    // Taken from size and not from proposed, since the step above may have changed it.
    const NSRect content = contentFrameForWindowFrame(NSRect{origin, size});
    // A guest of no size has nothing to snap to.
    if (ratio > 0 && std::fabs(content.size.width - preferred.width) < kSnapDistance &&
        std::fabs(content.size.height - preferred.height) < kSnapDistance) {
        // Both sides have to be close; a match in width alone does not snap. This comes before the
        // power state test, so it also applies to a VM that is not running.
        return windowFrameForContentFrame(NSRect{content.origin, preferred}).size;
    }
    if (vm->powerState() != kPoweredOn || ratio == 0) {
        return size;
    }
    const CGFloat contentRatio = VMDivideOrZero(content.size.width, content.size.height);
    // The tolerance compares ratios, not points: content of 1000 by 760 has 1.316 against 1.333
    // for a 4:3 guest, a difference of about 0.018.
    if (std::isfinite(contentRatio) && std::fabs(contentRatio - ratio) < kAspectTolerance) {
        return windowFrameForContentFrame(VMRectFittingAspectRatio(content, ratio)).size;
    }
    return size;
}

void KXVMSingleWindowController::windowWillClose(NSNotification *)
{
    // The guest's place on the screen is handed to the topology while the window still has its
    // frame.
    DUIDocument *document = duiDocument();
    if (document != nullptr && document->documentTopology() != nullptr) {
        document->documentTopology()->updatePrimaryWindowContentFrame(guestContentFrame());
    }
}

void KXVMSingleWindowController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    // The preferred size drives the window, while live resizing and canFitGuest drive the guest. A
    // path not named here goes to the base class, which may have observers of its own.
    if (keyPath == kPreferredSizePath) {
        onScreenPreferredSizeChanged();
    } else if (keyPath == kLiveResizePath || keyPath == "vm.fitGuestMgr.canFitGuest") {
        fitGuest();
    } else if (keyPath == "vm.action" || keyPath == "vm.powerOption" || keyPath == "vm.paused") {
        updatePowerControls();
    } else if (keyPath == "vm.powerState" || keyPath == "vm.mks.grabState") {
        DUIVM *vm = this->vm();
        // The grab state is read afresh for both paths, so a change of power state does not wipe
        // the message about releasing the keyboard. A missing VM or mks counts as not grabbed.
        updateStatusBarWithGrab(vm != nullptr && vm->mks() != nullptr && vm->mks()->isGrabbed());
    } else {
        DUIDocumentWindowController::observeValueForKeyPath(keyPath, object);
    }
}

// Status bar.

std::string KXVMSingleWindowController::statusBarDefaultKey() const
{
    // The setting is kept for each VM file, so a VM at /VMs/a uses "StatusBarHidden /VMs/a". An
    // empty key means there is no VM or no path, and callers then neither read nor write the
    // setting.
    DUIVM *vm = this->vm();
    NSString *path = vm != nullptr ? vm->filename() : nullptr;
    if (path == nullptr || path->UTF8String().empty()) {
        return std::string();
    }
    return KXStatusBarHiddenDefaultPrefix + path->UTF8String();
}

bool KXVMSingleWindowController::statusBarVisible() const
{
    return statusBarView_ != nullptr && !statusBarView_->isHidden();
}

void KXVMSingleWindowController::setStatusBarVisible(bool visible)
{
    const std::string key = statusBarDefaultKey();
    if (!key.empty()) {
        NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
        // The stored value is the inverse of visible. A key that was never written reads as false,
        // so the bar shows by default, and that default is not written out.
        if (defaults->boolForKey(key.c_str()) != !visible) {
            defaults->setBool(!visible, key.c_str());
        }
    }
    // This reads the stored value back to decide, so the write has to come first.
    resizeForStatusBar();
}

void KXVMSingleWindowController::toggleShowStatusBar(id)
{
    setStatusBarVisible(!statusBarVisible());
}

void KXVMSingleWindowController::resizeForStatusBar()
{
    const std::string key = statusBarDefaultKey();
    const bool hidden =
        !key.empty() && NSUserDefaults::standardUserDefaults()->boolForKey(key.c_str());
    // Leaves at once when the bar already is as stored; without this, a repeated call would grow
    // or shrink the window again.
    if (statusBarView_ == nullptr || statusBarView_->isHidden() == hidden) {
        return;
    }
    NSWindow *window = this->window();
    NSRect frame = window->frame();
    NSScreen *screen = ScreenFor(window);
    if (!hidden) {
        // The bar is added below: the origin drops by the bar's height and the window grows by the
        // same amount, so the top edge stays where it was unless the screen limit moves it.
        frame.origin.y -= kStatusBarHeight;
        frame.size.height += kStatusBarHeight;
        frame = window->constrainFrameRectToScreen(frame, screen);
        statusBarView_->setHidden(false);
        window->setFrame(frame, true);
    } else {
        // A window as tall as the screen's visible area keeps its height, and the guest view gains
        // the room of the bar. Otherwise the bottom edge moves up by the bar's height and the top
        // stays.
        if (screen == nullptr || frame.size.height != screen->visibleFrame().size.height) {
            frame.origin.y += kStatusBarHeight;
            frame.size.height -= kStatusBarHeight;
        }
        window->setFrame(frame, true);
        statusBarView_->setHidden(true);
    }
    if (mksChrome_ != nullptr) {
        // Autoresizing does not move the guest view into or out of the bar's strip, so its frame
        // is set here. contentFrame() reads the hidden flag and must therefore run after
        // setHidden().
        mksChrome_->setFrame(contentFrame());
    }
}

void KXVMSingleWindowController::updateStatusBarWithGrab(bool grabbed)
{
    if (statusBarView_ == nullptr) {
        return;
    }
    DUIVM *vm = this->vm();
    std::string status;
    // The first case that applies wins: a grabbed VM whose tools status is 3 shows how to release
    // the input, not the tools message. When none applies, as for a stopped VM with another tools
    // status, the empty text clears the bar.
    if (grabbed) {
        DUIPrefs *prefs = DUIPrefs::sharedPrefs();
        NSString *keys = prefs != nullptr ? prefs->mksKeySequence() : nullptr;
        status = Text(DUILocalizedFormat(
            "@&!*@*@(msg.halvar.statusBar.grabbed)To return to your computer, press %s",
            Text(keys).c_str()));
    } else if (vm != nullptr && vm->toolsVersionStatus() == 3) {
        status = Text(DUILocalizedString(
            "@&!*@*@(msg.dui.statusbar.tools.notinstalled)Ombrix Tools is not installed. Choose "
            "the Virtual Machine > Install Ombrix Tools menu."));
    } else if (vm != nullptr && vm->toolsVersionStatus() == 4) {
        status = Text(DUILocalizedString(
            "@&!*@*@(msg.dui.statusbar.tools.outdated)Ombrix Tools is out of date. Choose the "
            "Virtual Machine > Install Ombrix Tools menu."));
    } else if (vm != nullptr && vm->powerState() == kPoweredOn) {
        status = Text(DUILocalizedFormat(
            "@&!*@*@(msg.dui.statusbar.vm.clickorcmdgforinput)To direct input to this virtual "
            "machine, click inside the window or press %s-G",
            "\u2318"));
    }
    statusBarView_->setStatus(status);
    statusBarView_->setStatusToolTip(status);
}

bool KXVMSingleWindowController::validateMenuItem(NSMenuItem *item)
{
    // The title is renewed at every validation, so it names what the command would do now.
    if (item->action() == Sel("toggleShowStatusBar:")) {
        item->setTitle(Text(DUILocalizedString(
            statusBarVisible() ? "@&!*@*@(msg.dui.menuItem.hideStatusBar)Hide Status Bar"
                               : "@&!*@*@(msg.dui.menuItem.showStatusBar)Show Status Bar")));
    }
    // An item is enabled when this controller answers its selector; one without an action is
    // disabled.
    return item->action() != nullptr && respondsToSelector(item->action());
}

// Toolbar.

std::vector<std::string> KXVMSingleWindowController::toolbarAllowedItemIdentifiers(NSToolbar *)
{
    // Each singleWindow identifier listed here needs a branch or a table row in
    // toolbarItemForItemIdentifier(), which returns null for names it does not know. The last four
    // are AppKit's standard items.
    return {kPowerOnOff,
            kPowerSuspendResume,
            kSnapshotTake,
            kSnapshotRevert,
            kSnapshotWindow,
            kSnapshotRollback,
            kSettingsWindow,
            kViewSeamwork,
            kViewFullScreen,
            NSToolbarCustomizeToolbarItemIdentifier,
            NSToolbarFlexibleSpaceItemIdentifier,
            NSToolbarSpaceItemIdentifier,
            NSToolbarSeparatorItemIdentifier};
}

// Whatever appears here must also be in the allowed list. Power on/off, revert and the snapshots
// window are left for the user to add by customizing.
std::vector<std::string> KXVMSingleWindowController::toolbarDefaultItemIdentifiers(NSToolbar *)
{
    return {kPowerSuspendResume,
            NSToolbarSeparatorItemIdentifier,
            kSnapshotTake,
            kSnapshotRollback,
            NSToolbarSeparatorItemIdentifier,
            kSettingsWindow,
            NSToolbarFlexibleSpaceItemIdentifier,
            kViewSeamwork,
            kViewFullScreen};
}

NSToolbarItem *KXVMSingleWindowController::toolbarItemForItemIdentifier(
    NSToolbar *, const std::string &identifier, bool)
{
    DUIDocument *document = duiDocument();
    DUIActionController *actions = ActionControllerOf(document);
    NSToolbarItem *item = nullptr;
    // Runs only once an identifier has matched, so an unknown one creates nothing and null is
    // returned. The item is autoreleased, so the caller does not own it.
    auto make = [&] {
        item = (new NSToolbarItem)->initWithItemIdentifier(identifier);
        item->autorelease();
        item->setTarget(document);
    };
    if (identifier == kPowerOnOff) {
        make();
        ShowAction(item, actions, DUIPowerActionForState(kPoweredOff, false));
        item->setAction(Sel("vmPowerOff:"));
    } else if (identifier == kPowerSuspendResume) {
        make();
        ShowAction(item, actions, DUIPowerActionForState(kPoweredOn, false));
        item->setAction(Sel("vmPowerOn:"));
        // The palette names both uses of the button, joining the power-on label with the VM's
        // label for suspend. It reads item->label(), so ShowAction() has to run before it.
        DUIVM *vm = this->vm();
        NSString *suspend = vm != nullptr ? vm->powerShortLabel(kSuspend) : nullptr;
        item->setPaletteLabel(
            Text(DUILocalizedFormat("@&!*@*@(msg.dui.toolbar.settings.powerOnAndSuspend)%s/%s",
                                    item->label().c_str(), Text(suspend).c_str())));
    } else {
        for (const CommandItem &command : kCommandItems) {
            if (identifier == command.identifier) {
                make();
                item->setAction(Sel(command.action));
                item->setTag(command.tag);
                item->setLabel(Text(DUILocalizedString(command.label)));
                item->setToolTip(Text(DUILocalizedString(command.toolTip)));
                item->setImage(NSImage::imageNamed(command.image));
            }
        }
    }
    // Items without a palette label of their own take their toolbar label, so that the
    // customization sheet can name them.
    if (item != nullptr && item->paletteLabel().empty()) {
        item->setPaletteLabel(item->label());
    }
    return item;
}

void KXVMSingleWindowController::updatePowerControls()
{
    // Checking isWindowLoaded() first keeps a change in the VM from loading the window just to
    // update its buttons.
    NSToolbar *toolbar = isWindowLoaded() ? window()->toolbar() : nullptr;
    DUIVM *vm = this->vm();
    if (toolbar == nullptr || vm == nullptr) {
        return;
    }
    DUIActionController *actions = ActionControllerOf(duiDocument());
    ShowAction(toolbar->itemWithIdentifier(kPowerOnOff), actions,
               DUIPowerActionForState(kPoweredOff, false));
    if (NSToolbarItem *item = toolbar->itemWithIdentifier(kPowerSuspendResume)) {
        // Values 1 and 2 turn the button into suspend; any other value, such as 0, shows power on.
        const int suspendState = vm->powerSuspendActionState();
        DUIAction *action = DUIPowerActionForState(
            suspendState == 1 || suspendState == 2 ? kSuspend : kPoweredOn, false);
        ShowAction(item, actions, action);
        if (action != nullptr) {
            // The selector has to follow the label, or a button that reads as suspend would still
            // send vmPowerOn:. A null action leaves both as they were.
            item->setAction(action->selector());
        }
    }
}
