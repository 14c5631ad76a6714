/*
 * Checks the authorization calls for root, an ordinary user and an administrator, then the
 * external form, bad arguments, the create hook and both ways of running a tool. Tests that
 * install hooks or need another user do their work through the Run helpers and report failures
 * with CHILD_REQUIRE. A recording prompt hook counts its calls, which shows whether a result came
 * from asking the user or from an earlier check. The tool tests use small shell scripts and also
 * check that no child process is left over.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "authorization.h"
#include "testSupport.h"

using ombrix::test::RunAsAdministrator;
using ombrix::test::RunInChild;
using ombrix::test::RunUnprivileged;

using ombrix::test::kChildSkipped;

static void ExpectChildPassed(int status)
{
    ombrix::test::ExpectChildPassed(status, "needs root and a group sudo or wheel");
}

// The hook is a plain function pointer and cannot carry state, so its record and its prepared
// answer are kept in these variables.
static int promptCalls;
static std::string lastPrompt;
static Bool promptAnswer;

static Bool RecordingPrompt(const char *right, const char *prompt)
{
    promptCalls++;
    // Joins both arguments so that one comparison checks them together, as in
    // "system.privilege.admin|Install".
    lastPrompt = std::string(right) + "|" + prompt;
    return promptAnswer;
}

// Requests the single admin right with the given prompt text. The flags decide how far the request
// may go: a mere lookup, a grant without interaction, or a prompt.
static OSStatus AskAdmin(AuthorizationRef auth, const char *prompt, AuthorizationFlags flags)
{
    AuthorizationItem right = {kAuthorizationRightAdmin, 0, NULL, 0};
    AuthorizationRights rights = {1, &right};
    AuthorizationItem promptItem = {kAuthorizationEnvironmentPrompt, strlen(prompt), (void *)prompt,
                                    0};
    AuthorizationEnvironment env = {1, &promptItem};
    return AuthorizationCopyRights(auth, &rights, &env, flags);
}

TEST(Authorization, RootHoldsAdminRightWithoutPrompt)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    ExpectChildPassed(RunInChild([] {
        AuthorizationSetPromptHook(RecordingPrompt);
        AuthorizationRef auth = NULL;
        CHILD_REQUIRE(AuthorizationCreate(NULL, NULL, 0, &auth) == errAuthorizationSuccess);
        // Even root is denied here, because a new reference holds nothing and the default flags do
        // not allow a grant.
        CHILD_REQUIRE(AskAdmin(auth, "p", kAuthorizationFlagDefaults) == errAuthorizationDenied);
        CHILD_REQUIRE(AskAdmin(auth, "p", kAuthorizationFlagExtendRights) ==
                      errAuthorizationSuccess);
        CHILD_REQUIRE(promptCalls == 0);
        AuthorizationFree(auth, 0);
        return 0;
    }));
}

TEST(Authorization, OrdinaryUserIsDeniedWithoutPrompt)
{
    ExpectChildPassed(RunUnprivileged([] {
        AuthorizationSetPromptHook(RecordingPrompt);
        // The hook would agree if it were called, so the denial below can only come from the group
        // test that precedes it.
        promptAnswer = TRUE;
        AuthorizationRef auth = NULL;
        CHILD_REQUIRE(AuthorizationCreate(NULL, NULL, 0, &auth) == errAuthorizationSuccess);
        CHILD_REQUIRE(AskAdmin(auth, "p",
                               kAuthorizationFlagExtendRights |
                                   kAuthorizationFlagInteractionAllowed) == errAuthorizationDenied);
        CHILD_REQUIRE(promptCalls == 0);
        AuthorizationFree(auth, 0);
        return 0;
    }));
}

// Follows one reference from no hook, through a hook without permission to interact, a refusal and
// a consent, to the right being held. The first step needs a process without a hook, so hooks set
// by other tests must not reach it.
TEST(Authorization, AdministratorConfirmsOnceThenHoldsTheRight)
{
    ExpectChildPassed(RunAsAdministrator([] {
        const AuthorizationFlags extend = kAuthorizationFlagExtendRights;
        const AuthorizationFlags interactive = extend | kAuthorizationFlagInteractionAllowed;
        AuthorizationRef auth = NULL;
        CHILD_REQUIRE(AuthorizationCreate(NULL, NULL, 0, &auth) == errAuthorizationSuccess);

        // No hook: nobody can be asked.
        CHILD_REQUIRE(AskAdmin(auth, "Install", interactive) ==
                      errAuthorizationInteractionNotAllowed);

        AuthorizationSetPromptHook(RecordingPrompt);
        // The hook is now installed but the interaction flag is missing, which gives the same
        // error as having no hook.
        CHILD_REQUIRE(AskAdmin(auth, "Install", extend) == errAuthorizationInteractionNotAllowed);
        CHILD_REQUIRE(promptCalls == 0);

        promptAnswer = FALSE;
        // A refusal is not remembered, so the next request prompts again and the count reaches 2.
        CHILD_REQUIRE(AskAdmin(auth, "Install", interactive) == errAuthorizationCanceled);
        promptAnswer = TRUE;
        CHILD_REQUIRE(AskAdmin(auth, "Install", interactive) == errAuthorizationSuccess);
        CHILD_REQUIRE(promptCalls == 2);
        CHILD_REQUIRE(lastPrompt == "system.privilege.admin|Install");

        // Held from now on, without asking again; another reference holds nothing.
        CHILD_REQUIRE(AskAdmin(auth, "Install", extend) == errAuthorizationSuccess);
        CHILD_REQUIRE(promptCalls == 2);
        AuthorizationRef other = NULL;
        CHILD_REQUIRE(AuthorizationCreate(NULL, NULL, 0, &other) == errAuthorizationSuccess);
        // The flags are the same as in the last successful request for auth. This one fails
        // because grants are kept per reference, even for the same user.
        CHILD_REQUIRE(AskAdmin(other, "Install", extend) == errAuthorizationInteractionNotAllowed);
        AuthorizationFree(auth, 0);
        AuthorizationFree(other, 0);
        return 0;
    }));
}

TEST(Authorization, ExternalFormNamesTheSameUser)
{
    AuthorizationRef auth = NULL;
    ASSERT_EQ(AuthorizationCreate(NULL, NULL, 0, &auth), errAuthorizationSuccess);
    AuthorizationExternalForm ext;
    ASSERT_EQ(AuthorizationMakeExternalForm(auth, &ext), errAuthorizationSuccess);

    AuthorizationRef copy = NULL;
    ASSERT_EQ(AuthorizationCreateFromExternalForm(&ext, &copy), errAuthorizationSuccess);
    AuthorizationExternalForm again;
    ASSERT_EQ(AuthorizationMakeExternalForm(copy, &again), errAuthorizationSuccess);
    // The copy takes over the whole form, random bytes included, so exporting it again gives
    // identical bytes.
    EXPECT_EQ(memcmp(&ext, &again, sizeof ext), 0);
    AuthorizationFree(copy, 0);

    AuthorizationRef second = NULL;
    ASSERT_EQ(AuthorizationCreate(NULL, NULL, 0, &second), errAuthorizationSuccess);
    ASSERT_EQ(AuthorizationMakeExternalForm(second, &again), errAuthorizationSuccess);
    // Both forms begin with the same tag and uid, so the difference has to come from the 24 random
    // bytes.
    EXPECT_NE(memcmp(&ext, &again, sizeof ext), 0) << "forms must tell references apart";
    AuthorizationFree(second, 0);

    AuthorizationExternalForm garbage = ext;
    // Flips bits in the first tag byte ('A', 0x41, becomes 0x14), so the form fails the tag
    // comparison although its uid still matches.
    garbage.bytes[0] ^= 0x55;
    EXPECT_EQ(AuthorizationCreateFromExternalForm(&garbage, &copy), errAuthorizationInvalidRef);

    // Only root can switch to another user, so this part runs for root alone.
    if (getuid() == 0) {
        // A process of another user refuses the form.
        int status = RunUnprivileged([&ext] {
            AuthorizationRef foreign = NULL;
            return AuthorizationCreateFromExternalForm(&ext, &foreign) == errAuthorizationInvalidRef
                       ? 0
                       : 1;
        });
        ExpectChildPassed(status);
    }
    AuthorizationFree(auth, 0);
}

TEST(Authorization, BadArgumentsAreRefused)
{
    AuthorizationItem unnamed = {NULL, 0, NULL, 0};
    AuthorizationRights badSet = {1, &unnamed};
    AuthorizationRef auth = NULL;
    EXPECT_EQ(AuthorizationCreate(NULL, NULL, 0, NULL), errAuthorizationInvalidPointer);
    // The reference is already built when the unnamed right is refused. It is deleted again and
    // auth is not written, which the next check confirms.
    EXPECT_EQ(AuthorizationCreate(&badSet, NULL, kAuthorizationFlagExtendRights, &auth),
              errAuthorizationInvalidSet);
    EXPECT_EQ(auth, nullptr);
    EXPECT_EQ(AskAdmin(NULL, "p", kAuthorizationFlagExtendRights), errAuthorizationInvalidRef);
    EXPECT_EQ(AuthorizationFree(NULL, 0), errAuthorizationInvalidRef);
}

TEST(Authorization, CreateHookInjectsFailures)
{
    ExpectChildPassed(RunInChild([] {
        // A lambda without captures converts to the plain function pointer that the setter takes.
        AuthorizationSetCreateHook([]() -> OSStatus { return errAuthorizationInternal; });
        AuthorizationRef auth = NULL;
        CHILD_REQUIRE(AuthorizationCreate(NULL, NULL, 0, &auth) == errAuthorizationInternal);
        // Null removes the hook, and creation works again.
        AuthorizationSetCreateHook(NULL);
        CHILD_REQUIRE(AuthorizationCreate(NULL, NULL, 0, &auth) == errAuthorizationSuccess);
        AuthorizationFree(auth, 0);
        return 0;
    }));
}

// Runs a script through the grandchild mode and talks to it over the stream, then tries paths that
// must be refused. The waitpid check expects -1, meaning no children at all; 0 would mean that one
// is still running.
TEST(Authorization, ExecuteRunsOnlyATrustedToolAndTalksThroughOneStream)
{
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    ombrix::test::TempDir dir;
    // The script waits for a line and answers with its first argument and that line, so the reply
    // "clone:hi" proves that arguments, input and output all arrive.
    std::string tool = dir.write("tool", "#!/bin/sh\nread line\necho \"$1:$line\"\n");
    chmod(tool.c_str(), 0755);
    AuthorizationRef auth = NULL;
    ASSERT_EQ(AuthorizationCreate(NULL, NULL, 0, &auth), errAuthorizationSuccess);
    const char *args[] = {"clone", NULL};
    FILE *stream = NULL;
    // Only a reference that has obtained the right may run a tool.
    EXPECT_EQ(
        AuthorizationExecuteWithPrivileges(auth, "/bin/true", 0, (char *const *)args, &stream),
        errAuthorizationDenied);
    AuthorizationItem admin = {kAuthorizationRightAdmin, 0, NULL, 0};
    AuthorizationRights rights = {1, &admin};
    ASSERT_EQ(AuthorizationCopyRights(auth, &rights, NULL, kAuthorizationFlagExtendRights),
              errAuthorizationSuccess);
    ASSERT_EQ(
        AuthorizationExecuteWithPrivileges(auth, tool.c_str(), 0, (char *const *)args, &stream),
        errAuthorizationSuccess);
    ASSERT_NE(stream, nullptr);
    // write and read on the descriptor bypass the stream's buffer, so the line reaches the tool at
    // once. The newline ends the script's read.
    ASSERT_EQ(write(fileno(stream), "hi\n", 3), 3);
    char reply[64] = {};
    ASSERT_GT(read(fileno(stream), reply, sizeof reply - 1), 0);
    EXPECT_STREQ(reply, "clone:hi\n");
    fclose(stream);
    // The tool is no child of ours: nothing is left to reap.
    EXPECT_EQ(waitpid(-1, NULL, WNOHANG), -1);

    std::string writable = dir.write("writable", "#!/bin/sh\n");
    chmod(writable.c_str(), 0777);
    // Each path fails a different test before any process is started: no leading slash, write bits
    // for group and others, not a regular file, and no such file.
    struct Case {
        const char *path;
        OSStatus status;
    } cases[] = {
        {"tool", errAuthorizationToolExecuteFailure},  // relative
        {writable.c_str(), errAuthorizationToolExecuteFailure},
        {dir.path().c_str(), errAuthorizationToolExecuteFailure},
        {"/nonexistent/tool", errAuthorizationToolExecuteFailure},
    };
    for (const Case &c : cases) {
        stream = NULL;
        EXPECT_EQ(AuthorizationExecuteWithPrivileges(auth, c.path, 0, (char *const *)args, &stream),
                  c.status)
            << c.path;
        EXPECT_EQ(stream, nullptr);
    }
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(NULL, tool.c_str(), 0, NULL, &stream),
              errAuthorizationInvalidRef);
    AuthorizationFree(auth, 0);
}

TEST(Authorization, ExecuteKeepingChildNamesTheToolForTheCallerToReap)
{
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    ombrix::test::TempDir dir;
    // $$ is the shell's own process id. The script then waits for a line, and its exit code 7 is
    // easy to tell from the 127 of a failed start.
    std::string tool = dir.write("tool", "#!/bin/sh\necho $$\nread line\nexit 7\n");
    chmod(tool.c_str(), 0755);
    // This file is regular and has mode 0755, so it passes the path checks. Only execv fails,
    // because the interpreter named in its first line does not exist.
    std::string unrunnable = dir.write("unrunnable", "#!/nonexistent/interpreter\n");
    chmod(unrunnable.c_str(), 0755);
    AuthorizationRef auth = NULL;
    ASSERT_EQ(AuthorizationCreate(NULL, NULL, 0, &auth), errAuthorizationSuccess);
    AuthorizationItem admin = {kAuthorizationRightAdmin, 0, NULL, 0};
    AuthorizationRights rights = {1, &admin};
    ASSERT_EQ(AuthorizationCopyRights(auth, &rights, NULL, kAuthorizationFlagExtendRights),
              errAuthorizationSuccess);
    FILE *stream = NULL;
    pid_t pid = 0;
    ASSERT_EQ(AuthorizationExecuteWithPrivilegesKeepingChild(auth, tool.c_str(), 0, NULL, &stream,
                                                             &pid),
              errAuthorizationSuccess);
    ASSERT_NE(stream, nullptr);
    char reply[32] = {};
    ASSERT_GT(read(fileno(stream), reply, sizeof reply - 1), 0);
    // The id told is the tool's own, and it is ours to reap.
    EXPECT_EQ(atoi(reply), pid);
    ASSERT_EQ(write(fileno(stream), "\n", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    fclose(stream);

    // The first case fails after the fork and is reported through the pipe; the second is refused
    // before any fork. Both must look the same to the caller.
    struct Case {
        const char *path;
        OSStatus status;
    } cases[] = {
        {unrunnable.c_str(), errAuthorizationToolExecuteFailure},  // exec fails in the child
        {"/nonexistent/tool", errAuthorizationToolExecuteFailure},
    };
    for (const Case &c : cases) {
        stream = NULL;
        // Starting from 0 shows that the call itself writes the -1.
        pid = 0;
        EXPECT_EQ(AuthorizationExecuteWithPrivilegesKeepingChild(auth, c.path, 0, NULL, &stream,
                                                                 &pid),
                  c.status)
            << c.path;
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(pid, -1);
    }
    // Nothing is left behind by the failures.
    EXPECT_EQ(waitpid(-1, NULL, WNOHANG), -1);
    // The reference holds the right and the tool can run, so only the missing toolPID can cause
    // this error.
    EXPECT_EQ(AuthorizationExecuteWithPrivilegesKeepingChild(auth, tool.c_str(), 0, NULL, &stream,
                                                             NULL),
              errAuthorizationInvalidPointer);
    AuthorizationFree(auth, 0);
}
