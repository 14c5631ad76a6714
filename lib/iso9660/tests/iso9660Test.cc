// Hand-made images: descriptor sets, System Use entries and names the mastering tools do not
// write, damaged structures, and the guards that keep extraction inside its target.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "iso9660.h"
#include "isoBuilder.h"
#include "testSupport.h"

using namespace isotest;
using ombrix::test::ReadFile;
using ombrix::test::TempDir;

namespace {

// Builds images sector by sector in memory, writes them to a temporary file and checks the codes,
// names, dates and contents the library returns. SimpleImage and NestedImage supply intact
// starting points that tests extend or damage. The fixture's Open stores its handle in h_, which
// List and the direct library calls then use, so a test has to open an image before it lists or
// extracts. Many tests loop over a table of rows and build one image per row. The extraction tests
// write into temporary directories of their own and look at what appeared there.
const uint32 kRoot = 20;

// The primary descriptor at 16, the terminator at 17 and a root directory at 20 holding
// the given records after "." (with the Rock Ridge SP and ER when rockRidge) and "..".
Image SimpleImage(const std::vector<Bytes> &records, bool rockRidge = false)
{
    Image img;
    img.Descriptor(16, 1, RootRecord(kRoot));
    img.Descriptor(17, 255);
    std::vector<Bytes> all = DotRecords(kRoot, rockRidge ? Cat({SP(), ER()}) : Bytes{});
    all.insert(all.end(), records.begin(), records.end());
    img.Directory(kRoot, all);
    return img;
}

// Keeps h_ either NULL or open at all times. TearDown closes whatever it holds, so a test that
// closes the handle itself must set h_ back to NULL or store a new one, or it would be closed
// twice.
class Iso9660Test : public ::testing::Test {
protected:
    void TearDown() override { Iso9660_Close(h_); }

    // Writes the image over the previous one and replaces the handle, so a test may call this
    // repeatedly. Features default to Rock Ridge, and the result code of the library's open is
    // passed on for the caller to check.
    int Open(const Image &img, uint32 features = ISO9660_FEATURE_ROCKRIDGE)
    {
        path_ = dir_.file("img.iso");
        EXPECT_TRUE(img.Write(path_));
        Iso9660_Close(h_);
        // Cleared before the new open, so that TearDown does not meet the closed handle again if
        // that open fails.
        h_ = NULL;
        return Iso9660_Open(path_.c_str(), features, 0, &h_);
    }

    // The entries of a directory after "." and ".."; the last result in *last.
    std::vector<Iso9660DirEntry> List(const char *path, int *last = NULL)
    {
        std::vector<Iso9660DirEntry> out;
        Iso9660Dir *dir;
        int err = Iso9660_OpenDir(h_, path, &dir);
        // When the directory cannot be opened, that error goes to *last and the list is empty.
        // Otherwise *last is the code that ended the reading: ISO9660_END for a complete list, or
        // an error after the entries gathered so far.
        if (err == ISO9660_OK) {
            Iso9660DirEntry entry;
            while ((err = Iso9660_ReadDir(h_, dir, &entry)) == ISO9660_OK) {
                std::string name = entry.name;
                if (name != "." && name != "..") {
                    out.push_back(entry);
                }
            }
            Iso9660_CloseDir(h_, dir);
        }
        if (last != NULL) {
            *last = err;
        }
        return out;
    }

