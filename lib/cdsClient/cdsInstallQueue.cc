// The installation queue, the installer start and the watch of an installer's output.
#include "cdsInstallQueue.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "authorization.h"
#include "cdsInstallState.h"
#include "cdsPayload.h"
#include "hostinfoDaemon.h"
#include "locations.h"

#define QUEUE_LOG(client, level, ...) CdsClientLog((client)->log, level, __VA_ARGS__)

namespace {

const char kInstaller[] = "/usr/sbin/installer";
const char kContentPkg[] = "ombrix/mac-pkg";
const char kContentExe[] = "ombrix/mac-exe";
const uint64 kPollIntervalUs = 500000;
const size_t kMaxLine = 255;
// Interaction allowed, rights extension and pre-authorization.
const AuthorizationFlags kAdminRightFlags = 19;
const AuthorizationFlags kDestroyRightsFlag = 1 << 3;

}  // namespace

struct CdsProcess {
    CdsClient *client;
    pid_t pid;  // -1 for a privileged start
    FILE *output;
    CdsStateFromExitFunc stateFromExit;
    CdsInstallerHook hook;
    CdsInstallJob *hookData;
    Bool releaseRightAtEnd;
    CdsInstallerOutput reader;
};

static void Report(CdsInstallJob *job, CdsProgress kind, const CdsProgressInfo *info)
{
    CdsClient *client = job->client;
    CdsProgressTable_Report(client->progressTable, client, job->bulletin, kind, info,
                            job->userData);
}

CdsInstallJob *CdsInstallJob_New(CdsClient *client, CdsBulletin *bulletin, void *userData)
{
    CdsInstallJob *job = g_new0(CdsInstallJob, 1);
    job->client = client;
    job->bulletin = bulletin;
    job->userData = userData;
    if (bulletin->location != NULL) {
        job->components = g_list_copy(bulletin->location->components);
    }
    return job;
}

void CdsInstallJob_Free(CdsInstallJob *job)
{
    if (job == NULL) {
        return;
    }
    g_list_free(job->components);
    g_free(job);
}

CdsResult CdsInstallQueue_Add(CdsClient *client, CdsInstallJob *job)
{
    client->installQueue = g_list_append(client->installQueue, job);
    return CDS_SUCCESS;
}

static void DropJob(CdsClient *client, CdsInstallJob *job)
{
    client->installQueue = g_list_remove(client->installQueue, job);
    CdsInstallJob_Free(job);
}

void CdsInstallQueue_FailJob(CdsClient *client, CdsInstallJob *job, CdsBulletin *bulletin,
                             CdsResult result, CdsInstallerState state, int exitCode)
{
    CdsProgressInfo info = {(int32)result, (int32)state, exitCode, 0, 0};
    CdsProgressTable_Report(client->progressTable, client, bulletin, CDS_PROGRESS_INSTALL_FAILED,
                            &info, job->userData);
    DropJob(client, job);
    CdsInstallQueue_Run(client);
}

static Bool IsLast(CdsInstallJob *job)
{
    CdsClient *client = job->client;
    return job->index + 1 == g_list_length(job->components) &&
           g_list_length(client->installQueue) == 1 && client->installQueue->data == job;
}

static CdsComponent *CurrentComponent(CdsInstallJob *job)
{
    return (CdsComponent *)g_list_nth_data(job->components, job->index);
}

// Starts the installer of the job's current component; FALSE after failing the job.
static Bool StartCurrent(CdsInstallJob *job)
{
    CdsClient *client = job->client;
    CdsComponent *component = CurrentComponent(job);
    CdsBulletin *bulletin = job->bulletin;
    Bool last = IsLast(job);
    CdsResult result = CDS_SUCCESS;
    char *dir = component != NULL ? CdsComponent_GetPayloadDir(client, component, TRUE) : NULL;
    char *payload = NULL;
    if (!bulletin->trustedSource) {
        // Code from a channel nobody authenticated is never run.
        result = CDS_HTTP_CERTIFICATE_ERROR;
    } else if (dir == NULL) {
        QUEUE_LOG(client, CDS_LOG_ERROR, "Could not create a payload directory for %s!",
                  component != NULL ? component->id : "(none)");
        result = CDS_FILESYSTEM_ERROR;
    } else if (!CdsComponent_HasPayload(client, component, &payload)) {
        result = CDS_COMPONENT_PAYLOAD_NOT_FOUND_ERROR;
    } else {
        QUEUE_LOG(client, CDS_LOG_INFO, "Beginning execution of installer for %s%s...",
                  component->id, last ? " (last one!)" : "");
        result = CdsInstaller_Start(job, payload, component->contentType, component->adminInstall,
                                    last, CdsInstallJobOnInstaller);
    }
    g_free(payload);
    g_free(dir);
    if (result != CDS_SUCCESS) {
        QUEUE_LOG(client, CDS_LOG_ERROR, "Failed to start install for %s: %s", bulletin->id,
                  CdsResult_ToString(result));
        CdsInstallQueue_FailJob(client, job, bulletin, result, CDS_INSTALLER_UNKNOWN, 0);
        return FALSE;
    }
    job->running = TRUE;
    return TRUE;
}

