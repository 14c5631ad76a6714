// Cross-platform (CP) names: path components separated by single NUL bytes, exchanged with
// the guest in place of either operating system's separator. Results are lengths, or -1 on
// error, unless said otherwise.
#pragma once

#include <stddef.h>

// The length of the component at begin, with next set to where the following one starts;
// 0 at the end, -1 for a component that starts with NUL or a separator as the last byte.
int CPName_GetComponent(const char *begin, const char *end, const char **next);

// A local path with the given separator as a CP name in out (NUL-terminated; trailing NUL
// bytes from trailing separators are not counted); escapes in the result are undone.
int CPNameFromLocalPath(const char *path, size_t outSize, char *out, char pathSep);
int CPNameFromPosixPath(const char *path, size_t outSize, char *out);
int CPNameFromWindowsPath(const char *path, size_t outSize, char *out);
// CPNameFromPosixPath, with the escapes of the result undone once more.
int CPNameFromPosixPathUnescaped(const char *path, size_t outSize, char *out);

// Writes the CP name's components as a local path, each preceded by pathSep, and a NUL;
// advances the input past what was consumed and the output to the NUL. 0 or -1. When *bufIn
// equals *bufOut the name sits one byte after the output and is converted in place.
int CPNameConvertFrom(const char **bufIn, size_t *inSize, size_t *outSize, char **bufOut,
                      char pathSep);
// CPNameConvertFrom after escaping the components that need it.
int CPNameEscapeAndConvertFrom(const char **bufIn, size_t *inSize, size_t *outSize, char **bufOut,
                               char pathSep);
int CPNameToPosixPath(const char **bufIn, size_t *inSize, size_t *outSize, char **bufOut);
// Writes "/" + the first component + NUL and advances past it (the output to the NUL);
// 0, or 1 for a malformed component or too little room.
int CPName_ConvertFromRoot(const char **bufIn, size_t *inSize, size_t *outSize, char **bufOut);

// A printable form for logs (NUL shown as "|", at most 127 bytes), in a static buffer that
// the next call overwrites.
const char *CPName_FormatForLog(const char *in, size_t len);
