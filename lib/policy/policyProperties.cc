// The policy property table and the typed accessors over a state's DUDO subtree.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "policyState.h"
#include "utilMem.h"

namespace {

constexpr PolicyPropertyType STR = POLICY_PROP_STRING;
constexpr PolicyPropertyType INT = POLICY_PROP_INT;
constexpr PolicyPropertyType I64 = POLICY_PROP_INT64;
constexpr PolicyPropertyType BOOL = POLICY_PROP_BOOL;

// Indexed by id; rows without a path are gaps in the numbering.
const PolicyProperty kProperties[POLICY_PROP_END] = {
    /*   0 */ {STR, "header/support/mvmtid"},
    /*   1 */ {STR, "metadata/packageid"},
    /*   2 */ {STR, "metadata/instanceid"},
    /*   3 */ {},
    /*   4 */ {},
    /*   5 */ {},
    /*   6 */ {},
    /*   7 */ {},
    /*   8 */ {STR, "pkgSettings/pkgCrypto"},
    /*   9 */ {STR, "pkgSettings/runtimeCrypto"},
    /*  10 */ {},
    /*  11 */ {STR, "metadata/currentAuthentication/auth"},
    /*  12 */ {STR, "policySet/authentication/auth"},
    /*  13 */ {STR, "header/policyServer/hostname"},
    /*  14 */ {INT, "header/policyServer/port"},
    /*  15 */ {BOOL, "header/policyServer/secure"},
    /*  16 */ {BOOL, "header/policyServer/useServer"},
    /*  17 */ {INT, "policySet/updateFrequency"},
    /*  18 */ {BOOL, "metadata/revoked"},
    /*  19 */ {},
    /*  20 */ {},
    /*  21 */ {},
    /*  22 */ {},
    /*  23 */ {},
    /*  24 */ {},
    /*  25 */ {},
    /*  26 */ {},
    /*  27 */ {},
    /*  28 */ {STR, "policySet/authentication/recovery/recoveryKey"},
    /*  29 */ {BOOL, "policySet/authentication/recovery/useRecovery"},
    /*  30 */ {BOOL, "metadata/currentAuthentication/recovery/useRecovery"},
    /*  31 */ {STR, "metadata/currentAuthentication/recovery/recoveryKey"},
    /*  32 */ {STR, "metadata/session"},
    /*  33 */ {STR, "policySet/authentication/auth/script/linux/prefix"},
    /*  34 */ {STR, "policySet/authentication/auth/script/windows/prefix"},
    /*  35 */ {STR, "policySet/authentication/auth/script/linux/path"},
    /*  36 */ {STR, "policySet/authentication/auth/script/windows/path"},
    /*  37 */ {STR, "policySet/authentication/auth/script/linux/suffix"},
    /*  38 */ {STR, "policySet/authentication/auth/script/windows/suffix"},
    /*  39 */ {INT, "policySet/authentication/auth/script/linux/timeout"},
    /*  40 */ {INT, "policySet/authentication/auth/script/windows/timeout"},
    /*  41 */ {STR, "metadata/currentAuthentication/auth/script/linux/prefix"},
    /*  42 */ {STR, "metadata/currentAuthentication/auth/script/windows/prefix"},
    /*  43 */ {STR, "metadata/currentAuthentication/auth/script/linux/path"},
    /*  44 */ {STR, "metadata/currentAuthentication/auth/script/windows/path"},
    /*  45 */ {STR, "metadata/currentAuthentication/auth/script/linux/suffix"},
    /*  46 */ {STR, "metadata/currentAuthentication/auth/script/windows/suffix"},
    /*  47 */ {INT, "metadata/currentAuthentication/auth/script/linux/timeout"},
    /*  48 */ {INT, "metadata/currentAuthentication/auth/script/windows/timeout"},
    /*  49 */ {},
    /*  50 */ {BOOL, "metadata/needsRuntimeCryptoSetup"},
    /*  51 */ {BOOL, "metadata/needsPolicyUpdate"},
    /*  52 */ {STR, "metadata/goofyCryptoSupport/authWithNoEnc"},
    /*  53 */ {STR, "metadata/goofyCryptoSupport/pocketKORUDeployChallenge"},
    /*  54 */ {STR, "metadata/goofyCryptoSupport/pocketKORUDeploySafe"},
    /*  55 */ {STR, "metadata/goofyCryptoSupport/encWithNoAuth"},
    /*  56 */ {BOOL, "metadata/serverConnected"},
    /*  57 */ {STR, "metadata/cache/instanceData"},
    /*  58 */ {},
    /*  59 */ {},
    /*  60 */ {},
    /*  61 */ {},
    /*  62 */ {},
    /*  63 */ {BOOL, "policySet/guestinfoScript/enabled"},
    /*  64 */ {STR, "policySet/guestinfoScript/linux/prefix"},
    /*  65 */ {STR, "policySet/guestinfoScript/linux/path"},
    /*  66 */ {STR, "policySet/guestinfoScript/linux/suffix"},
    /*  67 */ {INT, "policySet/guestinfoScript/linux/timeout"},
    /*  68 */ {BOOL, "policySet/poweronHook/enabled"},
    /*  69 */ {STR, "policySet/poweronHook/linux/prefix"},
    /*  70 */ {STR, "policySet/poweronHook/linux/path"},
    /*  71 */ {STR, "policySet/poweronHook/linux/suffix"},
    /*  72 */ {INT, "policySet/poweronHook/linux/timeout"},
    /*  73 */ {BOOL, "policySet/poweroffHook/enabled"},
    /*  74 */ {STR, "policySet/poweroffHook/linux/prefix"},
    /*  75 */ {STR, "policySet/poweroffHook/linux/path"},
    /*  76 */ {STR, "policySet/poweroffHook/linux/suffix"},
    /*  77 */ {INT, "policySet/poweroffHook/linux/timeout"},
    /*  78 */ {INT, "metadata/revertToInstalledSnapshotUID"},
    /*  79 */ {INT, "metadata/droverSnapshotUID"},
    /*  80 */ {INT, "metadata/postDiskSetupSnapshotUID"},
    /*  81 */ {INT, "policySet/authentication/auth/password/passwordPolicy/minLength"},
    /*  82 */ {BOOL, "policySet/authentication/auth/password/passwordPolicy/complexity"},
    /*  83 */ {BOOL, "policySet/authentication/auth/password/passwordPolicy/requireUpperAZ"},
    /*  84 */ {BOOL, "policySet/authentication/auth/password/passwordPolicy/requireLoweraz"},
    /*  85 */ {BOOL, "policySet/authentication/auth/password/passwordPolicy/require09"},
    /*  86 */ {BOOL, "policySet/authentication/auth/password/passwordPolicy/requireSymbols"},
    /*  87 */ {INT, "../../../rux/cfgState/val/managedUpdate/custom/value"},
    /*  88 */ {STR, "policySet/signatureChecking"},
    /*  89 */ {BOOL, "pkgSettings/revertToInstall"},
    /*  90 */ {BOOL, "metadata/previewDeployment"},
    /*  91 */ {BOOL, "metadata/policiesFinalized"},
    /*  92 */ {BOOL, "header/support/mvdiKORU"},
    /*  93 */ {BOOL, "header/support/pocketKORU"},
    /*  94 */ {BOOL, "metadata/currentAuthentication/hasPocketKORUDeploymentPassword"},
    /*  95 */ {BOOL, "policySet/guestQuarantine/enableDhcpDomain"},
    /*  96 */ {BOOL, "policySet/hostQuarantine/enableDhcpDomain"},
    /*  97 */ {STR, "metadata/hostQuarantine/logLevel"},
    /*  98 */ {STR, "metadata/guestQuarantine/logLevel"},
    /*  99 */ {BOOL, "policySet/hostQuarantine/enabled"},
    /* 100 */ {BOOL, "policySet/guestQuarantine/enabled"},
    /* 101 */ {I64, "metadata/spaceNeededToDeploy"},
    /* 102 */ {INT, "policySet/guestQuarantine/disconnectTimeWhenSwitching"},
    /* 103 */ {BOOL, "../../policyEffect/guestQuarantine/blockingTraffic"},
    /* 104 */ {STR, "../../policyEffect/guestQuarantine/currentZone"},
    /* 105 */ {BOOL, "../../policyEffect/guestQuarantine/outOfCompliance"},
    /* 106 */ {INT, "header/support/version"},
    /* 107 */ {INT, "policySet/version"},
    /* 108 */ {},
    /* 109 */ {BOOL, "metadata/compressed"},
    /* 110 */ {STR, "pkgSettings/deployedDiskFormat"},
    /* 111 */ {BOOL, "policySet/hotFix/enabled"},
    /* 112 */ {STR, "header/support/masterName/"},
    /* 113 */ {BOOL, "../../policyEffect/failedPasswordAuth/"},
    /* 114 */ {STR, "pkgSettings/customEULA/path"},
    /* 115 */ {STR, "header/policyServer/certHash"},
    /* 116 */ {BOOL, "metadata/needsMACSetup"},
    /* 117 */ {BOOL, "policySet/authentication/auth/password/lockout/enabled"},
    /* 118 */ {INT, "policySet/authentication/auth/password/lockout/threshold"},
    /* 119 */ {INT, "policySet/authentication/auth/password/lockout/duration"},
    /* 120 */ {BOOL, "metadata/authLockout/blocked"},
    /* 121 */ {INT, "metadata/authLockout/wrongAttempts"},
    /* 122 */ {I64, "metadata/authLockout/lockoutTime"},
    /* 123 */ {STR, "policySet/runtimePreferences/pocketKORUSessionOp"},
    /* 124 */ {},
    /* 125 */ {},
    /* 126 */ {STR, "policySet/policyServer/hostname"},
    /* 127 */ {INT, "policySet/policyServer/port"},
    /* 128 */ {BOOL, "policySet/policyServer/secure"},
    /* 129 */ {BOOL, "policySet/policyServer/useServer"},
    /* 130 */ {STR, "policySet/policyServer/certHash"},
    /* 131 */ {STR, "metadata/lastADUser"},
    /* 132 */ {STR, "metadata/lastADDomain"},
    /* 133 */ {BOOL, "../../policyEffect/needsPWChange/"},
    /* 134 */ {BOOL, "metadata/needsUpgrade"},
    /* 135 */ {BOOL, "../../policyEffect/needsFirstTimePW/"},
    /* 136 */ {BOOL, "../../policyEffect/legacyPassword/"},
    /* 137 */ {BOOL, "../../policyEffect/passwordReset/"},
    /* 138 */ {STR, "metadata/imgCustData/resolvedComputerName"},
    /* 139 */ {STR, "metadata/imgCustData/resolvedMACAddress"},
    /* 140 */ {STR, "metadata/imgCustData/resolvedOwnerName"},
    /* 141 */ {STR, "../../../guest/guestInfo/config/ip/"},
    /* 142 */ {STR, "../../../guest/guestInfo/config/dnsName/"},
    /* 143 */ {STR, "metadata/reportedGuestIp"},
    /* 144 */ {STR, "metadata/reportedMAC"},
    /* 145 */ {STR, "metadata/reportedName"},
    /* 146 */ {STR, "policySet/creatorID/"},
    /* 147 */ {STR, "policySet/clientVersion/drover/"},
    /* 148 */ {},
    /* 149 */ {},
    /* 150 */ {STR, "policySet/requiredHostPoliciesID/"},
    /* 151 */ {BOOL, "metadata/imgCustData/vistaGuest/"},
    /* 152 */ {INT, "metadata/requestedTime/"},
    /* 153 */ {BOOL, "metadata/requestCanDefer/"},
    /* 154 */ {INT, "policySet/targetReplicationFrequency/"},
    /* 155 */ {BOOL, "policySet/userDeferrableReplication/"},
    /* 156 */ {STR, "policySet/disksReplicated/"},
    /* 157 */ {BOOL, "policySet/destroyOnInvalidSession/"},
    /* 158 */ {BOOL, "policySet/destroyOnCheckin/"},
};

bool IsSet(PolicyState *state, const char *path)
{
    return Dudo_IsUnset(state->ctx, path) == 0;
}

}  // namespace

