// The virtual disk library: its result values, process-wide state, tunables and create
// types, open flags, and the shared naming and progress routines.
#pragma once

#include "aioMgr.h"
#include "vm_basic_types.h"

// Category in bits 0-7; the wrapped layer's code above it.
typedef uint32 DiskLibError;

enum {
    DISKLIB_SUCCESS = 0,
    DISKLIB_INVAL = 1,
    DISKLIB_NOINIT = 2,
    DISKLIB_ASYNC = 3,
    DISKLIB_NOIO = 4,
    DISKLIB_PARTIALCHAIN = 5,
    DISKLIB_RDONLY = 6,
    DISKLIB_IOMGR = 7,
    DISKLIB_FILEIO = 8,
    DISKLIB_SYSTEM = 9,
    DISKLIB_CRYPTO = 10,
    DISKLIB_KEYSAFE = 11,
    DISKLIB_TOOBIGFORFS = 12,
    DISKLIB_NOSPACE = 13,
    DISKLIB_NEEDSREPAIR = 14,
    DISKLIB_INVALIDDISK = 15,
    DISKLIB_PERMISSIONS = 16,
    DISKLIB_OUTOFRANGE = 17,
    DISKLIB_CID_MISMATCH = 18,
    DISKLIB_CANTSHRINK = 19,
    DISKLIB_INVALIDDEVICE = 20,
    DISKLIB_PARTMISMATCH = 21,
    DISKLIB_UNSUPPORTEDDISKVERSION = 22,
    DISKLIB_OPENPARENT = 23,
    DISKLIB_NOTSUPPORTED = 24,
    DISKLIB_FILENOTFOUND = 25,
    DISKLIB_NEEDKEY = 26,
    DISKLIB_NOKEYOVERRIDE = 27,
    DISKLIB_NOTENCRYPTED = 28,
    DISKLIB_NOKEY = 29,
    DISKLIB_INVALIDPARTITIONTABLE = 30,
    DISKLIB_NOTNORMAL = 31,
    DISKLIB_NOTENCDESC = 32,
    DISKLIB_CANCELLED = 33,
    DISKLIB_NBD = 34,
    DISKLIB_NOTZELDRA = 35,
    DISKLIB_BLKLSTDEPRECATED = 36,
    DISKLIB_RAWTOOBIG = 37,
    DISKLIB_FILENOPERMISSION = 38,
    DISKLIB_FILEEXISTS = 39,
    DISKLIB_TOOMANYOPENFILES = 40,
    DISKLIB_TOOMANYREDO = 41,
    DISKLIB_RAWTOOSMALL = 42,
    DISKLIB_INVALIDCHAIN = 43,
    DISKLIB_THIRDPARTY = 44,
    DISKLIB_NAMETOOLONG = 45,
    DISKLIB_CMPRDONLY = 46,
    DISKLIB_CANTCMP = 47,
    DISKLIB_CMPUNSUP = 48,
    DISKLIB_INVALIDMULTIWRITER = 49,
    DISKLIB_GENFILE = 50,
    DISKLIB_INVCHILDGEN = 51,
    DISKLIB_INVGENATTACH = 52,
    DISKLIB_INVGENCREATE = 53,
    DISKLIB_INVGENCREATEOPENCHAIN = 54,
    DISKLIB_UPDATEGEN = 55,
    DISKLIB_ZLIB = 56,
    DISKLIB_UNSUPPORTEDFEATURE = 57,
    DISKLIB_NOPERMISSION = 58,
    DISKLIB_MARKEDASNODELETE = 59,
    DISKLIB_CHANGETRACK = 60,
    DISKLIB_ENCODING = 61,
    DISKLIB_PLUGIN = 62,
    DISKLIB_NODEVICE = 63,
    DISKLIB_UNSUPPORTEDDEVICE = 64,
    DISKLIB_NUM_CATEGORIES = 65,
};

#define DISKLIB_ERR_CATEGORY(err) ((err)&0xFF)
#define DISKLIB_IS_SUCCESS(err) (DISKLIB_ERR_CATEGORY(err) == DISKLIB_SUCCESS)

