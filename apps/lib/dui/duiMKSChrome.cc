/*
 * Runs a view whose content comes from separate elements: a screenshot, the console view, progress
 * and a play button. Each element observes key paths on the chrome and decides through
 * shouldOpen() whether it is wanted; update() then opens, closes or resizes it. The first draw
 * inside a window raises isOpen_, which permits opening, and leaving the window closes everything
 * again. Elements that ask for it share a transparent borderless child window, created on demand,
 * kept over the view's bounds and closed once empty.
 */
#include "duiMKSChrome.h"

#include "appKitImage.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiMKSChromeElementMKSView.h"
#include "duiMKSChromeElementPlayButton.h"
#include "duiMKSChromeElementProgress.h"
#include "duiMKSChromeElementScreenshot.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"

const char DUI_MKS_CHROME_DID_SHOW_CHILD_WINDOW_NOTIFICATION[] =
    "DUI_MKS_CHROME_DID_SHOW_CHILD_WINDOW_NOTIFICATION";
const char DUI_MKS_CHROME_DID_HIDE_CHILD_WINDOW_NOTIFICATION[] =
    "DUI_MKS_CHROME_DID_HIDE_CHILD_WINDOW_NOTIFICATION";
const char DUIMKSChromeVMKey[] = "document.vm";
const char DUIMKSChromePowerStateKey[] = "document.vm.powerState";
const char DUIMKSChromeActiveProgressesKey[] = "document.vm.progressMgr.activeProgresses";

// Moves the element's observers from the old chrome to the new one, between chromeWillChange() and
// chromeDidChange(). chromeKeyPaths() must give the same paths at every call, or an observer would
// stay behind on the old chrome. Setting the current chrome again does nothing, so observers are
// not doubled.
void DUIMKSChromeElement::setChrome(DUIMKSChrome *chrome)
{
    if (chrome == chrome_) {
        return;
    }
    chromeWillChange();
    const std::vector<std::string> keys = chromeKeyPaths();
    if (chrome_ != nullptr) {
        for (const std::string &key : keys) {
            chrome_->removeObserver(this, key);
        }
    }
    chrome_ = chrome;
    if (chrome_ != nullptr) {
        for (const std::string &key : keys) {
            chrome_->addObserver(this, key);
        }
    }
    chromeDidChange();
    if (chrome_ != nullptr) {
        update();
    }
}

DUIVM *DUIMKSChromeElement::vm() const
{
    return chrome_ != nullptr && chrome_->document() != nullptr ? chrome_->document()->vm()
                                                                : nullptr;
}

const NSClassInfo &DUIMKSChrome::Class()
{
    static const NSClassInfo info(
        "DUIMKSChrome", &NSView::Class(),
        {{"document", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<DUIMKSChrome *>(self)->document());
          }},
         {"mksScreen", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<DUIMKSChrome *>(self)->mksScreen());
          }},
         {"mksWindowViewCoordinator", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(
                  (id) static_cast<DUIMKSChrome *>(self)->mksWindowViewCoordinator());
          }},
         {"childWindow", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<DUIMKSChrome *>(self)->childWindow());
          }},
         {"onWindowMove:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIMKSChrome *>(self)->onWindowMove(inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIMKSChrome);

DUIMKSChrome *DUIMKSChrome::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    commonInitializer();
    return this;
}

// update() walks the elements in the order given here. The array's holders own each new element
// until this function ends; elements_ keeps it from then on.
void DUIMKSChrome::commonInitializer()
{
    backgroundColor_.reset(NSColor::colorWithCalibratedWhite(0, 1));
    const NSHolder<DUIMKSChromeElement> elements[] = {
        NSAdopt<DUIMKSChromeElement>(new DUIMKSChromeElementScreenshot),
        NSAdopt<DUIMKSChromeElement>(new DUIMKSChromeElementMKSView),
        NSAdopt<DUIMKSChromeElement>(new DUIMKSChromeElementProgress),
        NSAdopt<DUIMKSChromeElement>(new DUIMKSChromeElementPlayButton)};
    for (const NSHolder<DUIMKSChromeElement> &element : elements) {
        addChromeElement(element.get());
    }
}

