// The command table of a managed-VM template: its policies and master data, its record on the
// management server, and the packages built from it.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dudovmcfg.h"
#include "koruscCalls.h"
#include "koruscError.h"
#include "koruscSession.h"
#include "log.h"
#include "msg.h"
#include "vmhsCmdInput.h"
#include "vmhsInt.h"
#include "vmhsKoru.h"
#include "vmhsMvmUtil.h"
#include "vmhsVMCb.h"

using vmhsmvm::Clone;
using vmhsmvm::Flag;
using vmhsmvm::Join;
using vmhsmvm::Text;

namespace {

const char kFailedToSavePolicies[] =
    "@&!*@*@(msg.vmhsProjCb.failedToSavePolicies)Could not save policy changes.";
const char kFailedToSavePoliciesFormat[] =
    "@&!*@*@(msg.vmhsProjCb.failedToSavePoliciesFormat)Could not save policy changes: %s";
const char kFailedToPublish[] =
    "@&!*@*@(msg.vmhsProjCb.failedToPublish)An error occurred while publishing policies.";
const char kFailedToPublishFormat[] =
    "@&!*@*@(msg.vmhsProjCb.failedToPublishFormat)An error occurred while publishing "
    "policies: %s";

VMHSEntry *TemplateOf(void *data)
{
    return static_cast<VMHSEntry *>(data);
}

std::string TreePath(const VMHSEntry *mvmt, const char *rel)
{
    return Join(mvmt->root, rel);
}

// A command's outcome: its code and the message gathered on the way (the first one kept).
struct Outcome {
    DudoRet ret = DUDO_S_OK;
    char *message = NULL;

    ~Outcome() { free(message); }
    bool ok() const { return ret >= 0; }
    void Keep(const char *text)
    {
        if (message == NULL && text != NULL) {
            message = strdup(text);
        }
    }
    // A refusal of the management server: -1 with the server client's message for the code.
    void Refused(KoruScError code)
    {
        ret = DUDO_E_FAIL;
        Keep(KoruSc_Err2MsgString(code));
    }
    // The gathered message inside a format, or the plain default without one.
    void Frame(const char *format, const char *plain)
    {
        char *text = NULL;
        if (message != NULL) {
            char *inner = VMHSLocalize(message);
            text = Msg_Format(format, inner);
            free(inner);
        }
        free(message);
        message = text != NULL ? text : strdup(plain);
    }
    void Answer(DudoCtxH ctx, const char *opPath) const
    {
        VMHSCmdAnswer(ctx, opPath, ret, message);
    }
};

// The template id and the session of the command's inputs.
struct ServerParams {
    char *mvmtid = NULL;
    KoruScSession *session = NULL;

