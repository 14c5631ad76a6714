// The managed-VM action flags read from the instance's metadata.
#include <stdlib.h>

#include "log.h"
#include "policyAction.h"
#include "policyImgCust.h"
#include "utilMem.h"

// Property ids as Policy_GetProperties takes them; the flags are read into uint8 variables, so
// each destination must keep that width.
enum {
    PROP_NEEDS_CRYPTO = 50,
    PROP_NEEDS_UPDATE = 51,
    PROP_REVERT_TO_INSTALL = 89,
    PROP_NEEDS_MAC_SETUP = 116,
    PROP_NEEDS_UPGRADE = 134,
};

// Reads the stored flags, then derives the remaining ones from them. The record is allocated only
// after every checked read has succeeded, so the error path has nothing to free.
PolicyMVMAction *Policy_GetMVMAction(PolicyState *state)
{
    static const char kName[] = "Policy_GetMVMAction";
    PolicyMVMAction action = {};
    uint8 revertToInstall = 0;
    PolicyError err = Policy_GetProperties(state, PROP_NEEDS_CRYPTO, &action.needsCrypto,
                                           PROP_NEEDS_UPDATE, &action.needsUpdate,
                                           PROP_NEEDS_MAC_SETUP, &action.needsMACSetup,
                                           PROP_NEEDS_UPGRADE, &action.needsUpgrade,
                                           PROP_REVERT_TO_INSTALL, &revertToInstall,
                                           POLICY_PROP_END);
    Bool imgCust = FALSE;
    // Asked only when the properties were read, so the first error is the one logged.
    if (err == POLICY_ERROR_NONE && !PolicyImcGetRequiredFlag(state, &imgCust)) {
        err = POLICY_ERROR_DUDO_FAILURE;
    }
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting properties: %d.\n", kName, err);
        return NULL;
    }
    // Property 78 is read with its schema default (-1: no snapshot yet).
    int32 reimageUid = PolicyDudoGetInt(state, -1, "metadata/revertToInstalledSnapshotUID");
    action.needsImgCust = imgCust ? 1 : 0;
    // A snapshot is pending only while a revert is wanted and none is recorded: with the flag set,
    // UID -1 gives 1 and UID 7 gives 0.
    action.needsReimageSnap = revertToInstall && reimageUid == -1;
    // Pending updates, MAC setup and upgrades do not count as setup.
    action.needsSetup = action.needsCrypto || action.needsImgCust || action.needsReimageSnap;
    PolicyMVMAction *out = (PolicyMVMAction *)Util_SafeMalloc(sizeof *out);
    *out = action;
    return out;
}
