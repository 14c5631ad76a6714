// The library list in a window of its own, three entry rows, the separator and the Home row
// (indexes 0-2, 3, 4), each row 40 points high: the selection by clicks, keys and Select All;
// where dropped files and dragged rows land; the private drag type taken only from this
// list's own drags, its indexes checked against the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appKitBackend.h"
#include "appKitPasteboard.h"
#include "appKitWindow.h"
#include "library/kxLibraryCollectionView.h"
#include "scriptedUser.h"

namespace {

// Drives KXLibraryCollectionView with made-up clicks, keys and drags, and checks both the list's
// own state and what it asks of its target. SetUp builds a fresh window, list and rows for each
// test. Target plays the owner of the list: it records the calls, and its answers about drops come
// from fields that a test sets before it acts. Clicks and keys go straight to a row or the list,
// while drops go through ScriptedUser at window points worked out by Over.
constexpr CGFloat kRow = 40;
// Room for ten rows of 40 points, so Over can point below the five rows and still hit the window:
// row 7 at its middle is at 400 - 300 = 100.
constexpr CGFloat kWindowHeight = 400;

// Records what the list asks; answers drags over the entries 0-2.
class Target : public KXLibraryCollectionViewTarget {
public:
    // Counted and not just flagged, so that a test can tell one notification from two.
    void collectionViewOnSelectionDidChange() override { changes++; }
    void collectionViewPerformDoubleClickActionForIndex(long index) override
    {
        doubleClicks.push_back(index);
    }
    void collectionViewPerformDelete() override { deletes++; }
    NSMenu *collectionViewContextMenu() override { return nullptr; }
    // The last entry row. The separator at 3 and the Home row at 4 lie past it and must not start
    // a drag.
    long collectionViewMaxDragIndex() override { return 2; }
    std::vector<long> collectionViewDragIndexes(const std::vector<long> &indexes, long) override
    {
        // Lets every row asked about take part, so the moved rows are the selected ones unchanged.
        return indexes;
    }
    KXLibraryIndexRange collectionViewDragTargetIndexRangeForIndexes(const std::vector<long> &,
                                                                     long) override
    {
        return range;
    }
    std::string collectionViewFilePathForIndex(long index) override
    {
        // Row 1 has no file, which lets a drag of rows 0 and 1 show that only real paths reach the
        // file names.
        return index == 1 ? std::string() : "/vms/vm" + std::to_string(index) + ".ombrixvm";
    }
    NSDragOperation collectionViewDragOperationForFiles(const std::vector<std::string> &) override
    {
        return fileOperation;
    }
    KXLibraryIndexRange collectionViewDragTargetIndexRangeForFiles(
        const std::vector<std::string> &) override
    {
        // The same field answers for files and for dragged rows, so a test that changes it changes
        // both.
        return range;
    }
    void collectionViewDragItemsAtIndexes(const std::vector<long> &indexes, long to) override
    {
        movedRows = indexes;
        droppedAt = to;
    }
    void collectionViewDragFiles(const std::vector<std::string> &paths, long to) override
    {
        droppedFiles = paths;
        droppedAt = to;
    }

