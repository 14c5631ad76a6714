// The first line of a server's answer to the login request.
#include <stdint.h>

#include "fuzzSupport.h"
#include "libgmorel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    int status = gmorel_http_status((const char *)data, size);
    if (status < -1 || status > 999) {
        __builtin_trap();  // three digits or nothing
    }
    return 0;
}
