#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto.h"
#include "dictionaryCrypt.h"
#include "dictionaryFile.h"
#include "file.h"
#include "keySafe.h"
#include "koruInt.h"
#include "logCapture.h"
#include "msg.h"
#include "obfuskey.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

typedef std::map<std::string, std::string> Entries;
using ombrix::test::WriteDictionary;

std::string Take(char *text)
{
    return ombrix::test::TakeString(text, "");
}

std::string PathOfKind(int kind)
{
    char *path = reinterpret_cast<char *>(1);
    Bool ok = KORU_GetPath(kind, &path);
    EXPECT_EQ(ok, path != NULL);
    return Take(path);
}

// A VM folder with its configuration "vm.rux", and on request an obfuscation key file and a
// policy file "vm.vmpl" sealed for the obfuscation ring.
class KoruTest : public ::testing::Test {
public:
    void SetUp() override { KORUResetState(); }
    void TearDown() override
    {
        KORUResetState();
        Msg_Reset(FALSE);
    }

    void WriteConfig(const Entries &entries) { WriteDictionary(vmPath_, entries, NULL); }

    void WriteKeyFile()
    {
        CryptoKey *key;
        ASSERT_TRUE(Obfuskey_GenerateKey(&key));
        ASSERT_TRUE(Obfuskey_SaveKey(vmPath_.c_str(), key));
        CryptoKey_Free(key);
    }

    void WritePolicy(const Entries &entries)
    {
        KeySafeUserRing *ring;
        ASSERT_TRUE(Obfuskey_GetKeyRing(vmPath_.c_str(), &ring));
        WriteDictionary(policyPath_, entries, ring);
        KeySafeUserRing_Destroy(ring);
    }

    void MakeManagedVM(const Entries &policy, const Entries &config = {})
    {
        WriteConfig(config);
        WriteKeyFile();
        WritePolicy(policy);
    }

    TempDir dir_;
    std::string vmPath_ = dir_.file("vm.rux");
    std::string policyPath_ = dir_.file("vm.vmpl");
};

TEST_F(KoruTest, ManagedWhenAPolicyFileStandsBesideTheConfiguration)
{
    struct {
        bool policyFile;
        const char *managedVM;  // NULL: no entry
        bool managed;
    } cases[] = {
        {false, "TRUE", false}, {false, NULL, false},    {true, NULL, true},
        {true, "TRUE", true},   {true, "UNKNOWN", true}, {true, "FALSE", false},
        {true, "bogus", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.policyFile ? "policy, " : "no policy, ") +
                     (c.managedVM != NULL ? c.managedVM : "no entry"));
        unlink(policyPath_.c_str());
        Entries config;
        if (c.managedVM != NULL) {
            config[KORU_MANAGED_VM_KEY] = c.managedVM;
        }
        WriteConfig(config);
        if (c.policyFile) {
            dir_.write("vm.vmpl", "");
        }
        EXPECT_EQ(KORU_IsManagedVM(vmPath_.c_str()), c.managed);
        ASSERT_TRUE(KORU_SetVMPath(vmPath_.c_str()));
        EXPECT_EQ(KORU_IsManagedVM(NULL), c.managed);
        Msg_Reset(FALSE);
    }
}

TEST_F(KoruTest, MissingConfigurationIsNotManaged)
{
    LogCapture log;
    EXPECT_FALSE(KORU_IsManagedVM(dir_.file("none.rux").c_str()));
    EXPECT_TRUE(log.contains("KORUIsManagedVMInternal: Could not get canonical path of"));
    EXPECT_FALSE(KORU_SetVMPath(dir_.file("none.rux").c_str()));
    EXPECT_FALSE(KORU_SetVMPath(NULL));
    EXPECT_FALSE(KORU_IsManagedVM(NULL));
    for (int kind = KORU_PATH_VM; kind <= KORU_PATH_RESOURCES_SIG; kind++) {
        EXPECT_EQ(PathOfKind(kind), "") << kind;
    }
}

