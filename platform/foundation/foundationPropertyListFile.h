// Property-list files: read (XML or binary, bounded in size) and written through the file
// module's durable replace, so a reader never sees half a file.
#pragma once

#include "cfPropertyList.h"
#include "cfCollections.h"

// The file's top-level dictionary as a new mutable dictionary, or NULL: the file is missing
// (errno ENOENT, not logged) or is not a readable dictionary (logged). format, if given,
// gets the form read.
CFMutableDictionaryRef PropertyListFile_CopyDictionary(const char *path,
                                                       CFPropertyListFormat *format);
// The file's top-level array, or NULL as above (a file that holds no array is logged).
CFArrayRef PropertyListFile_CopyArray(const char *path);
// Writes the value in the form; FALSE (logged) when it has no such form or the write fails,
// the old file then being left as it was.
bool PropertyListFile_Write(const char *path, CFPropertyListRef plist, CFPropertyListFormat format);
