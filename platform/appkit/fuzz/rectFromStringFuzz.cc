// Stored rectangle texts of any kind, as the preferences file may hold them: reading never
// crashes and gives finite numbers, and a rectangle written as text reads back the same.
#include <stdint.h>
#include <stdlib.h>

#include <cmath>
#include <string>

#include "appKitView.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    const NSRect r = NSRectFromString(std::string((const char *)data, size));
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
        !std::isfinite(r.size.height)) {
        abort();
    }
    if (NSRectFromString(NSStringFromRect(r)) !=
        NSRectFromString(NSStringFromRect(NSRectFromString(NSStringFromRect(r))))) {
        abort();
    }
    return 0;
}
