// The desktop side of powering a VM on with the user interface.
#include "castrelUIHelper.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "castrelLog.h"
#include "hostinfoDaemon.h"

namespace {

[[noreturn]] void RunProgram(const char *program, const char *const *argv, bool quiet)
{
    Hostinfo_ResetProcessState(NULL, 0);
    if (quiet) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO) {
                close(null);
            }
        }
    }
    unsetenv("LD_LIBRARY_PATH");
    execv(program, (char *const *)argv);
    _exit(127);
}

}  // namespace

Bool CastrelUIHelperSpawnProcess(const char *program, const char *const *argv, Bool wait,
                                 Bool quiet)
{
    if (program == NULL || argv == NULL) {
        return FALSE;
    }
    pid_t middle = fork();
    if (middle < 0) {
        return FALSE;
    }
    if (middle == 0) {
        setsid();
        pid_t child = fork();
        if (child < 0) {
            _exit(1);
        }
        if (child == 0) {
            RunProgram(program, argv, quiet);
        }
        if (wait) {
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR) {
            return FALSE;
        }
    }
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

Bool QuibUIHelper_PowerOnWithGUI(const char *configPath)
{
    return configPath != NULL && configPath[0] != '\0';
}

void QuibUIHelper_SendReloadStateNotification(const char *ruxFileName)
{
    QUIB_LOG("QuibUIHelper_SendReloadStateNotification(%s)\n",
             ruxFileName != NULL ? ruxFileName : "");
}
