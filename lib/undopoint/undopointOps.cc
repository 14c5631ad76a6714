// Taking, committing and reverting undo points.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "diskLib.h"
#include "encryption.h"
#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"
#include "str.h"
#include "undopoint.h"
#include "utilMem.h"

namespace {

// Takes, commits and reverts undo points for one UndopointInfo. Taking one first commits a
// previous one, then makes the disks undoable, writes the configuration and copies it, the NVRAM
// and the screenshot to ".sav" files. Committing checks write access, merges the redo logs into
// their disks, makes the disks persistent again and deletes the ".sav" files. Reverting carries a
// few current settings into the configuration backup, copies the backups over the current files
// and drops the redo logs; for an older numbered point it then renames that point's files into
// place.
bool IsIndependent(int mode)
{
    return mode == UNDOPOINT_INDEPENDENT_PERSISTENT || mode == UNDOPOINT_INDEPENDENT_NONPERSISTENT;
}

// Owned path strings.
struct Path {
    char *p;
    explicit Path(char *path) : p(path) {}
    ~Path() { free(p); }
    // A copy would hold the same pointer, and the second destructor would free it again.
    Path(const Path &) = delete;
    // Lets a Path go where a C string parameter is expected. Variadic calls such as Warning apply
    // no such conversion, which is why they are given .p.
    operator const char *() const { return p; }
    bool exists() const { return p != NULL && File_Exists(p); }
};

// The suffix goes after the full name, so "vm.vmx" becomes "vm.vmx.sav". path must not be NULL,
// because a std::string is built from it.
std::string Backup(const char *path)
{
    return std::string(path) + ".sav";
}

// Uses the name "nvram" when the configuration has no such entry. The caller owns the returned
// path.
char *NvramPath(UndopointInfo *info)
{
    char *name = UndopointGetString(info, "nvram", "nvram");
    char *path = UndopointMakePath(info, name);
    free(name);
    return path;
}

// Independent disks take no part in undo points, so their mode stays as it is. Any other disk gets
// the new mode, whatever it had before.
void SetDiskModes(UndopointInfo *info, int mode)
{
    for (int i = 0; i < info->numDisks; i++) {
        if (!IsIndependent(info->disks[i].mode)) {
            UndopointSetDiskMode(info, info->disks[i].device, mode);
        }
    }
}

// Only the configuration is essential: without its copy the call fails. A missing NVRAM or
// screenshot file is skipped, and a failed copy of either is just logged.
Bool CreateBackupFiles(UndopointInfo *info)
{
    if (!File_Copy(info->configPath, Backup(info->configPath).c_str(), TRUE)) {
        Warning("Undo: CreateBackupFiles: failed to copy from %s to %s.\n", info->configPath,
                Backup(info->configPath).c_str());
        return FALSE;
    }
    Path nvram(NvramPath(info));
    if (nvram.exists() && !File_Copy(nvram, Backup(nvram).c_str(), TRUE)) {
        Warning("Undo: CreateBackupFiles: failed to copy from %s to %s\n", nvram.p,
                Backup(nvram).c_str());
    }
    Path shot(UndopointStateFilePath(info, ".png"));
    if (shot.exists() && !File_Copy(shot, Backup(shot).c_str(), TRUE)) {
        Warning("Undo: CreateBackupFiles: failed to copy from %s to %s: %d\n", shot.p,
                Backup(shot).c_str(), errno);
    }
    return TRUE;
}

// Brings files and settings into the state of a fresh undo point. online means the checkpoint
// belongs to a running machine, so no file is touched before the flags are set. Offline, a
// leftover ".vmsn" is removed first to free the name for the suspend file. dropSuspend deletes the
// suspend file instead of keeping it as the checkpoint.
Bool Prepare(UndopointInfo *info, Bool online, Bool dropSuspend)
{
    if (online) {
        UndopointSetBool(info, TRUE, "undopoint.restoreFromCheckpoint");
        UndopointSetBool(info, TRUE, "undopoint.checkpointedOnline");
    } else {
        Path checkpoint(UndopointStateFilePath(info, ".vmsn"));
        Path suspend(UndopointSuspendFilePath(info));
        if (checkpoint.exists()) {
            Log("Undo: Deleting unexpected file : '%s'.\n", checkpoint.p);
            File_UnlinkNoFollow(checkpoint);
        }
        Bool restore = FALSE;
        if (suspend.exists()) {
            if (dropSuspend) {
                Log("Undo: Deleting unexpected file: '%s'\n", suspend.p);
                File_UnlinkNoFollow(suspend);
            } else {
                // A suspended machine's state becomes the checkpoint of the undo point. If the
                // rename fails, restoreFromCheckpoint is written as FALSE, so the configuration
                // does not promise a checkpoint that was not put in place.
                restore = File_Rename(suspend, checkpoint);
            }
        }
        UndopointSetBool(info, restore, "undopoint.restoreFromCheckpoint");
        UndopointSetBool(info, FALSE, "undopoint.checkpointedOnline");
    }
    SetDiskModes(info, UNDOPOINT_UNDOABLE);
    if (dropSuspend) {
        for (int i = 0; i < info->numDisks; i++) {
            if (info->disks[i].redoLog != NULL) {
                UndopointSetString(info, info->disks[i].redoLog, "%s.redo", info->disks[i].device);
            }
        }
    }
    Undopoint_SetSeqNum(info, 0);
    // The configuration has to be written before it is backed up: the ".sav" copy must already
    // hold the undoable modes and the flags set above, since reverting puts that copy back as the
    // configuration. A failed write skips the backup.
    return UndopointWriteConfig(info) && CreateBackupFiles(info);
}

// NULL stands for a disk without a key ring. Otherwise the caller owns the parameters and frees
// them.
DiskLibEncryptionParams *KeyParams(KeySafeUserRing *ring)
{
    if (ring == NULL) {
        return NULL;
    }
    DiskLibEncryptionParams *p = DiskLib_EncryptionParamsCreate(0);
    DiskLib_EncryptionParamsSetKeySafe(p, ring);
    return p;
}

// The encryption parameters live only for this one open and are released whether it succeeds or
// not.
DiskLibError OpenWithRing(const char *path, uint32 flags, KeySafeUserRing *ring, DiskHandle *h)
{
    DiskLibEncryptionParams *p = KeyParams(ring);
    DiskLibError err = DiskLib_Open(path, flags, p, h);
    DiskLib_EncryptionParamsFree(p);
    return err;
}

// Runs before a commit changes anything, so that a permission problem shows up while all redo logs
// are still intact. It does not stop at the first problem but collects a message for each one.
Bool VerifyWritable(UndopointInfo *info)
{
    Bool ok = TRUE;
    auto check = [&](const char *file, const char *id) {
        std::string backup = Backup(file);
        // Only an existing pair of file and backup is tested, and the access test is on the
        // backup, which the commit will delete.
        if (File_Exists(file) && File_Exists(backup.c_str()) &&
            FileIO_Access(backup.c_str(), FILEIO_ACCESS_WRITE) != FILEIO_SUCCESS) {
            Msg_Append(
                "@&!*@*@(msg.undopoint.%s)You do not have permission to write to the file "
                "\"%s\". ",
                id, backup.c_str());
            ok = FALSE;
        }
    };
    check(info->configPath, "verifyConfig");
    Path nvram(NvramPath(info));
    check(nvram, "verifyNvram");
    Path shot(UndopointStateFilePath(info, ".png"));
    check(shot, "verifyScreenshot");
    for (int i = 0; i < info->numDisks; i++) {
        if (info->disks[i].mode != UNDOPOINT_UNDOABLE) {
            continue;
        }
        Path disk(UndopointMakePath(info, info->disks[i].fileName));
        DiskHandle h = NULL;
        // Opening and closing the disk is the test itself; the handle serves no other purpose.
        // Disks that are not undoable are skipped because the commit does not merge into them.
        DiskLibError err = OpenWithRing(disk, 0, info->disks[i].keyRing, &h);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Msg_Append(
                "@&!*@*@(msg.undopoint.verifyDisk)Unable to open disk \"%s\" for writing: "
                "%s.\n",
                disk.p, DiskLib_Err2MsgString(err));
            ok = FALSE;
        } else {
            DiskLib_Close(h);
        }
    }
    return ok;
}

