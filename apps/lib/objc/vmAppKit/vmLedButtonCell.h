// The cell of a device icon in a status bar: a pull-down pop-up cell (its menu holds the
// device's commands) that draws the device's picture disconnected, connected and idle, or
// active, fading in nine steps between idle and active. The pictures of a set named N are
// the bundle's images "N-disconnected" and either "N-off" and "N-on" (a set that fades) or
// "N-connected" alone; each is 128 pixels high.
#pragma once

#include <string>

#include "appKitPopUpButton.h"
#include "quartzCIImage.h"
#include "vmTimerTarget.h"

class VMLedButtonCell : public NSPopUpButtonCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    enum LedState : int { kActive = 0, kIdle = 1, kDisconnected = 2 };
    static constexpr int kFrames = 10;
    static constexpr CFTimeInterval kFadeInterval = 0.1;
    static constexpr CGFloat kPictureHeight = 128;

    // A pull-down cell with an empty title and no pictures, disconnected.
    VMLedButtonCell *init();
    // The same with the set of that name (none for an empty name).
    VMLedButtonCell *initCellForImageNamed(const std::string &name);

    // Drops the pictures and, with a name, makes the set of that name; keeps the name.
    void setImageWithName(const std::string &name);
    const std::string &imageName() const { return imageName_; }
    bool blink() const { return blink_; }
    // In blink mode a state change only snaps the shown frame to the stored state's end.
    void setBlink(bool on) { blink_ = on; }
    int ledState() const { return ledState_; }
    // A state other than the three is logged and ignored.
    void setLedState(int state);
    // The frame shown for the active and idle states: 0 idle to 9 active.
    int transitionIndex() const { return transitionIndex_; }
    bool canTransition() const { return canTransition_; }
    // The fade's timer while frames are still to be shown; nil otherwise.
    NSTimer *timer() const { return timer_.get(); }
    // The pictures (not retained for the caller), nil where there is none.
    CIImage *stateImage(int frame) const;
    CIImage *disconnectedImage() const { return disconnectedImage_.get(); }

    // The picture of the state, darkened while highlighted (the menu is pressed, which also
    // ends a fade), whole at the frame's origin in the current graphics context.
    void drawWithFrame(NSRect frame, NSView *view) override;

protected:
    ~VMLedButtonCell() override;

private:
    // The bundle's picture of the name, flipped for drawing (y -> 128 - y); nil when none.
    static CIImage *getImageNamed(const std::string &name);
    // FALSE (the frames left empty, logged) for an "-off" picture without an "-on" one.
    bool generateImagesForName(const std::string &name);
    bool needsTimer() const;
    void timerFired(NSTimer *timer);
    // The frame a state ends at: 0 idle, 9 otherwise.
    static int EndFrame(int state) { return state == kIdle ? 0 : kFrames - 1; }
    void setTimer(NSTimer *timer);
    void redraw();
    void dropImages();

    NSHolder<CIImage> stateImages_[kFrames];
    NSHolder<CIImage> disconnectedImage_;
    std::string imageName_;
    int ledState_ = kDisconnected;
    int transitionIndex_ = 0;
    bool canTransition_ = false;
    bool blink_ = false;
    NSHolder<NSTimer> timer_;
    NSHolder<VMTimerTarget> tick_;
};
