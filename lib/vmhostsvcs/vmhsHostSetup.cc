// The host setup pass: the host id and root, the VM-process executables, the library folder,
// the security-policy file and the product identity under "<hostRoot>setup/".
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diskLib.h"
#include "dictionary.h"
#include "file.h"
#include "hostinfo.h"
#include "locations.h"
#include "log.h"
#include "productState.h"
#include "str.h"
#include "uuid.h"
#include "weblink.h"
#include "dudovmcfg.h"
#include "vmhsInt.h"

namespace {

const char kHostConfig[] = LOCATION_HOST_APP_SUPPORT "/config";
const char kRuxName[] = "ombrix-rux";
// The VM process's folder in the installed tree.
const char kInstalledRuxDir[] = "peers/rux";

// The setting "libdir"; by default the product's folder below the host root.
char *Libdir(Dictionary *dict)
{
    char *fallback = Location_HostPath(LOCATION_HOST_APP_SUPPORT);
    char *libdir = VMHSConfigGetString(dict, fallback, "libdir");
    free(fallback);
    return libdir;
}

// The folder of the VM executables: libdir, except that a program of an installed tree on the
// host's own root (no $OMBRIX_ROOT, no "libdir" setting), whose host folder holds no VM
// executable, takes the one its installation put beside it.
char *RuxDir(Dictionary *dict)
{
    char *libdir = Libdir(dict);
    const char *root = secure_getenv(LOCATION_ROOT_ENV);
    if (libdir == NULL || (root != NULL && *root != '\0') ||
        strcmp(libdir, LOCATION_HOST_APP_SUPPORT) != 0) {
        return libdir;
    }
    std::string installed = std::string(libdir) + "/" + kRuxName;
    if (access(installed.c_str(), X_OK) == 0) {
        return libdir;
    }
    char *tree = Location_InstalledPath(kInstalledRuxDir);
    if (tree == NULL) {
        return libdir;
    }
    free(libdir);
    return tree;
}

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

Bool VMHSIsOldOSRelease(const char *release)
{
    unsigned major = 0, minor = 0, micro = 0, build = 0;
    char suffix = '\0';
    int n = release != NULL ? sscanf(release, "%u.%u.%u%c%u", &major, &minor, &micro, &suffix,
                                     &build)
                            : 0;
    if (n < 3) {
        return TRUE;
    }
    if (major != 10 || minor != 0 || micro != 0) {
        return major < 10;
    }
    if (n == 4) {
        return TRUE;
    }
    return n == 5 && suffix == 'd' && build <= 5;
}

DudoRet VmhsHostSetupPopulateRuxFilePath(DudoCtxH ctx, Dictionary *dict)
{
    char *libdir = RuxDir(dict);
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

// The pages of the maker's web service that clients offer as help; the link service knows
// these ids.
const struct {
    UrlId id;
    const char *name;
} kHelpLinks[] = {
    {1, "support"},       {2, "documentation"},  {3, "update"},
    {4, "download"},      {5, "knowledgeBase"},  {6, "store"},
    {7, "register"},      {URLINDEX_INCIDENT, "incident"},
    {846, "applianceDownloads"},                 {904, ""},
};

DudoRet PopulateHelpLinks(DudoCtxH ctx)
{
    DudoRet ret = DUDO_S_OK;
    for (const auto &link : kHelpLinks) {
        char element[DUDO_PATH_BUF_SIZE];
        ret = Dudo_NewArrayIndex(ctx, "setup/help/url/#", element);
        if (ret >= 0) {
            ret = Dudo_SetCurrentPath(ctx, element);
        }
        if (ret >= 0) {
            ret = Dudo_Set(ctx, "name", link.name);
        }
        if (ret >= 0) {
            ret = Dudo_SetInt(ctx, "id", link.id);
        }
        if (ret >= 0) {
            char *address = URL_Get(link.id, FALSE);
            ret = Dudo_Set(ctx, "address", address != NULL ? address : "");
            free(address);
        }
        if (ret < 0) {
            return ret;
        }
        ret = Dudo_SetCurrentPath(ctx, "../../../..");
        if (ret < 0) {
            return ret;
        }
    }
    return ret;
}

// A 32-bit setting kept 64-bit by the library; unset leaves the library's value.
void TuneWide(Dictionary *dict, uint64 *value, const char *key)
{
    int32 current = *value > (uint64)INT32_MAX ? INT32_MAX : (int32)*value;
    int32 read = VMHSConfigGetLong(dict, current, key);
    if (read != current) {
        *value = (uint64)(int64)read;
    }
}

void TuneInt(Dictionary *dict, int32 *value, const char *key)
{
    *value = VMHSConfigGetLong(dict, *value, key);
}

void TuneBool(Dictionary *dict, Bool *value, const char *key)
{
    *value = VMHSConfigGetBool(dict, *value, key);
}

// Texts handed to the library stay alive for the process.
const char *KeepText(char *text)
{
    static std::vector<std::unique_ptr<char, decltype(&free)>> kept;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    kept.emplace_back(text, &free);
    return text;
}

void TunePolicy(Dictionary *dict, int32 *policy, const char *key, const char *label)
{
    char *text = VMHSConfigGetString(dict, NULL, key);
    VMHSParseMetadataWritePolicy(policy, text, label);
    free(text);
}

// The kernel release, or NULL where the host has none to report.
char *KernelRelease()
{
    return NULL;
}

void ApplyPreallocCheck(Dictionary *dict, DiskLibTunables *t)
{
    int32 aioThreads = VMHSConfigGetLong(dict, 0, "aiomgr.numThreads");
    int32 workaroundOff = VMHSConfigGetLong(dict, 0, "diskLib.disable6504509Workaround");
    char *release = KernelRelease();
    if (release != NULL) {
        Log("Current OS Release is %s\n", release);
    }
    if (VMHSIsOldOSRelease(release) && aioThreads != 1 && t->sparsePreallocSectors != 0 &&
        workaroundOff == 0) {
        Log("Disabling sparse pregrow to work around apple bug 6504509. You may get better "
            "performance if you upgrade to a newer version of Mac OS\n");
        t->sparsePreallocSectors = 0;
    }
    free(release);
}

// Hands the disk-library settings to the library, which the state keeps initialised so that
// they are not reset by a later first initialisation.
void TuneDiskLib(VMHSState *state, Dictionary *dict)
{
    if (!state->diskLibReady) {
        state->diskLibReady = DiskLib_Init();
    }
    DiskLibTunables *t = DiskLib_Tunables();
    TuneWide(dict, &t->flatAllocWriteSize, "diskLib.flatAllocWriteSize");
    TuneWide(dict, &t->createSpaceSafetyMargin, "diskLib.createSpaceSafetyMargin");
    TuneWide(dict, &t->defaultEmbeddedDescSize, "diskLib.defaultEmbeddedDescSize");
    TuneWide(dict, &t->twoGBSparseExtentSize, "diskLib.twoGBSparseExtentSize");
    TuneWide(dict, &t->twoGBFlatExtentSize, "diskLib.twoGBFlatExtentSize");
    TuneInt(dict, &t->defaultGTEsPerGT, "diskLib.defaultGTEsPerGT");
    TuneInt(dict, &t->gtCacheMode, "diskLib.gtCacheMode");
    TuneInt(dict, &t->gtCacheSize, "diskLib.gtCacheSize");
    TunePolicy(dict, &t->gtWritePolicy, "disklib.sparse.gtWritePolicy", "GT");
    TunePolicy(dict, &t->rgtWritePolicy, "disklib.sparse.rgtWritePolicy", "RGT");
    TuneInt(dict, &t->maxChangesBeforeFlush, "disklib.sparse.maxChangesBeforeFlush");
    TunePolicy(dict, &t->bigJobGTWritePolicy, "disklib.sparse.bigJobGTWritePolicy", "bigJobGT");
    TunePolicy(dict, &t->bigJobRGTWritePolicy, "disklib.sparse.bigJobRGTWritePolicy",
               "bigJobRGT");
    TuneInt(dict, &t->bigJobMaxChangesBeforeFlush, "disklib.sparse.bigJobMaxChangesBeforeFlush");
    TuneInt(dict, &t->bigJobMaxDirtyGTEs, "disklib.sparse.bigJobMaxDirtyGTEs");
    t->tmpShrinkDefragExtension =
        KeepText(VMHSConfigGetString(dict, ".dfgshkgrw-tmp", "diskLib.tmpShrinkDefragExtension"));
    TuneBool(dict, &t->diskLocking, "disk.locking");
    TuneBool(dict, &t->redundantGrainMetadata, "diskLib.redundantGrainMetadata");
    TuneBool(dict, &t->disableSparseChecker, "diskLib.disableSparseChecker");
    TuneBool(dict, &t->ignorePermissions, "diskLib.ignorePermissions");
    const struct {
        int32 *value;
        const char *key;
    } cacheInts[] = {
        {&t->traceLevel, "diskLib.traceLevel"},
        {&t->dataCachePageSize, "diskLib.dataCachePageSize"},
        {&t->dataCacheMinReadAheadSize, "diskLib.dataCacheMinReadAheadSize"},
        {&t->dataCacheMaxReadAheadSize, "diskLib.dataCacheMaxReadAheadSize"},
        {&t->dataCacheMaxSeqRA, "diskLib.dataCacheMaxSeqRA"},
        {&t->dataCacheMaxRABusyCnt, "diskLib.dataCacheMaxRABusyCnt"},
        {&t->dataCacheSeqThreshold, "diskLib.dataCacheSeqThreshold"},
        {&t->dataCacheUseExtraRA, "diskLib.dataCacheUseExtraRA"},
    };
    for (const auto &c : cacheInts) {
        TuneInt(dict, c.value, c.key);
    }
    TuneWide(dict, &t->dataCacheMaxSize, "diskLib.dataCacheMaxSize");
    TuneInt(dict, &t->dataCacheUpdateFrequency, "diskLib.dataCacheUpdateFrequency");
    TuneInt(dict, &t->bufferedMigrate, "diskLib.bufferedMigrate");
    TuneBool(dict, &t->grainCoalescing, "diskLib.grainCoalescing");
    TuneInt(dict, &t->maxNumGrainsCoalesced, "diskLib.maxNumGrainsCoalesced");
    TuneInt(dict, &t->sparseRFPWriteSizeThreshold, "diskLib.sparseRFPWriteSizeThreshold");
    TuneInt(dict, &t->sparseSplitStress, "diskLib.sparseSplitStress");
    TuneBool(dict, &t->legacyCheckerTolerateHoles, "diskLib.legacyCheckerTolerateHoles");
    TuneInt(dict, &t->redoGrainSize, "diskLib.redoGrainSize");
    TuneBool(dict, &t->sparseOpenForceCheck, "diskLib.sparseOpenForceCheck");
    TuneBool(dict, &t->sparseMaxFileSizeCheck, "diskLib.sparseMaxFileSizeCheck");
    TuneInt(dict, &t->combineSize, "diskLib.combineSize");
    TuneWide(dict, &t->sparsePreallocSectors, "diskLib.sparsePreallocSectors");
    char *createFunc = VMHSConfigGetString(dict, NULL, "diskLib.createFileFunc");
    if (createFunc != NULL) {
        DiskLib_SetCreateFileFunc(createFunc);
    }
    free(createFunc);
    ApplyPreallocCheck(dict, t);
    t->simpleAioMgr = KeepText(VMHSConfigGetString(dict, "Simple", "diskLib.vmhsDefaultSimpleAioMgr"));
    t->unbufAioMgr = KeepText(VMHSConfigGetString(dict, "Unbuf", "diskLib.vmhsDefaultUnbufAioMgr"));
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
    char *libdir = Libdir(dict);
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
    if (ret >= 0 && (state->flags & VMHS_FLAG_RESTRICTED) == 0) {
        ret = PopulateHelpLinks(ctx);
    }
    if (ret >= 0) {
        TuneDiskLib(state, dict);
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
