// Reading and writing a managed VM's policy file, its sibling names and crypto levels.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "dudovmcfg.h"
#include "file.h"
#include "keySafe.h"
#include "koru.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyFile.h"
#include "policyInt.h"
#include "policyKeys.h"
#include "str.h"
#include "util.h"
#include "utilMem.h"
#include "utilMisc.h"
#include "vm_assert.h"

enum {
    PROP_PKG_CRYPTO = 8,
    PROP_RUNTIME_CRYPTO = 9,
    PROP_NEEDS_RUNTIME_CRYPTO_SETUP = 50,
};

static const char *const kCryptoLevels[] = {"clear", "partial", "encrypted"};

PolicyCryptoLevel PolicyCryptoLevelFromString(const char *text)
{
    for (int level = 0; text != NULL && level < (int)ARRAYSIZE(kCryptoLevels); level++) {
        if (strcasecmp(text, kCryptoLevels[level]) == 0) {
            return (PolicyCryptoLevel)level;
        }
    }
    return POLICY_CRYPTO_INVALID;
}

const char *PolicyCryptoLevelToString(PolicyCryptoLevel level)
{
    if (level < 0 || level >= (int)ARRAYSIZE(kCryptoLevels)) {
        NOT_REACHED();
    }
    return kCryptoLevels[level];
}

// The level of a property text; a text outside the table is refused.
static PolicyError LevelOf(const char *name, int id, const char *text, PolicyCryptoLevel *level)
{
    *level = PolicyCryptoLevelFromString(text);
    if (*level == POLICY_CRYPTO_INVALID) {
        Log("%s: crypto level of property %d is not one of the known levels.\n", name, id);
        return POLICY_ERROR_INVALID_DATA;
    }
    return POLICY_ERROR_NONE;
}

PolicyError PolicyGetCurrentCryptoLevels(PolicyState *state, PolicyCryptoLevel *current,
                                         PolicyCryptoLevel *pending)
{
    static const char kName[] = "PolicyGetCurrentCryptoLevels";
    if (state == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *pkgText = NULL;
    char *runtimeText = NULL;
    uint8 needsSetup = 0;
    PolicyError err = Policy_GetProperties(state, PROP_PKG_CRYPTO, &pkgText, PROP_RUNTIME_CRYPTO,
                                           &runtimeText, PROP_NEEDS_RUNTIME_CRYPTO_SETUP,
                                           &needsSetup, POLICY_PROP_END);
    PolicyCryptoLevel pkgLevel = POLICY_CRYPTO_INVALID;
    PolicyCryptoLevel runtimeLevel = POLICY_CRYPTO_INVALID;
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting properties: %d.\n", kName, err);
        err = POLICY_ERROR_INVALID_DATA;
    } else {
        err = LevelOf(kName, PROP_RUNTIME_CRYPTO, runtimeText, &runtimeLevel);
        if (err == POLICY_ERROR_NONE && needsSetup) {
            err = LevelOf(kName, PROP_PKG_CRYPTO, pkgText, &pkgLevel);
        }
    }
    free(pkgText);
    free(runtimeText);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    if (current != NULL) {
        *current = runtimeLevel;
    }
    if (pending != NULL) {
        *pending = needsSetup ? pkgLevel : runtimeLevel;
    }
    return POLICY_ERROR_NONE;
}

