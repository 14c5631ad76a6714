// The guest application list of a running VM against the stand-in's scripted guest: the
// pinned and frequently used applications as the user defaults keep them per VM, the four
// default applications while nothing is stored, the searchable and pinnable lists, exact
// matching of URIs, and which launch menus are asked for again.
#include <string>
#include <vector>

#include "cuiGuestAppMgr.h"
#include "cuiVMGuest.h"
#include "duiGuestAppList.h"
#include "duiGuestAppMgr.h"
#include "duiSettingsFixture.h"
#include "foundationNotificationCenter.h"
#include "foundationUserDefaults.h"
#include "logCapture.h"
#include "vmipcPrefs.h"

namespace {

using ombrix::test::kSettingsDevices;
using ombrix::test::SettingsTest;
using Strings = std::vector<std::string>;

const char kSeamwork[] = "ombrix.test.guestState1=guest/caps/seamworkFeatures/seamwork=1";
const char kUuidLine[] = "uuid.bios = \"56 4d 00 11 22 33 44 55-66 77 88 99 aa bb cc dd\"\n";

// Counts the notifications it hears.
class Counter : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiGuestAppListTestCounter", &NSObject::Class(),
                                      {{"heard:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Counter *>(self)->count++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int count = 0;
};

class DuiGuestAppListTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        ClearStored();
    }
    void TearDown() override
    {
        if (counter != nullptr) {
            NSNotificationCenter::defaultCenter()->removeObserver(counter);
            NSRelease(counter);
        }
        ClearStored();
        SettingsTest::TearDown();
    }
    static void ClearStored()
    {
        for (const char *key : {"pinnedApps", "frequentlyUsedApps"}) {
            VMPrefsSetObjectForKey(key, nullptr);
        }
    }
    // A running VM whose guest answers the launch menus of the switches.
    void Start(const std::vector<std::string> &menus, bool seamwork = true,
               const std::string &cfgLines = "", const std::string &name = "vm1")
    {
        std::vector<std::string> switches = menus;
        if (seamwork) {
            switches.push_back(kSeamwork);
        }
        ASSERT_NO_FATAL_FAILURE(
            Open(std::string(kSettingsDevices) + kUuidLine + cfgLines, switches, name));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        if (seamwork) {
            ASSERT_TRUE(RunUntil([&] { return vm->adaptedVM()->GetGuest()->GetCanSeamwork(); }));
        }
        ASSERT_NE(nullptr, vm->guestAppMgr());
        list = vm->guestAppMgr()->guestAppList();
        ASSERT_NE(nullptr, list);
        uuid = TextOrNil(vm->vmUUID());
        counter = new Counter;
        NSNotificationCenter::defaultCenter()->addObserver(
            counter, sel_registerName("heard:"),
            "DUI_GUEST_APP_LIST_PINNED_APPS_CHANGED_NOTIFICATION", list);
    }
    // Rebuilds the manager's menu of the type from the guest and waits for its end.
    void Refresh(cui::GuestAppMgr::LaunchMenuType type)
    {
        bool done = false;
        vm->guestAppMgr()->adaptedGuestAppMgr()->RefreshList(
            type, [&](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); },
            [&] { done = true; });
        ASSERT_TRUE(RunUntil([&] { return done; }));
    }
    // Makes the guest application of the URI known, named by the stand-in.
    void Know(const std::string &uri, const std::string &execPath)
    {
        bool ended = false;
        vm->guestAppMgr()->adaptedGuestAppMgr()->GetGuestApp(
            execPath.c_str(), uri.c_str(), [&](cui::GuestApp *) { ended = true; },
            [&](bool, const cui::Error &e) {
                ADD_FAILURE() << e.what();
                ended = true;
            });
        ASSERT_TRUE(RunUntil([&] { return ended; }));
    }
    // What the user defaults hold for this VM under the key, read without the list; "(none)"
    // without an entry.
    std::vector<std::string> Stored(const char *key)
    {
        NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
        NSDictionary *domain =
            VMIsMainApplication()
                ? nullptr
                : defaults->persistentDomainForName(VMMainApplicationBundleIdentifier);
        auto *all = dynamic_cast<NSDictionary *>(static_cast<NSObject *>(
            domain != nullptr ? domain->objectForKey(key) : defaults->objectForKey(key)));
        auto *uris =
            all != nullptr ? dynamic_cast<NSArray *>(all->objectForKey(uuid.c_str())) : nullptr;
        if (uris == nullptr) {
            return {"(none)"};
        }
        return StringsOf(uris);
    }
    static std::vector<std::string> StringsOf(NSArray *array)
    {
        std::vector<std::string> strings;
        for (CFIndex i = 0; array != nullptr && i < array->count(); i++) {
            auto *s = dynamic_cast<NSString *>(array->objectAtIndex(i));
            strings.push_back(s != nullptr ? s->UTF8String() : "(not a string)");
        }
        return strings;
    }
    static NSArray *Array(const std::vector<std::string> &strings)
    {
        NSMutableArray *array = NSMutableArray::array();
        for (const std::string &s : strings) {
            array->addObject(String(s));
        }
        return array;
    }
    std::vector<std::string> Names(int kind)
    {
        std::vector<std::string> names;
        NSMutableArray *items = list->itemsForList(kind);
        for (CFIndex i = 0; items != nullptr && i < items->count(); i++) {
            names.push_back(
                TextOrNil(static_cast<DUIGuestAppLaunchItem *>(items->objectAtIndex(i))->name()));
        }
        return names;
    }
    // Lines of the stand-in's log asking for the launch menu of the key.
    size_t Asked(const std::string &key)
    {
        size_t n = 0;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            n += line.rfind("ghi getGuestLaunchMenu ", 0) == 0 &&
                 (line + " ").find("key=" + key + " ") != std::string::npos;
        }
        return n;
    }

    DUIGuestAppList *list = nullptr;
    Counter *counter = nullptr;
    std::string uuid;
};

