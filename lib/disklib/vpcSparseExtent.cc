// The dynamic VHD back-end: dynamic and differencing images, read through their block
// allocation table and per-block sector bitmaps; a write into an unallocated block appends
// the block where the trailing footer was.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "file.h"
#include "fileIO.h"
#include "foreignExtent.h"
#include "log.h"
#include "unicode.h"
#include "utilMem.h"
#include "vhd.h"

// Translates disk sectors to file positions through a table with one entry per block and a bitmap
// in front of each block's data. A request is cut at block borders into pieces, each owning its
// own I/O vector. The mapping path loads a block's bitmap into the shared cache and hands runs of
// equal presence to the link; the transfer path relies on that cached bitmap and reads,
// zero-fills, writes or allocates. Pieces that meet a bitmap load or block write in flight are
// parked and resumed from its callback. Table, cache and footer position are shared by all
// requests of the extent.
#define VPCSPARSE_LOG "DISKLIB-VPCSPARSE"
// These are the two block sizes ReadHeader accepts: 4096 and 1024 sectors.
#define VHD_BLOCK_2M 0x200000u
#define VHD_BLOCK_512K 0x80000u
// Beyond any table a real image needs (2 MiB blocks: 32 PiB); keeps hostile headers from
// asking for huge tables.
#define VHD_MAX_TABLE_ENTRIES (1u << 24)
#define VHD_LOCATOR_COUNT 8
#define VHD_LOCATOR_MAX_BYTES 1024

// Offsets into the header image (footer copy, then the dynamic header at 512).
enum {
    // Offsets count from the start of the image, so the table offset at byte 16 of the dynamic
    // header is 512 + 16 = 528. The eight locators end at 1088 + 8 * 24 = 1280, inside the 1536
    // bytes read.
    VHD_OFF_CURRENT_SIZE = 48,
    VHD_OFF_DISK_TYPE = 60,
    VHD_OFF_HEADER = 512,
    VHD_OFF_TABLE_OFFSET = 528,
    VHD_OFF_MAX_ENTRIES = 540,
    VHD_OFF_BLOCK_SIZE = 544,
    VHD_OFF_PARENT_NAME = 576,
    VHD_PARENT_NAME_BYTES = 512,
    VHD_OFF_LOCATORS = 1088,
    VHD_LOCATOR_BYTES = 24,
};

namespace {

struct VpcSparseExtent;

// A piece of a request waiting for a bitmap load or a block allocation.
struct VpcPiece {
    VMIOVec *iov;  // owned
    // The link and the span handler are set for mapping only; VpcSparseRWv leaves both NULL.
    DiskLibLayer *link;
    DiskLibLayer *chain;
    DiskLibIOCompletion *completion;
    SparseSpanHandler *spanHandler;
    uint32 flags;
    bool map;  // resumed through the mapping (else through the transfer)
};

// An entry is in one of three states: invalid without pins (not loaded), invalid with a pin (load
// in flight), or valid. The buffer may be consulted only in the valid state.
struct VpcBitmap {
    uint8 *buffer;  // NULL while valid: all sectors absent
    // Counts the bitmap loads and block writes in flight for this block. MapPiece starts a load
    // only when it is 0.
    int pins;
    bool valid;
    // Mapping pieces that arrived while the bitmap was being loaded.
    std::vector<VpcPiece> waiters;
};

// A block whose first write is still in flight. Transfers to the block, reads as well as writes,
// collect here until BlockWritten resumes them.
struct VpcPending {
    uint64 block;
    std::vector<VpcPiece> waiters;
};

// Kept apart from VpcSparseExtent because that struct is released with free(), which runs no
// destructors; the vectors need new and delete. The cache gets its size once, in LoadTable, so
// references to its entries stay valid across callbacks.
struct VpcState {
    std::vector<VpcBitmap> cache;
    std::vector<VpcPending *> pending;
};

// The base extent must remain the first member for the cast in AsVpc. FreeExtent releases
// everything the pointers here refer to.
struct VpcSparseExtent {
    DiskLibExtent extent;
    char *fileName;
    char *descDir;
    AIOMgrHandle *aio;
    // The sector the trailing footer occupies, which is also where the next allocated block
    // begins.
    uint64 footerSector;
    uint64 start;
    uint8 *header;  // VHD_HEADER_IMAGE_SIZE bytes in host order
    uint32 openFlags;
    uint64 capacity;
    uint32 sectorsPerBlock;
    uint32 bitmapBytes;
    uint32 batEntries;
    uint32 *bat;  // big-endian as in the file; NULL when opened without I/O
    uint64 batOffset;
    VpcState *state;
    // The footer in the file's own byte order, written back unchanged behind each appended block.
    uint8 *rawFooter;
};

VpcSparseExtent *AsVpc(DiskLibExtent *e)
{
    return (VpcSparseExtent *)e;
}

template <typename T>
T HeaderField(const uint8 *header, int offset)
{
    // Copying avoids a misaligned or wrongly typed access into the byte buffer.
    T value;
    memcpy(&value, header + offset, sizeof value);
    return value;
}

template <typename T>
void SetHeaderField(uint8 *header, int offset, T value)
{
    memcpy(header + offset, &value, sizeof value);
}

// Converts the numbers only. The parent name stays big-endian UTF-16, which is why ParentFileName
// decodes it as such. It must run just once per image, as a second swap would undo the first.
void HeaderToHost(uint8 *image)
{
    VpcFooterToHost(image);
    for (int offset : {(int)VHD_OFF_HEADER + 8, (int)VHD_OFF_TABLE_OFFSET}) {
        SetHeaderField(image, offset, ForeignGetBe64(image + offset));
    }
    for (int offset : {536, (int)VHD_OFF_MAX_ENTRIES, (int)VHD_OFF_BLOCK_SIZE, 548, 568}) {
        SetHeaderField(image, offset, ForeignGetBe32(image + offset));
    }
    for (int i = 0; i < VHD_LOCATOR_COUNT; i++) {
        // Each locator has four 32-bit fields followed by a 64-bit file offset at byte 16.
        uint8 *loc = image + VHD_OFF_LOCATORS + i * VHD_LOCATOR_BYTES;
        for (int offset : {0, 4, 8, 12}) {
            SetHeaderField(loc, offset, ForeignGetBe32(loc + offset));
        }
        SetHeaderField(loc, 16, ForeignGetBe64(loc + 16));
    }
}

// Reads the footer copy and the dynamic header. *isDynamic is FALSE for any other file.
DiskLibError ReadHeader(AIOMgrHandle *aio, uint8 *image, uint8 *rawFooter, Bool *isDynamic)
{
    *isDynamic = FALSE;
    uint64 size = 0;
    AIOMgrResult result = AIOMgr_GetSize(aio, &size);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return DiskLibMakeErrorFromAIO(result);
    }
    // A file too short for the header is an error, whereas a long enough file of another kind
    // gives success with *isDynamic FALSE.
    if (size < VHD_HEADER_IMAGE_SIZE) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    result = ForeignExtentTransfer(aio, FALSE, 0, image, VHD_HEADER_IMAGE_SIZE);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return DiskLibMakeErrorFromAIO(result);
    }
    // This copy has to be taken before the conversion, because AllocateBlock writes it to the file
    // as it is.
    memcpy(rawFooter, image, VHD_FOOTER_SIZE);
    HeaderToHost(image);
    uint32 type = HeaderField<uint32>(image, VHD_OFF_DISK_TYPE);
    // Both signatures are needed: one opens the footer copy, the other the dynamic header behind
    // it.
    if ((type != VHD_TYPE_DYNAMIC && type != VHD_TYPE_DIFFERENCING) ||
        memcmp(image, "conectix", 8) != 0 || memcmp(image + VHD_OFF_HEADER, "cxsparse", 8) != 0) {
        return DISKLIB_SUCCESS;
    }
    uint32 blockSize = HeaderField<uint32>(image, VHD_OFF_BLOCK_SIZE);
    // Any other block size makes the file count as not dynamic, so the open fails with an
    // invalid-disk error.
    if (blockSize != VHD_BLOCK_2M && blockSize != VHD_BLOCK_512K) {
        Log(VPCSPARSE_LOG ": %x (%u) is not a valid block size \n", blockSize, blockSize);
        return DISKLIB_SUCCESS;
    }
    *isDynamic = TRUE;
    return DISKLIB_SUCCESS;
}

