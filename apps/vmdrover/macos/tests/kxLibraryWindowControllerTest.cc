// The library window: the rows of the list for own and foreign entries (drag and drop ranges
// included), and, in an application process of its own with the real library store, the rows
// and info panes it shows, the deletion questions and what each answer removes, and quitting
// while an import runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "appHarness.h"
#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitRecorder.h"
#include "appKitTextServer.h"
#include "appKitMenu.h"
#include "appKitToolbar.h"
#include "appKitWindow.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "library/kxBootCampDisk.h"
#include "library/kxLibraryPlaceholderEntry.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "kxController.h"
#include "kxNewVMWindowController.h"
#include "kxLibraryStatusBar.h"
#include "library/kxLibraryBootCampEntry.h"
#include "library/kxLibraryEntries.h"
#include "library/kxLibraryEntryViewController.h"
#include "library/kxLibraryForeignEntries.h"
#include "library/kxLibraryForeignEntriesViewController.h"
#include "library/kxLibraryForeignEntryViewController.h"
#include "library/kxLibraryHomeEntryViewController.h"
#include "library/kxLibraryMultiSelectViewController.h"
#include "library/kxLibrarySplitView.h"
#include "library/kxLibraryWindowController.h"
#include "parallelsImage.h"
#include "scriptedUser.h"
#include "spotlightQuery.h"
#include "testSupport.h"
#include "vmCenterClipView.h"
#include "vmSupportPaths.h"

namespace {

using ns::Text;
using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;
using ombrix::test::ScriptedAppDelegate;

// A folder on a memory volume, whose files cannot go to the Trash; removed at the end.
class MemoryFolder {
public:
    // mkdtemp writes the six X's over in place, so the name has to be a writable array and not a
    // pointer to a literal. If it returns null, path_ stays empty.
    MemoryFolder()
    {
        char name[] = "/dev/shm/kxLibrary-XXXXXX";
        path_ = mkdtemp(name) != nullptr ? name : "";
    }
    ~MemoryFolder()
    {
        // The overload with an error code reports a failure instead of throwing. A destructor is
        // noexcept by default, so an exception from here would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }
    // A VM bundle of that name with its configuration; the bundle's path.
    std::string bundle(const std::string &name) const
    {
        // The configuration lies inside a directory with the bundle's extension, and it is that
        // directory's path that is returned, not the file's: the library's records name bundles by
        // their directory.
        ombrix::test::WriteFile(path_ + "/" + name + ".ombrixvm/vm.rux",
                                "config.version = \"8\"\n");
        return path_ + "/" + name + ".ombrixvm";
    }

private:
    std::string path_;
};

// Writes first row and length, not first and last: "(4, 3)" stands for the positions 4, 5 and 6. A
// length of 0, as in "(0, 0)", leaves no position at all and so means that the drop is refused.
std::string Range(KXLibraryIndexRange range)
{
    return "(" + std::to_string(range.location) + ", " + std::to_string(range.length) + ")";
}

// Row numbers with one space between them, in the order given: {0, 2} becomes "[0 2]" and an empty
// vector "[]". Text makes the expected values in the tables below readable and gives whole lists
// in a failure message.
std::string List(const std::vector<long> &indexes)
{
    std::string text;
    for (long index : indexes) {
        text += (text.empty() ? "" : " ") + std::to_string(index);
    }
    return "[" + text + "]";
}

// ---- Rows ----

TEST(KXLibraryListLayoutTest, RowsHomeAndLastDraggableRow)
{
    // A layout is {own, foreign, group shown, group expanded}. The fifth row adds up as 2 own + 1
    // header + 2 foreign + 1 separator + 1 Home = 7 items, so Home has index 6. The largest drag
    // row equals Home's index, except when Home is alone: there it is 1 although Home is row 0.
    const struct {
        KXLibraryListLayout layout;
        long items, home, maxDrag;
    } cases[] = {
        {{3, 0, false, false}, 5, 4, 4},  // 3 entries, separator, Home
        {{0, 0, false, false}, 1, 0, 1},  // Home alone, no separator
        {{0, 0, true, false}, 3, 2, 2},   // the group's header, separator, Home
        {{2, 4, true, false}, 5, 4, 4},   // collapsed: the foreign entries are not rows
        {{2, 2, true, true}, 7, 6, 6},    // 2 own, header, 2 foreign, separator, Home
        {{2, 2, false, true}, 4, 3, 3},   // a group not shown has no rows
    };
    for (const auto &c : cases) {
        // EXPECT failures don't stop the loop, so the trace tells which layout a failed line
        // belongs to.
        SCOPED_TRACE(std::to_string(c.layout.own) + " own, " + std::to_string(c.layout.foreign) +
                     " foreign");
        EXPECT_EQ(c.items, c.layout.itemCount());
        EXPECT_EQ(c.home, c.layout.homeIndex());
        EXPECT_EQ(c.maxDrag, c.layout.maxDragIndex());
    }
}

// Rows of {3 own, 2 foreign, shown and expanded}: 0-2 own, 3 the header, 4-5 foreign, 6 the
// separator, 7 Home.
TEST(KXLibraryListLayoutTest, DraggedRowsMoveOnlyWithinTheirOwnSection)
{
    const KXLibraryListLayout layout{3, 2, true, true};
    // The row where the drag starts decides the section. "carried" is what is left of the dragged
    // rows once those of other sections are taken out, and "range" gives the positions between
    // rows where they may be dropped. Three own rows have four such positions, 0 to 3, hence "(0,
    // 4)"; the two foreign rows have 4, 5 and 6, hence "(4, 3)".
    const struct {
        std::vector<long> dragged;
        long start;
        const char *carried;
        const char *range;
    } cases[] = {
        {{0, 2}, 0, "[0 2]", "(0, 4)"},
        {{1, 4}, 1, "[1]", "(0, 0)"},  // an own row onto the foreign rows: refused
        {{4, 5}, 4, "[4 5]", "(4, 3)"},
        {{4, 1}, 5, "[4]", "(0, 0)"},  // a foreign drag carrying an own row: refused
        {{3}, 3, "[]", "(0, 0)"},      // the header does not move
        {{7}, 7, "[]", "(0, 0)"},      // nor Home
        {{6}, 6, "[]", "(0, 0)"},      // nor the separator
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start));
        // The two answers are independent: for {1, 4} started at row 1 the carried list is still
        // [1], while the range is already empty. A caller that looked at the carried rows alone
        // would take this drag for a valid one.
        EXPECT_EQ(c.carried, List(layout.dragIndexes(c.dragged, c.start)));
        EXPECT_EQ(c.range, Range(layout.dropRangeForIndexes(c.dragged, c.start)));
    }
}

