// The start-menu window's states and content against the application controller's data:
// the window's height for the screen, the home list, search, reopening, All Programs and its
// folders, the choice of an item and new data arriving in a submenu.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitRecorder.h"
#include "carbonProcesses.h"
#include "cfRunLoop.h"
#include "hsController.h"
#include "hsMenuWindowController.h"
#include "plistText.h"
#include "quartzEventSource.h"
#include "testSupport.h"
#include "vmipcPrefs.h"

using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

// <array> of item dictionaries with these titles; "-" is a separator, "F:a;b" a folder.
std::string List(const std::vector<std::string> &titles)
{
    // Titles go into the markup unescaped, so they must not contain characters such as "&" or "<".
    std::string text = "<array>";
    for (const std::string &t : titles) {
        if (t == "-") {
            text += "<dict><key>separatorItem</key><true/></dict>";
        } else if (t.rfind("F:", 0) == 0) {
            // Everything after "F:" becomes the title of a single child, and the folder itself is
            // titled "F". "F:Word" is a folder F holding Word.
            text +=
                "<dict><key>title</key><string>F</string><key>submenuInfoArray</key><array>"
                "<dict><key>title</key><string>" +
                t.substr(2) + "</string></dict></array></dict>";
        } else {
            // Plain entries carry an action; separators, folders and a folder's child do not.
            text += "<dict><key>title</key><string>" + t +
                    "</string><key>action</key><string>launch:</string></dict>";
        }
    }
    return text + "</array>";
}

// Joins the titles with commas and writes "-" for a separator. It reads the items, not the rows,
// so it needs no layout.
std::string Titles(const std::vector<HSMenuItem *> &items)
{
    std::string text;
    for (HSMenuItem *item : items) {
        text += (text.empty() ? "" : ",") +
                (item->isSeparator() ? std::string("-") : item->title()->UTF8String());
    }
    return text;
}

// Runs a whole application controller with its window against a recorded screen. A test feeds data
// in through Update(), which also opens the window the first time, then works on menu and reads
// the result with Right(). The virtual clock is left to the tests that need it.
class HSMenuWindowControllerTest : public ::testing::Test {
protected:
    // The runtime directory is a temporary one of this test's own and is in the environment before
    // the controller launches.
    HSMenuWindowControllerTest() : env("XDG_RUNTIME_DIR", run.path().c_str())
    {
        Carbon_RegisterApplication(0, VMHelperApplicationBundleIdentifier, "/Applications/H.app",
                                   false, true);
        NSApplication::sharedApplication();
        controller->applicationDidFinishLaunching(nullptr);
    }
    ~HSMenuWindowControllerTest() override
    {
        // The fixture lets go of the window controller before the application controller
        // terminates. The test clock goes last, and only if a test installed it, so tests can
        // install it without removing it, even when an assertion ends them early.
        menu.reset(nullptr);
        controller->applicationWillTerminate(nullptr);
        if (CFTestClockIsInstalled()) {
            CFTestClockRemove();
        }
    }
    // The update's lists, then a window controller (the first opening) over them.
    void Update(const std::string &body)
    {
        NSDictionary *dict = ombrix::test::DictionaryFromPlistBody("<dict>" + body + "</dict>");
        // A failed assertion leaves Update() only; the calling test goes on.
        ASSERT_NE(nullptr, dict);
        // No machine names and -1 as the index: these tests deal with the item lists alone.
        controller->onStartMenuUpdate(dict, nullptr, -1);
        Open();
    }
    // The application controller's first opening makes the window controller.
    void Open()
    {
        // The status item is clicked only while there is no window controller. A later Update()
        // therefore does not click it again and just picks up the controller that exists.
        if (controller->menuWindowController() == nullptr) {
            controller->onStatusItemClicked(nullptr);
        }
        menu.reset(controller->menuWindowController());
    }
    std::string Right() { return Titles(menu->rightMenuCollectionView()->menuItems()); }
    // Replaces the whole search text and then reports the change by hand. The text does not add up
    // over calls: Type("pa") followed by Type("") leaves an empty field.
    void Type(const std::string &text)
    {
        menu->searchField()->setStringValue(text);
        menu->controlTextDidChange(nullptr);
    }
    // The screen's height, the menu bar included.
    void Screen(CGFloat height)
    {
        // This changes the recorded screen only. The window takes its new height when
        // updateWindowHeight() is called.
        recorder.setScreens({NSScreenDescription{NSMakeRect(0, 0, 1000, height), 1}});
    }

