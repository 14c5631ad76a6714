// Consoles: the no-console responder, in-process attachment through the VM's server and the
// checks made before a remote console process is started.
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "str.h"
#include "vmclientFixture.h"

namespace {

const char kNoMks[] = "Unable to access the mouse, keyboard and screen of the virtual machine";

bool Has(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class VMClientMKSTest : public VMClientTest {
protected:
    void SetUp() override
    {
        VMClientTest::SetUp();
        MakeClient();
        AddStandardServer();
    }
    void Deliver() { Dudo_DeliverCallbacks(client->ctx); }
    std::string OpenRemote()
    {
        std::string cnx = ConnectFake();
        EXPECT_EQ(DUDO_S_OK, VMClient_QueryVMs(client, VMClientFindHost(client, cnx.c_str())));
        EXPECT_EQ(DUDO_S_OK, VMClient_OpenRemoteVM(client, cnx.c_str(), "/vm/#5/"));
        server.log.clear();
        return cnx;
    }
    VMClientMKS *Console(const char *vmPath)
    {
        OffRBTreeNode *node = OffRBTree_Find(client->consoles, vmPath);
        return node == NULL ? NULL : (VMClientMKS *)node->value;
    }
    DudoRet Attach(const char *vmPath)
    {
        return VMClient_AttachMKS(client, NULL, 0, NULL, "/vms/web.cfg", NULL, NULL, vmPath, NULL,
                                  NULL, NULL);
    }
};

TEST_F(VMClientMKSTest, RequestsToAVMWithoutConsoleAreAnsweredWithAnError)
{
    const struct {
        const char *pair;
        const char *value;
    } requests[] = {{"windowState", "fullScreen"}, {"grabState", "grabbed"}};
    for (const auto &[pair, value] : requests) {
        std::string base = std::string("/vm/#3/mks/") + pair + "/";
        Set(base + "req/#1/val", value);
        Set(base + "new", base + "req/#1/");
        Deliver();
        EXPECT_EQ(Get(base + "req/#1/status"), "error") << pair;
        EXPECT_EQ(Get(base + "req/#1/status/error/id"), "-43");
        EXPECT_EQ(Get(base + "req/#1/status/error/text"), kNoMks);
        EXPECT_EQ(Get(base + "new"), "<unset>");
    }
}

TEST_F(VMClientMKSTest, AScreenshotCommandOfAVMWithoutConsoleEndsWithAnError)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(peer));
    Set("/vm/#3/mks/cmd/##1/op", "getScreenshot");
    Set("/vm/#3/mks/cmd/##1/op/getScreenshot/in/multiMonitor", "1");
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(peer, TRUE));
    Set("/vm/#3/mks/cmd/##2/op", "setScale");  // another command is left alone
    Deliver();
    EXPECT_EQ(Get("/vm/#3/mks/cmd/##2/status"), "<unset>");
    EXPECT_EQ(Get("/vm/#3/mks/cmd/##1/status"), "error");
    EXPECT_EQ(Get("/vm/#3/mks/cmd/##1/status/error/errCode"), "-43");
    EXPECT_EQ(Get("/vm/#3/mks/cmd/##1/status/error/errMsg"), kNoMks);
}

TEST_F(VMClientMKSTest, ALocalVMWithoutTheForceBitNeedsNoConsole)
{
    ASSERT_EQ(DUDO_S_OK, VMClient_AddVM(client, "/vm/#1/", 3));
    EXPECT_EQ(DUDO_S_OK, Attach("/vm/#1/"));
    EXPECT_EQ(OffRBTree_Count(client->consoles), 0);
    EXPECT_EQ(DUDO_S_OK, VMClient_DisconnectMKS(client, "/vm/#1/"));  // none attached
}

TEST_F(VMClientMKSTest, ARemoteVMsConsoleIsMountedInProcessUnderTheOwnerMark)
{
    std::string cnx = OpenRemote();
    ASSERT_EQ(DUDO_S_OK, Attach("/vm/#5"));
    EXPECT_EQ(server.log, (std::vector<std::string>{"mount /vm/#5/mks/ /vm/#5/mks/"}));
    VMClientMKS *mks = Console("/vm/#5/");
    ASSERT_NE(mks, nullptr);
    EXPECT_EQ(mks->state, VMCLIENT_MKS_ATTACHED);
    EXPECT_EQ(mks->cnxPath, nullptr);
    char mark[64];
    Str_Snprintf(mark, sizeof mark, "%x.%p", (unsigned)getpid(), (void *)mks);
    EXPECT_EQ(Get("/vm/#5/rux/localMksOwner"), mark);

    server.log.clear();
    EXPECT_EQ(DUDO_S_OK, Attach("/vm/#5/"));  // healthy: nothing more
    EXPECT_TRUE(server.log.empty());

    EXPECT_EQ(DUDO_S_OK, VMClient_DisconnectMKS(client, "/vm/#5/"));
    EXPECT_TRUE(Has(server.log, "unmount /vm/#5/mks/"));
    EXPECT_EQ(Get("/vm/#5/rux/localMksOwner"), "<unset>");
    EXPECT_EQ(Console("/vm/#5/"), nullptr);
}