// Pinning keeps the user's order and each application once, takes only pinnable ones (by
// exact URI), and every change, even one that removes nothing, is stored and announced.
TEST_F(DuiGuestAppListTest, PinningStoresEachPinnableApplicationOnceInOrder)
{
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.ghiMenu1=VMGuestAllHandlers:Word,Calc",
                                   "ombrix.test.ghiMenu2=VMGuestResolvedItems:+Tools",
                                   "ombrix.test.ghiMenu3=VMGuestResolvedItems/Tools:Paint",
                                   "ombrix.test.ghiMenu4=VMGuestLaunchItems:Notes"}));
    ASSERT_NO_FATAL_FAILURE(Refresh(cui::GuestAppMgr::appsToPublish));
    ASSERT_NO_FATAL_FAILURE(Refresh(cui::GuestAppMgr::launchMenu));
    ombrix::test::LogCapture log;
    const struct {
        const char *step;
        bool pin;
        const char *uri;
        Strings stored;
        int notices;
    } steps[] = {
        {"pin one", true, "/menu/Word", {"/menu/Word"}, 1},
        {"pin one inside a folder", true, "/menu/Paint", {"/menu/Word", "/menu/Paint"}, 2},
        {"pin it again", true, "/menu/Word", {"/menu/Word", "/menu/Paint"}, 2},
        {"pin by another case", true, "/menu/calc", {"/menu/Word", "/menu/Paint"}, 2},
        {"pin one only the launch menu has", true, "/menu/Notes", {"/menu/Word", "/menu/Paint"}, 2},
        {"pin nothing", true, "", {"/menu/Word", "/menu/Paint"}, 2},
        {"unpin one never pinned", false, "/menu/Calc", {"/menu/Word", "/menu/Paint"}, 3},
        {"unpin the first", false, "/menu/Word", {"/menu/Paint"}, 4},
        {"pin it back, now last", true, "/menu/Word", {"/menu/Paint", "/menu/Word"}, 5},
    };
    EXPECT_EQ(Strings{"(none)"}, Stored("pinnedApps"));
    for (const auto &s : steps) {
        if (s.pin) {
            list->addPinnedApp(String(s.uri));
        } else {
            list->removePinnedApp(String(s.uri));
        }
        EXPECT_EQ(s.stored, Stored("pinnedApps")) << s.step;
        EXPECT_EQ(s.notices, counter->count) << s.step;
    }
    EXPECT_EQ(1u, log.count("Error, trying to add an invalid app, dropping"));
    EXPECT_EQ((Strings{"Paint", "Word"}), Names(DUIGuestAppListPinned));
}

