// The update controller over a repository model the test plays: what a check shows, the
// installation's guards, the user's confirmation, the other-users and driver checks, and the
// download prompt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "foundationText.h"
#include "preference.h"
#include "cuiDownloadMgr.h"
#include "duiGlue.h"
#include "duiTrackableProxy.h"
#include "duiUpdateController.h"
#include "duiUpdateWindowController.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "logCapture.h"
#include "duiUpdateTestSupport.h"
#include "sysctl.h"
#include "testSupport.h"

using duiUpdateTest::Delegate;
using duiUpdateTest::Repository;
using duiUpdateTest::Update;

namespace {

using ns::Sel;

class DuiUpdateControllerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Preference_IDontWantPoll();
        Preference_Init();
    }
    void SetUp() override
    {
        repositories.clear();
        DUIUpdateController::setComponentMgrFactory([this](const std::string &, unsigned) {
            auto *made = new Repository;
            repositories.push_back(made);
            return made;
        });
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(DUIUpdateIgnoreUpdateDefault);
        Preference_SetFromString("componentDownload.skip=FALSE", TRUE);
        Sysctl_SetDriverState(SYSCTL_DRIVER_FREE);
        controller = new DUIUpdateController;
        window = DUIUpdateController::updateWindow();
        window->updateRemindLater();
    }
    void TearDown() override
    {
        controller->release();
        DUIUpdateController::setComponentMgrFactory(nullptr);
        Sysctl_SetDriverState(SYSCTL_DRIVER_FREE);
        processes.Clear();
    }
    void Install(Delegate *delegate)
    {
        controller->installUpdate(NSString::stringWithUTF8String("3.1.0"), 4242, delegate,
                                  Sel("aborted:"), Sel("done:"), NSMutableDictionary::dictionary());
    }
    // The user's answer to the install prompt: confirmed, or cancelled.
    void Answer(bool confirm)
    {
        ASSERT_EQ(window->state(), DUIUpdateWindowController::StateConfirming);
        const DUIUpdateWindowController::Prompt &prompt = window->prompt();
        NSSend(prompt.target, confirm ? prompt.doneSelector : prompt.abortSelector);
    }
    // The update window asks to confirm the installer's installation.
    bool PromptedBy(DUIUpdateController *installer)
    {
        return window->state() == DUIUpdateWindowController::StateConfirming &&
               window->prompt().target == installer->trackableProxy();
    }
    // The user defaults are this test's own: tests running beside it store the same keys.
    ombrix::test::SandboxHome home;
    NSAutoreleasePool pool;
    duiUpdateTest::ProcessTable processes;
    std::vector<Repository *> repositories;
    DUIUpdateController *controller = nullptr;
    DUIUpdateWindowController *window = nullptr;
};

const char kOtherUsersTitle[] = "is currently being run by other users.";
const char kCancelled[] = "cancelled: User canceled download";

