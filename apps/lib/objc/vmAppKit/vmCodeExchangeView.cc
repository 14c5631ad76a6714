#include "vmCodeExchangeView.h"

#include <algorithm>
#include <cstdlib>

#include "appKitDrawing.h"
#include "appKitAttributedString.h"
#include "appKitWindow.h"
#include "log.h"
#include "vmDrawingAdditions.h"

namespace {

const CGFloat kCornerRadius = 4;
const CGFloat kLineWidth = 1.5;
const CGFloat kShadowInset = 2;
const CGFloat kDigitInset = 4;
const CGFloat kFocusRingWidth = 2.5;

// Key codes.
const unsigned short kDeleteKey = 51;
const unsigned short kForwardDeleteKey = 117;
const unsigned short kLeftArrowKey = 123;
const unsigned short kRightArrowKey = 124;

// Made once and kept for the life of the process.
NSColor *Kept(NSColor *color)
{
    color->retain();
    return color;
}

NSColor *White(CGFloat white)
{
    return NSColor::colorWithCalibratedWhite(white, 1);
}

}  // namespace

// --- VMCodeExchangeCell ------------------------------------------------------------------

const NSClassInfo &VMCodeExchangeCell::Class()
{
    static const NSClassInfo info("VMCodeExchangeCell", &NSCell::Class());
    return info;
}

VMCodeExchangeCell *VMCodeExchangeCell::initTextCell(const std::string &title)
{
    NSCell::initTextCell(title);
    cellSize_ = NSSize{};
    digit_ = -1;
    return this;
}

void VMCodeExchangeCell::setDigit(int digit)
{
    digit_ = digit >= 0 && digit <= 9 ? digit : -1;
}

NSColor *VMCodeExchangeCell::textColor() const
{
    static NSColor *enabled = Kept(White(0));
    static NSColor *disabled = Kept(White(0.5));
    return isEnabled() ? enabled : disabled;
}

NSColor *VMCodeExchangeCell::focusRingColor() const
{
    static NSColor *ring = Kept(NSColor::colorWithCalibratedRed(0.12, 0.38, 0.87, 0.8));
    return ring;
}

NSColor *VMCodeExchangeCell::borderColor() const
{
    static NSColor *enabled = Kept(White(0.41));
    static NSColor *disabled = Kept(White(0.71));
    return isEnabled() ? enabled : disabled;
}

NSColor *VMCodeExchangeCell::shadowColor() const
{
    static NSColor *shadow = Kept(White(0.86));
    return shadow;
}

NSColor *VMCodeExchangeCell::backgroundColor() const
{
    static NSColor *background = Kept(White(0.94));
    return background;
}

NSBezierPath *VMCodeExchangeCell::shadowPathForRect(NSRect s)
{
    CGFloat r = std::min(kCornerRadius - kShadowInset,
                         std::min(s.size.width, s.size.height) * 0.5);
    NSRect q = NSInsetRect(s, r, r);
    NSBezierPath *path = NSBezierPath::bezierPath();
    CGFloat x = q.origin.x, y = q.origin.y, w = q.size.width, h = q.size.height;
    path->appendBezierPathWithArcWithCenter(NSPoint{x, y}, r, 225, 180, true);
    path->appendBezierPathWithArcWithCenter(NSPoint{x, y + h}, r, 180, 90, true);
    path->appendBezierPathWithArcWithCenter(NSPoint{x + w, y + h}, r, 90, 45, true);
    return path;
}

