// Disk-library plug-ins: shared libraries that serve whole disks under a name of their own
// ("name://rest" paths), their registry and the extents of the disks they serve.
#pragma once

#include <stdarg.h>

#include "castrelMsg.h"
#include "descriptor.h"
#include "extentOps.h"

#define DISKLIB_PLUGIN_VERSION 1
#define DISKLIB_PLUGIN_ENTRY_POINT "QuibDiskLibPlugin_EntryPoint"

// What a plug-in reports of an open disk; owned by the plug-in.
struct DiskLibPluginDiskInfo {
    uint64 capacity;  // sectors
    int adapter;      // 1 ide, 3 lsilogic, anything else buslogic
    int cylinders;
    int heads;
    int sectors;
    int biosCylinders;
    int biosHeads;
    int biosSectors;
    uint32 contentID;
    uint16 virtualHWVersion;  // 0: none
};

typedef void (*DiskLibPluginLogFn)(const char *format, va_list args);

// Plug-in open flags.
enum {
    DISKLIB_PLUGIN_OPEN_UNBUFFERED = 1,
    DISKLIB_PLUGIN_OPEN_NO_PARENTS = 2,
    DISKLIB_PLUGIN_OPEN_READ_ONLY = 4,
};

// One record of a plug-in library's entry-point array.
struct DiskLibPlugin {
    int version;
    int state;  // negative: skipped
    const char *name;
    QuibError (*Init)(DiskLibPluginLogFn log, DiskLibPluginLogFn warning, DiskLibPluginLogFn panic);
    void (*Exit)(void);
    QuibError (*Open)(const char *path, uint32 flags, DiskLibPluginDiskInfo **info);
    QuibError (*Close)(DiskLibPluginDiskInfo *info);
    QuibError (*ReadWrite)(DiskLibPluginDiskInfo *info, Bool read, uint64 sector, uint64 count,
                           void *buffer);
    void *reserved;
    Bool (*Poll)(DiskLibPluginDiskInfo *info);
    QuibError (*GetKeys)(DiskLibPluginDiskInfo *info, char *buffer, size_t size, size_t *needed);
    QuibError (*GetValue)(DiskLibPluginDiskInfo *info, const char *key, char *buffer,
                          size_t size, size_t *needed);
    QuibError (*SetValue)(DiskLibPluginDiskInfo *info, const char *key, const char *value);
    QuibError (*SetGeometry)(DiskLibPluginDiskInfo *info, int adapter, int cylinders, int heads,
                             int sectors, int biosCylinders, int biosHeads, int biosSectors);
};

struct PluginHandle;

DiskLibError DiskLibPluginError(QuibError code);

void Plugin_InitLock(void);
void Plugin_Lock(void);
void Plugin_Unlock(void);
// The library's public plug-in loading (DiskLib_PluginLoad, DiskLib_PluginLoadLibrary).
DiskLibError Plugin_LoadPath(const char *path);
DiskLibError Plugin_LoadFile(const char *path);
DiskLibError Plugin_RegisterLibrary(void *dlHandle);
void Plugin_UnloadAll(void);
char *Plugin_GetTransportModes(void);

// A new handle when the path's prefix before "://" names a registered plug-in, else NULL.
PluginHandle *Plugin_Find(const char *path);
void Plugin_Release(PluginHandle *handle);
// Opens the disk of desc->plugin (a handle from Plugin_Find) and fills the descriptor.
DiskLibError Plugin_OpenDisk(DiskLibDescriptor *desc, uint32 openFlags, size_t clientSize,
                             DiskLibExtent **extent);
PluginHandle *Plugin_GetHandle(DiskLibExtent *extent);

DiskLibError Plugin_DBGet(PluginHandle *handle, const char *key, char **value);
DiskLibError Plugin_DBSet(PluginHandle *handle, const char *key, const char *value);
// A new NULL-terminated list of new keys, or NULL.
char **Plugin_DBGetKeys(PluginHandle *handle);
DiskLibError Plugin_SetGeometryFromDB(PluginHandle *handle, DiskLibDB *db);
void Plugin_WriteDiskInfo(DiskLibPluginDiskInfo *info, DiskLibDB *db);

extern const DiskLibExtentOps pluginExtentOps;