TEST_F(KoruTest, PathsOfAManagedVM)
{
    MakeManagedVM({});
    // The current VM is kept under its canonical path.
    ASSERT_TRUE(KORU_SetVMPath((dir_.path() + "/./vm.rux").c_str()));
    char *real = realpath(dir_.path().c_str(), NULL);
    const std::string folder = std::string(real) + "/";
    free(real);
    EXPECT_EQ(PathOfKind(KORU_PATH_VM), folder + "vm.rux");
    EXPECT_EQ(PathOfKind(KORU_PATH_POLICY), folder + "vm.vmpl");
    EXPECT_EQ(PathOfKind(KORU_PATH_POLICY_DIR), folder);
    EXPECT_EQ(PathOfKind(KORU_PATH_RESOURCES), folder + "KORU Resources");
    EXPECT_EQ(PathOfKind(KORU_PATH_RESOURCES_SIG), folder + "KORU Resources/koru.sig");
    EXPECT_EQ(PathOfKind(5), "");
    EXPECT_EQ(PathOfKind(-1), "");

    EXPECT_STREQ(KORU_SetResourceDir("/opt/res"), "/opt/res/");
    EXPECT_EQ(PathOfKind(KORU_PATH_RESOURCES), "/opt/res/KORU Resources");
    EXPECT_EQ(PathOfKind(KORU_PATH_RESOURCES_SIG), "/opt/res/KORU Resources/koru.sig");
    EXPECT_EQ(PathOfKind(KORU_PATH_POLICY_DIR), folder);
    EXPECT_EQ(KORU_SetResourceDir(NULL), nullptr);
    EXPECT_EQ(PathOfKind(KORU_PATH_RESOURCES), folder + "KORU Resources");

    // A new current VM forgets the old one's paths.
    WriteConfig({{KORU_MANAGED_VM_KEY, "FALSE"}});
    ASSERT_TRUE(KORU_SetVMPath(vmPath_.c_str()));
    EXPECT_EQ(PathOfKind(KORU_PATH_POLICY), folder + "vm.vmpl");
    EXPECT_EQ(PathOfKind(KORU_PATH_POLICY_DIR), "");
    EXPECT_EQ(PathOfKind(KORU_PATH_RESOURCES_SIG), "");
}

TEST_F(KoruTest, ResourceDirWithoutACurrentVM)
{
    KORU_SetResourceDir("/srv/D");
    EXPECT_EQ(PathOfKind(KORU_PATH_RESOURCES_SIG), "/srv/D/KORU Resources/koru.sig");
    EXPECT_EQ(PathOfKind(KORU_PATH_VM), "");
}

TEST_F(KoruTest, PackageTemplate)
{
    struct {
        const char *value;  // NULL: no entry
        bool master;
    } cases[] = {{"TRUE", true}, {"FALSE", false}, {NULL, false}, {"maybe", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value != NULL ? c.value : "no entry");
        Entries config;
        if (c.value != NULL) {
            config[KORU_TEMPLATE_KEY] = c.value;
        }
        WriteConfig(config);
        EXPECT_EQ(KORU_IsKORUMaster(vmPath_.c_str()), c.master);
        ASSERT_TRUE(KORU_SetVMPath(vmPath_.c_str()));
        EXPECT_EQ(KORU_IsKORUMaster(NULL), c.master);
    }

    LogCapture log;
    Msg_Append("@&!*@*@(msg.test.pending)pending");
    EXPECT_FALSE(KORU_IsKORUMaster(dir_.file("none.rux").c_str()));
    EXPECT_TRUE(log.contains("KORU_IsKORUMaster: Could not load"));
    EXPECT_FALSE(Msg_Present());
    KORUResetState();
    EXPECT_FALSE(KORU_IsKORUMaster(NULL));
}

