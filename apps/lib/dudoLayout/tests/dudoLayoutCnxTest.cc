// Links of the UI model against real peers: the daemon stand-in hands each service to the
// DUDO peer (server, console service) or starts the VM process stand-in, and the console
// executable is the DUDO peer in its remote-console role, started through a script that
// records its process id.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cnx.h"
#include "cnxInt.h"
#include "cnxPeer.h"
#include "dudoCnx.h"
#include "dudoLayoutCnx.h"
#include "dudoLayoutMgr.h"
#include "dudoSchemaDecl.h"
#include "logCapture.h"
#include "onPoll.h"
#include "pollDefault.h"
#include "preference.h"
#include "ssl.h"
#include "testSupport.h"
#include "unicode.h"

namespace {

namespace rpc = dudoLayout::rpc;
using dudoLayout::Cnx;
using ombrix::test::ReadFile;
using ombrix::test::TempDir;

// A file that cannot be opened gives an empty list. Empty lines are kept, and a last line without
// a newline counts too.
std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// What an operation's slots reported: "done", "hosts a b", "error CODE TEXT".
struct Outcome {
    // Entries stand in the order of emission. The slots below hold a pointer to this object, so it
    // must stay in place until the operation has reported.
    std::vector<std::string> seen;
    Cnx::DoneSlot Done()
    {
        return [this] { seen.push_back("done"); };
    }
    Cnx::ErrorSlot Error()
    {
        return [this](const dudo::Error &e) {
            seen.push_back("error " + std::to_string(e.GetCode()) + " " + e.what());
        };
    }
    Cnx::HostsSlot Hosts()
    {
        return [this](std::list<utf::string> hosts) {
            // Each host adds a space and its path, so one host gives "hosts /host2/#1/" and an
            // empty list gives just "hosts".
            std::string text = "hosts";
            for (const utf::string &h : hosts) {
                text += std::string(" ") + h.c_str();
            }
            seen.push_back(text);
        };
    }
};

// Gives each test its own local database with two contexts on it: root, through which the links
// and requests work, and raw, through which the checks read, apart from the objects under test.
// The peers are separate processes, so results of mounts and queries are awaited by turning the
// loop in RunUntil.
class CnxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A write to a peer that has died would otherwise end the test process with this signal,
        // and one test kills its console on purpose.
        signal(SIGPIPE, SIG_IGN);
        Unicode_Init(0, NULL, NULL);
        Poll_InitDefaultLocked();
        SSL_Init(NULL, NULL, NULL);
        poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
        ASSERT_NE(poll, nullptr);
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &raw));
        // The VM tree is declared before any link is made, because the mounts need a declared
        // place below which to put their subtrees.
        DeclareVMArray();
        root = Glib::RefPtr<dudo::Context>(new dudo::Context(db, poll, nullptr));
        mgr = std::make_unique<rpc::Mgr>(root, nullptr);
        // The plain daemon is the default; a test that needs options calls this again before it
        // connects.
        UseDaemon("");
        // The shell writes its own process id and then replaces itself by exec, so the id in the
        // file is that of the peer. A peer started as a child would have another id, and killing
        // the recorded one would not end the console.
        std::string script = "#!/bin/sh\necho $$ > '" + dir.file("rmks.pid") +
                             "'\nDUDO_PEER_ARGV_LOG='" + dir.file("rmks.argv") +
                             "' exec '" DUDO_PEER "' \"$@\"\n";
        rmks = dir.write("rmks.sh", script);
        ASSERT_EQ(0, chmod(rmks.c_str(), 0755));
    }
    void TearDown() override
    {
        // The link was made with the manager and the root context, and the manager with the root
        // context, so they go in the reverse order. The contexts precede the database, and the
        // poll object precedes the poll it was made on. A test that has given up its link leaves a
        // null pointer here, for which reset does nothing.
        cnx.reset();
        mgr.reset();
        root.reset();
        // The daemon's path is not kept in the fixture, so it is put back here lest it carry over
        // to the next test.
        CnxResetAuthdPath();
        Dudo_FreeCtx(raw);
        Dudo_ReleaseDb(db);
        poll->Release(poll);
        Poll_Exit();
    }
    // The application declares the VM tree; the mounts bring the peers' subtrees below it.
    void DeclareVMArray()
    {
        DudoSchemaDeclState s;
        DudoSchemaStep_Init(&s, db);
        DudoSchemaStep_Node(&s, __FILE__, __LINE__, "vm", DUDO_TYPE_NONE, NULL);
        // Down makes the next node a child of the last one, so the two nodes form /vm/#/; Up then
        // returns to the level of vm.
        DudoSchemaStep_Down(&s, __FILE__, __LINE__);
        DudoSchemaStep_Node(&s, __FILE__, __LINE__, "#", DUDO_TYPE_NONE, NULL);
        DudoSchemaStep_Up(&s, __FILE__, __LINE__);
        DudoSchemaStep_Finish(&s, __FILE__, __LINE__);
        // The steps gather their result in the state, so one check after the last of them covers
        // the whole declaration.
        ASSERT_GE(s.ret, 0);
    }
    void UseDaemon(const std::string &options)
    {
        // The options enter the script unquoted, so "--peer-arg --no-hosts" becomes two arguments;
        // a path among them has to bring its own quotes. The arguments of the actual call follow
        // after them.
        std::string script = "#!/bin/sh\nexec '" OMBRIX_AUTHD_PEER
                             "' --no-password --dudo-peer '" DUDO_PEER "' " +
                             options + " \"$@\"\n";
        std::string path = dir.write("authd.sh", script);
        ASSERT_EQ(0, chmod(path.c_str(), 0755));
        // SetUp has already set a path by the time a test calls this, so the old one is dropped
        // before the new one is set.
        CnxResetAuthdPath();
        Cnx_SetAuthdPath(path.c_str());
    }
    // The daemon starts the VM process stand-in for a VM connect, with settings of its own.
    void UseVMProcess(const std::vector<std::string> &settings)
    {
        std::string script = "#!/bin/sh\nexec '" OMBRIX_RUX "'";
        for (const std::string &s : settings) {
            // Each setting is passed as one quoted argument, so its value may contain spaces, as
            // "Keep the changes?" does. A single quote within a setting would end the quoting
            // early.
            script += " -s '" + s + "'";
        }
        std::string path = dir.write("rux.sh", script + " \"$@\"\n");
        ASSERT_EQ(0, chmod(path.c_str(), 0755));
        // The daemon is given the script in place of the program, which is how the settings get
        // into the VM process's arguments.
        UseDaemon("--rux '" + path + "'");
    }
    cui::ServerKey RemoteKey()
    {
        // A temporary unlinked object does the parsing, so the key has the same form as one made
        // from a user's text, here with port 903. It is returned by value because the object goes
        // at the end of the function.
        Cnx parse(mgr.get(), root);
        parse.SetServer(utf::string("server.example:903"), utf::string("joe"), utf::string("pw"));
        return parse.GetKey();
    }
    // The new object is constructed before the previous one is destroyed, so a test that wants the
    // old link gone first has to reset it itself.
    void MakeCnx(const cui::ServerKey &key) { cnx.reset(new Cnx(key, mgr.get(), root)); }

    bool RunUntil(const std::function<bool()> &done)
    {
        // The limit is taken from the steady clock, so a change of the system time neither cuts
        // the wait short nor prolongs it.
        auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            Bool exit = FALSE;
            Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 10);
        }
        // The condition is asked once more after the loop, so one that came true in the last turn
        // still counts. A condition that holds from the start returns without turning the loop.
        return done();
    }
    bool RunUntilSeen(const Outcome &o, size_t count)
    {
        // The count is the total number of entries and not the number of new ones, which is why
        // the tests take a fresh Outcome for each operation.
        return RunUntil([&] { return o.seen.size() >= count; });
    }
    std::string Local(const std::string &path)
    {
        char *value = NULL;
        // Failure, no value and a value give three distinguishable texts, so a check can compare
        // directly and a mismatch shows which it was. The text is copied before the allocated
        // value is freed.
        DudoRet ret = Dudo_AllocGet(raw, NULL, path.c_str(), &value);
        if (ret < 0) {
            return "<error " + std::to_string(ret) + ">";
        }
        std::string text = value == NULL ? "<unset>" : value;
        free(value);
        return text;
    }
    int32 LocalCount(const std::string &arrayPath)
    {
        // The preset -1 remains if the call fails without writing a count, so a failure is not
        // mistaken for an empty array.
        int32 count = -1;
        Dudo_GetArrayCount(raw, arrayPath.c_str(), &count);
        return count;
    }
    int32 LocalConnections()
    {
        int32 count = -1;
        Dudo_GetArrayCount(raw, "/db/connection/#/", &count);
        return count;
    }
    // Launches the remote console for vmPath on a remote key.
    void ConnectConsole(const std::string &vmPath, int logLevel = 0)
    {
        MakeCnx(RemoteKey());
        // A failed launch is thrown from here and not reported through a slot, so the path of the
        // connection can be checked as soon as this returns.
        cnx->Connect(utf::string(rmks.c_str()), 0, utf::string("/vms/web.rux"),
                     utf::string(vmPath.c_str()), false, logLevel);
    }
    // The console's arguments after the ones the launch itself passes.
    std::vector<std::string> ConsoleArgv()
    {
        std::vector<std::string> argv = Lines(dir.file("rmks.argv"));
        // The log is removed once it is read, so the next launch in the same test is judged by its
        // own arguments.
        remove(dir.file("rmks.argv").c_str());
        return argv;
    }
    // Has a meaning only after a console launch, since the launch script writes the file.
    pid_t ConsolePid() { return atoi(ReadFile(dir.file("rmks.pid")).c_str()); }

    ombrix::test::SandboxHome home;  // preferences are read there
    TempDir dir;
    std::string rmks;
    IDudoPoll *poll = NULL;
    DudoDbH db = NULL;
    DudoCtxH raw = NULL;
    Glib::RefPtr<dudo::Context> root;
    std::unique_ptr<rpc::Mgr> mgr;
    std::unique_ptr<Cnx> cnx;
};

