#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "crypto.h"
#include "dictionaryCrypt.h"
#include "keySafe.h"
#include "koru.h"
#include "koruInt.h"
#include "obfuskey.h"
#include "policyAuth.h"
#include "policyFile.h"
#include "policyKeys.h"
#include "policyState.h"
#include "roamingVM.h"
#include "vmEncryptor.h"
#include "vmhsFixture.h"
#include "vmhsVMCb.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Inputs;

class VMHSVMCryptoTest : public VMHSTest {
protected:
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER);
        cfg = home.dir().write("vms/a/a.rux",
                               "config.version = \"8\"\ndisplayName = \"Alpha\"\n");
        char buf[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, buf));
        root = buf;
        vm = VMHSFindVM(state, root.c_str());
        ASSERT_NE(nullptr, vm);
    }
    // Runs op with its inputs; the command's path.
    std::string Run(const std::string &op, const Inputs &inputs = {})
    {
        std::string cmd = Command(root, op, inputs);
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        return cmd;
    }
    int32 Code(const std::string &cmd)
    {
        int32 code = 0;
        Dudo_GetInt(ctx, (cmd + "status/error/errCode").c_str(), &code);
        return Get(cmd + "status") == "done" ? 0 : code;
    }
    std::string Message(const std::string &cmd) { return Get(cmd + "status/error/errMsg"); }
    bool Busy()
    {
        int32 count = 0;
        Dudo_GetArrayCount(ctx, (root + "vmhsBusy/#").c_str(), &count);
        return count > 0;
    }
    // Locks the configuration with password, as an encrypted VM's is.
    void LockConfig(const char *password)
    {
        KeySafeUserRing *ring = NULL;
        ASSERT_EQ(0, KeySafeUserRing_Create(&ring));
        ASSERT_EQ(0, KeySafeUserRing_AddPassphrase(ring, password, "AES-128"));
        ASSERT_EQ(VMENCRYPTOR_SUCCESS,
                  VMEncryptor_SetAuthenticationKeys(cfg.c_str(), NULL, NULL, ring));
        KeySafeUserRing_Destroy(ring);
    }
    bool Opens(const char *password)
    {
        KeySafeUserRing *ring = NULL;
        KeySafeUserRing_Create(&ring);
        KeySafeUserRing_AddPassphrase(ring, password, "AES-128");
        Dictionary *dict = Dictionary_Create();
        bool ok = Dictionary_LoadAndUnlock(dict, cfg.c_str(), NULL, ring, 0);
        Dictionary_Free(dict);
        KeySafeUserRing_Destroy(ring);
        return ok;
    }
    // op with cancel already asked for, so the first progress report stops it.
    std::string RunCancelled(const std::string &op, const Inputs &inputs)
    {
        std::string cmd = NewCmd(root);
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "cancel").c_str(), "1"));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), op.c_str()));
        for (const auto &[name, value] : inputs) {
            EXPECT_EQ(DUDO_S_OK,
                      Dudo_Set(ctx, (cmd + "op/" + op + "/in/" + name).c_str(), value.c_str()));
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        return cmd;
    }
    // A value of the tree that may be longer than Get's buffer.
    std::string Long(const std::string &path)
    {
        char *value = NULL;
        if (Dudo_AllocGet(ctx, NULL, path.c_str(), &value) < 0 || value == NULL) {
            free(value);
            return "<unset>";
        }
        std::string out = value;
        free(value);
        return out;
    }
    // A data file beside the configuration, so the encryptor reports progress before its
    // commit.
    void WithNvram()
    {
        home.dir().write("vms/a/a.nvram", std::string(4096, 'n'));
        home.dir().write("vms/a/a.rux", "config.version = \"8\"\ndisplayName = \"Alpha\"\n"
                                        "nvram = \"a.nvram\"\n");
    }
    bool Encrypted()
    {
        Dictionary *dict = Dictionary_Create();
        bool encrypted = Dictionary_Load(dict, cfg.c_str(), 0) && Dictionary_IsEncrypted(dict);
        Dictionary_Free(dict);
        return encrypted;
    }
    std::string cfg;
    std::string root;
    VMHSVM *vm = NULL;
};

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int Shell(const std::string &command)
{
    return system(command.c_str());
}

