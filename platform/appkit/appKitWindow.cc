/*
 * Keeps the state of windows and reports changes to the backend, which knows a window by its
 * number. The visible windows stand in one shared front-to-back list that does not own them, while
 * the key and main windows are asked of NSApp. Events enter at sendEvent: key events go to the
 * first responder, mouse events to the view under the pointer. makeFirstResponder is where focus
 * is negotiated, and Tab, the key view walks and the toolbar hand-over end there. Links between
 * windows, such as parent, child and sheet, are plain pointers that must be cleared by hand.
 */
#include "appKitWindow.h"

#include "appKitControls.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitTrackingArea.h"
#include "appKitScreen.h"
#include "appKitTextView.h"
#include "appKitToolbar.h"
#include "foundationNotificationCenter.h"
#include "foundationUserDefaults.h"
#include "log.h"

namespace {

// Lets a selector call reach a method that takes a sender. A call without arguments arrives as a
// null sender instead of reading past the argument list.
NSArgument SenderCall(id self, NSInvocation &inv, void (NSWindow::*member)(id))
{
    id sender = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
    (static_cast<NSWindow *>(self)->*member)(sender);
    return {};
}

// One entry of the method table below. The type string is the Objective-C encoding for a void
// method with self, the selector and one object. The lambda captures nothing, as the member is
// named in its body.
#define NS_WINDOW_ACTION(name, member)                                                          \
    {                                                                                           \
        name, "v@:@",                                                                           \
            [](id self, NSInvocation &inv) { return SenderCall(self, inv, &NSWindow::member); } \
    }

// Numbers start at 1, which leaves 0 free to mean "no parent" in WindowSetParent.
int nextWindowNumber = 1;

// The visible windows, front to back.
std::vector<NSWindow *> &FrontToBack()
{
    // Allocated once and not freed, so a window destroyed while the program exits still finds the
    // list. The pointers are not retained; the destructor takes its window out.
    static std::vector<NSWindow *> *order = new std::vector<NSWindow *>;
    return *order;
}

// Does nothing for a window that is not in the list, so callers need not check first.
void TakeOutOfOrder(NSWindow *window)
{
    std::vector<NSWindow *> &order = FrontToBack();
    order.erase(std::remove(order.begin(), order.end(), window), order.end());
}

}  // namespace

// Sends the message only if the target implements it. True means that it was delivered, not that
// the answer was yes; the answer is in result. On false, which includes a null target, result is
// left as it was.
bool NSSendIfAnswered(id target, const char *selector, std::vector<NSArgument> arguments,
                      NSArgument *result)
{
    SEL sel = sel_registerName(selector);
    if (target == nullptr || !target->respondsToSelector(sel)) {
        return false;
    }
    NSInvocation invocation(sel, std::move(arguments));
    invocation.invokeWithTarget(target);
    if (result != nullptr) {
        *result = invocation.returnValue();
    }
    return true;
}

const NSClassInfo &NSWindow::Class()
{
    static const NSClassInfo info(
        "NSWindow", &NSResponder::Class(),
        {NS_WINDOW_ACTION("performClose:", performClose),
         NS_WINDOW_ACTION("makeKeyAndOrderFront:", makeKeyAndOrderFront),
         NS_WINDOW_ACTION("orderFront:", orderFront),
         NS_WINDOW_ACTION("orderOut:", orderOut),
         NS_WINDOW_ACTION("miniaturize:", miniaturize),
         NS_WINDOW_ACTION("deminiaturize:", deminiaturize),
         {"validateUserInterfaceItem:", "c@:@", [](id self, NSInvocation &inv) {
              // Without an argument the item is null, and validation then answers true.
              id item = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
              return NSArgument::Integer(
                  static_cast<NSWindow *>(self)->validateUserInterfaceItem(item));
          }}});
    return info;
}

NSWindow *NSWindow::initWithContentRect(NSRect rect, unsigned styleMask, NSBackingStoreType backing,
                                        bool)
{
    // The number comes first because setContentView already reports it to the backend.
    windowNumber_ = nextWindowNumber++;
    styleMask_ = styleMask;
    backing_ = backing;
    frame_ = rect;
    // The window is its own first responder until a view takes the status, so key events have a
    // receiver from the start.
    firstResponder_ = this;
    const auto content = NSAdopt(new NSView);
    content->initWithFrame(NSRect{{0, 0}, rect.size});
    content->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    setContentView(content.get());
    NSApp->windowCreated(this);
    AppKitTell(&AppKitBackendOps::WindowCreate, windowNumber_, frame_, styleMask_);
    return this;
}

NSWindow::NSWindow() = default;

