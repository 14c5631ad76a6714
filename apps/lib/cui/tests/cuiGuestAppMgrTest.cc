// The guest application manager of a VM object: applications found and refreshed against the
// stand-in's scripted guest (peers/rux), handler changes, the publish directory, launch-menu
// notifications, and the guest's requests to open locations on the host over real shares.
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cuiGuestAppMgrFixture.h"
#include "cuiGuestAppMgr.h"
#include "cuiPrefs.h"
#include "cuiVMGuest.h"
#include "cuiVMObjectFixture.h"
#include "logCapture.h"
#include "testSupport.h"

namespace {

using cui::GuestApp;
using cui::GuestAppMgr;

// The script that most guest-backed tests start with. The two state lines advertise the
// getExecInfoHash and setHandler capabilities, and the replies are picked by request and path, so
// /apps/v1 and /apps/v2 act as two versions of one application with hashes h1 and h2. /apps/broken
// and /apps/none have their file information refused. Tests call the manager through Ask or
// Change, let the main loop run until a slot answers, and then count with Sent what the guest was
// really asked. Tests that need no guest start with an empty script and drive the manager or the
// VM's signals directly.
const std::vector<std::string> kGuest = {
    kSeamwork,
    "ombrix.test.guestState2=guest/caps/ghiFeatures/getExecInfoHash=1",
    "ombrix.test.guestState3=guest/caps/ghiFeatures/setHandler=1",
    "ombrix.test.ghiReply1=getExecInfoHash@/apps/v1:execHash:h1",
    "ombrix.test.ghiReply2=getExecInfoHash@/apps/v2:execHash:h2",
    "ombrix.test.ghiReply3=getGuestFileInfo@/apps/v1:name:Editor 1",
    "ombrix.test.ghiReply4=getGuestFileInfo@/apps/v2:name:Editor 2",
    "ombrix.test.ghiReply5=getGuestHandlers@/apps/v1:handlers/#1/handlerType:.txt",
    "ombrix.test.ghiRefuse1=getGuestFileInfo@/apps/broken:-1",
    "ombrix.test.ghiRefuse2=getGuestFileInfo@/apps/none:-1",
};

// Walks one application through live, stale but unchanged, stale and changed, and failed. The
// steps build on each other: the Sent counts are running totals from the start of the test, and
// the name and hash expected late on come from the refresh before. The first argument of Ask is
// the path sent to the guest, the second is the key the application is kept under.
TEST_F(CuiGuestAppMgrTest, ApplicationsAreAskedForOnlyWhenTheirDataIsStale)
{
    ASSERT_NO_FATAL_FAILURE(Start(kGuest));
    Answer first = Ask("/apps/v1", "/apps/v1");
    ASSERT_TRUE(first.done) << first.error;
    GuestApp *app = first.app;
    EXPECT_EQ("Editor 1", std::string(app->GetName().c_str()));
    EXPECT_EQ("h1", std::string(app->GetNameAndIconHash().c_str()));
    EXPECT_TRUE(app->HasLiveData());
    EXPECT_EQ(1u, Sent("getExecInfoHash", "execPath=/apps/v1"));
    EXPECT_EQ(1u, Sent("getGuestFileInfo", "path=/apps/v1"));

    // Live: answered at once, nothing sent.
    bool atOnce = false;
    // The check follows without running the main loop, so the done slot has to be called from
    // inside GetGuestApp. The abort slot is empty because a failure would leave atOnce false
    // anyway.
    apps->GetGuestApp(
        "/apps/v1", "/apps/v1", [&](GuestApp *a) { atOnce = a == app; },
        [](bool, const cui::Error &) {});
    EXPECT_TRUE(atOnce);

    // Stale with a matching hash: confirmed without the file information.
    apps->InvalidateGuestApps();
    // Invalidating only clears the live mark. The object stays in the manager, which is why the
    // pointer taken at the start remains usable for the rest of the test.
    EXPECT_FALSE(app->HasLiveData());
    // The guest answers h1 again, equal to the stored hash, so the hash requests rise to 2 while
    // the file information requests stay at 1.
    Answer confirmed = Ask("/apps/v1", "/apps/v1");
    EXPECT_EQ(app, confirmed.app);
    EXPECT_TRUE(app->HasLiveData());
    EXPECT_EQ(2u, Sent("getExecInfoHash", "execPath=/apps/v1"));
    EXPECT_EQ(1u, Sent("getGuestFileInfo", "path=/apps/v1"));

    // Stale with another hash: fetched again into the same object.
    int changes = 0;
    // Connected only now, so the first fetch and the confirmation are not counted and the expected
    // 1 belongs to the update alone.
    app->changed.connect([&] { changes++; });
    apps->InvalidateGuestApps();
    // Asking with the path /apps/v2 under the key /apps/v1 simulates an upgrade in place: the hash
    // h2 differs from h1, so the name is fetched again, but the key still finds the old object.
    // Holders of the pointer see the new data and are told by the changed signal.
    Answer updated = Ask("/apps/v2", "/apps/v1");
    EXPECT_EQ(app, updated.app);
    EXPECT_EQ("Editor 2", std::string(app->GetName().c_str()));
    EXPECT_EQ("h2", std::string(app->GetNameAndIconHash().c_str()));
    EXPECT_EQ(1, changes);

    // A failed query for a known application still answers with it, unchanged.
    apps->InvalidateGuestApps();
    // The refused file information must not wipe what is known: the done slot gets the same
    // object, still named Editor 2 from the step before.
    Answer stale = Ask("/apps/broken", "/apps/v1");
    EXPECT_TRUE(stale.done);
    EXPECT_EQ(app, stale.app);
    EXPECT_EQ("Editor 2", std::string(app->GetName().c_str()));
    // An unknown one hears the failure.
    Answer unknown = Ask("/apps/none", "/apps/none");
    // With no earlier object to fall back on, the abort slot is called, and the failed query must
    // not leave a half-filled entry behind under that key.
    EXPECT_TRUE(unknown.aborted);
    EXPECT_EQ(nullptr, apps->LookupGuestApp("/apps/none", false));
}

// The request is placed in the guest's state as one action with two locations, so this covers the
// whole way from the guest's nodes to the opener. The smb location is dropped and only the https
// one is opened. The publishToGuest option has to be on, since a disabled option opens nothing.
TEST_F(CuiGuestAppMgrTest, TheGuestsRequestReachesTheOpenerOnce)
{
    const std::string request = "ombrix.test.guestState";
    ASSERT_NO_FATAL_FAILURE(
        Start({kSeamwork,
               request + "2=rux/ghIntegration/hostShellActions/#1/actionURI=x-ombrix-action:///run",
               request + "3=rux/ghIntegration/hostShellActions/#1/locationURIs/#1/locationURI=" +
                   "https://server.example/doc",
               request + "4=rux/ghIntegration/hostShellActions/#1/locationURIs/#2/locationURI=" +
                   "smb://server.example/share"},
              "proxyApps.publishToGuest = \"TRUE\"\n"));
    ASSERT_TRUE(RunUntil([&] { return !apps->opened.empty(); }));
    // Waits until the action node no longer holds the request. Checking the list only after that
    // catches a second opening of the same request, which a check right after the first opening
    // could miss.
    ASSERT_TRUE(RunUntil([&] {
        return Get(vmRoot + "rux/ghIntegration/hostShellActions/#1/actionURI") !=
               "x-ombrix-action:///run";
    }));
    EXPECT_EQ((std::vector<std::string>{"https://server.example/doc"}), apps->opened);
}

TEST_F(CuiGuestAppMgrTest, HandlersAreFetchedOnceAndChangesNeedTheCapability)
{
    ASSERT_NO_FATAL_FAILURE(Start(kGuest));
    GuestApp *app = Ask("/apps/v1", "/apps/v1").app;
    ASSERT_NE(nullptr, app);
    int heard = 0;
    app->handlersChanged.connect([&] { heard++; });
    // The first round fetches from the guest, the second must be answered from the application
    // itself. Both the request count and the handlersChanged count therefore stay at 1.
    for (int round = 0; round < 2; round++) {
        GuestApp *answered = nullptr;
        apps->GetGuestAppHandlers(
            app, [&](GuestApp *a) { answered = a; }, [](bool, const cui::Error &) {});
        ASSERT_TRUE(RunUntil([&] { return answered != nullptr; }));
    }
    EXPECT_EQ(1, heard);
    EXPECT_EQ(1u, Sent("getGuestHandlers", "path=/apps/v1"));
    ASSERT_EQ(1u, app->GetFileHandlers().size());
    // The guest reports the type as .txt, and the manager stores the extension without its dot.
    // Setting a handler puts the dot back, so txt goes out as handlerType=.txt.
    EXPECT_EQ("txt", std::string(app->GetFileHandlers().front().extension.c_str()));

    GuestApp::FileHandler text{"txt", "text/plain", "", "Text", {}};
    EXPECT_EQ("done", Change([&](auto &d, auto &a) { apps->SetHandlerForFile(text, d, a); }));
    EXPECT_EQ(1u, Sent("setGuestHandler", "handlerType=.txt mimeType=text/plain UTI="));
    GuestApp::URLHandler mail{"mailto", "Mail", {}};
    // A URL scheme goes out as it is, without a dot. The mimeType and UTI fields are still sent,
    // but empty, because a URL handler has neither.
    EXPECT_EQ("done", Change([&](auto &d, auto &a) { apps->UnsetHandlerForURL(mail, d, a); }));
    EXPECT_EQ(1u, Sent("restoreDefaultGuestHandler", "handlerType=mailto mimeType= UTI="));
}

// Starts with Seamwork but neither the hash nor the handler capability. Looking up an application
// still works by a shorter route, while each of the four handler changes must fail on the host
// before anything reaches the guest.
TEST_F(CuiGuestAppMgrTest, WithoutGuestCapabilitiesNothingIsSent)
{
    ASSERT_NO_FATAL_FAILURE(Start({kSeamwork, "ombrix.test.ghiReply1=getGuestFileInfo:name:App"}));
    // No exec-hash capability: straight to the file information.
    Answer a = Ask("/apps/v1", "/apps/v1");
    ASSERT_TRUE(a.done) << a.error;
    EXPECT_EQ(1u, Sent("getGuestFileInfo", "path=/apps/v1"));
    EXPECT_EQ(0u, Sent("getExecInfoHash", "execPath=/apps/v1"));
    // Without the hash request there is nothing to store, so the hash stays empty even though the
    // application was fetched successfully.
    EXPECT_EQ("", std::string(a.app->GetNameAndIconHash().c_str()));

    GuestApp::FileHandler text{"txt", "", "", "", {}};
    GuestApp::URLHandler mail{"mailto", "", {}};
    const char *refused = "The 'set handler' capability is not present";
    // Change gives back the abort slot's message, or done on success, so comparing with the text
    // checks both the failure and its reason.
    EXPECT_EQ(refused, Change([&](auto &d, auto &ab) { apps->SetHandlerForFile(text, d, ab); }));
    EXPECT_EQ(refused, Change([&](auto &d, auto &ab) { apps->UnsetHandlerForFile(text, d, ab); }));
    EXPECT_EQ(refused, Change([&](auto &d, auto &ab) { apps->SetHandlerForURL(mail, d, ab); }));
    EXPECT_EQ(refused, Change([&](auto &d, auto &ab) { apps->UnsetHandlerForURL(mail, d, ab); }));
    // The handler requests seen in the test above, getGuestHandlers, setGuestHandler and
    // restoreDefaultGuestHandler, all contain the word Handler, so one search of the log rules
    // them all out.
    for (const std::string &line : ReadLines(logPath)) {
        EXPECT_EQ(std::string::npos, line.find("Handler")) << line;
    }
}

// An unknown key fails with the capability message. Once the application has been added by hand
// the same question is answered with it, but it is not marked live, because no guest has confirmed
// it.
TEST_F(CuiGuestAppMgrTest, WithoutSeamworkOnlyKnownApplicationsAnswer)
{
    ASSERT_NO_FATAL_FAILURE(Start({}, "", false));
    Answer a = Ask("/apps/v1", "/apps/v1");
    EXPECT_TRUE(a.aborted);
    EXPECT_EQ("Seamwork capability is off", a.error);
    GuestApp *known = apps->CreateAndAddGuestApp("/apps/v1", "Known", {}, "", false, 0);
    Answer b = Ask("/apps/v1", "/apps/v1");
    EXPECT_EQ(known, b.app);
    EXPECT_FALSE(known->HasLiveData());
}

TEST_F(CuiGuestAppMgrTest, TheDefaultApplicationNeverTouchesTheDisk)
{
    ASSERT_NO_FATAL_FAILURE(Start({}, "", false));
    apps->cacheDir = home.path() + "/cache";
    // The second argument allows a look at the cache, yet the default URI must not cause one. The
    // zero checked further down covers this call as well as both calls of GetDefaultGuestApp.
    EXPECT_EQ(nullptr, apps->LookupGuestApp(GuestApp::GetDefaultURI(), true));
    GuestApp *app = apps->GetDefaultGuestApp();
    ASSERT_NE(nullptr, app);
    // The default application is made on first request and then kept, so the second call returns
    // the same pointer and defaultsMade stays at 1.
    EXPECT_EQ(app, apps->GetDefaultGuestApp());
    EXPECT_EQ(1, apps->defaultsMade);
    EXPECT_TRUE(app->IsDefault());
    EXPECT_EQ(0, apps->cacheLooks);

    // Any other key looks at the cache, its file named by the key's MD5 digest.
    EXPECT_EQ(nullptr, apps->LookupGuestApp("/apps/v1", true));
    EXPECT_EQ(1, apps->cacheLooks);
    // A separate object that is never added to the manager. Only its key, /apps/v1, decides the
    // name of the file it is saved under.
    GuestApp saved(appsVM.get(), "/apps/v1", "Saved", {}, "h", true, 0);
    EXPECT_TRUE(apps->SaveGuestAppToCache(&saved));
    EXPECT_EQ(0,
              access((apps->cacheDir + "/appData/68a5ce71cddbd9fec105102cb70d3cb4.appinfo").c_str(),
                     F_OK));
    // Read again after the save, so the comparison holds whether or not saving counts as a look.
    // Passing false must then keep the lookup in memory only.
    int looks = apps->cacheLooks;
    EXPECT_EQ(nullptr, apps->LookupGuestApp("/apps/v2", false));
    EXPECT_EQ(looks, apps->cacheLooks);
}

TEST_F(CuiGuestAppMgrTest, ApplicationsKeepTheirIdentityAndReadCachedIconsOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start({}, "", false));
    GuestApp upper(appsVM.get(), "X-OMBRIX-GUESTAPP://DEFAULT", "", {}, "", false, 0);
    GuestApp lower(appsVM.get(), GuestApp::GetDefaultURI(), "", {}, "", false, 0);
    // IsDefault compares the key exactly, while the equality operator ignores case. The upper-case
    // URI is therefore equal to the default application without being it.
    EXPECT_FALSE(upper.IsDefault());
    EXPECT_TRUE(upper == lower);

