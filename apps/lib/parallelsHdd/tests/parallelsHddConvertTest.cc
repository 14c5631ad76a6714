// Parallels images converted into VMDKs, checked by the disk-image tool against the raw
// disk the image describes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "diskLib.h"
#include "logCapture.h"
#include "parallelsHdd.h"
#include "parallelsImage.h"
#include "testSupport.h"
#include "vmdkCheck.h"

using namespace ombrix::test;

namespace {

// Ties the handle to a scope, so it is closed even when a failed ASSERT leaves the function early.
// The handle starts as NULL, which is what the destructor passes on if the open sets nothing.
struct Opened {
    ParallelsHddHandle *handle = NULL;
    ParallelsHddResult result;
    explicit Opened(const std::string &path) { result = ParallelsHdd_Open(path.c_str(), &handle); }
    ~Opened() { ParallelsHdd_Close(handle); }
};

// What Record and a test share during one conversion: the test sets stopAt and onReport beforehand
// and reads seen afterwards.
struct Reports {
    std::vector<ParallelsHddProgress> seen;
    int stopAt = -1;  // index of the report answered with FALSE
    std::function<void(const ParallelsHddProgress &)> onReport;
};

// The progress callback. It stores a copy of the report before running the hook, so the hook
// already finds the current report at the back of seen.
Bool Record(void *data, const ParallelsHddProgress *p)
{
    Reports *r = (Reports *)data;
    r->seen.push_back(*p);
    if (r->onReport) {
        r->onReport(*p);
    }
    // The index of the report just stored is size - 1, so stopAt = 0 answers the first one with
    // FALSE. The default of -1 matches no index and lets the conversion run through. The cast
    // keeps the comparison signed.
    return (int)r->seen.size() - 1 != r->stopAt;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Each sector starts with its own number, so a sector copied to the wrong place shows up in a
// comparison. The filler alone would not do, as s * 13 + 1 in one byte repeats after 256 sectors.
// No sector is all zeros.
std::string PlainBytes(size_t sectors)
{
    std::string bytes;
    for (size_t s = 0; s < sectors; s++) {
        std::string sector = "plain " + std::to_string(s);
        sector.resize(512, (char)(s * 13 + 1));
        bytes += sector;
    }
    return bytes;
}

class ParallelsHddConvertTest : public testing::Test {
protected:
    // A failed ASSERT here makes the test framework skip the test body, so no conversion runs
    // without the disk library.
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    // Opens the source for just one conversion; it is closed again after the result has been
    // computed. The open is checked with EXPECT because ASSERT needs a function returning void.
    // Without reports, both the callback and its data are NULL.
    ParallelsHddResult Convert(const std::string &source, const std::string &target,
                               ParallelsHddConvertParams params, Reports *reports = NULL)
    {
        Opened opened(source);
        EXPECT_EQ(opened.result, PARALLELSHDD_SUCCESS);
        return ParallelsHddConvert(opened.handle, target.c_str(), &params,
                                   reports != NULL ? Record : NULL, reports);
    }

    TempDir dir;
};

}  // namespace

TEST_F(ParallelsHddConvertTest, EveryTargetKindHoldsTheImageAndOnlyItsStoredTracks)
{
    ParallelsExpandingImage image;  // blocks of two tracks
    image.blocks = {{5, image.Pattern(5)}};
    std::string source = dir.write("one-block.hdd", image.Bytes());
    std::string raw = dir.write("one-block.raw", image.Raw());
    struct Case {
        uint32 targetType;
        const char *createType;
        bool growable;
    } cases[] = {
        {PARALLELSHDD_TARGET_GROWABLE, "monolithicSparse", true},
        {PARALLELSHDD_TARGET_PREALLOCATED, "monolithicFlat", false},
        {PARALLELSHDD_TARGET_GROWABLE_SPLIT, "twoGbMaxExtentSparse", true},
        {PARALLELSHDD_TARGET_PREALLOCATED_SPLIT, "twoGbMaxExtentFlat", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.createType);
        std::string target = dir.file(std::string(c.createType) + ".vmdk");
        ASSERT_EQ(Convert(source, target, {c.targetType, PARALLELSHDD_ADAPTER_LSILOGIC, 0, FALSE}),
                  PARALLELSHDD_SUCCESS);
        EXPECT_EQ(VmdkCompareWithRaw(target, raw), 0);
        EXPECT_EQ(VmdkCreateType(target), c.createType);
        EXPECT_TRUE(VmdkCheckClean(target));
        EXPECT_EQ(VmdkDBValue(target, "adapterType"), "lsilogic");
        if (c.growable) {
            // Grains of 64 KiB around block 5 (sectors 630 to 755) and nothing else.
            uint64 first = 630 * 512 / 65536 * 65536, end = (756 * 512 + 65535) / 65536 * 65536;
            for (const auto &[start, length] : VmdkDataRanges(target)) {
                EXPECT_GE(start, first);
                EXPECT_LE(start + length, end);
            }
            // With no ranges at all the loop above would check nothing and pass.
            EXPECT_FALSE(VmdkDataRanges(target).empty());
        }
    }
}

TEST_F(ParallelsHddConvertTest, SectorsPastTheLastWholeTrackAreCopiedToo)
{
    // Two whole cylinders and two sectors more: the last two would hold a GPT's backup.
    std::string bytes = PlainBytes(2018);
    std::string source = dir.write("plain.hdd", bytes);
    std::string raw = dir.write("plain.raw", bytes);
    std::string target = dir.file("plain.vmdk");
    ASSERT_EQ(Convert(source, target, {PARALLELSHDD_TARGET_GROWABLE, 0, 0, FALSE}),
              PARALLELSHDD_SUCCESS);
    // The virtual size must be 2018 * 512 = 1033216 bytes; rounding down to whole cylinders of
    // 1008 sectors would give 2016 sectors.
    EXPECT_EQ(CommandOutput("qemu-img info --output=json '" + target +
                            "' | grep -o '\"virtual-size\": [0-9]*' | head -1"),
              "\"virtual-size\": " + std::to_string(2018 * 512));
    EXPECT_EQ(VmdkCompareWithRaw(target, raw), 0);
}

TEST_F(ParallelsHddConvertTest, ParametersRecordTheChosenVersionAndGeometry)
{
    std::string source = dir.write("p.hdd", PlainBytes(2016));
    struct Case {
        uint32 hwVersion;
        Bool setGeometry;
        const char *version;
    } cases[] = {{0, FALSE, ""}, {1, FALSE, "3"}, {2, TRUE, "4"}, {3, FALSE, "6"}, {8, TRUE, "7"}};
    for (const Case &c : cases) {
        // Every case needs a target name of its own, since a conversion onto an existing file is
        // refused.
        std::string target = dir.file("v" + std::to_string(c.hwVersion) + ".vmdk");
        ASSERT_EQ(Convert(source, target, {0, 0, c.hwVersion, c.setGeometry}),
                  PARALLELSHDD_SUCCESS);
        EXPECT_EQ(VmdkDBValue(target, "virtualHWVersion"), c.version) << c.hwVersion;
        if (c.setGeometry) {
            // 2016 sectors / (16 heads * 63 sectors) = 2 cylinders. The geometry entries are
            // looked at just for the cases that ask for them.
            EXPECT_EQ(VmdkDBValue(target, "geometry.cylinders"), "2");
            EXPECT_EQ(VmdkDBValue(target, "geometry.heads"), "16");
            EXPECT_EQ(VmdkDBValue(target, "geometry.sectors"), "63");
        }
    }
}

TEST_F(ParallelsHddConvertTest, ProgressRunsThroughBothPhasesAndACancelDeletesTheDisk)
{
    std::string source = dir.write("p.hdd", PlainBytes(2016 * 3));
    Reports all;
    std::string target = dir.file("all.vmdk");
    ASSERT_EQ(Convert(source, target, {PARALLELSHDD_TARGET_PREALLOCATED, 0, 0, FALSE}, &all),
              PARALLELSHDD_SUCCESS);
    ASSERT_FALSE(all.seen.empty());
    size_t copyStart = 0;
    // The number of creation reports is not fixed, so the start of the copy is searched for. It
    // may be index 0.
    while (copyStart < all.seen.size() && all.seen[copyStart].phase == PARALLELSHDD_PHASE_CREATE) {
        copyStart++;
    }
    // Stops the test before copyStart is used as an index if no copy report came.
    ASSERT_LT(copyStart, all.seen.size());
    EXPECT_EQ(all.seen[copyStart].percent, 0u);
    EXPECT_EQ(all.seen.back().phase, (uint32)PARALLELSHDD_PHASE_COPY);
    EXPECT_EQ(all.seen.back().percent, 100u);
    for (size_t i = copyStart + 1; i < all.seen.size(); i++) {
        EXPECT_EQ(all.seen[i].phase, (uint32)PARALLELSHDD_PHASE_COPY);
        EXPECT_GE(all.seen[i].percent, all.seen[i - 1].percent);
        EXPECT_LE(all.seen[i].percent, 100u);
    }

    Reports cancel;
    // This relies on the second run sending as many creation reports as the first, which is why
    // source and parameters are the same.
    cancel.stopAt = (int)copyStart;  // the first report of the copy
    std::string cancelled = dir.file("cancelled.vmdk");
    EXPECT_EQ(Convert(source, cancelled, {PARALLELSHDD_TARGET_PREALLOCATED, 0, 0, FALSE}, &cancel),
              PARALLELSHDD_CANCELLED);
    EXPECT_FALSE(Exists(cancelled));
    // A preallocated disk keeps its sectors in a separate "-flat" file beside the descriptor, so
    // both have to be gone.
    EXPECT_FALSE(Exists(dir.file("cancelled-flat.vmdk")));
}

TEST_F(ParallelsHddConvertTest, AWriteFailureNamesTheTrackAndDeletesTheDisk)
{
    // Each track of a plain image lands in the grains after it; a file-size limit set when the
    // copy begins leaves room for exactly the grains of tracks 0 to 82 (cylinder 5, head 2).
    std::string source = dir.write("p.hdd", PlainBytes(2016 * 4));
    std::string target = dir.file("fail.vmdk");
    Reports reports;
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Exceeding the file-size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error instead.
    sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
    reports.onReport = [&](const ParallelsHddProgress &p) {
        if (p.phase == PARALLELSHDD_PHASE_COPY && p.percent == 0) {
            struct stat st;
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            // 41 grains of 128 sectors hold 5248 sectors. Tracks 0 to 82 need 83 * 63 = 5229 of
            // them; track 83 runs up to sector 5291 and no longer fits. It is cylinder 83 / 16 =
            // 5, head 83 % 16 = 3. The hard limit is kept, so the soft one can be raised again.
            rlimit limit = {(rlim_t)st.st_size + 41 * 65536, saved.rlim_max};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    };
    LogCapture log;
    ParallelsHddResult result = Convert(source, target, {0, 0, 0, FALSE}, &reports);
    // The limit applies to the whole process, so it is lifted before the checks write any output,
    // and while the signal is still ignored.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);
    EXPECT_EQ(result, PARALLELSHDD_TARGET_WRITE_FAILED);
    EXPECT_TRUE(
        log.contains("ParallelsHddConvert: Failed to write 63 sectors for cylinder 5, head "
                     "3 into '" +
                     target + "' : "))
        << log.text();
    EXPECT_FALSE(Exists(target));
}

TEST_F(ParallelsHddConvertTest, RefusalsLeaveEverythingInPlace)
{
    std::string source = dir.write("p.hdd", PlainBytes(2016));
    std::string existing = dir.write("existing.vmdk", "someone else's file");
    LogCapture log;
    EXPECT_EQ(Convert(source, existing, {0, 0, 0, FALSE}), PARALLELSHDD_CREATE_FAILED);
    EXPECT_EQ(CommandOutput("cat '" + existing + "'"), "someone else's file");
    EXPECT_TRUE(log.contains("ParallelsHddCreateTargetVMDK: Failed to create '" + existing + "'"));

    struct Case {
        ParallelsHddConvertParams params;
        const char *line;
    } cases[] = {
        {{4, 0, 0, FALSE}, "ParallelsHddConvertCreateParams: Invalid target disk type 4\n"},
        {{0, 3, 0, FALSE}, "ParallelsHddConvertCreateParams: Invalid target adapter type 3\n"},
    };
    for (const Case &c : cases) {
        // Both cases can share one name because a refused conversion leaves no file behind.
        std::string target = dir.file("refused.vmdk");
        EXPECT_EQ(Convert(source, target, c.params), PARALLELSHDD_INVALID_ARGS);
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_FALSE(Exists(target));
    }
    Opened opened(source);
    // All zeros is a set of parameters the tests above convert with, so the two refusals below
    // come from the null target and the null handle.
    ParallelsHddConvertParams params = {};
    EXPECT_EQ(ParallelsHddConvert(opened.handle, NULL, &params, NULL, NULL),
              PARALLELSHDD_INVALID_ARGS);
    EXPECT_EQ(ParallelsHddConvert(NULL, dir.file("x.vmdk").c_str(), &params, NULL, NULL),
              PARALLELSHDD_INVALID_ARGS);
}
