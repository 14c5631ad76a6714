/*
 * Saves and restores checkpoint files: a header, a table of group descriptors, then groups of
 * tagged items, where large values are blocks that may be deflated. A save reserves room for the
 * table, appends groups one after another and goes back at the end to write header and table. A
 * restore loads the table, seeks to a group and walks its items forward, keeping those it passes
 * in a pending list so that they can be asked for in another order. Transfers go through function
 * pointers in the Dumper. They share position, the sticky ioError and blockState, which decides
 * which block calls are allowed.
 */
#include "dumper.h"

#include <stdlib.h>
#include <string.h>

#include "encFile.h"
#include "err.h"
#include "file.h"
#include "log.h"
#include "utilMem.h"

// Tags, lengths and offsets go to the file straight from memory, so the host's byte order is the
// file's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "checkpoint files are little-endian");
// The new format reads and writes the table as raw DumperGroup structs, so changing the struct
// changes the file format.
static_assert(sizeof(DumperGroup) == 80, "a group descriptor is 80 bytes");

namespace {

constexpr size_t kZbufSize = 0x40000;
// A block has to be longer than this to be compressed; one of exactly 10000 bytes is stored plain.
constexpr uint64 kCompressThreshold = 10000;
// Three uint32 values: magic, version and number of groups.
constexpr uint32 kHeaderSize = 12;
// The name, a 32-bit offset and a 32-bit size. The new descriptor is 8 bytes longer because both
// numbers are 64 bits wide.
constexpr uint32 kOldGroupSize = 72;
// Deflate expands at most about 1032 to 1; a block claiming more is corrupt.
constexpr uint64 kMaxInflateRatio = 1032;

// Scanned and pending both mean a block open for reading. They differ in where the walk goes on
// afterwards: behind the block when the walk had just reached it, or back at the saved position
// when the block had been passed earlier.
enum BlockState { kBlockNone = 0, kBlockScanned = 1, kBlockPending = 2, kBlockWriting = 3 };

uint32 DescriptorSize(const Dumper *d)
{
    return d->newFormat ? sizeof(DumperGroup) : kOldGroupSize;
}

// Every transfer moves position by the count asked for, even when skipped after an error.
bool ReadBytes(Dumper *d, void *buf, size_t count)
{
    d->position += count;
    if (d->ioError) {
        return false;
    }
    ssize_t got = d->read(d, buf, count);
    // A short transfer is an error too. If the I/O function has already recorded its own code,
    // that one stays and the 5 is dropped.
    if (got != (ssize_t)count || d->ioError) {
        Dumper_RecordError(d, 5);
        return false;
    }
    return true;
}

bool WriteBytes(Dumper *d, const void *buf, size_t count)
{
    d->position += count;
    if (d->ioError) {
        return false;
    }
    ssize_t done = d->write(d, buf, count);
    if (done != (ssize_t)count || d->ioError) {
        Dumper_RecordError(d, 2);
        return false;
    }
    return true;
}

// The upper bound leaves room for the terminating zero, and strnlen stops at the field size when
// there is none.
bool ValidName(const char *name)
{
    size_t len = strnlen(name, DUMPER_NAME_SIZE);
    return len >= 1 && len < DUMPER_NAME_SIZE;
}

// Packs name length, index count and type into 16 bits, then writes the name without a terminator
// and the indexes that are not -1. Example: a 3-letter name with one index and a 4-byte value
// gives 3 << 8 | 1 << 6 | 4 = 0x344.
bool WriteItemHeader(Dumper *d, const char *name, int32 index1, int32 index2, uint32 type)
{
    uint32 nameLen = (uint32)strlen(name);
    uint32 numIndexes = (index1 != -1) + (index2 != -1);
    uint16 tag = (uint16)(nameLen << 8 | numIndexes << 6 | (type & 0x3f));
    bool ok = WriteBytes(d, &tag, sizeof tag) && WriteBytes(d, name, nameLen);
    if (ok && index1 != -1) {
        ok = WriteBytes(d, &index1, sizeof index1);
    }
    if (ok && index2 != -1) {
        ok = WriteBytes(d, &index2, sizeof index2);
    }
    return ok;
}

uint64 GroupEnd(const Dumper *d)
{
    const DumperGroup *g = d->currentGroup;
    return g->offset + g->size;
}

bool IsBlock(const DumperItem *item)
{
    uint32 type = item->tag & 0x3f;
    return type == 62 || type == 63;
}

// Reads the item header at position; false when the group holds no further item.
bool ReadItemHeader(Dumper *d, DumperItem *item)
{
    if (d->currentGroup == NULL || d->ioError || d->position >= GroupEnd(d)) {
        return false;
    }
    // Clearing the item also terminates the name, whose bytes come from the file without a zero.
    memset(item, 0, sizeof *item);
    if (!ReadBytes(d, &item->tag, sizeof item->tag)) {
        Log("DUMPER: Unexpected read errors dumping an item\n");
        return false;
    }
    // Dumper_EndGroup writes a zero tag as the end mark; no item has one, since its name length is
    // at least 1.
    if (item->tag == 0) {
        return false;
    }
    // The low 6 bits hold the length of an inline value, up to DUMPER_MAX_INLINE, or mark a block:
    // 62 for a compressed one, which the old format does not have, and 63 for a plain one.
    uint32 type = item->tag & 0x3f;
    uint32 numIndexes = (item->tag >> 6) & 3;
    uint32 nameLen = item->tag >> 8;
    if (nameLen < 1 || nameLen > 63 || type == 0 || numIndexes > 2 ||
        (type == 62 && !d->newFormat)) {
        Log("DUMPER: Corrupted checkpoint file\n");
        return false;
    }
    int32 indexes[2] = {-1, -1};
    bool ok = ReadBytes(d, item->name, nameLen);
    for (uint32 i = 0; ok && i < numIndexes; i++) {
        ok = ReadBytes(d, &indexes[i], sizeof indexes[i]);
    }
    item->index1 = indexes[0];
    item->index2 = indexes[1];
    if (ok && type <= DUMPER_MAX_INLINE) {
        ok = ReadBytes(d, item->value, type);
        item->storedLength = type;
    } else if (ok && d->newFormat) {
        // The new format stores the length in the file, the length after inflating and a pad
        // count. The data starts pad bytes after these 18 bytes.
        uint16 pad = 0;
        ok = ReadBytes(d, &item->storedLength, 8) && ReadBytes(d, &item->length, 8) &&
             ReadBytes(d, &pad, 2);
        item->dataPos = d->position + pad;
    } else if (ok) {
        // The old format stores one 32-bit length and the absolute file offset of the data.
        uint32 length = 0;
        uint32 offset = 0;
        ok = ReadBytes(d, &length, 4) && ReadBytes(d, &offset, 4);
        item->storedLength = item->length = length;
        item->dataPos = offset;
    }
    if (!ok) {
        Log("DUMPER: Unexpected read errors dumping an item\n");
        return false;
    }
    if (IsBlock(item)) {
        // A new-format block has to end inside its group. The old format gets no group limit here,
        // so there the file size, when it is known, is the bound that matters.
        uint64 limit = d->newFormat ? GroupEnd(d) : (uint64)INT64_MAX;
        int64 fileSize = d->size != NULL ? d->size(d) : -1;
        if (fileSize >= 0 && (uint64)fileSize < limit) {
            limit = (uint64)fileSize;
        }
        // Comparing with what is left after dataPos avoids the sum dataPos + storedLength, which
        // could wrap for a corrupt length.
        bool fits = item->dataPos <= limit && item->storedLength <= limit - item->dataPos;
        // A plain block has equal lengths. A compressed one may claim no more than deflate can
        // reach: 10 stored bytes allow up to 11351, as 11352 / 1032 is 11.
        bool lengthsAgree = type == 63 ? item->length == item->storedLength
                                       : item->length / kMaxInflateRatio <= item->storedLength;
        if (!fits || !lengthsAgree) {
            Log("DUMPER: Corrupted checkpoint file\n");
            return false;
        }
    }
    return true;
}

// Appends, so the list keeps file order and the earlier of two equal items is found first. For a
// block just the header is kept; its data stays in the file.
void PendingAdd(Dumper *d, const DumperItem *item)
{
    DumperItem *copy = (DumperItem *)Util_SafeMalloc(sizeof *copy);
    *copy = *item;
    copy->next = NULL;
    copy->prev = d->pendingLast;
    if (d->pendingLast != NULL) {
        d->pendingLast->next = copy;
    } else {
        d->pendingFirst = copy;
    }
    d->pendingLast = copy;
}

// Each conditional picks the link to change: the neighbour's, or the list's own end when there is
// no neighbour. The item itself is left for the caller to free.
void PendingUnlink(Dumper *d, DumperItem *item)
{
    (item->prev != NULL ? item->prev->next : d->pendingFirst) = item->next;
    (item->next != NULL ? item->next->prev : d->pendingLast) = item->prev;
}

bool Matches(const DumperItem *item, const char *name, int32 index1, int32 index2)
{
    return item->index1 == index1 && item->index2 == index2 && strcmp(item->name, name) == 0;
}

// Moves past a block's data. Data that ends before the header just read would send the walk
// back over the same items for ever: the file is corrupt.
void SkipPastBlock(Dumper *d, const DumperItem *item)
{
    // An inline value was read along with its header, so position is already at the next item.
    if (!IsBlock(item)) {
        return;
    }
    uint64 end = item->dataPos + item->storedLength;
    if (end < d->position) {
        Log("DUMPER: Corrupted checkpoint file\n");
        d->ioError = TRUE;
        return;
    }
    Dumper_Seek(d, end);
}

// Looks the item up, first among the items read past, then further on in the group.
// With keep, a found item stays pending.
bool FindItem(Dumper *d, const char *name, int32 index1, int32 index2, bool keep,
              DumperItem *out, bool *fromPending)
{
    for (DumperItem *p = d->pendingFirst; p != NULL; p = p->next) {
        if (Matches(p, name, index1, index2)) {
            *out = *p;
            *fromPending = true;
            // Without keep an item is used up: a second lookup of the same name and indexes no
            // longer finds this copy.
            if (!keep) {
                PendingUnlink(d, p);
                free(p);
            }
            return true;
        }
    }
    DumperItem item;
    while (ReadItemHeader(d, &item)) {
        // The match is handed over with position just behind its header. Nothing is skipped, as
        // the caller goes on to the block data itself.
        if (Matches(&item, name, index1, index2) && !keep) {
            *out = item;
            *fromPending = false;
            return true;
        }
        // Items that do not match, and a match that is to be kept, are stored before the walk
        // moves on; the walk does not go back for them.
        PendingAdd(d, &item);
        SkipPastBlock(d, &item);
        if (Matches(&item, name, index1, index2)) {
            *out = item;
            *fromPending = true;
            return true;
        }
    }
    return false;
}

// Decides whether an integer of 1 to 8 bytes can be read with another width. A set top bit is
// refused, because the file does not say whether a byte 0x80 means 128 or -128. The value must
// also stay below the sign bit of the target: 128 stored in 2 bytes does not fit 1 byte, 127 does.
// value is filled in either way, for the caller's message.
bool StoredValueFits(const DumperItem *item, uint32 length, uint64 *value)
{
    *value = 0;
    memcpy(value, item->value, item->storedLength);
    uint64 highBit = 1ull << (item->storedLength * 8 - 1);
    if (*value & highBit) {
        return false;
    }
    return length >= 8 || *value < (1ull << (length * 8 - 1));
}

// inflating has to match the call that set the stream up, since zlib has a separate end function
// for each direction. The result of deflateEnd is not logged: it reports an error whenever a
// stream is dropped before it was finished.
void DropZStream(Dumper *d, bool inflating)
{
    if (d->zstreamLive) {
        int rc = inflating ? inflateEnd(&d->zstream) : deflateEnd(&d->zstream);
        if (inflating && rc != Z_OK) {
            Log("DUMPER: inflateEnd returned %d\n", rc);
        }
        d->zstreamLive = FALSE;
    }
    free(d->zbuf);
    d->zbuf = NULL;
}

void CloseFile(Dumper *d, const char *what)
{
    if (d->handle != NULL && !d->close(d) && what != NULL) {
        Log("%s: %s\n", what, Err_ErrString());
    }
    // Cleared even when the close failed, so that the handle is not closed a second time.
    d->handle = NULL;
}

// With log, names the items that the file held and the restore did not ask for. It reads the group
// name, so currentGroup must still be set.
void FreePending(Dumper *d, bool log)
{
    while (d->pendingFirst != NULL) {
        DumperItem *p = d->pendingFirst;
        if (log) {
            Log("DUMPER: item %s [%d,%d] in group %s not used\n", p->name, p->index1, p->index2,
                d->currentGroup != NULL ? d->currentGroup->name : "");
        }
        PendingUnlink(d, p);
        free(p);
    }
}

// Default I/O table over encrypted files.
void RecordEncError(Dumper *d, int code)
{
    Dumper_RecordError(d, code);
}

Bool FileClose(Dumper *d)
{
    if (EncFile_Close((EncFile *)d->handle) != 0) {
        RecordEncError(d, 2);
        return FALSE;
    }
    return TRUE;
}

ssize_t FileRead(Dumper *d, void *buf, size_t count)
{
    size_t got = 0;
    FileIOResult r = EncFile_Read((EncFile *)d->handle, buf, count, &got);
    if (r != FILEIO_SUCCESS) {
        RecordEncError(d, r);
        Log("DUMPER: file read failed with %d\n", r);
        return -1;
    }
    // Fewer bytes than asked for are an error even when the read itself reports success.
    if (got != count) {
        RecordEncError(d, 2);
        Log("DUMPER: file read expected %zu, got %zu\n", count, got);
        return -1;
    }
    return (ssize_t)got;
}

ssize_t FileWrite(Dumper *d, const void *buf, size_t count)
{
    size_t done = 0;
    FileIOResult r = EncFile_Write((EncFile *)d->handle, buf, count, &done);
    if (r != FILEIO_SUCCESS) {
        RecordEncError(d, r);
        Log("DumperFileWrite: failed: %s\n", EncFile_Err2String(r));
        return -1;
    }
    return (ssize_t)done;
}

void FileSeek(Dumper *d, uint64 position)
{
    EncFile_Seek((EncFile *)d->handle, (int64)position, FILEIO_SEEK_BEGIN);
}

Bool FileTruncate(Dumper *d, uint64 length)
{
    return EncFile_Truncate((EncFile *)d->handle, length);
}

const char *FileErrorString(int code)
{
    return EncFile_MsgError((FileIOResult)code);
}

int64 FileSize(Dumper *d)
{
    return EncFile_GetSize((EncFile *)d->handle);
}

// Opens the file and installs the matching I/O table. A save opens an existing file with read
// access added and creates a missing one. A restore passes forWrite as FALSE, even for an update,
// so it does not create a file.
void *FileOpen(Dumper *d, const char *path, Bool forWrite, int access, void *openData)
{
    FileIOOpenAction action = FILEIO_OPEN;
    if (forWrite) {
        if (File_Exists(path)) {
            Log("DUMPER: Modifying checkpoint file %s\n", path);
            access |= FILEIO_OPEN_ACCESS_READ;
        } else {
            Log("DUMPER: Creating checkpoint file %s\n", path);
            action = FILEIO_OPEN_CREATE_EMPTY;
        }
    }
    EncFile *file = NULL;
    if (EncFile_Open(&file, path, access, action, (CryptoKey *)openData) != FILEIO_SUCCESS) {
        return NULL;
    }
    // The opener fills in the table, so an opener given to Dumper_Create has to do the same before
    // the first transfer. The size function comes second because Dumper_SetIOFunctions clears it.
    Dumper_SetIOFunctions(d, FileClose, FileRead, FileWrite, FileSeek, FileTruncate,
                          FileErrorString);
    Dumper_SetSizeFunction(d, FileSize);
    d->unencryptedWrite = openData == NULL && (access & FILEIO_OPEN_ACCESS_WRITE) != 0;
    d->auxFlag = FALSE;
    return file;
}

}  // namespace

