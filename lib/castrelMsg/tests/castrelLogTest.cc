#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "castrelLog.h"
#include "logCapture.h"

using ombrix::test::LogCapture;

namespace {

// Sets the process-wide log settings for one test and restores them after it.
class QuibLogTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        quibLogLevel = 0;
        quibApiTraceLevel = 0;
    }
    LogCapture log;
};

TEST_F(QuibLogTest, ErrorLineWithTextOrFormat)
{
    struct Case {
        QuibError error;
        const char *format;
        const char *expected;
    } cases[] = {
        {QUIB_E_INVALID_ARG, NULL,
         "Quib: [7 castrelVM.cc:42]: Error QUIB_E_INVALID_ARG in QuibVM_Open(): One of the "
         "parameters was invalid\n"},
        {QUIB_E_INVALID_ARG, "",
         "Quib: [7 castrelVM.cc:42]: Error QUIB_E_INVALID_ARG in QuibVM_Open(): One of the "
         "parameters was invalid\n"},
        {QUIB_E_FAIL, "bad %s %d",
         "Quib: [7 castrelVM.cc:42]: Error QUIB_E_FAIL in QuibVM_Open(): bad path 3\n"},
        // A message that ends its own line ends the log line: no empty line after it.
        {QUIB_E_FAIL, "bad %s %d\n",
         "Quib: [7 castrelVM.cc:42]: Error QUIB_E_FAIL in QuibVM_Open(): bad path 3\n"},
        // Only the low 16 bits choose the row; the code itself comes back whole.
        {0x100000000ull | QUIB_E_INVALID_ARG, NULL,
         "Quib: [7 castrelVM.cc:42]: Error QUIB_E_INVALID_ARG in QuibVM_Open(): One of the "
         "parameters was invalid\n"},
        {QUIB_OK, NULL, "Quib: [7 castrelVM.cc:42]: Error  in QuibVM_Open(): \n"},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(Quib_LogError(c.error, "QuibVM_Open", 42, "castrelVM.cc", 7, c.format, "path", 3),
                  c.error);
        EXPECT_EQ(log.text(), c.expected) << (c.format ? c.format : "(null)");
    }
}

TEST_F(QuibLogTest, ErrorLinesDoNotDependOnTheDebugLevel)
{
    quibLogLevel = 0;
    QUIB_LOG_ERROR(QUIB_E_FAIL, "%s", "always");
    EXPECT_TRUE(log.contains("castrelLogTest.cc:"));
    EXPECT_TRUE(log.contains("Error QUIB_E_FAIL in TestBody(): always\n"));
}

TEST_F(QuibLogTest, DiagnosticLinesOnlyWithADebugLevel)
{
    int formatted = 0;
    auto count = [&formatted]() { return ++formatted; };
    quibLogLevel = 0;
    QUIB_LOG("quiet %d\n", count());
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(formatted, 0);  // nothing was formatted either

    quibLogLevel = 1;
    QUIB_LOG("loud %d\n", count());
    std::string line = log.text();
    EXPECT_EQ(line.rfind("Quib: [", 0), 0u) << line;
    EXPECT_NE(line.find(" castrelLogTest.cc:"), std::string::npos) << line;
    EXPECT_NE(line.find("]: loud 1\n"), std::string::npos) << line;
}

TEST_F(QuibLogTest, ApiTraceOnlyAboveLevelZero)
{
    for (int level : {-1, 0}) {
        quibApiTraceLevel = level;
        QUIB_API_TRACE("QuibVM_OpenEx", "(%d) = %d", 1, 2);
    }
    EXPECT_EQ(log.text(), "");
    quibApiTraceLevel = 1;
    QUIB_API_TRACE("QuibVM_OpenEx", "(%d, %s) = %d", 1, "...", 2);
    std::string line = log.text();
    EXPECT_EQ(line.rfind("QuibApiLog: ", 0), 0u) << line;
    EXPECT_NE(line.find(" QuibVM_OpenEx (1, ...) = 2\n"), std::string::npos) << line;
}

