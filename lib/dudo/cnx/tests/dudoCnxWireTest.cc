// The bytes of the sections two databases exchange, and how a receiver reads good and bad
// input from them.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dudoCnxWire.h"
#include "dudoPath.h"
#include "wirePipe.h"

namespace {

using ombrix::test::WirePipe;

// Turns pairs of hexadecimal digits, each followed by one separator, into bytes. It steps three
// characters at a time, so a string split over several literals needs the blank at the end of each
// piece but the last; without it the following pairs would be read shifted.
std::string Hex(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size() + 1; i += 3) {
        bytes += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    }
    return bytes;
}

// This constant ends with the zero byte that closes a message. The other sections are kept without
// it, so tests that feed them to a reader append it.
const std::string kVersion =
    Hex("37 20 56 45 52 53 49 4F 4E 31 20 0A 31 20 31 31 20 32 31 20 0A "
        "31 20 0A 00");
const std::string kStatus0 = Hex("36 20 53 54 41 54 55 53 31 20 30 31 20 0A 31 20 0A");
// The same section with -28, the value of DUDO_E_PIPE_BAD_VERSION.
const std::string kStatus28 = Hex("36 20 53 54 41 54 55 53 33 20 2D 32 38 31 20 0A 31 20 0A");
const std::string kPublish = Hex("37 20 50 55 42 4C 49 53 48 31 20 0A 31 20 0A");
const std::string kSubscribe =
    Hex("39 20 53 55 42 53 43 52 49 42 45 31 20 0A 33 20 2F 72 2F 31 "
        "20 0A 31 20 0A");
const std::string kTuples =
    Hex("36 20 54 55 50 4C 45 53 33 20 2F 72 2F 31 20 0A 31 20 31 31 20 30 34 20 78 2F 61 2F 32 20 "
        "31 66 32 20 6F 6E 31 20 0A 31 20 32 31 20 32 32 20 62 2F 32 20 32 30 30 20 31 20 0A 31 20 "
        "0A");

TEST(DudoCnxWire, WritersProduceTheGoldenBytes)
{
    WirePipe wire;
    IDudoPipe2 *pipe = wire.pipe();
    ASSERT_EQ(DudoCnxWriteVersion(pipe), DUDO_S_OK);
    // The flush adds the zero byte that closes the message. The sections below are taken without a
    // flush and so end with their last line.
    wire.Flush();
    EXPECT_EQ(wire.Take(), kVersion);

    ASSERT_EQ(DudoCnxWriteStatus(pipe, DUDO_S_OK), DUDO_S_OK);
    EXPECT_EQ(wire.Take(), kStatus0);
    ASSERT_EQ(DudoCnxWriteStatus(pipe, DUDO_E_PIPE_BAD_VERSION), DUDO_S_OK);
    EXPECT_EQ(wire.Take(), kStatus28);
    ASSERT_EQ(DudoCnxWritePublish(pipe), DUDO_S_OK);
    EXPECT_EQ(wire.Take(), kPublish);
    const char *paths[] = {"/r/"};
    ASSERT_EQ(DudoCnxWritePathSection(pipe, DUDO_SECTION_SUBSCRIBE, paths, 1), DUDO_S_OK);
    EXPECT_EQ(wire.Take(), kSubscribe);

    // Both tuple lines must share this buffer: the second path, x/b/, is written as two characters
    // kept from x/a/ plus "b/".
    char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
    ASSERT_EQ(DudoCnxWriteHeader(pipe, DUDO_SECTION_TUPLES, "/r/"), DUDO_S_OK);
    ASSERT_EQ(DudoCnxWriteTupleLine(pipe, prev, DUDO_ACTION_SET, "x/a/", 0x1f, "on"), DUDO_S_OK);
    ASSERT_EQ(DudoCnxWriteTupleLine(pipe, prev, DUDO_ACTION_UNSET, "x/b/", 0x20, NULL), DUDO_S_OK);
    ASSERT_EQ(DudoCnxWriteEndOfLine(pipe), DUDO_S_OK);
    EXPECT_EQ(wire.Take(), kTuples);
}

