// A new package: the master's VM cloned under the package's keys, its configuration
// patched, and the policies, resources, keys and reserve written beside it.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "crypto.h"
#include "dictionary.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "policyKeys.h"
#include "policyPackage.h"
#include "policyPackageInt.h"
#include "snapshotClone.h"
#include "vmEncryptor.h"

namespace {

const char kName[] = "Policy_PackageResourcesAndMVM";
const char kInternalMsg[] = "@&!*@*@(msg.policy.packagingInternalError)An internal error was "
                            "encountered while packaging.";

enum {
    PROP_PACKAGE_ID = 1,
    PROP_PKG_CRYPTO = 8,
};

// The VM encryptor's full clone in the package's crypto state and disk format.
Bool CloneWithEncryptor(const PolicyCloneRequest *request, char **errorText)
{
    VMEncryptorCryptoState target = VMENCRYPTOR_STATE_NONE;
    if (PolicyCryptoLevelToVMCryptoState((PolicyCryptoLevel)request->cryptoLevel, &target) !=
        POLICY_ERROR_NONE) {
        *errorText = strdup(VMEncryptor_Err2String(VMENCRYPTOR_ERR_BAD_PARAMETER));
        return FALSE;
    }
    SnapshotCloneParams params = {};
    params.diskType = request->diskFormat;
    PolicyProgressRelay relay = {request->progress, request->progressData};
    char *message = NULL;
    VMEncryptorError err = VMEncryptor_CloneVM(
        request->sourceConfigPath, request->klState, request->sourceKeys,
        request->preview ? request->snapshotUID : 0, SNAPSHOT_CLONE_FULL,
        request->targetConfigPath, request->displayName, target, &params,
        VMEncryptorHasDataEncryption(target) ? request->targetKeys : NULL, PolicyMVMCryptoProgress,
        &relay, &message);
    if (err == VMENCRYPTOR_SUCCESS) {
        free(message);
        return TRUE;
    }
    Log("%s: %s\n", kName, message != NULL ? message : "");
    free(message);
    *errorText = strdup(VMEncryptor_Err2String(err));
    return FALSE;
}

// Everything a build holds until it ends.
struct Build {
    PolicyPackageOptions *options = NULL;
    KeySafeUserRing *ring = NULL;
    CryptoKey *protectionKey = NULL;
    std::string targetConfig;
    std::string displayName;
    uint64 reserve = 0;

    ~Build()
    {
        free(options);
        KeySafeUserRing_Destroy(ring);
        CryptoKey_Free(protectionKey);
    }
};

std::string ConfigFileName(const char *masterConfigPath)
{
    std::string name = PolicyPackageBaseName(masterConfigPath);
    size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".rux";
}

PolicyError Clone(PolicyState *state, const char *masterConfigPath, Build *b,
                  PolicyProgressFunc progress, void *progressData)
{
    char *level = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_PKG_CRYPTO, &level, POLICY_PROP_END);
    PolicyCryptoLevel cryptoLevel = PolicyCryptoLevelFromString(level);
    free(level);
    if (err != POLICY_ERROR_NONE || cryptoLevel == POLICY_CRYPTO_INVALID) {
        err = err != POLICY_ERROR_NONE ? err : POLICY_ERROR_INVALID_DATA;
        Log("%s: unable to get crypto level: %d.\n", kName, err);
        return err;
    }
    Dictionary *config = Dictionary_Create();
    if (!Dictionary_Load(config, masterConfigPath, 0)) {
        Log("%s: unable to load config file '%s' into dictionary.\n", kName, masterConfigPath);
        Dictionary_Free(config);
        return POLICY_ERROR_FILE_FAILURE;
    }
    char *displayName = Dict_GetString(config, "", "displayName");
    b->displayName = displayName;
    free(displayName);
    Dictionary_Free(config);
    Bool preview = b->options->type == POLICY_PACKAGE_TYPE_PREVIEW;
    Bool compress = b->options->type == POLICY_PACKAGE_TYPE_FULL ? b->options->u.full.compress
                    : preview                                    ? FALSE
                                                                 : b->options->u.pocket.compress;
    PolicyCloneRequest request = {};
    request.sourceConfigPath = masterConfigPath;
    request.targetConfigPath = b->targetConfig.c_str();
    request.snapshotUID = preview ? b->options->u.preview.snapshotUID : 0;
    request.preview = preview;
    request.displayName = b->displayName.c_str();
    request.cryptoLevel = cryptoLevel;
    request.diskFormat = compress ? POLICY_CLONE_FORMAT_SPARSE_COMPRESSED : POLICY_CLONE_FORMAT_SPARSE;
    request.targetKeys = b->ring;
    request.progress = progress;
    request.progressData = progressData;
    return PolicyPackageRunClone(kName, &request);
}

