// Loading a managed VM's policies: version check, server change, first-generation upgrade and
// update file.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "dudovmcfg.h"
#include "file.h"
#include "fileBeneath.h"
#include "koru.h"
#include "koruscSession.h"
#include "log.h"
#include "msg.h"
#include "policyAuth.h"
#include "policyCrypto.h"
#include "policyFile.h"
#include "policyInit.h"
#include "policyInt.h"
#include "policyKeys.h"
#include "policyLegacy.h"
#include "policyServer.h"
#include "productState.h"
#include "str.h"
#include "utilMem.h"
#include "vm_assert.h"

namespace {

enum {
    PROP_CURRENT_AUTH = 11,
    PROP_SERVER_HOST = 13,
    PROP_SERVER_PORT = 14,
    PROP_SERVER_SECURE = 15,
    PROP_USE_SERVER = 16,
    PROP_UPDATE_INTERVAL = 17,
    PROP_REVOKED = 18,
    PROP_RECOVERY_KEY = 28,
    PROP_USE_RECOVERY = 29,
    PROP_CURRENT_USE_RECOVERY = 30,
    PROP_CURRENT_RECOVERY_KEY = 31,
    PROP_SESSION = 32,
    PROP_NEEDS_UPDATE = 51,
    PROP_SERVER_CONNECTED = 56,
    PROP_HEADER_VERSION = 106,
    PROP_CERT_HASH = 115,
    PROP_NEEDS_UPGRADE = 134,
    PROP_PASSWORD_RESET = 137,
    PROP_REQUESTED_TIME = 152,
};

const char kUpdateFailureMsg[] =
    "@&!*@*@(msg.policy.updateFailure)There was an error updating this %s's policies.";
const char kUpgradeFailureMsg[] =
    "@&!*@*@(msg.policy.upgradeFailure)There was an error upgrading this %s's policies.";

bool Empty(const char *text)
{
    return text == NULL || text[0] == '\0';
}

// Both absent counts as equal; otherwise equal without regard to case.
bool SameText(const char *a, const char *b)
{
    return Empty(a) ? Empty(b) : !Empty(b) && strcasecmp(a, b) == 0;
}

// A message with the kind name, the product name and the administrator kind name.
char *VersionMessage(const char *idFormat)
{
    char *kind = Policy_GetMVMTypeName();
    char *admin = Policy_GetAdminTypeName();
    char *text = Msg_Format(idFormat, kind, ProductState_GetName(), admin);
    free(kind);
    free(admin);
    return text;
}

}  // namespace

const PolicyCryptoSetupOps PolicyCryptoSetupReal = {
    PolicyDoMVMCrypto, PolicyValidateMVMEncryption, PolicySetComponentEncryptionForRuntime,
    PolicyGetDeployedDiskType, PolicyLegacyMigrateFields};
const PolicyCryptoSetupOps *PolicyCryptoSetup = &PolicyCryptoSetupReal;

PolicyResourceDirs::~PolicyResourceDirs()
{
    free(current);
    free(saved);
    free(update);
}

PolicyError PolicyResourceDirs_Get(PolicyState *state, PolicyResourceDirs *dirs)
{
    return PolicyGetResourceDirs(state, &dirs->current, &dirs->saved, &dirs->update);
}

void PolicyOfferMessage(char **slot, char *text)
{
    if (slot != NULL && *slot == NULL) {
        *slot = text;
    } else {
        free(text);
    }
}

char *PolicyKindMessage(const char *idFormat)
{
    char *kind = Policy_GetMVMTypeName();
    char *text = Msg_Format(idFormat, kind);
    free(kind);
    return text;
}

char *Policy_GetMVMTypeName(void)
{
    return Msg_GetString(ProductState_IsProduct(PRODUCT_PYRN_CLIENT)
                             ? "@&!*@*@(msg.policy.msgNamePYRNDesktop)offline desktop"
                             : "@&!*@*@(msg.policy.msgNameKORU)KORU");
}

