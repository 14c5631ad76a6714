// Taking a snapshot of a powered-off or suspended VM: a new node, a checkpoint, a delta disk
// for every persistent disk, and the descriptor written last.
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "dumper.h"
#include "file.h"
#include "hostinfo.h"
#include "log.h"
#include "snapshotCreate.h"
#include "snapshotTreeWalk.h"
#include "str.h"
#include "unicode.h"
#include "utilMem.h"

namespace {

// Takes a snapshot by changing an in-memory record of the VM and saving that record at the end.
// SnapshotCreate opens the record with a write lock, checks the limits, adds a tree node with a
// fresh UID, and then puts the VM's state under the checkpoint name: a suspended VM has its state
// files renamed, a powered-off one has its configuration and NVRAM dumped. Next it branches the
// disks and writes the record, so an error before that last step can still be undone by moving or
// deleting the checkpoint. The naming, node and dumper functions work on the same
// SnapshotConfigInfo and can also be called on their own.
SnapshotError Ok()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

SnapshotError Err(uint32 type, int32 code = 0)
{
    return SnapshotMakeError(type, code);
}

// The format has to take a string, an int and a string in that order. With vmName "vm", UID 3 and
// the checkpoint format the result is "vm-Snapshot3.vmsn".
std::string NameForUID(const SnapshotConfigInfo *info, const char *format, int uid,
                       const char *ext)
{
    char *name = Str_SafeAsprintf(NULL, format, info->vmName, uid, ext);
    std::string s = name;
    free(name);
    return s;
}

// A path that cannot be built counts as an existing file, so callers looking for a free name pass
// over it instead of using it.
bool VMFileExists(SnapshotConfigInfo *info, const std::string &name)
{
    char *full = Snapshot_MakeFullPath(info->workingDir, info->vmPath, name.c_str());
    bool exists = full == NULL || File_Exists(full);
    free(full);
    return exists;
}

// Names go in as File_FullPath gives them, because RemoveUnfinishedDelta looks its candidates up
// in that same form. A NULL node, a disk without a file name and a path that does not resolve add
// nothing.
void AddNamedDisks(const SnapshotTreeInt *node, std::set<std::string> *named)
{
    for (int i = 0; node != NULL && i < node->numDisks; i++) {
        for (const char *file : {node->disks[i].fileName, node->disks[i].auxDeltaFileName}) {
            char *full = file != NULL ? File_FullPath(file) : NULL;
            if (full != NULL) {
                named->insert(full);
            }
            free(full);
        }
    }
}

// The disks the configuration and the snapshot database name, as full paths.
std::set<std::string> NamedDisks(SnapshotConfigInfo *info)
{
    std::set<std::string> named;
    AddNamedDisks(info->currentState, &named);
    SnapshotTreeWalk(info->root, [&named](SnapshotTreeInt *node) {
        AddNamedDisks(node, &named);
        return Ok();
    });
    return named;
}

// A take stopped while it made a new delta leaves the extents of a disk whose descriptor
// "<prefix>.<ext>" is missing: "<prefix>-s001.<ext>", "<prefix>-flat.<ext>", ... No disk
// names them (a descriptor's extents carry its name), and they would make every later take
// fail on that name: they go before the name is tried. A whole delta that nothing names is
// left alone (the name search passes it by): it may be the parent of a disk that is named.
void RemoveUnfinishedDelta(SnapshotConfigInfo *info, const std::set<std::string> &named,
                           const std::string &prefix, const char *ext)
{
    char *descriptor = Snapshot_MakeFullPath(info->workingDir, info->vmPath,
                                             (prefix + "." + ext).c_str());
    char *dir = NULL;
    // An existing descriptor means the delta is not a leftover of this kind. dir then stays NULL,
    // count becomes -1 and the loop below does not run.
    if (descriptor != NULL && !File_Exists(descriptor)) {
        File_GetPathName(descriptor, &dir, NULL);
    }
    Unicode *names = NULL;
    int count = dir != NULL ? File_ListDirectory(dir, &names) : -1;
    std::string suffix = std::string(".") + ext;
    for (int i = 0; i < count; i++) {
        std::string name = names[i];
        // The name must start with the prefix and a dash, end with the extension and be longer
        // than both together. For prefix "disk-000001" and "vmdk", "disk-000001-s001.vmdk" (21
        // characters, more than 11 + 5) matches, while "disk-000001.vmdk" (exactly 16) does not.
        // The length test comes first so that the suffix comparison cannot start before the
        // beginning of the name.
        bool ours = name.size() > prefix.size() + suffix.size() &&
                    name.compare(0, prefix.size() + 1, prefix + "-") == 0 &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        std::string path = std::string(dir) + "/" + name;
        char *full = ours ? File_FullPath(path.c_str()) : NULL;
        // A file that some disk names is kept even if its name fits the pattern, and so is one
        // whose full path cannot be found, since it cannot be checked against the set.
        if (full != NULL && named.count(full) == 0) {
            Log("SNAPSHOT: Removing '%s', left by an unfinished snapshot.\n", path.c_str());
            File_UnlinkNoFollowIfExists(path.c_str());
        }
        free(full);
    }
    Unicode_FreeList(names, count);
    free(dir);
    free(descriptor);
}

}  // namespace

