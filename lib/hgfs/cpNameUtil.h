// Whole paths as CP names under the component "root", the precomposed and decomposed UTF-8
// forms of CP names, and small byte utilities around them.
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

// "root", NUL, then the path as a CP name; -1 when the output holds 4 bytes or fewer.
int CPNameUtil_PosixPathToRootName(const char *path, size_t outSize, char *out);
int CPNameUtil_PathToRootName(const char *path, size_t outSize, char *out);
// "root", "drive" (or "unc" for \\server\share), then the path's components.
int CPNameUtil_WindowsPathToRootName(const char *path, size_t outSize, char *out);
// The Windows path as the backslash-separated text "root\drive\..." or "root\unc\...",
// without the path's leading backslashes and without the colon of a drive letter; new
// string, the caller frees it.
char *CPNameUtil_WindowsRootText(const char *path);

// Every component of the name (len counts its terminating NUL) converted from decomposed to
// precomposed (FormC) or back (FormD), each followed by a NUL, in a new buffer.
Bool CPNameUtil_ConvertToFormC(const char *bufIn, size_t len, char **bufOut, size_t *outLen);
Bool CPNameUtil_ConvertToFormD(const char *bufIn, size_t len, char **bufOut, size_t *outLen);

void CPNameUtil_CharReplace(char *buf, size_t len, char oldChar, char newChar);
void CPNameUtil_CharToNul(char *buf, size_t len, char c);
void CPNameUtil_NulToChar(char *buf, size_t len, char c);
// The last occurrence of c within the first len bytes, or NULL.
const char *CPNameUtilFindLastChar(const char *buf, size_t len, char c);
