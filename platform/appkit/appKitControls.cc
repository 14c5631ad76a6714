#include "appKitControls.h"

#include <algorithm>
#include <cmath>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitPasteboard.h"
#include "appKitBindings.h"
#include "appKitCell.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "appKitWindow.h"
#include "foundationValues.h"

const NSClassInfo &NSFont::Class()
{
    static const NSClassInfo info("NSFont", &NSObject::Class());
    return info;
}

NSFont *NSFont::systemFontOfSize(CGFloat size)
{
    auto *font = new NSFont(size, false);
    font->autorelease();
    return font;
}

NSFont *NSFont::boldSystemFontOfSize(CGFloat size)
{
    auto *font = new NSFont(size, true);
    font->autorelease();
    return font;
}

CGFloat NSFont::systemFontSizeForControlSize(NSControlSize size)
{
    switch (size) {
        case NSSmallControlSize:
            return 11;
        case NSMiniControlSize:
            return 9;
        default:
            return 13;
    }
}

CGFloat NSFont::advance() const
{
    return std::ceil(pointSize_ * 0.6);
}

CGFloat NSFont::lineHeight() const
{
    return std::ceil(pointSize_ * 1.25);
}

namespace {

// Characters, not bytes: continuation bytes of UTF-8 do not count.
size_t CharacterCount(const std::string &text, size_t from, size_t to)
{
    size_t count = 0;
    for (size_t i = from; i < to; i++) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            count++;
        }
    }
    return count;
}

}  // namespace

CGFloat NSTextWidth(const std::string &text, NSFont *font)
{
    if (const auto width = AppKit_Backend()->TextWidth;
        width != nullptr && AppKit_Backend()->DrawText != nullptr) {
        return width(text.c_str(), font->pointSize(), font->isBold());
    }
    return NSTextMeasure(text, font, 1e9).width;
}

NSSize NSTextWrappedSize(const std::string &text, NSFont *font, CGFloat width, int lineBreakMode)
{
    const NSSize metric = NSTextMeasure(text, font, width);
    const AppKitBackendOps *ops = AppKit_Backend();
    // What the metric keeps on one line DrawText draws on one line.
    if (ops->WrappedTextSize == nullptr || ops->DrawText == nullptr ||
        (text.find('\n') == std::string::npos && metric.height <= font->lineHeight())) {
        return metric;
    }
    return ops->WrappedTextSize(text.c_str(), font->pointSize(), font->isBold(), width,
                                lineBreakMode);
}

NSSize NSTextMeasure(const std::string &text, NSFont *font, CGFloat width)
{
    CGFloat advance = font->advance();
    size_t perLine = std::max<size_t>(1, size_t(std::max(0.0, width) / advance));
    size_t lines = 0;
    size_t longest = 0;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        size_t stop = end == std::string::npos ? text.size() : end;
        size_t count = CharacterCount(text, start, stop);
        lines += std::max<size_t>(1, (count + perLine - 1) / perLine);
        longest = std::max(longest, std::min(count, perLine));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return NSMakeSize(CGFloat(longest) * advance, CGFloat(lines) * font->lineHeight());
}

const NSClassInfo &NSControl::Class()
{
    static const NSClassInfo info("NSControl", &NSView::Class());
    return info;
}

NSControl::NSControl() = default;

NSControl::~NSControl()
{
    NSUnbindAll(this);
    if (cell_ != nullptr) {
        cell_->setControlView(nullptr);
    }
}

NSFont *NSControl::font() const
{
    if (font_ == nullptr) {
        return NSFont::systemFontOfSize(NSFont::systemFontSizeForControlSize(NSRegularControlSize));
    }
    return font_.get();
}

void NSControl::setFont(NSFont *font)
{
    font_.reset(font);
    if (cell_ != nullptr) {
        cell_->setFont(font);
    }
}

void NSControl::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (cell_ != nullptr) {
        cell_->setEnabled(enabled);
    }
    setNeedsDisplay(true);
}

