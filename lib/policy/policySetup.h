// A managed VM's first-run setup, its upgrade from the first generation and the application of
// an update, driven by the instance's pending-work flags.
#pragma once

#include "policyAuth.h"
#include "policyPackage.h"
#include "policyState.h"
#include "vm_basic_types.h"

struct Dictionary;
struct KeyLocatorState;
struct KeySafeUserRing;

PolicyError Policy_SetupMVM(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                            const PolicyAuthInfo *firstAuthInfo, const PolicyAuthInfo *authInfo,
                            PolicyProgressFunc progress, void *progressData, char **errorMessage);
PolicyError Policy_UpgradeMVM(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                              const PolicyAuthInfo *firstAuthInfo, const PolicyAuthInfo *authInfo,
                              PolicyProgressFunc progress, void *progressData, char **errorMessage);
// newAuthInfo (optional) is the authentication the update introduces.
PolicyError Policy_UpdateMVM(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                             const PolicyAuthInfo *currentAuthInfo,
                             const PolicyAuthInfo *newAuthInfo, PolicyProgressFunc progress,
                             void *progressData, char **errorMessage);

// The three ways an update authenticates and gets its ring; *newKeys: lock with new keys.
PolicyError PolicySetupLocalUpdate(PolicyState *state, const char *configPath,
                                   KeyLocatorState *klState, const PolicyAuthInfo *currentAuthInfo,
                                   Bool resourcesUpdated, const PolicyAuthInfo *newAuthInfo,
                                   PolicyProgressFunc progress, void *progressData, Bool *newKeys,
                                   KeySafeUserRing **ring, char **errorMessage);
PolicyError PolicySetupServerScriptUpdate(PolicyState *state, const char *configPath,
                                          KeyLocatorState *klState,
                                          const PolicyAuthInfo *currentAuthInfo,
                                          Bool resourcesUpdated, const PolicyAuthInfo *newAuthInfo,
                                          PolicyProgressFunc progress, void *progressData,
                                          Bool *newKeys, KeySafeUserRing **ring,
                                          char **errorMessage);
PolicyError PolicySetupServerNonScriptUpdate(
    PolicyState *state, const char *configPath, KeyLocatorState *klState,
    const PolicyAuthInfo *currentAuthInfo, Bool resourcesUpdated, const PolicyAuthInfo *newAuthInfo,
    PolicyProgressFunc progress, void *progressData, Bool *newKeys, KeySafeUserRing **ring,
    char **errorMessage);

// Copies the policy set's authentication settings into the instance's metadata and saves.
PolicyError PolicyRecordMVMMetadata(PolicyState *state);
// config: an unlocked configuration, or NULL to load it from configPath. *macAddress: the
// address in force (caller frees) or NULL.
PolicyError PolicySetMACAddress(PolicyState *state, const char *configPath, Dictionary *config,
                                KeySafeUserRing *ring, KeyLocatorState *klState, char **macAddress,
                                char **errorMessage);
