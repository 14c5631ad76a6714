// Roaming VM sessions: building the shadow stage by stage, and writing the session back to
// the master or throwing it away.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "config.h"
#include "dynbuf.h"
#include "file.h"
#include "koru.h"
#include "log.h"
#include "msg.h"
#include "panic.h"
#include "roamingSession.h"
#include "str.h"
#include "utilMem.h"
#include "uuid.h"

namespace {

SnapshotError Ok()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

SnapshotError Err(uint32 type)
{
    return SnapshotMakeError(type, 0);
}

struct DictHolder {
    Dictionary *dict = NULL;
    ~DictHolder()
    {
        if (dict != NULL) {
            Dictionary_Free(dict);
        }
    }
};

struct ListHolder {
    SnapshotStringList *list = NULL;
    ~ListHolder() { Snapshot_FreeStringList(list); }
};

bool LoadDict(const char *path, DictHolder *out)
{
    out->dict = Dictionary_Create();
    return Dictionary_Load(out->dict, path, 0);
}

// Loads the shadow configuration and, with unlock, opens it with the VM's keys.
SnapshotError LoadShadow(RoamingVMInfo *info, bool unlock, uint32 loadError, DictHolder *shadow)
{
    if (!LoadDict(info->shadowConfigPath, shadow)) {
        return Err(loadError);
    }
    if (unlock && !Dictionary_Unlock(shadow->dict, info->keyLocator, info->keyRing, 0)) {
        return Err(SNAPSHOTERR_CRYPTO);
    }
    return Ok();
}

char *NewSessionId()
{
    char *id = UUID_CreateRandom();
    if (id == NULL) {
        Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
    }
    return id;
}

bool WriteSync(Dictionary *dict, const char *path)
{
    return Dictionary_WriteSync(dict, path) != FALSE;
}

// Level 0 to 1 or 2: the shadow configuration, a copy of the master pointing back at it.
SnapshotError ShadowConfig(RoamingVMInfo *info, RoamingVMProgress *progress)
{
    static const char name[] = "RoamingVMShadowConfig";
    DictHolder master;
    if (!LoadDict(info->masterConfigPath, &master)) {
        return Err(SNAPSHOTERR_MASTERCORRUPT);
    }
    uint32 level = Dictionary_Unlock(master.dict, info->keyLocator, info->keyRing, 0) ? 2 : 1;
    if (info->pendingCacheId != NULL) {
        Dict_SetStringPlain(master.dict, info->pendingCacheId, "roamingVM.cacheId");
        if (!WriteSync(master.dict, info->masterConfigPath)) {
            return Err(SNAPSHOTERR_MASTERWRITE);
        }
        free(info->pendingCacheId);
        info->pendingCacheId = NULL;
    }
    if (!File_IsDirectory(info->shadowDir) && !File_CreateDirectoryHierarchy(info->shadowDir)) {
        Log("ROAMINGVM:  %s: failed to create shadow directory %s\n", name, info->shadowDir);
        return Err(SNAPSHOTERR_SHADOWWRITE);
    }
    ListHolder files;
    files.list = RoamingVMListStateFiles(info, master.dict, FALSE, TRUE);
    SnapshotError err = Ok();
    Dict_SetBoolPlain(master.dict, TRUE, "roamingVM.shadow");
    Dict_SetLongPlain(master.dict, (int32)level, "roamingVM.shadowLevel");
    Dict_SetStringPlain(master.dict, info->masterConfigPath, "roamingVM.parent");
    int count = Dict_GetLongPlain(master.dict, 0, "roamingVM.session.count");
    SessionListUnsetEntries(master.dict, 0, count > SNAPSHOT_MAX_LIST ? SNAPSHOT_MAX_LIST : count);
    Dict_Unset(master.dict, "roamingVM.session.count");
    if (level == 2 &&
        !IterateDisks(info, DiskCbPointToParent, master.dict, progress, TRUE, TRUE, FALSE)) {
        Log("ROAMINGVM:  %s: Failed to point disks to parent\n", name);
        err = Err(SNAPSHOTERR_MASTERCORRUPT);
    } else if (!WriteSync(master.dict, info->shadowConfigPath)) {
        Log("ROAMINGVM:  %s: Unable to create shadow config file\n", name);
        err = Err(SNAPSHOTERR_SHADOWWRITE);
    } else {
        RoamingVMAddFileSizes(info->masterDir, files.list, progress);
        err = RoamingVMCopyFile(info->masterDir, info->shadowDir, files.list, FALSE, progress);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            Log("ROAMINGVM:  %s: unable to copy files during VM shadow create\n", name);
        }
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        std::string config = std::string(info->shadowDir) + "/" + info->masterConfigName;
        File_UnlinkNoFollowIfExists(config.c_str());
        RoamingVMDeleteFiles(info->shadowDir, files.list);
        return err;
    }
    info->shadowLevel = level;
    info->masterPathChecked = TRUE;  // the new shadow names this master
    return Ok();
}

