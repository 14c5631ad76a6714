/*
 * Draws a borderless button as bold text with a shadow, sizes it to its bar and works out where
 * its menu opens. The bar's edge is not stored here: it is looked up on each call from the
 * window's content view, and it steers both the size and the menu position. The class info also
 * lists two of the methods as selectors, so they can be called by name.
 */
#include "ftbMenuButton.h"

#include "appKitAttributedString.h"
#include "appKitCell.h"
#include "appKitWindow.h"
#include "ftbBackgroundView.h"
#include "vmDrawingAdditions.h"
#include "vmLayout.h"

namespace {

NSFont *TitleFont()
{
    return NSFont::boldSystemFontOfSize(13);
}

}  // namespace

const NSClassInfo &FTBMenuButton::Class()
{
    // The flag of setIsHighlighted: is encoded as a char and read back as an integer, so a value
    // other than 0 counts as true.
    static const NSClassInfo info(
        "FTBMenuButton", &VMContextualActionButton::Class(),
        {{"sizeToFit", "v@:",
          [](id self, NSInvocation &) {
              static_cast<FTBMenuButton *>(self)->sizeToFit();
              return NSArgument();
          }},
         {"setIsHighlighted:", "v@:c", [](id self, NSInvocation &inv) {
              static_cast<FTBMenuButton *>(self)->setIsHighlighted(inv.arguments()[0].integer != 0);
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(FTBMenuButton);

FTBFrameEdge FTBFrameEdgeOfView(const NSView *view)
{
    NSWindow *window = view != nullptr ? view->window() : nullptr;
    // A content view of another class casts to null and ends up as top, just like a missing
    // window.
    auto *bar =
        window != nullptr ? dynamic_cast<FTBBackgroundView *>(window->contentView()) : nullptr;
    return bar != nullptr ? bar->edge() : FTBFrameEdgeTop;
}

FTBMenuButton *FTBMenuButton::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    setBordered(false);
    setImage(nullptr);
    // The cell adds no pressed look of its own; attributedString shows a press through the text's
    // alpha.
    cell()->setHighlightsBy(NSNoCellMask);
    cell()->setBackgroundStyle(NSBackgroundStyleRaised);
    return this;
}

NSAttributedString *FTBMenuButton::attributedString() const
{
    auto *text = (new NSAttributedString)->initWithString(title());
    // A press wins over the highlight: a highlighted title dims from 1 to 0.8 while pressed, and a
    // plain one brightens from 0.5 to 0.8.
    const CGFloat alpha = cell()->isHighlighted() ? 0.8 : isHighlighted_ ? 1 : 0.5;
    text->addAttribute(NSForegroundColorAttributeName,
                       NSColorVMAppKitAdditions::whiteWithAlpha(alpha), 0, text->length());
    return static_cast<NSAttributedString *>(text->autorelease());
}

void FTBMenuButton::drawRect(NSRect)
{
    const NSSize size = NSTextMeasure(title(), TitleFont(), 1e9);
    NSRect rect = VMCenterSizeInRect(bounds(), size.width, size.height);
    rect.origin.y -= 1;
    // The shadow below the text: the text once more, one point lower, in black.
    const auto shadow = NSAdopt((new NSAttributedString)->initWithString(title()));
    shadow->addAttribute(NSForegroundColorAttributeName, NSColor::colorWithCalibratedWhite(0, 1), 0,
                         shadow->length());
    // The shadow goes first so that the title covers it where they overlap.
    NSDrawAttributedString(shadow.get(), TitleFont(), NSOffsetRect(rect, 0, -1));
    NSDrawAttributedString(attributedString(), TitleFont(), rect);
}

void FTBMenuButton::sizeToFit()
{
    const NSSize text = NSTextMeasure(title(), TitleFont(), 1e9);
    NSView *bar = superview();
    CGFloat height = text.height;
    if (bar != nullptr) {
        // The height fills the bar's thickness, which on a vertical bar is its width: a bar 22
        // wide and 300 tall gives a button 22 high. Without a superview the text's height stays.
        height = FTBFrameEdgeIsVertical(frameEdge()) ? bar->frame().size.width
                                                     : bar->frame().size.height;
    }
    setFrameSize(NSMakeSize(text.width, height));
}

FTBFrameEdge FTBMenuButton::frameEdge() const
{
    return FTBFrameEdgeOfView(this);
}

NSPoint FTBMenuButton::popupMenuPosition() const
{
    NSWindow *window = this->window();
    if (window == nullptr || window->contentView() == nullptr) {
        return NSPoint();
    }
    const NSRect c = window->contentView()->bounds();
    // In window coordinates, to match the content view's bounds. With a content view of 800 by 22
    // at the origin and a button at x 40, a top bar gives (40, -5) and a bottom bar (40, 22), both
    // off the bar on its inner side.
    const NSRect f = convertRectToBase(bounds());
    switch (frameEdge()) {
        case FTBFrameEdgeTop:
            return NSMakePoint(f.origin.x, c.origin.y - 5);
        case FTBFrameEdgeBottom:
            return NSMakePoint(f.origin.x, c.origin.y + c.size.height);
        case FTBFrameEdgeLeft:
            return NSMakePoint(c.origin.x + c.size.width, f.origin.y + f.size.height - 5);
        case FTBFrameEdgeRight:
            return NSMakePoint(c.origin.x, f.origin.y + f.size.height - 5);
    }
    // Reached only for a value outside the four edges.
    return NSPoint();
}

void FTBMenuButton::setIsHighlighted(bool highlighted)
{
    if (highlighted != isHighlighted_) {
        isHighlighted_ = highlighted;
        setNeedsDisplay(true);
    }
}

void FTBMenuButton::mouseDown(NSEvent *event)
{
    // The window gets the event before the button handles it, and both see each press.
    if (NSWindow *window = this->window()) {
        window->mouseDown(event);
    }
    VMContextualActionButton::mouseDown(event);
}
