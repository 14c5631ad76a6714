// The VM's console link: attaching and detaching consoles, the counted release event, the
// status-bar message with its hints and notices, the pause state, error reports and the
// default movie name.
#include <fstream>
#include <string>
#include <vector>

#include "cuiMksFixture.h"
#include "cuiProgress.h"
#include "cuiProgressMgr.h"
#include "logCapture.h"

namespace {

using cui::MKS;

class CuiVMConsoleTest : public CuiMksTest {
protected:
    void SetUp() override
    {
        CuiMksTest::SetUp();
        Build();
    }
    void TearDown() override
    {
        other.reset();
        CuiMksTest::TearDown();
    }
    void Record()
    {
        vm->stateChanged.connect([this] { events += "state "; });
        vm->hotKeysChanged.connect([this] { events += "hotKeys "; });
        vm->statusMessageChanged.connect([this] { events += "status "; });
        vm->mksChanged.connect([this] { events += "mks "; });
    }
    void SetVMNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str())) << rel;
    }
    std::string events;
    std::unique_ptr<MKS> other;
};

TEST_F(CuiVMConsoleTest, AttachingForwardsEachSignalOnceAndWritesTheReleaseEvent)
{
    SetNode("present", "1");
    SetNode("releaseEvent", "0");
    vm->HoldReleaseEvent(true);
    Record();
    vm->SetMKS(mks.get());
    EXPECT_EQ("state hotKeys status mks ", events);
    EXPECT_EQ("1", Node("releaseEvent"));
    EXPECT_EQ(mks.get(), vm->GetMKS());

    events.clear();
    mks->hotKeyPrefixChanged.emit();
    mks->grabStateChanged.emit();
    mks->windowStateChanged.emit();
    EXPECT_EQ("hotKeys status status ", events);
}

TEST_F(CuiVMConsoleTest, ASecondConsoleDetachesTheFirst)
{
    vm->SetMKS(mks.get());
    other = std::make_unique<MKS>(client, vm.get());
    int mksChanges = 0;
    sigc::connection counting = vm->mksChanged.connect([&] { mksChanges++; });
    vm->SetMKS(other.get());
    counting.disconnect();
    EXPECT_EQ(2, mksChanges);
    EXPECT_EQ(other.get(), vm->GetMKS());
    Record();
    mks->hotKeyPrefixChanged.emit();
    mks->grabStateChanged.emit();
    EXPECT_EQ("", events);
}

TEST_F(CuiVMConsoleTest, ClearingAConsoleThatIsNotAttachedChangesNothing)
{
    vm->SetMKS(mks.get());
    other = std::make_unique<MKS>(client, vm.get());
    Record();
    vm->ClearMKS(other.get());
    vm->ClearMKS(nullptr);
    EXPECT_EQ("", events);
    EXPECT_EQ(mks.get(), vm->GetMKS());
    vm->ClearMKS(mks.get());
    EXPECT_EQ("mks ", events);
    EXPECT_EQ(nullptr, vm->GetMKS());
}

TEST_F(CuiVMConsoleTest, OnlyTheLastReleaseClearsTheReleaseEvent)
{
    SetNode("present", "1");
    vm->SetMKS(mks.get());
    EXPECT_EQ("0", Node("releaseEvent"));
    vm->HoldReleaseEvent(true);
    vm->HoldReleaseEvent(true);
    EXPECT_EQ("1", Node("releaseEvent"));
    vm->HoldReleaseEvent(false);
    EXPECT_EQ("1", Node("releaseEvent"));
    vm->HoldReleaseEvent(false);
    EXPECT_EQ("0", Node("releaseEvent"));
}

TEST_F(CuiVMConsoleTest, AnAbsentConsoleGetsTheReleaseEventWhenItBecomesPresent)
{
    vm->SetMKS(mks.get());
    vm->HoldReleaseEvent(true);
    EXPECT_NE("1", Node("releaseEvent"));
    SetNode("present", "1");
    mks->presentChanged.emit();
    EXPECT_EQ("1", Node("releaseEvent"));
}

