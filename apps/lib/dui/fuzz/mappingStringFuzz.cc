// Mapping strings as the preferences file holds them: any bytes parse to an info or nil, and a
// written form that is not empty parses back to itself.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "duiKeyMappings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    NSString *text = NSString::stringWithUTF8String(bytes.c_str());
    DUIKeyboardAndMouseMappingInfo *info =
        DUIKeyboardAndMouseMappingInfo::infoWithMappingString(text, size % 2 == 0);
    if (info == nullptr) {
        return 0;
    }
    NSString *written = info->mappingString();
    if (written == nullptr) {
        __builtin_trap();
    }
    if (!written->UTF8String().empty()) {
        DUIKeyboardAndMouseMappingInfo *again =
            DUIKeyboardAndMouseMappingInfo::infoWithMappingString(written, true);
        if (again == nullptr || again->mappingString()->UTF8String() != written->UTF8String()) {
            __builtin_trap();
        }
    }
    return 0;
}
