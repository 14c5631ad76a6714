/*
 * Tables that leave the decisions to the objects attached to them. VMTableView turns keys and
 * delete actions into one message to the delegate, and lets the delegate answer for the context
 * menu and for menu validation. VMTableColumn asks the data source about a row when its cell is
 * wanted and hands out a VMDividerCell for a divider row. These questions go through
 * NSSendIfAnswered, so an object that lacks the method is passed over. VMTableViewWithPlaceholder
 * is independent of the others and draws its message over the empty table.
 */
#include "vmTableView.h"

#include <cmath>

#include "appKitAttributedString.h"
#include "appKitDrawing.h"
#include "appKitMenu.h"
#include "appKitWindow.h"

namespace {

// Tests for a method without sending it, which validation needs: sending tableViewDeleteSelection:
// just to find out would delete rows. A null object answers nothing.
bool Answers(id object, const char *selector)
{
    return object != nullptr && object->respondsToSelector(sel_registerName(selector));
}

}  // namespace

const NSClassInfo &VMTableView::Class()
{
    // Built on the first call and shared from then on. The lambdas cast self without a check, so
    // the entries fit only VMTableView and its subclasses. Argument 0 is the sender, the first one
    // after self and the selector.
    static const NSClassInfo info(
        "VMTableView", &NSTableView::Class(),
        {{"delete:", "v@:@",
          [](id self, NSInvocation &) {
              static_cast<VMTableView *>(self)->deleteSelection();
              return NSArgument();
          }},
         {"deleteForward:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<VMTableView *>(self)->deleteForward(inv.arguments().at(0).object);
              return NSArgument();
          }},
         {"deleteBackward:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<VMTableView *>(self)->deleteBackward(inv.arguments().at(0).object);
              return NSArgument();
          }},
         {"validateUserInterfaceItem:", "c@:@", [](id self, NSInvocation &inv) {
              return NSArgument::Integer(static_cast<VMTableView *>(self)->validateUserInterfaceItem(
                  inv.arguments().at(0).object));
          }}});
    return info;
}

void VMTableView::keyDown(NSEvent *event)
{
    switch (NSEventFirstCharacter(event)) {
        case 13:
        case 3:
            performDoubleAction();
            return;
        case 127:
        case NSDeleteFunctionKey:
            // The keys go through the key bindings, which turn them into deleteBackward: or
            // deleteForward:, rather than deleting from here.
            interpretKeyEvents({event});
            return;
        default:
            NSTableView::keyDown(event);
    }
}

void VMTableView::performDoubleAction()
{
    if (doubleAction() != nullptr) {
        NSSend(target(), doubleAction(), this);
    }
}

void VMTableView::deleteForward(id)
{
    deleteSelection();
}

void VMTableView::deleteBackward(id)
{
    deleteSelection();
}

void VMTableView::deleteSelection()
{
    // The table removes no row itself and does not look at the selection first, so the delegate
    // has to cope with an empty one.
    NSSendIfAnswered(delegate(), "tableViewDeleteSelection:", {NSArgument::Object(this)});
}

bool VMTableView::validateUserInterfaceItem(id item)
{
    auto *validated = dynamic_cast<NSValidatedUserInterfaceItem *>(item);
    // A null item fails the cast and is refused just like an action other than delete:.
    if (validated == nullptr || validated->action() != sel_registerName("delete:")) {
        return false;
    }
    if (numberOfSelectedRows() == 0 && numberOfSelectedColumns() == 0) {
        return false;
    }
    if (!Answers(delegate(), "tableViewDeleteSelection:")) {
        return false;
    }
    NSArgument answer;
    // The delegate's own validation comes last and can only narrow the result; if it has no such
    // method, the item stays enabled.
    if (NSSendIfAnswered(delegate(), "validateUserInterfaceItem:", {NSArgument::Object(item)},
                         &answer)) {
        return answer.integer != 0;
    }
    return true;
}

NSMenu *VMTableView::menuForEvent(NSEvent *event)
{
    NSArgument answer;
    if (NSSendIfAnswered(delegate(), "tableView:menuForEvent:",
                         {NSArgument::Object(this), NSArgument::Object(event)}, &answer)) {
        // A delegate that answers has the last word: a null answer, or an object that is not an
        // NSMenu, means no menu instead of the default one.
        return dynamic_cast<NSMenu *>(answer.object);
    }
    return NSTableView::menuForEvent(event);
}

