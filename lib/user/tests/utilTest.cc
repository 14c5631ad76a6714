/*
 * Checks the back-trace functions against stack frames whose return addresses the tests can work
 * out, and the abrupt exit against its code. The capture functions append each formatted line to
 * one shared vector, and Frames parses the numbers back out of it, so a test clears the vector
 * before it captures. Small functions kept out of line supply real frames to walk, while one test
 * lays out a chain by hand in an array.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "util.h"

namespace {

std::vector<std::string> lines;

void CaptureLine(void *data, const char *fmt, ...)
{
    (void)data;
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    lines.push_back(buf);
}

void CaptureLog(const char *fmt, va_list args)
{
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, args);
    lines.push_back(buf);
}

struct Frame {
    unsigned long frame;
    unsigned long eip;
};

// The frames of the lines with the given head ("Backtrace" or "SymBacktrace"), in order.
std::vector<Frame> Frames(const char *head)
{
    std::vector<Frame> frames;
    std::string fmt = std::string(head) + "[%d] %lx eip %lx %n";
    for (const std::string &line : lines) {
        int index = -1, used = 0;
        Frame f;
        // sscanf does not count %n, so 3 means that index, frame and eip were all read. The head
        // line "Backtrace:" fails at the bracket. A line whose index is not the next one is
        // dropped, so indices 0, 2 yield a single frame.
        if (sscanf(line.c_str(), fmt.c_str(), &index, &f.frame, &f.eip, &used) == 3 &&
            index == (int)frames.size()) {
            frames.push_back(f);
        }
    }
    return frames;
}

// Takes a back-trace from a frame of its own and reports its own return address.
__attribute__((noinline)) void BacktraceHere(void **ownReturn)
{
    *ownReturn = __builtin_return_address(0);
    Util_BacktraceWithFunc(0, CaptureLine, NULL);
    asm volatile("");  // keeps the call above from becoming a tail call
}

// Collects return addresses from its own frame on.
__attribute__((noinline)) void CollectHere(uintptr_t *buffer, int len, void **ownReturn)
{
    *ownReturn = __builtin_return_address(0);
    Util_BacktraceToBuffer((uintptr_t *)__builtin_frame_address(0), buffer, len);
    asm volatile("");
}

// Without noinline the compiler could merge this frame into the test's, and the second address
// collected would no longer be this function's own return address.
__attribute__((noinline)) void CollectFromCaller(uintptr_t *buffer, int len, void **ownReturn,
                                                 void **callerReturn)
{
    *callerReturn = __builtin_return_address(0);
    CollectHere(buffer, len, ownReturn);
    asm volatile("");
}

}  // namespace

TEST(UtilBacktraceTest, BufferHoldsTheReturnAddressesFromTheGivenFrame)
{
    // The ones mark entries that were not written: with a length of 2, the last must still be 1
    // afterwards.
    uintptr_t buffer[3] = {1, 1, 1};
    void *ownReturn;
    void *callerReturn;
    CollectFromCaller(buffer, 2, &ownReturn, &callerReturn);
    EXPECT_EQ(buffer[0], (uintptr_t)ownReturn);
    EXPECT_EQ(buffer[1], (uintptr_t)callerReturn);
    EXPECT_EQ(buffer[2], 1u) << "nothing past the given length";

    lines.clear();
    uintptr_t *frame = (uintptr_t *)__builtin_frame_address(0);
    Util_BacktraceFromPointerWithFunc(frame, CaptureLine, NULL);
    std::vector<Frame> plain = Frames("Backtrace");
    ASSERT_FALSE(plain.empty());
    // A line prints the pointer saved in the frame, not the frame's own address, hence frame[0].
    EXPECT_EQ(plain[0].frame, (unsigned long)frame[0]) << "the walk starts at the given frame";
    EXPECT_EQ(plain[0].eip, (unsigned long)__builtin_return_address(0));
    EXPECT_EQ(Frames("SymBacktrace").size(), plain.size());
}

TEST(UtilBacktraceTest, AChainValueThatIsNoFramePointerEndsTheWalk)
{
    // A frame whose saved pointer lies above it within reach but is not aligned, as code
    // built without frame pointers leaves one; the second frame is a whole one.
    alignas(16) uintptr_t frames[8] = {};
    const uintptr_t eip = 0x1234;
    const struct {
        const char *name;
        uintptr_t next;
        uintptr_t second;
    } cases[] = {
        {"misaligned", (uintptr_t)&frames[4] + 3, 0},
        {"aligned", (uintptr_t)&frames[4], eip + 1},
    };
    // frames[4] lies 32 bytes above the start. Adding 3 breaks the alignment, so that walk stops
    // after one address and the rest are 0. The aligned case goes on to 0x1235 and stops at the
    // saved 0.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frames[0] = c.next;
        frames[1] = eip;
        frames[4] = 0;  // the walk's end: not above its frame
        frames[5] = eip + 1;
        uintptr_t buffer[3] = {1, 1, 1};
        Util_BacktraceToBuffer(frames, buffer, 3);
        EXPECT_EQ(buffer[0], eip);
        EXPECT_EQ(buffer[1], c.second);
        EXPECT_EQ(buffer[2], 0u);
    }
    uintptr_t buffer[2] = {1, 1};
    Util_BacktraceToBuffer((uintptr_t *)((uintptr_t)frames + 3), buffer, 2);
    EXPECT_EQ(buffer[0], 0u) << "a misaligned start walks nothing";
}

TEST(UtilBacktraceTest, WritesBothPassesOverTheSameFrames)
{
    lines.clear();
    void *ownReturn;
    BacktraceHere(&ownReturn);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Backtrace:\n");

    std::vector<Frame> plain = Frames("Backtrace");
    std::vector<Frame> symbolic = Frames("SymBacktrace");
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(lines.size(), 1 + 2 * plain.size()) << "every line is a frame line";
    // Frame 0 belongs to Util_BacktraceWithFunc, so its return address points into BacktraceHere,
    // a little past its entry. Frame 1 is BacktraceHere itself, which reported its own return
    // address.
    EXPECT_GT(plain[0].eip, (unsigned long)&BacktraceHere);
    EXPECT_LT(plain[0].eip, (unsigned long)&BacktraceHere + 4096);
    EXPECT_EQ(plain[1].eip, (unsigned long)ownReturn);
    ASSERT_EQ(symbolic.size(), plain.size());
    for (size_t i = 0; i < plain.size(); i++) {
        EXPECT_EQ(symbolic[i].frame, plain[i].frame);
        EXPECT_EQ(symbolic[i].eip, plain[i].eip);
    }
}

TEST(UtilBacktraceTest, LogsThroughLogWithTheBugNumber)
{
    lines.clear();
    Log_RegisterBasicFunctions(CaptureLog, CaptureLog);
    Util_Backtrace(4711);
    // Done before the first ASSERT, which leaves the test on failure and would otherwise keep
    // CaptureLog registered.
    Log_RegisterBasicFunctions(NULL, NULL);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Backtrace for bugNr=4711\n");
    EXPECT_EQ(lines[1].rfind("Backtrace[0] 0x", 0), 0u);
}

TEST(UtilDeathTest, ExitProcessAbruptlyUsesTheCode)
{
    // EXPECT_EXIT runs the call in a child process, so the test program itself survives the exit.
    EXPECT_EXIT(Util_ExitProcessAbruptly(3), testing::ExitedWithCode(3), "");
}
