/*
 * Keeps an IPv4 address in one 32-bit number and shows it as four editable number cells with dot
 * cells between them. currentAddress_ holds the address, and the cell titles are written from it
 * or alongside it. Editing borrows the window's field editor for one cell at a time: editCell
 * opens it, and textDidEndEditing stores the typed number, tells observers and moves on by the key
 * that ended the edit. selected_ names the cell in question and isUsingFieldEditor_ says whether
 * the editor is in use, so selected_ is set before the editor is opened.
 */
#include "vmIPTextField.h"

#include <cairo.h>

#include <cstdlib>

#include "appKitDrawing.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"

namespace {

const int kBitPosition[VMIPTextField::kNumberOfFields] = {24, 16, 8, 0};
const CGFloat kLeftMargin = 3.5;
const CGFloat kGap = 2.0;
const CGFloat kRightMargin = 3.0;
const CGFloat kTopMargin = 3.0;
const CGFloat kBottomMargin = 3.0;
const CGFloat kFontSize = 13;

const char kControlTextDidEndEditing[] = "controlTextDidEndEditing:";

// Mask of one number's byte: index 1 gives 255 << 16, which is 0x00FF0000. The literal is unsigned
// because index 0 shifts it into the top bit.
uint32_t ByteMask(int index)
{
    return 255u << kBitPosition[index];
}

// A decimal from 0 to 255 of one to three digits; -1 otherwise.
int ParseNumber(const std::string &text)
{
    // The length limit keeps the sum at 999 or less, so it cannot overflow before the range check.
    // Leading zeros pass: "007" gives 7, while "256" and "1000" give -1.
    if (text.empty() || text.size() > 3) {
        return -1;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? value : -1;
}

void FillRect(cairo_t *cr, NSRect r, double grey)
{
    cairo_set_source_rgba(cr, grey, grey, grey, 1);
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_fill(cr);
}

void StrokeRect(cairo_t *cr, NSRect r, double red, double green, double blue, double width)
{
    NSRect in = NSInsetRect(r, width / 2, width / 2);
    cairo_set_source_rgba(cr, red, green, blue, 1);
    cairo_set_line_width(cr, width);
    cairo_rectangle(cr, in.origin.x, in.origin.y, in.size.width, in.size.height);
    cairo_stroke(cr);
}

}  // namespace

const NSClassInfo &VMIPTextField::Class()
{
    static const NSClassInfo info("VMIPTextField", &NSControl::Class());
    return info;
}

// Returned with the reference that new gives; initWithFrame hands it to NSHolder::Adopt. The font
// set here also gives mouseDown its character width.
NSTextFieldCell *VMIPTextField::prototypeCell()
{
    auto *cell = static_cast<NSTextFieldCell *>((new NSTextFieldCell)->initTextCell(""));
    cell->setDrawsBackground(true);
    cell->setAlignment(NSCenterTextAlignment);
    cell->setEditable(true);
    cell->setBordered(false);
    cell->setFont(NSFont::systemFontOfSize(kFontSize));
    return cell;
}

VMIPTextField *VMIPTextField::initWithFrame(NSRect frame)
{
    NSControl::initWithFrame(frame);
    // The four cells share what the margins and three gaps leave. A frame 100 wide gives (100 -
    // 12.5) / 4 = 21.875 each, starting at 3.5, 27.375, 51.25 and 75.125; the last ends at 97,
    // where the right margin begins.
    CGFloat width = (frame.size.width - (kLeftMargin + 3 * kGap + kRightMargin)) / 4;
    CGFloat height = frame.size.height - (kTopMargin + kBottomMargin);
    CGFloat x = kLeftMargin;
    for (int i = 0; i < kNumberOfFields; ++i) {
        cells_[i] = NSHolder<NSTextFieldCell>::Adopt(prototypeCell());
        cells_[i]->setControlView(this);
        cells_[i]->setTitle("0");
        cellRects_[i] = NSMakeRect(x, kTopMargin, width, height);
        x += width + kGap;
    }
    for (int j = 0; j < kNumberOfFields - 1; ++j) {
        pointCells_[j] = NSHolder<NSTextFieldCell>::Adopt(prototypeCell());
        pointCells_[j]->setControlView(this);
        pointCells_[j]->setTitle(".");
        // A dot's rect starts 3 inside the number on its left and stops 1 short of the next one,
        // so it is 2 + 3 - 1 = 4 wide whatever the frame. With a 100-wide frame the first runs
        // from 22.375 to 26.375.
        CGFloat left = cellRects_[j].origin.x + cellRects_[j].size.width - 3;
        CGFloat right = cellRects_[j + 1].origin.x - 1;
        pointRects_[j] = NSMakeRect(left, kTopMargin, right - left, height);
    }
    return this;
}

VMIPTextField::~VMIPTextField()
{
    // The delegate is not retained and setDelegate may have registered it for this object, so the
    // registration has to go before the object does.
    if (delegate_ != nullptr) {
        NSNotificationCenter::defaultCenter()->removeObserver(
            delegate_, NSControlTextDidEndEditingNotification, this);
    }
    endEditing();
}

void VMIPTextField::showNumbers()
{
    for (int i = 0; i < kNumberOfFields; ++i) {
        cells_[i]->setTitle(std::to_string(valueForClass(i)));
    }
    setNeedsDisplay(true);
}

void VMIPTextField::setIntValue(uint32_t address)
{
    if (address == currentAddress_) {
        return;
    }
    currentAddress_ = address;
    endEditing();
    showNumbers();
}

std::string VMIPTextField::stringValue() const
{
    std::string text;
    for (int i = 0; i < kNumberOfFields; ++i) {
        text += (i > 0 ? "." : "") + std::to_string(valueForClass(i));
    }
    return text;
}

void VMIPTextField::setStringValue(const char *value)
{
    if (value != nullptr) {
        setStringValue(std::string(value));
    }
}

void VMIPTextField::setStringValue(const std::string &value)
{
    uint32_t address = 0;
    size_t start = 0;
    for (int i = 0; i < kNumberOfFields; ++i) {
        size_t dot = value.find('.', start);
        bool last = i == kNumberOfFields - 1;
        // The first three numbers must be followed by a dot and the fourth must not, so "1.2.3"
        // and "1.2.3.4.5" are both refused here. Nothing is stored until all four have passed.
        if (last != (dot == std::string::npos)) {
            return;
        }
        int number = ParseNumber(value.substr(start, last ? std::string::npos : dot - start));
        if (number < 0) {
            return;
        }
        address = address << 8 | static_cast<uint32_t>(number);
        start = dot + 1;
    }
    setIntValue(address);
}

unsigned VMIPTextField::valueForClass(int index) const
{
    if (index < 0 || index >= kNumberOfFields) {
        return 0;
    }
    return (currentAddress_ & ByteMask(index)) >> kBitPosition[index];
}

void VMIPTextField::setValueForClass(int value, int index)
{
    if (index < 0 || index >= kNumberOfFields || value < 0 ||
        value > static_cast<int>(kMaxNumber)) {
        return;
    }
    currentAddress_ = (currentAddress_ & ~ByteMask(index)) |
                      (static_cast<uint32_t>(value) << kBitPosition[index]);
    std::string text = std::to_string(value);
    // If this very number is being edited, the text goes into the editor rather than the title,
    // and the edit is then closed. acceptNewValueInSelectedCell clears the flag beforehand to stay
    // out of this branch.
    if (isUsingFieldEditor_ && selected_ == index && window() != nullptr) {
        window()->fieldEditor(true, this)->setString(text);
        endEditing();
    } else {
        cells_[index]->setTitle(text);
    }
    setNeedsDisplay(true);
}

void VMIPTextField::setSelected(int index)
{
    selected_ = index;
    setNeedsDisplay(true);
}

NSCell *VMIPTextField::selectedCell() const
{
    // selected_ starts at -1 and setSelected stores an index as it comes, so this range test is
    // what guards the array.
    return selected_ >= 0 && selected_ < kNumberOfFields ? cells_[selected_].get() : nullptr;
}

void VMIPTextField::setEnabled(bool enabled)
{
    NSControl::setEnabled(enabled);
    for (const NSHolder<NSTextFieldCell> &cell : cells_) {
        cell->setEnabled(enabled);
    }
    for (const NSHolder<NSTextFieldCell> &cell : pointCells_) {
        cell->setEnabled(enabled);
    }
}

void VMIPTextField::setDelegate(id delegate)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (delegate_ != nullptr) {
        center->removeObserver(delegate_, NSControlTextDidEndEditingNotification, this);
    }
    delegate_ = delegate;
    SEL sel = sel_registerName(kControlTextDidEndEditing);
    if (delegate != nullptr && delegate->respondsToSelector(sel)) {
        center->addObserver(delegate, sel, NSControlTextDidEndEditingNotification, this);
    }
}

