// A directory entry name against the core-file patterns: a pattern without wildcards matches
// exactly its own name, and "?" and "*" never read past the name's end.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vmhsInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size < 512 ? size : 512);
    size_t split = input.find('\n');
    std::string pattern = split == std::string::npos ? "core.*" : input.substr(0, split);
    std::string name = split == std::string::npos ? input : input.substr(split + 1);
    pattern = pattern.c_str();  // names end at their first NUL
    name = name.c_str();
    Bool match = VMHSCoreFilePatternMatch(pattern.c_str(), name.c_str());
    if (pattern.find_first_of("?*") == std::string::npos && match != (pattern == name)) {
        abort();
    }
    for (const char *fixed : {"core", "ombrix-core", "ombrix-core?", "core.*"}) {
        VMHSCoreFilePatternMatch(fixed, name.c_str());
    }
    return 0;
}