void NSControl::setStringValue(const std::string &value)
{
    stringValue_ = value;
    if (cell_ != nullptr) {
        cell_->setTitle(value);
    }
    setNeedsDisplay(true);
}

NSCell *NSControl::makeCell() const
{
    return (new NSCell)->initTextCell(stringValue_);
}

void NSControl::adopt(NSHolder<NSCell> cell) const
{
    cell_ = std::move(cell);
    cell_->setTitle(stringValue_);
    cell_->setEnabled(enabled_);
    if (font_ != nullptr) {
        cell_->setFont(font_.get());
    }
    cell_->setControlView(const_cast<NSControl *>(this));
}

NSCell *NSControl::cell() const
{
    if (cell_ == nullptr) {
        adopt(NSAdopt(makeCell()));
    }
    return cell_.get();
}

void NSControl::setCell(NSCell *cell)
{
    if (cell == nullptr || cell == cell_) {
        return;
    }
    NSHolder<NSCell> held(cell);
    if (cell_ != nullptr) {
        cell_->setControlView(nullptr);
    }
    adopt(std::move(held));
}

void NSControl::drawRect(NSRect)
{
    cell()->drawWithFrame(bounds(), this);
}

bool NSControl::sendAction()
{
    return action_ != nullptr && NSApp->sendAction(action_, target_, this);
}

NSSize NSControl::cellSizeForBounds(NSRect bounds) const
{
    return NSTextMeasure(stringValue_, font(), bounds.size.width);
}

void NSControl::bind(const std::string &binding, id object, const std::string &keyPath)
{
    if (object == nullptr) {
        bindings_.erase(binding);
        return;
    }
    bindings_[binding] = {object, keyPath};
}

const NSControl::BindingInfo *NSControl::infoForBinding(const std::string &binding) const
{
    auto it = bindings_.find(binding);
    return it != bindings_.end() ? &it->second : nullptr;
}

std::string NSControl::dumpLine() const
{
    std::string line = NSView::dumpLine() + " \"" + stringValue_ + "\"";
    return enabled_ ? line : line + " disabled";
}

namespace {

std::string StringOf(id value)
{
    auto *text = dynamic_cast<NSString *>(value);
    return text != nullptr ? text->UTF8String() : value != nullptr ? value->description() : "";
}

}  // namespace

const NSClassInfo &NSTextField::Class()
{
    static const NSClassInfo info(
        "NSTextField", &NSControl::Class(),
        {{"value", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(NSString::stringWithUTF8String(
                  static_cast<NSTextField *>(self)->stringValue().c_str()));
          }},
         {"setValue:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<NSTextField *>(self)->setStringValue(StringOf(inv.arguments().at(0).object));
              return NSArgument();
          }}});
    static const bool exposed = [] {
        NSExposeBinding(info, "value");
        return true;
    }();
    (void)exposed;
    return info;
}

void NSTextField::setAttributedStringValue(const NSAttributedString *text)
{
    // The plain setter: a subclass's own may make rich text of a string.
    NSControl::setStringValue(text != nullptr ? text->string() : std::string());
    cell()->setAttributedStringValue(text);
}

bool NSTextField::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return key != "value" && NSControl::automaticallyNotifiesObserversForKey(key);
}

const NSClassInfo &NSSearchField::Class()
{
    static const NSClassInfo info("NSSearchField", &NSTextField::Class());
    return info;
}

NSCell *NSTextField::makeCell() const
{
    return (new NSTextFieldCell)->initTextCell(stringValue());
}

NSTextField::~NSTextField() {}

int NSTextField::alignment() const
{
    return NSControl::cell()->alignment();
}

void NSTextField::setAlignment(int alignment)
{
    NSControl::cell()->setAlignment(alignment);
}

NSResponder *NSTextField::currentEditor() const
{
    return editor_.get();
}

