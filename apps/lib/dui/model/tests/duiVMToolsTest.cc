// The guest tools operations of the VM face against the host services and the VM process
// stand-in: the tools component installed already or downloaded through the update
// controller's download manager (and what the user sees of a failure), an installation under
// way ended, the antivirus image, the one-time antivirus offer and its
// answers, and the "skipAntivirusCheck" setting written to the ".rux".
#include <stdio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "cuiSuppressible.h"
#include "cuiVMGuest.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiSettingsFixture.h"
#include "duiUpdateController.h"
#include "logCapture.h"
#include "toolsversion.h"
#include "../../tests/duiUpdateTestSupport.h"

namespace {

using ombrix::test::SettingsTest;

const char kHint[] = "dui.skipAntivirusCheck.Suppressible";

// The guest's tools by "setFocusedWindow" steps: window 1 starts them, 2 runs a script in
// them, 3 stops them.
const std::vector<std::string> kToolsSteps = {
    "ombrix.test.guestState1=guest/caps/ghiFeatures/setFocusedWindow=1",
    "ombrix.test.guestStep1=1:rux/guestTools/toolsAppsRunning/daemon=1",
    "ombrix.test.guestStep2=1:rux/guestTools/runningStatus=running",
    "ombrix.test.guestStep3=2:rux/guestTools/runningStatus=scriptExecuting",
    "ombrix.test.guestStep4=3:rux/guestTools/runningStatus=notRunning",
    "ombrix.test.guestStep5=3:rux/guestTools/toolsAppsRunning/daemon=0",
};

std::string Guest(const std::string &key)
{
    return "guestOS = \"" + key + "\"\n";
}

const char kTools[] = "com.ombrix.tools-windows";

using duiUpdateTest::ServedRepository;

// The update controller makes its component pair once a process; each test starts from a
// fresh process, where no earlier test made the pair first. The repository stand-in is made
// there too: its server ends with the body that made it.
class DuiVMToolsTest : public SettingsTest {
protected:
    void TearDown() override
    {
        CloseWindow();
        SettingsTest::TearDown();
    }
    // The repository with the Windows tools and the antivirus, neither installed.
    std::unique_ptr<ServedRepository> Serve()
    {
        auto repository = std::make_unique<ServedRepository>(home.path());
        EXPECT_TRUE(repository->started());
        repository->Serve(std::string(duiUpdateTest::kToolsBulletin) + "," +
                          duiUpdateTest::kAntivirusBulletin);
        return repository;
    }
    size_t Downloads(const std::string &component = "")
    {
        return log.count(component.empty() ? std::string("Download has begun for ")
                                           : ServedRepository::Begun(component));
    }
    // A powered-on VM of that guest whose tools the steps drive.
    void OpenOn(const std::string &guest, const std::string &lines = ombrix::test::kSettingsDevices,
                const std::string &name = "vm1")
    {
        CloseWindow();
        Open(lines + Guest(guest), kToolsSteps, name);
        PowerOn();
    }
    // Alerts of the face go to a window's sheet.
    void ShowAlertsOnAWindow()
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 800, 600), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        sheets = DUIDlgMgrForWindow(window);
        vm->adaptedVM()->SetDlgMgr(sheets->adaptedDlgMgr());
    }
    void CloseWindow()
    {
        if (sheets == nullptr) {
            return;
        }
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            vm->adaptedVM()->SetDlgMgr(&this->SettingsTest::dialogs);
        }
        sheets->release();
        window->release();
        sheets = nullptr;
        window = nullptr;
    }
    std::string Sheet()
    {
        auto *panel =
            window != nullptr ? dynamic_cast<NSAlertPanel *>(window->attachedSheet()) : nullptr;
        if (panel == nullptr || panel->alert() == nullptr) {
            return "";
        }
        return panel->alert()->messageText() + "|" + panel->alert()->informativeText();
    }
    // The guest's tools reach the state of a step, as the face heard it.
    void Step(uint32 window)
    {
        ASSERT_NO_FATAL_FAILURE(GuestStep(window));
        const int running = window == 1   ? cui::VMGuest::TOOLS_RUNNING
                            : window == 2 ? cui::VMGuest::TOOLS_SCRIPT_EXECUTING
                                          : cui::VMGuest::TOOLS_NOT_RUNNING;
        ASSERT_TRUE(RunUntil([&] {
            return vm->toolsRunningStatus() == running &&
                   (window == 2 || vm->isToolsDaemonRunning() == (window == 1));
        }));
    }
    size_t InstallRequests() { return LoggedStarting(bundle, "tools install request"); }
    // Waits for the installation request with that text after the stand-in's "val=".
    bool Requested(const std::string &rest)
    {
        return RunUntil([&] { return Logged(bundle, "tools install request val=" + rest); });
    }
    size_t Questions() { return dialogs.Count("question"); }
    // Saves of the face have ended once a save of the unchanged configuration is taken: the
    // host services refuse one while another runs.
    bool SavesSettled()
    {
        for (int attempt = 0; attempt < 100; attempt++) {
            cui::VMEditable *editable = vm->createEditable();
            editable->Load();
            bool ended = false;
            bool taken = false;
            editable->SaveAndDelete([&](bool, const cui::Error &) { ended = true; },
                                    [&] { ended = taken = true; });
            if (!RunUntil([&] { return ended; })) {
                return false;
            }
            if (taken) {
                return true;
            }
        }
        return false;
    }

    AppKitRecorder windowServer;  // nobody but the test answers the sheets
    ombrix::test::LogCapture log;
    NSWindow *window = nullptr;
    DUIDlgMgr *sheets = nullptr;
};