static void LogQueue(CdsClient *client)
{
    QUEUE_LOG(client, CDS_LOG_DEBUG,
              "Current Install Queue (%d items):", (int)g_list_length(client->installQueue));
    int position = 1;
    for (GList *l = client->installQueue; l != NULL; l = l->next, position++) {
        CdsInstallJob *job = (CdsInstallJob *)l->data;
        QUEUE_LOG(
            client, CDS_LOG_DEBUG, "   [%d] %s (%s)%s", position, job->bulletin->id,
            CdsProgress_ToString(CdsProgressTable_Lookup(client->progressTable, job->bulletin->id)),
            job->running ? " - running" : "");
    }
}

void CdsInstallQueue_Run(CdsClient *client)
{
    LogQueue(client);
    if (client->installQueue == NULL) {
        return;
    }
    CdsInstallJob *job = (CdsInstallJob *)client->installQueue->data;
    if (job->running) {
        QUEUE_LOG(client, CDS_LOG_INFO, "Deferring install for %s while another install completes.",
                  job->bulletin->id);
        return;
    }
    CdsProgressInfo info = {-1, 0, 0, 0, 0};
    Report(job, CDS_PROGRESS_INSTALLING, &info);
    // A failure fails the job, which runs the queue again for the next one.
    StartCurrent(job);
}

static void FinishBulletin(CdsInstallJob *job, int exitCode)
{
    CdsClient *client = job->client;
    QUEUE_LOG(client, CDS_LOG_INFO, "Bulletin %s has successfully installed with no errors.",
              job->bulletin->id);
    CdsPkgCache_Free(client, client->pkgCache);
    client->pkgCache = NULL;
    CdsResult result = CdsPkgCache_New(client, &client->pkgCache);
    if (result != CDS_SUCCESS) {
        QUEUE_LOG(client, CDS_LOG_ERROR,
                  "Failed to reinitialize installer cache! Failing install.");
        CdsInstallQueue_FailJob(client, job, job->bulletin, result, CDS_INSTALLER_UNKNOWN, 0);
        return;
    }
    CdsProgressInfo info = {exitCode, CDS_INSTALLER_SUCCESS, job->rebootRequired,
                            job->hostServicesRestart, job->appRestart};
    Report(job, CDS_PROGRESS_INSTALLED, &info);
    DropJob(client, job);
    CdsInstallQueue_Run(client);
}