void NSTextField::setEditable(bool on)
{
    editable_ = on;
    cell()->setEditable(on);
    setNeedsDisplay(true);
}

void NSTextField::setStringValue(const std::string &value)
{
    NSControl::setStringValue(value);
    anchor_ = caret_ = value.size();
}

void NSTextField::selectText(id)
{
    if (!editable_ || window() == nullptr || editor_ != nullptr) {
        return;
    }
    editor_ = NSAdopt(new NSResponder);
    anchor_ = caret_ = stringValue().size();
    window()->makeFirstResponder(this);
    setNeedsDisplay(true);
}

bool NSTextField::becomeFirstResponder()
{
    // Reached by the keyboard (or made first responder by the program): all is selected.
    if (editable_ && editor_ == nullptr) {
        editor_ = NSAdopt(new NSResponder);
        anchor_ = 0;
        caret_ = stringValue().size();
        setNeedsDisplay(true);
    }
    return true;
}

bool NSTextField::resignFirstResponder()
{
    endEditing();
    return true;
}

void NSTextField::setSelection(size_t start, size_t end)
{
    const std::string &text = stringValue();
    const auto boundary = [&](size_t at) {
        at = std::min(at, text.size());
        while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
            at--;
        }
        return at;
    };
    anchor_ = boundary(start);
    caret_ = boundary(end);
    setNeedsDisplay(true);
}

void NSTextField::replaceSelection(const std::string &text)
{
    std::string value = stringValue();
    const size_t start = std::min(selectionStart(), value.size());
    const size_t end = std::min(selectionEnd(), value.size());
    value.replace(start, end - start, text);
    NSControl::setStringValue(value);
    anchor_ = caret_ = start + text.size();
    textDidChange(nullptr);
}

void NSTextField::insertText(const std::string &text)
{
    if (editor_ == nullptr) {
        return;
    }
    replaceSelection(text);
}

void NSTextField::clearText()
{
    if (editor_ == nullptr) {
        return;
    }
    NSControl::setStringValue("");
    anchor_ = caret_ = 0;
    textDidChange(nullptr);
}

void NSTextField::endEditing()
{
    if (editor_ == nullptr) {
        return;
    }
    editor_.reset();
    setNeedsDisplay(true);
    if (window() != nullptr && window()->firstResponder() == this) {
        window()->makeFirstResponder(nullptr);
    }
    // What was typed reaches a binding of the value when the editing ends.
    willChangeValueForKey("value");
    didChangeValueForKey("value");
    textDidEndEditing(nullptr);
}

