// The log file: choosing and opening it, switching, copying, backups and rotation.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "err.h"
#include "file.h"
#include "logInt.h"
#include "msg.h"
#include "posix.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "utilSafeTmp.h"
#include "utilMem.h"
#include "vm_assert.h"
#include "weblink.h"

#define LOG_COPY_BLOCK 16384
#define LOG_RENUMBER "LogBackupByRenumber"

#define LOG_MSG_SWITCH_FAILED                                                         \
    MSG_MAGIC                                                                         \
    "(msg.log.switchFailed)Unable to open log file \"%s\". Check your configuration " \
    "to make sure that the path specified for the log file is valid, and that you "   \
    "have write privileges in this directory.\n"

/*
 * Opening.
 */

// Closes the refused descriptor; -1.
static int LogRefuse(int fd)
{
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

int LogOpenNoSymlinkAttack(const char *fileName)
{
    // O_NOFOLLOW: a link planted under the name must not make us create or open its target.
    int fd = Posix_Open(fileName, O_CREAT | O_APPEND | O_RDWR | O_NOFOLLOW, 0644);
    struct stat pathStat;
    if (fd < 0) {
        int error = errno;
        if (error == ELOOP && Posix_Lstat(fileName, &pathStat) == 0 && S_ISLNK(pathStat.st_mode)) {
            Msg_Append(MSG_MAGIC "(msg.log.openIsLink)Log file '%s' is a symbolic link.\n",
                       fileName);
        } else {
            Msg_Append(MSG_MAGIC "(msg.log.openFailed)Cannot open/create log file '%s': %s\n",
                       fileName, Err_Errno2String(error));
        }
        return -1;
    }
    struct stat fdStat;
    if (fstat(fd, &fdStat) != 0) {
        Msg_Append(MSG_MAGIC "(msg.log.openFstatFailed)Cannot fstat file %s: '%s'\n", fileName,
                   Err_ErrString());
        return LogRefuse(fd);
    }
    if (Posix_Lstat(fileName, &pathStat) != 0) {
        Msg_Append(MSG_MAGIC "(msg.log.openLstatFailed)Cannot stat file %s: '%s'\n", fileName,
                   Err_ErrString());
        return LogRefuse(fd);
    }
    if (S_ISLNK(pathStat.st_mode)) {
        Msg_Append(MSG_MAGIC "(msg.log.openIsLink)Log file '%s' is a symbolic link.\n", fileName);
        return LogRefuse(fd);
    }
    if (fdStat.st_dev != pathStat.st_dev || fdStat.st_ino != pathStat.st_ino) {
        Msg_Append(MSG_MAGIC "(msg.log.openChanged)Log file '%s' has changed.\n", fileName);
        return LogRefuse(fd);
    }
    return fd;
}

/*
 * Copying.
 */

Bool LogCopyFile(LogState *state, int targetFd, int sourceFd, const char *targetName)
{
    if (!state->append && ftruncate(targetFd, 0) != 0) {
        Msg_Append(MSG_MAGIC "(msg.log.copyFtruncateFailed)Cannot truncate log file '%s': %s\n",
                   targetName, Err_ErrString());
        return FALSE;
    }
    if (lseek(sourceFd, 0, SEEK_SET) < 0) {
        Msg_Append(MSG_MAGIC "(msg.log.copyLseekFailed)Cannot seek to start of file '%s': %s\n",
                   state->fileName != NULL ? state->fileName : "", Err_ErrString());
        return FALSE;
    }
    char block[LOG_COPY_BLOCK];
    for (;;) {
        ssize_t got = read(sourceFd, block, sizeof block);
        if (got == 0) {
            return TRUE;
        }
        if (got < 0) {
            Msg_Append(MSG_MAGIC "(msg.log.copyReadFailed)Read error copying data from '%s': %s\n",
                       state->fileName != NULL ? state->fileName : "", Err_ErrString());
            return FALSE;
        }
        if (write(targetFd, block, got) != got) {
            Msg_Append(MSG_MAGIC "(msg.log.copyWriteFailed)Write error copying data to '%s': %s\n",
                       targetName, Err_ErrString());
            return FALSE;
        }
    }
}

Bool Log_CopyFile(const char *fileName)
{
    LogState *state = LogGetLogState();
    int fd = LogOpenNoSymlinkAttack(fileName);
    if (fd < 0) {
        return FALSE;
    }
    LogLock(state);
    Bool copied = LogCopyFile(state, fd, state->fd, fileName);
    LogUnlock(state);
    close(fd);
    return copied;
}

/*
 * Backups.
 */

static char *LogNumberedName(const char *base, int number, const char *ext)
{
    return Str_SafeAsprintf(NULL, "%s-%d%s", base, number, ext);
}

// Shifts name-0 to name-1 and so on, dropping the oldest, and makes the file name-0.
static void LogBackupByShifting(const char *fileName, const char *base, const char *ext,
                                int keepOld)
{
    char *oldest = LogNumberedName(base, keepOld - 1, ext);
    // Fewer backups than are kept is no fault.
    if (Posix_Unlink(oldest) != 0 && errno != ENOENT) {
        Log("LOG failed to remove %s failed: %s\n", oldest, Err_ErrString());
    }
    free(oldest);
    for (int i = keepOld - 1; i >= 0; i--) {
        char *from = i > 0 ? LogNumberedName(base, i - 1, ext) : Util_SafeStrdup(fileName);
        char *to = LogNumberedName(base, i, ext);
        if (Posix_Rename(from, to) != 0 && errno != ENOENT) {
            Log("LOG failed to rename %s -> %s failed: %s\n", from, to, Err_ErrString());
        }
        free(from);
        free(to);
    }
}

// The number of a backup named baseName-<decimal number>ext, over the whole entry.
static Bool LogBackupNumber(const char *entry, const char *baseName, const char *ext, int *number)
{
    size_t baseLen = strlen(baseName);
    if (strncmp(entry, baseName, baseLen) != 0 || entry[baseLen] != '-') {
        return FALSE;
    }
    const char *digits = entry + baseLen + 1;
    const char *end = digits;
    while (isdigit((unsigned char)*end)) {
        end++;
    }
    if (end == digits || end - digits > 9 || strcmp(end, ext) != 0) {
        return FALSE;
    }
    *number = atoi(digits);
    return TRUE;
}

static void LogFreeNames(Unicode fullPath, Unicode dir, Unicode baseName)
{
    Unicode_Free(fullPath);
    Unicode_Free(dir);
    Unicode_Free(baseName);
}

struct LogBackupSet {
    int count;
    int lowest;
    int highest;
};

static Bool LogFindBackups(const char *dir, const char *baseName, const char *ext,
                           LogBackupSet *set)
{
    Unicode *names = NULL;
    int count = File_ListDirectory(dir, &names);
    if (count < 0) {
        return FALSE;
    }
    *set = {0, 0, 0};
    for (int i = 0; i < count; i++) {
        int number;
        if (LogBackupNumber(names[i], baseName, ext, &number)) {
            set->lowest = set->count == 0 ? number : MIN(set->lowest, number);
            set->highest = set->count == 0 ? number : MAX(set->highest, number);
            set->count++;
        }
    }
    Unicode_FreeList(names, count);
    return TRUE;
}

// Gives the file the number above the highest backup and removes the lowest ones beyond
// keepOld.
static void LogBackupByRenumber(const char *fileName, const char *base, const char *ext,
                                int keepOld)
{
    Unicode fullPath = File_FullPath(base);
    if (fullPath == NULL) {
        Log("%s: failed to get full path for '%s'.\n", LOG_RENUMBER, base);
        return;
    }
    Unicode dir;
    Unicode baseName;
    File_GetPathName(fullPath, &dir, &baseName);
    if (dir[0] == '\0' || baseName[0] == '\0') {
        Log("%s: failed to get base dir for path '%s'.\n", LOG_RENUMBER, fullPath);
        LogFreeNames(fullPath, dir, baseName);
        return;
    }
    LogBackupSet set;
    if (!LogFindBackups(dir, baseName, ext, &set)) {
        Log("%s: failed to read the directory '%s'.\n", LOG_RENUMBER, dir);
        LogFreeNames(fullPath, dir, baseName);
        return;
    }
    int next = set.count == 0 ? 1 : set.highest + 1;
    char *newName = Str_SafeAsprintf(NULL, "%s/%s-%d%s", dir, baseName, next, ext);
    if (Posix_Rename(fileName, newName) != 0 && errno != ENOENT) {
        Log("%s: failed to rename %s -> %s failed: %s\n", LOG_RENUMBER, fileName, newName,
            Err_ErrString());
    }
    free(newName);
    if (set.count >= keepOld) {
        for (int i = set.lowest; i <= set.lowest + set.count - keepOld; i++) {
            char *old = Str_SafeAsprintf(NULL, "%s/%s-%d%s", dir, baseName, i, ext);
            if (Posix_Unlink(old) != 0) {
                Log("%s: failed to remove %s: %s\n", LOG_RENUMBER, old, Err_ErrString());
            }
            free(old);
        }
    }
    LogFreeNames(fullPath, dir, baseName);
}

void LogBackupOldLogs(const char *fileName, int keepOld, Bool fast)
{
    const char *dot = strrchr(fileName, '.');
    const char *ext = dot != NULL ? dot : "";
    char *base = Util_SafeStrndup(fileName, strlen(fileName) - strlen(ext));
    if (fast) {
        LogBackupByRenumber(fileName, base, ext, keepOld);
    } else {
        LogBackupByShifting(fileName, base, ext, keepOld);
    }
    free(base);
}

void Log_BackupOldFiles(const char *fileName)
{
    int keepOld = Config_GetLong(3, "log.keepold");
    if (keepOld > 0) {
        LogBackupOldLogs(fileName, keepOld, Config_GetBool(FALSE, "log.fastRotation"));
    }
}

/*
 * Choosing the file and switching to it.
 */

// The name under which to log: the given one, the configured path, a name in the log folder
// or a per-process temporary name.
static char *LogChooseName(const LogState *state, const char *fileName, const char *config,
                           Bool *isTemp)
{
    *isTemp = FALSE;
    if (fileName != NULL) {
        return Util_SafeStrdup(fileName);
    }
    if (config != NULL) {
        char *path = Config_GetPathName(NULL, "%s", config);
        if (path != NULL) {
            return path;
        }
    }
    const char *suffix = state->suffix != NULL ? state->suffix : "";
    const char *dash = *suffix != '\0' ? "-" : "";
    char *pattern;
    if (state->dir != NULL) {
        pattern = Str_SafeAsprintf(NULL, "%s%s%s%s.log", state->dir, "/ombrix", dash, suffix);
    } else {
        // The user's private temporary folder.
        char *tmpDir = Util_GetSafeTmpDir(TRUE);
        if (tmpDir == NULL) {
            Panic("Cannot get temporary directory for log file.\n");
        }
        pattern =
            Str_SafeAsprintf(NULL, "%s%s%s%s-$USER-$PID.log", tmpDir, "/ombrix", dash, suffix);
        free(tmpDir);
        *isTemp = TRUE;
    }
    char *name = Util_ExpandString(pattern);
    free(pattern);
    if (name == NULL) {
        Msg_Reset(FALSE);
        Panic("Cannot get log file name.\n");
    }
    return name;
}

void LogSwitchFailed(const LogState *state, const char *newName)
{
    Msg_Append(LOG_MSG_SWITCH_FAILED, newName);
    if (state->fd >= 0 && state->fileName != NULL) {
        Msg_Append(MSG_MAGIC
                   "(msg.log.switchFailedHasOldFile)The current log file is still "
                   "'%s'.\n",
                   state->fileName);
    }
}

// Whether both descriptors write one file: a byte written through one shows in both.
static Bool LogIsSameFile(int logFd, int newFd)
{
    struct stat logStat, newStat;
    if (fstat(logFd, &logStat) != 0 || fstat(newFd, &newStat) != 0 ||
        logStat.st_size != newStat.st_size) {
        return FALSE;
    }
    off_t size = logStat.st_size;
    if (write(logFd, "\n", 1) != 1) {
        return FALSE;
    }
    Bool same = fstat(logFd, &logStat) == 0 && fstat(newFd, &newStat) == 0 &&
                logStat.st_size == newStat.st_size;
    if (ftruncate(logFd, size) != 0) {
        Log("LOG ftruncate failed: %s\n", Err_ErrString());
    }
    return same;
}

// Copies the current log into the new file and continues there; the old file goes.
static Bool LogMoveInto(LogState *state, int newFd, const char *newName)
{
    if (LogIsSameFile(state->fd, newFd)) {
        close(newFd);
        return TRUE;
    }
    if (!LogCopyFile(state, newFd, state->fd, newName)) {
        close(newFd);
        if (Posix_Unlink(newName) != 0) {
            Msg_Append(MSG_MAGIC "(msg.log.switchUnlinkFailed)Failed to remove log file '%s': %s\n",
                       newName, Err_ErrString());
        }
        LogSwitchFailed(state, newName);
        return FALSE;
    }
    dup2(newFd, state->fd);
    close(newFd);
    if (state->fileName != NULL && Posix_Unlink(state->fileName) != 0) {
        Warning("Failed to unlink log file '%s': %s\n", state->fileName, Err_ErrString());
    }
    return TRUE;
}

// Opens newName and makes it the log file; FALSE (with messages) when it cannot be used.
static Bool LogOpenInto(LogState *state, const char *newName, Bool copy)
{
    int newFd = LogOpenNoSymlinkAttack(newName);
    if (newFd < 0) {
        LogSwitchFailed(state, newName);
        return FALSE;
    }
    if (state->fd < 0) {
        state->fd = newFd;
        if (copy && !state->append && ftruncate(newFd, 0) != 0) {
            Log("LOG ftruncate failed: %s\n", Err_ErrString());
        }
        state->didFirstWrite = FALSE;
        return TRUE;
    }
    if (!copy) {
        dup2(newFd, state->fd);
        close(newFd);
        return TRUE;
    }
    return LogMoveInto(state, newFd, newName);
}

// Notes which file the log descriptor now writes, for this process.
static void LogNoteFile(LogState *state, const struct stat *st)
{
    state->fileDev = st->st_dev;
    state->fileIno = st->st_ino;
    state->filePid = (int)getpid();
}

// Whether the log descriptor still writes the file noted for it.
static Bool LogFdWritesNotedFile(const LogState *state)
{
    struct stat st;
    return fstat(state->fd, &st) == 0 && st.st_dev == state->fileDev && st.st_ino == state->fileIno;
}

// Before a switch to newName: a descriptor that no longer writes the noted file (closed, its
// number reused) is forgotten without closing it; one inherited from the parent is closed
// unless the child goes on sharing that very log, so that the parent's file is neither moved,
// copied nor removed.
static void LogDropForeignFd(LogState *state, const char *newName)
{
    if (state->fd < 0) {
        return;
    }
    if (!LogFdWritesNotedFile(state)) {
        state->fd = -1;
    } else if (state->filePid != (int)getpid() &&
               (state->fileName == NULL || strcmp(newName, state->fileName) != 0)) {
        close(state->fd);
        state->fd = -1;
    }
}

// Records the new name and the size of the file now written.
static void LogTakeName(LogState *state, char *newName, Bool isTemp)
{
    if (state->fileName != newName) {
        free(state->fileName);
        state->fileName = newName;
    }
    if (state == LogGetLogState()) {
        URL_SetAppend(URLAPPEND_LOGFILE, newName);
    }
    state->isTemp = isTemp;
    struct stat st;
    if (fstat(state->fd, &st) == 0) {
        LogNoteFile(state, &st);
        state->logSize = st.st_size;
    } else {
        Log("LOG fstat failed: %s\n", Err_ErrString());
        state->logSize = 0;
    }
}

static Bool LogSwitchFileLocked(LogState *state, const char *fileName, const char *config,
                                Bool copy)
{
    if (!state->enable) {
        return TRUE;
    }
    Bool isTemp;
    char *newName = LogChooseName(state, fileName, config, &isTemp);
    LogDropForeignFd(state, newName);
    // A file closed by a failed rotation is opened again even under the same name.
    if (state->fd < 0 || state->fileName == NULL || strcmp(newName, state->fileName) != 0) {
        Bool fresh = copy && !state->append;
        if (state->keepOld > 0 && !isTemp && fresh) {
            LogBackupOldLogs(newName, state->keepOld, state->fastRotation);
        }
        // The descriptor keeps writing a file that could simply be renamed.
        Bool moved = fresh && state->fd >= 0 && state->fileName != NULL &&
                     Posix_Rename(state->fileName, newName) == 0;
        if (!moved && !LogOpenInto(state, newName, copy)) {
            free(newName);
            return FALSE;
        }
    }
    LogTakeName(state, newName, isTemp);
    return TRUE;
}

Bool LogSwitchFile(LogState *state, const char *fileName, const char *config, Bool copy)
{
    LogLock(state);
    Bool switched = LogSwitchFileLocked(state, fileName, config, copy);
    LogUnlock(state);
    return switched;
}

/*
 * Rotation.
 */

void LogRotateIfFull(LogState *state)
{
    if (state->rotateSize == 0 || state->logSize < state->rotateSize || state->rotating ||
        state->fileName == NULL || state->fd < 0) {
        return;
    }
    state->rotating = TRUE;
    if (state->keepOld > 0) {
        LogBackupOldLogs(state->fileName, state->keepOld, state->fastRotation);
    }
    int newFd = LogOpenNoSymlinkAttack(state->fileName);
    if (newFd < 0) {
        // Later lines collect in the memory buffer.
        Msg_Append(LOG_MSG_SWITCH_FAILED, state->fileName);
        close(state->fd);
        state->fd = -1;
    } else {
        state->logSize = 0;
        dup2(newFd, state->fd);
        close(newFd);
        struct stat st;
        if (fstat(state->fd, &st) == 0) {
            LogNoteFile(state, &st);
        }
        state->didFirstWrite = FALSE;
    }
    state->rotating = FALSE;
}