// Number tokens at the edges of their ranges: a negative status, a version that takes every
// hexadecimal digit and all 64 bits, a zero version. Each token is its length in hexadecimal, a
// space and its text.
TEST(DudoCnxWire, NumberTokensKeepTheirTextAtTheEdges)
{
    // The lowest status is spelled -2147483647 - 1 because 2147483648 does not fit an int. Its
    // text has 11 characters, hence the length "b"; a version of 16 digits has the length "10".
    struct Case {
        DudoRet status;
        uint64 version;
        const char *statusToken, *versionToken;
    } cases[] = {
        {-2147483647 - 1, 0xfedcba9876543210ull, "b -2147483648", "10 fedcba9876543210"},
        {2147483647, 0xffffffffffffffffull, "a 2147483647", "10 ffffffffffffffff"},
        {-1, 0, "2 -1", "1 0"},
    };
    WirePipe wire;
    IDudoPipe2 *pipe = wire.pipe();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.versionToken);
        ASSERT_EQ(DudoCnxWriteStatus(pipe, c.status), DUDO_S_OK);
        EXPECT_EQ(wire.Take(), std::string("6 STATUS") + c.statusToken + "1 \n1 \n");
        // Starting again with an empty previous path keeps the count at 0 in each case. Carried
        // over, "a/" would be shortened against itself from the second case on.
        char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
        ASSERT_EQ(DudoCnxWriteTupleLine(pipe, prev, DUDO_ACTION_SET, "a/", c.version, "v"),
                  DUDO_S_OK);
        EXPECT_EQ(wire.Take(), std::string("1 11 02 a/") + c.versionToken + "1 v1 \n");
    }
}

// A header read from the bytes, with the section it names.
struct Header {
    // Negative on failure. Success may be DUDO_S_OK or DUDO_S_FALSE, so callers compare with 0
    // instead of testing for one code.
    DudoRet ret;
    // Stays 0 when the name is unknown or not accepted.
    uint32 section = 0;
    std::string name, arg;
};

// The accepted sections are a bit mask, so one DUDO_SECTION_ value can be passed alone to admit
// just that section.
Header ReadHeader(IDudoPipe2 *pipe, uint32 accepted = 0xff)
{
    Header h;
    // The buffers start empty so that a header without an argument, or one that fails early, gives
    // empty strings instead of stray memory.
    char name[DUDO_CNX_NAME_SIZE] = "", arg[DUDO_CNX_ARG_SIZE] = "";
    h.ret = DudoCnxReadHeader(pipe, accepted, &h.section, name, arg);
    h.name = name;
    h.arg = arg;
    return h;
}

TEST(DudoCnxWire, ReadersDecodeTheGoldenBytes)
{
    WirePipe wire;
    IDudoPipe2 *pipe = wire.pipe();
    wire.Feed(kVersion);
    Header h = ReadHeader(pipe);
    ASSERT_GE(h.ret, 0);
    EXPECT_EQ(h.section, (uint32)DUDO_SECTION_VERSION);
    EXPECT_EQ(h.arg, "");
    int32 major = 0, minor = 0;
    EXPECT_EQ(DudoCnxReadVersionBody(pipe, &major, &minor), DUDO_S_FALSE);  // message ends
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 2);

    for (auto [bytes, code] : {std::pair{kStatus0, 0}, std::pair{kStatus28, -28}}) {
        // The golden bytes hold the section only; the added zero closes the message so that the
        // reader can finish.
        wire.Feed(bytes + std::string(1, '\0'));
        h = ReadHeader(pipe);
        ASSERT_EQ(h.section, (uint32)DUDO_SECTION_STATUS);
        // Starts at 1, which is neither expected code, so a reader that leaves it untouched is
        // noticed.
        DudoRet status = 1;
        EXPECT_GE(DudoCnxReadStatusBody(pipe, h.arg.c_str(), &status), 0);
        EXPECT_EQ(status, code);
    }

    // Two sections in one message: the second header can be read only after the first section was
    // consumed to its end.
    wire.Feed(kPublish + kSubscribe + std::string(1, '\0'));
    EXPECT_EQ(ReadHeader(pipe).section, (uint32)DUDO_SECTION_PUBLISH);
    // A PUBLISH section has no lines of its own, but its closing line still has to be taken before
    // the next header.
    EXPECT_GE(DudoCnxExpectEndOfLine(pipe), 0);
    EXPECT_EQ(ReadHeader(pipe).section, (uint32)DUDO_SECTION_SUBSCRIBE);
    char path[DUDO_CNX_ARG_SIZE];
    EXPECT_EQ(DudoCnxReadPathLine(pipe, path, sizeof path), DUDO_S_OK);
    EXPECT_STREQ(path, "/r/");
    // The empty line that closes the section is reported as DUDO_S_FALSE, which is how a caller's
    // loop over the paths knows it is done.
    EXPECT_EQ(DudoCnxReadPathLine(pipe, path, sizeof path), DUDO_S_FALSE);

    wire.Feed(kTuples + std::string(1, '\0'));
    h = ReadHeader(pipe);
    EXPECT_EQ(h.section, (uint32)DUDO_SECTION_TUPLES);
    EXPECT_EQ(h.arg, "/r/");
    MemPool pool;
    MemPool_InitMalloc(&pool);
    // Kept across both lines: the second line takes its first two characters, "x/", from the path
    // the first one left here.
    char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
    DudoCnxTupleLine line;
    ASSERT_EQ(DudoCnxReadTupleLine(pipe, prev, &pool, &line), DUDO_S_OK);
    EXPECT_EQ(line.action, DUDO_ACTION_SET);
    EXPECT_STREQ(line.relPath, "x/a/");
    EXPECT_EQ(line.version, 0x1fu);
    EXPECT_STREQ(line.value, "on");
    // The value was allocated from the pool and belongs to the caller, who frees it before reading
    // the next line into the same struct.
    pool.Free(&pool, line.value);
    ASSERT_EQ(DudoCnxReadTupleLine(pipe, prev, &pool, &line), DUDO_S_OK);
    EXPECT_EQ(line.action, DUDO_ACTION_UNSET);
    EXPECT_STREQ(line.relPath, "x/b/");
    EXPECT_EQ(line.version, 0x20u);
    EXPECT_EQ(line.value, nullptr);  // the empty token arrives as no value
    EXPECT_EQ(DudoCnxReadTupleLine(pipe, prev, &pool, &line), DUDO_S_FALSE);
    // No byte is left over, so the readers consumed exactly what the writers produce.
    EXPECT_FALSE(wire.readable());
}

