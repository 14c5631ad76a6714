// The start menu's icon in the status bar: a view of the bar's thickness plus eight points
// wide that draws the icon (the selected look while the menu is open) and sends its action
// to its target on a press of either mouse button.
#pragma once

#include "appKitView.h"

class HSStatusItemView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // At (0, 0), the bar's thickness high and eight points wider. Returns this.
    HSStatusItemView *init();
    void drawRect(NSRect dirtyRect) override;
    void mouseDown(NSEvent *event) override;
    void rightMouseDown(NSEvent *event) override;

    id target() const { return target_; }
    void setTarget(id target) { target_ = target; }
    SEL action() const { return action_; }
    void setAction(SEL action) { action_ = action; }
    bool isSelected() const { return isSelected_; }
    // Stores the look and redraws.
    void setIsSelected(bool selected);
    NSRect windowRect() const { return windowRect_; }
    void setWindowRect(NSRect rect) { windowRect_ = rect; }

private:
    void sendAction();

    id target_ = nullptr;  // not retained
    SEL action_ = nullptr;
    bool isSelected_ = false;
    NSRect windowRect_ = {{0, 0}, {0, 0}};
};
