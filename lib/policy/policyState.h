// The policy engine's handle on the policies of one managed VM (or of the host), the typed
// property table over its DUDO subtree, and the result codes of every policy operation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dudolib.h"
#include "koruscSession.h"
#include "vm_basic_types.h"

enum PolicyError : int32_t {
    POLICY_ERROR_NONE = 0,
    POLICY_ERROR_DUDO_FAILURE = 1,
    POLICY_ERROR_LDAP_FAILURE = 2,
    POLICY_ERROR_LDAP_INVALID_DATA = 3,
    POLICY_ERROR_HTTP_FAILURE = 4,
    POLICY_ERROR_HTTP_INVALID_DATA = 5,
    POLICY_ERROR_SCRIPT_FAILURE = 6,
    POLICY_ERROR_SCRIPT_INVALID_OUTPUT = 7,
    POLICY_ERROR_SIG_FAILURE = 8,
    POLICY_ERROR_CRYPTO_FAILURE = 9,
    POLICY_ERROR_OUT_OF_MEMORY = 10,
    POLICY_ERROR_NQ_NOT_INITIALIZED = 11,
    POLICY_ERROR_NOT_IMPLEMENTED = 12,
    POLICY_ERROR_POLL_FAILURE = 13,
    POLICY_ERROR_TIMEOUT = 14,
    POLICY_ERROR_INVALID_ARGS = 15,
    POLICY_ERROR_INVALID_DATA = 16,
    POLICY_ERROR_FILE_FAILURE = 17,
    POLICY_ERROR_REENTER_AUTH = 18,
    POLICY_ERROR_KORUSCLIB_FAILURE = 19,
    POLICY_ERROR_INVALID_SESSION = 20,
    POLICY_ERROR_INSTANCE_REVOKED = 21,
    POLICY_ERROR_SHUTDOWN_GUEST = 25,
    POLICY_ERROR_MUST_CHANGE_PASSWORD = 26,
    POLICY_ERROR_SERVER_UNAVAILABLE = 27,
    POLICY_ERROR_SNAPSHOT_CONSOLIDATE = 28,
    POLICY_ERROR_AUTH_LOCKOUT = 29,
    POLICY_ERROR_CERTIFICATE_FAILURE = 30,
    POLICY_ERROR_NEED_ORIGINAL_PASSWORD = 31,
    POLICY_ERROR_REQUEST_PENDING = 32,
};

enum PolicyPropertyType {
    POLICY_PROP_STRING = 1,
    POLICY_PROP_INT = 2,
    POLICY_PROP_INT64 = 3,
    POLICY_PROP_BOOL = 4,
    POLICY_PROP_BINARY = 5,
};

// Ids run from 0 to 158 with gaps; any id from POLICY_PROP_END up ends a property list.
enum { POLICY_PROP_END = 159 };

struct PolicyQuarantineState;

struct PolicyState {
    DudoDbH db;           // only the host-policy state holds one (a reference)
    DudoCtxH ctx;         // a clone of the caller's context, current path basePath
    char *basePath;       // absolute, ending in "/"
    uint8 isServerManaged;
    KoruScSession *session;
    PolicyQuarantineState *quarantine;
};

// One row of the property table; an id without a row has a NULL path.
struct PolicyProperty {
    PolicyPropertyType type;
    const char *path;  // relative to the base path
};
const PolicyProperty *Policy_GetPropertyInfo(int id);

PolicyError Policy_CreateState(DudoCtxH ctx, const char *basePath, const char *libraryDir,
                               PolicyState **state);
PolicyError PolicyCloneState(const PolicyState *state, PolicyState **copy);
PolicyError Policy_DestroyState(PolicyState *state);

// Pairs of id and output address, ended by POLICY_PROP_END: char ** (caller frees, NULL when
// unset), int32 *, int64 *, uint8 *, and for a binary id void ** then size_t * (caller frees).
PolicyError Policy_GetProperties(PolicyState *state, ...);
// Pairs of id and value, ended by POLICY_PROP_END: const char *, int32, int64, int (a byte),
// and for a binary id const void * then size_t. Returns the first failed write's value.
PolicyError Policy_SetProperties(PolicyState *state, ...);

// Property 17 in minutes; -1: never ask the server.
PolicyError Policy_GetUpdateInterval(PolicyState *state, int32 *minutes);

// Typed values at a path relative to the base path: the default when unset or unreadable.
char *PolicyDudoGetString(PolicyState *state, const char *defaultValue, const char *path);
int32 PolicyDudoGetInt(PolicyState *state, int32 defaultValue, const char *path);
int64 PolicyDudoGetInt64(PolicyState *state, int64 defaultValue, const char *path);
Bool PolicyDudoGetBool(PolicyState *state, Bool defaultValue, const char *path);
// A new buffer (caller frees) or NULL with *length 0.
void *PolicyDudoGetBinary(PolicyState *state, size_t *length, const char *path);
// 0, or -1 when DUDO refuses the write.
int PolicyDudoSetString(PolicyState *state, const char *value, const char *path);
int PolicyDudoSetInt(PolicyState *state, int32 value, const char *path);
int PolicyDudoSetInt64(PolicyState *state, int64 value, const char *path);
int PolicyDudoSetBool(PolicyState *state, Bool value, const char *path);
int PolicyDudoSetBinary(PolicyState *state, const void *data, size_t length, const char *path);
