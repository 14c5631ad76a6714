// Authenticating a managed VM's user into the key ring that opens the VM, the clear-crypto
// challenge check and password changes.
#pragma once

#include "policyAuth.h"
#include "policyPackage.h"
#include "policyState.h"
#include "vm_basic_types.h"

struct KeyLocatorState;
struct KeySafeUserRing;

// Flags of PolicyAuthenticateMVM.
enum {
    POLICY_AUTH_VERIFY_WITH_SERVER = 1,
    POLICY_AUTH_VALIDATE_ENCRYPTION = 2,
};

// 18 with the kind's message for wrong credentials, 29 while locked out. The ring passes to
// the caller when ring is given.
PolicyError PolicyAuthenticateMVM(PolicyState *state, const char *configPath,
                                  KeyLocatorState *klState, const PolicyAuthInfo *info, int flags,
                                  PolicyProgressFunc progress, void *progressData,
                                  KeySafeUserRing **ring, char **errorMessage);
// Before power-on: both flags, then the MAC address when its set-up is pending.
PolicyError Policy_AuthenticateMVM(PolicyState *state, const char *configPath,
                                   KeyLocatorState *klState, const PolicyAuthInfo *info,
                                   PolicyProgressFunc progress, void *progressData,
                                   char **errorMessage);
// 16 when no challenge is stored, 18 when the ring does not open it.
PolicyError PolicyCheckClearCryptoAuth(PolicyState *state, KeySafeUserRing *ring);
// *reencrypt: the caller re-keys the VM's files with the two passwords.
PolicyError Policy_ChangePassword(PolicyState *state, const PolicyAuthInfo *oldInfo,
                                  const PolicyAuthInfo *newInfo, Bool *reencrypt,
                                  char **errorMessage);
