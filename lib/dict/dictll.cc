#include "dictll.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "escape.h"
#include "utilMem.h"
#include "utilMisc.h"
#include "vm_assert.h"

namespace {

// The bytes that end a name and each kind of value, a zero byte ending every one. A value's
// set holds the escape byte too, past which its walk goes on (WalkValue).
constexpr char kNameEnds[] = " \t#=";
constexpr char kUnquotedEnds[] = " \t#|";
constexpr char kQuotedEnds[] = "\"|";

enum ByteClass {
    CLASS_WHITE = 1,
    CLASS_UNQUOTED = 2,
    CLASS_QUOTED = 4,
};

struct ByteClasses {
    unsigned char flags[256];
    int toEscape[256];  // bytes written as |XX inside a value
};

constexpr bool IsIn(const char *set, int b)
{
    for (; *set != '\0'; set++) {
        if ((unsigned char)*set == b) {
            return true;
        }
    }
    return false;
}

constexpr ByteClasses MakeByteClasses()
{
    ByteClasses c{};
    for (int b = 1; b < 256; b++) {
        if (b == '\t' || b == ' ') {
            c.flags[b] |= CLASS_WHITE;
        }
        if (!IsIn(kUnquotedEnds, b) || b == DICTLL_ESCAPE_BYTE) {
            c.flags[b] |= CLASS_UNQUOTED;
        }
        if (!IsIn(kQuotedEnds, b) || b == DICTLL_ESCAPE_BYTE) {
            c.flags[b] |= CLASS_QUOTED;
        }
    }
    for (int b = 0; b < 256; b++) {
        c.toEscape[b] = (b < 0x20 && b != '\t') || b == '"' || b == '#' || b == '|' || b == 0x7F;
    }
    return c;
}

constexpr ByteClasses kClasses = MakeByteClasses();

const char *Walk(const char *p, ByteClass cls)
{
    while ((kClasses.flags[(unsigned char)*p] & cls) != 0) {
        p++;
    }
    return p;
}

// Where an entry's name and value lie in a line.
struct EntrySpan {
    const char *name;
    size_t nameLen;
    const char *value;
    size_t valueLen;
    bool escaped;  // the value holds the escape byte
};

// The scans for the first byte of a set or a zero byte: strcspn on any NUL-terminated line,
// sixteen bytes at once on a line read in place, which its block follows with kSlack
// readable bytes.
struct AnyLineEnds {
    static const char *Name(const char *p) { return p + strcspn(p, kNameEnds); }
    static const char *Value(const char *p, bool quoted)
    {
        return p + strcspn(p, quoted ? kQuotedEnds : kUnquotedEnds);
    }
};

// The bytes a block of lines read in place keeps readable after its last byte.
constexpr size_t kSlack = DICTLL_LINE_SLACK;

#if defined(__SSE2__)
// The first zero byte or byte of Ends at or after p, which a zero byte ends, with at least
// fifteen readable bytes after it.
template <char... Ends>
const char *FirstOf(const char *p)
{
    for (;; p += 16) {
        __m128i bytes = _mm_loadu_si128((const __m128i *)p);
        __m128i hit = _mm_cmpeq_epi8(bytes, _mm_setzero_si128());
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Ends)))), ...);
        if (int mask = _mm_movemask_epi8(hit); mask != 0) {
            return p + __builtin_ctz(mask);
        }
    }
}

struct InPlaceEnds {
    static const char *Name(const char *p) { return FirstOf<' ', '\t', '#', '='>(p); }
    static const char *Value(const char *p, bool quoted)
    {
        return quoted ? FirstOf<'"', DICTLL_ESCAPE_BYTE>(p)
                      : FirstOf<' ', '\t', '#', DICTLL_ESCAPE_BYTE>(p);
    }
};
#else
using InPlaceEnds = AnyLineEnds;
#endif

