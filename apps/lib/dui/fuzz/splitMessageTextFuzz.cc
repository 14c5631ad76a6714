// Message texts from the model and the VM process: split into a first sentence and the rest,
// both trimmed substrings of the text; bad UTF-8 is taken as empty.
#include <stdint.h>
#include <string.h>

#include <string>

#include "duiLocalized.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    NSString *text = NSString::stringWithUTF8String(bytes.c_str());
    NSString *first = nullptr;
    NSString *rest = nullptr;
    DUISplitMessageText(text, &first, &rest);
    if (first == nullptr || rest == nullptr) {
        __builtin_trap();
    }
    const std::string whole = text != nullptr ? text->UTF8String() : std::string();
    if (whole.find(first->UTF8String()) == std::string::npos ||
        whole.find(rest->UTF8String()) == std::string::npos ||
        first->UTF8String().size() + rest->UTF8String().size() > whole.size()) {
        __builtin_trap();
    }
    return 0;
}
