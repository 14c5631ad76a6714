/*
 * Checks impersonation by its visible effects: the calling thread's effective user id, the name
 * reported as current user, and the captured log text. The cases hand a lambda to InChild, which
 * runs it in a child process and turns its result into the test's outcome; inside, CHILD_REQUIRE
 * does the checks, 0 means passed and kChildSkipped means the host cannot run the case. The two
 * cases that really switch users need root and a user called nobody, and the others run under any
 * account.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "impersonate.h"
#include "logCapture.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Impersonation stays on once enabled, so every case runs in a child of its own.
void InChild(const std::function<int()> &fn, const char *skipReason = "")
{
    ExpectChildPassed(RunInChild(fn), skipReason);
}

// On Linux the ids belong to each thread, and the raw system call reports those of the calling
// thread.
uid_t ThreadEuid()
{
    return (uid_t)syscall(SYS_geteuid);
}

std::string OwnName()
{
    // getpwuid returns storage that later lookups may overwrite, so the name is copied into a
    // string at once.
    struct passwd *pw = getpwuid(geteuid());
    return pw != NULL ? pw->pw_name : "";
}

TEST(ImpersonateTest, WhileOffEverythingSucceedsSilently)
{
    InChild([] {
        LogCapture log;
        // The same name fails in the next case, after Impersonate_Init; success here shows that
        // nothing is looked up while off.
        CHILD_REQUIRE(Impersonate_Do("no-such-user-here", NULL));
        CHILD_REQUIRE(Impersonate_FileOwner("/no/such/path"));
        CHILD_REQUIRE(Impersonate_Undo());
        CHILD_REQUIRE(TakeString(Impersonate_CurrentUser()) == "");
        CHILD_REQUIRE(log.text().empty());
        return 0;
    });
}

TEST(ImpersonateTest, LookupFailuresAreWarnedAndFail)
{
    InChild([] {
        Impersonate_Init();
        LogCapture log;
        CHILD_REQUIRE(!Impersonate_Do("no-such-user-here", NULL));
        CHILD_REQUIRE(
            log.contains("Failed to get password entry for : no-such-user-here. "
                         "Reason: No such file or directory\n"));
        CHILD_REQUIRE(!Impersonate_Owner("/no/such/path", NULL, NULL));
        CHILD_REQUIRE(
            log.contains("Failed to lookup owner for: /no/such/path. "
                         "Reason: No such file or directory\n"));
        // A failed call must not open a level, so there is no current user and nothing to undo.
        CHILD_REQUIRE(TakeString(Impersonate_CurrentUser()) == "");
        CHILD_REQUIRE(!Impersonate_Undo());  // nothing to undo
        return 0;
    });
}

TEST(ImpersonateTest, ImpersonatingOneselfOnlyCountsLevels)
{
    InChild([] {
        Impersonate_Init();
        std::string self = OwnName();
        uid_t before = ThreadEuid();
        CHILD_REQUIRE(Impersonate_Do(self.c_str(), NULL));
        // Two levels for one user: after a single undo the name must still be reported, which a
        // plain on/off flag would get wrong.
        CHILD_REQUIRE(Impersonate_Do(self.c_str(), NULL));
        CHILD_REQUIRE(Impersonate_Undo());
        CHILD_REQUIRE(TakeString(Impersonate_CurrentUser()) == self);  // one level left
        CHILD_REQUIRE(ThreadEuid() == before);
        CHILD_REQUIRE(Impersonate_Undo());
        CHILD_REQUIRE(TakeString(Impersonate_CurrentUser()) == "");
        CHILD_REQUIRE(ThreadEuid() == before);
        return 0;
    });
}

TEST(ImpersonateTest, OnlyTheCallingThreadChangesIdentityAndNestedLevelsUnwindInOrder)
{
    InChild(
        [] {
            if (getuid() != 0 || getpwnam("nobody") == NULL) {
                return kChildSkipped;
            }
            Impersonate_Init();
            // A thread started earlier (a new one would inherit the impersonated identity).
            std::promise<void> impersonated;
            // Starts at a value other than root's 0, so the check below passes only if the thread
            // stored its own id.
            uid_t other = 1;
            std::thread before([&] {
                // Holds the thread back until the main thread has switched; the join then makes
                // reading other free of a race.
                impersonated.get_future().wait();
                other = ThreadEuid();
            });
            CHILD_REQUIRE(Impersonate_Do("nobody", NULL));
            CHILD_REQUIRE(ThreadEuid() == getpwnam("nobody")->pw_uid);
            impersonated.set_value();
            before.join();
            CHILD_REQUIRE(other == 0);

            // A nested level for another user; undoing it returns to the outer user.
            CHILD_REQUIRE(Impersonate_Do("root", NULL));
            CHILD_REQUIRE(ThreadEuid() == 0);
            CHILD_REQUIRE(Impersonate_Undo());
            CHILD_REQUIRE(ThreadEuid() == getpwnam("nobody")->pw_uid);
            CHILD_REQUIRE(TakeString(Impersonate_CurrentUser()) == "nobody");
            CHILD_REQUIRE(Impersonate_Undo());
            CHILD_REQUIRE(ThreadEuid() == 0);
            return 0;
        },
        "needs root and the user nobody");
}

TEST(ImpersonateTest, TheOwnerOfAFileIsImpersonated)
{
    TempDir dir;
    std::string file = dir.write("owned", "x");
    InChild(
        [&] {
            struct passwd *nobody = getpwnam("nobody");
            // The chown runs in the child and doubles as a test for the needed rights; -1 leaves
            // the group as it is.
            if (getuid() != 0 || nobody == NULL || chown(file.c_str(), nobody->pw_uid, -1) != 0) {
                return kChildSkipped;
            }
            Impersonate_Init();
            CHILD_REQUIRE(Impersonate_FileOwner(file.c_str()));
            CHILD_REQUIRE(ThreadEuid() == nobody->pw_uid);
            CHILD_REQUIRE(Impersonate_Undo());
            CHILD_REQUIRE(ThreadEuid() == 0);
            return 0;
        },
        "needs root and the user nobody");
}

}  // namespace
