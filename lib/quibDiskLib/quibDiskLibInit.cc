// Start-up, logging, configuration, transport plug-ins and shut-down of the disk access
// library.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dictionary.h"
#include "file.h"
#include "log.h"
#include "nfc.h"
#include "nfcDiskLib.h"
#include "plugin.h"
#include "quibDiskLibInt.h"
#include "ssl.h"
#include "str.h"
#include "syncMutex.h"
#include "utilSafeTmp.h"

QuibDiskLibState gQuibDiskLib;
void *(*gQuibDiskLibCalloc)(size_t count, size_t size) = calloc;

namespace {

// The configuration named the temporary folder; without it the user's safe temporary folder
// is the default, found (and made) only when something is to be kept there.
bool gTmpDirConfigured = false;

const char kPluginDir[] = "plugins32";
const char kTransportPlugin[] = "libdiskLibPlugin.so";
const char kBuildId[] = "build-halvar";

void OwnLogLine(const char *fmt, va_list args)
{
    if (gQuibDiskLib.ownLog != NULL) {
        vfprintf(gQuibDiskLib.ownLog, fmt, args);
        fflush(gQuibDiskLib.ownLog);
    }
}

void RouteLog(const char *fmt, va_list args)
{
    if (gQuibDiskLib.log != NULL) {
        gQuibDiskLib.log(fmt, args);
    } else {
        OwnLogLine(fmt, args);
    }
}

void RouteWarning(const char *fmt, va_list args)
{
    if (gQuibDiskLib.warning != NULL) {
        gQuibDiskLib.warning(fmt, args);
        return;
    }
    char line[4096];
    vsnprintf(line, sizeof line, fmt, args);
    fputs(line, stderr);
    if (gQuibDiskLib.ownLog != NULL) {
        fputs(line, gQuibDiskLib.ownLog);
        fflush(gQuibDiskLib.ownLog);
    }
}

QuibError OpenOwnLog(void)
{
    char *tmp = Util_GetSafeTmpDir(TRUE);
    if (tmp == NULL) {
        return QUIB_E_FILE_NOT_FOUND;
    }
    char *path = Str_Asprintf(NULL, "%s%s%s-%d.%s", tmp, "/", "quibDiskLib", (int)getpid(), "log");
    free(tmp);
    gQuibDiskLib.ownLog = path != NULL ? fopen(path, "a") : NULL;
    free(path);
    return gQuibDiskLib.ownLog != NULL ? QUIB_OK : QUIB_E_FILE_ERROR;
}

void ReadConfig(const char *configFile)
{
    Dictionary *dict = Dictionary_Create();
    if (!Dictionary_LoadWithDefaultEncoding(dict, configFile, 0, STRING_ENCODING_DEFAULT)) {
        QuibDiskLibWarning("QuibDiskLib: Unable to load configuration options from %s.\n",
                           configFile);
        Dictionary_Free(dict);
        return;
    }
    char *tmp = Dict_GetString(dict, NULL, "tmpDirectory");
    if (tmp != NULL) {
        free(gQuibDiskLib.tmpDir);
        gQuibDiskLib.tmpDir = File_ExpandAndCheckDir(tmp);
        gTmpDirConfigured = true;
    }
    free(tmp);
    gQuibDiskLib.transportLogLevel =
        Dict_GetLong(dict, gQuibDiskLib.transportLogLevel, "quibDiskLib.transport.LogLevel");
    static const char *const kTimeouts[] = {
        "quibDiskLib.nfc.AcceptTimeoutMs", "quibDiskLib.nfc.RequestTimeoutMs",
        "quibDiskLib.nfc.ReadTimeoutMs", "quibDiskLib.nfc.WriteTimeoutMs"};
    for (int i = 0; i < 4; i++) {
        gQuibDiskLib.nfcTimeouts[i] = Dict_GetLong(dict, gQuibDiskLib.nfcTimeouts[i], "%s",
                                                   kTimeouts[i]);
    }
    gQuibDiskLib.nfcLogLevel = Dict_GetLong(dict, gQuibDiskLib.nfcLogLevel, "quibDiskLib.nfc.LogLevel");
    Dictionary_Free(dict);
}

// Keeps the transport plug-in at path when it is one the library can use.
void LoadTransportPlugin(const char *path)
{
    void *library = dlopen(path, RTLD_GLOBAL | RTLD_LAZY);
    if (library == NULL) {
        QuibDiskLibLog("QuibDiskLib: Could not load default plugins from %s: Cannot open "
                       "library: %s.\n", path, dlerror());
        return;
    }
    QuibDiskLibLog("QuibDiskLib: Advanced transport plugin was successfully loaded into "
                   "quibDiskLib. Accelerated transport modes available.\n");
    auto *entry = (const TransportPluginEntry *)dlsym(library, "TransportPlugin_EntryPoint");
    if (entry == NULL) {
        QuibDiskLibLog("QuibDiskLib: Cannot find transport switch implementation in library "
                       "%s.\n", path);
        dlclose(library);
        return;
    }
    if (entry->major != 1 || entry->minor < 0) {
        QuibDiskLibLog("QuibDiskLib: Version mismatch for transport mode implementation: Found "
                       "version %d.%d in library %s which is not compatible with required "
                       "version %d.%d.\n", entry->major, entry->minor, path, 1, 0);
        dlclose(library);
        return;
    }
    DiskLibError err = DiskLib_PluginLoadLibrary(library);
    if (!DISKLIB_IS_SUCCESS(err)) {
        QuibDiskLibLog("QuibDiskLib: Could not load transports from library %s: %s.\n", path,
                       DiskLib_Err2String(err));
        dlclose(library);
        return;
    }
    QuibDiskLibLog("QuibDiskLib: Enabling advanced transport modes.\n");
    gQuibDiskLib.plugin = entry;
    gQuibDiskLib.pluginLibrary = library;
}

void LoadPlugins(void)
{
    char *dir = Str_Asprintf(NULL, "%s/%s", gQuibDiskLib.libDir, kPluginDir);
    if (dir == NULL) {
        QuibDiskLibLog("QuibDiskLib: Library directory not specified. Cannot load advanced "
                       "transport modes.\n");
        return;
    }
    char *path = Str_Asprintf(NULL, "%s/%s", dir, kTransportPlugin);
    LoadTransportPlugin(path);
    free(path);
    DiskLib_PluginLoad(dir);
    free(dir);
}

void ChooseTransportModes(void)
{
    gQuibDiskLib.defaultModes = DiskLib_ListTransportModes();
    if (gQuibDiskLib.plugin != NULL && gQuibDiskLib.tmpDir == NULL && !gTmpDirConfigured) {
        gQuibDiskLib.tmpDir = Util_GetSafeTmpDir(TRUE);
    }
    if (gQuibDiskLib.plugin != NULL && gQuibDiskLib.tmpDir == NULL) {
        QuibDiskLibLog("QuibDiskLib: Cannot find temporary directory. Disabling advanced "
                       "transport modes.\n");
        gQuibDiskLib.plugin = NULL;
    }
    char *modes = NULL;
    if (gQuibDiskLib.plugin != NULL) {
        modes = gQuibDiskLib.plugin->init(gQuibDiskLib.tmpDir, gQuibDiskLib.defaultModes,
                                          gQuibDiskLib.transportLogLevel);
    }
    gQuibDiskLib.transportModes =
        modes != NULL ? modes : strdup(gQuibDiskLib.defaultModes ? gQuibDiskLib.defaultModes : "");
}

void ClearState(void)
{
    free(gQuibDiskLib.libDir);
    free(gQuibDiskLib.tmpDir);
    free(gQuibDiskLib.defaultModes);
    free(gQuibDiskLib.transportModes);
    if (gQuibDiskLib.nfcStarted) {
        // The NFC library's own start of the disk library.
        NfcDiskLib_Exit();
    }
    if (gQuibDiskLib.diskLibStarted) {
        DiskLib_Exit();
        if (gQuibDiskLib.plugin != NULL) {
            gQuibDiskLib.plugin->exit();
        }
    }
    if (gQuibDiskLib.pluginLibrary != NULL) {
        dlclose(gQuibDiskLib.pluginLibrary);
    }
    Log_RegisterBasicFunctions(NULL, NULL);
    if (gQuibDiskLib.ownLog != NULL) {
        fclose(gQuibDiskLib.ownLog);
    }
    if (gQuibDiskLib.mutex != NULL) {
        SyncMutex_Destroy(gQuibDiskLib.mutex);
        delete gQuibDiskLib.mutex;
    }
    gQuibDiskLib = QuibDiskLibState();
    gTmpDirConfigured = false;
}

QuibError Start(QuibDiskLibLogFn log, QuibDiskLibLogFn warning, QuibDiskLibLogFn panic,
                const char *libDir, const char *configFile)
{
    gQuibDiskLib.mutex = new SyncMutex;
    if (!SyncMutex_Init(gQuibDiskLib.mutex, NULL)) {
        delete gQuibDiskLib.mutex;
        gQuibDiskLib.mutex = NULL;
        return QUIB_E_DISK_SUBSYSTEM_INIT_FAIL;
    }
    gQuibDiskLib.log = log;
    gQuibDiskLib.warning = warning;
    gQuibDiskLib.panic = panic;
    if (log == NULL || warning == NULL || panic == NULL) {
        QuibError err = OpenOwnLog();
        if (err != QUIB_OK) {
            return err;
        }
    }
    Log_RegisterBasicFunctions(RouteLog, RouteWarning);
    gQuibDiskLib.transportLogLevel = 6;
    gQuibDiskLib.nfcLogLevel = 1;
    for (int &timeout : gQuibDiskLib.nfcTimeouts) {
        timeout = -1;
    }
    if (configFile != NULL) {
        ReadConfig(configFile);
    }
    gQuibDiskLib.libDir = libDir != NULL ? strdup(libDir) : NULL;
    QuibDiskLibLog("QuibDiskLib: config options: libdir '%s', tmpDir '%s'.\n",
                   libDir != NULL ? libDir : "<null>",
                   gQuibDiskLib.tmpDir != NULL ? gQuibDiskLib.tmpDir
                   : gTmpDirConfigured         ? "<null>"
                                               : "<the user's temporary folder>");
    if (!DiskLib_Init()) {
        return QUIB_E_DISK_SUBSYSTEM_INIT_FAIL;
    }
    gQuibDiskLib.diskLibStarted = TRUE;
    if (libDir != NULL) {
        LoadPlugins();
    }
    ChooseTransportModes();
    QuibDiskLibLog("%s QuibDiskLib (%d.%d) %s %s\n", "Ombrix", QUIBDISKLIB_VERSION_MAJOR,
                   QUIBDISKLIB_VERSION_MINOR, "Release", kBuildId);
    SSL_Init(NULL, libDir, NULL);
    Nfc_Init(gQuibDiskLib.nfcLogLevel, gQuibDiskLib.nfcTimeouts[0], gQuibDiskLib.nfcTimeouts[1],
             gQuibDiskLib.nfcTimeouts[2], gQuibDiskLib.nfcTimeouts[3], 0, 0, NULL, TRUE);
    gQuibDiskLib.nfcStarted = TRUE;
    return QUIB_OK;
}

}  // namespace

