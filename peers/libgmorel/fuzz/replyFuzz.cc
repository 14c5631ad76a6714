// The body of a server's answer to a call on an open session: a fault, or an object tree.
#include <stdint.h>

#include "fuzzSupport.h"
#include "libgmorel.h"
#include "libgmorelInternal.h"
#include "libgmorelWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input input(data, size);
    int status = input.Byte() % 2 == 0 ? 200 : 400 + input.Byte();
    std::string body = input.Rest();
    GmorelFault *fault = nullptr;
    GObject *result = nullptr;
    GmorelReadReply(status, body.data(), body.size(), gmorel_wire::kCallRoot, nullptr, &fault,
                    &result);
    if ((status != 200 && fault == nullptr) || (fault != nullptr && result != nullptr)) {
        __builtin_trap();  // an error status is always a fault, and a fault gives no result
    }
    if (fault != nullptr) {
        g_object_unref(fault);
    }
    if (result != nullptr) {
        g_object_unref(result);
    }
    return 0;
}
