// Undo points: the record of a configuration, its keys, file names, disks and state.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "config.h"
#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "diskLib.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "str.h"
#include "undopoint.h"
#include "utilMem.h"

static Bool undopointUseDictionary = FALSE;

void Undopoint_Init(Bool useDictionary)
{
    undopointUseDictionary = useDictionary;
}

Bool UndopointAlwaysTrue(void)
{
    return TRUE;
}

namespace {

std::string FormatKey(const char *fmt, va_list args)
{
    char key[1024];
    vsnprintf(key, sizeof key, fmt, args);
    return key;
}

bool FileExists(const char *path)
{
    return path != NULL && File_Exists(path);
}

}  // namespace

char *UndopointGetString(UndopointInfo *info, const char *def, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string key = FormatKey(fmt, args);
    va_end(args);
    return info != NULL && info->dict != NULL ? Dict_GetString(info->dict, def, "%s", key.c_str())
                                              : Config_GetString(def, "%s", key.c_str());
}

int32 UndopointGetLong(UndopointInfo *info, int32 def, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string key = FormatKey(fmt, args);
    va_end(args);
    return info != NULL && info->dict != NULL ? Dict_GetLong(info->dict, def, "%s", key.c_str())
                                              : Config_GetLong(def, "%s", key.c_str());
}

Bool UndopointGetBool(UndopointInfo *info, Bool def, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string key = FormatKey(fmt, args);
    va_end(args);
    return info != NULL && info->dict != NULL ? Dict_GetBool(info->dict, def, "%s", key.c_str())
                                              : Config_GetBool(def, "%s", key.c_str());
}

void UndopointSetString(UndopointInfo *info, const char *value, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string key = FormatKey(fmt, args);
    va_end(args);
    if (info != NULL && info->dict != NULL) {
        Dict_SetString(info->dict, value, "%s", key.c_str());
    } else {
        Config_SetString(value, "%s", key.c_str());
    }
}

void UndopointSetLong(UndopointInfo *info, int32 value, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string key = FormatKey(fmt, args);
    va_end(args);
    if (info != NULL && info->dict != NULL) {
        Dict_SetLong(info->dict, value, "%s", key.c_str());
    } else {
        Config_SetLong(value, "%s", key.c_str());
    }
}

void UndopointSetBool(UndopointInfo *info, Bool value, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string key = FormatKey(fmt, args);
    va_end(args);
    if (info != NULL && info->dict != NULL) {
        Dict_SetBool(info->dict, value, "%s", key.c_str());
    } else {
        Config_SetBool(value, "%s", key.c_str());
    }
}

Bool UndopointWriteConfig(UndopointInfo *info)
{
    return info->dict != NULL ? Dictionary_Write(info->dict, info->configPath)
                              : Config_WriteNoMsg();
}

char *UndopointMakePath(UndopointInfo *info, const char *name)
{
    if (name == NULL) {
        return NULL;
    }
    if (info != NULL && name[0] != '/') {
        return Str_SafeAsprintf(NULL, "%s%s%s", info->configDir, "/", name);
    }
    return Util_SafeStrdup(name);
}

namespace {

std::string StateBase(UndopointInfo *info)
{
    char *base = NULL;
    File_GetPathName(info->configPath, NULL, &base);
    std::string b = base;
    free(base);
    size_t len = b.size();
    if (len > 4 && (b.compare(len - 4, 4, ".rux") == 0 || b.compare(len - 4, 4, ".cfg") == 0)) {
        b.resize(len - 4);
    }
    return b;
}

char *WorkingDirFile(UndopointInfo *info, const std::string &name)
{
    char *wd = Undopoint_GetWorkingDir(info);
    char *joined = Str_SafeAsprintf(NULL, "%s%s%s", wd, "/", name.c_str());
    char *path = UndopointMakePath(info, joined);
    free(joined);
    free(wd);
    return path;
}

}  // namespace

char *UndopointStateFilePath(UndopointInfo *info, const char *suffix)
{
    return WorkingDirFile(info, StateBase(info) + suffix);
}

