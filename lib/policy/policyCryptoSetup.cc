// The crypto set-up of a managed VM: from the package level to the run-time level, the checks
// of its protection, and the unlocking of first-generation instances.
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
#include "policyAuth.h"
#include "policyCrypto.h"
#include "policyInit.h"
#include "policyKeys.h"
#include "policyLegacy.h"
#include "policyScript.h"
#include "roamingVM.h"
#include "snapshot.h"

namespace {

enum {
    PROP_PKG_CRYPTO = 8,
    PROP_RUNTIME_CRYPTO = 9,
    PROP_NEEDS_RUNTIME_CRYPTO_SETUP = 50,
    PROP_REVERT_TO_INSTALLED_UID = 78,
    PROP_PREVIEW = 90,
    PROP_COMPRESSED = 109,
    PROP_NEEDS_UPGRADE = 134,
    PROP_NEEDS_FIRST_TIME_PW = 135,
    PROP_LEGACY_PASSWORD = 136,
};

const char kDoCrypto[] = "PolicyDoMVMCrypto";

// Encryption actions of a set-up.
enum {
    ACTION_NONE = 0,
    ACTION_ENCRYPT = 1,
    ACTION_DECRYPT = 2,
    ACTION_REENCRYPT = 3,
};

int EncryptionAction(VMEncryptorCryptoState package, VMEncryptorCryptoState runtime)
{
    if (package == runtime) {
        return runtime == VMENCRYPTOR_STATE_NONE ? ACTION_NONE : ACTION_REENCRYPT;
    }
    return runtime == VMENCRYPTOR_STATE_NONE ? ACTION_DECRYPT : ACTION_ENCRYPT;
}

// MakePlan fills this in a fixed order: the three flags, then target and action from ReadLevels,
// then the disk fields from ChooseDiskOperation, which reads the flags and the action. PlanMessage
// and RunEncryptor afterwards only read it.
struct SetupPlan {
    bool preview = false;
    bool compressed = false;
    bool upgrade = false;
    VMEncryptorCryptoState target = VMENCRYPTOR_STATE_NONE;
    int action = ACTION_NONE;
    VMEncryptorDiskOps diskOps = {VMENCRYPTOR_DISKOP_NONE, TRUE};
    bool fullReencrypt = false;
    // Points to a string literal, so it is never freed; NULL means there is no conversion to
    // announce.
    const char *conversionMessage = NULL;
};

// An unreadable level text is turned into an error here, before it can reach the table of
// encryptor states.
PolicyError LevelState(const char *text, VMEncryptorCryptoState *cryptoState)
{
    PolicyCryptoLevel level = PolicyCryptoLevelFromString(text);
    return level == POLICY_CRYPTO_INVALID ? POLICY_ERROR_INVALID_DATA
                                          : PolicyCryptoLevelToVMCryptoState(level, cryptoState);
}

// Works out the change from package level to run-time level. It refuses with
// POLICY_ERROR_INVALID_ARGS when no set-up is due, so a second run after FinishSetup has cleared
// the flag stops here, before the encryptor is called.
PolicyError ReadLevels(PolicyState *state, SetupPlan *plan)
{
    uint8 needsSetup = 0;
    char *pkgText = NULL;
    char *runtimeText = NULL;
    PolicyError err =
        Policy_GetProperties(state, PROP_NEEDS_RUNTIME_CRYPTO_SETUP, &needsSetup, PROP_PKG_CRYPTO,
                             &pkgText, PROP_RUNTIME_CRYPTO, &runtimeText, POLICY_PROP_END);
    VMEncryptorCryptoState package = VMENCRYPTOR_STATE_NONE;
    if (err == POLICY_ERROR_NONE && !needsSetup) {
        err = POLICY_ERROR_INVALID_ARGS;
    } else if (err == POLICY_ERROR_NONE &&
               (err = LevelState(pkgText, &package)) == POLICY_ERROR_NONE) {
        err = LevelState(runtimeText, &plan->target);
    }
    // Both texts belong to this function and are freed on success and failure alike; they start as
    // NULL in case the read fails.
    free(pkgText);
    free(runtimeText);
    if (err == POLICY_ERROR_NONE) {
        plan->action = EncryptionAction(package, plan->target);
    }
    return err;
}

// Step 5: the disk conversion the package's disk type asks for.
PolicyError ChooseDiskOperation(int diskType, SetupPlan *plan)
{
    // A preview or an upgrade keeps its disks in their present format: the operation stays NONE,
    // there is no conversion message, and the disk type is not looked at.
    if (plan->preview || plan->upgrade) {
        plan->fullReencrypt = true;
        return POLICY_ERROR_NONE;
    }
    switch (diskType) {
        case POLICY_DISK_FLAT:
            plan->diskOps.kind = VMENCRYPTOR_DISKOP_PREALLOCATED;
            plan->conversionMessage =
                "@&!*@*@(msg.policy.convertingToFlat)Converting your %s's disks...";
            break;
        // A package that is already uncompressed needs no conversion here, but full re-encryption
        // is asked for in both cases.
        case POLICY_DISK_SPARSE:
            if (plan->compressed) {
                plan->diskOps.kind = VMENCRYPTOR_DISKOP_SPARSE;
                plan->conversionMessage =
                    "@&!*@*@(msg.policy.uncompressingMVM)Uncompressing your %s...";
            }
            plan->fullReencrypt = true;
            break;
        // An already compressed package leaves the disk operation at NONE. This is the one
        // successful path on which fullReencrypt stays false.
        case POLICY_DISK_SPARSE_COMPRESSED:
            if (!plan->compressed) {
                plan->diskOps.kind = VMENCRYPTOR_DISKOP_SPARSE_COMPRESSED;
                plan->conversionMessage =
                    "@&!*@*@(msg.policy.compressingMVM)Compressing your %s...";
            }
            break;
        default:
            Log("%s: invalid disk operation: %d.\n", kDoCrypto, diskType);
            return POLICY_ERROR_INVALID_DATA;
    }
    // A disk conversion goes together with full re-encryption. For example, flat sets PREALLOCATED
    // above and so gets fullReencrypt here.
    if (plan->diskOps.kind != VMENCRYPTOR_DISKOP_NONE) {
        plan->fullReencrypt = true;
    }
    // The message about encrypting or decrypting takes the place of the one about conversion. A
    // clear VM going from compressed to sparse shows "Uncompressing", but the same conversion with
    // an encrypted target shows "Encrypting".
    if (plan->action != ACTION_NONE) {
        plan->conversionMessage = NULL;
    }
    return POLICY_ERROR_NONE;
}

// Collects every decision before the encryptor is started, so a bad level or disk type ends the
// set-up while the VM's files have not been touched by it. The levels must be read before the disk
// operation is chosen, because that step looks at the action.
PolicyError MakePlan(PolicyState *state, SetupPlan *plan)
{
    uint8 preview = 0, compressed = 0, upgrade = 0;
    PolicyError err =
        Policy_GetProperties(state, PROP_PREVIEW, &preview, PROP_COMPRESSED, &compressed,
                             PROP_NEEDS_UPGRADE, &upgrade, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not get preview property: %d.\n", kDoCrypto, err);
        return err;
    }
    plan->preview = preview != 0;
    plan->compressed = compressed != 0;
    plan->upgrade = upgrade != 0;
    if ((err = ReadLevels(state, plan)) != POLICY_ERROR_NONE) {
        Log("%s: error getting encryption action. %d\n", kDoCrypto, err);
        return err;
    }
    // This start value is replaced on success; on failure the function returns before using it.
    int diskType = POLICY_DISK_SPARSE_COMPRESSED;
    if ((err = PolicyGetDeployedDiskType(state, &diskType)) != POLICY_ERROR_NONE) {
        Log("%s: error getting desired disk type: %d.\n", kDoCrypto, err);
        return err;
    }
    return ChooseDiskOperation(diskType, plan);
}

// Upgrade comes first because RunEncryptor also lets it override the action. The result is a
// literal with a %s still to be filled in, or NULL when there is nothing to tell, as for a clear
// VM whose compressed disks stay compressed.
const char *PlanMessage(const SetupPlan &plan)
{
    if (plan.upgrade) {
        return "@&!*@*@(msg.policy.upgradingMVM)Upgrading your %s instance...";
    }
    switch (plan.action) {
        case ACTION_DECRYPT:
            return "@&!*@*@(msg.policy.decryptingMVM)Decrypting your %s...";
        case ACTION_ENCRYPT:
        case ACTION_REENCRYPT:
            return "@&!*@*@(msg.policy.encryptingMVM)Encrypting your %s...";
        default:
            return plan.conversionMessage;
    }
}

// Step 8: the encryptor call; 9 (logged with the encryptor's text) on failure.
PolicyError RunEncryptor(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                         KeySafeUserRing *authRing, const SetupPlan &plan,
                         PolicyProgressRelay *relay, VMEncryptorError *encErr)
{
    // An upgrade is handled before the action is looked at, and the plan's disk operation is not
    // passed on. Migration must succeed before the snapshots are upgraded.
    if (plan.upgrade) {
        *encErr = VMEncryptor_MigrateVM(configPath, plan.target, klState, authRing, authRing,
                                        PolicyMVMCryptoProgress, relay);
        if (*encErr != VMENCRYPTOR_SUCCESS) {
            Log("%s: error while upgrading MVM: %s\n", kDoCrypto, VMEncryptor_Err2String(*encErr));
            return POLICY_ERROR_CRYPTO_FAILURE;
        }
        // The value -1 stands for no snapshot to record. If the upgrade reports 7, property 78 is
        // set to 7; if it stays -1, the property is left alone. A failure from here on leaves
        // *encErr at success, so the user gets the general failure text.
        int uid = -1;
        PolicyError err = PolicyLegacyUpgradeToMSNAP(configPath, klState, &uid);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not upgrade to multiple snapshots.\n", kDoCrypto);
            return err;
        }
        return uid == -1 ? POLICY_ERROR_NONE
                         : Policy_SetProperties(state, PROP_REVERT_TO_INSTALLED_UID, (int32)uid,
                                                POLICY_PROP_END);
    }
    // Only this call takes fullReencrypt. Encrypting, decrypting and ACTION_NONE go on to
    // VMEncryptor_SetCryptoState below, so a VM that is clear before and after still gets its disk
    // conversion.
    if (plan.action == ACTION_REENCRYPT) {
        *encErr = VMEncryptor_ReencryptVM(configPath, plan.fullReencrypt, &plan.diskOps, klState,
                                          authRing, PolicyMVMCryptoProgress, relay);
        if (*encErr != VMENCRYPTOR_SUCCESS) {
            Log("%s: error while re-encrypting MVM: %s\n", kDoCrypto,
                VMEncryptor_Err2String(*encErr));
            return POLICY_ERROR_CRYPTO_FAILURE;
        }
        return POLICY_ERROR_NONE;
    }
    // The user's keys also open the present configuration: a VM locked only for them could
    // not be decrypted through the key-locator state alone. A clear VM stays unlocked.
    KeySafeUserRing *lockWith = VMEncryptorHasDataEncryption(plan.target) ? authRing : NULL;
    *encErr = VMEncryptor_SetCryptoState(configPath, plan.target, &plan.diskOps, klState, authRing,
                                         lockWith, PolicyMVMCryptoProgress, relay);
    if (*encErr != VMENCRYPTOR_SUCCESS) {
        Log("%s: error while setting MVM crypto state: %s\n", kDoCrypto,
            VMEncryptor_Err2String(*encErr));
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

// Step 9: the set-up is recorded as done and the component files follow the run-time level.
PolicyError FinishSetup(PolicyState *state)
{
    // The flags must be cleared before the component files are handled: while the set-up counts as
    // due, the level looked up for them would be the package level and the files would be put at
    // the wrong one. The steps stop at the first failure, so the policies are saved only when both
    // files have been brought to their level.
    PolicyError err = Policy_SetProperties(state, PROP_NEEDS_RUNTIME_CRYPTO_SETUP, 0,
                                           PROP_NEEDS_UPGRADE, 0, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not set crypto done property: %d.\n", kDoCrypto, err);
    } else if ((err = PolicySetComponentEncryptionForRuntime(state, KORU_PATH_RESOURCES_SIG)) !=
               POLICY_ERROR_NONE) {
        Log("%s: error setting MVM signature file up with runtime encryption setting: %d.\n",
            kDoCrypto, err);
    } else if ((err = PolicySetComponentEncryptionForRuntime(state, KORU_PATH_POLICY)) !=
               POLICY_ERROR_NONE) {
        Log("%s: error setting MVM policy file up with runtime encryption setting: %d.\n",
            kDoCrypto, err);
    } else if ((err = Policy_SavePolicyFile(state)) != POLICY_ERROR_NONE) {
        Log("%s: could not save policies: %d.\n", kDoCrypto, err);
    }
    return err;
}

}  // namespace

// Runs plan, encryptor and finishing step in that order, each only if the one before it succeeded.
// The set-up flag therefore stays set when the encryptor fails, and a later call can pass the
// check in ReadLevels. authRing and progressFunc are not checked and may be NULL as far as this
// function is concerned; for invalid arguments no user message is offered.
PolicyError PolicyDoMVMCrypto(PolicyState *state, const char *configPath,
                              KeyLocatorState *keyLocatorState, KeySafeUserRing *authRing,
                              PolicyProgressFunc progressFunc, void *progressData,
                              char **errorMessage)
{
    if (state == NULL || configPath == NULL || keyLocatorState == NULL || errorMessage == NULL) {
        Log("%s: invalid arguments to function.\n", kDoCrypto);
        return POLICY_ERROR_INVALID_ARGS;
    }
    SetupPlan plan;
    VMEncryptorError encErr = VMENCRYPTOR_SUCCESS;
    PolicyError err = MakePlan(state, &plan);
    if (err == POLICY_ERROR_NONE) {
        const char *message = PlanMessage(plan);
        if (message != NULL && progressFunc != NULL) {
            char *text = PolicyKindMessage(message);
            // This call carries a text and -1 in place of a percentage, while the relay later
            // sends percentages with a NULL text, so the function must accept both forms. Its
            // answer is ignored here: the operation cannot be cancelled before it has begun.
            progressFunc(progressData, text, -1);
            free(text);
        }
        // The relay lives on this stack frame, so it may be used only until RunEncryptor returns.
        PolicyProgressRelay relay = {progressFunc, progressData};
        err = RunEncryptor(state, configPath, keyLocatorState, authRing, plan, &relay, &encErr);
    }
    if (err == POLICY_ERROR_NONE) {
        err = FinishSetup(state);
    }
    if (err != POLICY_ERROR_NONE) {
        // encErr is set only by the encryptor calls. A failure in the plan or in the finishing
        // step leaves it at success and leads to the general text; the disk space text appears
        // only for VMENCRYPTOR_ERR_NO_SPACE.
        PolicyOfferMessage(
            errorMessage,
            PolicyKindMessage(encErr == VMENCRYPTOR_ERR_NO_SPACE
                                  ? "@&!*@*@(msg.policy.doMVMCrypto.lowDiskSpace)There is "
                                    "insufficient disk space to set up your %s's encryption "
                                    "policy."
                                  : "@&!*@*@(msg.policy.doMVMCrypto.failure)An error occured "
                                    "while setting up your %s's encryption policy."));
    }
    return err;
}

namespace {

const char kValidate[] = "PolicyValidateMVMEncryption";
const char kConfigCheck[] = "PolicyValidateMVMConfigFileEncryption";
const char kMvdiCheck[] = "PolicyValidateMVDIConfigFileEncryption";
// This text and the next two contain no %s, so they go through Msg_Format instead of
// PolicyKindMessage.
const char kBadPolicyFile[] =
    "@&!*@*@(msg.policy.validateMVMEncryption.badPolicyFile)The policy "
    "file appears to have been tampered with or corrupted";
const char kBadResourceFile[] =
    "@&!*@*@(msg.policy.validateMVMEncryption.badResourceFile)The "
    "KORU Resources signature file appears to have been tampered "
    "with or corrupted";
const char kBadConfigFile[] =
    "@&!*@*@(msg.policy.validateMVMEncryption.badConfigFile)The config "
    "file appears to have been tampered with or corrupted";

// Steps 3 and 4: the two component files at their level, then the resource signatures.
PolicyError ValidateComponents(PolicyState *state, KeyLocatorState *klState, bool upgrade,
                               char **errorMessage)
{
    PolicyCryptoLevel level = POLICY_CRYPTO_PARTIAL;
    PolicyError err = POLICY_ERROR_NONE;
    if (!upgrade &&
        (err = PolicyGetCurrentCryptoLevels(state, NULL, &level)) != POLICY_ERROR_NONE) {
        Log("%s: error getting current crypto settings: %d.\n", kValidate, err);
        return err;
    }
    if ((err = PolicyValidateMVMComponentFileEncryption(KORU_PATH_POLICY, level)) !=
        POLICY_ERROR_NONE) {
        Log("%s: error validating MVM policy file: %d.\n", kValidate, err);
        PolicyOfferMessage(errorMessage, Msg_Format(kBadPolicyFile));
        return err;
    }
    // An MVDI KORU has its signature file checked only when an upgrade is due; in the ordinary
    // case the check is skipped and the resource signatures follow directly.
    if ((upgrade || !Policy_IsMVDIKORU(state)) &&
        (err = PolicyValidateMVMComponentFileEncryption(KORU_PATH_RESOURCES_SIG, level)) !=
            POLICY_ERROR_NONE) {
        if (upgrade) {
            Log("PolicyValidateMVMEncryptionForUpgrade: error validating MVM signature file: "
                "%d.\n",
                err);
        } else {
            Log("%s: error validating MVM policy file: %d.\n", kValidate, err);
        }
        PolicyOfferMessage(errorMessage, Msg_Format(kBadResourceFile));
        return err;
    }
    // Comes last, once the files have passed the checks of their protection. It is given
    // errorMessage itself, so no text is offered here when it fails.
    if ((err = PolicyCheckResourcesSignatures(state, klState, NULL, FALSE, errorMessage)) !=
        POLICY_ERROR_NONE) {
        Log("%s: failed to validate resources: %d.\n", kValidate, err);
    }
    return err;
}

// Here the configuration must be encrypted and must open with the key-locator state alone; no user
// keys are involved. None of its failures is POLICY_ERROR_REENTER_AUTH, so the user is not asked
// again.
PolicyError ValidateMvdiConfig(const char *configPath, KeyLocatorState *klState)
{
    Dictionary *dict = Dictionary_Create();
    PolicyError err = POLICY_ERROR_NONE;
    if (dict == NULL || !Dictionary_Load(dict, configPath, 0)) {
        Log("%s: could not load config file '%s'.\n", kMvdiCheck, configPath);
        err = POLICY_ERROR_FILE_FAILURE;
    } else if (!Dictionary_IsEncrypted(dict)) {
        Log("%s: config file '%s' is not encrypted.\n", kMvdiCheck, configPath);
        err = POLICY_ERROR_FILE_FAILURE;
    } else if (!Dictionary_Unlock(dict, klState, NULL, 0)) {
        Log("%s: could not unlock config file '%s'.\n", kMvdiCheck, configPath);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    }
    Dictionary_Free(dict);
    Msg_Reset(FALSE);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: failed to validate config file encryption for MVDI KORU: %d.\n", kMvdiCheck, err);
    }
    return err;
}

// No key-locator state is passed, so the user's ring alone has to open the file. The caller has
// already made sure that the ring is NULL exactly when clear is true.
PolicyError UnlockConfigWithRing(const char *configPath, KeySafeUserRing *userRing, bool clear)
{
    Dictionary *dict = Dictionary_Create();
    PolicyError err = POLICY_ERROR_NONE;
    if (dict == NULL) {
        Log("%s: could not create dictionary.\n", kConfigCheck);
        err = POLICY_ERROR_OUT_OF_MEMORY;
    } else if (!Dictionary_Load(dict, configPath, 0)) {
        Log("%s: could not load dictionary.\n", kConfigCheck);
        err = POLICY_ERROR_FILE_FAILURE;
    } else if (!Dictionary_Unlock(dict, NULL, userRing, 0)) {
        // The same failed unlock means two things. A clear VM was tried without keys, so its file
        // must be encrypted against its level, and new keys would not help. For a protected VM the
        // keys may simply be wrong, so 18 is returned and the caller decides whether the user may
        // try again.
        if (clear) {
            Log("%s: config file encrypted for clear MVM.\n", kConfigCheck);
            err = POLICY_ERROR_CRYPTO_FAILURE;
        } else {
            Log("%s: could not unlock encrypted MVM with input keys.\n", kConfigCheck);
            err = POLICY_ERROR_REENTER_AUTH;
        }
    }
    Dictionary_Free(dict);
    Msg_Reset(FALSE);
    return err;
}

// Step 6 for a result of 18: only a locally managed password instance may ask again.
PolicyError RefusedKeys(PolicyState *state, char **errorMessage)
{
    PolicyAuthenticationType type = POLICY_AUTHENTICATION_NONE;
    // If the authentication type cannot be read, its error replaces the 18, so there is no further
    // try.
    PolicyError err = PolicyGetCurrentAuthType(state, &type);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to get current auth type: %d.\n", kConfigCheck, err);
        return err;
    }
    // A local password instance keeps 18 and can be asked again. The same refusal on a
    // server-managed one becomes POLICY_ERROR_CRYPTO_FAILURE with the text about a bad
    // configuration file. A script instance also fails for good, but with the message of its own
    // authentication type.
    if (type == POLICY_AUTHENTICATION_PASSWORD && !state->isServerManaged) {
        PolicyOfferMessage(errorMessage, PolicyAuthFailureMessage(type));
        return POLICY_ERROR_REENTER_AUTH;
    }
    if (type == POLICY_AUTHENTICATION_SCRIPT) {
        PolicyOfferMessage(errorMessage, PolicyAuthFailureMessage(type));
    } else {
        Log("%s: marking unlock failure as fatal.\n", kValidate);
        PolicyOfferMessage(errorMessage, Msg_Format(kBadConfigFile));
    }
    return POLICY_ERROR_CRYPTO_FAILURE;
}