// The zeroed struct starts with no file, no error and no open block. With a NULL openFn, openData
// is taken as the CryptoKey for the file, and NULL means no key.
Dumper *Dumper_Create(DumperOpenFn openFn, void *openData)
{
    Dumper *d = (Dumper *)Util_SafeCalloc(1, sizeof *d);
    d->open = openFn != NULL ? openFn : FileOpen;
    d->openData = openData;
    return d;
}

void Dumper_Destroy(Dumper *dumper)
{
    if (dumper == NULL) {
        return;
    }
    // blockState tells in which direction a stream that is still live was running.
    DropZStream(dumper, dumper->blockState != kBlockWriting);
    FreePending(dumper, false);
    free(dumper);
}

void Dumper_SetIOFunctions(Dumper *dumper, DumperCloseFn closeFn, DumperReadFn readFn,
                           DumperWriteFn writeFn, DumperSeekFn seekFn, DumperTruncateFn truncateFn,
                           DumperErrorStringFn errorStringFn)
{
    dumper->close = closeFn;
    dumper->read = readFn;
    dumper->write = writeFn;
    dumper->seek = seekFn;
    dumper->truncate = truncateFn;
    dumper->errorString = errorStringFn;
    // A table without a size function must not keep that of an earlier one. With NULL, block
    // checks go without the file size.
    dumper->size = NULL;
}