// Level 1 to 2: the VM can be unlocked now, so its disks point at the master's files.
SnapshotError ShadowConfigFixPaths(RoamingVMInfo *info, RoamingVMProgress *progress)
{
    static const char name[] = "RoamingVMShadowConfigFixPaths";
    DictHolder shadow;
    SnapshotError err = LoadShadow(info, true, SNAPSHOTERR_MASTERCORRUPT, &shadow);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    if (!IterateDisks(info, DiskCbPointToParent, shadow.dict, progress, TRUE, TRUE, FALSE)) {
        Log("ROAMINGVM:  %s: Failed to point disks to parent\n", name);
        return Err(SNAPSHOTERR_MASTERCORRUPT);
    }
    Dict_SetLongPlain(shadow.dict, 2, "roamingVM.shadowLevel");
    if (!WriteSync(shadow.dict, info->shadowConfigPath)) {
        Log("ROAMINGVM:  %s: Unable to create shadow config file\n", name);
        return Err(SNAPSHOTERR_SHADOWWRITE);
    }
    info->shadowLevel = 2;
    return Ok();
}

// Level 2 to 3: a read and a write cache per disk, and the session registered in the master.
SnapshotError ShadowDisks(RoamingVMInfo *info, RoamingVMProgress *progress)
{
    static const char name[] = "RoamingVMShadowDisks";
    char *fresh = NewSessionId();
    char *old = info->sessionId != NULL ? Util_SafeStrdup(info->sessionId) : NULL;
    bool added = false;
    SnapshotError err = Ok();
    if (info->sessionIndex < 0) {
        free(info->sessionId);
        info->sessionId = fresh;
        fresh = NULL;
        err = RoamingVMUpdateSessionList(info, TRUE);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            free(info->sessionId);
            info->sessionId = old;
            old = NULL;
            free(fresh);
            return err;
        }
        added = true;
    }
    DictHolder shadow;
    if (!info->useProcessConfig) {
        err = LoadShadow(info, true, SNAPSHOTERR_SHADOWCORRUPT, &shadow);
    }
    if (SNAPSHOT_IS_SUCCESS(err) &&
        !IterateDisks(info, DiskCbDeleteLockFiles, shadow.dict, progress, TRUE, TRUE, FALSE)) {
        Log("ROAMINGVM:  %s: Failed to unlock disks.\n", name);
        err = Err(SNAPSHOTERR_SHADOWWRITE);
    }
    if (SNAPSHOT_IS_SUCCESS(err) &&
        !IterateDisks(info, DiskCbCreateCaches, shadow.dict, progress, TRUE, TRUE, FALSE)) {
        Log("ROAMINGVM:  %s: Failed to create disk caches\n", name);
        err = Err(SNAPSHOTERR_SHADOWWRITE);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        RoamingVMSetLong(info, shadow.dict, ROAMINGVM_KEY_PLAIN, 3, "roamingVM.shadowLevel");
        RoamingVMSetString(info, shadow.dict, ROAMINGVM_KEY_PLAIN, info->sessionId,
                           "roamingVM.sessionID");
        if (!info->useProcessConfig && !WriteSync(shadow.dict, info->shadowConfigPath)) {
            Log("ROAMINGVM:  %s: Unable to update shadow config file\n", name);
            err = Err(SNAPSHOTERR_SHADOWWRITE);
        }
    }
    if (!SNAPSHOT_IS_SUCCESS(err) && added) {
        RoamingVMUpdateSessionList(info, FALSE);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        info->shadowLevel = 3;
    }
    free(fresh);
    free(old);
    return err;
}

