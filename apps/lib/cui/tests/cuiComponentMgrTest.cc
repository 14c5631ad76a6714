// The component manager: its texts and mappings, the default list, the lookups by product and
// guest OS, and connecting.
#include <gtest/gtest.h>

#include <optional>

#include <stdlib.h>

#include "cdsClient.h"
#include "cuiComponentMgrCDS.h"
#include "cuiDownloadMgr.h"
#include "logCapture.h"
#include "pollRegistry.h"
#include "pollTestLoop.h"
#include "testSupport.h"

namespace {

// The mapping is a table, not a set of ranges: 30 gives 1 although its neighbours 29 and 31 both
// give 3. The rows 19 and 32 sit just outside the listed codes and show the catch-all, 4.
TEST(ComponentMgrTexts, ConnectResultCodes)
{
    struct Case {
        int cds, code;
    } cases[] = {{0, 0}, {30, 1}, {20, 2}, {23, 2}, {24, 3}, {29, 3}, {31, 3}, {32, 4}, {19, 4}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, cui::MakeConnectResult(c.cds).code) << c.cds;
    }
    // Uses 32, one of the catch-all codes, so an unlisted failure must still carry a readable
    // sentence.
    EXPECT_STREQ("The connection to the update server was interrupted.",
                 cui::MakeConnectResult(32).what());
}

TEST(ComponentMgrTexts, ProductNamesAndInstallStates)
{
    EXPECT_EQ("MacFUSE", cui::ProductTypeToName(cui::PRODUCT_MACFUSE));
    // A number outside the known products yields an empty string, on the high side (7) as well as
    // the negative one (-1).
    EXPECT_EQ("", cui::ProductTypeToName(7));
    EXPECT_EQ("", cui::ProductTypeToIdentifier(-1));
    // Each pair is the client's state, then the expected install state. A plain cast would not do:
    // 0 and 1 both become 0, and 4 becomes 2 while 3 stays 3.
    int states[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 3}, {4, 2}};
    for (auto &s : states) {
        EXPECT_EQ(s[1], cui::InstallStateFromCds(s[0])) << s[0];
    }
}

