// MBR, extended-partition and BSD-disklabel reader.
#include "partition.h"

#include <stdlib.h>
#include <string.h>

#include <set>

#include "log.h"
#include "vm_assert.h"

namespace {

// Offset of the four 16-byte entries, which end at 446 + 64 = 510, just where the signature
// begins.
constexpr uint32 kMbrEntries = 446;
constexpr uint32 kBootSignature = 0xAA55;
constexpr uint32 kBsdMagic = 0x82564557;
// Offsets within the label sector of the 16-bit partition count and of the first 16-byte entry.
constexpr uint32 kBsdCountOffset = 138;
constexpr uint32 kBsdEntries = 148;
// Disklabel entries that fit in the label's sector.
constexpr uint32 kBsdMaxEntries = (512 - kBsdEntries) / 16;
// More tables than any real disk carries; a longer extended chain is hostile.
constexpr uint32 kMaxTables = 128;

uint16 Le16(const uint8 *p) { return (uint16)(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before its shift, since a value of 0x80 or more would not
// fit a signed int.
uint32 Le32(const uint8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32)p[3] << 24; }

// Reads bytes 510 and 511, so the caller must supply a full 512-byte sector. On disk the bytes are
// 55 AA, which read little-endian give 0xAA55.
Bool HasSignature(const uint8 *sector) { return Le16(sector + 510) == kBootSignature; }

// State shared by the whole recursive read. nextLogical runs on across tables and BSD labels so
// that numbers stay unique, and tablesSeen holds the sector of each table visited so that a chain
// pointing back is noticed.
struct Reading {
    PartitionSectorReader reader;
    void *device;
    PartitionList *list;
    uint32 nextLogical;
    std::set<uint64> tablesSeen;
};

// Sorted by start, larger first for equal starts, in order added otherwise.
void Insert(PartitionList *list, const PartitionEntry &entry)
{
    PartitionEntry *e = (PartitionEntry *)malloc(sizeof *e);
    if (e == NULL) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    *e = entry;
    // Walks the address of each link instead of the nodes, so inserting at the head needs no
    // special case.
    PartitionEntry **at = &list->first;
    while (*at != NULL && ((*at)->start < e->start ||
                           ((*at)->start == e->start && (*at)->size >= e->size))) {
        at = &(*at)->next;
    }
    e->next = *at;
    *at = e;
}

Bool IsBsdSlice(uint32 type) { return type == 0xA5 || type == 0xA6 || type == 0xA9 || type == 0xB7; }

// Adds the partitions of the label in the slice's second sector. FALSE makes the whole read fail,
// not just this slice.
Bool ReadBsdLabel(Reading *r, uint64 sliceStart)
{
    uint8 label[512];
    // The reader takes a 32-bit sector number, so a label beyond that range is refused before the
    // cast could wrap it.
    if (sliceStart + 1 > 0xFFFFFFFFull || !r->reader(r->device, (uint32)(sliceStart + 1), 1, label)) {
        return FALSE;
    }
    if (Le32(label) != kBsdMagic || Le32(label + 132) != kBsdMagic) {
        Warning("Partition:Invalid slice magic number.\n");
        return FALSE;
    }
    uint32 count = Le16(label + kBsdCountOffset);
    // At most (512 - 148) / 16 = 22 entries fit, so this check keeps the loop below inside the
    // sector buffer.
    if (count > kBsdMaxEntries) {
        Warning("Partition:Disklabel lists %u partitions, more than its sector holds.\n", count);
        return FALSE;
    }
    for (uint32 i = 0; i < count; i++) {
        const uint8 *p = label + kBsdEntries + 16 * i;
        if (p[12] == 0) {
            continue;
        }
        PartitionEntry e = {};
        e.number = r->nextLogical++;
        e.kind = PARTITION_KIND_BSD;
        e.type = p[12];
        // Taken as an absolute sector: the slice's start is not added.
        e.start = Le32(p + 4);
        e.size = Le32(p);
        Insert(r->list, e);
    }
    return TRUE;
}

Bool ReadTable(Reading *r, uint64 base, uint64 offset, uint32 depth);

// Adds one 16-byte table entry to the list and follows it if it is a container. TRUE also covers
// entries that are skipped; FALSE abandons the whole read. The two flags belong to the current
// table and let it hold one extended entry and, outside the MBR, one data partition.
Bool ReadEntry(Reading *r, const uint8 *p, uint32 slot, uint64 base, uint64 tableSector,
               uint32 depth, Bool *extendedSeen, Bool *dataSeen)
{
    uint32 type = p[4];
    uint64 lba = Le32(p + 8);
    PartitionEntry e = {};
    e.status = p[0];
    e.kind = PARTITION_KIND_BIOS;
    e.type = type;
    e.size = Le32(p + 12);
    // Base is zero only for the MBR. An extended entry there with address 0 would lead back to
    // sector 0, which tablesSeen already holds, so it is refused.
    Bool inMbr = base == 0;
    if (type == 0) {
        return TRUE;
    }
    if (Partition_IsExtended(PARTITION_KIND_BIOS, type)) {
        if (*extendedSeen) {
            Warning("Partition:Partition table has a bad format.  Ignoring additional "
                    "extended partition.\n");
            return TRUE;
        }
        *extendedSeen = TRUE;
        e.container = TRUE;
        // MBR entries are numbered by slot, 1 to 4. Deeper entries take the next free number, and
        // links to further tables use one up too.
        e.number = inMbr ? slot + 1 : r->nextLogical++;
        e.start = base + lba;
        Insert(r->list, e);
        // The extended partition found in the MBR sets the base for the whole chain, and later
        // links are offsets from it. With a base of 1000, a link of 500 leads to the table at
        // sector 1500.
        return inMbr ? ReadTable(r, lba, 0, depth + 1) : ReadTable(r, base, lba, depth + 1);
    }
    if (IsBsdSlice(type)) {
        if (!inMbr) {
            Warning("Partition: Invalid entry (BSD slice in non-MBR desc. sector)\n");
            return FALSE;
        }
        e.container = TRUE;
        e.number = slot + 1;
        e.start = lba;
        Insert(r->list, e);
        return ReadBsdLabel(r, lba);
    }
    if (!inMbr) {
        if (*dataSeen) {
            Warning("Partition: Bad table format(multiple entries in non-MBR desc. sector)\n");
            return FALSE;
        }
        *dataSeen = TRUE;
    }
    e.number = inMbr ? slot + 1 : r->nextLogical++;
    // Unlike links, a data partition's address counts from the table that lists it: address 63 in
    // the table at sector 1500 starts at 1563.
    e.start = inMbr ? lba : tableSector + lba;
    // Depth doubles as the index into list->tables, because each table follows at most one
    // extended entry and so tables are appended in depth order. Partition_Hide relies on this, and
    // kMaxTables keeps the value within a byte.
    e.table = (uint8)depth;
    e.slot = (uint8)slot;
    Insert(r->list, e);
    return TRUE;
}

// Reads the table at base + offset, keeps its raw bytes and handles its four entries, recursing
// through ReadEntry. Base stays separate from the offset because deeper links count from it.
Bool ReadTable(Reading *r, uint64 base, uint64 offset, uint32 depth)
{
    uint64 t = base + offset;
    // The first test keeps the whole table area within 32-bit sector numbers. The other two end
    // the recursion on a chain that is too long or returns to a sector already read.
    if (t > 0xFFFFFFFFull - PARTITION_TABLE_SECTORS || r->list->tableCount >= kMaxTables ||
        !r->tablesSeen.insert(t).second) {
        Warning("Partition:Partition table at sector %llu loops or lies out of reach.\n",
                (unsigned long long)t);
        return FALSE;
    }
    uint8 *area = (uint8 *)malloc(PARTITION_TABLE_BYTES);
    if (area == NULL) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    Bool ok = r->reader(r->device, (uint32)t, PARTITION_TABLE_SECTORS, area);
    if (ok && !HasSignature(area)) {
        Log("Partition:Invalid sector magic number.\n");
        ok = FALSE;
    }
    // Appended before the entries are followed, so that a nested table lands behind its parent.
    if (ok && !DynBuf_Append(&r->list->tables, area, PARTITION_TABLE_BYTES)) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    // The entries are copied out and the large buffer freed before the recursion, so a long chain
    // holds only 64 bytes of table data per level.
    uint8 entries[64];
    memcpy(entries, area + kMbrEntries, sizeof entries);
    free(area);
    if (!ok) {
        return FALSE;
    }
    r->list->tableCount++;
    Bool extendedSeen = FALSE;
    Bool dataSeen = FALSE;
    for (uint32 slot = 0; slot < 4; slot++) {
        if (!ReadEntry(r, entries + 16 * slot, slot, base, t, depth, &extendedSeen, &dataSeen)) {
            return FALSE;
        }
    }
    return TRUE;
}

// One end of a partition as the table gives it twice: as head, sector and cylinder, and as a
// linear address.
struct ChsAddress {
    uint32 head;
    uint32 sector;
    uint32 cylinder;
    uint64 lba;
    Bool isStart;
};

// The second byte holds the sector in its low six bits and cylinder bits 8 and 9 in its top two.
// Bytes FE FF FF give head 254, sector 63 and cylinder 255 + 768 = 1023.
ChsAddress Chs(const uint8 *p, uint64 lba, Bool isStart)
{
    return ChsAddress{p[0], (uint32)(p[1] & 0x3F), p[2] + ((uint32)(p[1] & 0xC0) << 2), lba,
                      isStart};
}

// Tells whether both forms of an address agree for h heads and s sectors per track, neither of
// which may be zero. With 255 and 63, address 2048 is track 32 with remainder 32, hence cylinder
// 0, head 32, sector 33.
Bool Fits(const ChsAddress &a, uint64 h, uint64 s)
{
    if (h > 255) {
        return FALSE;
    }
    uint64 cyl = a.lba / s / h;
    uint64 head = (a.lba / s) % h;
    uint64 sec = a.lba % s + 1;
    if (head == a.head && sec == a.sector) {
        // The stored cylinder has only ten bits, so a value wrapped at 1024 is accepted, as is one
        // up to two cylinders too low.
        return a.cylinder == cyl || a.cylinder == cyl % 1024 ||
               (a.cylinder <= cyl && cyl - a.cylinder <= 2);
    }
    // Addresses past the ten-bit range are often stored as a fixed limit value. Cylinder 1022 or
    // 1023 is therefore accepted with the last head and sector, or with head 0 and sector 1 for a
    // start, if the real cylinder is high enough.
    Bool nearLimit = a.cylinder == 1023 || a.cylinder == 1022;
    if (a.head == h - 1 && a.sector == s) {
        return (cyl > 1023 && nearLimit) || (cyl == 1023 && a.cylinder == 1022);
    }
    if (a.isStart && a.head == 0 && a.sector == 1) {
        return (cyl > 1022 && nearLimit) || (cyl == 1022 && a.cylinder == 1022);
    }
    return FALSE;
}

Bool AllFit(const ChsAddress *a, int n, uint64 h, uint64 s)
{
    for (int i = 0; i < n; i++) {
        if (!Fits(a[i], h, s)) {
            return FALSE;
        }
    }
    return TRUE;
}

void SetGeometry(PartitionGeometry *geo, uint64 capacity, uint64 h, uint64 s)
{
    // A partial last cylinder is dropped: 2097152 sectors with 255 heads and 63 sectors give 130.
    uint64 cylinders = capacity / s / h;
    geo->cylinders = cylinders > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32)cylinders;
    geo->heads = (uint32)h;
    geo->sectors = (uint32)s;
}

struct TypeName {
    uint32 type;
    const char *name;
};

const TypeName kBiosTypes[] = {
    {0x00, "Empty"}, {0x01, "FAT12"}, {0x02, "XENIX root"}, {0x03, "XENIX usr"},
    {0x04, "FAT16 <32M"}, {0x05, "Extended"}, {0x06, "FAT16"}, {0x07, "HPFS/NTFS"},
    {0x08, "AIX"}, {0x09, "AIX bootable"}, {0x0A, "OS/2 Boot Manager"}, {0x0B, "Win95 FAT32"},
    {0x0C, "Win95 FAT32 (LBA)"}, {0x0E, "Win95 FAT16 (LBA)"}, {0x0F, "Win95 Ext'd (LBA)"},
    {0x10, "OPUS"}, {0x11, "Hidden FAT12"}, {0x12, "Compaq diagnostics"},
    {0x14, "Hidden FAT16 <32M"}, {0x16, "Hidden FAT16"}, {0x17, "Hidden HPFS/NTFS"},
    {0x18, "AST Windows swapfile"}, {0x24, "NEC DOS"}, {0x2D, "Ombrix Hidden"},
    {0x3C, "PartitionMagic recovery"}, {0x40, "Venix 80286"}, {0x41, "PPC PReP Boot"},
    {0x42, "SFS"}, {0x4D, "QNX4.x"}, {0x4E, "QNX4.x 2nd part"}, {0x4F, "QNX4.x 3rd part"},
    {0x50, "OnTrack DM"}, {0x51, "OnTrack DM6 Aux1"}, {0x52, "CP/M"}, {0x53, "OnTrack DM6 Aux3"},
    {0x54, "OnTrackDM6"}, {0x55, "EZ-Drive"}, {0x56, "Golden Bow"}, {0x5C, "Priam Edisk"},
    {0x61, "SpeedStor"}, {0x63, "GNU HURD or SysV"}, {0x64, "Novell Netware 286"},
    {0x65, "Novell Netware 386"}, {0x70, "DiskSecure Multi-Boot"}, {0x75, "PC/IX"},
    {0x80, "Old Minix"}, {0x81, "Minix / old Linux"}, {0x82, "Linux swap"}, {0x83, "Linux"},
    {0x84, "OS/2 hidden C: drive"}, {0x85, "Linux extended"}, {0x86, "NTFS volume set"},
    {0x87, "NTFS volume set"}, {0x93, "Amoeba"}, {0x94, "Amoeba BBT"},
    {0xA0, "IBM Thinkpad hibernation"}, {0xA5, "BSD/386"}, {0xA6, "OpenBSD"},
    {0xA7, "NeXTSTEP"}, {0xAF, "HFS+"}, {0xB7, "BSDI fs"}, {0xB8, "BSDI swap"},
    {0xC1, "DRDOS/sec (FAT-12)"}, {0xC4, "DRDOS/sec (FAT-16 < 32M)"},
    {0xC6, "DRDOS/sec (FAT-16)"}, {0xC7, "Syrinx"}, {0xDB, "CP/M / CTOS / ..."},
    {0xE1, "DOS access"}, {0xE3, "DOS R/O"}, {0xE4, "SpeedStor"}, {0xEB, "BeOS fs"},
    {0xF1, "SpeedStor"}, {0xF4, "SpeedStor"}, {0xF2, "DOS secondary"}, {0xFE, "LANstep"},
    {0xFF, "BBT"},
};

const TypeName kBsdTypes[] = {
    {0, "Empty"}, {1, "Swap"}, {2, "Version 6"}, {3, "Version 7"}, {4, "System V"},
    {5, "4.1BSD"}, {6, "Version 8"}, {7, "4.2BSD"}, {8, "MSDOS"}, {9, "4.4LFS"},
    {10, "Unknown"}, {11, "HPFS"}, {12, "ISO9660"}, {13, "Boot"}, {14, "Vinum"}, {17, "Linux"},
};

// Scans linearly, so the rows need no order. The array size is deduced, so rows can be added
// without touching a count.
template <size_t N>
const char *Lookup(const TypeName (&table)[N], uint32 type)
{
    for (const TypeName &row : table) {
        if (row.type == type) {
            return row.name;
        }
    }
    return "Unknown";
}

}  // namespace

