#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "coreDump.h"

namespace {

std::string AddressString(const void *addr)
{
    char *s = CoreDump_AddressString(addr);
    std::string result = s;
    free(s);
    return result;
}

// Captures the stack from inside a frame of its own and reports its own return address.
__attribute__((noinline)) void CaptureHere(void **stack, int maxDepth, int *depth, void **ownReturn)
{
    *ownReturn = __builtin_return_address(0);
    CoreDump_CaptureStack(stack, maxDepth, depth);
    asm volatile("");  // keeps the call above from becoming a tail call
}

}  // namespace

TEST(CoreDumpTest, AddressStringNamesTheContainingSymbol)
{
    char *verscmp = (char *)dlsym(RTLD_DEFAULT, "strverscmp");
    ASSERT_NE(verscmp, nullptr);
    EXPECT_EQ(AddressString(verscmp + 1), "strverscmp");

    int onStack = 0;
    void *onHeap = malloc(16);
    EXPECT_EQ(AddressString((void *)0x10), "???");
    EXPECT_EQ(AddressString(&onStack), "???");
    EXPECT_EQ(AddressString(onHeap), "???");
    free(onHeap);
}

TEST(CoreDumpTest, CaptureStackFollowsTheFrameChain)
{
    void *stack[16];
    int depth = -1;
    void *ownReturn;

    stack[0] = (void *)0x1234;
    CaptureHere(stack, 0, &depth, &ownReturn);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(stack[0], (void *)0x1234) << "nothing is stored";

    CaptureHere(stack, 16, &depth, &ownReturn);
    ASSERT_GE(depth, 2);
    // The first address returns into CaptureHere, the second into this test.
    EXPECT_GT((char *)stack[0], (char *)&CaptureHere);
    EXPECT_LT((char *)stack[0], (char *)&CaptureHere + 4096);
    EXPECT_EQ(stack[1], ownReturn);

    CaptureHere(stack, 1, &depth, &ownReturn);
    EXPECT_EQ(depth, 1);
}
