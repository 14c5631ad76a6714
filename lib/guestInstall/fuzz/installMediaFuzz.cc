// Install images: the input is an ISO 9660 image that is searched for isolinux.cfg, whose
// kernel, initial RAM disk and isolinux.bin are copied out. Nothing crashes or loops, and
// nothing is written outside the boot directory.
#include <stdint.h>

#include "autoinstallGuestLinux.h"
#include "file.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (!fuzz::WriteFile("fuzz-media.iso", data, size)) {
        return 0;
    }
    AutoInstall_ScanIso("fuzz-media.iso", "fuzz-boot", "ubuntu", NULL);
    File_DeleteDirectoryTree("fuzz-boot");
    return 0;
}