    ~ServerParams()
    {
        free(mvmtid);
        KoruSc_FreeSession(session);
    }
    DudoRet Read(DudoCtxH ctx)
    {
        return KoruSc_LoadLibraries(NULL) ? VMHSGetKoruScParams(ctx, &mvmtid, &session)
                                          : DUDO_E_FAIL;
    }
};

// A text input; one without a value reads as "", and so does an optional one the tree does
// not declare.
DudoRet ReadInput(DudoCtxH ctx, const char *path, std::string *value, bool optional = false)
{
    char *text = NULL;
    DudoRet ret = Dudo_AllocGet(ctx, NULL, path, &text);
    if (ret == DUDO_E_NULL || (optional && ret == DUDO_E_NO_SCHEMA)) {
        return DUDO_S_OK;
    }
    if (ret >= 0 && text != NULL) {
        *value = text;
        memset(text, 0, strlen(text));
    }
    free(text);
    return ret;
}

DudoRet ReadFlag(DudoCtxH ctx, const char *path, Bool *value)
{
    *value = FALSE;
    DudoRet ret = Dudo_GetBool(ctx, path, value);
    return ret == DUDO_E_NULL ? DUDO_S_OK : ret;
}

/*
 * Policies.
 */

void VMHSMVMTCbLoadPolicySet(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSEntry *mvmt = TemplateOf(data);
    Outcome out;
    ServerParams server;
    out.ret = Dudo_SetCurrentPath(ctx, opPath);
    out.ret = out.ok() ? server.Read(ctx) : out.ret;
    if (out.ok()) {
        char *client = NULL;
        char *host = NULL;
        KoruScServerPolicy *record = NULL;
        KoruScError code =
            KoruSc_PolicyAdminRetrieve(server.session, server.mvmtid, 1, &client, &host, &record);
        if (code != KORUSC_OK) {
            Log("VMHSMVMTCbLoadPolicySet: KoruSc_PolicyAdminRetrieve failed: %d\n", (int)code);
            out.Refused(code);
        } else {
            out.ret = VMHSMVMTWritePolicySetsToDUDO(ctx, mvmt->root, client, host, record);
        }
        VMHSWipeFree(client);
        VMHSWipeFree(host);
        KoruSc_FreePolicyBlob(record);
    }
    if (out.ok()) {
        std::string serverState = TreePath(mvmt, "mvmtState/val/policy/serverPolicyState/");
        out.ret = VMHSMVMTCbLoadPolicy(ctx, serverState.c_str(), server.mvmtid, server.session,
                                       &out.message);
    }
    if (out.ok()) {
        out.ret = VMHSMVMTReadInstCustData(ctx, server.session, server.mvmtid, mvmt->root);
    }
    out.Answer(ctx, opPath);
}

// The input's policy sets stored on the server, the access-list delta applied (every refusal
// stops it) and the template's access list read back.
DudoRet SavePolicySetOnServer(DudoCtxH ctx, const char *opPath, VMHSEntry *mvmt,
                              ServerParams *server, Outcome *out)
{
    std::string in = Join(opPath, "in/");
    DudoRet ret = VMHSWritePolicySetsToServer(ctx, in.c_str(), server->session, server->mvmtid,
                                              &out->message);
    if (ret < 0) {
        Log("VMHSMVMTCbSavePolicySet: VMHSWritePolicySetsToServer failed.\n");
        return ret;
    }
    ret = VMHSApplyAccessListDelta(ctx, in.c_str(), server->session, server->mvmtid, TRUE,
                                   "VMHSMVMTCbSavePolicySet", &out->message);
    Dudo_SetCurrentPath(ctx, opPath);
    if (ret < 0) {
        return ret;
    }
    std::string serverState = TreePath(mvmt, "mvmtState/val/policy/serverPolicyState/");
    return VMHSMVMTCbLoadPolicy(ctx, serverState.c_str(), server->mvmtid, server->session,
                                &out->message);
}

// The input's host policy state, with the header and policy-server settings of its client
// policy state, into "host.vmpl".
DudoRet WriteHostPolicy(DudoCtxH ctx, const char *cfgPath)
{
    Clone clone(ctx, DUDO_CLONE_USER | DUDO_CLONE_CURRENT_PATH);
    DudoCtxH here = clone.get();
    DudoRet ret = clone.ret();
    ret = ret < 0 ? ret
                  : Dudo_CopyTree(here, here, "in/policyState/val/header/",
                                  "in/hostPolicyState/header/");
    ret = ret < 0 ? ret
                  : Dudo_CopyTree(here, here, "in/policyState/val/header/policyServer/",
                                  "in/hostPolicyState/policySet/policyServer/");
    char *file = VMHSKoruFilePath(cfgPath, "host.vmpl");
    if (ret >= 0) {
        ret = file == NULL ? DUDO_E_NO_MEMORY
                           : DudoVmCfgUtil_WriteFile(here, "in/hostPolicyState/", file, FALSE, NULL,
                                                     NULL, TRUE, NULL);
        if (ret < 0) {
            Log("Failed to write host policy file %s.\n", file != NULL ? file : "");
        }
    }
    free(file);
    return ret;
}

void VMHSMVMTCbSavePolicySet(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSEntry *mvmt = TemplateOf(data);
    Outcome out;
    ServerParams server;
    Clone tree(ctx, DUDO_CLONE_USER);
    out.ret = tree.ret();
    out.ret = out.ok() ? Dudo_SetCurrentPath(tree.get(), TreePath(mvmt, "mvmtState/val/").c_str())
                       : out.ret;
    out.ret = out.ok() ? Dudo_SetCurrentPath(ctx, opPath) : out.ret;
    DudoRet usesServer = out.ok() ? VMHSVMUsesPolicyServer(ctx, "in/") : out.ret;
    out.ret = usesServer < 0 ? usesServer : out.ret;
    if (out.ok() && usesServer == 0) {
        out.ret = server.Read(ctx);
        out.ret = out.ok() ? SavePolicySetOnServer(ctx, opPath, mvmt, &server, &out) : out.ret;
    }
    if (out.ok()) {
        out.ret = VMHSMVMTUpdatePolicyState(ctx, mvmt->path, mvmt->root, server.session,
                                            server.mvmtid, &out.message);
        if (!out.ok()) {
            Log("VMHSMVMTCbSavePolicyState: Error writing policyState: %s.\n",
                Dudo_GetErrorText(out.ret));
        }
    }
    out.ret = out.ok() ? WriteHostPolicy(ctx, mvmt->path) : out.ret;
    out.ret = out.ok() ? Dudo_Unset(tree.get(), "policy/hostPolicyState/") : out.ret;
    if (out.ok()) {
        out.ret = VMHSMVMTLoadHostPolicyFile(tree.get(), mvmt->path);
        if (!out.ok()) {
            Log("VMHSMVMTCbSetPolicyState: Failed to read host policyState: %s.\n",
                Dudo_GetErrorText(out.ret));
        }
    }
    if (!out.ok()) {
        out.Frame(kFailedToSavePoliciesFormat, kFailedToSavePolicies);
    }
    out.Answer(ctx, opPath);
}

void VMHSMVMTCbPublishPolicySet(DudoCtxH ctx, const char *opPath, void *)
{
    Outcome out;
    ServerParams server;
    out.ret = Dudo_SetCurrentPath(ctx, opPath);
    out.ret = out.ok() ? server.Read(ctx) : out.ret;
    out.ret =
        out.ok() ? VMHSMVMTPublishPolicySet(server.session, server.mvmtid, &out.message) : out.ret;
    if (!out.ok()) {
        out.Frame(kFailedToPublishFormat, kFailedToPublish);
    }
    out.Answer(ctx, opPath);
}

void VMHSMVMTCbSavePkgSettings(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSEntry *mvmt = TemplateOf(data);
    Outcome out;
    ServerParams server;
    out.ret = Dudo_SetCurrentPath(ctx, opPath);
    DudoRet usesServer = out.ok() ? VMHSVMUsesPolicyServer(ctx, "in/") : out.ret;
    out.ret = usesServer < 0 ? usesServer : out.ret;
    if (out.ok() && usesServer == 0) {
        out.ret = server.Read(ctx);
        out.ret = out.ok() ? VMHSMVMTPublishInstCustData(ctx, server.session, server.mvmtid, NULL)
                           : out.ret;
    }
    if (out.ok()) {
        out.ret = VMHSMVMTUpdatePolicyState(ctx, mvmt->path, mvmt->root, server.session,
                                            server.mvmtid, &out.message);
        if (!out.ok()) {
            Log("VMHSMVMTCbSavePkgSettings: Error writing policyState: %s\n",
                Dudo_GetErrorText(out.ret));
        }
    }
    out.Answer(ctx, opPath);
}

/*
 * The template and its packages on the server.
 */

// The package record of the inputs; its texts live as long as the holder.
struct PackageInputs {
    std::string mvmtid, pkgid, name, protectionKey;
    Bool preview = FALSE;
    Bool disabled = FALSE;

