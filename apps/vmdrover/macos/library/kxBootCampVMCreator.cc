#include "kxBootCampVMCreator.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundationText.h"
#include "log.h"
#include "vmSupportPaths.h"

extern char **environ;

namespace {

const char kHelperVM[] = "tamsel-1.0.ombrixvm";
const char kGrep[] = "/usr/bin/grep";

}  // namespace

NSString *KXHelperVMBundlePath()
{
    NSString *helpers = VMHelperSupportPath();
    if (helpers == nullptr) {
        return nullptr;
    }
    return NSString::stringWithUTF8String((ns::Text(helpers) + "/" + kHelperVM).c_str());
}

bool KXFileContainsString(NSString *path, NSString *string)
{
    if (path == nullptr || string == nullptr) {
        return false;
    }
    const std::string file = ns::Text(path);
    const std::string wanted = ns::Text(string);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        Log("KXFileContainsString: no pipe: %s\n", strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char *const argv[] = {const_cast<char *>(kGrep), const_cast<char *>(wanted.c_str()),
                          const_cast<char *>(file.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kGrep, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        Log("KXFileContainsString: cannot start %s: %s\n", kGrep, strerror(spawned));
        close(out[0]);
        return false;
    }
    // Drained until grep closes it, so that grep never waits on a full pipe.
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got > 0 || (got < 0 && errno == EINTR)) {
            continue;
        }
        break;
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string KXBootCampGuestOSKey(bool preprocessed, NSString *logPath)
{
    if (!preprocessed) {
        return "winxppro";
    }
    auto found = [logPath](const char *line) {
        return KXFileContainsString(logPath, NSString::stringWithUTF8String(line));
    };
    const bool v102 = found("102 reconfig");
    const bool v103 = found("103 reconfig");
    const bool v104 = found("104 reconfig");
    const bool v105 = found("105 reconfig");
    const bool v106 = found("106 reconfig");
    std::string key;
    if (v102) {
        key = v104 ? "longhorn" : "winvista";
    } else if (v105) {
        key = "winnetstandard";
    } else if (v106) {
        key = v104 && v103 ? "windows7srv" : "windows7";
    } else {
        key = "winxppro";
    }
    return v103 ? key + "-64" : key;
}