TEST_F(DuiUpdateControllerTest, ACheckShowsAnUpdateOnlyOfAKindAndStatusThatOffersOne)
{
    const struct {
        const char *name;
        cui::Component::Kind kind;
        cui::ComponentStatus status;
        bool userInitiated;
        const char *ignored;
        bool shown;
        const char *url;
    } cases[] = {
        {"downloadable", cui::Component::KIND_DOWNLOADABLE, cui::STATUS_NONE, false, nullptr, true,
         ""},
        {"started", cui::Component::KIND_DOWNLOADABLE, cui::STATUS_STARTED, false, nullptr, true,
         ""},
        {"informational has its URL", cui::Component::KIND_INFORMATIONAL, cui::STATUS_NONE, false,
         nullptr, true, "https://server.example/notes"},
        {"the running product", cui::Component::KIND_PRODUCT, cui::STATUS_NONE, true, nullptr,
         false, ""},
        {"downloading", cui::Component::KIND_DOWNLOADABLE, cui::STATUS_DOWNLOADING, true, nullptr,
         false, ""},
        {"downloaded", cui::Component::KIND_DOWNLOADABLE, cui::STATUS_DOWNLOADED, true, nullptr,
         false, ""},
        {"ignored, in the background", cui::Component::KIND_DOWNLOADABLE, cui::STATUS_NONE, false,
         "halvar-update", false, ""},
        {"ignored, asked by the user", cui::Component::KIND_DOWNLOADABLE, cui::STATUS_NONE, true,
         "halvar-update", true, ""},
        {"another ignored", cui::Component::KIND_DOWNLOADABLE, cui::STATUS_NONE, false,
         "halvar-older", true, ""},
    };
    for (const auto &c : cases) {
        NSUserDefaults::standardUserDefaults()->setObject(
            c.ignored != nullptr ? NSString::stringWithUTF8String(c.ignored) : nullptr,
            DUIUpdateIgnoreUpdateDefault);
        DUIUpdateController *checker = new DUIUpdateController;
        checker->checkForUpdates(false);  // makes the repository
        Repository *repository = repositories.back();
        repository->update.reset(new Update(c.kind, "halvar-update"));
        repository->status = c.status;
        window->updateRemindLater();
        ombrix::test::LogCapture log;
        checker->checkForUpdates(c.userInitiated);
        if (c.shown) {
            ASSERT_EQ(window->state(), DUIUpdateWindowController::StateOffered) << c.name;
            const DUIUpdateWindowController::Update &update = window->update();
            EXPECT_EQ(update.identifier, "halvar-update") << c.name;
            EXPECT_EQ(update.version, "3.1.0") << c.name;
            EXPECT_EQ(update.build, 4242u) << c.name;
            EXPECT_EQ(update.url, c.url) << c.name;
        } else {
            EXPECT_EQ(window->state(), DUIUpdateWindowController::StateIdle) << c.name;
            // Connected: a user is told the product is up to date, a background check is quiet.
            EXPECT_EQ(log.contains(" is up to date."), c.userInitiated) << c.name;
        }
        checker->release();
    }
}

TEST_F(DuiUpdateControllerTest, ConfirmedInstallWithNoVMRunningInstallsAndClearsTheFlags)
{
    Delegate delegate;
    Install(&delegate);
    ASSERT_EQ(repositories.size(), 1u);
    EXPECT_EQ(repositories[0]->downloads, 1);
    EXPECT_TRUE(controller->isUpdateInProgress());
    EXPECT_FALSE(controller->isInstallInProgress());
    EXPECT_TRUE(delegate.ends.empty());
    Answer(true);
    EXPECT_EQ(repositories[0]->installs, 1);
    EXPECT_EQ(delegate.ends, std::vector<std::string>{"done"});
    EXPECT_FALSE(controller->isUpdateInProgress());
    EXPECT_FALSE(controller->isInstallInProgress());
}

TEST_F(DuiUpdateControllerTest, ASecondInstallIsRefusedAndLeavesTheFirstRunning)
{
    Delegate first;
    Delegate second;
    Install(&first);
    Install(&second);
    EXPECT_EQ(second.ends, std::vector<std::string>{"failed: An update is already in progress"});
    EXPECT_EQ(repositories.size(), 1u);
    EXPECT_TRUE(first.ends.empty());
    Answer(true);
    EXPECT_EQ(first.ends, std::vector<std::string>{"done"});
}

