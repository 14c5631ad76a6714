// The host setup pass: the host id and root, the VM-process executables, the library folder,
// the security-policy file and the product identity under "<hostRoot>setup/".
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dictionary.h"
#include "file.h"
#include "hostinfo.h"
#include "locations.h"
#include "log.h"
#include "productState.h"
#include "str.h"
#include "uuid.h"
#include "dudovmcfg.h"
#include "vmhsInt.h"

namespace {

const char kDefaultLibdir[] = "/Library/Application Support/Ombrix Halvar";
const char kHostConfig[] = "/Library/Application Support/Ombrix Halvar/config";
const char kRuxName[] = "ombrix-rux";

// An environment override, read so that a privileged process ignores it.
char *EnvOverride(const char *name)
{
    const char *value = secure_getenv(name);
    if (value == NULL) {
        return NULL;
    }
    Log("Using %s=%s\n", name, value);
    return strdup(value);
}

// The first executable "ombrix-rux" found walking up from the running program's folder.
char *WalkUpForRux()
{
    char *module = Hostinfo_GetModulePath(0);
    if (module == NULL) {
        return NULL;
    }
    std::string dir = module;
    free(module);
    for (;;) {
        size_t slash = dir.find_last_of('/');
        std::string parent = slash == std::string::npos || slash == 0 ? "/" : dir.substr(0, slash);
        if (parent == dir) {
            return NULL;
        }
        dir = parent;
        std::string candidate = (dir == "/" ? "" : dir) + "/" + kRuxName;
        if (access(candidate.c_str(), X_OK) == 0) {
            return strdup(candidate.c_str());
        }
    }
}

struct RuxPaths {
    char *release = NULL;
    char *debug = NULL;
    char *stats = NULL;
    ~RuxPaths()
    {
        free(release);
        free(debug);
        free(stats);
    }
};

// One of the debug or statistics paths; NULL when it needs the missing libdir.
char *OtherRux(Dictionary *dict, Bool devel, const char *envName, const char *key,
               const char *walked, const char *installed, const char *libdir,
               const char *fileName)
{
    char *path = EnvOverride(envName);
    if (path == NULL && devel) {
        path = VMHSConfigGetString(dict, NULL, key);
    }
    if (path == NULL && walked != NULL &&
        (installed == NULL || !File_IsSameFile(walked, installed))) {
        path = strdup(walked);
    }
    if (path == NULL && libdir != NULL) {
        path = Str_Asprintf(NULL, "%s/%s", libdir, fileName);
    }
    return path;
}

DudoRet SetText(DudoCtxH ctx, const char *path, const char *value)
{
    return value == NULL ? DUDO_S_OK : Dudo_Set(ctx, path, value);
}

}  // namespace

DudoRet VmhsHostSetupPopulateRuxFilePath(DudoCtxH ctx, Dictionary *dict)
{
    char *libdir = VMHSConfigGetString(dict, kDefaultLibdir, "libdir");
    char *installed = libdir != NULL ? Str_Asprintf(NULL, "%s/%s", libdir, kRuxName) : NULL;
    Bool devel = secure_getenv("VMDEVEL") != NULL;
    RuxPaths paths;
    char *walked = NULL;
    paths.release = EnvOverride("OMBRIX_RUX_FULLPATH");
    if (paths.release == NULL && devel) {
        paths.release = VMHSConfigGetString(dict, NULL, "rux.fullpath");
    }
    if (paths.release == NULL && devel) {
        walked = WalkUpForRux();
        paths.release = walked != NULL ? strdup(walked) : NULL;
    }
    if (paths.release == NULL && installed != NULL) {
        paths.release = strdup(installed);
    }
    DudoRet ret = DUDO_S_OK;
    if (paths.release == NULL) {
        Log("VmhsHostSetupPopulateRuxFilePath: NULL libdir\n");
    } else {
        ret = Dudo_Set(ctx, "setup/ruxFilePath/release", paths.release);
        paths.debug = OtherRux(dict, devel, "OMBRIX_RUX_DEBUG_FULLPATH", "rux.debug.fullpath",
                               walked, installed, libdir, "ombrix-rux-debug");
        paths.stats = OtherRux(dict, devel, "OMBRIX_RUX_STATS_FULLPATH", "rux.stats.fullpath",
                               walked, installed, libdir, kRuxName);
        if (ret >= 0 && (paths.debug == NULL || paths.stats == NULL)) {
            Log("VmhsHostSetupPopulateRuxFilePath: NULL libdir\n");
        } else if (ret >= 0) {
            ret = Dudo_Set(ctx, "setup/ruxFilePath/debug", paths.debug);
            if (ret >= 0) {
                ret = Dudo_Set(ctx, "setup/ruxFilePath/stats", paths.stats);
            }
        }
    }
    free(walked);
    free(installed);
    free(libdir);
    return ret < 0 ? ret : DUDO_S_OK;
}

