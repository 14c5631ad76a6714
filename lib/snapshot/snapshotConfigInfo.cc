// A VM's configuration file and snapshot descriptor read into one record, and written back.
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "util.h"
#include "utilMem.h"

#define SNAPSHOT_DICT_LOAD_LEVEL 18

// While this is set, SnapshotConfigInfoRead returns it whatever path and mode are asked for, and
// SnapshotConfigInfoFree leaves it alone. It belongs to this file until
// SnapshotConfigInfoCacheFree releases it.
static SnapshotConfigInfo *cachedInfo = NULL;

static SnapshotError Success()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

static SnapshotError Error(uint32 type, int32 code = 0)
{
    return SnapshotMakeError(type, code);
}

// The record starts zeroed, with both descriptors marked invalid, so that SnapshotConfigInfoFree
// can take it at any stage of a failed read and close only what was opened.
static SnapshotConfigInfo *NewInfo()
{
    SnapshotConfigInfo *info = (SnapshotConfigInfo *)Util_SafeCalloc(1, sizeof *info);
    FileIO_Invalidate(&info->vmFd);
    FileIO_Invalidate(&info->vmsdFd);
    return info;
}

static void ZeroAndFree(char *text, size_t size)
{
    if (text != NULL) {
        memset(text, 0, size);
        free(text);
    }
}

// Resetting the pointer and the count makes a second call harmless. That happens when
// ReadRollingTiers drops a malformed set and the failed record is freed afterwards.
static void FreeTiers(SnapshotConfigInfo *info)
{
    for (int i = 0; i < info->numRollingTiers; i++) {
        free(info->rollingTiers[i].displayName);
        free(info->rollingTiers[i].description);
    }
    free(info->rollingTiers);
    info->rollingTiers = NULL;
    info->numRollingTiers = 0;
}

// Frees a full or partly read record. The cached record is skipped, so a caller can release
// whatever SnapshotConfigInfoRead gave it without knowing where it came from. keyLocatorState and
// userRing are borrowed from the caller of the read and are not freed here.
void SnapshotConfigInfoFree(SnapshotConfigInfo *info)
{
    if (info == NULL || info == cachedInfo) {
        return;
    }
    if (info->vmDict.dict != NULL) {
        Dictionary_Free(info->vmDict.dict);
    }
    if (info->vmsdDict.dict != NULL) {
        Dictionary_Free(info->vmsdDict.dict);
    }
    if (FileIO_IsValid(&info->vmFd)) {
        FileIO_Close(&info->vmFd);
    }
    if (FileIO_IsValid(&info->vmsdFd)) {
        FileIO_Close(&info->vmsdFd);
    }
    FreeTiers(info);
    SnapshotTreeIntFree(info->root);
    SnapshotTreeIntFree(info->currentState);
    while (info->replayFiles != NULL) {
        // The head is unlinked before it is freed, since its next pointer is gone afterwards.
        SnapshotReplayFile *f = info->replayFiles;
        info->replayFiles = f->next;
        free(f->fileName);
        free(f);
    }
    KeySafeUserRing_Destroy(info->dataKeyRing);
    KeySafeUserRing_Destroy(info->allDataKeys);
    KeySafeUserRing_Destroy(info->ancestorDataKeys);
    CryptoKey_Free(info->dataKey);
    SnapshotStringListFree(info->cloneOf);
    SnapshotStringListFree(info->sentinels);
    // The heap blocks that need nothing but free, the mru array among them. A new text field of
    // the record has to be added here, or it leaks with each record.
    char *texts[] = {info->cfgFilename, info->vmsdFilename, info->configVersion,
                     info->snapshotVersion, info->vmName, info->vmPath, info->replayFilename,
                     info->workingDir, info->fileSearchPath, info->vmState, info->nvram,
                     info->nvramPath, info->extendedConfigFile, info->extendedConfigPath,
                     info->applianceCoverLogo, info->applianceCoverName,
                     info->applianceCoverAuthor, info->applianceCoverVersion,
                     info->applianceCoverText, info->displayName, info->logFileName,
                     info->migrateHostLog, info->swapDerivedName, info->uuidLocation,
                     info->uuidFt, (char *)info->mru};
    for (char *t : texts) {
        free(t);
    }
    free(info);
}

Bool SnapshotFindFile(SnapshotConfigInfo *info, const char *name, char **found)
{
    *found = NULL;
    // A record without vmPath has no directory to search from, so it finds nothing, just as an
    // empty name does; found is then NULL.
    if (name == NULL || *name == '\0' || info->vmPath == NULL) {
        return FALSE;
    }
    // The "." matches the default that ReadScalars gives fileSearchPath and serves a record that
    // has not got that far.
    return File_FindFileInSearchPath(name, info->fileSearchPath != NULL ? info->fileSearchPath
                                                                         : ".",
                                     info->vmPath, found);
}

