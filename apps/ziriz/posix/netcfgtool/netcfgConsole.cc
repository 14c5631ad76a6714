// The tool's console log, its fatal-error path, text helpers and the library's loading.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "locations.h"
#include "netcfgtool.h"
#include "str.h"
#include "util.h"

// Holds the state the whole tool shares and the helpers built on it: the parsed arguments, the
// program name and whether the network library is loaded. InitLibrary keeps that last flag in step
// with the library, while LogMesg filters its lines by the verbose argument. The text helpers
// format and parse for the other steps, and the panic path ends the process.
NetcfgArguments arguments;
const char *progName = "netcfgtool";
Bool libraryLoaded;

namespace {

const LogType currentLogLevel = LOG_INFO;

}  // namespace

void LogMesg(LogType type, const char *format, ...)
{
    if (type < currentLogLevel && !arguments.verbose) {
        return;
    }
    // Standard output carries only the results; the trace and the errors go to standard error.
    FILE *out = type == LOG_INFO ? stdout : stderr;
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
    fputc('\n', out);
    // Flushed line by line, so results and errors keep their order when both streams go to the
    // same place.
    fflush(out);
}

// Asked for, so on standard output.
void PrintVersion(void)
{
    printf("%s version: %u.%u\n", progName, 0u, 1u);
    fflush(stdout);
}

void PrintUsage(Bool full)
{
    if (!full) {
        LogMesg(LOG_ERR, "Try '%s --help' for more information", progName);
        return;
    }
    PrintVersion();
    printf(
        "Usage: %s [--verbose | -v] <option>\nUse exactly one of these commands:\n"
        "  --configure | -c\n  --start\n  --stop\n  --status\n\nAdditional options:\n"
        "  --help | -h\n  --version\n\n"
        "--configure creates the default networks (ziriz0 bridged, ziriz1 host-only, ziriz8 NAT)\n"
        "or carries the existing settings over; --start and --stop run and end their services\n"
        "(DHCP, NAT, host-only adapters); --status tells which run (exit status 0 when all do).\n"
        "Configure, start and stop need root.\n\n"
        "Files (below $OMBRIX_ROOT, default /):\n"
        "  %s/networking   the networking database\n"
        "  %s/locations    the settings file kept in step with it\n"
        "  %s/zirizN/      each network's dhcpd.conf and nat.conf\n"
        "  %s   the lock of configure, start and stop\n"
        "  %s             the log, with the details of every failure\n",
        progName, NETCFG_CONFIG_DIR, NETCFG_CONFIG_DIR, NETCFG_CONFIG_DIR,
        NETCFG_LOCK_DIR "/netcfgtool.lock", VNL_DEFAULT_LOG_PATH);
    fflush(stdout);
}

// Loads are not counted: a second load does nothing and one unload undoes them all. Unloading when
// nothing is loaded is harmless, so error paths may call it freely, but a caller that wants a
// fresh load must unload first.
Bool InitLibrary(Bool init)
{
    if (init) {
        if (!libraryLoaded) {
            if (!VNL_Load()) {
                LogMesg(LOG_ERR, "Failed to initialize");
                std::string problem = NetcfgLoadProblem();
                if (!problem.empty()) {
                    LogMesg(LOG_ERR, "The network library cannot start: %s", problem.c_str());
                }
                return FALSE;
            }
            libraryLoaded = TRUE;
        }
        return TRUE;
    }
    if (libraryLoaded) {
        VNL_Unload();
        libraryLoaded = FALSE;
    }
    return TRUE;
}

// Never returns NULL; the caller frees the text.
char *Str_AsprintfSafe(size_t *length, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = Str_Vasprintf(length, format, args);
    va_end(args);
    if (text == NULL) {
        Panic("Unrecoverable memory allocation failure\n");
    }
    return text;
}

void NetcfgPanic(const char *format, va_list args)
{
    printf("Panic:\n");
    vprintf(format, args);
    // Flushed before the backtrace so the message is out even if that fails, and again after it
    // because _exit does not flush stdio.
    fflush(stdout);
    Util_Backtrace(0);
    fflush(stdout);
    // Without exit's handlers: the thread list's stop would wait for threads that may need a
    // lock the panicking thread holds.
    _exit(1);
}

Bool IPStr2Int(const char *text, uint32 *value)
{
    unsigned a, b, c, d;
    char extra;
    if (text == NULL || sscanf(text, "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 ||
        b > 255 || c > 255 || d > 255) {
        return FALSE;
    }
    *value = a << 24 | b << 16 | c << 8 | d;
    return TRUE;
}

Bool IPInt2Str(uint32 value, char *text)
{
    snprintf(text, 16, "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
             value & 0xFF);
    return TRUE;
}
