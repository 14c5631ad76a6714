// Colours, views, clip views and scroll views: geometry, the view tree, live resize and the
// display marks, drawn by the window server's draw pass (AppKit_DrawWindow).
#pragma once

#include <string>
#include <vector>

#include "appKitResponder.h"

class NSImage;
class NSMenu;
class NSPasteboard;
class NSWindow;
class NSDraggingInfo;

// What a drag may do with its data; a mask may hold several.
using NSDragOperation = unsigned;
enum : NSDragOperation {
    NSDragOperationNone = 0,
    NSDragOperationCopy = 1,
    NSDragOperationLink = 2,
    NSDragOperationGeneric = 4,
    NSDragOperationPrivate = 8,
    NSDragOperationMove = 16,
    NSDragOperationDelete = 32,
    NSDragOperationEvery = ~0u,
};

// Posted with the view when its place in the window system changed.
extern const char NSViewGlobalFrameDidChangeNotification[];
// Posted with the view after its frame changed, when the view posts frame changes.
extern const char NSViewFrameDidChangeNotification[];

class NSNotification;
class NSCursor;
class NSTrackingArea;

class NSColor : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased calibrated colours.
    static NSColor *colorWithCalibratedRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    static NSColor *colorWithCalibratedWhite(CGFloat white, CGFloat alpha);
    static NSColor *whiteColor() { return colorWithCalibratedWhite(1, 1); }
    static NSColor *blueColor() { return colorWithCalibratedRed(0, 0, 1, 1); }
    // Shared system colours: the same object on every call.
    static NSColor *controlTextColor();
    static NSColor *disabledControlTextColor();
    static NSColor *controlShadowColor();
    // The fill of the highlighted item of an open menu.
    static NSColor *selectedMenuItemColor();
    // The ring around the key view.
    static NSColor *keyboardFocusIndicatorColor();
    CGFloat redComponent() const { return red_; }
    CGFloat greenComponent() const { return green_; }
    CGFloat blueComponent() const { return blue_; }
    CGFloat alphaComponent() const { return alpha_; }
    bool isEqual(id other) const override;
    std::string description() const override;

private:
    CGFloat red_ = 0, green_ = 0, blue_ = 0, alpha_ = 1;
};

enum : int {
    NSWindowBelow = -1,
    NSWindowOut = 0,
    NSWindowAbove = 1,
};

enum : unsigned {
    NSViewNotSizable = 0,
    NSViewMinXMargin = 1,
    NSViewWidthSizable = 2,
    NSViewMaxXMargin = 4,
    NSViewMinYMargin = 8,
    NSViewHeightSizable = 16,
    NSViewMaxYMargin = 32,
};

class NSView : public NSResponder {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSView();  // out of line, where the menu and tracking areas it holds are complete
    NSView *initWithFrame(NSRect frame);

    NSRect frame() const { return frame_; }
    NSRect bounds() const { return bounds_; }
    virtual void setFrame(NSRect frame);
    void setFrameOrigin(NSPoint origin);
    void setFrameSize(NSSize size);
    // A change of the bounds marks the view: what it shows moved.
    void setBoundsOrigin(NSPoint origin);
    // The rotation of the bounds in degrees, kept for the drawing.
    CGFloat boundsRotation() const { return boundsRotation_; }
    void setBoundsRotation(CGFloat degrees) { boundsRotation_ = degrees; }
    virtual void setBounds(NSRect bounds);
    virtual bool isFlipped() const { return false; }
    bool isHidden() const { return hidden_; }
    // Hiding or showing a view in a window marks the part of the window it covers.
    virtual void setHidden(bool hidden);
    // The help text shown while the pointer rests on the view; empty for none.
    const std::string &toolTip() const { return toolTip_; }
    void setToolTip(const std::string &toolTip) { toolTip_ = toolTip; }
    // The context menu (retained), or nil; a right click shows it, and without one the
    // click passes on.
    NSMenu *menu() const { return menu_.get(); }
    void setMenu(NSMenu *menu);
    void rightMouseDown(NSEvent *event) override;
    // Off until set.
    bool postsFrameChangedNotifications() const { return postsFrameChanges_; }
    void setPostsFrameChangedNotifications(bool on) { postsFrameChanges_ = on; }