// Unhooks the window from everything that points back at it without owning it: its toolbar, the
// front-to-back list, its parent, its children and its views.
NSWindow::~NSWindow()
{
    if (toolbar_ != nullptr) {
        toolbar_->setWindow(nullptr);
    }
    TakeOutOfOrder(this);
    if (parentWindow_ != nullptr) {
        parentWindow_->removeChildWindow(this);
    }
    // The children's links are cleared directly. Calling removeChildWindow here would erase from
    // the vector that this loop goes through.
    for (NSWindow *child : childWindows_) {
        child->parentWindow_ = nullptr;
        AppKitTell(&AppKitBackendOps::WindowSetParent, child->windowNumber_, 0);
    }
    if (contentView_ != nullptr) {
        contentView_->setWindowOfTree(nullptr);
    }
    NSApp->windowDestroyed(this);
    AppKitTell(&AppKitBackendOps::WindowDestroy, windowNumber_);
}

// Restores a frame saved as four numbers in text, such as "100 200 640 480" for x, y, width and
// height. Returns false and leaves the window as it is if the name is empty, nothing is saved, or
// the text does not give a usable frame.
bool NSWindow::setFrameUsingName(const std::string &name)
{
    id saved =
        NSUserDefaults::standardUserDefaults()->objectForKey(("NSWindow Frame " + name).c_str());
    if (name.empty() || saved == nullptr || !saved->isKindOfClass(NSString::Class())) {
        return false;
    }
    double x, y, w, h;
    // Written as !(w > 0), the test turns away NaN as well as zero and negative sizes. The sum is
    // not finite as soon as one of its parts is infinite or NaN, so one check covers all four.
    if (sscanf(static_cast<NSString *>(saved)->UTF8String().c_str(), "%lf %lf %lf %lf", &x, &y, &w,
               &h) != 4 ||
        !(w > 0) || !(h > 0) || !std::isfinite(x + y + w + h)) {
        return false;
    }
    setFrame(NSMakeRect(x, y, w, h), true);
    return true;
}

// Centers within the visible frame of the main screen, and leaves the window alone if there is
// none. Rounding keeps the offset whole: a width of 401 in a room of 1440 gives 519.5, which
// becomes 520.
void NSWindow::center()
{
    NSScreen *screen = NSScreen::mainScreen();
    if (screen == nullptr) {
        return;
    }
    const NSRect room = screen->visibleFrame();
    setFrame(NSMakeRect(room.origin.x + std::round((room.size.width - frame_.size.width) / 2),
                        room.origin.y + std::round((room.size.height - frame_.size.height) / 2),
                        frame_.size.width, frame_.size.height),
             true);
}

// The last argument has no effect here: the frame is applied at once.
void NSWindow::setFrame(NSRect frame, bool display, bool)
{
    setFrame(frame, display);
}

// The new frame is stored, reported and passed to the content view before the notifications go
// out, so observers find the new layout in place. Each notification is posted only if its part,
// origin or size, changed.
void NSWindow::setFrame(NSRect frame, bool)
{
    // A copy is compared with the argument, not with frame_, because an observer of the move may
    // set the frame again before the size is checked.
    NSRect old = frame_;
    frame_ = frame;
    AppKitTell(&AppKitBackendOps::WindowSetFrame, windowNumber_, frame_);
    if (contentView_ != nullptr && !(old.size == frame.size)) {
        contentView_->setFrameSize(frame.size);
    }
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (!(old.origin == frame.origin)) {
        center->postNotificationName(NSWindowDidMoveNotification, this);
    }
    if (!(old.size == frame.size)) {
        center->postNotificationName(NSWindowDidResizeNotification, this);
    }
}

// Picks the screen that shares the largest area with the window. On a tie the earlier screen in
// the list wins, as the comparison is strict; a window outside all screens gets null.
NSScreen *NSWindow::screen() const
{
    NSScreen *best = nullptr;
    CGFloat bestArea = 0;
    for (NSScreen *s : NSScreen::screens()) {
        NSRect common = NSIntersectionRect(frame_, s->frame());
        CGFloat area = common.size.width * common.size.height;
        if (area > bestArea) {
            best = s;
            bestArea = area;
        }
    }
    return best;
}

void NSWindow::setFrameTopLeftPoint(NSPoint point)
{
    // The origin is the bottom left corner and y grows upward, so a top edge at 800 and a height
    // of 300 give an origin at 500. Unlike setFrame, this posts no notification.
    frame_.origin = NSPoint{point.x, point.y - frame_.size.height};
    AppKitTell(&AppKitBackendOps::WindowSetFrame, windowNumber_, frame_);
}

void NSWindow::setTitle(const std::string &title)
{
    title_ = title;
    AppKitTell(&AppKitBackendOps::WindowSetTitle, windowNumber_, title_.c_str());
}

void NSWindow::setLevel(int level)
{
    level_ = level;
    AppKitTell(&AppKitBackendOps::WindowSetLevel, windowNumber_, level_);
}

