// The host policies: one encrypted policy file per host ("host.vmpl" in the host's
// "ombrix-koru" folder) in a private database, its pending update, the refresh from the
// management server, and the checks that decide whether a managed VM may run on this host.
#pragma once

#include "koruscSession.h"
#include "netFilter.h"
#include "policyQuarantine.h"
#include "policyState.h"
#include "vm_basic_types.h"

// The host policy file's path (caller frees).
char *PolicyGetHostPolicyFilePath(void);

// Success with no state when the host has no usable host policies.
PolicyError Policy_CreateStateAndLoadHostPolicies(const char *libraryDir, PolicyState **state);
// notify (optional): the user is to be told about a host-quarantine change.
PolicyError Policy_UpdateHostPolicies(PolicyState *state, NetFilterDriver *hostFilter,
                                      PolicyFilterChangedInfo *change, Bool *notify);
PolicyError PolicyHandleServerErrorDuringHostPoliciesUpdate(PolicyState *state,
                                                            NetFilterDriver *hostFilter,
                                                            KoruScError serverError,
                                                            PolicyFilterChangedInfo *change,
                                                            Bool *notify);
PolicyError PolicyWriteHostPolicyFile(PolicyState *state);
PolicyError Policy_GetHostPolicyUpdateInterval(PolicyState *state, int32 *minutes);

// The flags answer as if there were no host policies when the file cannot be used.
Bool Policy_HostShowApplianceControls(Bool fallbackInverse);
Bool Policy_HostAllowsVMs(void);
// Without host policies every creator is allowed, and a VM that requires host policies is not.
PolicyError Policy_CheckCreatorID(PolicyState *vmState, Bool *allowed);
PolicyError Policy_CheckHostPolicyRequirement(PolicyState *vmState, Bool *allowed);
