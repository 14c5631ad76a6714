// A URL text, as a guest's handler or shell action may name one: refused, or kept whole with
// its scheme before the first ":". A file URL's path is absolute, and comes back from the
// file URL made of it.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "foundationURL.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string::npos) {
        return 0;  // strings are C strings here
    }
    NSAutoreleasePool pool;
    NSURL *url = NSURL::URLWithString(NSString::stringWithUTF8String(text.c_str()));
    if (url == nullptr) {
        return 0;
    }
    const std::string &whole = url->absoluteString()->UTF8String();
    const std::string &scheme = url->scheme()->UTF8String();
    if (whole != text || scheme.empty() || whole.compare(0, scheme.size(), scheme) != 0 ||
        whole[scheme.size()] != ':' || scheme.find(':') != std::string::npos) {
        abort();
    }
    if (NSString *path = url->path()) {
        const std::string &decoded = path->UTF8String();
        NSURL *again = NSURL::fileURLWithPath(path);
        if (decoded.empty() || decoded[0] != '/' || !url->isFileURL() || again == nullptr ||
            again->path() == nullptr || again->path()->UTF8String() != decoded) {
            abort();
        }
    }
    return 0;
}
