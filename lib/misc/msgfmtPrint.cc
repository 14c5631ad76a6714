// Printing of message formats with captured arguments. Each conversion is checked against
// the type of its record and handed, with its value, to the printf engine of the Str_
// family; strings are cut and padded here, because their precision counts plain bytes.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "bsd_output.h"
#include "msgfmt.h"
#include "msgfmtInt.h"

#define MSGFMT_MSG_PREFIX "@&!*@*@("

namespace {

struct Output {
    char *buf;
    size_t size;
    size_t index;  // bytes stored (before the final NUL)
    Bool alloc;    // buf is ours and grows
    uint64 count;  // length of the complete text
};

struct Printer {
    Output out;
    const MsgFmt_Arg *args;
    int numArgs;
    int nextArg;  // last record taken in order
};

// One conversion as written, with widths and precisions from arguments resolved.
struct Conversion {
    int flags;  // MSGFMT_FLAG_ bits
    int width;  // -1: none
    int precision;
    char lengthMod;
    char conv;
};

}  // namespace

/*
 * Output.
 */

// Makes room for length more bytes and the NUL in an owned buffer.
static Bool OutReserve(Output *out, size_t length)
{
    if (!out->alloc || out->index + length + 1 <= out->size) {
        return TRUE;
    }
    size_t wanted = out->index + length;
    if (wanted > INT_MAX) {
        return FALSE;
    }
    size_t newSize = out->size * (1 + wanted / out->size);
    char *grown = (char *)realloc(out->buf, newSize);
    if (grown == NULL) {
        return FALSE;
    }
    out->buf = grown;
    out->size = newSize;
    return TRUE;
}

// Bytes that a fixed buffer still takes before its final NUL.
static size_t OutRoom(const Output *out)
{
    return out->size > out->index ? out->size - 1 - out->index : 0;
}

static Bool OutWrite(Output *out, const char *text, size_t length)
{
    if (!OutReserve(out, length)) {
        return FALSE;
    }
    size_t kept = out->alloc ? length : MIN(length, OutRoom(out));
    if (kept > 0) {  // a sizing call has no buffer
        memcpy(out->buf + out->index, text, kept);
    }
    out->index += kept;
    out->count += length;
    return TRUE;
}

static Bool OutPad(Output *out, size_t count)
{
    static const char kBlanks[] = "                ";
    while (count > 0) {
        size_t chunk = MIN(count, sizeof kBlanks - 1);
        if (!OutWrite(out, kBlanks, chunk)) {
            return FALSE;
        }
        count -= chunk;
    }
    return TRUE;
}

// Formats one conversion with the engine, straight into the output.
static Bool OutFormat(Output *out, const char *spec, ...)
{
    va_list args;
    va_start(args, spec);
    char small[128];
    char *at = small;
    va_list copy;
    va_copy(copy, args);
    int length = bsd_vsnprintf(&at, sizeof small, spec, copy);
    va_end(copy);
    Bool ok = length >= 0;
    if (ok && (size_t)length < sizeof small) {
        ok = OutWrite(out, small, length);
    } else if (ok && OutReserve(out, length)) {
        // The engine writes what fits into a fixed buffer and tells the full length.
        at = out->buf + out->index;
        size_t room = out->alloc ? (size_t)length + 1 : OutRoom(out) + 1;
        char none[1];
        if (out->size == 0) {
            at = none;
            room = 0;
        }
        bsd_vsnprintf(&at, room, spec, args);
        out->index += MIN((size_t)length, room > 0 ? room - 1 : 0);
        out->count += length;
    } else {
        ok = FALSE;
    }
    va_end(args);
    return ok;
}

/*
 * Arguments.
 */

// The record of position (1-based), or the next one in order for position 0.
static const MsgFmt_Arg *TakeArg(Printer *pr, int position)
{
    int index = position > 0 ? position : ++pr->nextArg;
    return index >= 1 && index <= pr->numArgs ? &pr->args[index - 1] : NULL;
}

