// The log runs in forked children: each scenario starts from the state of a fresh process and
// writes below its own sandbox; the parent reads the files afterwards.
#include <gtest/gtest.h>
#include <regex.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hostinfoDaemon.h"
#include "log.h"
#include "logInt.h"
#include "msg.h"
#include "preference.h"
#include "testSupport.h"
#include "vthread.h"

using ombrix::test::ReadFile;
using ombrix::test::RunInChild;
using ombrix::test::SandboxHome;
using ombrix::test::ScopedEnv;

namespace {

// A line of the file without its prefix: what follows the thread name and "| ".
const char kPrefix[] =
    R"(^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}: main\| )";

// Whether text holds a match of the extended regular expression.
bool Found(const std::string &text, const std::string &pattern)
{
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        ADD_FAILURE() << "bad pattern " << pattern;
        return false;
    }
    bool found = regexec(&re, text.c_str(), 0, NULL, 0) == 0;
    regfree(&re);
    return found;
}

int ExitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs body in a child with the real log, a named main thread and the given settings.
int RunLog(const std::vector<std::string> &settings, const std::function<int()> &body)
{
    return ExitCode(RunInChild([&] {
        Log_RegisterBasicFunctions(NULL, NULL);
        Preference_IDontWantPoll();  // no poll loop runs here
        Preference_Init();
        for (const std::string &s : settings) {
            Preference_SetFromString(s.c_str(), TRUE);
        }
        VThread_Init(VTHREAD_INVALID_ID, "main");
        return body();
    }));
}

// Logs to dir/ombrix-x.log.
Bool InitIn(const std::string &dir)
{
    Log_SetConfigDir(dir.c_str());
    return Log_InitForApp(NULL, "x.log.filename", "x", "App", "1.2.3");
}

std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::string text = ReadFile(path);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

int CountOf(const std::string &text, const std::string &what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        count++;
    }
    return count;
}

// The pending messages, as Msg_Reset logs them.
std::string TakeMessages()
{
    static std::string captured;
    captured.clear();
    Log_RegisterBasicFunctions(
        [](const char *fmt, va_list args) {
            char buf[4096];
            vsnprintf(buf, sizeof buf, fmt, args);
            captured += buf;
        },
        NULL);
    Msg_Reset(TRUE);
    Log_RegisterBasicFunctions(NULL, NULL);
    return captured;
}

class LogTest : public testing::Test {
protected:
    std::string LogFile() const { return home_.dir().file("ombrix-x.log"); }
    std::string Path(const std::string &rel) const { return home_.dir().file(rel); }

    SandboxHome home_;
    ScopedEnv tmp_{"TMPDIR", home_.path().c_str()};
};

TEST_F(LogTest, HeadLinesComeFirstThenTheLinesHeldBeforeInitialisation)
{
    std::string dir = home_.path();
    int pid = 0;
    int pidPipe[2];
    ASSERT_EQ(pipe(pidPipe), 0);
    EXPECT_EQ(RunLog({},
                     [&] {
                         int self = getpid();
                         if (write(pidPipe[1], &self, sizeof self) != sizeof self) {
                             return 9;
                         }
                         Warning("early warning\n");
                         Log("early log\n");
                         if (!InitIn(dir)) {
                             return 1;
                         }
                         Log("after init\n");
                         return 0;
                     }),
              0);
    ASSERT_EQ(read(pidPipe[0], &pid, sizeof pid), (ssize_t)sizeof pid);
    close(pidPipe[0]);
    close(pidPipe[1]);

    std::vector<std::string> lines = Lines(LogFile());
    ASSERT_GE(lines.size(), 5u) << ReadFile(LogFile());
    EXPECT_TRUE(Found(lines[0], (kPrefix + std::string("Log for App pid=") + std::to_string(pid) +
                                 " version=1\\.2\\.3 build=build-[0-9]+ option=(Release|Debug)$")))
        << lines[0];
    EXPECT_TRUE(Found(lines[1], (kPrefix + std::string("The process is 64-bit\\.$")))) << lines[1];
    EXPECT_TRUE(Found(lines[2], (kPrefix + std::string("Host codepage=UTF-8 encoding=UTF-8$"))))
        << lines[2];
    EXPECT_EQ(lines[3], "LOG NOT INITIALIZED | early warning");
    EXPECT_TRUE(Found(lines.back(), (kPrefix + std::string("after init$")))) << lines.back();
    EXPECT_EQ(ReadFile(LogFile()).find("early log"), std::string::npos);
}

