// Virtual PC disk packages made by the disk-image tool, cloned into VMDKs and compared with
// the tool's own raw conversion of the base drive.
#include <gtest/gtest.h>

#include "diskLib.h"
#include "logCapture.h"
#include "scripted.h"
#include "testSupport.h"
#include "vmdkCheck.h"
#include "vpcDisk.h"

using namespace ombrix::test;

namespace {

// The data behind Answer. No percentage reaches the default threshold, so a test that leaves it
// alone never stops the clone.
struct Stop {
    unsigned at = 1000;  // the first percent at or above which the answer is false
    std::vector<unsigned> seen;
};

bool Answer(unsigned percent, void *data)
{
    Stop *stop = (Stop *)data;
    // Recorded before the decision, so the percentage that caused a stop is the last one in the
    // list.
    stop->seen.push_back(percent);
    return percent < stop->at;
}

class VpcDiskTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    // Also runs after a failed ASSERT in a test body, so the library is closed down before the
    // next test opens it again.
    void TearDown() override { DiskLib_Exit(); }

    // A package whose base drive holds two written ranges; returns the package path.
    std::string Package(const std::string &name, const char *subformat)
    {
        std::string vhd = dir.file(name + "/BaseDrive.vhd");
        // The ranges cover sectors 0 to 139 and 6144 to 6153. Their different patterns, with
        // untouched space between them, make misplaced or missing data show up in the comparison.
        RunTool("mkdir -p '" + dir.file(name) + "' && qemu-img create -q -f vpc -o subformat=" +
                subformat + " '" + vhd + "' 4M && qemu-io -f vpc -c 'write -P 0x5a 0 70k' -c " +
                "'write -P 0xa5 3M 5k' '" + vhd + "' > /dev/null");
        // The reference lies beside the package and not in it; tests find it as the package path
        // plus ".raw".
        RunTool("qemu-img convert -f vpc -O raw '" + vhd + "' '" + dir.file(name + ".raw") + "'");
        return dir.file(name);
    }

    TempDir dir;
};

}  // namespace