// Serves both VpcSparseClose and a failed open, so members the open did not reach have to be NULL
// here. Without a table there is no state to release.
void FreeExtent(VpcSparseExtent *v)
{
    if (v->aio != NULL) {
        AIOMgr_Close(v->aio);
    }
    if (v->state != NULL) {
        for (VpcBitmap &entry : v->state->cache) {
            free(entry.buffer);
        }
        for (VpcPending *p : v->state->pending) {
            delete p;
        }
        delete v->state;
    }
    free(v->fileName);
    free(v->descDir);
    free(v->header);
    free(v->bat);
    free(v->rawFooter);
    free(v);
}

// The table must lie inside the file and cover the capacity.
bool TableFits(const VpcSparseExtent *v, uint64 fileSize)
{
    uint64 entries = HeaderField<uint32>(v->header, VHD_OFF_MAX_ENTRIES);
    // The order matters: the offset is checked before it is subtracted, so the difference cannot
    // wrap. The entry limit also keeps the products small. A 10 GiB disk has 20971520 sectors and
    // with 4096-sector blocks needs 5120 entries, or 20480 bytes of table.
    return entries <= VHD_MAX_TABLE_ENTRIES && v->batOffset <= fileSize &&
           entries * 4 <= fileSize - v->batOffset &&
           entries * v->sectorsPerBlock >= v->capacity;
}

DiskLibError LoadTable(VpcSparseExtent *v, uint64 fileSize)
{
    if (!TableFits(v, fileSize)) {
        return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    v->batEntries = HeaderField<uint32>(v->header, VHD_OFF_MAX_ENTRIES);
    // The table is held by the extent at once, so on a failed read the caller's FreeExtent
    // releases it.
    v->bat = (uint32 *)ForeignExtentAlignedAlloc((size_t)v->batEntries * 4);
    AIOMgrResult result =
        ForeignExtentTransfer(v->aio, FALSE, v->batOffset, v->bat, (uint64)v->batEntries * 4);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return DiskLibMakeErrorFromAIO(result);
    }
    v->state = new VpcState;
    // One cache entry per block, all invalid; bitmaps are read when a request first needs them.
    v->state->cache.resize(v->batEntries);
    return DISKLIB_SUCCESS;
}

