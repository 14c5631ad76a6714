// Runs the full-screen title bar of one VM: follows its settings, applies the show policy
// (always, automatically hidden and shown, never; or forced visible), and moves the bar when
// the user drags it onto one of the placeholders shown at every edge of every display area.
#pragma once

#include <vector>

#include "appKitDocument.h"
#include "foundationTimer.h"
#include "ftbSettings.h"

class FTBWindow;
class NSButton;
class NSMenu;
class NSNotification;

class FTBWindowController : public NSWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static constexpr double kAutoHideDelay = 1.5;
    static constexpr int kDragThreshold = 4;

    FTBWindowController *init();
    FTBWindow *titleBarWindow();

    FTBSettings *settings() const { return settings_.get(); }
    void setSettings(FTBSettings *settings);
    bool forceShow() const { return forceShow_; }
    void setForceShow(bool forceShow);

    FTBPosition position();
    void setPosition(FTBPosition position);
    bool shouldAutoHide();
    void setShouldAutoHide(bool autoHide);
    bool isHighlighted();
    void setIsHighlighted(bool highlighted);
    void addToolbarButton(NSButton *button);
    void removeToolbarButton(NSButton *button);

    void updateParentWindow();
    void ensureTopMostChildWindow();

    FTBPosition titleBarPositionForMouse(NSPoint point) const;
    static FTBFrameEdge titleBarEdgeForMouse(NSPoint point, NSRect frame);

    // The placeholders, four per display area, shown until hidePlaceholderWindows.
    std::vector<NSHolder<FTBWindow>> showPlaceholderWindows();
    void hidePlaceholderWindows(const std::vector<NSHolder<FTBWindow>> &placeholders);
    static NSButton *placeholderButtonFromButton(NSButton *button);
    FTBWindow *updateSelectedPlaceholderWindow(const std::vector<NSHolder<FTBWindow>> &placeholders);

    void mouseDown(NSEvent *event) override;
    void mouseDragged(NSEvent *event) override;
    NSMenu *menuForEvent(NSEvent *event);

    void onPositionPrefChanged(NSNotification *notification);
    void onShowPrefChanged(NSNotification *notification);
    void onAutoHideDelayTimeout(NSTimer *timer);
    NSTimer *autoHideDelayTimer() const { return autoHideDelayTimer_.get(); }
    void setAutoHideDelayTimer(NSTimer *timer);
    void windowWillClose(NSNotification *notification);

protected:
    ~FTBWindowController() override;

private:
    void startAutoHideDelayTimer();
    FTBWindow *selectPlaceholderUnder(const std::vector<NSHolder<FTBWindow>> &placeholders,
                                      NSPoint pointer);

    NSHolder<FTBSettings> settings_;
    bool forceShow_ = false;
    NSHolder<NSTimer> autoHideDelayTimer_;
};
