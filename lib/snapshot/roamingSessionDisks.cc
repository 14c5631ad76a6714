// Roaming VM sessions: what happens to each disk. A shadowed disk is the master disk on the
// device, a read cache (a child of its top link) and a write cache (a child of the read
// cache) in the shadow directory; a quick write-back leaves the write cache on the device as a
// pending link on top of the master disk.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "createParam.h"
#include "dictionary.h"
#include "diskLib.h"
#include "dynbuf.h"
#include "encryption.h"
#include "file.h"
#include "fileLock.h"
#include "log.h"
#include "roamingSession.h"
#include "snapshotDisk.h"
#include "str.h"
#include "utilMem.h"

namespace {

// Creates, writes back, combines and deletes the disks of a shadowed VM, one device per callback
// call. Between calls the state lives in the dictionary keys fileName, masterFileName, rcFileName
// and wcFileName of each device, and in the disk files themselves. A write-back takes one of two
// ways: DiskCbCombineSync merges the write cache into the master disk, while
// DiskCbMoveAndReparentWC clones it to the device as a pending link, which
// DiskCbCombinePendingSync folds down later. Both unlink the write cache last, because its absence
// is what tells a resumed session that the disk is done.
void LogDiskError(const char *format, const char *name, DiskLibError err)
{
    Log(format, name, DiskLib_Err2String(err), (int)err);
}

// Builds the key from its two parts, so device "scsi0:0" and key "fileName" read
// "scsi0:0.fileName". The default is NULL, which callers test for, and they free the string they
// get.
char *Key(RoamingVMInfo *info, Dictionary *dict, const char *device, const char *key)
{
    return RoamingVMGetString(info, dict, 0, NULL, "%s.%s", device, key);
}

// A cache key made absolute; NULL when the key is missing. Caches live in the shadow
// directory: a name that would reach out of it (the shadow starts as a copy of the master,
// which comes from the device) is refused.
char *CacheKey(RoamingVMInfo *info, Dictionary *dict, const char *device, const char *key)
{
    char *name = Key(info, dict, device, key);
    // Only a bare file name passes: "disk.cache.vmdk" is accepted, while "../disk.vmdk",
    // "/vm/disk.vmdk", ".." and an empty value are refused. Callers see a refused name as NULL,
    // just like a missing key.
    if (name != NULL && (*name == '\0' || strchr(name, '/') != NULL || strcmp(name, ".") == 0 ||
                         strcmp(name, "..") == 0)) {
        Log("ROAMINGVM:  %s: refusing the cache name '%s' of %s.\n", "RoamingVMCachePath", name,
            device);
        free(name);
        return NULL;
    }
    RoamingVMCachePath(info, &name);
    return name;
}

// Drops the directory and swaps the extension: "/vm/disk.vmdk" with ".cache.vmdk" becomes
// "disk.cache.vmdk". The result has no slash, as CacheKey demands when the name is read back. The
// caller frees it.
char *CacheName(const char *diskFile, const char *extension)
{
    char *base = NULL;
    File_GetPathName(diskFile, NULL, &base);
    char *name = File_ReplaceExtension(base, extension, 1, ".vmdk");
    free(base);
    return name;
}

// A master disk opened with its parents, and the two caches opened on their own.
struct RoamingVMChain {
    // The struct owns its strings, handles and info, and its destructor releases them, so it must
    // not be copied. A member that is still NULL was not reached when opening stopped early.
    char *fileName = NULL;
    char *rcFileName = NULL;
    char *wcFileName = NULL;
    // Once this handle has been attached under another disk, it has to be set to NULL here, or the
    // destructor would close it a second time.
    DiskHandle root = NULL;
    DiskHandle readCache = NULL;
    DiskHandle writeCache = NULL;
    // Describes the whole chain under fileName: numLinks is 1 for a master disk alone and grows by
    // one with each pending link.
    DiskLibInfo *rootInfo = NULL;
    ~RoamingVMChain();
};

// Each member is cleared after its release, so a handle the caller already closed and set to NULL
// is skipped.
void RoamingVMChainFree(RoamingVMChain *chain)
{
    DiskLib_FreeInfo(chain->rootInfo);
    for (DiskHandle *h : {&chain->root, &chain->readCache, &chain->writeCache}) {
        if (*h != NULL) {
            DiskLib_Close(*h);
            *h = NULL;
        }
    }
    free(chain->fileName);
    free(chain->rcFileName);
    free(chain->wcFileName);
    chain->rootInfo = NULL;
    chain->fileName = chain->rcFileName = chain->wcFileName = NULL;
}

RoamingVMChain::~RoamingVMChain()
{
    RoamingVMChainFree(this);
}

// Fills the chain step by step and returns false at the first failure, without undoing anything:
// what was opened so far stays in the chain and is released by its destructor. Callers can
// therefore simply return.
bool OpenRoamingVMChain(RoamingVMInfo *info, Dictionary *dict, const char *device,
                        RoamingVMChain *chain)
{
    static const char name[] = "OpenRoamingVMChain";
    chain->fileName = Key(info, dict, device, "fileName");
    chain->rcFileName = CacheKey(info, dict, device, "rcFileName");
    chain->wcFileName = CacheKey(info, dict, device, "wcFileName");
    // All three names are required before any disk is opened, so a device without its cache keys
    // fails here.
    if (chain->fileName == NULL || chain->rcFileName == NULL || chain->wcFileName == NULL) {
        Log("Failed to read file names from shadow config file.\n");
        return false;
    }
    DiskLibError err = SnapshotDiskOpen(chain->fileName, 0x2a, info->keyRing, &chain->root);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to open root disk: %s (%d)\n", name, err);
        return false;
    }
    err = DiskLib_GetInfo(chain->root, &chain->rootInfo);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to get info for root disk: %s (%d)\n", name,
                     err);
        return false;
    }
    err = SnapshotDiskOpen(chain->rcFileName, 0x98, info->keyRing, &chain->readCache);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to open RC disk: %s (%d)\n", name, err);
        return false;
    }
    err = SnapshotDiskOpen(chain->wcFileName, 0x18, info->keyRing, &chain->writeCache);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to open WC disk: %s (%d)\n", name, err);
        return false;
    }
    return true;
}

