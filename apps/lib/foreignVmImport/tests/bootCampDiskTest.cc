// The Boot Camp converter against the cloning tool's stand-in, which streams a fixture disk
// and follows a script of faults.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bootCampDisk.h"
#include "diskLib.h"
#include "logCapture.h"
#include "scripted.h"
#include "testSupport.h"
#include "vmdkCheck.h"

using namespace ombrix::test;

namespace {

struct Answers {
    int stopAt = 0;  // the call (from 1) answered false; 0 none
    std::vector<unsigned> percents;
};

bool Answer(unsigned percent, void *data)
{
    Answers *a = (Answers *)data;
    a->percents.push_back(percent);
    return (int)a->percents.size() != a->stopAt;
}

class BootCampDiskTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        info.pathCloneBootCamp = CLONE_BOOTCAMP_PEER;
        std::string bytes;
        for (int s = 0; s < 300; s++) {  // five chunks of 64 sectors, the last one short
            std::string sector = "partition sector " + std::to_string(s);
            sector.resize(512, (char)(s % 251 + 1));
            bytes += sector;
        }
        source = dir.write("bootcamp.vmdk", bytes);
        replies = dir.file("replies");
    }
    void TearDown() override { DiskLib_Exit(); }

    // Runs a clone with the script; returns the import code.
    int32 Clone(const char *script, const std::string &target, Answers *answers = NULL,
                ImportOptions options = {false, false, false})
    {
        RunTool("rm -f '" + replies + "' '" + replies + ".lock'");
        ScopedEnv env("OMBRIX_BOOTCAMP_SCRIPT", script);
        ScopedEnv log("OMBRIX_BOOTCAMP_REPLIES", replies.c_str());
        ImportUnderWay underWay(NULL, &info);
        BootCampDisk disk(source);
        return ImportCodeOf([&] {
            disk.ConvertToVmdk(target, &options, IMPORT_ADAPTER_LSILOGIC,
                               answers != NULL ? Answer : NULL, answers);
        });
    }
    // The answers the tool read, once it has ended (it holds the lock while it runs).
    std::string Replies()
    {
        int lock = open((replies + ".lock").c_str(), O_RDONLY);
        if (lock >= 0) {
            flock(lock, LOCK_EX);
            close(lock);
        }
        return CommandOutput("cat '" + replies + "' | tr '\\n' ' '");
    }

    TempDir dir;
    ImportSupportInfo info = {};
    std::string source, replies;
};

}  // namespace

TEST_F(BootCampDiskTest, ThePartitionArrivesInAVmdkOfTheChosenKind)
{
    struct Case {
        ImportOptions options;
        const char *createType;
    } cases[] = {
        {{false, false, false}, "monolithicSparse"},
        {{true, false, false}, "monolithicSparse"},
        {{true, true, false}, "twoGbMaxExtentSparse"},
    };
    for (const Case &c : cases) {
        std::string target = dir.file(std::string("bc-") + c.createType +
                                      (c.options.preallocateDisk ? "-p" : "") + ".vmdk");
        Answers answers;
        ASSERT_EQ(Clone("", target, &answers, c.options), 0);
        EXPECT_EQ(VmdkCompareWithRaw(target, source), 0);
        EXPECT_EQ(VmdkCreateType(target), c.createType);
        EXPECT_TRUE(VmdkCheckClean(target));
        EXPECT_EQ(Replies(), "header:0 chunk:0 chunk:0 chunk:0 chunk:0 chunk:0 ");
        EXPECT_EQ(answers.percents, (std::vector<unsigned>{21, 42, 64, 85, 100}));
    }
}

