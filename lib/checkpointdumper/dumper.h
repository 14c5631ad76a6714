// Checkpoint files: a header, a table of named groups, and in each group named items, small
// ones inline and large ones as blocks that may be zlib-compressed. The Dumper does no file
// I/O itself; it calls a table of callbacks, by default over encrypted files.
#pragma once

#include <zlib.h>

#include "vm_basic_types.h"

#define DUMPER_MAX_GROUPS 192
#define DUMPER_NAME_SIZE 64
#define DUMPER_MAX_INLINE 61

#define DUMPER_MAGIC_OLD 0xbed0bed0u
#define DUMPER_MAGIC_NEW 0xbed2bed2u
#define DUMPER_MAGIC_IN_PROGRESS 0xbed3bed3u
#define DUMPER_MAGIC_USED 0xbad1bad1u

typedef enum {
    DUMPER_SUCCESS = 0,
    DUMPER_ERR_NEEDKEY,
    DUMPER_ERR_BADFORMAT,
    DUMPER_ERR_IO,
    DUMPER_ERR_CRYPTO,
    DUMPER_ERR_UNKNOWN,
    DUMPER_ERR_OPEN,
    DUMPER_ERR_BADMAGIC,
    DUMPER_ERR_NEWERVERSION,
} DumperError;

// One group descriptor, in the new format's 80-byte layout.
struct DumperGroup {
    char name[DUMPER_NAME_SIZE];
    uint64 offset;
    uint64 size;
};

// One item header as read.
struct DumperItem {
    uint16 tag;
    char name[DUMPER_NAME_SIZE];
    int32 index1;
    int32 index2;
    uint8 value[DUMPER_MAX_INLINE + 3];
    uint64 storedLength;
    uint64 length;
    uint64 dataPos;
    DumperItem *prev;
    DumperItem *next;
};

struct Dumper;

typedef void *(*DumperOpenFn)(Dumper *dumper, const char *path, Bool forWrite, int access,
                              void *openData);
typedef Bool (*DumperCloseFn)(Dumper *dumper);
typedef ssize_t (*DumperReadFn)(Dumper *dumper, void *buffer, size_t count);
typedef ssize_t (*DumperWriteFn)(Dumper *dumper, const void *buffer, size_t count);
typedef void (*DumperSeekFn)(Dumper *dumper, uint64 position);
typedef Bool (*DumperTruncateFn)(Dumper *dumper, uint64 length);
typedef const char *(*DumperErrorStringFn)(int code);
// The file's size in bytes, or -1; bounds what a restore believes of the file.
typedef int64 (*DumperSizeFn)(Dumper *dumper);

struct Dumper {
    uint32 magic;
    uint32 version;
    uint32 numGroups;
    DumperGroup groups[DUMPER_MAX_GROUPS];
    DumperGroup *currentGroup;
    DumperItem *pendingLast;
    DumperItem *pendingFirst;
    Bool auxFlag;
    Bool unencryptedWrite;
    uint64 position;
    uint64 blockLeft;
    int blockState;  // 0 none, 1 reading a scanned block, 2 reading a pending block, 3 writing
    uint64 blockSizePos;
    uint64 blockDataPos;
    uint64 resumePos;
    void *handle;
    z_stream zstream;
    uint8 *zbuf;
    uint64 zLeft;
    Bool newFormat;
    int compressionLevel;
    Bool endMarkerWritten;
    Bool ioError;
    int lastError;
    void *openData;
    DumperOpenFn open;
    DumperCloseFn close;
    DumperReadFn read;
    DumperWriteFn write;
    DumperSeekFn seek;
    DumperTruncateFn truncate;
    DumperErrorStringFn errorString;
    DumperSizeFn size;
    // Bookkeeping of the open block and save.
    Bool blockCompressed;
    Bool zstreamLive;
    uint64 blockStoredLength;
    uint64 blockEnd;  // restore: the file position after the open block's stored data
    uint32 reservedGroups;
    Bool groupOpen;
};

