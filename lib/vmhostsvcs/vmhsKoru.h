// Managed VMs and templates: their state files mirrored in the tree, and the exchanges with the
// management server that the managed-VM and template commands share.
#pragma once

#include "koruscError.h"
#include "vmhsInt.h"

struct KoruScSession;
struct KoruScServerPolicy;
struct KoruScAccess;

// Files beside a configuration: name NULL is the client policy file ("<base>.vmpl"), else the
// named file in the same folder (caller frees).
char *VMHSKoruFilePath(const char *cfgPath, const char *name);
// The client policy file's secret keys, which no file receives (NULL-terminated).
const char **VMHSKoruPolicySecretKeys(void);

DudoRet VMHSVMReadKORUState(DudoCtxH ctx, const char *filePath, const char *dudoPath);
DudoRet VMHSVMWriteKORUState(DudoCtxH ctx, const char *filePath, const char *dudoPath,
                             const char **exclusions);
DudoRet VMHSVMVerifyKORUIDs(DudoCtxH ctx, VMHSVM *vm, char **errText);
void VMHSVMCbMVMTConfigState(void *vm, DudoUpdateInfo *updates);
// A request stores only what it changes; the rest reads through to the current state but is
// not stored, so a writer of stored values would drop it. This opens a transaction of ctx with
// the request's values (requestVal) laid over the state at val; the caller writes from val and
// ends the transaction without committing. On failure no transaction is left open.
DudoRet VMHSBeginRequestOverlay(DudoCtxH ctx, const char *requestVal, const char *val);

Bool VMHSVMIsInTeam(DudoCtxH ctx, const char *path);
Bool VMHSVMIsTemplate(DudoCtxH ctx, const char *path);
// 1 without a server, 0 with one, -1 when one is asked for without a host name.
DudoRet VMHSVMUsesPolicyServer(DudoCtxH ctx, const char *path);
// "user" 0, "group" 1, "token" 2; -1 for anything else.
int32 VMHSVMIdentityTypeFromString(const char *text);
const char *VMHSVMIdentityTypeName(int32 type);  // NULL outside 0-2
const char *VMHSAuthTypeName(int32 type);        // NULL outside 0-3
// Relative to the current path (the op path): in/policy/... and in/certificate/.
DudoRet VMHSVMSavePolicyFile(DudoCtxH ctx, const char *cfgPath, const char *mvmtid);
DudoRet VMHSVMSaveHostPolicyFile(DudoCtxH ctx, const char *cfgPath);
DudoRet VMHSCopyCertFile(DudoCtxH ctx, const char *cfgPath);

DudoRet VMHSVMRegisterTemplate(DudoCtxH ctx, const char *mvmtid, const char *vmRoot,
                               KoruScSession *session);
DudoRet VMHSReadPolicySetsFromServer(DudoCtxH ctx, const char *vmRoot, KoruScSession *session,
                                     const char *mvmtid, char **errText);
DudoRet VMHSWritePolicySetsToServer(DudoCtxH ctx, const char *base, KoruScSession *session,
                                    const char *mvmtid, char **errText);
DudoRet VMHSVMStoreServerPolicySet(DudoCtxH ctx, const char *path, char **text);
DudoRet VMHSVMWriteServerPolicySet(DudoCtxH ctx, const char *base, KoruScServerPolicy *record);
DudoRet VMHSWritePolicyBufferToDUDO(DudoCtxH ctx, const char *path, const char *text);
DudoRet VMHSWriteServerPolicySet(DudoCtxH ctx, const char *clientPath, const char *serverPath,
                                 const KoruScServerPolicy *record);
// Replaces the access list at listPath ("…/accessList/") with the entries.
DudoRet VMHSWriteAccessList(DudoCtxH ctx, const char *listPath, const KoruScAccess *entries,
                            int32 count);
DudoRet VMHSVMLoadAccessListFromServer(DudoCtxH ctx, const char *vmRoot, const char *mvmtid,
                                       KoruScSession *session, char **errText);
DudoRet VMHSVMSaveInstCustDataToServer(DudoCtxH ctx, const char *arrayPath, const char *mvmtid,
                                       const char *pkgid, KoruScSession *session, char **errText);
// The session of the import string at path: -1 when empty, unset or not a session.
// Keeps the server client's message for a refusal unless one is kept already; some codes
// have none.
void VMHSKoruServerMessage(char **message, KoruScError err);
DudoRet VMHSGetKoruScSession(DudoCtxH ctx, const char *path, KoruScSession **session);

// Templates (the tree at "/mvmt/#<id>/"). Paths without a leading "/" are relative to the
// context's current path.
// The handler of an op of a template's command table.
VMHSCmdHandlerData VMHSMVMTCmdHandler(const char *op);
void VMHSMVMTConfigStateNewCb(void *mvmt, DudoUpdateInfo *updates);
DudoRet VMHSMVMTWriteMasterData(DudoCtxH ctx, const char *cfgPath, const char *path);
// name is a file beside cfgPath or an absolute path; a missing file is no error.
DudoRet VMHSMVMTLoadFile(DudoCtxH ctx, const char *cfgPath, const char *name, const char *path);
DudoRet VMHSMVMTLoadPolicyFile(DudoCtxH ctx, const char *cfgPath, char **message);
DudoRet VMHSMVMTLoadHostPolicyFile(DudoCtxH ctx, const char *cfgPath);
DudoRet VMHSMVMTWritePolicySetsToDUDO(DudoCtxH ctx, const char *mvmtRoot, const char *client,
                                      const char *host, const KoruScServerPolicy *record);
DudoRet VMHSMVMTCbLoadPolicy(DudoCtxH ctx, const char *serverPath, const char *mvmtid,
                             KoruScSession *session, char **message);
// "in/mvmtid/" and the session of "in/koruSession/" (either output may be NULL, not both).
DudoRet VMHSGetKoruScParams(DudoCtxH ctx, char **mvmtid, KoruScSession **session);
DudoRet VMHSMVMTPublishPolicySet(KoruScSession *session, const char *mvmtid, char **message);
DudoRet VMHSMVMTPublishInstCustData(DudoCtxH ctx, KoruScSession *session, const char *mvmtid,
                                    const char *pkgid);
DudoRet VMHSMVMTReadInstCustData(DudoCtxH ctx, KoruScSession *session, const char *mvmtid,
                                 const char *mvmtRoot);
DudoRet VMHSMVMTUpdatePolicyState(DudoCtxH ctx, const char *cfgPath, const char *mvmtRoot,
                                  KoruScSession *session, const char *mvmtid, char **message);
// Removes the template's files beside cfgPath, and with a session its server record first:
// -44 while the server reports instances, and then nothing is deleted.
DudoRet VMHSCleanupMVMT(const char *cfgPath, const char *mvmtid, KoruScSession *session,
                        char **message);