TEST(KXLibraryListLayoutTest, DroppedFilesLandInTheirSectionAndAMixAnywhere)
{
    // Here nothing is dragged from the list itself; the two flags say which kinds of file come
    // from outside. With 3 own and 2 foreign entries shown, the foreign section starts below the
    // header at 3 + 1 = 4 and has 2 + 1 = 3 positions. A mix gets the whole span from 0 to 6,
    // since dropTargets later gives each kind its own place.
    const struct {
        KXLibraryListLayout layout;
        bool own, foreign;
        const char *range;
    } cases[] = {
        {{3, 2, true, true}, true, false, "(0, 4)"},
        {{3, 2, true, true}, false, true, "(4, 3)"},
        {{3, 2, true, true}, true, true, "(0, 7)"},
        {{3, 2, true, false}, false, true, "(4, 1)"},   // collapsed: just below the header
        {{3, 0, false, false}, false, true, "(0, 4)"},  // no group shown: the whole list
        {{3, 0, false, false}, false, false, "(0, 4)"},
        {{0, 0, false, false}, false, false, "(0, 1)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.own ? "own " : "") + (c.foreign ? "foreign" : ""));
        EXPECT_EQ(c.range, Range(c.layout.dropRangeForFiles(c.own, c.foreign)));
    }
}

TEST(KXLibraryListLayoutTest, ADropRowSplitsIntoTheOwnAndTheForeignTarget)
{
    // A row up to 3 is an own position as it stands, and the foreign target is then 0. From row 4
    // on the own target stays at the end, 3, and the foreign one is the row less 4: row 5 gives 1.
    // Row 9 lies past the last entry and is held at 2, the number of foreign entries.
    const KXLibraryListLayout layout{3, 2, true, true};
    const struct {
        long row, own, foreign;
    } cases[] = {{0, 0, 0}, {3, 3, 0}, {4, 3, 0}, {5, 3, 1}, {6, 3, 2}, {9, 3, 2}};
    for (const auto &c : cases) {
        // No case expects -1, so a target that dropTargets leaves unwritten shows up as a mismatch
        // instead of passing by chance.
        long own = -1, foreign = -1;
        layout.dropTargets(c.row, &own, &foreign);
        EXPECT_EQ(c.own, own) << "row " << c.row;
        EXPECT_EQ(c.foreign, foreign) << "row " << c.row;
    }
}

// ---- Home ----

struct HeardText {
    // One call of the text callback: the string, its size and whether it was bold. The tests
    // compare these instead of glyph pixels, which would depend on the fonts of the machine.
    std::string text;
    CGFloat pointSize;
    bool bold;
};
// A global, because the callback is a plain function with no context argument through which a test
// could hand it a list. It keeps its contents between tests, so a test must clear it before the
// drawing it wants to look at.
std::vector<HeardText> heardTexts;

// Records the call and draws nothing, so the pixels a test examines hold no glyphs. The text is
// copied into a std::string here and can be read after the drawing call has returned.
void HearText(cairo_t *, const char *text, const AppKitTextRun *, size_t, CGFloat pointSize,
              bool bold, NSRect, bool, bool, int)
{
    heardTexts.push_back({text, pointSize, bold});
}

// The Home row shows its picture and its title: on the bus as an image and a label named
// "Home", and drawn into the window's pixels, the house's roof, walls and white door where the
// picture lies (its recipe in scripts/draw-images), the title in bold.
TEST(KXLibraryHomeEntryViewControllerTest, TheHomeRowShowsItsPictureAndItsTitle)
{
    NSAutoreleasePool pool;
    ombrix::test::ScopedTextServer server(HearText);
    heardTexts.clear();
    // Adopt takes over the reference that make() hands out, so no release follows. The second Home
    // test below reaches the same balance the long way, with the holder's retaining constructor
    // and then a release.
    NSHolder<VMLibraryEntry> home = NSHolder<VMLibraryEntry>::Adopt(KXLibraryPlaceholderEntry::make());
    // The second argument picks the kind of view: 1 is the list row used here and 0 the info page.
    // For 3 the factory returns null, as the next test checks.
    NSHolder<KXLibraryHomeEntryViewController> row(
        KXLibraryHomeEntryViewController::viewControllerWithEntry(home.get(), 1));
    NSView *view = row->view();
    ASSERT_NE(nullptr, view);
    auto window = NSAdopt((new NSWindow)
                              ->initWithContentRect(NSMakeRect(0, 0, 220, 40),
                                                    NSWindowStyleMaskTitled,
                                                    NSBackingStoreBuffered, false));
    // NSWindow releases itself on close unless told otherwise. The holder owns the window too, so
    // without this line the close() at the end would give up a reference that the holder releases
    // again.
    window->setReleasedWhenClosed(false);
    // The row has exactly the size of the window's content, 220 x 40. The pixel buffer below has
    // that size too, so a frame reported for an element can be used as a place in the buffer once
    // its y is turned round.
    view->setFrame(NSMakeRect(0, 0, 220, 40));
    window->contentView()->addSubview(view);
    window->orderFront(nullptr);

    const AppKitAccessible *elements = nullptr;
    // The elements come back through a pointer to an array that the test reads but does not free.
    // Its frames are copied out here, before the window is drawn or closed.
    const size_t count = AppKit_AccessibleElements(window->windowNumber(), &elements);
    std::vector<std::string> seen;
    NSRect picture{};
    for (size_t i = 0; i < count; i++) {
        // Elements of other roles are passed over, so containers around the two views don't
        // matter. The order does: the comparison below wants the image before the label.
        if (elements[i].role == AppKitAccessibleLabel) {
            seen.push_back(std::string("label ") + elements[i].name);
        } else if (elements[i].role == AppKitAccessibleImage) {
            seen.push_back("image");
            picture = elements[i].frame;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"image", "label Home"}), seen);
    // These are ASSERTs because the sampling below counts in points of a 32 x 32 grid. With
    // another size the points would fall on other parts of the picture, and the colour failures
    // would mislead.
    ASSERT_EQ(32, picture.size.width);
    ASSERT_EQ(32, picture.size.height);

    // The buffer starts as zeros, fully transparent, so a pixel that nothing draws on keeps alpha
    // 0 and fails the alpha check below. Rows are 220 pixels long with the top one first, and a
    // pixel is 0xAARRGGBB.
    std::vector<uint32> pixels(220 * 40, 0);
    const AppKitSurface surface{220, 40, 220, pixels.data()};
    AppKit_DrawWindow(window->windowNumber(), NSMakeRect(0, 0, 220, 40), &surface);
    ASSERT_EQ(1u, heardTexts.size());
    EXPECT_EQ("Home", heardTexts[0].text);
    EXPECT_TRUE(heardTexts[0].bold);
    // Points of the picture's 32 x 32 grid, from its top left, and the colour each has.
    const long left = std::lround(picture.origin.x);
    // Window coordinates count upwards from the bottom and the buffer's rows downwards from the
    // top, so the picture's top row is 40 less its upper edge. A picture 32 high at y = 4 has its
    // upper edge at 36 and starts at row 40 - 36 = 4.
    const long top = 40 - std::lround(picture.origin.y + picture.size.height);
    const struct {
        const char *what;
        int x, y;
        uint32 rgb;  // 0: none of the house
    } kPoints[] = {
        {"roof", 16, 11, 0x286ec8}, {"wall", 10, 22, 0x286ec8}, {"door", 16, 24, 0xffffff},
        {"beside the roof", 3, 6, 0},
    };
    for (const auto &p : kPoints) {
        SCOPED_TRACE(p.what);
        const uint32 at = pixels[size_t(top + p.y) * 220 + size_t(left + p.x)];
        // The point beside the roof may have whatever background the row has; it just must not be
        // the house's blue. This shows that the picture has a shape and is not a filled square.
        if (p.rgb == 0) {
            EXPECT_NE(0x286ec8u, at & 0xffffff) << std::hex << at;
            continue;
        }
        // Alpha is checked exactly and the colours with a tolerance. The mask 0xffffff above
        // leaves alpha out, so it needs this line of its own.
        EXPECT_EQ(0xffu, at >> 24) << std::hex << at;
        // The channels are compared one by one: 0x286ec8 is red 40, green 110, blue 200, and a red
        // from 36 to 44 passes. Comparing the whole number with a tolerance would let a large
        // error in blue pass and refuse a small one in red.
        for (int shift : {16, 8, 0}) {
            // The picture is drawn four times larger and scaled down: a little ringing.
            EXPECT_NEAR(int(p.rgb >> shift & 0xff), int(at >> shift & 0xff), 4)
                << std::hex << at;
        }
    }
    window->close();
    row->closeViewController();
}

// Counts the changes of one key it is told of.
class KeyWatcher : public NSObject {
public:
    // The observer gets the key but not the new value, so a test that cares about the value has to
    // read it from the object, as the one below does after the first report.
    void observeValueForKeyPath(const std::string &keyPath, id) override
    {
        if (keyPath == "isBootCampAvailable") {
            changes++;
        }
    }
    int changes = 0;
};

TEST(KXLibraryHomeEntryViewControllerTest, EveryVMCommandIsOffAndEachDiskReportTellsObservers)
{
    NSAutoreleasePool pool;
    // The constructor of the holder retains, so the reference that came from make() has to be
    // given back by hand. After this block the holder has the one reference the test owns.
    NSHolder<VMLibraryEntry> home;
    {
        VMLibraryEntry *made = KXLibraryPlaceholderEntry::make();
        home = NSHolder<VMLibraryEntry>(made);
        made->release();
    }
    NSHolder<KXLibraryHomeEntryViewController> page(
        KXLibraryHomeEntryViewController::viewControllerWithEntry(home.get(), 0));
    NSHolder<KXLibraryHomeEntryViewController> row(
        KXLibraryHomeEntryViewController::viewControllerWithEntry(home.get(), 1));
    // An unknown kind gives null instead of some default view, so a caller must be ready for it.
    EXPECT_EQ(nullptr, KXLibraryHomeEntryViewController::viewControllerWithEntry(home.get(), 3));
    ASSERT_NE(nullptr, page->scrollView());
    EXPECT_NE(nullptr, dynamic_cast<VMPinnedClipView *>(page->scrollView()->contentView()));
    EXPECT_NE(nullptr, page->scrollView()->documentView());
    EXPECT_NE(nullptr, dynamic_cast<KXLibraryCollectionViewItem *>(row->view()));
    for (KXLibraryHomeEntryViewController *c : {page.get(), row.get()}) {
        // The flags are joined with || under one EXPECT_FALSE, so a single command that is on
        // fails the check. Home has no VM behind it, and deleting, powering on or changing
        // settings would have nothing to work on.
        EXPECT_FALSE(c->isDeleteEntryEnabled() || c->isPowerOnEnabled() || c->isSettingsEnabled() ||
                     c->isImportEnabled() || c->canMoveEntryToTrash());
        EXPECT_EQ(150, c->minWidth());
        EXPECT_EQ(nullptr, c->contextMenu());
        EXPECT_EQ(home.get(), c->libraryEntry());
    }

    KeyWatcher watcher;
    page->addObserver(&watcher, "isBootCampAvailable");
    // The notification centre calls its observers before the post returns, so the count can be
    // checked on the next line without running the event loop.
    NSNotificationCenter::defaultCenter()->postNotificationName(KXBootCampDiskDoneNotification,
                                                                nullptr);
    // At least one, not exactly one: telling observers more than once for a report is allowed,
    // missing it is not. The next line then compares the page's value with the disk's own answer,
    // whatever this machine has.
    EXPECT_GE(watcher.changes, 1);
    EXPECT_EQ(KXBootCampDisk::isBootCampAvailable(), page->isBootCampAvailable());
    // The watcher is taken off while the page is still open. It is put back after the close for
    // the opposite check, that a closed page stays silent.
    page->removeObserver(&watcher, "isBootCampAvailable");

    // Closed: no more reports, no entry, no view.
    row->closeViewController();
    page->closeViewController();
    EXPECT_EQ(nullptr, page->libraryEntry());
    EXPECT_EQ(nullptr, page->view());
    // A closed controller still accepts an observer, which is what makes the check possible: if it
    // still listened to the disk notification, the watcher would hear of a change and its count
    // would move on from "before".
    page->addObserver(&watcher, "isBootCampAvailable");
    const int before = watcher.changes;
    NSNotificationCenter::defaultCenter()->postNotificationName(KXBootCampDiskDoneNotification,
                                                                nullptr);
    EXPECT_EQ(before, watcher.changes);
    // Registering an observer does not keep it alive, and the watcher lives on the stack. It has
    // to be removed before it goes, as the holder of the page, declared earlier, is destroyed
    // after it.
    page->removeObserver(&watcher, "isBootCampAvailable");
}

