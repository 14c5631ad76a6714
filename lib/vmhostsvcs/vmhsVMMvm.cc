// Managed-VM per-VM commands: unlock, first-run setup and update of a managed VM, conversion to
// a template, the template features switch and the template's registration on the server.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "keySafe.h"
#include "koruscSession.h"
#include "koruscCalls.h"
#include "koruscError.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyAction.h"
#include "policyAuth.h"
#include "policyAuthenticate.h"
#include "policyInit.h"
#include "policySetup.h"
#include "uuid.h"
#include "vmhsInt.h"
#include "vmhsKoru.h"
#include "vmhsMvmUtil.h"
#include "vmhsVMCb.h"

using vmhsmvm::Clone;
using vmhsmvm::Flag;
using vmhsmvm::Join;
using vmhsmvm::Text;
using vmhsmvm::Wipe;

namespace {

// A command's result: code and the message for the user (localised on completion).
struct Outcome {
    DudoRet ret = DUDO_S_OK;
    char *text = NULL;
    ~Outcome() { free(text); }
    void Fail(DudoRet code, const char *message)
    {
        ret = code;
        if (text == NULL && message != NULL) {
            text = strdup(message);
        }
    }
};

// Ends the command; a -54 that is not the engine's refusal of credentials becomes -1.
void Complete(DudoCtxH ctx, const char *opPath, VMHSVM *vm, const char *handler, Outcome *out,
              Bool wrongCredentials = FALSE)
{
    if (out->ret >= 0) {
        VMHSCmd_SetDone(ctx, opPath);
        return;
    }
    if (out->ret == DUDO_E_KEY_MISSING && !wrongCredentials) {
        Log("%s: %s: forcing non policy auth failure to DUDO_E_FAIL.\n", vm->cfgPath, handler);
        out->ret = DUDO_E_FAIL;
    }
    char *text = VMHSLocalize(out->text != NULL ? out->text : Dudo_GetErrorText(out->ret));
    Log("Cmd %s failed: %s\n", opPath, text);
    VMHSCmd_SetError(ctx, opPath, out->ret, "%s", text);
    free(text);
}

struct AuthHolder {
    PolicyAuthInfo *info = NULL;
    ~AuthHolder() { PolicyAuthInfo_Free(info); }
};

// The credentials of kind below base: -6 for a kind outside the table.
DudoRet ReadCredentials(DudoCtxH ctx, const std::string &base, PolicyAuthenticationType kind,
                        AuthHolder *auth)
{
    std::string password, user, domain;
    switch (kind) {
        case POLICY_AUTHENTICATION_NONE:
        case POLICY_AUTHENTICATION_SCRIPT:
            auth->info = PolicyAuthInfo_Create(kind);
            break;
        case POLICY_AUTHENTICATION_PASSWORD:
            password = Text(ctx, Join(base, "password"));
            auth->info = PolicyAuthInfo_CreatePassword(password.c_str());
            break;
        case POLICY_AUTHENTICATION_SERVER_AD:
            password = Text(ctx, Join(base, "ad/password"));
            user = Text(ctx, Join(base, "ad/username"));
            domain = Text(ctx, Join(base, "ad/domain"));
            auth->info =
                PolicyAuthInfo_CreateDirectoryUser(user.c_str(), password.c_str(), domain.c_str());
            break;
        default:
            return DUDO_E_INVALID_ARG;
    }
    Wipe(password);
    // The secret inputs go once read.
    Dudo_Unset(ctx, base.c_str());
    return auth->info != NULL ? DUDO_S_OK : DUDO_E_NO_MEMORY;
}

// Engine results: 18 and 26 refuse the credentials.
DudoRet EngineResult(PolicyError err, Bool *wrongCredentials)
{
    if (err == 0) {
        return DUDO_S_OK;
    }
    if (err == 18 || err == 26) {
        *wrongCredentials = TRUE;
        return DUDO_E_KEY_MISSING;
    }
    return DUDO_E_FAIL;
}

DudoRet ReloadAndPublish(DudoCtxH ctx, VMHSVM *vm, Outcome *out)
{
    char *message = NULL;
    DudoRet ret = VMHSVMLoadConfig(vm, NULL, &message);
    if (ret < 0) {
        out->Fail(ret, message);
    }
    free(message);
    return ret < 0 ? ret : VMHSVMPublishKeyLocatorCache(ctx, vm);
}

}  // namespace

