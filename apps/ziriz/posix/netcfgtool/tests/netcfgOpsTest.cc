// The start operation in process: one check thread per network with something to start.
#include "netcfgToolSupport.h"
#include "netcfgtool.h"
#include "vthread.h"

using namespace netcfgtest;

namespace {

TEST_F(ToolTest, StartRunsACheckForEveryNetworkWithSomethingToStart)
{
    static const struct {
        const char *records;
        const char *debugLine;  // "" when no check may run
    } kCases[] = {
        {"", ""},
        {"answer VNET_3_HOSTONLY_SUBNET 172.16.5.0\nanswer VNET_7_HOSTONLY_SUBNET 172.16.6.0\n",
         "Finished processing thread #1 on ziriz7"},
    };
    VThread_Init(3, "netcfgtool");  // as the tool does before starting
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.records);
        Write(ConfigDir() + "/networking", std::string("VERSION=1,0\n") + c.records);
        arguments.verbose = TRUE;
        ASSERT_TRUE(InitLibrary(TRUE));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = DoPostConfigurationOperation(POST_CONFIG_START);
        std::string out = testing::internal::GetCapturedStdout();
        std::string trace = testing::internal::GetCapturedStderr();
        InitLibrary(FALSE);
        arguments.verbose = FALSE;
        EXPECT_EQ(0, result);
        // Nothing needed starting, and the closing line does not claim a start.
        EXPECT_NE(std::string::npos, out.find("No service needed starting")) << out;
        // The trace goes to standard error, never among the results.
        EXPECT_EQ(std::string::npos, out.find("thread")) << out;
        if (c.debugLine[0] == '\0') {
            EXPECT_EQ(std::string::npos, trace.find("Creating thread")) << trace;
        } else {
            EXPECT_NE(std::string::npos, trace.find(c.debugLine)) << trace;
            EXPECT_NE(std::string::npos, trace.find("Subnet configured for ziriz3 is available"))
                << trace;
        }
    }
}

}  // namespace
