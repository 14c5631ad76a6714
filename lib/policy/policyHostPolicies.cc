// The host policies: loading with the pending update and server switch, writing, the refresh
// from the management server, and the checks of managed VMs against them.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "dudoSchemaTable.h"
#include "dudovmcfg.h"
#include "file.h"
#include "keySafe.h"
#include "koru.h"
#include "koruscCalls.h"
#include "koruscSession.h"
#include "locations.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyChecks.h"
#include "policyHostPolicies.h"
#include "policyInit.h"
#include "policyInt.h"
#include "policyServer.h"
#include "unicodeTypes.h"
#include "utilMem.h"

namespace {

enum {
    PROP_MASTER_ID = 0,
    PROP_HOST = 13,
    PROP_PORT = 14,
    PROP_SECURE = 15,
    PROP_USE_SERVER = 16,
    PROP_SESSION = 32,
    PROP_PREVIEW = 90,
    PROP_CERT_HASH = 115,
    PROP_NEW_HOST = 126,
    PROP_NEW_PORT = 127,
    PROP_NEW_SECURE = 128,
    PROP_NEW_USE_SERVER = 129,
    PROP_NEW_CERT_HASH = 130,
    PROP_CREATOR_ID = 146,
    PROP_REQUIRED_HOST_POLICIES = 150,
};

const char kHostFolder[] = "/Library/Application Support/Ombrix Halvar/ombrix-koru/";
const char kHostSubtree[] = "policySet/hostQuarantine/";

// clang-format off
constexpr DudoSchemaRow kHostPolicyRows[] = {
    dudorow::Node(0, "hostPolicies"),
      dudorow::Call(1, DudoSchema_DeclareHostPolicySet),
    dudorow::Node(0, "hostPoliciesUpdate"),
      dudorow::Call(1, DudoSchema_DeclareHostPolicySet),
};
constexpr DudoSchemaTable kHostPolicyTree("HostPolicyTree", kHostPolicyRows);
// clang-format on

bool Empty(const char *text)
{
    return text == NULL || text[0] == '\0';
}

char *HostFile(const char *name)
{
    return Location_HostPath((std::string(kHostFolder) + name).c_str());
}

// The host policy file loaded and unlocked; NULL (nothing logged) when it is missing, has no
// key, does not load or is in the clear.
Dictionary *LoadHostFile(bool *present)
{
    char *path = PolicyGetHostPolicyFilePath();
    *present = File_Exists(path);
    KeySafeUserRing *ring = NULL;
    Dictionary *dict = NULL;
    if (*present && Obfuskey_GetKeyRing(path, &ring)) {
        dict = Dictionary_Create();
        if (!Dictionary_LoadAndUnlock(dict, path, NULL, ring, 0) || !Dictionary_IsEncrypted(dict)) {
            Msg_Reset(FALSE);
            Dictionary_Free(dict);
            dict = NULL;
        }
    }
    KeySafeUserRing_Destroy(ring);
    free(path);
    return dict;
}

}  // namespace

char *PolicyGetHostPolicyFilePath(void)
{
    return HostFile("host.vmpl");
}

