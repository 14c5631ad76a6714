// First-run setup, first-generation upgrade and update of a managed VM; the MAC address from
// the management server's pool and the record of the authentication settings.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "keySafe.h"
#include "koru.h"
#include "log.h"
#include "msg.h"
#include "policyAction.h"
#include "policyAuthenticate.h"
#include "policyFile.h"
#include "policyImcSnapshot.h"
#include "policyImgCust.h"
#include "policyInit.h"
#include "policyInt.h"
#include "policyKeys.h"
#include "policyScript.h"
#include "policyServer.h"
#include "policySetup.h"
#include "roamingSession.h"
#include "roamingVM.h"
#include "snapshot.h"
#include "vmEncryptor.h"

namespace {

enum {
    PROP_CURRENT_AUTH = 11,
    PROP_AUTH = 12,
    PROP_UPDATE_INTERVAL = 17,
    PROP_RECOVERY_KEY = 28,
    PROP_USE_RECOVERY = 29,
    PROP_CURRENT_USE_RECOVERY = 30,
    PROP_CURRENT_RECOVERY_KEY = 31,
    PROP_SESSION = 32,
    PROP_SCRIPT_SETTINGS = 33,          // 33 to 40
    PROP_CURRENT_SCRIPT_SETTINGS = 41,  // 41 to 48
    PROP_NEEDS_CRYPTO = 50,
    PROP_NEEDS_UPDATE = 51,
    PROP_CRYPTO_SNAPSHOT_UID = 80,
    PROP_POCKET = 93,
    PROP_NEEDS_MAC_SETUP = 116,
    PROP_NEEDS_UPGRADE = 134,
};

enum { DISK_SPARSE_COMPRESSED = 2 };

const char kSetupFailureMsg[] =
    "@&!*@*@(msg.policy.setupMVM.failure)An internal error occurred "
    "while setting up your %s.";
const char kUpdateFailureMsg[] =
    "@&!*@*@(msg.policy.updateMVM.failure)An internal error "
    "occured while updating your %s.";

const int kAuthFlagsAll = POLICY_AUTH_VERIFY_WITH_SERVER | POLICY_AUTH_VALIDATE_ENCRYPTION;

bool Empty(const char *text)
{
    return text == NULL || text[0] == '\0';
}

/*
 * Setup snapshots.
 */

struct SnapshotPlan {
    bool reimage = false;
    bool crypto = false;
};

PolicyError PlanSnapshots(PolicyState *state, SnapshotPlan *plan, bool *portable)
{
    PolicyMVMAction *action = Policy_GetMVMAction(state);
    if (action == NULL) {
        Log("PolicyDealWithSetupSnapshots: could not get mvm action.\n");
        return POLICY_ERROR_INVALID_DATA;
    }
    int diskType = DISK_SPARSE_COMPRESSED;
    PolicyError err = PolicyCryptoSetup->getDeployedDiskType(state, &diskType);
    uint8 pocket = 0;
    if (err != POLICY_ERROR_NONE) {
        Log("PoliceyDealWithSetupSnapshots: error getting disk format: %d.\n", err);
    } else if ((err = Policy_GetProperties(state, PROP_POCKET, &pocket, POLICY_PROP_END)) !=
               POLICY_ERROR_NONE) {
        Log("PoliceyDealWithSetupSnapshots: error getting properties: %d.\n", err);
    }
    int32 cryptoUid = PolicyDudoGetInt(state, -1, "metadata/postDiskSetupSnapshotUID");
    *portable = pocket != 0;
    plan->reimage = action->needsReimageSnap && !action->needsImgCust;
    plan->crypto = diskType == DISK_SPARSE_COMPRESSED && cryptoUid == -1;
    free(action);
    return err;
}

// A snapshot taken but not recorded is deleted again and the disks consolidated.
void DropSnapshot(const char *configPath, KeyLocatorState *klState, int32 uid)
{
    int err = PolicyImcSnapshots->remove(configPath, klState, uid);
    if (err != 0) {
        Log("PolicyDealWithSetupSnapshots: leaked snapshot because of snapshot error: %s.\n",
            PolicyImcSnapshots->errorText(err));
    }
    if (PolicyImcSnapshots->consolidate != NULL &&
        (err = PolicyImcSnapshots->consolidate(configPath, klState)) != 0) {
        Log("PolicyDealWithSetupSnapshots: cleanup call to consolidate failed with error: %s.\n",
            PolicyImcSnapshots->errorText(err));
    }
}

PolicyError TakeSetupSnapshot(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                              KeySafeUserRing *ring, const SnapshotPlan &plan, char **errorMessage)
{
    int32 uid = -1;
    int snapErr = PolicyImcSnapshots->create(configPath, klState, ring, "KORU Setup Snapshot",
                                             "Taken Automatically During KORU Setup", &uid);
    if (snapErr != 0) {
        const char *text = PolicyImcSnapshots->errorText(snapErr);
        Log("PolicyDealWithSetupSnapshots: failed to take snapshot: %s.\n", text);
        char *kind = Policy_GetMVMTypeName();
        PolicyOfferMessage(errorMessage,
                           Msg_Format("@&!*@*@(msg.policy.setupSnapshotFailure)An error was "
                                      "encountered attempting to snapshot your %s: %s",
                                      kind, text));
        free(kind);
        return POLICY_ERROR_FILE_FAILURE;
    }
    PolicyError err = Policy_RecordSnapshotUID(state, POLICY_SNAPSHOT_CRYPTO, uid);
    if (err != POLICY_ERROR_NONE) {
        Log("PoliceyDealWithSetupSnapshots: error recording crypto snapshot: %d.\n", err);
    } else if (plan.reimage && (err = Policy_RecordSnapshotUID(state, POLICY_SNAPSHOT_REIMAGE,
                                                               uid)) != POLICY_ERROR_NONE) {
        Log("PoliceyDealWithSetupSnapshots: error recording reimage snapshot: %d.\n", err);
    }
    if (err != POLICY_ERROR_NONE) {
        DropSnapshot(configPath, klState, uid);
    }
    return err;
}

PolicyError DealWithSetupSnapshots(PolicyState *state, const char *configPath,
                                   KeyLocatorState *klState, KeySafeUserRing *ring,
                                   char **errorMessage)
{
    SnapshotPlan plan;
    bool portable = false;
    PolicyError err = PlanSnapshots(state, &plan, &portable);
    if (err != POLICY_ERROR_NONE || portable) {
        return err;
    }
    if ((plan.reimage || plan.crypto) &&
        (err = TakeSetupSnapshot(state, configPath, klState, ring, plan, errorMessage)) !=
            POLICY_ERROR_NONE) {
        return err;
    }
    PolicyImcKeys keys = {klState, ring};
    char *message = NULL;
    if (PolicyImcManageSnapshot(state, configPath, &keys, &message) != 0) {
        err = POLICY_ERROR_FILE_FAILURE;
        Log("PolicyDealWithSetupSnapshots: PolicyImcManageSnapshot failed: %d.\n", err);
        PolicyOfferMessage(errorMessage, message);
        message = NULL;
    }
    free(message);
    return err;
}

// A roaming VM fully cached by an earlier, failed customisation run gets new caches.
PolicyError DiscardFailedRunCaches(const char *configPath)
{
    static const char kName[] = "Policy_SetupMVM";
    RoamingVMInfo *roaming = NULL;
    SnapshotError snapErr = Snapshot_InitRoamingVMCache(configPath, FALSE, &roaming);
    if (!SNAPSHOT_IS_SUCCESS(snapErr)) {
        Log("%s: failed to init roaming VM cache: %s\n", kName, Snapshot_Err2String(snapErr));
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    PolicyError err = POLICY_ERROR_NONE;
    if (roaming != NULL && Snapshot_RoamingVMGetEffectiveShadowLevel(roaming) == 4) {
        snapErr = Snapshot_DiscardAndCreateNewCaches(roaming);
        if (SNAPSHOT_IS_SUCCESS(snapErr)) {
            Log("%s: successfully discarded roaming VM cache from previous failed run of "
                "instance customization.\n",
                kName);
        } else {
            Log("%s: failed to discard old roaming VM caches: %s\n", kName,
                Snapshot_Err2String(snapErr));
            err = POLICY_ERROR_CRYPTO_FAILURE;
        }
    }
    Snapshot_FreeRoamingVMInfo(roaming);
    return err;
}

PolicyError SetupSteps(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                       const PolicyAuthInfo *authInfo, PolicyProgressFunc progress,
                       void *progressData, char **errorMessage)
{
    static const char kName[] = "Policy_SetupMVM";
    PolicyMVMAction *action = Policy_GetMVMAction(state);
    if (action == NULL) {
        Log("%s: could not get mvm action.\n", kName);
        return POLICY_ERROR_INVALID_DATA;
    }
    KeySafeUserRing *ring = NULL;
    PolicyError err = PolicyAuthenticateMVM(state, configPath, klState, authInfo, kAuthFlagsAll,
                                            progress, progressData, &ring, errorMessage);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not authenticate mvm: %d.\n", kName, err);
    } else if (action->needsCrypto && (err = PolicyCryptoSetup->doMVMCrypto(
                                           state, configPath, klState, ring, progress, progressData,
                                           errorMessage)) != POLICY_ERROR_NONE) {
        Log("%s: could not do mvm crypto: %d.\n", kName, err);
    }
    if (err == POLICY_ERROR_NONE && action->needsMACSetup) {
        char *mac = NULL;
        err = PolicySetMACAddress(state, configPath, NULL, ring, NULL, &mac, errorMessage);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: could not set MAC address: %d. \n", kName, err);
        }
        free(mac);
    }
    if (err == POLICY_ERROR_NONE && action->needsImgCust && state->isServerManaged &&
        (err = PolicyImcGetServerCustomizationData(state, errorMessage)) != POLICY_ERROR_NONE) {
        Log("%s: could not load image cust data: %d.\n", kName, err);
    }
    if (err == POLICY_ERROR_NONE && action->needsImgCust) {
        err = DiscardFailedRunCaches(configPath);
    }
    if (err == POLICY_ERROR_NONE &&
        (err = DealWithSetupSnapshots(state, configPath, klState, ring, errorMessage)) !=
            POLICY_ERROR_NONE) {
        Log("%s: PolicyDealWithSetupSnapshots failed: %d.\n", kName, err);
    }
    if (err == POLICY_ERROR_NONE && state->isServerManaged &&
        (err = PolicyServerVerifyInstance(state, NULL, klState, authInfo, TRUE, errorMessage)) !=
            POLICY_ERROR_NONE) {
        Log("PolicyServerCreateInstance: Could not verify instance.\n");
    }
    KeySafeUserRing_Destroy(ring);
    free(action);
    return err;
}

}  // namespace

