// A managed VM's state files mirrored in its tree: the id check, the secrets kept only in the
// tree, master data requests, and the small helpers over the tree.
#include <string>

#include "testSupport.h"
#include "vmhsFixture.h"
#include "vmhsKoru.h"

namespace {

using ombrix::test::ReadFile;

// Written into the configuration and compared with the tree's value later; the policy file carries
// a different id on purpose.
constexpr const char *kId = "5c0ffee0-1111-2222-3333-444455556666";

class VMHSKoruStateTest : public VMHSTest {
protected:
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER);
        // The three files must exist before the VM is managed, because that call loads them. The
        // configuration says template but not managed VM, and VMHSVMIsTemplate has to go by the
        // former.
        cfgPath = home.dir().write("vms/t/t.rux",
                                   std::string("config.version = \"8\"\n"
                                               "virtualHW.version = \"7\"\n"
                                               "policy.vm.managedVM = \"FALSE\"\n"
                                               "policy.vm.managedVMTemplate = \"TRUE\"\n"
                                               "policy.vm.mvmtid = \"") +
                                       kId + "\"\n");
        // Only the VM's own policy is written. No host policy file exists, so managing the VM also
        // covers that case.
        policyFile = home.dir().write("vms/t/t.vmpl",
                                      "header.support.mvmtid = \"some-other-id\"\n"
                                      "policySet.authentication.auth = \"password\"\n");
        masterFile = home.dir().write("vms/t/koruMaster.dat",
                                      "pkgSettings.instanceCust.remoteJoinCommand = \"joiner\"\n");
        char root[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, root))
            << (VMHS_GetErrorText(state) != NULL ? VMHS_GetErrorText(state) : "");
        vmRoot = root;
        // Looked up in the host state by the root path and owned there; the tests pass it to
        // VMHSVMLoadConfig to force a reload.
        vm = VMHSFindVM(state, root);
        ASSERT_NE(nullptr, vm);
    }
    // Reads a node below the VM's policy subtree, the one filled from the policy file.
    std::string Policy(const std::string &rel) { return Get(vmRoot + "mvmt/policy/" + rel); }

    std::string cfgPath, policyFile, masterFile, vmRoot;
    VMHSVM *vm = NULL;
};

// The files are loaded (a missing host policy is no error) and the configuration's id wins.
TEST_F(VMHSKoruStateTest, TheConfigurationsIdWinsOverThePolicyFile)
{
    EXPECT_EQ(kId, Policy("policyState/val/header/support/mvmtid"));
    EXPECT_EQ("password", Policy("policyState/val/policySet/authentication/auth"));
    EXPECT_EQ("joiner", Get(vmRoot + "mvmt/mvmtConfig/mvmtConfigState/val/pkgSettings/"
                                     "instanceCust/remoteJoinCommand"));
    EXPECT_TRUE(VMHSVMIsTemplate(ctx, vmRoot.c_str()));
    // The file itself is left as it is.
    EXPECT_NE(std::string::npos, ReadFile(policyFile).find("some-other-id"));
}

TEST_F(VMHSKoruStateTest, SecretsSurviveAReloadAndNeverReachAFile)
{
    // The first and third secrets belong to the policy subtree, the second to the master data
    // subtree, so the reload is checked for both files.
    const std::string secrets[] = {
        "mvmt/policy/policyState/val/pkgSettings/imgCustSettings/domainJoinData/"
        "domainAdminPassword",
        "mvmt/mvmtConfig/mvmtConfigState/val/pkgSettings/instanceCust/remoteJoinPassword",
        "mvmt/policy/policyState/val/pkgSettings/imgCustSettings/gosLoginData/gosPassword",
    };
    for (const std::string &secret : secrets) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + secret).c_str(), "s3cret-value")) << secret;
    }
    // The reload reads the files again, and none of them holds the secrets. Their values must
    // therefore be carried over from the tree, or they would be lost here.
    ASSERT_EQ(DUDO_S_OK, VMHSVMLoadConfig(vm, NULL, NULL));
    for (const std::string &secret : secrets) {
        EXPECT_EQ("s3cret-value", Get(vmRoot + secret)) << secret;
    }

    // A master data request: written without the password, read back, completed.
    std::string base = vmRoot + "mvmt/mvmtConfig/mvmtConfigState/";
    // The second argument becomes remoteJoinCommand, which goes to the file, and the third
    // remoteJoinPassword, which stays in the tree.
    std::string r = MasterDataRequest(base, "other-joiner", "new-join-secret");
    EXPECT_EQ("done", Get(r + "status")) << Get(r + "status/error/text");
    EXPECT_EQ("other-joiner", Get(base + "val/pkgSettings/instanceCust/remoteJoinCommand"));
    EXPECT_EQ("new-join-secret", Get(base + "val/pkgSettings/instanceCust/remoteJoinPassword"));
    std::string dir = home.dir().file("vms/t");
    for (const std::string &file : {masterFile, policyFile, cfgPath}) {
        std::string text = ReadFile(file);
        EXPECT_EQ(std::string::npos, text.find("s3cret-value")) << file;
        EXPECT_EQ(std::string::npos, text.find("new-join-secret")) << file;
        // Not even the name of a secret's entry may be written. The search is case-sensitive, so
        // the policy file's auth value "password" does not match.
        EXPECT_EQ(std::string::npos, text.find("Password")) << file;
    }
    EXPECT_NE(std::string::npos, ReadFile(masterFile).find("other-joiner"));
}

