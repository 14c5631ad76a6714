// Consoles against a live server and a real remote console process (the DUDO peer in its
// console role): attaching the process's pipe, replacing its console socket, detaching when
// the process goes, and two clients racing for a VM's in-process console.
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "logCapture.h"
#include "str.h"
#include "vmclientLiveFixture.h"

namespace {

class VMClientConsoleTest : public VMClientSessionTest {
protected:
    void SetUp() override
    {
        VMClientSessionTest::SetUp();
        ServerSet("/vm/#5/rux/execState/val", "poweredOn");
        ASSERT_EQ(DUDO_S_OK, VMClient_SetRemoteMKSPath(client, DUDO_PEER));
    }

    // Turns up to ~10 s, delivering the client's callbacks, until done holds.
    template <typename Fn>
    bool Eventually(VMClient *c, Fn done)
    {
        for (int i = 0; i < 1000; i++) {
            Dudo_DeliverCallbacks(c->ctx);
            if (done()) {
                return true;
            }
            usleep(10000);
        }
        return false;
    }
    static std::string Read(DudoCtxH from, const std::string &path)
    {
        char value[DUDO_PATH_BUF_SIZE] = "";
        DudoRet ret = Dudo_Get(from, path.c_str(), value, sizeof value);
        return ret < 0 ? "<error " + std::to_string(ret) + ">" : value;
    }
    static VMClientMKS *Console(VMClient *c, const char *vmPath)
    {
        OffRBTreeNode *node = OffRBTree_Find(c->consoles, vmPath);
        return node == NULL ? NULL : (VMClientMKS *)node->value;
    }
    static std::string OwnerMark(const VMClientMKS *mks)
    {
        char mark[256];
        Str_Snprintf(mark, sizeof mark, "%x.%p", (unsigned)getpid(), (const void *)mks);
        return mark;
    }
    void OpenVM(VMClient *c)
    {
        char cnx[DUDO_PATH_BUF_SIZE] = "";
        ASSERT_EQ(DUDO_S_OK, VMClient_Connect(c, "srv", "joe", "pw", cnx));
        ASSERT_EQ(DUDO_S_OK, VMClient_QueryVMs(c, VMClientFindHost(c, cnx)));
        ASSERT_EQ(DUDO_S_OK, VMClient_OpenRemoteVM(c, cnx, "/vm/#5/"));
    }
    static void OnDisconnect(void *data) { ++*(int *)data; }
    int32 LocalConnections(DudoCtxH from)
    {
        int32 count = -1;
        Dudo_GetArrayCount(from, "/db/connection/#/", &count);
        return count;
    }
};

TEST_F(VMClientConsoleTest, ARemoteConsoleProcessServesTheConsoleUntilItGoes)
{
    int disconnects = 0;
    ASSERT_EQ(DUDO_S_OK, VMClient_AttachMKS(client, "server.example", 902, NULL, "/vms/web.cfg", "joe", "pw",
                                            "/vm/#5", "--exit-on-console-end", OnDisconnect,
                                            &disconnects))
        << (VMClient_GetLastError(client) ? VMClient_GetLastError(client) : "");
    VMClientMKS *mks = Console(client, "/vm/#5/");
    ASSERT_NE(mks, nullptr);
    ASSERT_NE(mks->cnxPath, nullptr);
    EXPECT_EQ(mks->state, VMCLIENT_MKS_ATTACHED);
    EXPECT_NE(mks->controlSocket, -1);
    std::string cnxPath = mks->cnxPath;
    ASSERT_EQ(calls.size(), 1u);  // the local daemon answered first
    EXPECT_EQ(calls[0].host, "-");
    EXPECT_EQ(calls[0].service, "mks");
    EXPECT_EQ(calls[0].cfgPath, "/vms/web.cfg");
    // The process's console tree is seen at the VM path.
    // The stand-in writes its socket count and its peer apart: both are waited for.
    EXPECT_TRUE(Eventually(client, [&] { return Local("/vm/#5/mks/sockets") == "1"; }));
    EXPECT_TRUE(Eventually(client, [&] { return Local("/vm/#5/mks/peer") == "MKS 1"; }))
        << Local("/vm/#5/mks/peer");

    // A healthy console is left as it is.
    ASSERT_EQ(DUDO_S_OK, VMClient_AttachMKS(client, "server.example", 902, NULL, "/vms/web.cfg", "joe",
                                            "pw", "/vm/#5/", NULL, NULL, NULL));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(LocalConnections(ctx), 1);

    // A replacement console socket is connected, then handed over.
    uint8 usesSSL = 9;
    ASSERT_EQ(DUDO_S_OK, VMClient_BeginMKSReconnect(client, "server.example", 902, NULL, "/vms/web.cfg",
                                                    "joe", "pw", "/vm/#5/", &usesSSL));
    EXPECT_EQ(mks->state, VMCLIENT_MKS_RECONNECTING);
    EXPECT_EQ(usesSSL, 0);
    EXPECT_EQ(calls.back().host, "server.example");
    EXPECT_EQ(Local("/vm/#5/mks/sockets"), "1");
    ASSERT_EQ(DUDO_S_OK, VMClient_FinishMKSReconnect(client, "/vm/#5/"));
    EXPECT_EQ(mks->state, VMCLIENT_MKS_ATTACHED);
    EXPECT_EQ(mks->cnxInfo.socket, -1);
    EXPECT_TRUE(Eventually(client, [&] { return Local("/vm/#5/mks/sockets") == "2"; }));
    EXPECT_TRUE(Eventually(client, [&] { return Local("/vm/#5/mks/peer") == "MKS 2"; }))
        << Local("/vm/#5/mks/peer");

    // The same without a client: a command names the reconnection, then the socket follows.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/vm/#5/"));
    char *error = NULL;
    EXPECT_EQ(DUDO_S_OK,
              VMClient_ReconnectRemoteMKS("server.example", 902, NULL, "/vms/web.cfg", "joe", "pw", ctx,
                                          mks->processB, mks->controlSocket, &error));
    free(error);
    EXPECT_TRUE(Eventually(client, [&] { return Local("/vm/#5/mks/sockets") == "3"; }));
    int32 commands = -1;
    EXPECT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, "/vm/#5/mks/remote/cmd/##/", &commands));
    EXPECT_EQ(commands, 0);  // the reconnect command is gone from this database

    // The process leaves when its console socket ends: the console is detached.
    close(consoleEnds.back());
    consoleEnds.back() = -1;
    EXPECT_TRUE(Eventually(client, [&] { return disconnects == 1; }));
    EXPECT_EQ(Console(client, "/vm/#5/"), nullptr);
    EXPECT_EQ(Local("/vm/#5/mks/peer"), "");
    EXPECT_EQ(Dudo_IsUnset(ctx, cnxPath.c_str()), 1);
}

