/*
 * Draws a pulsing glow and a progress badge on the application's Dock tile. init renders the glow
 * frames once; addProgress lists a progress and starts a run, whose steps reach updateDockIcon
 * through DUIDockAnimation::setCurrentProgress. When a run ends, animationDidEnd starts another
 * while progresses remain, or else restores the normal icon. The progress list, the run and the
 * sweep's state are shared between threads under dockControllerLock_, which is recursive because
 * these methods call one another while holding it.
 */
#include "duiDockIconController.h"

#include <algorithm>
#include <cmath>

#include "appKitApplication.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "carbonDockTile.h"
#include "duiProgress.h"
#include "foundationNotificationCenter.h"
#include "gestalt.h"
#include "quartzCIImage.h"
#include "vmImageAdditions.h"

namespace {

constexpr NSRect kTileRect = {{0, 0}, {DUIDockIconController::kTileSize,
                                       DUIDockIconController::kTileSize}};

// The glow's source: the application's icon at the tile's size, taken as a Core Image image
// through its TIFF form; none without an icon.
CIImage *SourceIcon()
{
    NSImage *icon = NSApplication::sharedApplication()->applicationIconImage();
    NSImage *scaled = icon != nullptr
                          ? NSImageVMAppKitAdditions::imageByScalingToSize(
                                icon, kTileRect.size, false, 3)
                          : nullptr;
    NSBitmapImageRep *rep = NSImageVMAppKitAdditions::bitmapImageRep(scaled);
    CGImageRef image =
        rep != nullptr ? NSBitmapImageRepVMAppKitAdditions::createCGImageRef(rep) : nullptr;
    CIImage *source = CIImage::imageWithCGImage(image);
    CGImageRelease(image);
    return source;
}

}  // namespace

const NSClassInfo &DUIDockAnimation::Class()
{
    static const NSClassInfo info("DUIDockAnimation", &NSAnimation::Class());
    return info;
}
NS_REGISTER_CLASS(DUIDockAnimation);

float DUIDockAnimation::currentValue() const
{
    // Folds the eased value at its middle: 0.25 and 0.75 both give 0.5, and 0.5 gives the peak of
    // 1.
    const float v = NSAnimation::currentValue();
    return v < 0.5f ? 2 * v : 2 * (1 - v);
}

void DUIDockAnimation::setCurrentProgress(float progress)
{
    // The base class takes the progress first, because the redraw reads it back through
    // currentProgress(). Without a delegate of the controller's type nothing is drawn.
    NSAnimation::setCurrentProgress(progress);
    if (auto *controller = dynamic_cast<DUIDockIconController *>(delegate())) {
        controller->updateDockIcon();
    }
}

