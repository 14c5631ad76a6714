// The body of a server's answer to a login, after its status.
#include <stdint.h>

#include "fuzzSupport.h"
#include "libgmorel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input input(data, size);
    int status = input.Byte() % 2 == 0 ? 200 : 400 + input.Byte();
    std::string body = input.Rest();
    GmorelFault *fault = nullptr;
    GObject *content = nullptr;
    gmorel_read_answer(status, body.data(), body.size(), &fault, &content);
    if ((status != 200 && fault == nullptr) || (fault != nullptr && content != nullptr)) {
        __builtin_trap();  // an error status is always a fault, and a fault gives no content
    }
    if (fault != nullptr) {
        g_object_unref(fault);
    }
    if (content != nullptr) {
        g_object_unref(content);
    }
    return 0;
}