TEST(DudoCnxWire, PathCompressionFollowsThePreviousPath)
{
    // Each row follows the one above it. After x/a/, the path x/b/ keeps 2 characters and sends
    // "b/"; x/b/c/ keeps the 4 of x/b/ and sends "c/"; y/ shares nothing and is sent whole.
    struct {
        const char *path, *count, *suffix;
    } rows[] = {
        {"x/a/", "0", "x/a/"},
        {"x/b/", "2", "b/"},
        {"x/b/c/", "4", "c/"},
        {"y/", "0", "y/"},
    };
    WirePipe wire;
    IDudoPipe2 *pipe = wire.pipe();
    char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
    std::string expected;
    for (const auto &row : rows) {
        ASSERT_EQ(DudoCnxWritePath(pipe, prev, row.path), DUDO_S_OK);
        // A path travels as two tokens, the count and the rest. Both are built here as a
        // hexadecimal length, a space and the text, apart from the writer under test.
        for (std::string token : {row.count, row.suffix}) {
            char length[8];
            snprintf(length, sizeof length, "%zx ", token.size());
            expected += length + token;
        }
    }
    wire.Flush();
    std::string bytes = wire.Take();
    EXPECT_EQ(bytes, expected + std::string(1, '\0'));

    wire.Feed(bytes);
    // The reader rebuilds the previous path in a buffer of its own. Both sides start empty and
    // advance by one path per call, or the counts would refer to different texts.
    char readPrev[DUDO_CNX_PREV_PATH_SIZE] = "";
    for (const auto &row : rows) {
        char out[DUDO_CNX_LINE_PATH_SIZE];
        ASSERT_GE(DudoCnxReadPath(pipe, readPrev, out, sizeof out), 0);
        EXPECT_STREQ(out, row.path);
    }
}

// Feeds one message of tokens and reads a compressed path after "x/b/".
DudoRet ReadPathAfterPrevious(const std::vector<std::string> &tokens, std::string *out = NULL)
{
    // The tokens are written raw, not through DudoCnxWritePath, so that counts no writer would
    // produce can be fed in.
    WirePipe wire;
    for (const auto &token : tokens) {
        wire.pipe()->WriteStr(wire.pipe(), token.c_str());
    }
    wire.Loop();
    // Four characters long, so counts from 0 to 4 are within range and 5 is the first one beyond
    // it.
    char prev[DUDO_CNX_PREV_PATH_SIZE] = "x/b/";
    char path[DUDO_CNX_LINE_PATH_SIZE] = "";
    DudoRet ret = DudoCnxReadPath(wire.pipe(), prev, path, sizeof path);
    if (out != NULL) {
        *out = path;
    }
    return ret;
}

TEST(DudoCnxWire, PathCountsMustBePlainAndWithinThePreviousPath)
{
    std::string path;
    EXPECT_GE(ReadPathAfterPrevious({"4", "c/"}, &path), 0);  // the whole previous path
    EXPECT_EQ(path, "x/b/c/");
    EXPECT_GE(ReadPathAfterPrevious({"0", "y/"}, &path), 0);
    EXPECT_EQ(path, "y/");
    // The signed, half numeric, empty and blank-led counts fail as text; 5 and 123456789 are
    // numbers but exceed the four characters available.
    for (const char *count : {"-1", "1x", "5", "", " 1", "123456789"}) {
        EXPECT_EQ(ReadPathAfterPrevious({count, "c/"}), DUDO_E_PIPE_BAD_TOKEN) << count;
    }
    // Ten digits no longer fit the reader's buffer for the count, so the error is about size and
    // not about the token.
    EXPECT_EQ(ReadPathAfterPrevious({"1234567890", "c/"}), DUDO_E_BUFFER_TOO_SMALL);
    // The count is fine here, but four kept characters and 250 new ones together are too long for
    // the path buffer.
    EXPECT_EQ(ReadPathAfterPrevious({"4", std::string(250, 'q')}), DUDO_E_BUFFER_TOO_SMALL);
}

