/*
 * Collects icons by type and writes them out as one icns block, adding up the whole length first
 * because it stands in the header before the elements.
 */
#include "iconFamily.h"

namespace {

void PutBigEndian(std::vector<uint8_t> &out, uint32_t v)
{
    out.insert(out.end(), {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
}

const uint32_t kFamilyType = 0x69636e73;  // 'icns'

}  // namespace

void IconFamily::setIconData(uint32_t type, std::vector<uint8_t> bytes)
{
    for (auto &element : elements_) {
        if (element.first == type) {
            element.second = std::move(bytes);
            return;
        }
    }
    elements_.emplace_back(type, std::move(bytes));
}

std::vector<uint8_t> IconFamily::data() const
{
    // Starts with the family's own 8-byte header: one icon of 10 bytes gives 8 + 8 + 10 = 26, and
    // an empty family gives 8.
    size_t total = 8;
    for (const auto &element : elements_) {
        total += 8 + element.second.size();
    }
    std::vector<uint8_t> out;
    out.reserve(total);
    PutBigEndian(out, kFamilyType);
    PutBigEndian(out, (uint32_t)total);
    for (const auto &element : elements_) {
        PutBigEndian(out, element.first);
        PutBigEndian(out, (uint32_t)(8 + element.second.size()));
        out.insert(out.end(), element.second.begin(), element.second.end());
    }
    return out;
}