void Dumper_SetSizeFunction(Dumper *dumper, DumperSizeFn sizeFn)
{
    dumper->size = sizeFn;
}

void Dumper_RecordError(Dumper *dumper, int code)
{
    // The first error wins. Transfers after it are skipped, so later codes would hide the cause.
    if (!dumper->ioError) {
        dumper->ioError = TRUE;
        dumper->lastError = code;
    }
}

void *Dumper_GetHandle(Dumper *dumper)
{
    return dumper->handle;
}

uint64 Dumper_GetPosition(Dumper *dumper)
{
    return dumper->position;
}

void Dumper_Seek(Dumper *dumper, uint64 position)
{
    // position is the Dumper's own count and is moved even without a file. A seek that bypassed
    // this function would leave it out of step with the file, and group offsets and block ends are
    // computed from it.
    dumper->position = position;
    if (dumper->handle != NULL) {
        dumper->seek(dumper, position);
    }
}

Bool Dumper_Truncate(Dumper *dumper, uint64 length)
{
    return dumper->handle != NULL && dumper->truncate(dumper, length);
}

Bool Dumper_HasError(Dumper *dumper)
{
    return dumper->ioError;
}

const char *Dumper_GetErrorString(Dumper *dumper)
{
    if (!dumper->ioError || dumper->errorString == NULL) {
        return NULL;
    }
    return dumper->errorString(dumper->lastError);
}

