/*
 * Runs the FAT12 image library on real files and checks the bytes it leaves on disk, the result
 * codes it returns and what mtools and dosfstools make of its images. Tests on the fixture start
 * from a fresh 1440K image with its root open, work through directory and file handles and, where
 * the layout matters, read the image file back and look at fixed offsets. Handles are closed child
 * first: file, directory, image. The last two tests build their own images, one with outside tools
 * and one by damaging a good image.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fsImageFAT.h"
#include "testSupport.h"

using ombrix::test::ReadFile;
using ombrix::test::RunCommand;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

namespace {

// Byte offsets that hold for the 1440K layout only. One boot sector comes first, so the FAT starts
// at 512; two FATs of 9 sectors put the root directory at sector 1 + 18 = 19; its 224 entries of
// 32 bytes fill 14 sectors, so cluster 2, the first data cluster, starts at sector 33.
const uint32 kFirstFat = 512;
const uint32 kRootDir = 19 * 512;
const uint32 kData = 33 * 512;

// Since 7 is odd, any 256 bytes in a row are all different, so data read from a slightly wrong
// offset does not compare equal. Seed 3 gives 3, 10, 17 and so on.
std::string Bytes(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        s[i] = (char)((i * 7 + seed) & 0xFF);
    }
    return s;
}

// Two 12-bit entries share three bytes, an even entry taking the low 12 bits and an odd one the
// high 12. The bytes 03 F0 FF at entry 2 thus read as 3 for entry 2 and 0xFFF for entry 3. There
// is no bounds check, so the image must reach past the entry asked for.
uint32 Fat12(const std::string &img, uint32 fatStart, uint32 i)
{
    const uint8 *p = reinterpret_cast<const uint8 *>(img.data()) + fatStart + (i / 2) * 3;
    return (i & 1) ? (p[1] >> 4 | p[2] << 4) : (p[0] | (p[1] & 0x0F) << 8);
}

// Overwrites bytes in place. The length comes from the string object, so zero bytes are written
// too. A failed assertion returns from this helper alone and the calling test runs on.
void Patch(const std::string &path, size_t at, const std::string &bytes)
{
    // Mode "r+b" keeps the rest of the file; "wb" would empty it first.
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    fseek(f, (long)at, SEEK_SET);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The shell's "command -v" exits with 0 only when it finds the tool, so tests can skip themselves
// on machines without it.
bool HaveTool(const char *tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// A new 1.44 MB FAT12 image under a temporary folder, with its root open.
class FatImage : public ::testing::Test {
protected:
    // When an assertion fails here, gtest skips the test body but still calls TearDown, which then
    // relies on the null initial values of img and root.
    void SetUp() override
    {
        path = dir.file("floppy.img");
        ASSERT_EQ(FSImageFAT_Create(nullptr, path.c_str(), FSIMAGE_FORMAT_1440K, FSIMAGE_FAT12, &img),
                  FSIMAGE_SUCCESS);
        ASSERT_EQ(FSImageFAT_OpenRoot(img, &root), FSIMAGE_SUCCESS);
    }
    // The root goes before the image it was opened from. Null pointers are passed over, so a test
    // that has called CloseAll does not close its handles twice.
    void TearDown() override
    {
        if (root != nullptr) {
            EXPECT_EQ(FSImageFAT_Close(root), FSIMAGE_SUCCESS);
        }
        if (img != nullptr) {
            EXPECT_EQ(FSImageFAT_Close(img), FSIMAGE_SUCCESS);
        }
    }
    // For tests that hand the finished image to a plain file read or to outside tools. Setting
    // both pointers to null is what tells TearDown that nothing is left to close.
    void CloseAll()
    {
        FSImageFAT_Close(root);
        FSImageFAT_Close(img);
        root = nullptr;
        img = nullptr;
    }
    // Leaves no handle open, so callers reach the file again by name. The assertions need a void
    // function and leave only this helper when they fail.
    void WriteNew(FSImageFAT_Dir *d, const char *name, const std::string &data)
    {
        FSImageFAT_File *f = nullptr;
        ASSERT_EQ(FSImageFAT_CreateFile(d, name, &f), FSIMAGE_SUCCESS) << name;
        int64 written = 0;
        // A successful write must also report the full length, so a short count fails the test
        // even when the result code is good.
        ASSERT_EQ(FSImageFAT_WriteFile(f, 0, data.data(), (int64)data.size(), &written),
                  FSIMAGE_SUCCESS);
        EXPECT_EQ(written, (int64)data.size());
        FSImageFAT_Close(f);
    }

    TempDir dir;
    std::string path;
    FSImageFAT_Image *img = nullptr;
    FSImageFAT_Dir *root = nullptr;
};

TEST_F(FatImage, NewImageHasTheFloppyLayout)
{
    CloseAll();
    std::string bytes = ReadFile(path);
    // 2880 sectors of 512 bytes.
    ASSERT_EQ(bytes.size(), 1474560u);
    const uint8 *bs = reinterpret_cast<const uint8 *>(bytes.data());
    // Covers bytes 0 to 38. The jump at the start has displacement 0x5A, counted from the end of
    // its two bytes, so it lands at 2 + 90 = 92, where the code compared below must sit.
    const uint8 head[] = {0xEB, 0x5A, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0', 0x00, 0x02, 1,
                          1, 0, 2, 224, 0, 0x40, 0x0B, 0xF0, 9, 0, 18, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0x29};
    EXPECT_EQ(memcmp(bs, head, sizeof head), 0);
    // The comparison resumes at 43 because bytes 39 to 42 hold the volume serial number, which is
    // left unchecked. The 19 characters are the 11-byte label and the 8-byte type label at 54.
    EXPECT_EQ(memcmp(bs + 43, "NO NAME    FAT12   ", 19), 0);
    const uint8 code[] = {0xCD, 0x18, 0xFA, 0xF4, 0xEB, 0xFC};
    EXPECT_EQ(memcmp(bs + 92, code, sizeof code), 0);
    EXPECT_EQ(bs[62], 0x90);
    EXPECT_EQ(bs[509], 0x90);
    EXPECT_EQ(bs[510], 0x55);
    EXPECT_EQ(bs[511], 0xAA);
    // Both FAT copies must agree. Entries 0 and 1 are reserved and belong to no cluster; entry 2
    // is the first one for data, and 0 marks it free.
    for (uint32 fat : {kFirstFat, kFirstFat + 9 * 512}) {
        EXPECT_EQ(Fat12(bytes, fat, 0), 0xFF0u);
        EXPECT_EQ(Fat12(bytes, fat, 1), 0xFFFu);
        EXPECT_EQ(Fat12(bytes, fat, 2), 0u);
    }
}

TEST_F(FatImage, OtherFormatsAndBlankImages)
{
    TempDir d;
    FSImageFAT_Image *other = nullptr;
    EXPECT_EQ(FSImageFAT_Create(nullptr, d.file("a").c_str(), 4, FSIMAGE_FAT12, &other),
              FSIMAGE_E_UNSUPPORTED);
    EXPECT_EQ(FSImageFAT_Create(nullptr, d.file("b").c_str(), 0, FSIMAGE_FAT12, &other),
              FSIMAGE_E_UNSUPPORTED);
    // With FSIMAGE_FAT_NONE the file gets its full size but no file system: 1440 sectors of zeros.
    // Opening a root on it must therefore fail although the image handle itself is good.
    ASSERT_EQ(FSImageFAT_Create(nullptr, d.file("c").c_str(), FSIMAGE_FORMAT_720K, FSIMAGE_FAT_NONE,
                                &other),
              FSIMAGE_SUCCESS);
    FSImageFAT_Dir *r = nullptr;
    EXPECT_EQ(FSImageFAT_OpenRoot(other, &r), FSIMAGE_E_INVALID);
    FSImageFAT_Close(other);
    EXPECT_EQ(ReadFile(d.file("c")), std::string(1440 * 512, '\0'));
    EXPECT_EQ(FSImageFAT_Create(nullptr, (d.path() + "/no/such/dir/x").c_str(), 1, FSIMAGE_FAT12,
                                &other),
              FSIMAGE_E_IO);
    // The blank file has no boot signature either, which would call for FSIMAGE_E_FORMAT.
    // Expecting FSIMAGE_E_UNSUPPORTED pins down that the mode is judged before the contents.
    EXPECT_EQ(FSImageFAT_Open(nullptr, d.file("c").c_str(), 2, &other), FSIMAGE_E_UNSUPPORTED);
}

TEST_F(FatImage, ShortAndLongNames)
{
    struct Case {
        const char *name;
        FSImageResult result;
        const char *shortName;  // as stored, 11 bytes
        // Long-name entries written in front of the short one. One is needed when the stored short
        // name differs from the name given, through case as in readme.txt or through a replaced
        // character as in a+b.c, stored as A_B.
        int longParts;
    } cases[] = {
        {"readme.txt", FSIMAGE_SUCCESS, "README  TXT", 1},
        {"NOTES.TXT", FSIMAGE_SUCCESS, "NOTES   TXT", 0},
        {"KERNEL", FSIMAGE_SUCCESS, "KERNEL     ", 0},
        {"a+b.c", FSIMAGE_SUCCESS, "A_B     C  ", 1},
        {"NINECHARS", FSIMAGE_E_FORMAT, nullptr, 0},
        {"name.text", FSIMAGE_E_FORMAT, nullptr, 0},
        {"a.b.c", FSIMAGE_E_FORMAT, nullptr, 0},
        {"", FSIMAGE_E_FORMAT, nullptr, 0},
        {"a/b", FSIMAGE_E_FORMAT, nullptr, 0},
        {"README.TXT", FSIMAGE_E_NOT_FOUND, nullptr, 0},  // present as readme.txt
    };
    // Row order matters: README.TXT is refused only because the first row has already created
    // readme.txt, and names are matched without regard to case.
    for (const Case &c : cases) {
        FSImageFAT_File *f = nullptr;
        EXPECT_EQ(FSImageFAT_CreateFile(root, c.name, &f), c.result) << c.name;
        // If a refused create leaves f null, this close just returns FSIMAGE_E_INVALID, which is
        // ignored.
        FSImageFAT_Close(f);
    }
    CloseAll();
    std::string bytes = ReadFile(path);
    // Counts 32-byte directory entries. Each created file takes two, the long-name slot and then
    // the short entry, and refused rows take none, so NOTES.TXT has its pair at slots 2 and 3.
    size_t slot = 0;
    for (const Case &c : cases) {
        if (c.result != FSIMAGE_SUCCESS) {
            continue;
        }
        const char *e = bytes.data() + kRootDir + 32 * slot;
        if (c.longParts == 0) {
            // The reserved long-name slot stays free.
            EXPECT_EQ((uint8)e[0], 0xE5) << c.name;
        } else {
            // 0x41 is sequence number 1 with the 0x40 flag for the last part, so this single entry
            // holds the whole long name. Attribute 0x0F at byte 11 marks it as a long-name entry,
            // and the name's characters start at byte 1.
            EXPECT_EQ((uint8)e[0], 0x41) << c.name;
            EXPECT_EQ(e[11], 0x0F);
            EXPECT_EQ(e[1], c.name[0]);
        }
        EXPECT_EQ(std::string(e + 32, 11), c.shortName);
        slot += 2;
    }
}

TEST_F(FatImage, ReadsAcrossClusters)
{
    // 1200 bytes take three 512-byte clusters. The read below starts at 500, in the first, and
    // crosses the boundaries at 512 and 1024.
    std::string data = Bytes(1200, 3);
    WriteNew(root, "data.bin", data);
    FSImageFAT_File *f = nullptr;
    ASSERT_EQ(FSImageFAT_OpenFile(root, "DATA.BIN", &f), FSIMAGE_SUCCESS);
    std::vector<char> buf(1000, 'x');
    int64 got = 0;
    EXPECT_EQ(FSImageFAT_ReadFile(f, 500, buf.data(), 1000, &got), FSIMAGE_SUCCESS);
    // 1000 bytes were asked for but only 1200 - 500 = 700 remain. A read cut short by the end of
    // the file counts as success, so callers must look at the count.
    ASSERT_EQ(got, 700);
    EXPECT_EQ(std::string(buf.data(), 700), data.substr(500));
    // One byte past the end is an error, unlike a read that merely runs over the end.
    EXPECT_EQ(FSImageFAT_ReadFile(f, 1201, buf.data(), 1, &got), FSIMAGE_E_INVALID);
    EXPECT_EQ(FSImageFAT_ReadFile(f, -1, buf.data(), 1, &got), FSIMAGE_E_INVALID);
    EXPECT_EQ(FSImageFAT_ReadFile(f, 0, buf.data(), -1, &got), FSIMAGE_E_INVALID);
    FSImageFAT_Close(f);
}

TEST_F(FatImage, GrowsAndShrinksChains)
{
    FSImageFAT_File *f = nullptr;
    ASSERT_EQ(FSImageFAT_CreateFile(root, "grow.dat", &f), FSIMAGE_SUCCESS);
    std::string data = Bytes(600, 9);
    int64 written = 0;
    ASSERT_EQ(FSImageFAT_WriteFile(f, 0, data.data(), 600, &written), FSIMAGE_SUCCESS);
    // The file is still open here, so its data and FAT changes must reach the disk with the write
    // itself and not wait for the close.
    std::string bytes = ReadFile(path);
    // 600 bytes need two clusters: entry 2 points to 3, and 3 holds the end mark. Being
    // neighbours, they can be compared as one run from kData.
    EXPECT_EQ(Fat12(bytes, kFirstFat, 2), 3u);
    EXPECT_EQ(Fat12(bytes, kFirstFat, 3), 0xFFFu);
    EXPECT_EQ(bytes.substr(kData, 600), data);
    ASSERT_EQ(FSImageFAT_SetFileSize(f, 100), FSIMAGE_SUCCESS);
    bytes = ReadFile(path);
    // 100 bytes fit in one cluster, so the end mark moves to entry 2 and entry 3 becomes free. The
    // latter is looked up in the second FAT to show that changes go to both copies.
    EXPECT_EQ(Fat12(bytes, kFirstFat, 2), 0xFFFu);
    EXPECT_EQ(Fat12(bytes, kFirstFat + 9 * 512, 3), 0u);
    uint32 size = 0;
    EXPECT_EQ(FSImageFAT_GetFileSize(f, &size), FSIMAGE_SUCCESS);
    EXPECT_EQ(size, 100u);
    FSImageFAT_Close(f);
}

TEST_F(FatImage, DeleteMarksLongNamePartsAndFreesTheChain)
{
    WriteNew(root, "keep.txt", "k");
    // Takes slots 2 and 3 of the root, bytes 64 and 96, and clusters 3 to 5, since keep.txt holds
    // the first two slots and cluster 2.
    WriteNew(root, "gone.txt", Bytes(1500, 1));
    ASSERT_EQ(FSImageFAT_CountEntries(root), 2);
    EXPECT_EQ(FSImageFAT_DeleteFile(root, "GONE.TXT"), FSIMAGE_SUCCESS);
    EXPECT_EQ(FSImageFAT_DeleteFile(root, "GONE.TXT"), FSIMAGE_E_NOT_FOUND);
    EXPECT_EQ(FSImageFAT_CountEntries(root), 1);
    Bool found = FALSE;
    char *name = nullptr;
    // Indexes count files, not slots, and the name comes back in its short form. The caller owns
    // it and must free it. Outputs that are not wanted may be null.
    ASSERT_EQ(FSImageFAT_GetEntry(root, 0, &found, &name, nullptr, nullptr, nullptr), FSIMAGE_SUCCESS);
    EXPECT_TRUE(found);
    EXPECT_STREQ(name, "KEEP.TXT");
    free(name);
    // An index past the last entry is no error; found turns FALSE instead, which lets callers list
    // a directory until that happens.
    EXPECT_EQ(FSImageFAT_GetEntry(root, 1, &found, nullptr, nullptr, nullptr, nullptr), FSIMAGE_SUCCESS);
    EXPECT_FALSE(found);
    std::string bytes = ReadFile(path);
    EXPECT_EQ((uint8)bytes[kRootDir + 64], 0xE5);
    EXPECT_EQ((uint8)bytes[kRootDir + 96], 0xE5);
    for (uint32 c = 3; c <= 5; c++) {
        EXPECT_EQ(Fat12(bytes, kFirstFat, c), 0u) << c;
    }
    // The freed clusters are handed out again.
    FSImageFAT_File *f = nullptr;
    ASSERT_EQ(FSImageFAT_CreateFile(root, "NEXT", &f), FSIMAGE_SUCCESS);
    FSImageFAT_Close(f);
    // Nothing was written to NEXT, yet cluster 3 carries an end mark: creating a file already
    // gives it one cluster, here the lowest free one.
    EXPECT_EQ(Fat12(ReadFile(path), kFirstFat, 3), 0xFFFu);
}

TEST_F(FatImage, DirectoriesHoldDotEntriesAndAreNotDeletedAsFiles)
{
    FSImageFAT_Dir *docs = nullptr;
    ASSERT_EQ(FSImageFAT_CreateDir(root, "docs", &docs), FSIMAGE_SUCCESS);
    FSImageFAT_Dir *inner = nullptr;
    ASSERT_EQ(FSImageFAT_CreateDir(docs, "inner", &inner), FSIMAGE_SUCCESS);
    FSImageFAT_Close(inner);
    FSImageFAT_Close(docs);
    EXPECT_EQ(FSImageFAT_DeleteFile(root, "docs"), FSIMAGE_E_WRONG_KIND);
    FSImageFAT_File *f = nullptr;
    EXPECT_EQ(FSImageFAT_OpenFile(root, "docs", &f), FSIMAGE_E_WRONG_KIND);
    // Opening the directory again shows that the refused delete left it in place.
    ASSERT_EQ(FSImageFAT_OpenDir(root, "DOCS", &docs), FSIMAGE_SUCCESS);
    EXPECT_EQ(FSImageFAT_DeleteFile(docs, "."), FSIMAGE_E_WRONG_KIND);
    ASSERT_EQ(FSImageFAT_OpenDir(docs, "inner", &inner), FSIMAGE_SUCCESS);
    Bool found = FALSE, isDir = FALSE;
    char *name = nullptr;
    // Dot entries are counted like others, so index 1 of a new directory is its parent link.
    ASSERT_EQ(FSImageFAT_GetEntry(inner, 1, &found, &name, &isDir, nullptr, nullptr), FSIMAGE_SUCCESS);
    EXPECT_STREQ(name, "..");
    EXPECT_TRUE(isDir);
    free(name);
    FSImageFAT_Dir *none = nullptr;
    EXPECT_EQ(FSImageFAT_OpenDir(root, "nothere", &none), FSIMAGE_E_NOT_FOUND);
    FSImageFAT_Close(inner);
    FSImageFAT_Close(docs);
}

TEST_F(FatImage, MakeNonBootableWritesTheFirmwareCallAtTheJumpTarget)
{
    // Wipes the two bytes that creation had already put there; otherwise the check below would
    // pass even if the call wrote nothing.
    Patch(path, 92, std::string(2, '\0'));
    ASSERT_EQ(FSImageFAT_MakeNonBootable(img, FSIMAGE_MODE_READWRITE), FSIMAGE_SUCCESS);
    EXPECT_EQ(FSImageFAT_MakeNonBootable(img, 0), FSIMAGE_E_UNSUPPORTED);
    EXPECT_EQ(ReadFile(path).substr(92, 2), "\xCD\x18");
}

TEST_F(FatImage, HandlesOfTheWrongKindAreRefused)
{
    FSImageFAT_File *f = nullptr;
    // The cast gets an image handle past the type system, so the library has to tell the kinds
    // apart at run time. FSImageFAT_CountEntries returns a bare number and answers a bad handle
    // with 0.
    EXPECT_EQ(FSImageFAT_OpenFile(reinterpret_cast<FSImageFAT_Dir *>(img), "X", &f), FSIMAGE_E_INVALID);
    EXPECT_EQ(FSImageFAT_CountEntries(reinterpret_cast<FSImageFAT_Dir *>(img)), 0);
    EXPECT_EQ(FSImageFAT_Close(nullptr), FSIMAGE_E_INVALID);
}

TEST_F(FatImage, ToolsReadOurImage)
{
    if (!HaveTool("mdir") || !HaveTool("fsck.fat")) {
        GTEST_SKIP() << "mtools or dosfstools not installed";
    }
    std::string big = Bytes(5000, 5);
    WriteNew(root, "readme.txt", "hello floppy\n");
    WriteNew(root, "BIG.BIN", big);
    FSImageFAT_Dir *docs = nullptr;
    ASSERT_EQ(FSImageFAT_CreateDir(root, "docs", &docs), FSIMAGE_SUCCESS);
    WriteNew(docs, "notes.md", "inside\n");
    FSImageFAT_Close(docs);
    ASSERT_EQ(FSImageFAT_MakeNonBootable(img, FSIMAGE_MODE_READWRITE), FSIMAGE_SUCCESS);
    CloseAll();

    std::string fsck;
    // With -n fsck.fat changes nothing, and status 0 means it found no errors. The total of 2847
    // clusters is the 2880 sectors less the 33 in front of the data area.
    int status = RunCommand("fsck.fat -n -v '" + path + "' 2>&1", &fsck);
    EXPECT_EQ(status, 0) << fsck;
    EXPECT_NE(fsck.find("/2847 clusters"), std::string::npos) << fsck;

    std::string listing = RunTool("MTOOLS_SKIP_CHECK=1 mdir -i '" + path + "' :: 2>&1");
    EXPECT_NE(listing.find("readme.txt"), std::string::npos) << listing;
    // mdir pads the short name to 8 characters and adds a blank before the extension, hence three
    // blanks after README.
    EXPECT_NE(listing.find("README   TXT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("BIG      BIN"), std::string::npos) << listing;
    EXPECT_NE(listing.find("docs"), std::string::npos) << listing;
    EXPECT_EQ(RunTool("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + path + "' ::readme.txt -"),
              "hello floppy\n");
    EXPECT_EQ(RunTool("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + path + "' ::BIG.BIN -"), big);
    EXPECT_EQ(RunTool("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + path + "' ::docs/notes.md -"),
              "inside\n");
}

TEST(FatImageTools, WeReadImagesTheToolsMade)
{
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) {
        GTEST_SKIP() << "mtools or dosfstools not installed";
    }
    TempDir d;
    std::string image = d.file("tool.img");
    std::string body = Bytes(3000, 11);
    d.write("Long File Name.txt", body);
    d.write("empty", "");
    // The size is in blocks of 1024 bytes, so 1440 makes a 1474560-byte image.
    RunTool("mkfs.fat -C -F 12 '" + image + "' 1440 >/dev/null");
    RunTool("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + d.file("Long File Name.txt") + "' '" +
            d.file("empty") + "' ::");

    FSImageFAT_Image *img = nullptr;
    ASSERT_EQ(FSImageFAT_Open(nullptr, image.c_str(), FSIMAGE_MODE_READWRITE, &img), FSIMAGE_SUCCESS);
    FSImageFAT_Dir *root = nullptr;
    ASSERT_EQ(FSImageFAT_OpenRoot(img, &root), FSIMAGE_SUCCESS);
    // The slots that hold the long name's parts are not counted as entries.
    ASSERT_EQ(FSImageFAT_CountEntries(root), 2);
    std::vector<std::string> names;
    for (int i = 0; i < 2; i++) {
        Bool found = FALSE;
        char *name = nullptr;
        uint32 size = 0;
        ASSERT_EQ(FSImageFAT_GetEntry(root, i, &found, &name, nullptr, nullptr, &size), FSIMAGE_SUCCESS);
        names.push_back(name);
        free(name);
    }
    // The tool's short alias, its first six letters without blanks plus ~1, is the name the
    // library lists and opens files by.
    EXPECT_EQ(names[0], "LONGFI~1.TXT");
    EXPECT_EQ(names[1], "EMPTY");
    FSImageFAT_File *f = nullptr;
    ASSERT_EQ(FSImageFAT_OpenFile(root, "longfi~1.txt", &f), FSIMAGE_SUCCESS);
    std::vector<char> buf(4000);
    int64 got = 0;
    ASSERT_EQ(FSImageFAT_ReadFile(f, 0, buf.data(), 4000, &got), FSIMAGE_SUCCESS);
    EXPECT_EQ(std::string(buf.data(), (size_t)got), body);
    FSImageFAT_Close(f);
    // An empty file has no chain yet; writing gives it one.
    ASSERT_EQ(FSImageFAT_OpenFile(root, "EMPTY", &f), FSIMAGE_SUCCESS);
    ASSERT_EQ(FSImageFAT_WriteFile(f, 0, "now", 3, &got), FSIMAGE_SUCCESS);
    FSImageFAT_Close(f);
    FSImageFAT_Close(root);
    FSImageFAT_Close(img);
    EXPECT_EQ(RunTool("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + image + "' ::EMPTY -"), "now");
    std::string fsck;
    EXPECT_EQ(RunCommand("fsck.fat -n '" + image + "' 2>&1", &fsck), 0) << fsck;
}

// Images damaged at one place; each must be refused (or its chain) with FSIMAGE_E_FORMAT.
TEST(FatImageCorrupt, DamagedImagesGiveFormatErrors)
{
    struct Case {
        const char *what;
        // Byte offset in the image where the damage goes. Values containing zero bytes are built
        // with an explicit length, as a plain literal would end at the first one.
        size_t at;
        std::string bytes;
        bool atOpen;  // else when the file's chain is followed
    } cases[] = {
        {"signature", 510, std::string("\x55\xAB", 2), true},
        {"type label", 54, "FAT99   ", true},
        {"media byte", 21, "\xF5", true},
        {"sector size 0", 11, std::string("\0\0", 2), true},
        {"sector size not a power of two", 11, std::string("\x00\x03", 2), true},
        {"no sectors per cluster", 13, std::string("\0", 1), true},
        {"no FAT sectors", 22, std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), true},
        {"FAT larger than the image", 14, std::string("\xFF\xFF", 2), true},
        {"chain loops", kFirstFat + 3, std::string("\x02\x20\x00", 3), false},   // 2->2
        {"cluster out of range", kFirstFat + 3, std::string("\x00\x0F\x00", 3), false},  // 2->0xF00
        {"first cluster out of range", kRootDir + 32 + 26, std::string("\x00\x0F", 2), false},
    };
    // Each row gets its own new image with one small file, so a failure can be traced to that
    // row's damage. The file uses root slots 0 and 1 and cluster 2, which the chain rows aim at.
    for (const Case &c : cases) {
        TempDir d;
        std::string path = d.file("bad.img");
        FSImageFAT_Image *img = nullptr;
        FSImageFAT_Dir *root = nullptr;
        FSImageFAT_File *f = nullptr;
        ASSERT_EQ(FSImageFAT_Create(nullptr, path.c_str(), 1, FSIMAGE_FAT12, &img), FSIMAGE_SUCCESS);
        ASSERT_EQ(FSImageFAT_OpenRoot(img, &root), FSIMAGE_SUCCESS);
        ASSERT_EQ(FSImageFAT_CreateFile(root, "a.txt", &f), FSIMAGE_SUCCESS);
        int64 n;
        ASSERT_EQ(FSImageFAT_WriteFile(f, 0, "x", 1, &n), FSIMAGE_SUCCESS);
        FSImageFAT_Close(f);
        FSImageFAT_Close(root);
        FSImageFAT_Close(img);
        Patch(path, c.at, c.bytes);
        FSImageResult r = FSImageFAT_Open(nullptr, path.c_str(), FSIMAGE_MODE_READWRITE, &img);
        if (c.atOpen) {
            EXPECT_EQ(r, FSIMAGE_E_FORMAT) << c.what;
            // img still held the closed handle from the creation above, so null here proves that a
            // failed open clears it.
            EXPECT_EQ(img, nullptr);
            continue;
        }
        ASSERT_EQ(r, FSIMAGE_SUCCESS) << c.what;
        ASSERT_EQ(FSImageFAT_OpenRoot(img, &root), FSIMAGE_SUCCESS);
        f = nullptr;
        // Valid clusters run from 2 to 2848, so 0xF00 (3840) is out of range. The chain is
        // followed when the file is opened, so the error must come now and not at the first read.
        EXPECT_EQ(FSImageFAT_OpenFile(root, "A.TXT", &f), FSIMAGE_E_FORMAT) << c.what;
        EXPECT_EQ(f, nullptr);
        FSImageFAT_Close(root);
        FSImageFAT_Close(img);
    }
}

}  // namespace
