// The run folder's links and sockets, descriptor passing, the direct server-daemon connection,
// the "configFile" link, configuration locks and the choice of the daemon's path.

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cnx.h"
#include "cnxInt.h"
#include "cnxPeer.h"
#include "cnxUnix.h"
#include "hostinfo.h"
#include "locations.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// The digest as md5sum(1) prints it.
std::string Md5Hex(const std::string &text)
{
    TempDir dir;
    std::string file = dir.write("in", text);
    return CommandOutput("md5sum < '" + file + "'").substr(0, 32);
}

std::string Hash(const std::string &cfgPath)
{
    char hash[CNXUNIX_HASH_LEN + 1];
    CnxUnixHashCfg(cfgPath.c_str(), hash);
    return hash;
}

std::string Take(char *text)
{
    return ombrix::test::TakeString(text, "");
}

// A sandbox whose user's scope holds the links of the tests' VMs, and whose shared run folder
// those of the server daemon.
class RunFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        run_ = home_.path() + "/var/run/ombrix";
        std::filesystem::create_directories(run_);
        scope_ = Take(Location_UserScope(TRUE));
        ASSERT_FALSE(scope_.empty());
    }
    void TearDown() override
    {
        cnxPassFdTimeoutMs = 20000;
        CnxResetAuthdPath();
    }

    // Makes scope/linkName (or folder/linkName) point to a new socket directory and returns the
    // directory.
    std::string MakeSocketDir(const std::string &linkName, const std::string &folder = "")
    {
        std::string dir = home_.dir().file("sockets-" + std::to_string(++dirs_));
        mkdir(dir.c_str(), 0755);
        EXPECT_EQ(symlink(dir.c_str(), ((folder.empty() ? scope_ : folder) + "/" + linkName).c_str()), 0);
        return dir;
    }

    SandboxHome home_;
    std::string run_;
    std::string scope_;
    int dirs_ = 0;
};

TEST(CnxUnixHash, CanonicalPathOrTheLiteralName)
{
    TempDir dir;
    std::string cfg = dir.write("vm/a.cfg", "x");
    std::string real = Take(realpath(cfg.c_str(), NULL));
    std::string link = dir.file("link.cfg");
    ASSERT_EQ(symlink(cfg.c_str(), link.c_str()), 0);

    EXPECT_EQ(Hash(cfg), Md5Hex(real));
    EXPECT_EQ(Hash(link), Hash(cfg));
    EXPECT_EQ(Hash(dir.file("vm/../vm/a.cfg")), Hash(cfg));
    EXPECT_EQ(Hash("/no/such/vm.cfg"), Md5Hex("/no/such/vm.cfg"));
    EXPECT_EQ(Hash("ombrix-serverd"), Md5Hex("ombrix-serverd"));
}

TEST_F(RunFolderTest, LinkNamesOfAConfiguration)
{
    std::string hash = Md5Hex("/vm/a.cfg");
    EXPECT_EQ(Take(CnxUnix_CfgDir("/vm/a.cfg", 0)), scope_ + "/" + hash);
    EXPECT_EQ(Take(CnxUnix_CfgDir("/vm/a.cfg", 1)), scope_ + "/" + hash + ".1");
    EXPECT_EQ(Take(CnxUnix_CfgDir(CNXUNIX_SERVERD_NAME, 0)),
              run_ + "/" + Md5Hex(CNXUNIX_SERVERD_NAME));
    EXPECT_EQ(CnxUnix_CfgDir("/vm/a.cfg", 2), nullptr);
    char path[256];
    CnxUnix_ConfigFilePath("/run/dir", path);
    EXPECT_STREQ(path, "/run/dir/configFile");
}

