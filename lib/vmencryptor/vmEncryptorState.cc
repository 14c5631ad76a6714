// The state of a whole-VM change: which files and disks it rewrites, under which keys, and
// the start and commit of the rewrite.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "fileIO.h"
#include "keySafe.h"
#include "log.h"
#include "snapshot.h"
#include "snapshotQuery.h"
#include "snapshotRevert.h"
#include "utilMem.h"
#include "vmEncryptorInt.h"

namespace {

std::vector<const char *> ListItems(SnapshotStringList *list)
{
    std::vector<const char *> items;
    for (; list != NULL; list = list->next) {
        items.push_back(list->str);
    }
    return items;
}

uint64 SizeOfFile(const char *path)
{
    int64 size = FileIO_GetSizeByPath(path);
    return size < 0 ? 0 : (uint64)size;
}

VMEncryptorError DataFilesOfList(SnapshotStringList *list, Bool blankDisks,
                                 VMEncryptorDataFile **files, int *count)
{
    std::vector<const char *> paths = ListItems(list);
    if (blankDisks) {
        for (const char *&path : paths) {
            if (VMEncryptorIsDiskFileName(path)) {
                path = NULL;
            }
        }
    }
    *count = (int)paths.size();
    return VMEncryptorCreateDataFileReencryptArray(paths.data(), *count, files);
}

VMEncryptorError DisksOfLists(SnapshotStringList *nodes, SnapshotStringList *files,
                              VMEncryptorDisk **disks, int *count)
{
    std::vector<const char *> paths = ListItems(files);
    std::vector<const char *> names = ListItems(nodes);
    names.resize(paths.size(), NULL);
    *count = (int)paths.size();
    return VMEncryptorCreateDiskReencryptArray(paths.data(), names.data(), *count, disks);
}

// The keys: present, ancestors', and the new key the VM will have.
VMEncryptorError BuildKeys(VMEncryptorReencryptState *state)
{
    if (VMEncryptorGetDataFileKey(state->config, &state->currentDataKey,
                                  &state->currentDataRing) != VMENCRYPTOR_SUCCESS) {
        Log("VEBVRS: VEGDFK failed\n");
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    VMEncryptorError err = VMEncryptorGetAncestorDataFileRing(state->config, &state->ancestorRing,
                                                              &state->openRing);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VEBVRS: VEGADFR failed\n");
        return err;
    }
    if (!VMEncryptorHasDataEncryption(state->targetState)) {
        return VMENCRYPTOR_SUCCESS;
    }
    if (state->currentDataKey == NULL || state->forceNewDataKey) {
        const CryptoCipher *cipher = NULL;
        if (KeySafeUserRing_GetAppropriateCipher(VMEncryptorSnapshotRing(state), &cipher) != KEYSAFE_SUCCESS) {
            Log("VEBVRS: couldn't determine cipher\n");
            return VMENCRYPTOR_ERR_KEY_SAFE;
        }
        err = VMEncryptor_CreateDataFileKey(cipher, &state->newDataKey, &state->newDataRing);
        if (err != VMENCRYPTOR_SUCCESS) {
            Log("VEBVRS: VE_CDFK failed\n");
            return err;
        }
        if (state->ancestorRing != NULL) {
            if (KeySafeUserRing_Clone(state->ancestorRing, &state->newOpenRing) !=
                KEYSAFE_SUCCESS) {
                state->newOpenRing = NULL;
                Log("VEBVRS: KSUR_Clone 2 failed\n");
                return VMENCRYPTOR_ERR_KEY_SAFE;
            }
            if (KeySafeUserRing_AddRing(state->newOpenRing, state->newDataRing) !=
                KEYSAFE_SUCCESS) {
                Log("VEBVRS: KSUR_AR failed\n");
                return VMENCRYPTOR_ERR_KEY_SAFE;
            }
        } else if (KeySafeUserRing_Clone(state->newDataRing, &state->newOpenRing) !=
                   KEYSAFE_SUCCESS) {
            state->newOpenRing = NULL;
            Log("VEBVRS: KSUR_Clone 3 failed\n");
            return VMENCRYPTOR_ERR_KEY_SAFE;
        }
        return VMENCRYPTOR_SUCCESS;
    }
    state->newDataKey = CryptoKey_Clone(state->currentDataKey);
    if (state->newDataKey == NULL) {
        Log("VEBVRS: CryptoKey_Clone failed\n");
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    if (KeySafeUserRing_Clone(state->currentDataRing, &state->newDataRing) != KEYSAFE_SUCCESS) {
        state->newDataRing = NULL;
        Log("VEBVRS: KSUR_Clone 1 failed\n");
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError BuildNvram(VMEncryptorReencryptState *state)
{
    char *path = Dictionary_DeriveFileName(state->config, state->configPath, "nvram", NULL);
    VMEncryptorError err = VMENCRYPTOR_SUCCESS;
    // An original left by an interrupted commit counts: the recovery puts it back.
    if (path != NULL && (File_Exists(path) || File_Exists((std::string(path) + ".orig").c_str()))) {
        const char *paths[] = {path};
        state->nvramCount = 1;
        err = VMEncryptorCreateDataFileReencryptArray(paths, 1, &state->nvram);
    }
    free(path);
    return err;
}

VMEncryptorError BuildCurrentFiles(VMEncryptorReencryptState *state)
{
    SnapshotStringList *list = NULL;
    int count = 0;
    if (!SNAPSHOT_IS_SUCCESS(Snapshot_ListSuspendFiles(state->configPath, state->keyLocatorState,
                                                        VMEncryptorSnapshotRing(state), &list, &count))) {
        Log("VEBVRS: S_GSF failed\n");
        return VMENCRYPTOR_ERR_SNAPSHOT;
    }
    VMEncryptorError err =
        DataFilesOfList(list, FALSE, &state->suspendFiles, &state->suspendFileCount);
    Snapshot_FreeStringList(list);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VEBVRS: VECDFRA failed\n");
        return err;
    }
    SnapshotStringList *nodes = NULL;
    SnapshotStringList *files = NULL;
    if (!SNAPSHOT_IS_SUCCESS(Snapshot_GetCurrentDisks(state->configPath, state->keyLocatorState,
                                                       VMEncryptorSnapshotRing(state), &nodes, &files,
                                                       &count))) {
        Log("VEBVRS: S_GCD failed.\n");
        return VMENCRYPTOR_ERR_SNAPSHOT;
    }
    err = DisksOfLists(nodes, files, &state->disks, &state->diskCount);
    Snapshot_FreeStringList(nodes);
    Snapshot_FreeStringList(files);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VEBVRS: VECDRA failed\n");
    }
    return err;
}

// The snapshot's checkpoint is read only after its files were recovered.
VMEncryptorError ReadSnapshotConfig(VMEncryptorReencryptState *state,
                                    VMEncryptorSnapshot *snapshot)
{
    char *text = NULL;
    if (!SNAPSHOT_IS_SUCCESS(Snapshot_GetConfig(state->configPath, state->keyLocatorState,
                                                 VMEncryptorSnapshotRing(state), snapshot->uid,
                                                 &text))) {
        Log("VECSRA: Snapshot_GetConfig failed.\n");
        return VMENCRYPTOR_ERR_SNAPSHOT;
    }
    snapshot->config = Dictionary_Create();
    Bool loaded = Dictionary_LoadFromBuffer(snapshot->config, text, 0, FALSE);
    free(text);
    if (!loaded) {
        Log("VECSRA: Dictionary_LoadFromBuffer failed.\n");
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError BuildSnapshot(VMEncryptorReencryptState *state, VMEncryptorSnapshot *snapshot)
{
    SnapshotStringList *list = NULL;
    int count = 0;
    if (!SNAPSHOT_IS_SUCCESS(Snapshot_ListSnapshotFiles(state->configPath, state->keyLocatorState,
                                                         VMEncryptorSnapshotRing(state),
                                                         snapshot->uid, &list, &count))) {
        Log("VECSRA: S_GSF failed.\n");
        return VMENCRYPTOR_ERR_SNAPSHOT;
    }
    VMEncryptorError err = DataFilesOfList(list, TRUE, &snapshot->files, &snapshot->fileCount);
    Snapshot_FreeStringList(list);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VECSRA: VECDFRA failed\n");
        return err;
    }
    err = VMEncryptorRecoverDataFiles(state->currentDataKey, snapshot->files, snapshot->fileCount);
    if (err == VMENCRYPTOR_SUCCESS) {
        err = ReadSnapshotConfig(state, snapshot);
    }
    if (err != VMENCRYPTOR_SUCCESS) {
        return err;
    }
    SnapshotStringList *nodes = NULL;
    SnapshotStringList *files = NULL;
    if (!SNAPSHOT_IS_SUCCESS(Snapshot_GetDisksOfSnapshot(state->configPath,
                                                          state->keyLocatorState,
                                                          VMEncryptorSnapshotRing(state),
                                                          snapshot->uid, &nodes, &files,
                                                          &count))) {
        Log("VECSRA: Snapshot_GetDisks failed.\n");
        return VMENCRYPTOR_ERR_SNAPSHOT;
    }
    err = DisksOfLists(nodes, files, &snapshot->disks, &snapshot->diskCount);
    Snapshot_FreeStringList(nodes);
    Snapshot_FreeStringList(files);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VECSRA: VECDRA failed\n");
    }
    return err;
}

void FreeSnapshotArray(VMEncryptorSnapshot *snapshots, int count)
{
    for (int i = 0; snapshots != NULL && i < count; i++) {
        if (snapshots[i].config != NULL) {
            Dictionary_Free(snapshots[i].config);
        }
        VMEncryptorFreeDataFileArray(snapshots[i].files, snapshots[i].fileCount);
        VMEncryptorFreeDiskArray(snapshots[i].disks, snapshots[i].diskCount);
    }
    free(snapshots);
}

VMEncryptorError BuildSnapshotsFromInfo(VMEncryptorReencryptState *state, SnapshotInfo *info)
{
    if (info->vmsdFilename != NULL) {
        state->snapshotDictPath = Util_SafeStrdup(info->vmsdFilename);
    }
    if (info->numSnapshots <= 0) {
        return VMENCRYPTOR_SUCCESS;
    }
    state->snapshots =
        (VMEncryptorSnapshot *)Util_SafeCalloc((size_t)info->numSnapshots, sizeof(VMEncryptorSnapshot));
    for (int i = 0; i < info->numSnapshots; i++) {
        if (info->entries[i].clones != NULL) {
            Log("VECSRA: VM has linked clones, can't reencrypt.\n");
            return VMENCRYPTOR_ERR_LINKED_CLONES;
        }
        state->snapshotCount = i + 1;
        state->snapshots[i].uid = info->entries[i].uid;
        VMEncryptorError err = BuildSnapshot(state, &state->snapshots[i]);
        if (err != VMENCRYPTOR_SUCCESS) {
            return err;
        }
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError BuildSnapshots(VMEncryptorReencryptState *state)
{
    SnapshotInfo *info = NULL;
    if (!SNAPSHOT_IS_SUCCESS(Snapshot_GetSnapshotInfo(state->configPath, state->keyLocatorState,
                                                       VMEncryptorSnapshotRing(state), &info))) {
        Log("VECSRA: Snapshot_GetTree failed.\n");
        Log("VEBVRS: VECSRA failed\n");
        return VMENCRYPTOR_ERR_SNAPSHOT;
    }
    VMEncryptorError err = BuildSnapshotsFromInfo(state, info);
    Snapshot_FreeSnapshotInfo(info);
    if (err != VMENCRYPTOR_SUCCESS) {
        FreeSnapshotArray(state->snapshots, state->snapshotCount);
        state->snapshots = NULL;
        state->snapshotCount = 0;
        Log("VEBVRS: VECSRA failed\n");
    }
    return err;
}

uint64 DataFilesSize(const VMEncryptorDataFile *files, int count)
{
    uint64 total = 0;
    for (int i = 0; i < count; i++) {
        if (files[i].path != NULL) {
            total += SizeOfFile(files[i].path);
        }
    }
    return total;
}

uint64 DisksSize(VMEncryptorReencryptState *state, const VMEncryptorDisk *disks, int count)
{
    uint64 total = 0;
    for (int i = 0; i < count; i++) {
        VMEncryptorDiskInfo info;
        KeySafeUserRing *ring = disks[i].ring != NULL ? disks[i].ring : state->openRing;
        if (VMEncryptorGetDiskInfo(disks[i].path, ring, &info) == VMENCRYPTOR_SUCCESS) {
            total += info.sizeBytes;
        }
    }
    return total;
}

void ComputeSizes(VMEncryptorReencryptState *state)
{
    uint64 total = DataFilesSize(state->nvram, state->nvramCount) +
                   DataFilesSize(state->legacyDataFiles, state->legacyDataFileCount) +
                   DataFilesSize(state->suspendFiles, state->suspendFileCount) +
                   DisksSize(state, state->disks, state->diskCount);
    for (int i = 0; i < state->snapshotCount; i++) {
        total += DataFilesSize(state->snapshots[i].files, state->snapshots[i].fileCount) +
                 DisksSize(state, state->snapshots[i].disks, state->snapshots[i].diskCount);
    }
    state->totalBytes = total;
    state->progressTotal = 2 * total;
    uint64 dictionaries = SizeOfFile(state->configPath);
    if (state->snapshotDictPath != NULL) {
        dictionaries += SizeOfFile(state->snapshotDictPath);
    }
    state->totalBytes += dictionaries;
    state->progressTotal += dictionaries;
}

}  // namespace

VMEncryptorError VMEncryptorBuildVMReencryptState(
    VMEncryptorReencryptState *state, Dictionary *config, const char *configPath,
    const VMEncryptorDiskOps *diskOps, KeyLocatorState *keyLocatorState,
    KeySafeUserRing *userRing, KeySafeUserRing *authKeys, VMEncryptorCryptoState currentState,
    VMEncryptorCryptoState targetState, Bool forceNewDataKey, Bool fullDataReencrypt,
    VMEncryptorProgressFunc progressFunc, void *progressData)
{
    state->config = config;
    state->configPath = configPath;
    state->keyLocatorState = keyLocatorState;
    state->authKeys = authKeys;
    state->userRing = userRing;
    state->currentState = currentState;
    state->targetState = targetState;
    state->diskOpKind = diskOps != NULL ? diskOps->kind : VMENCRYPTOR_DISKOP_NONE;
    state->checkIndependent = diskOps != NULL && diskOps->checkIndependent;
    state->forceNewDataKey = forceNewDataKey;
    state->fullDataReencrypt = fullDataReencrypt;
    VMEncryptorError err = BuildKeys(state);
    if (err == VMENCRYPTOR_SUCCESS &&
        VMEncryptorSetDataFileKey(config, state->newDataKey) != VMENCRYPTOR_SUCCESS) {
        Log("VEBVRS: VESDFK failed\n");
        err = VMENCRYPTOR_ERR_CRYPTO;
    }
    if (err == VMENCRYPTOR_SUCCESS) {
        err = BuildNvram(state);
    }
    if (err == VMENCRYPTOR_SUCCESS) {
        err = BuildCurrentFiles(state);
    }
    if (err == VMENCRYPTOR_SUCCESS) {
        // Originals left beside the data files by an interrupted commit are settled first.
        err = VMEncryptorRecoverDataFiles(state->currentDataKey, state->nvram, state->nvramCount);
    }
    if (err == VMENCRYPTOR_SUCCESS) {
        err = VMEncryptorRecoverDataFiles(state->currentDataKey, state->suspendFiles,
                                          state->suspendFileCount);
    }
    if (err == VMENCRYPTOR_SUCCESS) {
        err = BuildSnapshots(state);
    }
    if (err != VMENCRYPTOR_SUCCESS) {
        return err;
    }
    ComputeSizes(state);
    state->progressFunc = progressFunc;
    state->progressData = progressData;
    return VMENCRYPTOR_SUCCESS;
}

KeySafeUserRing *VMEncryptorSnapshotRing(const VMEncryptorReencryptState *state)
{
    return state->userRing != NULL ? state->userRing : state->authKeys;
}

void VMEncryptorFreeReencryptState(VMEncryptorReencryptState *state)
{
    if (state == NULL) {
        return;
    }
    CryptoKey_Free(state->currentDataKey);
    CryptoKey_Free(state->newDataKey);
    CryptoKey_Free(state->ancillaryKey);
    KeySafeUserRing_Destroy(state->currentDataRing);
    KeySafeUserRing_Destroy(state->ancestorRing);
    KeySafeUserRing_Destroy(state->openRing);
    KeySafeUserRing_Destroy(state->newOpenRing);
    KeySafeUserRing_Destroy(state->newDataRing);
    VMEncryptorFreeDataFileArray(state->nvram, state->nvramCount);
    VMEncryptorFreeDataFileArray(state->legacyDataFiles, state->legacyDataFileCount);
    VMEncryptorFreeDataFileArray(state->suspendFiles, state->suspendFileCount);
    VMEncryptorFreeDiskArray(state->disks, state->diskCount);
    FreeSnapshotArray(state->snapshots, state->snapshotCount);
    if (state->backupConfig != NULL) {
        Dictionary_Free(state->backupConfig);
    }
    free(state->backupConfigPath);
    for (int i = 0; i < state->staleKeyCount; i++) {
        free(state->staleKeys[i]);
    }
    free(state->staleKeys);
    free(state->snapshotDictPath);
    free(state);
}

namespace {

VMEncryptorError StartAll(VMEncryptorReencryptState *state)
{
    VMEncryptorError err = VMEncryptorReencryptDataFilesStart(state, state->nvram,
                                                              state->nvramCount);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VERVS: VERDFS of nvram failed\n");
        return err;
    }
    err = VMEncryptorReencryptDataFilesStart(state, state->suspendFiles, state->suspendFileCount);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VERVS: VERDFS of suspend file failed\n");
        return err;
    }
    err = VMEncryptorReencryptDisksStart(state, state->disks, state->diskCount);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VERVS: VERDS failed\n");
        return err;
    }
    for (int i = 0; i < state->snapshotCount; i++) {
        VMEncryptorSnapshot *snapshot = &state->snapshots[i];
        err = VMEncryptorReencryptDataFilesStart(state, snapshot->files, snapshot->fileCount);
        if (err != VMENCRYPTOR_SUCCESS) {
            Log("VERSS: VERDFS failed\n");
        } else if ((err = VMEncryptorReencryptDisksStart(state, snapshot->disks,
                                                         snapshot->diskCount)) !=
                   VMENCRYPTOR_SUCCESS) {
            Log("VERSS: VERDS failed\n");
        }
        if (err != VMENCRYPTOR_SUCCESS) {
            Log("VERVS: VERSS failed\n");
            return err;
        }
    }
    return VMENCRYPTOR_SUCCESS;
}

}  // namespace