// An optional "n$" at *p: the position, 0 when absent, -1 when malformed.
static int ParsePosition(const char **p, const char *end)
{
    const char *start = *p;
    if (*start < '1' || *start > '9') {
        return 0;
    }
    int position = MsgFmtParseNumber(p, end);
    if (*p < end && **p == '$') {
        (*p)++;
        return position > 0 ? position : -1;
    }
    *p = start;
    return 0;
}

// A width or precision after its '*' at *p: from the record named by "n$" or the next one.
static Bool StarValue(Printer *pr, const char **p, const char *end, int *value)
{
    int position = ParsePosition(p, end);
    const MsgFmt_Arg *arg = position >= 0 ? TakeArg(pr, position) : NULL;
    if (arg == NULL || arg->type != MSGFMT_ARG_INT32) {
        return FALSE;
    }
    *value = arg->v.signed32;
    return TRUE;
}

// Reads the conversion after a '%' at *p into c and returns its argument position (0 for
// the next in order), or -1 when the conversion is malformed or its star arguments bad.
static int ParseConversion(Printer *pr, const char **p, const char *end, Conversion *c)
{
    int position = ParsePosition(p, end);
    if (position < 0) {
        return -1;
    }
    c->flags = MsgFmtParseFlags(p, end);
    c->width = -1;
    if (*p < end && **p == '*') {
        (*p)++;
        if (!StarValue(pr, p, end, &c->width) || c->width == INT_MIN) {
            return -1;
        }
        if (c->width < 0) {
            c->flags |= MSGFMT_FLAG_MINUS;
            c->width = -c->width;
        }
    } else if (*p < end && **p >= '1' && **p <= '9') {
        c->width = MsgFmtParseField(p, end);
        if (c->width < 0) {
            return -1;
        }
    }
    c->precision = -1;
    if (*p < end && **p == '.') {
        (*p)++;
        if (*p < end && **p == '*') {
            (*p)++;
            if (!StarValue(pr, p, end, &c->precision)) {
                return -1;
            }
            c->precision = MAX(c->precision, -1);
        } else if ((c->precision = MsgFmtParseField(p, end)) < 0) {
            return -1;
        }
    }
    c->lengthMod = MsgFmtParseLengthModifier(p, end);
    if (*p >= end) {
        return -1;  // the format ends inside the conversion
    }
    c->conv = *(*p)++;
    return position;
}

/*
 * Conversions.
 */

// "%<flags><width>[.<precision>]<mod><conv>" for the engine.
static void BuildSpec(char *spec, size_t size, const Conversion &c, const char *mod, char conv,
                      Bool withPrecision)
{
    static const char kFlagChars[] = "#0- +'";
    size_t n = 0;
    spec[n++] = '%';
    for (int i = 0; kFlagChars[i] != '\0'; i++) {
        if (c.flags & (1 << i)) {
            spec[n++] = kFlagChars[i];
        }
    }
    if (c.width >= 0) {
        n += snprintf(spec + n, size - n, "%d", c.width);
    }
    if (withPrecision && c.precision >= 0) {
        n += snprintf(spec + n, size - n, ".%d", c.precision);
    }
    snprintf(spec + n, size - n, "%s%c", mod, conv);
}

