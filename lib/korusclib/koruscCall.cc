// The common path of every remote call, the pinned-certificate check, and opening and
// closing the remote session.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoHash.h"
#include "koruscLib.h"
#include "log.h"
#include "utilMem.h"

// Checks the pinned certificate file against its stored SHA-1 digest.
static KoruScError CheckPinnedCertificate(const KoruScSession *session)
{
    // A session without a stored digest fails the check, so setting caInfo alone is not enough:
    // KoruScCall_Invoke would refuse each call with this code.
    if (session->caInfoFp == NULL) {
        return KORUSC_CERT_HASH_CHECK_FAILED;
    }
    const CryptoHash *sha1 = NULL;
    CryptoError err = CryptoHash_FromString("SHA-1", &sha1);
    if (err != CRYPTO_ERROR_SUCCESS) {
        Log("KORUSCLIB: CryptoHash_FromString failed: %s\n", CryptoError_ToString(err));
        return KORUSC_CERT_HASH_CHECK_FAILED;
    }
    // The stored digest must be exactly as long as the algorithm's output, which is 20 bytes for
    // SHA-1. Checking this first keeps the memcmp at the end within caInfoFp and lets digestSize
    // serve as the length everywhere below.
    size_t digestSize = CryptoHash_GetOutputSize(sha1);
    if ((size_t)session->caInfoFpLen != digestSize) {
        Log("KORUSCLIB: Digest sizes do not match\n");
        return KORUSC_CERT_HASH_CHECK_FAILED;
    }
    CryptoHashState *state = CryptoHashState_Create(sha1);
    if (state == NULL) {
        Log("KORUSCLIB: Failed to create SHA-1 Hash State\n");
        return KORUSC_CERT_HASH_CHECK_FAILED;
    }
    FILE *file = fopen(session->caInfo, "rb");
    if (file == NULL) {
        Log("KORUSCLIB: Error opening certificate file: %s (%s)\n", session->caInfo,
            strerror(errno));
        // From here on the hash state exists, so each way out goes through CryptoHashState_Finish.
        // The error paths pass NULL because no digest is wanted.
        CryptoHashState_Finish(state, NULL, digestSize);
        return KORUSC_CERT_HASH_CHECK_FAILED;
    }
    uint8 chunk[1024];
    size_t got;
    // The file is hashed in pieces of up to 1024 bytes, so its size does not matter. A 2500-byte
    // file is processed as 1024, 1024 and 452 bytes, and the next fread returns 0 and ends the
    // loop.
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        CryptoHashState_Process(state, chunk, got);
    }
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
    // apart. It must be asked before fclose, after which the stream may no longer be used.
    bool readFailed = ferror(file) != 0;
    fclose(file);
    if (readFailed) {
        Log("KORUSCLIB: Error reading certificate file: %s (%s)\n", session->caInfo,
            "read failed");
        CryptoHashState_Finish(state, NULL, digestSize);
        return KORUSC_CERT_HASH_CHECK_FAILED;
    }
    // Roomier than the 20 bytes SHA-1 needs. A longer digest algorithm must still fit in this
    // buffer, since Finish is given digestSize and not the size of the array.
    uint8 digest[64];
    err = CryptoHashState_Finish(state, digest, digestSize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        Log("KORUSCLIB: Error getting file digest: %s (%s)\n", session->caInfo,
            CryptoError_ToString(err));
        return KORUSC_CERT_HASH_CHECK_FAILED;
    }
    return memcmp(digest, session->caInfoFp, digestSize) == 0 ? KORUSC_OK
                                                               : KORUSC_CERT_HASH_CHECK_FAILED;
}

// A TLS verification failure in libcurl's words: the certificate chain or the host name.
static bool IsCertificateFault(const char *text)
{
    // These are matched as substrings of the fault text, so they depend on the wording of the TLS
    // library. A verification failure worded differently is reported by FaultCode as
    // KORUSC_FAILED_TO_CONNECT.
    static const char *const marks[] = {
        "SSL certificate problem",
        "no alternative certificate subject name",
        "does not match target host name",
    };
    for (const char *mark : marks) {
        if (text != NULL && strstr(text, mark) != NULL) {
            return true;
        }
    }
    return false;
}