// Every failure is built here; categories 7, 8, 9 and 34 convert their code first.
DiskLibError DiskLib_MakeError(uint32 category, uint32 code);
DiskLibError DiskLibMakeErrorFromAIO(AIOMgrResult result);
// A generic file error (2) reads the calling thread's errno: convert before anything else
// can change it.
DiskLibError DiskLibMakeErrorFromFileIO(int fileIOResult);
DiskLibError DiskLibMakeErrorFromErrno(int error);
DiskLibError DiskLibMakeErrorFromNBD(uint32 code);
DiskLibError DiskLibMakeErrorFromChangeTracker(uint32 code);
DiskLibError DiskLibMakeErrorFromPlugin(uint64 error);

// Constant texts: with the catalogue id, without it, and the category's symbolic name.
const char *DiskLib_Err2MsgString(DiskLibError err);
const char *DiskLib_Err2String(DiskLibError err);
const char *DiskLib_ErrName(DiskLibError err);

// Texts of the lower layers that the messages name.
const char *NBD_Err2MsgString(uint32 code);
const char *ChangeTracker_Err2String(uint32 code);

// Reference-counted start-up and shut-down; the last exit closes every disk still open.
Bool DiskLib_Init(void);
void DiskLib_Exit(void);
Bool DiskLib_IsInitialized(void);

// New files' permissions (DiskLibTunables.createFileMode); a client may install a routine.
typedef DiskLibError (*DiskLibCreateFileFn)(const char *path, const char *hintPath, Bool overwrite);
enum {
    DISKLIB_CREATEFILE_LEGACY = 0,       // 0600
    DISKLIB_CREATEFILE_POSIX_UMASK = 1,  // 0666 less the umask
    DISKLIB_CREATEFILE_POSIX_CLONE = 2,  // the hint file's bits within 0666
};

struct DiskLibTunables {
    uint64 flatAllocWriteSize;
    uint64 createSpaceSafetyMargin;
    uint64 defaultEmbeddedDescSize;
    uint64 twoGBSparseExtentSize;
    uint64 twoGBFlatExtentSize;
    int32 defaultGTEsPerGT;
    int32 gtCacheMode;
    int32 gtCacheSize;
    const char *simpleAioMgr;
    const char *unbufAioMgr;
    const char *httpAioMgr;
    const char *tmpShrinkDefragExtension;
    const char *tmpDirectory;
    Bool diskLocking;
    Bool redundantGrainMetadata;
    Bool disableSparseChecker;
    Bool ignorePermissions;
    int32 traceLevel;
    int32 dataCachePageSize;
    int32 dataCacheMinReadAheadSize;
    int32 dataCacheMaxReadAheadSize;
    int32 dataCacheMaxSeqRA;
    int32 dataCacheMaxRABusyCnt;
    int32 dataCacheUseExtraRA;
    int32 dataCacheSeqThreshold;
    uint64 dataCacheMaxSize;
    int32 dataCacheUpdateFrequency;
    int32 bufferedMigrate;
    int32 gtWritePolicy;
    int32 rgtWritePolicy;
    int32 maxChangesBeforeFlush;
    int32 bigJobGTWritePolicy;
    int32 bigJobRGTWritePolicy;
    int32 bigJobMaxChangesBeforeFlush;
    int32 bigJobMaxDirtyGTEs;
    Bool grainCoalescing;
    int32 maxNumGrainsCoalesced;
    int32 sparseRFPWriteSizeThreshold;
    int32 copyBufferSectors;
    const char *defaultCipher;
    int32 sparseSplitStress;
    Bool legacyCheckerTolerateHoles;
    int32 redoGrainSize;
    Bool sparseOpenForceCheck;
    Bool sparseMaxFileSizeCheck;
    int32 combineSize;
    uint64 sparsePreallocSectors;
    int createFileMode;                // DISKLIB_CREATEFILE_*, unless createFileFn is set
    DiskLibCreateFileFn createFileFn;  // a client's routine; wins over createFileMode
};

// The live tunables; changed only between DiskLib_Init and the first open.
DiskLibTunables *DiskLib_Tunables(void);
// Applies the configuration text of "diskLib.createFileFunc"; other texts change nothing.
Bool DiskLib_SetCreateFileFunc(const char *text);

