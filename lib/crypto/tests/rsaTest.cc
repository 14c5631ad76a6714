#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdint.h>
#include <string.h>

#include <map>

#include "cryptoHash.h"
#include "cryptoRSA.h"
#include "cryptoTestUtil.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

const CryptoCipher *Cipher(const char *name)
{
    const CryptoCipher *cipher = nullptr;
    EXPECT_EQ(CryptoCipher_FromString(name, &cipher), CRYPTO_ERROR_SUCCESS) << name;
    return cipher;
}

// One generated key per cipher and process; generation is the slow part.
CryptoKey *SharedKey(const char *cipherName)
{
    static struct Keys {
        std::map<std::string, CryptoKey *> byCipher;
        ~Keys()
        {
            for (auto &k : byCipher) {
                CryptoKey_Free(k.second);
            }
        }
    } keys;
    CryptoKey *&key = keys.byCipher[cipherName];
    if (key == nullptr) {
        EXPECT_EQ(CryptoKey_Generate(Cipher(cipherName), &key), CRYPTO_ERROR_SUCCESS);
    }
    return key;
}

std::string ExportText(CryptoKey *key, const char *password)
{
    char *text = nullptr;
    size_t size = 0;
    EXPECT_EQ(CryptoKey_Export(key, password, &text, &size), CRYPTO_ERROR_SUCCESS);
    std::string out = text != nullptr ? std::string(text, size) : "";
    if (text != nullptr) {
        EXPECT_EQ(strlen(text), size);
    }
    Crypto_Free(text, size);
    return out;
}

CryptoError Import(const std::string &text, const char *password, CryptoKey **key)
{
    return CryptoRSA_Import(text.data(), text.size(), password, key);
}

CryptoKey *PublicOf(CryptoKey *key)
{
    CryptoKey *pub = nullptr;
    EXPECT_EQ(CryptoKey_GetPublicKey(key, &pub), CRYPTO_ERROR_SUCCESS);
    return pub;
}

const CryptoHash *Hash(const char *name)
{
    const CryptoHash *hash = nullptr;
    EXPECT_EQ(CryptoHash_FromString(name, &hash), CRYPTO_ERROR_SUCCESS);
    return hash;
}

std::string Quote(const std::string &path)
{
    return "'" + path + "'";
}

TEST(CryptoRSA, RegistryHoldsFourPublicKeyEntriesAfterAES)
{
    const char *names[] = {"RSA-512", "RSA-1024", "RSA-2048", "RSA-4096"};
    for (const char *name : names) {
        const CryptoCipher *cipher = Cipher(name);
        ASSERT_NE(cipher, nullptr);
        EXPECT_EQ(CryptoCipher_GetType(cipher), CRYPTO_CIPHER_PUBLIC) << name;
        EXPECT_EQ(CryptoCipher_GetIVSize(cipher), SIZE_MAX) << name;
        EXPECT_EQ(cipher->keySize, SIZE_MAX) << name;
        EXPECT_EQ(cipher->ECBEncrypt, nullptr) << name;
    }
    const CryptoCipher *none;
    EXPECT_EQ(CryptoCipher_FromString("RSA-3072", &none), CRYPTO_ERROR_UNKNOWN_ALGORITHM);
}

TEST(CryptoRSA, GeneratedKeysHaveTheEntrysModulusAndExponent)
{
    for (const char *name : {"RSA-512", "RSA-1024", "RSA-2048", "RSA-4096"}) {
        KeyHolder k;
        ASSERT_EQ(CryptoKey_Generate(Cipher(name), &k.key), CRYPTO_ERROR_SUCCESS) << name;
        EXPECT_TRUE(CryptoKey_HasPrivateKey(k.key));
        EXPECT_STREQ(CryptoCipher_ToString(CryptoKey_GetCipher(k.key)), name);
        const uint8 *data;
        size_t size;
        CryptoKey_GetKeyData(k.key, &data, &size);
        std::string pem((const char *)data, size);
        EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << name;
        void *native = nullptr;
        ASSERT_EQ(CryptoKey_GetNative(k.key, &native), CRYPTO_ERROR_SUCCESS);
        EVP_PKEY *pkey = (EVP_PKEY *)native;
        EXPECT_EQ(EVP_PKEY_get_bits(pkey), atoi(name + 4)) << name;
        BIGNUM *e = nullptr;
        ASSERT_TRUE(EVP_PKEY_get_bn_param(pkey, "e", &e));
        EXPECT_TRUE(BN_is_word(e, 65537));
        BN_free(e);
    }
}