// ---- The window in an application ----

class KXLibraryWindowControllerTest : public ::testing::Test {
protected:
    // Writes a bundle into the harness's home before the application starts. writeHome returns the
    // path of the .rux file, and cutting it at the last slash leaves the bundle:
    // ".../vm1.ombrixvm/vm1.rux" becomes ".../vm1.ombrixvm".
    std::string MakeVM(const std::string &name)
    {
        const std::string rux =
            app.writeHome("Virtual Machines/" + name + ".ombrixvm/" + name + ".rux",
                          "config.version = \"8\"\ndisplayName = \"" + name + "\"\n");
        return rux.substr(0, rux.rfind('/'));
    }

    // Launches with the library's records (more than one, so the library window shows) and
    // waits for the window and its rows; the metadata search looks in searchRoot, whose
    // foreign VMs add the group's row.
    static KXLibraryWindowController *Launch(const std::vector<std::string> &library,
                                             const std::string &searchRoot = "")
    {
        // The roots are set before launching, so that the search made at launch already uses them.
        // Without a search root it gets a folder in the home that these tests do not create, finds
        // nothing, and the group's row stays away.
        MDQuery_SetSearchRoots(
            {searchRoot.empty() ? std::string(getenv("HOME")) + "/nothing" : searchRoot});
        NSMutableArray *records = NSMutableArray::array();
        // A record is a dictionary with the bundle's path under "path". The order of the vector
        // becomes the order of the rows, and the tests rely on it when they select by index.
        for (const std::string &path : library) {
            NSMutableDictionary *record = NSMutableDictionary::dictionary();
            record->setObject(NSString::stringWithUTF8String(path.c_str()), "path");
            records->addObject(record);
        }
        // The records have to be in the defaults before finishLaunching, since the window waited
        // for below must come up with these entries.
        NSUserDefaults::standardUserDefaults()->setObject(records, VMFavoritesListDefaults2);
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
        NSApp->finishLaunching();
        RunLoopUntil([] { return KXLibraryWindowController::isVisible(); }, 200);
        KXLibraryWindowController *window = KXLibraryWindowController::instance();
        // Two rows come on top of the entries, the separator and Home, and one more for the
        // group's header: two VMs with a search root make 2 + 2 + 1 = 5, shown as "eegsh". The
        // group starts collapsed, so its entries add nothing here, however many the search finds.
        const long rows = long(library.size()) + 2 + (searchRoot.empty() ? 0 : 1);
        // This waits for the rows and not for the whole search, as one foreign VM is enough for
        // the header to appear. A test that needs several foreign entries must still wait for
        // their number. If the time runs out the function returns just the same, and the first
        // reported line shows the wrong rows.
        RunLoopUntil([&] { return window->entriesCollectionView()->numberOfItems() == rows; }, 200);
        return window;
    }

    // Returns a fresh vector by value. A raw pointer taken from it, as in Entries()[1].get(),
    // outlives the temporary because the library holds the entry too; once the entry is removed
    // from the library, the pointer must not be used.
    static std::vector<NSHolder<VMLibraryEntry>> Entries()
    {
        return KXController::sharedController()->libraryEntries()->libraryEntries();
    }

    // What the window shows: its rows (e entry, g the foreign group, f a foreign entry,
    // s separator, h Home) and the info pane.
    static std::string Shown(KXLibraryWindowController *window)
    {
        std::string rows;
        KXLibraryCollectionView *list = window->entriesCollectionView();
        for (long i = 0; i < list->numberOfItems(); i++) {
            VMLibraryEntry *entry = window->entryAtIndex(i);
            // The order of the questions matters. A separator has no entry, so it is asked for
            // first and "?" is left for a row that should have one. Home is told by its missing
            // URL, after the group and foreign entries have been recognised. Two own VMs and an
            // expanded group of two read "eegffsh".
            rows += list->itemAtIndex(i)->isSeparator()            ? "s"
                    : entry == nullptr                             ? "?"
                    : entry == window->foreignVMsEntry()           ? "g"
                    : dynamic_cast<KXLibraryForeignEntry *>(entry) ? "f"
                    : entry->url() == nullptr                      ? "h"
                                                                   : "e";
        }
        KXLibraryEntryViewControllerProtocol *info = window->infoViewController();
        // The fixed panes are recognised by being the very object the window hands out, the
        // foreign pane by its type. "entry" is what remains, the pane of an own VM.
        const char *pane = info == nullptr                                   ? "none"
                           : info == window->welcomeInfoViewController()     ? "home"
                           : info == window->multiSelectInfoViewController() ? "several"
                           : info == window->foreignEntriesViewController()  ? "group"
                           : dynamic_cast<KXLibraryForeignEntryViewController *>(info) != nullptr
                               ? "foreign"
                               : "entry";
        return rows + " " + pane;
    }

    // Asks the window as a menu would, with a throwaway item that carries just the action; the
    // window decides by the selector and its selection. The selector needs its colon, since
    // "onDeleteVM" and "onDeleteVM:" are different names.
    static bool Validates(KXLibraryWindowController *window, const char *action)
    {
        NSMenuItem *item = (new NSMenuItem)->initWithTitle("", sel_registerName(action), "");
        const bool enabled = window->validateMenuItem(item);
        item->release();
        return enabled;
    }

    // The sheet on the window as "title | informative | buttons", or "no sheet".
    static std::string Sheet(KXLibraryWindowController *window)
    {
        // Casting null gives null, so a window without a sheet and one whose sheet is no alert
        // both end as "no sheet". Tests use this text to prove that no question was asked.
        auto *panel = dynamic_cast<NSAlertPanel *>(window->window()->attachedSheet());
        if (panel == nullptr || panel->alert() == nullptr) {
            return "no sheet";
        }
        std::string buttons;
        for (const std::string &title : panel->alert()->buttonTitles()) {
            buttons += (buttons.empty() ? "" : ", ") + title;
        }
        // Title, message and buttons go into one string, so a comparison covers the wording and
        // the order of the buttons. A blank line in a message is two line breaks and shows as
        // "//", as in the mixed question about the trash.
        std::string text = panel->alert()->messageText() + " | " +
                           panel->alert()->informativeText() + " | " + buttons;
        // One report a line: line breaks show as "/".
        std::replace(text.begin(), text.end(), '\n', '/');
        return text;
    }

    // The code is the answer the alert's handler gets: 1 for the first button, 0 for the second
    // and -1 for the third. With "Keep Files, Cancel, Move to Trash", -1 moves to the trash.
    // Waiting for the sheet to leave lets the next question attach to the window.
    static void EndSheet(KXLibraryWindowController *window, int code)
    {
        NSApp->endSheet(window->window()->attachedSheet(), code);
        RunLoopUntil([window] { return window->window()->attachedSheet() == nullptr; }, 200);
    }

