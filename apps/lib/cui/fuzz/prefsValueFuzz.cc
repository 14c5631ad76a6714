// Preference node texts as a preferences file may leave them: each conversion either takes the
// whole text or refuses it, and what it takes prints back to a number that parses to itself.
#include <stdint.h>
#include <string.h>

#include <string>

#include "cuiPrefsValue.h"
#include "fuzzSupport.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    utf::string text(bytes.c_str());
    using namespace cui::prefsvalue;
    int n = 0;
    if (ParseInt(text, n)) {
        int again = 0;
        if (!ParseInt(utf::string(std::to_string(n).c_str()), again) || again != n) {
            __builtin_trap();
        }
    }
    unsigned int u = 0;
    if (ParseUnsigned(text, u) && strchr(text.c_str(), '-') != nullptr) {
        __builtin_trap();
    }
    unsigned long wide = 0;
    (void)ParseUInt64(text, wide);
    bool b = false;
    if (ParseBool(text, b) != ParseInt(text, n)) {
        __builtin_trap();
    }
    int key = 0, mask = 0, flag = 0;
    (void)ParseLaunchMenuHotkey(text, key, mask, flag);
    const char *const tags[] = {"down", "up", "unused", nullptr};
    int tag = FindTag(text, tags);
    if (tag >= 0 && strcmp(tags[tag], text.c_str()) != 0) {
        __builtin_trap();
    }
    return 0;
}
