// Throttle, checksums, dotted versions, derived file names and packed string lists.
#include "util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "escape.h"
#include "file.h"
#include "log.h"
#include "str.h"
#include "utilMem.h"
#include "utilMisc.h"

// The format string and the argument list in UtilParseDotted spell out the same five numbers, so a
// change here must be made there too.
#define UTIL_DOTTED_PARTS 5
#define UTIL_LIST_ESCAPE '#'

Bool Util_Init(void)
{
    return TRUE;
}

Bool Util_Throttle(uint32 count)
{
    // Each upper bound hands over to a coarser step. For example, 10100 is divisible by 100, but
    // that clause ends at 10,000 and the next one wants a multiple of 10,000.
    return count < 100 || (count < 10000 && count % 100 == 0) ||
           (count < 1000000 && count % 10000 == 0) || count % 1000000 == 0;
}

// zlib computes the same reflected IEEE 802.3 polynomial with the same pre- and
// post-inversion; its length argument is 32-bit, so larger buffers would go in pieces.
uint32 CRC_Compute(const uint8 *buf, int len)
{
    // A negative length would turn into a huge unsigned one in the cast below.
    if (len <= 0) {
        return 0;
    }
    return (uint32)crc32(0, buf, (uInt)len);
}

uint32 Util_Checksum32(const uint32 *buf, int len)
{
    uint32 checksum = 0;
    // The division drops an incomplete last word: a len of 7 reads one word.
    for (int i = 0; i < len / 4; i++) {
        checksum ^= buf[i];
    }
    return checksum;
}

uint32 Util_Checksum(const uint8 *buf, int len)
{
    uint32 checksum = 0;
    for (int i = 0; i < len; i++) {
        // The cast comes first because a byte promotes to a signed int, and shifting 0x80 or more
        // by 24 would reach its sign bit.
        checksum ^= (uint32)buf[i] << (8 * (i % 4));
    }
    return checksum;
}

static uint32 UtilRotateLeft(uint32 value, int bits)
{
    // Shifting a 32-bit value by 32 is undefined, so a rotation by 0 is handled apart.
    return bits == 0 ? value : (value << bits) | (value >> (32 - bits));
}

uint32 Util_Checksumv(const UtilVector *iov, int numEntries)
{
    uint32 checksum = 0;
    int offset = 0;
    for (int i = 0; i < numEntries; i++) {
        // Each piece is summed as if it began a word, then rotated to where it really starts. With
        // lengths 1 and 22 the second piece starts at offset 1 and turns by 8 bits. It must be a
        // rotation, since the piece's fourth byte belongs in the lowest lane of the next word.
        uint32 piece = Util_Checksum((const uint8 *)iov[i].base, iov[i].len);
        // Each byte lands in the lane of its position in the whole.
        checksum ^= UtilRotateLeft(piece, 8 * (offset % 4));
        offset = (offset + iov[i].len) % 4;
    }
    return checksum;
}

Bool Util_Data2Buffer(char *buf, size_t bufSize, const void *data, size_t dataSize)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    if (bufSize == 0) {
        return FALSE;
    }
    const uint8 *bytes = (const uint8 *)data;
    // A pair takes three bytes with its space, and the last space gives way to the terminator, so
    // no extra byte is needed.
    size_t fitting = MIN(dataSize, bufSize / 3);
    for (size_t i = 0; i < fitting; i++) {
        buf[3 * i] = hexDigits[bytes[i] >> 4];
        buf[3 * i + 1] = hexDigits[bytes[i] & 0xF];
        buf[3 * i + 2] = ' ';
    }
    buf[fitting > 0 ? 3 * fitting - 1 : 0] = '\0';
    return fitting == dataSize;
}

void Util_ExitProcessAbruptly(int code)
{
    exit(code);
}

void Util_ExitThread(int code)
{
    exit(code);
}

