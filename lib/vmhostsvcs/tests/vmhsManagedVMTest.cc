// Managed VMs on their way in: the policy checks and the unlock, first-run setup and update
// steps of manageVM and of the per-VM commands, over a managed VM whose policy the policy
// engine accepts; and the password change that the VM process carries out.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base64.h"
#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "dictionaryFile.h"
#include "encFile.h"
#include "keySafe.h"
#include "koruInt.h"
#include "obfuskey.h"
#include "policyAuth.h"
#include "policyKeys.h"
#include "testSupport.h"
#include "vmhsFixture.h"

namespace {

using ombrix::test::ReadFile;
using ombrix::test::ScopedEnv;
typedef std::map<std::string, std::string> Entries;

class VMHSManagedVMTest : public VMHSTest {};

// A managed VM (a policy file beside its configuration) is managed here only as a
// virtual-desktop instance; without such a policy it is refused and leaves no record.
TEST_F(VMHSManagedVMTest, AManagedVMWithoutADesktopPolicyIsRefused)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    std::string plain = home.dir().write("vms/p/p.rux", "config.version = \"8\"\n");
    std::string managed = home.dir().write("vms/m/m.rux", "config.version = \"8\"\n");
    home.dir().write("vms/m/m.vmpl", "policy\n");
    char root[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DUDO_S_OK, VMHS_ManageVM(state, plain.c_str(), 0, 0, NULL, root));
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMHS_ManageVM(state, managed.c_str(), 0, 0, NULL, root));
    ASSERT_NE(nullptr, VMHS_GetErrorText(state));
    EXPECT_NE(nullptr, strstr(VMHS_GetErrorText(state), "is not supported in this version of"));
    EXPECT_EQ(1u, state->vms.size());
    EXPECT_EQ(0u, state->vms.count(root));
}

const char kPassword[] = "correct horse";

// The policy of a locally managed instance that asks for a password and keeps its files
// encrypted with it; finalised, so the checks let it in.
Entries PasswordPolicy()
{
    return {
        {"header.support.version", "3"},
        {"header.support.mvmtid", "mvmt-1"},
        {"pkgSettings.pkgCrypto", "encrypted"},
        {"pkgSettings.runtimeCrypto", "encrypted"},
        {"policySet.authentication.auth", "password"},
        {"metadata.currentAuthentication.auth", "password"},
        {"metadata.instanceid", "i-1"},
        {"metadata.policiesFinalized", "1"},
        {"policySet.updateFrequency", "30"},
    };
}

