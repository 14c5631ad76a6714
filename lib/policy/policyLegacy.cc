#include "policyLegacy.h"

#include <stdlib.h>
#include <string.h>

#include "cryptoPass2Key.h"
#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "keySafe.h"
#include "log.h"
#include "policyFile.h"
#include "policyImgCust.h"

enum {
    PROP_MASTER_ID = 0,
    PROP_CURRENT_AUTH = 11,
    PROP_REVERT_TO_INSTALL = 89,
    PROP_POLICIES_FINALIZED = 91,
    PROP_COMPRESSED = 109,
    PROP_DEPLOYED_DISK_FORMAT = 110,
    PROP_NEEDS_UPGRADE = 134,
};

namespace {

const char kMigrate[] = "PolicyLegacyMigrateFields";

// The authentication type of the legacy locator text; NULL for a text outside the table.
const char *LegacyAuthType(Dictionary *legacy, const char *locator)
{
    Bool encrypted = Dict_GetBool(legacy, FALSE, "encryption.encrypted");
    Bool configProtected = Dict_GetBool(legacy, FALSE, "encryption.configProtected");
    if ((!encrypted && !configProtected) || locator[0] == '\0') {
        return "none";
    }
    static const struct {
        const char *locator;
        const char *type;
    } kTypes[] = {{"explicit", "password"}, {"script", "script"}, {"ldap", "none"}};
    for (const auto &t : kTypes) {
        if (strcmp(locator, t.locator) == 0) {
            return t.type;
        }
    }
    Log("%s: Saw unknown legacy auth type!\n", kMigrate);
    return NULL;
}

// Loads and unlocks the legacy file; its authentication type in *type.
PolicyError ReadLegacyFile(const char *legacyPath, KeyLocatorState *keyLocatorState,
                           KeySafeUserRing *ring, const char **type)
{
    Dictionary *legacy = Dictionary_Create();
    PolicyError err = POLICY_ERROR_NONE;
    char *locator = NULL;
    if (!Dictionary_Load(legacy, legacyPath, 0)) {
        Log("%s: Could not load legacy policy file.\n", kMigrate);
        err = POLICY_ERROR_FILE_FAILURE;
    } else if (!Dictionary_IsEncrypted(legacy)) {
        Log("%s: Legacy policy file is in the clear!\n", kMigrate);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if (!Dictionary_Unlock(legacy, keyLocatorState, ring, 0)) {
        Log("%s: Could not unlock legacy policy file.\n", kMigrate);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if (Dict_GetLong(legacy, 0, "support.version") != 1) {
        Log("%s: Legacy file was not KORU 1.x!\n", kMigrate);
        err = POLICY_ERROR_INVALID_DATA;
    } else if ((locator = Dict_GetString(legacy, NULL, "authentication.keyLocator")) == NULL) {
        Log("%s: Could not get authentication type.\n", kMigrate);
        err = POLICY_ERROR_INVALID_DATA;
    } else if ((*type = LegacyAuthType(legacy, locator)) == NULL) {
        // An unknown locator is refused, not fatal.
        err = POLICY_ERROR_INVALID_DATA;
    }
    free(locator);
    Dictionary_Free(legacy);
    return err;
}

}  // namespace

PolicyError PolicyLegacyMigrateFields(PolicyState *state, const char *legacyPath,
                                      KeyLocatorState *keyLocatorState, KeySafeUserRing *ring)
{
    if (state == NULL || legacyPath == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    const char *type = NULL;
    PolicyError err = ReadLegacyFile(legacyPath, keyLocatorState, ring, &type);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    err = Policy_SetProperties(state, PROP_NEEDS_UPGRADE, TRUE, PROP_CURRENT_AUTH, type,
                               PROP_POLICIES_FINALIZED, TRUE, PROP_REVERT_TO_INSTALL, FALSE,
                               PROP_COMPRESSED, FALSE, PROP_DEPLOYED_DISK_FORMAT, "flat",
                               POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not set the legacy fields.\n", kMigrate);
        return err;
    }
    if (!PolicyImcSetRequiredFlag(state, FALSE)) {
        Log("%s: Could not unset instance cust flag.\n", kMigrate);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    err = Policy_SavePolicyFile(state);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not save the policy file.\n", kMigrate);
    }
    return err;
}

Bool PolicyLegacyUpdateMasterID(PolicyState *state, Dictionary *config, const char *configPath)
{
    char *masterId = NULL;
    if (Policy_GetProperties(state, PROP_MASTER_ID, &masterId, POLICY_PROP_END) !=
            POLICY_ERROR_NONE ||
        masterId == NULL) {
        Log("PolicyLegacyUpdateMasterID: Could not get master id.\n");
        free(masterId);
        return FALSE;
    }
    Dict_SetString(config, masterId, "policy.vm.mvmtid");
    free(masterId);
    if (!Dictionary_Write(config, configPath)) {
        Log("PolicyLegacyUpdateMasterID: Could not write the config file.\n");
        return FALSE;
    }
    return TRUE;
}

PolicyError PolicyLegacyGetPassphraseRing(const char *passphrase,
                                          KeyLocatorState *keyLocatorState,
                                          KeySafeUserRing **ring)
{
    static const char kName[] = "PolicyLegacyGetPassphraseRing";
    if (passphrase == NULL || ring == NULL || keyLocatorState == NULL) {
        Log("%s: Invalid args.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *ring = NULL;
    char *keyText = NULL;
    if (Crypto_PassphraseToKeyString((const uint8 *)passphrase, strlen(passphrase), &keyText) !=
        CRYPTO_ERROR_SUCCESS) {
        Log("%s: Error mangling passphrase.\n", kName);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    PolicyError err = POLICY_ERROR_NONE;
    if (KeySafeUserRing_Create(ring) != KEYSAFE_SUCCESS) {
        *ring = NULL;
        Log("%s: Error creeating keyring.\n", kName);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if (KeySafeUserRing_AddPassphraseWithCaching(*ring, keyText, "AES-128",
                                                        keyLocatorState) != KEYSAFE_SUCCESS) {
        Log("%s: Could not add passphrase to keyring.\n", kName);
        KeySafeUserRing_Destroy(*ring);
        *ring = NULL;
        err = POLICY_ERROR_CRYPTO_FAILURE;
    }
    Crypto_FreeString(keyText);
    return err;
}