// Turns a fault raised by the XML-RPC library into an error of this library and logs it. Call it
// before env_clean, because the text it reads belongs to env.
static KoruScError FaultCode(const xmlrpc_env *env, const char *method)
{
    const char *text = env->fault_string != NULL ? env->fault_string : "";
    KoruScError code;
    switch (env->fault_code) {
    case XMLRPC_LIMIT_EXCEEDED_ERROR:
        Log("KORUSCLIB: %s XML message reply was too large", method);
        code = KORUSC_REPLY_TOO_LARGE;
        break;
    case XMLRPC_PARSE_ERROR:
        Log("KORUSCLIB: %s XML message failed to parse in the server", method);
        code = KORUSC_INVALID_PARAMETER;
        break;
    default:
        // The text counts only for network faults. A network fault with "SSL certificate problem:
        // ..." gives KORUSC_CERT_DID_NOT_VERIFY, while the same words under another fault code
        // give KORUSC_FAILED_TO_CONNECT, like the remaining faults.
        if (env->fault_code == XMLRPC_NETWORK_ERROR && IsCertificateFault(text)) {
            Log("KORUSCLIB: %s failed SSL certificate verfication (%s).", method, text);
            code = KORUSC_CERT_DID_NOT_VERIFY;
        } else {
            Log("KORUSCLIB: %s failed during invocation to server (%s).", method, text);
            code = KORUSC_FAILED_TO_CONNECT;
        }
        break;
    }
    Log("KORUSCLIB: Error in xmlrpc operation (%d): %s\n", env->fault_code, text);
    return code;
}

// Prepares a call and puts the session id in as its first parameter, so callers add their own
// parameters after it. The call is cleared before anything can fail, which lets KoruScCall_End run
// on it whatever this returns. Only the call that opens a session passes forOpen as TRUE, as it
// has no id yet.
KoruScError KoruScCall_Begin(KoruScCall *call, KoruScSession *session, Bool forOpen)
{
    *call = {};
    call->session = session;
    if (!forOpen && (session->sessionId == NULL || session->sessionId[0] == '\0')) {
        return KORUSC_INVALID_SESSION;
    }
    // The session is set up lazily on first use. Whatever error KoruScSessionInit gives, the
    // caller sees KORUSC_INVALID_SESSION.
    if (!session->initialized && KoruScSessionInit(session) != KORUSC_OK) {
        return KORUSC_INVALID_SESSION;
    }
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    call->params = koruscXmlrpc.array_new(&env);
    if (env.fault_occurred) {
        Log("KORUSC: Error creating rpc array: %s\n", env.fault_string);
        koruscXmlrpc.env_clean(&env);
        call->params = NULL;
        return KORUSC_INTERNAL;
    }
    koruscXmlrpc.env_clean(&env);
    // When a session is being opened there is no id, and the parameter list starts with the
    // caller's first value instead. A failure to add the id is not returned here: it sets
    // buildFailed, and KoruScCall_Invoke refuses the call.
    if (session->sessionId != NULL && session->sessionId[0] != '\0') {
        KoruScCall_AddString(call, session->sessionId);
    }
    return KORUSC_OK;
}

// Appends value to the parameters and takes over the caller's reference, so the caller must not
// use or release it afterwards. Failures are not returned but remembered in buildFailed, which
// lets callers add several parameters in a row without checking each one.
void KoruScCall_AddValue(KoruScCall *call, xmlrpc_value *value, const char *what)
{
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    if (value != NULL) {
        koruscXmlrpc.array_append_item(&env, call->params, value);
        // The array holds its own reference after the append, so the one handed in is dropped
        // here, whether or not the append worked.
        koruscXmlrpc.DECREF(value);
    } else {
        // A NULL value is treated as a fault. The fault string is still unset in this case, hence
        // the NULL test in the log line.
        env.fault_occurred = 1;
    }
    if (env.fault_occurred) {
        Log("%s%s\n", what, env.fault_string != NULL ? env.fault_string : "");
        // Leaving the value out would shift every later parameter into another's place.
        call->buildFailed = TRUE;
    }
    koruscXmlrpc.env_clean(&env);
}

