// Loading a managed VM's policies: the format version, a server change or an update file
// dropped beside the VM, the first-generation upgrade; snapshot uids, virtual-desktop
// policies, the all-device USB rule and the names of the managed-VM kind.
#pragma once

#include "policyPackage.h"
#include "policyState.h"
#include "vm_basic_types.h"

struct Dictionary;
struct KeyLocatorState;
struct KeySafeUserRing;

enum PolicySnapshotType {
    POLICY_SNAPSHOT_DROVER = 0,
    POLICY_SNAPSHOT_REIMAGE = 1,
    POLICY_SNAPSHOT_CRYPTO = 2,
};

struct PolicyMvdiInfo {
    Bool revoked;
    Bool usbAllowed;
    int32 allowedUsbFamilies;
    int32 blockedUsbFamilies;
    int32 requestedTime;
    Bool requestCanDefer;
    int32 targetReplicationFrequency;
    Bool userDeferrableReplication;
    const char *disksReplicated;
    Bool destroyOnInvalidSession;
    Bool destroyOnCheckin;
};

// Flags of PolicyValidateUpdate.
enum {
    POLICY_UPDATE_MUST_BE_ENCRYPTED = 1,
    POLICY_UPDATE_POLICY_SET_VERSION_KEY = 2,  // "policySet.version" instead of "version"
    POLICY_UPDATE_VERSION_AS_TEXT = 4,
};

// Messages are localised texts for the user (caller frees); only an empty slot is filled.
PolicyError Policy_InitPolicies(PolicyState *state, const char *libraryDir, const char *policyPath,
                                KeyLocatorState *klState, KeySafeUserRing *ring,
                                char **errorMessage);
// 16 with the "too old" or "too new" message outside versions 2 to 4.
PolicyError PolicyCheckVersion(PolicyState *state, char **errorMessage);
// current <= update < 5; a higher update version is stored and *versionRaised set.
PolicyError PolicyValidateUpdate(PolicyState *state, Dictionary *update, int flags,
                                 Bool *versionRaised, char **errorMessage);
PolicyError PolicyHandleServerUpdate(PolicyState *state, KeyLocatorState *klState,
                                     KeySafeUserRing *ring, char **errorMessage);

PolicyError Policy_RecordSnapshotUID(PolicyState *state, PolicySnapshotType type, int32 uid);
PolicySnapshotType Policy_GetSnapshotTypeFromString(const char *text);
const char *Policy_SnapshotTypeToString(PolicySnapshotType type);

PolicyError Policy_WriteMvdiPolicies(PolicyState *state, const char *configPath,
                                     const PolicyMvdiInfo *info);
// Replaces the USB rules by one for every device and one per non-zero family mask.
PolicyError Policy_SetAllUsbDevicesAccess(PolicyState *state, Bool usbAllowed,
                                          int32 allowedUsbFamilies, int32 blockedUsbFamilies);

// Localised names of the managed-VM kind and its administrator (caller frees).
char *Policy_GetMVMTypeName(void);
char *Policy_GetAdminTypeName(void);

// The crypto set-up of an instance and the first-generation migration as the loading,
// authentication and set-up call them; tests install their own.
struct PolicyCryptoSetupOps {
    PolicyError (*doMVMCrypto)(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                               KeySafeUserRing *authRing, PolicyProgressFunc progress,
                               void *progressData, char **errorMessage);
    PolicyError (*validateMVMEncryption)(PolicyState *state, const char *configPath,
                                         KeySafeUserRing *userRing, KeyLocatorState *klState,
                                         char **errorMessage);
    // component: a KORU_GetPath kind (1 policy file, 4 signature file)
    PolicyError (*setComponentEncryptionForRuntime)(PolicyState *state, int component);
    // 0 flat, 1 sparse, 2 sparse compressed
    PolicyError (*getDeployedDiskType)(PolicyState *state, int *type);
    PolicyError (*legacyMigrateFields)(PolicyState *state, const char *legacyPath,
                                       KeyLocatorState *klState, KeySafeUserRing *ring);
};
extern const PolicyCryptoSetupOps *PolicyCryptoSetup;
extern const PolicyCryptoSetupOps PolicyCryptoSetupReal;

// The current VM's resource folder, its saved copy and the folder an update brings.
struct PolicyResourceDirs {
    char *current = NULL;
    char *saved = NULL;
    char *update = NULL;

    ~PolicyResourceDirs();
};
PolicyError PolicyResourceDirs_Get(PolicyState *state, PolicyResourceDirs *dirs);

// Puts text into an empty message slot, else frees it; a NULL slot takes nothing.
void PolicyOfferMessage(char **slot, char *text);
// A localised message formatted with the managed-VM kind name as its only argument.
char *PolicyKindMessage(const char *idFormat);
