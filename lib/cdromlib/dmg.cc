// Disk images: opening (footer, property list, block tables), the extent map, reads split
// at extent boundaries, and decompression through a small cache of entries.
#include "dmg.h"

#include <bzlib.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <list>
#include <new>
#include <vector>

#include "cfPropertyList.h"
#include "log.h"
#include "vm_assert.h"

namespace {

const uint64 kSectorSize = 512;
const uint64 kFooterSize = 512;
// The length comes from the image itself, so this cap of just under 64 MiB bounds what ReadPlist
// allocates for a damaged file.
const uint64 kMaxPlistLength = 0x3FFFFFF;
// Bounds one buffer. A cache entry holds at most two at a time, so eight entries need no more than
// 16 * 7456540 = 119304640 bytes.
const uint64 kMaxDecompression = 7456540;
const size_t kPartitionHeader = 204;
const size_t kExtentRecord = 40;
const int kCacheEntries = 8;

// The order matters: AppendPartition treats every kind from KIND_ADC onwards as compressed, so a
// new uncompressed kind has to go before it.
enum ExtentKind { KIND_ZERO, KIND_STORED, KIND_ADC, KIND_ZLIB, KIND_BZIP2 };

struct ExtentType {
    uint32 code;
    ExtentKind kind;
};

const ExtentType kTypes[] = {
    {0x00000000, KIND_ZERO}, {0x00000001, KIND_STORED}, {0x00000002, KIND_ZERO},
    {0x80000004, KIND_ADC},  {0x80000005, KIND_ZLIB},   {0x80000006, KIND_BZIP2},
};

// The bytes are widened before the shift because a uint8 promotes to a signed int, where a top
// byte of 0x80 or more would reach the sign bit. The bytes 00 00 02 00 give 512.
uint32 BE32(const uint8 *p)
{
    return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | p[3];
}

uint64 BE64(const uint8 *p)
{
    return ((uint64)BE32(p) << 32) | BE32(p + 4);
}

struct DMGRequest;
struct DecompEntry;

// The share of one request that falls in a single extent. It lives inside its request's parts
// vector, and extents and pending reads hold its address, so that vector must not grow once the
// first part has started.
struct ReadPart {
    DMGRequest *request;
    size_t extent;
    uint64 start;  // disk offset
    std::vector<struct iovec> pieces;
};

// A compressed extent is idle, queued (pending is true), or tied to a cache entry (entry is set),
// and never both of the last two. Parts that arrive while it is queued or being read collect in
// waiting and share one decompression.
struct DMGExtent {
    const ExtentType *type;  // none for the sentinel
    uint64 diskOffset;
    uint64 fileOffset;
    uint64 fileLength;
    std::deque<ReadPart *> waiting;
    DecompEntry *entry = nullptr;
    bool pending = false;
};

// A slot of the cache. While extent is set, the extent's entry field points back here, and both
// links are set and cleared together. An entry on the free list may still hold decompressed data;
// one that is off the list is in use.
struct DecompEntry {
    DMGDisk *disk;
    DMGExtent *extent = nullptr;
    uint8 *compressed = nullptr;
    uint8 *output = nullptr;
};

struct DMGRequest {
    int status = DMG_READ_OK;
    size_t outstanding = 0;
    DMGReadCompletion completion;
    void *context;
    std::vector<ReadPart> parts;
};

// Buffers of one size, kept for reuse once released.
class BufferPool {
public:
    ~BufferPool()
    {
        for (uint8 *b : free_) {
            free(b);
        }
    }
    // Must come before the first Get: pooled buffers carry no size of their own, so one made under
    // a smaller size would be handed out again as if it were large enough.
    void SetSize(uint64 size) { size_ = size; }
    uint8 *Get()
    {
        if (!free_.empty()) {
            uint8 *b = free_.back();
            free_.pop_back();
            return b;
        }
        // malloc(0) may return NULL, which callers would take for a failed allocation, so at least
        // one byte is requested.
        return (uint8 *)malloc(size_ > 0 ? size_ : 1);
    }
    void Put(uint8 *b)
    {
        if (b != NULL) {
            free_.push_back(b);
        }
    }

private:
    uint64 size_ = 0;
    std::vector<uint8 *> free_;
};

}  // namespace

