// Sizes of the files a package takes from its master.
#include <stdlib.h>

#include <string>

#include "file.h"
#include "log.h"
#include "policyPackage.h"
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
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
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