TEST(QuibLog, BaseName)
{
    EXPECT_STREQ(QuibLog_BaseName("apps/lib/castrel/castrelVM.cc"), "castrelVM.cc");
    EXPECT_STREQ(QuibLog_BaseName("castrelVM.cc"), "castrelVM.cc");
    EXPECT_STREQ(QuibLog_BaseName("dir/"), "");
    EXPECT_STREQ(QuibLog_BaseName(NULL), "");
}

TEST(QuibLog, FormatMessageAllocates)
{
    char *text = QuibLog_FormatMessage("%s-%d", "a", 5);
    EXPECT_STREQ(text, "a-5");
    free(text);
}

TEST(QuibLog, HostTypeNames)
{
    struct {
        int type;
        const char *name;
    } cases[] = {{1, "DEFAULT"},      {2, "SERVER"},  {3, "TRESTLE"},
                 {10, "QANT_SERVER"}, {4, "UNKNOWN"}, {0, "UNKNOWN"}};
    for (auto &c : cases) {
        EXPECT_STREQ(QuibHostTypeName(c.type), c.name) << c.type;
    }
}

TEST(QuibLog, OptionTexts)
{
    typedef char *(*ToString)(char *, size_t, uint32);
    struct Case {
        ToString fn;
        uint32 bits;
        const char *text;
    } cases[] = {
        {QuibHostOptionsToString, 0, ""},
        {QuibHostOptionsToString, 0x23, "DONT_CREATE_POLL_THREAD | NEVER_MOUNT_VMS"},
        {QuibHostOptionsToString, 0x2203, "DONT_CREATE_POLL_THREAD | NEVER_MOUNT_VMS"},
        {QuibHostOptionsToString, 0x1000, "HOT_DEVICE_OPS_DONT_UPDATE_STATE"},
        {QuibHostOptionsToString, 0x1dff,
         "DONT_CREATE_POLL_THREAD | NEVER_MOUNT_VMS | START_AS_DAEMON | USE_EVENT_PUMP | "
         "NO_VMNETMGR | DONT_INIT_LOGGING | DONT_INIT_COM | SUPPORT_USB_DEVICES | "
         "VMS_ALWAYS_OPEN_ONCE | NEVER_USE_SYMLINKS | HOT_DEVICE_OPS_DONT_UPDATE_STATE"},
        {QuibVMOpenOptionsToString, 0x4 | 0x20 | 0x100, ""},
        {QuibVMOpenOptionsToString, 0x2002, "HEADLESS | REQUIRES_DUDO"},
        {QuibVMOpenOptionsToString, 0x1c18,
         "ENABLE_MSG_AUTOANSWER | CONNECT_EXISTING_DUDO | MOUNT_VM_IN_DUDO | TEMP_DUDO_MOUNT | "
         "DONT_CHECK_LOCKS"},
        {QuibPowerOptionsToString, 0x600, "LAUNCH_SEPARATE_GUI | LAUNCH_GUI"},
        {QuibPowerOptionsToString, 0x400, ""},
        {QuibPowerOptionsToString, 0x200, "LAUNCH_GUI"},
        {QuibPowerOptionsToString, 0x1801, "RUN_SCRIPTS | VERBOSE | START_VM_PAUSED"},
        {QuibPowerOptionsToString, 0x10, ""},
    };
    for (const Case &c : cases) {
        char buffer[1024];
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(c.fn(buffer, sizeof buffer, c.bits), buffer);
        EXPECT_STREQ(buffer, c.text) << std::hex << c.bits;
    }
}

// A buffer too small for the whole text still ends in a NUL inside it.
TEST(QuibLog, OptionTextStaysInsideASmallBuffer)
{
    char buffer[12];
    QuibHostOptionsToString(buffer, sizeof buffer, 0x1dff);
    EXPECT_LT(strlen(buffer), sizeof buffer);
}

}  // namespace
