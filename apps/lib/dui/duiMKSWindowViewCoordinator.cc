/*
 * Keeps the state of each registered view (screen, source rect, clip region, surface) and turns
 * its draws into transactions on the console that tell the VM process what to paint where. Changes
 * to that state only mark the view as needing display; the view then posts its will-draw
 * notification, and that leads to redrawView and CommitRedraw. From there until
 * onSurfaceRepaintDone the view is pending and its screen updates are held back, so a view has at
 * most one transaction in flight. Views must be registered first: calls for an unknown view do
 * nothing.
 */
#include "duiMKSWindowViewCoordinator.h"

#include <math.h>

#include "appKitScreen.h"
#include "appKitView.h"
#include "appKitWorkspace.h"
#include "duiMKS.h"
#include "duiMKSScreen.h"
#include "foundationNotificationCenter.h"
#include "log.h"
#include "region.h"

// Both names are observed with the view as the notification's object, so a poster must pass itself
// as the object to be found here.
const char DUIMKSCoordinatedViewWillDrawNotification[] = "DUIMKSCoordinatedViewWillDraw";
const char DUIMKSCoordinatedViewNeedsRebindingNotification[] =
    "DUIMKSCoordinatedViewNeedsRebinding";

namespace {

const char kView[] = "view";

NSArgument Nothing()
{
    return NSArgument();
}

// Gives null for anything that is not a notification. The handlers pass that on as the view, and
// the state lookup then finds nothing and ignores it.
id NotificationObject(id notification)
{
    auto *n = dynamic_cast<NSNotification *>(notification);
    return n != nullptr ? n->object() : nullptr;
}

}  // namespace

const NSClassInfo &DUIMKSViewState::Class()
{
    static const NSClassInfo info("DUIMKSViewState", &NSObject::Class(), {});
    return info;
}

NS_REGISTER_CLASS(DUIMKSViewState);

DUIMKSViewState::~DUIMKSViewState()
{
    // Passing null destroys the region's own copy; with no region held the call returns at once.
    setRegion(nullptr);
    setMksScreen(nullptr);
}

void DUIMKSViewState::setMksScreen(DUIMKSScreen *screen)
{
    mksScreen_.reset(screen);
}

// Stores a copy, so the caller keeps ownership of its region. Null drops the clip, and null on top
// of null changes nothing.
void DUIMKSViewState::setRegion(const _Region *region)
{
    if (region == region_) {
        return;
    }
    // CommitRedraw sends the clip region only while this flag is set, so it must be raised for a
    // removed region as well as for a new one.
    regionChanged = true;
    if (region == nullptr) {
        Region_Destroy(region_);
        region_ = nullptr;
        return;
    }
    if (region_ == nullptr) {
        region_ = Region_Create(nullptr, 0);
    }
    if (region_ != nullptr && !Region_Copy(region_, region)) {
        Warning("DUIMKSViewState: cannot copy the clip region\n");
    }
}

const NSClassInfo &DUIMKSWindowViewCoordinator::Class()
{
    using C = DUIMKSWindowViewCoordinator;
    // Maps the selector names used with the notification centers and commitTransaction to methods.
    // A name registered elsewhere in the file must match its entry here exactly, colon included.
    static const NSClassInfo info(
        "DUIMKSWindowViewCoordinator", &NSObject::Class(),
        {{"onSurfaceRepaintDone:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<C *>(self)->onSurfaceRepaintDone(inv.arguments()[0].object);
              return Nothing();
          }},
         {"onWorkspaceDidWake:", "v@:@",
          [](id self, NSInvocation &) {
              static_cast<C *>(self)->onWorkspaceDidWake();
              return Nothing();
          }},
         {"onViewWillDraw:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<C *>(self)->onViewWillDraw(inv.arguments()[0].object);
              return Nothing();
          }},
         {"onViewNeedsRebinding:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<C *>(self)->onViewNeedsRebinding(inv.arguments()[0].object);
              return Nothing();
          }},
         {"onViewFrameChanged:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<C *>(self)->onViewFrameChanged(inv.arguments()[0].object);
              return Nothing();
          }}});
    return info;
}

NS_REGISTER_CLASS(DUIMKSWindowViewCoordinator);

