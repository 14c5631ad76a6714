// The helper VM's log as the Boot Camp VM creation reads it: the real grep finds the result
// and version lines, a log of many MiB of matching lines is read without stalling, and the
// version lines choose the new VM's guest OS. The raw-disk tool's stand-in writes a
// descriptor of the device's fixture image that qemu-img reads as that image.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "foundationText.h"
#include "library/kxBootCampVMCreator.h"
#include "testSupport.h"

namespace {

NSString *Str(const std::string &text)
{
    return NSString::stringWithUTF8String(text.c_str());
}

class KXBootCampVMCreatorTest : public ::testing::Test {
protected:
    // The log file with these contents; its path.
    NSString *Log(const std::string &contents)
    {
        const std::string path = dir.path() + "/ombrix.log";
        EXPECT_TRUE(ombrix::test::WriteFile(path, contents));
        return Str(path);
    }

    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
};

TEST_F(KXBootCampVMCreatorTest, TheLogIsSearchedByGrepForTheWholeString)
{
    const struct {
        std::string log;
        const char *wanted;
        bool found;
    } cases[] = {
        {"2026-12-31T10:00:00| helper| 200 reconfig : done\n", "200 reconfig :", true},
        {"2026-12-31T10:00:00| helper| 200 reconfig: done\n", "200 reconfig :", false},
        {"401 reconfig : volume dirty\n", "200 reconfig :", false},
        {"a\n401 reconfig : volume dirty", "401 reconfig :", true},  // last line unterminated
        {"", "200 reconfig :", false},
        {"103 reconfig\n", "103 reconfig", true},
        {"x 103 reconfigured\n", "103 reconfig", true},
        {std::string("bin\0ary 106 reconfig\n", 20), "106 reconfig", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log + " / " + c.wanted);
        EXPECT_EQ(c.found, KXFileContainsString(Log(c.log), Str(c.wanted)));
    }
    EXPECT_FALSE(KXFileContainsString(Str(dir.path() + "/none.log"), Str("200 reconfig :")));
    EXPECT_FALSE(KXFileContainsString(nullptr, Str("200 reconfig :")));
}

// Every line matches, so grep writes the whole log back: far more than a pipe holds.
TEST_F(KXBootCampVMCreatorTest, ATenMiBLogOfMatchingLinesIsReadToItsEnd)
{
    const std::string line = "2026-12-31T10:00:00| helper| 106 reconfig : windows 7\n";
    std::string log;
    while (log.size() < (10u << 20)) {
        log += line;
    }
    NSString *path = Log(log + "200 reconfig : done\n");
    EXPECT_TRUE(KXFileContainsString(path, Str("106 reconfig")));
    EXPECT_TRUE(KXFileContainsString(path, Str("200 reconfig :")));
    EXPECT_FALSE(KXFileContainsString(path, Str("401 reconfig :")));
}

TEST_F(KXBootCampVMCreatorTest, TheVersionLinesChooseTheGuestOS)
{
    const struct {
        const char *log;
        const char *key;
    } cases[] = {
        {"102 reconfig\n103 reconfig\n104 reconfig\n200 reconfig :\n", "longhorn-64"},
        {"102 reconfig\n", "winvista"},
        {"102 reconfig\n105 reconfig\n106 reconfig\n", "winvista"},
        {"105 reconfig\n103 reconfig\n", "winnetstandard-64"},
        {"105 reconfig\n106 reconfig\n", "winnetstandard"},
        {"106 reconfig\n103 reconfig\n200 reconfig :\n", "windows7-64"},
        {"106 reconfig\n104 reconfig\n", "windows7"},
        {"106 reconfig\n104 reconfig\n103 reconfig\n", "windows7srv-64"},
        {"200 reconfig :\n", "winxppro"},
        {"", "winxppro"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(c.key, KXBootCampGuestOSKey(true, Log(c.log)));
    }
    // Without preprocessing the log is not read.
    EXPECT_EQ("winxppro", KXBootCampGuestOSKey(false, Log("106 reconfig\n103 reconfig\n")));
    EXPECT_EQ("winxppro", KXBootCampGuestOSKey(true, Str(dir.path() + "/none.log")));
}

// The stand-in beside the VM process, where the host finds it; its exit status.
int RawDiskTool(const std::string &table, const std::string &arguments)
{
    const std::string rux = OMBRIX_RUX;
    const std::string tool = rux.substr(0, rux.rfind('/')) + "/ombrix-rawdiskCreator";
    std::string out;
    const int status = ombrix::test::RunCommand(
        "OMBRIX_RAWDISK_TABLE='" + table + "' '" + tool + "' " + arguments, &out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(KXBootCampVMCreatorTest, TheRawDiskStandInDescribesTheDevicesImage)
{
    const std::string image = dir.path() + "/disk5s2.img";
    ombrix::test::RunTool("head -c 3145728 /dev/urandom > '" + image + "'");
    const std::string table = dir.write("table", "/dev/disk5s2 0 " + image + "\n/dev/disk6 1\n");
    const std::string disk = dir.path() + "/Boot Camp partition";
    const struct {
        std::string arguments;
        int status;
    } cases[] = {
        {"hasBootCamp /dev/disk5s2", 0},
        {"hasBootCamp /dev/disk6", 1},
        {"hasBootCamp /dev/disk7", 1},
        {"create /dev/disk6 0 '" + dir.path() + "/other' ide", 1},  // no image
        {"create /dev/disk5s2 0 '" + dir.path() + "/other' floppy", 2},
        {"create /dev/disk5s2 0 '" + disk + "' ide", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(c.status, RawDiskTool(table, c.arguments));
    }
    EXPECT_EQ("Images are identical.",
              ombrix::test::RunToolLine("qemu-img compare '" + disk + ".vmdk' '" + image + "'"));
    EXPECT_EQ("3145728", ombrix::test::RunToolLine("qemu-img info --output=json '" + disk +
                                                   ".vmdk' | sed -n 's/.*\"virtual-size\": "
                                                   "\\([0-9]*\\).*/\\1/p' | head -n 1"));
}

}  // namespace
