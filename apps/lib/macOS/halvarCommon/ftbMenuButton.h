// A text button of the full-screen title bar that pops up its menu beside the bar.
#pragma once

#include "ftbSettings.h"
#include "vmContextualActionButton.h"

class NSAttributedString;

class FTBMenuButton : public VMContextualActionButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    FTBMenuButton *initWithFrame(NSRect frame);
    // The title in the bold system font of size 13, white by the state; autoreleased.
    NSAttributedString *attributedString() const;
    void drawRect(NSRect dirtyRect) override;
    void sizeToFit();
    // The edge of the title bar the button is on; top elsewhere.
    FTBFrameEdge frameEdge() const;
    NSPoint popupMenuPosition() const override;
    bool isHighlighted() const { return isHighlighted_; }
    void setIsHighlighted(bool highlighted);
    void mouseDown(NSEvent *event) override;

private:
    bool isHighlighted_ = false;
};

// The bar's edge as its window's content view knows it; top when the view is in no title bar.
FTBFrameEdge FTBFrameEdgeOfView(const NSView *view);
