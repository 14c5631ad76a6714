// Small diagnostics written through Log: hex dumps, timings and histograms.
#include <ctype.h>
#include <string.h>

#include "hostinfo.h"
#include "log.h"

#define LOG_HEX_BYTES_PER_LINE 16

void Log_HexDump(const char *prefix, const void *data, int size)
{
    static const char hexDigits[] = "0123456789abcdef";
    const unsigned char *bytes = (const unsigned char *)data;
    for (int offset = 0; offset < size; offset += LOG_HEX_BYTES_PER_LINE) {
        char hex[3 * LOG_HEX_BYTES_PER_LINE + 1];
        char text[LOG_HEX_BYTES_PER_LINE + 1];
        for (int i = 0; i < LOG_HEX_BYTES_PER_LINE; i++) {
            char *cell = hex + 3 * i;
            if (offset + i < size) {
                unsigned char b = bytes[offset + i];
                cell[0] = hexDigits[b >> 4];
                cell[1] = hexDigits[b & 0xf];
                text[i] = isprint(b) ? (char)b : '.';
            } else {
                cell[0] = cell[1] = text[i] = ' ';
            }
            cell[2] = ' ';
        }
        hex[sizeof hex - 1] = '\0';
        text[sizeof text - 1] = '\0';
        Log("%s %03x: %s%s\n", prefix, offset, hex, text);
    }
}

void Log_Time(VmTimeType *time, int count, const char *message)
{
    VmTimeType now = Hostinfo_SystemTimerUS();
    uint32 elapsed = (uint32)(now - *time);
    *time = now;
    if (count == 0) {
        if (message != NULL) {
            Log("%s: start timing\n", message);
        }
    } else if (count == 1) {
        Log("%s: elapsed time %uus\n", message, elapsed);
    } else {
        Log("%s: elapsed time %uus / %d = %.2fus\n", message, elapsed, count,
            (double)elapsed / count);
    }
}

// floor(log2(value)); 0 for 0 and 1.
static int LogHistogramBin(uint32 value)
{
    return value <= 1 ? 0 : 31 - __builtin_clz(value);
}

// 2^i; bins past the 32-bit range show 0 (no value reaches them).
static uint32 LogBinBound(int i)
{
    return i < 32 ? 1u << i : 0;
}

static void LogHistogramRow(const char *message, const uint32 histo[], int first, int bins)
{
    // Each bin shows its lower bound 2^i and its count.
#define LOG_BIN(i) LogBinBound(first + (i)), (int)histo[first + (i)]
    switch (bins) {
        case 4:
            Log("%s: %8u,%-5d %8u,%-5d %8u,%-5d %8u,%-5d\n", message, LOG_BIN(0), LOG_BIN(1),
                LOG_BIN(2), LOG_BIN(3));
            break;
        case 3:
            Log("%s: %8u,%-5d %8u,%-5d %8u,%-5d\n", message, LOG_BIN(0), LOG_BIN(1), LOG_BIN(2));
            break;
        case 2:
            Log("%s: %8u,%-5d %8u,%-5d\n", message, LOG_BIN(0), LOG_BIN(1));
            break;
        default:
            Log("%s: %8u,%-5d\n", message, LOG_BIN(0));
            break;
    }
#undef LOG_BIN
}

void Log_Histogram(uint32 value, uint32 histo[], int nbins, const char *message, int *count,
                   int limit)
{
    if (nbins <= 0) {
        return;
    }
    if (*count == 0) {
        memset(histo, 0, nbins * sizeof histo[0]);
    }
    histo[MIN(LogHistogramBin(value), nbins - 1)]++;
    if (++*count < limit) {
        return;
    }
    for (int first = 0; first < nbins; first += 4) {
        LogHistogramRow(message, histo, first, MIN(4, nbins - first));
    }
    *count = 0;
}