std::string SnapshotCheckpointName(const SnapshotConfigInfo *info, int uid)
{
    return NameForUID(info, "%s-Snapshot%d.%s", uid, "vmsn");
}

std::string SnapshotScreenshotName(const SnapshotConfigInfo *info, int uid)
{
    return NameForUID(info, "%s-Screenshot%d.%s", uid, "png");
}

std::string SnapshotReplayLogName(const SnapshotConfigInfo *info, int uid)
{
    return NameForUID(info, "%s-state%d.%s", uid, "vmlog");
}

// Searches upwards from lastUID for a number that neither the tree nor a file on disk uses. With
// lastUID 4, a node 5 in the tree and "vm-Snapshot6.vmsn" on disk, the result is 7. lastUID moves
// in memory on success and is saved when the caller writes the record; on failure both it and *uid
// keep their values.
SnapshotError SnapshotAllocUID(SnapshotConfigInfo *info, int type, int *uid)
{
    // Counting in 64 bits keeps lastUID + 1 from overflowing when lastUID is already the largest
    // int.
    for (int64 n = (int64)info->lastUID + 1; n <= 2147483645; n++) {
        // A UID the tree holds is never handed out again.
        if (SnapshotTreeIntFind(info->root, (int)n) != NULL) {
            continue;
        }
        // A screenshot clashes with a screenshot file alone. Other types need both the checkpoint
        // and the replay log name free, because Snapshot_AddVPlay may later create a log under the
        // same UID.
        bool taken = type == SNAPSHOT_TYPE_SCREENSHOT
                         ? VMFileExists(info, SnapshotScreenshotName(info, (int)n))
                         : VMFileExists(info, SnapshotCheckpointName(info, (int)n)) ||
                               VMFileExists(info, SnapshotReplayLogName(info, (int)n));
        if (!taken) {
            info->lastUID = (int)n;
            *uid = (int)n;
            return Ok();
        }
    }
    Log("SNAPSHOT: %s: Couldn't get a non-clashing filename for checkpoint file.\n",
        "SnapshotAllocUID");
    return Err(SNAPSHOTERR_EXISTS);
}

static int CountSnapshots(SnapshotConfigInfo *info)
{
    int count = 0;
    SnapshotTreeIntIterate(
        info->root,
        [](SnapshotTreeInt *n, void *data) {
            // A node without a parent (the root), one without a file name and screenshots do not
            // count towards the limit. The lambda captures nothing and gets the counter through
            // the data pointer.
            if (n->filename != NULL && n->parent != NULL && n->type < SNAPSHOT_TYPE_SCREENSHOT) {
                (*(int *)data)++;
            }
            return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
        },
        &count);
    return count;
}