DUIMKSWindowViewCoordinator *DUICreateMKSWindowViewCoordinator(DUIMKS *mks)
{
    return (new DUIMKSWindowViewCoordinator)->initWithMKS(mks);
}

DUIMKSWindowViewCoordinator *DUIMKSWindowViewCoordinator::initWithMKS(DUIMKS *console)
{
    mks.reset(console);
    NSWorkspace::sharedWorkspace()->notificationCenter()->addObserver(
        this, sel_registerName("onWorkspaceDidWake:"), NSWorkspaceDidWakeNotification, nullptr);
    if (mks != nullptr) {
        mks->addObserver(this, "present");
    }
    return this;
}

DUIMKSWindowViewCoordinator::~DUIMKSWindowViewCoordinator()
{
    // unregisterView erases the entry it is given, so the loop always takes the first one left and
    // ends with an empty map. It runs while the console is still held, since each view must be
    // unregistered there too.
    while (!viewState.empty()) {
        unregisterView(viewState.begin()->first);
    }
    NSWorkspace::sharedWorkspace()->notificationCenter()->removeObserver(this);
    if (mks != nullptr) {
        mks->removeObserver(this, "present");
    }
    invalidateTrackableProxy();
}

DUITrackableProxy *DUIMKSWindowViewCoordinator::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIMKSWindowViewCoordinator::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

// A cross-cast from the object to the interface it also implements; null for a null view or one
// that does not implement it.
DUIMKSRegisteredView *DUIMKSWindowViewCoordinator::Coordinated(id view)
{
    return dynamic_cast<DUIMKSRegisteredView *>(view);
}

// Uses find rather than the index operator, so asking about an unknown view does not create an
// empty entry for it.
DUIMKSViewState *DUIMKSWindowViewCoordinator::stateForView(id view) const
{
    auto it = viewState.find(view);
    return it != viewState.end() ? it->second.get() : nullptr;
}

DUIMKSScreen *DUIMKSWindowViewCoordinator::screenForView(id view) const
{
    DUIMKSViewState *state = stateForView(view);
    return state != nullptr ? state->mksScreen() : nullptr;
}

void DUIMKSWindowViewCoordinator::NeedsDisplay(id view)
{
    if (DUIMKSRegisteredView *v = Coordinated(view)) {
        v->setNeedsDisplay(true);
    }
}

void DUIMKSWindowViewCoordinator::registerView(id view, bool wantsInput, int surfaceID,
                                               DUIMKSScreen *screen)
{
    // Refuses null, views without the coordinated interface and a second registration, which would
    // otherwise replace the live state and add the observers twice.
    if (Coordinated(view) == nullptr || viewIsRegistered(view)) {
        Warning("DUIMKSWindowViewCoordinator: %s cannot be registered\n",
                view != nullptr ? view->description().c_str() : "nil");
        return;
    }
    if (mks != nullptr) {
        mks->registerView(view, wantsInput);
    }
    auto state = NSHolder<DUIMKSViewState>::Adopt(new DUIMKSViewState);
    state->view.reset(view);
    state->surfaceID = surfaceID;
    // The state must be in the map before setScreen, which looks it up by view. Its screen is
    // still null then, so a non-null screen counts as a change and gets observed.
    viewState[view] = std::move(state);
    setScreen(screen, view);
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->addObserver(this, sel_registerName("onViewWillDraw:"),
                        DUIMKSCoordinatedViewWillDrawNotification, view);
    center->addObserver(this, sel_registerName("onViewNeedsRebinding:"),
                        DUIMKSCoordinatedViewNeedsRebindingNotification, view);
    center->addObserver(this, sel_registerName("onViewFrameChanged:"),
                        NSViewGlobalFrameDidChangeNotification, view);
    NeedsDisplay(view);
}

void DUIMKSWindowViewCoordinator::unregisterView(id view)
{
    // Holds the view until its last use here.
    const NSHolder<DUIMKSViewState> state(stateForView(view));
    if (state == nullptr) {
        return;
    }
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->removeObserver(this, DUIMKSCoordinatedViewWillDrawNotification, view);
    center->removeObserver(this, DUIMKSCoordinatedViewNeedsRebindingNotification, view);
    center->removeObserver(this, NSViewGlobalFrameDidChangeNotification, view);
    // Done while the state is still in the map: it stops observing the screen if no other view
    // shows it.
    setScreen(nullptr, view);
    // Lifts a freeze left by a redraw still in flight. The completion that arrives later finds no
    // state and could not lift it any more.
    setUpdatesDisabled(false, view);
    viewState.erase(view);
    if (mks != nullptr) {
        mks->unregisterView(view);
    }
}

