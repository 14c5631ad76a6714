#include "policyLegacy.h"

#include <stdlib.h>
#include <string.h>

#include <stdio.h>

#include "base64.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "cryptoPass2Key.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "policyFile.h"
#include "policyImgCust.h"
#include "policyInt.h"
#include "policyScript.h"
#include "util.h"
#include "vmLdap.h"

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

namespace {

const char kScriptKey[] = "PolicyLegacyGetScriptKey";

// TRUE when the file's SHA-1 digest equals the Base64-decoded digest text, length included.
Bool ScriptMatchesDigest(const char *path, const char *digestText)
{
    static const char kName[] = "PolicyLegacyScriptCheckSecurity";
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        Log("%s: Could not open file at %s\n", kName, path);
        return FALSE;
    }
    const CryptoHash *sha1 = NULL;
    CryptoHashState *hash = NULL;
    if (CryptoHash_FromString("SHA-1", &sha1) == CRYPTO_ERROR_SUCCESS) {
        hash = CryptoHashState_Create(sha1);
    }
    uint8 digest[20] = {0};
    Bool hashed = hash != NULL;
    if (hashed) {
        uint8 block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof block, file)) > 0) {
            CryptoHashState_Process(hash, block, n);
        }
        hashed = !ferror(file) &&
                 CryptoHashState_Finish(hash, digest, sizeof digest) == CRYPTO_ERROR_SUCCESS;
    }
    fclose(file);
    uint8 *expected = NULL;
    size_t expectedSize = 0;
    Bool matches = hashed && Base64_EasyDecode(digestText, &expected, &expectedSize) &&
                   expectedSize == sizeof digest && memcmp(expected, digest, sizeof digest) == 0;
    free(expected);
    if (!matches) {
        Log("%s: Security check failed for script at: %s\n", kName, path);
    }
    return matches;
}

// Runs the command with the engine's script environment; its whole output in *output.
PolicyError RunLegacyScript(PolicyState *state, const char *command, int timeoutSeconds,
                            char **output, size_t *length)
{
    PolicyScriptEnvVar *env = NULL;
    size_t envCount = 0;
    PolicyError err = PolicyScriptBuildEnvironment(state, &env, &envCount);
    if (err == POLICY_ERROR_NONE) {
        err = PolicyScriptHostRun(command, timeoutSeconds < 0 ? -1 : timeoutSeconds * 1000, env,
                                  envCount, output, length);
        PolicyScriptFreeEnvironment(env, envCount);
    }
    if (err != POLICY_ERROR_NONE || *length == 0) {
        Log("%s: Script didn't run succ1essfully.\n", kScriptKey);
        PolicyZeroFreeBytes(*output, *length);
        *output = NULL;
        return POLICY_ERROR_SCRIPT_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

// The exported text of a leaf key locator holding key.
PolicyError ExportLeaf(CryptoKey *key, const char *name, char **text)
{
    KeyLocator *leaf = NULL;
    if (KeyLocator_CreateLeaf(key, &leaf) != KEYLOC_SUCCESS) {
        Log("%s: Could not create leaf keylocator.\n", name);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    KeyLocError err = KeyLocator_Export(leaf, text);
    KeyLocator_Destroy(leaf);
    if (err != KEYLOC_SUCCESS) {
        *text = NULL;
        Log("%s: Could not export keylocator.\n", name);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

}  // namespace

PolicyError PolicyLegacyGetScriptKey(PolicyState *state, const char *params,
                                     const char *digestText, char **keyLocatorText)
{
    if (state == NULL || params == NULL || digestText == NULL || keyLocatorText == NULL) {
        Log("%s: Invalid args.\n", kScriptKey);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *keyLocatorText = NULL;
    char *copy = strdup(params);
    int count = 0;
    char **fields = Util_SeparateStrings(copy, &count);
    free(copy);
    PolicyError err = POLICY_ERROR_NONE;
    int timeout = 10;
    if (count != 3) {
        Log("%s: Timeout is not included in keylocator\n", kScriptKey);
    } else {
        timeout = atoi(fields[2]);
    }
    char *output = NULL;
    size_t length = 0;
    if (count < 2) {
        Log("%s: Invalid args.\n", kScriptKey);
        err = POLICY_ERROR_INVALID_ARGS;
    } else if (!ScriptMatchesDigest(fields[0], digestText)) {
        Log("%s: Script %s failed hash check.\n", kScriptKey, fields[0]);
        err = POLICY_ERROR_SIG_FAILURE;
    } else {
        err = RunLegacyScript(state, fields[1], timeout, &output, &length);
    }
    CryptoKey *key = NULL;
    if (err == POLICY_ERROR_NONE) {
        err = PolicyDeriveKey((const uint8 *)output, length, POLICY_LEGACY_SCRIPT_SALT_SETTING,
                              &key);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not make key.\n", kScriptKey);
        }
    }
    PolicyZeroFreeBytes(output, length);
    if (err == POLICY_ERROR_NONE) {
        err = ExportLeaf(key, kScriptKey, keyLocatorText);
    }
    CryptoKey_Free(key);
    for (int i = 0; i < count; i++) {
        free(fields[i]);
    }
    free(fields);
    return err;
}

PolicyError PolicyLegacyGetLdapKey(PolicyState *state, const char *server, const char *domain,
                                   uint32 port, Bool useSSL, const char *keyName,
                                   char **keyLocatorText)
{
    if (state == NULL || keyName == NULL || keyLocatorText == NULL) {
        Log("PolicyLegacyGetLdapRing: Invalid args.\n");
        return POLICY_ERROR_INVALID_ARGS;
    }
    *keyLocatorText = NULL;
    VMLdap *handle = NULL;
    if (VMLdap_Connect(server, domain, port, useSSL, NULL, &handle) != VMLDAP_SUCCESS) {
        Log("PolicyLegacyGetLdapKey: Could not connect to ldap server.\n");
        return POLICY_ERROR_LDAP_FAILURE;
    }
    VMLdapResult result = VMLdap_GetKey(handle, keyName, keyLocatorText);
    VMLdap_Close(handle);
    if (result != VMLDAP_SUCCESS) {
        Log("PolicyLegacyGetLdapKey: Could not get key from ldap server.\n");
        return POLICY_ERROR_LDAP_FAILURE;
    }
    return POLICY_ERROR_NONE;
}
