// Creation, URLs, local VMs, hot fixes, the last error and look-ups that need no server.
#include <string.h>

#include "crypto.h"
#include "fileLockHolder.h"
#include "hotfix.h"
#include "logCapture.h"
#include "obfuskey.h"
#include "preference.h"
#include "vmclientFixture.h"
#include "vmhsInt.h"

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
        uint32 startUp;
        Bool wait;
    } cases[] = {{0, 1, TRUE}, {0x40, 9, FALSE}, {0x20, 1, FALSE}};
    for (const Case &c : cases) {
        MakeClient(c.flags);
        ASSERT_NE(client, nullptr);
        VMHSState *vmhs = VMClient_GetVmhs(client);
        ASSERT_NE(vmhs, nullptr);
        EXPECT_EQ(vmhs->flags, c.startUp);
        EXPECT_EQ(0u, hostPath.rfind("/host2/#", 0));
        EXPECT_EQ(CurrentPath(client->ctx), hostPath);
        EXPECT_NE(Get(hostPath + "setup/libdirPath"), "<unset>");
        EXPECT_GE(poll.refs, 2);
        ASSERT_EQ(DUDO_S_OK, VMClient_AddVM(client, "/vm/#3/", 0));
        VMClient_FreeVMClient(client, c.wait);
        client = NULL;
        // A wait tears the host services down at once; otherwise the loop's next sweep does.
        if (!c.wait) {
            EXPECT_GE(poll.refs, 2);
            poll.RunRegistered();
        }
        EXPECT_EQ(poll.refs, 1);
        EXPECT_TRUE(poll.registered.empty());
    }
}

TEST_F(VMClientTest, CreationRefusesAMissingContextOrLoop)
{
    EXPECT_EQ(DUDO_E_INVALID_POINTER, VMClient_AllocVMClient(NULL, &poll.iface, 0, NULL, &client));
    EXPECT_EQ(DUDO_E_INVALID_POINTER, VMClient_AllocVMClient(ctx, NULL, 0, NULL, &client));
    EXPECT_EQ(Count("/host2/"), 0);  // the host services were not started
}

// A host services start-up that fails: its own message when it left one (a security policy
// file that cannot be opened leaves none), else the generic text.
TEST_F(VMClientTest, CreationFailureHandsOutTheGenericTextWhenTheHostServicesLeaveNone)
{
    std::string missing = home.dir().file("no-such-policy");
    Preference_IDontWantPoll();
    Preference_Init();
    Preference_SetFromString(("secpolicy.fileName=" + missing).c_str(), TRUE);
    ombrix::test::LogCapture log;
    char *error = strdup("earlier text");
    VMClient *made = (VMClient *)1;
    EXPECT_GT(0, VMClient_AllocVMClient(ctx, &poll.iface, 0, &error, &made));
    EXPECT_EQ(made, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "Failed to initialize virtual machine.");
    EXPECT_TRUE(log.contains("VMClient_AllocVMClient failed: "));
    free(error);
    EXPECT_EQ(poll.refs, 1);  // what was built is freed
    Preference_Exit();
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

// The host services keep the masked flags (start, through the daemon, no console); the
// client keeps them whole.
TEST_F(VMClientTest, ManageVMMasksTheFlagsForHostServicesAndKeepsThemWhole)
{
    MakeClient();
    std::string cfg = WriteConfig("a");
    char vmPath[DUDO_PATH_BUF_SIZE] = "";
    const uint32 flags = 0xFFFFFFF8u | VMHS_MANAGE_VIA_AUTHD;
    ASSERT_EQ(DUDO_S_OK, VMClient_ManageVM(client, cfg.c_str(), flags, 7, vmPath));
    EXPECT_EQ(0u, std::string(vmPath).rfind("/vm/#", 0));
    VMHSVM *managed = VMHSFindVM(VMClient_GetVmhs(client), vmPath);
    ASSERT_NE(managed, nullptr);
    EXPECT_EQ(managed->manageFlags, VMHS_MANAGE_NO_MKS | VMHS_MANAGE_VIA_AUTHD);
    EXPECT_EQ(managed->launchArg, 7);
    EXPECT_EQ(Get(std::string(vmPath) + "cfgPath"), cfg);
    VMClientVM *vm = FindVM(client, vmPath);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->state, VMCLIENT_STATE_OPEN);
    EXPECT_EQ(vm->flags, flags);
    EXPECT_EQ(vm->hostCnxPath, nullptr);

    // The root of a managed configuration, and none for one that is not managed.
    char root[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_S_OK, VMClient_GetVMRoot(client, cfg.c_str(), root));
    EXPECT_STREQ(root, vmPath);
    EXPECT_EQ(DUDO_S_FALSE, VMClient_GetVMRoot(client, WriteConfig("b").c_str(), root));
}

