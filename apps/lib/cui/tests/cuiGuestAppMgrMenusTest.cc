// Launch menus rebuilt from the stand-in's scripted guest: order, separators, placeholders,
// failed queries and entries, replaced refreshes, and the copy kept in the disk cache.
#include <unistd.h>

#include <string>
#include <vector>

#include "cuiGuestAppMgrFixture.h"
#include "logCapture.h"
#include "xdrRecords.h"

namespace {

using cui::GuestAppMgr;
using Item = GuestAppMgr::LaunchMenuItem;
using Menu = GuestAppMgr::LaunchMenu;

// A menu as text: applications by display name, folders as "[name: entries]", "-" for a
// separator and "_" for a placeholder.
std::string Describe(const Menu *menu)
{
    std::string text;
    for (const Item *item : menu->mItems) {
        text += text.empty() ? "" : " ";
        switch (item->mType) {
            case Item::FOLDER:
                text += "[" + std::string(item->GetDisplayName().c_str()) + ":" +
                        (item->mSubmenu->mItems.empty() ? "" : " ") + Describe(item->mSubmenu) +
                        "]";
                break;
            case Item::SEPARATOR:
                text += "-";
                break;
            case Item::EMPTY_PLACEHOLDER:
                text += "_";
                break;
            default:
                text += item->GetDisplayName().c_str();
                break;
        }
    }
    return text;
}

class CuiGuestAppMgrMenusTest : public CuiGuestAppMgrTest {
protected:
    // Refreshes type and waits for its end; counts the root menu's and the folders' changes.
    Menu *Refresh(GuestAppMgr::LaunchMenuType type)
    {
        bool done = false;
        Menu *loading = apps->RefreshList(
            type, [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); },
            [&] { done = true; });
        // The folders are fetched after the root's own entries are announced.
        loading->changed.connect([this, loading] {
            rootChanges++;
            for (Item *item : loading->mItems) {
                item->mSubmenu->changed.connect([this] { folderChanges++; });
            }
        });
        EXPECT_TRUE(RunUntil([&] { return done; }));
        return apps->ItemsForList(type);
    }
    int rootChanges = 0;
    int folderChanges = 0;
};

TEST_F(CuiGuestAppMgrMenusTest, LaunchItemsShowFoldersThenApplicationsByName)
{
    ASSERT_NO_FATAL_FAILURE(
        Start({kSeamwork, "ombrix.test.ghiMenu1=VMGuestLaunchItems:+Tools,b,+Games,A,c",
               "ombrix.test.ghiMenu2=VMGuestLaunchItems/Tools:y,X"}));
    apps->includesFixedItems = false;
    Menu *menu = Refresh(GuestAppMgr::launchMenu);
    EXPECT_EQ("[Games: _] [Tools: X y] A b c", Describe(menu));
    EXPECT_EQ(1, rootChanges);
    EXPECT_EQ(2, folderChanges);
    EXPECT_EQ(1u, Sent("getGuestLaunchMenu", "key=VMGuestLaunchItems flags=0"));
    EXPECT_EQ(0u, Sent("getGuestLaunchMenu", "key=VMGuestFixedItems"));
    // The shown menu is the one built, and it keeps its items.
    EXPECT_EQ(menu, apps->ItemsForList(GuestAppMgr::launchMenu));
    EXPECT_EQ(5u, menu->mItems.size());
}

TEST_F(CuiGuestAppMgrMenusTest, FixedItemsFollowOneSeparatorInTheGuestsOrder)
{
    ASSERT_NO_FATAL_FAILURE(Start({kSeamwork, "ombrix.test.ghiMenu1=VMGuestLaunchItems:b,A",
                                   "ombrix.test.ghiMenu2=VMGuestFixedItems:z,+F,y,+E"}));
    EXPECT_EQ("A b - [F: _] [E: _] z y", Describe(Refresh(GuestAppMgr::launchMenu)));
    EXPECT_EQ(1, rootChanges);
}