Dumper *Dumper_Create(DumperOpenFn openFn, void *openData);
void Dumper_Destroy(Dumper *dumper);
void Dumper_SetIOFunctions(Dumper *dumper, DumperCloseFn closeFn, DumperReadFn readFn,
                           DumperWriteFn writeFn, DumperSeekFn seekFn, DumperTruncateFn truncateFn,
                           DumperErrorStringFn errorStringFn);
void Dumper_SetSizeFunction(Dumper *dumper, DumperSizeFn sizeFn);
// Records an I/O-layer failure; only the first one is kept.
void Dumper_RecordError(Dumper *dumper, int code);

void *Dumper_GetHandle(Dumper *dumper);
uint64 Dumper_GetPosition(Dumper *dumper);
void Dumper_Seek(Dumper *dumper, uint64 position);
Bool Dumper_Truncate(Dumper *dumper, uint64 length);
Bool Dumper_HasError(Dumper *dumper);
const char *Dumper_GetErrorString(Dumper *dumper);
Bool Dumper_IsUnencryptedWrite(Dumper *dumper);
Bool Dumper_GetAuxFlag(Dumper *dumper);
uint64 Dumper_GetGroupSize(const DumperGroup *group);

Bool Dumper_IsEncryptedFile(const char *path);
Bool Dumper_DeleteFile(Dumper *dumper, const char *path);
Bool Dumper_IsSuccess(DumperError error);
const char *Dumper_ErrorString(DumperError error);

// Saving.
Bool Dumper_BeginSave(Dumper *dumper, uint32 maxGroups, const char *path, Bool newFormat,
                      int compressionLevel);
Bool Dumper_BeginGroup(Dumper *dumper, const char *name);
Bool Dumper_EndGroup(Dumper *dumper);
Bool Dumper_WriteItem(Dumper *dumper, const char *name, int32 index1, int32 index2,
                      const void *value, uint32 length);
Bool Dumper_BeginWriteBlock(Dumper *dumper, const char *name, int32 index1, int32 index2,
                            uint64 length, uint64 alignMask);
size_t Dumper_WriteBlock(Dumper *dumper, const void *data, size_t count);
Bool Dumper_EndWriteBlock(Dumper *dumper);
Bool Dumper_ReserveBlock(Dumper *dumper, const char *name, int32 index1, int32 index2,
                         uint32 length, uint64 alignMask);
Bool Dumper_PartialSave(Dumper *dumper, uint32 expectedGroups);
Bool Dumper_EndSave(Dumper *dumper, uint32 expectedGroups);

// Restoring.
DumperError Dumper_BeginRestore(Dumper *dumper, const char *path, Bool forUpdate,
                                Bool allowInProgress);
DumperError Dumper_BeginRestoreComplete(Dumper *dumper, const char *path, Bool forUpdate);
Bool Dumper_BeginRestoreGroup(Dumper *dumper, const char *name);
Bool Dumper_EndRestoreGroup(Dumper *dumper, const char *name);
Bool Dumper_ReadItem(Dumper *dumper, const char *name, int32 index1, int32 index2, void *buffer,
                     uint32 length);
Bool Dumper_HasItem(Dumper *dumper, const char *name, int32 index1, int32 index2);
// length: in, the bytes wanted (all ones for any); out, the bytes the block gives.
Bool Dumper_BeginReadBlock(Dumper *dumper, const char *name, int32 index1, int32 index2,
                           uint64 *length);
size_t Dumper_ReadBlock(Dumper *dumper, void *buffer, size_t count);
Bool Dumper_EndReadBlock(Dumper *dumper);
Bool Dumper_WriteBlockRaw(Dumper *dumper, const void *data, size_t count);
Bool Dumper_SkipBlockBytes(Dumper *dumper, uint64 count);
Bool Dumper_EndRestore(Dumper *dumper, Bool markUsed);