const NSClassInfo &DUIDockIconController::Class()
{
    static const NSClassInfo info(
        "DUIDockIconController", &NSObject::Class(),
        {{"onProgressDone:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIDockIconController *>(self)->onProgressDone(
                  static_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIDockIconController);

bool DUIDockIconController::hostIsTooOld()
{
    int32 major = 0, minor = 0;
    if (Gestalt(gestaltSystemVersionMajor, &major) != noErr ||
        Gestalt(gestaltSystemVersionMinor, &minor) != noErr) {
        return true;
    }
    // 10.4 gives 8 and is too old, 10.5 gives 9 and passes, 11 gives 20; a major below 10 gives 0
    // and is refused.
    const int kernelMajor = major == 10 ? minor + 4 : major > 10 ? major + 9 : 0;
    return !(kernelMajor > 8);
}

DUIDockIconController *DUIDockIconController::init()
{
    animationDisabled_ = hostIsTooOld();
    animationBlockingMode_ =
        animationDisabled_ ? NSAnimationNonblocking : NSAnimationNonblockingThreaded;
    makeFrames();
    colors_[0] = CGColorCreateGenericRGB(0.99, 0.92, 0.92, 1.0);
    colors_[1] = CGColorCreateGenericRGB(0.20, 0.64, 1.0, 1.0);
    // The current pair borrows the references in colors_: the sweep swaps these two pointers,
    // while the destructor releases the colours through colors_.
    curBackColor_ = colors_[0];
    curFrontColor_ = colors_[1];
    return this;
}

// Renders the rising half of the pulse and mirrors it, so 34 renderings fill 68 frames. frames_
// and framePixels_ keep the same length and order; both end up empty without an icon or when a
// rendering fails.
void DUIDockIconController::makeFrames()
{
    NSAutoreleasePool pool;
    CIImage *icon = SourceIcon();
    if (icon == nullptr) {
        return;
    }
    CIFilter *monochrome = CIFilter::filterWithName("CIColorMonochrome");
    CIFilter *blur = CIFilter::filterWithName("CIGaussianBlur");
    CIFilter *controls = CIFilter::filterWithName("CIColorControls");
    CIFilter *over = CIFilter::filterWithName("CISourceOverCompositing");
    // A blurred white copy of the icon goes behind the brightened icon, so the glow shows around
    // its edges.
    monochrome->setImage(icon, "inputImage");
    monochrome->setColor({1, 1, 1, 1}, "inputColor");
    blur->setImage(monochrome->outputImage(), "inputImage");
    controls->setImage(icon, "inputImage");
    auto scratch = NSHolder<DUIDockAnimation>::Adopt(static_cast<DUIDockAnimation *>(
        (new DUIDockAnimation)->initWithDuration(kAnimationDuration, NSAnimationEaseInOut)));
    const int distinct = kFrameCount / 2;
    for (int i = 0; i < distinct; i++) {
        // The steps are 1/67.5 of a run, so the last one, 33/67.5 or about 0.49, stops just short
        // of the peak. The easing is applied here and thus becomes part of the frames.
        scratch->setCurrentProgress(float(i / 67.5));
        const float v = scratch->currentValue();
        blur->setNumber(6 * v, "inputRadius");
        controls->setNumber(0.1 * v, "inputBrightness");
        over->setImage(controls->outputImage(), "inputImage");
        over->setImage(blur->outputImage(), "inputBackgroundImage");
        NSHolder<NSImage> frame(NSImageVMAppKitAdditions::imageWithCIImage(over->outputImage()));
        NSBitmapImageRep *rep = NSImageVMAppKitAdditions::bitmapImageRep(frame.get());
        // updateDockIcon copies a frame's pixels over the tile as they are, so a frame must have
        // exactly the tile's size. One failure drops the whole set, and the tile then shows the
        // badge without a glow.
        if (rep == nullptr || rep->pixelsWide() != kTileSize || rep->pixelsHigh() != kTileSize) {
            frames_.clear();
            framePixels_.clear();
            return;
        }
        auto pixels = std::make_shared<const std::vector<uint32_t>>(AppKitBitmapToARGB(rep));
        frames_.insert(frames_.begin() + i, frame);
        framePixels_.insert(framePixels_.begin() + i, pixels);
        // The second copy goes right after the first, pushing the earlier mirror frames outwards:
        // after i = 1 the order is f0 f1 f1 f0. Both places share one pixel buffer.
        frames_.insert(frames_.begin() + long(frames_.size() - size_t(i)), frame);
        framePixels_.insert(framePixels_.begin() + long(framePixels_.size() - size_t(i)), pixels);
    }
}

DUIDockIconController::~DUIDockIconController()
{
    NSHolder<NSAnimation> animation;
    {
        std::lock_guard<std::recursive_mutex> guard(dockControllerLock_);
        for (Item &item : progresses_) {
            item.progress->removeObserver(this, "percent");
        }
        progresses_.clear();
        // With the run taken out of animation_, animationDidEnd no longer recognises it and
        // returns, so the stop below cannot begin a new run.
        animation.swap(animation_);
    }
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // Outside the lock: the stop waits for a step, which takes it.
    if (animation) {
        animation->stopAnimation();
    }
    CGColorRelease(colors_[0]);
    CGColorRelease(colors_[1]);
    RestoreApplicationDockTileImage();
}

void DUIDockIconController::restartAnimation()
{
    std::lock_guard<std::recursive_mutex> guard(dockControllerLock_);
    if (animation_) {
        animation_->stopAnimation();
        animation_.reset();
    }
    auto *animation = static_cast<DUIDockAnimation *>(
        (new DUIDockAnimation)->initWithDuration(kAnimationDuration, NSAnimationEaseInOut));
    // The member is set before the start, because a step draws from animation_ and animationDidEnd
    // compares against it.
    animation_ = NSHolder<NSAnimation>::Adopt(animation);
    animation->setAnimationBlockingMode(animationBlockingMode_);
    animation->setDelegate(this);
    animation->setFrameRate(kFrameRate);
    animation->startAnimation();
}

void DUIDockIconController::animationDidEnd(NSAnimation *animation)
{
    std::lock_guard<std::recursive_mutex> guard(dockControllerLock_);
    if (animation != animation_.get()) {
        return;  // a run stopped and replaced meanwhile
    }
    // The lock keeps this check and addProgress apart. If the progress is added first, the run
    // restarts here; if this goes first, animation_ is empty and addProgress starts a run itself.
    if (!progresses_.empty()) {
        restartAnimation();
        return;
    }
    RestoreApplicationDockTileImage();
    animation_.reset();
}

void DUIDockIconController::addProgress(DUIProgress *progress)
{
    if (animationDisabled_ || progress == nullptr) {
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(dockControllerLock_);
        progresses_.push_back({NSHolder<DUIProgress>(progress), progress->percent()});
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("onProgressDone:"),
                                                           DUIProgressDoneNotification, progress);
        progress->addObserver(this, "percent");
        // A run already going is left alone, so the pulse does not jump; animationDidEnd follows
        // it with another.
        if (!animation_) {
            restartAnimation();
        }
    }
    updateDockIcon();
}

// Leaves the animation running: the glow plays on to its end, where animationDidEnd finds the list
// empty and restores the icon. A null notification matches no item, since addProgress refuses
// null, and merely causes a redraw.
void DUIDockIconController::onProgressDone(NSNotification *notification)
{
    id progress = notification != nullptr ? notification->object() : nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(dockControllerLock_);
        for (auto it = progresses_.begin(); it != progresses_.end(); ++it) {
            if (it->progress.get() == progress) {
                NSHolder<DUIProgress> hold = it->progress;  // until it is no longer observed
                progresses_.erase(it);
                hold->removeObserver(this, "percent");
                NSNotificationCenter::defaultCenter()->removeObserver(
                    this, DUIProgressDoneNotification, hold.get());
                break;
            }
        }
    }
    updateDockIcon();
}

void DUIDockIconController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath != "percent") {
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(dockControllerLock_);
        for (Item &item : progresses_) {
            if (item.progress.get() == object) {
                item.percent = item.progress->percent();
            }
        }
    }
    updateDockIcon();
}

