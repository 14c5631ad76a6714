// The policy engine's management-server session: the session itself, the policies and
// instance state taken from the server inside one transaction, and the reports sent to it.
#include <netdb.h>
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "base64.h"
#include "dictionary.h"
#include "dudovmcfg.h"
#include "hostinfo.h"
#include "koru.h"
#include "koruscCalls.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyAction.h"
#include "policyFile.h"
#include "policyImgCust.h"
#include "policyInt.h"
#include "policyServer.h"
#include "policyThread.h"
#include "productState.h"
#include "str.h"
#include "utilMem.h"

namespace {

enum {
    PROP_PACKAGE_ID = 1,
    PROP_INSTANCE_ID = 2,
    PROP_AUTH = 12,
    PROP_HOST = 13,
    PROP_PORT = 14,
    PROP_SECURE = 15,
    PROP_UPDATE_INTERVAL = 17,
    PROP_REVOKED = 18,
    PROP_SESSION = 32,
    PROP_CONNECTED = 56,
    PROP_CERT_HASH = 115,
    PROP_NEEDS_PW_CHANGE = 133,
    PROP_PASSWORD_RESET = 137,
    PROP_REPORTED_IP = 143,
    PROP_REPORTED_MAC = 144,
    PROP_REPORTED_NAME = 145,
};

const KoruScProtocolVersion kProtocol = KORUSC_PROTOCOL_VERSION_10;
// The DUDO path of the policy set is built in a buffer of this size; a longer one fails.
const size_t kPolicySetPathSize = 254;

const char kMsgPolicySetError[] =
    "@&!*@*@(msg.policy.policySetError)An internal error occured while retrieving the policies "
    "for this KORU from its KORU Management Server.";
const char kMsgCertError[] =
    "@&!*@*@(msg.policy.certError)The KORU Management Server certificate for this KORU is "
    "missing or has been tampered with.";

struct CodeMessage {
    KoruScError code;
    PolicyError result;
    const char *message;  // NULL: the client's text
};

const CodeMessage kCodes[] = {
    {KORUSC_OK, POLICY_ERROR_NONE, NULL},
    {KORUSC_INVALID_SESSION, POLICY_ERROR_INVALID_SESSION, NULL},
    {KORUSC_AUTHENTICATION_FAILED, POLICY_ERROR_REENTER_AUTH,
     "@&!*@*@(msg.policy.authenticationFailed)The credentials that you entered are invalid."},
    {KORUSC_USER_ACCOUNT_DISABLED, POLICY_ERROR_KORUSCLIB_FAILURE,
     "@&!*@*@(msg.policy.userAccountDisabled)Your user account is disabled. Please contact your "
     "KORU administrator."},
    {KORUSC_USER_ACCOUNT_LOCKOUT, POLICY_ERROR_KORUSCLIB_FAILURE,
     "@&!*@*@(msg.policy.userAccountLockout)Your user account has been locked out. Please "
     "contact your KORU administrator."},
    {KORUSC_USER_ACCOUNT_EXPIRED, POLICY_ERROR_KORUSCLIB_FAILURE,
     "@&!*@*@(msg.policy.userAccountExpired)Your user account has expired. Please contact your "
     "KORU administrator."},
    {KORUSC_PASSWORD_MUST_CHANGE, POLICY_ERROR_MUST_CHANGE_PASSWORD,
     "@&!*@*@(msg.policy.mustChangePassword)You must change your password before using this "
     "KORU instance."},
    {KORUSC_PASSWORD_EXPIRED, POLICY_ERROR_MUST_CHANGE_PASSWORD,
     "@&!*@*@(msg.policy.passwordExpired)Your password is expired. You must change it before "
     "using this KORU instance."},
    {KORUSC_KORU_DOES_NOT_EXIST, POLICY_ERROR_KORUSCLIB_FAILURE,
     "@&!*@*@(msg.policy.masterDoesNotExist)The KORU virtual machine for this KORU instance no "
     "longer exists on the KORU Management Server. Please contact your KORU administrator."},
    {KORUSC_PACKAGE_DOES_NOT_EXIST, POLICY_ERROR_KORUSCLIB_FAILURE,
     "@&!*@*@(msg.policy.packageDoesNotExist)The package for this KORU instance no longer "
     "exists on the KORU Management Server. Please contact your KORU administrator."},
    {KORUSC_ACCESS_DOES_NOT_EXIST, POLICY_ERROR_REENTER_AUTH, NULL},
    {KORUSC_ACCESS_DENIED, POLICY_ERROR_REENTER_AUTH, NULL},
    {KORUSC_INSTANCE_DOES_NOT_EXIST, POLICY_ERROR_KORUSCLIB_FAILURE,
     "@&!*@*@(msg.policy.instanceDoesNotExist)This KORU instance no longer exists on the KORU "
     "Management Server. Please contact your KORU administrator."},
    {KORUSC_MAC_POOL_EXHAUSTED, POLICY_ERROR_KORUSCLIB_FAILURE,
     "@&!*@*@(msg.policy.koruScMacPoolExhausted)The MAC pool for this KORU has been exhausted. "
     "Please contact your KORU administrator."},
    {KORUSC_FAILED_TO_CONNECT, POLICY_ERROR_SERVER_UNAVAILABLE,
     "@&!*@*@(msg.policy.unavailableServerMsg)This KORU has been unable to contact its KORU "
     "Management Server. Check your network connection and try again, or contact your KORU "
     "administrator."},
    {KORUSC_CERT_HASH_CHECK_FAILED, POLICY_ERROR_CERTIFICATE_FAILURE,
     "@&!*@*@(msg.policy.koruScCertHash)The certificate for the KORU Management Server appears "
     "to have been tampered with."},
};

// The result and the message (new text, or NULL) of a client code.
PolicyError Translate(KoruScError code, uint32 instanceState, bool wantMessage, char **message)
{
    *message = NULL;
    if (code == KORUSC_UNSUPPORTED_PROTOCOL) {
        if (wantMessage) {
            *message = Msg_Format("@&!*@*@(msg.policy.koruScProtocol)The KORU Management Server "
                                  "used for this KORU instance is incompatible with this version "
                                  "of %s. Please contact your KORU administrator.",
                                  ProductState_GetName());
        }
        return POLICY_ERROR_KORUSCLIB_FAILURE;
    }
    if (code == KORUSC_INSTANCE_CANNOT_RUN) {
        if ((instanceState & KORUSC_INSTANCE_STATE_REVOKED) != 0) {
            *message = Msg_GetString("@&!*@*@(msg.policy.instanceRevoked)This KORU has been "
                                     "revoked by the KORU administrator.");
            return POLICY_ERROR_INSTANCE_REVOKED;
        }
        return POLICY_ERROR_NONE;
    }
    for (const CodeMessage &row : kCodes) {
        if (row.code == code) {
            *message = row.message != NULL ? Msg_GetString(row.message) : NULL;
            return row.result;
        }
    }
    return POLICY_ERROR_KORUSCLIB_FAILURE;
}

void OfferMessage(char **slot, char *text)
{
    if (slot != NULL && *slot == NULL && text != NULL) {
        *slot = text;
    } else {
        free(text);
    }
}

// Property 56 with its schema default: FALSE only when it says so or cannot be read.
bool ServerConnected(PolicyState *state)
{
    Bool connected = FALSE;
    return Dudo_GetBool(state->ctx, "metadata/serverConnected", &connected) >= 0 && connected;
}

char *InstanceId(PolicyState *state, PolicyError *err)
{
    char *id = NULL;
    *err = Policy_GetProperties(state, PROP_INSTANCE_ID, &id, POLICY_PROP_END);
    return id;
}

bool Empty(const char *text)
{
    return text == NULL || text[0] == '\0';
}

}  // namespace

