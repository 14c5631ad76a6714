// The printf engine. Output is gathered as pieces (literal text, padding, converted values)
// in a small vector and copied into the record in batches; each conversion flushes the
// vector before its scratch space is reused.
#include <langinfo.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "bsd_output.h"
#include "bsd_output_int.h"

namespace {

// Grows an owned buffer so that `needed` more bytes and the final NUL fit: the size is
// multiplied by (used + needed + size) / size.
bool GrowStrBuf(BSDFmt_StrBuf *sbuf, size_t needed)
{
    // The cap matches the int that bsd_vsnprintf returns.
    if (sbuf->index + needed > (size_t)INT_MAX) {
        return false;
    }
    // With size 64, 60 bytes used and 10 needed the factor is (60 + 10 + 64) / 64 = 2, giving 128.
    // AppendPiece calls this only when used + needed reaches size, so the factor is at least 2 and
    // the NUL fits. size must not be 0; InitialAllocSize starts at 1 or more.
    size_t newSize = sbuf->size * ((sbuf->index + needed + sbuf->size) / sbuf->size);
    char *grown = (char *)realloc(sbuf->buf, newSize);
    // A failed realloc leaves the old block in place, still owned by the record, and bsd_vsnprintf
    // frees it.
    if (grown == NULL) {
        return false;
    }
    sbuf->buf = grown;
    sbuf->size = newSize;
    return true;
}

bool AppendPiece(BSDFmt_StrBuf *sbuf, const BSDFmt_IOV *iov)
{
    size_t len = iov->iov_len;
    if (sbuf->alloc) {
        // Equality already grows the buffer, because one byte must remain for the NUL.
        if (sbuf->index + len >= sbuf->size && !GrowStrBuf(sbuf, len)) {
            return false;
        }
    } else {
        // A size of 10 with 7 bytes stored leaves room for 2. Size 0 is handled apart since the
        // unsigned subtraction would wrap.
        size_t room = sbuf->size == 0 ? 0 : sbuf->size - 1 - sbuf->index;
        len = MIN(len, room);
    }
    if (len == 0) {
        return true;  // a sizing call may have no buffer at all
    }
    memcpy(sbuf->buf + sbuf->index, iov->iov_base, len);
    sbuf->index += len;
    return true;
}

}  // namespace

int BSDFmt_SFVWrite(BSDFmt_StrBuf *sbuf, BSDFmt_UIO *uio)
{
    int result = 0;
    // The error flag is sticky: after one failed growth, later batches are discarded without being
    // copied.
    for (int i = 0; i < uio->uio_iovcnt && !sbuf->error; i++) {
        if (uio->uio_iov[i].iov_len > 0 && !AppendPiece(sbuf, &uio->uio_iov[i])) {
            sbuf->error = TRUE;
        }
    }
    if (sbuf->error) {
        result = -1;
    }
    // The vector is emptied on failure too, so callers can go on adding pieces without overrunning
    // it.
    uio->uio_iovcnt = 0;
    uio->uio_resid = 0;
    return result;
}

