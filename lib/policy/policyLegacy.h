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
// The key a first-release script prints, as the text of a leaf key locator (caller frees).
// params holds the script file's path, the command and optionally the time limit in seconds
// (default 10, -1 none); the command runs only when the file's SHA-1 digest equals the Base64
// digest text.
PolicyError PolicyLegacyGetScriptKey(PolicyState *state, const char *params,
                                     const char *digestText, char **keyLocatorText);
// The key a directory server keeps: no directory is reachable here, so always 2.
PolicyError PolicyLegacyGetLdapKey(PolicyState *state, const char *server, const char *domain,
                                   uint32 port, Bool useSSL, const char *keyName,
                                   char **keyLocatorText);
// Converts a first-release configuration from undoable disks to the snapshot form: redo logs
// get disk names and become the disks' current files, modes and NVRAM take the new form, and
// "config.version" becomes 8 (a configuration at 8 is left alone). *uid is the snapshot taken,
// -1 for none. A VM with an undo point is refused with 12, unchanged.
PolicyError PolicyLegacyUpgradeToMSNAP(const char *configPath, KeyLocatorState *keyLocatorState,
                                       int *uid);
// A ring holding the passphrase's key as an "AES-128" passphrase key, cached in the
// key-locator state.
PolicyError PolicyLegacyGetPassphraseRing(const char *passphrase,
                                          KeyLocatorState *keyLocatorState,
                                          KeySafeUserRing **ring);
