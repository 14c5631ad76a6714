// A small round icon button of the full-screen title bar.
#pragma once

#include "appKitControls.h"

class FTBPushButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    FTBPushButton *initWithFrame(NSRect frame);
    NSImage *icon() const { return icon_; }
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
    NSImage *icon_ = nullptr;
    bool isHighlighted_ = false;
};
