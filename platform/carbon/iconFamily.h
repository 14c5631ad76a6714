// Icon family data ("icns"): the type 'icns' and the length of the whole, then one element
// per icon: its type code, its length (eight more than its bytes) and its bytes. Types and
// lengths are big-endian 32-bit numbers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

class IconFamily {
public:
    // Stores the bytes under the type, replacing what the type held.
    void setIconData(uint32_t type, std::vector<uint8_t> bytes);
    bool empty() const { return elements_.empty(); }
    // The family's bytes, elements in the order their types were first set.
    std::vector<uint8_t> data() const;

private:
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> elements_;
};
