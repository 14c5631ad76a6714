// Started programs: arguments arrive as given, and a path that is no program raises.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundationTask.h"

namespace {

// The word "sh" after the script becomes $0, so the last two arguments are $1 and $2 and $# is 2.
// If any of them were split or expanded, a test in the chain would fail and the shell would exit
// with 1, not 3.
TEST(FoundationTaskTest, TheArgumentsArriveWordForWord)
{
    NSAutoreleasePool pool;
    // The exit status tells which arguments the program saw.
    NSTask *task = NSTask::launchedTaskWithLaunchPath(
        NSString::stringWithUTF8String("/bin/sh"),
        {"-c", "[ \"$#\" = 2 ] && [ \"$1\" = 'a b' ] && [ \"$2\" = '$HOME;x' ] && exit 3", "sh",
         "a b", "$HOME;x"});
    ASSERT_NE(task, nullptr);
    EXPECT_GT(task->processIdentifier(), 0);
    EXPECT_EQ(task->waitUntilExit(), 3);
    // A child can be reaped only once, so the second call must answer from the kept status.
    EXPECT_EQ(task->waitUntilExit(), 3);
}

TEST(FoundationTaskTest, APathThatIsNoProgramRaises)
{
    NSAutoreleasePool pool;
    char plain[] = "/tmp/foundationTaskXXXXXX";
    const int fd = mkstemp(plain);
    ASSERT_GE(fd, 0);
    close(fd);
    // In turn: nil, a missing file, a file that mkstemp made without an execute bit, and a folder.
    const char *const paths[] = {nullptr, "/nonexistent/relaunch.sh", plain, "/tmp"};
    for (const char *path : paths) {
        bool raised = false;
        try {
            NSTask::launchedTaskWithLaunchPath(
                path != nullptr ? NSString::stringWithUTF8String(path) : nullptr, {});
        } catch (const NSException &e) {
            raised = e.name() == NSInvalidArgumentException;
        }
        EXPECT_TRUE(raised) << (path != nullptr ? path : "nil");
    }
    unlink(plain);
}

}  // namespace