// Uses the run-time level from the second argument of PolicyGetCurrentCryptoLevels, where
// ValidateComponents uses the third. An upgrade never gets this far, because ValidateAll returns
// before it.
PolicyError ValidateConfig(PolicyState *state, const char *configPath, KeySafeUserRing *userRing,
                           char **errorMessage)
{
    PolicyCryptoLevel runtime = POLICY_CRYPTO_CLEAR;
    PolicyError err = PolicyGetCurrentCryptoLevels(state, &runtime, NULL);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting current crypto settings: %d.\n", kValidate, err);
        return err;
    }
    bool clear = runtime == POLICY_CRYPTO_CLEAR;
    // Keys and level must agree before the file is opened: a protected VM without a ring and a
    // clear VM with one are both refused with POLICY_ERROR_INVALID_ARGS. This keeps a caller's
    // mistake apart from wrong keys, which give 18.
    if (!clear && userRing == NULL) {
        Log("%s: no keys passed for MVM not in the clear.\n", kConfigCheck);
        err = POLICY_ERROR_INVALID_ARGS;
    } else if (clear && userRing != NULL) {
        Log("%s: passed keys for clear MVM.\n", kConfigCheck);
        err = POLICY_ERROR_INVALID_ARGS;
    } else {
        err = UnlockConfigWithRing(configPath, userRing, clear);
    }
    // Refused keys are dealt with before the general message below, because the first text offered
    // is the one that stays.
    if (err == POLICY_ERROR_REENTER_AUTH) {
        return RefusedKeys(state, errorMessage);
    }
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error validating MVM config file: %d.\n", kValidate, err);
        PolicyOfferMessage(errorMessage, Msg_Format(kBadConfigFile));
    }
    return err;
}