// Key steps shared by the file and buffer readers: the data key, the ancestor keys and the
// ring of all of them. Ancestor-ring failures leave the record to the caller.
SnapshotError SnapshotConfigInfoReadDataKeys(SnapshotConfigInfo *info, const char *name,
                                             const char *allKeysAddFailure)
{
    // A missing or empty "dataFileKey" is not an error: dataKey and dataKeyRing stay NULL, and
    // ReadFiles then loads the descriptor with a NULL ring.
    char *keyText = Dict_GetString(info->vmDict.dict, NULL, "dataFileKey");
    if (keyText != NULL && *keyText != '\0') {
        size_t len = strlen(keyText);
        CryptoError ce = CryptoKey_Import(keyText, len, NULL, &info->dataKey);
        ZeroAndFree(keyText, len);
        if (ce != CRYPTO_ERROR_SUCCESS) {
            Log("SNAPSHOT: %s: VM contains invalid data key.\n", name);
            return Error(SNAPSHOTERR_CRYPTO);
        }
        // This ring holds the data key alone and is the one ReadFiles passes to the load of the
        // descriptor. The ancestor keys go into the other rings.
        KeySafeError ke = KeySafeUserRing_Create(&info->dataKeyRing);
        if (ke != KEYSAFE_SUCCESS) {
            Log("SNAPSHOT: %s: Key safe creation failed: %s.\n", name, KeySafeError_ToString(ke));
            return Error(SNAPSHOTERR_CRYPTO);
        }
        ke = KeySafeUserRing_AddKey(info->dataKeyRing, info->dataKey);
        if (ke != KEYSAFE_SUCCESS) {
            Log("SNAPSHOT: %s: Key safe init failed: %s.\n", name, KeySafeError_ToString(ke));
            return Error(SNAPSHOTERR_CRYPTO);
        }
    } else {
        free(keyText);
    }
    char *ringText = Dict_GetString(info->vmDict.dict, NULL, "ancestorDataFileKeys");
    if (ringText != NULL && *ringText != '\0') {
        size_t len = strlen(ringText);
        KeySafeError ke = KeySafeUserRing_Import(ringText, len, &info->ancestorDataKeys);
        ZeroAndFree(ringText, len);
        if (ke != KEYSAFE_SUCCESS) {
            Log("SNAPSHOT: %s: VM contains invalid ancestor data keys ring: %s.\n", name,
                KeySafeError_ToString(ke));
            return Error(SNAPSHOTERR_CRYPTO);
        }
    } else {
        free(ringText);
    }
    // allDataKeys is built from what was found. With ancestor keys it starts as a clone of their
    // ring, which leaves ancestorDataKeys itself without the VM's own key; with a data key alone
    // it starts empty; with neither it stays NULL.
    if (info->ancestorDataKeys != NULL) {
        KeySafeError ke = KeySafeUserRing_Clone(info->ancestorDataKeys, &info->allDataKeys);
        if (ke != KEYSAFE_SUCCESS) {
            Log("SNAPSHOT: %s: Could not clone all data keys ring: %s.\n", name,
                KeySafeError_ToString(ke));
            return Error(SNAPSHOTERR_CRYPTO);
        }
    } else if (info->dataKey != NULL &&
               KeySafeUserRing_Create(&info->allDataKeys) != KEYSAFE_SUCCESS) {
        Log("SNAPSHOT: %s: Could not create all data keys ring.\n", name);
        return Error(SNAPSHOTERR_CRYPTO);
    }
    // A data key implies that allDataKeys exists, since one of the two branches above made it or
    // returned. The failure text comes from the caller, so that each reader logs its own words.
    if (info->dataKey != NULL &&
        KeySafeUserRing_AddKey(info->allDataKeys, info->dataKey) != KEYSAFE_SUCCESS) {
        Log("SNAPSHOT: %s: %s\n", name, allKeysAddFailure);
        return Error(SNAPSHOTERR_CRYPTO);
    }
    return Success();
}

// Turns a failed open into the error to return. Only the configuration file asks for
// missingIsNotFound, so its absence is reported as SNAPSHOTERR_NOTFOUND; other failures keep their
// file I/O code.
static SnapshotError OpenFailure(const char *name, const char *path, FileIOResult r,
                                 Bool missingIsNotFound)
{
    Log("SNAPSHOT: %s: Open error on '%s': %s\n", name, path, FileIO_ErrorEnglish(r));
    if (missingIsNotFound && r == FILEIO_FILE_NOT_FOUND) {
        return Error(SNAPSHOTERR_NOTFOUND);
    }
    return SnapshotMakeFileIOError(r);
}