TEST(CryptoRSA, PrivateAndPublicKeysExportAndImportInTheirPEMForms)
{
    CryptoKey *key = SharedKey("RSA-1024");
    ASSERT_NE(key, nullptr);
    std::string priv = ExportText(key, nullptr);
    EXPECT_EQ(priv.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    KeyHolder back;
    ASSERT_EQ(CryptoKey_Import(priv.data(), priv.size(), nullptr, &back.key), CRYPTO_ERROR_SUCCESS);
    EXPECT_STREQ(CryptoCipher_ToString(CryptoKey_GetCipher(back.key)), "RSA-1024");
    EXPECT_TRUE(CryptoKey_HasPrivateKey(back.key));
    EXPECT_EQ(ExportText(back.key, nullptr), priv);

    KeyHolder pub;
    pub.key = PublicOf(key);
    ASSERT_NE(pub.key, nullptr);
    EXPECT_FALSE(CryptoKey_HasPrivateKey(pub.key));
    std::string pubText = ExportText(pub.key, "ignored for public keys");
    EXPECT_EQ(pubText.rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0), 0u);
    KeyHolder pubBack;
    ASSERT_EQ(CryptoKey_Import(pubText.data(), pubText.size(), nullptr, &pubBack.key),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_STREQ(CryptoCipher_ToString(CryptoKey_GetCipher(pubBack.key)), "RSA-1024");
    EXPECT_FALSE(CryptoKey_HasPrivateKey(pubBack.key));
    // The public key of a public key is the key itself.
    KeyHolder same;
    same.key = PublicOf(pubBack.key);
    EXPECT_EQ(same.key, pubBack.key);
}

TEST(CryptoRSA, PasswordProtectedExportNeedsThatPassword)
{
    CryptoKey *key = SharedKey("RSA-1024");
    std::string text = ExportText(key, "s3cret");
    EXPECT_EQ(text.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);

    KeyHolder back;
    ASSERT_EQ(Import(text, "s3cret", &back.key), CRYPTO_ERROR_SUCCESS);
    EXPECT_TRUE(CryptoKey_HasPrivateKey(back.key));
    EXPECT_EQ(ExportText(back.key, nullptr), ExportText(key, nullptr));

    for (const char *password : {"wrong", "", (const char *)nullptr}) {
        CryptoKey *bad = reinterpret_cast<CryptoKey *>(1);
        EXPECT_EQ(Import(text, password, &bad), CRYPTO_ERROR_OPERATION_FAILED);
        EXPECT_EQ(bad, nullptr);
        EXPECT_EQ(CryptoKey_Import(text.data(), text.size(), password, &bad),
                  CRYPTO_ERROR_OPERATION_FAILED);
        EXPECT_EQ(bad, nullptr);
    }
}

TEST(CryptoRSA, TextsThatHoldNoUsableKeyAreRefused)
{
    TempDir dir;
    std::string ec = dir.file("ec.pem");
    RunTool("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + Quote(ec) +
            " 2>/dev/null");
    KeyHolder pub;
    pub.key = PublicOf(SharedKey("RSA-512"));
    std::string pkcs1 = ExportText(pub.key, nullptr);
    struct Case {
        const char *what;
        std::string text;
        CryptoError expected;
    } cases[] = {
        {"empty", "", CRYPTO_ERROR_OPERATION_FAILED},
        {"garbage", "not a key at all", CRYPTO_ERROR_OPERATION_FAILED},
        {"truncated", pkcs1.substr(0, pkcs1.size() / 2), CRYPTO_ERROR_OPERATION_FAILED},
        {"bad base64", "-----BEGIN RSA PUBLIC KEY-----\n!!!!\n-----END RSA PUBLIC KEY-----\n",
         CRYPTO_ERROR_OPERATION_FAILED},
        {"an EC key", ReadFile(ec), CRYPTO_ERROR_OPERATION_FAILED},
    };
    for (const auto &c : cases) {
        LogCapture log;
        CryptoKey *key = reinterpret_cast<CryptoKey *>(1);
        EXPECT_EQ(Import(c.text, nullptr, &key), c.expected) << c.what;
        EXPECT_EQ(key, nullptr) << c.what;
        EXPECT_TRUE(
            log.contains("CryptoRSA_Import: call to PEM_read_bio_RSAPublicKey failed, "
                         "error code = 0x"))
            << c.what;
        // The registry's creation refuses the same texts.
        key = reinterpret_cast<CryptoKey *>(1);
        EXPECT_EQ(
            CryptoKey_Create(Cipher("RSA-1024"), (const uint8 *)c.text.data(), c.text.size(), &key),
            CRYPTO_ERROR_OPERATION_FAILED)
            << c.what;
        EXPECT_EQ(key, nullptr);
    }
}

TEST(CryptoRSA, UnsupportedModulusSizesAreUnknownAlgorithms)
{
    TempDir dir;
    for (const char *bits : {"3072", "1032"}) {
        std::string path = dir.file(std::string("k") + bits + ".pem");
        RunTool(std::string("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:") + bits +
                " -out " + Quote(path) + " 2>/dev/null");
        std::string text = ReadFile(path);
        LogCapture log;
        CryptoKey *key = reinterpret_cast<CryptoKey *>(1);
        EXPECT_EQ(Import(text, nullptr, &key), CRYPTO_ERROR_UNKNOWN_ALGORITHM) << bits;
        EXPECT_EQ(key, nullptr);
        EXPECT_TRUE(log.contains("CryptoRSA_Import: bit number not supported.\n")) << bits;
        EXPECT_EQ(CryptoKey_Import(text.data(), text.size(), nullptr, &key),
                  CRYPTO_ERROR_UNKNOWN_ALGORITHM);
        EXPECT_EQ(key, nullptr);
    }
}

TEST(CryptoRSA, OAEPTakesAtMostTheModulusLessFortyTwoBytes)
{
    CryptoKey *key = SharedKey("RSA-1024");
    KeyHolder pub;
    pub.key = PublicOf(key);
    Bytes plain = RandomBytes(87, 1);

    uint8 *cipherText = nullptr;
    size_t cipherSize = 0;
    EXPECT_EQ(CryptoKey_PKEncrypt(pub.key, plain.data(), 87, &cipherText, &cipherSize),
              CRYPTO_ERROR_BAD_BUFFER_SIZE);
    EXPECT_EQ(cipherText, nullptr);
    ASSERT_EQ(CryptoKey_PKEncrypt(pub.key, plain.data(), 86, &cipherText, &cipherSize),
              CRYPTO_ERROR_SUCCESS);
    ASSERT_EQ(cipherSize, 128u);

    // The decryption takes exactly one block and says so, so that trailing data is found.
    Bytes input(cipherText, cipherText + cipherSize);
    input.push_back(0xAA);
    free(cipherText);
    size_t consumed = input.size();
    uint8 *out = nullptr;
    size_t outSize = 0;
    ASSERT_EQ(CryptoKey_PKDecrypt(key, input.data(), &consumed, &out, &outSize),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(consumed, 128u);
    EXPECT_EQ(Bytes(out, out + outSize), Bytes(plain.begin(), plain.begin() + 86));
    Crypto_Free(out, outSize);

    // Short, damaged and public-only decryptions give nothing.
    consumed = 127;
    EXPECT_EQ(CryptoKey_PKDecrypt(key, input.data(), &consumed, &out, &outSize),
              CRYPTO_ERROR_BAD_BUFFER_SIZE);
    EXPECT_EQ(out, nullptr);
    input[5] ^= 1;
    consumed = input.size();
    EXPECT_EQ(CryptoKey_PKDecrypt(key, input.data(), &consumed, &out, &outSize),
              CRYPTO_ERROR_OPERATION_FAILED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outSize, 0u);
    input[5] ^= 1;
    consumed = input.size();
    EXPECT_EQ(CryptoKey_PKDecrypt(pub.key, input.data(), &consumed, &out, &outSize),
              CRYPTO_ERROR_OPERATION_FAILED);
    EXPECT_EQ(out, nullptr);
}

TEST(CryptoRSA, SignaturesUseSHA1Only)
{
    CryptoKey *key = SharedKey("RSA-1024");
    KeyHolder pub;
    pub.key = PublicOf(key);
    Bytes data = ToBytes("the data to sign");
    uint8 *sig = nullptr;
    size_t sigSize = 0;
    EXPECT_EQ(CryptoKey_Sign(key, data.data(), data.size(), Hash("SHA-256"), &sig, &sigSize),
              CRYPTO_ERROR_INVALID_OPERATION);
    EXPECT_EQ(sig, nullptr);
    ASSERT_EQ(CryptoKey_Sign(key, data.data(), data.size(), Hash("SHA-1"), &sig, &sigSize),
              CRYPTO_ERROR_SUCCESS);
    ASSERT_EQ(sigSize, 128u);
    Bytes signature(sig, sig + sigSize);
    free(sig);

    EXPECT_EQ(CryptoKey_Verify(pub.key, data.data(), data.size(), Hash("SHA-1"), signature.data(),
                               signature.size()),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(CryptoKey_Verify(pub.key, data.data(), data.size(), Hash("SHA-256"), signature.data(),
                               signature.size()),
              CRYPTO_ERROR_INVALID_OPERATION);
    struct Case {
        const char *what;
        Bytes data;
        Bytes signature;
    } bad[] = {
        {"changed signature byte", data, signature},
        {"changed data", ToBytes("the data to sigN"), signature},
        {"short signature", data, Bytes(signature.begin(), signature.end() - 1)},
    };
    bad[0].signature[77] ^= 0x10;
    for (const auto &c : bad) {
        EXPECT_EQ(CryptoKey_Verify(pub.key, c.data.data(), c.data.size(), Hash("SHA-1"),
                                   c.signature.data(), c.signature.size()),
                  CRYPTO_ERROR_OPERATION_FAILED)
            << c.what;
    }
    // A public key cannot sign.
    EXPECT_EQ(CryptoKey_Sign(pub.key, data.data(), data.size(), Hash("SHA-1"), &sig, &sigSize),
              CRYPTO_ERROR_INVALID_OPERATION);
}

TEST(CryptoRSA, EncryptionWithMACWrapsAnAESKeyInOneRSABlock)
{
    CryptoKey *key = SharedKey("RSA-2048");
    KeyHolder pub;
    pub.key = PublicOf(key);
    const CryptoKeyedHash *hmac;
    ASSERT_EQ(CryptoKeyedHash_FromString("HMAC-SHA-1", &hmac), CRYPTO_ERROR_SUCCESS);
    Bytes plain = RandomBytes(100, 3);
    uint8 *out = nullptr;
    size_t outSize = 0;
    ASSERT_EQ(CryptoKey_EncryptWithMAC(pub.key, hmac, plain.data(), plain.size(), &out, &outSize),
              CRYPTO_ERROR_SUCCESS);
    // RSA block, IV, 112 bytes of padded cipher text, MAC.
    EXPECT_EQ(outSize, 256u + 16 + 112 + 20);
    uint8 *back = nullptr;
    size_t backSize = 0;
    ASSERT_EQ(CryptoKey_DecryptWithMAC(key, hmac, out, outSize, &back, &backSize),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(Bytes(back, back + backSize), plain);
    Crypto_Free(back, backSize);
    EXPECT_EQ(CryptoKey_DecryptWithMAC(pub.key, hmac, out, outSize, &back, &backSize),
              CRYPTO_ERROR_INVALID_OPERATION);
    free(out);
}

// Keys made by the openssl tool in its usual forms, and our results checked by it.
class CryptoRSAWithTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        priv_ = dir_.file("priv.pem");
        RunTool("openssl genrsa -traditional -out " + Quote(priv_) + " 2048 2>/dev/null");
        pub_ = dir_.file("pub.pem");
        RunTool("openssl rsa -in " + Quote(priv_) + " -RSAPublicKey_out -out " + Quote(pub_) +
                " 2>/dev/null");
        std::string text = ReadFile(priv_);
        ASSERT_EQ(text.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
        ASSERT_EQ(Import(text, nullptr, &key_.key), CRYPTO_ERROR_SUCCESS);
        text = ReadFile(pub_);
        ASSERT_EQ(Import(text, nullptr, &pubKey_.key), CRYPTO_ERROR_SUCCESS);
    }

    TempDir dir_;
    std::string priv_, pub_;
    KeyHolder key_, pubKey_;
};

TEST_F(CryptoRSAWithTool, ImportsTheToolsKeysAsRSA2048)
{
    EXPECT_STREQ(CryptoCipher_ToString(CryptoKey_GetCipher(key_.key)), "RSA-2048");
    EXPECT_TRUE(CryptoKey_HasPrivateKey(key_.key));
    EXPECT_STREQ(CryptoCipher_ToString(CryptoKey_GetCipher(pubKey_.key)), "RSA-2048");
    EXPECT_FALSE(CryptoKey_HasPrivateKey(pubKey_.key));
    // Our public key text is the tool's.
    EXPECT_EQ(ExportText(pubKey_.key, nullptr), ReadFile(pub_));

    // An encrypted PKCS #8 key of the tool imports with its password only.
    std::string enc = dir_.file("enc.pem");
    RunTool("openssl pkcs8 -topk8 -v2 aes-256-cbc -in " + Quote(priv_) +
            " -passout pass:toolpw -out " + Quote(enc));
    KeyHolder fromEnc;
    ASSERT_EQ(Import(ReadFile(enc), "toolpw", &fromEnc.key), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(ExportText(fromEnc.key, nullptr), ExportText(key_.key, nullptr));
    CryptoKey *bad = nullptr;
    EXPECT_EQ(Import(ReadFile(enc), nullptr, &bad), CRYPTO_ERROR_OPERATION_FAILED);
}

TEST_F(CryptoRSAWithTool, OurOAEPCipherTextDecryptsWithTheTool)
{
    Bytes plain = RandomBytes(256 - 42, 9);
    uint8 *cipherText = nullptr;
    size_t size = 0;
    ASSERT_EQ(CryptoKey_PKEncrypt(pubKey_.key, plain.data(), plain.size(), &cipherText, &size),
              CRYPTO_ERROR_SUCCESS);
    WriteBytes(dir_.file("c.bin"), Bytes(cipherText, cipherText + size));
    free(cipherText);
    RunTool("openssl pkeyutl -decrypt -inkey " + Quote(priv_) +
            " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -in " +
            Quote(dir_.file("c.bin")) + " -out " + Quote(dir_.file("p.bin")));
    EXPECT_EQ(ReadBytes(dir_.file("p.bin")), plain);
}

TEST_F(CryptoRSAWithTool, TheToolsOAEPCipherTextDecryptsHere)
{
    Bytes plain = RandomBytes(48, 10);
    WriteBytes(dir_.file("p.bin"), plain);
    RunTool("openssl pkeyutl -encrypt -pubin -inkey " + Quote(pub_) +
            " -pkeyopt rsa_padding_mode:oaep -in " + Quote(dir_.file("p.bin")) + " -out " +
            Quote(dir_.file("c.bin")));
    Bytes cipherText = ReadBytes(dir_.file("c.bin"));
    size_t consumed = cipherText.size();
    uint8 *out = nullptr;
    size_t outSize = 0;
    ASSERT_EQ(CryptoKey_PKDecrypt(key_.key, cipherText.data(), &consumed, &out, &outSize),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(Bytes(out, out + outSize), plain);
    Crypto_Free(out, outSize);
}

TEST_F(CryptoRSAWithTool, SignaturesVerifyBothWays)
{
    Bytes data = RandomBytes(1000, 11);
    WriteBytes(dir_.file("d.bin"), data);
    uint8 *sig = nullptr;
    size_t sigSize = 0;
    ASSERT_EQ(CryptoKey_Sign(key_.key, data.data(), data.size(), Hash("SHA-1"), &sig, &sigSize),
              CRYPTO_ERROR_SUCCESS);
    WriteBytes(dir_.file("ours.sig"), Bytes(sig, sig + sigSize));
    free(sig);
    EXPECT_EQ(Trim(RunTool("openssl dgst -sha1 -verify " + Quote(pub_) + " -signature " +
                           Quote(dir_.file("ours.sig")) + " " + Quote(dir_.file("d.bin")))),
              "Verified OK");

    RunTool("openssl dgst -sha1 -sign " + Quote(priv_) + " -out " + Quote(dir_.file("tool.sig")) +
            " " + Quote(dir_.file("d.bin")));
    Bytes toolSig = ReadBytes(dir_.file("tool.sig"));
    EXPECT_EQ(CryptoKey_Verify(pubKey_.key, data.data(), data.size(), Hash("SHA-1"), toolSig.data(),
                               toolSig.size()),
              CRYPTO_ERROR_SUCCESS);
}

TEST_F(CryptoRSAWithTool, PasswordExportIsPKCS8WithAES128CBCForTheTool)
{
    std::string text = ExportText(key_.key, "pw for the tool");
    std::string path = dir_.write("exp.pem", text);
    std::string asn1 = RunTool("openssl asn1parse -in " + Quote(path));
    EXPECT_NE(asn1.find("PBES2"), std::string::npos);
    EXPECT_NE(asn1.find("aes-128-cbc"), std::string::npos);
    std::string plain =
        RunTool("openssl pkcs8 -in " + Quote(path) + " -passin 'pass:pw for the tool'");
    EXPECT_EQ(plain, ExportText(key_.key, nullptr));
    std::string traditional = RunTool("openssl rsa -traditional -in " + Quote(path) +
                                      " -passin 'pass:pw for the tool' 2>/dev/null");
    EXPECT_EQ(traditional, ReadFile(priv_));
}

}  // namespace
