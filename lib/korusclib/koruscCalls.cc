// One function per remote method, over the common call path.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>

#include "koruscCalls.h"
#include "koruscMarshal.h"
#include "log.h"
#include "utilMem.h"

namespace {

using Params = std::function<void(KoruScCall *)>;
using Decode = std::function<KoruScError(KoruScCall *)>;

// Tells Run whether a call carries something secret in either direction, in its parameters or in
// its reply.
enum Carries { PLAIN, SECRET };

// The path shared by the calls below: check the session, begin, add parameters, invoke, decode the
// reply, end. The callbacks run before Run returns, so lambdas may capture the caller's locals by
// reference. An empty params sends just the session id, and an empty decode means that only the
// status matters.
KoruScError Run(KoruScSession *session, const char *name, Carries carries, const Params &params,
                const Decode &decode = nullptr)
{
    if (session == NULL) {
        return KORUSC_INVALID_PARAMETER;
    }
    // Credentials, passwords and keys go only to the server whose certificate is pinned.
    if (carries == SECRET && !KoruSc_SessionIsPinned(session)) {
        Log("KORUSCLIB: KoruSC.%s refused: the server's certificate is not pinned\n", name);
        return KORUSC_CERT_DID_NOT_VERIFY;
    }
    KoruScCall call;
    KoruScError code = KoruScCall_Begin(&call, session, FALSE);
    if (code == KORUSC_OK) {
        if (params) {
            params(&call);
        }
        code = KoruScCall_Invoke(&call, name);
        // The reply is decoded only when the server's status is KORUSC_OK. Outputs filled by
        // decode therefore keep their earlier value after an error, which is why the callers set
        // them first.
        if (code == KORUSC_OK && decode) {
            code = decode(&call);
        }
    }
    // The call is ended even if beginning it failed, and only after decode, which reads from the
    // reply that this releases.
    KoruScCall_End(&call);
    return code;
}

// A present credentials record must be complete; a missing one travels as type 0.
bool CredsValid(const KoruScCreds *creds)
{
    // Having no credentials at all is valid. A function that requires them must test for NULL
    // itself, as KoruSc_LdapUserChangePassword does.
    if (creds == NULL) {
        return true;
    }
    switch (creds->type) {
    case KORUSC_CREDS_LDAP_SIMPLE:
        return creds->u.ldap.name != NULL && creds->u.ldap.pwd != NULL;
    case KORUSC_CREDS_PASSWORD:
        return creds->u.pwd != NULL;
    // Any type other than the two above is refused here, before a call is made.
    default:
        printf("Invalid credential type: %d\n", (int)creds->type);
        return false;
    }
}

// Decides whether a call with optional credentials counts as SECRET. Without credentials it may
// also go to a server that is not pinned.
bool HasCreds(const KoruScCreds *creds)
{
    return creds != NULL && creds->type != KORUSC_CREDS_NULL;
}

// Takes the pointer by reference and sets it to NULL, so releasing the same record twice does not
// free a string twice.
void FreeString(char *&s)
{
    free(s);
    s = NULL;
}

// Reads element 1 as a string into *out (when out is given).
KoruScError StringReply(KoruScCall *call, char **out)
{
    // KoruScCall_ReadString leaves text NULL when it fails, so *out is NULL then too. On success
    // the caller owns the string.
    char *text = NULL;
    KoruScError code = KoruScCall_ReadString(call, 1, &text);
    if (out != NULL) {
        *out = text;
    } else {
        free(text);
    }
    return code;
}

// Decodes element 1 into a record that the caller provides. The record must be cleared beforehand:
// on failure release runs on it even if nothing was read, and would otherwise free stray pointers.
template <typename R>
KoruScError RecordReply(KoruScCall *call, R *out, KoruScError (*get)(xmlrpc_value *, R *),
                        void (*release)(R *))
{
    xmlrpc_value *item;
    KoruScError code = KoruScCall_ReadItem(call, 1, &item);
    if (code == KORUSC_OK) {
        code = get(item, out);
        koruscXmlrpc.DECREF(item);
    }
    // get may have filled some strings before it failed. Releasing them here means that the caller
    // has nothing to free after an error.
    if (code != KORUSC_OK) {
        release(out);
    }
    return code;
}

// Typed wrapper around KoruScCall_ReadList, which works on void pointers and so needs the record
// size and the two functions converted to that form. get and release must belong to the same
// record type R.
template <typename R>
KoruScError ListReply(KoruScCall *call, R **array, int32_t *count,
                      KoruScError (*get)(xmlrpc_value *, R *), void (*release)(R *))
{
    void *records = NULL;
    KoruScError code = KoruScCall_ReadList(
        call, sizeof(R), (KoruScError(*)(xmlrpc_value *, void *))get,
        (void (*)(void *))release, &records, count);
    *array = (R *)records;
    return code;
}

// Releases the contents of each record and then the block that holds them. count must be the one
// delivered with the array; for a NULL array it is not looked at.
template <typename R>
void FreeArray(R *array, int32_t count, void (*release)(R *))
{
    if (array == NULL) {
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        release(&array[i]);
    }
    free(array);
}

// Three policy outputs from elements 1, 2 and 3.
KoruScError PolicyReply(KoruScCall *call, char **policySet, char **hostPolicy,
                        KoruScServerPolicy **serverPolicy)
{
    // Each output has a fixed element, whether or not the others are wanted: with policySet NULL,
    // the host policy is still read from element 2. Reading stops at the first failure, and
    // Policies then releases what was already stored.
    KoruScError code = KORUSC_OK;
    if (policySet != NULL) {
        code = KoruScCall_ReadString(call, 1, policySet);
    }
    if (code == KORUSC_OK && hostPolicy != NULL) {
        code = KoruScCall_ReadString(call, 2, hostPolicy);
    }
    if (code == KORUSC_OK && serverPolicy != NULL) {
        *serverPolicy = (KoruScServerPolicy *)Util_SafeMalloc(sizeof **serverPolicy);
        xmlrpc_value *item;
        code = KoruScCall_ReadItem(call, 3, &item);
        if (code == KORUSC_OK) {
            code = KoruScGet_ServerPolicy(item, *serverPolicy);
            koruscXmlrpc.DECREF(item);
        }
    }
    return code;
}

// Frees whatever PolicyReply had stored. If both strings were read and the server policy failed,
// all three are freed and set to NULL. This relies on Policies having emptied the slots before the
// call; old caller values in them would be freed otherwise.
void ResetPolicyOutputs(char **policySet, char **hostPolicy, KoruScServerPolicy **serverPolicy)
{
    if (policySet != NULL) {
        FreeString(*policySet);
    }
    if (hostPolicy != NULL) {
        FreeString(*hostPolicy);
    }
    if (serverPolicy != NULL) {
        free(*serverPolicy);
        *serverPolicy = NULL;
    }
}

// Runs a policy call with up to three outputs, each of which may be NULL if it is not wanted. The
// result is all or nothing: after an error each given slot is NULL, and after success the caller
// owns what the slots hold.
KoruScError Policies(KoruScSession *session, const char *name, const Params &params,
                     char **policySet, char **hostPolicy, KoruScServerPolicy **serverPolicy)
{
    // The outputs are the caller's slots: emptied, never freed, before the call.
    for (char **slot : {policySet, hostPolicy}) {
        if (slot != NULL) {
            *slot = NULL;
        }
    }
    if (serverPolicy != NULL) {
        *serverPolicy = NULL;
    }
    KoruScError code = Run(session, name, PLAIN, params, [&](KoruScCall *call) {
        return PolicyReply(call, policySet, hostPolicy, serverPolicy);
    });
    if (code != KORUSC_OK) {
        ResetPolicyOutputs(policySet, hostPolicy, serverPolicy);
    }
    return code;
}

// For remote methods that take one required string and return only a status. The NULL test is
// needed because KoruScCall_AddString would send NULL as an empty string.
KoruScError OneString(KoruScSession *session, const char *name, const char *id, Carries carries)
{
    if (id == NULL) {
        return KORUSC_INVALID_PARAMETER;
    }
    return Run(session, name, carries, [&](KoruScCall *c) { KoruScCall_AddString(c, id); });
}

// For remote methods that return one string in element 1. out itself must not be NULL, so the
// public functions check it or pass a local. It is cleared first, so a call refused by Run also
// leaves NULL there.
KoruScError StringOut(KoruScSession *session, const char *name, Carries carries,
                      const Params &params, char **out)
{
    *out = NULL;
    KoruScError code = Run(session, name, carries, params,
                           [&](KoruScCall *c) { return StringReply(c, out); });
    if (code != KORUSC_OK && *out != NULL) {
        explicit_bzero(*out, strlen(*out));
        FreeString(*out);
    }
    return code;
}

// For remote methods that return a list. Both outputs are required, and they are set to an empty
// list before the call, so an early refusal leaves NULL and 0. The caller frees the array with the
// release function for its record type.
template <typename R>
KoruScError ListCall(KoruScSession *session, const char *name, Carries carries,
                     const Params &params, R **array, int32_t *count,
                     KoruScError (*get)(xmlrpc_value *, R *), void (*release)(R *))
{
    if (array == NULL || count == NULL) {
        return KORUSC_INVALID_PARAMETER;
    }
    *array = NULL;
    *count = 0;
    return Run(session, name, carries, params,
               [&](KoruScCall *c) { return ListReply(c, array, count, get, release); });
}

}  // namespace

