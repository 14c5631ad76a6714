// Cloning a VM: its own configuration, NVRAM and descriptor are written first; a full clone
// copies every disk, a linked clone gives every disk a delta in the destination whose parent
// stays in the source, and records the link in both VMs.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "createParam.h"
#include "crypto.h"
#include "diskLib.h"
#include "encryption.h"
#include "extentOps.h"
#include "keySafe.h"
#include "encFile.h"
#include "file.h"
#include "log.h"
#include "snapshotClone.h"
#include "snapshotCreate.h"
#include "snapshotDisk.h"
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

// The destination's file names, from its configuration path.
struct CloneNames {
    // The directory part, or "." when the path names a bare file, so joins with "/" stay relative
    // to the current directory instead of landing in the root.
    std::string dir;
    std::string cfg;
    // The bare file name is kept beside the full path because FillDestination stores the name in
    // the configuration, while the copying and rekeying steps need the path.
    std::string nvramName;
    std::string nvram;
    std::string vmsd;

    // For "/vms/b/web.vmx", dir is "/vms/b", nvramName "web.nvram", nvram "/vms/b/web.nvram" and
    // vmsd "/vms/b/web.vmsd". SnapshotStripConfigExt edits b in place, so it has to run before the
    // names are built from b.
    explicit CloneNames(const char *destCfgPath) : cfg(destCfgPath)
    {
        char *d = NULL;
        char *b = NULL;
        File_GetPathName(destCfgPath, &d, &b);
        dir = d != NULL && *d != '\0' ? d : ".";
        SnapshotStripConfigExt(b);
        nvramName = std::string(b) + ".nvram";
        nvram = dir + "/" + nvramName;
        vmsd = dir + "/" + b + ".vmsd";
        free(d);
        free(b);
    }
    // One list serves the collision check, the overwrite and the cleanup after a failure, so a
    // file added here takes part in all three. Disks are not in it; CloneDisks tracks and removes
    // its own.
    std::vector<std::string> own() const { return {cfg, nvram, vmsd}; }
};

// Zero stands for keeping the source's disk type, and NULL params mean the same. A diskType of 1
// selects flat extents; any other nonzero value, such as 2 or 3, selects sparse ones.
int32 TargetType(const SnapshotCloneParams *params)
{
    if (params == NULL || params->diskType == 0) {
        return 0;
    }
    return params->diskType == 1 ? DISKLIB_CREATETYPE_2GBMAX_FLAT
                                 : DISKLIB_CREATETYPE_2GBMAX_SPARSE;
}

// A uid of 0 means the VM's current state rather than a snapshot. The node belongs to info and
// must not be freed; an unknown uid yields NULL, which callers have to check.
SnapshotTreeInt *SourceNode(SnapshotConfigInfo *info, int uid)
{
    return uid == 0 ? info->currentState : SnapshotTreeIntFind(info->root, uid);
}

// Decides whether the destination may be written, and clears it when overwriting. Every refusal
// comes before the first unlink, so a rejected clone leaves the existing files as they were.
SnapshotError CheckDestination(const CloneNames &names, int flags, SnapshotConfigInfo *src)
{
    static const char name[] = "SnapshotClone";
    if (access(names.dir.c_str(), W_OK) != 0) {
        // errno is saved first because the logging that follows may change it before it is turned
        // into the returned error.
        int e = errno;
        Log("SNAPSHOT: SnapshotClone: can't write to directory '%s': %s\n", names.dir.c_str(),
            strerror(e));
        return SnapshotMakeErrnoError(e);
    }
    for (const std::string &path : names.own()) {
        if (File_Exists(path.c_str()) && !(flags & SNAPSHOT_CLONE_OVERWRITE)) {
            Log("SNAPSHOT: %s: won't overwrite existing file '%s'.\n", name, path.c_str());
            return Err(SNAPSHOTERR_EXISTS);
        }
    }
    // The logo keeps its base name when CopyLogo brings it over, so that name is tested here. The
    // overwrite flag does not apply to it: an existing logo stops the clone either way.
    if (src->applianceViewEnabled && src->applianceCoverLogo != NULL &&
        *src->applianceCoverLogo != '\0') {
        char *base = NULL;
        File_GetPathName(src->applianceCoverLogo, NULL, &base);
        std::string logo = names.dir + "/" + base;
        free(base);
        if (File_Exists(logo.c_str())) {
            Log("SNAPSHOT: %s: won't overwrite existing file '%s'.\n", name, logo.c_str());
            return Err(SNAPSHOTERR_EXISTS);
        }
    }
    // Runs after all the checks, so that for instance a logo collision cannot cost the caller an
    // existing configuration.
    if (flags & SNAPSHOT_CLONE_OVERWRITE) {
        for (const std::string &path : names.own()) {
            File_UnlinkNoFollowIfExists(path.c_str());
        }
    }
    return Ok();
}

