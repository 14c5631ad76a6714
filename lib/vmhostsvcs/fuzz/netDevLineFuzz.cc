// Any line of the host's interface list yields either no interface or a name that begins with
// "eth", holds no ":" and is not padded.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "vmhsHostDev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size < 4096 ? size : 4096);
    std::string name;
    if (!VmhsHostDevNicName(line, &name)) {
        return 0;
    }
    if (name.compare(0, 3, "eth") != 0 || name.find(':') != std::string::npos ||
        name.back() == ' ' || name.back() == '\t') {
        abort();
    }
    return 0;
}