PolicyError Policy_SetupMVM(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                            const PolicyAuthInfo *firstAuthInfo, const PolicyAuthInfo *authInfo,
                            PolicyProgressFunc progress, void *progressData, char **errorMessage)
{
    if (state == NULL || configPath == NULL || klState == NULL || firstAuthInfo == NULL ||
        authInfo == NULL || progress == NULL || progressData == NULL || errorMessage == NULL) {
        Log("Policy_SetupMVM: invalid arguments to function.\n");
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyError err =
        SetupSteps(state, configPath, klState, authInfo, progress, progressData, errorMessage);
    if (err != POLICY_ERROR_NONE) {
        PolicyOfferMessage(errorMessage, PolicyKindMessage(kSetupFailureMsg));
    }
    return err;
}

PolicyError Policy_UpgradeMVM(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                              const PolicyAuthInfo *firstAuthInfo, const PolicyAuthInfo *authInfo,
                              PolicyProgressFunc progress, void *progressData, char **errorMessage)
{
    static const char kName[] = "Policy_UpgradeMVM";
    (void)firstAuthInfo;
    if (state == NULL || configPath == NULL || klState == NULL || authInfo == NULL) {
        Log("%s: Could not validate arguments.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyMVMAction *action = Policy_GetMVMAction(state);
    if (action == NULL) {
        Log("%s: could not get mvm action.\n", kName);
        return POLICY_ERROR_INVALID_DATA;
    }
    KeySafeUserRing *ring = NULL;
    PolicyError err = PolicyAuthenticateMVM(state, configPath, klState, authInfo, kAuthFlagsAll,
                                            progress, progressData, &ring, errorMessage);
    if (err == POLICY_ERROR_NONE && action->needsCrypto) {
        err = PolicyCryptoSetup->doMVMCrypto(state, configPath, klState, ring, progress,
                                             progressData, errorMessage);
    }
    if (err == POLICY_ERROR_NONE) {
        err = Policy_SetProperties(state, PROP_NEEDS_UPGRADE, 0, POLICY_PROP_END);
    }
    if (err == POLICY_ERROR_NONE) {
        err = Policy_SavePolicyFile(state);
    }
    if (err != POLICY_ERROR_NONE) {
        Log("%s: upgrade failed: %d.\n", kName, err);
    }
    KeySafeUserRing_Destroy(ring);
    free(action);
    return err;
}

/*
 * Update.
 */

PolicyError PolicySetupLocalUpdate(PolicyState *state, const char *configPath,
                                   KeyLocatorState *klState, const PolicyAuthInfo *currentAuthInfo,
                                   Bool resourcesUpdated, const PolicyAuthInfo *newAuthInfo,
                                   PolicyProgressFunc progress, void *progressData, Bool *newKeys,
                                   KeySafeUserRing **ring, char **errorMessage)
{
    PolicyError err = PolicyAuthenticateMVM(state, configPath, klState, currentAuthInfo,
                                            POLICY_AUTH_VALIDATE_ENCRYPTION, progress, progressData,
                                            ring, errorMessage);
    if (err != POLICY_ERROR_NONE) {
        Log("PolicySetupLocalUpdate: Current authentication failed.\n");
        return err;
    }
    if (newAuthInfo == NULL) {
        return POLICY_ERROR_NONE;
    }
    *newKeys = TRUE;
    KeySafeUserRing_Destroy(*ring);
    *ring = NULL;
    err = PolicySetupLocalRuntimeAuthInfo(
        state, newAuthInfo,
        resourcesUpdated ? POLICY_SCRIPT_CONFIGURED_UPDATE : POLICY_SCRIPT_CONFIGURED, klState,
        ring, errorMessage);
    if (err != POLICY_ERROR_NONE) {
        Log("PolicySetupLocalUpdate: Setting new auth failed.\n");
    }
    return err;
}

namespace {

// The server sets the new password (an empty current one); then the new credentials give
// the instance key.
PolicyError ServerNewCredentials(PolicyState *state, const char *configPath,
                                 KeyLocatorState *klState, const PolicyAuthInfo *newAuthInfo,
                                 int flags, const char *name, PolicyProgressFunc progress,
                                 void *progressData, KeySafeUserRing **ring, char **errorMessage)
{
    PolicyError err = POLICY_ERROR_NONE;
    if (newAuthInfo->kind == POLICY_AUTHENTICATION_PASSWORD) {
        PolicyAuthInfo *empty = PolicyAuthInfo_CreatePassword("");
        err = PolicyServerChangePassword(state, POLICY_AUTHENTICATION_PASSWORD, empty, newAuthInfo,
                                         errorMessage);
        PolicyAuthInfo_Free(empty);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Setting up new password failed.\n", name);
            return err;
        }
    }
    err = PolicyAuthenticateMVM(state, configPath, klState, newAuthInfo, flags, progress,
                                progressData, ring, errorMessage);
    if (err != POLICY_ERROR_NONE) {
        Log("PolicySetupServerScriptUpdate: Could not get instance key.\n");
    }
    return err;
}

}  // namespace

PolicyError PolicySetupServerScriptUpdate(PolicyState *state, const char *configPath,
                                          KeyLocatorState *klState,
                                          const PolicyAuthInfo *currentAuthInfo,
                                          Bool resourcesUpdated, const PolicyAuthInfo *newAuthInfo,
                                          PolicyProgressFunc progress, void *progressData,
                                          Bool *newKeys, KeySafeUserRing **ring,
                                          char **errorMessage)
{
    static const char kName[] = "PolicySetupServerScriptUpdate";
    int flags = currentAuthInfo->kind == POLICY_AUTHENTICATION_SCRIPT ? 2 : 3;
    PolicyError err = PolicyAuthenticateMVM(state, configPath, klState, currentAuthInfo, flags,
                                            progress, progressData, ring, errorMessage);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Current authentication failed.\n", kName);
        return err;
    }
    if (newAuthInfo == NULL) {
        return POLICY_ERROR_NONE;
    }
    *newKeys = TRUE;
    KeySafeUserRing_Destroy(*ring);
    *ring = NULL;
    if (newAuthInfo->kind != POLICY_AUTHENTICATION_SCRIPT) {
        return ServerNewCredentials(state, configPath, klState, newAuthInfo,
                                    POLICY_AUTH_VERIFY_WITH_SERVER, kName, progress, progressData,
                                    ring, errorMessage);
    }
    err = PolicySetupLocalRuntimeAuthInfo(
        state, newAuthInfo,
        resourcesUpdated ? POLICY_SCRIPT_CONFIGURED_UPDATE : POLICY_SCRIPT_CONFIGURED, klState,
        ring, errorMessage);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Setting up new script auth failed.\n", kName);
    } else if ((err = PolicyServerVerifyInstance(state, NULL, klState, newAuthInfo, TRUE,
                                                 errorMessage)) != POLICY_ERROR_NONE) {
        Log("PolicySetupScriptUpdate: Could not verify instance with server.\n");
    }
    return err;
}

