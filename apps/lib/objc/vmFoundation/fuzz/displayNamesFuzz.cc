// Display names of a list of paths, one a line (dots, doubled slashes, long lists): every
// distinct path gets one name and the walk ends.
#include <stdint.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "fuzzSupport.h"
#include "vmPathResolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;
    NSMutableArray *paths = NSMutableArray::array();
    // Holds each path once while the array keeps repeats: two lines "a" make two paths but only
    // one expected name.
    std::set<std::string> distinct;
    std::string input((const char *)data, size);
    size_t start = 0;
    // The bound includes the end of the input, so "a" followed by a newline gives "a" and an empty
    // line, and empty input still gives one empty line.
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        std::string line = input.substr(start, end == std::string::npos ? end : end - start);
        // A line with a NUL is skipped: the C string would end there and no longer match the entry
        // in the set.
        if (line.find('\0') == std::string::npos) {
            NSString *path = NSString::stringWithUTF8String(line.c_str());
            if (path != nullptr) {
                paths->addObject(path);
                distinct.insert(line);
            }
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    NSDictionary *strings = VMDisplayNamesForPaths(paths, true);
    NSDictionary *components = VMDisplayNamesForPaths(paths, false);
    // Both naming modes have to give one entry for each distinct path.
    if (strings->count() != (CFIndex)distinct.size() ||
        components->count() != (CFIndex)distinct.size()) {
        abort();
    }
    for (const std::string &p : distinct) {
        if (strings->objectForKey(p.c_str()) == nullptr) {
            abort();
        }
    }
    return 0;
}