namespace {

bool Continues(const std::string &text, size_t at)
{
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

size_t NextCharacter(const std::string &text, size_t at)
{
    if (at >= text.size()) {
        return text.size();
    }
    do {
        at++;
    } while (Continues(text, at));
    return at;
}

size_t PreviousCharacter(const std::string &text, size_t at)
{
    if (at == 0) {
        return 0;
    }
    do {
        at--;
    } while (at > 0 && Continues(text, at));
    return at;
}

// The key characters the model's events carry for the keys that type none.
constexpr const char kLeftArrow[] = "\xEF\x9C\x82";     // U+F702
constexpr const char kRightArrow[] = "\xEF\x9C\x83";    // U+F703
constexpr const char kForwardDelete[] = "\xEF\x9C\xA8";  // U+F728
constexpr const char kHome[] = "\xEF\x9C\xA9";           // U+F729
constexpr const char kEnd[] = "\xEF\x9C\xAB";            // U+F72B

// A key's character in the range U+F700 to U+F8FF the model gives the keys that type none.
bool FunctionKey(const std::string &c)
{
    return c.size() == 3 && static_cast<unsigned char>(c[0]) == 0xEF &&
           static_cast<unsigned char>(c[1]) >= 0x9C && static_cast<unsigned char>(c[1]) <= 0xA3;
}

std::string PasteboardText()
{
    NSString *text = NSPasteboard::generalPasteboard()->stringForType(NSStringPboardType);
    return text != nullptr ? text->UTF8String() : std::string();
}

}  // namespace

CGFloat NSTextField::caretX(size_t offset) const
{
    const NSRect inside = cell()->drawingRectForBounds(bounds());
    return inside.origin.x + NSTextWidth(stringValue().substr(0, offset), font());
}

size_t NSTextField::offsetAt(CGFloat x) const
{
    const std::string &text = stringValue();
    size_t best = 0;
    CGFloat distance = std::fabs(x - caretX(0));
    for (size_t at = NextCharacter(text, 0); at <= text.size() && at > 0;
         at = at == text.size() ? 0 : NextCharacter(text, at)) {
        const CGFloat d = std::fabs(x - caretX(at));
        if (d < distance) {
            best = at;
            distance = d;
        }
        if (at == text.size()) {
            break;
        }
    }
    return best;
}

void NSTextField::mouseDown(NSEvent *event)
{
    if (!editable_ || !isEnabled() || window() == nullptr) {
        NSControl::mouseDown(event);
        return;
    }
    if (editor_ == nullptr) {
        selectText(nullptr);
    }
    const size_t at = offsetAt(convertPointFromBase(event->locationInWindow()).x);
    if (event->clickCount() >= 2) {
        setSelection(0, stringValue().size());
    } else if ((event->modifierFlags() & NSEventModifierFlagShift) != 0) {
        setSelection(anchor_, at);
    } else {
        setSelection(at, at);
    }
}

void NSTextField::mouseDragged(NSEvent *event)
{
    if (editor_ == nullptr) {
        NSControl::mouseDragged(event);
        return;
    }
    setSelection(anchor_, offsetAt(convertPointFromBase(event->locationInWindow()).x));
}

void NSTextField::keyDown(NSEvent *event)
{
    if (editor_ == nullptr || event == nullptr) {
        NSControl::keyDown(event);
        return;
    }
    const std::string &c = event->characters();
    const std::string &text = stringValue();
    const unsigned flags = event->modifierFlags();
    const bool extend = (flags & NSEventModifierFlagShift) != 0;
    if ((flags & NSEventModifierFlagCommand) != 0) {
        NSPasteboard *pasteboard = NSPasteboard::generalPasteboard();
        const std::string selected = text.substr(selectionStart(), selectionEnd() - selectionStart());
        if (c == "a" || c == "A") {
            setSelection(0, text.size());
        } else if ((c == "c" || c == "C" || c == "x" || c == "X") && !selected.empty()) {
            pasteboard->declareTypes({NSStringPboardType}, nullptr);
            pasteboard->setString(NSString::stringWithUTF8String(selected.c_str()),
                                  NSStringPboardType);
            if (c == "x" || c == "X") {
                replaceSelection("");
            }
        } else if (c == "v" || c == "V") {
            std::string pasted = PasteboardText();
            // One line: a field's text has no line breaks.
            std::replace(pasted.begin(), pasted.end(), '\n', ' ');
            std::replace(pasted.begin(), pasted.end(), '\r', ' ');
            if (!pasted.empty()) {
                replaceSelection(pasted);
            }
        } else {
            NSControl::keyDown(event);
        }
        return;
    }
    if (c == "\r" || c == "\x03") {
        endEditing();
        // A field without an action leaves Return to the window's default button.
        if (!sendAction() && window() != nullptr) {
            window()->performKeyEquivalent(event);
        }
    } else if (c == "\x7f" || c == "\b") {
        if (selectionStart() == selectionEnd()) {
            setSelection(PreviousCharacter(text, caret_), caret_);
        }
        replaceSelection("");
    } else if (c == kForwardDelete) {
        if (selectionStart() == selectionEnd()) {
            setSelection(caret_, NextCharacter(text, caret_));
        }
        replaceSelection("");
    } else if (c == kLeftArrow || c == kRightArrow || c == kHome || c == kEnd) {
        size_t to = c == kHome ? 0 : c == kEnd ? text.size() : caret_;
        if (!extend && selectionStart() != selectionEnd() && (c == kLeftArrow || c == kRightArrow)) {
            to = c == kLeftArrow ? selectionStart() : selectionEnd();
        } else if (c == kLeftArrow) {
            to = PreviousCharacter(text, caret_);
        } else if (c == kRightArrow) {
            to = NextCharacter(text, caret_);
        }
        setSelection(extend ? anchor_ : to, to);
    } else if (!c.empty() && static_cast<unsigned char>(c[0]) >= 0x20 && !FunctionKey(c)) {
        replaceSelection(c);
    } else {
        NSControl::keyDown(event);
    }
}

void NSTextField::drawRect(NSRect dirtyRect)
{
    NSControl::drawRect(dirtyRect);
    if (editor_ == nullptr || window() == nullptr || window()->firstResponder() != this) {
        return;
    }
    const NSRect inside = cell()->drawingRectForBounds(bounds());
    const CGFloat line = std::min(inside.size.height, font()->lineHeight() + 2);
    // The line's rows from the top of the text, y running up or down.
    const CGFloat y =
        isFlipped() ? inside.origin.y : inside.origin.y + inside.size.height - line;
    const CGFloat left = caretX(selectionStart()), right = caretX(selectionEnd());
    if (right > left) {
        NSRectFillWithColor(NSMakeRect(left, y, right - left, line),
                            NSColor::colorWithCalibratedRed(0.2, 0.45, 0.9, 0.35));
    } else {
        NSRectFillWithColor(NSMakeRect(std::floor(left), y, 1, line), NSColor::controlTextColor());
    }
}

void NSTextField::sizeToFit()
{
    NSSize text = NSTextMeasure(stringValue(), font(), 1e9);
    setFrameSize(NSMakeSize(text.width + kTextPadding, frame().size.height));
}

NSTextFieldCell *NSTextField::cell() const
{
    return static_cast<NSTextFieldCell *>(NSControl::cell());
}

const NSClassInfo &NSButton::Class()
{
    static const NSClassInfo info(
        "NSButton", &NSControl::Class(),
        {{"value", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(
                  NSNumber::numberWithInt(static_cast<NSButton *>(self)->state()));
          }},
         {"setValue:", "v@:@", [](id self, NSInvocation &inv) {
              auto *number = dynamic_cast<NSNumber *>(inv.arguments().at(0).object);
              static_cast<NSButton *>(self)->setState(number != nullptr && number->intValue() != 0
                                                          ? NSOnState
                                                          : NSOffState);
              return NSArgument();
          }}});
    static const bool exposed = [] {
        NSExposeBinding(info, "value");
        return true;
    }();
    (void)exposed;
    return info;
}