PolicyError PolicySetupServerNonScriptUpdate(
    PolicyState *state, const char *configPath, KeyLocatorState *klState,
    const PolicyAuthInfo *currentAuthInfo, Bool resourcesUpdated, const PolicyAuthInfo *newAuthInfo,
    PolicyProgressFunc progress, void *progressData, Bool *newKeys, KeySafeUserRing **ring,
    char **errorMessage)
{
    static const char kName[] = "PolicySetupServerNonScriptUpdate";
    (void)resourcesUpdated;
    (void)newKeys;
    if (newAuthInfo != NULL) {
        return ServerNewCredentials(state, configPath, klState, newAuthInfo, kAuthFlagsAll, kName,
                                    progress, progressData, ring, errorMessage);
    }
    PolicyError err =
        PolicyAuthenticateMVM(state, configPath, klState, currentAuthInfo, kAuthFlagsAll, progress,
                              progressData, ring, errorMessage);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Current authentication failed.\n", kName);
    }
    return err;
}

namespace {

PolicyError SwapInUpdateResources(PolicyState *state, const PolicyResourceDirs &dirs,
                                  KeyLocatorState *klState)
{
    static const char kName[] = "Policy_UpdateMVM";
    if (!File_Rename(dirs.current, dirs.saved)) {
        Log("%s: Could not rename current resdir to old.\n", kName);
        return POLICY_ERROR_FILE_FAILURE;
    }
    if (!File_Rename(dirs.update, dirs.current)) {
        Log("%s: Could not rename update resdir to current.\n", kName);
        return POLICY_ERROR_FILE_FAILURE;
    }
    PolicyError err =
        PolicyCryptoSetup->setComponentEncryptionForRuntime(state, KORU_PATH_RESOURCES_SIG);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error setting MVM signature file up with runtime encryption setting: %d.\n", kName,
            err);
        return err;
    }
    KeySafeUserRing *obfuscation = NULL;
    if ((err = PolicyGetObfuscationRing(&obfuscation)) == POLICY_ERROR_NONE) {
        err = PolicyLoadSignatureFile(state, klState, obfuscation);
    }
    KeySafeUserRing_Destroy(obfuscation);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not reload signature file.\n", kName);
        return err;
    }
    if (!File_DeleteDirectoryTree(dirs.saved)) {
        Log("%s: Could not delete old resdir.\n", kName);
        return POLICY_ERROR_FILE_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

// Puts the folders back after a failed update: current -> update, saved -> current.
void RestoreResources(const PolicyResourceDirs &dirs)
{
    if (!File_Exists(dirs.saved)) {
        return;
    }
    if (File_Exists(dirs.current) && !File_Rename(dirs.current, dirs.update)) {
        Log("Policy_UpdateMVM: Could not move the resource folder back to the update name.\n");
        return;
    }
    if (!File_Rename(dirs.saved, dirs.current)) {
        Log("Policy_UpdateMVM: Could not move the saved resource folder back.\n");
    }
}

// Steps 4 to 7 of an update; the ring and the new-keys flag come back.
PolicyError AuthenticateAndSwap(PolicyState *state, const char *configPath,
                                KeyLocatorState *klState, const PolicyAuthInfo *current,
                                const PolicyAuthInfo *next, const PolicyResourceDirs &dirs,
                                bool resourcesUpdated, PolicyProgressFunc progress,
                                void *progressData, Bool *newKeys, KeySafeUserRing **ring,
                                char **errorMessage)
{
    static const char kName[] = "Policy_UpdateMVM";
    auto setup = PolicySetupServerNonScriptUpdate;
    if (!state->isServerManaged) {
        setup = PolicySetupLocalUpdate;
    } else if (current->kind == POLICY_AUTHENTICATION_SCRIPT ||
               (next != NULL && next->kind == POLICY_AUTHENTICATION_SCRIPT)) {
        setup = PolicySetupServerScriptUpdate;
    }
    PolicyError err = setup(state, configPath, klState, current, resourcesUpdated, next, progress,
                            progressData, newKeys, ring, errorMessage);
    if (err == POLICY_ERROR_NONE && resourcesUpdated) {
        err = SwapInUpdateResources(state, dirs, klState);
    }
    uint8 useRecovery = 0;
    if (err == POLICY_ERROR_NONE &&
        (err = Policy_GetProperties(state, PROP_USE_RECOVERY, &useRecovery, POLICY_PROP_END)) !=
            POLICY_ERROR_NONE) {
        Log("%s: Could not determine recovery key policy.\n", kName);
    }
    if (err == POLICY_ERROR_NONE && useRecovery) {
        *newKeys = TRUE;
        if (*ring != NULL &&
            (err = PolicyAddRecoveryKeyToRuntimeRing(state, *ring)) != POLICY_ERROR_NONE) {
            Log("%s: Could not add recovery key to keyring.\n", kName);
        }
    }
    if (err == POLICY_ERROR_NONE && (err = PolicyRecordMVMMetadata(state)) != POLICY_ERROR_NONE) {
        Log("%s: Could not record new auth info", kName);
    }
    return err;
}

}  // namespace