Bool Dumper_IsUnencryptedWrite(Dumper *dumper)
{
    return dumper->unencryptedWrite;
}

Bool Dumper_GetAuxFlag(Dumper *dumper)
{
    return dumper->auxFlag;
}

uint64 Dumper_GetGroupSize(const DumperGroup *group)
{
    return group->size;
}

Bool Dumper_IsEncryptedFile(const char *path)
{
    return EncFile_IsEncrypted(path) == FILEIO_SUCCESS;
}

Bool Dumper_DeleteFile(Dumper *dumper, const char *path)
{
    (void)dumper;
    if (File_UnlinkNoFollowIfExists(path) != 0) {
        Log("%s: %s\n", "DUMPER: failed to delete checkpoint file", Err_ErrString());
        return FALSE;
    }
    Log("DUMPER: Deleted checkpoint file %s\n", path);
    return TRUE;
}

Bool Dumper_IsSuccess(DumperError error)
{
    return error == DUMPER_SUCCESS;
}

const char *Dumper_ErrorString(DumperError error)
{
    switch (error) {
    case DUMPER_SUCCESS: return "The operation completed successfully.";
    case DUMPER_ERR_NEEDKEY: return "Required key was not supplied.";
    case DUMPER_ERR_BADFORMAT: return "Unrecognized data format.";
    case DUMPER_ERR_IO: return "I/O error.";
    case DUMPER_ERR_CRYPTO: return "Cryptography failed.";
    case DUMPER_ERR_UNKNOWN: return "Unknown error.";
    case DUMPER_ERR_OPEN: return "Can't open the file";
    case DUMPER_ERR_BADMAGIC: return "Bad magic in the header";
    case DUMPER_ERR_NEWERVERSION: return "Checkpoint is from a newer version";
    }
    // Reached for a value outside the enum, such as a number cast to DumperError.
    return "Unknown dumper error.";
}

Bool Dumper_BeginSave(Dumper *dumper, uint32 maxGroups, const char *path, Bool newFormat,
                      int compressionLevel)
{
    if (maxGroups > DUMPER_MAX_GROUPS) {
        Log("DUMPER: Too many groups\n");
        return FALSE;
    }
    dumper->ioError = FALSE;
    dumper->handle = dumper->open(dumper, path, TRUE, FILEIO_OPEN_ACCESS_WRITE, dumper->openData);
    if (dumper->handle == NULL) {
        Log("%s: %s\n", "DUMPER: failed to open checkpoint file", Err_ErrString());
        return FALSE;
    }
    dumper->compressionLevel = compressionLevel;
    dumper->endMarkerWritten = FALSE;
    dumper->ioError = FALSE;
    // Compressed blocks exist in the new format alone, so a compression level above 0 forces it.
    dumper->newFormat = newFormat || compressionLevel > 0;
    // Stays until Dumper_EndSave puts in the final magic. A file left in this state is restored
    // only when the caller allows it.
    dumper->magic = DUMPER_MAGIC_IN_PROGRESS;
    dumper->version = dumper->newFormat ? 8 : 7;
    dumper->numGroups = 0;
    dumper->reservedGroups = maxGroups;
    dumper->groupOpen = FALSE;
    // Data starts behind room for maxGroups descriptors, since the table is written last. For 10
    // groups that is 12 + 10 * 80 = 812 in the new format and 732 in the old one. newFormat must
    // be set before this, as the descriptor size depends on it.
    Dumper_Seek(dumper, kHeaderSize + (uint64)maxGroups * DescriptorSize(dumper));
    return TRUE;
}

Bool Dumper_BeginGroup(Dumper *dumper, const char *name)
{
    // The second bound protects the data: a descriptor beyond the reserved ones would overwrite
    // the start of the first group.
    if (dumper->numGroups >= DUMPER_MAX_GROUPS || dumper->numGroups >= dumper->reservedGroups) {
        Log("DUMPER: Too many groups\n");
        return FALSE;
    }
    if (dumper->handle == NULL || !ValidName(name)) {
        return FALSE;
    }
    DumperGroup *g = &dumper->groups[dumper->numGroups];
    // The whole name field goes to the file, so the bytes behind the name have to be zero and not
    // left over.
    memset(g->name, 0, sizeof g->name);
    strcpy(g->name, name);
    g->offset = dumper->position;
    dumper->groupOpen = TRUE;
    return TRUE;
}

Bool Dumper_EndGroup(Dumper *dumper)
{
    if (dumper->handle == NULL || !dumper->groupOpen) {
        return FALSE;
    }
    uint16 end = 0;
    WriteBytes(dumper, &end, sizeof end);
    DumperGroup *g = &dumper->groups[dumper->numGroups];
    // The size includes the end mark just written. numGroups goes up only now, so a group that was
    // begun but not ended does not appear in the table.
    g->size = dumper->position - g->offset;
    dumper->numGroups++;
    dumper->groupOpen = FALSE;
    if (!dumper->newFormat && dumper->position > UINT32_MAX) {
        Dumper_RecordError(dumper, 9);  // offsets of the old format are 32-bit
        return FALSE;
    }
    return !dumper->ioError;
}

// The length goes into the type bits of the tag, hence the bounds. A failed transfer does not show
// in the result; it sets ioError, which Dumper_EndGroup and Dumper_EndSave report.
Bool Dumper_WriteItem(Dumper *dumper, const char *name, int32 index1, int32 index2,
                      const void *value, uint32 length)
{
    if (dumper->handle == NULL || !ValidName(name) || length < 1 ||
        length > DUMPER_MAX_INLINE) {
        return FALSE;
    }
    WriteItemHeader(dumper, name, index1, index2, length);
    WriteBytes(dumper, value, length);
    return TRUE;
}

