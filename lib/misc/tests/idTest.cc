#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "id.h"
#include "testSupport.h"

using ombrix::test::RunAsAdministrator;
using ombrix::test::RunInChild;
using ombrix::test::RunUnprivileged;
using ombrix::test::TempDir;

using ombrix::test::kChildSkipped;
static const uid_t kNobody = 65534;

static void ExpectChildPassed(int status)
{
    ombrix::test::ExpectChildPassed(status,
                                    "needs root (and for administrators a group sudo or wheel)");
}

// True when the thread can read a file that only root may read.
static bool CanReadRootFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// Makes the calling (single-threaded) process look like one installed set-user-id root
// that runs as the user nobody: real and effective ids nobody, saved uid root.
static int BecomeSetuidRootProcess()
{
    if (geteuid() != 0) {
        return kChildSkipped;
    }
    if (setgroups(0, NULL) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, 0) != 0) {
        return 2;
    }
    return 0;
}

static int RunAsSetuidRootProcess(const std::function<int()> &fn)
{
    return RunInChild([&fn] {
        int rc = BecomeSetuidRootProcess();
        return rc != 0 ? rc : fn();
    });
}

TEST(IdSuperUser, RootThreadGetsMinusOneAndNothingChanges)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    uid_t saved = Id_BeginSuperUser();
    EXPECT_EQ(saved, (uid_t)-1);
    Id_EndSuperUser(saved);
    EXPECT_EQ(geteuid(), 0u);
}

TEST(IdSuperUser, SectionRaisesOnlyTheCallingThread)
{
    TempDir dir;  // mode 0700, owned by root
    std::string rootFile = dir.write("secret", "x");
    ExpectChildPassed(RunAsSetuidRootProcess([&rootFile] {
        std::promise<void> check;
        std::promise<uid_t> otherEuid;
        std::thread other([&] {
            check.get_future().wait();
            otherEuid.set_value(geteuid());
        });
        bool readBefore = CanReadRootFile(rootFile);
        uid_t saved = Id_BeginSuperUser();
        uid_t euidInside = geteuid();
        bool readInside = CanReadRootFile(rootFile);
        check.set_value();
        uid_t seenByOther = otherEuid.get_future().get();
        other.join();

        CHILD_REQUIRE(!readBefore);
        CHILD_REQUIRE(saved == kNobody);
        CHILD_REQUIRE(euidInside == 0);
        CHILD_REQUIRE(readInside);
        CHILD_REQUIRE(seenByOther == kNobody);

        // An inner section in the raised thread changes nothing.
        uid_t inner = Id_BeginSuperUser();
        CHILD_REQUIRE(inner == (uid_t)-1);
        Id_EndSuperUser(inner);
        CHILD_REQUIRE(geteuid() == 0);

        Id_EndSuperUser(saved);
        uid_t ruid, euid, suid;
        CHILD_REQUIRE(getresuid(&ruid, &euid, &suid) == 0);
        CHILD_REQUIRE(ruid == kNobody && euid == kNobody && suid == 0);
        CHILD_REQUIRE(getegid() == kNobody);
        CHILD_REQUIRE(!CanReadRootFile(rootFile));

        // And the section can be entered again.
        saved = Id_BeginSuperUser();
        CHILD_REQUIRE(geteuid() == 0);
        Id_EndSuperUser(saved);
        CHILD_REQUIRE(geteuid() == kNobody);
        return 0;
    }));
}

TEST(IdSuperUser, UnprivilegedProcessKeepsItsRights)
{
    ExpectChildPassed(RunUnprivileged([] {
        uid_t before = geteuid();
        uid_t saved = Id_BeginSuperUser();
        CHILD_REQUIRE(saved == before);
        CHILD_REQUIRE(geteuid() == before);
        Id_EndSuperUser(saved);
        CHILD_REQUIRE(geteuid() == before);
        return 0;
    }));
}

TEST(IdSuperUserDeathTest, FailureToGiveRootBackIsFatal)
{
    EXPECT_EXIT(
        {
            if (geteuid() == 0) {
                setresuid(kNobody, kNobody, kNobody);
            }
            Id_EndSuperUser(1234);
            _exit(0);
        },
        testing::ExitedWithCode(255), "Failed to release super user privileges.\n");
}