// A zero point leaves the window where it is; another becomes its top left corner. Either way the
// result is the place for the next window, 20 to the right and 20 down: origin (100, 500) with
// height 300 gives (120, 780).
NSPoint NSWindow::cascadeTopLeftFromPoint(NSPoint point)
{
    if (point.x != 0 || point.y != 0) {
        setFrameTopLeftPoint(point);
    }
    return NSPoint{frame_.origin.x + 20, frame_.origin.y + frame_.size.height - 20};
}

bool NSWindow::canBecomeKeyWindow() const
{
    return (styleMask_ & NSWindowStyleMaskTitled) != 0;
}

bool NSWindow::canBecomeMainWindow() const
{
    // A sheet belongs to its window, which stays the main one.
    return (styleMask_ & NSWindowStyleMaskTitled) != 0 && sheetParent_ == nullptr;
}

bool NSWindow::isKeyWindow() const
{
    return NSApp->keyWindow() == this;
}

bool NSWindow::isMainWindow() const
{
    return NSApp->mainWindow() == this;
}

// The window keeps its place in the front-to-back list and stays marked visible; only key and main
// status are given up, through NSApp. deminiaturize does not ask for them back.
void NSWindow::miniaturize(id)
{
    miniaturized_ = true;
    AppKitTell(&AppKitBackendOps::WindowSetMiniaturized, windowNumber_, true);
    if (isKeyWindow() || isMainWindow()) {
        NSApp->windowOrderedOut(this);
    }
}

void NSWindow::deminiaturize(id)
{
    miniaturized_ = false;
    AppKitTell(&AppKitBackendOps::WindowSetMiniaturized, windowNumber_, false);
}

// Does nothing for a window that may not become key, so callers can ask without checking.
void NSWindow::makeKeyWindow()
{
    if (canBecomeKeyWindow()) {
        NSApp->windowBecameKey(this);
        AppKitTell(&AppKitBackendOps::WindowMakeKey, windowNumber_);
    }
}

void NSWindow::makeMainWindow()
{
    if (canBecomeMainWindow()) {
        NSApp->windowBecameMain(this);
    }
}

void NSWindow::orderFront(id)
{
    // Taken out first, so that a window already in the list does not stand in it twice.
    TakeOutOfOrder(this);
    FrontToBack().insert(FrontToBack().begin(), this);
    visible_ = true;
    AppKitTell(&AppKitBackendOps::WindowOrder, windowNumber_, true);
}

void NSWindow::makeKeyAndOrderFront(id sender)
{
    orderFront(sender);
    makeKeyWindow();
    makeMainWindow();
}

// Puts the window next to the one numbered relativeTo. With 5 and 8 in the list, placing 3 above 8
// gives 5, 3, 8, and below it 5, 8, 3. If that number is not in the list, the window goes to the
// very front or the very back.
void NSWindow::orderWindow(int place, int relativeTo)
{
    if (place == NSWindowOut) {
        orderOut(nullptr);
        return;
    }
    // Must come before the search, because erasing would invalidate the iterator found. It also
    // means that the window's own number counts as not found.
    TakeOutOfOrder(this);
    std::vector<NSWindow *> &order = FrontToBack();
    auto other = std::find_if(order.begin(), order.end(),
                              [&](NSWindow *w) { return w->windowNumber_ == relativeTo; });
    if (other == order.end()) {
        other = place == NSWindowAbove ? order.begin() : order.end();
    } else if (place == NSWindowBelow) {
        ++other;
    }
    order.insert(other, this);
    visible_ = true;
    AppKitTell(&AppKitBackendOps::WindowOrder, windowNumber_, true);
}

// Returns a copy, so a caller may order windows while going through it. The pointers are not
// retained.
std::vector<NSWindow *> NSWindow::orderedWindows()
{
    return FrontToBack();
}

std::vector<int> NSWindowListForContext()
{
    std::vector<int> numbers;
    for (NSWindow *window : FrontToBack()) {
        numbers.push_back(window->windowNumber());
    }
    return numbers;
}

// Asks the backend for the full list, handing it this program's own windows. The result is the
// count there is, which may exceed the room given: with 3 own windows there is room for 19, and a
// count of 25 leads to a second try with 25.
std::vector<int> NSWindowList()
{
    const std::vector<int> own = NSWindowListForContext();
    std::vector<int> all(own.size() + 16);
    // The list can grow between two tries, so the number of tries is limited and the own windows
    // serve as the fallback.
    for (int attempt = 0; attempt < 4; attempt++) {
        const size_t count = AppKitAsk(&AppKitBackendOps::WindowList, size_t(SIZE_MAX), own.data(),
                                       own.size(), all.data(), all.size());
        // Must be tested before the resize below, which could not make room for that many.
        if (count == SIZE_MAX) {
            return own;  // the window server knows no other windows
        }
        if (count <= all.size()) {
            all.resize(count);
            return all;
        }
        all.resize(count);
    }
    return own;
}

// Leaves the list before NSApp is told, so a search for a successor through orderedWindows does
// not find this window.
void NSWindow::orderOut(id)
{
    TakeOutOfOrder(this);
    visible_ = false;
    AppKitTell(&AppKitBackendOps::WindowOrder, windowNumber_, false);
    NSApp->windowOrderedOut(this);
}