// Level 3 to 4: the memory, suspend state and NVRAM come into the shadow too.
SnapshotError ShadowEverything(RoamingVMInfo *info, RoamingVMProgress *progress)
{
    static const char name[] = "RoamingVMShadowEverything";
    DictHolder shadow;
    SnapshotError err = Ok();
    if (!info->useProcessConfig) {
        err = LoadShadow(info, true, SNAPSHOTERR_SHADOWCORRUPT, &shadow);
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    ListHolder files;
    files.list = RoamingVMListStateFiles(info, shadow.dict, TRUE, FALSE);
    RoamingVMAddFileSizes(info->masterDir, files.list, progress);
    err = RoamingVMCopyFile(info->masterDir, info->shadowDir, files.list, FALSE, progress);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  %s: unable to copy files during VM shadow update\n", name);
    } else {
        RoamingVMSetLong(info, shadow.dict, ROAMINGVM_KEY_PLAIN, 4, "roamingVM.shadowLevel");
        if (!info->useProcessConfig && !WriteSync(shadow.dict, info->shadowConfigPath)) {
            Log("ROAMINGVM:  %s: Unable to update shadow config file\n", name);
            err = Err(SNAPSHOTERR_SHADOWWRITE);
        }
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        RoamingVMDeleteFiles(info->shadowDir, files.list);
        return err;
    }
    info->shadowLevel = 4;
    return Ok();
}

// A managed VM's library follows the VM into the shadow; its resources stay on the device.
SnapshotError RepointManagedVM(RoamingVMInfo *info)
{
    static const char name[] = "Snapshot_SessionShadow";
    if (!KORU_IsManagedVM(NULL)) {
        return Ok();
    }
    char *path = NULL;
    if (!KORU_GetPath(KORU_PATH_VM, &path)) {
        Log("ROAMINGVM:  %s: unable to get primed config file.\n", name);
        return Err(SNAPSHOTERR_INVAL);
    }
    bool same = strcmp(path, info->shadowConfigPath) == 0;
    free(path);
    if (!same && !KORU_SetVMPath(info->shadowConfigPath)) {
        Log("ROAMINGVM:  %s: unable to reprime KORU library.\n", name);
        return Err(SNAPSHOTERR_SHADOWCORRUPT);
    }
    char *resources = NULL;
    if (!KORU_GetPath(KORU_PATH_RESOURCES, &resources)) {
        Log("ROAMINGVM:  %s: unable to get primed resources directory.\n", name);
        return Err(SNAPSHOTERR_INVAL);
    }
    if (strncmp(resources, info->masterDir, strlen(info->masterDir)) != 0) {
        KORU_SetResourceDir(info->masterDir);
    }
    free(resources);
    return Ok();
}

}  // namespace

