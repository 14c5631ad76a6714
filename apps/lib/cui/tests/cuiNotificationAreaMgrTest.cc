// A VM's notification area over the guest's tray icons as the stand-in keeps them: which
// icons show (the configuration first, else the black list), the start and stop of updates
// as the guest confirms them, and events once the VM is gone.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cuiError.h"
#include "cuiGuestAppMgrFixture.h"
#include "cuiNotificationAreaMgr.h"
#include "cuiVMGuest.h"

namespace {

// clang-format off
const std::vector<std::string> kTray = {
    "ombrix.test.guestState1=guest/caps/seamworkFeatures/seamwork=1",
    "ombrix.test.guestState2=rux/ghIntegration/trayIcons/#1/iconID=A",
    "ombrix.test.guestState3=rux/ghIntegration/trayIcons/#1/blacklistKey=abcdef",
    "ombrix.test.guestState4=rux/ghIntegration/trayIcons/#2/iconID=B",
    "ombrix.test.guestState5=rux/ghIntegration/trayIcons/#2/blacklistKey=ABCX",
    "ombrix.test.guestState6=rux/ghIntegration/trayIcons/#3/iconID=C",
    "ombrix.test.guestState7=rux/ghIntegration/trayIcons/#3/blacklistKey=xabc",
    "ombrix.test.guestState8=rux/ghIntegration/trayIcons/#4/iconID=D",
    "ombrix.test.guestState9=rux/ghIntegration/trayIcons/#4/blacklistKey=ABC",
    "ombrix.test.guestState10=rux/ghIntegration/trayIcons/#5/iconID=E",
    "ombrix.test.guestState11=rux/ghIntegration/trayIcons/#5/blacklistKey=abcd",
    "ombrix.test.trayStep1=tip:#1/tooltip=new tip",
};
// Icon F's key and tooltip are no valid UTF-8.
const std::vector<std::string> kBadTexts = {
    "ombrix.test.guestState12=rux/ghIntegration/trayIcons/#6/iconID=F",
    "ombrix.test.guestState13=rux/ghIntegration/trayIcons/#6/blacklistKey=\xff\xfe" "abc",
    "ombrix.test.guestState14=rux/ghIntegration/trayIcons/#6/tooltip=\xc3\x28 bad",
};
// clang-format on

// Icon A is configured hidden, icon C configured shown.
const char kConfigured[] =
    "notificationArea.numItems = \"2\"\n"
    "notificationArea.item0.id = \"A\"\nnotificationArea.item0.visible = \"FALSE\"\n"
    "notificationArea.item1.id = \"C\"\nnotificationArea.item1.visible = \"TRUE\"\n";

class CuiNotificationAreaMgrTest : public CuiGuestAppMgrTest {
protected:
    cui::NotificationAreaMgr *Area() { return appsVM->GetNotificationAreaMgr(); }
    void WaitForIcons()
    {
        // The guest aspect reads the icons once their updates started.
        Area()->StartUpdates();
        ASSERT_TRUE(RunUntil([&] { return Area()->IsUpdating(); }));
        cui::VMGuest *guest = appsVM->GetGuest();
        ASSERT_TRUE(RunUntil([&] { return guest->GetTrayIconBlacklistKey("E") == "abcd"; }));
    }
};

TEST_F(CuiNotificationAreaMgrTest, TheConfigurationDecidesBeforeTheBlackList)
{
    ASSERT_NO_FATAL_FAILURE(Start(kTray, kConfigured));
    ASSERT_NO_FATAL_FAILURE(WaitForIcons());
    const struct {
        std::set<utf::string> blackList;
        std::string shown;  // of A-F
    } rows[] = {
        {{}, "BCDE"},     {{"abc*"}, "C"},  // abcdef, ABCX and ABC hidden, xabc configured shown
        {{"abc"}, "BCE"},                   // ABC hidden, abcd shown
        {{"*"}, "C"},                       // only the configured icon
        {{""}, "BCDE"},                     // matches an empty key only
    };
    for (const auto &row : rows) {
        Area()->SetBlackList(row.blackList);
        std::string shown;
        for (const char *id : {"A", "B", "C", "D", "E"}) {
            if (Area()->IsItemVisible(id)) {
                shown += id;
            }
        }
        EXPECT_EQ(row.shown, shown)
            << (row.blackList.empty() ? "" : row.blackList.begin()->c_str());
    }
}

TEST_F(CuiNotificationAreaMgrTest, UpdatesFollowTheGuestsConfirmationsAndConnectOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start(kTray));
    std::vector<std::string> changed;
    Area()->itemChanged.connect([&](const utf::string &id) { changed.push_back(id.c_str()); });
    Area()->StartUpdates();
    EXPECT_FALSE(Area()->IsUpdating());
    ASSERT_NO_FATAL_FAILURE(WaitForIcons());  // starts them a second time
    // A guest change reaches the clients.
    Area()->SendItemEvent("tip", cui::NotificationAreaMgr::ITEM_LEFT_CLICK, 1, 2);
    ASSERT_TRUE(RunUntil([&] { return Area()->GetItemTooltip("A") == "new tip"; }));
    ASSERT_TRUE(RunUntil([&] { return std::count(changed.begin(), changed.end(), "A") > 0; }));
    EXPECT_TRUE(LoggedStart("ghi trayIconSendEvent"));
    // Two starts, one connection: one announcement per change.
    changed.clear();
    appsVM->GetGuest()->trayIconChanged.emit("Z");
    EXPECT_EQ(std::vector<std::string>{"Z"}, changed);
    Area()->StopUpdates();
    ASSERT_TRUE(RunUntil([&] { return !Area()->IsUpdating(); }));
    // What the guest aspect still reports after the stop is passed on.
    changed.clear();
    appsVM->GetGuest()->trayIconChanged.emit("B");
    EXPECT_EQ(std::vector<std::string>{"B"}, changed);
    EXPECT_TRUE(Area()->GetItemIcon("nobody").empty());
    EXPECT_TRUE(Area()->GetItemTooltip("nobody").empty());
}