void VMCodeExchangeCell::drawWithFrame(NSRect frame, NSView *)
{
    if (cellSize_.width == 0 && cellSize_.height == 0) {
        return;
    }
    NSBezierPath *box = NSBezierPathVMAppKitAdditions::bezierPathWithRoundRect(frame, kCornerRadius);
    if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
        context->saveState();
        context->setColor(backgroundColor());
        box->fill();
        NSBezierPath *shadow = shadowPathForRect(NSInsetRect(frame, kShadowInset, kShadowInset));
        shadow->setLineWidth(kLineWidth);
        context->setColor(shadowColor());
        NSBezierPathVMAppKitAdditions::strokeInside(shadow);
        box->setLineWidth(kLineWidth);
        context->setColor(borderColor());
        NSBezierPathVMAppKitAdditions::strokeInside(box);
        context->restoreState();
    }
    if (digit_ < 0) {
        return;
    }
    NSRect t = NSInsetRect(NSInsetRect(frame, kShadowInset, kShadowInset), kDigitInset, kDigitInset);
    const auto text = NSAdopt(
        (new NSAttributedString)->initWithString(std::string(1, static_cast<char>('0' + digit_))));
    text->addAttribute(NSForegroundColorAttributeName, textColor(), 0, 1);
    NSDrawAttributedString(text.get(), NSFont::systemFontOfSize(t.size.height), t, true);
}

void VMCodeExchangeCell::drawFocusRingWithFrame(NSRect frame, NSView *)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (!isEnabled() || context == nullptr) {
        return;
    }
    NSBezierPath *ring = NSBezierPathVMAppKitAdditions::bezierPathWithRoundRect(frame, kCornerRadius);
    ring->setLineWidth(kFocusRingWidth);
    context->saveState();
    context->setColor(focusRingColor());
    NSBezierPathVMAppKitAdditions::strokeInside(ring);
    context->restoreState();
}

// --- VMCodeExchangeView ------------------------------------------------------------------

const NSClassInfo &VMCodeExchangeView::Class()
{
    static const NSClassInfo info("VMCodeExchangeView", &NSControl::Class());
    return info;
}

VMCodeExchangeView *VMCodeExchangeView::initWithFrame(NSRect frame)
{
    NSControl::initWithFrame(frame);
    minimumPadding_ = 10;
    codeLength_ = kDefaultLength;
    setupCells();
    return this;
}

VMCodeExchangeView::~VMCodeExchangeView()
{
    releaseCells();
}

void VMCodeExchangeView::releaseCells()
{
    codeCells_.clear();
    cellRects_.clear();
}

VMCodeExchangeCell *VMCodeExchangeView::prototypeDigitCell()
{
    VMCodeExchangeCell *cell = (new VMCodeExchangeCell)->initTextCell("");
    cell->setBoxSize(NSMakeSize(VMCodeExchangeCell::kWidth, VMCodeExchangeCell::kHeight));
    return cell;
}

void VMCodeExchangeView::setupCells()
{
    const std::string kept = stringValue();
    releaseCells();
    NSRect f = frame();
    const CGFloat n = codeLength_;
    const CGFloat y = (f.size.height - VMCodeExchangeCell::kHeight) * 0.5;
    const CGFloat spacing =
        std::max(minimumPadding_, (f.size.width - n * VMCodeExchangeCell::kWidth) / (n - 1));
    for (unsigned i = 0; i < codeLength_; ++i) {
        const auto cell = NSAdopt(prototypeDigitCell());
        cell->setEnabled(isEnabled());
        cell->setControlView(this);
        codeCells_.push_back(cell);
        cellRects_.push_back(NSMakeRect((spacing + VMCodeExchangeCell::kWidth) * i, y,
                                        VMCodeExchangeCell::kWidth, VMCodeExchangeCell::kHeight));
    }
    setStringValue(kept);
    setNeedsDisplay(true);
}

void VMCodeExchangeView::setCodeLength(unsigned length)
{
    if (length < 2 || length > kMaxLength) {
        Log("VMCodeExchangeView: a code length of %u is refused: 2 to %u boxes\n", length,
            kMaxLength);
        return;
    }
    codeLength_ = length;
    setupCells();
}

void VMCodeExchangeView::setFrame(NSRect frame)
{
    NSControl::setFrame(frame);
    setupCells();
}

std::string VMCodeExchangeView::stringValue() const
{
    std::string digits;
    for (const NSHolder<VMCodeExchangeCell> &cell : codeCells_) {
        if (cell->digit() < 0) {
            break;
        }
        digits += static_cast<char>('0' + cell->digit());
    }
    return digits;
}