// Fills the record in a fixed order: paths, descriptor open, configuration open and load, version
// check, data keys, descriptor load. The keys must precede the descriptor's load, which needs
// dataKeyRing, and they come from the configuration. What is opened or allocated goes straight
// into the record, so an early return leaves the cleanup to SnapshotConfigInfoRead.
static SnapshotError ReadFiles(SnapshotConfigInfo *info, const char *path, int openMode,
                               Bool *handBack)
{
    static const char name[] = "SnapshotConfigInfoRead";
    // Set before the descriptor is opened, because SnapshotCreateFileIO below is given this class.
    info->permClass = SnapshotPermClass(path);
    info->cfgFilename = File_FullPath(path);
    if (info->cfgFilename == NULL) {
        Log("SNAPSHOT: %s: Unable to get full path name for '%s'.\n", name, path);
        return Error(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
    }
    // The descriptor sits beside the configuration file under the same base name. With vmPath
    // "/vms/web" and a vmName stripped to "web", vmsdFilename is "/vms/web/web.vmsd".
    File_GetPathName(info->cfgFilename, &info->vmPath, &info->vmName);
    SnapshotStripConfigExt(info->vmName);
    info->vmsdFilename = Str_SafeAsprintf(NULL, "%s/%s.%s", info->vmPath, info->vmName, "vmsd");

    FileIOResult r;
    // A plain read takes no lock and does not create a descriptor. The two locking modes open with
    // FILEIO_OPEN_CREATE, and only SNAPSHOT_OPEN_LOCK_WRITE adds write access. The descriptor is
    // opened first, so the configuration is read with that lock already requested and granted.
    if (openMode == SNAPSHOT_OPEN_READ) {
        r = FileIO_Open(&info->vmsdFd, info->vmsdFilename, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
    } else {
        int access = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_LOCKED |
                     (openMode == SNAPSHOT_OPEN_LOCK_WRITE ? FILEIO_OPEN_ACCESS_WRITE : 0);
        r = SnapshotCreateFileIO(&info->vmsdFd, FILEIO_OPEN_CREATE, access, info->vmsdFilename,
                                 info->permClass, NULL);
        // A reader whose missing descriptor cannot be made (a read-only volume) reads none.
        if (r != FILEIO_SUCCESS && openMode == SNAPSHOT_OPEN_LOCK_READ &&
            !File_Exists(info->vmsdFilename)) {
            r = FILEIO_FILE_NOT_FOUND;
        }
    }
    // A missing descriptor is not an error: the VM is read as one whose descriptor holds no keys.
    // Other open failures end the read.
    if (r != FILEIO_SUCCESS && r != FILEIO_FILE_NOT_FOUND) {
        return OpenFailure(name, info->vmsdFilename, r, FALSE);
    }
    int vmAccess = FILEIO_OPEN_ACCESS_READ |
                   (openMode == SNAPSHOT_OPEN_LOCK_WRITE ? FILEIO_OPEN_ACCESS_WRITE : 0);
    r = FileIO_Open(&info->vmFd, path, vmAccess, FILEIO_OPEN);
    if (r != FILEIO_SUCCESS) {
        return OpenFailure(name, path, r, TRUE);
    }
    // The dictionary belongs to the record before the load starts, so a failed load needs no
    // cleanup of its own.
    info->vmDict.dict = Dictionary_Create();
    if (!Dictionary_LoadFileAndUnlock(info->vmDict.dict, &info->vmFd, info->keyLocatorState,
                                      info->userRing, SNAPSHOT_DICT_LOAD_LEVEL)) {
        Log("SNAPSHOT: %s: Unable to load dict from '%s'.\n", name, path);
        return Error(SNAPSHOTERR_DICTIONARY);
    }
    info->vmEncoding = Dictionary_GetEncoding(info->vmDict.dict);
    info->configVersion = SnapshotConfigGetString(&info->vmDict, "1", "config.version");
    // The read is refused only when both versions are old. A file with neither key reads as "1"
    // and 1 and is refused; config.version "7" passes with snapshot.version 2, and config.version
    // "8" passes whatever snapshot.version says.
    if (SnapshotCompareVersion(info->configVersion, "8") < 0 &&
        SnapshotConfigGetLong(&info->vmDict, 1, "snapshot.version") <= 1) {
        Log("SNAPSHOT: %s: Snapshot failed due to version error: %s\n", name,
            info->configVersion);
        return Error(SNAPSHOTERR_VERSION);
    }
    SnapshotError err = SnapshotConfigInfoReadDataKeys(info, name, "Couldn't construct all data keys ring.");
    // When the key step fails with a ring already made, the record goes back to the caller
    // together with the error, and the caller has to free it.
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        *handBack = info->ancestorDataKeys != NULL || info->allDataKeys != NULL;
        return err;
    }
    info->vmsdDict.dict = Dictionary_Create();
    // A record opened to read takes nothing from an empty descriptor (its values are the
    // defaults) and never writes it: such a descriptor is not loaded. Only a regular file's
    // size tells it is empty (a pipe's is 0 whatever it holds); one status of the open file
    // tells both.
    struct stat vmsdStat;
    // The tests run in this order so that vmsdStat is looked at only after fstat has filled it. If
    // fstat fails, the descriptor is loaded, which leaves the load itself to report a problem.
    // Opened for writing, a valid descriptor is loaded even when empty.
    Bool load =
        FileIO_IsValid(&info->vmsdFd) &&
        (openMode == SNAPSHOT_OPEN_LOCK_WRITE || fstat(info->vmsdFd.posix, &vmsdStat) != 0 ||
         !S_ISREG(vmsdStat.st_mode) || vmsdStat.st_size != 0);
    if (load && !Dictionary_LoadFileAndUnlock(info->vmsdDict.dict, &info->vmsdFd, NULL,
                                              info->dataKeyRing, SNAPSHOT_DICT_LOAD_LEVEL)) {
        Log("SNAPSHOT: %s: Unable to load dict from '%s'.\n", name, info->vmsdFilename);
        return Error(SNAPSHOTERR_DICTIONARY);
    }
    return SnapshotConfigInfoReadFromDictionaries(&info->vmDict, &info->vmsdDict, openMode, info);
}

// On success the caller owns *out and releases it with SnapshotConfigInfoFree. On failure *out is
// NULL, except when ReadFiles hands the record back after a key error, so a caller must look at
// *out even then. The record keeps the keyLocatorState and userRing pointers without owning them.
SnapshotError SnapshotConfigInfoRead(const char *path, KeyLocatorState *keyLocatorState,
                                     KeySafeUserRing *userRing, Bool processConfigMode,
                                     int openMode, SnapshotConfigInfo **out)
{
    (void)processConfigMode;
    *out = NULL;
    // The cached record is returned as it stands: the files are not opened again, and the mode and
    // key arguments have no effect.
    if (cachedInfo != NULL) {
        *out = cachedInfo;
        return Success();
    }
    SnapshotConfigInfo *info = NewInfo();
    info->openMode = openMode;
    info->keyLocatorState = keyLocatorState;
    info->userRing = userRing;
    Bool handBack = FALSE;
    SnapshotError err = ReadFiles(info, path, openMode, &handBack);
    // A record handed back with an error skips both the log line and the free below, since it is
    // now the caller's.
    if (SNAPSHOT_IS_SUCCESS(err) || handBack) {
        *out = info;
        return err;
    }
    Log("SNAPSHOT: %s failed for file '%s': %s (%d)\n", "SnapshotConfigInfoRead", path,
        Snapshot_Err2String(err), SNAPSHOT_ERROR_TYPE(err));
    SnapshotConfigInfoFree(info);
    return err;
}

// Unlike SnapshotConfigInfoRead, this leaves *info NULL on each failure, so its callers have
// nothing to free then.
SnapshotError SnapshotConfigInfoReadAndExpandEx(const char *path, KeyLocatorState *keyLocatorState,
                                                KeySafeUserRing *userRing, Bool processConfigMode,
                                                Bool tolerateMissing, int openMode,
                                                SnapshotConfigInfo **info)
{
    SnapshotError err = SnapshotConfigInfoRead(path, keyLocatorState, userRing,
                                               processConfigMode, openMode, info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoExpand(*info, tolerateMissing);
    }
    // Covers both a failed read, where *info may be NULL or a handed-back record, and a failed
    // expansion. If the record is the cached one, the free is a no-op and only the caller's
    // pointer is cleared.
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotConfigInfoFree(*info);
        *info = NULL;
    }
    return err;
}

SnapshotError SnapshotConfigInfoReadAndExpand(const char *path, KeyLocatorState *keyLocatorState,
                                              KeySafeUserRing *userRing, int openMode,
                                              SnapshotConfigInfo **info)
{
    return SnapshotConfigInfoReadAndExpandEx(path, keyLocatorState, userRing,
                                             snapshotProcessConfigMode, FALSE, openMode, info);
}

SnapshotError SnapshotConfigInfoCacheRead(const char *path, KeyLocatorState *keyLocatorState,
                                          KeySafeUserRing *userRing)
{
    // The old record has to go first: while cachedInfo is set, the read below would return it
    // instead of reading path.
    SnapshotConfigInfoCacheFree();
    SnapshotConfigInfo *info = NULL;
    SnapshotError err = SnapshotConfigInfoRead(path, keyLocatorState, userRing, TRUE,
                                               SNAPSHOT_OPEN_LOCK_WRITE, &info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        cachedInfo = info;
    } else {
        // After a key error info may hold a handed-back record. cachedInfo is NULL at this point,
        // so the free really takes place.
        SnapshotConfigInfoFree(info);
    }
    return err;
}

