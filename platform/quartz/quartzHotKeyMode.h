// The window server's global hot-key operating mode: while it is 1 the host's own keyboard
// shortcuts do nothing. Its functions are private: callers look them up by name in the
// library of the "com.apple.CoreGraphics" bundle. Main thread only.
#pragma once

#include "vm_basic_types.h"

typedef int32 CGSConnectionID;
typedef int32 CGError;

enum CGSGlobalHotKeyOperatingMode {
    kCGSGlobalHotKeyEnable = 0,
    kCGSGlobalHotKeyDisable = 1,
    kCGSGlobalHotKeyDisableAllButUniversalAccess = 2,
};

// The shapes of the three functions.
typedef CGSConnectionID (*CGSDefaultConnectionFn)(void);
typedef CGError (*CGSGetGlobalHotKeyOperatingModeFn)(CGSConnectionID connection, int *mode);
typedef CGError (*CGSSetGlobalHotKeyOperatingModeFn)(CGSConnectionID connection, int mode);

// The function of that name in the bundle's library, NULL when it has none.
void *QuartzBundle_LookupFunction(const char *bundleID, const char *name);

// The window server's side: the mode now, the number of times it was set, and whether the
// functions can be found at all.
int QuartzHotKeyMode_Current(void);
void QuartzHotKeyMode_Reset(int mode);
int QuartzHotKeyMode_SetCount(void);
void QuartzHotKeyMode_SetFunctionsAvailable(Bool available);
