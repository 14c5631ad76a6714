/*
 * Builds escaped or converted copies of byte buffers, copying unchanged runs whole and treating
 * only the bytes between them. The escaping functions and the line-end converter collect into a
 * DynBuf, where ok stops the work at the first failed append and Finish then frees the block or
 * hands it out. Escape_Undo instead fills one block sized beforehand, and Escape_UnescapeCString
 * rewrites its string in place. The caller frees what is returned; on NULL the size output is not
 * written.
 */
#include "escape.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"
#include "hexDigit.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

// Terminates the result and hands it out; NULL (nothing left allocated) when an earlier
// append failed or the terminator does not fit.
char *Finish(DynBuf *b, Bool ok, size_t *sizeOut)
{
    // The appended byte is the literal's own terminator. It counts in b->size, hence the
    // subtraction below.
    if (!ok || !DynBuf_Append(b, "", 1)) {
        DynBuf_Destroy(b);
        return NULL;
    }
    // A failed shrink still leaves a complete result.
    DynBuf_Trim(b);
    if (sizeOut != NULL) {
        *sizeOut = b->size - 1;
    }
    return (char *)DynBuf_Detach(b);
}

}  // namespace

char *Escape_DoString(const char *escStr, const int *bytesToEsc, const void *bufIn, size_t sizeIn,
                      size_t *sizeOut)
{
    // Read as uint8, since a negative char would index bytesToEsc below its start.
    const uint8 *in = (const uint8 *)bufIn;
    size_t escLength = strlen(escStr);
    size_t runStart = 0;
    Bool ok = TRUE;
    DynBuf b;

    DynBuf_Init(&b);
    for (size_t i = 0; ok && i < sizeIn; i++) {
        if (bytesToEsc[in[i]] == 0) {
            continue;
        }
        // Byte 0x2F gives '2' and 'F'. The output can be undone only if bytesToEsc also marks the
        // escape byte itself; nothing here adds it.
        char hex[2] = {kHexDigits[in[i] >> 4], kHexDigits[in[i] & 0xF]};
        ok = DynBuf_Append(&b, in + runStart, i - runStart) &&
             DynBuf_Append(&b, escStr, escLength) && DynBuf_Append(&b, hex, sizeof hex);
        runStart = i + 1;
    }
    ok = ok && DynBuf_Append(&b, in + runStart, sizeIn - runStart);
    return Finish(&b, ok, sizeOut);
}

char *Escape_Do(char escByte, const int *bytesToEsc, const void *bufIn, size_t sizeIn,
                size_t *sizeOut)
{
    const char escStr[2] = {escByte, '\0'};
    return Escape_DoString(escStr, bytesToEsc, bufIn, sizeIn, sizeOut);
}

void *Escape_Undo(char escByte, const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
    // Unescaping never lengthens: one block of the input's size and a terminator holds it.
    if (sizeIn == SIZE_MAX) {
        return NULL;
    }
    const uint8 *in = (const uint8 *)bufIn;
    uint8 *out = (uint8 *)malloc(sizeIn + 1);
    if (out == NULL) {
        return NULL;
    }
    size_t i = 0;
    size_t o = 0;
    while (i < sizeIn) {
        const uint8 *esc = (const uint8 *)memchr(in + i, (uint8)escByte, sizeIn - i);
        size_t run = esc != NULL ? (size_t)(esc - in) - i : sizeIn - i;
        memcpy(out + o, in + i, run);
        o += run;
        i += run;
        if (esc == NULL) {
            break;
        }
        // A broken escape is copied as it stands, up to and with the byte that broke it, which
        // starts no escape of its own.
        int high = i + 1 < sizeIn ? HexDigitValue((char)in[i + 1]) : -1;
        // With '%' as the escape byte, "%41" gives high 4 and low 1, so byte 0x41. An escape cut
        // off by the end of the input yields -1.
        int low = high >= 0 && i + 2 < sizeIn ? HexDigitValue((char)in[i + 2]) : -1;
        if (low >= 0) {
            out[o++] = (uint8)(high << 4 | low);
            i += 3;
            continue;
        }
        // "%4%41" breaks at the second '%': three bytes are copied and "41" follows as plain text,
        // so the output equals the input.
        size_t broken = MIN((size_t)(high >= 0 ? 3 : 2), sizeIn - i);
        memcpy(out + o, in + i, broken);
        o += broken;
        i += broken;
    }
    out[o] = '\0';
    if (sizeOut != NULL) {
        *sizeOut = o;
    }
    return out;
}

char *Escape_Sh(const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
    // A single quote cannot stand inside single quotes, so this closes them, adds the quote within
    // double quotes and reopens: it's becomes 'it'"'"'s'.
    static const char kQuotedQuote[] = "'\"'\"'";
    const char *in = (const char *)bufIn;
    size_t runStart = 0;
    Bool ok;
    DynBuf b;

    DynBuf_Init(&b);
    ok = DynBuf_Append(&b, "'", 1);
    for (size_t i = 0; ok && i < sizeIn; i++) {
        if (in[i] == '\'') {
            ok = DynBuf_Append(&b, in + runStart, i - runStart) &&
                 DynBuf_Append(&b, kQuotedQuote, sizeof kQuotedQuote - 1);
            runStart = i + 1;
        }
    }
    ok = ok && DynBuf_Append(&b, in + runStart, sizeIn - runStart) && DynBuf_Append(&b, "'", 1);
    return Finish(&b, ok, sizeOut);
}

void Escape_UnescapeCString(char *buf)
{
    // out never overtakes in, as each escape is longer than its byte. \101 gives 64 + 0 + 1 = 65,
    // 'A'; \000 writes a zero byte, which ends the string for later readers.
    const char *in = buf;
    char *out = buf;

    while (*in != '\0') {
        if (in[0] != '\\') {
            *out++ = *in++;
        } else if (in[1] == 'n') {
            *out++ = '\n';
            in += 2;
        } else if (in[1] == '\\') {
            *out++ = '\\';
            in += 2;
        } else if (IsOctal(in[1]) && IsOctal(in[2]) && IsOctal(in[3])) {
            // Each test stops at the first non-digit, so the terminator is never passed.
            *out++ = (char)((in[1] - '0') << 6 | (in[2] - '0') << 3 | (in[3] - '0'));
            in += 4;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

char *Escape_AnsiToUnix(const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
    const char *in = (const char *)bufIn;
    size_t runStart = 0;
    Bool ok = TRUE;
    DynBuf b;

    DynBuf_Init(&b);
    // Comparing i + 1 avoids the wrap of sizeIn - 1 on empty input. A carriage return in last
    // place is kept.
    for (size_t i = 0; ok && i + 1 < sizeIn; i++) {
        if (in[i] == '\r' && in[i + 1] == '\n') {
            ok = DynBuf_Append(&b, in + runStart, i - runStart);
            runStart = i + 1;
        }
    }
    ok = ok && DynBuf_Append(&b, in + runStart, sizeIn - runStart);
    return Finish(&b, ok, sizeOut);
}