bool NSButton::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return key != "value" && NSControl::automaticallyNotifiesObserversForKey(key);
}

NSCell *NSButton::makeCell() const
{
    return (new NSButtonCell)->initTextCell(title());
}

NSButtonCell *NSButton::cell() const
{
    return static_cast<NSButtonCell *>(NSControl::cell());
}

void NSButton::setCell(NSButtonCell *cell)
{
    NSControl::setCell(cell);
}

NSImage *NSButton::image() const
{
    return cell()->image();
}

void NSButton::setImage(NSImage *image)
{
    cell()->setImage(image);
}

int NSButton::state() const
{
    return cell()->state();
}

void NSButton::setState(int state)
{
    const int next = state == NSMixedState || state == NSOffState ? state : NSOnState;
    if (next == cell()->state()) {
        return;
    }
    willChangeValueForKey("value");
    cell()->setState(next);
    didChangeValueForKey("value");
}

bool NSButton::isBordered() const
{
    return cell()->isBordered();
}

void NSButton::setBordered(bool on)
{
    cell()->setBordered(on);
}

int NSButton::tag() const
{
    return cell()->tag();
}

void NSButton::setTag(int tag)
{
    cell()->setTag(tag);
}

void NSButton::highlight(bool on)
{
    cell()->setHighlighted(on);
    setNeedsDisplay(true);
}

