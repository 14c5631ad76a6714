// A split view of panes side by side: the subviews in order, left to right, with a divider
// between each two. Its delegate may constrain where a divider goes and may lay the panes
// out itself when the view's size changes.
#pragma once

#include "appKitView.h"

// Posted by the split view (its object) after every layout of its panes.
extern const char NSSplitViewDidResizeSubviewsNotification[];

class NSSplitView;

// Each answers the proposed coordinate unchanged unless overridden.
class NSSplitViewDelegate {
public:
    virtual CGFloat splitViewConstrainMaxCoordinate(NSSplitView *, CGFloat proposed, long)
    {
        return proposed;
    }
    virtual CGFloat splitViewConstrainMinCoordinate(NSSplitView *, CGFloat proposed, long)
    {
        return proposed;
    }
    virtual CGFloat splitViewConstrainSplitPosition(NSSplitView *, CGFloat proposed, long)
    {
        return proposed;
    }
    // Lays the panes out after the view's size changed from oldSize; answers NO, leaving the
    // layout to the split view, unless overridden.
    virtual bool splitViewResizeSubviewsWithOldSize(NSSplitView *, NSSize) { return false; }

protected:
    ~NSSplitViewDelegate() = default;
};

class NSSplitView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Not retained.
    NSSplitViewDelegate *delegate() const { return delegate_; }
    void setDelegate(NSSplitViewDelegate *delegate) { delegate_ = delegate; }
    virtual CGFloat dividerThickness() const { return 9; }
    // Fills the divider with the control shadow colour.
    virtual void drawDividerInRect(NSRect rect);
    // Every pane keeps its width, but the last, which takes the rest; all take the full
    // height. Posts the notification above.
    void adjustSubviews();
    // The dividers, after the view's own drawing.
    void drawRect(NSRect dirtyRect) override;
    // The delegate's layout, else adjustSubviews; posts the notification above either way.
    void resizeSubviewsWithOldSize(NSSize oldSize) override;

private:
    NSSplitViewDelegate *delegate_ = nullptr;
};
