// The body of a server's answer to a call on an open session: a fault, or an object tree, and
// read again as a list's answer (a retrieval's). The part of the body after its first empty line
// is then read again as an update and merged into the object the part before it gave.
#include <stdint.h>

#include <string>

#include "fuzzSupport.h"
#include "libgmorel.h"
#include "libgmorelInternal.h"
#include "libgmorelWire.h"

namespace {

GObject *Read(const std::string &text)
{
    GmorelFault *fault = nullptr;
    GObject *object = nullptr;
    GmorelReadReply(200, text.data(), text.size(), gmorel_wire::kCallRoot, nullptr, &fault,
                    &object);
    if (fault != nullptr) {
        g_object_unref(fault);
    }
    return object;
}

void MergeParts(const std::string &body)
{
    size_t split = body.find("\n\n");
    if (split == std::string::npos) {
        return;
    }
    GObject *held = Read(body.substr(0, split));
    GObject *update = Read(body.substr(split + 2));
    if (held != nullptr && update != nullptr) {
        GmorelMerge(held, update);
    }
    g_clear_object(&update);
    g_clear_object(&held);
}

}  // namespace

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
    GPtrArray *list = nullptr;
    GmorelReadReply(status, body.data(), body.size(), gmorel_wire::kCallRoot, nullptr, &fault,
                    nullptr, &list);
    if ((fault == nullptr) == (list == nullptr)) {
        __builtin_trap();  // a list answer is a fault or a list, never both or neither
    }
    if (fault != nullptr) {
        g_object_unref(fault);
    }
    if (list != nullptr) {
        g_ptr_array_unref(list);
    }
    MergeParts(body);
    return 0;
}
