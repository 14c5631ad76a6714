// Files of a VM: deleting them by name, creating them with the VM's permissions and data key,
// reading and writing them whole, and the glue that runs checkpoint files over them.
#include <stdlib.h>
#include <string.h>

#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "dumper.h"
#include "encFile.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "utilMem.h"

static char *VMFilePath(SnapshotConfigInfo *info, const char *name)
{
    if (info == NULL || File_IsFullPath(name)) {
        return Util_SafeStrdup(name);
    }
    return Str_SafeAsprintf(NULL, "%s/%s", info->vmPath, name);
}

void SnapshotDeleteFile(SnapshotConfigInfo *info, const char *name)
{
    char *path = VMFilePath(info, name);
    if (File_UnlinkNoFollow(path) == 0) {
        Log("SNAPSHOT: %s deleted '%s'.\n", "SnapshotDeleteFile", path);
    } else {
        Log("SNAPSHOT: %s Couldn't delete file '%s'.\n", "SnapshotDeleteFile", path);
    }
    free(path);
}

void SnapshotDeleteDirectoryTree(SnapshotConfigInfo *info, const char *name)
{
    char *path = VMFilePath(info, name);
    if (File_Exists(path)) {
        if (File_DeleteDirectoryTree(path)) {
            Log("SNAPSHOT: %s Deleted directory: `%s'\n", "SnapshotDeleteDirectoryTree", path);
        } else {
            Log("SNAPSHOT: %s Couldn't delete directory `%s'.\n", "SnapshotDeleteDirectoryTree",
                path);
        }
    }
    free(path);
}

int SnapshotCreateFile(SnapshotConfigInfo *info, Bool noKey, const char *path,
                       FileIOOpenAction action, EncFile **encFile)
{
    int mode = SnapshotCreateMode(info->permClass, path);
    int access = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE;
    FileIOResult r = EncFile_OpenEx(encFile, path, access, action, mode,
                                    noKey ? NULL : info->dataKey);
    if (r == FILEIO_SUCCESS) {
        SnapshotChmod(path, info->permClass, mode);
    }
    return r;
}