    // The order of the members matters: env reads the path of run, so run must be made first.
    // Destruction goes the other way round, which lets menu and controller go while the pool, the
    // recorder and the environment still exist.
    TempDir run;
    ScopedEnv env;
    AppKitRecorder recorder;
    NSAutoreleasePool pool;
    NSHolder<HSController> controller = NSHolder<HSController>::Adopt(new HSController);
    NSHolder<HSMenuWindowController> menu;
};

TEST_F(HSMenuWindowControllerTest, TheWindowFitsOneToElevenLargeRows)
{
    Update("");
    // The window is 126 points besides the rows: 96 around the right box, margins and 10.
    const struct {
        CGFloat screen;
        CGFloat height;
        int rows;
    } cases[] = {{100, 166, 1},
                 {22 + 126 + 39, 166, 1},
                 {22 + 126 + 120 + 5, 246, 3},
                 {22 + 126 + 12 * 40, 566, 11},
                 {2000, 566, 11}};
    // Heights follow from 126 + 40 * rows. A screen of 100 is smaller than the fixed parts, and
    // the second case lacks one point for a row, yet both get one row: 126 + 40 = 166. The third
    // has room for three rows with 5 points over: 126 + 120 = 246. The fourth could take 12 rows
    // but stops at 11: 126 + 440 = 566.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screen);
        Screen(c.screen);
        menu->updateWindowHeight();
        EXPECT_EQ(c.height, menu->window()->frame().size.height);
        EXPECT_EQ(c.rows * 40 + 30, menu->rightMenuBox()->frame().size.height);
    }
}