namespace {

enum : unsigned {
    FLAG_ALT = 1 << 0,       // '#'
    FLAG_LADJUST = 1 << 1,   // '-'
    FLAG_ZEROPAD = 1 << 2,   // '0'
    FLAG_GROUPING = 1 << 3,  // '\''
};

// Length modifiers in rising order. LEN_LL also marks a long double for floating conversions.
enum LengthMod { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_J, LEN_Z, LEN_T };

// Where a width, precision or value comes from: nowhere, the next argument, or a position.
const int ARG_NONE = -1;
// 0 is free for this meaning because argument positions start at 1.
const int ARG_NEXT = 0;

// One parsed conversion. A width or precision that comes from an argument is only noted in
// widthArg or precArg here; TakeWidthAndPrecision stores its value later.
struct Spec {
    unsigned flags;
    char sign;  // '+', ' ' or 0
    int width;
    int widthArg;
    int prec;  // -1: none
    int precArg;
    int argPos;
    LengthMod len;
    char conv;  // 0 when the format ends inside the conversion
    bool positional;
};

// Argument slots of the positional table, indexed by position.
enum ArgType : uint8 { ARG_UNUSED, ARG_INT, ARG_INT64, ARG_PTR, ARG_DOUBLE, ARG_LONG_DOUBLE };

// type tells which union member is valid. ARG_UNUSED is 0, so zeroed memory is a table of unused
// slots.
struct ArgSlot {
    ArgType type;
    union {
        int i;
        int64 l;
        void *p;
        double d;
        long double ld;
    } v;
};

// Slot 0 stays unused, so the stack table serves positions 1 to 7 before the heap is needed.
const int STATIC_ARG_TBL_SIZE = 8;

// A NULL table means sequential mode, where values are read from ap. Once the table exists, the
// Take functions read only from it.
struct Args {
    va_list ap;      // the sequential arguments
    ArgSlot *table;  // every argument by position, from the first positional reference on
    int tableSize;
    int nextArg;  // position of the next sequential argument
};

struct ArgIndices {
    int width;  // 0: none
    int prec;
    int value;
};

// count and sbuf.index part ways once a fixed buffer is full: index stops at the last stored byte
// while count goes on.
struct Output {
    BSDFmt_StrBuf sbuf;
    BSDFmt_UIO uio;
    BSDFmt_IOV iov[BSDFMT_NIOV];
    uint64 count;  // length of the complete output so far
};

// Largest separator the grouping accepts; the C library's locales use at most 3 bytes.
const size_t kMaxSeparatorLen = 8;
// Digits a double can have before the point (DBL_MAX), with room to spare.
const size_t kMaxIntegerDigits = 320;
// Significant digits worth asking for; the C library gives at most 17.
const int kMaxSignificant = 40;

// Space for the pieces of one conversion; they must stay valid until the vector is flushed.
struct Scratch {
    char number[24];  // 64 bits in octal with a leading 0
    // Sized for a separator beside each digit: 320 x (8 + 1) = 2880 bytes.
    char grouped[kMaxIntegerDigits * (kMaxSeparatorLen + 1)];
    char digits[512];  // ecvt/fcvt output: up to 309 integer digits, a point and 17 more
    char exponent[8];
    char mb[MB_LEN_MAX];
    char ch;
    char *wide;  // converted wide string, freed after the flush
    bool used;   // some piece points into this space
};

struct Grouping {
    const char *sep;
    size_t sepLen;
    const char *sizes;  // NULL: no grouping
};

// value = 0.DIGITS x 10^decpt, without trailing zeroes (n == 0 for zero).
struct Digits {
    // 1234.5 is "12345" with n 5 and decpt 4; 0.00123 is "123" with n 3 and decpt -2. Trimmed
    // zeroes remain in the text, so its length is n and not strlen.
    const char *s;
    size_t n;
    int decpt;
};

const char kBlanks[] = "                ";
const char kZeroes[] = "0000000000000000";
// Used for blanks and zeroes alike, so both arrays must have the same length.
const size_t kPadChunk = sizeof kBlanks - 1;

/*
 * Output
 */

bool IsFull(const Output *out)
{
    // Pending pieces count as stored, and one byte is kept for the NUL: a buffer of 10 is full at
    // 9. A buffer of size 0 is full from the start.
    return !out->sbuf.alloc && out->sbuf.index + out->uio.uio_resid + 1 >= out->sbuf.size;
}

void Flush(Output *out)
{
    // The result can be ignored because a failure stays in sbuf.error, which FormatAll and
    // bsd_vsnprintf check.
    if (out->uio.uio_iovcnt > 0) {
        BSDFmt_SFVWrite(&out->sbuf, &out->uio);
    }
}

void Print(Output *out, const char *p, size_t len)
{
    // Counting comes before the test for room, so the complete length is right even when nothing
    // more is stored.
    out->count += len;
    if (len == 0 || IsFull(out)) {
        return;  // a full fixed buffer only counts
    }
    BSDFmt_IOV *iov = &out->iov[out->uio.uio_iovcnt++];
    // Only the pointer is kept, so the text must stay unchanged until the next flush.
    iov->iov_base = p;
    iov->iov_len = len;
    out->uio.uio_resid += len;
    // Flushing as soon as the last slot is taken guarantees a free slot for the next piece.
    if (out->uio.uio_iovcnt == BSDFMT_NIOV) {
        Flush(out);
    }
}

void Pad(Output *out, uint64 n, const char *with)
{
    if (n == 0) {
        return;
    }
    // A padding of 40 goes out as pieces of 16, 16 and 8. When a fixed buffer fills up, the loop
    // ends and the rest is counted in one step, so a huge width costs no time there.
    while (n > 0 && !IsFull(out)) {
        size_t chunk = MIN(n, (uint64)kPadChunk);
        Print(out, with, chunk);
        n -= chunk;
    }
    out->count += n;
}

const char *SignText(char sign)
{
    // String literals live for the whole program, as Print needs; the address of the sign
    // parameter would not.
    return sign == '-' ? "-" : sign == '+' ? "+" : sign == ' ' ? " " : "";
}

// A value laid out in its field: [blanks][sign][prefix][zeroes][body][blanks].
struct Field {
    int width;
    unsigned flags;
    char sign;
    const char *prefix;
    size_t prefixLen;
    uint64 zeroes;  // zeroes the precision asks for before the body
    uint64 bodyLen;
};

uint64 FieldPadding(const Field &f)
{
    // For "%8d" of -42 the sign and two digits use 3, leaving 5. The comparison precedes the
    // subtraction because unsigned arithmetic would wrap for content wider than the field.
    uint64 used = (f.sign ? 1 : 0) + f.prefixLen + f.zeroes + f.bodyLen;
    return (uint64)f.width > used ? f.width - used : 0;
}

void BeginField(Output *out, const Field &f)
{
    uint64 pad = FieldPadding(f);
    // '-' overrides '0'. Zero padding goes after sign and prefix, so "%08d" of -42 gives
    // "-0000042", while blanks go before them.
    bool zeroPad = (f.flags & (FLAG_LADJUST | FLAG_ZEROPAD)) == FLAG_ZEROPAD;
    if (!(f.flags & FLAG_LADJUST) && !zeroPad) {
        Pad(out, pad, kBlanks);
    }
    Print(out, SignText(f.sign), f.sign ? 1 : 0);
    Print(out, f.prefix, f.prefixLen);
    if (zeroPad) {
        Pad(out, pad, kZeroes);
    }
    Pad(out, f.zeroes, kZeroes);
}

void EndField(Output *out, const Field &f)
{
    // The padding is computed again from the same Field, so f must not change between BeginField
    // and EndField, and the body printed in between must be exactly bodyLen bytes.
    if (f.flags & FLAG_LADJUST) {
        Pad(out, FieldPadding(f), kBlanks);
    }
}

// Characters and strings: blanks only, the '0' flag is for numbers.
void PrintField(Output *out, const Spec &spec, const char *text, size_t len)
{
    Field f = {spec.width, spec.flags & ~FLAG_ZEROPAD, 0, "", 0, 0, len};
    BeginField(out, f);
    Print(out, text, len);
    EndField(out, f);
}

/*
 * Format parsing
 */

// Reads a decimal number; FALSE when it passes limit.
bool ParseNumber(const char **p, int *value, int limit)
{
    // The 64-bit accumulator cannot overflow, since it is checked against an int limit after each
    // digit. Without any digit the value is 0, which makes "%.f" a precision of 0.
    int64 n = 0;
    for (; **p >= '0' && **p <= '9'; (*p)++) {
        n = n * 10 + (**p - '0');
        if (n > limit) {
            return false;
        }
    }
    *value = (int)n;
    return true;
}

// After '*': "N$" names a position; otherwise the next argument is taken.
bool ParseStar(const char **p, int *arg, bool *positional)
{
    // Reads ahead on a copy. In "%*2$d" the '$' confirms a position and *p moves past it;
    // otherwise *p stays put and ParseSpec handles the digits itself.
    const char *q = *p;
    int n;
    *arg = ARG_NEXT;
    if (*q >= '1' && *q <= '9') {
        if (!ParseNumber(&q, &n, INT_MAX)) {
            return false;
        }
        if (*q == '$') {
            // Bounded because the argument table grows to the highest position named.
            if (n > BSDFMT_MAX_POSITION) {
                return false;
            }
            *arg = n;
            *positional = true;
            *p = q + 1;
        }
    }
    return true;
}

bool ParseDigitsOrPosition(const char **p, Spec *spec)
{
    int n;
    // Whether the number is a width or a position is known only after it, so it is read with the
    // widest limit and then checked against the one that applies: "%12s" against "%12$s".
    if (!ParseNumber(p, &n, INT_MAX)) {
        return false;
    }
    if (**p == '$') {
        if (n > BSDFMT_MAX_POSITION) {
            return false;
        }
        spec->argPos = n;
        spec->positional = true;
        (*p)++;
    } else {
        if (n > BSDFMT_MAX_FIELD) {
            return false;
        }
        spec->width = n;
        // A written width replaces an earlier '*', whose argument is then not taken.
        spec->widthArg = ARG_NONE;
    }
    return true;
}

void ParseSizeModifier(const char **p, Spec *spec)
{
    // "I64" selects 64 bits, "I32" the default int, and a bare 'I' the size of size_t. The second
    // character is looked at only when the first matched, so a NUL is not passed.
    if ((*p)[0] == '6' && (*p)[1] == '4') {
        spec->len = LEN_LL;
        *p += 2;
    } else if ((*p)[0] == '3' && (*p)[1] == '2') {
        *p += 2;  // the default int
    } else {
        spec->len = LEN_Z;
    }
}

// Parses the conversion after a '%'. Returns the position after it, or NULL when a number
// in it passes its bound.
const char *ParseSpec(const char *p, Spec *spec)
{
    *spec = Spec{0, 0, 0, ARG_NONE, -1, ARG_NONE, ARG_NEXT, LEN_NONE, 0, false};
    // Flags, widths and length modifiers are accepted in any order until a conversion character
    // ends the loop.
    for (;;) {
        char ch = *p++;
        bool ok = true;
        switch (ch) {
            case ' ':
                // A blank does not replace a '+' seen earlier, and '+' replaces a blank, so '+'
                // wins in either order.
                spec->sign = spec->sign ? spec->sign : ' ';
                break;
            case '+':
                spec->sign = '+';
                break;
            case '#':
                spec->flags |= FLAG_ALT;
                break;
            case '-':
                spec->flags |= FLAG_LADJUST;
                break;
            // Only a zero that does not continue a number gets here: in "%010d" this one is the
            // flag, and the digits 10 are read as the width.
            case '0':
                spec->flags |= FLAG_ZEROPAD;
                break;
            case '\'':
                spec->flags |= FLAG_GROUPING;
                break;
            case '*':
                ok = ParseStar(&p, &spec->widthArg, &spec->positional);
                break;
            case '.':
                if (*p == '*') {
                    p++;
                    ok = ParseStar(&p, &spec->precArg, &spec->positional);
                } else {
                    ok = ParseNumber(&p, &spec->prec, BSDFMT_MAX_FIELD);
                }
                break;
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                // Steps back so that the number is read from its first digit.
                p--;
                ok = ParseDigitsOrPosition(&p, spec);
                break;
            case 'h':
                spec->len = spec->len == LEN_H ? LEN_HH : LEN_H;
                break;
            case 'l':
                spec->len = spec->len == LEN_L ? LEN_LL : LEN_L;
                break;
            case 'L':
            case 'q':
                spec->len = LEN_LL;
                break;
            case 'j':
                spec->len = LEN_J;
                break;
            case 'z':
            case 'Z':
                spec->len = LEN_Z;
                break;
            case 't':
                spec->len = LEN_T;
                break;
            case 'I':
                ParseSizeModifier(&p, spec);
                break;
            case 'D':
            case 'O':
            case 'U':
            case 'C':
            case 'S':
                // The capital forms mean at least long, so 'D' becomes 'd' with LEN_L, and MAX
                // keeps a larger modifier already given.
                spec->len = MAX(spec->len, LEN_L);
                spec->conv = (char)(ch - 'A' + 'a');
                return p;
            case '\0':
                // Points at the NUL itself and leaves conv 0, so a caller cannot scan past the end
                // of the format.
                return p - 1;
            default:
                spec->conv = ch;
                return p;
        }
        if (!ok) {
            return NULL;
        }
    }
}

bool IsWideInteger(LengthMod len)
{
    // Relies on the order of LengthMod: char and short arrive promoted to int, while values from
    // LEN_L up are fetched as int64.
    return len > LEN_H;
}

// The argument class a conversion takes; ARG_UNUSED for one that takes none.
ArgType ValueArgType(const Spec &spec)
{
    switch (spec.conv) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            return IsWideInteger(spec.len) ? ARG_INT64 : ARG_INT;
        case 'c':
            return ARG_INT;
        case 's':
        case 'p':
        case 'n':
            return ARG_PTR;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            return spec.len == LEN_LL ? ARG_LONG_DOUBLE : ARG_DOUBLE;
        default:
            // "%%" and unknown letters end up here, so they neither use up an argument nor shift
            // the positions of later ones.
            return ARG_UNUSED;
    }
}

