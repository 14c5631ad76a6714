// The VM client's connect steps and whole server sessions against a live server database.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "vmclientLiveFixture.h"
#include "vmhsInt.h"

namespace {

TEST_F(VMClientLiveTest, ConnectServerAttachesTheSocketAsASubscriber)
{
    char cnxPath[DUDO_PATH_BUF_SIZE] = "";
    Bool usesSSL = TRUE;
    char *error = NULL;
    ASSERT_EQ(DUDO_S_OK, VMClient_ConnectServer(ctx, poll, "vmcnx://srv:903/x", "joe", "pw",
                                                cnxPath, &usesSSL, &error));
    EXPECT_STREQ(cnxPath, "/db/connection/#1/");
    EXPECT_FALSE(usesSSL);
    EXPECT_EQ(error, nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].host, "srv");
    EXPECT_EQ(calls[0].port, 903);
    EXPECT_EQ(calls[0].service, "server-dudo");
    EXPECT_EQ(calls[0].cfgPath, "-");
    char type[16] = "";
    EXPECT_EQ(DUDO_S_OK, Dudo_Get(ctx, "/db/connection/#1/type", type, sizeof type));
    EXPECT_STREQ(type, "sub");
    EXPECT_TRUE(WaitForServerConnections(1));
    EXPECT_EQ(DUDO_S_OK, DudoCnx_RemoveConnection(db, cnxPath));
    EXPECT_TRUE(WaitForServerConnections(0));  // the server sees the hang-up
}

TEST_F(VMClientLiveTest, ConnectServerRefusesABadPortWithoutConnecting)
{
    char cnxPath[DUDO_PATH_BUF_SIZE] = "";
    char *error = NULL;
    EXPECT_EQ(DUDO_E_MESSAGE, VMClient_ConnectServer(ctx, poll, "vmcnx://srv:70000/", "joe", "pw",
                                                     cnxPath, NULL, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "Invalid port in 'vmcnx://srv:70000/'\n");
    free(error);
    EXPECT_TRUE(calls.empty());
}

TEST_F(VMClientLiveTest, ConnectRUXTriesTheLocalDaemonThenTheHost)
{
    failLocal = true;
    char cnxPath[DUDO_PATH_BUF_SIZE] = "";
    char *error = NULL;
    ASSERT_EQ(DUDO_S_OK, VMClient_ConnectRUX("server.example", 0, NULL, "/vms/a.cfg", "joe", "pw",
                                             NULL, ctx, poll, cnxPath, &error));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].host, "-");
    EXPECT_EQ(calls[1].host, "server.example");
    EXPECT_EQ(calls[1].service, "rux-dudo");
    EXPECT_EQ(calls[1].cfgPath, "/vms/a.cfg");
    EXPECT_STREQ(cnxPath, "/db/connection/#1/");
    EXPECT_TRUE(WaitForServerConnections(1));
    free(error);
}