TEST_F(HSMenuWindowControllerTest, TheHomeListFillsTheRowsPinnedFirst)
{
    Screen(22 + 126 + 120 + 5);  // three rows
    // The separator does not use up a row: p1, p2 and zed fill the three rows with it in between.
    // With nothing pinned, the first three frequent items are taken in the order given, zed, alpha
    // and b, and then sorted by title, which is why zed comes last and c is left out. Four pinned
    // items push out the frequent one and its separator.
    const struct {
        std::string pinned, frequent, shown;
    } cases[] = {
        {List({"p1", "p2"}), List({"zed", "alpha", "b", "c", "d"}), "p1,p2,-,zed"},
        {List({}), List({"zed", "alpha", "b", "c", "d"}), "alpha,b,zed"},
        {List({"p1"}), List({}), "p1"},
        {List({"p1", "p2", "p3", "p4"}), List({"f"}), "p1,p2,p3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        Update("<key>pinnedApps</key>" + c.pinned + "<key>frequentlyUsedApps</key>" + c.frequent);
        // The height must be settled before the state changes, as the number of rows decides how
        // many items the home list takes.
        menu->updateWindowHeight();
        menu->changeStateTo(HSMenuStateHome, HSNoAnimation);
        EXPECT_EQ(c.shown, Right());
        EXPECT_EQ(HSMenuStyleLargeIcons, menu->rightMenuCollectionView()->style());
        EXPECT_EQ("All Programs", menu->actionButton()->title());
    }
}

TEST_F(HSMenuWindowControllerTest, SearchFiltersAndReopeningKeepsItForThirtySeconds)
{
    CFTestClockInstall(1000);
    Update("<key>pinnedApps</key>" + List({"Paint"}) + "<key>searchableApps</key>" +
           List({"Notepad", "Paint", "Caf\xC3\xA9 Notes", "Calculator"}));
    HSMenuCollectionView *home = menu->rightMenuCollectionView();
    // Blank text is no search: the state stays home and even the column is the same object.
    Type("   ");
    EXPECT_EQ(HSMenuStateHome, menu->searchState());
    EXPECT_EQ(home, menu->rightMenuCollectionView());
    // Surrounding blanks and case are ignored, and the match may lie inside the title. The results
    // keep the order of the supplied list.
    Type(" NOTE ");
    EXPECT_EQ(HSMenuStateSearch, menu->searchState());
    EXPECT_EQ("Notepad,Caf\xC3\xA9 Notes", Right());
    EXPECT_EQ("Back", menu->actionButton()->title());
    // Accents are ignored as well, so plain "cafe" finds the accented title.
    Type("cafe");
    EXPECT_EQ("Caf\xC3\xA9 Notes", Right());
    menu->hideMenuWindow();
    CFTestClockAdvance(kCFRunLoopDefaultMode, 29);
    menu->showMenuWindow();
    EXPECT_EQ(HSMenuStateSearch, menu->searchState());
    EXPECT_EQ("Caf\xC3\xA9 Notes", Right());
    EXPECT_EQ(menu->searchField(), menu->window()->firstResponder());
    menu->hideMenuWindow();
    // The time counts from the latest hiding. 29 seconds earlier kept the search; 31 now drop it
    // and empty the field.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 31);
    menu->showMenuWindow();
    EXPECT_EQ(HSMenuStateHome, menu->searchState());
    EXPECT_EQ("Paint", Right());
    EXPECT_EQ("", menu->searchField()->stringValue());
    // Emptying the text in the search state goes home too.
    Type("pa");
    Type("");
    EXPECT_EQ(HSMenuStateHome, menu->searchState());
}

TEST_F(HSMenuWindowControllerTest, AllProgramsOpensFoldersInPlaceAndBackGoesHome)
{
    CFTestClockInstall(1000);
    // Without an All Programs list the action button leads home, sliding in from the left.
    Update("<key>pinnedApps</key>" + List({"Paint"}));
    menu->onActionButton(nullptr);
    EXPECT_EQ(HSMenuStateHome, menu->searchState());
    EXPECT_EQ("Paint", Right());

    Update("<key>pinnedApps</key>" + List({"Paint"}) + "<key>allPrograms</key>" +
           List({"F:inner", "Notepad"}));
    menu->onActionButton(nullptr);
    EXPECT_EQ(HSMenuStateSubmenu, menu->searchState());
    // The submenu on show is the controller's own All Programs item, not a copy of it.
    EXPECT_EQ(controller->allProgramsMenu(), menu->currentMenu());
    HSMenuCollectionView *column = menu->rightMenuCollectionView();
    EXPECT_EQ("F,Notepad", Right());
    EXPECT_EQ(menu->rightMenuBox()->bounds().origin.x, column->frame().origin.x);  // slid in
    HSMenuItem *folder = column->menuItems()[0];
    // The rows must be laid out before a button can be looked up for an item, here and again after
    // the folder has opened.
    column->performLayout();
    menu->onMenuButtonClicked(column->findButtonForMenuItem(folder));
    // A folder in the right column opens inside that column, so no new column slides in.
    EXPECT_EQ(column, menu->rightMenuCollectionView());
    EXPECT_EQ(folder, column->expandedMenuItem());
    column->performLayout();
    EXPECT_NE(nullptr, column->findButtonForMenuItem(folder->submenuItems()[0]));
    // Choosing the open folder again closes it, which leaves nothing expanded.
    menu->onMenuButtonClicked(column->findButtonForMenuItem(folder));
    EXPECT_EQ(nullptr, column->expandedMenuItem());
    // Back from the submenu: home.
    menu->onActionButton(nullptr);
    EXPECT_EQ(HSMenuStateHome, menu->searchState());
}

// The x of the right box's columns (the leaving one first) at moments of the 0.1 s slide the
// action runs on the test clock, then once it ended.
struct Slide {
    // One entry per sample, each holding the x of the box's subviews in their order.
    std::vector<std::vector<CGFloat>> during;
    std::vector<CGFloat> after;
};

// Sets timers that sample the box, then runs the action. The action itself turns the run loop
// while it animates and returns when the slide is over, so the samples are complete without
// advancing the clock here. The caller must have installed the test clock.
Slide SlideOf(NSView *box, const std::function<void()> &action)
{
    struct Sampler {
        NSView *box;
        std::vector<std::vector<CGFloat>> samples;
        // Static because the timer takes a plain function; the sampler arrives through the
        // context's info pointer.
        static void Fire(CFRunLoopTimerRef, void *info)
        {
            auto *self = static_cast<Sampler *>(info);
            std::vector<CGFloat> xs;
            for (NSView *column : self->box->subviews()) {
                xs.push_back(column->frame().origin.x);
            }
            self->samples.push_back(xs);
        }
    } sampler{box, {}};
    // Between the animation's steps (every 1/60 s), so no sample shares a step's time.
    std::vector<CFRunLoopTimerRef> timers;
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    // Steps fall at about 0.017, 0.033, 0.05, 0.067 and 0.083 seconds. The first sample comes
    // before any of them and sees the start frame; the others fall between the first and second,
    // second and third, and fourth and fifth steps.
    for (double offset : {0.002, 0.025, 0.045, 0.075}) {
        CFRunLoopTimerContext context = {0, &sampler, nullptr, nullptr, nullptr};
        // An interval of 0 makes a timer that fires once.
        timers.push_back(
            CFRunLoopTimerCreate(nullptr, now + offset, 0, 0, 0, &Sampler::Fire, &context));
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), timers.back(), kCFRunLoopDefaultMode);
    }
    action();
    for (CFRunLoopTimerRef timer : timers) {
        // The timers point at sampler on this stack frame, so they must be off the run loop before
        // the function returns. The release balances the create call.
        CFRunLoopTimerInvalidate(timer);
        CFRelease(timer);
    }
    Slide slide{sampler.samples, {}};
    for (NSView *column : box->subviews()) {
        slide.after.push_back(column->frame().origin.x);
    }
    return slide;
}

