// Policy sets, access lists and instance-customisation data exchanged between a managed VM's
// tree and the management server.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dictionary.h"
#include "dudovmcfg.h"
#include "koruscCalls.h"
#include "koruscError.h"
#include "koruscSession.h"
#include "log.h"
#include "msg.h"
#include "vmhsInt.h"
#include "vmhsKoru.h"
#include "vmhsMvmUtil.h"

using vmhsmvm::Clone;
using vmhsmvm::Join;
using vmhsmvm::KeepPath;
using vmhsmvm::Text;
using vmhsmvm::Wipe;

namespace {

// The authentication kinds by server number, with the leading characters that name them.
const char *const kAuthNames[] = {"none", "ad", "password", "script"};

}  // namespace

const char *VMHSAuthTypeName(int32 type)
{
    return type >= 0 && type < 4 ? kAuthNames[type] : NULL;
}

DudoRet VMHSVMRegisterTemplate(DudoCtxH ctx, const char *mvmtid, const char *vmRoot,
                               KoruScSession *session)
{
    std::string name = Text(ctx, Join(vmRoot, "rux/cfgState/val/name/"));
    KoruScKoru koru = {(char *)mvmtid, (char *)name.c_str()};
    KoruScError err = KoruSc_KoruCreate(session, &koru);
    if (err != KORUSC_OK && err != KORUSC_OBJECT_EXISTS) {
        Log("VMHSVMRegisterTemplate: KORU-enabled virtual machine creation failed.");
        return DUDO_E_FAIL;
    }
    return DUDO_S_OK;
}

DudoRet VMHSWritePolicyBufferToDUDO(DudoCtxH ctx, const char *path, const char *text)
{
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL || text == NULL) {
        if (dict != NULL) {
            Dictionary_Free(dict);
        }
        return DUDO_E_FAIL;
    }
    Dictionary_SetEncoding(dict, STRING_ENCODING_UTF8);
    std::string copy = text;
    DudoRet ret = Dictionary_LoadFromBuffer(dict, &copy[0], 0, FALSE)
                      ? DudoVmCfgUtil_ReadDict(ctx, dict, path, FALSE)
                      : DUDO_E_FAIL;
    Wipe(copy);
    Dictionary_Free(dict);
    return ret;
}

DudoRet VMHSWriteServerPolicySet(DudoCtxH ctx, const char *clientPath, const char *serverPath,
                                 const KoruScServerPolicy *record)
{
    KeepPath keep(ctx);
    const char *name = VMHSAuthTypeName((int32)record->authType);
    std::string auth = Text(ctx, Join(clientPath, "authentication/auth/"));
    // A kind outside the table is refused like a mismatch, not trusted.
    if (name == NULL || strncmp(auth.c_str(), name, strlen(name)) != 0) {
        Log("KoruSc claims authentication type is: %d\tDUDO thinks authentication type is: %s",
            (int)record->authType, auth.c_str());
        return DUDO_E_FAIL;
    }
    return Dudo_Set(ctx, Join(serverPath, "authType/").c_str(), name);
}

DudoRet VMHSReadPolicySetsFromServer(DudoCtxH ctx, const char *vmRoot, KoruScSession *session,
                                     const char *mvmtid, char **errText)
{
    char *client = NULL;
    char *host = NULL;
    KoruScServerPolicy *record = NULL;
    KoruScError err = KoruSc_PolicyAdminRetrieve(session, mvmtid, 1, &client, &host, &record);
    DudoRet ret = DUDO_S_OK;
    if (err != KORUSC_OK) {
        Warning("%s: KORU SC policy set retrieve failed.\n", "VMHSReadPolicySetsFromServer");
        VMHSKoruServerMessage(errText, err);
        ret = DUDO_E_FAIL;
    }
    std::string base = Join(vmRoot, "mvmt/policy/");
    if (ret >= 0 && client != NULL) {
        ret = VMHSWritePolicyBufferToDUDO(ctx, (base + "policyState/val/policySet/").c_str(),
                                          client);
        if (ret < 0) {
            Log("VMHSVMCbLoadPolicySet: Failed to write client policy buffer to DUDO.\n");
        }
    }
    if (ret >= 0 && host != NULL) {
        ret = VMHSWritePolicyBufferToDUDO(ctx, (base + "hostPolicyState/policySet/").c_str(),
                                          host);
        if (ret < 0) {
            Log("VMHSVMCbLoadPolicySet: Failed to write host policy buffer to DUDO.\n");
        }
    }
    if (ret >= 0 && record != NULL) {
        ret = VMHSWriteServerPolicySet(ctx, (base + "policyState/val/policySet/").c_str(),
                                       (base + "serverPolicyState/").c_str(), record);
        if (ret < 0) {
            Log("VMHSVMCbLoadPolicySet: Failed to write server policy to DUDO\n");
        }
    }
    free(client);
    free(host);
    free(record);
    return ret;
}

