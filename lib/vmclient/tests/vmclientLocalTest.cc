// Creation, URLs, local VMs, hot fixes, the last error and look-ups that need no server.
#include <string.h>

#include "logCapture.h"
#include "vmclientFixture.h"
#include "vmhs.h"

namespace {

std::string CurrentPath(DudoCtxH ctx)
{
    char path[DUDO_PATH_BUF_SIZE] = "";
    Dudo_GetCurrentPath(ctx, path);
    return path;
}

VMClientVM *FindVM(VMClient *client, const char *path)
{
    OffRBTreeNode *node = OffRBTree_Find(client->vms, path);
    return node == NULL ? NULL : (VMClientVM *)node->value;
}

TEST_F(VMClientTest, CreationStartsHostServicesWithTheFlagsAndMovesToTheHostPath)
{
    struct Case {
        uint32 flags;
        const char *startUp;
    } cases[] = {{0, "VMHSStartUp - 1"}, {0x40, "VMHSStartUp - 9"}, {0x20, "VMHSStartUp - 1"}};
    for (const Case &c : cases) {
        gVMHS.Reset();
        MakeClient(c.flags);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(gVMHS.calls.at(0), c.startUp);
        EXPECT_EQ(CurrentPath(client->ctx), "/host2/#1/");
        EXPECT_EQ(poll.refs, 2);
        EXPECT_NE(VMClient_GetVmhs(client), nullptr);
        VMClient_FreeVMClient(client, c.flags == 0);
        client = NULL;
        EXPECT_EQ(gVMHS.calls.back(), c.flags == 0 ? "VMHS_Shutdown 1" : "VMHS_Shutdown 0");
        EXPECT_EQ(poll.refs, 1);
    }
}

TEST_F(VMClientTest, CreationRefusesAMissingContextOrLoop)
{
    EXPECT_EQ(DUDO_E_INVALID_POINTER, VMClient_AllocVMClient(NULL, &poll.iface, 0, NULL, &client));
    EXPECT_EQ(DUDO_E_INVALID_POINTER, VMClient_AllocVMClient(ctx, NULL, 0, NULL, &client));
    EXPECT_TRUE(gVMHS.calls.empty());
}

TEST_F(VMClientTest, CreationFailureHandsOutTheHostServicesTextOrTheGenericOne)
{
    struct Case {
        DudoRet code;
        const char *vmhsText;
        const char *expected;
    } cases[] = {
        {DUDO_E_MESSAGE, "The host services are busy", "The host services are busy"},
        {DUDO_E_MESSAGE, "", "Failed to initialize virtual machine."},
        {DUDO_E_FAIL, "ignored for other codes", "Failed to initialize virtual machine."},
    };
    for (const Case &c : cases) {
        gVMHS.Reset();
        gVMHS.startUpRet = c.code;
        gVMHS.startUpError = c.vmhsText;
        ombrix::test::LogCapture log;
        char *error = strdup("earlier text");
        VMClient *made = (VMClient *)1;
        EXPECT_EQ(c.code, VMClient_AllocVMClient(ctx, &poll.iface, 0, &error, &made));
        EXPECT_EQ(made, nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, c.expected);
        EXPECT_TRUE(log.contains("VMClient_AllocVMClient failed: ")) << c.expected;
        free(error);
        EXPECT_EQ(poll.refs, 1);  // what was built is freed
    }
}

TEST_F(VMClientTest, UrlsAreNormalisedOrRefused)
{
    MakeClient();
    struct Case {
        const char *url;
        DudoRet ret;
        const char *result;  // the normalised URL or the last error
    } cases[] = {
        {"server.example", 0, "vmcnx://server.example:902/"},
        {"server.example:8080", 0, "vmcnx://server.example:8080/"},
        {"server.example/some/path", 0, "vmcnx://server.example:902/some/path"},
        {"vmcnx://server.example:903/p", 0, "vmcnx://server.example:903/p"},
        {"vmcnx://server.example:0/", 0, "vmcnx://server.example:902/"},
        {"http://server.example", DUDO_E_MESSAGE, "Invalid protocol 'http'\n"},
        {"VMCNX://server.example", DUDO_E_MESSAGE, "Invalid protocol 'VMCNX'\n"},
        {"server.example:65536", DUDO_E_MESSAGE, "Invalid port in 'server.example:65536'\n"},
        {"server.example:-1", DUDO_E_MESSAGE, "Invalid port in 'server.example:-1'\n"},
        {"server.example:90x", DUDO_E_MESSAGE, "Invalid port in 'server.example:90x'\n"},
    };
    for (const Case &c : cases) {
        char *normalized = NULL;
        VMClientClearLastError(client);
        EXPECT_EQ(c.ret, VMClientNormalizeURL(client, c.url, &normalized)) << c.url;
        const char *got = c.ret == 0 ? normalized : VMClient_GetLastError(client);
        EXPECT_STREQ(got, c.result) << c.url;
        free(normalized);
    }
    char *normalized = (char *)1;
    EXPECT_EQ(DUDO_S_OK, VMClientNormalizeURL(client, NULL, &normalized));
    EXPECT_EQ(normalized, nullptr);
}

TEST_F(VMClientTest, ConnectWithABadUrlFailsBeforeConnecting)
{
    MakeClient();
    char cnxPath[DUDO_PATH_BUF_SIZE] = "stale";
    EXPECT_EQ(DUDO_E_MESSAGE,
              VMClient_Connect(client, "ftp://server.example", "joe", "pw", cnxPath));
    EXPECT_STREQ(VMClient_GetLastError(client), "Invalid protocol 'ftp'\n");
    EXPECT_STREQ(cnxPath, "");
    EXPECT_EQ(server.connects, 0);
}

TEST_F(VMClientTest, ManageVMMasksTheFlagsForHostServicesAndKeepsThemWhole)
{
    MakeClient();
    char vmPath[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMClient_ManageVM(client, "/a.cfg", 0xFFFFFFFFu, 7, vmPath));
    EXPECT_STREQ(vmPath, "/vm/#1/");
    EXPECT_TRUE(gVMHS.Called("VMHS_ManageVM /a.cfg 2147483651 7 NULL"));
    VMClientVM *vm = FindVM(client, "/vm/#1/");
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->state, VMCLIENT_STATE_OPEN);
    EXPECT_EQ(vm->flags, 0xFFFFFFFFu);
    EXPECT_EQ(vm->hostCnxPath, nullptr);
}

