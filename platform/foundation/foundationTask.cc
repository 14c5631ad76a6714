#include "foundationTask.h"

#include <errno.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundationText.h"

extern char **environ;

const NSClassInfo &NSTask::Class()
{
    static const NSClassInfo info("NSTask", &NSObject::Class());
    return info;
}

NSTask *NSTask::launchedTaskWithLaunchPath(NSString *path,
                                           const std::vector<std::string> &arguments)
{
    struct stat info;
    if (path == nullptr || stat(path->UTF8String().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        access(path->UTF8String().c_str(), X_OK) != 0) {
        throw NSException(NSInvalidArgumentException, "launch path not accessible");
    }
    const std::string program = path->UTF8String();
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        throw NSException(NSInvalidArgumentException,
                          std::string("launch failed: ") + strerror(error));
    }
    NSTask *task = new NSTask(pid);
    task->autorelease();
    return task;
}

int NSTask::waitUntilExit()
{
    if (status_ >= 0) {
        return status_;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            return status_ = 127;
        }
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}