// A request sets only what it changes: the stored values it leaves alone stay, in the tree
// and in the file.
TEST_F(VMHSKoruStateTest, AMasterDataRequestKeepsTheValuesItDoesNotSet)
{
    std::string base = vmRoot + "mvmt/mvmtConfig/mvmtConfigState/";
    // These two values are set in the tree only; the master file so far holds just the join
    // command. Finding creatorID in the file afterwards shows that the request writes the stored
    // values along with its own.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (base + "val/creatorID").c_str(), "maker"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (base + "val/pkg/#p1/name").c_str(), "first"));
    std::string r = MasterDataRequest(base, "other-joiner", "new-join-secret");
    EXPECT_EQ("done", Get(r + "status")) << Get(r + "status/error/text");
    EXPECT_EQ("maker", Get(base + "val/creatorID"));
    EXPECT_EQ("first", Get(base + "val/pkg/#p1/name"));
    EXPECT_EQ("other-joiner", Get(base + "val/pkgSettings/instanceCust/remoteJoinCommand"));
    std::string text = ReadFile(masterFile);
    EXPECT_NE(std::string::npos, text.find("creatorID = \"maker\"")) << text;
    EXPECT_NE(std::string::npos, text.find("other-joiner")) << text;
}

TEST_F(VMHSKoruStateTest, StateFilePathsMustBeAbsoluteAndMayBeMissing)
{
    // The host policy subtree serves as a target because no file was loaded into it.
    std::string subtree = vmRoot + "mvmt/policy/hostPolicyState/";
    // A relative path is refused for reading and for writing alike. A missing file at an absolute
    // path is no error, as a VM need not have each of its state files.
    EXPECT_EQ(DUDO_E_FAIL, VMHSVMReadKORUState(ctx, "relative/host.vmpl", subtree.c_str()));
    EXPECT_EQ(DUDO_E_FAIL, VMHSVMWriteKORUState(ctx, "host.vmpl", subtree.c_str(), NULL));
    EXPECT_EQ(DUDO_S_OK,
              VMHSVMReadKORUState(ctx, home.dir().file("vms/t/none.vmpl").c_str(),
                                  subtree.c_str()));
}

TEST_F(VMHSKoruStateTest, PolicyServerChoiceAndIdentityKinds)
{
    // The result is not a truth value: 0 means that a server is used and 1 that it is switched
    // off, so callers have to compare with the exact code.
    struct Case {
        const char *useServer;
        const char *hostname;
        DudoRet expected;
    } cases[] = {
        {"0", "", 1},
        {"1", "server.example", 0},
        {"1", "", DUDO_E_FAIL},
    };
    std::string base = vmRoot + "mvmt/policy/";
    for (const Case &c : cases) {
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (base + "policyState/val/header/policyServer/useServer").c_str(),
                           c.useServer));
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (base + "policyState/val/header/policyServer/hostname").c_str(),
                           c.hostname));
        EXPECT_EQ(c.expected, VMHSVMUsesPolicyServer(ctx, base.c_str())) << c.hostname;
    }
    // "token" and 2 map to each other in both directions. An unknown name gives -1, and a number
    // past the known kinds gives NULL, so callers must check before they print the name.
    EXPECT_EQ(2, VMHSVMIdentityTypeFromString("token"));
    EXPECT_EQ(-1, VMHSVMIdentityTypeFromString("robot"));
    EXPECT_STREQ("token", VMHSVMIdentityTypeName(2));
    EXPECT_EQ(nullptr, VMHSVMIdentityTypeName(3));
    EXPECT_EQ(nullptr, VMHSAuthTypeName(4));
    // inVMTeam unset reads as FALSE here, as the default of its node.
    EXPECT_FALSE(VMHSVMIsInTeam(ctx, vmRoot.c_str()));
}

TEST_F(VMHSKoruStateTest, ABadSessionImportStringIsRefused)
{
    // The function takes the path of a node that holds the import string. The id's node is
    // borrowed for this, as the test needs just a place for text.
    std::string node = vmRoot + "mvmt/policy/policyState/val/header/support/mvmtid";
    KoruScSession *session = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, node.c_str(), "not a session"));
    // A text that cannot be imported fails the call and leaves the session NULL, so there is
    // nothing to release.
    EXPECT_EQ(DUDO_E_FAIL, VMHSGetKoruScSession(ctx, node.c_str(), &session));
    EXPECT_EQ(nullptr, session);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, node.c_str(), ""));
    EXPECT_EQ(DUDO_E_FAIL, VMHSGetKoruScSession(ctx, node.c_str(), &session));
}

}  // namespace
