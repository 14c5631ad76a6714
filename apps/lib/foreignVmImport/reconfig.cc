/*
 * Prepares and runs a helper virtual machine on the converted disk, and runs the external
 * extractor as a child process. Reconfig_SetupHelper fills the helper folder and appends the disk
 * to its configuration; Reconfig_RunHelper then starts the program on that file and polls until it
 * ends. The exit status is not examined: the outcome is read from the helper's log by
 * Reconfig_ReadHelperLog. When a callback throws, the child is still waited for before the
 * exception travels on. The wait between polls is a hook shared by the whole process.
 */
#include "reconfig.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "configWriter.h"
#include "file.h"
#include "hostinfoDaemon.h"
#include "log.h"
#include "posix.h"
#include "unicode.h"
#include "vm_assert.h"

namespace {

// Indexed by importType; CheckImportType tests for the range 0 to 2, so a new type needs a change
// in both places.
const char *const kReconfigTypes[] = {"importer", "bootcamp-import", "trialvhd"};

// How long a stopped helper VM may take to end after SIGTERM before it is killed.
const int kHelperStopGraceMs = 10000;

void SleepFiveSeconds(pid_t)
{
    sleep(5);
}

ReconfigPollWait gPollWait = SleepFiveSeconds;

void CheckImportType(const ImportSupportInfo *supportInfo, const char *caller)
{
    if (supportInfo->importType < 0 || supportInfo->importType > 2) {
        Log("%s: received an unexpected importType; won't run helper\n", caller);
        NOT_IMPLEMENTED();
    }
}

std::string HelperConfigPath(const ImportSupportInfo *supportInfo)
{
    return supportInfo->pathHelperVm + "/" + RECONFIG_HELPER_CONFIG;
}

void SleepMs(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the time left back into ts, so a sleep broken by a signal resumes with the
    // rest instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Waits for the child; false when there is none to wait for.
bool WaitChild(pid_t pid, int options, int *status)
{
    for (;;) {
        pid_t got = waitpid(pid, status, options);
        if (got >= 0) {
            return got == pid;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Ends a helper VM the user no longer wants: it would go on changing the converted disk.
void StopHelper(pid_t pid)
{
    int status;
    kill(pid, SIGTERM);
    // Polls every 50 ms, up to 200 times, so a helper that ends quickly does not cost the full
    // grace period.
    for (int waited = 0; waited < kHelperStopGraceMs; waited += 50) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        // An error other than EINTR means there is no child left to wait for.
        if (got == pid || (got < 0 && errno != EINTR)) {
            return;
        }
        SleepMs(50);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be ignored, so this blocking wait ends; it also reaps the child, which would
    // otherwise stay a zombie.
    WaitChild(pid, 0, &status);
}

void WriteHelperDisks(FILE *file, const ImportSupportInfo *supportInfo,
                      const std::string &destination, ForeignConfigFile *reader)
{
    std::vector<ForeignDiskEntry> disks;
    reader->GetDisks(disks);
    ForeignDiskEntry *system = NULL;
    // The helper gets just the disk at 0:0; the VM's other disks are left out.
    for (ForeignDiskEntry &disk : disks) {
        if (disk.controller == 0 && disk.unit == 0) {
            system = &disk;
            break;
        }
    }
    if (system == NULL) {
        Warning("%s: the VM %s has no disk at controller 0, unit 0\n", "Reconfig_SetupHelper",
                reader->GetDisplayName().c_str());
        throw ImportException(12);
    }
    ForeignDiskEntry systemDisk = *system;
    // A SCSI system disk moves to unit 1 and leaves ide0:0 free, so the tools image is attached
    // there as well as at ide0:1 below.
    if (systemDisk.bus == "scsi") {
        systemDisk.unit = 1;
        ConfigFile_Append(file, "ide0:0.present", "TRUE");
        ConfigFile_Append(file, "ide0:0.deviceType", "cdrom-image");
        ConfigFile_Append(file, "ide0:0.fileName", supportInfo->pathToolsIso);
    }
    ConfigWriteDisks(file, {systemDisk}, destination);
    ConfigFile_Append(file, "ide0:1.present", "TRUE");
    ConfigFile_Append(file, "ide0:1.deviceType", "cdrom-image");
    ConfigFile_Append(file, "ide0:1.fileName", supportInfo->pathToolsIso);
    ConfigFile_Append(file, "guestinfo.reconfigType", kReconfigTypes[supportInfo->importType]);
}

// Deletes a file of the helper folder that must not survive into the new run.
void DeleteStale(const std::string &path)
{
    if (File_UnlinkNoFollowIfExists(path.c_str()) != 0) {
        Warning("%s: Unable to delete %s\n", "Reconfig_SetupHelper", path.c_str());
        throw ImportException(12);
    }
}

}  // namespace

bool Reconfig_IsNeeded(ForeignConfigFile *reader)
{
    int32 code = reader->GetGuestOS();
    // 0 is what both configuration readers return for an unknown system. Of the Parallels 4
    // numbers, 2053 becomes 133 and qualifies, while 2052 becomes 132 and does not.
    return code == 0 || code == 143 || code == 255 || (code >= 133 && code <= 139) ||
           (code >= 501 && code <= 513);
}

// Copies each entry of source over its namesake in target. The first failure throws and leaves
// what was copied so far. A source that is empty or cannot be listed is no error here, so callers
// check for the files they depend on.
void ReconfigMergeFolder(const std::string &source, const std::string &target)
{
    Unicode *names = NULL;
    int count = File_ListDirectory(source.c_str(), &names);
    if (count <= 0) {
        Unicode_FreeList(names, count < 0 ? 0 : count);
        return;
    }
    try {
        for (int i = 0; i < count; i++) {
            std::string from = source + "/" + names[i];
            std::string to = target + "/" + names[i];
            if (File_Exists(to.c_str()) && File_UnlinkNoFollow(to.c_str()) != 0) {
                Warning("ReconfigMergeFolder: Unable to delete existing file %s\n", to.c_str());
                throw ImportException(12);
            }
            if (!File_Copy(from.c_str(), to.c_str(), TRUE)) {
                Warning("ReconfigMergeFolder: Unable to copy %s to helper VM %s\n", from.c_str(),
                        to.c_str());
                throw ImportException(12);
            }
        }
    } catch (...) {
        // Also reached when building a path runs out of memory; the list is freed before the
        // exception goes on.
        Unicode_FreeList(names, count);
        throw;
    }
    Unicode_FreeList(names, count);
}

void Reconfig_SetupHelper(const ImportSupportInfo *supportInfo, const std::string &destination,
                          ForeignConfigFile *reader)
{
    // Without its shipped files the helper VM cannot run; it would only fail later, silently.
    if (!File_IsDirectory(supportInfo->pathHalvarHelperVm.c_str())) {
        Warning("%s: no helper VM files in %s\n", "Reconfig_SetupHelper",
                supportInfo->pathHalvarHelperVm.c_str());
        throw ImportException(13);
    }
    // Trouble with the shipped files is reported as 13, whatever code the merge raised; the
    // importer's files below keep 12.
    try {
        ReconfigMergeFolder(supportInfo->pathHalvarHelperVm, supportInfo->pathHelperVm);
    } catch (const ImportException &) {
        throw ImportException(13);
    }
    CheckImportType(supportInfo, "Reconfig_SetupHelper");
    std::string configPath = HelperConfigPath(supportInfo);
    // Removes a configuration from an earlier run or from the shipped files, so the check after
    // the second merge proves that the importer's files brought one.
    DeleteStale(configPath);
    // An old log's result line must not pass for the result of this run.
    DeleteStale(supportInfo->pathHelperVm + "/" + RECONFIG_HELPER_LOG);
    ReconfigMergeFolder(supportInfo->pathImporterVm, supportInfo->pathHelperVm);
    if (!File_IsFile(configPath.c_str())) {
        Warning("%s: the importer files in %s bring no %s\n", "Reconfig_SetupHelper",
                supportInfo->pathImporterVm.c_str(), RECONFIG_HELPER_CONFIG);
        throw ImportException(12);
    }

    // Append mode keeps the copied settings and adds the disk lines behind them.
    FILE *file = Posix_Fopen(configPath.c_str(), "a");
    if (file == NULL) {
        Warning("Reconfig_SetupHelper: Can't open config file '%s' to add disks.\n",
                configPath.c_str());
        throw ImportException(12);
    }
    try {
        WriteHelperDisks(file, supportInfo, destination, reader);
    } catch (...) {
        fclose(file);
        throw;
    }
    // Buffered lines may reach the disk only now, so a full disk can first show up as a failed
    // close.
    if (fclose(file) != 0) {
        Warning("Reconfig_SetupHelper: Can't open config file '%s' to add disks.\n",
                configPath.c_str());
        throw ImportException(12);
    }
}

void Reconfig_SetPollWait(ReconfigPollWait wait)
{
    // NULL restores the five-second sleep, so gPollWait can be called without a check.
    gPollWait = wait != NULL ? wait : SleepFiveSeconds;
}

// Returns once the helper has ended, whether it succeeded or not. An exception from the progress
// callback stops the helper first and is then passed on.
void Reconfig_RunHelper(const ImportSupportInfo *supportInfo, ImportProgressCallback callback,
                        void *context)
{
    CheckImportType(supportInfo, "Reconfig_RunHelper");
    Log("%s: About to fork helper VM...\n", "Reconfig_RunHelper");

    // Everything the child needs is ready before the fork: it only executes or writes.
    std::string program = supportInfo->pathOmbrixRux;
    std::string configPath = HelperConfigPath(supportInfo);
    static const char kExecFailed[] = "Reconfig_RunHelper: execl failed\n";
    pid_t pid = fork();
    if (pid < 0) {
        Warning("Reconfig_RunHelper: error while forking process\n");
        throw ImportException(12);
    }
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "-x", "-q", configPath.c_str(), (char *)NULL);
        ssize_t ignored = write(STDERR_FILENO, kExecFailed, sizeof kExecFailed - 1);
        (void)ignored;
        // _exit skips the exit handlers and the stdio buffers inherited from the parent, which
        // would otherwise be written twice.
        _exit(255);
    }

    for (;;) {
        int status;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // With WNOHANG, 0 means the child is still running.
        if (got != 0) {
            break;  // ended, or no child of ours any more
        }
        Log("%s: Helper still running, will wait five seconds...\n", "Reconfig_RunHelper");
        // The callback runs before each wait, so the user sees progress at once and a cancel takes
        // effect at the next poll.
        try {
            ImportSendHelperRunning(callback, context);
        } catch (...) {
            StopHelper(pid);
            throw;
        }
        gPollWait(pid);
    }
    Log("%s: Helper completed.\n", "Reconfig_RunHelper");
}

// Failures to start are logged and not thrown. argv must end with a NULL pointer, as execv needs
// it; reader runs in the calling process.
void RunUnarchiver(char *const *argv, UnarchiverLineReader reader, void *data)
{
    const ImportSupportInfo *supportInfo = ForeignVmImport_GetSupportInfo();
    if (supportInfo == NULL) {
        Log("%s: no import under way, no extractor to run\n", "RunUnarchiver");
        return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        Log("%s: Failed to create pipe: %s\n", "RunUnarchiver", strerror(errno));
        return;
    }
    const char *tool = supportInfo->pathUnrarTool.c_str();
    pid_t pid = fork();
    if (pid < 0) {
        Log("%s: unable to fork '%s' for unrar\n", "RunUnarchiver", tool);
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        Hostinfo_ResetProcessState(fds, 2);
        close(fds[0]);
        if (dup2(fds[1], STDOUT_FILENO) < 0) {
            _exit(255);
        }
        // If the pipe already sits on descriptor 1, dup2 changes nothing and closing it would lose
        // the output.
        if (fds[1] != STDOUT_FILENO) {
            close(fds[1]);
        }
        execv(tool, argv);
        _exit(255);
    }
    // The parent must drop its write end, or the reader would never see the end of the output.
    close(fds[1]);
    // The read end closes before the wait: an extractor that still writes then ends on a
    // broken pipe instead of blocking while the import waits for it.
    auto finish = [&]() {
        close(fds[0]);
        int status;
        if (!WaitChild(pid, 0, &status)) {
            Log("%s: wait for unrar failed\n", "RunUnarchiver");
        }
    };
    try {
        reader(fds[0], pid, data);
    } catch (...) {
        // The child is reaped on this path too, before the reader's exception goes on.
        finish();
        throw;
    }
    finish();
}
