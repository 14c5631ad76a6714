// Boot orders as a VM's configuration holds them, through the startup-device item's face:
// the entries become dictionaries and back unchanged, and moving the first entry to the
// front keeps it first, leaves no duplicate of it and loses no other entry.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "cuiVMEditableBootOrder.h"
#include "duiVMBootOrder.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

using BootDevice = cui::VMEditable::BootDevice;

bool Same(const BootDevice &a, const BootDevice &b)
{
    return a.kind == b.kind && a.key == b.key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    if (!Unicode_IsBufferValid(bytes.c_str(), -1, STRING_ENCODING_UTF8)) {
        return 0;
    }
    NSAutoreleasePool pool;
    std::vector<BootDevice> order = cui::ParseBootOrder(utf::string(bytes.c_str()));
    NSArray *face = DUIVMBootOrderFromModel(order);
    std::vector<BootDevice> back = DUIVMBootOrderToModel(face);
    if (back.size() != order.size()) {
        __builtin_trap();
    }
    for (size_t i = 0; i < order.size(); i++) {
        if (!Same(back[i], order[i])) {
            __builtin_trap();
        }
    }
    if (order.empty()) {
        return 0;
    }
    auto *first = static_cast<NSDictionary *>(face->objectAtIndex(0));
    auto *type = static_cast<NSString *>(first->objectForKey(DUIVMBootOrderType));
    auto *name = static_cast<NSString *>(first->objectForKey(DUIVMBootOrderName));
    if (type == nullptr) {
        __builtin_trap();
    }
    std::vector<BootDevice> moved =
        DUIVMBootOrderToModel(DUIVMBootOrder::addDeviceOfType(type, name, face));
    if (moved.empty() || !Same(moved[0], order[0]) || moved.size() > order.size()) {
        __builtin_trap();
    }
    for (size_t i = 1; i < moved.size(); i++) {
        if (Same(moved[i], order[0])) {
            __builtin_trap();
        }
    }
    // Every other entry keeps its place among the others.
    size_t next = 1;
    for (const BootDevice &entry : order) {
        if (order.size() >= 2 && !Same(entry, order[0]) &&
            (next >= moved.size() || !Same(moved[next++], entry))) {
            __builtin_trap();
        }
    }
    return 0;
}
