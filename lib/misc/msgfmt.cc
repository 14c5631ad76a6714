// Parsing of message formats and capture of their arguments.
#include "msgfmt.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "bsd_output.h"
#include "err.h"
#include "msgfmtInt.h"
#include "str.h"
#include "vm_assert.h"

static const int kMalformed = -2;
static const int kNoMemory = -1;

static const char kConversions[] = "ACEFGSXacdefginopsux";
static const char kSpecChars[] = " #'+-.0123456789ILZhjlqtz";

Bool MsgFmtIsConversion(char c)
{
    return c != '\0' && strchr(kConversions, c) != NULL;
}

static Bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/*
 * Printf syntax.
 */

namespace {

enum ParseState { STATE_LITERAL, STATE_PERCENT, STATE_POSITION, STATE_SPEC };

struct FormatScan {
    MsgFmt_LitFunc *litFunc;
    MsgFmt_SpecFunc *specFunc;
    void *clientData;
    const char *literal;  // start of the pending literal text
    int count;            // conversions so far
    int positional;       // -1 until the first conversion decides
};

}  // namespace

static int ScanLiteral(FormatScan *scan, const char *end)
{
    if (scan->litFunc == NULL) {
        return 0;
    }
    return scan->litFunc(scan->clientData, scan->literal, (int)(end - scan->literal));
}

// One complete conversion: percent is its '%', posStart/posEnd its position digits (NULL
// when it has none), typeStart/typeEnd the rest.
static int ScanSpec(FormatScan *scan, const char *percent, const char *posStart, const char *posEnd,
                    const char *typeStart, const char *typeEnd)
{
    int positional = posStart != NULL;
    if (scan->positional < 0) {
        scan->positional = positional;
    } else if (scan->positional != positional) {
        return kMalformed;
    }
    scan->count++;
    char counter[16];
    if (!positional) {
        int n = Str_Snprintf(counter, sizeof counter, "%d", scan->count);
        posStart = counter;
        posEnd = counter + n;
    }
    int status = ScanLiteral(scan, percent);
    if (status < 0) {
        return status;
    }
    status = scan->specFunc(scan->clientData, posStart, (unsigned int)(posEnd - posStart),
                            typeStart, (unsigned int)(typeEnd - typeStart));
    scan->literal = typeEnd;
    return status < 0 ? status : 0;
}

int MsgFmt_Parse(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc, void *clientData,
                 const char *in)
{
    FormatScan scan = {litFunc, specFunc, clientData, in, 0, -1};
    ParseState state = STATE_LITERAL;
    const char *percent = NULL;
    const char *posStart = NULL;
    const char *posEnd = NULL;
    const char *typeStart = NULL;
    const char *p;

    for (p = in; *p != '\0'; p++) {
        char c = *p;
        switch (state) {
            case STATE_LITERAL:
                if (c == '%') {
                    percent = p;
                    state = STATE_PERCENT;
                }
                continue;
            case STATE_PERCENT:
                if (c == '%') {
                    int status = ScanLiteral(&scan, percent);
                    if (status < 0) {
                        return status;
                    }
                    scan.literal = p;
                    state = STATE_LITERAL;
                    continue;
                }
                if (c >= '1' && c <= '9') {
                    posStart = p;
                    state = STATE_POSITION;
                    continue;
                }
                posStart = NULL;
                typeStart = p;
                break;
            case STATE_POSITION:
                if (IsDigit(c)) {
                    continue;
                }
                if (c == '$') {
                    posEnd = p;
                    typeStart = p + 1;
                    state = STATE_SPEC;
                    continue;
                }
                posStart = NULL;  // the digits were a width
                typeStart = percent + 1;
                break;
            case STATE_SPEC:
                break;
        }
        // In a conversion, at c.
        state = STATE_SPEC;
        if (MsgFmtIsConversion(c)) {
            int status = ScanSpec(&scan, percent, posStart, posEnd, typeStart, p + 1);
            if (status < 0) {
                return status;
            }
            state = STATE_LITERAL;
        } else if (strchr(kSpecChars, c) == NULL) {
            return kMalformed;
        }
    }
    if (state != STATE_LITERAL) {
        return kMalformed;
    }
    int status = ScanLiteral(&scan, p);
    return status < 0 ? status : 0;
}