char *UndopointSuspendFilePath(UndopointInfo *info)
{
    char *name = UndopointGetString(info, "VMSN", "checkpoint.cptConfigName");
    char *path = name != NULL && *name != '\0' && strcmp(name, "VMSN") != 0
                     ? WorkingDirFile(info, std::string(name) + ".vmss")
                     : UndopointStateFilePath(info, ".vmss");
    free(name);
    return path;
}

char *UndopointNumberedPath(const char *path, int n)
{
    if (n == 0) {
        return Util_SafeStrdup(path);
    }
    char *dir = NULL;
    char *base = NULL;
    File_GetPathName(path, &dir, &base);
    char *out = Str_SafeAsprintf(NULL, "%s%s%2.2d_%s", dir, *dir != '\0' ? "/" : "", n, base);
    free(dir);
    free(base);
    return out;
}

char *Undopoint_GetWorkingDir(UndopointInfo *info)
{
    if (info != NULL && info->workingDir != NULL) {
        return Util_SafeStrdup(info->workingDir);
    }
    for (const char *key : {"workingDir", "redoLogDir"}) {
        char *dir = UndopointGetString(info, NULL, "%s", key);
        if (dir != NULL && *dir != '\0') {
            char *full = UndopointMakePath(info, dir);
            bool isDir = File_IsDirectory(full);
            free(full);
            if (isDir) {
                return dir;
            }
        }
        free(dir);
    }
    return Util_SafeStrdup(".");
}

Bool UndopointIsLegacy(UndopointInfo *info)
{
    char *version = UndopointGetString(info, "1", "config.version");
    int v = version != NULL ? atoi(version) : 0;
    free(version);
    return v < 7;
}

namespace {

struct ModeName {
    const char *name;
    int mode;
};
const ModeName kModes[] = {
    {"persistent", UNDOPOINT_PERSISTENT},
    {"nonpersistent", UNDOPOINT_NONPERSISTENT},
    {"undoable", UNDOPOINT_UNDOABLE},
    {"append", UNDOPOINT_UNDOABLE},
    {"independent-persistent", UNDOPOINT_INDEPENDENT_PERSISTENT},
    {"independent-nonpersistent", UNDOPOINT_INDEPENDENT_NONPERSISTENT},
};

int ModeFromName(const char *name)
{
    for (const ModeName &m : kModes) {
        if (strcasecmp(m.name, name) == 0) {
            return m.mode;
        }
    }
    return 0;
}

const char *NameOfMode(int mode)
{
    for (const ModeName &m : kModes) {
        if (m.mode == mode) {
            return m.name;
        }
    }
    return "unknown";
}

bool IsIndependent(int mode)
{
    return mode == UNDOPOINT_INDEPENDENT_PERSISTENT || mode == UNDOPOINT_INDEPENDENT_NONPERSISTENT;
}

// Looks among dir's entries for the redo log of the disk: named after it and a child of it.
Bool FindRedoLog(const char *diskPath, const char *dir, KeySafeUserRing *ring, char **path)
{
    (void)ring;
    *path = NULL;
    DiskHandle disk = NULL;
    DiskLibError err = DiskLib_Open(diskPath, 0x5, NULL, &disk);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Msg_Append("@&!*@*@(msg.disk.getRedo.open)Cannot open disk \"%s\": %s\n", diskPath,
                   DiskLib_Err2MsgString(err));
        return FALSE;
    }
    uint32 cid = 0;
    err = DiskLib_GetContentID(disk, &cid);
    DiskLib_Close(disk);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Msg_Append("@&!*@*@(msg.disk.getRedo.info)Cannot get info for disk \"%s\": %s\n", diskPath,
                   DiskLib_Err2MsgString(err));
        return FALSE;
    }
    char **names = NULL;
    int count = File_ListDirectory(dir, &names);
    if (count < 0) {
        Msg_Append("@&!*@*@(msg.disk.badredodir)Cannot open redo log directory \"%s\": %s.\n", dir,
                   "cannot list it");
        return FALSE;
    }
    char *base = NULL;
    File_GetPathName(diskPath, NULL, &base);
    std::string prefix = std::string(base) + ".REDO";
    free(base);
    for (int i = 0; i < count; i++) {
        if (*path == NULL && strncmp(names[i], prefix.c_str(), prefix.size()) == 0) {
            char *candidate = Str_SafeAsprintf(NULL, "%s/%s", dir, names[i]);
            DiskHandle redo = NULL;
            DiskLibInfo *info = NULL;
            if (DISKLIB_IS_SUCCESS(DiskLib_Open(candidate, 0x1, NULL, &redo)) &&
                DISKLIB_IS_SUCCESS(DiskLib_GetInfo(redo, &info)) && info->parentContentID == cid) {
                *path = candidate;
                candidate = NULL;
            }
            DiskLib_FreeInfo(info);
            if (redo != NULL) {
                DiskLib_Close(redo);
            }
            free(candidate);
        }
        free(names[i]);
    }
    free(names);
    return TRUE;
}