// Assigns the positions of a conversion's width, precision and value, in that order.
ArgIndices ResolveArgs(const Spec &spec, int *nextArg)
{
    // From nextArg 1, "%*.*f" gives width 1, precision 2, value 3 and leaves nextArg at 4. After
    // "%2$s" a plain "%s" takes position 3. Both the type scan and the formatting pass number
    // arguments through here, so their indices agree.
    ArgIndices ix = {0, 0, 0};
    if (spec.widthArg != ARG_NONE) {
        ix.width = spec.widthArg == ARG_NEXT ? (*nextArg)++ : spec.widthArg;
    }
    if (spec.precArg != ARG_NONE) {
        ix.prec = spec.precArg == ARG_NEXT ? (*nextArg)++ : spec.precArg;
    }
    if (ValueArgType(spec) != ARG_UNUSED) {
        if (spec.argPos > 0) {
            *nextArg = spec.argPos;
        }
        ix.value = (*nextArg)++;
    }
    return ix;
}

/*
 * Positional arguments
 */

// Makes room for position `needed`, doubling the table; a failed allocation aborts.
void __grow_type_table(int needed, ArgSlot **table, int *tableSize, ArgSlot *staticTable)
{
    int64 oldSize = *tableSize;
    int64 newSize = oldSize;
    // Slots are indexed by position, so the size must exceed needed: from 8, position 20 leads to
    // 32.
    while (newSize <= needed) {
        newSize *= 2;
    }
    ArgSlot *grown;
    // The first table lives on the caller's stack and cannot be reallocated, so it is copied to
    // the heap.
    if (*table == staticTable) {
        grown = (ArgSlot *)malloc(newSize * sizeof(ArgSlot));
        if (grown != NULL) {
            memcpy(grown, staticTable, oldSize * sizeof(ArgSlot));
        }
    } else {
        grown = (ArgSlot *)realloc(*table, newSize * sizeof(ArgSlot));
    }
    if (grown == NULL) {
        abort();
    }
    // New slots must read as ARG_UNUSED, because positions the format skips are still fetched.
    memset(grown + oldSize, 0, (newSize - oldSize) * sizeof(ArgSlot));
    *table = grown;
    *tableSize = (int)newSize;
}

