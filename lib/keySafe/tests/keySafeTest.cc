#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <functional>

#include "cryptoDict.h"
#include "cryptoInt.h"
#include "fakePublicCipher.h"
#include "keyLocatorTestUtil.h"
#include "keySafeInt.h"
#include "logCapture.h"
#include "preference.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

struct SafeDeleter {
    void operator()(KeySafe *ks) const { KeySafe_Destroy(ks); }
};
typedef std::unique_ptr<KeySafe, SafeDeleter> SafePtr;

struct RingDeleter {
    void operator()(KeySafeUserRing *ring) const { KeySafeUserRing_Destroy(ring); }
};
typedef std::unique_ptr<KeySafeUserRing, RingDeleter> RingPtr;

struct StateDeleter {
    void operator()(KeyLocatorState *state) const { KeyLocator_FreeState(state); }
};
typedef std::unique_ptr<KeyLocatorState, StateDeleter> StatePtr;

RingPtr NewRing()
{
    KeySafeUserRing *ring = nullptr;
    EXPECT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
    return RingPtr(ring);
}

RingPtr PassphraseRing(const char *passphrase, const char *cipher = "AES-128")
{
    RingPtr ring = NewRing();
    EXPECT_EQ(KeySafeUserRing_AddPassphrase(ring.get(), passphrase, cipher), KEYSAFE_SUCCESS);
    return ring;
}

RingPtr KeyRing(CryptoKey *key)
{
    RingPtr ring = NewRing();
    EXPECT_EQ(KeySafeUserRing_AddKey(ring.get(), key), KEYSAFE_SUCCESS);
    return ring;
}

StatePtr NewState(Responder *responder, bool cache = true)
{
    KeyLocatorState *state = nullptr;
    EXPECT_TRUE(KeyLocator_AllocState(responder != nullptr ? Responder::Callback : nullptr,
                                      responder, &state));
    if (cache) {
        KeyLocator_EnableKeyCache(state);
    }
    return StatePtr(state);
}

// Seals a new data key for the ring; returns the exported key safe and the key.
std::string Seal(KeySafeUserRing *ring, KeyPtr *dataKey)
{
    CryptoKey *key = nullptr;
    char *text = nullptr;
    size_t size = 0;
    EXPECT_EQ(KeySafe_Seal(ring, &key, nullptr, &text, &size), KEYSAFE_SUCCESS);
    EXPECT_EQ(size, text != nullptr ? strlen(text) + 1 : 0);
    dataKey->reset(key);
    std::string s = text != nullptr ? text : "";
    free(text);
    return s;
}

// Unseals the text; the key it holds, or NULL with the error.
KeyPtr Unseal(KeyLocatorState *state, const std::string &text, KeySafeUserRing *ring,
              KeySafeError expected = KEYSAFE_SUCCESS)
{
    CryptoKey *key = reinterpret_cast<CryptoKey *>(1);
    KeySafe *ks = reinterpret_cast<KeySafe *>(1);
    EXPECT_EQ(KeySafe_Unseal(state, text.c_str(), text.size() + 1, ring, &ks, &key), expected);
    SafePtr owner(ks);
    if (expected != KEYSAFE_SUCCESS) {
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(ks, nullptr);
    }
    return KeyPtr(key);
}