// A managed VM on disk: its configuration (encrypted with the password when one is given),
// its obfuscation key, the policy file and the signature file sealed with that key.
class VMHSManagedPolicyTest : public VMHSTest {
protected:
    void SetUp() override
    {
        KORUResetState();
        signal(SIGPIPE, SIG_IGN);
        StartWith(VMHS_FLAG_SINGLE_USER);
    }
    void TearDown() override
    {
        VMHSTest::TearDown();
        KORUResetState();
    }
    static KeySafeUserRing *PasswordRing(const char *password)
    {
        PolicyAuthInfo *info = PolicyAuthInfo_CreatePassword(password);
        KeySafeUserRing *ring = NULL;
        EXPECT_EQ(POLICY_ERROR_NONE, PolicySetupPassphraseRing(NULL, info, &ring));
        PolicyAuthInfo_Free(info);
        return ring;
    }
    // Whether the configuration opens with the password.
    bool OpensWith(const char *password)
    {
        KeySafeUserRing *ring = PasswordRing(password);
        Dictionary *dict = Dictionary_Create();
        bool opens = Dictionary_LoadAndUnlock(dict, cfgPath.c_str(), NULL, ring, 0);
        Dictionary_Free(dict);
        KeySafeUserRing_Destroy(ring);
        return opens;
    }
    // With opensForHost FALSE the configuration opens with the password alone.
    void MakeVM(const Entries &policy, const char *password, const Entries &config = {},
                bool opensForHost = true)
    {
        std::string dir = home.dir().file("vms/" + name);
        mkdir(home.dir().file("vms").c_str(), 0755);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        ASSERT_EQ(0, mkdir((dir + "/KORU Resources").c_str(), 0755));
        cfgPath = dir + "/" + name + ".rux";
        Entries cfg = {{"config.version", "8"},
                       {"virtualHW.version", "7"},
                       {"displayName", "Managed"},
                       {"policy.vm.managedVM", "TRUE"}};
        for (const auto &[entry, value] : config) {
            cfg[entry] = value;
        }
        CryptoKey *key = NULL;
        ASSERT_TRUE(Obfuskey_GenerateKey(&key));
        ASSERT_TRUE(Obfuskey_SaveKey(cfgPath.c_str(), key));
        CryptoKey_Free(key);
        KeySafeUserRing *ring = NULL;
        if (password != NULL) {
            ring = PasswordRing(password);
        }
        // The configuration also opens with the obfuscation key, as the policy engine's own
        // files do, unless opensForHost is FALSE.
        if (password != NULL && opensForHost) {
            KeySafeUserRing *role = NULL;
            ASSERT_TRUE(Obfuskey_GetKeyRing(cfgPath.c_str(), &role));
            ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddRing(ring, role));
            KeySafeUserRing_Destroy(role);
        }
        ombrix::test::WriteDictionary(cfgPath, cfg, ring);
        KeySafeUserRing_Destroy(ring);
        std::string policyPath = dir + "/" + name + ".vmpl";
        KeySafeUserRing *obfuscation = NULL;
        ASSERT_TRUE(Obfuskey_GetKeyRing(policyPath.c_str(), &obfuscation));
        ombrix::test::WriteDictionary(policyPath, policy, obfuscation);
        ombrix::test::WriteDictionary(dir + "/KORU Resources/koru.sig",
                  {{"sig.0.fsPath", "koru.crt"}, {"sig.0.filehash", "-"}}, obfuscation);
        KeySafeUserRing_Destroy(obfuscation);
    }
    // A pending policy update that changes the authentication to none, with its resources.
    void WriteUpdate()
    {
        std::string dir = home.dir().file("vms/" + name);
        KeySafeUserRing *obfuscation = NULL;
        ASSERT_TRUE(Obfuskey_GetKeyRing((dir + "/" + name + ".vmpl").c_str(), &obfuscation));
        ASSERT_EQ(0, mkdir((dir + "/KORU Resources-update").c_str(), 0755));
        ombrix::test::WriteDictionary(dir + "/KORU Resources-update/koru.sig",
                  {{"sig.0.fsPath", "koru.crt"}, {"sig.0.filehash", "-"}}, obfuscation);
        ombrix::test::WriteDictionary(dir + "/" + name + "-update.vmpl",
                  {{"version", "4"}, {"authentication.auth", "none"}}, obfuscation);
        KeySafeUserRing_Destroy(obfuscation);
    }
    // manageVM through the host's command table; the command path when it ended.
    std::string ManageCmd()
    {
        std::string cmd = Command(hostRoot + "util/vm/", "manageVM", {{"cfgPath", cfgPath}});
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); }));
        vmRoot = Get(cmd + "op/manageVM/out/vmPath");
        return cmd;
    }
    std::string Run(const std::string &op,
                    const std::vector<std::pair<std::string, std::string>> &inputs = {})
    {
        std::string cmd = Command(vmRoot, op, inputs);
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        return cmd;
    }
    // The inputs that choose the password at the choice node at, then give it; before them
    // the choices that lead there.
    typedef std::vector<std::pair<std::string, std::string>> Inputs;
    static Inputs PasswordInput(const std::string &at, const std::string &password,
                                Inputs choices = {})
    {
        choices.emplace_back(at, "password");
        choices.emplace_back(at + "/password", password);
        return choices;
    }
    std::string Out(const std::string &cmd, const std::string &name)
    {
        return Get(cmd + "op/manageVM/out/" + name);
    }
    std::string Error(const std::string &cmd)
    {
        return Get(cmd + "status/error/errCode") + " " + Get(cmd + "status/error/errMsg");
    }
    bool Loaded() { return Get(vmRoot + "rux/cfgState/val/name") == "Managed"; }

    std::string name = "m";  // of the VM's folder and files
    std::string cfgPath, vmRoot;
};

