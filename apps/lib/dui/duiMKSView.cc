/*
 * Hosts the guest's screen in a window: the console paints the surface of an OpenGL context, and
 * the view composes it with the background and carries input, grabs and drags between window and
 * console. setMKS() ties it to a console; the default notification center carries the requests to
 * redraw or rebind. Clicks, crossings of the tracking rect and the loss of key status meet in
 * updateGrabState(), which asks for the grab or softens it, and the result comes back through the
 * observed grabState. Changes of frame, bounds or window rebuild the tracking rect.
 */
#include "duiMKSView.h"

#include <algorithm>
#include <cmath>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitGraphicsContext.h"
#include "appKitResponder.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "borderlessWindow.h"
#include "cuiText.h"
#include "duiDnD.h"
#include "duiMKS.h"
#include "foundationNotificationCenter.h"
#include "log.h"

namespace {

// The background colour as the window's premultiplied 0xAARRGGBB pixel; nil is black.
uint32 BackgroundPixel(const NSColor *color)
{
    if (color == nullptr) {
        return 0xFF000000;
    }
    // Clamping keeps a component outside 0 to 1 from spilling into the neighbouring channel. White
    // at alpha 0.5 gives 127.5 in each channel, rounded to 128, so the pixel is 0x80808080.
    const CGFloat alpha = std::clamp(color->alphaComponent(), 0.0, 1.0);
    auto channel = [alpha](CGFloat c) {
        return uint32(lround(std::clamp(c, 0.0, 1.0) * alpha * 255));
    };
    return uint32(lround(alpha * 255)) << 24 | channel(color->redComponent()) << 16 |
           channel(color->greenComponent()) << 8 | channel(color->blueComponent());
}

const uint32 kBlack = 0xff000000;
// Buttons 0 to 4.
const unsigned kButtonsMask = 0x1f;
// What the host may do with a guest drag outside the application.
const NSDragOperation kSourceOperations =
    NSDragOperationCopy | NSDragOperationGeneric | NSDragOperationMove;
// The longest wait for one event while promised files are copied, so the end of the copy is
// noticed soon even when no events come.
const CFTimeInterval kPromisedFilesWaitStep = 0.1;

// The pointer rectangle handed to the drag-and-drop object: 32 x 32 around the point.
NSRect PointerRect(NSPoint p)
{
    // The point (100, 50) gives a rectangle from (84, 34) to (116, 66).
    return NSMakeRect(p.x - 16, p.y - 16, 32, 32);
}

NSArgument Nothing()
{
    return NSArgument();
}

}  // namespace