// The end of the value that starts at p, the first byte outside its class; *escaped tells
// whether it holds the escape byte. Most hold none: their end is found by one scan, and a
// walk of the class goes on only past an escape.
template <typename Ends>
const char *WalkValue(const char *p, bool quoted, bool *escaped)
{
    const char *end = Ends::Value(p, quoted);
    *escaped = *end == DICTLL_ESCAPE_BYTE;
    return *escaped ? Walk(end, quoted ? CLASS_QUOTED : CLASS_UNQUOTED) : end;
}

// Finds the entry in one NUL-terminated line of length len, scanned by Ends; false when the
// line is none. A zero byte inside the line ends every walk early, so such a line is never
// an entry.
template <typename Ends>
bool FindEntry(const char *line, size_t len, EntrySpan *span)
{
    const char *end = line + len;
    const char *nameStart = Walk(line, CLASS_WHITE);
    const char *nameEnd = Ends::Name(nameStart);
    const char *p = Walk(nameEnd, CLASS_WHITE);
    if (nameEnd == nameStart || *p != '=') {
        return false;
    }
    p = Walk(p + 1, CLASS_WHITE);

    bool quoted = *p == '"';
    const char *valueStart = quoted ? p + 1 : p;
    bool escaped;
    const char *valueEnd = WalkValue<Ends>(valueStart, quoted, &escaped);
    if (quoted && *valueEnd != '"') {
        return false;  // unterminated quote
    }
    p = Walk(quoted ? valueEnd + 1 : valueEnd, CLASS_WHITE);
    if (p != end && *p != '#') {
        return false;
    }
    *span = {nameStart, (size_t)(nameEnd - nameStart), valueStart, (size_t)(valueEnd - valueStart),
             escaped};
    return true;
}

// The value unescaped into a block of its own (its length in *len when len is given), or NULL
// when it holds no escape byte.
char *UnescapedValue(const EntrySpan &span, size_t *len = NULL)
{
    if (!span.escaped) {
        return NULL;
    }
    char *unescaped = (char *)Escape_Undo(DICTLL_ESCAPE_BYTE, span.value, span.valueLen, len);
    ASSERT_MEM_ALLOC(unescaped);
    return unescaped;
}

// A new block of the len bytes at s and a terminator.
char *CopyOf(const char *s, size_t len)
{
    char *copy = (char *)Util_SafeMalloc(len + 1);
    memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

// Parses one NUL-terminated line copy of length len into copies of its name and value.
void ParseLine(const char *line, size_t len, char **name, char **value)
{
    *name = NULL;
    *value = NULL;
    EntrySpan span;
    if (!FindEntry<AnyLineEnds>(line, len, &span)) {
        return;
    }
    char *unescaped = UnescapedValue(span);
    *name = CopyOf(span.name, span.nameLen);
    *value = unescaped != NULL ? unescaped : CopyOf(span.value, span.valueLen);
}

// DictLL_ReadLine's result for the line reader's.
int ReadStatus(StdIO_Status status)
{
    switch (status) {
        case StdIO_Error:
            return 0;
        case StdIO_EOF:
            return 1;
        case StdIO_Success:
            return 2;
        default:
            NOT_IMPLEMENTED();
    }
}

// The next line of stream read into a block of its own and handed to parse with its length,
// then given in *line (and its length in *lineLength when asked): DictLL_ReadLine's result.
// Name and value are NULL unless parse sets them.
template <class Text, class Parse>
int ReadLineWith(FILE *stream, char **line, size_t *lineLength, Text **name, Text **value,
                 Parse parse)
{
    *line = NULL;
    *name = NULL;
    *value = NULL;
    char *text;
    size_t len;
    int status = ReadStatus(StdIO_ReadNextLine(stream, &text, 0, &len));
    if (status != 2) {
        return status;
    }
    parse(text, len);
    *line = text;
    if (lineLength != NULL) {
        *lineLength = len;
    }
    return 2;
}

}  // namespace