TEST_F(RunFolderTest, ModeZeroFallsBackToThePercentEncodedLink)
{
    const char *cfg = "/vm dir/a.cfg";
    std::string dir = MakeSocketDir("%2fvm%20dir%2fa%2ecfg");
    std::string socketPath = dir + "/mks";
    PeerProcess peer({"--unix", socketPath});
    ASSERT_EQ(peer.firstLine(), "ready");

    int sock = CnxUnix_ConnectSocket(cfg, "mks");
    EXPECT_GE(sock, 0);
    if (sock >= 0) {
        close(sock);
    }
    // Mode 1 has no fallback.
    EXPECT_EQ(CnxUnixConnectToSocket(cfg, "mks", 1, AF_UNIX), -1);
    EXPECT_EQ(CnxUnixConnectToSocket(NULL, "mks", 0, AF_UNIX), -2);
    // A link to a folder without the socket.
    EXPECT_EQ(CnxUnixConnectToSocket(cfg, "other", 0, AF_UNIX), -1);
}

TEST_F(RunFolderTest, ConnectPathReadsThePeersPidOrTimesOut)
{
    std::string dir = MakeSocketDir(Md5Hex("/vm/a.cfg"));
    PeerProcess peer({"--unix", dir + "/mks"});
    int sock = CnxUnix_ConnectPath("/vm/a.cfg", "mks", 5);
    EXPECT_GE(sock, 0);
    if (sock >= 0) {
        close(sock);
    }

    PeerProcess silent({"--unix", dir + "/quiet", "--no-pid"});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CnxUnix_ConnectPath("/vm/a.cfg", "quiet", 1), -2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(CnxUnix_ConnectPath("/vm/a.cfg", "missing", 1), -2);
}

// A listener of another user in the VM's place: it gets no read of the pid, and the connect
// fails as for a VM that is not running.
TEST_F(RunFolderTest, ConnectPathRefusesAPeerOfAnotherUser)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a listener as another user";
    }
    std::string dir = MakeSocketDir(Md5Hex("/vm/a.cfg"));
    std::string path = dir + "/testAutomation-fd";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        close(ready[0]);
        // Bound here, listening as the other user: a listener's credentials are taken when it
        // starts to listen.
        int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, path.c_str());
        if (bind(listener, (struct sockaddr *)&addr, sizeof addr) != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0 || listen(listener, 4) != 0) {
            _exit(1);
        }
        char byte = 1;
        (void)!write(ready[1], &byte, 1);
        for (;;) {
            int fd = accept(listener, NULL, NULL);
            int32 pid = getpid();
            (void)!write(fd, &pid, sizeof pid);
        }
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);

    EXPECT_EQ(CnxUnix_ConnectPath("/vm/a.cfg", "testAutomation-fd", 2), -2);
    // The same socket is usable once a process of ours stands behind it.
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    unlink(path.c_str());
    PeerProcess ours({"--unix", path});
    int sock = CnxUnix_ConnectPath("/vm/a.cfg", "testAutomation-fd", 5);
    EXPECT_GE(sock, 0);
    if (sock >= 0) {
        close(sock);
    }
}

TEST_F(RunFolderTest, PassedDescriptorCarriesTheConnectionData)
{
    std::string dir = MakeSocketDir(Md5Hex("/vm/a.cfg"));
    std::string log = home_.dir().file("peer.log");
    PeerProcess peer({"--unix", dir + "/mks", "--log", log, "--ack-byte", "200"});
    std::string user = Take(Hostinfo_GetUser());

    struct {
        const char *peer;
        Bool ssl, proxy;
        const char *extra;
        std::string data;
    } cases[] = {
        {NULL, FALSE, FALSE, NULL, user + "|local|||"},
        {"10.0.0.7", TRUE, TRUE, "x=1", user + "|10.0.0.7|SSL|PROXY|x=1"},
    };
    for (const auto &c : cases) {
        int sock = CnxUnix_ConnectPath("/vm/a.cfg", "mks", 5);
        ASSERT_GE(sock, 0);
        int a, b;
        ASSERT_TRUE(CnxUnix_SocketPair(&a, &b));
        EXPECT_EQ(CnxUnix_PassFD(sock, a, c.peer, c.ssl, c.proxy, c.extra), 0);
        close(a);
        EXPECT_NE(WaitForText(log, "DATA " + c.data + "\n").find("DATA " + c.data + "\n"),
                  std::string::npos);
        EXPECT_EQ(EchoThrough(b, "over the passed end"), "over the passed end");
        close(b);
        close(sock);
    }
    EXPECT_NE(ReadFile(log).find("FD byte=0 passed"), std::string::npos);
}

