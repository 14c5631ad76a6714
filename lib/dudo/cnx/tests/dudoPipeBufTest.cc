/*
 * Tests the buffer that turns tokens into pipe bytes and back: each token is its length in hex, a
 * space and its bytes, and a NUL ends the message. An outgoing buffer is filled by WriteStr and
 * WriteEnd, while an incoming one is fed by Receive in chunks and emptied by ReadStr or
 * AllocReadStr. Receive gives DUDO_S_OK once it completes a message and DUDO_S_FALSE until then; a
 * read gives DUDO_S_FALSE when it took the last token and no whole message is left. The tests also
 * cover malformed input, size caps, how the storage grows and shrinks, and the same framing
 * through zlib.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dudoPipeBuf.h"
#include "logCapture.h"
#include "testPools.h"

namespace {

using ombrix::test::LogCapture;

struct BufDeleter {
    void operator()(DudoPipeBuf *buf) const { DudoPipeBuf_Free(buf); }
};
using BufPtr = std::unique_ptr<DudoPipeBuf, BufDeleter>;

BufPtr Outgoing(bool zlib = false)
{
    return BufPtr(DudoPipeBuf_Alloc(TRUE, zlib));
}

BufPtr Incoming(bool zlib = false)
{
    return BufPtr(DudoPipeBuf_Alloc(FALSE, zlib));
}

std::string Contents(DudoPipeBuf *buf)
{
    // Built from pointer and length, so NUL bytes are kept, and nothing is consumed.
    return std::string((const char *)DudoPipeBuf_ReadPtr(buf), DudoPipeBuf_Unread(buf));
}

DudoRet Receive(DudoPipeBuf *buf, const std::string &bytes)
{
    return DudoPipeBuf_Receive(buf, bytes.data(), bytes.size());
}

// One token read into a 1 KiB buffer; the result and the text.
std::pair<DudoRet, std::string> Read(DudoPipeBuf *buf)
{
    // If a read left the buffer alone this text would come back, so an expected empty string
    // proves that the token was written.
    char dest[1024] = "untouched";
    DudoRet ret = DudoPipeBuf_ReadStr(buf, dest, sizeof dest);
    return {ret, dest};
}

MemPool DefaultPool()
{
    MemPool pool;
    // Strings from this pool are malloc blocks, which is why the tests release them with free.
    MemPool_InitMalloc(&pool);
    return pool;
}

TEST(DudoPipeBuf, TokensAreFramedByteExactly)
{
    const std::string bigToken(300, 'x');
    // The length is lower-case hex without padding: 300 bytes give 12c. NULL and the empty string
    // are framed alike, so a reader cannot tell them apart.
    struct {
        const char *str;
        std::string bytes;
    } cases[] = {
        {"abc", "3 abc"},
        {"", "0 "},
        {NULL, "0 "},
        {bigToken.c_str(), "12c " + bigToken},
    };
    for (const auto &c : cases) {
        BufPtr out = Outgoing();
        EXPECT_TRUE(DudoPipeBuf_IsEmpty(out.get()));
        EXPECT_EQ(DudoPipeBuf_WriteStr(out.get(), c.str), DUDO_S_OK);
        EXPECT_EQ(Contents(out.get()), c.bytes);
        EXPECT_FALSE(DudoPipeBuf_IsEmpty(out.get()));
    }

    BufPtr out = Outgoing();
    EXPECT_EQ(DudoPipeBuf_WriteStr(out.get(), "ab"), DUDO_S_OK);
    EXPECT_EQ(DudoPipeBuf_WriteStr(out.get(), NULL), DUDO_S_OK);
    EXPECT_EQ(DudoPipeBuf_WriteEnd(out.get()), DUDO_S_OK);
    // Four bytes for ab, two for the empty token and one NUL make 7. The explicit length keeps the
    // final NUL in the expected string.
    EXPECT_EQ(Contents(out.get()), std::string("2 ab0 \0", 7));
    EXPECT_EQ(out->pending, 7u);
    // The range 0, 0 marks all bytes as taken, which is how the tests empty an outgoing buffer.
    EXPECT_TRUE(DudoPipeBuf_SetRange(out.get(), 0, 0));
    EXPECT_TRUE(DudoPipeBuf_IsEmpty(out.get()));
}

TEST(DudoPipeBuf, ReadsTokensMessageByMessage)
{
    BufPtr in = Incoming();
    EXPECT_EQ(Receive(in.get(), std::string("3 abc0 \0", 8)), DUDO_S_OK);
    EXPECT_EQ(Read(in.get()), std::make_pair(DudoRet(DUDO_S_OK), std::string("abc")));
    EXPECT_EQ(Read(in.get()), std::make_pair(DudoRet(DUDO_S_FALSE), std::string("")));
    // Reading the last token also consumes the message's NUL, so no byte is left over.
    EXPECT_EQ(DudoPipeBuf_Unread(in.get()), 0u);

    // A second whole message behind the first keeps the result at 0.
    EXPECT_EQ(Receive(in.get(), std::string("1 a\0"
                                            "1 b\0"
                                            "1 c",
                                            11)),
              DUDO_S_OK);
    EXPECT_EQ(Read(in.get()), std::make_pair(DudoRet(DUDO_S_OK), std::string("a")));
    EXPECT_EQ(Read(in.get()), std::make_pair(DudoRet(DUDO_S_FALSE), std::string("b")));
    // The third message has no NUL yet, so it does not count as whole and its bytes stay for a
    // later Receive.
    EXPECT_EQ(Contents(in.get()), "1 c");
}

TEST(DudoPipeBuf, ReceivesAcrossChunkBoundaries)
{
    const std::string message("5 hello3 abc\0", 13);
    // Every chunk size from 1 to 13 is tried, so each cut falls somewhere in a header, a token or
    // just before the NUL.
    for (size_t chunk = 1; chunk <= message.size(); chunk++) {
        BufPtr in = Incoming();
        for (size_t at = 0; at < message.size(); at += chunk) {
            std::string piece = message.substr(at, chunk);
            bool last = at + chunk >= message.size();
            // The NUL is the 13th and last byte, so only the final piece can complete the message.
            EXPECT_EQ(Receive(in.get(), piece), last ? DUDO_S_OK : DUDO_S_FALSE) << chunk;
        }
        EXPECT_EQ(Read(in.get()).second, "hello");
        EXPECT_EQ(Read(in.get()), std::make_pair(DudoRet(DUDO_S_FALSE), std::string("abc")));
    }
}

TEST(DudoPipeBuf, TooSmallABufferConsumesNothing)
{
    BufPtr in = Incoming();
    std::string token(300, 't');
    ASSERT_EQ(Receive(in.get(), "12c " + token + std::string(1, '\0')), DUDO_S_OK);
    char small[256];
    EXPECT_EQ(DudoPipeBuf_ReadStr(in.get(), small, sizeof small), DUDO_E_BUFFER_TOO_SMALL);
    // The token fits in 300 bytes but its terminating NUL does not, so at least 301 are needed.
    char exact[300];
    EXPECT_EQ(DudoPipeBuf_ReadStr(in.get(), exact, sizeof exact), DUDO_E_BUFFER_TOO_SMALL);
    char large[512];
    // Getting the full token here shows that the two refused reads left it in place.
    EXPECT_EQ(DudoPipeBuf_ReadStr(in.get(), large, sizeof large), DUDO_S_FALSE);
    EXPECT_EQ(std::string(large), token);
}

TEST(DudoPipeBuf, AllocReadStrUsesThePool)
{
    BufPtr in = Incoming();
    ASSERT_EQ(Receive(in.get(), std::string("3 abc0 2 xy\0", 12)), DUDO_S_OK);
    MemPool pool = DefaultPool();
    char *str = NULL;
    EXPECT_EQ(DudoPipeBuf_AllocReadStr(in.get(), &pool, &str), DUDO_S_OK);
    EXPECT_STREQ(str, "abc");
    free(str);
    str = (char *)"stale";
    EXPECT_EQ(DudoPipeBuf_AllocReadStr(in.get(), &pool, &str), DUDO_S_OK);
    // AllocReadStr hands back an empty token as NULL, not as an empty string, so callers must
    // expect that.
    EXPECT_EQ(str, nullptr);

    MemPool failing = FailingPool::Make(0);
    // The failed allocation consumes nothing: the same token is read by the next call with a
    // working pool.
    EXPECT_EQ(DudoPipeBuf_AllocReadStr(in.get(), &failing, &str), DUDO_E_NO_MEMORY);
    EXPECT_EQ(DudoPipeBuf_AllocReadStr(in.get(), &pool, &str), DUDO_S_FALSE);
    EXPECT_STREQ(str, "xy");
    free(str);
}

TEST(DudoPipeBuf, ATokenStopsAtANulInsideIt)
{
    BufPtr in = Incoming();
    ASSERT_EQ(Receive(in.get(), std::string("3 a\0c1 d\0", 9)), DUDO_S_OK);
    // The header's length still decides how much is consumed: 3 bytes are skipped though only a is
    // kept, so the next read starts at the header of d. The NUL inside the token does not end the
    // message.
    EXPECT_EQ(Read(in.get()), std::make_pair(DudoRet(DUDO_S_OK), std::string("a")));
    EXPECT_EQ(Read(in.get()), std::make_pair(DudoRet(DUDO_S_FALSE), std::string("d")));
}

// Every token length around the short-copy sizes, framed and read back, with and without a NUL
// at each position: the copy keeps the bytes before the first NUL and zeroes the rest.
TEST(DudoPipeBuf, TokensOfEveryShortLengthRoundTrip)
{
    for (size_t length = 0; length <= 40; length++) {
        std::string token;
        for (size_t i = 0; i < length; i++) {
            // Cycling letters make a byte copied from the wrong position visible.
            token += (char)('a' + i % 26);
        }
        BufPtr out = Outgoing();
        ASSERT_EQ(DudoPipeBuf_WriteStr(out.get(), token.c_str()), DUDO_S_OK);
        char header[16];
        snprintf(header, sizeof header, "%zx ", length);
        EXPECT_EQ(Contents(out.get()), header + token) << length;

        for (size_t nulAt = 0; nulAt <= length; nulAt++) {
            std::string bytes = token;
            // When nulAt equals the length, the token is left without an inner NUL.
            if (nulAt < length) {
                bytes[nulAt] = '\0';
            }
            BufPtr in = Incoming();
            // The token z behind it keeps the first read at DUDO_S_OK. Its non-zero bytes would
            // also show up in dest if the copy ran past the token.
            ASSERT_EQ(Receive(in.get(), header + bytes + "1 z" + std::string(1, '\0')), DUDO_S_OK);
            // Exactly the smallest accepted size, filled with X so that a byte the read does not
            // write is noticed.
            std::vector<char> dest(length + 1, 'X');
            EXPECT_EQ(DudoPipeBuf_ReadStr(in.get(), dest.data(), dest.size()), DUDO_S_OK);
            // For length 3 with the NUL at 1, this expects a followed by three NULs, 4 bytes in
            // all.
            EXPECT_EQ(std::string(dest.data(), dest.size()),
                      token.substr(0, nulAt) + std::string(length + 1 - nulAt, '\0'))
                << length << " " << nulAt;
        }
    }
}

// A token whose NUL is the last readable byte before an unmapped page is framed like any
// other: reading the string never crosses into the next page.
TEST(DudoPipeBuf, TokensEndingAtAPageBoundary)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char *pages =
        (char *)mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    // With access removed from the second page, a read that goes one byte too far faults instead
    // of passing unnoticed.
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    for (size_t length = 0; length <= 40; length++) {
        // Puts the terminating NUL at offset page - 1 for every length, right against the
        // protected page.
        char *str = pages + page - length - 1;
        memset(str, 'p', length);
        str[length] = '\0';
        BufPtr out = Outgoing();
        ASSERT_EQ(DudoPipeBuf_WriteStr(out.get(), str), DUDO_S_OK);
        char header[16];
        snprintf(header, sizeof header, "%zx ", length);
        EXPECT_EQ(Contents(out.get()), header + std::string(length, 'p')) << length;
    }
    munmap(pages, 2 * page);
}

// A header may be padded with leading zeros up to 31 digits and either case.
TEST(DudoPipeBuf, HeaderDigits)
{
    // The limit counts digits, not value: 30 zeros and a 3 make 31 digits and pass, 31 zeros and a
    // 3 make 32 and fail.
    struct {
        std::string header;
        bool accepted;
    } cases[] = {
        {"3 ", true},
        {std::string(30, '0') + "3 ", true},
        {std::string(31, '0') + "3 ", false},
        {"0003 ", true},
        {"1A ", true},
        {"1a ", true},
        {"3g ", false},
    };
    for (const auto &c : cases) {
        // strtoul stops at the first character that is not a hex digit, so 3g gives 3 and 1A gives
        // 26. That sizes the token for the refused headers too.
        size_t length = strtoul(c.header.c_str(), NULL, 16);
        BufPtr in = Incoming();
        // Receive takes even the bad headers, because it looks for the end of a message and leaves
        // header checks to the read.
        ASSERT_EQ(Receive(in.get(), c.header + std::string(length, 'q') + std::string(1, '\0')),
                  DUDO_S_OK);
        LogCapture log;
        auto [ret, text] = Read(in.get());
        EXPECT_EQ(ret, c.accepted ? DUDO_S_FALSE : DUDO_E_PIPE_READ_FAILED) << c.header;
        if (c.accepted) {
            EXPECT_EQ(text, std::string(length, 'q'));
        }
    }
}

// Malformed headers and overrunning tokens fail both readers before anything is allocated
// or consumed.
TEST(DudoPipeBuf, MalformedTokensAreRefused)
{
    // parseWarning separates headers that do not parse from good headers whose token does not fit
    // the bytes held. In the last case the length 4 swallows a, b, c and the NUL, leaving no
    // terminator, and that fails without a log line.
    struct {
        std::string bytes;
        bool parseWarning;
    } cases[] = {
        {std::string("zz abc\0", 7), true},
        {std::string("3abc\0", 5), true},
        {std::string(" \0", 2), true},
        {std::string("\0", 1), true},
        {std::string("-1 \0", 4), true},
        {std::string("-5 abcdef\0", 10), true},
        {std::string("-80000000 a\0", 12), true},
        {std::string("ffffffffffffffffffff a\0", 23), true},
        {std::string(" 3 abc\0", 7), true},  // only digits before the space
        {std::string("+3 abc\0", 7), true},
        {std::string("0x3 abc\0", 8), true},
        {std::string("-0 \0", 4), true},
        {std::string("3\0 abc\0", 7), true},
        {std::string("4000001 a\0", 10), true},  // above the token cap
        {std::string("7fffffff a\0", 11), true},
        {std::string("ff ") + std::string(255, 'a'), false},
        {std::string("ff ") + std::string(200, 'a') + std::string(1, '\0'), false},
        {std::string("3 abc", 5), false},  // no NUL after the token
        {std::string("4 abc\0", 6), false},
    };
    // This pool refuses the first allocation, so an attempt would end in DUDO_E_NO_MEMORY. Getting
    // DUDO_E_PIPE_READ_FAILED shows that the length was checked first.
    MemPool counting = FailingPool::Make(0);
    for (const auto &c : cases) {
        for (bool alloc : {false, true}) {
            BufPtr in = Incoming();
            // The result varies by case, since some inputs never complete a message, so it is left
            // out of the check.
            DudoPipeBuf_Receive(in.get(), c.bytes.data(), c.bytes.size());
            LogCapture log;
            DudoRet ret;
            if (alloc) {
                char *str = (char *)"stale";
                ret = DudoPipeBuf_AllocReadStr(in.get(), &counting, &str);
                // The output pointer is cleared on failure too, so a caller is not left with an
                // old value.
                EXPECT_EQ(str, nullptr);
            } else {
                char dest[1024];
                ret = DudoPipeBuf_ReadStr(in.get(), dest, sizeof dest);
            }
            EXPECT_EQ(ret, DUDO_E_PIPE_READ_FAILED) << c.bytes;
            EXPECT_EQ(FailingPool::allocationsLeft, 0) << c.bytes;
            EXPECT_EQ(Contents(in.get()), c.bytes);
            // The message carries the name of the reader that was called, so the two variants
            // expect different text.
            const char *warning = alloc ? "DudoPipeBuf_AllocReadStr: Couldn't parse the string\n"
                                        : "DudoPipeBuf_ReadStr: Couldn't parse the string\n";
            EXPECT_EQ(log.text(), c.parseWarning ? warning : "") << c.bytes;
        }
    }
}

TEST(DudoPipeBuf, CapacityPolicy)
{
    // Capacity doubles from a floor of 1024 to the first size that holds the need, so 1024 stays
    // at 1024 while 1025 takes 2048.
    struct {
        size_t need;
        uint32 capacity;
    } cases[] = {
        {0, 1024},       {1, 1024},       {1024, 1024},     {1025, 2048},     {1500, 2048},
        {2048, 2048},    {2049, 4096},    {40000, 65536},   {65535, 65536},   {65536, 65536},
        {65537, 131072}, {70000, 131072}, {131072, 131072}, {200000, 262144},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DudoPipeBufCapacity(c.need), c.capacity) << c.need;
    }

    BufPtr out = Outgoing();
    EXPECT_EQ(out->capacity, 1024u);
    std::string bytes(1500, 'b');
    EXPECT_EQ(DudoPipeBuf_Write(out.get(), bytes.data(), bytes.size(), FALSE), DUDO_S_OK);
    EXPECT_EQ(out->capacity, 2048u);
    std::string more(70000 - 1500, 'c');
    EXPECT_EQ(DudoPipeBuf_Write(out.get(), more.data(), more.size(), FALSE), DUDO_S_OK);
    // The two writes add up to 70000 bytes, past 65536, so the next doubling applies.
    EXPECT_EQ(out->capacity, 131072u);
    EXPECT_TRUE(DudoPipeBuf_SetRange(out.get(), 0, 0));
    EXPECT_EQ(out->capacity, 1024u);

    // A received chunk always leaves room for one more byte.
    BufPtr in = Incoming();
    EXPECT_EQ(Receive(in.get(), std::string(1024, 'a')), DUDO_S_FALSE);
    // 1024 bytes would just fit, but the spare byte raises the need to 1025 and so the capacity to
    // 2048.
    EXPECT_EQ(in->capacity, 2048u);
}

// Capacity follows the policy both ways, but the block behind it is kept across messages up
// to 4 MiB, so a connection of medium messages does not reallocate for each; a larger block
// is given back when the buffer empties.
TEST(DudoPipeBuf, EmptiedBufferKeepsAModerateBlock)
{
    // By the capacity policy, 4 MiB less 4096 bytes rounds up to a 4 MiB block, which is kept,
    // while 65536 bytes over needs 8 MiB, which is not.
    struct {
        size_t message;
        bool kept;
    } cases[] = {{70000, true}, {(4u << 20) - 4096, true}, {(4u << 20) + 65536, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        BufPtr out = Outgoing();
        std::string bytes(c.message, 'm');
        ASSERT_EQ(DudoPipeBuf_Write(out.get(), bytes.data(), bytes.size(), FALSE), DUDO_S_OK);
        uint32 grown = out->allocated;
        // capacity is the size the policy asks for and allocated the block really held, so
        // allocated may be larger but never smaller.
        EXPECT_GE(grown, out->capacity);
        EXPECT_TRUE(DudoPipeBuf_SetRange(out.get(), 0, 0));
        EXPECT_EQ(out->capacity, 1024u);
        EXPECT_EQ(out->allocated, c.kept ? grown : 1024u);

        // The next message of the same size needs no new block and reads back whole.
        const uint8 *block = out->data;
        std::string again(c.message, 'n');
        ASSERT_EQ(DudoPipeBuf_Write(out.get(), again.data(), again.size(), FALSE), DUDO_S_OK);
        // After a block was given back the new one may lie at another address, so the pointer is
        // compared only for kept blocks.
        if (c.kept) {
            EXPECT_EQ(out->data, block);
        }
        EXPECT_EQ(std::string((const char *)DudoPipeBuf_ReadPtr(out.get()),
                              DudoPipeBuf_Unread(out.get())),
                  again);
    }
}

TEST(DudoPipeBuf, AnUnfinishedMessageIsCapped)
{
    BufPtr in = Incoming();
    std::vector<char> bytes(DUDO_PIPE_MAX_MESSAGE, 'a');
    // With no NUL among them, these bytes fill the cap without completing a message; the next
    // single byte is the one refused.
    EXPECT_EQ(DudoPipeBuf_Receive(in.get(), bytes.data(), bytes.size()), DUDO_S_FALSE);
    LogCapture log;
    EXPECT_EQ(Receive(in.get(), "a"), DUDO_E_PIPE_READ_FAILED);
    EXPECT_TRUE(log.contains("DudoPipeBuf_Receive: a message passed 67108864 bytes\n"));

    // A message of exactly the cap is taken, terminator and all.
    BufPtr whole = Incoming();
    std::string header = "3fffff7 ";  // the token fills the cap with its header and the NUL
    // The letters already in the vector serve as the token. 3fffff7 is 67108855, and with 8 header
    // bytes and the NUL it comes to 67108864, exactly the cap.
    memcpy(bytes.data(), header.data(), header.size());
    bytes.back() = '\0';
    EXPECT_EQ(DudoPipeBuf_Receive(whole.get(), bytes.data(), bytes.size()), DUDO_S_OK);
    MemPool pool = DefaultPool();
    char *str = NULL;
    EXPECT_EQ(DudoPipeBuf_AllocReadStr(whole.get(), &pool, &str), DUDO_S_FALSE);
    EXPECT_EQ(strlen(str), DUDO_PIPE_MAX_MESSAGE - header.size() - 1);
    free(str);
}

TEST(DudoPipeBuf, OutgoingTokensAndMessagesAreCapped)
{
    std::string tooLong(DUDO_PIPE_MAX_TOKEN + 1, 'x');
    BufPtr out = Outgoing();
    EXPECT_EQ(DudoPipeBuf_WriteStr(out.get(), tooLong.c_str()), DUDO_E_PIPE_WRITE_FAILED);
    // The token is refused before its header is written, so the buffer does not hold half a frame.
    EXPECT_TRUE(DudoPipeBuf_IsEmpty(out.get()));

    std::string half(DUDO_PIPE_MAX_MESSAGE / 2, 'h');
    EXPECT_EQ(DudoPipeBuf_WriteStr(out.get(), half.c_str()), DUDO_S_OK);
    // Each half is 33554432 bytes plus an 8-byte header. One fits, but two need 67108880, which is
    // over the cap.
    EXPECT_EQ(DudoPipeBuf_WriteStr(out.get(), half.c_str()), DUDO_E_PIPE_WRITE_FAILED);
}

// Moves an outgoing buffer's bytes into an incoming one in chunks of the given size; the
// results of the receives.
std::vector<DudoRet> Transfer(DudoPipeBuf *out, DudoPipeBuf *in, size_t chunk)
{
    std::vector<DudoRet> results;
    // Copied out first, because the next line empties the outgoing buffer and its storage may be
    // replaced.
    std::string bytes = Contents(out);
    EXPECT_TRUE(DudoPipeBuf_SetRange(out, 0, 0));
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        std::string piece = bytes.substr(at, chunk);
        results.push_back(DudoPipeBuf_Receive(in, piece.data(), piece.size()));
    }
    return results;
}

TEST(DudoPipeBuf, CompressedBuffersRoundTrip)
{
    // One pair serves all the sizes in turn, so each message must leave both ends ready for the
    // next.
    BufPtr out = Outgoing(true);
    BufPtr in = Incoming(true);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    MemPool pool = DefaultPool();

    // Token sizes around the buffer capacities and one-byte chunks, so that the compressor and
    // decompressor also meet an output room that runs out exactly with no input left.
    std::string repetitive(200000, 'r');
    for (size_t size : {0, 1, 100, 1000, 1023, 1024, 1025, 4000, 65536, 200000}) {
        std::string token;
        for (size_t i = 0; token.size() < size; i++) {
            // Gives digits with little repetition, starting 0, 7919, 5831, so this token
            // compresses far less than the run of r behind it.
            token += std::to_string(i * 7919 % 10007);
        }
        token.resize(size);
        ASSERT_EQ(DudoPipeBuf_WriteStr(out.get(), token.c_str()), DUDO_S_OK);
        ASSERT_EQ(DudoPipeBuf_WriteStr(out.get(), repetitive.c_str()), DUDO_S_OK);
        ASSERT_EQ(DudoPipeBuf_WriteEnd(out.get()), DUDO_S_OK);
        // Uncompressed, the second token alone would add 200000 bytes, so staying within 2000 of
        // the first one's size proves that compression took place.
        EXPECT_LT(DudoPipeBuf_Unread(out.get()), token.size() + 2000);

        // Odd sizes go over one byte at a time and even ones in pieces of 97.
        std::vector<DudoRet> results = Transfer(out.get(), in.get(), size % 2 ? 1 : 97);
        // One receive completes the message; with one-byte chunks the flush marker behind it
        // adds nothing.
        EXPECT_EQ(std::count(results.begin(), results.end(), DUDO_S_OK), 1) << size;
        // Together with the check above, this means every result was one of the two success codes
        // and no receive failed.
        EXPECT_EQ(std::count(results.begin(), results.end(), DUDO_S_FALSE) + 1,
                  (long)results.size());

        char *str = NULL;
        ASSERT_EQ(DudoPipeBuf_AllocReadStr(in.get(), &pool, &str), DUDO_S_OK) << size;
        // The size 0 token arrives as NULL, and constructing a string from NULL is not allowed, so
        // it is mapped to an empty one.
        EXPECT_EQ(str == NULL ? std::string() : std::string(str), token);
        free(str);
        ASSERT_EQ(DudoPipeBuf_AllocReadStr(in.get(), &pool, &str), DUDO_S_FALSE);
        EXPECT_EQ(std::string(str), repetitive);
        free(str);
    }
}

TEST(DudoPipeBuf, CorruptCompressedInputFails)
{
    BufPtr in = Incoming(true);
    // Bad compressed data is reported by Receive itself with this code, whereas a malformed token
    // fails only when read, with DUDO_E_PIPE_READ_FAILED.
    EXPECT_EQ(Receive(in.get(), "not a zlib stream"), DUDO_E_PIPE_WRITE_FAILED);

    // A finished stream with bytes behind it.
    unsigned char packed[64];
    // compress takes the room available here and replaces it with the number of bytes written.
    uLongf packedLength = sizeof packed;
    // The length 4 takes in the literal's own NUL, so the stream holds a complete message and only
    // the extra bytes after it can cause the failure.
    ASSERT_EQ(compress(packed, &packedLength, (const Bytef *)"1 a", 4), Z_OK);
    BufPtr finished = Incoming(true);
    std::string bytes((const char *)packed, packedLength);
    EXPECT_EQ(Receive(finished.get(), bytes + "more"), DUDO_E_PIPE_WRITE_FAILED);
}

}  // namespace
