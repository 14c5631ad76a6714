// The package generator: would assemble a KORU package for distribution and measure the
// fixed parts every package carries. It is not available on this platform; the entry points
// exist so that their callers link and get a plain "not done".
#pragma once

#include "vm_basic_types.h"

// The six component sizes in bytes, in this order: the extra size of a portable package,
// the Windows installer, the Linux installer, the Windows runtime, the Linux 32-bit runtime
// and the Linux 64-bit runtime. TRUE when all six were filled; here always FALSE, and the
// outputs are left as they are.
Bool PkgGen_GetComponentSizes(uint64 *pocketExtra, uint64 *windowsInstaller,
                              uint64 *linuxInstaller, uint64 *windowsRuntime,
                              uint64 *linux32Runtime, uint64 *linux64Runtime);

// Builds a package for the host command "createPackage"; here always FALSE (failure), with
// nothing written.
Bool PkgGen_CreatePackage(void);
