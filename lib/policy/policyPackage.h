// Packages of a managed-VM master: the keys that protect a package, the package folder's
// resources and signature file, the disk extent limits while a package is built, and the
// sizes of packages and their deployments.
#pragma once

#include <stdint.h>

#include "policyCrypto.h"
#include "policyFile.h"
#include "policyState.h"
#include "vm_basic_types.h"

struct CryptoKey;
struct KeySafeUserRing;

enum PolicyPackageType {
    POLICY_PACKAGE_TYPE_POCKET_KORU = 0,
    POLICY_PACKAGE_TYPE_FULL = 1,
    POLICY_PACKAGE_TYPE_PREVIEW = 2,
};

struct PolicyPackageOptions {
    PolicyPackageType type;
    union {
        struct {
            const char *pocketKORUPassword;  // may be NULL
            Bool compress;
        } pocket;
        struct {
            int snapshotUID;
        } preview;
        struct {
            uint64 mediaSize;  // bytes; 0: no limit
            Bool packageHostPolicies;
            Bool compress;
        } full;
    } u;
};

enum PolicyPackageComponent {
    POLICY_PACKAGE_COMPONENT_POLICIES = 0,
    POLICY_PACKAGE_COMPONENT_HOST_POLICIES = 1,
};

struct PolicyFileList {
    char *relPathFS;  // relative to the listed folder, "/" between components
    char *relPathBS;  // the same with "\"
    PolicyFileList *next;
};

// The master's settings file beside its configuration.
#define POLICY_MASTER_DATA_FILE "koruMaster.dat"
// The setting holding the implicit deployment password (an 11-letter lower-case word).
#define POLICY_DEPLOY_PASSWORD_SETTING "policy.deploymentPassword.key"

// --- Package protection ---
// The package and run-time levels; 16 when either is not a level.
PolicyError PolicyGetPackageCryptoLevels(PolicyState *state, PolicyCryptoLevel *package,
                                         PolicyCryptoLevel *runtime);
// A ring with the password (NULL: the implicit deployment password) as an AES-128 passphrase.
PolicyError PolicyGetPocketKORUPasswordRing(const char *password, KeySafeUserRing **ring);
// The packaging ring (NULL for a package in the clear) and, for a server-managed master, the
// protection key; both owned by the caller, both NULL after a failure.
PolicyError PolicySetupPackageProtection(PolicyState *state, const PolicyPackageOptions *options,
                                         KeySafeUserRing **packagingRing,
                                         CryptoKey **protectionKey);

// --- Package building ---
// Files below folder (symbolic links skipped), in the reverse order of the walk; FALSE
// without folder or list.
Bool Policy_EnumerateFilesInDirectory(const char *folder, PolicyFileList **list);
void Policy_FreeFileList(PolicyFileList *list);
// A copy of the options with compression off when the master data file asks for it; 17 when
// that file cannot be loaded.
PolicyError PolicyAdjustPackageOptions(const char *masterConfigPath,
                                       const PolicyPackageOptions *options,
                                       PolicyPackageOptions **adjusted);
PolicyError PolicyPackagingGetDeployedDiskType(PolicyState *state, const char *masterConfigPath,
                                               const PolicyPackageOptions *options, int *type);
// Copies the obfuscation key of the source's VM to the target's VM.
PolicyError PolicyPackageObfuscationKey(const char *sourcePath, const char *targetPath,
                                        char **message);
// Copies and signs the master's resources into the package ("KORU Resources", or
// "KORU Resources-update" for an update) with the signature file "koru.sig".
PolicyError PolicyPackageResourcesInternal(PolicyState *state, Bool newPackage,
                                           const char *masterFolder, const char *packageFolder,
                                           char **message);
PolicyError Policy_PackageResources(PolicyState *state, const char *masterFolder,
                                    const char *packageFolder, char **message);

// The disk library's extent split sizes are process-wide: a build or deployment holds this
// lock for its whole run, and the limits it sets are undone when it ends.
class PolicyExtentLimits {
public:
    PolicyExtentLimits();
    ~PolicyExtentLimits();
    PolicyExtentLimits(const PolicyExtentLimits &) = delete;
    PolicyExtentLimits &operator=(const PolicyExtentLimits &) = delete;
    // Sparse extents of a package; a full package on media of mediaSize bytes (0: no
    // limit) splits them to fit. 15 when the media is too small.
    PolicyError SetForPackage(uint64 mediaSize);
    // Flat extents of the default size while a portable package is deployed.
    void SetForDeployment();

private:
    uint64 savedSparse_;
    uint64 savedFlat_;
};
// The sparse split size in sectors for media of mediaSize bytes (0: no limit); 0 when the
// media is too small.
uint64 PolicyPackageSparseSplitSize(uint64 mediaSize);