    // Built from the cache: its icons are read on first use only.
    GuestApp cached(appsVM.get(), "/apps/v1", "Cached", {}, "h", false, 1);
    EXPECT_EQ(0, apps->cacheLooks);
    // The first call makes the single cache look and the second makes none, so the result of the
    // first read is remembered.
    cached.GetIcons();
    cached.GetIcons();
    EXPECT_EQ(1, apps->cacheLooks);
    // An update without live data writes nothing; a malformed icon stays as it came.
    GuestApp::Icon odd{16, 16, 3, {1, 2, 3}};
    cached.Update("Cached", {odd}, "h", false);
    EXPECT_EQ(1, apps->cacheLooks);
    ASSERT_EQ(1u, cached.GetIcons().size());
    EXPECT_EQ(3u, cached.GetIcons().front().size);
    EXPECT_EQ(1, apps->cacheLooks);
    // With live data the update does go to the cache, raising the count from 1 to 2, and an empty
    // icon list replaces the old icons instead of being taken as no change.
    cached.Update("Cached", {}, "h", true);
    EXPECT_EQ(2, apps->cacheLooks);
    EXPECT_TRUE(cached.GetIcons().empty());

    int heard = 0;
    cached.handlersChanged.connect([&] { heard++; });
    // Empty lists are a valid answer: the application now has handlers, in the sense that they are
    // known, and listeners are told once.
    cached.SetHandlers({}, {});
    EXPECT_TRUE(cached.HasHandlers());
    EXPECT_EQ(1, heard);

