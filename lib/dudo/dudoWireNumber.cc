/*
 * Turns number tokens into integers: a shared template runs from_chars, and both public parsers
 * add their range check and write *value only on success.
 */
#include "dudoWireNumber.h"

#include <string.h>

#include <charconv>

// from_chars takes no white space, no "+" and no prefix; the whole text must be consumed.
template <typename T>
static Bool ParseWhole(const char *text, int base, T *value)
{
    const char *end = text + strlen(text);
    auto [stop, ec] = std::from_chars(text, end, *value, base);
    return end != text && ec == std::errc() && stop == end;
}

Bool DudoWire_ParseDecimal(const char *text, int64 min, int64 max, int64 *value)
{
    int64 parsed;
    if (!ParseWhole(text, 10, &parsed) || parsed < min || parsed > max) {
        return FALSE;
    }
    *value = parsed;
    return TRUE;
}

Bool DudoWire_ParseHex(const char *text, uint64 max, uint64 *value)
{
    uint64 parsed;
    // An unsigned target makes from_chars refuse a leading "-"; text beyond 64 bits fails before
    // the max test.
    if (!ParseWhole(text, 16, &parsed) || parsed > max) {
        return FALSE;
    }
    *value = parsed;
    return TRUE;
}
