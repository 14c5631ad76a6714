// The library context: loading and unloading, the library log and its levels, and the
// answers of the default database.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "file.h"
#include "logInt.h"
#include "locations.h"
#include "vnetlibInt.h"

// State shared by the whole library. usageCount is the number of loads not yet undone, the level
// is the mask that each line's type is tested against, and a NULL log makes VNLVLog drop lines
// without an error.
VNLLibraryContext vnlContext = {0, false, VNL_DEFAULT_LOG_LEVEL, NULL};

namespace {

const char kEntryBanner[] = "\n----------------------------------\nEntering API Function, %s:%d\n";
const char kExitBanner[] = "\nExiting API Function, %s:%d\n-----------\n";

std::string HostPath(const char *macPath)
{
    // The returned string is this function's to free. NULL becomes an empty string because
    // std::string must not be built from a null pointer.
    char *path = Location_HostPath(macPath);
    std::string result = path == NULL ? "" : path;
    free(path);
    return result;
}

// The host path of the open log, its size and whether it is being rotated.
std::string logPath;
uint64 logSize;
// Stops the test lines, which go through VNLVLog and so reach RotateIfFull again, from starting a
// second rotation inside the first.
bool logRotating;
bool logStartedEmpty;  // the open log had nothing in it when opened

// Opens a log file for appending, never through a link as its last component and only a
// regular file; its size in *size.
FILE *OpenLogFile(const std::string &path, uint64 *size)
{
    // O_RDWR goes with the "ab+" mode of fdopen below, O_APPEND puts each write at the end of the
    // file, and O_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return NULL;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno. SwitchToConfiguredLog prints errno, and a
        // successful fstat leaves no reason there.
        errno = EPERM;
        return NULL;
    }
    FILE *log = fdopen(fd, "ab+");
    if (log == NULL) {
        close(fd);
        return NULL;
    }
    *size = (uint64)st.st_size;
    return log;
}

// The answer "VNL_LOG_FILE" names a log of the library's own choosing: only a file below the
// host log folder.
FILE *OpenConfiguredLog(const char *macPath, std::string *path, uint64 *size)
{
    // Both tests look at the Mac path before it is mapped. The prefix alone is not enough: a path
    // can begin with the log folder and leave it again through a ".." component.
    if (strncmp(macPath, VNL_LOG_FOLDER, strlen(VNL_LOG_FOLDER)) != 0 ||
        File_HasDotDotComponent(macPath)) {
        errno = EPERM;
        return NULL;
    }
    *path = HostPath(macPath);
    return OpenLogFile(*path, size);
}

void WriteTestLines(void)
{
    static const struct {
        uint32 type;
        const char *text;
    } kLines[] = {
        {LOG_ERR, "LOG_ERR logged"},     {LOG_ERRCMN, "LOG_ERRCMN logged"},
        {LOG_WRN, "LOG_WRN logged"},     {LOG_OK, "LOG_OK logged"},
        {LOG_INFO, "LOG_INFO logged"},   {LOG_INFO2, "LOG_INFO2 logged"},
        {LOG_ARGS, "LOG_ARGS logged"},
    };
    for (const auto &line : kLines) {
        VNLLog(line.type, __func__, "%s", line.text);
    }
}

// Takes over the open stream but does not close the one before it; the callers that replace a log
// close the old one first.
void UseLog(FILE *log, const std::string &path, uint64 size)
{
    vnlContext.log = log;
    logPath = path;
    logSize = size;
    logStartedEmpty = size == 0;
}

// A log that has reached the rotation size is kept as the log module keeps older logs (three,
// "-0" the newest) and a new one started.
void RotateIfFull(void)
{
    if (logSize < VNL_LOG_ROTATE_SIZE || logRotating || vnlContext.log == NULL) {
        return;
    }
    logRotating = true;
    fclose(vnlContext.log);
    // While the log is NULL, messages logged during the backup are dropped instead of going to the
    // closed stream. It stays NULL if the reopening fails.
    vnlContext.log = NULL;
    LogBackupOldLogs(logPath.c_str(), VNL_LOG_KEEP_OLD, FALSE);
    uint64 size = 0;
    FILE *log = OpenLogFile(logPath, &size);
    if (log != NULL) {
        UseLog(log, logPath, size);
        WriteTestLines();
        logStartedEmpty = false;
    }
    logRotating = false;
}