// Real failures of the host services: their text becomes the client's last error.
TEST_F(VMClientTest, ManageFailuresTakeTheHostServicesText)
{
    MakeClient();
    std::string cfg = WriteConfig("a");
    char out[DUDO_PATH_BUF_SIZE] = "";
    {
        LockHeldElsewhere lock(cfg);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(DUDO_E_VM_IN_USE, VMClient_ManageVM(client, cfg.c_str(), 0, 0, out));
    }
    EXPECT_EQ(OffRBTree_Count(client->vms), 0);

    std::string missing = home.dir().file("vms/none/none.rux");
    EXPECT_EQ(DUDO_E_MESSAGE, VMClient_ManageVM(client, missing.c_str(), 0, 0, out));
    ASSERT_NE(VMClient_GetLastError(client), nullptr);
    EXPECT_NE(std::string(VMClient_GetLastError(client)).find("cannot be found"), std::string::npos)
        << VMClient_GetLastError(client);
    EXPECT_EQ(OffRBTree_Count(client->vms), 0);

    EXPECT_EQ(DUDO_S_OK, VMClient_GetHostPath(client, out));  // clears the last error
    EXPECT_EQ(VMClient_GetLastError(client), nullptr);
    EXPECT_EQ(out, hostPath);
}

TEST_F(VMClientTest, AddAndCloseLocalVMs)
{
    MakeClient();
    char vmPath[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMClient_ManageVM(client, WriteConfig("a").c_str(), 0, 0, vmPath));
    std::string root = vmPath;
    std::string bare = root.substr(0, root.size() - 1);
    ASSERT_EQ(DUDO_S_OK, VMClient_AddVM(client, bare.c_str(), 5));  // already there
    ASSERT_NE(FindVM(client, vmPath), nullptr);
    EXPECT_EQ(FindVM(client, vmPath)->flags, 0u);

    // Closing unmanages the VM: the sweep removes its record and its tree.
    EXPECT_EQ(DUDO_S_OK, VMClient_CloseVM(client, bare.c_str(), TRUE));
    EXPECT_EQ(FindVM(client, vmPath), nullptr);
    poll.RunRegistered();
    EXPECT_EQ(VMHSFindVM(VMClient_GetVmhs(client), vmPath), nullptr);
    EXPECT_EQ(Count(root), 0);
}

TEST_F(VMClientTest, ClosingAVMNeverOpenedPassesTheCallToHostServices)
{
    MakeClient();
    EXPECT_EQ(DUDO_S_FALSE, VMClient_CloseVM(client, "/vm/#9", FALSE));
    std::string tooLong = "/vm/#" + std::string(300, 'a') + "/";
    EXPECT_EQ(DUDO_E_INVALID_PATH, VMClient_CloseVM(client, tooLong.c_str(), FALSE));

    // A VM the host services manage but the client never opened is released all the same.
    char root[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(VMClient_GetVmhs(client), WriteConfig("a").c_str(), 0, 0,
                                       NULL, root));
    EXPECT_EQ(DUDO_S_OK, VMClient_CloseVM(client, root, FALSE));
    poll.RunRegistered();
    EXPECT_EQ(VMHSFindVM(VMClient_GetVmhs(client), root), nullptr);
    EXPECT_EQ(Get(std::string(root) + "cfgPath"), home.dir().file("vms/a/a.rux"));  // kept
}

// A managed VM's key and a hot fix locked with it, as the management server would send.
class VMClientHotFixTest : public VMClientTest {
protected:
    void SetUp() override
    {
        VMClientTest::SetUp();
        keyPath = WriteConfig("keyed");
        ASSERT_TRUE(Obfuskey_GenerateKey(&key));
        ASSERT_TRUE(Obfuskey_SaveKey(keyPath.c_str(), key));
        std::string meta = home.dir().write("meta.txt", "version = \"3\"\n"
                                                        "masterID = \"master-7\"\n"
                                                        "username = \"ann\"\n");
        std::string config = home.dir().write("new.rux", "displayName = \"New\"\n");
        fix = home.dir().file("fix.hfx");
        ASSERT_EQ(HOTFIX_OK,
                  Hotfix_PackHotfixFile(fix.c_str(), meta.c_str(), config.c_str(), key));
        MakeClient();
    }
    void TearDown() override
    {
        CryptoKey_Free(key);
        VMClientTest::TearDown();
    }
    std::string keyPath;
    std::string fix;
    CryptoKey *key = NULL;
};

