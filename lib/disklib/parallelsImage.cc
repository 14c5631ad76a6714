// The layout of a Parallels image file: the header words and the block table, shared by the
// disk library's extents and the import's track reader.
#include <string.h>

#include "foreignExtent.h"
#include "parallels.h"

// Decodes the header and block table of an image and translates image sectors to file sectors. The
// lookup expects a table already in host order, so ParallelsImage_DecodeTable must run exactly
// once on a table read raw from the file.
void ParallelsImage_ParseHeader(const uint8 *bytes, ParallelsImageHeader *header)
{
    header->hasMagic = memcmp(bytes, PARALLELS_MAGIC, 16) == 0;
    header->version = ForeignGetLe32(bytes + 16);
    header->heads = ForeignGetLe32(bytes + 20);
    header->cylinders = ForeignGetLe32(bytes + 24);
    header->blockSectors = ForeignGetLe32(bytes + 28);
    header->blockCount = ForeignGetLe32(bytes + 32);
    header->totalSectors = ForeignGetLe32(bytes + 36);
}

void ParallelsImage_DecodeTable(uint32 *table, uint32 count)
{
    for (uint32 i = 0; i < count; i++) {
        table[i] = ForeignGetLe32((const uint8 *)&table[i]);
    }
}

Bool ParallelsImage_Map(const ParallelsBlockMap *map, uint64 sector, uint64 count,
                        uint64 *fileSector, uint64 *run)
{
    uint64 used = map->blockSectors;
    if (map->trackSectors != 0) {
        // Rounds down to whole tracks: a block of 128 sectors with tracks of 63 uses 126, so
        // sector 300 is sector 48 of block 2.
        used = (uint64)map->blockSectors / map->trackSectors * map->trackSectors;
    }
    // used is 0 for an empty block size or a track longer than the block; testing it first
    // prevents a division by zero.
    if (used == 0 || sector / used >= map->entries) {
        return FALSE;
    }
    uint32 entry = map->table[sector / used];
    uint64 within = sector % used;
    *fileSector = entry != 0 ? entry + within : 0;
    *run = used - within < count ? used - within : count;
    return TRUE;
}
