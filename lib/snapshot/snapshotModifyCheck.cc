// The disk-modification check: every VM configuration in the disk's directory is asked
// whether the disk belongs to its snapshot tree or its current state.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "file.h"
#include "log.h"
#include "snapshotModifyCheck.h"
#include "snapshotQuery.h"
#include "str.h"
#include "utilMem.h"

namespace {

const char *Mark(Bool b)
{
    return b ? "X" : " ";
}

bool IsVMConfigName(const char *name)
{
    size_t len = strlen(name);
    return len > 3 && len >= 4 &&
           (strcmp(name + len - 4, ".rux") == 0 || strcmp(name + len - 4, ".cfg") == 0);
}

std::vector<std::string> Devices()
{
    std::vector<std::string> out;
    for (int c = 0; c < 2; c++) {
        for (int u = 0; u < 2; u++) {
            out.push_back("ide" + std::to_string(c) + ":" + std::to_string(u));
        }
    }
    for (int c = 0; c < 4; c++) {
        for (int u = 0; u < 16; u++) {
            out.push_back("scsi" + std::to_string(c) + ":" + std::to_string(u));
        }
    }
    return out;
}

bool IsNonPersistentMode(const char *mode)
{
    return strcasecmp(mode, "undoable") == 0 ||
           strcasecmp(mode, "independent-nonpersistent") == 0 ||
           strcasecmp(mode, "dependent-nonpersistent") == 0;
}

}  // namespace

Bool FindDiskInConfig(const char *cfgPath, const char *diskPath, Bool *found, Bool *hasRedo,
                      char **mode, Bool *vmStateSet)
{
    static const char name[] = "FindDiskInConfig";
    if (found != NULL) {
        *found = FALSE;
    }
    if (hasRedo != NULL) {
        *hasRedo = FALSE;
    }
    if (mode != NULL) {
        *mode = NULL;
    }
    if (vmStateSet != NULL) {
        *vmStateSet = FALSE;
    }
    Dictionary *dict = Dictionary_Create();
    if (!Dictionary_Load(dict, cfgPath, 0)) {
        Log("SNAPSHOT: %s: Could not load the dictionary file '%s'.\n", name, cfgPath);
        Dictionary_Free(dict);
        return FALSE;
    }
    char *base = NULL;
    File_GetPathName(diskPath, NULL, &base);
    for (const std::string &dev : Devices()) {
        if (!Dict_GetBool(dict, FALSE, "%s.present", dev.c_str())) {
            continue;
        }
        char *file = Dict_GetString(dict, NULL, "%s.fileName", dev.c_str());
        if (file == NULL) {
            Log("fileName for %s is missing in the config file %s.\nThis probably means that "
                "either the config file was wrongly modified or the device has a physical cdrom "
                "backend.\n",
                dev.c_str(), cfgPath);
            continue;
        }
        bool match = strcasecmp(file, diskPath) == 0 || strcasecmp(file, base) == 0;
        free(file);
        if (!match) {
            continue;
        }
        char *devMode = Dict_GetString(dict, "persistent", "%s.mode", dev.c_str());
        if (found != NULL) {
            *found = TRUE;
        }
        if (hasRedo != NULL) {
            char *redo = Dict_GetString(dict, NULL, "%s.redo", dev.c_str());
            *hasRedo = IsNonPersistentMode(devMode) && redo != NULL;
            free(redo);
        }
        if (vmStateSet != NULL) {
            char *state = Dict_GetString(dict, NULL, "checkpoint.vmState");
            *vmStateSet = state != NULL && *state != '\0';
            free(state);
        }
        if (mode != NULL) {
            *mode = devMode;
        } else {
            free(devMode);
        }
        break;
    }
    free(base);
    Dictionary_Free(dict);
    return TRUE;
}

