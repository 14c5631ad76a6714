// A template's management server, with the stand-in server over TLS behind the host
// services: registration and leaving, connecting (certificate copy, policy load, closing
// the VM on the way), publishing, the name on the server and the sessions' references.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cuiKoruServerMgr.h"
#include "cuiManagedVMFixture.h"
#include "cuiVMKoru.h"
#include "koruServerFixture.h"
#include "testSupport.h"

namespace {

using ombrix::test::ReadFile;

const char kNotConnected[] = "You must connect to the KORU Management Server first.";

std::string ServerData()
{
    return "<fixture>" + korutest::ServerInfo() + "<account><value><struct>" +
           korutest::Member("name", "admin") + korutest::Member("pwd", "secret") +
           korutest::Member("domain", "corp") + "</struct></value></account></fixture>";
}

class CuiVMKoruServerTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        mgr = cui::KORUServerMgr::Get();
        korutest::MakeCertificate(home.dir(), "server");
        peer = std::make_unique<korutest::KoruServer>(
            home.dir(), ServerData(),
            std::vector<std::string>{"--tls", home.dir().file("server.pem"),
                                     home.dir().file("server.key")});
        MakeTemplate();
        // Through the aspect: it sets the authentication the server's policy expects.
        Outcome enabled;
        Koru()->EnableKoru(true, AbortInto(enabled), DoneInto(enabled));
        ASSERT_TRUE(RunUntil([&] { return enabled.Ended(); }));
        ASSERT_EQ(1, enabled.dones) << enabled.error;
        ASSERT_EQ("", SavePolicies([](dudoLayout::rpc::Cmd &cmd) {
                      cmd.In("policyState/val/policySet/authentication/auth/") = "none";
                  }));
        Watch();
    }
    void TearDown() override
    {
        vm.reset();
        Outcome closing;
        mgr->CloseAll(AbortInto(closing), DoneInto(closing));
        delete mgr;
        peer.reset();
        CuiManagedVMTest::TearDown();
    }

    cui::VMKoru *Koru() { return vm->GetKoru(); }
    size_t Pending() { return rpc->GetPendingCmdCount(); }
    std::string Url() { return "https://localhost:" + std::to_string(peer->port()); }
    std::string Id() { return Get(vmRoot + "rux/cfgState/val/policy/vm/mvmtid"); }
    std::string Pinned()
    {
        return home.dir().file(
            "Library/Application Support/Ombrix Halvar/Server Certificates/localhost.crt");
    }
    std::string CertCopy() { return dir + "/KORU Resources/koru.crt"; }

    // The test's own session, password "secret".
    cui::KORUServer *Connect()
    {
        dialogs.Script({{.password = "secret"}});
        cui::KORUServer *server = nullptr;
        Outcome o;
        mgr->Connect(("localhost:" + std::to_string(peer->port())).c_str(), 8443, true, &dialogs,
                     AbortInto(o),
                     [&](cui::KORUServer *s, bool) {
                         server = s;
                         ++o.dones;
                     },
                     "test");
        EXPECT_TRUE(RunUntil([&] { return o.Ended(); }));
        EXPECT_EQ(1, o.dones) << o.error;
        return server;
    }
    void Register(cui::KORUServer *server)
    {
        Outcome o;
        Koru()->RegisterWithServer(server, AbortInto(o), DoneInto(o));
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        ASSERT_EQ(1, o.dones) << o.error;
    }
    // The test's session registered, then dropped: the aspect holds the only reference.
    void RegisterAndDropOwnSession()
    {
        cui::KORUServer *server = Connect();
        ASSERT_NE(nullptr, server);
        Register(server);
        Outcome o;
        mgr->Close(server, AbortInto(o), DoneInto(o));
        ASSERT_EQ(1, o.dones) << o.error;
    }
    // A new VM object on the same template.
    void Reopen()
    {
        vm.reset();
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
        Watch();
    }
    void Watch()
    {
        states.clear();
        serverChanges = 0;
        Koru()->connectionStateChanged.connect(
            [this, koru = Koru()] { states.push_back(koru->GetConnectionState()); });
        Koru()->serverChanged.connect([this] { ++serverChanges; });
    }
    int References(cui::KORUServer *server)
    {
        cui::ObjectMgr<cui::KORUServer>::Entry *entry = mgr->AddRef(server);
        if (entry == nullptr) {
            return 0;
        }
        int count = entry->refCount - 1;
        Outcome o;
        mgr->Close(server, AbortInto(o), DoneInto(o));
        return count;
    }
    std::vector<std::string> Methods() { return peer->Methods(); }
    size_t CountOf(const std::string &method) { return peer->CountOf("KoruSC." + method); }
    Outcome ConnectVM(bool interactive = false)
    {
        Outcome o;
        Koru()->ConnectToServer(interactive, AbortInto(o), DoneInto(o));
        EXPECT_TRUE(RunUntil([&] { return o.Ended(); }));
        return o;
    }

    cui::KORUServerMgr *mgr = nullptr;
    std::unique_ptr<korutest::KoruServer> peer;
    std::vector<int> states;
    int serverChanges = 0;
};