// Compares the summed clone sizes of the chosen node's disks with the free space in the
// destination's directory. The caller skips it for linked clones, which copy no disks in full.
SnapshotError CheckSpace(SnapshotConfigInfo *src, int uid, SnapshotCloneParams *params,
                         const char *destCfgPath)
{
    if (SourceNode(src, uid) == NULL) {
        return Err(SNAPSHOTERR_NOTFOUND);
    }
    uint64 need = 0;
    SnapshotError err = SnapshotGetSpaceRequiredForClone(src, uid, params, &need);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    char *dir = NULL;
    File_GetPathName(destCfgPath, &dir, NULL);
    uint64 freeSpace = File_GetFreeSpace(dir != NULL && *dir != '\0' ? dir : ".", FALSE);
    free(dir);
    // All bits set is the failure value. Without this test it would pass the comparison below as
    // an enormous amount of free space.
    if (freeSpace == ~0ULL) {
        return Err(SNAPSHOTERR_NOTPATH);
    }
    if (freeSpace < need) {
        // The error carries the whole requirement, not the shortfall, in 64 KiB units rounded up:
        // 100000 bytes gives 165535 / 65536 = 2 units. The count is capped at 0xffffff.
        uint64 units = (need + 65535) / 65536;
        return SnapshotMakeDiskLibError(
            DiskLib_MakeError(DISKLIB_NOSPACE, units > 0xffffff ? 0xffffff : (uint32)units));
    }
    return Ok();
}

// The destination's configuration and NVRAM: copies of the source's, or the snapshot's.
SnapshotError WriteConfigAndNvram(SnapshotConfigInfo *src, int uid, const CloneNames &names)
{
    static const char name[] = "SnapshotClone";
    if (uid == 0) {
        if (!File_Copy(src->cfgFilename, names.cfg.c_str(), FALSE)) {
            Log("SNAPSHOT: %s: couldn't copy '%s' to '%s'.\n", name, src->cfgFilename,
                names.cfg.c_str());
            return Err(SNAPSHOTERR_NOPERM);
        }
        // A VM whose NVRAM file does not exist yet still clones; Rekey likewise accepts a missing
        // file.
        if (src->nvramPath != NULL && File_Exists(src->nvramPath) &&
            !File_Copy(src->nvramPath, names.nvram.c_str(), FALSE)) {
            Log("SNAPSHOT: %s: couldn't copy '%s' to '%s'.\n", name, src->nvramPath,
                names.nvram.c_str());
            return Err(SNAPSHOTERR_NOPERM);
        }
        return Ok();
    }
    // For a snapshot, the configuration and NVRAM come from its checkpoint file, so the clone gets
    // the settings of that moment instead of the current ones.
    SnapshotTreeInt *node = SnapshotTreeIntFind(src->root, uid);
    if (node == NULL) {
        Log("SNAPSHOT: %s: Couldn't find snapshot with UID %d.\n", name, uid);
        return Err(SNAPSHOTERR_NOTFOUND);
    }
    char *checkpoint = NULL;
    if (!SnapshotFindFile(src, node->filename, &checkpoint)) {
        Log("SNAPSHOT: %s: Couldn't find snapshot file '%s'.\n", name, node->filename);
        return Err(SNAPSHOTERR_NOTFOUND);
    }
    // Zeroed so that the three frees at the end work on every path: a field the dumper never
    // filled is NULL, and free ignores NULL.
    SnapshotConfigData data = {};
    SnapshotError err = SnapshotDumperData(src, checkpoint, &data, FALSE, FALSE);
    free(checkpoint);
    // A length of ~0 is treated like absent NVRAM. Neither is an error, but a checkpoint without
    // configuration text is, since there would be nothing to build the clone from.
    if (SNAPSHOT_IS_SUCCESS(err) && data.nvram != NULL && data.nvramLength != ~0ULL) {
        // Written through src, because Rekey later opens this file with src->dataKey as the old
        // key.
        err = SnapshotSetFileData(src, names.nvram.c_str(), FALSE, data.nvram, data.nvramLength);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = data.cfgText != NULL
                  ? SnapshotSetDictData(src, names.cfg.c_str(), data.cfgText, data.cfgLength)
                  : Err(SNAPSHOTERR_CHECKPOINT);
    }
    free(data.cfgText);
    free(data.extText);
    free(data.nvram);
    return err;
}