    static bool Exists(const std::string &path)
    {
        // True for a directory as well as for a file, which is needed here because VM bundles are
        // directories.
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    // Another vendor's VM of a Linux guest in "VMs": a bundle with its configuration and one
    // expanding disk image; the bundle's path.
    std::string ForeignVm(const std::string &name)
    {
        // Blocks 0 and 3 have contents and 1 and 2 are left out, so the image has a hole in the
        // middle. A conversion that took the stored blocks as contiguous would put block 3 in the
        // wrong place, and the comparison at the end of the import test would notice.
        ombrix::test::ParallelsExpandingImage hdd;
        hdd.blocks = {{0, hdd.Pattern(0)}, {3, hdd.Pattern(3)}};
        app.writeHome("VMs/" + name + ".pvm/System.hdd", hdd.Bytes());
        // The disk image is named relative to the bundle. The memory size of 256 is there to be
        // recognised: the import test looks for it in the configuration that the import writes.
        app.writeHome("VMs/" + name + ".pvm/" + name + ".pvs",
                      "[System]\nMemory = 256\nParallels VM Name = " + name +
                          "\nOS Type = 145\n[IDE devices]\nDisk 0:0 = 1\nDisk 0:0 enabled = 1\n"
                          "Disk 0:0 connected = 1\nDisk 0:0 media = 0\n"
                          "Disk 0:0 image = System.hdd\n");
        return app.home() + "/VMs/" + name + ".pvm";
    }

    // Waits until every foreign entry's configuration has been read and its driver let go.
    static void WaitForReadings(KXLibraryForeignEntries *list)
    {
        // An entry is finished when its reading is neither still to do nor under way and its
        // converter has no delegate any more. Checking the first two alone could let a test go on
        // while the driver is still attached. An empty list counts as finished at once, so this
        // does not wait for entries to be found.
        RunLoopUntil(
            [list] {
                for (const NSHolder<VMLibraryEntry> &e : list->libraryEntries()) {
                    auto *entry = static_cast<KXLibraryForeignEntry *>(e.get());
                    if (entry->isConfigDataUpdateNeeded() || entry->isConfigDataUpdatePending() ||
                        entry->converter()->delegate() != nullptr) {
                        return false;
                    }
                }
                return true;
            },
            20000);
    }

    // googletest builds a new fixture for each test, so each one starts with a home of its own and
    // leaves no records or bundles to the next.
    AppHarness app;
};

TEST_F(KXLibraryWindowControllerTest,
       ThreeVMsMakeFiveRowsAndHomeShowsTheHomePageWithEveryCommandOff)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2"), vm3 = MakeVM("vm3");
    // The lambda runs in the application's process, so it reports what it sees as lines of text
    // and the assertions are made out here on those lines. The exit status is asserted first,
    // since after a crash the list of lines is merely cut short; Dump puts the run's output into
    // the message.
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1, vm2, vm3});
        AppReport(Shown(window) + " max drag " +
                  std::to_string(window->collectionViewMaxDragIndex()));
        // With three VMs the rows are 0 to 2 for the entries, 3 for the separator and 4 for Home.
        // Home is not a VM, so the count of selected VMs is 0 although one row is selected.
        window->entriesCollectionView()->selectItemAtIndexes({4});
        AppReport(Shown(window) + " delete " + (Validates(window, "onDeleteVM:") ? "on" : "off") +
                  " power " + (window->isPowerOnEnabled() ? "on" : "off") + " settings " +
                  (window->isSettingsEnabled() ? "on" : "off") + " import " +
                  (Validates(window, "onImportVM:") ? "on" : "off") + " VMs " +
                  std::to_string(window->selectedVMCount()));
        // Selecting by entry instead of by row has to lead to the same pane, and the pane must
        // hold the very entry object of the library, which the pointer comparison below checks.
        window->selectEntry(Entries()[1].get());
        AppReport(
            Shown(window) + " delete " + (Validates(window, "delete:") ? "on" : "off") +
            " same entry " +
            (window->infoViewController()->libraryEntry() == Entries()[1].get() ? "yes" : "no"));
        // The separator is never selected: a selection across it stops before it.
        window->entriesCollectionView()->selectItemAtIndexes({0, 1, 2});
        AppReport(Shown(window) + " VMs " + std::to_string(window->selectedVMCount()) + " name " +
                  window->multiSelectInfoViewController()->nameField()->stringValue() + " delete " +
                  (window->multiSelectInfoViewController()->isDeleteEntryEnabled() ? "on" : "off"));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ(
        (std::vector<std::string>{"eeesh entry max drag 4",
                                  "eeesh home delete off power off settings off import off VMs 0",
                                  "eeesh entry delete on same entry yes",
                                  "eeesh several VMs 3 name Virtual Machines: 3 delete on"}),
        Reported(run));
}

// With the Home row selected the info pane shows the Home page: its title and each command's
// button with its line, all within the pane and drawn, the Boot Camp note only while the scan
// has found a partition; the first button opens the new-VM assistant, the last the maker's page
// of appliances.
TEST_F(KXLibraryWindowControllerTest, TheHomePageShowsItsCommandsInThePaneAndTheirButtonsRunThem)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1, vm2});
        // Catches the web pages the application asks to open, so the last button's effect can be
        // read from a list. It has to exist before the button is pressed.
        AppKitRecorder recorder;
        window->entriesCollectionView()->selectItemAtIndexes({3});
        AppReport(Shown(window));
        NSWindow *w = window->window();
        NSView *page = window->welcomeInfoViewController()->view();
        // Accessible frames are given in the window's coordinates, so the page's bounds are
        // converted to those before the two are compared.
        const NSRect pane = page->convertRectToBase(page->bounds());
        const AppKitAccessible *elements = nullptr;
        const size_t count = AppKit_AccessibleElements(w->windowNumber(), &elements);
        std::map<std::string, uint64> buttons;
        bool note = false;
        for (size_t i = 0; i < count; i++) {
            const AppKitAccessible &e = elements[i];
            // An element counts when its intersection with the pane is the element itself, that
            // is, when no part sticks out. The width is tested apart because an empty frame shows
            // nothing, and the showing state drops what is hidden. The rows of the list on the
            // left fall away by the first condition.
            if (!NSEqualRects(NSIntersectionRect(pane, e.frame), e.frame) || e.frame.size.width <= 0 ||
                (e.states & AppKitAccessibleShowing) == 0) {
                continue;
            }
            if (e.role == AppKitAccessibleButton) {
                // The ids are kept by name, so the buttons can be pressed below without a second
                // walk through the elements.
                buttons[e.name] = e.id;
                AppReport(std::string("button ") + e.name);
            } else if (e.role == AppKitAccessibleLabel) {
                const std::string name = e.name;
                // Whether the note shows depends on the disks of the machine, so it is kept out of
                // the reported labels. What is checked is that it agrees with the scan's answer,
                // which holds on a machine with a partition and on one without.
                if (name.find("Boot Camp") != std::string::npos) {
                    note = true;
                    continue;
                }
                AppReport("label " + name);
            }
        }
        AppReport(note == window->welcomeInfoViewController()->isBootCampAvailable()
                      ? "the note follows the scan"
                      : "the note shows without a partition or hides with one");
        heardTexts.clear();
        {
            // The block ends the recording before the buttons are pressed, so texts drawn by the
            // assistant don't get into the list.
            ombrix::test::ScopedTextServer server(HearText);
            const NSSize size = w->contentView()->bounds().size;
            std::vector<uint32> pixels(size_t(size.width) * size_t(size.height), 0);
            const AppKitSurface surface{uint32(size.width), uint32(size.height),
                                        uint32(size.width), pixels.data()};
            AppKit_DrawWindow(w->windowNumber(), NSMakeRect(0, 0, size.width, size.height),
                              &surface);
        }
        int drawn = 0;
        for (const HeardText &heard : heardTexts) {
            // Adds 1 for a text that is a button's title and 1 for the page's title, so three
            // buttons and the title make 4. A title drawn twice would raise the number. The
            // explaining lines under the buttons are not counted; they have been checked as labels
            // above.
            drawn += buttons.count(heard.text) + (heard.text == "Get a New Virtual Machine");
        }
        AppReport("drawn " + std::to_string(drawn));
        // The subscript would put an id of 0 into the map for a name that was not found. It is
        // used after the counting above, so such an addition cannot change the number drawn.
        AppKit_AccessiblePress(w->windowNumber(), buttons["Create a New Virtual Machine..."]);
        RunLoopUntil(
            [] {
                KXNewVMWindowController *shown = KXNewVMWindowController::existingController();
                return shown != nullptr && shown->window()->isVisible();
            },
            200);
        KXNewVMWindowController *assistant = KXNewVMWindowController::existingController();
        AppReport(assistant != nullptr && assistant->window()->isVisible() ? "assistant shown"
                                                                           : "no assistant");
        if (assistant != nullptr) {
            // The assistant is closed before the next press, so the last button is tried with the
            // library window in the state it had at first.
            assistant->close();
        }
        AppKit_AccessiblePress(w->windowNumber(), buttons["Download a Virtual Appliance..."]);
        // The maker's page of appliances, by its link number.
        for (const std::string &url : recorder.openedURLs()) {
            // The length is tested first because size() - 4 would wrap round for a shorter string
            // and compare would throw. The end of the address is compared and not the whole;
            // another address is reported in full. The loop makes a line for each page opened, so
            // a second page would fail the test too.
            AppReport(url.size() > 4 && url.compare(url.size() - 4, 4, "=846") == 0
                          ? "opened the appliance page"
                          : "opened " + url);
        }
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"eesh home",
                                        "label Get a New Virtual Machine",
                                        "button Create a New Virtual Machine...",
                                        "label Install an operating system from a disc or a "
                                        "disc image file, or use an existing virtual disk.",
                                        "button Convert an Existing PC...",
                                        "label Make a virtual machine of a physical PC, with its "
                                        "programs and files.",
                                        "button Download a Virtual Appliance...",
                                        "label Get a ready-made virtual machine from the web.",
                                        "the note follows the scan",
                                        "drawn 4",
                                        "assistant shown",
                                        "opened the appliance page"}),
              Reported(run));
}