// Step 7: the VM's files; a roaming VM still caching and a first-generation VM are forgiven.
PolicyError ValidateVMFiles(const char *configPath, KeySafeUserRing *userRing,
                            KeyLocatorState *klState)
{
    // Stays NULL when the VM is not a roaming one. The level is then 0, which would look like an
    // unfinished cache, so the tests below also check the pointer.
    RoamingVMInfo *roaming = NULL;
    SnapshotError snapErr = Snapshot_InitRoamingVMCache(configPath, FALSE, &roaming);
    if (!SNAPSHOT_IS_SUCCESS(snapErr)) {
        Log("%s: failed roaming VM: %s\n", kValidate, Snapshot_Err2String(snapErr));
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    uint32 level = roaming != NULL ? Snapshot_RoamingVMGetEffectiveShadowLevel(roaming) : 0;
    if (roaming != NULL && level >= 4) {
        Log("%s: roaming VM fully cached\n", kValidate);
    }
    // The files are checked even while a roaming VM is still caching, but a failure is then only
    // logged. At shadow level 2 a failed check is let through; at level 4 the same failure becomes
    // POLICY_ERROR_CRYPTO_FAILURE, unless the encryptor reports a legacy VM.
    VMEncryptorError encErr = VMEncryptor_ValidateVMEncryptedFiles(configPath, userRing, klState);
    PolicyError err = POLICY_ERROR_NONE;
    if (encErr == VMENCRYPTOR_SUCCESS) {
        // nothing to forgive
    } else if (roaming != NULL && level < 4) {
        Log("%s: waiting for roaming VM to cache\n", kValidate);
    } else if (encErr == VMENCRYPTOR_ERR_LEGACY_VM) {
        Log("%s: encountered legacy VM.\n", kValidate);
    } else {
        Log("%s: failed VMEncryptor validation: %s\n", kValidate, VMEncryptor_Err2String(encErr));
        err = POLICY_ERROR_CRYPTO_FAILURE;
    }
    // Released only here because the level was read from it and the pointer is still tested after
    // the validation.
    Snapshot_FreeRoamingVMInfo(roaming);
    return err;
}

// Goes from the component files to the configuration and then to the VM's files, and stops at the
// first error. An instance that still needs its upgrade is done after the components, since its
// configuration and disks have not been migrated yet.
PolicyError ValidateAll(PolicyState *state, const char *configPath, KeySafeUserRing *userRing,
                        KeyLocatorState *klState, char **errorMessage)
{
    uint8 upgrade = 0;
    PolicyError err = Policy_GetProperties(state, PROP_NEEDS_UPGRADE, &upgrade, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not get upgrade field.\n", kValidate);
        char *kind = Policy_GetMVMTypeName();
        char *admin = Policy_GetAdminTypeName();
        // This text has two places to fill, the type name and the administrator's name, so it is
        // formatted here; both names are freed afterwards.
        PolicyOfferMessage(errorMessage,
                           Msg_Format("@&!*@*@(msg.policy.validateMVMEncryption.internal)An "
                                      "error occured while checking this %s instance and its "
                                      "resources. Please contact your %s Administrator.",
                                      kind, admin));
        free(kind);
        free(admin);
        return err;
    }
    // When only upgrade ends the checks, err is POLICY_ERROR_NONE and the result is success.
    if ((err = ValidateComponents(state, klState, upgrade != 0, errorMessage)) !=
            POLICY_ERROR_NONE ||
        upgrade) {
        return err;
    }
    err = Policy_IsMVDIKORU(state) ? ValidateMvdiConfig(configPath, klState)
                                   : ValidateConfig(state, configPath, userRing, errorMessage);
    // The VM's files are looked at only when the configuration passed.
    return err != POLICY_ERROR_NONE ? err : ValidateVMFiles(configPath, userRing, klState);
}

}  // namespace