bool NSWindow::askShouldClose()
{
    NSArgument answer;
    // The delegate is asked first, and the window itself only if the delegate does not implement
    // the method. A refusal by the delegate is therefore final, and with no one to ask the window
    // may close.
    if (NSSendIfAnswered(delegate_, "windowShouldClose:", {NSArgument::Object(this)}, &answer) ||
        NSSendIfAnswered(this, "windowShouldClose:", {NSArgument::Object(this)}, &answer)) {
        return answer.integer != 0;
    }
    return true;
}

// The user's way to close: it needs the closable style and asks for consent. close does neither.
void NSWindow::performClose(id)
{
    if (!(styleMask_ & NSWindowStyleMaskClosable)) {
        NSBeep();
        return;
    }
    if (askShouldClose()) {
        close();
    }
}

// Tells the observers, then the delegate, and only then takes the window off the screen, so both
// still find it in its former state.
void NSWindow::close()
{
    if (closing_) {
        return;  // a will-close observer closing it again
    }
    closing_ = true;
    // The delegate may let go of the window's last owner.
    const NSHolder<NSWindow> kept(this);
    NSNotificationCenter::defaultCenter()->postNotificationName(NSWindowWillCloseNotification,
                                                                this);
    NSSendIfAnswered(delegate_, "windowWillClose:", {NSArgument::Object(this)});
    orderOut(nullptr);
    AppKitTell(&AppKitBackendOps::WindowClose, windowNumber_);
    // Cleared at the end so that a window shown again can be closed again. The hold above keeps
    // the object alive up to this write.
    closing_ = false;
}

// Only the two actions below depend on the style mask; other actions, and items of another kind,
// count as enabled.
bool NSWindow::validateUserInterfaceItem(id item)
{
    auto *ui = dynamic_cast<NSValidatedUserInterfaceItem *>(item);
    if (ui == nullptr) {
        return true;
    }
    if (ui->action() == sel_registerName("performClose:")) {
        return (styleMask_ & NSWindowStyleMaskClosable) != 0;
    }
    if (ui->action() == sel_registerName("performMiniaturize:")) {
        return (styleMask_ & NSWindowStyleMaskMiniaturizable) != 0;
    }
    return true;
}

void NSWindow::setContentView(NSView *view)
{
    // Setting the same view again must not detach and attach its whole tree.
    if (view == contentView_) {
        return;
    }
    // The new view is held before the old tree is let go, since that tree may be its only owner.
    NSHolder<NSView> held(view);
    if (contentView_ != nullptr) {
        contentView_->setWindowOfTree(nullptr);
        contentView_->setNextResponder(nullptr);
    }
    contentView_ = std::move(held);
    if (view != nullptr) {
        // The view always fills the window, whatever frame it came with.
        view->setFrame(NSRect{{0, 0}, frame_.size});
        view->setNextResponder(this);
        view->setWindowOfTree(this);
    }
    AppKitTell(&AppKitBackendOps::WindowAccessibilityChanged, windowNumber_);
}

// Gives up the focus of a view that is leaving. If the view refuses to resign, the window takes
// the status anyway, so that firstResponder_ does not keep pointing at it.
void NSWindow::viewLeft(NSView *view)
{
    if (firstResponder_ == view && !makeFirstResponder(nullptr)) {
        firstResponder_ = this;
    }
}

// Moves the first responder status; null stands for the window itself. False has two outcomes: if
// the old responder refuses to resign, nothing has changed, and if the new one refuses to accept,
// the window holds the status.
bool NSWindow::makeFirstResponder(NSResponder *responder)
{
    NSResponder *next = responder != nullptr ? responder : this;
    if (next == firstResponder_) {
        return true;
    }
    if (firstResponder_ != nullptr && !firstResponder_->resignFirstResponder()) {
        return false;
    }
    // The focus ring moves: the view that had it and the one that takes it draw again.
    if (auto *left = dynamic_cast<NSView *>(firstResponder_)) {
        left->setNeedsDisplay(true);
    }
    // The new responder may hand the status on (a control to its field editor).
    firstResponder_ = next;
    if (!next->becomeFirstResponder()) {
        firstResponder_ = this;
        return false;
    }
    // Reads the member again instead of next, as the status may have been handed on meanwhile.
    if (auto *taken = dynamic_cast<NSView *>(firstResponder_)) {
        taken->setNeedsDisplay(true);
    }
    AppKitTell(&AppKitBackendOps::WindowAccessibilityChanged, windowNumber_);
    return true;
}