TEST(IdStubs, ChangeNothingAndFail)
{
    uid_t ruid, euid, suid;
    getresuid(&ruid, &euid, &suid);
    gid_t gid = getegid();
    struct {
        std::function<int()> call;
        const char *warning;
    } cases[] = {
        {[] { return Id_SetGid(kNobody); }, "XXXMACOS: implement Id_SetGid\n"},
        {[] { return Id_SetRESUid(kNobody, kNobody, kNobody); }, "XXX: implement Id_SetRESUid\n"},
        {[] { return Id_SetREUid(kNobody, kNobody); }, "XXXMACOS: implement Id_SetREUid\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    }
    uid_t r2, e2, s2;
    getresuid(&r2, &e2, &s2);
    EXPECT_TRUE(r2 == ruid && e2 == euid && s2 == suid && getegid() == gid);
}

// Where AuthorizationCreate last ran, visible across fork.
static pid_t *createdIn;

static OSStatus RecordCreator()
{
    *createdIn = getpid();
    return errAuthorizationSuccess;
}

static void ShareCreatorRecord()
{
    createdIn = (pid_t *)mmap(NULL, sizeof *createdIn, PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(createdIn, MAP_FAILED);
    *createdIn = 0;
}

static bool SameExternalForm(const void *ext, AuthorizationRef auth)
{
    AuthorizationExternalForm form;
    return AuthorizationMakeExternalForm(auth, &form) == errAuthorizationSuccess &&
           memcmp(ext, form.bytes, sizeof form.bytes) == 0;
}

TEST(IdAuth, ThreadWithoutOwnIdentityCreatesDirectly)
{
    ShareCreatorRecord();
    ExpectChildPassed(RunInChild([] {
        AuthorizationSetCreateHook(RecordCreator);
        AuthorizationRef auth = Id_AuthGetLocal();
        CHILD_REQUIRE(auth != NULL);
        CHILD_REQUIRE(*createdIn == getpid());
        CHILD_REQUIRE(Id_AuthGetLocal() == auth);

        size_t size = 0;
        void *ext = Id_AuthGetExternal(&size);
        CHILD_REQUIRE(ext != NULL && size == kAuthorizationExternalFormLength);
        CHILD_REQUIRE(SameExternalForm(ext, auth));
        free(ext);
        return 0;
    }));
}

TEST(IdAuth, ThreadWithOwnIdentityCreatesInHelperChild)
{
    ShareCreatorRecord();
    ExpectChildPassed(RunAsSetuidRootProcess([] {
        AuthorizationSetCreateHook(RecordCreator);
        AuthorizationRef auth = Id_AuthGetLocal();
        CHILD_REQUIRE(auth != NULL);
        CHILD_REQUIRE(*createdIn != 0 && *createdIn != getpid());
        CHILD_REQUIRE(Id_AuthGetLocal() == auth);
        // The helper was waited for.
        CHILD_REQUIRE(waitpid(-1, NULL, WNOHANG) < 0 && errno == ECHILD);
        return 0;
    }));
}

static pid_t helperParent;

static OSStatus DieInHelperChild()
{
    if (getpid() != helperParent) {
        _exit(3);
    }
    return errAuthorizationSuccess;
}

static OSStatus FailInHelperChild()
{
    return getpid() != helperParent ? errAuthorizationInternal : errAuthorizationSuccess;
}

TEST(IdAuthDeathTest, HelperChildFailuresGiveNoAuthorization)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    struct {
        AuthorizationCreateHook hook;
        const char *message;
    } cases[] = {
        {DieInHelperChild, "IdAuthCreateWithFork: parent read\\(\\) failed because child died.\n"},
        {FailInHelperChild, "IdAuthCreateWithFork: child AuthorizationCreate\\(\\) failed.\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                if (BecomeSetuidRootProcess() != 0) {
                    _exit(2);
                }
                helperParent = getpid();
                AuthorizationSetCreateHook(c.hook);
                if (Id_AuthGetLocal() != NULL) {
                    _exit(3);
                }
                // Nothing was installed: a later attempt succeeds.
                AuthorizationSetCreateHook(NULL);
                _exit(Id_AuthGetLocal() != NULL ? 0 : 4);
            },
            testing::ExitedWithCode(0), c.message);
    }
}

