// The VM client against a server database over a socket pair: the server side is a publishing
// connection served by the default event loop on a thread, and the connect step hands the
// client the other end of the pair.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dudoCnx.h"
#include "dudoPipe_Streams.h"
#include "netTestSupport.h"
#include "onPoll.h"
#include "pollDefault.h"
#include "vmclientFixture.h"

#include "dudoCmdMod.h"

namespace {

struct ConnectCall {
    std::string host, service, cfgPath;
    int port;
};

class VMClientLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        gVMHS.Reset();
        current = this;
        VMClientSetCnxConnectFn(SocketPairConnect);
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_WAIT_CB_FN, (uintptr_t)OnWait));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&serverDb));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(serverDb, &serverCtx));
        Poll_InitDefaultLocked();
        poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
        ASSERT_NE(poll, nullptr);
        // The server has a loop of its own, as it would in its own process: a connection that
        // waits for its peer's answer holds its loop meanwhile.
        serverPoll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_IPC));
        ASSERT_NE(serverPoll, nullptr);
        for (PollClass pollClass : {POLL_CLASS_MAIN, POLL_CLASS_IPC}) {
            loops.emplace_back([this, pollClass] {
                while (!stop.load()) {
                    Bool exit = FALSE;
                    Poll_LoopTimeout(FALSE, &exit, pollClass, 20);
                }
            });
        }
    }
    void TearDown() override
    {
        VMClient_FreeVMClient(client, TRUE);
        for (const std::string &path : serverCnxs) {
            DudoCnx_RemoveConnection(serverDb, path.c_str());
        }
        stop = true;
        for (std::thread &loop : loops) {
            loop.join();
        }
        VMClientSetCnxConnectFn(NULL);
        char local[DUDO_PATH_BUF_SIZE];
        while (Dudo_GetFirstChild(ctx, "/db/connection/", local) == DUDO_S_OK) {
            char abs[DUDO_PATH_BUF_SIZE];
            Dudo_GetAbsPath(ctx, local, abs);
            if (!Dudo_IsArrayElementPath(abs) || DudoCnx_RemoveConnection(db, abs) != 0 ||
                Dudo_GetFirstChild(ctx, "/db/connection/", abs) != DUDO_S_OK ||
                strcmp(abs, local) == 0) {
                break;
            }
        }
        poll->Release(poll);
        serverPoll->Release(serverPoll);
        Poll_Exit();
        Dudo_FreeCtx(serverCtx);
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(serverDb);
        Dudo_ReleaseDb(db);
        current = NULL;
    }

    // Publishes the server database over one end of a new socket pair; the other end is
    // handed out (the caller owns it).
    int ServeOnPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            return -1;
        }
        if (!sslServer) {
            Publish(fds[1], FALSE);
        } else {
            acceptor = std::thread([this, fd = fds[1]] {
                SSLSock sock = SSL_New(fd, TRUE);
                if (SSL_Accept(sock) && SSL_CompleteAccept(sock)) {
                    Publish((intptr_t)sock, TRUE);
                } else {
                    SSL_Shutdown(sock);
                }
            });
        }
        return fds[0];
    }
    void Publish(intptr_t handle, Bool isSSL)
    {
        int fd = isSSL ? SSL_GetFd((SSLSock)handle) : (int)handle;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        IDudoPipe *pipe = DudoPipe_AllocOnStreams(handle, isSSL);
        ASSERT_NE(pipe, nullptr);
        pipe->AddRef(pipe);
        char path[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, Dudo_AddPipeCnx(serverDb, DUDO_CNX_PUB, pipe, serverPoll, path));
        pipe->Release(pipe);
        serverCnxs.push_back(path);
    }

    static DudoRet SocketPairConnect(const char *host, int port, SSLVerifyParam *,
                                     const char *service, const char *cfgPath, const char *,
                                     const char *, VMClientCnxInfo *info, char **errorText)
    {
        VMClientLiveTest *t = current;
        t->calls.push_back(
            {host != NULL ? host : "-", service, cfgPath != NULL ? cfgPath : "-", port});
        if (host == NULL && t->failLocal) {
            VMClientSetErrorText(errorText, "no local daemon");
            return DUDO_E_MESSAGE;
        }
        if (host != NULL && t->failRemote) {
            VMClientSetErrorText(errorText, "host unreachable");
            return DUDO_E_NO_PEER;
        }
        *info = {};
        info->socket = t->ServeOnPair();
        info->usesSSL = t->sslServer;
        snprintf(info->hostName, sizeof info->hostName, "%s", host != NULL ? host : "");
        info->displayProtocol = 1;
        return DUDO_S_OK;
    }

    static void OnWait(uintptr_t *waitArg)
    {
        usleep(2000);
        if (++current->waits > 5000) {  // about 10 s: give up rather than hang
            *waitArg = 0;
        }
    }

    int32 ServerConnections()
    {
        int32 count = -1;
        Dudo_GetArrayCount(serverCtx, "/db/connection/#/", &count);
        return count;
    }
    bool WaitForServerConnections(int32 count)
    {
        for (int i = 0; i < 500 && ServerConnections() != count; i++) {
            usleep(10000);
        }
        return ServerConnections() == count;
    }

    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    DudoDbH serverDb = NULL;
    DudoCtxH serverCtx = NULL;
    IDudoPoll *poll = NULL;
    IDudoPoll *serverPoll = NULL;
    VMClient *client = NULL;
    std::vector<std::thread> loops;
    std::thread acceptor;
    std::atomic<bool> stop{false};
    std::vector<std::string> serverCnxs;
    std::vector<ConnectCall> calls;
    bool failLocal = false;
    bool failRemote = false;
    bool sslServer = false;
    int waits = 0;
    static VMClientLiveTest *current;
};

