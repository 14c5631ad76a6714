// Windows on the model's screen: frames, key and main state, miniaturising, closing with
// the should-close question, child windows and sheets, live resize and event dispatch to
// the first responder or the view under the pointer.
#pragma once

#include <string>
#include <vector>

#include "appKitView.h"

class NSScreen;

enum : unsigned {
    NSWindowStyleMaskBorderless = 0,
    NSWindowStyleMaskTitled = 1u << 0,
    NSWindowStyleMaskClosable = 1u << 1,
    NSWindowStyleMaskMiniaturizable = 1u << 2,
    NSWindowStyleMaskResizable = 1u << 3,
    // Panels only: the panel takes the keyboard without activating its application.
    NSWindowStyleMaskNonactivatingPanel = 1u << 7,
};

// Window levels: higher levels lie above lower ones.
enum : int {
    NSNormalWindowLevel = 0,
    NSFloatingWindowLevel = 3,
    NSStatusWindowLevel = 25,
};

// Posted with the window as object.
extern const char NSWindowDidBecomeKeyNotification[];
extern const char NSWindowDidResignKeyNotification[];
extern const char NSWindowDidBecomeMainNotification[];
extern const char NSWindowDidResignMainNotification[];

enum NSBackingStoreType {
    NSBackingStoreRetained = 0,
    NSBackingStoreNonretained = 1,
    NSBackingStoreBuffered = 2
};

extern const char NSWindowDidChangeScreenNotification[];

// Moving and overlay windows.
extern const char NSWindowWillMoveNotification[];
extern const char NSWindowDidMoveNotification[];
// Posted by setFrame:display: when the size changes, and by close before the window goes.
extern const char NSWindowDidResizeNotification[];
extern const char NSWindowWillCloseNotification[];
enum : int {
    NSWindowSharingNone = 0,
    NSWindowSharingReadOnly = 1,
    NSWindowSharingReadWrite = 2,
};

enum : int {
    NSMinXEdge = 0,
    NSMinYEdge = 1,
    NSMaxXEdge = 2,
    NSMaxYEdge = 3,
};

// Collection behaviours (spaces and the window cycle).
enum : unsigned {
    NSWindowCollectionBehaviorDefault = 0,
    NSWindowCollectionBehaviorCanJoinAllSpaces = 1,
    NSWindowCollectionBehaviorMoveToActiveSpace = 2,
};

class NSTextView;

enum NSSelectionDirection : int {
    NSDirectSelection = 0,
    NSSelectingNext = 1,
    NSSelectingPrevious = 2,
};

class NSToolbar;
class NSWindow;

// A window delegate that holds user resizes to sizes of its own.
class NSWindowResizeDelegate {
public:
    virtual NSSize windowWillResizeToSize(NSWindow *window, NSSize proposed) = 0;

protected:
    ~NSWindowResizeDelegate() = default;
};

class NSWindow : public NSResponder {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSWindow();  // out of line, where the toolbar and field editor it holds are complete
    // The frame is the content rectangle (the model draws no title bar).
    NSWindow *initWithContentRect(NSRect rect, unsigned styleMask, NSBackingStoreType backing,
                                  bool defer);

    int windowNumber() const { return windowNumber_; }
    unsigned styleMask() const { return styleMask_; }
    NSBackingStoreType backingType() const { return backing_; }
    NSRect frame() const { return frame_; }
    // Posts did-move when the origin changes and did-resize when the size does.
    void setFrame(NSRect frame, bool display);
    // setFrame:display:animate: — the model has no animation: the frame is set at once.
    void setFrame(NSRect frame, bool display, bool animate);
    // The screen that holds the largest part of the frame; nil when it lies on none.
    NSScreen *screen() const;
    virtual void setFrameTopLeftPoint(NSPoint point);
    // Places the window by its top-left point and answers where the next one goes.
    NSPoint cascadeTopLeftFromPoint(NSPoint point);

    const std::string &title() const { return title_; }
    void setTitle(const std::string &title);
    virtual std::string miniwindowTitle() const { return miniwindowTitle_; }
    void setMiniwindowTitle(const std::string &title) { miniwindowTitle_ = title; }
    virtual bool isDocumentEdited() const { return documentEdited_; }
    void setDocumentEdited(bool edited) { documentEdited_ = edited; }

