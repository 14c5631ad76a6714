// A small round icon button of the full-screen title bar.
#pragma once

#include "appKitControls.h"
#include "appKitImage.h"

class FTBPushButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    FTBPushButton *initWithFrame(NSRect frame);
    NSImage *icon() const { return icon_.get(); }
    void setIcon(NSImage *icon);
    // The title is kept but never drawn.
    void setTitle(const std::string &title);
    void drawRect(NSRect dirtyRect) override;
    // 14 by 14 points at the same origin.
    void sizeToFit();
    bool isHighlighted() const { return isHighlighted_; }
    void setIsHighlighted(bool highlighted);
    void mouseDown(NSEvent *event) override;

protected:
    ~FTBPushButton() override;

private:
    NSHolder<NSImage> icon_;
    bool isHighlighted_ = false;
};
