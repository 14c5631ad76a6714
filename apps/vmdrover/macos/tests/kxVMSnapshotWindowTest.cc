// The snapshot manager: its styles, lists, menus, actions and detail pane over a VM whose
// snapshots the VM process stand-in takes; its grid and table over a scripted list; and
// screenshots dragged out of the detail pane into a folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "appKitApplication.h"
#include "appKitBitmapImageRep.h"
#include "appKitDrawing.h"
#include "appKitMenu.h"
#include "appKitToolbar.h"
#include "duiVMScreenshot.h"
#include "foundationDate.h"
#include "foundationUserDefaults.h"
#include "kxVMScreenshotView.h"
#include "kxVMSnapshotGridView.h"
#include "kxVMSnapshotSettingsWindowController.h"
#include "kxVMSnapshotTableView.h"
#include "kxVMSnapshotTestFixture.h"
#include "kxVMSnapshotWindowController.h"
#include "testSupport.h"
#include "vmColoredBackgroundView.h"
#include "vmSegmentedControl.h"

namespace {

using namespace kxtest;

// The names in a folder, sorted, each a regular file or a folder not reached through a link.
std::vector<std::string> ListDir(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (struct dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat info;
            if (name != "." && name != ".." && lstat((folder + "/" + name).c_str(), &info) == 0 &&
                (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Titles(NSMenu *menu)
{
    std::vector<std::string> titles;
    for (NSMenuItem *item : menu->itemArray()) {
        titles.push_back(item->title());
    }
    return titles;
}

// A list of snapshots as the window's data side gives it, and the events the views send.
class ScriptedList : public KXVMSnapshotViewDataSource, public KXVMSnapshotViewDelegate {
public:
    long snapshotsCount() override { return (long)names.size(); }
    NSString *nameForSnapshotWithIndex(long i) override
    {
        return i >= 0 && i < snapshotsCount() ? String(names[(size_t)i]) : nullptr;
    }
    NSDate *timestampForSnapshotWithIndex(long i) override
    {
        return i >= 0 && i < (long)stamps.size() ? NSDate::dateWithTimeIntervalSince1970(stamps[i])
                                                 : nullptr;
    }
    NSString *descriptionForSnapshotWithIndex(long) override { return nullptr; }
    KXVMScreenshotCell *screenshotCellForSnapshotWithIndex(long) override { return nullptr; }
    NSString *statusForSnapshotWithIndex(long) override { return nullptr; }
    NSMenu *contextMenu() override { return menu; }
    void selectionDidChangeInSnapshotView(NSView *) override { changes++; }
    void selectionWasDoubleClickedInSnapshotView(NSView *) override { doubles++; }
    void selectionWasDeletedInSnapshotView(NSView *) override { deletes++; }

    std::vector<std::string> names;
    std::vector<double> stamps;
    NSMenu *menu = nullptr;
    int changes = 0, doubles = 0, deletes = 0;
};

class KXVMSnapshotGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list.names.assign(10, "snap");
        grid = new KXVMSnapshotGridView;
        grid->initWithFrame(NSMakeRect(0, 0, 500, 300));
        grid->setSnapshotDataSource(&list);
        grid->setSnapshotDelegate(&list);
        grid->reloadData();
    }
    void TearDown() override { grid->release(); }
    NSEvent *Click(long index, unsigned flags, int clicks = 1)
    {
        NSRect r = grid->rectForItemWithIndex(index);
        return NSEvent::mouseEvent(
            NSEventTypeLeftMouseDown,
            grid->convertPointToBase(NSMakePoint(r.origin.x + 10, r.origin.y + 10)), flags, 0,
            clicks);
    }
    NSAutoreleasePool pool;
    ScriptedList list;
    KXVMSnapshotGridView *grid = nullptr;
};

TEST_F(KXVMSnapshotGridTest, Layout)
{
    EXPECT_EQ(3, grid->numColumns());
    EXPECT_DOUBLE_EQ(524.8, grid->frame().size.height);
    const NSRect seven = grid->rectForItemWithIndex(7);
    EXPECT_DOUBLE_EQ(164, seven.origin.x);
    EXPECT_DOUBLE_EQ(262.4, seven.origin.y);
    const struct {
        NSPoint at;
        long index;
    } hits[] = {{{10, 10}, 0}, {{170, 140}, 4}, {{493, 10}, -1}, {{-1, 5}, -1}, {{NAN, 5}, -1}};
    for (const auto &h : hits) {
        EXPECT_EQ(h.index, grid->itemIndexAtPoint(h.at)) << h.at.x << "," << h.at.y;
    }
    grid->setFrameSize({100, 10});
    grid->performLayout();
    EXPECT_EQ(1, grid->numColumns()) << "narrower than one item";
}

// A grid item shows its name and timestamp centred under its screenshot's place: black, or
// white on the key highlight when selected, where the text drawing puts their characters
// (drawn into a bitmap: no window server, so each character is a block of the font's advance).
TEST_F(KXVMSnapshotGridTest, AnItemShowsItsNameAndTimestamp)
{
    const struct {
        bool selected;
        int grey;
    } kCases[] = {{false, 0}, {true, 255}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.selected);
        auto cell = NSAdopt(new KXVMSnapshotGridCell);
        NSMutableDictionary *value = NSMutableDictionary::dictionary();
        value->setObject(String("Installed"), "name");
        value->setObject(String("Saving"), "status");
        value->setObject(NSNumber::numberWithBool(true), "isKey");
        cell->setValue(value);
        cell->setBordered(c.selected);
        const NSRect frame = grid->rectForItemWithIndex(0);
        const KXVMSnapshotGridCell::Layout layout = cell->layoutForFrame(frame);
        const int w = int(std::ceil(NSMaxX(frame))), h = int(std::ceil(NSMaxY(frame)));
        NSBitmapImageRep *bitmap = NSBitmapImageRep::imageRepWithPixels(
            unsigned(w), unsigned(h), std::vector<unsigned char>(size_t(w) * h * 4, 0));
        ASSERT_NE(nullptr, bitmap);
        NSGraphicsContext::saveGraphicsState();
        NSGraphicsContext::setCurrentContext(
            NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap));
        cell->drawWithFrame(frame, grid);
        NSGraphicsContext::restoreGraphicsState();
        const auto pixel = [&](const NSRect &line, CGFloat size) {
            const double x = line.origin.x + NSFont::systemFontOfSize(size)->advance() / 2;
            const double y = line.origin.y + line.size.height / 2;
            return bitmap->bitmapBytes() + size_t(h - 1 - std::lround(y)) * bitmap->bytesPerRow() +
                   size_t(std::lround(x)) * 4;
        };
        for (const auto &[line, size] : {std::pair{layout.name, 14.0}, std::pair{layout.timestamp, 10.0}}) {
            const unsigned char *p = pixel(line, size);
            EXPECT_EQ(255, p[3]);
            EXPECT_EQ(c.grey, p[0]);
        }
    }
}

// Clicks with Shift and Command, starting from a selection.
TEST_F(KXVMSnapshotGridTest, ClicksWithModifiers)
{
    const struct {
        std::vector<long> before;
        long item;
        unsigned flags;
        std::vector<long> after;
    } cases[] = {
        {{2}, 9, NSEventModifierFlagShift, {2, 3, 4, 5, 6, 7, 8, 9}},
        {{4, 6}, 1, NSEventModifierFlagShift, {4, 6, 1, 2, 3, 5}},
        {{5}, 5, NSEventModifierFlagCommand, {}},
        {{5}, 2, NSEventModifierFlagCommand, {5, 2}},
        {{5, 2}, 7, 0, {7}},
        {{}, 3, NSEventModifierFlagShift, {3}},  // an empty selection grows to the target alone
    };
    for (const auto &c : cases) {
        grid->setSelectedSnapshotIndexes(c.before);
        if (c.before.empty()) {
            grid->setItemAtIndex(grid->selectedSnapshotIndexes()[0], false);
        }
        grid->mouseDown(Click(c.item, c.flags));
        EXPECT_EQ(c.after, grid->selectedSnapshotIndexes()) << c.item;
    }
    const int doubles = list.doubles;
    grid->mouseDown(Click(4, 0, 2));
    EXPECT_EQ(doubles + 1, list.doubles);
    // Empty space and a control-click change nothing.
    const int changes = list.changes;
    grid->mouseDown(NSEvent::mouseEvent(NSEventTypeLeftMouseDown,
                                        grid->convertPointToBase({495, 10}), 0, 0, 1));
    grid->mouseDown(Click(1, NSEventModifierFlagControl));
    EXPECT_EQ(std::vector<long>{4}, grid->selectedSnapshotIndexes());
    EXPECT_EQ(changes, list.changes);
}

// The arrows from a selection, at the grid's edges, and from an empty one.
TEST_F(KXVMSnapshotGridTest, Arrows)
{
    const struct {
        std::vector<long> before;
        const char *move;
        std::vector<long> after;
    } cases[] = {
        {{4}, "moveUp:", {1}},    {{1}, "moveUp:", {1}},    {{4}, "moveDown:", {7}},
        {{9}, "moveDown:", {9}},  {{4}, "moveLeft:", {3}},  {{0}, "moveLeft:", {0}},
        {{4}, "moveRight:", {5}}, {{9}, "moveRight:", {9}}, {{}, "moveRight:", {0}},
        {{}, "moveUp:", {9}},
    };
    for (const auto &c : cases) {
        grid->setSelectedSnapshotIndexes(c.before);
        if (c.before.empty()) {
            grid->setItemAtIndex(grid->selectedSnapshotIndexes()[0], false);
        }
        grid->performSelector(sel_registerName(c.move));
        EXPECT_EQ(c.after, grid->selectedSnapshotIndexes()) << c.move;
    }
    // Return, Enter and the Delete keys go to the delegate.
    const struct {
        const char *key;
        int doubles, deletes;
    } keys[] = {{"\r", 1, 0}, {"\x03", 1, 0}, {"\x7f", 0, 1}, {"\xef\x9c\xa8", 0, 1}};
    for (const auto &k : keys) {
        const int doubles = list.doubles, deletes = list.deletes;
        grid->keyDown(NSEvent::keyEvent(NSEventTypeKeyDown, 0, 0, k.key, 0));
        EXPECT_EQ(doubles + k.doubles, list.doubles) << k.key;
        EXPECT_EQ(deletes + k.deletes, list.deletes) << k.key;
    }
}

// The arrow keys with Shift, as the window hands them to the grid: the selection grows to the
// target; without Shift the target alone is selected.
TEST_F(KXVMSnapshotGridTest, ShiftArrows)
{
    auto *window = (new NSWindow)
                       ->initWithContentRect(NSMakeRect(0, 0, 500, 300), NSWindowStyleMaskTitled,
                                             NSBackingStoreBuffered, false);
    window->contentView()->addSubview(grid);
    window->makeFirstResponder(grid);
    const std::string up = "\xef\x9c\x80", down = "\xef\x9c\x81", left = "\xef\x9c\x82",
                      right = "\xef\x9c\x83";
    const struct {
        std::vector<long> before;
        std::string key;
        unsigned flags;
        std::vector<long> after;
    } cases[] = {
        {{4}, down, NSEventModifierFlagShift, {4, 5, 6, 7}},
        {{4}, up, NSEventModifierFlagShift, {4, 1, 2, 3}},
        {{4}, right, NSEventModifierFlagShift, {4, 5}},
        {{4}, left, NSEventModifierFlagShift, {4, 3}},
        {{4, 6}, right, NSEventModifierFlagShift, {4, 6, 5, 7}},
        {{8}, down, NSEventModifierFlagShift, {8}},  // past the last row: nothing
        {{4}, down, 0, {7}},
    };
    for (const auto &c : cases) {
        grid->setSelectedSnapshotIndexes(c.before);
        window->sendEvent(
            NSEvent::keyEvent(NSEventTypeKeyDown, c.flags, window->windowNumber(), c.key, 0));
        EXPECT_EQ(c.after, grid->selectedSnapshotIndexes())
            << ::testing::PrintToString(c.before) << " " << c.flags;
    }
    grid->removeFromSuperview();
    window->close();
    window->release();
}

TEST_F(KXVMSnapshotGridTest, SelectingNothingKeepsOne)
{
    list.names.assign(5, "snap");
    grid->reloadData();
    grid->setAllItemsSelected(false);
    grid->setItemAtIndex(12, true);  // from before the list shrank
    grid->setSelectedSnapshotIndexes({});
    EXPECT_EQ(std::vector<long>{4}, grid->selectedSnapshotIndexes());
    // A secondary click on an unselected item selects it before the menu; none on space.
    list.menu = (new NSMenu)->initWithTitle("");
    NSEvent *onItem = Click(2, 0);
    EXPECT_EQ(list.menu, grid->menuForEvent(onItem));
    EXPECT_EQ(std::vector<long>{2}, grid->selectedSnapshotIndexes());
    EXPECT_EQ(nullptr,
              grid->menuForEvent(NSEvent::mouseEvent(
                  NSEventTypeRightMouseDown, grid->convertPointToBase({10, 400}), 0, 0, 1)));
    list.menu->release();
}

TEST_F(KXVMSnapshotGridTest, Accessibility)
{
    auto *children = dynamic_cast<NSArray *>(grid->accessibilityAttributeValue("AXChildren"));
    ASSERT_NE(nullptr, children);
    EXPECT_EQ(10, children->count());
    grid->setSelectedSnapshotIndexes({3, 1});
    auto *selected =
        dynamic_cast<NSArray *>(grid->accessibilityAttributeValue("AXSelectedChildren"));
    ASSERT_EQ(2, selected->count());
    auto *item = static_cast<KXVMSnapshotAccessibilityItem *>(selected->objectAtIndex(0));
    EXPECT_EQ(3, item->index());
    EXPECT_EQ("VMSnapshot",
              static_cast<NSString *>(item->accessibilityAttributeValue("AXRole"))->UTF8String());
    EXPECT_EQ(grid, item->accessibilityAttributeValue("AXParent"));
    EXPECT_EQ(item, item->accessibilityFocusedUIElement());
    EXPECT_EQ(grid, grid->accessibilityFocusedUIElement());
    // Without a window the screen is the window's base.
    EXPECT_EQ(grid->accessibilityItems()[4],
              grid->accessibilityHitTest(grid->convertPointToBase({170, 140})));
    EXPECT_EQ(grid, grid->accessibilityHitTest(grid->convertPointToBase({200, 450})))
        << "past the last item";
    const auto posted = grid->postedAccessibilityNotifications().size();
    grid->accessibilityItems()[6]->accessibilityPerformAction("AXPick");
    EXPECT_EQ((std::vector<long>{3, 1, 6}), grid->selectedSnapshotIndexes());
    EXPECT_EQ(posted + 1, grid->postedAccessibilityNotifications().size());
    const int deletes = list.deletes;
    grid->accessibilityItems()[2]->accessibilityPerformAction("AXDelete");
    EXPECT_EQ(std::vector<long>{2}, grid->selectedSnapshotIndexes());
    EXPECT_EQ(deletes + 1, list.deletes);
}

// Names as a ".vmsd" may hold them, and a thousand snapshots: both views lay out, draw,
// select and answer without a crash.
TEST(KXVMSnapshotViewsTest, OddNamesAndManySnapshots)
{
    NSAutoreleasePool pool;
    const std::string badUTF8 = "caf\xc3";
    const struct {
        std::vector<std::string> names;
    } cases[] = {
        {{"a/b", "..", badUTF8, std::string(10240, 'n'), ""}},
        {std::vector<std::string>(1000, "snapshot")},
    };
    for (const auto &c : cases) {
        ScriptedList list;
        list.names = c.names;
        for (size_t i = 0; i < c.names.size(); i++) {
            list.stamps.push_back(1.7e9 - (double)i * 86400);
        }
        auto *grid = new KXVMSnapshotGridView;
        grid->initWithFrame(NSMakeRect(0, 0, 500, 300));
        auto *table = new KXVMSnapshotTableView;
        table->initWithFrame(NSMakeRect(0, 0, 300, 300));
        for (KXVMSnapshotView *view : std::initializer_list<KXVMSnapshotView *>{grid, table}) {
            view->setSnapshotDataSource(&list);
            view->setSnapshotDelegate(&list);
            view->reloadData();
            view->setSelectedSnapshotIndexes({(long)c.names.size() - 1, 5000, -3});
            EXPECT_EQ(std::vector<long>{(long)c.names.size() - 1}, view->selectedSnapshotIndexes());
            view->view()->drawRect(view->view()->bounds());
        }
        grid->selectAll(nullptr);
        EXPECT_EQ(c.names.size(), grid->selectedSnapshotIndexes().size());
        for (long row = 0; row < table->numberOfRowsInTableView(); row++) {
            EXPECT_NE(nullptr, table->objectValueForRow(row));
        }
        grid->release();
        table->release();
    }
}

// A header row is 25 high and shows its text in white over its grey shading from 10 points in,
// across the table's width; a snapshot row below it is 50 high and shows its name and
// timestamp. Drawn into a bitmap (no window server, so each character is a block of the
// font's advance), the characters are their colour where the text drawing puts them, the
// header's space and the rest of its row the shading's grey.
TEST(KXVMSnapshotTableTest, AHeaderRowShowsItsTextOverItsShadingAndASnapshotRowItsNameAndTime)
{
    NSAutoreleasePool pool;
    ScriptedList list;
    list.names = {"Installed"};
    list.stamps = {NSDate::date()->timeIntervalSince1970() - 10 * 86400.0};
    auto *table = new KXVMSnapshotTableView;
    table->initWithFrame(NSMakeRect(0, 0, 300, 75));
    table->setSnapshotDataSource(&list);
    table->reloadData();
    ASSERT_EQ((std::vector<std::string>{"One Week or Older", ""}), table->rowHeaders());
    EXPECT_EQ((NSRect{{0, 25}, {300, 50}}), table->rectOfRow(1));
    NSBitmapImageRep *bitmap = NSBitmapImageRep::imageRepWithPixels(
        300, 75, std::vector<unsigned char>(size_t(300) * 75 * 4, 0));
    ASSERT_NE(nullptr, bitmap);
    NSGraphicsContext::saveGraphicsState();
    NSGraphicsContext::setCurrentContext(NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap));
    table->drawRect(table->bounds());
    NSGraphicsContext::restoreGraphicsState();
    // The bitmap's rows run from the top; the table's rows (unflipped here) from its bottom, so
    // the header lies in the bitmap's last 25 rows.
    const auto grey = [&](double x, double y) {
        const unsigned char *p =
            bitmap->bitmapBytes() + size_t(74 - std::lround(y)) * bitmap->bytesPerRow() +
            size_t(std::lround(x)) * 4;
        return (int(p[0]) + p[1] + p[2]) / 3;
    };
    NSFont *font = NSFont::boldSystemFontOfSize(12);
    const double advance = font->advance(), middle = 12.5;
    const std::string text = "One Week or Older";
    for (size_t i = 0; i < text.size(); i++) {
        SCOPED_TRACE(i);
        const double x = 10 + (double(i) + 0.5) * advance;
        if (text[i] == ' ') {
            EXPECT_LT(grey(x, middle), 140);
        } else {
            EXPECT_EQ(255, grey(x, middle));
        }
    }
    EXPECT_LT(grey(5, middle), 140) << "left of the text";
    EXPECT_GT(grey(5, middle), 90);
    EXPECT_LT(grey(10 + (double(text.size()) + 1) * advance, middle), 140) << "right of the text";

