// The full-screen title bar's content: the three standard window buttons and the owner's
// toolbar buttons laid out along the bar, the standard buttons' images for focus and hover,
// and right clicks handed to the window controller.
#pragma once

#include <vector>

#include "appKitControls.h"
#include "appKitTrackingArea.h"
#include "ftbBackgroundView.h"

class NSImage;
class NSMenu;

class FTBThemeView : public FTBBackgroundView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    FTBThemeView *initWithFrame(NSRect frame, bool isPlaceholder);

    // Retained, in the order added.
    void addToolbarButton(NSButton *button);
    void removeToolbarButton(NSButton *button);
    std::vector<NSButton *> allToolbarButtons() const { return NSHeldObjects(toolbarButtons_); }
    // 0 close, 1 minimise, 2 zoom; nil for any other value.
    NSButton *standardWindowButton(int button) const;
    // The smallest length along the bar that holds every button.
    CGFloat minSize() const;
    void performLayout() override;
    bool shouldShowButtons() const;
    void addStandardWindowButtons();
    static void cacheStandardWindowButtonsImages();
    static NSImage *imageForStandardWindwoButton(int button, bool hasFocus, bool hasMouseOver);
    void updateStandardWindowButtons();
    void updateTrackingAreas() override;
    void mouseEntered(NSEvent *event) override;
    void mouseExited(NSEvent *event) override;
    NSMenu *menuForEvent(NSEvent *event);
    void rightMouseDown(NSEvent *event) override;

    bool hasMouse() const { return hasMouse_; }
    NSTrackingArea *buttonTrackingArea() const { return buttonTrackingArea_.get(); }

protected:
    ~FTBThemeView() override;

private:
    CGFloat extentAlongBar(NSView *view) const;

    bool hasMouse_ = false;
    std::vector<NSHolder<NSButton>> standardWindowButtons_;
    std::vector<NSHolder<NSButton>> toolbarButtons_;
    NSHolder<NSTrackingArea> buttonTrackingArea_;
};
