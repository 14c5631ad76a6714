/*
 * Exercises screen images and memory pages on real files in temporary VM bundles. MakePng builds
 * an image with known pixels, WriteCheckpoint stores it through Dumper, and the tests fetch it
 * back as raw bytes, as a list of screens or as a screenshot entry, with IsOurPng decoding the
 * PNGs. For the suspended cases the checkpoint must lie where kSuspended says the configuration
 * will look. The last test uses memory files alone.
 */
#include <png.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLib.h"
#include "dumper.h"
#include "file.h"
#include "snapshotScreen.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::ReadFile;
using snaptest::InfoGuard;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

// A w x h RGB image whose pixel (x, y) is (x, y, seed), encoded by libpng.
std::string MakePng(int w, int h, int seed)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8> pixels(w * h * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // Three bytes per pixel and no row padding: in an image 40 wide, pixel (1, 2) starts
            // at byte (2 * 40 + 1) * 3 = 243. The casts wrap at 256, so larger images would repeat
            // values.
            uint8 *p = &pixels[(y * w + x) * 3];
            p[0] = (uint8)x;
            p[1] = (uint8)y;
            p[2] = (uint8)seed;
        }
    }
    // With a NULL buffer libpng only computes the size needed. The second call fills the buffer
    // and sets size to the bytes written, hence the final resize.
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, NULL, &size, 0, pixels.data(), 0, NULL));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, &out[0], &size, 0, pixels.data(), 0, NULL));
    out.resize(size);
    return out;
}

// Decodes with libpng and checks the pattern of MakePng.
bool IsOurPng(const std::string &bytes, int w, int h, int seed)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return false;
    }
    // Has to be set between the two read calls: the first stores the file's own format in image,
    // and both PNG_IMAGE_SIZE and the second call go by the value found there.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, NULL, pixels.data(), 0, NULL) || (int)image.width != w ||
        (int)image.height != h) {
        return false;
    }
    // Only the last pixel is compared, as it holds the largest x and y. For 40 x 30 with seed 7 it
    // starts at byte (29 * 40 + 39) * 3 = 3597 and must read 39, 29, 7. The size test above must
    // pass first, because the index comes from the caller's w and h while the buffer follows the
    // decoded image.
    const uint8 *last = &pixels[((h - 1) * w + (w - 1)) * 3];
    return last[0] == w - 1 && last[1] == h - 1 && last[2] == seed;
}

// displayId and x reach the file only in the multi-screen form; y is then written as 0.
struct Screen {
    std::string png;
    uint16 displayId;
    int32 x;
};

// A checkpoint whose screen group holds the given screens; withCount writes the multi-screen
// form, withGroup false leaves the group out.
void WriteCheckpoint(const std::string &path, const std::vector<Screen> &screens, bool withCount,
                     bool withGroup = true)
{
    Dumper *d = Dumper_Create(NULL, NULL);
    // A failed ASSERT returns from this helper alone, so the calling test still runs on.
    ASSERT_TRUE(Dumper_BeginSave(d, 1, path.c_str(), FALSE, 0));
    ASSERT_TRUE(Dumper_BeginGroup(d, withGroup ? "MKSRUX" : "Other"));
    if (withCount) {
        int32 n = (int32)screens.size();
        ASSERT_TRUE(Dumper_WriteItem(d, "checkpoint.mks.numScreenshots", -1, -1, &n, 4));
    }
    for (size_t i = 0; i < screens.size(); i++) {
        const Screen &s = screens[i];
        // The first image has its own name and index -1; the others share a name and count from 1,
        // so three screens give imageData, screenshot 1 and screenshot 2. The topology items below
        // count from 0, where entry 0 describes imageData.
        const char *name = i == 0 ? "imageData" : "checkpoint.mks.screenshot";
        int32 index = i == 0 ? -1 : (int32)i;
        ASSERT_TRUE(Dumper_BeginWriteBlock(d, name, index, -1, s.png.size(), 0));
        ASSERT_EQ(s.png.size(), Dumper_WriteBlock(d, s.png.data(), s.png.size()));
        ASSERT_TRUE(Dumper_EndWriteBlock(d));
        if (withCount) {
            uint16 primary = i == 0;
            int32 y = 0;
            ASSERT_TRUE(Dumper_WriteItem(d, "checkpoint.mks.displayTopology.displayId", i, -1,
                                         &s.displayId, 2));
            ASSERT_TRUE(Dumper_WriteItem(d, "checkpoint.mks.displayTopology.isPrimary", i, -1,
                                         &primary, 2));
            ASSERT_TRUE(
                Dumper_WriteItem(d, "checkpoint.mks.displayTopology.positionX", i, -1, &s.x, 4));
            ASSERT_TRUE(
                Dumper_WriteItem(d, "checkpoint.mks.displayTopology.positionY", i, -1, &y, 4));
        }
    }
    ASSERT_TRUE(Dumper_EndGroup(d));
    ASSERT_TRUE(Dumper_EndSave(d, 1));
    Dumper_Destroy(d);
}