SnapshotError SnapshotGetFileData(const char *path, CryptoKey *key, Bool noKey, void **data,
                                  uint64 *length)
{
    static const char name[] = "SnapshotGetFileData";
    *data = NULL;
    *length = ~0ull;
    EncFile *f = NULL;
    FileIOResult r = EncFile_Open(&f, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN,
                                  noKey ? NULL : key);
    if (r != FILEIO_SUCCESS) {
        Log("SNAPSHOT: %s: Failed to open file '%s': %s\n", name, path, EncFile_Err2String(r));
        return r == FILEIO_FILE_NOT_FOUND ? SnapshotMakeError(SNAPSHOTERR_NOTFOUND, 0)
                                          : SnapshotMakeEncFileError(r);
    }
    int64 size = EncFile_GetSize(f);
    if (size < 0) {
        Log("SNAPSHOT: %s: Failed to get size of '%s'.\n", name, path);
        EncFile_Close(f);
        return SnapshotMakeError(SNAPSHOTERR_NOTFOUND, 0);
    }
    if ((uint64)size >= (1ull << 32)) {
        Log("SNAPSHOT: %s: Failed to read file '%s': %s\n", name, path,
            EncFile_Err2String(FILEIO_ERROR));
        EncFile_Close(f);
        return SnapshotMakeEncFileError(FILEIO_ERROR);
    }
    void *buf = Util_SafeMalloc(size > 0 ? (size_t)size : 1);
    size_t got = 0;
    r = EncFile_Read(f, buf, (size_t)size, &got);
    EncFile_Close(f);
    if (r != FILEIO_SUCCESS || got != (size_t)size) {
        Log("SNAPSHOT: %s: Failed to read file '%s': %s\n", name, path, EncFile_Err2String(r));
        free(buf);
        return SnapshotMakeEncFileError(r != FILEIO_SUCCESS ? r : FILEIO_READ_ERROR_EOF);
    }
    *data = buf;
    *length = (uint64)size;
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

static SnapshotError DeleteWhole(const char *path)
{
    if (File_UnlinkNoFollowIfExists(path) != 0) {
        return SnapshotMakeError(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
    }
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

SnapshotError SnapshotSetFileData(SnapshotConfigInfo *info, const char *path, Bool noKey,
                                  const void *data, uint64 length)
{
    static const char name[] = "SnapshotSetFileData";
    if (length == ~0ull) {
        return DeleteWhole(path);
    }
    EncFile *f = NULL;
    int r = SnapshotCreateFile(info, noKey, path, FILEIO_OPEN_CREATE_EMPTY, &f);
    if (r != FILEIO_SUCCESS) {
        Log("SNAPSHOT: %s: Failed to open file '%s': Error %d.\n", name, path, r);
        return SnapshotMakeEncFileError(r);
    }
    size_t done = 0;
    r = EncFile_Write(f, data, (size_t)length, &done);
    if (r != FILEIO_SUCCESS) {
        Log("SNAPSHOT: %s: Failed to write file '%s': Error %d.\n", name, path, r);
        EncFile_Close(f);
        return SnapshotMakeEncFileError(r);
    }
    r = EncFile_Flush(f);
    if (r != FILEIO_SUCCESS) {
        Log("SNAPSHOT: %s: Failed to commit file '%s': Error %d.\n", name, path, r);
        EncFile_Close(f);
        return SnapshotMakeEncFileError(r);
    }
    if (EncFile_Close(f) != 0) {
        Log("SNAPSHOT: %s: Failed to close file '%s': Error %d.\n", name, path, FILEIO_ERROR);
        return SnapshotMakeError(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
    }
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

SnapshotError SnapshotGetDictData(const char *path, KeyLocatorState *keyLocatorState,
                                  KeySafeUserRing *userRing, char **text, size_t *length)
{
    static const char name[] = "SnapshotGetDictData";
    *text = NULL;
    *length = 0;
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    FileIOResult r = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
    if (r != FILEIO_SUCCESS) {
        Log("SNAPSHOT: %s: Failed to open file '%s': %s.\n", name, path, FileIO_ErrorEnglish(r));
        return r == FILEIO_FILE_NOT_FOUND ? SnapshotMakeError(SNAPSHOTERR_NOTFOUND, 0)
                                          : SnapshotMakeFileIOError(r);
    }
    Dictionary *dict = Dictionary_Create();
    SnapshotError err = SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    if (!Dictionary_LoadFileAndUnlock(dict, &fd, keyLocatorState, userRing, 0)) {
        Log("SNAPSHOT: %s: Failed to load dictionary from file '%s'.\n", name, path);
        err = SnapshotMakeError(SNAPSHOTERR_DICTIONARY, 0);
    } else if (!Dictionary_WriteToBuffer(dict, FALSE, text, length)) {
        Log("SNAPSHOT: %s: Could not reexport dictionary from file '%s'.\n", name, path);
        err = SnapshotMakeError(SNAPSHOTERR_DICTIONARY, 0);
    }
    Dictionary_Free(dict);
    FileIO_Close(&fd);
    return err;
}

SnapshotError SnapshotSetDictData(SnapshotConfigInfo *info, const char *path, const char *text,
                                  size_t length)
{
    static const char name[] = "SnapshotSetDictData";
    if (length == (size_t)~0ull) {
        return DeleteWhole(path);
    }
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    FileIOResult r = SnapshotCreateFileIO(&fd, FILEIO_OPEN_CREATE_SAFE,
                                          FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                                          path, info->permClass, info->cfgFilename);
    if (r != FILEIO_SUCCESS) {
        Log("SNAPSHOT: %s: Couldn't create dictionary.\n", name);
        return SnapshotMakeError(SNAPSHOTERR_FILEIO, r);
    }
    Dictionary *dict = Dictionary_Create();
    SnapshotError err = SnapshotMakeError(SNAPSHOTERR_DICTIONARY, 0);
    char *copy = (char *)Util_SafeMalloc(length + 1);
    memcpy(copy, text, length);
    copy[length] = '\0';
    if (info->vmDict.dict != NULL && !Dictionary_CopyCryptoState(dict, info->vmDict.dict)) {
        Log("SNAPSHOT: %s: Couldn't load dictionary encryption.\n", name);
    } else if (!Dictionary_LoadFromBufferWithDefaultEncoding(dict, copy, 0, TRUE,
                                                             (StringEncoding)info->vmEncoding)) {
        Log("SNAPSHOT: %s: Couldn't import dictionary.\n", name);
    } else if (!Dictionary_WriteFile(dict, &fd)) {
        Log("SNAPSHOT: %s: Couldn't write dictionary.\n", name);
    } else {
        err = SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    }
    free(copy);
    Dictionary_Free(dict);
    if (FileIO_Close(&fd) && SNAPSHOT_IS_SUCCESS(err)) {  // TRUE: the close failed
        Log("SNAPSHOT: %s: Couldn't close dictionary.\n", name);
        err = SnapshotMakeError(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
    }
    return err;
}

// The checkpoint I/O table over the library's encrypted files. The Dumper's handle is a
// holder of the EncFile.
namespace {

struct EncFileHolder {
    EncFile *file;
};

EncFile *FileOf(Dumper *dumper)
{
    EncFileHolder *h = (EncFileHolder *)Dumper_GetHandle(dumper);
    return h != NULL ? h->file : NULL;
}

void SnapshotDumperRecordError(const char *name, Dumper *dumper, int code)
{
    if (code != 0 && !Dumper_HasError(dumper)) {
        Dumper_RecordError(dumper, code);
        Log("%s: failed with %s (%d)\n", name, EncFile_Err2String((FileIOResult)code), code);
    }
}

Bool SnapshotDumperFileClose(Dumper *dumper)
{
    EncFileHolder *h = (EncFileHolder *)Dumper_GetHandle(dumper);
    FileIOResult flushed = EncFile_Flush(h->file);
    // A checkpoint written or rewritten in place is on stable storage once closed.
    if (flushed == FILEIO_SUCCESS && FileIO_Sync(EncFile_GetDescriptor(h->file)) != 0) {
        flushed = FILEIO_ERROR;
    }
    Bool closed = EncFile_Close(h->file) == 0;
    h->file = NULL;
    free(h);
    if (flushed != FILEIO_SUCCESS) {
        SnapshotDumperRecordError("SnapshotDumperFileClose", dumper, flushed);
    }
    if (!closed) {
        SnapshotDumperRecordError("SnapshotDumperFileClose", dumper, FILEIO_ERROR);
    }
    return flushed == FILEIO_SUCCESS && closed;
}

// A failed read returns -1 so that no caller takes its buffer for data.
ssize_t SnapshotDumperFileRead(Dumper *dumper, void *buf, size_t count)
{
    size_t got = 0;
    FileIOResult r = EncFile_Read(FileOf(dumper), buf, count, &got);
    if (r != FILEIO_SUCCESS) {
        SnapshotDumperRecordError("SnapshotDumperFileRead", dumper, r);
        return -1;
    }
    if (got != count) {
        SnapshotDumperRecordError("SnapshotDumperFileRead", dumper, FILEIO_READ_ERROR_EOF);
        return -1;
    }
    return (ssize_t)got;
}

ssize_t SnapshotDumperFileWrite(Dumper *dumper, const void *buf, size_t count)
{
    size_t done = 0;
    FileIOResult r = EncFile_Write(FileOf(dumper), buf, count, &done);
    if (r != FILEIO_SUCCESS) {
        SnapshotDumperRecordError("SnapshotDumperFileWrite", dumper, r);
    }
    return (ssize_t)done;
}

void SnapshotDumperFileSeek(Dumper *dumper, uint64 position)
{
    EncFile_Seek(FileOf(dumper), (int64)position, FILEIO_SEEK_BEGIN);
}

Bool SnapshotDumperFileTruncate(Dumper *dumper, uint64 length)
{
    return EncFile_Truncate(FileOf(dumper), length);
}

const char *SnapshotDumperErrorString(int code)
{
    return EncFile_MsgError((FileIOResult)code);
}

int64 SnapshotDumperFileSize(Dumper *dumper)
{
    return EncFile_GetSize(FileOf(dumper));
}

}  // namespace

void *SnapshotDumperSetEncFile(Dumper *dumper, EncFile *encFile)
{
    if (dumper == NULL || encFile == NULL) {
        return NULL;
    }
    Dumper_SetIOFunctions(dumper, SnapshotDumperFileClose, SnapshotDumperFileRead,
                          SnapshotDumperFileWrite, SnapshotDumperFileSeek,
                          SnapshotDumperFileTruncate, SnapshotDumperErrorString);
    Dumper_SetSizeFunction(dumper, SnapshotDumperFileSize);
    EncFileHolder *h = (EncFileHolder *)Util_SafeMalloc(sizeof *h);
    h->file = encFile;
    return h;
}

EncFile *SnapshotDumperGetEncFile(Dumper *dumper)
{
    return FileOf(dumper);
}

void *SnapshotDumperOpenFromInfo(Dumper *dumper, const char *path, Bool forWrite, int access,
                                 void *data)
{
    static const char name[] = "SnapshotDumperOpenFromInfo";
    SnapshotConfigInfo *info = (SnapshotConfigInfo *)data;
    EncFile *f = NULL;
    int r;
    if (forWrite && !File_Exists(path)) {
        Log("SNAPSHOT: %s: Creating checkpoint file %s\n", name, path);
        r = SnapshotCreateFile(info, FALSE, path, FILEIO_OPEN_CREATE_SAFE, &f);
    } else {
        if (forWrite) {
            Log("SNAPSHOT: %s: Modifying checkpoint file %s\n", name, path);
        }
        r = EncFile_Open(&f, path, access | FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, info->dataKey);
        // A re-key stopped between a checkpoint's replacement and the configuration's new
        // "dataFileKey" leaves the checkpoint under a key the configuration lists among its
        // ancestors: it is read with that key.
        uint32 count = !forWrite && r != FILEIO_SUCCESS && info->ancestorDataKeys != NULL
                           ? KeySafeUserRing_GetNumKeys(info->ancestorDataKeys)
                           : 0;
        for (uint32 i = 0; i < count && r != FILEIO_SUCCESS; i++) {
            CryptoKey *key = NULL;
            if (KeySafeUserRing_GetKey(info->ancestorDataKeys, i, &key) == KEYSAFE_SUCCESS) {
                r = EncFile_Open(&f, path, access | FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, key);
                if (r == FILEIO_SUCCESS) {
                    Log("SNAPSHOT: %s: %s opened with an ancestor data key.\n", name, path);
                }
            }
            CryptoKey_Free(key);
        }
    }
    if (r != FILEIO_SUCCESS) {
        return NULL;
    }
    return SnapshotDumperSetEncFile(dumper, f);
}

SnapshotError Snapshot_RUXEncFileCreate(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                        KeySafeUserRing *userRing, const char *path,
                                        Bool truncate, EncFile **encFile)
{
    static const char name[] = "Snapshot_RUXEncFileCreate";
    if (cfgPath == NULL || path == NULL || encFile == NULL || !snapshotProcessConfigMode) {
        return SnapshotMakeError(SNAPSHOTERR_INVAL, 0);
    }
    *encFile = NULL;
    FileIOOpenAction action = truncate ? FILEIO_OPEN_CREATE_EMPTY : FILEIO_OPEN_CREATE;
    SnapshotConfigInfo *info = NULL;
    SnapshotError err = SnapshotConfigInfoRead(cfgPath, keyLocatorState, userRing, TRUE,
                                               SNAPSHOT_OPEN_READ, &info);
    int r;
    if (SNAPSHOT_ERROR_TYPE(err) == SNAPSHOTERR_VERSION) {
        Log("%s: old config version, using legacy file creation settings for %s.\n", name, path);
        r = EncFile_Open(encFile, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                         action, NULL);
    } else if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("%s: ConfigInfoRead failed with %s\n", name, Snapshot_Err2String(err));
        SnapshotConfigInfoFree(info);
        return err;
    } else {
        r = SnapshotCreateFile(info, FALSE, path, action, encFile);
    }
    SnapshotConfigInfoFree(info);
    return SnapshotMakeEncFileError(r);
}

Bool Snapshot_RUXDumperOpen(const char *cfgPath, KeyLocatorState *keyLocatorState,
                            KeySafeUserRing *userRing, const char *path, Bool truncate,
                            Dumper *dumper)
{
    EncFile *f = NULL;
    SnapshotError err =
        Snapshot_RUXEncFileCreate(cfgPath, keyLocatorState, userRing, path, truncate, &f);
    void *holder = SNAPSHOT_IS_SUCCESS(err) ? SnapshotDumperSetEncFile(dumper, f) : NULL;
    if (holder == NULL) {
        Log("%s: failed, %s\n", "Snapshot_RUXDumperOpen", Snapshot_Err2String(err));
        return FALSE;
    }
    dumper->handle = holder;
    return TRUE;
}

// Writes count zero bytes through write (a Dumper call taking data and a count).
template <typename Write>
static Bool WriteZeros(uint64 count, Write write)
{
    static const uint8 zeros[4096] = {0};
    Bool ok = TRUE;
    for (uint64 left = count; ok && left > 0;) {
        size_t n = left < sizeof zeros ? (size_t)left : sizeof zeros;
        ok = write(zeros, n);
        left -= n;
    }
    return ok;
}

// The length of a block comes from the file: stored bytes beyond what the file still holds, or
// an uncompressed length beyond them, mark it corrupt before anything is allocated.
static Bool BlockOutgrowsFile(Dumper *dumper, uint64 len)
{
    int64 size = dumper->size != NULL ? dumper->size(dumper) : -1;
    if (size < 0) {
        return FALSE;
    }
    uint64 left = (uint64)size > dumper->position ? (uint64)size - dumper->position : 0;
    if (dumper->blockStoredLength > left || (!dumper->blockCompressed && len > left)) {
        Log("DUMPER: Corrupted checkpoint file\n");
        return TRUE;
    }
    return FALSE;
}

// Reads len bytes of the open block into a buffer that grows with the bytes actually read, so
// a compressed block that claims more than it inflates to costs no more than it holds.
static Bool ReadGrowing(Dumper *dumper, uint64 len, uint8 **out)
{
    const uint64 step = 1 << 20;
    uint8 *buf = (uint8 *)malloc(len < step ? (size_t)len + 1 : (size_t)step);
    uint64 capacity = len < step ? len : step;
    uint64 done = 0;
    while (buf != NULL && done < len) {
        if (done == capacity) {
            capacity = len - capacity < capacity ? len : 2 * capacity;
            uint8 *bigger = (uint8 *)realloc(buf, (size_t)capacity);
            if (bigger == NULL) {
                break;
            }
            buf = bigger;
        }
        size_t n = (size_t)(capacity - done < step ? capacity - done : step);
        if (Dumper_ReadBlock(dumper, buf + done, n) != n) {
            break;
        }
        done += n;
    }
    *out = buf;
    return buf != NULL && done == len;
}

Bool SnapshotDumperItem(Dumper *dumper, Bool forWrite, const char *name, void **data,
                        uint64 *length, uint64 padLength, int32 index1)
{
    if (forWrite) {
        if (*length >= (1ull << 32) ||
            !Dumper_BeginWriteBlock(dumper, name, index1, -1, *length + padLength, 0)) {
            return FALSE;
        }
        Bool ok = Dumper_WriteBlock(dumper, *data, (size_t)*length) == *length &&
                  WriteZeros(padLength, [dumper](const uint8 *z, size_t n) {
                      return Dumper_WriteBlock(dumper, z, n) == n;
                  });
        return Dumper_EndWriteBlock(dumper) && ok;
    }
    *data = NULL;
    uint64 len = ~0ull;
    if (!Dumper_BeginReadBlock(dumper, name, index1, -1, &len)) {
        return FALSE;
    }
    uint8 *buf = NULL;
    Bool ok = !BlockOutgrowsFile(dumper, len) && ReadGrowing(dumper, len, &buf);
    Dumper_EndReadBlock(dumper);
    if (!ok) {
        free(buf);
        return FALSE;
    }
    *data = buf;
    *length = len;
    return TRUE;
}

Bool SnapshotDumperReplaceItem(Dumper *dumper, const char *name, const void *data,
                               uint64 length)
{
    uint64 blockLength = ~0ull;
    if (!Dumper_BeginReadBlock(dumper, name, -1, -1, &blockLength)) {
        return FALSE;
    }
    Bool ok = blockLength >= length && Dumper_WriteBlockRaw(dumper, data, (size_t)length) &&
              WriteZeros(blockLength - length, [dumper](const uint8 *z, size_t n) {
                  return Dumper_WriteBlockRaw(dumper, z, n);
              });
    Dumper_EndReadBlock(dumper);
    return ok;
}

Bool SnapshotDumperInt32IO(Dumper *dumper, Bool forWrite, const char *name, int32 *value)
{
    return forWrite ? Dumper_WriteItem(dumper, name, -1, -1, value, 4)
                    : Dumper_ReadItem(dumper, name, -1, -1, value, 4);
}