TEST_F(VMClientMKSTest, ClosingAVMDetachesItsConsoleFirst)
{
    OpenRemote();
    ASSERT_EQ(DUDO_S_OK, Attach("/vm/#5/"));
    server.log.clear();
    EXPECT_EQ(DUDO_S_OK, VMClient_CloseVM(client, "/vm/#5/", TRUE));
    ASSERT_FALSE(server.log.empty());
    EXPECT_EQ(server.log.front(), "unmount /vm/#5/mks/");
    EXPECT_EQ(OffRBTree_Count(client->consoles), 0);
}

TEST_F(VMClientMKSTest, WhenTheInProcessConsoleIsNotAvailableAConsoleProcessIsUsed)
{
    // No console program is configured here, so the fallback fails with -1 and leaves nothing.
    Set(hostPath + "setup/ruxFilePath/release", "");
    struct Case {
        const char *what;
        const char *owner;
        bool forceRemote;
    } cases[] = {{"another client owns it", "1234.0x1", false},
                 {"the user asks for a process", "", true}};
    OpenRemote();
    for (const Case &c : cases) {
        if (c.owner[0] != '\0') {
            Set("/vm/#5/rux/localMksOwner", c.owner);
        }
        ASSERT_GE(Dudo_SetBool(peer, "/user/prefState/val/mks/forceRemoteMks", c.forceRemote), 0);
        server.log.clear();
        EXPECT_EQ(DUDO_E_FAIL, Attach("/vm/#5/")) << c.what;
        EXPECT_TRUE(server.log.empty()) << c.what;
        EXPECT_EQ(OffRBTree_Count(client->consoles), 0);
        EXPECT_EQ(Get("/vm/#5/rux/localMksOwner"), c.owner[0] ? c.owner : "<unset>");
        Dudo_Unset(peer, "/vm/#5/rux/localMksOwner");
    }
}

int consoleConnects = 0;

DudoRet CountingConnect(const char *, int, SSLVerifyParam *, const char *, const char *,
                        const char *, const char *, VMClientCnxInfo *, char **)
{
    consoleConnects++;
    return DUDO_E_NO_PEER;
}

TEST_F(VMClientMKSTest, AVMIdThatIsNotAPlainWordNeverReachesTheConsoleProcess)
{
    consoleConnects = 0;
    VMClientSetCnxConnectFn(CountingConnect);
    char cnxPath[DUDO_PATH_BUF_SIZE];
    for (const char *vmPath : {"/vm/#5 -x/", "/vm/#a;b/", "/vm/#/", "/vm/#../"}) {
        EXPECT_EQ(
            DUDO_E_INVALID_PATH,
            VMClient_ConnectMKS(NULL, 0, NULL, "/c.cfg", NULL, NULL, "/bin/rmks", vmPath, cnxPath,
                                NULL, NULL, NULL, FALSE, ctx, &poll.iface, NULL, NULL))
            << vmPath;
    }
    EXPECT_EQ(consoleConnects, 0);
    EXPECT_EQ(DUDO_E_NO_PEER, VMClient_ConnectMKS("server.example", 0, NULL, "/c.cfg", NULL, NULL,
                                                  "/bin/rmks", "/vm/#5a/", cnxPath, NULL, NULL,
                                                  NULL, FALSE, ctx, &poll.iface, NULL, NULL));
    EXPECT_EQ(consoleConnects, 2);  // the local daemon, then the host
    VMClientSetCnxConnectFn(NULL);
}

TEST_F(VMClientMKSTest, ReconnectingNeedsAnAttachedConsole)
{
    uint8 usesSSL = 7;
    EXPECT_EQ(DUDO_S_OK, VMClient_BeginMKSReconnect(client, "server.example", 0, NULL, "/c.cfg",
                                                    "u", "p", "/vm/#5/", &usesSSL));
    EXPECT_EQ(usesSSL, 7);
    EXPECT_EQ(DUDO_E_FAIL, VMClient_FinishMKSReconnect(client, "/vm/#5/"));
}

}  // namespace
