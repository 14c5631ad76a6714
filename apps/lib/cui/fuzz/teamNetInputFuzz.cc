// What a user types for a LAN segment: name, bandwidth and packet loss, split at the first two
// newlines. The check never fails on an accepted value, and an accepted bandwidth and loss lie
// in their ranges as the leading number of each text reads.
#include "cuiTeamNet.h"
#include "fuzzSupport.h"
#include "unicode.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

namespace {

std::string Field(std::string &rest)
{
    size_t end = rest.find('\n');
    std::string field = rest.substr(0, end);
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    std::string rest(reinterpret_cast<const char *>(data), size);
    const std::string name = Field(rest), bandwidth = Field(rest), loss = rest;
    utf::string error;
    bool valid =
        cui::TeamNet::ValidateUserInput(name.c_str(), bandwidth.c_str(), loss.c_str(), &error);
    if (valid != error.empty()) {
        __builtin_trap();
    }
    if (valid) {
        errno = 0;
        long b = strtol(bandwidth.c_str(), nullptr, 10);
        long l = strtol(loss.c_str(), nullptr, 10);
        if (name.c_str()[0] == '\0' || b < -1 || b > 10000000 || l < 0 || l > 1000) {
            __builtin_trap();
        }
    }
    return 0;
}
