/*
 * Checks the scrambling of stored texts through cui::ScrambleString, cui::UnscrambleString and
 * cui::GetScrambleKey, with the key file in a sandbox home. A text is put in a block of 16 leading
 * bytes, a 4-byte big-endian length, the text and zeros; the block is encrypted with a MAC under
 * the file's key and written as Base64. OpenBlock and Seal take the same steps through the crypto
 * library, so tests can look inside a stored form or make one that authenticates but holds a bad
 * block. Failures come back as an empty string.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "base64.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "cuiScramble.h"
#include "logCapture.h"
#include "testSupport.h"
#include "unicode.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::SandboxHome;

namespace {

// Lets unique_ptr hand the key back through CryptoKey_Free, not delete.
struct KeyFree {
    void operator()(CryptoKey *key) const { CryptoKey_Free(key); }
};
typedef std::unique_ptr<CryptoKey, KeyFree> KeyPtr;

// Has to be the MAC the scrambling code uses, or OpenBlock could not open its blocks and Seal's
// would be refused.
const CryptoKeyedHash *Mac()
{
    const CryptoKeyedHash *mac = nullptr;
    EXPECT_EQ(CryptoKeyedHash_FromString("HMAC-SHA-1", &mac), CRYPTO_ERROR_SUCCESS);
    return mac;
}

std::string KeyBytes(CryptoKey *key)
{
    const uint8 *data;
    size_t size;
    CryptoKey_GetKeyData(key, &data, &size);
    // The size is given because key bytes may include zeros.
    return std::string(reinterpret_cast<const char *>(data), size);
}

bool IsFile(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// 28 gives 00 00 00 1C. The braces build the string from four characters, so zero bytes stay in
// it.
std::string BigEndian32(uint32_t n)
{
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
}

class CuiScrambleTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        // With mask 022 a file created with the usual 0666 would get 0644, so the 0600 expected of
        // the key file cannot come from the mask. The mask belongs to the whole process and is put
        // back in TearDown.
        mOldMask = umask(022);
        // The key file is not made when its folder is missing.
        ASSERT_EQ(mkdir(mPrefs.c_str(), 0755), 0);
    }
    void TearDown() override { umask(mOldMask); }

    utf::string Scramble(const std::string &text)
    {
        return cui::ScrambleString(utf::string(Glib::ustring(text)), mKeyFile.c_str());
    }
    std::string Unscramble(const utf::string &stored)
    {
        return cui::UnscrambleString(stored, mKeyFile.c_str()).ustr().raw();
    }

    // The plain block inside a stored form, opened with the key file's key.
    std::string OpenBlock(const utf::string &stored)
    {
        uint8 *decoded = nullptr;
        size_t decodedSize = 0;
        EXPECT_TRUE(Base64_EasyDecode(stored.c_str(), &decoded, &decodedSize));
        KeyPtr key(cui::GetScrambleKey(mKeyFile.c_str()));
        uint8 *plain = nullptr;
        size_t plainSize = 0;
        EXPECT_EQ(
            CryptoKey_DecryptWithMAC(key.get(), Mac(), decoded, decodedSize, &plain, &plainSize),
            CRYPTO_ERROR_SUCCESS);
        std::string block(reinterpret_cast<const char *>(plain), plainSize);
        // The two buffers come from different allocators: the crypto library's goes back with its
        // size, the Base64 one to free.
        Crypto_Free(plain, plainSize);
        free(decoded);
        return block;
    }

    // A stored form of any block, made with the key file's key.
    utf::string Seal(const std::string &block)
    {
        // GetScrambleKey makes the key file if it is not there yet, so Seal works before a first
        // Scramble.
        KeyPtr key(cui::GetScrambleKey(mKeyFile.c_str()));
        uint8 *sealed = nullptr;
        size_t sealedSize = 0;
        EXPECT_EQ(CryptoKey_EncryptWithMAC(key.get(), Mac(),
                                           reinterpret_cast<const uint8 *>(block.data()),
                                           block.size(), &sealed, &sealedSize),
                  CRYPTO_ERROR_SUCCESS);
        char *text = nullptr;
        EXPECT_TRUE(Base64_EasyEncode(sealed, sealedSize, &text));
        utf::string stored(text);
        free(text);
        Crypto_Free(sealed, sealedSize);
        return stored;
    }

    SandboxHome mHome;
    // Initialised in declaration order: mPrefs needs mHome, and mKeyFile needs mPrefs.
    std::string mPrefs = mHome.dir().file("prefs");
    std::string mKeyFile = mPrefs + "/koru.dat";
    mode_t mOldMask = 0;
};

// Each text scrambles differently every time, reads back whole (its byte count, not its
// character count, in the length field), and sits in a block one less than a multiple of 16
// with at least 20 bytes in front and zeros after.
TEST_F(CuiScrambleTest, TextsRoundTripInBlocksOfTheStoredLayout)
{
    // Block sizes grow in steps of 16: 20 + 27 bytes fill 47, while 28 bytes need 48 and go to 63;
    // 43 and 44, 59 and 60 are the next two edges. A one-letter text gets 47 too, although 31
    // would hold it.
    struct Case {
        std::string text;
        size_t blockSize;
    } cases[] = {
        {"a", 47},
        {std::string(27, 'x'), 47},
        {std::string(28, 'y'), 63},
        {std::string(43, 'z'), 63},
        {std::string(44, 'w'), 79},
        {std::string(59, 'v'), 79},
        {std::string(60, 'u'), 95},
        {"Gr\xC3\xBC\xC3\x9F"
         "e, \xE6\x9D\xB1\xE4\xBA\xAC \xE2\x82\xAC",
         47},
        // 26 characters in 28 bytes.
        {"p\xC3\xA4ssw\xC3\xB6rd " + std::string(17, '!'), 63},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        utf::string first = Scramble(c.text);
        utf::string second = Scramble(c.text);
        ASSERT_FALSE(first.empty());
        EXPECT_NE(first, second);
        EXPECT_EQ(Unscramble(first), c.text);
        EXPECT_EQ(Unscramble(second), c.text);

        std::string block = OpenBlock(first);
        ASSERT_EQ(block.size(), c.blockSize);
        EXPECT_EQ(block.substr(16, 4), BigEndian32(static_cast<uint32_t>(c.text.size())));
        EXPECT_EQ(block.substr(20, c.text.size()), c.text);
        EXPECT_EQ(block.substr(20 + c.text.size()),
                  std::string(c.blockSize - 20 - c.text.size(), '\0'));
        // The leading 16 bytes change from call to call, so equal texts give unlike blocks even
        // before encryption.
        EXPECT_NE(block.substr(0, 16), OpenBlock(second).substr(0, 16));
    }
}

TEST_F(CuiScrambleTest, EmptyTextsNeedNoKey)
{
    EXPECT_TRUE(Scramble("").empty());
    EXPECT_TRUE(cui::UnscrambleString(utf::string(), mKeyFile.c_str()).empty());
    EXPECT_FALSE(IsFile(mKeyFile));
}

// The key file is made on first use, for its owner alone, and then read on every call.
TEST_F(CuiScrambleTest, KeyFileIsMadeOnceAndPrivate)
{
    utf::string stored = Scramble("secret");
    ASSERT_TRUE(IsFile(mKeyFile));
    struct stat st;
    ASSERT_EQ(stat(mKeyFile.c_str(), &st), 0);
    // 07777 drops the file type bits and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string keyFile = ReadFile(mKeyFile);

    KeyPtr key(cui::GetScrambleKey(mKeyFile.c_str()));
    ASSERT_TRUE(key);
    EXPECT_STREQ(CryptoCipher_ToString(CryptoKey_GetCipher(key.get())), "AES-128");
    EXPECT_EQ(KeyBytes(key.get()).size(), 16u);
    EXPECT_EQ(Unscramble(Scramble("other")), "other");
    EXPECT_EQ(Unscramble(stored), "secret");
    EXPECT_EQ(ReadFile(mKeyFile), keyFile);
}

TEST_F(CuiScrambleTest, ValuesOfALostKeyFileReadBackEmptyAndANewKeyIsMade)
{
    utf::string stored = Scramble("secret");
    // Fetched before the file goes, to compare with the key made later by Unscramble itself, which
    // finds no file.
    KeyPtr oldKey(cui::GetScrambleKey(mKeyFile.c_str()));
    ASSERT_EQ(unlink(mKeyFile.c_str()), 0);
    EXPECT_EQ(Unscramble(stored), "");
    ASSERT_TRUE(IsFile(mKeyFile));
    KeyPtr newKey(cui::GetScrambleKey(mKeyFile.c_str()));
    EXPECT_NE(KeyBytes(newKey.get()), KeyBytes(oldKey.get()));
}

// A key file that cannot be read may still hold the key of values stored earlier: it is kept,
// each call warns once, and nothing is scrambled.
TEST_F(CuiScrambleTest, UnreadableKeyFileIsKept)
{
    const std::string contents = "data = \"not a wrapped key\"\n";
    mHome.dir().write("prefs/koru.dat", contents);
    // 0640 is not the mode a new key file gets, so a replaced file would show in the mode as well
    // as in the contents.
    chmod(mKeyFile.c_str(), 0640);
    const std::string warning = "cui::GetScrambleKey: the key file for " + mKeyFile +
                                " cannot be read; it is kept as it is\n";
    LogCapture log;
    EXPECT_TRUE(Scramble("secret").empty());
    EXPECT_EQ(log.count(warning), 1u);
    // A non-empty argument is needed here: an empty one returns before the key is asked for.
    EXPECT_EQ(Unscramble("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
              "");
    EXPECT_EQ(log.count(warning), 2u);
    EXPECT_EQ(cui::GetScrambleKey(mKeyFile.c_str()), nullptr);
    EXPECT_EQ(ReadFile(mKeyFile), contents);
    struct stat st;
    ASSERT_EQ(stat(mKeyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(CuiScrambleTest, NoKeyFileWithoutItsFolder)
{
    const std::string missing = mHome.dir().file("gone/koru.dat");
    EXPECT_TRUE(cui::ScrambleString("secret", missing.c_str()).empty());
    EXPECT_FALSE(IsFile(missing));
}

TEST_F(CuiScrambleTest, EmptyPathMeansTheUsersPreferencesFolder)
{
    const std::string folder = mHome.dir().file("Library/Preferences/Ombrix Halvar");
    // Puts the preferences folder in place, without which no key file is made.
    mHome.dir().write("Library/Preferences/Ombrix Halvar/preferences", "");
    utf::string stored = cui::ScrambleString("secret", utf::string());
    ASSERT_FALSE(stored.empty());
    EXPECT_TRUE(IsFile(folder + "/koru.dat"));
    EXPECT_EQ(cui::UnscrambleString(stored, (folder + "/koru.dat").c_str()).ustr().raw(), "secret");
    EXPECT_EQ(cui::UnscrambleString(stored, utf::string()).ustr().raw(), "secret");
}

// Stored forms that were changed, made with another key, or hold a block that cannot carry a
// text all read back empty.
TEST_F(CuiScrambleTest, DamagedOrForeignStoredFormsReadBackEmpty)
{
    const std::string stored = Scramble("secret").ustr().raw();
    ASSERT_EQ(stored.size() % 4, 0u);
    // Swaps in another Base64 letter, so the form still decodes and the MAC has to catch the
    // change.
    auto changedAt = [&](size_t pos) {
        std::string text = stored;
        text[pos] = text[pos] == 'A' ? 'B' : 'A';
        return text;
    };
    const std::string random16(16, '\x5A');
    const std::string foreignKeyFile = mHome.dir().file("koru.dat");
    const std::string foreign = cui::ScrambleString("secret", foreignKeyFile.c_str()).ustr().raw();
    // The forms made by Seal pass the MAC, so only the block checks can refuse them. 19 bytes is
    // one short of the 20 in front; length 28 needs 48 bytes where 47 exist; 20 + 0xFFFFFFFF wraps
    // to 19 in 32 bits, so a sum formed that way would look small enough.
    struct Case {
        const char *name;
        std::string stored;
    } cases[] = {
        {"first character changed", changedAt(0)},
        {"middle character changed", changedAt(stored.size() / 2)},
        {"last data character changed",
         changedAt(stored.find('=') != std::string::npos ? stored.find('=') - 1
                                                         : stored.size() - 1)},
        {"cut short", stored.substr(0, stored.size() - 4)},
        {"not Base64", "!!!!"},
        {"Base64 of plain bytes", "c2VjcmV0IHNlY3JldCBzZWNyZXQgc2VjcmV0IHNlY3JldCBzZWNyZXQ="},
        {"another user's key", foreign},
        {"block of 19 bytes", Seal(random16 + std::string(3, '\0')).ustr().raw()},
        {"block of 0 bytes", Seal("").ustr().raw()},
        {"length one past the block", Seal(random16 + BigEndian32(1)).ustr().raw()},
        {"length 28 in 47 bytes",
         Seal(random16 + BigEndian32(28) + std::string(27, 'x')).ustr().raw()},
        {"length 0xFFFFFFFF",
         Seal(random16 + BigEndian32(0xFFFFFFFF) + std::string(27, 'x')).ustr().raw()},
        {"invalid UTF-8",
         Seal(random16 + BigEndian32(2) + "\xFF\xFE" + std::string(25, '\0')).ustr().raw()},
    };
    // An empty foreign form would pass its case without testing the key.
    ASSERT_NE(foreign, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Unscramble(utf::string(c.stored.c_str())), "");
    }
    // The unchanged form still reads, so the empty results above come from the changes.
    EXPECT_EQ(Unscramble(stored.c_str()), "secret");
}

// The bounds are inclusive: a block of exactly 20 bytes holds the empty text, and a text may
// fill its block to the last byte.
TEST_F(CuiScrambleTest, BlocksFilledToTheirEdgesReadBack)
{
    const std::string random16(16, '\x11');
    EXPECT_EQ(Unscramble(Seal(random16 + BigEndian32(0))), "");
    EXPECT_EQ(Unscramble(Seal(random16 + BigEndian32(27) + std::string(27, 'x'))),
              std::string(27, 'x'));
    // The bytes after the text are not zeros here: the length field decides where the text ends.
    EXPECT_EQ(Unscramble(Seal(random16 + BigEndian32(3) + "abc" + std::string(24, 'q'))), "abc");
}

}  // namespace