TEST_F(KoruTest, PoliciesAreReadThroughTheObfuscationRing)
{
    MakeManagedVM({{KORU_KEYBOARD_FILTER_KEY, "TRUE"},
                   {KORU_KEYBOARD_FILTER_ACTION_KEY, "Abort"},
                   {KORU_KIOSK_KEY, "FALSE"}});
    const std::string onDisk = ReadFile(policyPath_);
    EXPECT_NE(onDisk.find("encryption.data"), std::string::npos);
    EXPECT_EQ(onDisk.find("useKeyboardFilter"), std::string::npos);

    ASSERT_TRUE(KORU_SetVMPath(vmPath_.c_str()));
    for (const char *path : {vmPath_.c_str(), (const char *)NULL}) {
        SCOPED_TRACE(path != NULL ? "by path" : "current VM");
        EXPECT_TRUE(KORU_UseKeyboardFilter(path));
        EXPECT_TRUE(KORU_IsKeyboardFilterOrKiosk(path));
        EXPECT_EQ(KORU_GetKeyboardFilterAction(path), KORU_KEYBOARD_FILTER_ABORT);
    }

    char *text = NULL;
    ASSERT_TRUE(KORUGetPolicyValue(vmPath_.c_str(), KORU_KEYBOARD_FILTER_ACTION_KEY, &text, 1));
    EXPECT_EQ(Take(text), "Abort");
    ASSERT_TRUE(KORUGetPolicyValue(vmPath_.c_str(), "policySet.absent", &text, 1));
    EXPECT_EQ(text, nullptr);
    Bool flag = TRUE;
    ASSERT_TRUE(KORUGetPolicyValue(vmPath_.c_str(), KORU_KIOSK_KEY, &flag, 0));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(KORUGetPolicyValue(vmPath_.c_str(), KORU_KIOSK_KEY, &flag, 2));
}

TEST_F(KoruTest, KeyboardFilterActionAndKiosk)
{
    struct {
        const char *filter;  // NULL: no entry, likewise below
        const char *action;
        const char *kiosk;
        bool useFilter;
        bool filterOrKiosk;
        int expectedAction;
    } cases[] = {
        {"TRUE", "log", NULL, true, true, KORU_KEYBOARD_FILTER_LOG},
        {"TRUE", "LOG", NULL, true, true, KORU_KEYBOARD_FILTER_LOG},
        {"TRUE", "abort", NULL, true, true, KORU_KEYBOARD_FILTER_ABORT},
        {"TRUE", "user", NULL, true, true, KORU_KEYBOARD_FILTER_USER},
        {"TRUE", "warn", NULL, true, true, KORU_KEYBOARD_FILTER_USER},
        {"TRUE", "", NULL, true, true, KORU_KEYBOARD_FILTER_USER},
        {NULL, NULL, NULL, false, false, KORU_KEYBOARD_FILTER_USER},
        {"FALSE", NULL, "TRUE", false, true, KORU_KEYBOARD_FILTER_USER},
        {NULL, NULL, "FALSE", false, false, KORU_KEYBOARD_FILTER_USER},
    };
    for (const auto &c : cases) {
        Entries policy;
        std::string trace;
        const std::pair<const char *, const char *> fields[] = {
            {KORU_KEYBOARD_FILTER_KEY, c.filter},
            {KORU_KEYBOARD_FILTER_ACTION_KEY, c.action},
            {KORU_KIOSK_KEY, c.kiosk}};
        for (const auto &[name, value] : fields) {
            trace += std::string(value != NULL ? value : "-") + " ";
            if (value != NULL) {
                policy[name] = value;
            }
        }
        SCOPED_TRACE(trace);
        MakeManagedVM(policy);
        EXPECT_EQ(KORU_UseKeyboardFilter(vmPath_.c_str()), c.useFilter);
        EXPECT_EQ(KORU_IsKeyboardFilterOrKiosk(vmPath_.c_str()), c.filterOrKiosk);
        EXPECT_EQ(KORU_GetKeyboardFilterAction(vmPath_.c_str()), c.expectedAction);
    }
}

