#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "cryptoRandom.h"
#include "cryptoTestUtil.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// The example of FIPS 186-2 appendix 3.5 (b = 160, no XSEED): XKEY and the first two
// outputs w0, w1; w2 and w3 continue the same sequence.
const char kXKey[] = "bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6";
const char *const kBlocks[] = {
    "2070b3223dba372fde1c0ffc7b2e3b498b260614",
    "3c6c18bacb0f6c55babb13788e20d737a3275116",
    "c9ec5c2f3261cba398384ecf9189707c20dbe3b6",
    "8d6fc9d2373138547338c3f57cf68f38683aea5b",
};

void SeedKnown()
{
    Bytes seed = FromHex(kXKey);
    ASSERT_EQ(CryptoRandom_Seed(seed.data(), seed.size()), CRYPTO_ERROR_SUCCESS);
}

Bytes Draw(size_t size)
{
    Bytes out(size);
    EXPECT_EQ(CryptoRandom_GetBytes(out.data(), size), CRYPTO_ERROR_SUCCESS);
    return out;
}

std::string KnownStream()
{
    std::string s;
    for (const char *b : kBlocks) {
        s += b;
    }
    return s;
}

TEST(CryptoRandom, KnownAnswerSequence)
{
    EXPECT_EQ(CryptoRandom_GetSeedSize(), 20u);
    SeedKnown();
    EXPECT_EQ(ToHex(Draw(80)), KnownStream());

    // A request of 45 bytes takes 20 + 20 + 5; the next one starts at byte 6 of the third block.
    SeedKnown();
    std::string first = ToHex(Draw(45)), next = ToHex(Draw(15));
    EXPECT_EQ(first, KnownStream().substr(0, 90));
    EXPECT_EQ(next, std::string(kBlocks[2]).substr(10));

    // Byte by byte gives the same bytes.
    SeedKnown();
    std::string bytewise;
    for (int i = 0; i < 80; i++) {
        bytewise += ToHex(Draw(1));
    }
    EXPECT_EQ(bytewise, KnownStream());
}

TEST(CryptoRandom, SeedRules)
{
    SeedKnown();
    EXPECT_EQ(ToHex(Draw(20)), kBlocks[0]);
    Bytes shortSeed(19, 0x42);
    EXPECT_EQ(CryptoRandom_Seed(shortSeed.data(), shortSeed.size()), CRYPTO_ERROR_BAD_BUFFER_SIZE);
    EXPECT_EQ(ToHex(Draw(20)), kBlocks[1]);  // state unchanged

    // Longer seeds use their first 20 bytes.
    Bytes longSeed = FromHex(std::string(kXKey) + "ffffffff");
    ASSERT_EQ(CryptoRandom_Seed(longSeed.data(), longSeed.size()), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(ToHex(Draw(20)), kBlocks[0]);

    // A NULL seed mixes host bytes in at the next block.
    SeedKnown();
    ASSERT_EQ(CryptoRandom_Seed(nullptr, 0), CRYPTO_ERROR_SUCCESS);
    EXPECT_NE(ToHex(Draw(20)), kBlocks[0]);
}

// In a child without free descriptors the host random device cannot be opened.
void NoMoreDescriptors()
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_NOFILE, &none);
}

TEST(CryptoRandom, HostDeviceFailureGivesZeros)
{
    int status = RunInChild([] {
        LogCapture log;
        NoMoreDescriptors();
        Bytes out(45, 0xee);
        CryptoError err = CryptoRandom_GetBytes(out.data(), out.size());
        bool ok = err == CRYPTO_ERROR_OPERATION_FAILED && out == Bytes(45, 0) &&
                  log.contains("RandomBytesHost: Failed to open: 24\n");
        return ok ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// After a known seed, 999,999 blocks come from the seed alone; the next one needs the host.
TEST(CryptoRandom, ReseedsFromTheHostAfterAMillionBlocks)
{
    int status = RunInChild([] {
        SeedKnown();
        Bytes stream(999999 * 20);
        if (CryptoRandom_GetBytes(stream.data(), stream.size()) != CRYPTO_ERROR_SUCCESS ||
            ToHex(stream.data(), 80) != KnownStream()) {
            return 1;
        }
        NoMoreDescriptors();
        Bytes next(1, 0xee);
        return CryptoRandom_GetBytes(next.data(), 1) == CRYPTO_ERROR_OPERATION_FAILED &&
                       next[0] == 0
                   ? 0
                   : 2;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(CryptoRandom, ChildAfterForkDoesNotRepeatTheParent)
{
    SeedKnown();
    EXPECT_EQ(ToHex(Draw(5)), std::string(kBlocks[0]).substr(0, 10));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        uint8 buf[35];
        CryptoError err = CryptoRandom_GetBytes(buf, sizeof buf);
        _exit(err == CRYPTO_ERROR_SUCCESS && write(fds[1], buf, sizeof buf) == sizeof buf ? 0 : 1);
    }
    close(fds[1]);
    Bytes child(35);
    ASSERT_EQ(read(fds[0], child.data(), child.size()), 35);
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string parent = ToHex(Draw(35));
    EXPECT_EQ(parent, KnownStream().substr(10, 70));
    EXPECT_NE(ToHex(child), parent);
}

TEST(CryptoRandom, ThreadsNeverShareBytes)
{
    const int kThreads = 4, kBlocksEach = 500;
    SeedKnown();
    std::vector<std::string> expected;
    for (int i = 0; i < kThreads * kBlocksEach; i++) {
        expected.push_back(ToHex(Draw(20)));
    }
    SeedKnown();
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kBlocksEach; i++) {
                uint8 block[20];
                if (CryptoRandom_GetBytes(block, sizeof block) == CRYPTO_ERROR_SUCCESS) {
                    got[t].push_back(ToHex(block, sizeof block));
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    std::vector<std::string> all;
    for (auto &g : got) {
        all.insert(all.end(), g.begin(), g.end());
    }
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

TEST(CryptoRandomDeathTest, DefaultGeneratorCannotBeDestroyed)
{
    EXPECT_DEATH(CryptoDefaultPRNG.DestroyPRNG(&CryptoDefaultPRNG), "NOT_REACHED");
}

}  // namespace