// NULL is sent as an empty string, so an optional argument still fills its place in the parameter
// list.
void KoruScCall_AddString(KoruScCall *call, const char *value)
{
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    xmlrpc_value *made = koruscXmlrpc.string_new(&env, value != NULL ? value : "");
    if (env.fault_occurred) {
        Log("KORUSC: Error putting string into result rpc msg: %s", env.fault_string);
        call->buildFailed = TRUE;
    } else {
        KoruScCall_AddValue(call, made, "KORUSC: Error putting string into result rpc msg: ");
    }
    koruscXmlrpc.env_clean(&env);
}

void KoruScCall_AddInt(KoruScCall *call, int32_t value)
{
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    xmlrpc_value *made = koruscXmlrpc.int_new(&env, value);
    if (env.fault_occurred) {
        Log("KORUSC: Error putting int into rpc array msg: %s", env.fault_string);
        call->buildFailed = TRUE;
    } else {
        KoruScCall_AddValue(call, made, "KORUSC: Error putting int into rpc array msg: ");
    }
    koruscXmlrpc.env_clean(&env);
}

// Sends the prepared call and returns the status that the server put in element 0 of its reply.
// The reply is kept in the call even when that status is an error, so callers can read further
// elements until KoruScCall_End.
KoruScError KoruScCall_Invoke(KoruScCall *call, const char *name)
{
    if (call->buildFailed) {
        return KORUSC_INVALID_PARAMETER;
    }
    char method[1024];
    snprintf(method, sizeof method, "KoruSC.%s", name);
    KoruScSession *session = call->session;
    // The file is hashed again for each call, so a certificate file that changes during a session
    // is noticed at the next call, before anything is sent.
    if (session->caInfo != NULL) {
        KoruScError pinned = CheckPinnedCertificate(session);
        if (pinned != KORUSC_OK) {
            return pinned;
        }
    }
    if (session->client == NULL) {
        return KORUSC_INTERNAL;
    }
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    xmlrpc_value *reply = NULL;
    koruscXmlrpc.client_call2(&env, (xmlrpc_client *)session->client,
                              (xmlrpc_server_info *)session->serverInfo, method, call->params,
                              &reply);
    if (env.fault_occurred) {
        // FaultCode reads the text held by env, so the error code has to be worked out before env
        // is cleaned.
        KoruScError code = FaultCode(&env, method);
        koruscXmlrpc.env_clean(&env);
        return code;
    }
    call->reply = reply;
    call->replySize = koruscXmlrpc.array_size(&env, reply);
    koruscXmlrpc.env_clean(&env);
    // An empty reply has no status to return. The size is set to 0 so that KoruScCall_ReadItem
    // refuses each index from now on, a negative size included.
    if (call->replySize < 1) {
        call->replySize = 0;
        return KORUSC_INTERNAL;
    }
    int32_t status;
    if (KoruScCall_ReadInt(call, 0, &status) != KORUSC_OK) {
        return KORUSC_INTERNAL;
    }
    return (KoruScError)status;
}

// Releases the parameters and the reply and clears the call, so a second call does nothing.
// Strings already read from the reply are separate copies and stay valid.
void KoruScCall_End(KoruScCall *call)
{
    if (call->params != NULL) {
        koruscXmlrpc.DECREF(call->params);
    }
    if (call->reply != NULL) {
        koruscXmlrpc.DECREF(call->reply);
    }
    *call = {};
}

// Fetches one reply element, with valid indexes from 0 to replySize - 1. On success the caller
// owns a reference and must DECREF it; on failure *value is NULL and there is nothing to release.
// Without a reply, as after a failed invocation, each index is refused.
KoruScError KoruScCall_ReadItem(KoruScCall *call, int index, xmlrpc_value **value)
{
    *value = NULL;
    if (call->reply == NULL || index < 0 || index >= call->replySize) {
        return KORUSC_INTERNAL;
    }
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    koruscXmlrpc.array_read_item(&env, call->reply, (unsigned int)index, value);
    bool failed = env.fault_occurred;
    koruscXmlrpc.env_clean(&env);
    if (failed) {
        *value = NULL;
        return KORUSC_INTERNAL;
    }
    return KORUSC_OK;
}

// Writes *value only on success, so a default set by the caller survives a failure.
static KoruScError ReadIntValue(xmlrpc_value *item, int32_t *value)
{
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    int read = 0;
    koruscXmlrpc.read_int(&env, item, &read);
    bool failed = env.fault_occurred;
    koruscXmlrpc.env_clean(&env);
    if (failed) {
        return KORUSC_INTERNAL;
    }
    *value = read;
    return KORUSC_OK;
}