// userRing is the one argument that may be NULL, as a clear VM must come without keys. The general
// text is offered last, so it reaches the user only if no earlier step left a more exact one; the
// error code is passed on unchanged.
PolicyError PolicyValidateMVMEncryption(PolicyState *state, const char *configPath,
                                        KeySafeUserRing *userRing, KeyLocatorState *keyLocatorState,
                                        char **errorMessage)
{
    if (state == NULL || errorMessage == NULL || keyLocatorState == NULL || configPath == NULL) {
        Log("%s: invalid arguments to function.\n", kValidate);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyError err = ValidateAll(state, configPath, userRing, keyLocatorState, errorMessage);
    if (err != POLICY_ERROR_NONE) {
        PolicyOfferMessage(errorMessage,
                           PolicyKindMessage("@&!*@*@(msg.policy.validateMVMEncryption.failure)An "
                                             "error occurred while validating your %s's "
                                             "encryption settings."));
    }
    return err;
}

namespace {

// The configuration's name with the extension "rux.sav".
std::string BackupConfigPath(const char *configPath)
{
    std::string path = configPath;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot counts as the start of an extension only in the last part of the path. "/vms/win.cfg"
    // becomes "/vms/win.rux.sav", while in "/vms/a.b/win" the dot lies before the last slash and
    // the result is "/vms/a.b/win.rux.sav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return path + ".rux.sav";
    }
    return path.substr(0, dot + 1) + "rux.sav";
}

PolicyError UnlockBackup(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                         const PolicyAuthInfo *authInfo, const PolicyAuthInfo *newAuthInfo,
                         char **errorMessage)
{
    std::string backup = BackupConfigPath(configPath);
    // No backup means there is nothing to re-seal, so this counts as success.
    if (!File_Exists(backup.c_str())) {
        return POLICY_ERROR_NONE;
    }
    KeySafeUserRing *ring = NULL;
    PolicyError err = PolicyLegacyHandleBackupConfig(state, configPath, backup.c_str(), klState,
                                                     authInfo, newAuthInfo, &ring);
    // The ring handed back is not needed after the call, so it is destroyed at once, before the
    // result is looked at.
    KeySafeUserRing_Destroy(ring);
    // Sets properties 136 and 135 to 1, so the need for the first password is kept in the policy
    // state, and offers a text that explains which password is meant.
    if (err == POLICY_ERROR_NEED_ORIGINAL_PASSWORD) {
        Policy_SetProperties(state, PROP_LEGACY_PASSWORD, 1, PROP_NEEDS_FIRST_TIME_PW, 1,
                             POLICY_PROP_END);
        PolicyOfferMessage(errorMessage,
                           PolicyKindMessage("@&!*@*@(msg.policy.needLegacyPassword)This %s "
                                             "instancehas a snapshot that is protected by a "
                                             "different passwordthan the current one. You need "
                                             "to provide the first timepassword you used."));
    }
    return err;
}

}  // namespace