TEST(IdAuth, ExternalFormIsAcceptedByAnotherProcess)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int status = RunInChild([&fds] {
        size_t size = 0;
        void *ext = Id_AuthGetExternal(&size);
        CHILD_REQUIRE(ext != NULL && size == kAuthorizationExternalFormLength);
        CHILD_REQUIRE(write(fds[1], ext, size) == (ssize_t)size);
        return 0;
    });
    close(fds[1]);
    ExpectChildPassed(status);
    char form[kAuthorizationExternalFormLength];
    ASSERT_EQ(read(fds[0], form, sizeof form), (ssize_t)sizeof form);
    close(fds[0]);

    ExpectChildPassed(RunInChild([&form] {
        CHILD_REQUIRE(Id_AuthSet(form, sizeof form));
        AuthorizationRef auth = Id_AuthGetLocal();
        CHILD_REQUIRE(auth != NULL);
        CHILD_REQUIRE(SameExternalForm(form, auth));
        return 0;
    }));
}

TEST(IdAuth, SetRefusesBadForms)
{
    char form[kAuthorizationExternalFormLength + 1] = {0};
    struct {
        const void *buf;
        size_t size;
        const char *warning;
    } cases[] = {
        {form, kAuthorizationExternalFormLength - 1, "Id_AuthSet: Invalid argument.\n"},
        {form, kAuthorizationExternalFormLength + 1, "Id_AuthSet: Invalid argument.\n"},
        {NULL, kAuthorizationExternalFormLength, "Id_AuthSet: Invalid argument.\n"},
        {form, kAuthorizationExternalFormLength, "AuthorizationCreateFromExternalForm failed.\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Id_AuthSet(c.buf, c.size));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    }
}

TEST(IdAuthDeathTest, InstallingTwiceIsAnInternalError)
{
    EXPECT_EXIT(
        {
            size_t size;
            void *ext = Id_AuthGetExternal(&size);
            Id_AuthSet(ext, size);
            exit(0);
        },
        testing::ExitedWithCode(255), "NOT_IMPLEMENTED");
}

TEST(IdAuth, ConcurrentFirstUsesAgreeOnOneReference)
{
    ExpectChildPassed(RunInChild([] {
        const int n = 8;
        std::latch start(n);
        std::vector<AuthorizationRef> seen(n);
        std::vector<std::thread> threads;
        for (int i = 0; i < n; i++) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[i] = Id_AuthGetLocal();
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        for (AuthorizationRef auth : seen) {
            CHILD_REQUIRE(auth != NULL && auth == seen[0]);
        }
        return 0;
    }));
}

static int promptCalls;
static std::string lastPrompt;

static Bool AgreeingPrompt(const char *right, const char *prompt)
{
    promptCalls++;
    lastPrompt = std::string(right) + "|" + prompt;
    return TRUE;
}

TEST(IdAuthCheck, RootHoldsAdminRight)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    ExpectChildPassed(RunInChild([] {
        CHILD_REQUIRE(Id_AuthCheck(kAuthorizationRightAdmin, "Connect", FALSE));
        return 0;
    }));
}

TEST(IdAuthCheck, AdministratorIsAskedOnlyWhenDialogAllowed)
{
    ExpectChildPassed(RunAsAdministrator([] {
        AuthorizationSetPromptHook(AgreeingPrompt);

        CHILD_REQUIRE(!Id_AuthCheck(kAuthorizationRightAdmin, "Connect", FALSE));
        CHILD_REQUIRE(promptCalls == 0);
        CHILD_REQUIRE(Id_AuthCheck(kAuthorizationRightAdmin, "Connect", TRUE));
        CHILD_REQUIRE(promptCalls == 1);
        CHILD_REQUIRE(lastPrompt == "system.privilege.admin|Connect");
        // Granted now: no dialog needed any more.
        CHILD_REQUIRE(Id_AuthCheck(kAuthorizationRightAdmin, NULL, FALSE));
        // Another right without a description.
        CHILD_REQUIRE(Id_AuthCheck("system.other", NULL, TRUE));
        CHILD_REQUIRE(lastPrompt == "system.other|");
        return 0;
    }));
}

TEST(IdAuthCheck, OrdinaryUserIsRefused)
{
    ExpectChildPassed(RunUnprivileged([] {
        AuthorizationSetPromptHook(AgreeingPrompt);
        CHILD_REQUIRE(!Id_AuthCheck(kAuthorizationRightAdmin, "Connect", TRUE));
        CHILD_REQUIRE(promptCalls == 0);
        return 0;
    }));
}