void SnapshotConfigInfoCacheFree(void)
{
    // cachedInfo is cleared before the call because SnapshotConfigInfoFree returns at once for the
    // record it points to.
    SnapshotConfigInfo *info = cachedInfo;
    cachedInfo = NULL;
    SnapshotConfigInfoFree(info);
}

// Reading the dictionaries into the record.

namespace {

const char kReadName[] = "SnapshotConfigInfoReadFromDictionaries";

// The number logged is the item's index when one item is at fault, or the refused count itself
// when a total is out of range.
SnapshotError Malformed(const char *what, int index)
{
    Log("SNAPSHOT: %s: Malformed %s %d.\n", kReadName, what, index);
    return Error(SNAPSHOTERR_CONFIG);
}

// Counts come from the files and then size allocations and loops, so each caller tests its count
// before using it. The maximum itself is allowed.
bool CountInRange(int32 count, int32 max)
{
    return count >= 0 && count <= max;
}

// Reads and checks each tier alone first, then the tiers against each other. It has to run before
// ReadTree, which matches the snapshots' tier names against these UIDs.
SnapshotError ReadRollingTiers(SnapshotConfigInfo *info, SnapshotConfigDict *vm)
{
    static const char name[] = "SnapshotInfoReadRollingTiers";
    int32 count = SnapshotConfigGetLong(vm, 0, "snapshot.numRollingTiers");
    if (!CountInRange(count, SNAPSHOT_MAX_TIERS)) {
        return Malformed("rolling tier count", count);
    }
    // The extra entry keeps the request above zero bytes when there are no tiers. The entries are
    // zeroed, so the count can be set before they are filled: FreeTiers then meets NULL texts at
    // worst.
    info->rollingTiers = (SnapshotRollingTier *)Util_SafeCalloc(count + 1, sizeof(SnapshotRollingTier));
    info->numRollingTiers = count;
    for (int32 i = 0; i < count; i++) {
        SnapshotRollingTier *t = &info->rollingTiers[i];
        t->uid = SnapshotConfigGetLong(vm, 0, "rollingTier%d.uid", i);
        t->interval = SnapshotConfigGetLong(vm, 0, "rollingTier%d.interval", i);
        t->timeSinceLast = SnapshotConfigGetLong(vm, 0, "rollingTier%d.timeSincelast", i);
        t->maximum = SnapshotConfigGetLong(vm, 0, "rollingTier%d.maximum", i);
        t->baseTier = SnapshotConfigGetLong(vm, 0, "rollingTier%d.baseTier", i);
        t->baseTierInterval = SnapshotConfigGetLong(vm, 0, "rollingTier%d.baseTierInterval", i);
        t->baseTierSnapshotCount =
            SnapshotConfigGetLong(vm, 0, "rollingTier%d.baseTierSnapshotCount", i);
        t->recording = SnapshotConfigGetBool(vm, FALSE, "rollingTier%d.recording", i);
        t->replaying = SnapshotConfigGetBool(vm, FALSE, "rollingTier%d.replaying", i);
        t->live = SnapshotConfigGetBool(vm, FALSE, "rollingTier%d.live", i);
        t->clientFlags = SnapshotConfigGetLong(vm, 0, "rollingTier%d.clientFlags", i);
        t->displayName = SnapshotConfigGetString(vm, NULL, "rollingTier%d.displayName", i);
        t->description = SnapshotConfigGetString(vm, NULL, "rollingTier%d.description", i);
        // Missing numbers read as 0, so a tier without a uid or an interval is caught here. A
        // baseTier of 0 means the tier has no base; with a base, baseTierInterval must be set as
        // well.
        if (t->uid < 1 || t->interval == 0 || (t->baseTier != 0 && t->baseTierInterval == 0)) {
            Log("SNAPSHOT: %s: Rolling Tier %d out of an expected %d tiers is malformed.\n", name,
                i, count);
            FreeTiers(info);
            return Error(SNAPSHOTERR_CONFIG);
        }
    }
    for (int32 p = 0; p < count; p++) {
        for (int32 q = 0; q < count; q++) {
            const SnapshotRollingTier *tp = &info->rollingTiers[p];
            const SnapshotRollingTier *tq = &info->rollingTiers[q];
            // A base tier may not have a base of its own. If tier 3 has baseTier 2 and tier 2 has
            // baseTier 1, the set is refused; with baseTier 0 in tier 2 it passes. A baseTier of 0
            // matches no tier, because each uid is at least 1 by now.
            if (p != q && tp->baseTier == tq->uid && tq->baseTier != 0) {
                Log("SNAPSHOT: %s: Tiers used as baseTiers must use time-based intervals.\n",
                    name);
                return Error(SNAPSHOTERR_CONFIG);
            }
            if (p != q && tp->uid == tq->uid) {
                Log("SNAPSHOT: Tiers must have unique UIDs.\n");
                return Error(SNAPSHOTERR_CONFIG);
            }
        }
    }
    return Success();
}

}  // namespace

// Keeps one entry per file name and counts its uses. Two replay sessions with the same file give
// one entry with refCount 2.
void SnapshotConfigCountReplayFile(SnapshotConfigInfo *info, const char *fileName)
{
    SnapshotReplayFile *f = SnapshotConfigFindReplayFile(info, fileName);
    if (f != NULL) {
        f->refCount++;
        return;
    }
    f = (SnapshotReplayFile *)Util_SafeCalloc(1, sizeof *f);
    f->fileName = fileName != NULL ? Util_SafeStrdup(fileName) : NULL;
    f->refCount = 1;
    // New entries go to the end, so the list keeps the order of first use. The walk remembers the
    // last node because the new one needs it as prev, which stays NULL for the first entry.
    SnapshotReplayFile **tail = &info->replayFiles;
    SnapshotReplayFile *prev = NULL;
    while (*tail != NULL) {
        prev = *tail;
        tail = &(*tail)->next;
    }
    f->prev = prev;
    *tail = f;
}

