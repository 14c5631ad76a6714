// Translates an arbitrary text posted by a VM process into an automation error.
#include <stdint.h>

#include <string>

#include "castrelMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    QuibError error = 0;
    if (Quib_TranslateMsgPostError(text.c_str(), &error)) {
        Quib_GetErrorName(error);
    }
    return 0;
}
