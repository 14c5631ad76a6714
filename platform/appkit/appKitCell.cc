/*
 * Holds and draws the contents of controls: a setter stores a value and, through
 * updateControlView, asks the owning control to redraw, and a later drawWithFrame paints into the
 * current graphics context. The plain and text-field cells hand their text to
 * NSDrawAttributedString directly, while button cells first divide the frame between mark, bezel,
 * image and title. NSDrawAttributedString cuts the text into runs for a backend that can draw
 * text, or else lays it out itself as boxes of a fixed advance. Both ways work on UTF-8 byte
 * indexes, with continuation bytes counted as part of the character before them. Colour and clip
 * changes made directly on cairo sit between a save and a restore, so they don't leak into the
 * next drawing.
 */
#include "appKitCell.h"

#include "appKitTextView.h"
#include "appKitWindow.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "appKitAttributedString.h"
#include "foundationValues.h"
#include "appKitDrawing.h"
#include "appKitImage.h"

const NSClassInfo &NSCell::Class()
{
    // The table makes setBackgroundStyle: callable by selector: the invocation's first argument is
    // read as an integer and narrowed to int, and an empty NSArgument stands for the void result.
    // Being a function-local static, it is built once, on the first call.
    static const NSClassInfo info(
        "NSCell", &NSObject::Class(),
        {{"setBackgroundStyle:", "v@:q", [](id self, NSInvocation &inv) {
              static_cast<NSCell *>(self)->setBackgroundStyle((int)inv.arguments().at(0).integer);
              return NSArgument();
          }}});
    return info;
}

NSCell *NSCell::initTextCell(const std::string &title)
{
    // Stored directly rather than through the virtual setTitle, so no redraw is asked for;
    // initImageCell does go through its setter.
    title_ = title;
    return this;
}

NSCell *NSCell::initImageCell(NSImage *image)
{
    setImage(image);
    return this;
}

NSCell::~NSCell() {}

void NSCell::setImage(NSImage *image)
{
    image_.reset(image);
    updateControlView();
}

void NSCell::setObjectValue(id value)
{
    // Going through the virtual setTitle lets a derived cell's own handling of titles apply, and
    // brings the redraw with it.
    setTitle(value != nullptr ? value->description() : std::string());
}

void NSCell::setState(int state)
{
    // Anything but mixed and off counts as on.
    willChangeValueForKey("state");
    // For example 2 and -5 are both stored as NSOnState (1), while -1 and 0 are kept. The store
    // has to stay between the two change calls, so that observers are told before and after it.
    state_ = state == NSMixedState || state == NSOffState ? state : NSOnState;
    didChangeValueForKey("state");
    updateControlView();
}

void NSCell::updateControlView() const
{
    // The cast gives null both for a cell without a view and for a view that isn't a control. The
    // comparison with cell() then leaves out a control that currently has some other cell as its
    // own.
    const auto *control = dynamic_cast<const NSControl *>(controlView_);
    if (control != nullptr && control->cell() == this) {
        controlView_->setNeedsDisplay(true);
    }
}

bool NSCell::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    // setState sends the change calls for this key itself; with automatic notification left on as
    // well, a change made by key could be reported twice.
    return key != "state" && NSObject::automaticallyNotifiesObserversForKey(key);
}

NSFont *NSCell::font() const
{
    // The default is looked up on each call and not stored, so font_ stays null until setFont. It
    // is the regular size whatever controlSize() says.
    if (font_ == nullptr) {
        return NSFont::systemFontOfSize(NSFont::systemFontSizeForControlSize(NSRegularControlSize));
    }
    return font_.get();
}

void NSCell::setFont(NSFont *font)
{
    font_.reset(font);
    updateControlView();
}

void NSCell::drawWithFrame(NSRect frame, NSView *view)
{
    drawInteriorWithFrame(frame, view);
}

void NSCell::drawInteriorWithFrame(NSRect frame, NSView *)
{
    if (title_.empty()) {
        return;
    }
    auto *text = (new NSAttributedString)->initWithString(title_);
    // No colour attribute is set, so the text comes out in the control text colour even when the
    // cell is disabled. Only a centred alignment is passed on; the other alignments start at the
    // left edge.
    NSDrawAttributedString(static_cast<NSAttributedString *>(text->autorelease()), font(),
                           drawingRectForBounds(frame), alignment_ == NSCenterTextAlignment,
                           lineBreakMode_);
}

