// isolinux configurations from install media: parsing never crashes, and a usable result
// holds an initial RAM disk.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "autoinstallGuestLinux.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string text((const char *)data, size);
    char *kernel = NULL, *initrd = NULL, *options = NULL;
    Bool usable = parseIsolinuxConfig(text.c_str(), &kernel, &initrd, &options);
    if (kernel == NULL || initrd == NULL || options == NULL || strlen(options) > 510) {
        abort();
    }
    (void)usable;
    free(kernel);
    free(initrd);
    free(options);
    return 0;
}