TEST_F(VMClientLiveTest, ConnectRUXReportsTheLastFailure)
{
    failLocal = failRemote = true;
    char cnxPath[DUDO_PATH_BUF_SIZE] = "";
    char *error = strdup("earlier");
    EXPECT_EQ(DUDO_E_NO_PEER, VMClient_ConnectRUX("server.example", 0, NULL, "/vms/a.cfg", "joe",
                                                  "pw", NULL, ctx, poll, cnxPath, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "host unreachable");
    free(error);
}

// The daemon asked for SSL: the session is encrypted and the peer verified before DUDO runs.
class VMClientSSLTest : public VMClientLiveTest {
protected:
    void SetUp() override
    {
        VMClientLiveTest::SetUp();
        SSL_Init(NULL, NULL, NULL);
        SSL_SetCerts(cert.certFile.c_str(), cert.keyFile.c_str());
        sslServer = true;
        failLocal = true;
    }
    void TearDown() override
    {
        if (acceptor.joinable()) {
            acceptor.join();
        }
        VMClientLiveTest::TearDown();
        SSL_Exit();
    }
    ombrix::test::TestCert cert;
};

TEST_F(VMClientSSLTest, ARuxConnectionTheDaemonAsksToBeSSLRunsOverSSL)
{
    SSLVerifyParam params = {};
    snprintf(params.hostName, sizeof params.hostName, "localhost");
    snprintf(params.thumbprintString, sizeof params.thumbprintString, "%s",
             cert.OpensslThumbprint().c_str());
    char cnxPath[DUDO_PATH_BUF_SIZE] = "";
    char *error = NULL;
    ASSERT_EQ(DUDO_S_OK, VMClient_ConnectRUX("localhost", 0, &params, "/vms/a.cfg", "joe", "pw",
                                             NULL, ctx, poll, cnxPath, &error))
        << (error != NULL ? error : "");
    acceptor.join();
    EXPECT_TRUE(WaitForServerConnections(1));  // the versions were exchanged over SSL
    free(error);
}

TEST_F(VMClientSSLTest, APeerWithTheWrongCertificateIsRefused)
{
    SSLVerifyParam params = {};
    snprintf(params.hostName, sizeof params.hostName, "localhost");
    snprintf(params.thumbprintString, sizeof params.thumbprintString,
             "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33");
    char cnxPath[DUDO_PATH_BUF_SIZE] = "";
    char *error = NULL;
    EXPECT_EQ(DUDO_E_MESSAGE, VMClient_ConnectRUX("localhost", 0, &params, "/vms/a.cfg", "joe",
                                                  "pw", NULL, ctx, poll, cnxPath, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_STRNE(error, "");
    free(error);
    acceptor.join();
    EXPECT_EQ(ServerConnections(), 0);
    int32 local = -1;
    Dudo_GetArrayCount(ctx, "/db/connection/#/", &local);
    EXPECT_EQ(local, 0);
}

TEST(VMClientCnxConnectTest, ADaemonThatCannotBeReachedGivesItsText)
{
    ombrix::test::RefusingPort refusing;
    int port = refusing.port();
    VMClientCnxInfo info;
    char *error = NULL;
    DudoRet ret = VMClientCnxConnect("127.0.0.1", port, NULL, "server-dudo", NULL, "joe", "pw",
                                     &info, &error);
    EXPECT_EQ(ret, DUDO_E_MESSAGE);
    EXPECT_EQ(info.socket, -1);
    ASSERT_NE(error, nullptr);
    EXPECT_STRNE(error, "");
    free(error);
}

TEST_F(VMClientSessionTest, ConnectLoadsTheHostsAndReusesTheConnection)
{
    char first[DUDO_PATH_BUF_SIZE] = "";
    char second[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMClient_Connect(client, "srv", "joe", "pw", first));
    ASSERT_EQ(DUDO_S_OK, VMClient_Connect(client, "SRV", "JOE", "pw", second));
    EXPECT_STREQ(first, second);
    EXPECT_EQ(calls.size(), 1u);
    VMClientHostEntry *hosts = NULL;
    ASSERT_EQ(DUDO_S_OK, VMClient_GetHosts(client, first, &hosts));
    ASSERT_NE(hosts, nullptr);
    EXPECT_STREQ(hosts->path, "/host2/#a/");
    EXPECT_STREQ(hosts->hostname, "server.example");
    VMClient_FreeHostEntries(hosts);
}

TEST_F(VMClientSessionTest, AServerWithoutCommandsLeavesNoConnection)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(serverCtx, "/db/info/cmdEnabled", FALSE));
    char cnx[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_E_MESSAGE, VMClient_Connect(client, "srv", "joe", "pw", cnx));
    EXPECT_STREQ(VMClient_GetLastError(client),
                 "The remote server is not properly configured or is in a bad state");
    EXPECT_TRUE(WaitForServerConnections(0));
    int32 local = -1;
    Dudo_GetArrayCount(ctx, "/db/connection/#/", &local);
    EXPECT_EQ(local, 0);
}

TEST_F(VMClientSessionTest, OpenCloseAndDisconnectMoveTheVMSubtrees)
{
    char cnx[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMClient_Connect(client, "srv", "joe", "pw", cnx));
    ASSERT_EQ(DUDO_S_OK, VMClient_QueryVMs(client, VMClientFindHost(client, cnx)));
    ASSERT_EQ(DUDO_S_OK, VMClient_OpenRemoteVM(client, cnx, "/vm/#5/"));
    EXPECT_EQ(Local("/vm/#5/rux/execState/val"), "poweredOn");
    EXPECT_EQ(Local("/vm/#5/cfgPath"), "/vms/web.cfg");
    EXPECT_EQ(Local("/host2/#a/info/hostname"), "server.example");
    ASSERT_EQ(DUDO_S_OK, VMClient_CloseVM(client, "/vm/#5/", TRUE));
    EXPECT_EQ(Local("/vm/#5/cfgPath"), "");
    ASSERT_EQ(DUDO_S_OK, VMClient_OpenRemoteVM(client, cnx, "/vm/#5/"));
    // A local VM managed by the client goes with the disconnect as well.
    std::string cfg = home.dir().write("vms/a/a.rux", "config.version = \"8\"\n");
    char local[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMClient_ManageVM(client, cfg.c_str(), 0, 0, local));
    EXPECT_EQ(DUDO_S_OK, VMClient_Disconnect(client, cnx));
    EXPECT_EQ(OffRBTree_Count(client->vms), 0);
    // The host services' sweep on the loop removes the local VM's tree.
    std::string localCfg = std::string(local) + "cfgPath";
    for (int i = 0; i < 500 && Local(localCfg.c_str()) != ""; i++) {
        usleep(10000);
    }
    EXPECT_EQ(Local(localCfg.c_str()), "");
    EXPECT_EQ(Local("/vm/#5/cfgPath"), "");
    EXPECT_EQ(Local("/host2/#a/info/hostname"), "");
    EXPECT_TRUE(WaitForServerConnections(0));
}

// A local VM managed through the client is powered on and off by its host services: the VM
// process is started, mounted and left again.
TEST_F(VMClientSessionTest, ALocalVMRunsThroughTheClientsHostServices)
{
    std::string cfg = home.dir().write("vms/a/a.rux", "config.version = \"8\"\n");
    char root[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMClient_ManageVM(client, cfg.c_str(), 0, 0, root));
    std::string vm = root;
    auto power = [&](const char *op) {
        char rel[DUDO_PATH_BUF_SIZE];
        char cmd[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, (vm + "cmd/##").c_str(), rel));
        EXPECT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, cmd));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (std::string(cmd) + "op").c_str(), op));
        return std::string(cmd);
    };
    auto waitFor = [&](const std::string &path, const std::string &value) {
        for (int i = 0; i < 2000 && Local(path.c_str()) != value; i++) {
            usleep(10000);
        }
        return Local(path.c_str()) == value;
    };
    std::string on = power("powerOn");
    ASSERT_TRUE(waitFor(on + "status", "done")) << Local((on + "status/error/errMsg").c_str());
    ASSERT_TRUE(waitFor(vm + "vmstate", "online"));
    EXPECT_EQ(Local((vm + "rux/execState/val").c_str()), "poweredOn");
    std::string off = power("powerOff");
    ASSERT_TRUE(waitFor(off + "status", "done"));
    ASSERT_TRUE(waitFor(vm + "vmstate", "offline"));
    EXPECT_TRUE(waitFor(vm + "ruxMounted", "0"));  // the file-backed tree is back
    PauseMainLoop();  // the unmount's last steps run there
}

