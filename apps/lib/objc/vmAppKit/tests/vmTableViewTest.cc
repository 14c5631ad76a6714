// The table views: Return and the Delete keys, the delete command's validation, the
// delegate's context menu, divider cells and the placeholder message read back from pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitDrawing.h"
#include "appKitMenu.h"
#include "vmImageAdditions.h"
#include "vmTableView.h"

namespace {

// A data source of `rows` rows; with dividers, odd rows are divider rows.
class Source : public NSObject {
public:
    // The info is a function-local static, built on the first call and shared by all instances. It
    // ties the selector to a handler, and classInfo() hands it to the runtime, which is how a C++
    // object answers a method looked up by name.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMTableTestSource", &NSObject::Class(),
                                      {{"numberOfRowsInTableView:", "q@:@", [](id self, NSInvocation &) {
                                            // The cast holds because this handler is registered
                                            // for this class and, through the superclass link, for
                                            // DividerSource. The count is read at each call, so a
                                            // test may change rows between tables.
                                            return NSArgument::Integer(static_cast<Source *>(self)->rows);
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    long rows = 0;
};

class DividerSource : public Source {
public:
    static const NSClassInfo &Class()
    {
        // Naming Source's info as the superclass lets the row count be inherited; only the divider
        // question is added here.
        static const NSClassInfo info("VMTableTestDividerSource", &Source::Class(),
                                      {{"tableView:isDividerRow:", "c@:@q", [](id, NSInvocation &inv) {
                                            // The arguments leave out self and the selector, so 0
                                            // is the table and 1 is the row: row 3 answers 1, row
                                            // 2 answers 0.
                                            return NSArgument::Integer(inv.arguments().at(1).integer % 2);
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

// Records deletions and double actions; optionally validates and supplies a menu.
class Deleter : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMTableTestDeleter", &NSObject::Class(),
            {{"tableViewDeleteSelection:", "v@:@",
              [](id self, NSInvocation &inv) {
                  // Argument 0 is the sender. Keeping it, and not just a count, lets a test check
                  // that the table passed itself.
                  static_cast<Deleter *>(self)->deleted.push_back(inv.arguments().at(0).object);
                  return NSArgument();
              }},
             {"onDouble:", "v@:@", [](id self, NSInvocation &inv) {
                  static_cast<Deleter *>(self)->doubled.push_back(inv.arguments().at(0).object);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<id> deleted, doubled;
};

// Inherits the deletion hook and adds the two optional ones. A plain Deleter doesn't answer them
// at all, which the tests set against a delegate that answers with no or with null.
class ValidatingDeleter : public Deleter {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMTableTestValidatingDeleter", &Deleter::Class(),
            {{"validateUserInterfaceItem:", "c@:@",
              [](id self, NSInvocation &) {
                  return NSArgument::Integer(static_cast<ValidatingDeleter *>(self)->answer);
              }},
             {"tableView:menuForEvent:", "@@:@@", [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<ValidatingDeleter *>(self)->menu);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    bool answer = true;
    // Not owned: the test that sets it keeps the reference. Null is a real answer here and is
    // returned as such.
    NSMenu *menu = nullptr;
};

// Only the characters differ between these events; the other values are 0, so the characters alone
// tell one key from another.
NSEvent *Key(const std::string &characters)
{
    return NSEvent::keyEvent(NSEventTypeKeyDown, 0, 0, characters, 0);
}

// Returns a table the caller owns and must release. The source and delegate are stack objects of
// the tests, so the table has to go before they leave scope. The single column gives the selection
// tests a column 0 to select.
VMTableView *Table(Source *source, id delegate)
{
    auto *table = static_cast<VMTableView *>((new VMTableView)->initWithFrame(NSMakeRect(0, 0, 100, 80)));
    table->setDataSource(source);
    table->setDelegate(delegate);
    auto *column = (new NSTableColumn)->initWithIdentifier("c");
    table->addTableColumn(column);
    column->release();
    return table;
}

TEST(VMTableView, ReturnAndEnterPerformTheDoubleActionDeleteKeysTheDeletion)
{
    NSAutoreleasePool pool;
    Source source;
    source.rows = 3;
    Deleter d;
    VMTableView *table = Table(&source, &d);
    // One object is both target and delegate, so the double actions and the deletions land in the
    // same recorder, in separate lists.
    table->setTarget(&d);
    table->keyDown(Key("\r"));  // no double action: nothing
    EXPECT_TRUE(d.doubled.empty());
    table->setDoubleAction(sel_registerName("onDouble:"));
    table->keyDown(Key("\r"));
    // Character 3 is what the keypad's Enter key sends, while Return sends a carriage return. Both
    // must lead to the double action, hence two entries in the list below.
    table->keyDown(Key("\x03"));
    EXPECT_EQ((std::vector<id>{table, table}), d.doubled);

    table->keyDown(Key("\x7f"));
    table->keyDown(Key("\xEF\x9C\xA8"));  // forward delete, U+F728
    // The third deletion comes from the command and not from a key. No row has been selected so
    // far, yet all three are expected to reach the delegate: the selection counts in validation,
    // not here.
    EXPECT_TRUE(table->tryToPerform(sel_registerName("delete:"), nullptr));
    EXPECT_EQ((std::vector<id>{table, table, table}), d.deleted);
    // Other keys are the table's own: the down arrow selects the first row.
    table->keyDown(Key("\xEF\x9C\x81"));
    EXPECT_EQ(std::set<long>{0}, table->selectedRowIndexes());
    // Still three, so the arrow key went to the ordinary key handling without touching the
    // deletion hook.
    EXPECT_EQ(3u, d.deleted.size());
    table->release();
}

// Each false row in the table breaks one condition while the others hold: something selected, a
// delegate with the deletion hook, a validator that does not refuse, and the delete action itself.
TEST(VMTableView, TheDeleteCommandIsEnabledOnlyWhenAllAgree)
{
    NSAutoreleasePool pool;
    Source source;
    source.rows = 2;
    Deleter plain;
    ValidatingDeleter validating;
    Source nobody;  // no deletion hook
    enum Selection { None, Row, Column };
    struct Case {
        Selection selection;
        id delegate;
        // Matters only to the validating delegate; the other delegates have no validation hook to
        // report it.
        bool answer;
        const char *action;
        bool enabled;
    } cases[] = {
        {None, &plain, true, "delete:", false},
        {Row, &plain, true, "delete:", true},
        {Column, &plain, true, "delete:", true},
        {Row, &nobody, true, "delete:", false},
        {Row, nullptr, true, "delete:", false},
        {Row, &validating, false, "delete:", false},
        {Row, &validating, true, "delete:", true},
        {Row, &plain, true, "copy:", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.selection << " " << c.action << " " << c.answer);
        // A new table for each case starts with an empty selection, so the None case needs no step
        // of its own and no selection carries over.
        VMTableView *table = Table(&source, c.delegate);
        validating.answer = c.answer;
        if (c.selection == Row) {
            table->selectRowIndexes({1}, false);
        } else if (c.selection == Column) {
            table->selectColumnIndexes({0}, false);
        }
        auto *item = (new NSMenuItem)->initWithTitle("x", sel_registerName(c.action), "");
        EXPECT_EQ(c.enabled, table->validateUserInterfaceItem(item));
        item->release();
        table->release();
    }
}

TEST(VMTableView, TheDelegatesContextMenuWinsEvenWhenNil)
{
    NSAutoreleasePool pool;
    Source source;
    auto *own = (new NSMenu)->initWithTitle("own");
    auto *theirs = (new NSMenu)->initWithTitle("theirs");
    Deleter plain;
    ValidatingDeleter hooked;
    struct Case {
        id delegate;
        NSMenu *supplied;
        NSMenu *shown;
    } cases[] = {{&plain, nullptr, own}, {&hooked, theirs, theirs}, {&hooked, nullptr, nullptr}};
    for (const Case &c : cases) {
        VMTableView *table = Table(&source, c.delegate);
        // Every table gets its own menu, even when the delegate supplies none. A null result can
        // then come only from the delegate's answer, and the plain delegate's case shows the
        // fallback.
        table->setMenu(own);
        hooked.menu = c.supplied;
        EXPECT_EQ(c.shown, table->menuForEvent(nullptr));
        table->release();
    }
    own->release();
    theirs->release();
}

TEST(VMTableColumn, OneDividerCellServesEveryDividerRow)
{
    NSAutoreleasePool pool;
    Source plain;
    DividerSource dividers;
    plain.rows = dividers.rows = 5;
    // A plain NSTableView is enough, since the column itself asks the data source about dividers.
    auto *table = static_cast<NSTableView *>((new NSTableView)->initWithFrame(NSMakeRect(0, 0, 40, 20)));
    auto *column = static_cast<VMTableColumn *>((new VMTableColumn)->initWithIdentifier("c"));
    table->addTableColumn(column);
    table->setDataSource(&plain);
    for (long row = 0; row < 5; row++) {
        // This source has no divider hook, so odd rows too must get the ordinary data cell.
        EXPECT_EQ(column->dataCell(), column->dataCellForRow(row));
    }
    table->setDataSource(&dividers);
    NSCell *divider = column->dataCellForRow(1);
    EXPECT_NE(nullptr, dynamic_cast<VMDividerCell *>(divider));
    EXPECT_EQ(divider, column->dataCellForRow(3));
    EXPECT_EQ(column->dataCell(), column->dataCellForRow(2));
    // The line spans the table less 3 points a side, at the middle of the cell.
    {
        NSBitmapImageRep *bitmap =
            NSBitmapImageRepVMAppKitAdditions::imageRepWith32bitBuffer(nullptr, 40, 20, 0, 0);
        NSGraphicsContext::setCurrentContext(NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap));
        // The cell frame covers x 10 to 20 only, but the line is measured from the table passed as
        // the view. Vertically it follows the cell: the middle of 9 points from 4 falls on pixel
        // row 8.
        divider->drawWithFrame(NSMakeRect(10, 4, 10, 9), table);
        NSGraphicsContext::setCurrentContext(nullptr);
        auto alpha = [&](int x, int y) {
            // The buffer stores its top row first while y counts from the bottom, so y 8 is buffer
            // row 19 - 8 = 11. Offset 3 in each four-byte pixel is alpha, which is 0 where nothing
            // was drawn.
            return bitmap->bitmapBytes()[(19 - y) * bitmap->bytesPerRow() + x * 4 + 3];
        };
        // Of 40 pixels, 3 are left free at each end, so the line runs from 3 to 36 with 2 and 37
        // clear. The checks at y 7 and 9 hold it to one pixel of thickness.
        EXPECT_EQ(255, alpha(3, 8));
        EXPECT_EQ(255, alpha(36, 8));
        EXPECT_EQ(0, alpha(2, 8));
        EXPECT_EQ(0, alpha(37, 8));
        EXPECT_EQ(0, alpha(20, 7));
        EXPECT_EQ(0, alpha(20, 9));
    }
    column->release();
    table->release();
}

TEST(VMTableViewWithPlaceholder, TheMessageShowsOnlyWithoutRows)
{
    NSAutoreleasePool pool;
    Source source;
    struct Case {
        long rows;
        std::string message;
        bool drawn;
    } cases[] = {
        {0, "Power on", true},
        {1, "Power on", false},
        {0, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows);
        source.rows = c.rows;
        auto *table = static_cast<VMTableViewWithPlaceholder *>(
            (new VMTableViewWithPlaceholder)->initWithFrame(NSMakeRect(0, 0, 200, 60)));
        table->setDataSource(&source);
        table->setPlaceholderString(c.message);
        EXPECT_EQ(c.message, table->placeholderString());
        NSBitmapImageRep *bitmap =
            NSBitmapImageRepVMAppKitAdditions::imageRepWith32bitBuffer(nullptr, 200, 60, 0, 0);
        NSGraphicsContext::setCurrentContext(NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap));
        // Drawn straight into the bitmap's context, with no window. The context is cleared before
        // the pixels are read so that later drawing can't end up in this bitmap.
        table->drawRect(table->bounds());
        NSGraphicsContext::setCurrentContext(nullptr);
        // The message's pixels (rows top first): 8 characters of 8 points centred in the
        // 190 inside the margins, one 17-point line in the middle of the height.
        int inked = 0, outside = 0;
        for (int y = 0; y < 60; y++) {
            for (int x = 0; x < 200; x++) {
                if (bitmap->bitmapBytes()[y * bitmap->bytesPerRow() + x * 4 + 3] == 0) {
                    continue;
                }
                // (190 - 64) / 2 = 63 points past the 5-point margin starts the text at x 68 and
                // ends it before 132. (60 - 17) / 2 = 21.5 is taken as row 21, and 17 rows reach
                // up to 38.
                const bool inText = x >= 5 + 63 && x < 5 + 63 + 64 && y >= 21 && y < 38;
                (inText ? inked : outside)++;
            }
        }
        // Glyph shapes are left open: some ink inside the box is enough. For the cases that draw
        // nothing, this and the next check together demand a blank bitmap.
        EXPECT_EQ(c.drawn, inked > 0);
        EXPECT_EQ(0, outside);
        table->release();
    }
}

}  // namespace