/*
 * Win32 syntax: "%N" or "%N!type!"; "%c" for any other c stands for c.
 */

enum Win32State { WIN32_LITERAL, WIN32_PERCENT, WIN32_POSITION, WIN32_TYPE };

static int Win32Spec(FormatScan *scan, const char *percent, const char *posEnd, const char *type,
                     unsigned int typeLength, const char *next)
{
    int status = ScanLiteral(scan, percent);
    if (status < 0) {
        return status;
    }
    status = scan->specFunc(scan->clientData, percent + 1, (unsigned int)(posEnd - percent - 1),
                            type, typeLength);
    scan->literal = next;
    return status < 0 ? status : 0;
}

int MsgFmt_ParseWin32(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc, void *clientData,
                      const char *in)
{
    FormatScan scan = {litFunc, specFunc, clientData, in, 0, 1};
    Win32State state = WIN32_LITERAL;
    const char *percent = NULL;
    const char *posEnd = NULL;
    const char *p;
    int status;

    for (p = in; *p != '\0'; p++) {
        char c = *p;
        switch (state) {
            case WIN32_POSITION:
                if (IsDigit(c)) {
                    continue;
                }
                if (c == '!') {
                    posEnd = p;
                    state = WIN32_TYPE;
                    continue;
                }
                status = Win32Spec(&scan, percent, p, "s", 1, p);
                if (status < 0) {
                    return status;
                }
                state = WIN32_LITERAL;
                [[fallthrough]];  // c starts the next literal
            case WIN32_LITERAL:
                if (c == '%') {
                    percent = p;
                    state = WIN32_PERCENT;
                }
                continue;
            case WIN32_PERCENT:
                if (c >= '1' && c <= '9') {
                    state = WIN32_POSITION;
                    continue;
                }
                // End of message ("%0") and line break ("%n") are not supported.
                if (c == '0' || c == 'n') {
                    return kMalformed;
                }
                status = ScanLiteral(&scan, percent);
                if (status < 0) {
                    return status;
                }
                scan.literal = p;
                state = WIN32_LITERAL;
                continue;
            case WIN32_TYPE:
                if (c == '!') {
                    status = Win32Spec(&scan, percent, posEnd, posEnd + 1,
                                       (unsigned int)(p - posEnd - 1), p + 1);
                    if (status < 0) {
                        return status;
                    }
                    state = WIN32_LITERAL;
                }
                continue;
        }
    }
    if (state == WIN32_POSITION) {
        status = Win32Spec(&scan, percent, p, "s", 1, p);
        if (status < 0) {
            return status;
        }
    } else if (state != WIN32_LITERAL) {
        return kMalformed;
    }
    status = ScanLiteral(&scan, p);
    return status < 0 ? status : 0;
}

/*
 * One conversion.
 */

int MsgFmtParseNumber(const char **p, const char *end)
{
    long long value = 0;
    for (; *p < end && IsDigit(**p); (*p)++) {
        if (value <= INT_MAX) {
            value = value * 10 + (**p - '0');
        }
    }
    return value > INT_MAX ? -1 : (int)value;
}

int MsgFmtParseField(const char **p, const char *end)
{
    int value = MsgFmtParseNumber(p, end);
    return value > BSDFMT_MAX_FIELD ? -1 : value;
}

static Bool Match(const char **p, const char *end, const char *text)
{
    size_t length = strlen(text);
    if ((size_t)(end - *p) < length || memcmp(*p, text, length) != 0) {
        return FALSE;
    }
    *p += length;
    return TRUE;
}