void QuibDiskLibLog(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    RouteLog(fmt, args);
    va_end(args);
}

void QuibDiskLibWarning(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    RouteWarning(fmt, args);
    va_end(args);
}

QuibError QuibDiskLib_Init(uint32 major, uint32 minor, QuibDiskLibLogFn log,
                           QuibDiskLibLogFn warning, QuibDiskLibLogFn panic, const char *libDir)
{
    return QuibDiskLib_InitEx(major, minor, log, warning, panic, libDir, NULL);
}

QuibError QuibDiskLib_InitEx(uint32 major, uint32 minor, QuibDiskLibLogFn log,
                             QuibDiskLibLogFn warning, QuibDiskLibLogFn panic,
                             const char *libDir, const char *configFile)
{
    if (major != QUIBDISKLIB_VERSION_MAJOR || minor > QUIBDISKLIB_VERSION_MINOR) {
        return QUIB_E_NOT_SUPPORTED;
    }
    if (gQuibDiskLib.initCount++ > 0) {
        return QUIB_OK;
    }
    QuibError err = Start(log, warning, panic, libDir, configFile);
    if (err != QUIB_OK) {
        ClearState();
    }
    return err;
}

void QuibDiskLib_Exit(void)
{
    if (gQuibDiskLib.initCount > 0 && --gQuibDiskLib.initCount == 0) {
        ClearState();
    }
}

const char *QuibDiskLib_ListTransportModes(void)
{
    return gQuibDiskLib.transportModes;
}