DiskLibError VpcSparseOpen(uint32 openFlags, int32, const char *location, const char *descDir,
                           size_t clientSize, uint64 start, uint64, SectorCipher *,
                           DiskLibExtent **extent)
{
    *extent = NULL;
    std::string path;
    AIOMgrHandle *aio = NULL;
    DiskLibError err =
        ForeignExtentOpenLine(VPCSPARSE_LOG, openFlags, location, descDir, &path, &aio);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    const char *reason = "";
    VpcSparseExtent *v = (VpcSparseExtent *)DiskLibLayerAlloc(
        DISKLIB_LAYER_EXTENT, sizeof(VpcSparseExtent), &vpcSparseExtentOps, clientSize);
    // The extent owns the handle from here on, so later failures go through FreeExtent instead of
    // closing it directly.
    v->aio = aio;
    v->fileName = Util_SafeStrdup(path.c_str());
    v->descDir = Util_SafeStrdup(descDir != NULL ? descDir : "");
    v->start = start;
    v->openFlags = openFlags;
    v->header = (uint8 *)ForeignExtentAlignedAlloc(VHD_HEADER_IMAGE_SIZE);
    v->rawFooter = (uint8 *)ForeignExtentAlignedAlloc(VHD_FOOTER_SIZE);
    Bool isDynamic = FALSE;
    err = ReadHeader(aio, v->header, v->rawFooter, &isDynamic);
    if (DISKLIB_IS_SUCCESS(err) && !isDynamic) {
        err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
        reason = "Failed to load header.";
    }
    uint64 fileSize = 0;
    if (DISKLIB_IS_SUCCESS(err)) {
        AIOMgrResult result = AIOMgr_GetSize(aio, &fileSize);
        if (!AIOMGR_IS_SUCCESS(result)) {
            err = DiskLibMakeErrorFromAIO(result);
            reason = "Failed to determine file size.";
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        // Adding one byte makes both footer lengths give the same sector: 2560 bytes give 2561 /
        // 512 - 1 = 4, and 2559 bytes give 2560 / 512 - 1 = 4.
        v->footerSector = (fileSize + 1) / DISKLIB_SECTOR_SIZE - 1;
        v->capacity = HeaderField<uint64>(v->header, VHD_OFF_CURRENT_SIZE) / DISKLIB_SECTOR_SIZE;
        v->sectorsPerBlock = HeaderField<uint32>(v->header, VHD_OFF_BLOCK_SIZE) / DISKLIB_SECTOR_SIZE;
        // One 512-byte sector of bitmap holds 4096 bits, enough for a 2 MiB block. Rounding up
        // gives a 512 KiB block a whole sector too, of which it uses 1024 bits.
        v->bitmapBytes = (HeaderField<uint32>(v->header, VHD_OFF_BLOCK_SIZE) + VHD_BLOCK_2M - 1) /
                         VHD_BLOCK_2M * DISKLIB_SECTOR_SIZE;
        v->batOffset = HeaderField<uint64>(v->header, VHD_OFF_TABLE_OFFSET);
        // Without I/O neither table nor state is created; the NULL table is what makes the request
        // functions answer with DISKLIB_NOIO.
        if (!(openFlags & DISKLIB_OPEN_NO_IO)) {
            err = LoadTable(v, fileSize);
            reason = "Reading VpcSparseCacheClumpTable Failed.";
        }
    }
    // The reason text may be set even though the table loaded; it is used only here, after a
    // failure.
    if (!DISKLIB_IS_SUCCESS(err)) {
        ForeignExtentOpenFailed(VPCSPARSE_LOG, path.c_str(), "open", err, reason);
        FreeExtent(v);
        return err;
    }
    *extent = &v->extent;
    return DISKLIB_SUCCESS;
}

DiskLibError VpcSparseClose(DiskLibExtent *e)
{
    VpcSparseExtent *v = AsVpc(e);
    // The sync uses the handle and the name that FreeExtent is about to release.
    DiskLibError result = DiskLibExtentSyncAtClose(v->aio, v->openFlags, VPCSPARSE_LOG, v->fileName);
    FreeExtent(v);
    return result;
}

/*
 * Mapping and transfers.
 */

uint32 BatEntry(const VpcSparseExtent *v, uint64 block)
{
    // The result is the sector where the block's bitmap starts, or VHD_BAT_UNUSED. The data
    // follows behind the bitmap.
    return ForeignGetBe32((const uint8 *)&v->bat[block]);
}

void SetBatEntry(VpcSparseExtent *v, uint64 block, uint32 sector)
{
    ForeignPutBe32((uint8 *)&v->bat[block], sector);
}

// The highest bit of a byte stands for its lowest sector: sector 10 is in byte 1 under mask 0x80
// >> 2 = 0x20. A NULL bitmap answers false for every sector.
bool BitSet(const uint8 *bitmap, uint64 bit)
{
    return bitmap != NULL && (bitmap[bit / 8] & (0x80 >> (bit % 8))) != 0;
}

// Bits are only ever added, so sectors recorded earlier stay present.
void SetBits(uint8 *bitmap, uint64 first, uint64 count)
{
    for (uint64 bit = first; bit < first + count; bit++) {
        bitmap[bit / 8] |= (uint8)(0x80 >> (bit % 8));
    }
}

// The sectors from the piece's start that share the first one's presence.
uint64 RunLength(const VpcSparseExtent *v, const VpcBitmap &entry, const VMIOVec *iov)
{
    // The piece must hold at least one sector and stay inside one block. If its first three
    // sectors are present and the fourth is not, the result is 3.
    uint64 first = iov->startSector % v->sectorsPerBlock;
    bool present = BitSet(entry.buffer, first);
    uint64 n = 1;
    while (n < iov->numSectors && BitSet(entry.buffer, first + n) == present) {
        n++;
    }
    return n;
}

// Splits the first count sectors off; the piece keeps the rest.
VpcPiece SplitPiece(VpcPiece *piece, uint64 count)
{
    // The head shares the completion and link with the rest but has its own vector, so each of the
    // two must be consumed separately.
    VpcPiece head = *piece;
    head.iov = IOV_Split(piece->iov, count, DISKLIB_SECTOR_SIZE);
    return head;
}

// Ends a piece: its bytes are reported as failed and its vector is freed. The report comes first
// because it reads the byte count from the vector.
void FailPiece(VpcPiece *piece, DiskLibError err)
{
    DiskLibIOCompletionReport(piece->completion, piece->iov->numBytes, err);
    IOV_Free(piece->iov);
}

// Ends a read of sectors that are not stored here by clearing the caller's buffers and reporting
// success.
void ZeroPiece(VpcPiece *piece)
{
    IOV_Zero(piece->iov);
    DiskLibIOCompletionReport(piece->completion, piece->iov->numBytes, DISKLIB_SUCCESS);
    IOV_Free(piece->iov);
}

// Consumes the piece, as its vector is freed once the link call returns.
void Dispatch(VpcSparseExtent *v, VpcPiece *piece, int32 mode)
{
    DiskLibLinkDispatchSpan(piece->link, piece->chain, &v->extent, piece->iov, piece->completion,
                            mode, piece->spanHandler, piece->flags);
    IOV_Free(piece->iov);
}

// Declared ahead because Resume calls both, and their callbacks lead back to Resume.
void MapPiece(VpcSparseExtent *v, VpcPiece piece);
void TransferPiece(VpcSparseExtent *v, VpcPiece piece);

// Takes the list by value: a resumed piece may park itself again, and that must not alter the list
// being walked.
void Resume(VpcSparseExtent *v, std::vector<VpcPiece> waiters)
{
    for (VpcPiece &w : waiters) {
        if (w.map) {
            MapPiece(v, w);
        } else {
            TransferPiece(v, w);
        }
    }
}

// Lives from LoadBitmap to BitmapLoaded. It holds the I/O entry because the queued request is
// given a pointer to it.
struct BitmapLoad {
    VpcSparseExtent *v;
    uint64 block;
    VpcPiece piece;
    uint8 *buffer;
    struct iovec entry;
};

bool AllZero(const uint8 *buffer, size_t bytes)
{
    return std::all_of(buffer, buffer + bytes, [](uint8 b) { return b == 0; });
}

// Ends a bitmap load: settles the cache entry, then continues the pieces that depend on it. The
// entry has to be settled first, since the resumed pieces look at it again in MapPiece.
void BitmapLoaded(void *data, void *, uint64 bytes, int, AIOMgrResult result)
{
    BitmapLoad *load = (BitmapLoad *)data;
    VpcSparseExtent *v = load->v;
    VpcBitmap &entry = v->state->cache[load->block];
    entry.pins--;
    // A short read would leave part of the bitmap undefined, so it is treated as a failure.
    if (AIOMGR_IS_SUCCESS(result) && bytes != v->bitmapBytes) {
        result = AIOMGR_KIND_EOF;
    }
    std::vector<VpcPiece> waiters;
    // Emptying the list before resuming lets pieces that have to wait again start a new one.
    waiters.swap(entry.waiters);
    if (AIOMGR_IS_SUCCESS(result)) {
        entry.valid = true;
        entry.buffer = load->buffer;
        // An all-zero bitmap is replaced by NULL, which means the same and saves the memory. For a
        // write the buffer is kept, since bits are likely to be set in it soon.
        if (load->piece.iov->read && AllZero(entry.buffer, v->bitmapBytes)) {
            free(entry.buffer);
            entry.buffer = NULL;
        }
        Resume(v, std::move(waiters));
        MapPiece(v, load->piece);
    } else {
        Log(VPCSPARSE_LOG ": \"%s\" : failed to load CM cache entry %d.\n", v->fileName,
            (int)load->block);
        free(load->buffer);
        FailPiece(&load->piece, DiskLibMakeErrorFromAIO(result));
        // The entry is still invalid and unpinned, so the first waiter starts a new load and the
        // others park behind it. Only the piece that began this load fails.
        Resume(v, std::move(waiters));
    }
    delete load;
}

void LoadBitmap(VpcSparseExtent *v, uint64 block, VpcPiece piece)
{
    VpcBitmap &entry = v->state->cache[block];
    // The pin has to be set before queueing; it tells later pieces to wait rather than load the
    // bitmap a second time.
    entry.pins++;
    BitmapLoad *load = new BitmapLoad{v, block, piece, NULL, {}};
    load->buffer = (uint8 *)ForeignExtentAlignedAlloc(v->bitmapBytes);
    load->entry = {load->buffer, v->bitmapBytes};
    AIOMgr_Queue(v->aio, &load->entry, 1, FALSE,
                 (uint64)BatEntry(v, block) * DISKLIB_SECTOR_SIZE, v->bitmapBytes, NULL,
                 BitmapLoaded, load);
}

// Hands every run of the piece to the link, loading the block's bitmap first when needed.
void MapPiece(VpcSparseExtent *v, VpcPiece piece)
{
    uint64 block = piece.iov->startSector / v->sectorsPerBlock;
    // No bitmap exists for an unallocated block, so the whole piece goes out as one absent span
    // for dynamic and differencing images alike.
    if (BatEntry(v, block) == VHD_BAT_UNUSED) {
        Dispatch(v, &piece, DISKLIB_SPAN_ABSENT);
        return;
    }
    VpcBitmap &entry = v->state->cache[block];
    if (!entry.valid) {
        if (entry.pins == 0) {
            LoadBitmap(v, block, piece);
        } else {
            // Marks the piece so that Resume sends it back here and not to TransferPiece.
            piece.map = true;
            entry.waiters.push_back(piece);
        }
        return;
    }
    bool differencing = HeaderField<uint32>(v->header, VHD_OFF_DISK_TYPE) == VHD_TYPE_DIFFERENCING;
    for (;;) {
        uint64 run = RunLength(v, entry, piece.iov);
        bool present = BitSet(entry.buffer, piece.iov->startSector % v->sectorsPerBlock);
        // A clear bit means different things: in a differencing image the sector is absent from
        // this file, in a plain dynamic image it reads as zeros.
        int32 mode = present        ? DISKLIB_SPAN_PRESENT
                     : differencing ? DISKLIB_SPAN_ABSENT
                                    : DISKLIB_SPAN_ZERO;
        if (run == piece.iov->numSectors) {
            Dispatch(v, &piece, mode);
            return;
        }
        // With 8 sectors from sector 100 and only 100 to 102 present, the first round dispatches 3
        // sectors and the second the remaining 5.
        VpcPiece head = SplitPiece(&piece, run);
        Dispatch(v, &head, mode);
    }
}

// Calls fn with each block-sized piece of a copy of the request.
template <typename Fn>
void ForEachBlockPiece(VpcSparseExtent *v, const VpcPiece &whole, Fn fn)
{
    VpcPiece rest = whole;
    // The pieces free their vectors, so they are cut from a copy and the caller's vector stays
    // untouched.
    rest.iov = IOV_Duplicate(whole.iov);
    while (rest.iov->numSectors > 0) {
        uint64 sector = rest.iov->startSector;
        uint64 block = sector / v->sectorsPerBlock;
        // Only the part beyond the table fails here; the pieces before it have already been handed
        // to fn and report on their own.
        if (block >= v->batEntries) {
            FailPiece(&rest, DiskLib_MakeError(DISKLIB_INVAL, 0));
            return;
        }
        // With 4096-sector blocks, 10 sectors from sector 4090 give inBlock = 6, so the pieces
        // have 6 and 4 sectors.
        uint64 inBlock = v->sectorsPerBlock - sector % v->sectorsPerBlock;
        if (inBlock >= rest.iov->numSectors) {
            // fn takes over the vector, hence the return without freeing it.
            fn(rest);
            return;
        }
        fn(SplitPiece(&rest, inBlock));
    }
    // Reached only by a request without sectors, since the last piece of any other leaves through
    // a return above.
    IOV_Free(rest.iov);
}

DiskLibError VpcSparseRWvMap(DiskLibExtent *e, DiskLibLayer *link, DiskLibLayer *chain,
                             VMIOVec *iov, DiskLibIOCompletion *completion,
                             SparseSpanHandler *spanHandler, uint32 flags)
{
    VpcSparseExtent *v = AsVpc(e);
    VpcPiece whole = {iov, link, chain, completion, spanHandler, flags, true};
    if (v->bat == NULL) {
        DiskLibIOCompletionReport(completion, iov->numBytes, DiskLib_MakeError(DISKLIB_NOIO, 0));
        return DISKLIB_ASYNC;
    }
    // Each piece reports its own share of the bytes to the common completion.
    ForEachBlockPiece(v, whole, [v](VpcPiece piece) { MapPiece(v, piece); });
    return DISKLIB_ASYNC;
}

/*
 * Transfers.
 */

VpcPending *PendingFor(VpcSparseExtent *v, uint64 block)
{
    // At most one record per block exists, because TransferPiece parks on a found record before it
    // could allocate.
    for (VpcPending *p : v->state->pending) {
        if (p->block == block) {
            return p;
        }
    }
    return NULL;
}

void RemovePending(VpcSparseExtent *v, VpcPending *pending)
{
    // The record must be in the list, as erasing the end position is undefined. It is only
    // unlinked; the caller deletes it.
    std::vector<VpcPending *> &list = v->state->pending;
    list.erase(std::find(list.begin(), list.end(), pending));
}

uint64 DataOffset(const VpcSparseExtent *v, uint64 sector)
{
    // With a table entry of 100, a one-sector bitmap and 4096-sector blocks, sector 4100 is sector
    // 4 of block 1 and lies at (100 + 1 + 4) * 512 = 53760.
    uint64 block = sector / v->sectorsPerBlock;
    return ((uint64)BatEntry(v, block) + v->bitmapBytes / DISKLIB_SECTOR_SIZE +
            sector % v->sectorsPerBlock) *
           DISKLIB_SECTOR_SIZE;
}

// Moves the data of sectors that have a place in the file. The block must already be allocated,
// since DataOffset does not test for an unused entry. The piece is consumed.
void TransferInPlace(VpcSparseExtent *v, VpcPiece *piece)
{
    DiskLibAioCompletion *done = DiskLibAioCompletionNew(piece->completion, piece->iov->numBytes);
    AIOMgr_Queue(v->aio, piece->iov->entries, (int)piece->iov->numEntries, !piece->iov->read,
                 DataOffset(v, piece->iov->startSector), piece->iov->numBytes, NULL,
                 DiskLibAioCompletionDone, done);
    IOV_Free(piece->iov);
}

// Carries one bitmap write to its callback, together with the private copy being written.
struct BitmapWrite {
    VpcSparseExtent *v;
    uint64 block;
    DiskLibIOCompletion *completion;
    uint8 *copy;
    struct iovec entry;
};

void BitmapWritten(void *data, void *, uint64 bytes, int, AIOMgrResult result)
{
    BitmapWrite *w = (BitmapWrite *)data;
    VpcSparseExtent *v = w->v;
    // A write that ends short is reported as a lack of space.
    if (AIOMGR_IS_SUCCESS(result) && bytes != v->bitmapBytes) {
        result = AIOMgr_MakeResult(AIOMGR_KIND_FILEIO, FILEIO_WRITE_ERROR_NOSPC);
    }
    DiskLibError err = DiskLibMakeErrorFromAIO(result);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(VPCSPARSE_LOG ": \"%s\" : Failed to write CM %d. Requested %llu byte(s), returned "
                          "%llu byte(s). %s (%d).\n",
            v->fileName, (int)w->block, (unsigned long long)v->bitmapBytes,
            (unsigned long long)bytes, AIOMgr_Err2String(result), err);
    }
    DiskLibIOCompletion *completion = w->completion;
    free(w->copy);
    delete w;
    // The count has to equal what TransferPiece added to bytesOutstanding for this write.
    DiskLibIOCompletionReport(completion, v->bitmapBytes, err);
}

