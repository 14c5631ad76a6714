/*
 * Routes each VM progress item to the places that show it. A DUIVMProgressController observes its
 * VM's progress manager and hands a new item to the dock icon, to the progress window and, if it
 * blocks and the view mode calls for it, to the document's dialog manager. The window controller
 * keeps a row and a reference for the item until its done notification arrives, then drops both.
 * The list's frame notification drives the window's height. After a change of view mode,
 * redisplayBlockingProgressesIfNeeded has to run so that open progress dialogs match the new mode.
 */
#include "duiVMProgressController.h"

#include "appKitWindow.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiDockIconController.h"
#include "duiDocument.h"
#include "duiProgress.h"
#include "duiProgressView.h"
#include "duiVM.h"
#include "duiViewController.h"
#include "foundationNotificationCenter.h"
#include "vm_assert.h"

namespace {

// Width of the window and its list alike. Both start with height 0, and later only the height is
// adjusted.
constexpr CGFloat kListWidth = 320;

}  // namespace

// The progress window.

const NSClassInfo &DUIProgressWindowController::Class()
{
    // The notification center reaches these methods by selector, so the names must match those
    // given to sel_registerName in init and addProgress.
    static const NSClassInfo info(
        "DUIProgressWindowController", &NSWindowController::Class(),
        {{"onProgressDone:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIProgressWindowController *>(self)->onProgressDone(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onViewFrameDidChange:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIProgressWindowController *>(self)->onViewFrameDidChange(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIProgressWindowController);

DUIProgressWindowController *DUIProgressWindowController::init()
{
    const auto window = NSAdopt(new NSWindow);
    // Style 0 is a borderless window: frame and content have the same size, which
    // onViewFrameDidChange relies on.
    window->initWithContentRect(NSMakeRect(0, 0, kListWidth, 0), 0, NSBackingStoreBuffered, false);
    // Opening the window brings it to the Space in use instead of switching the user to another
    // one.
    window->setCollectionBehavior(NSWindowCollectionBehaviorMoveToActiveSpace);
    const auto list = NSAdopt(new DUIProgressView);
    list->initWithFrame(NSMakeRect(0, 0, kListWidth, 0));
    // The list is made in code, not loaded from a nib, so its nib setup has to be called by hand.
    list->awakeFromNib();
    // Without this the view posts no frame changes and the observer registered below would never
    // run.
    list->setPostsFrameChangedNotifications(true);
    window->setContentView(list.get());
    initWithWindow(window.get());
    NSNotificationCenter::defaultCenter()->addObserver(
        this, sel_registerName("onViewFrameDidChange:"), NSViewFrameDidChangeNotification,
        list.get());
    return this;
}

DUIProgressWindowController::~DUIProgressWindowController()
{
    // Comes before the rows are removed, so that a resulting frame change of the list cannot call
    // into an object being torn down.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    while (!viewControllers_.empty()) {
        removeViewController(viewControllers_.back().get());
    }
    progresses_.clear();
}

DUIProgressView *DUIProgressWindowController::progressListView() const
{
    // window() is not const, hence the cast. The list has no field of its own; it is found again
    // as the window's content view.
    NSWindow *w = const_cast<DUIProgressWindowController *>(this)->window();
    return w != nullptr ? dynamic_cast<DUIProgressView *>(w->contentView()) : nullptr;
}

void DUIProgressWindowController::addProgress(DUIProgress *progress, NSString *label, bool show)
{
    if (progress == nullptr) {
        return;
    }
    DUIProgressView *list = progressListView();
    DUIProgressViewController *row =
        DUIProgressViewController::viewControllerWithProgress(progress, list);
    row->setStyle(DUIProgressViewController::kStyleWhite);
    row->setLabel(label != nullptr ? label->UTF8String() : std::string());
    viewControllers_.emplace_back(row);
    list->addSubview(row->view());
    progresses_.emplace_back(progress);
    // The item is given as the sender, so the done notifications of other senders do not arrive
    // through this registration.
    NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("onProgressDone:"),
                                                       DUIProgressDoneNotification, progress);
    // Must follow the adding of the row, because showWindow ignores a window without rows. With
    // show false the row is still listed and is seen once something else opens the window.
    if (show) {
        showWindow(nullptr);
    }
}

void DUIProgressWindowController::removeProgress(DUIProgress *progress)
{
    NSNotificationCenter::defaultCenter()->removeObserver(this, DUIProgressDoneNotification,
                                                          progress);
    if (DUIProgressViewController *row = viewControllerForProgress(progress)) {
        removeViewController(row);
    }
    for (auto it = progresses_.begin(); it != progresses_.end(); ++it) {
        // Compares identity, unlike the row lookup, which uses isEqual. Erasing may release the
        // last reference, so the item is not touched afterwards.
        if (it->get() == static_cast<NSObject *>(progress)) {
            progresses_.erase(it);
            break;
        }
    }
}

DUIProgressViewController *DUIProgressWindowController::viewControllerForProgress(
    DUIProgress *progress) const
{
    for (const auto &row : viewControllers_) {
        if (row->progress() != nullptr && row->progress()->isEqual(progress)) {
            return row.get();
        }
    }
    return nullptr;
}

void DUIProgressWindowController::onProgressDone(NSNotification *notification)
{
    if (notification != nullptr) {
        removeProgress(dynamic_cast<DUIProgress *>(notification->object()));
    }
}

void DUIProgressWindowController::removeViewController(DUIProgressViewController *row)
{
    // Callers pass a pointer taken from viewControllers_, and the erase below could free the row;
    // this reference keeps it alive to the end of the method.
    NSHolder<DUIProgressViewController> kept(row);
    row->view()->removeFromSuperview();
    for (auto it = viewControllers_.begin(); it != viewControllers_.end(); ++it) {
        if (it->get() == row) {
            viewControllers_.erase(it);
            break;
        }
    }
    // With two rows, removing one leaves the window open; removing the second orders it out.
    if (viewControllers_.empty()) {
        if (NSWindow *w = window()) {
            w->orderOut(nullptr);
        }
    }
}

void DUIProgressWindowController::showWindow(id sender)
{
    // redisplayBlockingProgressesIfNeeded calls this without looking at the rows, so the check
    // here is what keeps an empty window closed.
    if (!viewControllers_.empty()) {
        NSWindowController::showWindow(sender);
    }
}

void DUIProgressWindowController::onViewFrameDidChange(NSNotification *)
{
    NSWindow *w = window();
    DUIProgressView *list = progressListView();
    if (w == nullptr || list == nullptr) {
        return;
    }
    // The window's frame is its content here: only the height follows the list.
    NSRect frame = w->frame();
    // A list 80 high gives a window of 320 by 80.
    frame.size.height = list->frame().size.height;
    w->setFrame(frame, true);
}

// One document's routing.

const NSClassInfo &DUIVMProgressController::Class()
{
    static const NSClassInfo info(
        "DUIVMProgressController", &NSObject::Class(),
        {{"onNewProgress:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIVMProgressController *>(self)->onNewProgress(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIVMProgressController);

DUIVMProgressController *DUIVMProgressController::initWithDocument(DUIDocument *document)
{
    document_ = document;
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    observedMgr_ = vm != nullptr ? vm->progressMgr() : nullptr;
    // Without a document, VM or manager nothing is observed and the object stays idle. Naming the
    // manager as sender keeps out the items of other VMs.
    if (observedMgr_ != nullptr) {
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("onNewProgress:"),
                                                           DUIProgressMgrNewProgressNotification,
                                                           observedMgr_);
    }
    return this;
}

DUIVMProgressController::~DUIVMProgressController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    document_ = nullptr;
}

void DUIVMProgressController::onNewProgress(NSNotification *notification)
{
    NSDictionary *info = notification != nullptr ? notification->userInfo() : nullptr;
    auto *progress =
        info != nullptr
            ? dynamic_cast<DUIProgress *>(info->objectForKey(DUIProgressMgrNewProgressKey))
            : nullptr;
    if (progress == nullptr || document_ == nullptr) {
        return;
    }
    // The dock icon gets every accepted item, blocking or not.
    if (DUIController *controller = DUIController::sharedController()) {
        if (DUIDockIconController *dock = controller->dockIconController()) {
            dock->addProgress(progress);
        }
    }
    // A blocking item gets a row too, but does not open the window. The label is the VM's name,
    // because the rows of several VMs share one window.
    if (DUIProgressWindowController *window = document_->progressWindowController()) {
        DUIVM *vm = document_->vm();
        window->addProgress(progress, vm != nullptr ? vm->name() : nullptr,
                            shouldShowWindowForProgress(progress));
    }
    if (progress->isBlocking() && dlgMgrShouldHandleBlockingProgresses()) {
        document_->dlgMgr()->showProgress(progress);
    }
}

bool DUIVMProgressController::shouldShowWindowForProgress(DUIProgress *progress) const
{
    if (progress->isBlocking()) {
        return false;  // shown on or over the document itself
    }
    // A foreground item opens the window, and so does a background item that can be cancelled. A
    // background item without cancel only gets its row.
    return !progress->isBackground() || progress->isCancellable();
}

bool DUIVMProgressController::dlgMgrShouldHandleBlockingProgresses() const
{
    DUIViewController *view = document_ != nullptr ? document_->viewController() : nullptr;
    // Without a view controller there is no console screen to show the item, so the dialog manager
    // takes it.
    if (view == nullptr) {
        return true;
    }
    switch (view->viewMode()) {
        case DUIViewModeSingleWindow:
        case DUIViewModeFullScreen:
            return false;  // the console screen shows it inline
        case DUIViewModeSeamwork:
        case DUIViewModeNone:
            return true;
        // Any other mode ends in Panic, so a new view mode needs a case here.
        default:
            Panic("NOT_IMPLEMENTED %s:%d\n", "apps/lib/dui/duiVMProgressController", __LINE__);
    }
}

void DUIVMProgressController::redisplayBlockingProgressesIfNeeded()
{
    DUIDlgMgr *dlgMgr = document_ != nullptr ? document_->dlgMgr() : nullptr;
    if (dlgMgr == nullptr || !dlgMgr->hasProgressDialogs()) {
        return;
    }
    // On entering single window or full screen the dialogs go, as the console takes over. In the
    // other modes they stay and the progress window is shown as well.
    if (!dlgMgrShouldHandleBlockingProgresses()) {
        dlgMgr->removeProgressDialogs();
    } else if (DUIProgressWindowController *window = document_->progressWindowController()) {
        window->showWindow(nullptr);
    }
}
