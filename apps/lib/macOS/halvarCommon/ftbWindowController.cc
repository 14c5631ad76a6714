/*
 * Owns one bar window and keeps its place, parent and visibility in step with the settings.
 * Settings notifications, the force-show flag and a one-shot delay timer all end in the same
 * policy step, which reads the current state afresh and can therefore be run at any time. Position
 * is applied before visibility, because the parent window is looked up from the position. A drag
 * runs its own event loop over temporary placeholder windows and stores the chosen position in the
 * settings, whose notification then moves the bar. The pending timer and the observer
 * registrations are shared state that must be undone before the controller goes away.
 */
#include "ftbWindowController.h"

#include <cmath>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitScreen.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationTimer.h"
#include "ftbMenuButton.h"
#include "ftbPushButton.h"
#include "ftbThemeView.h"
#include "ftbWindow.h"

namespace {

using ns::Sel;

// The one is widened before the shift, so types above 31 also get their own bit; type 6 gives 64.
uint64 MaskOf(int type)
{
    return (uint64)1 << type;
}

}  // namespace

const NSClassInfo &FTBWindowController::Class()
{
    using Self = FTBWindowController;
    // The table makes the handlers reachable by selector, as the notification center and the timer
    // call them. The casts turn an argument of another class into null, which the notification and
    // timer handlers accept because they ignore their argument.
    static const NSClassInfo info(
        "FTBWindowController", &NSWindowController::Class(),
        {{"onPositionPrefChanged:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<Self *>(self)->onPositionPrefChanged(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onShowPrefChanged:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<Self *>(self)->onShowPrefChanged(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onAutoHideDelayTimeout:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<Self *>(self)->onAutoHideDelayTimeout(
                  dynamic_cast<NSTimer *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"menuForEvent:", "@@:@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Object(static_cast<Self *>(self)->menuForEvent(
                  dynamic_cast<NSEvent *>(inv.arguments()[0].object)));
          }},
         {"windowWillClose:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<Self *>(self)->windowWillClose(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(FTBWindowController);

FTBWindowController *FTBWindowController::init()
{
    // This holder gives up its reference when init returns; from then on the window lives by the
    // controller's own hold on it.
    const auto held = NSAdopt((new FTBWindow)->initWithParentWindow(nullptr, FTBPosition(), false));
    FTBWindow *window = held.get();
    initWithWindow(window);
    window->setMinSize(window->preferredMinSize());
    window->setDelegate(this);
    // The controller follows its window in the responder chain.
    window->setNextResponder(this);
    return this;
}

FTBWindowController::~FTBWindowController()
{
    // The timer and the notification center both address this object by selector, so both are cut
    // off before the members go.
    setAutoHideDelayTimer(nullptr);
    setSettings(nullptr);
    // The window may outlive the controller, for instance while someone else still holds it, so
    // its pointers back here are cleared.
    if (isWindowLoaded()) {
        window()->setDelegate(nullptr);
        window()->setNextResponder(nullptr);
    }
}

FTBWindow *FTBWindowController::titleBarWindow()
{
    // The cast relies on init having installed an FTBWindow; putting another kind of window in the
    // controller would break every forwarding method here.
    return static_cast<FTBWindow *>(window());
}

void FTBWindowController::setSettings(FTBSettings *settings)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // The old registrations are removed while settings_ still names the old object, since they are
    // keyed by it. Setting the same object again thus does not register twice.
    if (settings_ != nullptr) {
        center->removeObserver(this, FTB_SETTINGS_POSITION_PREF_CHANGED_NOTIFICATION,
                               settings_.get());
        center->removeObserver(this, FTB_SETTINGS_SHOW_PREF_CHANGED_NOTIFICATION, settings_.get());
    }
    settings_.reset(settings);
    // Without settings the bar stays as it is, shown or hidden, until the policy next runs.
    if (settings == nullptr) {
        return;
    }
    // Both handlers are called directly to take over the stored values, as no notification
    // announces them. Position goes first so that showing the bar looks up the right parent.
    onPositionPrefChanged(nullptr);
    center->addObserver(this, Sel("onPositionPrefChanged:"),
                        FTB_SETTINGS_POSITION_PREF_CHANGED_NOTIFICATION, settings);
    onShowPrefChanged(nullptr);
    center->addObserver(this, Sel("onShowPrefChanged:"),
                        FTB_SETTINGS_SHOW_PREF_CHANGED_NOTIFICATION, settings);
}

void FTBWindowController::setForceShow(bool forceShow)
{
    if (forceShow != forceShow_) {
        forceShow_ = forceShow;
        onShowPrefChanged(nullptr);
    }
}

