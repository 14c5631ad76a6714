/*
 * Calls both package generator entry points and expects failure from each. Distinct starting
 * values in the size outputs reveal a write to any of them, and a second pass checks that
 * repeating the call changes nothing.
 */
#include <gtest/gtest.h>

#include "pkggen.h"

namespace {

TEST(PkgGenTest, ComponentSizesAreUnavailableAndOutputsUntouched)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        uint64 sizes[6] = {11, 22, 33, 44, 55, 66};
        EXPECT_FALSE(PkgGen_GetComponentSizes(&sizes[0], &sizes[1], &sizes[2], &sizes[3],
                                              &sizes[4], &sizes[5]));
        const uint64 expected[6] = {11, 22, 33, 44, 55, 66};
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(expected[i], sizes[i]) << "attempt " << attempt << " size " << i;
        }
    }
}

TEST(PkgGenTest, CreatePackageFails)
{
    EXPECT_FALSE(PkgGen_CreatePackage());
}

}  // namespace