// An editor supplied by the delegate comes first; an answer that is no text view is ignored.
// Otherwise the window's one shared editor is used, made on the first request. With create false
// the result can be null.
NSTextView *NSWindow::fieldEditor(bool create, id forObject)
{
    NSArgument answer;
    if (NSSendIfAnswered(delegate_, "windowWillReturnFieldEditor:toObject:",
                         {NSArgument::Object(this), NSArgument::Object(forObject)}, &answer)) {
        if (auto *editor = dynamic_cast<NSTextView *>(answer.object)) {
            return editor;
        }
    }
    if (fieldEditor_ == nullptr && create) {
        fieldEditor_ = NSAdopt(new NSTextView);
        fieldEditor_->setFieldEditor(true);
    }
    return fieldEditor_.get();
}

void NSWindow::endEditingFor(id)
{
    // A text field edits in place with an editor of its own.
    auto *field = dynamic_cast<NSTextField *>(firstResponder_);
    if (field != nullptr && field->currentEditor() != nullptr) {
        field->endEditing();
        return;
    }
    // The shared editor is the first responder here, so editing ends by giving the status back to
    // the window. The editor may still refuse.
    if (fieldEditor_ != nullptr && firstResponder_ == fieldEditor_) {
        makeFirstResponder(nullptr);
    }
}

namespace {

bool TakesKeyFocus(NSView *view)
{
    return view->canBecomeKeyView();
}

}  // namespace

// Follows the key view chain to the next view that accepts focus, and stops at the end of the
// chain or on coming back to the start. If none accepts, the focus stays.
void NSWindow::selectKeyViewFollowingView(NSView *view)
{
    for (NSView *next = view != nullptr ? view->nextKeyView() : nullptr;
         next != nullptr && next != view; next = next->nextKeyView()) {
        if (TakesKeyFocus(next)) {
            // The direction is set only around the call, so the view that takes the focus can tell
            // how it was reached.
            selectionDirection_ = NSSelectingNext;
            makeFirstResponder(next);
            selectionDirection_ = NSDirectSelection;
            return;
        }
    }
}

void NSWindow::selectKeyViewPrecedingView(NSView *view)
{
    for (NSView *prev = view != nullptr ? view->previousKeyView() : nullptr;
         prev != nullptr && prev != view; prev = prev->previousKeyView()) {
        if (TakesKeyFocus(prev)) {
            selectionDirection_ = NSSelectingPrevious;
            makeFirstResponder(prev);
            selectionDirection_ = NSDirectSelection;
            return;
        }
    }
}

bool NSWindow::performKeyEquivalent(NSEvent *event)
{
    return contentView_ != nullptr && contentView_->performKeyEquivalent(event);
}

// Ignores null and a window that is already a child. A child of another window is taken from it
// first, so a window has one parent at most.
void NSWindow::addChildWindow(NSWindow *child)
{
    if (child == nullptr ||
        std::find(childWindows_.begin(), childWindows_.end(), child) != childWindows_.end()) {
        return;
    }
    // Walks up from this window to keep the parent links free of loops. If A is the parent of B,
    // adding A to B finds A on the way up and is refused.
    for (NSWindow *up = this; up != nullptr; up = up->parentWindow_) {
        if (up == child) {
            Log("%s: window %d cannot be a child of itself or its child\n", __func__,
                child->windowNumber_);
            return;
        }
    }
    if (child->parentWindow_ != nullptr) {
        child->parentWindow_->removeChildWindow(child);
    }
    childWindows_.push_back(child);
    child->parentWindow_ = this;
    AppKitTell(&AppKitBackendOps::WindowSetParent, child->windowNumber_, windowNumber_);
}

void NSWindow::removeChildWindow(NSWindow *child)
{
    auto it = std::find(childWindows_.begin(), childWindows_.end(), child);
    if (it != childWindows_.end()) {
        childWindows_.erase(it);
        child->parentWindow_ = nullptr;
        AppKitTell(&AppKitBackendOps::WindowSetParent, child->windowNumber_, 0);
    }
}

// Replaces the attached sheet, or with null just detaches it. sheetParent_ is what keeps a sheet
// from becoming the main window, so the old sheet's link is cleared before the new one is made.
void NSWindow::setAttachedSheet(NSWindow *sheet)
{
    if (attachedSheet_ != nullptr) {
        attachedSheet_->sheetParent_ = nullptr;
        AppKitTell(&AppKitBackendOps::WindowSetParent, attachedSheet_->windowNumber_, 0);
    }
    attachedSheet_ = sheet;
    if (sheet != nullptr) {
        sheet->sheetParent_ = this;
        AppKitTell(&AppKitBackendOps::WindowSetParent, sheet->windowNumber_, windowNumber_);
    }
}

void NSWindow::beginLiveResize()
{
    // Begin and end must alternate. A repeated call is logged and dropped, so the content view
    // gets one notice for each change of state.
    if (liveResize_) {
        Log("%s: window %d is already in a live resize\n", __func__, windowNumber_);
        return;
    }
    liveResize_ = true;
    if (contentView_ != nullptr) {
        contentView_->notifyLiveResize(true);
    }
}

