// The small questions asked before and while a managed VM runs: device and USB rules, build
// version, finalisation, revocation, policy-file ownership, the creator id.
#pragma once

#include <stdint.h>

#include "policyImgCust.h"
#include "policyState.h"
#include "vm_basic_types.h"

enum PolicyPocketKORUSessionOp : int32_t {
    POLICY_POCKETKORU_SESSION_OP_USER = 0,
    POLICY_POCKETKORU_SESSION_OP_COMMIT = 1,
    POLICY_POCKETKORU_SESSION_OP_KEEP = 2,
    POLICY_POCKETKORU_SESSION_OP_DISCARD = 3,
};

// The device's allow rule; TRUE when unset or unreadable.
PolicyError Policy_IsDeviceAllowed(PolicyState *state, const char *device, Bool *allow);
PolicyError Policy_GetDeviceAccessInfo(PolicyState *state, const char *device,
                                       Bool *lastConnected, Bool *lastAccess);
// Write failures are ignored.
PolicyError Policy_SetDeviceAccessInfo(PolicyState *state, const char *device,
                                       Bool lastConnected, Bool lastAccess);
// idPair: vendor id in the high 16 bits, product id in the low 16; unused is not read.
// 1 when a rule cannot be read.
PolicyError Policy_CheckUsbDeviceAccess(PolicyState *state, uint32 idPair, uint32 unused,
                                        uint32 familyMask, Bool *allow);
// The agreement file's path, or NULL.
PolicyError Policy_CheckCustomEULA(PolicyState *state, char **path);
// FALSE, with the required version (caller frees), when this build is older.
Bool Policy_CheckClientVersion(PolicyState *state, char **requiredVersion);
PolicyError Policy_CheckFinalization(PolicyState *state, Bool *finalized);
PolicyError Policy_AllowHotfixRequest(PolicyState *state, const void *unused, Bool *allow);
PolicyError Policy_CheckForPolicyFileSpliceAttack(PolicyState *state, const char *configUid,
                                                  Bool *match);
Bool Policy_CheckNotRevoked(PolicyState *state);
Bool Policy_CheckKeyboardFilter(PolicyState *state);
Bool Policy_IsThinPrintEnabled(PolicyState *state);
PolicyError Policy_GetPocketKORUSessionOp(PolicyState *state, PolicyPocketKORUSessionOp *op);
// The guest's address, DNS name and the MAC of the card carrying the address (new record:
// Policy_ImcFreeGuestInfo, then free()).
PolicyError PolicyGetGuestInfo(PolicyState *state, PolicyGuestInfo **info);

// Base64 of the master id and creator text, encrypted under the policy file's obfuscation
// key (new text); "" for an empty creator.
PolicyError Policy_ComputeCreatorID(const char *policyPath, const char *creator, char **id);
// Equal plain texts (case ignored) under the same key; two empty texts are equal.
Bool Policy_CompareObfuscatedStrings(const char *a, const char *b, const char *policyPath);