TEST_F(VMClientTest, ManageFailuresTakeTheHostServicesText)
{
    MakeClient();
    gVMHS.manageRet = DUDO_E_MESSAGE;
    gVMHS.hotFixRet = DUDO_E_FAIL;
    gVMHS.lastError = "The file is locked";
    char out[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_E_MESSAGE, VMClient_ManageVM(client, "/a.cfg", 0, 0, out));
    EXPECT_STREQ(VMClient_GetLastError(client), "The file is locked");
    EXPECT_EQ(OffRBTree_Count(client->vms), 0);

    EXPECT_EQ(DUDO_S_OK, VMClient_GetHostPath(client, out));  // clears the last error
    EXPECT_EQ(VMClient_GetLastError(client), nullptr);
    EXPECT_STREQ(out, "/host2/#1/");

    EXPECT_EQ(DUDO_E_FAIL, VMClient_ManageHotFix(client, "/fix", 1, 2, out));
    EXPECT_STREQ(VMClient_GetLastError(client), "The file is locked");
    EXPECT_EQ(OffRBTree_Count(client->hotFixes), 0);
}

TEST_F(VMClientTest, AddAndCloseLocalVMs)
{
    MakeClient();
    ASSERT_EQ(DUDO_S_OK, VMClient_AddVM(client, "/vm/#3", 5));
    ASSERT_EQ(DUDO_S_OK, VMClient_AddVM(client, "/vm/#3/", 9));  // already there
    ASSERT_NE(FindVM(client, "/vm/#3/"), nullptr);
    EXPECT_EQ(FindVM(client, "/vm/#3/")->flags, 5u);
    EXPECT_FALSE(gVMHS.Called("VMHS_ManageVM"));

    EXPECT_EQ(DUDO_S_OK, VMClient_CloseVM(client, "/vm/#3", TRUE));
    EXPECT_TRUE(gVMHS.Called("VMHS_UnmanageVM /vm/#3/ 1"));
    EXPECT_EQ(FindVM(client, "/vm/#3/"), nullptr);
}

TEST_F(VMClientTest, ClosingAVMNeverOpenedPassesTheCallToHostServices)
{
    MakeClient();
    gVMHS.unmanageRet = DUDO_S_FALSE;
    EXPECT_EQ(DUDO_S_FALSE, VMClient_CloseVM(client, "/vm/#9", FALSE));
    EXPECT_TRUE(gVMHS.Called("VMHS_UnmanageVM /vm/#9 0"));
    std::string tooLong = "/vm/#" + std::string(300, 'a') + "/";
    EXPECT_EQ(DUDO_E_INVALID_PATH, VMClient_CloseVM(client, tooLong.c_str(), FALSE));
}

TEST_F(VMClientTest, EntriesInATransitionalStateAreLeftAlone)
{
    MakeClient();
    ASSERT_EQ(DUDO_S_OK, VMClient_AddVM(client, "/vm/#3/", 0));
    FindVM(client, "/vm/#3/")->state = VMCLIENT_STATE_CLOSING;
    EXPECT_EQ(DUDO_S_FALSE, VMClient_CloseVM(client, "/vm/#3/", TRUE));
    EXPECT_FALSE(gVMHS.Called("VMHS_UnmanageVM"));
    EXPECT_NE(FindVM(client, "/vm/#3/"), nullptr);

    char out[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMClient_ManageHotFix(client, "/fix", 1, 2, out));
    ((VMClientHotFix *)OffRBTree_Find(client->hotFixes, out)->value)->state = 2;
    EXPECT_EQ(DUDO_S_FALSE, VMClient_UnmanageHotFix(client, out));
    EXPECT_FALSE(gVMHS.Called("VMHS_UnmanageHotFix"));
}