TEST_F(CnxTest, AServerTextSplitsAtItsLastColonOnlyBeforeAPort)
{
    struct Case {
        const char *server, *host;
        uint32 port;
    } cases[] = {
        {"hostA:9000", "hostA", 9000},   {"hostA", "hostA", 902},
        {"hostA:90x", "hostA:90x", 902}, {"hostA:", "hostA:", 902},
        {"hostA:abc", "hostA:abc", 902}, {"a:b:443", "a:b", 443},
        {"hostA:443 ", "hostA", 443},    {"hostA:0", "hostA:0", 902},
        {"hostA:65535", "hostA", 65535}, {"hostA:65536", "hostA:65536", 902},
        {"hostA:-1", "hostA:-1", 902},   {"hostA:4294967297", "hostA:4294967297", 902},
    };
    // A port is split off when the text after the last colon is a number from 1 to 65535, with a
    // trailing blank allowed: "a:b:443" gives host "a:b" and port 443. Otherwise the whole text is
    // the host and the port is 902. 4294967297 is two to the power of 32 plus one, so it would
    // pass as port 1 if it were cut to 32 bits before the range check.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        Cnx one(mgr.get(), root);
        one.SetServer(utf::string(c.server), utf::string("joe"), utf::string("pw"));
        const cui::ServerKey &key = one.GetKey();
        EXPECT_TRUE(key.mRemote);
        EXPECT_STREQ(key.mHost.c_str(), c.host);
        EXPECT_EQ(key.mPort, c.port);
        EXPECT_STREQ(key.mUser.c_str(), "joe");
        EXPECT_STREQ(key.GetPassword().c_str(), "pw");
        EXPECT_TRUE(key.mServer.empty());  // kept as it was
    }
}