void WriteBitmap(VpcSparseExtent *v, uint64 block, DiskLibIOCompletion *completion)
{
    BitmapWrite *w = new BitmapWrite{v, block, completion, NULL, {}};
    w->copy = (uint8 *)ForeignExtentAlignedAlloc(v->bitmapBytes);
    // Later writes may set more bits in the cached bitmap while this one is in flight, so a copy
    // is written.
    memcpy(w->copy, v->state->cache[block].buffer, v->bitmapBytes);
    w->entry = {w->copy, v->bitmapBytes};
    AIOMgr_Queue(v->aio, &w->entry, 1, TRUE, (uint64)BatEntry(v, block) * DISKLIB_SECTOR_SIZE,
                 v->bitmapBytes, NULL, BitmapWritten, w);
}

// The cached bitmap of a block, made writable.
uint8 *WritableBitmap(VpcSparseExtent *v, uint64 block)
{
    VpcBitmap &entry = v->state->cache[block];
    // NULL stands for no sector present, so the buffer that replaces it has to start out as zeros.
    if (entry.buffer == NULL) {
        entry.buffer = (uint8 *)ForeignExtentAlignedAlloc(v->bitmapBytes);
    }
    return entry.buffer;
}

// Accompanies an allocation through both of its writes, the block in BlockWritten and then the
// table in TableWritten. Its buffers have to live until the last callback.
struct BlockAllocation {
    VpcSparseExtent *v;
    uint64 block;
    VpcPending *pending;
    VpcPiece piece;
    // The footer's place before this allocation, needed by UndoAllocation.
    uint64 oldFooterSector;
    uint64 bytes;
    uint8 *bitmap;
    // One zero buffer serves the gaps on both sides of the data.
    uint8 *zeros;
    uint32 *batCopy;
    std::vector<struct iovec> entries;
};

