// Line lexer of configuration files: lines of the form name = "value", with comments.
//
// Works on bytes; nothing is converted between character sets. Every string returned is a
// malloc block owned by the caller, but for the lines read in place into a DictLLLine and the
// lines kept in the blocks of a DictLLKeptLines.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
    char *value;  // within the line, or unescaped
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
// The part of DictLL_ReadKeptEntry that its inlined scan leaves, out of line so that the scan's
// caller saves few registers: the line read unless it was (read), then lexed.
int DictLL_FinishKeptEntry(FILE *stream, DictLLKeptLines *lines, bool read, char **line,
                           size_t *length, Bool *highBytes, DictLLEntry *entry);

// The escape byte of values.
#define DICTLL_ESCAPE_BYTE '|'

namespace dictll_detail {

// The bytes read ahead into a stream's kept lines; Refill reads more (dictll.cc).
struct KeptBlock {
    DictLLKeptLines *lines;
    char *Data() const { return lines->data; }
    size_t &Size() const { return lines->size; }
    size_t &Next() const { return lines->next; }
    Bool &AfterCR() const { return lines->afterCR; }
    int Refill(FILE *stream) const;
};

// A line after one that ended at a CR starts past an LF that follows, once a byte is read
// ahead.
template <class Block>
inline void SkipLFAfterCR(const Block &b)
{
    if (b.AfterCR() && b.Next() < b.Size()) {
        b.AfterCR() = FALSE;
        b.Next() += b.Data()[b.Next()] == '\n';
    }
}

// The next line when its first byte below 0x20 is its end, in the first 64 of the bytes read
// ahead: found and lexed in one scan of them, TRUE with the line given and consumed as
// DictLL_ReadKeptLine gives it (a byte above 0x7F in it setting *high), and *lexed TRUE when it
// is of the common form name = "value", lexed into *entry as DictLL_LexLine lexes it: no blank
// before the name, one space on each side of "=", a quoted value without escapes, nothing after
// the closing quote. With no tab or zero byte in the line, a name ends at its first space, "#"
// or "=", and a quoted value at its first '"' or escape byte. FALSE, nothing consumed, for any
// other line.
template <class Block>
inline bool ScanShortLine(const Block &b, char **text, size_t *length, bool *high,
                          DictLLEntry *entry, bool *lexed)
{
#if defined(__SSE2__)
    SkipLFAfterCR(b);
    size_t next = b.Next();
    size_t avail = b.Size() - next;
    char *t = b.Data() + next;
    // Bit i of each: byte i is below 0x20; is a byte up to "#" (those below 0x20, the blanks,
    // "!", '"' and "#"), "=" or the escape byte, the first of which in a line of the common form
    // is the space after its name; is above 0x7F.
    uint64 controls = 0, nameStops = 0, tops = 0;
#pragma GCC unroll 4
    for (size_t at = 0; at < 64; at += 16) {
        if (at >= avail) {
            break;
        }
        __m128i bytes = _mm_loadu_si128((const __m128i *)(t + at));
        auto upTo = [&](char c) {
            return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(c)), bytes);
        };
        auto is = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
        __m128i escape = is(DICTLL_ESCAPE_BYTE);
        uint64 low = (unsigned)_mm_movemask_epi8(upTo(0x1F));
        if (avail - at < 16) {
            low &= ((uint64)1 << (avail - at)) - 1;  // the bytes past those read ahead
        }
        nameStops |= (uint64)(unsigned)_mm_movemask_epi8(
                         _mm_or_si128(_mm_or_si128(upTo('#'), is('=')), escape))
                     << at;
        tops |= (uint64)(unsigned)_mm_movemask_epi8(bytes) << at;
        controls |= low << at;
        if (low != 0) {
            break;
        }
    }
    if (controls == 0) {
        return false;
    }
    size_t len = (size_t)__builtin_ctzll(controls);
    if (t[len] != '\n' && t[len] != '\r') {
        return false;
    }
    uint64 inLine = ((uint64)1 << len) - 1;
    *high = (tops & inLine) != 0;
    b.AfterCR() = t[len] == '\r';
    t[len] = '\0';
    b.Next() = next + len + 1;
    *text = t;
    *length = len;

    *lexed = false;
    uint64 stops = nameStops & inLine;
    size_t nameLen = stops != 0 ? (size_t)__builtin_ctzll(stops) : len;
    uint32 between;
    if (nameLen == 0 || nameLen + 4 > len) {
        return true;
    }
    memcpy(&between, t + nameLen, sizeof between);
    constexpr uint32 kBetween = ' ' | '=' << 8 | ' ' << 16 | (uint32)'"' << 24;
    size_t valueStart = nameLen + 4;
    size_t valueEnd = len - 1;
    if (between != kBetween || valueStart > valueEnd || t[valueEnd] != '"') {
        return true;
    }
    // Each '"' and escape byte is a stop of a name: the value holds none of them before its
    // closing quote, among the few stops of most values.
    uint64 inValue = nameStops & (inLine >> 1) & ~(((uint64)1 << valueStart) - 1);
    for (; inValue != 0; inValue &= inValue - 1) {
        char c = t[__builtin_ctzll(inValue)];
        if (c == '"' || c == DICTLL_ESCAPE_BYTE) {
            return true;
        }
    }
    entry->name = t;
    entry->nameLen = nameLen;
    entry->nameEnd = ' ';
    t[nameLen] = '\0';
    entry->value = t + valueStart;
    entry->valueLen = valueEnd - valueStart;
    entry->valueEnd = '"';
    t[valueEnd] = '\0';
    entry->unescaped = NULL;
    *lexed = true;
    return true;
#else
    (void)b, (void)text, (void)length, (void)high, (void)entry, (void)lexed;
    return false;
#endif
}

}  // namespace dictll_detail

// DictLL_ReadKeptLine and DictLL_LexLine of the line read, in one call: the same result, line,
// length and *highBytes, and the line lexed into *entry (its name NULL for a line that is no
// entry and for any other result than 2). Most lines are lexed in the scan that finds their end,
// inlined in the caller.
inline int DictLL_ReadKeptEntry(FILE *stream, DictLLKeptLines *lines, char **line, size_t *length,
                                Bool *highBytes, DictLLEntry *entry)
{
    bool high, lexed;
    if (!dictll_detail::ScanShortLine(dictll_detail::KeptBlock{lines}, line, length, &high, entry,
                                      &lexed)) {
        return DictLL_FinishKeptEntry(stream, lines, false, line, length, highBytes, entry);
    }
    *highBytes = high;
    return lexed ? 2 : DictLL_FinishKeptEntry(stream, lines, true, line, length, highBytes, entry);
}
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