char MsgFmtParseLengthModifier(const char **p, const char *end)
{
    static const struct {
        const char *text;
        char mod;
    } modifiers[] = {
        {"hh", 'H'}, {"h", 'h'}, {"ll", 'L'}, {"l", 'l'}, {"L", 'L'}, {"q", 'L'}, {"I64", 'L'},
        {"I32", 0},  {"I", 'z'}, {"j", 'j'},  {"t", 't'}, {"z", 'z'}, {"Z", 'z'},
    };
    for (const auto &m : modifiers) {
        if (Match(p, end, m.text)) {
            return m.mod;
        }
    }
    return 0;
}

int MsgFmtParseFlags(const char **p, const char *end)
{
    static const char kFlagChars[] = "#0- +'";
    static const int kFlagBits[] = {MSGFMT_FLAG_ALT,   MSGFMT_FLAG_ZERO, MSGFMT_FLAG_MINUS,
                                    MSGFMT_FLAG_SPACE, MSGFMT_FLAG_PLUS, MSGFMT_FLAG_QUOTE};
    int flags = 0;
    for (; *p < end && **p != '\0'; (*p)++) {
        const char *f = strchr(kFlagChars, **p);
        if (f == NULL) {
            break;
        }
        flags |= kFlagBits[f - kFlagChars];
    }
    return flags;
}

int MsgFmt_ParseSpec(const char *pos, unsigned int posLength, const char *type,
                     unsigned int typeLength, int *position, int *flags, int *width, int *precision,
                     char *lengthMod, char *conversion)
{
    const char *p = pos;
    const char *end = pos + posLength;
    *position = MsgFmtParseNumber(&p, end);
    if (p != end || *position < 1) {
        return kMalformed;
    }

    p = type;
    end = type + typeLength;
    *flags = MsgFmtParseFlags(&p, end);
    *width = -1;
    if (p < end && *p >= '1' && *p <= '9') {
        *width = MsgFmtParseNumber(&p, end);
        if (*width < 0) {
            return kMalformed;
        }
    }
    *precision = -1;
    if (p < end && *p == '.') {
        p++;
        *precision = MsgFmtParseNumber(&p, end);
        if (*precision < 0) {
            return kMalformed;
        }
    }
    *lengthMod = MsgFmtParseLengthModifier(&p, end);
    if (end - p != 1 || !MsgFmtIsConversion(*p)) {
        return kMalformed;
    }
    *conversion = *p;
    return 0;
}

/*
 * Capture.
 */

namespace {

struct CaptureState {
    MsgFmt_Arg *args;
    int numArgs;     // highest position seen
    size_t maxArgs;  // records allocated
    char *error;     // the error text, or NULL
    // Capture into a caller's buffer: its start, next free byte and end.
    char *buf;
    char *bufp;
    char *bufe;
};

}  // namespace

static void SetError(CaptureState *state, const char *fmt, ...) PRINTF_DECL(2, 3);

static void SetError(CaptureState *state, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    if (state->buf != NULL) {
        // The capture is over: the buffer is reused for the text.
        size_t size = state->bufe - state->buf;
        if (size > 0) {
            Str_Vsnprintf(state->buf, size, fmt, args);
            state->error = state->buf;
        }
    } else {
        state->error = Str_Vasprintf(NULL, fmt, args);
        ASSERT_MEM_ALLOC(state->error);
    }
    va_end(args);
}

// Makes room for the record of position.
static Bool GrowArgs(CaptureState *state, int position)
{
    if ((size_t)position <= state->maxArgs) {
        return TRUE;
    }
    size_t oldMax = state->maxArgs;
    size_t newMax;
    MsgFmt_Arg *args;
    if (state->buf != NULL) {
        newMax = position;
        if (newMax > (size_t)(state->bufe - state->buf) / sizeof(MsgFmt_Arg)) {
            return FALSE;
        }
        args = (MsgFmt_Arg *)state->buf;
        state->bufp = state->buf + newMax * sizeof(MsgFmt_Arg);
    } else {
        newMax = MAX((size_t)4, (size_t)position + oldMax);
        if (newMax > SIZE_MAX / sizeof(MsgFmt_Arg)) {
            return FALSE;
        }
        args = (MsgFmt_Arg *)realloc(state->args, newMax * sizeof(MsgFmt_Arg));
        if (args == NULL) {
            return FALSE;
        }
    }
    memset(args + oldMax, 0, (newMax - oldMax) * sizeof(MsgFmt_Arg));
    state->args = args;
    state->maxArgs = newMax;
    return TRUE;
}

