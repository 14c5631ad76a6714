#include "vmLedButtonCell.h"

#include <algorithm>
#include <cmath>

#include "appKitBitmapImageRep.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "foundationValues.h"
#include "log.h"

const NSClassInfo &VMLedButtonCell::Class()
{
    static const NSClassInfo info("VMLedButtonCell", &NSPopUpButtonCell::Class());
    return info;
}

VMLedButtonCell *VMLedButtonCell::init()
{
    NSPopUpButtonCell::initTextCell("", true);
    tick_ = NSHolder<VMTimerTarget>::Adopt(
        VMTimerTarget::Make([this](NSTimer *timer) { timerFired(timer); }));
    return this;
}

VMLedButtonCell *VMLedButtonCell::initCellForImageNamed(const std::string &name)
{
    init();
    if (!name.empty()) {
        setImageWithName(name);
    }
    ledState_ = kDisconnected;
    return this;
}

VMLedButtonCell::~VMLedButtonCell()
{
    if (tick_) {
        tick_->clear();
    }
    setTimer(nullptr);
    dropImages();
}

CIImage *VMLedButtonCell::stateImage(int frame) const
{
    return frame >= 0 && frame < kFrames ? stateImages_[frame].get() : nullptr;
}

void VMLedButtonCell::dropImages()
{
    for (NSHolder<CIImage> &image : stateImages_) {
        image.reset();
    }
    disconnectedImage_.reset();
    canTransition_ = false;
}

void VMLedButtonCell::setImageWithName(const std::string &name)
{
    dropImages();
    if (!name.empty() && !generateImagesForName(name)) {
        Log("%s: the pictures of %s have no \"-on\" picture\n", __func__, name.c_str());
    }
    imageName_ = name;
}

CIImage *VMLedButtonCell::getImageNamed(const std::string &name)
{
    NSImage *image = NSImage::imageNamed(name);
    NSBitmapImageRep *bitmap = NSBitmapImageRep::imageRepWithImage(image);
    if (bitmap == nullptr) {
        return nullptr;
    }
    const std::vector<unsigned char> rows = bitmap->rgbaRows();
    CGImageRef pixels = CGImageCreateWithRGBA(bitmap->pixelsWide(), bitmap->pixelsHigh(),
                                              rows.data(), size_t(bitmap->pixelsWide()) * 4);
    CIImage *picture = CIImage::imageWithCGImage(pixels);
    CGImageRelease(pixels);
    return picture != nullptr ? picture->imageByFlippingVertically() : nullptr;
}

bool VMLedButtonCell::generateImagesForName(const std::string &name)
{
    disconnectedImage_.reset(getImageNamed(name + "-disconnected"));
    CIImage *off = getImageNamed(name + "-off");
    if (off == nullptr) {
        stateImages_[0].reset(getImageNamed(name + "-connected"));
        canTransition_ = false;
        return true;
    }
    CIImage *on = getImageNamed(name + "-on");
    if (on == nullptr) {
        return false;
    }
    canTransition_ = true;
    stateImages_[0].reset(off);
    stateImages_[kFrames - 1].reset(on);
    CIFilter *dissolve = CIFilter::filterWithName("CIDissolveTransition");
    dissolve->setImage(off, "inputImage");
    dissolve->setImage(on, "inputTargetImage");
    for (int i = 1; i < kFrames - 1; i++) {
        // Eased in and out around the middle frame.
        const double t = (std::tan((0.5 - i / 9.0) * -M_PI / 2) + 1) * 0.5;
        dissolve->setNumber(t, "inputTime");
        stateImages_[i].reset(dissolve->outputImage());
    }
    return true;
}

void VMLedButtonCell::setTimer(NSTimer *timer)
{
    if (timer_ && timer_.get() != timer) {
        timer_->invalidate();
    }
    timer_.reset(timer);
}

void VMLedButtonCell::redraw()
{
    if (controlView() != nullptr) {
        controlView()->setNeedsDisplay(true);
    }
}

void VMLedButtonCell::setLedState(int state)
{
    if (state < kActive || state > kDisconnected) {
        Log("%s: no LED state %d\n", __func__, state);
        return;
    }
    if (!canTransition_ && state == kActive) {
        state = kIdle;
    }
    if (state == ledState_) {
        return;
    }
    if (blink_) {
        transitionIndex_ = EndFrame(ledState_);
        redraw();
        return;
    }
    const int old = ledState_;
    ledState_ = state;
    if (old != kDisconnected && state != kDisconnected && canTransition_) {
        if (!timer_ && transitionIndex_ != EndFrame(state)) {
            setTimer(tick_->scheduleRepeating(kFadeInterval));
        }
        return;
    }
    transitionIndex_ = EndFrame(state);
    redraw();
}

bool VMLedButtonCell::needsTimer() const
{
    return (ledState_ == kActive || ledState_ == kIdle) && transitionIndex_ != EndFrame(ledState_);
}

void VMLedButtonCell::timerFired(NSTimer *)
{
    if (needsTimer()) {
        transitionIndex_ += ledState_ == kIdle ? -1 : 1;
        redraw();
    }
    if (!needsTimer()) {
        setTimer(nullptr);
    }
}

void VMLedButtonCell::drawWithFrame(NSRect frame, NSView *)
{
    CIImage *picture;
    if (ledState_ == kDisconnected) {
        picture = disconnectedImage_.get();
    } else {
        if (isHighlighted()) {
            transitionIndex_ = EndFrame(ledState_);
            setTimer(nullptr);
        }
        picture = stateImage(transitionIndex_);
    }
    if (picture == nullptr) {
        return;
    }
    if (isHighlighted()) {
        CIFilter *gamma = CIFilter::filterWithName("CIGammaAdjust");
        gamma->setImage(picture, "inputImage");
        gamma->setNumber(2.0, "inputPower");
        picture = gamma->outputImage();
    }
    if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
        context->drawCIImage(picture, frame.origin);
    }
}