void FetchFromList(va_list *ap, ArgSlot *slot)
{
    // The type decides how va_arg steps through the list, so a wrong one would also spoil the
    // arguments after it.
    switch (slot->type) {
        case ARG_UNUSED:  // a gap: the best guess is an int
        case ARG_INT:
            slot->v.i = va_arg(*ap, int);
            break;
        case ARG_INT64:
            slot->v.l = va_arg(*ap, int64);
            break;
        case ARG_PTR:
            slot->v.p = va_arg(*ap, void *);
            break;
        case ARG_DOUBLE:
            slot->v.d = va_arg(*ap, double);
            break;
        case ARG_LONG_DOUBLE:
            slot->v.ld = va_arg(*ap, long double);
            break;
    }
}

struct TypeTable {
    ArgSlot *slots;
    int size;
    int maxArg;
    ArgSlot *staticTable;
};

void RecordType(TypeTable *t, int index, ArgType type)
{
    // Position 0 means that the conversion has no such argument.
    if (index <= 0) {
        return;
    }
    if (index >= t->size) {
        __grow_type_table(index, &t->slots, &t->size, t->staticTable);
    }
    // When a position is used twice the last type wins: "%1$d %1$s" fetches a pointer. The Take
    // functions therefore go by the slot's type.
    t->slots[index].type = type;
    t->maxArg = MAX(t->maxArg, index);
}

// Learns the type of every position from the whole format, then fetches all arguments in
// order from a fresh copy of the list. FALSE when the format is malformed.
bool __find_arguments(const char *fmt0, va_list ap, Args *args, ArgSlot *staticTable)
{
    TypeTable t = {staticTable, STATIC_ARG_TBL_SIZE, 0, staticTable};
    memset(staticTable, 0, STATIC_ARG_TBL_SIZE * sizeof(ArgSlot));
    int nextArg = 1;
    for (const char *p = strchr(fmt0, '%'); p != NULL; p = strchr(p, '%')) {
        Spec spec;
        // Continuing after the parsed conversion keeps the second '%' of "%%" from being taken for
        // a new one.
        p = ParseSpec(p + 1, &spec);
        if (p == NULL) {
            // The table is not in args yet, so a heap copy has to be freed here.
            if (t.slots != staticTable) {
                free(t.slots);
            }
            return false;
        }
        if (spec.conv == '\0') {
            break;
        }
        ArgIndices ix = ResolveArgs(spec, &nextArg);
        RecordType(&t, ix.width, ARG_INT);
        RecordType(&t, ix.prec, ARG_INT);
        RecordType(&t, ix.value, ValueArgType(spec));
    }
    va_list list;
    va_copy(list, ap);
    // A va_list can be read only front to back, so in "%2$s %1$d" both types must be known before
    // the first fetch. Gaps are fetched as well, to get to the positions behind them.
    for (int i = 1; i <= t.maxArg; i++) {
        FetchFromList(&list, &t.slots[i]);
    }
    va_end(list);
    args->table = t.slots;
    args->tableSize = t.size;
    return true;
}

int64 TakeInteger(Args *args, int index, bool wide)
{
    // In sequential mode the index is not used: the values are next in ap as long as the callers
    // take width, precision and value in that order.
    if (args->table == NULL) {
        return wide ? va_arg(args->ap, int64) : va_arg(args->ap, int);
    }
    // The index lies within the table because the type scan recorded the same numbering.
    const ArgSlot &slot = args->table[index];
    switch (slot.type) {
        case ARG_UNUSED:
        case ARG_INT:
            return slot.v.i;
        case ARG_INT64:
            return slot.v.l;
        case ARG_PTR:
            return (int64)(intptr_t)slot.v.p;
        default:
            return 0;
    }
}

void *TakePointer(Args *args, int index)
{
    if (args->table == NULL) {
        return va_arg(args->ap, void *);
    }
    const ArgSlot &slot = args->table[index];
    if (slot.type == ARG_PTR) {
        return slot.v.p;
    }
    // A table exists at this point, so this reads the slot again by its own type and does not
    // touch ap.
    return (void *)(intptr_t)TakeInteger(args, index, true);
}

// Long doubles are formatted as doubles.
double TakeDouble(Args *args, int index, bool longDouble)
{
    if (args->table == NULL) {
        // A long double has to be fetched as one even though it is narrowed at once; reading it as
        // double would misplace the arguments that follow.
        return longDouble ? (double)va_arg(args->ap, long double) : va_arg(args->ap, double);
    }
    const ArgSlot &slot = args->table[index];
    switch (slot.type) {
        case ARG_DOUBLE:
            return slot.v.d;
        case ARG_LONG_DOUBLE:
            return (double)slot.v.ld;
        default:
            return 0.0;
    }
}

/*
 * Numbers
 */

