// Reverting a VM to one of its snapshots, and the configuration kept in a snapshot's
// checkpoint. The VM's configuration is replaced by one rename, after everything it names
// exists; its NVRAM and extended configuration are only replaced together with it.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dumper.h"
#include "file.h"
#include "log.h"
#include "snapshotCreate.h"
#include "snapshotDelete.h"
#include "snapshotDisk.h"
#include "snapshotRevert.h"
#include "str.h"
#include "utilMem.h"

namespace {

SnapshotError Ok()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

SnapshotError Err(uint32 type, int32 code = 0)
{
    return SnapshotMakeError(type, code);
}

struct RevertFiles {
    std::string config;  // T
    std::string nvram;   // TN
    std::string ext;     // TX
    std::string extPath;
    std::vector<std::string> newDeltas;
};

SnapshotError CheckWritable(const char *name, const std::string &path)
{
    if (access(path.c_str(), W_OK) != 0 && errno != ENOENT) {
        int error = errno;
        Log("SNAPSHOT: %s: can't write to file '%s': %s\n", name, path.c_str(), strerror(error));
        return SnapshotMakeErrnoError(error);
    }
    return Ok();
}

SnapshotTreeInt *FindSnapshot(SnapshotConfigInfo *info, int uid, const char *name,
                              char **checkpoint, SnapshotError *err)
{
    SnapshotTreeInt *node = SnapshotTreeIntFind(info->root, uid);
    *checkpoint = NULL;
    if (node == NULL || node->type == SNAPSHOT_TYPE_SCREENSHOT || node->parent == NULL) {
        Log("SNAPSHOT: %s: Couldn't find snapshot with UID %d.\n", name, uid);
        *err = Err(SNAPSHOTERR_NOTFOUND);
        return NULL;
    }
    if (!SnapshotFindFile(info, node->filename, checkpoint)) {
        Log("SNAPSHOT: %s: Couldn't find snapshot file '%s'.\n", name,
            node->filename != NULL ? node->filename : "");
        *err = Err(SNAPSHOTERR_NOTFOUND);
        return NULL;
    }
    *err = Ok();
    return node;
}

void CarryOver(char **to, const char *from)
{
    free(*to);
    *to = from != NULL ? Util_SafeStrdup(from) : NULL;
}

// Builds T (the snapshot's configuration on new delta disks), TN and TX.
SnapshotError SnapshotExtract(SnapshotConfigInfo *old, int uid, RevertFiles *files,
                              int *snapshotType)
{
    static const char name[] = "SnapshotExtract";
    if (access(old->vmPath, W_OK) != 0) {
        int error = errno;
        Log("SNAPSHOT: %s: can't write to directory '%s': %s\n", name, old->vmPath,
            strerror(error));
        return SnapshotLogFailure(name, SnapshotMakeErrnoError(error));
    }
    SnapshotError err = Ok();
    for (const std::string *p : {&files->config, &files->nvram, &files->ext}) {
        if (SNAPSHOT_IS_SUCCESS(err)) {
            err = CheckWritable(name, *p);
        }
    }
    char *checkpoint = NULL;
    SnapshotTreeInt *node = SNAPSHOT_IS_SUCCESS(err)
                                ? FindSnapshot(old, uid, name, &checkpoint, &err)
                                : NULL;
    SnapshotConfigData data = {};
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotDumperData(old, checkpoint, &data, FALSE, FALSE);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotSetFileData(old, files->nvram.c_str(), FALSE, data.nvram, data.nvramLength);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotSetFileData(old, files->ext.c_str(), TRUE, data.extText, data.extLength);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        File_UnlinkNoFollowIfExists(files->config.c_str());
        err = SnapshotSetDictData(old, files->config.c_str(), data.cfgText, data.cfgLength);
    }
    free(data.cfgText);
    free(data.nvram);
    free(data.extText);
    if (SNAPSHOT_IS_SUCCESS(err) && !File_MakeCfgFileExecutable(files->config.c_str())) {
        Log("SNAPSHOT: %s: Failed to set the mode for the new config file: %d\n", name, errno);
    }
    SnapshotConfigInfo *fresh = NULL;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoRead(files->config.c_str(), old->keyLocatorState, old->userRing,
                                     FALSE, SNAPSHOT_OPEN_LOCK_WRITE, &fresh);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        CarryOver(&fresh->fileSearchPath, old->fileSearchPath);
        CarryOver(&fresh->workingDir, old->workingDir);
        fresh->templateVM = old->templateVM;
        CarryOver(&fresh->displayName, old->displayName);
        if (fresh->extendedConfigFile != NULL) {
            files->extPath = std::string(fresh->vmPath) + "/" + fresh->extendedConfigFile;
        }
        SnapshotTreeInt *cs = fresh->currentState;
        for (int i = 0; i < cs->numDisks; i++) {
            for (int k = 0; k < node->numDisks; k++) {
                if (cs->disks[i].node != NULL && node->disks[k].node != NULL &&
                    strcasecmp(cs->disks[i].node, node->disks[k].node) == 0) {
                    CarryOver(&cs->disks[i].fileName, node->disks[k].fileName);
                }
            }
        }
        err = SnapshotConfigInfoExpand(fresh, FALSE);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        free(fresh->vmState);
        fresh->vmState = node->type != 0 ? Util_SafeStrdup(checkpoint) : NULL;
        fresh->vmStateReadOnly = node->type != 0;
        std::vector<std::string> before;
        for (int i = 0; i < fresh->currentState->numDisks; i++) {
            const char *f = fresh->currentState->disks[i].fileName;
            before.push_back(f != NULL ? f : "");
        }
        err = SnapshotBranch(fresh, FALSE, FALSE, NULL, NULL);
        for (int i = 0; SNAPSHOT_IS_SUCCESS(err) && i < fresh->currentState->numDisks; i++) {
            const char *f = fresh->currentState->disks[i].fileName;
            if (f != NULL && before[i] != f) {
                files->newDeltas.push_back(f);
            }
        }
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoWrite(fresh);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoCopySettings(old, fresh);
    }
    if (fresh != NULL) {
        std::string tempDescriptor = fresh->vmsdFilename;
        SnapshotConfigInfoFree(fresh);
        File_UnlinkNoFollowIfExists(tempDescriptor.c_str());
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        *snapshotType = node->type;
    }
    free(checkpoint);
    return SnapshotLogFailure(name, err);
}

