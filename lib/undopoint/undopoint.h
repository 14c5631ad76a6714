// Undo points: the single-level snapshots of older VM configurations. Disks switched to the
// undoable mode write to redo logs; the configuration, NVRAM and screenshot are backed up
// with ".sav"; committing combines the redo logs, reverting copies the backups back.
#pragma once

#include "vm_basic_types.h"

// Declares the handle, the state query and the calls with which a caller takes, commits and
// reverts undo points, plus the helpers its two sources share. Work starts from an UndopointInfo
// that Undopoint_InitInfo builds from a configuration path. It carries the dictionary, the disk
// table and the sequence number from call to call, and is given back through Undopoint_FreeInfo.
// Calls that may merge redo logs take a progress callback, which can be NULL.
struct Dictionary;
struct KeyLocatorState;
struct KeySafeUserRing;

#define UNDOPOINT_MAX_DISKS 100
#define UNDOPOINT_FLAG_AUTOREVERT 2
#define UNDOPOINT_FLAG_PROTECTED 4

// Taking an undo point sets UNDOPOINT_UNDOABLE and committing sets UNDOPOINT_PERSISTENT; both skip
// disks in either independent mode.
enum UndopointDiskMode {
    UNDOPOINT_PERSISTENT = 1,
    UNDOPOINT_NONPERSISTENT = 2,
    UNDOPOINT_UNDOABLE = 3,
    UNDOPOINT_INDEPENDENT_PERSISTENT = 4,
    UNDOPOINT_INDEPENDENT_NONPERSISTENT = 5,
};

struct UndopointDisk {
    char *device;
    char *fileName;
    char *redoLog;  // set only when the file exists
    // Used for the disk and its redo log alike. NULL means they are opened without encryption
    // parameters.
    KeySafeUserRing *keyRing;
    int mode;
};

struct UndopointInfo {
    char *configPath;
    char *configDir;
    char *workingDir;
    Dictionary *dict;
    // Reverting accepts numbers from 1 to seqNum + 1, the highest being the point kept in the
    // ".sav" backups. Committing refuses any value but 0.
    int seqNum;
    int flags;
    UndopointDisk disks[UNDOPOINT_MAX_DISKS];
    // Entries of disks from this index on are not in use, so it must not exceed
    // UNDOPOINT_MAX_DISKS.
    int numDisks;
    KeyLocatorState *keyLocator;
};

struct UndopointStateQuery {
    uint32 what;
    int suspendState;
    Bool hasUndoData;
    Bool redoLogsComplete;
    Bool hasIndependentDisks;
    Bool autoRevert;
    char backupTime[256];
};

// Each value is a bit of its own, so several fit in one word: 0x01 | 0x10 gives 0x11.
#define UNDOPOINT_QUERY_SUSPEND 0x01
#define UNDOPOINT_QUERY_UNDODATA 0x02
#define UNDOPOINT_QUERY_REDOCOMPLETE 0x04
#define UNDOPOINT_QUERY_INDEPENDENT 0x08
#define UNDOPOINT_QUERY_AUTOREVERT 0x10
#define UNDOPOINT_QUERY_BACKUPTIME 0x20

// The percentage spans the whole commit, not one disk: with two disks the first covers 0 to 50 and
// the second 50 to 100.
typedef void (*UndopointProgressFn)(void *clientData, int percent);

void Undopoint_Init(Bool useDictionary);
UndopointInfo *Undopoint_InitInfo(const char *configPath, KeyLocatorState *keyLocator);
void Undopoint_FreeInfo(UndopointInfo *info);
char *Undopoint_GetWorkingDir(UndopointInfo *info);
int Undopoint_GetSeqNum(UndopointInfo *info);
void Undopoint_SetSeqNum(UndopointInfo *info, int n);
Bool Undopoint_IsProtected(UndopointInfo *info);
Bool Undopoint_CheckpointedOnline(UndopointInfo *info);
Bool Undopoint_HasUndoPoint(UndopointInfo *info);
Bool Undopoint_SuspendFileExists(UndopointInfo *info);
Bool Undopoint_GetList(UndopointInfo *info, int **numbers, int *count);
void Undopoint_GetState(UndopointInfo *info, UndopointStateQuery *query);
Bool Undopoint_RenameOutdatedCheckpoint(UndopointInfo *info);
int Undopoint_GetLegacyMode(UndopointInfo *info);
void Undopoint_GetLegacyFiles(UndopointInfo *info, char **checkpoint, char **configBackup,
                              char **nvramBackup, char **screenshotBackup);
Bool UndopointGetDataFileKey(UndopointInfo *info, const char *device, char **filePath,
                             char **redoLog, int *mode, KeySafeUserRing **keyRing);
Bool Undopoint_CreateOnline(UndopointInfo *info, UndopointProgressFn callback, void *clientData);
Bool Undopoint_CreateOffline(UndopointInfo *info, Bool ignored, UndopointProgressFn callback,
                             void *clientData);
// Merges the redo logs into the disks, so the current state is kept and only the way back is lost.
// count must be 1.
Bool Undopoint_Delete(UndopointInfo *info, int count, UndopointProgressFn callback,
                      void *clientData);
Bool Undopoint_Revert(UndopointInfo *info, int number);
Bool Undopoint_PrepareOffline(const char *configPath);
Bool Undopoint_MigrateLegacyModes(const char *configPath, Bool *migrated, Bool *needsUndoPoint);
Bool UndopointAlwaysTrue(void);

// Internal, shared by the two sources.
char *UndopointMakePath(UndopointInfo *info, const char *name);
char *UndopointStateFilePath(UndopointInfo *info, const char *suffix);
char *UndopointSuspendFilePath(UndopointInfo *info);
char *UndopointNumberedPath(const char *path, int n);
// The caller frees the result. The key is built from fmt, and NULL can come back when def is NULL.
char *UndopointGetString(UndopointInfo *info, const char *def, const char *fmt, ...)
    PRINTF_DECL(3, 4);
int32 UndopointGetLong(UndopointInfo *info, int32 def, const char *fmt, ...) PRINTF_DECL(3, 4);
Bool UndopointGetBool(UndopointInfo *info, Bool def, const char *fmt, ...) PRINTF_DECL(3, 4);
void UndopointSetString(UndopointInfo *info, const char *value, const char *fmt, ...)
    PRINTF_DECL(3, 4);
void UndopointSetLong(UndopointInfo *info, int32 value, const char *fmt, ...) PRINTF_DECL(3, 4);
void UndopointSetBool(UndopointInfo *info, Bool value, const char *fmt, ...) PRINTF_DECL(3, 4);
Bool UndopointWriteConfig(UndopointInfo *info);
Bool UndopointIsLegacy(UndopointInfo *info);
void UndopointSetDiskMode(UndopointInfo *info, const char *device, int mode);
Bool UndopointRedoLogsComplete(UndopointInfo *info);
Bool UndopointNumberExists(UndopointInfo *info, int n);
