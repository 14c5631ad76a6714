// The layout the tests as an ordinary account stand on: what a user of an installed Debian
// host meets, whatever folder the build tree lies in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "ordinaryAccount.h"
#include "testSupport.h"

namespace {

using ombrix::test::OrdinaryAccountRun;
using ombrix::test::RunAsOrdinaryAccount;

TEST(OrdinaryAccount, RunsACopyAsAnUnprivilegedUserOnTheRealLayout)
{
    std::string why = ombrix::test::OrdinaryAccountUnavailable();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    // A program below a folder only root may enter, with a space in its path.
    ombrix::test::TempDir closed;
    ASSERT_EQ(0, chmod(closed.path().c_str(), 0700));
    std::string program = closed.write("a tree/probe", "#!/bin/sh\necho probe ran\n");
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    const std::string script = R"sh(
        set -e
        test "$(id -u)" -ne 0
        test -z "${OMBRIX_ROOT+set}"
        test "$(stat -c '%u %a' "$XDG_RUNTIME_DIR")" = "$(id -u) 700"
        test "$(readlink /var/run)" = /run || test "$(readlink /var/run)" = ../run
        test "$(stat -c '%u %a' /var/run/ombrix)" = "0 755"
        test "$(stat -f -c %T /Volumes)" = tmpfs
        test "$(stat -c '%u %a' "$HOME")" = "$(id -u) 700"
        test -z "$(ls -A /var/run/ombrix)$(ls -A /Volumes)"
        "$OMBRIX_TEST_PROGRAMS/probe"
        id -un)sh";
    struct {
        char account;
        const char *name;
    } cases[] = {{'a', "ombrixtest-a"}, {'b', "ombrixtest-b"}};
    for (const auto &c : cases) {
        OrdinaryAccountRun run;
        run.account = c.account;
        run.copies = {program};
        std::string output;
        EXPECT_EQ(0, RunAsOrdinaryAccount(run, script, &output)) << output;
        EXPECT_EQ("probe ran\n" + std::string(c.name) + "\n", output);
    }
    // Root's command in the namespace runs either account there, the two sharing the folders.
    OrdinaryAccountRun both;
    both.root = true;
    std::string output;
    EXPECT_EQ(0, RunAsOrdinaryAccount(both, R"sh(
        set -e
        "$OMBRIX_TEST_ACCOUNT_RUN" --here --account a -- sh -c 'echo mine > "$XDG_RUNTIME_DIR/f"'
        "$OMBRIX_TEST_ACCOUNT_RUN" --here --account b -- sh -c "! cat /run/user/$OMBRIX_TEST_UID_A/f"
        cat /run/user/$OMBRIX_TEST_UID_A/f)sh",
                                      &output))
        << output;
    EXPECT_NE(std::string::npos, output.find("mine\n")) << output;
}

}  // namespace
