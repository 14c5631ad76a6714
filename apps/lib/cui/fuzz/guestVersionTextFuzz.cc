// The version text a guest's tools report (any bytes): it gives a known guest type, or fails
// with a message and leaves the type alone; a type is 64-bit exactly when the text says so.
#include <stdint.h>

#include <string>

#include "cuiPkgICustomizer.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input input(data, size);
    std::string text = input.Rest();
    int type = -7;
    utf::string error;
    bool ok = cui::PkgInstCustomizer::ParseOSVersion(utf::string(text.c_str()), type, error);
    if (!ok) {
        if (type != -7 || error.empty() || std::string(error.c_str()).rfind("@&!*@*@(", 0) != 0) {
            __builtin_trap();
        }
        return 0;
    }
    const bool wide = text.c_str() != nullptr &&
                      (std::string(text.c_str()).find("64-bit") != std::string::npos ||
                       std::string(text.c_str()).find("64 bit") != std::string::npos ||
                       std::string(text.c_str()).find("x64") != std::string::npos);
    int base = wide ? type - 8 : type;
    if (base < 1 || base > 7 || !error.empty()) {
        __builtin_trap();
    }
    return 0;
}
