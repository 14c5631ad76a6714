// Managed-VM commands of the host utility table (util/KORU/cmd/##).
#pragma once

#include "vmhsInt.h"

void VMHSCbUtilKORUOpenSession(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilKORUAuthenticateSession(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilKORUConvertKORUMasterToVM(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilKORUCreateHotFix(DudoCtxH ctx, const char *opPath);

struct KoruScSession;
// The management-server session of the import string at path; NULL when it is missing or does
// not parse.
KoruScSession *VMHSKoruSessionAt(DudoCtxH ctx, const char *path);
