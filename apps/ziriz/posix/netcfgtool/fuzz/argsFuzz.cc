// The tool's command line: NUL-separated words after the program name.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "netcfgtool.h"

// Splits the fuzzer's bytes into an argument vector, parses it, and traps when a line accepted to
// run doesn't select exactly one command.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> words = {"netcfgtool"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < 64; i++) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += (char)data[i];
        }
    }
    // Keeps a last word with no NUL: "a\0\0b" gives "a", "" and "b".
    if (!word.empty()) {
        words.push_back(word);
    }
    std::vector<char *> argv;
    for (std::string &w : words) {
        // These point into words, which must not change from here on.
        argv.push_back(&w[0]);
    }
    argv.push_back(NULL);
    // The global outlives each call, so earlier input's flags would be counted below.
    memset(&arguments, 0, sizeof arguments);
    int configure = 0;
    NetcfgParseResult result = NetcfgParseCommandLine((int)words.size(), argv.data(), &configure);
    int commands = configure + arguments.startVnets + arguments.stopVnets + arguments.statusVnets;
    if (result == NETCFG_PARSE_RUN && commands != 1) {
        __builtin_trap();
    }
    return 0;
}
