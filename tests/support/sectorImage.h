// Disc images for tests, placed sector by sector: the sectors not given are zeros.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

namespace ombrix::test {

using Sectors = std::map<uint32_t, std::vector<uint8_t>>;  // 2048-byte sectors by number

// Writes count sectors (0: up to the highest one given); FALSE when writing failed.
inline bool WriteSectorImage(const std::string &path, const Sectors &sectors, uint32_t count = 0)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == NULL) {
        return false;
    }
    if (count == 0 && !sectors.empty()) {
        count = sectors.rbegin()->first + 1;
    }
    std::vector<uint8_t> zero(2048, 0);
    bool ok = true;
    for (uint32_t i = 0; i < count; i++) {
        auto it = sectors.find(i);
        ok &= fwrite((it != sectors.end() ? it->second : zero).data(), 1, 2048, f) == 2048;
    }
    return fclose(f) == 0 && ok;
}

}  // namespace ombrix::test