// Gives the destination its own data keys, or none in mode 1, and then moves the NVRAM file from
// the source's key to the new one. Mode 0 also generates fresh keys, so an encrypted source yields
// an encrypted clone that does not share its data key.
SnapshotError Rekey(SnapshotConfigInfo *src, SnapshotConfigInfo *dst, const CloneNames &names,
                    int cryptoMode)
{
    static const char name[] = "SnapshotClone";
    if (cryptoMode == 1) {
        // Each pointer is cleared after it is released, because dst lives on and its later users
        // test for NULL: RingParams, for one, returns no parameters for a NULL ring.
        CryptoKey_Free(dst->dataKey);
        dst->dataKey = NULL;
        KeySafeUserRing_Destroy(dst->dataKeyRing);
        dst->dataKeyRing = NULL;
        KeySafeUserRing_Destroy(dst->ancestorDataKeys);
        dst->ancestorDataKeys = NULL;
    } else {
        SnapshotError err = SnapshotConfigGenNewDataKeys(dst);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            return err;
        }
    }
    EncFileRekey *rekey = NULL;
    // dst->dataKey must already hold its final value here. In mode 1 it is NULL, and src->dataKey
    // is NULL when an unencrypted source is cloned with new keys.
    FileIOResult r = EncFile_RekeyBegin(names.nvram.c_str(), src->dataKey, dst->dataKey, &rekey);
    // The VM had no NVRAM to copy, so there is nothing to rekey and the new keys stand.
    if (r == FILEIO_FILE_NOT_FOUND) {
        return Ok();
    }
    if (r != FILEIO_SUCCESS) {
        Log("SNAPSHOT: %s: EncFile_RekeyStart failed: Error %d.\n", name, (int)r);
        return SnapshotMakeEncFileError(r);
    }
    r = EncFile_RekeyCommit(rekey);
    if (r != FILEIO_SUCCESS) {
        Log("SNAPSHOT: %s: EncFile_RekeyCommit failed: Error %d.\n", name, (int)r);
        return SnapshotMakeEncFileError(r);
    }
    return Ok();
}

