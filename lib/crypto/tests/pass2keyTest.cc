#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cryptoDict.h"
#include "cryptoHash.h"
#include "cryptoPass2Key.h"
#include "cryptoTestUtil.h"
#include "preference.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

const CryptoPass2Key *Pbkdf2()
{
    const CryptoPass2Key *p = nullptr;
    EXPECT_EQ(CryptoPass2Key_FromString("PBKDF2-HMAC-SHA-1", &p), CRYPTO_ERROR_SUCCESS);
    return p;
}

const CryptoCipher *Aes128()
{
    const CryptoCipher *c = nullptr;
    EXPECT_EQ(CryptoCipher_FromString("AES-128", &c), CRYPTO_ERROR_SUCCESS);
    return c;
}

TEST(CryptoPass2Key, Names)
{
    EXPECT_STREQ(CryptoPass2Key_ToString(Pbkdf2()), "PBKDF2-HMAC-SHA-1");
    const CryptoPass2Key *p = Pbkdf2();
    EXPECT_EQ(CryptoPass2Key_FromString("pbkdf2-hmac-sha-1", &p), CRYPTO_ERROR_UNKNOWN_ALGORITHM);
    EXPECT_EQ(p, nullptr);
}

TEST(CryptoPass2Key, Rfc6070Vectors)
{
    struct Case {
        std::string password;
        std::string salt;
        int rounds;
        const char *key;
    } cases[] = {
        {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        Bytes key(strlen(c.key) / 2);
        ASSERT_EQ(CryptoPBKDF2_HMAC_SHA1_Compute(
                      Pbkdf2(), c.rounds, (const uint8 *)c.password.data(), c.password.size(),
                      (const uint8 *)c.salt.data(), c.salt.size(), key.data(), key.size()),
                  CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(ToHex(key), c.key);
    }
}

TEST(CryptoPass2Key, ComputeMatchesTheOpensslToolAndMakesSalts)
{
    Bytes salt = RandomBytes(8, 1);
    uint8 *saltPtr = salt.data();
    size_t saltSize = salt.size();
    uint8 *key = nullptr;
    size_t keySize = 0;
    ASSERT_EQ(CryptoPass2Key_Compute(Pbkdf2(), Aes128(), 1000, (const uint8 *)"pass phrase", 11,
                                     &saltPtr, &saltSize, &key, &keySize),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(saltPtr, salt.data());
    std::string expected = RunTool(
        "openssl kdf -keylen 16 -kdfopt digest:SHA1 -kdfopt "
        "'pass:pass phrase' -kdfopt hexsalt:" +
        ToHex(salt) + " -kdfopt iter:1000 PBKDF2");
    std::string hex;
    for (char c : expected) {
        if (isxdigit((unsigned char)c)) {
            hex += (char)tolower(c);
        }
    }
    EXPECT_EQ(ToHex(key, keySize), hex);
    Crypto_Free(key, keySize);

    uint8 *newSalt = nullptr;
    size_t newSaltSize = 0;
    CryptoKey *made = nullptr;
    ASSERT_EQ(CryptoPass2Key_MakeKey(Pbkdf2(), Aes128(), 2, (const uint8 *)"pw", 2, &newSalt,
                                     &newSaltSize, &made),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_NE(newSalt, nullptr);
    EXPECT_EQ(newSaltSize, 8u);
    CryptoKey_Free(made);
    Crypto_Free(newSalt, newSaltSize);
}

TEST(CryptoPass2Key, RoundsBelowOneAreRefusedWithoutLeavingASalt)
{
    for (int rounds : {0, -5}) {
        LogCapture log;
        uint8 *salt = nullptr;
        size_t saltSize = 0;
        uint8 *key = reinterpret_cast<uint8 *>(1);
        size_t keySize = 1;
        EXPECT_EQ(CryptoPass2Key_Compute(Pbkdf2(), Aes128(), rounds, (const uint8 *)"pw", 2, &salt,
                                         &saltSize, &key, &keySize),
                  CRYPTO_ERROR_OPERATION_FAILED);
        EXPECT_EQ(salt, nullptr);
        EXPECT_EQ(saltSize, 0u);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(keySize, 0u);
        EXPECT_TRUE(log.contains("CryptoPass2Key_Compute: at least one round required (" +
                                 std::to_string(rounds) + " requested)\n"))
            << log.text();

        Bytes out(16, 0xff);
        EXPECT_EQ(CryptoPBKDF2_HMAC_SHA1_Compute(Pbkdf2(), rounds, (const uint8 *)"pw", 2,
                                                 (const uint8 *)"s", 1, out.data(), out.size()),
                  CRYPTO_ERROR_OPERATION_FAILED);
        EXPECT_EQ(out, Bytes(16, 0));
        EXPECT_TRUE(log.contains("PBKDF2: at least one round required"));
    }
}

std::string Wrap(const std::string &password, const Bytes &data)
{
    char *text = nullptr;
    size_t size = 0;
    EXPECT_EQ(Crypto_PasswordWrapData((const uint8 *)password.data(), password.size(), data.data(),
                                      data.size(), &text, &size),
              CRYPTO_ERROR_SUCCESS);
    std::string result(text, size);
    EXPECT_EQ(strlen(text), size);
    Crypto_Free(text, size + 1);
    return result;
}

CryptoError Unwrap(const std::string &password, const std::string &text, Bytes *data)
{
    uint8 *out = reinterpret_cast<uint8 *>(1);
    size_t size = 1;
    CryptoError err = Crypto_PasswordUnwrapData((const uint8 *)password.data(), password.size(),
                                                text.data(), text.size(), &out, &size);
    if (err == CRYPTO_ERROR_SUCCESS) {
        data->assign(out, out + size);
        Crypto_Free(out, size);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
    }
    return err;
}

TEST(CryptoWrappedData, RoundTripWithAFreshTextEachTime)
{
    for (size_t size : {0, 1, 16, 1000}) {
        SCOPED_TRACE(size);
        Bytes data = RandomBytes(size, (uint32)size);
        std::string a = Wrap("correct horse", data), b = Wrap("correct horse", data);
        EXPECT_NE(a, b);
        Bytes back;
        ASSERT_EQ(Unwrap("correct horse", a, &back), CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(back, data);
        ASSERT_EQ(Unwrap("correct horse", b, &back), CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(back, data);
    }
    Bytes back;
    ASSERT_EQ(Unwrap("", Wrap("", ToBytes("empty password")), &back), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(back, ToBytes("empty password"));
}

TEST(CryptoWrappedData, TextLayout)
{
    Bytes data = RandomBytes(20, 3);
    std::string text = Wrap("pw", data);
    CryptoDict *dict = nullptr;
    ASSERT_EQ(CryptoDict_CreateAndImport(text.data(), text.size(), &dict), CRYPTO_ERROR_SUCCESS);
    CryptoDictIterator *it = CryptoDictIterator_Create(dict);
    std::vector<std::string> names;
    const char *name, *value;
    while (CryptoDictIterator_Next(it, &name, &value)) {
        names.push_back(name);
    }
    CryptoDictIterator_Destroy(it);
    EXPECT_EQ(names, (std::vector<std::string>{"type", "pass2key", "cipher", "rounds", "salt",
                                               "mac", "data"}));
    EXPECT_STREQ(CryptoDict_Get(dict, "type"), "wrappedData");
    EXPECT_STREQ(CryptoDict_Get(dict, "pass2key"), "PBKDF2-HMAC-SHA-1");
    EXPECT_STREQ(CryptoDict_Get(dict, "cipher"), "AES-128");
    EXPECT_STREQ(CryptoDict_Get(dict, "rounds"), "1000");
    EXPECT_STREQ(CryptoDict_Get(dict, "mac"), "HMAC-SHA-1");
    uint8 *bytes;
    size_t size;
    ASSERT_EQ(CryptoDict_GetBase64(dict, "salt", &bytes, &size), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);
    Crypto_Free(bytes, size);
    ASSERT_EQ(CryptoDict_GetBase64(dict, "data", &bytes, &size), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(size, 16u + 32 + 20);
    Crypto_Free(bytes, size);
    CryptoDict_Free(dict);
}

// An unwrapper written with python3-cryptography, independent of this library.
const char kPythonUnwrap[] = R"PY(
import base64, hmac, sys, urllib.parse
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
text, password = open(sys.argv[1]).read(), sys.argv[2].encode()
fields = dict(urllib.parse.unquote(r).split('=', 1) for r in text.split(':'))
assert fields['pass2key'] == 'PBKDF2-HMAC-SHA-1' and fields['cipher'] == 'AES-128'
key = PBKDF2HMAC(hashes.SHA1(), 16, base64.b64decode(fields['salt']),
                 int(fields['rounds'])).derive(password)
blob = base64.b64decode(fields['data'])
iv, body, mac = blob[:16], blob[16:-20], blob[-20:]
d = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
padded = d.update(body) + d.finalize()
plain = padded[:-padded[-1]]
assert hmac.compare_digest(hmac.new(key, plain, 'sha1').digest(), mac)
print(plain.hex())
)PY";

TEST(CryptoWrappedData, IndependentUnwrapperRecoversTheData)
{
    TempDir dir;
    std::string script = dir.write("unwrap.py", kPythonUnwrap);
    for (size_t size : {0, 5, 32, 100}) {
        Bytes data = RandomBytes(size, 40 + (uint32)size);
        std::string textPath = dir.write("wrapped.txt", Wrap("s3cret pw", data));
        EXPECT_EQ(Trim(RunTool("python3 " + script + " " + textPath + " 's3cret pw'")),
                  ToHex(data));
    }
}

// The wrapped text with one entry replaced (NULL value: removed).
std::string Tamper(const std::string &text, const char *entry, const char *value)
{
    CryptoDict *in = nullptr, *out = nullptr;
    EXPECT_EQ(CryptoDict_CreateAndImport(text.data(), text.size(), &in), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(CryptoDict_Create(&out), CRYPTO_ERROR_SUCCESS);
    CryptoDictIterator *it = CryptoDictIterator_Create(in);
    const char *name, *v;
    while (CryptoDictIterator_Next(it, &name, &v)) {
        if (strcmp(name, entry) != 0) {
            CryptoDict_Set(out, name, v);
        } else if (value != nullptr) {
            CryptoDict_Set(out, name, value);
        }
    }
    CryptoDictIterator_Destroy(it);
    char *buffer;
    size_t size;
    EXPECT_EQ(CryptoDict_Export(out, FALSE, &buffer, &size), CRYPTO_ERROR_SUCCESS);
    std::string result(buffer, size);
    free(buffer);
    CryptoDict_Free(in);
    CryptoDict_Free(out);
    return result;
}

TEST(CryptoWrappedData, WrongPasswordOrDamagedTextFails)
{
    std::string text = Wrap("right", RandomBytes(24, 5));
    {
        LogCapture log;
        Bytes out;
        EXPECT_EQ(Unwrap("wrong", text, &out), CRYPTO_ERROR_BAD_PASSWORD);
        EXPECT_TRUE(log.contains("Crypto_PasswordUnwrapData: decryption failed\n"));
    }
    struct Case {
        const char *entry;
        const char *value;
        CryptoError result;
    } cases[] = {
        {"rounds", "999", CRYPTO_ERROR_BAD_PASSWORD},
        {"rounds", "0", CRYPTO_ERROR_OPERATION_FAILED},
        {"rounds", "-1", CRYPTO_ERROR_OPERATION_FAILED},
        {"rounds", "ten", CRYPTO_ERROR_OPERATION_FAILED},
        {"rounds", "4294967296", CRYPTO_ERROR_OPERATION_FAILED},
        {"rounds", "4294967295", CRYPTO_ERROR_OPERATION_FAILED},
        {"rounds", "2147483647", CRYPTO_ERROR_OPERATION_FAILED},
        {"rounds", "1000001", CRYPTO_ERROR_OPERATION_FAILED},
        {"rounds", nullptr, CRYPTO_ERROR_NAME_NOT_FOUND},
        {"mac", nullptr, CRYPTO_ERROR_UNKNOWN_ALGORITHM},
        {"mac", "hmac-sha-1", CRYPTO_ERROR_UNKNOWN_ALGORITHM},
        {"cipher", "aes-128", CRYPTO_ERROR_UNKNOWN_ALGORITHM},
        {"cipher", nullptr, CRYPTO_ERROR_UNKNOWN_ALGORITHM},
        {"cipher", "RSA-512", CRYPTO_ERROR_INVALID_OPERATION},
        {"pass2key", nullptr, CRYPTO_ERROR_UNKNOWN_ALGORITHM},
        {"salt", nullptr, CRYPTO_ERROR_NAME_NOT_FOUND},
        {"salt", "#not base64#", CRYPTO_ERROR_OPERATION_FAILED},
        {"salt", "AAAAAAAAAAA=", CRYPTO_ERROR_BAD_PASSWORD},
        {"data", nullptr, CRYPTO_ERROR_NAME_NOT_FOUND},
        {"data", "!!!!", CRYPTO_ERROR_OPERATION_FAILED},
        {"data", "AAAA", CRYPTO_ERROR_BAD_PASSWORD},
        {"data", "", CRYPTO_ERROR_BAD_PASSWORD},
        {"mac", "HMAC-SHA-256", CRYPTO_ERROR_BAD_PASSWORD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.entry) + "=" + (c.value ? c.value : "(none)"));
        Bytes out;
        EXPECT_EQ(Unwrap("right", Tamper(text, c.entry, c.value), &out), c.result);
    }
    // The first failure in reading order wins.
    Bytes out;
    EXPECT_EQ(Unwrap("right", Tamper(Tamper(text, "cipher", "x"), "rounds", "x"), &out),
              CRYPTO_ERROR_UNKNOWN_ALGORITHM);
    EXPECT_EQ(Unwrap("right", "", &out), CRYPTO_ERROR_UNKNOWN_ALGORITHM);
}

std::string KeyString(const std::string &passphrase, CryptoError expected = CRYPTO_ERROR_SUCCESS)
{
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(
        Crypto_PassphraseToKeyString((const uint8 *)passphrase.data(), passphrase.size(), &text),
        expected);
    if (text == nullptr) {
        return "";
    }
    std::string result = text;
    Crypto_FreeString(text);
    return result;
}

std::string ToolKeyString(const std::string &passphrase, const std::string &hexSalt)
{
    return Trim(
        RunTool("openssl kdf -binary -keylen 16 -kdfopt digest:SHA1 -kdfopt pass:" + passphrase +
                " -kdfopt hexsalt:" + hexSalt + " -kdfopt iter:1000 PBKDF2 | base64"));
}

TEST(CryptoPassphrase, KeyStringWithTheDefaultSalt)
{
    EXPECT_EQ(KeyString("secret"), "t2P9M03rliGQhg1IFrm84Q==");
    EXPECT_EQ(KeyString("secret"), ToolKeyString("secret", "5d0a93b7c41e28f6a7d25e0b91c3f468"));
    EXPECT_EQ(KeyString("another"), ToolKeyString("another", "5d0a93b7c41e28f6a7d25e0b91c3f468"));
}

TEST(CryptoPassphrase, SaltComesFromTheSetting)
{
    int status = RunInChild([] {
        Preference_Init();
        Preference_SetFromString("crypto.passphraseSalt=00112233445566778899aabbccddeeff", TRUE);
        return KeyString("secret") == ToolKeyString("secret", "00112233445566778899aabbccddeeff")
                   ? 0
                   : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    status = RunInChild([] {
        Preference_Init();
        Preference_SetFromString("crypto.passphraseSalt=0011zz", TRUE);
        LogCapture log;
        bool refused = KeyString("secret", CRYPTO_ERROR_OPERATION_FAILED).empty();
        return refused && log.contains("crypto.passphraseSalt") && !log.contains("0011zz") ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Reads the terminal's output until text appears (or 10 s pass).
bool WaitFor(int master, const std::string &text, std::string *seen)
{
    for (int i = 0; i < 1000 && seen->find(text) == std::string::npos; i++) {
        struct pollfd pfd = {master, POLLIN, 0};
        if (poll(&pfd, 1, 10) > 0) {
            char buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            seen->append(buf, n);
        }
    }
    size_t at = seen->find(text);
    if (at == std::string::npos) {
        return false;
    }
    seen->erase(0, at + text.size());
    return true;
}

// A child reads passwords from a pseudo-terminal while this process answers each prompt
// once it has appeared (echo is turned off and pending input flushed before the prompt).
TEST(CryptoPassword, ConsoleEntryWithConfirmation)
{
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, NULL, NULL, NULL), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(master);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDERR_FILENO);
        char *empty = Crypto_ReadPassword("pw: ", TRUE);
        if (empty == nullptr || *empty != '\0') {
            _exit(12);
        }
        char *same = Crypto_ReadPassword("pw: ", TRUE);
        if (same == nullptr || strcmp(same, "same") != 0) {
            _exit(13);
        }
        char *retried = Crypto_ReadPassword("pw: ", TRUE);
        if (retried == nullptr || strcmp(retried, "x") != 0) {
            _exit(14);
        }
        char *plain = Crypto_GetPassword("plain: ");
        _exit(plain != nullptr && strcmp(plain, "p") == 0 ? 0 : 15);
    }
    close(slave);
    struct Step {
        const char *prompt;
        const char *answer;
    } steps[] = {
        {"pw: ", "\n"},    {"pw: ", "same\n"},   {"again: ", "same\n"},
        {"pw: ", "one\n"}, {"again: ", "two\n"}, {"no match", ""},
        {"pw: ", "x\n"},   {"again: ", "x\n"},   {"plain: ", "p\n"},
    };
    std::string seen;
    for (const auto &step : steps) {
        ASSERT_TRUE(WaitFor(master, step.prompt, &seen)) << step.prompt;
        ASSERT_EQ(write(master, step.answer, strlen(step.answer)), (ssize_t)strlen(step.answer));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    close(master);
}

TEST(CryptoPassword, NoTerminalNoPassword)
{
    int status = RunInChild([] {
        int fd[2];
        if (pipe(fd) != 0) {
            return 10;
        }
        dup2(fd[0], STDIN_FILENO);
        LogCapture log;
        char *pw = Crypto_GetPassword("pw: ");
        return pw == nullptr && log.contains("Crypto_GetPassword: couldn't get console attributes")
                   ? 0
                   : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
}

}  // namespace