// Frees the piece's vector without reporting it, so callers first save the completion and the byte
// count. The pending record is not covered; BlockWritten deletes that itself.
void FreeAllocation(BlockAllocation *a)
{
    IOV_Free(a->piece.iov);
    free(a->bitmap);
    free(a->zeros);
    free(a->batCopy);
    delete a;
}

// Last step of an allocation. The original write is reported only now, with the outcome of the
// table write.
void TableWritten(void *data, void *, uint64 bytes, int, AIOMgrResult result)
{
    BlockAllocation *a = (BlockAllocation *)data;
    VpcSparseExtent *v = a->v;
    uint64 tableBytes = (uint64)v->batEntries * 4;
    if (AIOMGR_IS_SUCCESS(result) && bytes != tableBytes) {
        result = AIOMgr_MakeResult(AIOMGR_KIND_FILEIO, FILEIO_WRITE_ERROR_NOSPC);
    }
    DiskLibError err = DiskLibMakeErrorFromAIO(result);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(VPCSPARSE_LOG ": \"%s\" : failed to write BAT to VHD disk. %llu byte(s) processed. "
                          "%s (%d).\n",
            v->fileName, (unsigned long long)bytes, AIOMgr_Err2String(result), err);
    }
    DiskLibIOCompletion *completion = a->piece.completion;
    uint64 pieceBytes = a->piece.iov->numBytes;
    FreeAllocation(a);
    DiskLibIOCompletionReport(completion, pieceBytes, err);
}