    // The base has nothing to publish and completes at once.
    GuestApp *published = nullptr;
    cached.Publish([&](GuestApp *a) { published = a; });
    EXPECT_EQ(&cached, published);
}

TEST_F(CuiGuestAppMgrTest, ChangedFolderKeysNameTheirMenus)
{
    ASSERT_NO_FATAL_FAILURE(Start({}, "", false));
    using Types = std::set<GuestAppMgr::LaunchMenuType>;
    std::vector<Types> heard;
    apps->launchMenusChanged.connect([&](const Types &t) { heard.push_back(t); });
    // Each row gives the changed keys, whether the launch menu includes the fixed items, and the
    // menus expected. VMGuestFixedItems touches launchMenu too only when they are included. Two
    // keys for the same menu collapse into one type, unknown keys are skipped, and the match is
    // case-sensitive, so vmguestlaunchitems names nothing.
    const struct {
        std::set<utf::string> keys;
        bool includesFixedItems;
        Types types;
    } rows[] = {
        {{"VMGuestLaunchItems"}, true, {GuestAppMgr::launchMenu}},
        {{"VMGuestFixedItems"}, true, {GuestAppMgr::launchMenu, GuestAppMgr::fixedItems}},
        {{"VMGuestFixedItems"}, false, {GuestAppMgr::fixedItems}},
        {{"VMGuestAllHandlers", "VMGuestResolvedItems"}, true, {GuestAppMgr::appsToPublish}},
        {{"VMGuestRecentDocuments", "Other"}, true, {GuestAppMgr::recentDocuments}},
        {{"Other", "vmguestlaunchitems"}, true, {}},
        {{}, true, {}},
    };
    for (const auto &row : rows) {
        apps->includesFixedItems = row.includesFixedItems;
        heard.clear();
        // Sent through the guest's own signal, which also checks that the manager is connected to
        // it. One notification must come for each emission, even when the set of types is empty.
        appsVM->GetGuest()->launchMenuChanged.emit(row.keys);
        ASSERT_EQ(1u, heard.size());
        EXPECT_EQ(row.types, heard[0]);
    }
}

