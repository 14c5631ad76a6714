// Deploying a portable package: its VM cloned into target/VM/ with the run-time keys that the
// deployment password (or the implicit one) opens, with the finished policy file, the
// obfuscation key and the resources beside it.
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyCrypto.h"
#include "policyKeys.h"
#include "policyPackage.h"
#include "policyPackageInt.h"
#include "util.h"

namespace {

const char kDeploy[] = "Policy_PocketKORUDeploy";
const char kKeys[] = "PolicyGetKeysForPocketKORUDeployment";

struct Deployment {
    const char *packageConfig;
    const char *password;
    KeyLocatorState *klState = NULL;
    KeySafeUserRing *obfuscationRing = NULL;
    Dictionary *policy = NULL;
    std::string policyPath;
    PolicyCryptoLevel runtime = POLICY_CRYPTO_INVALID;
    KeySafeUserRing *current = NULL;
    KeySafeUserRing *future = NULL;
    std::string displayName;
    std::string masterId;
    std::string vmFolder;
    std::string targetConfig;
    bool createdFolder = false;

    ~Deployment()
    {
        KeySafeUserRing_Destroy(current);
        KeySafeUserRing_Destroy(future);
        KeySafeUserRing_Destroy(obfuscationRing);
        Dictionary_Free(policy);
        KeyLocator_FreeState(klState);
    }
};

// The package's policy file unlocked with its obfuscation ring.
PolicyError LoadPolicy(Deployment *d, const char *name)
{
    char *path = Util_DeriveFileName(d->packageConfig, NULL, "vmpl");
    if (path == NULL) {
        Log("%s: unable to derive policy file path.\n", name);
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    d->policyPath = path;
    free(path);
    if (d->obfuscationRing == NULL && !Obfuskey_GetKeyRing(d->packageConfig, &d->obfuscationRing)) {
        Log("%s: error getting obfuscation key.\n", name);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    Dictionary_Free(d->policy);
    d->policy = Dictionary_Create();
    if (!Dictionary_LoadAndUnlock(d->policy, d->policyPath.c_str(), NULL, d->obfuscationRing, 0)) {
        Log("%s: couldn't load policy file.\n", name);
        return POLICY_ERROR_FILE_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

// The future keys sealed in the package's deployment safe, opened with the current keys.
PolicyError OpenDeploySafe(Deployment *d, const char *text)
{
    KeySafe *safe = NULL;
    const uint8 *data = NULL;
    size_t size = 0;
    KeySafeError ksErr = KeySafe_Import(text, strlen(text) + 1, &safe);
    const char *failure = NULL;
    if (ksErr != KEYSAFE_SUCCESS) {
        failure = "%s: failed to import key safe for protection keys: %s.\n";
    } else if ((ksErr = KeySafe_Unlock(d->klState, safe, d->current)) != KEYSAFE_SUCCESS) {
        failure = "%s: failed to unlock key safe for protection keys: %s.\n";
    } else if ((ksErr = KeySafe_GetData(safe, &data, &size)) != KEYSAFE_SUCCESS) {
        failure = "%s: failed to get date from key safe for protection keys: %s.\n";
    } else if ((ksErr = KeySafeUserRing_Import((const char *)data, size, &d->future)) !=
               KEYSAFE_SUCCESS) {
        failure = "%s: failed to import ring from safe for protection keys: %s.\n";
    }
    KeySafe_Destroy(safe);
    if (failure != NULL) {
        Log(failure, kKeys, KeySafeError_ToString(ksErr));
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

PolicyError CheckCurrentKeys(Deployment *d, Dictionary *config, const char *challenge)
{
    PolicyError wrong = d->password != NULL ? POLICY_ERROR_REENTER_AUTH
                                            : POLICY_ERROR_INVALID_DATA;
    if (challenge != NULL && *challenge != '\0') {
        if (Dictionary_IsEncrypted(config)) {
            Log("%s: RUX file is encrypted but we have an clear crypto challenge.\n", kKeys);
            return POLICY_ERROR_INVALID_DATA;
        }
        PolicyError err = PolicyCheckClearCryptoAuthNoState(challenge, d->current);
        if (err != POLICY_ERROR_NONE && (err != POLICY_ERROR_REENTER_AUTH || d->password == NULL)) {
            Log("%s: failed no crypto challenge even with implicit password: %d\n", kKeys, err);
            return POLICY_ERROR_INVALID_DATA;
        }
        return err;
    }
    if (!Dictionary_IsEncrypted(config)) {
        Log("%s: RUX file is not encrypted but we don't have an clear crypto challenge.\n", kKeys);
        return POLICY_ERROR_INVALID_DATA;
    }
    if (!Dictionary_Unlock(config, d->klState, d->current, 0)) {
        if (d->password == NULL) {
            Log("%s: could not unlock encrypted RUX file with implicit deployment password.\n",
                kKeys);
        }
        return wrong;
    }
    return POLICY_ERROR_NONE;
}

PolicyError GetKeys(Deployment *d)
{
    PolicyError err = PolicyGetPocketKORUPasswordRing(d->password, &d->current);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting pocket KORU password ring: %d.\n", kKeys, err);
        return err;
    }
    Dictionary *config = Dictionary_Create();
    char *challenge = Dict_GetString(d->policy, NULL,
                                     "metadata.goofyCryptoSupport.pocketKORUDeployChallenge");
    char *safe = Dict_GetString(d->policy, NULL, "metadata.goofyCryptoSupport.pocketKORUDeploySafe");
    if (!Dictionary_Load(config, d->packageConfig, 0)) {
        Log("PolicyGetKeysForPocketKORUDeployment: couldn't load RUX file.\n");
        err = POLICY_ERROR_FILE_FAILURE;
    } else if ((err = CheckCurrentKeys(d, config, challenge)) == POLICY_ERROR_NONE && safe != NULL &&
               *safe != '\0') {
        err = OpenDeploySafe(d, safe);
    }
    Dictionary_Free(config);
    free(challenge);
    free(safe);
    Msg_Reset(FALSE);
    return err;
}

PolicyError LoadPackageConfig(Deployment *d)
{
    Dictionary *config = Dictionary_Create();
    PolicyError err = POLICY_ERROR_NONE;
    if (!Dictionary_LoadAndUnlock(config, d->packageConfig, d->klState, d->current, 0)) {
        Log("%s: couldn't load config file: '%s'.\n", kDeploy, d->packageConfig);
        err = POLICY_ERROR_FILE_FAILURE;
    } else {
        char *name = Dict_GetString(config, "", "displayName");
        char *id = Dict_GetString(config, "", "policy.vm.mvmtid");
        d->displayName = name;
        d->masterId = id;
        free(name);
        free(id);
    }
    Dictionary_Free(config);
    return err;
}

PolicyError MakeVMFolder(Deployment *d, const char *targetFolder)
{
    std::string target = targetFolder;
    d->vmFolder = target + (target.back() == '/' ? "VM/" : "/VM/");
    if (File_Exists(d->vmFolder.c_str())) {
        Log("%s: directory '%s' already exists.\n", kDeploy, d->vmFolder.c_str());
        return POLICY_ERROR_FILE_FAILURE;
    }
    if (!File_CreateDirectoryHierarchy(d->vmFolder.c_str())) {
        Log("%s: could not create directory '%s'.\n", kDeploy, d->vmFolder.c_str());
        return POLICY_ERROR_FILE_FAILURE;
    }
    d->createdFolder = true;
    d->targetConfig = d->vmFolder + PolicyPackageBaseName(d->packageConfig);
    return POLICY_ERROR_NONE;
}

PolicyError Clone(Deployment *d, PolicyProgressFunc progress, void *progressData)
{
    PolicyExtentLimits limits;
    limits.SetForDeployment();
    PolicyCloneRequest request = {};
    request.sourceConfigPath = d->packageConfig;
    request.targetConfigPath = d->targetConfig.c_str();
    request.displayName = d->displayName.c_str();
    request.cryptoLevel = d->runtime;
    request.diskFormat = POLICY_CLONE_FORMAT_FLAT;
    request.klState = d->klState;
    request.sourceKeys = d->current;
    request.targetKeys = d->future;
    request.progress = progress;
    request.progressData = progressData;
    return PolicyPackageRunClone(kDeploy, &request);
}

PolicyError FinishClonedConfig(Deployment *d)
{
    Dictionary *config = Dictionary_Create();
    PolicyError err = POLICY_ERROR_NONE;
    if (!Dictionary_LoadAndUnlock(config, d->targetConfig.c_str(), d->klState, d->future, 0)) {
        Log("%s: could not load cloned config file %s.\n", kDeploy, d->targetConfig.c_str());
        err = POLICY_ERROR_INVALID_DATA;
    } else {
        Dict_SetString(config, d->masterId.c_str(), "policy.vm.mvmtid");
        if (Dict_GetBool(d->policy, FALSE, "header.support.pocketKORU")) {
            Bool cache = Dict_GetBool(d->policy, TRUE,
                                      "policySet.runtimePreferences.usePocketKORUCache");
            Dict_SetBoolPlain(config, cache, "roamingVM.enabled");
            Dict_SetBoolPlain(config, cache, "roamingVM.useBackgroundSync");
        }
        if (!Dictionary_Write(config, d->targetConfig.c_str())) {
            Log("%s: could not write cloned config file %s.\n", kDeploy, d->targetConfig.c_str());
            err = POLICY_ERROR_INVALID_DATA;
        }
    }
    Dictionary_Free(config);
    return err;
}

PolicyError WritePolicy(Deployment *d)
{
    Dict_SetLong(d->policy, 0, "metadata.currentAuthentication.hasPocketKORUDeploymentPassword");
    Dict_SetLong(d->policy, 1, "metadata.policiesFinalized");
    PolicyError err = FinishClonedConfig(d);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    Dict_SetLong(d->policy, 0, "metadata.needsRuntimeCryptoSetup");
    Dict_SetString(d->policy, "", "metadata.goofyCryptoSupport.pocketKORUDeployChallenge");
    Dict_SetString(d->policy, "", "metadata.goofyCryptoSupport.pocketKORUDeploySafe");
    char *path = Util_DeriveFileName(d->targetConfig.c_str(), NULL, "vmpl");
    if (path == NULL) {
        Log("%s: unable to derive target policy file path.\n", kDeploy);
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    if (!Dictionary_Write(d->policy, path)) {
        Log("%s: error writing policy file.\n", kDeploy);
        err = POLICY_ERROR_FILE_FAILURE;
    } else if ((err = PolicyEncryptComponentToLevel(d->runtime, d->obfuscationRing, path)) !=
               POLICY_ERROR_NONE) {
        Log("%s: error setting file '%s' up with correct encryption setting.\n", kDeploy, path);
    }
    free(path);
    return err;
}

PolicyError CopyResources(Deployment *d)
{
    std::string source = PolicyPackageFolderOf(d->packageConfig) + "/KORU Resources";
    std::string target = d->vmFolder + "KORU Resources";
    PolicyFileList *files = NULL;
    if (!Policy_EnumerateFilesInDirectory(source.c_str(), &files)) {
        Log("%s: error enumrating KORU Resources.\n", kDeploy);
        return POLICY_ERROR_FILE_FAILURE;
    }
    PolicyError err = POLICY_ERROR_NONE;
    for (PolicyFileList *f = files; f != NULL && err == POLICY_ERROR_NONE; f = f->next) {
        std::string to = target + "/" + f->relPathFS;
        std::string parent = to.substr(0, to.rfind('/'));
        if (!File_CreateDirectoryHierarchy(parent.c_str())) {
            Log("%s: error creating directory '%s'.\n", kDeploy, parent.c_str());
            err = POLICY_ERROR_FILE_FAILURE;
        } else if (!File_Copy((source + "/" + f->relPathFS).c_str(), to.c_str(), TRUE)) {
            Log("%s: error copying resource file.\n", kDeploy);
            err = POLICY_ERROR_FILE_FAILURE;
        }
    }
    Policy_FreeFileList(files);
    std::string signatures = target + "/koru.sig";
    if (err == POLICY_ERROR_NONE && File_Exists(signatures.c_str()) &&
        (err = PolicyEncryptComponentToLevel(d->runtime, d->obfuscationRing,
                                               signatures.c_str())) != POLICY_ERROR_NONE) {
        Log("%s: error setting file '%s' up with correct encryption setting.\n", kDeploy,
            signatures.c_str());
    }
    return err;
}

PolicyError ReadRuntimeLevel(Deployment *d)
{
    char *level = Dict_GetString(d->policy, NULL, "pkgSettings.runtimeCrypto");
    d->runtime = PolicyCryptoLevelFromString(level);
    bool missing = level == NULL || *level == '\0';
    free(level);
    if (missing || d->runtime == POLICY_CRYPTO_INVALID) {
        Log("%s: couldn't get runtime crypto level.\n", kDeploy);
        return POLICY_ERROR_INVALID_DATA;
    }
    return POLICY_ERROR_NONE;
}

PolicyError OpenPackage(Deployment *d)
{
    Bool hasPassword = FALSE;
    PolicyError err = Policy_GetPocketKORUDeploymentProperties(d->packageConfig, &hasPassword,
                                                               NULL);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting deployment properties: %d.\n", kDeploy, err);
        return err;
    }
    if (hasPassword && d->password == NULL) {
        return POLICY_ERROR_REENTER_AUTH;
    }
    if (!hasPassword && d->password != NULL) {
        Log("%s: a password should not have been passed to this function.\n", kDeploy);
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (!KeyLocator_AllocState(NULL, NULL, &d->klState) ||
        KeyLocator_EnableKeyCache(d->klState) != KEYLOC_SUCCESS) {
        Log("%s: error allocating KeyLocator state.\n", kDeploy);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    if ((err = LoadPolicy(d, kDeploy)) != POLICY_ERROR_NONE ||
        (err = ReadRuntimeLevel(d)) != POLICY_ERROR_NONE) {
        return err;
    }
    if ((err = GetKeys(d)) != POLICY_ERROR_NONE) {
        if (err != POLICY_ERROR_REENTER_AUTH) {
            Log("%s: error getting current and future keys: %d.\n", kKeys, err);
        }
        return err;
    }
    if (d->runtime != POLICY_CRYPTO_CLEAR && d->future == NULL) {
        Log("%s: we don't have keys when we should.\n", kDeploy);
        return POLICY_ERROR_INVALID_DATA;
    }
    return LoadPackageConfig(d);
}

PolicyError Deploy(Deployment *d, const char *targetFolder, PolicyProgressFunc progress,
                   void *progressData)
{
    PolicyError err = OpenPackage(d);
    if (err != POLICY_ERROR_NONE || (err = MakeVMFolder(d, targetFolder)) != POLICY_ERROR_NONE ||
        (err = Clone(d, progress, progressData)) != POLICY_ERROR_NONE ||
        (err = LoadPolicy(d, kDeploy)) != POLICY_ERROR_NONE ||
        (err = WritePolicy(d)) != POLICY_ERROR_NONE) {
        return err;
    }
    char *message = NULL;
    if ((err = PolicyPackageObfuscationKey(d->packageConfig, d->targetConfig.c_str(), &message)) !=
        POLICY_ERROR_NONE) {
        Log("%s: error packaging obfuscation key: %d.\n", kDeploy, err);
        free(message);
        return err;
    }
    return CopyResources(d);
}

}  // namespace

PolicyError Policy_GetPocketKORUDeploymentProperties(const char *packageConfigPath,
                                                     Bool *hasPassword, uint64 *spaceNeeded)
{
    static const char kName[] = "Policy_GetPocketKORUDeploymentProperties";
    if (packageConfigPath == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    Deployment d;
    d.packageConfig = packageConfigPath;
    d.password = NULL;
    PolicyError err = LoadPolicy(&d, kName);
    if (err != POLICY_ERROR_NONE) {
        return err == POLICY_ERROR_OUT_OF_MEMORY ? err : POLICY_ERROR_INVALID_DATA;
    }
    char *space = Dict_GetString(d.policy, "0", "metadata.spaceNeededToDeploy");
    unsigned long long parsed = 0;
    char extra;
    if (sscanf(space, "%llu%c", &parsed, &extra) != 1) {
        Log("%s: error converting  '%s' into an unsigned 64-bit int.\n", kName, space);
        free(space);
        return POLICY_ERROR_INVALID_DATA;
    }
    free(space);
    if (spaceNeeded != NULL) {
        *spaceNeeded = parsed;
    }
    if (hasPassword != NULL) {
        *hasPassword = Dict_GetLong(d.policy, 0,
                                    "metadata.currentAuthentication."
                                    "hasPocketKORUDeploymentPassword") == 1;
    }
    return POLICY_ERROR_NONE;
}

PolicyError Policy_PocketKORUDeploy(const char *packageConfigPath, const char *targetFolder,
                                    const char *password, PolicyProgressFunc progress,
                                    void *progressData, char **message)
{
    if (packageConfigPath == NULL || targetFolder == NULL || *targetFolder == '\0' ||
        message == NULL) {
        Log("%s: invalid arguments to function.\n", kDeploy);
        return POLICY_ERROR_INVALID_ARGS;
    }
    Deployment d;
    d.packageConfig = packageConfigPath;
    d.password = password;
    PolicyError err = Deploy(&d, targetFolder, progress, progressData);
    if (err != POLICY_ERROR_NONE && d.createdFolder &&
        !File_DeleteDirectoryTree(d.vmFolder.c_str())) {
        Log("%s: error cleaning up after directory '%s'.\n", kDeploy, d.vmFolder.c_str());
    }
    if (err != POLICY_ERROR_NONE && *message == NULL) {
        *message = Msg_GetString(
            err != POLICY_ERROR_REENTER_AUTH ? "@&!*@*@(msg.policy.deployInternalError)Could not "
                                               "deploy Pocket KORU."
            : password != NULL ? "@&!*@*@(msg.policy.badDeployPassword)The deployment password "
                                 "is invalid."
                               : "@&!*@*@(msg.policy.needDeployPassword)A deployment password "
                                 "must be specified.");
    }
    return err;
}
