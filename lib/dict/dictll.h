// Line lexer of configuration files: lines of the form name = "value", with comments.
//
// Works on bytes; nothing is converted between character sets. Every string returned is a
// malloc block owned by the caller, but for the lines read in place into a DictLLLine.
#pragma once

#include <stdio.h>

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
// DictLL_ReadLineEx that puts an entry's name and value, each terminated, into *pair, a block
// its reader keeps from one line to the next, where DictLL_ReadLineEx makes a block for each:
// *name and *value point into it until the next read into it, both NULL for any other line.
// The line is a block of its own, as DictLL_ReadLineEx gives it.
int DictLL_ReadLinePair(FILE *stream, char **line, size_t *lineLength, DynBuf *pair,
                        const char **name, const char **value);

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