// Releasing one record: strings zeroed where they hold keys.

void KoruScRelease_Koru(KoruScKoru *r)
{
    // The strings are set to NULL as they are freed, so the record can be released again or
    // reused.
    FreeString(r->uuid);
    FreeString(r->name);
}
void KoruScRelease_Package(KoruScPackage *r)
{
    FreeString(r->koru_uuid);
    FreeString(r->uuid);
    FreeString(r->name);
    // strlen needs a string, hence the NULL test. The key is wiped before it is freed, so it does
    // not linger in the heap.
    if (r->key != NULL) {
        explicit_bzero(r->key, strlen(r->key));
    }
    FreeString(r->key);
    *r = {};
}
void KoruScRelease_Access(KoruScAccess *r)
{
    FreeString(r->data);
    FreeString(r->name);
}
void KoruScRelease_Instance(KoruScInstance *r)
{
    // Each string the record owns must be in this table, apart from the custom fields below. One
    // that is left out would leak, because the record is cleared at the end and its pointer lost.
    char **strings[] = {&r->uuid, &r->package_uuid, &r->package_name, &r->koru_uuid,
                        &r->koru_name, &r->creatorName, &r->creatorData, &r->hostInfo.hostname,
                        &r->hostInfo.ip, &r->guestInfo.ip, &r->guestInfo.macAddress,
                        &r->guestInfo.configMsg, &r->guestInfo.machineName};
    for (char **s : strings) {
        FreeString(*s);
    }
    // Iterates by reference so that FreeString clears the array's own entries and not a copy of
    // each pointer.
    for (char *&custom : r->custom) {
        FreeString(custom);
    }
    *r = {};
}
void KoruScRelease_UserData(KoruScUserData *r)
{
    FreeString(r->activator);
    FreeString(r->name);
    // The value is treated like a package key: wiped up to its terminator, then freed.
    if (r->value != NULL) {
        explicit_bzero(r->value, strlen(r->value));
    }
    FreeString(r->value);
}
void KoruScRelease_MacPool(KoruScMacPool *r)
{
    // A string field added to the record must be added here as well, or it will not be freed.
    char **strings[] = {&r->uuid,     &r->koru_uuid, &r->name,        &r->description,
                        &r->rangeStart, &r->rangeEnd, &r->lastAssigned};
    for (char **s : strings) {
        FreeString(*s);
    }
}