void SwitchToConfiguredLog(void)
{
    char configured[VNL_MAX_PATH];
    if (!VNLGetLogPath(configured, sizeof configured) ||
        strcmp(configured, VNL_DEFAULT_LOG_PATH) == 0) {
        return;
    }
    std::string path;
    uint64 size = 0;
    // Opened before the old log is closed, so that a failure can still be reported there and
    // logging goes on in it.
    FILE *log = OpenConfiguredLog(configured, &path, &size);
    if (log == NULL) {
        VNLLog(LOG_ERR, __func__, "fopen: opening log file: %s failed, error: %s", configured,
               strerror(errno));
        return;
    }
    fclose(vnlContext.log);
    vnlContext.log = NULL;
    // A configured log that is already over the rotation size is not rotated here but after the
    // next line written to it.
    UseLog(log, path, size);
}

// Undoes a load that failed after the log was opened, and gives VNL_Load the FALSE to return. The
// log stays open, so the next VNL_Load goes on with it; the banner names VNL_Load to match the
// entry banner.
Bool LoadFailed(void)
{
    VNLNetCfgUnload(NULL, FALSE);
    VNLFileDirBookkeepingDBUnload();
    VNLLog(LOG_INFO2, NULL, kExitBanner, "VNL_Load", __LINE__);
    return FALSE;
}

}  // namespace

namespace {

// "<time stamp> <function> - " as every log line begins.
std::string LinePrefix(const char *function)
{
    char stamp[16] = "";
    time_t now = time(NULL);
    struct tm local;
    // Sixteen bytes just hold a stamp such as "Jan 05 12:34:56": 15 characters and the terminator.
    // If a locale's month name makes it longer, strftime returns 0 and leaves the buffer
    // undefined, so the stamp is emptied.
    if (localtime_r(&now, &local) == NULL || strftime(stamp, sizeof stamp, "%b %d %T", &local) == 0) {
        stamp[0] = '\0';
    }
    std::string prefix = std::string(stamp) + " ";
    if (function != NULL) {
        prefix += std::string(function) + " - ";
    }
    return prefix;
}

}  // namespace

Bool VNLOpenDefaultLog(void)
{
    std::string path = HostPath(VNL_DEFAULT_LOG_PATH);
    uint64 size = 0;
    FILE *log = OpenLogFile(path, &size);
    if (log == NULL) {
        return FALSE;
    }
    UseLog(log, path, size);
    RotateIfFull();
    return TRUE;
}

void VNLVLog(uint32 type, const char *function, const char *format, va_list args)
{
    if ((type & vnlContext.vnlLogLevel) == 0 || vnlContext.log == NULL) {
        return;
    }
    std::string prefix = LinePrefix(function);
    fputs(prefix.c_str(), vnlContext.log);
    int n = vfprintf(vnlContext.log, format, args);
    fputc('\n', vnlContext.log);
    // Example: "Jan 05 12:34:56 " is 16 characters, "VNL_Load - " 11 more, and a message of 3 with
    // its newline brings the line to 31. A negative result of vfprintf counts as 0, so it cannot
    // wrap the unsigned size.
    logSize += prefix.size() + (n > 0 ? (uint64)n : 0) + 1;
    RotateIfFull();
}

VNLFunctionFrame::VNLFunctionFrame(const char *function, int line)
    : function_(function), line_(line)
{
    VNLLog(LOG_INFO2, NULL, " Entering Function, %s:%d", function_, line_);
}