Bool PolicyServerIsUnreachableError(KoruScError code)
{
    return !(code == KORUSC_OK || code == KORUSC_INTERNAL ||
             (code >= KORUSC_SESSION_ALREADY_OPEN && code <= KORUSC_MAC_POOL_EXHAUSTED) ||
             code == KORUSC_CERT_HASH_CHECK_FAILED);
}

PolicyError PolicyHandleKoruScError(PolicyState *state, KoruScError code, Bool allowOffline,
                                    uint32 instanceState, char **message)
{
    static const char kName[] = "PolicyHandleKoruScError";
    char *text = NULL;
    PolicyError result = Translate(code, instanceState, message != NULL, &text);
    if (result == POLICY_ERROR_MUST_CHANGE_PASSWORD) {
        PolicyMVMAction *action = Policy_GetMVMAction(state);
        if (action != NULL) {
            Policy_SetProperties(state, PROP_NEEDS_PW_CHANGE, 1, POLICY_PROP_END);
        }
        free(action);
    }
    Bool unreachable = PolicyServerIsUnreachableError(code);
    if (Policy_SetProperties(state, PROP_CONNECTED, unreachable ? 0 : 1, POLICY_PROP_END) !=
        POLICY_ERROR_NONE) {
        Log("%s: Could not set the connection status.\n", kName);
    }
    if (unreachable && allowOffline) {
        free(text);
        return POLICY_ERROR_NONE;
    }
    if (code != KORUSC_OK && text == NULL && KoruSc_Err2MsgString(code) != NULL) {
        text = Msg_GetString(KoruSc_Err2MsgString(code));
    }
    OfferMessage(code != KORUSC_OK ? message : NULL, text);
    return result;
}