// Sessions and administrators.

KoruScError KoruSc_SslCertsRetrieve(KoruScSession *session, char **certs)
{
    if (certs == NULL) {
        return KORUSC_INVALID_PARAMETER;
    }
    // No parameters besides the session id. The call is PLAIN, so it also works on a session that
    // is not pinned.
    return StringOut(session, "SslCertsRetrieve", PLAIN, nullptr, certs);
}

// Credentials may be NULL. They are then still put into the call, as type 0, so the number of
// parameters does not change, and no pinned certificate is demanded.
KoruScError KoruSc_AuthenticateManager(KoruScSession *session, const KoruScCreds *creds)
{
    if (!CredsValid(creds)) {
        return KORUSC_INVALID_PARAMETER;
    }
    return Run(session, "AuthenticateManager", HasCreds(creds) ? SECRET : PLAIN,
               [&](KoruScCall *c) { KoruScPut_Creds(c, creds); });
}

// echoed is optional, but StringOut needs somewhere to write, so the reply goes into a local
// first. It is then either handed to the caller, who must free it, or freed here. After an error
// *echoed is NULL. A NULL text is sent as an empty string.
KoruScError KoruSc_Echo(KoruScSession *session, const char *text, char **echoed)
{
    char *reply = NULL;
    KoruScError code = StringOut(session, "Echo", PLAIN,
                                 [&](KoruScCall *c) { KoruScCall_AddString(c, text); }, &reply);
    if (echoed != NULL) {
        *echoed = reply;
    } else {
        free(reply);
    }
    return code;
}

// Masters.

KoruScError KoruSc_KoruCreate(KoruScSession *session, const KoruScKoru *koru)
{
    if (koru == NULL) return KORUSC_INVALID_PARAMETER;
    return Run(session, "KoruCreate", PLAIN, [&](KoruScCall *c) { KoruScPut_Koru(c, koru); });
}

// Takes the same record as KoruSc_KoruCreate and differs only in the remote method.
KoruScError KoruSc_KoruUpdate(KoruScSession *session, const KoruScKoru *koru)
{
    if (koru == NULL) return KORUSC_INVALID_PARAMETER;
    return Run(session, "KoruUpdate", PLAIN, [&](KoruScCall *c) { KoruScPut_Koru(c, koru); });
}

// The caller provides the record and later releases its strings with KoruSc_FreeKoruInfo. Its
// former contents are overwritten without being freed, so release a reused record first. The
// clearing is needed because RecordReply releases the record on failure.
KoruScError KoruSc_KoruInfo(KoruScSession *session, const char *koruUuid, KoruScKoru *koru)
{
    if (koruUuid == NULL || koru == NULL) return KORUSC_INVALID_PARAMETER;
    *koru = {};
    return Run(session, "KoruInfo", PLAIN,
               [&](KoruScCall *c) { KoruScCall_AddString(c, koruUuid); },
               [&](KoruScCall *c) { return RecordReply(c, koru, KoruScGet_Koru, KoruScRelease_Koru); });
}

// The output pointers are checked in ListCall. Free the result with KoruSc_FreeKoruInfoArray and
// the count returned here.
KoruScError KoruSc_KoruQuery(KoruScSession *session, KoruScKoru **korus, int32_t *count)
{
    return ListCall(session, "KoruQuery", PLAIN, nullptr, korus, count, KoruScGet_Koru,
                    KoruScRelease_Koru);
}

// OneString refuses a NULL id, so no check is needed here.
KoruScError KoruSc_KoruDestroy(KoruScSession *session, const char *koruUuid)
{
    return OneString(session, "KoruDestroy", koruUuid, PLAIN);
}

KoruScError KoruSc_KoruDestroyPreview(KoruScSession *session, const char *koruUuid)
{
    return OneString(session, "KoruDestroyPreview", koruUuid, PLAIN);
}

// Packages: their records carry the package's protection key.

static Carries PackageCarries(const KoruScPackage *package)
{
    // An empty key counts as no key: "" gives PLAIN, anything longer gives SECRET. The package is
    // dereferenced without a test, so callers must rule out NULL first.
    return package->key != NULL && package->key[0] != '\0' ? SECRET : PLAIN;
}

KoruScError KoruSc_PackageCreate(KoruScSession *session, const KoruScPackage *package)
{
    // This test must stay ahead of the call, because PackageCarries reads the package while the
    // arguments are being evaluated.
    if (package == NULL) return KORUSC_INVALID_PARAMETER;
    return Run(session, "PackageCreate", PackageCarries(package),
               [&](KoruScCall *c) { KoruScPut_Package(c, package); });
}

