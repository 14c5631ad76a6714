// The full-screen title bar's settings: the settings menu for none, one and two display areas,
// stored positions and show modes read back against the current display areas, the menu's
// choices saved and announced, and stored values of the wrong types or out of range.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "appKitCell.h"
#include "appKitMenu.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "ftbSettings.h"
#include "testSupport.h"
#include "vmipcPrefs.h"

using ns::String;

using ombrix::test::SandboxHome;

namespace {

// The stored preferences are keyed by this string, so the helpers that write them directly must
// use the same one as the settings object.
const char kUUID[] = "56 4d 12 34-ab cd";

// Counts the settings' notifications.
class Listener : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("FTBSettingsTestListener", &NSObject::Class(),
                                      {{"heard:", "v@:@", [](id self, NSInvocation &) {
                                            // Only the number of calls matters; the notification
                                            // itself is ignored.
                                            static_cast<Listener *>(self)->heard++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // The tests keep listeners on the stack, so each must leave the center before its storage is
    // gone, or a later notification would reach a dead object.
    ~Listener() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    int heard = 0;
};

// The parts of a menu item that the tests compare, as plain values, so that a whole menu can be
// checked in one expectation.
struct Item {
    std::string title;
    int tag;
    int indent;
    bool hasAction;
    bool operator==(const Item &) const = default;
};

// Lets a failed comparison print the items readably instead of as raw bytes.
std::ostream &operator<<(std::ostream &out, const Item &item)
{
    return out << "{" << item.title << " " << item.tag << " " << item.indent << " "
               << item.hasAction << "}";
}

// Flattens one level of a menu. Separators become "-" whatever their title, and a submenu is not
// followed, so the position menu has to be read separately.
std::vector<Item> Items(NSMenu *menu)
{
    std::vector<Item> items;
    for (NSMenuItem *item : menu->itemArray()) {
        items.push_back({item->isSeparatorItem() ? "-" : item->title(), item->tag(),
                         item->indentationLevel(), item->action() != nullptr});
    }
    return items;
}

class FTBSettingsTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The identifier is state of the whole process and chooses the preferences domain, so it
        // is set before the settings are used.
        NSBundle_SetMainBundleIdentifier(VMMainApplicationBundleIdentifier);
        settings = (new FTBSettings)->initWithUUID(String(kUUID));
        // The loop variable is a reference, so the new windows land in the array. The fixture owns
        // one reference to each, as to the settings, and TearDown releases them.
        for (NSWindow *&w : windows) {
            w = (new NSWindow)
                    ->initWithContentRect(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskTitled,
                                          NSBackingStoreBuffered, true);
        }
    }
    void TearDown() override
    {
        settings->release();
        for (NSWindow *w : windows) {
            w->release();
        }
        NSBundle_SetMainBundleIdentifier("");
    }
    // Replaces the topology with n areas, so it may be called again within a test. The two windows
    // take turns: even indexes get the first, odd ones the second, and area 15 thus has the
    // second.
    void Areas(int n)
    {
        settings->removeAllParentWindows();
        for (int i = 0; i < n; i++) {
            settings->addParentWindow(windows[i % 2], Area(i));
        }
    }
    // Areas stand side by side without overlap, so each index has a distinct frame and a frame can
    // be traced back to its index; index 1 starts at x 1000.
    static NSRect Area(int i) { return NSMakeRect(1000.0 * i, 0, 1000, 700); }
    // Writes the entry straight to the preferences instead of through savePositionPref, so values
    // of any type can be stored and no notification is sent. A null argument leaves its key out.
    void StorePosition(id edge, id index)
    {
        NSMutableDictionary *entry = NSMutableDictionary::dictionary();
        if (edge != nullptr) {
            entry->setObject(edge, "frameEdge");
        }
        if (index != nullptr) {
            entry->setObject(index, "topologyIndex");
        }
        VMPrefsSetDictionaryValue(FTBPositionPrefKey, kUUID, entry);
    }
    NSDictionary *StoredPosition()
    {
        return dynamic_cast<NSDictionary *>(
            VMPrefsDictionaryValue(FTBPositionPrefKey, kUUID, nullptr));
    }
    // Builds a fresh menu on each call, so it reflects what is stored now. It needs at least one
    // area: without any, the last item is a show mode and has no submenu.
    NSMenu *PositionMenu()
    {
        NSMenu *menu = settings->settingsMenu();
        NSMenuItem *last = menu->itemArray().back();
        return last->submenu();
    }

    // Members are destroyed in reverse order, so the pool drains while the sandbox still exists.
    // TearDown runs before both.
    SandboxHome sandbox;
    NSAutoreleasePool pool;
    FTBSettings *settings = nullptr;
    NSWindow *windows[2] = {};
};

TEST_F(FTBSettingsTest, TheMenuOffersTheShowModesAndTheEdgesOfEachDisplayArea)
{
    const std::vector<Item> shows = {{"Always Show", 0, 0, true},
                                     {"Automatically Hide and Show", 1, 0, true},
                                     {"Always Hide", 2, 0, true}};
    Areas(0);
    EXPECT_EQ(shows, Items(settings->settingsMenu()));

    Areas(1);
    std::vector<Item> one = shows;
    one.push_back({"-", 0, 0, false});
    one.push_back({"Position on Screen", 0, 0, false});
    EXPECT_EQ(one, Items(settings->settingsMenu()));
    // Tags follow the edge values, not the order shown: bottom is 1 although it comes third.
    EXPECT_EQ((std::vector<Item>{{"Top", 0, 0, true},
                                 {"Left", 2, 0, true},
                                 {"Bottom", 1, 0, true},
                                 {"Right", 3, 0, true}}),
              Items(PositionMenu()));

    Areas(2);
    // From two areas on, each gets a heading and indented edges. A tag is four times the area's
    // index plus the edge, so left on the second display is 4 + 2 = 6.
    EXPECT_EQ((std::vector<Item>{{"Display 1", 0, 0, false},
                                 {"Top", 0, 1, true},
                                 {"Left", 2, 1, true},
                                 {"Bottom", 1, 1, true},
                                 {"Right", 3, 1, true},
                                 {"Display 2", 0, 0, false},
                                 {"Top", 4, 1, true},
                                 {"Left", 6, 1, true},
                                 {"Bottom", 5, 1, true},
                                 {"Right", 7, 1, true}}),
              Items(PositionMenu()));
    for (NSMenuItem *item : PositionMenu()->itemArray()) {
        // Headings have no action and must have no target either; every edge item must go to the
        // settings object itself.
        EXPECT_EQ(item->action() != nullptr ? (id)settings : nullptr, item->target())
            << item->title();
    }
}

TEST_F(FTBSettingsTest, TheStoredChoicesAreCheckedAndEveryItemIsDisabledWithoutAUUID)
{
    Areas(2);
    StorePosition(String("right"), NSNumber::numberWithInt(1));
    VMPrefsSetDictionaryValue(FTBShowPrefKey, kUUID, String("autoHide"));
    NSMenu *menu = settings->settingsMenu();
    std::vector<int> checked;
    for (NSMenuItem *item : menu->itemArray()) {
        EXPECT_TRUE(item->isEnabled() || item->isSeparatorItem()) << item->title();
        if (item->state() == NSOnState) {
            checked.push_back(item->tag());
        }
    }
    for (NSMenuItem *item : PositionMenu()->itemArray()) {
        if (item->state() == NSOnState) {
            checked.push_back(item->tag());
        }
    }
    // Tag 1 is the auto-hide mode and 7 is the second area's right edge, 4 + 3. Comparing the
    // whole list also shows that nothing else is checked in either menu.
    EXPECT_EQ((std::vector<int>{1, 7}), checked);

    settings->setUuid(nullptr);
    menu = settings->settingsMenu();
    EXPECT_EQ(FTBShowModeAlwaysShow, settings->readShowPref());
    // Without a UUID the position is the empty default with a zero frame, not the first area, even
    // though two areas exist.
    EXPECT_EQ(FTBPosition(), settings->readPositionPref());
    for (NSMenuItem *item : menu->itemArray()) {
        // Items without an action, such as the headings and the submenu's own item, are left out
        // of this check.
        if (item->action() != nullptr) {
            EXPECT_FALSE(item->isEnabled()) << item->title();
        }
    }
    for (NSMenuItem *item : PositionMenu()->itemArray()) {
        if (item->action() != nullptr) {
            EXPECT_FALSE(item->isEnabled()) << item->title();
        }
    }
}

TEST_F(FTBSettingsTest, AStoredPositionIsReadAgainstTheCurrentDisplayAreas)
{
    Areas(2);
    // An index beyond the display areas reads as the first area with the stored edge.
    StorePosition(String("left"), NSNumber::numberWithInt(3));
    FTBPosition read = settings->readPositionPref();
    EXPECT_EQ(FTBMakePosition(Area(0), FTBFrameEdgeLeft), read);
    EXPECT_EQ(windows[0], settings->parentWindowForPosition(read));
    // Saving what was read replaces the stale index 3 with 0, the area actually in use, while the
    // edge stays left.
    settings->savePositionPref(read);
    EXPECT_EQ(
        0,
        NSDictionary::objectOfClassForKey<NSNumber>(StoredPosition(), "topologyIndex")->intValue());
    EXPECT_EQ(
        "left",
        NSDictionary::objectOfClassForKey<NSString>(StoredPosition(), "frameEdge")->UTF8String());

    StorePosition(String("right"), NSNumber::numberWithInt(1));
    read = settings->readPositionPref();
    EXPECT_EQ(FTBMakePosition(Area(1), FTBFrameEdgeRight), read);
    EXPECT_EQ(windows[1], settings->parentWindowForPosition(read));
}

TEST_F(FTBSettingsTest, TheMenuSavesTheChoiceAndAnnouncesIt)
{
    Areas(2);
    Listener listener;
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // Registering with this settings object as the sender keeps notifications from any other one
    // out of the count.
    center->addObserver(&listener, sel_registerName("heard:"),
                        FTB_SETTINGS_POSITION_PREF_CHANGED_NOTIFICATION, settings);
    Listener shows;
    center->addObserver(&shows, sel_registerName("heard:"),
                        FTB_SETTINGS_SHOW_PREF_CHANGED_NOTIFICATION, settings);

    // Tag 5 is 4 + 1, the bottom edge of the second area.
    NSMenuItem *bottomOfSecond = PositionMenu()->itemWithTag(5);
    ASSERT_NE(nullptr, bottomOfSecond);
    // Sends the item to its target as a menu choice would, without needing a menu on screen or an
    // event.
    NSSendIfAnswered(bottomOfSecond->target(),
                     "onChangePosition:", {NSArgument::Object(bottomOfSecond)});
    EXPECT_EQ(1, listener.heard);
    EXPECT_EQ(FTBMakePosition(Area(1), FTBFrameEdgeBottom), settings->readPositionPref());

    NSMenu *menu = settings->settingsMenu();
    NSMenuItem *alwaysHide = menu->itemWithTag(2);
    NSSendIfAnswered(alwaysHide->target(), "onChangeShowPref:", {NSArgument::Object(alwaysHide)});
    EXPECT_EQ(1, shows.heard);
    EXPECT_EQ(FTBShowModeAlwaysHide, settings->readShowPref());
    // The mode is stored as a word, not as its number, so the raw value is checked besides the
    // value read back.
    EXPECT_EQ("alwaysHide",
              dynamic_cast<NSString *>(VMPrefsDictionaryValue(FTBShowPrefKey, kUUID, nullptr))
                  ->UTF8String());

    // Without a UUID nothing is saved and nothing announced.
    settings->setUuid(nullptr);
    settings->saveShowPref(FTBShowModeAutoHide);
    settings->savePositionPref(FTBMakePosition(Area(0), FTBFrameEdgeTop));
    // Both counts still stand at one from the choices made above.
    EXPECT_EQ(1, shows.heard);
    EXPECT_EQ(1, listener.heard);
}

// Each case stores something and gives the position and mode expected back. The parts of a
// position fall back separately: an unusable edge becomes top and an unusable index the first
// area, while the other part is kept.
TEST_F(FTBSettingsTest, StoredValuesOfTheWrongKindReadAsTheDefaults)
{
    const struct {
        const char *name;
        std::function<void(FTBSettingsTest *)> store;
        int areas;
        FTBPosition position;
        FTBShowMode show;
    } cases[] = {
        {"nothing stored",
         [](FTBSettingsTest *) {},
         2,
         {Area(0), FTBFrameEdgeTop},
         FTBShowModeAlwaysShow},
        {"top-level numbers",
         [](FTBSettingsTest *) {
             // Here the whole key holds a number or a string where a dictionary by UUID belongs.
             VMPrefsSetObjectForKey(FTBPositionPrefKey, NSNumber::numberWithInt(3));
             VMPrefsSetObjectForKey(FTBShowPrefKey, String("alwaysHide"));
         },
         2,
         {Area(0), FTBFrameEdgeTop},
         FTBShowModeAlwaysShow},
        {"entries of the wrong types",
         [](FTBSettingsTest *t) {
             // Each entry has a type that does not fit its own key: the position should be a
             // dictionary and the show mode a string.
             VMPrefsSetDictionaryValue(FTBPositionPrefKey, kUUID, String("right"));
             VMPrefsSetDictionaryValue(FTBShowPrefKey, kUUID, NSNumber::numberWithInt(2));
             (void)t;
         },
         2,
         {Area(0), FTBFrameEdgeTop},
         FTBShowModeAlwaysShow},
        {"unknown strings",
         [](FTBSettingsTest *t) {
             // The index is a string of digits, and it must not be converted: area 0 is expected,
             // not area 1.
             t->StorePosition(String("middle"), String("1"));
             VMPrefsSetDictionaryValue(FTBShowPrefKey, kUUID, String("sometimes"));
         },
         2,
         {Area(0), FTBFrameEdgeTop},
         FTBShowModeAlwaysShow},
        {"a negative index",
         [](FTBSettingsTest *t) {
             t->StorePosition(String("bottom"), NSNumber::numberWithInt(-1));
         },
         2,
         {Area(0), FTBFrameEdgeBottom},
         FTBShowModeAlwaysShow},
        {"a huge index",
         [](FTBSettingsTest *t) {
             // Two to the fortieth does not fit in an int; the expected result is the first area
             // with the stored edge kept.
             t->StorePosition(String("left"), NSNumber::numberWithLongLong(1ll << 40));
         },
         2,
         {Area(0), FTBFrameEdgeLeft},
         FTBShowModeAlwaysShow},
        {"an edge that is a number",
         [](FTBSettingsTest *t) {
             // Three is the value of the right edge, yet a number is not accepted as an edge, so
             // top is expected. The valid index 1 still counts.
             t->StorePosition(NSNumber::numberWithInt(3), NSNumber::numberWithInt(1));
         },
         2,
         {Area(1), FTBFrameEdgeTop},
         FTBShowModeAlwaysShow},
        {"no display areas",
         [](FTBSettingsTest *t) { t->StorePosition(String("right"), NSNumber::numberWithInt(1)); },
         0,
         {NSRect(), FTBFrameEdgeRight},
         FTBShowModeAlwaysShow},
        {"sixteen display areas",
         [](FTBSettingsTest *t) { t->StorePosition(String("right"), NSNumber::numberWithInt(15)); },
         16,
         {Area(15), FTBFrameEdgeRight},
         FTBShowModeAlwaysShow},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are cleared first, so no case sees what the one before it stored.
        VMPrefsSetObjectForKey(FTBPositionPrefKey, nullptr);
        VMPrefsSetObjectForKey(FTBShowPrefKey, nullptr);
        Areas(c.areas);
        c.store(this);
        EXPECT_EQ(c.position, settings->readPositionPref());
        EXPECT_EQ(c.show, settings->readShowPref());
        NSMenu *menu = settings->settingsMenu();
        // The three show modes are always there; the separator and the position item join them
        // once there is an area.
        EXPECT_EQ(c.areas == 0 ? 3u : 5u, menu->itemArray().size());
        if (c.areas > 0) {
            // One area gives 4 items; with more, each area adds a heading, so two give 10 and
            // sixteen give 80.
            EXPECT_EQ((size_t)c.areas * (c.areas >= 2 ? 5 : 4), PositionMenu()->itemArray().size());
        }
    }
}

// The lookups treat a bad index differently: two report nothing, with a null window or a zero
// rect, while frameFromTopologyIndex falls back to the first area. The cases take the first index
// past the end and the one before the start.
TEST_F(FTBSettingsTest, IndexesOutsideTheTopologyGiveNoWindowAndFallBack)
{
    Areas(2);
    const struct {
        int index;
        NSWindow *window;
        NSRect visible;
        NSRect frame;
    } cases[] = {
        {0, windows[0], Area(0), Area(0)},
        {1, windows[1], Area(1), Area(1)},
        {2, nullptr, NSRect(), Area(0)},
        {-1, nullptr, NSRect(), Area(0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(c.window, settings->parentWindowAtTopologyIndex(c.index));
        EXPECT_EQ(c.visible, settings->visibleFrameAtTopologyIndex(c.index));
        EXPECT_EQ(c.frame, settings->frameFromTopologyIndex(c.index));
    }
    EXPECT_EQ(1, settings->topologyIndexFromFrame(Area(1)));
    // Area 7 was never added, so its frame is unknown and maps to index 0, and the parent lookup
    // below follows the same fallback to the first window.
    EXPECT_EQ(0, settings->topologyIndexFromFrame(Area(7)));
    EXPECT_EQ(windows[0], settings->parentWindowForPosition({Area(7), FTBFrameEdgeTop}));
}

}  // namespace