TEST_F(DuiVMToolsTest, InstalledToolsAreUsedAtOnceAndASecondToggleEndsTheInstallation)
{
    ombrix::test::InFreshProcess([&] {
        const auto repository = Serve();
        repository->SetReceipt(kTools, "1.2.3.100");
        OpenOn("winXPPro");
        vm->toggleToolsInstallWithPrompt(true);
        ASSERT_TRUE(Requested("initiated prompt=1 customPath="));
        ASSERT_TRUE(RunUntil([&] { return vm->toolsISOMounted(); }));

        vm->toggleToolsInstallWithPrompt(false);
        ASSERT_TRUE(Requested("none"));
        EXPECT_EQ(0u, Downloads());
        EXPECT_EQ(2u, InstallRequests());
    });
}

// Tools not installed are downloaded; done installs them, a failure is shown, a cancel is
// not, and the downloading flag is down after each. Each case ends with a request that surely
// reaches the VM (the tools downloaded and installed, or the end of the installation the case
// started), so the count of requests shows whether the case itself sent one. Each case has
// tools of its own: the host's installed packages are read once.
TEST_F(DuiVMToolsTest, MissingToolsAreDownloadedAndOnlyAFailureIsShown)
{
    ombrix::test::InFreshProcess([&] {
        const auto repository = Serve();
        repository->Serve(std::string(duiUpdateTest::kToolsBulletin) + "," +
                          duiUpdateTest::ToolsBulletin("linux") + "," +
                          duiUpdateTest::ToolsBulletin("freebsd"));
        enum End { kInstalled, kRefused, kCancelled };
        struct Case {
            const char *name;
            const char *guest;
            const char *component;
            End end;
            size_t requests;
            const char *shown;
        } cases[] = {
            {"failed", "winXPPro", "twindows77c", kRefused, 0,
             "The update server reported a failure and couldn't complete a request."},
            {"cancelled", "ubuntu", "tlinux77c", kCancelled, 0, ""},
            {"downloaded", "freebsd", "tfreebsd77c", kInstalled, 1, ""},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const std::string archive = std::string("/a/meta/") +
                                        (c.end == kRefused ? "tools-windows" : "tools-linux") +
                                        ".tar";
            repository->SetFaults(c.end == kRefused ? "{\"" + archive + "\": {\"status\": 503}}"
                                  : c.end == kCancelled
                                      ? "{\"" + archive + "\": {\"stall_after\": 65536}}"
                                      : std::string("{}"));
            OpenOn(c.guest, ombrix::test::kSettingsDevices, c.name);
            ShowAlertsOnAWindow();
            duiUpdateTest::ProgressWatcher progress;
            vm->toggleToolsInstallWithPrompt(true);
            EXPECT_TRUE(vm->toolsDownloading());
            ASSERT_TRUE(RunUntil([&] { return Downloads(c.component) == 1; })) << log.text();
            if (c.end == kCancelled) {
                // The user cancels it in the progress window.
                ASSERT_TRUE(RunUntil([&] { return progress.Downloading(); }));
                progress.items.back()->cancel();
            }
            ASSERT_TRUE(RunUntil([&] { return !vm->toolsDownloading(); })) << log.text();
            if (*c.shown != '\0') {
                ASSERT_TRUE(RunUntil([&] { return !Sheet().empty(); }));
                EXPECT_NE(std::string::npos, Sheet().find(c.shown)) << Sheet();
                NSApp->endSheet(window->attachedSheet(), 0);
            } else {
                EXPECT_EQ("", Sheet());
            }
            if (c.requests == 1) {
                ASSERT_TRUE(Requested("initiated prompt=1 customPath="));
                ASSERT_TRUE(RunUntil([&] { return vm->toolsISOMounted(); }));
            }
            // The fence.
            repository->SetFaults("{}");
            vm->toggleToolsInstallWithPrompt(false);
            ASSERT_TRUE(RunUntil([&] { return InstallRequests() == c.requests + 1; }))
                << log.text();
            EXPECT_EQ(c.requests + 1, InstallRequests());
        }
    });
}

