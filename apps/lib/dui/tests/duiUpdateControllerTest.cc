// The update controller over its own component manager and the repository stand-in: what a
// check shows, the installation's guards, the user's confirmation, the other-users and driver
// checks, and the download prompt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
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
#include "pollTestLoop.h"
#include "productState.h"
#include "sysctl.h"
#include "testSupport.h"

using duiUpdateTest::Delegate;
using duiUpdateTest::kAnnouncementBulletin;
using duiUpdateTest::kProductBulletin;
using duiUpdateTest::kToolsBulletin;
using duiUpdateTest::ServedRepository;

namespace {

using ns::Sel;

const char kApplication[] = "com.ombrix.halvar.application";

// Each test gets a served repository, a poll loop to run it on, a controller and the update window
// that the controllers share. The work is asynchronous: a test starts it, runs the loop until a
// condition holds, and then reads the window, the delegate's ends, the log or the receipt. Tests
// that need a clean start for each case call TearDown and SetUp themselves, so the two must stay
// able to run repeatedly on one fixture.
class DuiUpdateControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The loop stands before the repository and goes after it in TearDown; both are optionals
        // so that they can be built again within one test.
        loop.emplace();
        repository.emplace();
        ASSERT_TRUE(repository->started());
        // The running release is older than the repository's: an update installs over it.
        ProductState_Set(PRODUCT_GENERIC, "Ombrix Halvar", "2.0.1", 77, 0);
        repository->Serve(std::string(kToolsBulletin) + "," + kProductBulletin);
        // The receipt agrees with the product state set above, version 2.0.1 and build 77. An
        // installation that was stopped must leave exactly this text.
        repository->SetReceipt(kApplication, "2.0.1.77");
        // An ignored update or skipped downloads left by an earlier case would change what a check
        // or a fetch does, so both are put back before the controller is made.
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(DUIUpdateIgnoreUpdateDefault);
        Preference_SetFromString("componentDownload.skip=FALSE", TRUE);
        Sysctl_SetDriverState(SYSCTL_DRIVER_FREE);
        controller = new DUIUpdateController;
        window = DUIUpdateController::updateWindow();
        // The window is reached through a static method and not owned by the controller, so an
        // offer or prompt from an earlier case is put off here.
        window->updateRemindLater();
    }
    void TearDown() override
    {
        // The controller goes first, while the repository and the loop it works with still stand.
        controller->release();
        Sysctl_SetDriverState(SYSCTL_DRIVER_FREE);
        // The process table is a plain member that SetUp does not rebuild, so processes added by a
        // case must be cleared by hand.
        processes.Clear();
        ProductState_Reset();
        repository.reset();
        loop.reset();
    }
    static bool RunUntil(const std::function<bool()> &done)
    {
        return ServedRepository::RunUntil(done);
    }
    void Install(Delegate *delegate)
    {
        // Version 3.1.0 with build 4242 is the release that the product bulletin offers; once
        // installed, the receipt reads 3.1.0.4242.
        controller->installUpdate(NSString::stringWithUTF8String("3.1.0"), 4242, delegate,
                                  Sel("aborted:"), Sel("done:"), NSMutableDictionary::dictionary());
    }
    // The user's answer to the install prompt: confirmed, or cancelled.
    void Answer(bool confirm)
    {
        // The answer goes to the target and selector stored in the window's prompt, as a button
        // would send it, so a prompt must be up first.
        ASSERT_EQ(window->state(), DUIUpdateWindowController::StateConfirming);
        const DUIUpdateWindowController::Prompt &prompt = window->prompt();
        NSSend(prompt.target, confirm ? prompt.doneSelector : prompt.abortSelector);
    }
    // The update window asks to confirm the installer's installation.
    bool PromptedBy(DUIUpdateController *installer)
    {
        // The prompt's target is the controller's trackable proxy and not the controller itself.
        // Comparing it also tells this installer's prompt from one that another controller put up.
        return window->state() == DUIUpdateWindowController::StateConfirming &&
               window->prompt().target == installer->trackableProxy();
    }
    // The user defaults and the updates' temporary folder are this test's own: tests running
    // beside it store the same keys.
    ombrix::test::SandboxHome home;
    // Members are destroyed in reverse order, so the pool lets its objects go while the sandboxed
    // home is still in place.
    NSAutoreleasePool pool;
    ombrix::test::LogCapture log;
    duiUpdateTest::ProcessTable processes;
    std::optional<ombrix::test::OwnPollLoop> loop;
    std::optional<ServedRepository> repository;
    DUIUpdateController *controller = nullptr;
    DUIUpdateWindowController *window = nullptr;
};

