/*
 * Builds a castrel::Error from several codes, one of them wider than 32 bits, and checks that code
 * and text survive, also through the cui::Error base.
 */
#include <gtest/gtest.h>

#include "castrelError.h"
#include "castrelMsg.h"
#include "unicode.h"

namespace {

TEST(CastrelErrorTest, CarriesTheCodeAndItsText)
{
    Unicode_Init(0, NULL, NULL);
    for (uint64 code : {uint64(QUIB_E_CANCELLED), uint64(QUIB_E_FAIL), uint64(0x123456789ULL)}) {
        castrel::Error error(code);
        EXPECT_EQ(error.GetCode(), code);
        EXPECT_STREQ(error.what(), Quib_GetErrorText(code, NULL)) << code;
        const cui::Error &base = error;
        EXPECT_STRNE(base.what(), "");
    }
}

}  // namespace
