// The update window's states: what an offer says and its buttons do, the pages it opens, the
// confirmation that lets the VMs be powered down, and resizing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitRecorder.h"
#include "duiUpdateController.h"
#include "duiUpdateTestSupport.h"
#include "duiUpdateWindowController.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "logCapture.h"
#include "preference.h"
#include "productState.h"
#include "sysctl.h"

using duiUpdateTest::Repository;

namespace {

class DuiUpdateWindowControllerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Preference_IDontWantPoll();
        Preference_Init();
    }
    void SetUp() override
    {
        ProductState_Set(PRODUCT_GENERIC, "Ombrix Halvar", "3.0.0", 100, 0);
        Preference_SetFromString("componentDownload.skip=FALSE", TRUE);
        Sysctl_SetDriverState(SYSCTL_DRIVER_FREE);
        DUIUpdateController::setComponentMgrFactory([this](const std::string &, unsigned) {
            repositories.push_back(new Repository);
            return repositories.back();
        });
        window = new DUIUpdateWindowController;
    }
    void TearDown() override
    {
        window->release();
        DUIUpdateController::setComponentMgrFactory(nullptr);
        ProductState_Reset();
    }
    void Offer(const std::string &version, unsigned build, const std::string &url)
    {
        window->showUpdateID({"halvar-update", version, build, "<p>notes</p>", url});
    }

    NSAutoreleasePool pool;
    duiUpdateTest::ProcessTable processes;
    AppKitRecorder windowServer;
    std::vector<Repository *> repositories;
    DUIUpdateWindowController *window = nullptr;
};

TEST_F(DuiUpdateWindowControllerTest, AnOfferSaysWhatIsNewAgainstTheRunningVersion)
{
    const struct {
        const char *running;
        const char *version;
        const char *url;
        const char *info;
        const char *go;
    } cases[] = {
        {"3.0.0", "3.1.0", "",
         "Ombrix Halvar 3.1.0 is now available (you have 3.0.0).\nWould "
         "you like to download Ombrix Halvar 3.1.0 now?",
         "Download and Install"},
        {"3.1.0", "3.1.0", "",
         "Ombrix Halvar 3.1.0 (build 4242) is now available. You have "
         "3.1.0 (build 100).\nWould you like to download Ombrix Halvar "
         "3.1.0 now?",
         "Download and Install"},
        {"3.0.0", "4.0.0", "https://server.example/new",
         "Ombrix Halvar 4.0.0 is now available (you have 3.0.0).", "Learn More..."},
        {"4.0.0", "4.0.0", "https://server.example/new",
         "Ombrix Halvar 4.0.0 (build 4242) is now available. You have 4.0.0 (build 100).",
         "Learn More..."},
        {"e.x.p", "0.0.0", "",
         "Ombrix Halvar 0.0.0 (build 4242) is now available. You have "
         "0.0.0 (build 100).\nWould you like to download Ombrix Halvar "
         "0.0.0 now?",
         "Download and Install"},
    };
    for (const auto &c : cases) {
        ProductState_Set(PRODUCT_GENERIC, "Ombrix Halvar", c.running, 100, 0);
        Offer(c.version, 4242, c.url);
        EXPECT_EQ(window->state(), DUIUpdateWindowController::StateOffered);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->title(), "A new version of Ombrix Halvar is available!");
        EXPECT_EQ(window->info(), c.info) << c.running << " " << c.version;
        EXPECT_EQ(window->goButtonTitle(), c.go);
    }
}