const NSClassInfo &VMDividerCell::Class()
{
    static const NSClassInfo info("VMDividerCell", &NSCell::Class());
    return info;
}

void VMDividerCell::drawWithFrame(NSRect frame, NSView *view)
{
    if (view == nullptr) {
        return;
    }
    // The view gives x and width, the cell frame only y, so the line crosses all columns. With
    // bounds 200 wide from x 0 and a cell at y 40 that is 17 high, it starts at x 3, is 194 wide
    // and lies at 40 + floor(8.5) = 48.
    const NSRect b = view->bounds();
    NSRectFillWithColor(NSMakeRect(b.origin.x + 3, frame.origin.y + std::floor(frame.size.height * 0.5),
                                   b.size.width - 6, 1),
                        NSColor::colorWithCalibratedWhite(0.5, 1));
}

const NSClassInfo &VMTableColumn::Class()
{
    static const NSClassInfo info("VMTableColumn", &NSTableColumn::Class());
    return info;
}

VMTableColumn::~VMTableColumn() {}

NSCell *VMTableColumn::dataCellForRow(long row)
{
    NSTableView *table = tableView();
    NSArgument answer;
    // The answer is read only once the data source has given one; otherwise the row gets its
    // normal cell.
    if (table != nullptr &&
        NSSendIfAnswered(table->dataSource(), "tableView:isDividerRow:",
                         {NSArgument::Object(table), NSArgument::Integer(row)}, &answer) &&
        answer.integer != 0) {
        if (dividerCell_ == nullptr) {
            // Made for the first divider row and reused for later ones; the column keeps the
            // reference, so the caller only borrows the cell.
            dividerCell_ =
                NSAdopt(static_cast<VMDividerCell *>((new VMDividerCell)->initTextCell("")));
        }
        return dividerCell_.get();
    }
    return NSTableColumn::dataCellForRow(row);
}

const NSClassInfo &VMTableViewWithPlaceholder::Class()
{
    static const NSClassInfo info("VMTableViewWithPlaceholder", &NSTableView::Class());
    return info;
}

void VMTableViewWithPlaceholder::setPlaceholderString(const std::string &text)
{
    placeholderString_ = text;
    setNeedsDisplay(true);
}

void VMTableViewWithPlaceholder::drawRect(NSRect dirtyRect)
{
    // The table paints first, as it would otherwise paint over the message.
    NSTableView::drawRect(dirtyRect);
    if (placeholderString_.empty() || numberOfRows() > 0) {
        return;
    }
    NSFont *font = NSFont::systemFontOfSize(13);
    const auto text = NSAdopt((new NSAttributedString)->initWithString(placeholderString_));
    text->addAttribute(NSForegroundColorAttributeName, NSColor::disabledControlTextColor(), 0,
                       text->length());
    const NSRect f = frame();
    const NSRect inset = NSMakeRect(f.origin.x + 5, f.origin.y + 5, f.size.width - 10,
                                    f.size.height - 10);
    // The font must be the one used for drawing, or the centring is off; the huge width keeps the
    // text from wrapping while it is measured.
    const CGFloat lineHeight = NSTextMeasure(placeholderString_, font, 1e9).height;
    // For a frame at y 0 that is 100 high and a line of 16: 5 + floor((90 - 16) * 0.5) = 42.
    const CGFloat y = inset.origin.y + std::floor((inset.size.height - lineHeight) * 0.5);
    const NSRect flipped = NSMakeRect(inset.origin.x, y, inset.size.width,
                                      f.size.height - (f.origin.y - y));
    // The rect is measured from the top (the table is flipped); the drawing is bottom-up.
    const NSRect b = bounds();
    // The height cancels out for the upper edge, which ends up at the bounds height minus y: 42
    // from the top of a table 100 high is 58 from the bottom.
    NSDrawAttributedString(
        text.get(), font,
        NSMakeRect(flipped.origin.x, b.size.height - flipped.origin.y - flipped.size.height,
                   flipped.size.width, flipped.size.height),
        true);
}