TEST_F(VMClientHotFixTest, AHotFixIsManagedWithItsKeyAndReleasedOnce)
{
    char out[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMClient_ManageHotFix(client, fix.c_str(), keyPath.c_str(), 11, out));
    std::string root = out;
    EXPECT_EQ(0u, root.rfind("/hotfix/#", 0));
    EXPECT_EQ(Get(root + "hotfixState/masterID"), "master-7");
    OffRBTreeNode *node = OffRBTree_Find(client->hotFixes, out);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(((VMClientHotFix *)node->value)->value, 11);

    // Managed again: the same record, still one entry.
    ASSERT_EQ(DUDO_S_FALSE, VMClient_ManageHotFix(client, fix.c_str(), keyPath.c_str(), 12, out));
    EXPECT_EQ(OffRBTree_Count(client->hotFixes), 1);

    std::string bare = root.substr(0, root.size() - 1);
    EXPECT_EQ(DUDO_S_OK, VMClient_UnmanageHotFix(client, bare.c_str()));
    EXPECT_EQ(DUDO_S_FALSE, VMClient_UnmanageHotFix(client, root.c_str()));
    poll.RunRegistered();
    EXPECT_EQ(Count(root), 0);
}

TEST_F(VMClientHotFixTest, AHotFixWithTheWrongKeyFailsWithNothingKept)
{
    char out[DUDO_PATH_BUF_SIZE] = "";
    std::string otherKey = WriteConfig("other");
    EXPECT_EQ(DUDO_E_FAIL, VMClient_ManageHotFix(client, fix.c_str(), otherKey.c_str(), 1, out));
    EXPECT_EQ(OffRBTree_Count(client->hotFixes), 0);
    EXPECT_TRUE(VMClient_GetVmhs(client)->hotfixes.empty());
}

TEST_F(VMClientHotFixTest, EntriesInATransitionalStateAreLeftAlone)
{
    char vmPath[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMClient_ManageVM(client, WriteConfig("a").c_str(), 0, 0, vmPath));
    FindVM(client, vmPath)->state = VMCLIENT_STATE_CLOSING;
    EXPECT_EQ(DUDO_S_FALSE, VMClient_CloseVM(client, vmPath, TRUE));
    EXPECT_NE(FindVM(client, vmPath), nullptr);
    EXPECT_FALSE(VMHSFindVM(VMClient_GetVmhs(client), vmPath)->releasePending);

    char out[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMClient_ManageHotFix(client, fix.c_str(), keyPath.c_str(), 2, out));
    ((VMClientHotFix *)OffRBTree_Find(client->hotFixes, out)->value)->state = 2;
    EXPECT_EQ(DUDO_S_FALSE, VMClient_UnmanageHotFix(client, out));
    EXPECT_FALSE(VMClient_GetVmhs(client)->hotfixes.begin()->second->releasePending);
}

TEST_F(VMClientTest, PassThroughsReachHostServices)
{
    MakeClient();
    const char *args[] = {"-s", "x=1", NULL};
    EXPECT_EQ(DUDO_S_OK, VMClient_SetVMProcessArgs(client, args));
    const char *const *kept = VMHS_GetVMProcessArgs(VMClient_GetVmhs(client));
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept[0], "-s");
    EXPECT_STREQ(kept[1], "x=1");
    EXPECT_EQ(kept[2], nullptr);
    std::vector<std::string> many(101, "-x");
    std::vector<const char *> tooMany;
    for (const std::string &a : many) {
        tooMany.push_back(a.c_str());
    }
    tooMany.push_back(NULL);
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMClient_SetVMProcessArgs(client, tooMany.data()));
    EXPECT_EQ(DUDO_S_OK, VMClient_SetLocale(client, "fr"));
    EXPECT_EQ(DUDO_S_OK, VMClient_SetRemoteMKSPath(client, "/opt/rmks"));
    EXPECT_STREQ(client->remoteMksPath, "/opt/rmks");
    EXPECT_EQ(DUDO_S_OK, VMClient_SetRemoteMKSPath(client, "/opt/rmks2"));
    EXPECT_STREQ(client->remoteMksPath, "/opt/rmks2");
}

TEST_F(VMClientTest, AVMIsRemoteWhenItsHostIsNotTheLocalOne)
{
    MakeClient();
    Set("/vm/#1/host", hostPath);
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