    // The snapshot row: its 71-wide screenshot's place left empty (no screenshot here), then
    // from x 94 the name in black over the timestamp in dark grey, the two lines centred in
    // the row's height less 1.5 (the table's y runs down).
    const auto alpha = [&](double x, double y) {
        return int(bitmap->bitmapBytes()[size_t(74 - std::lround(y)) * bitmap->bytesPerRow() +
                                         size_t(std::lround(x)) * 4 + 3]);
    };
    const double nameHeight = NSFont::systemFontOfSize(14)->lineHeight();
    const double stampHeight = NSFont::systemFontOfSize(12)->lineHeight();
    const double top = 25 + std::round((50 - nameHeight - stampHeight) / 2) - 1.5;
    const double nameX = 94 + NSFont::systemFontOfSize(14)->advance() / 2;
    const double stampX = 94 + NSFont::systemFontOfSize(12)->advance() / 2;
    EXPECT_EQ(255, alpha(nameX, top + nameHeight / 2));
    EXPECT_EQ(0, grey(nameX, top + nameHeight / 2));
    EXPECT_EQ(255, alpha(stampX, top + nameHeight + stampHeight / 2));
    EXPECT_EQ(84, grey(stampX, top + nameHeight + stampHeight / 2));
    EXPECT_EQ(0, alpha(60, 50)) << "the screenshot's place";
    EXPECT_EQ(0, alpha(90, top + nameHeight / 2)) << "left of the name";
    table->release();
}