void NSCell::setLineBreakMode(int mode)
{
    // The mode takes a round trip through a paragraph style, so the cell keeps whatever value such
    // a style would report for it.
    lineBreakMode_ = NSParagraphStyle::paragraphStyleWithLineBreakMode(mode)->lineBreakMode();
    updateControlView();
}

NSSize NSCell::cellSizeForBounds(NSRect bounds) const
{
    if (lineBreakMode_ == NSLineBreakByWordWrapping || lineBreakMode_ == NSLineBreakByCharWrapping) {
        return NSTextWrappedSize(title_, font(), bounds.size.width, lineBreakMode_);
    }
    // A limit of 1e9 keeps paragraphs from wrapping, so the height counts one line for each. The
    // width is then capped: text 120 wide in bounds of 80 answers 80, and negative bounds count as
    // 0.
    const NSSize lines = NSTextMeasure(title_, font(), 1e9);
    return NSMakeSize(std::min(lines.width, std::max(0.0, bounds.size.width)), lines.height);
}

NSSize NSButtonCell::cellSizeForBounds(NSRect bounds) const
{
    // The bounds don't limit a button's size: the answer is the title unwrapped plus padding, even
    // where the bounds are narrower.
    NSSize text = NSTextMeasure(title(), font(), 1e9);
    (void)bounds;
    return NSMakeSize(text.width + NSButton::kBezelPadding, text.height + 8);
}

const NSClassInfo &NSTextFieldCell::Class()
{
    static const NSClassInfo info("NSTextFieldCell", &NSCell::Class());
    return info;
}

NSTextFieldCell::~NSTextFieldCell() {}

void NSTextFieldCell::setFormatter(NSObject *formatter)
{
    // No redraw is asked for, since drawing doesn't consult the formatter.
    formatter_.reset(formatter);
}

const NSClassInfo &NSSecureTextFieldCell::Class()
{
    static const NSClassInfo info("NSSecureTextFieldCell", &NSTextFieldCell::Class());
    return info;
}

NSColor *NSTextFieldCell::textColor() const
{
    return textColor_ != nullptr ? textColor_.get() : NSColor::controlTextColor();
}

void NSTextFieldCell::setTextColor(NSColor *color)
{
    textColor_.reset(color);
    updateControlView();
}

void NSTextFieldCell::setBackgroundColor(NSColor *color)
{
    backgroundColor_.reset(color);
    updateControlView();
}

NSAttributedString *NSTextFieldCell::attributedStringValue() const
{
    // Comparing strings is what retires the rich text: a later setTitle with other words leaves
    // rich_ in place but unused, and setting the same words again brings it back. The caller gets
    // a copy, so adding attributes to it doesn't change the cell.
    if (rich_ != nullptr && rich_->string() == title()) {
        auto *copy = (new NSAttributedString)->initWithAttributedString(rich_.get());
        return static_cast<NSAttributedString *>(copy->autorelease());
    }
    auto *text = (new NSAttributedString)->initWithString(title());
    text->addAttribute(NSForegroundColorAttributeName, textColor(), 0, text->length());
    return static_cast<NSAttributedString *>(text->autorelease());
}

void NSTextFieldCell::setAttributedStringValue(const NSAttributedString *text)
{
    rich_.reset();
    if (text != nullptr) {
        // NSAdopt takes over the reference that new returned. The title has to be set to the same
        // string below, or the comparison made when drawing would pass over this text.
        rich_ = NSAdopt((new NSAttributedString)->initWithAttributedString(text));
    }
    setTitle(text != nullptr ? text->string() : std::string());
    updateControlView();
}

NSRect NSTextFieldCell::drawingRectForBounds(NSRect bounds) const
{
    // The vertical inset is an eighth of the height, at most 3: a field 16 high loses 2 at top and
    // bottom, one of 24 or more loses 3.
    return drawsBezel() ? NSInsetRect(bounds, 4, std::min<CGFloat>(3, bounds.size.height / 8))
                        : bounds;
}