// The new column comes in from the side (-1 the left, +1 the right), the old one leaves to the
// other side beside it, each step further; at the end only the new column is left, in place.
void ExpectSlideFrom(int side, const Slide &slide, NSRect box)
{
    const CGFloat x = box.origin.x, w = box.size.width;
    // Fewer samples would mean that the action finished without animating. The assertion also
    // guards the indexing below.
    ASSERT_EQ(4u, slide.during.size());
    for (size_t k = 0; k < slide.during.size(); k++) {
        SCOPED_TRACE(k);
        ASSERT_EQ(2u, slide.during[k].size());
        const CGFloat old = slide.during[k][0], now = slide.during[k][1];
        // The columns stay exactly one box width apart. With side +1, x 0 and w 300, a new column
        // at 150 has the old one at -150.
        EXPECT_NEAR(now - side * w, old, 1e-6);
        if (k == 0) {
            EXPECT_EQ(x + side * w, now);  // the start frame, beside the box
        } else {
            // Multiplying by side lets one comparison serve both directions: from the right x must
            // fall, from the left it must rise. The next line checks that the column has not
            // arrived yet.
            EXPECT_GT(side * (slide.during[k - 1][1] - now), 0);
            EXPECT_GT(side * (now - x), 0);
        }
    }
    // The old column has to be removed from the box, not just moved out of sight.
    ASSERT_EQ(1u, slide.after.size());
    EXPECT_EQ(x, slide.after[0]);
}

TEST_F(HSMenuWindowControllerTest, HomeSlidesInFromTheLeftAndASubmenuFromTheRight)
{
    CFTestClockInstall(1000);
    // Without an All Programs list the action button leads home, from the left.
    Update("<key>pinnedApps</key>" + List({"Paint"}));
    // The box is fetched once and used across both updates and the slides below; it is the columns
    // inside it that change.
    NSView *box = menu->rightMenuBox();
    Slide slide = SlideOf(box, [&] { menu->onActionButton(nullptr); });
    ExpectSlideFrom(-1, slide, box->bounds());
    EXPECT_EQ(HSMenuStateHome, menu->searchState());
    EXPECT_EQ("Paint", Right());

    Update("<key>pinnedApps</key>" + List({"Paint"}) + "<key>allPrograms</key>" +
           List({"F:inner", "Notepad"}) + "<key>topMenu</key>" + List({"F:Word"}));
    {
        SCOPED_TRACE("All Programs");
        ExpectSlideFrom(+1, SlideOf(box, [&] { menu->onActionButton(nullptr); }), box->bounds());
        EXPECT_EQ("F,Notepad", Right());
    }
    {
        SCOPED_TRACE("Back");
        ExpectSlideFrom(-1, SlideOf(box, [&] { menu->onActionButton(nullptr); }), box->bounds());
        EXPECT_EQ(HSMenuStateHome, menu->searchState());
    }
    HSMenuCollectionView *left = menu->leftMenuCollectionView();
    left->performLayout();
    // The same row is chosen twice below: first it opens its folder from the right, then it leads
    // home from the left.
    HSMenuButton *folderRow = left->findButtonForMenuItem(left->menuItems()[0]);
    {
        SCOPED_TRACE("a left folder");
        ExpectSlideFrom(+1, SlideOf(box, [&] { menu->onMenuButtonClicked(folderRow); }),
                        box->bounds());
        EXPECT_EQ("Word", Right());
    }
    {
        SCOPED_TRACE("the left folder again");
        ExpectSlideFrom(-1, SlideOf(box, [&] { menu->onMenuButtonClicked(folderRow); }),
                        box->bounds());
        EXPECT_EQ(HSMenuStateHome, menu->searchState());
    }
}