    int changes = 0;
    int deletes = 0;
    std::vector<long> doubleClicks;
    // By default a drop may land from before row 0 up to after row 2, that is at the indexes 0 to
    // 3.
    KXLibraryIndexRange range{0, 3};
    NSDragOperation fileOperation = NSDragOperationCopy;
    std::vector<long> movedRows;
    std::vector<std::string> droppedFiles;
    // Means that no drop has arrived. It cannot be -1, which is the index the list passes for a
    // drop on an empty range.
    long droppedAt = -100;
};

class KXLibraryCollectionViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 200, kWindowHeight),
                                           NSWindowStyleMaskTitled, NSBackingStoreBuffered, false);
        auto *scroll = (new NSScrollView)->initWithFrame(NSMakeRect(0, 0, 200, kWindowHeight));
        list = (new KXLibraryCollectionView)->initWithFrame(NSMakeRect(0, 0, 200, 10));
        list->setTarget(&target);
        scroll->setDocumentView(list);
        window->setContentView(scroll);
        // The scroll view and the window hold the views from here on. The list pointer stays
        // usable only as long as the window lives, which is why TearDown releases the window
        // alone.
        list->release();
        scroll->release();
        // Four rows go in at 0 to 3. The separator added at 3 then pushes the last one to 4, where
        // it serves as the Home row.
        for (int i = 0; i < 4; i++) {
            auto *row = (new KXLibraryCollectionViewItem);
            row->initWithFrame(NSMakeRect(0, 0, 200, kRow));
            list->addItem(row, i);
            row->release();
        }
        list->addSeparatorAtIndex(3);
        // Makes the separator as high as a row, so that row i starts at i times 40 without
        // exception. Over relies on this.
        list->itemAtIndex(3)->setFrameSize(NSMakeSize(200, kRow));
        // No nib is loaded here, so the call is made by hand, after the rows exist and the target
        // is set.
        list->awakeFromNib();
        list->updateDisplay();
    }
    void TearDown() override { window->release(); }

    // A left click (mouse-up) on the row with the modifiers.
    void Click(long index, unsigned flags = 0, int clickCount = 1)
    {
        // Only the mouse-up is sent, and straight to the row, so the event's empty location does
        // not matter.
        list->itemAtIndex(index)->mouseUp(
            NSEvent::mouseEvent(NSEventTypeLeftMouseUp, NSPoint(), flags, 0, clickCount));
    }
    void Key(unsigned short character, unsigned flags = 0)
    {
        std::string text;
        if (character < 0x80) {
            text = std::string(1, char(character));
        } else {
            // The three-byte UTF-8 form, which fits the function keys used here: 0xF700 becomes EF
            // 9C 80.
            text = {char(0xE0 | (character >> 12)), char(0x80 | ((character >> 6) & 0x3F)),
                    char(0x80 | (character & 0x3F))};
        }
        list->keyDown(NSEvent::keyEvent(NSEventTypeKeyDown, flags, 0, text, 0));
    }
    // A point of the window over the row, fraction 0 at its top edge, 1 at its bottom.
    static NSPoint Over(long index, double fraction)
    {
        // Window points count upwards from the bottom edge, rows downwards from the top. A quarter
        // into row 1 is 400 - (40 + 10) = 350.
        return NSMakePoint(50, kWindowHeight - (index * kRow + fraction * kRow));
    }

    // Declared first and so destroyed last: autoreleased events and strings outlive the other
    // members.
    NSAutoreleasePool pool;
    Target target;
    NSWindow *window = nullptr;
    KXLibraryCollectionView *list = nullptr;
};

enum : unsigned { kCmd = NSEventModifierFlagCommand, kShift = NSEventModifierFlagShift };

TEST_F(KXLibraryCollectionViewTest, TheListLaysItsRowsOutAndKeepsOneSelected)
{
    EXPECT_EQ((std::vector<long>{0}), list->selectedIndexes());
    // Setting up selects row 0 and tells the target once. Later tests therefore compare with an
    // earlier count and not with zero.
    EXPECT_EQ(1, target.changes);
    // Row 2 starts at 80, so y grows downwards inside the list, unlike in the window.
    EXPECT_EQ(kRow * 2, list->itemAtIndex(2)->frame().origin.y);
    EXPECT_EQ(200, list->itemAtIndex(4)->frame().size.width);
}

