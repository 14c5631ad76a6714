// The commit of a whole-VM change. Every file must open with a key that the configuration on
// disk holds at every moment, so the configuration is written three times:
//   1. before anything is replaced: still naming the present "dataFileKey", with the new key
//      added to "ancestorDataFileKeys";
//   2. once the data files are replaced (their originals kept as "<file>.orig"): naming the
//      new key, with the present one among the ancestors; then the disks are replaced;
//      a decryption writes this one in place of the first, before the data files;
//   3. at the end: the new state, the ancestors as they were, locked with the new keys.
// The snapshot dictionary is locked with both keys around step 2. A failure before step 3
// puts the original data files back and leaves the configuration of step 1; an interruption
// leaves "<file>.orig" originals that VMEncryptorRecoverDataFiles settles.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "err.h"
#include "encFile.h"
#include "file.h"
#include "fileIO.h"
#include "keySafe.h"
#include "log.h"
#include "snapshotRevert.h"
#include "vmEncryptorInt.h"

namespace {

uint64 SizeOfFile(const char *path)
{
    int64 size = FileIO_GetSizeByPath(path);
    return size < 0 ? 0 : (uint64)size;
}

// Sets "ancestorDataFileKeys" to the original ancestors plus extra (either may be NULL).
VMEncryptorError SetAncestors(VMEncryptorReencryptState *state, KeySafeUserRing *extra)
{
    KeySafeUserRing *ring = NULL;
    KeySafeError err = KEYSAFE_SUCCESS;
    if (state->ancestorRing != NULL) {
        err = KeySafeUserRing_Clone(state->ancestorRing, &ring);
    } else if (extra != NULL) {
        err = KeySafeUserRing_Create(&ring);
    }
    if (err == KEYSAFE_SUCCESS && ring != NULL && extra != NULL) {
        err = KeySafeUserRing_AddRing(ring, extra);
    }
    if (err != KEYSAFE_SUCCESS) {
        KeySafeUserRing_Destroy(ring);
        Log("VERVC: Could not build the ring of kept keys\n");
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    if (ring == NULL) {
        Dictionary_Unset(state->config, "ancestorDataFileKeys");
        return VMENCRYPTOR_SUCCESS;
    }
    char *text = NULL;
    size_t size = 0;
    err = KeySafeUserRing_Export(ring, FALSE, &text, &size);
    KeySafeUserRing_Destroy(ring);
    if (err != KEYSAFE_SUCCESS) {
        Log("VERVC: Could not export the ring of kept keys\n");
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    Dict_SetString(state->config, text, "ancestorDataFileKeys");
    Crypto_Free(text, size);
    return VMENCRYPTOR_SUCCESS;
}

// Writes the configuration, under its present lock, naming dataKey and keeping extra among
// the ancestors.
VMEncryptorError WriteKeys(VMEncryptorReencryptState *state, CryptoKey *dataKey,
                           KeySafeUserRing *extra)
{
    VMEncryptorError err = VMEncryptorSetDataFileKey(state->config, dataKey);
    if (err == VMENCRYPTOR_SUCCESS) {
        err = SetAncestors(state, extra);
    }
    if (err == VMENCRYPTOR_SUCCESS && !Dictionary_Write(state->config, state->configPath)) {
        Log("VERVC: Dictionary_Write of config failed\n");
        err = VMENCRYPTOR_ERR_DICTIONARY;
    }
    return err;
}

Bool HasSnapshotDict(const VMEncryptorReencryptState *state)
{
    return state->snapshotDictPath != NULL && SizeOfFile(state->snapshotDictPath) > 0;
}

// Relocks the snapshot dictionary with ring (NULL: in the clear).
VMEncryptorError RelockSnapshotDict(VMEncryptorReencryptState *state, KeySafeUserRing *ring)
{
    if (!HasSnapshotDict(state)) {
        return VMENCRYPTOR_SUCCESS;
    }
    KeySafeUserRing *opener = NULL;
    if (KeySafeUserRing_Create(&opener) != KEYSAFE_SUCCESS) {
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    KeySafeUserRing *rings[] = {state->currentDataRing, state->newDataRing};
    for (KeySafeUserRing *r : rings) {
        if (r != NULL) {
            KeySafeUserRing_AddRing(opener, r);
        }
    }
    Dictionary *vmsd = Dictionary_Create();
    VMEncryptorError err = VMENCRYPTOR_ERR_DICTIONARY;
    if (!Dictionary_LoadAndUnlock(vmsd, state->snapshotDictPath, state->keyLocatorState, opener,
                                  0)) {
        Log("VERSC: D_LAU failed, path \"%s\"\n", state->snapshotDictPath);
    } else if (!Dictionary_Rekey(vmsd, ring)) {
        Log("VERSC: Dictionary_Rekey of vmsd failed\n");
    } else if (!Dictionary_Write(vmsd, state->snapshotDictPath)) {
        Log("VERSC: Dictionary_Write of vmsd failed\n");
    } else {
        err = VMENCRYPTOR_SUCCESS;
    }
    Dictionary_Free(vmsd);
    KeySafeUserRing_Destroy(opener);
    return err;
}

// A ring of both data keys, or the one there is.
KeySafeUserRing *BothDataRings(VMEncryptorReencryptState *state)
{
    KeySafeUserRing *both = NULL;
    if (state->currentDataRing == NULL || state->newDataRing == NULL) {
        return NULL;
    }
    if (KeySafeUserRing_Clone(state->currentDataRing, &both) != KEYSAFE_SUCCESS) {
        return NULL;
    }
    KeySafeUserRing_AddRing(both, state->newDataRing);
    return both;
}

// The snapshot dictionary while either key may be named: locked with both, or in the clear
// when one of them is no key.
VMEncryptorError LockSnapshotDictForBoth(VMEncryptorReencryptState *state)
{
    if (state->currentDataRing == NULL || state->newDataRing == NULL) {
        return RelockSnapshotDict(state, NULL);
    }
    KeySafeUserRing *both = BothDataRings(state);
    if (both == NULL) {
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    VMEncryptorError err = RelockSnapshotDict(state, both);
    KeySafeUserRing_Destroy(both);
    return err;
}

template <typename Fn>
VMEncryptorError ForEachDataFileArray(VMEncryptorReencryptState *state, Fn fn)
{
    struct Array {
        VMEncryptorDataFile *files;
        int count;
        const char *failure;
    };
    Array arrays[] = {
        {state->nvram, state->nvramCount, "VERVC: VERDFC of nvram failed\n"},
        {state->legacyDataFiles, state->legacyDataFileCount, "VEMVC: reencrypt commit of legacy data files failed\n"},
        {state->suspendFiles, state->suspendFileCount, "VERVC: VERDFC of suspend file failed\n"},
    };
    for (const Array &a : arrays) {
        VMEncryptorError err = fn(a.files, a.count);
        if (err != VMENCRYPTOR_SUCCESS) {
            Log("%s", a.failure);
            return err;
        }
    }
    for (int i = 0; i < state->snapshotCount; i++) {
        VMEncryptorError err = fn(state->snapshots[i].files, state->snapshots[i].fileCount);
        if (err != VMENCRYPTOR_SUCCESS) {
            Log("VERSC: VERDFC failed\n");
            Log("VERVC: VERSC failed\n");
            return err;
        }
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError CommitDataFiles(VMEncryptorReencryptState *state)
{
    return ForEachDataFileArray(state, [state](VMEncryptorDataFile *files, int count) {
        return VMEncryptorReencryptDataFilesCommit(state, files, count);
    });
}

void SettleDataFiles(VMEncryptorReencryptState *state)
{
    ForEachDataFileArray(state, [](VMEncryptorDataFile *files, int count) {
        VMEncryptorSettleDataFiles(files, count);
        return VMENCRYPTOR_SUCCESS;
    });
}

VMEncryptorError CommitDisks(VMEncryptorReencryptState *state)
{
    if (VMEncryptorReencryptDisksCommit(state, state->disks, state->diskCount) !=
        VMENCRYPTOR_SUCCESS) {
        Log("VERVC: VERDC failed\n");
        return VMENCRYPTOR_ERR_DISKLIB;
    }
    for (int i = 0; i < state->snapshotCount; i++) {
        VMEncryptorSnapshot *snapshot = &state->snapshots[i];
        if (VMEncryptorReencryptDisksCommit(state, snapshot->disks, snapshot->diskCount) !=
            VMENCRYPTOR_SUCCESS) {
            Log("VERSC: VERDC failed\n");
            Log("VERVC: VERSC failed\n");
            return VMENCRYPTOR_ERR_DISKLIB;
        }
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError StoreSnapshotConfig(VMEncryptorReencryptState *state,
                                     VMEncryptorSnapshot *snapshot)
{
    VMEncryptorWriteCryptoState(snapshot->config, state->targetState);
    if ((!VMEncryptorHasDataEncryption(state->targetState) ||
         !VMEncryptorHasDataEncryption(state->currentState) || state->forceNewDataKey) &&
        VMEncryptorSetDataFileKey(snapshot->config, state->newDataKey) != VMENCRYPTOR_SUCCESS) {
        Log("VERSC: VE_SDFK failed\n");
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    char *text = NULL;
    size_t size = 0;
    if (!Dictionary_WriteToBuffer(snapshot->config, FALSE, &text, &size)) {
        Log("VERSC: Dictionary_WriteToBuffer failed.\n");
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    SnapshotError err = Snapshot_SetConfig(state->configPath, state->keyLocatorState,
                                           VMEncryptorSnapshotRing(state), snapshot->uid, text);
    Crypto_Free(text, size);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("VERSC: Snapshot_SetConfig failed.\n");
        return VMENCRYPTOR_ERR_SNAPSHOT;
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError StoreSnapshotConfigs(VMEncryptorReencryptState *state)
{
    for (int i = 0; i < state->snapshotCount; i++) {
        VMEncryptorError err = StoreSnapshotConfig(state, &state->snapshots[i]);
        if (err != VMENCRYPTOR_SUCCESS) {
            Log("VERVC: VERSC failed\n");
            return err;
        }
    }
    return VMENCRYPTOR_SUCCESS;
}

// After a failure before the final write: the original data files go back, the snapshot
// dictionary and the configuration name the present key again (the new one stays among the
// ancestors for the disks already replaced).
void RollBack(VMEncryptorReencryptState *state, Bool keyChanges)
{
    ForEachDataFileArray(state, [](VMEncryptorDataFile *files, int count) {
        return VMEncryptorRollBackDataFiles(files, count);
    });
    if (!keyChanges) {
        return;
    }
    if (LockSnapshotDictForBoth(state) != VMENCRYPTOR_SUCCESS ||
        WriteKeys(state, state->currentDataKey, state->newDataRing) != VMENCRYPTOR_SUCCESS) {
        Log("VERVC: Could not put the configuration back; the VM may need its recovery\n");
    }
}

// Steps 1 and 2 and everything between and after them, up to the final write.
VMEncryptorError CommitFilesAndDisks(VMEncryptorReencryptState *state, Bool keyChanges)
{
    VMEncryptorError err = VMENCRYPTOR_SUCCESS;
    // A decryption names no key before the data files are in the clear: until then they
    // open with the present key, kept among the ancestors, and a file in the clear is never
    // taken for one of a configuration that still names a key.
    Bool decrypting = keyChanges && state->newDataKey == NULL;
    uint64 configSize = SizeOfFile(state->configPath);
    if (decrypting) {
        // The snapshot dictionary in the clear reads with either configuration.
        err = LockSnapshotDictForBoth(state);
        if (err == VMENCRYPTOR_SUCCESS) {
            err = WriteKeys(state, NULL, state->currentDataRing);
        }
    } else if (keyChanges) {
        err = WriteKeys(state, state->currentDataKey, state->newDataRing);
        if (err == VMENCRYPTOR_SUCCESS) {
            err = LockSnapshotDictForBoth(state);
        }
    }
    if (err == VMENCRYPTOR_SUCCESS) {
        err = CommitDataFiles(state);
    }
    if (err != VMENCRYPTOR_SUCCESS) {
        return err;
    }
    if (!decrypting) {
        configSize = SizeOfFile(state->configPath);
        err = WriteKeys(state, state->newDataKey, keyChanges ? state->currentDataRing : NULL);
        if (err != VMENCRYPTOR_SUCCESS) {
            return err;
        }
    }
    VMEncryptorReportProgress(state, configSize);
    err = CommitDisks(state);
    if (err != VMENCRYPTOR_SUCCESS) {
        return err;
    }
    uint64 vmsdSize = HasSnapshotDict(state) ? SizeOfFile(state->snapshotDictPath) : 0;
    err = RelockSnapshotDict(state, state->newDataRing);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VERVC: VERSC failed\n");
        return err;
    }
    VMEncryptorReportProgress(state, vmsdSize);
    return StoreSnapshotConfigs(state);
}

}  // namespace

VMEncryptorError VMEncryptorReencryptVMCommit(VMEncryptorReencryptState *state)
{
    state->committing = TRUE;
    VMEncryptorReportProgress(state, 0);
    Bool keyChanges = VMEncryptorDataKeyChanges(state);
    VMEncryptorError err;
    {
        VMEncryptorDiskKeyScope keys(state->openRing, state->newDataRing);
        err = CommitFilesAndDisks(state, keyChanges);
        if (err != VMENCRYPTOR_SUCCESS) {
            RollBack(state, keyChanges);
        }
    }
    if (err != VMENCRYPTOR_SUCCESS) {
        VMEncryptorFreeReencryptState(state);
        return err;
    }
    // The last writes: if they fail, the configuration of step 2 stands, which names the key
    // of every file, so the originals are not needed.
    if (state->backupConfig != NULL) {
        VMEncryptorWriteCryptoState(state->backupConfig, state->targetState);
        if (!Dictionary_Write(state->backupConfig, state->backupConfigPath)) {
            Log("VEMVC: Dictionary_Write of bkp config failed\n");
            err = VMENCRYPTOR_ERR_DICTIONARY;
        }
    }
    for (int i = 0; i < state->staleKeyCount; i++) {
        Dictionary_Unset(state->config, state->staleKeys[i]);
    }
    VMEncryptorWriteCryptoState(state->config, state->targetState);
    if (err == VMENCRYPTOR_SUCCESS) {
        err = SetAncestors(state, NULL);
    }
    if (err == VMENCRYPTOR_SUCCESS && !Dictionary_Rekey(state->config, state->authKeys)) {
        Log("VERVC: Dictionary_Rekey of config failed\n");
        err = VMENCRYPTOR_ERR_DICTIONARY;
    } else if (err == VMENCRYPTOR_SUCCESS &&
               !Dictionary_Write(state->config, state->configPath)) {
        Log("VERVC: Dictionary_Write of config failed\n");
        err = VMENCRYPTOR_ERR_DICTIONARY;
    }
    SettleDataFiles(state);
    VMEncryptorFreeReencryptState(state);
    return err;
}

namespace {

// TRUE when the file reads back whole with key (NULL: when it is in the clear): every
// record to the end, not only the header.
Bool FileReadsWith(const char *path, CryptoKey *key)
{
    if (!File_Exists(path)) {
        return FALSE;
    }
    Bool encrypted = EncFile_IsEncrypted(path) == FILEIO_SUCCESS;
    if (key == NULL || !encrypted) {
        return key == NULL && !encrypted;
    }
    EncFile *file = NULL;
    if (EncFile_Open(&file, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, key) != FILEIO_SUCCESS) {
        return FALSE;
    }
    int64 size = EncFile_GetSize(file);
    uint64 total = 0;
    FileIOResult r = FILEIO_SUCCESS;
    std::vector<char> buffer(65536);
    while (r == FILEIO_SUCCESS) {
        size_t got = 0;
        r = EncFile_Read(file, buffer.data(), buffer.size(), &got);
        total += got;
    }
    EncFile_Close(file);
    return r == FILEIO_READ_ERROR_EOF && size >= 0 && total == (uint64)size;
}

Bool SameFile(const char *a, const char *b)
{
    struct stat sa, sb;
    return lstat(a, &sa) == 0 && lstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Removes the copies "<file>.tmp<8 hex digits>" that a re-key of the file left when its
// process died before the commit.
void RemoveRekeyCopies(const char *path)
{
    std::string full(path);
    size_t slash = full.rfind('/');
    std::string dir = slash == std::string::npos ? "." : full.substr(0, slash);
    std::string prefix = full.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp";
    DIR *listing = opendir(dir.c_str());
    if (listing == NULL) {
        return;
    }
    for (struct dirent *entry = readdir(listing); entry != NULL; entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name.size() == prefix.size() + 8 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos) {
            File_UnlinkNoFollow((dir + "/" + name).c_str());
        }
    }
    closedir(listing);
}

}  // namespace

VMEncryptorError VMEncryptorRecoverDataFiles(CryptoKey *key, VMEncryptorDataFile *files, int count)
{
    VMEncryptorError err = VMENCRYPTOR_SUCCESS;
    for (int i = 0; i < count; i++) {
        if (files[i].path == NULL) {
            continue;
        }
        RemoveRekeyCopies(files[i].path);
        std::string original = std::string(files[i].path) + ".orig";
        if (!File_Exists(original.c_str())) {
            continue;
        }
        if (FileReadsWith(files[i].path, key) || SameFile(files[i].path, original.c_str())) {
            // Replaced, or stopped before its copy took the name: the original is not needed.
            File_UnlinkNoFollow(original.c_str());
        } else if (!File_Exists(files[i].path) || FileReadsWith(original.c_str(), key)) {
            Log("VMEncryptor: restoring %s from its original\n", files[i].path);
            if (!File_ReplaceEx(files[i].path, original.c_str(), FALSE)) {
                Log("VMEncryptor: restoring %s failed: %s\n", files[i].path, Err_ErrString());
                err = VMENCRYPTOR_ERR_FILE_IO;
            }
        } else {
            Log("VMEncryptor: neither %s nor its original reads back; both are kept\n",
                files[i].path);
        }
    }
    return err;
}