namespace {

// The prefix names the session. "snapshot2.vplay0" reads "snapshot2.vplay0.fileName" and its
// siblings, while a screenshot passes "screenshot3.vplay" without a session number.
void ReadVPlay(SnapshotConfigDict *vmsd, SnapshotVPlayInfo *v, const char *prefix)
{
    v->fileName = SnapshotConfigGetString(vmsd, NULL, "%s.fileName", prefix);
    v->sessionName = SnapshotConfigGetString(vmsd, NULL, "%s.sessionName", prefix);
    v->elapsedTime = SnapshotConfigGetInt64(vmsd, 0, "%s.elapsedTime", prefix);
    v->brCnt = SnapshotConfigGetInt64(vmsd, 0, "%s.brCnt", prefix);
    v->eip = SnapshotConfigGetInt64(vmsd, 0, "%s.eip", prefix);
    v->ecx = SnapshotConfigGetInt64(vmsd, 0, "%s.ecx", prefix);
}

// Every UID of the tree is positive and used once.
SnapshotError ClaimUID(std::set<int> *uids, int uid, const char *what, int index)
{
    // insert reports a duplicate through its second member. The sign is tested first, so a refused
    // zero or negative value never enters the set. An item without a uid key reads as 0 and is
    // refused too.
    if (uid <= 0 || !uids->insert(uid).second) {
        Log("SNAPSHOT: %s: %s %d has a zero, negative or duplicate UID %d.\n", kReadName, what,
            index, uid);
        return Error(SNAPSHOTERR_CONFIG);
    }
    return Success();
}

SnapshotError ReadSnapshot(SnapshotConfigInfo *info, SnapshotConfigDict *vmsd, int i,
                           std::set<int> *uids)
{
    int parentUID = SnapshotConfigGetLong(vmsd, 0, "snapshot%d.parent", i);
    // Snapshots join the tree as they are read, so a parent must already be there: the root or a
    // snapshot with a lower index. One that names a later snapshot is refused.
    SnapshotTreeInt *parent = SnapshotTreeIntFind(info->root, parentUID);
    if (parent == NULL || parent->type == SNAPSHOT_TYPE_SCREENSHOT) {
        Log("SNAPSHOT: %s: Snapshot %d names unknown parent %d.\n", kReadName, i, parentUID);
        return Error(SNAPSHOTERR_CONFIG);
    }
    // The node belongs to the tree from here on, so the error returns below leave it to be freed
    // with info->root.
    SnapshotTreeInt *n = SnapshotTreeIntAddChild(parent);
    n->uid = SnapshotConfigGetLong(vmsd, 0, "snapshot%d.uid", i);
    SnapshotError err = ClaimUID(uids, n->uid, "Snapshot", i);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    n->filename = SnapshotConfigGetString(vmsd, NULL, "snapshot%d.filename", i);
    n->displayName = SnapshotConfigGetString(vmsd, NULL, "snapshot%d.displayName", i);
    n->description = SnapshotConfigGetString(vmsd, NULL, "snapshot%d.description", i);
    // The dictionary holds signed 32-bit values, and the cast restores the unsigned half: a stored
    // -1 becomes 0xFFFFFFFF.
    n->createTimeHigh = (uint32)SnapshotConfigGetLong(vmsd, 0, "snapshot%d.createTimeHigh", i);
    n->createTimeLow = (uint32)SnapshotConfigGetLong(vmsd, 0, "snapshot%d.createTimeLow", i);
    n->type = SnapshotConfigGetLong(vmsd, 0, "snapshot%d.type", i);
    n->clientFlags = SnapshotConfigGetLong(vmsd, 0, "snapshot%d.clientFlags", i);
    char *countKey = Str_SafeAsprintf(NULL, "snapshot%d.numClones", i);
    char *elementKey = Str_SafeAsprintf(NULL, "snapshot%d.clone", i);
    n->clones = SnapshotConfigGetList(vmsd, countKey, elementKey);
    free(countKey);
    free(elementKey);
    // This type is reserved for the nodes that ReadScreenshot makes, and lookups of parents and
    // owners rely on it to turn such nodes away.
    if (n->type == SNAPSHOT_TYPE_SCREENSHOT) {
        return Malformed("snapshot type", i);
    }

    countKey = Str_SafeAsprintf(NULL, "snapshot%d.numTiers", i);
    elementKey = Str_SafeAsprintf(NULL, "snapshot%d.tiers", i);
    SnapshotStringList *tierNames = SnapshotConfigGetList(vmsd, countKey, elementKey);
    free(countKey);
    free(elementKey);
    int kept = 0;
    // Keeps the named tiers that the VM still has, in the order of the VM's tiers, and drops the
    // other names. With tiers 1, 2 and 5 and the names "5" and "9", the array becomes {5, 0}.
    for (int t = 0; t < info->numRollingTiers; t++) {
        char uidText[16];
        snprintf(uidText, sizeof uidText, "%d", info->rollingTiers[t].uid);
        if (SnapshotStringListContains(tierNames, uidText)) {
            // Room for the entries kept so far, the new one and the closing 0. Zero can end the
            // array because ReadRollingTiers accepts no uid below 1.
            n->tiers = (int *)Util_SafeRealloc(n->tiers, (kept + 2) * sizeof(int));
            n->tiers[kept++] = info->rollingTiers[t].uid;
            n->tiers[kept] = 0;
        }
    }
    SnapshotStringListFree(tierNames);

    int32 numDisks = SnapshotConfigGetLong(vmsd, 0, "snapshot%d.numDisks", i);
    if (!CountInRange(numDisks, SNAPSHOT_MAX_DISKS)) {
        return Malformed("disk count of snapshot", i);
    }
    // One entry more than needed, so that a count of 0 still yields an array. The entries are
    // zeroed, so an early return leaves NULL texts rather than stray pointers.
    n->disks = (SnapshotDiskInfo *)Util_SafeCalloc(numDisks + 1, sizeof(SnapshotDiskInfo));
    n->numDisks = numDisks;
    for (int d = 0; d < numDisks; d++) {
        SnapshotDiskInfo *disk = &n->disks[d];
        disk->fileName = SnapshotConfigGetString(vmsd, NULL, "snapshot%d.disk%d.fileName", i, d);
        disk->node = SnapshotConfigGetString(vmsd, NULL, "snapshot%d.disk%d.node", i, d);
        disk->mode = SnapshotConfigGetLong(vmsd, 0, "snapshot%d.disk%d.mode", i, d);
        // The auxiliary file has a key family of its own: disk 0 of snapshot 1 uses
        // "snapshot1.auxDeltaDisk0.fileName", not a field below "snapshot1.disk0".
        disk->auxDeltaFileName =
            SnapshotConfigGetString(vmsd, NULL, "snapshot%d.auxDeltaDisk%d.fileName", i, d);
        // The same range of 0 to 2 that SnapshotDiskInfoGet produces from the mode names. A
        // missing mode reads as 0 and passes.
        if (disk->mode < 0 || disk->mode > 2) {
            Log("SNAPSHOT: %s: Illegal mode for '%s': %d.\n", kReadName,
                disk->node != NULL ? disk->node : "", disk->mode);
            return Error(SNAPSHOTERR_CONFIG);
        }
    }
    int32 numVPlays = SnapshotConfigGetLong(vmsd, 0, "snapshot%d.numVPlays", i);
    if (!CountInRange(numVPlays, SNAPSHOT_MAX_VPLAYS)) {
        return Malformed("replay session count of snapshot", i);
    }
    n->vplays = (SnapshotVPlayInfo *)Util_SafeCalloc(numVPlays + 1, sizeof(SnapshotVPlayInfo));
    n->numVPlays = numVPlays;
    for (int v = 0; v < numVPlays; v++) {
        char *prefix = Str_SafeAsprintf(NULL, "snapshot%d.vplay%d", i, v);
        ReadVPlay(vmsd, &n->vplays[v], prefix);
        free(prefix);
        // Sessions of different snapshots can share a file, so each one is counted rather than
        // listed again.
        SnapshotConfigCountReplayFile(info, n->vplays[v].fileName);
    }
    return Success();
}

SnapshotError ReadScreenshot(SnapshotConfigInfo *info, SnapshotConfigDict *vmsd, int j,
                             std::set<int> *uids)
{
    int ownerUID = SnapshotConfigGetLong(vmsd, 0, "screenshot%d.snapshot", j);
    SnapshotTreeInt *owner = SnapshotTreeIntFind(info->root, ownerUID);
    // Earlier screenshots are already in the tree at this point, so an owner found by UID still
    // has to be checked for being one.
    if (owner == NULL || owner->type == SNAPSHOT_TYPE_SCREENSHOT) {
        Log("SNAPSHOT: %s: Screenshot %d names unknown snapshot %d.\n", kReadName, j, ownerUID);
        return Error(SNAPSHOTERR_CONFIG);
    }
    SnapshotTreeInt *n = SnapshotTreeIntAddChild(owner);
    n->type = SNAPSHOT_TYPE_SCREENSHOT;
    n->uid = SnapshotConfigGetLong(vmsd, 0, "screenshot%d.uid", j);
    // The set is the one the snapshots used, so a screenshot cannot take the UID of a snapshot
    // either.
    SnapshotError err = ClaimUID(uids, n->uid, "Screenshot", j);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    n->displayName = SnapshotConfigGetString(vmsd, NULL, "screenshot%d.displayName", j);
    n->description = SnapshotConfigGetString(vmsd, NULL, "screenshot%d.description", j);
    n->filename = SnapshotConfigGetString(vmsd, NULL, "screenshot%d.filename", j);
    n->createTimeHigh = (uint32)SnapshotConfigGetLong(vmsd, 0, "screenshot%d.createTimeHigh", j);
    n->createTimeLow = (uint32)SnapshotConfigGetLong(vmsd, 0, "screenshot%d.createTimeLow", j);
    n->clientFlags = SnapshotConfigGetLong(vmsd, 0, "screenshot%d.clientFlags", j);
    // One set of session keys exists per screenshot.
    n->numVPlays = SnapshotConfigGetLong(vmsd, 0, "screenshot%d.numVPlays", j) != 0 ? 1 : 0;
    // The array exists even when there is no session; numVPlays tells whether its single entry was
    // filled.
    n->vplays = (SnapshotVPlayInfo *)Util_SafeCalloc(1, sizeof(SnapshotVPlayInfo));
    if (n->numVPlays != 0) {
        char *prefix = Str_SafeAsprintf(NULL, "screenshot%d.vplay", j);
        ReadVPlay(vmsd, &n->vplays[0], prefix);
        free(prefix);
    }
    return Success();
}

// Compares without regard to case. The type must not be NULL, which ReadCurrentDisks ensures with
// its "disk" default.
bool IsDiskType(const char *type)
{
    static const char *const types[] = {"disk", "scsi-hardDisk", "ata-hardDisk", "plaindisk",
                                        "rawdisk"};
    for (const char *t : types) {
        if (strcasecmp(type, t) == 0) {
            return true;
        }
    }
    return false;
}

// A device name: "ide0:0" to "ide1:1", "scsi0:0" to "scsi3:15".
typedef char DeviceName[sizeof "scsi3:15"];

// Keys "<device>.<field>", each made over the last in one buffer; fields are short words.
class DeviceKeys {
public:
    // The device name and the dot are laid down once, and each call then writes only the field
    // after them. Names longer than a DeviceName holds are cut.
    explicit DeviceKeys(const char *device) : base_(strnlen(device, sizeof(DeviceName) - 1))
    {
        memcpy(key_, device, base_);
        key_[base_++] = '.';
    }
    // The result points into this object and is overwritten by the next call, so each key must be
    // used up before another is made. For "scsi3:15" base_ is 9 and the field has room for 15
    // characters, against 10 in the longest field used here; a longer one would be cut.
    const char *operator()(const char *field)
    {
        size_t room = sizeof key_ - base_ - 1;
        size_t n = strnlen(field, room);
        memcpy(key_ + base_, field, n);
        key_[base_ + n] = '\0';
        return key_;
    }

private:
    char key_[sizeof(DeviceName) + 16];
    size_t base_;
};

SnapshotError SnapshotDiskInfoGet(SnapshotConfigInfo *info, SnapshotConfigDict *vm,
                                  const char *device)
{
    DeviceKeys key(device);
    // The default makes sure that modeText is not NULL for the comparisons below.
    char *modeText = SnapshotConfigGetString(vm, "persistent", "%s", key("mode"));
    static const char *const modes[] = {"persistent", "independent-persistent",
                                        "independent-nonpersistent"};
    // The mode is the index of the matching name: "independent-persistent" gives 1. A text that
    // matches none leaves -1 and fails the read.
    int mode = -1;
    for (int m = 0; m < 3; m++) {
        if (strcasecmp(modeText, modes[m]) == 0) {
            mode = m;
        }
    }
    if (mode < 0) {
        Log("SNAPSHOT: %s: Illegal mode for '%s': %s.\n", "SnapshotDiskInfoGet", device,
            modeText);
        free(modeText);
        return Error(SNAPSHOTERR_CONFIG);
    }
    free(modeText);
    SnapshotTreeInt *cs = info->currentState;
    // Grows the array by one disk per call. This may move it, so a pointer to an earlier disk must
    // not be kept across calls.
    cs->disks = (SnapshotDiskInfo *)Util_SafeRealloc(cs->disks,
                                                     (cs->numDisks + 1) * sizeof(SnapshotDiskInfo));
    SnapshotDiskInfo *disk = &cs->disks[cs->numDisks++];
    // The added memory is uninitialized, and not each field is set below: auxDeltaFileName, for
    // one, has to be NULL here.
    memset(disk, 0, sizeof *disk);
    disk->node = Util_SafeStrdup(device);
    disk->fileName = SnapshotConfigGetString(vm, NULL, "%s", key("fileName"));
    disk->baseUrl = SnapshotConfigGetString(vm, NULL, "%s", key("baseUrl"));
    disk->wcFileName = SnapshotConfigGetString(vm, NULL, "%s", key("wcFileName"));
    disk->rcFileName = SnapshotConfigGetString(vm, NULL, "%s", key("rcFileName"));
    disk->mode = mode;
    return Success();
}

SnapshotError ReadCurrentDisks(SnapshotConfigInfo *info, SnapshotConfigDict *vm)
{
    // The IDE devices, then the units of each SCSI controller present, in that order.
    DeviceName devices[4 + 4 * 16] = {"ide0:0", "ide0:1", "ide1:0", "ide1:1"};
    size_t count = 4;
    for (int c = 0; c < 4; c++) {
        char controller[] = "scsi0";
        controller[4] = (char)('0' + c);
        // The temporary DeviceKeys lives until the end of the whole condition, so its buffer is
        // still valid while the key is read. A controller that is not present adds none of its
        // units.
        if (SnapshotConfigGetBool(vm, FALSE, "%s", DeviceKeys(controller)("present"))) {
            for (int u = 0; u < 16; u++) {
                char *name = devices[count++];
                memcpy(name, controller, 5);
                name[5] = ':';
                // Units above 9 take two characters: unit 7 of controller 2 gives "scsi2:7", and
                // unit 12 gives "scsi2:12", with the terminator in the ninth byte.
                name[6] = (char)(u < 10 ? '0' + u : '1');
                name[7] = u < 10 ? '\0' : (char)('0' + u - 10);
                name[8] = '\0';
            }
        }
    }
    for (size_t i = 0; i < count; i++) {
        DeviceKeys key(devices[i]);
        if (!SnapshotConfigGetBool(vm, FALSE, "%s", key("present"))) {
            continue;
        }
        // A device that names no type counts as a disk; one with a type outside the list of
        // IsDiskType is skipped without an error.
        char *type = SnapshotConfigGetString(vm, "disk", "%s", key("deviceType"));
        bool isDisk = IsDiskType(type);
        free(type);
        if (isDisk) {
            SnapshotError err = SnapshotDiskInfoGet(info, vm, devices[i]);
            if (!SNAPSHOT_IS_SUCCESS(err)) {
                return err;
            }
        }
    }
    return Success();
}

// Reads the values that stand outside the tree, the tiers and the disks. lastUID is only a first
// value here, as ReadTree may raise it afterwards.
SnapshotError ReadScalars(SnapshotConfigInfo *info, SnapshotConfigDict *vm,
                          SnapshotConfigDict *vmsd, int openMode)
{
    info->lastUID = SnapshotConfigGetLong(vmsd, 0, "snapshot.lastUID");
    info->workingDir = SnapshotConfigGetString(vm, NULL, "workingDir");
    info->vmStateReadOnly = SnapshotConfigGetBool(vm, FALSE, "checkpoint.vmState.readOnly");
    info->needConsolidate = SnapshotConfigGetBool(vmsd, FALSE, "snapshot.needConsolidate");
    info->fileSearchPath = SnapshotConfigGetString(vm, ".", "fileSearchPath");
    info->nvram = SnapshotConfigGetString(vm, "nvram", "nvram");
    info->extendedConfigFile = SnapshotConfigGetString(vm, NULL, "extendedConfigFile");
    info->templateVM = SnapshotConfigGetBool(vm, FALSE, "templateVM");
    info->cloneOf = SnapshotConfigGetList(vmsd, "numCloneOf", "cloneOf");
    // The descriptor's list comes first and the configuration's stands in when it is empty. In a
    // record opened for writing, that list is also copied into the descriptor, which marks it
    // dirty. The other modes must not copy: vmsd may then have no dictionary, and the setters need
    // one.
    if (info->cloneOf == NULL) {
        info->cloneOf = SnapshotConfigGetList(vm, "numCloneOf", "cloneOf");
        if (openMode == SNAPSHOT_OPEN_LOCK_WRITE && info->cloneOf != NULL) {
            SnapshotConfigSetList(info->cloneOf, vmsd, "numCloneOf", "cloneOf");
        }
    }
    // The default of -1 lets an unset limit be told from a stored 0.
    info->maxSnapshots = SnapshotConfigGetLong(vm, -1, "snapshot.maxSnapshots");
    info->minFreeSpace = SnapshotConfigGetInt64(vm, 0, "snapshot.minFreeSpace");
    info->applianceViewEnabled = SnapshotConfigGetBool(vm, FALSE, "applianceView.enabled");
    info->applianceCoverLogo = SnapshotConfigGetString(vm, NULL, "applianceView.coverPage.logo");
    info->applianceCoverName = SnapshotConfigGetString(vm, NULL, "applianceView.coverPage.name");
    info->applianceCoverAuthor =
        SnapshotConfigGetString(vm, NULL, "applianceView.coverPage.author");
    info->applianceCoverVersion =
        SnapshotConfigGetString(vm, NULL, "applianceView.coverPage.version");
    info->applianceCoverText = SnapshotConfigGetString(vm, NULL, "applianceView.coverPage.text");
    info->sentinels = SnapshotConfigGetList(vmsd, "numSentinels", "sentinel");
    info->displayName = SnapshotConfigGetStringPlain(vm, NULL, "displayName");
    info->logFileName = SnapshotConfigGetString(vm, "ombrix.log", "log.fileName");
    info->swapDerivedName = SnapshotConfigGetString(vm, NULL, "sched.swap.derivedName");
    info->migrateHostLog = SnapshotConfigGetString(vm, NULL, "migrate.hostlog");
    info->uuidLocation = SnapshotConfigGetString(vm, NULL, "uuid.location");
    info->mruCount = SnapshotConfigGetLong(vmsd, 4, "snapshot.mru.maxNum");
    if (!CountInRange(info->mruCount, SNAPSHOT_MAX_MRU)) {
        // The refused number is kept for the log, while the record gets 0, so that its count never
        // promises entries of an array that was not made.
        int count = info->mruCount;
        info->mruCount = 0;
        return Malformed("MRU count", count);
    }
    info->mru = (int *)Util_SafeCalloc(info->mruCount + 1, sizeof(int));
    // "snapshot.mru<i>.uid" made in place: formatting the key would cost more than its read.
    char key[sizeof "snapshot.mru" + 2 + sizeof ".uid"] = "snapshot.mru";
    static_assert(SNAPSHOT_MAX_MRU <= 100, "an MRU index has at most two digits");
    for (int i = 0; i < info->mruCount; i++) {
        // Each round rewrites the index and the suffix after the fixed start: i = 7 gives
        // "snapshot.mru7.uid" and i = 12 gives "snapshot.mru12.uid". The copy of ".uid" includes
        // its terminator, so nothing of the round before is read.
        char *at = key + strlen("snapshot.mru");
        if (i >= 10) {
            *at++ = (char)('0' + i / 10);
        }
        *at++ = (char)('0' + i % 10);
        memcpy(at, ".uid", sizeof ".uid");
        info->mru[i] = SnapshotConfigGetLong(vmsd, 0, "%s", key);
    }
    info->roamingVMEnabled = SnapshotConfigGetBool(vm, FALSE, "roamingVM.enabled");
    info->persistReadCaches = SnapshotConfigGetBool(vm, FALSE, "stream.persistReadCaches");
    info->uuidFt = SnapshotConfigGetString(vm, NULL, "uuid.ft");
    // Puts the working directory ahead of the configured search path. The old path is freed only
    // after the new one has been built from it, and this must come after fileSearchPath has been
    // read.
    if (info->workingDir != NULL) {
        char *path = File_PrependToPath(info->fileSearchPath, info->workingDir);
        free(info->fileSearchPath);
        info->fileSearchPath = path;
    }
    info->vmState = SnapshotConfigGetString(vm, NULL, "checkpoint.vmState");
    info->replayFilename = SnapshotConfigGetString(vm, NULL, "replay.filename");
    return Success();
}

SnapshotError ReadTree(SnapshotConfigInfo *info, SnapshotConfigDict *vmsd)
{
    // One set serves both loops, which makes UIDs unique across snapshots and screenshots. The
    // snapshots are read first because each screenshot has to find its owner in the tree.
    std::set<int> uids;
    int32 numSnapshots = SnapshotConfigGetLong(vmsd, 0, "snapshot.numSnapshots");
    if (!CountInRange(numSnapshots, SNAPSHOT_MAX_SNAPSHOTS)) {
        return Malformed("snapshot count", numSnapshots);
    }
    for (int i = 0; i < numSnapshots; i++) {
        SnapshotError err = ReadSnapshot(info, vmsd, i, &uids);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            return err;
        }
    }
    int32 numScreenshots = SnapshotConfigGetLong(vmsd, 0, "screenshot.numScreenshots");
    if (!CountInRange(numScreenshots, SNAPSHOT_MAX_SNAPSHOTS)) {
        return Malformed("screenshot count", numScreenshots);
    }
    for (int j = 0; j < numScreenshots; j++) {
        SnapshotError err = ReadScreenshot(info, vmsd, j, &uids);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            return err;
        }
    }
    // A new UID must never repeat one the tree holds.
    if (!uids.empty() && *uids.rbegin() > info->lastUID) {
        // The set is ordered, so its last element is the highest UID. A stored lastUID of 3 with a
        // snapshot 7 in the tree becomes 7; a higher stored value is kept.
        info->lastUID = *uids.rbegin();
    }
    int currentUID = SnapshotConfigGetLong(vmsd, 0, "snapshot.current");
    info->current = SnapshotTreeIntFind(info->root, currentUID);
    if (info->current == NULL || info->current->type == SNAPSHOT_TYPE_SCREENSHOT) {
        Log("SNAPSHOT: %s: VM's current snapshot %d does not exist.\n", kReadName, currentUID);
        // The lookup may have found a screenshot, and the record must not keep it as current after
        // the failure.
        info->current = NULL;
        return Error(SNAPSHOTERR_INVAL);
    }
    return Success();
}

}  // namespace

