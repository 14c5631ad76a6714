#include "appKitTextView.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "appKitCell.h"
#include "foundationNotificationCenter.h"

const char NSTextDidEndEditingNotification[] = "NSTextDidEndEditingNotification";
const char NSControlTextDidEndEditingNotification[] = "NSControlTextDidEndEditingNotification";

namespace {

const unsigned kTab = '\t';
const unsigned kBacktab = 0x19;
const unsigned kReturn = '\r';
const unsigned kEnter = 3;
const unsigned kDelete = 127;

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

const NSClassInfo &NSTextView::Class()
{
    static const NSClassInfo info("NSTextView", &NSView::Class());
    return info;
}

void NSTextView::setString(const std::string &text)
{
    text_ = text;
    selected_ = NSRange{text_.size(), 0};
    setNeedsDisplay(true);
}

void NSTextView::setSelectedRange(NSRange range)
{
    range.location = std::min(range.location, text_.size());
    range.length = std::min(range.length, text_.size() - range.location);
    selected_ = range;
}

void NSTextView::replace(NSRange range, const std::string &text)
{
    if (delegate_ != nullptr && !delegate_->textViewShouldChangeTextInRange(this, range, text)) {
        return;
    }
    text_.replace(range.location, range.length, text);
    selected_ = NSRange{range.location + text.size(), 0};
    setNeedsDisplay(true);
}

NSFont *NSTextView::font() const
{
    if (font_ == nullptr) {
        return NSFont::systemFontOfSize(NSFont::systemFontSizeForControlSize(NSRegularControlSize));
    }
    return font_.get();
}

void NSTextView::setFont(NSFont *font)
{
    font_.reset(font);
    setNeedsDisplay(true);
}

void NSTextView::drawRect(NSRect)
{
    if (storage_ != nullptr && !storage_->string().empty()) {
        NSDrawAttributedString(storage_.get(), font(), bounds());
        return;
    }
    if (text_.empty()) {
        return;
    }
    auto *text = (new NSAttributedString)->initWithString(text_);
    NSDrawAttributedString(static_cast<NSAttributedString *>(text->autorelease()), font(),
                           bounds());
}

void NSTextView::insertText(const std::string &text)
{
    replace(selected_, text);
}

void NSTextView::deleteBackward()
{
    NSRange range = selected_;
    if (range.length == 0) {
        if (range.location == 0) {
            return;
        }
        size_t start = range.location - 1;
        while (start > 0 && IsContinuation(text_[start])) {
            --start;
        }
        range = NSRange{start, range.location - start};
    }
    replace(range, "");
}

void NSTextView::placeCaret(size_t location)
{
    setSelectedRange(NSRange{location, 0});
}

void NSTextView::keyDown(NSEvent *event)
{
    unsigned c = NSEventFirstCharacter(event);
    if (c == kTab && (event->modifierFlags() & NSEventModifierFlagShift) != 0) {
        c = kBacktab;
    }
    switch (c) {
        case kTab:
            endEditingWithMovement(NSTabTextMovement);
            return;
        case kBacktab:
            endEditingWithMovement(NSBacktabTextMovement);
            return;
        case kReturn:
        case kEnter:
            endEditingWithMovement(NSReturnTextMovement);
            return;
        case kDelete:
            deleteBackward();
            return;
        default:
            break;
    }
    if (!event->characters().empty()) {
        insertText(event->characters());
    }
}

bool NSTextView::resignFirstResponder()
{
    endEditingWithMovement(NSIllegalTextMovement);
    return true;
}

void NSTextView::endEditingWithMovement(int movement)
{
    NSTextViewDelegate *delegate = delegate_;
    if (delegate == nullptr) {
        return;
    }
    delegate_ = nullptr;
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(NSNumber::numberWithInt(movement), "NSTextMovement");
    const auto note = NSAdopt(new NSNotification(NSTextDidEndEditingNotification, this, info));
    NSNotificationCenter::defaultCenter()->postNotification(note.get());
    delegate->textDidEndEditing(note.get());
}

NSTextView::~NSTextView() {}

bool NSTextView::readRTFDFromFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return false;
    }
    if (bytes.compare(0, 5, "{\\rtf") == 0) {
        bytes = NSAttributedString::flattenedRTFD(bytes, {});
    }
    auto text = NSAdopt(
        (new NSAttributedString)->initWithRTFD(NSDataWithBytes(bytes.data(), bytes.size())));
    if (text == nullptr) {
        return false;
    }
    storage_ = std::move(text);
    setNeedsDisplay(true);
    return true;
}

std::string NSTextView::dumpLine() const
{
    return NSView::dumpLine() + (storage_ != nullptr
                                     ? " rtf=" + std::to_string(storage_->rtfText().size())
                                     : std::string(" empty"));
}