struct Progress {
    UndopointProgressFn callback;
    void *clientData;
    int start;
    int end;
};

// Maps the progress of one disk onto its slice of the whole. With start 33, end 66 and half the
// work done, pct is 50 and the callback gets 33 + 33 * 50 / 100 = 49. The TRUE result is the same
// with or without a callback.
Bool CombineProgress(void *data, uint64 current, uint64 maximum)
{
    Progress *p = (Progress *)data;
    if (p == NULL || p->callback == NULL) {
        Warning("\rCombineProgress : %10d of %10d.\n", (int)current, (int)maximum);
    } else {
        // A maximum of 0 counts as finished, which also avoids dividing by zero.
        uint64 pct = maximum > 0 ? current * 100 / maximum : 100;
        p->callback(p->clientData, p->start + (int)((p->end - p->start) * pct / 100));
    }
    return TRUE;
}

// Merges one redo log into its disk. Both are opened with the same key ring, and failed tracks
// which of the two the log message has to name.
DiskLibError CombineOne(UndopointDisk *d, const char *disk, Progress *progress)
{
    DiskHandle base = NULL;
    DiskHandle redo = NULL;
    DiskLibError err = OpenWithRing(disk, 0x18, d->keyRing, &base);
    const char *failed = disk;
    if (DISKLIB_IS_SUCCESS(err)) {
        failed = d->redoLog;
        err = OpenWithRing(d->redoLog, 0x18, d->keyRing, &redo);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("Undo: UndopointCombineUndo failed to open '%s' : %s (%d).\n", failed,
            DiskLib_Err2String(err), err);
        if (base != NULL) {
            DiskLib_Close(base);
        }
        return err;
    }
    // Until the attach succeeds, each handle is closed separately on failure. Afterwards only redo
    // is closed, as the top of the attached chain.
    err = DiskLib_Attach(base, redo);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("Undo: UndopointCombineUndo failed to attach disks : %s (%d).\n",
            DiskLib_Err2String(err), err);
        DiskLib_Close(base);
        DiskLib_Close(redo);
        return err;
    }
    err = DiskLib_Combine(redo, 0, 2, CombineProgress, progress);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("Undo: UndopointCombineUndo failed to combine disks : %s (%d).\n",
            DiskLib_Err2String(err), err);
    }
    DiskLib_Close(redo);
    // The redo log goes only after a successful merge and after its handle is closed. After a
    // failure it is still there, holding the changes.
    if (DISKLIB_IS_SUCCESS(err)) {
        DiskLib_Unlink(d->redoLog, d->keyRing);
    }
    return err;
}

