// Roaming VMs: the walk over the disks of the master or the shadow, and the keys of their
// configuration files read and written through the dictionary or the process configuration.
#include <stdarg.h>
#include <stdlib.h>

#include "config.h"
#include "dictionary.h"
#include "file.h"
#include "log.h"
#include "roamingVM.h"
#include "str.h"
#include "utilMem.h"

namespace {

int Where(const RoamingVMInfo *info, int flags)
{
    if ((flags & (ROAMINGVM_KEY_PROCESS | ROAMINGVM_KEY_DICT)) != 0) {
        return flags;
    }
    return flags | (info->useProcessConfig ? ROAMINGVM_KEY_PROCESS : ROAMINGVM_KEY_DICT);
}

}  // namespace

Bool IterateDisks(RoamingVMInfo *info, RoamingVMDiskCallback callback, Dictionary *dict,
                  RoamingVMProgress *progress, Bool useMaster, Bool expand, Bool anyMode)
{
    static const char name[] = "IterateDisks";
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoRead(
        useMaster ? info->masterConfigPath : info->shadowConfigPath, info->keyLocator,
        info->keyRing, useMaster ? FALSE : info->useProcessConfig, SNAPSHOT_OPEN_READ, &h.info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Warning("%s: ConfigInfoRead failed: %s (%d)\n", name, Snapshot_Err2String(err),
                SNAPSHOT_ERROR_TYPE(err));
        return FALSE;
    }
    if (expand) {
        err = SnapshotConfigInfoExpand(h.info, FALSE);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            Warning("%s: ConfigInfoExpand failed: %s (%d)\n", name, Snapshot_Err2String(err),
                    SNAPSHOT_ERROR_TYPE(err));
            return FALSE;
        }
    }
    Bool all = TRUE;
    Bool any = FALSE;
    SnapshotTreeInt *cur = h.info->currentState;
    for (int i = 0; i < cur->numDisks; i++) {
        const SnapshotDiskInfo *d = &cur->disks[i];
        if (d->node == NULL || d->fileName == NULL) {
            continue;
        }
        Bool ok = callback(info, dict, d->node, d->fileName, progress);
        all = all && ok;
        any = any || ok;
    }
    return anyMode ? any : all;
}

char *RoamingVMGetString(RoamingVMInfo *info, Dictionary *dict, int flags, const char *defaultValue,
                         const char *keyFormat, ...)
{
    char key[1024];
    va_list args;
    va_start(args, keyFormat);
    Str_Vsnprintf(key, sizeof key, keyFormat, args);
    va_end(args);
    flags = Where(info, flags);
    bool plain = (flags & ROAMINGVM_KEY_PLAIN) != 0;
    if ((flags & ROAMINGVM_KEY_PROCESS) != 0) {
        return plain ? Config_GetStringPlain(defaultValue, "%s", key)
                     : Config_GetString(defaultValue, "%s", key);
    }
    return plain ? Dict_GetStringPlain(dict, defaultValue, "%s", key)
                 : Dict_GetString(dict, defaultValue, "%s", key);
}

void RoamingVMSetString(RoamingVMInfo *info, Dictionary *dict, int flags, const char *value,
                        const char *keyFormat, ...)
{
    char key[1024];
    va_list args;
    va_start(args, keyFormat);
    Str_Vsnprintf(key, sizeof key, keyFormat, args);
    va_end(args);
    flags = Where(info, flags);
    bool plain = (flags & ROAMINGVM_KEY_PLAIN) != 0;
    if ((flags & ROAMINGVM_KEY_DICT) != 0) {
        plain ? Dict_SetStringPlain(dict, value, "%s", key)
              : Dict_SetString(dict, value, "%s", key);
    }
    if ((flags & ROAMINGVM_KEY_PROCESS) != 0) {
        plain ? Config_SetStringPlain(value, "%s", key) : Config_SetString(value, "%s", key);
    }
}

void RoamingVMSetLong(RoamingVMInfo *info, Dictionary *dict, int flags, int32 value,
                      const char *keyFormat, ...)
{
    char key[1024];
    va_list args;
    va_start(args, keyFormat);
    Str_Vsnprintf(key, sizeof key, keyFormat, args);
    va_end(args);
    flags = Where(info, flags);
    bool plain = (flags & ROAMINGVM_KEY_PLAIN) != 0;
    if ((flags & ROAMINGVM_KEY_DICT) != 0) {
        plain ? Dict_SetLongPlain(dict, value, "%s", key) : Dict_SetLong(dict, value, "%s", key);
    }
    if ((flags & ROAMINGVM_KEY_PROCESS) != 0) {
        plain ? Config_SetLongPlain(value, "%s", key) : Config_SetLong(value, "%s", key);
    }
}

void RoamingVMCachePath(RoamingVMInfo *info, char **name)
{
    if (info->useProcessConfig || name == NULL || *name == NULL) {
        return;
    }
    char *full = Str_SafeAsprintf(NULL, "%s/%s", info->shadowDir, *name);
    free(*name);
    *name = full;
}

Bool DiskCbRepointToMaster(RoamingVMInfo *info, Dictionary *dict, const char *device,
                           const char *fileName, RoamingVMProgress *)
{
    char *base = NULL;
    File_GetPathName(fileName, NULL, &base);
    char *path = Str_SafeAsprintf(NULL, "%s/%s", info->masterDir, base);
    RoamingVMSetString(info, dict, 0, path, "%s.fileName", device);
    free(path);
    free(base);
    return TRUE;
}