const char *DictLL_UnmarshalLine(const char *buf, size_t bufSize, char **line, char **name,
                                 char **value)
{
    *line = NULL;
    *name = NULL;
    *value = NULL;
    if (bufSize == 0) {
        return NULL;
    }
    const char *lf = (const char *)memchr(buf, '\n', bufSize);
    size_t len = lf != NULL ? (size_t)(lf - buf) : bufSize;
    char *copy = CopyOf(buf, len);
    ParseLine(copy, len, name, value);
    *line = copy;
    return lf != NULL ? lf + 1 : buf + bufSize;
}

int DictLL_ReadLineEx(FILE *stream, char **line, size_t *lineLength, char **name, char **value)
{
    return ReadLineWith(stream, line, lineLength, name, value,
                        [&](const char *text, size_t len) { ParseLine(text, len, name, value); });
}

int DictLL_ReadLine(FILE *stream, char **line, char **name, char **value)
{
    return DictLL_ReadLineEx(stream, line, NULL, name, value);
}

void DictLL_InitLine(DictLLLine *line)
{
    DynBuf_Init(&line->text);
    line->next = 0;
    line->afterCR = FALSE;
    line->name = NULL;
    line->value = NULL;
    line->unescaped = NULL;
}

void DictLL_FreeLine(DictLLLine *line)
{
    DynBuf_Destroy(&line->text);
    free(line->unescaped);
    DictLL_InitLine(line);
}

using dictll_detail::KeptBlock;
using dictll_detail::SkipLFAfterCR;

