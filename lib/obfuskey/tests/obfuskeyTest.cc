#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base64.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "dictionary.h"
#include "file.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "logCapture.h"
#include "msg.h"
#include "obfuskeyInt.h"
#include "preference.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// The password key files were always written with.
const char kPassword[] = "{9A4C06E5-8D37-4f5e-AD91-7C4B58F1E20D}";

struct KeyDeleter {
    void operator()(CryptoKey *key) const { CryptoKey_Free(key); }
};
typedef std::unique_ptr<CryptoKey, KeyDeleter> KeyPtr;

struct RingDeleter {
    void operator()(KeySafeUserRing *ring) const { KeySafeUserRing_Destroy(ring); }
};
typedef std::unique_ptr<KeySafeUserRing, RingDeleter> RingPtr;

KeyPtr NewKey()
{
    CryptoKey *key = nullptr;
    EXPECT_TRUE(Obfuskey_GenerateKey(&key));
    return KeyPtr(key);
}

std::string KeyBytes(CryptoKey *key)
{
    const uint8 *data;
    size_t size;
    CryptoKey_GetKeyData(key, &data, &size);
    return std::string((const char *)data, size);
}

std::string LoadedKeyBytes(const char *vmPath)
{
    CryptoKey *key = nullptr;
    if (!Obfuskey_LoadKey(vmPath, &key)) {
        EXPECT_EQ(key, nullptr);
        return "";
    }
    std::string bytes = KeyBytes(key);
    CryptoKey_Free(key);
    return bytes;
}

// A key file as an independent writer would make it: the key exported under the password,
// encrypted with a MAC under a built-in key, in Base64 in the "data" entry.
void WriteKeyFile(const std::string &path, CryptoKey *key, int builtinIndex)
{
    char *exported;
    size_t exportedSize;
    ASSERT_EQ(CryptoKey_Export(key, kPassword, &exported, &exportedSize), CRYPTO_ERROR_SUCCESS);
    CryptoKey *builtin;
    ASSERT_TRUE(ObfuskeyGetBuiltinKey(builtinIndex, &builtin));
    const CryptoKeyedHash *mac;
    ASSERT_EQ(CryptoKeyedHash_FromString("HMAC-SHA-1", &mac), CRYPTO_ERROR_SUCCESS);
    uint8 *wrapped;
    size_t wrappedSize;
    ASSERT_EQ(CryptoKey_EncryptWithMAC(builtin, mac, (const uint8 *)exported, exportedSize,
                                       &wrapped, &wrappedSize),
              CRYPTO_ERROR_SUCCESS);
    char *text;
    ASSERT_TRUE(Base64_EasyEncode(wrapped, wrappedSize, &text));
    Dictionary *dict = Dictionary_Create();
    Dict_SetString(dict, text, "data");
    ASSERT_TRUE(Dictionary_Write(dict, path.c_str()));
    Dictionary_Free(dict);
    free(text);
    Crypto_Free(wrapped, wrappedSize);
    CryptoKey_Free(builtin);
    Crypto_Free(exported, exportedSize);
}

std::string DataEntry(const std::string &path)
{
    Dictionary *dict = Dictionary_Create();
    EXPECT_TRUE(Dictionary_Load(dict, path.c_str(), 0));
    char *text = Dict_GetString(dict, NULL, "data");
    std::string data = text != NULL ? text : "";
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 1);
    free(text);
    Dictionary_Free(dict);
    return data;
}

void WriteDataEntry(const std::string &path, const std::string &data)
{
    Dictionary *dict = Dictionary_Create();
    Dict_SetString(dict, data.c_str(), "data");
    ASSERT_TRUE(Dictionary_Write(dict, path.c_str()));
    Dictionary_Free(dict);
}

class ObfuskeyTest : public ::testing::Test {
protected:
    void TearDown() override { Msg_Reset(FALSE); }

    TempDir dir_;
    std::string vmPath_ = dir_.file("vm.rux");
    std::string keyFile_ = dir_.file("koru.dat");
};

TEST_F(ObfuskeyTest, SavedKeyLoadsBackOnlyWithTheCurrentBuiltinKey)
{
    KeyPtr key = NewKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(CryptoCipher_ToString(CryptoKey_GetCipher(key.get())), std::string("AES-128"));
    ASSERT_TRUE(Obfuskey_SaveKey(vmPath_.c_str(), key.get()));
    EXPECT_TRUE(File_Exists(keyFile_.c_str()));

    EXPECT_EQ(LoadedKeyBytes(vmPath_.c_str()), KeyBytes(key.get()));

    CryptoKey *fromFile = nullptr;
    ASSERT_TRUE(Obfuskey_LoadKeyFromFile(keyFile_.c_str(), &fromFile));
    EXPECT_EQ(KeyBytes(fromFile), KeyBytes(key.get()));
    CryptoKey_Free(fromFile);

    CryptoKey *old = reinterpret_cast<CryptoKey *>(1);
    EXPECT_FALSE(Obfuskey_LoadOldKey(vmPath_.c_str(), &old));
    EXPECT_EQ(old, nullptr);
}

