// The remote calls of the management server, one function per method ("KoruSC.<name>").
//
// Every call takes the session first and returns a KoruScError. Outputs are NULL (lists NULL
// and a count of 0) before the call and after any failure. A call that carries credentials,
// passwords or keys (either way) needs a pinned session (KoruSc_SessionIsPinned): on any
// other it fails with KORUSC_CERT_DID_NOT_VERIFY and sends nothing.
#pragma once

#include "koruscRecords.h"
#include "koruscSession.h"

KoruScError KoruSc_SslCertsRetrieve(KoruScSession *session, char **certs);
KoruScError KoruSc_AuthenticateManager(KoruScSession *session, const KoruScCreds *creds);
KoruScError KoruSc_Echo(KoruScSession *session, const char *text, char **echoed);

// Masters.
KoruScError KoruSc_KoruCreate(KoruScSession *session, const KoruScKoru *koru);
KoruScError KoruSc_KoruUpdate(KoruScSession *session, const KoruScKoru *koru);
KoruScError KoruSc_KoruInfo(KoruScSession *session, const char *koruUuid, KoruScKoru *koru);
KoruScError KoruSc_KoruQuery(KoruScSession *session, KoruScKoru **korus, int32_t *count);
KoruScError KoruSc_KoruDestroy(KoruScSession *session, const char *koruUuid);
KoruScError KoruSc_KoruDestroyPreview(KoruScSession *session, const char *koruUuid);

// Packages.
KoruScError KoruSc_PackageCreate(KoruScSession *session, const KoruScPackage *package);
KoruScError KoruSc_PackageUpdate(KoruScSession *session, const KoruScPackage *package);
KoruScError KoruSc_PackageInfo(KoruScSession *session, const char *packageUuid,
                               KoruScPackage *package);
KoruScError KoruSc_PackageQuery(KoruScSession *session, const char *koruUuid,
                                KoruScPackage **packages, int32_t *count);

// Access lists.
KoruScError KoruSc_AccessAdd(KoruScSession *session, const char *koruUuid,
                             const KoruScAccess *access);
KoruScError KoruSc_AccessRemove(KoruScSession *session, const char *koruUuid, const char *data);
KoruScError KoruSc_AccessQuery(KoruScSession *session, const char *koruUuid, int32_t flag,
                               KoruScAccess **entries, int32_t *count);

// Instances.
KoruScError KoruSc_InstanceInfo(KoruScSession *session, const char *instanceUuid,
                                KoruScInstance *instance);
KoruScError KoruSc_InstanceQueryExt(KoruScSession *session, const KoruScInstanceQuery *query,
                                    KoruScInstance **instances, int32_t *count);
KoruScError KoruSc_InstanceQueryCount(KoruScSession *session, const KoruScInstanceQuery *query,
                                      int32_t *count);
KoruScError KoruSc_InstanceGetState(KoruScSession *session, const char *instanceUuid,
                                    int32_t *state);
KoruScError KoruSc_InstanceVerify(KoruScSession *session, const char *instanceUuid);
KoruScError KoruSc_InstanceGetKey(KoruScSession *session, const KoruScCreds *creds,
                                  const char *instanceUuid, char **key);
KoruScError KoruSc_InstanceRevoke(KoruScSession *session, const char *instanceUuid);
KoruScError KoruSc_InstanceEnable(KoruScSession *session, const KoruScCreds *creds1,
                                  const KoruScCreds *creds2, const char *instanceUuid);
KoruScError KoruSc_InstanceDelete(KoruScSession *session, const char *instanceUuid);
KoruScError KoruSc_InstanceSetPassword(KoruScSession *session, const char *instanceUuid,
                                       const char *password);
KoruScError KoruSc_InstanceChangePassword(KoruScSession *session, const char *instanceUuid,
                                          const char *oldPassword, const char *newPassword);
KoruScError KoruSc_LdapUserChangePassword(KoruScSession *session, const char *instanceUuid,
                                          const KoruScCreds *creds, const char *newPassword);
KoruScError KoruSc_InstanceSetCustomField(KoruScSession *session, const char *instanceUuid,
                                          int32_t index, const char *value);
KoruScError KoruSc_InstanceSetAllCustomFields(KoruScSession *session, const char *instanceUuid,
                                              char *const values[KORUSC_INSTANCE_CUSTOM_FIELD_LAST]);