// The record type of a conversion, or MSGFMT_ARG_INVALID when it cannot be captured.
static MsgFmt_ArgType ArgTypeOf(char lengthMod, char conversion)
{
    Bool wide64 = lengthMod == 'L' || lengthMod == 'j';
    switch (conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            // long, size_t and ptrdiff_t are 64 bits wide here.
            return wide64 || lengthMod == 'l' || lengthMod == 'z' || lengthMod == 't'
                       ? MSGFMT_ARG_INT64
                       : MSGFMT_ARG_INT32;
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'F':
        case 'G':
        case 'a':
        case 'A':
            return wide64 ? MSGFMT_ARG_INVALID : MSGFMT_ARG_FLOAT64;
        case 'c':
        case 'C':
            return MSGFMT_ARG_INT32;
        case 'p':
            return sizeof(void *) == 8 ? MSGFMT_ARG_PTR64 : MSGFMT_ARG_PTR32;
        case 's':
            return wide64 || lengthMod == 'l' ? MSGFMT_ARG_STRING32 : MSGFMT_ARG_STRING8;
        case 'S':
            return MSGFMT_ARG_STRING32;
        default:  // 'n'
            return MSGFMT_ARG_INVALID;
    }
}

static int CaptureSpec(void *clientData, const char *pos, unsigned int posLength, const char *type,
                       unsigned int typeLength)
{
    CaptureState *state = (CaptureState *)clientData;
    int position, flags, width, precision;
    char lengthMod, conversion;
    int status = MsgFmt_ParseSpec(pos, posLength, type, typeLength, &position, &flags, &width,
                                  &precision, &lengthMod, &conversion);
    if (status < 0) {
        SetError(state, "MsgFmtGetArg1: bad specifier, status %d, pos \"%.*s\", type \"%.*s\"",
                 status, (int)posLength, pos, (int)typeLength, type);
        return status;
    }
    MsgFmt_ArgType argType = ArgTypeOf(lengthMod, conversion);
    if (argType == MSGFMT_ARG_INVALID) {
        if (conversion == 'n') {
            SetError(state, "MsgFmtGetArg1: %%n not supported, pos \"%.*s\", type \"%.*s\"",
                     (int)posLength, pos, (int)typeLength, type);
        } else {
            SetError(state, "MsgFmtGetArg1: %%%c%c not supported, pos \"%.*s\", type \"%.*s\"",
                     lengthMod, conversion, (int)posLength, pos, (int)typeLength, type);
        }
        return kMalformed;
    }
    if (!GrowArgs(state, position)) {
        SetError(state, "MsgFmtGetArg1: out of memory at arg %d", position);
        return kNoMemory;
    }
    state->numArgs = MAX(state->numArgs, position);
    MsgFmt_Arg *arg = &state->args[position - 1];
    if (arg->type != MSGFMT_ARG_INVALID && arg->type != argType) {
        SetError(state,
                 "MsgFmtGetArg1: incompatible specifiers for argument %d, old type %d, "
                 "new type %d, pos \"%.*s\", type \"%.*s\"",
                 position, arg->type, argType, (int)posLength, pos, (int)typeLength, type);
        return kMalformed;
    }
    arg->type = argType;
    if (argType == MSGFMT_ARG_STRING8 || argType == MSGFMT_ARG_STRING32) {
        arg->p.precision = precision;
    }
    return 0;
}

// Room for size bytes of text: from the caller's buffer, or malloc'ed.
static void *AllocText(CaptureState *state, size_t size, size_t align)
{
    if (state->buf == NULL) {
        return malloc(size);
    }
    uintptr_t at = ((uintptr_t)state->bufp + align - 1) & ~(uintptr_t)(align - 1);
    if (at > (uintptr_t)state->bufe || size > (uintptr_t)state->bufe - at) {
        return NULL;
    }
    state->bufp = (char *)at + size;
    return (void *)at;
}

