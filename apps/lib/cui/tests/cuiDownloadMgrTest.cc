// The download manager over a scripted component manager: shared connects and refreshes, the
// 180-second rule, permissions and their texts, proxy credentials, fallback, confirmation and
// the installation hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuiDownloadMgr.h"
#include "logCapture.h"
#include "productState.h"

using cui::ComponentList;
using cui::ComponentPtr;
using cui::DownloadMgr;
using cui::Error;

namespace {

// A component whose state and kind are fixed when it is made. Its name is formed from its
// identifier, so the expected error texts show which component they speak of.
class FakeComponent : public cui::Component {
public:
    FakeComponent(const std::string &id, cui::InstallState state, Kind kind)
        : id(id), state(state), kind(kind)
    {
    }
    cui::InstallState GetInstallState() const override { return state; }
    Kind GetKind() const override { return kind; }
    utf::string GetInfoURL() const override { return ""; }
    bool IsFlagged() const override { return false; }
    utf::string GetName() const override { return ("Name of " + id).c_str(); }
    utf::string GetDescription() const override { return ""; }
    utf::string GetVersion() const override { return "1.0.0"; }
    int GetBuild() const override { return 1; }
    utf::string GetID() const override { return id.c_str(); }

    std::string id;
    cui::InstallState state;
    Kind kind;
};

// Connects and refreshes only when the test says so; downloads end at once.
class FakeComponentMgr : public cui::ComponentMgr {
public:
    void SetLocale(const utf::string &) override {}
    int CleanupCache() override { return 0; }
    utf::string GetProductName(cui::ProductType) override { return "The Product"; }
    utf::string GetProductComponentID(cui::ProductType) override { return "halvar"; }
    utf::string GetToolsComponentID(const utf::string &) override { return latestTools; }
    utf::string GetToolsComponentIDForBuild(const utf::string &) override { return buildTools; }
    // An unknown identifier gives a null pointer, as when a product has no component in the list.
    ComponentPtr GetComponent(const utf::string &id) override
    {
        for (const ComponentPtr &c : components) {
            if (c->GetID() == id) {
                return c;
            }
        }
        return ComponentPtr();
    }
    // Records the identifiers as one entry for each call and finishes within it, so the fetch's
    // own done slot has run by the time the test looks at its events.
    void DownloadComponents(const ComponentList &list, cui::AbortSlot, cui::DoneSlot done,
                            cui::ProgressSlot) override
    {
        downloads.push_back(Ids(list));
        done();
    }
    void RefreshComponentList(cui::AbortSlot abort, cui::DoneSlot done) override
    {
        // Only counts and keeps the slots; the refresh lasts until the test calls refreshDone or
        // refreshAbort, and what happens in between can be checked.
        refreshes++;
        refreshAbort = abort;
        refreshDone = done;
    }
    ComponentList GetComponents() override { return components; }
    ComponentList GetDownloadingComponents() override { return downloading; }
    int GetComponentProgress(const ComponentPtr &) override { return 0; }
    cui::ComponentStatus GetComponentStatus(const ComponentPtr &) override
    {
        return cui::STATUS_NONE;
    }
    utf::string GetComponentStatusText(const ComponentPtr &) override { return ""; }
    void CancelDownloads(const ComponentList &, cui::AbortSlot, cui::DoneSlot, bool,
                         const utf::string &) override
    {
    }
    cui::progress::ProgressMgr *GetProgressMgr() override { return nullptr; }
    void SetProgressMgr(cui::progress::ProgressMgr *) override {}
    void ConnectClient() override
    {
        connects++;
        state = cui::CONNECTION_CONNECTING;
        // Signals while the state is still CONNECTING, although nothing has ended. The download
        // manager has to look at the state and keep its requests waiting.
        connectCompleted.emit(cui::ConnectResult(0, ""));
    }
    cui::ConnectionState GetConnectionState() override { return state; }
    cui::ConnectResult GetConnectResult() override { return result; }