// A running VM cannot be deleted: with it among three selected VMs the Delete item is off and
// says why.
TEST_F(KXLibraryWindowControllerTest, ARunningVMAmongSeveralSelectedTurnsDeleteOffAndSaysWhy)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2"), vm3 = MakeVM("vm3");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1, vm2, vm3});
        VMLibraryEntry *entry = Entries()[1].get();
        // Gives -1 until the entry has a document and the document a VM, so the waits below can
        // ask from the start without touching a null pointer. As the steps here use it, 2 is
        // powered off and 1 is running.
        auto state = [entry] {
            DUIDocument *d = entry->document();
            return d != nullptr && d->vm() != nullptr ? d->vm()->powerState() : -1;
        };
        KXLibraryMultiSelectViewController *several = window->multiSelectInfoViewController();
        // Describes the toolbar item in one text: label, state, tool tip and where its action
        // goes. "(chain)" needs both the delete action and no target; an item without a target
        // sends its action along the responder chain, where the window's controller can answer it.
        auto deleteItem = [several] {
            NSToolbarItem *item = several->toolbarView()->itemWithIdentifier(
                KXLibraryMultiSelectDeleteItemIdentifier);
            return item == nullptr ? std::string("no item")
                                   : item->label() + (item->isEnabled() ? " on: " : " off: ") +
                                         item->toolTip() +
                                         (item->action() == sel_registerName("onDeleteVM:") &&
                                                  item->target() == nullptr
                                              ? " (chain)"
                                              : " (targeted)");
        };
        window->entriesCollectionView()->selectItemAtIndexes({0, 1, 2});
        AppReport(several->nameField()->stringValue() + ", " + deleteItem());
        entry->openDocument();
        // Opening takes place over several turns of the event loop, and the power command needs a
        // VM that is there and switched off. Without this wait the command would go to a document
        // that may not have one yet.
        RunLoopUntil([&] { return state() == 2; }, 1200);
        DUIActionMake(sel_registerName("vmPowerOn:"), nullptr, 0)
            ->performOnTarget(entry->document());
        RunLoopUntil([&] { return state() == 1; }, 1200);
        // The selection goes to two rows and back to three, so the second report is about a
        // selection made while the VM runs. The first one was made with the VM off and had Delete
        // on.
        window->entriesCollectionView()->selectItemAtIndexes({0, 2});
        window->entriesCollectionView()->selectItemAtIndexes({0, 1, 2});
        AppReport(several->nameField()->stringValue() + ", " + deleteItem() + ", window delete " +
                  (Validates(window, "onDeleteVM:") ? "on" : "off"));
        // The VM is switched off again before the lambda ends, so the application does not quit
        // with a machine still running.
        DUIActionMake(sel_registerName("vmPowerOff:"), nullptr, 0)
            ->performOnTarget(entry->document());
        RunLoopUntil([&] { return state() == 2; }, 1200);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "Virtual Machines: 3, Delete on: Remove the selected virtual machines from the "
                  "library. (chain)",
                  "Virtual Machines: 3, Delete off: Some or all of the selected virtual machines "
                  "cannot be deleted. (chain), window delete off"}),
              Reported(run));
}

// Dropped VM files join the library at the drop row and are selected; other files are
// refused; rows dragged within the own entries move in the store.
TEST_F(KXLibraryWindowControllerTest, DroppedBundlesJoinAtTheRowAndDraggedRowsMove)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2"), vm3 = MakeVM("vm3");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1, vm2});
        auto names = [] {
            std::string text;
            for (const NSHolder<VMLibraryEntry> &entry : Entries()) {
                // Cuts folder and extension off: in ".../vm1.ombrixvm" the name starts after the
                // last slash, and the distance from slash to dot less 1 gives its length, here 3.
                const std::string url = Text(entry->url());
                text += (text.empty() ? "" : " ") +
                        url.substr(url.rfind('/') + 1, url.rfind('.') - url.rfind('/') - 1);
            }
            return text;
        };
        // An operation of 0 refuses the files, as for the text file. Two own entries leave three
        // places for a new bundle, before, between and after them, hence the range (0, 3).
        AppReport("operations " +
                  std::to_string(window->collectionViewDragOperationForFiles({vm3})) + " " +
                  std::to_string(window->collectionViewDragOperationForFiles({"/x/notes.txt"})) +
                  ", range " + Range(window->collectionViewDragTargetIndexRangeForFiles({vm3})));
        // The bundle and the text file come in one drop: the bundle is taken and the other file is
        // left out without spoiling the drop. Row 1 puts vm3 between vm1 and vm2, and the new row
        // 1 is then the selected one.
        window->collectionViewDragFiles({vm3, "/x/notes.txt"}, 1);
        RunLoopUntil([] { return Entries().size() == 3; }, 200);
        AppReport(names() + ", selected " +
                  List(window->entriesCollectionView()->selectedIndexes()) + ", " + Shown(window));
        // The target is a position in the list as it was before the move. Position 3 lies behind
        // the last of three rows, so vm1 goes from the front to the end: vm1 vm3 vm2 becomes vm3
        // vm2 vm1.
        window->collectionViewDragItemsAtIndexes({0}, 3);
        AppReport(names() + ", " + Shown(window));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"operations 16 0, range (0, 3)",
                                        "vm1 vm3 vm2, selected [1], eeesh entry",
                                        "vm3 vm2 vm1, eeesh entry"}),
              Reported(run));
}

TEST_F(KXLibraryWindowControllerTest, AMissingBundleGoesWithoutAQuestion)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    // This path gets no bundle, just a record. Launch still waits for a row for it, so an entry
    // whose bundle is missing is listed until somebody deletes it.
    const std::string gone = app.home() + "/Virtual Machines/gone.ombrixvm";
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({gone, vm1, vm2});
        window->selectEntry(Entries()[0].get());
        window->onDeleteVM(nullptr);
        RunLoopUntil([] { return Entries().size() == 2; }, 200);
        // With no file on disk there is nothing to keep or to throw away, hence no question. "no
        // sheet" is read after the entry has gone, and the two real VMs stay.
        AppReport(Sheet(window) + ", " + std::to_string(Entries().size()) + " entries, " +
                  Shown(window));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"no sheet, 2 entries, eesh entry"}), Reported(run));
}

// Two bundles on disk, one of them on a memory volume, which cannot go to the Trash: the
// mixed question; each answer removes what it says.
TEST_F(KXLibraryWindowControllerTest, DeletingTwoOfWhichOneCannotGoToTheTrashAsksTheMixedQuestion)
{
    MemoryFolder shm;
    // The codes are those of the three buttons. Three entries go in and two are selected, so
    // Cancel leaves 3 and the other answers leave 1. The bundle on the memory volume stays on disk
    // in all three cases, even when its entry is removed.
    const struct {
        const char *name;
        int code;
        const char *after;
    } cases[] = {
        {"cancel", 0, "3 entries, trashable kept, stuck kept"},
        {"keep files", 1, "1 entries, trashable kept, stuck kept"},
        {"move to trash", -1, "1 entries, trashable in the Trash, stuck kept"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The answers change both the records and the disk, so each case gets its own home and its
        // own application process. The memory folder is shared, but its bundle is named after the
        // case.
        AppHarness harness;
        const std::string rux =
            harness.writeHome("Virtual Machines/vm1.ombrixvm/vm1.rux", "config.version = \"8\"\n");
        const std::string trashable = rux.substr(0, rux.rfind('/'));
        const std::string other =
            harness.writeHome("Virtual Machines/vm2.ombrixvm/vm2.rux", "config.version = \"8\"\n");
        const std::string stuck = shm.bundle(c.name);
        AppRun run = harness.run([&](ScriptedAppDelegate *) {
            // The trash lies under XDG_DATA_HOME when that is set and under ~/.local/share
            // otherwise. Taking the variable away makes the path that is checked below the right
            // one, whatever environment the tests are run from.
            unsetenv("XDG_DATA_HOME");
            KXLibraryWindowController *window =
                Launch({trashable, stuck, other.substr(0, other.rfind('/'))});
            window->entriesCollectionView()->selectItemAtIndexes({0, 1});
            window->onDeleteVM(nullptr);
            RunLoopUntil([window] { return window->window()->attachedSheet() != nullptr; }, 200);
            AppReport(Sheet(window));
            EndSheet(window, c.code);
            // After Cancel nothing changes that could be waited for, so the condition is true at
            // once. For the other answers the test waits until vm2's entry is the last one left.
            RunLoopUntil([&] { return c.code == 0 || Entries().size() == 1; }, 400);
            const std::string trashed =
                std::string(getenv("HOME")) + "/.local/share/Trash/files/vm1.ombrixvm/vm1.rux";
            // The trash is looked at first, and for the file inside the bundle, so "in the Trash"
            // means that the bundle arrived with its contents. "gone" would mean that it is in
            // neither place, which no answer may lead to.
            AppReport(std::to_string(Entries().size()) + " entries, trashable " +
                      (Exists(trashed)     ? "in the Trash"
                       : Exists(trashable) ? "kept"
                                           : "gone") +
                      ", stuck " + (Exists(stuck) ? "kept" : "gone"));
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{
                      "Remove Virtual Machines | Some of the selected virtual machines cannot be "
                      "moved to the trash. These files must be deleted manually.//Do you wish "
                      "to move the other files to the trash in addition to removing them from "
                      "the library? | Keep Files, Cancel, Move to Trash",
                      c.after}),
                  Reported(run));
    }
}

TEST_F(KXLibraryWindowControllerTest, OneBundleOnDiskAsksKeepFileOrMoveToTrash)
{
    MemoryFolder shm;
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    const std::string stuck = shm.bundle("stuck");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1, stuck, vm2});
        // Row 0 lies in the home and can go to the trash; row 1 lies on the memory volume and
        // cannot. The second question therefore has no trash button and just offers OK and Cancel.
        const long rows[] = {0, 1};
        for (long row : rows) {
            window->entriesCollectionView()->selectItemAtIndexes({row});
            window->onDeleteVM(nullptr);
            RunLoopUntil([window] { return window->window()->attachedSheet() != nullptr; }, 200);
            AppReport(Sheet(window));
            // Both questions are cancelled, so the rows keep their numbers for the next round and
            // three entries are left at the end. The wait inside matters too: the loop's next wait
            // would otherwise be satisfied by the old sheet.
            EndSheet(window, 0);
        }
        AppReport(std::to_string(Entries().size()) + " entries");
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "Remove Virtual Machine | The virtual machine selected refers to a file on "
                  "your disk. Do you wish to move it to the trash in addition to removing it "
                  "from the library? | Keep File, Cancel, Move to Trash",
                  "Remove Virtual Machine | The virtual machine selected refers to a file which "
                  "cannot be moved to the trash. This file must be deleted manually. | OK, "
                  "Cancel",
                  "3 entries"}),
              Reported(run));
}