void CdsInstallJobOnInstaller(CdsInstallJob *job, CdsInstallerState state, int percent,
                              int exitCode)
{
    CdsClient *client = job->client;
    if (CdsProgressTable_Lookup(client->progressTable, job->bulletin->id) == CDS_PROGRESS_ABORTED) {
        QUEUE_LOG(client, CDS_LOG_INFO, "Install for bistate %p (%s) is ABORTED", job,
                  job->bulletin->id);
        if (state == CDS_INSTALLER_RUNNING && job->process != NULL) {
            // The installer goes on: its watch still reaps it but reports to nobody.
            job->process->hook = NULL;
        }
        DropJob(client, job);
        CdsInstallQueue_Run(client);
        return;
    }
    if (state == CDS_INSTALLER_RUNNING) {
        QUEUE_LOG(client, CDS_LOG_DEBUG, "%s install at %d%%", job->bulletin->id, percent);
        CdsProgressInfo info = {percent, 0, 0, 0, 0};
        Report(job, CDS_PROGRESS_INSTALLING, &info);
        return;
    }
    CdsComponent *component = CurrentComponent(job);
    job->running = FALSE;
    QUEUE_LOG(client, CDS_LOG_INFO, "Install for %s returned installerStatus %d, exitCode %d!",
              component->id, (int)state, exitCode);
    if (client->autoCleanup) {
        CdsComponent_RemovePayloadDir(client, component);
    }
    if (state != CDS_INSTALLER_SUCCESS) {
        CdsInstallQueue_FailJob(client, job, job->bulletin, CDS_BULLETIN_INSTALL_ERROR, state,
                                exitCode);
        return;
    }
    job->rebootRequired = job->rebootRequired || component->rebootRequired;
    job->hostServicesRestart = job->hostServicesRestart || component->hostServicesRestart;
    job->appRestart = job->appRestart || component->appRestart;
    if (job->index + 1 >= g_list_length(job->components)) {
        FinishBulletin(job, exitCode);
        return;
    }
    job->index++;
    QUEUE_LOG(client, CDS_LOG_INFO, "Beginning next install in bulletin: %s",
              CurrentComponent(job)->id);
    CdsProgressInfo info = {-1, 0, 0, 0, 0};
    Report(job, CDS_PROGRESS_INSTALLING, &info);
    StartCurrent(job);
}

CdsInstallerState CdsInstallerStateFromExitCode(int exitCode)
{
    return exitCode == 0 ? CDS_INSTALLER_SUCCESS : CDS_INSTALLER_FAILED;
}

// Makes the checked payload executable without following a link.
static CdsResult MakeExecutable(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        return CDS_COMPONENT_PAYLOAD_NOT_FOUND_ERROR;
    }
    CdsResult result = CDS_SUCCESS;
    if ((st.st_mode & 0111) != 0111 && fchmod(fd, 0755) != 0) {
        result = CDS_FILESYSTEM_ERROR;
    }
    close(fd);
    return result;
}

CdsResult CdsInstaller_Start(CdsInstallJob *job, const char *payloadFile, const char *contentType,
                             Bool admin, Bool releaseRightAtEnd, CdsInstallerHook hook)
{
    CdsClient *client = job->client;
    if (contentType != NULL && strcmp(contentType, kContentPkg) == 0) {
        char *program = Location_HostPath(kInstaller);
        const char *argv[] = {program, "-verboseR", "-package", payloadFile, "-target", "/", NULL};
        CdsResult result = CdsProcess_Start(client, program, argv, admin, releaseRightAtEnd,
                                            CdsInstallerStateFromExitCode, hook, job);
        g_free(program);
        return result;
    }
    if (contentType != NULL && strcmp(contentType, kContentExe) == 0) {
        CdsResult result = MakeExecutable(payloadFile);
        if (result != CDS_SUCCESS) {
            return result;
        }
        const char *argv[] = {payloadFile, NULL};
        return CdsProcess_Start(client, payloadFile, argv, admin, releaseRightAtEnd,
                                CdsInstallerStateFromExitCode, hook, job);
    }
    return CDS_COMPONENT_CONTENT_ERROR;
}

CdsResult CdsClientAcquireAdminRight(CdsClient *client)
{
    if (client->authorization != NULL) {
        return CDS_SUCCESS;
    }
    AuthorizationRef ref = NULL;
    if (AuthorizationCreate(NULL, NULL, kAuthorizationFlagDefaults, &ref) !=
        errAuthorizationSuccess) {
        return CDS_AUTHORIZATION_ERROR;
    }
    AuthorizationItem item = {kAuthorizationRightAdmin, 0, NULL, 0};
    AuthorizationRights rights = {1, &item};
    if (AuthorizationCopyRights(ref, &rights, NULL, kAdminRightFlags) != errAuthorizationSuccess) {
        AuthorizationFree(ref, kAuthorizationFlagDefaults);
        return CDS_AUTHORIZATION_ERROR;
    }
    client->authorization = ref;
    return CDS_SUCCESS;
}

void CdsClientReleaseAdminRight(CdsClient *client)
{
    if (client->authorization != NULL) {
        AuthorizationFree((AuthorizationRef)client->authorization, kDestroyRightsFlag);
        client->authorization = NULL;
    }
}