TEST_F(RunFolderTest, OversizeConnectionDataIsRefusedBeforeAnythingIsSent)
{
    std::string dir = MakeSocketDir(Md5Hex("/vm/a.cfg"));
    std::string log = home_.dir().file("peer.log");
    PeerProcess peer({"--unix", dir + "/mks", "--log", log});
    int sock = CnxUnix_ConnectPath("/vm/a.cfg", "mks", 5);
    ASSERT_GE(sock, 0);
    int a, b;
    ASSERT_TRUE(CnxUnix_SocketPair(&a, &b));
    std::string extra(CNXUNIX_CONNECTION_DATA_MAX, 'e');
    EXPECT_EQ(CnxUnix_PassFD(sock, a, NULL, FALSE, FALSE, extra.c_str()), -1);
    close(a);
    close(b);
    close(sock);
    EXPECT_NE(WaitForText(log, "NO FD").find("NO FD"), std::string::npos);
}

TEST_F(RunFolderTest, PeerThatNeverAcknowledgesFails)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int a, b;
    ASSERT_TRUE(CnxUnix_SocketPair(&a, &b));
    cnxPassFdTimeoutMs = 100;
    EXPECT_EQ(CnxUnix_PassFD(pair[0], a, NULL, FALSE, FALSE, NULL), -1);
    close(pair[1]);  // and one that hangs up instead
    EXPECT_EQ(CnxUnix_PassFD(pair[0], a, NULL, FALSE, FALSE, NULL), -1);
    close(pair[0]);
    close(a);
    close(b);
}

TEST_F(RunFolderTest, DirectServerDaemonConnection)
{
    std::string dir = MakeSocketDir(Md5Hex(CNXUNIX_SERVERD_NAME), run_);
    std::string log = home_.dir().file("peer.log");
    PeerProcess peer({"--unix", dir + "/server-dudo-fd", "--log", log});

    CnxAuthParams *params = CnxUtil_NewDirectAuthParams("server-dudo");
    CnxConnection *conn = Cnx_NewConnection();
    ASSERT_TRUE(Cnx_Connect(params, conn)) << Cnx_GetErrorText(conn);
    EXPECT_EQ(Cnx_GetMKSDisplayProtocols(conn), 2);
    EXPECT_EQ(EchoThrough(conn->fd, "direct"), "direct");
    Cnx_FreeConnection(conn);

    // No socket for another service.
    CnxUtil_SetConnecteeServerd(params, "other");
    conn = Cnx_NewConnection();
    EXPECT_FALSE(Cnx_Connect(params, conn));
    EXPECT_EQ(conn->errorCode, CNX_ERR_NETWORK);
    EXPECT_STREQ(conn->errorText, "Failed to connect to serverd's socket.");
    Cnx_FreeConnection(conn);
    CnxUtil_FreeAuthParams(params);
}

TEST_F(RunFolderTest, ConfigLinkIsMadeAndRemovedInsideTheSocketFolder)
{
    std::string cfg = home_.dir().write("vm/a.cfg", "x");
    std::string dir = MakeSocketDir(Hash(cfg));
    std::string link = dir + "/configFile";

    EXPECT_TRUE(CnxUnix_SetConfigLink(cfg.c_str(), TRUE));
    EXPECT_EQ(Take(realpath(link.c_str(), NULL)), Take(realpath(cfg.c_str(), NULL)));
    EXPECT_FALSE(CnxUnix_SetConfigLink(cfg.c_str(), TRUE));  // already there
    EXPECT_TRUE(CnxUnix_SetConfigLink(cfg.c_str(), FALSE));
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    EXPECT_FALSE(CnxUnix_SetConfigLink(cfg.c_str(), FALSE));

    // Only a link is removed.
    home_.dir().write("sockets-1/configFile", "a file");
    EXPECT_FALSE(CnxUnix_SetConfigLink(cfg.c_str(), FALSE));
    EXPECT_EQ(ReadFile(link), "a file");

    EXPECT_FALSE(CnxUnix_SetConfigLink(home_.dir().file("vm/none.cfg").c_str(), TRUE));
}