float DUIDockIconController::smallestProgress() const
{
    std::lock_guard<std::recursive_mutex> guard(dockControllerLock_);
    // 0 stands for no percentage yet and is passed over: 0, 40 and 25 give 0.25, while a list of
    // zeros gives 0 and so selects the sweep.
    unsigned smallest = 0;
    for (const Item &item : progresses_) {
        if (item.percent != 0 && (smallest == 0 || item.percent < smallest)) {
            smallest = item.percent;
        }
    }
    return smallest / 100.0f;
}

size_t DUIDockIconController::progressCount() const
{
    std::lock_guard<std::recursive_mutex> guard(dockControllerLock_);
    return progresses_.size();
}

float DUIDockIconController::indeterminateProgressAmount() const
{
    std::lock_guard<std::recursive_mutex> guard(dockControllerLock_);
    return indeterminateProgressAmount_;
}

bool DUIDockIconController::isAnimating() const
{
    std::lock_guard<std::recursive_mutex> guard(dockControllerLock_);
    return bool(animation_);
}

CGColorRef DUIDockIconController::curBackColor() const
{
    std::lock_guard<std::recursive_mutex> guard(dockControllerLock_);
    return curBackColor_;
}

void DUIDockIconController::updateDockIcon()
{
    std::lock_guard<std::recursive_mutex> guard(dockControllerLock_);
    NSAutoreleasePool pool;
    if (animationDisabled_) {
        return;
    }
    CGContextRef tile = BeginCGContextForApplicationDockTile();
    if (tile == nullptr) {
        RestoreApplicationDockTileImage();
        return;
    }
    if (framePixels_.empty()) {
        CGContextClearRect(tile, kTileRect);
    } else {
        // The frame covers the whole tile at full opacity: copying its pixels replaces the
        // tile's, before anything is drawn over them.
        const float progress = animation_ ? animation_->currentProgress() : 0;
        // The raw progress is used, not the eased value, because the frames already contain the
        // easing. With 68 frames, 0.5 gives 33.5 and so frame 33, and 1 gives the last, 67.
        const size_t index = std::min(framePixels_.size() - 1,
                                      size_t(float(framePixels_.size() - 1) * progress));
        std::copy(framePixels_[index]->begin(), framePixels_[index]->end(), tile->pixels);
    }
    if (!progresses_.empty()) {
        float amount = smallestProgress();
        if (amount != 0) {
            // A sweep may have left the pair swapped, so a real percentage sets it back.
            curBackColor_ = colors_[0];
            curFrontColor_ = colors_[1];
        } else {
            // The sweep advances per draw, not by time: at 30 steps a second one round lasts about
            // a second, and extra redraws shorten it slightly.
            indeterminateProgressAmount_ += 1.0f / 30;
            if (indeterminateProgressAmount_ > 1) {
                // Starting again at 1/30 instead of 0 keeps the pie visible. After the swap the
                // colour that filled the disc is the background, so the new sweep continues from
                // the same picture.
                indeterminateProgressAmount_ = 1.0f / 30;
                std::swap(curBackColor_, curFrontColor_);
            }
            amount = indeterminateProgressAmount_;
        }
        CGColorRef black = CGColorCreateGenericRGB(0, 0, 0, 1);
        // Width and stroke colour are set here because drawProgressBadgeInContext sets just the
        // join, cap and fill, and strokes with what the context holds.
        CGContextSetLineWidth(tile, 3);
        CGContextSetStrokeColorWithColor(tile, black);
        CGColorRelease(black);
        drawProgressBadgeInContext(tile, kBadgeCenter, kBadgeRadius, amount, curBackColor_,
                                   curFrontColor_);
    }
    CGContextFlush(tile);
    EndCGContextForApplicationDockTile(tile);
}