TEST_F(KXLibraryWindowControllerTest, QuittingTwiceDuringAnImportAsksOnceAndCancelsBoth)
{
    const std::string vm1 = MakeVM("vm1");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        // Computed inside the application, because the support folder depends on the home of the
        // process that asks. The cast below checks that a record with this path becomes the
        // special kind of entry.
        const std::string bootCamp = Text(VMBootCampSupportPath()) + "/Boot Camp.ombrixvm";
        KXLibraryWindowController *window = Launch({vm1, bootCamp});
        AppReport("idle " + std::to_string(window->controllerShouldTerminate()));
        auto *importing = dynamic_cast<KXLibraryBootCampEntry *>(Entries()[1].get());
        // A report and a return instead of a crash: the missing entry then shows as a readable
        // line in the comparison.
        if (importing == nullptr) {
            AppReport("no Boot Camp entry");
            return;
        }
        // Only the flag is set and no import runs, so the test decides exactly when it starts and
        // ends.
        importing->setIsImporting(true);
        // An answer of 0 holds the quitting back and 1 allows it. The first call puts up the
        // question; the second finds it there and must answer 0 too without adding another sheet,
        // which the comparison of the two sheet pointers shows.
        const int first = window->controllerShouldTerminate();
        NSWindow *sheet = window->window()->attachedSheet();
        const int second = window->controllerShouldTerminate();
        AppReport("answers " + std::to_string(first) + " " + std::to_string(second) +
                  (sheet == window->window()->attachedSheet() ? ", one sheet" : ", two sheets") +
                  ", close " + (window->windowShouldClose(nullptr) ? "allowed" : "refused"));
        AppReport(Sheet(window));
        // performClose acts as a click on the close button and so passes through
        // windowShouldClose, which has just refused. A plain close() would skip that question and
        // take the window away.
        window->window()->performClose(nullptr);
        AppReport(std::string("after close ") + (window->window()->isVisible() ? "shown" : "gone"));
        EndSheet(window, 1);  // continue importing
        importing->setIsImporting(false);
        // With the flag cleared, quitting is allowed again and the close button is back on.
        // Quitting was refused because of the import alone and not because the question had once
        // been asked.
        AppReport("done " + std::to_string(window->controllerShouldTerminate()) + ", close " +
                  (window->isCloseButtonEnabled() ? "enabled" : "disabled"));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "idle 1", "answers 0 0, one sheet, close refused",
                  "Import in progress | The virtual machine is still being imported. Do you want "
                  "to continue importing or quit now? If you quit, the new virtual machine will "
                  "not be created. | Continue importing, Quit",
                  "after close shown", "done 1, close enabled"}),
              Reported(run));
}

}  // namespace

// The divider of the window's split view stops where the list would get narrower than its
// minimum or the shown info pane narrower than its own.
TEST_F(KXLibraryWindowControllerTest, TheDividerKeepsBothPanesAtTheirMinimumWidths)
{
    const std::string vm1 = MakeVM("vm1");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1});
        window->selectEntry(Entries()[0].get());
        KXLibrarySplitView *split = window->splitView();
        // The numbers below need two panes and an info controller to ask for its minimum. Without
        // them one clear line is reported instead of reading through a null pointer or past the
        // end of the panes.
        if (split == nullptr || split->subviews().size() != 2 ||
            window->infoViewController() == nullptr) {
            AppReport("no split view");
            return;
        }
        const CGFloat width = window->window()->frame().size.width;
        const CGFloat infoMin = window->infoViewController()->minWidth();
        // 50 is below the list's minimum and is raised to 200. 260 lies between the limits and is
        // kept. Asking for the window's whole width would leave the info pane nothing, so the
        // divider stops at the width less that pane's minimum.
        const struct {
            CGFloat asked;
            CGFloat expected;
        } cases[] = {{50, 200}, {260, 260}, {width, width - infoMin}};
        for (const auto &c : cases) {
            // The position returned and the frame the pane really got are both compared, so a
            // method that answers rightly but lays the panes out otherwise still fails.
            const CGFloat at = split->resizeSplitterToPosition(c.asked);
            AppReport(at == c.expected && split->subviews()[0]->frame().size.width == c.expected
                          ? "ok"
                          : "divider at " + std::to_string(at) + " for " + std::to_string(c.asked));
        }
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"ok", "ok", "ok"}), Reported(run));
}

// The status bar lies under the list, as wide as its pane and following it, and the split
// view draws its divider dark beside it.
TEST_F(KXLibraryWindowControllerTest, TheStatusBarLiesUnderTheListAndFollowsItsPane)
{
    const std::string vm1 = MakeVM("vm1");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1});
        KXLibrarySplitView *split = window->splitView();
        // Null from a missing split view and a view of another type both end in the same report,
        // since the cast yields null for either.
        NSView *bar = split != nullptr ? split->statusBarView() : nullptr;
        if (dynamic_cast<KXLibraryStatusBar *>(bar) == nullptr) {
            AppReport("no status bar");
            return;
        }
        // The list's scroll view, above the collection view's clip view.
        NSView *clip = window->entriesCollectionView()->superview();
        NSView *list = clip != nullptr ? clip->superview() : nullptr;
        // Two widths are tried because one could match by chance or by the first layout; at the
        // second the bar must have followed its pane.
        for (CGFloat at : {260.0, 320.0}) {
            split->resizeSplitterToPosition(at);
            const NSRect pane = split->subviews()[0]->bounds();
            const NSRect b = bar->frame();
            const NSRect l = list != nullptr ? list->frame() : NSRect{};
            // The origin is at the bottom left, so the bar has y = 0 and the list begins at the
            // bar's height. The list's height is the pane's less the bar's, so the two fill the
            // pane without a gap or an overlap.
            AppReport(bar->superview() == split->subviews()[0] && b.origin.y == 0 &&
                              b.size.width == pane.size.width && b.size.height > 0 &&
                              l.origin.y == b.size.height &&
                              l.size.height == pane.size.height - b.size.height
                          ? "ok"
                          : "bar " + std::to_string(b.size.width) + "x" +
                                std::to_string(b.size.height) + " list at " +
                                std::to_string(l.origin.y));
        }
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"ok", "ok"}), Reported(run));
}

// A resize of the window lays the split view out through its delegate: the list keeps its
// width while the info pane stays at its minimum or wider, else gives way to it; the panes'
// contents follow their panes.
TEST_F(KXLibraryWindowControllerTest,
       AResizeKeepsTheListsWidthUnlessTheInfoPaneFallsBelowItsMinimum)
{
    const std::string vm1 = MakeVM("vm1");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1});
        window->selectEntry(Entries()[0].get());
        KXLibrarySplitView *split = window->splitView();
        KXLibraryEntryViewControllerProtocol *info = window->infoViewController();
        if (split == nullptr || split->subviews().size() != 2 || info == nullptr) {
            AppReport("no split view");
            return;
        }
        NSWindow *w = window->window();
        // What the window's frame has in width beyond the split view. Adding it to a wanted split
        // width gives the frame to set, so the cases can speak of the split view alone.
        const CGFloat chrome = w->frame().size.width - split->bounds().size.width;
        const CGFloat infoMin = info->minWidth();
        const CGFloat divider = split->dividerThickness();
        split->resizeSplitterToPosition(260);
        // The cases build on one another, so their order matters. In the fourth the info pane
        // would be 30 short of its minimum, and the list gives up these 30: 260 - 30 = 230. In the
        // fifth there is room again, but the list stays at 230 instead of going back to 260.
        const struct {
            CGFloat splitWidth;
            CGFloat list;
        } cases[] = {
            {900, 260},                           // wider: the info pane takes it all
            {260 + divider + infoMin + 40, 260},  // narrower, the info pane still wide enough
            {260 + divider + infoMin, 260},       // the info pane at its minimum
            {260 + divider + infoMin - 30, 230},  // the list gives way
            {800, 230},                           // and keeps its new width
        };
        for (const auto &c : cases) {
            NSRect frame = w->frame();
            frame.size.width = c.splitWidth + chrome;
            // The layout must be finished when setFrame returns, as the frames are read on the
            // following lines without a turn of the event loop.
            w->setFrame(frame, false);
            const std::vector<NSView *> panes = split->subviews();
            const CGFloat infoWidth = c.splitWidth - c.list - divider;
            // Besides the two panes, the views inside them are compared: the info controller's
            // view and the first view in the list's pane. A pane may have the right width while
            // its contents still keep the old one.
            const bool ok = split->bounds().size.width == c.splitWidth &&
                            panes[0]->frame().size.width == c.list &&
                            panes[1]->frame().origin.x == c.list + divider &&
                            panes[1]->frame().size.width == infoWidth &&
                            info->view()->frame().size.width == infoWidth &&
                            panes[0]->subviews().front()->frame().size.width == c.list;
            AppReport(ok ? "ok"
                         : "at " + std::to_string(c.splitWidth) + ": split " +
                               std::to_string(split->bounds().size.width) + ", list " +
                               std::to_string(panes[0]->frame().size.width) + ", info " +
                               std::to_string(panes[1]->frame().size.width) + " / " +
                               std::to_string(info->view()->frame().size.width));
        }
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    // Five times "ok", one for each case in the table; a case that fails puts its measured widths
    // in place of its "ok".
    EXPECT_EQ((std::vector<std::string>(5, "ok")), Reported(run));
}