// The configuration must be authenticated first; the backup is handled only after that has worked.
// newAuthInfo is passed on unchecked, whereas authInfo is required, since its kind also selects
// the message for refused keys.
PolicyError Policy_UnlockLegacyMVM(PolicyState *state, const char *configPath,
                                   KeyLocatorState *keyLocatorState, const PolicyAuthInfo *authInfo,
                                   const PolicyAuthInfo *newAuthInfo,
                                   PolicyProgressFunc progressFunc, void *progressData,
                                   char **errorMessage)
{
    static const char kName[] = "Policy_UnlockLegacyMVM";
    (void)progressFunc;
    (void)progressData;
    if (state == NULL || configPath == NULL || keyLocatorState == NULL || authInfo == NULL) {
        Log("%s: Invalid args.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyError err = PolicyLegacyAuthenticateMVM(state, configPath, authInfo, keyLocatorState);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not unlock config file.\n", kName);
    } else {
        err = UnlockBackup(state, configPath, keyLocatorState, authInfo, newAuthInfo, errorMessage);
    }
    // Refused keys get the message of their authentication type and other errors the general one.
    // For POLICY_ERROR_NEED_ORIGINAL_PASSWORD UnlockBackup has already offered its text, so the
    // general one does not replace it.
    if (err == POLICY_ERROR_REENTER_AUTH) {
        PolicyOfferMessage(errorMessage, PolicyAuthFailureMessage(authInfo->kind));
    } else if (err != POLICY_ERROR_NONE) {
        PolicyOfferMessage(errorMessage,
                           PolicyKindMessage("@&!*@*@(msg.policy.authenticateMVM.failure)An "
                                             "internal error occured while performing %s "
                                             "authentication."));
    }
    return err;
}
