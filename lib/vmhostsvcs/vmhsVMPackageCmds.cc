// Per-VM commands of a managed VM that build its packages and talk to the management server
// about its policy set and packages: building, publishing the stored policy set, and
// registering a package.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "koruscCalls.h"
#include "koruscSession.h"
#include "log.h"
#include "policyPackage.h"
#include "policyState.h"
#include "vmhsCmdInput.h"
#include "vmhsMvmtHostUtil.h"
#include "vmhsVMCb.h"

namespace {

const char kFailedToPublish[] =
    "@&!*@*@(msg.vmhsProjCb.failedToPublish)An error occurred while publishing policies.";
const char kHasInstances[] =
    "@&!*@*@(msg.vmhsProjCb.publishFailedHasInstances)The Active Directory option in the access "
    "control policy cannot be published while instances exist.\n\nDeactivate and delete all "
    "instances before publishing.";
const char kFailedToRegisterPkg[] =
    "@&!*@*@(msg.vmhsVM.failedToRegisterPkg)An error occurred while registering the package.";

Bool GetBool(DudoCtxH ctx, const char *path)
{
    Bool value = FALSE;
    return Dudo_GetBool(ctx, path, &value) < 0 ? FALSE : value;
}

// The publish refusal's message: its own for 46, else the server client's, else the default.
const char *PublishMessage(KoruScError code)
{
    if (code == KORUSC_KORU_HAS_INSTANCES) {
        return kHasInstances;
    }
    const char *message = KoruSc_Err2MsgString(code);
    return message != NULL ? message : kFailedToPublish;
}

void OnPublishPolicies(DudoCtxH ctx, const char *opPath, void *)
{
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdInput mvmtid(ctx, "in/mvmtid/");
    KoruScSession *session = VMHSKoruSessionAt(ctx, "in/koruSession/");
    if (mvmtid.ret() < 0 || session == NULL) {
        Log("VMHSVMCbPublishPolicies: Failed to get KORU session.\n");
        VMHSCmdAnswer(ctx, opPath, DUDO_E_FAIL, kFailedToPublish);
        return;
    }
    KoruScError code = KoruSc_PolicySetPublish(session, mvmtid.c_str());
    KoruSc_FreeSession(session);
    if (code != KORUSC_OK) {
        Log("VMHSVMCbPublishPolicies: KORUSC failed to publish policies.\n");
        VMHSCmdAnswer(ctx, opPath, DUDO_E_FAIL, PublishMessage(code));
        return;
    }
    VMHSCmdAnswer(ctx, opPath, DUDO_S_OK, NULL);
}

// A new package: created, its policy set published when asked, its user data sent.
DudoRet CreatePackage(DudoCtxH ctx, const char *opPath, KoruScSession *session,
                      const KoruScPackage &package, const char **message)
{
    KoruScError code = KoruSc_PackageCreate(session, &package);
    if (code != KORUSC_OK) {
        Log("VMHSVMCbRegisterPackage: KoruSc_PackageCreate failed: %s.\n",
            KoruSc_Err2String(code));
        *message = KoruSc_Err2MsgString(code);
        return DUDO_E_FAIL;
    }
    const char *publishMessage = NULL;
    if (GetBool(ctx, "in/publishPolicies")) {
        code = KoruSc_PolicySetPublish(session, package.koru_uuid);
        if (code != KORUSC_OK) {
            Log("VMHSVMCbRegisterPackage: KoruSc_PolicySetPublish failed: %s.\n",
                KoruSc_Err2String(code));
            publishMessage = PublishMessage(code);
        }
    }
    char *text = NULL;
    std::string array = std::string(opPath) + "in/instCustData/#/";
    DudoRet ret = VMHSVMSaveInstCustDataToServer(ctx, array.c_str(), NULL, package.uuid,
                                                 session, &text);
    Dudo_SetCurrentPath(ctx, opPath);
    free(text);
    if (ret < 0) {
        *message = publishMessage != NULL ? publishMessage : kFailedToRegisterPkg;
    }
    return ret < 0 ? DUDO_E_FAIL : DUDO_S_OK;
}

DudoRet RegisterPackage(DudoCtxH ctx, const char *opPath, KoruScSession *session,
                        const char **message)
{
    VMHSCmdInput mvmtid(ctx, "in/mvmtid/");
    VMHSCmdInput pkgid(ctx, "in/pkgid");
    VMHSCmdInput name(ctx, "in/pkgName/");
    VMHSCmdInput protectionKey(ctx, "in/pkgProtectionKey/");
    KoruScPackage package = {};
    package.koru_uuid = const_cast<char *>(mvmtid.c_str());
    package.uuid = const_cast<char *>(pkgid.c_str());
    package.name = const_cast<char *>(name.c_str());
    package.key = const_cast<char *>(protectionKey.c_str());
    package.disabled = GetBool(ctx, "in/disabled/");
    package.preview = GetBool(ctx, "in/preview/");
    KoruScError code = KORUSC_OK;
    if (package.preview) {
        code = KoruSc_KoruDestroyPreview(session, mvmtid.c_str());
        if (code != KORUSC_OK) {
            Log("VMHSVMCbRegisterPackage: KoruSc_KoruDestroyPreview failed: %s.\n",
                KoruSc_Err2String(code));
            *message = KoruSc_Err2MsgString(code);
            return DUDO_E_FAIL;
        }
    }
    KoruScPackage known = {};
    code = KoruSc_PackageInfo(session, pkgid.c_str(), &known);
    if (code == KORUSC_PACKAGE_DOES_NOT_EXIST) {
        return CreatePackage(ctx, opPath, session, package, message);
    }
    if (code == KORUSC_OK) {
        // Only the disabled flag of a known package changes.
        known.disabled = package.disabled;
        code = KoruSc_PackageUpdate(session, &known);
        KoruSc_FreePackageInfo(&known);
    }
    if (code != KORUSC_OK) {
        Log("VMHSVMCbRegisterPackage: server refused: %s.\n", KoruSc_Err2String(code));
        *message = KoruSc_Err2MsgString(code);
        return DUDO_E_FAIL;
    }
    return DUDO_S_OK;
}

void OnRegisterPackage(DudoCtxH ctx, const char *opPath, void *)
{
    Dudo_SetCurrentPath(ctx, opPath);
    KoruScSession *session = VMHSKoruSessionAt(ctx, "in/koruSession/");
    if (session == NULL) {
        Log("VMHSVMCbRegisterPackage: Failed to get KORU session.\n");
        VMHSCmdAnswer(ctx, opPath, DUDO_E_FAIL, NULL);
        return;
    }
    const char *message = NULL;
    DudoRet ret = RegisterPackage(ctx, opPath, session, &message);
    KoruSc_FreeSession(session);
    VMHSCmdAnswer(ctx, opPath, ret, message);
}


/*
 * Packages built by the policy engine.
 */

VMHSVM *VMOf(void *data)
{
    return static_cast<VMHSVM *>(data);
}

// A policy state on the VM's own context for the subtree rel of the VM.
DudoRet CreatePolicyState(VMHSVM *vm, const char *rel, const char *handler, PolicyState **state)
{
    std::string path = std::string(vm->root) + rel;
    PolicyError err = Policy_CreateState(vm->ctx, path.c_str(), NULL, state);
    if (err != 0) {
        Log("%s: error creating policy state: %d.\n", handler, err);
        return DUDO_E_FAIL;
    }
    return DUDO_S_OK;
}

// Builds the package and writes its id and exported protection key.
// The engine takes no password of its own: the package's keys come from the options.
DudoRet BuildPackage(DudoCtxH ctx, const char *opPath, VMHSVM *vm, const char *handler,
                     const char *directory, const PolicyPackageOptions &options, uint64 *reserve,
                     char **message)
{
    PolicyState *state = NULL;
    DudoRet ret =
        CreatePolicyState(vm, "mvmt/policy/packagingWorkArea/", handler, &state);
    if (ret < 0) {
        return ret;
    }
    char *protectionKey = NULL;
    char *packageId = NULL;
    VMHSProgress progress = {ctx, opPath};
    PolicyError err = Policy_PackageResourcesAndMVM(
        state, vm->cfgPath, directory, NULL, &options, VMHSVMMVMHelperProgressCb, &progress,
        &protectionKey, &packageId, reserve, message);
    Policy_DestroyState(state);
    if (err != 0) {
        Log("%s: error creating package through the policy lib: %d.\n", handler, err);
        ret = DUDO_E_FAIL;
    } else if (packageId == NULL) {
        Log("%s: package ID not returned.\n", handler);
        ret = DUDO_E_FAIL;
    } else {
        ret = Dudo_Set(ctx, "out/packageID", packageId);
        if (ret >= 0 && protectionKey != NULL &&
            Dudo_Set(ctx, "out/protKeyExp", protectionKey) < 0) {
            Log("%s: the exported protection key has no place in the tree.\n", handler);
        }
    }
    VMHSWipeFree(protectionKey);
    free(packageId);
    return ret;
}

void OnPackageForPreview(DudoCtxH ctx, const char *opPath, void *data)
{
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdInput directory(ctx, "in/packageDirectory/");
    int32 snapshotUID = 0;
    Dudo_GetInt(ctx, "in/snapshotUID/", &snapshotUID);
    PolicyPackageOptions options = {};
    options.type = POLICY_PACKAGE_TYPE_PREVIEW;
    options.u.preview.snapshotUID = snapshotUID;
    uint64 reserve = 0;
    char *message = NULL;
    DudoRet ret = BuildPackage(ctx, opPath, VMOf(data), "VMHSVMCbPackageForPreview",
                               directory.c_str(), options, &reserve, &message);
    VMHSCmdAnswer(ctx, opPath, ret, message);
    free(message);
}

void OnPackageResources(DudoCtxH ctx, const char *opPath, void *data)
{
    static const char handler[] = "VMHSVMCbPackageResources";
    VMHSVM *vm = VMOf(data);
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdInput directory(ctx, "in/packageDirectory/");
    PolicyState *state = NULL;
    char *message = NULL;
    DudoRet ret = CreatePolicyState(vm, "mvmt/policy/policyState/val/", handler, &state);
    if (ret >= 0) {
        std::string folder = vm->cfgPath;
        folder = folder.substr(0, folder.rfind('/'));
        PolicyError err = Policy_PackageResources(state, folder.c_str(), directory.c_str(),
                                                  &message);
        Policy_DestroyState(state);
        if (err != 0) {
            Log("%s: error signing resources: %d.\n", handler, err);
            ret = DUDO_E_FAIL;
        }
    }
    VMHSCmdAnswer(ctx, opPath, ret, message);
    free(message);
}

void OnPackageResourcesAndMVM(DudoCtxH ctx, const char *opPath, void *data)
{
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdInput directory(ctx, "in/packageDirectory/");
    VMHSCmdInput portablePassword(ctx, "in/pocketKORUPassword/");
    int64 mediaSize = 0;
    Dudo_GetInt64(ctx, "in/mediaSize/", &mediaSize);
    PolicyPackageOptions options = {};
    if (GetBool(ctx, "in/pocketKORU/")) {
        options.type = POLICY_PACKAGE_TYPE_POCKET_KORU;
        options.u.pocket.pocketKORUPassword = portablePassword.c_str();
        options.u.pocket.compress = GetBool(ctx, "in/compress/");
    } else {
        options.type = POLICY_PACKAGE_TYPE_FULL;
        options.u.full.mediaSize = (uint64)mediaSize;
        options.u.full.packageHostPolicies = GetBool(ctx, "in/packageHostPolicies/");
        options.u.full.compress = GetBool(ctx, "in/compress/");
    }
    Dudo_SetInt(ctx, "../../allowCancel", 1);
    DudoRet ret = VMHSUtilFileMkParentDir(directory.c_str());
    uint64 reserve = 0;
    char *message = NULL;
    if (ret >= 0) {
        ret = BuildPackage(ctx, opPath, VMOf(data), "VMHSVMCbPackageResourcesAndMVM",
                           directory.c_str(), options, &reserve, &message);
    }
    ret = ret < 0 ? ret : Dudo_SetInt64(ctx, "out/reserveSpace", (int64)reserve);
    VMHSCmdAnswer(ctx, opPath, ret, message);
    free(message);
}

/*
 * Policy files and the policy set on the server.
 */

const char kFailedToLoadPolicies[] =
    "@&!*@*@(msg.vmhsVM.failedToLoadPolicies)An error occurred while loading policies.";
const char kFailedToSavePolicies[] =
    "@&!*@*@(msg.vmhsVM.failedToSavePolicies)An error occurred while saving policies.";
const char kFailedToSaveDeploySettings[] =
    "@&!*@*@(msg.vmhsVM.failedToSaveDeploySettings)An error occurred while saving deployment "
    "settings.";

const char kDomainAdminPassword[] =
    "pkgSettings/imgCustSettings/domainJoinData/domainAdminPassword/";
const char kRemoteDomainCmdLine[] =
    "pkgSettings/imgCustSettings/domainJoinData/remoteDomainCmdLine/";
const char kGosPassword[] = "pkgSettings/imgCustSettings/gosLoginData/gosPassword/";
const char kRemoteJoinPassword[] = "pkgSettings/instanceCust/remoteJoinPassword/";
const char *kPolicyExclusions[] = {kDomainAdminPassword, kRemoteDomainCmdLine, kGosPassword,
                                   NULL};

std::string VMPath(VMHSVM *vm, const char *rel)
{
    return std::string(vm->root) + rel;
}

// Sets path to value, or unsets it for an empty value.
DudoRet SetSecret(DudoCtxH ctx, const std::string &path, const char *value)
{
    return value[0] != '\0' ? Dudo_Set(ctx, path.c_str(), value) : Dudo_Unset(ctx, path.c_str());
}

// Steps 1 to 4 of a save: the client policy file written without its secrets, read back, and
// the two secrets of the input put back into the tree.
DudoRet SaveClientPolicy(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    std::string in = std::string(opPath) + "in/policyState/val/";
    VMHSCmdInput adminPassword(ctx, in + kDomainAdminPassword);
    VMHSCmdInput gosPassword(ctx, in + kGosPassword);
    char *file = VMHSKoruFilePath(vm->cfgPath, NULL);
    std::string state = VMPath(vm, "mvmt/policy/policyState/val/");
    DudoRet ret = file != NULL ? VMHSVMWriteKORUState(ctx, file, in.c_str(), kPolicyExclusions)
                               : DUDO_E_NO_MEMORY;
    ret = ret < 0 ? ret : VMHSVMReadKORUState(ctx, file, state.c_str());
    free(file);
    ret = ret < 0 ? ret : SetSecret(ctx, state + kDomainAdminPassword, adminPassword.c_str());
    ret = ret < 0 ? ret : SetSecret(ctx, state + kGosPassword, gosPassword.c_str());
    return ret;
}

DudoRet SaveHostPolicy(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    char *file = VMHSKoruFilePath(vm->cfgPath, "host.vmpl");
    std::string in = std::string(opPath) + "in/hostPolicyState/";
    DudoRet ret = file != NULL ? VMHSVMWriteKORUState(ctx, file, in.c_str(), NULL)
                               : DUDO_E_NO_MEMORY;
    std::string state = VMPath(vm, "mvmt/policy/hostPolicyState/");
    ret = ret < 0 ? ret : VMHSVMReadKORUState(ctx, file, state.c_str());
    free(file);
    return ret;
}

// One element of the access-list delta; 25 on an add and 20 on a remove are no failure.
DudoRet ApplyAccessChange(DudoCtxH ctx, const std::string &element, KoruScSession *session,
                          const char *mvmtid)
{
    auto at = [&](const char *rel) { return element + rel; };
    VMHSCmdInput name(ctx, at("name/"));
    VMHSCmdInput data(ctx, at("data/"));
    VMHSCmdInput type(ctx, at("type/"));
    static const char *const kTypes[] = {"user", "group", "token"};
    int32 typeNumber = -1;
    for (int32 i = 0; i < 3; i++) {
        if (strcmp(type.c_str(), kTypes[i]) == 0) {
            typeNumber = i;
        }
    }
    if (GetBool(ctx, at("add/").c_str())) {
        if (typeNumber < 0) {
            Log("VMHSVMCbSavePolicySet: unknown identity type \"%s\".\n", type.c_str());
            return DUDO_E_INVALID_ARG;
        }
        KoruScAccess entry = {};
        entry.data = const_cast<char *>(data.c_str());
        entry.name = const_cast<char *>(name.c_str());
        entry.type = (KoruScIdentityType)typeNumber;
        KoruScError code = KoruSc_AccessAdd(session, mvmtid, &entry);
        if (code != KORUSC_OK && code != KORUSC_OBJECT_EXISTS) {
            Warning("KoruSc_AccessAdd failed to add \"%s\": %s\n", data.c_str(),
                    KoruSc_Err2String(code));
            return DUDO_E_FAIL;
        }
        return DUDO_S_OK;
    }
    KoruScError code = KoruSc_AccessRemove(session, mvmtid, data.c_str());
    if (code != KORUSC_OK && code != KORUSC_ACCESS_DOES_NOT_EXIST) {
        Warning("KoruSc_AccessRemove failed to remove \"%s\": %s\n", data.c_str(),
                KoruSc_Err2String(code));
        return DUDO_E_FAIL;
    }
    return DUDO_S_OK;
}

DudoRet SavePolicySetOnServer(DudoCtxH ctx, const char *opPath, VMHSVM *vm, char **message)
{
    VMHSCmdInput mvmtid(ctx, std::string(opPath) + "in/mvmtid/");
    KoruScSession *session = VMHSKoruSessionAt(ctx, (std::string(opPath) + "in/koruSession/").c_str());
    if (session == NULL) {
        Log("VMHSVMCbSavePolicySet: Failed to get KORU session.\n");
        return DUDO_E_FAIL;
    }
    std::string in = std::string(opPath) + "in/";
    DudoRet ret = VMHSWritePolicySetsToServer(ctx, in.c_str(), session, mvmtid.c_str(), message);
    ret = ret < 0 ? ret
                  : VMHSReadPolicySetsFromServer(ctx, vm->root, session, mvmtid.c_str(), message);
    std::string delta = in + "serverPolicyState/accessListDelta/#/";
    char parent[DUDO_PATH_BUF_SIZE];
    if (ret >= 0 && Dudo_JoinPath(delta.c_str(), "..", parent) >= 0) {
        for (const std::string &element : VMHSListElements(ctx, parent)) {
            std::string base = element.back() == '/' ? element : element + "/";
            ret = ApplyAccessChange(ctx, base, session, mvmtid.c_str());
            if (ret < 0) {
                break;
            }
        }
    }
    ret = ret < 0 ? ret
                  : VMHSVMLoadAccessListFromServer(ctx, vm->root, mvmtid.c_str(), session,
                                                   message);
    KoruSc_FreeSession(session);
    return ret;
}

void OnSavePolicySet(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = VMOf(data);
    Dudo_SetCurrentPath(ctx, opPath);
    char *message = NULL;
    DudoRet ret = SaveClientPolicy(ctx, opPath, vm);
    ret = ret < 0 ? ret : SaveHostPolicy(ctx, opPath, vm);
    if (ret >= 0) {
        ret = VMHSVMUsesPolicyServer(ctx, (std::string(opPath) + "in/").c_str());
        ret = ret == 0 ? SavePolicySetOnServer(ctx, opPath, vm, &message) : ret;
    }
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdAnswer(ctx, opPath, ret < 0 ? ret : DUDO_S_OK,
                  message != NULL ? message : kFailedToSavePolicies);
    free(message);
}

void OnSavePkgSettings(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = VMOf(data);
    Dudo_SetCurrentPath(ctx, opPath);
    char *message = NULL;
    DudoRet ret = SaveClientPolicy(ctx, opPath, vm);
    if (ret >= 0) {
        ret = VMHSVMUsesPolicyServer(ctx, (std::string(opPath) + "in/").c_str());
    }
    if (ret == 0) {
        VMHSCmdInput mvmtid(ctx, std::string(opPath) + "in/mvmtid/");
        KoruScSession *session =
            VMHSKoruSessionAt(ctx, (std::string(opPath) + "in/koruSession/").c_str());
        ret = session == NULL ? DUDO_E_FAIL
                              : VMHSVMSaveInstCustDataToServer(
                                    ctx, (std::string(opPath) + "in/instCustData/#/").c_str(),
                                    mvmtid.c_str(), NULL, session, &message);
        KoruSc_FreeSession(session);
    }
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdAnswer(ctx, opPath, ret < 0 ? ret : DUDO_S_OK,
                  message != NULL ? message : kFailedToSaveDeploySettings);
    free(message);
}

// The instance secrets of the template's user data; a later entry replaces an earlier one.
DudoRet LoadInstanceSecrets(DudoCtxH ctx, VMHSVM *vm, KoruScSession *session, const char *mvmtid)
{
    KoruScUserData *entries = NULL;
    int32_t count = 0;
    KoruScError code = KoruSc_UserDataListByKoru(session, mvmtid, &entries, &count);
    if (code != KORUSC_OK) {
        return DUDO_E_FAIL;
    }
    struct Secret {
        const char *prefix;
        std::string path;
        const char *value;
    } secrets[] = {
        {"dj_password", VMPath(vm, "mvmt/policy/policyState/val/") + kDomainAdminPassword, ""},
        {"rdj_password", VMPath(vm, "mvmt/mvmtConfig/mvmtConfigState/val/") + kRemoteJoinPassword,
         ""},
        {"gos_password", VMPath(vm, "mvmt/policy/policyState/val/") + kGosPassword, ""},
    };
    for (int32_t i = 0; i < count; i++) {
        for (Secret &secret : secrets) {
            const char *name = entries[i].name != NULL ? entries[i].name : "";
            if (strncmp(name, secret.prefix, strlen(secret.prefix)) == 0) {
                secret.value = entries[i].value != NULL ? entries[i].value : "";
            }
        }
    }
    DudoRet ret = DUDO_S_OK;
    for (const Secret &secret : secrets) {
        ret = ret < 0 ? ret : SetSecret(ctx, secret.path, secret.value);
    }
    KoruSc_FreeUserDataArray(entries, count);
    return ret;
}

void OnLoadPolicySet(DudoCtxH ctx, const char *opPath, void *data)
{
    static const char handler[] = "VMHSVMCbLoadPolicySet";
    VMHSVM *vm = VMOf(data);
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdInput mvmtid(ctx, "in/mvmtid/");
    KoruScSession *session = VMHSKoruSessionAt(ctx, "in/koruSession/");
    char *message = NULL;
    const char *step = NULL;
    DudoRet ret = DUDO_E_FAIL;
    if (session == NULL) {
        step = "Failed to get KORU session.";
    } else if ((ret = VMHSReadPolicySetsFromServer(ctx, vm->root, session, mvmtid.c_str(),
                                                   &message)) < 0) {
        step = "Failed to read policy sets from server.";
    } else if ((ret = VMHSVMLoadAccessListFromServer(ctx, vm->root, mvmtid.c_str(), session,
                                                     &message)) < 0) {
        step = "Failed to read access list from server and write to DUDO";
    } else if ((ret = LoadInstanceSecrets(ctx, vm, session, mvmtid.c_str())) < 0) {
        step = "Failed to read instance customization data from server and write to DUDO";
    }
    if (step != NULL) {
        Log("%s: %s: %s\n", vm->cfgPath, handler, step);
    }
    KoruSc_FreeSession(session);
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdAnswer(ctx, opPath, ret, message != NULL ? message : kFailedToLoadPolicies);
    free(message);
}

}  // namespace

VMHSCmdHandlerData VMHSVMPackageHandler(const char *op)
{
    static const struct {
        const char *op;
        VMHSCmdHandlerData handler;
    } kHandlers[] = {
        {"publishPolicies", OnPublishPolicies},
        {"registerPkg", OnRegisterPackage},
        {"packageForPreview", OnPackageForPreview},
        {"packageResources", OnPackageResources},
        {"packageResourcesAndMVM", OnPackageResourcesAndMVM},
        {"savePolicySet", OnSavePolicySet},
        {"savePkgSettings", OnSavePkgSettings},
        {"loadPolicySet", OnLoadPolicySet},
    };
    for (const auto &row : kHandlers) {
        if (strcmp(row.op, op) == 0) {
            return row.handler;
        }
    }
    return NULL;
}
