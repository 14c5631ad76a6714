// Managed-VM templates: their tree mirroring the files beside the template's configuration, its
// command table, and the server operations the template and managed-VM commands share.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dudovmcfg.h"
#include "file.h"
#include "koruscCalls.h"
#include "koruscError.h"
#include "koruscSession.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "vmhsInt.h"
#include "vmhsKoru.h"
#include "vmhsMvmUtil.h"

using vmhsmvm::Clone;
using vmhsmvm::Join;
using vmhsmvm::KeepPath;
using vmhsmvm::Text;
using vmhsmvm::Wipe;

namespace {

const char *kMasterDataExclusions[] = {"pkgSettings/instanceCust/remoteJoinPassword/", NULL};

// The secret nodes below "mvmtState/val/", with the user-data names the server keeps them
// under.
struct SecretNode {
    const char *path;
    const char *serverName;
};
const SecretNode kSecrets[] = {
    {"policy/policyState/val/pkgSettings/imgCustSettings/domainJoinData/domainAdminPassword/",
     "dj_password"},
    {"mvmtConfig/mvmtConfigState/val/pkgSettings/instanceCust/remoteJoinPassword/",
     "rdj_password"},
    {"policy/policyState/val/pkgSettings/imgCustSettings/gosLoginData/gosPassword/",
     "gos_password"},
};

void SetMessage(char **message, char *text)
{
    if (message != NULL && *message == NULL) {
        *message = text;
    } else {
        free(text);
    }
}

std::string Beside(const char *cfgPath, const char *name)
{
    char *path = VMHSKoruFilePath(cfgPath, name);
    std::string text = path != NULL ? path : "";
    free(path);
    return text;
}

}  // namespace