DudoRet VMHSVMStoreServerPolicySet(DudoCtxH ctx, const char *path, char **text)
{
    *text = NULL;
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL) {
        Warning("%s: Failed to create dictionary\n.", "VMHSVMWritePolicySetToBuffer");
        return DUDO_E_FAIL;
    }
    DudoRet ret = DudoVmCfgUtil_WriteDict(ctx, dict, path, VMHSKoruPolicySecretKeys());
    size_t size = 0;
    if (ret >= 0 && !Dictionary_WriteToBuffer(dict, FALSE, text, &size)) {
        Log("VMHSVMStoreServerPolicySet: Writing dictionary to buffer failed.\n");
        ret = DUDO_E_FAIL;
    }
    Dictionary_Free(dict);
    return ret;
}

DudoRet VMHSVMWriteServerPolicySet(DudoCtxH ctx, const char *base, KoruScServerPolicy *record)
{
    KeepPath keep(ctx);
    std::string auth = Text(ctx, Join(base, "policyState/val/policySet/authentication/auth/"));
    record->authType = KORUSC_AUTH_NONE;
    for (int32 i = 0; i < 4; i++) {
        if (strncmp(auth.c_str(), kAuthNames[i], strlen(kAuthNames[i])) == 0) {
            record->authType = (KoruScAuthenticationType)i;
        }
    }
    int64 lifetime = -1;
    Dudo_GetInt64(ctx, Join(base, "serverPolicyState/sessionLifetime/").c_str(), &lifetime);
    record->sessionLifetime = lifetime < 0 ? -1 : lifetime;
    return DUDO_S_OK;
}

DudoRet VMHSWritePolicySetsToServer(DudoCtxH ctx, const char *base, KoruScSession *session,
                                    const char *mvmtid, char **errText)
{
    char *client = NULL;
    char *host = NULL;
    KoruScServerPolicy record = {KORUSC_AUTH_NONE, -1};
    DudoRet ret =
        VMHSVMStoreServerPolicySet(ctx, Join(base, "policyState/val/policySet/").c_str(), &client);
    ret = ret < 0 ? ret
                  : VMHSVMStoreServerPolicySet(ctx, Join(base, "hostPolicyState/policySet/").c_str(),
                                               &host);
    ret = ret < 0 ? ret : VMHSVMWriteServerPolicySet(ctx, base, &record);
    if (ret >= 0) {
        KoruScError err = KoruSc_PolicyStore(session, mvmtid, client, host, &record);
        if (err != KORUSC_OK) {
            Warning("%s: KORU SC policy set store failed.\n", "VMHSWritePolicySetsToServer");
            VMHSKoruServerMessage(errText, err);
            ret = DUDO_E_FAIL;
        }
    }
    free(client);
    free(host);
    return ret;
}