// A file wrapped with the earlier built-in key opens only through Obfuskey_LoadOldKey; one
// written independently in the documented layout opens through Obfuskey_LoadKey.
TEST_F(ObfuskeyTest, KeyFilesOfEitherBuiltinKey)
{
    KeyPtr key = NewKey();
    struct {
        int builtinIndex;
        bool loadsAsCurrent;
        bool loadsAsOld;
    } cases[] = {
        {OBFUSKEY_OLD_KEY, false, true},
        {OBFUSKEY_CURRENT_KEY, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.builtinIndex);
        WriteKeyFile(keyFile_, key.get(), c.builtinIndex);
        EXPECT_EQ(LoadedKeyBytes(vmPath_.c_str()) == KeyBytes(key.get()), c.loadsAsCurrent);
        CryptoKey *old = nullptr;
        EXPECT_EQ(Obfuskey_LoadOldKey(vmPath_.c_str(), &old), c.loadsAsOld);
        if (old != nullptr) {
            EXPECT_EQ(KeyBytes(old), KeyBytes(key.get()));
        }
        CryptoKey_Free(old);
    }
}

TEST_F(ObfuskeyTest, DamagedKeyFilesFailToLoad)
{
    KeyPtr key = NewKey();
    ASSERT_TRUE(Obfuskey_SaveKey(vmPath_.c_str(), key.get()));
    const std::string data = DataEntry(keyFile_);
    ASSERT_GT(data.size(), 40u);

    std::vector<std::pair<std::string, std::string>> variants;
    for (size_t pos : {size_t(0), size_t(10), data.size() / 2, data.size() - 4}) {
        std::string changed = data;
        changed[pos] = changed[pos] == 'A' ? 'B' : 'A';
        variants.push_back({"changed at " + std::to_string(pos), changed});
    }
    variants.push_back({"cut short", data.substr(0, data.size() - 8)});
    variants.push_back({"not Base64", "%%%%"});
    variants.push_back({"empty", ""});

    for (const auto &[what, text] : variants) {
        SCOPED_TRACE(what);
        WriteDataEntry(keyFile_, text);
        EXPECT_EQ(LoadedKeyBytes(vmPath_.c_str()), "");
    }

    struct {
        const char *what;
        const char *contents;
    } files[] = {
        {"no data entry", "other = \"x\"\n"},
        {"empty file", ""},
        {"not a dictionary", "data = \"unterminated\n"},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.what);
        dir_.write("koru.dat", f.contents);
        EXPECT_EQ(LoadedKeyBytes(vmPath_.c_str()), "");
    }
    unlink(keyFile_.c_str());
    EXPECT_EQ(LoadedKeyBytes(vmPath_.c_str()), "");
}

TEST_F(ObfuskeyTest, MissingArgumentsFail)
{
    CryptoKey *key = reinterpret_cast<CryptoKey *>(1);
    EXPECT_FALSE(Obfuskey_LoadKeyFromFile(NULL, &key));
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(ObfuskeyLoadKeyFile(keyFile_.c_str(), OBFUSKEY_CURRENT_KEY, NULL));
    EXPECT_FALSE(Obfuskey_SaveKey(vmPath_.c_str(), NULL));
    EXPECT_FALSE(File_Exists(keyFile_.c_str()));
}

TEST_F(ObfuskeyTest, DeleteKeyFile)
{
    EXPECT_TRUE(Obfuskey_DeleteKeyFile(vmPath_.c_str()));
    KeyPtr key = NewKey();
    ASSERT_TRUE(Obfuskey_SaveKey(vmPath_.c_str(), key.get()));
    EXPECT_TRUE(Obfuskey_DeleteKeyFile(vmPath_.c_str()));
    EXPECT_FALSE(File_Exists(keyFile_.c_str()));
    EXPECT_TRUE(Obfuskey_DeleteKeyFile(vmPath_.c_str()));
}

