/*
 * Checks how key material and crypto settings stored as text in a VM's tree become key objects,
 * and how unusable ones are refused. The locator callback is called directly, without host
 * services. The other tests start the services, write nodes by hand below a root for which no VM
 * is managed, and call the function that reads them. Results come back through out parameters,
 * often preset to junk to show that the call overwrites them, and the test frees the objects it
 * receives.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "crypto.h"
#include "encryption.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "logCapture.h"
#include "vmhsFixture.h"

namespace {

using ombrix::test::LogCapture;

TEST(VMHSKeyLocatorCallback, RefusesLocatorsItCannotServe)
{
    // The role counts only for the two ROLE entries and is 0 elsewhere. Each refusal must log its
    // own line, and the fallback texts carry the number of the role or type, as in "Unsupported
    // key type 2 seen".
    const struct {
        KeyLocatorType type;
        int role;
        const char *line;
    } cases[] = {
        {KEYLOCATOR_TYPE_PASSPHRASE, 0, "Old password keyLocator encountered"},
        {KEYLOCATOR_TYPE_LDAP, 0, "Old LDAP keyLocator encountered"},
        {KEYLOCATOR_TYPE_SCRIPT, 0, "Old script keyLocator encountered"},
        {KEYLOCATOR_TYPE_ROLE, KEYLOCATOR_ROLE_SERVER, "\"server\" keyLocator encountered"},
        {KEYLOCATOR_TYPE_ROLE, KEYLOCATOR_ROLE_ADMIN_IDENT, "Unsupported role 1 seen"},
        {KEYLOCATOR_TYPE_KEY, 0, "Unsupported key type 2 seen"},
    };
    for (const auto &c : cases) {
        // A new capture for each case, so that a line logged by an earlier one cannot satisfy the
        // search.
        LogCapture log;
        KeyLocatorIndirect kli = {};
        kli.type = c.type;
        kli.u.role = (KeyLocatorRole)c.role;
        // Both outputs start with leftovers, since a refusal must clear them and not just return
        // FALSE.
        uint8 *out = (uint8 *)"stale";
        size_t size = 5;
        EXPECT_FALSE(VMHSKeyLocatorCallback(NULL, NULL, &kli, &out, &size)) << c.line;
        EXPECT_EQ(nullptr, out) << c.line;
        EXPECT_EQ(0u, size) << c.line;
        EXPECT_NE(std::string::npos, log.text().find(c.line)) << log.text();
    }
}

class VMHSKeysTest : public VMHSTest {
protected:
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
        root = "/vm/#0123456789abcdef/";
    }
    // An exported AES key set as the VM's data-file key.
    void SetDataFileKey()
    {
        const CryptoCipher *cipher = NULL;
        ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &cipher));
        CryptoKey *key = NULL;
        ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
        char *text = NULL;
        size_t size = 0;
        ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(key, NULL, &text, &size));
        CryptoKey_Free(key);
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (root + "rux/cfgState/val/dataFileKey").c_str(), text));
        free(text);
    }
    std::string root;
};

TEST_F(VMHSKeysTest, DataFileKeyNeedsAnOutputAndAKey)
{
    // The value 1 only marks the pointers as not NULL; nothing may follow them.
    CryptoKey *key = (CryptoKey *)1;
    KeySafeUserRing *ring = (KeySafeUserRing *)1;
    // Asking for neither the key nor the ring is an error. A VM without a data-file key is not:
    // that call succeeds and sets both outputs to NULL.
    EXPECT_EQ(DUDO_E_FAIL, VMHSVMGetDataFileKey(ctx, root.c_str(), NULL, NULL));
    EXPECT_EQ(DUDO_S_OK, VMHSVMGetDataFileKey(ctx, root.c_str(), &key, &ring));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(nullptr, ring);
}

TEST_F(VMHSKeysTest, DataFileKeyMakesARing)
{
    SetDataFileKey();
    CryptoKey *key = NULL;
    KeySafeUserRing *ring = NULL;
    ASSERT_EQ(DUDO_S_OK, VMHSVMGetDataFileKey(ctx, root.c_str(), &key, &ring));
    EXPECT_NE(nullptr, key);
    ASSERT_NE(nullptr, ring);
    EXPECT_EQ(1u, KeySafeUserRing_GetNumKeys(ring));
    CryptoKey_Free(key);
    KeySafeUserRing_Destroy(ring);

    // The only key is the data-file key, so the parents' ring comes back as NULL and the full ring
    // holds exactly one key.
    KeySafeUserRing *parents = (KeySafeUserRing *)1;
    KeySafeUserRing *full = NULL;
    ASSERT_EQ(DUDO_S_OK, VMHSVMGetKeyRing(ctx, root.c_str(), &parents, &full));
    EXPECT_EQ(nullptr, parents);
    ASSERT_NE(nullptr, full);
    EXPECT_EQ(1u, KeySafeUserRing_GetNumKeys(full));
    KeySafeUserRing_Destroy(full);
}

TEST_F(VMHSKeysTest, AnUnreadableKeyFails)
{
    ASSERT_EQ(DUDO_S_OK,
              Dudo_Set(ctx, (root + "rux/cfgState/val/dataFileKey").c_str(), "not a key"));
    // A stored text that is no key fails, unlike a missing one, and the ring is cleared even
    // though the key output was not asked for.
    KeySafeUserRing *ring = (KeySafeUserRing *)1;
    EXPECT_EQ(DUDO_E_FAIL, VMHSVMGetDataFileKey(ctx, root.c_str(), NULL, &ring));
    EXPECT_EQ(nullptr, ring);
}

TEST_F(VMHSKeysTest, AKeyLocatorStateStartsFromTheCache)
{
    KeyLocatorState *state = NULL;
    ASSERT_EQ(DUDO_S_OK, VMHSVMGetKeyLocatorState(ctx, root.c_str(), &state));
    ASSERT_NE(nullptr, state);
    KeyLocator_FreeState(state);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (root + "keyLocatorCache").c_str(), "garbage"));
    // Without a cache the first call made a fresh state. Here the variable still holds the address
    // of the state freed above, so the failing call must reset it to NULL, or a caller could free
    // it twice.
    EXPECT_EQ(DUDO_E_FAIL, VMHSVMGetKeyLocatorState(ctx, root.c_str(), &state));
    EXPECT_EQ(nullptr, state);
}

TEST_F(VMHSKeysTest, ANewDiskFollowsTheCryptoStateAndTheDataFileKey)
{
    const struct {
        const char *cryptoState;  // NULL: unset
        bool dataFileKey;
        bool encryptData;
        bool encryptDescriptor;
    } cases[] = {
        {NULL, true, false, false},
        {"none", false, false, false},
        {"unheard-of", false, false, false},
        {"obfuscated", true, false, true},
        {"encrypted", false, true, false},
        {"encryptedObfuscated", true, true, true},
    };
    ASSERT_TRUE(DiskLib_Init());
    std::string statePath = root + "rux/cfgState/val/cryptoState";
    std::string keyPath = root + "rux/cfgState/val/dataFileKey";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cryptoState != NULL ? c.cryptoState : "unset");
        // All cases share one tree, so both nodes are cleared first; otherwise the key set for the
        // first case would still be there in the second.
        Dudo_Unset(ctx, statePath.c_str());
        Dudo_Unset(ctx, keyPath.c_str());
        if (c.cryptoState != NULL) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, statePath.c_str(), c.cryptoState));
        }
        if (c.dataFileKey) {
            SetDataFileKey();
        }
        // Both start as TRUE so that a case expecting FALSE passes only if the call writes the
        // flag.
        Bool data = TRUE;
        Bool descriptor = TRUE;
        DiskLibEncryptionParams *params = NULL;
        CryptoKey *key = NULL;
        KeySafeUserRing *ring = NULL;
        ASSERT_EQ(DUDO_S_OK, VMHSVMGetDiskCryptoParams(ctx, root.c_str(), &data, &descriptor,
                                                       &params, &key, &ring));
        EXPECT_EQ(c.encryptData, data == TRUE);
        EXPECT_EQ(c.encryptDescriptor, descriptor == TRUE);
        // Parameters exist as soon as either part is encrypted, but the key is handed out only for
        // the descriptor: "encrypted" gives parameters and no key.
        EXPECT_EQ(c.encryptData || c.encryptDescriptor, params != NULL);
        EXPECT_EQ(c.encryptDescriptor, key != NULL);
        if (params != NULL) {
            EXPECT_EQ(1, params->kind);
            // The parameters point at the very ring returned beside them, not at a copy, so the
            // test releases the parameters first and then the ring, once.
            EXPECT_EQ(ring, params->keyRing);
        }
        DiskLib_EncryptionParamsFree(params);
        CryptoKey_Free(key);
        KeySafeUserRing_Destroy(ring);
    }
}

}  // namespace
