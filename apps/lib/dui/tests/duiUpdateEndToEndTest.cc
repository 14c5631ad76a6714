// The update controller over the real component manager and download client, against a
// generated repository served over HTTPS and the installer stand-in: a guest's tools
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

// The Windows tools of the running build as a package component; the archive holds the
// installer stand-in's description of the package.
const char kToolsBulletin[] = R"({"id": "tw77", "summary": "Windows Tools",
    "products": [{"productId": "tools-windows", "version": "2.0.1", "build": 77, "arch": "i386"}],
    "components": [{"id": "tw77c", "content": "ombrix/mac-pkg", "payload": "tools.pkg",
      "archive": "a/meta/tools.tar", "path": "tools.tar", "bundleId": "com.ombrix.tools-windows",
      "pkgName": "tools.pkg",
      "product": {"productId": "tools-windows", "version": "1.2.3", "build": 100}}]})";

// A newer release of the running product.
const char kProductBulletin[] = R"({"id": "halvar-3.1.0", "summary": "Ombrix Halvar 3.1.0",
    "products": [{"productId": "halvar", "version": "3.1.0", "build": 4242, "arch": "i386"}],
    "components": [{"id": "halvar-3.1.0c", "content": "ombrix/mac-pkg", "payload": "halvar.pkg",
      "archive": "a/meta/halvar.tar", "path": "halvar.tar",
      "bundleId": "com.ombrix.halvar.application", "pkgName": "halvar.pkg",
      "product": {"productId": "halvar", "version": "3.1.0", "build": 4242}}]})";

std::string Repository(const std::string &bulletins)
{
    return R"({"index": [{"name": "Ombrix", "code": "OBX", "patchUrl": "a", "indexfile": "v.xml"}],
  "vendorIndexes": {"a/v.xml": [{"productId": "halvar", "version": "2.0.0", "url": "meta/m.gz"}]},
  "payloads": {"a/meta/tools.tar": {"files": [{"name": "tools.pkg",
    "text": "{\"id\": \"com.ombrix.tools-windows\", \"name\": \"tools.pkg\", \"version\": \"1.2.3.100\", \"lines\": [\"installer:%0.5\", \"installer: The install was successful.\"]}"}]},
    "a/meta/halvar.tar": {"files": [{"name": "halvar.pkg",
    "text": "{\"id\": \"com.ombrix.halvar.application\", \"name\": \"halvar.pkg\", \"version\": \"3.1.0.4242\", \"lines\": [\"installer:%0.5\", \"installer: The install was successful.\"]}"}]}},
  "metadata": {"a/meta/m.gz": {"bulletins": [)" +
           bulletins + "]}}}";
}

class DuiUpdateEndToEndTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Preference_IDontWantPoll();
        Preference_Init();
    }
    static cdstest::RepoCerts &certs()
    {
        static cdstest::RepoCerts certs;
        return certs;
    }
    void SetUp() override
    {
        loop.emplace();
        CdsClient_GlobalInit();
        SCDictionaryRef none = SCDictionary_Create();
        SCDynamicStore_SetTestProxies(none);
        SCDictionary_Release(none);
        setenv("OMBRIX_ROOT", root.path().c_str(), 1);
        RunTool("mkdir -p '" + root.path() + "/usr/sbin' '" + root.path() + "/Library/Receipts' '" +
                root.path() + "/tmp' && cp " INSTALLER_PEER " " PKGUTIL_PEER " '" + root.path() +
                "/usr/sbin/' && touch '" + root.path() + "/Library/Receipts/InstallHistory.plist'");
        ASSERT_TRUE(peer.started());
        Serve(kToolsBulletin);
        Preference_SetFromString("componentDownload.skip=FALSE", TRUE);
        const std::string url = peer.Url("/");
        DUIUpdateController::setComponentMgrFactory([this, url](const std::string &, unsigned) {
            made++;
            return new cui::ComponentMgrCDS("halvar", "2.0.1", "/host", url.c_str(),
                                            certs().ca.certFile.c_str(), ws.path().c_str(), 77, 1);
        });
        controller = new DUIUpdateController;
    }
    void TearDown() override
    {
        controller->release();
        DUIUpdateController::setComponentMgrFactory(nullptr);
        unsetenv("OMBRIX_ROOT");
        SCDynamicStore_ClearTestProxies();
        SecKeychain_ClearTestItems();
        CdsClient_GlobalCleanup();
        loop.reset();
    }
    void Serve(const std::string &bulletins)
    {
        const std::string spec = scratch.write("repo.json", Repository(bulletins));
        RunTool("python3 " + cdstest::SourceRoot() + "/peers/repo/makeRepo.py --root '" +
                peer.root() + "' --spec '" + spec + "'");
    }
    bool RunUntil(const std::function<bool()> &done)
    {
        for (int i = 0; i < 3000 && !done(); i++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        return done();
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

    NSAutoreleasePool pool;
    std::optional<OwnPollLoop> loop;
    TempDir root;
    TempDir ws;
    TempDir scratch;
    LogCapture log;
    cdstest::RepoPeer peer{&certs().server};
    DUIUpdateController *controller = nullptr;
    int made = 0;
};

TEST_F(DuiUpdateEndToEndTest, AGuestsToolsAreDownloadedInstalledAndThenFoundInstalled)
{
    NSString *guest = NSString::stringWithUTF8String("winXPPro");
    EXPECT_TRUE(controller->needsToolsDownloadForGuest(guest));
    EXPECT_EQ(std::vector<std::string>{"done"}, FetchTools("winXPPro")) << log.text();
    EXPECT_FALSE(controller->needsToolsDownloadForGuest(guest));
    EXPECT_EQ(1, made);
    EXPECT_EQ(1u, log.count("Download has begun for tw77c."));
    EXPECT_EQ(1u, log.count("CleanupFinishedInstalls: Finished installing tw77"));

    // Installed now: a second fetch downloads nothing.
    EXPECT_EQ(std::vector<std::string>{"done"}, FetchTools("winXPPro"));
    EXPECT_EQ(1u, log.count("Download has begun for tw77c."));
    EXPECT_EQ(1, made);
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
            EXPECT_NE(std::string::npos, window->info().find("3.1.0")) << window->info();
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
    ASSERT_EQ(0, system(("cp " RELAUNCH_PEER " '" + resources.file("relaunch.sh") + "'").c_str()));
    setenv("OMBRIX_RELAUNCH_RECORD", record.c_str(), 1);
    const std::string receipts = root.path() + "/var/db/ombrix-pkgutil";
    RunTool("mkdir -p '" + receipts + "' && echo 2.0.1.77 > '" + receipts +
            "/com.ombrix.halvar.application'");
    Serve(std::string(kToolsBulletin) + "," + kProductBulletin);
    const int status = RunInChild([&] {
        CFBundleSetMainBundleResourcesForTesting(resources.path().c_str());
        ProductState_Set(PRODUCT_GENERIC, "Ombrix Halvar", "2.0.1", 77, 0);
        DUIUpdateWindowController *window = DUIUpdateController::updateWindow();
        window->checkForUpdates(true);
        CHILD_REQUIRE(
            RunUntil([&] { return window->state() == DUIUpdateWindowController::StateOffered; }));
        window->updateGo();
        CHILD_REQUIRE(RunUntil(
            [&] { return window->state() == DUIUpdateWindowController::StateConfirming; }));
        window->onInstallAndRestartGo();
        // The installed update ends the application before this ends.
        RunUntil([] { return false; });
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
    EXPECT_EQ(std::vector<std::string>{"3.1.0.4242"},
              Lines(receipts + "/com.ombrix.halvar.application"));
}

}  // namespace
