// A short message in a rounded bubble over a parent window: it fades in, stays a few seconds
// and fades out, without any interaction. The caller makes it, autoreleases it and forgets
// it: the repeating fade timer keeps the controller alive until the fade ends, the parent
// is hidden or the controller is closed.
#pragma once

#include "appKitDocument.h"
#include "foundationTimer.h"

class NSString;

// The fade, in timer ticks of 1/60 s counted from 0.
inline constexpr int kDUIMessageFirstFrameForFadeIn = 30;
inline constexpr int kDUIMessageLastFrameForFadeIn = 60;
inline constexpr int kDUIMessageFirstFrameForFadeOut = 195;
inline constexpr int kDUIMessageLastFrameForFadeOut = 225;

class DUITransientMessageWindowController : public NSWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Shows the message as a child window above the parent and starts the fade.
    DUITransientMessageWindowController *initWithMessage(NSString *message, NSWindow *parent);
    // Centres the window horizontally on the parent's screen, near its top; nothing without a
    // window or while the parent is on no screen.
    void updateMessageWindowFrame();
    void scheduleMessageFade();
    NSTimer *messageFadeTimer() const { return messageFadeTimer_.get(); }
    // Invalidates and releases the old timer, retains the new one.
    void setMessageFadeTimer(NSTimer *timer);
    // One tick of the fade.
    void updateWindowFade(NSTimer *timer);
    void close() override;

protected:
    ~DUITransientMessageWindowController() override;

private:
    NSHolder<NSTimer> messageFadeTimer_;
};
