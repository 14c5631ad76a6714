// Reading and editing INI-style text files in place: "[section]" headers and key=value
// lines. Sections and keys compare without regard to case; lines longer than 1023 bytes
// are taken in 1023-byte pieces. The editor rewrites the whole file, keeping every line it
// does not change exactly as it was.
#pragma once

#include "vm_basic_types.h"

// Stores the key's value in the section (quotes around it removed, cut to bufferSize - 1
// bytes, terminated) when the key is found. TRUE when the file was read through, whether
// or not the key was found (the buffer is then left as it was); FALSE for a NULL buffer, a
// size below 1, a file that cannot be opened, or a section header without "]".
Bool IniUtil_ReadIniFileString(const char *path, const char *section, const char *key,
                               char *buffer, int bufferSize);

// Sets the key in the section, adding the key and the section when they are missing; with
// quote the value is written between double quotes, and an empty value appended as a new
// line is the key alone. On FALSE the file is as it was.
Bool IniUtil_WriteIniFileString(const char *path, const char *section, const char *key,
                                const char *value, Bool quote);

// The number in decimal, without quotes.
Bool IniUtil_WriteIniFileInt(const char *path, const char *section, const char *key,
                             int number);