SnapshotError Snapshot_SessionShadow(RoamingVMInfo *info, uint32 targetLevel,
                                     RoamingVMProgressFn callback, void *clientData)
{
    if (info == NULL || targetLevel < 1 || targetLevel > 4) {
        return Err(SNAPSHOTERR_INVAL);
    }
    RoamingVMProgress progress = {};
    progress.callback = callback;
    progress.clientData = clientData;
    SnapshotError err = RoamingVMUpdateMasterPath(info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    uint32 start = info->shadowLevel;
    if (start == 0) {
        err = ShadowConfig(info, &progress);
    } else if (start == 1 && targetLevel >= 2) {
        err = ShadowConfigFixPaths(info, &progress);
    }
    if (SNAPSHOT_IS_SUCCESS(err) && info->shadowLevel == 2 && targetLevel >= 3) {
        err = ShadowDisks(info, &progress);
    }
    if (SNAPSHOT_IS_SUCCESS(err) && info->shadowLevel == 3 && targetLevel >= 4) {
        err = ShadowEverything(info, &progress);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = RepointManagedVM(info);
    }
    return err;
}

void SessionListSetSyncing(RoamingVMSessionList *list, RoamingVMInfo *info, Bool value)
{
    if (info->sessionIndex >= 0 && info->sessionIndex < list->numValid) {
        list->entries[info->sessionIndex].syncing = value;
    }
}

void SessionListRemoveCurrent(RoamingVMSessionList *list, RoamingVMInfo *info)
{
    int i = info->sessionIndex;
    if (i < 0 || i >= list->numValid) {
        return;  // nothing of ours to remove; the list stays as it is
    }
    free(list->entries[i].id);
    free(list->entries[i].host);
    memmove(&list->entries[i], &list->entries[i + 1],
            (list->numValid - i - 1) * sizeof(RoamingVMSession));
    list->numValid--;
    info->sessionIndex = -1;
}

namespace {

struct LinkSizes {
    DynBuf buf;
    LinkSizes() { DynBuf_Init(&buf); }
    ~LinkSizes() { DynBuf_Destroy(&buf); }
};

// Bytes of pending links to combine until the device has room for the caches: whole links
// from the base upward, one level of every disk per pass.
uint64 EstimateCombineWork(RoamingVMInfo *info, Dictionary *shadow, RoamingVMProgress *progress,
                           Bool background, uint64 need)
{
    LinkSizes sizes;
    progress->linkSizes = &sizes.buf;
    IterateDisks(info, DiskCbCollectLinkSizes, shadow, progress, FALSE, TRUE, TRUE);
    progress->linkSizes = NULL;
    uint64 room = File_GetFreeSpace(info->masterConfigPath, FALSE);
    uint64 estimate = 0;
    for (uint64 level = 0;; level++) {
        if (background && need <= room + estimate) {
            break;
        }
        uint64 added = 0;
        for (size_t at = 0; at + sizeof(uint64) <= sizes.buf.size;) {
            uint64 count = 0;
            memcpy(&count, sizes.buf.data + at, sizeof count);
            at += sizeof count;
            if (count > level) {
                uint64 size = 0;
                memcpy(&size, sizes.buf.data + at + (count - 1 - level) * sizeof(uint64),
                       sizeof size);
                added += size;
            }
            at += count * sizeof(uint64);
        }
        if (added == 0) {
            break;
        }
        estimate += added;
    }
    return estimate;
}

// The disks go back to the device: pending links combined until there is room, then the
// caches either combined into the master disks or moved there as new pending links.
SnapshotError WriteBackDisks(RoamingVMInfo *info, Dictionary *shadow, RoamingVMProgress *progress,
                             uint64 cacheSize)
{
    static const char name[] = "RoamingVMShadowMerge";
    Bool background = Dict_GetBoolPlain(shadow, TRUE, "roamingVM.useBackgroundSync");
    uint64 need = cacheSize + 65536;
    uint64 room = File_GetFreeSpace(info->masterConfigPath, FALSE);
    if (!background || room < need) {
        uint64 estimate = EstimateCombineWork(info, shadow, progress, background, need);
        progress->total += estimate;
        char *text = Msg_FormatSizeInBytes(estimate);
        Log("ROAMINGVM:  %s: Starting sync combine to free %s of space on device\n",
            "RoamingVMAdjustTotalWork", text);
        free(text);
    }
    while (!(background && File_GetFreeSpace(info->masterConfigPath, FALSE) >= need) &&
           IterateDisks(info, DiskCbHasPendingLinks, shadow, progress, FALSE, TRUE, TRUE)) {
        if (!IterateDisks(info, DiskCbCombinePendingSync, shadow, progress, FALSE, TRUE, TRUE)) {
            Log("ROAMINGVM:  %s: Failed to combine at least one pending link.\n", name);
            return Err(SNAPSHOTERR_MASTERWRITE);
        }
    }
    room = File_GetFreeSpace(info->masterConfigPath, FALSE);
    if (!background || room <= need) {
        if (background) {
            Warning(
                "Not enough space on device. Falling back to slow sync.\n"
                "This may take awhile . . . \n");
        }
        if (!IterateDisks(info, DiskCbCombineSync, shadow, progress, FALSE, TRUE, FALSE)) {
            Log("ROAMINGVM:  %s: unable to combine disks during shadow merge\n", name);
            return Err(SNAPSHOTERR_MASTERWRITE);
        }
    } else if (!IterateDisks(info, DiskCbMoveAndReparentWC, shadow, progress, FALSE, TRUE, FALSE)) {
        Log("ROAMINGVM:  %s: unable to copy disks during shadow merge\n", name);
        return Err(SNAPSHOTERR_MASTERWRITE);
    }
    if (!IterateDisks(info, DiskCbDeleteReadCache, shadow, progress, FALSE, TRUE, FALSE)) {
        Log("ROAMINGVM:  %s: unable to delete read cache\n", name);
        return Err(SNAPSHOTERR_SHADOWWRITE);
    }
    return Ok();
}

// The state files replace the master's: copied in first, then the master's files that the
// shadow no longer has are deleted.
SnapshotError WriteBackFiles(RoamingVMInfo *info, const SnapshotStringList *files)
{
    static const char name[] = "RoamingVMShadowMerge";
    SnapshotError err = RoamingVMCopyFile(info->shadowDir, info->masterDir, files, TRUE, NULL);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  %s: unable to copy files during shadow merge\n", name);
        return err;
    }
    SnapshotStringList *gone = NULL;
    for (const SnapshotStringList *n = files; n != NULL; n = n->next) {
        std::string source = std::string(info->shadowDir) + "/" + n->str;
        if (!File_Exists(source.c_str())) {
            SnapshotStringListAdd(&gone, n->str);
        }
    }
    if (!RoamingVMDeleteFiles(info->masterDir, gone)) {
        Warning("RoamingVM: failed to delete master files\n");
    }
    Snapshot_FreeStringList(gone);
    Log("ROAMINGVM:  %s: cache merge complete\n", name);
    return Ok();
}

// The shadow turned back into the master configuration.
SnapshotError RewriteMaster(RoamingVMInfo *info, Dictionary *shadow, Bool includeDisks,
                            RoamingVMProgress *progress)
{
    static const char name[] = "RoamingVMShadowMerge";
    for (const char *key :
         {"roamingVM.shadow", "roamingVM.shadowLevel", "roamingVM.parent", "roamingVM.sessionID"}) {
        Dict_Unset(shadow, "%s", key);
    }
    if (includeDisks && !IterateDisks(info, DiskCbUnshadow, shadow, progress, FALSE, TRUE, FALSE)) {
        Log("ROAMINGVM:  %s: unable to unshadow config file\n", name);
        return Err(SNAPSHOTERR_SHADOWWRITE);
    }
    if (!WriteSync(shadow, info->masterConfigPath)) {
        Log("ROAMINGVM:  %s: unable to rewrite master config file\n", name);
        return Err(SNAPSHOTERR_MASTERWRITE);
    }
    return Ok();
}

}  // namespace