// Registration writes the header, adopts the session with one reference and connects; the
// same key again sends nothing; no session is refused.
TEST_F(CuiVMKoruServerTest, RegistrationAdoptsTheSession)
{
    cui::KORUServer *server = Connect();
    ASSERT_NE(nullptr, server);
    Register(server);
    EXPECT_TRUE(Koru()->GetUseServer());
    EXPECT_EQ("localhost", std::string(Koru()->GetServerHostname().c_str()));
    EXPECT_EQ(unsigned(peer->port()), Koru()->GetServerPort());
    EXPECT_EQ("1", Get(vmRoot + "mvmt/policy/hostPolicyState/header/policyServer/useServer"));
    EXPECT_EQ(server, Koru()->GetServer());
    EXPECT_EQ(std::vector<int>{3}, states);
    EXPECT_EQ(1, serverChanges);
    EXPECT_TRUE(Koru()->IsTemplateReady());
    EXPECT_EQ(2, References(server));
    EXPECT_EQ(1u, CountOf("KoruCreate"));

    Outcome same;
    Koru()->RegisterWithServer(server, AbortInto(same), DoneInto(same));
    EXPECT_EQ(1, same.dones);
    EXPECT_EQ(0u, Pending());
    EXPECT_EQ(2, References(server));

    Outcome none;
    Koru()->RegisterWithServer(nullptr, AbortInto(none), DoneInto(none));
    ASSERT_EQ(1, none.aborts);
    EXPECT_EQ(kNotConnected, none.error);

    // Closing the VM gives its one reference back.
    vm.reset();
    EXPECT_EQ(1, References(server));
}

// Leaving clears the header, drops the session and the state.
TEST_F(CuiVMKoruServerTest, LeavingDropsTheSession)
{
    cui::KORUServer *server = Connect();
    Register(server);
    Outcome o;
    Koru()->LeaveServer(AbortInto(o), DoneInto(o));
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_FALSE(Koru()->GetUseServer());
    EXPECT_EQ(nullptr, Koru()->GetServer());
    EXPECT_EQ((std::vector<int>{3, 0}), states);
    EXPECT_EQ(2, serverChanges);
    EXPECT_EQ(1, References(server));
    EXPECT_EQ("0", Get(vmRoot + "mvmt/policy/hostPolicyState/header/policyServer/useServer"));
}

// Publishing saves first, then publishes, then clears the mark; a refusal keeps the mark.
TEST_F(CuiVMKoruServerTest, PublishingSavesThenPublishesThenClearsTheMark)
{
    Register(Connect());
    Outcome mark;
    Koru()->SetNeedsPublish(true, AbortInto(mark), DoneInto(mark));
    ASSERT_TRUE(RunUntil([&] { return mark.Ended(); }));
    ASSERT_EQ(1, mark.dones) << mark.error;
    ASSERT_TRUE(Koru()->GetNeedsPublish());
    int changes = 0;
    Koru()->needsPublishChanged.connect([&] { ++changes; });
    // The cached value again: nothing is sent.
    Outcome again;
    Koru()->SetNeedsPublish(true, AbortInto(again), DoneInto(again));
    EXPECT_EQ(1, again.dones);
    EXPECT_EQ(0, changes);

    peer->Control("PolicyPublish status 22\n");
    Outcome refused;
    Koru()->PublishPolicies(AbortInto(refused), DoneInto(refused));
    ASSERT_TRUE(RunUntil([&] { return refused.Ended(); }));
    EXPECT_EQ(1, refused.aborts);
    EXPECT_TRUE(Koru()->GetNeedsPublish());

    peer->Control("");
    size_t before = Methods().size();
    Outcome o;
    Koru()->PublishPolicies(AbortInto(o), DoneInto(o));
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    ASSERT_EQ(1, o.dones) << o.error;
    std::vector<std::string> methods = Methods();
    methods.erase(methods.begin(), methods.begin() + before);
    auto store = std::find(methods.begin(), methods.end(), "KoruSC.PolicyStore");
    auto publish = std::find(methods.begin(), methods.end(), "KoruSC.PolicyPublish");
    ASSERT_NE(methods.end(), store);
    ASSERT_NE(methods.end(), publish);
    EXPECT_LT(store - methods.begin(), publish - methods.begin());
    ASSERT_TRUE(RunUntil([&] { return !Koru()->GetNeedsPublish(); }));
    EXPECT_EQ("0", Get(vmRoot + "mvmt/mvmtConfig/mvmtConfigState/val/needsPublish"));
    EXPECT_LE(1, changes);
}