// After opening, map is fixed. Parts refer to extents by index, but the pending queue and the
// cache entries keep raw pointers into it, which a reallocation would break.
struct DMGDisk {
    DMGIO *io;
    uint8 footer[kFooterSize];
    std::vector<DMGExtent> map;
    uint64 size = 0;
    uint64 maxDecompression = 0;
    BufferPool pool;
    std::list<DecompEntry *> freeList;
    std::deque<DMGExtent *> pending;
    std::vector<DecompEntry *> entries;
};

namespace {

/*
 * Opening.
 */

struct SyncRead {
    bool done = false;
    bool ok = false;
};

void SyncReadDone(void *context, Bool success)
{
    SyncRead *r = (SyncRead *)context;
    r->done = true;
    r->ok = success;
}

// Turns the callback interface into a blocking read. The result record is on this stack frame, so
// the function relies on poll running the completion before it returns; a completion that has not
// run counts as failure.
bool ReadSync(DMGIO *io, void *buf, uint64 length, uint64 offset)
{
    struct iovec iov = {buf, (size_t)length};
    SyncRead r;
    io->ops->read(io, &iov, 1, offset, SyncReadDone, &r);
    io->ops->poll(io);
    return r.done && r.ok;
}

// Adds one partition's table to the end of the map. The extents must cover the disk without gaps
// or overlaps and in ascending order, because each one has to begin exactly at the size mapped so
// far. That is what lets FindExtent use a binary search and DiskLength subtract neighbours.
bool AppendPartition(DMGDisk *disk, const uint8 *data, uint64 length)
{
    const char *fn = "DMGAppendPartition";
    if (length < kPartitionHeader) {
        Log("%s: Partition allocated size %llu too small for its header.\n", fn,
            (unsigned long long)length);
        return false;
    }
    if (BE32(data) != 0x6D697368) {
        Log("%s: Invalid partition header signature 0x%08X.\n", fn, BE32(data));
        return false;
    }
    uint64 firstSector = BE64(data + 8);
    uint64 records = BE32(data + 200);
    // 64-bit: the record count cannot wrap the needed size.
    if (length < kPartitionHeader + kExtentRecord * records) {
        Log("%s: Partition allocated size %llu too small for its extents.\n", fn,
            (unsigned long long)length);
        return false;
    }
    // Within a record, the type is at byte 0, the first sector at 8, the sector count at 16, the
    // file offset at 24 and the file length at 32. With a partition starting at sector 40, a
    // record at sector 8 lies at (40 + 8) * 512 = 24576, so disk->size must be 24576 by then; a
    // count of 16 sectors moves it to 32768.
    for (uint64 i = 0; i < records; i++) {
        const uint8 *rec = data + kPartitionHeader + kExtentRecord * i;
        uint32 type = BE32(rec);
        uint64 sectors = BE64(rec + 16);
        uint64 diskOffset = (firstSector + BE64(rec + 8)) * kSectorSize;
        if (diskOffset != disk->size) {
            Log("%s: Inconsistent extent offset in disk (mapped %llu extent %llu).\n", fn,
                (unsigned long long)disk->size, (unsigned long long)diskOffset);
            return false;
        }
        // Empty records are dropped before the type is looked up, so one with a type missing from
        // kTypes does not fail the open. Its offset has already been checked like the others.
        if (sectors == 0) {
            continue;
        }
        const ExtentType *row = NULL;
        for (const ExtentType &t : kTypes) {
            row = t.code == type ? &t : row;
        }
        if (row == NULL) {
            Warning("%s: Unhandled extent type 0x%08X.\n", fn, type);
            return false;
        }
        uint64 diskLength = sectors * kSectorSize;
        // The first test catches a product that wrapped, the second a sum that did. Both run
        // before anything is added to the map.
        if (sectors > UINT64_MAX / kSectorSize || disk->size + diskLength <= disk->size) {
            Log("%s: Extent size in partition %llu too large.\n", fn, (unsigned long long)i);
            return false;
        }
        uint64 fileLength = BE64(rec + 32);
        if (row->kind >= KIND_ADC) {
            // Compressed input and decompressed output use buffers from the same pool, so the size
            // must cover the larger of the two over all compressed extents.
            disk->maxDecompression =
                std::max<uint64>({disk->maxDecompression, fileLength, diskLength});
        }
        DMGExtent e;
        e.type = row;
        e.diskOffset = disk->size;
        e.fileOffset = BE64(rec + 24);
        e.fileLength = fileLength;
        disk->map.push_back(std::move(e));
        disk->size += diskLength;
    }
    return true;
}

// Accepts NULL and returns NULL for a missing key or a value of another type, which lets lookups
// be nested with one check at the end. The result is borrowed from the dictionary and is valid
// only while the root is held.
CFTypeRef Lookup(CFTypeRef dict, const char *key, CFTypeID type)
{
    if (dict == NULL || CFGetTypeID(dict) != CFDictionaryGetTypeID()) {
        return NULL;
    }
    CFStringRef k = CFStringCreateWithCString(NULL, key, kCFStringEncodingUTF8);
    CFTypeRef v = CFDictionaryGetValue((CFDictionaryRef)dict, k);
    CFRelease(k);
    return v != NULL && CFGetTypeID(v) == type ? v : NULL;
}

bool ReadPartitions(DMGDisk *disk, const uint8 *plist, uint64 length)
{
    const char *fn = "DMGReadPartitions";
    // The data object refers to the caller's bytes without copying them, and the null allocator
    // keeps CoreFoundation from freeing them. ReadPlist keeps the buffer until this function has
    // returned.
    CFDataRef data = CFDataCreateWithBytesNoCopy(NULL, plist, (CFIndex)length, kCFAllocatorNull);
    if (data == NULL) {
        Warning("%s: Unable to create the property list data.\n", fn);
        return false;
    }
    CFPropertyListRef root =
        CFPropertyListCreateWithData(NULL, data, kCFPropertyListImmutable, NULL, NULL);
    CFRelease(data);
    if (root == NULL) {
        Log("%s: Unable to create the property list.\n", fn);
        return false;
    }
    CFTypeRef blkx =
        Lookup(Lookup(root, "resource-fork", CFDictionaryGetTypeID()), "blkx", CFArrayGetTypeID());
    bool ok = blkx != NULL;
    if (!ok) {
        Log("%s: Unable to locate the partition array.\n", fn);
    }
    // Testing ok first keeps a NULL array away from CFArrayGetCount and stops at the first bad
    // partition. Partitions are taken in array order, which must be disk order for AppendPartition
    // to accept them.
    for (CFIndex i = 0; ok && i < CFArrayGetCount((CFArrayRef)blkx); i++) {
        CFTypeRef part = CFArrayGetValueAtIndex((CFArrayRef)blkx, i);
        CFTypeRef bytes = Lookup(part, "Data", CFDataGetTypeID());
        if (bytes == NULL) {
            Log("%s: Unable to locate a partition.\n", fn);
            ok = false;
        } else {
            ok = AppendPartition(disk, CFDataGetBytePtr((CFDataRef)bytes),
                                 (uint64)CFDataGetLength((CFDataRef)bytes));
        }
    }
    CFRelease(root);
    return ok;
}

bool ReadPlist(DMGDisk *disk)
{
    const char *fn = "DMGReadPlist";
    uint64 offset = BE64(disk->footer + 216);
    uint64 length = BE64(disk->footer + 224);
    if ((length >> 32) != 0 || length > kMaxPlistLength) {
        Log("%s: The property list size %llu is too large.\n", fn, (unsigned long long)length);
        return false;
    }
    uint8 *bytes = (uint8 *)malloc(length + 1);
    if (bytes == NULL) {
        Warning("%s: Unable to allocate the property list bytes.\n", fn);
        return false;
    }
    if (!ReadSync(disk->io, bytes, length, offset)) {
        Warning("%s: Unable to read the property list bytes.\n", fn);
        free(bytes);
        return false;
    }
    bytes[length] = '\0';
    bool ok = ReadPartitions(disk, bytes, length);
    free(bytes);
    return ok;
}

bool OpenDisk(DMGDisk *disk)
{
    const char *fn = "DMG_Open";
    int64 fileSize = disk->io->ops->getSize(disk->io);
    if (fileSize < 0) {
        Log("%s: Unable to determine the size of the .dmg file.\n", fn);
        return false;
    }
    if ((uint64)fileSize < kFooterSize) {
        Log("%s: .dmg file size %llu too small for its footer.\n", fn,
            (unsigned long long)fileSize);
        return false;
    }
    // The footer is the last 512 bytes of the file; the size check above keeps this subtraction
    // from wrapping.
    if (!ReadSync(disk->io, disk->footer, kFooterSize, fileSize - kFooterSize)) {
        Warning("%s: Unable to read the footer.\n", fn);
        return false;
    }
    if (BE32(disk->footer) != 0x6B6F6C79) {
        Log("%s: Not an unencrypted .dmg file (footer signature 0x%08X).\n", fn,
            BE32(disk->footer));
        return false;
    }
    if (!ReadPlist(disk)) {
        return false;
    }
    // Closes the map with an entry at the end of the disk, so the last real extent also has a
    // successor from which to take its length. Its type is NULL, so it must never be given to
    // StartPart.
    DMGExtent sentinel;
    sentinel.type = NULL;
    sentinel.diskOffset = disk->size;
    sentinel.fileOffset = 0;
    sentinel.fileLength = 0;
    disk->map.push_back(std::move(sentinel));
    disk->map.shrink_to_fit();
    // Checked before a buffer of this size exists. It also keeps the lengths of compressed extents
    // small enough for the 32-bit counters of zlib and bzip2.
    if (disk->maxDecompression > kMaxDecompression) {
        Log("%s: The decompression size %llu is too large.\n", fn,
            (unsigned long long)disk->maxDecompression);
        return false;
    }
    disk->pool.SetSize(disk->maxDecompression);
    for (int i = 0; i < kCacheEntries; i++) {
        DecompEntry *e = new (std::nothrow) DecompEntry;
        if (e == NULL) {
            Warning("%s: Unable to allocate a decompression entry.\n", fn);
            return false;
        }
        e->disk = disk;
        disk->entries.push_back(e);
        disk->freeList.push_front(e);
    }
    return true;
}

/*
 * Decompression.
 */

int DecodeZlib(const uint8 *in, uint64 inLength, uint8 *out, uint64 outLength)
{
    const char *fn = "DMGDecompressExtentZlib";
    z_stream z = {};
    int r = inflateInit(&z);
    if (r != Z_OK) {
        Warning("%s: Unable to initialize the zlib state: %d.\n", fn, r);
        return -1;
    }
    z.next_in = const_cast<uint8 *>(in);
    z.avail_in = (uInt)inLength;
    z.next_out = out;
    z.avail_out = (uInt)outLength;
    r = inflate(&z, Z_FINISH);
    // The stream must end, use all its input and fill the output exactly. A short result would
    // leave old bytes of a reused pool buffer in the data handed to readers.
    bool ok = r == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
    if (!ok) {
        Log("%s: Failed to decompress a zlib extent: %d %u %u.\n", fn, r, z.avail_in, z.avail_out);
    }
    inflateEnd(&z);
    return ok ? 0 : -1;
}

int DecodeBzip2(const uint8 *in, uint64 inLength, uint8 *out, uint64 outLength)
{
    const char *fn = "DMGDecompressExtentBzip2";
    bz_stream bz = {};
    int r = BZ2_bzDecompressInit(&bz, 0, 0);
    if (r != BZ_OK) {
        Warning("%s: Unable to initialize the bzip2 state: %d.\n", fn, r);
        return -1;
    }
    bz.next_in = (char *)const_cast<uint8 *>(in);
    bz.avail_in = (unsigned)inLength;
    bz.next_out = (char *)out;
    bz.avail_out = (unsigned)outLength;
    // A single call is enough because the complete input and the complete output buffer are both
    // supplied.
    r = BZ2_bzDecompress(&bz);
    bool ok = r == BZ_STREAM_END && bz.avail_in == 0 && bz.avail_out == 0;
    if (!ok) {
        Log("%s: Failed to decompress a bzip2 extent: %d %u %u.\n", fn, r, bz.avail_in,
            bz.avail_out);
    }
    BZ2_bzDecompressEnd(&bz);
    return ok ? 0 : -1;
}

int Decompress(const DMGExtent *e, const uint8 *in, uint8 *out, uint64 outLength)
{
    switch (e->type->kind) {
        case KIND_ADC: {
            size_t inLeft, outLeft;
            int r = DMG_DecodeADC(in, e->fileLength, out, outLength, &inLeft, &outLeft);
            if (r != 0) {
                Log("%s: Failed to decompress an ADC extent: %d %u %u.\n", "DMGDecompressExtentADC",
                    r, (unsigned)inLeft, (unsigned)outLeft);
            }
            return r;
        }
        case KIND_ZLIB:
            return DecodeZlib(in, e->fileLength, out, outLength);
        case KIND_BZIP2:
            return DecodeBzip2(in, e->fileLength, out, outLength);
        default:
            return -1;
    }
}

void FinishPart(ReadPart *part, int error);
void StartDecompression(DMGDisk *disk);

// The length is the distance to the next map entry, so e must be an element of the map and not the
// sentinel. Offsets 1024 and 4096 give 3072.
uint64 DiskLength(const DMGDisk *, const DMGExtent *e)
{
    return (e + 1)->diskOffset - e->diskOffset;
}

// Cuts the entry loose from its extent on both sides and gives its buffers back to the pool. On an
// entry that was never used it changes nothing, since its pointers are already NULL. The extent
// must have no parts waiting, or nothing would restart them.
void Detach(DecompEntry *entry)
{
    DMGDisk *disk = entry->disk;
    if (entry->extent != NULL) {
        entry->extent->entry = NULL;
        entry->extent = NULL;
    }
    disk->pool.Put(entry->output);
    disk->pool.Put(entry->compressed);
    entry->output = entry->compressed = NULL;
}

// Held data goes to the back (kept longest), an empty entry to the front (reused first).
void ReturnEntry(DecompEntry *entry)
{
    DMGDisk *disk = entry->disk;
    if (entry->extent != NULL) {
        disk->freeList.push_back(entry);
    } else {
        disk->freeList.push_front(entry);
    }
    // A queue forms when all entries are busy, so each returned entry has to start the next extent
    // in line; otherwise those reads would wait forever.
    if (!disk->pending.empty()) {
        StartDecompression(disk);
    }
}

// Finishes the parts waiting on the entry's extent, then releases the entry, which must be off the
// free list when this is called. A completion may issue a new read of the same extent: it joins
// waiting and is served by this loop. After an error the entry is detached, so a later read tries
// the file again.
void Deliver(DecompEntry *entry, int error)
{
    DMGExtent *e = entry->extent;
    while (!e->waiting.empty()) {
        ReadPart *part = e->waiting.front();
        e->waiting.pop_front();
        if (error == 0) {
            // For an extent at disk offset 8192, a part starting at 9000 copies from byte 808 of
            // the output.
            const uint8 *from = entry->output + (part->start - e->diskOffset);
            for (const struct iovec &p : part->pieces) {
                memcpy(p.iov_base, from, p.iov_len);
                from += p.iov_len;
            }
        }
        FinishPart(part, error);
    }
    if (error != 0) {
        Detach(entry);
    }
    ReturnEntry(entry);
}

// If the read failed, the compressed buffer stays with the entry until Detach, called from
// Deliver, returns it. A failed output allocation and a failed decompression end as the same read
// error.
void CompressedReadDone(void *context, Bool success)
{
    DecompEntry *entry = (DecompEntry *)context;
    DMGDisk *disk = entry->disk;
    DMGExtent *e = entry->extent;
    int error = DMG_READ_FAILED;
    if (success) {
        entry->output = disk->pool.Get();
        if (entry->output != NULL &&
            Decompress(e, entry->compressed, entry->output, DiskLength(disk, e)) == 0) {
            error = 0;
        }
        disk->pool.Put(entry->compressed);
        entry->compressed = NULL;
    }
    Deliver(entry, error);
}

void StartDecompression(DMGDisk *disk)
{
    if (disk->freeList.empty() || disk->pending.empty()) {
        return;
    }
    // Entries are taken from the front: empty ones first, then the data used longest ago, since a
    // cache hit moves its entry to the back. Detaching before asking for a buffer lets the evicted
    // one be reused at once.
    DecompEntry *entry = disk->freeList.front();
    disk->freeList.pop_front();
    Detach(entry);
    DMGExtent *e = disk->pending.front();
    disk->pending.pop_front();
    e->pending = false;
    entry->extent = e;
    e->entry = entry;
    entry->compressed = disk->pool.Get();
    if (entry->compressed == NULL) {
        Deliver(entry, DMG_READ_FAILED);
        return;
    }
    struct iovec iov = {entry->compressed, (size_t)e->fileLength};
    disk->io->ops->read(disk->io, &iov, 1, e->fileOffset, CompressedReadDone, entry);
}

/*
 * Reading.
 */

void FinishPart(ReadPart *part, int error)
{
    DMGRequest *r = part->request;
    if (error != 0) {
        r->status = error;
    }
    if (--r->outstanding == 0) {
        r->completion(r->context, r->status);
        delete r;
    }
}

void StoredReadDone(void *context, Bool success)
{
    FinishPart((ReadPart *)context, success ? 0 : DMG_READ_FAILED);
}

void StartPart(DMGDisk *disk, ReadPart *part)
{
    DMGExtent *e = &disk->map[part->extent];
    switch (e->type->kind) {
        case KIND_ZERO:
            for (const struct iovec &p : part->pieces) {
                memset(p.iov_base, 0, p.iov_len);
            }
            FinishPart(part, 0);
            return;
        case KIND_STORED:
            // The piece list stays in the request, so the array passed here remains valid until
            // StoredReadDone runs.
            disk->io->ops->read(disk->io, part->pieces.data(), (int)part->pieces.size(),
                                e->fileOffset + (part->start - e->diskOffset), StoredReadDone,
                                part);
            return;
        default:
            break;
    }
    e->waiting.push_back(part);
    if (e->entry != NULL) {
        // An entry on the free list holds finished data and can serve the part immediately; it is
        // taken off first so that it cannot be reused for another extent meanwhile. If it is not
        // on the list, its extent is still being read or delivered, and the part just waits.
        auto it = std::find(disk->freeList.begin(), disk->freeList.end(), e->entry);
        if (it != disk->freeList.end()) {
            disk->freeList.erase(it);
            Deliver(e->entry, 0);
        }
    } else if (!e->pending) {
        e->pending = true;
        disk->pending.push_back(e);
        StartDecompression(disk);
    }
}

// The index of the last extent whose disk offset is not above offset.
size_t FindExtent(const DMGDisk *disk, uint64 offset)
{
    size_t lo = 0, hi = disk->map.size() - 1;  // the sentinel bounds the search
    while (lo + 1 < hi) {
        size_t mid = (lo + hi) / 2;
        if (disk->map[mid].diskOffset <= offset) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Cuts the buffers at extent boundaries into one part per extent.
void SplitRequest(DMGDisk *disk, DMGRequest *r, const struct iovec *iov, int count, uint64 offset,
                  uint64 total)
{
    size_t ext = FindExtent(disk, offset);
    int buf = 0;
    size_t bufOffset = 0;
    uint64 pos = offset;
    while (total > 0) {
        uint64 end = disk->map[ext + 1].diskOffset;
        // With a boundary at 1024, a read of 1536 bytes at offset 512 becomes a part of 512 bytes
        // and one of 1024, both pointing into the same buffer.
        ReadPart part{r, ext, pos, {}};
        while (total > 0 && pos < end) {
            VERIFY(buf < count);  // total never exceeds the buffers
            // Zero when the current buffer is empty; no piece is recorded then, and the test below
            // moves on to the next buffer.
            size_t n = (size_t)std::min<uint64>(iov[buf].iov_len - bufOffset, end - pos);
            if (n > 0) {
                part.pieces.push_back({(uint8 *)iov[buf].iov_base + bufOffset, n});
            }
            pos += n;
            total -= n;
            bufOffset += n;
            if (bufOffset == iov[buf].iov_len) {
                buf++;
                bufOffset = 0;
            }
        }
        r->parts.push_back(std::move(part));
        ext++;
    }
}

}  // namespace

int DMG_DecodeADC(const uint8 *in, size_t inLength, uint8 *out, size_t outLength, size_t *inLeft,
                  size_t *outLeft)
{
    size_t i = 0, o = 0;
    int result = 0;
    while (i < inLength) {
        uint8 control = in[i];
        if (control >= 0x80) {
            // A control byte of 0x80 or more starts a literal run of 1 to 128 bytes: 0x85 copies
            // the next 6.
            size_t n = control - 0x7F;
            if (n > inLength - i - 1 || n > outLength - o) {
                result = -1;
                break;
            }
            memcpy(out + o, in + i + 1, n);
            i += 1 + n;
            o += n;
            continue;
        }
        size_t operands = control < 0x40 ? 1 : 2;
        if (operands > inLength - i - 1) {
            result = -1;
            break;
        }
        size_t n, distance;
        if (control < 0x40) {
            // The short form copies 3 to 18 bytes from up to 1024 back. The bytes 05 10 give a
            // length of 4 and a distance of 0x110 + 1 = 273.
            n = (control >> 2) + 3;
            distance = (((size_t)control & 3) << 8 | in[i + 1]) + 1;
        } else {
            // The long form copies 4 to 67 bytes from up to 65536 back.
            n = (control & 0x3F) + 4;
            distance = ((size_t)in[i + 1] << 8 | in[i + 2]) + 1;
        }
        if (n > outLength - o) {
            result = -1;
            break;
        }
        // A reference to before the start of the output has its own result, -2; input that is cut
        // short and output of the wrong size both give -1.
        if (distance > o) {
            result = -2;
            break;
        }
        // Goes byte by byte because source and target may overlap: a distance of 1 repeats the
        // last byte n times, which memcpy does not guarantee.
        for (size_t k = 0; k < n; k++, o++) {
            out[o] = out[o - distance];
        }
        i += 1 + operands;
    }
    if (result == 0 && o != outLength) {
        result = -1;
    }
    if (inLeft != NULL) {
        *inLeft = inLength - i;
    }
    if (outLeft != NULL) {
        *outLeft = outLength - o;
    }
    return result;
}

DMGDisk *DMG_Open(DMGIO *io)
{
    DMGDisk *disk = new (std::nothrow) DMGDisk;
    if (disk == NULL) {
        Warning("%s: Unable to allocate a disk.\n", "DMG_Open");
        return NULL;
    }
    disk->io = io;
    if (!OpenDisk(disk)) {
        // No entry has taken a buffer at this stage, so deleting the entries is enough. The io
        // object is left to the caller.
        for (DecompEntry *e : disk->entries) {
            delete e;
        }
        delete disk;
        return NULL;
    }
    return disk;
}

uint64 DMG_GetSize(const DMGDisk *disk)
{
    return disk->size;
}

void DMG_Read(DMGDisk *disk, const struct iovec *iov, int count, uint64 offset,
              DMGReadCompletion completion, void *context)
{
    const char *fn = "DMG_Read";
    uint64 total = 0;
    for (int i = 0; i < count; i++) {
        total += iov[i].iov_len;
    }
    // An empty read succeeds whatever its offset, and returning here keeps total - 1 below from
    // wrapping.
    if (total == 0) {
        completion(context, DMG_READ_OK);
        return;
    }
    uint64 last = offset + total - 1;
    if (last < offset) {
        Log("%s: Last byte offset integer overflow.\n", fn);
        completion(context, DMG_READ_OUT_OF_RANGE);
        return;
    }
    if (last >= disk->size) {
        Log("%s: Last byte offset %llu is past the disk's end.\n", fn, (unsigned long long)last);
        completion(context, DMG_READ_OUT_OF_RANGE);
        return;
    }
    DMGRequest *r = new (std::nothrow) DMGRequest;
    if (r == NULL) {
        Warning("%s: Unable to allocate a read request (numExtents %u numBufs %u).\n", fn, 0u,
                (unsigned)count);
        completion(context, DMG_READ_FAILED);
        return;
    }
    r->completion = completion;
    r->context = context;
    // Every part is built before the first one starts, because starting a part publishes its
    // address.
    SplitRequest(disk, r, iov, count, offset, total);
    // One count more than the parts until every part has started: a part that finishes
    // at once cannot end the request under this loop.
    r->outstanding = r->parts.size() + 1;
    for (ReadPart &part : r->parts) {
        StartPart(disk, &part);
    }
    ReadPart guard{r, 0, 0, {}};
    FinishPart(&guard, 0);
}

void DMG_Close(DMGDisk *disk)
{
    if (disk == NULL) {
        return;
    }
    // Polling first lets reads in flight complete and put their entries back on the free list,
    // which is the list the loop below walks.
    disk->io->ops->poll(disk->io);
    for (DecompEntry *e : disk->freeList) {
        // Hands the cached buffers to the pool, whose destructor frees them when the disk is
        // deleted.
        Detach(e);
        delete e;
    }
    Log("%s: max cached entries %u\n", "DMG_Close", (unsigned)kCacheEntries);
    delete disk;
}