static KoruScError ReadStringValue(xmlrpc_value *item, char **value)
{
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    const char *read = NULL;
    koruscXmlrpc.read_string(&env, item, &read);
    bool failed = env.fault_occurred;
    koruscXmlrpc.env_clean(&env);
    if (failed) {
        return KORUSC_INTERNAL;
    }
    // The library's copy comes from its own allocator: hand out ours.
    *value = Util_SafeStrdup(read);
    // The temporary copy may hold a key or a session id, so it is wiped before it is freed. This
    // has to follow the duplication above, which still reads it.
    explicit_bzero((void *)read, strlen(read));
    free((void *)read);
    return KORUSC_OK;
}

// Reads a fetched value (when fetching succeeded) and drops the reference on it.
template <typename T>
static KoruScError ReadAndDrop(KoruScError fetched, xmlrpc_value *const *item,
                               KoruScError (*read)(xmlrpc_value *, T *), T *out)
{
    // After a failed fetch there is no reference to drop, so the fetch error is passed on
    // untouched. Otherwise the reference is dropped whether or not the read succeeds.
    if (fetched != KORUSC_OK) {
        return fetched;
    }
    KoruScError code = read(*item, out);
    koruscXmlrpc.DECREF(*item);
    return code;
}

KoruScError KoruScCall_ReadInt(KoruScCall *call, int index, int32_t *value)
{
    xmlrpc_value *item;
    KoruScError fetched = KoruScCall_ReadItem(call, index, &item);
    return ReadAndDrop(fetched, &item, ReadIntValue, value);
}

KoruScError KoruScCall_ReadString(KoruScCall *call, int index, char **value)
{
    *value = NULL;
    xmlrpc_value *item;
    KoruScError fetched = KoruScCall_ReadItem(call, index, &item);
    return ReadAndDrop(fetched, &item, ReadStringValue, value);
}

// The counterpart of KoruScCall_ReadItem for a named struct member, with the same ownership: a
// reference to release on success, NULL on failure.
static KoruScError ReadMember(xmlrpc_value *record, const char *name, xmlrpc_value **member)
{
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    *member = NULL;
    koruscXmlrpc.struct_read_value(&env, record, name, member);
    bool failed = env.fault_occurred;
    koruscXmlrpc.env_clean(&env);
    if (failed) {
        *member = NULL;
        return KORUSC_INTERNAL;
    }
    return KORUSC_OK;
}

KoruScError KoruScStruct_ReadInt(xmlrpc_value *record, const char *name, int32_t *value)
{
    xmlrpc_value *member;
    KoruScError fetched = ReadMember(record, name, &member);
    return ReadAndDrop(fetched, &member, ReadIntValue, value);
}

KoruScError KoruScStruct_ReadString(xmlrpc_value *record, const char *name, char **value)
{
    *value = NULL;
    xmlrpc_value *member;
    KoruScError fetched = ReadMember(record, name, &member);
    return ReadAndDrop(fetched, &member, ReadStringValue, value);
}

// On success the caller must DECREF *value, as ReadServerInfo does for its "ldap" member.
KoruScError KoruScStruct_ReadStruct(xmlrpc_value *record, const char *name, xmlrpc_value **value)
{
    // A member of another type fails when its own members are read.
    return ReadMember(record, name, value);
}

// Opening and closing the remote session.

static void ClearServerInfo(KoruScSession *session)
{
    free(session->info.ldap.base_dn);
    session->info = {};
}

