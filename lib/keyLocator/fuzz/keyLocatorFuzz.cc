// Key locator texts and key cache transports from arbitrary bytes. A locator that imports
// must export to a text that imports to the same text again.
#include <stdlib.h>

#include <string>

#include "fuzzSupport.h"
#include "keyLocator.h"

namespace {

std::string Export(KeyLocator *kl)
{
    char *text = NULL;
    if (KeyLocator_Export(kl, &text) != KEYLOC_SUCCESS || text == NULL) {
        abort();
    }
    std::string s(text);
    free(text);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string text((const char *)data, size);

    KeyLocator *kl = NULL;
    if (KeyLocator_Import(text.c_str(), &kl) == KEYLOC_SUCCESS) {
        std::string exported = Export(kl);
        KeyLocator *again = NULL;
        if (KeyLocator_Import(exported.c_str(), &again) != KEYLOC_SUCCESS ||
            Export(again) != exported) {
            abort();
        }
        KeyLocator_Destroy(again);
        KeyLocator_Destroy(kl);
    }

    KeyLocatorState *state = NULL;
    if (KeyLocator_AllocState(NULL, NULL, &state)) {
        KeyLocator_EnableKeyCache(state);
        KeyLocator_ImportKeyCache(state, text.data(), text.size());
        char *cache = NULL;
        size_t cacheSize = 0;
        if (KeyLocator_ExportKeyCache(state, &cache, &cacheSize) == KEYLOC_SUCCESS) {
            free(cache);
        }
        KeyLocator_FreeState(state);
    }
    return 0;
}
