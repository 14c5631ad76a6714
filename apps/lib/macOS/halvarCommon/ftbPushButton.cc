/*
 * Draws a small round button: a circle outline with an icon in it, both changing with the
 * highlight, and the icon also with a press. A new icon or a changed highlight asks for a redraw.
 * The selectors in the class info forward to the same methods, so calls by name and direct calls
 * act alike.
 */
#include "ftbPushButton.h"

#include "appKitCell.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "appKitWindow.h"
#include "vmDrawingAdditions.h"
#include "vmImageAdditions.h"

namespace {

const CGFloat kSide = 14;

}  // namespace

const NSClassInfo &FTBPushButton::Class()
{
    static const NSClassInfo info(
        "FTBPushButton", &NSButton::Class(),
        {{"sizeToFit", "v@:",
          [](id self, NSInvocation &) {
              static_cast<FTBPushButton *>(self)->sizeToFit();
              return NSArgument();
          }},
         {"setIsHighlighted:", "v@:c",
          [](id self, NSInvocation &inv) {
              static_cast<FTBPushButton *>(self)->setIsHighlighted(inv.arguments()[0].integer != 0);
              return NSArgument();
          }},
         {"icon", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<FTBPushButton *>(self)->icon());
          }},
         {"setIcon:", "v@:@", [](id self, NSInvocation &inv) {
              // An object that is not an NSImage casts to null, which clears the icon instead of
              // storing a wrong type.
              static_cast<FTBPushButton *>(self)->setIcon(
                  dynamic_cast<NSImage *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(FTBPushButton);

FTBPushButton *FTBPushButton::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    // Replaces the size given in the frame, so only the frame's origin has an effect.
    sizeToFit();
    return this;
}

FTBPushButton::~FTBPushButton()
{
    setIcon(nullptr);
}

void FTBPushButton::setIcon(NSImage *icon)
{
    icon_.reset(icon);
    setNeedsDisplay(true);
}

void FTBPushButton::setTitle(const std::string &title)
{
    NSButton::setTitle(title);
    // Set after the base call, so image-only is the position that stands once a title has been
    // set.
    cell()->setImagePosition(NSImageOnly);
}

void FTBPushButton::sizeToFit()
{
    setFrameSize(NSMakeSize(kSide, kSide));
}

void FTBPushButton::drawRect(NSRect)
{
    const NSRect b = bounds();
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    // There is nothing to draw into outside a drawing pass.
    if (context == nullptr) {
        return;
    }
    NSBezierPath *oval = NSBezierPath::bezierPath();
    // A stroke is centred on its path, so the half point keeps a one-point line within the bounds:
    // a side of 14 gives a radius of 6.5, and the line's outer rim lies at 7.
    const NSRect r = NSInsetRect(b, 0.5, 0.5);
    oval->appendBezierPathWithArcWithCenter(
        NSMakePoint(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2),
        std::min(r.size.width, r.size.height) / 2, 0, 360, false);
    // The outline follows the highlight alone; a press changes only the icon.
    context->setColor(NSColorVMAppKitAdditions::whiteWithAlpha(isHighlighted_ ? 0.75 : 0.25));
    oval->stroke();
    if (icon_ == nullptr) {
        return;
    }
    const bool pressed = cell()->isHighlighted();
    // The icon is drawn as it is only while highlighted and not pressed. The other three
    // combinations use the selected variant.
    NSImage *image = pressed || !isHighlighted_
                         ? NSImageVMAppKitAdditions::selectedImage(icon_.get())
                         : icon_.get();
    // The selected variant can be null as well, and then just the outline is drawn.
    if (image != nullptr) {
        // Flipped views get the image mirrored back upright by the drawing rect itself.
        image->drawInRect(NSMakeRect(0, 0, b.size.width, b.size.height),
                          NSCompositingOperationSourceOver, 1);
    }
}

void FTBPushButton::setIsHighlighted(bool highlighted)
{
    // Setting the same state again costs no redraw.
    if (highlighted != isHighlighted_) {
        isHighlighted_ = highlighted;
        setNeedsDisplay(true);
    }
}

void FTBPushButton::mouseDown(NSEvent *event)
{
    // The window comes first because AppKit buttons track the mouse until release inside
    // mouseDown; a call after that would reach the window only once the press is over.
    if (NSWindow *window = this->window()) {
        window->mouseDown(event);
    }
    NSButton::mouseDown(event);
}
