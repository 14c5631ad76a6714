// The guest's tray icons as the stand-in keeps them, and the display, clipboard, tools,
// CD-ROM and configuration commands as it received them.
#include <string>
#include <vector>

#include "cuiGuestAppMgrFixture.h"
#include "cuiVMGuestDUDO.h"
#include "logCapture.h"

namespace {

using cui::VMGuest;

class CuiVMGuestTrayTest : public CuiGuestAppMgrTest {
protected:
    VMGuest *Guest() { return appsVM->GetGuest(); }
    // "done" or the abort's text.
    std::string Await(const std::function<void(const cui::AbortSlot &, const cui::DoneSlot &)> &run)
    {
        std::string outcome;
        run([&](bool, const cui::Error &e) { outcome = e.what(); }, [&] { outcome = "done"; });
        EXPECT_TRUE(RunUntil([&] { return !outcome.empty(); }));
        return outcome;
    }
    // Starts the tray watch; the keys announced, "done" where the start completed.
    void StartTray()
    {
        Guest()->trayIconChanged.connect(
            [this](const utf::string &key) { events.push_back(key.c_str()); });
        std::string outcome = Await([this](const cui::AbortSlot &abort, const cui::DoneSlot &done) {
            Guest()->TrayIconStartUpdates(abort, [this, done] {
                events.push_back("done");
                done();
            });
        });
        EXPECT_EQ("done", outcome);
    }
    // Plays the stand-in's tray step and waits for what it announces.
    void Step(const std::string &step, size_t announced)
    {
        events.clear();
        std::string outcome = Await([&](const cui::AbortSlot &abort, const cui::DoneSlot &done) {
            Guest()->TrayIconSendEvent(step.c_str(), VMGuest::TRAY_ICON_LEFT_CLICK, 0, 0, abort,
                                       done);
        });
        EXPECT_EQ("done", outcome);
        EXPECT_TRUE(RunUntil([&] { return events.size() >= announced; }));
    }
    std::vector<std::string> events;
};

const std::vector<std::string> kTray = {
    "ombrix.test.guestState1=rux/ghIntegration/trayIcons/#a/iconID=B",
    "ombrix.test.guestState2=rux/ghIntegration/trayIcons/#1/iconID=A",
    "ombrix.test.guestState3=rux/ghIntegration/trayIcons/#1/tooltip=tip A",
    "ombrix.test.guestState4=rux/ghIntegration/trayIcons/#a/tooltip=tip B",
    "ombrix.test.guestState5=rux/ghIntegration/trayIcons/#2/tooltip=nameless",
    "ombrix.test.guestState6=guest/caps/seamworkFeatures/seamwork=1",
    "ombrix.test.trayStep1=tip:#1/tooltip=new tip",
    "ombrix.test.trayStep2=tip:#1/blacklistKey=hide-a",
    "ombrix.test.trayStep3=node:#a/tooltip",
    "ombrix.test.trayStep4=gone:#1/",
    "ombrix.test.trayStep5=twin:#b/iconID=B",
    "ombrix.test.trayStep6=twin:#b/tooltip=twin B",
};

TEST_F(CuiVMGuestTrayTest, TrayIconsAreAnnouncedInIdentifierOrderAndFollowTheGuest)
{
    ASSERT_NO_FATAL_FAILURE(Start(kTray));
    StartTray();
    EXPECT_EQ((std::vector<std::string>{"A", "B", "done"}), events);
    EXPECT_EQ("tip A", std::string(Guest()->GetTrayIconTooltip("A").c_str()));
    EXPECT_EQ("tip B", std::string(Guest()->GetTrayIconTooltip("B").c_str()));

    // Two nodes of #1/ changed: one announcement.
    Step("tip", 1);
    EXPECT_EQ((std::vector<std::string>{"A"}), events);
    EXPECT_EQ("new tip", std::string(Guest()->GetTrayIconTooltip("A").c_str()));
    EXPECT_EQ("hide-a", std::string(Guest()->GetTrayIconBlacklistKey("A").c_str()));

    // Only a node unset: logged, the icon still announced as changed.
    {
        ombrix::test::LogCapture log;
        Step("node", 1);
        EXPECT_EQ((std::vector<std::string>{"B"}), events);
        EXPECT_TRUE(
            log.contains("Ignoring request to unset DUDO node 'tooltip/' on non-deleted "
                         "tray item #10"));
    }

    // The element unset: announced, then gone from the getters.
    Step("gone", 1);
    EXPECT_EQ((std::vector<std::string>{"A"}), events);
    EXPECT_EQ("", std::string(Guest()->GetTrayIconTooltip("A").c_str()));
    EXPECT_TRUE(Guest()->GetTrayIconPNGData("A").empty());

    // A second element with the same key: the higher identifier's is kept.
    Step("twin", 1);
    EXPECT_EQ((std::vector<std::string>{"B"}), events);
    EXPECT_EQ("twin B", std::string(Guest()->GetTrayIconTooltip("B").c_str()));
}

TEST_F(CuiVMGuestTrayTest, TrayPathsTakeHexDigitsWithinIntOnly)
{
    const std::string prefix = "/vm/#1/rux/ghIntegration/trayIcons/";
    const struct {
        const char *rel;
        bool parsed;
        int id;
        const char *rest;
    } rows[] = {
        {"#1a/", true, 26, ""},       {"#1/tooltip/", true, 1, "tooltip/"},
        {"#A/", true, 10, ""},        {"#7fffffff/", true, 0x7fffffff, ""},
        {"#80000000/", false, 0, ""}, {"#-1/", false, 0, ""},
        {"#+1/", false, 0, ""},       {"#0x1/", false, 0, ""},
        {"# 1/", false, 0, ""},       {"#/", false, 0, ""},
        {"#1", false, 0, ""},         {"1/", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rel);
        int id = -1;
        utf::string rest;
        EXPECT_EQ(row.parsed, cui::VMGuestDUDO::ParseTrayIconPath(
                                  prefix.c_str(), (prefix + row.rel).c_str(), &id, &rest));
        if (row.parsed) {
            EXPECT_EQ(row.id, id);
            EXPECT_EQ(row.rest, std::string(rest.c_str()));
        }
    }
    int id;
    utf::string rest;
    EXPECT_FALSE(cui::VMGuestDUDO::ParseTrayIconPath(prefix.c_str(), "/vm/#2/rux/#1/", &id, &rest));
    EXPECT_FALSE(cui::VMGuestDUDO::ParseTrayIconPath("vm/", "vm/#1/", &id, &rest));
}

TEST_F(CuiVMGuestTrayTest, DisplayAndDeviceCommandsReachTheGuest)
{
    ASSERT_NO_FATAL_FAILURE(Start({kSeamwork}));
    std::vector<cui::Rect> ten;
    std::string expected = "mks setDisplayTopology";
    for (int i = 1; i <= 10; i++) {
        ten.push_back(cui::Rect{i * 100, 0, i * 100 + 640, 480});
        char text[64];
        snprintf(text, sizeof text, " #%04X=%d,0,640,480", i, i * 100);
        expected += text;
    }
    EXPECT_EQ("done", Await([&](const cui::AbortSlot &a, const cui::DoneSlot &d) {
                  Guest()->SetDisplayTopology(ten, a, d);
              }));
    EXPECT_TRUE(Logged(expected));
    EXPECT_EQ("done", Await([&](const cui::AbortSlot &a, const cui::DoneSlot &d) {
                  Guest()->SetDisplayTopology({}, a, d);
              }));
    EXPECT_TRUE(Logged("mks setDisplayTopology"));
    EXPECT_EQ("done", Await([&](const cui::AbortSlot &a, const cui::DoneSlot &d) {
                  Guest()->ResolutionSet(1024, -768, a, d);
              }));
    EXPECT_TRUE(Logged("mks resolutionSet 1024 x -768"));
    EXPECT_EQ("done", Await([&](const cui::AbortSlot &a, const cui::DoneSlot &d) {
                  Guest()->EjectCDROM(2, a, d);
              }));
    EXPECT_TRUE(Logged("guest ejectCDROM hostCDROMNumber=2"));
    EXPECT_EQ("done", Await([&](const cui::AbortSlot &a, const cui::DoneSlot &d) {
                  Guest()->SetCopyPasteData("hello", 5, 1, d, a);
              }));
    EXPECT_TRUE(Logged("dnd setCopyPasteData format=1 data=5 dataSize=5"));

    Guest()->CollectSupportData([](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); });
    char value[16] = "";
    ASSERT_EQ(DUDO_S_OK, Dudo_Get(ctx, (vmRoot + "rux/guestTools/vmsupport/hgCmd").c_str(), value,
                                  sizeof value));
    EXPECT_STREQ("0", value);
}

