// A small read-only reader of UDF file systems in image files: a single partition (plain or
// sparable) with 2048-byte sectors, File Entries only. Lists directories and reads whole
// small files.
#pragma once

#include "vm_basic_types.h"

struct UdfVolume;
struct UdfDirCursor;

struct UdfEntry {
    UdfVolume *volume;
    uint8 *fileEntry;       // the File Entry: 176 bytes, extended attributes, allocation
    uint32 fileEntryLength; // descriptors; NULL until the entry's ICB has been read
    uint32 icbBlock;
    char *name;             // set for entries of a listing
    uint8 isDir;
};

UdfVolume *Udf_Open(const char *path);
int Udf_Close(UdfVolume *volume);

// A cursor over the directory named by path, relative to dir (NULL: the root).
UdfDirCursor *Udf_OpenDir(UdfVolume *volume, UdfEntry *dir, const char *path);
// The next live entry (the caller closes it with Udf_CloseFile); NULL at the end or on error.
UdfEntry *Udf_ReadDir(UdfDirCursor *cursor);
int Udf_RewindDir(UdfDirCursor *cursor);
int Udf_CloseDir(UdfDirCursor *cursor);

// The file named by path relative to the cursor's directory (NULL: the root); NULL when it is
// missing or a directory.
UdfEntry *Udf_OpenFile(UdfVolume *volume, UdfDirCursor *cursor, const char *path);
// The file's data (its first extent) in a new buffer.
Bool Udf_ReadFile(UdfEntry *entry, uint8 **buffer, uint32 *length);
// The information length (low 32 bits) of an entry whose File Entry was read; else 0.
uint32 Udf_GetLength(const UdfEntry *entry);
int Udf_CloseFile(UdfEntry *entry);

// Internal, exposed for the tests.
Bool UdfCheckTag(const uint8 *tag, uint16 id);
// OSTA compressed unicode (compression ID 8 or 16) to 16-bit characters, up to the first
// NUL; FALSE for another ID.
Bool UdfUncompressUnicode(const uint8 *bytes, uint32 length, uint16 *chars, uint32 *count);
// The OSTA file-name translation for UNIX; out holds at least 256 characters.
uint32 UdfTranslateName(const uint16 *name, uint32 length, uint16 *out);
uint16 UdfUnicodeCrc(const uint16 *chars, uint32 count);