    // Only titled windows become key or main by default.
    virtual bool canBecomeKeyWindow() const;
    virtual bool canBecomeMainWindow() const;
    virtual bool isKeyWindow() const;
    bool isMainWindow() const;
    bool isVisible() const { return visible_; }
    bool isMiniaturized() const { return miniaturized_; }
    void miniaturize(id sender);
    void deminiaturize(id sender);
    void makeKeyWindow();
    void makeMainWindow();
    void orderFront(id sender);
    virtual void makeKeyAndOrderFront(id sender);
    void orderOut(id sender);
    // Shows the window just above (NSWindowAbove) or below (NSWindowBelow) the window of that
    // number, at the front or the back of the visible windows when that one is not visible;
    // NSWindowOut orders it out.
    void orderWindow(int place, int relativeTo);
    // The visible windows, front to back (not retained).
    static std::vector<NSWindow *> orderedWindows();
    // Closes after asking the delegate (or the window) windowShouldClose:; a window without
    // a close button beeps instead.
    virtual void performClose(id sender);
    void close();
    virtual bool validateUserInterfaceItem(id item);

    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }
    // The controller that manages the window (not retained), or nil.
    id windowController() const { return windowController_; }
    void setWindowController(id controller) { windowController_ = controller; }
    // The name its frame is remembered under; empty for none.
    const std::string &frameAutosaveName() const { return frameAutosaveName_; }
    void setFrameAutosaveName(const std::string &name) { frameAutosaveName_ = name; }
    // The frame saved under "NSWindow Frame <name>" in the standard user defaults, a string
    // of its x, y, width and height (more numbers may follow); FALSE when there is none.
    bool setFrameUsingName(const std::string &name);
    // Centred on the main screen's visible frame.
    void center();
    bool isExcludedFromWindowsMenu() const { return excludedFromWindowsMenu_; }
    void setExcludedFromWindowsMenu(bool excluded) { excludedFromWindowsMenu_ = excluded; }
    NSView *contentView() const { return contentView_.get(); }
    void setContentView(NSView *view);
    NSResponder *firstResponder() const { return firstResponder_; }
    // The present first responder resigns, then the new one becomes it (nil: the window);
    // FALSE when either refuses.
    bool makeFirstResponder(NSResponder *responder);
    // A view leaving the window stops being its first responder: the window is then, even
    // when the view refuses to resign.
    void viewLeft(NSView *view);
    // The field editor for the object: the delegate's answer to
    // windowWillReturnFieldEditor:toObject: when it gives a text view, else the window's shared
    // one (appKitTextView.h), made on first use when create is set and owned by the window.
    NSTextView *fieldEditor(bool create, id forObject);
    // Ends the editing that the field editor or a text field in place does, if any: the
    // editor resigns, the field keeps its text.
    void endEditingFor(id object);
    // Moves the focus along the key-view loop from the view to the next (or previous) view
    // that accepts the first responder; while it becomes first responder the direction is
    // answered by keyViewSelectionDirection.
    void selectKeyViewFollowingView(NSView *view);
    void selectKeyViewPrecedingView(NSView *view);
    NSSelectionDirection keyViewSelectionDirection() const { return selectionDirection_; }
    // The keyboard comes into the key-view loop from outside the views (the toolbar's items):
    // the loop's first view (its last, going back) becomes first responder; FALSE when none
    // can.
    bool enterKeyViewLoop(bool back);
    // A key equivalent offered to the window's views; FALSE when none takes it.
    bool performKeyEquivalent(NSEvent *event);
    // The event sendEvent is handling, or nil.
    NSEvent *currentEvent() const { return currentEvent_; }

    NSWindow *parentWindow() const { return parentWindow_; }
    const std::vector<NSWindow *> &childWindows() const { return childWindows_; }
    void addChildWindow(NSWindow *child);
    void removeChildWindow(NSWindow *child);
    NSWindow *attachedSheet() const { return attachedSheet_; }
    NSWindow *sheetParent() const { return sheetParent_; }
    void setAttachedSheet(NSWindow *sheet);

    int level() const { return level_; }
    void setLevel(int level);
    CGFloat alphaValue() const { return alpha_; }
    void setAlphaValue(CGFloat alpha) { alpha_ = alpha; }
    unsigned collectionBehavior() const { return collectionBehavior_; }
    void setCollectionBehavior(unsigned behavior) { collectionBehavior_ = behavior; }
    int sharingType() const { return sharingType_; }
    void setSharingType(int type) { sharingType_ = type; }

    bool inLiveResize() const { return liveResize_; }
    // The resize indicator and the zoom button of the title bar.
    bool showsResizeIndicator() const { return showsResizeIndicator_; }
    void setShowsResizeIndicator(bool on) { showsResizeIndicator_ = on; }
    bool isZoomButtonEnabled() const { return zoomButtonEnabled_; }
    void setZoomButtonEnabled(bool on) { zoomButtonEnabled_ = on; }
    void beginLiveResize();
    void endLiveResize();
    // The smallest content a user resize leaves.
    NSSize contentMinSize() const { return contentMinSize_; }
    void setContentMinSize(NSSize size) { contentMinSize_ = size; }
    // The size a resize by the user ends at: the proposed size held to the minimum, then the
    // delegate's answer when it is an NSWindowResizeDelegate.
    NSSize sizeForUserResize(NSSize proposed);
    // The frame moved and shrunk so that it lies within the screen's visible frame: no
    // taller or wider than it, its top edge not above it and no edge beyond it. A nil screen
    // leaves it.
    NSRect constrainFrameRectToScreen(NSRect frame, NSScreen *screen) const;

    // The toolbar (retained), or nil; shown or hidden by the toggle.
    NSToolbar *toolbar() const { return toolbar_.get(); }
    void setToolbar(NSToolbar *toolbar);
    void toggleToolbarShown(id sender);

    // Cursor rectangles, kept by the window server: disabled while the guest has the pointer.
    void disableCursorRects();
    void enableCursorRects();
    bool areCursorRectsEnabled() const { return cursorRectsEnabled_; }
    void invalidateCursorRectsForView(NSView *view);
    bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
    void setAcceptsMouseMovedEvents(bool on) { acceptsMouseMoved_ = on; }
    // The pointer in the window's base coordinates; the model's pointer is set by whoever
    // plays the user.
    NSPoint mouseLocationOutsideOfEventStream() const { return mouseLocation_; }
    void setMouseLocation(NSPoint point) { mouseLocation_ = point; }
    // The thickness of the content border along an edge (only the bottom one, NSMinYEdge, is
    // kept); recalculated by the window itself until told otherwise.
    void setContentBorderThickness(CGFloat thickness, int edge);
    CGFloat contentBorderThicknessForEdge(int edge) const;
    void setAutorecalculatesContentBorderThickness(bool on, int edge);
    bool autorecalculatesContentBorderThicknessForEdge(int edge) const;
    // Tracking rectangles in window coordinates, kept by the window server; tags start at 1.
    int addTrackingRect(NSRect rect, NSResponder *owner, bool assumeInside);
    void removeTrackingRect(int tag);

    // Moving and overlay windows: a move by the user (posts will-move and did-move when the
    // origin changes), base to screen coordinates (the frame is the content), and the look of
    // a window that is only a transparent overlay.
    void setFrameOrigin(NSPoint origin);
    NSPoint convertBaseToScreen(NSPoint point) const
    {
        return NSPoint{point.x + frame_.origin.x, point.y + frame_.origin.y};
    }
    bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
    void setReleasedWhenClosed(bool on) { releasedWhenClosed_ = on; }
    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool on) { hasShadow_ = on; }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool on) { opaque_ = on; }
    CGFloat backgroundAlpha() const { return backgroundAlpha_; }
    void setBackgroundAlpha(CGFloat alpha) { backgroundAlpha_ = alpha; }

    // Keys to the first responder, mouse events to the view under the pointer (a click
    // first makes the window key when it may become key); other events are dropped.
    virtual void sendEvent(NSEvent *event);

