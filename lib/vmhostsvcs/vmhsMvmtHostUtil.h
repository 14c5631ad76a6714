// Managed-VM commands of the host utility table (util/KORU/cmd/##).
#pragma once

#include "vmhsInt.h"

void VMHSCbUtilKORUOpenSession(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilKORUAuthenticateSession(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilKORUConvertKORUMasterToVM(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilKORUCreateHotFix(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilKORUDeleteKORU(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilKORUGetInstancePolicies(DudoCtxH ctx, const char *opPath);

struct KoruScSession;
// The management-server session of the import string at path; NULL when it is missing or does
// not parse.
KoruScSession *VMHSKoruSessionAt(DudoCtxH ctx, const char *path);

// Template files and tree writers that the template code defines.
struct KoruScServerPolicy;
DudoRet VMHSCleanupMVMT(const char *cfgPath, const char *mvmtid, KoruScSession *session,
                        char **message);
DudoRet VMHSWritePolicyBufferToDUDO(DudoCtxH ctx, const char *path, const char *text);
DudoRet VMHSWriteServerPolicySet(DudoCtxH ctx, const char *clientPath, const char *serverPath,
                                 const KoruScServerPolicy *record);
DudoRet VMHSMVMTCbLoadPolicy(DudoCtxH ctx, const char *serverPath, const char *mvmtid,
                             KoruScSession *session, char **message);