TEST(DudoCnxWire, HeadersTakeOneArgumentAndOnlyAcceptedNames)
{
    // Tokens behind the argument are skipped up to the line end, except that an empty one fails
    // the header. Names are matched with their case, so "tuples" is unknown. A known section
    // outside the mask fails like an unknown name, with the section left at 0. Names of 64 and
    // arguments of 256 characters are already too long.
    struct {
        std::vector<std::string> tokens;
        uint32 accepted;
        DudoRet ret;
        uint32 section;
        const char *arg;
    } cases[] = {
        {{"TUPLES", "/r/", "extra", "more", "\n"}, 0xff, DUDO_S_OK, DUDO_SECTION_TUPLES, "/r/"},
        {{"END", "\n"}, 0xff, DUDO_S_OK, DUDO_SECTION_END, ""},
        {{"TUPLES", "/r/", "\n"}, DUDO_SECTION_STATUS, DUDO_E_PIPE_BAD_TOKEN, 0, "/r/"},
        {{"tuples", "\n"}, 0xff, DUDO_E_PIPE_BAD_TOKEN, 0, ""},
        {{"NOSUCH", "\n"}, 0xff, DUDO_E_PIPE_BAD_TOKEN, 0, ""},
        {{std::string(64, 'A'), "\n"}, 0xff, DUDO_E_BUFFER_TOO_SMALL, 0, ""},
        {{"SCHEMA", std::string(256, 'p'), "\n"}, 0xff, DUDO_E_BUFFER_TOO_SMALL, 0, ""},
        {{"TUPLES", "/r/", "", "\n"}, 0xff, DUDO_E_PIPE_BAD_TOKEN, 0, "/r/"},
    };
    for (const auto &c : cases) {
        WirePipe wire;
        for (const auto &token : c.tokens) {
            wire.pipe()->WriteStr(wire.pipe(), token.c_str());
        }
        wire.pipe()->WriteStr(wire.pipe(), "next");
        wire.Loop();
        Header h = ReadHeader(wire.pipe(), c.accepted);
        SCOPED_TRACE(c.tokens[0].substr(0, 10));
        // Folds the success codes into 0, since the table only tells success from the kind of
        // failure.
        EXPECT_EQ(h.ret < 0 ? h.ret : 0, c.ret);
        EXPECT_EQ(h.section, c.section);
        // After a failure the position in the message is not checked; only a good header must
        // leave the next token readable.
        if (c.ret == DUDO_S_OK) {
            EXPECT_EQ(h.arg, c.arg);
            char next[8];
            EXPECT_EQ(wire.pipe()->ReadStr(wire.pipe(), next, sizeof next), DUDO_S_FALSE);
            EXPECT_STREQ(next, "next");  // the rest of the header line was dropped
        }
    }
}

TEST(DudoCnxWire, VersionNumbersThatAreNotWholeDecimalsBecomeMinusOne)
{
    // A bad number does not fail the section: it becomes -1 by itself while the other one keeps
    // its value, so "1" and "x" give 1 and -1. 99999999999 is all digits but exceeds an int32.
    struct {
        const char *major, *minor;
        int32 wantMajor, wantMinor;
    } cases[] = {
        {"7", "9", 7, 9},   {"1", "x", 1, -1},           {"", "2", -1, 2},
        {"1.", "2", -1, 2}, {"99999999999", "2", -1, 2},
    };
    for (const auto &c : cases) {
        WirePipe wire;
        // The first line end closes the line of numbers, the second closes the section.
        for (const char *token : {c.major, c.minor, "\n", "\n"}) {
            wire.pipe()->WriteStr(wire.pipe(), token);
        }
        wire.Loop();
        int32 major = 0, minor = 0;
        EXPECT_GE(DudoCnxReadVersionBody(wire.pipe(), &major, &minor), 0);
        EXPECT_EQ(major, c.wantMajor) << c.major;
        EXPECT_EQ(minor, c.wantMinor) << c.minor;
    }
}

// One TUPLES line (after the header) read from the tokens.
DudoRet ReadTuple(const std::vector<std::string> &tokens, DudoCnxTupleLine *line)
{
    WirePipe wire;
    for (const auto &token : tokens) {
        wire.pipe()->WriteStr(wire.pipe(), token.c_str());
    }
    wire.Loop();
    MemPool pool;
    MemPool_InitMalloc(&pool);
    char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
    DudoRet ret = DudoCnxReadTupleLine(wire.pipe(), prev, &pool, line);
    // Freed on failure too, so the reader has to set the value on each path out: callers hand in a
    // line they have not initialised.
    pool.Free(&pool, line->value);
    line->value = NULL;
    return ret < 0 ? ret : 0;
}