void NSTextFieldCell::drawWithFrame(NSRect frame, NSView *)
{
    if (drawsBezel()) {
        if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
            NSRectFillWithColor(frame, NSColor::colorWithCalibratedWhite(isEnabled() ? 1 : 0.95, 1));
            NSGraphicsContext::saveGraphicsState();
            context->setColor(NSColor::colorWithCalibratedWhite(0.6, 1));
            // The half-unit inset puts a line one unit wide wholly inside the frame, on whole
            // pixels, rather than astride its edge.
            NSBezierPath::bezierPathWithRect(NSInsetRect(frame, 0.5, 0.5))->stroke();
            NSGraphicsContext::restoreGraphicsState();
        }
    }
    NSRect inside = drawingRectForBounds(frame);
    // Only the inner rectangle is filled, so with a bezel the white margin and the grey frame stay
    // visible around the background.
    if (drawsBackground_ && backgroundColor_ != nullptr) {
        NSRectFillWithColor(inside, backgroundColor_.get());
    }
    // Three things must hold for the rich text to be drawn. It must still match the title;
    // shownText() must be the title, which a password cell's bullets normally are not; and the
    // title must not be empty, so that the placeholder gets its turn below.
    if (rich_ != nullptr && rich_->string() == title() && shownText() == title() &&
        !title().empty()) {
        NSDrawAttributedString(rich_.get(), font(), inside, alignment() == NSCenterTextAlignment,
                               lineBreakMode());
        return;
    }
    // The placeholder in grey while the field is empty.
    const bool placeholder = title().empty() && !placeholder_.empty();
    // The placeholder bypasses shownText(), so a password field shows it as readable words.
    auto *text = (new NSAttributedString)->initWithString(placeholder ? placeholder_ : shownText());
    text->addAttribute(NSForegroundColorAttributeName,
                       placeholder ? NSColor::disabledControlTextColor() : textColor(), 0,
                       text->length());
    NSDrawAttributedString(static_cast<NSAttributedString *>(text->autorelease()), font(), inside,
                           alignment() == NSCenterTextAlignment, lineBreakMode());
}

std::string NSSecureTextFieldCell::shownText() const
{
    std::string bullets;
    for (unsigned char c : title()) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and get no bullet of their own:
        // "é" is the two bytes C3 A9 and gives one bullet.
        if ((c & 0xC0) != 0x80) {
            bullets += "\u2022";
        }
    }
    return bullets;
}

const NSClassInfo &NSButtonCell::Class()
{
    static const NSClassInfo info("NSButtonCell", &NSCell::Class());
    return info;
}

NSAttributedString *NSButtonCell::attributedTitle() const
{
    auto *text = (new NSAttributedString)->initWithString(title());
    // The colour is fixed when the text is made, so a title obtained before setEnabled keeps its
    // earlier colour. The font isn't among the attributes; drawTitle passes it separately.
    NSColor *color =
        isEnabled() ? NSColor::controlTextColor() : NSColor::disabledControlTextColor();
    text->addAttribute(NSForegroundColorAttributeName, color, 0, text->length());
    return static_cast<NSAttributedString *>(text->autorelease());
}

void NSButtonCell::drawWithFrame(NSRect frame, NSView *view)
{
    // Switches and radio buttons return early and so show neither bezel nor image. The mark takes
    // 14 + 4 = 18 units: a frame 100 wide leaves 82 for the title, and one of 18 or less shows the
    // mark alone.
    if (buttonType_ == NSSwitchButton || buttonType_ == NSRadioButton) {
        drawMarkWithFrame(frame, view != nullptr && view->isFlipped());
        const CGFloat mark = kMarkSide + 4;
        if (!title().empty() && frame.size.width > mark) {
            drawTitle(attributedTitle(),
                      NSMakeRect(frame.origin.x + mark, frame.origin.y, frame.size.width - mark,
                                 frame.size.height),
                      view);
        }
        return;
    }
    if (drawsBezel()) {
        drawBezelWithFrame(frame, view);
    }
    drawInteriorWithFrame(frame, view);
}

bool NSButtonCell::drawsBezel() const
{
    // An explicit setBordered decides either way, so setBordered(false) takes the bezel off a
    // titled push button too. Below, an image that is set but hidden by NSNoImage doesn't count
    // against the default bezel.
    if (isBordered() || isBorderedSet()) {
        return isBordered();
    }
    const bool push = buttonType_ == NSMomentaryPushInButton || buttonType_ == NSMomentaryLightButton ||
                      buttonType_ == NSMomentaryChangeButton;
    return push && !title().empty() && (image() == nullptr || imagePosition_ == NSNoImage);
}

