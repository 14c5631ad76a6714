#include "kxSupportToolOutput.h"

#include <string.h>

#include "hexDigit.h"

namespace {

const char kProcessIDMarker[] = "AUTO_PROCESSID";
const char kSuccessMarker[] = "AUTO_SUCCESS";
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
            const size_t slash = line.rfind('/');
            *name = slash == std::string::npos || line.size() == 1 ? line : line.substr(slash + 1);
            return true;
        }
        start = end + 1;
    }
    return false;
}
