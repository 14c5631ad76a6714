#include "appKitControls.h"

#include <algorithm>
#include <cmath>

#include "appKitApplication.h"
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

void NSTextField::selectText(id)
{
    if (!editable_ || window() == nullptr || editor_ != nullptr) {
        return;
    }
    editor_ = NSAdopt(new NSResponder);
    window()->makeFirstResponder(this);
}

void NSTextField::insertText(const std::string &text)
{
    if (editor_ == nullptr) {
        return;
    }
    NSControl::setStringValue(stringValue() + text);
    textDidChange(nullptr);
}

void NSTextField::clearText()
{
    if (editor_ == nullptr) {
        return;
    }
    NSControl::setStringValue("");
    textDidChange(nullptr);
}

void NSTextField::endEditing()
{
    if (editor_ == nullptr) {
        return;
    }
    editor_.reset();
    if (window() != nullptr && window()->firstResponder() == this) {
        window()->makeFirstResponder(nullptr);
    }
    // What was typed reaches a binding of the value when the editing ends.
    willChangeValueForKey("value");
    didChangeValueForKey("value");
    textDidEndEditing(nullptr);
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
    }
    return sendAction();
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
