/*
 * Exercises descriptor storage on real files: detecting a descriptor's type, opening it with its
 * extents, writing it back and creating new ones, for text, encrypted, legacy and foreign formats.
 * Helpers build packages and disk images byte by byte, and the base fixture supplies key rings, a
 * detection wrapper and a temporary directory. A typical test lays out files, opens the
 * descriptor, checks the record and sector data, then closes the extents before it releases the
 * descriptor. A derived fixture also changes the HTTP manager and the working directory, which are
 * process-wide, so its teardown has to undo its setup.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "aioMgrTest.h"
#include "createParam.h"
#include "descriptorStorage.h"
#include "dynbuf.h"
#include "encryption.h"
#include "file.h"
#include "fileIO.h"
#include "foreignHarness.h"
#include "keySafe.h"
#include "logCapture.h"
#include "parallels.h"
#include "sparse.h"
#include "testSupport.h"

using namespace ombrix::test;
using namespace foreign_test;

namespace {

// The extent name is relative, so a test that opens this text first puts a flat.img of 16 sectors
// beside it. The geometry agrees with the extent: 1 cylinder * 1 head * 16 sectors = 16.
const char kFlatText[] =
    "# Disk DescriptorFile\n"
    "version=1\n"
    "CID=fffffffe\n"
    "parentCID=ffffffff\n"
    "createType=\"monolithicFlat\"\n"
    "\n"
    "RW 16 FLAT \"flat.img\" 0\n"
    "\n"
    "ddb.adapterType = \"ide\"\n"
    "ddb.virtualHWVersion = \"7\"\n"
    "ddb.geometry.cylinders = \"1\"\n"
    "ddb.geometry.heads = \"1\"\n"
    "ddb.geometry.sectors = \"16\"\n";

// The low byte comes first whatever the host's byte order, so Le32(0x1234) gives the bytes 34 12
// 00 00. The brace list keeps the zero bytes, where a construction from a C string would stop at
// the first.
std::string Le32(uint32 v)
{
    return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}

// Puts a 4-byte length before each of three chunks, with no outer header or padding: Package("ab",
// "k", "c") is 6 + 5 + 5 = 16 bytes. Nothing is encrypted here, so the result exercises the
// splitting into chunks and not the keys.
std::string Package(const std::string &first, const std::string &second, const std::string &third)
{
    return Le32((uint32)first.size()) + first + Le32((uint32)second.size()) + second +
           Le32((uint32)third.size()) + third;
}

// A split legacy COW disk of two members of 128 sectors each, grains of 8 sectors.
std::string CowMember(uint32 diskNum)
{
    // Zeroing the whole struct matters because its raw bytes go to the file: a field not set below
    // is then 0 instead of stack contents.
    LegacyHeader h = {};
    h.magicNumber = LEGACY_MAGICNUMBER;
    h.version = 1;
    h.flags = LEGACYFLAG_ROOT | LEGACYFLAG_BIG;
    h.numSectors = 128;
    h.grainSize = 8;
    h.rootOffset = 4;
    h.numRootEntries = 1;
    h.freeSector = 8;
    h.u.root.cylinders = 1;  // the member's own 128 sectors
    h.u.root.heads = 8;
    h.u.root.sectors = 16;
    h.generation = 0x1234;
    memcpy(h.driveType, "ide", 3);
    h.numDisks = 2;
    // The sole field that differs between the two members. Everything else, the generation
    // included, is identical in both.
    h.diskNum = diskNum;
    // The whole-disk geometry has to match the capacity: 1 * 16 * 16 = 256 sectors, which is also
    // 2 members of 128.
    h.totalCylinders = 1;
    h.totalHeads = 16;
    h.totalSectors = 16;
    h.totalCapacity = 256;
    h.singleCOWDiskSize = 128;
    h.virtualHWVersion = 3;
    h.toolsVersion = 2;
    std::string bytes((const char *)&h, sizeof h);
    // Grows the header to 8 sectors, 4096 bytes, the same 8 that freeSector holds. The padding is
    // zero.
    bytes.resize(8 * 512, '\0');
    return bytes;
}

std::string ParallelsImageBytes()
{
    // LegacyHeader has a struct to fill, but this header is assembled field by field after the
    // magic. ForeignImagesGetDescriptors opens these bytes and expects 16 sectors and 2 cylinders.
    std::string out = std::string(PARALLELS_MAGIC) + Le32(2) + Le32(1) + Le32(2) + Le32(8) +
                      Le32(2) + Le32(16);
    // Padding to byte 64 fixes where the two table entries, 0 and 1, begin. The second padding
    // ends the first sector, so the 0x33 data starts at sector 1 and the image is 1 + 8 + 63 = 72
    // sectors long.
    out.resize(64, '\0');
    out += Le32(0) + Le32(1);
    out.resize(512, '\0');
    out += std::string(8 * 512, '\x33') + std::string(63 * 512, '\0');
    return out;
}

// googletest builds a new fixture object for each test, so every test gets its own TempDir and the
// same file names can be reused between tests without clashing.
class DescriptorStorageTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        // A global of the library, cut from the 1000000 that TearDown puts back to 1000, so a
        // retry on a descriptor lock waits a millisecond and not a second.
        descriptorLockRetryMicroseconds = 1000;
    }
    void TearDown() override
    {
        descriptorLockRetryMicroseconds = 1000000;
        DiskLib_Exit();
    }

    // The caller owns the ring and ends it with KeySafeUserRing_Destroy. The checks are EXPECT and
    // not ASSERT because googletest's ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    KeySafeUserRing *Ring(const char *passphrase)
    {
        KeySafeUserRing *ring = NULL;
        EXPECT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
        EXPECT_EQ(KeySafeUserRing_AddPassphrase(ring, passphrase, "AES-128"), KEYSAFE_SUCCESS);
        return ring;
    }

    // Seals text under a key safe made from the ring, so a ring with the same passphrase can open
    // the package later. The ring stays with the caller; the key safe and the package buffer are
    // released here.
    std::string EncryptedPackage(KeySafeUserRing *ring, const std::string &text)
    {
        KeySafe *keySafe = NULL;
        EXPECT_EQ(DiskLibNewKeySafeFromUserRing(ring, &keySafe), 0u);
        DescriptorNoIOInfo noIO = {};
        uint8 *package = NULL;
        size_t length = 0;
        EXPECT_EQ(DescriptorFileEncrypt((const uint8 *)text.data(), text.size(), &noIO, keySafe,
                                        &package, &length),
                  0u);
        // Copies by explicit length, since encrypted bytes may contain NUL, and does so before the
        // buffer is freed.
        std::string bytes((const char *)package, length);
        free(package);
        KeySafe_Destroy(keySafe);
        return bytes;
    }

    // The detected type, or -1 when detection failed.
    int Detect(const std::string &path, uint32 flags = DISKLIB_OPEN_READ_ONLY)
    {
        DiskLibDescriptor *desc = DescriptorAlloc(path.c_str());
        DiskLibError err = DescriptorDetermineType(desc, flags);
        // The type is read before DescriptorRelease, after which desc must not be touched. Every
        // kind of failure becomes the same -1, so a table case cannot tell why detection refused a
        // file.
        int type = DISKLIB_IS_SUCCESS(err) ? desc->type : -1;
        DescriptorRelease(desc);
        return type;
    }

    TempDir dir_;
};

// Runs detection over one table of inputs. Several rows differ in one respect to show what
// decides: the same Parallels bytes give one type inside a bundle directory and another alone, and
// 4096 bytes of filler are a flat disk under the name plain.hdd but unrecognised as g.bin.
TEST_F(DescriptorStorageTest, TypeDetectionTable)
{
    std::string sparse = dir_.file("ms.vmdk");
    RunTool("qemu-img create -q -f vmdk " + sparse + " 1M");
    std::string vhd = dir_.file("d.vhd");
    RunTool("qemu-img create -q -f vpc -o subformat=dynamic " + vhd + " 1M");
    std::string fixed = dir_.file("f.vhd");
    RunTool("qemu-img create -q -f vpc -o subformat=fixed " + fixed + " 1M");
    KeySafeUserRing *ring = Ring("pw");
    std::string package = EncryptedPackage(ring, kFlatText);
    KeySafeUserRing_Destroy(ring);
    std::string sparseBytes = ReadFile(sparse);
    std::string embedded = sparseBytes;
    // Replacing exactly package.size() bytes keeps the file's length and leaves everything behind
    // the package at its old offset, so the sparse header still describes the file.
    embedded.replace(512, package.size(), package);  // into the 20-sector area at sector 1
    // The presence of this file next to m.hds is what separates the "bundle member" row from "hds
    // alone"; its content is a bare element.
    dir_.write("bundle/DiskDescriptor.xml", "<x/>");

    // A row with contents is written below dir_ under its path. A row without contents is an
    // absolute path made by qemu-img, a name with '@' that is passed on untouched, or a relative
    // name that is deliberately left without a file.
    struct Case {
        const char *name;
        std::string path;
        std::string contents;  // written unless empty
        int type;
    } cases[] = {
        {"text", "t.rux", kFlatText, DESCRIPTOR_TYPE_NORMAL},
        {"blanks around =", "b.rux", "# c\n\nversion = 1\n", -1},
        {"legacy plain", "lp.rux", "#vm|VERSION 3\nDRIVETYPE ide\nACCESS \"a\" 0 10\n",
         DESCRIPTOR_TYPE_LEGACY},
        {"legacy device", "ld.rux", "DEVICE /dev/null\nACCESS 0 10\n", DESCRIPTOR_TYPE_LEGACY},
        {"both keywords", "lb.rux", "DEVICE /dev/null\nDRIVETYPE ide\n", -1},
        {"keyword on line 23", "l23.rux", std::string(22, '\n') + "DRIVETYPE ide\n", -1},
        {"cow", "c.dsk", CowMember(0), DESCRIPTOR_TYPE_COW},
        {"monolithic sparse", sparse, "", DESCRIPTOR_TYPE_NORMAL},
        {"embedded package", "e.vmdk", embedded, DESCRIPTOR_TYPE_ENCRYPTED},
        {"whole-file package", "p.rux", package, DESCRIPTOR_TYPE_ENCRYPTED},
        {"first chunk of 25", "p25.rux", Package(std::string(25, 'a'), "k", "c"), -1},
        {"dynamic vhd", vhd, "", DESCRIPTOR_TYPE_VPC_SPARSE},
        {"fixed vhd", fixed, "", DESCRIPTOR_TYPE_VPC_FLAT},
        {"bundle member", "bundle/m.hds", ParallelsImageBytes(), DESCRIPTOR_TYPE_PARALLELS_3X},
        {"hds alone", "alone.hds", ParallelsImageBytes(), DESCRIPTOR_TYPE_PARALLELS_2X_SPARSE},
        {"parallels image", "p2.img", ParallelsImageBytes(), DESCRIPTOR_TYPE_PARALLELS_2X_SPARSE},
        {"hdd by name", "plain.hdd", std::string(4096, 'z'), DESCRIPTOR_TYPE_PARALLELS_2X_FLAT},
        {"nbd", "user@server.example:disk", "", DESCRIPTOR_TYPE_NBD},
        {"garbage", "g.bin", std::string(4096, 'g'), -1},
        {"missing", "missing.rux", "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.path;
        // The order of these tests decides the path: the two VHDs and the sparse disk start with
        // '/' and are used as they are, the NBD name is recognised by '@', and "missing.rux" is
        // turned into a path in dir_ where nothing was written.
        if (!c.contents.empty()) {
            path = dir_.write(c.path, c.contents);
        } else if (path[0] != '/' && path.find('@') == std::string::npos) {
            path = dir_.file(path);
        }
        EXPECT_EQ(Detect(path), c.type);
    }
    EXPECT_EQ(Detect("http://server.example/d.rux", 0), -1);  // remote disks are read-only
}

// Offset 0 and size 0 select a stand-alone file, whose length follows the text. The three writes
// go from 100 bytes to 10, then to 300, then to a refused one, each checked against the complete
// file.
TEST_F(DescriptorStorageTest, StandAloneRewriteNeverLeavesHalfAText)
{
    std::string path = dir_.write("d.rux", std::string(100, 'o'));
    // Ten bytes over a hundred: a writer that overwrote without cutting the file would leave 90
    // old 'o' characters behind the new text.
    std::string shorter = "version=1\n";
    ASSERT_EQ(DescriptorWriteFile(path.c_str(), 0, 0, (const uint8 *)shorter.data(), shorter.size()), 0u);
    EXPECT_EQ(ReadFile(path), shorter);
    std::string longer(300, 'l');
    ASSERT_EQ(DescriptorWriteFile(path.c_str(), 0, 0, (const uint8 *)longer.data(), longer.size()), 0u);
    EXPECT_EQ(ReadFile(path), longer);
    // One byte over the limit. The refusal has to leave the previous 300 bytes as they were, which
    // the next comparison shows.
    std::string tooLong(DESCRIPTOR_MAX_LINE + 1, 'x');
    EXPECT_NE(DescriptorWriteFile(path.c_str(), 0, 0, (const uint8 *)tooLong.data(), tooLong.size()), 0u);
    EXPECT_EQ(ReadFile(path), longer);
    // Writing replaces an existing file and does not create one; creation goes through
    // DescriptorStoreNew.
    EXPECT_NE(DescriptorWriteFile(dir_.file("absent").c_str(), 0, 0, (const uint8 *)"x", 1), 0u);
    EXPECT_FALSE(File_Exists(dir_.file("absent").c_str()));
}

// The area is bytes 512 to 1535 of a 4096-byte file. Text shorter than the area is followed by
// NULs up to its end, text of exactly 1024 bytes fits without a terminator, and 1025 is refused.
TEST_F(DescriptorStorageTest, EmbeddedAreaIsWrittenWhole)
{
    std::string path = dir_.write("s.vmdk", std::string(4096, 'o'));
    struct {
        size_t length;
        bool accepted;
    } cases[] = {{10, true}, {1024, true}, {1025, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 't');
        DiskLibError err =
            DescriptorWriteFile(path.c_str(), 512, 1024, (const uint8 *)text.data(), text.size());
        EXPECT_EQ(DISKLIB_IS_SUCCESS(err), c.accepted);
        if (c.accepted) {
            // With 10 bytes of text the other 1014 have to be NUL. A leftover 'o' from the
            // original file would show that the tail of the area was not rewritten.
            std::string area = ReadFile(path).substr(512, 1024);
            EXPECT_EQ(area, text + std::string(1024 - c.length, '\0'));
        }
    }
    // Checked after the refused 1025-byte write as well, so neither outcome may lengthen the file
    // or touch the sector in front of the area.
    EXPECT_EQ(ReadFile(path).size(), 4096u);
    EXPECT_EQ(ReadFile(path).substr(0, 512), std::string(512, 'o'));
}

TEST_F(DescriptorStorageTest, EncryptedDescriptorsNeedTheirKey)
{
    // The extent file has to exist before the open, because DescriptorOpen also opens what the
    // descriptor names, and the path in the text is relative to the descriptor.
    dir_.write("flat.img", std::string(16 * 512, 'f'));
    KeySafeUserRing *ring = Ring("right");
    std::string package = EncryptedPackage(ring, kFlatText);
    std::string path = dir_.write("e.rux", package);
    DiskLibDescriptor *desc;
    DiskLibExtent *first;
    SectorCipher *key;
    ASSERT_EQ(DescriptorOpen(path.c_str(), &desc, DISKLIB_OPEN_BUFFERED, ring, NULL, &first, &key), 0u);
    EXPECT_EQ(desc->type, DESCRIPTOR_TYPE_ENCRYPTED);
    ASSERT_EQ(desc->extentCount, 1);
    std::string sector(512, 'x');
    // The buffer starts as 'x', so a transfer that reports success without filling it would be
    // noticed in the comparison.
    ASSERT_EQ(Transfer(first, true, 3, &sector), 0u);
    EXPECT_EQ(sector, std::string(512, 'f'));
    // Writing back keeps it encrypted and readable.
    desc->dirty = TRUE;
    ASSERT_EQ(DescriptorWrite(desc, first), 0u);
    DescriptorCloseExtents(first);
    DescriptorRelease(desc);
    // A plaintext line in the file would mean the rewrite dropped the encryption. Opening again
    // with the same ring then shows that the new package is also readable.
    EXPECT_EQ(ReadFile(path).find("version=1"), std::string::npos);
    ASSERT_EQ(DescriptorOpen(path.c_str(), &desc, DISKLIB_OPEN_BUFFERED, ring, NULL, &first, &key), 0u);
    DescriptorCloseExtents(first);
    DescriptorRelease(desc);

    KeySafeUserRing *wrong = Ring("wrong");
    std::string tampered = package;
    // Flips a single bit near the end of the package, leaving its length and the lengths of its
    // chunks unchanged. The damage then has to be found by the decryption and reported as
    // NEEDSREPAIR, apart from the NEEDKEY of a ring that does not fit.
    tampered[tampered.size() - 5] ^= 1;
    dir_.write("t.rux", tampered);
    struct {
        const char *name;
        const char *file;
        KeySafeUserRing *ring;
        uint32 category;
    } cases[] = {{"no ring", "e.rux", NULL, DISKLIB_NEEDKEY},
                 {"wrong ring", "e.rux", wrong, DISKLIB_NEEDKEY},
                 {"tampered", "t.rux", ring, DISKLIB_NEEDSREPAIR}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the attempt, so that a failed open can be shown to leave the file byte for
        // byte as it was.
        std::string before = ReadFile(dir_.file(c.file));
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(DescriptorOpen(dir_.file(c.file).c_str(), &desc,
                                                      DISKLIB_OPEN_BUFFERED, c.ring, NULL, &first,
                                                      &key)),
                  c.category);
        // The variable still holds the pointer released above, so null here proves the failed call
        // stored it. There is then nothing for the caller to release.
        EXPECT_EQ(desc, nullptr);
        EXPECT_EQ(ReadFile(dir_.file(c.file)), before);
    }
    KeySafeUserRing_Destroy(wrong);
    KeySafeUserRing_Destroy(ring);
}

// Feeds plain byte buffers to the package reader. The first chunk may be 24 bytes but not 25, and
// a missing or overlong later chunk is NEEDSREPAIR. In "length beyond" the second length starts
// after 32 bytes; 32 + 0xFFFFFFF0 wraps to 16 in 32 bits, so a check on such a sum would let it
// pass.
TEST_F(DescriptorStorageTest, PackagesAreReadWithBounds)
{
    struct {
        const char *name;
        std::string bytes;
        uint32 category;  // 0: a package
    } cases[] = {
        {"chunk 1 of 25", Package(std::string(25, 'a'), "k", "c"), DISKLIB_NEEDSREPAIR},
        {"no chunk 2", Le32(24) + std::string(24, 'a'), DISKLIB_NEEDSREPAIR},
        {"length beyond", Le32(24) + std::string(24, 'a') + Le32(0xFFFFFFF0) + "k",
         DISKLIB_NEEDSREPAIR},
        {"three chunks", Package(std::string(24, 'a'), "k", "c"), 0},
        {"empty", "", DISKLIB_NEEDSREPAIR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start with values that are neither null nor a plausible result, so the
        // checks below show that the call set them itself.
        uint8 *cipher = (uint8 *)1;
        size_t length = 7;
        DiskLibError err = DescriptorReadEncDescFromBuf((const uint8 *)c.bytes.data(),
                                                        c.bytes.size(), NULL, NULL, &cipher, &length);
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), c.category);
        if (c.category == 0) {
            // The third chunk is the ciphertext. It carries no terminator, so the string is built
            // from the returned length.
            EXPECT_EQ(std::string((char *)cipher, length), "c");
        } else {
            EXPECT_EQ(cipher, nullptr);
        }
        // Does nothing after a refusal, where the pointer is null; after success the buffer
        // belongs to the caller.
        free(cipher);
    }
    // Input above the size limit gets a category of its own, NOTENCDESC, where malformed input
    // within the limit gives NEEDSREPAIR. No output pointers are passed, so the refusal has to
    // come before they are needed.
    std::vector<uint8> big(DESCRIPTOR_ENC_MAX_SIZE + 1);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DescriptorReadEncDescFromBuf(big.data(), big.size(), NULL, NULL,
                                                                NULL, NULL)),
              (uint32)DISKLIB_NOTENCDESC);
}

TEST_F(DescriptorStorageTest, LegacyPlainDescriptorOpensItsFiles)
{
    dir_.write("a.dsk", std::string(10 * 512, 'a'));
    dir_.write("b c.dsk", std::string(6 * 512, 'b'));
    // The two extents cover 10 + 6 = 16 sectors, equal to 1 * 1 * 16. CR LF line ends and a quoted
    // name with a blank are part of what is being parsed.
    std::string text = "#vm|VERSION 3\r\n#vm|TOOLSVERSION 9\r\nCYLINDERS 1\r\nHEADS 1\r\n"
                       "SECTORS 16\r\nDRIVETYPE SCSI\r\nACCESS a.dsk 0 10\r\n"
                       "RDONLY \"b c.dsk\" 10 6\r\n";
    std::string path = dir_.write("legacy.rux", text);
    DiskLibDescriptor *desc;
    DiskLibExtent *first;
    ASSERT_EQ(DescriptorOpen(path.c_str(), &desc, DISKLIB_OPEN_BUFFERED, NULL, NULL, &first, NULL), 0u);
    EXPECT_EQ(desc->createType, DISKLIB_CREATETYPE_LEGACY_PLAIN);
    ASSERT_EQ(desc->extentCount, 2);
    EXPECT_EQ(desc->extents[1].access, DESCRIPTOR_ACCESS_RDONLY);
    // The 10 in the legacy line is the place on the disk, not in the file, so the converted
    // location has file offset 0. The blank at its end belongs to the stored form.
    EXPECT_STREQ(desc->extents[1].location, "\"b c.dsk\" 0 ");
    EXPECT_EQ(TakeString(DiskLibDB_Get(desc->ddb, "adapterType")), "buslogic");
    // The client of the first extent's layer is its list node, and the node's next leads to the
    // second extent.
    DiskLibExtentNode *second = ((DiskLibExtentNode *)first->layer.client)->next;
    ASSERT_NE(second, nullptr);
    std::string data(512, 'x');
    // Sector numbers count from the start of the extent: 5 is the last of the 6 sectors in this
    // file and sector 10 + 5 = 15 of the disk.
    ASSERT_EQ(Transfer(second->extent, true, 5, &data), 0u);
    EXPECT_EQ(data, std::string(512, 'b'));

    // Writing back moves the version lines to the end.
    DiskLibDB_Set(desc->ddb, "virtualHWVersion", "4");
    desc->dirty = TRUE;
    ASSERT_EQ(DescriptorWrite(desc, first), 0u);
    DescriptorCloseExtents(first);
    DescriptorRelease(desc);
    // The database entry set to 4 comes out as the VERSION line. Line ends become LF, the second
    // extent gets its disk offset 10 back, and quotes appear just around the name with a blank.
    EXPECT_EQ(ReadFile(path), "CYLINDERS 1\nHEADS 1\nSECTORS 16\nDRIVETYPE SCSI\nACCESS a.dsk 0 10\n"
                              "RDONLY \"b c.dsk\" 10 6\n#vm|VERSION 4\n#vm|TOOLSVERSION 9\n");
}

// In the device form ACCESS gives a first and last sector, inclusive, so 100 199 is 199 - 100 + 1
// = 100 sectors; the plain form gives a start and a count. The uncovered parts of the 1000-sector
// device, 0 to 99 and 200 to 999, become NOACCESS extents of 100 and 800.
TEST_F(DescriptorStorageTest, LegacyDeviceDescriptorFillsItsHoles)
{
    std::string device = dir_.write("device.img", std::string(1000 * 512, 'd'));
    std::string path = dir_.write("raw.rux", "DEVICE " + device + "\nACCESS 100 199\n");
    DiskLibDescriptor *desc;
    DiskLibExtent *first;
    ASSERT_EQ(DescriptorOpen(path.c_str(), &desc, DISKLIB_OPEN_BUFFERED, NULL, NULL, &first, NULL), 0u);
    EXPECT_EQ(desc->createType, DISKLIB_CREATETYPE_LEGACY_SAFE_RAW);
    ASSERT_EQ(desc->extentCount, 3);
    struct {
        int32 access;
        uint64 size;
        std::string location;
    } want[] = {{DESCRIPTOR_ACCESS_NOACCESS, 100, "\"" + device + "\" 0 "},
                {DESCRIPTOR_ACCESS_RW, 100, "\"" + device + "\" 100 "},
                {DESCRIPTOR_ACCESS_NOACCESS, 800, "\"" + device + "\" 200 "}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(desc->extents[i].access, want[i].access);
        EXPECT_EQ(desc->extents[i].size, want[i].size);
        EXPECT_EQ(desc->extents[i].location, want[i].location);
    }
    DescriptorCloseExtents(first);
    DescriptorRelease(desc);
}

// Each refused text has to give INVALIDDISK, log its own reason and stay unchanged on disk. In
// "hole" the first extent ends at sector 4 and the next begins at 6, leaving 5 uncovered; in
// "overlap" the second range starts before the end of the first.
TEST_F(DescriptorStorageTest, BadLegacyDescriptorsAreRefused)
{
    dir_.write("a.dsk", std::string(20 * 512, 'a'));
    std::string longName = "DEVICE /" + std::string(70, 'd') + "\nACCESS 0 1\n";
    struct {
        const char *name;
        std::string text;
        // NULL marks a text that may be accepted or refused, so no outcome is checked for it.
        const char *reason;
    } cases[] = {
        {"hole", "DRIVETYPE ide\nACCESS a.dsk 0 5\nACCESS a.dsk 6 5\n", "Bad format in descriptor line."},
        {"zero count", "DRIVETYPE ide\nACCESS a.dsk 0 0\n", "Bad format in descriptor line."},
        {"one number", "DRIVETYPE ide\nACCESS a.dsk 0\n", "Wrong format in descriptor line."},
        {"negative", "DRIVETYPE ide\nACCESS a.dsk -1 5\n", "Wrong format in descriptor line."},
        {"no access in plain", "DRIVETYPE ide\nNO_ACCESS a.dsk 0 5\n", "Unknown permStr."},
        {"capacity 0", "DRIVETYPE ide\nCAPACITY 0\nACCESS a.dsk 0 5\n", "Capacity of 0 sectors."},
        {"no extent", "DRIVETYPE ide\n", "No extent."},
        {"device name too long", longName, "Extent name too long."},
        {"long drive type", "DRIVETYPE " + std::string(300, 's') + "\nACCESS a.dsk 0 5\n", NULL},
        {"overlap", "DEVICE " + dir_.file("a.dsk") + "\nACCESS 5 9\nACCESS 3 4\n",
         "Bad offset in descriptor line."},
        {"no device", "DEVICE " + dir_.file("none") + "\nACCESS 0 1\n", "Couldn't get Device Facts"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each row, so a reason logged for an earlier text cannot satisfy a later
        // check.
        LogCapture log;
        std::string path = dir_.write("bad.rux", c.text);
        DiskLibDescriptor *desc;
        DiskLibExtent *first;
        DiskLibError err =
            DescriptorOpen(path.c_str(), &desc, DISKLIB_OPEN_BUFFERED, NULL, NULL, &first, NULL);
        if (c.reason == NULL) {
            // A drive type longer than its field is read in pieces, never past it.
            if (DISKLIB_IS_SUCCESS(err)) {
                DescriptorCloseExtents(first);
                DescriptorRelease(desc);
            }
            continue;
        }
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), (uint32)DISKLIB_INVALIDDISK);
        EXPECT_TRUE(log.contains(std::string("Failed to parse in legacy mode : ") + c.reason))
            << log.text();
        EXPECT_EQ(ReadFile(path), c.text);
    }
}

// Disks of other formats carry no descriptor text, so the open has to build the record from their
// own headers. The rows compare its types, size and geometry with what was put into the images.
TEST_F(DescriptorStorageTest, ForeignImagesGetDescriptors)
{
    std::string vhd = dir_.file("d.vhd");
    // 8 MiB is 16384 sectors, and force_size=on makes qemu-img keep that size and not the one its
    // geometry gives. The VHD geometry of 240 cylinders, 4 heads and 17 sectors covers 16320
    // sectors, so the expected extent size cannot come from multiplying it out.
    RunTool("qemu-img create -q -f vpc -o subformat=dynamic,force_size=on " + vhd + " 8M");
    std::string hdd = dir_.write("p.hdd", ParallelsImageBytes());
    struct {
        std::string path;
        int32 createType;
        int32 extentType;
        uint64 size;
        const char *cylinders;
    } cases[] = {{vhd, DISKLIB_CREATETYPE_VPC_SPARSE, DESCRIPTOR_EXTENT_VPCSPARSE, 16384, "240"},
                 {hdd, DISKLIB_CREATETYPE_PARALLELS, DESCRIPTOR_EXTENT_PARALLELSSPARSE, 16, "2"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        DiskLibDescriptor *desc;
        DiskLibExtent *first;
        ASSERT_EQ(DescriptorOpen(c.path.c_str(), &desc, DISKLIB_OPEN_BUFFERED, NULL, NULL, &first,
                                 NULL),
                  0u);
        EXPECT_EQ(desc->createType, c.createType);
        ASSERT_EQ(desc->extentCount, 1);
        EXPECT_EQ(desc->extents[0].type, c.extentType);
        EXPECT_EQ(desc->extents[0].size, c.size);
        EXPECT_EQ(desc->parentCid, DESCRIPTOR_NO_PARENT_CID);
        EXPECT_EQ(TakeString(DiskLibDB_Get(desc->ddb, "geometry.cylinders")), c.cylinders);
        // Nothing is written back for these records.
        std::string before = ReadFile(c.path);
        desc->dirty = TRUE;
        // The write reports success although the record is dirty and the image stays the same, so
        // callers need no special case for foreign disks.
        EXPECT_EQ(DescriptorWrite(desc, first), 0u);
        EXPECT_TRUE(ReadFile(c.path) == before);
        DescriptorCloseExtents(first);
        DescriptorRelease(desc);
    }
    DiskLibDescriptor *desc;
    DiskLibExtent *first;
    // Compares the complete error code, where most checks here look at its category alone.
    EXPECT_EQ(DescriptorOpen("user@server.example:disk", &desc, 0, NULL, NULL, &first, NULL),
              0x1222u);
}

TEST_F(DescriptorStorageTest, NewDescriptorsAreStoredOnce)
{
    dir_.write("new-flat.img", std::string(16 * 512, 'n'));
    DiskLibExtentCreateParam extent = {};
    std::string flat = dir_.file("new-flat.img");
    // The parameter takes a writable char pointer, so it points into the std::string. That string
    // has to outlive the calls and must not be changed in length while param refers to it.
    extent.backingFile = &flat[0];
    extent.perm = DESCRIPTOR_ACCESS_RW;
    extent.length = 16;
    extent.type = DISKLIB_EXTENT_FLAT;
    DiskLibCreateParam param = {};
    param.createType = DISKLIB_CREATETYPE_CUSTOM;
    std::string path = dir_.file("new.rux");
    param.fileName = &path[0];
    param.u.custom.numExtents = 1;
    param.u.custom.extents = &extent;
    param.u.custom.encoding = STRING_ENCODING_UTF8;
    ASSERT_EQ(DescriptorStoreNew(&param, NULL, NULL, NULL, NULL), 0u);
    EXPECT_EQ(Detect(path), DESCRIPTOR_TYPE_NORMAL);
    DiskLibDescriptor *desc;
    DiskLibExtent *first;
    ASSERT_EQ(DescriptorOpen(path.c_str(), &desc, DISKLIB_OPEN_BUFFERED, NULL, NULL, &first, NULL), 0u);
    EXPECT_EQ(desc->extentCount, 1);
    DescriptorCloseExtents(first);
    DescriptorRelease(desc);

    // An existing file is never overwritten.
    std::string before = ReadFile(path);
    // The very same request fails the second time because its file now exists, and the stored text
    // stays as it was.
    EXPECT_NE(DescriptorStoreNew(&param, NULL, NULL, NULL, NULL), 0u);
    EXPECT_EQ(ReadFile(path), before);

    // Sealed for a ring, it opens only with that ring.
    KeySafeUserRing *ring = Ring("new");
    std::string sealed = dir_.file("sealed.rux");
    param.fileName = &sealed[0];
    // The same parameters with a ring as third argument give an encrypted descriptor; the extent
    // still refers to the flat file from above, so that the open can succeed.
    ASSERT_EQ(DescriptorStoreNew(&param, NULL, ring, NULL, NULL), 0u);
    EXPECT_EQ(Detect(sealed), DESCRIPTOR_TYPE_ENCRYPTED);
    ASSERT_EQ(DescriptorOpen(sealed.c_str(), &desc, DISKLIB_OPEN_BUFFERED, ring, NULL, &first, NULL), 0u);
    DescriptorCloseExtents(first);
    DescriptorRelease(desc);
    KeySafeUserRing_Destroy(ring);

    // A descriptor that cannot be stored leaves no file behind.
    std::string longName = "\"" + std::string(DESCRIPTOR_MAX_LINE, 'x') + "\"";
    // With its two quotes this name alone is longer than DESCRIPTOR_MAX_LINE, so no descriptor
    // holding it can be stored within that limit.
    extent.backingFile = &longName[0];
    std::string failed = dir_.file("failed.rux");
    param.fileName = &failed[0];
    EXPECT_NE(DescriptorStoreNew(&param, NULL, NULL, NULL, NULL), 0u);
    EXPECT_FALSE(File_Exists(failed.c_str()));
}

TEST_F(DescriptorStorageTest, LegacyCowDisksOpenMemberByMember)
{
    std::string path = dir_.write("cow.dsk", CowMember(0));
    // The first member is the one that gets opened; the second is found through this name, with
    // "-02" put before the extension.
    dir_.write("cow-02.dsk", CowMember(1));
    for (const char *member : {"cow.dsk", "cow-02.dsk"}) {
        AIOMgrHandle *aio;
        ASSERT_TRUE(AIOMGR_IS_SUCCESS(AIOMgr_Open(&aio, dir_.file(member).c_str(),
                                                  FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Simple")));
        SparseHeaderState state;
        const char *reason;
        // Each header is loaded by itself first, so a mistake in CowMember shows up here with its
        // reason and not as a failed open further down.
        EXPECT_EQ(SparseLoadHeader(aio, member, NULL, &state, &reason), 0u) << reason;
        AIOMgr_Close(aio);
    }
    const DiskLibExtentOps *sparse = NULL;
    LogCapture log;
    DiskLibDescriptor *desc;
    DiskLibExtent *first;
    DiskLibError err =
        DescriptorOpen(path.c_str(), &desc, DISKLIB_OPEN_BUFFERED, NULL, NULL, &first, NULL);
    // The open has already run by now, and this lookup decides which result to demand from it. A
    // build without the back-end has to fail in a defined way and ends the test as skipped.
    if (!DISKLIB_IS_SUCCESS(DiskLibExtentOpsForType(DESCRIPTOR_EXTENT_SPARSE, &sparse))) {
        // Without a sparse back-end the members cannot be opened; the refusal is clean.
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), (uint32)DISKLIB_NOTSUPPORTED);
        EXPECT_TRUE(log.contains("Failed to open first BigCOWMember."));
        GTEST_SKIP() << "no sparse back-end in this build";
    }
    ASSERT_EQ(err, 0u) << log.text();
    EXPECT_EQ(desc->createType, DISKLIB_CREATETYPE_LEGACY_SPARSE);
    ASSERT_EQ(desc->extentCount, 2);
    // Both members of 128 sectors have to be present for the sum to reach the total capacity of
    // 256 in the header.
    EXPECT_EQ(desc->extents[0].size + desc->extents[1].size, 256u);
    EXPECT_NE(std::string(desc->extents[1].location).find("cow-02.dsk"), std::string::npos);
    DescriptorCloseExtents(first);
    DescriptorRelease(desc);

    // The second member alone is not a disk.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DescriptorOpen(dir_.file("cow-02.dsk").c_str(), &desc,
                                                  DISKLIB_OPEN_BUFFERED, NULL, NULL, &first, NULL)),
              (uint32)DISKLIB_INVALIDDISK);
    EXPECT_TRUE(log.contains("This is not the first COWMember."));
}

// Remote disks through a stand-in for the HTTP manager: the "Test" manager reads "http://"
// paths as relative file names, which the test lays out below its own folder.
class RemoteDiskTest : public DescriptorStorageTest {
protected:
    // The base setup comes first because it starts the library whose manager and tunable are
    // changed here. Tunable and working directory belong to the process and not to the fixture,
    // hence the restoring teardown.
    void SetUp() override
    {
        DescriptorStorageTest::SetUp();
        AIOMgrTest_Register();
        DiskLib_Tunables()->httpAioMgr = "Test";
        // Given NULL and 0, getcwd allocates a buffer of the size it needs, which has to be freed
        // once the path is copied.
        char *cwd = getcwd(NULL, 0);
        cwd_ = cwd;
        free(cwd);
        // The manager takes the remote name as a relative path, so it resolves below dir_ once
        // that is the current directory.
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    // Undoes SetUp in reverse order. The working directory leaves dir_ while that member still
    // exists, and the test manager is gone before the base class shuts the library down.
    void TearDown() override
    {
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
        DiskLib_Tunables()->httpAioMgr = "Http";
        AIOMgrTest_Unregister();
        DescriptorStorageTest::TearDown();
    }
    std::string cwd_;
};

TEST_F(RemoteDiskTest, RemoteDescriptorsNameTheirExtentsBesideThem)
{
    // One slash after "http:" is enough, since a file path treats "//" like "/"; the library is
    // given the usual two.
    dir_.write("http:/server.example/disk-flat.img", std::string(16 * 512, 'r'));
    std::string text = kFlatText;
    size_t line = text.find("\"flat.img\" 0");
    // The 12 characters replaced are the quoted name (10), a blank and the 0. The new directory
    // and offset must both be ignored: with offset 7, sector 15 would be file sector 22, beyond
    // the 16 in the file, yet the read below succeeds.
    text.replace(line, 12, "\"/elsewhere/disk-flat.img\" 7");
    dir_.write("http:/server.example/d.rux", text);
    DiskLibDescriptor *desc;
    DiskLibExtent *first;
    ASSERT_EQ(DescriptorOpen("http://server.example/d.rux", &desc,
                             DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED, NULL, NULL, &first, NULL),
              0u);
    EXPECT_EQ(desc->type, DESCRIPTOR_TYPE_NORMAL);
    std::string sector(512, 'x');
    ASSERT_EQ(Transfer(first, true, 15, &sector), 0u);
    EXPECT_EQ(sector, std::string(512, 'r'));
    DescriptorCloseExtents(first);
    DescriptorRelease(desc);
    // The same address without the read-only flag is refused, before any question about its
    // content.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DescriptorOpen("http://server.example/d.rux", &desc, 0, NULL,
                                                  NULL, &first, NULL)),
              (uint32)DISKLIB_INVAL);
}

TEST_F(RemoteDiskTest, LargeRemoteFilesMustBeSparseExtents)
{
    // The closing "#" turns the padding into part of a comment line, so both sizes hold the same
    // valid descriptor and differ by one blank. The change of type between 20479 and 20480 bytes
    // therefore comes from the size.
    std::string text = std::string(kFlatText) + "#";
    struct {
        size_t size;
        int type;
    } cases[] = {{20479, DESCRIPTOR_TYPE_NORMAL}, {20480, DESCRIPTOR_TYPE_INVALID}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::string padded = text + std::string(c.size - text.size(), ' ');
        dir_.write("http:/server.example/t.rux", padded);
        EXPECT_EQ(Detect("http://server.example/t.rux"), c.type);
    }
}

}  // namespace