PolicyError PolicyWriteHostPolicyFile(PolicyState *state)
{
    static const char kName[] = "PolicyWriteHostPolicyFile";
    char *path = PolicyGetHostPolicyFilePath();
    if (path == NULL) {
        Log("%s: could not determine host policy file.\n", kName);
        return POLICY_ERROR_FILE_FAILURE;
    }
    KeySafeUserRing *ring = NULL;
    PolicyError err = POLICY_ERROR_NONE;
    if (!Obfuskey_GetKeyRing(path, &ring)) {
        Log("%s: could not create obfuscation key ring.\n", kName);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else {
        DudoRet ret = DudoVmCfgUtil_WriteFile(state->ctx, "/hostPolicies/", path, TRUE, NULL, ring,
                                              TRUE, NULL);
        if (ret < 0) {
            Log("%s: error writing out host policy file: %d.\n", kName, ret);
            err = POLICY_ERROR_DUDO_FAILURE;
        }
    }
    KeySafeUserRing_Destroy(ring);
    free(path);
    return err;
}

namespace {

struct ServerSettings {
    char *host = NULL;
    int32 port = 0;
    uint8 secure = 0;
    uint8 useServer = 0;
    char *certHash = NULL;

    ~ServerSettings()
    {
        free(host);
        free(certHash);
    }
};

// A new server named by the policy set replaces the one in the header; the session goes.
PolicyError HandleServerSwitch(PolicyState *state)
{
    static const char kName[] = "PolicyHostHandleServerSwitch";
    ServerSettings now;
    ServerSettings next;
    PolicyError err = Policy_GetProperties(
        state, PROP_HOST, &now.host, PROP_PORT, &now.port, PROP_SECURE, &now.secure,
        PROP_USE_SERVER, &now.useServer, PROP_CERT_HASH, &now.certHash, PROP_NEW_HOST, &next.host,
        PROP_NEW_PORT, &next.port, PROP_NEW_SECURE, &next.secure, PROP_NEW_USE_SERVER,
        &next.useServer, PROP_NEW_CERT_HASH, &next.certHash, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not get server properties.\n", kName);
        return err;
    }
    if (!now.useServer || !next.useServer || Empty(next.host) || next.port == 0) {
        return POLICY_ERROR_NONE;
    }
    if (next.secure && Empty(next.certHash)) {
        Log("%s: Missing hash for the new certificate.\n", kName);
        return POLICY_ERROR_INVALID_DATA;
    }
    bool sameHash = Empty(now.certHash)
                        ? Empty(next.certHash)
                        : !Empty(next.certHash) && strcasecmp(now.certHash, next.certHash) == 0;
    if (!Empty(now.host) && strcasecmp(now.host, next.host) == 0 && now.port != 0 &&
        now.port == next.port && sameHash) {
        return POLICY_ERROR_NONE;
    }
    err = Policy_SetProperties(state, PROP_HOST, next.host, PROP_PORT, next.port, PROP_CERT_HASH,
                               next.secure ? next.certHash : "", PROP_SECURE, (int)next.secure,
                               POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not update server info.\n", kName);
        return err;
    }
    KoruSc_FreeSession(state->session);
    state->session = NULL;
    if ((err = Policy_SetProperties(state, PROP_SESSION, "", POLICY_PROP_END)) !=
        POLICY_ERROR_NONE) {
        Log("%s: error clearing session property: %d.\n", kName, err);
    } else if ((err = PolicyWriteHostPolicyFile(state)) != POLICY_ERROR_NONE) {
        Log("%s: error writing out cleared policy file: %d.\n", kName, err);
    }
    return err;
}

// Reads the update file through /hostPoliciesUpdate/ into a dictionary without its header
// and metadata.
PolicyError LoadHostUpdate(PolicyState *state, const char *path, Dictionary *dict)
{
    static const char kName[] = "PolicyHandleHostPolicyUpdate";
    if (!Dictionary_Load(dict, path, 0)) {
        Msg_Reset(FALSE);
        Log("%s: could not load dictionary.\n", kName);
        return POLICY_ERROR_FILE_FAILURE;
    }
    if (!Dictionary_IsEncrypted(dict)) {
        Log("%s: host policy update file isn't encrypted.\n", kName);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    KeySafeUserRing *ring = NULL;
    if (!Obfuskey_GetKeyRing(path, &ring)) {
        Log("%s: could not create obf key ring.\n", kName);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    DudoRet ret =
        DudoVmCfgUtil_ReadFile(state->ctx, "/hostPoliciesUpdate/", path, NULL, ring, TRUE);
    KeySafeUserRing_Destroy(ring);
    if (ret < 0) {
        Log("%s: unable to load host policy update file: %d.\n", kName, ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    Dictionary_Clear(dict);
    const char *filter[] = {"header/", "metadata/", NULL};
    if ((ret = DudoVmCfgUtil_WriteDict(state->ctx, dict, "/hostPoliciesUpdate/", filter)) < 0) {
        Log("%s: unable to write to intermediate dictionary: %d.\n", kName, ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

// The update's policy set replaces the host's; header and metadata stay.
PolicyError HandleHostPolicyUpdate(PolicyState *state)
{
    static const char kName[] = "PolicyHandleHostPolicyUpdate";
    char *path = HostFile("host-update.vmpl");
    if (path == NULL || !File_Exists(path)) {
        free(path);
        return POLICY_ERROR_NONE;
    }
    Dictionary *dict = Dictionary_Create();
    PolicyError err = LoadHostUpdate(state, path, dict);
    if (err == POLICY_ERROR_NONE) {
        err = PolicyValidateUpdate(
            state, dict, POLICY_UPDATE_POLICY_SET_VERSION_KEY | POLICY_UPDATE_VERSION_AS_TEXT, NULL,
            NULL);
    }
    DudoRet ret;
    if (err == POLICY_ERROR_NONE &&
        (ret = Dudo_Unset(state->ctx, "/hostPolicies/policySet/")) < 0) {
        Log("%s: error unsetting host policies: %d.\n", kName, ret);
        err = POLICY_ERROR_DUDO_FAILURE;
    }
    if (err == POLICY_ERROR_NONE &&
        (ret = DudoVmCfgUtil_ReadDict(state->ctx, dict, "/hostPolicies/", FALSE)) < 0) {
        Log("%s: error reading back from intermediate dictionary: %d.\n", kName, ret);
        err = POLICY_ERROR_DUDO_FAILURE;
    }
    if (err == POLICY_ERROR_NONE && (err = HandleServerSwitch(state)) != POLICY_ERROR_NONE) {
        Log("%s: error handling server switch.\n", kName);
    }
    if (err == POLICY_ERROR_NONE && (err = PolicyWriteHostPolicyFile(state)) != POLICY_ERROR_NONE) {
        Log("%s: error writing out updated host policy file: %d.\n", kName, err);
    }
    if (err == POLICY_ERROR_NONE && File_UnlinkNoFollow(path) != 0) {
        Log("%s: could not unlink host policy update file.\n", kName);
        err = POLICY_ERROR_FILE_FAILURE;
    }
    Dictionary_Free(dict);
    free(path);
    return err;
}

// A new database with the two roots and a context, and the host policy file read in.
PolicyError LoadHostDatabase(const char *path, DudoDbH *db, DudoCtxH *ctx)
{
    static const char kName[] = "Policy_CreateStateAndLoadHostPolicies";
    DudoRet ret = Dudo_AllocDb(db);
    if (ret < 0) {
        Log("%s: unable to allocate DUDO DB: %d.\n", kName, ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, *db);
    DudoSchemaTable_Declare(&decl, &kHostPolicyTree);
    if (decl.ret < 0) {
        Log("%s: unable to declare NQ schema: %d.\n", kName, decl.ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    if ((ret = Dudo_AllocCtx(*db, ctx)) < 0) {
        Log("%s: unable to allocate context: %d.\n", kName, ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    Dictionary *dict = Dictionary_Create();
    bool loaded = Dictionary_Load(dict, path, 0);
    bool encrypted = loaded && Dictionary_IsEncrypted(dict);
    Msg_Reset(FALSE);
    Dictionary_Free(dict);
    if (!loaded) {
        Log("%s: could not load dictionary.\n", kName);
        return POLICY_ERROR_FILE_FAILURE;
    }
    if (!encrypted) {
        Log("%s: host policy file isn't encrypted.\n", kName);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    KeySafeUserRing *ring = NULL;
    if (!Obfuskey_GetKeyRing(path, &ring)) {
        Log("%s: could not create obf key ring.\n", kName);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    ret = DudoVmCfgUtil_ReadFile(*ctx, "/hostPolicies/", path, NULL, ring, FALSE);
    KeySafeUserRing_Destroy(ring);
    if (ret < 0) {
        Log("%s: unable to load host policy file: %d.\n", kName, ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

// Steps after the state exists: version, update, host quarantine, client libraries. *keep is
// false when the state is of no use.
PolicyError SetUpHostState(PolicyState *state, const char *libraryDir, bool *keep)
{
    static const char kName[] = "Policy_CreateStateAndLoadHostPolicies";
    *keep = true;
    PolicyError err = PolicyCheckVersion(state, NULL);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: failed version check: %d.\n", kName, err);
        return err;
    }
    if ((err = HandleHostPolicyUpdate(state)) != POLICY_ERROR_NONE) {
        Log("%s: error processing host policy update: %d.\n", kName, err);
        return err;
    }
    if ((err = PolicyCreateNQState(state->ctx, TRUE, &state->quarantine)) != POLICY_ERROR_NONE) {
        Log("%s: unable to create NQ state: %d.\n", kName, err);
        return err;
    }
    if (state->quarantine != NULL &&
        (state->quarantine->hash = PolicyHashQuarantinePolicies(state, kHostSubtree)) == NULL) {
        Log("%s: failed to hash HQ policies: %d.\n", kName, POLICY_ERROR_DUDO_FAILURE);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    if (state->quarantine == NULL) {
        int32 interval = 0;
        if (state->isServerManaged &&
            (err = Policy_GetUpdateInterval(state, &interval)) != POLICY_ERROR_NONE) {
            Log("%s: error getting update interval: %d.\n", kName, err);
            return err;
        }
        if (!state->isServerManaged || interval == 0) {
            *keep = false;
            return POLICY_ERROR_NONE;
        }
    }
    if (state->isServerManaged && !KoruSc_LoadLibraries(libraryDir)) {
        Log("%s: unable to initialize korusclib.\n", kName);
        return POLICY_ERROR_KORUSCLIB_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

}  // namespace

PolicyError Policy_CreateStateAndLoadHostPolicies(const char *libraryDir, PolicyState **out)
{
    static const char kName[] = "Policy_CreateStateAndLoadHostPolicies";
    if (out == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *out = NULL;
    char *path = PolicyGetHostPolicyFilePath();
    if (path == NULL || !File_Exists(path)) {
        free(path);
        return POLICY_ERROR_NONE;
    }
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    PolicyState *state = NULL;
    PolicyError err = LoadHostDatabase(path, &db, &ctx);
    if (err == POLICY_ERROR_NONE && (err = Policy_CreateState(ctx, "/hostPolicies/", libraryDir,
                                                              &state)) != POLICY_ERROR_NONE) {
        Log("%s: unable to create policy state: %d.\n", kName, err);
    }
    if (state != NULL) {
        state->db = db;  // the state holds the database's reference now
        db = NULL;
    }
    bool keep = false;
    if (err == POLICY_ERROR_NONE) {
        err = SetUpHostState(state, libraryDir, &keep);
    }
    if (err != POLICY_ERROR_NONE || !keep) {
        Policy_DestroyState(state);
        state = NULL;
    }
    if (ctx != NULL) {
        Dudo_FreeCtx(ctx);
    }
    if (db != NULL) {
        Dudo_ReleaseDb(db);
    }
    free(path);
    *out = state;
    return err;
}

PolicyError Policy_GetHostPolicyUpdateInterval(PolicyState *state, int32 *minutes)
{
    if (state == NULL || minutes == NULL) {
        Log("Policy_GetHostPolicyUpdateInterval: invalid arguments to function.\n");
        return POLICY_ERROR_INVALID_ARGS;
    }
    *minutes = 0;
    return state->isServerManaged ? Policy_GetUpdateInterval(state, minutes) : POLICY_ERROR_NONE;
}

/*
 * Refresh from the management server.
 */

PolicyError PolicyHandleServerErrorDuringHostPoliciesUpdate(PolicyState *state,
                                                            NetFilterDriver *hostFilter,
                                                            KoruScError serverError,
                                                            PolicyFilterChangedInfo *change,
                                                            Bool *notify)
{
    if (state == NULL || change == NULL) {
        Log("PolicyHandleServerErrorDuringHostPoliciesUpdate: invalid arguments to function.\n");
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (!PolicyServerIsUnreachableError(serverError)) {
        NetDetect_Log(
            "PolicyHandleServerErrorDuringHostPoliciesUpdate: (fatal) error "
            "communicating with the policy server: %d.\n",
            serverError);
        return POLICY_ERROR_KORUSCLIB_FAILURE;
    }
    if (state->quarantine == NULL || state->quarantine->current != NULL) {
        return POLICY_ERROR_NONE;
    }
    // Quarantine takes effect even while the server cannot be reached.
    return Policy_CheckForAndHandleZoneChangeForHQ(state, hostFilter, change, notify);
}

namespace {

const char kRefresh[] = "Policy_UpdateHostPolicies";

// Clears the stored session after the server refused it.
PolicyError DropSession(PolicyState *state)
{
    NetDetect_LogVerbose("%s: attempted to get policies with invalid session.\n", kRefresh);
    KoruSc_SessionClose(state->session);
    KoruSc_FreeSession(state->session);
    state->session = NULL;
    PolicyError err = Policy_SetProperties(state, PROP_SESSION, "", POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        NetDetect_Log("%s: error clearing session property: %d.\n", kRefresh, err);
    } else if ((err = PolicyWriteHostPolicyFile(state)) != POLICY_ERROR_NONE) {
        NetDetect_Log("%s: error writing out cleared policy file: %d.\n", kRefresh, err);
    }
    return err;
}

// A new session with the server, or the cached one while the server cannot be reached.
// *openAnswer: the answer to hand to the error handling when there is no usable session.
bool OpenSession(PolicyState *state, KoruScError *openAnswer)
{
    char *path = PolicyGetHostPolicyFilePath();
    char *slash = path != NULL ? strrchr(path, '/') : NULL;
    if (slash == NULL) {
        NetDetect_Log("%s: could not determine host policy file.\n", kRefresh);
        free(path);
        *openAnswer = KORUSC_FAILED_TO_CONNECT;
        return false;
    }
    *slash = '\0';
    PolicyError err = PolicyServerCreateSession(state, path);
    free(path);
    if (err != POLICY_ERROR_NONE) {
        NetDetect_LogVerbose("%s: could not create server session: %d.\n", kRefresh, err);
    }
    bool created = state->session != NULL;
    KoruScError answer = KORUSC_INVALID_SESSION;
    if (created) {
        KoruScProtocolVersion protocol = KORUSC_PROTOCOL_VERSION_10;
        answer = KoruSc_OpenSession(state->session, &protocol);
    }
    if (answer == KORUSC_OK) {
        return true;
    }
    if (PolicyServerIsUnreachableError(answer) || answer == KORUSC_INVALID_SESSION) {
        char *cached = NULL;
        Policy_GetProperties(state, PROP_SESSION, &cached, POLICY_PROP_END);
        KoruScSession *session = Empty(cached) ? NULL : KoruSc_SessionFromImportString(cached);
        if (Empty(cached)) {
            NetDetect_Log("%s: failed to retrieve cached session string.\n", kRefresh);
        } else if (session == NULL) {
            NetDetect_Log("%s: failed to import session.\n", kRefresh);
        }
        PolicyZeroFree(cached);
        if (session != NULL) {
            KoruSc_FreeSession(state->session);
            state->session = session;
            return true;
        }
    } else if (created) {
        return true;
    }
    NetDetect_LogVerbose("%s: could not open server session (may or may not be fatal): %d.\n",
                         kRefresh, answer);
    KoruSc_FreeSession(state->session);
    state->session = NULL;
    *openAnswer = answer;
    return false;
}

// Stores the session's import string and asks for the host policies.
PolicyError RetrieveWithNewSession(PolicyState *state, char **text, KoruScError *answer)
{
    char *exported = KoruSc_SessionToImportString(state->session);
    if (exported == NULL) {
        NetDetect_Log("%s: could not export server session.\n", kRefresh);
        return POLICY_ERROR_KORUSCLIB_FAILURE;
    }
    PolicyError err = Policy_SetProperties(state, PROP_SESSION, exported, POLICY_PROP_END);
    PolicyZeroFree(exported);
    if (err != POLICY_ERROR_NONE) {
        NetDetect_Log("%s: could not set exported session: %d.\n", kRefresh, err);
        return err;
    }
    if ((err = PolicyWriteHostPolicyFile(state)) != POLICY_ERROR_NONE) {
        NetDetect_Log("%s: error writing out policy file with new session: %d.\n", kRefresh, err);
        return err;
    }
    char *master = NULL;
    Policy_GetProperties(state, PROP_MASTER_ID, &master, POLICY_PROP_END);
    *answer = KoruSc_PolicyRetrieveHostOnly(state->session, master, text);
    free(master);
    if (*answer != KORUSC_OK) {
        NetDetect_LogVerbose(
            "%s: could not retrieve policies from server (may or may not be "
            "fatal): %d.\n",
            kRefresh, *answer);
    }
    return POLICY_ERROR_NONE;
}

// The server's text replaces the policy set.
PolicyError StorePolicySet(PolicyState *state, char *text)
{
    if (Empty(text)) {
        NetDetect_Log("%s: got empty host policy set back from server.\n", kRefresh);
        return POLICY_ERROR_INVALID_DATA;
    }
    NetDetect_LogVerbose("%s: got some policies from the server.\n", kRefresh);
    Dictionary *dict = Dictionary_Create();
    PolicyError err = POLICY_ERROR_NONE;
    DudoRet ret;
    if (!Dictionary_LoadFromBufferWithDefaultEncoding(dict, text, 0, FALSE,
                                                      STRING_ENCODING_DEFAULT)) {
        Msg_Reset(FALSE);
        NetDetect_Log("%s: error loading policies into dictionary.\n", kRefresh);
        err = POLICY_ERROR_INVALID_DATA;
    } else if ((ret = Dudo_Unset(state->ctx, "/hostPolicies/policySet/")) < 0) {
        NetDetect_Log("%s: error unsetting host policies in DUDO: %d.\n", kRefresh, ret);
        err = POLICY_ERROR_DUDO_FAILURE;
    } else if ((ret = DudoVmCfgUtil_ReadDict(state->ctx, dict, "/hostPolicies/policySet/", FALSE)) <
               0) {
        NetDetect_Log("%s: error loading policies into DUDO: %d.\n", kRefresh, ret);
        err = POLICY_ERROR_DUDO_FAILURE;
    } else if ((err = PolicyWriteHostPolicyFile(state)) != POLICY_ERROR_NONE) {
        NetDetect_Log("%s: error writing out host policy file: %d.\n", kRefresh, err);
    }
    Dictionary_Free(dict);
    return err;
}

// Rebuilds the host quarantine when its policies changed, and applies it.
PolicyError ApplyHostQuarantine(PolicyState *state, NetFilterDriver *hostFilter,
                                PolicyFilterChangedInfo *change, Bool *notify)
{
    char *hash = PolicyHashQuarantinePolicies(state, kHostSubtree);
    if (hash == NULL) {
        NetDetect_Log("%s: failed to hash HQ policies: %d.\n", kRefresh, POLICY_ERROR_DUDO_FAILURE);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    PolicyNQState *old = state->quarantine;
    if (old != NULL && old->hash != NULL && strcasecmp(old->hash, hash) == 0 &&
        old->current != NULL) {
        NetDetect_LogVerbose("%s: HQ policy does not differ from current HQ policy set.\n",
                             kRefresh);
        free(hash);
        return POLICY_ERROR_NONE;
    }
    if (old != NULL && (old->hash == NULL || strcasecmp(old->hash, hash) != 0)) {
        NetDetect_LogChange("%s: got new HQ policies.\n", kRefresh);
    }
    PolicyNQState *fresh = NULL;
    PolicyError err = PolicyCreateNQState(state->ctx, TRUE, &fresh);
    if (err != POLICY_ERROR_NONE) {
        NetDetect_Log("%s: unable to create NQ state: %d.\n", kRefresh, err);
        free(hash);
        return err;
    }
    PolicyDestroyNQState(old);
    state->quarantine = fresh;
    if (fresh == NULL) {
        free(hash);
        if (old == NULL) {
            return POLICY_ERROR_NONE;
        }
        NetDetect_LogChange("%s: HQ disabled.\n", kRefresh);
        if (notify != NULL) {
            *notify = TRUE;
        }
        NetFilter_ClearHostFilter();
        return POLICY_ERROR_NONE;
    }
    fresh->hash = hash;
    Policy_UpdateLogLevelForHQ(state, hostFilter);
    err = Policy_CheckForAndHandleZoneChangeForHQ(state, hostFilter, change, notify);
    if (err != POLICY_ERROR_NONE && err != POLICY_ERROR_TIMEOUT) {
        NetDetect_Log("%s: error doing new state zone detection: %d.\n", kRefresh, err);
    } else if (notify != NULL && *notify) {
        NetDetect_LogVerbose("%s: HQ notification needed.\n", kRefresh);
    }
    return err;
}

}  // namespace

PolicyError Policy_UpdateHostPolicies(PolicyState *state, NetFilterDriver *hostFilter,
                                      PolicyFilterChangedInfo *change, Bool *notify)
{
    if (notify != NULL) {
        *notify = FALSE;
    }
    if (state == NULL || hostFilter == NULL || change == NULL) {
        Log("%s: invalid arguments to function.\n", kRefresh);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *master = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_MASTER_ID, &master, POLICY_PROP_END);
    bool hasMaster = !Empty(master);
    free(master);
    if (err != POLICY_ERROR_NONE) {
        NetDetect_Log("%s: error getting master ID: %d.\n", kRefresh, err);
        return err;
    }
    if (!state->isServerManaged) {
        NetDetect_Log("%s: this function should not be called unless a server is in use.\n",
                      kRefresh);
        return POLICY_ERROR_INVALID_DATA;
    }
    if (!hasMaster) {
        NetDetect_Log("%s: missing the master ID.\n", kRefresh);
        return POLICY_ERROR_INVALID_DATA;
    }
    char *text = NULL;
    KoruScError answer = KORUSC_INVALID_SESSION;
    if (state->session != NULL) {
        char *id = NULL;
        Policy_GetProperties(state, PROP_MASTER_ID, &id, POLICY_PROP_END);
        answer = KoruSc_PolicyRetrieveHostOnly(state->session, id, &text);
        free(id);
        if (answer == KORUSC_INVALID_SESSION) {
            DropSession(state);
        } else if (answer != KORUSC_OK) {
            NetDetect_LogVerbose(
                "%s: could not get new policies with current session (may or may "
                "not be fatal): %d.\n",
                kRefresh, answer);
            return PolicyHandleServerErrorDuringHostPoliciesUpdate(state, hostFilter, answer,
                                                                   change, notify);
        }
    }
    if (answer != KORUSC_OK) {
        KoruScError openAnswer = KORUSC_OK;
        if (!OpenSession(state, &openAnswer)) {
            return PolicyHandleServerErrorDuringHostPoliciesUpdate(state, hostFilter, openAnswer,
                                                                   change, notify);
        }
        if ((err = RetrieveWithNewSession(state, &text, &answer)) != POLICY_ERROR_NONE) {
            return err;
        }
        if (answer != KORUSC_OK) {
            return PolicyHandleServerErrorDuringHostPoliciesUpdate(state, hostFilter, answer,
                                                                   change, notify);
        }
    }
    err = StorePolicySet(state, text);
    free(text);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    return ApplyHostQuarantine(state, hostFilter, change, notify);
}

/*
 * Checks of managed VMs and flags for the interface.
 */

Bool Policy_HostShowApplianceControls(Bool fallbackInverse)
{
    bool present = false;
    Dictionary *dict = LoadHostFile(&present);
    if (dict == NULL) {
        return !fallbackInverse;
    }
    Bool show = Dict_GetLong(dict, 0, "policySet.showApplianceControls") == 1;
    Dictionary_Free(dict);
    return show;
}

Bool Policy_HostAllowsVMs(void)
{
    bool present = false;
    Dictionary *dict = LoadHostFile(&present);
    if (dict == NULL) {
        return TRUE;
    }
    Bool allow = Dict_GetLong(dict, 1, "policySet.allowVMs") == 1;
    Dictionary_Free(dict);
    return allow;
}

PolicyError Policy_CheckCreatorID(PolicyState *vmState, Bool *allowed)
{
    static const char kName[] = "Policy_CheckCreatorID";
    if (vmState == NULL || allowed == NULL) {
        Log("%s: Invalid args.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *allowed = TRUE;
    bool present = false;
    Dictionary *dict = LoadHostFile(&present);
    char *required =
        dict != NULL ? Dict_GetString(dict, NULL, "policySet.requiredCreatorID") : NULL;
    Dictionary_Free(dict);
    if (Empty(required)) {
        free(required);
        return POLICY_ERROR_NONE;
    }
    *allowed = FALSE;
    char *creator = NULL;
    char *policyPath = NULL;
    char *computed = NULL;
    PolicyError err = Policy_GetProperties(vmState, PROP_CREATOR_ID, &creator, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not get KORU creator ID string: %d.\n", kName, err);
    } else if (!KORU_GetPath(KORU_PATH_POLICY, &policyPath)) {
        Log("%s: Could not get the current managed VM's policy file.\n", kName);
        err = POLICY_ERROR_INVALID_ARGS;
    } else if ((err = Policy_ComputeCreatorID(policyPath, required, &computed)) !=
               POLICY_ERROR_NONE) {
        Log("%s: Could not compute required creator ID: %d.\n", kName, err);
    } else {
        *allowed =
            Policy_CompareObfuscatedStrings(computed, creator != NULL ? creator : "", policyPath);
    }
    free(computed);
    free(policyPath);
    free(creator);
    free(required);
    return err;
}

PolicyError Policy_CheckHostPolicyRequirement(PolicyState *vmState, Bool *allowed)
{
    static const char kName[] = "Policy_CheckHostPolicyRequirement";
    if (vmState == NULL || allowed == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *allowed = FALSE;
    uint8 preview = 0;
    char *required = NULL;
    PolicyError err = Policy_GetProperties(vmState, PROP_PREVIEW, &preview,
                                           PROP_REQUIRED_HOST_POLICIES, &required, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting properties: %d.\n", kName, err);
        return err;
    }
    if (preview || Empty(required)) {
        *allowed = TRUE;
        free(required);
        return POLICY_ERROR_NONE;
    }
    bool present = false;
    Dictionary *dict = LoadHostFile(&present);
    if (dict == NULL && present) {
        Log("%s: error loading host policy file.\n", kName);
    }
    char *id = dict != NULL ? Dict_GetString(dict, NULL, "policySet.hostPoliciesID") : NULL;
    *allowed = !Empty(id) && strcasecmp(id, required) == 0;
    free(id);
    free(required);
    Dictionary_Free(dict);
    return POLICY_ERROR_NONE;
}