Grouping LocaleGrouping(unsigned flags)
{
    Grouping g = {NULL, 0, NULL};
    if (!(flags & FLAG_GROUPING)) {
        return g;
    }
    const char *sep = nl_langinfo(THOUSEP);
    const char *sizes = nl_langinfo(GROUPING);
    size_t sepLen = sep != NULL ? strlen(sep) : 0;
    // An empty separator, as in the C locale, turns grouping off. The length limit is what keeps
    // grouped text within Scratch.
    if (sepLen > 0 && sepLen <= kMaxSeparatorLen && sizes != NULL && *sizes > 0 &&
        *sizes != CHAR_MAX) {
        g = {sep, sepLen, sizes};
    }
    return g;
}

// Writes n digits (digits[0..nReal), then zeroes) with separators so that the text ends at
// end; returns its start. Each group size repeats until the next one; one that is not
// positive, or CHAR_MAX, ends the grouping.
char *GroupDigits(const Grouping &g, const char *digits, size_t nReal, size_t n, char *end)
{
    // Works from the last digit backwards. "1234567" with sizes 3 and 3 gives 1,234,567; with 3
    // and 2 it gives 12,34,567.
    char *p = end;
    const char *size = g.sizes;
    int inGroup = 0;
    for (size_t i = n; i-- > 0;) {
        // The separator is written only when another digit follows, so the text cannot start with
        // one.
        if (size != NULL && inGroup == *size) {
            p -= g.sepLen;
            memcpy(p, g.sep, g.sepLen);
            inGroup = 0;
            if (size[1] != '\0') {
                size++;
            }
            if (*size <= 0 || *size == CHAR_MAX) {
                size = NULL;
            }
        }
        *--p = i < nReal ? digits[i] : '0';
        inGroup++;
    }
    return p;
}

char *UnsignedToText(uint64 value, unsigned base, bool upper, char *end)
{
    const char *xdigs = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits come out lowest first, so the text is built backwards from end and has no NUL; its
    // length is end minus the result. The loops run at least once, so 0 gives "0".
    char *p = end;
    switch (base) {
        case 10:
            do {
                *--p = (char)('0' + value % 10);
                value /= 10;
            } while (value != 0);
            break;
        case 8:
            do {
                *--p = (char)('0' + (value & 7));
                value >>= 3;
            } while (value != 0);
            break;
        default:
            do {
                *--p = xdigs[value & 15];
                value >>= 4;
            } while (value != 0);
            break;
    }
    return p;
}

struct IntegerForm {
    unsigned base;
    bool upper;
    bool hexPrefix;  // "0x" with the '#' flag
};

void PrintInteger(Output *out, const Spec &spec, Scratch *s, uint64 value, char sign,
                  IntegerForm form)
{
    char *end = s->number + sizeof s->number;
    char *text = end;
    // Zero with an explicit precision of 0 prints no digits at all.
    if (value != 0 || spec.prec != 0) {
        text = UnsignedToText(value, form.base, form.upper, end);
    }
    // Octal '#' guarantees one leading zero: 8 gives "010", and 0 with precision 0, empty so far,
    // becomes "0".
    if (form.base == 8 && (spec.flags & FLAG_ALT) && (text == end || *text != '0')) {
        *--text = '0';
    }
    Grouping g = form.base == 10 ? LocaleGrouping(spec.flags) : Grouping{NULL, 0, NULL};
    if (g.sizes != NULL && text != end) {
        size_t n = end - text;
        end = s->grouped + sizeof s->grouped;
        // The grouped copy goes to its own space, so source and result do not overlap.
        text = GroupDigits(g, text, n, n, end);
    }
    size_t len = end - text;
    // Zero gets no prefix: "%#x" of 0 is "0".
    bool prefix = form.hexPrefix && (spec.flags & FLAG_ALT) && value != 0;
    // A precision replaces the '0' flag.
    unsigned flags = spec.prec >= 0 ? spec.flags & ~FLAG_ZEROPAD : spec.flags;
    // "%8.5d" of -42 has 3 precision zeroes, a used width of 6 and 2 blanks in front: "  -00042".
    Field f = {spec.width,
               flags,
               sign,
               form.upper ? "0X" : "0x",
               (size_t)(prefix ? 2 : 0),
               spec.prec > 0 && (size_t)spec.prec > len ? spec.prec - len : 0,
               len};
    BeginField(out, f);
    Print(out, text, len);
    EndField(out, f);
}

int64 NarrowSigned(int64 value, LengthMod len)
{
    // Short types arrive as int, so the value is cut back to the type named: "%hhd" of 300 prints
    // 44.
    switch (len) {
        case LEN_HH:
            return (signed char)value;
        case LEN_H:
            return (short)value;
        case LEN_NONE:
            return (int)value;
        default:
            return value;
    }
}

uint64 NarrowUnsigned(int64 value, LengthMod len)
{
    // TakeInteger sign-extends an int to 64 bits, and this cast drops the extension: "%u" of -1
    // prints 4294967295 and "%hhx" prints ff.
    switch (len) {
        case LEN_HH:
            return (unsigned char)value;
        case LEN_H:
            return (unsigned short)value;
        case LEN_NONE:
            return (unsigned int)value;
        default:
            return (uint64)value;
    }
}

void FormatSigned(Output *out, const Spec &spec, Scratch *s, int64 raw)
{
    int64 value = NarrowSigned(raw, spec.len);
    char sign = value < 0 ? '-' : spec.sign;
    // Negating as unsigned also works for the smallest int64, whose magnitude 9223372036854775808
    // does not fit the signed type.
    uint64 magnitude = value < 0 ? 0 - (uint64)value : (uint64)value;
    PrintInteger(out, spec, s, magnitude, sign, {10, false, false});
}

void FormatUnsigned(Output *out, const Spec &spec, Scratch *s, int64 raw)
{
    uint64 value = NarrowUnsigned(raw, spec.len);
    switch (spec.conv) {
        case 'o':
            // The sign argument is 0 in all four calls, so '+' and blank flags have no effect on
            // unsigned conversions.
            PrintInteger(out, spec, s, value, 0, {8, false, false});
            break;
        case 'x':
            PrintInteger(out, spec, s, value, 0, {16, false, true});
            break;
        case 'X':
            PrintInteger(out, spec, s, value, 0, {16, true, true});
            break;
        default:
            PrintInteger(out, spec, s, value, 0, {10, false, false});
            break;
    }
}