namespace {

const char *ProductType()
{
    switch (ProductState_GetProduct()) {
    case PRODUCT_SERVER:
        return "hollin-server";
    case PRODUCT_Tarn:
        return "tarn-server";
    default:
        return "trestle";
    }
}

DudoRet PopulateProduct(DudoCtxH ctx)
{
    DudoRet ret = Dudo_Set(ctx, "setup/product/type", ProductType());
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "setup/product/name", ProductState_GetName());
    }
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "setup/product/versionString", ProductState_GetFullVersion());
    }
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "setup/product/versionDotted", ProductState_GetVersion());
    }
    if (ret >= 0) {
        ret = Dudo_SetInt(ctx, "setup/product/buildNum", (int32)ProductState_GetBuildNumber());
    }
    if (ret >= 0) {
        ret = Dudo_SetInt(ctx, "setup/product/uiVersion", 6);
    }
    return ret;
}

// The host id and host root of the state, and "uuid" set at the root.
DudoRet PopulateHostRoot(VMHSState *state, DudoCtxH ctx, Dictionary *dict)
{
    char *hostId = VMHSConfigGetString(dict, NULL, "hostId");
    if (hostId == NULL) {
        hostId = UUID_GetHostUUID();
    }
    if (hostId == NULL) {
        return DUDO_E_FAIL;
    }
    free(state->hostId);
    state->hostId = hostId;
    char root[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DUDO_S_OK;
    if ((state->flags & VMHS_FLAG_SINGLE_USER) != 0) {
        Str_Strcpy(root, "/host2/#_client/", sizeof root);
    } else {
        ret = DudoVmCfg_GetHost2Root(hostId, root);
    }
    if (ret < 0) {
        return ret;
    }
    free(state->hostRoot);
    state->hostRoot = strdup(root);
    ret = Dudo_SetCurrentPath(ctx, root);
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "uuid", hostId);
    }
    return ret;
}

DudoRet PopulateSetup(VMHSState *state, DudoCtxH ctx, Dictionary *dict)
{
    DudoRet ret = PopulateHostRoot(state, ctx, dict);
    if (ret >= 0) {
        ret = VmhsHostSetupPopulateRuxFilePath(ctx, dict);
    }
    char *libdir = VMHSConfigGetString(dict, kDefaultLibdir, "libdir");
    char *secpolicy = VMHSConfigGetString(dict, NULL, "secpolicy.fileName");
    if (ret >= 0) {
        ret = SetText(ctx, "setup/libdirPath", libdir);
    }
    if (ret >= 0) {
        ret = SetText(ctx, "setup/secpolicyPath", secpolicy);
    }
    free(libdir);
    free(secpolicy);
    if (ret >= 0 && VMHSConfigGetBool(dict, FALSE, "useSELinux")) {
        Log("VMHS: useSELinux is set, but SELinux is not supported on this host.\n");
        VMHSSetError(state, "SELinux is not supported on this host.");
        ret = DUDO_E_MESSAGE;
    }
    if (ret >= 0 && (state->flags & VMHS_FLAG_RESTRICTED) == 0) {
        ret = PopulateProduct(ctx);
    }
    return ret;
}

}  // namespace

DudoRet VmhsHostSetupPopulate(VMHSState *state)
{
    DudoCtxH ctx = NULL;
    DudoRet ret = Dudo_CloneCtx(state->ctx, 0, &ctx);
    if (ret < 0) {
        return ret;
    }
    Dictionary *dict = NULL;
    if ((state->flags & VMHS_FLAG_RESTRICTED) != 0) {
        dict = Dictionary_Create();
        char *config = Location_HostPath(kHostConfig);
        if (dict != NULL && config != NULL && access(config, F_OK) == 0) {
            Dictionary_Load(dict, config, 0);
        }
        free(config);
    }
    ret = PopulateSetup(state, ctx, dict);
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    Dudo_FreeCtx(ctx);
    return ret < 0 ? ret : DUDO_S_OK;
}
