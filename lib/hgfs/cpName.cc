/*
 * Translates between local paths and NUL-separated names, in both directions. A path becomes a
 * name in CPNameFromLocalPath, which turns separators into NULs and then undoes escapes; the POSIX
 * and Windows entry points only pick the separator. The way back runs through
 * CPNameEscapeAndConvertFrom, which escapes into the output buffer when needed and lets
 * CPNameConvertFrom add the separators there. CPName_GetComponent splits the name and refuses
 * empty components on that way back. The callers' pointers and sizes move only on success.
 */
#include "cpName.h"

#include <string.h>

#include "hgfsEscape.h"
#include "log.h"

#define CPNAME_LOG_SIZE 128
#define CPNAME_LOG_CUT 124

int CPName_GetComponent(const char *begin, const char *end, const char **next)
{
    // The empty range is tested first because the next check reads *begin.
    if (begin == end) {
        *next = end;
        return 0;
    }
    if (*begin == '\0') {
        Log("%s: error: first char can't be NUL\n", __FUNCTION__);
        return -1;
    }
    const char *nul = (const char *)memchr(begin, '\0', end - begin);
    if (nul == NULL) {
        *next = end;
        return (int)(end - begin);
    }
    // "a\0" with length 2 is refused here, while "a" with length 1 has already returned 1 above.
    if (nul + 1 == end) {
        return -1;
    }
    *next = nul + 1;
    return (int)(nul - begin);
}

// Undoes the escapes in place and keeps the shorter name terminated.
static int CPNameUnescapeTerminated(char *name, size_t len)
{
    int unescaped = HgfsNameUnescape(name, len);
    name[unescaped] = '\0';
    return unescaped;
}

int CPNameFromLocalPath(const char *path, size_t outSize, char *out, char pathSep)
{
    // Leading separators vanish, so "//a" starts with "a". Doubled ones further in stay as empty
    // components: "a//b" gives "a\0\0b".
    while (*path == pathSep) {
        path++;
    }
    size_t i = 0;
    for (; *path != '\0' && i < outSize; path++, i++) {
        out[i] = *path == pathSep ? '\0' : *path;
    }
    // A full buffer leaves no byte for the NUL: "abc" needs outSize 4. This also covers outSize 0.
    if (i == outSize) {
        return -1;
    }
    out[i] = '\0';
    while (i > 0 && out[i - 1] == '\0') {
        i--;
    }
    // Unescaping comes after the split, so a "/" that emerges from "!%" stays inside its
    // component.
    return CPNameUnescapeTerminated(out, i);
}

int CPNameFromPosixPath(const char *path, size_t outSize, char *out)
{
    return CPNameFromLocalPath(path, outSize, out, '/');
}

int CPNameFromWindowsPath(const char *path, size_t outSize, char *out)
{
    return CPNameFromLocalPath(path, outSize, out, '\\');
}

int CPNameFromPosixPathUnescaped(const char *path, size_t outSize, char *out)
{
    int len = CPNameFromPosixPath(path, outSize, out);
    return len < 0 ? len : CPNameUnescapeTerminated(out, len);
}

static bool CPNameIsDotOrDotDot(const char *component, int len)
{
    return (len == 1 && component[0] == '.') ||
           (len == 2 && component[0] == '.' && component[1] == '.');
}

int CPNameConvertFrom(const char **bufIn, size_t *inSize, size_t *outSize, char **bufOut,
                      char pathSep)
{
    // In place, out + 1 equals in on each pass, so the component bytes already sit where they
    // belong. Only the separator is written, over the NUL before the component.
    bool inPlace = *bufIn == *bufOut;
    const char *in = inPlace ? *bufIn + 1 : *bufIn;
    const char *end = in + *inSize;
    char *out = *bufOut;
    size_t room = *outSize;
    for (;;) {
        const char *next;
        int len = CPName_GetComponent(in, end, &next);
        if (len < 0) {
            Log("%s: error: get next component failed\n", __FUNCTION__);
            return -1;
        }
        if (len == 0) {
            break;
        }
        // A ".." would climb out of the directory once the name is used as a path.
        if (CPNameIsDotOrDotDot(in, len)) {
            Log("%s: error: found dot/dotdot\n", __FUNCTION__);
            return -1;
        }
        // Counts the separator and the component; the final NUL is checked after the loop.
        if (room < (size_t)len + 1) {
            Log("%s: error: not enough room\n", __FUNCTION__);
            return -1;
        }
        *out = pathSep;
        if (!inPlace) {
            memcpy(out + 1, in, len);
        }
        out += len + 1;
        room -= len + 1;
        in = next;
    }
    if (room < 1) {
        Log("%s: error: not enough room\n", __FUNCTION__);
        return -1;
    }
    *out = '\0';
    *inSize = end - in;
    *bufIn = in;
    *bufOut = out;
    *outSize = room;
    return 0;
}

int CPNameEscapeAndConvertFrom(const char **bufIn, size_t *inSize, size_t *outSize, char **bufOut,
                               char pathSep)
{
    int escapedSize = HgfsNameEscapedSize(*bufIn, *inSize);
    if (escapedSize == 0) {
        return CPNameConvertFrom(bufIn, inSize, outSize, bufOut, pathSep);
    }
    // escapedSize is above zero here, so passing this check also keeps *outSize - 1 below from
    // wrapping.
    if (*outSize < (size_t)escapedSize) {
        Log("%s: error: not enough room for escaping\n", __FUNCTION__);
        return -1;
    }
    // The first output byte stays free for the leading separator. "a/b" fits exactly in 6 bytes:
    // separator, "a!%b" and NUL.
    int escapedLen = HgfsNameEscape(*bufIn, *inSize, *outSize - 1, *bufOut + 1);
    if (escapedLen < 0) {
        Log("%s: error: not enough room for escaping\n", __FUNCTION__);
        return -1;
    }
    const char *inPlace = *bufOut;
    size_t inPlaceSize = escapedLen;
    if (CPNameConvertFrom(&inPlace, &inPlaceSize, outSize, bufOut, pathSep) != 0) {
        return -1;
    }
    *bufIn += *inSize;
    *inSize = 0;
    return 0;
}

int CPNameToPosixPath(const char **bufIn, size_t *inSize, size_t *outSize, char **bufOut)
{
    return CPNameEscapeAndConvertFrom(bufIn, inSize, outSize, bufOut, '/');
}

int CPName_ConvertFromRoot(const char **bufIn, size_t *inSize, size_t *outSize, char **bufOut)
{
    const char *next;
    int len = CPName_GetComponent(*bufIn, *bufIn + *inSize, &next);
    // Slash, component and NUL must fit, so "root" needs 6 bytes.
    if (len < 0 || *outSize < (size_t)len + 2) {
        return 1;
    }
    char *out = *bufOut;
    out[0] = '/';
    memcpy(out + 1, *bufIn, len);
    out[len + 1] = '\0';
    *inSize -= next - *bufIn;
    *bufIn = next;
    *outSize -= len + 1;
    *bufOut += len + 1;
    return 0;
}

const char *CPName_FormatForLog(const char *in, size_t len)
{
    static char out[CPNAME_LOG_SIZE];
    // 124 bytes, three dots and the NUL fill the 128 exactly. A name of 127 bytes still fits
    // uncut.
    size_t n = len >= CPNAME_LOG_SIZE ? CPNAME_LOG_CUT : len;
    for (size_t i = 0; i < n; i++) {
        out[i] = in[i] == '\0' ? '|' : in[i];
    }
    if (n < len) {
        memcpy(out + n, "...", 3);
        n += 3;
    }
    out[n] = '\0';
    return out;
}
