#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "dictionary.h"
#include "keyLocatorTestUtil.h"
#include "keySafe.h"
#include "logCapture.h"
#include "msg.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

const char kFn[] = "KeyLocator_ExtractCipherFromConfigFile: ";

// A key safe text sealed for passphrases of the given ciphers and, optionally, a raw key.
std::string KeySafeFor(const std::vector<const char *> &ciphers, bool withKey)
{
    KeySafeUserRing *ring;
    KeySafeUserRing_Create(&ring);
    for (const char *cipher : ciphers) {
        EXPECT_EQ(KeySafeUserRing_AddPassphrase(ring, "pw", cipher), KEYSAFE_SUCCESS);
    }
    KeyPtr key = NewKey();
    if (withKey) {
        KeySafeUserRing_AddKey(ring, key.get());
    }
    // A given data key: a ring of mixed ciphers cannot choose one.
    KeyPtr dataKey = NewKey();
    CryptoKey *given = dataKey.get();
    char *text = nullptr;
    size_t size;
    EXPECT_EQ(KeySafe_Seal(ring, &given, nullptr, &text, &size), KEYSAFE_SUCCESS);
    std::string s = text != nullptr ? text : "";
    free(text);
    KeySafeUserRing_Destroy(ring);
    return s;
}

std::string WriteConfig(const TempDir &dir, const char *keySafe, const char *data)
{
    std::string path = dir.file("vm.cfg");
    Dictionary *dict = Dictionary_Create();
    const char *name = "displayName";
    Dictionary_Set(dict, &name, DICT_STRING, "displayName");
    if (keySafe != nullptr) {
        Dictionary_Set(dict, &keySafe, DICT_STRING, "encryption.keySafe");
    }
    if (data != nullptr) {
        Dictionary_Set(dict, &data, DICT_STRING, "encryption.data");
    }
    EXPECT_TRUE(Dictionary_Write(dict, path.c_str()));
    Dictionary_Free(dict);
    return path;
}

TEST(KeyLocatorConfigFile, CipherOfThePassphraseLockers)
{
    std::string aes256 = KeySafeFor({"AES-256", "AES-256"}, true);
    std::string mixed = KeySafeFor({"AES-128", "AES-256"}, false);
    std::string noPhrase = KeySafeFor({}, true);
    std::string withRole = aes256.substr(0, aes256.size() - 1) + ",role/abc/server)";
    const char *noCipher = "ombrix:key/list/(pair/(phrase/abc/pass2key%3dx,HMAC-SHA-1,AAAA))";

    struct {
        const char *what;
        const char *keySafe;
        const char *data;
        KeyLocError expected;
        const char *cipher;
        std::string logLine;
    } cases[] = {
        {"one cipher", aes256.c_str(), "AAAA", KEYLOC_SUCCESS, "AES-256", ""},
        {"no passphrase locker", noPhrase.c_str(), "AAAA", KEYLOC_SUCCESS, nullptr, ""},
        {"non-pair element", withRole.c_str(), "AAAA", KEYLOC_SUCCESS, "AES-256",
         std::string(kFn) + "Missing key locator pair.\n"},
        {"mixed ciphers", mixed.c_str(), "AAAA", KEYLOC_CRYPTO_FAILED, nullptr,
         std::string(kFn) + "Found passphrase key locators with different cipher types: "},
        {"no cipher entry", noCipher, "AAAA", KEYLOC_CRYPTO_FAILED, nullptr,
         "KeyLocatorGetCipherNameFromPassphrase: Failed to get cipher name: Name not found in "
         "dictionary\n" +
             std::string(kFn) + "Failed to get cipher name: Crypto operation failed.\n"},
        {"not encrypted", nullptr, nullptr, KEYLOC_UNKNOWN_ERROR, nullptr, "is not encrypted\n"},
        {"key safe only", aes256.c_str(), nullptr, KEYLOC_UNKNOWN_ERROR, nullptr,
         "is not encrypted\n"},
        {"not a key safe", "hello", "AAAA", KEYLOC_UNKNOWN_ERROR, nullptr,
         std::string(kFn) + "Failed to import the KeySafe: Key locator error\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        std::string path = WriteConfig(dir, c.keySafe, c.data);
        LogCapture log;
        char *cipher = reinterpret_cast<char *>(1);
        EXPECT_EQ(KeyLocator_ExtractCipherFromConfigFile(path.c_str(), &cipher), c.expected)
            << c.what;
        if (c.cipher != nullptr) {
            EXPECT_STREQ(cipher, c.cipher) << c.what;
        } else {
            EXPECT_EQ(cipher, nullptr) << c.what;
        }
        free(cipher);
        EXPECT_NE(log.text().find(c.logLine), std::string::npos) << c.what << ": " << log.text();
    }

    TempDir dir;
    LogCapture log;
    char *cipher;
    std::string missing = dir.file("missing.cfg");
    EXPECT_EQ(KeyLocator_ExtractCipherFromConfigFile(missing.c_str(), &cipher),
              KEYLOC_UNKNOWN_ERROR);
    EXPECT_TRUE(log.contains(std::string(kFn) + "Can't load dictionary " + missing + ": "))
        << log.text();
    Msg_Reset(FALSE);
}

}  // namespace