Bool GetRedoPath(UndopointInfo *info, const char *diskPath, KeySafeUserRing *ring, char **path,
                 Bool *exists)
{
    *path = NULL;
    *exists = FALSE;
    Bool legacy = UndopointIsLegacy(info);
    char *redoDir = UndopointGetString(info, NULL, "redoLogDir");
    Bool search = !legacy || (redoDir != NULL && *redoDir != '\0');
    if (!search) {
        free(redoDir);
        *path = Str_SafeAsprintf(NULL, "%s.%s", diskPath, "REDO");
        *exists = File_Exists(*path);
        return TRUE;
    }
    char *dir = legacy ? redoDir : Undopoint_GetWorkingDir(info);
    if (!legacy) {
        free(redoDir);
    }
    char *full = UndopointMakePath(info, dir);
    free(dir);
    Bool ok = FindRedoLog(diskPath, full, ring, path);
    free(full);
    *exists = *path != NULL;
    return ok;
}

KeySafeUserRing *KeyRingOf(UndopointInfo *info)
{
    char *text = info->dict != NULL ? Dict_GetString(info->dict, NULL, "dataFileKey")
                                    : Config_GetDataFileKey();
    if (text == NULL || *text == '\0') {
        free(text);
        return NULL;
    }
    CryptoKey *key = NULL;
    KeySafeUserRing *ring = NULL;
    if (CryptoKey_Import(text, strlen(text), NULL, &key) != CRYPTO_ERROR_SUCCESS) {
        Log("UndopointGetDataFileKey: Could not import key.\n");
    } else if (KeySafeUserRing_Create(&ring) != KEYSAFE_SUCCESS) {
        Log("UndopointGetDataFileKey: Could not create key ring.\n");
        ring = NULL;
    } else if (KeySafeUserRing_AddKey(ring, key) != KEYSAFE_SUCCESS) {
        Log("UndopointGetDataFileKey: Could not add key to ring.\n");
        KeySafeUserRing_Destroy(ring);
        ring = NULL;
    }
    CryptoKey_Free(key);
    memset(text, 0, strlen(text));
    free(text);
    return ring;
}

}  // namespace

Bool UndopointGetDataFileKey(UndopointInfo *info, const char *device, char **filePath,
                             char **redoLog, int *mode, KeySafeUserRing **keyRing)
{
    char *file = UndopointGetString(info, NULL, "%s.filename", device);
    if (file == NULL) {
        return FALSE;
    }
    char *path = UndopointMakePath(info, file);
    free(file);
    char *modeName = UndopointGetString(info, "persistent", "%s.mode", device);
    if (modeName == NULL) {
        Warning("Undo: Could not get mode for '%s'\n", device);
        free(path);
        return FALSE;
    }
    int diskMode = ModeFromName(modeName);
    if (diskMode == 0) {
        Warning("Undo: Got invalid disk mode '%s' for '%s'\n", modeName, device);
        free(modeName);
        free(path);
        return FALSE;
    }
    free(modeName);
    KeySafeUserRing *ring = KeyRingOf(info);
    if (redoLog != NULL) {
        *redoLog = NULL;
        char *recorded = UndopointGetString(info, NULL, "%s.redo", device);
        char *recordedPath = UndopointMakePath(info, recorded);
        free(recorded);
        if (FileExists(recordedPath)) {
            *redoLog = recordedPath;
        } else {
            free(recordedPath);
            char *found = NULL;
            Bool exists = FALSE;
            if (GetRedoPath(info, path, ring, &found, &exists) &&
                (exists || UndopointIsLegacy(info))) {
                *redoLog = found;
            } else {
                free(found);
            }
        }
    }
    if (filePath != NULL) {
        *filePath = path;
    } else {
        free(path);
    }
    if (mode != NULL) {
        *mode = diskMode;
    }
    if (keyRing != NULL) {
        *keyRing = ring;
    } else {
        KeySafeUserRing_Destroy(ring);
    }
    return TRUE;
}

