// Update-check, permission, agreement, tray, mouse-mode and view setters over the host services.
#include "cuiPrefsSetterTable.h"
#include "productState.h"

namespace {

using P = cui::Prefs;

TEST_F(CuiPrefsSetterTest, SingleValueSettersReachTheFile)
{
    const PrefsSetterCase cases[] = {
        {PREFS_CALL(SetNavBarWidth, 250),
         {"pref.view.navBar.width = \"250\""},
         {&P::navBarWidthChanged}},
        {PREFS_CALL(SetDownloadPermission, 2),
         {"pref.downloadPermission = \"deny\""},
         {&P::downloadPermissionChanged}},
        {PREFS_CALL(SetDownloadPermission, 0), {"pref.downloadPermission = \"allow\""}, {}},
        {PREFS_CALL(SetGamingMouseMode, 1),
         {"pref.gamingMouseMode = \"relativeMouse\""},
         {&P::gamingMouseModeChanged, &P::mksPrefsChanged}},
        {PREFS_CALL(SetDefaultProductCompatibility, 0),
         {"pref.defaultVirtualHW.productCompatibility = \"tarn\""},
         {&P::defaultVirtualHWProductCompatibilityChanged}},
        {PREFS_CALL(SetDefaultProductCompatibility, 5),
         {"pref.defaultVirtualHW.productCompatibility = \"hosted\""},
         {}},
        {PREFS_CALL(SetTrayIconEnabled, 2),
         {"pref.trayicon.enabled = \"FALSE\""},
         {&P::trayIconEnabledChanged}},
    };
    for (const PrefsSetterCase &c : cases) {
        Check(c);
    }
    prefs->SetDefaultProductCompatibility(1);  // hosted, as stored
    EXPECT_TRUE(Idle());
}

// Only 2 hides the icon; the state is compared as given, so 0 sends though the icon shows.
TEST_F(CuiPrefsTest, EveryTrayStateButTwoStoresTrue)
{
    prefs->SetTrayIconEnabled(0);
    EXPECT_FALSE(Idle());
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(1, prefs->GetTrayIconEnabled());
    prefs->SetTrayIconEnabled(2);
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(2, prefs->GetTrayIconEnabled());
    prefs->SetTrayIconEnabled(7);
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(1, prefs->GetTrayIconEnabled());
    EXPECT_TRUE(FileHas("pref.trayicon.enabled = \"TRUE\""));
}

TEST_F(CuiPrefsTest, FailedChecksCountUpAndASuccessfulOneResetsTheCount)
{
    int changes = 0;
    prefs->webUpdateStateChanged.connect([&changes] { changes++; });
    prefs->SetWebUpdateCheckFailed(1000);
    ASSERT_TRUE(SettleRequests());
    prefs->SetWebUpdateCheckFailed(2000);
    ASSERT_TRUE(SettleRequests());
    EXPECT_TRUE(FileHas("webUpdate.failCount = \"2\""));
    EXPECT_TRUE(FileHas("webUpdate.lastCheckTime = \"2000\""));
    EXPECT_LE(1, changes);
    prefs->SetWebUpdateCheckResult(-86400, true);
    ASSERT_TRUE(SettleRequests());
    EXPECT_TRUE(FileHas("webUpdate.failCount = \"0\""));
    EXPECT_TRUE(FileHas("webUpdate.updatesAvailable = \"TRUE\""));
    EXPECT_EQ("-86400", Get("/user/prefState/val/vmui/webUpdate/lastCheckTime"));
    EXPECT_EQ("-86400", PrefsFileValue(PrefsFile(), "webUpdate.lastCheckTime"));
    // No comparison: the same result again still sends.
    prefs->SetWebUpdateCheckResult(-86400, true);
    EXPECT_FALSE(Idle());
    ASSERT_TRUE(SettleRequests());
}

// Both failures land although the second request waits for the first: it reads the count
// again when it is issued anew.
TEST_F(CuiPrefsTest, TwoFailedChecksInOneTurnRaiseTheCountByTwo)
{
    prefs->SetWebUpdateCheckFailed(10);
    prefs->SetWebUpdateCheckFailed(20);
    ASSERT_TRUE(SettleRequests());
    EXPECT_TRUE(FileHas("webUpdate.failCount = \"2\""));
}

class CuiPrefsEulaTest : public CuiPrefsTest {
protected:
    std::string InitialFile() override
    {
        return "pref.eula.0.appName = \"Helper\"\npref.eula.0.buildNumber = \"1\"\n";
    }
    void TearDown() override
    {
        CuiPrefsTest::TearDown();
        ProductState_Reset();
    }
};

TEST_F(CuiPrefsEulaTest, AnotherBuildsRecordDoesNotCountAndANewOneGoesBesideIt)
{
    ProductState_Set(PRODUCT_GENERIC, "Ombrix Halvar", "1.0", 4242, 0);
    EXPECT_FALSE(prefs->IsEulaAccepted("Helper"));
    int done = 0;
    prefs->SetEulaAccepted("Helper", [&done] { done++; });
    ASSERT_TRUE(RunUntil([&] { return done == 1; }));
    EXPECT_TRUE(prefs->IsEulaAccepted("Helper"));
    EXPECT_FALSE(prefs->IsEulaAccepted("helper"));
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ("1", PrefsFileValue(PrefsFile(), "pref.eula.0.buildNumber"));
    EXPECT_EQ("Helper", PrefsFileValue(PrefsFile(), "pref.eula.1.appName"));
    EXPECT_EQ("4242", PrefsFileValue(PrefsFile(), "pref.eula.1.buildNumber"));
    // Accepted already: nothing is written and the caller is not left waiting.
    prefs->SetEulaAccepted("Helper", [&done] { done++; });
    EXPECT_EQ(2, done);
    EXPECT_TRUE(Idle());
    EXPECT_EQ("(unset)", PrefsFileValue(PrefsFile(), "pref.eula.2.appName"));
}

}  // namespace