// A VM's tools and product fetches go to the component pair's download manager, which
// downloads a component it knows; with downloads skipped they fail at once.
TEST_F(DuiUpdateControllerTest, AVMsFetchesGoThroughTheDownloadManagerUnlessDownloadsAreSkipped)
{
    const struct {
        const char *name;
        bool skip;
        bool product;
        bool known;
        const char *end;
        int downloads;
    } cases[] = {
        {"tools skipped", true, false, true, "failed: Config specified to skip component download",
         0},
        {"product skipped", true, true, true, "failed: Config specified to skip component download",
         0},
        {"tools downloaded", false, false, true, "done", 1},
        {"product downloaded", false, true, true, "done", 1},
        {"tools unknown", false, false, false,
         "failed: Ombrix Tools are not available for this guest.", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Preference_SetFromString(
            c.skip ? "componentDownload.skip=TRUE" : "componentDownload.skip=FALSE", TRUE);
        repositories.clear();
        DUIUpdateController *fetcher = new DUIUpdateController;
        Delegate delegate;
        // The repository is made by the first fetch that is not skipped.
        DUIUpdateController::setComponentMgrFactory([&](const std::string &, unsigned) {
            auto *made = new Repository;
            if (c.known) {
                made->tools.reset(new Update(cui::Component::KIND_DOWNLOADABLE, "tools-windows"));
            }
            made->update.reset(new Update(cui::Component::KIND_DOWNLOADABLE, "halvar-update"));
            repositories.push_back(made);
            return made;
        });
        if (c.product) {
            fetcher->fetchProduct(cui::PRODUCT_HALVAR, &delegate, Sel("aborted:"), Sel("done:"),
                                  NSMutableDictionary::dictionary());
        } else {
            fetcher->fetchToolsForGuest(NSString::stringWithUTF8String("windows7"), &delegate,
                                        Sel("aborted:"), Sel("done:"),
                                        NSMutableDictionary::dictionary());
        }
        EXPECT_EQ(delegate.ends, std::vector<std::string>{c.end});
        EXPECT_EQ(repositories.size(), c.skip ? 0u : 1u);
        for (Repository *r : repositories) {
            EXPECT_EQ(r->downloads, c.downloads);
        }
        fetcher->release();
    }
}

TEST_F(DuiUpdateControllerTest, TheInstallEndsCancelledWhenTheUserOrAGuardSaysNo)
{
    const struct {
        const char *name;
        bool skip;
        SysctlDriverState driver;
        bool otherUserBefore;
        bool otherUserAtConfirm;
        bool confirm;
        bool prompted;
        std::string end;
        const char *logged;
    } cases[] = {
        {"downloads skipped", true, SYSCTL_DRIVER_FREE, false, false, true, false,
         "failed: Config specified to skip component download", nullptr},
        {"the user cancels", false, SYSCTL_DRIVER_FREE, false, false, false, true, kCancelled,
         nullptr},
        {"driver in use", false, SYSCTL_DRIVER_IN_USE_ONE, false, false, true, true, kCancelled,
         "A kernel extension could not be unloaded"},
        {"driver unreadable", false, SYSCTL_DRIVER_UNREADABLE, false, false, true, true, kCancelled,
         "IsZEVedInUse: Operation not permitted"},
        {"another user's VM at the start", false, SYSCTL_DRIVER_FREE, true, false, true, false,
         "cancelled: Unable to update", kOtherUsersTitle},
        {"another user's VM at the confirmation", false, SYSCTL_DRIVER_FREE, false, true, true,
         true, kCancelled, kOtherUsersTitle},
    };
    for (const auto &c : cases) {
        ombrix::test::LogCapture log;
        Preference_SetFromString(
            c.skip ? "componentDownload.skip=TRUE" : "componentDownload.skip=FALSE", TRUE);
        Sysctl_SetDriverState(c.driver);
        if (c.otherUserBefore) {
            processes.Add("ombrix-rux", 65534);
        }
        DUIUpdateController *installer = new DUIUpdateController;
        window->updateRemindLater();
        Delegate delegate;
        installer->installUpdate(NSString::stringWithUTF8String("3.1.0"), 4242, &delegate,
                                 Sel("aborted:"), Sel("done:"), NSMutableDictionary::dictionary());
        EXPECT_EQ(PromptedBy(installer), c.prompted) << c.name;
        if (c.otherUserAtConfirm) {
            processes.Add("ombrix", 65534);
        }
        if (c.prompted) {
            Answer(c.confirm);
        }
        ASSERT_EQ(delegate.ends.size(), 1u) << c.name;
        EXPECT_EQ(delegate.ends[0].compare(0, c.end.size(), c.end), 0)
            << c.name << ": " << delegate.ends[0];
        if (c.logged != nullptr) {
            EXPECT_EQ(log.count(c.logged), 1u) << c.name;
        }
        EXPECT_FALSE(installer->isUpdateInProgress()) << c.name;
        EXPECT_FALSE(installer->isInstallInProgress()) << c.name;
        for (Repository *r : repositories) {
            EXPECT_EQ(r->installs, 0) << c.name;
        }
        // A second answer to the same prompt changes nothing.
        if (c.prompted) {
            const DUIUpdateWindowController::Prompt &prompt = window->prompt();
            NSSend(prompt.target, prompt.abortSelector);
            EXPECT_EQ(delegate.ends.size(), 1u) << c.name;
        }
        installer->release();
        TearDown();
        SetUp();
    }
}

TEST_F(DuiUpdateControllerTest, OnlyAnotherUsersProductProcessCountsAsInUse)
{
    EXPECT_FALSE(IsInUseByOtherUsers());
    const struct {
        const char *name;
        uid_t uid;
        bool inUse;
    } cases[] = {
        {"ombrix-rux", getuid(), false}, {"ombrix-rux-debug", 65534, true},
        {"ombrix-helper", 65534, false}, {"ombrix-rux2", 65534, false},
        {"ombrix", 65534, true},         {"ombrix-rux", 65534, true},
    };
    for (const auto &c : cases) {
        ombrix::test::LogCapture log;
        processes.Add(c.name, c.uid);
        EXPECT_EQ(IsInUseByOtherUsers(), c.inUse) << c.name << " " << c.uid;
        EXPECT_EQ(log.count(kOtherUsersTitle), c.inUse ? 1u : 0u) << c.name;
        TearDown();
        SetUp();
    }
}

TEST_F(DuiUpdateControllerTest, ToolsNeedADownloadOnlyWhenKnownAndNotDownloaded)
{
    EXPECT_FALSE(controller->needsToolsDownloadForGuest(nullptr));
    ASSERT_EQ(repositories.size(), 1u);
    Repository *repository = repositories[0];
    const struct {
        const char *guest;
        bool known;
        cui::ComponentStatus status;
        bool needed;
    } cases[] = {
        {"windows7", true, cui::STATUS_NONE, true},
        {"windows7", true, cui::STATUS_DOWNLOADING, true},
        {"windows7", true, cui::STATUS_DOWNLOADED, false},
        {"windows7", false, cui::STATUS_NONE, false},
        {"other", true, cui::STATUS_NONE, false},
    };
    for (const auto &c : cases) {
        repository->tools.reset(
            c.known ? new Update(cui::Component::KIND_DOWNLOADABLE, "tools-windows") : nullptr);
        repository->status = c.status;
        EXPECT_EQ(controller->needsToolsDownloadForGuest(NSString::stringWithUTF8String(c.guest)),
                  c.needed)
            << c.guest << " " << c.known << " " << c.status;
    }
}

TEST_F(DuiUpdateControllerTest, TheDriverCountsAsInUseUnlessItReadsZero)
{
    const struct {
        SysctlDriverState state;
        bool inUse;
    } cases[] = {
        {SYSCTL_DRIVER_FREE, false},
        {SYSCTL_DRIVER_IN_USE_ONE, true},
        {SYSCTL_DRIVER_UNREADABLE, true},
    };
    for (const auto &c : cases) {
        Sysctl_SetDriverState(c.state);
        EXPECT_EQ(IsZEVedInUse(), c.inUse) << c.state;
    }
}

}  // namespace