// The name is sent only when the server's differs; without a session nothing is sent.
TEST_F(CuiVMKoruServerTest, TheNameIsSyncedOnlyWhenItDiffers)
{
    cui::KORUServer *server = Connect();
    Register(server);
    ASSERT_TRUE(server->SetKORUName(Id().c_str(), "Renamed"));
    size_t updates = CountOf("KoruUpdate");
    Outcome o;
    Koru()->SyncNameWithServer(AbortInto(o), DoneInto(o));
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ(updates + 1, CountOf("KoruUpdate"));
    EXPECT_EQ("T", std::string(server->GetKORUName(Id().c_str()).c_str()));

    Outcome same;
    Koru()->SyncNameWithServer(AbortInto(same), DoneInto(same));
    EXPECT_EQ(1, same.dones) << same.error;
    EXPECT_EQ(updates + 1, CountOf("KoruUpdate"));

    // A header without the server while the session is adopted: no session to use.
    ASSERT_EQ("", SavePolicies([](dudoLayout::rpc::Cmd &cmd) {
                  cmd.In("policyState/val/header/policyServer/useServer/") = false;
              }));
    EXPECT_EQ(nullptr, Koru()->GetServer());
    EXPECT_EQ(3, Koru()->GetConnectionState());
    for (auto op : {&cui::VMKoru::SyncNameWithServer, &cui::VMKoru::PublishPolicies}) {
        Outcome refused;
        (Koru()->*op)(AbortInto(refused), DoneInto(refused));
        ASSERT_EQ(1, refused.aborts);
        EXPECT_EQ(kNotConnected, refused.error);
    }
    EXPECT_EQ(0u, Pending());
}

// A reopened template connects over the session already open: the certificate is copied,
// the policies load, and a connected template connects at once.
TEST_F(CuiVMKoruServerTest, AReopenedTemplateConnectsAndLoads)
{
    cui::KORUServer *server = Connect();
    Register(server);
    Reopen();
    EXPECT_EQ(0, Koru()->GetConnectionState());
    EXPECT_FALSE(Koru()->IsTemplateReady());
    EXPECT_EQ(nullptr, Koru()->GetServer());
    // A server-managed set is not synchronised when it is made.
    ASSERT_NE(nullptr, Koru()->GetPolicySet());
    EXPECT_EQ(0u, Pending());

    unlink(CertCopy().c_str());
    Outcome o = ConnectVM();
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ((std::vector<int>{1, 2, 3}), states);
    EXPECT_EQ(0, serverChanges);
    EXPECT_EQ(server, Koru()->GetServer());
    EXPECT_TRUE(Koru()->IsTemplateReady());
    EXPECT_EQ(ReadFile(Pinned()), ReadFile(CertCopy()));
    EXPECT_EQ(2, References(server));

    Outcome again;
    Koru()->ConnectToServer(false, AbortInto(again), DoneInto(again));
    EXPECT_EQ(1, again.dones);
    EXPECT_EQ(0u, Pending());
}

// A missing certificate stops before the load and leaves the template unconnected; with
// the certificate back a later connection starts afresh.
TEST_F(CuiVMKoruServerTest, AMissingCertificateStopsTheConnection)
{
    cui::KORUServer *server = Connect();
    Register(server);
    Reopen();
    const std::string pinned = Pinned();
    ASSERT_EQ(0, rename(pinned.c_str(), (pinned + ".away").c_str()));
    Outcome o = ConnectVM();
    ASSERT_EQ(1, o.aborts);
    EXPECT_FALSE(o.cancelled);
    EXPECT_EQ(
        "Failed to copy the KORU Management Server's certificate file to the virtual "
        "machine's KORU Resources directory.",
        o.error);
    EXPECT_EQ((std::vector<int>{1, 0}), states);
    EXPECT_EQ(0u, Pending());  // no "loadPolicySet"
    EXPECT_EQ(1, References(server));

    ASSERT_EQ(0, rename((pinned + ".away").c_str(), pinned.c_str()));
    Outcome later = ConnectVM();
    EXPECT_EQ(1, later.dones) << later.error;
    EXPECT_EQ(3, Koru()->GetConnectionState());
}