protected:
    ~NSWindow() override;

private:
    bool askShouldClose();
    void dispatchEvent(NSEvent *event);
    // Tab and Shift+Tab move the key view along the key-view loop (by the views' places,
    // top to bottom and left to right, where the loop has no link); Space and Return press
    // the key button. Only while the window or a control is the first responder: a guest's
    // screen and a text view keep their keys. TRUE when the key was taken. The loop runs
    // through the toolbar's items between its last view and its first.
    bool handleKeyViewKey(NSEvent *event);
    void moveKeyView(NSEvent *event);

public:
    // A key no view took: Tab and Shift+Tab move the key view on from the first responder.
    void keyDown(NSEvent *event) override;

private:
    int windowNumber_ = 0;
    unsigned styleMask_ = 0;
    NSBackingStoreType backing_ = NSBackingStoreBuffered;
    NSRect frame_;
    std::string title_;
    std::string miniwindowTitle_;
    bool documentEdited_ = false;
    bool visible_ = false;
    bool closing_ = false;
    bool miniaturized_ = false;
    bool liveResize_ = false;
    NSSize contentMinSize_ = {0, 0};
    NSHolder<NSToolbar> toolbar_;
    bool showsResizeIndicator_ = true;
    bool zoomButtonEnabled_ = true;
    int level_ = 0;
    CGFloat alpha_ = 1;
    int sharingType_ = 1;
    unsigned collectionBehavior_ = NSWindowCollectionBehaviorDefault;
    id delegate_ = nullptr;
    id windowController_ = nullptr;
    std::string frameAutosaveName_;
    bool excludedFromWindowsMenu_ = false;
    NSHolder<NSView> contentView_;
    NSResponder *firstResponder_ = nullptr;
    NSHolder<NSTextView> fieldEditor_;
    NSSelectionDirection selectionDirection_ = NSDirectSelection;
    NSEvent *currentEvent_ = nullptr;
    NSWindow *parentWindow_ = nullptr;
    std::vector<NSWindow *> childWindows_;
    NSWindow *attachedSheet_ = nullptr;
    NSWindow *sheetParent_ = nullptr;
    bool cursorRectsEnabled_ = true;
    bool acceptsMouseMoved_ = false;
    NSPoint mouseLocation_;
    int lastTrackingTag_ = 0;
    CGFloat bottomBorder_ = 0;
    bool bottomBorderAutomatic_ = true;
    bool releasedWhenClosed_ = true;
    bool hasShadow_ = true;
    bool opaque_ = true;
    CGFloat backgroundAlpha_ = 1;
};

// Sends a message with several arguments when the object answers it; FALSE when not.
bool NSSendIfAnswered(id target, const char *selector, std::vector<NSArgument> arguments,
                      NSArgument *result = nullptr);

// The window numbers of every on-screen window, front to back, this application's and other
// applications'.
std::vector<int> NSWindowList();
// The window numbers of this application's on-screen windows, front to back.
std::vector<int> NSWindowListForContext();