DUIMKSChrome::DUIMKSChrome() = default;

// Document and screen are cleared while the elements are still attached and can observe it.
// Lowering isOpen_ then makes update() close every open element whatever its shouldOpen() says,
// and only after that are the elements detached.
DUIMKSChrome::~DUIMKSChrome()
{
    setDocument(nullptr);
    setMksScreen(nullptr);
    isOpen_ = false;
    update();
    // update() closes the child window only when it is empty; this catches one that still has
    // subviews.
    if (childWindow_ != nullptr) {
        closeChildWindow();
    }
    if (observedWindow_ != nullptr) {
        NSNotificationCenter::defaultCenter()->removeObserver(this);
    }
    for (const NSHolder<DUIMKSChromeElement> &element : elements_) {
        element->setChrome(nullptr);
    }
}

void DUIMKSChrome::SetFlag(bool &field, bool on, const char *key)
{
    willChangeValueForKey(key);
    field = on;
    didChangeValueForKey(key);
}

void DUIMKSChrome::setDocument(DUIDocument *document)
{
    // The key must match the name observers use; it is the first step of paths such as
    // "document.vm".
    SetObject(document_, document, "document");
}

void DUIMKSChrome::setMksScreen(NSObject *screen)
{
    SetObject(mksScreen_, screen, "mksScreen");
}

void DUIMKSChrome::setMksWindowViewCoordinator(DUIMKSWindowViewCoordinator *coordinator)
{
    SetObject(coordinator_, coordinator, "mksWindowViewCoordinator");
}

void DUIMKSChrome::setBackgroundColor(NSColor *color)
{
    SetObject(backgroundColor_, color, "backgroundColor");
}

void DUIMKSChrome::setBadge(NSImage *badge)
{
    SetObject(badge_, badge, "badge");
}

void DUIMKSChrome::setBlankScreenshotCount(int count)
{
    willChangeValueForKey("blankScreenshotCount");
    blankScreenshotCount_ = count;
    didChangeValueForKey("blankScreenshotCount");
}

void DUIMKSChrome::setPreferredSize(NSSize size)
{
    willChangeValueForKey("preferredSize");
    preferredSize_ = size;
    didChangeValueForKey("preferredSize");
}

void DUIMKSChrome::setWindowGroupID(int groupID)
{
    willChangeValueForKey("windowGroupID");
    windowGroupID_ = groupID;
    didChangeValueForKey("windowGroupID");
}

void DUIMKSChrome::update()
{
    // An element may change the list's owner's state; walk a copy.
    const std::vector<NSHolder<DUIMKSChromeElement>> elements = elements_;
    for (const NSHolder<DUIMKSChromeElement> &element : elements) {
        updateForChromeElement(element.get());
    }
}

// Brings one element in line with isOpen_ and its own shouldOpen(). A closed element that should
// open and needs the missing child window goes through openChildWindow(), open() and resize(), in
// that order; one that stays open is only resized.
void DUIMKSChrome::updateForChromeElement(DUIMKSChromeElement *element)
{
    if (isOpen_) {
        if (!element->isOpen() && element->shouldOpen()) {
            if (element->needsChildWindow() && childWindow_ == nullptr) {
                openChildWindow();
            }
            element->open();
        } else if (element->isOpen() && !element->shouldOpen()) {
            element->close();
        }
    } else if (element->isOpen()) {
        element->close();
    }
    if (element->isOpen()) {
        element->resize();
    } else if (childWindow_ != nullptr && childWindow_->contentView() != nullptr &&
               childWindow_->contentView()->subviews().empty()) {
        // Reached for any element that ends up closed, even one that never used the child window.
        // An element that needs the window must therefore add its view during open(), or the next
        // closed element in the same update() takes the window away.
        closeChildWindow();
    }
}

void DUIMKSChrome::addChromeElement(DUIMKSChromeElement *element)
{
    if (element == nullptr) {
        return;
    }
    elements_.emplace_back(element);
    element->setChrome(this);
}

