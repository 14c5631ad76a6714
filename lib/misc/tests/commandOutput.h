// Runs a shell command and returns what it printed, for comparing with system tools.
#pragma once

#include <stdio.h>

#include <string>

namespace ombrix::test {

// The command's standard output, with trailing line ends removed.
inline std::string CommandOutput(const std::string &command)
{
    std::string out;
    FILE *f = popen(command.c_str(), "r");
    if (f == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
    }
    pclose(f);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

}  // namespace ombrix::test
