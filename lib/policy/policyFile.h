// The policy file of a managed VM (".vmpl" beside its configuration) and its siblings: reading
// it into the policy subtree, writing the subtree back, crypto levels and the disk-space check.
#pragma once

#include <stdint.h>

#include "policyState.h"
#include "vm_basic_types.h"

struct KeyLocatorState;
struct KeySafeUserRing;

enum PolicyCryptoLevel {
    POLICY_CRYPTO_INVALID = -1,  // a text outside the table (a damaged policy file)
    POLICY_CRYPTO_CLEAR = 0,
    POLICY_CRYPTO_PARTIAL = 1,
    POLICY_CRYPTO_ENCRYPTED = 2,
};

// "clear", "partial", "encrypted", any case; POLICY_CRYPTO_INVALID for any other text or NULL.
PolicyCryptoLevel PolicyCryptoLevelFromString(const char *text);
// The table's text; a value outside it is a programming error.
const char *PolicyCryptoLevelToString(PolicyCryptoLevel level);

// Reads the file into the subtree (entries it does not name are kept), then the resource
// signature file. 1 when the file cannot be read or opened.
PolicyError Policy_ReadPolicyFile(PolicyState *state, const char *path, KeyLocatorState *klState,
                                  KeySafeUserRing *ring);
// Writes the subtree over the existing file, keeping its encryption and leaving out the
// excluded nodes; the ring is used only while the pending level is not "clear".
PolicyError Policy_WritePolicyFile(PolicyState *state, const char *path, KeySafeUserRing *ring);
// Writes and commits the current managed VM's policy file.
PolicyError Policy_SavePolicyFile(PolicyState *state);
// The same for the VM of configPath; NULL is Policy_SavePolicyFile.
PolicyError Policy_SaveMvdiPolicyFile(PolicyState *state, const char *configPath);

// The current VM's resource folder and its "-sav" and "-update" siblings (each output
// optional, caller frees); 10 and no output on failure.
PolicyError PolicyGetResourceDirs(PolicyState *state, char **resourceDir, char **savedDir,
                                  char **updateDir);
// The "-update.vmpl" and "-legacy.vmpl" siblings of a policy file (outputs optional, caller
// frees); FALSE when the file name has no ".".
Bool PolicyGetUpdateAndLegacyFileNames(const char *policyPath, char **updatePath,
                                       char **legacyPath);
// Current: the run-time level; pending: the package level while the run-time setup is due.
// 16 when a level cannot be read or is outside the table.
PolicyError PolicyGetCurrentCryptoLevels(PolicyState *state, PolicyCryptoLevel *current,
                                         PolicyCryptoLevel *pending);

// TRUE, with the bytes needed, when the run-time encryption still to be done needs at least
// the free space of folder's file system. FALSE on any failure.
Bool Policy_NeedToWarnAboutDiskSpace(const char *folder, uint64 *bytesNeeded);
// Removes the managed-VM keys from a clear configuration file.
Bool Policy_StripManagedVMKeys(const char *configPath);