PolicyError Policy_ReadPolicyFile(PolicyState *state, const char *path, KeyLocatorState *klState,
                                  KeySafeUserRing *ring)
{
    static const char kName[] = "Policy_ReadPolicyFile";
    if (state == NULL || path == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    Dictionary *dict = Dictionary_Create();
    DudoRet ret = DUDO_E_NO_MEMORY;
    if (dict != NULL && !Dictionary_Load(dict, path, 0)) {
        Msg_Reset(FALSE);
        ret = DUDO_E_FILE_NOT_FOUND;
    } else if (dict != NULL) {
        Bool unlocked = Dictionary_Unlock(dict, klState, ring, 0);
        DudoVmCfgUtil_ReadDict(state->ctx, dict, state->basePath, FALSE);
        ret = unlocked ? DUDO_S_OK : DUDO_E_KEY_MISSING;
    }
    // The tree refuses a kind it does not know; left out, it would read as "none".
    const char *unknownKey = NULL;
    for (const char *key :
         {"policySet.authentication.auth", "metadata.currentAuthentication.auth"}) {
        char *kind = dict != NULL ? Dict_GetString(dict, NULL, "%s", key) : NULL;
        if (unknownKey == NULL && kind != NULL &&
            PolicyAuthTypeFromString(kind) == POLICY_AUTHENTICATION_INVALID) {
            Log("%s: unknown authentication kind \"%s\" for %s.\n", kName, kind, key);
            unknownKey = key;
        }
        free(kind);
    }
    Dictionary_Free(dict);
    if (ret < 0) {
        Log("%s: failed to read in policy file: %d.\n", kName, ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    if (unknownKey != NULL) {
        return POLICY_ERROR_INVALID_DATA;
    }
    PolicyError err = PolicyLoadSignatureFile(state, klState, ring);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not load signature file.\n", kName);
    }
    return err;
}

// Nodes kept out of the file: signatures have their own file, customisation secrets stay in
// DUDO, and a server-managed VM gets its resolved values from the server.
static std::vector<const char *> ExcludedNodes(Bool isServerManaged)
{
    std::vector<const char *> filter = {
        "resourceSignatures/",
        "tmpResourceSignatures/",
        "metadata/imgCustData/domainJoinData/DJCredential/username",
        "metadata/imgCustData/domainJoinData/DJCredential/password",
        "metadata/imgCustData/domainJoinData/remoteDJCmdLine",
        "metadata/imgCustData/adminPassword",
        "metadata/imgCustData/imgCustState/",
        "metadata/imgCustData/gosLoginData/gosCredential/username",
        "metadata/imgCustData/gosLoginData/gosCredential/password",
    };
    if (isServerManaged) {
        filter.insert(filter.end(), {"metadata/imgCustData/dynamicValues/",
                                     "metadata/imgCustData/resolvedComputerName",
                                     "metadata/imgCustData/resolvedOwnerName",
                                     "metadata/imgCustData/resolvedMACAddress"});
    }
    filter.push_back(NULL);
    return filter;
}

PolicyError Policy_WritePolicyFile(PolicyState *state, const char *path, KeySafeUserRing *ring)
{
    static const char kName[] = "Policy_WritePolicyFile";
    if (state == NULL || state->basePath == NULL || path == NULL) {
        Log("%s: invalid arguments passed to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyCryptoLevel pending;
    PolicyError err = PolicyGetCurrentCryptoLevels(state, NULL, &pending);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to get current crypto level: %d.\n", kName, err);
        return POLICY_ERROR_INVALID_DATA;
    }
    std::vector<const char *> filter = ExcludedNodes(state->isServerManaged);
    DudoRet ret = DudoVmCfgUtil_WriteFile(state->ctx, state->basePath, path, TRUE, NULL,
                                          pending == POLICY_CRYPTO_CLEAR ? NULL : ring, TRUE,
                                          filter.data());
    if (ret < 0) {
        std::string text = "DUDO error " + std::to_string(ret);
        Log("%s: call to DudoVmCfgUtil_WriteFile failed: %s.\n", kName, text.c_str());
        return POLICY_ERROR_DUDO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

// Writes policyPath under its obfuscation ring and commits it for configPath.
static PolicyError SavePolicyFileAt(PolicyState *state, const char *configPath,
                                    const char *policyPath, const char *name)
{
    KeySafeUserRing *ring = NULL;
    if (!Obfuskey_GetKeyRing(policyPath, &ring)) {
        Log("%s: failed to create obfuscation ring.\n", name);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    PolicyError err = Policy_WritePolicyFile(state, policyPath, ring);
    KeySafeUserRing_Destroy(ring);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: failed to write policy file: %d\n", name, err);
        return err;
    }
    int commit = PolicyCommitPolicyFiles(configPath);
    if (commit != 0) {
        Log("%s: failed commit of policy file.\n", name);
        return commit == 3 ? POLICY_ERROR_FILE_FAILURE : POLICY_ERROR_CRYPTO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

PolicyError Policy_SavePolicyFile(PolicyState *state)
{
    static const char kName[] = "Policy_SavePolicyFile";
    if (state == NULL || !KORU_IsManagedVM(NULL)) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *policyPath = NULL;
    char *configPath = NULL;
    PolicyError err = POLICY_ERROR_OUT_OF_MEMORY;
    if (KORU_GetPath(KORU_PATH_POLICY, &policyPath) && KORU_GetPath(KORU_PATH_VM, &configPath)) {
        err = SavePolicyFileAt(state, configPath, policyPath, kName);
    }
    free(policyPath);
    free(configPath);
    return err;
}

PolicyError Policy_SaveMvdiPolicyFile(PolicyState *state, const char *configPath)
{
    static const char kName[] = "Policy_SaveMvdiPolicyFile";
    if (configPath == NULL) {
        return Policy_SavePolicyFile(state);
    }
    if (state == NULL || !KORU_IsManagedVM(configPath)) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *canonical = Util_GetCanonicalPath(configPath);
    char *policyPath = canonical != NULL ? Util_DeriveFileName(canonical, NULL, "vmpl") : NULL;
    PolicyError err = POLICY_ERROR_OUT_OF_MEMORY;
    if (policyPath != NULL) {
        err = SavePolicyFileAt(state, canonical, policyPath, kName);
    }
    free(policyPath);
    free(canonical);
    return err;
}

PolicyError PolicyGetResourceDirs(PolicyState *state, char **resourceDir, char **savedDir,
                                  char **updateDir)
{
    (void)state;
    char *resources = NULL;
    char *saved = NULL;
    char *update = NULL;
    if (!KORU_GetPath(KORU_PATH_RESOURCES, &resources) ||
        (saved = Util_DeriveFileName(resources, "KORU Resources-sav", NULL)) == NULL ||
        (update = Util_DeriveFileName(resources, "KORU Resources-update", NULL)) == NULL) {
        free(resources);
        free(saved);
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    char **outs[] = {resourceDir, savedDir, updateDir};
    char *values[] = {resources, saved, update};
    for (int i = 0; i < 3; i++) {
        if (outs[i] != NULL) {
            *outs[i] = values[i];
        } else {
            free(values[i]);
        }
    }
    return POLICY_ERROR_NONE;
}

Bool PolicyGetUpdateAndLegacyFileNames(const char *policyPath, char **updatePath,
                                       char **legacyPath)
{
    if (policyPath == NULL) {
        return FALSE;
    }
    // Only a "." of the file name counts: "/vms/a.b/vm" has no extension to cut.
    const char *slash = strrchr(policyPath, '/');
    const char *name = slash != NULL ? slash + 1 : policyPath;
    const char *dot = strrchr(name, '.');
    if (dot == NULL) {
        return FALSE;
    }
    std::string stem(policyPath, dot - policyPath);
    if (updatePath != NULL) {
        *updatePath = Util_SafeStrdup((stem + "-update.vmpl").c_str());
    }
    if (legacyPath != NULL) {
        *legacyPath = Util_SafeStrdup((stem + "-legacy.vmpl").c_str());
    }
    return TRUE;
}

static uint64 FileSystemFreeSpace(const char *folder)
{
    return File_GetFreeSpace(folder, FALSE);
}

uint64 (*PolicyFreeSpaceQuery)(const char *folder) = FileSystemFreeSpace;

// A decimal text of an unsigned 64-bit value and nothing else.
static bool ParseUint64(const char *text, uint64 *value)
{
    if (text[0] < '0' || text[0] > '9') {
        return false;
    }
    char *end;
    errno = 0;
    unsigned long long parsed = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    *value = parsed;
    return true;
}

// The bytes the pending run-time encryption needs, read from the current VM's policy file.
static bool SpaceNeeded(const char *name, uint64 *needed)
{
    char *policyPath = NULL;
    if (!KORU_GetPath(KORU_PATH_POLICY, &policyPath)) {
        Log("%s: could not determine policy file.\n", name);
        return false;
    }
    KeySafeUserRing *ring = NULL;
    Dictionary *dict = Dictionary_Create();
    bool ok = false;
    *needed = 0;
    if (!Obfuskey_GetKeyRing(policyPath, &ring)) {
        Log("%s: could not create obfuscation ring.\n", name);
    } else if (!Dictionary_LoadAndUnlock(dict, policyPath, NULL, ring, 0)) {
        Msg_Reset(FALSE);
        Log("%s: could not load policy dictionary.\n", name);
    } else if (!Dict_GetBool(dict, FALSE, "metadata.needsRuntimeCryptoSetup")) {
        ok = true;
    } else {
        char *text = Dict_GetString(dict, "0", "metadata.spaceNeededToDeploy");
        ok = ParseUint64(text, needed);
        if (!ok) {
            Log("%s: error converting '%s' into an unsigned 64-bit int.\n", name, text);
        }
        free(text);
    }
    Dictionary_Free(dict);
    KeySafeUserRing_Destroy(ring);
    free(policyPath);
    return ok;
}

Bool Policy_NeedToWarnAboutDiskSpace(const char *folder, uint64 *bytesNeeded)
{
    static const char kName[] = "Policy_NeedToWarnAboutDiskSpace";
    if (folder == NULL || bytesNeeded == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return FALSE;
    }
    uint64 needed;
    if (!SpaceNeeded(kName, &needed)) {
        return FALSE;
    }
    uint64 freeSpace = PolicyFreeSpaceQuery(folder);
    if (freeSpace == (uint64)-1) {
        Log("%s: couldn't determine free space on filesystem containing: '%s'.\n", kName, folder);
        return FALSE;
    }
    if (freeSpace <= needed) {
        *bytesNeeded = needed;
        return TRUE;
    }
    return FALSE;
}

Bool Policy_StripManagedVMKeys(const char *configPath)
{
    static const char *const kKeys[] = {"policy.vm.managedVMTemplate", "policy.vm.mvmtid",
                                        "deploymentPlatform"};
    Dictionary *dict = Dictionary_Create();
    Bool ok = configPath != NULL && Dictionary_Load(dict, configPath, 0) &&
              !Dictionary_IsEncrypted(dict);
    if (ok) {
        for (const char *key : kKeys) {
            Dictionary_Unset(dict, key);
        }
        ok = Dictionary_Write(dict, configPath);
    }
    if (!ok) {
        Msg_Reset(FALSE);
    }
    Dictionary_Free(dict);
    return ok;
}
