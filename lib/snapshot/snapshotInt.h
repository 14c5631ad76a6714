// The snapshot library's own records and helpers: the configuration record read from a VM's
// configuration file and snapshot descriptor, the snapshot tree, the disk tree, names,
// permissions and the checkpoint glue.
#pragma once

#include "fileIO.h"
#include "snapshot.h"

struct CryptoKey;
struct Dictionary;
struct Dumper;
struct DiskLibCreateParam;
struct EncFile;
struct SnapshotDiskTree;
struct SnapshotTreeInt;

// Bounds on counts read from files; a record past them is refused.
#define SNAPSHOT_MAX_SNAPSHOTS 100000
#define SNAPSHOT_MAX_DISKS 256
#define SNAPSHOT_MAX_TIERS 64
#define SNAPSHOT_MAX_MRU 64
#define SNAPSHOT_MAX_VPLAYS 1024
#define SNAPSHOT_MAX_LIST 10000
#define SNAPSHOT_MAX_DISK_DEPTH 255

#define SNAPSHOT_LOCK_WAIT_MSEC 2500

extern Bool snapshotProcessConfigMode;

// Errors (snapshotError.cc).
SnapshotError SnapshotMakeFileIOError(FileIOResult result);
SnapshotError SnapshotMakeEncFileError(int result);
SnapshotError SnapshotMakeDiskLibError(uint32 diskLibError);
SnapshotError SnapshotMakeErrnoError(int error);
Bool SnapshotErrorIsCancel(unsigned type, int code);
SnapshotError SnapshotLockErrorToSnapshotError(int lockError);
Bool SnapshotProgressCallback(void *progress, uint64 done, uint64 total);
uint32 SnapshotDiskLibCreateFile(const char *path, const char *hintPath, Bool allowExisting);
// Logs the closing line of a failed operation and returns err.
SnapshotError SnapshotLogFailure(const char *op, SnapshotError err);

// String lists, names and permissions (snapshotNames.cc).
void SnapshotStringListAdd(SnapshotStringList **list, const char *str);
void SnapshotStringListFree(SnapshotStringList *list);
Bool SnapshotStringListContains(const SnapshotStringList *list, const char *str);
Bool SnapshotStringListRemove(SnapshotStringList **list, const char *str);
Bool SnapshotStringInList(const char *text, const char *str);
int SnapshotStringListCount(const SnapshotStringList *list);
// Util_CompareDotted of a version text with another; equal texts are told without a parse.
int SnapshotCompareVersion(const char *version, const char *other);
void SnapshotStripConfigExt(char *path);
char *SnapshotSplitExtension(char *path);
char *SnapshotMainMemName(const char *checkpointPath);
int SnapshotPermClass(const char *path);
int SnapshotCreateMode(int permClass, const char *path);
void SnapshotChmod(const char *path, int permClass, int mode);
FileIOResult SnapshotCreateFileIO(FileIODescriptor *desc, FileIOOpenAction action, int access,
                                  const char *path, int permClass, const char *refPath);

// The configuration record.
// A dict of NULL stands for one without entries: every read of it gives its default.
struct SnapshotConfigDict {
    Dictionary *dict;
    Bool dirty;
};

struct SnapshotDiskInfo {
    char *node;
    char *fileName;
    char *baseUrl;
    char *wcFileName;
    char *rcFileName;
    char *auxDeltaFileName;
    int mode;  // 0 persistent, 1 independent-persistent, 2 independent-nonpersistent
    SnapshotDiskTree *diskTreeNode;
};

struct SnapshotVPlayInfo {
    char *sessionName;
    char *fileName;
    int64 elapsedTime;
    int64 brCnt;
    int64 eip;
    int64 ecx;
};

struct SnapshotRollingTier {
    int uid;
    int interval;
    int timeSinceLast;
    uint32 unstored[2];
    int maximum;
    int baseTier;
    int baseTierInterval;
    int baseTierSnapshotCount;
    Bool recording;
    Bool replaying;
    Bool live;
    int clientFlags;
    char *displayName;
    char *description;
};

struct SnapshotReplayFile {
    char *fileName;
    int refCount;
    SnapshotReplayFile *prev;
    SnapshotReplayFile *next;
};

#define SNAPSHOT_TYPE_SCREENSHOT 3