// Runs on every normal way out of the scope that holds the frame, early returns included, and
// repeats the line number given at entry.
VNLFunctionFrame::~VNLFunctionFrame()
{
    VNLLog(LOG_INFO2, NULL, " Exiting Function, %s:%d", function_, line_);
}

Bool VNLFormatLogLine(uint32 type, const char *function, char *buffer, size_t size,
                      const char *format, ...)
{
    buffer[0] = '\0';
    if ((type & vnlContext.vnlLogLevel) == 0 || vnlContext.log == NULL) {
        return FALSE;
    }
    int n = snprintf(buffer, size, "%s", LinePrefix(function).c_str());
    if (n < 0 || (size_t)n + 2 > size) {
        buffer[0] = '\0';
        return FALSE;
    }
    va_list args;
    va_start(args, format);
    // One byte is held back for the newline. With size 64 and a prefix of 20, vsnprintf gets 43
    // bytes, so at most 42 characters; the newline then lands at index 62 and the terminator at
    // 63. A longer message is cut, and the result is still TRUE.
    vsnprintf(buffer + n, size - n - 1, format, args);
    va_end(args);
    strcat(buffer, "\n");
    return TRUE;
}

void VNLLog(uint32 type, const char *function, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    VNLVLog(type, function, format, args);
    va_end(args);
}

Bool VNLSetVnetCfgLogLevel(uint32 mask)
{
    char text[16];
    // 255 becomes "0xff"; the longest text, "0xffffffff", needs 11 bytes. Only the stored answer
    // changes here: the running level is read from it when VNL_Load next loads the database.
    snprintf(text, sizeof text, "0x%x", mask);
    return VNLNetCfgAddAnswerString(NULL, "VNL_LOGLEVEL", text);
}

uint32 VNLGetVnetCfgLogLevel(void)
{
    int32 level;
    if (netCfgDB != NULL && VNLNetCfgGetAnswerInt32(NULL, "VNL_LOGLEVEL", &level) && level >= 0) {
        return (uint32)level;
    }
    return VNL_DEFAULT_LOG_LEVEL;
}

Bool VNLGetLogPath(char *buffer, size_t size)
{
    const char *path;
    // A path that does not fit counts as no answer and is not cut short: with size 16, a path of
    // 15 characters is the longest accepted.
    if (netCfgDB == NULL || !VNLNetCfgGetAnswerString(NULL, "VNL_LOG_FILE", &path) ||
        strlen(path) >= size) {
        return FALSE;
    }
    strcpy(buffer, path);
    return TRUE;
}

Bool VNL_SetDefaultLogLevel(uint32 mask)
{
    if (mask > VNL_MAX_LOG_LEVEL) {
        VNLLog(LOG_ERR, __func__, "Invalid log level: %x, max log level: %x", mask,
               VNL_MAX_LOG_LEVEL);
        return FALSE;
    }
    return VNLSetVnetCfgLogLevel(mask);
}

uint32 VNL_GetDefaultLogLevel(void)
{
    return VNLGetVnetCfgLogLevel();
}

Bool VNL_SetCurrentLogLevel(uint32 mask)
{
    // Acts at once but is not stored: VNL_Load replaces it when it next loads the database.
    vnlContext.vnlLogLevel = mask;
    return TRUE;
}

uint32 VNL_GetCurrentLogLevel(void)
{
    return vnlContext.vnlLogLevel;
}

uint32 VNL_Version(void)
{
    return 1u << 16;
}