TEST_F(HSMenuWindowControllerTest, ALeftFolderTogglesAndNewDataInItsSubmenuShowsHome)
{
    Update("<key>topMenu</key>" + List({"F:Word", "Run"}));
    HSMenuCollectionView *left = menu->leftMenuCollectionView();
    left->performLayout();
    HSMenuButton *folderRow = left->findButtonForMenuItem(left->menuItems()[0]);
    menu->onMenuButtonClicked(folderRow);
    EXPECT_EQ(HSMenuStateSubmenu, menu->searchState());
    // The window remembers which row opened the submenu, and that row stays highlighted while the
    // submenu shows.
    EXPECT_EQ(folderRow, menu->currentMenuButton());
    EXPECT_TRUE(folderRow->highlighted());
    EXPECT_EQ("Word", Right());
    // Chosen again: home.
    menu->onMenuButtonClicked(folderRow);
    EXPECT_EQ(HSMenuStateHome, menu->searchState());
    EXPECT_FALSE(folderRow->highlighted());
    // New data while the submenu shows: home, not an empty submenu.
    menu->onMenuButtonClicked(folderRow);
    // The update arrives while the submenu of the old data is on show. The window must let go of
    // that menu, so currentMenu() becomes null, and folderRow is not used after this.
    Update("<key>topMenu</key>" + List({"F:Word", "Run"}) + "<key>pinnedApps</key>" +
           List({"Paint"}));
    EXPECT_EQ(HSMenuStateHome, menu->searchState());
    EXPECT_EQ(nullptr, menu->currentMenu());
    EXPECT_EQ("Paint", Right());
}

TEST_F(HSMenuWindowControllerTest, AnActionItemClosesTheMenuAndAPickedMachineGoesHome)
{
    // The helper parses dictionaries, so the array of names is wrapped in one and taken out again.
    // The index 1 selects the second name, "vm two".
    controller->onStartMenuUpdate(
        ombrix::test::DictionaryFromPlistBody("<dict><key>topMenu</key>" + List({"Run"}) +
                                              "</dict>"),
        dynamic_cast<NSArray *>(static_cast<NSObject *>(
            ombrix::test::DictionaryFromPlistBody("<dict><key>names</key><array><string>vm one"
                                                  "</string><string>vm two</string></array></dict>")
                ->objectForKey("names"))),
        1);
    Open();
    EXPECT_EQ(2, menu->vmListPopUpButton()->numberOfItems());
    EXPECT_EQ("vm two", menu->vmListPopUpButton()->titleOfSelectedItem());
    // Text goes in first, so that the machine chosen next has something to lead back from.
    Type("zzz");
    ASSERT_TRUE(menu->vmListPopUpButton()->chooseItemAtIndex(0));
    EXPECT_EQ(HSMenuStateHome, menu->searchState());

    ASSERT_TRUE(menu->window()->isVisible());
    menu->leftMenuCollectionView()->performLayout();
    HSMenuButton *run =
        menu->leftMenuCollectionView()->findButtonForMenuItem(controller->topMenu()[0].get());
    // Run carries an action, unlike the folders in the other tests, and choosing it closes the
    // window.
    ASSERT_TRUE(run->performClick());
    EXPECT_FALSE(menu->window()->isVisible());
}

// Ten thousand rows and 64 levels are the column's cases.
TEST_F(HSMenuWindowControllerTest, ManyItemsAndDeepFolders)
{
    std::string many = "<array>";
    for (int i = 0; i < 2000; i++) {
        many += "<dict><key>title</key><string>program " + std::to_string(i) + "</string></dict>";
    }
    many += "</array>";
    std::string deep = "<dict><key>title</key><string>leaf</string></dict>";
    // 30 folders take a dictionary and an array each, which is 60 containers. The leaf, the
    // allPrograms array and the outer dictionary bring it to 63, and one more folder would make
    // 65.
    for (int i = 0; i < 30; i++) {  // as deep as the property-list reader takes (64 containers)
        deep = "<dict><key>title</key><string>f</string><key>submenuInfoArray</key><array>" + deep +
               "</array></dict>";
    }
    Update("<key>searchableApps</key>" + many + "<key>allPrograms</key><array>" + deep +
           "</array>");
    ASSERT_EQ(2000u, controller->searchableApps().size());
    Type("program 99");
    // The matches are program 99 and programs 990 to 999. "program 199" does not contain the text.
    EXPECT_EQ(11u, menu->rightMenuCollectionView()->menuItems().size());
    menu->rightMenuCollectionView()->performLayout();
    Type("");
    menu->onActionButton(nullptr);
    ASSERT_NE(nullptr, controller->allProgramsMenu());
    HSMenuItem *item = controller->allProgramsMenu()->submenuItems()[0];
    // Walks down one folder at a time. A click expands the folder, but the child's button exists
    // only after the next layout, so the layout has to come first in each round. The loop ends at
    // the leaf, which has no children.
    while (!item->submenuItems().empty()) {
        menu->rightMenuCollectionView()->performLayout();
        menu->onMenuButtonClicked(menu->rightMenuCollectionView()->findButtonForMenuItem(item));
        item = item->submenuItems()[0];
    }
    EXPECT_NE(nullptr, menu->rightMenuCollectionView()->scrollItemToVisible(item));
}

SEL Command(const char *name)
{
    return sel_registerName(name);
}

