// The module's logging switches and its line writer.
#include <stdarg.h>
#include <stdio.h>

#include <atomic>
#include <string>

#include "log.h"
#include "netdetect.h"

namespace {

// Formats log lines and drops those whose kind is switched off; all switches start off, so nothing
// is written until a setter is called. The flags and the log function are separate atomics. Packet
// detail gates no writer here but is queried by the code that logs dropped packets.
std::atomic<bool> errorLogging{false};
std::atomic<bool> changeLogging{false};
std::atomic<bool> zoneLogging{false};
std::atomic<bool> verboseLogging{false};
std::atomic<bool> packetDetailLogging{false};
std::atomic<NetDetectLogFn> logFunction{nullptr};

// Includes the terminator, so longer lines are cut to 499 characters.
const size_t kLineSize = 500;

void LogLine(const char *fmt, va_list args)
{
    char line[kLineSize];
    NetDetectLogFn fn = logFunction.load();
    if (fn != NULL) {
        vsnprintf(line, sizeof line, fmt, args);
        fn(line);
        return;
    }
    // The prefix joins the format, so it takes its share of the line limit; a log function
    // receives lines without it.
    std::string prefixed = std::string("ZONES: ") + fmt;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(line, sizeof line, prefixed.c_str(), args);
#pragma GCC diagnostic pop
    // The finished text goes through "%s", so percent signs in it are not read as formats.
    Log("%s", line);
}

}  // namespace

// The return leaves the calling function, whose last named parameter must be fmt.
#define ND_LOG_IF(flag)           \
    do {                          \
        if (!(flag).load()) {     \
            return;               \
        }                         \
        va_list args;             \
        va_start(args, fmt);      \
        LogLine(fmt, args);       \
        va_end(args);             \
    } while (0)

void NetDetect_Log(const char *fmt, ...)
{
    ND_LOG_IF(errorLogging);
}

void NetDetect_LogChange(const char *fmt, ...)
{
    ND_LOG_IF(changeLogging);
}

void NetDetect_LogZones(const char *fmt, ...)
{
    ND_LOG_IF(zoneLogging);
}

void NetDetect_LogVerbose(const char *fmt, ...)
{
    ND_LOG_IF(verboseLogging);
}

void NetDetect_SetErrorLogging(Bool on)
{
    errorLogging = on;
}

void NetDetect_SetChangeLogging(Bool on)
{
    changeLogging = on;
}

void NetDetect_SetZoneLogging(Bool on)
{
    zoneLogging = on;
}

void NetDetect_SetVerboseLogging(Bool on)
{
    verboseLogging = on;
}

void NetDetect_SetPacketDetailLogging(Bool on)
{
    packetDetailLogging = on;
}

Bool NetDetect_PacketDetailLogging(void)
{
    return packetDetailLogging.load();
}

void NetDetect_SetLogFunction(NetDetectLogFn fn)
{
    logFunction = fn;
}