// A failed block write leaves the block unallocated, so that no table naming the failed
// area is ever written and a later write allocates again.
void UndoAllocation(BlockAllocation *a)
{
    VpcSparseExtent *v = a->v;
    VpcBitmap &entry = v->state->cache[a->block];
    SetBatEntry(v, a->block, VHD_BAT_UNUSED);
    free(entry.buffer);
    entry.buffer = NULL;
    entry.valid = false;
    // The footer position moves back only if no other block was appended since. From 1000 with
    // 4097 sectors per block it must stand at 5097; at 9194 a second block lies behind, so the
    // position stays.
    if (v->footerSector == a->oldFooterSector + v->bitmapBytes / DISKLIB_SECTOR_SIZE +
                               v->sectorsPerBlock) {
        v->footerSector = a->oldFooterSector;
    }
}

void BlockWritten(void *data, void *, uint64 bytes, int, AIOMgrResult result)
{
    BlockAllocation *a = (BlockAllocation *)data;
    VpcSparseExtent *v = a->v;
    VpcBitmap &entry = v->state->cache[a->block];
    entry.pins--;
    // The record has to leave the list before the waiters resume, or TransferPiece would find it
    // and park them again.
    RemovePending(v, a->pending);
    std::vector<VpcPiece> waiters;
    waiters.swap(a->pending->waiters);
    delete a->pending;
    std::vector<VpcPiece> entryWaiters;
    entryWaiters.swap(entry.waiters);
    if (AIOMGR_IS_SUCCESS(result) && bytes != a->bytes) {
        result = AIOMgr_MakeResult(AIOMGR_KIND_FILEIO, FILEIO_WRITE_ERROR_NOSPC);
    }
    if (!AIOMGR_IS_SUCCESS(result)) {
        DiskLibError err = DiskLibMakeErrorFromAIO(result);
        Log(VPCSPARSE_LOG ": \"%s\" : failed to grow disk: %s (%d).\n", v->fileName,
            AIOMgr_Err2String(result), err);
        // Undoing comes before resuming, so that a waiting write finds the block unused and starts
        // its own allocation, while a waiting read gets zeros.
        UndoAllocation(a);
        DiskLibIOCompletion *completion = a->piece.completion;
        uint64 pieceBytes = a->piece.iov->numBytes;
        FreeAllocation(a);
        DiskLibIOCompletionReport(completion, pieceBytes, err);
        Resume(v, std::move(waiters));
        Resume(v, std::move(entryWaiters));
        return;
    }
    Resume(v, std::move(waiters));
    Resume(v, std::move(entryWaiters));
    uint64 tableBytes = (uint64)v->batEntries * 4;
    a->batCopy = (uint32 *)ForeignExtentAlignedAlloc(tableBytes);
    // The whole table is written from a copy, so later allocations can change the one in memory
    // while this write is in flight.
    memcpy(a->batCopy, v->bat, tableBytes);
    a->entries.assign(1, {a->batCopy, (size_t)tableBytes});
    AIOMgr_Queue(v->aio, a->entries.data(), 1, TRUE, v->batOffset, tableBytes, NULL,
                 TableWritten, a);
}

// Writes the piece's block: bitmap, zeros around the data, the data and the footer behind.
void AllocateBlock(VpcSparseExtent *v, uint64 block, VpcPiece piece)
{
    uint64 blockSectors = v->bitmapBytes / DISKLIB_SECTOR_SIZE + v->sectorsPerBlock;
    // Table entries have 32 bits and the highest value means unused, so a block can only start
    // below sector 0xFFFFFFFF.
    if (v->footerSector >= VHD_BAT_UNUSED) {
        FailPiece(&piece, DiskLib_MakeError(DISKLIB_NOSPACE, 0));
        return;
    }
    VpcBitmap &entry = v->state->cache[block];
    free(entry.buffer);
    entry.buffer = (uint8 *)ForeignExtentAlignedAlloc(v->bitmapBytes);
    entry.pins++;
    entry.valid = true;
    // The entry changes in memory at once, ahead of the write. From now on the pending record, not
    // the table, keeps transfers away from the unfinished block.
    SetBatEntry(v, block, (uint32)v->footerSector);
    uint64 first = piece.iov->startSector % v->sectorsPerBlock;
    // For 8 sectors at sector 4100 with 4096-sector blocks, first is 4 and after is 4096 - 4 - 8 =
    // 4084.
    uint64 after = v->sectorsPerBlock - first - piece.iov->numSectors;
    SetBits(entry.buffer, first, piece.iov->numSectors);

    BlockAllocation *a = new BlockAllocation{};
    a->v = v;
    a->block = block;
    a->pending = new VpcPending{block, {}};
    v->state->pending.push_back(a->pending);
    a->piece = piece;
    a->oldFooterSector = v->footerSector;
    a->bitmap = (uint8 *)ForeignExtentAlignedAlloc(v->bitmapBytes);
    memcpy(a->bitmap, entry.buffer, v->bitmapBytes);
    // The larger gap decides the size; the extra byte keeps the allocation from being empty when
    // the piece fills the block.
    a->zeros = (uint8 *)Util_SafeCalloc(1, std::max(first, after) * DISKLIB_SECTOR_SIZE + 1);
    a->entries.push_back({a->bitmap, v->bitmapBytes});
    if (first != 0) {
        a->entries.push_back({a->zeros, (size_t)(first * DISKLIB_SECTOR_SIZE)});
    }
    a->entries.insert(a->entries.end(), piece.iov->entries,
                      piece.iov->entries + piece.iov->numEntries);
    if (after != 0) {
        a->entries.push_back({a->zeros, (size_t)(after * DISKLIB_SECTOR_SIZE)});
    }
    // The block overwrites the old footer, so the same write puts the footer back behind it.
    a->entries.push_back({v->rawFooter, VHD_FOOTER_SIZE});
    // A 2 MiB block takes 1 + 4096 sectors plus 1 for the footer: 4098 * 512 = 2098176 bytes.
    // BlockWritten compares against this total.
    a->bytes = (blockSectors + 1) * DISKLIB_SECTOR_SIZE;
    uint64 offset = v->footerSector * DISKLIB_SECTOR_SIZE;
    // Advanced before queueing, so that another allocation starting meanwhile gets the area behind
    // this block.
    v->footerSector += blockSectors;
    AIOMgr_Queue(v->aio, a->entries.data(), (int)a->entries.size(), TRUE, offset, a->bytes, NULL,
                 BlockWritten, a);
}

