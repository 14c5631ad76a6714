// A managed VM's state files (client and host policy, master data) mirrored in its tree, its
// policy state, and the policy exchanges with the management server.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "dudovmcfg.h"
#include "file.h"
#include "fileBeneath.h"
#include "keySafe.h"
#include "koru.h"
#include "koruscCalls.h"
#include "koruscError.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyInit.h"
#include "policyKeys.h"
#include "policyState.h"
#include "util.h"
#include "vmhsInt.h"
#include "vmhsKoru.h"
#include "vmhsMvmUtil.h"
#include "vmhsVMCb.h"

using vmhsmvm::Clone;
using vmhsmvm::Flag;
using vmhsmvm::Join;
using vmhsmvm::KeepPath;
using vmhsmvm::Text;
using vmhsmvm::Wipe;

namespace {

const char kMasterDataSecret[] = "pkgSettings/instanceCust/remoteJoinPassword/";

// The three secrets that live only in the tree, relative to the VM root.
const char *const kVMSecrets[] = {
    ("mvmt/policy/policyState/val/pkgSettings/imgCustSettings/domainJoinData/"
     "domainAdminPassword/"),
    "mvmt/mvmtConfig/mvmtConfigState/val/pkgSettings/instanceCust/remoteJoinPassword/",
    "mvmt/policy/policyState/val/pkgSettings/imgCustSettings/gosLoginData/gosPassword/",
};

// The keys of the client policy file that its secrets would have.
const char *kPolicySecretKeys[] = {
    "pkgSettings/imgCustSettings/domainJoinData/domainAdminPassword/",
    "pkgSettings/imgCustSettings/gosLoginData/gosPassword/",
    NULL,
};

void SetMessage(char **errText, const char *format, const char *arg)
{
    if (errText != NULL && *errText == NULL) {
        *errText = Msg_Format(format, arg);
    }
}

}  // namespace

char *VMHSKoruFilePath(const char *cfgPath, const char *name)
{
    return name == NULL ? Util_DeriveFileName(cfgPath, NULL, "vmpl")
                        : Util_DeriveFileName(cfgPath, name, NULL);
}

const char **VMHSKoruPolicySecretKeys(void)
{
    return kPolicySecretKeys;
}

DudoRet VMHSVMLoadPolicy(VMHSVM *vm, char **errText)
{
    if (!KORU_IsManagedVM(vm->cfgPath)) {
        SetMessage(errText,
                   "@&!*@*@(msg.vmhs.loadPolicy.notPrimed)This is an KORU virtual machine "
                   "instance. Please open it in %s.\n",
                   "Ombrix Drover");
        return DUDO_E_INVALID_ARG;
    }
    std::string libDir = Text(vm->ctx, Join(vm->owner->hostRoot, "setup/libdirPath"));
    if (vm->policyState == NULL) {
        std::string base = Join(vm->root, "mvm/policyState/val");
        if (Policy_CreateState(vm->ctx, base.c_str(), libDir.c_str(), &vm->policyState) != 0) {
            vm->policyState = NULL;
            return DUDO_E_INVALID_ARG;
        }
    }
    char *policyPath = VMHSKoruFilePath(vm->cfgPath, NULL);
    KeySafeUserRing *ring = NULL;
    DudoRet ret = DUDO_S_OK;
    if (policyPath == NULL || !Obfuskey_GetKeyRing(policyPath, &ring)) {
        Log("VMHSVMLoadPolicy: failed to create obfuscation ring.\n");
    } else {
        char *message = NULL;
        if (Policy_InitPolicies(vm->policyState, libDir.c_str(), policyPath, vm->klState, ring,
                                &message) != 0) {
            Policy_DestroyState(vm->policyState);
            vm->policyState = NULL;
            ret = DUDO_E_FAIL;
            if (errText != NULL && *errText == NULL && message != NULL) {
                *errText = message;
                message = NULL;
            }
            char *kind = Policy_GetMVMTypeName();
            SetMessage(errText,
                       "@&!*@*@(msg.vmhs.initPoliciesFailed)Error while loading this %s's "
                       "policies.",
                       kind);
            free(kind);
        }
        free(message);
        KeySafeUserRing_Destroy(ring);
    }
    free(policyPath);
    return ret;
}

