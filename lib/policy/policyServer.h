// The policy engine's side of a managed VM's management-server session: opening it (or
// falling back to the cached one), fetching policies and the instance's state, verifying the
// instance, the offline key cache, password changes, MAC addresses and host and guest reports.
#pragma once

#include "koruscRecords.h"
#include "koruscSession.h"
#include "policyAuth.h"
#include "policyImgCust.h"
#include "policyState.h"
#include "vm_basic_types.h"

struct CryptoKey;
struct KeyLocatorState;
struct KeySafeUserRing;

// Message slots are optional; a slot receives a localised text only while it is still empty.
PolicyError PolicyHandleKoruScError(PolicyState *state, KoruScError code, Bool allowOffline,
                                    uint32 instanceState, char **message);
Bool PolicyServerIsUnreachableError(KoruScError code);
// Kinds 2 and 3 give credentials; 0 and 1 give none (NULL).
PolicyError PolicyServerTranslateToKoruScCreds(const PolicyAuthInfo *info, KoruScCreds **creds);

PolicyError PolicyServerCreateSession(PolicyState *state, const char *resourceDir);
PolicyError PolicyServerStartSession(PolicyState *state, char **message);
PolicyError PolicyServerDestroySession(PolicyState *state);
PolicyError PolicyServerGetPolicySet(PolicyState *state, char **message);
PolicyError PolicyServerGetInstanceInfo(PolicyState *state, char **message);
PolicyError PolicyServerGetAllPolicies(PolicyState *state, char **message);
// Ends the state's transaction: committed only while the server counts as connected.
PolicyError PolicyServerHandleCommit(PolicyState *state, PolicyError result, Bool saveFile);
PolicyError PolicyServerRefreshPolicies(PolicyState *state);
// The operation owns state (a clone is made; the caller's stays the caller's).
PolicyError Policy_ServerStartRefreshPolicies(PolicyState *state, PolicyCallbackProc callback,
                                              void *userData);
PolicyError PolicyServerVerifyInstance(PolicyState *state, KeySafeUserRing **ring,
                                       KeyLocatorState *klState, const PolicyAuthInfo *info,
                                       Bool allowOffline, char **message);
PolicyError PolicyServerSetKeyInCache(PolicyState *state, const PolicyAuthInfo *info,
                                      CryptoKey *instanceKey);
PolicyError PolicyServerGetKeyFromCache(PolicyState *state, const PolicyAuthInfo *info,
                                        KeyLocatorState *klState, KeySafeUserRing **ring);
PolicyError PolicyServerSetupRuntimeAuthInfo(PolicyState *state, KeyLocatorState *klState,
                                             const PolicyAuthInfo *info, CryptoKey *instanceKey,
                                             KeySafeUserRing **ring, char **message);
PolicyError PolicyServerChangePassword(PolicyState *state, PolicyAuthenticationType type,
                                       const PolicyAuthInfo *oldInfo,
                                       const PolicyAuthInfo *newInfo, char **message);
Bool PolicyServerCanChangeDirectoryPassword(PolicyState *state);
// *mac NULL with 0 when the server has no pool for the instance.
PolicyError PolicyServerGetMACAddressFromPool(PolicyState *state, char **mac, char **message);
PolicyError PolicyServerSetHostInfo(PolicyState *state, const char *instanceId);
PolicyError Policy_ServerRefreshHostInfo(PolicyState *state);
PolicyError Policy_ServerRefreshGuestInfo(PolicyState *state);
PolicyError PolicyServerRefreshGuestInfo(PolicyState *state, const PolicyGuestInfo *info);
PolicyError PolicyServerGetImgCustData(PolicyState *state, char **message);
PolicyError PolicyGetObfuscationRing(KeySafeUserRing **ring);