namespace {

typedef Bool (*DiskFn)(UndopointInfo *info, const char *device, const char *file, void *data);

bool IsHardDisk(const char *type, bool ide)
{
    return strcasecmp(type, "disk") == 0 || strcasecmp(type, "plainDisk") == 0 ||
           strcasecmp(type, "rawDisk") == 0 ||
           strcasecmp(type, ide ? "ata-hardDisk" : "scsi-hardDisk") == 0;
}

Bool VisitSlot(UndopointInfo *info, const std::string &device, bool ide, DiskFn fn, void *data)
{
    if (!UndopointGetBool(info, FALSE, "%s.present", device.c_str())) {
        return TRUE;
    }
    char *type = UndopointGetString(info, "disk", "%s.deviceType", device.c_str());
    bool disk = type != NULL && IsHardDisk(type, ide);
    free(type);
    char *file = disk ? UndopointGetString(info, NULL, "%s.fileName", device.c_str()) : NULL;
    Bool ok = file == NULL || fn(info, device.c_str(), file, data);
    free(file);
    return ok;
}

Bool IterateDisks(UndopointInfo *info, DiskFn fn, void *data)
{
    for (int c = 0; c < 2; c++) {
        for (int u = 0; u < 2; u++) {
            if (!VisitSlot(info, "ide" + std::to_string(c) + ":" + std::to_string(u), true, fn,
                           data)) {
                return FALSE;
            }
        }
    }
    for (int c = 0; c < 4; c++) {
        if (!UndopointGetBool(info, FALSE, "scsi%d.present", c)) {
            continue;
        }
        for (int u = 0; u < 16; u++) {
            if (!VisitSlot(info, "scsi" + std::to_string(c) + ":" + std::to_string(u), false, fn,
                           data)) {
                return FALSE;
            }
        }
    }
    return TRUE;
}

Bool AddDisk(UndopointInfo *info, const char *device, const char *file, void *)
{
    if (info->numDisks >= UNDOPOINT_MAX_DISKS) {
        return FALSE;
    }
    UndopointDisk *d = &info->disks[info->numDisks];
    char *redo = NULL;
    if (!UndopointGetDataFileKey(info, device, NULL, &redo, &d->mode, &d->keyRing)) {
        return FALSE;
    }
    d->device = Util_SafeStrdup(device);
    d->fileName = Util_SafeStrdup(file);
    if (FileExists(redo)) {
        d->redoLog = redo;
    } else {
        free(redo);
    }
    info->numDisks++;
    return TRUE;
}

bool EveryDiskIs(UndopointInfo *info, int mode)
{
    for (int i = 0; i < info->numDisks; i++) {
        if (info->disks[i].mode != mode) {
            return false;
        }
    }
    return true;
}

}  // namespace

