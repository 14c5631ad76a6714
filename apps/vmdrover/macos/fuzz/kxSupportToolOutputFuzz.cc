// The support tool's output as the support window reads it: the first 23 bytes as the
// process-id head, the rest as the result lines. A head is taken only with its marker and 8
// hex digits of a positive id, which it gives back when written again; a result's name is
// one path component of one line.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kxSupportToolOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const size_t head = size < KXSupportToolProcessIDLength ? size : KXSupportToolProcessIDLength;
    pid_t pid = -1;
    if (KXSupportToolProcessID(bytes, head, &pid)) {
        if (pid <= 0 || memcmp(bytes, "AUTO_PROCESSID", 14) != 0) {
            abort();
        }
        char again[16];
        snprintf(again, sizeof again, "%08x", (unsigned)pid);
        if (strncasecmp(again, bytes + 15, 8) != 0) {
            abort();
        }
    }
    const std::string rest(bytes + head, size - head);
    std::string name;
    if (KXSupportToolSavedFileName(rest, &name)) {
        if (name.empty() || name.find('\n') != std::string::npos ||
            (name.find('/') != std::string::npos && name != "/") ||
            rest.find(name) == std::string::npos) {
            abort();
        }
    }
    return 0;
}