// Gives each test a poll loop, an initialised client library and a private root directory. The
// manager is not built in SetUp: a test calls Make itself, so it can first change what lies under
// the root.
class ComponentMgrCDSTest : public testing::Test {
protected:
    void SetUp() override
    {
        loop.emplace();
        CdsClient_GlobalInit();
        // The variable belongs to the whole process, so TearDown has to unset it; otherwise later
        // tests would still be pointed at this test's directory.
        setenv("OMBRIX_ROOT", root.path().c_str(), 1);
        // The package utility and installer stand-ins where the client looks for them.
        std::string sbin = root.path() + "/usr/sbin";
        std::string receipts = root.path() + "/Library/Receipts";
        // The peer macros are string literals joined into the command, and the paths are quoted in
        // case they hold spaces. The && chain makes a failing step give a nonzero status, which
        // stops the test before its body runs.
        ASSERT_EQ(0, system(("mkdir -p '" + sbin + "' '" + receipts +
                             "' && cp " INSTALLER_PEER " " PKGUTIL_PEER " '" + sbin +
                             "/' && touch '" + receipts + "/InstallHistory.plist'")
                                .c_str()));
    }
    void TearDown() override
    {
        // Teardown runs in reverse of setup: the manager goes while the client library and the
        // loop still exist, and the loop goes last.
        mgr.reset();
        unsetenv("OMBRIX_ROOT");
        CdsClient_GlobalCleanup();
        loop.reset();
    }
    void Make(const std::string &url)
    {
        mgr = std::make_unique<cui::ComponentMgrCDS>("halvar", "2.0.1", "/host", url.c_str(),
                                                     "/no/certs.crt", ws.path().c_str(), 77, 1);
    }
    bool RunUntil(const std::function<bool()> &done)
    {
        // The turn limit makes an event that never comes a failed test rather than a hang. The
        // condition is evaluated again on return, so the last turn counts too, and it must not
        // have side effects.
        for (int i = 0; i < 3000 && !done(); i++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        return done();
    }

    // Optional, so that SetUp and TearDown choose when the loop begins and ends instead of leaving
    // it to the fixture's own lifetime.
    std::optional<ombrix::test::OwnPollLoop> loop;
    ombrix::test::TempDir root;
    ombrix::test::TempDir ws;
    std::unique_ptr<cui::ComponentMgrCDS> mgr;
};

TEST_F(ComponentMgrCDSTest, DefaultEntriesAndLookupsWhileNotConnected)
{
    Make("");
    std::vector<std::string> ids;
    for (const cui::ComponentPtr &c : mgr->GetComponents()) {
        ids.push_back(c->GetID().c_str());
        EXPECT_EQ(cui::Component::KIND_PRODUCT, c->GetKind());
        EXPECT_EQ("2.0.1", c->GetVersion());
        // The cast is to a reference, so an entry of another type throws and fails the test
        // instead of giving a null pointer.
        EXPECT_EQ(0u, dynamic_cast<cui::ComponentCDS &>(*c).GetSize());
    }
    // The order is part of the check. It follows byte values, which is why tools-winPre2k precedes
    // tools-windows: 'P' sorts before 'd'.
    EXPECT_EQ((std::vector<std::string>{
                  "drover-linux", "drover-windows", "halvar", "halvar-antivirus-windows",
                  "halvar-macfuse", "tools-darwin", "tools-freebsd", "tools-linux", "tools-netware",
                  "tools-solaris", "tools-winPre2k", "tools-windows", "trq-linux", "trq-windows"}),
              ids);
    // An empty tools name means that no component serves the guest. That holds for an unknown name
    // and also for os2.
    struct Case {
        const char *guest, *tools;
    } cases[] = {{"winXPPro", "tools-windows"}, {"nt4", "tools-winPre2k"},
                 {"ubuntu-64", "tools-linux"},  {"darwin10-64", "tools-darwin"},
                 {"noSuchGuest", ""},           {"os2", ""}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.tools, mgr->GetToolsComponentID(c.guest)) << c.guest;
        EXPECT_EQ(c.tools, mgr->GetToolsComponentIDForBuild(c.guest)) << c.guest;
    }
    EXPECT_EQ("halvar", mgr->GetProductComponentID(cui::PRODUCT_HALVAR));
    ASSERT_EQ(14u, mgr->GetComponents().size());
    // Index 2 is halvar's place in the ordered list above, so a new default sorting before it
    // would shift this index.
    EXPECT_EQ(mgr->GetComponents()[2], mgr->GetComponent("halvar"));
    EXPECT_EQ(nullptr, mgr->GetComponent(""));
    EXPECT_EQ(nullptr, mgr->GetComponent("unknown"));
    cui::ComponentPtr halvar = mgr->GetComponent("halvar");
    // A component nobody asked to download still has a status, a text and a progress of 0; the
    // queries do not fail.
    EXPECT_EQ(cui::STATUS_NONE, mgr->GetComponentStatus(halvar));
    EXPECT_EQ("Not currently downloading halvar", mgr->GetComponentStatusText(halvar));
    EXPECT_EQ(0, mgr->GetComponentProgress(halvar));
}

