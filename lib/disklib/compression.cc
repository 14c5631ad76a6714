// Deflate through zlib and the compressed grain block.
#include "compression.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <mutex>

#include "log.h"
#include "panic.h"
#include "sectorCipher.h"
#include "utilMem.h"

// Packs a disk grain into a block made of a small header, a zlib stream, optional cipher additions
// and zero padding to a sector boundary, and unpacks it again. Writing takes two steps:
// GrainCompress builds the block in memory, then GrainCompressedWrite queues it and hands it to
// the completion handler, which frees it. Reading is one asynchronous call that fetches the
// largest size a block could have, then checks, decrypts and inflates it in the completion
// handler. Failures while packing panic, whereas bad data found while unpacking comes back as a
// corrupt result.
#define GRAIN_MARKER_HEADER 12
#define GRAIN_PLAIN_HEADER 4
#define GRAIN_INFLATE_SCRATCH 512

namespace {

void LogZlibVersionOnce(void)
{
    static std::once_flag once;
    std::call_once(once, [] { Log("Using zlib version %s\n", zlibVersion()); });
}

// Gives only the allowance for growth beyond the input, not the whole output size;
// GrainCompressionMaxBlockSectors adds the input bytes itself. For 65536 bytes this is 128 + 13 =
// 141.
uint64 DeflateBound(uint64 inputBytes)
{
    return inputBytes / 512 + 13;
}

// Feeds the entries into one continuous stream, so their boundaries leave no trace in the output
// and the reader may split the data differently. Any zlib error ends in a panic, so the caller has
// no failure to handle.
void Deflate(const struct iovec *entries, int numEntries, uint8 *out, size_t outSize,
             size_t *compressedSize)
{
    LogZlibVersionOnce();
    z_stream z = {};
    int ret = deflateInit(&z, 1);
    z.next_out = out;
    z.avail_out = (uInt)outSize;
    for (int i = 0; ret == Z_OK && i < numEntries; i++) {
        bool last = i == numEntries - 1;
        z.next_in = (Bytef *)entries[i].iov_base;
        z.avail_in = (uInt)entries[i].iov_len;
        ret = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        // Z_OK from a finishing call means the output space ran out before the stream was
        // complete. It is turned into an error here, as it would otherwise pass for success.
        if (last && ret != Z_STREAM_END) {
            ret = ret == Z_OK ? Z_BUF_ERROR : ret;
        } else if (last) {
            ret = Z_OK;
        }
    }
    // With no entries the loop never issues Z_FINISH, so an empty but complete stream is written
    // here.
    if (numEntries == 0 && ret == Z_OK) {
        ret = deflate(&z, Z_FINISH) == Z_STREAM_END ? Z_OK : Z_BUF_ERROR;
    }
    deflateEnd(&z);
    if (ret != Z_OK) {
        Panic("Deflate failed (%s)\n", zError(ret));
    }
    *compressedSize = z.total_out;
}

AIOMgrResult Corrupt(void)
{
    return AIOMgr_MakeResult(AIOMGR_KIND_CORRUPT, 0);
}

// Inflates into out until it is full. Returns Z_OK when full, Z_STREAM_END when the stream
// ended (possibly before), or an error.
int InflateInto(z_stream *z, uint8 *out, size_t size)
{
    z->next_out = out;
    z->avail_out = (uInt)size;
    // A size of 0 returns Z_OK without touching the stream. If the input runs dry first, inflate
    // makes no progress and returns Z_BUF_ERROR, which ends the loop.
    while (z->avail_out > 0) {
        int ret = inflate(z, Z_SYNC_FLUSH);
        if (ret == Z_STREAM_END) {
            return Z_STREAM_END;
        }
        if (ret != Z_OK) {
            return ret;
        }
    }
    return Z_OK;
}

// The stream may end only once the request's bytes are produced: a grain whose data stops
// short of the grain's end (the disk's last grain) is whole for every byte it holds.
AIOMgrResult Inflate(const uint8 *in, size_t inSize, size_t skip, const struct iovec *entries,
                     int numEntries, uint64)
{
    LogZlibVersionOnce();
    z_stream z = {};
    z.next_in = (Bytef *)in;
    z.avail_in = (uInt)inSize;
    int ret = inflateInit(&z);
    uint8 scratch[GRAIN_INFLATE_SCRATCH];
    // Deflate data has no random access, so the bytes before the request are inflated into scratch
    // and dropped. A skip of 1200 takes steps of 512, 512 and 176.
    while (ret == Z_OK && skip > 0) {
        size_t step = skip < sizeof scratch ? skip : sizeof scratch;
        ret = InflateInto(&z, scratch, step);
        if (ret == Z_OK) {
            skip -= step;
        }
    }
    for (int i = 0; ret == Z_OK && i < numEntries; i++) {
        ret = InflateInto(&z, (uint8 *)entries[i].iov_base, entries[i].iov_len);
        // A stream that ends exactly as the last entry fills is a full success. Any other
        // Z_STREAM_END stays in ret, stops the loop and is reported as corrupt.
        if (ret == Z_STREAM_END && z.avail_out == 0 && i == numEntries - 1) {
            ret = Z_OK;
        }
    }
    inflateEnd(&z);
    if (ret != Z_OK) {
        Warning("Inflate failed (%s)\n", ret == Z_STREAM_END ? "stream ended early" : zError(ret));
        return Corrupt();
    }
    return AIOMgr_MakeResult(AIOMGR_KIND_SUCCESS, 0);
}

const GrainCompressionAlgo deflateAlgo = {DeflateBound, Deflate, Inflate};

// The memory is uninitialised and is released with plain free().
uint8 *AlignedBuffer(size_t size)
{
    void *buffer = NULL;
    if (posix_memalign(&buffer, 4096, size) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    return (uint8 *)buffer;
}

// The marker header is an 8-byte grain LBA followed by the 4-byte size; the plain one is the size
// alone. In both, the size occupies the last 4 bytes, hence the header - 4 offsets used when
// packing and unpacking.
size_t HeaderSize(Bool withMarker)
{
    return withMarker ? GRAIN_MARKER_HEADER : GRAIN_PLAIN_HEADER;
}

}  // namespace

// Returns NULL for any other algorithm. The functions below dereference algo unchecked, so callers
// must test the result first.
const GrainCompressionAlgo *GrainCompressionLookup(int32 algorithm)
{
    return algorithm == GRAIN_COMPRESSION_DEFLATE ? &deflateAlgo : NULL;
}

// Counts the larger marker header even for plain blocks, so one limit serves both. A 128-sector
// grain without a cipher gives 65536 + 141 + 12 = 65689 bytes, or 129 sectors. GrainCompress sizes
// its buffer and GrainCompressedRead its read by this value, so both must keep using it.
uint64 GrainCompressionMaxBlockSectors(const GrainCompressionAlgo *algo, SectorCipher *cipher,
                                       uint64 grainSectors)
{
    uint64 grainBytes = grainSectors * 512;
    uint64 bytes = grainBytes + algo->bound(grainBytes) + GRAIN_MARKER_HEADER +
                   (cipher != NULL ? SectorCipher_GetOverhead(cipher) : 0);
    return (bytes + 511) / 512;
}

void GrainCompress(const GrainCompressionAlgo *algo, SectorCipher *cipher, uint64 grainLBA,
                   const struct iovec *entries, int numEntries, uint64 grainSectors,
                   Bool withMarker, uint64 *blockSectors, GrainCompressed **grain)
{
    size_t room = GrainCompressionMaxBlockSectors(algo, cipher, grainSectors) * 512;
    uint8 *buffer = AlignedBuffer(room);
    size_t header = HeaderSize(withMarker);
    size_t compressed = 0;
    algo->compress(entries, numEntries, buffer + header, room - header, &compressed);
    uint32 size32 = (uint32)compressed;
    if (withMarker) {
        memcpy(buffer, &grainLBA, 8);
    }
    // The size must be in place before encryption, because these 4 bytes are passed to the cipher
    // along with the data, and UnpackBlock passes them again when decrypting. It counts the
    // compressed bytes without header or additions.
    memcpy(buffer + header - 4, &size32, 4);
    size_t additions = 0;
    if (cipher != NULL) {
        additions = SectorCipher_GetEncryptedSize(cipher, compressed);
        if (SectorCipher_EncryptBuffer(cipher, grainLBA, buffer + header, compressed, additions,
                                       buffer + header - 4, 4) != 0) {
            Panic("Grain encryption failed\n");
        }
    }
    // With a marker, no cipher and 1000 compressed bytes, used is 1012 and length 1024, so 12
    // bytes are zeroed and the block takes 2 sectors. Without the memset, stale heap contents
    // would reach the disk.
    size_t used = header + compressed + additions;
    size_t length = (used + 511) / 512 * 512;
    memset(buffer + used, 0, length - used);
    GrainCompressed *g = (GrainCompressed *)Util_SafeCalloc(1, sizeof *g);
    g->buffer = buffer;
    g->length = length;
    g->grainBytes = grainSectors * 512;
    *blockSectors = length / 512;
    *grain = g;
}

void GrainCompressedFree(GrainCompressed *grain)
{
    if (grain != NULL) {
        free(grain->buffer);
        free(grain);
    }
}

// Reports the uncompressed grain size, since the caller thinks in grain bytes and not in the
// block's length on disk. A short write reports 0 bytes, with result passed on unchanged. The
// grain is freed after the callback returns.
static void GrainWriteDone(void *data, void *cookie, uint64 bytes, int, AIOMgrResult result)
{
    GrainCompressed *grain = (GrainCompressed *)data;
    uint64 reported = AIOMGR_IS_SUCCESS(result) && bytes == grain->length ? grain->grainBytes : 0;
    grain->callback(grain->data, cookie, reported, 0, result);
    GrainCompressedFree(grain);
}

// Completion frees the grain, so the caller must not use or free it once the write has completed.
AIOMgrResult GrainCompressedWrite(GrainCompressed *grain, AIOMgrHandle *aio, uint64 fileSector,
                                  AIOMgrCallback callback, void *data)
{
    grain->callback = callback;
    grain->data = data;
    struct iovec entry = {grain->buffer, grain->length};
    return AIOMgr_Queue(aio, &entry, 1, TRUE, fileSector * 512, grain->length, NULL,
                        GrainWriteDone, grain);
}

namespace {

// Carries one read request from GrainCompressedRead to BlockReadDone, which frees it together with
// buffer and the entries array.
struct BlockRead {
    const GrainCompressionAlgo *algo;
    SectorCipher *cipher;
    uint64 grainSectors;
    // May be NULL; otherwise it must stay valid until the callback, as it is filled in on
    // completion.
    uint64 *blockSectors;
    uint64 byteOffset;
    uint64 byteCount;
    uint64 grainLBA;
    Bool withMarker;
    struct iovec *entries;
    int numEntries;
    AIOMgrCallback callback;
    void *data;
    uint8 *buffer;
    uint64 length;
};

// Checks and inflates a block that was read whole.
AIOMgrResult UnpackBlock(BlockRead *r, uint64 bytesRead)
{
    size_t header = HeaderSize(r->withMarker);
    // This check also keeps the subtraction bytesRead - header below from wrapping.
    if (bytesRead < header) {
        return Corrupt();
    }
    uint64 lba;
    memcpy(&lba, r->buffer, 8);
    // Catches a block that belongs to another grain. A plain block stores no LBA, so nothing is
    // compared there.
    if (r->withMarker && lba != r->grainLBA) {
        return Corrupt();
    }
    uint32 size;
    memcpy(&size, r->buffer + header - 4, 4);
    uint64 additions = r->cipher != NULL ? SectorCipher_GetEncryptedSize(r->cipher, size) : 0;
    // The size comes from disk and must be bounded by what was read before it is used as a length.
    // The sum is made in 64 bits so that a huge size cannot wrap.
    if ((uint64)size + additions > bytesRead - header) {
        return Corrupt();
    }
    // Tells the caller how many sectors the block really occupies, with the same rounding as
    // GrainCompress. It is set before decryption and inflation, so it may be filled in even when
    // the read then fails.
    if (r->blockSectors != NULL) {
        *r->blockSectors = (header + size + additions + 511) / 512;
    }
    if (r->cipher != NULL &&
        SectorCipher_DecryptBuffer(r->cipher, r->grainLBA, r->buffer + header, size, additions,
                                   r->buffer + header - 4, 4) != 0) {
        return Corrupt();
    }
    uint64 grainBytes = r->grainSectors * 512;
    return r->algo->decompress(r->buffer + header, size, r->byteOffset, r->entries,
                               r->numEntries, grainBytes - r->byteOffset - r->byteCount);
}

void BlockReadDone(void *data, void *cookie, uint64 bytes, int, AIOMgrResult result)
{
    BlockRead *r = (BlockRead *)data;
    if (AIOMGR_IS_SUCCESS(result)) {
        result = UnpackBlock(r, bytes);
    }
    // The request's bytes were all produced: the block itself is usually shorter.
    r->callback(r->data, cookie, AIOMGR_IS_SUCCESS(result) ? r->byteCount : 0, 0, result);
    free(r->buffer);
    free(r->entries);
    free(r);
}

}  // namespace

AIOMgrResult GrainCompressedRead(const GrainCompressionAlgo *algo, SectorCipher *cipher,
                                 AIOMgrHandle *aio, const struct iovec *entries, int numEntries,
                                 uint64 blockSector, uint64 grainSectors, uint64 fileEndSector,
                                 uint64 *blockSectors, uint64 byteOffset, uint64 byteCount,
                                 AIOMgrCallback callback, void *data, uint64 grainLBA,
                                 Bool withMarker)
{
    // Subtracting the offset from the grain size, after checking the offset alone, avoids the
    // overflow that byteOffset + byteCount could have.
    if (blockSector >= fileEndSector || byteOffset > grainSectors * 512 ||
        byteCount > grainSectors * 512 - byteOffset) {
        AIOMgrResult result = AIOMgr_MakeResult(
            blockSector >= fileEndSector ? AIOMGR_KIND_EOF : AIOMGR_KIND_CORRUPT, 0);
        // Rejected requests are reported through the callback too, which therefore runs before
        // this function returns. The async result tells the caller not to expect the error in the
        // return value.
        callback(data, NULL, 0, 0, result);
        return AIOMGR_RESULT_ASYNC;
    }
    uint64 maxSectors = GrainCompressionMaxBlockSectors(algo, cipher, grainSectors);
    // The block's real size is unknown until its header is read, so the maximum is fetched, cut at
    // the end of the file for a block near it.
    uint64 sectors = fileEndSector - blockSector < maxSectors ? fileEndSector - blockSector
                                                              : maxSectors;
    BlockRead *r = (BlockRead *)Util_SafeCalloc(1, sizeof *r);
    r->algo = algo;
    r->cipher = cipher;
    r->grainSectors = grainSectors;
    r->blockSectors = blockSectors;
    r->byteOffset = byteOffset;
    r->byteCount = byteCount;
    r->grainLBA = grainLBA;
    r->withMarker = withMarker;
    r->numEntries = numEntries;
    // The array is copied so the caller's may go away after this call, but the memory it points to
    // must last until the callback. The extra element keeps the allocation nonzero when there are
    // no entries.
    r->entries = (struct iovec *)Util_SafeMalloc(sizeof(struct iovec) * (numEntries + 1));
    memcpy(r->entries, entries, sizeof(struct iovec) * numEntries);
    r->callback = callback;
    r->data = data;
    r->length = sectors * 512;
    r->buffer = AlignedBuffer(r->length);
    struct iovec entry = {r->buffer, (size_t)r->length};
    return AIOMgr_Queue(aio, &entry, 1, FALSE, blockSector * 512, r->length, NULL, BlockReadDone,
                        r);
}