bool NSButtonCell::centersTitle() const
{
    return drawsBezel() || alignment() == NSCenterTextAlignment;
}

void NSButtonCell::drawMarkWithFrame(NSRect frame, bool flipped) const
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr) {
        return;
    }
    // Rounding down keeps the box on whole units: in a frame 21 high the offset is 3, not 3.5. In
    // a frame lower than 14 the offset is negative and the mark sticks out on both sides.
    const NSRect box = NSMakeRect(frame.origin.x + 1,
                                  frame.origin.y + std::floor((frame.size.height - kMarkSide) / 2),
                                  kMarkSide, kMarkSide);
    const bool radio = buttonType_ == NSRadioButton;
    const NSRect edge = NSInsetRect(box, 0.5, 0.5);
    NSBezierPath *outline = radio ? NSBezierPath::bezierPathWithOvalInRect(edge)
                                  : NSBezierPath::bezierPathWithRect(edge);
    NSGraphicsContext::saveGraphicsState();
    context->setColor(NSColor::colorWithCalibratedWhite(isHighlighted() ? 0.8 : 1, 1));
    // The fill comes before the stroke, so that the outline lies on top of it.
    outline->fill();
    context->setColor(NSColor::colorWithCalibratedWhite(isEnabled() ? 0.45 : 0.7, 1));
    outline->stroke();
    if (state() != NSOffState) {
        context->setColor(isEnabled() ? NSColor::controlTextColor()
                                      : NSColor::disabledControlTextColor());
        // The radio test comes first, so a radio button in the mixed state shows the dot, not the
        // bar. Insetting the 14-unit box by 4 leaves a dot 6 across.
        if (radio) {
            NSBezierPath::bezierPathWithOvalInRect(NSInsetRect(box, 4, 4))->fill();
        } else if (state() == NSMixedState) {
            // The bar covers 6 to 8 of the 14 units, exactly the middle, so it needs no adjustment
            // for a flipped view.
            NSRectFillWithColor(NSMakeRect(box.origin.x + 3, box.origin.y + 6, kMarkSide - 6, 2),
                                NSColor::controlTextColor());
        } else {
            // Drawn y up: a flipped view's rows run down.
            const auto at = [&](CGFloat x, CGFloat y) {
                // The tick's low corner at y = 3 becomes 14 - 3 = 11 in a flipped view, so it
                // points down on screen either way.
                return NSMakePoint(box.origin.x + x, box.origin.y + (flipped ? kMarkSide - y : y));
            };
            NSBezierPath *check = NSBezierPath::bezierPath();
            check->moveToPoint(at(3, 7));
            check->lineToPoint(at(6, 3));
            check->lineToPoint(at(11, 11));
            check->setLineWidth(2);
            check->stroke();
        }
    }
    NSGraphicsContext::restoreGraphicsState();
}

namespace {


}  // namespace