VMClientLiveTest *VMClientLiveTest::current = NULL;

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
    ASSERT_EQ(DUDO_S_OK, VMClient_ConnectRUX("esx", 0, NULL, "/vms/a.cfg", "joe", "pw", NULL, ctx,
                                             poll, cnxPath, &error));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].host, "-");
    EXPECT_EQ(calls[1].host, "esx");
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
    EXPECT_EQ(DUDO_E_NO_PEER, VMClient_ConnectRUX("esx", 0, NULL, "/vms/a.cfg", "joe", "pw", NULL,
                                                  ctx, poll, cnxPath, &error));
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
    int port = ombrix::test::FreePort();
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

/*
 * Whole server sessions. The server publishes the host and VM trees and runs the
 * command-query module.
 */

class VMClientSessionTest : public VMClientLiveTest {
protected:
    void SetUp() override
    {
        VMClientLiveTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, VMHSDouble_DeclareTrees(serverDb));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCmdModule(serverCtx, serverPoll, &module));
        ServerSet("/host2/#a/info/hostname", "esx");
        ServerSet("/host2/#a/vms/list/#1/vm", "/vm/#5/");
        ServerSet("/host2/#a/vms/list/#1/name", "web");
        ServerSet("/host2/#a/vms/list/#1/canonicalCfgPath", "/vms/web.cfg");
        ServerSet("/host2/#a/vms/list/#1/execState", "poweredOn");
        ServerSet("/host2/#a/vms/registeredvms/#1", "/host2/#a/vms/list/#1/");
        ServerSet("/vm/#5/host", "/host2/#a/");
        ServerSet("/vm/#5/cfgPath", "/vms/web.cfg");
        ServerSet("/vm/#5/rux/cfgState/val/name", "web");
        ServerSet("/vm/#5/rux/state", "running");
        MakeClient();
    }
    void TearDown() override
    {
        if (module != NULL) {
            Dudo_FreeCmdModule(module);
        }
        VMClientLiveTest::TearDown();
    }
    void ServerSet(const char *path, const char *value)
    {
        ASSERT_GE(Dudo_Set(serverCtx, path, value), 0) << path;
    }
    void MakeClient()
    {
        ASSERT_EQ(DUDO_S_OK, VMClient_AllocVMClient(ctx, poll, 0, NULL, &client));
    }
    std::string Local(const char *path)
    {
        char value[DUDO_PATH_BUF_SIZE] = "";
        DudoRet ret = Dudo_Get(ctx, path, value, sizeof value);
        return ret < 0 ? "<error " + std::to_string(ret) + ">" : value;
    }
    DudoCmdModule *module = NULL;
};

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
    EXPECT_STREQ(hosts->hostname, "esx");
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
    EXPECT_EQ(Local("/vm/#5/rux/state"), "running");
    EXPECT_EQ(Local("/host2/#a/info/hostname"), "esx");
    ASSERT_EQ(DUDO_S_OK, VMClient_CloseVM(client, "/vm/#5/", TRUE));
    EXPECT_EQ(Local("/vm/#5/rux/state"), "");
    ASSERT_EQ(DUDO_S_OK, VMClient_OpenRemoteVM(client, cnx, "/vm/#5/"));
    ASSERT_EQ(DUDO_S_OK, VMClient_AddVM(client, "/vm/#1/", 0));
    EXPECT_EQ(DUDO_S_OK, VMClient_Disconnect(client, cnx));
    EXPECT_TRUE(gVMHS.Called("VMHS_UnmanageVM /vm/#1/ 1"));
    EXPECT_EQ(Local("/vm/#5/rux/state"), "");
    EXPECT_EQ(Local("/host2/#a/info/hostname"), "");
    EXPECT_TRUE(WaitForServerConnections(0));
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

TEST(VMClientCnxConnectTest, ADaemonThatAnswersNonsenseMeansNoValidPeer)
{
    int port = 0;
    int listener = ombrix::test::ListenLoopback(&port);
    ASSERT_GE(listener, 0);
    std::thread daemon([listener] {
        int fd = accept(listener, NULL, NULL);
        if (fd >= 0) {
            ombrix::test::WriteAll(fd, "this is no greeting\r\n");
            close(fd);
        }
    });
    VMClientCnxInfo info;
    char *error = NULL;
    DudoRet ret = VMClientCnxConnect("127.0.0.1", port, NULL, "server-dudo", NULL, "joe", "pw",
                                     &info, &error);
    daemon.join();
    close(listener);
    EXPECT_EQ(ret, DUDO_E_NO_PEER);
    EXPECT_EQ(info.socket, -1);
    ASSERT_NE(error, nullptr);
    free(error);
}

}  // namespace
