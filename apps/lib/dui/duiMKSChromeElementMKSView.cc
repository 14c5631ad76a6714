/*
 * Shows a running VM's screens live inside a chrome, and turns clicks and drags on them into a
 * change of the front screen or into PNG files. Changes of the chrome's keys and of the screens'
 * sizes arrive in observeValueForKeyPath, which leads to update() or performLayout(). update()
 * matches the number of views to the screens, and performLayout() places the views, registers them
 * with the chrome's coordinator and binds them to the VM's console. While a suspend screenshot is
 * pending both return early, so the last picture stays.
 */
#include "duiMKSChromeElementMKSView.h"

#include <algorithm>

#include "appKitScreen.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiMKS.h"
#include "duiMKSScreen.h"
#include "duiMKSScreenMgr.h"
#include "duiMKSView.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiVM.h"
#include "duiVMScreenshot.h"
#include "log.h"
#include "vmFileNames.h"
#include "vmImageView.h"
#include "vmLayout.h"

namespace {

constexpr int kPoweredOn = 1;
const char kSizeKey[] = "size";
const char kRootedScreensKey[] = "document.vm.mksScreenMgr.rootedScreens";

}  // namespace

void DUISortScreensForDisplay(std::vector<DUIMKSScreen *> &screens)
{
    std::stable_sort(screens.begin(), screens.end(), [](DUIMKSScreen *a, DUIMKSScreen *b) {
        // A primary screen at x 1440 thus comes before others at -1280 and 0, which follow in that
        // order.
        bool pa = a->isPrimary(), pb = b->isPrimary();
        if (pa != pb) {
            return pa;
        }
        return a->root().x < b->root().x;
    });
}

// The parent view.

