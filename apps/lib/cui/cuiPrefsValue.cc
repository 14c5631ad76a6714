/*
 * Turns node texts into numbers, flags and tag indexes. The public parsers write their outputs
 * only on success, so a default the caller put there survives a refusal. ParseBool builds on
 * ParseInt, which like ParseUnsigned checks the characters through ParseWhole and then narrows the
 * range.
 */
#include "cuiPrefsValue.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>

namespace cui::prefsvalue {

namespace {

// The whole text as a decimal number with an optional sign.
bool ParseWhole(const utf::string &text, bool allowMinus, long long &out)
{
    const char *s = text.c_str();
    // Skips at most one sign. A digit must follow, so "-", "+-5" and " 7" are refused here,
    // although strtoll alone would skip the leading space.
    const char *digits = s + (*s == '-' || *s == '+');
    if (*digits < '0' || *digits > '9' || (*s == '-' && !allowMinus)) {
        return false;
    }
    for (const char *p = digits; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    // strtoll reports overflow through errno and leaves it alone on success, so an old error must
    // be cleared first.
    errno = 0;
    out = strtoll(s, NULL, 10);
    return errno == 0;
}

}  // namespace

bool ParseInt(const utf::string &text, int &out)
{
    long long n = 0;
    if (!ParseWhole(text, true, n) || n < std::numeric_limits<int>::min() ||
        n > std::numeric_limits<int>::max()) {
        return false;
    }
    out = static_cast<int>(n);
    return true;
}

bool ParseUnsigned(const utf::string &text, unsigned int &out)
{
    long long n = 0;
    // No lower bound is needed, as a minus is already refused: 4294967295 passes, 4294967296 does
    // not.
    if (!ParseWhole(text, false, n) || n > std::numeric_limits<unsigned int>::max()) {
        return false;
    }
    out = static_cast<unsigned int>(n);
    return true;
}

bool ParseUInt64(const utf::string &text, unsigned long &out)
{
    const char *s = text.c_str();
    const char *digits = s + (*s == '+');
    // A minus must be stopped here, because strtoull accepts "-1" and wraps it to the largest
    // value.
    if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits)) {
        return false;
    }
    errno = 0;
    unsigned long long n = strtoull(s, NULL, 10);
    if (errno != 0) {
        return false;
    }
    out = n;
    return true;
}

bool ParseBool(const utf::string &text, bool &out)
{
    int n = 0;
    if (!ParseInt(text, n)) {
        return false;
    }
    out = n != 0;
    return true;
}

int FindTag(const utf::string &text, const char *const *tags)
{
    for (int i = 0; tags[i] != nullptr; i++) {
        if (strcmp(text.c_str(), tags[i]) == 0) {
            return i;
        }
    }
    return -1;
}

// One "%i" field: C syntax (decimal, 0x hex, 0 octal) after white space, saturated to int.
static bool ScanField(const char *&p, int &out)
{
    char *end = nullptr;
    errno = 0;
    long long n = strtoll(p, &end, 0);
    if (end == p) {
        return false;
    }
    // An overflow is clamped, not refused: "99999999999" gives 2147483647.
    if (n > std::numeric_limits<int>::max()) {
        n = std::numeric_limits<int>::max();
    } else if (n < std::numeric_limits<int>::min()) {
        n = std::numeric_limits<int>::min();
    }
    out = static_cast<int>(n);
    p = end;
    return true;
}

bool ParseLaunchMenuHotkey(const utf::string &text, int &keyCode, int &mask, int &flag)
{
    const char *p = text.c_str();
    int fields[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        // The comma is consumed only before the second and third fields: "0x41,2,1" gives 65, 2
        // and 1.
        if ((i > 0 && *p++ != ',') || !ScanField(p, fields[i])) {
            return false;
        }
    }
    keyCode = fields[0];
    mask = fields[1];
    flag = fields[2];
    return true;
}

}  // namespace cui::prefsvalue