// The package's useHostTimeZone setting of the customisation settings.
PolicyError UseHostTimeZone(PolicyState *state, Bool *use)
{
    *use = PolicyDudoGetBool(state, FALSE, "pkgSettings/imgCustSettings/options/useHostTimeZone");
    return POLICY_ERROR_NONE;
}

PolicyError PackageFiles(PolicyState *state, const char *masterConfigPath,
                         const char *packageFolder, Build *b, char **message)
{
    Bool useHostTimeZone = FALSE;
    std::string master = PolicyPackageFolderOf(masterConfigPath);
    PolicyError err;
    if ((err = UseHostTimeZone(state, &useHostTimeZone)) != POLICY_ERROR_NONE) {
        return POLICY_ERROR_DUDO_FAILURE;
    }
    Bool portable = b->options->type == POLICY_PACKAGE_TYPE_POCKET_KORU;
    if ((err = PolicyPatchPackagedVMConfigFile(masterConfigPath, b->targetConfig.c_str(), b->ring,
                                               portable, state->isServerManaged,
                                               useHostTimeZone)) != POLICY_ERROR_NONE) {
        Log("%s: error patching cloned config file: %d.\n", kName, err);
    } else if ((err = PolicyStorePackageTypeInformation(state, b->options, masterConfigPath,
                                                        b->displayName.c_str())) !=
               POLICY_ERROR_NONE) {
    } else if ((err = PolicyPackageResourcesInternal(state, TRUE, master.c_str(), packageFolder,
                                                     message)) != POLICY_ERROR_NONE) {
        Log("%s: could not package resources: %d.\n", kName, err);
    } else if ((err = PolicyComputeReserveCost(state, masterConfigPath, b->options, packageFolder,
                                               &b->reserve)) != POLICY_ERROR_NONE) {
        Log("%s: error computing deployment space requirement: %d.\n", kName, err);
    } else if ((err = PolicyPackageComponentInternal(state, TRUE,
                                                     POLICY_PACKAGE_COMPONENT_POLICIES,
                                                     masterConfigPath, packageFolder, message)) !=
               POLICY_ERROR_NONE) {
        Log("%s: could not package policy file: %d.\n", kName, err);
    } else if (b->options->type == POLICY_PACKAGE_TYPE_FULL &&
               b->options->u.full.packageHostPolicies &&
               (err = PolicyPackageComponentInternal(state, TRUE,
                                                     POLICY_PACKAGE_COMPONENT_HOST_POLICIES,
                                                     masterConfigPath, packageFolder, message)) !=
                   POLICY_ERROR_NONE) {
        Log("%s: could not package host policy file: %d.\n", kName, err);
    } else if ((err = PolicyPackageObfuscationKey(masterConfigPath, b->targetConfig.c_str(),
                                                  message)) != POLICY_ERROR_NONE) {
        Log("%s: error packaging obfuscation key: %d.\n", kName, err);
    }
    return err;
}