// Create types; 0 is none and 25 unknown.
enum {
    DISKLIB_CREATETYPE_NONE = 0,
    DISKLIB_CREATETYPE_CUSTOM = 1,
    DISKLIB_CREATETYPE_MONOLITHIC_SPARSE = 2,
    DISKLIB_CREATETYPE_MONOLITHIC_FLAT = 3,
    DISKLIB_CREATETYPE_LEGACY_SPARSE = 4,
    DISKLIB_CREATETYPE_LEGACY_PLAIN = 5,
    DISKLIB_CREATETYPE_LEGACY_SAFE_RAW = 6,
    DISKLIB_CREATETYPE_2GBMAX_SPARSE = 7,
    DISKLIB_CREATETYPE_2GBMAX_FLAT = 8,
    DISKLIB_CREATETYPE_FULL_DEVICE = 9,
    DISKLIB_CREATETYPE_PARTITIONED_DEVICE = 10,
    DISKLIB_CREATETYPE_ZELDRA = 11,
    DISKLIB_CREATETYPE_ZELDRA_SPARSE = 12,
    DISKLIB_CREATETYPE_ZELDRA_LEGACY = 13,
    DISKLIB_CREATETYPE_ZELDRA_LEGACY_SPARSE = 14,
    DISKLIB_CREATETYPE_ZELDRA_UNNAMED = 15,
    DISKLIB_CREATETYPE_ZELDRA_RDM = 16,
    DISKLIB_CREATETYPE_ZELDRA_RDMP = 17,
    DISKLIB_CREATETYPE_ZELDRA_FLAT_DELTA = 18,
    DISKLIB_CREATETYPE_ZELDRA_RAW = 19,
    DISKLIB_CREATETYPE_VPC_FLAT = 20,
    DISKLIB_CREATETYPE_VPC_SPARSE = 21,
    DISKLIB_CREATETYPE_STREAM_OPTIMIZED = 22,
    DISKLIB_CREATETYPE_PARALLELS = 23,
    DISKLIB_CREATETYPE_PLUGIN = 24,
    DISKLIB_CREATETYPE_UNKNOWN = 25,
};

int DiskLib_CreateTypeFromName(const char *name);
char *DiskLib_CreateTypeName(int createType);  // caller frees; NULL for rows without a name

// Open flags of DiskLib_Open.
#define DISKLIB_OPEN_NO_IO 0x1
#define DISKLIB_OPEN_PARENTS 0x2
#define DISKLIB_OPEN_READ_ONLY 0x4
#define DISKLIB_OPEN_LOCK 0x8
#define DISKLIB_OPEN_BUFFERED 0x10
#define DISKLIB_OPEN_NO_HOST_CACHE 0x20
#define DISKLIB_OPEN_PARENTS_SAME_ACCESS 0x40
#define DISKLIB_OPEN_READ_CACHE_LINK 0x80
#define DISKLIB_OPEN_NO_CONTENT_ID_UPDATE 0x200
#define DISKLIB_OPEN_PROBE 0x1000000
#define DISKLIB_OPEN_RESERVED_MASK 0xFF000000u

// The last file that failed to open; caller frees; NULL when none.
char *DiskLib_GetFailedFileName(void);

// "file:nbdssl:nbd" and the names of the registered plug-ins; caller frees.
char *DiskLib_ListTransportModes(void);
// Registers the plug-ins of a library the caller loaded; it stays loaded only when one
// registered.
DiskLibError DiskLib_PluginLoadLibrary(void *library);
// Loads a plug-in library, or every library in a folder (success whatever each load gave).
DiskLibError DiskLib_PluginLoad(const char *path);

// Open disks: a chain of links behind a handle.
struct DiskLibHandleInt;
typedef DiskLibHandleInt *DiskHandle;
struct DiskLibEncryptionParams;
typedef void (*DiskLibCompletionCB)(void *data, DiskLibError result);

DiskLibError DiskLib_Open(const char *path, uint32 openFlags,
                          const DiskLibEncryptionParams *encryption, DiskHandle *handle);
DiskLibError DiskLib_Close(DiskHandle handle);
// Puts the open parent below the open child; the parent handle ends on success.
DiskLibError DiskLib_Attach(DiskHandle parent, DiskHandle child);
// Points the child disk at a new parent file; the recorded parent content ID stays.
DiskLibError DiskLib_Reparent(const char *childPath, const char *parentPath,
                              const DiskLibEncryptionParams *encryption);
Bool DiskLib_IsValidDisk(const char *path);
Bool DiskLib_BlockTrackIsActive(DiskHandle handle);
// Sector I/O: synchronous without a callback, else ASYNC and the callback reports.
DiskLibError DiskLib_Read(DiskHandle handle, uint64 startSector, uint64 numSectors, void *buf,
                          DiskLibCompletionCB cb, void *cbData);