// Writes the item header and the lengths of a block and leaves position at the aligned start of
// its data. alignMask is a power of two minus 1, or 0 for no alignment.
static Bool BeginBlockHeader(Dumper *dumper, const char *name, int32 index1, int32 index2,
                             uint64 length, uint64 alignMask, Bool compressed)
{
    if (dumper->handle == NULL || !ValidName(name) || dumper->blockState != kBlockNone) {
        return FALSE;
    }
    if (!dumper->newFormat && (length > UINT32_MAX || dumper->position > UINT32_MAX)) {
        return FALSE;
    }
    bool ok = WriteItemHeader(dumper, name, index1, index2, compressed ? 62 : 63);
    uint64 dataStart;
    if (dumper->newFormat) {
        dumper->blockSizePos = dumper->position;
        // The 18 bytes are two lengths and the pad count. Example: blockSizePos 1000 and mask 511
        // give (1000 + 18 + 511) & ~511 = 1024, so pad is 1024 - 1018 = 6.
        dataStart = (dumper->blockSizePos + 18 + alignMask) & ~alignMask;
        uint16 pad = (uint16)(dataStart - (dumper->blockSizePos + 18));
        // Both lengths start out equal. For a compressed block Dumper_EndWriteBlock replaces the
        // first one, at blockSizePos.
        ok = ok && WriteBytes(dumper, &length, 8) && WriteBytes(dumper, &length, 8) &&
             WriteBytes(dumper, &pad, 2);
    } else {
        uint32 len32 = (uint32)length;
        // No pad count here: the old format stores the data's absolute offset, which has to fit 32
        // bits.
        dataStart = (dumper->position + 8 + alignMask) & ~alignMask;
        uint32 start32 = (uint32)dataStart;
        ok = ok && dataStart <= UINT32_MAX && WriteBytes(dumper, &len32, 4) &&
             WriteBytes(dumper, &start32, 4);
    }
    if (!ok) {
        return FALSE;
    }
    if (dumper->position != dataStart) {
        Dumper_Seek(dumper, dataStart);
    }
    dumper->blockDataPos = dataStart;
    return TRUE;
}

Bool Dumper_BeginWriteBlock(Dumper *dumper, const char *name, int32 index1, int32 index2,
                            uint64 length, uint64 alignMask)
{
    Bool compressed =
        dumper->newFormat && dumper->compressionLevel > 0 && length > kCompressThreshold;
    // The stream is set up before the header is written because the tag must say whether the block
    // is compressed. If deflateInit fails, the block is written plain.
    if (compressed) {
        memset(&dumper->zstream, 0, sizeof dumper->zstream);
        int rc = deflateInit(&dumper->zstream, dumper->compressionLevel);
        if (rc != Z_OK) {
            Log("DUMPER: deflateInit %d\n", rc);
            compressed = FALSE;
        } else {
            dumper->zstreamLive = TRUE;
            dumper->zbuf = (uint8 *)Util_SafeMalloc(kZbufSize);
            dumper->zstream.next_out = dumper->zbuf;
            dumper->zstream.avail_out = kZbufSize;
        }
    }
    if (!BeginBlockHeader(dumper, name, index1, index2, length, alignMask, compressed)) {
        DropZStream(dumper, false);
        return FALSE;
    }
    dumper->blockCompressed = compressed;
    dumper->blockLeft = length;
    dumper->blockState = kBlockWriting;
    return TRUE;
}

// Writes the full part of the compression buffer and makes it empty again.
static bool FlushZbuf(Dumper *dumper)
{
    size_t used = kZbufSize - dumper->zstream.avail_out;
    bool ok = used == 0 || WriteBytes(dumper, dumper->zbuf, used);
    // Emptied even after a failed write, so that deflate has room to go on; ioError keeps the
    // failure.
    dumper->zstream.next_out = dumper->zbuf;
    dumper->zstream.avail_out = kZbufSize;
    return ok;
}

// Takes the next part of the block and returns count, or 0 with nothing written when count exceeds
// what the announced length leaves. A failed write shows in ioError, not in the result.
size_t Dumper_WriteBlock(Dumper *dumper, const void *data, size_t count)
{
    if (dumper->blockState != kBlockWriting || count > dumper->blockLeft) {
        return 0;
    }
    if (!dumper->blockCompressed) {
        WriteBytes(dumper, data, count);
    } else {
        dumper->zstream.next_in = (Bytef *)data;
        dumper->zstream.avail_in = (uInt)count;
        while (dumper->zstream.avail_in > 0) {
            int rc = deflate(&dumper->zstream, Z_NO_FLUSH);
            // Z_BUF_ERROR means that no progress was possible this time, which the flush below
            // cures by making room.
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                Log("DUMPER: Cannot compress data block: %d\n", rc);
                Dumper_RecordError(dumper, 2);
                return 0;
            }
            if (dumper->zstream.avail_out == 0) {
                FlushZbuf(dumper);
            }
        }
    }
    dumper->blockLeft -= count;
    return count;
}

Bool Dumper_EndWriteBlock(Dumper *dumper)
{
    if (dumper->blockState != kBlockWriting) {
        return FALSE;
    }
    dumper->blockState = kBlockNone;
    if (dumper->blockCompressed) {
        int rc;
        // Z_FINISH returns Z_OK while there is more output than the buffer holds, so it is
        // repeated with an emptied buffer until the stream reports its end.
        do {
            rc = deflate(&dumper->zstream, Z_FINISH);
            FlushZbuf(dumper);
        } while (rc == Z_OK || (rc == Z_BUF_ERROR && dumper->zstream.avail_in > 0));
        if (rc != Z_STREAM_END) {
            Log("DUMPER: Deflate unexpected err = %d (avail_out %u)\n", rc,
                dumper->zstream.avail_out);
            Dumper_RecordError(dumper, 2);
        }
        // position moved by the compressed bytes alone since the data began, so the difference is
        // the length in the file.
        uint64 stored = dumper->position - dumper->blockDataPos;
        if (dumper->zstream.total_out != stored) {
            Warning("DUMPER: Zlib thinks the block was %lu bytes long, while we think it is "
                    "%llu bytes long.",
                    (unsigned long)dumper->zstream.total_out, (unsigned long long)stored);
        }
        // The compressed length is known only now. It is written over the placeholder in the
        // header, and position returns to the end so that the next item follows the data.
        uint64 end = dumper->position;
        Dumper_Seek(dumper, dumper->blockSizePos);
        WriteBytes(dumper, &stored, 8);
        Dumper_Seek(dumper, end);
        DropZStream(dumper, false);
        dumper->blockCompressed = FALSE;
    }
    // A block that got fewer bytes than it announced fails, since its header claims the full
    // length.
    return dumper->blockLeft == 0 && !dumper->ioError;
}