// Commits the undo point in a fixed order: checks, redo logs, checkpoint file, configuration,
// backups. Each failure up to the configuration write returns at once, so the later steps never
// run on a half-finished commit. Messages are only appended here; the callers post the final one.
Bool CombineUndo(UndopointInfo *info, Bool online, UndopointProgressFn callback, void *clientData)
{
    if (info->seqNum != 0) {
        Log("Undo: Invalid sequence number %d. An error could have occurred.\n", info->seqNum);
        return FALSE;
    }
    if (!VerifyWritable(info)) {
        return FALSE;
    }
    // Without a complete set of redo logs there is nothing to merge, and the commit goes on with
    // the files and settings below.
    if (UndopointRedoLogsComplete(info) && info->numDisks > 0) {
        int n = info->numDisks;
        for (int k = 0; k < n; k++) {
            UndopointDisk *d = &info->disks[k];
            if (d->mode != UNDOPOINT_UNDOABLE) {
                continue;
            }
            Path disk(UndopointMakePath(info, d->fileName));
            // Slices are cut by table position, skipped disks included, so they join without gaps.
            // Three disks get 0 to 33, 33 to 66 and 66 to 100.
            Progress progress = {callback, clientData, 100 * k / n, 100 * (k + 1) / n};
            DiskLibError err = CombineOne(d, disk, &progress);
            if (!DISKLIB_IS_SUCCESS(err)) {
                Msg_Append(
                    "@&!*@*@(msg.undopoint.combineDisksFailed)Failed to commit changes "
                    "from the redo log \"%s\" to virtual disk \"%s\"\n : %s.\n",
                    d->redoLog, disk.p, DiskLib_Err2MsgString(err));
                return FALSE;
            }
            // The file is gone after the merge, and redoLog may be set only while it exists.
            free(d->redoLog);
            d->redoLog = NULL;
        }
    }
    // Undoes the offline half of Prepare: a checkpoint marked for restoring becomes the suspend
    // file again, any other is deleted. An online caller skips this, leaving file and flag to the
    // Prepare that follows.
    if (!online) {
        Path checkpoint(UndopointStateFilePath(info, ".vmsn"));
        if (UndopointGetBool(info, FALSE, "undopoint.restoreFromCheckpoint")) {
            Path suspend(UndopointSuspendFilePath(info));
            if (!File_Rename(checkpoint, suspend)) {
                Msg_Append(
                    "@&!*@*@(msg.undopoint.renameCptFailed)Unable to rename \"%s\" to "
                    "\"%s\".\n",
                    checkpoint.p, suspend.p);
                return FALSE;
            }
        } else if (checkpoint.exists()) {
            File_UnlinkNoFollow(checkpoint);
        }
        UndopointSetBool(info, FALSE, "undopoint.restoreFromCheckpoint");
    }
    SetDiskModes(info, UNDOPOINT_PERSISTENT);
    Undopoint_SetSeqNum(info, 0);
    // The backups are deleted only once the configuration with persistent disks is on disk. If
    // this write fails they all remain.
    if (!UndopointWriteConfig(info)) {
        return FALSE;
    }
    Path nvram(NvramPath(info));
    Path shot(UndopointStateFilePath(info, ".png"));
    for (const char *f :
         {(const char *)info->configPath, (const char *)nvram.p, (const char *)shot.p}) {
        std::string backup = Backup(f);
        // A backup that cannot be deleted is logged but does not fail the commit, because disks
        // and configuration are already final.
        if (File_Exists(backup.c_str()) && File_UnlinkNoFollow(backup.c_str()) != 0) {
            Warning("Undo: DeleteBackupFiles: failed to delete %s\n", backup.c_str());
        }
    }
    return TRUE;
}

