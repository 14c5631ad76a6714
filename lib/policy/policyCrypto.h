// The crypto levels of a managed VM as VM encryptor states, and the disk type its package
// asks for.
#pragma once

#include "policyFile.h"
#include "policyState.h"
#include "vmEncryptor.h"

// Disk types of property 110 (the disk format after deployment).
enum {
    POLICY_DISK_FLAT = 0,
    POLICY_DISK_SPARSE = 1,
    POLICY_DISK_SPARSE_COMPRESSED = 2,
};

// "clear" none, "partial" obfuscated, "encrypted" encryptedObfuscated; 16 for a level
// outside the table (a damaged policy file).
PolicyError PolicyCryptoLevelToVMCryptoState(PolicyCryptoLevel level,
                                             VMEncryptorCryptoState *cryptoState);
// Property 110 as a disk type; empty or missing is sparseCompressed. 16 for a text outside
// the table.
PolicyError PolicyGetDeployedDiskType(PolicyState *state, int32 *type);

struct KeyLocatorState;
struct KeySafeUserRing;
struct PolicyAuthInfo;
typedef Bool (*PolicyProgressFunc)(void *context, const char *text, int progress);

// The policy engine's progress function behind a VM encryptor operation: the percentage is
// passed on, and the caller may cancel only before the commit. clientData is a
// PolicyProgressRelay; without a function the operation goes on.
struct PolicyProgressRelay {
    PolicyProgressFunc func;
    void *data;
};
Bool PolicyMVMCryptoProgress(void *clientData, int percent, Bool committing);

// Component files (a KORU_GetPath kind: 1 the policy file, 4 the resource signature file).
// Opens the file with the ring and locks it with the ring, or puts it in the clear at level
// clear.
PolicyError PolicyEncryptComponentToLevel(PolicyCryptoLevel level, KeySafeUserRing *ring,
                                          const char *path);
// Brings the component to the level it has now: the package level while the run-time set-up
// is due, the run-time level afterwards.
PolicyError PolicySetComponentEncryptionForRuntime(PolicyState *state, int component);
// 9 when the component is not protected as level asks (clear, or obfuscated so that the
// obfuscation ring opens it).
PolicyError PolicyValidateMVMComponentFileEncryption(int component, PolicyCryptoLevel level);

// Brings a freshly deployed or upgraded instance from its package level to its run-time
// level, with the disk conversion its package asks for. authRing: the authenticated user's
// keys. A user message lands in an empty *errorMessage (caller frees).
PolicyError PolicyDoMVMCrypto(PolicyState *state, const char *configPath,
                              KeyLocatorState *keyLocatorState, KeySafeUserRing *authRing,
                              PolicyProgressFunc progressFunc, void *progressData,
                              char **errorMessage);
// Checks that the instance's policy, signature, configuration and VM files carry the
// protection their levels ask for. 18 lets a password user try again.
PolicyError PolicyValidateMVMEncryption(PolicyState *state, const char *configPath,
                                        KeySafeUserRing *userRing,
                                        KeyLocatorState *keyLocatorState, char **errorMessage);
// Opens a first-generation instance and re-seals its password-change backup configuration
// ("rux.sav") for the current keys; 31 when only the first password opens the backup.
PolicyError Policy_UnlockLegacyMVM(PolicyState *state, const char *configPath,
                                   KeyLocatorState *keyLocatorState,
                                   const PolicyAuthInfo *authInfo,
                                   const PolicyAuthInfo *newAuthInfo,
                                   PolicyProgressFunc progressFunc, void *progressData,
                                   char **errorMessage);