static CdsResult StartPrivileged(CdsClient *client, const char *program, const char *const *argv,
                                 FILE **output)
{
    if (CdsClientAcquireAdminRight(client) != CDS_SUCCESS) {
        return CDS_AUTHORIZATION_ERROR;
    }
    if (AuthorizationExecuteWithPrivileges((AuthorizationRef)client->authorization, program,
                                           kAuthorizationFlagDefaults, (char *const *)argv + 1,
                                           output) != errAuthorizationSuccess) {
        return CDS_AUTHORIZATION_ERROR;
    }
    return CDS_SUCCESS;
}

// The child between fork and exec: async-signal-safe calls only (the parent may have other
// threads holding locks).
[[noreturn]] static void RunChild(const char *program, const char *const *argv, const int *fds)
{
    Hostinfo_ResetProcessState(fds, 2);
    if (dup2(fds[1], STDOUT_FILENO) >= 0) {
        close(fds[0]);
        close(fds[1]);
        execv(program, (char *const *)argv);  // an absolute path: no search
    }
    _exit(1);
}

static CdsResult StartChild(CdsClient *client, const char *program, const char *const *argv,
                            FILE **output, pid_t *pid)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        QUEUE_LOG(client, CDS_LOG_ERROR, "Failed to create process for %s: %s", program,
                  g_strerror(errno));
        return CDS_INSTALLER_ERROR;
    }
    *pid = fork();
    if (*pid == 0) {
        RunChild(program, argv, fds);
    }
    int err = errno;
    close(fds[1]);
    if (*pid < 0) {
        QUEUE_LOG(client, CDS_LOG_ERROR, "Failed to create process for %s: %s", program,
                  g_strerror(err));
        close(fds[0]);
        return CDS_INSTALLER_ERROR;
    }
    *output = fdopen(fds[0], "r");
    return CDS_SUCCESS;
}

static void Unregister(CdsProcess *watcher)
{
    CdsClient *client = watcher->client;
    if (watcher->pid >= 0) {
        client->removeTimer(TRUE, CdsProcessOnOutput, watcher);
    } else {
        client->removeFd(fileno(watcher->output), CDS_FD_READABLE, FALSE, CdsProcessOnOutput,
                         watcher);
    }
}

static void FreeWatcher(CdsProcess *watcher)
{
    watcher->client->processes = g_list_remove(watcher->client->processes, watcher);
    if (watcher->output != NULL) {
        fclose(watcher->output);
    }
    g_string_free(watcher->reader.partial, TRUE);
    g_free(watcher);
}

CdsResult CdsProcess_Start(CdsClient *client, const char *program, const char *const *argv,
                           Bool admin, Bool releaseRightAtEnd, CdsStateFromExitFunc stateFromExit,
                           CdsInstallerHook hook, CdsInstallJob *hookData)
{
    FILE *output = NULL;
    pid_t pid = -1;
    CdsResult result = admin ? StartPrivileged(client, program, argv, &output)
                             : StartChild(client, program, argv, &output, &pid);
    if (result != CDS_SUCCESS) {
        return result;
    }
    CdsProcess *watcher = g_new0(CdsProcess, 1);
    watcher->client = client;
    watcher->pid = pid;
    watcher->output = output;
    watcher->stateFromExit = stateFromExit;
    watcher->hook = hook;
    watcher->hookData = hookData;
    watcher->releaseRightAtEnd = releaseRightAtEnd;
    watcher->reader.partial = g_string_new(NULL);
    int fd = output != NULL ? fileno(output) : -1;
    int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        result = CDS_BULLETIN_INSTALL_ERROR;
    } else if (pid >= 0 ? !client->addTimer(kPollIntervalUs, TRUE, CdsProcessOnOutput, watcher)
                        : !client->addFd(fd, CDS_FD_READABLE, FALSE, CdsProcessOnOutput, watcher)) {
        result = CDS_UNKNOWN_ERROR;
    }
    if (result == CDS_SUCCESS) {
        hookData->process = watcher;
        client->processes = g_list_prepend(client->processes, watcher);
    } else {
        if (pid > 0) {
            // Nobody will watch it: end and reap it now rather than leave it running.
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
        }
        FreeWatcher(watcher);
    }
    return result;
}

