// Sparse images of the Parallels format as read-only extents, and the tests the type
// detection asks about such files.
#pragma once

#include "aioMgr.h"
#include "extentOps.h"

#define PARALLELS_HEADER_SIZE 64
#define PARALLELS_MAGIC "WithoutFreeSpace"

// The words of an image header after its 16-byte magic; the last ends at byte
// PARALLELS_HEADER_FIELDS_END.
#define PARALLELS_HEADER_FIELDS_END 40
struct ParallelsImageHeader {
    Bool hasMagic;
    uint32 version;
    uint32 heads;
    uint32 cylinders;
    uint32 blockSectors;
    uint32 blockCount;
    uint32 totalSectors;
};

// Decodes the first PARALLELS_HEADER_FIELDS_END bytes of an image.
void ParallelsImage_ParseHeader(const uint8 *bytes, ParallelsImageHeader *header);
// Turns a block table as the file stores it (little-endian) into host order, in place.
void ParallelsImage_DecodeTable(uint32 *table, uint32 count);

// Where an image file's block table puts the image's sectors; the one lookup of both the
// disk library's extents and the import's track reader.
struct ParallelsBlockMap {
    const uint32 *table;  // host order; entry i: the file sector of block i, 0 when not stored
    uint32 entries;
    uint32 blockSectors;
    // 0: a block's sectors follow one another. Else a block holds whole tracks of this many
    // sectors and the rest of it is unused (the layout the import reads).
    uint32 trackSectors;
};

// Looks up the image's sector: *fileSector is where it lies in the file (0 when its block is
// not stored) and *run how many sectors from it on, at most count, stay in its block. FALSE
// when the sector lies past the table.
Bool ParallelsImage_Map(const ParallelsBlockMap *map, uint64 sector, uint64 count,
                        uint64 *fileSector, uint64 *run);

extern const DiskLibExtentOps parallelsExtentOps;

// Opens one image file (a member of a bundle or a single image) as an extent whose sector s
// is the image's sector s + offset.
DiskLibError ParallelsSparse_Open(uint32 openFlags, const char *fileName, const char *descDir,
                                  size_t clientSize, uint64 start, uint64 length, uint32 offset,
                                  DiskLibExtent **extent);

// A file with the extension "hds" that has a "DiskDescriptor.xml" beside it.
Bool ParallelsSparse_IsBundleMember(const char *path);
// The header has the magic and heads x cylinders blocks (else the image is split).
Bool ParallelsSparse_IsSparse2x(AIOMgrHandle *aio);
// A file with the extension "hdd".
Bool ParallelsSparse_IsHddFile(const char *path);