// Runs before a node is added, so a refusal leaves the tree as it was.
SnapshotError SnapshotCheckSpaceAndSnapshotNum(SnapshotConfigInfo *info, int type)
{
    static const char name[] = "SnapshotCheckSpaceAndSnapshotNum";
    if (info->roamingVMEnabled) {
        Log("SNAPSHOT: Cannot snapshot a roaming VM.\n");
        return Err(SNAPSHOTERR_INVAL);
    }
    // Types 1 and 2 are the stateful ones. One disk with a nonzero mode is enough to refuse them,
    // whereas type 0 is taken without this check.
    if (type == 1 || type == 2) {
        SnapshotTreeInt *cs = info->currentState;
        for (int i = 0; i < cs->numDisks; i++) {
            if (cs->disks[i].mode != 0) {
                Log("SNAPSHOT: %s: No stateful snapshot with independent disks (%s)\n",
                    "SnapshotAllowTakeWithState",
                    cs->disks[i].fileName != NULL ? cs->disks[i].fileName : "");
                return Err(SNAPSHOTERR_INDEPDISK);
            }
        }
    }
    char *dir = Snapshot_MakeFullPath(info->workingDir, info->vmPath, ".");
    // If the directory path cannot be built, free space counts as 0 and the check passes just when
    // no minimum is set.
    uint64 freeSpace = dir != NULL ? File_GetFreeSpace(dir, FALSE) : 0;
    free(dir);
    if (freeSpace < (uint64)info->minFreeSpace) {
        Log("SNAPSHOT: %s: Available free space = %llu bytes is less than the minimum free "
            "space required = %llu bytes\n",
            name, (unsigned long long)freeSpace, (unsigned long long)info->minFreeSpace);
        return Err(SNAPSHOTERR_MINFREESPACE);
    }
    int count = CountSnapshots(info);
    // A negative maximum means no limit. The test is >= because the new snapshot comes on top of
    // the count: with a maximum of 3, a count of 2 passes and a count of 3 is refused.
    if (info->maxSnapshots >= 0 && count >= info->maxSnapshots) {
        Log("SNAPSHOT: %s: Total snapshots = %d > Maximum permitted snapshots = %d\n", name,
            count, info->maxSnapshots);
        return Err(SNAPSHOTERR_MAXSNAPSHOTS);
    }
    return Ok();
}

// Adds the node below the current snapshot, or below the root if there is none, and makes it
// current. Everything happens in memory; the caller still has to write the record.
SnapshotError SnapshotNewSnapshotNode(SnapshotConfigInfo *info, const char *displayName,
                                      const char *description, int type, int clientFlags,
                                      SnapshotTreeInt **out)
{
    SnapshotTreeInt *parent = info->current != NULL ? info->current : info->root;
    SnapshotTreeInt *node = SnapshotTreeIntAddChild(parent);
    SnapshotTreeInt *cs = info->currentState;
    // The extra element keeps the allocation above zero size for a VM without disks, and the
    // zeroed memory leaves the fields not copied below empty.
    node->disks = (SnapshotDiskInfo *)Util_SafeCalloc(cs->numDisks + 1, sizeof(SnapshotDiskInfo));
    node->numDisks = cs->numDisks;
    // The disk names are copied before the caller branches the disks. The node therefore keeps the
    // files as they stood at the snapshot while the current state moves on to deltas, and
    // GiveUpNode can use these copies to restore the current state.
    for (int i = 0; i < cs->numDisks; i++) {
        node->disks[i].node = cs->disks[i].node != NULL ? Util_SafeStrdup(cs->disks[i].node) : NULL;
        node->disks[i].fileName =
            cs->disks[i].fileName != NULL ? Util_SafeStrdup(cs->disks[i].fileName) : NULL;
        node->disks[i].mode = cs->disks[i].mode;
    }
    SnapshotError err = SnapshotAllocUID(info, type, &node->uid);
    // The node is already linked into the tree at this point, so it has to come out again.
    // info->current has not been touched yet.
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotTreeIntRemove(node);
        return err;
    }
    node->filename = Util_SafeStrdup(SnapshotCheckpointName(info, node->uid).c_str());
    node->displayName = displayName != NULL ? Util_SafeStrdup(displayName) : NULL;
    node->description = description != NULL ? Util_SafeStrdup(description) : NULL;
    VmTimeType now = 0;
    Hostinfo_GetTimeOfDay(&now);
    // The 64-bit time is stored as two 32-bit halves: 0x0000000512345678 gives low 0x12345678 and
    // high 5.
    node->createTimeLow = (uint32)now;
    node->createTimeHigh = (uint32)((uint64)now >> 32);
    node->type = type;
    node->clientFlags = clientFlags;
    info->current = node;
    *out = node;
    return Ok();
}

