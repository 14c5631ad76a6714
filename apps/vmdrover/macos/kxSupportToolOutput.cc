/*
 * Reads the support tool's output from a descriptor and picks out the two facts the caller needs.
 * The head is read first and decoded to a process id; the rest is then read to its end and
 * searched for the success line. The functions share no state and leave closing the descriptor to
 * the caller.
 */
#include "kxSupportToolOutput.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "hexDigit.h"

namespace {

const char kProcessIDMarker[] = "AUTO_PROCESSID";
const char kSuccessMarker[] = "AUTO_SUCCESS";
// The sizeof counts the terminating NUL, which here makes room for the separator: 14 + 1 = 15, so
// the digits fill bytes 15 to 22 of the 23.
const size_t kDigitsAt = sizeof kProcessIDMarker;  // after the marker and its separator
const size_t kDigits = 8;

}  // namespace

bool KXSupportToolProcessID(const char *bytes, size_t length, pid_t *pid)
{
    if (bytes == nullptr || length != KXSupportToolProcessIDLength ||
        memcmp(bytes, kProcessIDMarker, sizeof kProcessIDMarker - 1) != 0) {
        return false;
    }
    unsigned long value = 0;
    // "000004d2" gives 1234. Eight digits fill at most 32 bits, so the sum cannot overflow; *pid
    // stays untouched on failure.
    for (size_t i = kDigitsAt; i < kDigitsAt + kDigits; i++) {
        const int digit = HexDigitValue(bytes[i]);
        if (digit < 0) {
            return false;
        }
        value = value * 16 + (unsigned long)digit;
    }
    // A pid_t holds 31 bits; 0 and negative ids name process groups or every process.
    if (value == 0 || value > 0x7fffffffUL) {
        return false;
    }
    *pid = (pid_t)value;
    return true;
}

bool KXSupportToolSavedFileName(const std::string &output, std::string *name)
{
    // The last line needs no newline: end becomes the size, and start then passes it and ends the
    // loop.
    for (size_t start = 0; start <= output.size();) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string line = output.substr(start, end - start);
        if (line.compare(0, sizeof kSuccessMarker - 1, kSuccessMarker) == 0) {
            // As a path's last component: trailing slashes do not count.
            while (line.size() > 1 && line.back() == '/') {
                line.pop_back();
            }
            // "AUTO_SUCCESS /tmp/a.tgz/" gives "a.tgz"; a line without a slash is returned whole,
            // marker included.
            const size_t slash = line.rfind('/');
            *name = slash == std::string::npos || line.size() == 1 ? line : line.substr(slash + 1);
            return true;
        }
        start = end + 1;
    }
    return false;
}

size_t KXSupportToolReadHead(int fd, char *head, size_t size)
{
    size_t have = 0;
    while (have < size) {
        // A pipe may deliver the head in pieces, so only the missing bytes are asked for.
        const ssize_t n = read(fd, head + have, size - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        have += (size_t)n;
    }
    return have;
}

std::string KXSupportToolReadToEnd(int fd, int wake, bool *stopped)
{
    std::string got;
    char buffer[4096];
    if (stopped != nullptr) {
        *stopped = false;
    }
    while (fd >= 0) {
        struct pollfd pfds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(pfds, wake >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // The wake descriptor is looked at before the data, so a stop wins even when output is
        // waiting; that output stays unread.
        if (wake >= 0 && pfds[1].revents != 0) {
            if (stopped != nullptr) {
                *stopped = true;
            }
            break;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got.append(buffer, (size_t)n);
    }
    return got;
}
