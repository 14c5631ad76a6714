// An ls name filter from a client always compiles, and a filter without "*" matches the
// name it spells.
#include <regex.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "vmhsInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string filter(reinterpret_cast<const char *>(data), size < 512 ? size : 512);
    filter = filter.c_str();  // a DUDO text ends at its first NUL
    std::string expr = VMHSUtilFileFilterToRegex(filter.c_str());
    regex_t re;
    if (regcomp(&re, expr.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        abort();
    }
    if (filter.find('*') == std::string::npos && !filter.empty() &&
        regexec(&re, filter.c_str(), 0, NULL, 0) != 0) {
        abort();
    }
    regfree(&re);
    return 0;
}