// Returns a list that the caller releases with Partition_FreeTables, or NULL if any table or label
// is refused; a partly read list is never handed out.
PartitionList *Partition_ReadTables(PartitionSectorReader reader, void *device)
{
    PartitionList *list = (PartitionList *)calloc(1, sizeof *list);
    if (list == NULL) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    DynBuf_Init(&list->tables);
    // Logical numbers start at 5 because 1 to 4 belong to the MBR slots, even when some are empty.
    Reading r{reader, device, list, 5, {}};
    if (!ReadTable(&r, 0, 0, 0)) {
        Partition_FreeTables(list);
        return NULL;
    }
    return list;
}

void Partition_FreeTables(PartitionList *list)
{
    if (list == NULL) {
        return;
    }
    while (list->first != NULL) {
        // The link is read before its node is freed.
        PartitionEntry *next = list->first->next;
        free(list->first);
        list->first = next;
    }
    DynBuf_Destroy(&list->tables);
    free(list);
}

Bool Partition_IsExtended(uint32 kind, uint32 type)
{
    switch (kind) {
    case PARTITION_KIND_BIOS:
        return type == 0x05 || type == 0x0F || type == 0x85;
    case PARTITION_KIND_BSD:
        return FALSE;
    default:
        NOT_REACHED();
    }
}

