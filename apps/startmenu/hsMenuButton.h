// One row of the start menu, also the window's settings and action buttons: an item drawn in
// one of seven styles (separators, the highlight gradient, the state mark, the icon, the
// title and the submenu triangle). While the Option key is down it shows the item's alternate
// item; a click always reports the row's own item. Flipped: y grows downwards.
#pragma once

#include <string>

#include "appKitControls.h"
#include "hsMenuItem.h"

enum HSMenuButtonStyle : int {
    HSMenuStyleLeftPane = 0,
    HSMenuStyleList = 1,
    HSMenuStyleLargeIcons = 2,
    HSMenuStyleBack = 3,
    HSMenuStyleAllPrograms = 4,
    HSMenuStyleScrollUp = 5,
    HSMenuStyleScrollDown = 6,
};

class HSMenuButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    HSMenuButton *initWithFrame(NSRect frame);
    bool isFlipped() const override { return true; }

    HSMenuItem *menuItem() const { return menuItem_.get(); }
    // A disabled item, a separator or a flexible space disables the button; the button's
    // title becomes title().
    void setMenuItem(HSMenuItem *item);
    bool highlighted() const { return highlighted_; }
    void setHighlighted(bool on);
    bool hasMouseOver() const { return hasMouseOver_; }
    // Scroll rows also send their action, so their column starts or stops scrolling.
    void setHasMouseOver(bool on);
    int style() const { return style_; }
    void setStyle(int style) { style_ = style; }
    int indentation() const { return indentation_; }
    void setIndentation(int level);

    // The style's row height, or its separator height for a separator item.
    CGFloat preferredHeight() const;
    // The alternate item while the Option key is down (the window server's state right now),
    // else the item.
    HSMenuItem *curMenuItem() const;
    // curMenuItem's title; without an item the button's own title.
    std::string title() const;
    // Keyboard navigation skips disabled rows, separators and flexible spaces.
    bool canBecomeKeyView() override { return isEnabled(); }
    void drawRect(NSRect dirtyRect) override;

    // The metrics of a style.
    struct Metrics {
        CGFloat iconSize, iconGap, leftMargin, rowHeight, separatorHeight;
    };
    static Metrics MetricsOfStyle(int style);
    // The mark of an item's state: a check mark for 1, a dash for any other state but 0.
    static std::string StateMark(int state);

protected:
    ~HSMenuButton() override = default;

private:
    bool highlightedLook() const;

    NSHolder<HSMenuItem> menuItem_;
    bool highlighted_ = false;
    bool hasMouseOver_ = false;
    int style_ = HSMenuStyleLeftPane;
    int indentation_ = 0;
};