    // The tree: subviews are held, the superview and the window are not.
    NSView *superview() const { return superview_; }
    NSWindow *window() const { return window_; }
    // The subviews in order, as they are now.
    std::vector<NSView *> subviews() const { return NSHeldObjects(subviews_); }
    // The same, each held: for a walk that calls out, since a callee may change the tree.
    std::vector<NSHolder<NSView>> heldSubviews() const { return subviews_; }
    void addSubview(NSView *view);
    void removeFromSuperview();
    // Hooks around the tree's changes; the defaults do nothing.
    virtual void didAddSubview(NSView *subview);
    virtual void willRemoveSubview(NSView *subview);
    virtual void viewWillMoveToSuperview(NSView *superview) { (void)superview; }
    virtual void viewDidMoveToSuperview() {}
    virtual void viewWillMoveToWindow(NSWindow *window) { (void)window; }
    virtual void viewDidMoveToWindow() {}
    void setWindowOfTree(NSWindow *window);

    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    // Each subview follows the change by its autoresizing mask.
    virtual void resizeSubviewsWithOldSize(NSSize oldSize);
    virtual void resizeWithOldSuperviewSize(NSSize oldSize);

    // Live resize of the window: the hooks run over the whole tree, parents first.
    bool inLiveResize() const;
    virtual void viewWillStartLiveResize() {}
    virtual void viewDidEndLiveResize() {}
    void notifyLiveResize(bool starting);

    bool needsDisplay() const { return needsDisplay_; }
    // Marking a view in a window tells the window server which part of the window to draw.
    // A view added to a window, moved, resized, shown or hidden in it is marked, and the
    // part it left is told too.
    void setNeedsDisplay(bool flag);
    // The window's draw pass over this view's tree, into no surface: viewWillDraw and
    // drawRect over the marked views, whose marks are then cleared.
    void displayIfNeeded();
    // Before a draw pass draws the view; it may mark more views.
    virtual void viewWillDraw() {}
    // Draws the part of the view given (its own coordinates) into
    // AppKitGraphicsContext::Current(); the default draws nothing.
    virtual void drawRect(NSRect dirtyRect) { (void)dirtyRect; }

    // The deepest visible view under a point of the superview's coordinates, or NULL.
    NSView *hitTest(NSPoint pointInSuperview);
    // Converts a point of the window's base coordinates into this view's own.
    NSPoint convertPointFromBase(NSPoint point) const;
    // Adds the view just below or above relativeTo; a nil relativeTo means below or above all.
    void addSubview(NSView *view, int place, NSView *relativeTo);
    // Converts a rect of this view's coordinates into the window's base coordinates.
    NSPoint convertPointToBase(NSPoint point) const;
    NSRect convertRectToBase(NSRect rect) const;

    // Drags: the pasteboard types the view takes as a destination, in order.
    void registerForDraggedTypes(const std::vector<std::string> &types);
    void unregisterDraggedTypes() { draggedTypes_.clear(); }
    const std::vector<std::string> &registeredDraggedTypes() const { return draggedTypes_; }
    // A drag over the view as a destination; the defaults take nothing.
    virtual NSDragOperation draggingEntered(NSDraggingInfo *) { return NSDragOperationNone; }
    virtual NSDragOperation draggingUpdated(NSDraggingInfo *) { return NSDragOperationNone; }
    virtual void draggingExited(NSDraggingInfo *) {}
    virtual bool wantsPeriodicDraggingUpdates() { return true; }
    virtual bool prepareForDragOperation(NSDraggingInfo *) { return false; }
    virtual bool performDragOperation(NSDraggingInfo *) { return false; }
    // The view as the source of an image drag.
    virtual NSDragOperation draggingSourceOperationMaskForLocal(bool)
    {
        return NSDragOperationNone;
    }
    virtual bool ignoreModifierKeysWhileDragging() { return false; }
    // Starts the drag of the image at a point of the view (appKitDrag.h); ignored while
    // another image drag runs.
    virtual void dragImage(NSImage *image, NSPoint at, NSSize offset, NSEvent *event,
                           NSPasteboard *pasteboard, id source, bool slideBack);
    // The drag this view's dragImage started ended with the operation (None: cancelled).
    virtual void draggedImage(NSImage *, NSPoint, NSDragOperation) {}

