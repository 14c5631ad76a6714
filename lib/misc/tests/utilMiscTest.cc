/*
 * Exercises line reading, timed descriptor transfers, the descriptor limit, path helpers and the
 * prime search against real files, pipes and child processes. StreamOf and Pipe supply the inputs,
 * and writer or reader threads control when data or room appears. Elapsed times are taken from a
 * steady clock, with lower bounds loosened by one timer grain. Tests that change the descriptor
 * limit run in a child and report through its exit code, because a lowered limit would otherwise
 * stay with the test process.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hostinfo.h"
#include "logCapture.h"
#include "testSupport.h"
#include "utilMisc.h"

using ombrix::test::TempDir;

namespace {

// A stream that reads the given bytes, with a buffer of bufferSize bytes when it is not 0
// (1: unbuffered), so that lines and line ends fall across the buffer's refills.
FILE *StreamOf(const std::string &bytes, size_t bufferSize = 0)
{
    FILE *f = tmpfile();
    // The bytes go in through the descriptor, not the stream, because setvbuf must come before any
    // other operation on the stream. The offset is then set back, since the descriptor and the
    // stream share it.
    EXPECT_EQ(write(fileno(f), bytes.data(), bytes.size()), (ssize_t)bytes.size());
    EXPECT_EQ(lseek(fileno(f), 0, SEEK_SET), 0);
    if (bufferSize != 0) {
        EXPECT_EQ(setvbuf(f, NULL, bufferSize == 1 ? _IONBF : _IOFBF, bufferSize), 0);
    }
    return f;
}

// Owns both ends of a pipe. A closed end is marked -1, so closing it early and again in the
// destructor cannot hit a descriptor number that has since been reused. It must not be copied, as
// both copies would close the same descriptors.
struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    void closeRead()
    {
        if (fds[0] >= 0) {
            close(fds[0]);
            fds[0] = -1;
        }
    }
    void closeWrite()
    {
        if (fds[1] >= 0) {
            close(fds[1]);
            fds[1] = -1;
        }
    }
};

// Deadlines count whole milliseconds of the system timer, so a wait may end up to one
// millisecond before the full timeout has passed.
const int64_t kTimerGrainMS = 1;

int64_t ElapsedMS(std::chrono::steady_clock::time_point since)
{
    // The cast truncates: 59.9 ms reads as 59, which is one more reason why lower bounds subtract
    // the timer grain.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

/*
 * Line reading.
 */

TEST(StdIO, ReadNextLineSplitsOnEveryLineEnd)
{
    // CR, LF and CRLF each end one line, so "a\r\r\n" is "a" and an empty line, while "a\n\rb" has
    // two ends. A line end at the very end of the data starts no further line. The text with a
    // zero byte is given an explicit length, because the literal alone would stop at the zero.
    struct {
        const char *name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {}},
        {"single newline", "\n", {""}},
        {"CR LF CRLF", "a\r\nb\rc", {"a", "b", "c"}},
        {"LF", "one\ntwo\n", {"one", "two"}},
        {"empty lines", "x\n\ny\n", {"x", "", "y"}},
        {"CR at the end", "a\r", {"a"}},
        {"CR then CRLF", "a\r\r\n", {"a", ""}},
        {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
        {"zero byte inside", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
        {"long line", std::string(5000, 'z') + "\nend", {std::string(5000, 'z'), "end"}},
        {"CRLF pairs in a row", "ab\r\ncd\r\n\r\ne", {"ab", "cd", "", "e"}},
        {"CR CR", "x\r\ry\r", {"x", "", "y"}},
        {"line of the first allocation's size",
         std::string(1024, 'w') + "\r\n" + std::string(1023, 'v') + "\r",
         {std::string(1024, 'w'), std::string(1023, 'v')}},
    };
    // The stream's default buffer, no buffer, and buffers that end inside lines and between
    // a CR and its LF.
    for (size_t bufferSize : {0, 1, 2, 3, 7}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(bufferSize));
            FILE *f = StreamOf(c.bytes, bufferSize);
            for (const auto &expected : c.lines) {
                char *line = nullptr;
                size_t count = 12345;
                ASSERT_EQ(StdIO_ReadNextLine(f, &line, 0, &count), StdIO_Success);
                // Built from the reported count, not from the terminator, so a zero byte inside
                // the line is compared as well. The terminator stands after the counted bytes.
                EXPECT_EQ(std::string(line, count), expected);
                EXPECT_EQ(line[count], '\0');
                free(line);
            }
            // Once all the lines are read, the call must report the end of the stream and leave
            // the pointer null. It also shows that the count output is optional.
            char *line = nullptr;
            EXPECT_EQ(StdIO_ReadNextLine(f, &line, 0, NULL), StdIO_EOF);
            EXPECT_EQ(line, nullptr);
            fclose(f);
        }
    }
}

