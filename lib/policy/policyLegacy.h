// Managed VMs of the first release: their legacy policy fields, their master id in the
// configuration and the passphrase ring that opens their files.
#pragma once

#include "policyState.h"

struct Dictionary;
struct KeyLocatorState;
struct KeySafeUserRing;

// Reads the enciphered legacy policy file and records what it says in the policies: an
// upgrade is due, the authentication type, finalised policies, flat disks; then saves them.
PolicyError PolicyLegacyMigrateFields(PolicyState *state, const char *legacyPath,
                                      KeyLocatorState *keyLocatorState, KeySafeUserRing *ring);
// Writes the master id (property 0) as "policy.vm.mvmtid" into config and writes it to
// configPath.
Bool PolicyLegacyUpdateMasterID(PolicyState *state, Dictionary *config, const char *configPath);
// A ring holding the passphrase's key as an "AES-128" passphrase key, cached in the
// key-locator state.
PolicyError PolicyLegacyGetPassphraseRing(const char *passphrase,
                                          KeyLocatorState *keyLocatorState,
                                          KeySafeUserRing **ring);