// Rewrites the source's search path so that it still finds the source's files from another
// directory. With vmPath "/vm/a", ".;disks;/iso" becomes "/vm/a;/vm/a/disks;/iso", and "." is then
// prepended to include the clone's own directory.
std::string AbsoluteSearchPath(const SnapshotConfigInfo *src)
{
    std::string out;
    std::string path = src->fileSearchPath != NULL ? src->fileSearchPath : "";
    size_t at = 0;
    while (at <= path.size() && !path.empty()) {
        size_t end = path.find(';', at);
        std::string entry =
            path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Empty entries, as from ";;" or a trailing ";", are dropped; otherwise each would turn
        // into vmPath with a slash after it.
        if (!entry.empty()) {
            std::string full = entry == "."      ? std::string(src->vmPath)
                               : entry[0] == '/' ? entry
                                                 : std::string(src->vmPath) + "/" + entry;
            out += (out.empty() ? "" : ";") + full;
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    char *joined = File_PrependToPath(out.c_str(), ".");
    std::string result = joined;
    free(joined);
    return result;
}

// Copies the logo beside the new configuration and points dst at it by base name. A failed copy
// does not fail the clone: it logs a warning and leaves the logo setting empty.
void CopyLogo(SnapshotConfigInfo *src, SnapshotConfigInfo *dst, const CloneNames &names)
{
    if (!src->applianceViewEnabled || src->applianceCoverLogo == NULL ||
        *src->applianceCoverLogo == '\0') {
        return;
    }
    std::string from = File_IsFullPath(src->applianceCoverLogo)
                           ? std::string(src->applianceCoverLogo)
                           : std::string(src->vmPath) + "/" + src->applianceCoverLogo;
    char *base = NULL;
    File_GetPathName(from.c_str(), NULL, &base);
    std::string to = names.dir + "/" + base;
    free(dst->applianceCoverLogo);
    if (File_Copy(from.c_str(), to.c_str(), FALSE)) {
        // Ownership of base passes to dst here, so this branch must not free it, unlike the other
        // one.
        dst->applianceCoverLogo = base;
    } else {
        Warning("Copy of appliance logo image %s failed.", from.c_str());
        dst->applianceCoverLogo = Util_SafeStrdup("");
        free(base);
    }
}

// Adjusts the freshly read destination in memory; nothing reaches its configuration file until
// SnapshotConfigInfoWrite runs later. It must precede SnapshotConfigInfoExpand, which works on the
// names set here.
void FillDestination(SnapshotConfigInfo *src, SnapshotConfigInfo *dst, const CloneNames &names,
                     int uid, int cloneType, int flags, const char *displayName)
{
    free(dst->nvram);
    dst->nvram = Util_SafeStrdup(names.nvramName.c_str());
    // Dropped so that the clone does not go on using the source's working directory.
    free(dst->workingDir);
    dst->workingDir = NULL;
    free(dst->fileSearchPath);
    dst->fileSearchPath = Util_SafeStrdup(AbsoluteSearchPath(src).c_str());
    free(dst->displayName);
    dst->displayName = displayName != NULL ? Util_SafeStrdup(displayName) : NULL;
    dst->templateVM = FALSE;
    CopyLogo(src, dst, names);
    if (flags & SNAPSHOT_CLONE_RECORD_LINKS) {
        // The list came along with the copied configuration, so it is emptied first. A linked
        // clone then names its source, while a full clone ends up with no link. Without the flag
        // the list is left alone.
        SnapshotStringListFree(dst->cloneOf);
        dst->cloneOf = NULL;
        if (cloneType == SNAPSHOT_CLONE_LINKED) {
            SnapshotStringListAdd(&dst->cloneOf, src->cfgFilename);
        }
    }
    // A clone of the current state starts with no saved VM state; a snapshot's may be filled in
    // below.
    free(dst->vmState);
    dst->vmState = NULL;
    dst->vmStateReadOnly = FALSE;
    SnapshotTreeInt *node = uid != 0 ? SnapshotTreeIntFind(src->root, uid) : NULL;
    if (node == NULL) {
        return;
    }
    char *checkpoint = NULL;
    // The state file is referenced where it lies, not copied. It still belongs to the source's
    // snapshot, which is why it is marked read-only.
    if (node->type != 0 && SnapshotFindFile(src, node->filename, &checkpoint)) {
        dst->vmState = checkpoint;
        dst->vmStateReadOnly = TRUE;
    }
    SnapshotTreeInt *cur = dst->currentState;
    // Disks are paired by device node, ignoring case, and take the file name recorded in the
    // snapshot. A disk found in just one of the two lists is left unchanged.
    for (int i = 0; i < cur->numDisks; i++) {
        for (int j = 0; j < node->numDisks; j++) {
            if (cur->disks[i].node != NULL && node->disks[j].node != NULL &&
                strcasecmp(cur->disks[i].node, node->disks[j].node) == 0) {
                free(cur->disks[i].fileName);
                cur->disks[i].fileName = Util_SafeStrdup(node->disks[j].fileName);
            }
        }
    }
}

// Blanks the identifiers that would make the clone pass for its source, and in mode 1 removes the
// stored keys that Rekey has already dropped from memory.
void ClearIdentity(SnapshotConfigInfo *dst, int cryptoMode)
{
    SnapshotConfigDict *d = &dst->vmDict;
    for (const char *key : {"uuid.bios", "uuid.location", "vc.uuid", "policy.vm.mvmtid"}) {
        Dict_SetString(d->dict, "", "%s", key);
    }
    if (cryptoMode == 1) {
        Dict_Unset(d->dict, "dataFileKey");
        Dict_Unset(d->dict, "ancestorDataFileKeys");
    }
    for (const char *key : {"inVMTeam", "policy.vm.managedVMTemplate"}) {
        // The flag is written just where it is true, so a configuration without the key does not
        // gain one.
        if (Dict_GetBool(d->dict, FALSE, "%s", key)) {
            Dict_SetBool(d->dict, FALSE, "%s", key);
        }
    }
    // Marks the dictionary as changed, since the edits above go straight to it.
    d->dirty = TRUE;
}

// Encryption parameters carrying ring; NULL without a ring.
DiskLibEncryptionParams *RingParams(KeySafeUserRing *ring)
{
    if (ring == NULL) {
        return NULL;
    }
    DiskLibEncryptionParams *params = DiskLib_EncryptionParamsCreate(1);
    DiskLib_EncryptionParamsSetKeySafe(params, ring);
    return params;
}

// Seals the clone's descriptor under the destination's data-key ring; a failure deletes it.
DiskLibError EncryptCloneDescriptor(SnapshotConfigInfo *dst, const char *target)
{
    static const char name[] = "SnapshotCloneDisk";
    DiskHandle clone = NULL;
    // Reopens the finished clone by name; CloneOneDisk's own handle is on the source disk.
    DiskLibError derr = SnapshotDiskOpen(target, 0x10, dst->allDataKeys, &clone);
    if (!DISKLIB_IS_SUCCESS(derr)) {
        Log("SNAPSHOT: %s: Failed to open clone disk for descriptor encryption '%s' : %s (%d)\n",
            name, target, DiskLib_Err2String(derr), derr);
    } else {
        DiskLibEncryptionParams *params = RingParams(dst->dataKeyRing);
        // Without a ring the descriptor cannot be sealed. That is reported as a missing key, so
        // the clone is removed rather than left with a plain descriptor.
        derr = params != NULL ? DiskLib_ReencryptDescriptor(clone, params)
                              : DiskLib_MakeError(DISKLIB_NEEDKEY, 0);
        DiskLib_EncryptionParamsFree(params);
        DiskLib_Close(clone);
        if (!DISKLIB_IS_SUCCESS(derr)) {
            Log("SNAPSHOT: %s: Failed to encrypt descriptor on clone disk '%s' : %s (%d)\n",
                name, target, DiskLib_Err2String(derr), derr);
        }
    }
    // Reached after the handle is closed. The unlink covers a failed open as well, because the
    // copy already exists by then.
    if (!DISKLIB_IS_SUCCESS(derr)) {
        SnapshotDiskUnlink(target);
    }
    return derr;
}

// Copies one disk and, on success, makes the entry in dst name the copy. On entry disk->fileName
// still names the source's file. On failure the entry is unchanged and *made is not set.
SnapshotError CloneOneDisk(SnapshotConfigInfo *dst, SnapshotDiskInfo *disk,
                           SnapshotCloneParams *params, SnapshotProgress *progress,
                           std::string *made)
{
    static const char name[] = "SnapshotCloneDisk";
    DiskHandle handle = NULL;
    // The source disk is opened with the destination's allDataKeys, not with a key set taken from
    // the source.
    DiskLibError derr = SnapshotDiskOpen(disk->fileName, 0x1e, dst->allDataKeys, &handle);
    if (!DISKLIB_IS_SUCCESS(derr)) {
        Log("SNAPSHOT: %s: Failed to open disk '%s': %s (%d).\n", name, disk->fileName,
            DiskLib_Err2String(derr), derr);
        return SnapshotMakeDiskLibError(derr);
    }
    DiskLibInfo *sourceInfo = NULL;
    derr = DiskLib_GetInfo(handle, &sourceInfo);
    if (!DISKLIB_IS_SUCCESS(derr)) {
        Log("SNAPSHOT: %s: Failed to get info for disk '%s' : %s (%d).\n", name, disk->fileName,
            DiskLib_Err2String(derr), derr);
        DiskLib_Close(handle);
        return SnapshotMakeDiskLibError(derr);
    }
    // Data and descriptor encryption are decided separately. Data encryption goes into the create
    // parameters and happens during the copy; the descriptor is sealed in a second step
    // afterwards.
    bool encryptData = SnapshotEncryptData(sourceInfo, params) != FALSE;
    bool encryptDescriptor = SnapshotEncryptDescriptor(sourceInfo, params) != FALSE;
    DiskLib_FreeInfo(sourceInfo);
    DiskLibEncryptionParams *encryption = encryptData ? RingParams(dst->dataKeyRing) : NULL;
    char *target = SnapshotGenerateDiskName(dst, disk, TRUE);
    DiskLibCreateParam param = {};
    SnapshotError err = Ok();
    if (target == NULL) {
        err = Err(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
    } else {
        int32 type = TargetType(params);
        int32 adapter = 0;
        char *adapterName = NULL;
        // The adapter type matters just for a custom clone, where it is carried over from the
        // source's disk database. If it cannot be read, adapter stays 0 and the clone goes on.
        if (type != 0 && DISKLIB_IS_SUCCESS(DiskLib_DBGet(handle, "adapterType", &adapterName)) &&
            adapterName != NULL) {
            adapter = DiskLibAdapterTypeFromName(adapterName);
        }
        free(adapterName);
        derr = DiskLib_GetCloneCreateParam(
            handle, type == 0 ? DISKLIB_CLONE_LIKE_SOURCE : DISKLIB_CLONE_CUSTOM, target, adapter,
            type, type == DISKLIB_CREATETYPE_2GBMAX_FLAT ? DISKLIB_ALLOC_ZEROEDTHICK : 0,
            encryption, &param);
        if (!DISKLIB_IS_SUCCESS(derr)) {
            Log("SNAPSHOT: %s: Failed to get createParam for '%s': %s (%d).", name, disk->fileName,
                DiskLib_Err2String(derr), derr);
        } else {
            derr = DiskLib_CloneEx(handle, &param, SnapshotProgressCallback, progress);
            // Copying may have left partial files, so they are removed. A failure to get the
            // create parameters needs no unlink, as nothing has been created yet.
            if (!DISKLIB_IS_SUCCESS(derr)) {
                SnapshotDiskUnlink(target);
            } else if (encryptDescriptor) {
                derr = EncryptCloneDescriptor(dst, target);
            }
        }
        err = DISKLIB_IS_SUCCESS(derr) ? Ok() : SnapshotMakeDiskLibError(derr);
    }
    free(param.fileName);
    DiskLib_EncryptionParamsFree(encryption);
    DiskLib_Close(handle);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        *made = target;
        // target now belongs to the disk entry and must not be freed here. The name is also handed
        // back through made, so CloneDisks can delete the file if a later disk fails.
        free(disk->fileName);
        disk->fileName = target;
    } else {
        free(target);
        Log("SNAPSHOT: %s failed: %s.\n", name, Snapshot_Err2String(err));
    }
    return err;
}

// Copies the disks in order and stops at the first failure. If the third of four fails, it has
// cleaned up after itself, and the second and first copies are then deleted in that order.
SnapshotError CloneDisks(SnapshotConfigInfo *dst, SnapshotCloneParams *params,
                         SnapshotCloneProgressFn progressFn, void *progressData)
{
    SnapshotTreeInt *cur = dst->currentState;
    SnapshotProgress progress = {progressFn, progressData, cur->numDisks, 0};
    std::vector<std::string> made;
    SnapshotError err = Ok();
    for (int i = 0; i < cur->numDisks && SNAPSHOT_IS_SUCCESS(err); i++) {
        // One progress record is shared by all copies; the index, together with the disk count,
        // tells the callback which disk is running.
        progress.index = i;
        std::string clone;
        err = CloneOneDisk(dst, &cur->disks[i], params, &progress, &clone);
        if (SNAPSHOT_IS_SUCCESS(err)) {
            made.push_back(clone);
        }
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            SnapshotDiskUnlink(it->c_str());
        }
        return SnapshotLogFailure("SnapshotCloneDisks", err);
    }
    // The source directories were needed to find the disks to copy. The disks now have their own
    // copies, so the clone searches its own directory alone.
    free(dst->fileSearchPath);
    dst->fileSearchPath = Util_SafeStrdup(".");
    return SnapshotConfigInfoWrite(dst);
}

// The source snapshot lists the linked clone; the source is written before the clone.
SnapshotError LinkAndWrite(SnapshotConfigInfo *src, SnapshotConfigInfo *dst, int uid, int flags,
                           const char *destCfgPath)
{
    // The link is recorded just when the source was opened with a write lock. A template, or a
    // source opened without a lock, is left untouched and the clone is still written.
    if ((flags & SNAPSHOT_CLONE_RECORD_LINKS) && !src->templateVM &&
        src->openMode == SNAPSHOT_OPEN_LOCK_WRITE) {
        SnapshotTreeInt *node = SnapshotTreeIntFind(src->root, uid);
        if (node == NULL) {
            return Err(SNAPSHOTERR_NOTFOUND);
        }
        SnapshotStringListAdd(&node->clones, destCfgPath);
        SnapshotError err = SnapshotConfigInfoWrite(src);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            // Takes the entry back out so that the tree in memory matches the file that could not
            // be written.
            SnapshotStringListRemove(&node->clones, destCfgPath);
            return err;
        }
    }
    return SnapshotConfigInfoWrite(dst);
}