const char *Partition_KindName(uint32 kind)
{
    return kind == PARTITION_KIND_BIOS ? "BIOS" : kind == PARTITION_KIND_BSD ? "BSD" : "Bug!";
}

const char *Partition_TypeName(uint32 kind, uint32 type)
{
    switch (kind) {
    case PARTITION_KIND_BIOS:
        return Lookup(kBiosTypes, type);
    case PARTITION_KIND_BSD:
        return Lookup(kBsdTypes, type);
    default:
        return "Bug!";
    }
}

// Changes only the raw table copy held in the list: neither the device nor the entry itself is
// touched. BSD entries are refused because their label is not part of that copy.
Bool Partition_Hide(PartitionList *list, const PartitionEntry *entry)
{
    if (entry->kind == PARTITION_KIND_BSD || entry->slot > 3 || entry->table >= list->tableCount) {
        return FALSE;
    }
    // For table 1, slot 2 this is one table area plus 446 + 32 = 478 bytes in. Byte 4 is the type,
    // and byte 0 the status, which is cleared.
    uint8 *p = (uint8 *)list->tables.data + (size_t)entry->table * PARTITION_TABLE_BYTES +
               kMbrEntries + 16 * entry->slot;
    p[4] = PARTITION_HIDDEN_TYPE;
    p[0] = 0;
    return TRUE;
}