// In recovery mode (an earlier write-back of disks was interrupted) the disk steps skip disks
// whose write cache is already gone; every other failure still ends the merge, so the syncing
// mark and the caches stay until the data has reached the master.
SnapshotError RoamingVMShadowMerge(RoamingVMInfo *info, Bool commit, Bool unshadow,
                                   Bool includeDisks, RoamingVMProgress *progress)
{
    static const char name[] = "RoamingVMShadowMerge";
    Bool recovery = info->syncing;
    if ((recovery && (!commit || !includeDisks)) || (!commit && !unshadow) ||
        (unshadow && !includeDisks)) {
        return Err(SNAPSHOTERR_INVAL);
    }
    if (recovery) {
        Warning("RoamingVM: recovery sync beginning.\n");
    }
    RoamingVMProgress none = {};
    if (progress == NULL) {
        progress = &none;
    }
    DictHolder shadow;
    SnapshotError err = LoadShadow(info, includeDisks, SNAPSHOTERR_SHADOWCORRUPT, &shadow);
    ListHolder files;
    if (SNAPSHOT_IS_SUCCESS(err) && commit) {
        uint64 before = progress->total;
        files.list = RoamingVMListStateFiles(info, shadow.dict, includeDisks, TRUE);
        if (includeDisks) {
            IterateDisks(info, DiskCbAddWriteCacheSize, shadow.dict, progress, FALSE, TRUE, FALSE);
        }
        uint64 cacheSize = progress->total - before;
        Log("ROAMINGVM:  %s: disk cache size %llu bytes\n", name, (unsigned long long)cacheSize);
        RoamingVMAddFileSizes(info->shadowDir, files.list, progress);
        Log("ROAMINGVM:  %s: other state size %llu bytes\n", name,
            (unsigned long long)(progress->total - before - cacheSize));
        if (includeDisks) {
            err = WriteBackDisks(info, shadow.dict, progress, cacheSize);
        }
        if (SNAPSHOT_IS_SUCCESS(err)) {
            err = WriteBackFiles(info, files.list);
        }
    }
    if (SNAPSHOT_IS_SUCCESS(err) && unshadow) {
        ListHolder states;
        states.list = RoamingVMListStateFiles(info, shadow.dict, TRUE, FALSE);
        if (!RoamingVMDeleteFiles(info->shadowDir, states.list)) {
            Warning("RoamingVM: failed to delete shadow files\n");
        }
        RoamingVMSetLong(info, shadow.dict, ROAMINGVM_KEY_PLAIN, 0, "roamingVM.shadowLevel");
        if (info->useProcessConfig) {
            Config_WriteNoMsg();
        } else if (!WriteSync(shadow.dict, info->shadowConfigPath)) {
            Log("ROAMINGVM:  %s: unable to demote shadow config file\n", name);
            err = Err(SNAPSHOTERR_SHADOWWRITE);
        }
    } else if (SNAPSHOT_IS_SUCCESS(err) && includeDisks) {
        if (!IterateDisks(info, DiskCbCreateCaches, shadow.dict, progress, FALSE, TRUE, FALSE)) {
            Log("ROAMINGVM:  %s: Failed to recreate disk caches\n", name);
            err = Err(SNAPSHOTERR_SHADOWWRITE);
        } else if (!WriteSync(shadow.dict, info->shadowConfigPath)) {
            Log("ROAMINGVM:  %s: unable to update shadow config file\n", name);
            err = Err(SNAPSHOTERR_SHADOWWRITE);
        }
    }
    if (SNAPSHOT_IS_SUCCESS(err) && !commit) {
        if (!IterateDisks(info, DiskCbDiscardWriteCache, shadow.dict, progress, FALSE, TRUE,
                          FALSE)) {
            Log("ROAMINGVM:  %s: unable to discard write cache\n", name);
            err = Err(SNAPSHOTERR_SHADOWWRITE);
        } else if (includeDisks && !IterateDisks(info, DiskCbDeleteReadCache, shadow.dict, progress,
                                                 FALSE, TRUE, FALSE)) {
            Log("ROAMINGVM:  %s: unable to delete read cache\n", name);
            err = Err(SNAPSHOTERR_SHADOWWRITE);
        }
    }
    if (SNAPSHOT_IS_SUCCESS(err) && commit) {
        err = RewriteMaster(info, shadow.dict, includeDisks, progress);
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        if (recovery) {
            Warning("RoamingVM: recovery sync failed.\n");
        }
        return err;
    }
    if (unshadow) {
        info->shadowLevel = 0;
    }
    return Ok();
}

