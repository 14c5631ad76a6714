// Dotted IPv4 addresses, subnet masks, MAC addresses and the numbers of the database file.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "strutil.h"
#include "vnetlibInt.h"

namespace {

// Reads up to maxDigits digits of the given base; false when there are none.
bool ReadNumber(const char **p, int base, int maxDigits, uint32 *value)
{
    uint32 v = 0;
    int digits = 0;
    while (digits < maxDigits) {
        int c = (unsigned char)**p;
        int d = isdigit(c) ? c - '0' : base == 16 && isxdigit(c) ? tolower(c) - 'a' + 10 : -1;
        if (d < 0 || d >= base) {
            break;
        }
        v = v * base + d;
        (*p)++;
        digits++;
    }
    *value = v;
    return digits > 0;
}

// count numbers separated by sep, each of at most maxDigits digits, and nothing after them.
bool ReadGroups(const char *text, char sep, int base, int maxDigits, int count, uint32 *out)
{
    const char *p = text;
    for (int i = 0; i < count; i++) {
        if (i > 0 && *p++ != sep) {
            return false;
        }
        if (!ReadNumber(&p, base, maxDigits, &out[i])) {
            return false;
        }
    }
    return *p == '\0';
}

}  // namespace

Bool VNLParseUint(const char *text, uint32 *value)
{
    return text != NULL && text[0] != '\0' && !isspace((unsigned char)text[0]) &&
           text[0] != '-' && text[0] != '+' && StrUtil_StrToUint(value, text);
}

Bool VNLIPStr2Int(const char *text, uint32 *value)
{
    uint32 b[4];
    if (text == NULL || !ReadGroups(text, '.', 10, 3, 4, b)) {
        VNLLog(LOG_ERR, __func__, "sscanf failed");
        return FALSE;
    }
    if (b[0] > 255 || b[1] > 255 || b[2] > 255 || b[3] > 255) {
        VNLLog(LOG_ERR, __func__, "Invalid values: %u, %u, %u, %u", b[0], b[1], b[2], b[3]);
        return FALSE;
    }
    if (value != NULL) {
        *value = b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
    }
    return TRUE;
}

void VNLIPInt2Str(uint32 value, char buffer[16])
{
    snprintf(buffer, 16, "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
             value & 0xFF);
}

Bool VNLIsValidIP(const char *text)
{
    return VNLIPStr2Int(text, NULL);
}

Bool VNLIsValidSubnetMask(const char *text)
{
    uint32 mask;
    if (!VNLIPStr2Int(text, &mask)) {
        VNLLog(LOG_ERR, __func__, "Could not convert mask to integer: %s", text);
        return FALSE;
    }
    if (mask == 0 || mask > 0xFFFFFFF8u) {
        VNLLog(LOG_ERR, __func__, "The subnet is too small, we need at least 8 hosts");
        return FALSE;
    }
    uint32 ones = mask;
    while ((ones & 1) == 0) {
        ones >>= 1;
    }
    if ((ones & (ones + 1)) != 0) {
        VNLLog(LOG_ERR, __func__, "Mask is not a contiguous string of 1s: %x", mask);
        return FALSE;
    }
    return TRUE;
}

Bool VNLMACStandardizeFormat(const char *text, char buffer[18])
{
    uint32 b[6];
    if (text == NULL || !ReadGroups(text, ':', 16, 2, 6, b)) {
        VNLLog(LOG_ERR, __func__, "sscanf failed, scanned %d elements", 0);
        return FALSE;
    }
    if (buffer != NULL) {
        snprintf(buffer, 18, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", b[0], b[1], b[2], b[3], b[4], b[5]);
    }
    return TRUE;
}

Bool VNLIsValidMACAddr(const char *text)
{
    return VNLMACStandardizeFormat(text, NULL);
}
