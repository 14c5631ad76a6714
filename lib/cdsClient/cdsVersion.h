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

// The version in text, or NULL when it cannot be read; a number beyond 32 bits cannot be
// read. *build (optional) receives a build number the text carries and is left alone
// otherwise. Caller frees the result with CdsVersion_Free.
CdsVersion *CdsVersion_Parse(const char *text, uint32 *build);
// "major.minor.patch" in a buffer of this module, overwritten by the next call; "NULL" for
// no version.
const char *CdsVersion_ToString(const CdsVersion *version);
// -1, 0 or 1 over the parts named; no version is older than any version.
int CdsVersion_Compare(const CdsVersion *a, const CdsVersion *b, int parts);
int CdsVersion_CompareNumbers(const CdsVersion *a, uint32 major, uint32 minor, uint32 patch,
                              int parts);
// min <= version <= max.
Bool CdsVersion_InRange(const CdsVersion *version, const CdsVersion *min, const CdsVersion *max,
                        int parts);
CdsVersion *CdsVersion_Copy(const CdsVersion *version);
void CdsVersion_Free(CdsVersion *version);
