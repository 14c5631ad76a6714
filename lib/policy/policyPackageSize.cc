// Sizes of the files a package takes from its master.
#include <stdlib.h>

#include <string>

#include "file.h"
#include "log.h"
#include "policyFile.h"
#include "policyPackage.h"
#include "policyPackageInt.h"
#include "snapshotClone.h"
#include "util.h"

namespace {

// Adds the size of the file beside configPath named name (NULL: configPath's policy file).
PolicyError AddSiblingSize(const char *configPath, const char *name, uint64 *size)
{
    char *path = name != NULL ? Util_DeriveFileName(configPath, name, NULL)
                              : Util_DeriveFileName(configPath, NULL, "vmpl");
    int64 fileSize = path != NULL ? File_GetSize(path) : -1;
    if (fileSize < 0) {
        Log("%s: error getting size of '%s'.\n", "Policy_ComputeComponentSize",
            path != NULL ? path : configPath);
        free(path);
        return POLICY_ERROR_FILE_FAILURE;
    }
    free(path);
    *size += fileSize;
    return POLICY_ERROR_NONE;
}

}  // namespace

PolicyError PolicyComputeDirectorySize(const char *folder, uint64 *size)
{
    static const char kName[] = "PolicyComputeDirectorySize";
    if (folder == NULL || size == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    std::string base = PolicyPackageTrimSlashes(folder);
    PolicyFileList *files = NULL;
    if (!Policy_EnumerateFilesInDirectory(base.c_str(), &files)) {
        Log("%s: error enumerating '%s'.\n", kName, base.c_str());
        return POLICY_ERROR_FILE_FAILURE;
    }
    uint64 total = 0;
    PolicyError err = POLICY_ERROR_NONE;
    for (PolicyFileList *f = files; f != NULL; f = f->next) {
        std::string path = base + "/" + f->relPathFS;
        int64 fileSize = File_GetSize(path.c_str());
        if (fileSize < 0) {
            Log("%s: error getting size of '%s'.\n", kName, path.c_str());
            err = POLICY_ERROR_FILE_FAILURE;
            break;
        }
        total += fileSize;
    }
    Policy_FreeFileList(files);
    if (err == POLICY_ERROR_NONE) {
        *size = total;
    }
    return err;
}

PolicyError Policy_ComputeComponentSize(const char *configPath, PolicyPackageComponent component,
                                        uint64 *size)
{
    if (configPath == NULL || size == NULL) {
        Log("%s: invalid arguments to function.\n", "Policy_ComputeComponentSize");
        return POLICY_ERROR_INVALID_ARGS;
    }
    uint64 total = 0;
    PolicyError err;
    switch (component) {
    case POLICY_PACKAGE_COMPONENT_POLICIES:
        err = AddSiblingSize(configPath, NULL, &total);
        break;
    case POLICY_PACKAGE_COMPONENT_HOST_POLICIES:
        err = AddSiblingSize(configPath, "host.vmpl", &total);
        if (err == POLICY_ERROR_NONE) {
            err = AddSiblingSize(configPath, "koru.dat", &total);
        }
        break;
    default:
        Log("%s: invalid component: %d.\n", "Policy_ComputeComponentSize", component);
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (err == POLICY_ERROR_NONE) {
        *size = total;
    }
    return err;
}

PolicyError Policy_ComputeKORUResourcesSize(const char *configPath, uint64 *size)
{
    if (configPath == NULL || size == NULL) {
        Log("%s: invalid arguments to function.\n", "Policy_ComputeKORUResourcesSize");
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *folder = Util_DeriveFileName(configPath, "KORU Resources", NULL);
    if (folder == NULL) {
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    PolicyError err = PolicyComputeDirectorySize(folder, size);
    free(folder);
    return err;
}

namespace {

enum { PROP_SPACE_NEEDED = 101 };

// The snapshot library's space for a full clone of the current state in the format.
Bool SnapshotCloneSpace(const char *configPath, int cloneFormat, uint64 *bytes)
{
    SnapshotCloneParams params = {};
    params.diskType = cloneFormat;
    SnapshotError err = Snapshot_GetSpaceRequiredForClone(configPath, NULL, NULL, 0, &params, bytes);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("%s: %s\n", "PolicyComputeSpaceRequirement", Snapshot_Err2String(err));
        return FALSE;
    }
    return TRUE;
}

Bool PackageCompressed(const PolicyPackageOptions *options)
{
    return options->type == POLICY_PACKAGE_TYPE_FULL ? options->u.full.compress
                                                     : options->u.pocket.compress;
}

PolicyError SameFormatDeploymentSize(PolicyState *state, const char *configPath, int packageFormat,
                                     uint64 packageSize, uint64 *size)
{
    static const char kName[] = "PolicyComputeDeploymentSize";
    PolicyCryptoLevel package, runtime;
    PolicyError err = PolicyGetPackageCryptoLevels(state, &package, &runtime);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting crypto properties: %d.\n", kName, err);
        return err;
    }
    bool packageEncrypted = package == POLICY_CRYPTO_ENCRYPTED;
    bool runtimeEncrypted = runtime == POLICY_CRYPTO_ENCRYPTED;
    if (packageEncrypted != runtimeEncrypted ||
        (packageFormat == POLICY_DISK_SPARSE && packageEncrypted && runtimeEncrypted)) {
        uint64 resources = 0;
        if ((err = Policy_ComputeKORUResourcesSize(configPath, &resources)) != POLICY_ERROR_NONE) {
            Log("%s: error getting resources size: %d.\n", kName, err);
            return err;
        }
        *size = 2 * packageSize - resources;
    } else {
        *size = packageSize;
    }
    return POLICY_ERROR_NONE;
}

}  // namespace

Bool (*PolicyCloneSpaceQuery)(const char *configPath, int cloneFormat,
                              uint64 *bytes) = SnapshotCloneSpace;

PolicyError PolicyComputeSpaceRequirement(const char *configPath, int diskFormat,
                                          Bool withHostPolicies, uint64 *size)
{
    static const char kName[] = "PolicyComputeSpaceRequirement";
    if (configPath == NULL || size == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    uint64 clone = 0, policy = 0, resources = 0, hostOrKey = 0;
    if (!PolicyCloneSpaceQuery(configPath, diskFormat + 1, &clone)) {
        Log("%s: failed call to get space required for clone: %d\n", kName,
            POLICY_ERROR_FILE_FAILURE);
        return POLICY_ERROR_FILE_FAILURE;
    }
    PolicyError err = Policy_ComputeComponentSize(configPath, POLICY_PACKAGE_COMPONENT_POLICIES,
                                                  &policy);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: failed to compute size of the policy file: %d.\n", kName, err);
        return err;
    }
    if ((err = Policy_ComputeKORUResourcesSize(configPath, &resources)) != POLICY_ERROR_NONE) {
        Log("%s: failed to compute size of the KORU Resources: %d.\n", kName, err);
        return err;
    }
    if (withHostPolicies) {
        err = Policy_ComputeComponentSize(configPath, POLICY_PACKAGE_COMPONENT_HOST_POLICIES,
                                          &hostOrKey);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: failed to compute size of the host policies: %d.\n", kName, err);
            return err;
        }
    } else if ((err = AddSiblingSize(configPath, "koru.dat", &hostOrKey)) != POLICY_ERROR_NONE) {
        return err;
    }
    *size = clone + policy + resources + hostOrKey;
    return POLICY_ERROR_NONE;
}

PolicyError Policy_EstimateFullPackageSize(const char *configPath,
                                           const PolicyPackageOptions *options, uint64 *size)
{
    static const char kName[] = "Policy_EstimateFullPackageSize";
    if (configPath == NULL || options == NULL || size == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyPackageOptions *adjusted = NULL;
    PolicyError err = PolicyAdjustPackageOptions(configPath, options, &adjusted);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error adjusting package options: %d.\n", kName, err);
        return err;
    }
    if (adjusted->type == POLICY_PACKAGE_TYPE_PREVIEW) {
        *size = 0;
    } else {
        Bool host = adjusted->type == POLICY_PACKAGE_TYPE_FULL && adjusted->u.full.packageHostPolicies;
        int format = PackageCompressed(adjusted) ? POLICY_DISK_SPARSE_COMPRESSED : POLICY_DISK_SPARSE;
        if ((err = PolicyComputeSpaceRequirement(configPath, format, host, size)) !=
            POLICY_ERROR_NONE) {
            Log("%s: error computing space requirement: %d.\n", kName, err);
        }
    }
    free(adjusted);
    return err;
}

PolicyError PolicyComputeDeploymentSize(PolicyState *state, const char *configPath,
                                        const PolicyPackageOptions *options, uint64 packageSize,
                                        uint64 *size)
{
    static const char kName[] = "PolicyComputeDeploymentSize";
    if (state == NULL || configPath == NULL || options == NULL || size == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyError err = POLICY_ERROR_NONE;
    if (options->type == POLICY_PACKAGE_TYPE_PREVIEW) {
        *size = 0;
    } else if (options->type == POLICY_PACKAGE_TYPE_POCKET_KORU) {
        if ((err = PolicyComputeSpaceRequirement(configPath, POLICY_DISK_FLAT, FALSE, size)) !=
            POLICY_ERROR_NONE) {
            Log("%s: error computing space requirement for pocket KORU deployment size: %d.\n",
                kName, err);
        }
    } else {
        int packageFormat = options->u.full.compress ? POLICY_DISK_SPARSE_COMPRESSED
                                                     : POLICY_DISK_SPARSE;
        int deployed;
        uint64 deployedSize = 0;
        if ((err = PolicyPackagingGetDeployedDiskType(state, configPath, options, &deployed)) !=
            POLICY_ERROR_NONE) {
            Log("%s: error getting deployed disk type: %d.\n", kName, err);
        } else if (deployed == packageFormat) {
            err = SameFormatDeploymentSize(state, configPath, packageFormat, packageSize, size);
        } else if ((err = PolicyComputeSpaceRequirement(configPath, deployed,
                                                        options->u.full.packageHostPolicies,
                                                        &deployedSize)) != POLICY_ERROR_NONE) {
            Log("%s: error getting deployed size: %d.\n", kName, err);
        } else {
            *size = packageSize + deployedSize;
        }
    }
    return err;
}

PolicyError Policy_EstimateDeploymentSize(PolicyState *state, const char *configPath,
                                          const PolicyPackageOptions *options, uint64 *size)
{
    static const char kName[] = "Policy_EstimateDeploymentSize";
    if (state == NULL || configPath == NULL || options == NULL || size == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyPackageOptions *adjusted = NULL;
    PolicyError err = PolicyAdjustPackageOptions(configPath, options, &adjusted);
    uint64 packageSize = 0;
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error adjusting package options: %d.\n", kName, err);
    } else if ((err = Policy_EstimateFullPackageSize(configPath, adjusted, &packageSize)) !=
               POLICY_ERROR_NONE) {
        Log("%s: error computing package size estimate: %d.\n", kName, err);
    } else if ((err = PolicyComputeDeploymentSize(state, configPath, adjusted, packageSize,
                                                  size)) != POLICY_ERROR_NONE) {
        Log("%s: error computing package deployment estimate: %d.\n", kName, err);
    }
    free(adjusted);
    return err;
}

PolicyError PolicyComputeReserveCost(PolicyState *state, const char *configPath,
                                     const PolicyPackageOptions *options,
                                     const char *packageFolder, uint64 *reserve)
{
    static const char kName[] = "PolicyComputeReserveCost";
    if (state == NULL || configPath == NULL || options == NULL || packageFolder == NULL ||
        reserve == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    uint64 stored = 0, measured = 0, deployment = 0;
    PolicyError err = POLICY_ERROR_NONE;
    *reserve = 0;
    if (options->type == POLICY_PACKAGE_TYPE_FULL) {
        if ((err = PolicyComputeDirectorySize(packageFolder, &measured)) != POLICY_ERROR_NONE) {
            Log("%s: error getting real package size: %d.\n", kName, err);
            return err;
        }
        if ((err = PolicyComputeDeploymentSize(state, configPath, options, measured,
                                               &deployment)) != POLICY_ERROR_NONE) {
            return err;
        }
        stored = *reserve = deployment > measured ? deployment - measured : 0;
    } else if (options->type == POLICY_PACKAGE_TYPE_POCKET_KORU &&
               (err = Policy_EstimateDeploymentSize(state, configPath, options, &stored)) !=
                   POLICY_ERROR_NONE) {
        Log("%s: error computing space requirement for pocket KORU deployment size: %d.\n",
            kName, err);
        return err;
    }
    if ((err = Policy_SetProperties(state, PROP_SPACE_NEEDED, (int64)stored, POLICY_PROP_END)) !=
        POLICY_ERROR_NONE) {
        Log("%s: error storing deployment size: %d.\n", kName, err);
    }
    return err;
}
