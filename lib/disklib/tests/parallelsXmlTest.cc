/*
 * Checks how a bundle's DiskDescriptor.xml is parsed, walked and turned into a disk. Small builder
 * functions assemble the XML from parameters, shots and storages, so that a test varies one piece
 * and keeps the rest valid. The parser tests go through Parse() and then query the result for the
 * files of a shot or the parent of one. The later tests write image files beside the XML and open
 * one of them, first through the descriptor layer and at the end through the public disk calls, to
 * see sizes, offsets and data come out right.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "descriptorStorage.h"
#include "foreignHarness.h"
#include "logCapture.h"
#include "parallels.h"
#include "parallelsXml.h"
#include "testSupport.h"

using namespace ombrix::test;
using namespace foreign_test;

namespace {

// As a shot's parent this marks the root of the chain: ParallelsParserGetParent() then succeeds
// and yields no name.
const char kNoParent[] = "{00000000-0000-0000-0000-000000000000}";

// The default size agrees with the fixed geometry, 8 * 1 * 63 = 504. An empty padding leaves the
// element out altogether, and the parsed padding is then 0.
std::string Parameters(const std::string &size = "504", const std::string &padding = "")
{
    return "<Disk_Parameters><Disk_size>" + size +
           "</Disk_size><Cylinders>8</Cylinders><Heads>1</Heads><Sectors>63</Sectors>" +
           (padding.empty() ? "" : "<Padding>" + padding + "</Padding>") + "</Disk_Parameters>";
}

std::string Shot(const std::string &guid, const std::string &parent)
{
    return "<Shot><GUID>" + guid + "</GUID><ParentGUID>" + parent + "</ParentGUID></Shot>";
}

// Start and end are disk sectors, and the end is exclusive: a storage ending at 100 is continued
// by one starting at 100.
std::string Storage(uint32 start, uint32 end, const std::string &images, uint32 blockSize = 63)
{
    return "<Storage><Start>" + std::to_string(start) + "</Start><End>" + std::to_string(end) +
           "</End><Blocksize>" + std::to_string(blockSize) + "</Blocksize>" + images +
           "</Storage>";
}

// Compressed goes with a sparse image file, Plain with a flat one. The guid ties the image to a
// shot, and extra adds further child elements.
std::string Image(const std::string &guid, const std::string &file,
                  const std::string &type = "Compressed", const std::string &extra = "")
{
    return "<Image><GUID>" + guid + "</GUID><Type>" + type + "</Type><File>" + file + "</File>" +
           extra + "</Image>";
}

// The doctype has to stand between the XML declaration and the root element, which is why it is a
// separate argument.
std::string Xml(const std::string &parameters, const std::string &shots,
                const std::string &storages, const std::string &doctype = "")
{
    return "<?xml version='1.0' encoding='UTF-8'?>\n" + doctype + "<Parallels_disk_image>" +
           parameters + "<StorageData>" + storages + "</StorageData><Snapshots>" + shots +
           "</Snapshots></Parallels_disk_image>\n";
}

std::string Le32(uint32 v)
{
    return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}

// A sparse image of 8 blocks of 63 sectors; block 1 is stored and holds 0x11.
std::string SparseImage()
{
    // Header fields in file order: version, 1 head, 8 cylinders, 63 sectors per block, 8 table
    // entries, 504 sectors in total.
    std::string out = std::string(PARALLELS_MAGIC) + Le32(2) + Le32(1) + Le32(8) + Le32(63) +
                      Le32(8) + Le32(504);
    out.resize(64, '\0');
    // Block 0 is not stored, block 1 starts at file sector 1, and 24 zero bytes are the entries of
    // the other six blocks. That ends at byte 96, hence the padding to a full sector before the
    // data.
    out += Le32(0) + Le32(1) + std::string(24, '\0');
    out.resize(512, '\0');
    return out + std::string(63 * 512, '\x11');
}

class ParallelsXmlTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    // Replaces the descriptor file each time, so one test can parse many documents. It also checks
    // that the return value and the pointer agree. The result is NULL on failure and otherwise
    // belongs to the caller, to be freed with ParallelsParserFree().
    ParallelsDiskDescriptor *Parse(const std::string &xml)
    {
        std::string path = dir_.write("DiskDescriptor.xml", xml);
        ParallelsDiskDescriptor *d = NULL;
        Bool ok = ParallelsParserParse(path.c_str(), &d);
        EXPECT_EQ(ok, d != NULL);
        return d;
    }

    TempDir dir_;
};

TEST_F(ParallelsXmlTest, ParsingIsAllOrNothing)
{
    // One shot and one storage covering sectors 0 to 504 form the valid base; each refused case
    // spoils one thing in it.
    const std::string shots = Shot("{a}", kNoParent);
    const std::string storages = Storage(0, 504, Image("{a}", "a.hds"));
    // The target of the external entity case. It holds a valid size, so a parser that expanded the
    // entity would accept the document, and the case would fail.
    dir_.write("secret", "504");
    struct {
        const char *name;
        std::string xml;
        bool parses;
    } cases[] = {
        {"valid", Xml(Parameters(), shots, storages), true},
        {"size unset", Xml(Parameters("4294967295"), shots, storages), false},
        {"size empty", Xml(Parameters(""), shots, storages), false},
        {"lower-case names", Xml("<disk_parameters><disk_size>1</disk_size></disk_parameters>", shots,
                                 storages),
         false},
        {"no parameters", Xml("", shots, storages), false},
        {"duplicate shot", Xml(Parameters(), shots + Shot("{a}", "{b}"), storages), false},
        {"shot without parent", Xml(Parameters(), "<Shot><GUID>{a}</GUID></Shot>", storages), false},
        {"no shots", Xml(Parameters(), "", storages), false},
        {"image without file",
         Xml(Parameters(), shots,
             Storage(0, 504, "<Image><GUID>{a}</GUID><Type>Compressed</Type></Image>")),
         false},
        {"storage without image", Xml(Parameters(), shots, Storage(0, 504, "")), false},
        {"no storage", Xml(Parameters(), shots, ""), false},
        {"not xml", "<Parallels_disk_image><Disk_Parameters>", false},
        {"external entity",
         Xml("<Disk_Parameters><Disk_size>&e;</Disk_size><Cylinders>8</Cylinders><Heads>1</Heads>"
             "<Sectors>63</Sectors></Disk_Parameters>",
             shots, storages,
             "<!DOCTYPE Parallels_disk_image [<!ENTITY e SYSTEM \"" + dir_.file("secret") +
                 "\">]>\n"),
         false},
        {"hex and trailing text", Xml(Parameters("0x1f8 sectors"), shots, storages), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ParallelsDiskDescriptor *d = Parse(c.xml);
        EXPECT_EQ(d != NULL, c.parses);
        // The accepted documents give the same size, since 0x1f8 is 504 and the text after the
        // number is ignored.
        if (d != NULL) {
            EXPECT_EQ(d->diskSize, 504u);
            EXPECT_EQ(d->padding, 0u);
        }
        // Also called with NULL, for the documents that were refused.
        ParallelsParserFree(d);
    }
}

TEST_F(ParallelsXmlTest, StoragesAreWalkedInDiskOrder)
{
    // The storages stand in the document as 300, 0, 100, so neither document order nor its reverse
    // gives the disk order that is expected.
    ParallelsDiskDescriptor *d =
        Parse(Xml(Parameters(), Shot("{a}", kNoParent) + Shot("{b}", "{a}"),
                  Storage(300, 504, Image("{a}", "a3.hds") + Image("{b}", "b3.hds", "Plain", "<Flags/>")) +
                      Storage(0, 100, Image("{a}", "a1.hds") + Image("{b}", "b1.hds")) +
                      Storage(100, 300, Image("{a}", "a2.hds") + Image("{b}", "b2.hds"))));
    ASSERT_NE(d, nullptr);
    ParallelsLinkInfo *list;
    uint32 count;
    // Naming the file of the middle storage still yields the whole chain: the file identifies shot
    // {b}, and the list holds that shot's image from each storage.
    ASSERT_TRUE(ParallelsParserGetLinkInfo(d, "b2.hds", &list, &count));
    ASSERT_EQ(count, 3u);
    std::vector<std::string> files;
    for (ParallelsLinkInfo *l = list; l != NULL; l = l->next) {
        files.push_back(l->file);
    }
    EXPECT_EQ(files, (std::vector<std::string>{"b1.hds", "b2.hds", "b3.hds"}));
    // The last entry is b3.hds, whose Flags element is present but empty; that reads as no flags.
    EXPECT_EQ(list->next->next->flags, nullptr);
    char *parent;
    // The guid is owned by the list, so the parent has to be looked up before the list is freed.
    ASSERT_TRUE(ParallelsParserGetParent(d, list->guid, &parent));
    ParallelsLinkInfoFree(list);
    ParallelsParserFree(d);
    // The parent's first file in list order (the storage last in the document) is named, and
    // the name outlives the parsed descriptor.
    EXPECT_EQ(TakeString(parent), "a2.hds");
    d = Parse(Xml(Parameters(), Shot("{a}", kNoParent), Storage(0, 504, Image("{a}", "a.hds"))));
    // A root shot is a success with a NULL name, unlike an unknown guid, which is a failure.
    ASSERT_TRUE(ParallelsParserGetParent(d, "{a}", &parent));
    EXPECT_EQ(parent, nullptr);
    EXPECT_FALSE(ParallelsParserGetParent(d, "{unknown}", &parent));
    EXPECT_FALSE(ParallelsParserGetLinkInfo(d, "other.hds", &list, &count));
    ParallelsParserFree(d);
}

TEST_F(ParallelsXmlTest, WalksThatCannotAdvanceAreRefused)
{
    // The documents below parse; it is the walk over the storages that must give up. It looks for
    // a storage that starts where the last one ended, so a storage from 0 to 0 would keep it in
    // place, and one from 100 to 50 would take it backwards.
    const std::string shots = Shot("{a}", kNoParent) + Shot("{b}", "{a}");
    struct {
        const char *name;
        std::string storages;
    } cases[] = {
        // The storage later in the document comes first in the list and lacks the image.
        {"same start", Storage(0, 504, Image("{a}", "a.hds")) + Storage(0, 504, Image("{b}", "b.hds"))},
        {"end at start", Storage(0, 0, Image("{a}", "a.hds"))},
        {"end before start", Storage(0, 100, Image("{a}", "a.hds")) + Storage(100, 50, Image("{a}", "a.hds"))},
        {"gap", Storage(0, 100, Image("{a}", "a.hds")) + Storage(200, 504, Image("{a}", "a.hds"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ParallelsDiskDescriptor *d = Parse(Xml(Parameters(), shots, c.storages));
        ASSERT_NE(d, nullptr);
        // Deliberate junk in both results, to show that a refused walk resets them and does not
        // merely leave them alone.
        ParallelsLinkInfo *list = (ParallelsLinkInfo *)1;
        uint32 count = 9;
        EXPECT_FALSE(ParallelsParserGetLinkInfo(d, "a.hds", &list, &count));
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(count, 0u);
        ParallelsParserFree(d);
    }
    // A disk of size 0 names no storage of the image.
    ParallelsDiskDescriptor *d =
        Parse(Xml(Parameters("0"), shots, Storage(0, 504, Image("{a}", "a.hds"))));
    ASSERT_NE(d, nullptr);
    ParallelsLinkInfo *list;
    uint32 count;
    EXPECT_FALSE(ParallelsParserGetLinkInfo(d, "a.hds", &list, &count));
    ParallelsParserFree(d);
}

TEST_F(ParallelsXmlTest, BundlesOpenAsDisks)
{
    dir_.write("m.hds", SparseImage());
    dir_.write("DiskDescriptor.xml", Xml(Parameters(), Shot("{a}", kNoParent),
                                         Storage(0, 504, Image("{a}", "m.hds"))));
    DiskLibDescriptor *desc;
    DiskLibExtent *first;
    // Opens the image file, not the XML; the layer finds the DiskDescriptor.xml in the same
    // directory and takes the disk from there.
    ASSERT_EQ(DescriptorOpen(dir_.file("m.hds").c_str(), &desc, DISKLIB_OPEN_BUFFERED, NULL, NULL,
                             &first, NULL),
              0u);
    EXPECT_EQ(desc->type, DESCRIPTOR_TYPE_PARALLELS_3X);
    EXPECT_EQ(desc->createType, DISKLIB_CREATETYPE_PARALLELS);
    ASSERT_EQ(desc->extentCount, 1);
    EXPECT_EQ(desc->extents[0].size, 504u);
    // Comes from the Cylinders element of the XML and is kept as text in the disk database.
    EXPECT_EQ(TakeString(DiskLibDB_Get(desc->ddb, "geometry.cylinders")), "8");
    // Two blocks of 63 sectors: block 0 is not stored and, without a parent, reads as zeros; block
    // 1 holds 0x11.
    std::string data(126 * 512, 'x');
    ASSERT_EQ(Transfer(first, true, 0, &data), 0u);
    EXPECT_EQ(data, std::string(63 * 512, '\0') + std::string(63 * 512, '\x11'));
    DescriptorCloseExtents(first);
    DescriptorRelease(desc);
}

// Plain images with padding: the first storage is read from the padding on, the others from
// their start, every one shifted down by the padding.
TEST_F(ParallelsXmlTest, PaddingShiftsThePlainStorages)
{
    // Each file is filled with the digit from its own name. With 300 sectors each is long enough
    // for its storage, the longest of which has 200.
    for (const char *file : {"p1.hds", "p2.hds", "p3.hds"}) {
        dir_.write(file, std::string(300 * 512, file[1]));
    }
    dir_.write("DiskDescriptor.xml",
               Xml(Parameters("504", "63"), Shot("{a}", kNoParent),
                   Storage(0, 163, Image("{a}", "p1.hds", "Plain")) +
                       Storage(163, 363, Image("{a}", "p2.hds", "Plain")) +
                       Storage(363, 504, Image("{a}", "p3.hds", "Plain"))));
    DiskLibDescriptor *desc;
    DiskLibExtent *first;
    ASSERT_EQ(DescriptorOpen(dir_.file("p2.hds").c_str(), &desc, DISKLIB_OPEN_BUFFERED, NULL, NULL,
                             &first, NULL),
              0u);
    ASSERT_EQ(desc->extentCount, 3);
    // The padding of 63 comes off the first size, 163 - 63 = 100, and the later ones stay 200 and
    // 141. Together they make 441 = 504 - 63. The number after the quoted path is the sector in
    // the file where the extent begins, 63 for the first file only.
    struct {
        uint64 size;
        std::string location;
    } want[] = {{100, " \"" + dir_.path() + "/p1.hds\" 63"},
                {200, " \"" + dir_.path() + "/p2.hds\" 0"},
                {504 - 63 - 300, " \"" + dir_.path() + "/p3.hds\" 0"}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(desc->extents[i].type, DESCRIPTOR_EXTENT_FLAT);
        EXPECT_EQ(desc->extents[i].size, want[i].size);
        EXPECT_EQ(desc->extents[i].location, want[i].location);
    }
    DescriptorCloseExtents(first);
    DescriptorRelease(desc);

    LogCapture log;
    // Takes the storages away from the same bundle. Opening must now fail with an error and a
    // message naming the XML, not fall back to p2.hds as a plain file.
    dir_.write("DiskDescriptor.xml", Xml(Parameters(), Shot("{a}", kNoParent), ""));
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DescriptorOpen(dir_.file("p2.hds").c_str(), &desc,
                                                  DISKLIB_OPEN_BUFFERED, NULL, NULL, &first, NULL)),
              (uint32)DISKLIB_INVALIDDISK);
    EXPECT_TRUE(log.contains("Parsing disk descriptor " + dir_.path() + "/DiskDescriptor.xml failed."));
}

// With blocks larger than the padding, the disk still ends a padding before the last
// storage's end, and its last track is the last file's last sectors.
TEST_F(ParallelsXmlTest, APaddedBundlesLastTrackIsReadFromTheLastFile)
{
    // Comes on top of the fixture's DiskLib_Init(). The DiskLib_Exit() at the end of this test
    // pairs with it and leaves TearDown() its own.
    ASSERT_TRUE(DiskLib_Init());
    dir_.write("p1.hds", std::string(2163 * 512, 'a'));
    dir_.write("p2.hds", std::string(2200 * 512, 'b'));
    // Holds 8504 - 4363 = 4141 sectors, the last 63 of them marked with Z so that the disk's last
    // track can be recognised.
    dir_.write("p3.hds", std::string((4141 - 63) * 512, 'c') + std::string(63 * 512, 'Z'));
    dir_.write("DiskDescriptor.xml",
               Xml(Parameters("8504", "63"), Shot("{a}", kNoParent),
                   Storage(0, 2163, Image("{a}", "p1.hds", "Plain"), 2048) +
                       Storage(2163, 4363, Image("{a}", "p2.hds", "Plain"), 2048) +
                       Storage(4363, 8504, Image("{a}", "p3.hds", "Plain"), 2048)));
    DiskHandle h = NULL;
    ASSERT_EQ(DiskLib_Open(dir_.file("p1.hds").c_str(), DISKLIB_OPEN_READ_ONLY, NULL, &h), 0u);
    DiskLibInfo *info = NULL;
    ASSERT_EQ(DiskLib_GetInfo(h, &info), 0u);
    // 8441 sectors: the block size of 2048 plays no part, only the padding is taken off.
    EXPECT_EQ(info->capacity, 8504u - 63);
    DiskLib_FreeInfo(info);
    std::string track(63 * 512, 'x');
    // Sectors 8378 to 8440. The third extent starts at 2100 + 2200 = 4300, so this is its sector
    // 4078, exactly where the Z sectors begin in the file.
    ASSERT_EQ(DiskLib_Read(h, 8504 - 63 - 63, 63, &track[0], NULL, NULL), 0u);
    EXPECT_TRUE(track == std::string(63 * 512, 'Z'));
    std::string edge(2 * 512, 'x');
    // The first extent has 2163 - 63 = 2100 sectors. Reading 2099 and 2100 takes the last sector
    // of p1.hds and the first of p2.hds, which shows that nothing is lost or repeated at the seam.
    ASSERT_EQ(DiskLib_Read(h, 2163 - 63 - 1, 2, &edge[0], NULL, NULL), 0u);
    EXPECT_EQ(edge, std::string(512, 'a') + std::string(512, 'b'));
    DiskLib_Close(h);
    DiskLib_Exit();
}

}  // namespace