Bool VMHSVMMVMHelperProgressCb(void *data, const char *message, int percent)
{
    VMHSProgress *progress = (VMHSProgress *)data;
    DudoCtxH ctx = progress->ctx;
    DudoRet ret = DUDO_S_OK;
    if (message != NULL) {
        ret = VMHSCmd_SetProgressMsg(ctx, progress->opPath, message);
    }
    if (ret >= 0 && percent != -1) {
        ret = VMHSCmd_SetProgress(ctx, progress->opPath, percent);
    }
    Bool cancel = FALSE;
    if (ret >= 0) {
        ret = Dudo_GetBool(ctx, Join(progress->opPath, "../../cancel").c_str(), &cancel);
    }
    if (ret < 0) {
        Log("VMHSVMMVMHelperProgressCb failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
    return !cancel;
}

Bool VMHSVMEncryptorReencryptProgressFunc(void *data, int percent, Bool cannotCancel)
{
    VMHSProgress *progress = (VMHSProgress *)data;
    DudoCtxH ctx = progress->ctx;
    std::string allowCancel = Join(progress->opPath, "../../allowCancel/");
    DudoRet ret = VMHSCmd_SetProgress(ctx, progress->opPath, percent);
    Bool keepGoing = TRUE;
    Bool allowed = FALSE;
    if (ret >= 0 && Dudo_GetBool(ctx, allowCancel.c_str(), &allowed) >= 0 && allowed) {
        if (cannotCancel) {
            ret = Dudo_SetBool(ctx, allowCancel.c_str(), FALSE);
        } else {
            Bool cancel = FALSE;
            ret = Dudo_GetBool(ctx, Join(progress->opPath, "../../cancel/").c_str(), &cancel);
            keepGoing = !cancel;
        }
    }
    if (ret < 0) {
        Log("VMHSVMEncryptorReencryptProgressFunc: %s\n", Dudo_GetErrorText(ret));
    }
    return keepGoing;
}

DudoRet VMHSVMSetupMVM(VMHSVM *vm, VMHSProgress *progress, PolicyMVMAction *action,
                       const PolicyAuthInfo *packageAuth, const PolicyAuthInfo *runtimeAuth,
                       Bool *wrongCredentials, char **errText)
{
    DudoCtxH ctx = progress->ctx;
    PolicyError err = Policy_SetupMVM(vm->policyState, vm->cfgPath, vm->klState, packageAuth,
                                      runtimeAuth, VMHSVMMVMHelperProgressCb, progress, errText);
    DudoRet ret = EngineResult(err, wrongCredentials);
    if (ret >= 0 && action != NULL && action->needsUpgrade) {
        ret = VMHSVMLoadConfig(vm, NULL, errText);
        ret = ret < 0 ? ret : VMHSVMChangeVirtualHW(ctx, vm, 6, 8, 2, errText);
    }
    return ret;
}

DudoRet VMHSVMUpdateMVM(VMHSVM *vm, VMHSProgress *progress, PolicyMVMAction *action,
                        const PolicyAuthInfo *oldAuth, const PolicyAuthInfo *newAuth,
                        Bool *wrongCredentials, char **errText)
{
    (void)action;
    PolicyError err = Policy_UpdateMVM(vm->policyState, vm->cfgPath, vm->klState, oldAuth, newAuth,
                                       VMHSVMMVMHelperProgressCb, progress, errText);
    return EngineResult(err, wrongCredentials);
}

namespace {

void VMHSVMCbUnlockMVM(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = (VMHSVM *)data;
    Outcome out;
    Bool wrong = FALSE;
    PolicyAuthenticationType kind = vm->policyState != NULL ? Policy_GetAuthTypes(vm->policyState)
                                                            : POLICY_AUTHENTICATION_INVALID;
    AuthHolder auth;
    if (kind != POLICY_AUTHENTICATION_PASSWORD && kind != POLICY_AUTHENTICATION_SERVER_AD) {
        out.Fail(DUDO_E_INVALID_ARG,
                 "The virtual machine's authentication cannot be unlocked "
                 "here.");
    } else {
        out.ret = ReadCredentials(ctx, Join(opPath, "in/runtimeAuth/"), kind, &auth);
    }
    if (out.ret >= 0) {
        out.ret = Dudo_SetCurrentPath(ctx, opPath);
    }
    if (out.ret >= 0) {
        VMHSProgress progress = {ctx, opPath};
        PolicyError err =
            Policy_AuthenticateMVM(vm->policyState, vm->cfgPath, vm->klState, auth.info,
                                   VMHSVMMVMHelperProgressCb, &progress, &out.text);
        out.ret = EngineResult(err, &wrong);
    }
    if (out.ret >= 0) {
        ReloadAndPublish(ctx, vm, &out);
        out.ret = out.ret < 0 ? out.ret : DUDO_S_OK;
    }
    Complete(ctx, opPath, vm, "VMHSVMCbUnlockMVM", &out, wrong);
}

void VMHSVMCbSetupMVM(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = (VMHSVM *)data;
    Outcome out;
    Bool wrong = FALSE;
    PolicyMVMAction *action = NULL;
    AuthHolder package, runtime;
    if (vm->policyState == NULL) {
        out.Fail(DUDO_E_BAD_STATE, NULL);
    } else {
        action = Policy_GetMVMAction(vm->policyState);
        PolicyAuthenticationType kind = Policy_GetAuthTypes(vm->policyState);
        out.ret = ReadCredentials(ctx, Join(opPath, "in/action/authenticate/runtimeAuth/"), kind,
                                  &runtime);
        package.info = PolicyAuthInfo_Create(POLICY_AUTHENTICATION_NONE);
    }
    out.ret = out.ret < 0 ? out.ret : Dudo_SetCurrentPath(ctx, opPath);
    if (out.ret >= 0) {
        VMHSProgress progress = {ctx, opPath};
        out.ret =
            VMHSVMSetupMVM(vm, &progress, action, package.info, runtime.info, &wrong, &out.text);
    }
    if (out.ret >= 0) {
        ReloadAndPublish(ctx, vm, &out);
    }
    free(action);
    Complete(ctx, opPath, vm, "VMHSVMCbSetupMVM", &out, wrong);
}

void VMHSVMCbUpdateMVM(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = (VMHSVM *)data;
    Outcome out;
    Bool wrong = FALSE;
    AuthHolder oldAuth, newAuth;
    if (vm->policyState == NULL) {
        out.Fail(DUDO_E_BAD_STATE, NULL);
    } else {
        PolicyAuthenticationType effective = Policy_GetEffectiveAuthType(vm->policyState);
        PolicyAuthenticationType wanted = Policy_GetAuthTypes(vm->policyState);
        out.ret = ReadCredentials(ctx, Join(opPath, "in/oldRuntimeAuth/"), effective, &oldAuth);
        if (out.ret >= 0 && wanted != effective) {
            if (wanted == POLICY_AUTHENTICATION_SERVER_AD) {
                Log("%s: %s: Cannot setup 'ad' auth as part of a policy update!\n", vm->cfgPath,
                    "VMHSVMCbUpdateMVM");
                out.Fail(DUDO_E_INVALID_ARG, NULL);
            } else {
                out.ret =
                    ReadCredentials(ctx, Join(opPath, "in/newRuntimeAuth/"), wanted, &newAuth);
                if (out.ret == DUDO_E_INVALID_ARG) {
                    Log("%s: %s: Unknown auth type!\n", vm->cfgPath, "VMHSVMCbUpdateMVM");
                }
            }
        }
    }
    out.ret = out.ret < 0 ? out.ret : Dudo_SetCurrentPath(ctx, opPath);
    if (out.ret >= 0) {
        VMHSProgress progress = {ctx, opPath};
        out.ret =
            VMHSVMUpdateMVM(vm, &progress, NULL, oldAuth.info, newAuth.info, &wrong, &out.text);
    }
    if (out.ret >= 0) {
        ReloadAndPublish(ctx, vm, &out);
    }
    Complete(ctx, opPath, vm, "VMHSVMCbUpdateMVM", &out, wrong);
}

/*
 * Templates.
 */

const char kInTeamConvert[] =
    "@&!*@*@(msg.vmhsproj.vmInTeam)This virtual machine is part of a team and cannot be "
    "converted to an KORU-enabled virtual machine.";
const char kConversionFailed[] =
    "@&!*@*@(msg.vmhsproj.conversionFailed)Converting the virtual machine to an KORU-enabled "
    "virtual machine failed.";
const char kPoweredOn[] = "@&!*@*@(msg.vmhskoru.poweredOn)The virtual machine is powered on.";

struct SessionHolder {
    KoruScSession *session = NULL;
    ~SessionHolder() { KoruSc_FreeSession(session); }
};

DudoRet NewObfuscationKey(const char *cfgPath)
{
    CryptoKey *key = NULL;
    Bool ok = Obfuskey_GenerateKey(&key) && Obfuskey_SaveKey(cfgPath, key);
    CryptoKey_Free(key);
    return ok ? DUDO_S_OK : DUDO_E_FAIL;
}

std::string NewId()
{
    char *id = UUID_CreateRandom();
    std::string text = id != NULL ? id : "";
    free(id);
    return text;
}

DudoRet MakeResources(const char *cfgPath)
{
    char *dir = VMHSKoruFilePath(cfgPath, "KORU Resources");
    DudoRet ret = dir == NULL             ? DUDO_E_NO_MEMORY
                  : File_IsDirectory(dir) ? DUDO_S_OK
                                          : VMHSUtilFileMkdir(dir);
    free(dir);
    return ret;
}

// Issues "setCfgState" on the VM itself with the template marks, watched until it ends. The
// VM's configuration is read through a context of its own outside the transaction: every read
// inside one joins its commit, which cannot span the VM process's tree and the local one.
DudoRet IssueTemplateCfg(VMHSVM *vm, const std::string &id)
{
    Clone clone(vm->ctx);
    Clone reader(vm->ctx);
    DudoCtxH ctx = clone.get();
    DudoRet ret = clone.ret() < 0 ? clone.ret() : reader.ret();
    ret = ret < 0 ? ret : Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    char rel[DUDO_PATH_BUF_SIZE];
    char cmd[DUDO_PATH_BUF_SIZE];
    ret = Dudo_NewArrayIndex(ctx, Join(vm->root, "cmd/##").c_str(), rel);
    ret = ret < 0 ? ret : Dudo_GetAbsPath(ctx, rel, cmd);
    std::string in = Join(cmd, "op/setCfgState/in/val/");
    ret = ret < 0 ? ret : Dudo_Set(ctx, Join(cmd, "op").c_str(), "setCfgState");
    ret = ret < 0 ? ret
                  : Dudo_CopyTree(reader.get(), ctx, Join(vm->root, "rux/cfgState/val/").c_str(),
                                  in.c_str());
    ret = ret < 0 ? ret : Dudo_Set(ctx, Join(in, "policy/vm/mvmtid/").c_str(), id.c_str());
    ret = ret < 0 ? ret : Dudo_Set(ctx, Join(in, "policy/vm/managedVM/").c_str(), "FALSE");
    ret = ret < 0 ? ret : Dudo_SetBool(ctx, Join(in, "policy/vm/managedVMTemplate/").c_str(), TRUE);
    ret = ret < 0 ? ret
                  : Dudo_RegisterCallback(vm->ctx, Join(cmd, "status").c_str(),
                                          DUDO_CB_SUBTREE | DUDO_CB_LIST,
                                          (void *)VMHSVMCbConvertToMVMTStatus);
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

void VMHSVMCbConvertToMVMT(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = (VMHSVM *)data;
    Outcome out;
    SessionHolder session;
    std::string id;
    if (VMHSVMIsInTeam(ctx, vm->root)) {
        out.Fail(DUDO_E_FAIL, kInTeamConvert);
        Complete(ctx, opPath, vm, "VMHSVMCbConvertToMVMT", &out);
        return;
    }
    // The conversion renames the configuration file, which a running VM process keeps using;
    // its configuration values reach it only as a configuration change. Refused before
    // anything is made.
    if (vm->vmState == VMHS_VM_ONLINE) {
        out.Fail(DUDO_E_INVALID_ARG, kPoweredOn);
        Complete(ctx, opPath, vm, "VMHSVMCbConvertToMVMT", &out);
        return;
    }
    out.ret = Dudo_SetCurrentPath(ctx, opPath);
    out.ret = out.ret < 0 ? out.ret : NewObfuscationKey(vm->cfgPath);
    if (out.ret >= 0) {
        id = NewId();
        out.ret = id.empty() ? DUDO_E_NO_MEMORY : DUDO_S_OK;
    }
    for (const char *flag : {"dndDisable", "copyDisable", "pasteDisable"}) {
        std::string path =
            Join(vm->root, (std::string("rux/cfgState/val/guestIsolation/") + flag).c_str());
        out.ret = out.ret < 0 ? out.ret : Dudo_SetBool(ctx, path.c_str(), TRUE);
    }
    out.ret = out.ret < 0 ? out.ret : VMHSVMSavePolicyFile(ctx, vm->cfgPath, id.c_str());
    out.ret = out.ret < 0 ? out.ret : VMHSVMSaveHostPolicyFile(ctx, vm->cfgPath);
    DudoRet server =
        out.ret < 0 ? out.ret : VMHSVMUsesPolicyServer(ctx, Join(opPath, "in/policy/").c_str());
    out.ret = server < 0 ? server : out.ret;
    if (out.ret >= 0 && server == 0) {
        if (VMHSGetKoruScSession(ctx, "in/koruSession/", &session.session) < 0) {
            Log("%s: %s: Getting session failed.\n", vm->cfgPath, "VMHSVMCbConvertToMVMT");
            out.ret = DUDO_E_FAIL;
        } else if (VMHSVMRegisterTemplate(ctx, id.c_str(), vm->root, session.session) < 0) {
            Log("%s: %s: Policy set store failed.\n", vm->cfgPath, "VMHSVMCbConvertToMVMT");
            out.Fail(DUDO_E_FAIL,
                     "@&!*@*@(msg.vmhsproj.registeringFailed)Registering master on "
                     "KORU Management Server failed.");
        } else if (VMHSWritePolicySetsToServer(ctx, Join(opPath, "in/policy/").c_str(),
                                               session.session, id.c_str(), &out.text) < 0) {
            Log("%s: %s: Writing default policies to server failed.\n", vm->cfgPath,
                "VMHSVMCbConvertToMVMT");
            out.ret = DUDO_E_FAIL;
        }
    }
    out.ret = out.ret < 0
                  ? out.ret
                  : VMHSMVMTWriteMasterData(ctx, vm->cfgPath, "in/mvmtConfig/mvmtConfigState/val/");
    if (out.ret >= 0) {
        vm->convertCmdPath = opPath;
        out.ret = MakeResources(vm->cfgPath);
    }
    if (out.ret >= 0 && server == 0) {
        out.ret = VMHSCopyCertFile(ctx, vm->cfgPath) < 0 ? DUDO_E_FAIL : DUDO_S_OK;
    }
    if (out.ret >= 0) {
        out.ret = IssueTemplateCfg(vm, id);
        if (out.ret < 0) {
            out.Fail(out.ret, kConversionFailed);
        }
    }
    if (out.ret >= 0) {
        return;  // "inProgress" until the configuration is confirmed
    }
    vm->convertCmdPath.clear();
    char *cleanup = NULL;
    VMHSCleanupMVMT(vm->cfgPath, id.c_str(), session.session, &cleanup);
    free(cleanup);
    Complete(ctx, opPath, vm, "VMHSVMCbConvertToMVMT", &out);
}

}  // namespace

void VMHSVMCbConvertToMVMTStatus(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = (VMHSVM *)data;
    if (updates == NULL || vm->convertCmdPath.empty()) {
        return;
    }
    std::string status = Text(vm->ctx, updates->path);
    if (status != "done" && status != "error") {
        return;
    }
    Dudo_UnregisterCallback(vm->ctx, updates->path, (void *)VMHSVMCbConvertToMVMTStatus);
    Outcome out;
    if (status != "done") {
        out.Fail(DUDO_E_FAIL, "convertToMVMT.makeTemplateFailed");
    }
    size_t len = strlen(vm->cfgPath);
    if (out.ret >= 0 && (len < 5 || strcasecmp(vm->cfgPath + len - 5, ".ruxa") != 0)) {
        std::string target = vm->cfgPath;
        if (len >= 4 && strcasecmp(vm->cfgPath + len - 4, ".rux") == 0) {
            target = target.substr(0, len - 4);
        }
        target += ".ruxa";
        if (!File_Rename(vm->cfgPath, target.c_str())) {
            out.Fail(DUDO_E_FAIL, "convertToMVMT.makeTemplateFailed");
        }
    }
    std::string opPath = vm->convertCmdPath;
    vm->convertCmdPath.clear();
    Complete(vm->ctx, opPath.c_str(), vm, "VMHSVMCbConvertToMVMT", &out);
}

namespace {

void SwitchOff(VMHSVM *vm, Dictionary *dict, DudoCtxH ctx)
{
    Obfuskey_DeleteKeyFile(vm->cfgPath);
    for (const char *name : {(const char *)NULL, "host.vmpl", "koruMaster.dat"}) {
        char *file = VMHSKoruFilePath(vm->cfgPath, name);
        if (file != NULL) {
            File_UnlinkNoFollowIfExists(file);
        }
        free(file);
    }
    for (const char *name : {"KORU Resources", "Packages"}) {
        char *dir = VMHSKoruFilePath(vm->cfgPath, name);
        if (dir != NULL && File_IsDirectory(dir) && !File_IsSymLink(dir)) {
            File_DeleteEmptyDirectory(dir);
        }
        free(dir);
    }
    char *preview = VMHSKoruFilePath(vm->cfgPath, "Preview Deployment");
    if (preview != NULL && File_IsSymLink(preview)) {
        File_UnlinkNoFollowIfExists(preview);
    } else if (preview != NULL && File_IsDirectory(preview)) {
        File_DeleteDirectoryTree(preview);
    }
    free(preview);
    Dict_Unset(dict, "deploymentPlatform");
    Dict_Unset(dict, "policy.vm.mvmtid");
    Dudo_Unset(ctx, Join(vm->root, "mvmt/").c_str());
}

DudoRet SwitchOn(VMHSVM *vm, Dictionary *dict, DudoCtxH ctx, const char *opPath, std::string *id,
                 Outcome *out)
{
    if (VMHSVMIsInTeam(ctx, vm->root)) {
        out->Fail(DUDO_E_FAIL,
                  "@&!*@*@(msg.vmhskoru.vmInTeam)This virtual machine is part of a "
                  "team and cannot be converted to an KORU-enabled virtual "
                  "machine.");
        return out->ret;
    }
    CryptoKey *key = NULL;
    if (Obfuskey_LoadKey(vm->cfgPath, &key)) {
        CryptoKey_Free(key);
    } else {
        Msg_Reset(FALSE);
        if (NewObfuscationKey(vm->cfgPath) < 0) {
            out->Fail(DUDO_E_FAIL, NULL);
            return out->ret;
        }
    }
    *id = Text(ctx, Join(vm->root, "rux/cfgState/val/policy/vm/mvmtid/"));
    if (id->empty()) {
        *id = NewId();
    }
    DudoRet ret = Dudo_SetCurrentPath(ctx, opPath);
    struct Piece {
        const char *name;
        DudoRet (*write)(DudoCtxH, const char *, const std::string &);
    };
    const Piece pieces[] = {
        {NULL, [](DudoCtxH c, const char *cfg,
                  const std::string &i) { return VMHSVMSavePolicyFile(c, cfg, i.c_str()); }},
        {"host.vmpl", [](DudoCtxH c, const char *cfg,
                         const std::string &) { return VMHSVMSaveHostPolicyFile(c, cfg); }},
        {"koruMaster.dat",
         [](DudoCtxH c, const char *cfg, const std::string &) {
             return VMHSMVMTWriteMasterData(c, cfg, "in/mvmtConfig/mvmtConfigState/val/");
         }},
    };
    for (const Piece &piece : pieces) {
        char *file = VMHSKoruFilePath(vm->cfgPath, piece.name);
        Bool exists = file != NULL && File_Exists(file);
        free(file);
        ret = ret < 0 || exists ? ret : piece.write(ctx, vm->cfgPath, *id);
    }
    ret = ret < 0 ? ret : MakeResources(vm->cfgPath);
    if (ret >= 0) {
        Dict_SetString(dict, id->c_str(), "policy.vm.mvmtid");
    }
    out->ret = ret;
    return ret;
}

void VMHSVMCbEnableKORU(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = (VMHSVM *)data;
    Outcome out;
    if (vm->vmState == VMHS_VM_ONLINE) {
        out.Fail(DUDO_E_INVALID_ARG, kPoweredOn);
        Complete(ctx, opPath, vm, "VMHSVMCbEnableKORU", &out);
        return;
    }
    Bool enable = Flag(ctx, Join(opPath, "in/enable/"));
    Dictionary *dict = Dictionary_Create();
    std::string id;
    if (dict == NULL || !Dictionary_LoadAndUnlock(dict, vm->cfgPath, vm->klState, NULL, 0)) {
        out.Fail(DUDO_E_FAIL,
                 "@&!*@*@(msg.vmhskoru.configLoadFail)Failed to load the "
                 "configuration file.");
    } else if (enable) {
        SwitchOn(vm, dict, ctx, opPath, &id, &out);
    } else {
        SwitchOff(vm, dict, ctx);
    }
    if (out.ret >= 0) {
        Dict_SetBool(dict, enable, "policy.vm.managedVMTemplate");
        Dict_SetString(dict, "FALSE", "policy.vm.managedVM");
        if (!Dictionary_Write(dict, vm->cfgPath)) {
            out.Fail(DUDO_E_FAIL,
                     "@&!*@*@(msg.vmhskoru.configWriteFail)Failed to write the "
                     "configuration file.");
        }
    }
    if (out.ret >= 0) {
        char *message = NULL;
        out.ret = VMHSVMLoadConfig(vm, NULL, &message);
        free(message);
    }
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    if (out.ret < 0 && enable) {
        char *cleanup = NULL;
        VMHSCleanupMVMT(vm->cfgPath, id.c_str(), NULL, &cleanup);
        free(cleanup);
    }
    if (out.ret < 0) {
        out.Fail(out.ret,
                 "@&!*@*@(msg.vmhsVM.failedToEnableKORU)An error occurred while "
                 "enabling KORU features.");
    }
    Complete(ctx, opPath, vm, "VMHSVMCbEnableKORU", &out);
}

DudoRet ReplaceAccessList(DudoCtxH ctx, VMHSVM *vm, const std::string &id, KoruScSession *session)
{
    KoruScAccess *entries = NULL;
    int32_t count = 0;
    if (KoruSc_AccessQuery(session, id.c_str(), 1, &entries, &count) != KORUSC_OK) {
        Log("%s: %s: Failed to fetch access list from server.\n", vm->cfgPath,
            "VMHSVMCbRegisterWithKORUServer");
        return DUDO_E_FAIL;
    }
    DudoRet ret = DUDO_S_OK;
    for (int32_t i = count - 1; i >= 0 && ret >= 0; i--) {
        if (KoruSc_AccessRemove(session, id.c_str(), entries[i].data) != KORUSC_OK) {
            Log("%s: %s: Failed while removing access list item.\n", vm->cfgPath,
                "VMHSVMCbRegisterWithKORUServer");
            ret = DUDO_E_FAIL;
        }
    }
    KoruSc_FreeStringPairArray(entries, count);
    std::string list = Join(vm->root, "mvmt/policy/serverPolicyState/accessList/");
    for (const std::string &element : VMHSListElements(ctx, list)) {
        if (ret < 0) {
            break;
        }
        std::string data = Text(ctx, Join(element, "data/"));
        std::string name = Text(ctx, Join(element, "name/"));
        int32 type = VMHSVMIdentityTypeFromString(Text(ctx, Join(element, "type/")).c_str());
        KoruScAccess entry = {(char *)data.c_str(), (char *)name.c_str(), (KoruScIdentityType)type};
        if (type < 0 || KoruSc_AccessAdd(session, id.c_str(), &entry) != KORUSC_OK) {
            Log("%s: %s: Failed while adding access list item.\n", vm->cfgPath,
                "VMHSVMCbRegisterWithKORUServer");
            ret = DUDO_E_FAIL;
        }
    }
    return ret;
}

void VMHSVMCbRegisterWithKORUServer(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = (VMHSVM *)data;
    Outcome out;
    SessionHolder session;
    std::string id = Text(ctx, Join(vm->root, "rux/cfgState/val/policy/vm/mvmtid/"));
    out.ret = Dudo_SetCurrentPath(ctx, opPath);
    if (out.ret >= 0 && VMHSGetKoruScSession(ctx, "in/koruSession/", &session.session) < 0) {
        Log("%s: %s: Failed to get KORU session.\n", vm->cfgPath, "VMHSVMCbRegisterWithKORUServer");
        out.ret = DUDO_E_FAIL;
    }
    if (out.ret >= 0 && VMHSVMRegisterTemplate(ctx, id.c_str(), vm->root, session.session) < 0) {
        Log("%s: %s: KORU-enabled virtual machine creation failed.", vm->cfgPath,
            "VMHSVMCbRegisterWithKORUServer");
        out.ret = DUDO_E_FAIL;
    }
    if (out.ret >= 0 && VMHSWritePolicySetsToServer(ctx, Join(vm->root, "mvmt/policy/").c_str(),
                                                    session.session, id.c_str(), NULL) < 0) {
        Log("%s: %s: Failed to write policy set to server.\n", vm->cfgPath,
            "VMHSVMCbRegisterWithKORUServer");
        out.ret = DUDO_E_FAIL;
    }
    out.ret = out.ret < 0 ? out.ret : ReplaceAccessList(ctx, vm, id, session.session);
    if (out.ret >= 0 && VMHSCopyCertFile(ctx, vm->cfgPath) < 0) {
        out.ret = DUDO_E_FAIL;
    }
    if (out.ret < 0) {
        out.Fail(out.ret,
                 "@&!*@*@(msg.vmhsvm.registerWithKORUServerFailed)Failed to register "
                 "this virtual machine with KORU Management Server.");
    }
    Complete(ctx, opPath, vm, "VMHSVMCbRegisterWithKORUServer", &out);
}

}  // namespace

VMHSCmdHandlerData VMHSVMManagedHandler(const char *op)
{
    static const struct {
        const char *op;
        VMHSCmdHandlerData fn;
    } kHandlers[] = {
        {"unlockMVM", VMHSVMCbUnlockMVM},
        {"setupMVM", VMHSVMCbSetupMVM},
        {"updateMVM", VMHSVMCbUpdateMVM},
        {"convertToMVMT", VMHSVMCbConvertToMVMT},
        {"enableKORU", VMHSVMCbEnableKORU},
        {"registerWithKORUServer", VMHSVMCbRegisterWithKORUServer},
    };
    for (const auto &row : kHandlers) {
        if (strcmp(row.op, op) == 0) {
            return row.fn;
        }
    }
    return NULL;
}