TEST(KeySafeError, MessagesWithAndWithoutIds)
{
    struct {
        KeySafeError error;
        const char *id;
        const char *text;
    } cases[] = {
        {0, "success", "The operation completed successfully"},
        {1, "mem", "Memory exhausted"},
        {2, "failed", "Cryptography failed"},
        {3, "needKey", "Required key was not supplied"},
        {4, "badFormat", "Import data format not recognized"},
        {5, "unknown", "Unknown error"},
        {6, "locked", "Operation not valid on locked key safe"},
        {7, "empty", "Key safe contains no locators"},
        {8, "io", "I/O error"},
        {9, "locator", "Key locator error"},
        {10, "param", "Bad parameter"},
        {11, "inval", "Unknown KeySafe error"},
        {-3, "inval", "Unknown KeySafe error"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(std::string(KeySafeError_ToMsgString(c.error)),
                  std::string("@&!*@*@(msg.keysafe.") + c.id + ")" + c.text);
        EXPECT_STREQ(KeySafeError_ToString(c.error), c.text);
    }
}

TEST(KeySafe, SealedForARingOpensForAnyOfItsKeys)
{
    KeyPtr alice = NewKey();
    KeyPtr bob = NewKey();
    KeyPtr eve = NewKey();
    RingPtr both = KeyRing(alice.get());
    KeySafeUserRing_AddKey(both.get(), bob.get());

    KeyPtr dataKey;
    std::string text = Seal(both.get(), &dataKey);
    ASSERT_NE(dataKey, nullptr);
    EXPECT_EQ(CryptoCipher_ToString(CryptoKey_GetCipher(dataKey.get())), std::string("AES-128"));
    EXPECT_EQ(text.rfind("ombrix:key/list/(pair/(null/", 0), 0u) << text;

    for (CryptoKey *k : {alice.get(), bob.get()}) {
        RingPtr one = KeyRing(k);
        KeyPtr opened = Unseal(nullptr, text, one.get());
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(KeyBytes(opened.get()), KeyBytes(dataKey.get()));
    }
    RingPtr stranger = KeyRing(eve.get());
    Unseal(nullptr, text, stranger.get(), KEYSAFE_NEED_KEY);
    Unseal(nullptr, text, nullptr, KEYSAFE_NEED_KEY);

    // A given key is sealed as it is.
    KeyPtr mine = NewKey("AES-256");
    CryptoKey *given = mine.get();
    KeySafe *ks;
    ASSERT_EQ(KeySafe_Seal(both.get(), &given, &ks, nullptr, nullptr), KEYSAFE_SUCCESS);
    SafePtr owner(ks);
    EXPECT_EQ(given, mine.get());
    const uint8 *data;
    size_t size;
    ASSERT_EQ(KeySafe_GetData(ks, &data, &size), KEYSAFE_SUCCESS);
    CryptoKey *inside;
    ASSERT_EQ(CryptoKey_Import((const char *)data, size, nullptr, &inside), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(KeyBytes(inside), KeyBytes(mine.get()));
    CryptoKey_Free(inside);
}

TEST(KeySafe, EmptyRingSealsNoPairs)
{
    RingPtr empty = NewRing();
    KeyPtr dataKey;
    std::string text = Seal(empty.get(), &dataKey);
    KeySafe *ks;
    ASSERT_EQ(KeySafe_Import(text.c_str(), text.size(), &ks), KEYSAFE_SUCCESS);
    SafePtr owner(ks);
    EXPECT_TRUE(KeyLocator_ListIsEmpty(KeySafe_GetLocators(ks)));
    EXPECT_EQ(KeySafe_Unlock(nullptr, ks, empty.get()), KEYSAFE_EMPTY);

    KeySafe *created;
    ASSERT_EQ(KeySafe_Create(nullptr, (const uint8 *)"x", 1, &created), KEYSAFE_SUCCESS);
    SafePtr createdOwner(created);
    KeySafe_Lock(created);
    EXPECT_EQ(KeySafe_Unlock(nullptr, created, nullptr), KEYSAFE_EMPTY);
}

TEST(KeySafe, PassphrasePairsOpenWithTheSamePassphrase)
{
    RingPtr sealer = PassphraseRing("correct horse");
    KeyPtr dataKey;
    std::string text = Seal(sealer.get(), &dataKey);

    RingPtr same = PassphraseRing("correct horse");
    EXPECT_NE(Export(KeySafeUserRingFirst(same.get())->locator),
              Export(KeySafeUserRingFirst(sealer.get())->locator))
        << "each ring has its own salt";
    KeyPtr opened = Unseal(nullptr, text, same.get());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(KeyBytes(opened.get()), KeyBytes(dataKey.get()));

    RingPtr wrong = PassphraseRing("battery staple");
    Unseal(nullptr, text, wrong.get(), KEYSAFE_NEED_KEY);

    // A passphrase key without its passphrase cannot take that path.
    KeySafeUserKey *uk = KeySafeUserRingFirst(same.get());
    Crypto_Free(uk->encPass, uk->encPassSize);
    uk->encPass = nullptr;
    uk->encPassSize = 0;
    Unseal(nullptr, text, same.get(), KEYSAFE_NEED_KEY);
}

// A configuration opened with its password can be opened again with the state alone; a wrong
// password leaves nothing behind.
TEST(KeySafe, APassphrasePairOpenedByARingLeavesItsKeyInTheState)
{
    RingPtr sealer = PassphraseRing("correct horse");
    KeyPtr dataKey;
    std::string text = Seal(sealer.get(), &dataKey);
    Responder r([](KeyLocatorIndirect *, std::string *) { return false; });
    StatePtr state = NewState(&r);

    RingPtr wrong = PassphraseRing("battery staple");
    Unseal(state.get(), text, wrong.get(), KEYSAFE_NEED_KEY);
    Unseal(state.get(), text, nullptr, KEYSAFE_NEED_KEY);

    RingPtr same = PassphraseRing("correct horse");
    Unseal(state.get(), text, same.get());
    KeyPtr opened = Unseal(state.get(), text, nullptr);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(KeyBytes(opened.get()), KeyBytes(dataKey.get()));
}

// Without a ring, lockers are followed through the state: roles, scripts, LDAP, passphrases.
TEST(KeySafe, StateTriesLockerTypesInPriorityOrder)
{
    KeyPtr dataKey = NewKey();
    KeyPtr lockerKey = NewKey();
    RingPtr ring = NewRing();
    // Added in the reverse of the priority order; each pair is put first in the list.
    LocatorPtr phrase = Passphrase();
    LocatorPtr ldap = Ldap("ds", "dom", 389, FALSE, "cn=k");
    LocatorPtr script = Script("k.sh", nullptr);
    LocatorPtr role = Role(KEYLOCATOR_ROLE_ADMIN_RECOVERY);
    for (KeyLocator *kl : {role.get(), script.get(), ldap.get(), phrase.get()}) {
        KeySafeUserRing_AddLocator(ring.get(), kl, lockerKey.get());
    }
    CryptoKey *k = dataKey.get();
    char *text;
    size_t size;
    ASSERT_EQ(KeySafe_Seal(ring.get(), &k, nullptr, &text, &size), KEYSAFE_SUCCESS);
    std::string sealed = text;
    free(text);
    std::string leafText = Export(Leaf(lockerKey.get()).get());

    struct {
        const char *what;
        KeyLocatorType answering;  // the only type that gets a key
        std::vector<KeyLocatorType> asked;
        KeySafeError expected;
    } cases[] = {
        {"role first", KEYLOCATOR_TYPE_ROLE, {KEYLOCATOR_TYPE_ROLE}, KEYSAFE_SUCCESS},
        {"then script",
         KEYLOCATOR_TYPE_SCRIPT,
         {KEYLOCATOR_TYPE_ROLE, KEYLOCATOR_TYPE_SCRIPT},
         KEYSAFE_SUCCESS},
        {"then LDAP",
         KEYLOCATOR_TYPE_LDAP,
         {KEYLOCATOR_TYPE_ROLE, KEYLOCATOR_TYPE_SCRIPT, KEYLOCATOR_TYPE_LDAP},
         KEYSAFE_SUCCESS},
        {"none",
         KEYLOCATOR_TYPE_NULL,
         {KEYLOCATOR_TYPE_ROLE, KEYLOCATOR_TYPE_SCRIPT, KEYLOCATOR_TYPE_LDAP,
          KEYLOCATOR_TYPE_PASSPHRASE},
         KEYSAFE_NEED_KEY},
    };
    for (const auto &c : cases) {
        Responder r([&](KeyLocatorIndirect *kli, std::string *answer) {
            *answer = leafText;
            return kli->type == c.answering;
        });
        StatePtr state = NewState(&r);
        KeyPtr opened = Unseal(state.get(), sealed, nullptr, c.expected);
        EXPECT_EQ(r.asked, c.asked) << c.what;
        if (c.expected == KEYSAFE_SUCCESS) {
            ASSERT_NE(opened, nullptr) << c.what;
            EXPECT_EQ(KeyBytes(opened.get()), KeyBytes(dataKey.get()));
        }
    }
}

TEST(KeySafe, PassphraseThroughTheStateCallback)
{
    RingPtr sealer = PassphraseRing("pw");
    KeyPtr dataKey;
    std::string text = Seal(sealer.get(), &dataKey);
    Responder r([](KeyLocatorIndirect *, std::string *answer) {
        *answer = "pw";
        return true;
    });
    StatePtr state = NewState(&r);
    KeyPtr opened = Unseal(state.get(), text, nullptr);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(KeyBytes(opened.get()), KeyBytes(dataKey.get()));
    // The passphrase key is cached now: no second question.
    Unseal(state.get(), text, nullptr);
    EXPECT_EQ(r.asked.size(), 1u);
}

TEST(KeySafe, LockedAndUnlockedStates)
{
    KeyPtr key = NewKey();
    RingPtr ring = KeyRing(key.get());
    KeySafe *ks;
    ASSERT_EQ(KeySafe_Create(ring.get(), (const uint8 *)"secret", 6, &ks), KEYSAFE_SUCCESS);
    SafePtr owner(ks);
    const uint8 *data;
    size_t size;
    ASSERT_EQ(KeySafe_GetData(ks, &data, &size), KEYSAFE_SUCCESS);
    EXPECT_EQ(std::string((const char *)data, size), "secret");

    KeySafe_Lock(ks);
    EXPECT_EQ(KeySafe_GetData(ks, &data, &size), KEYSAFE_LOCKED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(KeySafe_AddLocators(ks, ring.get()), KEYSAFE_LOCKED);

    KeyPtr stranger = NewKey();
    RingPtr strangers = KeyRing(stranger.get());
    EXPECT_EQ(KeySafe_Unlock(nullptr, ks, strangers.get()), KEYSAFE_NEED_KEY);
    EXPECT_EQ(KeySafe_GetData(ks, &data, &size), KEYSAFE_LOCKED) << "no partial data";

    ASSERT_EQ(KeySafe_Unlock(nullptr, ks, ring.get()), KEYSAFE_SUCCESS);
    EXPECT_EQ(KeySafe_Unlock(nullptr, ks, nullptr), KEYSAFE_SUCCESS) << "already open";

    // Locators added to the open key safe let the new ring in too.
    ASSERT_EQ(KeySafe_AddLocators(ks, strangers.get()), KEYSAFE_SUCCESS);
    KeySafe *copy;
    ASSERT_EQ(KeySafe_Clone(ks, &copy), KEYSAFE_SUCCESS);
    SafePtr copyOwner(copy);
    KeySafe_Lock(copy);
    ASSERT_EQ(KeySafe_Unlock(nullptr, copy, strangers.get()), KEYSAFE_SUCCESS);
    ASSERT_EQ(KeySafe_GetData(copy, &data, &size), KEYSAFE_SUCCESS);
    EXPECT_EQ(std::string((const char *)data, size), "secret");
}

TEST(KeySafe, ImportRejectsWhatIsNoKeySafe)
{
    KeyPtr key = NewKey();
    struct {
        const char *what;
        std::string text;
        KeySafeError expected;
    } cases[] = {
        {"garbage", "not a key safe", KEYSAFE_LOCATOR_ERROR},
        {"unbalanced", "ombrix:key/list/(pair/(role/a/server,HMAC-SHA-1,AAAA)",
         KEYSAFE_LOCATOR_ERROR},
        {"not a list", Export(Role(KEYLOCATOR_ROLE_SERVER).get()), KEYSAFE_BAD_FORMAT},
    };
    for (const auto &c : cases) {
        KeySafe *ks = reinterpret_cast<KeySafe *>(1);
        EXPECT_EQ(KeySafe_Import(c.text.c_str(), c.text.size(), &ks), c.expected) << c.what;
        EXPECT_EQ(ks, nullptr);
        RingPtr ring = KeyRing(key.get());
        Unseal(nullptr, c.text, ring.get(), c.expected);
    }

    // Elements that are not pairs are skipped with a log line.
    RingPtr ring = KeyRing(key.get());
    KeyPtr dataKey;
    std::string sealed = Seal(ring.get(), &dataKey);
    std::string withRole = sealed.substr(0, sealed.size() - 1) + ",role/abc/server)";
    LogCapture log;
    KeyPtr opened = Unseal(nullptr, withRole, ring.get());
    EXPECT_NE(opened, nullptr);
    EXPECT_TRUE(log.contains("KeySafe_Unlock: Missing key locator pair.\n"));
}

TEST(KeySafe, RegenerateUserRingFromTheState)
{
    KeyPtr serverKey = NewKey();
    KeyPtr phraseKey;
    RingPtr ring = NewRing();
    StatePtr state = NewState(nullptr);
    ASSERT_EQ(KeySafeUserRing_AddServerKeyWithCaching(ring.get(), serverKey.get(), state.get()),
              KEYSAFE_SUCCESS);
    KeySafeUserRing_AddPassphrase(ring.get(), "pw", "AES-128");
    KeyPtr dataKey;
    std::string text = Seal(ring.get(), &dataKey);

    // The server key is in the cache under its role: the state alone opens the key safe.
    KeySafe *ks;
    ASSERT_EQ(KeySafe_Import(text.c_str(), text.size(), &ks), KEYSAFE_SUCCESS);
    SafePtr owner(ks);
    ASSERT_EQ(KeySafe_Unlock(state.get(), ks, nullptr), KEYSAFE_SUCCESS);

    // Only the role locker yields a key without a callback.
    KeySafeUserRing *regenerated;
    ASSERT_EQ(KeySafe_RegenerateUserRing(ks, state.get(), &regenerated), KEYSAFE_SUCCESS);
    RingPtr regOwner(regenerated);
    ASSERT_EQ(KeySafeUserRing_GetNumKeys(regenerated), 1u);
    KeySafeUserKey *uk = KeySafeUserRingFirst(regenerated);
    EXPECT_EQ(KeyLocator_GetType(uk->locator), KEYLOCATOR_TYPE_ROLE);
    EXPECT_EQ(KeyBytes(uk->key), KeyBytes(serverKey.get()));
    EXPECT_EQ(uk->locator->u.kli->u.role, KEYLOCATOR_ROLE_SERVER);
}

TEST(KeySafeUserRing, KeysAndAccessors)
{
    KeyPtr a = NewKey();
    KeyPtr b = NewKey("AES-256");
    RingPtr ring = NewRing();
    EXPECT_TRUE(KeySafeUserRing_IsEmpty(ring.get()));
    KeySafeUserRing_AddKey(ring.get(), a.get());
    LocatorPtr leaf = Leaf(b.get());
    KeySafeUserRing_AddLocator(ring.get(), leaf.get(), b.get());
    EXPECT_EQ(KeySafeUserRing_GetNumKeys(ring.get()), 2u);

    // A ring never keeps a raw key as a locator.
    for (KeySafeUserKey *uk = KeySafeUserRingFirst(ring.get()); uk != nullptr;
         uk = KeySafeUserRingNext(ring.get(), uk)) {
        EXPECT_EQ(KeyLocator_GetType(uk->locator), KEYLOCATOR_TYPE_NULL);
    }
    CryptoKey *key = reinterpret_cast<CryptoKey *>(1);
    ASSERT_EQ(KeySafeUserRing_GetKey(ring.get(), 1, &key), KEYSAFE_SUCCESS);
    EXPECT_EQ(KeyBytes(key), KeyBytes(b.get()));
    CryptoKey_Free(key);
    EXPECT_EQ(KeySafeUserRing_GetKey(ring.get(), 2, &key), KEYSAFE_BAD_PARAMETER);
    EXPECT_EQ(key, nullptr);

    KeySafeUserRing *copy;
    ASSERT_EQ(KeySafeUserRing_Clone(ring.get(), &copy), KEYSAFE_SUCCESS);
    RingPtr copyOwner(copy);
    ASSERT_EQ(KeySafeUserRing_AddRing(copy, copy), KEYSAFE_SUCCESS);
    EXPECT_EQ(KeySafeUserRing_GetNumKeys(copy), 4u);
    ASSERT_EQ(KeySafeUserRing_GetKey(copy, 3, &key), KEYSAFE_SUCCESS);
    EXPECT_EQ(KeyBytes(key), KeyBytes(b.get()));
    CryptoKey_Free(key);
}

TEST(KeySafeUserRing, OnePassphrase)
{
    RingPtr phrase = PassphraseRing("s3cret");
    char *passphrase = nullptr;
    ASSERT_EQ(KeySafeUserRing_GetOnePassphrase(phrase.get(), &passphrase), KEYSAFE_SUCCESS);
    EXPECT_STREQ(passphrase, "s3cret");
    Crypto_FreeString(passphrase);

    KeyPtr key = NewKey();
    RingPtr plain = KeyRing(key.get());
    passphrase = reinterpret_cast<char *>(1);
    ASSERT_EQ(KeySafeUserRing_GetOnePassphrase(plain.get(), &passphrase), KEYSAFE_SUCCESS);
    EXPECT_EQ(passphrase, nullptr);

    KeySafeUserRing_AddPassphrase(plain.get(), "x", "AES-128");
    EXPECT_EQ(KeySafeUserRing_GetOnePassphrase(plain.get(), &passphrase), KEYSAFE_BAD_PARAMETER);
    RingPtr empty = NewRing();
    EXPECT_EQ(KeySafeUserRing_GetOnePassphrase(empty.get(), &passphrase), KEYSAFE_BAD_PARAMETER);

    EXPECT_EQ(KeySafeUserRing_AddPassphrase(empty.get(), "x", "DES-56"), KEYSAFE_LOCATOR_ERROR);
    EXPECT_TRUE(KeySafeUserRing_IsEmpty(empty.get()));
}

// A public key seals; only the ring holding the private key opens.
TEST(KeySafe, PublicKeySealsAndPrivateKeyOpens)
{
    static CryptoCipher fake = FakePublicCipher();
    CryptoKey *pub, *priv;
    ASSERT_EQ(CryptoKey_Create(&fake, (const uint8 *)"p", 1, &pub), CRYPTO_ERROR_SUCCESS);
    ASSERT_EQ(CryptoKey_Create(&fake, (const uint8 *)"P", 1, &priv), CRYPTO_ERROR_SUCCESS);
    KeyPtr pubOwner(pub), privOwner(priv);
    LocatorPtr recovery = Role(KEYLOCATOR_ROLE_ADMIN_RECOVERY);

    RingPtr sealer = NewRing();
    ASSERT_EQ(KeySafeUserRing_AddLocator(sealer.get(), recovery.get(), pub), KEYSAFE_SUCCESS);
    KeyPtr dataKey;
    std::string text = Seal(sealer.get(), &dataKey);
    EXPECT_STREQ(CryptoCipher_ToString(CryptoKey_GetCipher(dataKey.get())), "AES-128");

    RingPtr admin = NewRing();
    KeySafeUserRing_AddLocator(admin.get(), recovery.get(), priv);
    KeyPtr opened = Unseal(nullptr, text, admin.get());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(KeyBytes(opened.get()), KeyBytes(dataKey.get()));

    // The public key alone cannot open what it sealed.
    LogCapture log;
    Unseal(nullptr, text, sealer.get(), KEYSAFE_NEED_KEY);
}

TEST(KeySafeUserRing, AppropriateCipher)
{
    static CryptoCipher fake = FakePublicCipher();
    CryptoKey *pk;
    ASSERT_EQ(CryptoKey_Create(&fake, (const uint8 *)"p", 1, &pk), CRYPTO_ERROR_SUCCESS);
    KeyPtr pkOwner(pk);
    KeyPtr aes128 = NewKey("AES-128");
    KeyPtr aes256 = NewKey("AES-256");
    KeyPtr aes256b = NewKey("AES-256");
    struct {
        const char *what;
        std::vector<CryptoKey *> keys;
        KeySafeError expected;
        const char *cipher;
        const char *logLine;
    } cases[] = {
        {"no keys", {}, KEYSAFE_SUCCESS, "AES-128", nullptr},
        {"only public", {pk}, KEYSAFE_SUCCESS, "AES-128", nullptr},
        {"one cipher", {pk, aes256.get(), aes256b.get()}, KEYSAFE_SUCCESS, "AES-256", nullptr},
        {"mixed",
         {aes128.get(), pk, aes256.get()},
         KEYSAFE_CRYPTO_FAILED,
         nullptr,
         "KeySafeUserRing_GetAppropriateCipher: mixed symmetricciphers in input ring.\n"},
    };
    for (const auto &c : cases) {
        RingPtr ring = NewRing();
        for (CryptoKey *k : c.keys) {
            KeySafeUserRing_AddKey(ring.get(), k);
        }
        LogCapture log;
        const CryptoCipher *cipher = reinterpret_cast<const CryptoCipher *>(1);
        EXPECT_EQ(KeySafeUserRing_GetAppropriateCipher(ring.get(), &cipher), c.expected) << c.what;
        if (c.cipher != nullptr) {
            EXPECT_STREQ(CryptoCipher_ToString(cipher), c.cipher) << c.what;
        } else {
            EXPECT_EQ(cipher, nullptr);
            EXPECT_EQ(log.text(), c.logLine);
        }
        if (c.expected != KEYSAFE_SUCCESS) {
            // Sealing a new key fails the same way and gives no key.
            CryptoKey *key = nullptr;
            EXPECT_EQ(KeySafe_Seal(ring.get(), &key, nullptr, nullptr, nullptr), c.expected);
            EXPECT_EQ(key, nullptr);
        }
    }
    LogCapture log;
    RingPtr ring = NewRing();
    EXPECT_EQ(KeySafeUserRing_GetAppropriateCipher(ring.get(), nullptr), KEYSAFE_BAD_PARAMETER);
    EXPECT_EQ(log.text(), "KeySafeUserRing_GetAppropriateCipher: invalid parameter.\n");
}

/*
 * Exported rings.
 */

std::string ExportRing(KeySafeUserRing *ring, Bool includePassphrases)
{
    char *data = nullptr;
    size_t size = 0;
    EXPECT_EQ(KeySafeUserRing_Export(ring, includePassphrases, &data, &size), KEYSAFE_SUCCESS);
    EXPECT_EQ(size, data != nullptr ? strlen(data) : 0);
    std::string s = data != nullptr ? data : "";
    Crypto_Free(data, size);
    return s;
}

RingPtr ImportRing(const std::string &text, KeySafeError expected = KEYSAFE_SUCCESS)
{
    KeySafeUserRing *ring = reinterpret_cast<KeySafeUserRing *>(1);
    EXPECT_EQ(KeySafeUserRing_Import(text.c_str(), text.size(), &ring), expected);
    if (expected != KEYSAFE_SUCCESS) {
        EXPECT_EQ(ring, nullptr);
    }
    return RingPtr(ring);
}

// The exported text with the entries of the per-key dictionary of user key 0 changed.
std::string EditUserKey0(const std::string &text,
                         const std::function<void(CryptoDict *perKey)> &edit)
{
    CryptoDict *outer, *perKey;
    uint8 *keyText;
    size_t keyTextSize;
    EXPECT_EQ(CryptoDict_CreateAndImport(text.c_str(), text.size(), &outer), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(CryptoDict_GetBase64(outer, "userkey0", &keyText, &keyTextSize),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(CryptoDict_CreateAndImport((const char *)keyText, keyTextSize, &perKey),
              CRYPTO_ERROR_SUCCESS);
    Crypto_Free(keyText, keyTextSize);
    edit(perKey);
    // Rebuilt in order, without entries set to "-".
    CryptoDict *rebuilt;
    CryptoDict_Create(&rebuilt);
    CryptoDictIterator *it = CryptoDictIterator_Create(perKey);
    const char *name, *value;
    while (CryptoDictIterator_Next(it, &name, &value)) {
        if (strcmp(value, "-") != 0) {
            CryptoDict_Set(rebuilt, name, value);
        }
    }
    CryptoDictIterator_Destroy(it);
    char *perKeyText;
    size_t perKeySize;
    CryptoDict_Export(rebuilt, FALSE, &perKeyText, &perKeySize);
    CryptoDict_SetBase64(outer, "userkey0", (const uint8 *)perKeyText, perKeySize);
    char *result;
    size_t resultSize;
    CryptoDict_Export(outer, FALSE, &result, &resultSize);
    std::string s = result;
    for (char *p : {perKeyText, result}) {
        Crypto_FreeString(p);
    }
    CryptoDict_Free(rebuilt);
    CryptoDict_Free(perKey);
    CryptoDict_Free(outer);
    return s;
}

std::string Base64Of(const std::string &bytes)
{
    CryptoDict *d;
    CryptoDict_Create(&d);
    CryptoDict_SetBase64(d, "x", (const uint8 *)bytes.data(), bytes.size());
    std::string s = CryptoDict_Get(d, "x");
    CryptoDict_Free(d);
    return s;
}

TEST(KeySafeUserRing, ExportWithAndWithoutPassphrases)
{
    RingPtr sealer = PassphraseRing("open");
    KeyPtr dataKey;
    std::string sealed = Seal(sealer.get(), &dataKey);

    RingPtr mine = PassphraseRing("open");
    KeyPtr raw = NewKey();
    KeySafeUserRing_AddKey(mine.get(), raw.get());

    RingPtr full = ImportRing(ExportRing(mine.get(), TRUE));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(KeySafeUserRing_GetNumKeys(full.get()), 2u);
    KeyPtr opened = Unseal(nullptr, sealed, full.get());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(KeyBytes(opened.get()), KeyBytes(dataKey.get()));

    std::string withoutText = ExportRing(mine.get(), FALSE);
    EXPECT_EQ(withoutText.find("passdata"), std::string::npos);
    RingPtr without = ImportRing(withoutText);
    ASSERT_NE(without, nullptr);
    Unseal(nullptr, sealed, without.get(), KEYSAFE_NEED_KEY);

    // Keys and locators survive in order.
    KeySafeUserKey *a = KeySafeUserRingFirst(mine.get());
    KeySafeUserKey *b = KeySafeUserRingFirst(without.get());
    for (; a != nullptr && b != nullptr;
         a = KeySafeUserRingNext(mine.get(), a), b = KeySafeUserRingNext(without.get(), b)) {
        ExpectSameLocator(a->locator, b->locator);
        EXPECT_EQ(KeyBytes(a->key), KeyBytes(b->key));
    }
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
}

TEST(KeySafeUserRing, AddedKeyIsExportedWithANullLocator)
{
    KeyPtr key = NewKey();
    RingPtr ring = KeyRing(key.get());
    std::string text = ExportRing(ring.get(), TRUE);
    std::string locator;
    EditUserKey0(text, [&](CryptoDict *perKey) {
        uint8 *bytes;
        size_t size;
        ASSERT_EQ(CryptoDict_GetBase64(perKey, "locator", &bytes, &size), CRYPTO_ERROR_SUCCESS);
        locator.assign((const char *)bytes, size);
        Crypto_Free(bytes, size);
    });
    EXPECT_EQ(locator, std::string("ombrix:key/null/%3cOMBRIX%2dEMPTYSTRING%3e") + '\0');
    EXPECT_EQ(text.find("numkeys=1"), 0u) << text;
}

TEST(KeySafeUserRing, BadExportsDoNotImport)
{
    RingPtr ring = PassphraseRing("pw");
    std::string good = ExportRing(ring.get(), TRUE);
    std::string locatorNoNul = Base64Of(Export(Role(KEYLOCATOR_ROLE_SERVER).get()));
    std::string badLocator = Base64Of(std::string("ombrix:key/role/x") + '\0');

    struct {
        const char *what;
        std::string text;
        KeySafeError expected;
    } cases[] = {
        {"no numkeys", "userkey0=AAAA", KEYSAFE_CRYPTO_FAILED},
        {"missing user key", "numkeys=2:" + good.substr(good.find("userkey0")),
         KEYSAFE_CRYPTO_FAILED},
        {"passdata without passkey",
         EditUserKey0(good, [](CryptoDict *d) { CryptoDict_Set(d, "passkey", "-"); }),
         KEYSAFE_CRYPTO_FAILED},
        {"no key", EditUserKey0(good, [](CryptoDict *d) { CryptoDict_Set(d, "key", "-"); }),
         KEYSAFE_CRYPTO_FAILED},
        {"locator without NUL",
         EditUserKey0(good,
                      [&](CryptoDict *d) { CryptoDict_Set(d, "locator", locatorNoNul.c_str()); }),
         KEYSAFE_BAD_FORMAT},
        {"no locator", EditUserKey0(good, [](CryptoDict *d) { CryptoDict_Set(d, "locator", "-"); }),
         KEYSAFE_BAD_FORMAT},
        {"bad locator",
         EditUserKey0(good,
                      [&](CryptoDict *d) { CryptoDict_Set(d, "locator", badLocator.c_str()); }),
         KEYSAFE_LOCATOR_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ImportRing(c.text, c.expected);
    }

    // Without both passphrase entries the key still imports.
    std::string noPass = EditUserKey0(good, [](CryptoDict *d) {
        CryptoDict_Set(d, "passdata", "-");
        CryptoDict_Set(d, "passkey", "-");
    });
    RingPtr imported = ImportRing(noPass);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(KeySafeUserRingFirst(imported.get())->encPass, nullptr);
}

// Damaged exports fail cleanly: no crash, no ring, nothing leaked.
TEST(KeySafeUserRing, DamagedExportsNeverCrash)
{
    RingPtr ring = PassphraseRing("pw");
    KeyPtr key = NewKey();
    KeySafeUserRing_AddServerKeyWithCaching(ring.get(), key.get(), nullptr);
    std::string text = ExportRing(ring.get(), TRUE);
    for (size_t i = 0; i < text.size(); i += 11) {
        std::string replaced = text;
        replaced[i] = replaced[i] == '%' ? ':' : '%';
        for (const std::string &v : {text.substr(0, i), replaced}) {
            KeySafeUserRing *imported = reinterpret_cast<KeySafeUserRing *>(1);
            if (KeySafeUserRing_Import(v.c_str(), v.size(), &imported) == KEYSAFE_SUCCESS) {
                KeySafeUserRing_Destroy(imported);
            } else {
                ASSERT_EQ(imported, nullptr);
            }
        }
    }
}

// The ring's wrapping password is a setting with the built-in value as default.
TEST(KeySafeUserRing, RingPasswordIsASetting)
{
    SandboxHome home;
    int status = RunInChild([] {
        Preference_Init();
        KeyPtr key = NewKey();
        RingPtr ring = KeyRing(key.get());
        LogCapture log;
        char *data;
        size_t size;
        if (KeySafeUserRing_Export(ring.get(), TRUE, &data, &size) != KEYSAFE_SUCCESS) {
            return 1;
        }
        Preference_SetFromString(KEYSAFE_RING_PASSWORD_SETTING "=changed", TRUE);
        KeySafeUserRing *imported = nullptr;
        int result = KeySafeUserRing_Import(data, size, &imported) == KEYSAFE_CRYPTO_FAILED ? 0 : 2;
        Crypto_Free(data, size);
        if (log.contains("6C1A9B07") || log.contains("changed")) {
            result = 3;
        }
        return result;
    });
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