const char kSuspended[] = "checkpoint.vmState = \"vm.vmss\"\n";

TEST(SnapshotScreen, AScreenshotEntryIsAPngMadeFromTheSuspendedScreen)
{
    VMBundle vm;
    vm.writeConfig(kSuspended);
    std::string png = MakePng(40, 30, 7);
    WriteCheckpoint(vm.path("vm.vmss"), {{png, 0, 0}}, false);

    char *data = NULL;
    uint64 size = 0;
    ASSERT_EQ(0u,
              TypeOf(Snapshot_GetSuspendedScreenshot(vm.cfg().c_str(), NULL, NULL, &data, &size)));
    ASSERT_EQ(png.size(), size);
    EXPECT_EQ(0, memcmp(png.data(), data, size));
    free(data);

    int uid = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotScreenshotCreate(vm.cfg().c_str(), NULL, NULL, "shot", "desc", 0,
                                                  &uid)));
    std::string file = vm.path("vm-Screenshot" + std::to_string(uid) + ".png");
    // Compared by decoding, so unlike the bytewise check above this lets the file's encoding
    // differ from the stored PNG.
    EXPECT_TRUE(IsOurPng(ReadFile(file), 40, 30, 7));
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    SnapshotTreeInt *node = SnapshotTreeIntFind(g.info->root, uid);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(SNAPSHOT_TYPE_SCREENSHOT, node->type);
    EXPECT_STREQ("shot", node->displayName);
}

TEST(SnapshotScreen, EveryScreenComesWithItsTopology)
{
    VMBundle vm;
    vm.writeConfig(kSuspended);
    WriteCheckpoint(vm.path("vm.vmss"), {{MakePng(8, 8, 1), 0, 0}, {MakePng(16, 4, 2), 5, 800}},
                    true);
    SnapshotScreenImages images = {};
    ASSERT_EQ(0u, TypeOf(Snapshot_GetSuspendedScreenshotEx(vm.cfg().c_str(), NULL, NULL, &images)));
    ASSERT_EQ(2u, images.count);
    EXPECT_TRUE(IsOurPng(std::string((char *)images.items[0].data, images.items[0].size), 8, 8, 1));
    EXPECT_TRUE(
        IsOurPng(std::string((char *)images.items[1].data, images.items[1].size), 16, 4, 2));
    EXPECT_EQ(1, images.items[0].isPrimary);
    EXPECT_EQ(5, images.items[1].displayId);
    EXPECT_EQ(800, images.items[1].positionX);
    Snapshot_FreeScreenImages(&images);

    // A stored count of 0 is a valid state: the call succeeds with an empty list.
    WriteCheckpoint(vm.path("vm.vmss"), {}, true);
    ASSERT_EQ(0u, TypeOf(Snapshot_GetSuspendedScreenshotEx(vm.cfg().c_str(), NULL, NULL, &images)));
    EXPECT_EQ(0u, images.count);

    // The single-screen form carries no topology, so the lone image must be reported as primary at
    // x 0.
    WriteCheckpoint(vm.path("vm.vmss"), {{MakePng(2, 2, 3), 0, 0}}, false);
    ASSERT_EQ(0u, TypeOf(Snapshot_GetSuspendedScreenshotEx(vm.cfg().c_str(), NULL, NULL, &images)));
    ASSERT_EQ(1u, images.count);
    EXPECT_EQ(1, images.items[0].isPrimary);
    EXPECT_EQ(0, images.items[0].positionX);
    Snapshot_FreeScreenImages(&images);

    Snapshot_SetSingleScreenImage("abc", 3, &images);
    ASSERT_EQ(1u, images.count);
    EXPECT_EQ(3u, images.items[0].size);
    Snapshot_FreeScreenImages(&images);
}