TEST_F(VMClientTest, HotFixesAreManagedAndReleasedOnce)
{
    MakeClient();
    char out[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMClient_ManageHotFix(client, "/fix.bin", 4, 11, out));
    EXPECT_STREQ(out, "/hotfix/#1/");
    EXPECT_TRUE(gVMHS.Called("VMHS_ManageHotFix /fix.bin 4 0"));
    OffRBTreeNode *node = OffRBTree_Find(client->hotFixes, out);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(((VMClientHotFix *)node->value)->value, 11);

    EXPECT_EQ(DUDO_S_OK, VMClient_UnmanageHotFix(client, "/hotfix/#1"));
    EXPECT_TRUE(gVMHS.Called("VMHS_UnmanageHotFix /hotfix/#1/"));
    EXPECT_EQ(DUDO_S_FALSE, VMClient_UnmanageHotFix(client, "/hotfix/#1/"));
}

TEST_F(VMClientTest, PassThroughsReachHostServices)
{
    MakeClient();
    const char *args[] = {"-s", "x=1", NULL};
    EXPECT_EQ(DUDO_S_OK, VMClient_SetVMProcessArgs(client, args));
    EXPECT_TRUE(gVMHS.Called("VMHS_SetVMProcessArgs -s x=1"));
    EXPECT_EQ(DUDO_S_OK, VMClient_SetLocale(client, "fr"));
    EXPECT_TRUE(gVMHS.Called("VMHS_SetLocale fr"));
    char root[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_S_OK, VMClient_GetVMRoot(client, "/managed.cfg", root));
    EXPECT_STREQ(root, "/vm/#1/");
    EXPECT_EQ(DUDO_S_FALSE, VMClient_GetVMRoot(client, "/other.cfg", root));
    EXPECT_EQ(DUDO_S_OK, VMClient_SetRemoteMKSPath(client, "/opt/rmks"));
    EXPECT_STREQ(client->remoteMksPath, "/opt/rmks");
    EXPECT_EQ(DUDO_S_OK, VMClient_SetRemoteMKSPath(client, "/opt/rmks2"));
    EXPECT_STREQ(client->remoteMksPath, "/opt/rmks2");
}

TEST_F(VMClientTest, AVMIsRemoteWhenItsHostIsNotTheLocalOne)
{
    MakeClient();
    Set("/vm/#1/host", "/host2/#1/");
    Set("/vm/#2/host", "/host2/#7/");
    EXPECT_EQ(0, VMClient_IsVMRemote(client, "/vm/#1/"));
    EXPECT_EQ(1, VMClient_IsVMRemote(client, "/vm/#2/"));
}

TEST_F(VMClientTest, LookUpsOnAnUnknownConnection)
{
    MakeClient();
    const char *cnx = "/db/connection/#9/";
    char buf[DUDO_PATH_BUF_SIZE] = "x";
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMClient_IsHostUnencrypted(client, cnx));
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMClient_GetHostURL(client, cnx, TRUE, buf, sizeof buf));
    VMClientHostEntry *hosts = (VMClientHostEntry *)1;
    EXPECT_EQ(DUDO_S_FALSE, VMClient_GetHosts(client, cnx, &hosts));
    EXPECT_EQ(hosts, nullptr);
    VMClientVMEntry *vms = (VMClientVMEntry *)1;
    EXPECT_EQ(DUDO_S_FALSE, VMClient_GetVMs(client, cnx, &vms));
    EXPECT_EQ(vms, nullptr);
    EXPECT_EQ(1, VMCCbIsVMCOnnected(client, cnx, "/vm/#5/"));

    char *text = NULL;
    EXPECT_EQ(DUDO_E_MESSAGE, VMClient_GetVMName(client, cnx, "/host2/#a/", "/vm/#5/", &text));
    EXPECT_STREQ(VMClient_GetLastError(client),
                 "unable to find name for /vm/#5/ on host /host2/#a/");
    EXPECT_EQ(DUDO_E_MESSAGE,
              VMClient_GetVMConfigPath(client, cnx, "/host2/#a/", "/vm/#5/", &text));
    EXPECT_STREQ(VMClient_GetLastError(client),
                 "unable to find config file for /vm/#5/ on host /host2/#a/");
    EXPECT_EQ(DUDO_E_MESSAGE,
              VMClient_FindVMByConfigPath(client, cnx, "/host2/#a/", "/a.cfg", buf));
    EXPECT_STREQ(VMClient_GetLastError(client),
                 "unable to find config file /a.cfg on host /host2/#a/");
    EXPECT_EQ(text, nullptr);

    EXPECT_EQ(DUDO_S_FALSE, VMClient_GetHostConnection(client, "/host2/#a/", buf));
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(DUDO_S_OK, VMClient_AddVM(client, "/vm/#3/", 0));
    strcpy(buf, "x");
    EXPECT_EQ(DUDO_S_FALSE, VMClient_GetVMConnection(client, "/vm/#3/", buf));
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(DUDO_S_FALSE, VMClient_Disconnect(client, cnx));
}

}  // namespace