// A policy whose authentication kind the engine does not know never unlocks as "none": the VM
// stays locked and the command fails.
TEST_F(VMHSManagedPolicyTest, AnUnknownAuthenticationKindKeepsTheVMLocked)
{
    Entries policy = PasswordPolicy();
    for (auto &entry : policy) {
        if (entry.first == "metadata.currentAuthentication.auth") {
            entry.second = "kerberos";
        }
    }
    MakeVM(policy, kPassword);
    std::string cmd = Command(hostRoot + "util/vm/", "manageVM", {{"cfgPath", cfgPath}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_NE("", Get(cmd + "status/error/errMsg"));
}

// A password policy: manageVM leaves the unlock to the client; a wrong password is refused
// credentials (-54), anything else that fails is -1; the right one loads the VM.
TEST_F(VMHSManagedPolicyTest, UnlockAsksForThePasswordAndOnlyRefusedCredentialsAreMinus54)
{
    MakeVM(PasswordPolicy(), kPassword);
    std::string cmd = ManageCmd();
    ASSERT_EQ("done", Get(cmd + "status")) << Error(cmd);
    EXPECT_EQ("unlockMVM", Out(cmd, "nextStep"));
    EXPECT_EQ("password", Out(cmd, "nextStep/unlockMVM/runtimeAuth"));
    EXPECT_FALSE(Loaded());

    std::string wrong = Run("unlockMVM", PasswordInput("runtimeAuth", "wrong horse"));
    EXPECT_EQ("error", Get(wrong + "status"));
    EXPECT_EQ(std::to_string(DUDO_E_KEY_MISSING), Get(wrong + "status/error/errCode"));
    EXPECT_NE("", Get(wrong + "status/error/errMsg"));
    EXPECT_FALSE(Loaded());

    // The right password with a damaged signature file: a failure, but not of the
    // credentials.
    std::string sig = home.dir().file("vms/m/KORU Resources/koru.sig");
    std::string saved = ReadFile(sig);
    home.dir().write("vms/m/KORU Resources/koru.sig", "damaged\n");
    std::string damaged = Run("unlockMVM", PasswordInput("runtimeAuth", kPassword));
    EXPECT_EQ("error", Get(damaged + "status"));
    EXPECT_EQ(std::to_string(DUDO_E_FAIL), Get(damaged + "status/error/errCode"))
        << Error(damaged);
    home.dir().write("vms/m/KORU Resources/koru.sig", saved);

    std::string right = Run("unlockMVM", PasswordInput("runtimeAuth", kPassword));
    ASSERT_EQ("done", Get(right + "status")) << Error(right);
    EXPECT_TRUE(Loaded());
    EXPECT_EQ(0, Dudo_IsUnset(ctx, (vmRoot + "keyLocatorCache").c_str()));
    // The password input does not stay in the tree.
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (right + "op/unlockMVM/in/runtimeAuth").c_str()));
}

// A configuration locked by the password alone: the right password leaves its key in the VM's
// key locator, so the host reloads the configuration and publishes the key cache.
TEST_F(VMHSManagedPolicyTest, AConfigurationLockedOnlyByThePasswordLoadsAfterTheUnlock)
{
    MakeVM(PasswordPolicy(), kPassword, {}, false);
    std::string cmd = ManageCmd();
    ASSERT_EQ("done", Get(cmd + "status")) << Error(cmd);
    EXPECT_FALSE(Loaded());
    std::string unlock = Run("unlockMVM", PasswordInput("runtimeAuth", kPassword));
    ASSERT_EQ("done", Get(unlock + "status")) << Error(unlock);
    EXPECT_TRUE(Loaded());
    EXPECT_EQ(0, Dudo_IsUnset(ctx, (vmRoot + "keyLocatorCache").c_str()));
}

