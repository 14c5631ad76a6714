// The virtual-disk file kind: a disk travels as one metadata block with its database entries
// and then data blocks of run-length-encoded sectors (zero runs carry no bytes).
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hostinfo.h"
#include "keySafe.h"
#include "nfcDiskStream.h"
#include "nfcInt.h"
#include "utilMem.h"

namespace {

// Turns a virtual disk into a stream of blocks and back, on top of the NfcDiskLib calls. Reading
// yields one metadata block first and then data blocks until the whole capacity is encoded.
// Writing decodes a block and hands its entries to WriteMetaEntry and its runs to TakeRun, which
// gathers sectors for FlushSectors. Both directions share one sector buffer in NfcFileDsk but use
// its counters differently. A disk that was created must go through DskClose, which writes the
// sectors still waiting.
const size_t kSectorSize = 512;
const uint32 kBufferSectors = 512;
// 15 seconds in microseconds: how long one read may go on filling a block, and the spacing of
// progress reports while a block is decoded.
const VmTimeType kDeadlineUS = 15000000;

// Belongs to the holder of the impl pointer and is released by DskClose, which also copes with a
// disk that was never opened. opened and created are tracked apart because an open can fail after
// the create has succeeded.
struct NfcFileDsk {
    NfcDiskHandle disk;
    uint64 capacity;  // sectors
    uint64 allocated;
    int32 hwVersion;
    DiskLibError lastError;
    Bool opened;
    Bool created;
    // When reading, the next sector to encode; when writing, the place on disk of the first
    // buffered sector.
    uint64 curSector;
    uint8 *sectors;  // kBufferSectors sectors
    // When writing, the sectors waiting for FlushSectors; when reading, how many sectors of the
    // buffer have been encoded already, with 0 meaning that it must be filled again.
    uint32 buffered;
    Bool metadataSent;
    int32 flags;
    Bool skipZeros;
    // While a block is decoded: the caller's progress and the next report's time.
    NfcProgressFn progress;
    void *progressData;
    VmTimeType nextReport;
    Bool cancelled;
};

const char *ErrText(DiskLibError err)
{
    return NfcDiskLib_ErrorText(err);
}

bool IsExists(DiskLibError err)
{
    return (err & 0xFF) == NFC_DISKLIB_FILEEXISTS || NfcDiskLib_FileIOCode(err) == 3 ||
           NfcDiskLib_Errno(err) == EEXIST;
}

// Creates the destination by the creation flags, replacing or renaming an existing one as
// they ask; *path becomes the name actually created.
int CreateDisk(NfcFileDsk *dsk, const NfcFileOpenParams *params, std::string *path)
{
    std::string given = *path;
    size_t dot = given.rfind('.');
    size_t insertAt = dot == std::string::npos ? given.size() : dot;
    std::string ext = dot == std::string::npos ? "" : given.substr(dot);
    std::string stem = given.substr(0, insertAt);
    bool deleted = false;
    bool renamed = false;
    int counter = 0;
    DiskLibError err;
    // An existing name is handled in one of two ways. With 0x10 it is unlinked once and the create
    // is retried. Without it a number goes before the extension: a.vmdk becomes a_0.vmdk, and with
    // 0x20 the loop goes on to a_1.vmdk and further until a name is free. Without 0x20 it ends
    // after the first new name.
    for (;;) {
        err = NfcDiskLib_Create(params->flags, params->size, path->c_str());
        if (NfcDiskLib_IsSuccess(err) || !IsExists(err)) {
            break;
        }
        if (params->flags & 0x10) {
            // A name that still exists after its unlink would otherwise keep the loop deleting and
            // creating without end.
            if (deleted) {
                NfcLogDebug("Delete failed! Giving up\n");
                return NFC_FILE_ERROR;
            }
            NfcLogDebug("Overwrite flag is set, deleting existing file %s\n", path->c_str());
            if (!NfcDiskLib_IsSuccess(NfcDiskLib_Unlink(path->c_str(), NULL))) {
                NfcLogDebug("Delete failed! Giving up\n");
                return NFC_FILE_ERROR;
            }
            NfcLogDebug("Delete succeeded, retrying create\n");
            deleted = true;
            continue;
        }
        if (renamed && !(params->flags & 0x20)) {
            break;
        }
        *path = stem + "_" + std::to_string(counter++) + ext;
        renamed = true;
    }
    dsk->lastError = err;
    if (!NfcDiskLib_IsSuccess(err)) {
        NfcLogError("Failed to create disk %s: %s (%d).\n", path->c_str(), ErrText(err), (int)err);
        return renamed ? NFC_FILE_EXISTS : NFC_FILE_ERROR;
    }
    dsk->created = TRUE;
    // Zero runs may be left unwritten under this flag alone; TakeRun tests the field.
    dsk->skipZeros = (params->flags & 0x80) != 0;
    return NFC_SUCCESS;
}

// Creates the disk first when not reading, then opens it, with a key ring if there is a
// passphrase. impl is set before the steps that use the disk, so the caller can release the state
// with DskClose after a failure. createdPath is also filled when the open fails after the create,
// with the name really used, so that the caller can remove the new disk.
int NfcFileDskOpen(const char *path, const char *passphrase, void **impl,
                   const NfcFileOpenParams *params, char **createdPath)
{
    NfcFileDsk *dsk = (NfcFileDsk *)calloc(1, sizeof *dsk);
    uint8 *sectors = (uint8 *)malloc(kBufferSectors * kSectorSize);
    if (dsk == NULL || sectors == NULL) {
        free(dsk);
        free(sectors);
        return NFC_NO_MEMORY;
    }
    *impl = dsk;
    dsk->sectors = sectors;
    dsk->flags = params->flags;
    // Stays -1 if the virtualHWVersion entry can't be read, which does not fail the open.
    dsk->hwVersion = -1;
    std::string target = path;
    if (!params->reading) {
        int code = CreateDisk(dsk, params, &target);
        if (code != NFC_SUCCESS) {
            return code;
        }
    }
    KeySafeUserRing *ring = NULL;
    if (passphrase != NULL && *passphrase != '\0') {
        if (KeySafeUserRing_Create(&ring) != KEYSAFE_SUCCESS ||
            KeySafeUserRing_AddPassphrase(ring, passphrase, "AES-128") != KEYSAFE_SUCCESS) {
            KeySafeUserRing_Destroy(ring);
            if (dsk->created) {
                *createdPath = Util_SafeStrdup(target.c_str());
            }
            return NFC_NO_MEMORY;
        }
    }
    DiskLibError err =
        NfcDiskLib_Open(target.c_str(), dsk->created ? 0x1a : 0x1e, ring, &dsk->disk);
    KeySafeUserRing_Destroy(ring);
    dsk->lastError = err;
    if (!NfcDiskLib_IsSuccess(err)) {
        NfcLogError("Failed to open '%s': %s (%d).\n", target.c_str(), ErrText(err), (int)err);
        if (dsk->created) {
            *createdPath = Util_SafeStrdup(target.c_str());
        }
        return err == 15 ? NFC_BAD_REQUEST : NFC_FILE_ERROR;
    }
    dsk->opened = TRUE;
    if (dsk->created) {
        *createdPath = Util_SafeStrdup(target.c_str());
    }
    err = NfcDiskLib_GetInfo(dsk->disk, &dsk->capacity, &dsk->allocated);
    if (!NfcDiskLib_IsSuccess(err)) {
        dsk->lastError = err;
        NfcLogError("Failed to get size info for disk '%s': %s (%d).\n", target.c_str(),
                    ErrText(err), (int)err);
        return NFC_FILE_ERROR;
    }
    char *hw = NULL;
    err = NfcDiskLib_DBGet(dsk->disk, "virtualHWVersion", &hw);
    if (!NfcDiskLib_IsSuccess(err)) {
        NfcLogError("Failed to get hardware version for disk '%s': %s (%d)\n", target.c_str(),
                    ErrText(err), (int)err);
    } else if (hw != NULL) {
        dsk->hwVersion = atoi(hw);
    }
    free(hw);
    NfcLogDebug("Succesfully opened disk %s, capacity = %lld\n", target.c_str(),
                (long long)dsk->capacity);
    return NFC_SUCCESS;
}

// Writes the sectors waiting in the buffer at the current sector.
bool FlushSectors(NfcFileDsk *dsk)
{
    if (dsk->buffered == 0) {
        return true;
    }
    NfcLogDebug("Writing %d sectors, @ %lld\n", (int)dsk->buffered, (long long)dsk->curSector);
    DiskLibError err = NfcDiskLib_Write(dsk->disk, dsk->curSector, dsk->buffered, dsk->sectors);
    dsk->lastError = err;
    if (!NfcDiskLib_IsSuccess(err)) {
        NfcLogError("Write failed curSector = %lld, numSectors = %d :%s (%d)\n",
                    (long long)dsk->curSector, (int)dsk->buffered, ErrText(err), (int)err);
        return false;
    }
    dsk->curSector += dsk->buffered;
    dsk->buffered = 0;
    return true;
}

// Sectors can still be waiting if the stream stopped before the buffer or the disk was full, so a
// created disk is flushed before its handle is closed.
void DskClose(void *impl)
{
    NfcFileDsk *dsk = (NfcFileDsk *)impl;
    if (dsk->opened) {
        if (dsk->created) {
            FlushSectors(dsk);
        }
        NfcDiskLib_Close(dsk->disk);
    }
    free(dsk->sectors);
    free(dsk);
}

// Fills payload with the key and value pairs of the disk's database and returns the encoded
// length. metadataSent is set first, so a later read goes on with data whatever happens here.
ssize_t ReadMetaData(NfcFileDsk *dsk, uint8 *payload, size_t room)
{
    NfcLogDebug("ReadMetaData: starting\n");
    dsk->metadataSent = TRUE;
    char **keys = NfcDiskLib_DBEnum(dsk->disk);
    if (keys == NULL) {
        NfcLogError("ReadMetaData: Failed to get and DD entries\n");
        return -1;
    }
    NfcDiskEntry *entries = NULL;
    size_t count = 0;
    for (char **k = keys; *k != NULL; k++) {
        count++;
    }
    entries = (NfcDiskEntry *)Util_SafeCalloc(count + 1, sizeof *entries);
    size_t got = 0;
    for (size_t i = 0; i < count; i++) {
        char *value = NULL;
        DiskLibError err = NfcDiskLib_DBGet(dsk->disk, keys[i], &value);
        if (!NfcDiskLib_IsSuccess(err) || value == NULL) {
            NfcLogError("ReadMetaData: Failed to get DB entry\n");
            free(value);
            break;
        }
        // The entry borrows the key but owns the value. That is why values are freed up to got and
        // keys up to count, and both only after the encoder has used them.
        entries[got].key = keys[i];
        entries[got].value = value;
        got++;
    }
    size_t used = NfcDiskStream_EncodeMetadata(entries, got, payload, room);
    for (size_t i = 0; i < got; i++) {
        free(entries[i].value);
    }
    for (size_t i = 0; i < count; i++) {
        free(keys[i]);
    }
    free(keys);
    free(entries);
    NfcLogDebug("Read %zd bytes of metaData\n", used);
    return (ssize_t)used;
}

// Builds one block per call: the header, then as many encoded sectors as fit, stopping at the end
// of the disk or after 15 seconds. A later call takes up where this one left off, even in the
// middle of the sector buffer. Once curSector has reached capacity it returns 0, which callers
// take as the end.
ssize_t NfcFileDskRead(void *impl, uint8 *buffer, size_t size)
{
    NfcFileDsk *dsk = (NfcFileDsk *)impl;
    if (size < NFC_DISK_BLOCK_HEADER + 12) {
        return -1;
    }
    uint8 *payload = buffer + NFC_DISK_BLOCK_HEADER;
    size_t room = size - NFC_DISK_BLOCK_HEADER;
    if (!dsk->metadataSent) {
        NfcDiskStream_PutBlockHeader(buffer, TRUE);
        ssize_t used = ReadMetaData(dsk, payload, room);
        return used < 0 ? -1 : used + NFC_DISK_BLOCK_HEADER;
    }
    NfcDiskStream_PutBlockHeader(buffer, FALSE);
    size_t used = 0;
    VmTimeType deadline = Hostinfo_SystemTimerUS() + kDeadlineUS;
    for (;;) {
        size_t sectorsFit = NfcDiskStream_SectorsThatFit(room - used);
        if (sectorsFit == 0 || dsk->curSector >= dsk->capacity ||
            Hostinfo_SystemTimerUS() > deadline) {
            break;
        }
        uint64 left = dsk->capacity - dsk->curSector;
        uint32 available;
        // With a disk of 700 sectors and room for 300 in a block, the first call reads 512 sectors
        // and encodes 300. The next call finds 212 left in the buffer, and after those the last
        // 188 are read from sector 512.
        if (dsk->buffered > 0) {
            available = (uint32)MIN((uint64)(kBufferSectors - dsk->buffered), left);
        } else {
            available = (uint32)MIN((uint64)kBufferSectors, left);
            NfcLogDebug("Reading %zd sectors, @ %lld\n", (size_t)available,
                        (long long)dsk->curSector);
            DiskLibError err = NfcDiskLib_Read(dsk->disk, dsk->curSector, available, dsk->sectors);
            dsk->lastError = err;
            if (!NfcDiskLib_IsSuccess(err)) {
                NfcLogError("Read failed curSector = %lld, nSectors = %zd :%s (%d).\n",
                            (long long)dsk->curSector, (size_t)available, ErrText(err), (int)err);
                return -1;
            }
        }
        uint32 n = (uint32)MIN((size_t)available, sectorsFit);
        NfcLogDebug(
            "\nEncoding %zd sectors. dbOffset=%zu, freeSpace = %zd, "
            "freeEncodedSectors = %d curSector = %lld\n",
            (size_t)n, (size_t)dsk->buffered, room - used, (int)sectorsFit,
            (long long)dsk->curSector);
        used += NfcDiskStream_EncodeSectors(dsk->sectors + dsk->buffered * kSectorSize, n,
                                            payload + used);
        dsk->curSector += n;
        dsk->buffered += n;
        if (dsk->buffered >= kBufferSectors) {
            dsk->buffered = 0;
        }
    }
    NfcLogDebug("returning %zd bytes of data, leftover = %d\n", used, (int)dsk->buffered);
    // A block without sectors is not passed on: the header alone would count as data, and the
    // caller's loop would never see the end.
    return used == 0 ? 0 : (ssize_t)(used + NFC_DISK_BLOCK_HEADER);
}

// The source's thinProvisioned is never stored, so the destination keeps what its own creation
// set. 0x100 and 0x200 do the same for adapterType and virtualHWVersion.
bool SkippedKey(const NfcFileDsk *dsk, const char *key)
{
    return ((dsk->flags & 0x100) && strcmp(key, "adapterType") == 0) ||
           ((dsk->flags & 0x200) && strcmp(key, "virtualHWVersion") == 0) ||
           strcmp(key, "thinProvisioned") == 0;
}

bool WriteMetaEntry(void *data, const char *key, const char *value)
{
    NfcFileDsk *dsk = (NfcFileDsk *)data;
    if (SkippedKey(dsk, key)) {
        NfcLogDebug("WriteMetaData: Skipping DBSet('%s', '%s')\n", key, value);
        return true;
    }
    NfcLogDebug("WriteMetaData: DBSet('%s', '%s')\n", key, value);
    dsk->lastError = NfcDiskLib_DBSet(dsk->disk, key, value);
    return true;  // a failed entry does not stop the block
}

int DskProgress(void *impl);

// A slow disk still reports progress every 15 seconds of decoding; a refusal stops the block.
bool ReportWhileDecoding(NfcFileDsk *dsk)
{
    if (dsk->progress == NULL || Hostinfo_SystemTimerUS() < dsk->nextReport) {
        return true;
    }
    dsk->nextReport = Hostinfo_SystemTimerUS() + kDeadlineUS;
    if (!dsk->progress(dsk->progressData, DskProgress(dsk))) {
        dsk->cancelled = TRUE;
        return false;
    }
    return true;
}

// Takes one decoded run, of data or of zeros, in pieces that fit the buffer. A full buffer is
// flushed at once, so a pass starts with room for at least one sector. Returning false stops the
// decoding: the run goes past the end, a write failed or the caller refused to go on.
bool TakeRun(void *data, Bool isData, uint32 count, const uint8 *bytes)
{
    NfcFileDsk *dsk = (NfcFileDsk *)data;
    while (count > 0) {
        uint32 room = kBufferSectors - dsk->buffered;
        uint32 piece = MIN(count, room);
        // The buffered sectors count too, since curSector still stands at the first of them.
        uint64 end = dsk->curSector + dsk->buffered + piece;
        if (end > dsk->capacity) {
            NfcLogError("DskWriteData: run past the end of the disk (%lld > %lld)\n",
                        (long long)end, (long long)dsk->capacity);
            return false;
        }
        // A short zero run behind waiting data is buffered as zeros, which keeps the write in one
        // piece. A piece of more than 63 sectors, or one that meets an empty buffer, is left
        // unwritten. With 500 sectors waiting, 1000 zeros go as 12 buffered and flushed, then 512
        // and 476 skipped.
        bool skippable = !isData && dsk->skipZeros && (piece > 63 || dsk->buffered == 0);
        if (skippable) {
            // The waiting sectors lie before the gap, so they must be written before curSector
            // jumps over it.
            if (!FlushSectors(dsk)) {
                return false;
            }
            NfcLogDebug("Skipping zero write of %d sectors @%lld (%d nz remaining)\n", (int)piece,
                        (long long)dsk->curSector, 0);
            dsk->curSector += piece;
        } else {
            uint8 *dst = dsk->sectors + dsk->buffered * kSectorSize;
            if (isData) {
                memcpy(dst, bytes, piece * kSectorSize);
                bytes += piece * kSectorSize;
            } else {
                memset(dst, 0, piece * kSectorSize);
            }
            dsk->buffered += piece;
            // The last sectors of a disk need not fill the buffer, so reaching the capacity
            // flushes as well, and a failure there still reaches the caller.
            if ((dsk->buffered == kBufferSectors ||
                 dsk->curSector + dsk->buffered == dsk->capacity) &&
                !FlushSectors(dsk)) {
                return false;
            }
        }
        count -= piece;
        if (!ReportWhileDecoding(dsk)) {
            return false;
        }
    }
    return true;
}

// Returns the full length or -1, never a part, and callers compare the result with what they
// passed in. The progress callback is kept in the state because the sink's methods are given
// nothing but dsk.
ssize_t NfcFileDskWrite(void *impl, const uint8 *block, size_t length, NfcProgressFn progress,
                        void *progressData)
{
    NfcFileDsk *dsk = (NfcFileDsk *)impl;
    NfcDiskStreamSink sink = {WriteMetaEntry, TakeRun, dsk};
    dsk->progress = progress;
    dsk->progressData = progressData;
    dsk->nextReport = Hostinfo_SystemTimerUS() + kDeadlineUS;
    NfcLogDebug("DskWriteData: writing buffer of size %zd, offset %lld buf = %d\n", length,
                (long long)dsk->curSector, (int)dsk->buffered);
    if (!NfcDiskStream_Decode(block, length, &sink)) {
        return -1;
    }
    NfcLogDebug("returning %zd bytes of data, leftover = %d\n", length, (int)dsk->buffered);
    return (ssize_t)length;
}

int DskStat(void *impl, uint64 *size, uint64 *usage)
{
    NfcFileDsk *dsk = (NfcFileDsk *)impl;
    *size = dsk->capacity * kSectorSize;
    *usage = dsk->allocated;
    return NFC_SUCCESS;
}

// When writing, sectors still in the buffer are not counted. Sector 350 of 700 gives 50, and a
// disk without sectors counts as complete.
int DskProgress(void *impl)
{
    NfcFileDsk *dsk = (NfcFileDsk *)impl;
    return dsk->capacity == 0 ? 100 : (int)(dsk->curSector * 100 / dsk->capacity);
}

const char *DskErrorText(void *impl)
{
    if (impl == NULL) {
        return "File not open";
    }
    return NfcDiskLib_ErrorText(NfcDiskLib_IsSuccess(((NfcFileDsk *)impl)->lastError) ? 0 : 1);
}

int DskDelete(const char *path)
{
    DiskLibError err = NfcDiskLib_Unlink(path, NULL);
    if (!NfcDiskLib_IsSuccess(err)) {
        NfcLogError("Failed to delete disk '%s': %s (%d).\n", path, ErrText(err), (int)err);
        return NFC_FILE_ERROR;
    }
    return NFC_SUCCESS;
}

int DiskKindCode(int type)
{
    switch (type) {
        case 2:
            return 2;
        case 3:
            return 3;
        case 8:
            return 0;
        case 9:
            return 1;
        default:
            return 4;
    }
}

void DskGetInfo(void *impl, NfcFileInfo *info)
{
    NfcFileDsk *dsk = (NfcFileDsk *)impl;
    // If the lookup sets nothing, -1 falls into the default of DiskKindCode and is passed on as 4.
    int type = -1;
    NfcDiskLib_GetCreateType(dsk->disk, &type);
    NfcPutLE32(info->kindInfo, (uint32)DiskKindCode(type));
    // The fields are packed without gaps at offsets 0, 4, 12 and 20, 24 bytes in all, so changing
    // the width of one moves those behind it.
    NfcPutLE64(info->kindInfo + 4, dsk->capacity * kSectorSize);
    NfcPutLE64(info->kindInfo + 12, dsk->allocated);
    NfcPutLE32(info->kindInfo + 20, (uint32)dsk->hwVersion);
}

// The last percent reported by any clone of the process.
int lastClonePercent = -1;

struct CloneProgress {
    NfcProgressFn progress;
    void *data;
};

Bool DskCloneProgress(void *data, uint64 current, uint64 maximum)
{
    const CloneProgress *relay = (const CloneProgress *)data;
    if (maximum == 0) {
        NfcLogError("NfcFileDskProgressCb: max is 0!");
        return FALSE;
    }
    int percent = (int)(current * 100 / maximum);
    // Calls within the same percent are accepted without asking the caller, so a refusal can only
    // come when the percent changes.
    if (percent == lastClonePercent) {
        return TRUE;
    }
    NfcLogDebug("Clone progress cb: Current %d, max %d", (int)current, (int)maximum);
    lastClonePercent = percent;
    return relay->progress == NULL || relay->progress(relay->data, percent);
}

int NfcFileDskClone(void *impl, const char *dstPath, const NfcFileOpenParams *params,
                    NfcProgressFn progress, void *data)
{
    NfcFileDsk *dsk = (NfcFileDsk *)impl;
    CloneProgress relay = {progress, data};
    DiskLibError err = NfcDiskLib_Clone(dsk->disk, dsk->capacity, dstPath, params->flags,
                                        DskCloneProgress, &relay);
    dsk->lastError = err;
    return NfcDiskLibErrToNfcErr(err);
}

// The thin value matters to the third group alone: type 12 gives 0x88 with it and 0x8 without.
// 0x80 is the bit that CreateDisk turns into skipZeros. An unknown type leaves flags as they were.
int CreationFlagsOfType(int diskType, int thin, int32 *flags)
{
    switch (diskType) {
        case 2: case 4: case 7: case 8:
            *flags = 0x4;
            return NFC_SUCCESS;
        case 3: case 5: case 6: case 9: case 10: case 11:
            *flags = 0x44;
            return NFC_SUCCESS;
        case 12: case 14: case 16: case 17: case 18: case 19: case 20:
            *flags = thin != 0 ? 0x88 : 0x8;
            return NFC_SUCCESS;
        case 13: case 15:
            *flags = 0x88;
            return NFC_SUCCESS;
        default:
            NfcLogError("NfcFile_GetCreationFlags: Unknown disk type %d;", diskType);
            return NFC_FILE_ERROR;
    }
}

}  // namespace