// --- Package size estimates ---
PolicyError PolicyComputeDirectorySize(const char *folder, uint64 *size);
PolicyError Policy_ComputeComponentSize(const char *configPath, PolicyPackageComponent component,
                                        uint64 *size);
PolicyError Policy_ComputeKORUResourcesSize(const char *configPath, uint64 *size);

// --- Package policy files ---
// The policy set (update: "-update.vmpl" with the policy set only) or the host policies of a
// package, brought to the package's crypto level.
PolicyError PolicyPackageComponentInternal(PolicyState *state, Bool newPackage,
                                           PolicyPackageComponent component,
                                           const char *masterConfigPath,
                                           const char *packageFolder, char **message);
PolicyError Policy_PackageComponent(PolicyState *state, PolicyPackageComponent component,
                                    const char *masterConfigPath, const char *packageFolder,
                                    char **message);
// Stores the digest of the master's "KORU Resources/koru.crt" in the policy file (opened
// with the ring); 17 without a certificate.
PolicyError PolicyPackageServerCertificate(const char *masterConfigPath, const char *policyPath,
                                           Bool newPackage, Bool hostFile, KeySafeUserRing *ring,
                                           char **message);
// The properties that record the package kind in the working policies.
PolicyError PolicyStorePackageTypeInformation(PolicyState *state,
                                              const PolicyPackageOptions *options,
                                              const char *masterConfigPath,
                                              const char *displayName);
// Makes the cloned configuration a managed VM of the package.
PolicyError PolicyPatchPackagedVMConfigFile(const char *masterConfigPath,
                                            const char *targetConfigPath,
                                            KeySafeUserRing *packagingRing, Bool portable,
                                            Bool serverManaged, Bool useHostTimeZone);

// --- Whole packages ---
typedef Bool (*PolicyProgressFunc)(void *context, const char *text, int progress);

// Disk formats of a clone.
enum {
    POLICY_CLONE_FORMAT_FLAT = 1,
    POLICY_CLONE_FORMAT_SPARSE = 2,
    POLICY_CLONE_FORMAT_SPARSE_COMPRESSED = 3,
};

struct KeyLocatorState;

// What a package build or deployment asks of the VM clone.
struct PolicyCloneRequest {
    const char *sourceConfigPath;
    const char *targetConfigPath;
    int snapshotUID;  // preview packages
    Bool preview;
    const char *displayName;
    int cryptoLevel;                     // a PolicyCryptoLevel
    int diskFormat;                      // POLICY_CLONE_FORMAT_*
    KeyLocatorState *klState;
    KeySafeUserRing *sourceKeys;
    KeySafeUserRing *targetKeys;
    PolicyProgressFunc progress;
    void *progressData;
};

// The VM clone (the VM encryptor's) and the space a clone needs (the snapshot library's);
// tests may install their own.
extern Bool (*PolicyCloneVM)(const PolicyCloneRequest *request, char **errorText);
extern Bool (*PolicyCloneSpaceQuery)(const char *configPath, int cloneFormat, uint64 *bytes);

PolicyError Policy_PackageResourcesAndMVM(PolicyState *state, const char *masterConfigPath,
                                          const char *packageFolder, void *reserved,
                                          const PolicyPackageOptions *options,
                                          PolicyProgressFunc progress, void *progressData,
                                          char **protectionKey, char **packageId,
                                          uint64 *reserve, char **message);

// --- Size estimates (bytes) ---
PolicyError PolicyComputeSpaceRequirement(const char *configPath, int diskFormat,
                                          Bool withHostPolicies, uint64 *size);
PolicyError PolicyComputeDeploymentSize(PolicyState *state, const char *configPath,
                                        const PolicyPackageOptions *options, uint64 packageSize,
                                        uint64 *size);
PolicyError Policy_EstimateFullPackageSize(const char *configPath,
                                           const PolicyPackageOptions *options, uint64 *size);
PolicyError Policy_EstimateDeploymentSize(PolicyState *state, const char *configPath,
                                          const PolicyPackageOptions *options, uint64 *size);
PolicyError PolicyComputeReserveCost(PolicyState *state, const char *configPath,
                                     const PolicyPackageOptions *options,
                                     const char *packageFolder, uint64 *reserve);

// --- Portable deployment ---
PolicyError Policy_GetPocketKORUDeploymentProperties(const char *packageConfigPath,
                                                     Bool *hasPassword, uint64 *spaceNeeded);
// Clones the package's VM into target/VM/ with its run-time keys; 18 when a password is
// needed or wrong. A failure leaves no VM folder behind.
PolicyError Policy_PocketKORUDeploy(const char *packageConfigPath, const char *targetFolder,
                                    const char *password, PolicyProgressFunc progress,
                                    void *progressData, char **message);