    // Ends the running connect with a CdsResult.
    void EndConnect(int cdsResult)
    {
        // Result and state are set before the signal, because a handler can ask for both through
        // the getters. 0 is a successful connect, and another value leaves the state where a later
        // fetch may connect again.
        result = cui::MakeConnectResult(cdsResult);
        state = cdsResult == 0 ? cui::CONNECTION_CONNECTED : cui::CONNECTION_NONE;
        connectCompleted.emit(result);
    }

    // Joins the identifiers with commas in list order, so one string checks both content and
    // order, and an empty list gives an empty string.
    static std::string Ids(const ComponentList &list)
    {
        std::string ids;
        for (const ComponentPtr &c : list) {
            ids += std::string(ids.empty() ? "" : ",") + c->GetID().c_str();
        }
        return ids;
    }

    ComponentList components;
    ComponentList downloading;
    std::vector<std::string> downloads;
    // The two lookups for tools are answered separately, so a test can change one of them while a
    // fetch is under way.
    utf::string latestTools = "tools-linux";
    utf::string buildTools = "tools-linux";
    cui::ConnectionState state = cui::CONNECTION_NONE;
    cui::ConnectResult result{0, ""};
    int connects = 0;
    int refreshes = 0;
    cui::AbortSlot refreshAbort;
    cui::DoneSlot refreshDone;
};

ComponentPtr Make(const std::string &id, cui::InstallState state,
                  cui::Component::Kind kind = cui::Component::KIND_DOWNLOADABLE)
{
    return ComponentPtr(new FakeComponent(id, state, kind));
}

class DownloadMgrTest : public testing::Test {
protected:
    DownloadMgrTest()
    {
        // The clock reads the member at each call, so a test moves time by assigning to now.
        mgr.SetClock([this] { return now; });
    }

    // Puts into one line who was told, whether it was a cancellation or a failure, and the text,
    // so a single comparison covers all three as well as the order of calls.
    cui::AbortSlot Abort(const std::string &name)
    {
        return [this, name](bool cancelled, const Error &e) {
            events.push_back(name + (cancelled ? " cancelled: " : " abort: ") + e.what());
        };
    }
    cui::DoneSlot Done(const std::string &name)
    {
        return [this, name] { events.push_back(name + " done"); };
    }
    // The default asks for a connect but not for the latest version, so tools already installed in
    // the right build are enough to finish without the server.
    void FetchTools(const std::string &name, unsigned flags = DownloadMgr::FETCH_CONNECT,
                    DownloadMgr::ConfirmSlot confirm = {})
    {
        mgr.FetchToolsForGuest("ubuntu", Abort(name), Done(name), {}, flags, confirm);
    }