namespace {

struct Lookup {
    SnapshotError err = SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    Bool inTree = FALSE;
    Bool isCurrent = FALSE;
    int states = 0;
    Bool isLegacy = FALSE;
    Bool legacyLoaded = TRUE;
};

Lookup LookUp(const std::string &cfg, const char *disk)
{
    Lookup l;
    l.err = Snapshot_LookupDisk(cfg.c_str(), NULL, NULL, disk, &l.inTree, &l.isCurrent, &l.states);
    if (SNAPSHOT_ERROR_TYPE(l.err) == SNAPSHOTERR_VERSION) {
        Log("Search note:       potential legacy rux file detected.\n");
        Bool found = FALSE;
        Bool redo = FALSE;
        l.legacyLoaded = FindDiskInConfig(cfg.c_str(), disk, &found, &redo, NULL, NULL);
        l.inTree = found;
        l.isCurrent = found && !redo;
        l.states = found ? (redo ? 2 : 1) : 0;
        l.isLegacy = TRUE;
        l.err = SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    }
    return l;
}

void ListCurrentDisks(const std::string &cfg)
{
    SnapshotStringList *files = NULL;
    if (SNAPSHOT_IS_SUCCESS(
            Snapshot_GetCurrentDisks(cfg.c_str(), NULL, NULL, NULL, &files, NULL)) &&
        files != NULL) {
        Warning("In this chain you may only modify the following disk(s):\n");
        for (SnapshotStringList *f = files; f != NULL; f = f->next) {
            Warning("   - %s\n", f->str);
        }
    }
    Snapshot_FreeStringList(files);
}

bool SafeInConfig(const std::string &cfg, const char *disk, Bool baseDiskOnly, Bool *inTree)
{
    static const char name[] = "AnalyzeSnapshotTree";
    Log("SNAPSHOT: %s: Search start:      '%s', baseDiskOnly [%s]\n", name, cfg.c_str(),
        Mark(baseDiskOnly));
    Lookup l = LookUp(cfg, disk);
    *inTree = l.inTree;
    if (!SNAPSHOT_IS_SUCCESS(l.err) || !l.legacyLoaded || (l.inTree && l.states == 0)) {
        Warning(
            "Failed to analyze snapshot chain '%s'. \nWill not be able to make an informed "
            "decision based on partial information.\n",
            cfg.c_str());
        Log("Error analyzing '%s'. Snapshot error: %d, legacySuccess: %d, numStates: %d\n",
            cfg.c_str(), SNAPSHOT_ERROR_TYPE(l.err), l.legacyLoaded, l.states);
        return false;
    }
    Log("Search result:     inTree [%s], isCurrent [%s], isLegacy [%s], states: %d\n",
        Mark(l.inTree), Mark(l.isCurrent), Mark(l.isLegacy), l.states);
    if (l.isCurrent && (!baseDiskOnly || l.states == 1)) {
        Log("Search analysis:   disk file found as part of current state.\n");
        return true;
    }
    if (!l.inTree) {
        Log("Search analysis:   disk file not part of snapshot tree.\n");
        return true;
    }
    Log("Search analysis:   disk file found in snapshot tree, not current state.\n");
    Bool found = FALSE;
    char *mode = NULL;
    FindDiskInConfig(cfg.c_str(), disk, &found, NULL, &mode, NULL);
    bool independent = found && mode != NULL &&
                       (strcasecmp(mode, "independent-nonpersistent") == 0 ||
                        strcasecmp(mode, "independent-persistent") == 0);
    free(mode);
    if (independent) {
        return true;
    }
    if (baseDiskOnly) {
        Warning(
            "This disk is part of a snapshot chain in '%s'.\nThe selected operation can only "
            "be executed on a disk with no snapshots.\n",
            cfg.c_str());
    } else {
        Warning("This disk is read-only in the snapshot chain in '%s'.\n", cfg.c_str());
        ListCurrentDisks(cfg);
    }
    return false;
}

}  // namespace

Bool IsDiskModifySafe(const char *diskPath, Bool baseDiskOnly, Bool checkSuspended)
{
    static const char name[] = "IsDiskModifySafe";
    char *full = diskPath != NULL ? File_FullPath(diskPath) : NULL;
    if (full == NULL) {
        Log("SNAPSHOT: %s: File_FullPath failed on %s\n", name, diskPath != NULL ? diskPath : "");
        return FALSE;
    }
    std::string disk = full;
    free(full);
    std::string dir = disk.substr(0, disk.rfind('/'));
    Log("SNAPSHOT: %s: Scanning directory of file %s for rux files.\n", name, disk.c_str());
    char **names = NULL;
    int count = File_ListDirectory(dir.empty() ? "/" : dir.c_str(), &names);
    if (count < 0) {
        // Nothing can be established about the disk's VMs: not safe.
        Log("SNAPSHOT: %s: Could not read the directory '%s'.\n", name, dir.c_str());
        return FALSE;
    }
    Bool safe = TRUE;
    int inTrees = 0;
    for (int i = 0; i < count; i++) {
        if (IsVMConfigName(names[i])) {
            std::string cfg = dir + "/" + names[i];
            Log("baseDir = '%s', rux file = '%s'\n", dir.c_str(), names[i]);
            Bool found = FALSE;
            Bool suspended = FALSE;
            if (checkSuspended &&
                FindDiskInConfig(cfg.c_str(), disk.c_str(), &found, NULL, NULL, &suspended) &&
                found && suspended) {
                Warning("The disk %s is attached to a suspended virtual machine.\n", disk.c_str());
                safe = FALSE;
            }
            Bool inTree = FALSE;
            if (!SafeInConfig(cfg, disk.c_str(), baseDiskOnly, &inTree)) {
                safe = FALSE;
            }
            inTrees += inTree;
        }
        free(names[i]);
    }
    free(names);
    if (inTrees > 1) {
        Warning(
            "It appears that the disk '%s' may be shared by more than \none VM with "
            "different snapshot information.\n",
            disk.c_str());
    }
    return safe;
}

Bool Snapshot_IsBaseDiskModifySafe(const char *diskPath)
{
    return IsDiskModifySafe(diskPath, TRUE, FALSE);
}

Bool Snapshot_IsDiskModifySafe(const char *diskPath)
{
    return IsDiskModifySafe(diskPath, FALSE, FALSE);
}

Bool Snapshot_IsDiskModifySafeUnsuspended(const char *diskPath)
{
    return IsDiskModifySafe(diskPath, FALSE, TRUE);
}
