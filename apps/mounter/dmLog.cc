/*
 * Formats the process's log and warning lines into one file held in process-wide statics, and ends
 * the process on a panic. DiskMounterLog_Init makes the folders, opens the stream and sets the
 * open flag last. The writers test that flag, so until then log lines are dropped while warnings
 * still reach standard error. Init and Close change the statics without a lock, so neither may run
 * while another thread logs.
 */
#include "dmLog.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "locations.h"
#include "log.h"
#include "util.h"

static std::string diskMounterLogPath;
static FILE *diskMounterLogFile;
static bool diskMounterLogOpen;

// Each missing folder along the path, as mkdir -p.
static bool DiskMounterMakeFolders(const std::string &folder)
{
    // For "/a/b" this makes "/a" at 2 and "/a/b" at 4; starting at 1 skips the empty prefix before
    // the leading slash.
    for (size_t at = 1; at <= folder.size(); at++) {
        if (at != folder.size() && folder[at] != '/') {
            continue;
        }
        std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // EEXIST is also what mkdir gives for a plain file of that name, so only this check proves a
    // folder.
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Bool DiskMounterLog_Init(const char *bundleName)
{
    const char *home = getenv("HOME");
    if (home == NULL || home[0] == '\0') {
        return FALSE;
    }
    std::string folder = std::string(home) + "/" + LOCATION_USER_LOGS + "/" + bundleName;
    if (!DiskMounterMakeFolders(folder)) {
        return FALSE;
    }
    diskMounterLogPath = folder + "/diskMounter.log";
    // Append mode puts each write at the file's current end, so lines written through the shared
    // descriptor are not overwritten; "e" closes the descriptor on exec.
    diskMounterLogFile = fopen(diskMounterLogPath.c_str(), "ae");
    if (diskMounterLogFile == NULL) {
        fprintf(stderr, "Failed to initialize logging, can't open %s for writing.\n",
                diskMounterLogPath.c_str());
        return FALSE;
    }
    diskMounterLogOpen = true;
    return TRUE;
}

int DiskMounterLog_Descriptor(void)
{
    return diskMounterLogOpen ? fileno(diskMounterLogFile) : -1;
}

const std::string &DiskMounterLog_Path(void)
{
    return diskMounterLogPath;
}

void DiskMounterLog_Close(void)
{
    if (diskMounterLogFile != NULL) {
        fclose(diskMounterLogFile);
    }
    diskMounterLogFile = NULL;
    diskMounterLogOpen = false;
}

void DiskMounterLog_Log(const char *fmt, va_list args)
{
    char line[DISKMOUNTER_LOG_LINE_SIZE];
    size_t len = Log_FormatTimeStamp(line, sizeof line, TRUE);
    // The message follows the stamp in the same buffer; one too long for the rest is cut, its
    // closing line break included.
    vsnprintf(line + len, sizeof line - len, fmt, args);
    if (diskMounterLogOpen) {
        fputs(line, diskMounterLogFile);
        fflush(diskMounterLogFile);
    }
}

void DiskMounterLog_Warning(const char *fmt, va_list args)
{
    char line[DISKMOUNTER_LOG_LINE_SIZE];
    vsnprintf(line, sizeof line, fmt, args);
    fputs(line, stderr);
    if (diskMounterLogOpen) {
        fputs(line, diskMounterLogFile);
        fflush(diskMounterLogFile);
    }
}

void DiskMounterLog_Panic(const char *fmt, va_list args)
{
    vfprintf(stderr, fmt, args);
    if (diskMounterLogOpen) {
        fflush(diskMounterLogFile);
    }
    fprintf(stderr, "Logs can be found in '%s'.\n", diskMounterLogPath.c_str());
    Util_Backtrace(0);
    exit(1);
}

void DiskMounter_Log(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    DiskMounterLog_Log(fmt, args);
    va_end(args);
}
