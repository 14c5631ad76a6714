// Remote servers through a stand-in that answers mount requests and queries from the wait
// function: connecting, reuse, the host and VM lists, remote VMs and disconnecting.
#include <string.h>

#include <algorithm>

#include "logCapture.h"
#include "vmclientFixture.h"
#include "vmhsInt.h"

namespace {

bool Has(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class VMClientServerTest : public VMClientTest {
protected:
    void SetUp() override
    {
        VMClientTest::SetUp();
        MakeClient();
        AddStandardServer();
    }
    VMClientVM *FindVM(const char *path)
    {
        OffRBTreeNode *node = OffRBTree_Find(client->vms, path);
        return node == NULL ? NULL : (VMClientVM *)node->value;
    }
};

TEST_F(VMClientServerTest, ConnectMountsTheServerInformationAndLoadsItsHosts)
{
    std::string cnx = ConnectFake("srv", "joe");
    ASSERT_EQ(cnx, "/db/connection/#1/");
    EXPECT_TRUE(Has(server.log, "connect vmcnx://srv:902/"));
    std::string rmtDb = Get(cnx + "rmtDb");
    EXPECT_EQ(0u, rmtDb.rfind("/rmtDb/#", 0)) << rmtDb;
    EXPECT_TRUE(Has(server.log, "mount " + rmtDb + "info/ /db/info/"));
    EXPECT_TRUE(Has(server.log, "query /host2/#"));
    EXPECT_TRUE(Elements(peer, rmtDb + "info/cmd/").empty());  // the command is removed

    VMClientHostEntry *hosts = NULL;
    ASSERT_EQ(DUDO_S_OK, VMClient_GetHosts(client, cnx.c_str(), &hosts));
    ASSERT_NE(hosts, nullptr);
    EXPECT_STREQ(hosts->path, "/host2/#a/");
    EXPECT_STREQ(hosts->hostname, "server.example");
    EXPECT_EQ(hosts->next, nullptr);
    VMClient_FreeHostEntries(hosts);

    EXPECT_EQ(1, VMClient_IsHostUnencrypted(client, cnx.c_str()));
    char url[8];
    EXPECT_EQ(DUDO_S_OK, VMClient_GetHostURL(client, cnx.c_str(), TRUE, url, sizeof url));
    EXPECT_STREQ(url, "vmcnx:/");  // cut, with its last byte NUL
    char given[64];
    EXPECT_EQ(DUDO_S_OK, VMClient_GetHostURL(client, cnx.c_str(), FALSE, given, sizeof given));
    EXPECT_STREQ(given, "srv");
}

TEST_F(VMClientServerTest, TheSameServerAndUserInAnotherCaseReuseAWorkingConnection)
{
    std::string first = ConnectFake("srv", "joe");
    std::string second = ConnectFake("vmcnx://SRV:902/", "JOE");
    EXPECT_EQ(first, second);
    EXPECT_EQ(server.connects, 1);

    std::string other = ConnectFake("srv", "ann");  // another user: its own connection
    EXPECT_NE(other, first);
    EXPECT_EQ(server.connects, 2);

    // A connection that failed is dropped and made again.
    Set(first + "lastError", "-14");
    std::string third = ConnectFake("srv", "joe");
    EXPECT_EQ(server.connects, 3);
    EXPECT_EQ(third, "/db/connection/#3/");
    EXPECT_EQ(VMClientFindHost(client, first.c_str()), nullptr);
}

TEST_F(VMClientServerTest, AServerInABadStateLeavesNothingBehind)
{
    server.cmdEnabled = false;
    char cnx[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_E_MESSAGE, VMClient_Connect(client, "srv", "joe", "pw", cnx));
    EXPECT_STREQ(VMClient_GetLastError(client),
                 "The remote server is not properly configured or is in a bad state");
    EXPECT_STREQ(cnx, "");
    EXPECT_EQ(OffRBTree_Count(client->hosts), 0);
    EXPECT_EQ(Count("/rmtDb/"), 0);
}

TEST_F(VMClientServerTest, HostQueryErrorsGiveTheirCodes)
{
    struct Case {
        int32 errCode;
        DudoRet ret;
        const char *text;
    } cases[] = {
        {DUDO_E_NO_SCHEMA, DUDO_E_NO_PEER, NULL},
        {DUDO_E_INVALID_ARG, DUDO_E_MESSAGE, "Failed to query for the list of hosts. errCode = "},
    };
    for (const Case &c : cases) {
        server.hostQueryError = c.errCode;
        ombrix::test::LogCapture log;
        char cnx[DUDO_PATH_BUF_SIZE] = "";
        EXPECT_EQ(c.ret, VMClient_Connect(client, "srv", "joe", "pw", cnx));
        EXPECT_EQ(OffRBTree_Count(client->hosts), 0);
        if (c.text != NULL) {
            ASSERT_NE(VMClient_GetLastError(client), nullptr);
            EXPECT_EQ(std::string(VMClient_GetLastError(client)).rfind(c.text, 0), 0u);
        } else {
            EXPECT_TRUE(
                log.contains("VMClient: The remote host supports DUDO connections, but "
                             "uses legacy schema.Giving up.\n"));
        }
    }
}

TEST_F(VMClientServerTest, AFailedServerConnectGivesItsText)
{
    server.connectError = DUDO_E_NO_PEER;
    char cnx[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_E_NO_PEER, VMClient_Connect(client, "srv", "joe", "pw", cnx));
    EXPECT_STREQ(VMClient_GetLastError(client), "cannot reach the server");
    EXPECT_STREQ(cnx, "");
}

TEST_F(VMClientServerTest, OpenRemoteVMMountsTheHostTreeAndTheVMSubtrees)
{
    std::string cnx = ConnectFake();
    ASSERT_EQ(DUDO_S_OK, VMClient_QueryVMs(client, VMClientFindHost(client, cnx.c_str())));
    server.log.clear();

    ASSERT_EQ(DUDO_S_OK, VMClient_OpenRemoteVM(client, cnx.c_str(), "/vm/#5/"));
    std::vector<std::string> expected = {"mount /host2/#a/ /host2/#a/"};
    for (const char *name :
         {"cfgPath", "rux", "msg", "led", "guest", "status", "user", "cmd", "snapshot"}) {
        expected.push_back("mount /vm/#5/" + std::string(name) + "/ /vm/#5/" + name + "/");
    }
    std::sort(expected.begin() + 1, expected.end());
    std::sort(server.log.begin() + 1, server.log.end());
    EXPECT_EQ(server.log, expected);
    EXPECT_EQ(Get("/vm/#5/host"), "/host2/#a/");
    EXPECT_EQ(Get("/vm/#5/present"), "1");
    EXPECT_EQ(Get("/vm/#5/rux/execState/val"), "poweredOn");
    ASSERT_NE(FindVM("/vm/#5/"), nullptr);
    EXPECT_EQ(FindVM("/vm/#5/")->state, VMCLIENT_STATE_OPEN);
    char buf[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DUDO_S_OK, VMClient_GetVMConnection(client, "/vm/#5", buf));
    EXPECT_EQ(buf, cnx);
    EXPECT_EQ(DUDO_S_OK, VMClient_GetHostConnection(client, "/host2/#a", buf));
    EXPECT_EQ(buf, cnx);

    server.log.clear();
    EXPECT_EQ(DUDO_S_OK, VMClient_OpenRemoteVM(client, cnx.c_str(), "/vm/#5/"));  // open already
    EXPECT_EQ(DUDO_S_OK, VMClient_OpenRemoteVM(client, cnx.c_str(), "/vm/#5"));   // same VM
    EXPECT_TRUE(server.log.empty());
    EXPECT_EQ(OffRBTree_Count(client->vms), 1u);
    FindVM("/vm/#5/")->state = VMCLIENT_STATE_OPENING;
    EXPECT_EQ(DUDO_E_IN_PROGRESS, VMClient_OpenRemoteVM(client, cnx.c_str(), "/vm/#5/"));
    FindVM("/vm/#5/")->state = VMCLIENT_STATE_CLOSING;
    EXPECT_EQ(DUDO_E_IN_PROGRESS, VMClient_OpenRemoteVM(client, cnx.c_str(), "/vm/#5/"));
    FindVM("/vm/#5/")->state = VMCLIENT_STATE_OPEN;
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMClient_OpenRemoteVM(client, cnx.c_str(), "/vm/#6/"));
}

TEST_F(VMClientServerTest, ServerPathsThatAreNotElementsOrHoldLocalDataAreNotMounted)
{
    struct Case {
        std::string hostPath;
        const char *vmPath;
        DudoRet ret;
    } cases[] = {
        {"/host2/#a/", "/access/", DUDO_E_INVALID_PATH},
        {"/", "/vm/#7/", DUDO_E_INVALID_PATH},
        // The local host tree ("/host2/#_client/" in single-user mode) is no server's.
        {hostPath, "/vm/#7/", DUDO_E_INVALID_PATH},
        {"/host2/#a/", "/vm/#2/", DUDO_E_EXISTS},  // a local VM
        {"/host2/#a/", "/vm/#/", DUDO_E_INVALID_PATH},
    };
    Set("/vm/#2/cfgPath", "/local.cfg");
    std::string localName = Get(hostPath + "info/hostname");
    std::string cnx = ConnectFake();
    VMClientHost *host = VMClientFindHost(client, cnx.c_str());
    ASSERT_NE(host, nullptr);
    for (const Case &c : cases) {
        server.log.clear();
        VMClientVMEntry *entry = (VMClientVMEntry *)calloc(1, sizeof *entry);
        *entry = {host->vmEntries, strdup(c.hostPath.c_str()), strdup("h"), strdup(c.vmPath),
                  strdup("n"),     strdup("/c.cfg"),           NULL};
        host->vmEntries = entry;
        EXPECT_EQ(c.ret, VMClient_OpenRemoteVM(client, cnx.c_str(), c.vmPath)) << c.vmPath;
        EXPECT_TRUE(server.log.empty()) << c.hostPath << " " << c.vmPath;
        EXPECT_EQ(OffRBTree_Count(client->vms), 0);
        EXPECT_EQ(OffRBTree_Count(client->mounts), 0);
    }
    EXPECT_EQ(Get("/vm/#2/cfgPath"), "/local.cfg");
    EXPECT_EQ(Get(hostPath + "info/hostname"), localName);
}

TEST_F(VMClientServerTest, AFailedMountLeavesNoEntries)
{
    std::string cnx = ConnectFake();
    ASSERT_EQ(DUDO_S_OK, VMClient_QueryVMs(client, VMClientFindHost(client, cnx.c_str())));
    server.mountError = DUDO_E_NO_SCHEMA;
    EXPECT_EQ(DUDO_E_NO_SCHEMA, VMClient_OpenRemoteVM(client, cnx.c_str(), "/vm/#5/"));
    EXPECT_EQ(FindVM("/vm/#5/"), nullptr);
    EXPECT_EQ(OffRBTree_Count(client->mounts), 0);
}

TEST_F(VMClientServerTest, CloseVMUnmountsTheVMSubtreesAndRemovesTheLocalCopy)
{
    std::string cnx = ConnectFake();
    ASSERT_EQ(DUDO_S_OK, VMClient_QueryVMs(client, VMClientFindHost(client, cnx.c_str())));
    ASSERT_EQ(DUDO_S_OK, VMClient_OpenRemoteVM(client, cnx.c_str(), "/vm/#5/"));
    server.log.clear();

    EXPECT_EQ(DUDO_S_OK, VMClient_CloseVM(client, "/vm/#5", TRUE));
    EXPECT_EQ(server.log.size(), 9u);
    EXPECT_TRUE(Has(server.log, "unmount /vm/#5/rux/"));
    EXPECT_TRUE(Has(server.log, "unmount /vm/#5/snapshot/"));
    EXPECT_FALSE(Has(server.log, "unmount /host2/#a/"));
    EXPECT_EQ(FindVM("/vm/#5/"), nullptr);
    EXPECT_EQ(Count("/vm/#5/"), 0);
    EXPECT_EQ(MountsOf(cnx),
              (std::vector<std::string>{Get(cnx + "rmtDb") + "info/", "/host2/#a/"}));
}

TEST_F(VMClientServerTest, DisconnectClosesEveryVMAndUnmountsTheHostTrees)
{
    std::string cnx = ConnectFake();
    ASSERT_EQ(DUDO_S_OK, VMClient_QueryVMs(client, VMClientFindHost(client, cnx.c_str())));
    ASSERT_EQ(DUDO_S_OK, VMClient_OpenRemoteVM(client, cnx.c_str(), "/vm/#5/"));
    char local[DUDO_PATH_BUF_SIZE] = "";  // a local VM
    ASSERT_EQ(DUDO_S_OK, VMClient_ManageVM(client, WriteConfig("a").c_str(), 0, 0, local));
    server.log.clear();

    EXPECT_EQ(DUDO_S_OK, VMClient_Disconnect(client, cnx.c_str()));
    EXPECT_TRUE(VMHSFindVM(VMClient_GetVmhs(client), local)->releasePending);
    EXPECT_TRUE(Has(server.log, "unmount /vm/#5/cmd/"));
    EXPECT_TRUE(Has(server.log, "unmount /host2/#a/"));
    EXPECT_EQ(OffRBTree_Count(client->vms), 0);
    EXPECT_EQ(OffRBTree_Count(client->mounts), 0);
    EXPECT_EQ(OffRBTree_Count(client->hosts), 0);
    EXPECT_EQ(Count("/host2/#a/"), 0);
    EXPECT_EQ(Count("/rmtDb/"), 0);
    EXPECT_NE(Get(hostPath + "info/hostname"), "<unset>");
}

TEST_F(VMClientServerTest, AVMsHostTreeOutsideTheHostListIsUnmountedAndMountedAgain)
{
    // The server lists a VM on a host tree its host list does not name.
    server.hostNames["/host2/#b/"] = "other.server.example";
    server.vms.push_back({"/vm/#6/", {"db", "/vms/db.cfg", "/host2/#b/", "other.server.example"}});
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        std::string cnx = ConnectFake();
        ASSERT_EQ(DUDO_S_OK, VMClient_QueryVMs(client, VMClientFindHost(client, cnx.c_str())));
        server.log.clear();
        ASSERT_EQ(DUDO_S_OK, VMClient_OpenRemoteVM(client, cnx.c_str(), "/vm/#6/"));
        EXPECT_TRUE(Has(server.log, "mount /host2/#b/ /host2/#b/"));
        server.log.clear();
        EXPECT_EQ(DUDO_S_OK, VMClient_Disconnect(client, cnx.c_str()));
        EXPECT_TRUE(Has(server.log, "unmount /host2/#b/"));
        EXPECT_EQ(OffRBTree_Count(client->mounts), 0);
        EXPECT_EQ(Count("/host2/#b/"), 0);
    }
}