    // The part of the bounds not clipped away by the superviews; empty when hidden.
    NSRect visibleRect() const;
    // Cursor rectangles (the view's coordinates): the window asks resetCursorRects when the
    // view's are invalidated; the default adds none.
    virtual void resetCursorRects() {}
    void addCursorRect(NSRect rect, NSCursor *cursor);
    void discardCursorRects() { cursorRects_.clear(); }
    struct CursorRect {
        NSRect rect;
        NSCursor *cursor;  // shared cursors, not retained
    };
    const std::vector<CursorRect> &cursorRects() const { return cursorRects_; }

    // Tracking areas (appKitTrackingArea.h), retained. updateTrackingAreas is asked when the
    // view's areas may need making again; the default does nothing.
    void addTrackingArea(NSTrackingArea *area);
    void removeTrackingArea(NSTrackingArea *area);
    void removeAllTrackingAreas();
    const std::vector<NSHolder<NSTrackingArea>> &trackingAreas() const { return trackingAreas_; }
    virtual void updateTrackingAreas() {}

    // The key-view loop: Tab moves to the next key view, Shift-Tab to the previous one.
    // Setting the next view makes this view its previous one; neither is retained.
    NSView *nextKeyView() const { return nextKeyView_; }
    NSView *previousKeyView() const { return previousKeyView_; }
    void setNextKeyView(NSView *next);
    // Whether the view may take the focus in the key-view loop: by default a visible view
    // that accepts the first responder.
    virtual bool canBecomeKeyView() { return !isHidden() && acceptsFirstResponder(); }
    // The first view after (before) this one in the key-view loop that can become a key view,
    // or nil when the loop holds none apart from this view.
    NSView *nextValidKeyView() const;
    NSView *previousValidKeyView() const;
    // A key equivalent offered to the view: by default to its subviews in turn; TRUE when
    // one took it.
    virtual bool performKeyEquivalent(NSEvent *event);

    virtual void awakeFromNib() {}

    // Accessibility (appKitBackend.h's AppKitAccessible): the role the view is shown in, 0
    // for the one its class gives; the label that names it when it has neither title nor
    // tool tip (an image-only button), "" for none.
    int accessibilityRole() const { return accessibilityRole_; }
    void setAccessibilityRole(int role) { accessibilityRole_ = role; }
    const std::string &accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(const std::string &label) { accessibilityLabel_ = label; }
    // The view's own number among the accessible elements, given on first use; never 0.
    uint32 accessibilityNumber() const;
    // An item of a list (role AppKitAccessibleListItem) is selectable: whether it is
    // selected; what an assistive client's press does to it, false where it does nothing.
    virtual bool isAccessibilitySelected() const { return false; }
    virtual bool accessibilityPerformPress() { return false; }

    // A line for the text dump of the tree, without indentation.
    virtual std::string dumpLine() const;

protected:
    ~NSView() override;

private:
    void tellNeedsDisplay() const;
    void postFrameChanged();

