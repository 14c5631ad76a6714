// Converting a first-release VM from undoable disks to the snapshot form. Files the new
// configuration no longer names are deleted only after that configuration is written.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "diskLib.h"
#include "file.h"
#include "log.h"
#include "msg.h"
#include "policyLegacy.h"
#include "productState.h"
#include "snapshot.h"
#include "snapshotCreate.h"
#include "undopoint.h"
#include "util.h"

namespace {

const char kName[] = "PolicyLegacyUpgradeToMSNAP";

// The disk slots of the configuration that hold disks.
std::vector<std::string> DiskSlots(Dictionary *config)
{
    std::vector<std::string> slots;
    auto consider = [&](const std::string &slot) {
        if (!Dict_GetBool(config, FALSE, "%s.present", slot.c_str())) {
            return;
        }
        char *type = Dict_GetString(config, NULL, "%s.deviceType", slot.c_str());
        static const char *const kDiskTypes[] = {"disk", "rawDisk", "plainDisk",
                                                 "ata-hardDisk", "scsi-hardDisk"};
        Bool disk = type == NULL;
        for (const char *t : kDiskTypes) {
            disk = disk || strcasecmp(type, t) == 0;
        }
        free(type);
        if (disk) {
            slots.push_back(slot);
        }
    };
    for (int bus = 0; bus <= 1; bus++) {
        for (int unit = 0; unit <= 1; unit++) {
            consider("ide" + std::to_string(bus) + ":" + std::to_string(unit));
        }
    }
    for (int c = 0; c <= 3; c++) {
        if (Dict_GetBool(config, FALSE, "scsi%d.present", c)) {
            for (int unit = 0; unit <= 15; unit++) {
                consider("scsi" + std::to_string(c) + ":" + std::to_string(unit));
            }
        }
    }
    return slots;
}

std::string FolderOf(const char *path)
{
    std::string p(path);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string InFolder(const std::string &folder, const std::string &name)
{
    return !name.empty() && name[0] == '/' ? name : folder + "/" + name;
}

// A redo log "<disk>.vmdk.REDO_<suffix>" becomes "<disk>-<suffix>.vmdk"; its new name is
// stored as the slot's "redo".
Bool RenameRedoLogs(Dictionary *config, const std::string &folder,
                    const std::vector<std::string> &slots)
{
    for (const std::string &slot : slots) {
        char *redo = Dict_GetString(config, NULL, "%s.redo", slot.c_str());
        std::string name = redo != NULL ? redo : "";
        free(redo);
        size_t mark = name.find(".vmdk.REDO_");
        if (mark == std::string::npos || mark == 0) {
            continue;
        }
        std::string renamed = name.substr(0, mark) + "-" +
                              name.substr(mark + strlen(".vmdk.REDO_")) + ".vmdk";
        if (File_Exists(InFolder(folder, name).c_str()) &&
            !File_Rename(InFolder(folder, name).c_str(), InFolder(folder, renamed).c_str())) {
            Log("%s: Could not rename redo log %s.\n", kName, name.c_str());
            return FALSE;
        }
        Dict_SetString(config, renamed.c_str(), "%s.redo", slot.c_str());
    }
    return TRUE;
}

void SetBaseHardwareVersion(const std::string &disk)
{
    DiskHandle handle = NULL;
    if (DISKLIB_IS_SUCCESS(DiskLib_Open(disk.c_str(), DISKLIB_OPEN_NO_IO, NULL, &handle))) {
        DiskLib_DBSet(handle, "virtualHWVersion", "7");
        DiskLib_Close(handle);
    }
}

// The modes of the snapshot form; an undoable disk continues on its redo log, and the disk
// the first snapshot made for that slot is deleted once the configuration is written. Without
// a redo log the slot continues on the snapshot's disk.
void ConvertModes(Dictionary *config, Dictionary *snapshotConfig, const std::string &folder,
                  const std::vector<std::string> &slots, std::vector<std::string> *unlinkList)
{
    Bool upgradeBaseHW = Dict_GetBool(config, TRUE, "upgrade.upgradeBaseHW");
    for (const std::string &slot : slots) {
        const char *s = slot.c_str();
        char *type = Dict_GetString(config, NULL, "%s.deviceType", s);
        if (type == NULL || (strcasecmp(type, "disk") != 0 && strcasecmp(type, "rawdisk") != 0)) {
            Dict_SetString(config, "disk", "%s.deviceType", s);
        }
        free(type);
        char *mode = Dict_GetString(config, "persistent", "%s.mode", s);
        if (strcasecmp(mode, "non-persistent") == 0) {
            Dict_SetString(config, "independent-nonpersistent", "%s.mode", s);
        } else if (strcasecmp(mode, "undoable") == 0) {
            Dict_SetString(config, "persistent", "%s.mode", s);
            char *redo = Dict_GetString(config, NULL, "%s.redo", s);
            Dictionary_Unset(config, (slot + ".redo").c_str());
            char *snapshotDisk = snapshotConfig != NULL
                                     ? Dict_GetString(snapshotConfig, NULL, "%s.fileName", s)
                                     : NULL;
            if (redo != NULL && File_Exists(InFolder(folder, redo).c_str())) {
                char *base = Dict_GetString(config, NULL, "%s.fileName", s);
                if (base != NULL && upgradeBaseHW) {
                    SetBaseHardwareVersion(InFolder(folder, base));
                }
                free(base);
                if (snapshotDisk != NULL) {
                    unlinkList->push_back(InFolder(folder, snapshotDisk));
                }
                Dict_SetString(config, redo, "%s.fileName", s);
            } else if (snapshotDisk != NULL) {
                Dict_SetString(config, snapshotDisk, "%s.fileName", s);
            }
            free(snapshotDisk);
            free(redo);
        } else if (strcasecmp(mode, "independent-persistent") != 0 &&
                   strcasecmp(mode, "persistent") != 0 &&
                   strcasecmp(mode, "independent-nonpersistent") != 0) {
            // Not one of the five: left as it is.
            Log("%s: Unknown disk mode %s of %s kept.\n", kName, mode, s);
        }
        free(mode);
    }
}

std::string NewNvramPath(const char *configPath)
{
    char *stem = Util_DeriveFileName(configPath, NULL, "nvram");
    std::string newPath = stem != NULL ? stem : "";
    free(stem);
    return newPath;
}

void SetWorkingDir(Dictionary *config, const std::string &workingDir)
{
    if (!workingDir.empty() && workingDir != ".") {
        Dict_SetString(config, workingDir.c_str(), "workingDir");
        Dict_SetString(config, (workingDir + ";.").c_str(), "fileSearchPath");
    }
}

// The NVRAM under its new name "<configuration stem>.nvram"; the old file goes at the end.
void MoveNvram(Dictionary *config, const char *configPath, const std::string &folder,
               std::vector<std::string> *deleteList)
{
    char *old = Dict_GetString(config, "nvram", "nvram");
    std::string oldPath = InFolder(folder, old);
    free(old);
    std::string newPath = NewNvramPath(configPath);
    std::string newName = newPath.substr(newPath.rfind('/') + 1);
    if (File_Exists(oldPath.c_str()) && oldPath != newPath &&
        File_Copy(oldPath.c_str(), newPath.c_str(), TRUE)) {
        deleteList->push_back(oldPath);
    }
    Dict_SetString(config, newName.c_str(), "nvram");
}

void CarryUndoSettings(Dictionary *config)
{
    if (Dict_GetBool(config, FALSE, "undopoint.protected")) {
        Dict_SetBool(config, TRUE, "snapshot.protected");
    }
    char *action = Dict_GetString(config, NULL, "undopoint.action");
    if (action != NULL && action[0] != '\0' && strcasecmp(action, "default") != 0) {
        Dict_SetString(config, action, "snapshot.action");
    }
    free(action);
}

struct UndoFiles {
    char *checkpoint = NULL;
    char *configBackup = NULL;
    char *nvramBackup = NULL;
    char *screenshotBackup = NULL;

    ~UndoFiles()
    {
        free(checkpoint);
        free(configBackup);
        free(nvramBackup);
        free(screenshotBackup);
    }
};

// The undo point's saved configuration, in the snapshot form, written as "<saved>.rux".
PolicyError WriteSnapshotSource(const char *configPath, KeyLocatorState *keyLocatorState,
                                const std::string &saved, const std::string &workingDir,
                                const std::string &source)
{
    if (!File_Exists(saved.c_str()) && !File_Copy(configPath, saved.c_str(), TRUE)) {
        return POLICY_ERROR_FILE_FAILURE;
    }
    Dictionary *config = Dictionary_Create();
    if (!Dictionary_LoadAndUnlock(config, saved.c_str(), keyLocatorState, NULL, 0)) {
        Log("%s: Could not load config file.\n", kName);
        Dictionary_Free(config);
        return POLICY_ERROR_FILE_FAILURE;
    }
    Dict_SetString(config, "8", "config.version");
    if (Dict_GetBool(config, TRUE, "upgrade.upgradeBaseHW")) {
        Dict_SetString(config, "7", "virtualHW.version");
    }
    std::string nvram = NewNvramPath(configPath);
    Dict_SetString(config, nvram.substr(nvram.rfind('/') + 1).c_str(), "nvram");
    SetWorkingDir(config, workingDir);
    for (const std::string &slot : DiskSlots(config)) {
        Dict_SetString(config, "disk", "%s.deviceType", slot.c_str());
        char *mode = Dict_GetString(config, "persistent", "%s.mode", slot.c_str());
        if (strcasecmp(mode, "undoable") == 0) {
            Dict_SetString(config, "persistent", "%s.mode", slot.c_str());
        }
        free(mode);
        Dictionary_Unset(config, (slot + ".redo").c_str());
    }
    Bool written = Dictionary_Write(config, source.c_str());
    Dictionary_Free(config);
    return written ? POLICY_ERROR_NONE : POLICY_ERROR_FILE_FAILURE;
}

// Turns the undo point into the first snapshot. *snapshotConfig is the snapshot's
// configuration as the snapshot library left it (the disks it made per slot), NULL when no
// snapshot was taken; the undo point's files go on the delete list.
PolicyError UndoPointToSnapshot(const char *configPath, KeyLocatorState *keyLocatorState,
                                UndopointInfo *undo, const std::string &workingDir, int *uid,
                                Dictionary **snapshotConfig, std::vector<std::string> *deleteList)
{
    UndoFiles files;
    Undopoint_GetLegacyFiles(undo, &files.checkpoint, &files.configBackup, &files.nvramBackup,
                             &files.screenshotBackup);
    std::string saved = files.configBackup != NULL ? files.configBackup
                                                   : std::string(configPath) + ".sav";
    std::string source = saved + ".rux";
    PolicyError err = WriteSnapshotSource(configPath, keyLocatorState, saved, workingDir, source);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    if (files.nvramBackup != NULL) {
        File_Copy(files.nvramBackup, NewNvramPath(configPath).c_str(), TRUE);
    }
    const char *product = ProductState_GetName();
    char *description = Msg_Format("@&!*@*@(msg.snapshot.upgrade.description)A snapshot taken "
                                   "under an earlier release of %s.",
                                   product);
    char *name = Msg_Format("@&!*@*@(msg.snapshot.upgrade.name)Snapshot 1");
    SnapshotError snapErr = SnapshotCreate(source.c_str(), keyLocatorState, NULL, name,
                                           description, 0, FALSE, uid);
    free(name);
    free(description);
    deleteList->push_back(source);
    if (!SNAPSHOT_IS_SUCCESS(snapErr)) {
        Log("Couldn't take first snapshot: %s.\n", Snapshot_Err2String(snapErr));
        *uid = -1;
        return POLICY_ERROR_NONE;
    }
    *snapshotConfig = Dictionary_Create();
    if (!Dictionary_LoadAndUnlock(*snapshotConfig, source.c_str(), keyLocatorState, NULL, 0)) {
        Dictionary_Free(*snapshotConfig);
        *snapshotConfig = NULL;
    }
    char *fromIndex = Util_DeriveFileName(source.c_str(), NULL, "vmsd");
    char *toIndex = Util_DeriveFileName(configPath, NULL, "vmsd");
    if (fromIndex != NULL && toIndex != NULL) {
        File_Rename(fromIndex, toIndex);
    }
    free(fromIndex);
    free(toIndex);
    for (const char *file : {files.checkpoint, files.configBackup, files.nvramBackup,
                             files.screenshotBackup}) {
        if (file != NULL) {
            deleteList->push_back(file);
        }
    }
    return POLICY_ERROR_NONE;
}

}  // namespace

PolicyError PolicyLegacyUpgradeToMSNAP(const char *configPath, KeyLocatorState *keyLocatorState,
                                       int *uid)
{
    if (configPath == NULL || uid == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    *uid = -1;
    Dictionary *config = Dictionary_Create();
    PolicyError err = POLICY_ERROR_NONE;
    if (!Dictionary_Load(config, configPath, 0)) {
        Log("%s: Could not load config file.\n", kName);
        err = POLICY_ERROR_FILE_FAILURE;
    } else if (!Dictionary_Unlock(config, keyLocatorState, NULL, 0)) {
        Log("%s: Could not unlock config file.\n", kName);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if (Dict_GetLong(config, 1, "config.version") >= 8) {
        Log("%s: Already in MSNAP config version.\n", kName);
        Dictionary_Free(config);
        return POLICY_ERROR_NONE;
    }
    UndopointInfo *undo = err == POLICY_ERROR_NONE ? Undopoint_InitInfo(configPath, keyLocatorState)
                                                   : NULL;
    std::string workingDir;
    std::vector<std::string> deleteList;
    std::vector<std::string> unlinkList;  // disks, deleted after the last write
    Dictionary *snapshotConfig = NULL;
    if (undo != NULL) {
        char *dir = Undopoint_GetWorkingDir(undo);
        workingDir = dir != NULL ? dir : ".";
        free(dir);
        if (Undopoint_HasUndoPoint(undo)) {
            err = UndoPointToSnapshot(configPath, keyLocatorState, undo, workingDir, uid,
                                      &snapshotConfig, &deleteList);
        }
        Undopoint_FreeInfo(undo);
    }
    if (err != POLICY_ERROR_NONE) {
        Dictionary_Free(config);
        return err;
    }
    std::string folder = FolderOf(configPath);
    char *suspend = Util_DeriveFileName(configPath, NULL, "vmss");
    if (suspend != NULL && File_Exists(suspend)) {
        deleteList.push_back(suspend);
    }
    free(suspend);
    std::vector<std::string> slots = DiskSlots(config);
    if (!RenameRedoLogs(config, folder, slots) || !Dictionary_Write(config, configPath)) {
        Log("%s: Could not write config file.\n", kName);
        err = POLICY_ERROR_FILE_FAILURE;
    }
    if (err == POLICY_ERROR_NONE) {
        ConvertModes(config, snapshotConfig, folder, slots, &unlinkList);
        if (!Dictionary_Write(config, configPath)) {
            Log("%s: Could not write config file.\n", kName);
            err = POLICY_ERROR_FILE_FAILURE;
        }
    }
    if (err == POLICY_ERROR_NONE) {
        MoveNvram(config, configPath, folder, &deleteList);
        SetWorkingDir(config, workingDir);
        CarryUndoSettings(config);
        // The mark of a converted configuration, so that a second call changes nothing.
        Dict_SetString(config, "8", "config.version");
        if (!Dictionary_Write(config, configPath)) {
            Log("%s: Could not write config file.\n", kName);
            err = POLICY_ERROR_FILE_FAILURE;
        }
    }
    Dictionary_Free(config);
    Dictionary_Free(snapshotConfig);
    if (err == POLICY_ERROR_NONE) {
        // Only now does no written configuration name these files.
        for (const std::string &path : unlinkList) {
            DiskLib_Unlink(path.c_str(), NULL);
        }
        for (const std::string &path : deleteList) {
            File_UnlinkNoFollow(path.c_str());
        }
    }
    return err;
}
