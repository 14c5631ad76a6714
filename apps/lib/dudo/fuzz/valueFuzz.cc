// Node text from a peer read back as every numeric type and as a boolean: a number or a
// dudo::Error, nothing else.
#include "dudoValue.h"
#include "fuzzSupport.h"
#include "unicode.h"

#include <glib.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    gchar *valid = g_utf8_make_valid(reinterpret_cast<const gchar *>(data), size);
    dudo::Value value(valid);
    g_free(valid);
    try {
        (void)static_cast<int>(value);
    } catch (const dudo::Error &) {
    }
    try {
        (void)static_cast<unsigned int>(value);
    } catch (const dudo::Error &) {
    }
    try {
        uint64 n = value;
        // Unsigned reading refuses a sign, so a number read back writes the same digits.
        if (n != 0 && static_cast<uint64>(dudo::Value(n)) != n) {
            __builtin_trap();
        }
    } catch (const dudo::Error &) {
    }
    try {
        (void)static_cast<int64>(value);
    } catch (const dudo::Error &) {
    }
    try {
        (void)static_cast<bool>(value);
    } catch (const dudo::Error &) {
    }
    return 0;
}