char *Policy_GetAdminTypeName(void)
{
    return Msg_GetString(ProductState_IsProduct(PRODUCT_PYRN_CLIENT)
                             ? "@&!*@*@(msg.policy.msgAdminNamePYRNDesktop)PYRN"
                             : "@&!*@*@(msg.policy.msgNameKORU)KORU");
}

PolicyError PolicyCheckVersion(PolicyState *state, char **errorMessage)
{
    static const char kName[] = "PolicyCheckVersion";
    int32 version = 0;
    PolicyError err = Policy_GetProperties(state, PROP_HEADER_VERSION, &version, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting header version property: %d.\n", kName, err);
        return err;
    }
    if (version <= 1) {
        Log("PolicyCheckVersion: these policies are too old to be loaded. Aborting.\n");
        PolicyOfferMessage(errorMessage,
                           VersionMessage("@&!*@*@(msg.policy.policiesTooOld)This %s's policies "
                                          "are too old to be run by this version of %s. "
                                          "Consult your %s administrator."));
        return POLICY_ERROR_INVALID_DATA;
    }
    if (version >= 5) {
        Log("%s: these policies are too new to be loaded. Aborting.\n", kName);
        PolicyOfferMessage(errorMessage,
                           VersionMessage("@&!*@*@(msg.policy.policiesTooNew)This %s's policies "
                                          "are too new to be run by this version of %s. "
                                          "Consult your %s administrator."));
        return POLICY_ERROR_INVALID_DATA;
    }
    return POLICY_ERROR_NONE;
}

// The update's version: "version" or "policySet.version", as a number or as text; 4 when
// missing or empty.
static int32 UpdateVersion(Dictionary *update, int flags)
{
    const char *key =
        (flags & POLICY_UPDATE_POLICY_SET_VERSION_KEY) ? "policySet.version" : "version";
    char *text = Dict_GetString(update, NULL, "%s", key);
    int32 version = 4;
    if (!Empty(text) && (flags & POLICY_UPDATE_VERSION_AS_TEXT)) {
        version = atoi(text);
    } else if (!Empty(text)) {
        // A value that is not a number is a damaged update: no version accepts it.
        char *end = NULL;
        long number = strtol(text, &end, 10);
        version =
            *end == '\0' && number >= INT32_MIN && number <= INT32_MAX ? (int32)number : INT32_MIN;
    }
    free(text);
    return version;
}

PolicyError PolicyValidateUpdate(PolicyState *state, Dictionary *update, int flags,
                                 Bool *versionRaised, char **errorMessage)
{
    static const char kName[] = "PolicyValidateUpdate";
    if (versionRaised != NULL) {
        *versionRaised = FALSE;
    }
    if (state == NULL || update == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    if ((flags & POLICY_UPDATE_MUST_BE_ENCRYPTED) && !Dictionary_IsEncrypted(update)) {
        Log("%s: update file is not encrypted.\n", kName);
        char *kind = Policy_GetMVMTypeName();
        char *admin = Policy_GetAdminTypeName();
        PolicyOfferMessage(errorMessage,
                           Msg_Format("@&!*@*@(msg.policy.updateUnencrypted)There is a policy "
                                      "update for this %s but it appears to have been tampered "
                                      "with. Consult your %s administrator.",
                                      kind, admin));
        free(kind);
        free(admin);
        return POLICY_ERROR_INVALID_DATA;
    }
    int32 updateVersion = UpdateVersion(update, flags);
    int32 current = 0;
    PolicyError err = Policy_GetProperties(state, PROP_HEADER_VERSION, &current, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting header version property: %d.\n", kName, err);
        return err;
    }
    if (current <= updateVersion && updateVersion < 5) {
        if (updateVersion == current) {
            return POLICY_ERROR_NONE;
        }
        err = Policy_SetProperties(state, PROP_HEADER_VERSION, updateVersion, POLICY_PROP_END);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: error setting header version property: %d.\n", kName, err);
        } else if (versionRaised != NULL) {
            *versionRaised = TRUE;
        }
        return err;
    }
    Log("%s: invalid update version: header version: %d update version: %d.\n", kName, current,
        updateVersion);
    PolicyOfferMessage(errorMessage,
                       VersionMessage(updateVersion < current
                                          ? "@&!*@*@(msg.policy.updateTooOld)There is a policy "
                                            "update for this %s that is too old to be run by "
                                            "this version of %s. Consult your %s administrator."
                                          : "@&!*@*@(msg.policy.updateTooNew)There is a policy "
                                            "update for this %s that is too new to be run by "
                                            "this version of %s. Consult your %s "
                                            "administrator."));
    return POLICY_ERROR_INVALID_DATA;
}

