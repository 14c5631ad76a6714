// The full-screen title bar's dark, glossy background with its edge line; the bar's views
// and those of its placeholders while it is dragged.
#pragma once

#include "appKitView.h"
#include "ftbSettings.h"

class FTBBackgroundView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    FTBBackgroundView *initWithFrame(NSRect frame, bool isPlaceholder);

    FTBFrameEdge edge() const { return edge_; }
    void setEdge(FTBFrameEdge edge);
    bool isHighlighted() const { return isHighlighted_; }
    void setIsHighlighted(bool highlighted);
    bool isPlaceholder() const { return isPlaceholder_; }
    bool needsLayout() const { return needsLayout_; }
    void setNeedsLayout(bool flag);
    virtual void performLayout();

    // The bar of a VM window without focus.
    bool shouldDrawSecondaryHighlight() const;
    NSColor *darkBorderColor() const;
    NSColor *semiDarkBorderColor() const;
    NSRect titleBarEdgeRect() const;

    void viewWillDraw() override;
    void resizeSubviewsWithOldSize(NSSize oldSize) override;
    void drawRect(NSRect dirtyRect) override;
    bool isOpaque() const { return true; }

protected:
    ~FTBBackgroundView() override;
    bool isVertical() const { return FTBFrameEdgeIsVertical(edge_); }

private:
    bool isPlaceholder_ = false;
    bool isHighlighted_ = false;
    FTBFrameEdge edge_ = FTBFrameEdgeTop;
    bool needsLayout_ = true;
};