// One file moved into place with the old one kept aside until the switch is made.
struct Swap {
    std::string target;
    std::string aside;
    bool hadOld = false;
    bool placed = false;
};

SnapshotError PlaceFile(const std::string &from, const std::string &target, Swap *swap)
{
    swap->target = target;
    swap->aside = target + ".revertOld";
    bool haveNew = File_Exists(from.c_str());
    swap->hadOld = File_Exists(target.c_str());
    if (swap->hadOld && !File_Rename(target.c_str(), swap->aside.c_str())) {
        Log("SNAPSHOT: %s: Failed to rename '%s' to '%s'.\n", "Snapshot_Revert", target.c_str(),
            swap->aside.c_str());
        swap->hadOld = false;
        return Err(SNAPSHOTERR_NOPERM);
    }
    if (haveNew && !File_ReplaceEx(target.c_str(), from.c_str(), FALSE)) {
        Log("SNAPSHOT: %s: Failed to rename '%s' to '%s'.\n", "Snapshot_Revert", from.c_str(),
            target.c_str());
        return Err(SNAPSHOTERR_NOPERM);
    }
    swap->placed = haveNew;
    return Ok();
}

void UndoPlace(const Swap &swap)
{
    if (swap.placed) {
        File_UnlinkNoFollowIfExists(swap.target.c_str());
    }
    if (swap.hadOld) {
        File_Rename(swap.aside.c_str(), swap.target.c_str());
    }
}

void FinishPlace(const Swap &swap)
{
    if (swap.hadOld) {
        File_UnlinkNoFollowIfExists(swap.aside.c_str());
    }
}

}  // namespace

