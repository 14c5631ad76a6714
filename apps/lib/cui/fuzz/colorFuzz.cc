// Colour texts as a VM's configuration holds them: a text either parses into a colour that
// prints back in the text form and parses again to itself, or throws cui::Error.
#include "cuiColor.h"
#include "cuiError.h"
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
    std::string text(reinterpret_cast<const char *>(data), size);
    try {
        cui::Color color{utf::string(text.c_str())};
        utf::string printed = color.ToString();
        if (strlen(printed.c_str()) != 7 || cui::Color(printed) != color) {
            __builtin_trap();
        }
    } catch (const cui::Error &) {
    }
    return 0;
}
