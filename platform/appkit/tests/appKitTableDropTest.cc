// A table as a drag destination and an editor of its cells: where a drag proposes to drop
// (on a row, between rows, below them), that only a drag of a registered type reaches the data
// source, that the drop goes to it at the proposed place; and an edit the delegate keeps going
// or lets end, its text then handed to the data source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitDrag.h"
#include "appKitPasteboard.h"
#include "appKitTableView.h"
#include "appKitTextView.h"
#include "appKitWindow.h"
#include "foundationValues.h"

namespace {

// Three rows; records what its hooks were told and answers with its fields.
class Source : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitTableDropTestSource", &NSObject::Class(),
            {{"numberOfRowsInTableView:", "q@:@",
              [](id, NSInvocation &) { return NSArgument::Integer(3); }},
             {"tableView:objectValueForTableColumn:row:", "@@:@@q",
              [](id, NSInvocation &inv) {
                  // The numbers after the receiver and the selector index the invocation's
                  // arguments, so 0 is the table, 1 the column and 2 the row.
                  auto *table = dynamic_cast<NSTableView *>(inv.arguments()[0].object);
                  const long row = (long)inv.arguments()[2].integer;
                  // The text shows whether the table already counts the row as edited while it
                  // asks for the value. Row 1 under edit reads "row 1 as edited", and otherwise
                  // "row 1".
                  const bool edited = table != nullptr && table->editedRow() == row;
                  return NSArgument::Object(NSString::stringWithUTF8String(
                      ("row " + std::to_string(row) + (edited ? " as edited" : "")).c_str()));
              }},
             {"tableView:validateDrop:proposedRow:proposedDropOperation:", "Q@:@@qq",
              [](id self, NSInvocation &inv) {
                  auto *s = static_cast<Source *>(self);
                  // The call is noted before the answer is given, so a proposal that is then
                  // refused still leaves its line.
                  s->heard.push_back("validate " + s->Place(inv));
                  return NSArgument::Integer(s->operation);
              }},
             {"tableView:acceptDrop:row:dropOperation:", "c@:@@qq",
              [](id self, NSInvocation &inv) {
                  auto *s = static_cast<Source *>(self);
                  s->heard.push_back("accept " + s->Place(inv));
                  // Accepting always succeeds here, so a drop that fails in these tests was
                  // stopped before this hook.
                  return NSArgument::Integer(1);
              }},
             {"tableView:setObjectValue:forTableColumn:row:", "v@:@@@q",
              [](id self, NSInvocation &inv) {
                  // Argument 1 is the new value, 2 the column and 3 the row. The text "renamed"
                  // for row 1 is noted as "set renamed at 1".
                  static_cast<Source *>(self)->heard.push_back(
                      "set " + inv.arguments()[1].object->description() + " at " +
                      std::to_string(inv.arguments()[3].integer));
                  return NSArgument();
              }},
             {"control:textShouldEndEditing:", "c@:@@", [](id self, NSInvocation &inv) {
                  auto *editor = dynamic_cast<NSTextView *>(inv.arguments()[1].object);
                  // The edit may end with any text except the one in bad, and a second argument
                  // that is not a text view also keeps it going. This hook notes nothing in heard.
                  return NSArgument::Integer(editor != nullptr &&
                                             editor->string() != static_cast<Source *>(self)->bad);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // The proposed row and operation, and the pasteboard's file names.
    std::string Place(NSInvocation &inv)
    {
        // Both drop hooks carry the table, the drag, the row and the operation in the same places,
        // so one function can read either. A second argument of another type gives no names
        // instead of a failed cast.
        auto *drag = dynamic_cast<NSTableViewDraggingInfo *>(inv.arguments()[1].object);
        auto *names = drag != nullptr
                          ? dynamic_cast<NSArray *>(drag->draggingPasteboard()->propertyListForType(
                                NSFilenamesPboardType))
                          : nullptr;
        // Row 1 with NSTableViewDropOn and one file name gives "1 on 1 names". Every operation
        // other than NSTableViewDropOn reads as "above", and without a name list the last part is
        // left out.
        return std::to_string(inv.arguments()[2].integer) +
               (inv.arguments()[3].integer == NSTableViewDropOn ? " on" : " above") +
               (names != nullptr ? " " + std::to_string(names->count()) + " names" : "");
    }

    // The answer of the validate hook. A test sets it to NSDragOperationNone to refuse a drop.
    NSDragOperation operation = NSDragOperationCopy;
    std::string bad;
    // Calls in the order they came. The tests compare the whole list, so they clear it before each
    // step and an extra call shows up as a failure.
    std::vector<std::string> heard;
};

class AppKitTableDropTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 300, 200), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        table = static_cast<NSTableView *>(
            (new NSTableView)->initWithFrame(NSMakeRect(0, 0, 300, 200)));
        auto *column = (new NSTableColumn)->initWithIdentifier("name");
        table->addTableColumn(column);
        // The table holds its own reference to the column from here on, so the one from new is
        // given back.
        column->release();
        // The points probed by the tests are chosen against this height: y 10 and y 30 fall inside
        // rows 0 and 1, and y 150 lies below all three rows.
        table->setRowHeight(20);
        // One object plays both parts: the value and drop hooks are asked of the data source, and
        // the question whether an edit may end is asked of the delegate.
        table->setDataSource(&source);
        table->setDelegate(&source);
        window->contentView()->addSubview(table);
        pasteboard = NSPasteboard::pasteboardWithName("appKitTableDropTest");
        NSMutableArray *names = NSMutableArray::array();
        // A single name, which is why each proposal in the expected lists ends in "1 names".
        names->addObject(NSString::stringWithUTF8String("/tmp"));
        // The type is declared before its value is set, the order in which an AppKit pasteboard is
        // filled.
        pasteboard->declareTypes({NSFilenamesPboardType}, nullptr);
        pasteboard->setPropertyList(names, NSFilenamesPboardType);
    }
    void TearDown() override
    {
        // Taking the table out drops the reference of the content view, and the release below
        // drops the one the fixture got from new.
        table->removeFromSuperview();
        table->release();
        NSRelease(window);
    }
    // A drag at the point of the table (rows from the top).
    NSDraggingInfo At(CGFloat y)
    {
        // A drag reports its place in window coordinates, so the table's point is converted first.
        // NSDragOperationEvery leaves the data source's answer as the only limit on the result.
        return NSDraggingInfo(pasteboard, table->convertPointToBase(NSMakePoint(50, y)), nullptr,
                              NSDragOperationEvery);
    }

