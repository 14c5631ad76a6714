// Opening first-release configurations: their key locators (directory, script, obfuscation
// role) and the backup configuration a password change left behind.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "koru.h"
#include "log.h"
#include "obfuskey.h"
#include "policyAuth.h"
#include "policyLegacy.h"
#include "util.h"
#include "vmEncryptor.h"

namespace {

// The exported leaf locator of the current VM's obfuscation key.
Bool ObfuscationKeyText(char **text)
{
    static const char kName[] = "PolicyLegacyGetObfuscationKey";
    char *vmPath = NULL;
    CryptoKey *key = NULL;
    if (!KORU_GetPath(KORU_PATH_VM, &vmPath) || !Obfuskey_LoadKey(vmPath, &key)) {
        Log("%s: Could not retrieve obfuskey: %s\n", kName, vmPath != NULL ? vmPath : "");
        free(vmPath);
        return FALSE;
    }
    free(vmPath);
    KeyLocator *leaf = NULL;
    Bool ok = FALSE;
    if (KeyLocator_CreateLeaf(key, &leaf) != KEYLOC_SUCCESS) {
        Log("%s: Could not create leaf keylocator.\n", kName);
    } else if (KeyLocator_Export(leaf, text) != KEYLOC_SUCCESS) {
        Log("%s: Could not export keylocator.\n", kName);
    } else {
        ok = TRUE;
    }
    KeyLocator_Destroy(leaf);
    CryptoKey_Free(key);
    return ok;
}

Bool ScriptKeyText(PolicyState *state, KeyLocatorScriptParams *script, char **text)
{
    std::string digest;
    if (script->signature != NULL) {
        digest.assign((const char *)script->signature,
                      strnlen((const char *)script->signature, script->signatureSize));
    }
    PolicyError err = PolicyLegacyGetScriptKey(state, script->relPath, digest.c_str(), text);
    if (err != POLICY_ERROR_NONE) {
        Log("PolicyLegacyKeyLocatorCallback: Could not get script key, error = %d", err);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

Bool PolicyLegacyKeyLocatorCallback(KeyLocatorState *keyLocatorState, void *context,
                                    KeyLocatorIndirect *kli, uint8 **data, size_t *size)
{
    (void)keyLocatorState;
    PolicyState *state = (PolicyState *)context;
    char *text = NULL;
    Bool ok = FALSE;
    switch (kli->type) {
    case KEYLOCATOR_TYPE_LDAP: {
        PolicyError err = PolicyLegacyGetLdapKey(state, kli->u.ldap.server, kli->u.ldap.domain,
                                                 kli->u.ldap.port, kli->u.ldap.useSSL,
                                                 kli->u.ldap.path, &text);
        ok = err == POLICY_ERROR_NONE;
        if (!ok) {
            Log("PolicyLegacyKeyLocatorCallback: Could not get LDAP key, error = %d", err);
        }
        break;
    }
    case KEYLOCATOR_TYPE_SCRIPT:
        ok = ScriptKeyText(state, &kli->u.script, &text);
        break;
    case KEYLOCATOR_TYPE_ROLE:
        if (kli->u.role == KEYLOCATOR_ROLE_OBFUSCATION) {
            ok = ObfuscationKeyText(&text);
        } else {
            Log("PolicyLegacyKeyLocatorCallback: Unsupported role %d seen\n", (int)kli->u.role);
        }
        break;
    case KEYLOCATOR_TYPE_PASSPHRASE:
        break;  // served by a passphrase ring
    default:
        Log("PolicyLegacyKeyLocatorCallback: Unsupported key type %d seen\n", (int)kli->type);
        break;
    }
    if (!ok) {
        free(text);
        return FALSE;
    }
    *data = (uint8 *)text;
    *size = strlen(text);
    return TRUE;
}

namespace {

// Loads and unlocks path with the locator state and ring (either may be NULL).
Dictionary *LoadUnlocked(const char *path, KeyLocatorState *keyLocatorState,
                         KeySafeUserRing *ring)
{
    Dictionary *dict = Dictionary_Create();
    if (!Dictionary_LoadAndUnlock(dict, path, keyLocatorState, ring, 0)) {
        Dictionary_Free(dict);
        return NULL;
    }
    return dict;
}

Bool IsPassword(const PolicyAuthInfo *info)
{
    return info != NULL && info->kind == POLICY_AUTHENTICATION_PASSWORD && info->text1 != NULL;
}

// The legacy locator state's cached keys go to the caller's state.
PolicyError HandOverKeyCache(KeyLocatorState *from, KeyLocatorState *to)
{
    static const char kName[] = "PolicyLegacyAuthenticateMVM";
    char *cache = NULL;
    size_t size = 0;
    KeyLocError err = KeyLocator_ExportKeyCache(from, &cache, &size);
    if (err != KEYLOC_SUCCESS) {
        Log("%s: Error exporting keycache, klError = %d", kName, err);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    err = KeyLocator_ImportKeyCache(to, cache, size);
    Crypto_Free(cache, size);
    if (err != KEYLOC_SUCCESS) {
        Log("%s: Error importing keycache, klError = %d", kName, err);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

}  // namespace

PolicyError PolicyLegacyAuthenticateMVM(PolicyState *state, const char *configPath,
                                        const PolicyAuthInfo *authInfo,
                                        KeyLocatorState *keyLocatorState)
{
    static const char kName[] = "PolicyLegacyAuthenticateMVM";
    if (state == NULL || configPath == NULL || authInfo == NULL || keyLocatorState == NULL) {
        Log("%s: Invalid args.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    KeyLocatorState *legacy = NULL;
    if (!KeyLocator_AllocState(PolicyLegacyKeyLocatorCallback, state, &legacy) ||
        KeyLocator_EnableKeyCache(legacy) != KEYLOC_SUCCESS) {
        Log("%s: Could not allocate keylocator state.\n", kName);
        KeyLocator_FreeState(legacy);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    PolicyError err = POLICY_ERROR_NONE;
    Dictionary *config = LoadUnlocked(configPath, legacy, NULL);
    if (config == NULL) {
        KeySafeUserRing *ring = NULL;
        if (!IsPassword(authInfo)) {
            err = POLICY_ERROR_CRYPTO_FAILURE;
        } else if ((err = PolicyLegacyGetPassphraseRing(authInfo->text1, legacy, &ring)) !=
                   POLICY_ERROR_NONE) {
            Log("%s: Could not get passphrase ring.\n", kName);
        } else if ((config = LoadUnlocked(configPath, legacy, ring)) == NULL) {
            err = POLICY_ERROR_REENTER_AUTH;
        }
        KeySafeUserRing_Destroy(ring);
    }
    if (err == POLICY_ERROR_NONE && !PolicyLegacyUpdateMasterID(state, config, configPath)) {
        Log("%s: Could not update master ID.\n", kName);
        err = POLICY_ERROR_FILE_FAILURE;
    }
    if (err == POLICY_ERROR_NONE) {
        err = HandOverKeyCache(legacy, keyLocatorState);
    }
    if (config != NULL) {
        Dictionary_Free(config);
    }
    KeyLocator_FreeState(legacy);
    return err;
}

namespace {

const char kBackup[] = "PolicyLegacyHandleBackupConfig";

// Records the master id in the backup unlocked with ring, and hands out a copy of the ring.
PolicyError TakeBackup(PolicyState *state, Dictionary *backup, const char *backupPath,
                       KeySafeUserRing *ring, const char *failure, KeySafeUserRing **out)
{
    if (!PolicyLegacyUpdateMasterID(state, backup, backupPath)) {
        Log("%s", failure);
        return POLICY_ERROR_FILE_FAILURE;
    }
    KeySafeError ke = KeySafeUserRing_Clone(ring, out);
    if (ke != KEYSAFE_SUCCESS) {
        *out = NULL;
        Log("%s: Error cloning keyring,ksError = %d\n", kBackup, ke);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

// The backup sealed with a password: the current one, or the old one (then re-sealed for the
// current one).
PolicyError UnlockBackupWithPasswords(PolicyState *state, const char *configPath,
                                      const char *backupPath, KeyLocatorState *keyLocatorState,
                                      const PolicyAuthInfo *authInfo,
                                      const PolicyAuthInfo *oldAuthInfo, KeySafeUserRing **out)
{
    KeySafeUserRing *current = NULL;
    KeySafeUserRing *old = NULL;
    PolicyError err = PolicyLegacyGetPassphraseRing(authInfo->text1, keyLocatorState, &current);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not get passphrase ring.\n", kBackup);
        return err;
    }
    Dictionary *config = LoadUnlocked(configPath, keyLocatorState, current);
    if (config == NULL) {
        err = POLICY_ERROR_REENTER_AUTH;
    } else {
        Dictionary_Free(config);
        if (IsPassword(oldAuthInfo)) {
            // A state of its own: the old password's key must not come from the caller's
            // cache, which holds the current one.
            KeyLocatorState *scratch = NULL;
            err = KeyLocator_AllocState(NULL, NULL, &scratch)
                      ? PolicyLegacyGetPassphraseRing(oldAuthInfo->text1, scratch, &old)
                      : POLICY_ERROR_CRYPTO_FAILURE;
            KeyLocator_FreeState(scratch);
        }
    }
    Dictionary *backup = NULL;
    if (err == POLICY_ERROR_NONE && (backup = LoadUnlocked(backupPath, NULL, current)) != NULL) {
        err = TakeBackup(state, backup, backupPath, current,
                         "PolicyLegacyHandleBackupConfig: Could not update master ID in bkp "
                         "config.\n",
                         out);
    } else if (err == POLICY_ERROR_NONE) {
        backup = old != NULL ? LoadUnlocked(backupPath, NULL, old) : NULL;
        if (backup == NULL) {
            err = POLICY_ERROR_NEED_ORIGINAL_PASSWORD;
        } else {
            err = TakeBackup(state, backup, backupPath, old,
                             "PolicyLegacyHandleBackupConfig: Could not update master ID inbkp "
                             "config.\n",
                             out);
            if (err == POLICY_ERROR_NONE &&
                VMEncryptor_SetAuthenticationKeys(backupPath, NULL, old, current) !=
                    VMENCRYPTOR_SUCCESS) {
                Log("%s: Could not rekey the backup config file.\n", kBackup);
                KeySafeUserRing_Destroy(*out);
                *out = NULL;
                err = POLICY_ERROR_CRYPTO_FAILURE;
            }
        }
    }
    if (backup != NULL) {
        Dictionary_Free(backup);
    }
    KeySafeUserRing_Destroy(current);
    KeySafeUserRing_Destroy(old);
    return err;
}

}  // namespace

PolicyError PolicyLegacyHandleBackupConfig(PolicyState *state, const char *configPath,
                                           const char *backupPath,
                                           KeyLocatorState *keyLocatorState,
                                           const PolicyAuthInfo *authInfo,
                                           const PolicyAuthInfo *oldAuthInfo,
                                           KeySafeUserRing **ring)
{
    if (ring != NULL) {
        *ring = NULL;
    }
    if (state == NULL || configPath == NULL || backupPath == NULL || authInfo == NULL ||
        keyLocatorState == NULL || ring == NULL) {
        Log("%s: Could not validate arguments.\n", kBackup);
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (!File_Exists(backupPath)) {
        return POLICY_ERROR_NONE;
    }
    Dictionary *backup = Dictionary_Create();
    if (!Dictionary_Load(backup, backupPath, 0)) {
        Log("%s: Could not load %s", kBackup, backupPath);
        Dictionary_Free(backup);
        return POLICY_ERROR_FILE_FAILURE;
    }
    PolicyError err = POLICY_ERROR_NONE;
    if (Dictionary_Unlock(backup, keyLocatorState, NULL, 0)) {
        if (!PolicyLegacyUpdateMasterID(state, backup, backupPath)) {
            Log("%s: Could not update master ID in bkp config.\n", kBackup);
            err = POLICY_ERROR_FILE_FAILURE;
        }
    } else if (!IsPassword(authInfo)) {
        Log("%s: Could not unlock bkp config.\n", kBackup);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else {
        err = UnlockBackupWithPasswords(state, configPath, backupPath, keyLocatorState, authInfo,
                                        oldAuthInfo, ring);
    }
    Dictionary_Free(backup);
    return err;
}