static char *CopyString8(CaptureState *state, const char *s, int precision)
{
    size_t length = precision >= 0 ? strnlen(s, precision) : strlen(s);
    char *copy = (char *)AllocText(state, length + 1, 1);
    if (copy != NULL) {
        memcpy(copy, s, length);
        copy[length] = '\0';
    }
    return copy;
}

static int32 *CopyString32(CaptureState *state, const int32 *s, int precision)
{
    size_t length = 0;
    while ((precision < 0 || length < (size_t)precision) && s[length] != 0) {
        length++;
    }
    int32 *copy = (int32 *)AllocText(state, (length + 1) * sizeof *s, sizeof *s);
    if (copy != NULL) {
        memcpy(copy, s, length * sizeof *s);
        copy[length] = 0;
    }
    return copy;
}

// Reads the value of every position from the argument list, copying texts.
static int CaptureValues(CaptureState *state, va_list *va)
{
    for (int i = 0; i < state->numArgs; i++) {
        MsgFmt_Arg *arg = &state->args[i];
        switch (arg->type) {
            case MSGFMT_ARG_INVALID:
                SetError(state, "MsgFmt_GetArgs: gap in arguments at position %d", i + 1);
                return kMalformed;
            case MSGFMT_ARG_INT32:
                arg->v.signed32 = va_arg(*va, int);
                break;
            case MSGFMT_ARG_INT64:
                arg->v.signed64 = va_arg(*va, int64);
                break;
            case MSGFMT_ARG_PTR32:
            case MSGFMT_ARG_PTR64:
                arg->v.ptr = va_arg(*va, void *);
                break;
            case MSGFMT_ARG_FLOAT64:
                arg->v.float64 = va_arg(*va, double);
                break;
            case MSGFMT_ARG_STRING8: {
                const char *s = va_arg(*va, const char *);
                if (s == NULL) {
                    break;
                }
                Err_Number number = Err_String2Errno(s);
                arg->v.string8 = CopyString8(state, s, arg->p.precision);
                if (arg->v.string8 == NULL) {
                    return kNoMemory;
                }
                if (number != ERR_INVALID) {
                    arg->type = MSGFMT_ARG_ERRNO;
                    arg->e.platform = MSGFMT_PLATFORM_MACOS;
                    arg->e.number = number;
                }
                break;
            }
            case MSGFMT_ARG_STRING32: {
                const int32 *s = va_arg(*va, const int32 *);
                if (s == NULL) {
                    break;
                }
                arg->v.string32 = CopyString32(state, s, arg->p.precision);
                if (arg->v.string32 == NULL) {
                    return kNoMemory;
                }
                break;
            }
            default:
                NOT_REACHED();
        }
    }
    for (int i = 0; i < state->numArgs; i++) {
        state->args[i].p.raw = 0;
    }
    return 0;
}

static Bool Capture(CaptureState *state, const char *fmt, va_list va, MsgFmt_Arg **args,
                    int *numArgs, char **error)
{
    va_list copy;
    va_copy(copy, va);
    int status = MsgFmt_Parse(NULL, CaptureSpec, state, fmt);
    if (status >= 0) {
        status = CaptureValues(state, &copy);
    }
    va_end(copy);

    if (status >= 0) {
        if (args != NULL) {
            *args = state->args;
        } else if (state->buf == NULL) {
            MsgFmt_FreeArgs(state->args, state->numArgs);
        }
        if (numArgs != NULL) {
            *numArgs = state->numArgs;
        }
        if (error != NULL) {
            *error = NULL;
        }
        return TRUE;
    }

    if (state->buf == NULL) {
        // Records past numArgs are zeroed, so only those can hold texts.
        MsgFmt_FreeArgs(state->args, state->numArgs);
    }
    state->args = NULL;
    state->numArgs = 0;
    if (state->error == NULL) {
        if (status == kMalformed) {
            SetError(state, "MsgFmt_GetArgs: error in format string");
        } else if (status == kNoMemory) {
            SetError(state, "MsgFmt_GetArgs: out of memory");
        } else {
            SetError(state, "MsgFmt_GetArgs: error %d", status);
        }
    }
    if (error != NULL) {
        *error = state->error;
    } else if (state->buf == NULL) {
        free(state->error);
    }
    return FALSE;
}