// The UID is allocated before the node is added, so a failure leaves nothing to remove. The node
// gets no disk list and no creation time.
SnapshotError SnapshotNewScreenshotNode(SnapshotConfigInfo *info, const char *displayName,
                                        const char *description, int clientFlags,
                                        SnapshotTreeInt **out)
{
    int uid = 0;
    SnapshotError err = SnapshotAllocUID(info, SNAPSHOT_TYPE_SCREENSHOT, &uid);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    SnapshotTreeInt *node =
        SnapshotTreeIntAddChild(info->current != NULL ? info->current : info->root);
    node->uid = uid;
    node->filename = Util_SafeStrdup(SnapshotScreenshotName(info, uid).c_str());
    node->displayName = displayName != NULL ? Util_SafeStrdup(displayName) : NULL;
    node->description = description != NULL ? Util_SafeStrdup(description) : NULL;
    node->type = SNAPSHOT_TYPE_SCREENSHOT;
    node->clientFlags = clientFlags;
    *out = node;
    return Ok();
}

// The configuration, NVRAM and extended configuration a powered-off snapshot keeps.
void SnapshotConfigDataFree(SnapshotConfigData *data)
{
    if (data != NULL) {
        free(data->cfgText);
        free(data->extText);
        free(data->nvram);
        free(data);
    }
}

// On success the caller owns *out and releases it with SnapshotConfigDataFree; on failure *out
// stays NULL, which that function accepts. The configuration file has to be readable, while NVRAM
// and the extended configuration may be missing.
SnapshotError SnapshotConfigDataGet(SnapshotConfigInfo *info, SnapshotConfigData **out)
{
    *out = NULL;
    SnapshotConfigData *data = (SnapshotConfigData *)Util_SafeCalloc(1, sizeof *data);
    // The lengths start as "absent", because the zero left by calloc would mean a file that exists
    // but is empty, and the dump would then write an item for it.
    data->extLength = data->nvramLength = ~0ull;
    size_t cfgLength = 0;
    SnapshotError err = SnapshotGetDictData(info->cfgFilename, info->keyLocatorState,
                                            info->userRing, &data->cfgText, &cfgLength);
    data->cfgLength = cfgLength;
    if (SNAPSHOT_IS_SUCCESS(err) && info->nvramPath != NULL) {
        void *bytes = NULL;
        err = SnapshotGetFileData(info->nvramPath, info->dataKey, FALSE, &bytes,
                                  &data->nvramLength);
        data->nvram = (uint8 *)bytes;
        // A missing NVRAM file is no error, but other read errors stop the snapshot. The extended
        // configuration below follows the same rule.
        if (SNAPSHOT_ERROR_TYPE(err) == SNAPSHOTERR_NOTFOUND) {
            err = Ok();
        }
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        if (info->extendedConfigPath == NULL) {
            Log("SNAPSHOT: Current VM has no extended configuration file.\n");
        } else {
            void *bytes = NULL;
            err = SnapshotGetFileData(info->extendedConfigPath, info->dataKey, TRUE, &bytes,
                                      &data->extLength);
            data->extText = (char *)bytes;
            if (SNAPSHOT_ERROR_TYPE(err) == SNAPSHOTERR_NOTFOUND) {
                err = Ok();
            }
        }
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotConfigDataFree(data);
        return SnapshotLogFailure("SnapshotConfigDataGet", err);
    }
    *out = data;
    return err;
}