TEST(DudoCnxWire, TupleLinesFromAPeerAreChecked)
{
    // The tokens are action, count of kept characters, path, version, value and line end. Versions
    // may use capital digits, so 1F passes, but 1 followed by 16 zeros needs a 65th bit and fails.
    // Paths may be empty but not absolute, and no part may be empty, "." or "..", even where the
    // path as a whole would stay below the root.
    struct {
        std::vector<std::string> tokens;
        DudoRet ret;
    } cases[] = {
        {{"1", "0", "x/a/", "1F", "on", "\n"}, DUDO_S_OK},
        {{"0", "0", "", "0", "", "\n"}, DUDO_S_OK},  // the root itself
        {{"1", "0", "x/a/", "1g", "on", "\n"}, DUDO_E_PIPE_BAD_TOKEN},
        {{"1", "0", "x/a/", "", "on", "\n"}, DUDO_E_PIPE_BAD_TOKEN},
        {{"1", "0", "x/a/", "0x1f", "on", "\n"}, DUDO_E_PIPE_BAD_TOKEN},
        {{"1", "0", "x/a/", "10000000000000000", "on", "\n"}, DUDO_E_PIPE_BAD_TOKEN},
        {{"3", "0", "x/a/", "1", "on", "\n"}, DUDO_E_PIPE_BAD_TOKEN},
        {{"one", "0", "x/a/", "1", "on", "\n"}, DUDO_E_PIPE_BAD_TOKEN},
        {{"1", "0", "../../access/", "1", "on", "\n"}, DUDO_E_INVALID_PATH},
        {{"1", "0", "x/../../y/", "1", "on", "\n"}, DUDO_E_INVALID_PATH},
        {{"1", "0", "/abs/", "1", "on", "\n"}, DUDO_E_INVALID_PATH},
        {{"1", "0", "x//y/", "1", "on", "\n"}, DUDO_E_INVALID_PATH},
        {{"1", "0", "./x/", "1", "on", "\n"}, DUDO_E_INVALID_PATH},
        {{"1", "0", "x/a/", "1", "on", "", "\n"}, DUDO_E_PIPE_BAD_TOKEN},
        {{"1", "0", "x/a/", "1", "on"}, DUDO_E_PIPE_WOULD_BLOCK},  // cut off
    };
    for (const auto &c : cases) {
        DudoCnxTupleLine line;
        // The brackets make empty tokens visible in a failure message.
        std::string joined;
        for (const auto &t : c.tokens) {
            joined += "[" + t + "]";
        }
        EXPECT_EQ(ReadTuple(c.tokens, &line), c.ret) << joined;
    }
}

TEST(DudoCnxWire, SchemaLinesRoundTrip)
{
    WirePipe wire;
    IDudoPipe2 *pipe = wire.pipe();
    const char *tags[] = {"off", "on"};
    // Each optional field is filled with a different text, so two fields swapped between writer
    // and reader would show up.
    DudoSchemaInfo full = {5, DUDO_TYPE_STR, "off", "/x/", tags, 2, "/b/", "/s/"};
    // With everything zero, the absent strings must come back as NULL and not as empty strings.
    DudoSchemaInfo bare = {};
    char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
    ASSERT_EQ(DudoCnxWriteHeader(pipe, DUDO_SECTION_SCHEMA, "/r/"), DUDO_S_OK);
    ASSERT_EQ(DudoCnxWriteSchemaLine(pipe, prev, "a/", &full), DUDO_S_OK);
    ASSERT_EQ(DudoCnxWriteSchemaLine(pipe, prev, "a/b/", &bare), DUDO_S_OK);
    ASSERT_EQ(DudoCnxWriteEndOfLine(pipe), DUDO_S_OK);
    wire.Loop();

    EXPECT_EQ(ReadHeader(pipe).arg, "/r/");
    MemPool pool;
    MemPool_InitMalloc(&pool);
    char readPrev[DUDO_CNX_PREV_PATH_SIZE] = "";
    DudoCnxSchemaLine line;
    ASSERT_EQ(DudoCnxReadSchemaLine(pipe, readPrev, &pool, &line), DUDO_S_OK);
    EXPECT_STREQ(line.relPath, "a/");
    EXPECT_EQ(line.info.flags, 5u);
    EXPECT_EQ(line.info.dataType, DUDO_TYPE_STR);
    EXPECT_STREQ(line.info.defaultValue, "off");
    EXPECT_STREQ(line.info.xrefPath, "/x/");
    EXPECT_STREQ(line.info.baseRoot, "/b/");
    EXPECT_STREQ(line.info.subRoot, "/s/");
    // An assertion that stops the test, because the next check indexes the second tag.
    ASSERT_EQ(line.info.enumTagsSize, 2);
    EXPECT_STREQ(line.info.enumTags[1], "on");
    // Has to come after the checks, which still read the line's strings, and before the struct is
    // filled again.
    DudoCnxSchemaLineRelease(&pool, &line);
    ASSERT_EQ(DudoCnxReadSchemaLine(pipe, readPrev, &pool, &line), DUDO_S_OK);
    EXPECT_STREQ(line.relPath, "a/b/");
    EXPECT_EQ(line.info.defaultValue, nullptr);
    EXPECT_EQ(line.info.baseRoot, nullptr);
    EXPECT_EQ(line.info.enumTags, nullptr);
    DudoCnxSchemaLineRelease(&pool, &line);
    EXPECT_EQ(DudoCnxReadSchemaLine(pipe, readPrev, &pool, &line), DUDO_S_FALSE);
}