TEST_F(LogTest, PrefixFollowsTheSettings)
{
    struct Case {
        std::vector<std::string> settings;
        const char *prefix;
    } cases[] = {
        {{}, kPrefix},
        {{"log.millisec=FALSE", "log.threadName=FALSE"},
         R"(^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}: )"},
        {{"log.timeStamp=FALSE"}, "^main\\| "},
        {{"log.timeStamp=FALSE", "log.threadName=FALSE"}, "^"},
    };
    std::string dir = home_.path();
    for (const Case &c : cases) {
        std::filesystem::remove(LogFile());
        ASSERT_EQ(RunLog(c.settings,
                         [&] {
                             if (!InitIn(dir)) {
                                 return 1;
                             }
                             Log("one\ntwo\n");
                             Log("start ");
                             Log("and end\n");
                             return 0;
                         }),
                  0);
        std::vector<std::string> lines = Lines(LogFile());
        ASSERT_GE(lines.size(), 6u);
        std::vector<std::string> last(lines.end() - 3, lines.end());
        const char *texts[] = {"one", "two", "start and end"};
        for (int i = 0; i < 3; i++) {
            EXPECT_TRUE(Found(last[i], (c.prefix + std::string(texts[i]) + "$")))
                << c.prefix << " vs " << last[i];
        }
    }
}

TEST_F(LogTest, LongMessagesAreCutTo4095Characters)
{
    std::string dir = home_.path();
    ASSERT_EQ(RunLog({"log.timeStamp=FALSE", "log.threadName=FALSE"},
                     [&] {
                         std::string longText(5000, 'y');
                         return InitIn(dir) ? (Log("%s\n", longText.c_str()), 0) : 1;
                     }),
              0);
    std::vector<std::string> lines = Lines(LogFile());
    EXPECT_EQ(lines.back(), std::string(4095, 'y'));
}

TEST_F(LogTest, MemoryBufferKeepsTheMostRecentWholeLines)
{
    std::string dir = home_.path();
    ASSERT_EQ(RunLog({},
                     [&] {
                         for (int i = 0; i < 2000; i++) {
                             Warning("warning %04d of the time before the log\n", i);
                         }
                         return InitIn(dir) ? (Log("open\n"), 0) : 1;
                     }),
              0);
    std::vector<int> numbers;
    for (const std::string &line : Lines(LogFile())) {
        int n;
        char tail[64];
        if (sscanf(line.c_str(), "LOG NOT INITIALIZED | warning %d of the time before the %63s", &n,
                   tail) == 2) {
            EXPECT_STREQ(tail, "log");
            numbers.push_back(n);
        }
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_GT(numbers.front(), 0) << "the oldest lines went first";
    EXPECT_EQ(numbers.back(), 1999);
    for (size_t i = 1; i < numbers.size(); i++) {
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1);
    }
    // 64 bytes a line: the 32 KiB ring holds 511 of them, less room for a line of its own.
    EXPECT_GE(numbers.size(), 500u) << "only whole old lines are dropped, as few as needed";
}