const NSClassInfo &DUIMKSView::Class()
{
    // The notification centers call these methods by selector name, so a name passed to
    // addObserver in this class needs its entry here.
    static const NSClassInfo info("DUIMKSView", &NSView::Class(),
                                  {{"onWindowKeyChanged:", "v@:@",
                                    [](id self, NSInvocation &) {
                                        static_cast<DUIMKSView *>(self)->onWindowKeyChanged();
                                        return Nothing();
                                    }},
                                   {"onWindowScreenChanged:", "v@:@",
                                    [](id self, NSInvocation &) {
                                        static_cast<DUIMKSView *>(self)->onWindowScreenChanged();
                                        return Nothing();
                                    }},
                                   {"onUserSessionChanged:", "v@:@", [](id self, NSInvocation &) {
                                        static_cast<DUIMKSView *>(self)->onUserSessionChanged();
                                        return Nothing();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(DUIMKSView);

DUIMKSView *DUIMKSView::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    // The guest's screen, as a screen reader names it.
    setAccessibilityRole(AppKitAccessibleCanvas);
    setAccessibilityLabel(
        cui::GetLocalString("@&!*@*@(msg.dui.mksView.screen)Virtual machine screen").c_str());
    mContext = CGLContext_Create();
    // Without a context there is no usable view, so callers must go on with the returned pointer
    // and not with the one they called this on.
    if (mContext == nullptr) {
        return nullptr;
    }
    CGLContext_Clear(mContext, kBlack);
    return this;
}

DUIMKSView::~DUIMKSView()
{
    invalidateTrackableProxy();
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // The session notification is registered with the workspace's own center, which the line above
    // does not touch; this call removes it together with the grabState observer.
    setMKS(nullptr);
    setBackgroundColor(nullptr);
    CGLContext_Destroy(mContext);
}

DUITrackableProxy *DUIMKSView::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIMKSView::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

void DUIMKSView::setMKS(DUIMKS *console)
{
    NSNotificationCenter *workspace = NSWorkspace::sharedWorkspace()->notificationCenter();
    if (mMks != nullptr) {
        mMks->removeObserver(this, "grabState");
        // The holder gives its reference to the autorelease pool instead of releasing it. Setting
        // the console that is already set works as well, since it is still alive for the reset()
        // below.
        mMks.leak()->autorelease();  // a caller within the console's own call may still use it
        unregisterDraggedTypes();
        workspace->removeObserver(this, NSWorkspaceSessionDidBecomeActiveNotification);
    }
    if (console == nullptr) {
        return;
    }
    mMks.reset(console);
    mMks->addObserver(this, "grabState");
    // A console without a drag-and-drop object leaves the view with no registered types, so it is
    // no drop target.
    if (DUIDnD *drags = mMks->dnd()) {
        registerForDraggedTypes(drags->supportedTypes());
    }
    workspace->addObserver(this, sel_registerName("onUserSessionChanged:"),
                           NSWorkspaceSessionDidBecomeActiveNotification, nullptr);
}

int DUIMKSView::windowNumber() const
{
    return window() != nullptr ? window()->windowNumber() : 0;
}

std::optional<int> DUIMKSView::currentSurfaceID() const
{
    CGSConnectionID cid = 0;
    CGSWindowID wid = windowNumber();
    CGSSurfaceID sid = 0;
    // Only looks: unlike surfaceID() it never displays the view to get a surface, and a surface id
    // of 0 counts as none.
    if (CGLGetSurface(mContext, &cid, &wid, &sid) != kCGLNoError || sid == 0) {
        return std::nullopt;
    }
    return int(sid);
}

// A surface not made yet is made by displaying the view once.
int DUIMKSView::surfaceID()
{
    CGSConnectionID cid = 0;
    CGSWindowID wid = windowNumber();
    CGSSurfaceID sid = 0;
    CGLError error = CGLGetSurface(mContext, &cid, &wid, &sid);
    if (sid == 0) {
        display();
        // The first call got wid by address and may have changed it, so it is set anew before the
        // second try.
        wid = windowNumber();
        error = CGLGetSurface(mContext, &cid, &wid, &sid);
    }
    if (error != kCGLNoError) {
        Warning("%s: Couldn't get surface for window %d, error %d.\n", "-[DUIMKSView surfaceID]",
                wid, error);
        return 0;
    }
    // Still 0 when the second try reported no error but found no surface, so callers read 0 as
    // none in either case.
    return sid;
}

void DUIMKSView::update()
{
    const NSSize size = frame().size;
    // A negative size is taken as 0, because converting a negative floating-point value to an
    // unsigned one has no defined result. The drawable has been set anew, so whoever paints into
    // it is told to bind again.
    CGLContext_SetDrawable(mContext, windowNumber(), uint32(std::max(size.width, 0.0)),
                           uint32(std::max(size.height, 0.0)));
    PostNeedsRebinding();
}

void DUIMKSView::display()
{
    // Without a surface drawRect() would have only background to show, so the drawable is set up
    // first.
    if (CGLContext_GetSurfaceObject(mContext) == nullptr) {
        update();
    }
    drawRect(bounds());
}

// The console paints the surface; the background shows only where it does not (a fill
// over the surface would hide the guest).
void DUIMKSView::drawRect(NSRect rect)
{
    OpenGLSurface *surface = CGLContext_GetSurfaceObject(mContext);
    AppKitGraphicsContext *context = AppKitGraphicsContext::Current();
    if (context != nullptr) {
        // No surface counts as size 0 x 0; the guest's part is then empty and the whole rect gets
        // the background.
        const uint32 width = surface != nullptr ? OpenGLSurface_GetWidth(surface) : 0;
        const uint32 height = surface != nullptr ? OpenGLSurface_GetHeight(surface) : 0;
        const NSRect guest = NSIntersectionRect(
            NSMakeRect(bounds().origin.x, bounds().origin.y, width, height), rect);
        const uint32 fill = BackgroundPixel(mBackgroundColor.get());
        if (NSIsEmptyRect(guest)) {
            context->fillRect(rect, fill);
        } else {
            // The strips of the rect beside, below and above the guest's part.
            const NSRect strips[] = {
                NSMakeRect(rect.origin.x, rect.origin.y, guest.origin.x - rect.origin.x,
                           rect.size.height),
                NSMakeRect(NSMaxX(guest), rect.origin.y, NSMaxX(rect) - NSMaxX(guest),
                           rect.size.height),
                NSMakeRect(guest.origin.x, rect.origin.y, guest.size.width,
                           guest.origin.y - rect.origin.y),
                NSMakeRect(guest.origin.x, NSMaxY(guest), guest.size.width,
                           NSMaxY(rect) - NSMaxY(guest)),
            };
            // For a rect of 800 x 600 at the origin and a 640 x 480 surface, the strips are 160 x
            // 600 on the right and 640 x 120 from y 480 up. The other two are empty and skipped.
            for (const NSRect &strip : strips) {
                if (!NSIsEmptyRect(strip)) {
                    context->fillRect(strip, fill);
                }
            }
            // A guest part that is not empty means the surface has a size, so it is not null here.
            context->drawPixels(bounds().origin, OpenGLSurface_GetPixels(surface), width, height,
                                width);
        }
    }
    // This draw only shows what has already been painted. Announcing it would ask for another
    // paint, which would lead to another draw, and so on. The mark holds for one draw only.
    if (mShowingPaint) {
        mShowingPaint = false;
        return;
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIMKSCoordinatedViewWillDrawNotification, this);
}

bool DUIMKSView::setRedrawPending(bool pending)
{
    // A display asked meanwhile asks for a redraw as well, which shows the paint too.
    if (!pending && !needsDisplay()) {
        // Set before the display is asked for, so that drawRect() finds it. The qualified call
        // goes straight to NSView's version, past any override in this class.
        mShowingPaint = true;
        NSView::setNeedsDisplay(true);
    }
    return true;
}

bool DUIMKSView::clearView()
{
    CGLContext_Clear(mContext, kBlack);
    return true;
}

void DUIMKSView::PostNeedsRebinding()
{
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIMKSCoordinatedViewNeedsRebindingNotification, this);
}

// The view's bounds cut by every enclosing view.
std::optional<NSRect> DUIMKSView::visibleRect() const
{
    NSRect r =
        NSMakeRect(bounds().origin.x, bounds().origin.y, frame().size.width, frame().size.height);
    CGFloat dx = 0;
    CGFloat dy = 0;
    const NSView *v = this;
    for (const NSView *s = superview(); s != nullptr; v = s, s = s->superview()) {
        // dx and dy add up the way from this view's coordinates to those of s. Only shifts are
        // counted: a view that scales its content would need more than these two sums.
        dx += v->frame().origin.x - v->bounds().origin.x;
        dy += v->frame().origin.y - v->bounds().origin.y;
        const NSRect shown = NSMakeRect(s->bounds().origin.x, s->bounds().origin.y,
                                        s->frame().size.width, s->frame().size.height);
        NSRect inS = NSMakeRect(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
        inS = NSIntersectionRect(inS, shown);
        // Shifted back, so r stays in this view's own coordinates. A 100 x 100 view at x 10 under
        // a 50 x 50 clip scrolled to x 30 is cut to 30 to 80 there, which is 20 to 70 here.
        r = NSMakeRect(inS.origin.x - dx, inS.origin.y - dy, inS.size.width, inS.size.height);
    }
    return r;
}

// 0 at the start of the enclosing scroll range and 1 at its end; none outside a clip view.
std::optional<float> DUIMKSView::ScrollerValue(bool horizontal) const
{
    for (const NSView *s = superview(); s != nullptr; s = s->superview()) {
        auto *clip = dynamic_cast<const NSClipView *>(s);
        // The nearest clip view with a document decides; other views on the way up are passed
        // over.
        if (clip == nullptr || clip->documentView() == nullptr) {
            continue;
        }
        const NSRect doc = clip->documentView()->frame();
        const CGFloat range = horizontal ? doc.size.width - clip->frame().size.width
                                         : doc.size.height - clip->frame().size.height;
        const CGFloat at = horizontal ? clip->bounds().origin.x : clip->bounds().origin.y;
        // A document 1000 wide in a clip of 400 has a range of 600, so an origin of 150 gives
        // 0.25. One that fits has no range and answers 0, which also avoids the division by zero.
        return range > 0 ? float(std::clamp(at / range, 0.0, 1.0)) : 0.0f;
    }
    return std::nullopt;
}

std::optional<float> DUIMKSView::horizontalScrollerValue() const
{
    return ScrollerValue(true);
}

std::optional<float> DUIMKSView::verticalScrollerValue() const
{
    return ScrollerValue(false);
}

void DUIMKSView::setBackgroundColor(NSColor *color)
{
    mBackgroundColor.reset(color);
}

void DUIMKSView::setWantsInput(bool wantsInput)
{
    if (wantsInput == mWantsInput) {
        return;
    }
    // Set before the grab is dropped, so that anything run by the grabState change already sees
    // the new value.
    mWantsInput = wantsInput;
    // A grab is dropped whether input is being turned on or off, so a new grab has to be asked for
    // under the new setting.
    if (isGrabbed()) {
        mMks->setGrabState(0);
    }
    if (window() != nullptr) {
        // Makes the window work out the view's cursor rects again, as they depend on mWantsInput.
        window()->invalidateCursorRectsForView(this);
    }
    resetCursorRects();
}

bool DUIMKSView::isGrabbed() const
{
    return mMks != nullptr && mMks->isGrabbed();
}

bool DUIMKSView::shouldSendInputToGuest() const
{
    return window() != nullptr && window()->isKeyWindow() && window()->firstResponder() == this;
}

bool DUIMKSView::acceptsFirstMouse(NSEvent *)
{
    if (mMks == nullptr) {
        return false;
    }
    // The click that only activates the window is tried as a grab too; updateGrabState() still
    // refuses it while neither this window nor its parent is key.
    onAnyMouseDown();
    return true;
}

void DUIMKSView::mouseDown(NSEvent *event)
{
    if (!mWantsInput) {
        NSView::mouseDown(event);
        return;
    }
    auto *borderless = dynamic_cast<BorderlessWindow *>(window());
    NSWindow *parent = window() != nullptr ? window()->parentWindow() : nullptr;
    if (borderless != nullptr && !borderless->allowBecomingKeyWindow() && parent != nullptr &&
        !parent->isKeyWindow()) {
        // A borderless window that may not become key passes the click on to its parent. This has
        // to come before onAnyMouseDown(), because updateGrabState() asks for a grab only when
        // this window or its parent is key.
        parent->makeKeyWindow();
    }
    // A click gives the guest the keyboard again.
    if (window() != nullptr && window()->firstResponder() != this) {
        window()->makeFirstResponder(this);
    }
    onAnyMouseDown();
    // 0 means no drag, 1 a button held with the pointer over the view, and 2 a drag already handed
    // to the drag-and-drop object in mouseDragged().
    mDndDraggingState = 1;
}

void DUIMKSView::mouseUp(NSEvent *event)
{
    if (!mWantsInput) {
        NSView::mouseUp(event);
        return;
    }
    onAnyMouseUp();
    mDndDraggingState = 0;
}

void DUIMKSView::rightMouseDown(NSEvent *event)
{
    // The other buttons can grab as well, but they change neither the first responder nor the drag
    // state.
    mWantsInput ? onAnyMouseDown() : NSView::rightMouseDown(event);
}

void DUIMKSView::rightMouseUp(NSEvent *event)
{
    mWantsInput ? onAnyMouseUp() : NSView::rightMouseUp(event);
}

void DUIMKSView::otherMouseDown(NSEvent *event)
{
    mWantsInput ? onAnyMouseDown() : NSView::otherMouseDown(event);
}

void DUIMKSView::otherMouseUp(NSEvent *event)
{
    mWantsInput ? onAnyMouseUp() : NSView::otherMouseUp(event);
}

void DUIMKSView::onAnyMouseDown()
{
    if (mMks != nullptr && mMks->present()) {
        updateGrabState();
    }
}

void DUIMKSView::onAnyMouseUp()
{
    // Needs no test of mMks, as updateGrabState() returns at once without a console.
    updateGrabState();
}

// While grabbed the wheel is the guest's.
void DUIMKSView::scrollWheel(NSEvent *event)
{
    if (mMks != nullptr && isGrabbed()) {
        return;
    }
    NSView::scrollWheel(event);
}

void DUIMKSView::resetCursorRects()
{
    mPointingHandCursor = mWantsInput;
}

void DUIMKSView::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath != "grabState") {
        NSView::observeValueForKeyPath(keyPath, object);
        return;
    }
    // A change that comes while there is no window is not recorded, so the next one is compared
    // with the last state seen in a window.
    if (window() == nullptr) {
        return;
    }
    const int last = mLastGrabState;
    // -1 stands for no console; the test for last >= 0 below keeps a state that follows it from
    // counting as a release.
    mLastGrabState = mMks != nullptr ? mMks->grabState() : -1;
    if (isGrabbed()) {
        // While the guest has the pointer, the window must not set cursors of its own as the
        // pointer crosses its cursor rects.
        window()->disableCursorRects();
    } else {
        window()->invalidateCursorRectsForView(this);
        window()->enableCursorRects();
    }
    // Released hard (the hot key), the guest gives up the keyboard too: the window's own
    // controls take the keys until a click grabs again.
    if (last >= 0 && last != cui::MKS::ungrabbedHard &&
        mLastGrabState == cui::MKS::ungrabbedHard && window()->firstResponder() == this) {
        window()->makeFirstResponder(nullptr);
    }
}

// A click grabs; a pointer coming back grabs only after the soft release of a focus loss.
void DUIMKSView::updateGrabState()
{
    if (!mWantsInput || mMks == nullptr) {
        return;
    }
    // Read from the current button state and not from an event, because this also runs when the
    // pointer crosses the edge or the window loses key status.
    const unsigned buttons = NSEvent::pressedMouseButtons() & kButtonsMask;
    NSWindow *w = window();
    NSWindow *parent = w != nullptr ? w->parentWindow() : nullptr;
    if (!(w != nullptr && w->isKeyWindow()) && !(parent != nullptr && parent->isKeyWindow())) {
        if (isGrabbed()) {
            // State 1 is the one tested at the end of this method, so the pointer's return to a
            // key window can grab again without a click.
            mMks->setGrabState(1);
        }
        return;
    }
    // A button held to resize the window must not be taken for a click into the guest.
    if (!mouseInsideTrackingRect || inLiveResize()) {
        return;
    }
    if (buttons != 0) {
        mMks->sendGrabRequestForView(this, false, nullptr, nullptr, nullptr, nullptr);
    } else if (mMks->grabState() == 1) {
        mMks->sendGrabRequestForView(this, true, nullptr, nullptr, nullptr, nullptr);
    }
}

void DUIMKSView::mouseEntered(NSEvent *event)
{
    mouseInsideTrackingRect = true;
    if (window() != nullptr) {
        window()->setAcceptsMouseMovedEvents(true);
    }
    // No tracking rect is installed, so this crossing belongs to none and must not lead to a grab.
    if (trackingRectTag == 0) {
        return;
    }
    // createTrackingRect() passes no event when the pointer is already inside; then there is no
    // mouse data to hand on, and a drag under way keeps its state.
    if (event != nullptr) {
        if (canDnD()) {
            mMks->dnd()->sourceSetMouseInfo(event, PointerRect(pointInView(event)));
        }
        mDndDraggingState = 0;
    }
    updateGrabState();
}

void DUIMKSView::mouseExited(NSEvent *)
{
    if (window() != nullptr) {
        window()->setAcceptsMouseMovedEvents(false);
    }
    // Cleared before updateGrabState(), which then asks for no grab; all it can still do is soften
    // one when neither window is key.
    mouseInsideTrackingRect = false;
    if (mMks != nullptr && trackingRectTag != 0) {
        updateGrabState();
    }
}

void DUIMKSView::createTrackingRect()
{
    // Needs a window, which updateTrackingRect() has checked. Only the visible part is tracked, so
    // a pointer over what covers a scrolled-away part does not count as inside.
    const NSRect visible = visibleRect().value_or(bounds());
    const NSPoint pointer = convertPointFromBase(window()->mouseLocationOutsideOfEventStream());
    const bool inside = NSPointInRect(pointer, visible);
    // Told that the pointer starts inside, the window reports no entry for it, so mouseEntered()
    // is called by hand. The tag must be stored by then, as mouseEntered() stops at a tag of 0.
    trackingRectTag = window()->addTrackingRect(visible, this, inside);
    if (inside) {
        mouseEntered(nullptr);
    }
}

void DUIMKSView::destroyTrackingRect()
{
    if (window() != nullptr) {
        window()->removeTrackingRect(trackingRectTag);
    }
    // Cleared even without a window, as 0 is the mark for no tracking rect.
    trackingRectTag = 0;
}

void DUIMKSView::updateTrackingRect()
{
    // The window keeps the rect it was given, so a moved, resized or scrolled view has to replace
    // it. Without a window the old one just goes.
    if (trackingRectTag != 0) {
        destroyTrackingRect();
    }
    if (window() != nullptr) {
        createTrackingRect();
    }
}

void DUIMKSView::setFrame(NSRect newFrame)
{
    // Taken before the base class changes the frame. Only a new size needs the drawable set up
    // again; a mere move needs no more than a new tracking rect.
    const NSSize old = frame().size;
    NSView::setFrame(newFrame);
    if (!(old == newFrame.size) && window() != nullptr) {
        update();
    }
    updateTrackingRect();
}

void DUIMKSView::setBounds(NSRect newBounds)
{
    NSView::setBounds(newBounds);
    updateTrackingRect();
}

void DUIMKSView::viewWillMoveToWindow(NSWindow *newWindow)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (window() != nullptr) {
        // A grab may have left the cursor rects disabled, and after the move this view can no
        // longer reach the old window to enable them.
        window()->enableCursorRects();
        center->removeObserver(this, NSWindowDidResignKeyNotification, window());
        center->removeObserver(this, NSWindowDidChangeScreenNotification, window());
    }
    NSView::viewWillMoveToWindow(newWindow);
    if (newWindow != nullptr) {
        center->addObserver(this, sel_registerName("onWindowKeyChanged:"),
                            NSWindowDidResignKeyNotification, newWindow);
        center->addObserver(this, sel_registerName("onWindowScreenChanged:"),
                            NSWindowDidChangeScreenNotification, newWindow);
    }
    // The rect belongs to the old window and is removed while window() still returns that one;
    // viewDidMoveToWindow() makes the next.
    if (window() != nullptr && trackingRectTag != 0) {
        destroyTrackingRect();
    }
}

void DUIMKSView::viewDidMoveToWindow()
{
    NSView::viewDidMoveToWindow();
    if (window() != nullptr) {
        // The drawable is tied to the new window's number before display() draws into it.
        update();
        updateTrackingRect();
        display();
    }
}

void DUIMKSView::onWindowKeyChanged()
{
    // Registered only for the window resigning key, so what happens here is the softening of a
    // grab, unless the parent window is key.
    updateGrabState();
}

void DUIMKSView::onWindowScreenChanged()
{
    setNeedsDisplay(true);
}

void DUIMKSView::onUserSessionChanged()
{
    // The user's session is active again, so the surface is to be bound anew.
    PostNeedsRebinding();
}

// Drag and drop.

bool DUIMKSView::canDnD() const
{
    // The drag methods below use mMks->dnd() without a test of their own and rely on this check
    // having come first.
    return mMks != nullptr && mMks->dnd() != nullptr && mWantsDnD;
}

NSPoint DUIMKSView::pointInView(NSEvent *event) const
{
    return convertPointFromBase(event->locationInWindow());
}

// A drag that started in a guest view carries the drag-and-drop object's private type.
bool DUIMKSView::isPrivateDrag(NSDraggingInfo *info) const
{
    // Callers check canDnD() first, as neither pointer is tested here.
    DUIDnD *drags = mMks->dnd();
    return drags->isTypeSupported(info, drags->privateType());
}

// The operation shown is settled by draggingUpdated:, asked right after.
NSDragOperation DUIMKSView::draggingEntered(NSDraggingInfo *info)
{
    if (!canDnD()) {
        return NSDragOperationNone;
    }
    DUIDnD *drags = mMks->dnd();
    // A drag from a guest view is announced without its pasteboard; one from outside hands the
    // pasteboard over, and its operation comes from the feedback.
    if (isPrivateDrag(info)) {
        drags->targetDragEnterInternal();
        return NSDragOperationMove;
    }
    drags->targetDragEnterExternal(info->draggingPasteboard());
    return drags->targetGetFeedback();
}

NSDragOperation DUIMKSView::draggingUpdated(NSDraggingInfo *info)
{
    if (!canDnD()) {
        return NSDragOperationNone;
    }
    DUIDnD *drags = mMks->dnd();
    // The position goes in first, so that the feedback asked for next can follow the pointer.
    drags->targetMouseUpdate(convertPointFromBase(info->draggingLocation()), true);
    return isPrivateDrag(info) ? NSDragOperationMove : drags->targetGetFeedback();
}

void DUIMKSView::draggingExited(NSDraggingInfo *)
{
    if (canDnD()) {
        mMks->dnd()->targetDragLeave();
    }
}

bool DUIMKSView::performDragOperation(NSDraggingInfo *info)
{
    if (!canDnD()) {
        return false;
    }
    mMks->dnd()->targetDrop(convertPointFromBase(info->draggingLocation()));
    return true;
}

// Marked as coming from a guest view, so a guest view it is dropped on knows it.
void DUIMKSView::dragImage(NSImage *image, NSPoint at, NSSize offset, NSEvent *event,
                           NSPasteboard *pasteboard, id source, bool slideBack)
{
    DUIDnD *drags = mMks != nullptr ? mMks->dnd() : nullptr;
    if (drags != nullptr && pasteboard != nullptr && !drags->privateType().empty()) {
        // addTypes keeps what is already on the pasteboard, while declaring the types would wipe
        // it.
        pasteboard->addTypes({drags->privateType()}, this);
    }
    NSView::dragImage(image, at, offset, event, pasteboard, source, slideBack);
}

void DUIMKSView::draggedImage(NSImage *, NSPoint, NSDragOperation operation)
{
    if (!canDnD()) {
        return;
    }
    // No operation, or one outside copy, generic and move such as a link, counts as a cancelled
    // drag.
    if ((operation & kSourceOperations) != 0) {
        mMks->dnd()->sourceDrop(operation);
    } else {
        mMks->dnd()->sourceCancel();
    }
}

NSDragOperation DUIMKSView::draggingSourceOperationMaskForLocal(bool isLocal)
{
    return isLocal ? NSDragOperationNone : kSourceOperations;
}

// The loop ends when the copy is over or the drag-and-drop model is gone; the drag-and-drop
// object is kept for the time, as the loop may run whatever releases the console.
std::vector<std::string> DUIMKSView::namesOfPromisedFilesDroppedAtDestination(
    const std::string &folder)
{
    if (!canDnD()) {
        return {};
    }
    const NSHolder<DUIDnD> drags(mMks->dnd());
    // The guest's copy needs its target folder before the loop waits for it.
    drags->sourceSetDropDestination(folder);
    NSApplication *app = NSApplication::sharedApplication();
    while (drags->sourceBlockingTarget()) {
        // Drained in each round, or autoreleased objects would pile up for as long as a large copy
        // takes.
        NSAutoreleasePool pool;
        if (NSEvent *event = app->nextEventMatchingMask(0, kPromisedFilesWaitStep,
                                                        kCFRunLoopDefaultMode, true)) {
            // Events are passed on, so the application keeps responding during the wait. Their
            // handlers can run any code, even a call of setMKS().
            app->sendEvent(event);
        }
        app->updateWindows();
    }
    std::vector<std::string> names =
        drags->sourceGetFileList().value_or(std::vector<std::string>());
    return names;
}

void DUIMKSView::mouseDragged(NSEvent *event)
{
    if (!canDnD()) {
        NSView::mouseDragged(event);
        return;
    }
    const NSPoint p = pointInView(event);
    if (NSPointInRect(p, visibleRect().value_or(bounds()))) {
        // Coming back into the view sets the state to 1 again, so leaving once more hands the drag
        // over anew.
        mDndDraggingState = 1;
        return;
    }
    // The drag is handed over once on leaving the view: 2 keeps further moves outside from
    // repeating it, and 0 means that no press or drag inside the view came before.
    if (mDndDraggingState == 1) {
        DUIDnD *drags = mMks->dnd();
        drags->setView(this);
        drags->sourceSetMouseInfo(event, PointerRect(p));
        mDndDraggingState = 2;
    }
}