// Writes the header of a plain block and jumps over its data without writing it. blockState stays
// at none, so the next item can follow at once.
Bool Dumper_ReserveBlock(Dumper *dumper, const char *name, int32 index1, int32 index2,
                         uint32 length, uint64 alignMask)
{
    if (dumper->blockCompressed) {
        return FALSE;
    }
    if (!BeginBlockHeader(dumper, name, index1, index2, length, alignMask, FALSE)) {
        return FALSE;
    }
    Dumper_Seek(dumper, dumper->position + length);
    return TRUE;
}

Bool Dumper_PartialSave(Dumper *dumper, uint32 expectedGroups)
{
    if (dumper->handle == NULL) {
        return FALSE;
    }
    // The count check and the end mark belong to the first call. It leaves position behind the
    // table, so a second mark would land in the reserved space or the first group.
    if (!dumper->endMarkerWritten) {
        if (dumper->numGroups != expectedGroups) {
            Log("DUMPER: Ending save. #groups expected %u, got %u.  This means a group failed "
                "and could be an instance of bug 49917.\n",
                expectedGroups, dumper->numGroups);
            Log("DUMPER: Dumper_PartialSave write groupdesc failure\n");
            return FALSE;
        }
        uint16 end = 0;
        WriteBytes(dumper, &end, sizeof end);
        dumper->endMarkerWritten = TRUE;
    }
    // Header and table are written anew on each call with the current magic. Dumper_EndSave after
    // an earlier partial save therefore just turns the file from in progress to complete.
    Dumper_Seek(dumper, 0);
    uint32 header[3] = {dumper->magic, dumper->version, dumper->numGroups};
    WriteBytes(dumper, header, sizeof header);
    for (uint32 i = 0; i < dumper->numGroups; i++) {
        const DumperGroup *g = &dumper->groups[i];
        if (dumper->newFormat) {
            WriteBytes(dumper, g, sizeof *g);
        } else {
            // Dumper_EndGroup records an error for an old-format group that ends past 32 bits, so
            // in a save without errors these casts lose nothing.
            uint32 offsetSize[2] = {(uint32)g->offset, (uint32)g->size};
            WriteBytes(dumper, g->name, sizeof g->name);
            WriteBytes(dumper, offsetSize, sizeof offsetSize);
        }
    }
    return TRUE;
}

Bool Dumper_EndSave(Dumper *dumper, uint32 expectedGroups)
{
    if (dumper->handle == NULL) {
        return FALSE;
    }
    // Set before the table is written, as the header takes its magic from here.
    dumper->magic = dumper->newFormat ? DUMPER_MAGIC_NEW : DUMPER_MAGIC_OLD;
    Bool saved = Dumper_PartialSave(dumper, expectedGroups);
    // The file is closed even when the save failed. Success needs the table, the close and a clean
    // ioError together.
    Bool closed = dumper->close(dumper);
    dumper->handle = NULL;
    return saved && closed && !dumper->ioError;
}

static DumperError ReadGroupTable(Dumper *dumper)
{
    // The count comes from the file and must be checked before it sizes a read into the fixed
    // groups array.
    if (dumper->numGroups > DUMPER_MAX_GROUPS) {
        Log("DUMPER: failure reading checkpoint group descriptors\n");
        return DUMPER_ERR_BADMAGIC;
    }
    bool ok = true;
    if (dumper->newFormat) {
        ok = ReadBytes(dumper, dumper->groups, (size_t)dumper->numGroups * sizeof(DumperGroup));
    } else {
        for (uint32 i = 0; ok && i < dumper->numGroups; i++) {
            uint32 offsetSize[2];
            ok = ReadBytes(dumper, dumper->groups[i].name, DUMPER_NAME_SIZE) &&
                 ReadBytes(dumper, offsetSize, sizeof offsetSize);
            dumper->groups[i].offset = offsetSize[0];
            dumper->groups[i].size = offsetSize[1];
        }
    }
    if (!ok) {
        Log("DUMPER: failure reading checkpoint group descriptors\n");
        return DUMPER_ERR_IO;
    }
    // Names from the file may lack a terminator, which the strcmp in Dumper_BeginRestoreGroup
    // relies on.
    for (uint32 i = 0; i < dumper->numGroups; i++) {
        dumper->groups[i].name[DUMPER_NAME_SIZE - 1] = '\0';
    }
    return DUMPER_SUCCESS;
}

DumperError Dumper_BeginRestore(Dumper *dumper, const char *path, Bool forUpdate,
                                Bool allowInProgress)
{
    dumper->ioError = FALSE;
    dumper->handle =
        dumper->open(dumper, path, FALSE,
                     forUpdate ? FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE
                               : FILEIO_OPEN_ACCESS_READ,
                     dumper->openData);
    if (dumper->handle == NULL) {
        Log("%s: %s\n", "DUMPER: failed to open checkpoint file", Err_ErrString());
        return DUMPER_ERR_OPEN;
    }
    dumper->currentGroup = NULL;
    dumper->blockState = kBlockNone;
    Dumper_Seek(dumper, 0);
    uint32 header[3] = {0, 0, 0};
    DumperError result = DUMPER_SUCCESS;
    // A file too short for the header counts as one with a bad magic, not as an I/O error.
    if (!ReadBytes(dumper, header, sizeof header)) {
        result = DUMPER_ERR_BADMAGIC;
    } else {
        dumper->magic = header[0];
        dumper->version = header[1];
        dumper->numGroups = header[2];
        // DUMPER_MAGIC_USED is not in this list, so a checkpoint that Dumper_EndRestore marked as
        // used is refused here.
        bool known = dumper->magic == DUMPER_MAGIC_OLD || dumper->magic == DUMPER_MAGIC_NEW ||
                     (dumper->magic == DUMPER_MAGIC_IN_PROGRESS && allowInProgress);
        if (!known) {
            result = DUMPER_ERR_BADMAGIC;
        } else {
            Log("DUMPER: restoring checkpoint version %d\n", dumper->version);
            if (dumper->version > 8) {
                result = DUMPER_ERR_NEWERVERSION;
            } else {
                // The layout follows from the magic, not from the version number, and must be
                // known before the table is read.
                dumper->newFormat = dumper->magic != DUMPER_MAGIC_OLD;
                result = ReadGroupTable(dumper);
            }
        }
    }
    if (result != DUMPER_SUCCESS) {
        // With no groups and no handle, the calls that need an open file refuse to run after a
        // failed start.
        dumper->numGroups = 0;
        CloseFile(dumper, "DUMPER: Dumper_BeginRestore close failure");
    }
    return result;
}