TEST_F(LogTest, LoggingOffWritesNothing)
{
    std::string dir = home_.path();
    EXPECT_EQ(RunLog({"logging=FALSE"}, [&] { return InitIn(dir) ? (Log("x\n"), 0) : 1; }), 0);
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

TEST_F(LogTest, ConfiguredPathWins)
{
    std::string dir = home_.path();
    std::string configured = "x.log.filename=$HOME/configured.log";
    EXPECT_EQ(RunLog({configured}, [&] { return InitIn(dir) ? (Log("here\n"), 0) : 1; }), 0);
    EXPECT_NE(ReadFile(Path("configured.log")).find("here"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

TEST_F(LogTest, StartsBackUpOlderLogs)
{
    struct Case {
        std::vector<std::string> settings;
        int starts;
        std::vector<std::string> present;  // expected contents by file, "" for absent
    } cases[] = {
        // Shifting with the default of three: -0 is the newest backup.
        {{}, 1, {"start 0", "", "", ""}},
        {{}, 4, {"start 3", "start 2", "start 1", ""}},
        {{"log.keepold=1"}, 3, {"start 2", "", "", ""}},
        {{"log.keepold=0"}, 2, {"", "", "", ""}},
        // Appending keeps the old text in the same file.
        {{"log.append=TRUE"}, 3, {"", "", "", ""}},
    };
    std::string dir = home_.path();
    for (const Case &c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::ofstream(LogFile()) << "start 0\n";
        for (int i = 1; i <= c.starts; i++) {
            ASSERT_EQ(
                RunLog(c.settings, [&] { return InitIn(dir) ? (Log("start %d\n", i), 0) : 1; }), 0);
        }
        std::string current = ReadFile(LogFile());
        EXPECT_NE(current.find("start " + std::to_string(c.starts) + "\n"), std::string::npos);
        for (int n = 0; n < 4; n++) {
            std::string backup = Path("ombrix-x-" + std::to_string(n) + ".log");
            const std::string &expected = c.present[n];
            if (expected.empty()) {
                EXPECT_FALSE(std::filesystem::exists(backup)) << backup;
            } else {
                std::string text = ReadFile(backup);
                EXPECT_NE(text.find(expected + "\n"), std::string::npos) << backup << ": " << text;
                EXPECT_EQ(CountOf(text, "start "), 1) << backup;
            }
        }
        bool appended = c.settings.size() == 1 && c.settings[0] == "log.append=TRUE";
        EXPECT_EQ(CountOf(current, "start "), appended ? c.starts + 1 : 1) << current;
    }
}

TEST_F(LogTest, FastBackupsRenumberAndKeepTheNewest)
{
    std::string base = Path("app");
    std::ofstream(base + "-3.log") << "three";
    std::ofstream(base + "-5.log") << "five";
    std::ofstream(base + "-x.log") << "not a backup";
    std::ofstream(base + ".log") << "current";
    ASSERT_EQ(RunLog({"log.keepold=2", "log.fastRotation=TRUE"},
                     [&] { return Log_BackupOldFiles((base + ".log").c_str()), 0; }),
              0);
    EXPECT_FALSE(std::filesystem::exists(base + ".log"));
    EXPECT_FALSE(std::filesystem::exists(base + "-3.log"));
    EXPECT_EQ(ReadFile(base + "-5.log"), "five");
    EXPECT_EQ(ReadFile(base + "-6.log"), "current");
    EXPECT_EQ(ReadFile(base + "-x.log"), "not a backup");
}

TEST_F(LogTest, RotationStartsAFileWithHeadLinesAgain)
{
    struct Case {
        const char *keepOld;
        bool backup;
    } cases[] = {{"log.keepold=2", true}, {"log.keepold=0", false}};
    std::string dir = home_.path();
    for (const Case &c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        ASSERT_EQ(RunLog({"log.rotateSize=4000", c.keepOld},
                         [&] {
                             if (!InitIn(dir)) {
                                 return 1;
                             }
                             for (int i = 0; i < 100; i++) {
                                 Log("line %03d of text long enough to fill the file\n", i);
                             }
                             return 0;
                         }),
                  0);
        std::string current = ReadFile(LogFile());
        std::vector<std::string> lines = Lines(LogFile());
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find("Log for App"), std::string::npos) << c.keepOld;
        EXPECT_NE(current.find("line 099"), std::string::npos);
        EXPECT_EQ(std::filesystem::exists(Path("ombrix-x-0.log")), c.backup);
        if (c.backup) {
            EXPECT_LT(current.size(), 4000u + 200);
            EXPECT_EQ(Lines(Path("ombrix-x-0.log"))[0].find("Log for App") != std::string::npos,
                      true);
            EXPECT_EQ(current.find("line 000"), std::string::npos);
        } else {
            EXPECT_GT(CountOf(current, "Log for App"), 1) << "head lines again in the same file";
        }
    }
}

VmTimeType fakeNow;

VmTimeType FakeClock(void)
{
    return fakeNow;
}

// Logs 100-byte lines: count lines at the current fake time.
void LogBytes(int count, const char *tag)
{
    for (int i = 0; i < count; i++) {
        Log("%s %0*d\n", tag, 100 - (int)strlen(tag) - 2, i);
    }
}

TEST_F(LogTest, ThrottleHoldsBackTextAboveTheRateUntilDisabled)
{
    struct Case {
        std::vector<std::string> settings;
        VmTimeType secondsLater;
        bool throttled;
    } cases[] = {
        {{"log.throttleThreshold=1000", "log.throttleBytesPerSec=100"}, 6, true},
        // 3000 bytes over 60 s stay below 100 bytes per second.
        {{"log.throttleThreshold=1000", "log.throttleBytesPerSec=100"}, 60, false},
        {{"log.throttleThreshold=1000", "log.throttleBytesPerSec=0"}, 6, false},
        {{"log.throttleThreshold=1000", "log.noLogAfterThreshold=TRUE"}, 0, true},
    };
    std::string dir = home_.path();
    for (const Case &c : cases) {
        std::filesystem::remove(LogFile());
        ASSERT_EQ(RunLog(c.settings,
                         [&] {
                             LogSetThrottleClock(FakeClock);
                             fakeNow = 1000000000000;
                             if (!InitIn(dir)) {
                                 return 1;
                             }
                             LogBytes(30, "before");
                             fakeNow += c.secondsLater * 1000000;
                             LogBytes(30, "held");
                             Log_DisableThrottling();
                             Log("free again\n");
                             return 0;
                         }),
                  0);
        std::string text = ReadFile(LogFile());
        EXPECT_EQ(CountOf(text, "<<< Log Throttled >>>"), c.throttled ? 1 : 0) << text;
        EXPECT_NE(text.find("free again"), std::string::npos);
        if (c.throttled) {
            size_t notice = text.find("<<< Log Throttled >>>");
            std::string afterNotice = text.substr(notice);
            // Held-back text stays in the memory buffer until throttling ends.
            EXPECT_LT(afterNotice.find("held"), afterNotice.find("free again"));
            EXPECT_EQ(text.find("held", 0) > notice, true);
        } else {
            EXPECT_EQ(CountOf(text, "held "), 30);
        }
    }
}

TEST_F(LogTest, ThrottledNoticeComesOnceAndNothingFollowsIt)
{
    std::string dir = home_.path();
    std::string snapshot = Path("snapshot.log");
    ASSERT_EQ(RunLog({"log.throttleThreshold=500", "log.noLogAfterThreshold=TRUE"},
                     [&] {
                         if (!InitIn(dir)) {
                             return 1;
                         }
                         LogBytes(50, "x");
                         std::filesystem::copy_file(Log_GetFileName(), snapshot);
                         return 0;
                     }),
              0);
    std::string text = ReadFile(snapshot);
    EXPECT_EQ(CountOf(text, "<<< Log Throttled >>>"), 1);
    EXPECT_EQ(text.substr(text.size() - strlen("<<< Log Throttled >>>\n")),
              "<<< Log Throttled >>>\n");
}

TEST_F(LogTest, GuestThrottleDropsGuestTextOnly)
{
    std::string dir = home_.path();
    ASSERT_EQ(RunLog({"log.guestThrottleThreshold=300", "log.guestNoLogAfterThreshold=TRUE"},
                     [&] {
                         if (!InitIn(dir)) {
                             return 1;
                         }
                         GuestLog_Init();
                         for (int i = 0; i < 20; i++) {
                             GuestLog_Log("guest line %02d of some length\n", i);
                         }
                         Log("host line\n");
                         return 0;
                     }),
              0);
    std::string text = ReadFile(LogFile());
    EXPECT_EQ(CountOf(text, "<<< Guest Log Throttled >>>"), 1);
    EXPECT_EQ(CountOf(text, "<<< Log Throttled >>>"), 0);
    EXPECT_NE(text.find("guest line 00"), std::string::npos);
    EXPECT_EQ(text.find("guest line 19"), std::string::npos) << "not even behind a host line";
    EXPECT_NE(text.find("host line"), std::string::npos);
}

TEST_F(LogTest, SymbolicLinkIsRefused)
{
    struct Case {
        bool targetExists;
    } cases[] = {{true}, {false}};
    for (const Case &c : cases) {
        std::string target = Path("target");
        std::string link = Path("link.log");
        std::filesystem::remove(target);
        std::filesystem::remove(link);
        if (c.targetExists) {
            std::ofstream(target) << "precious";
        }
        std::filesystem::create_symlink(target, link);
        ASSERT_EQ(RunLog({},
                         [&] {
                             if (Log_Init(link.c_str(), NULL, NULL)) {
                                 return 1;
                             }
                             std::string messages = TakeMessages();
                             bool named =
                                 messages.find("[msg.log.openIsLink] Log file '" + link +
                                               "' is a symbolic link.\n") != std::string::npos;
                             bool switchFailed =
                                 messages.find("[msg.log.switchFailed] Unable to open log file") !=
                                 std::string::npos;
                             return named && switchFailed ? 0 : 2;
                         }),
                  0);
        EXPECT_EQ(std::filesystem::exists(target), c.targetExists) << "no file made through it";
        if (c.targetExists) {
            EXPECT_EQ(ReadFile(target), "precious");
        }
    }
}

TEST_F(LogTest, UnopenableFileFailsInitialisationWithMessages)
{
    std::string missingDir = Path("no/such/dir");
    ASSERT_EQ(RunLog({},
                     [&] {
                         if (InitIn(missingDir)) {
                             return 1;
                         }
                         std::string messages = TakeMessages();
                         if (messages.find("[msg.log.openFailed] Cannot open/create log file '" +
                                           missingDir + "/ombrix-x.log': No such file") ==
                             std::string::npos) {
                             return 2;
                         }
                         // Text keeps collecting in memory; nothing breaks.
                         Warning("still fine\n");
                         return Log_GetFileName() == NULL ? 0 : 3;
                     }),
              0);
}

TEST_F(LogTest, RemovalAtExitFollowsTheSettings)
{
    struct Case {
        std::vector<std::string> settings;
        bool temporary;
        bool alwaysKeep;
        bool alwaysRemove;
        bool removed;
    } cases[] = {
        {{}, true, false, false, true},
        {{}, true, true, false, false},
        {{"log.keep=TRUE"}, true, false, false, false},
        {{}, false, false, false, false},
        {{"log.keep=FALSE"}, false, false, false, true},
        {{"log.keep=FALSE"}, false, true, false, false},
        {{}, false, true, true, true},
    };
    std::string dir = home_.path();
    for (const Case &c : cases) {
        std::filesystem::remove(LogFile());
        std::string pathFile = Path("name.txt");
        ASSERT_EQ(RunLog(c.settings,
                         [&] {
                             Bool ok =
                                 c.temporary ? Log_Init(NULL, "x.log.filename", "x") : InitIn(dir);
                             if (!ok) {
                                 return 1;
                             }
                             Log("text\n");
                             std::ofstream(pathFile) << Log_GetFileName();
                             Log_SetAlwaysKeep(c.alwaysKeep);
                             return Log_RemoveFile(c.alwaysRemove) ? 0 : 2;
                         }),
                  0);
        std::string name = ReadFile(pathFile);
        if (c.temporary) {
            EXPECT_EQ(name.rfind(home_.path() + "/ombrix-", 0), 0u) << name;
            EXPECT_TRUE(Found(name, ("-[0-9]+\\.log$"))) << name;
        }
        EXPECT_EQ(!std::filesystem::exists(name), c.removed) << name;
    }
}

TEST_F(LogTest, SwitchingMovesOrLeavesTheOldFile)
{
    struct Case {
        bool copy;
    } cases[] = {{true}, {false}};
    std::string dir = home_.path();
    for (const Case &c : cases) {
        std::string other = Path(c.copy ? "moved.log" : "other.log");
        ASSERT_EQ(RunLog({},
                         [&] {
                             if (!InitIn(dir)) {
                                 return 1;
                             }
                             Log("one\n");
                             if (!Log_SwitchFile(other.c_str(), NULL, c.copy)) {
                                 return 2;
                             }
                             Log("two\n");
                             return strcmp(Log_GetFileName(), other.c_str()) == 0 ? 0 : 3;
                         }),
                  0);
        std::string switched = ReadFile(other);
        EXPECT_NE(switched.find("two"), std::string::npos);
        if (c.copy) {
            EXPECT_FALSE(std::filesystem::exists(LogFile()));
            EXPECT_LT(switched.find("one"), switched.find("two"));
        } else {
            EXPECT_EQ(switched.find("one"), std::string::npos);
            EXPECT_NE(ReadFile(LogFile()).find("one"), std::string::npos);
            EXPECT_EQ(ReadFile(LogFile()).find("two"), std::string::npos);
        }
        std::filesystem::remove(LogFile());
    }
}

TEST_F(LogTest, SwitchingCopiesWhenTheFileCannotBeRenamed)
{
    std::string dir = home_.path();
    std::string other = Path("other.log");
    ASSERT_EQ(RunLog({"log.keepold=0"},
                     [&] {
                         if (!InitIn(dir)) {
                             return 1;
                         }
                         Log("one\n");
                         unlink(Log_GetFileName());  // the rename fails: the text is copied
                         if (!Log_SwitchFile(other.c_str(), NULL, TRUE)) {
                             return 2;
                         }
                         Log("two\n");
                         return 0;
                     }),
              0);
    std::string text = ReadFile(other);
    EXPECT_LT(text.find("one"), text.find("two"));
    EXPECT_EQ(CountOf(text, "Log for App"), 1) << text;
    EXPECT_NE(text.find("Failed to unlink log file '" + LogFile() + "': No such file"),
              std::string::npos)
        << text;
}

// A forked child that opens a log of its own writes its lines there and leaves the parent's
// file where it was, whatever it did with the descriptors it inherited.
TEST_F(LogTest, ForkedChildLogsIntoItsOwnFile)
{
    enum Init { kNamedAfterClosingInherited, kTemporary, kOtherSuffix };
    struct Case {
        const char *name;
        Init init;
    } cases[] = {
        {"named file after closing what it inherited", kNamedAfterClosingInherited},
        {"per-process temporary name", kTemporary},
        {"other suffix in the log folder", kOtherSuffix},
    };
    std::string dir = home_.path();
    std::string childNamed = Path("child.log");
    std::string childReport = Path("child.txt");
    std::string parentReport = Path("parent.txt");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(
            RunLog({},
                   [&] {
                       Bool ok = c.init == kTemporary ? Log_Init(NULL, "x.log.filename", "x")
                                                      : InitIn(dir);
                       if (!ok) {
                           return 1;
                       }
                       Log("parent line\n");
                       pid_t child = fork();
                       if (child == 0) {
                           switch (c.init) {
                               case kNamedAfterClosingInherited:
                                   Hostinfo_ResetProcessState(NULL, 0);
                                   ok = Log_InitForApp(childNamed.c_str(), NULL, "x", "Child", "1");
                                   break;
                               case kTemporary:
                                   ok = Log_Init(NULL, "x.log.filename", "x");
                                   break;
                               case kOtherSuffix:
                                   ok = Log_InitForApp(NULL, "x.log.filename", "y", "Child", "1");
                                   break;
                           }
                           Log("child line\n");
                           std::ofstream(childReport)
                               << (Log_GetFileName() != NULL ? Log_GetFileName() : "") << "\n"
                               << getpid();
                           _exit(ok ? 0 : 2);
                       }
                       int status;
                       if (child == -1 || waitpid(child, &status, 0) != child) {
                           return 3;
                       }
                       Log("parent after\n");
                       std::ofstream(parentReport) << Log_GetFileName();
                       return ExitCode(status);
                   }),
            0);
        std::vector<std::string> report = Lines(childReport);
        ASSERT_EQ(report.size(), 2u);
        std::string parentName = ReadFile(parentReport);
        EXPECT_NE(report[0], parentName);
        std::string childText = ReadFile(report[0]);
        // Head lines of its own.
        EXPECT_NE(childText.find(" pid=" + report[1] + " version="), std::string::npos)
            << childText;
        EXPECT_NE(childText.find("child line"), std::string::npos) << childText;
        EXPECT_EQ(childText.find("parent line"), std::string::npos) << childText;
        std::string parentText = ReadFile(parentName);
        EXPECT_LT(parentText.find("parent line"), parentText.find("parent after")) << parentText;
        EXPECT_EQ(parentText.find("child line"), std::string::npos) << parentText;
        std::filesystem::remove(report[0]);
        std::filesystem::remove(parentName);
    }
}

TEST_F(LogTest, TextLongerThanTheRingIsWrittenWhole)
{
    std::string dir = home_.path();
    std::string big(100000, 'b');
    ASSERT_EQ(RunLog({"log.timeStamp=FALSE", "log.threadName=FALSE"},
                     [&] {
                         // Before the file exists only the end of it fits in memory.
                         Log_WriteLogFile(("early" + big + "\n").c_str());
                         if (!InitIn(dir)) {
                             return 1;
                         }
                         Log_WriteLogFile(("late" + big + "\n").c_str());
                         return 0;
                     }),
              0);
    std::string text = ReadFile(LogFile());
    EXPECT_NE(text.find("late" + big + "\n"), std::string::npos);
    EXPECT_EQ(text.find("early"), std::string::npos);
    EXPECT_NE(text.find(std::string(30000, 'b') + "\n"), std::string::npos);
}

TEST_F(LogTest, CopyFileDuplicatesTheLog)
{
    std::string dir = home_.path();
    std::string copy = Path("copy.log");
    std::ofstream(copy) << "stale text\n";
    ASSERT_EQ(RunLog({},
                     [&] {
                         if (!InitIn(dir)) {
                             return 1;
                         }
                         Log("copied line\n");
                         return Log_CopyFile(copy.c_str()) ? 0 : 2;
                     }),
              0);
    EXPECT_EQ(ReadFile(copy), ReadFile(LogFile()));
}

TEST_F(LogTest, AfterExitTextStillReachesTheFileMarkedUninitialised)
{
    std::string dir = home_.path();
    ASSERT_EQ(RunLog({},
                     [&] {
                         if (!InitIn(dir)) {
                             return 1;
                         }
                         Log("before exit\n");
                         Log_Exit();
                         Log("after exit\n");
                         return Log_GetFileName() == NULL ? 0 : 2;
                     }),
              0);
    EXPECT_EQ(Lines(LogFile()).back(), "LOG NOT INITIALIZED | after exit");
}

TEST_F(LogTest, ThreadsNeverMixTheirLines)
{
    std::string dir = home_.path();
    ASSERT_EQ(RunLog({"log.timeStamp=FALSE", "log.threadName=FALSE"},
                     [&] {
                         if (!InitIn(dir)) {
                             return 1;
                         }
                         std::vector<std::thread> threads;
                         for (int t = 0; t < 4; t++) {
                             threads.emplace_back([t] {
                                 for (int i = 0; i < 300; i++) {
                                     Log("thread %d line %d\n", t, i);
                                 }
                             });
                         }
                         for (std::thread &th : threads) {
                             th.join();
                         }
                         return 0;
                     }),
              0);
    int next[4] = {};
    for (const std::string &line : Lines(LogFile())) {
        int t, i;
        char rest;
        if (line.rfind("thread ", 0) == 0) {
            ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d%c", &t, &i, &rest), 2) << line;
            ASSERT_TRUE(t >= 0 && t < 4);
            EXPECT_EQ(i, next[t]++) << "each thread's lines in order";
        }
    }
    for (int n : next) {
        EXPECT_EQ(n, 300);
    }
}

TEST_F(LogTest, LockHookReplacesTheMutex)
{
    std::string dir = home_.path();
    ASSERT_EQ(RunLog({},
                     [&] {
                         static int depth, locks;
                         if (!InitIn(dir)) {
                             return 1;
                         }
                         Log_SetLockFunc([](Bool lock) {
                             depth += lock ? 1 : -1;
                             locks += lock ? 1 : 0;
                         });
                         Log("locked\n");
                         return locks >= 1 && depth == 0 ? 0 : 2;
                     }),
              0);
}

/*
 * Diagnostics and throttled calls, through a capturing log function.
 */

class LogCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        captured.clear();
        Log_RegisterBasicFunctions(Capture, Capture);
    }
    void TearDown() override { ombrix::test::LogToStderr(); }

    static void Capture(const char *fmt, va_list args)
    {
        char buf[4096];
        vsnprintf(buf, sizeof buf, fmt, args);
        captured.push_back(buf);
    }
    static std::vector<std::string> captured;
};

