/*
 * Exercises encrypted dictionaries through their text form: a sample is loaded, keyed for a ring,
 * written out, loaded again and unlocked, and the outcome is compared with expected text and
 * entries. The helpers share one dictionary, dict, so it is cleared before another text is loaded
 * into it. Rekeying does not touch text already written; the new key shows in the next write. Two
 * tests open the envelope by hand with the crypto functions, which checks the stored format apart
 * from Dictionary_Unlock. Failure cases compare the locked dictionary before and after the
 * attempt.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base64.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "../../user/tests/dictTestUtil.h"
#include "dictionaryCrypt.h"
#include "fileIO.h"
#include "keySafe.h"
#include "testSupport.h"

using namespace dicttest;
using ombrix::test::ReadFile;
using ombrix::test::TempDir;

namespace {

// The lines up to plain.note become the plain head; everything from displayName on, blank line and
// comment included, becomes the encrypted body. Tests compare both parts literally, so a change
// here must be repeated in their expected strings.
const char kFile[] =
    "#!/usr/bin/ombrix\n"
    "# a header comment\n"
    ".encoding = \"UTF-8\"\n"
    "config.version = \"8\"\n"
    "plain.note = \"stays readable\"\n"
    "displayName = \"secret VM\"\n"
    "\n"
    "# a body comment\n"
    "memsize = \"1024\"\n";

// A ring holding one fresh AES-128 key, destroyed with the holder.
struct Ring {
    // Pass the holder by reference: a copy would destroy the same ring and free the same key a
    // second time.
    KeySafeUserRing *ring = nullptr;
    CryptoKey *key = nullptr;
    Ring()
    {
        // These checks are EXPECT because the ASSERT forms return from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
        const CryptoCipher *cipher;
        EXPECT_EQ(CryptoCipher_FromString("AES-128", &cipher), CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(CryptoKey_Generate(cipher, &key), CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(KeySafeUserRing_AddKey(ring, key), KEYSAFE_SUCCESS);
    }
    ~Ring()
    {
        // Adding the key to the ring does not end the holder's duty to free it, so both are
        // released here.
        KeySafeUserRing_Destroy(ring);
        CryptoKey_Free(key);
    }
};

// The value of a name = "value" line of the text; empty when absent.
std::string LineValue(const std::string &text, const std::string &name)
{
    // The pattern starts with a line feed, so a name matches only at the start of a line, and an
    // entry on the very first line of the text is not found.
    size_t at = text.find("\n" + name + " = \"");
    if (at == std::string::npos) {
        return "";
    }
    // Skips the line feed, the name, and the space, equals sign, space and quote after it: for
    // memsize 7 + 5 = 12 characters, landing on the first character of the value.
    at += name.size() + 5;
    return text.substr(at, text.find('"', at) - at);
}

class DictCryptTest : public DictTest {
protected:
    // The sample file, encrypted for the ring: its first entries stay in clear.
    std::string EncryptedSample(Ring &ring)
    {
        EXPECT_TRUE(Load(kFile));
        // Both entries are stored again with the values they already have, now with the version
        // flag and through the plain setter. That keeps them in the head, while displayName and
        // memsize stay as loaded and go into the encrypted body.
        const char *version = "8";
        Dictionary_Set(dict, &version, DICT_STRING | DICT_VERSIONSPEC, "config.version");
        Dict_SetStringPlain(dict, "stays readable", "plain.note");
        // This seals a new data key for the ring, so two calls of this helper give texts with
        // different keys; the encryption itself happens in the write below.
        EXPECT_TRUE(Dictionary_Rekey(dict, ring.ring));
        std::string text = Write();
        // Drops the entries and the key safe, so that a later load of the text starts out locked.
        Dictionary_Clear(dict);
        return text;
    }

    // Without a locator state the ring is the one source of keys; a NULL ring therefore means no
    // keys at all.
    Bool Unlock(KeySafeUserRing *ring) { return Dictionary_Unlock(dict, NULL, ring, 0); }

    TempDir dir_;
};

TEST_F(DictCryptTest, EncryptedFileKeepsAPlainHeadAndTheEnvelope)
{
    Ring ring;
    std::string text = EncryptedSample(ring);
    size_t head = text.find("encryption.keySafe = \"");
    ASSERT_NE(head, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, head),
              "#!/usr/bin/ombrix\n"
              "# a header comment\n"
              ".encoding = \"UTF-8\"\n"
              "config.version = \"8\"\n"
              "plain.note = \"stays readable\"\n");
    size_t data = text.find("\nencryption.data = \"", head);
    ASSERT_NE(data, std::string::npos);
    // The match begins at the line feed before the entry, so the search starts one further on and
    // must hit the final character of the text.
    EXPECT_EQ(text.find('\n', data + 1), text.size() - 1) << "the data line is the last one";
    for (const char *secret : {"secret VM", "memsize", "body comment"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST_F(DictCryptTest, UnlockingRestoresTheBodyBehindThePlainHead)
{
    Ring ring;
    std::string text = EncryptedSample(ring);
    ASSERT_TRUE(Load(text));
    EXPECT_TRUE(Dictionary_IsEncrypted(dict));
    // A NULL key safe is what tells a locked dictionary from an unlocked one;
    // Dictionary_IsEncrypted is TRUE for both.
    EXPECT_EQ(Dictionary_GetKeySafe(dict), nullptr);
    EXPECT_FALSE(Dictionary_IsDefined(dict, "displayName"));

    ASSERT_TRUE(Unlock(ring.ring));
    EXPECT_NE(Dictionary_GetKeySafe(dict), nullptr);
    EXPECT_TRUE(Dictionary_IsEncrypted(dict));
    // The envelope entries are gone once the body is parsed, so they do not appear among the
    // dictionary's own entries.
    EXPECT_FALSE(Dictionary_IsDefined(dict, "encryption.keySafe"));
    EXPECT_FALSE(Dictionary_IsDefined(dict, "encryption.data"));
    struct Case {
        const char *name;
        const char *get;       // Dict_GetString
        const char *getPlain;  // Dict_GetStringPlain
    } cases[] = {
        {"displayName", "secret VM", "secret VM"},
        {"memsize", "1024", "1024"},
        // Entries that stood in clear are for the Plain readers, unless flagged as versions.
        {"config.version", "default", "8"},
        {"plain.note", "default", "stays readable"},
    };
    for (const auto &c : cases) {
        // Getting "default" back means the reader did not accept the entry, even though it is
        // defined: plain.note gives "default" here and "stays readable" from the Plain reader
        // below.
        char *got = Dict_GetString(dict, "default", "%s", c.name);
        EXPECT_STREQ(got, c.get) << c.name;
        free(got);
        got = Dict_GetStringPlain(dict, "default", "%s", c.name);
        EXPECT_STREQ(got, c.getPlain) << c.name;
        free(got);
    }
    EXPECT_TRUE(Unlock(NULL)) << "an unlocked dictionary stays unlocked";

    // A change is encrypted again on the next write, with the same key safe.
    Dict_SetString(dict, "2048", "memsize");
    std::string again = Write();
    // A plain rewrite keeps the sealed key; it takes Dictionary_Rekey to replace it.
    EXPECT_EQ(LineValue(again, "encryption.keySafe"), LineValue(text, "encryption.keySafe"));
    EXPECT_EQ(again.find("2048"), std::string::npos);
    Dictionary_Clear(dict);
    ASSERT_TRUE(Load(again));
    ASSERT_TRUE(Unlock(ring.ring));
    char *memsize = Dict_GetString(dict, NULL, "memsize");
    EXPECT_STREQ(memsize, "2048");
    free(memsize);
}

// The data entry is the Base64 of the encryption with a MAC of the body text, exactly as an
// unencrypted write gives it.
TEST_F(DictCryptTest, DataEntryDecryptsToTheBodyText)
{
    Ring ring;
    std::string text = EncryptedSample(ring);
    ASSERT_TRUE(Load(text));
    ASSERT_TRUE(Unlock(ring.ring));
    const uint8 *keyText;
    size_t keyTextSize;
    // The key safe's content is the data key in exported form. The test does not free keyText, but
    // it does free the key imported from it.
    ASSERT_EQ(KeySafe_GetData(Dictionary_GetKeySafe(dict), &keyText, &keyTextSize),
              KEYSAFE_SUCCESS);
    CryptoKey *dataKey = nullptr;
    ASSERT_EQ(CryptoKey_Import((const char *)keyText, keyTextSize, NULL, &dataKey),
              CRYPTO_ERROR_SUCCESS);

    uint8 *cipherText;
    size_t cipherSize;
    ASSERT_TRUE(
        Base64_EasyDecode(LineValue(text, "encryption.data").c_str(), &cipherText, &cipherSize));
    const CryptoKeyedHash *mac;
    // The MAC must be the one the writer used, or the decryption fails even with the right key.
    ASSERT_EQ(CryptoKeyedHash_FromString("HMAC-SHA-1", &mac), CRYPTO_ERROR_SUCCESS);
    uint8 *plain;
    size_t plainSize;
    ASSERT_EQ(CryptoKey_DecryptWithMAC(dataKey, mac, cipherText, cipherSize, &plain, &plainSize),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(std::string((char *)plain, plainSize),
              "displayName = \"secret VM\"\n"
              "\n"
              "# a body comment\n"
              "memsize = \"1024\"\n");
    // The two buffers are released differently: the decrypted text through Crypto_Free with its
    // size, the Base64 result through free.
    Crypto_Free(plain, plainSize);
    free(cipherText);
    CryptoKey_Free(dataKey);
}

TEST_F(DictCryptTest, FailedUnlocksLeaveTheDictionaryLockedAndWhole)
{
    // The second ring holds a different random key, so it stands for a user the file was not
    // sealed for.
    Ring ring, otherRing;
    std::string text = EncryptedSample(ring);
    std::string data = LineValue(text, "encryption.data");
    std::string keySafe = LineValue(text, "encryption.keySafe");
    std::string flipped = data;
    // Swapping in A, or B where an A already stands, guarantees a real change that is still valid
    // Base64, so the failure comes from decryption and not from decoding.
    flipped[data.size() / 2] = flipped[data.size() / 2] == 'A' ? 'B' : 'A';
    std::string tampered = text;
    tampered.replace(tampered.find(data), data.size(), flipped);
    struct Case {
        const char *what;
        std::string text;
        KeySafeUserRing *ring;
        const char *warning;
    } cases[] = {
        {"another ring", text, otherRing.ring, nullptr},
        {"no keys at all", text, nullptr, nullptr},
        {"one Base64 character changed", tampered, ring.ring,
         "Dictionary_Unlock: CryptoKey_DecryptWithMAC failed: "},
    };
    std::string truncated = EncryptedSample(ring);
    std::string truncatedData = LineValue(truncated, "encryption.data");
    // 24 Base64 characters decode cleanly to 18 bytes, fewer than the 20 bytes of an HMAC-SHA-1
    // value, so this case gets past the decoder and fails in decryption.
    truncated.replace(truncated.find(truncatedData), truncatedData.size(),
                      truncatedData.substr(0, 24));
    std::string badBase64 = EncryptedSample(ring);
    std::string badData = LineValue(badBase64, "encryption.data");
    // Exclamation marks are outside the Base64 alphabet, so this case stops at the decoder, before
    // any decryption.
    badBase64.replace(badBase64.find(badData), 4, "!!!!");
    std::string badKeySafe = EncryptedSample(ring);
    std::string ks = LineValue(badKeySafe, "encryption.keySafe");
    badKeySafe.replace(badKeySafe.find(ks), ks.size(), "not a key safe");
    struct Case more[] = {
        {"data cut short", truncated, ring.ring,
         "Dictionary_Unlock: CryptoKey_DecryptWithMAC failed: "},
        {"data not Base64", badBase64, ring.ring, "Dictionary_Unlock: base-64 decoding failed"},
        {"key safe unreadable", badKeySafe, ring.ring, nullptr},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(more), std::end(more));
    for (const auto &c : all) {
        Dictionary_Clear(dict);
        ASSERT_TRUE(Load(c.text)) << c.what;
        // The text of the locked dictionary is the reference: a failed unlock must leave the next
        // write identical to it.
        std::string before = Write();
        // Emptied so that a warning found below comes from this unlock and not from an earlier
        // case.
        Logged().clear();
        EXPECT_FALSE(Unlock(c.ring)) << c.what;
        // Cases with a null warning check the failure and the unchanged state, not the wording of
        // the log.
        if (c.warning != nullptr) {
            EXPECT_NE(Logged().find(c.warning), std::string::npos) << c.what << ": " << Logged();
        }
        EXPECT_EQ(Dictionary_GetKeySafe(dict), nullptr) << c.what;
        EXPECT_TRUE(Dictionary_IsEncrypted(dict)) << c.what;
        EXPECT_EQ(Write(), before) << c.what;
        // While the dictionary is locked, Dict_GetString still returns an entry that stands in
        // clear; after a successful unlock the same call gives the default.
        char *note = Dict_GetString(dict, NULL, "plain.note");
        EXPECT_STREQ(note, "stays readable") << c.what;
        free(note);
        Msg_Reset(FALSE);
    }
    // After a failure with the wrong keys the right ones still open it.
    Dictionary_Clear(dict);
    ASSERT_TRUE(Load(EncryptedSample(ring)));
    EXPECT_FALSE(Unlock(otherRing.ring));
    EXPECT_TRUE(Unlock(ring.ring));
}

TEST_F(DictCryptTest, LockedDictionariesWriteBackUnchangedAndRefuseRekeying)
{
    Ring ring;
    std::string text = EncryptedSample(ring);
    ASSERT_TRUE(Load(text));
    EXPECT_EQ(Write(), text);

    // Re-keying what was never unlocked would drop the encrypted body: refused.
    Logged().clear();
    EXPECT_FALSE(Dictionary_Rekey(dict, NULL));
    EXPECT_NE(Logged().find("Dictionary_Rekey: called on a locked, encrypted dictionary."),
              std::string::npos);
    // A ring makes no difference: the refusal depends on the locked state, not on what the new key
    // would be.
    EXPECT_FALSE(Dictionary_Rekey(dict, ring.ring));
    EXPECT_EQ(Write(), text);
    // The refused calls must not have disturbed the envelope, so the original ring still opens it.
    EXPECT_TRUE(Unlock(ring.ring));
}

TEST_F(DictCryptTest, RekeyingToNothingWritesAPlainFile)
{
    Ring ring, newRing;
    ASSERT_TRUE(Load(EncryptedSample(ring)));
    ASSERT_TRUE(Unlock(ring.ring));
    ASSERT_TRUE(Dictionary_Rekey(dict, NULL));
    EXPECT_FALSE(Dictionary_IsEncrypted(dict));
    std::string plain = Write();
    EXPECT_EQ(plain.find("encryption."), std::string::npos);
    Dictionary_Clear(dict);
    ASSERT_TRUE(Load(plain));
    // The list mixes entries from the head and the body, since both must survive the move to a
    // plain file.
    for (const char *name : {"displayName", "memsize", "plain.note", "config.version"}) {
        EXPECT_TRUE(Dictionary_IsDefined(dict, name)) << name;
    }

    // And to a new ring: only that ring opens the next write.
    ASSERT_TRUE(Dictionary_Rekey(dict, newRing.ring));
    std::string text = Write();
    Dictionary_Clear(dict);
    ASSERT_TRUE(Load(text));
    EXPECT_FALSE(Unlock(ring.ring));
    EXPECT_TRUE(Unlock(newRing.ring));
    char *name = Dict_GetString(dict, NULL, "displayName");
    EXPECT_STREQ(name, "secret VM");
    free(name);
}

// The target never unlocked anything itself: its writes and its release must still reach
// the copied keys.
TEST_F(DictCryptTest, ACopiedCryptoStateEncryptsTheTargetsWrites)
{
    Ring ring;
    ASSERT_TRUE(Load(EncryptedSample(ring)));
    ASSERT_TRUE(Unlock(ring.ring));
    Dictionary *source = dict;
    // Load, Write and Unlock work on dict, so the target takes its place and the source is kept
    // aside to be freed by hand.
    dict = Dictionary_Create();
    ASSERT_TRUE(Dictionary_CopyCryptoState(dict, source));
    // Freeing the source before the first write shows that the target's key safe and key outlive
    // it.
    Dictionary_Free(source);
    Dict_SetString(dict, "copied secret", "displayName");
    std::string text = Write();
    EXPECT_EQ(text.find("copied secret"), std::string::npos) << text;
    Dictionary_Clear(dict);
    ASSERT_TRUE(Load(text));
    ASSERT_TRUE(Unlock(ring.ring));
    char *name = Dict_GetString(dict, NULL, "displayName");
    EXPECT_STREQ(name, "copied secret");
    free(name);
}

TEST_F(DictCryptTest, AnEmptyBodyEncryptsOneLineFeed)
{
    Ring ring;
    // The fixture's dictionary has no entries yet, and rekeying is allowed because it was never
    // encrypted.
    ASSERT_TRUE(Dictionary_Rekey(dict, ring.ring));
    std::string text = Write();
    // Searching backwards from position 0 can match only at the start, so this asserts that the
    // text begins with the encoding line.
    ASSERT_EQ(text.rfind(".encoding = \"", 0), 0u) << text;
    ASSERT_NE(text.find("\"\nencryption.keySafe = \""), std::string::npos) << text;
    Dictionary_Clear(dict);
    ASSERT_TRUE(Load(text));
    ASSERT_TRUE(Unlock(ring.ring));
    // Neither the encoding line nor the removed envelope entries count as entries.
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 0);
    const uint8 *keyText;
    size_t keyTextSize;
    ASSERT_EQ(KeySafe_GetData(Dictionary_GetKeySafe(dict), &keyText, &keyTextSize),
              KEYSAFE_SUCCESS);
    CryptoKey *dataKey = nullptr;
    ASSERT_EQ(CryptoKey_Import((const char *)keyText, keyTextSize, NULL, &dataKey),
              CRYPTO_ERROR_SUCCESS);
    uint8 *cipherText, *plain;
    size_t cipherSize, plainSize;
    ASSERT_TRUE(
        Base64_EasyDecode(LineValue(text, "encryption.data").c_str(), &cipherText, &cipherSize));
    const CryptoKeyedHash *mac;
    CryptoKeyedHash_FromString("HMAC-SHA-1", &mac);
    ASSERT_EQ(CryptoKey_DecryptWithMAC(dataKey, mac, cipherText, cipherSize, &plain, &plainSize),
              CRYPTO_ERROR_SUCCESS);
    // Even an empty body is stored as one line feed, so the encryption never gets zero bytes here.
    EXPECT_EQ(std::string((char *)plain, plainSize), "\n");
    Crypto_Free(plain, plainSize);
    free(cipherText);
    CryptoKey_Free(dataKey);

    // A key safe without data unlocks as an empty dictionary, and writes a fresh envelope.
    Dictionary_Clear(dict);
    // The cut falls right after the line feed that ends the key safe line, leaving that entry
    // complete.
    std::string noData = text.substr(0, text.find("encryption.data"));
    ASSERT_TRUE(Load(noData));
    // A key safe alone does not count as encrypted; it takes the data entry too. Unlocking still
    // opens the key safe, which is why the write below produces a new data entry.
    EXPECT_FALSE(Dictionary_IsEncrypted(dict));
    ASSERT_TRUE(Unlock(ring.ring));
    EXPECT_FALSE(Dictionary_IsDefined(dict, "encryption.keySafe"));
    EXPECT_NE(Write().find("encryption.data"), std::string::npos);
}

TEST_F(DictCryptTest, UnencryptedDictionariesNeedNoKeys)
{
    ASSERT_TRUE(Load(kFile));
    EXPECT_FALSE(Dictionary_IsEncrypted(dict));
    std::string before = Write();
    EXPECT_TRUE(Unlock(NULL));
    EXPECT_EQ(Write(), before);
    // Removing encryption that was never there succeeds and changes nothing in the output.
    EXPECT_TRUE(Dictionary_Rekey(dict, NULL));
    EXPECT_EQ(Write(), before);
}

TEST_F(DictCryptTest, FilesAreLoadedAndUnlockedInOneCall)
{
    Ring ring;
    std::string encrypted = dir_.write("enc.vmx", EncryptedSample(ring));
    std::string plain = dir_.write("plain.vmx", kFile);
    EXPECT_TRUE(Dictionary_VerifyExistsAndIsEnc(encrypted.c_str()));
    EXPECT_FALSE(Dictionary_VerifyExistsAndIsEnc(plain.c_str()));
    EXPECT_FALSE(Dictionary_VerifyExistsAndIsEnc(dir_.file("missing.vmx").c_str()));
    EXPECT_TRUE(TakePending().empty()) << "the failed load's message is reset";

    EXPECT_TRUE(Dictionary_LoadAndUnlock(dict, encrypted.c_str(), NULL, ring.ring, 0));
    char *name = Dict_GetString(dict, NULL, "displayName");
    EXPECT_STREQ(name, "secret VM");
    free(name);
    Dictionary_Clear(dict);
    EXPECT_FALSE(
        Dictionary_LoadAndUnlock(dict, dir_.file("missing.vmx").c_str(), NULL, ring.ring, 0));
    // Drops any message left by the load of the missing file before the next calls.
    Msg_Reset(FALSE);

    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    ASSERT_EQ(FileIO_Open(&fd, encrypted.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN),
              FILEIO_SUCCESS);
    // The call reads through the caller's descriptor and leaves closing it to the caller.
    EXPECT_TRUE(Dictionary_LoadFileAndUnlock(dict, &fd, NULL, ring.ring, 0));
    FileIO_Close(&fd);
    EXPECT_TRUE(Dictionary_IsDefined(dict, "memsize"));

    // A written file round-trips through the disk too.
    Dict_SetString(dict, "4096", "memsize");
    ASSERT_TRUE(Dictionary_Write(dict, encrypted.c_str()));
    EXPECT_EQ(ReadFile(encrypted).find("4096"), std::string::npos);
    Dictionary_Clear(dict);
    ASSERT_TRUE(Dictionary_LoadAndUnlock(dict, encrypted.c_str(), NULL, ring.ring, 0));
    char *memsize = Dict_GetString(dict, NULL, "memsize");
    EXPECT_STREQ(memsize, "4096");
    free(memsize);
}

TEST_F(DictCryptTest, CryptoStateCopiesToAnotherDictionary)
{
    Ring ring;
    ASSERT_TRUE(Load(EncryptedSample(ring)));
    ASSERT_TRUE(Unlock(ring.ring));
    Dictionary *copy = Dictionary_Create();
    Dict_SetString(copy, "value", "copied.entry");
    ASSERT_TRUE(Dictionary_CopyCryptoState(copy, dict));
    EXPECT_NE(Dictionary_GetKeySafe(copy), nullptr);
    // Each dictionary has its own key safe object, so either can be freed without regard to the
    // other.
    EXPECT_NE(Dictionary_GetKeySafe(copy), Dictionary_GetKeySafe(dict));
    char *buf;
    size_t size;
    ASSERT_TRUE(Dictionary_WriteToBuffer(copy, TRUE, &buf, &size));
    // The last byte counted in size is not part of the text and is left out.
    std::string text(buf, size - 1);
    free(buf);
    EXPECT_EQ(text.find("copied.entry"), std::string::npos);

    // Copying from an unencrypted dictionary removes the state.
    Dictionary *plain = Dictionary_Create();
    ASSERT_TRUE(Dictionary_CopyCryptoState(copy, plain));
    EXPECT_EQ(Dictionary_GetKeySafe(copy), nullptr);
    Dictionary_Free(plain);
    Dictionary_Free(copy);

    Dictionary_Clear(dict);
    // The text was written before the state was removed from the copy, so it is still encrypted,
    // and the ring of the source opens it.
    ASSERT_TRUE(Load(text));
    ASSERT_TRUE(Unlock(ring.ring));
    char *value = Dict_GetString(dict, NULL, "copied.entry");
    EXPECT_STREQ(value, "value");
    free(value);
}

}  // namespace
