/*
 * Builds names that start with a fixed first component from whole local paths, and rewrites
 * existing names between two Unicode forms. A Windows path is first rearranged as text by
 * CPNameUtil_WindowsRootText and then split, while a POSIX path is split directly behind the
 * prefix. Both form conversions share one loop and differ only in the normalizer passed to it. The
 * byte helpers work by length, so NULs inside a name do not stop them.
 */
#include "cpNameUtil.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "codeset.h"
#include "cpName.h"
#include "dynbuf.h"
#include "utilMem.h"

#define CPNAME_ROOT "root"

int CPNameUtil_PosixPathToRootName(const char *path, size_t outSize, char *out)
{
    const size_t prefix = sizeof CPNAME_ROOT;  // "root" and its NUL
    // prefix is 5, so sizes up to 4 stop here. At exactly 5 the prefix fits, but the remaining
    // size of 0 makes CPNameFromPosixPath return -1.
    if (outSize <= prefix - 1) {
        return -1;
    }
    memcpy(out, CPNAME_ROOT, prefix);
    int len = CPNameFromPosixPath(path, outSize - prefix, out + prefix);
    // For "/" the rest is empty and the result is 5, which counts the NUL after "root".
    return len < 0 ? len : len + (int)prefix;
}

int CPNameUtil_PathToRootName(const char *path, size_t outSize, char *out)
{
    return CPNameUtil_PosixPathToRootName(path, outSize, out);
}

char *CPNameUtil_WindowsRootText(const char *path)
{
    // Must be decided before the loop below strips the backslashes it looks at.
    bool unc = path[0] == '\\' && path[1] == '\\';
    while (*path == '\\') {
        path++;
    }
    std::string text = unc ? CPNAME_ROOT "\\unc\\" : CPNAME_ROOT "\\drive\\";
    // The first test keeps path[1] from being read beyond the end of an empty path.
    if (path[0] != '\0' && path[1] == ':') {
        text += path[0];
        text += path + 2;
    } else {
        text += path;
    }
    return Util_SafeStrdup(text.c_str());
}

int CPNameUtil_WindowsPathToRootName(const char *path, size_t outSize, char *out)
{
    char *text = CPNameUtil_WindowsRootText(path);
    int len = CPNameFromWindowsPath(text, outSize, out);
    free(text);
    return len;
}

typedef Bool (*CPNameUtilNormalizer)(const char *bufIn, size_t sizeIn, char **bufOut,
                                     size_t *sizeOut);

static Bool CPNameUtilConvertComponents(const char *bufIn, size_t len, char **bufOut,
                                        size_t *outLen, CPNameUtilNormalizer normalize)
{
    *bufOut = NULL;
    *outLen = 0;
    // A name that is at most its terminator succeeds with a NULL buffer and length 0.
    if (len <= 1) {
        return TRUE;
    }
    DynBuf result;
    DynBuf_Init(&result);
    const char *pos = bufIn;
    // The terminator is left out because CPName_GetComponent refuses a separator as the last byte.
    const char *end = bufIn + len - 1;
    for (;;) {
        const char *next;
        int componentLen = CPName_GetComponent(pos, end, &next);
        if (componentLen <= 0) {
            if (componentLen == 0) {
                break;
            }
            DynBuf_Destroy(&result);
            return FALSE;
        }
        char *converted;
        size_t convertedLen;
        if (!normalize(pos, componentLen, &converted, &convertedLen)) {
            DynBuf_Destroy(&result);
            return FALSE;
        }
        Bool appended =
            DynBuf_Append(&result, converted, convertedLen) && DynBuf_Append(&result, "", 1);
        // Freed before the result is looked at, so both outcomes release it.
        free(converted);
        if (!appended) {
            DynBuf_Destroy(&result);
            return FALSE;
        }
        pos = next;
    }
    *outLen = result.size;
    *bufOut = (char *)DynBuf_Detach(&result);
    return TRUE;
}

Bool CPNameUtil_ConvertToFormC(const char *bufIn, size_t len, char **bufOut, size_t *outLen)
{
    return CPNameUtilConvertComponents(bufIn, len, bufOut, outLen, CodeSet_Utf8FormDToUtf8FormC);
}

Bool CPNameUtil_ConvertToFormD(const char *bufIn, size_t len, char **bufOut, size_t *outLen)
{
    return CPNameUtilConvertComponents(bufIn, len, bufOut, outLen, CodeSet_Utf8FormCToUtf8FormD);
}

void CPNameUtil_CharReplace(char *buf, size_t len, char oldChar, char newChar)
{
    for (size_t i = 0; i < len; i++) {
        if (buf[i] == oldChar) {
            buf[i] = newChar;
        }
    }
}

// CPNameUtil_NulToChar reverses this only if the buffer held no NUL beforehand.
void CPNameUtil_CharToNul(char *buf, size_t len, char c)
{
    CPNameUtil_CharReplace(buf, len, c, '\0');
}

void CPNameUtil_NulToChar(char *buf, size_t len, char c)
{
    CPNameUtil_CharReplace(buf, len, '\0', c);
}

const char *CPNameUtilFindLastChar(const char *buf, size_t len, char c)
{
    return (const char *)memrchr(buf, c, len);
}