// Search results: 30 programs in a window with room for three large rows.
class HSMenuNavigationTest : public HSMenuWindowControllerTest {
protected:
    // The screen is set first, then the data opens the window, and the search comes after the
    // height is settled. "app" matches all 30 titles, so the column has far more rows than room.
    // The final layout lets tests look up buttons straight away.
    HSMenuNavigationTest()
    {
        Screen(22 + 126 + 120 + 5);
        std::vector<std::string> titles;
        for (int i = 0; i < 30; i++) {
            titles.push_back("app " + std::to_string(i));
        }
        Update("<key>searchableApps</key>" + List(titles) + "<key>pinnedApps</key>" +
               List({"Paint"}) + "<key>topMenu</key>" + List({"Run", "Off"}));
        menu->updateWindowHeight();
        Type("app");
        column()->performLayout();
    }
    HSMenuCollectionView *column() { return menu->rightMenuCollectionView(); }
    // True means that the window controller dealt with the command; false leaves it to the text
    // field.
    bool Do(const char *command)
    {
        return menu->textViewDoCommandBySelector(nullptr, Command(command));
    }
    // The title of the marked row, with "none" for no mark and "action" for the action button,
    // whose own title changes with the state.
    std::string Marked()
    {
        HSMenuButton *row = menu->currentMouseOverMenuButton();
        return row == nullptr ? "none" : row == menu->actionButton() ? "action" : row->title();
    }
    // The last shown item row of the right column.
    HSMenuButton *LastShown()
    {
        HSMenuButton *last = nullptr;
        // The rows come from top to bottom, so the last match is the lowest one. Rows without an
        // item and separators do not count.
        for (HSMenuButton *row : column()->menuButtons()) {
            if (!row->isHidden() && row->menuItem() != nullptr && !row->menuItem()->isSeparator()) {
                last = row;
            }
        }
        return last;
    }
};

TEST_F(HSMenuNavigationTest, TheArrowsWalkTheRowsAndScrollAtTheEdges)
{
    // After the search the first result carries the mark.
    EXPECT_EQ("app 0", Marked());
    menu->changeMouseOverButtonTo(nullptr);
    // Down with no mark: the first view after the search field, the action button, then rows.
    EXPECT_TRUE(Do("moveDown:"));
    EXPECT_EQ("action", Marked());
    EXPECT_TRUE(Do("moveDown:"));
    EXPECT_EQ("app 0", Marked());
    // Down on the last shown row scrolls one step and marks the next row.
    HSMenuButton *last = LastShown();
    // The number starts after the four characters of "app ": for "app 2" the next title is "app
    // 3".
    const std::string next = "app " + std::to_string(std::stoi(last->title().substr(4)) + 1);
    menu->changeMouseOverButtonTo(last);
    EXPECT_TRUE(Do("moveDown:"));
    EXPECT_GT(column()->scrollIndex(), 0);
    EXPECT_EQ(next, Marked());
    EXPECT_FALSE(menu->currentMouseOverMenuButton()->isHidden());
    // Up at the top shown row scrolls back.
    const int index = column()->scrollIndex();
    // The scroll index serves as an index into the items here: the item at that position is the
    // top one shown.
    HSMenuButton *top = column()->findButtonForMenuItem(column()->menuItems()[(size_t)index]);
    menu->changeMouseOverButtonTo(top);
    EXPECT_TRUE(Do("moveUp:"));
    EXPECT_LT(column()->scrollIndex(), index);
    // Left with text moves the caret, not the mark.
    const std::string before = Marked();
    // The field still holds "app", so the arrow is left to the text and the command counts as not
    // handled.
    EXPECT_FALSE(Do("moveLeft:"));
    EXPECT_EQ(before, Marked());
    EXPECT_TRUE(Do("insertTab:"));
    EXPECT_FALSE(Do("selectAll:"));
}

