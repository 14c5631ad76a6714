/*
 * Both entry points report failure at once, and only package creation logs why.
 */
#include "pkggen.h"

#include "log.h"

Bool PkgGen_GetComponentSizes(uint64 *, uint64 *, uint64 *, uint64 *, uint64 *, uint64 *)
{
    return FALSE;
}

Bool PkgGen_CreatePackage(void)
{
    Log("PkgGen_CreatePackage: package generation is not available on this platform.\n");
    return FALSE;
}