TEST_F(CnxTest, AnUnlinkedObjectOnlyEmitsClosedWhenDestroyed)
{
    MakeCnx(cui::ServerKey());
    // The slot below needs this plain pointer: reset clears the unique_ptr before it deletes the
    // object, so cnx is already null when closed is emitted.
    Cnx *object = cnx.get();
    int closes = 0;
    cnx->closed.connect([&] {
        closes++;
        EXPECT_TRUE(object->IsClosing());
    });
    // The copy is still alive when the emissions are counted, so the one counted is the
    // original's. Making it must neither close the original nor give it a path.
    Cnx copy(*cnx);
    EXPECT_FALSE(cnx->IsClosing());
    EXPECT_TRUE(cnx->GetCnxPath().empty());
    cnx.reset();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(LocalConnections(), 0);
}

// A key too long for the certificate parameters is refused before anything is started.
TEST_F(CnxTest, AnOverlongHostOrThumbprintIsRefused)
{
    struct Case {
        size_t hostBytes, thumbprintBytes;
        bool refused;
    } cases[] = {{511, 60, false}, {512, 60, true}, {10, 61, true}, {600, 0, false}};
    // With a thumbprint present, 511 bytes of host and 60 of thumbprint are the largest that pass;
    // one more of either is refused. Without a thumbprint even 600 bytes of host pass this check,
    // as no certificate parameters are needed.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.hostBytes) + "/" + std::to_string(c.thumbprintBytes));
        cui::ServerKey key = RemoteKey();
        key.mHost = utf::string(std::string(c.hostBytes, 'h').c_str());
        key.mThumbprint = utf::string(std::string(c.thumbprintBytes, 'A').c_str());
        MakeCnx(key);
        int code = 0;
        try {
            // No console runs at this path: a key that fits fails at the launch instead.
            cnx->Connect(utf::string("/nonexistent/rmks"), 0, utf::string("/vms/web.rux"),
                         utf::string("/vm/#5/"), false, 0);
        } catch (const dudo::Error &e) {
            code = e.GetCode();
        }
        // The fitting keys end in an error too, so it is the code that tells a refusal from a
        // failed launch.
        EXPECT_EQ(code == DUDO_E_INVALID_ARG, c.refused) << code;
        EXPECT_TRUE(cnx->GetCnxPath().empty());
        EXPECT_FALSE(ReadFile(dir.file("rmks.pid")).size() > 0);
    }
}