TEST_F(CuiGuestAppMgrTest, ThePublishDirectoryFollowsOptionPreferenceAndDefault)
{
    ASSERT_NO_FATAL_FAILURE(Start({}, "", false));
    auto prefs = std::make_unique<cui::Prefs>();
    // The preferences are installed through a raw pointer while the test keeps ownership, so the
    // pointer is cleared again at the end, before the object goes away.
    cui::SetPrefs(prefs.get());
    std::string dir = home.path() + "/vms/vm1";
    // The VM's option wins over the user's preference. An absolute option is used as it stands,
    // and a relative one is taken from the VM's folder, so Apps gives vms/vm1/Apps. An absolute
    // preference gets a folder per VM, so /pub gives /pub/vm1. A relative or empty preference
    // falls back to Published Apps beside the VM.
    const struct {
        const char *option;
        const char *preference;
        std::string expected;
    } rows[] = {
        {"", "/pub", "/pub/vm1"},           {"", "relative", dir + "/Published Apps"},
        {"", "", dir + "/Published Apps"},  {"Apps", "/pub", dir + "/Apps"},
        {"/opt/apps", "/pub", "/opt/apps"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.option) + "|" + row.preference);
        SetVMNode("rux/cfgState/val/opt/proxyApps/hostPublishDirectory", row.option);
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, "/user/prefState/val/vmui/proxyApps/hostPublishDirectory",
                           row.preference));
        EXPECT_EQ(row.expected, std::string(apps->GetPublishDirectory().c_str()));
    }
    cui::SetPrefs(nullptr);
}