TEST_F(VMClientServerTest, TheVMListComesFromTheMountedHostTrees)
{
    std::string cnx = ConnectFake();
    VMClientVMEntry *vms = NULL;
    ASSERT_EQ(DUDO_S_OK, VMClient_GetVMs(client, cnx.c_str(), &vms));
    EXPECT_EQ(vms, nullptr);  // nothing mounted yet
    ASSERT_EQ(DUDO_S_OK, VMClientMountHost(client, cnx.c_str(), "/host2/#a/"));
    ASSERT_EQ(DUDO_S_OK, VMClient_GetVMs(client, cnx.c_str(), &vms));
    ASSERT_NE(vms, nullptr);
    EXPECT_STREQ(vms->vmPath, "/vm/#5/");
    EXPECT_STREQ(vms->hostPath, "/host2/#a/");
    EXPECT_STREQ(vms->hostName, "server.example");
    EXPECT_STREQ(vms->name, "web");
    EXPECT_STREQ(vms->cfgPath, "/vms/web.cfg");
    EXPECT_STREQ(vms->execState, "poweredOn");
    EXPECT_EQ(vms->next, nullptr);
    VMClient_FreeVMEntries(vms);

    char *text = NULL;
    EXPECT_EQ(DUDO_S_OK, VMClient_GetVMName(client, cnx.c_str(), "/host2/#a/", "/vm/#5/", &text));
    EXPECT_STREQ(text, "web");
    free(text);
    EXPECT_EQ(DUDO_S_OK,
              VMClient_GetVMConfigPath(client, cnx.c_str(), "/host2/#a/", "/vm/#5/", &text));
    EXPECT_STREQ(text, "/vms/web.cfg");
    free(text);
    char vmPath[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_S_OK, VMClient_FindVMByConfigPath(client, cnx.c_str(), "/host2/#a/",
                                                     "/VMS/Web.cfg", vmPath));
    EXPECT_STREQ(vmPath, "/vm/#5/");
    EXPECT_EQ(DUDO_E_MESSAGE, VMClient_FindVMByConfigPath(client, cnx.c_str(), "/host2/#b/",
                                                          "/vms/web.cfg", vmPath));
    EXPECT_EQ(0, VMCCbIsVMCOnnected(client, cnx.c_str(), "/vm/#5/"));
    EXPECT_EQ(1, VMCCbIsVMCOnnected(client, cnx.c_str(), "/vm/#6/"));
}