TEST_F(CnxTest, ConsoleArgumentsCarryTheLibraryFolderAndTheLogLevel)
{
    struct Case {
        const char *libdir;  // set before the case when not null
        int logLevel;
        std::vector<std::string> tail;  // the last arguments
        bool hasS;
    } cases[] = {
        {NULL, 0, {}, false},
        {NULL, 3, {"-l", "3"}, false},
        {"/x", 3, {"-s", "libdir=/x", "-l", "3"}, true},
    };
    Preference_IDontWantPoll();
    Preference_Init();
    // The order of the rows matters: a library folder, once set, stays set for the rows after it,
    // so the row that sets it comes last.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.logLevel) + (c.libdir ? c.libdir : ""));
        if (c.libdir != NULL) {
            Preference_SetFromString((std::string("libdir=") + c.libdir).c_str(), TRUE);
        }
        ConnectConsole("/vm/#5/", c.logLevel);
        std::vector<std::string> argv = ConsoleArgv();
        // Makes sure that the step back from the end in the next line stays within the list, and
        // that the launch passed at least one argument of its own.
        ASSERT_GE(argv.size(), c.tail.size() + 1);
        std::vector<std::string> tail(argv.end() - c.tail.size(), argv.end());
        EXPECT_EQ(tail, c.tail);
        // An empty or short expected tail cannot show that something is absent, so the whole list
        // is searched as well. In the first row these two counts are the actual test.
        EXPECT_EQ(std::count(argv.begin(), argv.end(), "libdir=/x") > 0, c.hasS);
        EXPECT_EQ(std::count(argv.begin(), argv.end(), "-l") > 0, c.logLevel != 0);
        cnx.reset();
    }
}

