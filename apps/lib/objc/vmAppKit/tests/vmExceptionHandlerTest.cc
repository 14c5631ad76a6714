// The handler of uncaught exceptions, in children that throw one past main: what reaches the
// log before the process ends.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testSupport.h"
#include "vmExceptionHandler.h"

namespace {

struct Death {
    int signal = 0;
    std::string log;
};

// A child that installs the handler as told and throws an exception nobody catches.
Death Throw(bool install, const char *name)
{
    int err[2];
    EXPECT_EQ(0, pipe(err));
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        ombrix::test::LogToStderr();
        signal(SIGABRT, SIG_DFL);
        VMExceptionHandlerInstall(install);
        // Past every handler, as out of main.
        [name]() noexcept { throw NSException(name, "the reason"); }();
        _exit(0);
    }
    close(err[1]);
    Death d;
    d.log = ombrix::test::ReadToEnd(err[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    d.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return d;
}

TEST(VMExceptionHandler, AnUncaughtExceptionIsLoggedBeforeTheProcessEnds)
{
    struct Case {
        bool install;
        const char *name;
        const char *logged;  // null: no line of the handler
    } cases[] = {
        {true, "NSInvalidArgumentException",
         "ERROR: An exception was thrown: NSInvalidArgumentException: the reason"},
        {true, "NSAccessibilityException",
         "An accessibility exception was thrown: NSAccessibilityException: the reason"},
        {false, "NSInvalidArgumentException", nullptr},
        {false, "NSAccessibilityException", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + std::string(c.install ? " installed" : " not installed"));
        Death d = Throw(c.install, c.name);
        EXPECT_EQ(SIGABRT, d.signal) << d.log;
        if (c.logged != nullptr) {
            EXPECT_NE(std::string::npos, d.log.find(c.logged)) << d.log;
        } else {
            EXPECT_EQ(std::string::npos, d.log.find("exception was thrown")) << d.log;
        }
        // An accessibility exception is not logged a second time; without the delegate the
        // handler logs every exception itself.
        EXPECT_EQ(std::string(c.name) == "NSInvalidArgumentException" || !c.install,
                  d.log.find("Uncaught exception") != std::string::npos)
            << d.log;
    }
}

TEST(VMExceptionHandler, TheMaskAndDelegateFollowTheLogFlag)
{
    struct Case {
        bool log;
        unsigned mask;
    } cases[] = {{true, 65}, {false, 1023}, {true, 65}};
    for (const Case &c : cases) {
        VMExceptionHandlerInstall(c.log);
        EXPECT_EQ(c.mask, VMExceptionHandlerMask());
        EXPECT_EQ(c.log, VMExceptionHandlerHasDelegate());
    }
    EXPECT_FALSE(VMExceptionHandlerDelegate::exceptionHandler(
        NSException("NSAccessibilityException", "r"), VMExceptionHandlerLogMask));
    EXPECT_TRUE(VMExceptionHandlerDelegate::exceptionHandler(NSException("Other", "r"),
                                                             VMExceptionHandlerLogMask));
}

}  // namespace
