// txtsetup.oem files from the tools image: the driver key found never holds a line end and
// is either empty or quoted.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "autoinstallGuestWindows.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    char *key = AutoInstallFindMassStorageDriver((const char *)data, size);
    size_t length = strlen(key);
    if (strpbrk(key, "\r\n") != NULL ||
        (length != 0 && (length < 2 || key[0] != '"' || key[length - 1] != '"'))) {
        abort();
    }
    free(key);
    return 0;
}