TEST_F(CnxTest, ARemoteConsoleMountsReconnectsAndClosesWhenItsProcessDies)
{
    ASSERT_NO_THROW(ConnectConsole("/vm/#5/"));
    ASSERT_FALSE(cnx->GetCnxPath().empty());
    EXPECT_TRUE(cnx->IsSecure());
    EXPECT_EQ(LocalConnections(), 1);

    Outcome mount;
    cnx->MountMKS(utf::string("/vm/#5/"), mount.Done(), mount.Error());
    ASSERT_TRUE(RunUntilSeen(mount, 1));
    EXPECT_EQ(mount.seen[0], "done");
    // The done slot reports the mount, but the value may need further turns to arrive, hence the
    // second wait.
    ASSERT_TRUE(RunUntil([&] { return Local("/vm/#5/mks/sockets") == "1"; }));
    std::string element = cnx->GetCnxPath().c_str() + std::string("type/sub/mountState/val/path/");
    char first[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_GetNextSibling(raw, (element + "#/").c_str(), first));
    char abs[DUDO_PATH_BUF_SIZE];
    // The absolute form is needed because names of nodes below the element are appended to it.
    Dudo_GetAbsPath(raw, first, abs);
    // Both ends are the same path, as the console was launched with the VM path at which it is
    // mounted here.
    EXPECT_EQ(Local(std::string(abs) + "remote"), "/vm/#5/mks/");
    EXPECT_EQ(Local(std::string(abs) + "local"), "/vm/#5/mks/");

    // A new console connection reaches the running process, from the server's daemon.
    ombrix::test::PeerProcess server({"--no-password", "--dudo-peer", DUDO_PEER, "--ssl", "--cert",
                                      ombrix::test::PeerFile("testcert.pem"), "--key",
                                      ombrix::test::PeerFile("testkey.pem"), "--listen"});
    // Without a port the server has not come up, and its first line of output is shown to explain
    // why.
    ASSERT_GT(server.port(), 0) << server.firstLine();
    cui::ServerKey key = RemoteKey();
    key.mHost = utf::string("127.0.0.1");
    key.mPort = server.port();
    key.mUser = utf::string("ann");
    // Pinned to the daemon's certificate.
    std::string fingerprint =
        ombrix::test::RunToolLine("openssl x509 -noout -fingerprint -sha1 -in '" +
                                  ombrix::test::PeerFile("testcert.pem") + "'");
    // The tool prints a label, an equals sign and the fingerprint, of which the last part is kept.
    // A SHA-1 fingerprint has 20 bytes, written as 40 hex digits with 19 colons: 59 characters,
    // within the 60 that a key may have.
    key.mThumbprint = utf::string(fingerprint.substr(fingerprint.find('=') + 1).c_str());
    ASSERT_NO_THROW(cnx->ReconnectMKS(key, utf::string("/vms/web.rux"), utf::string("/vm/#5/")));
    // The object takes over the key it reconnected with, so the user is no longer joe.
    EXPECT_STREQ(cnx->GetKey().mUser.c_str(), "ann");
    // The count rises from 1 to 2 in the subtree mounted before, which shows that the same process
    // took the new connection.
    ASSERT_TRUE(RunUntil([&] { return Local("/vm/#5/mks/sockets") == "2"; }));

    // The process dies: the object destroys itself and leaves nothing in the local tree.
    Cnx *self = cnx.release();
    bool closed = false;
    self->closed.connect([&] { closed = true; });
    ASSERT_EQ(0, kill(ConsolePid(), SIGKILL));
    // The flag is looked at between loop turns, so the destruction that emitted closed is over
    // when the tree is checked below.
    ASSERT_TRUE(RunUntil([&] { return closed; }));
    EXPECT_EQ(Dudo_IsUnset(raw, "/vm/#5/mks/sockets"), 1);
    EXPECT_EQ(LocalConnections(), 0);
}

TEST_F(CnxTest, AFailedLaunchThrowsAndLeavesTheObjectUnlinked)
{
    MakeCnx(RemoteKey());
    int code = 0;
    try {
        cnx->Connect(utf::string(rmks.c_str()), 0, utf::string("/vms/web.rux"),
                     utf::string("not a vm path"), false, 0);
    } catch (const dudo::Error &e) {
        code = e.GetCode();
    }
    // Which error it is depends on the launch, so only its sign is checked: failures are negative.
    EXPECT_LT(code, 0);
    EXPECT_TRUE(cnx->GetCnxPath().empty());
    EXPECT_EQ(LocalConnections(), 0);
}

