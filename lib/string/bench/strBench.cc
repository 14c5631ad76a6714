// Str_Snprintf against the C library's snprintf on typical log lines; each pair runs in
// the same process so the figures print side by side.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include "str.h"

namespace {

// Arguments come from globals so that neither call is folded at compile time.
const char *gPath = "/home/user/Virtual Machines/Windows 7.ombrixvm/Windows 7.rux";
const char *gModule = "DISKLIB-LINK";
const char *gError = "No such file or directory";
int gBytes = 65536;
unsigned gMillis = 1234;
int gErrno = 2;
// 2 to the power of 33, so the offset needs the 64-bit conversion.
long long gOffset = 8589934592LL;
unsigned gThread = 0x7f3a;
double gPercent = 42.4242;
double gRate = 123456.789;

// Defines and registers two benchmarks that differ only in the function called, so format,
// arguments and buffer size match. DoNotOptimize keeps the result alive and ClobberMemory makes
// the compiler assume the buffer is observed; without them the calls could be dropped. The last
// line has no semicolon, so each use supplies it.
#define LOG_LINE_BENCH(name, format, ...)                                                 \
    void name##_Str_Snprintf(benchmark::State &state)                                     \
    {                                                                                     \
        char buf[256];                                                                    \
        for (auto _ : state) {                                                            \
            benchmark::DoNotOptimize(Str_Snprintf(buf, sizeof buf, format, __VA_ARGS__)); \
            benchmark::ClobberMemory();                                                   \
        }                                                                                 \
    }                                                                                     \
    void name##_snprintf(benchmark::State &state)                                         \
    {                                                                                     \
        char buf[256];                                                                    \
        for (auto _ : state) {                                                            \
            benchmark::DoNotOptimize(snprintf(buf, sizeof buf, format, __VA_ARGS__));     \
            benchmark::ClobberMemory();                                                   \
        }                                                                                 \
    }                                                                                     \
    BENCHMARK(name##_Str_Snprintf);                                                       \
    BENCHMARK(name##_snprintf)

// The longest line here, at well under 256 bytes, so the figures include no truncation.
LOG_LINE_BENCH(FileError, "FILE: Failed to open \"%s\": %s (%d).\n", gPath, gError, gErrno);
LOG_LINE_BENCH(IoLine, "%s: read %d bytes at offset %lld in %u ms\n", gModule, gBytes, gOffset,
               gMillis);
// Exercises padding: the thread prints as 00007f3a, the 12-character module gets 4 blanks after
// it, and the percentage becomes " 42.4".
LOG_LINE_BENCH(ThreadHex, "[%08x] %-16s %5.1f%% done\n", gThread, gModule, gPercent);
// Covers the three floating layouts: 123456.789, 42.4242 and 1.234568e+05.
LOG_LINE_BENCH(Floats, "rate %.3f/s, %g%%, %e\n", gRate, gPercent, gRate);
// Value positions differ from their order in the text, so the engine has to scan the whole format
// for types before it fetches an argument.
LOG_LINE_BENCH(Positional, "%2$s: %1$d (%3$s)\n", gErrno, gModule, gError);

}  // namespace