// A link planted as the copy or as the resources folder stops the connection before the
// load; what it points to stays as it was.
TEST_F(CuiVMKoruServerTest, ALinkPlantedAsTheCertificateIsRefused)
{
    Register(Connect());
    const std::string resources = dir + "/KORU Resources";
    struct Case {
        const char *name;
        bool folder;  // the resources folder is the link, else the copy
    } cases[] = {{"copy", false}, {"resources folder", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        const std::string outside = home.dir().file(std::string("outside-") + c.name);
        const std::string victim =
            home.dir().write(std::string("outside-") + c.name + "/koru.crt", "keep me");
        const std::string at = c.folder ? resources : CertCopy();
        unlink(CertCopy().c_str());
        if (c.folder) {
            ASSERT_EQ(0, rename(resources.c_str(), (resources + ".real").c_str()));
        }
        ASSERT_EQ(0, symlink((c.folder ? outside : victim).c_str(), at.c_str()));
        Outcome o = ConnectVM();
        ASSERT_EQ(1, o.aborts);
        EXPECT_EQ(
            "Failed to copy the KORU Management Server's certificate file to the virtual "
            "machine's KORU Resources directory.",
            o.error);
        EXPECT_EQ(0u, Pending());  // no "loadPolicySet"
        EXPECT_EQ("keep me", ReadFile(victim));
        struct stat st;
        ASSERT_EQ(0, lstat(at.c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(0, unlink(at.c_str()));
        if (c.folder) {
            ASSERT_EQ(0, rename((resources + ".real").c_str(), resources.c_str()));
        }
    }
}

// Without an open session the connection waits for the server: a second request is refused,
// and closing the VM cancels its waiter without calling either slot.
TEST_F(CuiVMKoruServerTest, ConnectingTwiceAndClosingWhileConnecting)
{
    RegisterAndDropOwnSession();
    Reopen();
    ASSERT_EQ(nullptr, mgr->Find(Url().c_str()));
    dialogs.Script({{.password = "secret"}});
    Outcome first;
    Koru()->ConnectToServer(true, AbortInto(first), DoneInto(first));
    EXPECT_EQ(1, Koru()->GetConnectionState());
    Outcome second;
    Koru()->ConnectToServer(true, AbortInto(second), DoneInto(second));
    ASSERT_EQ(1, second.aborts);
    EXPECT_EQ("A connection to the KORU Management Server is in progress.", second.error);
    EXPECT_EQ(1, Koru()->GetConnectionState());
    ASSERT_TRUE(RunUntil([&] { return first.Ended(); }));
    ASSERT_EQ(1, first.dones) << first.error;
    EXPECT_EQ((std::vector<int>{1, 2, 3}), states);

    RegisterAndDropOwnSession();
    Reopen();
    ASSERT_EQ(nullptr, mgr->Find(Url().c_str()));
    dialogs.Script({{.answer = false}});  // the log-in waits
    const size_t logins = dialogs.Count("serverLogin");
    Outcome closed;
    Koru()->ConnectToServer(true, AbortInto(closed), DoneInto(closed));
    ASSERT_TRUE(RunUntil([&] { return dialogs.Count("serverLogin") == logins + 1; }));
    vm.reset();
    EXPECT_EQ((std::vector<int>{1, 0}), states);
    ASSERT_TRUE(RunUntil([&] { return dialogs.Live() == 0; }));
    EXPECT_FALSE(closed.Ended());
    EXPECT_EQ(nullptr, mgr->Find(Url().c_str()));
}

// A template opened while its server is not connected takes up the session once another
// part of the application opens it.
TEST_F(CuiVMKoruServerTest, AWatchingTemplateTakesUpItsServer)
{
    RegisterAndDropOwnSession();
    Reopen();
    ASSERT_EQ(nullptr, mgr->Find(Url().c_str()));
    cui::KORUServer *server = Connect();
    ASSERT_TRUE(RunUntil([&] { return Koru()->GetConnectionState() == 3; }));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), states);
    EXPECT_EQ(server, Koru()->GetServer());
    EXPECT_EQ(2, References(server));
}

}  // namespace