// Each screen is observed once, however many views show it.
void DUIMKSWindowViewCoordinator::setScreen(DUIMKSScreen *screen, id view)
{
    DUIMKSViewState *state = stateForView(view);
    if (state == nullptr || state->mksScreen() == screen) {
        return;
    }
    // Keeps the old screen alive after the state lets go of it, as its observers may still have to
    // be removed below.
    const NSHolder<DUIMKSScreen> old(state->mksScreen());
    // Cleared first so that the loop, which also visits this view, counts only the other ones.
    // With A and B both on screen S, moving A to T finds S still on B and keeps its observers,
    // while T is new and gets them.
    state->setMksScreen(nullptr);
    bool oldShownElsewhere = false;
    bool newShownElsewhere = false;
    for (const auto &[other, otherState] : viewState) {
        oldShownElsewhere = oldShownElsewhere || (old != nullptr && otherState->mksScreen() == old);
        newShownElsewhere =
            newShownElsewhere || (screen != nullptr && otherState->mksScreen() == screen);
    }
    if (old != nullptr && !oldShownElsewhere) {
        old->removeObserver(this, "size");
        old->removeObserver(this, "root");
    }
    if (screen != nullptr && !newShownElsewhere) {
        screen->addObserver(this, "size");
        screen->addObserver(this, "root");
    }
    state->setMksScreen(screen);
    NeedsDisplay(view);
}

// An empty rect stands for the whole screen; redrawView fills it in at draw time, so it follows
// later size changes.
void DUIMKSWindowViewCoordinator::setRect(NSRect rect, id view)
{
    if (DUIMKSViewState *state = stateForView(view)) {
        state->mksScreenRect = rect;
        NeedsDisplay(view);
    }
}

void DUIMKSWindowViewCoordinator::setRegion(const _Region *region, id view)
{
    if (DUIMKSViewState *state = stateForView(view)) {
        state->setRegion(region);
        NeedsDisplay(view);
    }
}

void DUIMKSWindowViewCoordinator::setWindowGroupID(int groupID, id view)
{
    DUIMKSViewState *state = stateForView(view);
    if (state != nullptr && state->windowGroupID != groupID) {
        state->windowGroupID = groupID;
        NeedsDisplay(view);
    }
}

// A view without its own switch freezes the whole display; those freezes nest.
void DUIMKSWindowViewCoordinator::setUpdatesDisabled(bool disabled, id view)
{
    DUIMKSViewState *state = stateForView(view);
    // Repeating the current value is ignored, so each view adds at most one level to the nested
    // display freeze and takes back just that one.
    if (state == nullptr || state->updatesDisabled == disabled) {
        return;
    }
    state->updatesDisabled = disabled;
    DUIMKSRegisteredView *v = Coordinated(view);
    if (v != nullptr && v->setScreenUpdatesDisabled(disabled)) {
        return;
    }
    if (disabled) {
        NSDisableScreenUpdates();
    } else {
        NSEnableScreenUpdates();
    }
}

void DUIMKSWindowViewCoordinator::setRedrawPending(bool pending, id view)
{
    DUIMKSViewState *state = stateForView(view);
    if (state == nullptr) {
        return;
    }
    // The observed value is the answer of redrawPending() over all views, so observers are
    // notified around the change of a single view's flag. The view itself is told last, when the
    // state already holds the new value.
    willChangeValueForKey("redrawPending");
    state->redrawPending = pending;
    didChangeValueForKey("redrawPending");
    if (DUIMKSRegisteredView *v = Coordinated(view)) {
        v->setRedrawPending(pending);
    }
}

bool DUIMKSWindowViewCoordinator::redrawPending() const
{
    for (const auto &[view, state] : viewState) {
        if (state->redrawPending) {
            return true;
        }
    }
    return false;
}

// Only leaves a mark; the rebinding goes out with the next transaction, in CommitRedraw.
void DUIMKSWindowViewCoordinator::rebindView(id view)
{
    if (DUIMKSViewState *state = stateForView(view)) {
        NeedsDisplay(view);
        state->needsRebinding = true;
    }
}