    // Declared before the manager that holds its address, so it is constructed first and destroyed
    // last.
    FakeComponentMgr cm;
    DownloadMgr mgr{&cm};
    int64 now = 1000000000;
    std::vector<std::string> events;
};

TEST_F(DownloadMgrTest, EffectivePermissionCombinesOverrideAndUser)
{
    struct Case {
        int override_, user, effective;
    } cases[] = {
        {0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {1, 0, 1}, {1, 1, 1},
        {1, 2, 2}, {2, 0, 2}, {2, 1, 2}, {2, 2, 2},
    };
    for (const Case &c : cases) {
        mgr.SetOverridePermission(c.override_);
        mgr.SetUserPermission(c.user);
        EXPECT_EQ(c.effective, mgr.GetDownloadPermission()) << c.override_ << "/" << c.user;
    }
}

TEST_F(DownloadMgrTest, TwoFetchesShareOneConnectAndOneRefreshAndEndInCallOrder)
{
    cm.components = {Make("tools-linux", cui::INSTALL_OLDER)};
    // The first fetch starts the connect and the second joins it. Neither ends when the connect
    // does: both wait for the one refresh that follows, and then each asks for its own download.
    FetchTools("a");
    FetchTools("b");
    EXPECT_EQ(1, cm.connects);
    cm.EndConnect(0);
    ASSERT_EQ(1, cm.refreshes);
    EXPECT_TRUE(events.empty());
    cm.refreshDone();
    EXPECT_EQ((std::vector<std::string>{"a done", "b done"}), events);
    EXPECT_EQ((std::vector<std::string>{"tools-linux", "tools-linux"}), cm.downloads);
    EXPECT_EQ(1, cm.refreshes);
}

// A component manager that knows the guest's tools only by their identifier until the
// repository answered: the component downloaded is the one the refreshed list names.
TEST_F(DownloadMgrTest, TheToolsComponentIsTheOneNamedOnceRefreshed)
{
    cm.components = {Make("tools-linux", cui::INSTALL_NONE, cui::Component::KIND_PRODUCT),
                     Make("tools-linux-77", cui::INSTALL_NONE)};
    FetchTools("f");
    cm.EndConnect(0);
    // The identifier changes after the connect and before the refresh ends. A fetch that had kept
    // the one it found at the start would ask for tools-linux.
    cm.buildTools = "tools-linux-77";
    cm.refreshDone();
    EXPECT_EQ(std::vector<std::string>{"f done"}, events);
    EXPECT_EQ(std::vector<std::string>{"tools-linux-77"}, cm.downloads);
}

TEST_F(DownloadMgrTest, RefreshIsHeldOffFor180SecondsEvenAfterAFailure)
{
    // Already connected, so the fetch goes straight to the refresh and the counts below are of
    // refreshes alone.
    cm.state = cui::CONNECTION_CONNECTED;
    cm.components = {Make("tools-linux", cui::INSTALL_NONE)};
    FetchTools("first");
    ASSERT_EQ(1, cm.refreshes);
    cm.refreshAbort(false, Error("refresh failed"));
    EXPECT_EQ(std::vector<std::string>{"first abort: refresh failed"}, events);

    struct Step {
        int64 after;
        int refreshes;
    } steps[] = {{1, 1}, {180000000, 1}, {180000001, 2}};
    // The times count from the first refresh and not from the previous step. At exactly 180
    // seconds the list is still taken as fresh, and one microsecond later it is fetched again.
    for (const Step &s : steps) {
        events.clear();
        now = 1000000000 + s.after;
        FetchTools("later");
        EXPECT_EQ(s.refreshes, cm.refreshes) << s.after;
        // refreshDone is still set from the first refresh, so the count decides whether a new
        // refresh is waiting for its end. Calling the old slot in the earlier steps would end a
        // refresh that is already over.
        if (cm.refreshDone && s.refreshes == 2) {
            cm.refreshDone();
        }
        EXPECT_EQ(std::vector<std::string>{"later done"}, events) << s.after;
    }
}

TEST_F(DownloadMgrTest, ProxyCredentialsAreAskedOnceThenRetryOrAbort)
{
    int asked = 0;
    cui::AbortSlot answerAbort;
    cui::DoneSlot answerRetry;
    mgr.proxyAuthRequired.connect([&](cui::AbortSlot abort, cui::DoneSlot retry) {
        asked++;
        answerAbort = abort;
        answerRetry = retry;
    });
    cm.components = {Make("tools-linux", cui::INSTALL_NONE)};
    FetchTools("a");
    // This result means that the proxy wants credentials. The requests then stay queued while the
    // listener's answer is awaited.
    cm.EndConnect(30);
    FetchTools("b");  // queues without a connect while credentials are awaited
    // A second failure of the same kind while the question is open must not ask again.
    cm.EndConnect(30);
    EXPECT_EQ(1, asked);
    EXPECT_EQ(1, cm.connects);
    EXPECT_TRUE(events.empty());

    // Retrying connects once for the whole queue, and since that attempt fails too, a new question
    // is allowed.
    answerRetry();
    EXPECT_EQ(2, cm.connects);
    cm.EndConnect(30);
    EXPECT_EQ(2, asked);
    // The answer reaches both requests in the order they were made, with the listener's own error
    // and its cancelled flag.
    answerAbort(true, Error("no credentials"));
    EXPECT_EQ(
        (std::vector<std::string>{"a cancelled: no credentials", "b cancelled: no credentials"}),
        events);
}

TEST_F(DownloadMgrTest, ProxyCredentialsWithNobodyToAskEndTheWaitingRequests)
{
    cm.components = {Make("tools-linux", cui::INSTALL_NONE)};
    FetchTools("a");
    // No slot is connected to proxyAuthRequired, so waiting for an answer would never end; the
    // request is aborted with the connect error instead.
    cm.EndConnect(30);
    EXPECT_EQ(std::vector<std::string>{"a abort: Unable to connect to update server. Your proxy "
                                       "requires credentials. Check your proxy settings."},
              events);
    events.clear();
    // Shows that the manager is not left in the state of awaiting credentials, in which a fetch
    // would queue without connecting.
    FetchTools("b");
    EXPECT_EQ(2, cm.connects) << "a later fetch connects again";
}

TEST_F(DownloadMgrTest, ConnectionFailureFallsBackToAnInstalledVersion)
{
    struct Case {
        cui::InstallState state;
        std::string event;
    } cases[] = {
        {cui::INSTALL_OLDER, "f done"},
        {cui::INSTALL_SAME, "f done"},
        {cui::INSTALL_NONE,
         "f abort: Unable to connect to update server. Unable to connect to the update server. "
         "Check your network and proxy settings."},
    };
    // FETCH_LATEST sends even the INSTALL_SAME case to the server, so all three meet the failed
    // connect. Any installed version is then good enough and the fetch counts as done; with none
    // installed the error reaches the caller.
    for (const Case &c : cases) {
        ombrix::test::LogCapture log;
        events.clear();
        cm.components = {Make("tools-linux", c.state)};
        FetchTools("f", DownloadMgr::FETCH_CONNECT | DownloadMgr::FETCH_LATEST);
        cm.EndConnect(23);
        EXPECT_EQ(std::vector<std::string>{c.event}, events) << c.state;
        // The log holds the error only where the caller was not told of it.
        EXPECT_EQ(c.state != cui::INSTALL_NONE,
                  log.contains("FetchToolsForGuestConnectAbort: Connection error (Unable to "
                               "connect to update server."))
            << c.state;
    }
    EXPECT_TRUE(cm.downloads.empty());
}

// Without FETCH_LATEST, tools of the guest's build that are already installed end the fetch within
// the call.
TEST_F(DownloadMgrTest, InstalledBuildToolsNeedNoServer)
{
    cm.components = {Make("tools-linux", cui::INSTALL_SAME)};
    FetchTools("f");
    EXPECT_EQ(std::vector<std::string>{"f done"}, events);
    EXPECT_EQ(0, cm.connects);
}

TEST_F(DownloadMgrTest, ConfirmationListsOnlyComponentsNotDownloading)
{
    ComponentPtr running = Make("r", cui::INSTALL_OLDER);
    ComponentPtr fresh = Make("f", cui::INSTALL_OLDER);
    ComponentPtr info = Make("i", cui::INSTALL_NONE, cui::Component::KIND_INFORMATIONAL);
    cm.downloading = {running};
    mgr.SetUserPermission(DownloadMgr::PERMISSION_ASK);
    std::vector<std::string> asked;
    mgr.confirmDownload.connect([&](const ComponentList &list, cui::AbortSlot, cui::DoneSlot go) {
        asked.push_back(FakeComponentMgr::Ids(list));
        go();
    });
    struct Case {
        // The question leaves out what is already downloading, and the download leaves out what is
        // only informational. For r, f and i the user is asked about f,i while r,f is passed on.
        ComponentList list;
        std::string asked;
        std::string downloaded;
    } cases[] = {
        {{running, fresh, info}, "f,i", "r,f"},
        {{running}, "", "r"},
        {{info}, "i", ""},
    };
    for (const Case &c : cases) {
        asked.clear();
        cm.downloads.clear();
        mgr.FetchComponents(c.list, Abort("x"), Done("x"), {}, {});
        // An empty text stands for no question at all, as when everything in the list is already
        // on its way.
        EXPECT_EQ(c.asked, asked.empty() ? "" : asked[0]);
        EXPECT_EQ(std::vector<std::string>{c.downloaded}, cm.downloads);
    }
}

// When the user is to be asked but nothing is connected to confirmDownload, there is no consent,
// and the request ends with the text of a download the user has disabled.
TEST_F(DownloadMgrTest, AskWithNobodyToAskDownloadsNothing)
{
    mgr.SetUserPermission(DownloadMgr::PERMISSION_ASK);
    mgr.FetchComponents({Make("f", cui::INSTALL_OLDER)}, Abort("x"), Done("x"), {}, {});
    EXPECT_EQ(std::vector<std::string>{"x abort: Cannot download Name of f, because component "
                                       "downloads are disabled. See the Updates tab of the "
                                       "preferences dialog."},
              events);
    EXPECT_TRUE(cm.downloads.empty());
}

TEST_F(DownloadMgrTest, DeniedDownloadsNeverReachTheServer)
{
    struct Case {
        int override_, user;
        cui::InstallState state;
        std::string event;
    } cases[] = {
        {2, 0, cui::INSTALL_OLDER,
         "f abort: Downloading Name of tools-linux has been disabled by your system "
         "administrator. To enable downloads, contact your system administrator."},
        {1, 2, cui::INSTALL_OLDER,
         "f abort: Cannot download Name of tools-linux, because component downloads are "
         "disabled. See the Updates tab of the preferences dialog."},
        {0, 2, cui::INSTALL_SAME, "f done"},
    };
    for (const Case &c : cases) {
        events.clear();
        mgr.SetOverridePermission(c.override_);
        mgr.SetUserPermission(c.user);
        cm.components = {Make("tools-linux", c.state)};
        FetchTools("f", DownloadMgr::FETCH_CONNECT | DownloadMgr::FETCH_LATEST);
        EXPECT_EQ(std::vector<std::string>{c.event}, events) << c.override_ << "/" << c.user;
    }
    // The permission is checked before anything else happens, so none of the three cases caused a
    // connect, a refresh or a download.
    EXPECT_EQ(0, cm.connects);
    EXPECT_EQ(0, cm.refreshes);
    EXPECT_TRUE(cm.downloads.empty());
}

TEST_F(DownloadMgrTest, UserDenialTextFollowsTheRunningProduct)
{
    struct Case {
        Product product;
        std::string event;
    } cases[] = {
        {PRODUCT_DROVER,
         "f abort: Cannot download The Product, because component downloads are "
         "disabled. See the preferences dialog."},
        {PRODUCT_SERVER,
         "f abort: Cannot download The Product, because component downloads are disabled."},
    };
    mgr.SetUserPermission(DownloadMgr::PERMISSION_DENY);
    for (const Case &c : cases) {
        events.clear();
        // The running product is state of the whole process and decides which place for the
        // setting the text mentions, if any. It is reset at the end so that later tests get the
        // default text.
        ProductState_Set(c.product, "p", "1.0.0", 1, 0);
        // No component is listed, so the name in the text comes from GetProductName and not from a
        // component.
        mgr.FetchProduct(cui::PRODUCT_HALVAR, Abort("f"), Done("f"), {}, 0, {});
        EXPECT_EQ(std::vector<std::string>{c.event}, events) << c.product;
    }
    ProductState_Reset();
}

TEST_F(DownloadMgrTest, MissingProductComponentReportsTheConnectResult)
{
    // An entry of KIND_PRODUCT with nothing installed does not count as a package to download.
    cm.components = {Make("halvar", cui::INSTALL_NONE, cui::Component::KIND_PRODUCT)};
    mgr.FetchProduct(cui::PRODUCT_HALVAR, Abort("p"), Done("p"), {}, 0, {});
    // With a good connect result the missing package is blamed on the repository; with a failed
    // one the text of that result is given, as it explains the gap better.
    cm.result = cui::MakeConnectResult(27);
    mgr.FetchProduct(cui::PRODUCT_HALVAR, Abort("q"), Done("q"), {}, 0, {});
    EXPECT_EQ((std::vector<std::string>{
                  "p abort: Could not find expected packages. Make sure you are using the correct "
                  "update repository and that it is configured correctly.",
                  "q abort: Requested resource not found"}),
              events);
}

TEST_F(DownloadMgrTest, InstallHookWaitsForTheQuiesceSlotOfTheProduct)
{
    cui::AbortSlot quiesceAbort;
    cui::DoneSlot quiesceReady;
    int quiesced = 0;
    mgr.quiesceSlot = [&](cui::AbortSlot abort, cui::DoneSlot ready) {
        quiesced++;
        quiesceAbort = abort;
        quiesceReady = ready;
    };
    // The manager has put its own hook into the component manager. Tools pass straight through,
    // and only a list with the product's component waits for the quiesce slot, here until
    // quiesceReady is called.
    cm.installHook({Make("tools-linux", cui::INSTALL_OLDER)}, Abort("t"), Done("t"));
    EXPECT_EQ(0, quiesced);
    cm.installHook({Make("halvar", cui::INSTALL_OLDER)}, Abort("h"), Done("h"));
    EXPECT_EQ(1, quiesced);
    quiesceReady();
    // With the slot blocked nobody can make the product ready, so the installation is cancelled
    // rather than left waiting.
    mgr.quiesceSlot.block();
    cm.installHook({Make("halvar", cui::INSTALL_OLDER)}, Abort("b"), Done("b"));
    EXPECT_EQ((std::vector<std::string>{"t done", "h done", "b cancelled: Operation cancelled"}),
              events);
}

TEST_F(DownloadMgrTest, UpdateCheckWithTheServerUnreachableGivesNull)
{
    cm.components = {Make("halvar", cui::INSTALL_SAME, cui::Component::KIND_PRODUCT)};
    std::vector<ComponentPtr> results;
    auto result = [&](ComponentPtr c) { results.push_back(c); };
    // With FETCH_CONNECT the answer depends on the server, and a failed connect gives null instead
    // of an error. Without the flag the second check takes what the list already holds, so it does
    // not need the server.
    mgr.CheckForUpdates(cui::PRODUCT_HALVAR, result, DownloadMgr::FETCH_CONNECT);
    cm.EndConnect(23);
    mgr.CheckForUpdates(cui::PRODUCT_HALVAR, result, 0);
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ(nullptr, results[0]);
    EXPECT_EQ(cm.components[0], results[1]);
}

TEST_F(DownloadMgrTest, InstallUpdateWithNothingOlderIsDoneWithoutAQuestion)
{
    mgr.SetUserPermission(DownloadMgr::PERMISSION_ASK);
    int asked = 0;
    mgr.confirmDownload.connect(
        [&](const ComponentList &, cui::AbortSlot, cui::DoneSlot) { asked++; });
    cm.state = cui::CONNECTION_CONNECTED;
    // None of these is an update to install: one is current, one is newer than what is offered,
    // and the older one is informational. With the list empty the user is not asked, although the
    // permission is to ask.
    cm.components = {Make("a", cui::INSTALL_SAME), Make("b", cui::INSTALL_NEWER),
                     Make("c", cui::INSTALL_OLDER, cui::Component::KIND_INFORMATIONAL)};
    mgr.InstallUpdate(Abort("u"), Done("u"), {}, DownloadMgr::FETCH_CONNECT, {});
    cm.refreshDone();
    EXPECT_EQ(std::vector<std::string>{"u done"}, events);
    EXPECT_EQ(0, asked);
}

}  // namespace