TEST_F(VMClientSessionTest, AServerWithoutTheHostTreeGivesNoPeer)
{
    DudoDbH legacy = NULL;
    // A server that never declared "/host2/#" answers the host query with -2.
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&legacy));
    std::swap(serverDb, legacy);
    DudoCtxH legacyCtx = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(serverDb, &legacyCtx));
    DudoCmdModule *legacyModule = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCmdModule(legacyCtx, serverPoll, &legacyModule));
    char cnx[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_E_NO_PEER, VMClient_Connect(client, "old", "joe", "pw", cnx));
    for (const std::string &path : serverCnxs) {
        DudoCnx_RemoveConnection(serverDb, path.c_str());
    }
    serverCnxs.clear();
    Dudo_FreeCmdModule(legacyModule);
    Dudo_FreeCtx(legacyCtx);
    std::swap(serverDb, legacy);
    Dudo_ReleaseDb(legacy);
}

}  // namespace

namespace {

// A daemon on the loopback address that sends one text, then takes in whatever the client
// sends until it hangs up.
struct OneShotDaemon {
    explicit OneShotDaemon(const std::string &text)
    {
        listener = ombrix::test::ListenLoopback(&port);
        thread = std::thread([this, text] {
            int fd = accept(listener, NULL, NULL);
            if (fd < 0) {
                return;
            }
            ombrix::test::WriteAll(fd, text);
            char buf[256];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                received.append(buf, (size_t)n);
            }
            close(fd);
        });
    }
    ~OneShotDaemon()
    {
        if (thread.joinable()) {
            Finish();
        }
    }
    // What the client sent, once it hung up.
    const std::string &Finish()
    {
        thread.join();
        close(listener);
        return received;
    }
    int port = 0;
    int listener = -1;
    std::thread thread;
    std::string received;
};

// A daemon that answers nonsense is no valid peer; one on another host that leaves SSL out of
// its greeting is refused before the credentials are sent.
TEST(VMClientCnxConnectTest, DaemonsThatFailTheGreeting)
{
    struct Case {
        const char *greeting;
        DudoRet expected;
        const char *error;  // NULL: any text
    } cases[] = {
        {"this is no greeting\r\n", DUDO_E_NO_PEER, NULL},
        {"220 Ombrix Authentication Daemon Version 1.10\r\n", DUDO_E_MESSAGE,
         "server does not offer SSL"},
    };
    for (const auto &c : cases) {
        OneShotDaemon daemon(c.greeting);
        ASSERT_GE(daemon.listener, 0);
        VMClientCnxInfo info;
        char *error = NULL;
        DudoRet ret = VMClientCnxConnect("127.0.0.1", daemon.port, NULL, "server-dudo", NULL, "joe",
                                         "secret", &info, &error);
        const std::string &received = daemon.Finish();
        EXPECT_EQ(ret, c.expected) << c.greeting;
        EXPECT_EQ(info.socket, -1) << c.greeting;
        ASSERT_NE(error, nullptr) << c.greeting;
        if (c.error != NULL) {
            EXPECT_STREQ(error, c.error);
        }
        free(error);
        EXPECT_EQ(received.find("secret"), std::string::npos) << received;
        EXPECT_EQ(received.find("PAS"), std::string::npos) << received;
    }
}

}  // namespace