SnapshotError SnapshotSessionCommitInternal(RoamingVMInfo *info, Bool endSession, Bool commitDisks,
                                            RoamingVMProgress *progress)
{
    static const char name[] = "SnapshotSessionCommitInternal";
    if (endSession && !commitDisks) {
        return Err(SNAPSHOTERR_INVAL);
    }
    RoamingVMSessionList *list = SessionListRead(info->masterConfigPath);
    if (list == NULL) {
        return Err(SNAPSHOTERR_MASTERCORRUPT);
    }
    SnapshotError err = Ok();
    if (commitDisks && info->sessionIndex >= 0 && info->sessionIndex < list->numValid &&
        !list->entries[info->sessionIndex].syncing) {
        SessionListSetSyncing(list, info, TRUE);
        if (!SessionListWrite(list, info)) {
            err = Err(SNAPSHOTERR_MASTERWRITE);
        }
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = RoamingVMShadowMerge(info, TRUE, endSession, commitDisks, progress);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            Log("ROAMINGVM:  %s: session merge failed: %s (%d)\n", name, Snapshot_Err2String(err),
                SNAPSHOT_ERROR_TYPE(err));
        }
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        if (commitDisks) {
            Log("ROAMINGVM:  %s: marking session %sdata sync as complete\n", name, "");
            SessionListSetSyncing(list, info, FALSE);
            info->syncing = FALSE;
        }
        if (endSession) {
            SessionListRemoveCurrent(list, info);
        }
        Dictionary *fresh = Dictionary_Create();
        if (!Dictionary_Load(fresh, info->masterConfigPath, 0)) {
            Log("ROAMINGVM:  %s: Failed to refresh master config file\n", name);
            Dictionary_Free(fresh);
            err = Err(SNAPSHOTERR_MASTERCORRUPT);
        } else {
            Dictionary_Free(list->dict);
            list->dict = fresh;
        }
    }
    if (SNAPSHOT_IS_SUCCESS(err) && commitDisks) {
        char now[32];
        Str_Snprintf(now, sizeof now, "%lld", (long long)time(NULL));
        Dict_SetStringPlain(list->dict, now, "roamingVM.lastFullSynchTime");
    }
    if (SNAPSHOT_IS_SUCCESS(err) && !SessionListWrite(list, info)) {
        err = Err(SNAPSHOTERR_MASTERWRITE);
    }
    SessionListFree(list);
    return err;
}