DudoRet VMHSVMReadKORUState(DudoCtxH ctx, const char *filePath, const char *dudoPath)
{
    if (filePath == NULL || filePath[0] != '/') {
        Log("VMHSVMReadKORUState: filePath is not absolute: %s\n",
            filePath != NULL ? filePath : "");
        return DUDO_E_FAIL;
    }
    if (access(filePath, F_OK) != 0) {
        Log("VMHSVMReadKORUState:: KORU file not found: %s.\n", filePath);
        return DUDO_S_OK;
    }
    DudoRet ret = Dudo_Unset(ctx, dudoPath);
    ret = ret < 0 ? ret : DudoVmCfgUtil_ReadFile(ctx, dudoPath, filePath, NULL, NULL, FALSE);
    if (ret == DUDO_E_KEY_MISSING) {
        return DUDO_S_OK;
    }
    if (ret < 0) {
        Log("VMHSVMReadKORUState: Could not load KORU file %s.\n", filePath);
    }
    return ret;
}

DudoRet VMHSVMWriteKORUState(DudoCtxH ctx, const char *filePath, const char *dudoPath,
                             const char **exclusions)
{
    if (filePath == NULL || filePath[0] != '/') {
        Log("VMHSVMWriteKORUState: filePath is not absolute: %s\n",
            filePath != NULL ? filePath : "");
        return DUDO_E_FAIL;
    }
    DudoRet ret = DudoVmCfgUtil_WriteFile(ctx, dudoPath, filePath, FALSE, NULL, NULL, TRUE,
                                          exclusions);
    if (ret < 0) {
        Log("VMHSVMWriteKORUState: Could not write KORU file %s.\n", filePath);
    }
    return ret;
}

namespace {

struct KoruFile {
    const char *name;  // NULL: the client policy file
    const char *subtree;
    const char *failure;
};

const KoruFile kVMFiles[] = {
    {NULL, "mvmt/policy/policyState/val/", "%s: %s: Failed to load policy file %s\n"},
    {"host.vmpl", "mvmt/policy/hostPolicyState/", "%s: %s: Failed to load host policy file %s\n"},
    {"koruMaster.dat", "mvmt/mvmtConfig/mvmtConfigState/val/",
     "%s: %s: Failed to load data file %s\n"},
};

DudoRet LoadKoruFiles(DudoCtxH ctx, VMHSVM *vm)
{
    DudoRet ret = DUDO_S_OK;
    for (const KoruFile &file : kVMFiles) {
        char *path = VMHSKoruFilePath(vm->cfgPath, file.name);
        ret = VMHSVMReadKORUState(ctx, path, Join(vm->root, file.subtree).c_str());
        if (ret < 0) {
            Log(file.failure, vm->cfgPath, "VMHSVMLoadKORUFiles", path != NULL ? path : "");
        }
        free(path);
        if (ret < 0) {
            break;
        }
    }
    return ret;
}

}  // namespace