TEST_F(KXLibraryCollectionViewTest, SelectionByClicksKeysAndSelectAll)
{
    // One input. SelectAll needs neither the index nor the flags, so its step leaves both at 0.
    struct Step {
        enum { Click, Key, SelectAll } kind;
        long index;  // the row clicked, or the key's character
        unsigned flags;
    };
    struct Case {
        const char *name;
        std::vector<long> before;
        std::vector<Step> steps;
        std::vector<long> after;
    };
    // The indexes are written in rising order, as selectedIndexes returns them. Where before and
    // after are equal, the input must also cause no notification and no redraw.
    const Case cases[] = {
        {"a plain click replaces", {0, 1}, {{Step::Click, 2, 0}}, {2}},
        {"command adds", {0}, {{Step::Click, 2, kCmd}}, {0, 2}},
        {"command removes one of two", {0, 2}, {{Step::Click, 0, kCmd}}, {2}},
        {"command keeps the only one", {1}, {{Step::Click, 1, kCmd}}, {1}},
        {"command across the separator replaces", {0, 1}, {{Step::Click, 4, kCmd}}, {4}},
        {"command back across the separator replaces", {4}, {{Step::Click, 1, kCmd}}, {1}},
        {"shift grows down", {0}, {{Step::Click, 2, kShift}}, {0, 1, 2}},
        {"shift grows up", {2}, {{Step::Click, 0, kShift}}, {0, 1, 2}},
        {"shift across the separator selects that row only", {0}, {{Step::Click, 4, kShift}}, {4}},
        {"a click on the separator is ignored", {1}, {{Step::Click, 3, 0}}, {1}},
        {"up arrow", {2}, {{Step::Key, 0xF700, 0}}, {1}},
        {"up arrow at the top stays", {0}, {{Step::Key, 0xF700, 0}}, {0}},
        {"up arrow skips the separator", {4}, {{Step::Key, 0xF700, 0}}, {2}},
        {"shift up across the separator does not extend", {4}, {{Step::Key, 0xF700, kShift}}, {2}},
        {"shift down extends", {1}, {{Step::Key, 0xF701, kShift}}, {1, 2}},
        {"down arrow skips the separator", {2}, {{Step::Key, 0xF701, 0}}, {4}},
        {"down arrow at the bottom stays", {4}, {{Step::Key, 0xF701, 0}}, {4}},
        {"select all stops at the separator", {4}, {{Step::SelectAll, 0, 0}}, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        list->selectItemAtIndexes(c.before);
        ASSERT_EQ(c.before, list->selectedIndexes());
        // The selection made just above may have asked for a redraw itself. Clearing that, and
        // reading the count only now, leaves the steps as the only cause of what is checked below.
        list->setNeedsDisplay(false);
        const int changesBefore = target.changes;
        for (const Step &step : c.steps) {
            if (step.kind == Step::Click) {
                Click(step.index, step.flags);
            } else if (step.kind == Step::Key) {
                Key(static_cast<unsigned short>(step.index), step.flags);
            } else {
                list->selectAll(nullptr);
            }
        }
        EXPECT_EQ(c.after, list->selectedIndexes());
        // Exactly one notification for a changed selection, however many rows it adds or drops,
        // and none when it ends up the same.
        EXPECT_EQ(changesBefore + (c.after != c.before ? 1 : 0), target.changes);
        // A changed selection shows again: the rows' gradients follow their neighbours'.
        EXPECT_EQ(c.after != c.before, list->needsDisplay());
    }
    EXPECT_TRUE(target.doubleClicks.empty());
}

TEST_F(KXLibraryCollectionViewTest, ReturnDoubleClickAndDeleteReachTheTarget)
{
    list->selectItemAtIndexes({1, 2});
    // Return and, with 3, Enter act as a double click on the first selected row: with 1 and 2
    // selected, each reports 1.
    Key(13);
    Key(3);
    // A real double click reports the row under it and also selects that row alone, which is the
    // selection still expected at the end.
    Click(2, 0, 2);
    Key(127);
    Key(0xF728);
    EXPECT_EQ((std::vector<long>{1, 1, 2}), target.doubleClicks);
    // Both delete keys only ask the target. The list removes nothing itself, so its selection
    // stays.
    EXPECT_EQ(2, target.deletes);
    EXPECT_EQ((std::vector<long>{2}), list->selectedIndexes());

    list->removeAllItems();
    // Without rows there is nothing to open: the count stays at the three from before.
    Key(13);
    EXPECT_EQ(3u, target.doubleClicks.size());
}

// On the accessibility bus the rows are the list's items, each selectable and the selected
// ones selected; a press selects the row alone, as a plain click does; the separator is none.
TEST_F(KXLibraryCollectionViewTest, OnTheBusTheRowsAreSelectableItemsAndAPressSelectsOne)
{
    window->orderFront(nullptr);
    // Returns the id and the states of each list item in the order given, which the checks below
    // take as the order of the rows. The states are copies, so they have to be fetched again after
    // a press.
    auto items = [&] {
        const AppKitAccessible *elements = nullptr;
        const size_t count = AppKit_AccessibleElements(window->windowNumber(), &elements);
        std::vector<std::pair<uint64, unsigned>> found;
        for (size_t i = 0; i < count; i++) {
            if (elements[i].role == AppKitAccessibleListItem) {
                // Every item must hang directly under an element with the list role, not under the
                // window or the scroll view.
                EXPECT_EQ(unsigned(AppKitAccessibleList),
                          unsigned(std::find_if(elements, elements + count, [&](const auto &e) {
                                       return e.id == elements[i].parent;
                                   })->role));
                found.emplace_back(elements[i].id, elements[i].states);
            }
        }
        return found;
    };
    const unsigned kItem = AppKitAccessibleSelectable | AppKitAccessiblePressable;
    list->selectItemAtIndexes({0, 1});
    auto before = items();
    ASSERT_EQ(4u, before.size()) << "three entries and the Home row";
    for (size_t i = 0; i < before.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kItem, before[i].second & kItem);
        // Rows 0 and 1 are selected, so the first two items must say so and the last two must not.
        EXPECT_EQ(i < 2, (before[i].second & AppKitAccessibleSelected) != 0);
    }
    const int changes = target.changes;
    // The third item is row 2, as the separator, which is left out, comes only after it.
    ASSERT_TRUE(AppKit_AccessiblePress(window->windowNumber(), before[2].first));
    EXPECT_EQ((std::vector<long>{2}), list->selectedIndexes());
    EXPECT_EQ(changes + 1, target.changes);
    EXPECT_TRUE(target.doubleClicks.empty());
    auto after = items();
    ASSERT_EQ(4u, after.size());
    for (size_t i = 0; i < after.size(); i++) {
        EXPECT_EQ(i == 2, (after[i].second & AppKitAccessibleSelected) != 0) << i;
    }
}