DiskLibError DiskLib_Write(DiskHandle handle, uint64 startSector, uint64 numSectors,
                           const void *buf, DiskLibCompletionCB cb, void *cbData);
void DiskLib_Poll(void);
// Number of links of the open disk; 0 for an invalid handle.
int DiskLib_NumLinks(DiskHandle handle);
// The disk database through the chain; the value is newly allocated or NULL.
DiskLibError DiskLib_DBGet(DiskHandle handle, const char *key, char **value);
DiskLibError DiskLib_DBSet(DiskHandle handle, const char *key, const char *value);

// Long operations on an open disk. Links are numbered from the top (0 = the opened disk);
// a combine names links [offset, offset + count). Upward, the oldest of them receives the
// others; downward, the youngest. Without callbacks a combine is synchronous; with both a
// completion and a next-chunk callback it runs in steps driven by DiskLib_CombineNextChunk.
typedef Bool (*DiskLibProgressFunc)(void *data, uint64 done, uint64 total);
struct KeySafeUserRing;
DiskLibError DiskLib_Combine(DiskHandle handle, uint32 linkOffset, uint32 numLinks,
                             DiskLibProgressFunc progressFn, void *progressData);
DiskLibError DiskLib_CombineEx(DiskHandle handle, uint32 linkOffset, uint32 numLinks,
                               DiskLibProgressFunc progressFn, void *progressData,
                               DiskLibCompletionCB done, void *doneData,
                               DiskLibCompletionCB nextChunk, void *nextData);
DiskLibError DiskLib_CombineDownward(DiskHandle handle, uint32 linkOffset, uint32 numLinks,
                                     DiskLibProgressFunc progressFn, void *progressData,
                                     DiskLibCompletionCB done, void *doneData,
                                     DiskLibCompletionCB nextChunk, void *nextData);
DiskLibError DiskLib_CombineWithReadCache(DiskHandle handle, uint32 linkOffset, uint32 numLinks,
                                          DiskLibProgressFunc progressFn, void *progressData,
                                          DiskLibCompletionCB done, void *doneData,
                                          DiskLibCompletionCB nextChunk, void *nextData,
                                          Bool readCache);
DiskLibError DiskLibCombineInt(DiskHandle handle, uint32 linkOffset, uint32 numLinks,
                               DiskLibProgressFunc progressFn, void *progressData,
                               DiskLibCompletionCB done, void *doneData,
                               DiskLibCompletionCB nextChunk, void *nextData,
                               Bool updateReadCache, Bool readCache, Bool downward);
DiskLibError DiskLib_CombineNextChunk(DiskHandle handle);
DiskLibError DiskLib_CombineCancel(DiskHandle handle);
// Extra bytes the destination's file system must hold; numLinks 0 stands for all links.
DiskLibError DiskLib_SpaceNeededForCombine(DiskHandle handle, uint32 linkOffset, uint32 numLinks,
                                           Bool downward, uint64 *need);
// Shrink modes: 0 and 2 copy the extent into a new file, 1 compacts it in place.
DiskLibError DiskLib_Shrink(DiskHandle handle, DiskLibProgressFunc progressFn, void *progressData,
                            DiskLibCompletionCB done, void *doneData, int32 shrinkMode);
DiskLibError DiskLib_Defragment(DiskHandle handle, DiskLibProgressFunc progressFn,
                                void *progressData);
DiskLibError DiskLib_GetFragmentation(DiskHandle handle, uint32 *percent);
DiskLibError DiskLib_Rekey(DiskHandle handle, KeySafeUserRing *ring);
// 0 normal and 1 long-job write policies; 3 raises and 2 lowers the I/O access hint.
DiskLibError DiskLib_SetAccessMode(DiskHandle handle, uint32 mode);