namespace {

// The least room a read ahead asks of the stream: more than a stream's own buffer holds, so
// that the stream reads into the block itself.
constexpr size_t kReadAhead = 16384;

// The length of the line at p, to its first LF or CR among the n bytes (n when none), with
// kSlack - 1 readable bytes after them; a byte above 0x7F in it sets *high.
inline size_t LineLength(const char *p, size_t n, bool *high)
{
#if defined(__SSE2__)
    // Sixteen bytes at once: their line ends and their high bits, those past n dropped.
    unsigned highs = 0;
    for (size_t at = 0; at < n; at += 16) {
        __m128i bytes = _mm_loadu_si128((const __m128i *)(p + at));
        unsigned ends =
            (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
        unsigned top = (unsigned)_mm_movemask_epi8(bytes);
        if (n - at < 16) {
            unsigned inside = (1u << (n - at)) - 1;
            ends &= inside;
            top &= inside;
        }
        if (ends != 0) {
            highs |= top & ((ends & -ends) - 1);
            *high |= highs != 0;
            return at + (size_t)__builtin_ctz(ends);
        }
        highs |= top;
    }
    *high |= highs != 0;
    return n;
#else
    size_t len = StdIO_TextLength(p, n);
    for (size_t i = 0; i < len && !*high; i++) {
        *high = (unsigned char)p[i] >= 0x80;
    }
    return len;
#endif
}

// The bytes read ahead from a stream that a reader gives its lines from, and how it reads
// more: Refill reads after the bytes not yet given, which it may move (and next with them),
// leaving room for a terminator and kSlack - 1 bytes after them: 2 when bytes came, 1 at the
// stream's end, 0 on a read error (errno set).
struct InPlaceBlock {
    DictLLLine *line;
    char *Data() const { return line->text.data; }
    size_t &Size() const { return line->text.size; }
    size_t &Next() const { return line->next; }
    Bool &AfterCR() const { return line->afterCR; }
    int Refill(FILE *stream) const;
};

// A stream that has seen its end is not read again.
int InPlaceBlock::Refill(FILE *stream) const
{
    if (feof(stream)) {
        return 1;
    }
    DynBuf *b = &line->text;
    size_t unread = b->size - line->next;
    if (unread != 0 && line->next != 0) {
        memmove(b->data, b->data + line->next, unread);
    }
    b->size = unread;
    line->next = 0;
    if (b->allocated - unread < kReadAhead + kSlack &&
        !DynBuf_Enlarge(b, unread + kReadAhead + kSlack)) {
        errno = ENOMEM;
        return 0;
    }
    errno = 0;
    size_t n = fread(b->data + unread, 1, b->allocated - unread - kSlack, stream);
    b->size += n;
    return n != 0 ? 2 : errno == 0 ? 1 : 0;
}

}  // namespace

// The bytes given stay where they are: a block with less than 4 KiB of room left is followed by
// a new one, into which the bytes not yet given move, of run bytes, or twice the bytes moved and
// 4 KiB when that is more. Each new block doubles run, from 16 KiB up to 1 MiB, which may leave
// it below a first block that a large hint sized.
int dictll_detail::KeptBlock::Refill(FILE *stream) const
{
    if (feof(stream)) {
        return 1;
    }
    DictLLKeptLines *k = lines;
    if (k->room - k->size < kReadAhead / 4) {
        size_t unread = k->size - k->next;
        size_t room = std::max(k->run, 2 * unread + kReadAhead / 4);
        DictLLBlock *block = (DictLLBlock *)malloc(sizeof *block + room + kSlack);
        if (block == NULL) {
            errno = ENOMEM;
            return 0;
        }
        char *data = (char *)(block + 1);
        if (unread != 0) {
            memcpy(data, k->data + k->next, unread);
        }
        block->next = k->blocks;
        k->blocks = block;
        k->data = data;
        k->size = unread;
        k->room = room;
        k->next = 0;
        k->run = std::min(std::max(2 * k->run, kReadAhead), (size_t)1 << 20);
    }
    errno = 0;
    size_t n = fread(k->data + k->size, 1, k->room - k->size, stream);
    k->size += n;
    return n != 0 ? 2 : errno == 0 ? 1 : 0;
}

namespace {

// The next line of the bytes read ahead, read ahead more as needed: 2 with the line, its
// line end replaced by a terminator and consumed; 1 at the end; 0 on a read error, which loses
// the line it cuts short. The bytes from Next on are searched for a line end, past those
// searched before a read; with high given, a byte above 0x7F in the line sets *high (a line
// end alone is found by the library's scans, quicker on their own).
template <class Block>
int NextLine(FILE *stream, const Block &b, char **text, size_t *length, bool *high)
{
    size_t len = 0;
    for (;;) {
        SkipLFAfterCR(b);
        char *data = b.Data();
        size_t next = b.Next(), size = b.Size();
        size_t avail = size - next;
        if (len < avail) {
            const char *from = data + next + len;
            len += high != NULL ? LineLength(from, avail - len, high)
                                : StdIO_TextLength(from, avail - len);
            if (len < avail) {
                char *t = data + next;
                b.AfterCR() = t[len] == '\r';
                t[len] = '\0';
                b.Next() = next + len + 1;
                *text = t;
                *length = len;
                return 2;
            }
        }
        int status = b.Refill(stream);
        if (status == 0) {
            b.Next() = b.Size();
            b.AfterCR() = FALSE;
            return 0;
        }
        if (status == 1) {
            b.AfterCR() = FALSE;
            if (avail == 0) {
                return 1;
            }
            // The last line, with no line end: the bytes left, which the refill may have moved.
            char *t = b.Data() + b.Next();
            t[len] = '\0';
            b.Next() = b.Size();
            *text = t;
            *length = len;
            return 2;
        }
    }
}

// DictLL_LexLine, inlined in the readers.
inline Bool LexLine(char *text, size_t len, DictLLEntry *entry)
{
    entry->name = NULL;
    entry->value = NULL;
    entry->unescaped = NULL;
    EntrySpan span;
    if (!FindEntry<InPlaceEnds>(text, len, &span)) {
        return FALSE;
    }
    // The name ends at a blank or "=" and the value at its closing quote, a blank, "#" or the
    // line's end, none of them part of either.
    entry->name = text + (span.name - text);
    entry->nameLen = span.nameLen;
    entry->nameEnd = entry->name[span.nameLen];
    entry->name[span.nameLen] = '\0';
    entry->unescaped = UnescapedValue(span);
    if (entry->unescaped != NULL) {
        entry->value = entry->unescaped;
        entry->valueLen = strlen(entry->unescaped);
    } else {
        entry->value = text + (span.value - text);
        entry->valueLen = span.valueLen;
        entry->valueEnd = entry->value[span.valueLen];
        entry->value[span.valueLen] = '\0';
    }
    return TRUE;
}

}  // namespace

Bool DictLL_LexLine(char *text, size_t len, DictLLEntry *entry)
{
    return LexLine(text, len, entry);
}

int DictLL_ReadLineInPlace(FILE *stream, DictLLLine *line)
{
    free(line->unescaped);
    line->unescaped = NULL;
    line->name = NULL;
    line->value = NULL;
    char *text;
    size_t len;
    int status = NextLine(stream, InPlaceBlock{line}, &text, &len, NULL);
    DictLLEntry entry;
    if (status == 2 && LexLine(text, len, &entry)) {
        line->name = entry.name;
        line->value = entry.value;
        line->unescaped = entry.unescaped;
    }
    return status;
}

void DictLL_FreeBlocks(DictLLBlock *blocks)
{
    while (blocks != NULL) {
        DictLLBlock *next = blocks->next;
        free(blocks);
        blocks = next;
    }
}

void DictLL_InitKeptLines(DictLLKeptLines *lines, size_t sizeHint)
{
    lines->blocks = NULL;
    lines->data = NULL;
    lines->size = 0;
    lines->room = 0;
    lines->next = 0;
    // A stream of the size hinted is read whole into the first block, with room for its end,
    // up to 64 MiB; the rest of a larger one comes in blocks of their own.
    lines->run = sizeHint != 0 ? std::min(sizeHint, (size_t)1 << 26) + 1 : kReadAhead;
    lines->afterCR = FALSE;
}

int DictLL_ReadKeptLine(FILE *stream, DictLLKeptLines *lines, char **line, size_t *length,
                        Bool *highBytes)
{
    *line = NULL;
    bool high = false;
    int status = NextLine(stream, KeptBlock{lines}, line, length, &high);
    *highBytes = high;
    return status;
}

int DictLL_FinishKeptEntry(FILE *stream, DictLLKeptLines *lines, bool read, char **line,
                           size_t *length, Bool *highBytes, DictLLEntry *entry)
{
    int status = read ? 2 : DictLL_ReadKeptLine(stream, lines, line, length, highBytes);
    if (status == 2) {
        LexLine(*line, *length, entry);
    } else {
        entry->name = NULL;
        entry->value = NULL;
        entry->unescaped = NULL;
    }
    return status;
}

DictLLBlock *DictLL_TakeKeptLines(DictLLKeptLines *lines)
{
    DictLLBlock *blocks = lines->blocks;
    DictLL_InitKeptLines(lines, 0);
    return blocks;
}

namespace {

inline uint64 Load64(const unsigned char *p)
{
    uint64 w;
    memcpy(&w, p, sizeof w);
    return w;
}

inline uint64 Load32(const unsigned char *p)
{
    uint32 w;
    memcpy(&w, p, sizeof w);
    return w;
}

// The high bit of each byte of w that may need an escape: every byte below 0x20 (a tab too,
// which the table then tells apart), '"', '#', '|' and 0x7F; a byte after a marked one may be
// marked too. None is marked in a word with no such byte.
inline uint64 MayEscape(uint64 w)
{
    const uint64 ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto zeroBytes = [&](uint64 x) { return (x - ones) & ~x & highs; };
    uint64 quoteOrHash = (w ^ (ones * '"')) & ~ones;  // '"' and '#' differ in the low bit
    return ((w - ones * 0x20) & ~w & highs) | zeroBytes(quoteOrHash) | zeroBytes(w ^ (ones * '|')) |
           zeroBytes(w ^ (ones * 0x7F));
}

// The first of the len bytes at v that is written escaped, or len: the bytes are looked at a
// word at a time, and through the table only in a word that may hold one.
size_t PlainRun(const unsigned char *v, size_t len)
{
    size_t at = 0;
    if (len >= 8) {
        for (; at + 8 <= len; at += 8) {
            if (MayEscape(Load64(v + at)) != 0) {
                break;
            }
        }
        if (at + 8 > len && MayEscape(Load64(v + len - 8)) == 0) {
            return len;  // the last word, over the one before
        }
    } else if (len >= 4 && MayEscape(Load32(v) << 32 | Load32(v + len - 4)) == 0) {
        return len;
    }
    while (at < len && kClasses.toEscape[v[at]] == 0) {
        at++;
    }
    return at;
}

// Copies n bytes from src to dst a word at a time, where a library copy's call would cost as
// much as the copy of a short name or value; no byte past dst + n is written.
inline void CopyShort(char *dst, const char *src, size_t n)
{
    if (n >= 8 && n <= 16) {
        Util_CopyEnds<uint64>(dst, src, n);
    } else if (n >= 4 && n < 8) {
        Util_CopyEnds<uint32>(dst, src, n);
    } else {
        memcpy(dst, src, n);
    }
}

}  // namespace

Bool DictLL_MarshalLineOf(DynBuf *output, const char *name, size_t nameLen, const char *value,
                          size_t valueLen)
{
    // Most values need no escape: they are copied as they are.
    const unsigned char *v = (const unsigned char *)value;
    size_t plain = PlainRun(v, valueLen);
    const char *text = value;
    size_t textLen = valueLen;
    char *escaped = NULL;
    if (plain < valueLen) {
        escaped = Escape_Do(DICTLL_ESCAPE_BYTE, kClasses.toEscape, text, valueLen, &textLen);
        if (escaped == NULL) {
            return FALSE;
        }
        text = escaped;
    }
    // The whole line is copied into room made for it at once, or nothing is written.
    size_t lineLen = nameLen + 4 + textLen + 2;
    Bool ok =
        lineLen <= SIZE_MAX - output->size && (output->size + lineLen <= output->allocated ||
                                               DynBuf_Enlarge(output, output->size + lineLen));
    if (ok) {
        char *out = output->data + output->size;
        CopyShort(out, name, nameLen);
        memcpy(out + nameLen, " = \"", 4);
        CopyShort(out + nameLen + 4, text, textLen);
        memcpy(out + nameLen + 4 + textLen, "\"\n", 2);
        output->size += lineLen;
    }
    free(escaped);
    return ok;
}

Bool DictLL_MarshalLine(DynBuf *output, const char *name, const char *value)
{
    if (name == NULL) {
        size_t len = value != NULL ? strlen(value) : 0;
        return DynBuf_Append(output, value, len) && DynBuf_Append(output, "\n", 1);
    }
    value = value != NULL ? value : "";
    return DictLL_MarshalLineOf(output, name, strlen(name), value, strlen(value));
}

Bool DictLL_WriteLine(FILE *stream, const char *name, const char *value)
{
    DynBuf buf;
    DynBuf_Init(&buf);
    if (!DictLL_MarshalLine(&buf, name, value)) {
        DynBuf_Destroy(&buf);
        errno = ENOMEM;
        return FALSE;
    }
    Bool ok = fwrite(buf.data, 1, buf.size, stream) == buf.size;
    DynBuf_Destroy(&buf);
    return ok;
}

Bool DictLL_ReadUTF8BOM(FILE *file)
{
    static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    if (file == stdin) {
        return FALSE;
    }
    // A first byte that starts no mark goes back into the stream's buffer, so that the stream
    // is not sought back and read again.
    int first = getc(file);
    if (first != bom[0]) {
        if (first != EOF && ungetc(first, file) != EOF) {
            return FALSE;
        }
    } else {
        unsigned char rest[2];
        if (fread(rest, 1, sizeof rest, file) == sizeof rest && memcmp(rest, bom + 1, 2) == 0) {
            return TRUE;
        }
    }
    clearerr(file);
    if (fseek(file, 0, SEEK_SET) != 0) {
        // A stream that cannot seek back keeps its position; the bytes read are lost to the
        // caller, as with any unseekable input.
        clearerr(file);
    }
    return FALSE;
}