// Reads element 2 of the reply to SessionOpen, a struct with "protocol" and a nested "ldap"
// struct, into session->info. The old contents are released first, and the new ones are stored
// only when each member was read, so a failure leaves the info empty.
static KoruScError ReadServerInfo(KoruScCall *call, KoruScSession *session)
{
    ClearServerInfo(session);
    xmlrpc_value *info;
    if (KoruScCall_ReadItem(call, 2, &info) != KORUSC_OK) {
        return KORUSC_INTERNAL;
    }
    xmlrpc_value *ldap = NULL;
    int32_t changeCapable = 0, enabled = 0, secure = 0, protocol = 0;
    char *baseDn = NULL;
    KoruScError code = KoruScStruct_ReadStruct(info, "ldap", &ldap);
    if (code == KORUSC_OK) {
        if (KoruScStruct_ReadInt(ldap, "pwdChangeCapable", &changeCapable) != KORUSC_OK ||
            KoruScStruct_ReadInt(ldap, "enabled", &enabled) != KORUSC_OK ||
            KoruScStruct_ReadInt(ldap, "secure", &secure) != KORUSC_OK ||
            KoruScStruct_ReadString(ldap, "base_dn", &baseDn) != KORUSC_OK ||
            KoruScStruct_ReadInt(info, "protocol", &protocol) != KORUSC_OK) {
            code = KORUSC_INTERNAL;
        }
        koruscXmlrpc.DECREF(ldap);
    }
    koruscXmlrpc.DECREF(info);
    if (code != KORUSC_OK) {
        // base_dn is read before "protocol", so it may already be allocated when the last read
        // fails. In the earlier failures it is still NULL and free does nothing.
        free(baseDn);
        return code;
    }
    // The session now owns baseDn, and ClearServerInfo frees it. The values are assigned by
    // position and must follow the order of the struct's fields.
    session->info.ldap = {changeCapable, enabled, secure, baseDn};
    session->info.protocol = (KoruScProtocolVersion)protocol;
    return KORUSC_OK;
}

static void DropSessionId(KoruScSession *session)
{
    KoruScZeroFree(session->sessionId);
    session->sessionId = NULL;
}

// Opens the remote session and stores its id and server info. *protocol goes both ways: it holds
// the version to ask for, and if the server answers KORUSC_UNSUPPORTED_PROTOCOL it receives the
// version from the reply.
KoruScError KoruSc_OpenSession(KoruScSession *session, KoruScProtocolVersion *protocol)
{
    if (session == NULL) {
        return KORUSC_INVALID_PARAMETER;
    }
    if (!session->initialized && KoruScSessionInit(session) != KORUSC_OK) {
        return KORUSC_INVALID_SESSION;
    }
    if (protocol == NULL) {
        return KORUSC_INVALID_PARAMETER;
    }
    if (session->sessionId != NULL) {
        if (session->sessionId[0] != '\0') {
            return KORUSC_SESSION_ALREADY_OPEN;
        }
        // An empty id does not count as an open session. It is released here so that the pointer
        // is not lost when the new id is stored.
        DropSessionId(session);
    }
    KoruScCall call;
    KoruScError code = KoruScCall_Begin(&call, session, TRUE);
    if (code == KORUSC_OK) {
        KoruScCall_AddInt(&call, *protocol);
        code = KoruScCall_Invoke(&call, "SessionOpen");
    }
    if (code == KORUSC_UNSUPPORTED_PROTOCOL) {
        // In this case element 1 holds the server's version as an integer; on success the same
        // element holds the session id as a string.
        int32_t serverVersion;
        if (KoruScCall_ReadInt(&call, 1, &serverVersion) == KORUSC_OK) {
            *protocol = (KoruScProtocolVersion)serverVersion;
        } else {
            code = KORUSC_INTERNAL;
        }
    } else if (code == KORUSC_OK) {
        char *id = NULL;
        code = KoruScCall_ReadString(&call, 1, &id);
        if (code == KORUSC_OK) {
            // The session owns the id from here. If the server info cannot be read, the cleanup at
            // the end drops the id again, so no half-opened session remains.
            session->sessionId = id;
            code = ReadServerInfo(&call, session);
        }
    }
    KoruScCall_End(&call);
    if (code != KORUSC_OK && code != KORUSC_SESSION_ALREADY_OPEN) {
        DropSessionId(session);
    }
    return code;
}

// Drops the local id only when the server confirms the close. After any failure the id is kept, so
// the close can be tried again.
KoruScError KoruSc_SessionClose(KoruScSession *session)
{
    if (session == NULL) {
        return KORUSC_INVALID_PARAMETER;
    }
    KoruScCall call;
    KoruScError code = KoruScCall_Begin(&call, session, FALSE);
    if (code == KORUSC_OK) {
        code = KoruScCall_Invoke(&call, "SessionClose");
    }
    KoruScCall_End(&call);
    if (code == KORUSC_OK) {
        DropSessionId(session);
    }
    return code;
}
