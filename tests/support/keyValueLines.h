// A plain parse of `key = "value"` lines into a map, the floor that benchmarks of the
// configuration readers compare with. Comments and blank lines are skipped.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace benchfloor {

inline std::map<std::string, std::string> ParseKeyValueText(const std::string &text)
{
    std::istringstream in(text);
    std::map<std::string, std::string> entries;
    std::string line;
    while (std::getline(in, line)) {
        size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos || equals == 0) {
            continue;
        }
        size_t keyEnd = line.find_last_not_of(' ', equals - 1);
        size_t open = line.find('"', equals);
        size_t close = line.rfind('"');
        if (keyEnd == std::string::npos || open == std::string::npos || close <= open) {
            continue;
        }
        entries[line.substr(0, keyEnd + 1)] = line.substr(open + 1, close - open - 1);
    }
    return entries;
}

inline std::map<std::string, std::string> ParseKeyValueFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return ParseKeyValueText(text.str());
}

}  // namespace benchfloor
