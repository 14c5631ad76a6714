/*
 * Turns version text into three 32-bit numbers and an optional build, and orders such versions.
 * Parsing branches on the "e.x.p" prefix; both branches move one text cursor through ReadNumber
 * and SkipSeparators, and a success ends in CdsVersion_Copy, so the result is a heap block for
 * CdsVersion_Free. The comparisons with a second version all end in CdsVersion_CompareNumbers once
 * NULLs are settled.
 */
#include "cdsVersion.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <glib.h>

namespace {

enum NumberRead { NUMBER_READ, NUMBER_ABSENT, NUMBER_END, NUMBER_TOO_LARGE };

// One number as scanf's "%ld" reads it (white space, a sign, digits); *text moves past what
// was used. NUMBER_END: the text ended before a number began.
NumberRead ReadNumber(const char **text, uint32 *value)
{
    // *text moves only when digits were read, a too large number included; on NUMBER_ABSENT and
    // NUMBER_END it stays where it was.
    const char *p = *text;
    while (isspace((unsigned char)*p)) {
        p++;
    }
    if (*p == '\0') {
        return NUMBER_END;
    }
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') {
        p++;
    }
    if (!isdigit((unsigned char)*p)) {
        return NUMBER_ABSENT;
    }
    uint64 number = 0;
    bool tooLarge = false;
    for (; isdigit((unsigned char)*p); p++) {
        // After the limit is passed, digits are still consumed but no longer added, so the 64-bit
        // sum cannot overflow however long the run is.
        if (!tooLarge) {
            number = number * 10 + (uint64)(*p - '0');
            tooLarge = number > UINT32_MAX;
        }
    }
    *text = p;
    // "-0" reads as 0, while "-1" is out of range for an unsigned result.
    if (tooLarge || (negative && number != 0)) {
        return NUMBER_TOO_LARGE;
    }
    *value = (uint32)number;
    return NUMBER_READ;
}

// Skips a run of '-' and '.'; false when there is none.
bool SkipSeparators(const char **text)
{
    size_t length = strspn(*text, "-.");
    *text += length;
    return length > 0;
}

// "e.x.p", then optionally separators and the build.
bool ParseExperimental(const char *text, uint32 *build)
{
    uint32 number;
    // "e.x.p-123" gives build 123; "e.x.p", "e.x.p123" and "e.x.p-abc" succeed without one.
    if (SkipSeparators(&text)) {
        switch (ReadNumber(&text, &number)) {
            case NUMBER_READ:
                if (build != NULL) {
                    *build = number;
                }
                break;
            case NUMBER_TOO_LARGE:
                return false;
            default:
                break;
        }
    }
    return true;
}

// Up to four numbers: major, minor, patch and build.
bool ParseNumbers(const char *text, uint32 numbers[4], bool *haveBuild)
{
    for (int i = 0; i < 4; i++) {
        // "1.2" stops here with patch still 0 from the caller, and "1.2.3-45" reaches i == 3 and
        // carries build 45. Text after a fourth number is not looked at.
        if (i > 0 && !SkipSeparators(&text)) {
            return true;
        }
        switch (ReadNumber(&text, &numbers[i])) {
            case NUMBER_READ:
                *haveBuild = i == 3;
                break;
            case NUMBER_TOO_LARGE:
                return false;
            case NUMBER_ABSENT:
                // "latest" fails, having no first number, but "1.x" is accepted as 1.0.0.
                return i > 0;
            case NUMBER_END:
                // Empty or blank text therefore parses as 0.0.0.
                return true;
        }
    }
    return true;
}

int CompareNumber(uint32 a, uint32 b)
{
    // Compared rather than subtracted, since an unsigned difference would wrap.
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

CdsVersion *CdsVersion_Parse(const char *text, uint32 *build)
{
    if (text == NULL) {
        return NULL;
    }
    CdsVersion version = {0, 0, 0};
    if (strncmp(text, "e.x.p", 5) == 0) {
        return ParseExperimental(text + 5, build) ? CdsVersion_Copy(&version) : NULL;
    }
    uint32 numbers[4] = {0, 0, 0, 0};
    bool haveBuild = false;
    if (!ParseNumbers(text, numbers, &haveBuild)) {
        return NULL;
    }
    version = {numbers[0], numbers[1], numbers[2]};
    if (haveBuild && build != NULL) {
        *build = numbers[3];
    }
    return CdsVersion_Copy(&version);
}

const char *CdsVersion_ToString(const CdsVersion *version)
{
    static char text[64];
    if (version == NULL) {
        return "NULL";
    }
    snprintf(text, sizeof text, "%u.%u.%u", version->major, version->minor, version->patch);
    return text;
}

int CdsVersion_Compare(const CdsVersion *a, const CdsVersion *b, int parts)
{
    if (a == NULL || b == NULL) {
        return a == b ? 0 : a == NULL ? -1 : 1;
    }
    return CdsVersion_CompareNumbers(a, b->major, b->minor, b->patch, parts);
}

int CdsVersion_CompareNumbers(const CdsVersion *a, uint32 major, uint32 minor, uint32 patch,
                              int parts)
{
    if (a == NULL) {
        return -1;
    }
    int result = 0;
    if (parts & CDS_VERSION_MAJOR) {
        result = CompareNumber(a->major, major);
    }
    // A lower part counts only while the chosen parts above it tie; with parts 0 the result is 0.
    if (result == 0 && (parts & CDS_VERSION_MINOR)) {
        result = CompareNumber(a->minor, minor);
    }
    if (result == 0 && (parts & CDS_VERSION_PATCH)) {
        result = CompareNumber(a->patch, patch);
    }
    return result;
}

Bool CdsVersion_InRange(const CdsVersion *version, const CdsVersion *min, const CdsVersion *max,
                        int parts)
{
    // A NULL min leaves the range open below, but a NULL max admits only a NULL version.
    return CdsVersion_Compare(min, version, parts) <= 0 &&
           CdsVersion_Compare(version, max, parts) <= 0;
}

CdsVersion *CdsVersion_Copy(const CdsVersion *version)
{
    return version != NULL ? (CdsVersion *)g_memdup2(version, sizeof *version) : NULL;
}

void CdsVersion_Free(CdsVersion *version)
{
    g_free(version);
}