bool VMIPTextField::becomeFirstResponder()
{
    if (!NSControl::becomeFirstResponder() || window() == nullptr) {
        return false;
    }
    // Tabbing forward enters at the first number and tabbing back at the last. Without a direction
    // no cell is opened here; after a click, mouseDown opens the one under the pointer itself.
    switch (window()->keyViewSelectionDirection()) {
        case NSSelectingNext:
            editCell(0);
            break;
        case NSSelectingPrevious:
            editCell(kNumberOfFields - 1);
            break;
        default:
            break;
    }
    return true;
}

// Opens the field editor on one number with its whole text selected. The index must be 0 to 3, as
// it goes straight into the arrays.
void VMIPTextField::editCell(int index)
{
    if (window() == nullptr) {
        return;
    }
    setSelected(index);
    NSTextView *editor = window()->fieldEditor(true, this);
    NSTextFieldCell *cell = cells_[index].get();
    cell->setUpFieldEditorAttributes(editor);
    isUsingFieldEditor_ = true;
    cell->selectWithFrame(cellRects_[index], this, editor, this, 0, cell->title().size());
}

void VMIPTextField::endEditing()
{
    if (!isUsingFieldEditor_) {
        return;
    }
    isUsingFieldEditor_ = false;
    if (window() != nullptr && selectedCell() != nullptr) {
        selectedCell()->endEditing(window()->fieldEditor(false, this));
    }
}