    TempDir dir_;
    std::string path_;
    Iso9660Handle *h_ = NULL;
};

TEST_F(Iso9660Test, DescriptorSetsGiveTheirCodes)
{
    // The changes poke single bytes of a descriptor. Byte 0 is its type, so 2 in sector 16 leaves
    // no primary one; byte 3 lies inside "CD001". Bytes 128 and 129 are the block size, low byte
    // first: 0 and 12 give 12 * 256 = 3072, which is no power of two. In a supplementary
    // descriptor byte 7 holds the flags, and byte 90 is the third character of the escape sequence
    // that announces UCS-2.
    struct Row {
        const char *what;
        std::function<void(Image &)> change;
        uint32 features;
        int result;
    } rows[] = {
        {"no terminator: 84 descriptors scanned",
         [](Image &i) {
             // Overwrites the terminator at 17 too. Sectors 16 to 99 then hold 84 descriptors with
             // none that ends the set.
             for (uint32 n = 17; n < 16 + 84; n++) {
                 i.Descriptor(n, 3);
             }
             // Sector 100 gets no descriptor, so a scan going one step too far would meet this
             // byte instead of stopping.
             i.Sector(16 + 84)[0] = 0xAA;  // never read
         },
         ISO9660_FEATURE_PLAIN, ISO9660_OK},
        {"unknown descriptor types are skipped", [](Image &i) { i.Descriptor(17, 3); i.Descriptor(18, 255); },
         ISO9660_FEATURE_PLAIN, ISO9660_OK},
        {"a descriptor without CD001", [](Image &i) { i.Sector(17)[3] = 'X'; },
         ISO9660_FEATURE_PLAIN, ISO9660_ERR_BADIMAGE},
        {"no primary descriptor", [](Image &i) { i.Sector(16)[0] = 2; },
         ISO9660_FEATURE_PLAIN, ISO9660_ERR_BADIMAGE},
        {"block size 0", [](Image &i) { i.Sector(16)[128] = 0; i.Sector(16)[129] = 0; },
         ISO9660_FEATURE_PLAIN, ISO9660_ERR_BADIMAGE},
        {"block size 3072", [](Image &i) { i.Sector(16)[128] = 0; i.Sector(16)[129] = 12; },
         ISO9660_FEATURE_PLAIN, ISO9660_ERR_BADIMAGE},
        {"Joliet wanted, none there", [](Image &) {}, ISO9660_FEATURE_JOLIET,
         ISO9660_ERR_NOJOLIET},
        {"supplementary flagged non-ISO 2375",
         [](Image &i) { i.Descriptor(17, 2, RootRecord(kRoot))[7] = 1; i.Descriptor(18, 255); },
         ISO9660_FEATURE_JOLIET, ISO9660_ERR_BADIMAGE},
        {"supplementary without UCS-2 escape",
         [](Image &i) { i.Descriptor(17, 2, RootRecord(kRoot))[90] = 'Z'; i.Descriptor(18, 255); },
         ISO9660_FEATURE_JOLIET, ISO9660_ERR_BADIMAGE},
        {"supplementary ignored without the Joliet request",
         [](Image &i) { i.Descriptor(17, 2, RootRecord(kRoot))[90] = 'Z'; i.Descriptor(18, 255); },
         ISO9660_FEATURE_PLAIN, ISO9660_OK},
    };
    for (const Row &row : rows) {
        // A new image for each row keeps the changes from adding up.
        Image img = SimpleImage({});
        row.change(img);
        EXPECT_EQ(row.result, Open(img, row.features)) << row.what;
        // A handle exists exactly when the open succeeded.
        EXPECT_EQ(row.result == ISO9660_OK, h_ != NULL) << row.what;
    }
}

TEST_F(Iso9660Test, ShortAndMissingFiles)
{
    Image img = SimpleImage({});
    path_ = dir_.file("short.iso");
    // Ends right after the primary descriptor: accepted.
    ASSERT_TRUE(img.Write(path_, 17));
    // Accepted although the root directory at sector 20 is cut off as well: the 17 sectors written
    // are 0 to 16.
    ASSERT_EQ(ISO9660_OK, Iso9660_Open(path_.c_str(), 1, 0, &h_));
    Iso9660_Close(h_);
    h_ = NULL;
    // Ends before the descriptors.
    ASSERT_TRUE(img.Write(path_, 10));
    EXPECT_EQ(ISO9660_ERR_BADIMAGE, Iso9660_Open(path_.c_str(), 1, 0, &h_));
    EXPECT_EQ(ISO9660_ERR_IO, Iso9660_Open(dir_.file("absent.iso").c_str(), 1, 0, &h_));
    // A start value other than 0 shows that the probe stores a mask even when the file is absent.
    uint32 mask = 99;
    EXPECT_EQ(ISO9660_OK, Iso9660_Probe(dir_.file("absent.iso").c_str(), &mask));
    EXPECT_EQ(0u, mask);
    EXPECT_EQ(NULL, h_);
    EXPECT_EQ(ISO9660_OK, Iso9660_Close(NULL));
}

TEST_F(Iso9660Test, RockRidgeNames)
{
    // A name entry with flag 32 stands for the reading machine's own host name, so the expected
    // text has to be fetched at run time.
    char host[300] = "";
    gethostname(host, sizeof host);
    // Flag 1 of a name entry says that the next one goes on with the name, so "first-" and
    // "second" join up. The entry of another version is spelled out in bytes: signature, length 6,
    // version 2, flags 0 and the letter z. The name with a NUL needs its length of 3 given, or the
    // string would end after "a". A record without a usable name entry lists with an empty name
    // and does not fall back to F.TXT.
    struct Row {
        const char *what;
        Bytes systemUse;
        int result;
        std::string name;
    } rows[] = {
        {"CONTINUE then final", Cat({NM(1, "first-"), NM(0, "second")}), ISO9660_OK,
         "first-second"},
        {"host-name flag", Cat({NM(1, "on-"), NM(32, "")}), ISO9660_OK, std::string("on-") + host},
        {"no NM: empty", Cat({PX(0100644, 1, 2)}), ISO9660_OK, ""},
        {"unknown NM flags: empty", Cat({NM(8, "x")}), ISO9660_OK, ""},
        {"entries after ST are ignored", Cat({NM(1, "a"), Susp("ST", {}), NM(0, "b")}),
         ISO9660_OK, "a"},
        {"other version skipped", Cat({Bytes{'N', 'M', 6, 2, 0, 'z'}, NM(0, "v1")}), ISO9660_OK,
         "v1"},
        {"slash in a name", Cat({NM(0, "a/b")}), ISO9660_ERR_INVAL, ""},
        {"NUL in a name", Cat({NM(0, std::string("a\0b", 3))}), ISO9660_ERR_INVAL, ""},
        {"dot-dot on an ordinary record", Cat({NM(4, "")}), ISO9660_ERR_INVAL, ""},
    };
    for (const Row &row : rows) {
        Image img = SimpleImage({Record(Str("F.TXT;1"), 30, 0, 0, row.systemUse)}, true);
        ASSERT_EQ(ISO9660_OK, Open(img)) << row.what;
        ASSERT_EQ(ISO9660_FEATURE_PLAIN | ISO9660_FEATURE_ROCKRIDGE, Iso9660_GetFeatures(h_));
        int last;
        std::vector<Iso9660DirEntry> entries = List("", &last);
        if (row.result == ISO9660_OK) {
            ASSERT_EQ(1u, entries.size()) << row.what;
            EXPECT_EQ(row.name, entries[0].name) << row.what;
            EXPECT_EQ(ISO9660_END, last);
        } else {
            // A refused name ends the listing with its error; the record is neither skipped nor
            // returned.
            EXPECT_EQ(0u, entries.size()) << row.what;
            EXPECT_EQ(row.result, last) << row.what;
        }
    }
}

TEST_F(Iso9660Test, ContinuationAreasAndTheirLoops)
{
    // The name starts in the record and goes on in sector 40, whose area chains to itself.
    Image img = SimpleImage({Record(Str("F.TXT;1"), 30, 0, 0, Cat({NM(1, "head-"), CE(40, 8, 20)}))},
                            true);
    img.Put(40, 8, Cat({NM(1, "tail"), CE(40, 8, 20)}));
    ASSERT_EQ(ISO9660_OK, Open(img));
    int last;
    std::vector<Iso9660DirEntry> entries = List("", &last);
    ASSERT_EQ(1u, entries.size());
    // The loop is cut after a bounded number of areas; each pass adds its part.
    std::string name = entries[0].name;
    // Searching backwards from position 0 makes this a test for the beginning only. How often
    // "tail" repeats after that is left open, as long as the name stays below 1024 characters.
    EXPECT_EQ(0u, name.rfind("head-tail", 0));
    EXPECT_LT(name.size(), 1024u);
    EXPECT_EQ(ISO9660_END, last);

    // A continuation area beyond the image is error 9.
    img = SimpleImage({Record(Str("F.TXT;1"), 30, 0, 0, Cat({NM(1, "x"), CE(5000, 0, 20)}))}, true);
    ASSERT_EQ(ISO9660_OK, Open(img));
    List("", &last);
    EXPECT_EQ(ISO9660_ERR_BADIMAGE, last);
}

TEST_F(Iso9660Test, OtherExtensionIdentifiersLeavePlainNames)
{
    // Built by hand because SimpleImage writes the default extension identifier. The name entry
    // "rock" is present, yet it must be ignored once the identifier is not accepted.
    Image img;
    img.Descriptor(16, 1, RootRecord(kRoot));
    img.Descriptor(17, 255);
    std::vector<Bytes> recs = DotRecords(kRoot, Cat({SP(), ER("IEEE_P1282")}));
    recs.push_back(Record(Str("F.TXT;1"), 30, 0, 0, NM(0, "rock")));
    img.Directory(kRoot, recs);
    ASSERT_EQ(ISO9660_OK, Open(img));
    EXPECT_EQ(ISO9660_FEATURE_PLAIN, Iso9660_GetFeatures(h_));
    std::vector<Iso9660DirEntry> entries = List("");
    ASSERT_EQ(1u, entries.size());
    EXPECT_STREQ("F.TXT", entries[0].name);
}

TEST_F(Iso9660Test, TimeStampsFromTF)
{
    // Flags 0x03 announce a creation and a modification time of 7 bytes each, in that order. The
    // second is all ones, so picking the wrong one would show.
    Bytes shortForm = Susp("TF", {0x03, 99, 12, 31, 23, 59, 58, 4, 1, 1, 1, 1, 1, 1, 1});
    // Bit 7 of 0x81 selects the 17-byte form: 16 digits and an offset byte. The year 2008 becomes
    // 108, the hundredths "99" are dropped and 0xF8 is carried over unchanged.
    Bytes longForm = Susp("TF", Cat({Bytes{0x81}, Str("2008123123595899"), Bytes{0xF8}}));
    // Only a modification time is announced here. With no creation time to take, the entry keeps
    // the date of the directory record.
    Bytes modifyOnly = Susp("TF", {0x02, 99, 1, 1, 1, 1, 1, 0});
    struct Row {
        Bytes tf;
        Bytes date;
    } rows[] = {
        {shortForm, {99, 12, 31, 23, 59, 58, 4}},
        {longForm, {108, 12, 31, 23, 59, 58, 0xF8}},
        {modifyOnly, {121, 3, 4, 5, 6, 7, 0}},  // the record's own date
    };
    for (const Row &row : rows) {
        ASSERT_EQ(ISO9660_OK,
                  Open(SimpleImage({Record(Str("F;1"), 30, 0, 0, Cat({NM(0, "f"), row.tf}))}, true)));
        std::vector<Iso9660DirEntry> entries = List("");
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(row.date, Bytes(entries[0].date, entries[0].date + 7));
    }
}

TEST_F(Iso9660Test, PlainAndJolietNames)
{
    // The odd-length name has 3 bytes, which is no whole number of 2-byte units. The pair is one
    // character above U+FFFF, stored as two units and returned as 4 bytes of UTF-8, while half of
    // such a pair on its own is refused.
    struct Row {
        const char *what;
        Bytes name;
        bool joliet;
        int result;
        const char *expected;
    } rows[] = {
        {"version goes", Str("README.TXT;1"), false, ISO9660_OK, "README.TXT"},
        {"trailing dot stays", Str("NOEXT.;1"), false, ISO9660_OK, "NOEXT."},
        {"no version", Str("PLAIN"), false, ISO9660_OK, "PLAIN"},
        {"slash", Str("A/B;1"), false, ISO9660_ERR_INVAL, ""},
        {"NUL", Bytes{'A', 0, 'B'}, false, ISO9660_ERR_INVAL, ""},
        {"Joliet", Ucs2(u"caf\u00e9 \u20ac"), true, ISO9660_OK, "caf\xc3\xa9 \xe2\x82\xac"},
        {"Joliet pair", Ucs2(u"\U0001F600"), true, ISO9660_OK, "\xf0\x9f\x98\x80"},
        {"Joliet odd length", Bytes{0, 'a', 0}, true, ISO9660_ERR_INVAL, ""},
        {"Joliet lone surrogate", Ucs2(u"a\xdc00"), true, ISO9660_ERR_INVAL, ""},
        {"Joliet slash", Ucs2(u"a/b"), true, ISO9660_ERR_INVAL, ""},
        {"Joliet dot-dot", Ucs2(u".."), true, ISO9660_ERR_INVAL, ""},
    };
    for (const Row &row : rows) {
        Image img;
        img.Descriptor(16, 1, RootRecord(kRoot));
        // The supplementary descriptor has a root of its own at sector 21. Both roots hold the
        // same name bytes, so the feature requested decides which directory is read and how the
        // bytes are decoded.
        img.Descriptor(17, 2, RootRecord(kRoot + 1));
        img.Descriptor(18, 255);
        std::vector<Bytes> recs = DotRecords(kRoot + 1);
        recs.push_back(Record(row.name, 30, 0, 0));
        img.Directory(kRoot + 1, recs);
        recs = DotRecords(kRoot);
        recs.push_back(Record(row.name, 30, 0, 0));
        img.Directory(kRoot, recs);
        ASSERT_EQ(ISO9660_OK, Open(img, row.joliet ? ISO9660_FEATURE_JOLIET : 1)) << row.what;
        int last;
        std::vector<Iso9660DirEntry> entries = List("", &last);
        if (row.result == ISO9660_OK) {
            ASSERT_EQ(1u, entries.size()) << row.what;
            EXPECT_STREQ(row.expected, entries[0].name) << row.what;
        } else {
            EXPECT_EQ(row.result, last) << row.what;
        }
    }
}

TEST_F(Iso9660Test, OversizeAndDamagedRecords)
{
    Image img = SimpleImage({});
    // A record whose name runs past its own length.
    Bytes bad = Record(Str("F;1"), 30, 0, 0);
    // Byte 32 is the length of the name. The record is 33 + 3 = 36 bytes long, so 200 points far
    // beyond its end.
    bad[32] = 200;
    // Offset 68 is the first free byte after the "." and ".." records of 34 bytes each.
    img.Put(kRoot, 68, bad);
    ASSERT_EQ(ISO9660_OK, Open(img, 1));
    int last;
    List("", &last);
    EXPECT_EQ(ISO9660_ERR_BADIMAGE, last);
    Iso9660Dir *dir;
    // Looking up a name walks the same records, so the damage is reported instead of a plain "not
    // found".
    EXPECT_EQ(ISO9660_ERR_BADIMAGE, Iso9660_OpenDir(h_, "X", &dir));

    // Records of 254 bytes from offset 68: the eighth crosses the end of the sector.
    std::vector<Bytes> recs;
    for (int i = 0; i < 7; i++) {
        // A name of 220 characters makes 33 + 220 = 253 bytes, padded to an even 254.
        recs.push_back(Record(Str(std::to_string(i) + std::string(219, 'N')), 30, 0, 0));
    }
    img = SimpleImage(recs);
    Bytes cross = Record(Str("7" + std::string(219, 'N')), 30, 0, 0);
    ASSERT_EQ(254u, cross.size());
    // Seven records end at 68 + 1778 = 1846, which leaves 202 bytes. Only that much of the eighth
    // is stored, so the following sector stays untouched.
    img.Put(kRoot, 68 + 7 * 254, Bytes(cross.begin(), cross.begin() + (2048 - 68 - 7 * 254)));
    ASSERT_EQ(ISO9660_OK, Open(img, 1));
    std::vector<Iso9660DirEntry> entries = List("", &last);
    // The intact records are still delivered before the error.
    EXPECT_EQ(7u, entries.size());
    EXPECT_EQ(ISO9660_ERR_BADIMAGE, last);
}

TEST_F(Iso9660Test, DirectoryAcrossSectorsEndsExactly)
{
    // Root of two sectors: records fill the first sector exactly, one more in the second.
    Image img;
    img.Descriptor(16, 1, RootRecord(kRoot, 4096));
    img.Descriptor(17, 255);
    std::vector<Bytes> recs = DotRecords(kRoot);  // 34 + 34 bytes
    size_t used = 68;
    int n = 0;
    // Records with 25-character names take 58 bytes, and 33 of them shrink the room from 1980 to
    // 66. The last name then gets 66 - 34 = 32 characters, and 33 + 32 plus one padding byte fill
    // the 66 exactly. The room stays even throughout, which the final step depends on.
    while (used < 2048) {
        size_t room = 2048 - used;
        // names sized so that the last record ends exactly at the sector's end
        size_t nameLen = room >= 2 * 60 ? 25 : room - 34;
        // The number at the front keeps the names distinct once they are filled up with X.
        Bytes name = Str("N" + std::to_string(n++));
        name.resize(nameLen, 'X');
        Bytes rec = Record(name, 30, 1, 0);
        recs.push_back(rec);
        used += rec.size();
    }
    ASSERT_EQ(2048u, used);
    img.Directory(kRoot, recs);
    // The root's extent is contiguous, so its second sector is 21. It continues the same list and
    // therefore has no "." and ".." of its own.
    img.Directory(kRoot + 1, {Record(Str("LAST;1"), 31, 1, 0)});
    ASSERT_EQ(ISO9660_OK, Open(img, 1));
    int last;
    std::vector<Iso9660DirEntry> entries = List("", &last);
    ASSERT_EQ((size_t)n + 1, entries.size());
    EXPECT_STREQ("LAST", entries.back().name);
    EXPECT_EQ(ISO9660_END, last);

    // The same with a size of one sector: the list ends with the first sector's last record.
    img.Descriptor(16, 1, RootRecord(kRoot, 2048));
    ASSERT_EQ(ISO9660_OK, Open(img, 1));
    entries = List("", &last);
    // LAST is still there in sector 21, but the root's size now ends before it.
    ASSERT_EQ((size_t)n, entries.size());
    EXPECT_EQ(ISO9660_END, last);
}

// A root with a folder "Sub" holding a folder "Inner" holding "FILE.TXT".
Image NestedImage()
{
    // Sector 20 holds the root, 21 Sub and 22 Inner; the file data lie in 30 and 31. Flag 2 marks
    // a directory, and the sizes 3 and 5 must match the texts put into the data sectors below.
    Image img = SimpleImage({Record(Str("SUB"), 21, 2048, 2, NM(0, "Sub")),
                             Record(Str("TOP.TXT;1"), 30, 3, 0, NM(0, "top.txt"))},
                            true);
    std::vector<Bytes> sub = DotRecords(21);
    sub.push_back(Record(Str("INNER"), 22, 2048, 2, NM(0, "Inner")));
    img.Directory(21, sub);
    std::vector<Bytes> inner = DotRecords(22);
    inner.push_back(Record(Str("FILE.TXT;1"), 31, 5, 0, NM(0, "file.txt")));
    img.Directory(22, inner);
    img.Put(30, 0, Str("top"));
    img.Put(31, 0, Str("inner"));
    return img;
}

TEST_F(Iso9660Test, OpenDirPathForms)
{
    ASSERT_EQ(ISO9660_OK, Open(NestedImage()));
    // Names are matched with their case, and a path that leads to a file counts as not found, just
    // like a missing one.
    struct Row {
        const char *path;
        int result;
    } rows[] = {
        {"Sub/Inner", ISO9660_OK},   {"/Sub/Inner/", ISO9660_OK}, {"\\Sub\\Inner", ISO9660_OK},
        {"//Sub//Inner", ISO9660_OK}, {"sub/inner", ISO9660_ERR_NOTFOUND},
        {"Sub/Missing", ISO9660_ERR_NOTFOUND}, {"top.txt", ISO9660_ERR_NOTFOUND},
    };
    for (const Row &row : rows) {
        int last;
        std::vector<Iso9660DirEntry> entries = List(row.path, &last);
        if (row.result == ISO9660_OK) {
            ASSERT_EQ(1u, entries.size()) << row.path;
            EXPECT_STREQ("file.txt", entries[0].name) << row.path;
        } else {
            EXPECT_EQ(row.result, last) << row.path;
        }
    }
    // Both spellings of the root show its two entries, Sub and top.txt.
    EXPECT_EQ(2u, List("/").size());
    EXPECT_EQ(2u, List("").size());
}

TEST_F(Iso9660Test, ReadFileInPiecesAndRewind)
{
    ASSERT_EQ(ISO9660_OK, Open(NestedImage()));
    Iso9660Dir *dir;
    ASSERT_EQ(ISO9660_OK, Iso9660_OpenDir(h_, "Sub/Inner", &dir));
    Iso9660DirEntry entry;
    ASSERT_EQ(ISO9660_OK, Iso9660_ReadDir(h_, dir, &entry));  // "."
    EXPECT_STREQ(".", entry.name);
    EXPECT_EQ(2u, entry.isDir);
    Iso9660File *file;
    // The entry still describes ".", and a directory cannot be opened as a file.
    EXPECT_EQ(ISO9660_ERR_INVAL, Iso9660_OpenFile(h_, &entry, &file));
    ASSERT_EQ(ISO9660_OK, Iso9660_ReadDir(h_, dir, &entry));
    EXPECT_STREQ("..", entry.name);
    ASSERT_EQ(ISO9660_OK, Iso9660_ReadDir(h_, dir, &entry));
    Iso9660DirEntry scratch;
    EXPECT_EQ(ISO9660_END, Iso9660_ReadDir(h_, dir, &scratch));
    EXPECT_EQ(ISO9660_OK, Iso9660_RewindDir(h_, dir));
    // After the rewind the first two reads give "." and ".." again, so the third one is file.txt.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(ISO9660_OK, Iso9660_ReadDir(h_, dir, &entry));
    }
    ASSERT_STREQ("file.txt", entry.name);
    EXPECT_EQ(ISO9660_ERR_INVAL, Iso9660_RewindDir(h_, NULL));
    Iso9660_CloseDir(h_, dir);