    NSAutoreleasePool pool;
    Source source;
    NSWindow *window = nullptr;
    NSTableView *table = nullptr;
    NSPasteboard *pasteboard = nullptr;
};

TEST_F(AppKitTableDropTest, ARegisteredDragIsProposedByWhereItIs)
{
    // This is tried before any type is registered: the table must turn the drag away by itself,
    // without asking the data source.
    NSDraggingInfo drag = At(30);
    EXPECT_EQ(NSDragOperationNone, table->draggingEntered(&drag)) << "not registered";
    EXPECT_FALSE(table->prepareForDragOperation(&drag));
    EXPECT_TRUE(source.heard.empty());
    // The pasteboard holds only the second of these types, so one match anywhere in the list is
    // enough.
    table->registerForDraggedTypes({"public.utf8-plain-text", NSFilenamesPboardType});
    // Near an edge the drag proposes a gap, in the middle of a row the row itself. So y 18 and y
    // 22, on either side of the line between rows 0 and 1, both give "1 above". At 59 and 150 the
    // gap is number 3, the row count, which means after the last row.
    const struct {
        CGFloat y;
        const char *place;
    } cases[] = {
        {2, "0 above"}, {10, "0 on"},    {18, "1 above"},  {22, "1 above"},
        {30, "1 on"},   {59, "3 above"}, {150, "3 above"},
    };
    for (const auto &c : cases) {
        source.heard.clear();
        drag = At(c.y);
        EXPECT_EQ(NSDragOperationCopy, table->draggingUpdated(&drag)) << c.y;
        EXPECT_EQ(std::vector<std::string>{std::string("validate ") + c.place + " 1 names"},
                  source.heard)
            << c.y;
    }
    // The operation is held to what the source allows.
    source.heard.clear();
    // The source answers copy while this drag permits only a link. The two have nothing in common,
    // so the result is none even though the source was willing.
    NSDraggingInfo linkOnly(pasteboard, table->convertPointToBase(NSMakePoint(50, 30)), nullptr,
                            NSDragOperationLink);
    EXPECT_EQ(NSDragOperationNone, table->draggingUpdated(&linkOnly));
    // The drop goes where it was proposed.
    source.heard.clear();
    drag = At(30);
    // Preparing and performing each ask the data source again, which accounts for the two validate
    // lines before the accept. The place accepted is the one just validated.
    ASSERT_TRUE(table->prepareForDragOperation(&drag));
    EXPECT_TRUE(table->performDragOperation(&drag));
    EXPECT_EQ((std::vector<std::string>{"validate 1 on 1 names", "validate 1 on 1 names",
                                        "accept 1 on 1 names"}),
              source.heard);
    // A refused drop is not handed over.
    source.heard.clear();
    source.operation = NSDragOperationNone;
    // Performed with no new prepare: the validation made by the drop itself is enough to stop it,
    // so one validate line appears and no accept.
    EXPECT_FALSE(table->performDragOperation(&drag));
    EXPECT_EQ(std::vector<std::string>{"validate 1 on 1 names"}, source.heard);
}

TEST_F(AppKitTableDropTest, AnEditEndsOnlyWhenTheDelegateLetsIt)
{
    // The delegate will keep the edit going as long as the editor holds exactly this text.
    source.bad = "row";
    // The column comes first and the row second, so this edits row 1 of the only column.
    table->editColumn(0, 1);
    NSTextView *editor = table->currentEditor();
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ(1, table->editedRow());
    EXPECT_EQ(0, table->editedColumn());
    // The text came from the data source, which saw editedRow() as 1 when asked. The table must
    // therefore set the edited row before it fetches the value.
    EXPECT_EQ("row 1 as edited", editor->string()) << "the cell is prepared as the edited one";
    editor->setString("row");
    editor->endEditingWithMovement(NSReturnTextMovement);
    EXPECT_EQ(1, table->editedRow()) << "kept going";
    // The value hook would have noted a "set" line, so an empty list proves that a refused text
    // never reaches the data source.
    EXPECT_TRUE(source.heard.empty());
    editor->setString("renamed");
    // The same call now succeeds because the text differs from bad. The value is handed over once,
    // and the table then drops its editor and goes back to -1.
    editor->endEditingWithMovement(NSReturnTextMovement);
    EXPECT_EQ(-1, table->editedRow());
    EXPECT_EQ(nullptr, table->currentEditor());
    EXPECT_EQ(std::vector<std::string>{"set renamed at 1"}, source.heard);
    // Nothing is edited outside the rows.
    table->editColumn(0, 3);
    // Row 3 is one past the last of the three rows. The request leaves no editor and both indexes
    // at -1.
    EXPECT_EQ(nullptr, table->currentEditor());
    EXPECT_EQ(-1, table->editedRow());
    EXPECT_EQ(-1, table->editedColumn());
}

}  // namespace