bool VMIPTextField::textViewShouldChangeTextInRange(NSTextView *, NSRange range,
                                                    const std::string &replacement)
{
    if (range.location > 2 || range.length > 3) {
        return false;
    }
    for (char c : replacement) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool VMIPTextField::acceptNewValueInSelectedCell()
{
    NSTextView *editor = window() != nullptr ? window()->fieldEditor(false, this) : nullptr;
    if (editor == nullptr || selectedCell() == nullptr) {
        return false;
    }
    // The filter lets through digits only, and at most three of them.
    const std::string &text = editor->string();
    // An emptied cell counts as 0. "007" is stored as 7 and the title becomes "7"; "256" is
    // refused and the address stays as it was.
    long value = text.empty() ? 0 : std::strtol(text.c_str(), nullptr, 10);
    if (text.size() > 3 || value > static_cast<long>(kMaxNumber)) {
        return false;
    }
    int index = selected_;
    cells_[index]->setTitle(std::to_string(value));
    bool editing = isUsingFieldEditor_;
    isUsingFieldEditor_ = false;  // the number goes to the cell, not back into the editor
    setValueForClass(static_cast<int>(value), index);
    isUsingFieldEditor_ = editing;
    return true;
}

void VMIPTextField::textDidEndEditing(NSNotification *notification)
{
    NSTextView *editor = window() != nullptr ? window()->fieldEditor(false, this) : nullptr;
    // The number is stored before the cell ends its edit, because it is read from the editor's
    // text.
    bool accepted = acceptNewValueInSelectedCell();
    if (selectedCell() != nullptr) {
        selectedCell()->endEditing(editor);
    }
    NSNumber *movementNumber = nullptr;
    if (notification != nullptr && notification->userInfo() != nullptr) {
        id m = notification->userInfo()->objectForKey("NSTextMovement");
        if (m != nullptr && m->isKindOfClass(NSNumber::Class())) {
            movementNumber = static_cast<NSNumber *>(m);
        }
    }
    int movement = movementNumber != nullptr ? movementNumber->intValue() : NSIllegalTextMovement;
    // Observers hear only of an accepted number, and currentAddress_ already holds it when they
    // are called. A refused number posts nothing, yet the focus still moves on below.
    if (accepted) {
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        if (movementNumber != nullptr) {
            info->setObject(movementNumber, "NSTextMovement");
        }
        info->setAnyObject(editor, "NSFieldEditor");
        NSNotificationCenter::defaultCenter()->postNotificationName(
            NSControlTextDidEndEditingNotification, this, info);
    }
    isUsingFieldEditor_ = false;
    if (window() == nullptr) {
        return;
    }
    // Tab opens the next number, or leaves the control from the last one; backtab mirrors this at
    // the first. Return sends the action, and if that fails the current event is offered as a key
    // equivalent, first to this control and then to the window.
    switch (movement) {
        case NSTabTextMovement:
            if (selected_ < kNumberOfFields - 1) {
                editCell(selected_ + 1);
            } else {
                window()->selectKeyViewFollowingView(this);
            }
            break;
        case NSBacktabTextMovement:
            if (selected_ > 0) {
                editCell(selected_ - 1);
            } else {
                window()->selectKeyViewPrecedingView(this);
            }
            break;
        case NSReturnTextMovement:
            if (!sendAction()) {
                NSEvent *event = window()->currentEvent();
                if (event != nullptr && !performKeyEquivalent(event)) {
                    window()->performKeyEquivalent(event);
                }
            }
            break;
        default:
            break;
    }
}

void VMIPTextField::mouseDown(NSEvent *event)
{
    if (window() == nullptr || event == nullptr) {
        return;
    }
    NSPoint p = convertPointFromBase(event->locationInWindow());
    for (int i = 0; i < kNumberOfFields; ++i) {
        if (!NSPointInRect(p, cellRects_[i])) {
            continue;
        }
        NSTextView *editor = window()->fieldEditor(false, this);
        if (isUsingFieldEditor_ && i == selected_ && editor != nullptr) {
            // The caret goes where the click is, by the cell's centred text.
            const std::string &text = editor->string();
            // The characters count as equally wide, so the click is measured in advances from the
            // text's left edge, and adding 0.5 rounds to the nearer gap. In a cell at 3.5 and
            // 21.875 wide, "10" with an advance of 8 starts at 6.4375; a click at 13 gives 1.32,
            // so the caret goes after the first digit.
            CGFloat advance = cells_[i]->font()->advance();
            CGFloat textLeft =
                cellRects_[i].origin.x + (cellRects_[i].size.width - advance * text.size()) / 2;
            CGFloat offset = advance > 0 ? (p.x - textLeft) / advance + 0.5 : 0;
            editor->placeCaret(offset <= 0 ? 0 : static_cast<size_t>(offset));
        } else if (isUsingFieldEditor_) {
            endEditing();
            editCell(i);
        } else {
            window()->endEditingFor(nullptr);
            window()->makeFirstResponder(this);
            editCell(i);
        }
        return;
    }
}

void VMIPTextField::drawRect(NSRect)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr) {
        return;
    }
    cairo_t *cr = context->cairo();
    NSRect b = bounds();
    cairo_save(cr);
    FillRect(cr, b, 1);
    StrokeRect(cr, b, 0.55, 0.55, 0.55, 1);
    if (window() != nullptr && window()->isMainWindow() && isUsingFieldEditor_) {
        cairo_save(cr);
        StrokeRect(cr, b, 0.23, 0.51, 0.89, 2);
        cairo_restore(cr);
    }
    cairo_restore(cr);
    // The dots come first, so that the number cells paint over the 3-wide strip where the rects
    // overlap.
    for (int j = 0; j < kNumberOfFields - 1; ++j) {
        pointCells_[j]->drawWithFrame(pointRects_[j], this);
    }
    for (int i = 0; i < kNumberOfFields; ++i) {
        cells_[i]->drawWithFrame(cellRects_[i], this);
    }
}