void NSWindow::endLiveResize()
{
    if (!liveResize_) {
        Log("%s: window %d is not in a live resize\n", __func__, windowNumber_);
        return;
    }
    liveResize_ = false;
    if (contentView_ != nullptr) {
        contentView_->notifyLiveResize(false);
    }
}

// Raises the proposal to the minimum content size: 50 wide with a minimum of 200 becomes 200. The
// delegate then has the last word, and its answer is not checked against the minimum again.
NSSize NSWindow::sizeForUserResize(NSSize proposed)
{
    NSSize size{std::max(proposed.width, contentMinSize_.width),
                std::max(proposed.height, contentMinSize_.height)};
    if (auto *resizer = dynamic_cast<NSWindowResizeDelegate *>(delegate_)) {
        size = resizer->windowWillResizeToSize(this, size);
    }
    return size;
}

NSRect NSWindow::constrainFrameRectToScreen(NSRect frame, NSScreen *screen) const
{
    if (screen == nullptr) {
        return frame;
    }
    const NSRect area = screen->visibleFrame();
    const CGFloat top = area.origin.y + area.size.height;
    const CGFloat right = area.origin.x + area.size.width;
    // The size is cut before the position is moved, so that both edges can fit. In an area of 1000
    // by 800 at the origin, a frame at (900, -50) of 400 by 900 becomes 400 by 800 at (600, 0).
    frame.size.width = std::min(frame.size.width, area.size.width);
    frame.size.height = std::min(frame.size.height, area.size.height);
    frame.origin.y = std::min(frame.origin.y, top - frame.size.height);
    frame.origin.y = std::max(frame.origin.y, area.origin.y);
    frame.origin.x = std::min(frame.origin.x, right - frame.size.width);
    frame.origin.x = std::max(frame.origin.x, area.origin.x);
    return frame;
}

void NSWindow::setToolbar(NSToolbar *toolbar)
{
    if (toolbar == toolbar_) {
        return;
    }
    // As with the content view, the new toolbar is held before the old one is detached and
    // released.
    NSHolder<NSToolbar> held(toolbar);
    if (toolbar_ != nullptr) {
        toolbar_->setWindow(nullptr);
    }
    toolbar_ = std::move(held);
    if (toolbar_ != nullptr) {
        toolbar_->setWindow(this);
    }
}

void NSWindow::toggleToolbarShown(id)
{
    if (toolbar_ != nullptr) {
        toolbar_->setVisible(!toolbar_->isVisible());
    }
}

const char NSWindowDidChangeScreenNotification[] = "NSWindowDidChangeScreenNotification";

const char NSWindowWillMoveNotification[] = "NSWindowWillMoveNotification";
const char NSWindowDidMoveNotification[] = "NSWindowDidMoveNotification";
const char NSWindowDidResizeNotification[] = "NSWindowDidResizeNotification";
const char NSWindowWillCloseNotification[] = "NSWindowWillCloseNotification";

// Posts a notice before and after the move, and neither if the origin is the same. Observers of
// the first still read the old frame.
void NSWindow::setFrameOrigin(NSPoint origin)
{
    if (origin == frame_.origin) {
        return;
    }
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->postNotificationName(NSWindowWillMoveNotification, this);
    frame_.origin = origin;
    AppKitTell(&AppKitBackendOps::WindowSetFrame, windowNumber_, frame_);
    center->postNotificationName(NSWindowDidMoveNotification, this);
}

void NSWindow::disableCursorRects()
{
    cursorRectsEnabled_ = false;
    AppKitTell(&AppKitBackendOps::CursorRectsEnabled, windowNumber_, false);
}

void NSWindow::enableCursorRects()
{
    cursorRectsEnabled_ = true;
    AppKitTell(&AppKitBackendOps::CursorRectsEnabled, windowNumber_, true);
}

void NSWindow::invalidateCursorRectsForView(NSView *view)
{
    if (view != nullptr) {
        // The old rectangles are dropped before the view adds its own again. A null view only
        // leads to the report below.
        view->discardCursorRects();
        view->resetCursorRects();
    }
    AppKitTell(&AppKitBackendOps::CursorRectsInvalidated, windowNumber_);
}

void NSWindow::setContentBorderThickness(CGFloat thickness, int edge)
{
    if (edge == NSMinYEdge) {
        // Only the bottom edge has a border here; other edges are ignored and read back as 0. A
        // negative, infinite or NaN thickness is stored as 0.
        bottomBorder_ = std::isfinite(thickness) && thickness > 0 ? thickness : 0;
    }
}

CGFloat NSWindow::contentBorderThicknessForEdge(int edge) const
{
    return edge == NSMinYEdge ? bottomBorder_ : 0;
}

void NSWindow::setAutorecalculatesContentBorderThickness(bool on, int edge)
{
    if (edge == NSMinYEdge) {
        bottomBorderAutomatic_ = on;
    }
}

