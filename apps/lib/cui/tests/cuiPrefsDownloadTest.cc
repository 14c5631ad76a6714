// The download proxy settings through the preferences object, the assignment and refresh of
// preference strings, and the completion handlers.
#include "cuiGlobal.h"
#include "cuiPrefsSetterTable.h"
#include "logCapture.h"

namespace {

using P = cui::Prefs;

const char kPasswordNode[] = "/user/prefState/val/vmui/downloadProxyPassword";

std::string FileText(const std::string &file)
{
    std::string all;
    for (const std::string &l : ReadLines(file)) {
        all += l + "\n";
    }
    return all;
}

TEST_F(CuiPrefsSetterTest, TheProxyAddressIsStoredAsGiven)
{
    Check({PREFS_CALL(SetDownloadProxy, "http://server.example:3128"),
           {"pref.downloadProxy = \"http://server.example:3128\""},
           {&P::downloadProxyChanged}});
}

// The listener sees the new value at once; the echo of the write signals nothing more.
TEST_F(CuiPrefsTest, AnAssignedPasswordSignalsOnceAndReachesTheFileOnlyScrambled)
{
    ombrix::test::LogCapture log;
    int changes = 0;
    std::string seen;
    prefs->downloadProxyPasswordChanged.connect([&] {
        changes++;
        seen = prefs->GetDownloadProxyPassword().c_str();
    });
    prefs->SetDownloadProxyPassword("pw-7f3a");
    EXPECT_EQ(1, changes);
    EXPECT_EQ("pw-7f3a", seen);
    ASSERT_TRUE(RunUntil([&] { return !Get(kPasswordNode).empty(); }));
    ASSERT_TRUE(SettleRequests());
    AwaitLoopPasses(10);
    EXPECT_EQ(1, changes);
    EXPECT_NE(std::string::npos, FileText(PrefsFile()).find("pref.downloadProxy.password = \""));
    EXPECT_EQ(std::string::npos, FileText(PrefsFile()).find("pw-7f3a"));
    EXPECT_EQ(std::string::npos, Get(kPasswordNode).find("pw-7f3a"));
    EXPECT_EQ(std::string::npos, log.text().find("pw-7f3a"));
    // The current value again: no request, no signal.
    prefs->SetDownloadProxyPassword("pw-7f3a");
    EXPECT_TRUE(Idle());
    EXPECT_EQ(1, changes);
}

TEST_F(CuiPrefsTest, TheCurrentUserNameMakesNoRequest)
{
    int changes = 0;
    prefs->downloadProxyUsernameChanged.connect([&changes] { changes++; });
    prefs->SetDownloadProxyUsername("");
    prefs->SetDownloadProxy("");
    EXPECT_TRUE(Idle());
    EXPECT_EQ(0, changes);
    prefs->SetDownloadProxyUsername("ann");
    EXPECT_FALSE(Idle());
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(1, changes);
    EXPECT_EQ("ann", std::string(prefs->GetDownloadProxyUsername().c_str()));
}

// Another writer's change (here a second string on its own context) arrives through the watch.
TEST_F(CuiPrefsTest, AnotherWritersPasswordReachesTheValueInClearAndSignalsOnce)
{
    int changes = 0;
    prefs->downloadProxyPasswordChanged.connect([&changes] { changes++; });
    cui::PrefStringObf other;
    dudo::Ctx own = cui::NewCtx();
    own->SetCurrentPath("/user/prefState/");
    other.Bind(own, "val/vmui/downloadProxyPassword/");
    other.Set("from-elsewhere");
    ASSERT_TRUE(RunUntil([&] { return prefs->GetDownloadProxyPassword() == "from-elsewhere"; }));
    ASSERT_TRUE(SettleRequests());
    AwaitLoopPasses(10);
    EXPECT_EQ(1, changes);
}

TEST_F(CuiPrefsTest, CompletionHandlersEmitTheirSignalsWithTheAddressAsGiven)
{
    int added = 0, usb = 0;
    std::vector<std::string> removed;
    prefs->mruATSChanged.connect([&added] { added++; });
    prefs->usbDevicesChanged.connect([&usb] { usb++; });
    prefs->mruATSItemChanged.connect(
        [&removed](const utf::string &address) { removed.push_back(address.c_str()); });
    prefs->EmitMRUATSAdded();
    prefs->EmitMRUATSChanged("HTTPS://Server.Example:8333/ ");
    prefs->EmitMRUATSChanged("");
    prefs->EmitUSBDevicePrefsChanged();
    EXPECT_EQ(1, added);
    EXPECT_EQ(1, usb);
    EXPECT_EQ((std::vector<std::string>{"HTTPS://Server.Example:8333/ ", ""}), removed);
}

}  // namespace