// Part of the alert's text, looked for in the log to see that the other-users check spoke up.
const char kOtherUsersTitle[] = "is currently being run by other users.";
const char kCancelled[] = "cancelled: User canceled download";

// A check offers the repository's newest release of the product when it is a download or an
// announcement not downloading already and not ignored (unless the user asked); the running
// product itself is no offer.
TEST_F(DuiUpdateControllerTest, ACheckShowsAnUpdateOnlyOfAKindAndStatusThatOffersOne)
{
    // The tools' bulletin is served in each case, so a check has to pick the product out of a list
    // that also holds something else.
    const std::string tools = std::string(kToolsBulletin) + ",";
    const struct {
        const char *name;
        std::string bulletins;
        bool downloading;
        bool userInitiated;
        const char *ignored;
        bool shown;
        const char *url;
    } cases[] = {
        {"downloadable", tools + kProductBulletin, false, false, nullptr, true, ""},
        {"informational has its URL", tools + kAnnouncementBulletin, false, false, nullptr, true,
         "https://server.example/notes"},
        {"the running product", kToolsBulletin, false, true, nullptr, false, ""},
        {"downloading", tools + kProductBulletin, true, true, nullptr, false, ""},
        {"ignored, in the background", tools + kProductBulletin, false, false, "halvar-3.1.0",
         false, ""},
        {"ignored, asked by the user", tools + kProductBulletin, false, true, "halvar-3.1.0", true,
         ""},
        {"another ignored", tools + kProductBulletin, false, false, "halvar-older", true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        repository->Serve(c.bulletins);
        // The fault stalls the product's archive partway, which keeps the download under way for
        // as long as the check needs.
        repository->SetFaults(c.downloading ? R"({"/a/meta/halvar.tar": {"stall_after": 65536}})"
                                            : "{}");
        // The setting is compared with the identifier of the offer, halvar-3.1.0. The value
        // halvar-older therefore hides nothing, and a check the user asked for shows even the
        // ignored one.
        NSUserDefaults::standardUserDefaults()->setObject(
            c.ignored != nullptr ? NSString::stringWithUTF8String(c.ignored) : nullptr,
            DUIUpdateIgnoreUpdateDefault);
        DUIUpdateController *checker = new DUIUpdateController;
        duiUpdateTest::ProgressWatcher progress;
        Delegate fetch;
        // This case is asked for by the user and ignores nothing, so only the running download can
        // account for the missing offer.
        if (c.downloading) {
            // The product's own download, under way when the check runs.
            checker->fetchProduct(cui::PRODUCT_HALVAR, &fetch, Sel("aborted:"), Sel("done:"),
                                  NSMutableDictionary::dictionary());
            ASSERT_TRUE(RunUntil([&] { return progress.Downloading(); })) << log.text();
        }
        // Put off after the fetch has started and just before the check, so that the state read
        // below comes from the check alone.
        window->updateRemindLater();
        // A capture of its own, begun after the fetch, so the up-to-date message can only come
        // from this check.
        ombrix::test::LogCapture checked;
        checker->checkForUpdates(c.userInitiated);
        // The check ends in the same step as the connection it asks for.
        ASSERT_TRUE(RunUntil([&] { return checker->isReadyToCheckForUpdates(); }))
            << checked.text();
        if (c.shown) {
            ASSERT_EQ(window->state(), DUIUpdateWindowController::StateOffered) << checked.text();
            const DUIUpdateWindowController::Update &update = window->update();
            EXPECT_EQ(update.identifier, "halvar-3.1.0");
            EXPECT_EQ(update.version, "3.1.0");
            EXPECT_EQ(update.build, 4242u);
            EXPECT_EQ(update.url, c.url);
        } else {
            EXPECT_EQ(window->state(), DUIUpdateWindowController::StateIdle);
            // Connected: a user is told the product is up to date, a background check is quiet.
            EXPECT_EQ(checked.contains(" is up to date."), c.userInitiated) << checked.text();
        }
        // Released before the delegate leaves scope, because a stalled fetch may still hold it as
        // its target.
        checker->release();
        // Only the downloading case handed out the delegate. Whether releasing the controller
        // reports an end for that fetch is left open; in the other cases there must be none.
        EXPECT_TRUE(fetch.ends.empty() || c.downloading);
    }
}

// The installation has two stages. The download runs first with only the update flag set; then the
// user's confirmation lets the installer write the receipt. Both flags must be down again once the
// delegate has heard the end, or the next update would be refused.
TEST_F(DuiUpdateControllerTest, ConfirmedInstallWithNoVMRunningInstallsAndClearsTheFlags)
{
    Delegate delegate;
    Install(&delegate);
    // The flag is up as soon as the call returns, before the loop has run; a second request is
    // turned away on the strength of it.
    EXPECT_TRUE(controller->isUpdateInProgress());
    // Downloaded, the installation waits for the user.
    ASSERT_TRUE(RunUntil([&] { return PromptedBy(controller); })) << log.text();
    EXPECT_EQ(log.count(ServedRepository::kMade), 1u);
    EXPECT_EQ(log.count(ServedRepository::Begun("halvar-3.1.0c")), 1u);
    EXPECT_TRUE(controller->isUpdateInProgress());
    // Waiting for the user is not installing yet: the receipt is still the old one and the
    // delegate has heard nothing.
    EXPECT_FALSE(controller->isInstallInProgress());
    EXPECT_TRUE(delegate.ends.empty());
    EXPECT_EQ(repository->Receipt(kApplication), "2.0.1.77");
    Answer(true);
    ASSERT_TRUE(RunUntil([&] { return !delegate.ends.empty(); })) << log.text();
    EXPECT_EQ(repository->Receipt(kApplication), "3.1.0.4242");
    EXPECT_EQ(delegate.ends, std::vector<std::string>{"done"});
    EXPECT_FALSE(controller->isUpdateInProgress());
    EXPECT_FALSE(controller->isInstallInProgress());
}

// The refusal reaches the second delegate within the call, since it is checked before the loop
// runs. The first installation keeps its prompt and its delegate, and the second delegate hears
// nothing more when the first one ends.
TEST_F(DuiUpdateControllerTest, ASecondInstallIsRefusedAndLeavesTheFirstRunning)
{
    Delegate first;
    Delegate second;
    Install(&first);
    Install(&second);
    EXPECT_EQ(second.ends, std::vector<std::string>{"failed: An update is already in progress"});
    ASSERT_TRUE(RunUntil([&] { return PromptedBy(controller); })) << log.text();
    // One manager was made for both requests: the refused one never got as far as making its own.
    EXPECT_EQ(log.count(ServedRepository::kMade), 1u);
    EXPECT_TRUE(first.ends.empty());
    Answer(true);
    ASSERT_TRUE(RunUntil([&] { return !first.ends.empty(); })) << log.text();
    EXPECT_EQ(first.ends, std::vector<std::string>{"done"});
    EXPECT_EQ(second.ends.size(), 1u);
}

// A VM's tools and product fetches go to the component pair's download manager, which
// downloads a component the repository has; with downloads skipped they fail at once.
TEST_F(DuiUpdateControllerTest, AVMsFetchesGoThroughTheDownloadManagerUnlessDownloadsAreSkipped)
{
    // A null downloaded means that no download may begin. The guest defaults to one that has
    // tools, so only the last case names another.
    const struct {
        const char *name;
        bool skip;
        bool product;
        bool known;
        const char *end;
        const char *downloaded;
        const char *guest = "winXPPro";
    } cases[] = {
        {"tools skipped", true, false, true, "failed: Config specified to skip component download",
         nullptr},
        {"product skipped", true, true, true, "failed: Config specified to skip component download",
         nullptr},
        {"tools downloaded", false, false, true, "done", "twindows77c"},
        {"product downloaded", false, true, true, "done", "halvar-3.1.0c"},
        {"tools not in the repository", false, false, false,
         "failed: Could not find expected packages.", nullptr},
        {"a guest without tools", false, false, true,
         "failed: Ombrix Tools are not available for this guest.", nullptr, "other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Preference_SetFromString(
            c.skip ? "componentDownload.skip=TRUE" : "componentDownload.skip=FALSE", TRUE);
        // Without its bulletin the tools package is unknown to the repository, and the fetch fails
        // after connecting instead of at once.
        repository->Serve(c.known ? std::string(kToolsBulletin) + "," + kProductBulletin
                                  : std::string(kProductBulletin));
        repository->SetReceipt(kApplication, "");
        // Captured anew in each case, so the counts below belong to this fetcher alone.
        ombrix::test::LogCapture fetched;
        DUIUpdateController *fetcher = new DUIUpdateController;
        Delegate delegate;
        if (c.product) {
            fetcher->fetchProduct(cui::PRODUCT_HALVAR, &delegate, Sel("aborted:"), Sel("done:"),
                                  NSMutableDictionary::dictionary());
        } else {
            fetcher->fetchToolsForGuest(NSString::stringWithUTF8String(c.guest), &delegate,
                                        Sel("aborted:"), Sel("done:"),
                                        NSMutableDictionary::dictionary());
        }
        ASSERT_TRUE(RunUntil([&] { return !delegate.ends.empty(); })) << fetched.text();
        EXPECT_EQ(delegate.ends, std::vector<std::string>{c.end});
        // The pair is made by the first fetch that is not skipped.
        EXPECT_EQ(fetched.count(ServedRepository::kMade), c.skip ? 0u : 1u);
        // The count covers a download of any component, so fetching a second one along with the
        // wanted one would fail here; the next check names the one expected.
        EXPECT_EQ(fetched.count("Download has begun for "), c.downloaded != nullptr ? 1u : 0u);
        if (c.downloaded != nullptr) {
            EXPECT_EQ(fetched.count(ServedRepository::Begun(c.downloaded)), 1u);
        }
        // The fetcher goes before the delegate it was given, which lives until the end of the
        // case.
        fetcher->release();
    }
}

// The guards stand at two points. Skipped downloads and another user's VM at the start end the
// request without a prompt. The driver is looked at, and the other users once more, only after the
// user has confirmed, so those cases are prompted first. Whichever guard stops it, the delegate
// hears one end, both flags are down and the receipt is unchanged.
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
        // Hides the fixture's capture, so that a message is counted for this case only.
        ombrix::test::LogCapture log;
        Preference_SetFromString(
            c.skip ? "componentDownload.skip=TRUE" : "componentDownload.skip=FALSE", TRUE);
        // Set from the start, yet the prompt still has to appear, which shows that the driver's
        // state does not hold up the download.
        Sysctl_SetDriverState(c.driver);
        if (c.otherUserBefore) {
            processes.Add("ombrix-rux", 65534);
        }
        DUIUpdateController *installer = new DUIUpdateController;
        window->updateRemindLater();
        Delegate delegate;
        installer->installUpdate(NSString::stringWithUTF8String("3.1.0"), 4242, &delegate,
                                 Sel("aborted:"), Sel("done:"), NSMutableDictionary::dictionary());
        if (c.prompted) {
            ASSERT_TRUE(RunUntil([&] { return PromptedBy(installer); })) << c.name << log.text();
        } else {
            EXPECT_FALSE(PromptedBy(installer)) << c.name;
        }
        // Added only once the prompt is up: the check at the start has already passed, so the one
        // at the confirmation has to find this process.
        if (c.otherUserAtConfirm) {
            processes.Add("ombrix", 65534);
        }
        if (c.prompted) {
            Answer(c.confirm);
        }
        ASSERT_TRUE(RunUntil([&] { return !delegate.ends.empty(); })) << c.name;
        // Exactly one end, and fatal because the next check indexes it.
        ASSERT_EQ(delegate.ends.size(), 1u) << c.name;
        // Compares only the beginning, so the delegate's text may go on after the expected words.
        EXPECT_EQ(delegate.ends[0].compare(0, c.end.size(), c.end), 0)
            << c.name << ": " << delegate.ends[0];
        if (c.logged != nullptr) {
            EXPECT_EQ(log.count(c.logged), 1u) << c.name;
        }
        EXPECT_FALSE(installer->isUpdateInProgress()) << c.name;
        EXPECT_FALSE(installer->isInstallInProgress()) << c.name;
        EXPECT_EQ(repository->Receipt(kApplication), "2.0.1.77") << c.name;
        // A second answer to the same prompt changes nothing.
        if (c.prompted) {
            // Sent while the installer is still alive, because the prompt's target is that
            // installer's proxy. The abort selector would add a second end if the finished
            // installation still listened.
            const DUIUpdateWindowController::Prompt &prompt = window->prompt();
            NSSend(prompt.target, prompt.abortSelector);
            EXPECT_EQ(delegate.ends.size(), 1u) << c.name;
        }
        installer->release();
        // Rebuilds the fixture so that no process, driver state or receipt reaches the next case.
        // SetUp has to follow even after the last case: the framework runs TearDown once more, and
        // that releases the controller again.
        TearDown();
        SetUp();
    }
}