// A guest the repository has no tools for fails with a clear error, nothing downloaded.
TEST_F(DuiVMToolsTest, AGuestWithoutToolsFailsWithAClearError)
{
    ombrix::test::InFreshProcess([&] {
        const auto repository = Serve();
        OpenOn("other");
        ShowAlertsOnAWindow();
        vm->toggleToolsInstallWithPrompt(true);
        ASSERT_TRUE(RunUntil([&] { return !Sheet().empty(); }));
        EXPECT_FALSE(vm->toolsDownloading());
        EXPECT_NE(std::string::npos, Sheet().find("not available for this guest"))
            << Sheet() << log.text();
        EXPECT_EQ(0u, Downloads());
        EXPECT_EQ(0u, InstallRequests());
    });
}

TEST_F(DuiVMToolsTest, TheAntivirusIsDownloadedAsAProductAndInstalledFromItsPath)
{
    ombrix::test::InFreshProcess([&] {
        const auto repository = Serve();
        OpenOn("winXPPro");
        // The package brings the image; the installer stand-in installs only its receipt.
        const std::string image = DUIUpdateController::installedImagePath("antivirus.iso");
        ASSERT_TRUE(ombrix::test::WriteFile(image, "image"));
        vm->installAntivirus();
        EXPECT_TRUE(vm->toolsDownloading());
        ASSERT_TRUE(RunUntil([&] { return !vm->toolsDownloading(); })) << log.text();
        EXPECT_EQ(1u, Downloads("av1c"));
        EXPECT_EQ(1u, Downloads());
        EXPECT_EQ("1.0.0.5", repository->Receipt("com.ombrix.antivirus"));
        EXPECT_TRUE(Requested("initiated prompt=0 customPath=" + image));
    });
}

TEST_F(DuiVMToolsTest, TheAntivirusGoesToWindows2000ProXP32VistaAnd7Only)
{
    ombrix::test::InFreshProcess([&] {
        struct Case {
            const char *guest;
            bool has;
        } cases[] = {
            {"win2000Pro", true},      {"WIN2000PRO", true},  {"win2000Serv", false},
            {"winXPPro", true},        {"winXPHome", true},   {"winXPPro-64", false},
            {"winVista", true},        {"winVista-64", true}, {"windows7-64", true},
            {"winNetStandard", false}, {"ubuntu", false},     {"other", false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.guest);
            Open(ombrix::test::kSettingsDevices + Guest(c.guest), {}, c.guest);
            EXPECT_EQ(c.has, vm->hasAntivirusForGuest());
        }
        // A face without its VM has no guest.
        delete vm->adaptedVM();
        EXPECT_FALSE(vm->hasAntivirusForGuest());
        EXPECT_FALSE(vm->canInstallAntivirus());
    });
}

TEST_F(DuiVMToolsTest, TheOfferComesOnceAndInstallFetchesTheAntivirus)
{
    ombrix::test::InFreshProcess([&] {
        const auto repository = Serve();
        OpenOn("winXPPro");
        const std::string image = DUIUpdateController::installedImagePath("antivirus.iso");
        ASSERT_TRUE(ombrix::test::WriteFile(image, "image"));
        EXPECT_TRUE(vm->canInstallAntivirus());
        ASSERT_NO_FATAL_FAILURE(Step(1));
        ASSERT_EQ(1u, Questions());
        ombrix::test::TestDlg &question = dialogs.dialog(dialogs.dialogs().size() - 1);
        EXPECT_NE(std::string::npos,
                  std::string(question.text.c_str()).find("recommends running anti-virus software"))
            << question.text.c_str();
        ASSERT_EQ(3u, question.labels.size());
        EXPECT_EQ("Install", std::string(question.labels[0].c_str()));
        EXPECT_EQ("Remind Later", std::string(question.labels[1].c_str()));
        EXPECT_EQ("Don't Show Again", std::string(question.labels[2].c_str()));
        EXPECT_EQ(1, question.cancelIndex);
        EXPECT_EQ(0, question.defaultIndex);

        ASSERT_TRUE(dialogs.Answer(dialogs.dialogs().size() - 1, 0));
        EXPECT_TRUE(Requested("initiated prompt=0 customPath=" + image));
        EXPECT_EQ(1u, Downloads("av1c"));
        EXPECT_EQ(1u, Downloads());

        // The tools stop and start again: this face does not ask again.
        ASSERT_NO_FATAL_FAILURE(Step(3));
        ASSERT_NO_FATAL_FAILURE(Step(1));
        EXPECT_EQ(1u, Questions());
    });
}