Bool VNL_Load(void)
{
    if (vnlContext.usageCount > 0) {
        vnlContext.usageCount++;
        VNLLog(LOG_INFO, __func__, "vnetlib is already loaded");
        return TRUE;
    }
    char dbPath[VNL_MAX_PATH];
    if (!VNLGetFileName(0, NETWORKING_DB_FILE, dbPath, sizeof dbPath)) {
        VNLLog(LOG_ERR, __func__, "Failed to get the path of networking DB file");
        return FALSE;
    }
    vnlContext.vnlLogLevel = VNL_DEFAULT_LOG_LEVEL;
    if (vnlContext.log == NULL && !VNLOpenDefaultLog()) {
        return FALSE;
    }
    VNLLog(LOG_INFO2, NULL, kEntryBanner, __func__, __LINE__);
    if (!VNLNetCfgLoad(dbPath, NULL, FALSE)) {
        VNLLog(LOG_ERR, __func__, "Error loading the vnet configuration, file used: %s", dbPath);
        return LoadFailed();
    }
    if (!VNLFileDirBookkeepingDBLoad()) {
        VNLLog(LOG_ERR, __func__, "Failed to load the file creation database");
        return LoadFailed();
    }
    vnlContext.vnlLogLevel = VNLGetVnetCfgLogLevel();
    SwitchToConfiguredLog();
    // The test lines open a new log, not every load.
    if (logStartedEmpty) {
        WriteTestLines();
        logStartedEmpty = false;
    }
    VNLLog(LOG_INFO, __func__, "Config file used: %s", dbPath);
    VNLGetDefaultBridgeVnet(NULL);
    // Raised only after the steps that can fail, so a failed load leaves 0 and the next call
    // starts afresh.
    vnlContext.usageCount++;
    vnlContext.initialized = true;
    VNLLog(LOG_OK, __func__, "Successfully initialized Vnetlib");
    VNLLog(LOG_INFO2, NULL, kExitBanner, __func__, __LINE__);
    return TRUE;
}

void VNL_Unload(void)
{
    VNLLog(LOG_INFO2, NULL, kEntryBanner, __func__, __LINE__);
    if (vnlContext.usageCount == 0) {
        VNLLog(LOG_INFO, __func__, "vnetlib is not loaded");
        VNLLog(LOG_INFO2, NULL, kExitBanner, __func__, __LINE__);
        return;
    }
    if (--vnlContext.usageCount == 0) {
        VNLNetCfgUnload(NULL, TRUE);
        VNLFileDirBookkeepingDBUnload();
        vnlContext.initialized = false;
        VNLLog(LOG_OK, __func__, "Vnetlib unloaded.");
        VNLLog(LOG_INFO2, NULL, kExitBanner, __func__, __LINE__);
        // Closed last, since the lines above still go to it. The NULL then makes later messages
        // drop out and the next VNL_Load open the default log.
        fclose(vnlContext.log);
        vnlContext.log = NULL;
        return;
    }
    VNLLog(LOG_INFO2, NULL, kExitBanner, __func__, __LINE__);
}

namespace {

// Takes the caller's name so that the log line shows which API call was refused. VNL_Load raises
// the count near its end, so calls are refused until the databases are loaded.
bool LibraryReady(const char *function)
{
    if (vnlContext.usageCount == 0) {
        VNLLog(LOG_ERR, function, "Vnetlib Un-Initialized, Aborting\n");
        return false;
    }
    return true;
}

}  // namespace

Bool VNL_VnetCfgAddAnswer(const char *key, const char *value)
{
    if (!LibraryReady(__func__)) {
        return FALSE;
    }
    if (key == NULL || value == NULL) {
        VNLLog(LOG_ERR, __func__, "Invalid argument");
        return FALSE;
    }
    return VNLNetCfgAddAnswerString(NULL, key, value);
}

Bool VNL_VnetCfgRemoveAnswer(const char *key)
{
    if (!LibraryReady(__func__)) {
        return FALSE;
    }
    if (key == NULL) {
        VNLLog(LOG_ERR, __func__, "Invalid argument");
        return FALSE;
    }
    return VNLNetCfgRemoveAnswer(NULL, key);
}

Bool VNL_VnetCfgGetAnswer(const char *key, const char **value)
{
    if (!LibraryReady(__func__)) {
        return FALSE;
    }
    if (key == NULL || value == NULL) {
        VNLLog(LOG_ERR, __func__, "Invalid argument");
        return FALSE;
    }
    return VNLNetCfgGetAnswerString(NULL, key, value);
}