TEST_F(CuiVMConsoleTest, ABlockingProgressHoldsTheReleaseEventOnceMessagesAreManaged)
{
    SetNode("present", "1");
    vm->SetMKS(mks.get());
    vm->ManageMessages();
    auto background =
        Glib::RefPtr<cui::progress::ProgressCustom>(new cui::progress::ProgressCustom(false, true));
    vm->GetProgressMgr()->AddProgress(background);
    EXPECT_EQ(0, vm->GetReleaseEventHolds());
    auto blocking =
        Glib::RefPtr<cui::progress::ProgressCustom>(new cui::progress::ProgressCustom(true, false));
    vm->GetProgressMgr()->AddProgress(blocking);
    EXPECT_EQ("1", Node("releaseEvent"));
    blocking->SetDone();
    EXPECT_EQ("0", Node("releaseEvent"));
    EXPECT_EQ(0, vm->GetReleaseEventHolds());

    // Two at once: the hold is counted and ends with the second.
    auto first =
        Glib::RefPtr<cui::progress::ProgressCustom>(new cui::progress::ProgressCustom(true, false));
    auto second =
        Glib::RefPtr<cui::progress::ProgressCustom>(new cui::progress::ProgressCustom(true, false));
    vm->GetProgressMgr()->AddProgress(first);
    vm->GetProgressMgr()->AddProgress(second);
    EXPECT_EQ(2, vm->GetReleaseEventHolds());
    first->SetDone();
    EXPECT_EQ("1", Node("releaseEvent"));
    second->SetDone();
    EXPECT_EQ("0", Node("releaseEvent"));
    EXPECT_EQ(0, vm->GetReleaseEventHolds());
}

TEST_F(CuiVMConsoleTest, TheStatusMessageTakesTheFirstRuleThatApplies)
{
    const std::string kToolsOk = "rux/guestTools/versionStatus";
    const struct Case {
        const char *name;
        int power;
        bool present;
        const char *grab;
        std::vector<std::pair<std::string, std::string>> vmNodes;
        const char *text;
        bool warning;
    } cases[] = {
        {"message while grabbed",
         1,
         true,
         "grabbed",
         {{"msg/status/#1/text", "The guest asked for attention."}},
         "The guest asked for attention.",
         false},
        {"grabbed, tools not running",
         1,
         true,
         "grabbedMotion",
         {},
         "To return to your computer, press Ctrl+Alt.",
         false},
        {"grabbed, tools running",
         1,
         true,
         "grabbed",
         {{kToolsOk, "ok"},
          {"rux/guestTools/runningStatus", "running"},
          {"rux/guestTools/toolsAppsRunning/daemon", "1"},
          {"rux/guestTools/toolsAppsRunning/userProc", "1"}},
         "To return to your computer, move the mouse pointer outside or press Ctrl+Alt.",
         false},
        {"acceleration before upgrade",
         2,
         false,
         "ungrabbedHard",
         {{"rux/hwVersion", "3"}, {"rux/cfgState/val/opt/disableAcceleration", "1"}},
         "Acceleration has been disabled in this virtual machine.",
         true},
        {"upgrade",
         2,
         false,
         "ungrabbedHard",
         {{"rux/hwVersion", "3"}},
         "Upgrade this virtual machine by selecting VM > Upgrade or Change Version.",
         true},
        {"no tools",
         1,
         true,
         "ungrabbedHard",
         {{kToolsOk, "noTools"}},
         "You do not have Ombrix Tools installed in this guest. Choose \"Install Ombrix Tools\" "
         "from the VM menu.",
         true},
        {"old tools",
         1,
         true,
         "ungrabbedHard",
         {{kToolsOk, "oldTools"}},
         "Your version of Ombrix Tools is out of date.",
         true},
        {"installing",
         1,
         true,
         "ungrabbedHard",
         {{kToolsOk, "ok"}, {"rux/guestTools/installState/val", "initiated"}},
         "Installing Ombrix Tools...",
         false},
        {"failed install",
         1,
         true,
         "ungrabbedHard",
         {{kToolsOk, "ok"}, {"rux/guestTools/lastInstallStatus", "failure"}},
         "Failed to install Ombrix Tools. ",
         true},
        {"tools not available",
         1,
         true,
         "ungrabbedSoft",
         {{kToolsOk, "notAvailable"}, {"rux/guestTools/lastInstallStatus", "unknown"}},
         "To direct input to this VM, click inside or press Ctrl+G.",
         false},
        {"notices disabled",
         1,
         true,
         "ungrabbedSoft",
         {{kToolsOk, "oldTools"},
          {"rux/cfgState/val/guestIsolation/statusMsgsDisable", "1"},
          {"rux/guestTools/runningStatus", "running"},
          {"rux/guestTools/toolsAppsRunning/daemon", "1"},
          {"rux/guestTools/toolsAppsRunning/userProc", "1"}},
         "To direct input to this VM, move the mouse pointer inside or press Ctrl+G.",
         false},
        {"running without a console",
         1,
         false,
         "ungrabbedHard",
         {{kToolsOk, "ok"}, {"rux/guestTools/lastInstallStatus", "unknown"}},
         "",
         false},
    };
    for (const Case &c : cases) {
        powerState = c.power;
        SetNode("present", c.present ? "1" : "0");
        SetNode("grabState/val", c.grab);
        SetNode("hotKeyPrefix", "Ctrl+Alt+");
        for (const auto &[rel, value] : c.vmNodes) {
            SetVMNode(rel, value);
        }
        Deliver();
        vm->SetMKS(mks.get());
        bool warning = !c.warning;
        EXPECT_EQ(std::string(c.text), vm->GetStatusMessage(&warning).c_str()) << c.name;
        EXPECT_EQ(c.warning, warning) << c.name;
        vm->ClearMKS(mks.get());
        for (const auto &[rel, value] : c.vmNodes) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (vmRoot + rel).c_str())) << rel;
        }
        Dudo_Unset(ctx, (vmRoot + "msg/status/#1/").c_str());
        Deliver();
    }
}