FTBPosition FTBWindowController::position()
{
    return titleBarWindow()->position();
}

void FTBWindowController::setPosition(FTBPosition position)
{
    titleBarWindow()->setPosition(position);
    // A hidden bar only records the position; onShowPrefChanged finds the parent when it shows the
    // bar.
    if (titleBarWindow()->isVisible()) {
        updateParentWindow();
    }
}

bool FTBWindowController::shouldAutoHide()
{
    return titleBarWindow()->shouldAutoHide();
}

void FTBWindowController::setShouldAutoHide(bool autoHide)
{
    titleBarWindow()->setShouldAutoHide(autoHide);
}

bool FTBWindowController::isHighlighted()
{
    return titleBarWindow()->isHighlighted();
}

void FTBWindowController::setIsHighlighted(bool highlighted)
{
    titleBarWindow()->setIsHighlighted(highlighted);
}

void FTBWindowController::addToolbarButton(NSButton *button)
{
    titleBarWindow()->addToolbarButton(button);
}

void FTBWindowController::removeToolbarButton(NSButton *button)
{
    titleBarWindow()->removeToolbarButton(button);
}

void FTBWindowController::updateParentWindow()
{
    // Without settings the parent is null, which detaches the bar.
    titleBarWindow()->moveToParentWindow(
        settings_ != nullptr ? settings_->parentWindowForPosition(position()) : nullptr);
}

void FTBWindowController::ensureTopMostChildWindow()
{
    // The move is made even when the parent is unchanged; no comparison may be added in between.
    updateParentWindow();
}

void FTBWindowController::onPositionPrefChanged(NSNotification *)
{
    if (settings_ != nullptr) {
        setPosition(settings_->readPositionPref());
    }
}

void FTBWindowController::startAutoHideDelayTimer()
{
    // Storing the new timer invalidates the previous one, so at most one delay is pending and each
    // start counts the full 1.5 seconds again.
    setAutoHideDelayTimer(NSTimer::scheduledTimerWithTimeInterval(
        kAutoHideDelay, this, Sel("onAutoHideDelayTimeout:"), nullptr, false));
}

// Applies the show policy from scratch. With auto-hide, a hidden bar is first shown in full and
// the timer started; when it fires, this runs again, finds the bar visible and turns auto-hide on.
// If the bar is still not visible by then, another delay begins.
void FTBWindowController::onShowPrefChanged(NSNotification *)
{
    FTBWindow *window = titleBarWindow();
    const bool visible = window->isVisible();
    bool show = true;
    bool autoHide = false;
    // Forcing skips the stored mode entirely, so the bar is shown and does not auto-hide.
    if (!forceShow_) {
        switch (settings_ != nullptr ? settings_->readShowPref() : FTBShowModeAlwaysShow) {
            case FTBShowModeAlwaysShow:
                break;
            case FTBShowModeAutoHide:
                if (visible) {
                    autoHide = true;
                } else {
                    startAutoHideDelayTimer();
                }
                break;
            default:
                show = false;
                break;
        }
    }
    window->setShouldAutoHide(autoHide);
    if (!show) {
        // The bar leaves its parent before it is ordered out, because child windows follow their
        // parent's ordering.
        window->moveToParentWindow(nullptr);
        window->orderOut(this);
        return;
    }
    // A visible bar needs no new parent here; setPosition has already handled any change of place.
    if (visible) {
        return;
    }
    updateParentWindow();
    // The bar appears only over a parent that is itself on screen. It refuses key status, so this
    // call merely orders it front and the keyboard focus stays where it was.
    if (window->parentWindow() != nullptr && window->parentWindow()->isVisible()) {
        window->makeKeyAndOrderFront(this);
    }
}

void FTBWindowController::onAutoHideDelayTimeout(NSTimer *)
{
    onShowPrefChanged(nullptr);
}

void FTBWindowController::setAutoHideDelayTimer(NSTimer *timer)
{
    if (autoHideDelayTimer_ != nullptr) {
        // Dropping the reference would not stop the timer, as the run loop holds it too; it has to
        // be invalidated. Null therefore serves to cancel the delay.
        autoHideDelayTimer_->invalidate();
    }
    autoHideDelayTimer_.reset(timer);
}

void FTBWindowController::windowWillClose(NSNotification *)
{
    setAutoHideDelayTimer(nullptr);
}

