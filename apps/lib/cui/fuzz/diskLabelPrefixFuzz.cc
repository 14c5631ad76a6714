// Disc label prefixes as a user may type them or a stored setting may hold them (any bytes,
// invalid UTF-8 included): a prefix passes exactly when it has one to fourteen characters,
// each an English letter, a digit, "_" or "-"; a refusal names the first rule broken, a pass
// leaves the message alone, and nothing may stop the program.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "cuiPkgEditableCreate.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

bool Allowed(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string prefix = bytes.substr(0, bytes.find('\0'));
    size_t characters = 0;
    bool allAllowed = true;
    for (unsigned char c : prefix) {
        characters += (c & 0xc0) != 0x80;
        allAllowed &= Allowed(c);
    }
    utf::string error = "untouched";
    const bool ok = cui::PkgEditableCreate::ValidateDiskLabelPrefix(prefix.c_str(), error);
    const std::string message = error.c_str();
    if (prefix.empty()) {
        if (ok || message != "A disc label prefix must be entered.") {
            abort();
        }
    } else if (characters > 14) {
        if (ok || message != "The disc label prefix is too long.") {
            abort();
        }
    } else if (!allAllowed) {
        if (ok || message.find("can only contain English letters") == std::string::npos) {
            abort();
        }
    } else if (!ok || message != "untouched") {
        abort();
    }
    return 0;
}