// Each step that needs the user names what it needs; refused credentials are -54 in every
// per-VM step command, and the right ones load the VM.
TEST_F(VMHSManagedPolicyTest, UpdateAndSetupStepsWithThePassword)
{
    struct Case {
        const char *name;
        Entries more;  // policy entries
        const char *nextStep;
        const char *authNode;  // below out/nextStep/
        const char *passwordAt;  // the input choosing the password
        Inputs choices;           // the inputs leading to it
    } cases[] = {
        {"update", {}, "updateMVM",
         "updateMVM/oldRuntimeAuth", "oldRuntimeAuth", {}},
        {"setup", {{"metadata.needsRuntimeCryptoSetup", "1"}}, "setupMVM",
         "setupMVM/authenticate/runtimeAuth", "action/authenticate/runtimeAuth",
         {{"action", "authenticate"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        name = c.name;
        Entries policy = PasswordPolicy();
        for (const auto &[entry, value] : c.more) {
            policy[entry] = value;
        }
        MakeVM(policy, kPassword);
        if (strcmp(c.nextStep, "updateMVM") == 0) {
            WriteUpdate();
        }
        std::string cmd = ManageCmd();
        ASSERT_EQ("done", Get(cmd + "status")) << Error(cmd);
        EXPECT_EQ(c.nextStep, Out(cmd, "nextStep"));
        EXPECT_EQ("password", Out(cmd, std::string("nextStep/") + c.authNode));
        EXPECT_FALSE(Loaded());

        std::string wrong = Run(c.nextStep, PasswordInput(c.passwordAt, "wrong horse", c.choices));
        EXPECT_EQ(std::to_string(DUDO_E_KEY_MISSING), Get(wrong + "status/error/errCode"))
            << Error(wrong);
        std::string right = Run(c.nextStep, PasswordInput(c.passwordAt, kPassword, c.choices));
        EXPECT_EQ("done", Get(right + "status")) << Error(right);
        EXPECT_TRUE(Loaded());
    }
}

// A first-run setup that needs no user runs within manageVM, and its policy's upgrade moves
// the VM to hardware version 6.
TEST_F(VMHSManagedPolicyTest, SetupWithoutTheUserUpgradesTheHardware)
{
    MakeVM({{"header.support.version", "3"},
            {"pkgSettings.pkgCrypto", "clear"},
            {"pkgSettings.runtimeCrypto", "clear"},
            {"policySet.authentication.auth", "none"},
            {"metadata.currentAuthentication.auth", "none"},
            {"metadata.policiesFinalized", "1"},
            {"metadata.needsRuntimeCryptoSetup", "1"},
            {"metadata.needsUpgrade", "1"}},
           NULL, {{"virtualHW.version", "3"}, {"config.version", "7"}});
    std::string cmd = ManageCmd();
    ASSERT_EQ("done", Get(cmd + "status")) << Error(cmd);
    EXPECT_EQ("none", Out(cmd, "nextStep"));
    EXPECT_TRUE(Loaded());
    std::string text = ReadFile(cfgPath);
    EXPECT_NE(std::string::npos, text.find("virtualHW.version = \"6\"")) << text;
    EXPECT_NE(std::string::npos, text.find("config.version = \"8\"")) << text;
    // The setup took its crypto snapshot through the snapshot library.
    std::string descriptor = ReadFile(home.dir().file("vms/" + name + "/" + name + ".vmsd"));
    EXPECT_NE(std::string::npos, descriptor.find("KORU Setup Snapshot")) << descriptor;
}

// An encrypted managed VM, unlocked and powered on with the VM process stand-in, whose
// password the process changes: it gets both passwords sealed for its own public key.
class VMHSManagedPasswordTest : public VMHSManagedPolicyTest {
protected:
    // Managed, unlocked and online; the stand-in gets the test switches.
    void PowerOn(const std::vector<std::string> &switches = {}, bool keyless = false,
                 const Entries &config = {})
    {
        MakeVM(PasswordPolicy(), kPassword, config);
        std::string cmd = ManageCmd();
        ASSERT_EQ("done", Get(cmd + "status")) << Error(cmd);
        std::string unlock = Run("unlockMVM", PasswordInput("runtimeAuth", kPassword));
        ASSERT_EQ("done", Get(unlock + "status")) << Error(unlock);
        ASSERT_EQ(DUDO_S_OK, SetVMSwitches(cfgPath, switches));
        std::string on = Run("powerOn");
        ASSERT_EQ("done", Get(on + "status")) << Error(on);
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
        if (!keyless) {
            // The process opened its locked configuration with the key cache the host sealed
            // for it.
            ASSERT_TRUE(RunUntil([&] {
                return Log().find("key cache: imported\nconfiguration: OK") != std::string::npos;
            })) << Log();
        }
        vm = VMHSFindVM(state, vmRoot.c_str());
        ASSERT_NE(nullptr, vm);
    }
    std::string ChangePwd(const char *oldPwd, const char *newPwd)
    {
        return Run("changePwd", {{"oldPwd", oldPwd}, {"newPwd", newPwd}});
    }
    std::string Log() { return ReadFile(home.dir().file("vms/" + name + "/ombrix.log")); }

    ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    VMHSVM *vm = NULL;
};

TEST_F(VMHSManagedPasswordTest, TheVMProcessChangesThePasswordAndConfirmsIt)
{
    PowerOn();
    EXPECT_NE("", Get(vmRoot + "rux/security/publicKey"));

    std::string cmd = ChangePwd(kPassword, "battery staple");
    ASSERT_EQ("done", Get(cmd + "status")) << Error(cmd);
    ASSERT_TRUE(RunUntil([&] { return !vm->pendingPwdChange; }));
    EXPECT_TRUE(vm->pendingPwdKeys.empty());
    EXPECT_EQ("1", Get(vmRoot + "rux/security/passwordChangeComplete/succeeded")) << Log();
    EXPECT_TRUE(OpensWith("battery staple"));
    EXPECT_FALSE(OpensWith(kPassword));
}

// A public key that no attached VM process published (here planted while the VM is off) gets
// no password sealed for it.
TEST_F(VMHSManagedPasswordTest, APlantedKeyGetsNoPassword)
{
    MakeVM(PasswordPolicy(), kPassword);
    std::string manage = ManageCmd();
    ASSERT_EQ("done", Get(manage + "status")) << Error(manage);
    std::string unlock = Run("unlockMVM", PasswordInput("runtimeAuth", kPassword));
    ASSERT_EQ("done", Get(unlock + "status")) << Error(unlock);
    const CryptoCipher *rsa = NULL;
    CryptoKey *pair = NULL, *half = NULL;
    char *text = NULL;
    size_t size = 0;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("RSA-2048", &rsa));
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(rsa, &pair));
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_GetPublicKey(pair, &half));
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(half, NULL, &text, &size));
    CryptoKey_Free(half);
    CryptoKey_Free(pair);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + "rux/security/publicKey").c_str(), text));
    Crypto_FreeString(text);
    vm = VMHSFindVM(state, vmRoot.c_str());
    ASSERT_NE(nullptr, vm);

    std::string cmd = ChangePwd(kPassword, "battery staple");
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_FALSE(vm->pendingPwdChange);
    EXPECT_EQ(1,
              Dudo_IsUnset(ctx, (vmRoot + "rux/security/passwordChangeStart/newPassword").c_str()));
    EXPECT_EQ(1,
              Dudo_IsUnset(ctx, (vmRoot + "rux/security/passwordChangeStart/oldPassword").c_str()));
    EXPECT_TRUE(OpensWith(kPassword));
}

