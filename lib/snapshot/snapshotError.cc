// What every snapshot operation shares: errors and their texts, the lock-error map, the
// progress adapter and the file-creation hook of the disk library.
#include <errno.h>
#include <string.h>

#include "diskLib.h"
#include "encFile.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"
#include "snapshotInt.h"

// Packs failures of the file, disk and encryption layers and of errno into one SnapshotError, a
// type with a code, and turns that pair back into text. The makers map a layer's success to
// SNAPSHOTERR_SUCCESS, and the text functions ask the layer that a code came from or use the table
// here. Snapshot_Init comes first: it stores this flag, which Snapshot_LoadCachedConfig checks,
// and installs SnapshotDiskLibCreateFile as the disk library's way to create files. The progress
// callback adapts the counts of one step to a percentage of the whole job.
Bool snapshotProcessConfigMode = FALSE;

// Joins adjacent literals at compile time, so both arguments must be string literals.
// SNAPSHOT_MSG("MEM", "Out of memory") gives the magic followed by "(msg.snapshot.error-MEM)Out of
// memory".
#define SNAPSHOT_MSG(id, text) MSG_MAGIC "(msg.snapshot.error-" id ")" text

// Indexed directly by error type, so the order must follow the values of the SNAPSHOTERR
// constants; a text in the wrong place gives another error's message.
static const char *const snapshotErrorTexts[] = {
    SNAPSHOT_MSG("SUCCESS", "The operation completed successfully"),
    SNAPSHOT_MSG("INVAL", "One of the parameters supplied is invalid"),
    SNAPSHOT_MSG("MEM", "Out of memory"),
    SNAPSHOT_MSG("FILEIO", "File IO problem"),
    SNAPSHOT_MSG("DUMPER", "Unable to open snapshot file"),
    SNAPSHOT_MSG("DISKLIB", "Disk problem"),
    SNAPSHOT_MSG("DICTIONARY", "Dictionary problem"),
    SNAPSHOT_MSG("NOTFOUND", "A needed file was not found"),
    SNAPSHOT_MSG("EXISTS", "A file by that name already exists"),
    SNAPSHOT_MSG("VERSION", "Snapshots are not allowed on this virtual machine"),
    SNAPSHOT_MSG("NOPERM", "Insufficient permissions"),
    SNAPSHOT_MSG("CONFIG", "Something is wrong with the configuration file"),
    SNAPSHOT_MSG("NOCHANGE", "The state of the virtual machine has not changed since the last "
                             "snapshot operation"),
    SNAPSHOT_MSG("CHECKPOINT", "Unable to save snapshot file"),
    SNAPSHOT_MSG("LOCKED", "A snapshot operation is already in progress"),
    SNAPSHOT_MSG("INCONSISTENT", "The snapshot files are in an inconsistent state"),
    SNAPSHOT_MSG("NAMETOOLONG", "The filename is too long"),
    SNAPSHOT_MSG("NOTPATH", "The filename provided is incorrect"),
    SNAPSHOT_MSG("CASTRELFILE", "Cannot snapshot all metadata files"),
    SNAPSHOT_MSG("TEMPLATE", "The virtual machine is a template"),
    SNAPSHOT_MSG("DISKLOCKED", "One or more of the disks are busy"),
    SNAPSHOT_MSG("DUPLICATEDISK", "One of the disks in this virtual machine is already in use "
                                  "by a virtual machine or by a snapshot"),
    SNAPSHOT_MSG("ENCFILE", "Encrypted file problem"),
    SNAPSHOT_MSG("CRYPTO", "Crypto libraries problem"),
    SNAPSHOT_MSG("SHADOWCORRUPT", "The cached copy of this virtual machine has been corrupted"),
    SNAPSHOT_MSG("MASTERCORRUPT", "The master copy of this virtual machine has been corrupted"),
    SNAPSHOT_MSG("SESSCONFLICT", "This virtual machine is already in use in another session"),
    SNAPSHOT_MSG("SYNCINPROGRESS",
                 "This virtual machine is partially synchronized from an earlier session.  To "
                 "avoid corruption of this virtual machine, you must return to the earlier "
                 "session and finish the synchronization process."),
    SNAPSHOT_MSG("SHADOWWRITE", "Unable to write to the cached copy of this virtual machine"),
    SNAPSHOT_MSG("MASTERWRITE", "Unable to write to the master copy of this virtual machine"),
    SNAPSHOT_MSG("CACHECONFLICT", "This virtual machine has a cache conflict"),
    SNAPSHOT_MSG("SESSIONLOST", "The current session of this virtual machine has been "
                                "discarded. All data in this session has been lost"),
    SNAPSHOT_MSG("MASTERMISSING", "The master copy of this virtual machine can not be found"),
    SNAPSHOT_MSG("INDEPDISK", "Operation not allowed on VMs with independent disks"),
    SNAPSHOT_MSG("NOSPACE", "There is not enough available storage space to complete the "
                            "requested operation"),
    SNAPSHOT_MSG("MAXSNAPSHOTS", "Exceeded the maximum number of permitted snapshots"),
    SNAPSHOT_MSG("MINFREESPACE", "Available free space is less than configured minimum free "
                                 "space"),
};