// Freezes updates before the view changes size. On true the freeze stays until the next redraw
// completes, fails to start or clears the view. False means an unknown view or a redraw in flight,
// and nothing was changed.
bool DUIMKSWindowViewCoordinator::viewWillResize(id view)
{
    DUIMKSViewState *state = stateForView(view);
    if (state == nullptr || state->redrawPending) {
        return false;
    }
    setUpdatesDisabled(true, view);
    return true;
}

void DUIMKSWindowViewCoordinator::ClearView(id view, DUIMKSViewState *state)
{
    (void)state;
    if (DUIMKSRegisteredView *v = Coordinated(view)) {
        v->clearView();
    }
    // No transaction follows a clear, so a freeze taken by viewWillResize has to end here.
    setUpdatesDisabled(false, view);
}

void DUIMKSWindowViewCoordinator::redrawView(id view)
{
    DUIMKSViewState *state = stateForView(view);
    DUIMKSRegisteredView *v = Coordinated(view);
    if (state == nullptr || v == nullptr) {
        return;
    }
    // However many draws come in while one is pending, they collapse into a single flag, and
    // onSurfaceRepaintDone asks for one more display.
    if (state->redrawPending) {
        state->delayedDisplay = true;
        return;
    }
    DUIMKSScreen *screen = state->mksScreen();
    const NSSize screenSize = screen != nullptr ? screen->size() : NSSize();
    const NSRect frame = v->frame();
    // A view without width or height has no part of the screen to show.
    if (mks == nullptr || !mks->present() || !(screenSize.height > 0) || !(screenSize.width > 0) ||
        !(frame.size.width > 0) || !(frame.size.height > 0)) {
        ClearView(view, state);
        return;
    }
    // Held across the asynchronous paint; CommitRedraw lifts it if no transaction can be started,
    // otherwise the completion does.
    setUpdatesDisabled(true, view);
    const NSRect visible = v->visibleRect().value_or(frame);
    NSRect src = state->mksScreenRect;
    if (NSIsEmptyRect(src)) {
        src.size = screenSize;
        // Screen ID -1 starts at the screen's root point, every other screen at 0,0.
        src.origin = screen->screenID() == -1 ? screen->root() : NSPoint();
    }
    // Share of the view that is visible; the size check above rules out a division by zero.
    const CGFloat rw = visible.size.width / frame.size.width;
    const CGFloat rh = visible.size.height / frame.size.height;
    // The scroller value, 0 to 1, spreads the hidden part of the source before the visible part.
    // With a frame 800 wide, 400 of it visible and a source 1600 wide at 0, w is 800, and a
    // scroller at 0.5 gives x = 400. When everything is visible the hidden part is 0 and the
    // scroller has no effect.
    const CGFloat hs = v->horizontalScrollerValue().value_or(1.0f);
    const CGFloat vs = v->verticalScrollerValue().value_or(1.0f);
    const CGFloat w = rw * src.size.width;
    const CGFloat x = (src.size.width - w) * hs + src.origin.x;
    const CGFloat h = rh * src.size.height;
    const CGFloat y = vs * (src.size.height - h) + src.origin.y;
    // Rounding to whole pixels grows the rect outwards, so it is cut back to the source
    // afterwards.
    CommitRedraw(view, state, visible,
                 NSIntersectionRect(src, NSIntegralRect(NSMakeRect(x, y, w, h))));
}

