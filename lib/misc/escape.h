// Byte escaping: hexadecimal escapes with a chosen escape byte, POSIX shell quoting, an
// in-place C-string unescaper and a CR-LF to LF converter.
//
// The converters take a byte buffer that need not be terminated and may hold zero bytes.
// They return a new malloc block, always terminated by one zero byte, and through sizeOut
// (optional) the length without that terminator; NULL only when memory is exhausted.
#pragma once

#include "vm_basic_types.h"

// Replaces every byte whose bytesToEsc[] entry (256 of them) is non-zero by escStr followed
// by the byte's value as two upper-case hexadecimal digits.
char *Escape_DoString(const char *escStr, const int *bytesToEsc, const void *bufIn, size_t sizeIn,
                      size_t *sizeOut);
// Escape_DoString with the one-byte escape text escByte.
char *Escape_Do(char escByte, const int *bytesToEsc, const void *bufIn, size_t sizeIn,
                size_t *sizeOut);
// Turns escByte + two hexadecimal digits (either case) back into the byte; escape bytes not
// followed by two digits stay as they are.
void *Escape_Undo(char escByte, const void *bufIn, size_t sizeIn, size_t *sizeOut);
// Quotes for the POSIX shell: 'text', with each ' written as '"'"'.
char *Escape_Sh(const void *bufIn, size_t sizeIn, size_t *sizeOut);
// In place: \n, \\ and \ooo (three octal digits, low eight bits kept) become their bytes;
// any other backslash stays, also one followed by only one or two octal digits.
void Escape_UnescapeCString(char *buf);
// Drops every carriage return that is immediately followed by a line feed.
char *Escape_AnsiToUnix(const void *bufIn, size_t sizeIn, size_t *sizeOut);