std::vector<std::string> LogCaptureTest::captured;

TEST_F(LogCaptureTest, HexDumpPadsTheLastLine)
{
    const char data[] = "ABCDEFGHIJKLMNOP\x01\x02qr";
    Log_HexDump("pfx", data, 20);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0],
              "pfx 000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 ABCDEFGHIJKLMNOP\n");
    EXPECT_EQ(captured[1], "pfx 010: 01 02 71 72 " + std::string(36, ' ') + "..qr" +
                               std::string(12, ' ') + "\n");
    captured.clear();
    Log_HexDump("pfx", data, 0);
    EXPECT_TRUE(captured.empty());
}

TEST_F(LogCaptureTest, HistogramLogsRowsAtTheLimit)
{
    uint32 histo[6];
    int count = 0;
    const uint32 values[] = {0, 1, 3, 4, 100};
    for (uint32 v : values) {
        Log_Histogram(v, histo, 6, "h", &count, 5);
    }
    EXPECT_EQ(count, 0);
    ASSERT_EQ(captured.size(), 2u);
    char row[200];
    snprintf(row, sizeof row, "h: %8u,%-5d %8u,%-5d %8u,%-5d %8u,%-5d\n", 1, 2, 2, 1, 4, 1, 8, 0);
    EXPECT_EQ(captured[0], row);
    snprintf(row, sizeof row, "h: %8u,%-5d %8u,%-5d\n", 16, 0, 32, 1);
    EXPECT_EQ(captured[1], row);
    // The next sample starts over.
    Log_Histogram(2, histo, 6, "h", &count, 5);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(histo[0] + histo[1] + histo[5], 1u);
}

TEST_F(LogCaptureTest, TimeReportsElapsedMicroseconds)
{
    VmTimeType stamp = 0;
    Log_Time(&stamp, 0, "t");
    Log_Time(&stamp, 1, "t");
    Log_Time(&stamp, 4, "t");
    ASSERT_EQ(captured.size(), 3u);
    EXPECT_EQ(captured[0], "t: start timing\n");
    EXPECT_TRUE(Found(captured[1], ("^t: elapsed time [0-9]+us\n$")));
    EXPECT_TRUE(Found(captured[2], ("^t: elapsed time [0-9]+us / 4 = [0-9]+\\.[0-9][0-9]us\n$")));
    EXPECT_NE(stamp, 0);
}

TEST_F(LogCaptureTest, ThrottledCallsFollowTheUtilityThrottle)
{
    uint32 logCount = 0;
    uint32 warningCount = 0;
    for (int i = 0; i < 250; i++) {
        LogThrottled(&logCount, "repeat\n");
        WarningThrottled(&warningCount, "repeat\n");
    }
    EXPECT_EQ(logCount, 250u);
    // Counts 1 to 99, 100 and 200, for each of the two.
    EXPECT_EQ(captured.size(), 2u * 101);
}

}  // namespace
