#include <gtest/gtest.h>

#include <string>

#include "log.h"
#include "msg.h"
#include "panic.h"

namespace {

std::string logged;

void CaptureLog(const char *fmt, va_list args)
{
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, args);
    logged += buf;
}

// Collects the log; the terminal post goes to the standard error stream.
class MsgTest : public testing::Test {
protected:
    void SetUp() override
    {
        logged.clear();
        Log_RegisterBasicFunctions(CaptureLog, CaptureLog);
    }
    void TearDown() override
    {
        Msg_Reset(FALSE);
        Log_RegisterBasicFunctions(NULL, NULL);
    }
};

}  // namespace

TEST_F(MsgTest, PostShowsEveryPendingMessageOnce)
{
    Msg_Append("@&!*@*@(msg.test.open)Cannot open \"%s\": %s.\n", "/vms/a.rux", "No such file");
    Msg_Append("@&!*@*@(msg.test.power)Cannot power on %d%% of VMs.\n", 100);
    EXPECT_TRUE(Msg_Present());

    testing::internal::CaptureStderr();
    Msg_Post(MSG_ERROR, "@&!*@*@(msg.test.final)Giving up.\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nOmbrix Halvar Error:\nCannot open \"/vms/a.rux\": No such file.\n"
              "Cannot power on 100% of VMs.\nGiving up.\n\n");
    EXPECT_FALSE(Msg_Present());
    EXPECT_NE(logged.find("Msg_Post: Error\n"
                          "[msg.test.open] Cannot open \"/vms/a.rux\": No such file.\n"
                          "[msg.test.power] Cannot power on 100% of VMs.\n"
                          "[msg.test.final] Giving up.\n"
                          "----------------------------------------\n"),
              std::string::npos)
        << logged;
}

TEST_F(MsgTest, SeverityNamesTheTerminalPost)
{
    struct {
        MsgSeverity severity;
        const char *heading;
    } cases[] = {
        {MSG_INFO, "\nOmbrix Halvar Information:\n"},
        {MSG_WARNING, "\nOmbrix Halvar Warning:\n"},
        {MSG_CONFIG_EDITOR, "\nOmbrix Halvar Configuration editor:\n"},
        {MSG_WEB_LINK_HOME_PAGE_INFO, "\nOmbrix Halvar Home page info:\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        Msg_Post(c.severity, "@&!*@*@(msg.test.note)Note.\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.heading) + "Note.\n\n");
    }
}

TEST_F(MsgTest, ResetDropsThePendingList)
{
    Msg_Append("@&!*@*@(msg.test.a)first\n");
    Msg_Reset(FALSE);
    EXPECT_FALSE(Msg_Present());
    EXPECT_EQ(logged, "");

    Msg_Append("@&!*@*@(msg.test.b)second\n");
    Msg_Reset(TRUE);
    EXPECT_FALSE(Msg_Present());
    EXPECT_EQ(logged,
              "Msg_Reset:\n[msg.test.b] second\n----------------------------------------\n");
}

TEST(MsgDeathTest, TextsWithoutAValidIdArePanics)
{
    Panic_SetCoreDumpOnPanic(FALSE);
    std::string longest = "@&!*@*@(" + std::string(127, 'i') + ")text";
    Msg_Append(longest.c_str());
    EXPECT_TRUE(Msg_Present());
    Msg_Reset(FALSE);
    std::string tooLong = "@&!*@*@(" + std::string(128, 'i') + ")text";
    EXPECT_EXIT(Msg_Append(tooLong.c_str()), testing::ExitedWithCode(255), "NOT_IMPLEMENTED");
    EXPECT_EXIT(Msg_Append("plain text"), testing::ExitedWithCode(255), "NOT_IMPLEMENTED");
}
