// Runs a shell script as an unprivileged throw-away account on the real layout (the private
// mount namespace of ordinaryAccount.sh beside this file: /var/run a link to /run, the
// account's own session runtime folder, a tmpfs over /run/ombrix and /Volumes, no
// OMBRIX_ROOT). Programs reach the account as copies: the build tree may lie below a folder
// other accounts cannot enter.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testSupport.h"

namespace ombrix::test {

// The script's path and its status for "skip".
std::string OrdinaryAccountScript();
constexpr int kOrdinaryAccountSkip = 77;

// Why the tests as an ordinary account cannot run here; empty when they can.
inline std::string OrdinaryAccountUnavailable()
{
    if (geteuid() != 0) {
        return "running as an ordinary account needs root to make one";
    }
    if (CommandOutput("unshare --mount --propagation private true 2>&1 && echo ok") != "ok") {
        return "no private mount namespace can be had here";
    }
    return "";
}

// The text as one word of a shell command line.
inline std::string ShellQuoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

struct OrdinaryAccountRun {
    std::vector<std::string> copies;  // files or folders, each found as $OMBRIX_TEST_PROGRAMS/<name>
    std::vector<std::string> env;     // NAME=VALUE for the account's commands
    char account = 'a';               // 'a', or 'b' (the attacker)
    bool root = false;  // the script runs as root in the namespace ($OMBRIX_TEST_ACCOUNT_RUN)
};

// Runs the bash script as laid out in ordinaryAccount.sh; *output gets its standard output and
// error. Returns the exit status (kOrdinaryAccountSkip when it cannot run here), -1 when the
// script did not end normally.
inline int RunAsOrdinaryAccount(const OrdinaryAccountRun &run, const std::string &script,
                                std::string *output)
{
    std::string command = "bash " + ShellQuoted(OrdinaryAccountScript()) + " --account " +
                          std::string(1, run.account);
    if (run.root) {
        command += " --root";
    }
    for (const std::string &c : run.copies) {
        command += " --copy " + ShellQuoted(c);
    }
    for (const std::string &e : run.env) {
        command += " --env " + ShellQuoted(e);
    }
    command += " -- bash -c " + ShellQuoted(script) + " 2>&1 </dev/null";
    int status = RunCommand(command, output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ombrix::test
