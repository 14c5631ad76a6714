// Paths of tray-icon change records after the array's prefix: a path parses only when it is
// "#", hex digits of a value within int, and "/", and then its identifier and rest are exactly
// what the text says.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "cuiVMGuestDUDO.h"
#include "fuzzSupport.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    const std::string prefix = "/vm/#1/rux/ghIntegration/trayIcons/";
    std::string tail(reinterpret_cast<const char *>(data), size);
    if (tail.find('\0') != std::string::npos) {
        return 0;
    }
    std::string path = prefix + tail;
    int id = -1;
    utf::string rest;
    if (!cui::VMGuestDUDO::ParseTrayIconPath(prefix.c_str(), path.c_str(), &id, &rest)) {
        return 0;
    }
    size_t slash = tail.find('/');
    std::string digits = tail.substr(1, slash - 1);
    if (tail[0] != '#' || slash == std::string::npos || digits.empty() ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
        strtoll(digits.c_str(), NULL, 16) != id || id < 0 ||
        std::string(rest.c_str()) != tail.substr(slash + 1)) {
        abort();
    }
    return 0;
}