// Real folders: a share, a folder beside it and a link inside the share leading there.
class CuiHostShellActionTest : public CuiGuestAppMgrTest {
protected:
    void SetUp() override
    {
        CuiGuestAppMgrTest::SetUp();
        // The temporary directory may itself lie behind a symbolic link. Resolving it first makes
        // the paths expected by the tests match the resolved paths the manager reports. realpath
        // allocates the result here, so it has to be freed.
        char *real = realpath(files.path().c_str(), NULL);
        ASSERT_NE(nullptr, real);
        base = real;
        free(real);
        files.write("Work/sub/a.txt", "a");
        files.write("Outside/secret", "s");
        // Gives the share an entry whose name lies inside it but whose target does not, which a
        // comparison of path texts alone would miss.
        ASSERT_EQ(0, symlink((base + "/Outside").c_str(), (base + "/Work/out").c_str()));
        std::string p = "sharedFolder0.";
        std::string lines = "sharedFolder.maxNum = \"1\"\n" + p + "present = \"TRUE\"\n" + p +
                            "enabled = \"TRUE\"\n" + p + "readAccess = \"TRUE\"\n" + p +
                            "writeAccess = \"TRUE\"\n" + p + "hostPath = \"" + base + "/Work\"\n" +
                            p + "guestName = \"Work\"\n" + "proxyApps.publishToGuest = \"TRUE\"\n";
        ASSERT_NO_FATAL_FAILURE(Start({}, lines, false));
    }
    // Emits the request the way the guest object does. The list of opened locations is cleared
    // first, so each call is judged by itself, and callers check it at once because the handling
    // finishes within the emit.
    void Run(const std::list<utf::string> &locations, const char *action = "x-ombrix-action:///run",
             const char *target = "")
    {
        apps->opened.clear();
        appsVM->GetGuest()->hostShellAction.emit(cui::ShellAction{action, target}, locations);
    }