DudoRet VMHSVMVerifyKORUIDs(DudoCtxH ctx, VMHSVM *vm, char **errText)
{
    KeepPath keep(ctx);
    std::string id = Text(ctx, Join(vm->root, "rux/cfgState/val/policy/vm/mvmtid/"));
    if (id.empty()) {
        return DUDO_S_OK;
    }
    std::vector<std::string> kept;
    for (const char *secret : kVMSecrets) {
        kept.push_back(Text(ctx, Join(vm->root, secret)));
    }
    DudoRet ret = Dudo_Set(
        ctx, Join(vm->root, "mvmt/policy/policyState/val/policySet/authentication/auth/").c_str(),
        "none");
    ret = ret < 0 ? ret : LoadKoruFiles(ctx, vm);
    if (ret >= 0) {
        for (size_t i = 0; i < kept.size() && ret >= 0; i++) {
            if (!kept[i].empty()) {
                ret = Dudo_Set(ctx, Join(vm->root, kVMSecrets[i]).c_str(), kept[i].c_str());
            }
        }
        std::string idPath = Join(vm->root, "mvmt/policy/policyState/val/header/support/mvmtid/");
        if (ret >= 0 && Text(ctx, idPath) != id) {
            Log("VMHSVMVerifyKORUIDs: policy file does not match koruID %s\n", id.c_str());
            ret = Dudo_Set(ctx, idPath.c_str(), id.c_str());
        }
        if (ret < 0) {
            Log("%s: %s: KORU ID in config file does not match KORU files.\n", vm->cfgPath,
                "VMHSVMLoadKORUFiles");
        }
    }
    for (std::string &secret : kept) {
        Wipe(secret);
    }
    if (ret < 0) {
        char *kind = Policy_GetMVMTypeName();
        SetMessage(errText, "@&!*@*@(msg.vmhsVM.loadKORUFilesFail)%s files could not be loaded.",
                   kind);
        free(kind);
    }
    return ret;
}

DudoRet VMHSBeginRequestOverlay(DudoCtxH ctx, const char *requestVal, const char *val)
{
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_CtxCopyTree(ctx, ctx, requestVal, val);
    if (ret < 0) {
        Dudo_EndTransaction(ctx, FALSE);
    }
    return ret;
}

void VMHSVMCbMVMTConfigState(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = (VMHSVM *)data;
    if (updates == NULL || updates->action != DUDO_ACTION_SET || updates->value == NULL ||
        updates->value[0] == '\0') {
        return;
    }
    Clone clone(vm->ctx);
    DudoCtxH ctx = clone.get();
    if (clone.ret() < 0) {
        return;
    }
    std::string request = Join(updates->path, updates->value);
    std::string secretPath = Join(request, "val/pkgSettings/instanceCust/remoteJoinPassword/");
    std::string secret = Text(ctx, secretPath);
    char *file = VMHSKoruFilePath(vm->cfgPath, "koruMaster.dat");
    std::string val = Join(vm->root, "mvmt/mvmtConfig/mvmtConfigState/val/");
    const char *exclusions[] = {"pkgSettings/instanceCust/remoteJoinPassword", NULL};
    DudoRet ret = VMHSBeginRequestOverlay(ctx, Join(request, "val/").c_str(), val.c_str());
    if (ret >= 0) {
        ret = VMHSVMWriteKORUState(ctx, file, val.c_str(), exclusions);
        Dudo_EndTransaction(ctx, FALSE);
    }
    if (ret < 0) {
        Log("VMHSVMCbMVMTConfigState: Failed to write data file %s\n", file != NULL ? file : "");
    }
    if (ret >= 0) {
        ret = VMHSVMReadKORUState(ctx, file, val.c_str());
        if (ret < 0) {
            Log("VMHSVMCbMVMTConfigState: Failed to refresh data file %s\n", file);
        }
    }
    if (ret >= 0 && !secret.empty()) {
        ret = Dudo_Set(ctx, Join(val, kMasterDataSecret).c_str(), secret.c_str());
    }
    // The request's copy of the secret goes with the request.
    if (!secret.empty()) {
        Dudo_Unset(ctx, secretPath.c_str());
    }
    Wipe(secret);
    free(file);
    VMHS_CompleteNewRequest(ctx, request.c_str(), ret,
                            ret < 0 ? "@&!*@*@(msg.vmhsVM.failedToSaveDatFile)Could not save KORU "
                                      "data.\n"
                                    : NULL);
}

/*
 * Small helpers.
 */