void NSButtonCell::drawInteriorWithFrame(NSRect frame, NSView *view)
{
    const NSRect inside = drawingRectForBounds(frame);
    // NSNoImage hides an image that is set, and NSImageOnly hides the title. With just one of the
    // two left there is nothing to arrange, so that case is treated as overlapping and gets the
    // whole interior.
    const bool hasImage = image() != nullptr && imagePosition_ != NSNoImage;
    const bool hasTitle = imagePosition_ != NSImageOnly && !title().empty();
    // Beside or above and below each other, the image and the title share the frame: the
    // image at its size (smaller where it must), the title on one line beside it.
    const int position = hasImage && hasTitle ? imagePosition_ : NSImageOverlaps;
    if (position == NSImageOverlaps) {
        // The image is drawn first, so that the title lies over it.
        if (hasImage) {
            drawImage(image(), inside, view);
        }
        if (hasTitle) {
            drawTitle(attributedTitle(), inside, view);
        }
        return;
    }
    NSRect picture = inside, text = inside;
    // The title's width as the window server draws it.
    const NSSize measured = {std::ceil(NSTextWidth(title(), font())), font()->lineHeight()};
    if (position == NSImageAbove || position == NSImageBelow) {
        const CGFloat line = std::min(inside.size.height, font()->lineHeight());
        text.size.height = line;
        // The picture gets what the title's line leaves: 24 of a height of 40 with a line of 16.
        // One of the two then moves off the origin. For an image above, an unflipped view moves
        // the picture up by 16, while a flipped view moves the title down by 24.
        picture.size.height = inside.size.height - line;
        // The title lies at the bottom for an image above it, y running up or down.
        const bool titleLow = (position == NSImageAbove) != (view != nullptr && view->isFlipped());
        (titleLow ? picture : text).origin.y = inside.origin.y + (titleLow ? line : picture.size.height);
        // The title's rectangle is shrunk to the text and centred here, because drawTitle centres
        // across its frame only where centersTitle() says so.
        const CGFloat width = std::min(inside.size.width, measured.width);
        text.origin.x = inside.origin.x + (inside.size.width - width) / 2;
        text.size.width = width;
    } else {
        const NSSize size = image()->size();
        const CGFloat side = std::min(inside.size.width, size.width);
        picture.size.width = side;
        // Four units separate the two. In an interior 100 wide with an image 16 wide the title
        // gets 80: with the image on the left it starts at 20, otherwise the image starts at 84.
        // An image as wide as the interior leaves the title a width of 0, not a negative one.
        text.size.width = std::max<CGFloat>(0, inside.size.width - side - 4);
        (position == NSImageLeft ? text : picture).origin.x =
            inside.origin.x + (position == NSImageLeft ? side + 4 : text.size.width + 4);
    }
    drawImage(image(), AppKitCentredWithin(image()->size(), picture), view);
    drawTitle(attributedTitle(), text, view);
}

void NSButtonCell::drawBezelWithFrame(NSRect frame, NSView *)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    // The rounded box is inset by 1.5 on each side, so a frame 3 units across would leave nothing
    // of it; such small frames get a plain rectangle. Without a context that call does nothing
    // either.
    if (context == nullptr || frame.size.width < 4 || frame.size.height < 4) {
        NSRectFillWithColor(frame, NSColor::colorWithCalibratedWhite(isHighlighted() ? 0.6 : 0.9, 1));
        return;
    }
    // A rounded box a pixel inside the frame, darker while pressed.
    const NSRect box = NSInsetRect(frame, 1.5, 1.5);
    // The radius stays within half the box's height, so the corner arcs above and below each other
    // don't overlap: a box 6 high gets 3.
    const CGFloat r = std::min<CGFloat>(4, box.size.height / 2);
    cairo_t *cr = context->cairo();
    cairo_save(cr);
    cairo_new_path(cr);
    const double x0 = box.origin.x, y0 = box.origin.y;
    const double x1 = x0 + box.size.width, y1 = y0 + box.size.height;
    // cairo joins each arc to the end of the one before with a straight line, which gives the
    // sides, and closing the path adds the last. The new path begun above matters: a leftover
    // current point would be joined to the first arc.
    cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    const CGFloat fill = isHighlighted() ? 0.72 : isEnabled() ? 0.98 : 0.93;
    cairo_set_source_rgb(cr, fill, fill, fill);
    // The path is kept for the outline drawn next; the stroke then clears it. That matters because
    // cairo_restore doesn't bring back an earlier path.
    cairo_fill_preserve(cr);
    const CGFloat edge = isEnabled() ? 0.55 : 0.72;
    cairo_set_source_rgb(cr, edge, edge, edge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void NSButtonCell::drawImage(NSImage *image, NSRect frame, NSView *)
{
    image->drawInRect(frame, NSCompositingOperationSourceOver, 1);
}

NSRect NSButtonCell::drawTitle(NSAttributedString *title, NSRect frame, NSView *)
{
    NSFont *f = font();
    const CGFloat line = f->lineHeight();
    // Only a title known to take one line is moved to the middle: in a frame 30 high with a line
    // of 16 it shifts by 7. A centred title qualifies without measuring, as it is drawn clipped
    // rather than wrapped. A title with a line feed, or one that wraps, keeps the whole frame and
    // starts at its top.
    if (title != nullptr && frame.size.height > line &&
        title->string().find('\n') == std::string::npos &&
        (centersTitle() || NSTextMeasure(title->string(), f, frame.size.width).height <= line)) {
        // One line in the middle, the same way up or down.
        frame.origin.y += std::floor((frame.size.height - line) / 2);
        frame.size.height = line;
    }
    // Centred titles are clipped whatever the cell's own line-break mode, unless the text carries
    // a paragraph style, which NSDrawAttributedString puts first.
    NSDrawAttributedString(title, f, frame, centersTitle(), centersTitle() ? NSLineBreakByClipping
                                                                           : lineBreakMode());
    return frame;
}

void NSRectFillWithColor(NSRect rect, const NSColor *color)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr || color == nullptr) {
        return;
    }
    cairo_t *cr = context->cairo();
    cairo_save(cr);
    // The operator is set explicitly because the context may have been left with another one; the
    // save and restore keep this choice and the colour from reaching the caller.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    context->setColor(color);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_fill(cr);
    cairo_restore(cr);
}

