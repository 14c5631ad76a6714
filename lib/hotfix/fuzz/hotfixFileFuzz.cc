// Hot-fix files as they arrive from an administrator: loading, the clear target field, and
// unpacking the metadata and the configuration with a fixed obfuscation key.
#include <stdlib.h>

#include "crypto.h"
#include "fuzzSupport.h"
#include "hotfix.h"
#include "msg.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Unicode_Init(0, NULL, NULL), fuzz::Prepare(), true);
    (void)ready;
    if (!fuzz::WriteFile("hotfix.in", data, size)) {
        return 0;
    }
    free(Hotfix_GetHotfixTarget("hotfix.in"));
    Hotfix_ExtractHotfixFile("hotfix.in", "metadata.out", "config.out", fuzz::FixedKey());
    Msg_Reset(FALSE);
    return 0;
}