// As with creation, a pinned certificate is demanded only if the record holds a key. A package
// without one can be updated over an unpinned session.
KoruScError KoruSc_PackageUpdate(KoruScSession *session, const KoruScPackage *package)
{
    if (package == NULL) return KORUSC_INVALID_PARAMETER;
    return Run(session, "PackageUpdate", PackageCarries(package),
               [&](KoruScCall *c) { KoruScPut_Package(c, package); });
}

KoruScError KoruSc_PackageInfo(KoruScSession *session, const char *packageUuid,
                               KoruScPackage *package)
{
    if (packageUuid == NULL || package == NULL) return KORUSC_INVALID_PARAMETER;
    *package = {};
    // The request holds only an id, but the record in the reply can hold the key, so the call is
    // SECRET.
    return Run(session, "PackageInfo", SECRET,
               [&](KoruScCall *c) { KoruScCall_AddString(c, packageUuid); },
               [&](KoruScCall *c) {
                   return RecordReply(c, package, KoruScGet_Package, KoruScRelease_Package);
               });
}

// SECRET for the same reason as KoruSc_PackageInfo. Free the result with
// KoruSc_FreePackageInfoArray, which also wipes the keys.
KoruScError KoruSc_PackageQuery(KoruScSession *session, const char *koruUuid,
                                KoruScPackage **packages, int32_t *count)
{
    if (koruUuid == NULL) return KORUSC_INVALID_PARAMETER;
    return ListCall(session, "PackageQuery", SECRET,
                    [&](KoruScCall *c) { KoruScCall_AddString(c, koruUuid); }, packages, count,
                    KoruScGet_Package, KoruScRelease_Package);
}

// Access lists.

KoruScError KoruSc_AccessAdd(KoruScSession *session, const char *koruUuid,
                             const KoruScAccess *access)
{
    if (koruUuid == NULL || access == NULL) return KORUSC_INVALID_PARAMETER;
    // The parameters travel by position, so the id must be added before the entry.
    return Run(session, "AccessAdd", PLAIN, [&](KoruScCall *c) {
        KoruScCall_AddString(c, koruUuid);
        KoruScPut_Access(c, access);
    });
}

// The entry to remove is named by its data string alone; the name that KoruScAccess also holds is
// not sent.
KoruScError KoruSc_AccessRemove(KoruScSession *session, const char *koruUuid, const char *data)
{
    if (koruUuid == NULL || data == NULL) return KORUSC_INVALID_PARAMETER;
    return Run(session, "AccessRemove", PLAIN, [&](KoruScCall *c) {
        KoruScCall_AddString(c, koruUuid);
        KoruScCall_AddString(c, data);
    });
}

// A NULL koruUuid is not refused here but travels as an empty string. The entries are freed with
// KoruSc_FreeStringPairArray.
KoruScError KoruSc_AccessQuery(KoruScSession *session, const char *koruUuid, int32_t flag,
                               KoruScAccess **entries, int32_t *count)
{
    return ListCall(
        session, "AccessQuery", PLAIN,
        [&](KoruScCall *c) {
            KoruScCall_AddString(c, koruUuid);
            KoruScCall_AddInt(c, flag);
        },
        entries, count, KoruScGet_Access, KoruScRelease_Access);
}

// Instances.

KoruScError KoruSc_InstanceInfo(KoruScSession *session, const char *instanceUuid,
                                KoruScInstance *instance)
{
    if (instanceUuid == NULL || instance == NULL) return KORUSC_INVALID_PARAMETER;
    *instance = {};
    return Run(session, "InstanceInfo", PLAIN,
               [&](KoruScCall *c) { KoruScCall_AddString(c, instanceUuid); },
               [&](KoruScCall *c) {
                   return RecordReply(c, instance, KoruScGet_Instance, KoruScRelease_Instance);
               });
}

// Sends the query as parameters and returns the instances themselves. KoruSc_InstanceQueryCount
// takes the same query but fetches only a number.
KoruScError KoruSc_InstanceQueryExt(KoruScSession *session, const KoruScInstanceQuery *query,
                                    KoruScInstance **instances, int32_t *count)
{
    if (query == NULL) return KORUSC_INVALID_PARAMETER;
    return ListCall(session, "InstanceQueryExt", PLAIN,
                    [&](KoruScCall *c) { KoruScPut_InstanceQuery(c, query); }, instances, count,
                    KoruScGet_Instance, KoruScRelease_Instance);
}

KoruScError KoruSc_InstanceQueryCount(KoruScSession *session, const KoruScInstanceQuery *query,
                                      int32_t *count)
{
    if (query == NULL || count == NULL) return KORUSC_INVALID_PARAMETER;
    *count = 0;
    return Run(session, "InstanceQueryCount", PLAIN,
               [&](KoruScCall *c) { KoruScPut_InstanceQuery(c, query); },
               [&](KoruScCall *c) { return KoruScCall_ReadInt(c, 1, count); });
}

// *state is -1 after each failure past the NULL check, so a caller never sees a value left over
// from an earlier query.
KoruScError KoruSc_InstanceGetState(KoruScSession *session, const char *instanceUuid,
                                    int32_t *state)
{
    if (instanceUuid == NULL || state == NULL) return KORUSC_INVALID_PARAMETER;
    *state = -1;
    KoruScError code = Run(session, "InstanceGetState", PLAIN,
                           [&](KoruScCall *c) { KoruScCall_AddString(c, instanceUuid); },
                           [&](KoruScCall *c) { return KoruScCall_ReadInt(c, 1, state); });
    if (code != KORUSC_OK) {
        *state = -1;
    }
    return code;
}

