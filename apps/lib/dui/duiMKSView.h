// The view of one guest screen. It draws no guest pixels: it owns a window-server surface
// that the VM process paints through view-to-surface coordination, announces when it is about
// to draw and when its surface must be bound again, and decides when to ask the console for
// the input grab and when to give it up. It is source and target of the drags between host
// and guest, through the VM's drag-and-drop object. Keys never pass through it.
#pragma once

#include "appKitDrag.h"
#include "appKitView.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiTrackableProxy.h"
#include "openGLSurface.h"

class DUIMKS;
class NSColor;
class NSEvent;
class NSNotification;

// The first responder that says whether input goes to the guest.
class DUIMKSResponder {
public:
    virtual bool shouldSendInputToGuest() const = 0;

protected:
    ~DUIMKSResponder() = default;
};

class DUIMKSView : public NSView,
                   public NSPromisedFilesDraggingSource,
                   public DUIMKSRegisteredView,
                   public DUIMKSResponder,
                   public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Null when the drawing context cannot be made.
    DUIMKSView *initWithFrame(NSRect frame);
    DUIMKS *mks() const { return mMks.get(); }
    void setMKS(DUIMKS *mks);

    // The surface of the view's drawing context; 0 (logged) when there is none.
    int surfaceID();
    CGLContextObj openGLContext() const { return mContext; }
    // The drawing context's surface follows the view's size.
    void update();
    void display();
    void drawRect(NSRect rect) override;

    NSRect frame() const override { return NSView::frame(); }
    int windowNumber() const override;
    void setNeedsDisplay(bool flag) override
    {
        mShowingPaint = false;
        NSView::setNeedsDisplay(flag);
    }
    std::optional<NSRect> visibleRect() const override;
    std::optional<float> horizontalScrollerValue() const override;
    std::optional<float> verticalScrollerValue() const override;
    bool clearView() override;
    std::optional<int> currentSurfaceID() const override;
    // The VM process has painted the surface once a redraw is no longer pending: the view
    // is drawn again to show the paint, which asks for no new redraw.
    bool setRedrawPending(bool pending) override;
    bool isFlipped() const override { return true; }
    bool isOpaque() const { return true; }
    bool acceptsFirstResponder() override { return true; }

    bool wantsInput() const { return mWantsInput; }
    void setWantsInput(bool wantsInput);
    bool wantsDnD() const { return mWantsDnD; }
    void setWantsDnD(bool wantsDnD) { mWantsDnD = wantsDnD; }
    // The console has a drag-and-drop object and drags are wanted here.
    bool canDnD() const;
    NSColor *backgroundColor() const { return mBackgroundColor.get(); }
    void setBackgroundColor(NSColor *color);
    bool isGrabbed() const;
    bool shouldSendInputToGuest() const override;
    bool acceptsFirstMouse(NSEvent *event);
    // Whether the visible rect carries the pointing-hand cursor.
    bool hasPointingHandCursor() const { return mPointingHandCursor; }
    int dndDraggingState() const { return mDndDraggingState; }

    void mouseDown(NSEvent *event) override;
    void mouseUp(NSEvent *event) override;
    void rightMouseDown(NSEvent *event) override;
    void rightMouseUp(NSEvent *event) override;
    void otherMouseDown(NSEvent *event) override;
    void otherMouseUp(NSEvent *event) override;
    void scrollWheel(NSEvent *event) override;
    void mouseEntered(NSEvent *event) override;
    void mouseExited(NSEvent *event) override;
    void resetCursorRects() override;
    void setFrame(NSRect frame) override;
    void setBounds(NSRect bounds) override;
    void viewWillMoveToWindow(NSWindow *window) override;
    void viewDidMoveToWindow() override;

    // Drags: a host drag over the view goes to the guest; a press dragged out of the view
    // hands the guest's drag to the host.
    NSDragOperation draggingEntered(NSDraggingInfo *info) override;
    NSDragOperation draggingUpdated(NSDraggingInfo *info) override;
    bool wantsPeriodicDraggingUpdates() override { return true; }
    bool prepareForDragOperation(NSDraggingInfo *) override { return canDnD(); }
    void draggingExited(NSDraggingInfo *info) override;
    bool performDragOperation(NSDraggingInfo *info) override;
    void dragImage(NSImage *image, NSPoint at, NSSize offset, NSEvent *event,
                   NSPasteboard *pasteboard, id source, bool slideBack) override;
    void draggedImage(NSImage *image, NSPoint endedAt, NSDragOperation operation) override;
    NSDragOperation draggingSourceOperationMaskForLocal(bool isLocal) override;
    bool ignoreModifierKeysWhileDragging() override { return true; }
    // Waits, running the event loop, while the guest's files are still being copied.
    std::vector<std::string> namesOfPromisedFilesDroppedAtDestination(
        const std::string &folder) override;
    void mouseDragged(NSEvent *event) override;

    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    void onWindowKeyChanged();
    void onWindowScreenChanged();
    void onUserSessionChanged();

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUIMKSView() override;

private:
    void onAnyMouseDown();
    void onAnyMouseUp();
    void updateGrabState();
    void createTrackingRect();
    void destroyTrackingRect();
    void updateTrackingRect();
    void PostNeedsRebinding();
    bool isPrivateDrag(NSDraggingInfo *info) const;
    NSPoint pointInView(NSEvent *event) const;
    std::optional<float> ScrollerValue(bool horizontal) const;

    NSHolder<DUIMKS> mMks;
    CGLContextObj mContext = nullptr;
    int trackingRectTag = 0;
    bool mouseInsideTrackingRect = false;
    DUITrackableProxySlot trackableProxyImpl;
    bool mWantsDnD = false;
    bool mWantsInput = false;
    bool mShowingPaint = false;
    bool mPointingHandCursor = false;
    int mLastGrabState = -1;  // the grab state last observed; -1 before the first
    NSHolder<NSColor> mBackgroundColor;
    int mDndDraggingState = 0;
};