TEST_F(BootCampDiskTest, EveryAnswerOfTheToolHasItsOutcome)
{
    struct Case {
        const char *script;
        int stopAt;
        int32 code;
        const char *replies;
        const char *line;
    } cases[] = {
        {"endAfterHeader", 0, 0, "header:0 ", NULL},
        {"breakAtEnd", 0, 0, "header:0 chunk:0 chunk:0 chunk:0 chunk:0 chunk:0 ", NULL},
        {"zeroCountAt=2", 0, 0, "header:0 chunk:0 chunk:0 ", NULL},
        {"", 3, 3, "header:0 chunk:0 chunk:0 chunk:1 ", NULL},
        {"headerStatus=8", 0, 11, "header:1 ", "ConvertToVmdk: err creating vmdk: "},
        {"breakAfter=2", 0, 22, "header:0 chunk:0 chunk:0 ",
         "ConvertToVmdk: i/o error from  helper. Cap=300, Xferred=128, last xfer=64\n"},
        {"version=1.1", 0, 22, "",
         "VerifyAppProtocol: Helper protocol mismatch: app at 1.00, helper at 1.10\n"},
        {"version=0.9", 0, 22, "", "app at 1.00, helper at 0.90\n"},
        {"version=nan", 0, 22, "", "app at 1.00, helper at nan\n"},
        {"closeBeforeVersion", 0, 22, "",
         "VerifyAppProtocol: unable to establish communication with privileged helper tool\n"},
        // Chunks and buffers the tool may not send: checked before any data is read.
        {"oversize", 0, 22, "header:0 chunk:1 ", "ConvertToVmdk: i/o error from  helper"},
        {"hugeCount", 0, 22, "header:0 chunk:1 ", "ConvertToVmdk: i/o error from  helper"},
        {"pastCapacity", 0, 22, "header:0 chunk:1 ", "ConvertToVmdk: i/o error from  helper"},
        {"bufferSize=0", 0, 22, "header:1 ", "ConvertToVmdk: i/o error from  helper\n"},
        {"bufferSize=4294967295", 0, 22, "header:1 ", "ConvertToVmdk: i/o error from  helper\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        std::string target = dir.file("t" + std::to_string(n++) + ".vmdk");
        Answers answers;
        answers.stopAt = c.stopAt;
        LogCapture log;
        EXPECT_EQ(Clone(c.script, target, &answers), c.code);
        EXPECT_EQ(Replies(), c.replies);
        if (c.line != NULL) {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        }
    }
    // The end record right after the header leaves an empty disk of the whole size.
    std::string empty = dir.write("empty.raw", std::string(300 * 512, '\0'));
    EXPECT_EQ(VmdkCompareWithRaw(dir.file("t0.vmdk"), empty), 0);
}

TEST_F(BootCampDiskTest, ADiskThatCannotBeCreatedStopsTheTool)
{
    LogCapture log;
    EXPECT_EQ(Clone("", dir.file("no/such/folder/x.vmdk")), 11);
    EXPECT_EQ(Replies(), "header:1 ");
    EXPECT_TRUE(log.contains("ConvertToVmdk: err creating vmdk: "));
}

TEST_F(BootCampDiskTest, AChunkCapacityOfZeroReportsTheWholeCopy)
{
    Answers answers;
    EXPECT_EQ(Clone("capacityZero", dir.file("z.vmdk"), &answers), 0);
    EXPECT_EQ(answers.percents, (std::vector<unsigned>(5, 100)));
}

TEST_F(BootCampDiskTest, SizesAreMeasuredOnce)
{
    RunTool("truncate -s 512000000 '" + source + "'");
    BootCampDisk disk(source);
    uint64 capacity = 0, footprint = 0;
    {
        ScopedEnv env("OMBRIX_BOOTCAMP_SCRIPT", "capacityStatus=8");
        ImportUnderWay underWay(NULL, &info);
        LogCapture log;
        EXPECT_EQ(ImportCodeOf([&] { disk.GetDiskSizes(&capacity, &footprint); }), 9);
        EXPECT_TRUE(log.contains("DetermineDiskSizes: error from helper:  "));
    }
    {
        ImportUnderWay underWay(NULL, &info);
        disk.GetDiskSizes(&capacity, &footprint);
    }
    EXPECT_EQ(capacity, 512000000u);
    EXPECT_EQ(footprint, 512000000u);
    ImportSupportInfo noTool = {};
    noTool.pathCloneBootCamp = dir.file("no-tool");
    ImportUnderWay underWay(NULL, &noTool);
    capacity = 0;
    disk.GetDiskSizes(&capacity, NULL);
    EXPECT_EQ(capacity, 512000000u);

    LogCapture log;
    BootCampDisk other(source);
    EXPECT_EQ(ImportCodeOf([&] { other.GetDiskSizes(NULL, NULL); }), 22);
    EXPECT_TRUE(
        log.contains("StartPrivilegedHelper: cloneBootCamp tool failed to start, result is "));
}
