// The policy files of a package: the policy set or whole policies, the host policies, the
// server certificate's digest in them, the package-kind properties and the clone's patched
// configuration.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "dudovmcfg.h"
#include "file.h"
#include "fileBeneath.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyCrypto.h"
#include "policyFile.h"
#include "policyKeys.h"
#include "policyPackage.h"
#include "policyPackageInt.h"
#include "util.h"
#include "uuid.h"

namespace {

enum {
    PROP_PACKAGE_ID = 1,
    PROP_SERVER_SECURE = 15,
    PROP_REVERT_TO_INSTALL = 89,
    PROP_PREVIEW = 90,
    PROP_FINALIZED = 91,
    PROP_POCKET = 93,
    PROP_HAS_DEPLOY_PASSWORD = 94,
    PROP_COMPRESSED = 109,
    PROP_DEPLOYED_DISK_FORMAT = 110,
    PROP_MASTER_NAME = 112,
};

const char kComponent[] = "PolicyPackageComponentInternal";
struct SubtreeCopy {
    DudoCtxH ctx;
    std::string target;
    bool ok;
};

// Copies the subtree at from to the subtree at to (both relative to the base path).
PolicyError CopySubtree(PolicyState *state, const char *from, const char *to)
{
    Dictionary *dict = Dictionary_Create();
    std::string source = std::string(state->basePath) + from;
    SubtreeCopy copy = {state->ctx, std::string(state->basePath) + to, true};
    if (DudoVmCfgUtil_WriteDict(state->ctx, dict, source.c_str(), NULL) < 0) {
        copy.ok = false;
    }
    Dictionary_Iterate(
        dict,
        [](const char *name, const char *value, int, void *data) {
            SubtreeCopy *c = (SubtreeCopy *)data;
            std::string path = c->target + name;
            for (size_t i = c->target.size(); i < path.size(); i++) {
                path[i] = path[i] == '.' ? '/' : path[i];
            }
            c->ok = c->ok && Dudo_Set(c->ctx, path.c_str(), value) >= 0;
        },
        &copy, FALSE);
    Dictionary_Free(dict);
    return copy.ok ? POLICY_ERROR_NONE : POLICY_ERROR_DUDO_FAILURE;
}

PolicyError PackagePolicyFile(PolicyState *state, Bool newPackage, const std::string &target,
                              char **message)
{
    static const char kName[] = "PolicyPackagePolicyFile";
    if (File_Exists(target.c_str()) && File_UnlinkNoFollow(target.c_str()) != 0) {
        Log("%s: could not unlink: '%s'.\n", kName, target.c_str());
        PolicyPackageSetMessage(message, Msg_Format("@&!*@*@(msg.policy.policyUnlinkFailed)Could not delete "
                                       "file '%s'.", target.c_str()));
        return POLICY_ERROR_FILE_FAILURE;
    }
    if (state->isServerManaged &&
        CopySubtree(state, "header/policyServer/", "policySet/policyServer/") != POLICY_ERROR_NONE) {
        Log("%s: could not copy server info.\n", kName);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    std::string subtree = state->basePath;
    if (newPackage) {
        char *id = UUID_CreateRandom();
        PolicyError err = id != NULL ? Policy_SetProperties(state, PROP_PACKAGE_ID, id,
                                                            POLICY_PROP_END)
                                     : POLICY_ERROR_OUT_OF_MEMORY;
        free(id);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: could not set metadata properties: %d.\n", kName, err);
            return err;
        }
    } else {
        subtree += "policySet/";
    }
    DudoRet ret = DudoVmCfgUtil_WriteFile(state->ctx, subtree.c_str(), target.c_str(), FALSE, NULL,
                                          NULL, FALSE, NULL);
    if (ret < 0) {
        Log("%s: call to DudoVmCfgUtil_WriteFile failed: %d.\n", kName, ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}


struct ComponentPaths {
    std::string source;
    std::string target;
};

PolicyError PickPaths(Bool newPackage, PolicyPackageComponent component,
                      const char *masterConfigPath, const std::string &package,
                      ComponentPaths *paths, char **message)
{
    if (component == POLICY_PACKAGE_COMPONENT_HOST_POLICIES) {
        paths->source = PolicyPackageFolderOf(masterConfigPath) + "/host.vmpl";
        paths->target = package + "/host.vmpl";
        if (!File_Exists(paths->source.c_str())) {
            Log("%s: master file '%s' does not exist.\n", kComponent, paths->source.c_str());
            PolicyPackageSetMessage(message, Msg_Format("@&!*@*@(msg.policy.packageSourceFileMissing)Could not "
                                           "package file '%s', the file does not exist.",
                                           paths->source.c_str()));
            return POLICY_ERROR_INVALID_ARGS;
        }
        return POLICY_ERROR_NONE;
    }
    if (component != POLICY_PACKAGE_COMPONENT_POLICIES) {
        Log("%s: invalid component: %d.\n", kComponent, component);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *policyPath = Util_DeriveFileName(masterConfigPath, NULL, "vmpl");
    paths->source = policyPath != NULL ? policyPath : "";
    free(policyPath);
    paths->target = package + "/" + PolicyPackageBaseName(paths->source);
    char *update = NULL;
    if (!newPackage) {
        if (!PolicyGetUpdateAndLegacyFileNames(paths->target.c_str(), &update, NULL)) {
            Log("%s: could not compute upgrade filename for file '%s'.\n", kComponent,
                paths->target.c_str());
            return POLICY_ERROR_INVALID_ARGS;
        }
        paths->target = update;
        free(update);
    }
    return POLICY_ERROR_NONE;
}

PolicyError PackageCertificateIfSecure(Bool withCertificate, const char *masterConfigPath,
                                       const std::string &target, Bool newPackage, Bool hostFile,
                                       KeySafeUserRing *ring, char **message)
{
    if (!withCertificate) {
        return POLICY_ERROR_NONE;
    }
    PolicyError err = PolicyPackageServerCertificate(masterConfigPath, target.c_str(), newPackage,
                                                     hostFile, ring, message);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error packaging server certificate: %d.\n", kComponent, err);
    }
    return err;
}

// Copies or writes the component's file, then brings it to its level.
PolicyError WriteComponent(PolicyState *state, Bool newPackage, PolicyPackageComponent component,
                           const char *masterConfigPath, const ComponentPaths &paths,
                           Bool withCertificate, char **message)
{
    PolicyError err;
    if (component == POLICY_PACKAGE_COMPONENT_HOST_POLICIES) {
        if (!File_Copy(paths.source.c_str(), paths.target.c_str(), TRUE)) {
            Log("%s: error copying '%s' to '%s'.\n", kComponent, paths.source.c_str(),
                paths.target.c_str());
            PolicyPackageSetMessage(message, Msg_Format(kPolicyPackageCopyMsg, paths.source.c_str(), paths.target.c_str()));
            return POLICY_ERROR_FILE_FAILURE;
        }
    } else if ((err = PackagePolicyFile(state, newPackage, paths.target, message)) !=
               POLICY_ERROR_NONE) {
        Log("%s: error packaging policy file %d.\n", kComponent, err);
        return err;
    }
    KeySafeUserRing *ring = NULL;
    if (!Obfuskey_GetKeyRing(masterConfigPath, &ring)) {
        Log("%s: error getting obfuscation key.\n", kComponent);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    PolicyCryptoLevel level = POLICY_CRYPTO_ENCRYPTED;
    Bool hostFile = component == POLICY_PACKAGE_COMPONENT_HOST_POLICIES;
    if (hostFile) {
        if (!newPackage) {
            err = PolicyPackageObfuscationKey(paths.source.c_str(), paths.target.c_str(), message);
        } else {
            err = POLICY_ERROR_NONE;
        }
    } else {
        err = PackageCertificateIfSecure(withCertificate, masterConfigPath, paths.target,
                                         newPackage, FALSE, ring, message);
        PolicyCryptoLevel current;
        if (err == POLICY_ERROR_NONE && newPackage &&
            (err = PolicyGetCurrentCryptoLevels(state, &current, &level)) != POLICY_ERROR_NONE) {
            Log("%s: could not get current crypto level: %d.\n", kComponent, err);
        }
    }
    if (err == POLICY_ERROR_NONE && hostFile) {
        err = PackageCertificateIfSecure(withCertificate, masterConfigPath, paths.target,
                                         newPackage, TRUE, ring, message);
    }
    if (err == POLICY_ERROR_NONE &&
        (err = PolicyEncryptComponentToLevel(level, ring, paths.target.c_str())) != POLICY_ERROR_NONE) {
        Log("%s: failed to apply package protection to '%s': %d.\n", kComponent,
            paths.target.c_str(), err);
    }
    KeySafeUserRing_Destroy(ring);
    return err;
}

bool IsStaticAddressType(const char *type)
{
    size_t length = type != NULL ? strlen(type) : 0;
    return length > 0 && strncasecmp(type, "static", length) == 0 && length <= 6;
}

void PatchAdapters(Dictionary *clone)
{
    for (int i = 0; i < 10; i++) {
        if (!Dict_GetBool(clone, FALSE, "ethernet%d.present", i)) {
            continue;
        }
        char *type = Dict_GetString(clone, NULL, "ethernet%d.addressType", i);
        if (!IsStaticAddressType(type)) {
            Dict_Unset(clone, "ethernet%d.address", i);
            Dict_Unset(clone, "ethernet%d.addressType", i);
        }
        free(type);
    }
}

// The master's "usePocketKORUCache" policy (default true) from its policy file.
PolicyError ReadPortableCache(const char *masterConfigPath, Bool *useCache)
{
    static const char kName[] = "PolicyPatchPackagedVMConfigFile";
    char *policyPath = Util_DeriveFileName(masterConfigPath, NULL, "vmpl");
    if (policyPath == NULL) {
        Log("%s: unable to derive policy file path.\n", kName);
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    KeySafeUserRing *ring = NULL;
    PolicyError err = POLICY_ERROR_NONE;
    Dictionary *policy = Dictionary_Create();
    if (!Obfuskey_GetKeyRing(masterConfigPath, &ring)) {
        Log("%s: error getting obfuscation key.\n", kName);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if (!Dictionary_LoadAndUnlock(policy, policyPath, NULL, ring, 0)) {
        Log("%s: couldn't load policy file.\n", kName);
        err = POLICY_ERROR_FILE_FAILURE;
    } else {
        *useCache = Dict_GetBool(policy, TRUE, "policySet.runtimePreferences.usePocketKORUCache");
    }
    Dictionary_Free(policy);
    KeySafeUserRing_Destroy(ring);
    free(policyPath);
    return err;
}

PolicyError PatchClone(Dictionary *master, Dictionary *clone, const char *masterConfigPath,
                       const std::string &packageFolder, Bool portable, Bool serverManaged,
                       Bool useHostTimeZone)
{
    char *masterId = Dict_GetString(master, NULL, "policy.vm.mvmtid");
    if (masterId != NULL) {
        Dict_SetString(clone, masterId, "policy.vm.mvmtid");
    }
    free(masterId);
    Dict_SetBool(clone, FALSE, "policy.vm.managedVMTemplate");
    Dict_SetString(clone, "TRUE", "policy.vm.managedVM");
    PatchAdapters(clone);
    Dict_SetString(clone, serverManaged ? "keep" : "create", "uuid.action");
    if (portable) {
        Bool useCache = TRUE;
        PolicyError err = ReadPortableCache(masterConfigPath, &useCache);
        if (err != POLICY_ERROR_NONE) {
            return err;
        }
        Dict_SetBoolPlain(clone, useCache, "roamingVM.enabled");
        Dict_SetBoolPlain(clone, useCache, "roamingVM.useBackgroundSync");
        Dict_SetString(clone, "go", "roamingVM.exitBehavior");
    }
    Dict_SetBool(clone, useHostTimeZone, "tools.syncTime");
    if (useHostTimeZone) {
        Dict_SetLong(clone, 1, "time.synchronize.tools.enable");
        Dict_SetLong(clone, 1, "time.synchronize.tools.startup");
    }
    Dict_Unset(clone, "guest.commands.anonGuestCommandsRunAsRoot");
    char *nvram = Dict_GetString(clone, NULL, "nvram");
    std::string nvramPath = packageFolder + "/" + (nvram != NULL ? nvram : "");
    if (nvram != NULL && *nvram != '\0' && File_Exists(nvramPath.c_str())) {
        Dict_SetBool(clone, TRUE, "nvramFileExists");
    } else {
        Dict_Unset(clone, "nvram");
    }
    free(nvram);
    return POLICY_ERROR_NONE;
}

}  // namespace

PolicyError PolicyPackageServerCertificate(const char *masterConfigPath, const char *policyPath,
                                           Bool newPackage, Bool hostFile, KeySafeUserRing *ring,
                                           char **message)
{
    static const char kName[] = "PolicyPackageServerCertificate";
    std::string resources = PolicyPackageFolderOf(masterConfigPath) + "/KORU Resources";
    std::string certificate = resources + "/koru.crt";
    if (!File_Exists(certificate.c_str())) {
        return POLICY_ERROR_FILE_FAILURE;
    }
    char *signature = NULL;
    PolicyError err = PolicyGenerateSignature(resources.c_str(), "koru.crt", &signature);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error signing cert: %d.\n", kName, err);
        return err;
    }
    Dictionary *dict = Dictionary_Create();
    if (!Dictionary_LoadAndUnlock(dict, policyPath, NULL, ring, 0)) {
        Log("%s: unable to load and unlock '%s'.\n", kName, policyPath);
        err = POLICY_ERROR_FILE_FAILURE;
    } else {
        if (newPackage || hostFile) {
            Dict_SetString(dict, signature, "header.policyServer.certHash");
        }
        if (hostFile) {
            Dict_SetString(dict, signature, "policySet.policyServer.certHash");
        } else if (!newPackage) {
            Dict_SetString(dict, signature, "policyServer.certHash");
        }
        if (!Dictionary_Write(dict, policyPath)) {
            Log("%s: unable to write dictionary to '%s'.\n", kName, policyPath);
            err = POLICY_ERROR_FILE_FAILURE;
        }
    }
    Dictionary_Free(dict);
    free(signature);
    std::string folder = PolicyPackageFolderOf(policyPath);
    std::string copy = folder + "/koru.crt";
    if (err == POLICY_ERROR_NONE && hostFile && !newPackage &&
        !File_CopyBeneath(certificate.c_str(), folder.c_str(), "koru.crt", FALSE)) {
        Log("%s: error copying '%s' to '%s'.\n", kName, certificate.c_str(), copy.c_str());
        PolicyPackageSetMessage(message, Msg_Format(kPolicyPackageCopyMsg, certificate.c_str(), copy.c_str()));
        err = POLICY_ERROR_FILE_FAILURE;
    }
    return err;
}

PolicyError PolicyPackageComponentInternal(PolicyState *state, Bool newPackage,
                                           PolicyPackageComponent component,
                                           const char *masterConfigPath,
                                           const char *packageFolder, char **message)
{
    if (state == NULL || masterConfigPath == NULL || packageFolder == NULL || message == NULL) {
        Log("%s: invalid arguments to function.\n", kComponent);
        return POLICY_ERROR_INVALID_ARGS;
    }
    uint8 secure = 0;
    if (Policy_GetProperties(state, PROP_SERVER_SECURE, &secure, POLICY_PROP_END) !=
        POLICY_ERROR_NONE) {
        PolicyPackageSetMessage(message, Msg_GetString("@&!*@*@(msg.policy.packageInternal)An internal error "
                                          "while creating this package."));
        return POLICY_ERROR_DUDO_FAILURE;
    }
    std::string package = PolicyPackageTrimSlashes(packageFolder);
    ComponentPaths paths;
    PolicyError err = PickPaths(newPackage, component, masterConfigPath, package, &paths, message);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    if (!File_IsDirectory(package.c_str()) && !File_CreateDirectoryHierarchy(package.c_str())) {
        Log("%s: could not create target directory '%s'.\n", kComponent, package.c_str());
        PolicyPackageSetMessage(message, Msg_Format(kPolicyPackageCreateDirMsg, package.c_str()));
        return POLICY_ERROR_FILE_FAILURE;
    }
    return WriteComponent(state, newPackage, component, masterConfigPath, paths,
                          state->isServerManaged && secure, message);
}

PolicyError Policy_PackageComponent(PolicyState *state, PolicyPackageComponent component,
                                    const char *masterConfigPath, const char *packageFolder,
                                    char **message)
{
    return PolicyPackageComponentInternal(state, FALSE, component, masterConfigPath,
                                          packageFolder, message);
}

PolicyError PolicyStorePackageTypeInformation(PolicyState *state,
                                              const PolicyPackageOptions *options,
                                              const char *masterConfigPath,
                                              const char *displayName)
{
    static const char kName[] = "PolicyStorePackageTypeInformation";
    if (options->type > POLICY_PACKAGE_TYPE_PREVIEW) {
        Log("%s: invalid package type: %d.\n", kName, options->type);
        return POLICY_ERROR_INVALID_ARGS;
    }
    int diskType;
    PolicyError err = PolicyPackagingGetDeployedDiskType(state, masterConfigPath, options,
                                                         &diskType);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting deployed disk type: %d.\n", kName, err);
        return err;
    }
    static const char *const kDiskFormats[] = {"flat", "sparse", "sparseCompressed"};
    Bool portable = options->type == POLICY_PACKAGE_TYPE_POCKET_KORU;
    Bool preview = options->type == POLICY_PACKAGE_TYPE_PREVIEW;
    Bool revert = FALSE;
    if (!portable) {
        char *dataPath = Util_DeriveFileName(masterConfigPath, POLICY_MASTER_DATA_FILE, NULL);
        Dictionary *masterData = Dictionary_Create();
        Bool loaded = dataPath != NULL && Dictionary_Load(masterData, dataPath, 0);
        revert = Dict_GetLong(masterData, 0, "skipTakingInitialReimage") != 1;
        Dictionary_Free(masterData);
        free(dataPath);
        if (!loaded) {
            Log("%s: failed to load master data file.\n", kName);
            return POLICY_ERROR_FILE_FAILURE;
        }
    }
    Bool compress = options->type == POLICY_PACKAGE_TYPE_FULL ? options->u.full.compress
                    : portable                               ? options->u.pocket.compress
                                                             : FALSE;
    Bool hasPassword = portable && options->u.pocket.pocketKORUPassword != NULL;
    err = Policy_SetProperties(state, PROP_PREVIEW, (int)preview, PROP_FINALIZED, (int)preview,
                               PROP_COMPRESSED, (int)compress, PROP_POCKET, (int)portable,
                               PROP_HAS_DEPLOY_PASSWORD, (int)hasPassword, PROP_MASTER_NAME,
                               displayName != NULL ? displayName : "", PROP_DEPLOYED_DISK_FORMAT,
                               kDiskFormats[diskType], PROP_REVERT_TO_INSTALL, (int)revert,
                               POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to set package type properties: %d.\n", kName, err);
    }
    return err;
}

PolicyError PolicyPatchPackagedVMConfigFile(const char *masterConfigPath,
                                            const char *targetConfigPath,
                                            KeySafeUserRing *packagingRing, Bool portable,
                                            Bool serverManaged, Bool useHostTimeZone)
{
    static const char kName[] = "PolicyPatchPackagedVMConfigFile";
    Dictionary *master = Dictionary_Create();
    Dictionary *clone = Dictionary_Create();
    PolicyError err = POLICY_ERROR_NONE;
    if (!Dictionary_Load(master, masterConfigPath, 0)) {
        Log("%s: error loading dictionary for master config file.\n", kName);
        err = POLICY_ERROR_FILE_FAILURE;
    } else if (!Dictionary_LoadAndUnlock(clone, targetConfigPath, NULL, packagingRing, 0)) {
        Log("%s: error loading dictionary.\n", kName);
        err = POLICY_ERROR_FILE_FAILURE;
    } else if ((err = PatchClone(master, clone, masterConfigPath, PolicyPackageFolderOf(targetConfigPath),
                                 portable, serverManaged, useHostTimeZone)) == POLICY_ERROR_NONE &&
               !Dictionary_Write(clone, targetConfigPath)) {
        Log("%s: error writing dictionary.\n", kName);
        err = POLICY_ERROR_FILE_FAILURE;
    }
    Dictionary_Free(master);
    Dictionary_Free(clone);
    return err;
}