DudoRet VMHSKORUCb_RegisterCallbacks(VMHSEntry *mvmt)
{
    static const char *const kOps[] = {
        "loadPolicySet",          "savePolicySet",     "publishPolicySet", "registerPkg",
        "packageResources",       "generateCustBundle", "packageResourcesAndMVM",
        "packageForPreview",      "checkKORUExists",   "createKORUOnServer", "savePkgSettings",
    };
    Bool impersonate = (mvmt->owner->flags & VMHS_FLAG_SINGLE_USER) == 0;
    DudoRet ret = Dudo_SetCurrentPath(mvmt->ctx, mvmt->root);
    ret = ret < 0 ? ret
                  : Dudo_RegisterCallback(mvmt->ctx, "mvmtState/val/mvmtConfig/mvmtConfigState/new",
                                          DUDO_CB_LIST | DUDO_CB_HOLD,
                                          (void *)VMHSMVMTConfigStateNewCb);
    ret = ret < 0 ? ret : VMHSCmd_SetPath(mvmt->cmds, mvmt->root);
    for (const char *op : kOps) {
        std::string name = std::string("cmd/##/op/") + op;
        ret = ret < 0 ? ret
                      : VMHSCmd_RegisterHandlerData(mvmt->cmds, name.c_str(),
                                                    VMHSMVMTCmdHandler(op), impersonate, TRUE,
                                                    mvmt);
    }
    if (ret < 0) {
        Log("VMHSKORUCb_RegisterCallbacks failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet VMHSMVMTWriteMasterData(DudoCtxH ctx, const char *cfgPath, const char *path)
{
    std::string file = Beside(cfgPath, "koruMaster.dat");
    return DudoVmCfgUtil_WriteFile(ctx, path, file.c_str(), FALSE, NULL, NULL, FALSE,
                                   kMasterDataExclusions);
}

DudoRet VMHSMVMTLoadFile(DudoCtxH ctx, const char *cfgPath, const char *name, const char *path)
{
    std::string file = name[0] == '/' ? std::string(name) : Beside(cfgPath, name);
    if (access(file.c_str(), F_OK) != 0) {
        Log("Managed virtual machine template file not found: %s.\n", file.c_str());
        return DUDO_S_OK;
    }
    DudoRet ret = DudoVmCfgUtil_ReadFile(ctx, path, file.c_str(), NULL, NULL, FALSE);
    if (ret < 0) {
        Log("Could not load managed virtual machine template file %s.\n", file.c_str());
    }
    return ret;
}

DudoRet VMHSMVMTLoadPolicyFile(DudoCtxH ctx, const char *cfgPath, char **message)
{
    std::string file = Beside(cfgPath, NULL);
    DudoRet ret = Dudo_Set(ctx, "policy/policyState/val/policySet/authentication/auth/", "none");
    ret = ret < 0 ? ret : VMHSMVMTLoadFile(ctx, cfgPath, file.c_str(), "policy/policyState/val/");
    if (ret < 0) {
        SetMessage(message, Msg_Format("@&!*@*@(msg.vmhsMVMT.loadMVMTPolicyFail)Could not load "
                                       "KORU-enabled virtual machine policy file %s.\n",
                                       file.c_str()));
        return DUDO_E_MESSAGE;
    }
    return ret;
}

DudoRet VMHSMVMTLoadHostPolicyFile(DudoCtxH ctx, const char *cfgPath)
{
    DudoRet ret = VMHSMVMTLoadFile(ctx, cfgPath, "host.vmpl", "policy/hostPolicyState/");
    if (ret < 0) {
        Log("Could not load managed host policy file %s.\n", Beside(cfgPath, "host.vmpl").c_str());
    }
    return ret;
}

namespace {

// The template tree's id: the VM's when the tree has none; a different one is kept.
DudoRet VerifyIDs(DudoCtxH ctx, const char *vmRoot)
{
    // The caller's transaction is used, so that what it loaded is seen.
    KeepPath keep(ctx);
    std::string id = Text(ctx, Join(vmRoot, "rux/cfgState/val/policy/vm/mvmtid/"));
    if (id.empty()) {
        Log("VMHSMVMTVerifyIDs: MVM Template ID is not set. Not an MVM Template.\n");
        return DUDO_E_FAIL;
    }
    const char *idPath = "mvmtState/val/policy/policyState/val/header/support/mvmtid/";
    if (Text(ctx, idPath).empty()) {
        return Dudo_Set(ctx, idPath, id.c_str());
    }
    Dudo_TestEqual(ctx, idPath, id.c_str());
    return DUDO_S_OK;
}

void RenameLegacyMasterData(const char *cfgPath, char **message)
{
    std::string legacy = Beside(cfgPath, "mvmtConfig.ini");
    std::string current = Beside(cfgPath, "koruMaster.dat");
    if (access(legacy.c_str(), F_OK) != 0 || File_Rename(legacy.c_str(), current.c_str())) {
        return;
    }
    Log("VMHSMVMTLoadConfig: failed to rename legacy KORU-enabled virtual machine data file.\n");
    SetMessage(message, Msg_Format("@&!*@*@(msg.vmhsKORU.failedMasterDataUpgrade)Unable to "
                                   "upgrade legacy KORU-enabled virtual machine data file '%s'. "
                                   "Please rename this file to '%s' or remove it.",
                                   legacy.c_str(), current.c_str()));
}

DudoRet LoadFiles(DudoCtxH ctx, VMHSEntry *mvmt, const char *vmRoot, char **message)
{
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_SetCurrentPath(ctx, "mvmtState/val/");
    ret = ret < 0 ? ret : VMHSMVMTLoadPolicyFile(ctx, mvmt->path, message);
    ret = ret < 0 ? ret : VMHSMVMTLoadHostPolicyFile(ctx, mvmt->path);
    ret = ret < 0 ? ret
                  : VMHSMVMTLoadFile(ctx, mvmt->path, "koruMaster.dat",
                                     "mvmtConfig/mvmtConfigState/val");
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, mvmt->root);
    ret = ret < 0 ? ret : VerifyIDs(ctx, vmRoot);
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

}  // namespace

DudoRet VMHSMVMTLoadConfig(VMHSEntry *mvmt, const char *vmRoot, char **message)
{
    *message = NULL;
    if (access(mvmt->path, F_OK) != 0) {
        return DUDO_E_FILE_NOT_FOUND;
    }
    Clone clone(mvmt->ctx, DUDO_CLONE_USER);
    DudoCtxH ctx = clone.get();
    DudoRet ret = clone.ret();
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, mvmt->root);
    if (ret >= 0 && !VMHSVMIsTemplate(ctx, vmRoot)) {
        *message = Msg_Format("@&!*@*@(msg.vmhsKORU.invalidVM)The specified file is not an "
                              "KORU-enabled virtual machine configuration file: %s.\n",
                              mvmt->path);
        return DUDO_E_FAIL;
    }
    if (ret >= 0) {
        RenameLegacyMasterData(mvmt->path, message);
        ret = LoadFiles(ctx, mvmt, vmRoot, message);
    }
    if (ret >= 0) {
        char *modified = File_GetModTimeString(mvmt->path);
        ret = Dudo_Set(ctx, "host/", mvmt->owner->hostRoot);
        ret = ret < 0 ? ret : Dudo_Set(ctx, "mvmtState/val/vm/", vmRoot);
        ret = ret < 0 ? ret : Dudo_Set(ctx, "lastModified/", modified != NULL ? modified : "");
        ret = ret < 0 ? ret : Dudo_SetInt(ctx, "present/", 1);
        free(modified);
    }
    std::string resources = Beside(mvmt->path, "KORU Resources");
    if (ret >= 0 && !File_IsDirectory(resources.c_str())) {
        ret = VMHSUtilFileMkdir(resources.c_str());
    }
    if (ret < 0) {
        Log("VMHSMVMTLoadConfig failed: %s\n", Dudo_GetErrorText(ret));
    }
    return ret;
}

void VMHSMVMTConfigStateNewCb(void *data, DudoUpdateInfo *updates)
{
    VMHSEntry *mvmt = (VMHSEntry *)data;
    if (updates == NULL || updates->action != DUDO_ACTION_SET || updates->value == NULL ||
        updates->value[0] == '\0') {
        return;
    }
    std::string request = Join(updates->path, updates->value);
    Clone clone(mvmt->ctx);
    DudoCtxH ctx = clone.get();
    DudoRet ret = clone.ret();
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, request.c_str());
    ret = ret < 0 ? ret : VMHSBeginRequestOverlay(ctx, "val/", "../../val/");
    if (ret >= 0) {
        ret = VMHSMVMTWriteMasterData(ctx, mvmt->path, "../../val/");
        Dudo_EndTransaction(ctx, FALSE);
    }
    ret = ret < 0 ? ret : VMHSMVMTLoadFile(ctx, mvmt->path, "koruMaster.dat", "../../val/");
    // The request's copy of the password goes with it; the file never has one.
    Dudo_Unset(ctx, Join(request, "val/pkgSettings/instanceCust/remoteJoinPassword/").c_str());
    VMHS_CompleteNewRequest(ctx, request.c_str(), ret, NULL);
}

DudoRet VMHSMVMTWritePolicySetsToDUDO(DudoCtxH ctx, const char *mvmtRoot, const char *client,
                                      const char *host, const KoruScServerPolicy *record)
{
    Clone clone(ctx, DUDO_CLONE_USER);
    DudoRet ret = clone.ret();
    std::string clientPath = Join(mvmtRoot, "mvmtState/val/policy/policyState/val/policySet/");
    std::string hostPath = Join(mvmtRoot, "mvmtState/val/policy/hostPolicyState/policySet/");
    std::string serverPath = Join(mvmtRoot, "mvmtState/val/policy/serverPolicyState/");
    if (ret >= 0 && client != NULL) {
        ret = VMHSWritePolicyBufferToDUDO(clone.get(), clientPath.c_str(), client);
        if (ret < 0) {
            Log("Writing client policy set failed. Path: %s\n", clientPath.c_str());
        }
    }
    if (ret >= 0 && host != NULL) {
        ret = VMHSWritePolicyBufferToDUDO(clone.get(), hostPath.c_str(), host);
        if (ret < 0) {
            Log("Writing host policy set failed. Path: %s\n", hostPath.c_str());
        }
    }
    if (ret >= 0 && record != NULL) {
        ret = VMHSWriteServerPolicySet(clone.get(), clientPath.c_str(), serverPath.c_str(), record);
        if (ret < 0) {
            Log("Writing server policy set failed. Path: %s\n", serverPath.c_str());
        }
    }
    return ret;
}

DudoRet VMHSMVMTCbLoadPolicy(DudoCtxH ctx, const char *serverPath, const char *mvmtid,
                             KoruScSession *session, char **message)
{
    KoruScAccess *entries = NULL;
    int32_t count = 0;
    KoruScError err = KoruSc_AccessQuery(session, mvmtid, 1, &entries, &count);
    if (err != KORUSC_OK) {
        Log("VMHSMVMTCbLoadPolicy: KoruSc_AccessQuery failed: %s", KoruSc_Err2String(err));
        VMHSKoruServerMessage(message, err);
        return DUDO_E_FAIL;
    }
    Clone clone(ctx, DUDO_CLONE_USER);
    DudoRet ret = clone.ret();
    ret = ret < 0 ? ret
                  : VMHSWriteAccessList(clone.get(), Join(serverPath, "accessList/").c_str(),
                                        entries, count);
    KoruSc_FreeStringPairArray(entries, count);
    return ret;
}

DudoRet VMHSGetKoruScParams(DudoCtxH ctx, char **mvmtid, KoruScSession **session)
{
    if (mvmtid == NULL && session == NULL) {
        return DUDO_E_FAIL;
    }
    if (mvmtid != NULL) {
        *mvmtid = NULL;
        DudoRet ret = Dudo_AllocGet(ctx, NULL, "in/mvmtid/", mvmtid);
        if (ret < 0) {
            return ret;
        }
    }
    if (session != NULL) {
        DudoRet ret = VMHSGetKoruScSession(ctx, "in/koruSession/", session);
        if (ret < 0) {
            Log("VMHSGetKoruScParams: Failed to retrieve KORU SC session.\n");
            if (mvmtid != NULL) {
                free(*mvmtid);
                *mvmtid = NULL;
            }
            return ret;
        }
    }
    return DUDO_S_OK;
}

DudoRet VMHSMVMTPublishPolicySet(KoruScSession *session, const char *mvmtid, char **message)
{
    KoruScError err = KoruSc_PolicySetPublish(session, mvmtid);
    if (err != KORUSC_OK) {
        Log("KoruSc_PolicySetPublish failed. Error code: %d\n", (int)err);
        VMHSKoruServerMessage(message, err);
        return DUDO_E_FAIL;
    }
    return DUDO_S_OK;
}

DudoRet VMHSMVMTPublishInstCustData(DudoCtxH ctx, KoruScSession *session, const char *mvmtid,
                                    const char *pkgid)
{
    KeepPath keep(ctx);
    char here[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetCurrentPath(ctx, here);
    if (ret < 0) {
        return ret;
    }
    for (const std::string &element : VMHSListElements(ctx, Join(here, "in/instCustData/"))) {
        Log("iCustDataPath: %s\n", element.c_str());
        std::string name = Text(ctx, Join(element, "name/"));
        std::string value = Text(ctx, Join(element, "val/"));
        int32 type = 0;
        Dudo_GetInt(ctx, Join(element, "type/").c_str(), &type);
        KoruScUserData data = {NULL, (char *)name.c_str(), (char *)value.c_str(), type};
        KoruScError err = pkgid != NULL ? KoruSc_UserDataAddToPackage(session, pkgid, &data)
                                        : KoruSc_UserDataAddToKoru(session, mvmtid, &data);
        Wipe(value);
        if (err != KORUSC_OK) {
            // The entry is named, its value never.
            Log("VMHSMVMTPublishInstCustData: KoruSc_UserDataAdd failed for:%s\t%s\t%d\n",
                name.c_str(), "", (int)type);
            return DUDO_E_FAIL;
        }
    }
    return DUDO_S_OK;
}

DudoRet VMHSMVMTReadInstCustData(DudoCtxH ctx, KoruScSession *session, const char *mvmtid,
                                 const char *mvmtRoot)
{
    Clone clone(ctx, DUDO_CLONE_USER);
    DudoRet ret = clone.ret();
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(clone.get(), mvmtRoot);
    if (ret < 0) {
        return ret;
    }
    KoruScUserData *data = NULL;
    int32_t count = 0;
    KoruScError err = KoruSc_UserDataListByKoru(session, mvmtid, &data, &count);
    if (err != KORUSC_OK) {
        Log("VMHSMVMTReadInstCustData: KoruSc_UserDataListByKoru failed: %d\n", (int)err);
        return DUDO_S_OK;
    }
    std::string found[3];
    for (int32_t i = 0; i < count; i++) {
        for (int k = 0; k < 3; k++) {
            const char *name = kSecrets[k].serverName;
            if (data[i].name != NULL && strncmp(data[i].name, name, strlen(name)) == 0) {
                Wipe(found[k]);
                found[k] = data[i].value != NULL ? data[i].value : "";
            }
        }
    }
    for (int k = 0; k < 3 && ret >= 0; k++) {
        ret = Dudo_Set(clone.get(), Join(Join(mvmtRoot, "mvmtState/val/"), kSecrets[k].path).c_str(),
                       found[k].c_str());
    }
    for (std::string &secret : found) {
        Wipe(secret);
    }
    for (int32_t i = 0; i < count; i++) {
        if (data[i].value != NULL) {
            memset(data[i].value, 0, strlen(data[i].value));
        }
        free(data[i].activator);
        free(data[i].name);
        free(data[i].value);
    }
    free(data);
    return ret;
}

DudoRet VMHSMVMTUpdatePolicyState(DudoCtxH ctx, const char *cfgPath, const char *mvmtRoot,
                                  KoruScSession *session, const char *mvmtid, char **message)
{
    Clone clone(ctx, DUDO_CLONE_USER | DUDO_CLONE_CURRENT_PATH);
    DudoRet ret = clone.ret();
    ret = ret < 0 ? ret
                  : Dudo_CopyTree(ctx, ctx, "in/policyState/val/header/policyServer/",
                                  "in/policyState/val/policySet/policyServer/");
    std::string file = Beside(cfgPath, NULL);
    if (ret >= 0) {
        ret = DudoVmCfgUtil_WriteFile(ctx, "in/policyState/val/", file.c_str(), FALSE, NULL, NULL,
                                      TRUE, VMHSKoruPolicySecretKeys());
        if (ret < 0) {
            Log("VMHSMVMTUpdatePolicyState: Error writing policyState: %s\n",
                Dudo_GetErrorText(ret));
            SetMessage(message, Msg_Format("@&!*@*@(msg.vmhsMVMT.writeMVMTPolicyFail)Failed to "
                                           "write policy file %s.\n",
                                           file.c_str()));
            return DUDO_E_MESSAGE;
        }
    }
    DudoCtxH tree = clone.get();
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(tree, Join(mvmtRoot, "mvmtState/val/").c_str());
    ret = ret < 0 ? ret : Dudo_Unset(tree, "policy/policyState/");
    if (ret >= 0) {
        ret = VMHSMVMTLoadPolicyFile(tree, cfgPath, message);
        if (ret < 0) {
            Log("VMHSMVMTUpdatePolicyState: Failed to read policyState: %s\n",
                Dudo_GetErrorText(ret));
        }
    }
    if (ret >= 0 && session != NULL) {
        KoruScServerPolicy *record = NULL;
        KoruScError err = KoruSc_PolicyAdminRetrieve(session, mvmtid, 1, NULL, NULL, &record);
        if (err != KORUSC_OK) {
            Log("VMHSMVMTReadServerPolicySet: KoruSc_PolicyAdminRetrieve failed: %d\n", (int)err);
            return DUDO_E_FAIL;
        }
        ret = VMHSMVMTWritePolicySetsToDUDO(tree, mvmtRoot, NULL, NULL, record);
        free(record);
        ret = ret < 0 ? ret : VMHSMVMTReadInstCustData(tree, session, mvmtid, mvmtRoot);
    }
    if (ret >= 0) {
        char *modified = File_GetModTimeString(file.c_str());
        if (modified != NULL) {
            ret = Dudo_Set(tree, Join(mvmtRoot, "lastModified").c_str(), modified);
            free(modified);
        } else {
            Log("Policy file not found: %s\n", file.c_str());
        }
    }
    return ret;
}

namespace {

// Removes one of the template's folders: a link standing in its place goes, its target
// stays.
Bool RemoveOwnFolder(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return unlink(path.c_str()) == 0;
    }
    return File_DeleteDirectoryTree(path.c_str());
}

}  // namespace

DudoRet VMHSCleanupMVMT(const char *cfgPath, const char *mvmtid, KoruScSession *session,
                        char **message)
{
    if (session != NULL) {
        KoruScError err = KoruSc_KoruDestroy(session, mvmtid);
        if (err == KORUSC_HAS_VALID_INSTANCES) {
            SetMessage(message,
                       Msg_Format("@&!*@*@(msg.vmhsproj.koruHasInstances)This KORU-enabled "
                                  "virtual machine cannot be deleted because it has active "
                                  "instances. You need to deactivate all its instances before "
                                  "deleting this KORU-enabled virtual machine"));
            return DUDO_E_MESSAGE;
        }
        if (err != KORUSC_OK) {
            Log("VMHSCleanupMVMT: KoruSc_KoruDestroy failed: %s\n", KoruSc_Err2String(err));
            VMHSKoruServerMessage(message, err);
            return DUDO_E_FAIL;
        }
    }
    Obfuskey_DeleteKeyFile(cfgPath);
    for (const char *name : {(const char *)NULL, "host.vmpl", "koruMaster.dat"}) {
        std::string file = Beside(cfgPath, name);
        if (File_UnlinkNoFollowIfExists(file.c_str()) != 0) {
            Log("VMHSCleanupMVMT: Failed to delete file: %s\n", file.c_str());
            SetMessage(message, Msg_Format("@&!*@*@(msg.vmhs.delMVMT.delFileFailed)Could not "
                                           "delete file '%s'",
                                           file.c_str()));
            return DUDO_E_FAIL;
        }
    }
    for (const char *name : {"KORU Resources", "Preview Deployment"}) {
        std::string dir = Beside(cfgPath, name);
        if (!RemoveOwnFolder(dir)) {
            Log("VMHSCleanupMVMT: Failed to delete directory: %s\n", dir.c_str());
            SetMessage(message, Msg_Format("@&!*@*@(msg.vmhs.delMVMT.delDirFailed)Could not "
                                           "delete directory '%s'",
                                           dir.c_str()));
            return DUDO_E_FAIL;
        }
    }
    std::string packages = Beside(cfgPath, "Packages");
    if (!RemoveOwnFolder(packages)) {
        Log("VMHSCleanupMVMT: Failed to delete directory: %s\n", packages.c_str());
    }
    return DUDO_S_OK;
}