struct SnapshotTreeInt {
    SnapshotTreeInt *parent;
    SnapshotTreeInt *nextSibling;
    SnapshotTreeInt *firstChild;
    int uid;
    char *filename;
    char *displayName;
    char *description;
    int type;
    int clientFlags;
    int numDisks;
    SnapshotDiskInfo *disks;
    int numVPlays;
    SnapshotVPlayInfo *vplays;
    uint32 createTimeLow;
    uint32 createTimeHigh;
    SnapshotStringList *clones;
    int *tiers;  // terminated by 0
    SnapshotTreeInt *iterNext;  // the stack of SnapshotTreeIntIterate
    SnapshotTreeInt *iterUnused;
};

struct SnapshotConfigInfo {
    char *cfgFilename;
    char *vmsdFilename;
    char *configVersion;
    char *snapshotVersion;
    KeyLocatorState *keyLocatorState;
    KeySafeUserRing *userRing;
    SnapshotConfigDict vmDict;
    int vmEncoding;
    SnapshotConfigDict vmsdDict;
    int openMode;
    int permClass;
    FileIODescriptor vmFd;
    FileIODescriptor vmsdFd;
    char *vmName;
    char *vmPath;
    int numRollingTiers;
    SnapshotRollingTier *rollingTiers;
    KeySafeUserRing *dataKeyRing;
    KeySafeUserRing *allDataKeys;
    Bool roamingVMEnabled;
    Bool persistReadCaches;
    char *replayFilename;
    SnapshotTreeInt *root;
    SnapshotTreeInt *currentState;
    SnapshotTreeInt *current;
    int lastUID;
    int mruCount;
    int *mru;
    char *workingDir;
    char *fileSearchPath;
    char *vmState;
    char *nvram;
    char *nvramPath;
    char *extendedConfigFile;
    char *extendedConfigPath;
    SnapshotReplayFile *replayFiles;
    int64 minFreeSpace;
    int maxSnapshots;
    Bool applianceViewEnabled;
    char *applianceCoverLogo;
    char *applianceCoverName;
    char *applianceCoverAuthor;
    char *applianceCoverVersion;
    char *applianceCoverText;
    Bool vmStateReadOnly;
    Bool needConsolidate;
    Bool templateVM;
    SnapshotStringList *cloneOf;
    char *displayName;
    SnapshotStringList *sentinels;
    char *logFileName;
    char *migrateHostLog;
    char *swapDerivedName;
    char *uuidLocation;
    CryptoKey *dataKey;
    KeySafeUserRing *ancestorDataKeys;
    char *uuidFt;
};

#define SNAPSHOT_OPEN_READ 0
#define SNAPSHOT_OPEN_LOCK_READ 1
#define SNAPSHOT_OPEN_LOCK_WRITE 2

struct SnapshotMissingFile {
    int kind;
    char *fileName;
};

// Accessors over one dictionary; the key is a format.
char *SnapshotConfigGetString(SnapshotConfigDict *d, const char *def, const char *fmt, ...)
    PRINTF_DECL(3, 4);
char *SnapshotConfigGetStringPlain(SnapshotConfigDict *d, const char *def, const char *fmt, ...)
    PRINTF_DECL(3, 4);
Bool SnapshotConfigGetBool(SnapshotConfigDict *d, Bool def, const char *fmt, ...)
    PRINTF_DECL(3, 4);
int32 SnapshotConfigGetLong(SnapshotConfigDict *d, int32 def, const char *fmt, ...)
    PRINTF_DECL(3, 4);
int64 SnapshotConfigGetInt64(SnapshotConfigDict *d, int64 def, const char *fmt, ...)
    PRINTF_DECL(3, 4);
SnapshotStringList *SnapshotConfigGetList(SnapshotConfigDict *d, const char *countKey,
                                          const char *elementKey);
void SnapshotConfigSetString(const char *value, SnapshotConfigDict *d, const char *def,
                             const char *fmt, ...) PRINTF_DECL(4, 5);
void SnapshotConfigSetStringPlain(const char *value, SnapshotConfigDict *d, const char *def,
                                  const char *fmt, ...) PRINTF_DECL(4, 5);
void SnapshotConfigSetBool(Bool value, SnapshotConfigDict *d, Bool def, const char *fmt, ...)
    PRINTF_DECL(4, 5);
void SnapshotConfigSetLong(int32 value, SnapshotConfigDict *d, int32 def, const char *fmt, ...)
    PRINTF_DECL(4, 5);
void SnapshotConfigSetInt64(int64 value, SnapshotConfigDict *d, int64 def, const char *fmt, ...)
    PRINTF_DECL(4, 5);
void SnapshotConfigSetList(const SnapshotStringList *list, SnapshotConfigDict *d,
                           const char *countKey, const char *elementKey);