// Characters pushed back into the stream and reads of it between lines are read in order.
TEST(StdIO, ReadNextLineSharesTheStreamWithOtherReads)
{
    FILE *f = StreamOf("first\rsecond\nthird\n");
    char *line = nullptr;
    ASSERT_EQ(StdIO_ReadNextLine(f, &line, 0, NULL), StdIO_Success);
    EXPECT_STREQ(line, "first");
    free(line);
    // After a CR the reader has to look at the next character to see whether an LF follows. Here
    // it is an "s", which must still be there for this getc.
    EXPECT_EQ(getc(f), 's');
    ASSERT_EQ(ungetc('S', f), 'S');
    ASSERT_EQ(StdIO_ReadNextLine(f, &line, 0, NULL), StdIO_Success);
    EXPECT_STREQ(line, "Second");
    free(line);
    // A pushed-back newline is an ordinary line end for the next call, so it yields an empty line
    // before "third".
    ASSERT_EQ(ungetc('\n', f), '\n');
    ASSERT_EQ(StdIO_ReadNextLine(f, &line, 0, NULL), StdIO_Success);
    EXPECT_STREQ(line, "");
    free(line);
    ASSERT_EQ(StdIO_ReadNextLine(f, &line, 0, NULL), StdIO_Success);
    EXPECT_STREQ(line, "third");
    free(line);
    EXPECT_EQ(StdIO_ReadNextLine(f, &line, 0, NULL), StdIO_EOF);
    fclose(f);
}

TEST(StdIO, ReadNextLineLimitIsTestedWhenTheBufferGrows)
{
    // The limit is not a strict maximum length: with a limit of 10, a line of 1023 characters
    // still passes, because it is tested only when more room is needed. A limit of 0 means none,
    // as the 3000-character row shows.
    struct {
        size_t lineLength;
        size_t limit;
        bool ok;
    } cases[] = {
        {100, 10, true},     // fits the first allocation
        {1023, 10, true},    // the line end is read within the first allocation
        {1024, 10, false},   // a full buffer grows before the line end is seen
        {1500, 10, false},   // must grow past the limit
        {1500, 1024, true},  // grows while within the limit
        {3000, 1500, false}, {3000, 0, true},
    };
    for (size_t bufferSize : {0, 5}) {
        for (const auto &c : cases) {
            FILE *f = StreamOf(std::string(c.lineLength, 'q') + "\nnext\n", bufferSize);
            char *line = nullptr;
            size_t count = 0;
            // Cleared first, so that E2BIG can come only from this call and not from an earlier
            // row.
            errno = 0;
            StdIO_Status status = StdIO_ReadNextLine(f, &line, c.limit, &count);
            if (c.ok) {
                ASSERT_EQ(status, StdIO_Success) << c.lineLength << "/" << c.limit;
                EXPECT_EQ(count, c.lineLength);
                free(line);
            } else {
                EXPECT_EQ(status, StdIO_Error) << c.lineLength << "/" << c.limit;
                EXPECT_EQ(errno, E2BIG);
            }
            fclose(f);
        }
    }
}

TEST(StdIO, ReadErrorsAreReported)
{
    TempDir dir;
    // The stream is open for writing only, so a read from it fails with EBADF, which must be told
    // apart from the end of the file.
    FILE *f = fopen(dir.write("w", "").c_str(), "w");
    ASSERT_NE(f, nullptr);
    char *line = nullptr;
    EXPECT_EQ(StdIO_ReadNextLine(f, &line, 0, NULL), StdIO_Error);
    EXPECT_EQ(errno, EBADF);
    fclose(f);
}