Bool MsgFmt_GetArgs(const char *fmt, va_list va, MsgFmt_Arg **args, int *numArgs, char **error)
{
    CaptureState state = {};
    return Capture(&state, fmt, va, args, numArgs, error);
}

Bool MsgFmt_GetArgsWithBuf(const char *fmt, va_list va, MsgFmt_Arg **args, int *numArgs,
                           char **error, void *buf, size_t *bufSize)
{
    CaptureState state = {};
    state.buf = (char *)buf;
    state.bufp = state.buf;
    state.bufe = state.buf + *bufSize;
    state.args = (MsgFmt_Arg *)buf;
    Bool ok = Capture(&state, fmt, va, args, numArgs, error);
    if (ok) {
        *bufSize = state.bufp - state.buf;
    }
    return ok;
}

/*
 * Arrays.
 */

static Bool HasText(int32 type)
{
    return type >= MSGFMT_ARG_STRING8 && type <= MSGFMT_ARG_ERRNO;
}

void MsgFmt_FreeArgs(MsgFmt_Arg *args, int numArgs)
{
    for (int i = 0; i < numArgs; i++) {
        if (HasText(args[i].type)) {
            free(args[i].v.ptr);
        }
    }
    free(args);
}

// A malloc'ed copy of a zero-terminated text of units of unitSize bytes.
static void *CopyUnits(const void *text, size_t unitSize)
{
    static const char zero[4] = {};
    size_t length = 0;
    while (memcmp((const char *)text + length * unitSize, zero, unitSize) != 0) {
        length++;
    }
    void *copy = malloc((length + 1) * unitSize);
    if (copy != NULL) {
        memcpy(copy, text, (length + 1) * unitSize);
    }
    return copy;
}

static size_t UnitSize(int32 type)
{
    return type == MSGFMT_ARG_STRING16 ? 2 : type == MSGFMT_ARG_STRING32 ? 4 : 1;
}

MsgFmt_Arg *MsgFmt_CopyArgs(const MsgFmt_Arg *args, int numArgs)
{
    MsgFmt_Arg *copy = (MsgFmt_Arg *)malloc(MAX(numArgs, 1) * sizeof *copy);
    if (copy == NULL) {
        return NULL;
    }
    if (numArgs > 0) {
        memcpy(copy, args, numArgs * sizeof *copy);
    }
    for (int i = 0; i < numArgs; i++) {
        if (!HasText(copy[i].type) || copy[i].v.ptr == NULL) {
            continue;
        }
        copy[i].v.ptr = CopyUnits(args[i].v.ptr, UnitSize(args[i].type));
        if (copy[i].v.ptr == NULL) {
            MsgFmt_FreeArgs(copy, i);
            return NULL;
        }
    }
    return copy;
}

void MsgFmt_SwizzleArgs(MsgFmt_Arg *args, int numArgs)
{
    for (int i = 0; i < numArgs; i++) {
        if (!HasText(args[i].type)) {
            continue;
        }
        int32 offset = args[i].v.ptr != NULL ? (int32)((char *)args[i].v.ptr - (char *)args) : 0;
        args[i].v.unsigned64 = 0;
        args[i].v.offset = offset;
    }
}

void MsgFmt_UnswizzleArgs(MsgFmt_Arg *args, int numArgs)
{
    for (int i = 0; i < numArgs; i++) {
        if (!HasText(args[i].type)) {
            continue;
        }
        int32 offset = args[i].v.offset;
        args[i].v.ptr = offset != 0 ? (char *)args + offset : NULL;
    }
}