// Stored URIs the manager does not know are left out of the list but stay stored; a stored
// value of the wrong kind reads as no list.
TEST_F(DuiGuestAppListTest, UnknownOrMalformedStoredEntriesAreSkippedNotDropped)
{
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.ghiMenu1=VMGuestAllHandlers:Word,Calc"}));
    ASSERT_NO_FATAL_FAILURE(Refresh(cui::GuestAppMgr::appsToPublish));
    list->setPinnedApps(Array({"/menu/Gone", "/menu/Calc", "/menu/Word"}));
    EXPECT_EQ((Strings{"Calc", "Word"}), Names(DUIGuestAppListPinned));
    EXPECT_EQ((Strings{"/menu/Gone", "/menu/Calc", "/menu/Word"}), Stored("pinnedApps"));

    NSMutableDictionary *odd = NSMutableDictionary::dictionary();
    odd->setObject(String("not a list"), uuid.c_str());
    VMPrefsSetObjectForKey("pinnedApps", odd);
    EXPECT_EQ(nullptr, list->pinnedApps());
    EXPECT_EQ(Strings{}, Names(DUIGuestAppListPinned));
    list->addPinnedApp(String("/menu/Word"));
    EXPECT_EQ(Strings{"/menu/Word"}, Stored("pinnedApps"));
}

// The frequently used list keeps the eleven most recent, most recent first, each once, and
// records only pinnable applications.
TEST_F(DuiGuestAppListTest, FrequentlyUsedKeepsElevenMostRecentFirst)
{
    std::string apps;
    for (int i = 1; i <= 12; i++) {
        apps += (i > 1 ? "," : "") + std::string("a") + std::to_string(i);
    }
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.ghiMenu1=VMGuestAllHandlers:" + apps,
                                   "ombrix.test.ghiMenu2=VMGuestLaunchItems:Notes"}));
    ASSERT_NO_FATAL_FAILURE(Refresh(cui::GuestAppMgr::appsToPublish));
    ASSERT_NO_FATAL_FAILURE(Refresh(cui::GuestAppMgr::launchMenu));
    for (int i = 1; i <= 11; i++) {
        list->addFrequentlyUsedApp(String("/menu/a" + std::to_string(i)));
    }
    ASSERT_EQ(11u, Stored("frequentlyUsedApps").size());
    EXPECT_EQ("/menu/a11", Stored("frequentlyUsedApps").front());
    EXPECT_EQ("/menu/a1", Stored("frequentlyUsedApps").back());

    list->addFrequentlyUsedApp(String("/menu/a12"));
    Strings stored = Stored("frequentlyUsedApps");
    ASSERT_EQ(11u, stored.size());
    EXPECT_EQ("/menu/a12", stored.front());
    EXPECT_EQ("/menu/a2", stored.back()) << "the oldest goes";

    list->addFrequentlyUsedApp(String("/menu/a5"));
    stored = Stored("frequentlyUsedApps");
    ASSERT_EQ(11u, stored.size());
    EXPECT_EQ((Strings{"/menu/a5", "/menu/a12", "/menu/a11", "/menu/a10", "/menu/a9", "/menu/a8",
                       "/menu/a7", "/menu/a6", "/menu/a4", "/menu/a3", "/menu/a2"}),
              stored);

    for (const char *ignored : {"/menu/Notes", "/menu/A5", "/menu/none"}) {
        list->addFrequentlyUsedApp(String(ignored));
        EXPECT_EQ(stored, Stored("frequentlyUsedApps")) << ignored;
    }
    EXPECT_EQ("a5", Names(DUIGuestAppListFrequentlyUsed).front());
    // No notification is about the frequently used list.
    EXPECT_EQ(0, counter->count);
}