TEST_F(VMHSVMCryptoTest, RecoveryKeyPairIsWrittenForTheOwnerOnly)
{
    std::string dir = home.dir().path() + "/keys";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    std::string cmd = Run("createRecoveryKey",
                          {{"keyName", "rec"}, {"keyDir", dir}, {"password", "pw1"}});
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    EXPECT_EQ(dir + "/rec.pub", Get(cmd + "op/createRecoveryKey/out/publicKey"));
    struct stat st;
    ASSERT_EQ(0, stat((dir + "/rec.priv").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(0, Shell("openssl rsa -RSAPublicKey_in -in " + dir +
                       "/rec.pub -noout 2>/dev/null"));
    EXPECT_EQ(0, Shell("openssl pkey -in " + dir + "/rec.priv -passin pass:pw1 -noout 2>/dev/null"));
    EXPECT_NE(0, Shell("openssl pkey -in " + dir + "/rec.priv -passin pass:no -noout 2>/dev/null"));
    // A second key of the same name never replaces the first.
    cmd = Run("createRecoveryKey", {{"keyName", "rec"}, {"keyDir", dir}, {"password", "pw2"}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
    EXPECT_NE("", Message(cmd));
    EXPECT_EQ(0, Shell("openssl pkey -in " + dir + "/rec.priv -passin pass:pw1 -noout 2>/dev/null"));
}

TEST_F(VMHSVMCryptoTest, RecoveryKeyRefusesBadTargets)
{
    std::string dir = home.dir().path() + "/keys";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const std::string kArgs = "Invalid arguments to create recovery key.";
    struct Case {
        Inputs inputs;
        int32 code;
        std::string message;
    } cases[] = {
        {{{"keyName", "k"}, {"keyDir", ""}, {"password", "p"}}, DUDO_E_INVALID_ARG, kArgs},
        {{{"keyName", ""}, {"keyDir", dir}, {"password", "p"}}, DUDO_E_INVALID_ARG, kArgs},
        {{{"keyName", "k"}, {"keyDir", dir}, {"password", ""}}, DUDO_E_INVALID_ARG, kArgs},
        {{{"keyName", "k"}, {"keyDir", dir + "/missing"}, {"password", "p"}}, DUDO_E_FAIL, ""},
    };
    for (const Case &c : cases) {
        std::string cmd = Run("createRecoveryKey", c.inputs);
        EXPECT_EQ(c.code, Code(cmd));
        EXPECT_NE(std::string::npos, Message(cmd).find(c.message)) << Message(cmd);
    }
    EXPECT_FALSE(Exists(dir + "/k.priv"));
    // A link in place of the private key is not followed.
    std::string victim = home.dir().write("victim", "keep\n");
    ASSERT_EQ(0, symlink(victim.c_str(), (dir + "/l.priv").c_str()));
    std::string cmd = Run("createRecoveryKey", {{"keyName", "l"}, {"keyDir", dir}, {"password", "p"}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
    EXPECT_EQ("keep\n", ombrix::test::ReadFile(victim));
    EXPECT_FALSE(Exists(dir + "/l.pub"));
    // A failed public export takes the private key with it.
    ASSERT_EQ(0, mkdir((dir + "/d.pub").c_str(), 0700));
    cmd = Run("createRecoveryKey", {{"keyName", "d"}, {"keyDir", dir}, {"password", "p"}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
    EXPECT_FALSE(Exists(dir + "/d.priv"));
}

TEST_F(VMHSVMCryptoTest, RoamingCommandsNeedARoamingVM)
{
    struct Case {
        const char *op;
        const char *message;
    } cases[] = {
        {"commitRoamingVMCache", "There was an internal error during synchronization."},
        {"discardRoamingVMCache", "There was an internal error discarding your session."},
        {"combineRoamingVMPendingDisks",
         "There was an internal error during pending disk combination."},
    };
    for (const Case &c : cases) {
        std::string cmd = Run(c.op);
        EXPECT_EQ(DUDO_E_INVALID_ARG, Code(cmd)) << c.op;
        EXPECT_EQ(c.message, Message(cmd));
        EXPECT_FALSE(Busy()) << c.op;
    }
}

// Two roaming commands issued together: the one that comes second finds the VM busy and is
// refused, while the first waits on its shadow configuration (a pipe the test opens last).
TEST_F(VMHSVMCryptoTest, OfTwoRoamingCommandsAtOnceOneIsRefused)
{
    std::string shadow = home.dir().file("vms/a/shadow.rux");
    ASSERT_EQ(0, mkfifo(shadow.c_str(), 0600));
    RoamingVMInfo *roaming = (RoamingVMInfo *)calloc(1, sizeof *roaming);
    std::string dir = home.dir().file("vms/a");
    roaming->masterDir = strdup(dir.c_str());
    roaming->masterConfigPath = strdup(cfg.c_str());
    roaming->masterConfigName = strdup("a.rux");
    roaming->shadowDir = strdup(dir.c_str());
    roaming->shadowConfigPath = strdup(shadow.c_str());
    roaming->sessionId = strdup("s");
    roaming->cacheRoot = strdup(dir.c_str());
    roaming->pendingCacheId = strdup("p");
    vm->roaming = roaming;

    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    std::string first = NewCmd(root);
    std::string second = NewCmd(root);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (first + "op").c_str(), "combineRoamingVMPendingDisks"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (second + "op").c_str(), "combineRoamingVMPendingDisks"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));

    ASSERT_TRUE(RunUntil([&] { return Finished(first) || Finished(second); }));
    std::string refused = Finished(first) ? first : second;
    std::string waiting = refused == first ? second : first;
    EXPECT_EQ(DUDO_E_INVALID_ARG, Code(refused));
    EXPECT_FALSE(Finished(waiting));
    EXPECT_TRUE(Busy());
    // The pipe reads empty and then is gone: the waiting one fails and clears the mark.
    int fd = open(shadow.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    unlink(shadow.c_str());
    close(fd);
    ASSERT_TRUE(RunUntil([&] { return Finished(waiting); }));
    EXPECT_FALSE(Busy());
}

TEST_F(VMHSVMCryptoTest, EncryptionInputsAreChecked)
{
    struct Case {
        const char *op;
        Inputs inputs;
        bool readOnly;
        int32 code;
        const char *message;
    } cases[] = {
        {"decryptVM", {{"password", ""}}, false, DUDO_E_INVALID_ARG,
         "You must specify the current password for this virtual machine."},
        {"encryptVM", {{"password", ""}, {"cipherName", "AES-128"}}, false, DUDO_E_INVALID_ARG,
         "You must specify a password."},
        {"encryptVM", {{"password", "p"}, {"cipherName", ""}}, false, DUDO_E_INVALID_ARG,
         "There was an internal error while attempting to encrypt this virtual machine."},
        {"decryptVM", {{"password", "p"}}, true, DUDO_E_ACCESS_DENIED,
         "You do not have permission to write to the VM's configuration file."},
        {"encryptVM", {{"password", "p"}, {"cipherName", "AES-128"}}, true, DUDO_E_ACCESS_DENIED,
         "You do not have permission to write to the VM's configuration file."},
    };
    bool root = geteuid() == 0;
    for (const Case &c : cases) {
        if (c.readOnly && root) {
            continue;  // root writes any file
        }
        chmod(cfg.c_str(), c.readOnly ? 0400 : 0600);
        std::string cmd = Run(c.op, c.inputs);
        EXPECT_EQ(c.code, Code(cmd)) << c.op;
        EXPECT_EQ(c.message, Message(cmd)) << c.op;
        EXPECT_FALSE(Busy());
    }
}

// Encrypted and decrypted again: the password opens the VM only while it is encrypted, the
// display name stays readable, the key cache and the tree follow each change.
TEST_F(VMHSVMCryptoTest, EncryptThenDecrypt)
{
    WithNvram();
    std::string cacheBefore = Long(root + "keyLocatorCache");
    std::string cmd = Run("encryptVM", {{"password", "pw"}, {"cipherName", "AES-128"}});
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    EXPECT_TRUE(Encrypted());
    EXPECT_TRUE(Opens("pw"));
    EXPECT_FALSE(Opens("other"));
    std::string text = ombrix::test::ReadFile(cfg);
    EXPECT_NE(std::string::npos, text.find("displayName = \"Alpha\"")) << text;
    std::string cacheEncrypted = Long(root + "keyLocatorCache");
    EXPECT_NE(cacheBefore, cacheEncrypted);
    EXPECT_EQ("encrypted", Get(root + "rux/cfgState/val/cryptoState"));
    EXPECT_EQ("Alpha", Get(root + "rux/cfgState/val/name"));
    EXPECT_FALSE(Busy());

    // The keys the VM caches never stand in for a wrong password.
    struct Refusal {
        const char *op;
        Inputs inputs;
        const char *message;
    } refusals[] = {
        {"decryptVM", {{"password", "wrong"}},
         "There was an internal error while attempting to remove encryption on this virtual "
         "machine."},
        {"changePassword", {{"oldPassword", "wrong"}, {"newPassword", "pw2"}},
         "The current password is incorrect."},
    };
    for (const Refusal &r : refusals) {
        cmd = Run(r.op, r.inputs);
        EXPECT_EQ(DUDO_E_FAIL, Code(cmd)) << r.op;
        EXPECT_EQ(r.message, Message(cmd)) << r.op;
        EXPECT_TRUE(Opens("pw")) << r.op;
        EXPECT_FALSE(Busy()) << r.op;
    }
    cmd = Run("changePassword", {{"oldPassword", "pw"}, {"newPassword", "pw2"}});
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    EXPECT_TRUE(Opens("pw2"));
    EXPECT_FALSE(Opens("pw"));

    cmd = Run("decryptVM", {{"password", "pw2"}});
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    EXPECT_FALSE(Encrypted());
    text = ombrix::test::ReadFile(cfg);
    EXPECT_NE(std::string::npos, text.find("displayName = \"Alpha\"")) << text;
    EXPECT_NE(cacheEncrypted, Long(root + "keyLocatorCache"));
    EXPECT_NE("encrypted", Get(root + "rux/cfgState/val/cryptoState"));
    EXPECT_EQ("Alpha", Get(root + "rux/cfgState/val/name"));
    EXPECT_FALSE(Busy());
}

// A VM whose configuration is locked with a password is managed with the key ring its caller
// unlocked it with (as the library's open hands it over); without one it stays locked.
TEST_F(VMHSVMCryptoTest, ManagingALockedVMTakesTheCallersKeyRing)
{
    std::string locked = home.dir().write("vms/b/b.rux",
                                          "config.version = \"8\"\ndisplayName = \"Beta\"\n");
    KeySafeUserRing *ring = NULL;
    ASSERT_EQ(0, KeySafeUserRing_Create(&ring));
    ASSERT_EQ(0, KeySafeUserRing_AddPassphrase(ring, "pw", "AES-128"));
    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_SetAuthenticationKeys(locked.c_str(), NULL, NULL, ring));
    char buf[DUDO_PATH_BUF_SIZE];
    EXPECT_GT(DUDO_S_OK, VMHS_ManageVM(state, locked.c_str(), 0, 0, NULL, buf));
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, locked.c_str(), 0, 0, ring, buf));
    KeySafeUserRing_Destroy(ring);
    EXPECT_EQ("Beta", Get(std::string(buf) + "rux/cfgState/val/name"));
}

// Inputs longer than a node path reach the command whole: a long password encrypts, and
// only the whole password opens the VM.
TEST_F(VMHSVMCryptoTest, ALongPasswordIsReadWhole)
{
    WithNvram();
    const std::string password = "pw-" + std::string(4093, 'x');
    std::string cmd = Run("encryptVM", {{"password", password}, {"cipherName", "AES-128"}});
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    EXPECT_TRUE(Opens(password.c_str()));
    EXPECT_FALSE(Opens(password.substr(0, 253).c_str()));
    cmd = Run("decryptVM", {{"password", password}});
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    EXPECT_FALSE(Encrypted());
}

// A cancel asked for before the commit stops either change and leaves the VM as it was.
TEST_F(VMHSVMCryptoTest, CancelLeavesTheVMAsItWas)
{
    WithNvram();
    std::string plain = ombrix::test::ReadFile(cfg);
    std::string cmd = RunCancelled("encryptVM", {{"password", "pw"}, {"cipherName", "AES-128"}});
    EXPECT_EQ(DUDO_E_CANCELLED, Code(cmd));
    EXPECT_EQ("Operation cancelled", Message(cmd));
    EXPECT_EQ(plain, ombrix::test::ReadFile(cfg));
    EXPECT_FALSE(Busy());

    cmd = Run("encryptVM", {{"password", "pw"}, {"cipherName", "AES-128"}});
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    std::string encrypted = ombrix::test::ReadFile(cfg);
    cmd = RunCancelled("decryptVM", {{"password", "pw"}});
    EXPECT_EQ(DUDO_E_CANCELLED, Code(cmd));
    EXPECT_EQ("Operation cancelled", Message(cmd));
    EXPECT_EQ(encrypted, ombrix::test::ReadFile(cfg));
    EXPECT_TRUE(Opens("pw"));
    EXPECT_FALSE(Busy());
}

TEST_F(VMHSVMCryptoTest, ChangePasswordOfAnEncryptedVM)
{
    LockConfig("old");
    struct Case {
        Inputs inputs;
        int32 code;
        const char *message;
    } cases[] = {
        {{{"oldPassword", ""}, {"newPassword", "new"}}, DUDO_E_INVALID_ARG,
         "You must specify the current password.\n"},
        {{{"oldPassword", "old"}, {"newPassword", ""}}, DUDO_E_INVALID_ARG,
         "You must specify the new password.\n"},
        {{{"oldPassword", "wrong"}, {"newPassword", "new"}}, DUDO_E_FAIL,
         "The current password is incorrect."},
    };
    for (const Case &c : cases) {
        std::string cmd = Run("changePassword", c.inputs);
        EXPECT_EQ(c.code, Code(cmd));
        EXPECT_EQ(c.message, Message(cmd));
    }
    EXPECT_TRUE(Opens("old"));
    std::string cmd = Run("changePassword", {{"oldPassword", "old"}, {"newPassword", "new"}});
    EXPECT_EQ(0, Code(cmd)) << Message(cmd);
    EXPECT_TRUE(Opens("new"));
    EXPECT_FALSE(Opens("old"));
}

TEST_F(VMHSVMCryptoTest, ResetPasswordNamesTheRecoveryKeyFault)
{
    LockConfig("old");
    std::string dir = home.dir().path();
    std::string cmd = Run("createRecoveryKey", {{"keyName", "r"}, {"keyDir", dir}, {"password", "rp"}});
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    struct Case {
        std::string key, keyPassword;
        const char *message;
    } cases[] = {
        {dir + "/r.priv", "bad", "Unable to read recovery key."},
        {dir + "/r.pub", "", "This key is not a private recovery key."},
        // The encryptor cannot open the VM with a foreign key: no message of its own.
        {dir + "/r.priv", "rp", "Unable to reset password."},
    };
    for (const Case &c : cases) {
        cmd = Run("resetPwd", {{"recKeyPath", c.key}, {"recKeyPwd", c.keyPassword},
                               {"newPwd", "new"}});
        EXPECT_EQ(DUDO_E_FAIL, Code(cmd)) << c.key;
        EXPECT_NE(std::string::npos, Message(cmd).find(c.message)) << Message(cmd);
    }
    EXPECT_TRUE(Opens("old"));
}

// A managed VM without encryption whose policy asks for a password: the policy engine checks
// the password against the challenge sealed for it.
class VMHSVMAuthenticateTest : public VMHSVMCryptoTest {
protected:
    void SetUp() override
    {
        VMHSVMCryptoTest::SetUp();
        home.dir().write("vms/a/a.rux", "config.version = \"8\"\npolicy.vm.managedVM = \"TRUE\"\n");
        CryptoKey *key = NULL;
        ASSERT_TRUE(Obfuskey_GenerateKey(&key));
        ASSERT_TRUE(Obfuskey_SaveKey(cfg.c_str(), key));
        CryptoKey_Free(key);
        std::string policyPath = home.dir().file("vms/a/a.vmpl");
        KeySafeUserRing *ring = NULL;
        ASSERT_TRUE(Obfuskey_GetKeyRing(policyPath.c_str(), &ring));
        // A policy in the clear keeps its files in the clear.
        WriteFile(policyPath, {{"header.support.version", "3"},
                                {"pkgSettings.pkgCrypto", "clear"},
                                {"pkgSettings.runtimeCrypto", "clear"},
                                {"policySet.authentication.auth", "password"},
                                {"metadata.currentAuthentication.auth", "password"},
                                {"metadata.instanceid", "i-1"}});
        WriteFile(home.dir().file("vms/a/KORU Resources/koru.sig"),
                  {{"sig.0.fsPath", "koru.crt"}, {"sig.0.filehash", "-"}});
        ASSERT_TRUE(KORU_SetVMPath(cfg.c_str()));
        ASSERT_EQ(POLICY_ERROR_NONE,
                  Policy_CreateState(vm->ctx, (root + "mvm/policyState/val/").c_str(), NULL,
                                     &vm->policyState));
        ASSERT_EQ(POLICY_ERROR_NONE,
                  Policy_ReadPolicyFile(vm->policyState, policyPath.c_str(), NULL, ring));
        KeySafeUserRing_Destroy(ring);
    }
    void TearDown() override
    {
        VMHSVMCryptoTest::TearDown();
        KORUResetState();
    }
    void WriteFile(const std::string &path,
                   const std::vector<std::pair<std::string, std::string>> &entries)
    {
        home.dir().write(path.substr(home.dir().path().size() + 1), "");
        Dictionary *dict = Dictionary_Create();
        for (const auto &[name, value] : entries) {
            Dict_SetString(dict, value.c_str(), "%s", name.c_str());
        }
        ASSERT_TRUE(Dictionary_Write(dict, path.c_str()));
        Dictionary_Free(dict);
    }
    void SealChallenge(const char *password)
    {
        PolicyAuthInfo *owner = PolicyAuthInfo_CreatePassword(password);
        KeySafeUserRing *sealed = NULL;
        ASSERT_EQ(POLICY_ERROR_NONE, PolicySetupPassphraseRing(NULL, owner, &sealed));
        EXPECT_EQ(POLICY_ERROR_NONE,
                  PolicySetupClearCryptoAuth(vm->policyState, sealed, FALSE, FALSE));
        KeySafeUserRing_Destroy(sealed);
        PolicyAuthInfo_Free(owner);
    }
};

// Refused credentials are -54 with the engine's message; any other failure of the engine -1.
TEST_F(VMHSVMAuthenticateTest, RefusedCredentialsAreAKeyNotSupplied)
{
    // Without a sealed challenge no password can be checked.
    std::string cmd = Run("authenticate", {{"auth", "password"}, {"auth/password", "right"}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
    EXPECT_NE("", Message(cmd));
    SealChallenge("right");
    struct Case {
        const char *password;
        int32 code;
        const char *message;
    } cases[] = {
        {"wrong", DUDO_E_KEY_MISSING, "The password that you entered is invalid."},
        {"", DUDO_E_KEY_MISSING, "The password that you entered is invalid."},
        {"right", 0, ""},
    };
    for (const Case &c : cases) {
        cmd = Run("authenticate", {{"auth", "password"}, {"auth/password", c.password}});
        EXPECT_EQ(c.code, Code(cmd)) << c.password << ": " << Message(cmd);
        EXPECT_NE(std::string::npos, Message(cmd).find(c.message)) << Message(cmd);
    }
    EXPECT_FALSE(Busy());
}

// The tree takes the two products only, so another product never reaches the handler; an
// unset product is the hosted one.
TEST_F(VMHSVMCryptoTest, HardwareChangeKnowsTwoProducts)
{
    struct Case {
        const char *product;
        DudoRet set;
    } cases[] = {
        {"tarn", DUDO_S_OK},
        {"hosted", DUDO_S_OK},
        {"TARN", DUDO_E_TYPE_MISMATCH},
        {"desktop", DUDO_E_TYPE_MISMATCH},
        {"", DUDO_E_TYPE_MISMATCH},
    };
    for (const Case &c : cases) {
        std::string cmd = NewCmd(root);
        std::string in = cmd + "op/changeVirtualHW/in/";
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), "changeVirtualHW"));
        EXPECT_EQ(c.set, Dudo_Set(ctx, (in + "product").c_str(), c.product)) << c.product;
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        EXPECT_EQ(0, Code(cmd)) << c.product << ": " << Message(cmd);
        EXPECT_EQ(c.set == DUDO_S_OK ? c.product : "hosted",
                  Get(root + "rux/cfgState/val/productCompatibility"))
            << c.product;
    }
}

// A VM locked for its password and for a recovery key takes a new password through the
// private half of that key.
TEST_F(VMHSVMCryptoTest, ResetPasswordWithTheRecoveryKey)
{
    std::string dir = home.dir().path();
    std::string cmd =
        Run("createRecoveryKey", {{"keyName", "r"}, {"keyDir", dir}, {"password", "rp"}});
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    CryptoKey *recovery = NULL;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
              CryptoFile_ImportFromFile((dir + "/r.pub").c_str(), NULL, &recovery));
    KeySafeUserRing *ring = NULL;
    ASSERT_EQ(0, KeySafeUserRing_Create(&ring));
    ASSERT_EQ(0, KeySafeUserRing_AddPassphrase(ring, "old", "AES-128"));
    ASSERT_EQ(0, KeySafeUserRing_AddKey(ring, recovery));
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptor_SetAuthenticationKeys(cfg.c_str(), NULL, NULL, ring));
    KeySafeUserRing_Destroy(ring);
    CryptoKey_Free(recovery);
    ASSERT_TRUE(Opens("old"));

    cmd = Run("resetPwd", {{"recKeyPath", dir + "/r.priv"}, {"recKeyPwd", "rp"}, {"newPwd", "new"}});
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    EXPECT_TRUE(Opens("new"));
    EXPECT_FALSE(Opens("old"));
}

TEST_F(VMHSVMCryptoTest, OnePasswordChangeAtATime)
{
    vm->pendingPwdChange = TRUE;
    std::string cmd = Run("changePwd", {{"newPwd", "n"}, {"oldPwd", "o"}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
    EXPECT_EQ("There is already a password change in progress, please wait", Message(cmd));
    vm->pendingPwdChange = FALSE;
    // A VM without a policy cannot change a managed password, and keeps no pending password.
    cmd = Run("changePwd", {{"newPwd", "n"}, {"oldPwd", "o"}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
    EXPECT_TRUE(vm->pendingPwdKeys.empty());
    EXPECT_FALSE(vm->pendingPwdChange);
}

}  // namespace
