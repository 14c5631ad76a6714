// The snapshot library: snapshots of a VM that is not running, named by the path of its
// configuration file. Every operation returns a SnapshotError; names come back in
// SnapshotStringLists that the caller frees with Snapshot_FreeStringList.
#pragma once

#include "vm_basic_types.h"

struct EncFile;
struct KeyLocatorState;
struct KeySafeUserRing;

// Low half: the error type below; high half: the file-layer, disk-library or encrypted-file
// code behind FILEIO, DISKLIB and ENCFILE.
typedef uint64 SnapshotError;

enum {
    SNAPSHOTERR_SUCCESS = 0,
    SNAPSHOTERR_INVAL = 1,
    SNAPSHOTERR_MEM = 2,
    SNAPSHOTERR_FILEIO = 3,
    SNAPSHOTERR_DUMPER = 4,
    SNAPSHOTERR_DISKLIB = 5,
    SNAPSHOTERR_DICTIONARY = 6,
    SNAPSHOTERR_NOTFOUND = 7,
    SNAPSHOTERR_EXISTS = 8,
    SNAPSHOTERR_VERSION = 9,
    SNAPSHOTERR_NOPERM = 10,
    SNAPSHOTERR_CONFIG = 11,
    SNAPSHOTERR_NOCHANGE = 12,
    SNAPSHOTERR_CHECKPOINT = 13,
    SNAPSHOTERR_LOCKED = 14,
    SNAPSHOTERR_INCONSISTENT = 15,
    SNAPSHOTERR_NAMETOOLONG = 16,
    SNAPSHOTERR_NOTPATH = 17,
    SNAPSHOTERR_CASTRELFILE = 18,
    SNAPSHOTERR_TEMPLATE = 19,
    SNAPSHOTERR_DISKLOCKED = 20,
    SNAPSHOTERR_DUPLICATEDISK = 21,
    SNAPSHOTERR_ENCFILE = 22,
    SNAPSHOTERR_CRYPTO = 23,
    SNAPSHOTERR_SHADOWCORRUPT = 24,
    SNAPSHOTERR_MASTERCORRUPT = 25,
    SNAPSHOTERR_SESSCONFLICT = 26,
    SNAPSHOTERR_SYNCINPROGRESS = 27,
    SNAPSHOTERR_SHADOWWRITE = 28,
    SNAPSHOTERR_MASTERWRITE = 29,
    SNAPSHOTERR_CACHECONFLICT = 30,
    SNAPSHOTERR_SESSIONLOST = 31,
    SNAPSHOTERR_MASTERMISSING = 32,
    SNAPSHOTERR_INDEPDISK = 33,
    SNAPSHOTERR_NOSPACE = 34,
    SNAPSHOTERR_MAXSNAPSHOTS = 35,
    SNAPSHOTERR_MINFREESPACE = 36,
};

#define SNAPSHOT_ERROR_TYPE(err) ((uint32)((err) & 0xffffffffu))
#define SNAPSHOT_ERROR_CODE(err) ((int32)((err) >> 32))
#define SNAPSHOT_IS_SUCCESS(err) (SNAPSHOT_ERROR_TYPE(err) == SNAPSHOTERR_SUCCESS)

static inline SnapshotError SnapshotMakeError(uint32 type, int32 code)
{
    return (SnapshotError)type | (SnapshotError)(uint32)code << 32;
}

// A singly linked list of owned strings; an empty list is NULL.
struct SnapshotStringList {
    char *str;
    SnapshotStringList *next;
};

// The argument of a progress callback during long disk operations.
struct SnapshotProgress {
    Bool (*callback)(void *data, int percent);
    void *data;
    int count;  // disk operations in the whole job
    int index;  // the one under way, zero-based
};

void Snapshot_Init(Bool processConfigMode);
void Snapshot_Exit(void);
SnapshotError Snapshot_LoadCachedConfig(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                        KeySafeUserRing *userRing);
void Snapshot_FreeCachedConfig(void);
// A file of the VM created by its VM process (processConfigMode), encrypted with the VM's data
// key when its configuration is encrypted.
SnapshotError Snapshot_RUXEncFileCreate(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                        KeySafeUserRing *userRing, const char *path, Bool truncate,
                                        EncFile **encFile);

const char *Snapshot_Err2MsgString(unsigned type, int code);
const char *Snapshot_Err2String(SnapshotError err);

void Snapshot_FreeStringList(SnapshotStringList *list);
void Snapshot_AppendStringList(SnapshotStringList *src, SnapshotStringList **dst);
char *Snapshot_MakeFullPath(const char *dir, const char *baseDir, const char *name);

SnapshotError Snapshot_ListSnapshotFiles(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing, int uid,
                                         SnapshotStringList **list, int *count);
SnapshotError Snapshot_ListSnapshotFilesFromBuffers(const char *vmText, const char *vmsdText,
                                                    int uid, SnapshotStringList **list,
                                                    int *count);
SnapshotError Snapshot_ListConfigFiles(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing, SnapshotStringList **list,
                                       int *count);
SnapshotError Snapshot_ListSuspendFiles(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                        KeySafeUserRing *userRing, SnapshotStringList **list,
                                        int *count);
SnapshotError Snapshot_ListLogFiles(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                    KeySafeUserRing *userRing, SnapshotStringList **list,
                                    int *count);
