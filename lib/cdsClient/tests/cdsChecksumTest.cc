// The checksum and decompression jobs, driven by the Poll loop through the client's hooks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cdsChecksum.h"
#include "cdsClientInt.h"
#include "cdsTestClient.h"

using namespace ombrix::test;

namespace {

struct Event {
    int kind;
    int percent;
};

// Once done is set the hook has freed the job, so job must not be followed any more. The events
// stay readable.
struct ChecksumRun {
    std::vector<Event> events;
    CdsChecksum *job = NULL;
    bool done = false;
    int refuse = -1;  // a percent the hook does not take, once
};

int ChecksumHook(CdsChecksum *job, int kind, int percent, void *data)
{
    ChecksumRun *run = (ChecksumRun *)data;
    run->events.push_back({kind, percent});
    if (kind == CDS_CHECKSUM_MATCH || kind == CDS_CHECKSUM_MISMATCH) {
        // Match and mismatch are the last events, and the hook is the one that frees the job. The
        // code after this touches only run.
        CdsChecksum_Free(job);
        run->done = true;
    }
    if (percent == run->refuse) {
        run->refuse = -1;
        return 0;
    }
    return 1;
}

// The final kind of a checksum of path, or -1 when the job did not start.
int Checksum(cdstest::TestClient &client, const std::string &path, const std::string &expected,
             CdsChecksumType type, ChecksumRun *run)
{
    // The job starts its work here but goes on only while the client's loop runs; run has to
    // outlive that loop.
    run->job =
        CdsChecksum_Start(client.get(), path.c_str(), expected.c_str(), type, ChecksumHook, run);
    if (run->job == NULL) {
        return -1;
    }
    client.Run([&] { return run->done; });
    // By the last event the job must have taken its descriptor out of the loop.
    EXPECT_EQ(0, client.fdCount());
    return run->events.back().kind;
}

TEST(CdsChecksum, DigestsEqualTheStandardVectorsAndTheTools)
{
    cdstest::TestClient client;
    std::string random;
    for (int i = 0; i < 10007; i++) {
        // A fixed pattern, not random data, so that each run hashes the same 10007 bytes.
        random += (char)(i * 7919 % 251);
    }
    std::string million(1000000, 'a');
    struct Case {
        std::string content;
        CdsChecksumType type;
        std::string digest;
    } cases[] = {
        {"abc", CDS_CHECKSUM_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abc", CDS_CHECKSUM_SHA256,
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", CDS_CHECKSUM_SHA1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", CDS_CHECKSUM_SHA256,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million, CDS_CHECKSUM_SHA1, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {million, CDS_CHECKSUM_SHA256,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"", CDS_CHECKSUM_SHA256,
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {random, CDS_CHECKSUM_SHA1, ""},
        {random, CDS_CHECKSUM_SHA256, ""},
    };
    // Taken by non-const reference because rows without a digest get theirs filled in below.
    for (Case &c : cases) {
        // The row's index in the table serves as a file name of its own.
        std::string path = client.tmpDir() + "/" + std::to_string(&c - cases);
        cdstest::WriteTestFile(path, c.content);
        if (c.digest.empty()) {
            const char *tool = c.type == CDS_CHECKSUM_SHA1 ? "sha1sum" : "sha256sum";
            // The tools print the digest followed by the file name. Only the hex digits are kept:
            // 40 for the 20 bytes of SHA-1, 64 for the 32 bytes of SHA-256.
            c.digest = RunToolLine(std::string(tool) + " " + path).substr(0, c.type == 1 ? 40 : 64);
        }
        ChecksumRun run;
        EXPECT_EQ(CDS_CHECKSUM_MATCH, Checksum(client, path, c.digest, c.type, &run)) << c.digest;
        EXPECT_TRUE(client.Logged("Final checksum is '" + c.digest + "' ?= '" + c.digest + "'"));
    }
}

TEST(CdsChecksum, ExpectedTextMatchesExactly)
{
    cdstest::TestClient client;
    std::string path = cdstest::WriteTestFile(client.tmpDir() + "/abc", "abc");
    // Upper case and a digest one digit short both count as a mismatch. Without a checksum type
    // any text matches. An unknown type is refused at the start, so the result is -1 and the hook
    // sees no events.
    struct Case {
        std::string expected;
        CdsChecksumType type;
        int kind;
    } cases[] = {
        {"a9993e364706816aba3e25717850c26c9cd0d89d", CDS_CHECKSUM_SHA1, CDS_CHECKSUM_MATCH},
        {"A9993E364706816ABA3E25717850C26C9CD0D89D", CDS_CHECKSUM_SHA1, CDS_CHECKSUM_MISMATCH},
        {"a9993e364706816aba3e25717850c26c9cd0d89", CDS_CHECKSUM_SHA1, CDS_CHECKSUM_MISMATCH},
        {"whatever", CDS_CHECKSUM_NONE, CDS_CHECKSUM_MATCH},
        {"a9993e364706816aba3e25717850c26c9cd0d89d", CDS_CHECKSUM_UNKNOWN, -1},
    };
    for (const Case &c : cases) {
        ChecksumRun run;
        EXPECT_EQ(c.kind, Checksum(client, path, c.expected, c.type, &run)) << c.expected;
    }
    EXPECT_TRUE(client.Logged("Unknown ChecksumType 3 for " + path + "\n"));
}

TEST(CdsChecksum, ReportsRisingPercentsAndAsksAgainAfterARefusal)
{
    cdstest::TestClient client;
    std::string path = cdstest::WriteTestFile(client.tmpDir() + "/f", std::string(10000, 'x'));
    ChecksumRun run;
    run.refuse = 40;
    Checksum(client, path, "", CDS_CHECKSUM_SHA1, &run);
    std::vector<std::pair<int, int>> seen;
    for (const Event &e : run.events) {
        seen.push_back({e.kind, e.percent});
    }
    // The percents fit reads of 4096 bytes: 409600 / 10000 is 40, 819200 / 10000 is 81, and the
    // rest makes 100. Refusing 40 does not end the job or hold back the later percents. The last
    // event is a mismatch because the expected digest is empty.
    std::vector<std::pair<int, int>> expected = {{0, -1}, {1, 40}, {1, 81}, {1, 100}, {3, 0}};
    EXPECT_EQ(expected, seen);
}

// Counts above 42 MB overflow 32 bits once multiplied by 100: the percents must still climb to
// 100 in whole steps.
TEST(CdsChecksum, PercentsOfLargeFilesDoNotWrap)
{
    cdstest::TestClient client;
    std::string path = client.tmpDir() + "/sparse";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    // Makes a 50 MB file without writing any data. 52428800 * 100 is 5242880000, above the 32-bit
    // limit of 4294967296.
    ASSERT_EQ(0, ftruncate(fd, 50 << 20));
    close(fd);
    ChecksumRun run;
    Checksum(client, path, "", CDS_CHECKSUM_SHA256, &run);
    std::vector<int> percents;
    for (const Event &e : run.events) {
        if (e.kind == CDS_CHECKSUM_PERCENT) {
            percents.push_back(e.percent);
        }
    }
    // Each percent from 1 to 100 is reported once, and 0 is not reported.
    ASSERT_EQ(100u, percents.size());
    EXPECT_EQ(1, percents.front());
    EXPECT_EQ(100, percents.back());
}

TEST(CdsChecksum, FileOfUnknownSizeGetsItsDigestWithoutPercents)
{
    cdstest::TestClient client;
    std::string fifo = client.tmpDir() + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Opening a FIFO for writing waits until a reader opens it, so the writer needs its own thread
    // while the job opens the other end.
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        EXPECT_EQ(3, write(fd, "abc", 3));
        close(fd);
    });
    ChecksumRun run;
    int kind =
        Checksum(client, fifo, "a9993e364706816aba3e25717850c26c9cd0d89d", CDS_CHECKSUM_SHA1, &run);
    writer.join();
    EXPECT_EQ(CDS_CHECKSUM_MATCH, kind);
    // The start and the match; a FIFO has no size to count percents from.
    EXPECT_EQ(2u, run.events.size());
    EXPECT_TRUE(
        client.Logged("Failed to get size for " + fifo + ": no percent progress for checksum"));
}

TEST(CdsChecksum, StartFailuresLeaveNothingBehind)
{
    cdstest::TestClient client;
    std::string path = cdstest::WriteTestFile(client.tmpDir() + "/f", "abc");
    ChecksumRun run;
    EXPECT_EQ(-1, Checksum(client, client.tmpDir() + "/missing", "", CDS_CHECKSUM_SHA1, &run));
    // The file exists this time, so the start gets as far as registering its descriptor and has to
    // undo what it did before.
    client.FailNextAddFd();
    EXPECT_EQ(-1, Checksum(client, path, "", CDS_CHECKSUM_SHA256, &run));
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(0, client.fdCount());
}

struct GunzipRun {
    std::vector<int> kinds;
    bool done = false;
};

void GunzipHook(CdsGunzip *job, int kind, int, void *data)
{
    GunzipRun *run = (GunzipRun *)data;
    run->kinds.push_back(kind);
    // Every kind except the start is final here, so the job is freed at the first one that
    // arrives.
    if (kind != CDS_GUNZIP_STARTED) {
        CdsGunzip_Free(job);
        run->done = true;
    }
}

// The kinds the job reported for the file at path, and the inflated bytes in *out.
std::vector<int> Gunzip(cdstest::TestClient &client, const std::string &path, std::string *out)
{
    std::string outPath = client.tmpDir() + "/inflated";
    // The job takes over this stream, even when it does not start, so there is no fclose here. The
    // file is read back only after the job has ended.
    FILE *output = fopen(outPath.c_str(), "wb");
    GunzipRun run;
    if (CdsGunzip_Start(client.get(), path.c_str(), output, GunzipHook, &run) != NULL) {
        client.Run([&] { return run.done; });
    }
    EXPECT_EQ(0, client.fdCount());
    *out = ReadFile(outPath);
    return run.kinds;
}

std::string GzipOf(cdstest::TestClient &client, const std::string &name, const std::string &text)
{
    std::string path = cdstest::WriteTestFile(client.tmpDir() + "/" + name, text);
    // gzip removes the original and leaves only the .gz file; -f lets it overwrite an older one.
    RunTool("gzip -9 -f " + path);
    return path + ".gz";
}

TEST(CdsGunzip, InflatesWhatGzipWrote)
{
    cdstest::TestClient client;
    std::string text;
    for (int i = 0; i < 5000; i++) {
        text += "<bulletin id=\"" + std::to_string(i) + "\"/>\n";
    }
    struct Case {
        std::string name;
        std::string content;
    } cases[] = {{"text", text}, {"empty", ""}};
    for (const Case &c : cases) {
        std::string out;
        std::vector<int> kinds = Gunzip(client, GzipOf(client, c.name, c.content), &out);
        EXPECT_EQ((std::vector<int>{CDS_GUNZIP_STARTED, CDS_GUNZIP_DONE}), kinds) << c.name;
        EXPECT_EQ(c.content, out) << c.name;
    }
    EXPECT_TRUE(client.Logged("GZIP: Extraction complete"));
}

TEST(CdsGunzip, BadInputFails)
{
    cdstest::TestClient client;
    std::string text(200000, 'q');
    for (size_t i = 0; i < text.size(); i += 7) {
        text[i] = (char)('a' + i % 26);
    }
    std::string whole = ReadFile(GzipOf(client, "t", text));
    std::string truncated = cdstest::WriteTestFile(client.tmpDir() + "/truncated.gz",
                                                   whole.substr(0, whole.size() / 2));
    std::string corrupt = whole;
    // A gzip file ends with four bytes of CRC and four of length, so this changes the third CRC
    // byte. The compressed data stays intact, and only the final check can notice.
    corrupt[whole.size() - 6] ^= 0x55;  // the stored length and CRC
    std::string badCrc = cdstest::WriteTestFile(client.tmpDir() + "/crc.gz", corrupt);
    for (const std::string &path : {truncated, badCrc}) {
        std::string out;
        // Only the last kind is compared, since part of the output may have been written before
        // the fault is met.
        EXPECT_EQ(CDS_GUNZIP_FAILED, Gunzip(client, path, &out).back()) << path;
    }
}

TEST(CdsGunzip, OutputIsBounded)
{
    cdstest::TestClient client;
    // The limit is global to all tests. It is reset before the checks, so the tests that follow do
    // not inherit it.
    cdsClientTestLimits.gunzipBytes = 100000;
    std::string out;
    std::vector<int> kinds = Gunzip(client, GzipOf(client, "big", std::string(300000, 0)), &out);
    cdsClientTestLimits.gunzipBytes = 0;
    EXPECT_EQ(CDS_GUNZIP_FAILED, kinds.back());
    EXPECT_LE(out.size(), 100000u);
}

TEST(CdsGunzip, PlainInputIsCopiedThrough)
{
    cdstest::TestClient client;
    std::string out;
    std::string path = cdstest::WriteTestFile(client.tmpDir() + "/plain", "not compressed\n");
    EXPECT_EQ(CDS_GUNZIP_DONE, Gunzip(client, path, &out).back());
    EXPECT_EQ("not compressed\n", out);
}

// A start that fails closes the output it was given.
TEST(CdsGunzip, FailedStartClosesTheOutput)
{
    cdstest::TestClient client;
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    GunzipRun run;
    // The stream takes over the write end of the pipe, so the test itself closes only fds[0].
    EXPECT_EQ(nullptr, CdsGunzip_Start(client.get(), "/nonexistent.gz", fdopen(fds[1], "wb"),
                                       GunzipHook, &run));
    EXPECT_EQ("", ReadToEnd(fds[0]));  // returns: every write end is closed
    close(fds[0]);
    EXPECT_TRUE(run.kinds.empty());
}

}  // namespace