// Change tracking on open disks. A state names a point in the tracker's history; two states
// compare only when their change UUIDs are equal. Tracker failures come back as CHANGETRACK
// with the tracker's code.
struct ChangeTrackerChangeSet;
struct DiskLibBlockTrackState {
    char changeUUID[48];
    uint64 epoch;
    DiskLibError status;  // a failure here makes the calls on an open epoch refuse the state
};
struct DiskLibChangeInfo {
    char fromUUID[48];
    uint64 fromEpoch;
    char toUUID[48];
    uint64 toEpoch;
    uint64 accumulatedSectors;
    uint64 changedSectors;
    ChangeTrackerChangeSet *changeMap;  // owned
};
struct DiskLibBlockTrackArea {
    uint64 start;   // sectors
    uint64 length;  // sectors
};
// blockSize 0 lets the tracker choose; without persistent the tracking lives in memory.
DiskLibError DiskLib_BlockTrackEnable(DiskHandle handle, uint64 blockSize, Bool persistent);
DiskLibError DiskLib_BlockTrackDisable(DiskHandle handle);
DiskLibError DiskLib_BlockTrackGetState(DiskHandle handle, DiskLibBlockTrackState *state);
DiskLibError DiskLib_BlockTrackQueryChanges(DiskHandle handle, const DiskLibBlockTrackState *from,
                                            const DiskLibBlockTrackState *to,
                                            DiskLibChangeInfo **info);
DiskLibError DiskLib_BlockTrackOpenEpoch(DiskHandle handle, DiskLibBlockTrackState **state);
DiskLibError DiskLib_BlockTrackGetEpochChanges(DiskHandle handle, DiskLibBlockTrackState *state,
                                               DiskLibChangeInfo **info);
// Frees the state.
DiskLibError DiskLib_BlockTrackCloseEpoch(DiskHandle handle, DiskLibBlockTrackState *state);
DiskLibError DiskLib_BlockTrackGetChangedAreas(const DiskLibChangeInfo *info, uint64 start,
                                               uint32 maxAreas, DiskLibBlockTrackArea *areas,
                                               uint32 *numAreas, uint64 *covered);
DiskLibError DiskLib_BlockTrackMarkAreas(DiskLibChangeInfo *info,
                                         const DiskLibBlockTrackArea *areas, uint32 numAreas,
                                         Bool value);
void DiskLib_FreeChangeInfo(DiskLibChangeInfo *info);

// A disk's files as one unit, named by the path of its descriptor.
struct DiskChainCheckResult;
struct DiskLibCheckResult {
    Bool needsRepair;
    Bool unrepairable;
    // What the extent checkers found, over every extent of the chain.
    Bool corruption;
    Bool headerUnusable;
    uint64 sectorsAffected;
    uint32 extentsWithFindings;
    uint32 linksWithFindings;
    DiskChainCheckResult *results;  // owned; one node per link, top first
};
typedef void (*DiskLibEnumExtentFn)(void *data, const char *fileName, int32 numExtents,
                                    int32 index);
// FILEEXISTS for the first of paths that exists.
DiskLibError DiskLibCheckFilesAbsent(int count, const char *const *paths);
DiskLibError DiskLib_Rename(const char *src, const char *dst, KeySafeUserRing *ring);
// Refused with MARKEDASNODELETE when the disk database says "deletable" = "false".
DiskLibError DiskLib_Unlink(const char *path, KeySafeUserRing *ring);
DiskLibError DiskLib_EnumExtentFiles(const char *path, KeySafeUserRing *ring,
                                     DiskLibEnumExtentFn callback, void *data);
// Whether the disk and every extent file its descriptor names lie in folder (File_HoldsPath):
// only then does deleting the disk stay inside it.
Bool DiskLib_FilesInFolder(const char *path, KeySafeUserRing *ring, const char *folder);
// Gives a base disk the identifier uuid (NULL: a new one) unless it has one and !overwrite.
DiskLibError DiskLib_AddUUID(const char *path, const char *uuid, Bool overwrite);
DiskLibError DiskLib_Check(const char *path, KeySafeUserRing *ring, DiskLibCheckResult **result);
DiskLibError DiskLib_Repair(const char *path, KeySafeUserRing *ring, DiskLibCheckResult *result);
DiskLibError DiskLib_FreeCheckResult(DiskLibCheckResult *result);
DiskLibError DiskLib_HasSparseLink(DiskHandle handle, Bool *hasSparse);
// Facts of an open disk (the top link is the named disk, the bottom link the last one
// opened below it), their write-back, and the creation of disks and child disks.
struct DiskLibPartitionList;
struct DiskLibCreateParam;
struct CryptoCipher;
typedef Bool (*DiskLibProgressFunc)(void *data, uint64 done, uint64 total);