TEST_F(CuiVMGuestTrayTest, ToolsInstallRequestsNameTheirState)
{
    ASSERT_NO_FATAL_FAILURE(Start({kSeamwork}));
    const struct {
        bool initiated, prompt;
        const char *customPath;
        const char *logged;
    } rows[] = {
        {true, true, "/ignored", "tools install request val=none"},
        {false, false, "", "tools install request val=initiated prompt=0 customPath="},
        {false, true, "/opt/tools",
         "tools install request val=initiated prompt=1 customPath=/opt/tools"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.logged);
        EXPECT_EQ("done", Await([&](const cui::AbortSlot &a, const cui::DoneSlot &d) {
                      Guest()->ToggleToolsInstall(row.initiated, row.prompt, row.customPath, a, d);
                  }));
        EXPECT_TRUE(Logged(row.logged));
        EXPECT_EQ(!row.initiated, Guest()->GetToolsInstallInitiated());
    }
}

struct ClipboardCase {
    const char *name;
    std::vector<std::string> items;  // format:dataSize:Base64
    int format;
    const char *data;
};

const ClipboardCase kClipboardCases[] = {
    {"SecondHasNoData", {"1:3:YWJj", "2:0:"}, 2, "abc"},
    {"BothHaveData", {"1:3:YWJj", "7:2:eHk="}, 7, "xy"},
    {"NoElement", {}, 0, ""},
};