// Serves both directions over the same item names, so that what a dump writes a restore can find.
// The dumper must already be open and positioned; SnapshotDumperData does that around this call.
SnapshotError SnapshotDumperDataWithDumper(Dumper *d, SnapshotConfigData *data, Bool dump,
                                           Bool cfgOnly)
{
    static const char name[] = "SnapshotDumperDataWithDumper";
    void *buf = data->cfgText;
    uint64 len = data->cfgLength;
    if (!SnapshotDumperItem(d, dump, "cfgFile", &buf, &len, 8192, -1)) {
        Log("SNAPSHOT: %s: Failed to %s config file.\n", name, dump ? "dump" : "restore");
        return Err(SNAPSHOTERR_DUMPER);
    }
    if (!dump) {
        // The buffer goes into data before the length is checked, so SnapshotConfigDataFree
        // releases it even when the item turns out to be damaged.
        data->cfgText = (char *)buf;
        // The item may be longer than its text, so the length is taken up to the terminator: a
        // 100-byte item with the zero at offset 60 gives 60. Without a zero strnlen returns 100,
        // which equals len and is refused.
        data->cfgLength = strnlen(data->cfgText, len);
        if (data->cfgLength == len) {  // no room for the terminator: the item is damaged
            return Err(SNAPSHOTERR_DUMPER);
        }
    }
    // A restore of the configuration alone marks the other two files absent, so that a reader does
    // not take their old lengths as valid.
    if (cfgOnly) {
        if (!dump) {
            data->nvramLength = data->extLength = ~0ull;
        }
        return Ok();
    }
    // A failed NVRAM item does not stop the extended configuration from being dumped; the error is
    // reported once both have been tried.
    Bool ok = TRUE;
    if (dump) {
        if (data->nvramLength != ~0ull) {
            buf = data->nvram;
            len = data->nvramLength;
            if (!SnapshotDumperItem(d, TRUE, "nvramFile", &buf, &len, 0, -1)) {
                Log("SNAPSHOT: %s: Failed to dump nvram file.\n", name);
                ok = FALSE;
            }
        }
        if (data->extLength != ~0ull) {
            buf = data->extText;
            len = data->extLength;
            if (!SnapshotDumperItem(d, TRUE, "extendedConfigFile", &buf, &len, 8192, -1)) {
                Log("SNAPSHOT: %s: Failed to dump extended config.\n", name);
                ok = FALSE;
            }
        }
        return ok ? Ok() : Err(SNAPSHOTERR_DUMPER);
    }
    // Older contents of buf must not reach the next item, hence the reset before each restore. An
    // item that cannot be restored is treated as an absent file, not as a failure.
    buf = NULL;
    if (SnapshotDumperItem(d, FALSE, "nvramFile", &buf, &len, 0, -1)) {
        data->nvram = (uint8 *)buf;
        data->nvramLength = len;
    } else {
        data->nvramLength = ~0ull;
    }
    buf = NULL;
    if (SnapshotDumperItem(d, FALSE, "extendedConfigFile", &buf, &len, 0, -1)) {
        data->extText = (char *)buf;
        data->extLength = strnlen(data->extText, len);
    } else {
        data->extLength = ~0ull;
    }
    return Ok();
}

// With an info the dumper opens files through SnapshotDumperOpenFromInfo and key is ignored; key
// counts only when info is NULL.
Dumper *SnapshotDumperCreate(SnapshotConfigInfo *info, CryptoKey *key)
{
    return info != NULL ? Dumper_Create(SnapshotDumperOpenFromInfo, info)
                        : Dumper_Create(NULL, key);
}

// Wraps the items in a "Snapshot" group and closes exactly what it managed to open: nothing if the
// begin failed, the save or restore alone if the group failed, otherwise the group first and then
// the whole. A failed save may leave a partial file, which SnapshotCreate deletes.
SnapshotError SnapshotDumperData(SnapshotConfigInfo *info, const char *checkpoint,
                                 SnapshotConfigData *data, Bool save, Bool cfgOnly)
{
    static const char name[] = "SnapshotDumperData";
    Dumper *d = SnapshotDumperCreate(info, NULL);
    SnapshotError err = Ok();
    if (save) {
        if (!Dumper_BeginSave(d, 1, checkpoint, FALSE, 0)) {
            Log("SNAPSHOT: %s: Failed to initiate checkpoint save to '%s'.\n", name, checkpoint);
            err = Err(SNAPSHOTERR_DUMPER);
        } else if (!Dumper_BeginGroup(d, "Snapshot")) {
            Log("SNAPSHOT: %s: Failed to save Snapshot group.\n", name);
            Dumper_EndSave(d, 1);
            err = Err(SNAPSHOTERR_DUMPER);
        } else {
            err = SnapshotDumperDataWithDumper(d, data, TRUE, cfgOnly);
            // The result is kept instead of tested at once, so that Dumper_EndSave runs even if
            // closing the group failed. Either failure turns the save into an error, because the
            // data may not have been written out.
            Bool ended = Dumper_EndGroup(d);
            if (!Dumper_EndSave(d, 1) || !ended) {
                err = Err(SNAPSHOTERR_DUMPER);
            }
        }
    } else {
        DumperError de = Dumper_BeginRestoreComplete(d, checkpoint, FALSE);
        if (de != DUMPER_SUCCESS) {
            Log("SNAPSHOT: %s: Failed to initiate checkpoint restore to '%s': %s.\n", name,
                checkpoint, Dumper_ErrorString(de));
            err = Err(SNAPSHOTERR_DUMPER);
        } else if (!Dumper_BeginRestoreGroup(d, "Snapshot")) {
            Log("SNAPSHOT: %s: Failed to checkpoint restore Snapshot group.\n", name);
            Dumper_EndRestore(d, FALSE);
            err = Err(SNAPSHOTERR_DUMPER);
        } else {
            err = SnapshotDumperDataWithDumper(d, data, FALSE, cfgOnly);
            Dumper_EndRestoreGroup(d, "Snapshot");
            if (!Dumper_EndRestore(d, FALSE)) {
                err = Err(SNAPSHOTERR_DUMPER);
            }
        }
    }
    Dumper_Destroy(d);
    return SnapshotLogFailure(name, err);
}

