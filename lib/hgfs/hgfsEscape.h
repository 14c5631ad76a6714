// Escaping of cross-platform names that are to become host file names: "/" is written
// "!%", ":" "&%", and a "%" that follows "!", "&" or "]" is written "]%".
#pragma once

#include <stddef.h>

// 0 when no component needs escaping; otherwise the length after escaping.
int HgfsNameEscapedSize(const char *name, size_t len);
// Writes the escaped components, each followed by a NUL (leading NUL bytes are copied, a
// trailing one within len ignored); the length without the final NUL, or -1 when the output
// is too small.
int HgfsNameEscape(const char *name, size_t len, size_t outSize, char *out);
// Undoes the escapes of every component in place; the new length, or -1 for no buffer.
int HgfsNameUnescape(char *name, size_t len);