namespace {

// The text's runs of one look: colour (the control text colour where none is set), underline
// and baseline offset. A character's look is that of its first byte.
std::vector<AppKitTextRun> RunsOf(const NSAttributedString *text)
{
    std::vector<AppKitTextRun> runs;
    const std::string &s = text->string();
    for (size_t i = 0; i < s.size(); i++) {
        // A continuation byte extends the run before it without its attributes being read. One at
        // the very start of the text has no run to join and begins its own.
        if ((s[i] & 0xC0) == 0x80 && !runs.empty()) {
            runs.back().end = i + 1;
            continue;
        }
        const auto *color =
            dynamic_cast<const NSColor *>(text->attribute(NSForegroundColorAttributeName, i));
        if (color == nullptr) {
            color = NSColor::controlTextColor();
        }
        const auto *underline =
            dynamic_cast<const NSNumber *>(text->attribute(NSUnderlineStyleAttributeName, i));
        const auto *offset =
            dynamic_cast<const NSNumber *>(text->attribute(NSBaselineOffsetAttributeName, i));
        const AppKitTextRun run{i,
                                i + 1,
                                color->redComponent(),
                                color->greenComponent(),
                                color->blueComponent(),
                                color->alphaComponent(),
                                underline != nullptr && underline->intValue() != 0,
                                offset != nullptr ? offset->doubleValue() : 0};
        // Looks are compared by value, so separate but equal colour objects still share a run. Two
        // red letters followed by a blue one give the runs [0, 2) and [2, 3), the end being
        // exclusive.
        if (!runs.empty()) {
            AppKitTextRun &last = runs.back();
            if (last.red == run.red && last.green == run.green && last.blue == run.blue &&
                last.alpha == run.alpha && last.underline == run.underline &&
                last.baselineOffset == run.baselineOffset) {
                last.end = i + 1;
                continue;
            }
        }
        runs.push_back(run);
    }
    return runs;
}

}  // namespace

namespace {

// std::string::npos can't be the index of a byte in a string, so it can stand among real indexes
// without being mistaken for one.
constexpr size_t kEllipsis = std::string::npos;

bool Truncates(int mode)
{
    return mode == NSLineBreakByTruncatingHead || mode == NSLineBreakByTruncatingTail ||
           mode == NSLineBreakByTruncatingMiddle;
}

// The byte indexes of the characters of s[start, stop) that the fixed metric shows on one
// line of width under the mode, kEllipsis standing for "…".
std::vector<size_t> ShownOnLine(const std::string &s, size_t start, size_t stop, CGFloat advance,
                                CGFloat width, int mode)
{
    std::vector<size_t> all;
    for (size_t i = start; i < stop; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            all.push_back(i);  // a UTF-8 continuation byte belongs to the character before
        }
    }
    // A negative or non-finite width counts as 0, since converting such a value to size_t would be
    // undefined.
    const auto fit = size_t(std::max(0.0, std::isfinite(width) ? width : 0.0) / advance);
    if (!Truncates(mode) || all.size() <= fit) {
        return all;
    }
    // One place goes to the ellipsis. With an advance of 10 and a width of 55, five places fit and
    // four characters are kept: "abcdefgh" becomes "abcd…" at the tail, "…efgh" at the head and
    // "ab…gh" in the middle. With no room at all the ellipsis is still returned.
    const size_t kept = fit > 0 ? fit - 1 : 0;
    const size_t front = mode == NSLineBreakByTruncatingTail    ? kept
                         : mode == NSLineBreakByTruncatingHead ? 0
                                                               : (kept + 1) / 2;
    std::vector<size_t> shown(all.begin(), all.begin() + long(front));
    shown.push_back(kEllipsis);
    shown.insert(shown.end(), all.end() - long(kept - front), all.end());
    return shown;
}