TEST_F(RunFolderTest, ConfigLinkRefusesFoldersOfOthersAndLinkedFolders)
{
    std::string cfg = home_.dir().write("vm/a.cfg", "x");
    // The run-folder link points to a link to the real folder.
    std::string real = home_.dir().file("real");
    mkdir(real.c_str(), 0755);
    std::string hop = home_.dir().file("hop");
    ASSERT_EQ(symlink(real.c_str(), hop.c_str()), 0);
    ASSERT_EQ(symlink(hop.c_str(), (scope_ + "/" + Hash(cfg)).c_str()), 0);
    EXPECT_FALSE(CnxUnix_SetConfigLink(cfg.c_str(), TRUE));
    struct stat st;
    EXPECT_NE(lstat((real + "/configFile").c_str(), &st), 0);

    if (getuid() == 0) {
        unlink((scope_ + "/" + Hash(cfg)).c_str());
        ASSERT_EQ(chown(real.c_str(), 12345, 12345), 0);
        ASSERT_EQ(symlink(real.c_str(), (scope_ + "/" + Hash(cfg)).c_str()), 0);
        EXPECT_FALSE(CnxUnix_SetConfigLink(cfg.c_str(), TRUE));
        EXPECT_NE(lstat((real + "/configFile").c_str(), &st), 0);
    }
}

TEST_F(RunFolderTest, ConfigLocks)
{
    const char *cfg = "/vm/a.cfg";
    void *token = CnxUnix_LockConfig(cfg, 1);
    ASSERT_NE(token, nullptr);
    struct stat st;
    EXPECT_EQ(stat((scope_ + "/authd_" + Md5Hex(cfg) + ".lck").c_str(), &st), 0);
    EXPECT_TRUE(CnxUnix_UnlockConfig(cfg, token));
}

/*
 * The daemon's path.
 */

TEST_F(RunFolderTest, DaemonPathFromTheOverrideOrTheHostConfiguration)
{
    std::string script = WriteLocalDaemon(home_.dir(), "");
    CnxResetAuthdPath();
    Cnx_SetAuthdPath(script.c_str());
    EXPECT_EQ(std::string(CnxAuthdPath()), script);
    Cnx_SetAuthdPath("/elsewhere");
    EXPECT_EQ(std::string(CnxAuthdPath()), script);  // kept for the process

    std::string configured = WriteLocalDaemon(home_.dir(), "", "other-log");
    home_.dir().write("Library/Application Support/Ombrix Halvar/config",
                      "authd.fullpath = \"" + configured + "\"\n");
    CnxResetAuthdPath();
    EXPECT_EQ(std::string(CnxAuthdPath()), configured);

    home_.dir().write("Library/Application Support/Ombrix Halvar/config", "");
    CnxResetAuthdPath();
    EXPECT_EQ(std::string(CnxAuthdPath()),
              home_.path() + "/Library/Application Support/Ombrix Halvar/ombrix-authd");
}

TEST_F(RunFolderTest, DevelopmentTreeIsIgnoredWithPrivileges)
{
    std::string tree = home_.dir().file("tree");
    std::string daemon = home_.dir().write("tree/build/obj/prod/ombrix-authd", "#!/bin/sh\n");
    chmod(daemon.c_str(), 0755);
    chmod(home_.path().c_str(), 0755);
    ScopedEnv vmTree("VMTREE", tree.c_str());
    ScopedEnv vmBld("VMBLD", "obj");
    ScopedEnv vmProd("VMPROD", "prod");

    CnxResetAuthdPath();
    if (geteuid() == 0) {
        EXPECT_NE(std::string(CnxAuthdPath()), daemon);
    }
    int status = RunUnprivileged([&] {
        CnxResetAuthdPath();
        return std::string(CnxAuthdPath()) == daemon ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
