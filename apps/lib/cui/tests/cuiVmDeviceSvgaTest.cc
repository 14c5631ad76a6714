// The display device: video memory the settings need, resolution bounds and texts, and its
// configuration node read and written over a VM tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuiDeviceMgr.h"
#include "cuiError.h"
#include "cuiTestDb.h"
#include "cuiTestDlgMgr.h"
#include "cuiText.h"
#include "logCapture.h"
#include "unicode.h"
#include "vmdeviceSvga.h"

// After the project headers, whose MIN and MAX it would otherwise see redefined.
#include "gmorelProperty.h"

namespace {

using cui::vmdevice::SVGA;
using ombrix::test::LogCapture;

// Ends with a slash because Store and the tests append bare key names to it. SetUp writes the
// class word one level higher, at the same path without "/svga/".
const std::string kNode = "/vm/#abc/rux/cfgState/val/dev/#_svga/class/svga/";

// Every test gets its own fixture object and so its own db: keys stored by one test are never seen
// by another, and a test that stores nothing starts with only the class word that SetUp writes.
class CuiVmDeviceSvgaTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        // Names the class before any key below class/svga/ is written or read. A failure here is
        // fatal in SetUp, so the test body is skipped instead of running on an incomplete node.
        ASSERT_EQ(DUDO_S_OK, db.Set("/vm/#abc/rux/cfgState/val/dev/#_svga/class", "svga"));
    }
    // The node's keys as the configuration mapping writes them.
    void Store(const std::vector<std::pair<std::string, std::string>> &keys)
    {
        for (const auto &k : keys) {
            // ASSERT leaves only this helper, not the calling test, which goes on with the keys
            // stored so far. The streamed key name tells which one was refused.
            ASSERT_EQ(DUDO_S_OK, db.Set(kNode + k.first, k.second)) << k.first;
        }
    }
    // Brackets the write in a transaction that has ended before the tests read keys back with
    // db.Get.
    void Save(SVGA &svga)
    {
        db.root->BeginTransaction();
        svga.Save(db.root, kNode.c_str());
        db.root->EndTransaction(true, {}, {});
    }

    ombrix::test::CuiTestDb db;
};

TEST_F(CuiVmDeviceSvgaTest, ANewDisplayDetectsItsSizeForOneMonitorOf2560By1600)
{
    SVGA svga(nullptr);
    EXPECT_TRUE(svga.GetAutoDetect());
    EXPECT_EQ(1u, svga.GetNumDisplays());
    unsigned int width = 0, height = 0;
    svga.GetMaxResolution(&width, &height);
    EXPECT_EQ(2560u, width);
    EXPECT_EQ(1600u, height);
    // Either half may be null for a caller that wants only the other. The call itself is the check
    // here; nothing compares its result.
    svga.GetMaxResolution(nullptr, &height);
    // The field starts at 16 MiB, which is a value of its own and not the computed need: one
    // monitor of 2560 x 1600 needs 4 x 2560 x 1600 = 16384000 bytes.
    EXPECT_EQ(16777216u, svga.GetVRAMSize());
    EXPECT_EQ(0, svga.GetDepth());
    EXPECT_FALSE(svga.GetAccel3D());
    EXPECT_EQ(utf::string("Auto detect"), svga.GetSummary());
    // The monitor count reaches the summary only with auto-detection off, and the noun follows the
    // count.
    svga.SetAutoDetect(false);
    EXPECT_EQ(utf::string("1 monitor"), svga.GetSummary());
    svga.SetNumDisplays(3);
    EXPECT_EQ(utf::string("3 monitors"), svga.GetSummary());
}

