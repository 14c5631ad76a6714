// Compressed grains: a grain deflated (and optionally encrypted) into one block of whole
// sectors, written through an I/O manager, and read back, checked and inflated.
#pragma once

#include <sys/uio.h>

#include "aioMgr.h"
#include "vm_basic_types.h"

struct SectorCipher;

#define GRAIN_COMPRESSION_DEFLATE 1

struct GrainCompressionAlgo {
    // The most bytes the output can exceed the input by.
    uint64 (*bound)(uint64 inputBytes);
    void (*compress)(const struct iovec *entries, int numEntries, uint8 *out, size_t outSize,
                     size_t *compressedSize);
    // Skips skip bytes of the inflated data, then fills the entries. tail is how many bytes
    // of the grain follow them.
    AIOMgrResult (*decompress)(const uint8 *in, size_t inSize, size_t skip,
                               const struct iovec *entries, int numEntries, uint64 tail);
};

const GrainCompressionAlgo *GrainCompressionLookup(int32 algorithm);

// Sectors of the largest block a grain of grainSectors can need.
uint64 GrainCompressionMaxBlockSectors(const GrainCompressionAlgo *algo, SectorCipher *cipher,
                                       uint64 grainSectors);

struct GrainCompressed {
    uint8 *buffer;  // 4096-aligned block
    size_t length;  // bytes, a multiple of 512
    uint64 grainBytes;
    AIOMgrCallback callback;
    void *data;
};

// Packs the grain's data (the entries) into a block; a marker block carries the grain's LBA.
void GrainCompress(const GrainCompressionAlgo *algo, SectorCipher *cipher, uint64 grainLBA,
                   const struct iovec *entries, int numEntries, uint64 grainSectors,
                   Bool withMarker, uint64 *blockSectors, GrainCompressed **grain);
// Writes the block at fileSector; the callback gets the grain's bytes when the whole block
// was written, and the record is freed after it.
AIOMgrResult GrainCompressedWrite(GrainCompressed *grain, AIOMgrHandle *aio, uint64 fileSector,
                                  AIOMgrCallback callback, void *data);
void GrainCompressedFree(GrainCompressed *grain);

// Reads the block at blockSector and inflates byteCount bytes from byteOffset of its grain
// into the entries. Damaged blocks complete with the corruption kind.
AIOMgrResult GrainCompressedRead(const GrainCompressionAlgo *algo, SectorCipher *cipher,
                                 AIOMgrHandle *aio, const struct iovec *entries, int numEntries,
                                 uint64 blockSector, uint64 grainSectors, uint64 fileEndSector,
                                 uint64 *blockSectors, uint64 byteOffset, uint64 byteCount,
                                 AIOMgrCallback callback, void *data, uint64 grainLBA,
                                 Bool withMarker);
