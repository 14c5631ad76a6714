// What the fuzz targets over the nodes a VM process writes share: turning the loop without
// waiting, and an input cut into lines.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "pollRegistry.h"

namespace cuifuzz {

// Runs what the changes queued without waiting for more.
inline void Turn()
{
    for (int i = 0; i < 3; i++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
    }
}

// The input's lines, at most max of them.
inline std::vector<std::string> Lines(const std::string &input, size_t max)
{
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < input.size() && lines.size() < max;) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        lines.push_back(input.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

}  // namespace cuifuzz
