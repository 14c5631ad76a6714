// Gestalt's system-version selectors. This host answers a configured system version,
// 10.6.0 unless a test sets another or makes it unreadable.
#pragma once

#include "vm_basic_types.h"

typedef int16 OSErr;
typedef uint32 OSType;

enum {
    noErr = 0,
    gestaltUndefSelectorErr = -5551,
};

#define GESTALT_FOURCC(a, b, c, d) \
    (((uint32)(a) << 24) | ((uint32)(b) << 16) | ((uint32)(c) << 8) | (uint32)(d))
#define gestaltSystemVersionMajor GESTALT_FOURCC('s', 'y', 's', '1')
#define gestaltSystemVersionMinor GESTALT_FOURCC('s', 'y', 's', '2')
#define gestaltSystemVersionBugFix GESTALT_FOURCC('s', 'y', 's', '3')

OSErr Gestalt(OSType selector, int32 *response);

// The version the selectors answer; readable FALSE makes all three fail.
void Gestalt_SetTestSystemVersion(int32 major, int32 minor, int32 bugFix, Bool readable);
void Gestalt_ResetTestSystemVersion(void);
