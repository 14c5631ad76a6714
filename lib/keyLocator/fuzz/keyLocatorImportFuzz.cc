// Imports an arbitrary locator text and exports what imports.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "keyLocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    KeyLocator *kl = NULL;
    if (KeyLocator_Import(text.c_str(), &kl) == KEYLOC_SUCCESS) {
        char *again = NULL;
        if (KeyLocator_Export(kl, &again) == KEYLOC_SUCCESS) {
            free(again);
        }
        KeyLocator_Destroy(kl);
    }
    return 0;
}
