// Managed VMs of the first release: their legacy policy fields, their master id in the
// configuration and the passphrase ring that opens their files.
#pragma once

#include "policyState.h"

struct Dictionary;
struct KeyLocatorIndirect;
struct KeyLocatorState;
struct KeySafeUserRing;
struct PolicyAuthInfo;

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
// -1 for none. An undo point becomes the first snapshot; disks and files the new
// configuration no longer names are deleted only after it is written.
PolicyError PolicyLegacyUpgradeToMSNAP(const char *configPath, KeyLocatorState *keyLocatorState,
                                       int *uid);
// A ring holding the passphrase's key as an "AES-128" passphrase key, cached in the
// key-locator state.
PolicyError PolicyLegacyGetPassphraseRing(const char *passphrase,
                                          KeyLocatorState *keyLocatorState,
                                          KeySafeUserRing **ring);

// The key of a legacy locator (context: the PolicyState): a directory key, a script key or the
// obfuscation key (role 0), as the text of a leaf key locator; FALSE for any other.
Bool PolicyLegacyKeyLocatorCallback(KeyLocatorState *keyLocatorState, void *context,
                                    KeyLocatorIndirect *kli, uint8 **data, size_t *size);
// Opens the configuration through the legacy locators, or with the password of authInfo;
// records the master id and hands the keys found to the caller's key-locator state.
PolicyError PolicyLegacyAuthenticateMVM(PolicyState *state, const char *configPath,
                                        const PolicyAuthInfo *authInfo,
                                        KeyLocatorState *keyLocatorState);
// The backup configuration of a password change: unlocked with the locators, the current
// password or the old one (then re-sealed for the current one; 31 when only the first
// password would open it). *ring is a copy of the ring that opened it, or NULL.
PolicyError PolicyLegacyHandleBackupConfig(PolicyState *state, const char *configPath,
                                           const char *backupPath,
                                           KeyLocatorState *keyLocatorState,
                                           const PolicyAuthInfo *authInfo,
                                           const PolicyAuthInfo *oldAuthInfo,
                                           KeySafeUserRing **ring);