const PolicyProperty *Policy_GetPropertyInfo(int id)
{
    if (id < 0 || id >= POLICY_PROP_END || kProperties[id].path == NULL) {
        return NULL;
    }
    return &kProperties[id];
}

char *PolicyDudoGetString(PolicyState *state, const char *defaultValue, const char *path)
{
    char *value = NULL;
    if (IsSet(state, path) && Dudo_AllocGet(state->ctx, NULL, path, &value) >= 0 &&
        value != NULL) {
        return value;
    }
    free(value);
    return defaultValue != NULL ? Util_SafeStrdup(defaultValue) : NULL;
}

int32 PolicyDudoGetInt(PolicyState *state, int32 defaultValue, const char *path)
{
    int32 value;
    return IsSet(state, path) && Dudo_GetInt(state->ctx, path, &value) >= 0 ? value
                                                                            : defaultValue;
}

int64 PolicyDudoGetInt64(PolicyState *state, int64 defaultValue, const char *path)
{
    int64 value;
    return IsSet(state, path) && Dudo_GetInt64(state->ctx, path, &value) >= 0 ? value
                                                                              : defaultValue;
}

Bool PolicyDudoGetBool(PolicyState *state, Bool defaultValue, const char *path)
{
    Bool value;
    return IsSet(state, path) && Dudo_GetBool(state->ctx, path, &value) >= 0 ? value
                                                                             : defaultValue;
}