// Transfers one piece within a block; sectors absent here are stored now.
void TransferPiece(VpcSparseExtent *v, VpcPiece piece)
{
    uint64 block = piece.iov->startSector / v->sectorsPerBlock;
    VpcPending *pending = PendingFor(v, block);
    // Has to be tested before the table, which already shows the block as allocated while its data
    // is not yet written.
    if (pending != NULL) {
        piece.map = false;
        pending->waiters.push_back(piece);
        return;
    }
    if (BatEntry(v, block) == VHD_BAT_UNUSED) {
        if (piece.iov->read) {
            ZeroPiece(&piece);
        } else {
            AllocateBlock(v, block, piece);
        }
        return;
    }
    VpcBitmap &entry = v->state->cache[block];
    // This path does not load bitmaps itself; an allocated block must have had its bitmap loaded
    // through MapPiece before.
    if (!entry.valid) {
        Log(VPCSPARSE_LOG ": \"%s\" : block %d reached without its bitmap.\n", v->fileName,
            (int)block);
        FailPiece(&piece, DiskLib_MakeError(DISKLIB_INVAL, 0));
        return;
    }
    for (;;) {
        uint64 run = RunLength(v, entry, piece.iov);
        bool present = BitSet(entry.buffer, piece.iov->startSector % v->sectorsPerBlock);
        bool last = run == piece.iov->numSectors;
        VpcPiece head = last ? piece : SplitPiece(&piece, run);
        if (present) {
            TransferInPlace(v, &head);
        } else if (head.iov->read) {
            ZeroPiece(&head);
        } else {
            // The bits are set in the cache right away, so later pieces take these sectors as
            // present.
            SetBits(WritableBitmap(v, block), head.iov->startSector % v->sectorsPerBlock,
                    head.iov->numSectors);
            // The bitmap write counts towards the same request. The sum has to grow before
            // anything is queued, or the data write could complete the request too early: 2048
            // data bytes and a 512-byte bitmap make 2560.
            head.completion->bytesOutstanding += v->bitmapBytes;
            DiskLibIOCompletion *completion = head.completion;
            TransferInPlace(v, &head);
            WriteBitmap(v, block, completion);
        }
        if (last) {
            return;
        }
    }
}

DiskLibError VpcSparseRWv(DiskLibExtent *e, DiskLibLayer *chain, VMIOVec *iov,
                          DiskLibIOCompletion *completion, uint32 flags)
{
    VpcSparseExtent *v = AsVpc(e);
    if (v->bat == NULL) {
        DiskLibIOCompletionReport(completion, iov->numBytes, DiskLib_MakeError(DISKLIB_NOIO, 0));
        return DISKLIB_ASYNC;
    }
    VpcPiece whole = {iov, NULL, chain, completion, NULL, flags, false};
    ForEachBlockPiece(v, whole, [v](VpcPiece piece) { TransferPiece(v, piece); });
    return DISKLIB_ASYNC;
}

/*
 * Information.
 */

DiskLibError VpcSparseGetInfo(DiskLibExtent *e, DiskLibExtentInfo **info)
{
    VpcSparseExtent *v = AsVpc(e);
    *info = NULL;
    uint64 size = 0;
    AIOMgrResult result = AIOMgr_GetSize(v->aio, &size);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return DiskLibMakeErrorFromAIO(result);
    }
    *info = ForeignExtentInfoNew(v->fileName, v->capacity, size, DISKLIB_EXTENT_VPCSPARSE);
    (*info)->grainSize = (int32)std::min<uint32>(v->sectorsPerBlock, 128);
    return DISKLIB_SUCCESS;
}

DiskLibError VpcSparseSetFileName(DiskLibExtent *e, const DiskLibExtentInfo *info)
{
    ForeignReplaceString(&AsVpc(e)->fileName, info->fileName);
    return DISKLIB_SUCCESS;
}

// Text of UTF-16 bytes up to the first zero unit, or NULL when they are not valid.
char *Utf16Text(const uint8 *bytes, size_t size, StringEncoding encoding)
{
    size_t length = 0;
    // Walks whole 16-bit units and never reads past size; without a terminator the text takes up
    // the full buffer.
    while (length + 1 < size && (bytes[length] != 0 || bytes[length + 1] != 0)) {
        length += 2;
    }
    if (!Unicode_IsBufferValid(bytes, (ssize_t)length, encoding)) {
        return NULL;
    }
    return Unicode_AllocWithLength(bytes, (ssize_t)length, encoding);
}

// The path a locator holds, or NULL when it cannot be read.
char *ReadLocator(VpcSparseExtent *v, const uint8 *loc)
{
    uint32 length = HeaderField<uint32>(loc, 8);
    uint64 offset = HeaderField<uint64>(loc, 16);
    // An odd length cannot be UTF-16, and the upper limit keeps the read inside the buffer
    // allocated below.
    if (length > VHD_LOCATOR_MAX_BYTES || length % 2 != 0) {
        return NULL;
    }
    uint8 *buffer = (uint8 *)ForeignExtentAlignedAlloc(VHD_LOCATOR_MAX_BYTES + 2);
    char *text = NULL;
    // An empty locator needs no read and goes straight to the conversion.
    if (length == 0 ||
        AIOMGR_IS_SUCCESS(ForeignExtentTransfer(v->aio, FALSE, offset, buffer, length))) {
        text = Utf16Text(buffer, length, STRING_ENCODING_UTF16_LE);
    }
    free(buffer);
    return text;
}

// Picks the parent's path in order of preference: a readable relative locator, then an absolute
// one, then the name in the header. The caller owns the result. Without a valid, non-empty header
// name it gives NULL and consults no locator.
char *ParentFileName(VpcSparseExtent *v)
{
    char *name = Utf16Text(v->header + VHD_OFF_PARENT_NAME, VHD_PARENT_NAME_BYTES,
                           STRING_ENCODING_UTF16_BE);
    if (name == NULL || name[0] == '\0') {
        free(name);
        return NULL;
    }
    char *absolute = NULL;
    for (int i = 0; i < VHD_LOCATOR_COUNT; i++) {
        const uint8 *loc = v->header + VHD_OFF_LOCATORS + i * VHD_LOCATOR_BYTES;
        uint32 code = HeaderField<uint32>(loc, 0);
        if (code == 0x57327275) {  // "W2ru": relative to this file
            char *relative = ReadLocator(v, loc);
            if (relative != NULL) {
                char *dir = NULL;
                // A relative path counts from the directory of this image, so it is joined to that
                // directory and not to the working directory.
                File_GetPathName(v->fileName, &dir, NULL);
                char *joined = File_PathJoin(dir, relative);
                free(dir);
                free(relative);
                free(absolute);
                free(name);
                return joined;
            }
            // An unreadable relative locator ends the search; an absolute path found earlier, or
            // else the header name, is used.
            break;
        }
        if (code == 0x57326b75) {  // "W2ku": absolute
            char *path = ReadLocator(v, loc);
            free(absolute);
            // A later absolute locator replaces an earlier one, even with NULL when it is
            // unreadable, which leaves only the header name.
            absolute = path;
            if (path == NULL) {
                break;
            }
        }
    }
    if (absolute != NULL) {
        free(name);
        return absolute;
    }
    return name;
}