// A foreign VM the metadata search finds in the home is the group's one entry: a collapsed
// group shows its row only, an expanded one the entry too. The entry's pane imports it into
// the chosen bundle, which joins the own VMs.
TEST_F(KXLibraryWindowControllerTest, AForeignVMFoundInTheHomeIsListedAndItsPaneImportsIt)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    const std::string source = ForeignVm("Old");
    const std::string dest = app.home() + "/Imported.ombrixvm";
    const std::string support = "Library/Application Support/Ombrix Halvar/";
    // Files that the import looks for among the application's support files are put into the
    // harness's root before the launch. Two of them are links to helper programs from the test
    // build.
    app.writeRoot(support + "isoimages/windows.iso", "iso");
    app.writeRoot(support + "ombrix-cloneBootCamp", "");
    // The two macros are string literals that the compiler joins with the text around them. The
    // paths are in quotes because the support folder has spaces in its name, and && makes the
    // second link depend on the first.
    ombrix::test::RunTool("ln -s '" RUX_HELPER_PEER "' '" + app.root() + "/" + support +
                          "ombrix-rux' && ln -s '" UNRAR_PEER "' '" + app.root() + "/" + support +
                          "unrar'");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1, vm2}, app.home() + "/VMs");
        KXLibraryForeignEntriesViewController *group = window->foreignEntriesViewController();
        // The collapsed group's separator (row 3) stands for no entry.
        AppReport(Shown(window).substr(0, 5) + ", " + group->vmCountField()->stringValue() +
                  ", row 3 " + (window->entryAtIndex(3) == nullptr ? "none" : "an entry"));
        window->selectEntry(window->foreignVMsEntry());
        AppReport(Shown(window));
        group->setShowSubviews(true);
        // The entry's pane offers the import from what was read of its configuration, so the
        // reading has to be over before the pane is looked at. After expanding, row 3 is the
        // foreign entry and no longer the separator.
        WaitForReadings(group->libraryEntries());
        auto *entry = dynamic_cast<KXLibraryForeignEntry *>(window->entryAtIndex(3));
        window->selectEntry(entry);
        auto *pane =
            dynamic_cast<KXLibraryForeignEntryViewController *>(window->infoViewController());
        if (entry == nullptr || pane == nullptr) {
            AppReport("no foreign pane: " + Shown(window));
            return;
        }
        AppReport(Shown(window) + ", " + pane->name() + ", import " +
                  (Validates(window, "onImportVM:") ? "on" : "off") + ", " +
                  pane->tooltipStringForImportButton() + ", trash " +
                  (pane->canMoveEntryToTrash() ? "yes" : "no"));
        ScriptedUser user;
        // The answer is laid ready before the command, since onImportVM opens the panel that asks
        // for the destination.
        user.answerOpenPanel(dest);
        window->onImportVM(nullptr);
        // Both conditions are needed: the new entry may be in the library while the import is
        // still finishing. The foreign entry stays in its list after the import, as the final
        // "eeegfsh" shows, so its pointer can still be asked here.
        RunLoopUntil([&] { return Entries().size() == 3 && !entry->isImporting(); }, 1000);
        AppReport("own " + std::to_string(Entries().size()) + ", last " +
                  Text(Entries().back()->url()) + ", " + Shown(window));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "eegsh, Other Virtual Machines: 1, row 3 none", "eegsh group",
                  "eegfsh foreign, Old, import on, Import this virtual machine., trash no",
                  "own 3, last " + dest + ", eeegfsh foreign"}),
              Reported(run));
    std::string rux;
    // The configuration is found by its extension, so the test does not depend on the file name
    // that the import gives it inside the bundle.
    for (const auto &file : std::filesystem::directory_iterator(dest)) {
        if (file.path().extension() == ".rux") {
            rux = ombrix::test::ReadFile(file.path().string());
        }
    }
    EXPECT_NE(std::string::npos, rux.find("memsize = \"256\"\n")) << rux;
    // qemu-img compares what a guest would read from the two disks, not the files, which differ in
    // format. The hole between the filled blocks is covered as well. The error output is joined to
    // the text, so a failure says why.
    EXPECT_EQ("Images are identical.",
              ombrix::test::CommandOutput("qemu-img compare -f parallels '" + source +
                                          "/System.hdd' -F vmdk '" + dest + "/System.vmdk' 2>&1"));
}

// While a foreign entry imports, the group's delete is off and quitting asks. Deleting some
// of the foreign entries removes them at once; deleting the group asks, and only Remove
// empties the list. Foreign files stay on disk either way.
TEST_F(KXLibraryWindowControllerTest, DeletingTheForeignGroupAsksWhileSomeOfItsEntriesGoAtOnce)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    const std::string alpha = ForeignVm("Alpha"), beta = ForeignVm("Beta");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1, vm2}, app.home() + "/VMs");
        KXLibraryForeignEntriesViewController *group = window->foreignEntriesViewController();
        // Launch has waited for the header alone, which one find is enough to show. Both entries
        // must be there before the rows are counted.
        RunLoopUntil([group] { return group->numberOfEntries() == 2; }, 400);
        group->setShowSubviews(true);
        WaitForReadings(group->libraryEntries());
        AppReport(Shown(window));
        // While one of them imports, the group cannot be deleted and quitting asks.
        auto *first =
            static_cast<KXLibraryForeignEntry *>(group->libraryEntries()->entryAtIndex(0));
        // As in the quitting test, the flag alone stands for a running import. One importing entry
        // is enough to hold back the deletion of the whole group.
        first->setIsImporting(true);
        window->selectEntry(window->foreignVMsEntry());
        const int quit = window->controllerShouldTerminate();
        AppReport(std::string("importing: delete ") +
                  (Validates(window, "onDeleteVM:") ? "on" : "off") + ", quit " +
                  std::to_string(quit) + ", " + Sheet(window));
        EndSheet(window, 1);
        first->setIsImporting(false);
        // Row 3 is the first foreign entry, below two own ones and the header. The next report
        // follows without any wait, so "no sheet" together with the shorter row list shows that
        // the deletion was done within the call.
        window->entriesCollectionView()->selectItemAtIndexes({3});
        window->onDeleteVM(nullptr);
        AppReport(Sheet(window) + ", " + Shown(window));
        window->selectEntry(window->foreignVMsEntry());
        // First Cancel, then Remove. After Cancel the group must still be selected, because the
        // second round deletes without selecting it again. After Remove the header goes as well,
        // which leaves "eesh".
        for (int code : {0, 1}) {
            window->onDeleteVM(nullptr);
            RunLoopUntil([window] { return window->window()->attachedSheet() != nullptr; }, 200);
            AppReport(Sheet(window));
            EndSheet(window, code);
            AppReport(Shown(window) + ", " + group->name());
        }
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    const std::string question =
        "Remove Virtual Machines | Do you wish to remove the entire list of other virtual "
        "machines from the library? | Remove, Cancel";
    EXPECT_EQ((std::vector<std::string>{"eegffsh entry",
                                        "importing: delete off, quit 0, Import in progress | The "
                                        "virtual machine is still being imported. Do you want to "
                                        "continue importing or quit now? If you quit, the new "
                                        "virtual machine will not be created. | Continue "
                                        "importing, Quit",
                                        "no sheet, eegfsh entry", question,
                                        "eegfsh group, Other Virtual Machines: 1", question,
                                        "eesh entry, Other Virtual Machines: 0"}),
              Reported(run));
    EXPECT_TRUE(Exists(alpha + "/Alpha.pvs"));
    EXPECT_TRUE(Exists(beta + "/Beta.pvs"));
}

// An own bundle and a foreign entry selected: the question counts the own bundle only and
// offers Move to Trash for it; the foreign VM leaves the list, its files stay.
TEST_F(KXLibraryWindowControllerTest, MoveToTrashTakesTheOwnBundleAndLeavesTheForeignFiles)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    const std::string alpha = ForeignVm("Alpha"), beta = ForeignVm("Beta");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        unsetenv("XDG_DATA_HOME");
        KXLibraryWindowController *window = Launch({vm1, vm2}, app.home() + "/VMs");
        KXLibraryForeignEntriesViewController *group = window->foreignEntriesViewController();
        RunLoopUntil([group] { return group->numberOfEntries() == 2; }, 400);
        group->setShowSubviews(true);
        WaitForReadings(group->libraryEntries());
        // Row 0 is an own bundle and row 3 the first foreign entry. The question speaks of one
        // virtual machine, because the foreign entry's files are not up for the trash.
        window->entriesCollectionView()->selectItemAtIndexes({0, 3});
        window->onDeleteVM(nullptr);
        RunLoopUntil([window] { return window->window()->attachedSheet() != nullptr; }, 200);
        AppReport(Sheet(window));
        EndSheet(window, -1);
        // The own entry leaves as the bundle goes to the trash. What remains is one own entry, the
        // header and one foreign entry, "egfsh".
        RunLoopUntil([] { return Entries().size() == 1; }, 400);
        AppReport(Shown(window) + ", " + group->name());
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "Remove Virtual Machine | The virtual machine selected refers to a file on "
                  "your disk. Do you wish to move it to the trash in addition to removing it "
                  "from the library? | Keep File, Cancel, Move to Trash",
                  "egfsh entry, Other Virtual Machines: 1"}),
              Reported(run));
    EXPECT_TRUE(Exists(app.home() + "/.local/share/Trash/files/vm1.ombrixvm/vm1.rux"));
    // Checked for both foreign VMs, the removed one and the one that stayed: leaving the list must
    // not touch the files of either.
    EXPECT_TRUE(Exists(alpha + "/Alpha.pvs"));
    EXPECT_TRUE(Exists(beta + "/Beta.pvs"));
}