TEST(DudoCnxWire, SchemaLinesWithBadFieldsFail)
{
    // The fourth token is the flags, the fifth the data type and the tenth the number of tags that
    // follow. The last case announces three tags, but the message ends before they have come, so
    // the reader reports that it would have to wait.
    struct {
        std::vector<std::string> tokens;
        DudoRet ret;
    } cases[] = {
        {{"0", "0", "../x/", "1", "1", "", "", "", "", "0", "\n"}, DUDO_E_INVALID_PATH},
        {{"0", "0", "a/", "x", "1", "", "", "", "", "0", "\n"}, DUDO_E_PIPE_BAD_TOKEN},
        {{"0", "0", "a/", "1", "1", "", "", "", "", "-1", "\n"}, DUDO_E_PIPE_BAD_TOKEN},
        {{"0", "0", "a/", "1", "1", "", std::string(256, 'b'), "", "", "0", "\n"},
         DUDO_E_BUFFER_TOO_SMALL},
        {{"0", "0", "a/", "1", "1", "", "", "", "", "3", "t1", "\n"}, DUDO_E_PIPE_WOULD_BLOCK},
    };
    for (const auto &c : cases) {
        WirePipe wire;
        for (const auto &token : c.tokens) {
            wire.pipe()->WriteStr(wire.pipe(), token.c_str());
        }
        wire.Loop();
        MemPool pool;
        MemPool_InitMalloc(&pool);
        char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
        DudoCnxSchemaLine line;
        // The failing line is not released here: the reader must have given back what it had
        // allocated so far.
        EXPECT_EQ(DudoCnxReadSchemaLine(wire.pipe(), prev, &pool, &line), c.ret);
        EXPECT_EQ(line.info.enumTags, nullptr);  // released on failure
    }
}

// The tokens fed as one message.
WirePipe *Fed(WirePipe *wire, const std::vector<std::string> &tokens)
{
    for (const auto &token : tokens) {
        wire->pipe()->WriteStr(wire->pipe(), token.c_str());
    }
    wire->Loop();
    // Returns its argument so that filling the pipe and reading from it fit in one expression. The
    // caller keeps owning the pipe, which has to outlive the read.
    return wire;
}

// Returns either the reader's error or the code it decoded. The two can be told apart only for
// codes that are not negative, so the good value used with it is "0".
DudoRet ReadStatus(const std::string &code)
{
    WirePipe wire;
    IDudoPipe2 *pipe = Fed(&wire, {"STATUS", code, "\n", "\n"})->pipe();
    Header h = ReadHeader(pipe);
    if (h.ret < 0) {
        return h.ret;
    }
    DudoRet status;
    DudoRet ret = DudoCnxReadStatusBody(pipe, h.arg.c_str(), &status);
    return ret < 0 ? ret : status;
}

DudoRet ReadSchema(const std::vector<std::string> &tokens, MemPool *pool)
{
    WirePipe wire;
    char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
    DudoCnxSchemaLine line;
    DudoRet ret = DudoCnxReadSchemaLine(Fed(&wire, tokens)->pipe(), prev, pool, &line);
    // Runs after failures as well, so a line whose reading failed must still be releasable.
    DudoCnxSchemaLineRelease(pool, &line);
    return ret;
}

DudoRet ReadSchema(const std::vector<std::string> &tokens)
{
    MemPool pool;
    MemPool_InitMalloc(&pool);
    return ReadSchema(tokens, &pool);
}

