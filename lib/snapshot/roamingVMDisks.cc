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

// A formatted key and where it is read or written.
struct KeyAccess {
    char key[1024];
    bool process;
    bool dict;
    bool plain;
};

KeyAccess Resolve(const RoamingVMInfo *info, int flags, const char *keyFormat, va_list args)
{
    KeyAccess k;
    Str_Vsnprintf(k.key, sizeof k.key, keyFormat, args);
    if ((flags & (ROAMINGVM_KEY_PROCESS | ROAMINGVM_KEY_DICT)) == 0) {
        flags |= info->useProcessConfig ? ROAMINGVM_KEY_PROCESS : ROAMINGVM_KEY_DICT;
    }
    k.process = (flags & ROAMINGVM_KEY_PROCESS) != 0;
    k.dict = (flags & ROAMINGVM_KEY_DICT) != 0;
    k.plain = (flags & ROAMINGVM_KEY_PLAIN) != 0;
    return k;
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
    va_list args;
    va_start(args, keyFormat);
    KeyAccess k = Resolve(info, flags, keyFormat, args);
    va_end(args);
    if (k.process) {
        return k.plain ? Config_GetStringPlain(defaultValue, "%s", k.key)
                       : Config_GetString(defaultValue, "%s", k.key);
    }
    return k.plain ? Dict_GetStringPlain(dict, defaultValue, "%s", k.key)
                   : Dict_GetString(dict, defaultValue, "%s", k.key);
}

void RoamingVMSetString(RoamingVMInfo *info, Dictionary *dict, int flags, const char *value,
                        const char *keyFormat, ...)
{
    va_list args;
    va_start(args, keyFormat);
    KeyAccess k = Resolve(info, flags, keyFormat, args);
    va_end(args);
    if (k.dict) {
        k.plain ? Dict_SetStringPlain(dict, value, "%s", k.key)
                : Dict_SetString(dict, value, "%s", k.key);
    }
    if (k.process) {
        k.plain ? Config_SetStringPlain(value, "%s", k.key) : Config_SetString(value, "%s", k.key);
    }
}

void RoamingVMSetLong(RoamingVMInfo *info, Dictionary *dict, int flags, int32 value,
                      const char *keyFormat, ...)
{
    va_list args;
    va_start(args, keyFormat);
    KeyAccess k = Resolve(info, flags, keyFormat, args);
    va_end(args);
    if (k.dict) {
        k.plain ? Dict_SetLongPlain(dict, value, "%s", k.key)
                : Dict_SetLong(dict, value, "%s", k.key);
    }
    if (k.process) {
        k.plain ? Config_SetLongPlain(value, "%s", k.key) : Config_SetLong(value, "%s", k.key);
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