// A second client in a database of its own, with its own event loop, mounting the same VM.
class VMClientConsoleRaceTest : public VMClientConsoleTest {
protected:
    void SetUp() override
    {
        VMClientConsoleTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db2));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db2, &ctx2));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx2, DUDO_P_WAIT_CB_FN, (uintptr_t)OnWait));
        poll2 = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MKS));
        ASSERT_NE(poll2, nullptr);
        StartLoop(POLL_CLASS_MKS);
        ASSERT_EQ(DUDO_S_OK, VMClient_AllocVMClient(ctx2, poll2, 0, NULL, &client2));
        ASSERT_EQ(DUDO_S_OK, VMClient_SetRemoteMKSPath(client2, DUDO_PEER));
    }
    void TearDown() override
    {
        VMClient_FreeVMClient(client2, TRUE);
        RemoveConnections(db2, ctx2);
        VMClientConsoleTest::TearDown();  // stops the loops
        if (poll2 != NULL) {
            poll2->Release(poll2);
        }
        Dudo_FreeCtx(ctx2);
        Dudo_ReleaseDb(db2);
    }
    // Bytes the server has yet to read on one of its connections.
    int Unread(int fd)
    {
        int n = 0;
        return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
    }
    template <typename Fn>
    static bool Until(Fn done)
    {
        for (int i = 0; i < 1000 && !done(); i++) {
            usleep(10000);
        }
        return done();
    }
    static DudoRet AttachInProcess(VMClient *c)
    {
        return VMClient_AttachMKS(c, NULL, 0, NULL, "/vms/web.cfg", "joe", "pw", "/vm/#5/", NULL,
                                  NULL, NULL);
    }

    DudoDbH db2 = NULL;
    DudoCtxH ctx2 = NULL;
    IDudoPoll *poll2 = NULL;
    VMClient *client2 = NULL;
};