// Foreign rows and files: a bundle and a foreign file dropped together may land anywhere and
// each joins its own list; a dragged foreign row moves within the foreign list.
TEST_F(KXLibraryWindowControllerTest, ABundleAndAForeignFileDroppedTogetherEachJoinTheirOwnList)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2"), vm3 = MakeVM("vm3");
    ForeignVm("Alpha");
    // The file lies outside the folder that is searched, so it gets into the list by the drop and
    // not by the search.
    const std::string beta = app.writeHome("Drops/Beta.pvs", "[System]\n");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1, vm2}, app.home() + "/VMs");
        KXLibraryForeignEntriesViewController *group = window->foreignEntriesViewController();
        // The own names, a bar, then the foreign ones, each name with a space before it, which is
        // why the expected text starts with one. Extensions are kept here, since they tell the two
        // kinds apart.
        auto names = [group] {
            std::string text;
            for (const auto &list : {Entries(), group->libraryEntries()->libraryEntries()}) {
                text += text.empty() ? "" : " |";
                for (const NSHolder<VMLibraryEntry> &entry : list) {
                    const std::string url = Text(entry->url());
                    text += " " + url.substr(url.rfind('/') + 1);
                }
            }
            return text;
        };
        // The group is collapsed, so the rows are 0 and 1 for the VMs, 2 for the header and 3 for
        // the separator. A foreign file has the one place below the header, (3, 1); a bundle has
        // (0, 3), and both together may go to 0 to 3.
        AppReport(
            "operation " + std::to_string(window->collectionViewDragOperationForFiles({beta})) +
            ", ranges " + Range(window->collectionViewDragTargetIndexRangeForFiles({vm3, beta})) +
            " " + Range(window->collectionViewDragTargetIndexRangeForFiles({beta})) + " " +
            Range(window->collectionViewDragTargetIndexRangeForFiles({vm3})));
        // Row 1 is an own position, so the bundle goes in at 1 and the foreign file at 0 of its
        // own list, ahead of Alpha. The group expands, and the two new entries are selected as
        // rows 1 and 4.
        window->collectionViewDragFiles({vm3, beta}, 1);
        RunLoopUntil([] { return Entries().size() == 3; }, 200);
        AppReport(names() + ", selected " +
                  List(window->entriesCollectionView()->selectedIndexes()) + ", " + Shown(window));
        // Alpha is row 5 and is dropped at row 4, in front of Beta. Less the three own rows and
        // the header, that is a move from 1 to 0 within the foreign list.
        window->collectionViewDragItemsAtIndexes({5}, 4);
        AppReport(names());
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "operation 16, ranges (0, 4) (3, 1) (0, 3)",
                  " vm1.ombrixvm vm3.ombrixvm vm2.ombrixvm | Beta.pvs Alpha.pvm, selected [1 4], "
                  "eeegffsh several",
                  " vm1.ombrixvm vm3.ombrixvm vm2.ombrixvm | Alpha.pvm Beta.pvs"}),
              Reported(run));
}

// The import chooser's file joins the group, which expands, and its row is selected; a file
// the application is asked to open goes the same way and is read at once.
TEST_F(KXLibraryWindowControllerTest, TheImportChooserAndAnOpenedFileJoinTheForeignGroup)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    // The two ways in are tried with different paths: the chooser gets the configuration file
    // inside the bundle, and the application is asked to open the bundle itself.
    const std::string alpha = ForeignVm("Alpha") + "/Alpha.pvs";
    const std::string beta = ForeignVm("Beta");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1, vm2});
        KXLibraryForeignEntriesViewController *group = window->foreignEntriesViewController();
        AppReport(
            Shown(window).substr(0, 4) + std::string(", takes .pvs ") +
            (KXLibraryWindowController::canImportFileAtPath(ns::String(alpha)) ? "yes" : "no") +
            ", .txt " +
            (KXLibraryWindowController::canImportFileAtPath(ns::String("/a/b.txt")) ? "yes"
                                                                                    : "no"));
        ScriptedUser user;
        // The search has nothing to find in this launch, so the group has no row until this file
        // brings it in. Its entry then lies at row 3, below the header.
        user.answerOpenPanel(alpha);
        window->onChooseImport(nullptr);
        RunLoopUntil([group] { return group->numberOfEntries() == 1; }, 200);
        AppReport(Shown(window) + ", selected " +
                  List(window->entriesCollectionView()->selectedIndexes()));
        KXController::sharedController()->openFileAtPath(ns::String(beta));
        RunLoopUntil([group] { return group->numberOfEntries() == 2; }, 200);
        // The opened VM is added behind the one from the chooser, so it is entry 1 of the group's
        // list.
        auto *opened =
            static_cast<KXLibraryForeignEntry *>(group->libraryEntries()->entryAtIndex(1));
        AppReport(Shown(window).substr(0, 7) + ", " + group->name() + ", reading " +
                  (opened->isConfigDataUpdatePending() || !opened->isConfigDataUpdateNeeded()
                       ? "started"
                       : "not started"));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ(
        (std::vector<std::string>{"eesh, takes .pvs yes, .txt no", "eegfsh foreign, selected [3]",
                                  "eegffsh, Other Virtual Machines: 2, reading started"}),
        Reported(run));
}

// Tells each change of an object's key to a function; removes itself when it goes.
class ChangeWatcher : public NSObject {
public:
    // The class description is a local static, built at the first call and linked to NSObject's.
    // classInfo hands out the same one, so the object is known under its own class and not under
    // its parent's.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXLibraryTestChangeWatcher", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Registers at once, so changes count from construction on. The members are set before the
    // body runs, and key_ is kept because the destructor needs the same key to take the observer
    // off.
    ChangeWatcher(NSObject *object, const std::string &key, std::function<void()> changed)
        : object_(object), key_(key), changed_(std::move(changed))
    {
        object_->addObserver(this, key_);
    }
    void observeValueForKeyPath(const std::string &, id) override { changed_(); }

protected:
    // Protected, so the object cannot live on the stack or be deleted directly; it goes with its
    // last release, here the holder's.
    ~ChangeWatcher() override { object_->removeObserver(this, key_); }

private:
    // A plain pointer that holds no reference: the watched object has to outlive the watcher,
    // because the destructor still calls it.
    NSObject *object_;
    std::string key_;
    std::function<void()> changed_;
};

// The group's Search item: a search starts and expands the group, and the item shows End
// Search while it runs; the same item stops it.
TEST_F(KXLibraryWindowControllerTest, TheGroupsSearchItemStartsAndStopsTheSearch)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    ForeignVm("Alpha");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryWindowController *window = Launch({vm1, vm2}, app.home() + "/VMs");
        KXLibraryForeignEntriesViewController *group = window->foreignEntriesViewController();
        window->selectEntry(window->foreignVMsEntry());
        KXLibraryForeignEntries *list = group->libraryEntries();
        // Puts four things into one line: the list's own state, the item's label, the indicator
        // and whether the group is expanded. They have to change together, so one that lags behind
        // the others shows up in the comparison.
        auto state = [group, list] {
            NSToolbarItem *item =
                group->toolbarView()->itemWithIdentifier(KXLibraryForeignSearchItemIdentifier);
            return std::string(list->isSearching() ? "searching" : "idle") + ", " +
                   (item != nullptr ? item->label() : "no item") + ", indicator " +
                   (group->spotlightIndicator()->isAnimating() ? "on" : "off") + ", " +
                   (group->showSubviews() ? "expanded" : "collapsed");
        };
        // The search made at launch may still be running. Starting from there would turn the first
        // toggle into a stop, so the test waits until the list is idle.
        RunLoopUntil([list] { return !list->isSearching(); }, 400);
        AppReport(state());
        // Each change as the item shows it; the first one stops the search by the item.
        bool stopped = false;
        // Every change of the key is reported, with the item as it looks at that moment. The
        // callback refers to local variables by reference; the watcher is declared after them and
        // therefore goes first.
        NSHolder<ChangeWatcher> watcher =
            NSHolder<ChangeWatcher>::Adopt(new ChangeWatcher(list, "isSearching", [&] {
                AppReport(state());
                if (list->isSearching() && !stopped) {
                    // Set before the toggle, because stopping changes the same key and may call
                    // this function again from inside the toggle. The flag also keeps a later
                    // search from being stopped a second time.
                    stopped = true;
                    group->toggleSpotlightSearch(nullptr);
                }
            }));
        group->toggleSpotlightSearch(nullptr);
        // Waiting for idle alone would succeed before the search has even begun, so the flag has
        // to be set as well.
        RunLoopUntil([&] { return stopped && !list->isSearching(); }, 400);
        // The condition is never true, so the loop runs for its full time. A late change would be
        // reported in these turns and add a line that the expected list doesn't have.
        RunLoopUntil([] { return false; }, 20);
        // Stopping ends the search but leaves the group expanded and selected, with Alpha still
        // listed below the header.
        AppReport(Shown(window));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"idle, Search, indicator off, collapsed",
                                        "searching, End Search, indicator on, expanded",
                                        "idle, Search, indicator off, expanded", "eegfsh group"}),
              Reported(run));
}