VMEncryptorError VMEncryptorReencryptVMStart(
    Dictionary *config, const char *configPath, const VMEncryptorDiskOps *diskOps,
    KeyLocatorState *keyLocatorState, KeySafeUserRing *userRing, KeySafeUserRing *authKeys,
    VMEncryptorCryptoState currentState, VMEncryptorCryptoState targetState,
    Bool forceNewDataKey, Bool fullDataReencrypt, VMEncryptorProgressFunc progressFunc,
    void *progressData, VMEncryptorReencryptState **out)
{
    *out = NULL;
    VMEncryptorDiskKeyScope keys(config);
    VMEncryptorReencryptState *state =
        (VMEncryptorReencryptState *)Util_SafeCalloc(1, sizeof *state);
    VMEncryptorError err = VMEncryptorBuildVMReencryptState(
        state, config, configPath, diskOps, keyLocatorState, userRing, authKeys, currentState,
        targetState,
        forceNewDataKey, fullDataReencrypt, progressFunc, progressData);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VERVS: VEBVRS failed\n");
    } else {
        err = StartAll(state);
    }
    if (err != VMENCRYPTOR_SUCCESS) {
        VMEncryptorFreeReencryptState(state);
        return err;
    }
    *out = state;
    return VMENCRYPTOR_SUCCESS;
}
