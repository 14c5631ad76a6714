// The application's Dock icon while long operations run: a glow that pulses over the icon and
// a badge in its upper right part, a pie filled with the smallest completion among the running
// progresses, or a sweep with alternating colours while none reports a percentage. When the
// last progress ends the glow finishes its run and the normal icon returns.
//
// The glow runs as a threaded animation: its steps draw on the animation's own thread, while
// progresses arrive and end on the main thread; one recursive lock serialises drawing, the end
// of a run and changes of the progress list.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "appKitAnimation.h"
#include "appKitCGContext.h"
#include "appKitGeometry.h"
#include "appKitImage.h"
#include "duiProgress.h"
#include "foundationObject.h"

class NSNotification;

// The glow's timer: over one run its value rises from 0 to 1 and falls back to 0.
class DUIDockAnimation : public NSAnimation {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    float currentValue() const override;
    // The standard step, then a redraw of the delegate's tile.
    void setCurrentProgress(float progress) override;
};

class DUIDockIconController : public NSObject, public NSAnimationDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static constexpr double kAnimationDuration = 2.25;
    static constexpr float kFrameRate = 30;
    static constexpr int kFrameCount = 68;
    static constexpr CGFloat kTileSize = 128;
    static constexpr NSPoint kBadgeCenter = {90, 90};
    static constexpr CGFloat kBadgeRadius = 22;

    DUIDockIconController *init();

    // Takes the progress (retained until it ends) unless the animation is disabled.
    void addProgress(DUIProgress *progress);
    // The progress's done notification.
    void onProgressDone(NSNotification *notification);
    // Draws one frame of the tile; any thread.
    void updateDockIcon();
    // The smallest percent other than 0 among the progresses, over 100; 0 when none has one.
    float smallestProgress() const;
    void restartAnimation();
    void animationDidEnd(NSAnimation *animation) override;
    // The badge at the centre: the back colour's disc, then the front colour's pie of the
    // amount clockwise from twelve o'clock (the full disc from 1 on), each filled and stroked.
    static void drawProgressBadgeInContext(CGContextRef context, NSPoint center, CGFloat radius,
                                           float amount, CGColorRef backColor,
                                           CGColorRef frontColor);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    bool animationDisabled() const { return animationDisabled_; }
    NSAnimationBlockingMode animationBlockingMode() const { return animationBlockingMode_; }
    const std::vector<NSHolder<NSImage>> &processedDockIcons() const { return frames_; }
    // Under the lock.
    size_t progressCount() const;
    float indeterminateProgressAmount() const;
    bool isAnimating() const;
    // [0] the back colour, [1] the front colour.
    CGColorRef color(int index) const { return colors_[index]; }
    CGColorRef curBackColor() const;

    // The host counts as too old for the glow: its system's kernel numbering (10.x is x + 4,
    // later majors m + 9) is 8 or lower, or the version cannot be read.
    static bool hostIsTooOld();

protected:
    ~DUIDockIconController() override;

private:
    struct Item {
        NSHolder<DUIProgress> progress;
        unsigned percent;  // read on the main thread, so that drawing never asks the model
    };
    void makeFrames();

    bool animationDisabled_ = false;
    std::vector<Item> progresses_;
    mutable std::recursive_mutex dockControllerLock_;
    float indeterminateProgressAmount_ = 0;
    std::vector<NSHolder<NSImage>> frames_;
    // Each frame's pixels as the tile takes them, made with the frame: a step only copies them.
    std::vector<std::shared_ptr<const std::vector<uint32_t>>> framePixels_;
    NSHolder<NSAnimation> animation_;
    NSAnimationBlockingMode animationBlockingMode_ = NSAnimationNonblocking;
    CGColorRef colors_[2] = {nullptr, nullptr};
    CGColorRef curBackColor_ = nullptr;
    CGColorRef curFrontColor_ = nullptr;
};