KoruScError KoruSc_InstanceClearCustomField(KoruScSession *session, int32_t index);
KoruScError KoruSc_InstanceSetCustomFieldName(KoruScSession *session, int32_t index,
                                              const char *name);
KoruScError KoruSc_InstanceGetCustomFieldName(KoruScSession *session, int32_t index,
                                              char **name);
// *names: nine strings; KoruSc_FreeCustomFieldNames.
KoruScError KoruSc_InstanceGetAllCustomFieldNames(KoruScSession *session, char ***names);
KoruScError KoruSc_InstanceSetGuestInfo(KoruScSession *session, const char *instanceUuid,
                                        const KoruScGuestInfo *info);
KoruScError KoruSc_InstanceSetHostInfo(KoruScSession *session, const char *instanceUuid,
                                       const KoruScHostInfo *info);

// Policies. Each output may be NULL and is then not read.
KoruScError KoruSc_PolicyStore(KoruScSession *session, const char *koruUuid,
                               const char *policySet, const char *hostPolicy,
                               const KoruScServerPolicy *serverPolicy);
KoruScError KoruSc_PolicyAdminRetrieve(KoruScSession *session, const char *koruUuid,
                                       int32_t flag, char **policySet, char **hostPolicy,
                                       KoruScServerPolicy **serverPolicy);
KoruScError KoruSc_PolicyRetrieve(KoruScSession *session, const char *packageUuid,
                                  const char *instanceUuid, char **policySet, char **hostPolicy,
                                  KoruScServerPolicy **serverPolicy);
KoruScError KoruSc_PolicyRetrieveForInstance(KoruScSession *session, const char *packageUuid,
                                             const char *instanceUuid, char **policySet,
                                             char **hostPolicy,
                                             KoruScServerPolicy **serverPolicy);
KoruScError KoruSc_PolicyRetrieveHostOnly(KoruScSession *session, const char *koruUuid,
                                          char **hostPolicy);
KoruScError KoruSc_PolicySetPublish(KoruScSession *session, const char *koruUuid);

// User data.
KoruScError KoruSc_UserDataAddToKoru(KoruScSession *session, const char *koruUuid,
                                     const KoruScUserData *data);
KoruScError KoruSc_UserDataAddToPackage(KoruScSession *session, const char *packageUuid,
                                        const KoruScUserData *data);
KoruScError KoruSc_UserDataRemoveFromKoru(KoruScSession *session, const char *koruUuid,
                                          const char *second, const char *third);
KoruScError KoruSc_UserDataRemoveFromPackage(KoruScSession *session, const char *packageUuid,
                                             const char *second, const char *third);
KoruScError KoruSc_UserDataListByKoru(KoruScSession *session, const char *koruUuid,
                                      KoruScUserData **data, int32_t *count);
KoruScError KoruSc_UserDataListByPackage(KoruScSession *session, const char *packageUuid,
                                         KoruScUserData **data, int32_t *count);
KoruScError KoruSc_UserDataQuery(KoruScSession *session, const char *packageUuid,
                                 KoruScUserData **data, int32_t *count);

// MAC address pools.
KoruScError KoruSc_MacPoolAdd(KoruScSession *session, const KoruScMacPool *pool);
KoruScError KoruSc_MacPoolRemove(KoruScSession *session, const char *poolUuid);
KoruScError KoruSc_MacPoolQuery(KoruScSession *session, const char *koruUuid,
                                KoruScMacPool **pools, int32_t *count);
KoruScError KoruSc_MacAddressRequest(KoruScSession *session, const char *instanceUuid,
                                     char **address);

// Releases; each accepts NULL.
void KoruSc_FreeKoruInfo(KoruScKoru *koru);
void KoruSc_FreeKoruInfoArray(KoruScKoru *korus, int32_t count);
void KoruSc_FreePackageInfo(KoruScPackage *package);
void KoruSc_FreePackageInfoArray(KoruScPackage *packages, int32_t count);
void KoruSc_FreeStringPairArray(KoruScAccess *entries, int32_t count);
void KoruSc_FreeInstanceInfo(KoruScInstance *instance);
void KoruSc_FreeInstanceInfoArray(KoruScInstance *instances, int32_t count);
void KoruSc_FreeCustomFieldNames(char **names);
void KoruSc_FreePolicyBlob(KoruScServerPolicy *policy);
void KoruSc_FreeUserDataArray(KoruScUserData *data, int32_t count);
void KoruSc_FreeMacPoolArray(KoruScMacPool *pools, int32_t count);