// The answer is the returned status itself; there is no separate output.
KoruScError KoruSc_InstanceVerify(KoruScSession *session, const char *instanceUuid)
{
    return OneString(session, "InstanceVerify", instanceUuid, PLAIN);
}

KoruScError KoruSc_InstanceGetKey(KoruScSession *session, const KoruScCreds *creds,
                                  const char *instanceUuid, char **key)
{
    // The key slot is checked and cleared before the credentials are, so invalid credentials also
    // leave it NULL.
    if (instanceUuid == NULL || key == NULL) return KORUSC_INVALID_PARAMETER;
    *key = NULL;
    if (!CredsValid(creds)) return KORUSC_INVALID_PARAMETER;
    // SECRET even when no credentials are given, since the reply is itself a key. The caller owns
    // the returned string and should wipe it before freeing it.
    return StringOut(
        session, "InstanceGetKey", SECRET,
        [&](KoruScCall *c) {
            KoruScPut_Creds(c, creds);
            KoruScCall_AddString(c, instanceUuid);
        },
        key);
}

// Sends just the instance id after the session id. A NULL id is refused in OneString.
KoruScError KoruSc_InstanceRevoke(KoruScSession *session, const char *instanceUuid)
{
    return OneString(session, "InstanceRevoke", instanceUuid, PLAIN);
}

KoruScError KoruSc_InstanceEnable(KoruScSession *session, const KoruScCreds *creds1,
                                  const KoruScCreds *creds2, const char *instanceUuid)
{
    // Each set of credentials may be missing, but one that is present must be complete.
    if (instanceUuid == NULL || !CredsValid(creds1) || !CredsValid(creds2)) {
        return KORUSC_INVALID_PARAMETER;
    }
    // One real set of credentials is enough to make the call SECRET. With creds1 NULL and creds2
    // filled the result is SECRET; with both NULL it is PLAIN.
    Carries carries = HasCreds(creds1) || HasCreds(creds2) ? SECRET : PLAIN;
    return Run(session, "InstanceEnable", carries, [&](KoruScCall *c) {
        // Both sets are put in even if they are missing, so the instance id keeps its place in the
        // list.
        KoruScPut_Creds(c, creds1);
        KoruScPut_Creds(c, creds2);
        KoruScCall_AddString(c, instanceUuid);
    });
}

KoruScError KoruSc_InstanceDelete(KoruScSession *session, const char *instanceUuid)
{
    return OneString(session, "InstanceDelete", instanceUuid, PLAIN);
}

KoruScError KoruSc_InstanceSetPassword(KoruScSession *session, const char *instanceUuid,
                                       const char *password)
{
    if (instanceUuid == NULL || password == NULL) return KORUSC_INVALID_PARAMETER;
    // The password is in the request, so Run refuses the call unless the certificate is pinned.
    return Run(session, "InstanceSetPassword", SECRET, [&](KoruScCall *c) {
        KoruScCall_AddString(c, instanceUuid);
        KoruScCall_AddString(c, password);
    });
}

// oldPassword may be NULL and is then sent as an empty string. The new password is required.
KoruScError KoruSc_InstanceChangePassword(KoruScSession *session, const char *instanceUuid,
                                          const char *oldPassword, const char *newPassword)
{
    if (instanceUuid == NULL || newPassword == NULL) return KORUSC_INVALID_PARAMETER;
    return Run(session, "InstanceChangePassword", SECRET, [&](KoruScCall *c) {
        KoruScCall_AddString(c, instanceUuid);
        KoruScCall_AddString(c, oldPassword);
        KoruScCall_AddString(c, newPassword);
    });
}

KoruScError KoruSc_LdapUserChangePassword(KoruScSession *session, const char *instanceUuid,
                                          const KoruScCreds *creds, const char *newPassword)
{
    // CredsValid accepts NULL, but this call needs credentials, hence the separate test for it.
    if (instanceUuid == NULL || creds == NULL || newPassword == NULL || !CredsValid(creds)) {
        return KORUSC_INVALID_PARAMETER;
    }
    return Run(session, "LdapUserChangePassword", SECRET, [&](KoruScCall *c) {
        // Here the instance id comes before the credentials, whereas in KoruSc_InstanceGetKey it
        // follows them. The order belongs to each remote method and must not be made uniform.
        KoruScCall_AddString(c, instanceUuid);
        KoruScPut_Creds(c, creds);
        KoruScCall_AddString(c, newPassword);
    });
}

// A NULL value is sent as an empty string and is not treated as an error.
KoruScError KoruSc_InstanceSetCustomField(KoruScSession *session, const char *instanceUuid,
                                          int32_t index, const char *value)
{
    if (instanceUuid == NULL) return KORUSC_INVALID_PARAMETER;
    return Run(session, "InstanceSetCustomField", PLAIN, [&](KoruScCall *c) {
        KoruScCall_AddString(c, instanceUuid);
        KoruScCall_AddInt(c, index);
        KoruScCall_AddString(c, value);
    });
}