PolicyError Policy_UpdateMVM(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                             const PolicyAuthInfo *currentAuthInfo,
                             const PolicyAuthInfo *newAuthInfo, PolicyProgressFunc progress,
                             void *progressData, char **errorMessage)
{
    static const char kName[] = "Policy_UpdateMVM";
    if (state == NULL || configPath == NULL || klState == NULL || currentAuthInfo == NULL ||
        errorMessage == NULL) {
        Log("%s: Failed arguments validation.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyMVMAction *action = Policy_GetMVMAction(state);
    PolicyResourceDirs dirs;
    PolicyError err =
        action == NULL ? POLICY_ERROR_INVALID_DATA : PolicyResourceDirs_Get(state, &dirs);
    bool resourcesUpdated = err == POLICY_ERROR_NONE && File_IsDirectory(dirs.update);
    PolicyAuthInfo *madeScript = NULL;
    if (resourcesUpdated && currentAuthInfo->kind == POLICY_AUTHENTICATION_SCRIPT &&
        newAuthInfo == NULL) {
        // The script of the new resources produces the new key.
        madeScript = PolicyAuthInfo_Create(POLICY_AUTHENTICATION_SCRIPT);
        newAuthInfo = madeScript;
    }
    Bool newKeys = FALSE;
    KeySafeUserRing *ring = NULL;
    if (err == POLICY_ERROR_NONE) {
        err = AuthenticateAndSwap(state, configPath, klState, currentAuthInfo, newAuthInfo, dirs,
                                  resourcesUpdated, progress, progressData, &newKeys, &ring,
                                  errorMessage);
    }
    if (err != POLICY_ERROR_NONE) {
        RestoreResources(dirs);
        PolicyOfferMessage(errorMessage, PolicyKindMessage(kUpdateFailureMsg));
    } else {
        if (ring != NULL && newKeys &&
            VMEncryptor_SetAuthenticationKeys(configPath, klState, NULL, ring) !=
                VMENCRYPTOR_SUCCESS) {
            Log("%s: Could not setup new authentication keys.\n", kName);
            err = POLICY_ERROR_CRYPTO_FAILURE;
        }
        if (action->needsMACSetup) {
            char *mac = NULL;
            PolicyError macErr =
                PolicySetMACAddress(state, configPath, NULL, ring, klState, &mac, errorMessage);
            if (macErr != POLICY_ERROR_NONE) {
                Log("%s: Could not setup the MAC address.\n", kName);
                err = err != POLICY_ERROR_NONE ? err : macErr;
            }
            free(mac);
        }
    }
    KeySafeUserRing_Destroy(ring);
    PolicyAuthInfo_Free(madeScript);
    free(action);
    return err;
}

/*
 * Authentication settings and MAC address.
 */

namespace {

// Copies a text or number property to another of the same type.
PolicyError CopyProperty(PolicyState *state, int from, int to)
{
    static const char kName[] = "PolicyRecordMVMMetadata";
    PolicyError err;
    if (Policy_GetPropertyInfo(from)->type == POLICY_PROP_INT) {
        int32 number = 0;
        err = Policy_GetProperties(state, from, &number, POLICY_PROP_END);
        if (err == POLICY_ERROR_NONE) {
            err = Policy_SetProperties(state, to, number, POLICY_PROP_END);
            if (err != POLICY_ERROR_NONE) {
                Log("%s: unable to set script properties: %d.\n", kName, err);
            }
        } else {
            Log("%s: unable to get script properties: %d.\n", kName, err);
        }
        return err;
    }
    char *text = NULL;
    err = Policy_GetProperties(state, from, &text, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to get script properties: %d.\n", kName, err);
    } else if ((err = Policy_SetProperties(state, to, text != NULL ? text : "", POLICY_PROP_END)) !=
               POLICY_ERROR_NONE) {
        Log("%s: unable to set script properties: %d.\n", kName, err);
    }
    free(text);
    return err;
}

}  // namespace

PolicyError PolicyRecordMVMMetadata(PolicyState *state)
{
    static const char kName[] = "PolicyRecordMVMMetadata";
    if (state == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *auth = NULL;
    char *recoveryKey = NULL;
    uint8 useRecovery = 0, needsCrypto = 0, needsUpgrade = 0;
    PolicyError err = Policy_GetProperties(
        state, PROP_AUTH, &auth, PROP_USE_RECOVERY, &useRecovery, PROP_RECOVERY_KEY, &recoveryKey,
        PROP_NEEDS_CRYPTO, &needsCrypto, PROP_NEEDS_UPGRADE, &needsUpgrade, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to get runtime auth or recovery key properties: %d.\n", kName, err);
    } else {
        err = Policy_SetProperties(state, PROP_NEEDS_UPDATE, 0, PROP_CURRENT_AUTH,
                                   auth != NULL ? auth : "", PROP_CURRENT_USE_RECOVERY,
                                   (int)useRecovery, PROP_NEEDS_UPGRADE,
                                   (int)(needsCrypto && needsUpgrade), POLICY_PROP_END);
    }
    if (err == POLICY_ERROR_NONE && useRecovery && !Empty(recoveryKey) &&
        (err = Policy_SetProperties(state, PROP_CURRENT_RECOVERY_KEY, recoveryKey,
                                    POLICY_PROP_END)) != POLICY_ERROR_NONE) {
        Log("%s: unable to set the recovery key.\n", kName);
    }
    bool script = PolicyAuthTypeFromString(auth) == POLICY_AUTHENTICATION_SCRIPT;
    for (int i = 0; err == POLICY_ERROR_NONE && script && i < 8; i++) {
        err = CopyProperty(state, PROP_SCRIPT_SETTINGS + i, PROP_CURRENT_SCRIPT_SETTINGS + i);
    }
    if (err == POLICY_ERROR_NONE && (err = Policy_SavePolicyFile(state)) != POLICY_ERROR_NONE) {
        Log("%s: could not save policies: %d.\n", kName, err);
    }
    free(auth);
    PolicyZeroFree(recoveryKey);
    return err;
}

namespace {

// The first present adapter's address, or one from the server's pool written into the
// configuration.
PolicyError ServerMACAddress(PolicyState *state, const char *configPath, Dictionary *config,
                             KeySafeUserRing *ring, KeyLocatorState *klState, char **macAddress,
                             char **errorMessage)
{
    static const char kName[] = "PolicySetMACAddress";
    Dictionary *loaded = NULL;
    if (config == NULL) {
        loaded = config = Dictionary_Create();
        if (!Dictionary_Load(config, configPath, 0)) {
            Msg_Reset(FALSE);
            Log("%s: could not load dictionary.\n", kName);
            Dictionary_Free(loaded);
            return POLICY_ERROR_FILE_FAILURE;
        }
        if (!Dictionary_Unlock(config, klState, ring, 0)) {
            Msg_Reset(FALSE);
            Log("%s: could not unlock encrypted MVM with input keys.\n", kName);
            Dictionary_Free(loaded);
            return POLICY_ERROR_CRYPTO_FAILURE;
        }
    }
    int adapter = 0;
    while (adapter < 10 && !Dict_GetBool(config, FALSE, "ethernet%d.present", adapter)) {
        adapter++;
    }
    PolicyError err = POLICY_ERROR_NONE;
    char *address =
        adapter < 10 ? Dict_GetString(config, NULL, "ethernet%d.address", adapter) : NULL;
    if (adapter == 10) {
        // No adapter: nothing to write.
    } else if (!Empty(address)) {
        *macAddress = address;
        address = NULL;
    } else if ((err = PolicyServerGetMACAddressFromPool(state, macAddress, errorMessage)) !=
               POLICY_ERROR_NONE) {
        Log("%s: could not get mac address from korusc lib\n", kName);
    } else if (*macAddress != NULL) {
        Dict_SetString(config, "static", "ethernet%d.addressType", adapter);
        Dict_SetString(config, *macAddress, "ethernet%d.address", adapter);
        if (!Dictionary_Write(config, configPath)) {
            Msg_Reset(FALSE);
            Log("%s: error writing dictionary.\n", kName);
            err = POLICY_ERROR_FILE_FAILURE;
        }
    }
    free(address);
    Dictionary_Free(loaded);
    return err;
}

}  // namespace

PolicyError PolicySetMACAddress(PolicyState *state, const char *configPath, Dictionary *config,
                                KeySafeUserRing *ring, KeyLocatorState *klState, char **macAddress,
                                char **errorMessage)
{
    static const char kName[] = "PolicySetMACAddress";
    if (state == NULL || configPath == NULL || macAddress == NULL || errorMessage == NULL) {
        Log("%s: Failed arguments validation.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *macAddress = NULL;
    PolicyError err = POLICY_ERROR_NONE;
    if (state->isServerManaged) {
        char *session = NULL;
        err = Policy_GetProperties(state, PROP_SESSION, &session, POLICY_PROP_END);
        if (err == POLICY_ERROR_NONE && Empty(session)) {
            int32 interval = 0;
            err = Policy_GetProperties(state, PROP_UPDATE_INTERVAL, &interval, POLICY_PROP_END);
            if (err != POLICY_ERROR_NONE) {
                Log("%s: Could not determine update frequency for sessionless instance.", kName);
            }
        } else if (err == POLICY_ERROR_NONE) {
            err = ServerMACAddress(state, configPath, config, ring, klState, macAddress,
                                   errorMessage);
        }
        PolicyZeroFree(session);
    }
    if (err == POLICY_ERROR_NONE &&
        (err = Policy_SetProperties(state, PROP_NEEDS_MAC_SETUP, 0, POLICY_PROP_END)) !=
            POLICY_ERROR_NONE) {
        Log("%s: Could not unset MAC setup needed property.\n", kName);
    }
    if (err == POLICY_ERROR_NONE && (err = Policy_SavePolicyFile(state)) != POLICY_ERROR_NONE) {
        Log("%s: Could not save policy file.\n", kName);
    }
    if (err != POLICY_ERROR_NONE) {
        free(*macAddress);
        *macAddress = NULL;
    }
    return err;
}