TEST_F(CnxTest, TheLocalServerIsReachedAndAsksForItsHosts)
{
    // A default key stands for the local server, which is reached through the daemon set in SetUp.
    MakeCnx(cui::ServerKey());
    Outcome linked;
    cnx->ConnectServer(linked.Done(), linked.Error());
    ASSERT_TRUE(RunUntilSeen(linked, 1));
    ASSERT_EQ(linked.seen[0], "done");
    EXPECT_TRUE(cnx->IsSecure());  // the local server, whatever the SSL flag

    Outcome hosts;
    cnx->QueryHosts(hosts.Hosts(), hosts.Error());
    ASSERT_TRUE(RunUntilSeen(hosts, 1));
    EXPECT_EQ(hosts.seen, std::vector<std::string>{"hosts /host2/#1/"});

    // The server's VM subtree mounted at the same path, then unmounted again.
    Outcome vm;
    cnx->Mount(utf::string("/vm/#1/"), vm.Done(), vm.Error());
    ASSERT_TRUE(RunUntilSeen(vm, 1));
    ASSERT_EQ(vm.seen[0], "done");
    // The value comes from the server's tree, so finding it locally proves that the subtree itself
    // is there and not just the mount's answer.
    ASSERT_TRUE(RunUntil([&] { return Local("/vm/#1/cfgPath") == "/vms/vm1/vm1.cfg"; }));
    Outcome un;
    // The second path was never mounted. It must not turn the answer into an error or keep the
    // first from being unmounted.
    cnx->Unmount({utf::string("/vm/#1/"), utf::string("/not/mounted/")}, un.Done(), un.Error());
    ASSERT_TRUE(RunUntilSeen(un, 1));
    EXPECT_EQ(un.seen[0], "done");
    // Checked as "no longer this value", since the read may give either of the marker texts of
    // Local once the subtree is gone.
    ASSERT_TRUE(RunUntil([&] { return Local("/vm/#1/cfgPath") != "/vms/vm1/vm1.cfg"; }));

    cnx.reset();
    EXPECT_EQ(Local("/rmtDb/#1/"), "<unset>");
    EXPECT_EQ(LocalConnections(), 0);
}