// Upper-case hexadecimal without a prefix.
void FormatPointer(Output *out, const Spec &spec, Scratch *s, void *p)
{
    PrintInteger(out, spec, s, (uint64)(uintptr_t)p, 0, {16, true, false});
}

/*
 * Floating point
 */

Digits TrimDigits(const char *buf, int decpt)
{
    // "1500" with decpt 4 becomes n 2. A value of zero loses all its digits and gets decpt 1, so
    // zeroes have one form for the printing functions.
    size_t n = strlen(buf);
    while (n > 0 && buf[n - 1] == '0') {
        n--;
    }
    return {buf, n, n == 0 ? 1 : decpt};
}

// `count` significant digits of a non-negative finite value.
Digits SignificantDigits(double value, int count, Scratch *s)
{
    int decpt = 1;
    int negative;
    // Digits beyond the cap are not asked for; the printing functions fill the missing places with
    // zeroes.
    if (ecvt_r(value, MIN(count, kMaxSignificant), &decpt, &negative, s->digits,
               sizeof s->digits) != 0) {
        s->digits[0] = '\0';
    }
    return TrimDigits(s->digits, decpt);
}

// The digits of a non-negative finite value through `count` places after the point. With
// no place wanted the value is rounded half away from zero first.
Digits FractionDigits(double value, int count, Scratch *s)
{
    int decpt = 1;
    int negative;
    if (count == 0) {
        // "%.0f" of 2.5 prints 3 and of 0.5 prints 1; rounding the exact half to even would give 2
        // and 0.
        value = round(value);
    }
    if (fcvt_r(value, MIN(count, kMaxSignificant), &decpt, &negative, s->digits,
               sizeof s->digits) != 0) {
        s->digits[0] = '\0';
    }
    return TrimDigits(s->digits, decpt);
}

const char *DecimalPoint()
{
    const char *radix = nl_langinfo(RADIXCHAR);
    return radix != NULL && *radix != '\0' ? radix : ".";
}

// [int part][point][frac digits]
void PrintFixed(Output *out, const Spec &spec, Scratch *s, char sign, const Digits &d, uint64 frac)
{
    const char *point = DecimalPoint();
    // The point disappears along with the fraction unless '#' asks for it.
    size_t pointLen = frac > 0 || (spec.flags & FLAG_ALT) ? strlen(point) : 0;
    // The integer digits are the first decpt digits, padded with zeroes; below one it is "0".
    size_t intTotal = 1;
    size_t intReal = 1;
    const char *intText = "0";
    if (d.decpt > 0) {
        // 1500 has digits "15" and decpt 4: two real digits, then two padded zeroes.
        intTotal = d.decpt;
        intReal = MIN(d.n, intTotal);
        intText = d.s;
    }
    Grouping g = LocaleGrouping(spec.flags);
    if (g.sizes != NULL && intTotal > 1 && intTotal <= kMaxIntegerDigits) {
        char *end = s->grouped + sizeof s->grouped;
        intText = GroupDigits(g, intText, intReal, intTotal, end);
        // The grouped text already contains its padded zeroes, so all of it counts as real.
        intTotal = intReal = end - intText;
    }
    // 0.00123 with 5 places has decpt -2: two zeroes after the point, then three real digits.
    uint64 zeroesAfterPoint = d.decpt < 0 ? (uint64)(-(int64)d.decpt) : 0;
    // With fewer places than zeroes the whole fraction is zeroes, and the subtraction below cannot
    // wrap.
    uint64 leadZeroes = MIN(frac, zeroesAfterPoint);
    size_t from = d.decpt > 0 ? (size_t)d.decpt : 0;
    uint64 real = MIN(from < d.n ? d.n - from : 0, frac - leadZeroes);
    // The body covers all pieces printed below except the sign; a piece left out of this sum would
    // misalign the field.
    Field f = {spec.width, spec.flags, sign, "", 0, 0, intTotal + pointLen + frac};
    BeginField(out, f);
    Print(out, intText, intReal);
    Pad(out, intTotal - intReal, kZeroes);
    Print(out, point, pointLen);
    Pad(out, leadZeroes, kZeroes);
    Print(out, d.s + from, real);
    // Places the digits do not reach: 1.5 with 3 places has one real digit and two of these
    // zeroes.
    Pad(out, frac - leadZeroes - real, kZeroes);
    EndField(out, f);
}

// [digit][point][frac digits]e[sign][at least two exponent digits]
void PrintExponential(Output *out, const Spec &spec, Scratch *s, char sign, const Digits &d,
                      uint64 frac, bool upper)
{
    const char *point = DecimalPoint();
    size_t pointLen = frac > 0 || (spec.flags & FLAG_ALT) ? strlen(point) : 0;
    uint64 real = d.n > 1 ? MIN((uint64)d.n - 1, frac) : 0;
    // Digits stands for 0.DIGITS, but one digit goes before the point here, so the exponent is one
    // less: 1234.5 has decpt 4 and prints e+03.
    int exponent = d.n > 0 ? d.decpt - 1 : 0;
    char *end = s->exponent + sizeof s->exponent;
    // The exponent is built backwards: digits, a zero if there is only one, the sign, then the
    // letter.
    char *expText = UnsignedToText(exponent < 0 ? -exponent : exponent, 10, false, end);
    if (end - expText < 2) {
        *--expText = '0';
    }
    *--expText = exponent < 0 ? '-' : '+';
    *--expText = upper ? 'E' : 'e';
    size_t expLen = end - expText;
    Field f = {spec.width, spec.flags, sign, "", 0, 0, 1 + pointLen + frac + expLen};
    BeginField(out, f);
    Print(out, d.n > 0 ? d.s : "0", 1);
    Print(out, point, pointLen);
    Print(out, d.s + 1, real);
    Pad(out, frac - real, kZeroes);
    Print(out, expText, expLen);
    EndField(out, f);
}

