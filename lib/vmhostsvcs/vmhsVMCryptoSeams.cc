// Least forms of operations that other pieces define: each is weak, so the owner's own
// definition replaces it at link time.
#include <string.h>
#include <unistd.h>

#include <string>

#include "dictionaryCrypt.h"
#include "dudovmcfg.h"
#include "util.h"
#include "koruscCalls.h"
#include "vmhsCmdInput.h"
#include "vmhsMvmtHostUtil.h"
#include "keySafe.h"
#include "vmhsSnapshot.h"
#include "vmhsVMCb.h"

// No automation handle is ever open here: nothing to hand over, and the ring is let go.
__attribute__((weak)) DudoRet VMHSVMUpdateCastrelKeyForVM(const char *, KeySafeUserRing *ring)
{
    KeySafeUserRing_Destroy(ring);
    return DUDO_S_OK;
}

// Cancellable while "allowCancel" is set; cleared once the encryptor commits.
__attribute__((weak)) Bool VMHSVMEncryptorReencryptProgressFunc(void *data, int percent,
                                                                Bool committing)
{
    DudoCtxH ctx = (DudoCtxH)data;
    Bool allowCancel = FALSE;
    Dudo_GetBool(ctx, "../../allowCancel", &allowCancel);
    if (committing && allowCancel) {
        Dudo_SetBool(ctx, "../../allowCancel", FALSE);
        allowCancel = FALSE;
    }
    Bool goOn = VMHSSnapshotProgress(ctx, percent);
    return allowCancel ? goOn : TRUE;
}

__attribute__((weak)) Bool VMHSVMMVMHelperProgressCb(void *data, const char *, int percent)
{
    return VMHSSnapshotProgress(data, percent);
}

// The first refusal stops the walk with the server's message.
__attribute__((weak)) DudoRet VMHSVMSaveInstCustDataToServer(DudoCtxH ctx, const char *arrayPath,
                                                             const char *mvmtid,
                                                             const char *pkgid,
                                                             KoruScSession *session,
                                                             char **errText)
{
    char parent[DUDO_PATH_BUF_SIZE];
    if (Dudo_JoinPath(arrayPath, "..", parent) < 0) {
        return DUDO_E_INVALID_PATH;
    }
    for (const std::string &element : VMHSListElements(ctx, parent)) {
        auto child = [&](const char *rel) {
            char path[DUDO_PATH_BUF_SIZE];
            return Dudo_JoinPath(element.c_str(), rel, path) < 0 ? std::string() : path;
        };
        VMHSCmdInput name(ctx, child("name"));
        VMHSCmdInput value(ctx, child("val"));
        int32 type = 0;
        Dudo_GetInt(ctx, child("type").c_str(), &type);
        KoruScUserData data = {};
        data.name = const_cast<char *>(name.c_str());
        data.value = const_cast<char *>(value.c_str());
        data.type = type;
        KoruScError code = mvmtid != NULL ? KoruSc_UserDataAddToKoru(session, mvmtid, &data)
                                          : KoruSc_UserDataAddToPackage(session, pkgid, &data);
        if (code != KORUSC_OK) {
            const char *message = KoruSc_Err2MsgString(code);
            *errText = message != NULL ? strdup(message) : NULL;
            return DUDO_E_FAIL;
        }
    }
    return DUDO_S_OK;
}

// The template's files and tree writers, until the template code defines them.
__attribute__((weak)) DudoRet VMHSCleanupMVMT(const char *, const char *, KoruScSession *,
                                              char **)
{
    return DUDO_E_NOT_IMPLEMENTED;
}

__attribute__((weak)) DudoRet VMHSWritePolicyBufferToDUDO(DudoCtxH, const char *, const char *)
{
    return DUDO_E_NOT_IMPLEMENTED;
}

__attribute__((weak)) DudoRet VMHSWriteServerPolicySet(DudoCtxH, const char *, const char *,
                                                       const KoruScServerPolicy *)
{
    return DUDO_E_NOT_IMPLEMENTED;
}

__attribute__((weak)) DudoRet VMHSMVMTCbLoadPolicy(DudoCtxH, const char *, const char *,
                                                   KoruScSession *, char **)
{
    return DUDO_E_NOT_IMPLEMENTED;
}

// A managed VM's state files, until the managed-VM code defines them.
__attribute__((weak)) char *VMHSKoruFilePath(const char *cfgPath, const char *name)
{
    return name == NULL ? Util_DeriveFileName(cfgPath, NULL, "vmpl")
                        : Util_DeriveFileName(cfgPath, name, NULL);
}

__attribute__((weak)) DudoRet VMHSVMReadKORUState(DudoCtxH ctx, const char *filePath,
                                                  const char *dudoPath)
{
    if (filePath == NULL || filePath[0] != '/') {
        return DUDO_E_FAIL;
    }
    if (access(filePath, F_OK) != 0) {
        return DUDO_S_OK;
    }
    DudoRet ret = Dudo_Unset(ctx, dudoPath);
    return ret < 0 ? ret : DudoVmCfgUtil_ReadFile(ctx, dudoPath, filePath, NULL, NULL, FALSE);
}

__attribute__((weak)) DudoRet VMHSVMWriteKORUState(DudoCtxH ctx, const char *filePath,
                                                   const char *dudoPath,
                                                   const char **exclusions)
{
    if (filePath == NULL || filePath[0] != '/') {
        return DUDO_E_FAIL;
    }
    return DudoVmCfgUtil_WriteFile(ctx, dudoPath, filePath, FALSE, NULL, NULL, TRUE, exclusions);
}

__attribute__((weak)) DudoRet VMHSVMUsesPolicyServer(DudoCtxH ctx, const char *path)
{
    char node[DUDO_PATH_BUF_SIZE];
    Bool useServer = FALSE;
    DudoRet ret = Dudo_JoinPath(path, "policyState/val/header/policyServer/useServer/", node);
    ret = ret < 0 ? ret : Dudo_GetBool(ctx, node, &useServer);
    if (ret < 0 || !useServer) {
        return ret < 0 ? ret : 1;
    }
    ret = Dudo_JoinPath(path, "policyState/val/header/policyServer/hostname/", node);
    VMHSCmdInput host(ctx, ret < 0 ? std::string() : std::string(node));
    return host.empty() ? DUDO_E_FAIL : DUDO_S_OK;
}

__attribute__((weak)) DudoRet VMHSWritePolicySetsToServer(DudoCtxH, const char *,
                                                          KoruScSession *, const char *, char **)
{
    return DUDO_E_NOT_IMPLEMENTED;
}

__attribute__((weak)) DudoRet VMHSReadPolicySetsFromServer(DudoCtxH, const char *,
                                                           KoruScSession *, const char *, char **)
{
    return DUDO_E_NOT_IMPLEMENTED;
}

__attribute__((weak)) DudoRet VMHSVMLoadAccessListFromServer(DudoCtxH, const char *,
                                                             const char *, KoruScSession *,
                                                             char **)
{
    return DUDO_E_NOT_IMPLEMENTED;
}