// A child of the open disk at path, owned by the shadow configuration.
DiskLibError CreateChild(RoamingVMInfo *info, DiskHandle parent, const char *path, const char *name,
                         const char *what)
{
    // Zeroed so that the two frees at the end are harmless if the parameters could not be
    // obtained.
    DiskLibCreateParam param = {};
    DiskLibError err = DiskLib_GetCreateParam(parent, path, &param);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to create create params: %s (%d)\n", name,
                     err);
    } else {
        // The hint derived from the parent is replaced by the path of the shadow configuration, in
        // a fresh allocation because it is freed below together with the file name.
        free(param.hintFile);
        param.hintFile = Util_SafeStrdup(info->shadowConfigPath);
        err = DiskLib_CreateChild(parent, &param, NULL, NULL);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("ROAMINGVM:  %s: Disklib failed to create %s: %s (%d)\n", name, what,
                DiskLib_Err2String(err), (int)err);
        }
    }
    free(param.fileName);
    free(param.hintFile);
    return err;
}

// Recovering from an interrupted write-back: a disk whose write cache is gone was written back
// already.
bool AlreadyWrittenBack(RoamingVMInfo *info, Dictionary *dict, const char *device, const char *name)
{
    // A missing write cache counts as done only while a write-back is being resumed. In any other
    // session it is left to the normal path, which fails when it cannot open the file.
    if (!info->syncing) {
        return false;
    }
    char *wc = CacheKey(info, dict, device, "wcFileName");
    // A missing or refused key gives false too, since it says nothing about whether the data
    // reached the device.
    bool gone = wc != NULL && !File_Exists(wc);
    free(wc);
    if (gone) {
        Log("ROAMINGVM:  %s: the write cache of %s was written back already.\n", name, device);
    }
    return gone;
}

// With useProcessConfig nothing is written to disk here and the call counts as a success; the
// change then exists only in the dictionary passed in.
bool WriteShadow(RoamingVMInfo *info, Dictionary *dict, const char *name)
{
    if (info->useProcessConfig || Dictionary_WriteSync(dict, info->shadowConfigPath)) {
        return true;
    }
    Log("ROAMINGVM:  %s: unable to demote shadow config file\n", name);
    return false;
}

}  // namespace