// Relies on redrawView having checked the console, the view and the screen, and having disabled
// updates.
void DUIMKSWindowViewCoordinator::CommitRedraw(id view, DUIMKSViewState *state, NSRect visible,
                                               NSRect source)
{
    DUIMKSRegisteredView *v = Coordinated(view);
    const NSRect integral = NSIntegralRect(visible);
    // The destination lies below the origin: a visible area of 640 by 480 becomes (0, -480, 640,
    // 480).
    const NSRect dest =
        NSMakeRect(0, -integral.size.height, integral.size.width, integral.size.height);
    // Has to be read before the transaction sets a new destination; it decides below whether an
    // explicit rebind is sent.
    const bool sameDestination = NSEqualRects(dest, mks->destinationRectForView(view));
    // Set before the commit, so the completion finds the view pending whenever it comes. Without a
    // transaction no completion follows, and both states are undone at once.
    setRedrawPending(true, view);
    DUIMKSViewTransaction *t = mks->beginTransaction();
    if (t == nullptr) {
        setUpdatesDisabled(false, view);
        setRedrawPending(false, view);
        return;
    }
    // A resize made the view a new surface: the VM process paints that one from now on.
    if (std::optional<int> current = v->currentSurfaceID()) {
        state->surfaceID = *current;
    }
    t->setDestinationForView(view, dest, v->windowNumber(), state->surfaceID);
    t->setSourceForView(view, source, state->mksScreen()->screenID());
    t->setGroupForView(view, state->windowGroupID);
    if (state->regionChanged) {
        // Stays null when the view has no region, which is passed on as no clip.
        _Region *copy = nullptr;
        if (state->region() != nullptr) {
            copy = Region_Create(nullptr, 0);
            if (copy != nullptr && Region_Copy(copy, state->region())) {
                // Moves the clip by the same offset as the destination, -480 for a height of 480.
                // The limit keeps a huge height from overflowing the 32-bit conversion. The stored
                // region stays unshifted, so the next height can be applied to it afresh.
                const CGFloat shift = integral.size.height;
                Region_Translate(copy, 0, shift >= 2147483647.0 ? -2147483647 : -int32(shift));
            }
        }
        t->setDestClipRegionForView(view, copy);
        if (copy != nullptr) {
            Region_Destroy(copy);
        }
        state->regionChanged = false;
    }
    if (state->needsRebinding) {
        // The request is used up either way; with a changed destination, setDestinationForView
        // above already carries the surface and no separate rebind is sent.
        state->needsRebinding = false;
        if (sameDestination) {
            t->rebindView(view);
        }
    }
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    // The completion gets only this dictionary, so the view travels in it to lead back to its
    // state.
    context->setAnyObject(view, kView);
    SEL done = sel_registerName("onSurfaceRepaintDone:");
    mks->commitTransaction(t, this, done, done, context);
}

// Success and failure alike: the view leaves its pending state and its updates come back.
void DUIMKSWindowViewCoordinator::onSurfaceRepaintDone(id contextInfo)
{
    auto *context = dynamic_cast<NSDictionary *>(contextInfo);
    id view = context != nullptr ? context->objectForKey(kView) : nullptr;
    DUIMKSViewState *state = stateForView(view);
    // The view may have been unregistered while the paint was under way; unregisterView has then
    // already lifted the freeze.
    if (state == nullptr) {
        return;
    }
    if (state->delayedDisplay) {
        state->delayedDisplay = false;
        NeedsDisplay(view);
    }
    setUpdatesDisabled(false, view);
    setRedrawPending(false, view);
}

void DUIMKSWindowViewCoordinator::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (object == mks && keyPath == "present") {
        // Without a present guest display the old picture must go at once, so the views are
        // cleared directly instead of waiting for a draw.
        if (!mks->present()) {
            for (const auto &[view, state] : viewState) {
                if (DUIMKSRegisteredView *v = Coordinated(view)) {
                    v->clearView();
                }
            }
        }
        return;
    }
    if (keyPath == "size" || keyPath == "root") {
        for (const auto &[view, state] : viewState) {
            // No early exit after a match, as several views can show the same screen and share its
            // one observation.
            if (static_cast<id>(state->mksScreen()) == object) {
                NeedsDisplay(view);
            }
        }
        return;
    }
    NSObject::observeValueForKeyPath(keyPath, object);
}

void DUIMKSWindowViewCoordinator::onWorkspaceDidWake()
{
    for (const auto &[view, state] : viewState) {
        NeedsDisplay(view);
    }
}

void DUIMKSWindowViewCoordinator::onViewWillDraw(id notification)
{
    redrawView(NotificationObject(notification));
}

void DUIMKSWindowViewCoordinator::onViewNeedsRebinding(id notification)
{
    rebindView(NotificationObject(notification));
}

// The destination and the visible share are both derived from the frame, so a changed frame needs
// a new transaction.
void DUIMKSWindowViewCoordinator::onViewFrameChanged(id notification)
{
    NeedsDisplay(NotificationObject(notification));
}