SnapshotError SnapshotConfigInfoReadFromDictionaries(SnapshotConfigDict *vm,
                                                     SnapshotConfigDict *descriptor,
                                                     int openMode, SnapshotConfigInfo *info)
{
    // A read of a key a dictionary lacks leaves its default there. A record that is never
    // written (only one opened for writing is) reads an empty descriptor without the look-ups.
    SnapshotConfigDict none = {NULL, FALSE};
    SnapshotConfigDict *vmsd = openMode != SNAPSHOT_OPEN_LOCK_WRITE &&
                                       Dictionary_NumberOfEntries(descriptor->dict) == 0
                                   ? &none
                                   : descriptor;
    SnapshotError err = Success();
    info->snapshotVersion = SnapshotConfigGetString(vmsd, "1", "snapshot.version");
    // Only version "1" or lower is understood; a descriptor without the key reads as "1".
    if (SnapshotCompareVersion(info->snapshotVersion, "1") > 0) {
        Log("SNAPSHOT: %s: Cannot support vmsd version: %s\n", kReadName, info->snapshotVersion);
        err = Error(SNAPSHOTERR_VERSION);
    }
    // The first error skips the steps that follow, and their order matters. The scalars supply the
    // lastUID that ReadTree adjusts, the tiers must be known before the snapshots refer to them,
    // and both tree nodes must exist before ReadTree and ReadCurrentDisks fill them.
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = ReadScalars(info, vm, vmsd, openMode);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        // root takes the stored snapshots, while currentState stands apart from it and collects
        // the disks the configuration names now.
        info->root = SnapshotTreeIntNew();
        info->currentState = SnapshotTreeIntNew();
        info->currentState->filename = Util_SafeStrdup("currentState");
        err = ReadRollingTiers(info, vm);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = ReadTree(info, vmsd);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        // Failures leave the parts read so far in the record, and its owner frees them together
        // with it.
        err = ReadCurrentDisks(info, vm);
    }
    return SnapshotLogFailure(kReadName, err);
}