void DUIDockIconController::drawProgressBadgeInContext(CGContextRef context, NSPoint center,
                                                       CGFloat radius, float amount,
                                                       CGColorRef backColor, CGColorRef frontColor)
{
    CGContextSaveGState(context);
    CGContextSetLineJoin(context, kCGLineJoinBevel);
    CGContextSetLineCap(context, kCGLineCapRound);
    auto disc = [&] {
        CGContextBeginPath(context);
        CGContextAddArc(context, center.x, center.y, radius, 0, 2 * M_PI, 0);
        CGContextDrawPath(context, kCGPathFillStroke);
    };
    CGContextSetFillColorWithColor(context, backColor);
    disc();
    if (amount != 0) {
        CGContextSetFillColorWithColor(context, frontColor);
        // The full disc has its own case because a closed pie would also stroke a line from the
        // centre to the rim.
        if (amount >= 1) {
            disc();
        } else {
            CGContextBeginPath(context);
            CGContextMoveToPoint(context, center.x, center.y);
            // The angle starts at twelve o'clock and decreases: an amount of 0.25 ends at angle 0,
            // three o'clock. The final argument 1 asks for the clockwise direction.
            CGContextAddArc(context, center.x, center.y, radius, M_PI / 2,
                            M_PI / 2 - 2 * M_PI * amount, 1);
            CGContextClosePath(context);
            CGContextDrawPath(context, kCGPathFillStroke);
        }
    }
    CGContextRestoreGState(context);
}