UndopointInfo *Undopoint_InitInfo(const char *configPath, KeyLocatorState *keyLocator)
{
    if (configPath == NULL) {
        Warning("Undo: Unable to init undopoint info: config file is NULL\n");
        return NULL;
    }
    UndopointInfo *info = (UndopointInfo *)Util_SafeCalloc(1, sizeof *info);
    info->configPath = Util_SafeStrdup(configPath);
    info->keyLocator = keyLocator;
    char *full = File_FullPath(configPath);
    if (full == NULL) {
        Warning("Undo: Unable to get full path name for '%s'.\n", configPath);
        Undopoint_FreeInfo(info);
        return NULL;
    }
    File_GetPathName(full, &info->configDir, NULL);
    free(full);
    if (undopointUseDictionary) {
        info->dict = Dictionary_Create();
        if (!Dictionary_LoadAndUnlock(info->dict, configPath, keyLocator, NULL, 0)) {
            Warning("Undo:Could not open config file %s: %s\n", configPath,
                    Msg_GetMessagesAndReset());
            Undopoint_FreeInfo(info);
            return NULL;
        }
    }
    info->workingDir = Undopoint_GetWorkingDir(info);
    info->seqNum = UndopointGetLong(info, 0, "undopoints.seqNum");
    if (!IterateDisks(info, AddDisk, NULL)) {
        Undopoint_FreeInfo(info);
        return NULL;
    }
    Bool legacyNonPersistent =
        UndopointIsLegacy(info) && EveryDiskIs(info, UNDOPOINT_NONPERSISTENT);
    char *action = UndopointGetString(info, NULL, "undopoint.action");
    if ((action != NULL && strcasecmp(action, "autoRevert") == 0) || legacyNonPersistent) {
        info->flags |= UNDOPOINT_FLAG_AUTOREVERT;
    }
    free(action);
    if (UndopointGetBool(info, FALSE, "undopoint.protected") || legacyNonPersistent) {
        info->flags |= UNDOPOINT_FLAG_PROTECTED;
    }
    return info;
}

void Undopoint_FreeInfo(UndopointInfo *info)
{
    if (info == NULL) {
        return;
    }
    for (int i = 0; i < info->numDisks; i++) {
        free(info->disks[i].device);
        free(info->disks[i].fileName);
        free(info->disks[i].redoLog);
        KeySafeUserRing_Destroy(info->disks[i].keyRing);
    }
    if (info->dict != NULL) {
        Dictionary_Free(info->dict);
    }
    free(info->configPath);
    free(info->configDir);
    free(info->workingDir);
    free(info);
}

int Undopoint_GetSeqNum(UndopointInfo *info)
{
    return info->seqNum;
}

void Undopoint_SetSeqNum(UndopointInfo *info, int n)
{
    UndopointSetLong(info, n, "undopoints.seqNum");
    info->seqNum = n;
}

Bool Undopoint_IsProtected(UndopointInfo *info)
{
    return (info->flags & UNDOPOINT_FLAG_PROTECTED) != 0;
}

Bool Undopoint_CheckpointedOnline(UndopointInfo *info)
{
    return UndopointGetBool(info, FALSE, "undopoint.checkpointedOnline");
}

Bool Undopoint_HasUndoPoint(UndopointInfo *info)
{
    for (int i = 0; i < info->numDisks; i++) {
        if (info->disks[i].mode == UNDOPOINT_NONPERSISTENT ||
            info->disks[i].mode == UNDOPOINT_UNDOABLE) {
            return TRUE;
        }
    }
    std::string backup = std::string(info->configPath) + ".sav";
    return File_Exists(backup.c_str());
}

Bool Undopoint_SuspendFileExists(UndopointInfo *info)
{
    char *path = UndopointSuspendFilePath(info);
    Bool exists = FileExists(path);
    free(path);
    return exists;
}

Bool UndopointNumberExists(UndopointInfo *info, int n)
{
    char *path = UndopointNumberedPath(info->configPath, n);
    Bool exists = File_Exists(path);
    free(path);
    return exists;
}

Bool Undopoint_GetList(UndopointInfo *info, int **numbers, int *count)
{
    *numbers = NULL;
    *count = 0;
    if (info == NULL || !File_Exists(info->configPath)) {
        Warning("Invalid undopoint info.\n");
        return FALSE;
    }
    std::vector<int> list;
    for (int n = 1; n <= info->seqNum; n++) {
        if (UndopointNumberExists(info, n)) {
            if (list.size() >= 1000) {
                Warning("Exceeded maximum of %d undopoints\n", 1000);
                return FALSE;
            }
            list.push_back(n);
        }
    }
    if (list.empty() && !Undopoint_HasUndoPoint(info)) {
        return TRUE;
    }
    list.push_back(info->seqNum + 1);
    *numbers = (int *)Util_SafeCalloc(list.size(), sizeof(int));
    memcpy(*numbers, list.data(), list.size() * sizeof(int));
    *count = (int)list.size();
    return TRUE;
}

