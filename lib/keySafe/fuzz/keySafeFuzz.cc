// Key safe texts and exported user rings from arbitrary bytes. A safe that imports is opened
// with the fixed key its seeds were sealed for, and its export must import again to the same
// text.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "keySafe.h"

namespace {

std::string Export(KeySafe *safe)
{
    char *text = NULL;
    size_t size = 0;
    if (KeySafe_Export(safe, &text, &size) != KEYSAFE_SUCCESS) {
        abort();
    }
    std::string s(text, size);
    free(text);
    return s;
}

void CheckSafe(const std::string &text)
{
    KeySafe *safe = NULL;
    if (KeySafe_Import(text.data(), text.size(), &safe) != KEYSAFE_SUCCESS) {
        return;
    }
    if (KeySafe_Unlock(NULL, safe, fuzz::FixedRing()) == KEYSAFE_SUCCESS) {
        const uint8 *data = NULL;
        size_t size = 0;
        KeySafe_GetData(safe, &data, &size);
    }
    std::string exported = Export(safe);
    KeySafe *again = NULL;
    if (KeySafe_Import(exported.data(), exported.size(), &again) != KEYSAFE_SUCCESS ||
        Export(again) != exported) {
        abort();
    }
    KeySafe_Destroy(again);
    KeySafe_Destroy(safe);
}

void CheckRing(const std::string &text)
{
    KeySafeUserRing *ring = NULL;
    if (KeySafeUserRing_Import(text.data(), text.size(), &ring) != KEYSAFE_SUCCESS) {
        return;
    }
    char *exported = NULL;
    size_t size = 0;
    if (KeySafeUserRing_Export(ring, TRUE, &exported, &size) == KEYSAFE_SUCCESS) {
        free(exported);
    }
    KeySafeUserRing_Destroy(ring);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string text((const char *)data, size);
    CheckSafe(text);
    CheckRing(text);
    return 0;
}
