// The application's own About window: one at a time, made when shown and dropped when its
// window closes. The application hands it the picture of its icon. Main thread only.
#pragma once

#include "vmOneShotWindowController.h"

class NSImage;
class NSImageView;

class VMAboutWindowController : public VMOneShotWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static const char *windowNibName() { return "vmAboutWindow"; }

    // The live controller, or nil.
    static VMAboutWindowController *instance();
    // Makes the controller when there is none and brings its window forward.
    static void show();

    // Kept for the window, and shown in its icon view once the window exists.
    void setApplicationIcon(NSImage *image);
    NSImage *applicationIconImage() const { return icon_; }
    // The outlet; nil until the window is loaded.
    NSImageView *applicationIcon() const { return applicationIcon_; }
    void windowDidLoad() override;

protected:
    ~VMAboutWindowController() override;

private:
    NSImage *icon_ = nullptr;  // retained
    NSImageView *applicationIcon_ = nullptr;
};