Bool UndopointRedoLogsComplete(UndopointInfo *info)
{
    for (int i = 0; i < info->numDisks; i++) {
        if (info->disks[i].mode == UNDOPOINT_UNDOABLE && !FileExists(info->disks[i].redoLog)) {
            return FALSE;
        }
    }
    return TRUE;
}

void Undopoint_GetState(UndopointInfo *info, UndopointStateQuery *q)
{
    if (q->what & UNDOPOINT_QUERY_SUSPEND) {
        char *checkpoint = UndopointStateFilePath(info, ".vmsn");
        q->suspendState = Undopoint_SuspendFileExists(info) ? 1
                          : FileExists(checkpoint) &&
                                  UndopointGetBool(info, FALSE, "undopoint.restoreFromCheckpoint")
                              ? 2
                              : 0;
        free(checkpoint);
    }
    if (q->what & UNDOPOINT_QUERY_UNDODATA) {
        q->hasUndoData = Undopoint_SuspendFileExists(info);
        for (int i = 0; i < info->numDisks; i++) {
            q->hasUndoData = q->hasUndoData || FileExists(info->disks[i].redoLog);
        }
    }
    if (q->what & UNDOPOINT_QUERY_REDOCOMPLETE) {
        q->redoLogsComplete = UndopointRedoLogsComplete(info);
    }
    if (q->what & UNDOPOINT_QUERY_INDEPENDENT) {
        q->hasIndependentDisks = FALSE;
        for (int i = 0; i < info->numDisks; i++) {
            q->hasIndependentDisks = q->hasIndependentDisks || IsIndependent(info->disks[i].mode);
        }
    }
    if (q->what & UNDOPOINT_QUERY_AUTOREVERT) {
        q->autoRevert = (info->flags & UNDOPOINT_FLAG_AUTOREVERT) != 0;
    }
    if (q->what & UNDOPOINT_QUERY_BACKUPTIME) {
        std::string backup = std::string(info->configPath) + ".sav";
        char *time = File_Exists(backup.c_str()) ? File_GetModTimeString(backup.c_str()) : NULL;
        Str_Strcpy(q->backupTime, time != NULL ? time : "", sizeof q->backupTime);
        free(time);
    }
}

Bool Undopoint_RenameOutdatedCheckpoint(UndopointInfo *info)
{
    char *old = UndopointStateFilePath(info, ".cpt");
    char *checkpoint = UndopointStateFilePath(info, ".vmsn");
    Bool ok = TRUE;
    if (File_Exists(old)) {
        ok = File_Rename(old, checkpoint);
        Log(ok ? "Undo: Renamed outdated %s to %s.\n"
               : "Undo: Failed to renamed outdated %s to %s.\n",
            old, checkpoint);
    }
    free(old);
    free(checkpoint);
    return ok;
}

int Undopoint_GetLegacyMode(UndopointInfo *info)
{
    if (!UndopointIsLegacy(info)) {
        return 5;
    }
    if (info->numDisks == 0) {
        return 0;
    }
    int first = info->disks[0].mode;
    bool mixed = false;
    for (int i = 1; i < info->numDisks; i++) {
        if (IsIndependent(info->disks[i].mode)) {
            Warning("Undo: %s has illegal mode \"%s\" for legacy vm\n", info->disks[i].fileName,
                    NameOfMode(info->disks[i].mode));
            return 6;
        }
        mixed = mixed || info->disks[i].mode != first;
    }
    if (mixed) {
        return 4;
    }
    switch (first) {
        case UNDOPOINT_NONPERSISTENT:
            return 1;
        case UNDOPOINT_UNDOABLE:
            return 2;
        case UNDOPOINT_PERSISTENT:
            return 3;
        default:
            Warning("Undo: Undopoint_GetLegacyMode: invalid DiskMode %d\n", first);
            return 6;
    }
}

