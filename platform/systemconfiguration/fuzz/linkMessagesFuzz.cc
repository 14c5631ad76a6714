// The kernel's link messages as the store reads them from its rtnetlink socket: any bytes
// give keys of plain interface names, each a link key or a service key.
#include <stdint.h>
#include <string.h>

#include <string>

#include "systemConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (const std::string &key : SCDynamicStore_KeysOfLinkMessages(data, size)) {
        const bool link = key.rfind("State:/Network/Interface/", 0) == 0;
        const bool service = key.rfind(kSCDynamicStoreServiceKeyPrefix, 0) == 0;
        if ((!link && !service) || key.find('\0') != std::string::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