bool NSWindow::autorecalculatesContentBorderThicknessForEdge(int edge) const
{
    return edge == NSMinYEdge ? bottomBorderAutomatic_ : true;
}

int NSWindow::addTrackingRect(NSRect rect, NSResponder *, bool)
{
    // Each call takes a new tag from the window's own counter, so a tag means something only
    // together with the window number.
    AppKitTell(&AppKitBackendOps::TrackingRectAdd, windowNumber_, ++lastTrackingTag_, rect);
    return lastTrackingTag_;
}

void NSWindow::removeTrackingRect(int tag)
{
    AppKitTell(&AppKitBackendOps::TrackingRectRemove, windowNumber_, tag);
}

void NSWindow::sendEvent(NSEvent *event)
{
    if (event == nullptr) {
        return;
    }
    // A handler may send another event before it returns. Keeping the outer one makes
    // currentEvent_ right again for the rest of that handler.
    NSEvent *outer = currentEvent_;
    currentEvent_ = event;
    dispatchEvent(event);
    currentEvent_ = outer;
}

namespace {

// The views of the tree that can become key views, by their places in the window: top edge
// first (from the top), then left edge.
void KeyViewsIn(NSView *view, std::vector<std::pair<NSRect, NSView *>> &out)
{
    // A hidden view hides its whole subtree. A visible view that cannot take focus is passed over,
    // but its subviews are still looked at.
    if (view->isHidden()) {
        return;
    }
    if (view->canBecomeKeyView()) {
        out.emplace_back(view->convertRectToBase(view->bounds()), view);
    }
    for (NSView *sub : view->subviews()) {
        KeyViewsIn(sub, out);
    }
}

// Finds the neighbor of a view by position, wrapping at the ends. Null, or a view that is not
// among the candidates, gives the first one, or the last when going back. The result is null only
// if there are no candidates.
NSView *ByPlace(NSView *content, NSView *from, bool back)
{
    std::vector<std::pair<NSRect, NSView *>> views;
    if (content != nullptr) {
        KeyViewsIn(content, views);
    }
    if (views.empty()) {
        return nullptr;
    }
    // Top edges are compared, as y grows upward and the higher view comes first. Views at the same
    // place keep their tree order.
    std::stable_sort(views.begin(), views.end(), [](const auto &a, const auto &b) {
        const CGFloat topA = a.first.origin.y + a.first.size.height;
        const CGFloat topB = b.first.origin.y + b.first.size.height;
        return topA != topB ? topA > topB : a.first.origin.x < b.first.origin.x;
    });
    const auto at = std::find_if(views.begin(), views.end(),
                                 [from](const auto &v) { return v.second == from; });
    const long n = long(views.size());
    if (at == views.end()) {
        return back ? views.back().second : views.front().second;
    }
    const long i = at - views.begin();
    // Going back adds n - 1 instead of subtracting 1, so the index stays positive: with three
    // views, index 0 leads to (0 + 2) % 3 = 2, the last.
    return views[size_t((i + (back ? n - 1 : 1)) % n)].second;
}

}  // namespace

// Gets keys that were passed up the responder chain to the window. Tab is handled here too, for
// views that handleKeyViewKey leaves to deal with it themselves.
void NSWindow::keyDown(NSEvent *event)
{
    const std::string &c = event != nullptr ? event->characters() : std::string();
    if (c == "\t" || c == "\x19") {
        moveKeyView(event);
        return;
    }
    // A key no responder took may click a button: Return the default one, Escape Cancel.
    if (performKeyEquivalent(event)) {
        return;
    }
    NSResponder::keyDown(event);
}

// Moves the focus for Tab, or backward for Shift or the 0x19 character. The explicit key view loop
// is tried first and the order by place is the fallback; at the end of the loop the toolbar gets
// its turn.
void NSWindow::moveKeyView(NSEvent *event)
{
    auto *key = dynamic_cast<NSView *>(firstResponder_);
    const std::string &c = event->characters();
    const bool back = c == "\x19" || (event->modifierFlags() & NSEventModifierFlagShift) != 0;
    // Editing ends before the focus moves. The field was read beforehand, so the move still starts
    // from it even if this changes the first responder.
    if (auto *field = dynamic_cast<NSTextField *>(key)) {
        field->endEditing();
    }
    NSView *to = key == nullptr ? nullptr
                 : back         ? key->previousValidKeyView()
                                : key->nextValidKeyView();
    if (to == nullptr) {
        to = ByPlace(contentView_.get(), key, back);
    }
    // The toolbar's items lie between the loop's last view and its first, which is where the
    // keyboard enters the loop from no view.
    NSView *first = ByPlace(contentView_.get(), nullptr, false);
    // With views A, B and C, Tab on C leads to A and Shift-Tab on A leaves the loop, so both count
    // as past the end. From no view, going forward tries the toolbar first, while going back does
    // so only if there is no view to go to.
    const bool pastEnd = key == nullptr ? !back || to == nullptr
                         : back         ? key == first
                                        : to == first;
    if (pastEnd && toolbar_ != nullptr && toolbar_->isVisible() && !toolbar_->items().empty()) {
        // The window takes the focus before the toolbar may have the keyboard. A view that refuses
        // to resign keeps it, and nothing moves.
        if (!makeFirstResponder(nullptr)) {
            return;
        }
        // If the toolbar does not take the keyboard, the code below goes on to the view found
        // earlier, so the loop simply wraps.
        if (AppKitAsk(&AppKitBackendOps::WindowToolbarTakesKeyboard, false, windowNumber_, back)) {
            return;
        }
    }
    if (to != nullptr && to != firstResponder_) {
        selectionDirection_ = back ? NSSelectingPrevious : NSSelectingNext;
        makeFirstResponder(to);
        selectionDirection_ = NSDirectSelection;
    }
}

