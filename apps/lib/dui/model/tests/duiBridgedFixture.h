// For tests of custom bridges: the stand-in bridge daemon (peers/bridged) at the bridge socket
// of a sandbox, recording what it receives, and the administrator right granted or refused by
// a scripted prompt.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../cui/tests/cuiHostFixture.h"
#include "authorization.h"
#include "id.h"

namespace ombrix::test {

// The prompt's answers, taken in order (a refusal once none is left), and the prompts shown as
// "right|text".
struct AdministratorPrompt {
    static std::deque<bool> &Answers()
    {
        static std::deque<bool> answers;
        return answers;
    }
    static std::vector<std::string> &Shown()
    {
        static std::vector<std::string> shown;
        return shown;
    }
    static Bool Hook(const char *right, const char *prompt)
    {
        Shown().push_back(std::string(right) + "|" + prompt);
        bool answer = !Answers().empty() && Answers().front();
        if (!Answers().empty()) {
            Answers().pop_front();
        }
        return answer;
    }
    // Removes the hook and forgets the answers and prompts.
    static void Reset()
    {
        AuthorizationSetPromptHook(nullptr);
        Answers().clear();
        Shown().clear();
    }
};

// The process's authorization belongs to a member of the administrators' group who is not
// root, so the scripted prompt decides (root would hold every right at once). FALSE where that
// cannot be arranged, or when this process holds the right already.
inline bool UseAdministratorAuthorization()
{
    struct group *admins = getgrnam("sudo");
    if (admins == nullptr) {
        admins = getgrnam("wheel");
    }
    if (geteuid() != 0 || admins == nullptr) {
        return false;
    }
    gid_t groups[] = {0, admins->gr_gid};
    EXPECT_EQ(0, setgroups(2, groups));
    EXPECT_EQ(0, setresuid(65534, 0, 0));
    size_t size = 0;
    free(Id_AuthGetExternal(&size));
    EXPECT_EQ(0, setresuid(0, 0, 0));
    AuthorizationSetPromptHook(AdministratorPrompt::Hook);
    // Not held yet: this process had made no authorization before.
    return !Id_AuthCheck(kAuthorizationRightAdmin, nullptr, FALSE);
}

class BridgeDaemon {
public:
    ~BridgeDaemon() { Stop(); }
    // Starts it with its rules at the bridge socket below the sandbox's root; it records into
    // "bridged.txt" there.
    void Start(const TempDir &root, const std::vector<std::string> &rules)
    {
        record_ = root.file("bridged.txt");
        for (const char *dir : {"var", "var/run"}) {
            mkdir(root.file(dir).c_str(), 0755);
        }
        std::vector<std::string> args = {BRIDGED_PEER, "--record", record_};
        args.insert(args.end(), rules.begin(), rules.end());
        int out[2];
        ASSERT_EQ(0, pipe(out));
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            std::vector<char *> argv;
            for (const std::string &a : args) {
                argv.push_back((char *)a.c_str());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        char line[16] = "";
        ssize_t n = read(out[0], line, sizeof line - 1);
        close(out[0]);
        ASSERT_GT(n, 0) << "the daemon did not start";
        ASSERT_STREQ("ready\n", line);
    }
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // The requests received, one "TYPE id=N ..." line each; a token (binary, so recorded only
    // up to its first zero byte) reads "AuthToken=<token>".
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> lines;
        for (std::string line : ReadLines(record_)) {
            size_t at = line.find(" AuthToken=");
            if (at != std::string::npos) {
                line = line.substr(0, at) + " AuthToken=<token>";
            }
            lines.push_back(line);
        }
        return lines;
    }

private:
    pid_t pid_ = -1;
    std::string record_;
};

}  // namespace ombrix::test