// While nothing is stored the list is those default applications the guest has, in their
// order, computed anew and never written; any stored list, an empty one too, replaces it.
TEST_F(DuiGuestAppListTest, TheDefaultFrequentlyUsedAppsOnlyWhileNothingIsStored)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    EXPECT_EQ(Strings{}, StringsOf(list->frequentlyUsedApps()));
    const char kMessenger[] = "file:///c:/program%20files/messenger/msmsgs.exe";
    const char kBrowser[] = "file:///c:/program%20files/internet%20explorer/iexplore.exe";
    ASSERT_NO_FATAL_FAILURE(Know(kMessenger, "/menu/Messenger"));
    ASSERT_NO_FATAL_FAILURE(Know(kBrowser, "/menu/Browser"));
    ASSERT_NO_FATAL_FAILURE(Know("file:///c:/program%20files/other.exe", "/menu/Other"));
    EXPECT_EQ((Strings{kBrowser, kMessenger}), StringsOf(list->frequentlyUsedApps()));
    EXPECT_EQ((Strings{"Browser", "Messenger"}), Names(DUIGuestAppListFrequentlyUsed));
    EXPECT_EQ(Strings{"(none)"}, Stored("frequentlyUsedApps"));

    list->setFrequentlyUsedApps(Array({}));
    EXPECT_EQ(Strings{}, Stored("frequentlyUsedApps"));
    EXPECT_EQ(Strings{}, StringsOf(list->frequentlyUsedApps()));
    EXPECT_EQ(Strings{}, Names(DUIGuestAppListFrequentlyUsed));
}

// The searchable list holds the launch menu's and the fixed items' applications, folders
// opened, each once, by name without regard to case; the pinnable one those to publish.
TEST_F(DuiGuestAppListTest, SearchableAndPinnableListEachApplicationOnceByName)
{
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.ghiMenu1=VMGuestLaunchItems:word,+Tools,Zip",
                                   "ombrix.test.ghiMenu2=VMGuestLaunchItems/Tools:Calc,+Deep",
                                   "ombrix.test.ghiMenu3=VMGuestLaunchItems/Tools/Deep:bee",
                                   "ombrix.test.ghiMenu4=VMGuestFixedItems:Zip,Apple",
                                   "ombrix.test.ghiMenu5=VMGuestAllHandlers:Pub,Calc",
                                   "ombrix.test.ghiMenu6=VMGuestResolvedItems:pub2,Calc"}));
    for (auto type : {cui::GuestAppMgr::launchMenu, cui::GuestAppMgr::fixedItems,
                      cui::GuestAppMgr::appsToPublish}) {
        ASSERT_NO_FATAL_FAILURE(Refresh(type));
    }
    EXPECT_EQ((Strings{"Apple", "bee", "Calc", "word", "Zip"}), Names(DUIGuestAppListSearchable));
    EXPECT_EQ((Strings{"Calc", "Pub", "pub2"}), Names(DUIGuestAppListPinnable));

    NSMutableArray *menu = list->itemsForList(DUIGuestAppListLaunchMenu);
    DUIGuestAppLaunchItem *bee = DUIGuestAppList::findItemWithExecPath(String("/menu/bee"), menu);
    ASSERT_NE(nullptr, bee);
    EXPECT_EQ("bee", TextOrNil(bee->name()));
    EXPECT_EQ(nullptr, DUIGuestAppList::findItemWithExecPath(String("/menu/Bee"), menu));
    EXPECT_EQ(nullptr, DUIGuestAppList::findItemWithExecPath(String("/menu/Tools"), menu));
}

