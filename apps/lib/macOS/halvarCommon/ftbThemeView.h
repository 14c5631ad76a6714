// The full-screen title bar's content: the three standard window buttons and the owner's
// toolbar buttons laid out along the bar, the standard buttons' images for focus and hover,
// and right clicks handed to the window controller.
#pragma once

#include <vector>

#include "ftbBackgroundView.h"

class NSButton;
class NSImage;
class NSMenu;
class NSTrackingArea;

class FTBThemeView : public FTBBackgroundView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    FTBThemeView *initWithFrame(NSRect frame, bool isPlaceholder);

    // Retained, in the order added.
    void addToolbarButton(NSButton *button);
    void removeToolbarButton(NSButton *button);
    const std::vector<NSButton *> &allToolbarButtons() const { return toolbarButtons_; }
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
    NSTrackingArea *buttonTrackingArea() const { return buttonTrackingArea_; }

protected:
    ~FTBThemeView() override;

private:
    CGFloat extentAlongBar(NSView *view) const;

    bool hasMouse_ = false;
    std::vector<NSButton *> standardWindowButtons_;  // retained
    std::vector<NSButton *> toolbarButtons_;         // retained
    NSTrackingArea *buttonTrackingArea_ = nullptr;   // retained
};