// Saves the old fileName exactly as it was spelled, relative or absolute, before overwriting it.
// DiskCbUnshadow later looks at that spelling to decide whether the restored name gets a
// directory.
Bool DiskCbPointToParent(RoamingVMInfo *info, Dictionary *dict, const char *device,
                         const char *fileName, RoamingVMProgress *)
{
    char *old = Key(info, dict, device, "fileName");
    if (old != NULL) {
        RoamingVMSetString(info, dict, 0, old, "%s.masterFileName", device);
        free(old);
    }
    RoamingVMSetString(info, dict, 0, fileName, "%s.fileName", device);
    return TRUE;
}

Bool DiskCbDeleteLockFiles(RoamingVMInfo *, Dictionary *, const char *, const char *fileName,
                           RoamingVMProgress *)
{
    FileLock_DeleteLockFiles(fileName);
    return TRUE;
}

// Builds the chain from the bottom up: the read cache as a child of the disk, then the write cache
// as a child of the read cache. Each parent must be open while its child is created.
Bool DiskCbCreateCaches(RoamingVMInfo *info, Dictionary *dict, const char *device,
                        const char *fileName, RoamingVMProgress *)
{
    static const char name[] = "DiskCbCreateCaches";
    char *rcName = CacheName(fileName, ".cache.vmdk");
    char *wcName = CacheName(fileName, ".change.vmdk");
    std::string rcPath = std::string(info->shadowDir) + "/" + rcName;
    std::string wcPath = std::string(info->shadowDir) + "/" + wcName;
    DiskHandle handle = NULL;
    DiskLibError err = SnapshotDiskOpen(fileName, 0xb, info->keyRing, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to open root disk: %s (%d)\n", name, err);
    } else if (!File_Exists(rcPath.c_str())) {
        // A read cache that already exists is kept and used as the parent of the new write cache;
        // only a missing one is created.
        err = CreateChild(info, handle, rcPath.c_str(), name, "read cache");
    }
    // The disk is closed before the same variable is reused for the read cache. This also runs
    // when creating the read cache failed.
    if (handle != NULL) {
        DiskLib_Close(handle);
        handle = NULL;
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = SnapshotDiskOpen(rcPath.c_str(), 0xb, info->keyRing, &handle);
        if (!DISKLIB_IS_SUCCESS(err)) {
            LogDiskError("ROAMINGVM:  %s: Disklib failed to open read cache: %s (%d)\n", name, err);
        } else {
            err = CreateChild(info, handle, wcPath.c_str(), name, "write cache");
            DiskLib_Close(handle);
        }
    }
    // The names enter the dictionary only once both caches are there, and as bare names, because
    // CacheKey adds the shadow directory when reading them.
    if (DISKLIB_IS_SUCCESS(err)) {
        RoamingVMSetString(info, dict, 0, rcName, "%s.rcFileName", device);
        RoamingVMSetString(info, dict, 0, wcName, "%s.wcFileName", device);
    }
    free(rcName);
    free(wcName);
    return DISKLIB_IS_SUCCESS(err);
}

namespace {

// Deletes as far as it can: a missing key is passed over, the result of the unlink is not looked
// at, and TRUE is returned either way. The key itself stays in the dictionary.
Bool UnlinkCache(RoamingVMInfo *info, Dictionary *dict, const char *device, const char *key)
{
    char *path = CacheKey(info, dict, device, key);
    if (path != NULL) {
        DiskLib_Unlink(path, info->keyRing);
        free(path);
    }
    return TRUE;
}

}  // namespace

Bool DiskCbDiscardWriteCache(RoamingVMInfo *info, Dictionary *dict, const char *device,
                             const char *, RoamingVMProgress *)
{
    return UnlinkCache(info, dict, device, "wcFileName");
}

Bool DiskCbDeleteReadCache(RoamingVMInfo *info, Dictionary *dict, const char *device, const char *,
                           RoamingVMProgress *)
{
    return UnlinkCache(info, dict, device, "rcFileName");
}