// The process name has to match as a whole: ombrix, ombrix-rux and ombrix-rux-debug count, while
// ombrix-helper and ombrix-rux2 do not, though they begin alike. A matching process of the user's
// own does not count either.
TEST_F(DuiUpdateControllerTest, OnlyAnotherUsersProductProcessCountsAsInUse)
{
    // With nothing added to the process table the answer is no, so each yes below comes from the
    // process added there.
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
        // The question itself raises the alert when the answer is yes, and stays quiet otherwise.
        EXPECT_EQ(log.count(kOtherUsersTitle), c.inUse ? 1u : 0u) << c.name;
        // A process left in the table would keep the answer at yes for the cases that follow.
        TearDown();
        SetUp();
    }
}

// Tools need a download when the manager lists them for the guest and they are neither
// installed nor downloaded; a download under way is not one done.
TEST_F(DuiUpdateControllerTest, ToolsNeedADownloadOnlyWhenKnownAndNotDownloaded)
{
    // No guest means nothing to download; this is asked before the controller has connected.
    EXPECT_FALSE(controller->needsToolsDownloadForGuest(nullptr));
    // What has happened to the tools before the question is asked: nothing, a download that is
    // stalled partway, or a fetch that has run to its end.
    enum Download { kNone, kDownloading, kInstalled };
    const struct {
        const char *name;
        const char *guest;
        bool known;
        Download download;
        bool needed;
    } cases[] = {
        {"known", "winXPPro", true, kNone, true},
        {"downloading", "winXPPro", true, kDownloading, true},
        {"installed", "winXPPro", true, kInstalled, false},
        // The manager lists every product's tools, installed or not, beside the repository's.
        {"not in the repository", "winXPPro", false, kNone, true},
        {"a guest without tools", "other", true, kNone, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        repository->Serve(c.known ? std::string(kToolsBulletin) + "," + kProductBulletin
                                  : std::string(kProductBulletin));
        repository->SetReceipt("com.ombrix.tools-windows", "");
        // The stalled archive holds the download in its unfinished state while the question is
        // asked, and the answer must still be yes.
        repository->SetFaults(c.download == kDownloading
                                  ? R"({"/a/meta/tools-windows.tar": {"stall_after": 65536}})"
                                  : "{}");
        DUIUpdateController *asked = new DUIUpdateController;
        duiUpdateTest::ProgressWatcher progress;
        // The question is answered from the repository's list: connected first.
        asked->checkForUpdates(false);
        ASSERT_TRUE(RunUntil([&] { return asked->isReadyToCheckForUpdates(); })) << log.text();
        Delegate fetch;
        if (c.download != kNone) {
            asked->fetchToolsForGuest(NSString::stringWithUTF8String("winXPPro"), &fetch,
                                      Sel("aborted:"), Sel("done:"),
                                      NSMutableDictionary::dictionary());
            ASSERT_TRUE(RunUntil([&] {
                // A stalled download never reports an end, so that case waits for progress
                // instead; the installed case waits for the delegate.
                return c.download == kDownloading ? progress.Downloading() : !fetch.ends.empty();
            })) << log.text();
        }
        // Asked about the case's own guest, while the fetch above is for winXPPro in either case
        // that makes one.
        EXPECT_EQ(asked->needsToolsDownloadForGuest(NSString::stringWithUTF8String(c.guest)),
                  c.needed);
        asked->release();
    }
}

// A state that cannot be read counts as in use, so an installation is called off when it cannot
// tell whether the driver is free. The install test above sees the same two states end in a
// cancellation.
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
        // The state is printed on failure because these cases have no names.
        EXPECT_EQ(IsZEVedInUse(), c.inUse) << c.state;
    }
}

}  // namespace
