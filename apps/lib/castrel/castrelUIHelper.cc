// The desktop side of powering a VM on with the user interface.
#include "castrelUIHelper.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "appleEvents.h"
#include "castrelLog.h"
#include "hostinfoDaemon.h"
#include "launchServices.h"
#include "notificationCenter.h"

namespace {

// Starts programs detached from the caller, has the main application power a VM on, posts its
// reload notification and cuts command lines into arguments. A spawn takes two forks: the caller
// forks a middle process, which opens its own session, forks the program and exits, so the caller
// reaps the middle process and is no parent of the program. Powering on has a fixed order: find
// the application, launch it, then send the event to the process serial number the launch filled
// in.
[[noreturn]] void RunProgram(const char *program, const char *const *argv)
{
    Hostinfo_ResetProcessState(NULL, 0);
    unsetenv("LD_LIBRARY_PATH");
    execv(program, (char *const *)argv);
    // Never run on in place of the program.
    _exit(-1);
}

void Silence()
{
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // open returns the lowest free descriptor. If standard output was closed, that is 1 and
        // the descriptor is itself the new output, so it is closed only above 2, where it is a
        // spare beside its two copies.
        if (null > STDERR_FILENO) {
            close(null);
        }
    }
}

[[noreturn]] void RunMiddle(const char *program, const char *const *argv, bool wait, bool quiet)
{
    // A freshly forked process leads no process group, so setsid succeeds and takes the program
    // out of the caller's session and away from its terminal.
    setsid();
    if (quiet) {
        Silence();
    }
    pid_t child = fork();
    if (child < 0) {
        _exit(-1);
    }
    if (child == 0) {
        RunProgram(program, argv);
    }
    // Waiting here also holds up the caller, which waits for this process. The program's status is
    // collected but not passed on: the exit status is 0 even if the program failed or could not be
    // executed.
    if (wait) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    _exit(0);
}

uint32 FourChars(const char *code)
{
    return AE_FOUR_CHAR(code[0], code[1], code[2], code[3]);
}

bool SendPowerOnEvent(const ProcessSerialNumber &psn, const char *configPath)
{
    AppleEvent event = {typeNull, NULL};
    AppleEvent reply = {typeNull, NULL};
    AEBuildError buildError = {0, 0};
    OSStatus status = AEBuildAppleEvent(
        FourChars(QUIB_UI_EVENT_CLASS), FourChars(QUIB_UI_EVENT_POWER_ON), typeProcessSerialNumber,
        &psn, sizeof psn, kAutoGenerateReturnID, kAnyTransactionID, &event, &buildError,
        "'" QUIB_UI_KEYWORD_CONFIG "':TEXT(@),'----':'null'()", configPath);
    // The reporter disposes of the event, and reply is still a null descriptor, so nothing is left
    // to release on this return.
    if (status != noErr) {
        CastrelUIHelperReportAppleEventError(&buildError, &event);
        return false;
    }
    // With kAENoReply, success means that the event was sent, not that the VM has started.
    status = AESendMessage(&event, &reply, kAENoReply, 0);
    if (status != noErr) {
        CastrelUIHelperReportAppleEventError(NULL, &event);
    }
    AEDisposeDesc(&event);
    AEDisposeDesc(&reply);
    return status == noErr;
}

}  // namespace

Bool CastrelUIHelperSpawnProcess(const char *program, const char *const *argv, Bool wait,
                                 Bool quiet)
{
    if (program == NULL || argv == NULL) {
        return FALSE;
    }
    // The default handler, so that a handler of the caller's does not reap the middle process.
    struct sigaction previous;
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGCHLD, &standard, &previous);
    Bool ok = FALSE;
    pid_t middle = fork();
    if (middle == 0) {
        RunMiddle(program, argv, wait, quiet);
    }
    if (middle > 0) {
        int status = 0;
        pid_t ended;
        while ((ended = waitpid(middle, &status, 0)) < 0 && errno == EINTR) {
        }
        ok = ended == middle &&
             (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    }
    sigaction(SIGCHLD, &previous, NULL);
    return ok;
}