// Delta disk names.
char *SnapshotGenerateDiskName(SnapshotConfigInfo *info, const SnapshotDiskInfo *disk,
                               Bool isClone)
{
    char *base = NULL;
    File_GetPathName(disk->fileName, NULL, &base);
    // The stem is read after the extension has been split off, since the suffix tests below look
    // at the end of the name.
    char *ext = SnapshotSplitExtension(base);
    std::string stem = base;
    free(base);
    size_t len = stem.size();
    // Drops a delta number of exactly six digits so that deltas of deltas do not pile up suffixes:
    // "disk-000003" becomes "disk" and the next delta is "disk-000004", not "disk-000003-000001".
    // The length test leaves at least one character of the stem.
    if (len > 7 && stem[len - 7] == '-' &&
        stem.find_first_not_of("0123456789", len - 6) == std::string::npos) {
        stem.resize(len - 7);
    }
    char *result = NULL;
    if (isClone) {
        int k = 0;
        // A clone of a clone continues its numbering: "disk-cl2" gives k = 2 and stem "disk", so
        // the search starts at "disk-cl3". "disk-cl" has no digits, keeps its whole stem and leads
        // to "disk-cl-cl1".
        size_t dash = stem.rfind('-');
        if (dash != std::string::npos && stem.compare(dash + 1, 2, "cl") == 0 &&
            dash + 3 < stem.size() &&
            stem.find_first_not_of("0123456789", dash + 3) == std::string::npos) {
            k = atoi(stem.c_str() + dash + 3);
            stem.resize(dash);
        }
        for (int n = k + 1; n > 0 && result == NULL; n++) {
            char *name = Str_SafeAsprintf(NULL, "%s-cl%d.%s", stem.c_str(), n, ext);
            if (!VMFileExists(info, name)) {
                result = Snapshot_MakeFullPath(info->workingDir, info->vmPath, name);
            }
            free(name);
        }
    } else {
        // Collected once before the search, as the record does not change while names are tried.
        std::set<std::string> named = NamedDisks(info);
        for (int n = 1; n <= 999999 && result == NULL; n++) {
            char *name = Str_SafeAsprintf(NULL, "%s-%06d.%s", stem.c_str(), n, ext);
            char *prefix = Str_SafeAsprintf(NULL, "%s-%06d", stem.c_str(), n);
            // Has to come before the existence test, which looks at the descriptor alone: the name
            // would seem free while leftover extents still block it.
            RemoveUnfinishedDelta(info, named, prefix, ext);
            free(prefix);
            if (!VMFileExists(info, name)) {
                result = Snapshot_MakeFullPath(info->workingDir, info->vmPath, name);
            }
            free(name);
        }
    }
    free(ext);
    return result;
}

// Puts a suspended VM's state under the checkpoint's names, or back.
static SnapshotError MoveSuspendState(const char *from, const char *to)
{
    static const char name[] = "SnapshotCreate";
    // The state file goes first. If it cannot be renamed, nothing has changed and the memory file
    // is not touched.
    if (!File_Rename(from, to)) {
        Log("SNAPSHOT: %s: Failed to rename suspend file '%s' to '%s'.\n", name, from, to);
        return Err(SNAPSHOTERR_NOTFOUND);
    }
    char *fromMem = SnapshotMainMemName(from);
    char *toMem = SnapshotMainMemName(to);
    SnapshotError err = Ok();
    // A suspended VM may have no separate memory file, and then the first rename was enough. If
    // the memory file exists but cannot be moved, the state file goes back, so that the two keep
    // matching names.
    if (fromMem != NULL && toMem != NULL && File_Exists(fromMem) && !File_Rename(fromMem, toMem)) {
        Log("SNAPSHOT: %s: Failed to rename MainMem file '%s' to '%s'.\n", name, fromMem, toMem);
        File_Rename(to, from);
        err = Err(SNAPSHOTERR_NOPERM);
    }
    free(fromMem);
    free(toMem);
    return err;
}