void PrintGeneral(Output *out, const Spec &spec, Scratch *s, char sign, double value, bool upper)
{
    // Precision counts significant digits here, so 0 is taken as 1.
    int precision = spec.prec < 0 ? 6 : spec.prec == 0 ? 1 : spec.prec;
    Digits d = SignificantDigits(value, precision, s);
    // Taken from the rounded digits: 999999.5 rounds to 1000000 at six digits, so its exponent is
    // 6 and it prints as 1e+06.
    int64 exponent = d.n > 0 ? d.decpt - 1 : 0;
    bool alt = spec.flags & FLAG_ALT;
    if (exponent < precision && exponent >= -4) {
        int64 significantFrac = (int64)d.n - d.decpt;
        // Without '#' only digits that exist are shown, so 1500 has no fraction. With '#' the full
        // precision stays: 1.5 prints as 1.50000.
        uint64 frac = alt ? precision - 1 - exponent : MAX(significantFrac, (int64)0);
        PrintFixed(out, spec, s, sign, d, frac);
    } else {
        uint64 frac = alt ? precision - 1 : (d.n > 0 ? d.n - 1 : 0);
        PrintExponential(out, spec, s, sign, d, frac, upper);
    }
}

void FormatFloat(Output *out, const Spec &spec, Scratch *s, double value)
{
    bool upper = spec.conv == 'E' || spec.conv == 'F' || spec.conv == 'G';
    // Handled first because the digit functions expect finite values. The '0' flag is dropped, so
    // "%05f" of infinity is padded with blanks.
    if (isnan(value) || isinf(value)) {
        char sign = isnan(value) ? 0 : signbit(value) ? '-' : spec.sign;
        const char *text = isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        Field f = {spec.width, spec.flags & ~FLAG_ZEROPAD, sign, "", 0, 0, 3};
        BeginField(out, f);
        Print(out, text, 3);
        EndField(out, f);
        return;
    }
    // signbit also recognises negative zero, which a comparison with 0 would miss; it prints as
    // -0.000000.
    char sign = signbit(value) ? '-' : spec.sign;
    value = fabs(value);
    int precision = spec.prec < 0 ? 6 : spec.prec;
    switch (spec.conv) {
        case 'e':
        case 'E':
            PrintExponential(out, spec, s, sign,
                             SignificantDigits(value, MIN(precision, kMaxSignificant) + 1, s),
                             precision, upper);
            break;
        case 'f':
        case 'F':
            PrintFixed(out, spec, s, sign, FractionDigits(value, precision, s), precision);
            break;
        default:
            PrintGeneral(out, spec, s, sign, value, upper);
            break;
    }
}

/*
 * Characters and strings
 */

void FormatString(Output *out, const Spec &spec, const char *str)
{
    if (str == NULL) {
        str = "(null)";
    }
    size_t len;
    if (spec.prec >= 0) {
        // strnlen reads no further than the precision, so a string with a precision need not be
        // terminated.
        len = strnlen(str, spec.prec);
        if (len == (size_t)spec.prec) {
            len = BSDFmt_UTF8SafeLength(str, len);
        }
    } else {
        len = strlen(str);
    }
    PrintField(out, spec, str, len);
}

bool FormatWideString(Output *out, const Spec &spec, Scratch *s, const wchar_t *wcs)
{
    if (wcs == NULL) {
        FormatString(out, spec, NULL);
        return true;
    }
    // The vector will point into this string, so it is kept in Scratch for FormatAll to free after
    // the flush.
    s->wide = BSDFmt_WCharToUTF8(wcs, spec.prec);
    if (s->wide == NULL) {
        return false;
    }
    PrintField(out, spec, s->wide, strlen(s->wide));
    return true;
}

bool FormatWideChar(Output *out, const Spec &spec, Scratch *s, wint_t wc)
{
    mbstate_t state;
    memset(&state, 0, sizeof state);
    // Converts by the current locale, unlike wide strings, which become UTF-8. A character the
    // locale cannot express fails the whole call.
    size_t len = wcrtomb(s->mb, (wchar_t)wc, &state);
    if (len == (size_t)-1) {
        return false;
    }
    PrintField(out, spec, s->mb, len);
    return true;
}

void StoreCount(const Spec &spec, void *target, uint64 count)
{
    if (target == NULL) {
        return;
    }
    // The modifier selects the type written through the pointer, so it must match the caller's
    // variable.
    switch (spec.len) {
        case LEN_HH:
            *(signed char *)target = (signed char)count;
            break;
        case LEN_H:
            *(short *)target = (short)count;
            break;
        case LEN_NONE:
            *(int *)target = (int)count;
            break;
        case LEN_L:
            *(long *)target = (long)count;
            break;
        case LEN_LL:
            *(long long *)target = (long long)count;
            break;
        case LEN_J:
            *(intmax_t *)target = (intmax_t)count;
            break;
        case LEN_Z:
            *(ssize_t *)target = (ssize_t)count;
            break;
        case LEN_T:
            *(ptrdiff_t *)target = (ptrdiff_t)count;
            break;
    }
}

/*
 * The conversion loop
 */

// Takes the width and precision arguments. FALSE when a width cannot be negated.
bool TakeWidthAndPrecision(Args *args, const ArgIndices &ix, Spec *spec)
{
    if (ix.width != 0) {
        int width = (int)TakeInteger(args, ix.width, false);
        if (width < 0) {
            // The magnitude of INT_MIN does not fit an int. Other negative widths mean left
            // alignment: -8 acts like "%-8".
            if (width == INT_MIN) {
                return false;
            }
            spec->flags |= FLAG_LADJUST;
            width = -width;
        }
        spec->width = width;
    }
    if (ix.prec != 0) {
        int prec = (int)TakeInteger(args, ix.prec, false);
        // A negative precision argument counts as none given, so the defaults apply.
        spec->prec = prec < 0 ? -1 : prec;
    }
    return true;
}