TEST_F(HSMenuNavigationTest, EscapeReturnAndTheWheel)
{
    ASSERT_TRUE(menu->window()->isVisible());
    // Return without a mark does nothing; on a disabled row neither.
    menu->changeMouseOverButtonTo(nullptr);
    // Return is handled even without a mark. It must not fall through to the text field, though
    // nothing is chosen.
    EXPECT_TRUE(Do("insertNewline:"));
    EXPECT_TRUE(menu->window()->isVisible());
    HSMenuButton *separator = column()->topSeparatorButton();
    menu->changeMouseOverButtonTo(separator);
    EXPECT_TRUE(Do("insertNewline:"));
    EXPECT_TRUE(menu->window()->isVisible());
    EXPECT_EQ(HSMenuStateSearch, menu->searchState());
    // The wheel: 0.005, 1 and 10 give 0, 2 and 3 steps (the first step down moves by two).
    const struct {
        CGFloat delta;
        // A negative delta scrolls down. Two steps go 0, 2, 3 and three steps go 0, 2, 3, 4; NaN
        // moves nothing.
        int index;
    } cases[] = {{-0.005, 0}, {-1, 3}, {-10, 4}, {std::nan(""), 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.delta);
        // Scrolling adds up over events, so each case starts by stepping back until scrollUp()
        // reports the top.
        while (column()->scrollUp()) {
        }
        menu->scrollWheel(NSEvent::scrollWheelEvent(NSMakePoint(300, 100), 0, c.delta, 0,
                                                    menu->window()->windowNumber()));
        EXPECT_EQ(c.index, column()->scrollIndex());
    }
    // A huge turn scrolls to the end and no further; the other way back to the top.
    menu->scrollWheel(NSEvent::scrollWheelEvent(NSMakePoint(300, 100), 0, -1e300, 0, 0));
    EXPECT_FALSE(column()->scrollDown());
    EXPECT_FALSE(LastShown()->isHidden());
    EXPECT_EQ("app 29", LastShown()->title());
    menu->scrollWheel(NSEvent::scrollWheelEvent(NSMakePoint(300, 100), 0, 1e300, 0, 0));
    EXPECT_EQ(0, column()->scrollIndex());
    // Escape in the search state goes home and keeps the window; again, it closes.
    EXPECT_TRUE(Do("cancelOperation:"));
    EXPECT_EQ(HSMenuStateHome, menu->searchState());
    EXPECT_TRUE(menu->window()->isVisible());
    EXPECT_TRUE(Do("cancelOperation:"));
    EXPECT_FALSE(menu->window()->isVisible());
}

TEST_F(HSMenuNavigationTest, ReturnChoosesTheMarkedRowAndThePointerMovesTheMark)
{
    // The pointer over a row of the left column marks it; leaving the window clears the mark.
    menu->leftMenuCollectionView()->performLayout();
    HSMenuButton *run =
        menu->leftMenuCollectionView()->findButtonForMenuItem(controller->topMenu()[0].get());
    // Mouse events carry window coordinates, so the row's bounds are converted first. Five points
    // in from the corner lies inside the row, not on its edge.
    const NSRect at = run->convertRectToBase(run->bounds());
    menu->window()->sendEvent(NSEvent::mouseEvent(NSEventTypeMouseMoved,
                                                  NSMakePoint(at.origin.x + 5, at.origin.y + 5), 0,
                                                  menu->window()->windowNumber(), 0));
    EXPECT_EQ("Run", Marked());
    menu->mouseExited(nullptr);
    EXPECT_EQ("none", Marked());
    menu->changeMouseOverButtonTo(run);
    // The mark may be in the left column while the search results fill the right one; Return
    // chooses the marked row wherever it is.
    EXPECT_TRUE(Do("insertNewline:"));
    EXPECT_FALSE(menu->window()->isVisible());
}