DumperError Dumper_BeginRestoreComplete(Dumper *dumper, const char *path, Bool forUpdate)
{
    return Dumper_BeginRestore(dumper, path, forUpdate, FALSE);
}

Bool Dumper_BeginRestoreGroup(Dumper *dumper, const char *name)
{
    if (dumper->handle == NULL || dumper->blockState != kBlockNone) {
        return FALSE;
    }
    // Pending items belong to the group read before; kept, they could answer lookups in this one.
    FreePending(dumper, false);
    for (uint32 i = 0; i < dumper->numGroups; i++) {
        DumperGroup *g = &dumper->groups[i];
        if (strcmp(g->name, name) == 0) {
            dumper->currentGroup = g;
            Dumper_Seek(dumper, g->offset);
            return TRUE;
        }
    }
    Log("DUMPER: group %s not found\n", name);
    return FALSE;
}

Bool Dumper_EndRestoreGroup(Dumper *dumper, const char *name)
{
    (void)name;
    if (dumper->handle == NULL) {
        return FALSE;
    }
    // An open block is ended first, which puts position back on an item header. Otherwise the walk
    // below would take block data for headers.
    if (dumper->blockState != kBlockNone) {
        Dumper_EndReadBlock(dumper);
    }
    DumperItem item;
    while (ReadItemHeader(dumper, &item)) {
        Log("DUMPER: item %s [%d,%d] in group %s not used\n", item.name, item.index1,
            item.index2, dumper->currentGroup->name);
        SkipPastBlock(dumper, &item);
    }
    // Runs before currentGroup is cleared, because the messages name the group.
    FreePending(dumper, true);
    dumper->currentGroup = NULL;
    return TRUE;
}

// Finds an inline item and copies its value, converting between integer widths of up to 8 bytes
// when the value fits. Refused while a block is open, as the search moves position.
Bool Dumper_ReadItem(Dumper *dumper, const char *name, int32 index1, int32 index2, void *buffer,
                     uint32 length)
{
    DumperItem item;
    bool fromPending = false;
    if (dumper->blockState != kBlockNone || length == 0 ||
        !FindItem(dumper, name, index1, index2, false, &item, &fromPending) || IsBlock(&item)) {
        // A miss is logged for low indexes alone, so probing [7, -1] for an item that is not there
        // stays quiet.
        if (index1 <= 2 && index2 <= 2) {
            Log("DUMPER: Item %s [%d, %d] not found\n", name, index1, index2);
        }
        return FALSE;
    }
    // A pending item can be found even after an earlier error; the read fails all the same.
    if (dumper->ioError) {
        return FALSE;
    }
    if (item.storedLength == length) {
        memcpy(buffer, item.value, length);
        return TRUE;
    }
    if (item.storedLength > 8 || length > 8) {
        Warning("Dumper_ReadItem(\"%s\", %d, %d) size mismatch: expecting %u, got %llu.\n", name,
                index1, index2, length, (unsigned long long)item.storedLength);
        return FALSE;
    }
    uint64 value;
    if (!StoredValueFits(&item, length, &value)) {
        // The same top bit that StoredValueFits tests picks between the two messages.
        bool negative = value & (1ull << (item.storedLength * 8 - 1));
        Warning(negative ? "Dumper_ReadItem(\"%s\", %d, %d) size mismatch on signed value: "
                           "expecting %u, got %llu, value 0x%llx\n"
                         : "Dumper_ReadItem(\"%s\", %d, %d) size mismatch on too big value: "
                           "expecting %u, got %llu, value 0x%llx\n",
                name, index1, index2, length, (unsigned long long)item.storedLength,
                (unsigned long long)value);
        return FALSE;
    }
    Log("Dumper_ReadItem(\"%s\", %d, %d) size mismatch: expecting %u, got %llu, upgraded.\n",
        name, index1, index2, length, (unsigned long long)item.storedLength);
    // The low bytes come first, so one copy serves both ways: a stored byte 5 read as 4 bytes
    // gives 5, 0, 0, 0, and 8 stored bytes are cut to the lower 4.
    memcpy(buffer, &value, length);
    return TRUE;
}

Bool Dumper_HasItem(Dumper *dumper, const char *name, int32 index1, int32 index2)
{
    DumperItem item;
    bool fromPending = false;
    // keep leaves the item pending, so a read after this still finds it. An open block rules the
    // search out, because the search moves position.
    return dumper->blockState == kBlockNone &&
           FindItem(dumper, name, index1, index2, true, &item, &fromPending);
}