// Adds up what the write-back will move. DiskCbCombineSync and DiskCbMoveAndReparentWC begin their
// steps with the same measure of the same file.
Bool DiskCbAddWriteCacheSize(RoamingVMInfo *info, Dictionary *dict, const char *device,
                             const char *, RoamingVMProgress *progress)
{
    char *path = CacheKey(info, dict, device, "wcFileName");
    if (path != NULL && progress != NULL) {
        progress->total += RoamingVMGetDiskSize(path, info->keyRing);
    }
    free(path);
    return TRUE;
}

// Walks from the top link down to the base by following parent hints, opening one link at a time.
// A link that cannot be opened or queried ends the walk, and the sizes found until then are still
// recorded.
Bool DiskCbCollectLinkSizes(RoamingVMInfo *info, Dictionary *dict, const char *device, const char *,
                            RoamingVMProgress *progress)
{
    std::vector<uint64> sizes;
    char *link = Key(info, dict, device, "fileName");
    // The depth limit also ends the walk if the parent hints should ever form a loop.
    while (link != NULL && sizes.size() < SNAPSHOT_MAX_DISK_DEPTH) {
        DiskHandle handle = NULL;
        DiskLibInfo *linkInfo = NULL;
        if (!DISKLIB_IS_SUCCESS(SnapshotDiskOpen(link, 0x5, info->keyRing, &handle))) {
            break;
        }
        char *next = NULL;
        if (DISKLIB_IS_SUCCESS(DiskLib_GetInfo(handle, &linkInfo))) {
            sizes.push_back(linkInfo->hostBytes);
            if (linkInfo->parentFileNameHint != NULL) {
                char *dir = NULL;
                File_GetPathName(link, &dir, NULL);
                // A relative hint is resolved against the directory of the link that holds it:
                // "disk.vmdk" found in "/vm/disk-pending000.vmdk" becomes "/vm/disk.vmdk".
                next = File_IsFullPath(linkInfo->parentFileNameHint)
                           ? Util_SafeStrdup(linkInfo->parentFileNameHint)
                           : Str_SafeAsprintf(NULL, "%s/%s", dir, linkInfo->parentFileNameHint);
                free(dir);
            }
            DiskLib_FreeInfo(linkInfo);
        }
        DiskLib_Close(handle);
        free(link);
        link = next;
    }
    free(link);
    if (progress != NULL && progress->linkSizes != NULL) {
        // One record per device is appended: the count, then that many sizes, top link first.
        // Three links take 8 + 3 * 8 = 32 bytes. A device without a readable link still adds a
        // count of 0, so records keep matching the order of the devices.
        uint64 count = sizes.size();
        DynBuf_Append(progress->linkSizes, &count, sizeof count);
        DynBuf_Append(progress->linkSizes, sizes.data(), sizes.size() * sizeof(uint64));
    }
    return TRUE;
}

Bool DiskCbHasPendingLinks(RoamingVMInfo *info, Dictionary *dict, const char *device, const char *,
                           RoamingVMProgress *)
{
    RoamingVMChain chain;
    return OpenRoamingVMChain(info, dict, device, &chain) && chain.rootInfo->numLinks > 1;
}