// Catches a text added or dropped without its counterpart, but not two texts that changed places.
static_assert(sizeof snapshotErrorTexts / sizeof snapshotErrorTexts[0] == 37,
              "one text per error type");

// Both steps after the flag belong together: the disk library is started, then its tunables get
// the hook through which it creates files.
void Snapshot_Init(Bool processConfigMode)
{
    snapshotProcessConfigMode = processConfigMode;
    DiskLib_Init();
    DiskLib_Tunables()->createFileFn = SnapshotDiskLibCreateFile;
}

// Leaves the config mode flag as it is; the next Snapshot_Init sets it again.
void Snapshot_Exit(void)
{
    DiskLib_Exit();
}

SnapshotError Snapshot_LoadCachedConfig(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                        KeySafeUserRing *userRing)
{
    // The cache is open only to a process that passed TRUE to Snapshot_Init; others get INVAL
    // before anything is read.
    if (!snapshotProcessConfigMode) {
        return SnapshotMakeError(SNAPSHOTERR_INVAL, 0);
    }
    return SnapshotConfigInfoCacheRead(cfgPath, keyLocatorState, userRing);
}

void Snapshot_FreeCachedConfig(void)
{
    SnapshotConfigInfoCacheFree();
}

// Returns the text with its message id still in front, for callers that look up a translation. The
// callers here treat the string as borrowed and don't free it.
const char *Snapshot_Err2MsgString(unsigned type, int code)
{
    // The type is unsigned, so this one test also catches a negative value passed in. With 37
    // texts, type 36 is the last one accepted.
    if (type >= sizeof snapshotErrorTexts / sizeof snapshotErrorTexts[0]) {
        return MSG_MAGIC "(msg.snapshot.error.invalid)Invalid snapshot error";
    }
    // The file layer's end marker is no result of it: the code came from elsewhere.
    if (type == SNAPSHOTERR_FILEIO && code == FILEIO_ERROR_LAST) {
        return MSG_MAGIC "(msg.snapshot.error.invalid)Invalid snapshot error";
    }
    // These three types carry a code of another layer, whose own text says more than the general
    // one in the table. For the other types the code doesn't affect the text.
    switch (type) {
    case SNAPSHOTERR_FILEIO: return FileIO_MsgError((FileIOResult)code);
    case SNAPSHOTERR_DISKLIB: return DiskLib_Err2MsgString((DiskLibError)code);
    case SNAPSHOTERR_ENCFILE: return EncFile_MsgError((FileIOResult)code);
    default: return snapshotErrorTexts[type];
    }
}

// Strips the message id: the magic and "(msg.snapshot.error-MEM)Out of memory" become "Out of
// memory". The result points into the same string, so it must not be freed. A text without the
// magic or without a closing parenthesis is returned whole.
const char *Snapshot_Err2String(SnapshotError err)
{
    const char *text = Snapshot_Err2MsgString(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err));
    if (strncmp(text, MSG_MAGIC "(", MSG_MAGIC_LEN + 1) == 0) {
        const char *close = strchr(text + MSG_MAGIC_LEN, ')');
        if (close != NULL) {
            return close + 1;
        }
    }
    return text;
}

SnapshotError SnapshotMakeFileIOError(FileIOResult result)
{
    return result == FILEIO_SUCCESS ? SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0)
                                    : SnapshotMakeError(SNAPSHOTERR_FILEIO, result);
}

// One int carries two kinds of result. Values below FILEIO_ERROR_LAST are plain file results,
// including success; that marker and what lies above it belong to the encrypted-file layer and
// keep the type ENCFILE.
SnapshotError SnapshotMakeEncFileError(int result)
{
    if (result < FILEIO_ERROR_LAST) {
        return SnapshotMakeFileIOError((FileIOResult)result);
    }
    return SnapshotMakeError(SNAPSHOTERR_ENCFILE, result);
}