bool FormatConversion(Output *out, Args *args, Spec *specp, Scratch *s)
{
    // spec refers to the same object as specp, so it shows the width and precision stored by the
    // call below.
    const Spec &spec = *specp;
    ArgIndices ix = ResolveArgs(spec, &args->nextArg);
    if (!TakeWidthAndPrecision(args, ix, specp)) {
        return false;
    }
    // Narrow strings print from the argument itself; everything else from scratch space.
    s->used = !(spec.conv == 's' && spec.len != LEN_L) && spec.conv != 'n';
    switch (spec.conv) {
        case 'd':
        case 'i':
            FormatSigned(out, spec, s, TakeInteger(args, ix.value, IsWideInteger(spec.len)));
            return true;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            FormatUnsigned(out, spec, s, TakeInteger(args, ix.value, IsWideInteger(spec.len)));
            return true;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            FormatFloat(out, spec, s, TakeDouble(args, ix.value, spec.len == LEN_LL));
            return true;
        case 'p':
            FormatPointer(out, spec, s, TakePointer(args, ix.value));
            return true;
        case 'n':
            // Stores the length of the complete output, including what a fixed buffer had no room
            // for.
            StoreCount(spec, TakePointer(args, ix.value), out->count);
            return true;
        case 's':
            if (spec.len == LEN_L) {
                return FormatWideString(out, spec, s, (const wchar_t *)TakePointer(args, ix.value));
            }
            FormatString(out, spec, (const char *)TakePointer(args, ix.value));
            return true;
        case 'c':
            if (spec.len == LEN_L) {
                return FormatWideChar(out, spec, s, (wint_t)TakeInteger(args, ix.value, false));
            }
            // Kept in Scratch because the piece refers to it until the flush, after this function
            // has returned.
            s->ch = (char)TakeInteger(args, ix.value, false);
            PrintField(out, spec, &s->ch, 1);
            return true;
        default:
            // Not a conversion (including '%'): the character prints as it stands.
            s->ch = spec.conv;
            PrintField(out, spec, &s->ch, 1);
            return true;
    }
}

bool FormatAll(Output *out, const char *fmt0, va_list ap, Args *args, ArgSlot *staticTable,
               Scratch *s)
{
    const char *fmt = fmt0;
    for (;;) {
        const char *literal = fmt;
        fmt = strchrnul(fmt, '%');
        // Literal text is printed straight from the format, which outlives the flushes, so no copy
        // is needed.
        Print(out, literal, fmt - literal);
        if (*fmt == '\0') {
            return true;
        }
        Spec spec;
        fmt = ParseSpec(fmt + 1, &spec);
        if (fmt == NULL) {
            return false;
        }
        // A format ending inside a conversion is not an error; the unfinished part prints nothing.
        if (spec.conv == '\0') {
            return true;
        }
        // The first positional conversion switches the call to the table. The scan restarts at
        // fmt0 with the untouched ap, so sequential arguments already taken keep their positions
        // and nextArg stays valid.
        if (spec.positional && args->table == NULL &&
            !__find_arguments(fmt0, ap, args, staticTable)) {
            return false;
        }
        bool ok = FormatConversion(out, args, &spec, s);
        if (s->used) {
            // The flush has to precede the free and the next conversion, since the pieces point
            // into Scratch. Narrow strings and literals skip it and are batched.
            Flush(out);
            free(s->wide);
            s->wide = NULL;
        }
        if (!ok || out->sbuf.error || out->count > INT_MAX) {
            return false;
        }
    }
}

// The first allocation: the format's length plus 64, rounded down to a multiple of 64.
size_t InitialAllocSize(const char *fmt0)
{
    size_t len = strlen(fmt0);
    // A length of 10 gives 64 and 70 gives 128, so the result exceeds the length. An empty format
    // needs just the NUL.
    return len == 0 ? 1 : (len + 64) & ~(size_t)63;
}

}  // namespace

int bsd_vsnprintf(char **outbuf, size_t bufSize, const char *fmt0, va_list ap)
{
    Output out;
    // Both conditions are required: a buffer passed with size 0 stays the caller's, and the call
    // only measures.
    out.sbuf.alloc = *outbuf == NULL && bufSize == 0;
    out.sbuf.error = FALSE;
    out.sbuf.index = 0;
    if (out.sbuf.alloc) {
        out.sbuf.size = InitialAllocSize(fmt0);
        out.sbuf.buf = (char *)malloc(out.sbuf.size);
        if (out.sbuf.buf == NULL) {
            return -1;
        }
    } else {
        out.sbuf.buf = *outbuf;
        // NULL with a nonzero size is treated as size 0, so nothing is written and the length is
        // still returned.
        out.sbuf.size = *outbuf != NULL ? bufSize : 0;
    }
    out.uio = {out.iov, 0, 0};
    out.count = 0;

    ArgSlot staticTable[STATIC_ARG_TBL_SIZE];
    Args args;
    // Sequential conversions use up this copy, while ap stays at the first argument for
    // __find_arguments.
    va_copy(args.ap, ap);
    args.table = NULL;
    args.tableSize = 0;
    args.nextArg = 1;
    Scratch scratch;
    scratch.wide = NULL;
    scratch.used = false;

    bool ok = FormatAll(&out, fmt0, ap, &args, staticTable, &scratch);
    // Pieces after the last flush are still pending. This must come before the checks below, since
    // it can fail to grow the buffer.
    Flush(&out);
    va_end(args.ap);
    // The table is NULL when no position was used, which free accepts; the stack table must not be
    // freed.
    if (args.table != staticTable) {
        free(args.table);
    }
    ok = ok && !out.sbuf.error && out.count <= INT_MAX;
    // A fixed buffer is terminated even if the format proved malformed, keeping the text produced
    // up to there. index stays below size, so the NUL fits.
    if (out.sbuf.size > 0 && !out.sbuf.error) {
        out.sbuf.buf[out.sbuf.index] = '\0';
    }
    if (out.sbuf.alloc) {
        if (!ok) {
            free(out.sbuf.buf);
            out.sbuf.buf = NULL;
        }
        *outbuf = out.sbuf.buf;
    }
    // The length comes from count and not from index, so a caller can detect a cut by comparing it
    // with the buffer size.
    return ok ? (int)out.count : -1;
}