// The two diagonals cut the frame into four triangles, and the point's triangle names the edge. In
// a 1000 by 700 frame at the origin, (500, 600) has 0.7 > 1.2 false, so it is left or top; then
// 1.43 > 0.83 is true, giving top. For (900, 350), 0.7 > 0.39 and 1.43 > 0.29 both hold, giving
// right.
FTBFrameEdge FTBWindowController::titleBarEdgeForMouse(NSPoint point, NSRect frame)
{
    // Single precision, as the comparisons of the diagonals are defined: a 0 / 0 compares
    // false for greater-than and true for less-or-equal (NaN), which gives the centre left.
    const float dx = (float)(point.x - frame.origin.x);
    const float dy = (float)(point.y - frame.origin.y);
    const float w = (float)frame.size.width;
    const float h = (float)frame.size.height;
    if (h / w > dy / dx) {
        return w / h > (w - dx) / dy ? FTBFrameEdgeRight : FTBFrameEdgeBottom;
    }
    return !(w / h > (w - dx) / dy) ? FTBFrameEdgeLeft : FTBFrameEdgeTop;
}

FTBPosition FTBWindowController::titleBarPositionForMouse(NSPoint point) const
{
    // The first area containing the point wins. A point in none gives the default position, whose
    // zero frame selectPlaceholderUnder takes as no target.
    for (int i = 0; settings_ != nullptr && i < settings_->topologyCount(); i++) {
        const NSRect frame = settings_->visibleFrameAtTopologyIndex(i);
        if (NSPointInRect(point, frame)) {
            return FTBMakePosition(frame, titleBarEdgeForMouse(point, frame));
        }
    }
    return FTBPosition();
}

NSButton *FTBWindowController::placeholderButtonFromButton(NSButton *button)
{
    // The bar's button classes; another class is copied as a plain button.
    const struct {
        const NSClassInfo &cls;
        NSButton *(*make)(NSRect frame);
    } classes[] = {
        {FTBPushButton::Class(),
         [](NSRect frame) -> NSButton * { return (new FTBPushButton)->initWithFrame(frame); }},
        {FTBMenuButton::Class(),
         [](NSRect frame) -> NSButton * { return (new FTBMenuButton)->initWithFrame(frame); }},
    };
    NSButton *copy = nullptr;
    for (const auto &entry : classes) {
        // Class infos are compared by address, so a subclass of either button does not match and
        // becomes a plain button.
        if (&button->classInfo() == &entry.cls) {
            copy = entry.make(button->frame());
        }
    }
    if (copy == nullptr) {
        copy = static_cast<NSButton *>((new NSButton)->initWithFrame(button->frame()));
    }
    copy->setTitle(button->title());
    NSArgument icon;
    // The icon is carried over only if the source answers the getter and the copy the setter.
    // Target and action are not copied, so a placeholder's button triggers nothing.
    if (NSSendIfAnswered(button, "icon", {}, &icon)) {
        NSSendIfAnswered(copy, "setIcon:", {NSArgument::Object(icon.object)});
    }
    return static_cast<NSButton *>(copy->autorelease());
}

// Builds one window for each edge of each area, so two areas give eight. They copy the bar's
// minimum size and buttons so that their layout starts from the same content.
std::vector<NSHolder<FTBWindow>> FTBWindowController::showPlaceholderWindows()
{
    std::vector<NSHolder<FTBWindow>> placeholders;
    FTBWindow *bar = titleBarWindow();
    const FTBFrameEdge edges[] = {FTBFrameEdgeTop, FTBFrameEdgeBottom, FTBFrameEdgeLeft,
                                  FTBFrameEdgeRight};
    for (int i = 0; settings_ != nullptr && i < settings_->topologyCount(); i++) {
        for (FTBFrameEdge edge : edges) {
            const FTBPosition position =
                FTBMakePosition(settings_->visibleFrameAtTopologyIndex(i), edge);
            auto placeholder = NSAdopt((new FTBWindow)
                                           ->initWithParentWindow(
                                               settings_->parentWindowAtTopologyIndex(i), position,
                                               true));
            placeholder->setMinSize(bar->minSize());
            for (NSButton *button : bar->allToolbarButtons()) {
                placeholder->addToolbarButton(placeholderButtonFromButton(button));
            }
            // The bar's present place starts out highlighted, which is what selectPlaceholderUnder
            // returns while the pointer is outside all areas.
            placeholder->setIsHighlighted(position == bar->position());
            placeholders.push_back(std::move(placeholder));
        }
    }
    return placeholders;
}

void FTBWindowController::hidePlaceholderWindows(const std::vector<NSHolder<FTBWindow>> &placeholders)
{
    // The caller's vector still holds the windows after this; they are detached and closed, not
    // released.
    for (const NSHolder<FTBWindow> &placeholder : placeholders) {
        placeholder->moveToParentWindow(nullptr);
        placeholder->close();
    }
}

