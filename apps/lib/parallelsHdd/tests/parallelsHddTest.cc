/*
 * Builds Parallels images and bundles in temporary folders, opens them and compares what the track
 * reader returns with bytes assembled independently by the test. Most tests follow one path: write
 * the files, open them through Opened, read the whole disk with ReadAll, then check data,
 * allocation flags and log. A LogCapture has to be created before the open if the open's messages
 * are to be checked. Faulty input runs through a table that pairs each image or descriptor with
 * its result code and log line. Where reading must not change the files, a hash of the folder is
 * compared before and after.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "diskLib.h"
#include "logCapture.h"
#include "parallelsHdd.h"
#include "parallelsImage.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// kRoot names the snapshot an open starts from, kNone as a parent ends the chain, and kBase is an
// arbitrary GUID used for the parent snapshot.
const char *const kRoot = PARALLELSHDD_ROOT_GUID;
const char *const kNone = PARALLELSHDD_NO_PARENT_GUID;
const char *const kBase = "{11111111-2222-3333-4444-555555555555}";

// Every track of the open image in order, and which of them the image stores.
struct Tracks {
    // Heads vary fastest, so the track at cylinder c and head h has index c * heads + h in
    // allocated and starts at that index times the track size in data.
    std::string data;
    std::vector<bool> allocated;
    ParallelsHddResult result = PARALLELSHDD_SUCCESS;
};

// Stops at the first track that fails and returns what was read before it, so the length of
// allocated tells which track failed. An image with no cylinders gives no data and success.
Tracks ReadAll(ParallelsHddHandle *h)
{
    Tracks tracks;
    // One track, 63 * 512 = 32256 bytes for the usual geometry, reused for all reads.
    std::vector<uint8> buffer(h->sectorsPerTrack * 512);
    for (uint32 c = 0; c < h->cylinders; c++) {
        for (uint32 head = 0; head < h->heads; head++) {
            Bool allocated = FALSE;
            tracks.result =
                h->readTrack(h, c, head, TRUE, buffer.data(), buffer.size(), &allocated);
            if (tracks.result != PARALLELSHDD_SUCCESS) {
                return tracks;
            }
            tracks.data.append((const char *)buffer.data(), buffer.size());
            tracks.allocated.push_back(allocated);
        }
    }
    return tracks;
}

// Closes the handle at the end of the scope, also after a failed ASSERT. Declared after the
// TempDir, it is destroyed first, so the image is closed before the folder object goes.
struct Opened {
    ParallelsHddHandle *handle = NULL;
    ParallelsHddResult result;
    explicit Opened(const std::string &path) { result = ParallelsHdd_Open(path.c_str(), &handle); }
    ~Opened() { ParallelsHdd_Close(handle); }
};

// Hashes the contents of all regular files below path, joined in sorted order, because find gives
// no fixed order. The restriction to regular files also keeps cat from blocking on the fifo that
// one test creates. File names do not enter the hash.
std::string Sha(const std::string &path)
{
    return RunToolLine("find '" + path + "' -type f -print0 | sort -z | xargs -0 cat | sha256sum");
}

}  // namespace

TEST(ParallelsHddPlain, GeometryComesFromTheFileSize)
{
    TempDir dir;
    // A cylinder is 16 * 63 * 512 = 516096 bytes, and only whole ones count: 100 bytes give 0 and
    // three cylinders plus 4096 bytes give 3. In the last case 16 bytes of magic, 4 of version and
    // 516076 of filler make exactly 1.
    struct Case {
        std::string bytes;
        uint32 cylinders;
    } cases[] = {
        {std::string(100, 'p'), 0},
        {std::string(516096 * 3 + 4096, 'q'), 3},
        // A magic with another version is an ordinary disk, its header included.
        {std::string("WithoutFreeSpace") + ParallelsLe32(3) + std::string(516096 - 20, 'r'), 1},
    };
    for (const Case &c : cases) {
        std::string path = dir.write("plain.hdd", c.bytes);
        LogCapture log;
        Opened image(path);
        ASSERT_EQ(image.result, PARALLELSHDD_SUCCESS);
        ParallelsHddInfo info;
        ParallelsHdd_GetInfo(image.handle, &info);
        EXPECT_EQ(info.type, PARALLELSHDD_TYPE_PLAIN);
        EXPECT_FALSE(info.isSplitLink);
        EXPECT_EQ(info.cylinders, c.cylinders);
        EXPECT_EQ(info.heads, 16u);
        EXPECT_EQ(info.sectorsPerTrack, 63u);
        // The capacity is the exact file size, so it includes the bytes that no whole cylinder
        // covers.
        EXPECT_EQ(info.capacity, c.bytes.size());
        EXPECT_EQ(info.sizeOnDisk, c.bytes.size());
        Tracks tracks = ReadAll(image.handle);
        ASSERT_EQ(tracks.result, PARALLELSHDD_SUCCESS);
        // Track reads end at the last whole cylinder, so just the front of the file can be
        // compared: 1548288 of 1552384 bytes in the second case, and none at all for 100 bytes.
        EXPECT_TRUE(tracks.data == c.bytes.substr(0, tracks.data.size()));
        // Only the case with the magic starts with a W, so the version message must appear there
        // and nowhere else.
        EXPECT_EQ(log.contains("ParallelsHddDetermineDiskType: Unexpected HDD version: 3\n"),
                  c.bytes[0] == 'W');
        // A track past the end of the file reads as zeros.
        std::vector<uint8> buffer(63 * 512, 0xff);
        Bool allocated = FALSE;
        // The 100-byte image has no cylinders, yet its first track can be read: the file size
        // decides what is returned, not the geometry.
        ASSERT_EQ(image.handle->readTrack(image.handle, 0, 0, TRUE, buffer.data(), buffer.size(),
                                          &allocated),
                  PARALLELSHDD_SUCCESS);
        EXPECT_EQ(std::string((const char *)buffer.data(), std::min<size_t>(100, c.bytes.size())),
                  c.bytes.substr(0, 100));
        // Byte 100 is the first one past the file. The buffer was filled with 0xff, so a zero
        // proves that the reader wrote it.
        if (c.bytes.size() == 100) {
            EXPECT_EQ(buffer[100], 0);
        }
    }
}

TEST(ParallelsHddExpanding, TracksComeFromTheirBlocksLikeTheDiskImageToolReadsThem)
{
    TempDir dir;
    ParallelsExpandingImage image;  // blocks of two tracks
    // The image has 2016 / 126 = 16 blocks, so 0 and 15 are the first and the last, with unstored
    // blocks in between.
    image.blocks = {{5, image.Pattern(5)}, {0, image.Pattern(0)}, {15, image.Pattern(15)}};
    std::string path = dir.write("expanding.hdd", image.Bytes());
    Opened opened(path);
    ASSERT_EQ(opened.result, PARALLELSHDD_SUCCESS);
    ParallelsHddInfo info;
    ParallelsHdd_GetInfo(opened.handle, &info);
    EXPECT_EQ(info.type, PARALLELSHDD_TYPE_EXPANDING);
    EXPECT_EQ(info.capacity, 2016u * 512);
    EXPECT_EQ(info.sizeOnDisk, image.Bytes().size());
    Tracks tracks = ReadAll(opened.handle);
    ASSERT_EQ(tracks.result, PARALLELSHDD_SUCCESS);
    EXPECT_TRUE(tracks.data == image.Raw());
    for (size_t t = 0; t < tracks.allocated.size(); t++) {
        // A block holds two tracks, so tracks 10 and 11 belong to block 5. Tracks of unstored
        // blocks must be reported as not allocated.
        EXPECT_EQ(tracks.allocated[t], image.blocks.count(t / 2) == 1) << t;
    }
    // Image and expectation come from the same helper, so an independent reader confirms that the
    // helper builds a proper image.
    RunTool("qemu-img convert -f parallels -O raw '" + path + "' '" + path + ".raw'");
    EXPECT_TRUE(ReadFile(path + ".raw") == image.Raw());
}

TEST(ParallelsHddBundle, ExtentsAndSnapshotsReadAsOneDisk)
{
    TempDir dir;
    std::string bundle = dir.path() + "/disk.hdd";
    // The base image: a plain disk in two extents of one cylinder each (16 x 63 sectors).
    std::string base;
    for (int i = 0; i < 2016; i++) {
        std::string sector = "base " + std::to_string(i);
        sector.resize(512, 'B');
        base += sector;
    }
    dir.write("disk.hdd/base.0.hds", base.substr(0, 1008 * 512));
    // This extent lies outside the bundle and is listed by its full path, which must be used as it
    // is instead of being joined to the bundle folder.
    std::string secondExtent = dir.write("elsewhere/base.1.hds", base.substr(1008 * 512));
    // The top image: an expanding snapshot holding blocks 1 and 9 (of two tracks each).
    ParallelsExpandingImage top;
    // Block 1 covers sectors 126 to 251 and block 9 sectors 1134 to 1259, so the snapshot
    // overrides one block on each side of the base's split at sector 1008.
    top.blocks = {{1, top.Pattern(1, 't')}, {9, top.Pattern(9, 't')}};
    dir.write("disk.hdd/top.hds", top.Bytes());
    // The base is split at sector 1008 while the snapshot covers 0 to 2016 in one piece, so the
    // extents of the two overlap and each snapshot has to be followed through its own.
    dir.write("disk.hdd/DiskDescriptor.xml",
              ParallelsDescriptor(2016, 2, 16, 63,
                                  {{0, 1008, 126, {{kBase, "base.0.hds"}}},
                                   {1008, 2016, 126, {{kBase, secondExtent}}},
                                   {0, 2016, 126, {{kRoot, "top.hds"}}}},
                                  {{kBase, kNone}, {kRoot, kBase}}));
    std::string before = Sha(dir.path());
    LogCapture log;
    Opened opened(bundle);
    ASSERT_EQ(opened.result, PARALLELSHDD_SUCCESS) << log.text();
    ParallelsHddInfo info;
    ParallelsHdd_GetInfo(opened.handle, &info);
    EXPECT_TRUE(info.isSplitLink);
    EXPECT_EQ(info.capacity, 2016u * 512);
    // The size on disk adds up all three files, the one outside the bundle included.
    EXPECT_EQ(info.sizeOnDisk, base.size() + top.Bytes().size());
    Tracks tracks = ReadAll(opened.handle);
    ASSERT_EQ(tracks.result, PARALLELSHDD_SUCCESS);
    std::string expected = base;
    for (const auto &[block, content] : top.blocks) {
        // Block 9 lands at byte 9 * 126 * 512 = 580608; everything the snapshot does not store
        // keeps the base's bytes.
        expected.replace(block * 126 * 512, content.size(), content);
    }
    EXPECT_TRUE(tracks.data == expected);
    // A plain base stores every sector, so even the snapshot's holes count as allocated.
    EXPECT_TRUE(
        std::all_of(tracks.allocated.begin(), tracks.allocated.end(), [](bool a) { return a; }));
    EXPECT_TRUE(
        log.contains("ParallelsHdd: Parsed Image node, File is " + bundle + "/base.0.hds\n"));
    EXPECT_TRUE(log.contains("   GUID " + std::string(kRoot) + " has parent " + kBase + "\n"));
    // Opening and reading must leave every file as it was.
    EXPECT_EQ(Sha(dir.path()), before);
}

TEST(ParallelsHddBundle, ATrackBeyondEveryExtentFails)
{
    TempDir dir;
    dir.write("d.hdd/a.hds", std::string(1008 * 512, 'a'));
    // The disk claims 2016 sectors, but the one extent ends at 1008. The open still succeeds,
    // because the gap is noticed when a track in it is read.
    dir.write("d.hdd/DiskDescriptor.xml",
              ParallelsDescriptor(2016, 2, 16, 63, {{0, 1008, 126, {{kRoot, "a.hds"}}}},
                                  {{kRoot, kNone}}));
    Opened opened(dir.path() + "/d.hdd");
    ASSERT_EQ(opened.result, PARALLELSHDD_SUCCESS);
    LogCapture log;
    Tracks tracks = ReadAll(opened.handle);
    EXPECT_EQ(tracks.result, PARALLELSHDD_BAD_IMAGE);
    // All 16 heads of cylinder 0 were read; the first track of cylinder 1, at sector 1008, is the
    // one that fails.
    EXPECT_EQ(tracks.allocated.size(), 16u);
    EXPECT_TRUE(
        log.contains("ParallelsHddAdjustForSplitDisk: Cannot find link for cylinder 1 "
                     "head 0\n"));
}

TEST(ParallelsHddBadInput, EveryFaultHasItsCodeAndNothingHangs)
{
    ParallelsExpandingImage good;
    good.blocks = {{0, good.Pattern(0)}};
    // Starts from a valid image with block 0 stored, applies one change and returns the file's
    // bytes, so that each case differs from a readable image in one respect.
    auto expanding = [](std::function<void(ParallelsExpandingImage &)> change) {
        ParallelsExpandingImage image;
        image.blocks = {{0, image.Pattern(0)}};
        change(image);
        return image.Bytes();
    };
    // Puts a descriptor together from raw fragments, which lets a case leave out, repeat or
    // distort an element.
    auto bundle = [](const std::string &parameters, const std::string &blocksizes,
                     const std::string &shots) {
        return "<Parallels_disk_image><Disk_Parameters>" + parameters +
               "</Disk_Parameters><StorageData>" + blocksizes + "</StorageData><Snapshots>" +
               shots + "</Snapshots></Parallels_disk_image>";
    };
    // Consistent values for one cylinder, 1 * 16 * 63 = 1008 sectors, so that the fault comes from
    // the other fragments.
    const std::string params =
        "<Disk_size>1008</Disk_size><Cylinders>1</Cylinders><Heads>16</Heads><Sectors>63</Sectors>";
    auto storage = [](const char *start, const char *end, const char *blocksize, const char *guid,
                      const char *file) {
        return std::string("<Storage><Start>") + start + "</Start><End>" + end +
               "</End><Blocksize>" + blocksize + "</Blocksize><Image><GUID>" + guid +
               "</GUID><Type>Plain</Type><File>" + file + "</File></Image></Storage>";
    };
    auto shot = [](const char *guid, const char *parent) {
        return std::string("<Shot><GUID>") + guid + "</GUID><ParentGUID>" + parent +
               "</ParentGUID></Shot>";
    };
    const std::string rootExtent = storage("0", "1008", "126", kRoot, "a.hds");
    struct Case {
        const char *label;
        // A string literal ends at its first zero byte, so the truncated header becomes a file of
        // 17 bytes, the magic and one byte more, which must still open.
        std::string file;        // an image file, or empty for a bundle
        std::string descriptor;  // the bundle's descriptor
        // Limits the cases probe include blocks of 62 sectors, one short of a 63-sector track, and
        // a padding of 63, which has to stay below a whole track. The oversized bitmap has
        // 0x40000000 entries of 4 bytes, 4294967296 in all, a length that would wrap to 0 in 32
        // bits.
        ParallelsHddResult open;
        // Part of the log text that must appear. The number 4294967295 in it, the largest uint32,
        // is how a parameter without a value is reported.
        const char *line;
        // Compared only if the open succeeds. A bitmap of 3 entries covers blocks 0 to 2, so
        // tracks 0 to 5 can be read and track 6 is the one that fails.
        ParallelsHddResult read = PARALLELSHDD_SUCCESS;
    } cases[] = {
        {"no bitmap entries", expanding([](auto &i) { i.bitmapEntries = 0; }), "",
         PARALLELSHDD_BAD_IMAGE, "ParallelsHddFinalizeOpenExpanding: Invalid bitmap length 0\n"},
        {"bitmap past the file", expanding([](auto &) {}).replace(32, 4, ParallelsLe32(0x40000000)),
         "", PARALLELSHDD_BAD_IMAGE, "Invalid bitmap length 4294967296\n"},
        {"blocks under a track", expanding([](auto &i) { i.blockSectors = 62; }), "",
         PARALLELSHDD_UNSUPPORTED, "Unsupported geometry: 16 heads, blocks of 62 sectors"},
        {"no heads", expanding([](auto &i) { i.heads = 0; }), "", PARALLELSHDD_UNSUPPORTED,
         "Unsupported geometry: 0 heads"},
        {"block past the bitmap", expanding([](auto &i) { i.bitmapEntries = 3; }), "",
         PARALLELSHDD_SUCCESS, "", PARALLELSHDD_BAD_IMAGE},
        {"truncated header", "WithoutFreeSpace\2\0\0\0", "", PARALLELSHDD_SUCCESS, ""},
        {"truncated blocks", good.Bytes().substr(0, good.Bytes().size() - 40000), "",
         PARALLELSHDD_SUCCESS, "ParallelsHddReadTrackByOffset: EOF reading track data"},
        {"malformed xml", "", "<Parallels_disk_image><Disk_Parameters>", PARALLELSHDD_BAD_IMAGE,
         "ParallelsHdd: Unable to parse descriptor file '"},
        {"no parameters", "",
         "<Parallels_disk_image><StorageData>" + rootExtent + "</StorageData><Snapshots>" +
             shot(kRoot, kNone) + "</Snapshots></Parallels_disk_image>",
         PARALLELSHDD_XML_ERROR, "ParallelsHdd: XPath expression failed: //Disk_Parameters\n"},
        {"parameter missing", "",
         bundle("<Disk_size>1008</Disk_size><Cylinders>1</Cylinders><Heads/><Sectors>63</Sectors>",
                rootExtent, shot(kRoot, kNone)),
         PARALLELSHDD_BAD_IMAGE, "ParallelsHdd: DiskParams diskSize=1008, c/h/s=1/4294967295/63\n"},
        {"no heads in the bundle", "",
         bundle("<Disk_size>1008</Disk_size><Cylinders>1</Cylinders><Heads>0</Heads>"
                "<Sectors>63</Sectors>",
                rootExtent, shot(kRoot, kNone)),
         PARALLELSHDD_UNSUPPORTED, "ParallelsHdd: Unsupported geometry c/h/s=1/0/63"},
        {"padding of a whole track", "",
         bundle(params + "<Padding>63</Padding>", rootExtent, shot(kRoot, kNone)),
         PARALLELSHDD_UNSUPPORTED, "ParallelsHdd: Unsupported geometry"},
        {"shot twice", "", bundle(params, rootExtent, shot(kRoot, kNone) + shot(kRoot, kBase)),
         PARALLELSHDD_BAD_IMAGE,
         "ParallelsHdd: GUID {5fbaabe3-6958-40ff-92a7-860e329aab41} "
         "listed with multiple parents\n"},
        {"shot cycle", "",
         bundle(params, rootExtent + storage("0", "1008", "126", kBase, "a.hds"),
                shot(kRoot, kBase) + shot(kBase, kRoot)),
         PARALLELSHDD_BAD_IMAGE, "ParallelsHdd: Snapshot/Shot parents form a cycle\n"},
        {"no shots", "", bundle(params, rootExtent, ""), PARALLELSHDD_BAD_IMAGE,
         "ParallelsHdd: descriptor contains no valid Snapshot/Shot nodes\n"},
        {"unknown parent", "", bundle(params, rootExtent, shot(kBase, kNone)),
         PARALLELSHDD_BAD_IMAGE, "ParallelsHddBuildHandleInt: no Snapshot/Shot node for guid "},
        {"missing parent image", "",
         bundle(params, rootExtent, shot(kRoot, kBase) + shot(kBase, kNone)),
         PARALLELSHDD_BAD_IMAGE,
         "ParallelsHddBuildHandleInt: no node for guid {11111111-2222-3333-4444-555555555555}, "
         "sec 0\n"},
        {"blocksize varies", "",
         bundle(params, rootExtent + storage("1008", "2016", "252", kRoot, "a.hds"),
                shot(kRoot, kNone)),
         PARALLELSHDD_UNSUPPORTED,
         "ParallelsHdd: Unsupported disk configuration. Blocksize varies across extents.\n"},
        {"no root at sector 0", "",
         bundle(params, storage("8", "1008", "126", kRoot, "a.hds"), shot(kRoot, kNone)),
         PARALLELSHDD_BAD_IMAGE,
         "ParallelsHddBuildHandleInt: no node for guid {5fbaabe3-6958-40ff-92a7-860e329aab41}, "
         "sec 0\n"},
        {"empty extent", "",
         bundle(params, storage("0", "0", "126", kRoot, "a.hds"), shot(kRoot, kNone)),
         PARALLELSHDD_BAD_IMAGE, "ParallelsHdd: Storage node (start=0) ends at 0\n"},
        {"storage without end", "",
         bundle(params, "<Storage><Start>0</Start><Blocksize>1</Blocksize></Storage>",
                shot(kRoot, kNone)),
         PARALLELSHDD_BAD_IMAGE, "ParallelsHdd: Start=0, End=[missing], Blocksize=1\n"},
        {"image without file", "",
         bundle(params,
                "<Storage><Start>0</Start><End>9</End><Blocksize>1</Blocksize><Image><GUID>x"
                "</GUID><Type>t</Type></Image></Storage>",
                shot(kRoot, kNone)),
         PARALLELSHDD_BAD_IMAGE, "ParallelsHdd: Image File=[missing]\n"},
        {"extent is a fifo", "",
         bundle(params, storage("0", "1008", "126", kRoot, "fifo"), shot(kRoot, kNone)),
         PARALLELSHDD_OPEN_FAILED, "ParallelsHdd: Unable to open "},
        {"extent is a folder", "",
         bundle(params, storage("0", "1008", "126", kRoot, "sub"), shot(kRoot, kNone)),
         PARALLELSHDD_OPEN_FAILED, "ParallelsHdd: Unable to open "},
    };
    for (const Case &c : cases) {
        // A new folder for every case, so no files are left over from the one before.
        TempDir dir;
        std::string path;
        if (!c.file.empty()) {
            path = dir.write("image.hdd", c.file);
        } else {
            path = dir.path() + "/b.hdd";
            dir.write("b.hdd/DiskDescriptor.xml", c.descriptor);
            // Every bundle gets the image, the folder and the fifo, whether its descriptor names
            // them or not; the descriptor alone decides which are opened.
            dir.write("b.hdd/a.hds", std::string(1008 * 512, 'a'));
            dir.write("b.hdd/sub/x", "");
            // Opening a fifo for reading normally waits for a writer. None comes here, so a reader
            // that waited would hang the test instead of returning an error. The writes above have
            // to come first, as they create the bundle folder.
            ASSERT_EQ(mkfifo((path + "/fifo").c_str(), 0600), 0);
        }
        std::string before = Sha(dir.path());
        LogCapture log;
        Opened opened(path);
        EXPECT_EQ(opened.result, c.open) << c.label;
        if (opened.result == PARALLELSHDD_SUCCESS) {
            // Faults in the block data may surface only now. The image cut short by 40000 bytes,
            // more than one track of 32256, still reads with success and is recognised by its log
            // line.
            EXPECT_EQ(ReadAll(opened.handle).result, c.read) << c.label;
        } else {
            // A failed open must not leave a handle behind, since Opened passes whatever is there
            // to the close.
            EXPECT_EQ(opened.handle, nullptr);
        }
        EXPECT_TRUE(log.contains(c.line)) << c.label << ": " << log.text().substr(0, 2000);
        // Checked for failed opens too: refusing a bundle must not alter its files.
        EXPECT_EQ(Sha(dir.path()), before) << c.label;
    }
}

TEST(ParallelsHddBadInput, ExternalEntitiesAreNotLoaded)
{
    TempDir dir;
    // The file holds the very size the descriptor needs. If the entity were loaded, the bundle
    // would be valid and the open would succeed, which fails the test.
    std::string secret = dir.write("secret", "1008");
    std::string descriptor = ParallelsDescriptor(
        1008, 1, 16, 63, {{0, 1008, 126, {{kRoot, "a.hds"}}}}, {{kRoot, kNone}});
    // The 15 characters are the opening tag and its number; the closing tag stays, so the element
    // now holds just the entity reference.
    descriptor.replace(descriptor.find("<Disk_size>1008"), 15, "<Disk_size>&size;");
    // The document type has to stand before the root element for the entity to be declared.
    descriptor.insert(
        descriptor.find("<Parallels_disk_image>"),
        "<!DOCTYPE Parallels_disk_image [<!ENTITY size SYSTEM \"file://" + secret + "\">]>\n");
    dir.write("b.hdd/DiskDescriptor.xml", descriptor);
    dir.write("b.hdd/a.hds", std::string(1008 * 512, 'a'));
    LogCapture log;
    Opened opened(dir.path() + "/b.hdd");
    // The entity stays unexpanded: the disk has no size, and the bundle is refused.
    EXPECT_EQ(opened.result, PARALLELSHDD_BAD_IMAGE);
    // 4294967295 is the value reported for a number that could not be read; the other parameters
    // are intact.
    EXPECT_TRUE(log.contains("DiskParams diskSize=4294967295, c/h/s=1/16/63\n")) << log.text();
}

TEST(ParallelsHddBundle, ASnapshotOverAnExpandingBaseKeepsHolesUnallocated)
{
    TempDir dir;
    ParallelsExpandingImage base;
    base.blocks = {{0, base.Pattern(0, 'B')}, {1, base.Pattern(1, 'B')}};
    ParallelsExpandingImage top;
    // Block 1 is stored in both images, so the top's version has to win. Block 0 comes from the
    // base alone, block 3 from the top alone, and the others from neither.
    top.blocks = {{1, top.Pattern(1, 'T')}, {3, top.Pattern(3, 'T')}};
    dir.write("d.hdd/base.hds", base.Bytes());
    dir.write("d.hdd/top.hds", top.Bytes());
    dir.write("d.hdd/DiskDescriptor.xml",
              ParallelsDescriptor(2016, 2, 16, 63,
                                  {{0, 2016, 126, {{kRoot, "top.hds"}, {kBase, "base.hds"}}}},
                                  {{kRoot, kBase}, {kBase, kNone}}));
    Opened opened(dir.path() + "/d.hdd");
    ASSERT_EQ(opened.result, PARALLELSHDD_SUCCESS);
    Tracks tracks = ReadAll(opened.handle);
    ASSERT_EQ(tracks.result, PARALLELSHDD_SUCCESS);
    std::string expected = base.Raw();
    for (const auto &[block, content] : top.blocks) {
        expected.replace(block * 126 * 512, content.size(), content);
    }
    EXPECT_TRUE(tracks.data == expected);
    for (size_t t = 0; t < tracks.allocated.size(); t++) {
        // Tracks 0 to 3, 6 and 7 are allocated. Unlike a plain base, an expanding one has holes of
        // its own, and a track missing from both images must be reported as such.
        EXPECT_EQ(tracks.allocated[t], t / 2 <= 1 || t / 2 == 3) << t;
    }
    EXPECT_EQ(opened.handle->sizeOnDisk, base.Bytes().size() + top.Bytes().size());
}

// A padded snapshot whose image and parent are each split over two files reads the same
// through the import's track reader and through the disk library.
TEST(ParallelsHddBundle, APaddedSplitSnapshotReadsAlikeThroughBothReaders)
{
    // The split lies at 504 = 8 * 63, a track boundary, but the padding of 10 shifts it: track 7
    // covers image sectors 451 to 513 and so needs both files. The end at 1512 leaves room for the
    // 1008 sectors of the disk behind the padding.
    const uint32 padding = 10, split = 504, end = 1512;
    // One file of an image: the storage's blocks of 126 sectors, the listed ones stored.
    auto file = [](uint32 sectors, std::map<uint32, char> stored) {
        ParallelsExpandingImage image;
        // 504 sectors give 4 entries and 1008 give 8. Block numbers count from the start of each
        // file, not of the image.
        image.bitmapEntries = sectors / 126;
        image.totalSectors = sectors;
        for (const auto &[block, tag] : stored) {
            image.blocks[block] = image.Pattern(block, tag);
        }
        return image;
    };
    ParallelsExpandingImage base0 = file(split, {{0, 'a'}, {1, 'a'}, {2, 'a'}, {3, 'a'}});
    // Block 1 of this file is image sectors 630 to 755. Blocks 2 to 4 are holes within the disk,
    // while block 5, from sector 1134, lies past the disk's last image sector, 1017.
    ParallelsExpandingImage base1 = file(end - split, {{0, 'b'}, {1, 'b'}, {5, 'b'}});
    // The top holds the block the disk's first sectors cross into, the one before the split
    // (the padded track reads across it) and one behind the split.
    ParallelsExpandingImage top0 = file(split, {{0, 'T'}, {3, 'T'}});
    ParallelsExpandingImage top1 = file(end - split, {{1, 'U'}});
    TempDir dir;
    dir.write("d.hdd/base.0.hds", base0.Bytes());
    dir.write("d.hdd/base.1.hds", base1.Bytes());
    dir.write("d.hdd/top.0.hds", top0.Bytes());
    dir.write("d.hdd/top.1.hds", top1.Bytes());
    dir.write(
        "d.hdd/DiskDescriptor.xml",
        ParallelsDescriptor(end, 1, 16, 63,
                            {{0, split, 126, {{kRoot, "top.0.hds"}, {kBase, "base.0.hds"}}},
                             {split, end, 126, {{kRoot, "top.1.hds"}, {kBase, "base.1.hds"}}}},
                            {{kRoot, kBase}, {kBase, kNone}},
                            "  <Padding>" + std::to_string(padding) + "</Padding>\n"));
    // The image's sectors, the top over its parent; the disk starts a padding into them.
    std::string image = base0.Raw() + base1.Raw();
    std::string top = top0.Raw() + top1.Raw();
    for (size_t s = 0; s < end; s++) {
        // The second file's blocks are counted from the split: sector 700 is block (700 - 504) /
        // 126 = 1, which top1 stores, so the top's sector replaces the parent's.
        bool stored = s < split ? top0.blocks.count(s / 126) : top1.blocks.count((s - split) / 126);
        if (stored) {
            image.replace(s * 512, 512, top, s * 512, 512);
        }
    }

    Opened opened(dir.path() + "/d.hdd");
    ASSERT_EQ(opened.result, PARALLELSHDD_SUCCESS);
    Tracks tracks = ReadAll(opened.handle);
    ASSERT_EQ(tracks.result, PARALLELSHDD_SUCCESS);
    // The geometry sets the size: 1 * 16 * 63 = 1008 sectors, although the extents hold 1512.
    ASSERT_EQ(tracks.data.size(), 1008u * 512);
    // Disk sector 0 is image sector 10, so the comparison starts at byte 5120.
    EXPECT_TRUE(tracks.data == image.substr(padding * 512, tracks.data.size()));

    ASSERT_TRUE(DiskLib_Init());
    DiskHandle disk = NULL;
    // The disk library is given the top's first image file, not the bundle folder, and asked to
    // open the parents too. The track reader's handle is still open, so both readers have the same
    // files open at once.
    ASSERT_EQ(DiskLib_Open(dir.file("d.hdd/top.0.hds").c_str(),
                           DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_PARENTS, NULL, &disk),
              0u);
    // Filled with a byte that shows up in the comparison if the read leaves part of the buffer
    // untouched.
    std::string read(tracks.data.size(), 'x');
    EXPECT_EQ(DiskLib_Read(disk, 0, read.size() / 512, &read[0], NULL, NULL), 0u);
    // The disk has to be closed before the library is shut down.
    DiskLib_Close(disk);
    DiskLib_Exit();
    EXPECT_TRUE(read == tracks.data);
}