void NSButton::sizeToFit()
{
    NSSize text = NSTextMeasure(title(), font(), 1e9);
    setFrameSize(NSMakeSize(text.width + kBezelPadding, frame().size.height));
}

bool NSButton::performClick()
{
    if (!isEnabled() || isHidden()) {
        return false;
    }
    // Buttons that keep a state flip it before the action; so does a check box.
    const int type = cell()->buttonType();
    if (type == NSPushOnPushOffButton || type == NSToggleButton || type == NSOnOffButton ||
        type == NSSwitchButton) {
        setState(state() != 0 ? 0 : 1);
    } else if (type == NSRadioButton) {
        // A radio button turns on; its group turns the others off.
        setState(1);
    }
    return sendAction();
}

bool NSButton::performKeyEquivalent(NSEvent *event)
{
    const unsigned modifiers = NSEventModifierFlagShift | NSEventModifierFlagControl |
                               NSEventModifierFlagOption | NSEventModifierFlagCommand;
    if (event == nullptr || event->type() != NSEventTypeKeyDown || keyEquivalent_.empty() ||
        event->characters() != keyEquivalent_ ||
        (event->modifierFlags() & modifiers) != keyEquivalentModifierMask_) {
        return NSControl::performKeyEquivalent(event);
    }
    for (const NSView *view = this; view != nullptr; view = view->superview()) {
        if (view->isHidden()) {
            return false;
        }
    }
    return window() != nullptr && performClick();
}

void NSButton::mouseUp(NSEvent *)
{
    performClick();
}

const NSClassInfo &NSProgressIndicator::Class()
{
    static const NSClassInfo info("NSProgressIndicator", &NSView::Class());
    return info;
}

std::string NSProgressIndicator::dumpLine() const
{
    if (indeterminate_) {
        return NSView::dumpLine() + " indeterminate";
    }
    return NSView::dumpLine() + " " + std::to_string(int(value_));
}

const NSClassInfo &NSImageView::Class()
{
    static const NSClassInfo info("NSImageView", &NSView::Class());
    return info;
}

NSImageView::~NSImageView() {}

void NSImageView::setImage(NSImage *image)
{
    image_.reset(image);
    setNeedsDisplay(true);
}

void NSImageView::setImageNamed(const std::string &name)
{
    imageName_ = name;
    setImage(name.empty() ? nullptr : NSImage::imageNamed(name));
}

void NSImageView::setImageScaling(int scaling)
{
    scaling_ = scaling;
    setNeedsDisplay(true);
}

void NSImageView::drawRect(NSRect)
{
    if (image_ == nullptr) {
        return;
    }
    const NSSize size = image_->size();
    NSRect shown = bounds();
    if (scaling_ == NSImageScaleProportionallyDown) {
        shown = AppKitCentredWithin(size, shown);
    } else if (scaling_ == NSImageScaleNone) {
        shown = {{shown.origin.x + (shown.size.width - size.width) / 2,
                  shown.origin.y + (shown.size.height - size.height) / 2},
                 size};
    }
    image_->drawInRect(shown, NSCompositingOperationSourceOver, 1);
}

NSRect AppKitCentredWithin(NSSize size, NSRect area)
{
    if (!(size.width > 0) || !(size.height > 0)) {
        return area;
    }
    const CGFloat scale =
        std::min<CGFloat>({1, area.size.width / size.width, area.size.height / size.height});
    const NSSize shown = {size.width * scale, size.height * scale};
    return {{area.origin.x + (area.size.width - shown.width) / 2,
             area.origin.y + (area.size.height - shown.height) / 2},
            shown};
}
