#include "cuiConverter.h"

#include <gtest/gtest.h>

namespace {

struct MemoryCase {
    unsigned int pages;
    uint32 mb;
};

TEST(ConverterHostMemory, RoundsToMultiplesOfFour)
{
    const MemoryCase cases[] = {
        {524288u, 2048u},   // 2 GiB: 2049, lowered
        {524287u, 2048u},   // 2047 + 1
        {1048576u, 4096u},  // 4 GiB: 4097, lowered
        {512u, 4u},         // 3: raised
        {1024u, 4u},        // 5: lowered
        {0u, 0u},           // 1: lowered
        {4294967295u, 16777216u},
    };
    for (const MemoryCase &c : cases) {
        EXPECT_EQ(cui::ConverterHostMemoryMB(&c.pages), c.mb) << c.pages;
    }
    EXPECT_EQ(cui::ConverterHostMemoryMB(nullptr), 2048u);
}

}  // namespace