// Without 3D the need is 4 bytes x monitors^2 x width x height, because the count multiplies both
// dimensions. Two monitors of 1600 x 1200 give 4 x 4 x 1920000 = 30720000. The result is capped at
// 134217728, and 3D asks for that cap at once, even for the smallest size.
TEST_F(CuiVmDeviceSvgaTest, RequiredVideoMemoryGrowsWithMonitorsAndSizeUpTo128MiB)
{
    // The row of 65536 monitors has a square of exactly 2^32, which is 0 in 32 bits. A product
    // kept in 32 bits would then report that no memory is needed, where the cap is expected.
    const struct {
        unsigned int monitors, width, height;
        bool accel3D;
        unsigned int bytes;
    } cases[] = {
        {1, 640, 480, false, 1228800},
        {2, 1600, 1200, false, 30720000},
        {2, 2560, 1600, false, 65536000},
        // 4 x 16 x 2560 x 1600 is beyond 128 MiB but within 32 bits.
        {4, 2560, 1600, false, 134217728},
        // 4 x 100^2 x 25600 x 19200 wraps 32 bits.
        {100, 25600, 19200, false, 134217728},
        {65536, 640, 480, false, 134217728},
        {1, 640, 480, true, 134217728},
        {2, 1600, 1200, true, 134217728},
        // No monitor: nothing needed, nothing divided.
        {0, 2560, 1600, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.monitors << " x " << c.width << "x" << c.height
                                        << (c.accel3D ? " 3D" : ""));
        // Auto-detection is still on from construction in every row, so the computed need does not
        // depend on it.
        SVGA svga(nullptr);
        svga.SetNumDisplays(c.monitors);
        svga.SetMaxResolution(c.width, c.height);
        svga.SetAccel3D(c.accel3D);
        EXPECT_EQ(c.bytes, svga.GetRequiredVRAMSize());
    }
}