SnapshotError SnapshotMakeDiskLibError(uint32 diskLibError)
{
    if (DISKLIB_IS_SUCCESS(diskLibError)) {
        return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    }
    // The code is stored signed and cast back to DiskLibError when its text is wanted.
    return SnapshotMakeError(SNAPSHOTERR_DISKLIB, (int32)diskLibError);
}

// Call it only after a failure: there is no case for 0, which would come out as NOPERM. An errno
// not listed, such as EIO, also becomes NOPERM with code 0, so the number itself is not kept.
SnapshotError SnapshotMakeErrnoError(int error)
{
    switch (error) {
    case EPERM:
    case EACCES:
    case EROFS: return SnapshotMakeError(SNAPSHOTERR_FILEIO, FILEIO_NO_PERMISSION);
    case ENOENT: return SnapshotMakeError(SNAPSHOTERR_FILEIO, FILEIO_FILE_NOT_FOUND);
    case ENAMETOOLONG: return SnapshotMakeError(SNAPSHOTERR_FILEIO, FILEIO_FILE_NAME_TOO_LONG);
    // A full disk reads as a full disk, not as missing permissions.
    case ENOSPC: return SnapshotMakeError(SNAPSHOTERR_NOSPACE, 0);
    default: return SnapshotMakeError(SNAPSHOTERR_NOPERM, 0);
    }
}

// A disk error is compared by category, since its code holds more than that, while a file result
// is compared whole.
Bool SnapshotErrorIsCancel(unsigned type, int code)
{
    return (type == SNAPSHOTERR_DISKLIB && DISKLIB_ERR_CATEGORY(code) == DISKLIB_CANCELLED) ||
           (type == SNAPSHOTERR_FILEIO && code == FILEIO_CANCELLED);
}

// Meant for a lock that was not obtained. Here 0 is not success: it stands for a lock without a
// system error behind it and becomes LOCKED. No input gives a success result.
SnapshotError SnapshotLockErrorToSnapshotError(int lockError)
{
    switch (lockError) {
    case 0: return SnapshotMakeError(SNAPSHOTERR_LOCKED, 0);
    case EPERM: return SnapshotMakeError(SNAPSHOTERR_NOPERM, 0);
    case ENAMETOOLONG: return SnapshotMakeError(SNAPSHOTERR_FILEIO, FILEIO_FILE_NAME_TOO_LONG);
    default: return SnapshotMakeError(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
    }
}

Bool SnapshotProgressCallback(void *data, uint64 done, uint64 total)
{
    SnapshotProgress *p = (SnapshotProgress *)data;
    // An empty job or an empty disk counts as finished rather than dividing by zero.
    uint64 count = p->count > 0 ? (uint64)p->count : 1;
    uint64 part = total > 0 ? (100 * done) / total : 100;
    // Each step has an equal share of the job. With index 1 of count 4 and 50 of 200 done, part is
    // 25 and the result (100 + 25) / 4 = 31. The index counts from 0, so the last step ends at
    // 100.
    int percent = (int)(((uint64)p->index * 100 + part) / count);
    // The callback's answer goes back to the library unchanged.
    return p->callback(p->data, percent);
}

// Creates the file and closes it at once, leaving the disk library to open it by path. The result
// is a disk library error, not a SnapshotError.
uint32 SnapshotDiskLibCreateFile(const char *path, const char *hintPath, Bool allowExisting)
{
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    FileIOResult fr = SnapshotCreateFileIO(&fd, FILEIO_OPEN_CREATE_SAFE, FILEIO_OPEN_ACCESS_WRITE,
                                           path, 0, hintPath);
    if (fr == FILEIO_SUCCESS) {
        FileIO_Close(&fd);
        return DISKLIB_SUCCESS;
    }
    // Creation is tried first, so an existing file is touched only after EXIST and only if the
    // caller allows it.
    if (fr == FILEIO_OPEN_ERROR_EXIST && allowExisting) {
        // The disk library asks for an existing file to be emptied.
        fr = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_EMPTY);
        if (fr == FILEIO_SUCCESS) {
            FileIO_Close(&fd);
            return DISKLIB_SUCCESS;
        }
    }
    // By now fr holds the latest failure: that of the second open if one was tried, otherwise that
    // of the creation.
    return DiskLib_MakeError(DISKLIB_FILEIO, fr);
}

// Returns err unchanged, so a caller can log and return in one statement; success logs nothing.
SnapshotError SnapshotLogFailure(const char *op, SnapshotError err)
{
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("SNAPSHOT: %s failed: %s (%d)\n", op, Snapshot_Err2String(err),
            SNAPSHOT_ERROR_TYPE(err));
    }
    return err;
}