// What one output line says: an end (with its state and exit code), a percent, or nothing.
static CdsInstallerEvent JudgeLine(const char *line, CdsInstallerState *state, int *exitCode,
                                   int32 *percent)
{
    const char *colon = strstr(line, ": ");
    if (colon != NULL) {
        const char *text = colon + 2;
        if (strcmp(text, "The install was successful.") == 0 ||
            strcmp(text, "The upgrade was successful.") == 0) {
            *state = CDS_INSTALLER_SUCCESS;
            *exitCode = 0;
            return CDS_INSTALLER_OUTPUT_END;
        }
        if (strcmp(text, "This package requires authentication to install.") == 0) {
            *state = CDS_INSTALLER_NOT_ADMIN;
            *exitCode = 1;
            return CDS_INSTALLER_OUTPUT_END;
        }
        if (g_str_has_prefix(text, "The upgrade failed") ||
            g_str_has_prefix(text, "The install failed")) {
            *state = CDS_INSTALLER_FAILED;
            *exitCode = 1;
            return CDS_INSTALLER_OUTPUT_END;
        }
        return CDS_INSTALLER_OUTPUT_NONE;
    }
    const char *mark = strstr(line, ":%");
    if (mark == NULL) {
        return CDS_INSTALLER_OUTPUT_NONE;
    }
    double fraction = g_ascii_strtod(mark + 2, NULL);
    if (!(fraction >= 0.0 && fraction <= 1.0)) {
        return CDS_INSTALLER_OUTPUT_NONE;  // not a fraction: no percent rather than an overflowing
                                           // one
    }
    *percent = (int32)(fraction * 95.0 + 5.0);
    return CDS_INSTALLER_OUTPUT_PERCENT;
}

static CdsInstallerEvent JudgePartial(CdsInstallerOutput *reader, CdsInstallerState *state,
                                      int *exitCode, int32 *percent)
{
    g_strchomp(reader->partial->str);
    int32 linePercent = -1;
    CdsInstallerEvent event = JudgeLine(reader->partial->str, state, exitCode, &linePercent);
    g_string_truncate(reader->partial, 0);
    if (event == CDS_INSTALLER_OUTPUT_PERCENT) {
        if (linePercent <= reader->lastPercent) {
            return CDS_INSTALLER_OUTPUT_NONE;  // percents only rise
        }
        reader->lastPercent = linePercent;
        *percent = linePercent;
    }
    return event;
}

CdsInstallerEvent CdsInstallerOutput_Feed(CdsInstallerOutput *reader, const char *bytes,
                                          size_t length, size_t *used, CdsInstallerState *state,
                                          int *exitCode, int32 *percent)
{
    for (size_t i = 0; i < length; i++) {
        Bool lineEnds = bytes[i] == '\n';
        if (!lineEnds) {
            g_string_append_c(reader->partial, bytes[i]);
        }
        if (lineEnds || reader->partial->len == kMaxLine) {
            CdsInstallerEvent event = JudgePartial(reader, state, exitCode, percent);
            if (event != CDS_INSTALLER_OUTPUT_NONE) {
                *used = i + 1;
                return event;
            }
        }
    }
    *used = length;
    return CDS_INSTALLER_OUTPUT_NONE;
}

CdsInstallerEvent CdsInstallerOutput_Finish(CdsInstallerOutput *reader, CdsInstallerState *state,
                                            int *exitCode, int32 *percent)
{
    if (reader->partial->len == 0) {
        return CDS_INSTALLER_OUTPUT_NONE;
    }
    return JudgePartial(reader, state, exitCode, percent);
}

static void ReportPercent(CdsProcess *watcher, CdsInstallerEvent event, int32 percent)
{
    if (event == CDS_INSTALLER_OUTPUT_PERCENT && watcher->hook != NULL) {
        watcher->hook(watcher->hookData, CDS_INSTALLER_RUNNING, percent, -1);
    }
}

// Reads what is available; TRUE at an end line (its outcome in *state, *exitCode). *atEnd tells
// whether the output has ended.
static Bool ReadLines(CdsProcess *watcher, CdsInstallerState *state, int *exitCode, Bool *atEnd)
{
    char buffer[4096];
    int fd = fileno(watcher->output);
    *atEnd = FALSE;
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            *atEnd = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        for (size_t at = 0; at < (size_t)got;) {
            size_t used = 0;
            int32 percent = -1;
            CdsInstallerEvent event = CdsInstallerOutput_Feed(
                &watcher->reader, buffer + at, (size_t)got - at, &used, state, exitCode, &percent);
            if (event == CDS_INSTALLER_OUTPUT_END) {
                return TRUE;
            }
            ReportPercent(watcher, event, percent);
            at += used;
        }
    }
    if (!*atEnd) {
        return FALSE;
    }
    int32 percent = -1;
    CdsInstallerEvent event =
        CdsInstallerOutput_Finish(&watcher->reader, state, exitCode, &percent);
    ReportPercent(watcher, event, percent);
    return event == CDS_INSTALLER_OUTPUT_END;
}