TEST_F(DuiUpdateWindowControllerTest, OnlyHttpAndHttpsPagesOpenAndNothingDownloads)
{
    const struct {
        std::string url;
        bool opened;
    } cases[] = {
        {"https://server.example/notes", true},
        {"HTTP://server.example/notes", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://server.example/x", false},
        {"server.example/no-scheme", false},
        {"https://server.example/" + std::string(1 << 20, 'a'), true},
        {std::string(1 << 20, 'j') + ":x", false},
    };
    for (const auto &c : cases) {
        const size_t before = windowServer.openedURLs().size();
        Offer("3.1.0", 4242, c.url);
        window->updateGo();
        EXPECT_EQ(windowServer.openedURLs().size(), before + (c.opened ? 1 : 0))
            << c.url.substr(0, 40);
        if (c.opened) {
            EXPECT_EQ(windowServer.openedURLs().back(), c.url);
        }
        EXPECT_EQ(window->state(), DUIUpdateWindowController::StateIdle);
        EXPECT_FALSE(window->isVisible());
    }
    EXPECT_TRUE(repositories.empty());
}

TEST_F(DuiUpdateWindowControllerTest, DontShowAgainStoresTheIdentifierAndRemindLaterDoesNot)
{
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    defaults->removeObjectForKey(DUIUpdateIgnoreUpdateDefault);
    Offer("3.1.0", 4242, "");
    window->updateRemindLater();
    EXPECT_EQ(defaults->objectForKey(DUIUpdateIgnoreUpdateDefault), nullptr);
    EXPECT_EQ(window->state(), DUIUpdateWindowController::StateIdle);
    Offer("3.1.0", 4242, "");
    window->updateDontShowAgain();
    auto *stored = dynamic_cast<NSString *>(defaults->objectForKey(DUIUpdateIgnoreUpdateDefault));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->UTF8String(), "halvar-update");
    EXPECT_FALSE(window->isVisible());
    defaults->removeObjectForKey(DUIUpdateIgnoreUpdateDefault);
}

TEST_F(DuiUpdateWindowControllerTest, DownloadConfirmAndInstallGoThroughTheStates)
{
    const DUIUpdateWindowController::Size current{480, 300};
    const DUIUpdateWindowController::Size proposed{700, 500};
    // The shared update controller answers to the shared update window; this one is driven by
    // hand with what the controller tells it.
    Offer("3.1.0", 4242, "");
    EXPECT_EQ(window->windowWillResize(current, proposed).width, 700);
    window->updateGo();
    EXPECT_EQ(window->state(), DUIUpdateWindowController::StateDownloading);
    EXPECT_EQ(window->title(), "Ombrix Halvar is downloading updates");
    EXPECT_EQ(window->windowWillResize(current, proposed).width, 480);
    ASSERT_EQ(repositories.size(), 1u);
    DUIUpdateWindowController *shared = DUIUpdateController::updateWindow();
    ASSERT_GE(shared->prompts(), 1);
    const DUIUpdateWindowController::Prompt prompt = shared->prompt();
    window->promptForInstall(prompt.target, prompt.abortSelector, prompt.doneSelector);
    EXPECT_EQ(window->state(), DUIUpdateWindowController::StateConfirming);
    EXPECT_EQ(window->windowWillResize(current, proposed).height, 300);
    // A check meanwhile only shows the window.
    window->checkForUpdates(true);
    EXPECT_EQ(window->state(), DUIUpdateWindowController::StateConfirming);
    EXPECT_EQ(repositories.size(), 1u);
    window->onInstallAndRestartGo();
    EXPECT_EQ(repositories[0]->installs, 1);
    EXPECT_EQ(window->state(), DUIUpdateWindowController::StateIdle);
    EXPECT_FALSE(DUIUpdateController::sharedUpdateController()->isUpdateInProgress());
}

TEST_F(DuiUpdateWindowControllerTest, NoUpdateClosesTheWindowAndTellsOnlyTheUser)
{
    const struct {
        bool userInitiated;
        bool connected;
        const char *logged;
    } cases[] = {
        {false, true, nullptr},
        {true, true, "Ombrix Halvar is up to date.\nVersion 3.0.0 is the newest version"},
        {true, false, "Ombrix Halvar was unable to check for updates.\n%s %n no server"},
    };
    for (const auto &c : cases) {
        ombrix::test::LogCapture log;
        window->checkForUpdates(c.userInitiated);
        EXPECT_EQ(window->state(), DUIUpdateWindowController::StateChecking);
        EXPECT_EQ(window->isVisible(), c.userInitiated);
        window->noUpdateAvailable({c.userInitiated, c.connected, "%s %n no server"});
        EXPECT_EQ(window->state(), DUIUpdateWindowController::StateIdle);
        EXPECT_FALSE(window->isVisible());
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("up to date"));
        }
    }
}

}  // namespace