// Only one level is kept, so an existing undo point is committed before the new one is prepared.
// If that fails, nothing of the new one has been started.
Bool Create(UndopointInfo *info, Bool online, UndopointProgressFn callback, void *clientData)
{
    if (Undopoint_HasUndoPoint(info) && !CombineUndo(info, online, callback, clientData)) {
        Msg_Post(MSG_ERROR,
                 "@&!*@*@(msg.undopoint.deleteUndopointFailed)An error occurred "
                 "while combining the previous snapshot.  Please correct the problem "
                 "and try again.\n");
        return FALSE;
    }
    if (!Prepare(info, online, FALSE) || !CreateBackupFiles(info)) {
        Msg_Post(MSG_ERROR,
                 "@&!*@*@(msg.undopoint.createUndopointFailed)An error occurred while "
                 "creating the snapshot.  Please correct the problem and try "
                 "again.\n");
        return FALSE;
    }
    return TRUE;
}

}  // namespace

Bool Undopoint_CreateOnline(UndopointInfo *info, UndopointProgressFn callback, void *clientData)
{
    return info != NULL && Create(info, TRUE, callback, clientData);
}

Bool Undopoint_CreateOffline(UndopointInfo *info, Bool ignored, UndopointProgressFn callback,
                             void *clientData)
{
    (void)ignored;
    if (info == NULL) {
        return FALSE;
    }
    // Tested before Create runs, so a refusal leaves the files and the existing undo point as they
    // were.
    if (UndopointIsLegacy(info) && Undopoint_SuspendFileExists(info)) {
        Warning(
            "Snapshot failed because an unexpected suspend file is found. In legacy "
            "compatibility mode, a snapshot cannot be set when the VM is suspended. First "
            "power off the virtual machine, or remove the suspend file if you are sure the "
            "virtual machine was not previously suspended.\n");
        return FALSE;
    }
    return Create(info, FALSE, callback, clientData);
}