TEST_F(VMClientServerTest, QueryVMsReplacesTheListOrReportsTheServerCode)
{
    std::string cnx = ConnectFake();
    VMClientHost *host = VMClientFindHost(client, cnx.c_str());
    ASSERT_EQ(DUDO_S_OK, VMClient_QueryVMs(client, host));
    ASSERT_NE(host->vmEntries, nullptr);
    EXPECT_STREQ(host->vmEntries->vmPath, "/vm/#5/");
    EXPECT_STREQ(host->vmEntries->name, "web");
    EXPECT_STREQ(host->vmEntries->cfgPath, "/vms/web.cfg");
    EXPECT_STREQ(host->vmEntries->hostPath, "/host2/#a/");
    EXPECT_STREQ(host->vmEntries->hostName, "server.example");
    EXPECT_EQ(host->vmEntries->execState, nullptr);

    server.vmQueryError = DUDO_E_NO_SCHEMA;
    EXPECT_EQ(DUDO_E_MESSAGE, VMClient_QueryVMs(client, host));
    EXPECT_EQ(std::string(VMClient_GetLastError(client))
                  .rfind("Failed to query for the list of VMs. errCode = ", 0),
              0u);
    EXPECT_EQ(host->vmEntries, nullptr);
}

TEST_F(VMClientServerTest, FreeingTheClientDisconnectsEveryServer)
{
    ConnectFake("srv", "joe");
    ConnectFake("other", "joe");
    EXPECT_EQ(OffRBTree_Count(client->hosts), 2);
    VMClient_FreeVMClient(client, FALSE);
    client = NULL;
    EXPECT_EQ(Count("/rmtDb/"), 0);
    poll.RunRegistered();  // the host services go with the loop's next sweep
    EXPECT_EQ(poll.refs, 1);
}

}  // namespace