// Builds the clone in a fixed order: files on disk, reading them back, keys, names, identity, then
// disks. An error returns at once, and Snapshot_CloneWithFlags removes the configuration, NVRAM
// and descriptor.
SnapshotError CloneInto(SnapshotConfigInfo *src, int uid, int cloneType, int flags,
                        const CloneNames &names, const char *destCfgPath, const char *displayName,
                        SnapshotCloneParams *params, SnapshotCloneProgressFn progressFn,
                        void *progressData)
{
    static const char name[] = "SnapshotClone";
    int cryptoMode = params != NULL ? params->cryptoMode : 0;
    SnapshotError err = WriteConfigAndNvram(src, uid, names);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    // A failure here is logged and ignored; the clone does not depend on the file mode.
    if (!File_MakeCfgFileExecutable(names.cfg.c_str())) {
        Log("SNAPSHOT: %s: Failed to set the mode for the new config file: %d\n", name, errno);
    }
    SnapshotInfoHolder dst;
    // The copy is read with the source's key locator and user ring, since it has been written from
    // the source and not yet given keys of its own.
    err = SnapshotConfigInfoRead(names.cfg.c_str(), src->keyLocatorState, src->userRing, FALSE,
                                 SNAPSHOT_OPEN_LOCK_WRITE, &dst.info);
    // Rekeying is needed when the source is encrypted or new keys are requested. An unencrypted
    // source in mode 0 or 1 skips it.
    if (SNAPSHOT_IS_SUCCESS(err) && (src->dataKey != NULL || cryptoMode == 2 || cryptoMode == 3)) {
        err = Rekey(src, dst.info, names, cryptoMode);
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    SnapshotConfigInfo *n = dst.info;
    FillDestination(src, n, names, uid, cloneType, flags, displayName);
    // Relative names in the copied configuration refer to the source's directory, so vmPath is
    // lent from src while they are expanded. It is put back before err is examined; otherwise both
    // infos would hold the same string on the error path.
    char *ownPath = n->vmPath;
    n->vmPath = src->vmPath;
    err = SnapshotConfigInfoExpand(n, FALSE);
    n->vmPath = ownPath;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoExpandVM(n);  // the NVRAM path in the destination
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoCopySettings(src, n);
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    ClearIdentity(n, cryptoMode);
    if (cloneType == SNAPSHOT_CLONE_LINKED) {
        // Comes after the expansion, so the deltas are created on top of disk names already
        // resolved against the source.
        err = SnapshotBranch(n, TRUE, FALSE, NULL, params);
        if (SNAPSHOT_IS_SUCCESS(err)) {
            err = LinkAndWrite(src, n, uid, flags, destCfgPath);
        }
        return err;
    }
    return CloneDisks(n, params, progressFn, progressData);
}

}  // namespace

