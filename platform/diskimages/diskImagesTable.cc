// MBR and GPT partition tables of raw images, for naming the partitions of an attached image.
#include <stdio.h>
#include <string.h>

#include "diskImages.h"

namespace {

const size_t kSector = 512;

uint32 Le32(const uint8 *p)
{
    // The top byte is widened before the shift, since a value of 0x80 or more would not fit a
    // signed int. Reading single bytes also works at unaligned addresses.
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32)p[3] << 24;
}

uint64 Le64(const uint8 *p)
{
    return Le32(p) | (uint64)Le32(p + 4) << 32;
}

void Add(DiskImagesTable *table, uint32 number, const char *type)
{
    // Entries beyond the array's capacity are dropped silently.
    if (table->count < DISKIMAGES_MAX_PARTITIONS) {
        DiskImagesPartition *p = &table->partitions[table->count++];
        p->number = number;
        snprintf(p->contentType, sizeof p->contentType, "%s", type);
    }
}

// Returns a literal or buf itself, so buf must live as long as the result is used. An unlisted
// type such as 0xA5 becomes "0xA5".
const char *MbrTypeName(uint8 type, char *buf, size_t size)
{
    switch (type) {
        case 0xEF: return "EFI";
        case 0x42: return "Windows_LDM";
        case 0xAF: return "Apple_HFS";
        case 0x07: return "Windows_NTFS";
        case 0x01: case 0x04: case 0x06: case 0x0E: return "DOS_FAT_16";
        case 0x0B: case 0x0C: return "DOS_FAT_32";
        case 0x83: return "Linux";
        default:
            snprintf(buf, size, "0x%02X", type);
            return buf;
    }
}

bool IsExtended(uint8 type)
{
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// The type GUID in its text form (mixed-endian as stored).
void GuidText(const uint8 *g, char *out, size_t size)
{
    // The first three fields are little-endian and the rest are in byte order: 28 73 2A C1 prints
    // as C12A7328. The text takes 36 characters and a terminator.
    snprintf(out, size, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Le32(g),
             g[4] | g[5] << 8, g[6] | g[7] << 8, g[8], g[9], g[10], g[11], g[12], g[13], g[14],
             g[15]);
}

// The comparison is exact, so the names here must keep the upper-case digits GuidText prints.
const char *GptTypeName(const char *guid)
{
    static const char *const kNames[][2] = {
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI"},
        {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "Windows_LDM"},
        {"AF9B60A0-1431-4F62-BC68-3311714A69AD", "Windows_LDM"},
        {"48465300-0000-11AA-AA11-00306543ECAC", "Apple_HFS"},
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft_Basic_Data"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux"},
    };
    for (const auto &row : kNames) {
        if (strcmp(guid, row[0]) == 0) {
            return row[1];
        }
    }
    return "GUID";
}

bool ParseGpt(const uint8 *bytes, size_t length, DiskImagesTable *table)
{
    if (length < 2 * kSector || memcmp(bytes + kSector, "EFI PART", 8) != 0) {
        return false;
    }
    const uint8 *header = bytes + kSector;
    uint64 entriesLba = Le64(header + 72);
    uint32 numEntries = Le32(header + 80);
    uint32 entrySize = Le32(header + 84);
    // Bounding the start by the length also keeps the multiplication below from overflowing.
    if (entrySize < 128 || entrySize > 4096 || entriesLba == 0 ||
        entriesLba > length / kSector) {
        return false;
    }
    table->gpt = TRUE;
    uint64 offset = entriesLba * kSector;
    // Stops before an entry that is not wholly in the buffer. With 34 sectors, a start at sector 2
    // and 128-byte entries, 128 of them fit.
    for (uint32 i = 0; i < numEntries && offset + entrySize <= length; i++, offset += entrySize) {
        const uint8 *entry = bytes + offset;
        static const uint8 kZero[16] = {0};
        // A zero type marks an unused slot. It still counts towards the numbers: slots 0 and 2
        // become partitions 1 and 3.
        if (memcmp(entry, kZero, 16) == 0) {
            continue;
        }
        char guid[40];
        GuidText(entry, guid, sizeof guid);
        Add(table, i + 1, GptTypeName(guid));
    }
    return true;
}

}  // namespace

Bool DiskImages_ParseTable(const uint8 *bytes, size_t length, DiskImagesTable *table)
{
    // Cleared first, so count is 0 whenever the result is FALSE.
    memset(table, 0, sizeof *table);
    if (length < kSector || bytes[510] != 0x55 || bytes[511] != 0xAA) {
        return FALSE;
    }
    const uint8 *entries = bytes + 446;
    // A protective MBR hands over to the GPT entirely; if that is invalid, the MBR entries are not
    // tried.
    if (entries[4] == 0xEE) {
        return ParseGpt(bytes, length, table);
    }
    bool any = false;
    for (uint32 i = 0; i < 4; i++) {
        const uint8 *e = entries + 16 * i;
        // Byte 4 is the type and bytes 12 to 15 are the sector count; zero in either means an
        // unused entry.
        if (e[4] == 0 || Le32(e + 12) == 0) {
            continue;
        }
        // Set before the container check, so a disk with just an extended partition returns TRUE
        // with a count of 0.
        any = true;
        if (!IsExtended(e[4])) {
            char buf[8];
            Add(table, i + 1, MbrTypeName(e[4], buf, sizeof buf));
        }
    }
    return any;
}
