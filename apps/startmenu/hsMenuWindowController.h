// The controller of the start menu's window: a borderless window shown under the status item
// with the menu the application controller holds. This form loads the window and shows,
// hides and sizes it; the window's states and content build on it.
#pragma once

#include "appKitWindow.h"
#include "foundationObject.h"

class HSMenuWindowController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Loads the window (not shown). Returns this.
    HSMenuWindowController *init();
    NSWindow *window() const { return window_; }
    // The menu data changed: the window shows it from now on.
    void reloadData();
    // The window's height for the rows it shows.
    void updateWindowHeight();
    void showMenuWindow();
    void hideMenuWindow();
    int reloadCount() const { return reloads_; }

protected:
    ~HSMenuWindowController() override;

private:
    NSWindow *window_ = nullptr;
    int reloads_ = 0;
};