PolicyError PolicyServerTranslateToKoruScCreds(const PolicyAuthInfo *info, KoruScCreds **creds)
{
    if (info == NULL || creds == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    *creds = NULL;
    switch (info->kind) {
    case POLICY_AUTHENTICATION_NONE:
    case POLICY_AUTHENTICATION_SCRIPT:
        return POLICY_ERROR_NONE;
    case POLICY_AUTHENTICATION_PASSWORD:
        *creds = KoruSc_CreatePasswordCredentials(info->text1);
        break;
    case POLICY_AUTHENTICATION_SERVER_AD:
        *creds = KoruSc_CreateLdapCredentials(info->text1, info->text2, info->text3);
        break;
    default:
        Log("%s: Unknown type.\n", "PolicyServerTranslateToKoruScCreds");
        return POLICY_ERROR_INVALID_ARGS;
    }
    return *creds != NULL ? POLICY_ERROR_NONE : POLICY_ERROR_INVALID_ARGS;
}

PolicyError PolicyServerCreateSession(PolicyState *state, const char *resourceDir)
{
    static const char kName[] = "PolicyServerCreateSession";
    if (state == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *host = NULL, *hash = NULL;
    int32 port = 0;
    uint8 secure = 0;
    PolicyError err = Policy_GetProperties(state, PROP_HOST, &host, PROP_PORT, &port,
                                           PROP_SECURE, &secure, PROP_CERT_HASH, &hash,
                                           POLICY_PROP_END);
    char *certPath = NULL;
    uint8 *digest = NULL;
    size_t digestSize = 0;
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting server properties: %d.\n", kName, err);
    } else if (Empty(host) || port == 0) {
        Log("%s: missing host or port specification.\n", kName);
        err = POLICY_ERROR_INVALID_DATA;
    } else if (secure && (Empty(resourceDir) || Empty(hash))) {
        Log("%s: missing certificate hash or filename.\n", kName);
        err = POLICY_ERROR_CERTIFICATE_FAILURE;
    } else if (secure && !Base64_EasyDecode(hash, &digest, &digestSize)) {
        Log("%s: could not decode hash.\n", kName);
        err = POLICY_ERROR_CERTIFICATE_FAILURE;
    } else {
        if (secure) {
            certPath = Str_Asprintf(NULL, "%s/koru.crt", resourceDir);
        }
        KoruSc_FreeSession(state->session);
        state->session = NULL;
        KoruScError code = KoruSc_SessionCreate(certPath, digest, (int32_t)digestSize, NULL, NULL,
                                                NULL, host, port, secure != 0, &state->session);
        err = PolicyHandleKoruScError(state, code, FALSE, 0, NULL);
    }
    free(certPath);
    free(digest);
    free(host);
    free(hash);
    return err;
}

PolicyError PolicyServerStartSession(PolicyState *state, char **message)
{
    static const char kName[] = "PolicyServerStartSession";
    if (state == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (state->session != NULL) {
        return POLICY_ERROR_NONE;
    }
    char *resourceDir = NULL;
    if (PolicyGetResourceDirs(state, &resourceDir, NULL, NULL) != POLICY_ERROR_NONE) {
        Log("%s: unable to get resources dir.\n", kName);
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    PolicyError err = PolicyServerCreateSession(state, resourceDir);
    free(resourceDir);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error creating session: %d.\n", kName, err);
    }
    KoruScError code = KORUSC_INVALID_SESSION;
    if (state->session != NULL) {
        KoruScProtocolVersion protocol = kProtocol;
        code = KoruSc_OpenSession(state->session, &protocol);
    }
    err = PolicyHandleKoruScError(state, code, TRUE, 0, message);
    if (err == POLICY_ERROR_NONE && code != KORUSC_OK) {
        char *cached = NULL;
        Policy_GetProperties(state, PROP_SESSION, &cached, POLICY_PROP_END);
        if (Empty(cached)) {
            Log("%s: failed to retrieve cached session string.\n", kName);
            err = POLICY_ERROR_KORUSCLIB_FAILURE;
        } else {
            KoruScSession *imported = KoruSc_SessionFromImportString(cached);
            if (imported == NULL) {
                Log("%s: failed to import session.\n", kName);
                err = POLICY_ERROR_KORUSCLIB_FAILURE;
            } else {
                KoruSc_FreeSession(state->session);
                state->session = imported;
            }
        }
        PolicyZeroFree(cached);
    } else if (err == POLICY_ERROR_NONE) {
        char *exported = KoruSc_SessionToImportString(state->session);
        if (exported == NULL) {
            Log("Policy PSSS: Could not export session\n");
            err = POLICY_ERROR_KORUSCLIB_FAILURE;
        } else {
            err = Policy_SetProperties(state, PROP_SESSION, exported, POLICY_PROP_END);
            if (err != POLICY_ERROR_NONE) {
                Log("Policy PSSS: Could not store exported session\n");
            }
            PolicyZeroFree(exported);
        }
    }
    if (err == POLICY_ERROR_CERTIFICATE_FAILURE) {
        OfferMessage(message, Msg_GetString(kMsgCertError));
    }
    return err;
}

PolicyError PolicyServerDestroySession(PolicyState *state)
{
    if (state == NULL || state->session == NULL) {
        return POLICY_ERROR_NONE;
    }
    KoruSc_SessionClose(state->session);
    KoruSc_FreeSession(state->session);
    state->session = NULL;
    return PolicyHandleKoruScError(state, KORUSC_OK, TRUE, 0, NULL);
}

namespace {

// Replaces the policy set below the base path with the server's text.
PolicyError ReplacePolicySet(PolicyState *state, const char *text, const char *name)
{
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL) {
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    char *buffer = Util_SafeStrdup(text);
    Bool loaded = Dictionary_LoadFromBuffer(dict, buffer, 0, FALSE);
    free(buffer);
    PolicyError err = POLICY_ERROR_NONE;
    char path[kPolicySetPathSize];
    int length = snprintf(path, sizeof path, "%spolicySet", state->basePath);
    if (!loaded) {
        Msg_Reset(FALSE);
        err = POLICY_ERROR_INVALID_DATA;
    } else if (length < 0 || (size_t)length >= sizeof path) {
        // A cut path would unset some other node.
        Log("%s: policy set path too long.\n", name);
        err = POLICY_ERROR_OUT_OF_MEMORY;
    } else if (DudoRet ret = Dudo_Unset(state->ctx, path); ret < 0) {
        Log("%s: error unsetting policies: %d.\n", name, ret);
        err = POLICY_ERROR_DUDO_FAILURE;
    } else if (Dictionary_NumberOfEntries(dict) > 0 &&
               (ret = DudoVmCfgUtil_ReadDict(state->ctx, dict, state->basePath, FALSE)) < 0) {
        Log("%s: error loading new: %d.\n", name, ret);
        err = POLICY_ERROR_DUDO_FAILURE;
    }
    Dictionary_Free(dict);
    return err;
}

}  // namespace

PolicyError PolicyServerGetPolicySet(PolicyState *state, char **message)
{
    static const char kName[] = "PolicyServerGetPolicySet";
    if (state == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *package = NULL, *instance = NULL, *text = NULL;
    KoruScServerPolicy *record = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_PACKAGE_ID, &package, PROP_INSTANCE_ID,
                                           &instance, POLICY_PROP_END);
    if (err == POLICY_ERROR_NONE && Dudo_NotInTransaction(state->ctx) == 1) {
        Log("%s: context not in a DUDO transaction.\n", kName);
        err = POLICY_ERROR_DUDO_FAILURE;
    } else if (err == POLICY_ERROR_NONE && Empty(package)) {
        Log("%s: no package ID specified.\n", kName);
        err = POLICY_ERROR_DUDO_FAILURE;
    } else if (err == POLICY_ERROR_NONE) {
        KoruScError code = KoruSc_PolicyRetrieve(state->session, package,
                                                 Empty(instance) ? NULL : instance, &text, NULL,
                                                 &record);
        err = PolicyHandleKoruScError(state, code, TRUE, 0, message);
        if (err == POLICY_ERROR_NONE && code == KORUSC_OK) {
            const char *auth = record != NULL ? PolicyServerAuthTypeToString(record->authType)
                                              : NULL;
            if (Empty(text) || record == NULL) {
                Log("%s: Could not retrieve policy set from server.\n", kName);
                err = POLICY_ERROR_INVALID_DATA;
            } else if (auth == NULL) {
                Log("%s: unknown authentication type %d from the server.\n", kName,
                    (int)record->authType);
                err = POLICY_ERROR_INVALID_DATA;
            } else if ((err = ReplacePolicySet(state, text, kName)) == POLICY_ERROR_NONE) {
                err = Policy_SetProperties(state, PROP_AUTH, auth, POLICY_PROP_END);
            }
        }
    }
    if (err != POLICY_ERROR_NONE) {
        OfferMessage(message, Msg_GetString(kMsgPolicySetError));
    }
    free(package);
    free(instance);
    free(text);
    KoruSc_FreePolicyBlob(record);
    return err;
}

PolicyError PolicyServerGetInstanceInfo(PolicyState *state, char **message)
{
    static const char kName[] = "PolicyServerGetInstanceInfo";
    if (state == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyError err;
    char *id = InstanceId(state, &err);
    if (err != POLICY_ERROR_NONE || Empty(id)) {
        free(id);
        return err;
    }
    KoruScInstance instance = {};
    KoruScError code = KoruSc_InstanceInfo(state->session, id, &instance);
    uint32 flags = code == KORUSC_OK ? instance.state : 0;
    err = PolicyHandleKoruScError(state, code, TRUE, flags, message);
    if (err == POLICY_ERROR_NONE && code == KORUSC_OK) {
        err = Policy_SetProperties(state, PROP_REVOKED, (flags & KORUSC_INSTANCE_STATE_REVOKED) ? 1 : 0,
                                   PROP_PASSWORD_RESET,
                                   (flags & KORUSC_INSTANCE_STATE_PASSWORD_RESET) ? 1 : 0,
                                   POLICY_PROP_END);
    }
    KoruSc_FreeInstanceInfo(&instance);
    free(id);
    return err;
}

PolicyError PolicyServerGetAllPolicies(PolicyState *state, char **message)
{
    static const char kName[] = "PolicyServerGetAllPolicies";
    if (state == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_NONE;
    }
    DudoRet ret = Dudo_BeginTransaction(state->ctx);
    if (ret < 0) {
        Log("%s: error starting transaction: %d.\n", kName, ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    PolicyError err = PolicyServerGetPolicySet(state, message);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: failed to get policy set: %d.\n", kName, err);
    } else if (ServerConnected(state)) {
        err = PolicyServerGetInstanceInfo(state, message);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: failed to get instance info: %d.\n", kName, err);
        }
    }
    return PolicyServerHandleCommit(state, err, TRUE);
}

PolicyError PolicyServerHandleCommit(PolicyState *state, PolicyError result, Bool saveFile)
{
    static const char kName[] = "PolicyServerHandleCommit";
    bool connected = ServerConnected(state);
    if (Dudo_NotInTransaction(state->ctx) == 1) {
        Log("%s: unexpectedly not in a transaction.\n", kName);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    bool commit = connected && result == POLICY_ERROR_NONE;
    DudoRet ret = Dudo_EndTransaction(state->ctx, commit);
    if (ret < 0) {
        Log("%s: error ending transaction: %d.\n", kName, ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    if (!connected) {
        // What the aborted transaction held is gone, the connection state with it.
        PolicyError stored = Policy_SetProperties(state, PROP_CONNECTED, 0, POLICY_PROP_END);
        return stored != POLICY_ERROR_NONE ? stored : result;
    }
    if (commit && saveFile) {
        PolicyError saved = Policy_SavePolicyFile(state);
        if (saved != POLICY_ERROR_NONE) {
            Log("%s: Could not save policy file.\n", kName);
            return saved;
        }
    }
    return result;
}

PolicyError PolicyServerRefreshPolicies(PolicyState *state)
{
    static const char kName[] = "PolicyServerRefreshPolicies";
    if (state == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (!state->isServerManaged) {
        return POLICY_ERROR_NONE;
    }
    DudoRet ret = Dudo_BeginTransaction(state->ctx);
    if (ret < 0) {
        Log("%s: error starting transaction: %d.\n", kName, ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    int32 interval = 0;
    PolicyError err =
        Policy_GetProperties(state, PROP_UPDATE_INTERVAL, &interval, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not get update interval.\n", kName);
    } else if (interval >= 1 && (err = PolicyServerGetPolicySet(state, NULL)) == POLICY_ERROR_NONE &&
               ServerConnected(state) &&
               (err = PolicyServerGetInstanceInfo(state, NULL)) == POLICY_ERROR_NONE) {
        err = PolicyServerVerifyInstance(state, NULL, NULL, NULL, TRUE, NULL);
        if (err == POLICY_ERROR_REENTER_AUTH && !PolicyAuthenticationSwitchedToPassword(state)) {
            // The server refuses the instance without a reason the engine knows of.
            Log("%s: inconsistent verification answer from the server.\n", kName);
        } else if (err == POLICY_ERROR_NONE || err == POLICY_ERROR_INSTANCE_REVOKED ||
                   err == POLICY_ERROR_REENTER_AUTH) {
            Policy_ServerRefreshHostInfo(state);
            Policy_ServerRefreshGuestInfo(state);
            err = POLICY_ERROR_NONE;
        }
    }
    return PolicyServerHandleCommit(state, err, FALSE);
}

PolicyError Policy_ServerStartRefreshPolicies(PolicyState *state, PolicyCallbackProc callback,
                                              void *userData)
{
    return PolicyAsyncOpLaunch(POLICY_ASYNC_REFRESH_POLICIES, callback, userData, state, NULL,
                               "Policy_ServerStartRefreshPolicies",
                               "%s: Could not alloc async op state.\n");
}