DiskLibError VpcSparseGetLegacyInfo(DiskLibExtent *e, LegacyDiskInfo *info)
{
    VpcSparseExtent *v = AsVpc(e);
    ForeignLegacyInfoBase(v->capacity, info);
    if (HeaderField<uint32>(v->header, VHD_OFF_DISK_TYPE) == VHD_TYPE_DIFFERENCING) {
        // A differencing image names its parent here and gets no geometry from this function. The
        // parent's name may be NULL.
        info->hasParent = TRUE;
        info->parentFileName = ParentFileName(v);
    } else {
        VpcChsGeometry(v->capacity, &info->cylinders, &info->heads, &info->sectors);
    }
    return DISKLIB_SUCCESS;
}

Bool VpcSparseWaitIO(DiskLibExtent *e)
{
    return AIOMgr_Wait(AsVpc(e)->aio, FALSE, NULL);
}

DiskLibError VpcSparseSetIOMode(DiskLibExtent *e, int32 mode)
{
    VpcSparseExtent *v = AsVpc(e);
    // Only modes 2 and 3 change the access hint; other values are accepted without effect.
    if (mode == 2 || mode == 3) {
        AIOMgr_SetAccessHint(v->aio, mode == 3);
    }
    return DISKLIB_SUCCESS;
}

// Marks every chunk of the bit vector that holds a sector stored in this file.
DiskLibError VpcSparseMarkAllocated(DiskLibExtent *e, uint64 chunkSize, BitVector *bitVector,
                                    uint64 *overhead)
{
    VpcSparseExtent *v = AsVpc(e);
    if (overhead != NULL) {
        *overhead = 0;
    }
    if (v->bat == NULL || chunkSize == 0 || bitVector == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    uint8 *bitmap = (uint8 *)ForeignExtentAlignedAlloc(v->bitmapBytes);
    for (uint64 block = 0; block < v->batEntries; block++) {
        if (BatEntry(v, block) == VHD_BAT_UNUSED) {
            continue;
        }
        const VpcBitmap &entry = v->state->cache[block];
        const uint8 *map = entry.buffer;
        // A bitmap that is not cached is read into the scratch buffer and not kept, so scanning a
        // large image does not fill the cache.
        if (!entry.valid) {
            AIOMgrResult result = ForeignExtentTransfer(
                v->aio, FALSE, (uint64)BatEntry(v, block) * DISKLIB_SECTOR_SIZE, bitmap,
                v->bitmapBytes);
            if (!AIOMGR_IS_SUCCESS(result)) {
                // Chunks marked before the failure stay marked in the caller's vector.
                free(bitmap);
                return DiskLibMakeErrorFromAIO(result);
            }
            map = bitmap;
        }
        // Adding the extent's start turns positions in this file into positions on the whole disk:
        // with start 1000, sector 5 of block 2 becomes 1000 + 8192 + 5 = 9197.
        uint64 blockStart = v->start + block * v->sectorsPerBlock;
        for (uint64 s = 0; s < v->sectorsPerBlock; s++) {
            if (BitSet(map, s)) {
                ForeignExtentMarkSectors(bitVector, chunkSize, blockStart + s, 1);
            }
        }
    }
    free(bitmap);
    return DISKLIB_SUCCESS;
}

}  // namespace

Bool VpcSparse_IsDynamicVhd(AIOMgrHandle *aio)
{
    uint8 *image = (uint8 *)ForeignExtentAlignedAlloc(VHD_HEADER_IMAGE_SIZE);
    uint8 raw[VHD_FOOTER_SIZE];
    Bool isDynamic = FALSE;
    DiskLibError err = ReadHeader(aio, image, raw, &isDynamic);
    free(image);
    if (!DISKLIB_IS_SUCCESS(err) || !isDynamic) {
        return FALSE;
    }
    uint8 footer[VHD_FOOTER_SIZE];
    Bool found = FALSE;
    uint32 type = 0;
    // Type 0 accepts any known footer. Without one, type stays 0 and the test below refuses the
    // file, although its header looked right.
    if (DISKLIB_IS_SUCCESS(VpcReadFooter(aio, 0, footer, &found)) && found) {
        memcpy(&type, footer + VHD_OFF_DISK_TYPE, sizeof type);
    }
    if (type != VHD_TYPE_DYNAMIC && type != VHD_TYPE_DIFFERENCING) {
        Log(VPCSPARSE_LOG ": ERROR The VHD specified is a split file. Not supported\n");
        return FALSE;
    }
    return TRUE;
}

// Matched by position, like the fixed back-end's table. This one supplies its own mapping, I/O
// mode and allocation marking.
const DiskLibExtentOps vpcSparseExtentOps = {
    "vpcSparse",
    VpcSparseOpen,
    VpcSparseClose,
    VpcSparseRWvMap,
    VpcSparseRWv,
    DiskLibExtentSuccessParam,
    DiskLibExtentSpaceFits,
    DiskLibExtentCreateNothing,
    DiskLibExtentNoExtentLine,
    DiskLibExtentEmptyFileName,
    DiskLibExtentNoDescriptorOffset,
    VpcSparseGetInfo,
    VpcSparseSetFileName,
    DiskLibExtentZeroFragmentation,
    DiskLibExtentDefragWhole,
    DiskLibExtentShrinkWhole,
    DiskLibExtentNoDataSize,
    DiskLibExtentCheckNothing,
    DiskLibExtentRepairNothing,
    DiskLibExtentFreeNothing,
    VpcSparseGetLegacyInfo,
    DiskLibExtentNoSetLegacyInfo,
    VpcSparseWaitIO,
    VpcSparseSetIOMode,
    DiskLibExtentNoFlush,
    DiskLibExtentRefuseInvalidate,
    VpcSparseMarkAllocated,
    {},
};
