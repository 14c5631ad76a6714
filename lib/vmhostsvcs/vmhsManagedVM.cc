// A managed VM on its way in through manageVM: its policy checks, then the unlock, first-run
// setup or update step, done at once or left to the client as the next step.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"
#include "msg.h"
#include "policyAction.h"
#include "policyAuth.h"
#include "policyAuthenticate.h"
#include "policyChecks.h"
#include "policyHostPolicies.h"
#include "policyKeys.h"
#include "productState.h"
#include "vmhsInt.h"
#include "vmhsVMCb.h"

namespace {

const char kInternalError[] =
    "@&!*@*@(msg.vmhs.policyBlocked.internalError)An internal error was encountered while "
    "checking this KORU's policies";

DudoRet Blocked(char **text, char *message)
{
    if (*text == NULL) {
        *text = message != NULL ? message : Msg_Format("%s", kInternalError);
    } else {
        free(message);
    }
    return DUDO_E_FAIL;
}

// "password" or "ad" for the kinds that need the user; NULL otherwise.
const char *UserKind(PolicyAuthenticationType kind)
{
    return kind == POLICY_AUTHENTICATION_PASSWORD    ? "password"
           : kind == POLICY_AUTHENTICATION_SERVER_AD ? "ad"
                                                     : NULL;
}

Bool KnownKind(PolicyAuthenticationType kind)
{
    return kind >= POLICY_AUTHENTICATION_NONE && kind <= POLICY_AUTHENTICATION_SERVER_AD;
}

}  // namespace

DudoRet VMHSCheckPolicies(DudoCtxH ctx, VMHSVM *vm, char **text)
{
    (void)ctx;
    PolicyState *policy = vm->policyState;
    if (policy == NULL) {
        return Blocked(text, NULL);
    }
    if (Policy_IsMVDIKORU(policy)) {
        return DUDO_S_OK;
    }
    char *required = NULL;
    if (!Policy_CheckClientVersion(policy, &required)) {
        char *message = Msg_Format("@&!*@*@(msg.vmhs.policyBlocked.clientVersionFailure)This "
                                   "KORU can only be used with %s version %s or greater.",
                                   ProductState_GetName(), required != NULL ? required : "");
        free(required);
        return Blocked(text, message);
    }
    free(required);
    Bool allowed = FALSE;
    PolicyError err = Policy_CheckCreatorID(policy, &allowed);
    if (err != 0) {
        Log("%s: failure in check of creator ID: %d.\n", "VMHSCheckPolicies", (int)err);
        return Blocked(text, NULL);
    }
    if (!allowed) {
        return Blocked(text, Msg_Format("@&!*@*@(msg.vmhs.policyBlocked.creatorIDFailure)This "
                                        "KORU cannot be run. It has not been approved to run on "
                                        "Mac OS X. Contact your KORU administrator."));
    }
    err = Policy_CheckHostPolicyRequirement(policy, &allowed);
    if (err != 0) {
        Log("%s: failure in check of HP ID: %d.\n", "VMHSCheckPolicies", (int)err);
        return Blocked(text, NULL);
    }
    if (!allowed) {
        return Blocked(text, Msg_Format("@&!*@*@(msg.vmhs.policyBlocked.HPIDFailure)This KORU "
                                        "cannot be run on Mac OS X. A required set of host "
                                        "policies are not present. Contact your KORU "
                                        "administrator."));
    }
    Bool finalized = FALSE;
    err = Policy_CheckFinalization(policy, &finalized);
    if (err != 0) {
        Log("%s: failed check of policy finalization: %d.\n", "VMHSCheckPolicies", (int)err);
        return Blocked(text, NULL);
    }
    if (!finalized) {
        Log("%s: virtual machine not finalized.\n", "VMHSCheckPolicies");
        return Blocked(text, Msg_Format("@&!*@*@(msg.vmhs.policyBlocked.notFinalized)Access to "
                                        "this KORU is blocked. This KORU was not installed "
                                        "properly or it has been corrupted"));
    }
    if (!Policy_CheckNotRevoked(policy)) {
        return Blocked(text, Msg_Format("@&!*@*@(msg.vmhs.policyBlocked.revoked)This KORU can "
                                        "not be used because it has been revoked by the "
                                        "administrator"));
    }
    int32 attempts = 0;
    char *period = NULL;
    Bool locked = FALSE;
    if (Policy_CheckAuthenticationLockout(policy, &attempts, &period, &locked) != 0) {
        Log("%s: Could not check authentication lockout.\n", "VMHSCheckPolicies");
        free(period);
        return Blocked(text, NULL);
    }
    if (locked) {
        char *message = Msg_Format("@&!*@*@(msg.policy.authenticateMVM.koruLockout)This KORU "
                                   "will be locked for %s because of %d or more failed "
                                   "authentication attempts.",
                                   period != NULL ? period : "", (int)attempts);
        free(period);
        return Blocked(text, message);
    }
    free(period);
    if (!Policy_CheckKeyboardFilter(policy)) {
        return Blocked(text, Msg_Format("@&!*@*@(msg.mks.vmkbd.required)This KORU requires the "
                                        "%s keyboard support driver which is not currently "
                                        "available. Make sure your keyboard is compatiable with "
                                        "%s support driver, restart the host computer, "
                                        "reinstall the KORU package, or reinstall %s before "
                                        "using this KORU",
                                        "Ombrix", "Ombrix", "Ombrix Drover"));
    }
    return DUDO_S_OK;
}

