// The converter of Parallels images as the import driver uses it: the options choose the
// VMDK's kind, the progress is one range, and every failure is an import code.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "diskLib.h"
#include "logCapture.h"
#include "parallelsDisk.h"
#include "parallelsHdd.h"
#include "parallelsImage.h"
#include "scripted.h"
#include "testSupport.h"
#include "vmdkCheck.h"

using namespace ombrix::test;

namespace {

// Reports are kept in arrival order. stopAt is an index into that order, not a percentage: 0
// refuses the first report, and -1 matches no index, so nothing is refused.
struct Seen {
    std::vector<unsigned> percents;
    int stopAt = -1;
};

bool Record(unsigned percent, void *data)
{
    Seen *seen = (Seen *)data;
    seen->percents.push_back(percent);
    // The index of the report just stored is size() - 1, so the push must come before the
    // comparison. With stopAt 0 the first call has size 1, index 0, and returns false, which asks
    // the converter to stop.
    return (int)seen->percents.size() - 1 != seen->stopAt;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class ParallelsDiskTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        // Blocks 0 and 7 are given data and the ones between are left out, so a conversion must
        // also get the holes right. raw holds the same disk written out flat and is what each VMDK
        // is compared with.
        image.blocks = {{0, image.Pattern(0)}, {7, image.Pattern(7)}};
        source = dir.write("vm/disk.hdd", image.Bytes());
        raw = dir.write("disk.raw", image.Raw());
    }
    void TearDown() override { DiskLib_Exit(); }

    TempDir dir;
    ParallelsExpandingImage image;
    std::string source, raw;
};

}  // namespace

TEST_F(ParallelsDiskTest, OptionsChooseTheKindAndOnlyOnePreallocatedFileHalvesTheProgress)
{
    // The first two options pick the createType: preallocation selects flat over sparse, splitting
    // selects the twoGbMaxExtent kinds. Of the four combinations, preallocated and unsplit is the
    // one whose creation takes the first half of the progress range, leaving 50 to 100 to the
    // copy.
    struct Case {
        ImportOptions options;
        const char *createType;
        bool halved;
    } cases[] = {
        {{false, false, false}, "monolithicSparse", false},
        {{true, false, false}, "monolithicFlat", true},
        {{false, true, false}, "twoGbMaxExtentSparse", false},
        {{true, true, false}, "twoGbMaxExtentFlat", false},
    };
    // Hashed before the loop and again after it, to show that four conversions leave the source
    // image's bytes unchanged.
    std::string before = CommandOutput("sha256sum < '" + source + "'");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.createType);
        std::string target = dir.file(std::string(c.createType) + ".vmdk");
        Seen seen;
        ParallelsDisk disk(source);
        ASSERT_EQ(ImportCodeOf([&] {
                      disk.ConvertToVmdk(target, &c.options, IMPORT_ADAPTER_BUSLOGIC, Record,
                                         &seen);
                  }),
                  0);
        EXPECT_EQ(VmdkCompareWithRaw(target, raw), 0);
        EXPECT_EQ(VmdkCreateType(target), c.createType);
        EXPECT_TRUE(VmdkCheckClean(target));
        EXPECT_EQ(VmdkDBValue(target, "virtualHWVersion"), "6");
        EXPECT_EQ(VmdkDBValue(target, "adapterType"), "buslogic");

        ASSERT_FALSE(seen.percents.empty());
        EXPECT_EQ(seen.percents.back(), 100u);
        // The copy's first report (0, or 50 halved) follows the creation's reports.
        unsigned copyStart = c.halved ? 50 : 0;
        auto first = std::find(seen.percents.begin(), seen.percents.end(), copyStart);
        ASSERT_NE(first, seen.percents.end());
        for (auto p = seen.percents.begin(); p != seen.percents.end(); ++p) {
            // When halved, everything ahead of the first 50 must stay at or below 50. A run such
            // as 40, 55, 50 would fail at 55, because it sits before the first 50. In the other
            // cases the limit is simply 100.
            EXPECT_LE(*p, c.halved && p < first ? 50u : 100u);
        }
        if (c.halved) {
            auto copy = std::find_if(seen.percents.rbegin(), seen.percents.rend(),
                                     [](unsigned p) { return p < 50; });
            EXPECT_TRUE(
                std::all_of(seen.percents.rbegin(), copy, [](unsigned p) { return p >= 50; }));
        }
    }
    EXPECT_EQ(CommandOutput("sha256sum < '" + source + "'"), before);
}