struct DiskLibInfo {
    uint64 capacity;  // sectors, of the top link
    int32 createType;  // of the bottom link
    Bool encodingInHeader;
    int32 encoding;
    char *parentFileNameHint;  // of the bottom link; NULL for a complete chain
    char **linkFileNames;      // absolute descriptor paths, top first
    uint32 contentID;
    uint32 parentContentID;  // of the bottom link; 0xffffffff: no parent
    Bool isNativeSnapshot;
    int32 keyID;
    int32 numLinks;
    uint64 hostBytes;
    Bool contentUnchanged;
    DiskLibPartitionList *partitions;  // partitionedDevice disks, when asked for
    char *devicePath;
    char *reserved;  // freed with the record; nothing fills it
    uint32 openFlags;
    const CryptoCipher *cipher;  // borrowed
    int32 extentAux1;
    int32 extentAux2;
    int32 numIOs;
    int32 numMergedIOs;
    int32 numSplitIOs;
    Bool descriptorEncrypted;
    Bool hasKeys;
    int32 compression;
};

DiskLibError DiskLib_GetInfo(DiskHandle handle, DiskLibInfo **info);
DiskLibError DiskLib_GetInfoWithoutPartitions(DiskHandle handle, DiskLibInfo **info);
void DiskLib_FreeInfo(DiskLibInfo *info);
DiskLibError DiskLib_SetInfo(DiskHandle handle, DiskLibInfo *info);
DiskLibError DiskLib_GetContentID(DiskHandle handle, uint32 *contentID);
DiskLibError DiskLib_GetCompression(DiskHandle handle, int32 *compression);
DiskLibError DiskLib_GetCipher(DiskHandle handle, const CryptoCipher **cipher);
DiskLibError DiskLib_GetKeyID(DiskHandle handle, int32 *keyID);
// Parameters of a child (redo) disk of the open disk.
DiskLibError DiskLib_GetCreateParam(DiskHandle handle, const char *fileName,
                                    DiskLibCreateParam *param);
enum {
    DISKLIB_CLONE_LIKE_SOURCE = 1,
    DISKLIB_CLONE_CUSTOM = 2,
    DISKLIB_CLONE_CHILD = 3,
};
DiskLibError DiskLib_GetCloneCreateParam(DiskHandle handle, int32 kind, const char *fileName,
                                         int32 adapterType, int32 createType, int32 allocType,
                                         DiskLibEncryptionParams *encryption,
                                         DiskLibCreateParam *param);
// Names of every database entry of every link (NULL-terminated; caller frees each and the
// array); NULL for an invalid handle.
char **DiskLib_DBEnum(DiskHandle handle);
DiskLibError DiskLib_ReencryptDescriptor(DiskHandle handle, DiskLibEncryptionParams *params);
// The entry sets of the chain's generation links (genFile.h): one, or two with the lowest
// generation link's first.
struct GenFileHeader;
typedef struct DiskLibGenFileEntries {
    uint16 count;
    struct GenFileHeader *sets[2];
} DiskLibGenFileEntries;
DiskLibError DiskLib_GenFileGetEntries(DiskHandle handle, DiskLibGenFileEntries **entries);
void DiskLib_GenFileFreeEntries(DiskLibGenFileEntries *entries);
// Gives the disk at path a generation file unless it has one.
DiskLibError DiskLib_CreateGenFile(const char *path, uint32 openFlags,
                                   const DiskLibEncryptionParams *encryption);

// Creation. The parameter record may be changed in place (found capacities, default
// allocation types and grain sizes, a child's capacity and adapter type).
DiskLibError DiskLib_Create(DiskLibCreateParam *param, DiskLibProgressFunc progressFn,
                            void *progressData);
// Removes what a create of path stopped midway left: the disk through its descriptor while
// that opens, then every file a create names after path. For a caller that knows the file at
// path is its own unfinished creation (DiskLib_Create refuses an existing file).
DiskLibError DiskLib_RemoveUnfinishedCreate(const char *path);
DiskLibError DiskLib_CreateChild(DiskHandle parent, DiskLibCreateParam *param,
                                 DiskLibProgressFunc progressFn, void *progressData);
