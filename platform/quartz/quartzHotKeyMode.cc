/*
 * Keeps the hot-key mode in one process-wide variable and hands out the functions that read and
 * write it as untyped pointers from a name table. A caller looks up the connection function, calls
 * it, and passes the result to the get and set functions, which refuse a different connection
 * before they look at their other argument. The plain functions at the end work on the same state
 * without a connection.
 */
#include "quartzHotKeyMode.h"

#include <string.h>

#include "quartzWorkspaces.h"

namespace {

const CGError kCGErrorInvalidConnection = 1002;

int gMode = kCGSGlobalHotKeyEnable;
int gSetCount = 0;
bool gAvailable = true;

CGError GetMode(CGSConnectionID connection, int *mode)
{
    if (connection != _CGSDefaultConnection()) {
        return kCGErrorInvalidConnection;
    }
    if (mode == nullptr) {
        return kCGErrorIllegalArgument;
    }
    *mode = gMode;
    return kCGErrorSuccess;
}

CGError SetMode(CGSConnectionID connection, int mode)
{
    if (connection != _CGSDefaultConnection()) {
        return kCGErrorInvalidConnection;
    }
    // The modes run from 0 to 2 without a gap, so a range test is enough: 3 or -1 is refused and
    // leaves both the mode and the count as they were.
    if (mode < kCGSGlobalHotKeyEnable || mode > kCGSGlobalHotKeyDisableAllButUniversalAccess) {
        return kCGErrorIllegalArgument;
    }
    gMode = mode;
    // Counts accepted calls, including one that sets the mode it already had.
    gSetCount++;
    return kCGErrorSuccess;
}

struct Export {
    const char *name;
    void *fn;
};

const Export kCoreGraphicsExports[] = {
    {"_CGSDefaultConnection", (void *)&_CGSDefaultConnection},
    {"CGSGetGlobalHotKeyOperatingMode", (void *)&GetMode},
    {"CGSSetGlobalHotKeyOperatingMode", (void *)&SetMode},
};

}  // namespace

void *QuartzBundle_LookupFunction(const char *bundleID, const char *name)
{
    // Availability is tested at lookup only, so a pointer handed out earlier goes on working after
    // the functions are made unavailable.
    if (!gAvailable || bundleID == nullptr || name == nullptr ||
        strcmp(bundleID, "com.apple.CoreGraphics") != 0) {
        return nullptr;
    }
    for (const Export &e : kCoreGraphicsExports) {
        if (strcmp(e.name, name) == 0) {
            return e.fn;
        }
    }
    return nullptr;
}

int QuartzHotKeyMode_Current(void)
{
    return gMode;
}

void QuartzHotKeyMode_Reset(int mode)
{
    gMode = mode;
    gSetCount = 0;
}

int QuartzHotKeyMode_SetCount(void)
{
    return gSetCount;
}

void QuartzHotKeyMode_SetFunctionsAvailable(Bool available)
{
    gAvailable = available;
}