// The bytes of the character at index i of s.
std::string CharacterAt(const std::string &s, size_t i)
{
    size_t end = i + 1;
    // Takes in the continuation bytes that follow, so a character of several bytes is copied whole
    // and the result stays valid UTF-8.
    while (end < s.size() && (s[end] & 0xC0) == 0x80) {
        end++;
    }
    return s.substr(i, end - i);
}

}  // namespace

std::string NSTruncatedLine(const std::string &line, NSFont *font, CGFloat width,
                            int lineBreakMode)
{
    if (font == nullptr) {
        return line;
    }
    std::string out;
    for (size_t i : ShownOnLine(line, 0, line.size(), font->advance(), width, lineBreakMode)) {
        out += i == kEllipsis ? "\u2026" : CharacterAt(line, i);
    }
    return out;
}

void NSDrawAttributedString(const NSAttributedString *text, NSFont *font, NSRect rect,
                            bool centered, int lineBreakMode)
{
    if (text == nullptr || font == nullptr || NSGraphicsContext::currentContext() == nullptr) {
        return;
    }
    const std::string &s = text->string();
    // One mode holds for the whole text: the style at index 0 overrides the argument, and styles
    // further on aren't looked at.
    if (const auto *style =
            dynamic_cast<const NSParagraphStyle *>(text->attribute(NSParagraphStyleAttributeName, 0))) {
        lineBreakMode = style->lineBreakMode();
    }
    const bool wraps =
        lineBreakMode == NSLineBreakByWordWrapping || lineBreakMode == NSLineBreakByCharWrapping;
    // Empty text skips the backend and falls through to the loop below, which then yields one
    // empty line and paints nothing.
    if (const auto drawText = AppKit_Backend()->DrawText; drawText != nullptr && !s.empty()) {
        NSGraphicsContext *context = NSGraphicsContext::currentContext();
        cairo_t *cr = context->cairo();
        cairo_save(cr);
        context->setColor(NSColor::controlTextColor());
        // What the metric fits on one line is not wrapped where the host's glyphs run wider.
        const bool oneLine = !wraps || (s.find('\n') == std::string::npos &&
                                        NSTextMeasure(s, font, rect.size.width).height <=
                                            font->lineHeight());
        // The runs hold byte offsets into s, the same bytes handed over beside them, so text and
        // runs must come from the same string.
        const std::vector<AppKitTextRun> runs = RunsOf(text);
        drawText(cr, s.c_str(), runs.data(), runs.size(), font->pointSize(), font->isBold(), rect,
                 centered, oneLine, lineBreakMode);
        cairo_restore(cr);
        return;
    }
    const CGFloat advance = font->advance(), line = font->lineHeight();
    // The lines: byte indexes of the characters each shows.
    std::vector<std::vector<size_t>> lines;
    for (size_t start = 0;;) {
        // Without another line feed find gives npos, which min turns into the end of the text. A
        // text ending in a line feed gets an empty last line: "a\n" makes two.
        const size_t end = std::min(s.find('\n', start), s.size());
        std::vector<size_t> paragraph = ShownOnLine(s, start, end, advance, rect.size.width,
                                                    wraps ? NSLineBreakByClipping : lineBreakMode);
        // An empty paragraph is kept as a line without characters, so that a blank line still
        // takes up its height.
        if (!wraps || paragraph.empty()) {
            lines.push_back(std::move(paragraph));
        }
        for (size_t at = 0; wraps && at < paragraph.size();) {
            // At least one character goes on each line, or a rectangle narrower than the advance
            // would keep this loop from ending. With a width of 35 and an advance of 10, seven
            // characters become lines of 3, 3 and 1; both wrapping modes break by this count.
            const size_t perLine =
                std::max<size_t>(1, size_t(std::max(0.0, rect.size.width) / advance));
            const size_t count = std::min(perLine, paragraph.size() - at);
            lines.emplace_back(paragraph.begin() + long(at), paragraph.begin() + long(at + count));
            at += count;
        }
        if (end == s.size()) {
            break;
        }
        start = end + 1;
    }
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    cairo_t *cr = context->cairo();
    cairo_save(cr);
    // Only the clipping mode cuts at the rectangle. Wrapped lines that don't fit its height go on
    // being drawn below it.
    if (lineBreakMode == NSLineBreakByClipping) {
        cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
        cairo_clip(cr);
    }
    const auto colorAt = [&](size_t i) {
        auto *color = dynamic_cast<NSColor *>(text->attribute(NSForegroundColorAttributeName, i));
        return color != nullptr ? color : NSColor::controlTextColor();
    };
    // The y axis is taken to run up here: top starts at the rectangle's upper edge and drops by
    // one line height per line, with the boxes reaching from top - line to top.
    CGFloat top = rect.origin.y + rect.size.height;
    for (const std::vector<size_t> &shown : lines) {
        // A line of 7 characters at an advance of 10 is 70 wide and starts 15 in when centred in
        // 100. A line as wide as the rectangle or wider starts at the left edge, so its beginning
        // stays visible.
        const CGFloat width = (CGFloat)shown.size() * advance;
        CGFloat x =
            rect.origin.x +
            (centered && width < rect.size.width ? std::floor((rect.size.width - width) * 0.5) : 0);
        for (size_t n = 0; n < shown.size(); n++) {
            const size_t i = shown[n];
            if (i == kEllipsis) {
                // Three dots on the foot of the line, in the colour of the character it
                // follows (precedes at the head).
                const NSColor *color = colorAt(n > 0 ? shown[n - 1] : n + 1 < shown.size()
                                                                          ? shown[n + 1]
                                                                          : 0);
                // The dots are centred on one, three and five sixths of the advance, then rounded
                // down: an advance of 8 gives dots 2 wide at 0, 3 and 5.
                const CGFloat dot = std::max<CGFloat>(1, std::floor(advance / 4));
                for (int d = 0; d < 3; d++) {
                    NSRectFillWithColor(
                        NSMakeRect(x + std::floor(advance * (2 * d + 1) / 6 - dot / 2),
                                   top - line, dot, dot),
                        color);
                }
            } else if (s[i] != ' ') {
                NSRectFillWithColor(NSMakeRect(x, top - line, advance, line), colorAt(i));
            }
            x += advance;
        }
        top -= line;
    }
    cairo_restore(cr);
}