PolicyError HandOut(PolicyState *state, Build *b, char **protectionKey, char **packageId,
                    uint64 *reserve)
{
    char *id = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_PACKAGE_ID, &id, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to get package ID: %d.\n", kName, err);
        return err;
    }
    if (id == NULL) {
        return POLICY_ERROR_NONE;
    }
    char *keyText = NULL;
    size_t keyLength = 0;
    if (b->protectionKey != NULL &&
        (err = PolicyExportKey(b->protectionKey, &keyText, &keyLength)) != POLICY_ERROR_NONE) {
        Log("%s: unable to export protection key: %d.\n", kName, err);
        free(id);
        return err;
    }
    *protectionKey = keyText;
    *packageId = id;
    *reserve = b->reserve;
    return POLICY_ERROR_NONE;
}

PolicyError BuildPackage(PolicyState *state, const char *masterConfigPath,
                         const char *packageFolder, const PolicyPackageOptions *options,
                         PolicyProgressFunc progress, void *progressData, char **protectionKey,
                         char **packageId, uint64 *reserve, char **message)
{
    Build b;
    PolicyError err = PolicyAdjustPackageOptions(masterConfigPath, options, &b.options);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error adjusting package options: %d.\n", kName, err);
        return err;
    }
    PolicyExtentLimits limits;
    uint64 media = b.options->type == POLICY_PACKAGE_TYPE_FULL ? b.options->u.full.mediaSize : 0;
    if ((err = limits.SetForPackage(media)) != POLICY_ERROR_NONE) {
        *message = Msg_GetString("@&!*@*@(msg.policy.tooSmallPackageSize)Specified media size "
                                 "is too small.");
        return err;
    }
    if (!File_IsDirectory(packageFolder) && !File_CreateDirectoryHierarchy(packageFolder)) {
        Log("%s: could not create target directory '%s'.\n", kName, packageFolder);
        *message = Msg_Format("@&!*@*@(msg.policy.unableToCreateOutputDir)Unable to create "
                              "directory '%s'.", packageFolder);
        return POLICY_ERROR_FILE_FAILURE;
    }
    if ((err = PolicySetupPackageProtection(state, b.options, &b.ring, &b.protectionKey)) !=
        POLICY_ERROR_NONE) {
        Log("%s: error setting up for package protection: %d.\n", kName, err);
        return err;
    }
    if (b.options->type > POLICY_PACKAGE_TYPE_PREVIEW) {
        Log("%s: invalid package type: %d.\n", kName, b.options->type);
        return POLICY_ERROR_INVALID_ARGS;
    }
    b.targetConfig = std::string(packageFolder) + "/" + ConfigFileName(masterConfigPath);
    if ((err = Clone(state, masterConfigPath, &b, progress, progressData)) != POLICY_ERROR_NONE ||
        (err = PackageFiles(state, masterConfigPath, packageFolder, &b, message)) !=
            POLICY_ERROR_NONE) {
        return err;
    }
    return HandOut(state, &b, protectionKey, packageId, reserve);
}

}  // namespace

PolicyError PolicyPackageRunClone(const char *step, const PolicyCloneRequest *request)
{
    char *errorText = NULL;
    if (!PolicyCloneVM(request, &errorText)) {
        Log("%s: failed to clone VM: %s\n", step, errorText != NULL ? errorText : "");
        free(errorText);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

Bool (*PolicyCloneVM)(const PolicyCloneRequest *request, char **errorText) = CloneWithEncryptor;

PolicyError Policy_PackageResourcesAndMVM(PolicyState *state, const char *masterConfigPath,
                                          const char *packageFolder, void *,
                                          const PolicyPackageOptions *options,
                                          PolicyProgressFunc progress, void *progressData,
                                          char **protectionKey, char **packageId,
                                          uint64 *reserve, char **message)
{
    if (state == NULL || masterConfigPath == NULL || packageFolder == NULL || options == NULL ||
        protectionKey == NULL || packageId == NULL || reserve == NULL || message == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *protectionKey = NULL;
    *packageId = NULL;
    *reserve = 0;
    PolicyError err = BuildPackage(state, masterConfigPath, packageFolder, options, progress,
                                   progressData, protectionKey, packageId, reserve, message);
    if (err != POLICY_ERROR_NONE && *message == NULL) {
        *message = Msg_GetString(kInternalMsg);
    }
    return err;
}
