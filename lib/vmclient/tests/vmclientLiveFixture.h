// The VM client against a server database over socket pairs: the server side is a publishing
// connection served by its own event loop on a thread, and the connect step hands the client
// the other end of a pair.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dudoCmdMod.h"
#include "dudoCnx.h"
#include "dudoPipe_Streams.h"
#include "dudoSchemaTable.h"
#include "hostServicesSchema.h"
#include "netTestSupport.h"
#include "onPoll.h"
#include "pollDefault.h"
#include "vmclientFixture.h"

struct ConnectCall {
    std::string host, service, cfgPath;
    int port;
};

class VMClientLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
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
        StartLoop(POLL_CLASS_MAIN, &mainPause);
        StartLoop(POLL_CLASS_IPC, &serverPause);
    }
    // A thread turning the loop of one class; with a pause, the loop stands still while it is
    // asked to (and says so).
    struct LoopPause {
        std::atomic<bool> asked{false};
        std::atomic<bool> parked{false};
    };
    void StartLoop(PollClass pollClass, LoopPause *pause = NULL)
    {
        loops.emplace_back([this, pollClass, pause] {
            while (!stop.load()) {
                if (pause != NULL && pause->asked.load()) {
                    pause->parked = true;
                    usleep(1000);
                    continue;
                }
                if (pause != NULL) {
                    pause->parked = false;
                }
                Bool exit = FALSE;
                Poll_LoopTimeout(FALSE, &exit, pollClass, 20);
            }
        });
    }
    void PauseServer()
    {
        serverPause.asked = true;
        while (!serverPause.parked.load()) {
            usleep(1000);
        }
    }
    void ResumeServer() { serverPause.asked = false; }
    // Holds the main loop between two turns, so that what runs on it (the host services)
    // can be torn down from the test's thread.
    void PauseMainLoop()
    {
        mainPause.asked = true;
        while (!mainPause.parked.load()) {
            usleep(1000);
        }
    }
    void TearDown() override
    {
        // The host services are torn down on this thread, which turns their loop while it
        // waits, as the loop's own thread would in the product: that thread stands still
        // meanwhile, or its sweep would free them too.
        PauseMainLoop();
        VMClient_FreeVMClient(client, TRUE);
        for (const std::string &path : serverCnxs) {
            DudoCnx_RemoveConnection(serverDb, path.c_str());
        }
        stop = true;
        for (std::thread &loop : loops) {
            loop.join();
        }
        VMClientSetCnxConnectFn(NULL);
        for (int fd : consoleEnds) {
            if (fd != -1) {
                close(fd);
            }
        }
        RemoveConnections(db, ctx);
        poll->Release(poll);
        serverPoll->Release(serverPoll);
        Poll_Exit();
        Dudo_FreeCtx(serverCtx);
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(serverDb);
        Dudo_ReleaseDb(db);
        current = NULL;
    }

    // Removes every connection entry left in a database.
    static void RemoveConnections(DudoDbH db, DudoCtxH ctx)
    {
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
    // A console service socket: the test keeps the other end, which greets first.
    int ConsoleSocket()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return -1;
        }
        std::string greeting = "MKS " + std::to_string(consoleEnds.size() + 1) + "\n";
        if (write(fds[1], greeting.data(), greeting.size()) != (ssize_t)greeting.size()) {
            close(fds[1]);
            fds[1] = -1;
        }
        consoleEnds.push_back(fds[1]);
        return fds[0];
    }
    void Publish(intptr_t handle, Bool isSSL)
    {
        int fd = isSSL ? SSL_GetFd((SSLSock)handle) : (int)handle;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        serverFds.push_back(fd);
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
        std::lock_guard<std::mutex> hold(t->connectLock);  // clients may race on threads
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
        info->socket = strcmp(service, "mks") == 0 ? t->ConsoleSocket() : t->ServeOnPair();
        info->usesSSL = t->sslServer;
        snprintf(info->hostName, sizeof info->hostName, "%s", host != NULL ? host : "");
        info->displayProtocol = 1;
        return DUDO_S_OK;
    }

    // A wait turns the main loop itself while that loop's thread stands still, else sleeps.
    static void OnWait(uintptr_t *waitArg)
    {
        if (current->mainPause.parked.load()) {
            Bool exit = FALSE;
            Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 2);
        } else {
            usleep(2000);
        }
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

    ombrix::test::SandboxHome home;  // the client's host services keep their files there
    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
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
    std::vector<int> serverFds;    // the server's ends of its connections
    std::mutex connectLock;
    std::vector<int> consoleEnds;  // the service's ends of the console sockets handed out
    LoopPause serverPause;
    LoopPause mainPause;
    std::vector<ConnectCall> calls;
    bool failLocal = false;
    bool failRemote = false;
    bool sslServer = false;
    std::atomic<int> waits{0};
    static inline VMClientLiveTest *current = NULL;
};


/*
 * Whole server sessions. The server publishes the host and VM trees and runs the
 * command-query module.
 */

class VMClientSessionTest : public VMClientLiveTest {
protected:
    void SetUp() override
    {
        VMClientLiveTest::SetUp();
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, serverDb);
        DudoSchemaTable_Declare(&decl, &hostservices::kDatabase);
        ASSERT_EQ(DUDO_S_OK, decl.ret);
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCmdModule(serverCtx, serverPoll, &module));
        ServerSet("/host2/#a/info/hostname", "server.example");
        ServerSet("/host2/#a/vms/list/#1/vm", "/vm/#5/");
        ServerSet("/host2/#a/vms/list/#1/name", "web");
        ServerSet("/host2/#a/vms/list/#1/canonicalCfgPath", "/vms/web.cfg");
        ServerSet("/host2/#a/vms/list/#1/execState", "poweredOn");
        ServerSet("/host2/#a/vms/registeredvms/#1", "/host2/#a/vms/list/#1/");
        ServerSet("/vm/#5/host", "/host2/#a/");
        ServerSet("/vm/#5/cfgPath", "/vms/web.cfg");
        ServerSet("/vm/#5/rux/cfgState/val/name", "web");
        ServerSet("/vm/#5/rux/execState/val", "poweredOn");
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
