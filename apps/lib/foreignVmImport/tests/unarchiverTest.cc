#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lineReader.h"
#include "logCapture.h"
#include "reconfig.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

// An import under way whose extractor is the stand-in, and a tar archive with a disk
// member of three and a half copy chunks and a small document.
class UnarchiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        info.pathUnrarTool = UNRAR_PEER;
        disk = std::string(229376, 'd');
        for (size_t i = 0; i < disk.size(); i += 4096) {
            // Marks the start of each 4096-byte block with a letter that moves on from block to
            // block, so a lost or shifted block spoils the comparison with the extracted file.
            disk[i] = (char)('a' + i / 4096 % 26);
        }
        dir.write("src/DISK.VHD", disk);
        dir.write("src/notes.txt", "read me\n");
        archive = dir.path() + "/Trial.exe";
        // -C makes tar store the bare names, and their order on the command line is the order of
        // the listing.
        RunTool("tar -C '" + dir.path() + "/src' -cf '" + archive + "' DISK.VHD notes.txt");
        RunTool("mkdir '" + dir.path() + "/out'");
    }

    // Runs an extraction of DISK.VHD with the stand-in's script and the given answers.
    std::vector<int32> Extract(const char *script, bool (*answer)(int32))
    {
        ScopedEnv env("OMBRIX_UNRAR_SCRIPT", script);
        std::string out = dir.path() + "/out";
        // The list has to end with NULL. The first entry is only the program's customary name; the
        // tool that runs is the one in info.
        const char *argv[] = {"unrar", "x", "-c-", archive.c_str(), "DISK.VHD", out.c_str(), NULL};
        // The callback is a plain function pointer and its context is not the test's own data, so
        // the vector and the answer function reach it through statics that are set anew before
        // each run.
        static std::vector<int32> *seen;
        static bool (*decide)(int32);
        std::vector<int32> percents;
        seen = &percents;
        decide = answer;
        // The tests read the relay after the call, so a cancel from an earlier run must not linger
        // in it.
        relay = {NULL, NULL, false};
        UnarchiverProgressData data = {[](int32 percent, void *context) {
                                           EXPECT_NE(context, nullptr);
                                           seen->push_back(percent);
                                           return decide(percent);
                                       },
                                       &relay};
        ImportUnderWay underWay(NULL, &info);
        RunUnarchiver((char *const *)argv, UnarchiverProgressReader, &data);
        return percents;
    }

    TempDir dir;
    ImportSupportInfo info = {};
    std::string disk;
    std::string archive;
    UnarchiverExtractRelay relay = {};
};

bool Always(int32)
{
    return true;
}

// Refuses at the first report, so a run stopped by it has seen exactly one percentage.
bool StopAtFirst(int32)
{
    return false;
}

// A reader in the form RunUnarchiver expects: it gets the output's descriptor and the running
// child, and keeps reading until the output ends.
void CollectLines(int fd, pid_t child, void *data)
{
    EXPECT_GT(child, 0);
    FdLineReader reader(fd, 1024);
    std::string line;
    while (reader.Next(line)) {
        ((std::vector<std::string> *)data)->push_back(line);
    }
}

}  // namespace

// Lines arrive unchanged, with the size in decimal or hexadecimal (229376 is 0x38000). The closing
// "listing complete" is handed over too, so a reader of listings has to cope with a line that is
// no member.
TEST_F(UnarchiverTest, HandsTheExtractorsOutputToTheLineReader)
{
    for (const char *script : {"", "hexSizes"}) {
        ScopedEnv env("OMBRIX_UNRAR_SCRIPT", script);
        const char *argv[] = {"unrar", "lb", "-c-", archive.c_str(), NULL};
        std::vector<std::string> lines;
        ImportUnderWay underWay(NULL, &info);
        RunUnarchiver((char *const *)argv, CollectLines, &lines);
        bool hex = *script != '\0';
        EXPECT_EQ(lines, (std::vector<std::string>{hex ? "0x38000 DISK.VHD" : "229376 DISK.VHD",
                                                   hex ? "0x8 notes.txt" : "8 notes.txt",
                                                   "listing complete"}));
    }
}