    // The entry is the caller's own copy and remains usable after the directory is closed.
    ASSERT_EQ(ISO9660_OK, Iso9660_OpenFile(h_, &entry, &file));
    char buf[8];
    std::string got;
    uint32 len;
    int err;
    // The call replaces len with the count it read, so the request is set back to 2 on every pass.
    // The 5 bytes of "inner" arrive as 2, 2 and 1, and the next call reports the end.
    while ((err = Iso9660_ReadFile(h_, file, buf, &(len = 2))) == ISO9660_OK) {
        got.append(buf, len);
    }
    EXPECT_EQ(ISO9660_END, err);
    EXPECT_EQ("inner", got);
    Iso9660_CloseFile(h_, file);
}

TEST_F(Iso9660Test, ExtractionPlacesContentsInTheTarget)
{
    ASSERT_EQ(ISO9660_OK, Open(NestedImage()));
    const char *forms[] = {"Sub", "Sub/", "/Sub"};
    for (const char *form : forms) {
        // Each form gets an empty target, so a file left by an earlier form cannot satisfy the
        // check.
        TempDir out;
        ASSERT_EQ(ISO9660_OK, Iso9660_Extract(h_, form, out.path().c_str())) << form;
        // The contents of Sub go straight into the target; no folder named Sub is created there.
        EXPECT_EQ("inner", ReadFile(out.file("Inner/file.txt"))) << form;
    }
    TempDir out;
    // No directory of this name exists, so the host path names the new file itself. The later call
    // passes an existing directory and gets top.txt inside it.
    EXPECT_EQ(ISO9660_OK, Iso9660_ExtractFile(h_, "Sub/Inner/file.txt", out.file("copy").c_str()));
    EXPECT_EQ("inner", ReadFile(out.file("copy")));
    struct stat st;
    ASSERT_EQ(0, stat(out.file("copy").c_str(), &st));
    // The copy is open to its owner only.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(ISO9660_OK, Iso9660_ExtractFile(h_, "top.txt", out.path().c_str()));
    EXPECT_EQ("top", ReadFile(out.file("top.txt")));
    EXPECT_EQ(ISO9660_ERR_NOTFOUND, Iso9660_ExtractFile(h_, "Sub/none", out.path().c_str()));
    EXPECT_EQ(ISO9660_ERR_NOTFOUND, Iso9660_Extract(h_, "none", out.path().c_str()));
}