FTBWindow *FTBWindowController::updateSelectedPlaceholderWindow(
    const std::vector<NSHolder<FTBWindow>> &placeholders)
{
    return selectPlaceholderUnder(placeholders, titleBarWindow()->pointerOnScreen());
}

FTBWindow *FTBWindowController::selectPlaceholderUnder(const std::vector<NSHolder<FTBWindow>> &placeholders,
                                                       NSPoint pointer)
{
    const FTBPosition target = titleBarPositionForMouse(pointer);
    // Outside every area the last highlighted placeholder stays selected, so the pointer may stray
    // into a gap between displays without losing the choice.
    if (NSEqualRects(target.frame, NSRect())) {
        for (FTBWindow *placeholder : NSHeldObjects(placeholders)) {
            if (placeholder->isHighlighted()) {
                return placeholder;
            }
        }
        return nullptr;
    }
    FTBWindow *selected = nullptr;
    for (FTBWindow *placeholder : NSHeldObjects(placeholders)) {
        const bool match = placeholder->position() == target;
        // Only placeholders whose state differs are touched, so moving within one triangle changes
        // nothing.
        if (match != placeholder->isHighlighted()) {
            placeholder->setIsHighlighted(match);
        }
        if (match) {
            selected = placeholder;
        }
    }
    return selected;
}

void FTBWindowController::mouseDown(NSEvent *)
{
    NSWindow *parent = titleBarWindow()->parentWindow();
    // The bar cannot become key, so a click on it brings its parent forward instead.
    if (parent != nullptr && !parent->isKeyWindow()) {
        parent->makeKeyAndOrderFront(this);
    }
}

NSMenu *FTBWindowController::menuForEvent(NSEvent *)
{
    return settings_ != nullptr ? settings_->settingsMenu() : nullptr;
}

// Tracks the drag until the button is released, taking the events itself instead of returning to
// the caller. A plain click passes through here too, with no placeholder ever made.
void FTBWindowController::mouseDragged(NSEvent *event)
{
    FTBWindow *bar = titleBarWindow();
    const NSRect start = bar->frame();
    const NSPoint grab = event->locationInWindow();
    // Auto-hide is off for the whole drag so the bar cannot collapse under the pointer. The timer
    // started at the end restores it through the show policy.
    bar->setShouldAutoHide(false);
    std::vector<NSHolder<FTBWindow>> placeholders;
    bool dragging = false;
    FTBWindow *selected = nullptr;
    for (;;) {
        NSEvent *next = NSApp->nextEventMatchingMask(
            MaskOf(NSEventTypeLeftMouseUp) | MaskOf(NSEventTypeLeftMouseDragged), 1e9,
            kCFRunLoopDefaultMode, true);
        if (next == nullptr || next->type() == NSEventTypeLeftMouseUp) {
            break;
        }
        const NSPoint pointer = bar->pointerOnScreen();
        if (!dragging) {
            const NSPoint at = next->locationInWindow();
            // The distance is cut to a whole number, so 4.9 counts as 4 and is still a click; a
            // move of 3 and 4 gives 5 and starts the drag. Window coordinates can be compared here
            // because the bar has not moved yet.
            const int distance = (int)std::hypot(at.x - grab.x, at.y - grab.y);
            if (distance <= kDragThreshold) {
                continue;
            }
            dragging = true;
            // Updates are held back so the placeholders and the bar's brief absence from its
            // parent show as one change.
            NSDisableScreenUpdates();
            placeholders = showPlaceholderWindows();
            NSWindow *parent = bar->parentWindow();
            // Leaving and rejoining the parent makes the bar its newest child, added after the
            // placeholders.
            bar->moveToParentWindow(nullptr);
            bar->moveToParentWindow(parent);
            NSEnableScreenUpdates();
            bar->setHasShadow(true);
        }
        // Subtracting the grab point keeps the same spot of the bar under the pointer: pointer
        // (600, 690) and grab (100, 10) give origin (500, 680).
        bar->setFrameOrigin(NSMakePoint(pointer.x - grab.x, pointer.y - grab.y));
        // The pointer of this event: the bar has moved since, the pointer has not.
        selected = selectPlaceholderUnder(placeholders, pointer);
    }
    // A new place is only saved; the settings' notification then moves the bar. In all other
    // cases, including a release on the bar's own place, it glides back to its starting frame.
    if (selected != nullptr && !(selected->position() == bar->position()) && settings_ != nullptr) {
        settings_->savePositionPref(selected->position());
    } else {
        FTBSetWindowFrame(bar, start, true, bar->animationResizeTime(start));
    }
    bar->setHasShadow(false);
    hidePlaceholderWindows(placeholders);
    startAutoHideDelayTimer();
}