// The member is 3.5 chunks of 65536 bytes: one chunk of 229376 is 28.57 percent, two are 57.14 and
// three 85.71, each cut to a whole number, and the last half chunk makes 100.
TEST_F(UnarchiverTest, ExtractionReportsEveryNonZeroPercentage)
{
    struct Case {
        const char *script;
        std::vector<int32> percents;
    } cases[] = {
        {"", {28, 57, 85, 100}},
        {"malformed", {28, 57, 85, 100}},   // "0" and text lines are skipped
        {"noFinal", {28, 57, 85, 100}},     // the end of the output ends the reading
        {"writeAfter", {28, 57, 85, 100}},  // nothing after the final line is read
    };
    for (const Case &c : cases) {
        // Removes the previous case's file, so the comparison below can only see what this run
        // wrote.
        RunTool("rm -f '" + dir.path() + "/out/DISK.VHD'");
        EXPECT_EQ(Extract(c.script, Always), c.percents) << c.script;
        EXPECT_FALSE(relay.cancelled) << c.script;
        EXPECT_EQ(ReadFile(dir.path() + "/out/DISK.VHD"), disk) << c.script;
    }
}

TEST_F(UnarchiverTest, AStopInterruptsTheExtractorEvenWhenItIgnoresTheInterrupt)
{
    for (const char *script : {"", "ignoreSigint,writeAfter", "ignoreSigint"}) {
        // After the false answer at 28 nothing more is reported, even if the extractor carries on.
        // That the call returns at all shows it does not wait for an extractor that ignores the
        // interrupt.
        EXPECT_EQ(Extract(script, StopAtFirst), std::vector<int32>{28}) << script;
        EXPECT_TRUE(relay.cancelled) << script;
    }
}

// Covers a run outside any import, which logs a line, and a tool path that does not exist; neither
// hands the reader a line.
TEST_F(UnarchiverTest, WithoutAnImportOrAToolNothingIsRead)
{
    const char *argv[] = {"unrar", "lb", "-c-", archive.c_str(), NULL};
    std::vector<std::string> lines;
    LogCapture log;
    RunUnarchiver((char *const *)argv, CollectLines, &lines);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(log.contains("RunUnarchiver: "));

    info.pathUnrarTool = dir.path() + "/no-such-tool";
    ImportUnderWay underWay(NULL, &info);
    RunUnarchiver((char *const *)argv, CollectLines, &lines);
    EXPECT_TRUE(lines.empty());
}

// "Extract Completed" ends the reading, so 30 is dropped. "45%" counts as 45 and -5 is passed on,
// while zero, text, empty lines and a number too large for int32 are skipped. A last line without
// a newline still counts.
TEST(UnarchiverProgressReader, ReadsLinesUntilTheFinalOne)
{
    struct Case {
        const char *label;
        std::string output;
        std::vector<int32> percents;
    } cases[] = {
        {"final line any case", "10\r\n20\nExtract Completed\n30\n", {10, 20}},
        {"signs and junk", "  7\n-5\n45%\n0\nabc\n\n99999999999\n", {7, -5, 45}},
        {"no final line", "5\n6", {5, 6}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.write("out", c.output);
        int fd = open(path.c_str(), O_RDONLY);
        static std::vector<int32> *seen;
        std::vector<int32> percents;
        seen = &percents;
        UnarchiverExtractRelay relay = {};
        UnarchiverProgressData data = {[](int32 p, void *) {
                                           seen->push_back(p);
                                           return true;
                                       },
                                       &relay};
        // There is no child process here, hence 0; the callback always answers true, so nothing
        // has to be interrupted.
        UnarchiverProgressReader(fd, 0, &data);
        close(fd);
        EXPECT_EQ(percents, c.percents) << c.label;
        // Opened again because the first reading used up the descriptor. Without callback data the
        // reader only has to return.
        fd = open(path.c_str(), O_RDONLY);
        UnarchiverProgressReader(fd, 0, NULL);
        close(fd);
    }
}