// refreshList asks the guest again only for launch menus, only while the guest can run
// Seamwork, and for the applications to publish only while host-to-guest opening is on.
TEST_F(DuiGuestAppListTest, RefreshAsksTheGuestOnlyWhenItShould)
{
    const struct {
        const char *name;
        bool seamwork;
        const char *cfgLines;
        int kind;
        const char *key;
        size_t asked;
    } cases[] = {
        {"launch menu", true, "", DUIGuestAppListLaunchMenu, "VMGuestLaunchItems", 1},
        {"to publish, host to guest on", true, "proxyApps.publishToHost = \"TRUE\"\n",
         DUIGuestAppListAppsToPublish, "VMGuestAllHandlers", 1},
        {"to publish, host to guest off", true, "proxyApps.publishToHost = \"FALSE\"\n",
         DUIGuestAppListAppsToPublish, "VMGuestAllHandlers", 0},
        {"a flat list", true, "", DUIGuestAppListSearchable, "VMGuestLaunchItems", 0},
        {"no Seamwork", false, "", DUIGuestAppListFixedItems, "VMGuestFixedItems", 0},
    };
    int bundle = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start({}, c.seamwork, c.cfgLines, "vm" + std::to_string(++bundle)));
        ombrix::test::LogCapture log;
        const size_t before = Asked(c.key);
        list->refreshList(c.kind);
        // A refresh of the recent documents afterwards marks that a request would have gone
        // out by then: the guest is asked, or without Seamwork the query fails at once.
        bool ended = false;
        vm->guestAppMgr()->adaptedGuestAppMgr()->RefreshList(
            cui::GuestAppMgr::recentDocuments, [&](bool, const cui::Error &) { ended = true; },
            [&] { ended = true; });
        ASSERT_TRUE(RunUntil([&] { return ended; }));
        EXPECT_EQ(c.asked, Asked(c.key) - before);
        EXPECT_EQ(c.seamwork ? 0u : 1u, log.count("Seamwork capability is off"));
        NSNotificationCenter::defaultCenter()->removeObserver(counter);
        NSRelease(counter);
        counter = nullptr;
    }
}

// A guest decides how deep its folders nest: the entries are built and let go without a
// stack frame per level, at a depth whose recursion the stack does not hold.
TEST(DuiGuestAppLaunchItemTest, DeeplyNestedFoldersAreBuiltAndReleased)
{
    using MenuItem = cui::GuestAppMgr::LaunchMenuItem;
    const int levels = 200000;
    cui::GuestAppMgr::LaunchMenu root;
    cui::GuestAppMgr::LaunchMenu *at = &root;
    for (int level = 0; level < levels; level++) {
        auto *folder = new MenuItem(MenuItem::FOLDER);
        folder->mData.localName = "F";
        at->mItems.push_back(folder);
        at->mItems.push_back(new MenuItem(MenuItem::SEPARATOR));
        at = folder->mSubmenu;
    }
    at->mItems.push_back(new MenuItem(MenuItem::EMPTY_PLACEHOLDER));
    {
        NSAutoreleasePool pool;
        NSArray *entries = DUIGuestAppLaunchItem::launchItemsWithMenu(root);
        int depth = 0;
        for (;; depth++) {
            ASSERT_NE(nullptr, entries);
            if (entries->count() != 2) {
                break;
            }
            auto *folder = static_cast<DUIGuestAppLaunchItem *>(entries->objectAtIndex(0));
            ASSERT_EQ(DUIGuestAppLaunchItem::FOLDER, folder->type());
            ASSERT_EQ("F", std::string(folder->name()->UTF8String()));
            ASSERT_EQ(DUIGuestAppLaunchItem::SEPARATOR,
                      static_cast<DUIGuestAppLaunchItem *>(entries->objectAtIndex(1))->type());
            entries = folder->children();
        }
        EXPECT_EQ(levels, depth);
        ASSERT_EQ(1, entries->count());
        EXPECT_EQ(DUIGuestAppLaunchItem::EMPTY_PLACEHOLDER,
                  static_cast<DUIGuestAppLaunchItem *>(entries->objectAtIndex(0))->type());
    }
}

}  // namespace