SnapshotError Snapshot_SessionCommitPartial(RoamingVMInfo *info, Bool commitDisks,
                                            RoamingVMProgressFn callback, void *clientData)
{
    static const char name[] = "Snapshot_SessionCommitPartial";
    uint32 level = info != NULL ? Snapshot_RoamingVMGetEffectiveShadowLevel(info) : 0;
    if (level <= (commitDisks ? 2u : 0u)) {
        Log("ROAMINGVM:  %s: roaming VM not ready\n", name);
        return Err(SNAPSHOTERR_INVAL);
    }
    RoamingVMProgress progress = {};
    progress.callback = callback;
    progress.clientData = clientData;
    SnapshotError err = SnapshotSessionCommitInternal(info, FALSE, commitDisks, &progress);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  %s: failure: %d.\n", name, SNAPSHOT_ERROR_TYPE(err));
    }
    return err;
}

namespace {

SnapshotError Validate(RoamingVMInfo *info, const char *name)
{
    SnapshotError err = Snapshot_ValidateRoamingVMSessions(info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  %s: failed to validate current session: %s (%d)\n", name,
            Snapshot_Err2String(err), SNAPSHOT_ERROR_TYPE(err));
    }
    return err;
}

}  // namespace

SnapshotError Snapshot_SessionCommit(RoamingVMInfo *info, RoamingVMProgressFn callback,
                                     void *clientData)
{
    SnapshotError err = Validate(info, "Snapshot_SessionCommit");
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    RoamingVMProgress progress = {};
    progress.callback = callback;
    progress.clientData = clientData;
    return SnapshotSessionCommitInternal(info, TRUE, TRUE, &progress);
}

SnapshotError Snapshot_SessionDiscard(RoamingVMInfo *info)
{
    static const char name[] = "Snapshot_SessionDiscard";
    SnapshotError err = Validate(info, name);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    err = RoamingVMShadowMerge(info, FALSE, TRUE, TRUE, NULL);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  %s: session merge failed: %s (%d)\n", name, Snapshot_Err2String(err),
            SNAPSHOT_ERROR_TYPE(err));
        return err;
    }
    return RoamingVMUpdateSessionList(info, FALSE);
}