static Bool PrintInteger(Printer *pr, const Conversion &c, const MsgFmt_Arg *arg)
{
    char conv = c.conv;
    char mod = c.lengthMod;
    if (conv == 'D' || conv == 'O' || conv == 'U') {  // ld, lo, lu
        conv = conv - 'A' + 'a';
        mod = mod == 0 ? 'l' : mod;
    }
    Bool isSigned = conv == 'd' || conv == 'i';
    char spec[64];
    switch (mod) {
        case 'L':
        case 'j':
            if (arg->type != MSGFMT_ARG_INT64) {
                return FALSE;
            }
            BuildSpec(spec, sizeof spec, c, "ll", conv, TRUE);
            return OutFormat(&pr->out, spec, (long long)arg->v.signed64);
        case 'l':
        case 'z':
        case 't': {
            long long value;
            if (arg->type == MSGFMT_ARG_INT64) {
                value = arg->v.signed64;
            } else if (arg->type == MSGFMT_ARG_INT32) {
                value = isSigned ? (long long)arg->v.signed32 : (long long)arg->v.unsigned32;
            } else {
                return FALSE;
            }
            BuildSpec(spec, sizeof spec, c, "ll", conv, TRUE);
            return OutFormat(&pr->out, spec, value);
        }
        default:
            if (arg->type != MSGFMT_ARG_INT32) {
                return FALSE;
            }
            BuildSpec(spec, sizeof spec, c, mod == 'h' ? "h" : mod == 'H' ? "hh" : "", conv, TRUE);
            return OutFormat(&pr->out, spec, arg->v.signed32);
    }
}

static Bool PrintFloat(Printer *pr, const Conversion &c, const MsgFmt_Arg *arg)
{
    if (arg->type != MSGFMT_ARG_FLOAT64 || c.lengthMod == 'L' || c.lengthMod == 'j') {
        return FALSE;
    }
    char spec[64];
    BuildSpec(spec, sizeof spec, c, "", c.conv, TRUE);
    if (c.conv != 'a' && c.conv != 'A') {
        return OutFormat(&pr->out, spec, arg->v.float64);
    }
    // The engine has no hexadecimal floating form; the C library's is used.
    int length = snprintf(NULL, 0, spec, arg->v.float64);
    if (length < 0) {
        return FALSE;
    }
    char *text = (char *)malloc(length + 1);
    if (text == NULL) {
        return FALSE;
    }
    snprintf(text, length + 1, spec, arg->v.float64);
    Bool ok = OutWrite(&pr->out, text, length);
    free(text);
    return ok;
}

static Bool PrintChar(Printer *pr, const Conversion &c, const MsgFmt_Arg *arg)
{
    if (arg->type != MSGFMT_ARG_INT32) {
        return FALSE;
    }
    char spec[64];
    if (c.conv == 'C' || c.lengthMod == 'l') {
        BuildSpec(spec, sizeof spec, c, "l", 'c', FALSE);
        return OutFormat(&pr->out, spec, (wint_t)arg->v.unsigned32);
    }
    BuildSpec(spec, sizeof spec, c, "", 'c', FALSE);
    return OutFormat(&pr->out, spec, arg->v.signed32);
}

static Bool PrintPointer(Printer *pr, const Conversion &c, const MsgFmt_Arg *arg)
{
    void *value;
    if (arg->type == MSGFMT_ARG_PTR64) {
        value = arg->v.ptr;
    } else if (arg->type == MSGFMT_ARG_PTR32) {
        value = (void *)(uintptr_t)arg->v.unsigned32;
    } else {
        return FALSE;
    }
    char spec[64];
    BuildSpec(spec, sizeof spec, c, "", 'p', TRUE);
    return OutFormat(&pr->out, spec, value);
}

static Bool PrintWideString(Printer *pr, const Conversion &c, const MsgFmt_Arg *arg)
{
    if (arg->type != MSGFMT_ARG_STRING32) {
        return FALSE;
    }
    char spec[64];
    BuildSpec(spec, sizeof spec, c, "l", 's', TRUE);
    return OutFormat(&pr->out, spec, (const wchar_t *)arg->v.string32);
}

// The text a "%s" record prints: its replacement text, or its value without a message id.
static const char *StringText(const MsgFmt_Arg *arg)
{
    if (arg->p.localString != NULL) {
        return arg->p.localString;
    }
    const char *text = arg->v.string8;
    if (text == NULL) {
        return "(null)";
    }
    if (strncmp(text, MSGFMT_MSG_PREFIX, sizeof MSGFMT_MSG_PREFIX - 1) == 0) {
        const char *close = strchr(text + sizeof MSGFMT_MSG_PREFIX - 1, ')');
        if (close != NULL) {
            return close + 1;
        }
    }
    return text;
}