// Adds up what each disk of the node would take as a clone, in the requested disk type. The first
// disk that cannot be opened or measured ends the sum with an error, and *bytes is then left
// unset.
SnapshotError SnapshotGetSpaceRequiredForClone(SnapshotConfigInfo *info, int uid,
                                               SnapshotCloneParams *params, uint64 *bytes)
{
    static const char name[] = "SnapshotGetSpaceNeededForDisk";
    SnapshotTreeInt *node = SourceNode(info, uid);
    if (node == NULL) {
        return SnapshotLogFailure("SnapshotGetSpaceRequiredForClone", Err(SNAPSHOTERR_NOTFOUND));
    }
    uint64 total = 0;
    for (int i = 0; i < node->numDisks; i++) {
        const char *file = node->disks[i].fileName;
        DiskHandle handle = NULL;
        DiskLibError derr = SnapshotDiskOpen(file, 0x1e, info->allDataKeys, &handle);
        if (!DISKLIB_IS_SUCCESS(derr)) {
            Log("SNAPSHOT: %s Failed to open disk '%s': %s (%d).\n", name, file,
                DiskLib_Err2String(derr), derr);
        } else {
            uint64 size = 0;
            derr = DiskLib_GetClonedSize(handle, TargetType(params), &size);
            if (!DISKLIB_IS_SUCCESS(derr)) {
                Log("SNAPSHOT: %s Failed to get clonedSize for '%s': %s (%d).", name, file,
                    DiskLib_Err2String(derr), derr);
            }
            total += size;
            DiskLib_Close(handle);
        }
        if (!DISKLIB_IS_SUCCESS(derr)) {
            SnapshotError err = SnapshotMakeDiskLibError(derr);
            Log("SNAPSHOT: %s failed: %s (%d).\n", name, Snapshot_Err2String(err),
                SNAPSHOT_ERROR_TYPE(err));
            return SnapshotLogFailure("SnapshotGetSpaceRequiredForClone", err);
        }
    }
    *bytes = total;
    return Ok();
}