TEST_F(ParallelsDiskTest, FailuresBecomeImportCodes)
{
    ImportOptions plain = {false, false, false};
    std::string existing = dir.write("taken.vmdk", "keep me");
    // One way to fail per row: refusal at the first report gives 3, a missing source 9, a target
    // that already exists 6, adapter number 7 gives 2, and an image cut to 70 bytes gives 9 like
    // the missing one.
    struct Case {
        std::string source;
        std::string target;
        int32 adapter;
        int stopAt;
        int32 code;
    } cases[] = {
        {source, dir.file("cancelled.vmdk"), IMPORT_ADAPTER_IDE, 0, 3},
        {dir.file("missing.hdd"), dir.file("m.vmdk"), IMPORT_ADAPTER_IDE, -1, 9},
        {source, existing, IMPORT_ADAPTER_IDE, -1, 6},
        {source, dir.file("adapter.vmdk"), 7, -1, 2},
        {dir.write("bad.hdd", image.Bytes().substr(0, 70)), dir.file("b.vmdk"), IMPORT_ADAPTER_IDE,
         -1, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        Seen seen;
        seen.stopAt = c.stopAt;
        LogCapture log;
        // The constructor stands outside ImportCodeOf, so it must not throw even for a missing or
        // truncated source. The error has to come from ConvertToVmdk.
        ParallelsDisk disk(c.source);
        EXPECT_EQ(
            ImportCodeOf([&] { disk.ConvertToVmdk(c.target, &plain, c.adapter, Record, &seen); }),
            c.code);
        // A failed conversion must leave no target behind. The row whose target existed beforehand
        // is left out here; its content is compared after the loop instead.
        if (c.target != existing) {
            EXPECT_FALSE(Exists(c.target));
        }
        if (c.code != 9) {
            EXPECT_TRUE(log.contains("ParallelsDisk::ConvertToVmdk: conversion process returned "));
        }
    }
    EXPECT_EQ(CommandOutput("cat '" + existing + "'"), "keep me");
}

TEST_F(ParallelsDiskTest, SizesOfABundleCountEveryFileOfTheChain)
{
    ParallelsExpandingImage top;
    // The snapshot holds block 3, which the base lacks, so the merged disk must show blocks 0 and
    // 7 from the base and block 3 from the top.
    top.blocks = {{3, top.Pattern(3, 't')}};
    const char *base = "{11111111-2222-3333-4444-555555555555}";
    dir.write("b.hdd/base.hds", image.Bytes());
    dir.write("b.hdd/top.hds", top.Bytes());
    dir.write("b.hdd/DiskDescriptor.xml",
              ParallelsDescriptor(
                  2016, 2, 16, 63,
                  {{0, 2016, 126, {{PARALLELSHDD_ROOT_GUID, "top.hds"}, {base, "base.hds"}}}},
                  {{PARALLELSHDD_ROOT_GUID, base}, {base, PARALLELSHDD_NO_PARENT_GUID}}));
    ParallelsDisk disk(dir.file("b.hdd"));
    uint64 capacity = 0, footprint = 0;
    disk.GetDiskSizes(&capacity, &footprint);
    // The capacity is that of the one disk, 2016 sectors or 1032192 bytes, and is not added up
    // along the chain. The footprint is the sum of both image files.
    EXPECT_EQ(capacity, 2016u * 512);
    EXPECT_EQ(footprint, image.Bytes().size() + top.Bytes().size());
    // Either result may be declined with NULL, and the call must still return normally.
    disk.GetDiskSizes(NULL, NULL);

    // The snapshot shows its parent's data where it holds none.
    std::string expected = image.Raw();
    // Block 3 starts at sector 3 * 126 = 378, byte 193536. The same number of bytes is taken out
    // as put in, so the later blocks keep their offsets.
    expected.replace(3 * 126 * 512, top.blocks[3].size(), top.blocks[3]);
    std::string raw = dir.write("b.raw", expected);
    ImportOptions options = {false, false, false};
    std::string target = dir.file("b.vmdk");
    disk.ConvertToVmdk(target, &options, IMPORT_ADAPTER_IDE, NULL, NULL);
    EXPECT_EQ(VmdkCompareWithRaw(target, raw), 0);

    LogCapture log;
    ParallelsDisk missing(dir.file("none.hdd"));
    EXPECT_EQ(ImportCodeOf([&] { missing.GetDiskSizes(&capacity, &footprint); }), 9);
    EXPECT_TRUE(log.contains("Unable to get size for " + dir.file("none.hdd") + "\n"));
}