TEST_F(CuiGuestAppMgrMenusTest, FailedQueriesAndEntriesLeavePlaceholdersOrNothing)
{
    ASSERT_NO_FATAL_FAILURE(
        Start({kSeamwork, "ombrix.test.ghiRefuse1=getGuestLaunchMenu@VMGuestLaunchItems:-1",
               "ombrix.test.ghiRefuse2=getGuestLaunchMenu@VMGuestFixedItems/F:-1",
               "ombrix.test.ghiRefuse3=getGuestFileInfo@/menu/gone:-1",
               "ombrix.test.ghiMenu1=VMGuestFixedItems:+F,a",
               "ombrix.test.ghiMenu2=VMGuestRecentDocuments:c,gone,a"}));
    const struct {
        const char *name;
        GuestAppMgr::LaunchMenuType type;
        const char *shown;
    } rows[] = {
        {"first root query refused, its folder's too", GuestAppMgr::launchMenu, "_ - [F: _] a"},
        {"folder query refused", GuestAppMgr::fixedItems, "[F: _] a"},
        {"entry that cannot be resolved", GuestAppMgr::recentDocuments, "a c"},
        {"no entries for either query", GuestAppMgr::appsToPublish, "_"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        rootChanges = 0;
        EXPECT_EQ(row.shown, Describe(Refresh(row.type)));
        // Announced once, by the last root query, also when entries were dropped.
        EXPECT_EQ(1, rootChanges);
    }
}

TEST_F(CuiGuestAppMgrMenusTest, AGuestWithoutSeamworkGivesOnePlaceholder)
{
    ombrix::test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(Start({}, "", false));
    Menu *menu = apps->ItemsForList(GuestAppMgr::fixedItems);
    EXPECT_EQ("_", Describe(menu));
    EXPECT_EQ("_", Describe(apps->ItemsForList(GuestAppMgr::fixedItems)));
    // Each of the two root queries failed.
    EXPECT_EQ("_ _", Describe(Refresh(GuestAppMgr::appsToPublish)));
    EXPECT_EQ(2u, log.count("Failed to get guest launch hierarchy: Seamwork capability is off"));
}

TEST_F(CuiGuestAppMgrMenusTest, ANewerRefreshEndsTheReplacedCallerOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start({kSeamwork, "ombrix.test.ghiMenu1=VMGuestFixedItems:a,+F",
                                   "ombrix.test.ghiMenu2=VMGuestFixedItems/F:b"}));
    int firstDone = 0, firstAborts = 0, secondDone = 0;
    bool cancelled = false;
    Menu *first = apps->RefreshList(
        GuestAppMgr::fixedItems,
        [&](bool c, const cui::Error &) {
            firstAborts++;
            cancelled = c;
        },
        [&] { firstDone++; });
    int firstChanges = 0;
    first->changed.connect([&] { firstChanges++; });
    Menu *second = apps->RefreshList(
        GuestAppMgr::fixedItems, [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); },
        [&] { secondDone++; });
    EXPECT_EQ(1, firstAborts);
    EXPECT_TRUE(cancelled);
    ASSERT_TRUE(RunUntil([&] { return secondDone > 0; }));
    // Both queries were answered by now; only the second refresh's arrived anywhere.
    ASSERT_TRUE(
        RunUntil([&] { return Sent("getGuestLaunchMenu", "key=VMGuestFixedItems/F") > 0; }));
    EXPECT_EQ(1, secondDone);
    EXPECT_EQ(0, firstDone);
    EXPECT_EQ(1, firstAborts);
    EXPECT_EQ(second, apps->ItemsForList(GuestAppMgr::fixedItems));
    EXPECT_EQ("[F: b] a", Describe(second));
}

TEST_F(CuiGuestAppMgrMenusTest, ACachedMenuIsShownAgainAfterARestart)
{
    ASSERT_NO_FATAL_FAILURE(Start({kSeamwork, "ombrix.test.ghiMenu1=VMGuestLaunchItems:b,+F,A",
                                   "ombrix.test.ghiMenu2=VMGuestLaunchItems/F:x",
                                   "ombrix.test.ghiMenu3=VMGuestFixedItems:z"}));
    apps->cacheDir = home.path() + "/vms/vm1/appListCache";
    apps->cacheMenus = true;
    std::string saved = Describe(Refresh(GuestAppMgr::launchMenu));
    EXPECT_EQ("[F: x] A b - z", saved);
    EXPECT_EQ(0, access((apps->cacheDir + "/launchMenu/launchMenu.menudata").c_str(), F_OK));

    RecordingGuestAppMgr restarted(appsVM.get());
    restarted.cacheDir = apps->cacheDir;
    restarted.cacheMenus = true;
    Menu *loaded = restarted.ItemsForList(GuestAppMgr::launchMenu);
    EXPECT_EQ(saved, Describe(loaded));
    // Every application of the menu is known again, without live data.
    cui::GuestApp *app = restarted.LookupGuestApp("/menu/A", false);
    ASSERT_NE(nullptr, app);
    EXPECT_FALSE(app->HasLiveData());
    EXPECT_EQ("A", std::string(app->GetName().c_str()));
    // The disk copy is read once per manager.
    EXPECT_EQ(loaded, restarted.ItemsForList(GuestAppMgr::launchMenu));
}

TEST_F(CuiGuestAppMgrMenusTest, FoldersNestNoDeeperThanTheDiskCacheKeeps)
{
    // Every folder of the guest holds one application and a folder again, without end.
    ombrix::test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(Start({kSeamwork, "ombrix.test.ghiMenu1=VMGuestFixedItems*:+F,a"}));
    apps->cacheDir = home.path() + "/vms/vm1/appListCache";
    apps->cacheMenus = true;
    Menu *menu = Refresh(GuestAppMgr::fixedItems);
    int depth = 0;
    std::string deepest;
    for (const Menu *at = menu;; depth++) {
        ASSERT_FALSE(at->mItems.empty());
        const Item *first = at->mItems.front();
        if (first->mType != Item::FOLDER) {
            deepest = Describe(at);
            break;
        }
        at = first->mSubmenu;
    }
    EXPECT_EQ(GUESTAPP_CACHE_MAX_DEPTH, depth);
    // The deepest menu keeps its application; only its folder is left out, and no deeper
    // level was asked for.
    EXPECT_EQ("a", deepest);
    EXPECT_EQ(1u, log.count("is nested deeper than 64 levels; left out"));
    std::string key = "VMGuestFixedItems";
    for (int level = 0; level < GUESTAPP_CACHE_MAX_DEPTH; level++) {
        key += "/F";
    }
    EXPECT_EQ(1u, Sent("getGuestLaunchMenu", "key=" + key));
    EXPECT_EQ(0u, Sent("getGuestLaunchMenu", "key=" + key + "/F"));

    // The disk cache keeps the whole menu.
    RecordingGuestAppMgr restarted(appsVM.get());
    restarted.cacheDir = apps->cacheDir;
    restarted.cacheMenus = true;
    EXPECT_EQ(Describe(menu), Describe(restarted.ItemsForList(GuestAppMgr::fixedItems)));
}

}  // namespace
