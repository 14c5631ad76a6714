/*
 * Connects one Seamwork window with the Docker window that shows it. Calls from the Seamwork side
 * become VMIPC messages, mostly about uuid_, while setGuestApp and closeWindow are addressed to
 * the whole VM. Messages from the Docker come in through onMessage, which finds the handler in
 * kHandlers, and the handler passes them on to window_. Mouse events also drive a small state
 * machine that notices when a drag leaves the guest window and then asks dnd_ for the detection
 * window. The window and surface numbers are -1 until the Docker connects and again after it
 * disconnects or the window is closed.
 */
#include "duiDockerWindowProxy.h"

#include "appKitResponder.h"
#include "duiDnD.h"
#include "duiDockerListening.h"
#include "duiDockerMessage.h"
#include "duiSeamworkMgr.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "seamworkWindow.h"
#include "vmipc.h"

namespace {

using dui::docker::Info;
using dui::docker::StringFromRect;
using dui::docker::TruncatedInt;
using ns::String;

// The subtype that marks an application-defined event as a scroll-wheel event in
// MouseEventFromInfo.
constexpr short kWheelSubtype = 99;

// A button press leads to kArmedInside from any state, and a release to kIdle. In between, drags
// switch between kArmedInside and kOutside as the pointer crosses the edge of the region recorded
// at the press. kAbandoned lasts until the next press or release.
enum DragState { kIdle = 0, kArmedInside = 1, kOutside = 2, kAbandoned = 3 };

NSMutableDictionary *Dictionary()
{
    return NSMutableDictionary::dictionary();
}

// Box by box, each box's info included.
bool SameBoxes(const _Region *a, const _Region *b)
{
    // Equal counts are needed before the loop indexes both lists. The comparison goes by position,
    // so the same area cut into different boxes counts as different.
    const int n = Region_NumRects(a);
    if (n != Region_NumRects(b)) {
        return false;
    }
    const _Box *x = Region_Boxes(a);
    const _Box *y = Region_Boxes(b);
    for (int i = 0; i < n; i++) {
        if (x[i].x1 != y[i].x1 || x[i].y1 != y[i].y1 || x[i].x2 != y[i].x2 || x[i].y2 != y[i].y2 ||
            x[i].info.type != y[i].info.type || x[i].info.words[0] != y[i].info.words[0] ||
            x[i].info.words[1] != y[i].info.words[1] || x[i].info.words[2] != y[i].info.words[2]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// In the order they are registered.
const dui::docker::Listened<DUIDockerWindowProxy> DUIDockerWindowProxy::kHandlers[] = {
    {"mouseEvent", "onMouseEvent:", &DUIDockerWindowProxy::onMouseEvent},
    {"mouseEntered", "onMouseEntered:", &DUIDockerWindowProxy::onMouseEntered},
    {"mouseExited", "onMouseExited:", &DUIDockerWindowProxy::onMouseExited},
    {"hostOrderFront", "onHostOrderFront:", &DUIDockerWindowProxy::onHostOrderFront},
    {"hostUnminimized", "onHostUnminimized:", &DUIDockerWindowProxy::onHostUnminimized},
    {"hostMinimize", "onHostMinimize:", &DUIDockerWindowProxy::onHostMinimize},
    {"hostMaximize", "onHostMaximize:", &DUIDockerWindowProxy::onHostMaximize},
    {"connectWindow", "onConnectWindow:", &DUIDockerWindowProxy::onConnectWindow},
    {"disconnectWindow", "onDisconnectWindow:", &DUIDockerWindowProxy::onDisconnectWindow},
    {"windowWillDraw", "onWindowWillDraw:", &DUIDockerWindowProxy::onWindowWillDraw},
    {"rebindWindow", "onRebindWindow:", &DUIDockerWindowProxy::onRebindWindow},
    {"didBecomeKey", "onDidBecomeKey:", &DUIDockerWindowProxy::onDidBecomeKey},
    {"didResignKey", "onDidResignKey:", &DUIDockerWindowProxy::onDidResignKey},
};

const NSClassInfo &DUIDockerWindowProxy::Class()
{
    static const NSClassInfo info("DUIDockerWindowProxy", &NSObject::Class(),
                                  dui::docker::ListenedMethods(kHandlers));
    return info;
}

NS_REGISTER_CLASS(DUIDockerWindowProxy);

DUIDockerWindowProxy *DUIDockerWindowProxy::initWithSeamworkWindow(dui::SeamworkWindow *window,
                                                                   DUIDnD *dnd, NSString *vmUUID)
{
    windowID_ = -1;
    surfaceID_ = -1;
    window_ = window;
    dnd_.reset(dnd);
    vmUUID_ = ns::Text(vmUUID);
    // Starts out empty rather than null, so a drag event that arrives before any press has a
    // region to compare with.
    lastGuestRegion_ = Region_Create(nullptr, 0);
    // Identifier and window number are joined without a separator: "vm-a" and window 7 give
    // "vm-a7". This has to be set before listening starts, as it is the object the messages are
    // registered for.
    uuid_ = vmUUID_ + std::to_string(window->GetWindowId());
    listenForDockerMessages(true);
    return this;
}

DUIDockerWindowProxy::~DUIDockerWindowProxy()
{
    // Stops the handlers before the region they use is destroyed.
    listenForDockerMessages(false);
    if (lastGuestRegion_ != nullptr) {
        Region_Destroy(lastGuestRegion_);
    }
    window_ = nullptr;
}

void DUIDockerWindowProxy::listenForDockerMessages(bool listen)
{
    dui::docker::SetListening(this, kHandlers, uuid_, listen, &listening_);
}

void DUIDockerWindowProxy::onMessage(const char *name, NSNotification *message)
{
    // The handlers use window_ directly, and Deliver does the same with the message, so both rely
    // on this test.
    if (message != nullptr && window_ != nullptr) {
        dui::docker::Deliver(this, kHandlers, name, message);
    }
}

// ---- to the Docker ----

void DUIDockerWindowProxy::Post(const char *name, NSDictionary *info, bool synchronously)
{
    if (synchronously) {
        VMIPC_PostMessageSynchronously(name, uuid_.c_str(), info);
    } else {
        VMIPC_PostMessage(name, uuid_.c_str(), info);
    }
}

void DUIDockerWindowProxy::setGuestApp(NSString *uri)
{
    NSMutableDictionary *d = Dictionary();
    d->setObject(uri, "execPath");
    // The message is about the VM, so the window's own identifier travels inside it; it is the
    // object that later window messages are about.
    d->setObject(String(uuid_), "windowUUID");
    d->setObject(StringFromRect(window_->GetHostFrame()), "rect");
    d->setObject(NSNumber::numberWithBool(window_->IsMinimized()), "isMinimized");
    VMIPC_PostMessage("setGuestApp", vmUUID_.c_str(), d);
}

void DUIDockerWindowProxy::setTitle(NSString *title)
{
    NSMutableDictionary *d = Dictionary();
    d->setObject(title, "title");
    Post("windowTitle", d, false);
}

void DUIDockerWindowProxy::setFrame(NSRect rect)
{
    NSMutableDictionary *d = Dictionary();
    d->setObject(StringFromRect(rect), "rect");
    Post("setFrame", d, true);
}

void DUIDockerWindowProxy::setNeedsDisplay(bool needsDisplay)
{
    NSMutableDictionary *d = Dictionary();
    d->setObject(NSNumber::numberWithBool(needsDisplay), "needsDisplay");
    Post("setNeedsDisplay", d, false);
}

void DUIDockerWindowProxy::orderWindowAboveWindow(dui::SeamworkWindow *other)
{
    // One number covers three cases: 0 for no other window, -1 for another window whose proxy is
    // missing or not connected, and otherwise that window's Docker window number.
    int otherID = 0;
    if (other != nullptr) {
        DUIDockerWindowProxy *proxy = other->GetDockerWindowProxy();
        otherID = proxy != nullptr && proxy->isConnected() ? proxy->windowID() : -1;
    }
    NSMutableDictionary *d = Dictionary();
    d->setObject(NSNumber::numberWithInt(otherID), "otherWindowID");
    Post("orderWindow", d, true);
}

void DUIDockerWindowProxy::miniaturize()
{
    Post("miniaturize", nullptr, true);
}

void DUIDockerWindowProxy::deminiaturize()
{
    Post("deminiaturize", nullptr, true);
}

void DUIDockerWindowProxy::setExposeHidden(bool hidden)
{
    NSMutableDictionary *d = Dictionary();
    d->setObject(NSNumber::numberWithBool(hidden), "isExposeHidden");
    Post("exposeHidden", d, false);
}

void DUIDockerWindowProxy::refreshRegion(const _Region *shape)
{
    // Null posts no dictionary at all, while an empty region posts "region" with an empty array,
    // so the two remain distinct.
    if (shape == nullptr) {
        Post("refreshRegion", nullptr, false);
        return;
    }
    NSMutableArray *boxes = NSMutableArray::array();
    const _Box *b = Region_Boxes(shape);
    for (int i = 0, n = Region_NumRects(shape); i < n; i++) {
        // A box holds two corners, the rectangle an origin and a size: corners (10, 20) and (110,
        // 70) become {{10, 20}, {100, 50}}. Casting x2 and y2 first makes the subtraction run in
        // CGFloat, so it cannot overflow an integer type.
        boxes->addObject(StringFromRect(
            NSMakeRect(b[i].x1, b[i].y1, CGFloat(b[i].x2) - b[i].x1, CGFloat(b[i].y2) - b[i].y1)));
    }
    NSMutableDictionary *d = Dictionary();
    d->setObject(boxes, "region");
    Post("refreshRegion", d, false);
}

void DUIDockerWindowProxy::orderOut()
{
    Post("orderOut", nullptr, true);
}

void DUIDockerWindowProxy::close()
{
    NSMutableDictionary *d = Dictionary();
    d->setObject(String(uuid_), "windowUUID");
    // Addressed to the VM like setGuestApp, with the window named inside. Unlike disconnect(),
    // this does not call ClearDockerWindow, and listening goes on until the destructor.
    VMIPC_PostMessage("closeWindow", vmUUID_.c_str(), d);
    windowID_ = -1;
    surfaceID_ = -1;
}

void DUIDockerWindowProxy::setTopmost(bool topmost)
{
    NSMutableDictionary *d = Dictionary();
    d->setObject(NSNumber::numberWithBool(topmost), "isTopmost");
    Post("setTopmost", d, false);
}

void DUIDockerWindowProxy::setScreenUpdatesDisabled(bool disabled)
{
    NSMutableDictionary *d = Dictionary();
    d->setObject(NSNumber::numberWithBool(disabled), "disabled");
    Post("setScreenUpdatesDisabled", d, true);
}

void DUIDockerWindowProxy::synchronizeWindowAttributes()
{
    // All values are read from window_ at this moment, so the message does not depend on which
    // single updates were posted before.
    NSMutableDictionary *d = Dictionary();
    d->setObject(StringFromRect(window_->GetHostFrame()), "rect");
    d->setObject(window_->GetTitleString(), "title");
    d->setObject(NSNumber::numberWithBool(window_->IsHiddenFromExpose()), "isExposeHidden");
    d->setObject(NSNumber::numberWithBool(window_->IsMinimized()), "isMinimized");
    d->setObject(NSNumber::numberWithBool(window_->IsTopmost()), "isTopmost");
    Post("synchronize", d, false);
}

// ---- from the Docker ----

NSEvent *DUIDockerWindowProxy::MouseEventFromInfo(const Info &info)
{
    const int type = info.Int("eventType");
    const NSPoint location = NSMakePoint(info.Float32("posX"), info.Float32("posY"));
    // Read as 64 bits and then cut down, because Int() would saturate a mask with bit 31 set to
    // INT_MAX and so change its flags.
    const unsigned modifiers = unsigned(info.Integer("modifiers"));
    if (type == NSEventTypeScrollWheel) {
        // A wheel event goes on as an application-defined one with the deltas as its data,
        // truncated toward zero: 2.9 gives 2 and -0.6 gives 0.
        return NSEvent::otherEvent(NSEventTypeApplicationDefined, location, modifiers, 0,
                                   kWheelSubtype, TruncatedInt(info.Float32("deltaX")),
                                   TruncatedInt(info.Float32("deltaY")));
    }
    return NSEvent::mouseEvent(type, location, modifiers, 0, info.Int("clickCount"));
}

void DUIDockerWindowProxy::onMouseEvent(const Info &info)
{
    NSEvent *event = MouseEventFromInfo(info);
    // The window gets each event before the drag state reacts to it. Wheel events then match no
    // case below, since their type has been replaced.
    window_->OnDockerMouseEvent(event);
    switch (event->type()) {
        case NSEventTypeLeftMouseDown:
        case NSEventTypeRightMouseDown:
        case NSEventTypeOtherMouseDown:
            dragSourceMouseDown();
            break;
        case NSEventTypeLeftMouseUp:
        case NSEventTypeRightMouseUp:
        case NSEventTypeOtherMouseUp:
            dragSourceMouseUp();
            break;
        case NSEventTypeLeftMouseDragged:
        case 7:   // right mouse dragged
        case 27:  // other mouse dragged
            dragSourceMouseDragged(event->locationInWindow());
            break;
        default:
            break;
    }
}

void DUIDockerWindowProxy::onMouseEntered(const Info &)
{
    window_->OnDockerMouseEntered();
}

void DUIDockerWindowProxy::onMouseExited(const Info &)
{
    window_->OnDockerMouseExited();
}

void DUIDockerWindowProxy::onHostOrderFront(const Info &)
{
    window_->GetDuiSeamworkMgr()->RaiseWindow(window_);
}

void DUIDockerWindowProxy::onHostUnminimized(const Info &)
{
    // Only emits the request, as do the minimize and maximize handlers; none of them changes the
    // window's state itself.
    window_->unminimizeRequested.emit();
}

void DUIDockerWindowProxy::onHostMinimize(const Info &)
{
    window_->minimizeRequested.emit();
}

void DUIDockerWindowProxy::onHostMaximize(const Info &)
{
    window_->maximizeRequested.emit();
}

void DUIDockerWindowProxy::onConnectWindow(const Info &info)
{
    windowID_ = info.Int("windowID");
    surfaceID_ = info.Int("surfaceID");
    // Called after both numbers are stored, so code it reaches can already use them.
    window_->OnDockerConnectWindow();
}

void DUIDockerWindowProxy::onDisconnectWindow(const Info &)
{
    disconnect();
}

void DUIDockerWindowProxy::disconnect()
{
    // Reset before the window is told, so ClearDockerWindow runs with the old numbers already
    // gone.
    windowID_ = -1;
    surfaceID_ = -1;
    window_->ClearDockerWindow();
}

void DUIDockerWindowProxy::onWindowWillDraw(const Info &info)
{
    // Stored before the window is told, so the new frame is in place while OnDockerWillDraw runs.
    // Missing or malformed text gives the zero rectangle.
    frame_ = info.Rect("frame");
    window_->OnDockerWillDraw();
}

void DUIDockerWindowProxy::onRebindWindow(const Info &)
{
    window_->OnDockerRebindWindow();
}

void DUIDockerWindowProxy::onDidBecomeKey(const Info &)
{
    window_->OnDockerDidBecomeKey();
}

void DUIDockerWindowProxy::onDidResignKey(const Info &)
{
    window_->OnDockerDidResignKey();
}

// ---- drags that start in the guest window ----

void DUIDockerWindowProxy::dragSourceMouseDown()
{
    // Records the visible region at the press; the drags that follow are measured against this
    // copy, not against the current shape.
    window_->GetVisibleRegion(lastGuestRegion_);
    dndDraggingState_ = kArmedInside;
}

void DUIDockerWindowProxy::dragSourceMouseUp()
{
    // Done in every state, so the detection window is withdrawn even if the pointer came back
    // inside or the drag was abandoned.
    updateGuestDnDWindow(false);
    dndDraggingState_ = kIdle;
}

void DUIDockerWindowProxy::dragSourceMouseDragged(NSPoint point)
{
    if (dndDraggingState_ == kAbandoned) {
        return;
    }
    _Region *current = Region_Create(nullptr, 0);
    window_->GetVisibleRegion(current);
    const bool changed = !SameBoxes(current, lastGuestRegion_);
    // The temporary region is owned here and freed before the branch, so both ways out leave
    // nothing behind.
    Region_Destroy(current);
    // A region that differs from the one at the press, as when the drag moves or resizes the
    // window itself, ends the watch: the pointer's place relative to the old region no longer
    // tells whether something is being dragged out.
    if (changed) {
        dndDraggingState_ = kAbandoned;
        updateGuestDnDWindow(false);
        return;
    }
    // The region is in guest coordinates, so the host point is converted before the test.
    const NSPoint guest = window_->HostToGuestPoint(point);
    const bool inside = Region_PointInRegion(lastGuestRegion_, TruncatedInt(guest.x),
                                             TruncatedInt(guest.y), nullptr);
    // Acts only on crossings. With a region from (0, 0) to (100, 100), a drag to (120, 50) shows
    // the detection window once, and moving on to (150, 50) does nothing. Going back to (50, 50)
    // re-arms without hiding it, so the next exit shows it again. In kIdle neither branch matches,
    // so a drag without a press has no effect.
    if (inside && dndDraggingState_ == kOutside) {
        dndDraggingState_ = kArmedInside;
    } else if (!inside && dndDraggingState_ == kArmedInside) {
        updateGuestDnDWindow(true);
        dndDraggingState_ = kOutside;
    }
}

void DUIDockerWindowProxy::updateGuestDnDWindow(bool show)
{
    // Without a drag-and-drop object the states still advance, but nothing is shown or hidden.
    if (dnd_ == nullptr) {
        return;
    }
    const unsigned id = window_->GetWindowId();
    // Window number 0 counts as no window, so a request to show it turns into hiding.
    if (show && id != 0) {
        dnd_->sourceUpdateSeamworkDetWnd(true, id);
    } else {
        dnd_->sourceUpdateSeamworkDetWnd(false, 0);
    }
}
