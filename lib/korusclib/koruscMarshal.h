// Inside the management-server client: records and values to and from XML-RPC values.
#pragma once

#include "koruscLib.h"
#include "koruscRecords.h"

// Parameters: each appends one value to the call; a failure is logged and fails the call.
void KoruScPut_Int64(KoruScCall *call, int64_t value);
void KoruScPut_Koru(KoruScCall *call, const KoruScKoru *koru);
void KoruScPut_Package(KoruScCall *call, const KoruScPackage *package);
void KoruScPut_Access(KoruScCall *call, const KoruScAccess *access);
void KoruScPut_ServerPolicy(KoruScCall *call, const KoruScServerPolicy *policy);
void KoruScPut_GuestInfo(KoruScCall *call, const KoruScGuestInfo *info);
void KoruScPut_HostInfo(KoruScCall *call, const KoruScHostInfo *info);
void KoruScPut_UserData(KoruScCall *call, const KoruScUserData *data);
void KoruScPut_MacPool(KoruScCall *call, const KoruScMacPool *pool);
void KoruScPut_Creds(KoruScCall *call, const KoruScCreds *creds);
void KoruScPut_InstanceQuery(KoruScCall *call, const KoruScInstanceQuery *query);

// Records from a reply value; 0 or 2. Strings read before a failure stay in the record for
// the caller's release.
KoruScError KoruScGet_Koru(xmlrpc_value *v, KoruScKoru *out);
KoruScError KoruScGet_Package(xmlrpc_value *v, KoruScPackage *out);
KoruScError KoruScGet_Access(xmlrpc_value *v, KoruScAccess *out);
KoruScError KoruScGet_ServerPolicy(xmlrpc_value *v, KoruScServerPolicy *out);
KoruScError KoruScGet_Instance(xmlrpc_value *v, KoruScInstance *out);
KoruScError KoruScGet_UserData(xmlrpc_value *v, KoruScUserData *out);
KoruScError KoruScGet_MacPool(xmlrpc_value *v, KoruScMacPool *out);
KoruScError KoruScStruct_ReadInt64(xmlrpc_value *record, const char *name, int64_t *value);

// A list reply: the count in element 1, records from element 2. A count the reply cannot
// hold is refused before anything is allocated. *array is NULL for a count of 0 or below.
KoruScError KoruScCall_ReadList(KoruScCall *call, size_t recordSize,
                                KoruScError (*read)(xmlrpc_value *, void *),
                                void (*release)(void *), void **array, int32_t *count);

// Releases the strings of one record and empties them.
void KoruScRelease_Koru(KoruScKoru *r);
void KoruScRelease_Package(KoruScPackage *r);
void KoruScRelease_Access(KoruScAccess *r);
void KoruScRelease_Instance(KoruScInstance *r);
void KoruScRelease_UserData(KoruScUserData *r);
void KoruScRelease_MacPool(KoruScMacPool *r);
