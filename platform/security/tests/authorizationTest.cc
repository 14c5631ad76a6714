#include <gtest/gtest.h>

#include <grp.h>
#include <stdio.h>
#include <string.h>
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

static int promptCalls;
static std::string lastPrompt;
static Bool promptAnswer;

static Bool RecordingPrompt(const char *right, const char *prompt)
{
    promptCalls++;
    lastPrompt = std::string(right) + "|" + prompt;
    return promptAnswer;
}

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
        CHILD_REQUIRE(AskAdmin(auth, "Install", extend) == errAuthorizationInteractionNotAllowed);
        CHILD_REQUIRE(promptCalls == 0);

        promptAnswer = FALSE;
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
    EXPECT_EQ(memcmp(&ext, &again, sizeof ext), 0);
    AuthorizationFree(copy, 0);

    AuthorizationRef second = NULL;
    ASSERT_EQ(AuthorizationCreate(NULL, NULL, 0, &second), errAuthorizationSuccess);
    ASSERT_EQ(AuthorizationMakeExternalForm(second, &again), errAuthorizationSuccess);
    EXPECT_NE(memcmp(&ext, &again, sizeof ext), 0) << "forms must tell references apart";
    AuthorizationFree(second, 0);

    AuthorizationExternalForm garbage = ext;
    garbage.bytes[0] ^= 0x55;
    EXPECT_EQ(AuthorizationCreateFromExternalForm(&garbage, &copy), errAuthorizationInvalidRef);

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
    EXPECT_EQ(AuthorizationCreate(&badSet, NULL, kAuthorizationFlagExtendRights, &auth),
              errAuthorizationInvalidSet);
    EXPECT_EQ(auth, nullptr);
    EXPECT_EQ(AskAdmin(NULL, "p", kAuthorizationFlagExtendRights), errAuthorizationInvalidRef);
    EXPECT_EQ(AuthorizationFree(NULL, 0), errAuthorizationInvalidRef);
}

TEST(Authorization, CreateHookInjectsFailures)
{
    ExpectChildPassed(RunInChild([] {
        AuthorizationSetCreateHook([]() -> OSStatus { return errAuthorizationInternal; });
        AuthorizationRef auth = NULL;
        CHILD_REQUIRE(AuthorizationCreate(NULL, NULL, 0, &auth) == errAuthorizationInternal);
        AuthorizationSetCreateHook(NULL);
        CHILD_REQUIRE(AuthorizationCreate(NULL, NULL, 0, &auth) == errAuthorizationSuccess);
        AuthorizationFree(auth, 0);
        return 0;
    }));
}