static void EndWatch(CdsProcess *watcher, CdsInstallerState state, int percent, int exitCode)
{
    CdsClient *client = watcher->client;
    Unregister(watcher);
    fclose(watcher->output);
    watcher->output = NULL;
    if (watcher->hook != NULL) {
        watcher->hookData->process = NULL;
        watcher->hook(watcher->hookData, state, percent, exitCode);
    }
    if (watcher->releaseRightAtEnd) {
        CdsClientReleaseAdminRight(client);
    }
    FreeWatcher(watcher);
}

void CdsProcessOnOutput(void *data)
{
    CdsProcess *watcher = (CdsProcess *)data;
    CdsInstallerState state = CDS_INSTALLER_UNKNOWN;
    int exitCode = -1;
    Bool atEnd = FALSE;
    Bool ended = ReadLines(watcher, &state, &exitCode, &atEnd);
    if (watcher->pid < 0) {
        if (ended) {
            EndWatch(watcher, state, 100, exitCode);
        } else if (atEnd) {
            // No end line and no process to wait for: the output stays readable at its end.
            EndWatch(watcher, CDS_INSTALLER_FAILED, 0, -1);
        }
        return;
    }
    int status = 0;
    pid_t done = waitpid(watcher->pid, &status, WNOHANG);
    if (done == 0) {
        return;
    }
    if (done < 0) {
        EndWatch(watcher, CDS_INSTALLER_FAILED, 0, -1);  // nothing left to wait for
    } else if (WIFSIGNALED(status)) {
        EndWatch(watcher, CDS_INSTALLER_TERMINATED, 0, WTERMSIG(status));
    } else {
        int code = WEXITSTATUS(status);
        EndWatch(watcher, watcher->stateFromExit(code), 100, code);
    }
}

void CdsClientEndWatches(CdsClient *client)
{
    while (client->processes != NULL) {
        CdsProcess *watcher = (CdsProcess *)client->processes->data;
        Unregister(watcher);
        if (watcher->pid > 0) {
            kill(watcher->pid, SIGKILL);
            waitpid(watcher->pid, NULL, 0);
        }
        if (watcher->hook != NULL) {
            watcher->hookData->process = NULL;
        }
        if (watcher->releaseRightAtEnd) {
            CdsClientReleaseAdminRight(client);
        }
        FreeWatcher(watcher);
    }
}

void CdsInstallQueue_DropWaiting(CdsClient *client, CdsBulletin *bulletin)
{
    GList *l = client->installQueue;
    while (l != NULL) {
        GList *next = l->next;
        CdsInstallJob *job = (CdsInstallJob *)l->data;
        if (!job->running && job->bulletin == bulletin) {
            QUEUE_LOG(client, CDS_LOG_INFO, "Install for bistate %p (%s) is ABORTED", job,
                      bulletin->id);
            DropJob(client, job);
        }
        l = next;
    }
}

CdsResult CdsClientAbortInstalls(CdsClient *client, CdsBulletin *bulletin)
{
    CdsProgressFunc progress = client->progressTable->progress;
    client->progressTable->progress = NULL;  // recorded only: the client's abort reports it
    GList *all = bulletin != NULL ? g_list_prepend(NULL, bulletin) : g_list_copy(client->bulletins);
    for (GList *l = all; l != NULL; l = l->next) {
        CdsBulletin *each = (CdsBulletin *)l->data;
        if (CdsProgressTable_Lookup(client->progressTable, each->id) == CDS_PROGRESS_INSTALLING) {
            CdsProgressTable_Report(client->progressTable, client, each, CDS_PROGRESS_ABORTED, NULL,
                                    NULL);
        }
    }
    g_list_free(all);
    client->progressTable->progress = progress;
    return CDS_SUCCESS;
}