void Undopoint_GetLegacyFiles(UndopointInfo *info, char **checkpoint, char **configBackup,
                              char **nvramBackup, char **screenshotBackup)
{
    auto give = [](char **out, char *path) {
        if (out != NULL && FileExists(path)) {
            *out = path;
        } else {
            if (out != NULL) {
                *out = NULL;
            }
            free(path);
        }
    };
    give(checkpoint, UndopointStateFilePath(info, ".vmsn"));
    give(configBackup, Str_SafeAsprintf(NULL, "%s%s", info->configPath, ".sav"));
    char *nvram = UndopointGetString(info, "nvram", "nvram");
    char *nvramPath = UndopointMakePath(info, nvram);
    give(nvramBackup, Str_SafeAsprintf(NULL, "%s%s", nvramPath, ".sav"));
    free(nvram);
    free(nvramPath);
    char *shot = UndopointStateFilePath(info, ".png");
    give(screenshotBackup, Str_SafeAsprintf(NULL, "%s%s", shot, ".sav"));
    free(shot);
}

void UndopointSetDiskMode(UndopointInfo *info, const char *device, int mode)
{
    static const char *const names[] = {NULL,
                                        "persistent",
                                        NULL,
                                        "undoable",
                                        "independent-persistent",
                                        "independent-nonpersistent"};
    if (mode >= 1 && mode <= 5 && names[mode] != NULL) {
        UndopointSetString(info, names[mode], "%s.mode", device);
    }
}

namespace {

struct Migration {
    int legacyMode;
    Bool needsUndoPoint;
};

Bool MigrateDisk(UndopointInfo *info, const char *device, const char *, void *data)
{
    Migration *m = (Migration *)data;
    int mode = 0;
    if (!UndopointGetDataFileKey(info, device, NULL, NULL, &mode, NULL)) {
        Warning("Undo: MigrateDiskOnIterateDisk: GetDiskParameters failed.\n");
        return FALSE;
    }
    bool mixed = m->legacyMode == 4;
    switch (mode) {
        case UNDOPOINT_NONPERSISTENT:
            UndopointSetDiskMode(
                info, device, mixed ? UNDOPOINT_INDEPENDENT_NONPERSISTENT : UNDOPOINT_PERSISTENT);
            break;
        case UNDOPOINT_PERSISTENT:
            UndopointSetDiskMode(info, device,
                                 mixed ? UNDOPOINT_INDEPENDENT_PERSISTENT : UNDOPOINT_PERSISTENT);
            break;
        case UNDOPOINT_UNDOABLE:
            UndopointSetDiskMode(info, device, UNDOPOINT_PERSISTENT);
            m->needsUndoPoint = TRUE;
            break;
        default:
            Warning(
                "Undo: Cannot migrate disk %s with unexpected mode %d.  Ignoring it and "
                "continuing on with life.\n",
                device, mode);
    }
    return TRUE;
}

}  // namespace

// In dictionary mode the new modes go into the record and its file; otherwise into the
// process configuration store.
Bool Undopoint_MigrateLegacyModes(const char *configPath, Bool *migrated, Bool *needsUndoPoint)
{
    *migrated = FALSE;
    *needsUndoPoint = FALSE;
    UndopointInfo *info = Undopoint_InitInfo(configPath, NULL);
    if (info == NULL) {
        return FALSE;
    }
    int legacy = Undopoint_GetLegacyMode(info);
    Bool result = TRUE;
    if (legacy == 0) {
        // Nothing to migrate.
    } else if (legacy == 5) {
        *migrated = TRUE;
        result = FALSE;
    } else if (legacy == 6) {
        Warning("Undo: Cannot migrate: invalid legacy mode.\n");
        *migrated = TRUE;
        result = FALSE;
    } else {
        *migrated = TRUE;
        Migration m = {legacy, FALSE};
        result = IterateDisks(info, MigrateDisk, &m);
        if (result && legacy == 1) {
            UndopointSetString(info, "autoRevert", "undopoint.action");
            info->flags |= UNDOPOINT_FLAG_AUTOREVERT;
        }
        if (result) {
            result = UndopointWriteConfig(info);
        }
        *needsUndoPoint = result && (legacy == 1 || legacy == 2 || m.needsUndoPoint);
    }
    Undopoint_FreeInfo(info);
    return result;
}