KoruScError KoruSc_InstanceSetAllCustomFields(KoruScSession *session, const char *instanceUuid,
                                              char *const values[KORUSC_INSTANCE_CUSTOM_FIELD_LAST])
{
    if (instanceUuid == NULL || values == NULL) return KORUSC_INVALID_PARAMETER;
    return Run(session, "InstanceSetAllCustomFields", PLAIN, [&](KoruScCall *c) {
        KoruScCall_AddString(c, instanceUuid);
        // Exactly KORUSC_INSTANCE_CUSTOM_FIELD_LAST strings are sent, so values must have that
        // many entries. A NULL entry travels as an empty string; skipping it would move the later
        // fields up by one.
        for (int i = 0; i < KORUSC_INSTANCE_CUSTOM_FIELD_LAST; i++) {
            KoruScCall_AddString(c, values[i]);
        }
    });
}

KoruScError KoruSc_InstanceClearCustomField(KoruScSession *session, int32_t index)
{
    // Valid indexes run from 0 up to and including KORUSC_INSTANCE_CUSTOM_FIELD_9. Only the index
    // is sent, with no instance id.
    if (index < 0 || index > KORUSC_INSTANCE_CUSTOM_FIELD_9) return KORUSC_INVALID_PARAMETER;
    return Run(session, "InstanceClearCustomField", PLAIN,
               [&](KoruScCall *c) { KoruScCall_AddInt(c, index); });
}

// Sends the index first and then the name; a NULL name goes out as an empty string.
KoruScError KoruSc_InstanceSetCustomFieldName(KoruScSession *session, int32_t index,
                                              const char *name)
{
    return Run(session, "InstanceSetCustomFieldName", PLAIN, [&](KoruScCall *c) {
        KoruScCall_AddInt(c, index);
        KoruScCall_AddString(c, name);
    });
}

// The caller owns the returned name and frees it. After an error *name is NULL.
KoruScError KoruSc_InstanceGetCustomFieldName(KoruScSession *session, int32_t index,
                                              char **name)
{
    if (name == NULL) return KORUSC_INVALID_PARAMETER;
    return StringOut(session, "InstanceGetCustomFieldName", PLAIN,
                     [&](KoruScCall *c) { KoruScCall_AddInt(c, index); }, name);
}

// Returns an array of KORUSC_INSTANCE_CUSTOM_FIELD_LAST strings, to be freed with
// KoruSc_FreeCustomFieldNames. *names is set only once all of them are read, so the caller never
// gets a partly filled array.
KoruScError KoruSc_InstanceGetAllCustomFieldNames(KoruScSession *session, char ***names)
{
    if (names == NULL) return KORUSC_INVALID_PARAMETER;
    *names = NULL;
    return Run(session, "InstanceGetAllCustomFieldNames", PLAIN, nullptr, [&](KoruScCall *c) {
        // The array must start zeroed. If reading fails at i = 2, entries 0 and 1 hold strings and
        // the rest are NULL, and the release function walks over all of them.
        char **read = (char **)Util_SafeCalloc(KORUSC_INSTANCE_CUSTOM_FIELD_LAST, sizeof *read);
        for (int i = 0; i < KORUSC_INSTANCE_CUSTOM_FIELD_LAST; i++) {
            // Element 0 of the reply is the status, so name i is in element 1 + i.
            KoruScError code = KoruScCall_ReadString(c, 1 + i, &read[i]);
            if (code != KORUSC_OK) {
                KoruSc_FreeCustomFieldNames(read);
                return code;
            }
        }
        *names = read;
        return KORUSC_OK;
    });
}

KoruScError KoruSc_InstanceSetGuestInfo(KoruScSession *session, const char *instanceUuid,
                                        const KoruScGuestInfo *info)
{
    if (instanceUuid == NULL || info == NULL) return KORUSC_INVALID_PARAMETER;
    // The instance id goes first, followed by whatever KoruScPut_GuestInfo adds for the record.
    return Run(session, "InstanceSetGuestInfo", PLAIN, [&](KoruScCall *c) {
        KoruScCall_AddString(c, instanceUuid);
        KoruScPut_GuestInfo(c, info);
    });
}

// The host's counterpart to KoruSc_InstanceSetGuestInfo, with the same order of parameters.
KoruScError KoruSc_InstanceSetHostInfo(KoruScSession *session, const char *instanceUuid,
                                       const KoruScHostInfo *info)
{
    if (instanceUuid == NULL || info == NULL) return KORUSC_INVALID_PARAMETER;
    return Run(session, "InstanceSetHostInfo", PLAIN, [&](KoruScCall *c) {
        KoruScCall_AddString(c, instanceUuid);
        KoruScPut_HostInfo(c, info);
    });
}

// Policies.

KoruScError KoruSc_PolicyStore(KoruScSession *session, const char *koruUuid,
                               const char *policySet, const char *hostPolicy,
                               const KoruScServerPolicy *serverPolicy)
{
    // All parts of the policy are required here, whereas the retrieving functions let the caller
    // leave out any of them.
    if (koruUuid == NULL || policySet == NULL || hostPolicy == NULL || serverPolicy == NULL) {
        return KORUSC_INVALID_PARAMETER;
    }
    return Run(session, "PolicyStore", PLAIN, [&](KoruScCall *c) {
        KoruScCall_AddString(c, koruUuid);
        KoruScCall_AddString(c, policySet);
        KoruScCall_AddString(c, hostPolicy);
        KoruScPut_ServerPolicy(c, serverPolicy);
    });
}

