// Per-VM commands of a managed VM that talk to the management server about its policy set and
// its packages: publishing the stored policy set, and registering a package.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "koruscCalls.h"
#include "koruscSession.h"
#include "log.h"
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

}  // namespace

VMHSCmdHandlerData VMHSVMPackageHandler(const char *op)
{
    if (strcmp(op, "publishPolicies") == 0) {
        return OnPublishPolicies;
    }
    if (strcmp(op, "registerPkg") == 0) {
        return OnRegisterPackage;
    }
    return NULL;
}
