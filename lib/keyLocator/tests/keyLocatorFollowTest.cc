#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <thread>

#include "cryptoDict.h"
#include "cryptoPass2Key.h"
#include "keyLocatorInt.h"
#include "keyLocatorTestUtil.h"
#include "logCapture.h"
#include "panic.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

struct StateDeleter {
    void operator()(KeyLocatorState *state) const { KeyLocator_FreeState(state); }
};
typedef std::unique_ptr<KeyLocatorState, StateDeleter> StatePtr;

StatePtr NewState(Responder *responder = nullptr, bool cache = true)
{
    KeyLocatorState *state = nullptr;
    EXPECT_TRUE(KeyLocator_AllocState(responder != nullptr ? Responder::Callback : nullptr,
                                      responder, &state));
    if (cache) {
        EXPECT_EQ(KeyLocator_EnableKeyCache(state), KEYLOC_SUCCESS);
    }
    return StatePtr(state);
}

// Answers passphrase locators with the phrase and others with the text of a fixed locator.
Responder::Answer Answering(const std::string &phrase, const std::string &locatorText = "")
{
    return [phrase, locatorText](KeyLocatorIndirect *kli, std::string *answer) {
        *answer = kli->type == KEYLOCATOR_TYPE_PASSPHRASE ? phrase : locatorText;
        return true;
    };
}

KeyPtr FollowExtract(KeyLocatorState *state, KeyLocator *kl, Bool useCache, Responder *r,
                     KeyLocError expected = KEYLOC_SUCCESS)
{
    CryptoKey *key = reinterpret_cast<CryptoKey *>(1);
    EXPECT_EQ(KeyLocator_FollowExtract(state, kl, useCache,
                                       r != nullptr ? Responder::Callback : nullptr, r, &key),
              expected);
    if (expected != KEYLOC_SUCCESS) {
        EXPECT_EQ(key, nullptr);
    }
    return KeyPtr(key);
}