DudoRet VMHSWriteAccessList(DudoCtxH ctx, const char *listPath, const KoruScAccess *entries,
                            int32 count)
{
    DudoRet ret = Dudo_Unset(ctx, listPath);
    for (int32 i = 0; i < count && ret >= 0; i++) {
        const char *type = VMHSVMIdentityTypeName((int32)entries[i].type);
        if (type == NULL) {
            Log("Unknown KoruSc Identity type: %d", (int)entries[i].type);
            type = "";
        }
        char rel[DUDO_PATH_BUF_SIZE];
        ret = Dudo_NewArrayIndex(ctx, Join(listPath, "#").c_str(), rel);
        ret = ret < 0 ? ret : Dudo_Set(ctx, Join(rel, "type/").c_str(), type);
        ret = ret < 0 ? ret
                      : Dudo_Set(ctx, Join(rel, "name/").c_str(),
                                 entries[i].name != NULL ? entries[i].name : "");
        ret = ret < 0 ? ret
                      : Dudo_Set(ctx, Join(rel, "data/").c_str(),
                                 entries[i].data != NULL ? entries[i].data : "");
    }
    return ret;
}

DudoRet VMHSVMLoadAccessListFromServer(DudoCtxH ctx, const char *vmRoot, const char *mvmtid,
                                       KoruScSession *session, char **errText)
{
    KoruScAccess *entries = NULL;
    int32_t count = 0;
    KoruScError err = KoruSc_AccessQuery(session, mvmtid, 1, &entries, &count);
    if (err != KORUSC_OK) {
        Log("VMHSVMLoadAccessListFromServer: KoruSc_AccessQuery failed: %s",
            KoruSc_Err2String(err));
        VMHSKoruServerMessage(errText, err);
        return DUDO_E_FAIL;
    }
    DudoRet ret = VMHSWriteAccessList(
        ctx, Join(vmRoot, "mvmt/policy/serverPolicyState/accessList/").c_str(), entries, count);
    KoruSc_FreeStringPairArray(entries, count);
    return ret;
}

DudoRet VMHSVMSaveInstCustDataToServer(DudoCtxH ctx, const char *arrayPath, const char *mvmtid,
                                       const char *pkgid, KoruScSession *session, char **errText)
{
    std::string array = arrayPath;
    if (array.size() >= 2 && array.compare(array.size() - 2, 2, "#/") == 0) {
        array.resize(array.size() - 2);  // the array's "#/" names its elements
    }
    for (const std::string &element : VMHSListElements(ctx, array)) {
        std::string name = Text(ctx, Join(element, "name/"));
        std::string value = Text(ctx, Join(element, "val/"));
        int32 type = 0;
        Dudo_GetInt(ctx, Join(element, "type/").c_str(), &type);
        KoruScUserData data = {NULL, (char *)name.c_str(), (char *)value.c_str(), type};
        KoruScError err = mvmtid != NULL && mvmtid[0] != '\0'
                              ? KoruSc_UserDataAddToKoru(session, mvmtid, &data)
                              : KoruSc_UserDataAddToPackage(session, pkgid, &data);
        Wipe(value);
        if (err != KORUSC_OK) {
            Log("VMHSVMSaveInstCustDataToServer: KoruSc_UserDataAdd failed for:%s\t%d\n",
                name.c_str(), (int)type);
            VMHSKoruServerMessage(errText, err);
            return DUDO_E_FAIL;
        }
    }
    return DUDO_S_OK;
}

void VMHSKoruServerMessage(char **message, KoruScError err)
{
    const char *text = KoruSc_Err2MsgString(err);
    if (message != NULL && *message == NULL && text != NULL) {
        *message = strdup(text);
    }
}

DudoRet VMHSGetKoruScSession(DudoCtxH ctx, const char *path, KoruScSession **session)
{
    *session = NULL;
    char *text = NULL;
    DudoRet ret = Dudo_AllocGet(ctx, NULL, path, &text);
    if (ret < 0) {
        return ret == DUDO_E_NULL ? DUDO_E_FAIL : ret;
    }
    if (text != NULL && text[0] != '\0') {
        *session = KoruSc_SessionFromImportString(text);
    }
    if (text != NULL) {
        memset(text, 0, strlen(text));
        free(text);
    }
    return *session != NULL ? DUDO_S_OK : DUDO_E_FAIL;
}
