// The start menu's log: its four files and their rotation, and Log, Warning and Panic written
// there by the program's own body.
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hsLog.h"
#include "log.h"
#include "panic.h"
#include "testSupport.h"

using ombrix::test::ReadFile;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

class StartMenuLogTest : public ::testing::Test {
protected:
    StartMenuLogTest() : env("HOME", home.path().c_str()) {}
    ~StartMenuLogTest() override { ombrix::test::LogToStderr(); }

    std::string Folder() { return home.path() + "/Library/Logs/Ombrix Halvar"; }
    // "base,-0,-1,-2": what each existing file holds, "-" for a missing one.
    std::string Files()
    {
        std::string text;
        for (const char *name : {"", "-0", "-1", "-2"}) {
            const std::string path = Folder() + "/ombrix-halvarStartMenu" + name + ".log";
            struct stat st;
            text += (text.empty() ? "" : ",") +
                    (stat(path.c_str(), &st) == 0 ? ReadFile(path) : std::string("-"));
        }
        return text;
    }
    void Put(const char *suffix, const char *text)
    {
        home.write(
            std::string("Library/Logs/Ombrix Halvar/ombrix-halvarStartMenu") + suffix + ".log",
            text);
    }

    TempDir home;
    ScopedEnv env;
};

TEST_F(StartMenuLogTest, FourLogsRotateAtEachStart)
{
    EXPECT_EQ(Folder() + "/ombrix-halvarStartMenu.log", StartMenuLogPath(0));
    EXPECT_EQ(Folder() + "/ombrix-halvarStartMenu-0.log", StartMenuLogPath(1));
    EXPECT_EQ(Folder() + "/ombrix-halvarStartMenu-2.log", StartMenuLogPath(3));

    // First start ever: nothing to rotate.
    StartMenuLogRotate();
    EXPECT_EQ("-,-,-,-", Files());

    // Four starts later, a fifth: the oldest goes.
    Put("", "4");
    Put("-0", "3");
    Put("-1", "2");
    Put("-2", "1");
    StartMenuLogRotate();
    EXPECT_EQ("-,4,3,2", Files());

    // A missing -0 file: the -1 file still moves, and the base log too.
    Put("", "b");
    unlink(StartMenuLogPath(1).c_str());
    StartMenuLogRotate();
    EXPECT_EQ("-,b,-,3", Files());
}

TEST_F(StartMenuLogTest, LogAndWarningWriteDatedMessagesToTheBaseLog)
{
    StartMenuLogInstall();
    Log("first without a newline");
    Warning("then %d\n", 2);
    ombrix::test::LogToStderr();
    const std::string text = ReadFile(StartMenuLogPath(0));
    const std::string stamp =
        "[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}: ";
    EXPECT_TRUE(
        std::regex_match(text, std::regex(stamp + "first without a newline" + stamp + "then 2\n")))
        << text;
}

TEST_F(StartMenuLogTest, APanicIsLoggedAndEndsTheProcess)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        StartMenuLogInstall();
        Panic("out of %s\n", "memory");
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    EXPECT_NE(std::string::npos, ReadFile(StartMenuLogPath(0)).find(": out of memory\n"));
}

}  // namespace
