/*
 * Lays out the bar's buttons from both ends and keeps the standard buttons' images in step with
 * highlight and pointer. A layout pass first refreshes the images, because they set the button
 * sizes, then places the buttons, and last rebuilds the tracking area from the new frames. That
 * area covers the three standard buttons as one group and drives hasMouse_, so they change to
 * their hover images together. Toolbar buttons belong to the caller's choice and are only held,
 * shown and placed here. Right clicks take their menu from the window's next responder.
 */
#include "ftbThemeView.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitTrackingArea.h"
#include "appKitWindow.h"
#include "foundationUserDefaults.h"

namespace {

// The end margin applies at both ends of the bar; each spacing follows every button of its kind,
// in minSize as well as in performLayout, so the two must change together.
const CGFloat kEndMargin = 8;
const CGFloat kStandardSpacing = 7;
const CGFloat kToolbarSpacing = 18;
const int kGraphiteVariant = 6;

// By scheme (blue, graphite) and button (close, minimise, zoom): focus, hover, no focus.
const char *const kImageNames[2][3][3] = {
    {{"titlebar-swc-close-focus-blue", "titlebar-swc-close-hover-blue", "titlebar-swc-no-focus"},
     {"titlebar-swc-minimize-focus-blue", "titlebar-swc-minimize-hover-blue",
      "titlebar-swc-no-focus"},
     {"titlebar-swc-zoom-focus-blue", "titlebar-swc-zoom-hover-blue", "titlebar-swc-no-focus"}},
    {{"titlebar-swc-focus-graphite", "titlebar-swc-close-hover-graphite", "titlebar-swc-no-focus"},
     {"titlebar-swc-focus-graphite", "titlebar-swc-minimize-hover-graphite",
      "titlebar-swc-no-focus"},
     {"titlebar-swc-focus-graphite", "titlebar-swc-zoom-hover-graphite", "titlebar-swc-no-focus"}},
};

// The loaded images by name, kept for the process (never destroyed, so they stay held to
// the end); a name not found is looked up again.
std::map<std::string, NSImage *> &ImageCache()
{
    static auto *cache = new std::map<std::string, NSImage *>;
    return *cache;
}

NSImage *CachedImage(const std::string &name)
{
    // The reference points into the map, so the assignment below fills the slot itself. A failed
    // lookup leaves it null, which is what makes the next call try again.
    NSImage *&image = ImageCache()[name];
    if (image == nullptr) {
        image = static_cast<NSImage *>(NSRetain(NSImage::imageNamed(name)));  // the cache's
    }
    return image;
}

// Reads the user default on each call, so a changed colour setting shows at the next image update.
// A missing value counts as blue.
bool IsGraphite()
{
    auto *variant = dynamic_cast<NSNumber *>(
        NSUserDefaults::standardUserDefaults()->objectForKey("AppleAquaColorVariant"));
    return variant != nullptr && variant->intValue() == kGraphiteVariant;
}

}  // namespace

const NSClassInfo &FTBThemeView::Class()
{
    static const NSClassInfo info("FTBThemeView", &FTBBackgroundView::Class());
    return info;
}

NS_REGISTER_CLASS(FTBThemeView);

FTBThemeView *FTBThemeView::initWithFrame(NSRect frame, bool isPlaceholder)
{
    FTBBackgroundView::initWithFrame(frame, isPlaceholder);
    addStandardWindowButtons();
    cacheStandardWindowButtonsImages();
    return this;
}

FTBThemeView::~FTBThemeView()
{
    // The area names this view as its owner, so it is taken off before the view goes away.
    if (buttonTrackingArea_ != nullptr) {
        removeTrackingArea(buttonTrackingArea_.get());
    }
}

// Meant to run once, from initWithFrame: a second call would append three more buttons. The tag is
// both the place in standardWindowButtons_ and the row in kImageNames. Frames start empty and get
// their size from the images later.
void FTBThemeView::addStandardWindowButtons()
{
    for (int tag = 0; tag < 3; tag++) {
        const auto button =
            NSAdopt(static_cast<NSButton *>((new NSButton)->initWithFrame(NSRect())));
        button->setTag(tag);
        button->cell()->setHighlightsBy(NSPushInCellMask);
        button->cell()->setBackgroundStyle(NSBackgroundStyleRaised);
        button->setBordered(false);
        // The buttons do nothing by themselves; whoever owns the bar reaches them through
        // standardWindowButton and sets target and action.
        button->setTarget(nullptr);
        button->setAction(nullptr);
        standardWindowButtons_.push_back(button);
        addSubview(button.get());
    }
}