class CuiVMGuestClipboardTest : public CuiVMGuestTrayTest,
                                public testing::WithParamInterface<ClipboardCase> {};

TEST_P(CuiVMGuestClipboardTest, RepliesGiveTheLastFormatAndTheLastData)
{
    std::vector<std::string> switches = {kSeamwork};
    for (size_t i = 0; i < GetParam().items.size(); i++) {
        switches.push_back("ombrix.test.copyPasteItem" + std::to_string(i + 1) + "=" +
                           GetParam().items[i]);
    }
    ASSERT_NO_FATAL_FAILURE(Start(switches));
    int format = -1;
    std::string data;
    bool done = false;
    Guest()->GetCopyPasteData(
        [&](int32 f, const std::vector<uint8> &bytes) {
            format = f;
            data.assign(bytes.begin(), bytes.end());
            done = true;
        },
        [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); });
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_EQ(GetParam().format, format);
    EXPECT_EQ(GetParam().data, data);
}

INSTANTIATE_TEST_SUITE_P(Replies, CuiVMGuestClipboardTest, testing::ValuesIn(kClipboardCases),
                         [](const testing::TestParamInfo<ClipboardCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(CuiVMGuestTrayTest, FirmwareSetupIsAConfigurationChange)
{
    ASSERT_NO_FATAL_FAILURE(Start({kSeamwork}));
    EXPECT_FALSE(Guest()->GetForceSetupOnce());
    EXPECT_EQ("done", Await([&](const cui::AbortSlot &a, const cui::DoneSlot &d) {
                  Guest()->SetForceSetupOnce(true, a, d);
              }));
    EXPECT_TRUE(RunUntil([&] { return Guest()->GetForceSetupOnce(); }));
}

}  // namespace