TEST_F(VMClientConsoleRaceTest, TheLoserOfTheOwnerMarkFallsBackToAConsoleProcess)
{
    OpenVM(client);
    OpenVM(client2);
    ASSERT_EQ(serverFds.size(), 2u);
    ASSERT_TRUE(Until([&] { return Unread(serverFds[0]) == 0 && Unread(serverFds[1]) == 0; }));

    // Both read an empty mark while the server stands still; their commits then meet there.
    ombrix::test::LogCapture log;
    PauseServer();
    DudoRet first = DUDO_E_FAIL, second = DUDO_E_FAIL;
    std::thread a([&] { first = AttachInProcess(client); });
    std::thread b([&] { second = AttachInProcess(client2); });
    bool bothSent = Until([&] { return Unread(serverFds[0]) > 0 && Unread(serverFds[1]) > 0; });
    ResumeServer();
    a.join();
    b.join();
    ASSERT_TRUE(bothSent);
    EXPECT_EQ(first, DUDO_S_OK) << (VMClient_GetLastError(client) ?: "");
    EXPECT_EQ(second, DUDO_S_OK) << (VMClient_GetLastError(client2) ?: "");
    EXPECT_TRUE(log.contains("Stale data for path: /vm/#5/rux/localMksOwner/"));

    VMClientMKS *mksA = Console(client, "/vm/#5/");
    VMClientMKS *mksB = Console(client2, "/vm/#5/");
    ASSERT_NE(mksA, nullptr);
    ASSERT_NE(mksB, nullptr);
    ASSERT_NE(mksA->cnxPath == NULL, mksB->cnxPath == NULL);  // exactly one in-process
    VMClient *winner = mksA->cnxPath == NULL ? client : client2;
    VMClient *loser = winner == client ? client2 : client;
    DudoCtxH loserCtx = loser == client ? ctx : ctx2;
    VMClientMKS *winnerMks = Console(winner, "/vm/#5/");
    EXPECT_EQ(Read(serverCtx, "/vm/#5/rux/localMksOwner"), OwnerMark(winnerMks));
    // The loser shows the console process's tree, started for that VM.
    EXPECT_TRUE(Eventually(loser, [&] { return Read(loserCtx, "/vm/#5/mks/sockets") == "1"; }));
    ASSERT_EQ(calls.size(), 3u);  // two servers, then one console
    EXPECT_EQ(calls[2].service, "mks");

    // Detaching gives the mark back; the loser's process connection goes.
    EXPECT_EQ(DUDO_S_OK, VMClient_DisconnectMKS(winner, "/vm/#5/"));
    EXPECT_EQ(Read(serverCtx, "/vm/#5/rux/localMksOwner"), "");
    EXPECT_EQ(DUDO_S_OK, VMClient_DisconnectMKS(loser, "/vm/#5/"));
    EXPECT_EQ(LocalConnections(loserCtx), 1);
    EXPECT_EQ(OffRBTree_Count(client->consoles) + OffRBTree_Count(client2->consoles), 0);
}

}  // namespace