// A new key file is its owner's alone whatever the umask, and a file in the way is never
// written over, whatever it holds.
TEST_F(ObfuskeyTest, NewKeyFileOnlyWhereNoneExistsAndPrivate)
{
    KeyPtr key = NewKey();
    EXPECT_FALSE(Obfuskey_KeyFileExists(vmPath_.c_str()));
    mode_t oldMask = umask(022);
    Bool saved = Obfuskey_SaveNewKey(vmPath_.c_str(), key.get());
    umask(oldMask);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(Obfuskey_KeyFileExists(vmPath_.c_str()));
    struct stat st;
    ASSERT_EQ(stat(keyFile_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(LoadedKeyBytes(vmPath_.c_str()), KeyBytes(key.get()));

    const std::string written = ReadFile(keyFile_);
    KeyPtr other = NewKey();
    EXPECT_FALSE(Obfuskey_SaveNewKey(vmPath_.c_str(), other.get()));
    EXPECT_EQ(ReadFile(keyFile_), written);

    dir_.write("koru.dat", "not a key file\n");
    EXPECT_TRUE(Obfuskey_KeyFileExists(vmPath_.c_str()));
    EXPECT_FALSE(Obfuskey_SaveNewKey(vmPath_.c_str(), other.get()));
    EXPECT_EQ(ReadFile(keyFile_), "not a key file\n");
    EXPECT_FALSE(Obfuskey_SaveNewKey(vmPath_.c_str(), NULL));

    const std::string missingFolder = dir_.file("gone/vm.rux");
    EXPECT_FALSE(Obfuskey_SaveNewKey(missingFolder.c_str(), other.get()));
    EXPECT_FALSE(Obfuskey_KeyFileExists(missingFolder.c_str()));
}

// Without a VM path the key file is "koru.dat" in the current directory.
TEST_F(ObfuskeyTest, NoVMPathMeansCurrentDirectory)
{
    KeyPtr key = NewKey();
    const std::string expected = KeyBytes(key.get());
    const std::string dir = dir_.path();
    CryptoKey *raw = key.get();
    int status = RunInChild([&] {
        if (chdir(dir.c_str()) != 0 || !Obfuskey_SaveKey(NULL, raw)) {
            return 1;
        }
        if (!File_Exists((dir + "/koru.dat").c_str()) || LoadedKeyBytes(NULL) != expected) {
            return 2;
        }
        if (!Obfuskey_DeleteKeyFile(NULL) || File_Exists("koru.dat")) {
            return 3;
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ObfuskeyTest, KeyRingHoldsTheKeyUnderTheObfuscationRole)
{
    KeySafeUserRing *ring = reinterpret_cast<KeySafeUserRing *>(1);
    EXPECT_FALSE(Obfuskey_GetKeyRing(vmPath_.c_str(), &ring));
    EXPECT_EQ(ring, nullptr);

    KeyPtr key = NewKey();
    ASSERT_TRUE(Obfuskey_SaveKey(vmPath_.c_str(), key.get()));
    ASSERT_TRUE(Obfuskey_GetKeyRing(vmPath_.c_str(), &ring));
    RingPtr owned(ring);
    ASSERT_EQ(KeySafeUserRing_GetNumKeys(ring), 1u);
    CryptoKey *held;
    ASSERT_EQ(KeySafeUserRing_GetKey(ring, 0, &held), KEYSAFE_SUCCESS);
    EXPECT_EQ(KeyBytes(held), KeyBytes(key.get()));
    CryptoKey_Free(held);

    KeySafeUserKey *userKey = reinterpret_cast<KeySafeUserKey *>(
        reinterpret_cast<char *>(ring->userKeys.next) - offsetof(KeySafeUserKey, links));
    ASSERT_EQ(KeyLocator_GetType(userKey->locator), KEYLOCATOR_TYPE_ROLE);
    EXPECT_EQ(KeyLocator_GetIndirect(userKey->locator)->u.role, KEYLOCATOR_ROLE_OBFUSCATION);

    // A key safe sealed for the ring opens with the ring alone.
    KeySafe *safe;
    CryptoKey *dataKey = nullptr;
    char *text;
    size_t size;
    ASSERT_EQ(KeySafe_Seal(ring, &dataKey, &safe, &text, &size), KEYSAFE_SUCCESS);
    KeySafe_Destroy(safe);
    RingPtr again;
    ASSERT_TRUE(Obfuskey_GetKeyRing(vmPath_.c_str(), &ring));
    again.reset(ring);
    CryptoKey *opened = nullptr;
    ASSERT_EQ(KeySafe_Unseal(NULL, text, size, again.get(), NULL, &opened), KEYSAFE_SUCCESS);
    EXPECT_EQ(KeyBytes(opened), KeyBytes(dataKey));
    CryptoKey_Free(opened);
    CryptoKey_Free(dataKey);
    Crypto_Free(text, size);
}

TEST(ObfuskeyDeath, OnlyTwoBuiltinKeys)
{
    CryptoKey *key;
    EXPECT_DEATH(ObfuskeyGetBuiltinKey(2, &key), "NOT_REACHED");
}

// The wrapping keys and the password are settings with the built-in values as defaults;
// changing one changes what opens, and no value reaches the log.
TEST(ObfuskeySettings, WrappingSecretsAreSettings)
{
    SandboxHome home;
    const std::string vmPath = home.dir().file("vm/vm.rux");
    home.dir().write("vm/vm.rux", "");
    const char *settings[] = {OBFUSKEY_BUILTIN_KEY1_SETTING, OBFUSKEY_PASSWORD_SETTING};
    for (const char *setting : settings) {
        SCOPED_TRACE(setting);
        int status = RunInChild([&] {
            Preference_Init();
            LogCapture log;
            CryptoKey *key;
            if (!Obfuskey_GenerateKey(&key) || !Obfuskey_SaveKey(vmPath.c_str(), key)) {
                return 1;
            }
            std::string saved = KeyBytes(key);
            CryptoKey_Free(key);
            if (LoadedKeyBytes(vmPath.c_str()) != saved) {
                return 2;
            }
            // Another value of the same form: the file written before no longer opens.
            std::string other = std::string(setting) + "=" +
                                (setting == settings[0] ? "00112233445566778899aabbccddeeff"
                                                        : "{00000000-0000-0000-0000-000000000000}");
            Preference_SetFromString(other.c_str(), TRUE);
            if (!LoadedKeyBytes(vmPath.c_str()).empty()) {
                return 3;
            }
            // Under the new value files round-trip again.
            if (!Obfuskey_GenerateKey(&key) || !Obfuskey_SaveKey(vmPath.c_str(), key)) {
                return 4;
            }
            saved = KeyBytes(key);
            CryptoKey_Free(key);
            if (LoadedKeyBytes(vmPath.c_str()) != saved) {
                return 5;
            }
            Preference_Log();
            if (log.contains("9A4C06E5") || log.contains("7562262e") || log.contains("00112233") ||
                log.contains("00000000-0000")) {
                return 6;
            }
            return 0;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(ObfuskeySettings, MalformedBuiltinKeySettingFailsWithoutShowingIt)
{
    SandboxHome home;
    const std::string vmPath = home.dir().file("vm.rux");
    const char *values[] = {"0011", "00112233445566778899aabbccddeeffaa",
                            "zz112233445566778899aabbccddeeff"};
    for (const char *value : values) {
        SCOPED_TRACE(value);
        int status = RunInChild([&] {
            Preference_Init();
            LogCapture log;
            Preference_SetFromString(
                (std::string(OBFUSKEY_BUILTIN_KEY1_SETTING) + "=" + value).c_str(), TRUE);
            CryptoKey *key;
            if (!Obfuskey_GenerateKey(&key)) {
                return 1;
            }
            Bool saved = Obfuskey_SaveKey(vmPath.c_str(), key);
            // The file made for a new key goes again when the key cannot be written.
            Bool savedNew = Obfuskey_SaveNewKey(vmPath.c_str(), key);
            CryptoKey_Free(key);
            if (saved || savedNew || File_Exists(home.dir().file("koru.dat").c_str())) {
                return 2;
            }
            if (!log.contains(OBFUSKEY_BUILTIN_KEY1_SETTING) || log.contains(value)) {
                return 3;
            }
            return 0;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace

namespace {

// A value in the user's preferences file replaces the built-in key; the preference log
// does not show it.
TEST(ObfuskeySettings, PreferencesFileValueIsUsedAndHidden)
{
    SandboxHome home;
    const std::string vmPath = home.dir().file("vm.rux");
    home.dir().write("Library/Preferences/Ombrix Halvar/preferences",
                     OBFUSKEY_BUILTIN_KEY1_SETTING " = \"00112233445566778899aabbccddeeff\"\n");
    int status = RunInChild([&] {
        CryptoKey *key;
        // Before the settings are loaded, the built-in value wraps the file.
        if (!Obfuskey_GenerateKey(&key) || !Obfuskey_SaveKey(vmPath.c_str(), key)) {
            return 1;
        }
        CryptoKey_Free(key);
        Preference_Init();
        LogCapture log;
        if (!LoadedKeyBytes(vmPath.c_str()).empty()) {
            return 2;
        }
        Preference_Log();
        if (!log.contains("preferences") || log.contains("00112233")) {
            return 3;
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