void VMCodeExchangeView::setStringValue(const std::string &value)
{
    for (size_t i = 0; i < codeCells_.size(); ++i) {
        codeCells_[i]->setDigit(i < value.size() ? static_cast<unsigned char>(value[i]) - '0' : -1);
    }
    insertIndex_ = static_cast<int>(
        std::min<size_t>(codeLength_ - 1, stringValue().size()));
    setNeedsDisplay(true);
}

void VMCodeExchangeView::setIntValue(int value)
{
    long long magnitude = std::llabs(static_cast<long long>(value));
    std::string digits = std::to_string(magnitude);
    if (digits.size() < codeLength_) {
        digits.insert(0, codeLength_ - digits.size(), '0');
    }
    setStringValue(digits.substr(0, codeLength_));
}

int VMCodeExchangeView::intValue() const
{
    return std::atoi(stringValue().c_str());
}

void VMCodeExchangeView::setEnabled(bool enabled)
{
    if (enabled == isEnabled()) {
        return;
    }
    NSControl::setEnabled(enabled);
    for (const NSHolder<VMCodeExchangeCell> &cell : codeCells_) {
        cell->setEnabled(enabled);
    }
    setNeedsDisplay(true);
}

int VMCodeExchangeView::cellIndexAt(NSPoint point) const
{
    int found = -1;
    for (size_t i = 0; i < cellRects_.size(); ++i) {
        if (NSPointInRect(point, cellRects_[i])) {
            found = static_cast<int>(i);
        }
    }
    return found;
}

void VMCodeExchangeView::mouseDown(NSEvent *event)
{
    int index = cellIndexAt(convertPointFromBase(event->locationInWindow()));
    trackedCell_ = -1;
    if (index < 0) {
        return;
    }
    indexBeforeClick_ = insertIndex_;
    if (static_cast<size_t>(index) <= stringValue().size()) {
        insertIndex_ = index;
        setNeedsDisplay(true);
        displayIfNeeded();
    }
    trackedCell_ = index;
}

void VMCodeExchangeView::mouseUp(NSEvent *event)
{
    int pressed = trackedCell_;
    trackedCell_ = -1;
    if (pressed < 0) {
        return;
    }
    if (NSPointInRect(convertPointFromBase(event->locationInWindow()), cellRects_[pressed])) {
        if (window() != nullptr) {
            window()->makeFirstResponder(this);
        }
        return;
    }
    insertIndex_ = indexBeforeClick_;
    setNeedsDisplay(true);
}

void VMCodeExchangeView::keyDown(NSEvent *event)
{
    std::string digits = stringValue();
    const int length = static_cast<int>(codeLength_);
    int index = insertIndex_;
    switch (event->keyCode()) {
        case kDeleteKey:
        case kForwardDeleteKey:
            if (digits.empty()) {
                NSBeep();
                return;
            }
            digits.clear();
            index = 0;
            break;
        case kLeftArrowKey:
            if (index == 0) {
                NSBeep();
                return;
            }
            index -= index >= length ? 2 : 1;
            break;
        case kRightArrowKey: {
            int limit = std::min(length - 1, static_cast<int>(digits.size()));
            if (index + 1 > limit) {
                NSBeep();
                return;
            }
            ++index;
            break;
        }
        default: {
            const std::string &chars = event->characters();
            if (chars.empty() || chars[0] < '0' || chars[0] > '9') {
                NSControl::keyDown(event);
                return;
            }
            if (index >= length) {
                NSBeep();
                return;
            }
            if (index < static_cast<int>(digits.size())) {
                digits[index] = chars[0];
            } else {
                digits += chars[0];
            }
            ++index;
            break;
        }
    }
    setStringValue(digits);
    insertIndex_ = std::clamp(index, 0, length);
}

void VMCodeExchangeView::drawRect(NSRect)
{
    for (size_t i = 0; i < codeCells_.size(); ++i) {
        codeCells_[i]->drawWithFrame(cellRects_[i], this);
    }
    if (window() != nullptr && window()->firstResponder() == this && !codeCells_.empty()) {
        size_t at = std::min(static_cast<size_t>(insertIndex_), codeCells_.size() - 1);
        codeCells_[at]->drawFocusRingWithFrame(cellRects_[at], this);
    }
}
