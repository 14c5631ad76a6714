#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "err.h"

namespace {

TEST(ErrTest, TextIsConstantAndLeadsBackToItsNumber)
{
    const char *text = Err_Errno2String(ENOENT);
    EXPECT_STREQ(text, strerror(ENOENT));
    EXPECT_EQ(Err_Errno2String(ENOENT), text);
    EXPECT_EQ(Err_String2Errno(text), ENOENT);

    std::string copy(text);
    EXPECT_EQ(Err_String2Errno(copy.c_str()), -1) << "only the handed-out address counts";
    EXPECT_EQ(Err_String2Errno("never handed out"), -1);
}

TEST(ErrTest, ErrnoIsPreserved)
{
    // EXDEV is asked for nowhere else in this test program: this is its first call.
    errno = EMLINK;
    const char *text = Err_Errno2String(EXDEV);
    EXPECT_EQ(errno, EMLINK);
    EXPECT_STREQ(text, strerror(EXDEV));
    errno = EMLINK;
    Err_Errno2String(EXDEV);
    EXPECT_EQ(errno, EMLINK);

    errno = EACCES;
    EXPECT_EQ(Err_ErrString(), Err_Errno2String(EACCES));
    EXPECT_EQ(errno, EACCES);
}

TEST(ErrTest, UnknownNumbersGetAnUnknownErrorText)
{
    for (int number : {99999, -7}) {
        const char *text = Err_Errno2String(number);
        EXPECT_EQ(std::string(text), "Unknown error " + std::to_string(number));
        EXPECT_EQ(Err_String2Errno(text), number);
    }
}

TEST(ErrTest, EveryThreadGetsTheSameAddress)
{
    const int kThreads = 8;
    const int kNumbers = 64;  // mostly first calls, so the threads race to insert
    std::vector<std::vector<const char *>> seen(kThreads, std::vector<const char *>(kNumbers));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &seen] {
            for (int n = 0; n < kNumbers; n++) {
                seen[t][n] = Err_Errno2String(1000 + n);
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    for (int n = 0; n < kNumbers; n++) {
        for (int t = 1; t < kThreads; t++) {
            EXPECT_EQ(seen[t][n], seen[0][n]) << "number " << 1000 + n;
        }
        EXPECT_EQ(Err_String2Errno(seen[0][n]), 1000 + n);
    }
}

TEST(ErrTest, NoTranslationsOnThisHost)
{
    EXPECT_EQ(Err_Errno2LocalString(ENOENT), nullptr);
    EXPECT_EQ(Err_Errno2LocalString(99999), nullptr);
}

}  // namespace