    ~PackageInputs() { vmhsmvm::Wipe(protectionKey); }
    DudoRet Read(DudoCtxH ctx)
    {
        DudoRet ret = ReadInput(ctx, "in/mvmtid/", &mvmtid);
        ret = ret < 0 ? ret : ReadInput(ctx, "in/pkgid/", &pkgid);
        ret = ret < 0 ? ret : ReadInput(ctx, "in/pkgName/", &name);
        ret = ret < 0 ? ret : ReadInput(ctx, "in/pkgProtectionKey/", &protectionKey, true);
        ret = ret < 0 ? ret : ReadFlag(ctx, "in/preview/", &preview);
        ret = ret < 0 ? ret : ReadFlag(ctx, "in/disabled/", &disabled);
        return ret;
    }
    KoruScPackage Record()
    {
        KoruScPackage record = {};
        record.koru_uuid = &mvmtid[0];
        record.uuid = &pkgid[0];
        record.name = &name[0];
        record.key = &protectionKey[0];
        record.disabled = disabled;
        record.preview = preview;
        return record;
    }
};

// A new package: created, the template's policy set published when asked (a refusal fails),
// and the package's user data sent.
void CreatePackage(DudoCtxH ctx, ServerParams *server, PackageInputs *inputs, Outcome *out)
{
    KoruScPackage record = inputs->Record();
    KoruScError code = KoruSc_PackageCreate(server->session, &record);
    if (code != KORUSC_OK) {
        Log("VMHSMVMTCbRegisterPackage: KoruSc_PackageCreate failed: %s.\n",
            KoruSc_Err2String(code));
        out->Refused(code);
        return;
    }
    if (Flag(ctx, "in/publishPolicies")) {
        out->ret = VMHSMVMTPublishPolicySet(server->session, server->mvmtid, &out->message);
    }
    if (out->ok()) {
        out->ret = VMHSMVMTPublishInstCustData(ctx, server->session, NULL, inputs->pkgid.c_str());
    }
}

void VMHSMVMTCbRegisterPackage(DudoCtxH ctx, const char *opPath, void *)
{
    Outcome out;
    ServerParams server;
    PackageInputs inputs;
    out.ret = Dudo_SetCurrentPath(ctx, opPath);
    out.ret = out.ok() ? server.Read(ctx) : out.ret;
    out.ret = out.ok() ? inputs.Read(ctx) : out.ret;
    out.ret = out.ok() ? DUDO_S_OK : DUDO_E_FAIL;
    if (out.ok() && inputs.preview) {
        KoruScError code = KoruSc_KoruDestroyPreview(server.session, server.mvmtid);
        if (code != KORUSC_OK) {
            Log("VMHSMVMTCbRegisterPackage: call to KoruSc_KoruDestroyPreview failed: %s.\n",
                KoruSc_Err2String(code));
            out.Refused(code);
        }
    }
    if (out.ok()) {
        KoruScPackage known = {};
        KoruScError code = KoruSc_PackageInfo(server.session, inputs.pkgid.c_str(), &known);
        if (code == KORUSC_PACKAGE_DOES_NOT_EXIST) {
            CreatePackage(ctx, &server, &inputs, &out);
            code = KORUSC_OK;
        } else if (code == KORUSC_OK) {
            // Only the disabled flag of a known package changes.
            known.disabled = inputs.disabled;
            code = KoruSc_PackageUpdate(server.session, &known);
            KoruSc_FreePackageInfo(&known);
        }
        if (code != KORUSC_OK) {
            Log("VMHSMVMTCbRegisterPackage: server refused: %s.\n", KoruSc_Err2String(code));
            out.Refused(code);
        }
    }
    out.Answer(ctx, opPath);
}

void VMHSMVMTCbCheckKORUExists(DudoCtxH ctx, const char *opPath, void *)
{
    Outcome out;
    ServerParams server;
    out.ret = Dudo_SetCurrentPath(ctx, opPath);
    out.ret = out.ok() ? server.Read(ctx) : out.ret;
    if (out.ok()) {
        KoruScKoru koru = {};
        KoruScError code = KoruSc_KoruInfo(server.session, server.mvmtid, &koru);
        KoruSc_FreeKoruInfo(&koru);
        if (code == KORUSC_OK || code == KORUSC_KORU_DOES_NOT_EXIST) {
            out.ret = Dudo_SetInt(ctx, "out/exists", code == KORUSC_OK ? 1 : 0);
        } else {
            Log("VMHSMVMTCbCheckKORUExists: Getting KORU-enabled virtual machine information "
                "from server failed");
            out.ret = DUDO_E_FAIL;
        }
    }
    out.Answer(ctx, opPath);
}

// Removes every entry of the template's access list on the server, in the server's order.
DudoRet ClearAccessList(KoruScSession *session, const char *mvmtid)
{
    KoruScAccess *entries = NULL;
    int32_t count = 0;
    if (KoruSc_AccessQuery(session, mvmtid, 1, &entries, &count) != KORUSC_OK) {
        Log("VMHSMVMTCbClearServerAccessList: Unable to obtain access list.");
        return DUDO_E_FAIL;
    }
    DudoRet ret = DUDO_S_OK;
    for (int32_t i = 0; i < count && ret >= 0; i++) {
        if (KoruSc_AccessRemove(session, mvmtid, entries[i].data) != KORUSC_OK) {
            Log("VMHSMVMTCbClearServerAccessList: Failure while removingaccess item.");
            ret = DUDO_E_FAIL;
        }
    }
    KoruSc_FreeStringPairArray(entries, count);
    return ret;
}

void VMHSMVMTCbClearServerAccessList(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSEntry *mvmt = TemplateOf(data);
    Outcome out;
    ServerParams server;
    out.ret = Dudo_SetCurrentPath(ctx, opPath);
    out.ret = out.ok() ? server.Read(ctx) : out.ret;
    std::string vmRoot;
    out.ret =
        out.ok() ? ReadInput(ctx, TreePath(mvmt, "mvmtState/val/vm/").c_str(), &vmRoot) : out.ret;
    out.ret = out.ok() && vmRoot.empty() ? DUDO_E_BAD_STATE : out.ret;
    out.ret = out.ok() ? VMHSVMRegisterTemplate(ctx, server.mvmtid, vmRoot.c_str(), server.session)
                       : out.ret;
    out.ret = out.ok() ? ClearAccessList(server.session, server.mvmtid) : out.ret;
    if (out.ok() && VMHSCopyCertFile(ctx, mvmt->path) < 0) {
        out.ret = DUDO_E_FAIL;
    }
    out.Answer(ctx, opPath);
}

/*
 * Packages built from the template.
 */

VMHSPackageSource TemplateSource(VMHSEntry *mvmt)
{
    return {mvmt->ctx, TreePath(mvmt, "mvmtState/val/policy/policyState/val/"),
            TreePath(mvmt, "mvmtState/val/policy/packagingWorkArea/"), mvmt->path};
}

void VMHSMVMTCbPackageResources(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSPackageResources(ctx, opPath, TemplateSource(TemplateOf(data)),
                         "VMHSMVMTCbPackageResources");
}

void VMHSMVMTCbPackageResourcesAndMVM(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSPackageResourcesAndMVM(ctx, opPath, TemplateSource(TemplateOf(data)),
                               "VMHSMVMTCbPackageResourcesAndMVM");
}

void VMHSMVMTCbPackageForPreview(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSPackageForPreview(ctx, opPath, TemplateSource(TemplateOf(data)),
                          "VMHSMVMTCbPackageForPreview");
}

// Registered like the per-VM op of the same name, which has no behaviour either.
void OnGenerateCustBundle(DudoCtxH ctx, const char *opPath, void *)
{
    VMHSCmdAnswer(ctx, opPath, DUDO_E_NOT_IMPLEMENTED, "Not implemented");
}

}  // namespace

VMHSCmdHandlerData VMHSMVMTCmdHandler(const char *op)
{
    static const struct {
        const char *op;
        VMHSCmdHandlerData handler;
    } kHandlers[] = {
        {"loadPolicySet", VMHSMVMTCbLoadPolicySet},
        {"savePolicySet", VMHSMVMTCbSavePolicySet},
        {"publishPolicySet", VMHSMVMTCbPublishPolicySet},
        {"registerPkg", VMHSMVMTCbRegisterPackage},
        {"packageResources", VMHSMVMTCbPackageResources},
        {"generateCustBundle", OnGenerateCustBundle},
        {"packageResourcesAndMVM", VMHSMVMTCbPackageResourcesAndMVM},
        {"packageForPreview", VMHSMVMTCbPackageForPreview},
        {"checkKORUExists", VMHSMVMTCbCheckKORUExists},
        {"createKORUOnServer", VMHSMVMTCbClearServerAccessList},
        {"savePkgSettings", VMHSMVMTCbSavePkgSettings},
    };
    for (const auto &row : kHandlers) {
        if (strcmp(row.op, op) == 0) {
            return row.handler;
        }
    }
    return NULL;
}