// Enters the loop at its first view, or, going back, at the view before the first, which is the
// last. Returns true only if a responder other than the window ended up with the focus.
bool NSWindow::enterKeyViewLoop(bool back)
{
    NSView *first = ByPlace(contentView_.get(), nullptr, false);
    NSView *to = first;
    if (back && first != nullptr) {
        to = first->previousValidKeyView();
        to = to != nullptr ? to : ByPlace(contentView_.get(), nullptr, true);
    }
    if (to == nullptr) {
        return false;
    }
    selectionDirection_ = back ? NSSelectingPrevious : NSSelectingNext;
    const bool taken = makeFirstResponder(to);
    selectionDirection_ = NSDirectSelection;
    return taken && firstResponder_ != this;
}

// Hands the keyboard back to the window with this number. The window may be gone by then, which
// gives false. It is held during the call because focus handlers can release it.
bool AppKit_WindowKeyLoopReturned(int window, bool back)
{
    NSWindow *w = NSApp != nullptr ? NSApp->windowWithWindowNumber(window) : nullptr;
    if (w == nullptr) {
        return false;
    }
    NSHolder<NSWindow> held(w);
    return w->enterKeyViewLoop(back);
}

bool NSWindow::handleKeyViewKey(NSEvent *event)
{
    auto *key = dynamic_cast<NSView *>(firstResponder_);
    // Acts only while the window itself or a control has the focus. Other responders, such as a
    // text view, get Tab and Return as ordinary keys.
    if (firstResponder_ != this && dynamic_cast<NSControl *>(key) == nullptr) {
        return false;
    }
    const std::string &c = event->characters();
    if (c == "\t" || c == "\x19") {
        moveKeyView(event);
        return true;
    }
    auto *button = dynamic_cast<NSButton *>(key);
    // Space or Return clicks the focused button, ahead of any key equivalent.
    if (button != nullptr && (c == " " || c == "\r")) {
        button->performClick();
        return true;
    }
    return false;
}

// Key events go to the first responder wherever the pointer is. Mouse events go to the view hit,
// or to the window if there is none; events of other kinds are dropped.
void NSWindow::dispatchEvent(NSEvent *event)
{
    switch (event->type()) {
        case NSEventTypeKeyDown:
            if (!handleKeyViewKey(event)) {
                firstResponder_->keyDown(event);
            }
            return;
        case NSEventTypeKeyUp:
            firstResponder_->keyUp(event);
            return;
        case NSEventTypeFlagsChanged:
            firstResponder_->flagsChanged(event);
            return;
        default:
            break;
    }
    if (!event->isMouseEvent()) {
        return;
    }
    NSView *hit =
        contentView_ != nullptr ? contentView_->hitTest(event->locationInWindow()) : nullptr;
    const NSHolder<NSView> keptHit(hit);  // its handler may take it out of the tree
    NSResponder *target = hit != nullptr ? static_cast<NSResponder *>(hit) : this;
    switch (event->type()) {
        case NSEventTypeLeftMouseDown:
            // The window becomes key before the view sees the click, so the handler already runs
            // in the key window.
            if (!isKeyWindow()) {
                makeKeyWindow();
            }
            target->mouseDown(event);
            break;
        case NSEventTypeLeftMouseUp:
            target->mouseUp(event);
            break;
        case NSEventTypeRightMouseDown:
            target->rightMouseDown(event);
            break;
        case NSEventTypeRightMouseUp:
            target->rightMouseUp(event);
            break;
        case NSEventTypeOtherMouseDown:
            target->otherMouseDown(event);
            break;
        case NSEventTypeOtherMouseUp:
            target->otherMouseUp(event);
            break;
        case NSEventTypeMouseMoved:
            // Tracking areas are served before the view's own handler, and whichever view was hit.
            AppKitDispatchTrackingAreas(this, event);
            target->mouseMoved(event);
            break;
        case NSEventTypeLeftMouseDragged:
            target->mouseDragged(event);
            break;
        case NSEventTypeScrollWheel:
            target->scrollWheel(event);
            break;
        default:
            break;
    }
}