TEST(SnapshotScreen, MissingOrDamagedScreensFailWithoutChangingTheDescriptor)
{
    struct Case {
        const char *what;
        const char *config;
        std::string checkpoint;  // empty: none written
        uint32 expected;
    };
    // Produces the checkpoint bytes that the cases copy into bundles of their own. It outlives
    // those bundles, so their Snapshot_Init and Snapshot_Exit calls run nested inside its pair.
    VMBundle scratch;
    WriteCheckpoint(scratch.path("nogroup.vmss"), {{MakePng(2, 2, 0), 0, 0}}, false, false);
    std::string good = MakePng(2, 2, 0);
    WriteCheckpoint(scratch.path("good.vmss"), {{good, 0, 0}}, false);
    std::string whole = ReadFile(scratch.path("good.vmss"));
    Case cases[] = {
        {"not suspended", "", "", SNAPSHOTERR_INVAL},
        {"no screen group", kSuspended, ReadFile(scratch.path("nogroup.vmss")), SNAPSHOTERR_DUMPER},
        {"truncated", kSuspended, whole.substr(0, whole.size() / 2), SNAPSHOTERR_DUMPER},
        {"garbage", kSuspended, std::string(300, '\x5a'), SNAPSHOTERR_DUMPER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VMBundle vm;
        vm.writeConfig(c.config);
        // With lastUID at 0 the next entry would get UID 1, hence the look for vm-Screenshot1.png
        // below.
        vm.writeDescriptor("snapshot.lastUID = \"0\"\n");
        if (!c.checkpoint.empty()) {
            vm.write("vm.vmss", c.checkpoint);
        }
        std::string before = ReadFile(vm.vmsd());
        int uid = 0;
        EXPECT_EQ(c.expected, TypeOf(SnapshotScreenshotCreate(vm.cfg().c_str(), NULL, NULL, "s",
                                                              NULL, 0, &uid)));
        EXPECT_EQ(before, ReadFile(vm.vmsd()));
        EXPECT_FALSE(File_Exists(vm.path("vm-Screenshot1.png").c_str()));
        if (!c.checkpoint.empty()) {
            EXPECT_EQ(c.checkpoint, ReadFile(vm.path("vm.vmss")));
        }
    }
}

TEST(SnapshotScreen, APoweredOffSnapshotHasNoScreen)
{
    VMBundle vm;
    vm.writeConfig("");
    vm.writeDescriptor(
        "snapshot.numSnapshots = \"1\"\nsnapshot.lastUID = \"1\"\n"
        "snapshot0.uid = \"1\"\nsnapshot0.filename = \"s.vmsn\"\n");
    vm.write("s.vmsn", "x");
    char *data = NULL;
    // Starts at 1 so that the 0 expected below proves the call stored it. A known snapshot without
    // a screen is a success with NULL and 0, while UID 4, absent from the descriptor, is NOTFOUND.
    uint64 size = 1;
    EXPECT_EQ(
        0u, TypeOf(Snapshot_GetSnapshotScreenshot(vm.cfg().c_str(), NULL, NULL, 1, &data, &size)));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, size);
    EXPECT_EQ(SNAPSHOTERR_NOTFOUND, TypeOf(Snapshot_GetSnapshotScreenshot(vm.cfg().c_str(), NULL,
                                                                          NULL, 4, &data, &size)));
}

TEST(SnapshotScreen, MemoryFilesArePagesOfADiskBranchedUnderFreshNames)
{
    VMBundle vm;
    vm.writeConfig("");
    DiskLibHandleInt *handle = NULL;
    char *name = NULL;
    ASSERT_EQ(0u, TypeOf(Snapshot_BranchMainMem(vm.cfg().c_str(), 1 << 20, &handle, &name)));
    EXPECT_EQ(vm.path("mainMem-000000.vmem"), name);
    std::vector<uint8> page(3 * 4096);
    for (size_t i = 0; i < page.size(); i++) {
        // Each page gets its own value, 1, 2 or 3. Written from page 2 on, they land in pages 2, 3
        // and 4 of the memory file.
        page[i] = (uint8)(i / 4096 + 1);
    }
    ASSERT_EQ(0u, TypeOf(Snapshot_WriteMainMem(handle, 2, 3, page.data())));
    char *second = NULL;
    // The handle goes in still open and afterwards serves the new file, so one close below is
    // enough.
    ASSERT_EQ(0u, TypeOf(Snapshot_BranchMainMem(vm.cfg().c_str(), 1 << 20, &handle, &second)));
    EXPECT_EQ(vm.path("mainMem-000001.vmem"), second);
    // The new file is a delta on the old one: the pages read through.
    std::vector<uint8> back(3 * 4096);
    ASSERT_EQ(0u, TypeOf(Snapshot_ReadMainMem(handle, 2, 3, back.data())));
    EXPECT_EQ(page, back);
    ASSERT_EQ(0u, TypeOf(Snapshot_CloseMainMem(handle)));

    ASSERT_EQ(0u, TypeOf(Snapshot_OpenMainMem(vm.cfg().c_str(), name, NULL, &handle)));
    // Cleared so that leftovers of the first read can't satisfy the comparison. name is the first
    // file, opened here without the delta.
    std::fill(back.begin(), back.end(), 0);
    ASSERT_EQ(0u, TypeOf(Snapshot_ReadMainMem(handle, 2, 3, back.data())));
    EXPECT_EQ(page, back);
    ASSERT_EQ(0u, TypeOf(Snapshot_CloseMainMem(handle)));
    // Reads the file with a separate tool once the handle is closed: byte 12288 is page 3 (3 *
    // 4096), the second page written, which is filled with 2.
    std::string bytes = ombrix::test::RunTool("qemu-io -f vmdk -c 'read -P 2 12288 4096' '" +
                                              std::string(name) + "'");
    EXPECT_EQ(std::string::npos, bytes.find("verification failed")) << bytes;
    free(name);
    free(second);
}

}  // namespace