void NSButtonCell::setObjectValue(id value)
{
    // Both a nil value and one that isn't a number fall through and replace the title, even on a
    // switch. A number goes through setState, so 2 turns the switch on.
    if ((buttonType_ == NSSwitchButton || buttonType_ == NSRadioButton) && value != nullptr &&
        value->isKindOfClass(NSNumber::Class())) {
        setState(static_cast<NSNumber *>(value)->intValue());
        return;
    }
    NSCell::setObjectValue(value);
}

void NSCell::selectWithFrame(NSRect rect, NSView *view, NSTextView *editor,
                             NSTextViewDelegate *delegate, size_t start, size_t length)
{
    if (editor == nullptr || view == nullptr || view->window() == nullptr) {
        return;
    }
    // The text goes in before the delegate is set, so filling the editor isn't reported to a newly
    // given delegate, and before the selection, which counts within that text. Taking the focus
    // comes last, when the editor is ready for input.
    editor->setString(title_);
    // The frame is converted from the view's coordinates to the window's base coordinates.
    editor->setFrame(view->convertRectToBase(rect));
    editor->setDelegate(delegate);
    editor->setSelectedRange(NSRange{start, length});
    view->window()->makeFirstResponder(editor);
}

void NSCell::endEditing(NSTextView *editor)
{
    if (editor == nullptr) {
        return;
    }
    // The delegate is cleared first, so it hears nothing of the focus change below. The editor's
    // text isn't copied back into the title here; a caller that wants it must read it itself.
    editor->setDelegate(nullptr);
    NSWindow *window = controlView_ != nullptr ? controlView_->window() : nullptr;
    // The focus is given up only while the editor still holds it, so a responder that has already
    // taken over keeps it.
    if (window != nullptr && window->firstResponder() == editor) {
        window->makeFirstResponder(nullptr);
    }
}