// Merges the lowest pending link into the disk below it, hangs the next link up onto that disk,
// and deletes the merged file. The chain gets shorter by one link; the links above are not merged.
Bool DiskCbCombinePendingSync(RoamingVMInfo *info, Dictionary *dict, const char *device,
                              const char *, RoamingVMProgress *progress)
{
    static const char name[] = "DiskCbCombinePendingSync";
    std::string parent, pending, child;
    int links = 0;
    {
        // The chain lives only in this block. Its handles are closed at the end, before two of the
        // same files are opened again, and so the names are copied into strings that outlast it.
        RoamingVMChain chain;
        if (!OpenRoamingVMChain(info, dict, device, &chain)) {
            return FALSE;
        }
        links = chain.rootInfo->numLinks;
        if (links < 2) {
            Log("ROAMINGVM:  %s: Pending sync combine failed because disk has no pending links: "
                "%s",
                name, chain.fileName);
            return FALSE;
        }
        char **names = chain.rootInfo->linkFileNames;
        // Link names run from the top down to the base. With three links, names[2] is the parent,
        // names[1] the pending link and names[0] its child. With two, names[0] is the pending link
        // and the read cache is the child.
        parent = names[links - 1];
        pending = names[links - 2];
        child = links > 2 ? names[links - 3] : chain.rcFileName;
    }
    DiskHandle parentHandle = NULL;
    DiskHandle pendingHandle = NULL;
    DiskLibError err = SnapshotDiskOpen(parent.c_str(), 0x28, info->keyRing, &parentHandle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to open parent disk: %s (%d)\n", name, err);
        return FALSE;
    }
    err = SnapshotDiskOpen(pending.c_str(), 0x28, info->keyRing, &pendingHandle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to open pending disk: %s (%d)\n", name, err);
        DiskLib_Close(parentHandle);
        return FALSE;
    }
    // After this succeeds the parent belongs to the pending disk's chain, so the paths below close
    // only pendingHandle; before that, both have to be closed.
    err = DiskLib_Attach(parentHandle, pendingHandle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to attach disk: %s (%d)\n", name, err);
        DiskLib_Close(parentHandle);
        DiskLib_Close(pendingHandle);
        return FALSE;
    }
    RoamingVMProgressBeginStep(progress, (int64)RoamingVMGetDiskSize(pending.c_str(), NULL));
    err = DiskLib_Combine(pendingHandle, 0, 2, RoamingVMProgressDiskCb, progress);
    RoamingVMProgressEndStep(progress);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to combine disks: %s (%d)\n", name, err);
        DiskLib_Close(pendingHandle);
        return FALSE;
    }
    DiskLibEncryptionParams *params = NULL;
    if (info->keyRing != NULL) {
        params = DiskLib_EncryptionParamsCreate(1);
        DiskLib_EncryptionParamsSetKeySafe(params, info->keyRing);
    }
    // The child still points at the pending link, so it has to be moved to the parent before that
    // file may go. If this fails, the pending file is kept and the child's chain still has all its
    // files.
    err = DiskLib_Reparent(child.c_str(), parent.c_str(), params);
    DiskLib_EncryptionParamsFree(params);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to reparent disk: %s (%d)\n", name, err);
        DiskLib_Close(pendingHandle);
        return FALSE;
    }
    // With two links the pending one was the top that the configuration names, so the
    // configuration must name the parent before the file is deleted. With more links the top is
    // unchanged and nothing needs writing.
    if (links == 2) {
        RoamingVMSetString(info, dict, 0, parent.c_str(), "%s.filename", device);
        if (!WriteShadow(info, dict, name)) {
            DiskLib_Close(pendingHandle);
            return FALSE;
        }
    }
    DiskLib_Close(pendingHandle);
    err = DiskLib_Unlink(pending.c_str(), info->keyRing);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to unlink disks: %s (%d)\n", name, err);
        return FALSE;
    }
    return TRUE;
}

// Merges the write cache straight into the master disk and bypasses the read cache, which only
// sits between them in the chain. Success for a disk done earlier lets a resumed session carry on
// with the remaining ones.
Bool DiskCbCombineSync(RoamingVMInfo *info, Dictionary *dict, const char *device, const char *,
                       RoamingVMProgress *progress)
{
    static const char name[] = "DiskCbCombineSync";
    if (AlreadyWrittenBack(info, dict, device, name)) {
        return TRUE;
    }
    RoamingVMChain chain;
    if (!OpenRoamingVMChain(info, dict, device, &chain)) {
        return FALSE;
    }
    // The write cache is attached directly to the disk opened as root, so this way is limited to a
    // master disk without pending links. Those have to be folded by DiskCbCombinePendingSync
    // first.
    if (chain.rootInfo->numLinks > 1) {
        Log("ROAMINGVM:  %s: Sync combine failed because disk has pending links: %s", name,
            chain.fileName);
        return FALSE;
    }
    DiskLibError err = DiskLib_Attach(chain.root, chain.writeCache);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to attach disk: %s (%d)\n", name, err);
        return FALSE;
    }
    chain.root = NULL;  // the write cache's chain owns it now
    RoamingVMProgressBeginStep(progress,
                               (int64)RoamingVMGetDiskSize(chain.wcFileName, info->keyRing));
    // On failure the write cache is not deleted, so its data is still there and AlreadyWrittenBack
    // does not take the disk for finished.
    err = DiskLib_Combine(chain.writeCache, 0, 2, RoamingVMProgressDiskCb, progress);
    RoamingVMProgressEndStep(progress);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to combine disks: %s (%d)\n", name, err);
        return FALSE;
    }
    // Closed by hand because the file is deleted next; the NULL keeps the destructor from closing
    // it again.
    DiskLib_Close(chain.writeCache);
    chain.writeCache = NULL;
    err = DiskLib_Unlink(chain.wcFileName, info->keyRing);
    // The data is in the master disk by now, so a failed delete is logged but does not turn the
    // result into a failure.
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to unlink WC: %s (%d)\n", name, err);
    }
    return TRUE;
}