// Derives creation flags from the disk found at path. Other file types get 0 and success without a
// look at the file, even when the type is unknown.
int NfcFile_GetCreationFlags(const char *path, int type, int32 *flags)
{
    *flags = 0;
    if (type != NFC_FILE_DISK) {
        if (type != NFC_FILE_RAW && type != NFC_FILE_TEXT) {
            NfcLogError("NfcFile_GetCreationFlags: Unknown file type %d; ignored", type);
        }
        return NFC_SUCCESS;
    }
    NfcDiskHandle disk = NULL;
    DiskLibError err = NfcDiskLib_Open(path, 0x1d, NULL, &disk);
    if (!NfcDiskLib_IsSuccess(err)) {
        NfcLogError("Failed to open '%s': %s (%d)", path, ErrText(err), (int)err);
        return err == 15 ? NFC_BAD_REQUEST : NFC_FILE_ERROR;
    }
    char *thin = NULL;
    // The result needs no check, because a missing entry leaves thin at NULL and counts as 0.
    NfcDiskLib_DBGet(disk, "thinProvisioned", &thin);
    int thinValue = thin != NULL ? atoi(thin) : 0;
    free(thin);
    int diskType = -1;
    err = NfcDiskLib_GetCreateType(disk, &diskType);
    int code;
    if (!NfcDiskLib_IsSuccess(err)) {
        NfcLogError("Failed to get disk-type for %s - error-code %d", path, (int)err);
        code = NFC_FILE_ERROR;
    } else {
        code = CreationFlagsOfType(diskType, thinValue, flags);
    }
    NfcDiskLib_Close(disk);
    return code;
}

// The methods are matched to the fields of NfcFileOps by position, so they must keep this order.
const NfcFileOps NfcFileDskOps = {NfcFileDskOpen, DskClose,       NfcFileDskRead, NfcFileDskWrite,
                                  DskStat,        DskProgress,    DskErrorText,   DskDelete,
                                  DskGetInfo,     NfcFileDskClone};
