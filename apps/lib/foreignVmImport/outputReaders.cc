// Readers of what outside programs write: the helper VM's log and the extractor's output.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "lineReader.h"
#include "log.h"
#include "posix.h"
#include "reconfig.h"

namespace {

// Longer lines keep their start; a result line is short.
const size_t kMaxLine = 64 * 1024;

// Ends with the space before the number, so the code starts directly behind the match.
const char kGuestOsCodeText[] = "Guest: 110 reconfig : Guest OS code ";

bool Contains(const std::string &line, const char *text)
{
    return line.find(text) != std::string::npos;
}

// The decimal number at the start of text (after spaces), when it fits in int32.
bool ParseCode(const char *text, int32 *code)
{
    char *end;
    errno = 0;
    // Parsed in 64 bits, so 3000000000 is read in full and then refused by the range check; errno
    // catches what even 64 bits cannot hold. Text after the digits is ignored: "45%" gives 45.
    long long value = strtoll(text, &end, 10);
    if (end == text || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    *code = (int32)value;
    return true;
}

}  // namespace

// The last result line in the log decides, since each one overwrites result. *guestOS changes only
// when a code line parses; otherwise it keeps the caller's value.
int32 ReconfigReadHelperLogFd(int fd, int32 *guestOS)
{
    // A log without a result line counts as a failure.
    int32 result = 18;
    FdLineReader reader(fd, kMaxLine);
    std::string line;
    while (reader.Next(line)) {
        if (Contains(line, "Guest: 200 reconfig") || Contains(line, "Guest: 201 reconfig")) {
            result = 0;
        } else if (Contains(line, "Guest: 400 reconfig")) {
            Log("Reconfig_ReadHelperLog: helper failed with error %s\n", line.c_str());
            result = 18;
        } else if (Contains(line, "Guest: 401 reconfig")) {
            result = 17;
        } else if (Contains(line, kGuestOsCodeText)) {
            // sizeof counts the terminating NUL, hence the - 1 to land on the first character
            // after the text.
            const char *number =
                line.c_str() + line.find(kGuestOsCodeText) + sizeof kGuestOsCodeText - 1;
            if (!ParseCode(number, guestOS)) {
                Warning("%s: ignoring a guest OS code that is no number: %.40s\n",
                        "Reconfig_ReadHelperLog", number);
            }
        }
        if (Contains(line, "Guest:") && Contains(line, " reconfig")) {
            Log("%s\n", line.c_str());
        }
    }
    return result;
}

int32 Reconfig_ReadHelperLog(const std::string &pathHelperVm, int32 *guestOS)
{
    std::string path = pathHelperVm + "/" + RECONFIG_HELPER_LOG;
    int fd = Posix_Open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        Log("Reconfig_ReadHelperLog: cannot open logfile %s\n", path.c_str());
        return 18;
    }
    int32 result = ReconfigReadHelperLogFd(fd, guestOS);
    close(fd);
    return result;
}

// Runs in the parent while the extractor writes to the pipe; returning lets RunUnarchiver close
// the pipe and wait for the child.
void UnarchiverProgressReader(int fd, pid_t child, void *data)
{
    UnarchiverProgressData *progress = (UnarchiverProgressData *)data;
    FdLineReader reader(fd, kMaxLine);
    std::string line;
    while (reader.Next(line)) {
        if (strcasecmp(line.c_str(), "extract completed") == 0) {
            return;
        }
        int32 percent = 0;
        if (!ParseCode(line.c_str(), &percent) || percent == 0) {
            continue;
        }
        if (progress == NULL || progress->progress == NULL) {
            continue;
        }
        // A false answer means cancel: the context is marked and the extractor gets SIGINT, but
        // the waiting is left to RunUnarchiver.
        if (!progress->progress(percent, progress->context)) {
            if (progress->context != NULL) {
                progress->context->cancelled = true;
            }
            // kill with 0 or a negative number would signal a group of processes.
            if (child > 0) {
                kill(child, SIGINT);
            }
            return;
        }
    }
}