Bool Dumper_BeginReadBlock(Dumper *dumper, const char *name, int32 index1, int32 index2,
                           uint64 *length)
{
    DumperItem item;
    bool fromPending = false;
    if (dumper->blockState != kBlockNone ||
        !FindItem(dumper, name, index1, index2, false, &item, &fromPending) || !IsBlock(&item)) {
        Log("DUMPER: BlockItem %s [%d, %d] not found\n", name, index1, index2);
        return FALSE;
    }
    if (dumper->ioError) {
        return FALSE;
    }
    if (fromPending) {
        // The walk has already gone further than this block, so its place is saved for
        // Dumper_EndReadBlock.
        dumper->resumePos = dumper->position;
        dumper->blockState = kBlockPending;
    } else {
        dumper->blockState = kBlockScanned;
    }
    Dumper_Seek(dumper, item.dataPos);
    // Counts bytes after inflating, while blockStoredLength and blockEnd refer to the bytes in the
    // file.
    dumper->blockLeft = item.length;
    dumper->blockStoredLength = item.storedLength;
    dumper->blockEnd = item.dataPos + item.storedLength;
    // On entry length is the size the caller expects, or ~0 to accept what is there. On return it
    // is the smaller of the two: 100 asked and 80 found gives 80, 50 asked gives 50.
    if (*length != item.length) {
        if (*length == ~0ull) {
            *length = item.length;
        } else {
            Log("DUMPER: requested %llu bytes, found %llu bytes\n", (unsigned long long)*length,
                (unsigned long long)item.length);
            *length = *length < item.length ? *length : item.length;
        }
    }
    dumper->blockCompressed = (item.tag & 0x3f) == 62;
    if (dumper->blockCompressed) {
        // Zeroing selects zlib's own allocator and leaves avail_in at 0, so the first read fetches
        // input from the file.
        memset(&dumper->zstream, 0, sizeof dumper->zstream);
        int rc = inflateInit(&dumper->zstream);
        if (rc != Z_OK) {
            Log("DUMPER: inflateInit failed: %d.\n", rc);
            Dumper_RecordError(dumper, 2);
            dumper->blockState = kBlockNone;
            return FALSE;
        }
        dumper->zstreamLive = TRUE;
        dumper->zbuf = (uint8 *)Util_SafeMalloc(kZbufSize);
        // Compressed bytes not yet read from the file. This limit keeps the refills in InflateInto
        // from running into the next item.
        dumper->zLeft = item.storedLength;
    }
    return TRUE;
}

// Produces exactly count bytes or fails. Input that is left over stays in the stream and zbuf for
// the next call.
static bool InflateInto(Dumper *dumper, void *buffer, size_t count)
{
    z_stream *z = &dumper->zstream;
    z->next_out = (Bytef *)buffer;
    z->avail_out = (uInt)count;
    while (z->avail_out > 0) {
        if (z->avail_in == 0) {
            size_t want = dumper->zLeft < kZbufSize ? (size_t)dumper->zLeft : kZbufSize;
            if (want == 0 || !ReadBytes(dumper, dumper->zbuf, want)) {
                Log("DUMPER INFLATE: Wanted to read %u, but got partial.\n", (unsigned)want);
                return false;
            }
            dumper->zLeft -= want;
            z->next_in = dumper->zbuf;
            z->avail_in = (uInt)want;
        }
        int rc = inflate(z, Z_SYNC_FLUSH);
        // A stream that ends before the buffer is full holds less than the header claimed. Ending
        // right on the last byte wanted is fine.
        if (rc == Z_STREAM_END && z->avail_out > 0) {
            Log("DUMPER INFLATE: err %d.\n", rc);
            Dumper_RecordError(dumper, 2);
            return false;
        }
        if (rc != Z_OK && rc != Z_STREAM_END) {
            Log("DUMPER INFLATE: err %d.\n", rc);
            Dumper_RecordError(dumper, 2);
            return false;
        }
    }
    return true;
}

// Returns count or 0, with no partial result. A count beyond the rest of the block is refused
// before anything is read.
size_t Dumper_ReadBlock(Dumper *dumper, void *buffer, size_t count)
{
    if ((dumper->blockState != kBlockScanned && dumper->blockState != kBlockPending) ||
        count > dumper->blockLeft || dumper->ioError) {
        return 0;
    }
    bool ok = dumper->blockCompressed ? InflateInto(dumper, buffer, count)
                                      : ReadBytes(dumper, buffer, count);
    dumper->blockLeft -= count;
    return ok ? count : 0;
}

Bool Dumper_EndReadBlock(Dumper *dumper)
{
    if (dumper->blockState != kBlockScanned && dumper->blockState != kBlockPending) {
        return FALSE;
    }
    // The stream goes first, while blockState still says that a block is being read.
    DropZStream(dumper, true);
    if (dumper->blockState == kBlockPending) {
        Dumper_Seek(dumper, dumper->resumePos);
    } else if (dumper->position != dumper->blockEnd) {
        Dumper_Seek(dumper, dumper->blockEnd);
    }
    dumper->blockCompressed = FALSE;
    dumper->blockState = kBlockNone;
    return TRUE;
}

// Overwrites part of a plain block that Dumper_BeginReadBlock opened, which needs a file opened
// for update. Compressed blocks are refused because new data would not keep the stored length.
Bool Dumper_WriteBlockRaw(Dumper *dumper, const void *data, size_t count)
{
    if ((dumper->blockState != kBlockScanned && dumper->blockState != kBlockPending) ||
        dumper->blockCompressed || count > dumper->blockLeft) {
        return FALSE;
    }
    bool ok = WriteBytes(dumper, data, count);
    dumper->blockLeft -= count;
    return ok;
}

// Works in a block being read or written. In a compressed block, count would be in inflated bytes
// but position in stored ones, so it is refused.
Bool Dumper_SkipBlockBytes(Dumper *dumper, uint64 count)
{
    if (dumper->blockState == kBlockNone || dumper->blockCompressed ||
        count > dumper->blockLeft) {
        return FALSE;
    }
    Dumper_Seek(dumper, dumper->position + count);
    dumper->blockLeft -= count;
    return TRUE;
}

Bool Dumper_EndRestore(Dumper *dumper, Bool markUsed)
{
    if (dumper->handle == NULL) {
        return FALSE;
    }
    if (dumper->blockState != kBlockNone) {
        Dumper_EndReadBlock(dumper);
    }
    FreePending(dumper, false);
    dumper->currentGroup = NULL;
    if (markUsed) {
        // Marks the file so that Dumper_BeginRestore refuses it from now on. The header write
        // needs a file opened for update.
        dumper->magic = DUMPER_MAGIC_USED;
        Log("DUMPER: Dumper_EndRestore: update hdr magic\n");
        Dumper_Seek(dumper, 0);
        uint32 header[3] = {dumper->magic, dumper->version, dumper->numGroups};
        WriteBytes(dumper, header, sizeof header);
    }
    // The close frees the file even when it fails, so the handle goes either way.
    Bool closed = dumper->close(dumper);
    dumper->handle = NULL;
    return closed && !dumper->ioError;
}
