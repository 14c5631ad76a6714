/*
 * Moves data files to a new key in two phases and keeps count of the progress.
 * VMEncryptorReencryptDataFilesStart writes a re-keyed copy beside every file and leaves its
 * handle in the entry's rekey; VMEncryptorReencryptDataFilesCommit swaps the copies in and records
 * each kept original in backupPath. After that the originals are either deleted by
 * VMEncryptorSettleDataFiles or put back by VMEncryptorRollBackDataFiles. Those two fields are the
 * whole state of an entry, so NULL in both means there is nothing to abort, swap or undo.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "crypto.h"
#include "encFile.h"
#include "keySafe.h"
#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "utilMem.h"
#include "vmEncryptorInt.h"

// Adds bytes to the running total and tells the callback a percentage: 50 of 200 gives 25, 300 of
// 200 is capped at 100, and a total of 0 gives 100. The result says whether to go on.
Bool VMEncryptorReportProgress(VMEncryptorReencryptState *state, uint64 bytes)
{
    state->progressDone += bytes;
    if (state->progressFunc == NULL) {
        return TRUE;
    }
    int percent = 100;
    if (state->progressTotal != 0) {
        double fraction = (double)state->progressDone * 100.0 / (double)state->progressTotal;
        percent = fraction > 100.0 ? 100 : (int)fraction;
    }
    Bool goOn = state->progressFunc(state->progressData, percent, state->committing);
    // A refusal counts only before the commit starts; from then on the work is carried through and
    // the result stays TRUE.
    if (!goOn && !state->committing) {
        state->cancelled = TRUE;
    }
    return goOn || state->committing;
}

// Turns the disk library's done/total into bytes of the current disk. With diskSize 1000, reports
// of 1/4 and 2/4 give positions 250 and 500, so each adds a step of 250.
Bool VMEncryptorDiskProgress(void *data, uint64 done, uint64 total)
{
    VMEncryptorReencryptState *state = (VMEncryptorReencryptState *)data;
    if (state->diskSize == 0) {
        return TRUE;
    }
    double fraction = total != 0 ? (double)done / (double)total : 1.0;
    uint64 position =
        fraction < 1.0 ? (uint64)(fraction * (double)state->diskSize) : state->diskSize;
    // The subtraction is unsigned and would wrap if a position moved back, so that case adds
    // nothing.
    uint64 step = position > state->diskReported ? position - state->diskReported : 0;
    state->diskReported = position;
    return VMEncryptorReportProgress(state, step);
}

static uint64 VMEncryptorFileSize(const char *path)
{
    int64 size = FileIO_GetSizeByPath(path);
    return size < 0 ? 0 : (uint64)size;
}

VMEncryptorError VMEncryptorCreateDataFileReencryptArray(const char *const *paths, int count,
                                                         VMEncryptorDataFile **files)
{
    *files = NULL;
    if (count <= 0) {
        return VMENCRYPTOR_SUCCESS;
    }
    VMEncryptorDataFile *array =
        (VMEncryptorDataFile *)Util_SafeCalloc((size_t)count, sizeof *array);
    // A NULL path keeps its slot, so entries line up with the caller's list; the start skips it.
    // The zeroed rekey and backupPath mark the entry as untouched.
    for (int i = 0; i < count; i++) {
        array[i].path = paths[i] != NULL ? Util_SafeStrdup(paths[i]) : NULL;
    }
    *files = array;
    return VMENCRYPTOR_SUCCESS;
}

void VMEncryptorFreeDataFileArray(VMEncryptorDataFile *files, int count)
{
    if (files == NULL) {
        return;
    }
    // Must run before the paths are freed. Any original still recorded goes back here, so a
    // successful commit has to be settled first or its new files would be undone.
    VMEncryptorRollBackDataFiles(files, count);
    for (int i = 0; i < count; i++) {
        if (files[i].rekey != NULL) {
            EncFile_RekeyAbort(files[i].rekey);
        }
        free(files[i].path);
        free(files[i].backupPath);
    }
    free(files);
}

// TRUE when just one of the two states encrypts data, or when both do and a new key is forced.
// With neither, forceNewDataKey has no effect.
Bool VMEncryptorDataKeyChanges(const VMEncryptorReencryptState *state)
{
    Bool currentHasData = VMEncryptorHasDataEncryption(state->currentState);
    Bool targetHasData = VMEncryptorHasDataEncryption(state->targetState);
    if (!currentHasData && !targetHasData) {
        return FALSE;
    }
    return !(currentHasData && targetHasData) || state->forceNewDataKey;
}

// The key among ring's that opens an encrypted file, or NULL: a decryption stopped after its
// configuration named no key leaves data files under the key it keeps among the ancestors.
static CryptoKey *KeptKeyOf(const char *path, KeySafeUserRing *ring)
{
    if (ring == NULL || EncFile_IsEncrypted(path) != FILEIO_SUCCESS) {
        return NULL;
    }
    uint32 count = KeySafeUserRing_GetNumKeys(ring);
    for (uint32 i = 0; i < count; i++) {
        CryptoKey *key = NULL;
        EncFile *file = NULL;
        // Opening the file is the test of a key. The one that succeeds passes to the caller, which
        // frees it; the others are freed in the loop.
        if (KeySafeUserRing_GetKey(ring, i, &key) == KEYSAFE_SUCCESS &&
            EncFile_Open(&file, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, key) ==
                FILEIO_SUCCESS) {
            EncFile_Close(file);
            return key;
        }
        CryptoKey_Free(key);
    }
    return NULL;
}

VMEncryptorError VMEncryptorReencryptDataFilesStart(VMEncryptorReencryptState *state,
                                                    VMEncryptorDataFile *files, int count)
{
    if (!VMEncryptorDataKeyChanges(state)) {
        return VMENCRYPTOR_SUCCESS;
    }
    CryptoKey *oldKey = state->ancillaryKey != NULL ? state->ancillaryKey : state->currentDataKey;
    for (int i = 0; i < count; i++) {
        if (files[i].path == NULL) {
            continue;
        }
        uint64 size = VMEncryptorFileSize(files[i].path);
        // With no old key the file should be in the clear, but one left by a stopped decryption
        // needs its kept key to be read.
        CryptoKey *kept = oldKey == NULL ? KeptKeyOf(files[i].path, state->ancestorRing) : NULL;
        FileIOResult begun = EncFile_RekeyBegin(files[i].path, kept != NULL ? kept : oldKey,
                                                state->newDataKey, &files[i].rekey);
        CryptoKey_Free(kept);
        if (begun != FILEIO_SUCCESS) {
            // A handle left here would be aborted by the free and taken for a finished copy by the
            // commit.
            files[i].rekey = NULL;
            Log("VERAFS: EF_RS failed\n");
            return VMENCRYPTOR_ERR_FILE_IO;
        }
        if (!VMEncryptorReportProgress(state, size)) {
            Log("VERAFS: Cancelled\n");
            return VMENCRYPTOR_ERR_CANCELLED;
        }
    }
    return VMENCRYPTOR_SUCCESS;
}

// Keeps the original under a second name and puts the copy in its place in one rename, so
// that the file's name never goes missing.
static Bool VMEncryptorSwapInCopy(VMEncryptorDataFile *file)
{
    std::string backup = std::string(file->path) + ".orig";
    // link() fails if the ".orig" name exists, so an original left by an interruption is not
    // overwritten; it has to be settled by VMEncryptorRecoverDataFiles first.
    if (link(file->path, backup.c_str()) != 0) {
        Log("VERDFC: Could not keep %s as %s: %s\n", file->path, backup.c_str(), strerror(errno));
        return FALSE;
    }
    file->backupPath = Util_SafeStrdup(backup.c_str());
    EncFileRekey *rekey = file->rekey;
    // Given up before the commit whatever its result, so that VMEncryptorFreeDataFileArray does
    // not abort the same handle.
    file->rekey = NULL;
    if (EncFile_RekeyCommit(rekey) != FILEIO_SUCCESS) {
        // The original still has its name.
        File_UnlinkNoFollow(file->backupPath);
        free(file->backupPath);
        file->backupPath = NULL;
        return FALSE;
    }
    return TRUE;
}

VMEncryptorError VMEncryptorReencryptDataFilesCommit(VMEncryptorReencryptState *state,
                                                     VMEncryptorDataFile *files, int count)
{
    for (int i = 0; i < count; i++) {
        if (files[i].rekey == NULL) {
            continue;
        }
        // Measured before the swap, so that the original's size is counted, as in the start.
        uint64 size = VMEncryptorFileSize(files[i].path);
        if (!VMEncryptorSwapInCopy(&files[i])) {
            Log("VERDFC: EncFile_RekeyStart failed\n");
            VMEncryptorRollBackDataFiles(files, count);
            return VMENCRYPTOR_ERR_FILE_IO;
        }
        VMEncryptorReportProgress(state, size);
    }
    return VMENCRYPTOR_SUCCESS;
}

// To be called only once the configuration on disk names the key of the new files: after this
// there is no way back.
void VMEncryptorSettleDataFiles(VMEncryptorDataFile *files, int count)
{
    for (int i = 0; i < count; i++) {
        if (files[i].backupPath != NULL) {
            File_UnlinkNoFollow(files[i].backupPath);
            free(files[i].backupPath);
            files[i].backupPath = NULL;
        }
    }
}

VMEncryptorError VMEncryptorRollBackDataFiles(VMEncryptorDataFile *files, int count)
{
    VMEncryptorError err = VMENCRYPTOR_SUCCESS;
    // Goes on past a failure to restore as many files as possible. A failed entry keeps its
    // backupPath, so a later call, such as the one in VMEncryptorFreeDataFileArray, tries again.
    for (int i = 0; i < count; i++) {
        if (files[i].backupPath == NULL) {
            continue;
        }
        if (File_ReplaceEx(files[i].path, files[i].backupPath, FALSE)) {
            free(files[i].backupPath);
            files[i].backupPath = NULL;
        } else {
            Log("VERDFC: Could not restore %s from %s\n", files[i].path, files[i].backupPath);
            err = VMENCRYPTOR_ERR_UNRECOVERABLE;
        }
    }
    return err;
}
