#include <gtest/gtest.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "log.h"
#include "msg.h"
#include "preference.h"
#include "testSupport.h"
#include "util.h"

using ombrix::test::ScopedEnv;

namespace {

// Collects what Log and Warning receive, and the pending messages.
class UtilExpandTest : public testing::Test {
protected:
    void SetUp() override
    {
        logged.clear();
        Log_RegisterBasicFunctions(Capture, Capture);
        Msg_Reset(FALSE);
    }
    void TearDown() override
    {
        Msg_Reset(FALSE);
        ombrix::test::LogToStderr();
    }

    static void Capture(const char *fmt, va_list args)
    {
        char buf[4096];
        vsnprintf(buf, sizeof buf, fmt, args);
        logged += buf;
    }

    // The pending messages as Msg_Reset logs them.
    static std::string Messages()
    {
        std::string before = logged;
        Msg_Reset(TRUE);
        std::string messages = logged.substr(before.size());
        logged = before;
        return messages;
    }

    static std::string Expand(const char *path)
    {
        char *result = Util_ExpandString(path);
        std::string s = result != NULL ? result : "<null>";
        free(result);
        return s;
    }

    static std::string logged;
};

std::string UtilExpandTest::logged;

std::string LoginName()
{
    struct passwd *pw = getpwuid(getuid());
    return pw != NULL ? pw->pw_name : "unknown";
}

TEST_F(UtilExpandTest, ReplacesHomeAndVariables)
{
    ScopedEnv home("HOME", "/Users/u");
    ScopedEnv var("OMBRIX_TEST_VAR", "value");
    ScopedEnv noPid("PID", NULL);
    ScopedEnv noUser("USER", NULL);
    std::string pid = std::to_string(getpid());
    struct Case {
        const char *path;
        std::string result;
    } cases[] = {
        {"plain/path", "plain/path"},
        {"~/x", "/Users/u/x"},
        {"~", "/Users/u"},
        {"a/~/b", "a/~/b"},
        {"x~", "x~"},
        {"$OMBRIX_TEST_VAR/x", "value/x"},
        {"$OMBRIX_TEST_VAR$OMBRIX_TEST_VAR", "valuevalue"},
        {"x$OMBRIX_TEST_VAR.log", "xvalue.log"},
        {"$ombrix_test_var", ""},  // exact case for real variables
        {"a$", "a$"},
        {"$/x", "$/x"},
        {"$pid", pid},
        {"/tmp/log-$USER-$PID.log", "/tmp/log-" + LoginName() + "-" + pid + ".log"},
        {"~root/x", "/root/x"},
        {"~/$OMBRIX_TEST_VAR", "/Users/u/value"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Expand(c.path), c.result) << c.path;
    }
    EXPECT_EQ(logged,
              "Environment variable 'ombrix_test_var' not defined in '$ombrix_test_var'.\n");
}

TEST_F(UtilExpandTest, VariablesWinOverTheFallbacks)
{
    ScopedEnv pid("PID", "1234");
    ScopedEnv user("USER", "someone");
    EXPECT_EQ(Expand("$PID-$USER"), "1234-someone");
}

TEST_F(UtilExpandTest, UnknownUserOrHomeIsLoggedAndTheTextKept)
{
    {
        ScopedEnv noHome("HOME", NULL);
        EXPECT_EQ(Expand("~/x"), "~/x");
    }
    EXPECT_EQ(Expand("~nosuchuser_ombrix/x"), "~nosuchuser_ombrix/x");
    EXPECT_EQ(Expand("$NO_SUCH_OMBRIX_VAR/x"), "/x");
    EXPECT_EQ(logged,
              "Could not expand environment variable HOME.\n"
              "Could not get information for user 'nosuchuser_ombrix'.\n"
              "Environment variable 'NO_SUCH_OMBRIX_VAR' not defined in "
              "'$NO_SUCH_OMBRIX_VAR/x'.\n");
    EXPECT_FALSE(Msg_Present());
}

TEST_F(UtilExpandTest, AtMostHundredChunks)
{
    ScopedEnv var("V", "v");
    std::string fifty, fiftyOne;
    for (int i = 0; i < 50; i++) {
        fifty += "$V/";
    }
    fiftyOne = fifty + "$V/";
    std::string expected;
    for (int i = 0; i < 50; i++) {
        expected += "v/";
    }
    EXPECT_EQ(Expand(fifty.c_str()), expected) << "100 chunks";
    EXPECT_FALSE(Msg_Present());
    EXPECT_EQ(Expand(fiftyOne.c_str()), "<null>") << "102 chunks";
    EXPECT_EQ(Messages(), "Msg_Reset:\n[msg.util.expandStringTooManyChunks] Filename \"" +
                              fiftyOne +
                              "\" has too many chunks.\n"
                              "----------------------------------------\n");
}

class UtilDirTest : public UtilExpandTest {
protected:
    ombrix::test::SandboxHome home_;
};

TEST_F(UtilDirTest, CreatesAMissingDirectoryWithTheMode)
{
    mode_t old = umask(0);
    EXPECT_TRUE(Util_MakeSureDirExistsAndAccessible("~/made", 0750));
    umask(old);
    struct stat st;
    ASSERT_EQ(stat((home_.path() + "/made").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_TRUE(Util_MakeSureDirExistsAndAccessible("~/made", 0750)) << "exists already";
    EXPECT_FALSE(Msg_Present());
}

// A folder found is used only when it is the user's own and no more open than the mode.
TEST_F(UtilDirTest, RefusesAFolderOthersCouldChange)
{
    struct Case {
        const char *name;
        const char *setup;  // shell commands in the home folder, which make "found"
        bool usable;
        bool needsRoot;
    } cases[] = {
        {"own", "mkdir -m 755 found", true, false},
        {"own and narrower", "mkdir -m 700 found", true, false},
        {"open to all", "mkdir found && chmod 777 found", false, false},
        {"group-writable", "mkdir found && chmod 775 found", false, false},
        {"link to an own folder", "mkdir -m 755 real && ln -s real found", false, false},
        {"another user's", "mkdir -m 755 found && chown 65534 found", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            continue;  // only root can hand a folder to another user
        }
        ombrix::test::SandboxHome home;
        ASSERT_EQ(0, system(("cd '" + home.path() + "' && " + c.setup).c_str()));
        Msg_Reset(FALSE);
        EXPECT_EQ(c.usable, Util_MakeSureDirExistsAndAccessible("~/found", 0755) == TRUE);
        EXPECT_EQ(!c.usable, Messages().find("[msg.util.msde.noAccess] Directory \"" + home.path() +
                                             "/found\" is not accessible") != std::string::npos);
    }
}

TEST_F(UtilDirTest, RefusesFilesAndUncreatableOrInaccessiblePaths)
{
    std::string file = home_.dir().write("file", "x");
    EXPECT_FALSE(Util_MakeSureDirExistsAndAccessible(file.c_str(), 0755));
    EXPECT_NE(Messages().find("[msg.util.msde.notDir] The path \"" + file +
                              "\" exists, but it is not a directory.\n"),
              std::string::npos);

    std::string deep = home_.path() + "/no/such/parent";
    EXPECT_FALSE(Util_MakeSureDirExistsAndAccessible(deep.c_str(), 0755));
    EXPECT_NE(Messages().find("[msg.util.msde.mkdir] Cannot create directory \"" + deep +
                              "\": No such file or directory.\n"),
              std::string::npos);

    std::string locked = home_.path() + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
    chmod(locked.c_str(), 0);  // not even for its owner
    chmod(home_.path().c_str(), 0755);
    int status = ombrix::test::RunUnprivileged([&] {
        if (Util_MakeSureDirExistsAndAccessible(locked.c_str(), 0755)) {
            return 1;
        }
        std::string messages = Messages();
        return messages.find("[msg.util.msde.noAccess] Directory \"" + locked +
                             "\" is not accessible: Permission denied.\n") != std::string::npos
                   ? 0
                   : 2;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

TEST(MsgQuestion, ConfiguredAnswerOrDefault)
{
    static const Msg_String buttons[] = {
        {"@&!*@*@(button.yes)_Yes"}, {"@&!*@*@(button.no)_No"}, {NULL}};
    Preference_IDontWantPoll();  // no poll loop runs here
    Preference_Init();
    Preference_SetFromString("msg.autoAnswer=TRUE", TRUE);
    EXPECT_EQ(Msg_Question(buttons, 1, "@&!*@*@(msg.test.q)Proceed with %s?", "x"), 1);
    EXPECT_FALSE(Msg_Present());

    Preference_SetFromString("answer.msg.test.q=yes", TRUE);
    Msg_Append("@&!*@*@(msg.test.before)Earlier message\n");
    EXPECT_EQ(Msg_Question(buttons, 1, "@&!*@*@(msg.test.q)Proceed with %s?", "x"), 0);
    EXPECT_FALSE(Msg_Present());
    Preference_SetFromString("answer.msg.test.q=maybe", TRUE);
    EXPECT_EQ(Msg_Question(buttons, 1, "@&!*@*@(msg.test.q)Proceed with %s?", "x"), 1);
    Preference_Exit();
}