TEST_F(Iso9660Test, ExtractionNeverLeavesTheTarget)
{
    // A file whose Rock Ridge name is ".." would be written beside the target; one whose
    // name is "x" must not follow a link planted under that name.
    struct Row {
        const char *what;
        Bytes nm;
    } rows[] = {
        {"parent", NM(4, "")},
        {"self", NM(2, "")},
        {"empty", Bytes{}},
    };
    for (const Row &row : rows) {
        ASSERT_EQ(ISO9660_OK, Open(SimpleImage({Record(Str("X;1"), 30, 3, 0, row.nm)}, true)));
        TempDir out;
        // The target sits one level down, so a file written beside it would still be inside the
        // directory that find searches.
        mkdir(out.file("target").c_str(), 0700);
        EXPECT_EQ(ISO9660_ERR_INVAL, Iso9660_Extract(h_, NULL, out.file("target").c_str()))
            << row.what;
        EXPECT_EQ("", ombrix::test::RunTool("find " + out.path() + " -type f")) << row.what;
    }

    Image img = SimpleImage({Record(Str("X;1"), 30, 3, 0, NM(0, "x"))}, true);
    img.Put(30, 0, Str("new"));
    ASSERT_EQ(ISO9660_OK, Open(img));
    TempDir out;
    mkdir(out.file("target").c_str(), 0700);
    out.write("victim", "old");
    // The link lies where the file "x" would be created and points to a file outside the target.
    ASSERT_EQ(0, symlink(out.file("victim").c_str(), out.file("target/x").c_str()));
    // The extraction has to fail at the link; the check below shows that the file behind it kept
    // its text.
    EXPECT_EQ(ISO9660_ERR_IO, Iso9660_Extract(h_, NULL, out.file("target").c_str()));
    EXPECT_EQ("old", ReadFile(out.file("victim")));
}