char *RoamingVMPendingName(const char *diskPath)
{
    const char *slash = strrchr(diskPath, '/');
    const char *dot = strrchr(diskPath, '.');
    // A dot before the last slash belongs to a directory, so "/vm.d/disk" counts as having no
    // extension.
    if (dot == NULL || (slash != NULL && dot < slash)) {
        return NULL;
    }
    std::string stem(diskPath, dot - diskPath);
    size_t n = stem.size();
    // Strips an existing "-pendingNNN" (8 + 3 = 11 characters) so that suffixes do not pile up.
    // "/vm/disk-pending000" shrinks to "/vm/disk", and with 000 taken the next name is
    // "/vm/disk-pending001.vmdk". The length test comes first because n is unsigned and n - 11
    // would wrap for a short name.
    if (n >= 11 && stem.compare(n - 11, 8, "-pending") == 0 &&
        isdigit((unsigned char)stem[n - 3]) && isdigit((unsigned char)stem[n - 2]) &&
        isdigit((unsigned char)stem[n - 1])) {
        stem.resize(n - 11);
    }
    // The first free number wins, so a number whose file was deleted is used again. The caller
    // frees the returned name.
    for (int i = 0; i < 100; i++) {
        char *candidate = Str_SafeAsprintf(NULL, "%s-pending%03d.%s", stem.c_str(), i, dot + 1);
        if (!File_Exists(candidate)) {
            return candidate;
        }
        free(candidate);
    }
    return NULL;
}