// Every number a peer sends is the whole token in its range, or the line fails: never a
// zero read from text, as atoi would make of it.
TEST(DudoCnxWire, NumberTokensFromAPeerAreParsedStrictly)
{
    // Lives outside the table because the tuple reader captures it by reference and runs later, in
    // the loop.
    DudoCnxTupleLine tuple;
    const struct {
        // Each row wraps one number in an otherwise valid line, so an error can only come from
        // that number. The good values sit at or near a limit: 2 is the highest action, 4 the
        // whole length of the previous path, 4294967295 the largest value in 32 bits.
        const char *field;
        const char *good;
        std::vector<std::string> outOfRange;
        std::function<DudoRet(const std::string &)> read;
    } fields[] = {
        {"STATUS code", "0", {"2147483648", "-2147483649"}, ReadStatus},
        {"tuple action",
         "2",
         {"3", "-1"},
         [&](const std::string &n) {
             return ReadTuple({n, "0", "x/", "1", "v", "\n"}, &tuple);
         }},
        {"path count",
         "4",
         {"5", "-1"},
         [](const std::string &n) {
             return ReadPathAfterPrevious({n, "c/"});
         }},
        {"schema flags",
         "4294967295",
         {"4294967296", "-2147483649"},
         [](const std::string &n) {
             return ReadSchema({"0", "0", "a/", n, "1", "", "", "", "", "0", "\n"});
         }},
        {"schema data type",
         "1",
         {"2147483648"},
         [](const std::string &n) {
             return ReadSchema({"0", "0", "a/", "0", n, "", "", "", "", "0", "\n"});
         }},
        {"enumeration tag count",
         "1",
         {"65537", "268435455", "-1"},
         [](const std::string &n) {
             // One tag follows, so a count of 1 completes the line; 65537 is just above the
             // highest count allowed.
             return ReadSchema({"0", "0", "a/", "0", "4", "t", "", "", "", n, "t", "\n"});
         }},
    };
    // A lenient parser would accept several of these: atoi reads "12x" as 12, " 1" as 1 and "abc"
    // as 0.
    const char *malformed[] = {"", "abc", "12x", " 1", "1 ", "+1", "0x1", "1.0", "1e3", "--1"};
    for (const auto &f : fields) {
        SCOPED_TRACE(f.field);
        EXPECT_GE(f.read(f.good), 0);
        for (const char *token : malformed) {
            EXPECT_EQ(f.read(token), DUDO_E_PIPE_BAD_TOKEN) << "[" << token << "]";
        }
        for (const auto &token : f.outOfRange) {
            EXPECT_EQ(f.read(token), DUDO_E_PIPE_BAD_TOKEN) << "[" << token << "]";
        }
    }

    // Versions are hexadecimal: no sign, blank or prefix either.
    for (const char *version : {"-1", " 1", "+1", "1 ", "0x1", "1h"}) {
        EXPECT_EQ(ReadTuple({"1", "0", "x/", version, "v", "\n"}, &tuple), DUDO_E_PIPE_BAD_TOKEN)
            << "[" << version << "]";
    }
    // VERSION numbers that are not strict decimals are unknown versions.
    for (const char *number : {" 1", "+1", "1 ", "0x1"}) {
        WirePipe wire;
        int32 major = 0, minor = 0;
        // The section is still read successfully; only the number is replaced by -1.
        EXPECT_GE(
            DudoCnxReadVersionBody(Fed(&wire, {number, "2", "\n", "\n"})->pipe(), &major, &minor),
            0);
        EXPECT_EQ(major, -1) << "[" << number << "]";
    }
}

// A pool that refuses, and notes, any allocation above 1 MiB.
struct LargestAllocation {
    // Static because the pool calls plain functions that have no object of their own. It keeps its
    // value from case to case, so the test resets it before each read.
    static inline size_t largest = 0;
    static void *Malloc(MemPool *, size_t size) { return Note(size) ? malloc(size) : NULL; }
    static void *Calloc(MemPool *, size_t count, size_t size)
    {
        // Records the product, so a table requested as many small items counts with its full size.
        return Note(count * size) ? calloc(count, size) : NULL;
    }
    static void *Realloc(MemPool *, void *ptr, size_t size)
    {
        return Note(size) ? realloc(ptr, size) : NULL;
    }
    static void Free(MemPool *, void *ptr) { free(ptr); }
    static bool Note(size_t size)
    {
        // Noted before the limit is checked, so a refused request still shows in the maximum.
        largest = std::max(largest, size);
        return size <= (1u << 20);
    }
};

// A short line must not make the reader ask for memory by the count it announces.
TEST(DudoCnxWire, AnEnumerationTagCountIsBoundedBeforeAnythingIsAllocated)
{
    // The first four members are the allocation functions, in the order malloc, calloc, realloc,
    // free.
    MemPool pool = {LargestAllocation::Malloc,
                    LargestAllocation::Calloc,
                    LargestAllocation::Realloc,
                    LargestAllocation::Free,
                    NULL,
                    NULL};
    // With 8-byte pointers, 268435455 tags would need about 2 GiB, while the highest count
    // allowed, 65536, needs 512 KiB and stays below the pool's limit. That count therefore passes
    // the check and fails later, when the tags are missing; the larger ones must fail before any
    // table is requested.
    const struct {
        const char *count;
        DudoRet ret;
        size_t largest;
    } cases[] = {
        {"268435455", DUDO_E_PIPE_BAD_TOKEN, 64},  // no more than the default value's copy
        {"65537", DUDO_E_PIPE_BAD_TOKEN, 64},
        {"65536", DUDO_E_PIPE_WOULD_BLOCK, 65536 * sizeof(char *)},  // the tags never came
    };
    for (const auto &c : cases) {
        // Without the reset, a larger request from an earlier case would be charged to this one.
        LargestAllocation::largest = 0;
        EXPECT_EQ(
            ReadSchema({"0", "0", "a/", "0", "4", "t", "", "", "", c.count, "t", "\n"}, &pool),
            c.ret)
            << c.count;
        EXPECT_LE(LargestAllocation::largest, c.largest) << c.count;
    }
}

