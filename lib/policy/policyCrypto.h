// The crypto levels of a managed VM as VM encryptor states, and the disk type its package
// asks for.
#pragma once

#include "policyFile.h"
#include "policyState.h"
#include "vmEncryptor.h"

// Disk types of property 110.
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