Bool Undopoint_Delete(UndopointInfo *info, int count, UndopointProgressFn callback,
                      void *clientData)
{
    if (info == NULL) {
        return FALSE;
    }
    if (count != 1) {
        Log("Undo: Only expecting one undo point.\n");
        return FALSE;
    }
    // A delete always takes the offline path, so the checkpoint file is renamed or removed along
    // with the undo point.
    if (!CombineUndo(info, FALSE, callback, clientData)) {
        Msg_Post(MSG_ERROR,
                 "@&!*@*@(msg.undopoint.deleteUndopointFailed)An error occurred "
                 "while combining the previous snapshot.  Please correct the problem "
                 "and try again.\n");
        return FALSE;
    }
    return TRUE;
}

// Works from a path alone, with its own short-lived info and no key locator. Unlike the create
// calls it commits no earlier undo point, and it deletes a suspend file instead of turning it into
// a checkpoint.
Bool Undopoint_PrepareOffline(const char *configPath)
{
    UndopointInfo *info = Undopoint_InitInfo(configPath, NULL);
    if (info == NULL) {
        return FALSE;
    }
    Bool ok = Prepare(info, FALSE, TRUE);
    Undopoint_FreeInfo(info);
    return ok;
}

namespace {

// Writes settings that have to outlive a revert into the configuration backup. It must run before
// RestoreBackups, which replaces the current configuration with that backup.
Bool CarrySettingsToBackup(UndopointInfo *info)
{
    std::string backup = Backup(info->configPath);
    Dictionary *dict = Dictionary_Create();
    if (!Dictionary_LoadAndUnlock(dict, backup.c_str(), info->keyLocator, NULL, 0)) {
        Log("Undo: Could not open config file %s: %s\n", backup.c_str(), Msg_GetMessagesAndReset());
        Dictionary_Free(dict);
        return FALSE;
    }
    char *action = UndopointGetString(info, NULL, "undopoint.action");
    // An unset action or "default", in any letter case, leaves the backup's own action untouched.
    if (action != NULL && strcasecmp(action, "default") != 0) {
        Dict_SetString(dict, action, "undopoint.action");
    }
    free(action);
    // Both switches are copied even when FALSE, so one turned off since the undo point was taken
    // does not come back on with the revert.
    Dict_SetBool(dict, UndopointGetBool(info, FALSE, "undopoint.protected"), "undopoint.protected");
    Dict_SetBool(dict, UndopointGetBool(info, FALSE, "gui.restricted"), "gui.restricted");
    Bool ok = !Dictionary_NeedSave(dict) || Dictionary_Write(dict, backup.c_str());
    Dictionary_Free(dict);
    return ok;
}

// One file of the current state put aside before its replacement moves in, so that nothing
// is lost when the replacement cannot be put in place.
struct Aside {
    std::string path;
    std::string aside;
    bool disk;
    KeySafeUserRing *ring;
};

// Virtual disks are renamed through DiskLib with their key ring, everything else as a plain file.
// The result is true on success either way.
bool MoveFile(const std::string &from, const std::string &to, bool disk, KeySafeUserRing *ring)
{
    return disk ? DISKLIB_IS_SUCCESS(DiskLib_Rename(from.c_str(), to.c_str(), ring))
                : File_Rename(from.c_str(), to.c_str());
}

// A failure is only logged: callers use this for leftovers, after the wanted state is in place.
void DeleteFile(const std::string &path, bool disk, KeySafeUserRing *ring)
{
    bool ok = disk ? DISKLIB_IS_SUCCESS(DiskLib_Unlink(path.c_str(), ring))
                   : File_UnlinkNoFollow(path.c_str()) == 0;
    if (!ok) {
        Warning("Undopoint delete file: '%s' failed.\n", path.c_str());
    }
}

// Every file of undo point n: configuration, checkpoint, suspend file and disks.
struct NumberedFile {
    std::string path;
    bool disk;
    KeySafeUserRing *ring;
};

std::vector<NumberedFile> FilesOf(UndopointInfo *info, int n, bool withSuspend)
{
    std::vector<NumberedFile> out;
    // Takes ownership of base and frees it, which is why the configuration path is duplicated
    // before being passed in.
    auto add = [&](char *base, bool disk, KeySafeUserRing *ring) {
        char *numbered = UndopointNumberedPath(base, n);
        out.push_back({numbered, disk, ring});
        free(numbered);
        free(base);
    };
    add(Util_SafeStrdup(info->configPath), false, NULL);
    add(UndopointStateFilePath(info, ".vmsn"), false, NULL);
    if (withSuspend) {
        add(UndopointSuspendFilePath(info), false, NULL);
    }
    for (int i = 0; i < info->numDisks; i++) {
        add(UndopointMakePath(info, info->disks[i].fileName), true, info->disks[i].keyRing);
    }
    return out;
}

// Moves undo point number into place as the current state, then deletes what it replaced.
Bool PromoteNumbered(UndopointInfo *info, int number, int current)
{
    // Both lists are built with the same withSuspend value, so the same index names the same file
    // in each. The moves below depend on that pairing.
    std::vector<NumberedFile> from = FilesOf(info, number, false);
    std::vector<NumberedFile> to = FilesOf(info, 0, false);
    std::vector<Aside> asides;
    bool ok = true;
    for (size_t i = 0; i < to.size() && ok; i++) {
        // Current files are renamed, not deleted, so "vm.vmx" waits as "vm.vmx.revert" until all
        // the moves have worked.
        if (File_Exists(to[i].path.c_str())) {
            Aside a = {to[i].path, to[i].path + ".revert", to[i].disk, to[i].ring};
            ok = MoveFile(a.path, a.aside, a.disk, a.ring);
            if (ok) {
                asides.push_back(a);
            }
        }
    }
    std::vector<size_t> moved;
    for (size_t i = 0; i < from.size() && ok; i++) {
        // A file the undo point does not have is skipped. Its current counterpart is already aside
        // and is deleted at the end, so a point without a checkpoint leaves none behind.
        if (File_Exists(from[i].path.c_str())) {
            ok = MoveFile(from[i].path, to[i].path, from[i].disk, from[i].ring);
            if (ok) {
                moved.push_back(i);
            } else {
                Warning("Undo: Unable to rename %s -> %s: %s\n", from[i].path.c_str(),
                        to[i].path.c_str(), "rename failed");
            }
        }
    }
    if (!ok) {
        // The moved files go back first, because they occupy the names the files put aside need to
        // return to.
        for (size_t i : moved) {
            MoveFile(to[i].path, from[i].path, from[i].disk, from[i].ring);
        }
        for (const Aside &a : asides) {
            MoveFile(a.aside, a.path, a.disk, a.ring);
        }
        return FALSE;
    }
    for (const Aside &a : asides) {
        DeleteFile(a.aside, a.disk, a.ring);
    }
    // Points newer than the chosen one are dropped. With current 5 and number 2 this visits 4 and
    // then 3. Their suspend files are included here, though the promotion above leaves suspend
    // files out.
    for (int i = current - 1; i > number; i--) {
        if (UndopointNumberExists(info, i)) {
            for (const NumberedFile &f : FilesOf(info, i, true)) {
                if (File_Exists(f.path.c_str())) {
                    DeleteFile(f.path, f.disk, f.ring);
                }
            }
        }
    }
    return TRUE;
}

// The current state's redo logs, suspend file and backups give way to the backups.
Bool RestoreBackups(UndopointInfo *info)
{
    std::string backup = Backup(info->configPath);
    if (!File_Exists(backup.c_str())) {
        if (!UndopointIsLegacy(info)) {
            Log("Undo: Missing %s\n", backup.c_str());
        }
    } else {
        // Copied beside the configuration first, then renamed over it in one step.
        std::string fresh = std::string(info->configPath) + ".revert";
        Bool ok = File_Copy(backup.c_str(), fresh.c_str(), TRUE) &&
                  File_ReplaceEx(info->configPath, fresh.c_str(), FALSE);
        Log("Undo: Copy %s -> %s %s.\n", backup.c_str(), info->configPath,
            ok ? "succeeded" : "failed");
        if (!ok) {
            File_UnlinkNoFollowIfExists(fresh.c_str());
            return FALSE;
        }
    }
    // A suspend file belongs to the state being given up and must not be resumed against the
    // restored configuration.
    Path suspend(UndopointSuspendFilePath(info));
    if (suspend.exists()) {
        File_UnlinkNoFollow(suspend);
    }
    Path nvram(NvramPath(info));
    if (File_Exists(Backup(nvram).c_str()) && !File_Copy(Backup(nvram).c_str(), nvram, TRUE)) {
        Warning("Undo: CleanCurrentUndopoint: failed to copy from  %s to %s\n",
                Backup(nvram).c_str(), nvram.p);
    }
    Path shot(UndopointStateFilePath(info, ".png"));
    if (File_Exists(Backup(shot).c_str())) {
        if (!File_Copy(Backup(shot).c_str(), shot, TRUE)) {
            Warning("Undo: CleanCurrentUndopont: failed to copy from %s to %s: %d\n",
                    Backup(shot).c_str(), shot.p, errno);
        }
    } else if (shot.exists()) {
        // With no screenshot backup the present picture is removed, since it shows the abandoned
        // state. NVRAM without a backup is kept.
        File_UnlinkNoFollow(shot);
    }
    // Dropping the redo logs is what discards the disk changes made since the undo point. It comes
    // last, so a configuration that could not be restored leaves them intact.
    for (int i = 0; i < info->numDisks; i++) {
        UndopointDisk *d = &info->disks[i];
        if (d->redoLog != NULL && !DISKLIB_IS_SUCCESS(DiskLib_Unlink(d->redoLog, d->keyRing))) {
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

Bool Undopoint_Revert(UndopointInfo *info, int number)
{
    if (info == NULL) {
        return FALSE;
    }
    // The point in the ".sav" backups has no numbered files and counts as one above seqNum. With
    // seqNum 0 only number 1 is accepted; with seqNum 3 the range is 1 to 4, and 4 means the
    // backups.
    int current = info->seqNum + 1;
    if (number > current || number < 1) {
        Warning("Undopoint number out of bounds: %d \n", number);
        return FALSE;
    }
    if (number != current && !UndopointNumberExists(info, number)) {
        Warning("Undopoint number %d does not exist or is incomplete.\n", number);
        return FALSE;
    }
    if (File_Exists(Backup(info->configPath).c_str())) {
        CarrySettingsToBackup(info);
    }
    if (!RestoreBackups(info)) {
        return FALSE;
    }
    // For the newest point the restored backups are the whole job. An older one additionally moves
    // its numbered files over them.
    return number == current || PromoteNumbered(info, number, current);
}