    ombrix::test::TempDir files;
    std::string base;
};

TEST_F(CuiHostShellActionTest, OnlyWebAndMailURIsAndFilesInsideAShareAreOpened)
{
    ombrix::test::LogCapture log;
    Run({"http://server.example/a", "file:///etc/passwd", "x-ombrix-other://server.example/x"});
    EXPECT_EQ((std::vector<std::string>{"http://server.example/a"}), apps->opened);
    EXPECT_TRUE(log.contains("File URI: file:///etc/passwd\n")) << log.text();
    EXPECT_TRUE(
        log.contains("URI x-ombrix-other://server.example/x has an unknown x-ombrix scheme\n"));

    // The scheme is matched without regard to case, but the URI is passed on unchanged. Of the
    // three share URIs only sub/a.txt stays inside Work: the second climbs to Outside with its
    // dots, and the third gets there through the link. The opener records a file with the prefix
    // "file " and its host path.
    Run({"HTTPS://server.example/", "mailto:u@server.example", "javascript:alert(1)",
         "smb://server.example/share", "no scheme", "x-ombrix-share://Work/sub/a.txt",
         "x-ombrix-share://Work/sub/../../Outside/secret", "x-ombrix-share://Work/out/secret"});
    EXPECT_EQ((std::vector<std::string>{"HTTPS://server.example/", "mailto:u@server.example",
                                        "file " + base + "/Work/sub/a.txt"}),
              apps->opened);
    EXPECT_TRUE(
        log.contains("URI x-ombrix-share://Work/out/secret couldn't be converted to a "
                     "local path\n"));
}

TEST_F(CuiHostShellActionTest, OtherActionsTargetsAndADisabledOptionOpenNothing)
{
    Run({"http://server.example/"}, "x-ombrix-action:///browse");
    EXPECT_TRUE(apps->opened.empty());
    Run({"http://server.example/"}, "x-ombrix-action:///run", "/apps/editor");
    EXPECT_TRUE(apps->opened.empty());
    // The option was on when the VM was started. Turning it off in the running VM must take effect
    // for the next request, so it cannot be read once and remembered.
    SetVMNode("rux/cfgState/val/opt/proxyApps/publishToGuest", "0");
    Run({"http://server.example/"});
    EXPECT_TRUE(apps->opened.empty());
}

// The base manager opens nothing at all.
TEST_F(CuiHostShellActionTest, TheBaseOpenersOnlyLog)
{
    // This local manager hides the fixture's path string of the same name. Its HostShellAction is
    // called directly, so the request does not go through the guest's signal to the fixture's own
    // manager.
    cui::GuestAppMgr base(appsVM.get());
    ombrix::test::LogCapture log;
    base.HostShellAction({"x-ombrix-action:///run", ""},
                         {"http://server.example/", "x-ombrix-share://Work/sub/a.txt"});
    EXPECT_TRUE(log.contains("OpenURIOnHost: no opener on this host for http://server.example/"))
        << log.text();
    // The message ends in a path under the temporary directory, so only its fixed part is checked.
    // Reaching it shows that the share URI was still converted before the opener was called.
    EXPECT_TRUE(log.contains("OpenFileOnHost: no opener on this host for "));
}

}  // namespace