namespace {

// A kind outside the table is a command error, never an end of the process.
DudoRet Record(PolicyAuthenticationType kind, PolicyAuthInfo **info, char **text)
{
    if (!KnownKind(kind)) {
        return Blocked(text, NULL);
    }
    *info = PolicyAuthInfo_Create(kind);
    return *info != NULL ? DUDO_S_OK : DUDO_E_NO_MEMORY;
}

DudoRet UnlockStep(DudoCtxH ctx, const char *opPath, VMHSVM *vm, Bool *nextStep, char **text)
{
    PolicyAuthenticationType kind = Policy_GetAuthTypes(vm->policyState);
    if (const char *user = UserKind(kind)) {
        *nextStep = TRUE;
        DudoRet ret = Dudo_Set(ctx, "out/nextStep", "unlockMVM");
        return ret < 0 ? ret : Dudo_Set(ctx, "out/nextStep/unlockMVM/runtimeAuth", user);
    }
    PolicyAuthInfo *info = NULL;
    DudoRet ret = Record(kind, &info, text);
    if (ret < 0) {
        return ret;
    }
    VMHSProgress progress = {ctx, opPath};
    PolicyError err = Policy_AuthenticateMVM(vm->policyState, vm->cfgPath, vm->klState, info,
                                             VMHSVMMVMHelperProgressCb, &progress, text);
    PolicyAuthInfo_Free(info);
    return err == 0 ? DUDO_S_OK : DUDO_E_MESSAGE;
}

DudoRet UpdateStep(DudoCtxH ctx, const char *opPath, VMHSVM *vm, PolicyMVMAction *action,
                   Bool *nextStep, char **text)
{
    PolicyAuthenticationType effective = Policy_GetEffectiveAuthType(vm->policyState);
    PolicyAuthenticationType wanted = Policy_GetAuthTypes(vm->policyState);
    if (!KnownKind(effective) || !KnownKind(wanted)) {
        return Blocked(text, NULL);
    }
    const char *oldUser = UserKind(effective);
    const char *newUser = wanted != effective ? UserKind(wanted) : NULL;
    if (oldUser != NULL || newUser != NULL) {
        // The one-of names the step before its children can be set.
        *nextStep = TRUE;
        DudoRet ret = Dudo_Set(ctx, "out/nextStep", "updateMVM");
        if (ret >= 0 && oldUser != NULL) {
            ret = Dudo_Set(ctx, "out/nextStep/updateMVM/oldRuntimeAuth", oldUser);
        }
        if (ret >= 0 && newUser != NULL) {
            ret = Dudo_Set(ctx, "out/nextStep/updateMVM/newRuntimeAuth", newUser);
        }
        return ret;
    }
    PolicyAuthInfo *oldInfo = NULL;
    PolicyAuthInfo *newInfo = NULL;
    DudoRet ret = Record(effective, &oldInfo, text);
    if (ret >= 0 && wanted != effective) {
        ret = Record(wanted, &newInfo, text);
    }
    if (ret >= 0) {
        VMHSProgress progress = {ctx, opPath};
        Bool wrong = FALSE;
        ret = VMHSVMUpdateMVM(vm, &progress, action, oldInfo, newInfo, &wrong, text);
    }
    PolicyAuthInfo_Free(oldInfo);
    PolicyAuthInfo_Free(newInfo);
    return ret;
}

DudoRet SetupStep(DudoCtxH ctx, const char *opPath, VMHSVM *vm, PolicyMVMAction *action,
                  Bool *nextStep, char **text)
{
    PolicyAuthenticationType kind = Policy_GetAuthTypes(vm->policyState);
    char *eula = NULL;
    PolicyError err = Policy_CheckCustomEULA(vm->policyState, &eula);
    Bool ownAgreement = eula != NULL;
    free(eula);
    if (err != 0) {
        Log("%s: failed check of custom EULA package setting: %d.\n",
            "VMHSCheckForAndHandleNonInteractiveMVMSetup", (int)err);
        return DUDO_E_FAIL;
    }
    const char *user = UserKind(kind);
    if (user != NULL || ownAgreement) {
        *nextStep = TRUE;
        DudoRet ret = Dudo_Set(ctx, "out/nextStep", "setupMVM");
        ret = ret < 0 ? ret : Dudo_Set(ctx, "out/nextStep/setupMVM", "authenticate");
        if (ret >= 0 && user != NULL) {
            ret = Dudo_Set(ctx, "out/nextStep/setupMVM/authenticate/runtimeAuth", user);
        }
        return ret;
    }
    PolicyAuthInfo *package = NULL;
    PolicyAuthInfo *runtime = NULL;
    DudoRet ret = Record(POLICY_AUTHENTICATION_NONE, &package, text);
    ret = ret < 0 ? ret : Record(kind, &runtime, text);
    if (ret >= 0) {
        VMHSProgress progress = {ctx, opPath};
        Bool wrong = FALSE;
        ret = VMHSVMSetupMVM(vm, &progress, action, package, runtime, &wrong, text);
    }
    PolicyAuthInfo_Free(package);
    PolicyAuthInfo_Free(runtime);
    return ret;
}

}  // namespace

DudoRet VMHSManagedVMSteps(DudoCtxH ctx, const char *opPath, VMHSVM *vm, Bool *nextStep,
                           char **text)
{
    *nextStep = FALSE;
    DudoRet ret = VMHSVMLoadPolicy(vm, text);
    ret = ret < 0 ? ret : VMHSCheckPolicies(ctx, vm, text);
    if (ret < 0) {
        return ret;
    }
    PolicyMVMAction *action = Policy_GetMVMAction(vm->policyState);
    if (action == NULL) {
        Log("VMHSCbUtilManageVM: could not get MVM action.\n");
        return DUDO_E_FAIL;
    }
    if (action->needsUpdate) {
        ret = UpdateStep(ctx, opPath, vm, action, nextStep, text);
    } else if (action->needsSetup) {
        ret = SetupStep(ctx, opPath, vm, action, nextStep, text);
    } else {
        ret = UnlockStep(ctx, opPath, vm, nextStep, text);
    }
    free(action);
    return ret;
}