const NSClassInfo &DUIMKSParentView::Class()
{
    static const NSClassInfo info(
        "DUIMKSParentView", &NSView::Class(),
        {{"onLiveScreenshotDone:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIMKSParentView *>(self)->onLiveScreenshotDone(
                  static_cast<NSArray *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIMKSParentView);

DUIMKSParentView::~DUIMKSParentView()
{
    invalidateTrackableProxy();
}

DUITrackableProxy *DUIMKSParentView::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIMKSParentView::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

bool DUIMKSParentView::InteractionAllowed() const
{
    return chromeElement_ != nullptr && chromeElement_->chrome() != nullptr &&
           chromeElement_->chrome()->allowInteractionWithScreenshots();
}

void DUIMKSParentView::mouseDown(NSEvent *event)
{
    // Cleared on each press, since neither mouseDragged nor mouseUp resets it.
    mouseDownOnMKSViews_ = false;
    if (!InteractionAllowed()) {
        NSView::mouseDown(event);
        return;
    }
    if (window() == nullptr) {
        return;
    }
    NSPoint pointer = window()->mouseLocationOutsideOfEventStream();
    for (DUIMKSView *view : chromeElement_->mksViews()) {
        NSRect b = view->bounds();
        // The pointer is in window coordinates, so it is converted for each view before the test
        // against that view's own bounds.
        NSPoint p = view->convertPointFromBase(pointer);
        if (NSPointInRect(p, b)) {
            mouseDownOnMKSViews_ = true;
            break;
        }
    }
}

void DUIMKSParentView::mouseDragged(NSEvent *event)
{
    if (!mouseDownOnMKSViews_ || !InteractionAllowed() || window() == nullptr) {
        NSView::mouseDragged(event);
        return;
    }
    NSPoint p = convertPointFromBase(window()->mouseLocationOutsideOfEventStream());
    NSDragPromisedFiles(this, this, {"png"}, NSMakeRect(p.x, p.y, 1, 1), event, true);
}

void DUIMKSParentView::mouseUp(NSEvent *event)
{
    if (!InteractionAllowed()) {
        NSView::mouseUp(event);
        return;
    }
    // The release only has to fall inside the parent view, not on the view that was pressed.
    if (mouseDownOnMKSViews_ && window() != nullptr &&
        NSPointInRect(convertPointFromBase(window()->mouseLocationOutsideOfEventStream()),
                      bounds())) {
        chromeElement_->cycleMKSViewZorder();
    }
}

std::vector<std::string> DUIMKSParentView::namesOfPromisedFilesDroppedAtDestination(
    const std::string &folder)
{
    DUIMKSChrome *chrome = chromeElement_ != nullptr ? chromeElement_->chrome() : nullptr;
    DUIVM *vm = chromeElement_ != nullptr ? chromeElement_->vm() : nullptr;
    if (chrome == nullptr || vm == nullptr || vm->screenshot() == nullptr) {
        return {};
    }
    // The name comes from the VM's configuration: it must stay one component of the folder.
    std::string base = VMFileNameComponent(chrome->document()->displayName());
    // One name per shown screen. An empty result promises nothing and leaves dropFilePaths_ as it
    // was.
    std::vector<std::string> names =
        VMUniqueFileNames(folder, base, "png", chromeElement_->mksScreens().size());
    if (names.empty()) {
        return {};
    }
    // Stored before the pictures are asked for, because onLiveScreenshotDone pairs its items with
    // these paths by index.
    dropFilePaths_.clear();
    for (const std::string &name : names) {
        dropFilePaths_.push_back(folder + "/" + name);
    }
    vm->screenshot()->liveScreenshotsForDelegate(this, sel_registerName("onLiveScreenshotDone:"));
    return names;
}

void DUIMKSParentView::onLiveScreenshotDone(NSArray *items)
{
    CFIndex count = items != nullptr ? items->count() : 0;
    // The shorter list sets the end: two pictures for three promised names write two files.
    for (CFIndex i = 0; i < count && (size_t)i < dropFilePaths_.size(); i++) {
        auto *item = dynamic_cast<DUIVMScreenshotItem *>(items->objectAtIndex(i));
        std::vector<unsigned char> png = VMImagePNGData(item != nullptr ? item->image() : nullptr);
        // The names were free when promised; whatever appeared there since stays untouched.
        if (png.empty() || !VMWriteNewFile(dropFilePaths_[(size_t)i], png)) {
            Warning("DUIMKSParentView: no picture written to %s\n",
                    dropFilePaths_[(size_t)i].c_str());
        }
    }
    dropFilePaths_.clear();
}

// The element.

const NSClassInfo &DUIMKSChromeElementMKSView::Class()
{
    static const NSClassInfo info("DUIMKSChromeElementMKSView", &NSObject::Class());
    return info;
}

DUIMKSChromeElementMKSView::DUIMKSChromeElementMKSView() = default;

DUIMKSChromeElementMKSView::~DUIMKSChromeElementMKSView()
{
    // The chrome is let go first, so its key changes no longer reach this element during the
    // teardown. The empty list at the end removes the size observations before the screens are
    // released.
    setChrome(nullptr);
    if (isOpen_) {
        close();
    }
    setMksScreens({});
}

std::vector<std::string> DUIMKSChromeElementMKSView::chromeKeyPaths() const
{
    // Keys without a branch of their own in observeValueForKeyPath end in update(), so a key added
    // here rebuilds the views unless it gets one.
    return {"mksScreen",
            "wantsInput",
            "wantsDnD",
            "useStackedLayout",
            "hasShadow",
            "windowGroupID",
            "suspendScreenshotPending",
            DUIMKSChromePowerStateKey,
            kRootedScreensKey};
}

void DUIMKSChromeElementMKSView::open()
{
    isOpen_ = true;
    DUIMKSChrome *c = chrome();
    // update() uses parent_ without a null check, so the parent view must exist before that call.
    parent_ = NSHolder<DUIMKSParentView>::Adopt(
        static_cast<DUIMKSParentView *>((new DUIMKSParentView)->initWithFrame(c->bounds())));
    parent_->setChromeElement(this);
    c->addSubview(parent_.get(), NSWindowBelow, nullptr);
    update();
    if (c->wantsInput() && !views_.empty() && c->window() != nullptr) {
        c->window()->makeFirstResponder(views_.front().get());
    }
}

void DUIMKSChromeElementMKSView::close()
{
    // Cleared first, so an update() or performLayout() set off during the teardown returns at
    // once.
    isOpen_ = false;
    NSDisableScreenUpdates();
    if (parent_ != nullptr) {
        parent_->removeFromSuperview();
    }
    NSEnableScreenUpdates();
    // Must come before the coordinator is dropped: closeMKSView looks it up in the chrome to
    // unregister each view.
    for (const NSHolder<DUIMKSView> &view : views_) {
        closeMKSView(view.get());
    }
    views_.clear();
    if (chrome() != nullptr) {
        chrome()->setMksWindowViewCoordinator(nullptr);
    }
    if (parent_ != nullptr) {
        parent_->setChromeElement(nullptr);
        parent_.reset();
    }
}

bool DUIMKSChromeElementMKSView::shouldOpen()
{
    // An open element stays open through a pending suspend screenshot, whatever the power state
    // says. A closed one has to pass the test below.
    if (isOpen_ && chrome()->suspendScreenshotPending()) {
        return true;
    }
    DUIVM *v = vm();
    return v != nullptr && v->mks() != nullptr && v->powerState() == kPoweredOn;
}

void DUIMKSChromeElementMKSView::resize()
{
    if (parent_ != nullptr) {
        parent_->setFrame(chrome()->bounds());
    }
    performLayout();
}

std::vector<DUIMKSScreen *> DUIMKSChromeElementMKSView::buildSortedScreens() const
{
    DUIVM *v = vm();
    if (v == nullptr) {
        return {};
    }
    // A screen set on the chrome overrides the manager's list. For a screenshot item the cast
    // yields null and the list is empty, so no live view is made.
    if (NSObject *screen = chrome()->mksScreen()) {
        auto *live = dynamic_cast<DUIMKSScreen *>(screen);
        return live != nullptr ? std::vector<DUIMKSScreen *>{live} : std::vector<DUIMKSScreen *>{};
    }
    DUIMKSScreenMgr *mgr = v->mksScreenMgr();
    if (mgr == nullptr) {
        return {};
    }
    if (!chrome()->useStackedLayout()) {
        if (DUIMKSScreen *virtualScreen = mgr->screenWithID(-1)) {
            return {virtualScreen};
        }
    }
    std::vector<DUIMKSScreen *> screens;
    for (const auto &entry : mgr->rootedScreens()) {
        screens.push_back(entry.second.get());
    }
    DUISortScreensForDisplay(screens);
    return screens;
}

void DUIMKSChromeElementMKSView::setMksScreens(const std::vector<DUIMKSScreen *> &screens)
{
    // The new list is retained before the old one is dropped, so a screen in both lists is not
    // released in between.
    std::vector<NSHolder<DUIMKSScreen>> held(screens.begin(), screens.end());
    for (DUIMKSScreen *screen : screens) {
        screen->addObserver(this, kSizeKey);
    }
    for (const NSHolder<DUIMKSScreen> &screen : screens_) {
        screen->removeObserver(this, kSizeKey);
    }
    screens_ = std::move(held);
    // With front_ at 2 and two screens left the index would be out of range, so it returns to the
    // first screen.
    if (front_ >= screens_.size()) {
        front_ = 0;
    }
}

void DUIMKSChromeElementMKSView::update()
{
    DUIMKSChrome *c = chrome();
    if (!isOpen_ || c == nullptr || c->suspendScreenshotPending()) {
        return;
    }
    // A notification caused by the steps below must not lay out half-changed lists; one layout
    // follows at the end.
    suppressPerformLayout_ = true;
    NSWindow *window = parent_->window();
    if (window != nullptr && window->sharingType() != NSWindowSharingReadWrite) {
        window->setSharingType(NSWindowSharingReadWrite);
    }
    DUIVM *v = vm();
    // Held by the chrome, not by this element. close() clears it there, so reopening makes a new
    // one.
    if (c->mksWindowViewCoordinator() == nullptr && v != nullptr && v->mks() != nullptr) {
        const auto coordinator = NSHolder<DUIMKSWindowViewCoordinator>::Adopt(
            DUICreateMKSWindowViewCoordinator(v->mks()));
        c->setMksWindowViewCoordinator(coordinator.get());
    }
    setMksScreens(buildSortedScreens());
    // New views go to the head of the list and, added last, above their siblings, so views_[0]
    // stays the topmost one. A view that cannot be made ends the loop and leaves fewer views than
    // screens.
    while (views_.size() < screens_.size()) {
        const auto view = NSAdopt((new DUIMKSView)->initWithFrame(parent_->bounds()));
        if (view == nullptr) {
            break;
        }
        views_.insert(views_.begin(), view);
        parent_->addSubview(view.get());
    }
    while (views_.size() > screens_.size()) {
        // The holder keeps the view alive through closeMKSView, when it has left both the list and
        // its superview.
        const NSHolder<DUIMKSView> last = std::move(views_.back());
        views_.pop_back();
        closeMKSView(last.get());
    }
    for (DUIMKSView *view : mksViews()) {
        view->setWantsInput(c->wantsInput());
        view->setWantsDnD(c->wantsDnD());
        view->setBackgroundColor(c->backgroundColor());
    }
    suppressPerformLayout_ = false;
    performLayout();
}

void DUIMKSChromeElementMKSView::performLayout()
{
    DUIMKSChrome *c = chrome();
    DUIVM *v = vm();
    if (!isOpen_ || v == nullptr || c->suspendScreenshotPending() || suppressPerformLayout_) {
        return;
    }
    std::vector<NSRect> rects;
    for (DUIMKSScreen *screen : mksScreens()) {
        rects.push_back(NSRect{screen->root(), screen->size()});
    }
    NSRect bounds = parent_->bounds();
    std::vector<NSRect> layout, natural;
    if (c->useStackedLayout()) {
        layout = VMStackRectsInFrame(bounds, rects, front_, c->hasShadow());
        natural = layout;
    } else {
        layout = VMFitRectsInFrame(bounds, rects, c->hasShadow());
        // A second layout with an empty frame, so that the preferred size does not depend on the
        // chrome's present bounds. In the stacked case it does.
        natural = VMFitRectsInFrame(NSRect(), rects, c->hasShadow());
    }
    DUIMKSWindowViewCoordinator *coordinator = c->mksWindowViewCoordinator();
    // With no screens n is 0, so the modulo below is not reached.
    const size_t n = std::min(views_.size(), screens_.size());
    for (size_t i = 0; i < n; i++) {
        DUIMKSView *view = views_[i].get();
        // The views keep their places in the list while the screens rotate: with three screens and
        // front_ 1, views 0, 1 and 2 show screens 1, 2 and 0.
        DUIMKSScreen *screen = screens_[(front_ + i) % screens_.size()].get();
        view->setFrame(layout[i]);
        if (coordinator != nullptr) {
            // A known view only changes its screen; one that is new, or was unregistered for a
            // suspend, is registered afresh.
            if (coordinator->viewIsRegistered(view)) {
                coordinator->setScreen(screen, view);
            } else {
                coordinator->registerView(view, c->wantsInput(), view->surfaceID(), screen);
            }
            coordinator->setWindowGroupID(c->windowGroupID(), view);
        }
        // Bound only on a change, so a layout for a new size leaves the console binding as it is.
        if (view->mks() != v->mks()) {
            view->setMKS(v->mks());
        }
    }
    NSSize preferred = VMUnionOfRects(natural).size;
    if (!(preferred == c->preferredSize())) {
        c->setPreferredSize(preferred);
    }
    if (c->hasShadow()) {
        parent_->setNeedsDisplay(true);
    }
}

void DUIMKSChromeElementMKSView::cycleMKSViewZorder()
{
    if (screens_.empty()) {
        return;
    }
    // Three screens go 0, 1, 2 and back to 0. A single screen gives 0 again and needs no layout.
    unsigned next = (unsigned)((front_ + 1) % screens_.size());
    if (next != front_) {
        front_ = next;
        performLayout();
    }
}

// Leaves views_ alone: the caller drops the view from the list and must hold a reference until
// this returns.
void DUIMKSChromeElementMKSView::closeMKSView(DUIMKSView *view)
{
    DUIMKSWindowViewCoordinator *coordinator =
        chrome() != nullptr ? chrome()->mksWindowViewCoordinator() : nullptr;
    if (coordinator != nullptr && coordinator->viewIsRegistered(view)) {
        coordinator->unregisterView(view);
    }
    view->setMKS(nullptr);
    view->removeFromSuperview();
}

void DUIMKSChromeElementMKSView::OnSuspendScreenshotPending()
{
    DUIMKSChrome *c = chrome();
    DUIMKSWindowViewCoordinator *coordinator = c->mksWindowViewCoordinator();
    if (isOpen_ && c->suspendScreenshotPending()) {
        // The surfaces keep the last picture while nothing paints them.
        for (DUIMKSView *view : mksViews()) {
            if (coordinator != nullptr && coordinator->viewIsRegistered(view)) {
                coordinator->unregisterView(view);
            }
            view->setMKS(nullptr);
        }
    }
    // shouldOpen() answers true for an open element while the flag is set. Once it is cleared the
    // power state decides again.
    c->updateForChromeElement(this);
    // A suspend that ended with the VM still running: show it live again.
    if (isOpen_ && !c->suspendScreenshotPending()) {
        // The views lost their registration and console when the suspend began; the layout at the
        // end of update() restores both.
        update();
    }
}

void DUIMKSChromeElementMKSView::observeValueForKeyPath(const std::string &keyPath, id object)
{
    DUIMKSChrome *c = chrome();
    if (c == nullptr) {
        return;
    }
    if (keyPath == kSizeKey && object != c) {
        performLayout();
        return;
    }
    if (object != c) {
        return;
    }
    if (keyPath == DUIMKSChromePowerStateKey) {
        // This may close the element, in which case update() returns at once.
        c->updateForChromeElement(this);
        update();
    } else if (keyPath == "windowGroupID") {
        // Only registered views are told; performLayout() passes the number to the others when it
        // registers them.
        DUIMKSWindowViewCoordinator *coordinator = c->mksWindowViewCoordinator();
        for (DUIMKSView *view : mksViews()) {
            if (coordinator != nullptr && coordinator->viewIsRegistered(view)) {
                coordinator->setWindowGroupID(c->windowGroupID(), view);
            }
        }
    } else if (keyPath == "useStackedLayout" || keyPath == "hasShadow") {
        performLayout();
    } else if (keyPath == "suspendScreenshotPending") {
        OnSuspendScreenshotPending();
    } else {
        update();
    }
}
