// UDF reader. Descriptors, maps and File Entries are checked against the block they came in;
// every allocation is bounded by the image's size before it is made.
#include "udf.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fileIO.h"

// One open image. It is calloc'ed by Udf_Open, so a field not yet filled reads as zero and
// sparingTable stays NULL for a plain partition. Entries and cursors keep a bare pointer to it and
// never free it, so none of them may be used for reading once Udf_Close has run.
struct UdfVolume {
    uint32 blockSize;
    uint32 blockShift;
    uint32 blockMask;
    uint32 partitionStart;
    uint32 partitionLength;
    // The 16 bytes at offset 400 of the File Set Descriptor. UdfReadRootICB takes the root's block
    // number from bytes 4 to 7.
    uint8 rootIcb[16];
    uint32 packetLength;
    uint32 sparingCount;
    uint8 *sparingTable;
    FileIODescriptor file;
    uint64 imageSize;
};

// A position in a directory's data. chunk holds the rest of one extent starting at chunkOffset,
// and pos is the place within that chunk, so chunkOffset + pos is the place in the directory. pos
// == 0 also means that the chunk has still to be fetched.
struct UdfDirCursor {
    // Owned by the cursor and released by Udf_CloseDir.
    UdfEntry *dir;
    UdfVolume *volume;
    uint8 *chunkBuffer;
    const uint8 *chunk;
    uint32 chunkLength;
    uint32 chunkOffset;
    uint32 pos;
    uint32 size;
    // One block long. It holds a descriptor that runs over the end of a chunk, put together from
    // both sides.
    uint8 *fragment;
    Bool fragmentInUse;
};