// Loads both colour schemes up front, so hovering or a colour change needs no first load. The
// table's 18 cells name 11 different images, and shared names are loaded once.
void FTBThemeView::cacheStandardWindowButtonsImages()
{
    for (const auto &scheme : kImageNames) {
        for (const auto &row : scheme) {
            for (const char *name : row) {
                CachedImage(name);
            }
        }
    }
}

NSImage *FTBThemeView::imageForStandardWindwoButton(int button, bool hasFocus, bool hasMouseOver)
{
    if (button < 0 || button > 2) {
        return nullptr;
    }
    const auto &row = kImageNames[IsGraphite() ? 1 : 0][button];
    // Hover wins over focus: button 1 in the blue scheme with the pointer over it gives
    // "titlebar-swc-minimize-hover-blue" whether or not the bar has focus.
    return CachedImage(hasMouseOver ? row[1] : hasFocus ? row[0] : row[2]);
}

NSButton *FTBThemeView::standardWindowButton(int button) const
{
    return button >= 0 && button < (int)standardWindowButtons_.size()
               ? standardWindowButtons_[button].get()
               : nullptr;
}

void FTBThemeView::addToolbarButton(NSButton *button)
{
    if (button == nullptr) {
        return;
    }
    toolbarButtons_.emplace_back(button);
    addSubview(button);
    setNeedsLayout(true);
}

void FTBThemeView::removeToolbarButton(NSButton *button)
{
    auto found = std::find_if(toolbarButtons_.begin(), toolbarButtons_.end(),
                              [button](const NSHolder<NSButton> &held) { return held == button; });
    if (found == toolbarButtons_.end()) {
        return;
    }
    // Moving the holder out keeps the button alive through the erase and removeFromSuperview, even
    // if the list held the last reference.
    const NSHolder<NSButton> removed = std::move(*found);
    toolbarButtons_.erase(found);
    button->removeFromSuperview();
    setNeedsLayout(true);
}

void FTBThemeView::updateStandardWindowButtons()
{
    for (const NSHolder<NSButton> &button : standardWindowButtons_) {
        button->setImage(imageForStandardWindwoButton(button->tag(), isHighlighted(), hasMouse_));
        NSImage *image = button->image();
        // A missing image shrinks the button to nothing instead of leaving its former size.
        button->setFrameSize(image != nullptr ? image->size() : NSSize());
    }
}

// A placeholder shows its buttons only while highlighted; a real bar shows them at all times.
bool FTBThemeView::shouldShowButtons() const
{
    return !isPlaceholder() || isHighlighted();
}

// Works for rotated toolbar buttons too, since performLayout gives them a frame with width and
// height already swapped.
CGFloat FTBThemeView::extentAlongBar(NSView *view) const
{
    return isVertical() ? view->frame().size.height : view->frame().size.width;
}

// Adds up the frames as they stand, so it is right only after images and layout have set them.
// Three standard buttons of 14 and two toolbar buttons of 20 give 8 + 3 * 21 + 2 * 38 + 8 = 155.
CGFloat FTBThemeView::minSize() const
{
    CGFloat size = kEndMargin;
    for (const NSHolder<NSButton> &button : standardWindowButtons_) {
        size += extentAlongBar(button.get()) + kStandardSpacing;
    }
    for (const NSHolder<NSButton> &button : toolbarButtons_) {
        size += extentAlongBar(button.get()) + kToolbarSpacing;
    }
    return size + kEndMargin;
}