TEST_F(DuiVMToolsTest, NoOfferWhereItMustNotCome)
{
    ombrix::test::InFreshProcess([&] {
        struct Case {
            const char *name;
            std::string guest;
            std::string lines;
            bool scriptFirst;
        } cases[] = {
            {"script running", "winXPPro", ombrix::test::kSettingsDevices, true},
            {"skipped in the configuration", "winXPPro",
             std::string(ombrix::test::kSettingsDevices) + "skipAntivirusCheck = \"TRUE\"\n",
             false},
            {"64-bit XP", "winXPPro-64", ombrix::test::kSettingsDevices, false},
            {"no CD drive", "winXPPro", "virtualHW.version = \"7\"\n", false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            OpenOn(c.guest, c.lines, c.name);
            if (c.scriptFirst) {
                ASSERT_NO_FATAL_FAILURE(Step(2));
            }
            ASSERT_NO_FATAL_FAILURE(Step(1));
            EXPECT_EQ(0u, Questions());
        }
    });
}

TEST_F(DuiVMToolsTest, DontShowAgainKeepsTheOfferAwayFromLaterFacesRemindLaterDoesNot)
{
    ombrix::test::InFreshProcess([&] {
        const auto repository = Serve();
        struct Case {
            const char *name;
            int answer;
            size_t questionsOfTheNextFace;
        } cases[] = {
            {"remind later", 1, 1},
            {"don't show again", 2, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            OpenOn("winXPPro", ombrix::test::kSettingsDevices, c.name);
            const size_t before = Questions();
            ASSERT_NO_FATAL_FAILURE(Step(1));
            ASSERT_EQ(before + 1, Questions());
            ASSERT_TRUE(dialogs.Answer(dialogs.dialogs().size() - 1, c.answer));
            if (c.answer == 2) {
                ASSERT_TRUE(RunUntil([] { return cui::Suppressible(kHint).IsHintEnabled(false); }));
            }
            EXPECT_EQ(0u, Downloads());

            // A new face for the same running VM.
            pool->drain();
            delete vm->adaptedVM();
            NSRelease(vm);
            vm = Face(bundle);
            ASSERT_TRUE(Reaches(1));
            ASSERT_NO_FATAL_FAILURE(Step(3));
            ASSERT_NO_FATAL_FAILURE(Step(1));
            EXPECT_EQ(before + 1 + c.questionsOfTheNextFace, Questions());
            EXPECT_EQ(0u, InstallRequests());
        }
    });
}

TEST_F(DuiVMToolsTest, AnUnexpectedAnswerIsLogged)
{
    ombrix::test::InFreshProcess([&] {
        const auto repository = Serve();
        OpenOn("winXPPro");
        ASSERT_NO_FATAL_FAILURE(Step(1));
        ASSERT_EQ(1u, Questions());
        ASSERT_TRUE(dialogs.Answer(0, 7));
        EXPECT_TRUE(log.contains("Unexpected answer to antivirus dialog: 7\n")) << log.text();
        EXPECT_EQ(0u, Downloads());
        EXPECT_FALSE(cui::Suppressible(kHint).IsHintEnabled(false));
    });
}

TEST_F(DuiVMToolsTest, SkipAntivirusCheckIsWrittenToTheConfiguration)
{
    ombrix::test::InFreshProcess([&] {
        Open();
        for (bool skip : {true, false}) {
            SCOPED_TRACE(skip);
            vm->setSkipAntivirusCheck(skip);
            ASSERT_TRUE(SavesSettled());
            EXPECT_EQ(skip ? "TRUE" : "FALSE", Rux()["skipAntivirusCheck"]);
        }
    });
}

TEST_F(DuiVMToolsTest, AFailedSaveOfSkipAntivirusCheckIsTriedOnceMoreThenLogged)
{
    ombrix::test::InFreshProcess([&] {
        Open();
        ombrix::test::LogCapture log;
        const std::string folder = std::filesystem::path(bundle.cfgPath).parent_path();
        std::filesystem::rename(folder, folder + ".away");
        vm->setSkipAntivirusCheck(true);
        ASSERT_TRUE(
            RunUntil([&] { return log.contains("\"skipAntivirusCheck\" could not be saved"); }));
        std::filesystem::rename(folder + ".away", folder);
        ASSERT_TRUE(SavesSettled());
        EXPECT_EQ(2u, log.count("op/setCfgState/ failed")) << log.text();
        EXPECT_EQ(1u, log.count("could not be saved")) << log.text();
    });
}

}  // namespace
