// A window without title bar or frame that still behaves as a document window: it may
// become key and main, closes through the Close command with the should-close question,
// and on demand passes every key event on to its next responder unhandled.
#pragma once

#include "appKitWindow.h"

// Delegate messages, sent only when the delegate answers them:
//   borderlessWindow:shouldMakeKeyAndOrderFront: (window, sender) -> BOOL
//   borderlessWindow:didMakeKeyAndOrderFront: (window, sender)
class BorderlessWindow : public NSWindow {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // A borderless NSWindow; both allow flags become YES.
    BorderlessWindow *initWithContentRect(NSRect rect, NSBackingStoreType backing, bool defer);

    bool forwardAllKeys() const { return forwardAllKeys_; }
    void setForwardAllKeys(bool on) { forwardAllKeys_ = on; }
    bool allowBecomingKeyWindow() const { return allowBecomingKeyWindow_; }
    void setAllowBecomingKeyWindow(bool on) { allowBecomingKeyWindow_ = on; }
    bool allowBecomingMainWindow() const { return allowBecomingMainWindow_; }
    void setAllowBecomingMainWindow(bool on) { allowBecomingMainWindow_ = on; }

    bool canBecomeKeyWindow() const override { return allowBecomingKeyWindow_; }
    bool canBecomeMainWindow() const override { return allowBecomingMainWindow_; }
    // Deminiaturises even when the delegate refuses; only an accepted request orders front.
    void makeKeyAndOrderFront(id sender) override;
    void performClose(id sender) override;
    bool validateUserInterfaceItem(id item) override;
    std::string miniwindowTitle() const override { return title(); }
    // The position is set through the frame only.
    void setFrameTopLeftPoint(NSPoint) override {}
    bool isDocumentEdited() const override { return false; }
    void keyDown(NSEvent *event) override;
    void keyUp(NSEvent *event) override;

private:
    void forwardKey(const char *selector, NSEvent *event);
    bool forwardAllKeys_ = false;
    bool allowBecomingKeyWindow_ = true;
    bool allowBecomingMainWindow_ = true;
};
