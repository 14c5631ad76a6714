// Line lexer of configuration files: lines of the form name = "value", with comments.
//
// Works on bytes; nothing is converted between character sets. Every string returned is a
// malloc block owned by the caller, but for the lines read in place into a DictLLLine and the
// lines kept in the blocks of a DictLLKeptLines.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include "dynbuf.h"
#include "vm_basic_types.h"

// Splits the first line off buf (bufSize bytes, need not be terminated) and parses it.
// *line receives a copy of the line without its LF; *name and *value are both set for an
// entry (the value unescaped) and both NULL otherwise. Returns the start of the next line
// (buf + bufSize when there is no LF), or NULL with all outputs NULL when bufSize is 0.
const char *DictLL_UnmarshalLine(const char *buf, size_t bufSize, char **line, char **name,
                                 char **value);

// Reads one line of any length (ended by LF, CR LF or a lone CR) and parses it as
// DictLL_UnmarshalLine does. 2: a line was read; 1: end of file; 0: read error (errno set).
int DictLL_ReadLine(FILE *stream, char **line, char **name, char **value);
// DictLL_ReadLine that also gives the length of *line, which may hold zero bytes.
int DictLL_ReadLineEx(FILE *stream, char **line, size_t *lineLength, char **name, char **value);
// The bytes that the lexing of a line in place (DictLL_LexLine) may read past the line's
// terminator: every block of kept lines keeps them readable after its last byte.
#define DICTLL_LINE_SLACK 16

// The entry of a line lexed in place: its name and value cut where they end (each terminated
// there) or the value unescaped into a block of its own, so that the line is not whole until
// DictLL_MendLine puts back the bytes the cuts replaced. Name is NULL for any other line.
typedef struct DictLLEntry {
    char *name;
    char *value;      // within the line, or unescaped
    size_t nameLen;
    size_t valueLen;  // up to the value's first zero byte
    char *unescaped;  // the value's block when it held escapes, or NULL
    char nameEnd;     // the bytes the cuts replaced
    char valueEnd;
} DictLLEntry;

// Lexes the line of len bytes at text, terminated, as DictLL_UnmarshalLine does, with
// DICTLL_LINE_SLACK - 1 readable bytes after its terminator: TRUE for an entry, its name and
// value cut in place.
Bool DictLL_LexLine(char *text, size_t len, DictLLEntry *entry);
// Makes the line whole again and frees the unescaped value; a line that is no entry is left.
inline void DictLL_MendLine(DictLLEntry *entry)
{
    if (entry->name == NULL) {
        return;
    }
    entry->name[entry->nameLen] = entry->nameEnd;
    if (entry->unescaped != NULL) {
        free(entry->unescaped);
        entry->unescaped = NULL;
    } else {
        entry->value[entry->valueLen] = entry->valueEnd;
    }
    entry->name = NULL;
    entry->value = NULL;
}

// A block of kept lines, its bytes after the header; freed with free().
typedef struct DictLLBlock {
    struct DictLLBlock *next;
} DictLLBlock;

void DictLL_FreeBlocks(DictLLBlock *blocks);

// A stream's lines read a large run at a time into blocks that outlive the reader: each line
// given stays whole where it was read, terminated in place of its line end, with
// DICTLL_LINE_SLACK - 1 readable bytes after its terminator. The lines and results are
// DictLL_ReadLine's, and the stream stands past the lines given.
typedef struct DictLLKeptLines {
    DictLLBlock *blocks;  // newest first; the newest is read into
    char *data;           // the newest block's bytes
    size_t size;          // of them read
    size_t room;          // that it takes
    size_t next;          // where the next line starts in data
    size_t run;           // the least room of the next block
    Bool afterCR;         // the last line ended at a CR, with which an LF that follows goes
} DictLLKeptLines;

// sizeHint: the bytes the stream is expected to hold, 0 when unknown.
void DictLL_InitKeptLines(DictLLKeptLines *lines, size_t sizeHint);
// Reads the next line into the blocks: 2 with the line (*line, its length, and in *highBytes
// whether a byte of it is above 0x7F); 1 at the end of the stream; 0 on a read error (errno set).
int DictLL_ReadKeptLine(FILE *stream, DictLLKeptLines *lines, char **line, size_t *length,
                        Bool *highBytes);
// DictLL_ReadKeptLine and DictLL_LexLine of the line read, in one call: the same result, line,
// length and *highBytes, and the line lexed into *entry (its name NULL for a line that is no
// entry and for any other result than 2). Most lines are lexed in the scan that finds their end.
int DictLL_ReadKeptEntry(FILE *stream, DictLLKeptLines *lines, char **line, size_t *length,
                         Bool *highBytes, DictLLEntry *entry);
// The blocks that hold the lines given, the reader left empty for a stream of its own.
DictLLBlock *DictLL_TakeKeptLines(DictLLKeptLines *lines);

// Lines read in place from a stream read ahead a block at a time into a block their reader
// keeps from one line to the next: for an entry, name and value are cut out of the block (a
// value with escapes is unescaped into a block of its own), so the line's text is no longer
// whole; both NULL for any other line and after the last. The stream stands past the lines
// given, so nothing else reads it while its lines are read in place.
typedef struct DictLLLine {
    DynBuf text;      // the bytes read ahead, the lines given cut in place
    size_t next;      // where the next line starts in text
    Bool afterCR;     // the last line ended at a CR, with which an LF that follows goes
    char *name;       // within text
    char *value;      // within text, or unescaped
    char *unescaped;  // the value's block when it held escapes, or NULL
} DictLLLine;

void DictLL_InitLine(DictLLLine *line);
// Frees what the line holds, with the bytes read ahead and not yet given; it may be read
// into again, from where its stream stands.
void DictLL_FreeLine(DictLLLine *line);
// The next line of the stream as DictLL_ReadLine gives it, read in place into *line: the same
// lines, names and values and the same results, with no allocation for most lines where
// DictLL_ReadLine makes three, and the stream read a block at a time.
int DictLL_ReadLineInPlace(FILE *stream, DictLLLine *line);

// Appends name = "escaped value" and LF; with a NULL name, the value itself and LF.
// FALSE when the buffer cannot grow.
Bool DictLL_MarshalLine(DynBuf *output, const char *name, const char *value);
// DictLL_MarshalLine of a name and a value whose lengths the caller knows (neither NULL; the
// value's bytes up to valueLen, none of them zero).
Bool DictLL_MarshalLineOf(DynBuf *output, const char *name, size_t nameLen, const char *value,
                          size_t valueLen);
// The same line written with one fwrite. FALSE (errno ENOMEM when marshalling failed) on
// failure.
Bool DictLL_WriteLine(FILE *stream, const char *name, const char *value);

// Consumes a UTF-8 byte-order mark and returns TRUE; otherwise rewinds the stream to its
// start and returns FALSE. Reads nothing from the standard input.
Bool DictLL_ReadUTF8BOM(FILE *file);