TEST_F(Iso9660Test, ExtractionRecursionIsBounded)
{
    // A folder that contains itself.
    Image img = SimpleImage({Record(Str("LOOP"), kRoot, 2048, 2, NM(0, "loop"))}, true);
    // The record's extent is the root's own sector, so every level shows another "loop" folder.
    // The extraction must end with an error instead of descending forever.
    ASSERT_EQ(ISO9660_OK, Open(img));
    TempDir out;
    EXPECT_EQ(ISO9660_ERR_IO, Iso9660_Extract(h_, NULL, out.path().c_str()));
}

TEST_F(Iso9660Test, WriteModeHandlesAreRefused)
{
    path_ = dir_.file("img.iso");
    ASSERT_TRUE(NestedImage().Write(path_));
    // Called directly because the fixture's Open passes mode 0. Opening in write mode succeeds;
    // the refusals come from the operations that follow.
    ASSERT_EQ(ISO9660_OK, Iso9660_Open(path_.c_str(), ISO9660_FEATURE_ROCKRIDGE,
                                       ISO9660_MODE_WRITE, &h_));
    Iso9660Dir *dir;
    // A zeroed entry is not marked as a directory, so its refusal below cannot be the one a
    // directory gets.
    Iso9660DirEntry entry = {};
    Iso9660File *file;
    EXPECT_EQ(ISO9660_ERR_INVAL, Iso9660_OpenDir(h_, "", &dir));
    EXPECT_EQ(ISO9660_ERR_INVAL, Iso9660_OpenFile(h_, &entry, &file));
    EXPECT_EQ(ISO9660_ERR_INVAL, Iso9660_ExtractFile(h_, "top.txt", dir_.path().c_str()));
    EXPECT_EQ(ISO9660_ERR_INVAL, Iso9660_Extract(h_, NULL, dir_.path().c_str()));
}

}  // namespace