// Reading, writing and freeing the record (snapshotConfigInfo.cc).
SnapshotError SnapshotConfigInfoRead(const char *path, KeyLocatorState *keyLocatorState,
                                     KeySafeUserRing *userRing, Bool processConfigMode,
                                     int openMode, SnapshotConfigInfo **info);
SnapshotError SnapshotConfigInfoReadAndExpandEx(const char *path, KeyLocatorState *keyLocatorState,
                                                KeySafeUserRing *userRing, Bool processConfigMode,
                                                Bool tolerateMissing, int openMode,
                                                SnapshotConfigInfo **info);
SnapshotError SnapshotConfigInfoReadAndExpand(const char *path, KeyLocatorState *keyLocatorState,
                                              KeySafeUserRing *userRing, int openMode,
                                              SnapshotConfigInfo **info);
SnapshotError SnapshotConfigInfoCacheRead(const char *path, KeyLocatorState *keyLocatorState,
                                          KeySafeUserRing *userRing);
void SnapshotConfigInfoCacheFree(void);
void SnapshotConfigInfoFree(SnapshotConfigInfo *info);
SnapshotError SnapshotConfigInfoReadFromDictionaries(SnapshotConfigDict *vmDict,
                                                     SnapshotConfigDict *vmsdDict, int openMode,
                                                     SnapshotConfigInfo *info);
void SnapshotConfigInfoWriteToDict(SnapshotConfigInfo *info, SnapshotConfigDict *vm,
                                   SnapshotConfigDict *vmsd);
SnapshotError SnapshotConfigWrite(SnapshotConfigInfo *info);
SnapshotError SnapshotConfigInfoWrite(SnapshotConfigInfo *info);
SnapshotError SnapshotConfigInfoCopySettings(SnapshotConfigInfo *src, SnapshotConfigInfo *dst);
SnapshotError SnapshotConfigInfoWriteToBuffers(SnapshotConfigInfo *info, char **vmText,
                                               size_t *vmLen, char **vmsdText, size_t *vmsdLen);
SnapshotError SnapshotConfigInfoReadFromBuffers(const char *vmText, const char *vmsdText,
                                                SnapshotConfigInfo **info);
// The data key, the ancestor keys and the ring of all of them, from the VM configuration.
SnapshotError SnapshotConfigInfoReadDataKeys(SnapshotConfigInfo *info, const char *name,
                                             const char *allKeysAddFailure);
// Calls back with every extent file of a single-link disk.
SnapshotError SnapshotEnumExtentFiles(const char *diskPath, KeySafeUserRing *ring,
                                      void (*callback)(void *data, const char *extentFile),
                                      void *data);
SnapshotError SnapshotConfigInfoExpand(SnapshotConfigInfo *info, Bool tolerateMissing);
SnapshotError SnapshotConfigInfoExpandVM(SnapshotConfigInfo *info);
SnapshotError SnapshotConfigInfoExpandDisks(SnapshotConfigInfo *info, Bool tolerateMissing,
                                            SnapshotMissingFile *report);
SnapshotError SnapshotConfigGenNewDataKeys(SnapshotConfigInfo *info);
Bool SnapshotFindFile(SnapshotConfigInfo *info, const char *name, char **found);

// Frees a record at the end of a scope.
struct SnapshotInfoHolder {
    SnapshotConfigInfo *info = NULL;
    ~SnapshotInfoHolder() { SnapshotConfigInfoFree(info); }
    void reset()
    {
        SnapshotConfigInfoFree(info);
        info = NULL;
    }
};

// Reads the VM in open mode 2 (expanded), runs change on the record and writes it back when
// change succeeds; the failure is logged under op.
template <typename Change>
SnapshotError SnapshotUpdateConfig(const char *op, const char *cfgPath,
                                   KeyLocatorState *keyLocatorState, KeySafeUserRing *userRing,
                                   Change change)
{
    SnapshotConfigInfo *info = NULL;
    SnapshotError err = cfgPath == NULL ? SnapshotMakeError(SNAPSHOTERR_INVAL, 0)
                                        : SnapshotConfigInfoReadAndExpand(
                                              cfgPath, keyLocatorState, userRing,
                                              SNAPSHOT_OPEN_LOCK_WRITE, &info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = change(info);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoWrite(info);
    }
    SnapshotConfigInfoFree(info);
    return SnapshotLogFailure(op, err);
}

