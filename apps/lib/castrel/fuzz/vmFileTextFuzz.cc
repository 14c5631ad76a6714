// Texts that reach the host-side file handling from outside: names in a VM's folder (core
// dumps), file names from its configuration state (extension replacement), "guestOS" values
// of configuration files and command lines. Input: lines, the first byte picks the reader.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelFindVMs.h"
#include "castrelLegacyVM.h"
#include "castrelUIHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::string text((const char *)data + 1, size - 1);
    text = text.substr(0, text.find('\0'));
    switch (data[0] % 4) {
        case 0:
            CastrelLegacyVMCoreDumpMatches(text.c_str());
            break;
        case 1:
            free(CastrelLegacyVMReplaceExtension(text.c_str(), "vmss"));
            break;
        case 2: {
            uint32 mask = 0;
            CastrelGuestOSFamilyOfType(CastrelGuestOSTypeOfKey(text.c_str()), &mask);
            break;
        }
        default: {
            int count = 0;
            char **argv = NULL;
            int n = CastrelUIHelperSplitCommandLine(text.data(), &count, &argv);
            for (int i = 0; i < n; i++) {
                if (strlen(argv[i]) > text.size()) {
                    abort();
                }
            }
            free(argv);
            break;
        }
    }
    return 0;
}
