// View animations: views moved from their frames to end frames over the animation's
// duration. In blocking mode runViewAnimation returns when every view has arrived: it runs
// the run loop until then, or, while the test clock is installed, moves that clock on by the
// duration (the steps fire on the way).
#pragma once

#include <vector>

#include "appKitAnimation.h"
#include "appKitView.h"

class NSViewAnimation : public NSAnimation {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    struct Target {
        NSView *view;  // retained while the animation holds it
        NSRect endFrame;
    };
    // The start frames are the views' frames now. Returns this.
    NSViewAnimation *initWithTargets(const std::vector<Target> &targets, double duration);
    void setCurrentProgress(float progress) override;
    // startAnimation, and in blocking mode the wait for the end; every view ends at its end
    // frame.
    void runViewAnimation();

protected:
    ~NSViewAnimation() override;

private:
    struct Moving {
        NSHolder<NSView> view;
        NSRect from, to;
    };
    std::vector<Moving> moving_;
};
