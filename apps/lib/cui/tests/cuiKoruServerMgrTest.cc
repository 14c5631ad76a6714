/*
 * Runs the server manager, its server objects and their instances against a local XML-RPC peer,
 * and checks the dialogs, requests, log and saved settings that result. Most tests start the peer,
 * connect through the manager, answer the login dialog and compare what a Caller heard with the
 * requests the peer received. Tests of purely local behaviour build server objects directly. Many
 * callbacks come from the event loop, so the tests wait for a condition with RunUntil; where a
 * result is checked straight after the call, the call itself must have delivered it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiHostMgr.h"
#include "cuiKoruInstance.h"
#include "cuiKoruServerMgr.h"
#include "cuiPolicySet.h"
#include "cuiPrefsFixture.h"
#include "cuiTestDlgMgr.h"
#include "koruServerFixture.h"
#include "logCapture.h"

namespace {

using ombrix::test::TestDlgMgr;

// Builds one XML-RPC struct member. Nothing is escaped, so a name or value must not contain markup
// characters such as < or &.
std::string Member(const std::string &name, const std::string &type, const std::string &value)
{
    return "<member><name>" + name + "</name><value><" + type + ">" + value + "</" + type +
           "></value></member>";
}

// One instance record as the stand-in keeps it.
std::string Instance(const std::string &uuid, int state, const std::string &custom1)
{
    // All instances share master m1 and package p1; only the uuid, the state and custom1 tell them
    // apart.
    std::string fields =
        Member("uuid", "string", uuid) + Member("koru_uuid", "string", "m1") +
        Member("koru_name", "string", "master") + Member("package_uuid", "string", "p1") +
        Member("package_name", "string", "package") + Member("creatorName", "string", "alice") +
        Member("state", "int", std::to_string(state)) + Member("guestInfo.status", "int", "2") +
        Member("guestInfo.machineName", "string", "guest-1") +
        Member("hostInfo.hostname", "string", "host.server.example") +
        Member("custom1", "string", custom1);
    for (const char *name : {"creatorData", "hostInfo.ip", "guestInfo.ip", "guestInfo.macAddress",
                             "guestInfo.configMsg"}) {
        fields += Member(name, "string", "");
    }
    fields += Member("creatorType", "int", "0") + Member("preview", "int", "0");
    // These fields are present but empty. The refresh check needs that: custom field index 1 is
    // custom2, and a value set locally there has to give way to the empty one.
    for (int i = 2; i <= 9; i++) {
        fields += Member("custom" + std::to_string(i), "string", "");
    }
    return "<instance><value><struct>" + fields + "</struct></value></instance>";
}

// Gives the peer one account, one master, one package, two instances and the master's policy. i1
// has state 65536 and counts as valid, i2 has state 1 and counts as revoked. With ldap set, the
// server information names a directory and the login asks for a user too.
std::string ServerData(bool ldap)
{
    return "<fixture>" + korutest::ServerInfo(ldap, ldap ? "dc=server,dc=example" : "") +
           "<account><value><struct>" + Member("name", "string", "admin") +
           Member("pwd", "string", "secret") + Member("domain", "string", "corp") +
           "</struct></value></account><koru><value><struct>" + Member("uuid", "string", "m1") +
           Member("name", "string", "master") + "</struct></value></koru><package><value><struct>" +
           Member("uuid", "string", "p1") + Member("koru_uuid", "string", "m1") +
           Member("name", "string", "package") + Member("key", "string", "package-key") +
           Member("disabled", "int", "0") + Member("preview", "int", "0") +
           "</struct></value></package>" + Instance("i1", 65536, "one") + Instance("i2", 1, "") +
           "<policy master=\"m1\"><value><struct>" +
           Member("policySet", "string", "authentication.auth = \"password\"\n") +
           Member("hostPolicy", "string", "updateFrequency = \"7\"\n") +
           "<member><name>serverPolicy</name><value><struct>" + Member("authType", "int", "2") +
           Member("sessionLifetime", "base64", "//////////8=") +
           "</struct></value></member></struct></value></policy></fixture>";
}

// What one caller of the manager heard.
struct Caller {
    // Tests compare the whole list, so an extra or repeated callback fails them as much as a
    // missing one.
    std::vector<std::string> events;
    cui::KORUServer *server = nullptr;

    cui::AbortSlot Abort()
    {
        // The slots keep a pointer to this Caller, so it must outlive any attempt that can still
        // call them.
        return [this](bool cancelled, const cui::Error &e) {
            events.push_back(std::string(cancelled ? "cancelled: " : "failed: ") + e.what());
        };
    }
    cui::KORUServerMgr::ConnectSlot Done()
    {
        return [this](cui::KORUServer *s, bool opened) {
            server = s;
            // "opened" means this attempt opened the session, "shared" that it was given one
            // already open.
            events.push_back(opened ? "opened" : "shared");
        };
    }
    cui::DoneSlot Closed()
    {
        return [this] { events.push_back("closed"); };
    }
};

// Gives each test a sandboxed home folder, a host manager, preferences and the server manager,
// with the home folder as working folder. A test that talks to a server calls StartPeer before
// Connect, because StartPeer sets the address.
class CuiKoruServerMgrTest : public CuiPrefsTest {
protected:
    void SetUp() override
    {
        CuiPrefsTest::SetUp();
        hosts = std::make_unique<cui::HostMgr>();
        // The global setters take plain pointers. The fixture owns the objects and clears both
        // globals before they go.
        cui::SetHostMgr(hosts.get());
        cui::SetPrefs(prefs.get());
        // Run from the home folder: a certificate written relative to the working folder shows.
        ASSERT_NE(nullptr, getcwd(oldCwd, sizeof oldCwd));
        ASSERT_EQ(0, chdir(home.path().c_str()));
        mgr = cui::KORUServerMgr::Get();
    }
    void TearDown() override
    {
        // The manager leaves open servers open.
        Caller closing;
        // The peer has to be running still, so that it can answer the closing requests; it is
        // stopped only once the manager is deleted.
        mgr->CloseAll(closing.Abort(), closing.Closed());
        delete mgr;
        peer.reset();
        cui::SetPrefs(nullptr);
        cui::SetHostMgr(nullptr);
        hosts.reset();
        // Leaves the home folder before the base class tears down.
        EXPECT_EQ(0, chdir(oldCwd));
        CuiPrefsTest::TearDown();
    }
    void StartPeer(bool tls, bool ldap = false)
    {
        std::vector<std::string> args;
        if (tls) {
            korutest::MakeCertificate(home.dir(), "server");
            args = {"--tls", home.dir().file("server.pem"), home.dir().file("server.key")};
        }
        peer = std::make_unique<korutest::KoruServer>(home.dir(), ServerData(ldap), args);
        // The port is known only once the peer runs. The address carries no scheme, so the
        // caller's default decides between http and https.
        address = "localhost:" + std::to_string(peer->port());
    }
    void Connect(Caller &caller, cui::DlgMgr *dlgMgr, const std::string &key = "")
    {
        // 8443 is only the default port and gives way to the one in the address; the default of
        // true makes the connection use TLS. The key names the requester, and CancelConnect needs
        // the same key to end the attempt.
        mgr->Connect(address.c_str(), 8443, true, dlgMgr, caller.Abort(), caller.Done(),
                     key.c_str());
    }
    // The methods the stand-in was asked for, in order.
    std::vector<std::string> Methods() { return peer->Methods(); }
    size_t CountOf(const std::string &method) { return peer->CountOf(method); }
    bool Logged(const std::string &text) { return log.contains(text); }
    // Connects with the password "secret" over TLS.
    cui::KORUServer *Connected(Caller &caller)
    {
        // The scripted answer fills in the login dialog when it appears, so the test need not call
        // AnswerLogin.
        dialogs.Script({{.password = "secret"}});
        Connect(caller, &dialogs);
        // ASSERT macros cannot be used in a function that returns a value, so a failed connection
        // still returns, with a null server. Callers check the result before using it.
        EXPECT_TRUE(RunUntil([&] { return !caller.events.empty(); }));
        EXPECT_EQ(std::vector<std::string>{"opened"}, caller.events);
        return caller.server;
    }

    ombrix::test::LogCapture log;
    std::unique_ptr<cui::HostMgr> hosts;
    std::unique_ptr<korutest::KoruServer> peer;
    TestDlgMgr dialogs;
    cui::KORUServerMgr *mgr = nullptr;
    std::string address;
    char oldCwd[4096];
};

TEST_F(CuiKoruServerMgrTest, RefusedThenRightPasswordConnectsAndIsRemembered)
{
    StartPeer(true);
    std::vector<std::string> connected;
    // Collects each announced URL; the refused password must not add one, so a single entry is
    // expected at the end.
    mgr->connected.connect([&](const utf::string &url) { connected.push_back(url.c_str()); });
    Caller caller;
    Connect(caller, &dialogs);
    ASSERT_TRUE(RunUntil([&] { return dialogs.Count("serverLogin") == 1; }));
    // Dialogs are numbered in the order they appear, whatever their kind: the login is 0, the
    // error for the empty password 1 and the error for the refused one 2.
    ombrix::test::TestDlg &login = dialogs.dialog(0);
    EXPECT_FALSE(login.directory);
    EXPECT_EQ("Specify the administrative password for KORU Management Server localhost.",
              std::string(login.text.c_str()));
    EXPECT_EQ("Connect to KORU Management Server", std::string(login.title.c_str()));
    // An empty password keeps the dialog up and sends nothing.
    ASSERT_TRUE(dialogs.AnswerLogin(0, false, ""));
    ASSERT_EQ(1u, dialogs.Count("error"));
    EXPECT_EQ("You must specify the password.", std::string(dialogs.dialog(1).text.c_str()));
    // A dialog that is still up has a non-null dlg; it becomes null once the dialog is dismissed.
    EXPECT_NE(nullptr, login.dlg);
    EXPECT_EQ(0u, CountOf("KoruSC.AuthenticateManager"));
    // A refused password shows the error and the same dialog again.
    ASSERT_TRUE(dialogs.AnswerLogin(0, false, "wrong"));
    ASSERT_TRUE(RunUntil([&] { return dialogs.Count("error") == 2; }));
    EXPECT_EQ("Authentication failed. Please check your password and try again.",
              std::string(dialogs.dialog(2).text.c_str()));
    EXPECT_FALSE(login.hidden);
    EXPECT_TRUE(caller.events.empty());
    ASSERT_TRUE(dialogs.AnswerLogin(0, false, "secret"));
    ASSERT_TRUE(RunUntil([&] { return !caller.events.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"opened"}, caller.events);
    EXPECT_EQ(nullptr, login.dlg);  // dismissed
    // The refused and the accepted password make two calls; the empty one was stopped before
    // anything was sent.
    EXPECT_EQ(2u, CountOf("KoruSC.AuthenticateManager"));
    std::vector<std::string> requests = peer->Requests();
    // Shows that the password did travel in the last request, so the log checks further down look
    // for a text that was really in use.
    EXPECT_NE(std::string::npos, ombrix::test::ReadFile(requests.back()).find("secret"));
    std::string url = "https://" + address;
    EXPECT_EQ(std::vector<std::string>{url}, connected);
    EXPECT_EQ(caller.server, mgr->Find(url.c_str()));
    EXPECT_EQ(url, std::string(caller.server->GetURL().c_str()));
    EXPECT_EQ(3, caller.server->GetAuthType("m1"));  // the server's "password"
    // The list of recent servers is read only after the outstanding requests have settled.
    ASSERT_TRUE(SettleRequests());
    std::vector<cui::Prefs::MRUATSEntry> recent = prefs->GetMRUATS();
    ASSERT_EQ(1u, recent.size());
    EXPECT_EQ("localhost", std::string(recent[0].atsString.c_str()));
    EXPECT_EQ("", std::string(recent[0].user.c_str()));
    // The domain entry holds Yes or No, not a domain name: No for a password-only login, Yes for a
    // directory account. The user name is left empty here.
    EXPECT_EQ("No", std::string(recent[0].domain.c_str()));
    EXPECT_TRUE(recent[0].secure);
    EXPECT_EQ(peer->port(), recent[0].port);
    // Neither the passwords nor the session text reach the log.
    utf::string session = caller.server->GetSessionString();
    // An empty session text would be found in any log, so the check below means something only if
    // there is one.
    ASSERT_FALSE(session.empty());
    EXPECT_FALSE(Logged("secret"));
    EXPECT_FALSE(Logged("wrong"));
    EXPECT_FALSE(Logged(session.c_str()));
    // The server's certificate is pinned in a folder of the user's own, not the working one.
    const std::string folder =
        home.path() + "/Library/Application Support/Ombrix Halvar/Server Certificates";
    EXPECT_EQ(folder + "/localhost.crt", std::string(caller.server->GetCertificateFile().c_str()));
    struct stat st;
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    // The mask keeps the special bits as well as the permissions, so the folder must be open to
    // its owner and carry nothing more.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // The working folder is the home folder, so a certificate written to a relative path would
    // turn up here.
    EXPECT_NE(0, stat((home.path() + "/localhost.crt").c_str(), &st));
}

TEST_F(CuiKoruServerMgrTest, SecondConnectionSharesTheSession)
{
    StartPeer(true);
    Caller first, second;
    cui::KORUServer *server = Connected(first);
    ASSERT_NE(nullptr, server);
    // Taken before the second connection, which must add no request and no dialog even though it
    // passes a key of its own.
    size_t requests = peer->Requests().size();
    Connect(second, &dialogs, "other");
    // Checked without running the loop: a shared session is reported before Connect returns.
    EXPECT_EQ(std::vector<std::string>{"shared"}, second.events);
    EXPECT_EQ(server, second.server);
    EXPECT_EQ(1u, dialogs.Count("serverLogin"));
    EXPECT_EQ(requests, peer->Requests().size());
    // By a server object: the same host, port and scheme.
    cui::KORUServerImpl same("localhost", peer->port(), true);
    Caller third;
    mgr->Connect(&same, &dialogs, third.Abort(), third.Done());
    EXPECT_EQ(std::vector<std::string>{"shared"}, third.events);
    EXPECT_EQ(server, third.server);
    // Sessions are counted by connection. Three callers connected, so the first two closes only
    // lower the count and the third ends the session and drops the server from the manager.
    mgr->Close(server, first.Abort(), first.Closed());
    mgr->Close(server, first.Abort(), first.Closed());
    EXPECT_EQ(0u, CountOf("KoruSC.SessionClose"));
    mgr->Close(server, first.Abort(), first.Closed());
    EXPECT_EQ(1u, CountOf("KoruSC.SessionClose"));
    EXPECT_EQ(nullptr, mgr->Find(("https://" + address).c_str()));
}

TEST_F(CuiKoruServerMgrTest, DirectoryAccountNeedsUserAndPassword)
{
    StartPeer(true, true);
    Caller caller;
    Connect(caller, &dialogs);
    ASSERT_TRUE(RunUntil([&] { return dialogs.Count("serverLogin") == 1; }));
    EXPECT_TRUE(dialogs.dialog(0).directory);
    // The arguments after the cancel flag are password, user and domain. A missing user is refused
    // locally, with no request sent.
    ASSERT_TRUE(dialogs.AnswerLogin(0, false, "secret", "", "corp"));
    ASSERT_EQ(1u, dialogs.Count("error"));
    EXPECT_EQ("You must specify the username and password.",
              std::string(dialogs.dialog(1).text.c_str()));
    // The domain may be empty.
    ASSERT_TRUE(dialogs.AnswerLogin(0, false, "secret", "admin", ""));
    // The empty domain passes the local check and goes to the server. The wait ends on either
    // outcome, a callback or a second error, before the account's own domain is tried.
    ASSERT_TRUE(RunUntil([&] { return !caller.events.empty() || dialogs.Count("error") > 1; }));
    ASSERT_TRUE(dialogs.AnswerLogin(0, false, "secret", "admin", "corp"));
    ASSERT_TRUE(RunUntil([&] { return !caller.events.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"opened"}, caller.events);
    EXPECT_TRUE(caller.server->UsesLDAP());
    ASSERT_TRUE(SettleRequests());
    ASSERT_EQ(1u, prefs->GetMRUATS().size());
    // Yes marks a directory account.
    EXPECT_EQ("Yes", std::string(prefs->GetMRUATS()[0].domain.c_str()));
}

TEST_F(CuiKoruServerMgrTest, EndingAnAttemptClosesItsSession)
{
    StartPeer(true);
    const std::string cancelled = "cancelled: The user cancelled the connect operation.";
    // Each row ends an attempt at a different point: in the dialog, while the session is opening,
    // or where a login is needed but no dialog manager was given. In all of them the caller hears
    // one event and the session on the server is closed.
    struct Case {
        const char *name;
        bool withDialogs;
        bool cancelInDialog;
        bool cancelWhileOpening;
        std::vector<std::string> heard;
    } cases[] = {
        // Under a requester key of its own the caller hears the factory's cancellation.
        {"dialog cancelled", true, true, false, {cancelled}},
        {"cancelled while the session opens",
         true,
         false,
         true,
         {"cancelled: User cancelled the operation"}},
        {"nobody to ask",
         false,
         false,
         false,
         {"failed: The KORU Management Server asks for credentials, but they cannot be asked "
          "for here."}},
    };
    for (const Case &c : cases) {
        // The peer and the dialogs serve all rows, so each row compares with the counts at its
        // start.
        size_t closes = CountOf("KoruSC.SessionClose");
        size_t logins = dialogs.Count("serverLogin");
        Caller caller;
        Connect(caller, c.withDialogs ? &dialogs : nullptr, "key");
        if (c.cancelWhileOpening) {
            // The host, port, scheme and key must all match the attempt. The caller is told at
            // once, while the opening request is still under way; the session it yields is closed
            // later, which the wait below covers.
            mgr->CancelConnect("localhost", peer->port(), true, "key");
            EXPECT_EQ(c.heard, caller.events) << c.name;  // at once
        }
        if (c.cancelInDialog) {
            ASSERT_TRUE(RunUntil([&] { return dialogs.Count("serverLogin") > logins; }));
            // The earlier login count doubles as the index of the new dialog. That holds because
            // no row raises an error dialog: in the first row the count is 0 and the login is
            // dialog 0.
            ASSERT_TRUE(dialogs.AnswerLogin(logins, true, ""));
        }
        ASSERT_TRUE(RunUntil([&] { return CountOf("KoruSC.SessionClose") > closes; })) << c.name;
        // Gives a late second callback time to arrive before the events are compared.
        AwaitLoopPasses();
        EXPECT_EQ(c.heard, caller.events) << c.name;
        EXPECT_EQ(logins + (c.cancelInDialog ? 1 : 0), dialogs.Count("serverLogin")) << c.name;
        EXPECT_EQ(nullptr, mgr->Find(("https://" + address).c_str())) << c.name;
    }
    // The id is free again: a new attempt connects.
    Caller again;
    // Succeeds only if the three ended attempts left nothing behind under this server's address.
    EXPECT_NE(nullptr, Connected(again));
}

TEST_F(CuiKoruServerMgrTest, PlainServerGetsNoCredentials)
{
    StartPeer(false);
    Caller caller;
    // The http scheme in the address overrides the default of true, so this connection is not
    // encrypted.
    mgr->Connect(("http://" + address).c_str(), 8443, true, &dialogs, caller.Abort(), caller.Done(),
                 "");
    ASSERT_TRUE(RunUntil([&] { return dialogs.Count("serverLogin") == 1; }));
    // The password is typed in but must not leave: the attempt fails, the authentication call is
    // never made and the opened session is closed.
    ASSERT_TRUE(dialogs.AnswerLogin(0, false, "secret"));
    ASSERT_TRUE(RunUntil([&] { return !caller.events.empty(); }));
    ASSERT_EQ(1u, caller.events.size());
    // Position 0 means that the text starts with the prefix; the rest of the message is left open.
    EXPECT_EQ(0u, caller.events[0].find("failed: ")) << caller.events[0];
    EXPECT_EQ(0u, CountOf("KoruSC.AuthenticateManager"));
    EXPECT_TRUE(RunUntil([&] { return CountOf("KoruSC.SessionClose") == 1; }));
}

TEST_F(CuiKoruServerMgrTest, HostNamesThatNamePathsSendNothing)
{
    StartPeer(true);
    const std::string refused =
        "failed: The network address of the KORU Management Server must be a host name or an IP "
        "address.";
    // The certificate file is named after the host, so a host that is itself a path would put the
    // file in another folder. The list covers both slashes, a space, a control character and the
    // parent folder.
    for (const char *host : {"../x", "a/b", "a\\b", "a b", "x\x01y", ".."}) {
        Caller caller;
        mgr->Connect(host, 8443, true, &dialogs, caller.Abort(), caller.Done(), "");
        EXPECT_EQ(std::vector<std::string>{refused}, caller.events) << host;
        // The server object refuses the same names when it is opened directly, so the rule does
        // not depend on going through the manager.
        cui::KORUServerImpl server(host, 8443, true);
        Caller direct;
        server.OpenSession(direct.Abort(), [&](int) { direct.events.push_back("open"); });
        EXPECT_EQ(std::vector<std::string>{refused}, direct.events) << host;
    }
    AwaitLoopPasses();
    EXPECT_TRUE(peer->Requests().empty());
    EXPECT_EQ(0u, dialogs.Count("serverLogin"));
    struct stat st;
    // The place where a certificate for the host ../x would land, one level above the home folder.
    EXPECT_NE(0, stat((home.path() + "/../x.crt").c_str(), &st));
}

TEST_F(CuiKoruServerMgrTest, InstancesComeFromTheServersRecords)
{
    StartPeer(true);
    Caller caller;
    cui::KORUServer *server = Connected(caller);
    ASSERT_NE(nullptr, server);
    std::vector<cui::KORUInstance *> got;
    Caller fetch;
    server->GetInstances(nullptr, fetch.Abort(),
                         [&](const std::vector<cui::KORUInstance *> &list) { got = list; });
    ASSERT_EQ(2u, got.size()) << (fetch.events.empty() ? "" : fetch.events[0]);
    // The list holds plain pointers that now belong to the receiver, so they are wrapped at once.
    std::unique_ptr<cui::KORUInstance> i1(got[0]), i2(got[1]);
    EXPECT_TRUE(i1->IsValid());
    EXPECT_FALSE(i1->IsRevoked());
    EXPECT_FALSE(i2->IsValid());
    EXPECT_TRUE(i2->IsRevoked());
    EXPECT_FALSE(i1->IsGuestConfigured());
    EXPECT_EQ("guest-1", std::string(i1->GetGuestInfo().machineName.c_str()));
    EXPECT_EQ("host.server.example", std::string(i1->GetHostInfo().hostName.c_str()));
    EXPECT_EQ("master", std::string(i1->GetKORUName().c_str()));
    EXPECT_EQ(server, i1->GetServer());
    std::string query = peer->LastRequest();
    size_t limit = query.find("<name>limit</name>");
    ASSERT_NE(std::string::npos, limit) << query;
    // Comparing positions makes sure that the first number after the limit name is the 50 itself,
    // not a 50 belonging to a later field. A null query is sent with the default limit.
    EXPECT_EQ(query.find("<i4>50</i4>", limit), query.find("<i4>", limit)) << query;
    // The cast picks the overload that takes a query; the other one takes a master's uuid.
    EXPECT_EQ(
        2, server->GetInstancesCount(static_cast<const cui::KORUServer::InstanceQuery *>(nullptr)));
    // Counting without a query sends no limit.
    query = peer->LastRequest();
    limit = query.find("<name>limit</name>");
    ASSERT_NE(std::string::npos, limit) << query;
    EXPECT_EQ(query.find("<i4>0</i4>", limit), query.find("<i4>", limit)) << query;
    // Refresh replaces what was set locally, empty fields included.
    i1->SetCustomField(0, "local");
    i1->SetCustomField(1, "local");
    i1->Refresh();
    EXPECT_EQ("one", std::string(i1->GetCustomField(0).c_str()));
    EXPECT_EQ("", std::string(i1->GetCustomField(1).c_str()));
    // Hostile replies: the call's own failure, the object as it was.
    peer->Control("InstanceQueryExt garbage\nInstanceInfo notarray\n");
    Caller hostile;
    server->GetInstances(nullptr, hostile.Abort(),
                         [&](const std::vector<cui::KORUInstance *> &) { FAIL(); });
    ASSERT_EQ(1u, hostile.events.size());
    EXPECT_EQ(0u, hostile.events[0].find("failed: Failed to fetch instances from the server: "))
        << hostile.events[0];
    i1->SetCustomField(0, "local");
    // The fetch behind this refresh fails, so the local value has to survive, unlike in the
    // refresh above.
    i1->Refresh();
    EXPECT_EQ("local", std::string(i1->GetCustomField(0).c_str()));
    EXPECT_EQ(nullptr, server->GetInstance("i1"));
    peer->Control("");
    std::unique_ptr<cui::KORUInstance> missing(server->GetInstance("nope"));
    EXPECT_EQ(nullptr, missing);
    std::unique_ptr<cui::KORUInstance> one(server->GetInstance("i1"));
    ASSERT_NE(nullptr, one);
    EXPECT_EQ("i1", std::string(one->GetUUID().c_str()));
    // Two policy fetches give two sets on two elements.
    std::vector<std::unique_ptr<cui::policy::InstancePolicySet>> sets;
    Caller policies;
    for (int i = 0; i < 2; i++) {
        // Policies arrive through the event loop, unlike the instance list. The callback takes
        // ownership of each set.
        i1->GetPolicies(policies.Abort(),
                        [&](cui::policy::InstancePolicySet *set) { sets.emplace_back(set); });
    }
    // Also ends on a failure, so an error is reported with its text instead of as a timeout.
    ASSERT_TRUE(RunUntil([&] { return sets.size() == 2 || !policies.events.empty(); }));
    // The streamed text is evaluated only when the check fails, so events[0] is not read from an
    // empty list.
    EXPECT_TRUE(policies.events.empty()) << policies.events[0];
    ASSERT_EQ(2u, sets.size());
    EXPECT_NE(sets[0].get(), sets[1].get());
}

TEST_F(CuiKoruServerMgrTest, EditsAndLookUpsReachTheServer)
{
    StartPeer(true);
    Caller caller;
    cui::KORUServer *server = Connected(caller);
    ASSERT_NE(nullptr, server);
    // Fetches the instance anew each time, so the value is what the server holds and not a local
    // copy. A missing instance gives a marker that differs from an empty field.
    auto field = [&](const char *uuid, int index) {
        std::unique_ptr<cui::KORUInstance> instance(server->GetInstance(uuid));
        return instance != nullptr ? std::string(instance->GetCustomField(index).c_str())
                                   : std::string("<none>");
    };
    // A missing instance also counts as not revoked.
    auto revoked = [&](const char *uuid) {
        std::unique_ptr<cui::KORUInstance> instance(server->GetInstance(uuid));
        return instance != nullptr && instance->IsRevoked();
    };
    // Field indexes start at 0, so index 2 is custom3.
    EXPECT_TRUE(server->SetInstanceCustomField("i1", 2, "three"));
    EXPECT_EQ("three", field("i1", 2));
    EXPECT_TRUE(server->SetInstanceRevoked("i1", true));
    EXPECT_TRUE(revoked("i1"));
    EXPECT_TRUE(server->SetInstanceRevoked("i1", false));
    EXPECT_FALSE(revoked("i1"));
    EXPECT_TRUE(server->SetInstancePassword("i1", "new-pw"));
    EXPECT_FALSE(server->SetInstancePassword("nope", "new-pw"));
    EXPECT_TRUE(server->SetCustomFieldName(0, "Owner"));
    EXPECT_EQ("Owner", std::string(server->GetCustomFieldName(0).c_str()));
    std::map<int, utf::string> names = server->GetCustomFieldNames();
    // All nine fields are listed, including those that were never given a name.
    ASSERT_EQ(9u, names.size());
    EXPECT_EQ("Owner", std::string(names[0].c_str()));
    // Clearing a field also empties its value in the instances: i1 held "one" there.
    EXPECT_TRUE(server->ClearCustomField(0));
    EXPECT_EQ("", field("i1", 0));
    EXPECT_EQ("master", std::string(server->GetKORUName("m1").c_str()));
    EXPECT_EQ("", std::string(server->GetKORUName("nope").c_str()));
    EXPECT_TRUE(server->SetKORUName("m1", "renamed"));
    EXPECT_EQ("renamed", std::string(server->GetKORUName("m1").c_str()));
    EXPECT_FALSE(server->SetKORUName("nope", "renamed"));
    EXPECT_TRUE(server->PackageExists("p1"));
    EXPECT_FALSE(server->PackageExists("nope"));
    EXPECT_EQ("package", std::string(server->GetPackageName("p1").c_str()));
    EXPECT_EQ("", std::string(server->GetPackageName("nope").c_str()));
    // A master's count asks for its instances that are not previews.
    EXPECT_EQ(2, server->GetInstancesCount(utf::string("m1")));
    std::string query = peer->LastRequest();
    size_t preview = query.find("<name>previewClause</name>");
    ASSERT_NE(std::string::npos, preview) << query;
    EXPECT_EQ(query.find("<i4>1</i4>", preview), query.find("<i4>", preview)) << query;
    EXPECT_TRUE(server->DeleteInstance("i2"));
    EXPECT_EQ("<none>", field("i2", 0));
    // Deleting the same instance again reports failure, as it is gone.
    EXPECT_FALSE(server->DeleteInstance("i2"));
    EXPECT_FALSE(Logged("new-pw"));
}

TEST_F(CuiKoruServerMgrTest, InstanceStateChangesStayLocal)
{
    // No session is opened, so everything below works on the object alone.
    cui::KORUServerImpl server("server.example", 443, true);
    char uuid[] = "i9", custom[] = "c1";
    KoruScInstance record = {};
    record.uuid = uuid;
    record.custom[0] = custom;
    // The state is read as bits. 65536 alone is valid; bit 1 means revoked and wins over it, so
    // 65537 is revoked and not valid. State 2 is neither, and lifting a revocation does not make
    // it valid, while state 1 does become valid. Of the guest statuses 0, 1 and 2, only 1 counts
    // as configured.
    struct Case {
        uint32 state;
        int guestStatus;
        bool valid, revoked, configured;
        bool validAfterEnable;
    } cases[] = {
        {65536, 1, true, false, true, true},
        {1, 2, false, true, false, true},
        {65537, 0, false, true, false, true},
        {2, 1, false, false, true, false},
    };
    for (const Case &c : cases) {
        record.state = c.state;
        record.guestInfo.status = static_cast<KoruScGuestConfigStatus>(c.guestStatus);
        cui::KORUInstanceImpl instance(&server, record);
        EXPECT_EQ(c.valid, instance.IsValid()) << c.state;
        EXPECT_EQ(c.revoked, instance.IsRevoked()) << c.state;
        EXPECT_EQ(c.configured, instance.IsGuestConfigured()) << c.state;
        // Enabling comes first, so that the revocation after it is also tried on a valid instance.
        instance.SetRevoked(false);
        EXPECT_FALSE(instance.IsRevoked()) << c.state;
        EXPECT_EQ(c.validAfterEnable, instance.IsValid()) << c.state;
        instance.SetRevoked(true);
        EXPECT_TRUE(instance.IsRevoked()) << c.state;
        EXPECT_FALSE(instance.IsValid()) << c.state;
    }
    // Uses the record as the loop left it, with the state and status of the last row.
    cui::KORUInstanceImpl instance(&server, record);
    EXPECT_EQ("i9", std::string(instance.GetUUID().c_str()));
    EXPECT_EQ("c1", std::string(instance.GetCustomField(0).c_str()));
    // The valid indexes are 0 to 8; reading past them gives an empty text.
    EXPECT_EQ("", std::string(instance.GetCustomField(9).c_str()));
    instance.SetLocalText("note");
    EXPECT_EQ("note", std::string(instance.GetLocalText().c_str()));
    // Refresh without a session keeps everything.
    instance.Refresh();
    EXPECT_EQ("c1", std::string(instance.GetCustomField(0).c_str()));
    EXPECT_EQ("note", std::string(instance.GetLocalText().c_str()));
}

TEST_F(CuiKoruServerMgrTest, ClosedServerAnswersInvalidParameter)
{
    // The server was never opened. Each call must fail by its own means: a failure callback, 0,
    // false or an empty result.
    cui::KORUServerImpl server("server.example", 443, true);
    EXPECT_EQ("", std::string(server.GetSessionString().c_str()));
    Caller caller;
    server.CloseSession(caller.Abort(), caller.Closed());
    EXPECT_EQ(std::vector<std::string>{"failed: Invalid parameter."}, caller.events);
    Caller fetch;
    server.GetInstances(nullptr, fetch.Abort(), [](const std::vector<cui::KORUInstance *> &) {});
    EXPECT_EQ(std::vector<std::string>{"failed: Failed to fetch instances from the server: "
                                       "Invalid parameter."},
              fetch.events);
    // A count of 0 can mean failure as well as no instances; only the log tells them apart.
    EXPECT_EQ(0, server.GetInstancesCount(utf::string("m1")));
    EXPECT_TRUE(Logged("KORUServerImpl::GetInstancesCount failed: Invalid parameter."));
    EXPECT_FALSE(server.PackageExists("p1"));
    EXPECT_EQ(0, server.GetAuthType("m1"));
    EXPECT_TRUE(server.GetCustomFieldNames().empty());
    // An index beyond the nine fields is refused, not sent.
    EXPECT_FALSE(server.SetCustomFieldName(9, "x"));
    // A negative index is refused too, with an empty name as the answer.
    EXPECT_EQ("", std::string(server.GetCustomFieldName(-1).c_str()));
}

TEST(CuiKoruServer, DisplayNamesAndCertificateFiles)
{
    // The display name leaves out the port only when it is the scheme's own, 443 for https and 80
    // for http. The URL spells it out every time.
    struct Case {
        const char *host;
        int port;
        bool secure;
        const char *display;
        const char *url;
    } cases[] = {
        {"server.example", 443, true, "server.example", "https://server.example:443"},
        {"server.example", 443, false, "server.example:443", "http://server.example:443"},
        {"server.example", 80, false, "server.example", "http://server.example:80"},
        {"server.example", 80, true, "server.example:80", "https://server.example:80"},
        {"server.example", 8443, true, "server.example:8443", "https://server.example:8443"},
    };
    for (const Case &c : cases) {
        cui::KORUServerImpl server(c.host, c.port, c.secure);
        EXPECT_EQ(c.display, std::string(server.GetDisplayName().c_str()));
        EXPECT_EQ(c.url, std::string(server.GetURL().c_str()));
        // Until a session is opened, the protocol version is 0 and no directory is reported.
        EXPECT_EQ(0, server.GetProtocolVersion());
        EXPECT_FALSE(server.UsesLDAP());
    }
    // The file is looked for in the user's own folder alone, not in the working one.
    ombrix::test::SandboxHome home;
    // This test runs without the fixture, so it saves and restores the working folder itself.
    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof old));
    ASSERT_EQ(0, chdir(home.path().c_str()));
    // The blanks around the host must be dropped, or the file name built from it would not match
    // server.example.crt.
    cui::KORUServerImpl blanks("  server.example \t", 443, true);
    // A file in the working folder that must be passed over, so the lookup still gives an empty
    // path.
    home.dir().write("server.example.crt", "");
    EXPECT_EQ("", std::string(blanks.GetCertificateFile().c_str()));
    std::string pinned =
        home.dir().write("Library/Application Support/Ombrix Halvar/Server Certificates/"
                         "server.example.crt",
                         "");
    EXPECT_EQ(pinned, std::string(blanks.GetCertificateFile().c_str()));
    // Goes back before the sandbox folder is removed at the end of the scope.
    ASSERT_EQ(0, chdir(old));
}

TEST(CuiKoruServerAddress, ParsesWhatTheUserTypes)
{
    const std::string range = "The port number must be between 0 and 65535.";
    const std::string noHost =
        "You must specify the network address of the KORU Management "
        "Server.";
    // A scheme sets only the secure flag: https with a default of 8443 stays on 8443. Schemes are
    // matched in lower case, so HTTPS is refused. The port is read from its leading digits, which
    // gives 0 for abc and 12 for 12x.
    struct Case {
        const char *address;
        int defaultPort;
        bool defaultSecure;
        const std::string error;
        const char *host;
        int port;
        bool secure;
    } cases[] = {
        {"https://server.example", 8443, false, "", "server.example", 8443, true},
        {"server.example:80", 8443, true, "", "server.example", 80, true},
        {"http://server.example:8080", 8443, true, "", "server.example", 8080, false},
        {"server.example:abc", 8443, true, "", "server.example", 0, true},
        {"server.example:12x", 8443, true, "", "server.example", 12, true},
        {"ftp://server.example", 8443, true,
         "ftp: Unknown protocol. You can ignore the protocol or specify http or https as the "
         "protocol.",
         "", 8443, true},
        {"HTTPS://server.example", 8443, false,
         "HTTPS: Unknown protocol. You can ignore the protocol or specify http or https as the "
         "protocol.",
         "", 8443, false},
        {"server.example:", 8443, true,
         "You must specify the port number of the KORU Management Server.", "", 8443, true},
        {"server.example:70000", 8443, true, range, "", 8443, true},
        {"server.example:-1", 8443, true, range, "", 8443, true},
        {"server.example:99999999999", 8443, true, range, "", 8443, true},
        {"https://", 8443, true, noHost, "", 8443, true},
        {":443", 8443, true, noHost, "", 8443, true},
        {"", 8443, true, "You must specify the address of the KORU management server.", "", 8443,
         true},
    };
    for (const Case &c : cases) {
        // Starts with a leftover value to show that the host is emptied on an error, while the
        // port and the secure flag keep the defaults passed in.
        utf::string host = "stale";
        int port = c.defaultPort;
        bool secure = c.defaultSecure;
        utf::string error = cui::KoruServerParseAddress(c.address, host, port, secure);
        EXPECT_EQ(c.error, std::string(error.c_str())) << c.address;
        EXPECT_EQ(c.host, std::string(host.c_str())) << c.address;
        EXPECT_EQ(c.port, port) << c.address;
        EXPECT_EQ(c.secure, secure) << c.address;
    }
    int port = 1;
    // This variant throws where the parser returns a message, and on success it stores the port it
    // read, 902 here, in place of the 1.
    EXPECT_THROW(cui::KoruServerCheckAddress("server.example:70000", port), cui::Error);
    EXPECT_NO_THROW(cui::KoruServerCheckAddress("server.example:902", port));
    EXPECT_EQ(902, port);
}

}  // namespace