// The snapshot tree (snapshotTree.cc).
typedef SnapshotError (*SnapshotTreeIntIterateFn)(SnapshotTreeInt *node, void *data);
SnapshotTreeInt *SnapshotTreeIntNew(void);
SnapshotTreeInt *SnapshotTreeIntAddChild(SnapshotTreeInt *parent);
void SnapshotTreeIntRemove(SnapshotTreeInt *node);
SnapshotTreeInt *SnapshotTreeIntFind(SnapshotTreeInt *root, int uid);
void SnapshotTreeIntFree(SnapshotTreeInt *node);
SnapshotError SnapshotTreeIntIterate(SnapshotTreeInt *root, SnapshotTreeIntIterateFn fn,
                                     void *data);
SnapshotReplayFile *SnapshotConfigFindReplayFile(SnapshotConfigInfo *info, const char *fileName);
// One more snapshot shares the replay log fileName.
void SnapshotConfigCountReplayFile(SnapshotConfigInfo *info, const char *fileName);
void SnapshotDiskInfoFreeArray(SnapshotDiskInfo *disks, int count);

// Utilities (snapshotUtil.cc).
void SnapshotDeleteFile(SnapshotConfigInfo *info, const char *name);
void SnapshotDeleteDirectoryTree(SnapshotConfigInfo *info, const char *name);
int SnapshotCreateFile(SnapshotConfigInfo *info, Bool noKey, const char *path,
                       FileIOOpenAction action, EncFile **encFile);
SnapshotError SnapshotGetFileData(const char *path, CryptoKey *key, Bool noKey, void **data,
                                  uint64 *length);
SnapshotError SnapshotSetFileData(SnapshotConfigInfo *info, const char *path, Bool noKey,
                                  const void *data, uint64 length);
SnapshotError SnapshotGetDictData(const char *path, KeyLocatorState *keyLocatorState,
                                  KeySafeUserRing *userRing, char **text, size_t *length);
SnapshotError SnapshotSetDictData(SnapshotConfigInfo *info, const char *path, const char *text,
                                  size_t length);
void *SnapshotDumperOpenFromInfo(Dumper *dumper, const char *path, Bool forWrite, int access,
                                 void *info);
void *SnapshotDumperSetEncFile(Dumper *dumper, EncFile *encFile);
EncFile *SnapshotDumperGetEncFile(Dumper *dumper);
Bool Snapshot_RUXDumperOpen(const char *cfgPath, KeyLocatorState *keyLocatorState,
                            KeySafeUserRing *userRing, const char *path, Bool truncate,
                            Dumper *dumper);
Bool SnapshotDumperItem(Dumper *dumper, Bool forWrite, const char *name, void **data,
                        uint64 *length, uint64 padLength, int32 index1);
Bool SnapshotDumperReplaceItem(Dumper *dumper, const char *name, const void *data,
                               uint64 length);
Bool SnapshotDumperInt32IO(Dumper *dumper, Bool forWrite, const char *name, int32 *value);

// The disk tree (snapshotDiskTree.cc).
struct SnapshotDiskTree {
    SnapshotDiskTree *parent;
    SnapshotDiskTree *nextSibling;
    SnapshotDiskTree *firstChild;
    char *fileName;
    Bool isCacheLayer;
    Bool removableBase;
    Bool deletable;
    SnapshotTreeInt *owner;
};

struct SnapshotDiskTreeOptions {
    Bool skipIndependent;
    Bool checkSentinels;
    Bool skipRemoteParents;
    Bool openCurrentWritable;
    Bool tolerateMissing;
    SnapshotMissingFile *report;
    // A missing parent found by its base name is written into the child only when set (write
    // operations); queries resolve it in memory.
    Bool repairParentHints;
};

typedef SnapshotError (*SnapshotDiskTreeIterateFn)(SnapshotDiskTree *node, void *data);
SnapshotError SnapshotDiskTreeBuildEx(SnapshotConfigInfo *info,
                                      const SnapshotDiskTreeOptions *options,
                                      SnapshotDiskTree **tree);
SnapshotError SnapshotDiskTreeBuild(SnapshotConfigInfo *info, SnapshotDiskTree **tree);
void SnapshotDiskTreeFree(SnapshotDiskTree *tree);
SnapshotDiskTree *SnapshotDiskTreeFind(SnapshotDiskTree *tree, const char *path);
SnapshotError SnapshotDiskTreeIterate(SnapshotDiskTree *tree, SnapshotDiskTreeIterateFn fn,
                                      void *data);
SnapshotDiskTree *SnapshotDiskTreeAddChild(SnapshotDiskTree *parent);
void SnapshotDiskTreePrint(SnapshotDiskTree *tree);
