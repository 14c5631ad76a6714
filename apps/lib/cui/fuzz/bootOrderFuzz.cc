// Boot-order texts as a VM's configuration holds them (valid UTF-8, as every stored text is):
// every text splits into entries that join back to the same text, and the entries survive a
// second round.
#include "cuiVMEditableBootOrder.h"
#include "fuzzSupport.h"
#include "unicode.h"

#include <stdint.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    if (!Unicode_IsBufferValid(bytes.c_str(), -1, STRING_ENCODING_UTF8)) {
        return 0;
    }
    utf::string text(bytes.c_str());
    std::vector<cui::VMEditable::BootDevice> order = cui::ParseBootOrder(text);
    utf::string joined = cui::JoinBootOrder(order);
    if (joined != text || order.empty()) {
        __builtin_trap();
    }
    std::vector<cui::VMEditable::BootDevice> again = cui::ParseBootOrder(joined);
    if (again.size() != order.size()) {
        __builtin_trap();
    }
    for (size_t i = 0; i < order.size(); i++) {
        if (again[i].kind != order[i].kind || again[i].key != order[i].key ||
            (order[i].kind != 0 && !order[i].key.empty())) {
            __builtin_trap();
        }
    }
    return 0;
}
