/*
 * Checks error texts, cipher lookup, key reference counts, the text form of keys and key files.
 * ExportText is the shared path from a key to its text, and the file tests compare file contents
 * and re-imported keys by means of it. Import is tested at two levels: CryptoKey_DefaultImport
 * returns the specific error, while CryptoKey_Import turns the failures tried here into
 * CRYPTO_ERROR_OPERATION_FAILED. Many failing calls get an out-pointer preset to a non-null value,
 * so that a null afterwards proves that the call stored it.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include "cryptoHash.h"
#include "cryptoInt.h"
#include "cryptoTestUtil.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

TEST(CryptoError, MessagesWithAndWithoutIds)
{
    // Codes 0 to 12 have an id and text of their own. The last two rows lie just outside that
    // range, at 13 and -1, and share one fallback, which differs from the "Unknown error" of code
    // 9.
    struct Case {
        CryptoError error;
        const char *id;
        const char *text;
    } cases[] = {
        {0, "msg.crypto.success", "The operation completed successfully"},
        {1, "msg.crypto.failed", "Cryptographic operation failed"},
        {2, "msg.crypto.algorithm", "The specified algorithm is unknown"},
        {3, "msg.crypto.buffer", "Input or output buffer invalid size"},
        {4, "msg.crypto.invalid", "Invalid operation"},
        {5, "msg.crypto.mem", "Memory exhausted"},
        {6, "msg.crypto.password", "Password required for operation"},
        {7, "msg.crypto.badPass", "Wrong password supplied"},
        {8, "msg.crypto.io", "I/O error"},
        {9, "msg.crypto.unknown", "Unknown error"},
        {10, "msg.crypto.name", "Name not found in dictionary"},
        {11, "msg.crypto.noCrypto", "Cryptography not supported"},
        {12, "msg.crypto.lockFailure", "Locking failure"},
        {13, "msg.crypto.crypto.unknown", "Unknown cryptographic error"},
        {-1, "msg.crypto.crypto.unknown", "Unknown cryptographic error"},
    };
    for (const auto &c : cases) {
        // The message form puts the id in parentheses before the text, so code 1 ends in
        // "(msg.crypto.failed)Cryptographic operation failed". CryptoError_ToString gives the same
        // text without prefix or id.
        EXPECT_EQ(std::string(CryptoError_ToMsgString(c.error)),
                  std::string("@&!*@*@(") + c.id + ")" + c.text);
        EXPECT_STREQ(CryptoError_ToString(c.error), c.text);
    }
}

TEST(CryptoCipher, NamesAreExactAndCaseSensitive)
{
    // The second column is the key size in bytes, kept as a string because the array holds only
    // strings; atoi turns it into a number below. AES-192 has 192 / 8 = 24 bytes.
    const char *known[][2] = {{"AES-128", "16"}, {"AES-192", "24"}, {"AES-256", "32"}};
    for (auto &k : known) {
        const CryptoCipher *cipher = nullptr;
        ASSERT_EQ(CryptoCipher_FromString(k[0], &cipher), CRYPTO_ERROR_SUCCESS);
        EXPECT_STREQ(CryptoCipher_ToString(cipher), k[0]);
        EXPECT_EQ(CryptoCipher_GetType(cipher), CRYPTO_CIPHER_SYMMETRIC);
        EXPECT_EQ(CryptoCipher_GetIVSize(cipher), 16u);
        EXPECT_EQ(cipher->keySize, (size_t)atoi(k[1]));
    }
    // Near misses must not match: other case, a dropped hyphen, a trailing blank, a key size that
    // does not exist, and a name that belongs to a keyed hash instead of a cipher.
    for (const char *name : {"aes-128", "AES128", "AES-128 ", "", "AES-512", "HMAC-SHA-1"}) {
        // Starts non-null so that the check below can tell a stored null from a pointer left
        // alone.
        const CryptoCipher *cipher = reinterpret_cast<const CryptoCipher *>(1);
        EXPECT_EQ(CryptoCipher_FromString(name, &cipher), CRYPTO_ERROR_UNKNOWN_ALGORITHM) << name;
        EXPECT_EQ(cipher, nullptr);
    }
}

TEST(CryptoKey, ReferenceCountsAndPublicHalfOfASymmetricKey)
{
    Bytes keyData = RandomBytes(16, 1);
    CryptoKey *key = MakeKey("AES-128", keyData);
    ASSERT_NE(key, nullptr);
    const uint8 *data;
    size_t size;
    CryptoKey_GetKeyData(key, &data, &size);
    EXPECT_EQ(Bytes(data, data + size), keyData);
    EXPECT_NE(data, keyData.data());  // a private copy

    // Clone returns the same pointer and only adds a reference, taking the count from 1 to 2.
    EXPECT_EQ(CryptoKey_Clone(key), key);
    EXPECT_EQ(key->refCount.load(), 2);
    CryptoKey *pub = nullptr;
    // A symmetric key has no separate public half, so the call hands back the key itself with one
    // more reference, which the caller must free. That makes three.
    ASSERT_EQ(CryptoKey_GetPublicKey(key, &pub), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(pub, key);
    EXPECT_EQ(key->refCount.load(), 3);
    // pub and key are the same object, so these two calls take the count from 3 to 1. The last
    // reference keeps the object alive for the checks that follow.
    CryptoKey_Free(pub);
    CryptoKey_Free(key);
    EXPECT_EQ(key->refCount.load(), 1);

    void *handle = reinterpret_cast<void *>(1);
    EXPECT_EQ(CryptoKey_GetNative(key, &handle), CRYPTO_ERROR_INVALID_OPERATION);
    EXPECT_EQ(handle, nullptr);
    CryptoKey_Free(key);
    // Freeing null has to be a harmless no-op.
    CryptoKey_Free(nullptr);
}

TEST(CryptoKey, PublicKeyOperationsNeedAPublicKeyCipher)
{
    KeyHolder k;
    k.key = MakeKey("AES-128", RandomBytes(16, 2));
    uint8 *out = reinterpret_cast<uint8 *>(1);
    size_t size = 1;
    const uint8 in[4] = {1, 2, 3, 4};
    EXPECT_EQ(CryptoKey_PKEncrypt(k.key, in, 4, &out, &size), CRYPTO_ERROR_INVALID_OPERATION);
    EXPECT_EQ(out, nullptr);
    // Decryption takes the input size through a pointer, unlike encryption, so the 4 needs a
    // variable.
    size_t inSize = 4;
    EXPECT_EQ(CryptoKey_PKDecrypt(k.key, in, &inSize, &out, &size), CRYPTO_ERROR_INVALID_OPERATION);
    const CryptoHash *sha1;
    ASSERT_EQ(CryptoHash_FromString("SHA-1", &sha1), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(CryptoKey_Sign(k.key, in, 4, sha1, &out, &size), CRYPTO_ERROR_INVALID_OPERATION);
    EXPECT_EQ(out, nullptr);
    // The input doubles as the signature. The result must name the wrong kind of key, not a
    // signature mismatch, since an AES key cannot verify at all.
    EXPECT_EQ(CryptoKey_Verify(k.key, in, 4, sha1, in, 4), CRYPTO_ERROR_INVALID_OPERATION);
}

// Exports the key and returns the text as a string, releasing the library's buffer. A null
// password gives the plain "type=key" form, any other the wrapped form.
std::string ExportText(CryptoKey *key, const char *password)
{
    char *text = nullptr;
    size_t size = 0;
    EXPECT_EQ(CryptoKey_Export(key, password, &text, &size), CRYPTO_ERROR_SUCCESS);
    std::string result(text, size);
    // The reported size leaves out the terminating zero, yet the buffer includes it, which is why
    // size + 1 is what gets freed.
    EXPECT_EQ(strlen(text), size);
    Crypto_Free(text, size + 1);
    return result;
}

TEST(CryptoKey, ExportTextAndImportBack)
{
    Bytes keyData = FromHex("000102030405060708090a0b0c0d0e0f");
    KeyHolder k;
    k.key = MakeKey("AES-128", keyData);
    std::string text = ExportText(k.key, nullptr);
    // The 16 key bytes become 24 base64 characters ending in "==". Since '=' also separates names
    // from values in this format, the two are written as %3d.
    EXPECT_EQ(text, "type=key:cipher=AES-128:key=AAECAwQFBgcICQoLDA0ODw%3d%3d");

    for (const char *name : {"AES-128", "AES-192", "AES-256"}) {
        SCOPED_TRACE(name);
        const CryptoCipher *cipher;
        ASSERT_EQ(CryptoCipher_FromString(name, &cipher), CRYPTO_ERROR_SUCCESS);
        KeyHolder orig, back;
        ASSERT_EQ(CryptoKey_Generate(cipher, &orig.key), CRYPTO_ERROR_SUCCESS);
        std::string t = ExportText(orig.key, nullptr);
        ASSERT_EQ(CryptoKey_Import(t.c_str(), t.size(), nullptr, &back.key), CRYPTO_ERROR_SUCCESS);
        // Comparing pointers is enough: importing a cipher name must lead to the same cipher
        // object as looking that name up.
        EXPECT_EQ(CryptoKey_GetCipher(back.key), cipher);
        const uint8 *a, *b;
        size_t sa, sb;
        CryptoKey_GetKeyData(orig.key, &a, &sa);
        CryptoKey_GetKeyData(back.key, &b, &sb);
        EXPECT_EQ(Bytes(a, a + sa), Bytes(b, b + sb));
    }
}

TEST(CryptoKey, PasswordExportNeedsThePassword)
{
    KeyHolder k;
    k.key = MakeKey("AES-256", RandomBytes(32, 3));
    std::string text = ExportText(k.key, "hunter2");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("type=wrappedData:", 0), 0u) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos);

    KeyHolder back;
    {
        LogCapture log;
        // The default importer says that a password is needed and logs why; the general one below
        // reports only a failure for the same text.
        EXPECT_EQ(CryptoKey_DefaultImport(text.c_str(), text.size(), nullptr, &back.key),
                  CRYPTO_ERROR_NEED_PASSWORD);
        EXPECT_TRUE(
            log.contains("ImportEncryptedKey: cannot import encrypted key without password\n"));
    }
    EXPECT_EQ(CryptoKey_Import(text.c_str(), text.size(), nullptr, &back.key),
              CRYPTO_ERROR_OPERATION_FAILED);
    EXPECT_EQ(CryptoKey_DefaultImport(text.c_str(), text.size(), "hunter3", &back.key),
              CRYPTO_ERROR_BAD_PASSWORD);
    // None of the failed imports may leave a key behind, and the successful one that follows
    // starts from null.
    EXPECT_EQ(back.key, nullptr);
    ASSERT_EQ(CryptoKey_Import(text.c_str(), text.size(), "hunter2", &back.key),
              CRYPTO_ERROR_SUCCESS);
    const uint8 *a, *b;
    size_t sa, sb;
    CryptoKey_GetKeyData(k.key, &a, &sa);
    CryptoKey_GetKeyData(back.key, &b, &sb);
    EXPECT_EQ(Bytes(a, a + sa), Bytes(b, b + sb));
}

TEST(CryptoKey, MalformedKeyTextsGiveTheirErrors)
{
    // An absent or unrecognised type or cipher counts as an unknown algorithm, and an absent key
    // field as a name not found. A key value that does not decode, or has the wrong length, is a
    // failed operation: AES-192 needs 24 bytes, but the value given holds 16. The wrapped text
    // stops after its first field, yet the absent password is what gets reported.
    struct Case {
        const char *text;
        CryptoError result;
    } cases[] = {
        {"type=key:cipher=aes-128:key=AAECAwQFBgcICQoLDA0ODw%3d%3d",
         CRYPTO_ERROR_UNKNOWN_ALGORITHM},
        {"type=key:key=AAECAwQFBgcICQoLDA0ODw%3d%3d", CRYPTO_ERROR_UNKNOWN_ALGORITHM},
        {"type=key:cipher=AES-128", CRYPTO_ERROR_NAME_NOT_FOUND},
        {"type=key:cipher=AES-128:key=AA!!ECAw", CRYPTO_ERROR_OPERATION_FAILED},
        {"type=key:cipher=AES-192:key=AAECAwQFBgcICQoLDA0ODw%3d%3d", CRYPTO_ERROR_OPERATION_FAILED},
        {"type=key:cipher=AES-128:key=", CRYPTO_ERROR_OPERATION_FAILED},
        {"type=KEY:cipher=AES-128:key=AAECAwQFBgcICQoLDA0ODw%3d%3d",
         CRYPTO_ERROR_UNKNOWN_ALGORITHM},
        {"cipher=AES-128:key=AAECAwQFBgcICQoLDA0ODw%3d%3d", CRYPTO_ERROR_UNKNOWN_ALGORITHM},
        {"", CRYPTO_ERROR_UNKNOWN_ALGORITHM},
        {"type=wrappedData:pass2key=PBKDF2-HMAC-SHA-1", CRYPTO_ERROR_NEED_PASSWORD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        CryptoKey *key = reinterpret_cast<CryptoKey *>(1);
        EXPECT_EQ(CryptoKey_DefaultImport(c.text, strlen(c.text), nullptr, &key), c.result);
        EXPECT_EQ(key, nullptr);
        // The first import has set key to null, so it is preset again for the second.
        key = reinterpret_cast<CryptoKey *>(1);
        EXPECT_EQ(CryptoKey_Import(c.text, strlen(c.text), nullptr, &key),
                  CRYPTO_ERROR_OPERATION_FAILED);
        EXPECT_EQ(key, nullptr);
    }
}

TEST(CryptoFile, KeyFileRoundTripOwnerOnly)
{
    TempDir dir;
    std::string path = dir.file("key.txt");
    KeyHolder k, back, wrapped;
    k.key = MakeKey("AES-128", RandomBytes(16, 4));
    ASSERT_EQ(CryptoFile_ExportToFile(k.key, nullptr, path.c_str()), CRYPTO_ERROR_SUCCESS);
    // The file holds the exported text plus one newline, which the import below has to accept.
    EXPECT_EQ(ReadFile(path), ExportText(k.key, nullptr) + "\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps just the permission bits; a key file may be read and written by its owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(CryptoFile_ImportFromFile(path.c_str(), nullptr, &back.key), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(ExportText(back.key, nullptr), ExportText(k.key, nullptr));

    // A longer existing file is truncated.
    dir.write("long.txt", std::string(1000, 'x'));
    ASSERT_EQ(CryptoFile_ExportToFile(k.key, "pw", dir.file("long.txt").c_str()),
              CRYPTO_ERROR_SUCCESS);
    std::string wrappedText = ReadFile(dir.file("long.txt"));
    EXPECT_EQ(wrappedText.rfind("type=wrappedData:", 0), 0u);
    // The first newline must also be the last character. Had any of the old 1000 x's survived,
    // they would follow it.
    EXPECT_EQ(wrappedText.find('\n'), wrappedText.size() - 1);
    EXPECT_EQ(CryptoFile_ImportFromFile(dir.file("long.txt").c_str(), nullptr, &wrapped.key),
              CRYPTO_ERROR_OPERATION_FAILED);
    ASSERT_EQ(CryptoFile_ImportFromFile(dir.file("long.txt").c_str(), "pw", &wrapped.key),
              CRYPTO_ERROR_SUCCESS);
    // Equal plain exports mean equal cipher and key bytes, so the wrapped file gave back the same
    // key.
    EXPECT_EQ(ExportText(wrapped.key, nullptr), ExportText(k.key, nullptr));
}

TEST(CryptoFile, IOFailuresAreReported)
{
    TempDir dir;
    KeyHolder k;
    k.key = MakeKey("AES-128", RandomBytes(16, 5));
    {
        LogCapture log;
        // The parent directory does not exist, so the open itself fails.
        std::string missing = dir.file("missing/key.txt");
        EXPECT_EQ(CryptoFile_ExportToFile(k.key, nullptr, missing.c_str()), CRYPTO_ERROR_IO_ERROR);
        // The system's own error text follows the colon and varies, so only the part before it is
        // compared.
        EXPECT_TRUE(log.contains("CryptoFile_ExportToFile: open failed on " + missing + ": "))
            << log.text();
    }
    {
        LogCapture log;
        CryptoKey *key = reinterpret_cast<CryptoKey *>(1);
        std::string missing = dir.file("none.txt");
        EXPECT_EQ(CryptoFile_ImportFromFile(missing.c_str(), nullptr, &key), CRYPTO_ERROR_IO_ERROR);
        EXPECT_EQ(key, nullptr);
        EXPECT_TRUE(log.contains("CryptoFile_ImportFromFile: open of " + missing + " failed: "))
            << log.text();
    }
    struct stat st;
    // On POSIX systems a directory can usually be opened for reading but not read, which reaches
    // the read error instead of the open error. Where its size is reported as 0 the check is
    // skipped.
    if (stat(dir.path().c_str(), &st) == 0 && st.st_size > 0) {  // a directory cannot be read
        LogCapture log;
        CryptoKey *key = nullptr;
        EXPECT_EQ(CryptoFile_ImportFromFile(dir.path().c_str(), nullptr, &key),
                  CRYPTO_ERROR_IO_ERROR);
        EXPECT_TRUE(log.contains("CryptoFile_ImportFromFile: read of " + dir.path() + " failed: "))
            << log.text();
    }
}

}  // namespace