Bool QuibUIHelper_PowerOnWithGUI(const char *configPath)
{
    if (configPath == NULL) {
        return FALSE;
    }
    FSRef application;
    if (LSFindApplicationForInfo(kLSUnknownCreator, QUIB_UI_BUNDLE_IDENTIFIER, NULL, &application,
                                 NULL) != 0) {
        QUIB_LOG("%s: %s is not installed.\n", __func__, QUIB_UI_BUNDLE_IDENTIFIER);
        return FALSE;
    }
    LSApplicationParameters params = {0, kLSLaunchDefaults, &application, NULL, NULL, NULL, NULL};
    ProcessSerialNumber psn = {0, 0};
    if (LSOpenApplication(&params, &psn) != 0) {
        QUIB_LOG("%s: %s could not be launched.\n", __func__, application.path);
        return FALSE;
    }
    return SendPowerOnEvent(psn, configPath);
}

// Takes over the disposal of event on each path, also when it cannot be printed, so a caller whose
// build failed has nothing more to free.
void CastrelUIHelperReportAppleEventError(const AEBuildError *buildError, AEDesc *event)
{
    Handle printed = NULL;
    if (AEPrintDescToHandle(event, &printed) != noErr) {
        Log("Could not parse Apple Event for error reporting.\n");
    } else if (buildError != NULL) {
        Log("Apple Event failure:  %d:%d in \"%s\"\n", (int)buildError->fError,
            (int)buildError->fErrorPos, *printed);
    }
    DisposeHandle(printed);
    AEDisposeDesc(event);
}

void QuibUIHelper_SendReloadStateNotification(const char *ruxFileName)
{
    const char *path = ruxFileName != NULL ? ruxFileName : "";
    QUIB_LOG("%s. RUX path is %s\n", __func__, path);
    foundation::DistributedNotificationCenter::defaultCenter().postNotificationName(
        QUIB_UI_RELOAD_STATE_NOTIFICATION, path, NULL, false);
}

int CastrelUIHelperSplitCommandLine(char *text, int *outCount, char ***outArgv)
{
    *outCount = 0;
    *outArgv = NULL;
    if (text == NULL) {
        return 0;
    }
    while (isspace((unsigned char)*text)) {
        text++;
    }
    // With the end trimmed, a run of blanks met in the loop is followed by an argument or a quote,
    // so no empty argument is added for trailing blanks.
    size_t length = strlen(text);
    while (length > 0 && isspace((unsigned char)text[length - 1])) {
        text[--length] = '\0';
    }
    if (length == 0) {
        return 0;
    }
    char **argv = NULL;
    int count = 0;
    auto add = [&](char *arg) {
        // The result goes into a second pointer first, so that a failed realloc leaves argv valid
        // for the free below. No closing NULL is stored, so count is the vector's only bound.
        char **grown = (char **)realloc(argv, (count + 1) * sizeof *argv);
        if (grown == NULL) {
            return false;
        }
        argv = grown;
        argv[count++] = arg;
        return true;
    };
    // A text that starts with a quote is left to the loop. For a "b c" the a is added here, the
    // loop turns the blank into a NUL, then meets the quote and adds b c: count is 2.
    bool ok = *text == '"' || add(text);
    char *p = text;
    while (ok && (p = strpbrk(p, " \t\"")) != NULL) {
        if (*p != '"') {
            while (isspace((unsigned char)*p)) {
                *p++ = '\0';
            }
            ok = *p == '"' || add(p);
            continue;
        }
        char *close = strchr(p + 1, '"');
        ok = close != NULL && add(p + 1);
        if (ok) {
            *close = '\0';
            p = close + 1;
        }
    }
    // A quote without partner and a failed realloc end alike: the vector is freed and the outputs
    // keep the 0 and NULL set at the top.
    if (!ok) {
        free(argv);
        return 0;
    }
    *outCount = count;
    *outArgv = argv;
    return count;
}

QuibError CastrelGuestOSProxyInit(void)
{
    return QUIB_E_NOT_SUPPORTED;
}
