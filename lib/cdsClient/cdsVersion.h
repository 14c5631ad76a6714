// A version of the download client: three numbers; a build number travels beside it.
#pragma once

#include "vm_basic_types.h"

typedef struct CdsVersion {
    uint32 major;
    uint32 minor;
    uint32 patch;
} CdsVersion;

// Bits of the parts argument of the comparisons.
#define CDS_VERSION_MAJOR 1
#define CDS_VERSION_MINOR 2
#define CDS_VERSION_PATCH 4
#define CDS_VERSION_ALL (CDS_VERSION_MAJOR | CDS_VERSION_MINOR | CDS_VERSION_PATCH)
