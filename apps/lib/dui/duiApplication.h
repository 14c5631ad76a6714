// The application object of the processes built on this library. Every event goes first to
// the current VM document (so that input reaches the guest), then to the standard dispatch;
// an exception escaping event handling is logged and the loop goes on; quitting first closes
// the VM documents; the Window menu is rebuilt by the application controller when it opens.
// A hidden key chord creates and starts a small sample VM. Main thread only.
#pragma once

#include "appKitApplication.h"
#include "utfString.h"

class NSDictionary;
class NSImage;
class NSMenu;

class DUIApplication : public NSApplication {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Makes this class the one sharedApplication makes; before anything touches NSApp.
    static bool install();

    void sendEvent(NSEvent *event) override;
    // Nothing happens while a close of the documents is pending.
    void terminate(id sender) override;
    // A critical request is made as an informational one.
    int requestUserAttention(int type) override;

    // Shows the product's own About window with the application icon; the options are not
    // used.
    void orderFrontStandardAboutPanelWithOptions(NSDictionary *options);
    // The image "aboutBox-application.png" of the resources, loaded on the first call from
    // any thread and kept for the process; nil when it is missing.
    static NSImage *aboutBoxApplicationIcon();

    // As the delegate of its menus.
    void menuNeedsUpdate(NSMenu *menu);
    bool menuHasKeyEquivalent(NSMenu *, NSEvent *) { return false; }

protected:
    DUIApplication() = default;

private:
    // The routing of sendEvent:, without the exception handler.
    void routeEvent(NSEvent *event);
};

// Creates the sample VM in the local host's default VM folder and opens it powered on.
void DUICreateHiddenVM();
void DUIOpenHiddenVM(const utf::string &path);