// A local key links to the VM process's own database; its subtrees come in at the same
// paths, its console subtree at the VM's path, and all of it goes with the object.
TEST_F(CnxTest, ALocalVMProcessIsLinkedMountedAndLeftAgain)
{
    // Has to come before the connect, which is when the daemon starts the VM process.
    UseVMProcess({"ombrix.test.question=Keep the changes?"});
    std::string cfg = home.dir().write("vms/web/web.rux", "config.version = \"8\"\n");
    MakeCnx(cui::ServerKey());
    ASSERT_NO_THROW(cnx->Connect(utf::string(""), 0, utf::string(cfg.c_str()),
                                 utf::string("/vm/#7/"), true, 0));
    ASSERT_FALSE(cnx->GetCnxPath().empty());
    EXPECT_TRUE(cnx->IsSecure());
    EXPECT_EQ(LocalConnections(), 1);

    // The VM's name in the process's own tree. MountVM brings it in under this same path, while
    // the console subtree below goes to /vm/#7/, the path given at the connect.
    const std::string vm = "/vm/#_RUX/";
    Outcome mountVM;
    cnx->MountVM(utf::string(vm.c_str()), mountVM.Done(), mountVM.Error());
    ASSERT_TRUE(RunUntilSeen(mountVM, 1));
    ASSERT_EQ(mountVM.seen[0], "done");
    // Read without turning the loop again: once MountVM has reported done, the values of the
    // subtree are already in place.
    EXPECT_EQ(Local(vm + "cfgPath"), cfg);
    EXPECT_EQ(Local(vm + "rux/execState/val"), "poweredOff");
    EXPECT_EQ(Local(vm + "status"), "stopped");
    EXPECT_EQ(LocalCount(vm + "msg/event/#/"), 1);
    EXPECT_EQ(LocalCount(vm + "led/cpu/#/"), 1);

    // The console subtree of the process's own tree, below the VM's path of this UI.
    Outcome mountMKS;
    cnx->MountMKS(utf::string("/vm/#7/"), mountMKS.Done(), mountMKS.Error());
    ASSERT_TRUE(RunUntilSeen(mountMKS, 1));
    ASSERT_EQ(mountMKS.seen[0], "done");
    // The request goes out through the mounted console subtree and the changed value comes back
    // through it, so this covers both directions of the mount.
    rpc::Req fullScreen = mgr->NewReq(utf::string("/vm/#7/mks/windowState/req/#/"));
    fullScreen.In("val") = utf::string("fullScreen");
    fullScreen->Invoke();
    ASSERT_TRUE(RunUntil([&] { return Local("/vm/#7/mks/windowState/val") == "fullScreen"; }));

    Outcome unmountMKS;
    // Takes away the console subtree alone. The link and the VM's mount stay, and the latter is
    // unmounted separately below.
    cnx->UnmountMKS(utf::string("/vm/#7/"), unmountMKS.Done(), unmountMKS.Error());
    ASSERT_TRUE(RunUntilSeen(unmountMKS, 1));
    EXPECT_EQ(unmountMKS.seen[0], "done");
    ASSERT_TRUE(RunUntil([&] { return Local("/vm/#7/mks/windowState/val") != "fullScreen"; }));
    Outcome unmountVM;
    cnx->UnmountVM(utf::string(vm.c_str()), unmountVM.Done(), unmountVM.Error());
    ASSERT_TRUE(RunUntilSeen(unmountVM, 1));
    EXPECT_EQ(unmountVM.seen[0], "done");
    ASSERT_TRUE(RunUntil([&] { return Local(vm + "cfgPath") != cfg; }));

    // Mounted again, then left by destruction: the local tree is emptied.
    Outcome again;
    cnx->MountVM(utf::string(vm.c_str()), again.Done(), again.Error());
    ASSERT_TRUE(RunUntilSeen(again, 1));
    ASSERT_EQ(again.seen[0], "done");
    // Makes sure that the value is there again, without which the check after the destruction
    // would hold for a mount that never worked.
    ASSERT_EQ(Local(vm + "cfgPath"), cfg);
    cnx.reset();
    EXPECT_EQ(Dudo_IsUnset(raw, (vm + "cfgPath").c_str()), 1);
    EXPECT_EQ(LocalConnections(), 0);
}

TEST_F(CnxTest, AServerWithoutHostsAnswersTheQueryWithAnEmptyList)
{
    // Replaces the daemon from SetUp before the connect, so that the server it starts has no
    // hosts.
    UseDaemon("--peer-arg --no-hosts");
    MakeCnx(cui::ServerKey());
    Outcome linked;
    cnx->ConnectServer(linked.Done(), linked.Error());
    ASSERT_TRUE(RunUntilSeen(linked, 1));
    ASSERT_EQ(linked.seen[0], "done");
    Outcome hosts;
    cnx->QueryHosts(hosts.Hosts(), hosts.Error());
    ASSERT_TRUE(RunUntilSeen(hosts, 1));
    // Having no hosts is an answer and not a failure: the hosts slot runs once with an empty list,
    // and the error slot stays silent.
    EXPECT_EQ(hosts.seen, std::vector<std::string>{"hosts"});
}

TEST_F(CnxTest, AServerThatCannotBeReachedReportsThroughTheErrorSlot)
{
    CnxResetAuthdPath();
    // Nothing creates a file of this name in the test's directory, so there is no daemon to start.
    Cnx_SetAuthdPath(dir.file("no-daemon").c_str());
    MakeCnx(cui::ServerKey());
    Outcome linked;
    cnx->ConnectServer(linked.Done(), linked.Error());
    // Checked without a loop turn: the error slot has to run before ConnectServer returns. A
    // caller must therefore be ready for its error slot within the call.
    ASSERT_EQ(linked.seen.size(), 1u);
    // Tests for the prefix only, as the code and the text of the error are left open here.
    EXPECT_EQ(linked.seen[0].rfind("error ", 0), 0u) << linked.seen[0];
    EXPECT_TRUE(cnx->GetCnxPath().empty());
}

}  // namespace
