// The update controller over its own component manager and the real download client, against
// a generated repository served over HTTPS and the installer stand-in: a guest's tools
// downloaded and installed, then found installed without a second download; an update check
// offering the repository's newer release.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <optional>
#include <string>
#include <vector>

#include "../../../../lib/cdsClient/tests/cdsRepoPeer.h"
#include "cdsClient.h"
#include "cfLocale.h"
#include "cuiComponentMgrCDS.h"
#include "foundationObject.h"
#include "foundationText.h"
#include "duiUpdateController.h"
#include "duiUpdateTestSupport.h"
#include "duiUpdateWindowController.h"
#include "keychain.h"
#include "logCapture.h"
#include "ordinaryAccount.h"
#include "pollRegistry.h"
#include "pollTestLoop.h"
#include "preference.h"
#include "productState.h"
#include "systemConfiguration.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

using duiUpdateTest::kProductBulletin;
using duiUpdateTest::kToolsBulletin;
using duiUpdateTest::ServedRepository;

class DuiUpdateEndToEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        loop.emplace();
        repository.emplace();
        ASSERT_TRUE(repository->started());
        ProductState_Set(PRODUCT_GENERIC, "Ombrix Halvar", "2.0.1", 77, 0);
        Preference_SetFromString("componentDownload.skip=FALSE", TRUE);
        controller = new DUIUpdateController;
    }
    void TearDown() override
    {
        controller->release();
        ProductState_Reset();
        repository.reset();
        loop.reset();
    }
    void Serve(const std::string &bulletins) { repository->Serve(bulletins); }
    static bool RunUntil(const std::function<bool()> &done)
    {
        return ServedRepository::RunUntil(done);
    }
    std::vector<std::string> FetchTools(const char *guest)
    {
        duiUpdateTest::Delegate delegate;
        controller->fetchToolsForGuest(NSString::stringWithUTF8String(guest), &delegate,
                                       ns::Sel("aborted:"), ns::Sel("done:"),
                                       NSMutableDictionary::dictionary());
        EXPECT_TRUE(RunUntil([&] { return !delegate.ends.empty(); }));
        return delegate.ends;
    }

    // The user's caches (the updates' temporary folder) are this test's own.
    SandboxHome home;
    NSAutoreleasePool pool;
    std::optional<OwnPollLoop> loop;
    std::optional<ServedRepository> repository;
    LogCapture log;
    DUIUpdateController *controller = nullptr;
};

TEST_F(DuiUpdateEndToEndTest, AGuestsToolsAreDownloadedInstalledAndThenFoundInstalled)
{
    NSString *guest = NSString::stringWithUTF8String("winXPPro");
    EXPECT_TRUE(controller->needsToolsDownloadForGuest(guest));
    EXPECT_EQ(std::vector<std::string>{"done"}, FetchTools("winXPPro")) << log.text();
    EXPECT_FALSE(controller->needsToolsDownloadForGuest(guest));
    EXPECT_EQ(1u, log.count(ServedRepository::kMade));
    EXPECT_EQ(1u, log.count("Download has begun for twindows77c."));
    EXPECT_EQ(1u, log.count("CleanupFinishedInstalls: Finished installing twindows77"));

    // Installed now: a second fetch downloads nothing.
    EXPECT_EQ(std::vector<std::string>{"done"}, FetchTools("winXPPro"));
    EXPECT_EQ(1u, log.count("Download has begun for twindows77c."));
    EXPECT_EQ(1u, log.count(ServedRepository::kMade));
}

TEST_F(DuiUpdateEndToEndTest, AGuestTheRepositoryHasNoToolsForFailsWithoutADownload)
{
    const std::vector<std::string> ends = FetchTools("other");
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ("failed: Ombrix Tools are not available for this guest.", ends[0]);
    EXPECT_EQ(0u, log.count("Download has begun"));
}

// A check offers the repository's newer release of the product; without one the user hears
// that the product is up to date.
TEST_F(DuiUpdateEndToEndTest, ACheckOffersTheRepositorysNewerReleaseOrSaysUpToDate)
{
    const struct {
        const char *name;
        std::string bulletins;
        DUIUpdateWindowController::State state;
        const char *logged;
    } cases[] = {
        {"newer release", std::string(kToolsBulletin) + "," + kProductBulletin,
         DUIUpdateWindowController::StateOffered, nullptr},
        {"none", kToolsBulletin, DUIUpdateWindowController::StateIdle, "is up to date."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.bulletins);
        DUIUpdateController *checker = new DUIUpdateController;
        DUIUpdateWindowController *window = DUIUpdateController::updateWindow();
        checker->checkForUpdates(true);
        ASSERT_TRUE(RunUntil([&] {
            return window->state() == c.state && (c.logged == nullptr || log.contains(c.logged));
        })) << log.text();
        if (c.state == DUIUpdateWindowController::StateOffered) {
            EXPECT_EQ(window->update().version, "3.1.0");
        }
        checker->release();
    }
}

// An older release installed: the newer one is downloaded, the user confirms, the installer
// stand-in installs it, and the application hands over to its "relaunch" script and ends.
TEST_F(DuiUpdateEndToEndTest, AnUpdateIsDownloadedConfirmedInstalledAndTheApplicationRelaunched)
{
    TempDir resources;
    const std::string record = resources.file("relaunch.record");
    ASSERT_EQ(0, system(("cp " + ombrix::test::ShellQuoted(RELAUNCH_PEER) + " " +
                         ombrix::test::ShellQuoted(resources.file("relaunch.sh"))).c_str()));
    setenv("OMBRIX_RELAUNCH_RECORD", record.c_str(), 1);
    repository->SetReceipt("com.ombrix.halvar.application", "2.0.1.77");
    Serve(std::string(kToolsBulletin) + "," + kProductBulletin);
    const int status = RunInChild([&] {
        CFBundleSetMainBundleResourcesForTesting(resources.path().c_str());
        DUIUpdateWindowController *window = DUIUpdateController::updateWindow();
        window->checkForUpdates(true);
        CHILD_REQUIRE(
            RunUntil([&] { return window->state() == DUIUpdateWindowController::StateOffered; }));
        window->updateGo();
        CHILD_REQUIRE(RunUntil(
            [&] { return window->state() == DUIUpdateWindowController::StateConfirming; }));
        window->onInstallAndRestartGo();
        // The installed update ends the application before this ends (the installer
        // stand-in may take a while on a loaded machine: three waits of about 30 s).
        for (int i = 0; i < 3; i++) {
            RunUntil([] { return false; });
        }
        return 3;
    });
    unsetenv("OMBRIX_RELAUNCH_RECORD");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << log.text();
    std::vector<std::string> lines;
    for (int i = 0; i < 400 && (lines = Lines(record)).size() < 3; i++) {
        usleep(10000);
    }
    ASSERT_EQ(3u, lines.size());
    EXPECT_GT(atoi(lines[0].c_str()), 0);
    EXPECT_EQ("ended", lines[2]);
    // The installer stand-in's receipt of the new release.
    EXPECT_EQ("3.1.0.4242", repository->Receipt("com.ombrix.halvar.application"));
}

}  // namespace