TEST(DudoCnxWire, PeerPathsJoinOnlyBelowTheRoot)
{
    char out[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DudoCnxJoinPeerPath("/vm/r/", "x/a/", out), DUDO_S_OK);
    EXPECT_STREQ(out, "/vm/r/x/a/");
    // An empty relative path means the root itself and joins to it unchanged.
    EXPECT_EQ(DudoCnxJoinPeerPath("/vm/r/", "", out), DUDO_S_OK);
    EXPECT_STREQ(out, "/vm/r/");
    // A part that is "." or "..", or empty, is refused wherever it stands: "a/./b/" would stay
    // below the root and still fails.
    for (const char *rel : {"../x/", "/x/", "a/./b/", "a//", "a/../../b/", ".."}) {
        EXPECT_EQ(DudoCnxJoinPeerPath("/vm/r/", rel, out), DUDO_E_INVALID_PATH) << rel;
    }
    std::string longRel(250, 'z');
    // 6 + 250 + 1 = 257 characters are too many, and the result is reported as an invalid path,
    // not cut short.
    EXPECT_EQ(DudoCnxJoinPeerPath("/vm/r/", (longRel + "/").c_str(), out), DUDO_E_INVALID_PATH);
}

TEST(DudoCnxWire, ConnectionPrefixesKeepNewElementsApart)
{
    char prefix[DUDO_PATH_BUF_SIZE];
    // The prefix is the element's name without "#" and with "_" added, so #1f/ gives 1f_. The
    // entry must name an element and end with a slash, as the two refusals below show.
    ASSERT_TRUE(DudoCnxPrefixFromEntry("/db/connection/#1f/", prefix, sizeof prefix));
    EXPECT_STREQ(prefix, "1f_");
    EXPECT_FALSE(DudoCnxPrefixFromEntry("/db/connection/", prefix, sizeof prefix));
    EXPECT_FALSE(DudoCnxPrefixFromEntry("/db/connection/#1f", prefix, sizeof prefix));

    char out[DUDO_PATH_BUF_SIZE];
    // New elements at any depth get the prefix, not just the first one.
    ASSERT_EQ(DudoCnxAddPrefix("/cmd/##k/a/##j/", "1f_", out), DUDO_S_OK);
    EXPECT_STREQ(out, "/cmd/##1f_k/a/##1f_j/");
    // "##" marks a new element only at the start of a part; in the middle of a name it is plain
    // text.
    ASSERT_EQ(DudoCnxAddPrefix("/cmd/a##/", "1f_", out), DUDO_S_OK);
    EXPECT_STREQ(out, "/cmd/a##/");
    // An element that would lose its prefix is refused, not stored unprefixed.
    std::string tooLong = "/" + std::string(245, 'c') + "/##k/";
    // 1 + 245 + 5 = 251 characters, and the prefix makes 254, one more than fits.
    EXPECT_EQ(DudoCnxAddPrefix(tooLong.c_str(), "1f_", out), DUDO_E_INVALID_PATH);
    std::string fits = "/" + std::string(244, 'c') + "/##k/";
    // One character less gives 253 with the prefix, the longest result accepted here.
    EXPECT_EQ(DudoCnxAddPrefix(fits.c_str(), "1f_", out), DUDO_S_OK);

    // The way back: a connection's own prefix is removed, and a path without one is sent as it is.
    // A single element with another connection's prefix withholds the whole path, even below an
    // element of its own.
    struct {
        const char *path, *prefix;
        bool sent;
        const char *out;
    } outbound[] = {
        {"/cmd/a/", "1f_", true, "/cmd/a/"},
        {"/cmd/##1f_k/", "1f_", true, "/cmd/##k/"},
        {"/cmd/##1f_k/", "2_", false, NULL},
        {"/cmd/##1f_k/x/##1f_j/", "1f_", true, "/cmd/##k/x/##j/"},
        {"/cmd/##1f_k/x/##2_j/", "1f_", false, NULL},
    };
    for (const auto &c : outbound) {
        EXPECT_EQ(DudoCnxStripPrefix(c.path, c.prefix, out), (Bool)c.sent) << c.path;
        // For a withheld path the buffer's content is not defined by this test, so it is not
        // looked at.
        if (c.sent) {
            EXPECT_STREQ(out, c.out);
        }
    }
}

}  // namespace