/*
 * Waiting and timed transfers.
 */

TEST(UtilFd, WaitReportsReadinessWithinTheTimeout)
{
    Pipe p;
    auto start = std::chrono::steady_clock::now();
    // The writer is open but has sent nothing, so the wait has to run its full 60 ms.
    EXPECT_FALSE(Util_WaitReadable(p.readEnd(), 60));
    EXPECT_GE(ElapsedMS(start), 60 - kTimerGrainMS);

    ASSERT_EQ(write(p.writeEnd(), "x", 1), 1);
    // A timeout of 0 checks once without waiting, and that is enough when data or room is already
    // there.
    EXPECT_TRUE(Util_WaitReadable(p.readEnd(), 0));
    EXPECT_TRUE(Util_WaitWritable(p.writeEnd(), 0));

    // A negative timeout fails at once, even on a ready descriptor.
    EXPECT_FALSE(Util_WaitReadable(p.readEnd(), -1));
    EXPECT_FALSE(UtilWaitForFd(p.writeEnd(), -1, TRUE));

    // A closed writer makes the reader ready (hang-up).
    char c;
    // The byte has to be taken out first; otherwise the check below would succeed on the leftover
    // data and not on the hang-up.
    ASSERT_EQ(read(p.readEnd(), &c, 1), 1);
    p.closeWrite();
    EXPECT_TRUE(Util_WaitReadable(p.readEnd(), 1000));
}

TEST(UtilFd, WaitFailsOnErrorsAndBadDescriptors)
{
    Pipe p;
    // Duplicating a descriptor and closing the copy gives a number that was valid a moment ago and
    // is no longer open.
    int closedFd = dup(p.readEnd());
    close(closedFd);
    EXPECT_FALSE(Util_WaitReadable(closedFd, 50));

    // Writing into a pipe without a reader is an error condition.
    p.closeRead();
    EXPECT_FALSE(Util_WaitWritable(p.writeEnd(), 50));
}