static void UtilParseDotted(const char *text, int parts[UTIL_DOTTED_PARTS])
{
    memset(parts, 0, UTIL_DOTTED_PARTS * sizeof parts[0]);
    // sscanf gives 0 or EOF when no number leads the text. If it stops early, the remaining parts
    // keep the zeros set above.
    if (sscanf(text, "%d.%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4]) < 1) {
        parts[0] = 1;
    }
}

int Util_CompareDotted(const char *s1, const char *s2)
{
    int a[UTIL_DOTTED_PARTS];
    int b[UTIL_DOTTED_PARTS];
    UtilParseDotted(s1, a);
    UtilParseDotted(s2, b);
    for (int i = 0; i < UTIL_DOTTED_PARTS; i++) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

int Util_HasAdminPriv(void)
{
    return geteuid() == 0 ? 1 : 0;
}

char *Util_DeriveFileName(const char *source, const char *name, const char *ext)
{
    // Past this check, a missing name implies that ext is set, which the branch without a name
    // relies on.
    if (source == NULL || (name == NULL && ext == NULL)) {
        Warning("invalid use of function\n");
        return NULL;
    }
    char *dir;
    char *base;
    File_GetPathName(source, &dir, &base);
    // A folder of "." is left out of the result, so "./a.cfg" with "b" and "log" gives "b.log".
    Bool hasDir = dir[0] != '\0' && strcmp(dir, ".") != 0;
    const char *dot = ext != NULL ? "." : "";
    const char *extText = ext != NULL ? ext : "";
    char *result;
    if (name != NULL) {
        if (!Util_IsAbsolutePath(name) && hasDir) {
            result = Str_Asprintf(NULL, "%s/%s%s%s", dir, name, dot, extText);
        } else {
            result = Str_Asprintf(NULL, "%s%s%s", name, dot, extText);
        }
    } else {
        // Just the last extension goes: "x.y.cfg" becomes "x.y".
        char *lastDot = strrchr(base, '.');
        if (lastDot != NULL) {
            *lastDot = '\0';
        }
        result = hasDir ? Str_Asprintf(NULL, "%s/%s.%s", dir, base, ext)
                        : Str_Asprintf(NULL, "%s.%s", base, ext);
    }
    free(dir);
    free(base);
    return result;
}

char *Util_CombineStrings(char **sources, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; i++) {
        total += strlen(sources[i]) + 1;
    }
    // The extra byte keeps the request above zero when count is 0.
    char *combined = (char *)Util_SafeMalloc(total + 1);
    char *p = combined;
    for (int i = 0; i < count; i++) {
        size_t len = strlen(sources[i]) + 1;
        memcpy(p, sources[i], len);
        p += len;
    }
    // The zero byte is escaped so that the terminators survive inside one C string, and '#' so
    // that unpacking is unambiguous.
    int bytesToEsc[256] = {};
    bytesToEsc[0] = 1;
    bytesToEsc[(unsigned char)UTIL_LIST_ESCAPE] = 1;
    char *escaped = Escape_Do(UTIL_LIST_ESCAPE, bytesToEsc, combined, total, NULL);
    free(combined);
    return escaped;
}

char **Util_SeparateStrings(char *source, int *count)
{
    size_t size;
    char *data = (char *)Escape_Undo(UTIL_LIST_ESCAPE, source, strlen(source), &size);
    *count = 0;
    if (data == NULL) {
        return NULL;
    }
    // A last text without its zero byte still counts: the unescaper terminates the block.
    int texts = 0;
    // Each step skips a text and its terminator. For "a" and "b#" the size is 5, the offsets are 0
    // and 2, and the count is 2. Two terminators in a row count as an empty text.
    for (size_t i = 0; i < size; i += strlen(data + i) + 1) {
        texts++;
    }
    // The spare entry stays NULL after the last text, and the array is never of size zero.
    char **list = (char **)Util_SafeCalloc(texts + 1, sizeof *list);
    size_t offset = 0;
    for (int i = 0; i < texts; i++) {
        list[i] = Util_SafeStrdup(data + offset);
        offset += strlen(data + offset) + 1;
    }
    free(data);
    *count = texts;
    return list;
}