// Standard buttons run from the left, or from the top of a vertical bar; toolbar buttons run from
// the opposite end, so the first one added sits outermost. In a bar 600 wide, toolbar buttons of
// width 20 land at x = 600 - 8 - 20 = 572 and then 572 - 18 - 20 = 534.
void FTBThemeView::performLayout()
{
    const NSRect b = bounds();
    const CGFloat W = b.size.width;
    const CGFloat H = b.size.height;
    const bool vertical = isVertical();
    // On edges other than the top, the centred position across the bar moves by one point: height
    // 22 and a button of 16 give 3 at the top edge and 2 at the bottom.
    const CGFloat o = edge() == FTBFrameEdgeTop ? 0 : -1;
    const bool hidden = !shouldShowButtons();
    updateStandardWindowButtons();

    CGFloat x = kEndMargin;
    CGFloat y = b.origin.y + H - kEndMargin;
    for (const NSHolder<NSButton> &button : standardWindowButtons_) {
        button->setHidden(hidden);
        const NSSize size = button->frame().size;
        if (vertical) {
            y -= size.height;
            button->setFrameOrigin(NSMakePoint(std::round((W - size.width) / 2) + o, y));
            y -= kStandardSpacing;
        } else {
            button->setFrameOrigin(NSMakePoint(x, std::round((H - size.height) / 2) + o));
            x += size.width + kStandardSpacing;
        }
    }

    x = b.origin.x + W - kEndMargin;
    y = kEndMargin;
    for (const NSHolder<NSButton> &button : toolbarButtons_) {
        button->setHidden(hidden);
        // Sent by selector because a toolbar button may be a plain NSButton without this method.
        NSSendIfAnswered(button.get(), "setIsHighlighted:", {NSArgument::Integer(isHighlighted())});
        button->setBoundsRotation(vertical ? 270 : 0);
        // Has to come before the size is read: after an earlier vertical pass the frame still has
        // its sides swapped.
        NSSendIfAnswered(button.get(), "sizeToFit", {});
        const NSSize size = button->frame().size;
        if (vertical) {
            // The rotated button needs its sides exchanged: one fitted to 40 by 16 gets a frame 16
            // wide and 40 high.
            button->setFrame(
                NSMakeRect(std::round((W - size.height) / 2) + o, y, size.height, size.width));
            y += size.width + kToolbarSpacing;
        } else {
            x -= size.width;
            button->setFrame(
                NSMakeRect(x, std::round((H - size.height) / 2) + o, size.width, size.height));
            x -= kToolbarSpacing;
        }
    }
    // Comes last because the tracking rectangle is built from the frames set above.
    updateTrackingAreas();
}

void FTBThemeView::updateTrackingAreas()
{
    FTBBackgroundView::updateTrackingAreas();
    if (buttonTrackingArea_ != nullptr) {
        removeTrackingArea(buttonTrackingArea_.get());
        buttonTrackingArea_.reset();
    }
    if (isPlaceholder()) {
        return;
    }
    // Grows one rectangle around all standard buttons, gaps included, so moving from one to the
    // next does not end the hover. Buttons at x 8, 29 and 50, each 14 wide, give x 8 and width 56.
    NSRect rect;
    bool first = true;
    for (const NSHolder<NSButton> &button : standardWindowButtons_) {
        const NSRect f = button->frame();
        if (first) {
            rect = f;
            first = false;
            continue;
        }
        const CGFloat left = std::min(rect.origin.x, f.origin.x);
        const CGFloat bottom = std::min(rect.origin.y, f.origin.y);
        rect = NSMakeRect(left, bottom, std::max(NSMaxX(rect), NSMaxX(f)) - left,
                          std::max(NSMaxY(rect), NSMaxY(f)) - bottom);
    }
    bool inside = false;
    if (NSWindow *window = this->window()) {
        inside =
            NSPointInRect(convertPointFromBase(window->mouseLocationOutsideOfEventStream()), rect);
    }
    // With the pointer already inside, the assume-inside option makes its leaving the first event.
    // No entry event comes then, so the handlers are called by hand below; they ignore their
    // argument, which may be null.
    NSTrackingAreaOptions options = NSTrackingMouseEnteredAndExited | NSTrackingActiveAlways;
    if (inside) {
        options |= NSTrackingAssumeInside;
    }
    buttonTrackingArea_ = NSAdopt(new NSTrackingArea(rect, options, this, nullptr));
    addTrackingArea(buttonTrackingArea_.get());
    if (inside) {
        mouseEntered(nullptr);
    } else {
        mouseExited(nullptr);
    }
}

void FTBThemeView::mouseEntered(NSEvent *)
{
    // Only a real change refreshes the images, so the repeated calls from updateTrackingAreas cost
    // nothing.
    if (!hasMouse_) {
        hasMouse_ = true;
        updateStandardWindowButtons();
    }
}

void FTBThemeView::mouseExited(NSEvent *)
{
    if (hasMouse_) {
        hasMouse_ = false;
        updateStandardWindowButtons();
    }
}

// Returns null without a window, without a next responder, when that responder does not answer, or
// when its answer is no menu.
NSMenu *FTBThemeView::menuForEvent(NSEvent *event)
{
    NSWindow *window = this->window();
    NSResponder *next = window != nullptr ? window->nextResponder() : nullptr;
    NSArgument menu;
    if (next != nullptr &&
        NSSendIfAnswered(next, "menuForEvent:", {NSArgument::Object(event)}, &menu)) {
        return dynamic_cast<NSMenu *>(menu.object);
    }
    return nullptr;
}

void FTBThemeView::rightMouseDown(NSEvent *event)
{
    if (NSMenu *menu = menuForEvent(event)) {
        NSMenu::popUpContextMenu(menu, event, this);
        return;
    }
    // Without a menu the click takes the base class's normal path.
    FTBBackgroundView::rightMouseDown(event);
}