// A change asked for while another write to the VM process is still on its way goes out
// behind it.
TEST_F(VMHSManagedPasswordTest, AChangeQueuesBehindAWriteInFlight)
{
    PowerOn();
    ASSERT_EQ(DUDO_S_OK,
              Dudo_SetInOwnTransaction(
                  vm->ctx, (vmRoot + "rux/security/keyLocatorCacheRequest/data").c_str(), "x"));
    std::string cmd = ChangePwd(kPassword, "battery staple");
    ASSERT_EQ("done", Get(cmd + "status")) << Error(cmd);
    ASSERT_TRUE(RunUntil([&] { return !vm->pendingPwdChange; }));
    EXPECT_EQ("1", Get(vmRoot + "rux/security/passwordChangeComplete/succeeded")) << Log();
    EXPECT_TRUE(OpensWith("battery staple"));
}

// A change whose commit the VM process refuses answers that refusal and leaves nothing
// pending, so the next one starts (and is refused the same way).
TEST_F(VMHSManagedPasswordTest, ARefusedHandOverAnswersTheFailureAndEndsTheChange)
{
    PowerOn({"ombrix.test.passwordChangeRefuse=1"});
    for (const char *newPwd : {"battery staple", "other staple"}) {
        SCOPED_TRACE(newPwd);
        std::string cmd = ChangePwd(kPassword, newPwd);
        ASSERT_EQ("error", Get(cmd + "status"));
        EXPECT_EQ(std::to_string(DUDO_E_ACCESS_DENIED), Get(cmd + "status/error/errCode"));
        EXPECT_FALSE(vm->pendingPwdChange);
        EXPECT_TRUE(vm->pendingPwdKeys.empty());
    }
    EXPECT_TRUE(OpensWith(kPassword));
}

// A VM process that goes away before its answer to the hand-over ends the change with it:
// the command answers the broken connection instead of success.
TEST_F(VMHSManagedPasswordTest, AChangeEndsWithTheProcessThatNeverGotIt)
{
    PowerOn();
    size_t at = Log().find("process ");
    ASSERT_NE(std::string::npos, at) << Log();
    pid_t pid = (pid_t)atoi(Log().c_str() + at + strlen("process "));
    ASSERT_GT(pid, 1);
    ASSERT_EQ(0, kill(pid, SIGSTOP));  // it answers nothing from here on
    std::string cmd = Command(vmRoot, "changePwd", {{"oldPwd", kPassword}, {"newPwd", "x y"}});
    ASSERT_TRUE(RunUntil([&] { return vm->pendingPwdChange; }));
    EXPECT_FALSE(Finished(cmd));  // the outcome of the hand-over decides the answer
    ASSERT_EQ(0, kill(pid, SIGKILL));
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ(std::to_string(DUDO_E_PIPE_BROKEN), Get(cmd + "status/error/errCode"));
    EXPECT_FALSE(vm->pendingPwdChange);
    EXPECT_TRUE(vm->pendingPwdKeys.empty());
}

