#include "hsThemeView.h"

#include <cairo.h>

#include "appKitScreen.h"
#include "appKitWindowImage.h"
#include "hsBorderlessWindow.h"
#include "hsDrawing.h"
#include "vmDrawingAdditions.h"

namespace {

const CGFloat kCorner = 5;
const CGFloat kBlurRadius = 8;

NSRect Grown(NSRect r, CGFloat by)
{
    return NSMakeRect(r.origin.x - by, r.origin.y - by, r.size.width + 2 * by,
                      r.size.height + 2 * by);
}

}  // namespace

void HSThemeView::updateTrackingAreas()
{
    NSView::updateTrackingAreas();
    if (trackingArea_) {
        removeTrackingArea(trackingArea_.get());
        trackingArea_.reset(nullptr);
    }
    auto *owner = window() != nullptr
                      ? dynamic_cast<NSResponder *>(static_cast<NSObject *>(window()->delegate()))
                      : nullptr;
    if (owner == nullptr) {
        return;
    }
    trackingArea_ = NSHolder<NSTrackingArea>::Adopt(
        new NSTrackingArea(visibleRect(),
                           NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved |
                               NSTrackingActiveAlways | NSTrackingInVisibleRect,
                           owner, nullptr));
    addTrackingArea(trackingArea_.get());
}

NSBezierPath *HSThemeView::windowPath() const
{
    const NSRect b = bounds();
    const NSRect r = NSMakeRect(b.origin.x + kCorner, b.origin.y + kCorner,
                                b.size.width - 2 * kCorner, b.size.height - 2 * kCorner);
    NSBezierPath *path = NSBezierPath::bezierPath();
    path->moveToPoint(NSMakePoint(b.origin.x, b.origin.y + b.size.height));
    path->lineToPoint(NSMakePoint(b.origin.x, b.origin.y + kCorner));
    path->appendBezierPathWithArcWithCenter(r.origin, kCorner, 180, 270, false);
    path->relativeLineToPoint(NSMakePoint(r.size.width, 0));
    path->appendBezierPathWithArcWithCenter(NSMakePoint(r.origin.x + r.size.width, r.origin.y),
                                            kCorner, 270, 360, false);
    path->relativeLineToPoint(NSMakePoint(0, r.size.height));
    path->relativeLineToPoint(NSMakePoint(0, kCorner));
    path->closePath();
    return path;
}

void HSThemeView::makeBackgroundImage()
{
    NSWindow *win = window();
    if (win == nullptr) {
        return;
    }
    const NSRect f = win->frame();
    NSScreen *screen = win->screen() != nullptr ? win->screen() : NSScreen::mainScreen();
    const CGFloat screenTop =
        screen != nullptr ? screen->frame().origin.y + screen->frame().size.height : 0;
    const NSRect capture = NSMakeRect(f.origin.x, screenTop - (f.origin.y + f.size.height),
                                      f.size.width, f.size.height);
    CGImageRef image =
        CGWindowListCreateImage(capture, kCGWindowListOptionOnScreenBelowWindow,
                                (CGWindowID)win->windowNumber(), kCGWindowImageDefault);
    CIImage *input = nullptr;
    if (image != nullptr && CGImageGetWidth(image) >= 2) {
        input = CIImage::imageWithCGImage(image);
    }
    CGImageRelease(image);
    if (input == nullptr) {
        return;
    }
    CIFilter *blur = CIFilter::filterWithName("CIGaussianBlur");
    blur->setDefaults();
    blur->setImage(input, "inputImage");
    blur->setNumber(kBlurRadius, "inputRadius");
    setBackgroundImage(blur->outputImage());
}

void HSThemeView::drawRect(NSRect)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr) {
        return;
    }
    const NSRect b = bounds();
    HSMenuWindowDelegate *delegate = nullptr;
    if (auto *menuWindow = dynamic_cast<HSBorderlessWindow *>(window())) {
        delegate = menuWindow->menuDelegate();
    }
    const NSRect right =
        delegate != nullptr ? delegate->rightPaneFrameForWindow(window()) : NSRect{};
    const NSRect top = delegate != nullptr ? delegate->topPaneFrameForWindow(window()) : NSRect{};
    NSBezierPath *outline = windowPath();

    NSGraphicsContext::saveGraphicsState();
    outline->addClip();
    if (!HSWindowBlurAvailable() && !backgroundImage_) {
        makeBackgroundImage();
    }
    if (backgroundImage_) {
        context->setCompositingOperation(NSCompositingOperationSourceOver);
        context->drawCIImage(backgroundImage_.get(), NSMakePoint(b.origin.x - frame().origin.x,
                                                                 b.origin.y - frame().origin.y));
    }
    HSFillRect(NSMakeRect(b.origin.x, b.origin.y, b.size.width, b.size.height - top.size.height),
               NSColor::colorWithCalibratedWhite(0.9, 0.4));
    HSStrokePath(outline, NSColor::whiteColor());

    if (right.size.width > 0 && right.size.height > 0) {
        HSStrokePath(NSBezierPathVMAppKitAdditions::bezierPathWithRoundRect(Grown(right, 1.5), 3),
                     NSColorVMAppKitAdditions::whiteWithAlpha(0.5));
        HSStrokePath(NSBezierPathVMAppKitAdditions::bezierPathWithRoundRect(Grown(right, 0.5), 3),
                     NSColorVMAppKitAdditions::blackWithAlpha(0.5));
        HSFillPath(NSBezierPathVMAppKitAdditions::bezierPathWithRoundRect(right, 3),
                   NSColor::whiteColor());
    }
    if (top.size.width > 2 && top.size.height > 0) {
        const NSRect strip =
            NSMakeRect(top.origin.x + 1, top.origin.y, top.size.width - 2, top.size.height);
        const bool graphite = HSGraphiteColorVariant();
        NSColor *upper =
            graphite ? HSColor255(107, 115, 123, 0.95) : HSColor255(72, 105, 246, 0.95);
        NSColor *lower = graphite ? HSColor255(88, 98, 108, 0.95) : HSColor255(30, 70, 243, 0.95);
        NSGraphicsContext::saveGraphicsState();
        cairo_rectangle(context->cairo(), strip.origin.x, strip.origin.y, strip.size.width,
                        strip.size.height);
        cairo_clip(context->cairo());
        // 270 degrees: from the top edge down.
        NSBezierPathVMAppKitAdditions::linearGradientFill(strip, lower, upper);
        NSGraphicsContext::restoreGraphicsState();
        HSFillRect(NSMakeRect(strip.origin.x, strip.origin.y, strip.size.width, 1),
                   NSColorVMAppKitAdditions::blackWithAlpha(0.5));
    }
    NSGraphicsContext::restoreGraphicsState();
}

const NSClassInfo &HSThemeView::Class()
{
    static const NSClassInfo info("HSThemeView", &NSView::Class());
    return info;
}