    NSRect frame_;
    NSRect bounds_;
    NSView *nextKeyView_ = nullptr;
    NSView *previousKeyView_ = nullptr;
    // The views whose next key view this one is (not retained).
    std::vector<NSView *> keyViewReferrers_;
    bool hidden_ = false;
    bool postsFrameChanges_ = false;
    std::string toolTip_;
    NSHolder<NSMenu> menu_;
    bool autoresizesSubviews_ = true;
    unsigned autoresizingMask_ = NSViewNotSizable;
    bool needsDisplay_ = false;
    NSView *superview_ = nullptr;
    NSWindow *window_ = nullptr;
    std::vector<NSHolder<NSView>> subviews_;
    std::vector<std::string> draggedTypes_;
    std::vector<CursorRect> cursorRects_;
    std::vector<NSHolder<NSTrackingArea>> trackingAreas_;
    CGFloat boundsRotation_ = 0;
    int accessibilityRole_ = 0;
    std::string accessibilityLabel_;
    mutable uint32 accessibilityNumber_ = 0;
};

class NSClipView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSView *documentView() const { return documentView_; }
    virtual void setDocumentView(NSView *view);
    NSColor *backgroundColor() const { return backgroundColor_.get(); }
    void setBackgroundColor(NSColor *color);
    // The proposed bounds origin kept inside the document; subclasses place it otherwise.
    virtual NSPoint constrainScrollPoint(NSPoint proposed);
    void scrollToPoint(NSPoint point);
    // viewFrameChanged: the document's frame changed; the bounds are constrained again.
    virtual void viewFrameChanged(NSNotification *notification);
    // A document moved elsewhere is no longer this clip view's.
    void willRemoveSubview(NSView *subview) override;
    std::string dumpLine() const override;

protected:
    ~NSClipView() override;

private:
    NSView *documentView_ = nullptr;
    NSHolder<NSColor> backgroundColor_;
};

class NSScrollView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Makes an empty clip view that fills the scroll view.
    NSScrollView *initWithFrame(NSRect frame);

    NSClipView *contentView() const { return contentView_.get(); }
    // Replaces the clip view (retained), keeping its frame.
    void setContentView(NSClipView *clip);
    NSView *documentView() const;
    void setDocumentView(NSView *view);
    NSColor *backgroundColor() const { return backgroundColor_.get(); }
    void setBackgroundColor(NSColor *color);
    bool hasHorizontalScroller() const { return hasHorizontalScroller_; }
    bool hasVerticalScroller() const { return hasVerticalScroller_; }
    void setHasHorizontalScroller(bool on) { hasHorizontalScroller_ = on; }
    void setHasVerticalScroller(bool on) { hasVerticalScroller_ = on; }
    CGFloat lineScroll() const { return lineScroll_; }
    void setLineScroll(CGFloat value) { lineScroll_ = value; }
    CGFloat horizontalPageScroll() const { return horizontalPageScroll_; }
    CGFloat verticalPageScroll() const { return verticalPageScroll_; }
    void setHorizontalPageScroll(CGFloat value) { horizontalPageScroll_ = value; }
    void setVerticalPageScroll(CGFloat value) { verticalPageScroll_ = value; }
    // The scrollers' positions (0 to 1) follow the clip view's bounds in its document.
    void reflectScrolledClipView(NSClipView *clip);
    CGFloat horizontalScrollerValue() const { return horizontalValue_; }
    CGFloat verticalScrollerValue() const { return verticalValue_; }
    // The clip view fills the scroll view.
    void resizeSubviewsWithOldSize(NSSize oldSize) override;
    std::string dumpLine() const override;

protected:
    ~NSScrollView() override;

private:
    NSHolder<NSClipView> contentView_;
    NSHolder<NSColor> backgroundColor_;
    bool hasHorizontalScroller_ = false;
    bool hasVerticalScroller_ = false;
    CGFloat lineScroll_ = 10;
    CGFloat horizontalPageScroll_ = 10;
    CGFloat verticalPageScroll_ = 10;
    CGFloat horizontalValue_ = 0;
    CGFloat verticalValue_ = 0;
};

std::string NSStringFromRect(NSRect rect);
// The first four numbers of the text, in the order of NSStringFromRect; a number missing or
// out of range counts as 0, so text that is no rectangle gives the zero rectangle. Whole, when
// given, tells whether the text was exactly the form NSStringFromRect writes (spaces aside)
// with four finite numbers.
NSRect NSRectFromString(const std::string &text, bool *whole = nullptr);