TEST(KeyLocatorPassphrase, KeyGenDataHoldsTheDerivationParameters)
{
    LocatorPtr kl = Passphrase("AES-256");
    KeyLocatorIndirect *kli = KeyLocator_GetIndirect(kl.get());
    ASSERT_NE(kli, nullptr);
    EXPECT_EQ(strlen(kli->u.phrase.keyGenData), kli->u.phrase.keyGenDataSize);
    CryptoDict *dict;
    ASSERT_EQ(
        CryptoDict_CreateAndImport(kli->u.phrase.keyGenData, kli->u.phrase.keyGenDataSize, &dict),
        CRYPTO_ERROR_SUCCESS);
    EXPECT_STREQ(CryptoDict_Get(dict, "pass2key"), "PBKDF2-HMAC-SHA-1");
    EXPECT_STREQ(CryptoDict_Get(dict, "cipher"), "AES-256");
    EXPECT_STREQ(CryptoDict_Get(dict, "rounds"), "1000");
    uint8 *salt;
    size_t saltSize;
    ASSERT_EQ(CryptoDict_GetBase64(dict, "salt", &salt, &saltSize), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(saltSize, 16u);

    // Following derives exactly the PBKDF2 key of the phrase with that salt.
    const CryptoPass2Key *pass2key;
    const CryptoCipher *cipher;
    CryptoPass2Key_FromString("PBKDF2-HMAC-SHA-1", &pass2key);
    CryptoCipher_FromString("AES-256", &cipher);
    CryptoKey *expected;
    ASSERT_EQ(CryptoPass2Key_MakeKey(pass2key, cipher, 1000, (const uint8 *)"open sesame", 11,
                                     &salt, &saltSize, &expected),
              CRYPTO_ERROR_SUCCESS);
    KeyPtr expectedOwner(expected);
    Crypto_Free(salt, saltSize);
    CryptoDict_Free(dict);

    Responder r(Answering("open sesame"));
    KeyPtr key = FollowExtract(nullptr, kl.get(), FALSE, &r);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(KeyBytes(key.get()), KeyBytes(expected));
    EXPECT_EQ(CryptoKey_GetCipher(key.get()), cipher);

    Responder other(Answering("open sesamE"));
    KeyPtr otherKey = FollowExtract(nullptr, kl.get(), FALSE, &other);
    EXPECT_NE(KeyBytes(otherKey.get()), KeyBytes(expected));
}

// A locator's round count comes from its text: the derivation never starts past the bound.
TEST(KeyLocatorPassphrase, RoundCountsFromTheTextAreBounded)
{
    struct Case {
        const char *rounds;
        KeyLocError expected;
    } cases[] = {
        {"1000", KEYLOC_SUCCESS},
        {"0", KEYLOC_CRYPTO_FAILED},
        {"1000001", KEYLOC_CRYPTO_FAILED},
        {"2147483647", KEYLOC_CRYPTO_FAILED},
        {"4294967295", KEYLOC_CRYPTO_FAILED},
    };
    for (const auto &c : cases) {
        LocatorPtr kl = Passphrase("AES-128");
        KeyLocatorIndirect *kli = KeyLocator_GetIndirect(kl.get());
        CryptoDict *dict;
        ASSERT_EQ(CryptoDict_CreateAndImport(kli->u.phrase.keyGenData, kli->u.phrase.keyGenDataSize,
                                             &dict),
                  CRYPTO_ERROR_SUCCESS);
        ASSERT_EQ(CryptoDict_Set(dict, "rounds", c.rounds), CRYPTO_ERROR_SUCCESS);
        Crypto_Free(kli->u.phrase.keyGenData, kli->u.phrase.keyGenDataSize);
        ASSERT_EQ(CryptoDict_Export(dict, FALSE, &kli->u.phrase.keyGenData,
                                    &kli->u.phrase.keyGenDataSize),
                  CRYPTO_ERROR_SUCCESS);
        CryptoDict_Free(dict);
        Responder r(Answering("open sesame"));
        KeyPtr key = FollowExtract(nullptr, kl.get(), FALSE, &r, c.expected);
        EXPECT_EQ(key != nullptr, c.expected == KEYLOC_SUCCESS) << c.rounds;
    }
}

TEST(KeyLocatorFollow, OneStepResults)
{
    KeyPtr key = NewKey();
    std::string leafText = Export(Leaf(key.get()).get());
    LocatorPtr role = Role(KEYLOCATOR_ROLE_ADMIN_IDENT);
    LocatorPtr leaf = Leaf(key.get());
    struct {
        const char *what;
        KeyLocator *kl;
        Responder::Answer answer;
        bool useStateCallback;
        KeyLocError expected;
    } cases[] = {
        {"leaf text", role.get(), Answering("", leafText), false, KEYLOC_SUCCESS},
        {"state's callback", role.get(), Answering("", leafText), true, KEYLOC_SUCCESS},
        {"not indirect", leaf.get(), Answering("", leafText), false, KEYLOC_WRONG_TYPE},
        {"callback fails", role.get(), [](KeyLocatorIndirect *, std::string *) { return false; },
         false, KEYLOC_UNKNOWN_ERROR},
        {"empty text", role.get(), Answering("", ""), false, KEYLOC_INVALID_EXPORT},
        {"NUL counted", role.get(), Answering("", leafText + std::string(1, '\0')), false,
         KEYLOC_INVALID_EXPORT},
        {"not a locator", role.get(), Answering("", "hello"), false, KEYLOC_INVALID_EXPORT},
    };
    for (const auto &c : cases) {
        Responder r(c.answer);
        StatePtr state = NewState(c.useStateCallback ? &r : nullptr);
        KeyLocator *target = reinterpret_cast<KeyLocator *>(1);
        EXPECT_EQ(
            KeyLocator_Follow(state.get(), c.kl, c.useStateCallback ? nullptr : Responder::Callback,
                              c.useStateCallback ? nullptr : &r, &target),
            c.expected)
            << c.what;
        LocatorPtr owner(target);
        if (c.expected == KEYLOC_SUCCESS) {
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(KeyLocator_GetType(target), KEYLOCATOR_TYPE_KEY) << c.what;
        } else {
            EXPECT_EQ(target, nullptr) << c.what;
        }
    }

    KeyLocator *target;
    EXPECT_EQ(KeyLocator_Follow(nullptr, role.get(), nullptr, nullptr, &target),
              KEYLOC_NULL_CALLBACK);
    StatePtr noCallback = NewState();
    EXPECT_EQ(KeyLocator_Follow(noCallback.get(), role.get(), nullptr, nullptr, &target),
              KEYLOC_NULL_CALLBACK);
}

TEST(KeyLocatorFollow, ChainsEndAtAKey)
{
    KeyPtr key = NewKey();
    LocatorPtr script = Script("get.sh", nullptr);
    std::string scriptText = Export(script.get());
    std::string leafText = Export(Leaf(key.get()).get());
    // role -> script -> key
    Responder r([&](KeyLocatorIndirect *kli, std::string *answer) {
        *answer = kli->type == KEYLOCATOR_TYPE_ROLE ? scriptText : leafText;
        return true;
    });
    LocatorPtr role = Role(KEYLOCATOR_ROLE_SERVER);
    KeyPtr found = FollowExtract(nullptr, role.get(), TRUE, &r);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(KeyBytes(found.get()), KeyBytes(key.get()));
    EXPECT_EQ(r.asked, (std::vector<KeyLocatorType>{KEYLOCATOR_TYPE_ROLE, KEYLOCATOR_TYPE_SCRIPT}));

    // A leaf needs no callback; a list or a NULL locator leads nowhere.
    LocatorPtr leaf = Leaf(key.get());
    EXPECT_NE(FollowExtract(nullptr, leaf.get(), FALSE, nullptr), nullptr);
    KeyLocator *list;
    KeyLocator_CreateList(&list);
    LocatorPtr listOwner(list);
    FollowExtract(nullptr, list, FALSE, &r, KEYLOC_WRONG_TYPE);
}

TEST(KeyLocatorFollow, LoopingChainsAreBounded)
{
    LocatorPtr role = Role(KEYLOCATOR_ROLE_ADMIN_RECOVERY);
    std::string self = Export(role.get());
    Responder r(Answering("", self));
    StatePtr state = NewState();
    LogCapture log;
    FollowExtract(state.get(), role.get(), TRUE, &r, KEYLOC_UNKNOWN_ERROR);
    EXPECT_EQ(r.asked.size(), (size_t)KEYLOCATOR_MAX_CHAIN_LENGTH);
    EXPECT_TRUE(log.contains("KeyLocator_FollowExtract: no key after 16 steps, giving up.\n"));

    // A chain of exactly the bound still arrives.
    KeyPtr key = NewKey();
    std::string leafText = Export(Leaf(key.get()).get());
    int calls = 0;
    Responder r2([&](KeyLocatorIndirect *, std::string *answer) {
        *answer = ++calls < KEYLOCATOR_MAX_CHAIN_LENGTH ? self : leafText;
        return true;
    });
    EXPECT_NE(FollowExtract(nullptr, role.get(), FALSE, &r2), nullptr);
}

TEST(KeyLocatorCache, FollowsAnswerFromTheCache)
{
    KeyPtr key = NewKey();
    std::string leafText = Export(Leaf(key.get()).get());
    LocatorPtr role = Role(KEYLOCATOR_ROLE_SERVER);
    Responder r(Answering("", leafText));

    struct {
        const char *what;
        bool enabled;
        Bool useCache;
        size_t callsForTwoFollows;
    } cases[] = {
        {"cached", true, TRUE, 1},
        {"disabled", false, TRUE, 2},
        {"not asked to", true, FALSE, 2},
    };
    for (const auto &c : cases) {
        r.asked.clear();
        StatePtr state = NewState(nullptr, c.enabled);
        KeyPtr first = FollowExtract(state.get(), role.get(), c.useCache, &r);
        KeyPtr second = FollowExtract(state.get(), role.get(), c.useCache, &r);
        EXPECT_EQ(r.asked.size(), c.callsForTwoFollows) << c.what;
        EXPECT_EQ(KeyBytes(second.get()), KeyBytes(key.get())) << c.what;
    }

    // Clearing empties an enabled cache; disabling keeps what is there.
    r.asked.clear();
    StatePtr state = NewState();
    FollowExtract(state.get(), role.get(), TRUE, &r);
    EXPECT_EQ(KeyLocator_DisableKeyCache(state.get()), KEYLOC_SUCCESS);
    EXPECT_EQ(KeyLocator_ClearKeyCache(state.get()), KEYLOC_SUCCESS);
    FollowExtract(state.get(), role.get(), TRUE, &r);
    EXPECT_EQ(r.asked.size(), 1u) << "a disabled cache still answers and is not cleared";
    KeyLocator_EnableKeyCache(state.get());
    KeyLocator_ClearKeyCache(state.get());
    FollowExtract(state.get(), role.get(), TRUE, &r);
    EXPECT_EQ(r.asked.size(), 2u);
}

TEST(KeyLocatorCache, HoldsFiftyEntriesAndRefusesCollisions)
{
    KeyPtr key = NewKey();
    KeyPtr other = NewKey();
    StatePtr state = NewState();
    std::vector<LocatorPtr> roles;
    for (int i = 0; i < 51; i++) {
        roles.push_back(Role(KEYLOCATOR_ROLE_SERVER));
        KeyLocatorLockState(state.get());
        EXPECT_EQ(KeyLocatorAddCacheEntry(state.get(), roles.back()->u.kli->uniqueId, key.get()),
                  KEYLOC_SUCCESS);
        KeyLocatorUnlockState(state.get());
    }
    EXPECT_EQ(state->keyCacheSize, 50);
    KeyLocatorLockState(state.get());
    EXPECT_EQ(KeyLocatorFindCacheEntry(state.get(), roles[0]->u.kli->uniqueId), nullptr);
    EXPECT_NE(KeyLocatorFindCacheEntry(state.get(), roles[1]->u.kli->uniqueId), nullptr);
    EXPECT_EQ(KeyLocatorAddCacheEntry(state.get(), roles[5]->u.kli->uniqueId, other.get()),
              KEYLOC_CACHE_COLLISION);
    EXPECT_EQ(KeyLocatorFindCacheEntry(state.get(), roles[5]->u.kli->uniqueId), key.get());
    KeyLocatorUnlockState(state.get());

    // The evicted locator needs its callback again; the others do not.
    Responder r(Answering("", Export(Leaf(other.get()).get())));
    KeyPtr again = FollowExtract(state.get(), roles[0].get(), TRUE, &r);
    KeyPtr cached = FollowExtract(state.get(), roles[50].get(), TRUE, &r);
    EXPECT_EQ(r.asked.size(), 1u);
    EXPECT_EQ(KeyBytes(cached.get()), KeyBytes(key.get()));

    StatePtr disabled = NewState(nullptr, false);
    KeyLocatorLockState(disabled.get());
    EXPECT_EQ(KeyLocatorAddCacheEntry(disabled.get(), "abc", key.get()), KEYLOC_CACHE_NOT_ENABLED);
    KeyLocatorUnlockState(disabled.get());
}

TEST(KeyLocatorPair, UnlockWithTheRightKeyOnly)
{
    KeyPtr key = NewKey();
    KeyPtr wrong = NewKey();
    LocatorPtr role = Role(KEYLOCATOR_ROLE_ADMIN_IDENT);
    LocatorPtr pair = Pair(role.get(), key.get(), std::string("top\0secret", 10));
    EXPECT_EQ(pair->u.pair->cryptoMAC, [] {
        const CryptoKeyedHash *mac;
        CryptoKeyedHash_FromString("HMAC-SHA-1", &mac);
        return mac;
    }());

    StatePtr state = NewState();
    uint8 *data = reinterpret_cast<uint8 *>(1);
    size_t size = 1;
    EXPECT_EQ(KeyLocator_UnlockPair(state.get(), pair.get(), wrong.get(), TRUE, &data, &size),
              KEYLOC_CRYPTO_FAILED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(KeyLocator_UnlockPair(state.get(), role.get(), key.get(), TRUE, &data, &size),
              KEYLOC_WRONG_TYPE);

    ASSERT_EQ(KeyLocator_UnlockPair(state.get(), pair.get(), key.get(), TRUE, &data, &size),
              KEYLOC_SUCCESS);
    EXPECT_EQ(std::string((char *)data, size), std::string("top\0secret", 10));
    EXPECT_EQ(data[size], '\0');
    Crypto_Free(data, size);

    // The key that opened the pair now answers for its locker.
    KeyPtr cached = FollowExtract(state.get(), role.get(), TRUE, nullptr);
    EXPECT_EQ(KeyBytes(cached.get()), KeyBytes(key.get()));
}

TEST(KeyLocatorCache, ExportsAndImportsBetweenStates)
{
    std::vector<KeyPtr> keys;
    std::vector<LocatorPtr> roles;
    StatePtr from = NewState();
    for (int i = 0; i < 3; i++) {
        keys.push_back(NewKey(i == 2 ? "AES-256" : "AES-128"));
        roles.push_back(Role(KEYLOCATOR_ROLE_SERVER));
        Responder r(Answering("", Export(Leaf(keys.back().get()).get())));
        FollowExtract(from.get(), roles.back().get(), TRUE, &r);
    }
    char *cache;
    size_t size;
    ASSERT_EQ(KeyLocator_ExportKeyCache(from.get(), &cache, &size), KEYLOC_SUCCESS);
    EXPECT_EQ(size, strlen(cache) + 1);

    StatePtr to = NewState();
    ASSERT_EQ(KeyLocator_ImportKeyCache(to.get(), cache, size), KEYLOC_SUCCESS);
    for (int i = 0; i < 3; i++) {
        KeyPtr k = FollowExtract(to.get(), roles[i].get(), TRUE, nullptr);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(KeyBytes(k.get()), KeyBytes(keys[i].get()));
    }
    // Same order: the most recent entry first.
    CryptoDict *dict;
    ASSERT_EQ(CryptoDict_CreateAndImport(cache, size - 1, &dict), CRYPTO_ERROR_SUCCESS);
    EXPECT_STREQ(CryptoDict_Get(dict, "size"), "3");
    EXPECT_STREQ(CryptoDict_Get(dict, "uniqueId0"), roles[2]->u.kli->uniqueId);
    CryptoDict_Free(dict);
    Crypto_Free(cache, size);

    StatePtr disabled = NewState(nullptr, false);
    EXPECT_EQ(KeyLocator_ExportKeyCache(disabled.get(), &cache, &size), KEYLOC_CACHE_NOT_ENABLED);
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(KeyLocator_ImportKeyCache(disabled.get(), "size=0", 7), KEYLOC_CACHE_NOT_ENABLED);
}

TEST(KeyLocatorCache, BadExportedCachesLeaveItEmpty)
{
    KeyPtr key = NewKey();
    char *keyText;
    size_t keyTextSize;
    char *password = KeyLocatorWrapPassword();
    ASSERT_EQ(CryptoKey_Export(key.get(), password, &keyText, &keyTextSize), CRYPTO_ERROR_SUCCESS);
    Crypto_FreeString(password);
    CryptoDict *dict;
    CryptoDict_Create(&dict);
    CryptoDict_SetBase64(dict, "k", (const uint8 *)keyText, keyTextSize);
    std::string expKey = CryptoDict_Get(dict, "k");
    CryptoDict_Free(dict);
    Crypto_Free(keyText, keyTextSize);

    std::string fiftyOne = "size=51";
    for (int i = 0; i < 51; i++) {
        fiftyOne += ":uniqueId" + std::to_string(i) + "=id" + std::to_string(i) + ":expKey" +
                    std::to_string(i) + "=" + expKey;
    }
    struct {
        const char *what;
        std::string text;
        KeyLocError expected;
    } cases[] = {
        {"size 51", fiftyOne, KEYLOC_BAD_EXPORTED_CACHE},
        {"no size", "uniqueId0=a:expKey0=" + expKey, KEYLOC_BAD_EXPORTED_CACHE},
        {"size not a number", "size=two", KEYLOC_BAD_EXPORTED_CACHE},
        {"missing id", "size=2:uniqueId0=a:expKey0=" + expKey + ":expKey1=" + expKey,
         KEYLOC_BAD_EXPORTED_CACHE},
        {"missing key", "size=1:uniqueId0=a", KEYLOC_BAD_EXPORTED_CACHE},
        {"key that is no key", "size=1:uniqueId0=a:expKey0=aGVsbG8%3d", KEYLOC_CRYPTO_FAILED},
        {"same id twice", "size=2:uniqueId0=a:expKey0=" + expKey + ":uniqueId1=A:expKey1=" + expKey,
         KEYLOC_CACHE_COLLISION},
        {"empty", "size=0", KEYLOC_SUCCESS},
    };
    LocatorPtr role = Role(KEYLOCATOR_ROLE_SERVER);
    for (const auto &c : cases) {
        StatePtr state = NewState();
        // A first entry that every import replaces.
        KeyLocatorLockState(state.get());
        KeyLocatorAddCacheEntry(state.get(), role->u.kli->uniqueId, key.get());
        KeyLocatorUnlockState(state.get());
        EXPECT_EQ(KeyLocator_ImportKeyCache(state.get(), c.text.c_str(), c.text.size() + 1),
                  c.expected)
            << c.what;
        EXPECT_EQ(state->keyCacheSize, 0) << c.what;
    }
}

// Threads share one state: the cache stays consistent under its lock.
TEST(KeyLocatorCache, SharedBetweenThreads)
{
    KeyPtr key = NewKey();
    std::string leafText = Export(Leaf(key.get()).get());
    StatePtr state = NewState();
    std::vector<LocatorPtr> roles;
    for (int i = 0; i < 8; i++) {
        roles.push_back(Role(KEYLOCATOR_ROLE_SERVER));
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            Responder r(Answering("", leafText));
            for (int round = 0; round < 2; round++) {
                for (auto &role : roles) {
                    CryptoKey *k = nullptr;
                    if (KeyLocator_FollowExtract(state.get(), role.get(), TRUE, Responder::Callback,
                                                 &r, &k) != KEYLOC_SUCCESS) {
                        failures++;
                    }
                    CryptoKey_Free(k);
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(state->keyCacheSize, 8);
}

}  // namespace

TEST(KeyLocatorCacheDeathTest, CacheOperationsRunUnderTheStateLock)
{
    Panic_SetCoreDumpOnPanic(FALSE);
    ombrix::test::LogToStderr();  // where the failed assertion is told
    KeyPtr key = NewKey();
    StatePtr state = NewState();
    EXPECT_EXIT(KeyLocatorFindCacheEntry(state.get(), "abc"), testing::ExitedWithCode(255),
                "NOT_IMPLEMENTED .*keyLocatorFollow\\.cc");
    EXPECT_EXIT(KeyLocatorAddCacheEntry(state.get(), "abc", key.get()),
                testing::ExitedWithCode(255), "NOT_IMPLEMENTED .*keyLocatorFollow\\.cc");
    EXPECT_EXIT(KeyLocatorClearCache(state.get()), testing::ExitedWithCode(255),
                "NOT_IMPLEMENTED .*keyLocatorFollow\\.cc");
}