// Pointer events at no number or far outside the window mark and choose nothing and leave
// the window working.
TEST_F(HSMenuNavigationTest, MouseEventsAtNaNOrHugeLocationsDoNothing)
{
    NSWindow *window = menu->window();
    const int number = window->windowNumber();
    // 1e308 is still finite but close to the largest double, so adding or scaling can turn it into
    // infinity. The points also mix one odd coordinate with an ordinary one, which a check of x or
    // y alone would miss.
    const CGFloat nan = std::nan(""), huge = 1e308, inf = INFINITY;
    const NSPoint points[] = {{nan, nan},     {nan, 100},  {300, nan},   {huge, huge},
                              {-huge, -huge}, {inf, -inf}, {300, 1e300}, {-1e300, 100}};
    const int types[] = {NSEventTypeMouseMoved, NSEventTypeLeftMouseDown,
                         NSEventTypeLeftMouseDragged, NSEventTypeLeftMouseUp};
    HSMenuButton *row = column()->findButtonForMenuItem(column()->menuItems()[1]);
    ASSERT_NE(nullptr, row);
    for (const NSPoint &p : points) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
        // A row is marked before the events, so that "none" afterwards shows that they cleared the
        // mark and did not just fail to set one.
        menu->changeMouseOverButtonTo(row);
        // The types come in the order of a real click with a drag, so a button press is followed
        // by its release before the next point.
        for (int type : types) {
            window->sendEvent(NSEvent::mouseEvent(type, p, 0, number, 1));
        }
        menu->mouseMoved(NSEvent::mouseEvent(NSEventTypeMouseMoved, p, 0, number, 0));
        EXPECT_EQ("none", Marked());
        // The wheel scrolls, and the mark it looks for under the pointer is none.
        menu->changeMouseOverButtonTo(row);
        menu->scrollWheel(NSEvent::scrollWheelEvent(p, 0, -1, 0, number));
        EXPECT_EQ("none", Marked());
        // The huge turn upward undoes the step down, so the next point starts from index 0 again.
        menu->scrollWheel(NSEvent::scrollWheelEvent(p, 0, 1e300, 0, number));
        EXPECT_EQ(0, column()->scrollIndex());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(HSMenuStateSearch, menu->searchState());
    }
    // A row under the pointer is still marked, and a click on it still chooses it.
    const NSRect at = row->convertRectToBase(row->bounds());
    const NSPoint inside = NSMakePoint(at.origin.x + 5, at.origin.y + 5);
    window->sendEvent(NSEvent::mouseEvent(NSEventTypeMouseMoved, inside, 0, number, 0));
    EXPECT_EQ(row->title(), Marked());
    window->sendEvent(NSEvent::mouseEvent(NSEventTypeLeftMouseDown, inside, 0, number, 1));
    window->sendEvent(NSEvent::mouseEvent(NSEventTypeLeftMouseUp, inside, 0, number, 1));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(HSMenuWindowControllerTest, OptionRedrawsTheRowsWithTheirAlternates)
{
    Update(
        "<key>topMenu</key><array><dict><key>title</key><string>Shut Down</string>"
        "<key>altMenuItem</key><dict><key>title</key><string>Power Off</string></dict>"
        "</dict></array>");
    HSMenuCollectionView *left = menu->leftMenuCollectionView();
    left->performLayout();
    HSMenuButton *row = left->findButtonForMenuItem(controller->topMenu()[0].get());
    // Drawing once clears the flag, so the flag seen after the key event comes from that event.
    menu->window()->contentView()->displayIfNeeded();
    EXPECT_FALSE(row->needsDisplay());
    // The key state and the event are set to agree: the state says that Option is down, and the
    // event tells the window that it changed.
    QuartzEventSource_SetFlagsState(kCGEventFlagMaskAlternate);
    menu->window()->sendEvent(NSEvent::keyEvent(NSEventTypeFlagsChanged, NSEventModifierFlagOption,
                                                menu->window()->windowNumber(), "", 58));
    EXPECT_TRUE(menu->isOptionKeyPressed());
    EXPECT_TRUE(row->needsDisplay());
    EXPECT_EQ("Power Off", row->title());
    // This state does not belong to the fixture, so it must be put back or Option would still
    // count as held in later tests.
    QuartzEventSource_SetFlagsState(0);
    menu->window()->sendEvent(
        NSEvent::keyEvent(NSEventTypeFlagsChanged, 0, menu->window()->windowNumber(), "", 58));
    EXPECT_FALSE(menu->isOptionKeyPressed());
    EXPECT_EQ("Shut Down", row->title());
}

TEST_F(HSMenuNavigationTest, KeysTypedIntoTheWindowReachTheSearchAndItsCommands)
{
    const int number = menu->window()->windowNumber();
    // Sends a key press through the window, so it takes the path by way of the first responder,
    // unlike Type(), which sets the field directly.
    const auto key = [&](const std::string &characters) {
        menu->window()->sendEvent(NSEvent::keyEvent(NSEventTypeKeyDown, 0, number, characters, 0));
    };
    // Leaves the search that the fixture started; showing the window then gives the search field
    // the keyboard.
    Type("");
    menu->showMenuWindow();
    ASSERT_EQ(menu->searchField(), menu->window()->firstResponder());
    for (const char *c : {"a", "p", "p", " ", "1", "x"}) {
        key(c);
    }
    EXPECT_EQ("app 1x", menu->searchField()->stringValue());
    // Removes the "x" again, which leaves "app 1". It matches app 1 and app 10 to app 19, eleven
    // in all; "app 21" does not contain it.
    key("\x7F");  // Delete
    EXPECT_EQ(HSMenuStateSearch, menu->searchState());
    column()->performLayout();
    EXPECT_EQ("app 1,app 10,app 11,app 12,app 13,app 14,app 15,app 16,app 17,app 18,app 19",
              Right());
    EXPECT_EQ("app 1", Marked());
    // The arrow moves the mark to the next result while the search field keeps the keyboard.
    key("\xEF\x9C\x81");  // Down arrow
    EXPECT_EQ("app 10", Marked());
    key("\x1B");  // Escape: home, still open
    EXPECT_EQ(HSMenuStateHome, menu->searchState());
    EXPECT_TRUE(menu->window()->isVisible());
    key("\x1B");
    EXPECT_FALSE(menu->window()->isVisible());
}

}  // namespace
