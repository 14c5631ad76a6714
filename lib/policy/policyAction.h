// The pending work of a managed VM, as byte flags.
#pragma once

#include "policyState.h"
#include "vm_basic_types.h"

struct PolicyMVMAction {
    uint8 needsCrypto;
    uint8 needsImgCust;
    uint8 needsReimageSnap;
    uint8 needsSetup;
    uint8 needsUpdate;
    uint8 needsMACSetup;
    uint8 needsUpgrade;
};

// A new record (caller frees), or NULL when the properties cannot be read.
PolicyMVMAction *Policy_GetMVMAction(PolicyState *state);