// Any output may be NULL if it is not wanted; Policies handles that. Only the id is checked here,
// and flag is passed on as given.
KoruScError KoruSc_PolicyAdminRetrieve(KoruScSession *session, const char *koruUuid,
                                       int32_t flag, char **policySet, char **hostPolicy,
                                       KoruScServerPolicy **serverPolicy)
{
    if (koruUuid == NULL) return KORUSC_INVALID_PARAMETER;
    return Policies(
        session, "PolicyAdminRetrieve",
        [&](KoruScCall *c) {
            KoruScCall_AddString(c, koruUuid);
            KoruScCall_AddInt(c, flag);
        },
        policySet, hostPolicy, serverPolicy);
}

// Shared by the two public functions below, which differ in the forInstance flag they send and in
// whether they insist on an instance id.
static KoruScError PolicyRetrieve(KoruScSession *session, const char *packageUuid,
                                  const char *instanceUuid, int32_t forInstance,
                                  char **policySet, char **hostPolicy,
                                  KoruScServerPolicy **serverPolicy)
{
    return Policies(
        session, "PolicyRetrieve",
        [&](KoruScCall *c) {
            KoruScCall_AddString(c, packageUuid);
            KoruScCall_AddString(c, instanceUuid);
            KoruScCall_AddInt(c, forInstance);
        },
        policySet, hostPolicy, serverPolicy);
}

KoruScError KoruSc_PolicyRetrieve(KoruScSession *session, const char *packageUuid,
                                  const char *instanceUuid, char **policySet, char **hostPolicy,
                                  KoruScServerPolicy **serverPolicy)
{
    // instanceUuid may be NULL here and is sent as an empty string, together with flag 0.
    if (packageUuid == NULL) return KORUSC_INVALID_PARAMETER;
    return PolicyRetrieve(session, packageUuid, instanceUuid, 0, policySet, hostPolicy,
                          serverPolicy);
}

KoruScError KoruSc_PolicyRetrieveForInstance(KoruScSession *session, const char *packageUuid,
                                             const char *instanceUuid, char **policySet,
                                             char **hostPolicy,
                                             KoruScServerPolicy **serverPolicy)
{
    // With flag 1 the instance id is required, so it is checked as well.
    if (packageUuid == NULL || instanceUuid == NULL) return KORUSC_INVALID_PARAMETER;
    return PolicyRetrieve(session, packageUuid, instanceUuid, 1, policySet, hostPolicy,
                          serverPolicy);
}

KoruScError KoruSc_PolicyRetrieveHostOnly(KoruScSession *session, const char *koruUuid,
                                          char **hostPolicy)
{
    if (koruUuid == NULL || hostPolicy == NULL) return KORUSC_INVALID_PARAMETER;
    // The reply holds a single string in element 1, not the three policy elements, so this goes
    // through StringOut and not Policies.
    return StringOut(session, "PolicyRetrieveHostOnly", PLAIN,
                     [&](KoruScCall *c) { KoruScCall_AddString(c, koruUuid); }, hostPolicy);
}

KoruScError KoruSc_PolicySetPublish(KoruScSession *session, const char *koruUuid)
{
    // The remote method is called "PolicyPublish", unlike this function. The string is what the
    // server sees, so it must not be changed to match.
    return OneString(session, "PolicyPublish", koruUuid, PLAIN);
}

// User data.

static KoruScError AddUserData(KoruScSession *session, const char *name, const char *owner,
                               const KoruScUserData *data)
{
    // owner is the id of whatever the data is attached to. The method name passed in decides which
    // kind of id it is.
    if (owner == NULL || data == NULL) return KORUSC_INVALID_PARAMETER;
    return Run(session, name, PLAIN, [&](KoruScCall *c) {
        KoruScCall_AddString(c, owner);
        KoruScPut_UserData(c, data);
    });
}

static KoruScError RemoveUserData(KoruScSession *session, const char *name, const char *owner,
                                  const char *second, const char *third)
{
    // second may be NULL and is then sent as an empty string. The owner and third are required.
    if (owner == NULL || third == NULL) return KORUSC_INVALID_PARAMETER;
    return Run(session, name, PLAIN, [&](KoruScCall *c) {
        KoruScCall_AddString(c, owner);
        KoruScCall_AddString(c, second);
        KoruScCall_AddString(c, third);
    });
}

static KoruScError ListUserData(KoruScSession *session, const char *name, const char *owner,
                                KoruScUserData **data, int32_t *count)
{
    // Checks the owner only; ListCall checks the two outputs. The result is freed with
    // KoruSc_FreeUserDataArray, which wipes the values.
    if (owner == NULL) return KORUSC_INVALID_PARAMETER;
    return ListCall(session, name, PLAIN, [&](KoruScCall *c) { KoruScCall_AddString(c, owner); },
                    data, count, KoruScGet_UserData, KoruScRelease_UserData);
}

KoruScError KoruSc_UserDataAddToKoru(KoruScSession *session, const char *koruUuid,
                                     const KoruScUserData *data)
{
    // A NULL id or record is refused in AddUserData, so these wrappers only choose the remote
    // method.
    return AddUserData(session, "UserDataAddToKoru", koruUuid, data);
}

KoruScError KoruSc_UserDataAddToPackage(KoruScSession *session, const char *packageUuid,
                                        const KoruScUserData *data)
{
    return AddUserData(session, "UserDataAddToPackage", packageUuid, data);
}