TEST_F(CuiVMConsoleTest, AGrabStateOutsideTheFourGivesNoHint)
{
    EXPECT_EQ("", vm->GetGrabHint(4, "Ctrl+G"));
    EXPECT_EQ("", vm->GetGrabHint(-1, "Ctrl+G"));
    EXPECT_EQ("To direct input to this VM, click inside or press Ctrl+G.",
              vm->GetGrabHint(MKS::ungrabbedHard, "Ctrl+G"));
}

TEST_F(CuiVMConsoleTest, ForwardsNeedTheConsole)
{
    EXPECT_EQ("", vm->GetVncLastError());
    vm->SendCtrlAltDel();
    bool cancelled = false;
    vm->GetScreenshot([&](bool c, const cui::Error &) { cancelled = c; },
                      [](const std::vector<cui::Screenshot> &) { ADD_FAILURE() << "shot"; });
    EXPECT_TRUE(cancelled);
    EXPECT_NE("339", Node("keyEvent/scancode"));
    vm->SetMKS(mks.get());
    SetNode("vnc/lastError", "3");
    EXPECT_FALSE(vm->GetVncLastError().empty());
    vm->SendCtrlAltDel();
    EXPECT_EQ("339", Node("keyEvent/scancode"));
    EXPECT_EQ("3", Node("keyEvent/modifiers"));
}

TEST_F(CuiVMConsoleTest, WithoutAnAutomationHandleTheVMIsNotPaused)
{
    ombrix::test::LogCapture log;
    EXPECT_FALSE(vm->GetIsPaused());
    EXPECT_EQ(std::string::npos, log.text().find("GetIsPaused")) << log.text();
}

TEST_F(CuiVMConsoleTest, APauseOfAVMThatIsNotRunningSucceeds)
{
    const struct {
        QuibError code;
        int dones, aborts;
        bool cancelled;
    } cases[] = {{QUIB_E_VM_NOT_RUNNING, 1, 0, false}, {10, 0, 1, true}, {1, 0, 1, false}};
    for (const auto &c : cases) {
        int dones = 0, aborts = 0;
        bool cancelled = false;
        vm->OnSetIsPausedError(
            castrel::Error(c.code),
            [&](bool wasCancelled, const cui::Error &) {
                aborts++;
                cancelled = wasCancelled;
            },
            [&] { dones++; });
        EXPECT_EQ(c.dones, dones) << c.code;
        EXPECT_EQ(c.aborts, aborts) << c.code;
        EXPECT_EQ(c.cancelled, cancelled) << c.code;
    }
}

TEST_F(CuiVMConsoleTest, AFailedFullScreenSwitchIsShownUnlessCancelled)
{
    vm->OnFullscreenError(true, cui::Error("gone"), true);
    EXPECT_EQ(0u, dialogs.Count("error"));
    vm->OnFullscreenError(false, cui::Error("no display"), true);
    vm->OnFullscreenError(false, cui::Error("no display"), false);
    ASSERT_EQ(2u, dialogs.Count("error"));
    EXPECT_EQ("Failed to enter fullscreen mode: no display.", dialogs.dialog(0).text);
    EXPECT_EQ("Failed to exit fullscreen mode: no display.", dialogs.dialog(1).text);
}

TEST_F(CuiVMConsoleTest, TheDefaultMovieNameIsTheFirstFreeOne)
{
    std::string folder = home.path() + "/movies";
    home.dir().write("movies/.keep", "");
    vm->SetMovieFolder(folder.c_str());
    std::string base = std::string(vm->GetCfgBaseName().c_str()) + " Movie";
    EXPECT_EQ("vm1 Movie", base);
    EXPECT_EQ(base, vm->GetDefaultMovieName().c_str());
    home.dir().write("movies/" + base + ".avi", "");
    EXPECT_EQ(base + "002", vm->GetDefaultMovieName().c_str());
    home.dir().write("movies/" + base + "002.avi", "");
    EXPECT_EQ(base + "003", vm->GetDefaultMovieName().c_str());

    // A folder the path syntax refuses ends the search with the base name.
    ombrix::test::LogCapture log;
    vm->SetMovieFolder("");
    EXPECT_EQ(base, vm->GetDefaultMovieName().c_str());
    EXPECT_NE(std::string::npos, log.text().find("Invalid path.")) << log.text();
}

}  // namespace