SnapshotError Snapshot_Revert(const char *cfgPath, KeyLocatorState *keyLocatorState,
                              KeySafeUserRing *userRing, int uid, int *snapshotType)
{
    static const char name[] = "Snapshot_Revert";
    Log("SNAPSHOT: %s: '%s' : %d\n", name, cfgPath != NULL ? cfgPath : "", uid);
    if (cfgPath == NULL || uid == 0 || snapshotType == NULL) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotConfigInfo *old = NULL;
    SnapshotError err = SnapshotConfigInfoReadAndExpandEx(cfgPath, keyLocatorState, userRing,
                                                          FALSE, FALSE, SNAPSHOT_OPEN_LOCK_WRITE,
                                                          &old);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return SnapshotLogFailure(name, err);
    }
    std::string stem = std::string(old->vmPath) + "/" + old->vmName;
    RevertFiles files;
    files.config = stem + ".tmpRevert";
    files.nvram = stem + ".tmpRevert.nvram";
    files.ext = stem + ".tmpRevert.ruxf";
    int type = 0;
    err = SnapshotExtract(old, uid, &files, &type);

    Swap nvram, ext;
    if (SNAPSHOT_IS_SUCCESS(err) && old->nvramPath != NULL) {
        err = PlaceFile(files.nvram, old->nvramPath, &nvram);
    }
    if (SNAPSHOT_IS_SUCCESS(err) && !files.extPath.empty()) {
        err = PlaceFile(files.ext, files.extPath, &ext);
    } else if (SNAPSHOT_IS_SUCCESS(err) && old->extendedConfigPath != NULL) {
        Log("SNAPSHOT: SnapshotRevert: Failed to restore '%s'.\n", old->extendedConfigPath);
    }
    // The switch: the new configuration's name, and the folder with it, is on disk before
    // the files kept aside go.
    if (SNAPSHOT_IS_SUCCESS(err) &&
        !File_ReplaceEx(old->cfgFilename, files.config.c_str(), FALSE)) {
        Log("SNAPSHOT: %s: Failed to rename '%s' to '%s'.\n", name, files.config.c_str(),
            old->cfgFilename);
        err = Err(SNAPSHOTERR_NOPERM);
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        // The configuration was not switched: everything goes back as it was.
        UndoPlace(ext);
        UndoPlace(nvram);
        for (const std::string &delta : files.newDeltas) {
            DiskLib_Unlink(delta.c_str(), old->allDataKeys);
        }
        for (const std::string *p : {&files.config, &files.nvram, &files.ext}) {
            File_UnlinkNoFollowIfExists(p->c_str());
        }
        SnapshotConfigInfoFree(old);
        return SnapshotLogFailure(name, err);
    }
    FinishPlace(nvram);
    FinishPlace(ext);

    // The descriptor names the new current snapshot before the old state is deleted.
    char *oldSuspend = old->vmState != NULL && !old->vmStateReadOnly
                           ? Util_SafeStrdup(old->vmState)
                           : NULL;
    SnapshotStringList *oldDisks = SnapshotListDeletableDisks(old, old->currentState, TRUE);
    SnapshotConfigInfoFree(old);
    SnapshotConfigInfo *now = NULL;
    err = SnapshotConfigInfoReadAndExpandEx(cfgPath, keyLocatorState, userRing, FALSE, FALSE,
                                            SNAPSHOT_OPEN_LOCK_WRITE, &now);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotTreeInt *node = SnapshotTreeIntFind(now->root, uid);
        now->current = node != NULL ? node : now->root;
        err = SnapshotConfigInfoWrite(now);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        for (SnapshotStringList *n = oldDisks; n != NULL; n = n->next) {
            Log("SNAPSHOT: %s '%s'.\n", "SnapshotDeleteDisks", n->str);
            DiskLib_Unlink(n->str, now->allDataKeys);
        }
        if (oldSuspend != NULL) {
            char *mem = SnapshotMainMemName(oldSuspend);
            File_UnlinkNoFollow(oldSuspend);
            if (mem != NULL) {
                File_UnlinkNoFollowIfExists(mem);
            }
            free(mem);
        }
        *snapshotType = type;
    }
    SnapshotConfigInfoFree(now);
    SnapshotStringListFree(oldDisks);
    free(oldSuspend);
    return SnapshotLogFailure(name, err);
}

SnapshotError Snapshot_GetConfig(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                 KeySafeUserRing *userRing, int uid, char **cfgText)
{
    static const char name[] = "Snapshot_GetConfig";
    if (cfgText != NULL) {
        *cfgText = NULL;
    }
    if (cfgPath == NULL || uid == 0 || cfgText == NULL) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotConfigInfo *info = NULL;
    SnapshotError err = SnapshotConfigInfoReadAndExpandEx(cfgPath, keyLocatorState, userRing,
                                                          snapshotProcessConfigMode, TRUE,
                                                          SNAPSHOT_OPEN_LOCK_READ, &info);
    char *checkpoint = NULL;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        FindSnapshot(info, uid, name, &checkpoint, &err);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotConfigData data = {};
        err = SnapshotDumperData(info, checkpoint, &data, FALSE, TRUE);
        *cfgText = data.cfgText;
    }
    free(checkpoint);
    SnapshotConfigInfoFree(info);
    return SnapshotLogFailure(name, err);
}

SnapshotError Snapshot_SetConfig(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                 KeySafeUserRing *userRing, int uid, const char *cfgText)
{
    static const char name[] = "Snapshot_SetConfig";
    if (cfgPath == NULL || uid == 0 || cfgText == NULL) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotConfigInfo *info = NULL;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_WRITE, &info);
    char *checkpoint = NULL;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        FindSnapshot(info, uid, name, &checkpoint, &err);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        Dumper *d = SnapshotDumperCreate(info, NULL);
        DumperError de = Dumper_BeginRestoreComplete(d, checkpoint, TRUE);
        if (de != DUMPER_SUCCESS) {
            Log("SNAPSHOT: %s: Failed to initiate checkpoint restore to '%s': %s.\n", name,
                checkpoint, Dumper_ErrorString(de));
            err = Err(SNAPSHOTERR_DUMPER);
        } else {
            if (!Dumper_BeginRestoreGroup(d, "Snapshot")) {
                Log("SNAPSHOT: %s: Failed to checkpoint restore Snapshot group.\n", name);
                err = Err(SNAPSHOTERR_DUMPER);
            } else if (!SnapshotDumperReplaceItem(d, "cfgFile", cfgText, strlen(cfgText) + 1)) {
                // The terminator must fit too, or the text could not be read back.
                err = Err(SNAPSHOTERR_DUMPER);
            }
            Dumper_EndRestoreGroup(d, "Snapshot");
            if (!Dumper_EndRestore(d, FALSE) && SNAPSHOT_IS_SUCCESS(err)) {
                err = Err(SNAPSHOTERR_DUMPER);
            }
        }
        Dumper_Destroy(d);
    }
    free(checkpoint);
    SnapshotConfigInfoFree(info);
    return SnapshotLogFailure(name, err);
}