KoruScError KoruSc_UserDataRemoveFromKoru(KoruScSession *session, const char *koruUuid,
                                          const char *second, const char *third)
{
    return RemoveUserData(session, "UserDataRemoveFromKoru", koruUuid, second, third);
}

KoruScError KoruSc_UserDataRemoveFromPackage(KoruScSession *session, const char *packageUuid,
                                             const char *second, const char *third)
{
    return RemoveUserData(session, "UserDataRemoveFromPackage", packageUuid, second, third);
}

KoruScError KoruSc_UserDataListByKoru(KoruScSession *session, const char *koruUuid,
                                      KoruScUserData **data, int32_t *count)
{
    return ListUserData(session, "UserDataListByKoru", koruUuid, data, count);
}

KoruScError KoruSc_UserDataListByPackage(KoruScSession *session, const char *packageUuid,
                                         KoruScUserData **data, int32_t *count)
{
    return ListUserData(session, "UserDataListByPackage", packageUuid, data, count);
}

// Takes the same package id and gives the same kind of list as KoruSc_UserDataListByPackage, but
// calls a different remote method.
KoruScError KoruSc_UserDataQuery(KoruScSession *session, const char *packageUuid,
                                 KoruScUserData **data, int32_t *count)
{
    return ListUserData(session, "UserDataQuery", packageUuid, data, count);
}

// MAC address pools.

KoruScError KoruSc_MacPoolAdd(KoruScSession *session, const KoruScMacPool *pool)
{
    if (pool == NULL) return KORUSC_INVALID_PARAMETER;
    // Only the status comes back, so anything the server fills in has to be fetched with
    // KoruSc_MacPoolQuery.
    return Run(session, "MacPoolAdd", PLAIN, [&](KoruScCall *c) { KoruScPut_MacPool(c, pool); });
}

KoruScError KoruSc_MacPoolRemove(KoruScSession *session, const char *poolUuid)
{
    return OneString(session, "MacPoolRemove", poolUuid, PLAIN);
}

// A NULL koruUuid travels as an empty string and is not refused. Free the pools with
// KoruSc_FreeMacPoolArray.
KoruScError KoruSc_MacPoolQuery(KoruScSession *session, const char *koruUuid,
                                KoruScMacPool **pools, int32_t *count)
{
    return ListCall(session, "MacPoolQuery", PLAIN,
                    [&](KoruScCall *c) { KoruScCall_AddString(c, koruUuid); }, pools, count,
                    KoruScGet_MacPool, KoruScRelease_MacPool);
}

// Returns one address as a string that the caller must free.
KoruScError KoruSc_MacAddressRequest(KoruScSession *session, const char *instanceUuid,
                                     char **address)
{
    if (instanceUuid == NULL || address == NULL) return KORUSC_INVALID_PARAMETER;
    return StringOut(session, "MacAddressRequest", PLAIN,
                     [&](KoruScCall *c) { KoruScCall_AddString(c, instanceUuid); }, address);
}

// Releases.

void KoruSc_FreeKoruInfo(KoruScKoru *koru)
{
    // Frees only the strings inside. The record itself belongs to the caller, who passed it to
    // KoruSc_KoruInfo, and may be on the stack.
    if (koru != NULL) KoruScRelease_Koru(koru);
}

// Unlike the release of a single record, this also frees the block, so the array must come from a
// query and must not be used afterwards.
void KoruSc_FreeKoruInfoArray(KoruScKoru *korus, int32_t count)
{
    FreeArray(korus, count, KoruScRelease_Koru);
}

// For a record filled by KoruSc_PackageInfo. The key is wiped and the whole record cleared, but
// its memory stays with the caller.
void KoruSc_FreePackageInfo(KoruScPackage *package)
{
    if (package != NULL) KoruScRelease_Package(package);
}

void KoruSc_FreePackageInfoArray(KoruScPackage *packages, int32_t count)
{
    FreeArray(packages, count, KoruScRelease_Package);
}

// Takes the entries delivered by KoruSc_AccessQuery, in spite of the more general name.
void KoruSc_FreeStringPairArray(KoruScAccess *entries, int32_t count)
{
    FreeArray(entries, count, KoruScRelease_Access);
}

void KoruSc_FreeInstanceInfo(KoruScInstance *instance)
{
    if (instance != NULL) KoruScRelease_Instance(instance);
}

void KoruSc_FreeInstanceInfoArray(KoruScInstance *instances, int32_t count)
{
    FreeArray(instances, count, KoruScRelease_Instance);
}

// The length is fixed, so no count is passed. Entries may be NULL, which also lets
// KoruSc_InstanceGetAllCustomFieldNames use this on a partly read array.
void KoruSc_FreeCustomFieldNames(char **names)
{
    if (names == NULL) return;
    for (int i = 0; i < KORUSC_INSTANCE_CUSTOM_FIELD_LAST; i++) {
        free(names[i]);
    }
    free(names);
}

// One free is enough for the block allocated in PolicyReply, and NULL is allowed. The two policy
// strings returned beside it are freed separately by the caller.
void KoruSc_FreePolicyBlob(KoruScServerPolicy *policy)
{
    free(policy);
}

void KoruSc_FreeUserDataArray(KoruScUserData *data, int32_t count)
{
    FreeArray(data, count, KoruScRelease_UserData);
}

// count must be the value that came with the array: a smaller one leaks strings, and a larger one
// reads past the end.
void KoruSc_FreeMacPoolArray(KoruScMacPool *pools, int32_t count)
{
    FreeArray(pools, count, KoruScRelease_MacPool);
}