// A change while one is pending is refused, and so is one the process cannot receive sealed;
// a process without a public key gets no key cache.
TEST_F(VMHSManagedPasswordTest, ChangesThatCannotStart)
{
    PowerOn({"ombrix.test.passwordChangeHold=1"});
    std::string first = ChangePwd(kPassword, "battery staple");
    ASSERT_EQ("done", Get(first + "status")) << Error(first);
    EXPECT_TRUE(vm->pendingPwdChange);
    std::string second = ChangePwd(kPassword, "other staple");
    EXPECT_EQ("-1", Get(second + "status/error/errCode"));
    EXPECT_NE(std::string::npos,
              Get(second + "status/error/errMsg").find("already a password change in progress"));
    EXPECT_EQ("battery staple", vm->pendingPwdKeys);
    // What the process was handed is sealed: neither password is in the tree as it is, nor
    // in its Base64 form.
    for (const char *node : {"newPassword", "oldPassword"}) {
        std::string sent = Get(vmRoot + "rux/security/passwordChangeStart/" + node);
        EXPECT_NE("", sent) << node;
        for (const std::string &secret : {std::string("battery staple"), std::string(kPassword)}) {
            char *encoded = NULL;
            ASSERT_TRUE(Base64_EasyEncode((const uint8 *)secret.c_str(), secret.size() + 1,
                                          &encoded));
            EXPECT_EQ(std::string::npos, sent.find(secret)) << node;
            EXPECT_NE(encoded, sent) << node;
            free(encoded);
        }
    }

    name = "nokey";
    PowerOn({"ombrix.test.noPublicKey=1"}, true);
    // Its key cache request gets no answer either.
    ASSERT_TRUE(RunUntil([&] { return Log().find("key cache requested") != std::string::npos; }));
    ASSERT_TRUE(RunUntil([&] {
        return Get(vmRoot + "rux/security/keyLocatorCacheRequest/toggle") == "1";
    }));
    AwaitVMContext(vmRoot);  // the host has heard the request; an answer would be set by now
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (vmRoot + "rux/security/keyLocatorCacheRequest/data").c_str()));
    std::string cmd = ChangePwd(kPassword, "battery staple");
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ("-1", Get(cmd + "status/error/errCode"));
    EXPECT_FALSE(vm->pendingPwdChange);
    EXPECT_TRUE(vm->pendingPwdKeys.empty());
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (vmRoot + "rux/security/passwordChangeStart/newPassword").c_str()));
    EXPECT_TRUE(OpensWith(kPassword));
}

// The VM's own files are encrypted with its data-file key: the NVRAM the process writes at
// power-off opens with that key and holds nothing in the clear.
TEST_F(VMHSManagedPasswordTest, ThePowerOffNVRAMIsEncryptedWithTheDataKey)
{
    const CryptoCipher *aes = NULL;
    CryptoKey *dataKey = NULL;
    char *keyText = NULL;
    size_t keySize = 0;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &aes));
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(aes, &dataKey));
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(dataKey, NULL, &keyText, &keySize));
    std::string exported(keyText, strlen(keyText));
    Crypto_FreeString(keyText);
    PowerOn({}, false, {{"dataFileKey", exported}, {"nvram", "managed.nvram"}});
    std::string off = Run("powerOff");
    ASSERT_EQ("done", Get(off + "status")) << Error(off);
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));

    std::string nvram = home.dir().file("vms/" + name + "/managed.nvram");
    EXPECT_EQ(std::string::npos, ReadFile(nvram).find("nvram\n")) << "written in the clear";
    EncFile *file = NULL;
    ASSERT_EQ(FILEIO_SUCCESS,
              EncFile_Open(&file, nvram.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, dataKey));
    char text[64] = "";
    size_t got = 0;
    int64 size = EncFile_GetSize(file);
    ASSERT_TRUE(size > 0 && size < (int64)sizeof text) << size;
    EXPECT_EQ(FILEIO_SUCCESS, EncFile_Read(file, text, (size_t)size, &got));
    EncFile_Close(file);
    CryptoKey_Free(dataKey);
    EXPECT_EQ("nvram\n", std::string(text, got));
}

}  // namespace
