#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testSupport.h"
#include "vmipcLogPaths.h"

using ombrix::test::ReadFile;
using ombrix::test::SandboxHome;
using ombrix::test::TakeString;
using ombrix::test::TempDir;

namespace {

std::string Generation(int n)
{
    return TakeString(VMProxyAppLogPath(n), "");
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(VMLogPaths, GenerationsAreNamedInTheProductLogFolder)
{
    SandboxHome sandbox;
    std::string folder = sandbox.path() + "/Library/Logs/Ombrix Halvar";
    EXPECT_EQ(TakeString(VMLogsDirectoryPath()), folder);
    const struct {
        int generation;
        std::string name;
    } cases[] = {{-1, ""}, {0, "/proxy-app"}, {1, "/proxy-app-0"}, {7, "/proxy-app-6"}, {8, ""}};
    for (const auto &c : cases) {
        EXPECT_EQ(Generation(c.generation), c.name.empty() ? "" : folder + c.name) << c.generation;
    }
}

TEST(VMLogPaths, RotationWithOnlyTheCurrentLogLeavesGenerationOne)
{
    SandboxHome sandbox;
    sandbox.dir().write("Library/Logs/Ombrix Halvar/proxy-app", "current");
    VMRotateProxyAppLogs();
    for (int n = 0; n < VM_PROXY_APP_LOG_GENERATIONS; n++) {
        EXPECT_EQ(Exists(Generation(n)), n == 1) << n;
    }
    EXPECT_EQ(ReadFile(Generation(1)), "current");
}

TEST(VMLogPaths, RotationDropsTheOldestFolderWithoutFollowingItsLinks)
{
    SandboxHome sandbox;
    TempDir outside;
    std::string precious = outside.write("precious", "keep");
    for (int n = 0; n < VM_PROXY_APP_LOG_GENERATIONS - 1; n++) {
        sandbox.dir().write(Generation(n).substr(sandbox.path().size() + 1) + "/log",
                            std::to_string(n));
    }
    std::string oldest = Generation(VM_PROXY_APP_LOG_GENERATIONS - 1);
    ASSERT_EQ(mkdir(oldest.c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (oldest + "/link").c_str()), 0);

    VMRotateProxyAppLogs();
    EXPECT_FALSE(Exists(Generation(0)));
    for (int n = 1; n < VM_PROXY_APP_LOG_GENERATIONS; n++) {
        EXPECT_EQ(ReadFile(Generation(n) + "/log"), std::to_string(n - 1)) << n;
    }
    EXPECT_EQ(ReadFile(precious), "keep");
}

}  // namespace
