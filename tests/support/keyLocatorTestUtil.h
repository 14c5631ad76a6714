// Helpers of the key locator and key safe tests: owned locators, scripted callbacks and tree
// comparison.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto.h"
#include "cryptoHash.h"
#include "keyLocator.h"

namespace ombrix::test {

struct LocatorDeleter {
    void operator()(KeyLocator *kl) const { KeyLocator_Destroy(kl); }
};
typedef std::unique_ptr<KeyLocator, LocatorDeleter> LocatorPtr;

struct KeyDeleter {
    void operator()(CryptoKey *key) const { CryptoKey_Free(key); }
};
typedef std::unique_ptr<CryptoKey, KeyDeleter> KeyPtr;

inline KeyPtr NewKey(const char *cipherName = "AES-128")
{
    const CryptoCipher *cipher;
    CryptoKey *key = nullptr;
    EXPECT_EQ(CryptoCipher_FromString(cipherName, &cipher), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(CryptoKey_Generate(cipher, &key), CRYPTO_ERROR_SUCCESS);
    return KeyPtr(key);
}

inline std::string KeyBytes(CryptoKey *key)
{
    const uint8 *data;
    size_t size;
    CryptoKey_GetKeyData(key, &data, &size);
    return std::string((const char *)data, size);
}

inline std::string Export(KeyLocator *kl)
{
    char *text = nullptr;
    EXPECT_EQ(KeyLocator_Export(kl, &text), KEYLOC_SUCCESS);
    std::string s = text != nullptr ? text : "";
    free(text);
    return s;
}

inline LocatorPtr Import(const std::string &text)
{
    KeyLocator *kl = nullptr;
    EXPECT_EQ(KeyLocator_Import(text.c_str(), &kl), KEYLOC_SUCCESS) << text;
    return LocatorPtr(kl);
}

inline LocatorPtr Leaf(CryptoKey *key)
{
    KeyLocator *kl = nullptr;
    EXPECT_EQ(KeyLocator_CreateLeaf(key, &kl), KEYLOC_SUCCESS);
    return LocatorPtr(kl);
}

inline LocatorPtr Role(KeyLocatorRole role)
{
    KeyLocator *kl = nullptr;
    EXPECT_EQ(KeyLocator_CreateLinkToRole(role, &kl), KEYLOC_SUCCESS);
    return LocatorPtr(kl);
}

inline LocatorPtr Passphrase(const char *cipherName = "AES-128")
{
    KeyLocator *kl = nullptr;
    EXPECT_EQ(KeyLocator_CreateLinkToPassphrase(cipherName, &kl), KEYLOC_SUCCESS);
    return LocatorPtr(kl);
}

inline LocatorPtr Script(const char *relPath, const char *signature)
{
    KeyLocator *kl = nullptr;
    EXPECT_EQ(KeyLocator_CreateLinkToScript(relPath, (const uint8 *)signature,
                                            signature != nullptr ? strlen(signature) + 1 : 0, &kl),
              KEYLOC_SUCCESS);
    return LocatorPtr(kl);
}

inline LocatorPtr Ldap(const char *server, const char *domain, uint32 port, Bool useSSL,
                       const char *path)
{
    KeyLocator *kl = nullptr;
    EXPECT_EQ(KeyLocator_CreateLinkToLDAP(server, domain, port, useSSL, path, &kl), KEYLOC_SUCCESS);
    return LocatorPtr(kl);
}

inline LocatorPtr Pair(KeyLocator *locker, CryptoKey *key, const std::string &data)
{
    KeyLocator *kl = nullptr;
    EXPECT_EQ(KeyLocator_CreatePair(locker, key, (const uint8 *)data.data(), data.size(), &kl),
              KEYLOC_SUCCESS);
    return LocatorPtr(kl);
}

// A callback driven by a function of the locator; it records the types it was asked for.
// The function returns false to make the callback fail.
class Responder {
public:
    typedef std::function<bool(KeyLocatorIndirect *kli, std::string *answer)> Answer;

    explicit Responder(Answer answer) : answer_(std::move(answer)) {}

    static Bool Callback(KeyLocatorState *, void *context, KeyLocatorIndirect *kli, uint8 **data,
                         size_t *size)
    {
        Responder *self = static_cast<Responder *>(context);
        self->asked.push_back(kli->type);
        std::string answer;
        if (!self->answer_(kli, &answer)) {
            return FALSE;
        }
        *data = (uint8 *)malloc(answer.size() + 1);
        memcpy(*data, answer.data(), answer.size());
        (*data)[answer.size()] = '\0';
        *size = answer.size();
        return TRUE;
    }

    std::vector<KeyLocatorType> asked;

private:
    Answer answer_;
};

// Deep comparison of two locator trees; keys compare by their bytes.
inline void ExpectSameLocator(KeyLocator *a, KeyLocator *b)
{
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(KeyLocator_GetType(a), KeyLocator_GetType(b));
    KeyLocatorIndirect *ia = KeyLocator_GetIndirect(a), *ib = KeyLocator_GetIndirect(b);
    auto same = [](const char *x, const char *y) {
        return (x == nullptr && y == nullptr) || (x != nullptr && y != nullptr && !strcmp(x, y));
    };
    switch (KeyLocator_GetType(a)) {
        case KEYLOCATOR_TYPE_KEY:
            EXPECT_EQ(KeyBytes(a->u.key), KeyBytes(b->u.key));
            break;
        case KEYLOCATOR_TYPE_PASSPHRASE:
            EXPECT_STREQ(ia->uniqueId, ib->uniqueId);
            EXPECT_EQ(std::string(ia->u.phrase.keyGenData, ia->u.phrase.keyGenDataSize),
                      std::string(ib->u.phrase.keyGenData, ib->u.phrase.keyGenDataSize));
            break;
        case KEYLOCATOR_TYPE_LDAP:
            EXPECT_STREQ(ia->uniqueId, ib->uniqueId);
            EXPECT_TRUE(same(ia->u.ldap.server, ib->u.ldap.server));
            EXPECT_TRUE(same(ia->u.ldap.domain, ib->u.ldap.domain));
            EXPECT_EQ(ia->u.ldap.port, ib->u.ldap.port);
            EXPECT_EQ(ia->u.ldap.useSSL, ib->u.ldap.useSSL);
            EXPECT_TRUE(same(ia->u.ldap.path, ib->u.ldap.path));
            break;
        case KEYLOCATOR_TYPE_SCRIPT:
            EXPECT_STREQ(ia->uniqueId, ib->uniqueId);
            EXPECT_STREQ(ia->u.script.relPath, ib->u.script.relPath);
            ASSERT_EQ(ia->u.script.signatureSize, ib->u.script.signatureSize);
            EXPECT_EQ(ia->u.script.signature == nullptr, ib->u.script.signature == nullptr);
            if (ia->u.script.signature != nullptr && ib->u.script.signature != nullptr) {
                EXPECT_EQ(memcmp(ia->u.script.signature, ib->u.script.signature,
                                 ia->u.script.signatureSize),
                          0);
            }
            break;
        case KEYLOCATOR_TYPE_ROLE:
            EXPECT_STREQ(ia->uniqueId, ib->uniqueId);
            EXPECT_EQ(ia->u.role, ib->u.role);
            break;
        case KEYLOCATOR_TYPE_LIST: {
            KeyLocator *ea = KeyLocator_ListFirst(a), *eb = KeyLocator_ListFirst(b);
            for (; ea != nullptr && eb != nullptr;
                 ea = KeyLocator_ListNext(a, ea), eb = KeyLocator_ListNext(b, eb)) {
                ExpectSameLocator(ea, eb);
            }
            EXPECT_EQ(ea, nullptr);
            EXPECT_EQ(eb, nullptr);
            break;
        }
        case KEYLOCATOR_TYPE_PAIR: {
            KeyLocatorPair *pa = KeyLocator_GetPair(a), *pb = KeyLocator_GetPair(b);
            ExpectSameLocator(pa->locker, pb->locker);
            EXPECT_EQ(pa->cryptoMAC, pb->cryptoMAC);
            EXPECT_EQ(std::string((const char *)pa->lockedData, pa->lockedDataSize),
                      std::string((const char *)pb->lockedData, pb->lockedDataSize));
            break;
        }
        default:
            break;
    }
}

}  // namespace ombrix::test
