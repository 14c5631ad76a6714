// The full-screen title bar's window: a slim borderless child window docked to one edge of a
// display area, expanded (the theme view) or, under auto-hide, collapsed to a one-point strip
// that expands when the pointer touches it.
#pragma once

#include <vector>

#include "appKitTrackingArea.h"
#include "appKitWindow.h"
#include "ftbSettings.h"
#include "ftbThemeView.h"

class NSButton;

// Sets the window's frame with display; animated, the frame moves there over the seconds and
// the call returns once it has arrived. The steps come without the run loop, so no event or
// timer is handled meanwhile; on the test clock each step moves that clock on instead of
// waiting. A window that is not visible, or already there, gets the frame at once.
void FTBSetWindowFrame(NSWindow *window, NSRect frame, bool animate, double seconds);

class FTBWindow : public NSWindow {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static constexpr CGFloat kThickness = 23;
    static constexpr CGFloat kCollapsedThickness = 1;
    static constexpr CGFloat kLengthMargin = 160;
    static constexpr CGFloat kLengthCap = 400;
    static constexpr double kAnimationResizeTime = 0.2;

    FTBWindow *initWithParentWindow(NSWindow *parent, FTBPosition position, bool isPlaceholder);
    // Nil only detaches.
    void moveToParentWindow(NSWindow *parent);
    FTBPosition position() const { return position_; }
    void setPosition(FTBPosition position);
    void performLayout(bool animate);
    CGFloat sizeForParentSize(CGFloat extent) const;
    CGFloat minSize() const { return minSize_; }
    void setMinSize(CGFloat size);
    CGFloat preferredMinSize() const;

    void addToolbarButton(NSButton *button);
    void removeToolbarButton(NSButton *button);
    std::vector<NSButton *> allToolbarButtons() const;
    bool isHighlighted() const;
    void setIsHighlighted(bool highlighted);
    NSButton *standardWindowButton(int button) const;

    bool shouldAutoHide() const { return shouldAutoHide_; }
    void setShouldAutoHide(bool autoHide);
    bool mouseInWindow() const;
    bool isCollapsed() const { return collapsedForAutoHideTracking_; }
    void showFullTitleBarView();
    void showAutoHideTrackingView();
    void updateAutoHideTrackingRect();
    void mouseEntered(NSEvent *event) override;
    void mouseExited(NSEvent *event) override;

    bool canBecomeKeyWindow() const override { return false; }
    // The parent's answer while there is one.
    bool isKeyWindow() const override;
    bool canBecomeMainWindow() const override { return false; }
    bool validateMenuItem(id item);
    void performZoom(id sender);
    void performMiniaturize(id sender);
    double animationResizeTime(NSRect frame) const
    {
        (void)frame;
        return kAnimationResizeTime;
    }

    FTBThemeView *themeView() const { return themeView_.get(); }
    NSView *autoHideTrackingView() const { return autoHideTrackingView_.get(); }
    NSTrackingArea *autoHideTrackingArea() const { return autoHideTrackingArea_.get(); }
    // The pointer in screen coordinates.
    NSPoint pointerOnScreen() const;

protected:
    ~FTBWindow() override;

private:
    NSHolder<FTBThemeView> themeView_;
    NSHolder<NSView> autoHideTrackingView_;
    NSHolder<NSTrackingArea> autoHideTrackingArea_;
    FTBPosition position_;
    bool shouldAutoHide_ = false;
    bool collapsedForAutoHideTracking_ = false;
    CGFloat minSize_ = 0;
};