TEST_F(ComponentMgrCDSTest, ConnectReportsItsStartAndItsEnd)
{
    // Nothing listens on port 1.
    ombrix::test::LogCapture log;
    Make("https://127.0.0.1:1/cds");
    std::vector<int> codes;
    mgr->connectCompleted.connect([&](cui::ConnectResult r) { codes.push_back(r.code); });
    mgr->ConnectClient();
    EXPECT_EQ(cui::CONNECTION_CONNECTING, mgr->GetConnectionState());
    mgr->ConnectClient();  // a running connect is not started twice
    // The connect finishes through the poll loop, so the loop must be turned until the second code
    // arrives.
    ASSERT_TRUE(RunUntil([&] { return codes.size() >= 2; }));
    // Code 0 marks the start, the second code the end. Had the repeated call begun another
    // connect, a further 0 would show up here.
    EXPECT_EQ((std::vector<int>{0, cui::ConnectResult::CONNECT_SERVER}), codes);
    EXPECT_EQ(cui::CONNECTION_NONE, mgr->GetConnectionState());
    EXPECT_EQ(14u, mgr->GetComponents().size()) << "the defaults stay";
    // A connect that was tried and failed says so.
    EXPECT_EQ(1u, log.count("ConnectCompleted: Client connect failed")) << log.text();

    std::vector<std::string> aborts;
    // The loop is not run after this call, so the refusal has to reach the abort callback before
    // DownloadComponents returns.
    mgr->DownloadComponents(
        {mgr->GetComponent("halvar")},
        [&](bool, const cui::Error &e) { aborts.push_back(e.what()); }, [] {}, {});
    EXPECT_EQ(std::vector<std::string>{"Unable to download components because there is "
                                       "currently no connection to the update server. Check your "
                                       "network and proxy settings."},
              aborts);
}

// A client that cannot be made (here: no install history to read) ends each connect at
// once as failed, so a download waiting for the connection ends too.
TEST_F(ComponentMgrCDSTest, WithoutItsClientAConnectEndsAtOnceAsFailed)
{
    // Must come before Make, as SetUp has already created this file.
    ASSERT_EQ(0, unlink((root.path() + "/Library/Receipts/InstallHistory.plist").c_str()));
    ombrix::test::LogCapture log;
    Make("");
    std::vector<int> codes;
    mgr->connectCompleted.connect([&](cui::ConnectResult r) { codes.push_back(r.code); });
    for (int attempt = 1; attempt <= 2; attempt++) {
        mgr->ConnectClient();
        // Each attempt adds a start and an end without a turn of the loop. After the second
        // attempt there are 4 codes, with its start at index 2 and its end at index 3.
        ASSERT_EQ(2u * attempt, codes.size()) << attempt;
        EXPECT_EQ(0, codes[2 * attempt - 2]);
        EXPECT_NE(0, codes[2 * attempt - 1]);
        EXPECT_EQ(cui::CONNECTION_NONE, mgr->GetConnectionState());
    }
    // Holds a bare pointer to the manager. As a local it is gone before TearDown resets the
    // manager.
    cui::DownloadMgr downloads(mgr.get());
    std::vector<std::string> ends;
    // Both endings append to the same list, so a size of 1 proves that exactly one was reported,
    // and the text then tells which.
    downloads.FetchToolsForGuest(
        "winXPPro", [&](bool, const cui::Error &e) { ends.push_back(e.what()); },
        [&] { ends.push_back("done"); }, {}, cui::DownloadMgr::FETCH_CONNECT, {});
    ASSERT_EQ(1u, ends.size());
    EXPECT_NE("done", ends[0]);
    // The refusal is asked for and said once, however often the client is wanted; no
    // connect was tried, so none is said to have failed.
    EXPECT_EQ(1u, log.count("CreateClientIfNecessary: Unable to create client")) << log.text();
    EXPECT_EQ(1u, log.count("Can't stat() ")) << log.text();
    EXPECT_EQ(0u, log.count("Client connect failed")) << log.text();
}

TEST_F(ComponentMgrCDSTest, CancelWithNoComponentsIsDoneAndEmitsNothing)
{
    Make("");
    int changed = 0, done = 0;
    mgr->componentsChanged.connect([&] { changed++; });
    // An empty list still has to call the done callback, and within the call, since the loop is
    // never turned here.
    mgr->CancelDownloads(
        {}, {}, [&] { done++; }, true, "");
    EXPECT_EQ(1, done);
    EXPECT_EQ(0, changed);
}

}  // namespace