static Bool PrintString(Printer *pr, const Conversion &c, const MsgFmt_Arg *arg)
{
    if (c.conv == 'S' || c.lengthMod == 'l' || c.lengthMod == 'L' || c.lengthMod == 'j') {
        return PrintWideString(pr, c, arg);
    }
    if (arg->type != MSGFMT_ARG_STRING8 && arg->type != MSGFMT_ARG_ERRNO) {
        return FALSE;
    }
    const char *text = StringText(arg);
    // The precision cuts at that byte, even inside a UTF-8 sequence.
    size_t length = c.precision >= 0 ? strnlen(text, c.precision) : strlen(text);
    size_t pad = c.width > 0 && (size_t)c.width > length ? c.width - length : 0;
    Bool leftAdjust = (c.flags & MSGFMT_FLAG_MINUS) != 0;
    return (leftAdjust || OutPad(&pr->out, pad)) && OutWrite(&pr->out, text, length) &&
           (!leftAdjust || OutPad(&pr->out, pad));
}

static Bool PrintConversion(Printer *pr, const Conversion &c, int position)
{
    if (c.conv == '%') {
        return OutWrite(&pr->out, "%", 1);
    }
    if (strchr("diouxXDOUcCeEfFgGaApsS", c.conv) == NULL) {
        // Not a conversion ("%n" included): the engine prints such a character as it stands.
        if (c.conv == 'n') {
            return FALSE;
        }
        char spec[64];
        BuildSpec(spec, sizeof spec, c, "", 'c', FALSE);
        return OutFormat(&pr->out, spec, (int)(unsigned char)c.conv);
    }
    const MsgFmt_Arg *arg = TakeArg(pr, position);
    if (arg == NULL) {
        return FALSE;
    }
    switch (c.conv) {
        case 'c':
        case 'C':
            return PrintChar(pr, c, arg);
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return PrintFloat(pr, c, arg);
        case 'p':
            return PrintPointer(pr, c, arg);
        case 's':
        case 'S':
            return PrintString(pr, c, arg);
        default:
            return PrintInteger(pr, c, arg);
    }
}

// Prints format into pr->out; FALSE when the arguments do not fit it.
static Bool PrintFormat(Printer *pr, const char *format)
{
    const char *end = format + strlen(format);
    const char *p = format;
    while (p < end) {
        const char *percent = (const char *)memchr(p, '%', end - p);
        if (percent == NULL) {
            return OutWrite(&pr->out, p, end - p);
        }
        if (!OutWrite(&pr->out, p, percent - p)) {
            return FALSE;
        }
        p = percent + 1;
        Conversion c;
        int position = ParseConversion(pr, &p, end, &c);
        if (position < 0 || !PrintConversion(pr, c, position)) {
            return FALSE;
        }
    }
    return TRUE;
}

int MsgFmt_Snprintf(char *buf, size_t size, const char *format, const MsgFmt_Arg *args, int numArgs)
{
    Printer pr = {{buf, size, 0, FALSE, 0}, args, numArgs, 0};
    Bool ok = PrintFormat(&pr, format);
    if (size > 0) {
        buf[pr.out.index] = '\0';
    }
    return ok && pr.out.count <= INT_MAX ? (int)pr.out.count : -1;
}

char *MsgFmt_Asprintf(size_t *length, const char *format, const MsgFmt_Arg *args, int numArgs)
{
    size_t formatLength = strlen(format);
    // The format's length rounded up to the next multiple of 64.
    size_t size = formatLength == 0 ? 1 : (formatLength / 64 + 1) * 64;
    char *buf = (char *)malloc(size);
    if (buf == NULL) {
        return NULL;
    }
    Printer pr = {{buf, size, 0, TRUE, 0}, args, numArgs, 0};
    if (!PrintFormat(&pr, format)) {
        free(pr.out.buf);
        return NULL;
    }
    pr.out.buf[pr.out.index] = '\0';
    if (length != NULL) {
        *length = pr.out.index;
    }
    return pr.out.buf;
}