TEST(UtilFd, ReadWithTimeoutReportsShortReads)
{
    Pipe p;
    ASSERT_EQ(write(p.writeEnd(), "abcd", 4), 4);
    // With the writer closed, the read meets the end of the data after 4 of 10 bytes. It fails,
    // but the count still tells the caller how much of the buffer is filled.
    p.closeWrite();
    char buf[10];
    int bytesRead = -1;
    EXPECT_FALSE(Util_ReadWithTimeout(p.readEnd(), buf, 10, &bytesRead, 1000));
    EXPECT_EQ(bytesRead, 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST(UtilFd, ReadWithTimeoutCollectsPiecesBeforeTheDeadline)
{
    Pipe p;
    // The pieces have 3, 4 and 5 bytes, 12 in all, so the call has to gather several short reads
    // to fill the buffer.
    std::thread writer([&] {
        for (const char *piece : {"hel", "lo, ", "world"}) {
            Sleep(20);
            ASSERT_GT(write(p.writeEnd(), piece, strlen(piece)), 0);
        }
    });
    char buf[12];
    int bytesRead = 0;
    EXPECT_TRUE(Util_ReadWithTimeout(p.readEnd(), buf, 12, &bytesRead, 5000));
    writer.join();
    EXPECT_EQ(bytesRead, 12);
    EXPECT_EQ(std::string(buf, 12), "hello, world");
}

TEST(UtilFd, OneDeadlineCoversTheWholeRead)
{
    Pipe p;
    std::thread writer([&] {
        for (int i = 0; i < 10; i++) {
            ASSERT_EQ(write(p.writeEnd(), "x", 1), 1);
            Sleep(40);
        }
    });
    char buf[10];
    int bytesRead = 0;
    auto start = std::chrono::steady_clock::now();
    // Each piece comes well within 150 ms, but all of them take 400 ms.
    EXPECT_FALSE(Util_ReadWithTimeout(p.readEnd(), buf, 10, &bytesRead, 150));
    // Taken before the join, which waits for the writer to send all ten bytes and would add its
    // remaining time to the result.
    int64_t elapsed = ElapsedMS(start);
    // The writer must finish while the pipe still has its read end, since writing to a pipe
    // without a reader raises SIGPIPE.
    writer.join();
    EXPECT_GE(elapsed, 150 - kTimerGrainMS);
    EXPECT_GT(bytesRead, 0);
    EXPECT_LT(bytesRead, 10);  // a deadline per piece would have read all ten
}

TEST(UtilFd, TimedTransferArguments)
{
    Pipe p;
    ASSERT_EQ(write(p.writeEnd(), "data", 4), 4);
    char buf[4];
    int moved = -1;
    // A transfer of 0 bytes succeeds even when the deadline has already passed, while negative
    // sizes and expired deadlines fail. The calls are stored as closures over the pipe, the buffer
    // and the counter, so one loop can check reads and writes alike.
    struct {
        const char *name;
        std::function<bool()> call;
        bool ok;
    } cases[] = {
        {"read nothing", [&] { return Util_ReadWithTimeout(p.readEnd(), buf, 0, &moved, -1); },
         true},
        {"read negative size",
         [&] { return Util_ReadWithTimeout(p.readEnd(), buf, -1, &moved, 100); }, false},
        {"read past deadline",
         [&] { return Util_ReadWithTimeout(p.readEnd(), buf, 4, &moved, -1); }, false},
        {"write nothing", [&] { return Util_WriteWithTimeout(p.writeEnd(), buf, 0, &moved, -1); },
         true},
        {"write negative length",
         [&] { return Util_WriteWithTimeout(p.writeEnd(), buf, -1, &moved, 100); }, false},
        {"write past deadline",
         [&] { return Util_WriteWithTimeout(p.writeEnd(), "x", 1, &moved, -1); }, false},
    };
    for (const auto &c : cases) {
        // Reset to -1 so that the 0 expected below must have been written by the call itself, on
        // refused calls too.
        moved = -1;
        EXPECT_EQ(c.call(), c.ok) << c.name;
        EXPECT_EQ(moved, 0) << c.name;
    }
    // Nothing was consumed by the refused calls.
    EXPECT_TRUE(Util_ReadWithTimeout(p.readEnd(), buf, 4, &moved, 100));
    EXPECT_EQ(std::string(buf, 4), "data");
}

TEST(UtilFd, WriteWithTimeoutWaitsForRoom)
{
    Pipe p;
    // Without this the loop below would block on the full pipe instead of ending with EAGAIN.
    ASSERT_TRUE(Util_MakeNonBlocking(p.writeEnd()));
    std::string chunk(65536, 'f');
    size_t filled = 0;
    ssize_t n;
    while ((n = write(p.writeEnd(), chunk.data(), chunk.size())) > 0) {
        // Writes may be partial, so the real amounts are added up; the reader needs the exact
        // total later.
        filled += n;
    }
    ASSERT_EQ(errno, EAGAIN);

    auto start = std::chrono::steady_clock::now();
    // Not even one byte fits, so the call must wait out its 80 ms. A null count output is
    // accepted.
    EXPECT_FALSE(Util_WriteWithTimeout(p.writeEnd(), "x", 1, NULL, 80));
    EXPECT_GE(ElapsedMS(start), 80 - kTimerGrainMS);

    // A reader that drains the pipe lets a large write through.
    std::string payload(200000, 'p');
    std::thread reader([&] {
        std::vector<char> buf(65536);
        size_t total = 0;
        // The writing end stays open, so no end of file will come. The reader stops by count
        // instead, after the filler and the 200000 bytes of payload.
        while (total < filled + payload.size()) {
            ssize_t got = read(p.readEnd(), buf.data(), buf.size());
            if (got <= 0) {
                break;
            }
            total += got;
        }
    });
    int written = 0;
    EXPECT_TRUE(
        Util_WriteWithTimeout(p.writeEnd(), payload.data(), (int)payload.size(), &written, 5000));
    EXPECT_EQ(written, (int)payload.size());
    reader.join();
}

TEST(UtilFd, MakeNonBlocking)
{
    Pipe p;
    ASSERT_TRUE(Util_MakeNonBlocking(p.readEnd()));
    EXPECT_NE(fcntl(p.readEnd(), F_GETFL) & O_NONBLOCK, 0);
    char c;
    // The pipe is empty with its writer open. A blocking read would hang here; the non-blocking
    // one returns at once with EAGAIN.
    EXPECT_EQ(read(p.readEnd(), &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_FALSE(Util_MakeNonBlocking(-1));
}

/*
 * Descriptor limit.
 */

namespace {

// Whether a child that lowered its hard descriptor limit may raise it again (the super
// user with the right to change resource limits).
bool MayRaiseHardLimit()
{
    // Done in a child because a process that cannot raise its hard limit again would be stuck with
    // the lowered one. The child exits with 0 only if both steps succeed: down to 4096, then up to
    // 8192.
    int status = ombrix::test::RunInChild([] {
        struct rlimit lower = {1024, 4096};
        struct rlimit raise = {8192, 8192};
        return setrlimit(RLIMIT_NOFILE, &lower) == 0 && setrlimit(RLIMIT_NOFILE, &raise) == 0 ? 0
                                                                                              : 1;
    });
    // The exit code has a meaning only if the child exited normally, so that is checked first.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(UtilFd, BumpNoFds)
{
    struct rlimit current;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &current), 0);
    const rlim_t hard = current.rlim_max;
    // The first row sets the soft limit to 10240, which is impossible under a lower hard limit.
    if (hard < 10240) {
        GTEST_SKIP() << "hard descriptor limit below 10240";
    }
    const bool mayRaise = MayRaiseHardLimit();
    // The goal is 8192 descriptors, and a higher soft limit is left alone. If the hard limit is
    // below the goal, the result depends on the right to raise it: 1024 under 4096 ends at 8192
    // with that right and at 4096 without it. The flag unprivileged picks the runner that gives
    // the right up.
    struct {
        const char *name;
        bool unprivileged;
        rlim_t soft, hard;
        rlim_t expectedSoft, expectedHard;
    } cases[] = {
        {"already enough", false, 10240, hard, 10240, hard},
        {"soft limit raised", false, 1024, hard, 8192, hard},
        // Without the right to raise it, the hard limit is the best there is.
        {"hard limit too low", false, 1024, 4096, mayRaise ? 8192u : 4096u,
         mayRaise ? 8192u : 4096u},
        {"without privileges up to the hard limit", true, 1024, 4096, 4096, 4096},
        {"without privileges below the hard limit", true, 256, hard, 8192, hard},
    };
    for (const auto &c : cases) {
        // Runs in the child, where a distinct exit code names the step that failed: 10 for setting
        // the start limits, 11 for the call itself, 12 for the reported values or reading the
        // limits back, 13 for the resulting limits.
        auto body = [&c] {
            struct rlimit lim = {c.soft, c.hard};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
                return 10;
            }
            uint32 cur = 0;
            uint32 wanted = 0;
            if (Util_BumpNoFds(&cur, &wanted) != 0) {
                return 11;
            }
            // The first output is the soft limit from before the call; the second is the goal of
            // 8192, even where only 4096 can be reached. The last test also refreshes lim, which
            // the return below compares.
            if (cur != c.soft || wanted != 8192 || getrlimit(RLIMIT_NOFILE, &lim) != 0) {
                return 12;
            }
            return lim.rlim_cur == c.expectedSoft && lim.rlim_max == c.expectedHard ? 0 : 13;
        };
        int status =
            c.unprivileged ? ombrix::test::RunUnprivileged(body) : ombrix::test::RunInChild(body);
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
    }
}

TEST(UtilFd, BumpNoFdsAcceptsNullOutputs)
{
    int status = ombrix::test::RunInChild([] { return Util_BumpNoFds(NULL, NULL); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

/*
 * Paths, primes and threads.
 */

TEST(UtilPath, CanonicalPathResolvesLinksAndRelativeParts)
{
    TempDir dir;
    std::string real = dir.write("real/file", "x");
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(dir.file("real").c_str(), link.c_str()), 0);
    // The temporary directory may itself lie behind a link, so the expected path comes from
    // realpath and not from the name the test created.
    char *expected = realpath(real.c_str(), nullptr);

    // The link is followed before "..", so the path goes to the real directory, up to its parent,
    // and down again to the same file.
    Unicode canonical = Util_GetCanonicalPath((link + "/../real/./file").c_str());
    ASSERT_NE(canonical, nullptr);
    EXPECT_STREQ(canonical, expected);
    free(canonical);
    free(expected);
    // Resolving needs an existing file, so a missing one gives NULL instead of a tidied path.
    EXPECT_EQ(Util_GetCanonicalPath(dir.file("missing").c_str()), nullptr);
}

TEST(UtilPath, CanonicalPathsAreIdenticalOnlyByteForByte)
{
    struct {
        const char *a;
        const char *b;
        bool identical;
    } cases[] = {
        {"/vm/One.rux", "/vm/One.rux", true},
        {"/vm/One.rux", "/vm/one.rux", false},  // different files on this host
        {"/vm/a", "/vm/ab", false},
        {"", "", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Util_CanonicalPathsIdentical(c.a, c.b), c.identical) << c.a << " " << c.b;
    }
}

TEST(UtilPath, AbsolutePaths)
{
    struct {
        const char *path;
        bool absolute;
    } cases[] = {{NULL, false},  {"", false}, {"rel/a", false},
                 {"./a", false}, {"/", true}, {"/a/b", true}};
    for (const auto &c : cases) {
        // Streaming a null char pointer is undefined, so the message replaces it with a word.
        EXPECT_EQ(Util_IsAbsolutePath(c.path), c.absolute) << (c.path ? c.path : "NULL");
    }
}

namespace {

// Plain trial division, slow but simple enough to judge the function under test. The 64-bit type
// matters near 2^32: for 4294967291 the loop ends at d = 65536, whose square of 4294967296 would
// wrap to 0 in 32 bits.
bool IsPrime(uint64_t n)
{
    if (n < 2) {
        return false;
    }
    for (uint64_t d = 2; d * d <= n; d++) {
        if (n % d == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(UtilPrime, SmallestPrimeNotBelow)
{
    // 4293001441 is 65521 squared, so it is exposed as composite only by a search that tries
    // divisors up to 65521. 4294967291 is the largest prime that fits in 32 bits, and numbers that
    // are prime themselves are returned as they are.
    struct {
        uint32 n;
        uint32 prime;
    } cases[] = {
        {0, 2},
        {1, 2},
        {2, 2},
        {3, 3},
        {4, 5},
        {8, 11},
        {9, 11},
        {25, 29},
        {65521, 65521},
        {65522, 65537},
        {4293001441u, 4293001469u},
        {4294967279u, 4294967279u},
        {4294967280u, 4294967291u},
        {4294967291u, 4294967291u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Util_GetPrime(c.n), c.prime) << c.n;
    }
    // Every answer in ranges around the edges is the next prime.
    for (uint64_t start : {0ull, 1000ull, 4293001000ull, 4294967000ull}) {
        // The last range ends at 4294967279, below the largest 32-bit prime, so each number tested
        // has an answer.
        for (uint64_t n = start; n < start + 280; n++) {
            uint64_t expected = n;
            // The second condition ends the loop at once for 0 and 1; their answer of 2 is
            // supplied in the comparison below.
            while (!IsPrime(expected) && expected >= 2) {
                expected++;
            }
            EXPECT_EQ(Util_GetPrime((uint32)n), n < 2 ? 2 : expected) << n;
        }
    }
}

TEST(UtilPrimeDeathTest, AboveTheLargestPrimeIsAnInternalError)
{
    // One above the largest 32-bit prime there is no answer to return, so the call must end the
    // process, which the death check observes in a child.
    EXPECT_DEATH(Util_GetPrime(4294967292u), "NOT_IMPLEMENTED");
}