// uid must not be NULL; it is written after the record has been saved and is left alone on
// failure.
SnapshotError SnapshotCreate(const char *cfgPath, KeyLocatorState *keyLocatorState,
                             KeySafeUserRing *userRing, const char *displayName,
                             const char *description, int clientFlags, Bool auxDisks, int *uid)
{
    static const char name[] = "SnapshotCreate";
    if (cfgPath == NULL) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotConfigInfo *info = NULL;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_WRITE, &info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return SnapshotLogFailure(name, err);
    }
    // A saved suspend state makes this a snapshot with state (2); without one the VM counts as
    // powered off (0).
    int type = info->vmState != NULL ? 2 : 0;
    if (type == 2 && info->vmStateReadOnly) {
        err = Err(SNAPSHOTERR_NOCHANGE);  // the suspend state already belongs to a snapshot
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotCheckSpaceAndSnapshotNum(info, type);
    }
    SnapshotTreeInt *node = NULL;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotNewSnapshotNode(info, displayName, description, type, clientFlags, &node);
    }
    char *checkpoint = NULL;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        checkpoint = Snapshot_MakeFullPath(info->workingDir, info->vmPath, node->filename);
        if (checkpoint == NULL) {
            err = Err(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
        }
    }
    char *suspendFile = NULL;
    if (SNAPSHOT_IS_SUCCESS(err) && type == 2) {
        // The old path is copied because info->vmState is about to be replaced, and the undo at
        // the end needs it to give the files their old names back.
        suspendFile = Util_SafeStrdup(info->vmState);
        err = MoveSuspendState(suspendFile, checkpoint);
        if (SNAPSHOT_IS_SUCCESS(err)) {
            free(info->vmState);
            info->vmState = Util_SafeStrdup(checkpoint);
            // The state now belongs to the snapshot. A second take without a resume in between
            // finds this flag and ends with SNAPSHOTERR_NOCHANGE.
            info->vmStateReadOnly = TRUE;
        }
    } else if (SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotConfigData *data = NULL;
        err = SnapshotConfigDataGet(info, &data);
        if (SNAPSHOT_IS_SUCCESS(err)) {
            err = SnapshotDumperData(info, checkpoint, data, TRUE, FALSE);
            if (!SNAPSHOT_IS_SUCCESS(err)) {
                // stateMoved stays false after a failed dump, so the cleanup at the end will not
                // run and the partial file has to go here.
                File_UnlinkNoFollowIfExists(checkpoint);
            }
        }
        SnapshotConfigDataFree(data);
    }
    // From here on the checkpoint is in place and a later failure must undo it. Earlier failures
    // have cleaned up after themselves.
    Bool stateMoved = SNAPSHOT_IS_SUCCESS(err);
    int newUid = 0;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotBranchAfterCreate(info, node, auxDisks, &newUid);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        // Written after the checkpoint and the deltas exist, so the saved record does not name
        // files that are still to be made.
        err = SnapshotConfigInfoWrite(info);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        *uid = newUid;
    } else if (stateMoved) {
        // Nothing names the checkpoint: a suspended VM gets its state back under the old
        // names so that it still resumes; a powered-off one loses the orphan checkpoint.
        if (type == 2) {
            MoveSuspendState(checkpoint, suspendFile);
        } else {
            File_UnlinkNoFollowIfExists(checkpoint);
        }
    }
    free(checkpoint);
    free(suspendFile);
    SnapshotConfigInfoFree(info);
    return SnapshotLogFailure(name, err);
}

// Gives the current state new delta disks without adding a snapshot node: no auxiliary deltas, no
// node and no clone parameters are passed on.
SnapshotError Snapshot_BranchCurrentDisks(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                          KeySafeUserRing *userRing)
{
    return SnapshotUpdateConfig("Snapshot_BranchCurrentDisks", cfgPath, keyLocatorState,
                                userRing, [](SnapshotConfigInfo *info) {
                                    return SnapshotBranch(info, FALSE, FALSE, NULL, NULL);
                                });
}