void *PolicyDudoGetBinary(PolicyState *state, size_t *length, const char *path)
{
    *length = 0;
    if (!IsSet(state, path)) {
        return NULL;
    }
    size_t size = 0;
    uint8 probe;
    DudoRet ret = Dudo_GetBinary(state->ctx, path, &probe, &size);
    if (ret == DUDO_S_OK) {
        return NULL;  // empty
    }
    if (ret != DUDO_E_BUFFER_TOO_SMALL) {
        return NULL;
    }
    void *data = Util_SafeMalloc(size);
    if (Dudo_GetBinary(state->ctx, path, data, &size) != DUDO_S_OK) {
        free(data);
        return NULL;
    }
    *length = size;
    return data;
}

static int SetResult(DudoRet ret)
{
    return ret < 0 ? -1 : 0;
}

int PolicyDudoSetString(PolicyState *state, const char *value, const char *path)
{
    return SetResult(Dudo_Set(state->ctx, path, value));
}

int PolicyDudoSetInt(PolicyState *state, int32 value, const char *path)
{
    return SetResult(Dudo_SetInt(state->ctx, path, value));
}

int PolicyDudoSetInt64(PolicyState *state, int64 value, const char *path)
{
    return SetResult(Dudo_SetInt64(state->ctx, path, value));
}