void Partition_PrintTable(FILE *out, Bool skipContainers, const PartitionEntry *first)
{
    fputs("Nr      Start       Size Type Id Sytem                   \n", out);
    fputs("-- ---------- ---------- ---- -- ------------------------\n", out);
    for (const PartitionEntry *e = first; e != NULL; e = e->next) {
        if (skipContainers && e->container) {
            continue;
        }
        fprintf(out, "%2d %10lld %10lld %4s %2X %s\n", (int)e->number, (long long)e->start,
                (long long)e->size, Partition_KindName(e->kind), e->type,
                Partition_TypeName(e->kind, e->type));
    }
}

// On failure the caller's signature is left unwritten, so the result must be checked first.
Bool Partition_GetDiskSignature(PartitionSectorReader reader, void *device, uint32 *signature)
{
    uint8 sector[512];
    if (!reader(device, 0, 1, sector)) {
        return FALSE;
    }
    if (!HasSignature(sector)) {
        Log("Partition:Invalid sector magic number.\n");
        return FALSE;
    }
    *signature = Le32(sector + 440);
    return TRUE;
}

// Finds a heads and sectors pair under which the addresses of all used entries agree. It tries the
// smallest pair that covers them, then searches larger ones. Returns 0, or -1 with geo unwritten.
int Partition_GuessGeometry(const uint8 *firstSector, uint64 capacity, PartitionGeometry *geo)
{
    if (!HasSignature(firstSector)) {
        return -1;
    }
    // Room for a start and an end from each of the four slots.
    ChsAddress addr[8];
    int n = 0;
    for (int slot = 0; slot < 4; slot++) {
        const uint8 *p = firstSector + kMbrEntries + 16 * slot;
        uint64 lba = Le32(p + 8);
        uint64 size = Le32(p + 12);
        if (p[4] != 0 && size != 0) {
            addr[n++] = Chs(p + 1, lba, TRUE);
            addr[n++] = Chs(p + 5, lba + size - 1, FALSE);
        }
    }
    if (n == 0) {
        return -1;
    }
    uint64 h0 = 0;
    uint64 s0 = 1;
    for (int i = 0; i < n; i++) {
        // Heads count from 0 and sectors from 1, so head 254 needs 255 heads while sector 63 needs
        // 63 sectors. Starting at 1 keeps s0 from being zero, as Fits divides by it.
        h0 = addr[i].head + 1 > h0 ? addr[i].head + 1 : h0;
        s0 = addr[i].sector > s0 ? addr[i].sector : s0;
    }
    if (AllFit(addr, n, h0, s0)) {
        SetGeometry(geo, capacity, h0, s0);
        return 0;
    }
    const ChsAddress &start = addr[0];
    const ChsAddress &end = addr[1];
    // Guards the unsigned subtractions below, which would wrap if an address lay before its own
    // sector position.
    if (start.lba + 1 < start.sector || end.lba + 1 < end.sector) {
        return -1;
    }
    // The address of the first sector of the track, which must be a multiple of the track length.
    // Address 2048 with sector 33 gives 2016, which is 32 tracks of 63.
    uint64 a = start.lba - start.sector + 1;
    uint64 b = end.lba - end.sector + 1;
    for (uint64 s = s0; s <= 63; s++) {
        if (a % s != 0 || b % s != 0) {
            continue;
        }
        for (uint64 h = h0; h <= 255; h++) {
            // The head cannot exceed the track number. This does not depend on h, so the search
            // moves on to the next s.
            if (a / s < start.head || b / s < end.head) {
                break;
            }
            // Track number minus head is cylinder times heads, so h must divide it for both ends.
            // This cheap test on the first used entry comes before the full check of all
            // addresses.
            if ((a / s - start.head) % h == 0 && (b / s - end.head) % h == 0 &&
                AllFit(addr, n, h, s)) {
                SetGeometry(geo, capacity, h, s);
                return 0;
            }
        }
    }
    return -1;
}