// The list's age groups, on a clock set to a fixed "now" in a fixed time zone.
TEST(KXVMSnapshotTableTest, AgeGroups)
{
    NSAutoreleasePool pool;
    const double now = 1798751107;  // 2026-12-31 21:05:07 UTC
    NSDateSetClock([=] { return now; });
    const char *tz = getenv("TZ");
    const std::string oldTZ = tz != nullptr ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const struct {
        std::vector<int> ages;
        std::vector<std::string> rows;
    } cases[] = {
        {{0, 3, 8, 10, 40}, {"", "", "One Week or Older", "", "", "One Month or Older", ""}},
        {{7, 30, 31}, {"", "One Week or Older", "", "One Month or Older", ""}},
        {{40, 0, 8}, {"One Month or Older", "", "", "One Week or Older", ""}},
    };
    for (const auto &c : cases) {
        ScriptedList list;
        for (int age : c.ages) {
            list.names.push_back("s" + std::to_string(age));
            list.stamps.push_back(now - age * 86400.0);
        }
        auto *table = new KXVMSnapshotTableView;
        table->initWithFrame(NSMakeRect(0, 0, 300, 300));
        table->setSnapshotDataSource(&list);
        table->setSnapshotDelegate(&list);
        table->reloadData();
        EXPECT_EQ(c.rows, table->rowHeaders());
        // Selecting nothing keeps a snapshot row; a header row is never selected.
        table->setSelectedSnapshotIndexes({});
        ASSERT_EQ(1u, table->selectedRowIndexes().size());
        EXPECT_FALSE(table->isGroupRow(*table->selectedRowIndexes().begin()));
        for (long row = 0; row < (long)c.rows.size(); row++) {
            if (table->isGroupRow(row)) {
                table->selectRowIndexes({row}, false);
                EXPECT_FALSE(table->selectedRowIndexes().count(row)) << row;
                EXPECT_EQ(25, table->heightOfRow(row));
            }
        }
        table->release();
    }
    NSDateSetClock(nullptr);
    if (tz != nullptr) {
        setenv("TZ", oldTZ.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// A window controller over the fixture's document, its delegate the application's.
class KXVMSnapshotWindowTest : public KXVMSnapshotDocumentTest {
protected:
    void SetUp() override
    {
        KXVMSnapshotDocumentTest::SetUp();
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(KXVMSnapshotViewStyleKey);
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(KXVMSnapshotShowAllKey);
        delegate = (new KXDocumentDelegate)->initWithDocument(document);
        document->setDelegate(delegate);
        NSRelease(controller);
        controller =
            static_cast<KXVMSnapshotController *>(delegate->snapshotController()->retain());
    }
    // The tree's answers still on their way (screenshots, renames) arrive first.
    void TearDown() override
    {
        Passes(50);
        KXVMSnapshotDocumentTest::TearDown();
    }
    void BeforeHomeTearDown() override
    {
        document->setDelegate(nullptr);
        NSRelease(delegate);
        KXVMSnapshotDocumentTest::BeforeHomeTearDown();
    }
    KXVMSnapshotWindowController *Show()
    {
        delegate->showSnapshots();
        auto *window = dynamic_cast<KXVMSnapshotWindowController *>(
            document->windowControllerForClass(KXVMSnapshotWindowController::Class()));
        EXPECT_NE(nullptr, window);
        return window;
    }
    std::vector<int> Listed(KXVMSnapshotWindowController *w) { return Uids(w->snapshots()); }
    void Select(KXVMSnapshotWindowController *w, const std::vector<int> &uids)
    {
        std::vector<long> indexes;
        for (int uid : uids) {
            indexes.push_back(w->indexOfSnapshotWithUID(DUISnapshotUID::uidWithUID(uid)));
        }
        w->snapshotView()->setSelectedSnapshotIndexes(indexes);
    }
    KXDocumentDelegate *delegate = nullptr;
};

// The same over a VM whose snapshots taken while it runs keep its running state, recorded
// powered on with a main memory file, as a VM process that keeps memory takes them.
class KXVMSnapshotRunningWindowTest : public KXVMSnapshotWindowTest {
protected:
    KXVMSnapshotRunningWindowTest() { switches = {"ombrix.test.snapshotMemory=1"}; }
    void TearDown() override
    {
        if (vm != nullptr) {
            LeaveNothingRunning();
        }
        KXVMSnapshotWindowTest::TearDown();
    }
    void PowerOn()
    {
        vm->setPowerState(1, false);
        ASSERT_TRUE(Reaches(1));
    }
    // The type the ".vmsd" records for the snapshot with the uid (its "snapshotN.type"); ""
    // when no snapshot has the uid.
    std::string RecordedType(int uid)
    {
        const std::string entry = EntryKey(uid);
        if (entry.empty()) {
            return "";
        }
        const std::string vmsd = ReadFile(VmsdPath());
        const std::string key = "\n" + entry + ".type = \"";
        const size_t type = vmsd.find(key);
        if (type == std::string::npos) {
            return "0";  // the format's default, left out
        }
        const size_t value = type + key.size();
        return vmsd.substr(value, vmsd.find('"', value) - value);
    }
};

// The window's toolbar: its default items; its Rollback and Snapshots items switch the style
// (the button bar goes and comes back) and show as selected; Take Snapshot opens the take
// sheet and SnapWarden Settings its sheet on the window.
TEST_F(KXVMSnapshotWindowTest, TheToolbarSwitchesTheStylesAndReachesTakeAndSnapWarden)
{
    Take("one");
    Take("two");
    ASSERT_TRUE(Counts(2));
    KXVMSnapshotWindowController *w = Show();
    ASSERT_NE(nullptr, w);
    NSToolbar *toolbar = w->window()->toolbar();
    ASSERT_NE(nullptr, toolbar) << "the window has no toolbar";
    EXPECT_EQ("KXVMSnapshotWindowToolbar", toolbar->identifier());
    std::string items;
    for (NSToolbarItem *item : toolbar->items()) {
        items += (items.empty() ? "" : " ") + item->itemIdentifier();
    }
    EXPECT_EQ(
        "toolbar-snapshot-create NSToolbarSeparatorItem toolbar-snapshots toolbar-rollback "
        "NSToolbarSpaceItem toolbar-view toolbar-action-menu NSToolbarFlexibleSpaceItem "
        "toolbar-snapwarden-settings",
        items);
    EXPECT_EQ(w->viewControl(), toolbar->itemWithIdentifier("toolbar-view")->view());
    EXPECT_EQ("Snapshots", toolbar->itemWithIdentifier("toolbar-snapshots")->paletteLabel());
    // The user clicks a toolbar item.
    auto click = [&](const char *identifier) {
        NSToolbarItem *item = toolbar->itemWithIdentifier(identifier);
        return item != nullptr && NSApplicationSendAction(item->action(), item->target(), item);
    };

    const NSRect b = w->backgroundView()->bounds();
    const CGFloat h = w->buttonBar()->frame().size.height;
    EXPECT_EQ(w->backgroundView(), w->buttonBar()->superview());
    EXPECT_EQ(h, w->scrollView()->frame().origin.y);
    EXPECT_EQ(b.size.height - h, w->scrollView()->frame().size.height);
    EXPECT_EQ("toolbar-snapshots", toolbar->selectedItemIdentifier());
    EXPECT_EQ(0, Uids(w->selectedUIDs())[0]) << "the current state first";

    ASSERT_TRUE(click("toolbar-rollback"));
    EXPECT_EQ(KXVMSnapshotShowStyleRollback, w->showStyle());
    EXPECT_EQ(nullptr, w->buttonBar()->superview());
    EXPECT_EQ(b.origin.y, w->scrollView()->frame().origin.y);
    EXPECT_EQ(b.size.height, w->scrollView()->frame().size.height);
    EXPECT_EQ("toolbar-rollback", toolbar->selectedItemIdentifier());
    ASSERT_TRUE(click("toolbar-snapshots"));
    EXPECT_EQ(KXVMSnapshotShowStyleSnapshots, w->showStyle());
    EXPECT_EQ(w->backgroundView(), w->buttonBar()->superview());
    EXPECT_EQ(h, w->scrollView()->frame().origin.y);
    EXPECT_EQ("toolbar-snapshots", toolbar->selectedItemIdentifier());

    // The document's menu road to the rollback style keeps the one window.
    delegate->showRollback();
    EXPECT_EQ(w, document->windowControllerForClass(KXVMSnapshotWindowController::Class()));
    EXPECT_EQ("toolbar-rollback", toolbar->selectedItemIdentifier());

    w->window()->makeKeyAndOrderFront(nullptr);
    const size_t shown = user.unanswered().size();
    ASSERT_TRUE(click("toolbar-snapshot-create"));
    ASSERT_EQ(shown + 1, user.unanswered().size());
    EXPECT_TRUE(controller->confirmTakeSnapshotSheet()->isVisible());
    ASSERT_TRUE(ClickTakeSheet("Cancel"));
    Passes(20);
    EXPECT_EQ(2, tree->snapshotCount());

    ASSERT_TRUE(click("toolbar-snapwarden-settings"));
    ASSERT_EQ(shown + 2, user.unanswered().size());
    NSWindow *sheet = w->window()->attachedSheet();
    ASSERT_NE(nullptr, sheet);
    EXPECT_NE(nullptr,
              dynamic_cast<KXVMSnapshotSettingsWindowController *>(sheet->windowController()));
    NSApp->endSheet(sheet, 0);
}

// The view style is stored at closing; only "list" gives the list.
TEST_F(KXVMSnapshotWindowTest, TheViewStyleSurvivesAReopen)
{
    KXVMSnapshotWindowController *w = Show();
    ASSERT_NE(nullptr, w);
    EXPECT_NE(nullptr, dynamic_cast<KXVMSnapshotGridView *>(w->snapshotView()));
    w->viewControl()->setSelectedSegment(1);
    w->changeView(w->viewControl());
    EXPECT_NE(nullptr, dynamic_cast<KXVMSnapshotTableView *>(w->snapshotView()));
    w->close();
    auto *stored = dynamic_cast<NSString *>(
        NSUserDefaults::standardUserDefaults()->objectForKey(KXVMSnapshotViewStyleKey));
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ("list", stored->UTF8String());
    const struct {
        const char *stored;
        bool list;
    } cases[] = {{"list", true}, {"grid", false}, {"List", false}, {"", false}};
    for (const auto &c : cases) {
        NSUserDefaults::standardUserDefaults()->setObject(String(c.stored),
                                                          KXVMSnapshotViewStyleKey);
        auto *again = (new KXVMSnapshotWindowController)->init();
        again->setDocument(document);
        again->window();
        EXPECT_EQ(c.list, dynamic_cast<KXVMSnapshotTableView *>(again->snapshotView()) != nullptr)
            << c.stored;
        again->setDocument(nullptr);
        again->release();
    }
}

// A closed Snapshots window leaves its document, so the document's windows, shown again at a
// power on or resume, do not bring it back.
TEST_F(KXVMSnapshotWindowTest, AClosedWindowLeavesItsDocument)
{
    KXVMSnapshotWindowController *w = Show();
    ASSERT_NE(nullptr, w);
    w->window()->performClose(nullptr);
    EXPECT_EQ(nullptr, document->windowControllerForClass(KXVMSnapshotWindowController::Class()));
}

// The lists by style and "ShowAllSnapshots", which reloads every window; SnapWarden, hidden
// and replay snapshots are only in the full list, the rollback list keeps SnapWarden ones.
TEST_F(KXVMSnapshotWindowTest, ListsAndShowAll)
{
    const int plain = Take("plain");
    const int warden = Take("warden");
    const int hidden = Take("hidden");
    const int replay = Take("replay");
    ASSERT_TRUE(Counts(4));
    SetFlags(warden, 8);
    SetFlags(hidden, 1);
    ASSERT_NO_FATAL_FAILURE(MarkReplay(replay));
    ASSERT_TRUE(Wait([&] { return controller->userSnapshots()->count() == 2; }));
    KXVMSnapshotWindowController *w = Show();
    auto *other = (new KXVMSnapshotWindowController)->init();
    other->setDocument(document);
    other->window();
    EXPECT_EQ((std::vector<int>{0, plain}), Listed(w));
    EXPECT_EQ(2, w->snapshotsCount());
    w->setOnlyShowUserSnapshots(false);
    EXPECT_EQ((std::vector<int>{0, replay, hidden, warden, plain}), Listed(w));
    for (KXVMSnapshotWindowController *each : {w, other}) {
        auto *grid = dynamic_cast<KXVMSnapshotGridView *>(each->snapshotView());
        ASSERT_NE(nullptr, grid);
        EXPECT_EQ(5u, grid->accessibilityItems().size()) << "reloaded";
    }
    w->showRollback(nullptr);
    EXPECT_EQ((std::vector<int>{0, warden, plain}), Listed(w));
    w->setOnlyShowUserSnapshots(true);
    other->setDocument(nullptr);
    other->release();
}

// The context menu and the validation by selection; double clicks; deleting the current
// state with two snapshots deletes the two after the multiple question.
TEST_F(KXVMSnapshotWindowTest, MenusDoubleClicksAndDelete)
{
    const int one = Take("one");
    const int two = Take("two");
    ASSERT_TRUE(Counts(2));
    SetFlags(two, 8);
    KXVMSnapshotWindowController *w = Show();
    w->setOnlyShowUserSnapshots(false);
    const struct {
        std::vector<int> selection;
        std::vector<std::string> titles;
    } cases[] = {
        {{0}, {"Take Snapshot..."}},
        {{one}, {"Restore Snapshot...", "Delete Snapshot..."}},
        {{two}, {"Restore Snapshot...", "Delete Snapshot...", "Keep Snapshot"}},
        {{one, two}, {"Delete Snapshot..."}},
    };
    for (const auto &c : cases) {
        Select(w, c.selection);
        EXPECT_EQ(c.titles, Titles(w->contextMenu())) << c.selection.size();
        for (NSMenuItem *item : w->contextMenu()->itemArray()) {
            if (item->action() != sel_registerName("takeSnapshot:")) {
                EXPECT_TRUE(w->validateUserInterfaceItem(item)) << item->title();
            }
        }
    }
    auto *restore =
        (new NSMenuItem)->initWithTitle("r", sel_registerName("restoreSelectedSnapshot:"), "");
    Select(w, {0});
    EXPECT_FALSE(w->validateUserInterfaceItem(restore));
    restore->release();

    Select(w, {one, two});
    w->selectionWasDoubleClickedInSnapshotView(nullptr);
    Passes(5);
    EXPECT_EQ(0u, user.unanswered().size()) << "two selected: nothing";
    Select(w, {one});
    user.answerAlert(1);  // the restore question's Cancel
    w->selectionWasDoubleClickedInSnapshotView(nullptr);
    ASSERT_TRUE(Wait([&] { return user.pendingAnswers() == 0; })) << "the restore question";
    Passes(20);
    EXPECT_EQ(two, Uid(tree->currentSnapshot()));
    Select(w, {0});
    w->window()->makeKeyAndOrderFront(nullptr);
    w->selectionWasDoubleClickedInSnapshotView(nullptr);
    ASSERT_TRUE(Wait([&] {
        return controller->confirmTakeSnapshotSheet() != nullptr && user.unanswered().size() == 1;
    })) << ::testing::PrintToString(user.unanswered());
    ASSERT_TRUE(ClickTakeSheet("Cancel"));

    Select(w, {0, one, two});
    user.answerAlert(1);  // Delete
    w->deleteSelectedSnapshot(nullptr);
    ASSERT_TRUE(Counts(0));
    Passes(100);
}

// The detail pane: the counts of a multiple selection, a name and notes typed into its fields
// read back from the ".vmsd",
// the size range with ".vmem" files as the minimum, the current state's status. The
// snapshots are taken running, so that they have main memory files.
TEST_F(KXVMSnapshotRunningWindowTest, TheDetailPane)
{
    PowerOn();
    const int one = Take("one");
    const int two = Take("two");
    ASSERT_TRUE(Counts(2));
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
    KXVMSnapshotWindowController *w = Show();
    const struct {
        std::vector<int> selection;
        const char *name;
        int type;
    } cases[] = {
        {{0, one}, "1 Snapshot", KXVMSnapshotDetailMultiple},
        {{0, one, two}, "2 Snapshots", KXVMSnapshotDetailMultiple},
        {{one}, "one", KXVMSnapshotDetailSnapshot},
    };
    for (const auto &c : cases) {
        Select(w, c.selection);
        KXVMSnapshotDetailViewController *detail = w->detailViewController();
        ASSERT_NE(nullptr, detail);
        EXPECT_EQ(c.type, detail->viewType());
        ASSERT_NE(nullptr, detail->name());
        EXPECT_EQ(c.name, detail->name()->UTF8String());
    }
    Select(w, {0});
    EXPECT_EQ(KXVMSnapshotDetailCurrentState, w->detailViewController()->viewType());
    EXPECT_EQ("Powered off", w->detailViewController()->timestamp());
    EXPECT_EQ("-", w->detailViewController()->fileSize()->UTF8String());

    // Sizes: every existing file counts for the maximum, ".vmem" ones for the minimum too.
    Select(w, {one});
    DUISnapshot *snapshot = tree->snapshotWithUID(DUISnapshotUID::uidWithUID(one));
    NSMutableArray *files = snapshot->filePaths();
    ASSERT_GT(files->count(), 0) << "the snapshot's files";
    const std::string folder = w->snapshotsDirectory();
    uint64_t expectMin = 0, expectMax = 0;
    std::string memory;
    for (CFIndex i = 0; i < files->count(); i++) {
        const std::string name = static_cast<NSString *>(files->objectAtIndex(i))->UTF8String();
        struct stat info;
        if (stat((folder + "/" + name).c_str(), &info) == 0) {
            expectMax += (uint64_t)info.st_size;
            if (name.size() > 5 && name.substr(name.size() - 5) == ".vmem") {
                expectMin += (uint64_t)info.st_size;
                memory = name;
            }
        }
    }
    ASSERT_FALSE(memory.empty()) << "the main memory file among the snapshot's files";
    EXPECT_GT(expectMin, 0u);
    EXPECT_GT(expectMax, expectMin) << "the checkpoint and disks count for the maximum only";
    const struct {
        const char *grown;  // a file grown by 3000 bytes before asking anew
        uint64_t more;      // what that adds to both sizes
    } growths[] = {
        {nullptr, 0},
        {"grown.vmem", 0},  // a file the snapshot does not name is not counted
        {"", 3000},         // its own main memory file
    };
    for (const auto &g : growths) {
        if (g.grown != nullptr) {
            std::ofstream(folder + "/" + (*g.grown != '\0' ? g.grown : memory), std::ios::app)
                << std::string(3000, 'm');
        }
        expectMin += g.more;
        expectMax += g.more;
        uint64_t minSize = 1, maxSize = 1;
        w->fileSizeForSnapshotWithUID(DUISnapshotUID::uidWithUID(one), &minSize, &maxSize);
        EXPECT_EQ(expectMin, minSize) << (g.grown != nullptr ? g.grown : "-");
        EXPECT_EQ(expectMax, maxSize) << (g.grown != nullptr ? g.grown : "-");
    }

    // The user types a new name into the pane's name field and leaves it: the rename
    // reaches the ".vmsd".
    auto type = [&](NSTextField *field, const char *text) {
        field->selectText(nullptr);
        ASSERT_NE(nullptr, field->currentEditor()) << text << ": the field takes no typing";
        field->clearText();
        field->insertText(text);
        ASSERT_TRUE(w->window()->makeFirstResponder(nullptr)) << text;
    };
    type(w->detailViewController()->nameField(), "renamed");
    ASSERT_TRUE(Wait([&] {
        return ReadFile(VmsdPath()).find("displayName = \"renamed\"") != std::string::npos;
    })) << ReadFile(VmsdPath());
    // The notes go with the name the tree holds: the renamed one once it is read back.
    ASSERT_TRUE(Wait([&] {
        DUISnapshot *s = tree->snapshotWithUID(DUISnapshotUID::uidWithUID(one));
        return s != nullptr && s->displayName() != nullptr &&
               std::string(s->displayName()->UTF8String()) == "renamed";
    }));
    type(w->detailViewController()->notesField(), "with notes");
    ASSERT_TRUE(Wait([&] {
        return ReadFile(VmsdPath()).find("description = \"with notes\"") != std::string::npos;
    }));
    EXPECT_NE(std::string::npos, ReadFile(VmsdPath()).find("displayName = \"renamed\""));
}

// Screenshots: one request per snapshot with the blank cell meanwhile; when they come, a
// snapshot taken running shows them at the cell's width, one taken powered off the off
// picture; live screenshots that come after the VM suspended change nothing.
TEST_F(KXVMSnapshotRunningWindowTest, Screenshots)
{
    const int off = Take("off");
    PowerOn();
    const int running = Take("running");
    ASSERT_TRUE(Counts(2));
    EXPECT_EQ("0", RecordedType(off));
    EXPECT_EQ("1", RecordedType(running)) << ReadFile(VmsdPath());
    KXVMSnapshotWindowController *w = Show();
    ASSERT_NE(nullptr, w);

    std::vector<unsigned char> rgba(640 * 480 * 4, 90);
    for (size_t alpha = 3; alpha < rgba.size(); alpha += 4) {
        rgba[alpha] = 255;
    }
    auto *picture = (new NSImage)->initWithSize({640, 480});
    picture->addRepresentation(NSBitmapImageRep::imageRepWithPixels(640, 480, rgba));
    const struct {
        int uid;
        int powerState;  // of the cell, as the views draw it
        bool shown;      // the screenshot rather than the off picture
    } cases[] = {{off, 2, false}, {running, 1, true}};
    for (const auto &c : cases) {
        DUISnapshotUID *uid = DUISnapshotUID::uidWithUID(c.uid);
        EXPECT_EQ(w->blankCell(), w->screenshotCellForSnapshotWithUID(uid));
        EXPECT_EQ(w->blankCell(), w->screenshotCellForSnapshotWithUID(uid));
        const std::vector<int> cached = w->cachedScreenshotUIDs();
        EXPECT_EQ(1, std::count(cached.begin(), cached.end(), c.uid)) << "asked once";

        NSMutableArray *images = NSMutableArray::array();
        images->addObject(picture);
        auto *empty = (new NSImage)->initWithSize({0, 0});
        images->addObject(empty);  // an undecodable screenshot is left out
        empty->release();
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setAnyObject(uid, "snapshotScreenshotUID");
        info->setAnyObject(images, "snapshotScreenshotArray");
        NSNotificationCenter::defaultCenter()->postNotificationName(
            kxVMSnapshotControllerScreenshotDidLoad, document, info);
        KXVMScreenshotCell *cell = w->screenshotCellForSnapshotWithUID(uid);
        ASSERT_NE(w->blankCell(), cell) << c.uid;
        EXPECT_EQ(c.powerState, cell->powerState()) << c.uid;
        ASSERT_EQ(1u, cell->images().size()) << c.uid;
        if (!c.shown) {
            EXPECT_EQ(VMImageCellSharedImage1(), cell->images()[0]);
            continue;
        }
        // 640 x 480 drawn at 164 x 123, into pixels of that size.
        NSImage *shown = cell->images()[0];
        EXPECT_EQ(164, shown->size().width);
        EXPECT_EQ(123, shown->size().height);
        ASSERT_EQ(1u, shown->representations().size());
        auto *bitmap = dynamic_cast<NSBitmapImageRep *>(shown->representations()[0]);
        ASSERT_NE(nullptr, bitmap);
        EXPECT_EQ(164u, bitmap->pixelsWide());
        EXPECT_EQ(123u, bitmap->pixelsHigh());
        ASSERT_EQ(164u * 123u * 4u, bitmap->bitmapData().size());
        EXPECT_EQ(90, bitmap->bitmapData()[(61 * 164 + 82) * 4]) << "the screenshot's colour";
    }

    // The VM suspends: live screenshots asked for while it ran and answered late change
    // nothing.
    vm->setPowerState(3, false);
    ASSERT_TRUE(Reaches(3));
    ASSERT_TRUE(Wait([&] {
        return w->screenshotCellForSnapshotWithUID(DUISnapshotUID::uidWithUID(0))->powerState() ==
               3;
    }));
    KXVMScreenshotCell *current =
        w->screenshotCellForSnapshotWithUID(DUISnapshotUID::uidWithUID(0));
    const std::vector<NSImage *> suspendImages = current->images();
    NSMutableArray *late = NSMutableArray::array();
    auto *item = new DUIVMScreenshotItem;
    item->setImage(picture);
    late->addObject(item);
    item->release();
    picture->release();
    w->onLiveScreenshotsDone(late);
    EXPECT_EQ(current, w->screenshotCellForSnapshotWithUID(DUISnapshotUID::uidWithUID(0)));
    EXPECT_EQ(3, current->powerState());
    EXPECT_EQ(suspendImages, current->images());
}

// Dragged screenshots land in the folder under a free name made from the snapshot's name as
// one path component, whatever the name in the ".vmsd" holds; nothing lands outside it.
TEST_F(KXVMSnapshotWindowTest, DraggedScreenshotsLandInTheFolder)
{
    const int one = Take("one");
    ASSERT_TRUE(Counts(1));
    KXVMSnapshotWindowController *w = Show();
    ombrix::test::TempDir outside;
    const std::string drop = outside.path() + "/drop";
    ASSERT_EQ(0, mkdir(drop.c_str(), 0755));
    std::vector<unsigned char> rgba(4 * 4 * 4, 200);
    auto *picture = (new NSImage)->initWithSize(NSMakeSize(4, 4));
    picture->addRepresentation(NSBitmapImageRep::imageRepWithPixels(4, 4, rgba));
    const struct {
        std::string name;
        std::vector<std::string> written;
    } cases[] = {
        {"one", {"one.png"}},
        {"one", {"one 2.png"}},  // the first name is taken now
        {"a/../../b", {"a-..-..-b.png"}},
        {"..", {"..-.png"}},
        {std::string(10240, 'x'), {}},  // no free name of a file name's length
    };
    for (const auto &c : cases) {
        controller->renameSnapshotWithUID(DUISnapshotUID::uidWithUID(one), String(c.name),
                                          String(""));
        ASSERT_TRUE(Wait([&] {
            DUISnapshot *s = tree->snapshotWithUID(DUISnapshotUID::uidWithUID(one));
            return s != nullptr && s->displayName() != nullptr &&
                   s->displayName()->UTF8String() == c.name;
        })) << c.name.substr(0, 20);
        Select(w, {0});
        Select(w, {one});
        VMImageView *view = w->detailViewController()->paneScreenshotView();
        ASSERT_NE(nullptr, view);
        view->cell()->setImages({picture});
        EXPECT_EQ(c.written, view->namesOfPromisedFilesDroppedAtDestination(drop))
            << c.name.substr(0, 20);
    }
    picture->release();
    // Everything written is a regular file directly in the drop folder.
    std::vector<std::string> found = ListDir(drop);
    EXPECT_EQ(4u, found.size()) << ::testing::PrintToString(found);
    EXPECT_EQ((std::vector<std::string>{"drop"}), ListDir(outside.path()));
}

}  // namespace