void DUIMKSChrome::viewWillDraw()
{
    NSView::viewWillDraw();
    if (window() != nullptr && !isOpen_) {
        // Raised before update(), which opens elements only while it is set. Later draws find it
        // set and skip the work.
        isOpen_ = true;
        update();
    }
}

// observedWindow_ is set exactly while both move notifications are registered for that window.
// Moving straight to another window swaps the registrations and leaves the elements open; only a
// null window closes them, until viewWillDraw() runs in a window again.
void DUIMKSChrome::viewWillMoveToWindow(NSWindow *newWindow)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (observedWindow_ != nullptr) {
        center->removeObserver(this, NSWindowWillMoveNotification, observedWindow_);
        center->removeObserver(this, NSWindowDidMoveNotification, observedWindow_);
        observedWindow_ = nullptr;
    }
    if (newWindow != nullptr) {
        SEL onMove = sel_registerName("onWindowMove:");
        center->addObserver(this, onMove, NSWindowWillMoveNotification, newWindow);
        center->addObserver(this, onMove, NSWindowDidMoveNotification, newWindow);
        observedWindow_ = newWindow;
    } else if (isOpen_) {
        isOpen_ = false;
        update();
    }
}

void DUIMKSChrome::onWindowMove(id)
{
    updateChildWindowFrame();
}

// NSView's own implementation is not called, so open elements place their views themselves in
// resize().
void DUIMKSChrome::resizeSubviewsWithOldSize(NSSize)
{
    // The overlay first: the elements in it lay out in its new bounds.
    updateChildWindowFrame();
    for (const NSHolder<DUIMKSChromeElement> &element :
         std::vector<NSHolder<DUIMKSChromeElement>>(elements_)) {
        if (element->isOpen()) {
            element->resize();
        }
    }
}

void DUIMKSChrome::openChildWindow()
{
    if (childWindow_ != nullptr || window() == nullptr) {
        return;
    }
    // The rect given here is in view coordinates and only provisional; updateChildWindowFrame()
    // puts the window in place before the notification is posted.
    childWindow_ = NSAdopt((new NSWindow)
                               ->initWithContentRect(bounds(), NSWindowStyleMaskBorderless,
                                                     NSBackingStoreBuffered, false));
    // childWindow_ holds the reference, so a release on close as well would drop one too many.
    childWindow_->setReleasedWhenClosed(false);
    childWindow_->setHasShadow(false);
    childWindow_->setOpaque(false);
    childWindow_->setBackgroundAlpha(0);
    window()->addChildWindow(childWindow_.get());
    if (window()->isVisible()) {
        childWindow_->orderFront(nullptr);
    }
    updateChildWindowFrame();
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUI_MKS_CHROME_DID_SHOW_CHILD_WINDOW_NOTIFICATION, this);
}

void DUIMKSChrome::closeChildWindow()
{
    if (childWindow_ == nullptr) {
        return;
    }
    if (childWindow_->parentWindow() != nullptr) {
        childWindow_->parentWindow()->removeChildWindow(childWindow_.get());
    }
    childWindow_->orderOut(nullptr);
    willChangeValueForKey("childWindow");
    // The local holder empties the property between the two change calls, yet keeps the window
    // alive until observers have been told.
    NSHolder<NSWindow> child = std::move(childWindow_);
    didChangeValueForKey("childWindow");
    child.reset();
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUI_MKS_CHROME_DID_HIDE_CHILD_WINDOW_NOTIFICATION, this);
}

void DUIMKSChrome::updateChildWindowFrame()
{
    if (childWindow_ == nullptr || window() == nullptr) {
        return;
    }
    // Converts from view to window to screen coordinates: an unscaled view at (20, 10) in a window
    // at (100, 200) puts the child window at (120, 210).
    NSRect inWindow = convertRectToBase(bounds());
    NSRect target{window()->convertBaseToScreen(inWindow.origin), inWindow.size};
    // Will-move and did-move both lead here, so a frame that is already right is left alone.
    if (!(target == childWindow_->frame())) {
        childWindow_->setFrame(target, childWindow_->isVisible());
    }
}