TEST_F(CuiNotificationAreaMgrTest, TextsThatAreNoUTF8AreMatchedWithoutHarm)
{
    std::vector<std::string> switches = kTray;
    switches.insert(switches.end(), kBadTexts.begin(), kBadTexts.end());
    ASSERT_NO_FATAL_FAILURE(Start(switches));
    ASSERT_NO_FATAL_FAILURE(WaitForIcons());
    // Patterns that are no UTF-8 either; "*" hides whatever the key is.
    const struct {
        const char *pattern;
        bool hidesAll;
    } rows[] = {{"\xff\xfe*", false},
                {"\xff\xfe"
                 "abc",
                 false},
                {"\xc3*", false},
                {"*", true}};
    for (const auto &row : rows) {
        Area()->SetBlackList({row.pattern});
        bool visible = true;
        EXPECT_NO_THROW(visible = Area()->IsItemVisible("F")) << row.pattern;
        if (row.hidesAll) {
            EXPECT_FALSE(visible);
        }
        EXPECT_EQ(!row.hidesAll, Area()->IsItemVisible("E")) << row.pattern;
    }
    EXPECT_NO_THROW(Area()->GetItemTooltip("F"));
}

TEST_F(CuiNotificationAreaMgrTest, AVMThatWentLeavesEventsSilentAndTheRestThrowing)
{
    ASSERT_NO_FATAL_FAILURE(Start(kTray, "", false));
    cui::NotificationAreaMgr area(appsVM.get());
    apps = nullptr;
    appsVM.reset();
    EXPECT_EQ(nullptr, area.GetVM());
    EXPECT_NO_THROW(area.SendItemEvent("A", 0, 0, 0));
    EXPECT_THROW(area.StartUpdates(), cui::NullPointerError);
    EXPECT_THROW(area.IsItemVisible("A"), cui::NullPointerError);
    EXPECT_THROW(area.GetItemIcon("A"), cui::NullPointerError);
}

}  // namespace