namespace {

// The policy file of the current VM (a roaming VM would use its master's; no VM is roaming
// until the snapshot library is linked) and its update sibling.
PolicyError UpdateFilePath(const char *name, char **updatePath)
{
    char *configPath = NULL;
    if (!KORU_GetPath(KORU_PATH_VM, &configPath)) {
        Log("%s: error getting config file path.\n", name);
        return POLICY_ERROR_INVALID_DATA;
    }
    free(configPath);
    char *policyPath = NULL;
    if (!KORU_GetPath(KORU_PATH_POLICY, &policyPath)) {
        Log("%s: error getting policy file path.\n", name);
        return POLICY_ERROR_INVALID_DATA;
    }
    Bool ok = PolicyGetUpdateAndLegacyFileNames(policyPath, updatePath, NULL);
    free(policyPath);
    if (!ok) {
        Log("%s: Could not construct path to policy update file.\n", name);
        return POLICY_ERROR_INVALID_ARGS;
    }
    return POLICY_ERROR_NONE;
}

// Loads and unlocks the update file, then validates it (it must be enciphered).
PolicyError LoadUpdate(PolicyState *state, const char *name, const char *updatePath,
                       KeyLocatorState *klState, KeySafeUserRing *ring, Dictionary *update,
                       Bool *versionRaised, char **errorMessage)
{
    if (!Dictionary_LoadAndUnlock(update, updatePath, klState, ring, 0)) {
        Msg_Reset(FALSE);
        Log("%s: Could not load/unlock policy update file.\n", name);
        return POLICY_ERROR_INVALID_DATA;
    }
    PolicyError err = PolicyValidateUpdate(state, update, POLICY_UPDATE_MUST_BE_ENCRYPTED,
                                           versionRaised, errorMessage);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: failed update version check: %d\n", name, err);
    }
    return err;
}

struct ServerSettings {
    char *host = NULL;
    int32 port = 0;
    uint8 secure = 0;
    uint8 useServer = 0;
    char *certHash = NULL;
    int32 interval = 0;

    ~ServerSettings()
    {
        free(host);
        free(certHash);
    }
};

