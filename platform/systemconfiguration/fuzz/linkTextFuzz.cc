// The interface attribute texts ("carrier" and "operstate") as a fixture folder holds them.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "systemConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input((const char *)data, size);
    size_t split = input.find('\0');
    std::string carrier = input.substr(0, split);
    std::string operstate = split == std::string::npos ? "" : input.substr(split + 1);
    SCDynamicStore_LinkActiveFromText(carrier.c_str(), operstate.c_str());
    SCDynamicStore_LinkActiveFromText(NULL, carrier.c_str());
    return 0;
}
