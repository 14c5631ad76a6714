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
#include "policyLegacy.h"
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

// The modes of the snapshot form; an undoable disk continues on its redo log.
void ConvertModes(Dictionary *config, const std::string &folder,
                  const std::vector<std::string> &slots)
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
            if (redo != NULL && File_Exists(InFolder(folder, redo).c_str())) {
                char *base = Dict_GetString(config, NULL, "%s.fileName", s);
                if (base != NULL && upgradeBaseHW) {
                    SetBaseHardwareVersion(InFolder(folder, base));
                }
                free(base);
                Dict_SetString(config, redo, "%s.fileName", s);
            }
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

// The NVRAM under its new name "<configuration stem>.nvram"; the old file goes at the end.
void MoveNvram(Dictionary *config, const char *configPath, const std::string &folder,
               std::vector<std::string> *deleteList)
{
    char *old = Dict_GetString(config, "nvram", "nvram");
    std::string oldPath = InFolder(folder, old);
    free(old);
    char *stem = Util_DeriveFileName(configPath, NULL, "nvram");
    std::string newPath = stem != NULL ? stem : "";
    free(stem);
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
    if (undo != NULL && Undopoint_HasUndoPoint(undo)) {
        // Turning an undo point into the first snapshot is not built yet; nothing is changed.
        Log("%s: Could not convert the undo point to a snapshot.\n", kName);
        err = POLICY_ERROR_NOT_IMPLEMENTED;
    }
    std::string workingDir;
    if (undo != NULL) {
        char *dir = Undopoint_GetWorkingDir(undo);
        workingDir = dir != NULL ? dir : ".";
        free(dir);
        Undopoint_FreeInfo(undo);
    }
    if (err != POLICY_ERROR_NONE) {
        Dictionary_Free(config);
        return err;
    }
    std::string folder = FolderOf(configPath);
    std::vector<std::string> deleteList;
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
        ConvertModes(config, folder, slots);
        if (!Dictionary_Write(config, configPath)) {
            Log("%s: Could not write config file.\n", kName);
            err = POLICY_ERROR_FILE_FAILURE;
        }
    }
    if (err == POLICY_ERROR_NONE) {
        MoveNvram(config, configPath, folder, &deleteList);
        if (!workingDir.empty() && workingDir != ".") {
            Dict_SetString(config, workingDir.c_str(), "workingDir");
            Dict_SetString(config, (workingDir + ";.").c_str(), "fileSearchPath");
        }
        CarryUndoSettings(config);
        // The mark of a converted configuration, so that a second call changes nothing.
        Dict_SetString(config, "8", "config.version");
        if (!Dictionary_Write(config, configPath)) {
            Log("%s: Could not write config file.\n", kName);
            err = POLICY_ERROR_FILE_FAILURE;
        }
    }
    Dictionary_Free(config);
    if (err == POLICY_ERROR_NONE) {
        // Only now does no written configuration name these files.
        for (const std::string &path : deleteList) {
            File_Unlink(path.c_str());
        }
    }
    return err;
}