int PolicyDudoSetBool(PolicyState *state, Bool value, const char *path)
{
    return SetResult(Dudo_SetBool(state->ctx, path, value));
}

int PolicyDudoSetBinary(PolicyState *state, const void *data, size_t length, const char *path)
{
    return SetResult(Dudo_SetBinary(state->ctx, path, data, length));
}

// Reads one property into the output(s) taken from the list.
static bool GetOne(PolicyState *state, const PolicyProperty *prop, va_list *args)
{
    switch (prop->type) {
    case POLICY_PROP_STRING: {
        char **out = va_arg(*args, char **);
        if (out == NULL) return false;
        *out = PolicyDudoGetString(state, NULL, prop->path);
        return true;
    }
    case POLICY_PROP_INT: {
        int32 *out = va_arg(*args, int32 *);
        if (out == NULL) return false;
        *out = PolicyDudoGetInt(state, 0, prop->path);
        return true;
    }
    case POLICY_PROP_INT64: {
        int64 *out = va_arg(*args, int64 *);
        if (out == NULL) return false;
        *out = PolicyDudoGetInt64(state, 0, prop->path);
        return true;
    }
    case POLICY_PROP_BOOL: {
        uint8 *out = va_arg(*args, uint8 *);
        if (out == NULL) return false;
        *out = PolicyDudoGetBool(state, FALSE, prop->path) ? 1 : 0;
        return true;
    }
    case POLICY_PROP_BINARY: {
        void **data = va_arg(*args, void **);
        size_t *length = va_arg(*args, size_t *);
        if (data == NULL || length == NULL) return false;
        *data = PolicyDudoGetBinary(state, length, prop->path);
        return true;
    }
    }
    return false;
}

static int SetOne(PolicyState *state, const PolicyProperty *prop, va_list *args)
{
    switch (prop->type) {
    case POLICY_PROP_STRING:
        return PolicyDudoSetString(state, va_arg(*args, const char *), prop->path);
    case POLICY_PROP_INT:
        return PolicyDudoSetInt(state, va_arg(*args, int32), prop->path);
    case POLICY_PROP_INT64:
        return PolicyDudoSetInt64(state, va_arg(*args, int64), prop->path);
    case POLICY_PROP_BOOL:
        return PolicyDudoSetBool(state, (uint8)va_arg(*args, int) != 0, prop->path);
    case POLICY_PROP_BINARY: {
        const void *data = va_arg(*args, const void *);
        return PolicyDudoSetBinary(state, data, va_arg(*args, size_t), prop->path);
    }
    }
    return -1;
}

PolicyError Policy_GetProperties(PolicyState *state, ...)
{
    if (state == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    va_list args;
    va_start(args, state);
    PolicyError result = POLICY_ERROR_NONE;
    for (int id = va_arg(args, int); id < POLICY_PROP_END; id = va_arg(args, int)) {
        const PolicyProperty *prop = Policy_GetPropertyInfo(id);
        // An id without a row cannot say how many arguments it takes: the list is unusable.
        if (prop == NULL || !GetOne(state, prop, &args)) {
            result = POLICY_ERROR_INVALID_ARGS;
            break;
        }
    }
    va_end(args);
    return result;
}

PolicyError Policy_SetProperties(PolicyState *state, ...)
{
    if (state == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    va_list args;
    va_start(args, state);
    int result = 0;
    for (int id = va_arg(args, int); id < POLICY_PROP_END; id = va_arg(args, int)) {
        const PolicyProperty *prop = Policy_GetPropertyInfo(id);
        if (prop == NULL) {
            result = POLICY_ERROR_INVALID_ARGS;
            break;
        }
        result = SetOne(state, prop, &args);
        if (result != 0) {
            break;
        }
    }
    va_end(args);
    return (PolicyError)result;
}

PolicyError Policy_GetUpdateInterval(PolicyState *state, int32 *minutes)
{
    if (state == NULL || minutes == NULL) {
        Log("%s: invalid arguments to function.\n", "Policy_GetUpdateInterval");
        return POLICY_ERROR_INVALID_ARGS;
    }
    return Policy_GetProperties(state, 17, minutes, POLICY_PROP_END);
}