TEST_F(CuiVmDeviceSvgaTest, ResolutionsOutsideTheirBoundsAreRefusedAndNothingIsStored)
{
    // Both bounds are inclusive: 640 to 25600 wide and 480 to 19200 high. The rows take each bound
    // and its nearest neighbour outside, and 4294967295 stands for a negative number turned
    // unsigned.
    const struct {
        unsigned int width, height;
        bool accepted;
    } cases[] = {
        {639, 480, false},   {640, 479, false}, {640, 19201, false},
        {25601, 480, false}, {640, 480, true},  {25600, 19200, true},
        {1024, 768, true},   {0, 0, false},     {4294967295u, 480, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        SVGA svga(nullptr);
        int changes = 0;
        // Connected before the setter runs, so the count covers exactly one call of
        // SetMaxResolution, whether it returns or throws.
        svga.changed.connect([&] { changes++; });
        unsigned int width = 0, height = 0;
        if (c.accepted) {
            svga.SetMaxResolution(c.width, c.height);
        } else {
            try {
                svga.SetMaxResolution(c.width, c.height);
                // Reached only when the setter returns instead of throwing. The failure is not
                // fatal, so the stored size and the signal count of this row are still compared.
                ADD_FAILURE() << "accepted";
            } catch (const cui::Error &e) {
                EXPECT_EQ(cui::Format("Invalid resolution: %u x %u", c.width, c.height),
                          utf::string(e.what()));
            }
        }
        svga.GetMaxResolution(&width, &height);
        // A refused size leaves both halves alone, including the valid one: after 639 x 480 the
        // height is still 1600 and not 480.
        EXPECT_EQ(c.accepted ? c.width : 2560u, width);
        EXPECT_EQ(c.accepted ? c.height : 1600u, height);
        // One signal for both halves; the stored size again is no change.
        EXPECT_EQ(c.accepted && c.width != 2560 ? 1 : 0, changes);
    }
}

TEST_F(CuiVmDeviceSvgaTest, ResolutionTextsParseBothNumbersOrAreRefused)
{
    // A null error marks a text that must be accepted; the blanks around the x are optional. The
    // last row parses well and fails on the bounds instead, so its message is the one the numeric
    // setter gives, while the rows above it are quoted as typed.
    const struct {
        const char *text;
        const char *error;
        unsigned int width, height;
    } cases[] = {
        {"1024 x 768", nullptr, 1024, 768},
        {"1600x1200", nullptr, 1600, 1200},
        {"1024", "Invalid resolution: 1024", 0, 0},
        {"wide x tall", "Invalid resolution: wide x tall", 0, 0},
        {"", "Invalid resolution: ", 0, 0},
        {"100 x 100", "Invalid resolution: 100 x 100", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SVGA svga(nullptr);
        try {
            svga.SetMaxResolution(utf::string(c.text));
            // Runs only when the setter did not throw, so a row that expects an error fails here
            // with its text shown.
            EXPECT_EQ(nullptr, c.error);
            unsigned int width = 0, height = 0;
            svga.GetMaxResolution(&width, &height);
            EXPECT_EQ(c.width, width);
            EXPECT_EQ(c.height, height);
        } catch (const cui::Error &e) {
            // Fatal, because the next line builds a string from this pointer and must not do so
            // with null.
            ASSERT_NE(nullptr, c.error);
            EXPECT_EQ(utf::string(c.error), utf::string(e.what()));
        }
    }
}

// A current size that is not among the six is appended at the end, and the index reports the
// position of the current size in the returned list: 2 for 1024 x 768, and 6, the seventh entry,
// for 2560 x 1600.
TEST_F(CuiVmDeviceSvgaTest, ResolutionChoicesAreTheStandardSixAndAnUnlistedCurrentOne)
{
    const std::vector<utf::string> standard = {"640 x 480",   "800 x 600",   "1024 x 768",
                                               "1280 x 1024", "1280 x 1200", "1600 x 1200"};
    SVGA svga(nullptr);
    svga.SetMaxResolution(1024, 768);
    // Starts at a value that is no position, so an index the call did not write would be noticed.
    int index = -1;
    EXPECT_EQ(standard, svga.GetResolutionChoices(&index));
    EXPECT_EQ(2, index);
    svga.SetMaxResolution(2560, 1600);
    std::vector<utf::string> withCurrent = standard;
    withCurrent.push_back("2560 x 1600");
    EXPECT_EQ(withCurrent, svga.GetResolutionChoices(&index));
    EXPECT_EQ(6, index);
    // The index is optional; the list is the same without it.
    EXPECT_EQ(withCurrent, svga.GetResolutionChoices(nullptr));
}

// The node holds totals over all monitors, in both directions: 2 x 1280 = 2560 and 2 x 1024 =
// 2048. Load divides them by numDisplays again, so a size per monitor survives the round trip only
// if both sides use the same count.
TEST_F(CuiVmDeviceSvgaTest, TwoMonitorsOf1280By1024AreSavedAsTotalsAndLoadBack)
{
    SVGA svga(nullptr);
    svga.SetAutoDetect(false);
    svga.SetDepth(24);
    svga.SetNumDisplays(2);
    svga.SetMaxResolution(1280, 1024);
    // A value that can't be mistaken for the computed one. The saved size is 4 x 2560 x 2048 =
    // 20971520, so the field plays no part in it.
    svga.SetVRAMSize(1);
    Save(svga);
    EXPECT_EQ("24", db.Get(kNode + "depth"));
    // The one depth setting is written under two keys, which have to agree.
    EXPECT_EQ("24", db.Get(kNode + "bpp"));
    EXPECT_EQ("0", db.Get(kNode + "autodetect"));
    EXPECT_EQ("2", db.Get(kNode + "numDisplays"));
    EXPECT_EQ("2560", db.Get(kNode + "maxWidth"));
    EXPECT_EQ("2048", db.Get(kNode + "maxHeight"));
    // The size the settings need, not the field.
    EXPECT_EQ("20971520", db.Get(kNode + "vramSize"));
    EXPECT_EQ("0", db.Get(kNode + "accel3D"));

    SVGA loaded(nullptr);
    loaded.Load(db.root, kNode.c_str());
    unsigned int width = 0, height = 0;
    loaded.GetMaxResolution(&width, &height);
    EXPECT_EQ(1280u, width);
    EXPECT_EQ(1024u, height);
    EXPECT_EQ(2u, loaded.GetNumDisplays());
    EXPECT_EQ(24, loaded.GetDepth());
    EXPECT_FALSE(loaded.GetAutoDetect());
    // Load fills the field from the stored key, so the loaded object has the computed size where
    // the saved one still has 1.
    EXPECT_EQ(20971520u, loaded.GetVRAMSize());
}

TEST_F(CuiVmDeviceSvgaTest, AutoDetectSavesNoVideoMemorySize)
{
    // 4 MiB is neither the initial 16 MiB of the field nor the 128 MiB of 3D, so whichever of
    // these a save wrote would show.
    Store({{"vramSize", "4194304"}});
    SVGA svga(nullptr);
    svga.SetAccel3D(true);
    Save(svga);
    EXPECT_EQ("1", db.Get(kNode + "autodetect"));
    EXPECT_EQ("1", db.Get(kNode + "accel3D"));
    // Not written: the stored size stays, though 3D would need 128 MiB.
    EXPECT_EQ("4194304", db.Get(kNode + "vramSize"));
}

// The totals of 1200 x 1200 are divided among two monitors, and 600 x 600 lies below the minimum
// of 640 x 480. Load reads depth, auto-detection and monitor count first, then the size, then
// video memory and 3D. The refusal ends it in the middle, and it reports the error itself instead
// of passing it to the caller.
TEST_F(CuiVmDeviceSvgaTest, ANarrowStoredTotalShowsOneDialogAndChangesNothingAfterIt)
{
    // Each value differs from the one a new display has, so every getter below tells whether its
    // key was taken over.
    Store({{"depth", "16"},
           {"autodetect", "0"},
           {"numDisplays", "2"},
           {"maxWidth", "1200"},
           {"maxHeight", "1200"},
           {"vramSize", "4194304"},
           {"accel3D", "1"}});
    // Declared before the manager that keeps a pointer to it, so it is destroyed after both the
    // manager and the display.
    ombrix::test::TestDlgMgr dialogs;
    cui::DeviceMgr mgr(nullptr);
    mgr.SetDlgMgr(&dialogs);
    SVGA svga(&mgr);
    svga.Load(db.root, kNode.c_str());
    // Fatal, since the next lines read the first dialog and need it to exist.
    ASSERT_EQ(1u, dialogs.dialogs().size());
    EXPECT_EQ("error", dialogs.dialog(0).kind);
    EXPECT_EQ(utf::string("Invalid resolution: 600 x 600"), dialogs.dialog(0).text);
    // Loaded before the failing step.
    EXPECT_EQ(16, svga.GetDepth());
    EXPECT_FALSE(svga.GetAutoDetect());
    EXPECT_EQ(2u, svga.GetNumDisplays());
    // Not loaded after it.
    EXPECT_EQ(16777216u, svga.GetVRAMSize());
    EXPECT_FALSE(svga.GetAccel3D());

    // Without a dialog manager the failure is a warning.
    LogCapture log;
    SVGA quiet(nullptr);
    quiet.Load(db.root, kNode.c_str());
    EXPECT_TRUE(log.contains("cui::vmdevice::SVGA::Load failed: Invalid resolution: 600 x 600"))
        << log.text();
}

TEST_F(CuiVmDeviceSvgaTest, AStoredZeroMonitorsLoadsAsOneWithAWarning)
{
    // With a count of 0 the totals could not be divided. Taken as one monitor, 1280 x 1024 is the
    // size of that monitor unchanged.
    Store({{"autodetect", "0"},
           {"numDisplays", "0"},
           {"maxWidth", "1280"},
           {"maxHeight", "1024"},
           {"vramSize", "8388608"}});
    LogCapture log;
    SVGA svga(nullptr);
    svga.Load(db.root, kNode.c_str());
    EXPECT_TRUE(log.contains("Display of 0 monitors; using 1")) << log.text();
    // The warning does not end the load: the size and the video memory that come after the count
    // are still read.
    EXPECT_FALSE(log.contains("Load failed")) << log.text();
    EXPECT_EQ(1u, svga.GetNumDisplays());
    unsigned int width = 0;
    svga.GetMaxResolution(&width, nullptr);
    EXPECT_EQ(1280u, width);
    EXPECT_EQ(8388608u, svga.GetVRAMSize());
}

// Only the video memory size comes from the remote object; everything else is set to fixed values.
// Kilobytes become bytes within 32 bits: 8192 gives 8388608, a negative number gives 0, and 2^40
// is held at the largest whole kilobyte, 4194303 x 1024 = 4294966272.
TEST_F(CuiVmDeviceSvgaTest, RemoteLoadSetsTheRemoteDefaultsAndAnOptionalVideoMemorySize)
{
    // Remote objects are wrapped once the library registered its wrapper.
    gmorel::Wrap(nullptr);
    GType card = tessel_qor_vm_device_virtual_machine_video_card_get_type();
    const struct {
        const char *name;
        bool set;
        gint64 kilobytes;
        unsigned int bytes;
    } cases[] = {
        {"unset", false, 0, 16777216},
        {"8 MiB", true, 8192, 8388608},
        {"beyond 32 bits", true, gint64(1) << 40, 0xffffffffu / 1024 * 1024},
        {"negative", true, -5, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so a size set for one row can't reach the next, and "unset"
        // really has none.
        cui::vmdevice::RemoteObject object = cui::NewGObject(card);
        if (c.set) {
            // g_object_set takes variable arguments and reads as many bytes as the property's type
            // has. The value must therefore be a real gint64, as the field is declared, and NULL
            // has to end the list.
            g_object_set(object->gobj(), "videoRamSizeInKB", c.kilobytes, NULL);
        }
        SVGA svga(nullptr);
        // Moves the display away from the remote defaults first, so the checks below see what
        // LoadQOR sets and not what the constructor left.
        svga.SetAutoDetect(false);
        svga.SetMaxResolution(800, 600);
        svga.LoadQOR(object);
        EXPECT_EQ(24, svga.GetDepth());
        EXPECT_TRUE(svga.GetAutoDetect());
        EXPECT_EQ(1u, svga.GetNumDisplays());
        unsigned int width = 0, height = 0;
        svga.GetMaxResolution(&width, &height);
        EXPECT_EQ(2560u, width);
        EXPECT_EQ(1600u, height);
        EXPECT_EQ(c.bytes, svga.GetVRAMSize());
    }
}

TEST_F(CuiVmDeviceSvgaTest, ACloneCopiesEverySetting)
{
    SVGA svga(nullptr);
    svga.SetAutoDetect(false);
    svga.SetDepth(32);
    svga.SetNumDisplays(2);
    svga.SetMaxResolution(1600, 1200);
    // 32 MiB is not what these settings need, which with 3D is 128 MiB, so the clone must have
    // copied the field and not computed it.
    svga.SetVRAMSize(33554432);
    svga.SetAccel3D(true);
    // Clone hands over a raw pointer that the caller owns. The cast to a reference below throws if
    // the copy is of another kind, which fails the test before anything is compared.
    std::unique_ptr<cui::vmdevice::Device> copy(svga.Clone(nullptr));
    SVGA &clone = dynamic_cast<SVGA &>(*copy);
    unsigned int width = 0, height = 0;
    clone.GetMaxResolution(&width, &height);
    EXPECT_EQ(32, clone.GetDepth());
    EXPECT_EQ(2u, clone.GetNumDisplays());
    EXPECT_EQ(1600u, width);
    EXPECT_EQ(1200u, height);
    EXPECT_EQ(33554432u, clone.GetVRAMSize());
    EXPECT_TRUE(clone.GetAccel3D());
    EXPECT_FALSE(clone.GetAutoDetect());
}

}  // namespace
