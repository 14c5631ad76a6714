// Version strings of the download client: "major.minor.patch[.build]" with '-' or '.'
// between the numbers, or "e.x.p[-build]" for an experimental build (0.0.0).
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

// A new version (CdsVersion_Free), or NULL for no text or text that does not start with a
// number. *build (optional) is set only when the text carries a build number.
CdsVersion *CdsVersion_Parse(const char *text, uint32 *build);
// "%ld.%ld.%ld" in a buffer of the module, overwritten by the next call; "NULL" for none.
const char *CdsVersion_ToString(const CdsVersion *version);
int CdsVersion_Compare(const CdsVersion *a, const CdsVersion *b, int parts);
int CdsVersion_CompareNumbers(const CdsVersion *a, uint32 major, uint32 minor, uint32 patch,
                              int parts);
Bool CdsVersion_InRange(const CdsVersion *version, const CdsVersion *min, const CdsVersion *max,
                        int parts);
CdsVersion *CdsVersion_Copy(const CdsVersion *version);
void CdsVersion_Free(CdsVersion *version);
