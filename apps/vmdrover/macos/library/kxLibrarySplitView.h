// The library window's split view between the VM list (left) and the information view: a
// one-point divider, light along the list and dark beside the status bar under it, and its
// position kept in the user defaults under its own name. The grip under the list drags it;
// a click on the information view's background commits a field's editing.
// Main thread only.
#pragma once

#include <string>

#include "appKitSplitView.h"
#include "vmColoredBackgroundView.h"

class NSNotification;

class KXLibrarySplitView : public NSSplitView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    KXLibrarySplitView() = default;

    // Outlets (not retained: subviews).
    NSView *leftView() const { return leftView_; }
    void setLeftView(NSView *view) { leftView_ = view; }
    NSView *statusBarView() const { return statusBarView_; }
    void setStatusBarView(NSView *view) { statusBarView_ = view; }

    // Keeps the name and restores the position stored under it.
    void setSplitViewAutosaveName(const std::string &name);
    // YES: the platform's split view keeps no position of its own.
    bool shouldUseCustomAutosaveFeature() const;
    CGFloat positionOfDividerAtIndex(int) const;
    CGFloat dividerThickness() const override { return 1; }
    void drawDividerInRect(NSRect rect) override;
    // Moves the divider to x as the delegate allows; answers where it went.
    CGFloat resizeSplitterToPosition(CGFloat x);
    // Moves the divider by to.x - from.x; answers from moved by what the divider really moved
    // (at to.y), so that a drag held at a limit builds up no offset.
    NSPoint dragSplitterFromPoint(NSPoint from, NSPoint to);
    void saveSplitterPosition();
    void restoreSplitterPosition();
    const std::string &customAutosaveName() const { return customAutosaveName_; }
    void setCustomAutosaveName(const std::string &name) { customAutosaveName_ = name; }
    void onSplitViewDidResizeSubviews(NSNotification *notification);
    // Follows its own layouts from now on.
    void awakeFromNib();

protected:
    ~KXLibrarySplitView() override;

private:
    std::string defaultsKey() const;

    NSView *leftView_ = nullptr;
    NSView *statusBarView_ = nullptr;
    std::string customAutosaveName_;
};

// The grip that drags the split view's divider.
class KXLibraryResizeWidget : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    KXLibrarySplitView *splitView() const { return splitView_; }
    void setSplitView(KXLibrarySplitView *view) { splitView_ = view; }
    NSPoint lastMouseDown() const { return lastMouseDown_; }

    void mouseDown(NSEvent *event) override;
    // Drags the divider when the rounded x differs from the recorded one.
    void mouseDragged(NSEvent *event) override;
    void drawRect(NSRect dirtyRect) override;

private:
    NSPoint lastMouseDown_ = NSPoint();
    KXLibrarySplitView *splitView_ = nullptr;
};

// The information view's background: a click beside a field commits the field's editing.
class KXLibraryInfoViewBackground : public VMColoredBackgroundView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void mouseDown(NSEvent *event) override;
    bool acceptsFirstResponder() override { return true; }
};