namespace {

const uint32 kSector = 2048;
const uint64 kAnchorOffset = 256 * 2048;
const uint16 kTagAnchor = 2;
const uint16 kTagPartition = 5;
const uint16 kTagLogicalVolume = 6;
const uint16 kTagFileSet = 256;
const uint16 kTagFid = 257;
const uint16 kTagFileEntry = 261;
const uint16 kTagSparingTable = 0;
const uint32 kFileEntryFixed = 176;
const uint32 kFidFixed = 38;
// Bounds of the sizes read from the volume: a sparing table holds at most 65535 entries;
// a read of one extent is at most 64 MiB (and never beyond the image).
const uint32 kMaxSparingTable = 56 + 8 * 65535;
const uint32 kMaxRead = 64u << 20;

uint32 Le32(const uint8 *p)
{
    return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24;
}

uint16 Le16(const uint8 *p)
{
    return (uint16)(p[0] | p[1] << 8);
}

// The bound is checked in 64 bits before reading. An image whose size could not be found has
// imageSize 0, so a read of any bytes from it fails here.
bool ReadAt(UdfVolume *v, uint64 sector, uint8 *buf, uint32 length)
{
    uint64 at = sector * kSector;
    return at + length <= v->imageSize &&
           FileIO_Pread(&v->file, buf, length, at) == FILEIO_SUCCESS;
}

// A new buffer with length bytes from the sector on; NULL when out of bounds or unreadable.
uint8 *ReadNew(UdfVolume *v, uint64 sector, uint32 length)
{
    if (length == 0 || length > kMaxRead || sector * kSector + length > v->imageSize) {
        return NULL;
    }
    uint8 *buf = (uint8 *)malloc(length);
    if (buf != NULL && !ReadAt(v, sector, buf, length)) {
        free(buf);
        buf = NULL;
    }
    return buf;
}

void FreeVolume(UdfVolume *v)
{
    free(v->sparingTable);
    free(v);
}

// A sparable partition map: reads the first sparing table. False when the open must fail.
bool ReadSparingTable(UdfVolume *v, const uint8 *map)
{
    // The caller has made sure that the map is 64 bytes long, so these fields lie inside it.
    v->packetLength = Le16(map + 40);
    uint32 size = Le32(map + 44);
    uint32 location = Le32(map + 48);
    if (size < 56 || size > kMaxSparingTable) {
        printf("Invalid sparing table found");
        return false;
    }
    // Rounding uses blockMask, so SetBlockSize must have run first. With 2048-byte blocks, a size
    // of 136 becomes (136 + 2047) & ~2047 = 2048.
    uint32 rounded = (size + v->blockMask) & ~v->blockMask;
    uint8 *table = ReadNew(v, location, rounded);
    if (table == NULL) {
        printf("Failed to read Sparing Table at sector %d\n", (int)location);
        // An unreadable table does not fail the open: sparingTable keeps its value, and while that
        // is NULL BlockSector maps blocks straight from the partition start.
        return true;
    }
    if (!UdfCheckTag(table, kTagSparingTable)) {
        printf("Invalid sparing table found");
        free(table);
        return false;
    }
    uint32 entries = Le16(table + 48);
    // The entry count comes from the image, so it is cut to what the buffer can hold. A 2048-byte
    // buffer has room for (2048 - 56) / 8 = 249 entries.
    uint32 room = (rounded - 56) / 8;
    if (entries > room) {
        entries = room;
    }
    uint32 used = 0;
    // Entries count only up to the first whose original location is 0xFFFFFFF0 or more;
    // BlockSector never looks at that one or those after it.
    while (used < entries && Le32(table + 56 + 8 * used) < 0xFFFFFFF0u) {
        used++;
    }
    // A volume may present more than one sparable map. The last table read wins, and the earlier
    // one is released here.
    free(v->sparingTable);
    v->sparingTable = table;
    v->sparingCount = used;
    return true;
}

// The partition maps of a Logical Volume Descriptor. False when the open must fail.
bool ReadPartitionMaps(UdfVolume *v, const uint8 *lvd)
{
    uint32 count = Le32(lvd + 268);
    uint32 tableLength = Le32(lvd + 264);
    // The maps start at byte 440 and must end within the one sector that was read. A table length
    // of 70 gives a limit of 510, enough for a 6-byte map at 440 and a 64-byte map at 446.
    uint32 limit = tableLength < kSector - 440 ? 440 + tableLength : kSector;
    uint32 at = 440;
    // at + 2 <= limit guarantees that the type and length bytes can be read before the map's full
    // length is known.
    for (uint32 i = 0; i < count && at + 2 <= limit; i++) {
        const uint8 *map = lvd + at;
        uint8 type = map[0], length = map[1];
        if ((type != 1 && type != 2) || (length != 6 && length != 64) || at + length > limit) {
            printf("Invalid partition map found");
            // A malformed map ends the walk but not the open; whatever the earlier maps set up
            // stays in force.
            return true;
        }
        if (type == 2) {
            if (length != 64 || memcmp(map + 5, "*UDF Sparable Partition", 23) != 0) {
                char id[24];
                // A 6-byte map has a single byte from offset 5 on, so only that much is copied for
                // the message.
                memcpy(id, map + 5, length == 64 ? 23 : 1);
                id[length == 64 ? 23 : 1] = '\0';
                printf("Unsupported partition map: %s\n", id);
                return false;
            }
            if (!ReadSparingTable(v, map)) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

// Sets size, shift and mask together, which the rest of the code relies on: a size of 2048 gives
// shift 11 and mask 2047. Being a power of two is what lets the mask and shift stand in for
// remainder and division. The lower bound of 512 also keeps the fixed File Entry fields inside one
// block.
bool SetBlockSize(UdfVolume *v, uint32 size)
{
    // Sizes beyond what a disc uses would only serve to make reads huge.
    if (size < 512 || size > 32768 || (size & (size - 1)) != 0) {
        return false;
    }
    v->blockSize = size;
    v->blockShift = 0;
    while ((1u << v->blockShift) < size) {
        v->blockShift++;
    }
    v->blockMask = size - 1;
    return true;
}

// Steps 2-4 of opening: the Main Volume Descriptor Sequence. Fills the File Set Descriptor's
// place; false when the volume cannot be used.
bool ScanVolumeDescriptors(UdfVolume *v, const uint8 *anchor, uint32 *fsdBlock)
{
    uint32 length = Le32(anchor + 16);
    uint32 location = Le32(anchor + 20);
    if (length <= kSector) {
        return false;
    }
    uint32 end = location + (length - 1) / kSector;
    bool haveLvd = false, havePd = false;
    uint32 fsdPartition = 0, counter = 0, value = 0;
    uint8 buf[kSector];
    // The two descriptors may come in either order, and the scan stops as soon as both are found.
    // Until then a repeated descriptor replaces the values of the earlier one.
    for (uint32 s = location; s < end && !(haveLvd && havePd); s++) {
        if (!ReadAt(v, s, buf, kSector)) {
            return false;
        }
        if (UdfCheckTag(buf, kTagLogicalVolume)) {
            // The block size has to be set before the partition maps are read, since the sparing
            // table's length is rounded with blockMask.
            if (!SetBlockSize(v, Le32(buf + 212))) {
                return false;
            }
            *fsdBlock = Le32(buf + 252);
            fsdPartition = Le16(buf + 256);
            if (!ReadPartitionMaps(v, buf)) {
                return false;
            }
            haveLvd = true;
        } else if (UdfCheckTag(buf, kTagPartition)) {
            v->partitionStart = Le32(buf + 188);
            v->partitionLength = Le32(buf + 192);
            uint16 number = Le16(buf + 22);
            // A partition number above the counter is replaced by the counter's value. A lone
            // partition numbered 5 therefore gets value 0 and matches a File Set Descriptor that
            // refers to partition 0; a lone partition numbered 0 also gets 0.
            if (counter < number) {
                value = counter++;
            } else {
                value = number;
            }
            havePd = true;
        }
    }
    return haveLvd && havePd && value == fsdPartition;
}

// Reads the File Entry of the ICB at the block into the entry. False on any failure.
bool UdfReadICB(UdfVolume *v, uint32 block, UdfEntry *entry)
{
    uint8 *buf = ReadNew(v, (uint64)v->partitionStart + block, v->blockSize);
    if (buf == NULL) {
        return false;
    }
    bool ok = UdfCheckTag(buf, kTagFileEntry);
    // The sum is made in 64 bits, so two huge lengths cannot wrap round and pass. This check is
    // what allows later code to follow EaLength and AdLength within the buffer without testing
    // them again.
    uint64 length = ok ? (uint64)kFileEntryFixed + Le32(buf + 168) + Le32(buf + 172) : 0;
    if (!ok || length > v->blockSize) {
        free(buf);
        return false;
    }
    // The old File Entry is released only after the new one has passed, so a failed read leaves
    // the entry as it was.
    free(entry->fileEntry);
    entry->fileEntry = buf;
    entry->fileEntryLength = (uint32)length;
    entry->icbBlock = block;
    return true;
}

uint32 EaLength(const UdfEntry *e)
{
    return Le32(e->fileEntry + 168);
}

uint32 AdLength(const UdfEntry *e)
{
    return Le32(e->fileEntry + 172);
}

uint32 InfoLength(const UdfEntry *e)
{
    return Le32(e->fileEntry + 56);
}

// The sector of a block of the partition, through the sparing table.
uint64 BlockSector(const UdfVolume *v, uint32 block)
{
    for (uint32 i = 0; v->sparingTable != NULL && i < v->sparingCount; i++) {
        const uint8 *e = v->sparingTable + 56 + 8 * i;
        uint32 packet = Le32(e);
        // Testing block >= packet first keeps the subtraction from wrapping. With a packet length
        // of 32 and an entry that moves 64 to 1000, block 70 is found at 1000 + 6 = 1006. The
        // replacement location is used as it stands, without adding partitionStart.
        if (block >= packet && block - packet < v->packetLength) {
            return (uint64)Le32(e + 4) + (block - packet);
        }
    }
    return (uint64)v->partitionStart + block;
}

// Reads wanted bytes (0: the rest of the extent) at offset of the entry's data. *buffer
// owns the memory, *data points at the offset within it.
bool UdfReadData(UdfEntry *entry, uint32 offset, uint32 wanted, uint8 **buffer,
                 const uint8 **data, uint32 *length)
{
    UdfVolume *v = entry->volume;
    const uint8 *fe = entry->fileEntry;
    if (fe == NULL || Le16(fe + 20) != 4) {
        return false;
    }
    // The allocation descriptors, or the data itself when embedded, follow the extended
    // attributes.
    const uint8 *ads = fe + kFileEntryFixed + EaLength(entry);
    uint32 adLength = AdLength(entry);
    uint32 type = fe[34] & 7;
    // Embedded data is delivered whole, whatever offset and wanted say. At least one byte is
    // allocated, so empty data still yields a buffer.
    if (type == 3) {
        uint8 *copy = (uint8 *)malloc(adLength != 0 ? adLength : 1);
        if (copy == NULL) {
            return false;
        }
        memcpy(copy, ads, adLength);
        *buffer = copy;
        *data = copy;
        *length = adLength;
        return true;
    }
    if (type != 0 && type != 1) {
        printf("Unsupported allocation descriptor %d\n", (int)type);
        return false;
    }
    uint32 step = type == 0 ? 8 : 16;
    uint32 at = 0;
    // Walks the extents, taking each length off the offset until it falls inside one. With extents
    // of 4096 and 8192 bytes, offset 5000 ends up as 904 in the second. Extents of length 0 are
    // passed over, and running out of descriptors is an error.
    for (;; at += step) {
        if (at + step > adLength) {
            printf("File offset out of bounds");
            return false;
        }
        uint32 extent = Le32(ads + at);
        if (offset < extent) {
            break;
        }
        offset -= extent;
    }
    uint32 extentLength = Le32(ads + at);
    uint32 position = Le32(ads + at + 4);
    uint32 rest = extentLength - offset;
    // A read never goes past its extent, so the caller can get less than it asked for and must
    // look at *length.
    uint32 deliver = wanted == 0 || wanted > rest ? rest : wanted;
    uint32 inBlock = offset & v->blockMask;
    // Whole blocks are read, and *data then skips the lead-in. With 2048-byte blocks, inBlock 904
    // and 3000 bytes to deliver, the span is 5951 rounded down to 4096. The 64-bit sum keeps an
    // extent length near 4 GiB from wrapping before the limit is tested.
    uint64 span = ((uint64)inBlock + deliver + v->blockMask) & ~(uint64)v->blockMask;
    if (span > kMaxRead) {
        return false;
    }
    uint32 block = position + (offset >> v->blockShift);
    uint8 *buf = ReadNew(v, BlockSector(v, block), (uint32)span);
    if (buf == NULL) {
        return false;
    }
    *buffer = buf;
    *data = buf + inBlock;
    *length = deliver;
    return true;
}

// The entry starts zeroed, so Udf_CloseFile can release it at any stage of being filled.
UdfEntry *NewEntry(UdfVolume *v)
{
    UdfEntry *e = (UdfEntry *)calloc(1, sizeof *e);
    if (e != NULL) {
        e->volume = v;
    }
    return e;
}

// A deep copy of the File Entry, so source and copy are closed independently. The name is not
// copied and stays NULL.
UdfEntry *CopyEntry(const UdfEntry *src)
{
    UdfEntry *e = NewEntry(src->volume);
    if (e == NULL) {
        return NULL;
    }
    e->icbBlock = src->icbBlock;
    e->isDir = src->isDir;
    if (src->fileEntry != NULL) {
        // UdfReadICB allocates a full block for each File Entry, so a full block can be copied,
        // not just fileEntryLength bytes.
        e->fileEntry = (uint8 *)malloc(src->volume->blockSize);
        if (e->fileEntry == NULL) {
            Udf_CloseFile(e);
            return NULL;
        }
        memcpy(e->fileEntry, src->fileEntry, src->volume->blockSize);
        e->fileEntryLength = src->fileEntryLength;
    }
    return e;
}

UdfEntry *UdfReadRootICB(UdfVolume *v)
{
    UdfEntry *e = NewEntry(v);
    if (e != NULL && !UdfReadICB(v, Le32(v->rootIcb + 4), e)) {
        Udf_CloseFile(e);
        return NULL;
    }
    if (e != NULL) {
        e->isDir = 1;
    }
    return e;
}

// Takes ownership of dir.
UdfDirCursor *UdfNewDirCursor(UdfEntry *dir)
{
    UdfDirCursor *c = (UdfDirCursor *)calloc(1, sizeof *c);
    if (c == NULL) {
        Udf_CloseFile(dir);
        return NULL;
    }
    c->dir = dir;
    c->volume = dir->volume;
    c->size = InfoLength(dir);
    // Embedded data is all there is: a larger size would list the same entries again.
    if ((dir->fileEntry[34] & 7) == 3 && c->size > AdLength(dir)) {
        c->size = AdLength(dir);
    }
    c->fragment = (uint8 *)malloc(dir->volume->blockSize);
    if (c->fragment == NULL) {
        Udf_CloseDir(c);
        return NULL;
    }
    return c;
}

// Replaces the chunk with the data from chunkOffset to the end of that extent. An empty result
// counts as failure, so a caller that gets true has at least one byte.
bool FetchChunk(UdfDirCursor *c)
{
    free(c->chunkBuffer);
    c->chunkBuffer = NULL;
    c->chunk = NULL;
    c->chunkLength = 0;
    return UdfReadData(c->dir, c->chunkOffset, 0, &c->chunkBuffer, &c->chunk, &c->chunkLength) &&
           c->chunkLength != 0;
}

// Reads up to byte 37, so the fixed 38 bytes must be present before this is called.
uint32 FidLength(const uint8 *fid)
{
    return kFidFixed + Le16(fid + 36) + fid[19];
}

// The next File Identifier Descriptor, whole, in the chunk or in the fragment buffer.
const uint8 *NextFid(UdfDirCursor *c)
{
    if (c->pos == 0 && !FetchChunk(c)) {
        return NULL;
    }
    uint32 avail = c->chunkLength - c->pos;
    const uint8 *at = c->chunk + c->pos;
    if (avail >= kFidFixed && FidLength(at) <= avail) {
        uint32 padded = (FidLength(at) + 3) & ~3u;
        c->pos += padded < avail ? padded : avail;
        return at;
    }
    uint32 block = c->volume->blockSize;
    if (avail >= block) {
        printf("udf: invalid FID fragment");
        return NULL;
    }
    // The descriptor crosses into the next extent, or avail is 0 and it starts there. The tail
    // must be saved now, because FetchChunk frees the chunk it lies in.
    memcpy(c->fragment, at, avail);
    c->fragmentInUse = TRUE;
    c->chunkOffset += c->chunkLength;
    c->pos = 0;
    if (!FetchChunk(c)) {
        return NULL;
    }
    // The lengths can be read only once the fixed part is complete. With 20 bytes saved, 18 more
    // come first; if the total then proves to be 47, the second copy brings 27 bytes from the new
    // chunk and pos becomes 48 - 20 = 28.
    uint32 fixedPart = avail < kFidFixed ? kFidFixed - avail : 0;
    if (fixedPart > c->chunkLength) {
        return NULL;
    }
    memcpy(c->fragment + avail, c->chunk, fixedPart);
    uint32 need = FidLength(c->fragment);
    if (need > block || need - avail > c->chunkLength) {
        return NULL;
    }
    memcpy(c->fragment + avail, c->chunk, need - avail);
    uint32 padded = (need + 3) & ~3u;
    // need is larger than avail on this path, so pos ends above 0 and the next call carries on in
    // this chunk instead of fetching it again.
    c->pos = padded - avail < c->chunkLength ? padded - avail : c->chunkLength;
    return c->fragment;
}

// The translated name of a descriptor; empty when it cannot be decoded.
std::string FidName(const uint8 *fid)
{
    uint32 nameLength = fid[19];
    const uint8 *bytes = fid + kFidFixed + Le16(fid + 36);
    uint16 chars[256], out[256];
    uint32 count;
    if (nameLength == 0 || !UdfUncompressUnicode(bytes, nameLength, chars, &count) ||
        count == 0) {
        return "";
    }
    uint32 n = UdfTranslateName(chars, count, out);
    std::string name;
    for (uint32 i = 0; i < n; i++) {
        // The translation leaves only characters from 0x20 to 0x7E, so the cast to char loses
        // nothing.
        name += (char)out[i];
    }
    return name;
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Resolves path from dir (owned by the caller; NULL: the root). The result has its File
// Entry read; NULL when a component is missing.
UdfEntry *UdfLookup(UdfVolume *v, const UdfEntry *dir, const char *path)
{
    // The cursor made below takes over the entry it is given, so the caller's dir is copied and
    // stays usable.
    UdfEntry *current = dir != NULL ? CopyEntry(dir) : UdfReadRootICB(v);
    if (current != NULL && current->fileEntry == NULL &&
        !UdfReadICB(v, current->icbBlock, current)) {
        Udf_CloseFile(current);
        return NULL;
    }
    const char *p = path;
    while (current != NULL) {
        // Leading, repeated and trailing separators are skipped: "/a//b/" resolves a, then b. A
        // path without any component yields the starting directory itself.
        while (IsSeparator(*p)) {
            p++;
        }
        if (*p == '\0') {
            return current;
        }
        const char *end = p;
        while (*end != '\0' && !IsSeparator(*end)) {
            end++;
        }
        std::string component(p, end);
        p = end;
        UdfDirCursor *cursor = UdfNewDirCursor(current);
        // The cursor now owns this entry and closes it, so the pointer is dropped.
        current = NULL;
        if (cursor == NULL) {
            return NULL;
        }
        UdfEntry *e;
        while ((e = Udf_ReadDir(cursor)) != NULL) {
            // Components are compared exactly, case included, with the translated names that a
            // listing gives, so a name altered by UdfTranslateName must be asked for in its
            // altered form.
            if (component == e->name) {
                break;
            }
            Udf_CloseFile(e);
        }
        Udf_CloseDir(cursor);
        // A listed entry knows only its ICB block. Its File Entry is read here, as the next round
        // or the caller needs it.
        if (e != NULL && !UdfReadICB(v, e->icbBlock, e)) {
            Udf_CloseFile(e);
            e = NULL;
        }
        current = e;
    }
    return NULL;
}

}  // namespace

// Needs 16 readable bytes. Byte 4 must equal the sum, modulo 256, of the other 15; the
// descriptor's content beyond the tag is not verified.
Bool UdfCheckTag(const uint8 *tag, uint16 id)
{
    if (Le16(tag) != id) {
        return FALSE;
    }
    uint8 sum = 0;
    for (int i = 0; i < 16; i++) {
        if (i != 4) {
            sum = (uint8)(sum + tag[i]);
        }
    }
    return sum == tag[4];
}

// length must be at least 1, since the ID is the first byte. chars needs room for length - 1
// characters. Success with a count of 0 is possible, and *count is left alone on failure.
Bool UdfUncompressUnicode(const uint8 *bytes, uint32 length, uint16 *chars, uint32 *count)
{
    uint8 id = bytes[0];
    uint32 n = 0;
    if (id == 8) {
        for (uint32 i = 1; i < length && bytes[i] != 0; i++) {
            chars[n++] = bytes[i];
        }
    } else if (id == 16) {
        for (uint32 i = 1; i < length; i += 2) {
            // Characters are stored high byte first, and a missing last byte counts as 0. The
            // bytes 16, 0x00, 0x41 give the single character 0x0041.
            uint16 c = (uint16)(bytes[i] << 8 | (i + 1 < length ? bytes[i + 1] : 0));
            if (c == 0) {
                break;
            }
            chars[n++] = c;
        }
    } else {
        return FALSE;
    }
    *count = n;
    return TRUE;
}

// A CRC with polynomial 0x1021 and initial value 0, fed the high byte of each character first
// whatever the host's byte order. The single character 0x0041 gives 0x58E5, and no characters give
// 0.
uint16 UdfUnicodeCrc(const uint16 *chars, uint32 count)
{
    uint16 crc = 0;
    for (uint32 i = 0; i < count; i++) {
        uint8 bytes[2] = {(uint8)(chars[i] >> 8), (uint8)chars[i]};
        for (uint8 b : bytes) {
            crc ^= (uint16)(b << 8);
            for (int bit = 0; bit < 8; bit++) {
                crc = (uint16)(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
            }
        }
    }
    return crc;
}

namespace {

const uint32 kMaxNameLength = 255;
const uint32 kExtensionSize = 5;

bool IsBadChar(uint16 c)
{
    return c == 0 || c == '/' || c < 0x20 || c > 0x7E;
}

}  // namespace

// A clean name is copied as it is. One with replaced characters, or too long, gets '#' and four
// hex digits before its extension: a, 0x01, 0x02, b, ".txt" becomes "a_b#", the digits, then
// ".txt". The result is at most 255 characters.
uint32 UdfTranslateName(const uint16 *name, uint32 length, uint16 *out)
{
    bool needsCrc = false, hasExt = false;
    uint32 extIndex = 0, newExtIndex = 0, n = 0;
    for (uint32 i = 0; i < length; i++) {
        uint16 c = name[i];
        if (IsBadChar(c)) {
            needsCrc = true;
            c = '_';
            // A run of bad characters becomes one underscore, so from here on i and n can differ;
            // hence the extension's place is kept for both the source and the output.
            while (i + 1 < length && IsBadChar(name[i + 1])) {
                i++;
            }
        }
        // Only a dot with at most 5 characters after it can start an extension, and the last such
        // dot wins. A dot at the very end clears an extension found earlier.
        if (c == '.' && length - i - 1 <= kExtensionSize) {
            hasExt = length != i + 1;
            if (hasExt) {
                extIndex = i;
                newExtIndex = n;
            }
        }
        if (n < kMaxNameLength) {
            out[n++] = c;
        } else {
            needsCrc = true;
        }
    }
    if (!needsCrc) {
        return n;
    }
    uint16 ext[kExtensionSize];
    uint32 extCount = 0;
    if (hasExt) {
        for (uint32 i = 0; i < kExtensionSize && extIndex + i + 1 < length; i++) {
            uint16 c = name[extIndex + i + 1];
            if (IsBadChar(c)) {
                c = '_';
                while (i + 1 < kExtensionSize && extIndex + i + 2 < length &&
                       IsBadChar(name[extIndex + i + 2])) {
                    i++;
                }
            }
            ext[extCount++] = c;
        }
        // Leaves room for '#' and four digits, the dot and the extension. With a 3-character
        // extension the stem may have 246 characters: 246 + 5 + 1 + 3 = 255.
        uint32 maxName = kMaxNameLength - 5 - extCount - 1;
        n = n > maxName ? maxName : newExtIndex;
    } else if (n > kMaxNameLength - 5) {
        n = kMaxNameLength - 5;
    }
    static const char hex[] = "0123456789ABCDEF";
    // The CRC covers the untranslated characters, so names that differ only in what was replaced
    // usually still come out different.
    uint16 crc = UdfUnicodeCrc(name, length);
    out[n++] = '#';
    for (int shift = 12; shift >= 0; shift -= 4) {
        out[n++] = (uint16)hex[(crc >> shift) & 0xF];
    }
    if (hasExt) {
        out[n++] = '.';
        for (uint32 i = 0; i < extCount; i++) {
            out[n++] = ext[i];
        }
    }
    return n;
}

UdfVolume *Udf_Open(const char *path)
{
    if (path == NULL) {
        return NULL;
    }
    UdfVolume *v = (UdfVolume *)calloc(1, sizeof *v);
    if (v == NULL) {
        return NULL;
    }
    FileIO_Invalidate(&v->file);
    if (FileIO_Open(&v->file, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN) != FILEIO_SUCCESS) {
        FreeVolume(v);
        return NULL;
    }
    int64 size = FileIO_GetSize(&v->file);
    // A failed size query is stored as 0, which makes the anchor read below fail and the open with
    // it.
    v->imageSize = size > 0 ? (uint64)size : 0;
    uint8 buf[kSector];
    uint32 fsdBlock = 0;
    bool ok = ReadAt(v, kAnchorOffset / kSector, buf, kSector) && UdfCheckTag(buf, kTagAnchor) &&
              ScanVolumeDescriptors(v, buf, &fsdBlock);
    uint8 *fsd = ok ? ReadNew(v, (uint64)v->partitionStart + fsdBlock, v->blockSize) : NULL;
    ok = fsd != NULL && UdfCheckTag(fsd, kTagFileSet) && v->blockSize >= 416;
    if (ok) {
        memcpy(v->rootIcb, fsd + 400, sizeof v->rootIcb);
        // Read once to prove that the root is usable, then closed; UdfLookup reads it again when a
        // path starts at the root.
        UdfEntry *root = UdfReadRootICB(v);  // an Extended File Entry fails here
        ok = root != NULL;
        Udf_CloseFile(root);
    }
    free(fsd);
    if (!ok) {
        FileIO_Close(&v->file);
        FreeVolume(v);
        return NULL;
    }
    return v;
}

int Udf_Close(UdfVolume *v)
{
    if (v == NULL) {
        return 0;
    }
    FileIO_Close(&v->file);
    FreeVolume(v);
    return 1;
}

UdfDirCursor *Udf_OpenDir(UdfVolume *v, UdfEntry *dir, const char *path)
{
    if (v == NULL || path == NULL) {
        return NULL;
    }
    UdfEntry *entry = UdfLookup(v, dir, path);
    return entry != NULL ? UdfNewDirCursor(entry) : NULL;
}

UdfEntry *Udf_ReadDir(UdfDirCursor *c)
{
    if (c == NULL) {
        return NULL;
    }
    for (;;) {
        // Added in 64 bits, since both values can be large. Setting chunkOffset to size is how the
        // code below ends the listing for good, until a rewind.
        if ((uint64)c->chunkOffset + c->pos >= c->size) {
            return NULL;
        }
        const uint8 *fid = NextFid(c);
        if (fid == NULL || !UdfCheckTag(fid, kTagFid)) {
            c->chunkOffset = c->size;  // the listing ends here
            c->pos = 0;
            return NULL;
        }
        uint8 characteristics = fid[18];
        // Deleted entries and the nameless parent entry are skipped, so a listing has no ".." made
        // from the parent.
        if ((characteristics & 0x04) || ((characteristics & 0x08) && fid[19] == 0)) {
            continue;
        }
        std::string name = FidName(fid);
        if (name.empty()) {
            c->chunkOffset = c->size;
            c->pos = 0;
            return NULL;
        }
        UdfEntry *e = NewEntry(c->volume);
        if (e == NULL || (e->name = strdup(name.c_str())) == NULL) {
            Udf_CloseFile(e);
            return NULL;
        }
        e->isDir = (characteristics & 0x02) ? 1 : 0;
        e->icbBlock = Le32(fid + 24);
        return e;
    }
}

int Udf_RewindDir(UdfDirCursor *c)
{
    if (c == NULL) {
        return 0;
    }
    // The chunk is kept for now: with pos at 0 the next read fetches from offset 0 and frees it.
    c->chunkOffset = 0;
    c->pos = 0;
    c->fragmentInUse = FALSE;
    return 1;
}

int Udf_CloseDir(UdfDirCursor *c)
{
    if (c == NULL) {
        return 0;
    }
    Udf_CloseFile(c->dir);
    free(c->chunkBuffer);
    free(c->fragment);
    free(c);
    return 1;
}

UdfEntry *Udf_OpenFile(UdfVolume *v, UdfDirCursor *cursor, const char *path)
{
    if (v == NULL || path == NULL) {
        return NULL;
    }
    UdfEntry *e = UdfLookup(v, cursor != NULL ? cursor->dir : NULL, path);
    if (e != NULL && (e->isDir || e->fileEntry == NULL)) {
        Udf_CloseFile(e);
        return NULL;
    }
    return e;
}

Bool Udf_ReadFile(UdfEntry *e, uint8 **buffer, uint32 *length)
{
    if (e == NULL || buffer == NULL || length == NULL || e->fileEntry == NULL) {
        return FALSE;
    }
    uint32 wanted = InfoLength(e);
    if (wanted > kMaxRead) {
        return FALSE;
    }
    uint8 *owner;
    const uint8 *data;
    uint32 got;
    // An empty file is handled apart, because 0 would ask UdfReadData for the whole rest of the
    // extent. The caller still gets a buffer that it must free.
    if (wanted == 0) {
        *buffer = (uint8 *)calloc(1, 1);
        *length = 0;
        return *buffer != NULL;
    }
    if (!UdfReadData(e, 0, wanted, &owner, &data, &got)) {
        return FALSE;
    }
    if (data != owner) {
        memmove(owner, data, got);
    }
    *buffer = owner;
    *length = got;
    return TRUE;
}

uint32 Udf_GetLength(const UdfEntry *e)
{
    return e != NULL && e->fileEntry != NULL ? InfoLength(e) : 0;
}

// Frees the entry's own memory only and does not touch the volume.
int Udf_CloseFile(UdfEntry *e)
{
    if (e == NULL) {
        return 0;
    }
    free(e->fileEntry);
    free(e->name);
    free(e);
    return 1;
}
