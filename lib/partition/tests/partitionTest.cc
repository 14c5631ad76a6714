/*
 * Builds small disks in memory, byte by byte, and runs the partition reader over them through its
 * sector callback. Disk lays down entries, signatures and BSD labels and serves the reads. Entries
 * then copies the resulting list into plain Seen rows, which ExpectEntries compares in list order.
 * One test instead loads images written by sfdisk and takes its expected rows from that tool's
 * dump. The lists that are read successfully are released with Partition_FreeTables, so entry
 * pointers are used only before that call.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logCapture.h"
#include "partition.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

namespace {

// An in-memory device that refuses reads past its end.
struct Disk {
    std::vector<uint8> bytes;
    explicit Disk(uint64 sectors) : bytes(sectors * 512, 0) {}

    static int Read(void *device, uint32 first, uint32 count, void *buffer)
    {
        Disk *d = (Disk *)device;
        // Widened before the addition, so a first sector close to 2^32 cannot wrap round to a
        // small end and pass the check.
        uint64 end = ((uint64)first + count) * 512;
        // A read that crosses the end is refused whole, with no partial copy into the buffer.
        if (end > d->bytes.size()) {
            return 0;
        }
        memcpy(buffer, d->bytes.data() + (uint64)first * 512, (size_t)count * 512);
        return 1;
    }
    void Signature(uint64 sector)
    {
        bytes[sector * 512 + 510] = 0x55;
        bytes[sector * 512 + 511] = 0xAA;
    }
    void Put32(uint64 at, uint32 v)
    {
        // Stores the low byte first, as on-disk tables need on a host of either byte order:
        // 0x82564557 becomes 57 45 56 82.
        for (int i = 0; i < 4; i++) {
            bytes[at + i] = (uint8)(v >> (8 * i));
        }
    }
    // A table entry (with the signature of its sector).
    void Entry(uint64 tableSector, int slot, uint8 type, uint32 lba, uint32 size,
               uint8 status = 0)
    {
        Signature(tableSector);
        // Entries are 16 bytes each from byte 446, so slot 1 of sector 0 begins at 462. The LBA is
        // stored as given, so callers pass it relative to whatever base that table uses. The CHS
        // bytes, 1 to 3 and 5 to 7, are not touched.
        uint64 at = tableSector * 512 + 446 + 16 * slot;
        bytes[at] = status;
        bytes[at + 4] = type;
        Put32(at + 8, lba);
        Put32(at + 12, size);
    }
    PartitionList *ReadTables() { return Partition_ReadTables(Read, this); }
};

// Kind, status, table and slot are left out; tests that care about them look at the list's entries
// directly.
struct Seen {
    uint32 number;
    bool container;
    uint32 type;
    uint64 start;
    uint64 size;
};

std::vector<Seen> Entries(const PartitionList *list)
{
    std::vector<Seen> out;
    for (const PartitionEntry *e = list->first; e != NULL; e = e->next) {
        out.push_back({e->number, e->container != 0, e->type, e->start, e->size});
    }
    return out;
}

void ExpectEntries(const PartitionList *list, const std::vector<Seen> &want)
{
    std::vector<Seen> got = Entries(list);
    // The assertion returns from this helper alone, which keeps the loop below from indexing past
    // the end of a shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].number, want[i].number);
        EXPECT_EQ(got[i].container, want[i].container);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].start, want[i].start);
        EXPECT_EQ(got[i].size, want[i].size);
    }
}

// The MBR with a data partition and an extended one whose first table holds a data entry
// and a link to a second table that holds only its signature.
Disk ExtendedDisk()
{
    Disk d(100000);
    // The extended entry takes slot 0 although it starts later than the data partition in slot 1,
    // so the order of slots and the order of starts differ.
    d.Entry(0, 0, 0x05, 20480, 60000);
    d.Entry(0, 1, 0x83, 2048, 10000, 0x80);
    // Relative to its own table: 20480 + 63 puts the partition at sector 20543.
    d.Entry(20480, 0, 0x82, 63, 1000);
    // A link counts from the start of the outermost extended partition: 20480 + 40000 = 60480,
    // where the last signature is placed.
    d.Entry(20480, 1, 0x05, 40000, 5000);
    d.Signature(60480);
    return d;
}

TEST(PartitionTest, ExtendedTablesAreWalkedDepthFirstAndSorted)
{
    Disk d = ExtendedDisk();
    PartitionList *list = d.ReadTables();
    ASSERT_NE(list, nullptr);
    // One table each from sectors 0, 20480 and 60480.
    EXPECT_EQ(list->tableCount, 3u);
    EXPECT_EQ(list->tables.size, 3u * PARTITION_TABLE_BYTES);
    // Entries of the MBR are numbered by slot plus one, while entries of extended tables count on
    // from 5. The link to the second table takes number 6, so containers use up numbers too.
    ExpectEntries(list, {{2, false, 0x83, 2048, 10000},
                         {1, true, 0x05, 20480, 60000},
                         {5, false, 0x82, 20543, 1000},
                         {6, true, 0x05, 60480, 5000}});
    const PartitionEntry *mbrData = list->first;
    EXPECT_EQ(mbrData->status, 0x80);
    EXPECT_EQ(mbrData->table, 0);
    EXPECT_EQ(mbrData->slot, 1);
    const PartitionEntry *logical = mbrData->next->next;
    EXPECT_EQ(logical->table, 1);
    EXPECT_EQ(logical->slot, 0);

    // Hiding touches only the copy of the entry's table.
    std::vector<uint8> before = d.bytes;
    ASSERT_TRUE(Partition_Hide(list, mbrData));
    const uint8 *copy = (const uint8 *)list->tables.data;
    // Byte 462 is the status of slot 1, which was 0x80 before hiding, and byte 466 is its type.
    EXPECT_EQ(copy[462], 0);
    EXPECT_EQ(copy[466], PARTITION_HIDDEN_TYPE);
    EXPECT_EQ(d.bytes, before);
    ASSERT_TRUE(Partition_Hide(list, logical));
    // The second table's copy starts one PARTITION_TABLE_BYTES, 32256 bytes, into the buffer, so
    // the logical partition's type lies at 32256 + 450.
    EXPECT_EQ(copy[PARTITION_TABLE_BYTES + 446 + 4], PARTITION_HIDDEN_TYPE);
    Partition_FreeTables(list);
}

TEST(PartitionTest, EqualStartsPutTheLargerFirstAndKeepOrderOtherwise)
{
    Disk d(4096);
    d.Entry(0, 0, 0x83, 100, 10);
    d.Entry(0, 1, 0x07, 100, 50);
    d.Entry(0, 2, 0x0B, 100, 10);
    PartitionList *list = d.ReadTables();
    ASSERT_NE(list, nullptr);
    // Slots 1 and 3 tie on both start and size and must stay in table order, which an unstable
    // sort would not guarantee.
    ExpectEntries(list, {{2, false, 0x07, 100, 50},
                         {1, false, 0x83, 100, 10},
                         {3, false, 0x0B, 100, 10}});
    Partition_FreeTables(list);
}

TEST(PartitionTest, BsdSliceListsItsLabelPartitions)
{
    Disk d(8192);
    d.Entry(0, 0, 0xA5, 1000, 4000);
    // The label occupies the second sector of the slice, 1000 + 1. Its magic number appears at
    // bytes 0 and 132, the partition count at 138, and 16-byte entries follow from 148.
    uint64 label = 1001 * 512;
    d.Put32(label, 0x82564557);
    d.Put32(label + 132, 0x82564557);
    d.bytes[label + 138] = 3;
    d.Put32(label + 148, 2000);  // size, offset, ..., fs type 7
    d.Put32(label + 152, 1000);
    d.bytes[label + 148 + 12] = 7;
    // Type 0 marks the entry as unused. It is skipped without using up a number, so the third
    // entry is listed as 6.
    d.bytes[label + 164 + 12] = 0;  // unused
    d.Put32(label + 180, 500);
    d.Put32(label + 184, 3000);
    d.bytes[label + 180 + 12] = 1;
    PartitionList *list = d.ReadTables();
    ASSERT_NE(list, nullptr);
    // Label offsets are device sectors, not relative to the slice: 1000 and 3000 come out
    // unchanged. The slice shares its start with the first label partition and precedes it because
    // it is larger.
    ExpectEntries(list, {{1, true, 0xA5, 1000, 4000},
                         {5, false, 7, 1000, 2000},
                         {6, false, 1, 3000, 500}});
    EXPECT_EQ(list->first->next->kind, (uint32)PARTITION_KIND_BSD);
    // A label partition has no entry in any table copy, so there is nothing to change and hiding
    // must report failure.
    EXPECT_FALSE(Partition_Hide(list, list->first->next));
    Partition_FreeTables(list);
}

// Every hostile or broken layout fails the whole list with its message, without reading
// outside the device or the label's sector.
TEST(PartitionTest, BadTablesFailTheWholeList)
{
    struct Case {
        const char *name;
        void (*build)(Disk &);
        const char *message;
    };
    const Case cases[] = {
        {"no signature", [](Disk &) {}, "Partition:Invalid sector magic number."},
        {"two data entries in an extended table",
         [](Disk &d) {
             // One data entry is the limit for an extended table; this one has two, at sectors 163
             // and 180.
             d.Entry(0, 0, 0x05, 100, 1000);
             d.Entry(100, 0, 0x83, 63, 10);
             d.Entry(100, 1, 0x83, 80, 10);
         },
         "Partition: Bad table format(multiple entries in non-MBR desc. sector)"},
        {"BSD slice in an extended table",
         [](Disk &d) {
             d.Entry(0, 0, 0x05, 100, 1000);
             d.Entry(100, 0, 0xA5, 63, 10);
         },
         "Partition: Invalid entry (BSD slice in non-MBR desc. sector)"},
        {"BSD slice without label magic", [](Disk &d) { d.Entry(0, 0, 0xA5, 100, 1000); },
         "Partition:Invalid slice magic number."},
        {"label counting more partitions than its sector holds",
         [](Disk &d) {
             d.Entry(0, 0, 0xA5, 100, 1000);
             d.Put32(101 * 512, 0x82564557);
             d.Put32(101 * 512 + 132, 0x82564557);
             // The count becomes 65535, while only 22 entries of 16 bytes fit between byte 148 and
             // the end of a 512-byte sector.
             d.bytes[101 * 512 + 138] = 0xFF;
             d.bytes[101 * 512 + 139] = 0xFF;
         },
         "more than its sector holds"},
        {"extended table pointing at itself",
         [](Disk &d) {
             d.Entry(0, 0, 0x05, 100, 1000);
             // Links count from the first extended partition at 100, so an LBA of 0 leads back to
             // this same table.
             d.Entry(100, 0, 0x05, 0, 1000);
         },
         "loops or lies out of reach"},
        {"two extended tables pointing at each other",
         [](Disk &d) {
             d.Entry(0, 0, 0x05, 100, 1000);
             // Leads to 100 + 200 = 300, whose own link of 0 leads back to 100.
             d.Entry(100, 0, 0x05, 200, 1000);
             d.Entry(300, 0, 0x05, 0, 1000);
         },
         "loops or lies out of reach"},
        {"extended chain deeper than any disk",
         [](Disk &d) {
             d.Entry(0, 0, 0x05, 64, 100000);
             // Table i sits at sector 64 * i and links to 64 + 64 * i, the next one. No sector
             // comes up twice, so looking for repeated tables would not be enough to end the walk.
             for (uint32 i = 1; i < 1000; i++) {
                 d.Entry(64ull * i, 0, 0x05, 64 * i, 100);
             }
         },
         "loops or lies out of reach"},
        {"table past the device's end", [](Disk &d) { d.Entry(0, 0, 0x05, 70000, 10); }, ""},
        {"table within 63 sectors of the end", [](Disk &d) { d.Entry(0, 0, 0x05, 64000 - 10, 5); },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // On 64000 sectors, a table at 63990 has only 10 sectors left, so reading its 63-sector
        // area fails even though its first sector exists.
        Disk d(64000);
        c.build(d);
        LogCapture log;
        EXPECT_EQ(d.ReadTables(), nullptr);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
}

TEST(PartitionTest, SecondExtendedEntryOfATableIsIgnored)
{
    Disk d(4096);
    d.Entry(0, 0, 0x05, 100, 1000);
    // Sector 2000 carries no signature. Following this entry would fail the whole list, so a list
    // that is returned shows that the entry was not walked.
    d.Entry(0, 1, 0x0F, 2000, 1000);
    d.Signature(100);
    LogCapture log;
    PartitionList *list = d.ReadTables();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(log.contains("Ignoring additional extended partition."));
    ExpectEntries(list, {{1, true, 0x05, 100, 1000}});
    Partition_FreeTables(list);
}

// sfdisk writes the layouts; our list shows the partitions its dump shows.
TEST(PartitionTest, TablesWrittenBySfdiskReadAsItsDumpShows)
{
    if (system("command -v sfdisk >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sfdisk is not installed";
    }
    struct Case {
        const char *script;
        const char *dumpOptions;
    };
    const Case cases[] = {
        {"label: dos\nlabel-id: 0x12345678\nstart=2048, size=10000, type=83, bootable\n"
         "start=20480, size=40000, type=5\nstart=20543, size=1000, type=82\n"
         "start=30000, size=2000, type=7\nstart=40000, size=3000, type=b\n"
         "start=61000, size=3000, type=c\n",
         ""},
        // A GPT disk as its protective MBR shows it.
        {"label: gpt\nstart=2048, size=10000\nstart=20480, size=4096\n", "--label-nested dos"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        std::string img = dir.file("disk.img");
        dir.write("layout", c.script);
        // Removing the old image first gives each layout a zeroed file, since truncate alone would
        // keep the previous contents. 32 MiB is 65536 sectors, enough for the first layout, which
        // ends at 64000.
        RunTool("rm -f " + img + " && truncate -s 32M " + img + " && sfdisk -q " + img + " < " +
                dir.file("layout"));
        std::string dump = RunTool("sfdisk " + std::string(c.dumpOptions) + " -d " + img);
        std::vector<Seen> want;
        for (size_t pos = dump.find(" : start="); pos != std::string::npos;
             pos = dump.find(" : start=", pos + 1)) {
            // On the first line rfind returns npos, and adding 1 wraps that to 0, the start of the
            // dump.
            size_t lineStart = dump.rfind('\n', pos) + 1;
            unsigned number = 0;
            unsigned long long start = 0, size = 0;
            unsigned type = 0;
            ASSERT_EQ(sscanf(dump.c_str() + pos, " : start= %llu, size= %llu, type=%x", &start,
                             &size, &type),
                      3);
            // The partition number follows the image path directly, as in disk.img5.
            sscanf(dump.c_str() + lineStart + img.size(), "%u", &number);
            want.push_back({number, Partition_IsExtended(0, type) != 0, type, start, size});
        }
        // The dump need not be in order of start, but the reader's list is. The starts in these
        // layouts are distinct, so no rule for ties is needed.
        std::sort(want.begin(), want.end(),
                  [](const Seen &a, const Seen &b) { return a.start < b.start; });
        std::string raw = ombrix::test::ReadFile(img);
        Disk d(0);
        d.bytes.assign(raw.begin(), raw.end());
        PartitionList *list = d.ReadTables();
        ASSERT_NE(list, nullptr);
        // Logical partitions are numbered in order; the links between extended tables,
        // which the dump leaves out, are not compared.
        std::vector<Seen> got;
        for (const Seen &e : Entries(list)) {
            if (!(e.container && e.number > 4)) {
                got.push_back(e);
            }
        }
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].start, want[i].start);
            EXPECT_EQ(got[i].size, want[i].size);
            EXPECT_EQ(got[i].type, want[i].type);
            EXPECT_EQ(got[i].container, want[i].container);
            // Numbers above 4 are not compared because links take numbers in the list, so a later
            // logical partition can have a higher number there than in the dump.
            if (want[i].number <= 4) {
                EXPECT_EQ(got[i].number, want[i].number);
            }
        }
        uint32 signature = 0;
        ASSERT_TRUE(Partition_GetDiskSignature(Disk::Read, &d, &signature));
        char id[16];
        // Eight padded digits keep the leading zeros of a small signature, as the dump's label-id
        // does.
        snprintf(id, sizeof id, "0x%08x", signature);
        EXPECT_NE(dump.find(std::string("label-id: ") + id), std::string::npos) << dump;
        Partition_FreeTables(list);
    }
}

// The first partition at LBA 63 (cylinder 0, head 1, sector 1) and ends at head 254,
// sector 63: a disk of 255 heads and 63 sectors.
TEST(PartitionTest, GeometryIsGuessedFromTheChsAddresses)
{
    struct Case {
        uint32 lba, size;
        uint8 startChs[3], endChs[3];
        int result;
        uint32 heads, sectors;
    };
    // 16065 is 255 heads times 63 sectors, so that geometry gives exactly 1000 cylinders.
    const uint64 capacity = 16065ull * 1000;
    // CHS bytes are head, sector with the cylinder's two high bits, then the cylinder's low byte.
    // In the first case {254, 63, 9} is (9 * 255 + 254) * 63 + 62 = 160649, the partition's last
    // sector. The last case has no answer: head 7 and sector 9 need at least 8 heads and 9
    // sectors, which puts cylinder 3 at sector 287 or later, not at 63.
    const Case cases[] = {
        {63, 16065 * 10 - 63, {1, 1, 0}, {254, 63, 9}, 0, 255, 63},
        // Addresses clamped at cylinder 1023 still fit.
        {63, 16065 * 2000 - 163, {1, 1, 0}, {254, 0xFF, 0xFF}, 0, 255, 63},
        // Small heads seen only at the start: the search finds 16 heads.
        {63, 1008 * 4 - 63, {1, 1, 0}, {15, 63, 3}, 0, 16, 63},
        {63, 1000, {7, 9, 3}, {1, 2, 3}, -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lba + c.size);
        Disk d(1);
        d.Entry(0, 0, 0x83, c.lba, c.size);
        // Entry left these bytes zero. The two copies go around the type byte at offset 4.
        memcpy(&d.bytes[446 + 1], c.startChs, 3);
        memcpy(&d.bytes[446 + 5], c.endChs, 3);
        PartitionGeometry geo = {};
        ASSERT_EQ(Partition_GuessGeometry(d.bytes.data(), capacity, &geo), c.result);
        if (c.result == 0) {
            EXPECT_EQ(geo.heads, c.heads);
            EXPECT_EQ(geo.sectors, c.sectors);
            // Rounds down: with 16 heads and 63 sectors the capacity gives 15937 cylinders and a
            // remainder.
            EXPECT_EQ(geo.cylinders, capacity / c.sectors / c.heads);
        }
    }
    Disk empty(1);
    PartitionGeometry geo;
    EXPECT_EQ(Partition_GuessGeometry(empty.bytes.data(), capacity, &geo), -1);
    // With a valid signature but four empty entries there is still no address to work from.
    empty.Signature(0);
    EXPECT_EQ(Partition_GuessGeometry(empty.bytes.data(), capacity, &geo), -1);
}

TEST(PartitionTest, NamesAndPrintedTable)
{
    EXPECT_STREQ(Partition_TypeName(0, 0x83), "Linux");
    EXPECT_STREQ(Partition_TypeName(0, 0x2D), "Ombrix Hidden");
    EXPECT_STREQ(Partition_TypeName(0, 0x99), "Unknown");
    // The same number means different things per kind: Linux is 0x83 in a BIOS table but 17 in a
    // BSD label. A type without a name gives "Unknown", a kind outside the two gives "Bug!".
    EXPECT_STREQ(Partition_TypeName(1, 17), "Linux");
    EXPECT_STREQ(Partition_TypeName(1, 15), "Unknown");
    EXPECT_STREQ(Partition_TypeName(2, 0x83), "Bug!");
    EXPECT_STREQ(Partition_KindName(1), "BSD");
    EXPECT_STREQ(Partition_KindName(7), "Bug!");
    EXPECT_TRUE(Partition_IsExtended(0, 0x85));
    EXPECT_FALSE(Partition_IsExtended(1, 0x05));

    Disk d = ExtendedDisk();
    PartitionList *list = d.ReadTables();
    ASSERT_NE(list, nullptr);
    char *text = NULL;
    size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    // TRUE drops the containers, numbers 1 and 6, leaving the two data partitions.
    Partition_PrintTable(out, TRUE, list->first);
    // Closing the stream brings text and length up to date; the buffer then belongs to the caller,
    // who frees it.
    fclose(out);
    EXPECT_EQ(std::string(text, length),
              "Nr      Start       Size Type Id Sytem                   \n"
              "-- ---------- ---------- ---- -- ------------------------\n"
              " 2       2048      10000 BIOS 83 Linux\n"
              " 5      20543       1000 BIOS 82 Linux swap\n");
    free(text);
    Partition_FreeTables(list);
}

}  // namespace