namespace {

// value and *old: 0 off, 1 on, -1 not set (the write-back then uses its default).
SnapshotError SetBackgroundSync(RoamingVMInfo *info, int value, int *old, const char *failure)
{
    DictHolder shadow;
    SnapshotError err = LoadShadow(info, true, SNAPSHOTERR_SHADOWCORRUPT, &shadow);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    if (old != NULL) {
        char *text = Dict_GetStringPlain(shadow.dict, NULL, "roamingVM.useBackgroundSync");
        *old = text == NULL ? -1
                            : Dict_GetBoolPlain(shadow.dict, FALSE, "roamingVM.useBackgroundSync");
        free(text);
    }
    if (value < 0) {
        Dict_Unset(shadow.dict, "roamingVM.useBackgroundSync");
    } else {
        Dict_SetBoolPlain(shadow.dict, value != 0, "roamingVM.useBackgroundSync");
    }
    if (!WriteSync(shadow.dict, info->shadowConfigPath)) {
        Log(failure, "Snapshot_CombinePendingDisks");
        return Err(SNAPSHOTERR_SHADOWWRITE);
    }
    return Ok();
}

}  // namespace

// The commit's own result is the operation's: a write-back that failed is not reported as
// combined. A background-sync setting the shadow did not have is removed again, not turned
// off for good.
SnapshotError Snapshot_CombinePendingDisks(RoamingVMInfo *info, RoamingVMProgressFn callback,
                                           void *clientData)
{
    static const char name[] = "Snapshot_CombinePendingDisks";
    if (info == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    int old = -1;
    SnapshotError err = SetBackgroundSync(
        info, 0, &old,
        "ROAMINGVM:  %s: Unable to update background sync while combining pending disks.\n");
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    err = Snapshot_SessionShadow(info, 4, callback, clientData);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  %s: Unable to increase shadow level while combining pending disks.\n",
            name);
        return err;
    }
    SnapshotError committed = Snapshot_SessionCommit(info, callback, clientData);
    err = SetBackgroundSync(info, old, NULL,
                            "ROAMINGVM:  %s: Unable to restore background sync in shadow config "
                            "file while combining pending disks.\n");
    return SNAPSHOT_IS_SUCCESS(committed) ? err : committed;
}

SnapshotError Snapshot_DiscardAndCreateNewCaches(RoamingVMInfo *info)
{
    static const char name[] = "Snapshot_DiscardAndCreateNewCaches";
    if (info == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    DictHolder shadow;
    if (!info->useProcessConfig) {
        SnapshotError err = LoadShadow(info, true, SNAPSHOTERR_MASTERCORRUPT, &shadow);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            return err;
        }
    }
    if (!IterateDisks(info, DiskCbDiscardWriteCache, shadow.dict, NULL, FALSE, TRUE, FALSE)) {
        Log("ROAMINGVM:  %s: unable to discard write cache,\n", name);
        return Err(SNAPSHOTERR_SHADOWWRITE);
    }
    if (!IterateDisks(info, DiskCbDeleteReadCache, shadow.dict, NULL, FALSE, TRUE, FALSE)) {
        Log("ROAMINGVM:  %s: unable to delete read cache.\n", name);
        return Err(SNAPSHOTERR_SHADOWWRITE);
    }
    if (!IterateDisks(info, DiskCbCreateCaches, shadow.dict, NULL, FALSE, TRUE, FALSE)) {
        Log("ROAMINGVM:  %s: Failed to create disk caches.\n", name);
        return Err(SNAPSHOTERR_SHADOWWRITE);
    }
    return Ok();
}

SnapshotError Snapshot_SessionCommitPolicyFiles(const char *configPath)
{
    static const char name[] = "Snapshot_SessionCommitPolicyFiles";
    RoamingVMInfo *info = NULL;
    SnapshotError err = Snapshot_InitRoamingVMCache(configPath, FALSE, &info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  %s: error opening roaming VM: %d.\n", name, SNAPSHOT_ERROR_TYPE(err));
        return err;
    }
    if (info == NULL) {
        return Ok();
    }
    ListHolder files;
    files.list = RoamingVMListStateFiles(info, NULL, FALSE, TRUE);
    err = RoamingVMCopyFile(info->shadowDir, info->masterDir, files.list, TRUE, NULL);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  %s: error copying files: %d.\n", name, SNAPSHOT_ERROR_TYPE(err));
    }
    Snapshot_FreeRoamingVMInfo(info);
    return err;
}