TEST_F(KXLibraryCollectionViewTest, RemovingTheSelectedLastRowSelectsTheNewLastRow)
{
    // Takes away the separator and the Home row, so that entry row 2 becomes the last row of all.
    list->removeItemsAtIndexes({3, 4});
    list->selectItemAtIndexes({2});
    // Two rows remain and index 2 no longer exists. The selection has to move to 1 rather than go
    // empty or point past the end.
    list->removeItemAtIndex(2);
    EXPECT_EQ(2, list->numberOfItems());
    EXPECT_EQ((std::vector<long>{1}), list->selectedIndexes());
}

// The pasteboard is found by name and shared by all calls. Declaring the types drops the contents
// of the previous call and has to come before the list is set.
NSPasteboard *FilesPasteboard(const std::vector<std::string> &paths)
{
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("kxLibraryTestFiles");
    pasteboard->declareTypes({NSFilenamesPboardType}, nullptr);
    NSMutableArray *array = NSMutableArray::array();
    for (const std::string &path : paths) {
        array->addObject(NSString::stringWithUTF8String(path.c_str()));
    }
    pasteboard->setPropertyList(array, NSFilenamesPboardType);
    return pasteboard;
}

TEST_F(KXLibraryCollectionViewTest, DroppedFilesLandBeforeOrAfterTheRowByItsHalf)
{
    struct Case {
        const char *name;
        KXLibraryIndexRange range;
        NSPoint at;
        bool taken;
        long index;    // the drop index told to the target
        // A value of -2 stands for neither a row nor the list: no line is expected anywhere.
        long lineRow;  // the row showing the line, or -1 for the list itself
        int lineType;  // that row's drop line
    };
    // Line type 1 marks the gap before a row, 2 the one after it. A drop at 2 is drawn as type 1
    // on row 2, but a drop at 3 as type 2 on row 2, since row 3 is the separator.
    const Case cases[] = {
        {"upper half of a row: before it", {0, 3}, Over(1, 0.25), true, 1, 1, 1},
        {"lower half of a row: after it", {0, 3}, Over(1, 0.75), true, 2, 2, 1},
        {"lower half of the last droppable row", {0, 3}, Over(2, 0.75), true, 3, 2, 2},
        {"below the droppable rows", {0, 3}, Over(4, 0.5), false, -100, -2, 0},
        {"below every row: after the range", {0, 3}, Over(7, 0.5), true, 3, 2, 2},
        {"an empty range at the top", {0, 0}, Over(1, 0.25), true, -1, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the drag enters, as the list asks its target for the range while the drag is
        // over it.
        target.range = c.range;
        target.droppedAt = -100;
        ScriptedUser user;
        NSPasteboard *pasteboard = FilesPasteboard({"/imports/a.pvm"});
        // Copy is expected even over the Home row, where the drop is then not taken: the operation
        // alone does not tell whether a drop will land.
        EXPECT_EQ(NSDragOperationCopy, user.dragEnter(list, pasteboard, c.at));
        if (c.lineRow >= 0) {
            EXPECT_EQ(c.lineType, list->itemAtIndex(c.lineRow)->dragTargetType());
        }
        EXPECT_EQ(c.lineRow == -1, list->shouldDrawDragTarget());
        EXPECT_EQ(c.taken, user.dragDrop());
        EXPECT_EQ(c.index, target.droppedAt);
        if (c.taken) {
            EXPECT_EQ((std::vector<std::string>{"/imports/a.pvm"}), target.droppedFiles);
        }
        // The line must go with the end of the drag, whether or not the drop was taken.
        for (long i = 0; i < list->numberOfItems(); i++) {
            EXPECT_EQ(0, list->itemAtIndex(i)->dragTargetType()) << i;
        }
        EXPECT_FALSE(list->shouldDrawDragTarget());
    }
}

TEST_F(KXLibraryCollectionViewTest, RefusedFilesShowNoLineAndAreNotTaken)
{
    target.fileOperation = NSDragOperationNone;
    ScriptedUser user;
    EXPECT_EQ(NSDragOperationNone,
              user.dragEnter(list, FilesPasteboard({"/imports/a.pvm"}), Over(1, 0.25)));
    EXPECT_EQ(0, list->itemAtIndex(1)->dragTargetType());
    EXPECT_FALSE(user.dragDrop());
    // Still the starting value, so the target was not told of a drop at all.
    EXPECT_EQ(-100, target.droppedAt);
}

TEST_F(KXLibraryCollectionViewTest, DraggedRowsCarryTheirIndexesAndPathsAndMoveWithinTheList)
{
    list->selectItemAtIndexes({0, 1});
    KXLibraryCollectionViewItem *row = list->itemAtIndex(1);
    row->mouseDown(NSEvent::mouseEvent(NSEventTypeLeftMouseDown, NSMakePoint(50, 300), 0, 0, 1));
    // Within ten points: no drag yet.
    row->mouseDragged(
        NSEvent::mouseEvent(NSEventTypeLeftMouseDragged, NSMakePoint(56, 308), 0, 0, 1));
    // From (50, 300) to (56, 308) is 6 across and 8 up, exactly 10 points, so a drag needs more
    // than ten. The next move is 11 points from the start.
    EXPECT_EQ(nullptr, NSCurrentImageDrag());
    row->mouseDragged(
        NSEvent::mouseEvent(NSEventTypeLeftMouseDragged, NSMakePoint(50, 311), 0, 0, 1));
    const NSImageDrag *drag = NSCurrentImageDrag();
    ASSERT_NE(nullptr, drag);
    NSPasteboard *pasteboard = drag->pasteboard;
    std::vector<long> indexes;
    // The 5 is the number of rows in the list, against which the indexes are checked.
    ASSERT_TRUE(KXLibraryDragIndexesFromPasteboard(pasteboard, 5, &indexes));
    EXPECT_EQ((std::vector<long>{0, 1}), indexes);
    // The row without a file is left out of the file names.
    EXPECT_EQ((std::vector<std::string>{"/vms/vm0.ombrixvm"}),
              NSStringsFromPropertyList(pasteboard->propertyListForType(NSFilenamesPboardType)));

    ScriptedUser user;
    // Naming the list as the source makes this its own drag, so the rows are moved; the file names
    // on the same pasteboard would have given a copy.
    EXPECT_EQ(NSDragOperationMove, user.dragEnter(list, pasteboard, Over(2, 0.75), list));
    EXPECT_TRUE(user.dragDrop());
    EXPECT_EQ((std::vector<long>{0, 1}), target.movedRows);
    // The lower half of row 2 means after it, hence 3, as for dropped files.
    EXPECT_EQ(3, target.droppedAt);
    // Ends the drag that the mouse events began, so it is no longer the current one when another
    // test expects none.
    user.dropDraggedImage(NSDragOperationMove);
}

TEST_F(KXLibraryCollectionViewTest, RowsPastTheMaxDragIndexDoNotDrag)
{
    KXLibraryCollectionViewItem *home = list->itemAtIndex(4);
    home->mouseDown(NSEvent::mouseEvent(NSEventTypeLeftMouseDown, NSMakePoint(50, 60), 0, 0, 1));
    // The pointer moves 30 points, well past the ten of a normal drag, so only the row's index can
    // be what prevents this one.
    home->mouseDragged(
        NSEvent::mouseEvent(NSEventTypeLeftMouseDragged, NSMakePoint(50, 90), 0, 0, 1));
    EXPECT_EQ(nullptr, NSCurrentImageDrag());
}

// The private type names rows only when the drag began in this list and every index is one
// of its rows: a drag from elsewhere with the type falls back to its file names.
TEST_F(KXLibraryCollectionViewTest, ThePrivateTypeIsTakenOnlyFromThisListsOwnDrags)
{
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("kxLibraryTestForeign");
    pasteboard->declareTypes({KXLibraryCollectionViewDragType, NSFilenamesPboardType}, nullptr);
    NSMutableArray *rows = NSMutableArray::array();
    // Row 0 exists, so the index itself is acceptable and only the foreign source can be the
    // reason to pass it over.
    rows->addObject(NSNumber::numberWithInt(0));
    pasteboard->setPropertyList(rows, KXLibraryCollectionViewDragType);
    NSMutableArray *files = NSMutableArray::array();
    files->addObject(NSString::stringWithUTF8String("/imports/b.vmc"));
    pasteboard->setPropertyList(files, NSFilenamesPboardType);

    ScriptedUser user;
    // A null source stands for a drag from elsewhere. The answer is Copy, for the files, and not
    // Move.
    EXPECT_EQ(NSDragOperationCopy, user.dragEnter(list, pasteboard, Over(0, 0.25), nullptr));
    EXPECT_TRUE(user.dragDrop());
    EXPECT_TRUE(target.movedRows.empty());
    EXPECT_EQ((std::vector<std::string>{"/imports/b.vmc"}), target.droppedFiles);

    struct Case {
        const char *name;
        // Held as doubles so that a number that is not whole can be put on the pasteboard.
        std::vector<double> values;
        bool taken;
    };
    // With five rows the valid indexes are 0 to 4, in any order. One bad index refuses the whole
    // list: 0 and 5 yield nothing, not just row 0.
    const Case cases[] = {
        {"rows of the list", {2, 0}, true}, {"past the last row", {0, 5}, false},
        {"negative", {-1}, false},          {"not whole", {1.5}, false},
        {"twice the same", {1, 1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NSMutableArray *array = NSMutableArray::array();
        for (double v : c.values) {
            array->addObject(NSNumber::numberWithDouble(v));
        }
        pasteboard->declareTypes({KXLibraryCollectionViewDragType}, nullptr);
        pasteboard->setPropertyList(array, KXLibraryCollectionViewDragType);
        std::vector<long> indexes;
        EXPECT_EQ(c.taken, KXLibraryDragIndexesFromPasteboard(pasteboard, 5, &indexes));
    }
    pasteboard->declareTypes({KXLibraryCollectionViewDragType}, nullptr);
    // A string in place of the array: contents of the wrong kind have to be refused as well.
    pasteboard->setString(NSString::stringWithUTF8String("<plist>"),
                          KXLibraryCollectionViewDragType);
    std::vector<long> indexes;
    EXPECT_FALSE(KXLibraryDragIndexesFromPasteboard(pasteboard, 5, &indexes));
}

TEST_F(KXLibraryCollectionViewTest, ARunOfSelectedRowsShowsOneGradient)
{
    list->selectItemAtIndexes({0, 1});
    // Argument 1 gives the color at a row's top and 3 the one at its bottom, so the four values
    // follow the run from top to bottom.
    NSColor *topOfRun = list->itemAtIndex(0)->selectionColor(1);
    NSColor *join0 = list->itemAtIndex(0)->selectionColor(3);
    NSColor *join1 = list->itemAtIndex(1)->selectionColor(1);
    NSColor *bottomOfRun = list->itemAtIndex(1)->selectionColor(3);
    // The window is not main here: the grey pair.
    EXPECT_NEAR(181 / 255.0, topOfRun->redComponent(), 1e-9);
    EXPECT_NEAR(137 / 255.0, bottomOfRun->redComponent(), 1e-9);
    EXPECT_NEAR(join0->redComponent(), join1->redComponent(), 1e-9);
    // Two rows share one gradient, so they meet halfway: (181 + 137) / 2 = 159. With a gradient
    // for each row, the join would jump from 137 back to 181.
    EXPECT_NEAR((181 + 137) / 2 / 255.0, join0->redComponent(), 1e-9);
}

}  // namespace