// The first option chooses flat over sparse and the second splits the VMDK into extents, as the
// expected create types show.
TEST_F(VpcDiskTest, BaseDrivesCloneEqualInEveryKindAndAlwaysSayIde)
{
    struct Case {
        const char *subformat;
        ImportOptions options;
        const char *createType;
    } cases[] = {
        {"dynamic", {false, true, false}, "twoGbMaxExtentSparse"},
        {"dynamic", {false, false, false}, "monolithicSparse"},
        {"fixed", {true, false, false}, "monolithicFlat"},
        {"fixed", {true, true, false}, "twoGbMaxExtentFlat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.createType);
        // The create type is part of the name, so the cases do not share a package within the one
        // folder.
        std::string package =
            Package(std::string(c.subformat) + c.createType + ".vhdp", c.subformat);
        std::string vhd = package + "/BaseDrive.vhd";
        // Taken before the clone and compared afterwards, since a conversion must not change its
        // source.
        std::string before = RunToolLine("sha256sum < '" + vhd + "'");
        std::string target = dir.file(std::string(c.createType) + ".vmdk");
        VpcDisk disk(package);
        EXPECT_FALSE(disk.HasUndoDisk());
        ASSERT_EQ(ImportCodeOf([&] {
                      disk.ConvertToVmdk(target, &c.options, IMPORT_ADAPTER_LSILOGIC, NULL, NULL);
                  }),
                  0);
        EXPECT_EQ(VmdkCompareWithRaw(target, package + ".raw"), 0);
        EXPECT_EQ(VmdkCreateType(target), c.createType);
        EXPECT_TRUE(VmdkCheckClean(target));
        // The call asks for LSI Logic, yet the descriptor has to say "ide": the requested adapter
        // does not decide it.
        EXPECT_EQ(VmdkDBValue(target, "adapterType"), "ide");
        EXPECT_EQ(RunToolLine("sha256sum < '" + vhd + "'"), before);

        uint64 capacity = 0, footprint = 0;
        disk.GetDiskSizes(&capacity, &footprint);
        // The tool counts a fixed drive's whole data area, the footer's size rounds down to
        // whole cylinders: they agree within one sector.
        uint64 toolSize =
            std::stoull(RunToolLine("qemu-img info --output=json '" + vhd +
                                    "' | sed -n 's/.*\"virtual-size\": \\([0-9]*\\).*/\\1/p'"));
        EXPECT_LE(capacity, toolSize);
        // A dynamic drive gets no allowance, so both sizes have to be equal.
        EXPECT_LE(toolSize - capacity, std::string(c.subformat) == "fixed" ? 512u : 0u);
        // The footprint is the VHD file's length in bytes, not the capacity it shows.
        EXPECT_EQ(std::to_string(footprint), RunToolLine("stat -c %s '" + vhd + "'"));
        // Either result may be left out; this call only has to return.
        disk.GetDiskSizes(NULL, NULL);
    }
}

// An undo drive in the package is reported but not merged: the clone equals the raw copy of the
// base drive alone.
TEST_F(VpcDiskTest, AnUndoDiskIsOnlyDetected)
{
    std::string package = Package("undo.vhdp", "dynamic");
    // Filler is enough here, as detection does not depend on valid contents.
    dir.write("undo.vhdp/UndoDrive1.vud", std::string(4096, 'u'));
    VpcDisk disk(package);
    EXPECT_TRUE(disk.HasUndoDisk());
    ImportOptions options = {false, false, false};
    disk.ConvertToVmdk(dir.file("undo.vmdk"), &options, IMPORT_ADAPTER_IDE, NULL, NULL);
    EXPECT_EQ(VmdkCompareWithRaw(dir.file("undo.vmdk"), package + ".raw"), 0);
}

TEST_F(VpcDiskTest, ACancelAndAMissingDriveGiveTheirCodes)
{
    std::string package = Package("c.vhdp", "fixed");
    ImportOptions options = {false, false, false};
    Stop stop;
    stop.at = 40;
    // Standard output is captured because disk library errors are printed there, and a cancel must
    // not be reported as one.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ImportCodeOf([&] {
                  VpcDisk(package).ConvertToVmdk(dir.file("c.vmdk"), &options, IMPORT_ADAPTER_IDE,
                                                 Answer, &stop);
              }),
              3);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("diskLib error"), std::string::npos);
    ASSERT_FALSE(stop.seen.empty());
    // The clone ends at the first report of 40 or more. Staying below 100 shows that it stopped
    // early and did not just run to its end.
    EXPECT_GE(stop.seen.back(), 40u);
    EXPECT_LT(stop.seen.back(), 100u);

    // Constructing a disk for a missing package succeeds; the failure appears only when the drive
    // is used.
    VpcDisk missing(dir.file("none.vhdp"));
    LogCapture log;
    EXPECT_EQ(ImportCodeOf([&] { missing.GetDiskSizes(NULL, NULL); }), 9);
    // The text between the two parts is the reason for the failure, which is not compared.
    EXPECT_TRUE(log.contains("GetDiskSizes: ") &&
                log.contains(" for disk " + dir.file("none.vhdp") + "/BaseDrive.vhd\n"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ImportCodeOf([&] {
                  missing.ConvertToVmdk(dir.file("m.vmdk"), &options, IMPORT_ADAPTER_IDE, NULL,
                                        NULL);
              }),
              9);
    // Unlike the cancel above, a source that cannot be opened does print the library's error,
    // besides the log line checked next.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ConvertToVmdk: diskLib error: "),
              std::string::npos);
    EXPECT_TRUE(log.contains("ConvertToVmdk: Unable to open source disk " + dir.file("none.vhdp") +
                             "/BaseDrive.vhd\n"));
}
