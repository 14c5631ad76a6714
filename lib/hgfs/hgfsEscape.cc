#include "hgfsEscape.h"

#include <string.h>

// The byte that stands for a separator in an escaped name.
static char HgfsEscapeSubstitute(char c)
{
    return c == '/' ? '!' : c == ':' ? '&' : '\0';
}

static bool HgfsIsEscapeLead(char c)
{
    return c == '!' || c == '&' || c == ']';
}

// The bytes that escape the byte at i of a component starting at start: two for an escape,
// one otherwise (the byte itself), written to out when it is given.
static size_t HgfsEscapeByte(const char *name, size_t start, size_t i, char *out)
{
    char c = name[i];
    char lead = HgfsEscapeSubstitute(c);
    if (lead == '\0' && c == '%' && i > start && HgfsIsEscapeLead(name[i - 1])) {
        lead = ']';
    }
    if (lead == '\0') {
        if (out != NULL) {
            out[0] = c;
        }
        return 1;
    }
    if (out != NULL) {
        out[0] = lead;
        out[1] = '%';
    }
    return 2;
}

int HgfsNameEscapedSize(const char *name, size_t len)
{
    size_t escapes = 0;
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (name[i] == '\0') {
            start = i + 1;
        } else {
            escapes += HgfsEscapeByte(name, start, i, NULL) - 1;
        }
    }
    return escapes == 0 ? 0 : (int)(len + escapes);
}

int HgfsNameEscape(const char *name, size_t len, size_t outSize, char *out)
{
    if (len > 0 && name[len - 1] == '\0') {
        len--;
    }
    size_t o = 0;
    size_t i = 0;
    for (; i < len && name[i] == '\0'; i++) {
        if (o >= outSize) {
            return -1;
        }
        out[o++] = '\0';
    }
    while (i < len) {
        size_t start = i;
        for (; i < len && name[i] != '\0'; i++) {
            char escaped[2];
            size_t n = HgfsEscapeByte(name, start, i, escaped);
            if (outSize - o < n) {
                return -1;
            }
            memcpy(out + o, escaped, n);
            o += n;
        }
        if (o >= outSize) {
            return -1;
        }
        out[o++] = '\0';
        i++;  // the separator
    }
    if (o == 0) {
        if (outSize == 0) {
            return -1;
        }
        out[0] = '\0';
        return 0;
    }
    return (int)(o - 1);
}

int HgfsNameUnescape(char *name, size_t len)
{
    if (name == NULL) {
        return -1;
    }
    size_t o = 0;
    char previous = '\0';  // the input byte before i, NUL at a component's start
    for (size_t i = 0; i < len; i++) {
        char c = name[i];
        if (c == '%' && HgfsIsEscapeLead(previous)) {
            name[o - 1] = previous == '!' ? '/' : previous == '&' ? ':' : '%';
        } else {
            name[o++] = c;
        }
        previous = c;
    }
    return (int)o;
}
