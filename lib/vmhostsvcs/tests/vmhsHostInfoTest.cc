/*
 * Checks the host facts published below the host root's info/ path against other sources on the
 * same machine, namely shell commands and the firmware files under /sys. The fixture starts the
 * services before each of its tests and leaves that path in a shared string, which the tests
 * extend and read with Get. The release parser is tested on its own with fixed strings and needs
 * no running services.
 */
#include <unistd.h>

#include <fstream>
#include <string>

#include "vmhsFixture.h"

void VmhsHostInfoParseRelease(const char *release, int32 numbers[3], std::string *servicePack);

namespace {

using ombrix::test::CommandOutput;

// Gives an empty string when the file cannot be opened, which the firmware test takes as a reason
// to skip.
std::string FirstLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

class VMHSHostInfoTest : public VMHSTest {
protected:
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
        info = hostRoot + "info/";
    }
    std::string info;
};

TEST_F(VMHSHostInfoTest, TheOperatingSystemIsTheRunningKernel)
{
    EXPECT_EQ("linux", Get(info + "os/type"));
    EXPECT_EQ("Linux", Get(info + "os/name"));
    EXPECT_EQ(CommandOutput("uname -r"), Get(info + "os/version/string"));
    std::string major = CommandOutput("uname -r | cut -d. -f1");
    EXPECT_EQ(major, Get(info + "os/version/major"));
}

// The node name, or the official name its lookup gives.
TEST_F(VMHSHostInfoTest, TheHostNameIsTheOfficialName)
{
    std::string node = CommandOutput("uname -n");
    std::string official = CommandOutput("getent ahostsv4 " + node + " | head -1 | awk '{print $3}'");
    std::string published = Get(info + "hostname");
    EXPECT_TRUE(published == node || (!official.empty() && published == official)) << published;
}

TEST_F(VMHSHostInfoTest, OneElementPerCore)
{
    int32 cores = 0;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetInt(ctx, (info + "cpuNum").c_str(), &cores));
    ASSERT_GT(cores, 0);
    // Only an upper bound: nproc counts logical processors, so 8 of them with two threads per core
    // are 4 cores.
    EXPECT_LE(cores, std::stoi(CommandOutput("nproc --all")));
    int32 elements = 0;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, (info + "cpu/#").c_str(), &elements));
    EXPECT_EQ(cores, elements);
    char id[16];
    // Indices start at zero and are written as eight hex digits, while id is decimal: with 12
    // cores the last element is #0000000b and its id is 11.
    snprintf(id, sizeof id, "%.8x", cores - 1);
    EXPECT_EQ(std::to_string(cores - 1), Get(info + "cpu/#" + id + "/id"));
}

TEST_F(VMHSHostInfoTest, TheSystemIdentityMatchesTheFirmware)
{
    std::string vendor = FirstLine("/sys/class/dmi/id/sys_vendor");
    std::string published = Get(info + "system/vendor");
    if (vendor.empty() || published[0] == '<') {
        GTEST_SKIP() << "no firmware tables readable here";
    }
    EXPECT_EQ(vendor, published);
    EXPECT_EQ(FirstLine("/sys/class/dmi/id/product_name"), Get(info + "system/model"));
}

TEST(VMHSHostInfo, KernelReleasesParse)
{
    const struct {
        const char *release;
        int32 major, minor, build;
        const char *servicePack;
    } cases[] = {
        {"9.8.0", 9, 8, 0, ""},
        {"6.1.0-18-amd64", 6, 1, 0, "-18-amd64"},
        {"5.10", 5, 10, 0, ""},
        {"", 0, 0, 0, ""},
    };
    for (const auto &c : cases) {
        // Left unset on purpose of the check: the parser has to fill all three, even for an empty
        // release.
        int32 numbers[3];
        std::string servicePack;
        VmhsHostInfoParseRelease(c.release, numbers, &servicePack);
        EXPECT_EQ(c.major, numbers[0]) << c.release;
        EXPECT_EQ(c.minor, numbers[1]) << c.release;
        EXPECT_EQ(c.build, numbers[2]) << c.release;
        EXPECT_EQ(c.servicePack, servicePack) << c.release;
    }
}

}  // namespace