Bool VMHSVMIsInTeam(DudoCtxH ctx, const char *path)
{
    KeepPath keep(ctx);
    Bool inTeam = TRUE;
    if (Dudo_GetBool(ctx, Join(path, "rux/cfgState/val/inVMTeam/").c_str(), &inTeam) < 0) {
        return TRUE;
    }
    return inTeam;
}

Bool VMHSVMIsTemplate(DudoCtxH ctx, const char *path)
{
    return Flag(ctx, Join(path, "rux/cfgState/val/policy/vm/managedVMTemplate/")) &&
           !Text(ctx, Join(path, "rux/cfgState/val/policy/vm/mvmtid/")).empty();
}

DudoRet VMHSVMUsesPolicyServer(DudoCtxH ctx, const char *path)
{
    Bool useServer = FALSE;
    DudoRet ret =
        Dudo_GetBool(ctx, Join(path, "policyState/val/header/policyServer/useServer/").c_str(),
                     &useServer);
    if (ret < 0) {
        return ret;
    }
    if (!useServer) {
        return 1;
    }
    return Text(ctx, Join(path, "policyState/val/header/policyServer/hostname/")).empty()
               ? DUDO_E_FAIL
               : DUDO_S_OK;
}

int32 VMHSVMIdentityTypeFromString(const char *text)
{
    static const char *const kNames[] = {"user", "group", "token"};
    for (int32 i = 0; i < 3; i++) {
        if (text != NULL && strcmp(text, kNames[i]) == 0) {
            return i;
        }
    }
    return -1;
}

const char *VMHSVMIdentityTypeName(int32 type)
{
    static const char *const kNames[] = {"user", "group", "token"};
    return type >= 0 && type < 3 ? kNames[type] : NULL;
}

DudoRet VMHSVMSavePolicyFile(DudoCtxH ctx, const char *cfgPath, const char *mvmtid)
{
    char *file = VMHSKoruFilePath(cfgPath, NULL);
    DudoRet ret = Dudo_Set(ctx, "in/policy/policyState/val/header/support/mvmtid/", mvmtid);
    ret = ret < 0 ? ret
                  : DudoVmCfgUtil_WriteFile(ctx, "in/policy/policyState/val/", file, FALSE, NULL,
                                            NULL, TRUE, kPolicySecretKeys);
    free(file);
    return ret;
}

DudoRet VMHSVMSaveHostPolicyFile(DudoCtxH ctx, const char *cfgPath)
{
    char *file = VMHSKoruFilePath(cfgPath, "host.vmpl");
    DudoRet ret = Dudo_CopyTree(ctx, ctx, "in/policy/policyState/val/header/",
                                "in/policy/hostPolicyState/header/");
    ret = ret < 0 ? ret
                  : DudoVmCfgUtil_WriteFile(ctx, "in/policy/hostPolicyState/", file, FALSE, NULL,
                                            NULL, TRUE, NULL);
    free(file);
    return ret;
}

DudoRet VMHSCopyCertFile(DudoCtxH ctx, const char *cfgPath)
{
    std::string source = Text(ctx, "in/certificate/");
    if (source.empty()) {
        return DUDO_S_FALSE;
    }
    // The VM's folder is the caller's; no link below it is followed.
    char *dir = VMHSKoruFilePath(cfgPath, "KORU Resources");
    std::string resources = dir != NULL ? dir : "KORU Resources";
    free(dir);
    size_t slash = resources.rfind('/');
    std::string vmFolder = slash == std::string::npos ? "." : slash == 0 ? "/"
                                                                         : resources.substr(0, slash);
    std::string target = resources + "/koru.crt";
    if (!File_CopyBeneath(source.c_str(), vmFolder.c_str(), "KORU Resources/koru.crt", FALSE)) {
        Warning("%s: Failed to copy certificate file from: %s to %s.\n", "VMHSCopyCertFile",
                source.c_str(), target.c_str());
        return DUDO_E_FAIL;
    }
    return DUDO_S_OK;
}
