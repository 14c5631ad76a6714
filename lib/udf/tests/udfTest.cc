// The UDF reader on volumes made by genisoimage and mkudffs, and on hand-made volumes for
// sparing, embedded data, split descriptors, names and damaged structures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testSupport.h"
#include "udf.h"
#include "udfBuilder.h"

using namespace udftest;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

namespace {

// Lists path relative to base (NULL for the root) in sorted order, so that expectations do not
// depend on the order in the directory. A directory gets a trailing "/". One that does not open
// gives the single element "(no dir)", which keeps it apart from an empty directory's empty list.
std::vector<std::string> Names(UdfVolume *v, const char *path, UdfEntry *base = NULL)
{
    std::vector<std::string> out;
    UdfDirCursor *c = Udf_OpenDir(v, base, path);
    if (c == NULL) {
        out.push_back("(no dir)");
        return out;
    }
    UdfEntry *e;
    while ((e = Udf_ReadDir(c)) != NULL) {
        out.push_back(std::string(e->name) + (e->isDir ? "/" : ""));
        // Entries belong to the caller and are closed one by one. The cursor stays usable for the
        // next read.
        Udf_CloseFile(e);
    }
    Udf_CloseDir(c);
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the file's bytes, "(no file)" when the lookup fails, or "(no data)" when the entry is
// found but its data cannot be read. The tests rely on that difference to show which step refused.
std::string Contents(UdfVolume *v, const char *path, UdfDirCursor *cursor = NULL)
{
    UdfEntry *e = Udf_OpenFile(v, cursor, path);
    if (e == NULL) {
        return "(no file)";
    }
    uint8 *buf = NULL;
    uint32 len = 0;
    // Building the string from buf and len keeps zero bytes. buf starts as NULL, so the free below
    // is also valid when a failed read allocated nothing.
    std::string out = Udf_ReadFile(e, &buf, &len) ? std::string((char *)buf, len) : "(no data)";
    free(buf);
    Udf_CloseFile(e);
    return out;
}

TEST(UdfPeer, GenisoimageVolumeListsAndReads)
{
    TempDir dir;
    dir.write("tree/.disk/info", "Ubuntu 8.04 \"Hardy Heron\" - Release i386\n");
    dir.write("tree/sources/lang.ini", "[Available UI Languages]\r\nde-DE = 2\r\n");
    dir.write("tree/Mixed Case.txt", "m");
    std::string big(70000, 'b');
    // 70000 bytes fill 34 blocks of 2048 and 368 bytes of a 35th. The differing last byte exposes
    // a read that loses or shifts the tail.
    big[69999] = 'E';
    dir.write("tree/sources/big.bin", big);
    // Each name has at least 43 characters, so its descriptor needs at least 38 + 1 + 43 = 82
    // bytes. Sixty of them exceed 4096 bytes, and the listing has to cross block boundaries.
    for (int i = 0; i < 60; i++) {
        dir.write("tree/many/a-long-file-name-to-fill-directory-blocks-" + std::to_string(i), "x");
    }
    std::string image = dir.file("udf.iso");
    RunTool("genisoimage -quiet -udf -o '" + image + "' '" + dir.file("tree") + "'");
    UdfVolume *v = Udf_Open(image.c_str());
    ASSERT_NE(nullptr, v);
    // Byte order puts "." before "M" and "M" before the lower-case names. The directory's own
    // parent entry must not show up.
    EXPECT_EQ((std::vector<std::string>{".disk/", "Mixed Case.txt", "many/", "sources/"}),
              Names(v, ""));
    EXPECT_EQ(Names(v, "/"), Names(v, ""));
    EXPECT_EQ((std::vector<std::string>{"big.bin", "lang.ini"}), Names(v, "sources"));
    EXPECT_EQ(60u, Names(v, "many").size());
    EXPECT_EQ("Ubuntu 8.04 \"Hardy Heron\" - Release i386\n", Contents(v, ".disk/info"));
    // A backslash separates components just as "/" does, and a leading separator is ignored.
    EXPECT_EQ(big, Contents(v, "\\sources\\big.bin"));
    EXPECT_EQ("m", Contents(v, "Mixed Case.txt"));
    // Names match exactly: no case folding, no prefixes, directories are no files.
    EXPECT_EQ("(no file)", Contents(v, "mixed case.txt"));
    EXPECT_EQ("(no file)", Contents(v, "sources/lang"));
    EXPECT_EQ("(no file)", Contents(v, "sources"));
    EXPECT_EQ((std::vector<std::string>{"(no dir)"}), Names(v, "Sources"));

    // Relative to an open directory.
    UdfDirCursor *sources = Udf_OpenDir(v, NULL, "sources");
    ASSERT_NE(nullptr, sources);
    // The open cursor serves as the base of the lookup: lang.ini exists only under sources, so a
    // search from the root would not find it.
    EXPECT_EQ("[Available UI Languages]\r\nde-DE = 2\r\n", Contents(v, "lang.ini", sources));
    UdfEntry *first = Udf_ReadDir(sources);
    ASSERT_NE(nullptr, first);
    Udf_CloseFile(first);
    EXPECT_EQ(1, Udf_RewindDir(sources));
    UdfEntry *again = Udf_ReadDir(sources);
    ASSERT_NE(nullptr, again);
    Udf_CloseFile(again);
    Udf_CloseDir(sources);
    EXPECT_EQ(1, Udf_Close(v));
}

TEST(UdfPeer, RefusesExtendedFileEntryRootAndPlainIso)
{
    TempDir dir;
    std::string image = dir.file("mk.udf");
    // 4 MiB gives 2048 sectors of 2048 bytes, enough to include sector 256, where the hand-made
    // volumes have their anchor.
    RunTool("truncate -s 4M '" + image + "' && mkudffs -b 2048 --media-type=hd '" + image +
            "' >/dev/null 2>&1");
    EXPECT_EQ(nullptr, Udf_Open(image.c_str()));
    dir.write("tree/a", "a");
    std::string iso = dir.file("plain.iso");
    // Without -udf the image carries only ISO 9660 structures, which must not pass for a UDF
    // volume.
    RunTool("genisoimage -quiet -o '" + iso + "' '" + dir.file("tree") + "'");
    EXPECT_EQ(nullptr, Udf_Open(iso.c_str()));
    EXPECT_EQ(nullptr, Udf_Open(dir.file("absent").c_str()));
    // The close and rewind calls take NULL and return 0. The UdfTest fixture depends on this,
    // since it closes v_ before the first open and after a refused one.
    EXPECT_EQ(0, Udf_Close(NULL));
    EXPECT_EQ(0, Udf_CloseDir(NULL));
    EXPECT_EQ(0, Udf_RewindDir(NULL));
    EXPECT_EQ(0, Udf_CloseFile(NULL));
}

// Keeps at most one hand-made volume open at a time, in v_. Tests borrow that pointer and must not
// close it themselves.
class UdfTest : public ::testing::Test {
protected:
    void TearDown() override { Udf_Close(v_); }

    // Writes vol to an image and opens it, returning NULL when the reader refuses it. The result
    // is valid until the next Open or the end of the test.
    UdfVolume *Open(const Volume &vol)
    {
        // Every call rewrites the same v.udf, so the previous volume is closed before its file
        // changes under it.
        Udf_Close(v_);
        std::string path = dir_.file("v.udf");
        EXPECT_TRUE(vol.Write(path));
        // v_ is overwritten even when the open fails, so it never keeps the pointer closed above.
        v_ = Udf_Open(path.c_str());
        return v_;
    }

    // A root with one file "f" (ICB 3) whose data is at block 10.
    static Volume WithFile(const std::string &data)
    {
        Volume vol;
        // Block numbers count from the partition start at sector 300: the root's File Entry is at
        // sector 301, its descriptors at 302, the file's entry at 303 and its data at 310.
        vol.Directory(1, 2, {Fid(Name8("f"), 3)});
        vol.FileEntry(3, data.size(), {{(uint32_t)data.size(), 10}});
        vol.Put(10, Bytes(data.begin(), data.end()));
        return vol;
    }

    TempDir dir_;
    UdfVolume *v_ = NULL;
};

TEST_F(UdfTest, DamagedStructuresRefuseTheVolume)
{
    // Tag sums only bytes 0 to 15 without byte 4. Changes at offsets 16, 172, 212 or 256 therefore
    // leave the checksum valid, and the refusal comes from the field itself. For the root's entry,
    // 4000 bytes of descriptors starting at offset 176 would end at 4176, past the 2048-byte
    // block.
    struct Row {
        const char *what;
        std::function<void(Volume &)> change;
    } rows[] = {
        {"no anchor", [](Volume &v) { v.Sector(256)[0] = 0; }},
        {"tag checksum off by byte 15", [](Volume &v) { v.Sector(256)[15] ^= 1; }},
        {"descriptor sequence of one sector", [](Volume &v) { Put32(v.Sector(256), 16, 2048); Tag(v.Sector(256), 2); }},
        {"no partition descriptor", [](Volume &v) { v.Sector(32)[0] = 9; }},
        {"file set in another partition", [](Volume &v) { Put16(v.Sector(33), 256, 1); Tag(v.Sector(33), 6); }},
        {"no file set descriptor", [](Volume &v) { v.Block(0)[0] = 7; }},
        {"root is an extended file entry", [](Volume &v) { v.FileEntry(1, 0, {}, NULL, 266); }},
        {"root's entry larger than its block", [](Volume &v) { Put32(v.Block(1), 172, 4000); Tag(v.Block(1), 261); }},
        {"block size 1 GiB", [](Volume &v) { Put32(v.Sector(33), 212, 1u << 30); Tag(v.Sector(33), 6); }},
        {"other type 2 map",
         [](Volume &v) {
             // The only map, at offset 440, becomes a 64-byte type 2 map whose identifier starts 5
             // bytes in, as in Sparable. An identifier the reader does not support refuses the
             // volume, while the unknown map type in the next test does not.
             Bytes &lvd = v.Sector(33);
             lvd[440] = 2;
             lvd[441] = 64;
             std::string id = "*UDF Virtual Partition";
             std::copy(id.begin(), id.end(), lvd.begin() + 445);
             Put32(lvd, 264, 64);
             Tag(lvd, 6);
         }},
    };
    for (const Row &row : rows) {
        // A fresh volume per row keeps changes from adding up. Opening it unchanged first ties the
        // later refusal to the row's one change.
        Volume vol = WithFile("data");
        ASSERT_NE(nullptr, Open(vol)) << row.what;
        row.change(vol);
        EXPECT_EQ(nullptr, Open(vol)) << row.what;
    }
}

TEST_F(UdfTest, InvalidMapEndsMapParsingOnly)
{
    Volume vol = WithFile("data");
    Bytes &lvd = vol.Sector(33);
    // Two maps of 6 bytes make a 12-byte table, the second starting at 440 + 6 = 446. The valid
    // first map must remain in use, so the file still reads.
    Put32(lvd, 268, 2);
    Put32(lvd, 264, 12);
    lvd[446] = 7;  // second map of type 7
    lvd[447] = 6;
    Tag(lvd, 6);
    ASSERT_NE(nullptr, Open(vol));
    EXPECT_EQ("data", Contents(v_, "f"));
}

// A sparable volume: a type 1 map then a type 2 map with packets of 32 blocks and its
// table at sector 200 holding the given {packet, replacement} entries.
Volume Sparable(const std::vector<std::pair<uint32_t, uint32_t>> &entries, uint32_t tableSize = 0)
{
    Volume vol;
    Bytes &lvd = vol.Sector(33);
    Put32(lvd, 268, 2);
    // The table holds the 6-byte type 1 map and the 64-byte type 2 map, which therefore starts at
    // offset 446.
    Put32(lvd, 264, 70);
    Bytes map(64, 0);
    map[0] = 2;
    map[1] = 64;
    std::string id = "*UDF Sparable Partition";
    std::copy(id.begin(), id.end(), map.begin() + 5);
    Put16(map, 40, 32);
    map[42] = 1;
    // A tableSize of 0 means the exact size: a 56-byte header and 8 bytes per entry, so 64 for one
    // entry. Other values let a test claim a false size.
    Put32(map, 44, tableSize != 0 ? tableSize : 56 + 8 * (uint32_t)entries.size());
    Put32(map, 48, 200);
    std::copy(map.begin(), map.end(), lvd.begin() + 446);
    Tag(lvd, 6);
    Bytes &table = vol.Sector(200);
    Put16(table, 48, (uint32_t)entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        Put32(table, 56 + 8 * i, entries[i].first);
        Put32(table, 60 + 8 * i, entries[i].second);
    }
    Tag(table, 0);
    vol.Directory(1, 2, {Fid(Name8("f"), 3)});
    // Block 40 lies in the packet of blocks 32 to 63, at offset 8. The directory and File Entries
    // are below block 32, so sparing packet 32 moves the file's data and nothing needed to find
    // it.
    vol.FileEntry(3, 5, {{5, 40}});
    vol.Put(40, {'p', 'l', 'a', 'i', 'n'});
    // Replacements are absolute sector numbers, not partition blocks: entry {32, 900} sends block
    // 40 to sector 900 + 8 = 908. Unspared, the block is read at sector 340.
    vol.Sector(900 + 8) = Bytes{'s', 'p', 'a', 'r', 'e'};
    vol.Sector(900 + 8).resize(2048, 0);
    return vol;
}

TEST_F(UdfTest, SparedPacketsReadFromTheirReplacement)
{
    struct Row {
        const char *what;
        std::vector<std::pair<uint32_t, uint32_t>> entries;
        const char *data;
    } rows[] = {
        {"spared packet", {{32, 900}}, "spare"},
        {"every entry in use counts", {{64, 700}, {32, 900}}, "spare"},
        {"a free first entry counts none", {{0xFFFFFFF0u, 0}, {32, 900}}, "plain"},
        {"defective entries end the list", {{0xFFFFFFFFu, 0}, {32, 900}}, "plain"},
        {"other packets", {{64, 900}}, "plain"},
    };
    // Both text versions are present in each image, so the result tells which sector was read. An
    // unused or defective first entry hides the valid {32, 900} behind it, and packet 64 covers
    // blocks 64 to 95 only.
    for (const Row &row : rows) {
        ASSERT_NE(nullptr, Open(Sparable(row.entries))) << row.what;
        EXPECT_EQ(row.data, Contents(v_, "f")) << row.what;
    }
}

TEST_F(UdfTest, SparingTableSizesAreBounded)
{
    // A table claiming 4 GiB is refused before anything is allocated.
    EXPECT_EQ(nullptr, Open(Sparable({{32, 900}}, 0xFFFFFFF0u)));
    // A table whose entry count runs past its size is cut to what was read (the entries
    // past the first are zeros, so packet 0 maps the directory away).
    Volume vol = Sparable({{32, 900}});
    // 60000 entries would take 56 + 480000 bytes, while the map gives the table 64.
    Put16(vol.Sector(200), 48, 60000);
    Tag(vol.Sector(200), 0);
    ASSERT_NE(nullptr, Open(vol));
    EXPECT_EQ("(no file)", Contents(v_, "f"));
    // An unreadable table leaves the volume without sparing.
    vol = Sparable({{32, 900}});
    Bytes &lvd = vol.Sector(33);
    // Offset 48 of the map is the table's sector. 5000000 lies far beyond the last sector laid,
    // 908, so the table cannot be read. This is tolerated, unlike a table that is read and has a
    // wrong tag.
    Put32(lvd, 446 + 48, 5000000);
    Tag(lvd, 6);
    ASSERT_NE(nullptr, Open(vol));
    EXPECT_EQ("plain", Contents(v_, "f"));
    // A table with a bad tag refuses the volume.
    vol = Sparable({{32, 900}});
    vol.Sector(200)[0] = 1;
    EXPECT_EQ(nullptr, Open(vol));
}

TEST_F(UdfTest, FileDataForms)
{
    Volume vol;
    std::string text = "embedded text";
    Bytes embedded(text.begin(), text.end());
    vol.Directory(1, 2, {Fid(Name8("emb"), 3), Fid(Name8("two"), 4), Fid(Name8("huge"), 5),
                         Fid(Name8("ext"), 6), Fid(Name8("empty"), 7)});
    // Embedded data sits in the File Entry's own block from offset 176, so this file has no
    // extents.
    vol.FileEntry(3, embedded.size(), {}, &embedded);
    // Two extents: only the first is read.
    vol.FileEntry(4, 8, {{4, 20}, {4, 21}});
    vol.Put(20, {'o', 'n', 'e', '!'});
    vol.Put(21, {'t', 'w', 'o', '!'});
    // An information length beyond any image.
    vol.FileEntry(5, 0xFFFFFFFFu, {{0xFFFFFFFFu, 22}});
    // Extended allocation descriptors are not supported.
    vol.FileEntry(6, 4, {{4, 20}})[34] = 2;
    Tag(vol.Block(6), 261);
    vol.FileEntry(7, 0, {});
    ASSERT_NE(nullptr, Open(vol));
    EXPECT_EQ(text, Contents(v_, "emb"));
    // The information length is 8, yet the result has just the 4 bytes of the first extent.
    EXPECT_EQ("one!", Contents(v_, "two"));
    // An impossible length does not affect opening the volume or finding the file. It fails only
    // when the data is read.
    EXPECT_EQ("(no data)", Contents(v_, "huge"));
    EXPECT_EQ("(no data)", Contents(v_, "ext"));
    // Zero length without extents is a successful read of no bytes, not "(no data)".
    EXPECT_EQ("", Contents(v_, "empty"));
}

TEST_F(UdfTest, DirectoryListingForms)
{
    Volume vol;
    // The second entry is split between two extents of the directory.
    Bytes parent = Fid({}, 1, 8 | 2);
    Bytes first = Fid(Name8("first"), 3);
    // Characteristic 2 alone makes this a directory in the listing: ICB 3 is the same plain File
    // Entry that "first" uses.
    Bytes split = Fid(Name8("split-across"), 3, 2);
    Bytes deleted = Fid(Name8("gone"), 3, 4);
    Bytes all = parent;
    for (const Bytes *f : {&first, &split, &deleted}) {
        all.insert(all.end(), f->begin(), f->end());
    }
    // The parent takes 40 bytes and "first" 44, so the cut at 94 falls 10 bytes into the next
    // descriptor's 16-byte tag. The reader must join the pieces before it can check that tag.
    uint32_t cut = (uint32_t)(parent.size() + first.size() + 10);
    vol.Put(2, Bytes(all.begin(), all.begin() + cut));
    vol.Put(5, Bytes(all.begin() + cut, all.end()));
    // The extents hold 94 and 86 of the 180 bytes. A directory is read through all its extents
    // here, whereas file data stops after the first.
    vol.FileEntry(1, all.size(), {{cut, 2}, {(uint32_t)all.size() - cut, 5}});
    vol.FileEntry(3, 0, {});
    ASSERT_NE(nullptr, Open(vol));
    EXPECT_EQ((std::vector<std::string>{"first", "split-across/"}), Names(v_, ""));

    // A descriptor with a bad tag ends the listing; so does an unknown compression ID.
    Volume bad;
    Bytes broken = Fid(Name8("broken"), 3);
    broken[4] ^= 1;
    Bytes odd = Fid(Bytes{9, 'x'}, 3);
    // "never" is well formed and comes after the broken descriptor, so its absence shows that the
    // listing stops there instead of skipping ahead. "ok" is still delivered.
    bad.Directory(1, 2, {Fid(Name8("ok"), 3), broken, Fid(Name8("never"), 3)});
    bad.FileEntry(3, 0, {});
    ASSERT_NE(nullptr, Open(bad));
    EXPECT_EQ((std::vector<std::string>{"ok"}), Names(v_, ""));
    // This directory overwrites the former in place with 168 bytes instead of 176. The new length
    // in its File Entry keeps the leftover tail out of the listing.
    bad.Directory(1, 2, {Fid(Name8("ok"), 3), odd, Fid(Name8("never"), 3)});
    ASSERT_NE(nullptr, Open(bad));
    EXPECT_EQ((std::vector<std::string>{"ok"}), Names(v_, ""));
}

TEST(UdfNames, TranslationForUnixNames)
{
    struct Row {
        std::u16string name;
        std::string expected;
    } rows[] = {
        {u"plain.txt", "plain.txt"},
        {u"trailing.", "trailing."},
        {u"tab\there.txt", "tab_here#"},
        {u"caf\u00e9\u00e9.doc", "caf_#"},
        {u"a/b", "a_b#"},
    };
    for (const Row &row : rows) {
        uint16 out[256];
        // The name comes back as a count without a terminator, so the loop below goes by n.
        uint32 n = UdfTranslateName((const uint16 *)row.name.data(), (uint32)row.name.size(), out);
        std::string got;
        for (uint32 i = 0; i < n; i++) {
            got += (char)out[i];
        }
        // A final "#" in expected marks a name that the translation changed. A run of unsupported
        // characters becomes a single "_", as the two accented letters in the fourth row show.
        if (row.expected.back() == '#') {
            // The translated part, "#", four hexadecimal digits of the CRC, the extension.
            uint16 crc = UdfUnicodeCrc((const uint16 *)row.name.data(), (uint32)row.name.size());
            char hex[8];
            snprintf(hex, sizeof hex, "%04X", crc);
            std::string ext;
            size_t dot = row.name.rfind(u'.');
            // An extension is kept only with 1 to 5 characters after the last dot. In the tab row
            // the dot is at 8 of 12 characters, leaving 3, so ".txt" follows the CRC.
            if (dot != std::u16string::npos && row.name.size() - dot - 1 <= 5 &&
                dot + 1 < row.name.size()) {
                for (size_t i = dot; i < row.name.size(); i++) {
                    ext += (char)row.name[i];
                }
            }
            EXPECT_EQ(row.expected + hex + ext, got);
        } else {
            EXPECT_EQ(row.expected, got);
        }
    }
    // A 300-character name keeps 250 characters, then "#" and the CRC.
    std::u16string longName(300, u'n');
    uint16 out[256];
    uint32 n = UdfTranslateName((const uint16 *)longName.data(), 300, out);
    // 250 characters, "#" and four digits make 255. Every character is valid here, so length alone
    // causes the change.
    ASSERT_EQ(255u, n);
    EXPECT_EQ('n', out[249]);
    EXPECT_EQ('#', out[250]);
    // CRC-16 with polynomial 0x1021 from 0, high byte first: bytes 00 31 00 32.
    const uint16 twelve[] = {'1', '2'};
    // The rows above take their CRC from the function under test. This fixed value checks the
    // function independently.
    EXPECT_EQ(0xE484, UdfUnicodeCrc(twelve, 2));
}

TEST(UdfNames, CompressedUnicode)
{
    uint16 chars[16];
    uint32 n;
    const uint8 eight[] = {8, 'a', 'b', 0, 'c'};
    ASSERT_TRUE(UdfUncompressUnicode(eight, sizeof eight, chars, &n));
    // The zero character ends the name, so "c" is dropped although the size covers it.
    EXPECT_EQ(2u, n);
    const uint8 sixteen[] = {16, 0x00, 'a', 0x20, 0xAC, 0x41};
    ASSERT_TRUE(UdfUncompressUnicode(sixteen, sizeof sixteen, chars, &n));
    // The five bytes after the ID make the pairs 0x0061 and 0x20AC and one unpaired byte, which
    // still counts as a character.
    ASSERT_EQ(3u, n);
    EXPECT_EQ(0x20AC, chars[1]);
    EXPECT_EQ(0x4100, chars[2]);  // an odd last byte is a high byte
    const uint8 other[] = {254, 'a'};
    // Only IDs 8 and 16 are accepted in these cases; any caller has to check the result before
    // using chars or n.
    EXPECT_FALSE(UdfUncompressUnicode(other, sizeof other, chars, &n));
}

}  // namespace