// Opens the source without a lock, since it just measures. A uid of 0 measures the current state,
// and params may be NULL to keep the disk types.
SnapshotError Snapshot_GetSpaceRequiredForClone(const char *cfgPath,
                                                KeyLocatorState *keyLocatorState,
                                                KeySafeUserRing *userRing, int uid,
                                                SnapshotCloneParams *params, uint64 *bytes)
{
    if (cfgPath == NULL || bytes == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder src;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_READ, &src.info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotGetSpaceRequiredForClone(src.info, uid, params, bytes);
    }
    return err;
}

// Validates the request, opens the source under the lock it needs, and runs the clone. A linked
// clone needs a snapshot as its base, so a uid of 0 is refused for it; progressFn is required for
// both types.
SnapshotError Snapshot_CloneWithFlags(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                      KeySafeUserRing *userRing, int uid, int cloneType, int flags,
                                      const char *destCfgPath, const char *destDisplayName,
                                      SnapshotCloneParams *params,
                                      SnapshotCloneProgressFn progressFn, void *progressData)
{
    static const char name[] = "Snapshot_CloneWithFlags";
    // Type 2 is not a clone this library makes.
    if (cfgPath == NULL || destCfgPath == NULL || progressFn == NULL || cloneType < 0 ||
        cloneType > SNAPSHOT_CLONE_LINKED || (cloneType == SNAPSHOT_CLONE_LINKED && uid == 0)) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    Bool linked = cloneType == SNAPSHOT_CLONE_LINKED;
    Bool noLock = params != NULL && params->noSourceLock;
    SnapshotInfoHolder src;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(
        cfgPath, keyLocatorState, userRing, noLock ? SNAPSHOT_OPEN_READ : SNAPSHOT_OPEN_LOCK_READ,
        &src.info);
    // Recording the link changes the source, which takes a write lock. Whether the VM is a
    // template is known only after reading it, hence the read first and the reopening here.
    if (SNAPSHOT_IS_SUCCESS(err) && linked && (flags & SNAPSHOT_CLONE_RECORD_LINKS) &&
        !src.info->templateVM && !noLock) {
        // The first hold must be released before asking for the write lock on the same VM. The
        // source is then read again, so changes made in between are picked up.
        src.reset();
        err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                              SNAPSHOT_OPEN_LOCK_WRITE, &src.info);
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return SnapshotLogFailure(name, err);
    }
    if (linked && params != NULL && params->cryptoMode == 1) {
        Log("SNAPSHOT: %s: Invalid crypto property for linked clone.\n", name);
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    // A linked clone adds deltas and does not rewrite the parent disks, so there is no copy in
    // which the type could change.
    if (linked && params != NULL && params->diskType != 0) {
        Log("SNAPSHOT: %s: Cannot change disk type for a linked clone.\n", name);
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    if (!linked && (flags & SNAPSHOT_CLONE_OVERWRITE)) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    CloneNames names(destCfgPath);
    // A failure here returns directly, bypassing the cleanup below. That matters because the files
    // in the way belong to somebody else and must survive.
    err = CheckDestination(names, flags, src.info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return SnapshotLogFailure(name, err);
    }
    if (!linked && !(params != NULL && params->skipSpaceCheck)) {
        err = CheckSpace(src.info, uid, params, destCfgPath);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = CloneInto(src.info, uid, cloneType, flags, names, destCfgPath, destDisplayName,
                        params, progressFn, progressData);
    }
    // Past CheckDestination the three names were either free or already cleared for overwriting,
    // so whatever bears them now can be deleted.
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        for (const std::string &path : names.own()) {
            File_UnlinkNoFollowIfExists(path.c_str());
        }
        SnapshotLogFailure("SnapshotClone", err);
    }
    return SnapshotLogFailure(name, err);
}

// Clones with the default flags: types 0 and 1 ask for links to be recorded, and overwriting is
// never requested. Type 2 passes the range test but is then rejected by Snapshot_CloneWithFlags
// with SNAPSHOTERR_INVAL.
SnapshotError Snapshot_CloneEx(const char *cfgPath, KeyLocatorState *keyLocatorState,
                               KeySafeUserRing *userRing, int uid, int cloneType,
                               const char *destCfgPath, const char *destDisplayName,
                               SnapshotCloneParams *params, SnapshotCloneProgressFn progressFn,
                               void *progressData)
{
    if (cloneType < 0 || cloneType > 2) {
        return Err(SNAPSHOTERR_INVAL);
    }
    int flags = cloneType <= SNAPSHOT_CLONE_LINKED ? SNAPSHOT_CLONE_RECORD_LINKS : 0;
    return Snapshot_CloneWithFlags(cfgPath, keyLocatorState, userRing, uid, cloneType, flags,
                                   destCfgPath, destDisplayName, params, progressFn, progressData);
}