DiskLibError DiskLib_UpdateContentID(DiskHandle handle);
// Cloning, copying, growing and converting disks. Progress routines get (data, done, total)
// and return FALSE to stop the operation.
struct DiskLibCreateParam;
struct KeySafeUserRing;
typedef Bool (*DiskLibProgressFunc)(void *data, uint64 done, uint64 total);
// A full clone of everything the disk shows, or (DiskLib_Clone) of its top link as a new
// child of its parent. The parameters are completed in place (adapter type, capacity).
DiskLibError DiskLib_CloneEx(DiskHandle source, DiskLibCreateParam *param,
                             DiskLibProgressFunc progressFn, void *progressData);
DiskLibError DiskLib_Clone(DiskHandle source, DiskLibCreateParam *param,
                           DiskLibProgressFunc progressFn, void *progressData);
// Bytes a clone needs, for the disk's own type or targetType (0: none given).
DiskLibError DiskLib_GetClonedSize(DiskHandle handle, int32 targetType, uint64 *size);
struct DiskLibCopyDescriptor {
    uint64 sourceStart;
    uint64 numSectors;
    uint64 destStart;
};
// The progress routine gets (data, piece bytes, descriptor bytes) after each whole piece.
DiskLibError DiskLib_CopyData(DiskHandle source, DiskHandle dest,
                              const DiskLibCopyDescriptor *copies, int count, void *unused,
                              DiskLibProgressFunc progressFn, void *progressData);
// Allocated-chunk maps of the links [firstLink, firstLink + numLinks) (0 links: down to the
// base), one bit per chunk of *chunkSize sectors; the caller frees the map.
struct BitVector;
DiskLibError DiskLib_GetAllocatedChunks(DiskHandle handle, int firstLink, int numLinks,
                                        uint64 *chunkSize, BitVector **chunkMap);
// Discards the grains of the range whose chunks are set; chunkSize is a power of two.
DiskLibError DiskLib_InvalidateChunks(DiskHandle handle, int firstLink, int numLinks,
                                      DiskLibProgressFunc progressFn, void *progressData,
                                      uint64 chunkSize, const BitVector *chunkMap);
// Enlarges the base disk at path to newCapacity sectors.
DiskLibError DiskLib_Grow(const char *path, KeySafeUserRing *ring, uint64 newCapacity,
                          Bool recomputeGeometry, DiskLibProgressFunc progressFn,
                          void *progressData);
// A conversion between its start and its commit or abort.
struct DiskLibConvertState {
    KeySafeUserRing *newRing;
    KeySafeUserRing *oldRing;
    char *srcPath;
    char *tmpPath;
};
// Writes the disk converted to target beside it ("<path>-converttmp"); the disk itself is
// untouched until DiskLib_ConvertCommit. Both commit and abort consume the state.
DiskLibError DiskLibConvertInt(const char *path, KeySafeUserRing *oldRing,
                               const DiskLibCreateParam *target, DiskLibProgressFunc progressFn,
                               void *progressData, DiskLibConvertState **state);
DiskLibError DiskLib_ConvertCommit(DiskLibConvertState *state);
DiskLibError DiskLib_ConvertAbort(DiskLibConvertState *state);
DiskLibError DiskLib_ReencryptStart(const char *path, KeySafeUserRing *oldRing,
                                    DiskLibEncryptionParams *encryption,
                                    const DiskLibCreateParam *override,
                                    DiskLibProgressFunc progressFn, void *progressData,
                                    DiskLibConvertState **state);
DiskLibError DiskLib_ReencryptCommit(DiskLibConvertState *state);
// The same rewrite for host clients: the disk converted in place to the encryption given,
// committed with DiskLib_ConvertCommitEntry.
DiskLibError DiskLib_Convert(const char *path, KeySafeUserRing *oldRing,
                             DiskLibEncryptionParams *encryption, DiskLibProgressFunc progressFn,
                             void *progressData, DiskLibConvertState **state);
DiskLibError DiskLib_ConvertCommitEntry(DiskLibConvertState *state);
// The partition list of a host disk (each partition's use flag, start and length in sectors
// and type name), for a disk that maps some of them; freed with DiskLib_FreePartitionList.
DiskLibError DiskLib_CreateDeviceDisk(const char *devicePath, DiskLibPartitionList **list);
void DiskLib_FreePartitionList(DiskLibPartitionList *list);
DiskLibError DiskLib_Migrate(const char *path, Bool single, KeySafeUserRing *ring,
                             DiskLibProgressFunc progressFn, void *progressData);