// Copies the update's "koru.crt" over the current one.
PolicyError CopyCertificate(PolicyState *state, const char *name)
{
    char *resources = NULL;
    char *update = NULL;
    if (PolicyGetResourceDirs(state, &resources, NULL, &update) != POLICY_ERROR_NONE) {
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    std::string source = std::string(update) + "/koru.crt";
    std::string target = std::string(resources) + "/koru.crt";
    // The folder holding the resources is the VM's; no link below it is followed.
    char *vmFolder = NULL;
    char *folderName = NULL;
    File_GetPathName(resources, &vmFolder, &folderName);
    std::string relTarget = std::string(folderName) + "/koru.crt";
    std::string base = vmFolder[0] != '\0' ? vmFolder : resources[0] == '/' ? "/" : ".";
    free(vmFolder);
    free(folderName);
    free(resources);
    free(update);
    if (!File_Exists(source.c_str())) {
        Log("%s: Missing certificate file.\n", name);
        return POLICY_ERROR_FILE_FAILURE;
    }
    if (!File_CopyBeneath(source.c_str(), base.c_str(), relTarget.c_str(), FALSE)) {
        Log("%s: Could not copy %s to %s.\n", name, source.c_str(), target.c_str());
        return POLICY_ERROR_FILE_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

// Steps 7 to 12 of a server change: the interval, then a new server.
PolicyError ApplyServerChange(PolicyState *state, const ServerSettings &current,
                              const ServerSettings &update, bool *changed)
{
    static const char kName[] = "PolicyHandleServerUpdate";
    PolicyError err = POLICY_ERROR_NONE;
    if (update.interval != current.interval) {
        err = Policy_SetProperties(state, PROP_UPDATE_INTERVAL, update.interval, POLICY_PROP_END);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not change update interval.\n", kName);
            return err;
        }
        *changed = true;
    }
    if (Empty(update.host) || update.port == 0) {
        return POLICY_ERROR_NONE;
    }
    if (update.secure && Empty(update.certHash)) {
        Log("%s: Missing hash for the new certificate.\n", kName);
        return POLICY_ERROR_INVALID_DATA;
    }
    if (SameText(current.host, update.host) && current.port == update.port &&
        SameText(current.certHash, update.certHash)) {
        return POLICY_ERROR_NONE;
    }
    if (update.secure && (err = CopyCertificate(state, kName)) != POLICY_ERROR_NONE) {
        return err;
    }
    err = Policy_SetProperties(state, PROP_SERVER_HOST, update.host, PROP_SERVER_PORT, update.port,
                               PROP_CERT_HASH, update.secure ? update.certHash : "",
                               PROP_SERVER_SECURE, (int)update.secure, PROP_SESSION, "",
                               POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not update server info.\n", kName);
        return err;
    }
    *changed = true;
    PolicyServerDestroySession(state);
    return POLICY_ERROR_NONE;
}

}  // namespace

PolicyError PolicyHandleServerUpdate(PolicyState *state, KeyLocatorState *klState,
                                     KeySafeUserRing *ring, char **errorMessage)
{
    static const char kName[] = "PolicyHandleServerUpdate";
    if (state == NULL) {
        Log("%s: Invalid args.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (!state->isServerManaged) {
        return POLICY_ERROR_NONE;
    }
    char *updatePath = NULL;
    PolicyError err = UpdateFilePath(kName, &updatePath);
    if (err != POLICY_ERROR_NONE || !File_Exists(updatePath)) {
        free(updatePath);
        return err;
    }
    Dictionary *update = Dictionary_Create();
    Bool versionRaised = FALSE;
    ServerSettings current;
    ServerSettings next;
    bool changed = false;
    err = LoadUpdate(state, kName, updatePath, klState, ring, update, &versionRaised, errorMessage);
    if (err == POLICY_ERROR_NONE) {
        err = Policy_GetProperties(state, PROP_SERVER_HOST, &current.host, PROP_SERVER_PORT,
                                   &current.port, PROP_SERVER_SECURE, &current.secure,
                                   PROP_USE_SERVER, &current.useServer, PROP_CERT_HASH,
                                   &current.certHash, PROP_UPDATE_INTERVAL, &current.interval,
                                   POLICY_PROP_END);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not read server information.\n", kName);
        }
    }
    if (err == POLICY_ERROR_NONE) {
        next.host = Dict_GetString(update, NULL, "policyServer.hostname");
        next.port = Dict_GetLong(update, 0, "policyServer.port");
        next.useServer = Dict_GetBool(update, FALSE, "policyServer.useServer");
        next.secure = Dict_GetBool(update, FALSE, "policyServer.secure");
        next.certHash = Dict_GetString(update, NULL, "policyServer.certHash");
        next.interval = Dict_GetLong(update, current.interval, "updateFrequency");
        if (current.useServer && next.useServer) {
            err = ApplyServerChange(state, current, next, &changed);
        }
    }
    if ((changed || versionRaised) && Policy_SavePolicyFile(state) != POLICY_ERROR_NONE) {
        Log("%s: Could not save policy file.\n", kName);
    }
    Dictionary_Free(update);
    free(updatePath);
    return err;
}

namespace {

// The first-generation upgrade: migrates the legacy sibling and deletes it.
PolicyError HandleUpgrade(PolicyState *state, const char *policyPath, KeyLocatorState *klState,
                          KeySafeUserRing *ring)
{
    static const char kName[] = "PolicyHandleUpgrade";
    if (policyPath == NULL) {
        Log("%s: Could not validate arguments.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *legacyPath = NULL;
    if (!PolicyGetUpdateAndLegacyFileNames(policyPath, NULL, &legacyPath)) {
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    PolicyError err = POLICY_ERROR_NONE;
    if (File_Exists(legacyPath)) {
        err = PolicyCryptoSetup->legacyMigrateFields(state, legacyPath, klState, ring);
        if (err == POLICY_ERROR_NONE && File_UnlinkNoFollow(legacyPath) != 0) {
            Log("%s: Could not delete legacy policy file.\n", kName);
            err = POLICY_ERROR_FILE_FAILURE;
        }
    }
    free(legacyPath);
    return err;
}

// Whether the update changes the authentication (steps 8 and 9).
PolicyError AuthenticationChanged(PolicyState *state, Bool passwordReset, bool *changed)
{
    static const char kName[] = "PolicyHandleUpdate";
    PolicyAuthenticationType effective = Policy_GetEffectiveAuthType(state);
    PolicyAuthenticationType configured = Policy_GetAuthTypes(state);
    *changed = effective != configured;
    if (*changed && state->isServerManaged && configured == POLICY_AUTHENTICATION_PASSWORD &&
        passwordReset) {
        PolicyError err =
            Policy_SetProperties(state, PROP_CURRENT_AUTH, "password", POLICY_PROP_END);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not set current auth to password.\n", kName);
            return err;
        }
        *changed = false;
    }
    uint8 useRecovery = 0;
    uint8 currentUseRecovery = 0;
    char *key = NULL;
    char *currentKey = NULL;
    PolicyError err = Policy_GetProperties(
        state, PROP_USE_RECOVERY, &useRecovery, PROP_RECOVERY_KEY, &key, PROP_CURRENT_USE_RECOVERY,
        &currentUseRecovery, PROP_CURRENT_RECOVERY_KEY, &currentKey, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not fetch recovery key properties.\n", kName);
    } else if (!useRecovery != !currentUseRecovery) {
        *changed = true;
    } else if (useRecovery) {
        if (Empty(key) || Empty(currentKey)) {
            Log("%s: Missing recovery keys.\n", kName);
            err = POLICY_ERROR_INVALID_DATA;
        } else if (strcasecmp(key, currentKey) != 0) {
            *changed = true;
        }
    }
    PolicyZeroFree(key);
    PolicyZeroFree(currentKey);
    return err;
}

// Swaps the update folder in: saved <- current <- update; then the signature file.
PolicyError SwapResources(PolicyState *state, const PolicyResourceDirs &dirs,
                          KeyLocatorState *klState, KeySafeUserRing *ring)
{
    static const char kName[] = "PolicyHandleUpdate";
    if (File_Exists(dirs.saved) && !File_DeleteDirectoryTree(dirs.saved)) {
        Log("%s: Could not delete %s.\n", kName, dirs.saved);
        return POLICY_ERROR_FILE_FAILURE;
    }
    if (!File_Rename(dirs.current, dirs.saved) || !File_Rename(dirs.update, dirs.current)) {
        Log("%s: Could not move the resource folders.\n", kName);
        return POLICY_ERROR_FILE_FAILURE;
    }
    PolicyError err =
        PolicyCryptoSetup->setComponentEncryptionForRuntime(state, KORU_PATH_RESOURCES_SIG);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error setting MVM signature file up with runtime encryption setting: %d.\n", kName,
            err);
        return err;
    }
    if ((err = PolicyLoadSignatureFile(state, klState, ring)) != POLICY_ERROR_NONE) {
        Log("%s: Could not reload signature file.\n", kName);
        return err;
    }
    if (!File_DeleteDirectoryTree(dirs.saved)) {
        Log("%s: Could not delete %s.\n", kName, dirs.saved);
        return POLICY_ERROR_FILE_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

// After a failed update: the resource folder goes back to the update name and the saved one
// back in place. A failed rename is reported (17), never a stop: the folders stay as they are
// for the next attempt.
PolicyError RestoreResources(const char *name, const PolicyResourceDirs &dirs)
{
    if (!File_Exists(dirs.saved) || File_Exists(dirs.update)) {
        return POLICY_ERROR_NONE;
    }
    if (!File_Rename(dirs.current, dirs.update)) {
        Log("%s: Could not restore resources dir structure!\n", name);
        return POLICY_ERROR_FILE_FAILURE;
    }
    if (!File_Rename(dirs.saved, dirs.current)) {
        Log("%s: Could not restore resources dir structure!\n", name);
        return POLICY_ERROR_FILE_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

// Steps 4 to 13 of an update; *loaded tells whether an update file was read.
PolicyError ApplyUpdate(PolicyState *state, const PolicyResourceDirs &dirs,
                        KeyLocatorState *klState, KeySafeUserRing *ring, char **errorMessage)
{
    static const char kName[] = "PolicyHandleUpdate";
    uint8 passwordReset = 0;
    PolicyError err =
        Policy_GetProperties(state, PROP_PASSWORD_RESET, &passwordReset, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    char *updatePath = NULL;
    if ((err = UpdateFilePath(kName, &updatePath)) != POLICY_ERROR_NONE) {
        return err;
    }
    bool loaded = File_Exists(updatePath);
    if (loaded) {
        Dictionary *update = Dictionary_Create();
        err = LoadUpdate(state, kName, updatePath, klState, ring, update, NULL, errorMessage);
        if (err == POLICY_ERROR_NONE && !state->isServerManaged) {
            std::string target = std::string(state->basePath) + "policySet";
            if (DudoVmCfgUtil_ReadDict(state->ctx, update, target.c_str(), FALSE) < 0) {
                Log("%s: Could not load update policy set.\n", kName);
                err = POLICY_ERROR_DUDO_FAILURE;
            }
        }
        Dictionary_Free(update);
    }
    bool changed = false;
    if (err == POLICY_ERROR_NONE) {
        err = AuthenticationChanged(state, passwordReset, &changed);
    }
    if (err == POLICY_ERROR_NONE && File_IsDirectory(dirs.update)) {
        if (Policy_GetEffectiveAuthType(state) == POLICY_AUTHENTICATION_SCRIPT ||
            Policy_GetAuthTypes(state) == POLICY_AUTHENTICATION_SCRIPT) {
            changed = true;
        } else if (!changed) {
            err = SwapResources(state, dirs, klState, ring);
        }
    }
    if (err == POLICY_ERROR_NONE &&
        (err = Policy_SetProperties(state, PROP_NEEDS_UPDATE, (int)changed, POLICY_PROP_END)) !=
            POLICY_ERROR_NONE) {
        Log("%s: Could not set needUpdate flag.\n", kName);
    }
    if (err == POLICY_ERROR_NONE && (err = Policy_SavePolicyFile(state)) != POLICY_ERROR_NONE) {
        Log("%s: Error saving the policy file.\n", kName);
    }
    if (err == POLICY_ERROR_NONE && loaded && File_UnlinkNoFollow(updatePath) != 0) {
        Log("%s: Could not delete update policy file.\n", kName);
        err = POLICY_ERROR_FILE_FAILURE;
    }
    free(updatePath);
    return err;
}

PolicyError HandleUpdate(PolicyState *state, KeyLocatorState *klState, KeySafeUserRing *ring,
                         char **errorMessage)
{
    static const char kName[] = "PolicyHandleUpdate";
    if (Policy_IsMVDIKORU(state)) {
        return POLICY_ERROR_NONE;
    }
    PolicyResourceDirs dirs;
    PolicyError err = PolicyResourceDirs_Get(state, &dirs);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting resource dirs: %d.\n", kName, err);
        return err;
    }
    if ((err = Policy_SetProperties(state, PROP_NEEDS_UPDATE, 0, POLICY_PROP_END)) !=
        POLICY_ERROR_NONE) {
        Log("%s: error initializing needs update property: %d.\n", kName, err);
    } else {
        err = ApplyUpdate(state, dirs, klState, ring, errorMessage);
    }
    if (err != POLICY_ERROR_NONE && RestoreResources(kName, dirs) != POLICY_ERROR_NONE) {
        err = POLICY_ERROR_FILE_FAILURE;
    }
    return err;
}

}  // namespace

PolicyError Policy_InitPolicies(PolicyState *state, const char *libraryDir, const char *policyPath,
                                KeyLocatorState *klState, KeySafeUserRing *ring,
                                char **errorMessage)
{
    static const char kName[] = "Policy_InitPolicies";
    if (state == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyError err = Policy_ReadPolicyFile(state, policyPath, klState, ring);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    uint8 useServer = 0;
    int32 interval = 0;
    err = Policy_GetProperties(state, PROP_USE_SERVER, &useServer, PROP_UPDATE_INTERVAL, &interval,
                               POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    if (state->isServerManaged && !useServer) {
        // The policies of a server-managed VM never lose their server by a file.
        Log("%s: policy initialization flipping off the server bit!\n", kName);
        return POLICY_ERROR_INVALID_DATA;
    }
    state->isServerManaged = useServer;
    if ((err = PolicyCheckVersion(state, errorMessage)) != POLICY_ERROR_NONE) {
        Log("%s: failed version check: %d.\n", kName, err);
        return err;
    }
    if (state->isServerManaged) {
        if (!KoruSc_LoadLibraries(libraryDir)) {
            return POLICY_ERROR_KORUSCLIB_FAILURE;
        }
        if ((err = PolicyHandleServerUpdate(state, klState, ring, errorMessage)) !=
            POLICY_ERROR_NONE) {
            Log("%s: Could not handle server change.\n", kName);
            PolicyOfferMessage(errorMessage, PolicyKindMessage(kUpdateFailureMsg));
            return err;
        }
        if (interval == -1) {
            return POLICY_ERROR_NONE;
        }
        if ((err = PolicyServerStartSession(state, errorMessage)) != POLICY_ERROR_NONE) {
            return err;
        }
        uint8 connected = 0;
        err = Policy_GetProperties(state, PROP_SERVER_CONNECTED, &connected, POLICY_PROP_END);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not get connection state.\n", kName);
            return err;
        }
        if (!connected) {
            return POLICY_ERROR_NONE;
        }
        if ((err = PolicyServerGetAllPolicies(state, errorMessage)) != POLICY_ERROR_NONE) {
            return err;
        }
    }
    if ((err = HandleUpgrade(state, policyPath, klState, ring)) != POLICY_ERROR_NONE) {
        Log("Policy_InitPolicies: Error handling upgrade.\n");
        PolicyOfferMessage(errorMessage, PolicyKindMessage(kUpgradeFailureMsg));
        return err;
    }
    uint8 needsUpgrade = 0;
    if ((err = Policy_GetProperties(state, PROP_NEEDS_UPGRADE, &needsUpgrade, POLICY_PROP_END)) !=
            POLICY_ERROR_NONE ||
        needsUpgrade) {
        return err;
    }
    return HandleUpdate(state, klState, ring, errorMessage);
}

/*
 * Snapshot uids.
 */

static const struct {
    const char *text;
    int property;
} kSnapshotTypes[] = {
    {"drover", 79},
    {"reimage", 78},
    {"crypto", 80},
};

PolicyError Policy_RecordSnapshotUID(PolicyState *state, PolicySnapshotType type, int32 uid)
{
    static const char kName[] = "Policy_RecordSnapshotUID";
    if (state == NULL) {
        Log("%s: invalid arguments.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (type < 0 || type >= (int)ARRAYSIZE(kSnapshotTypes)) {
        Log("%s: unknown snapshot type: %d.\n", kName, type);
        NOT_REACHED();
    }
    PolicyError err =
        Policy_SetProperties(state, kSnapshotTypes[type].property, uid, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to set snapshot property: %d.\n", kName, err);
    } else if ((err = Policy_SavePolicyFile(state)) != POLICY_ERROR_NONE) {
        Log("%s: error writing out policies: %d.\n", kName, err);
    }
    return err;
}

PolicySnapshotType Policy_GetSnapshotTypeFromString(const char *text)
{
    if (text == NULL) {
        return POLICY_SNAPSHOT_DROVER;
    }
    for (int type = 0; type < (int)ARRAYSIZE(kSnapshotTypes); type++) {
        if (strcasecmp(text, kSnapshotTypes[type].text) == 0) {
            return (PolicySnapshotType)type;
        }
    }
    Log("%s: unknown snapshot type.\n", "Policy_GetSnapshotTypeFromString");
    return POLICY_SNAPSHOT_DROVER;
}

const char *Policy_SnapshotTypeToString(PolicySnapshotType type)
{
    if (type < 0 || type >= (int)ARRAYSIZE(kSnapshotTypes)) {
        Log("Policy_SnapshotTypeToString: Unrecognized type.\n");
        return NULL;
    }
    return kSnapshotTypes[type].text;
}

/*
 * Virtual-desktop policies and the all-device USB rule.
 */

PolicyError Policy_SetAllUsbDevicesAccess(PolicyState *state, Bool usbAllowed,
                                          int32 allowedUsbFamilies, int32 blockedUsbFamilies)
{
    static const char kName[] = "Policy_SetAllUsbDevicesAccess";
    if (state == NULL || Dudo_Unset(state->ctx, "policySet/usbDevices/") < 0) {
        return POLICY_ERROR_DUDO_FAILURE;
    }
    const struct {
        int32 family;
        bool allow;
    } rules[] = {
        {-1, usbAllowed != FALSE}, {allowedUsbFamilies, true}, {blockedUsbFamilies, false}};
    for (const auto &rule : rules) {
        if (rule.family == 0) {
            continue;
        }
        char element[DUDO_PATH_BUF_SIZE];
        DudoRet ret = Dudo_NewArrayIndex(state->ctx, "policySet/usbDevices/#", element);
        if (ret < 0) {
            return POLICY_ERROR_DUDO_FAILURE;
        }
        std::string base = element;
        if (base.back() != '/') {
            base += '/';
        }
        const struct {
            const char *field;
            const char *message;
            int32 value;
        } fields[] = {
            {"allow", "%s: failed to set usb allowed field: %d\n", rule.allow},
            {"family", "%s: failed to set usb family field: %d\n", rule.family},
            {"productID", "%s: failed to set usb productID field: %d\n", 0},
            {"vendorID", "%s: failed to set usb vendorID field: %d\n", 0},
        };
        for (const auto &field : fields) {
            std::string path = base + field.field;
            ret = strcmp(field.field, "allow") == 0
                      ? Dudo_SetBool(state->ctx, path.c_str(), (Bool)field.value)
                      : Dudo_SetInt(state->ctx, path.c_str(), field.value);
            if (ret < 0) {
                Log(field.message, kName, ret);
                return POLICY_ERROR_DUDO_FAILURE;
            }
        }
    }
    return POLICY_ERROR_NONE;
}

PolicyError Policy_WriteMvdiPolicies(PolicyState *state, const char *configPath,
                                     const PolicyMvdiInfo *info)
{
    static const char kName[] = "Policy_WriteMvdiPolicies";
    if (state == NULL || info == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyError err =
        Policy_SetProperties(state, PROP_REVOKED, (int)info->revoked, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to set revoked bit: %d.\n", kName, err);
        return err;
    }
    err = Policy_SetAllUsbDevicesAccess(state, info->usbAllowed, info->allowedUsbFamilies,
                                        info->blockedUsbFamilies);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: failed to usb policy for all usb devices: %d.\n", kName, err);
        return err;
    }
    err = Policy_SetProperties(
        state, PROP_REQUESTED_TIME, info->requestedTime, PROP_REQUESTED_TIME + 1,
        (int)info->requestCanDefer, PROP_REQUESTED_TIME + 2, info->targetReplicationFrequency,
        PROP_REQUESTED_TIME + 3, (int)info->userDeferrableReplication, PROP_REQUESTED_TIME + 4,
        info->disksReplicated != NULL ? info->disksReplicated : "", PROP_REQUESTED_TIME + 5,
        (int)info->destroyOnInvalidSession, PROP_REQUESTED_TIME + 6, (int)info->destroyOnCheckin,
        POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to set replication properties : %d.\n", kName, err);
        return err;
    }
    if ((err = Policy_SaveMvdiPolicyFile(state, configPath)) != POLICY_ERROR_NONE) {
        Log("%s: error writing out policies: %d.\n", kName, err);
    }
    return err;
}