// Unreadable policies count as off, as they always have; each failure says why in the log.
TEST_F(KoruTest, UnreadablePoliciesCountAsOff)
{
    const Entries policy = {{KORU_KEYBOARD_FILTER_KEY, "TRUE"},
                            {KORU_KEYBOARD_FILTER_ACTION_KEY, "abort"},
                            {KORU_KIOSK_KEY, "TRUE"}};
    struct {
        const char *what;
        std::function<void(KoruTest *)> damage;
        const char *logged;
    } cases[] = {
        {"key file replaced", [](KoruTest *t) { t->WriteKeyFile(); },
         "KORUGetPolicyValue: failed to load policy dictionary.\n"},
        {"key file removed",
         [](KoruTest *t) { ASSERT_TRUE(Obfuskey_DeleteKeyFile(t->vmPath_.c_str())); },
         "KORUGetPolicyValue: failed to compute obfuscation ring.\n"},
        {"policy body changed",
         [](KoruTest *t) {
             std::string text = ReadFile(t->policyPath_);
             size_t pos = text.find("encryption.data = \"") + 30;
             text[pos] = text[pos] == 'A' ? 'B' : 'A';
             t->dir_.write("vm.vmpl", text);
         },
         "KORUGetPolicyValue: failed to load policy dictionary.\n"},
        {"policy emptied", [](KoruTest *t) { t->dir_.write("vm.vmpl", ""); }, ""},
        {"policy removed", [](KoruTest *t) { unlink(t->policyPath_.c_str()); }, ""},
        {"not managed",
         [](KoruTest *t) {
             t->WriteConfig({{KORU_MANAGED_VM_KEY, "FALSE"}});
         },
         ""},
        {"configuration removed", [](KoruTest *t) { unlink(t->vmPath_.c_str()); }, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MakeManagedVM(policy);
        ASSERT_TRUE(KORU_UseKeyboardFilter(vmPath_.c_str()));
        c.damage(this);
        LogCapture log;
        EXPECT_FALSE(KORU_UseKeyboardFilter(vmPath_.c_str()));
        EXPECT_FALSE(KORU_IsKeyboardFilterOrKiosk(vmPath_.c_str()));
        EXPECT_EQ(KORU_GetKeyboardFilterAction(vmPath_.c_str()), KORU_KEYBOARD_FILTER_USER);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        Msg_Reset(FALSE);
    }
}

TEST_F(KoruTest, PolicyWithoutACurrentVM)
{
    Bool flag = TRUE;
    EXPECT_FALSE(KORUGetPolicyValue(NULL, KORU_KIOSK_KEY, &flag, 0));
    EXPECT_FALSE(KORU_UseKeyboardFilter(NULL));
    EXPECT_EQ(KORU_GetKeyboardFilterAction(NULL), KORU_KEYBOARD_FILTER_USER);
}

TEST_F(KoruTest, SkinPath)
{
    char *skin = reinterpret_cast<char *>(1);
    char *resources = reinterpret_cast<char *>(1);
    EXPECT_FALSE(KORU_GetSkinPath(vmPath_.c_str(), &skin, &resources));
    EXPECT_EQ(skin, nullptr);
    EXPECT_EQ(resources, nullptr);

    dir_.write("KORU Resources/skin.txt", "skin");
    ASSERT_TRUE(KORU_GetSkinPath(vmPath_.c_str(), &skin, &resources));
    EXPECT_EQ(Take(skin), dir_.file("KORU Resources/skin.txt"));
    EXPECT_EQ(Take(resources), dir_.file("KORU Resources/"));
    EXPECT_TRUE(KORU_GetSkinPath(vmPath_.c_str(), NULL, NULL));

    // A bare file name is looked up beside it in the current directory.
    const std::string dir = dir_.path();
    int status = RunInChild([&] {
        char *bareSkin = NULL;
        if (chdir(dir.c_str()) != 0 || !KORU_GetSkinPath("vm.rux", &bareSkin, NULL)) {
            return 1;
        }
        return Take(bareSkin) == "./KORU Resources/skin.txt" ? 0 : 2;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Key safe texts sealed for rings of the given kinds of key.
std::string SealedFor(const std::vector<std::string> &kinds, const std::string &vmPath)
{
    KeySafeUserRing *ring;
    EXPECT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
    for (const std::string &kind : kinds) {
        if (kind == "key") {
            CryptoKey *key;
            EXPECT_TRUE(Obfuskey_GenerateKey(&key));
            EXPECT_EQ(KeySafeUserRing_AddKey(ring, key), KEYSAFE_SUCCESS);
            CryptoKey_Free(key);
        } else if (kind == "passphrase") {
            EXPECT_EQ(KeySafeUserRing_AddPassphrase(ring, "secret", "AES-128"), KEYSAFE_SUCCESS);
        } else {
            KeySafeUserRing *obfuscation;
            EXPECT_TRUE(Obfuskey_GetKeyRing(vmPath.c_str(), &obfuscation));
            EXPECT_EQ(KeySafeUserRing_AddRing(ring, obfuscation), KEYSAFE_SUCCESS);
            KeySafeUserRing_Destroy(obfuscation);
        }
    }
    CryptoKey *dataKey = NULL;
    KeySafe *safe;
    char *text;
    size_t size;
    EXPECT_EQ(KeySafe_Seal(ring, &dataKey, &safe, &text, &size), KEYSAFE_SUCCESS);
    std::string result = text;
    Crypto_Free(text, size);
    KeySafe_Destroy(safe);
    CryptoKey_Free(dataKey);
    KeySafeUserRing_Destroy(ring);
    return result;
}

TEST_F(KoruTest, KeySafeWithANullLocker)
{
    WriteKeyFile();
    struct {
        std::vector<std::string> kinds;
        bool hasNullLocker;
    } cases[] = {
        {{"key"}, true},
        {{"passphrase"}, false},
        {{"obfuscation"}, false},
        {{"passphrase", "key"}, true},
        {{"obfuscation", "passphrase"}, false},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const auto &k : c.kinds) {
            trace += k + " ";
        }
        SCOPED_TRACE(trace);
        WriteConfig({{KORU_KEYSAFE_KEY, SealedFor(c.kinds, vmPath_)}});
        EXPECT_EQ(KORU_KeySafeHasNullLocker(vmPath_.c_str()), c.hasNullLocker);
    }

    for (const char *value : {"", "not a key safe", "ombrix:key/list/()"}) {
        SCOPED_TRACE(value);
        WriteConfig({{KORU_KEYSAFE_KEY, value}});
        EXPECT_FALSE(KORU_KeySafeHasNullLocker(vmPath_.c_str()));
    }
    WriteConfig({});
    EXPECT_FALSE(KORU_KeySafeHasNullLocker(vmPath_.c_str()));
    EXPECT_FALSE(KORU_KeySafeHasNullLocker(dir_.file("none.rux").c_str()));
    EXPECT_FALSE(KORU_KeySafeHasNullLocker(NULL));
}

TEST(KoruHostConfig, FilterKeepsOnlyHostOnlyNetworksAndLibdir)
{
    struct {
        const char *name;
        bool kept;
    } cases[] = {
        {"ziriz1.hostOnlyAddress", true},
        {"ziriz8.hostOnlyNetmask", true},
        {"ZIRIZ12.HOSTONLYADDRESS", true},
        {"LIBDIR", true},
        {"ziriz0.hostOnlyNetmask", true},
        {"ziriz.hostOnlyAddress", false},
        {"zirizX.hostOnlyAddress", false},
        {"ziriz1a.hostOnlyAddress", false},
        {"ziriz1.hostOnlyAddressX", false},
        {"ziriz1.hostOnlyGateway", false},
        {"ziriz1", false},
        {"xziriz1.hostOnlyAddress", false},
        {"libdir.extra", false},
        {"authd.fullpath", false},
    };
    Dictionary *dict = Dictionary_Create();
    for (const auto &c : cases) {
        Dict_SetString(dict, (std::string("value of ") + c.name).c_str(), "%s", c.name);
    }
    Dictionary *original = dict;
    KORU_FilterHostConfig(&dict);
    ASSERT_NE(dict, nullptr);
    EXPECT_NE(dict, original);
    int kept = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Dictionary_IsDefined(dict, c.name), c.kept);
        if (c.kept) {
            kept++;
            EXPECT_EQ(Take(Dict_GetString(dict, NULL, "%s", c.name)),
                      std::string("value of ") + c.name);
        }
    }
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), kept);
    Dictionary_Free(dict);

    Dictionary *none = NULL;
    KORU_FilterHostConfig(&none);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(Dictionary_NumberOfEntries(none), 0);
    Dictionary_Free(none);
}

}  // namespace