// Leaves the disks on the device as they are and puts a copy of the write cache on top of them.
// The order is clone, reparent, record the new name, delete the write cache; until the last step
// the written data also remains in the shadow directory.
Bool DiskCbMoveAndReparentWC(RoamingVMInfo *info, Dictionary *dict, const char *device,
                             const char *, RoamingVMProgress *progress)
{
    static const char name[] = "DiskCbMoveAndReparentWC";
    if (AlreadyWrittenBack(info, dict, device, name)) {
        return TRUE;
    }
    char *fileName = Key(info, dict, device, "fileName");
    char *wcFileName = CacheKey(info, dict, device, "wcFileName");
    char *rcFileName = CacheKey(info, dict, device, "rcFileName");
    // These are declared before the first goto because C++ does not allow a jump past an
    // initialization into its scope.
    Bool ok = FALSE;
    char *pending = NULL;
    DiskHandle wc = NULL;
    DiskLibCreateParam param = {};
    DiskLibEncryptionParams *encryption = NULL;
    DiskLibError err = DISKLIB_SUCCESS;
    if (fileName == NULL || wcFileName == NULL || rcFileName == NULL) {
        Log("Failed to read file names from shadow config file.\n");
        goto out;
    }
    // fileName is the current top link, so after an earlier quick write-back it may itself be a
    // pending link. The new file lands in the same directory.
    pending = RoamingVMPendingName(fileName);
    if (pending == NULL) {
        Log("ROAMINGVM:  %s: Couldn't get pending file name.\n", name);
        goto out;
    }
    err = SnapshotDiskOpen(wcFileName, 0x1a, info->keyRing, &wc);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  Failed to open WC disk: %s (%d)\n", DiskLib_Err2String(err), (int)err);
        goto out;
    }
    param.createType = DISKLIB_CREATETYPE_2GBMAX_SPARSE;
    param.fileName = Util_SafeStrdup(pending);
    param.u.sparse.grainSize = 128;
    // The same encryption parameters serve the clone and the reparenting and are freed once at the
    // end. Without a key ring they stay NULL.
    if (info->keyRing != NULL) {
        encryption = DiskLib_EncryptionParamsCreate(1);
        DiskLib_EncryptionParamsSetKeySafe(encryption, info->keyRing);
        param.encryption = encryption;
    }
    RoamingVMProgressBeginStep(progress, (int64)RoamingVMGetDiskSize(wcFileName, info->keyRing));
    err = DiskLib_Clone(wc, &param, RoamingVMProgressDiskCb, progress);
    RoamingVMProgressEndStep(progress);
    // Closed whether or not the clone worked, since the exit path does not close it and the file
    // may be deleted below.
    DiskLib_Close(wc);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  Failed to create pending disk: %s (%d)\n", DiskLib_Err2String(err),
            (int)err);
        DiskLib_Unlink(pending, info->keyRing);
        goto out;
    }
    // The source was a child of the read cache in the shadow directory. The clone has to point at
    // the top link on the device instead, as the chain under fileName must not lead through the
    // shadow.
    err = DiskLib_Reparent(pending, fileName, encryption);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to reparent disks: %s (%d)\n", name, err);
        DiskLib_Unlink(pending, info->keyRing);
        goto out;
    }
    // The configuration names the clone only once it is linked to its parent, and is written
    // before the write cache is deleted. If writing fails, the write cache remains.
    RoamingVMSetString(info, dict, 0, pending, "%s.fileName", device);
    if (!WriteShadow(info, dict, name)) {
        goto out;
    }
    // A failed delete is only logged, because the configuration already leads to the clone.
    err = DiskLib_Unlink(wcFileName, info->keyRing);
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogDiskError("ROAMINGVM:  %s: Disklib failed to unlink WC: %s (%d)\n", name, err);
    }
    ok = TRUE;
out:
    free(param.fileName);
    DiskLib_EncryptionParamsFree(encryption);
    free(pending);
    free(fileName);
    free(wcFileName);
    free(rcFileName);
    return ok;
}

// Turns a device's entry back into that of an ordinary VM: the cache keys go, and fileName gets
// the directory style of the saved master name but the base name of the current disk, which may be
// a pending link.
Bool DiskCbUnshadow(RoamingVMInfo *info, Dictionary *dict, const char *device, const char *,
                    RoamingVMProgress *)
{
    Dict_Unset(dict, "%s.rcFileName", device);
    Dict_Unset(dict, "%s.wcFileName", device);
    char *master = Key(info, dict, device, "masterFileName");
    char *current = Key(info, dict, device, "fileName");
    Bool ok = FALSE;
    if (master != NULL && current != NULL) {
        char *masterDir = NULL;
        char *currentDir = NULL;
        char *currentBase = NULL;
        File_SplitName(master, NULL, &masterDir, NULL);
        File_SplitName(current, NULL, &currentDir, &currentBase);
        // A master name without a directory is relative, so the base name is enough: "disk.vmdk"
        // with current "/vm/disk-pending000.vmdk" gives "disk-pending000.vmdk".
        if (masterDir == NULL || *masterDir == '\0') {
            RoamingVMSetString(info, dict, 0, currentBase, "%s.fileName", device);
            ok = TRUE;
        } else if (currentDir != NULL && File_IsSameFile(masterDir, currentDir)) {
            // A master name with a directory keeps its own spelling of it, provided that both
            // directories are the same place. If they differ, fileName is left alone and the
            // result is FALSE.
            char *joined = File_PathJoin(masterDir, currentBase);
            RoamingVMSetString(info, dict, 0, joined, "%s.fileName", device);
            free(joined);
            ok = TRUE;
        }
        free(masterDir);
        free(currentDir);
        free(currentBase);
    }
    // The saved name is dropped only after fileName has been rewritten; on failure it stays in the
    // dictionary.
    if (ok) {
        Dict_Unset(dict, "%s.masterFileName", device);
    }
    free(master);
    free(current);
    return ok;
}
