// The registry of disk plug-ins, the disks they serve and the extents of those disks.
#include "plugin.h"

#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "diskLibInt.h"
#include "log.h"
#include "panic.h"
#include "syncMutex.h"
#include "utilMem.h"

#define PLUGIN_LOG "DISKLIB-PLUGIN : "
#define PLUGIN_INTERNAL_NAME "(Ombrix internal)"

namespace {

struct PluginLibrary {
    int useCount;
    void *dl;
    Bool external;  // registered by its owner, who closes it: one use more than its records
};

struct RegisteredPlugin {
    DiskLibPlugin record;
    int useCount;
    PluginLibrary *library;
    RegisteredPlugin *next;
};

SyncMutex pluginLock;
RegisteredPlugin *plugins;  // newest first
RegisteredPlugin *orphans;  // unloaded while still in use: kept, with their libraries, for
                            // the handles that point at them

void LogFn(const char *format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    Log("%s", text);
}

void WarningFn(const char *format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    Warning("%s", text);
}

void PanicFn(const char *format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    Panic("%s", text);
}

RegisteredPlugin *FindLocked(const char *name, size_t length)
{
    for (RegisteredPlugin *p = plugins; p != NULL; p = p->next) {
        if (strlen(p->record.name) == length && strncmp(p->record.name, name, length) == 0) {
            return p;
        }
    }
    return NULL;
}

// One record of a library's array; the result of registering it.
DiskLibError RegisterRecord(const DiskLibPlugin *record, PluginLibrary *library,
                            const char *libraryName, bool *registered)
{
    *registered = false;
    if (record->name == NULL) {
        Log(PLUGIN_LOG "Plugin %s does not specify a name. Not loading plugin.\n", libraryName);
        return DISKLIB_SUCCESS;
    }
    if (record->version != DISKLIB_PLUGIN_VERSION) {
        Log(PLUGIN_LOG "Version mismatch: This version of disklib only supports plugins of "
                       "version %d, but plugin %s is version %d.\n",
            DISKLIB_PLUGIN_VERSION, libraryName, record->version);
        return DISKLIB_SUCCESS;
    }
    if (record->state < 0) {
        return DISKLIB_SUCCESS;
    }
    if (record->Open == NULL || record->Close == NULL || record->ReadWrite == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    Plugin_Lock();
    if (FindLocked(record->name, strlen(record->name)) != NULL) {
        Plugin_Unlock();
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // Initialised once, and only when it is registered, so that every Init meets one Exit.
    if (record->Init != NULL) {
        QuibError code = record->Init(LogFn, WarningFn, PanicFn);
        if (code != 0) {
            Plugin_Unlock();
            return DiskLibPluginError(code);
        }
    }
    RegisteredPlugin *p = (RegisteredPlugin *)Util_SafeCalloc(1, sizeof *p);
    p->record = *record;
    p->library = library;
    p->next = plugins;
    plugins = p;
    library->useCount++;
    *registered = true;
    Plugin_Unlock();
    return DISKLIB_SUCCESS;
}

DiskLibError RegisterRecords(PluginLibrary *library, const char *libraryName, int *count)
{
    *count = 0;
    DiskLibPlugin ***entry = (DiskLibPlugin ***)dlsym(library->dl, DISKLIB_PLUGIN_ENTRY_POINT);
    if (entry == NULL || *entry == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    DiskLibError result = DiskLib_MakeError(DISKLIB_INVAL, 0);
    for (DiskLibPlugin **record = *entry; *record != NULL; record++) {
        bool registered;
        DiskLibError err = RegisterRecord(*record, library, libraryName, &registered);
        if (registered || !DISKLIB_IS_SUCCESS(err)) {
            result = err;
        }
        *count += registered;
    }
    return result;
}

bool EndsWithSo(const char *path)
{
    size_t length = strlen(path);
    return length > 3 && strcmp(path + length - 3, ".so") == 0;
}

}  // namespace

DiskLibError DiskLibPluginError(QuibError code)
{
    return DiskLibMakeErrorFromPlugin(code);
}

void Plugin_InitLock(void)
{
    if (!SyncMutex_Init(&pluginLock, NULL)) {
        Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__);
    }
}

void Plugin_Lock(void)
{
    SyncMutex_Lock(&pluginLock);
}

void Plugin_Unlock(void)
{
    SyncMutex_Unlock(&pluginLock);
}

DiskLibError Plugin_LoadFile(const char *path)
{
    if (!EndsWithSo(path)) {
        Log(PLUGIN_LOG "Not loading plugin %s: Not a shared library.\n", path);
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    void *dl = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
    if (dl == NULL) {
        Log(PLUGIN_LOG "Not loading plugin %s: %s\n", path, dlerror());
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    PluginLibrary *library = (PluginLibrary *)Util_SafeCalloc(1, sizeof *library);
    library->dl = dl;
    int count;
    DiskLibError err = RegisterRecords(library, path, &count);
    if (count == 0) {
        dlclose(dl);
        free(library);
    }
    return err;
}

DiskLibError Plugin_RegisterLibrary(void *dlHandle)
{
    PluginLibrary *library = (PluginLibrary *)Util_SafeCalloc(1, sizeof *library);
    library->dl = dlHandle;
    library->external = TRUE;
    int count;
    DiskLibError err = RegisterRecords(library, PLUGIN_INTERNAL_NAME, &count);
    if (count == 0) {
        free(library);
    } else {
        Plugin_Lock();
        library->useCount++;  // never closed by unloading
        Plugin_Unlock();
    }
    return err;
}

// Only the folder's entries are loaded, never its sub-folders.
DiskLibError Plugin_LoadPath(const char *path)
{
    if (path == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Plugin_LoadFile(path);
    }
    DIR *dir = opendir(path);
    if (dir == NULL) {
        return DISKLIB_SUCCESS;
    }
    std::vector<std::string> files;
    while (struct dirent *entry = readdir(dir)) {
        std::string file = std::string(path) + "/" + entry->d_name;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.push_back(file);
        }
    }
    closedir(dir);
    for (const std::string &file : files) {
        Plugin_LoadFile(file.c_str());
    }
    return DISKLIB_SUCCESS;
}

void Plugin_UnloadAll(void)
{
    for (;;) {
        Plugin_Lock();
        RegisteredPlugin *p = plugins;
        if (p == NULL) {
            Plugin_Unlock();
            break;
        }
        plugins = p->next;
        Plugin_Unlock();
        if (p->useCount > 0) {
            Log(PLUGIN_LOG "Warning: plugin %s is still in use when unloading.\n", p->record.name);
            p->next = orphans;
            orphans = p;
            continue;
        }
        if (p->record.Exit != NULL) {
            p->record.Exit();
        }
        if (--p->library->useCount == 0) {
            dlclose(p->library->dl);
            free(p->library);
        } else if (p->library->external && p->library->useCount == 1) {
            free(p->library);  // the owner closes the library itself
        }
        free(p);
    }
    SyncMutex_Destroy(&pluginLock);
}

char *Plugin_GetTransportModes(void)
{
    std::string modes = "file:nbdssl:nbd";
    Plugin_Lock();
    for (RegisteredPlugin *p = plugins; p != NULL; p = p->next) {
        modes += std::string(":") + p->record.name;
    }
    Plugin_Unlock();
    return Util_SafeStrdup(modes.c_str());
}

struct PluginHandle {
    RegisteredPlugin *plugin;
    char *rest;
    DiskLibPluginDiskInfo *info;
};

PluginHandle *Plugin_Find(const char *path)
{
    const char *sep = path != NULL ? strstr(path, "://") : NULL;
    if (sep == NULL) {
        return NULL;
    }
    Plugin_Lock();
    RegisteredPlugin *p = FindLocked(path, sep - path);
    if (p != NULL) {
        p->useCount++;
    }
    Plugin_Unlock();
    if (p == NULL) {
        return NULL;
    }
    PluginHandle *handle = (PluginHandle *)Util_SafeCalloc(1, sizeof *handle);
    handle->plugin = p;
    handle->rest = Util_SafeStrdup(sep + 3);
    return handle;
}

void Plugin_Release(PluginHandle *handle)
{
    if (handle == NULL) {
        return;
    }
    Plugin_Lock();
    handle->plugin->useCount--;
    Plugin_Unlock();
    free(handle->rest);
    free(handle);
}

void Plugin_WriteDiskInfo(DiskLibPluginDiskInfo *info, DiskLibDB *db)
{
    DiskLibDB_Set(db, "adapterType", "%s",
                  info->adapter == 1   ? "ide"
                  : info->adapter == 3 ? "lsilogic"
                                       : "buslogic");
    if (info->cylinders == 0 || info->heads == 0 || info->sectors == 0) {
        info->cylinders = (int)(info->capacity / 512);
        info->heads = 8;
        info->sectors = 64;
    }
    if (info->biosCylinders == 0 || info->biosHeads == 0 || info->biosSectors == 0) {
        info->biosCylinders = info->cylinders;
        info->biosHeads = info->heads;
        info->biosSectors = info->sectors;
    }
    DiskLibDB_Set(db, "geometry.cylinders", "%d", info->cylinders);
    DiskLibDB_Set(db, "geometry.heads", "%d", info->heads);
    DiskLibDB_Set(db, "geometry.sectors", "%d", info->sectors);
    DiskLibDB_Set(db, "geometry.biosCylinders", "%d", info->biosCylinders);
    DiskLibDB_Set(db, "geometry.biosHeads", "%d", info->biosHeads);
    DiskLibDB_Set(db, "geometry.biosSectors", "%d", info->biosSectors);
}

DiskLibError Plugin_SetGeometryFromDB(PluginHandle *handle, DiskLibDB *db)
{
    const DiskLibPlugin &record = handle->plugin->record;
    DiskLibPluginDiskInfo *info = handle->info;
    if (record.SetGeometry == NULL) {
        Plugin_WriteDiskInfo(info, db);
        return DISKLIB_SUCCESS;
    }
    char *adapterName = DiskLibDB_Get(db, "adapterType");
    int adapter = adapterName == NULL               ? 2
                  : strcmp(adapterName, "ide") == 0 ? 1
                  : strcmp(adapterName, "lsilogic") == 0 ? 3
                                                         : 2;
    free(adapterName);
    static const char *const keys[] = {"geometry.cylinders",    "geometry.heads",
                                       "geometry.sectors",      "geometry.biosCylinders",
                                       "geometry.biosHeads",    "geometry.biosSectors"};
    int values[6] = {};
    for (int i = 0; i < 6; i++) {
        if (!DiskLibDB_GetInt(db, keys[i], &values[i])) {
            values[i] = 0;
        }
    }
    QuibError code = record.SetGeometry(info, adapter, values[0], values[1], values[2], values[3],
                                        values[4], values[5]);
    if (code == 0) {
        info->adapter = adapter;
        info->cylinders = values[0];
        info->heads = values[1];
        info->sectors = values[2];
        info->biosCylinders = values[3];
        info->biosHeads = values[4];
        info->biosSectors = values[5];
    }
    Plugin_WriteDiskInfo(info, db);
    return DiskLibPluginError(code);
}

DiskLibError Plugin_DBGet(PluginHandle *handle, const char *key, char **value)
{
    *value = NULL;
    const DiskLibPlugin &record = handle->plugin->record;
    if (record.GetValue == NULL) {
        return DISKLIB_SUCCESS;
    }
    size_t needed = 0;
    QuibError code = record.GetValue(handle->info, key, NULL, 0, &needed);
    if (code == 0 || code == QUIB_E_DISK_KEY_NOTFOUND) {
        return DISKLIB_SUCCESS;
    }
    if (code != QUIB_E_BUFFER_TOOSMALL) {
        return DiskLibPluginError(code);
    }
    char *buffer = (char *)Util_SafeCalloc(1, needed + 1);  // one more: always terminated
    if (record.GetValue(handle->info, key, buffer, needed, &needed) != 0) {
        free(buffer);
        return DISKLIB_SUCCESS;
    }
    *value = buffer;
    return DISKLIB_SUCCESS;
}

DiskLibError Plugin_DBSet(PluginHandle *handle, const char *key, const char *value)
{
    const DiskLibPlugin &record = handle->plugin->record;
    if (record.SetValue == NULL) {
        return DiskLibPluginError(QUIB_E_NOT_SUPPORTED);
    }
    return DiskLibPluginError(record.SetValue(handle->info, key, value));
}

char **Plugin_DBGetKeys(PluginHandle *handle)
{
    const DiskLibPlugin &record = handle->plugin->record;
    if (record.GetKeys == NULL) {
        return NULL;
    }
    size_t needed = 0;
    if (record.GetKeys(handle->info, NULL, 0, &needed) != QUIB_E_BUFFER_TOOSMALL) {
        return NULL;
    }
    size_t size = needed;
    std::vector<char> buffer(size + 2, '\0');  // two more: the list always ends
    if (record.GetKeys(handle->info, buffer.data(), size, &needed) != 0) {
        return NULL;
    }
    std::vector<char *> keys;
    for (const char *key = buffer.data(); *key != '\0' && key < buffer.data() + size;
         key += strlen(key) + 1) {
        keys.push_back(Util_SafeStrdup(key));
    }
    char **list = (char **)Util_SafeCalloc(keys.size() + 1, sizeof *list);
    std::copy(keys.begin(), keys.end(), list);
    return list;
}

/*
 * Extents of plug-in disks.
 */

namespace {

struct PluginExtent {
    DiskLibExtent extent;
    PluginHandle *handle;
};

PluginExtent *AsPlugin(DiskLibExtent *e)
{
    return (PluginExtent *)e;
}

DiskLibError PluginExtentClose(DiskLibExtent *e)
{
    PluginHandle *handle = AsPlugin(e)->handle;
    QuibError code = handle->plugin->record.Close(handle->info);
    handle->info = NULL;
    free(e);
    return DiskLibPluginError(code);
}

DiskLibError PluginExtentRWv(DiskLibExtent *e, DiskLibLayer *, VMIOVec *iov,
                             DiskLibIOCompletion *completion, uint32)
{
    PluginHandle *handle = AsPlugin(e)->handle;
    QuibError code = 0;
    uint64 sector = iov->startSector;
    for (uint32 i = 0; i < iov->numEntries; i++) {
        uint64 count = iov->entries[i].iov_len / DISKLIB_SECTOR_SIZE;
        code = handle->plugin->record.ReadWrite(handle->info, iov->read, sector, count,
                                                iov->entries[i].iov_base);
        if ((code & 0xFF) != 0) {
            break;
        }
        sector += count;
    }
    DiskLibIOCompletionReport(completion, iov->numBytes, DiskLibPluginError(code));
    return DISKLIB_ASYNC;
}

DiskLibError PluginExtentGetInfo(DiskLibExtent *e, DiskLibExtentInfo **info)
{
    PluginHandle *handle = AsPlugin(e)->handle;
    DiskLibExtentInfo *i = (DiskLibExtentInfo *)Util_SafeCalloc(1, sizeof *i);
    i->fileName = Util_SafeStrdup(handle->rest);
    i->size = handle->info->capacity;
    i->allocated = handle->info->capacity;
    i->type = DISKLIB_EXTENT_INFO_PLUGIN;
    *info = i;
    return DISKLIB_SUCCESS;
}

Bool PluginExtentWaitIO(DiskLibExtent *e)
{
    PluginHandle *handle = AsPlugin(e)->handle;
    return handle->plugin->record.Poll != NULL && handle->plugin->record.Poll(handle->info);
}

// Plug-in disks are opened through Plugin_OpenDisk; a descriptor line builds no extent.
DiskLibError PluginExtentOpenLine(uint32, int32, const char *, const char *, size_t, uint64,
                                  uint64, SectorCipher *, DiskLibExtent **extent)
{
    *extent = NULL;
    return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
}

uint32 PluginOpenFlags(uint32 openFlags)
{
    uint32 flags = 0;
    if (!(openFlags & DISKLIB_OPEN_BUFFERED)) {
        flags |= DISKLIB_PLUGIN_OPEN_UNBUFFERED;
    }
    if (!(openFlags & DISKLIB_OPEN_PARENTS)) {
        flags |= DISKLIB_PLUGIN_OPEN_NO_PARENTS;
    }
    if (openFlags & DISKLIB_OPEN_READ_ONLY) {
        flags |= DISKLIB_PLUGIN_OPEN_READ_ONLY;
    }
    return flags;
}

}  // namespace

DiskLibError Plugin_OpenDisk(DiskLibDescriptor *desc, uint32 openFlags, size_t clientSize,
                             DiskLibExtent **extent)
{
    *extent = NULL;
    PluginHandle *handle = (PluginHandle *)desc->plugin;
    DiskLibPluginDiskInfo *info = NULL;
    QuibError code = handle->plugin->record.Open(handle->rest, PluginOpenFlags(openFlags), &info);
    if (code != 0 || info == NULL) {
        return code != 0 ? DiskLibPluginError(code) : DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    handle->info = info;
    DescriptorExtent *ext = (DescriptorExtent *)Util_SafeCalloc(1, sizeof *ext);
    ext->type = DESCRIPTOR_EXTENT_PLUGIN;
    ext->access = (openFlags & DISKLIB_OPEN_READ_ONLY) ? DESCRIPTOR_ACCESS_RDONLY
                                                       : DESCRIPTOR_ACCESS_RW;
    ext->size = info->capacity;
    desc->extents = ext;
    desc->extentCount = 1;
    desc->createType = DISKLIB_CREATETYPE_PLUGIN;
    desc->parentCid = DESCRIPTOR_NO_PARENT_CID;
    desc->cid = info->contentID;
    if (info->virtualHWVersion != 0) {
        DiskLibDB_Set(desc->ddb, "virtualHWVersion", "%d", info->virtualHWVersion);
    }
    Plugin_WriteDiskInfo(info, desc->ddb);
    PluginExtent *p = (PluginExtent *)DiskLibLayerAlloc(DISKLIB_LAYER_EXTENT, sizeof(PluginExtent),
                                                        &pluginExtentOps, clientSize);
    p->handle = handle;
    if (clientSize >= sizeof(DiskLibExtentNode)) {
        DiskLibExtentNode *node = (DiskLibExtentNode *)p->extent.layer.client;
        node->access = ext->access;
        node->start = 0;
        node->length = info->capacity;
    }
    *extent = &p->extent;
    return DISKLIB_SUCCESS;
}

PluginHandle *Plugin_GetHandle(DiskLibExtent *extent)
{
    return AsPlugin(extent)->handle;
}

/*
 * The library's start and end, and its list of transport modes.
 */

Bool PluginInt_Init(void)
{
    Plugin_InitLock();
    return TRUE;
}

void PluginInt_UnloadAll(void)
{
    Plugin_UnloadAll();
}

char *DiskLib_ListTransportModes(void)
{
    return Plugin_GetTransportModes();
}

DiskLibError DiskLib_PluginLoadLibrary(void *library)
{
    return Plugin_RegisterLibrary(library);
}

DiskLibError DiskLib_PluginLoad(const char *path)
{
    return Plugin_LoadPath(path);
}

const DiskLibExtentOps pluginExtentOps = {
    "plugin",
    PluginExtentOpenLine,
    PluginExtentClose,
    DiskLibExtentRWvMapWhole,
    PluginExtentRWv,
    DiskLibExtentSuccessParam,
    DiskLibExtentSpaceFits,
    DiskLibExtentCreateNothing,
    DiskLibExtentNoExtentLine,
    DiskLibExtentEmptyFileName,
    DiskLibExtentNoDescriptorOffset,
    PluginExtentGetInfo,
    DiskLibExtentKeepFileName,
    DISKLIB_EXTENT_NO_MAINTENANCE,
    PluginExtentWaitIO,
    DiskLibExtentIgnoreIOMode,
    DiskLibExtentNoFlush,
    DiskLibExtentRefuseInvalidate,
    DiskLibExtentMarkNothing,
    {},
};
