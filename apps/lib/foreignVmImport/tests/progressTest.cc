/*
 * Calls the import's progress and question functions with a callback that records each message and
 * lets a scripted answer decide the reply. The prompt tests take their disks from a scripted
 * reader and register matching converters by path, so undo data and sizes can be set without image
 * files. They check which import code follows a refusal, a missing answer or a missing callback.
 * The ConvertProgress tests then check how the percentages of several disks become one rising
 * value between 5 and 95.
 */
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <functional>

#include "importProgress.h"
#include "logCapture.h"
#include "scripted.h"

using ombrix::test::LogCapture;

namespace {

struct Message {
    int32 kind;
    uint32 value;
    std::string path;  // kinds 4, 5 and 9
};

// Records every message and answers through a script.
struct Recorder {
    std::vector<Message> messages;
    // By default the recorder agrees and leaves auxData untouched, which for a question amounts to
    // giving no answer.
    std::function<bool(const ImportProgress *)> answer = [](const ImportProgress *) {
        return true;
    };
    ParsedConfigData summary = {};
    // Names and sizes are copied out during the callback, since summary is a shallow copy whose
    // pointers still refer to the sender's arrays.
    std::vector<std::string> summaryDiskNames;
    std::vector<int32> summaryDiskSizes;

    static bool Callback(void *context, const ImportProgress *progress)
    {
        Recorder *self = (Recorder *)context;
        Message m = {progress->currentStep, progress->percentCompleted, ""};
        // The meaning of auxData depends on the step, so the kind must be tested before the cast.
        // For the two disk steps it points to a char pointer, for the other two handled here to a
        // structure.
        if (m.kind == IMPORT_STEP_FIRST_DISK || m.kind == IMPORT_STEP_CONVERTING) {
            m.path = *(char **)progress->auxData;
        } else if (m.kind == IMPORT_STEP_UNREACHABLE_DISK) {
            m.path = ((UnreachableDiskData *)progress->auxData)->path;
        } else if (m.kind == IMPORT_STEP_PARSED_CONFIG) {
            self->summary = *(ParsedConfigData *)progress->auxData;
            for (int i = 0; i < self->summary.numDisks; i++) {
                self->summaryDiskNames.push_back(self->summary.diskNames[i]);
                self->summaryDiskSizes.push_back(self->summary.diskSizes[i]);
            }
        }
        // Stored before the answer runs, so refused messages are recorded as well, and with the
        // path as it was sent.
        self->messages.push_back(m);
        return self->answer(progress);
    }
    std::vector<int32> Kinds() const
    {
        std::vector<int32> kinds;
        for (const Message &m : messages) {
            kinds.push_back(m.kind);
        }
        return kinds;
    }
};

class ImportPromptTest : public ::testing::Test {
protected:
    // The registry is one static map shared by all tests in the process, so entries from an
    // earlier test must be removed first.
    void SetUp() override { ScriptedDisks().clear(); }
    // Converters are counted while they exist. Anything but 0 here means a tested function kept or
    // leaked one it had obtained from the factory.
    void TearDown() override { EXPECT_EQ(gScriptedDisksAlive, 0); }
    Recorder recorder;
    ScriptedReader reader;
};

}  // namespace

TEST_F(ImportPromptTest, EveryStepStopsWithThreeOnAFalseAnswer)
{
    // One disk serves both disk questions: its converter reports undo data, and its reader entry
    // is marked unreachable below. Without these two settings the last two steps would have
    // nothing to ask and could not be refused.
    ScriptedDisks()["/d/a.hdd"] = {1 << 20, 1 << 20, true};
    reader.disks = {Disk("/d/a.hdd", "ide", 0, 0, 1 << 20, 1 << 20)};
    reader.disks[0].unreachable = true;
    ImportOptions options = {false, true, false};
    std::function<void()> steps[] = {
        [&] { ImportSendStart(Recorder::Callback, &recorder); },
        [&] { ParsedConfigCallback(Recorder::Callback, &recorder, &options, &reader); },
        [&] { AskDestinationCallback(Recorder::Callback, &recorder); },
        [&] { AskMoreFilesCallback(Recorder::Callback, &recorder); },
        [&] { ImportSendFirstDisk("/d/a.hdd", Recorder::Callback, &recorder); },
        [&] { ImportSendHelperSetup(Recorder::Callback, &recorder); },
        [&] { ImportSendHelperRunning(Recorder::Callback, &recorder); },
        [&] { UnreachableDiskCallback(Recorder::Callback, &recorder, &reader); },
        [&] { IgnoreUndoDiskCallback(Recorder::Callback, &recorder, &reader); },
    };
    recorder.answer = [](const ImportProgress *) { return false; };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        EXPECT_EQ(ImportCodeOf(steps[i]), 3) << "step " << i;
    }
    // The kinds appear in the order of the steps array, one message per step. Index 4 is the first
    // disk at 5 percent, and indexes 5 and 6 are the helper steps at 95, the two ends of the
    // conversion's range.
    EXPECT_EQ(recorder.Kinds(), (std::vector<int32>{0, 1, 2, 8, 4, 6, 7, 9, 10}));
    EXPECT_EQ(recorder.messages[4].value, 5u);
    EXPECT_EQ(recorder.messages[4].path, "/d/a.hdd");
    EXPECT_EQ(recorder.messages[5].value, 95u);
    EXPECT_EQ(recorder.messages[6].value, 95u);
}

TEST_F(ImportPromptTest, PathQuestionsReturnTheAnswerOrTheirOwnCode)
{
    recorder.answer = [](const ImportProgress *p) {
        *(char **)p->auxData = strdup("/chosen/VM.ombrixvm");
        return true;
    };
    EXPECT_EQ(AskDestinationCallback(Recorder::Callback, &recorder), "/chosen/VM.ombrixvm");
    EXPECT_EQ(AskMoreFilesCallback(Recorder::Callback, &recorder), "/chosen/VM.ombrixvm");

    // An empty path is treated like no path at all, so the destination question ends with 4 here
    // and again below, where the answer leaves auxData alone.
    recorder.answer = [](const ImportProgress *p) {
        *(char **)p->auxData = strdup("");
        return true;
    };
    EXPECT_EQ(ImportCodeOf([&] { AskDestinationCallback(Recorder::Callback, &recorder); }), 4);

    recorder.answer = [](const ImportProgress *) { return true; };
    EXPECT_EQ(ImportCodeOf([&] { AskDestinationCallback(Recorder::Callback, &recorder); }), 4);
    // The same silence gives 10 for this question, which lets a caller tell the two apart.
    EXPECT_EQ(ImportCodeOf([&] { AskMoreFilesCallback(Recorder::Callback, &recorder); }), 10);
    EXPECT_EQ(ImportCodeOf([] { AskDestinationCallback(NULL, NULL); }), 4);
}

TEST_F(ImportPromptTest, UnreachableDisksAreAskedInOrderAndTheFirstUnansweredEndsWith19)
{
    // The reachable disk stands between the two unreachable ones, so two messages in order show
    // that it is passed over and that the loop goes on after a correction.
    reader.disks = {Disk("/d/one.hdd", "ide", 0, 0), Disk("/d/ok.hdd", "ide", 0, 1),
                    Disk("/d/two.hdd", "ide", 1, 0)};
    reader.disks[0].unreachable = true;
    reader.disks[2].unreachable = true;

    recorder.answer = [](const ImportProgress *p) {
        UnreachableDiskData *data = (UnreachableDiskData *)p->auxData;
        // The field must start as null, as that is how a question left unanswered is recognised
        // afterwards.
        EXPECT_EQ(data->correctedPath, nullptr);
        data->correctedPath = strdup((std::string(data->path) + ".found").c_str());
        return true;
    };
    LogCapture log;
    UnreachableDiskCallback(Recorder::Callback, &recorder, &reader);
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[0].path, "/d/one.hdd");
    EXPECT_EQ(recorder.messages[1].path, "/d/two.hdd");
    EXPECT_EQ(reader.corrections,
              (std::vector<std::pair<std::string, std::string>>{
                  {"/d/one.hdd", "/d/one.hdd.found"}, {"/d/two.hdd", "/d/two.hdd.found"}}));
    EXPECT_TRUE(log.contains("UnreachableDiskCallback: diskPath corrected to /d/two.hdd.found\n"));

    recorder.messages.clear();
    reader.corrections.clear();
    // The scripted reader records corrections without changing its disks, so both are still
    // unreachable in this second round. Now the first question gets no path.
    recorder.answer = [](const ImportProgress *) { return true; };
    EXPECT_EQ(
        ImportCodeOf([&] { UnreachableDiskCallback(Recorder::Callback, &recorder, &reader); }), 19);
    // One message, not two: the second unreachable disk is not asked about once the first stays
    // unanswered.
    EXPECT_EQ(recorder.messages.size(), 1u);
    EXPECT_TRUE(reader.corrections.empty());
    EXPECT_TRUE(log.contains("UnreachableDiskCallback: diskPath corrected to NULL\n"));

    EXPECT_EQ(ImportCodeOf([&] { UnreachableDiskCallback(NULL, NULL, &reader); }), 19);
}

TEST_F(ImportPromptTest, UndoDataIsToldOnceAndNobodyToTellGives20)
{
    for (const char *path : {"/d/a.hdd", "/d/b.hdd", "/d/c.hdd"}) {
        ScriptedDisks()[path] = {};
        reader.disks.push_back(Disk(path, "ide", 0, 0));
    }
    // Two of the three disks have undo data, yet one message and one log line are expected, so the
    // notice is given per import and not per disk.
    ScriptedDisks()["/d/b.hdd"].undo = true;
    ScriptedDisks()["/d/c.hdd"].undo = true;
    LogCapture log;
    IgnoreUndoDiskCallback(Recorder::Callback, &recorder, &reader);
    EXPECT_EQ(recorder.Kinds(), std::vector<int32>{IMPORT_STEP_UNDO_DISK});
    EXPECT_EQ(log.count("IgnoreUndoDiskCallback: undo disks are being ignored\n"), 1u);
    EXPECT_EQ(ImportCodeOf([&] { IgnoreUndoDiskCallback(NULL, NULL, &reader); }), 20);

    ScriptedDisks()["/d/b.hdd"].undo = false;
    ScriptedDisks()["/d/c.hdd"].undo = false;
    recorder.messages.clear();
    // Without undo data nothing is sent, and a missing callback is no error either; code 20
    // depends on there being something to tell.
    IgnoreUndoDiskCallback(Recorder::Callback, &recorder, &reader);
    IgnoreUndoDiskCallback(NULL, NULL, &reader);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ImportPromptTest, SummaryCountsFootprintOrCapacityAndAsksTheConverterForEmptyFootprints)
{
    const uint64 GB = 1ull << 30;
    // The reader's entry for this disk has both sizes 0, so the 2 GB capacity and 512 MB footprint
    // can come from this converter alone.
    ScriptedDisks()["/v/second.hdd"] = {2 * GB, 512ull << 20, false};
    reader.disks = {Disk("/v/first.hdd", "ide", 0, 0, 20 * GB, 3 * GB),
                    Disk("/v/second.hdd", "scsi", 0, 1, 0, 0)};
    reader.networks = {{0, true, 1, "", "", ""}, {1, false, 3, "", "", ""}};
    reader.floppies = {{0, true, "/f/boot.flp"}};
    reader.cdRoms = {Disk("", "ide", 1, 0)};
    reader.displayName = "Summary VM";
    reader.guestOS = 511;
    struct Case {
        bool preallocate;
        int32 required;
    } cases[] = {{true, 20480 + 2048}, {false, 3072 + 512}};
    // With preallocation the capacities are added, 20480 + 2048 = 22528 MB; without it the
    // footprints, 3072 + 512 = 3584 MB.
    for (const Case &c : cases) {
        // A new recorder is needed for each case because the callback appends to the disk lists
        // and does not clear them.
        Recorder rec;
        LogCapture log;
        ImportOptions options = {c.preallocate, true, false};
        ParsedConfigCallback(Recorder::Callback, &rec, &options, &reader);
        ASSERT_EQ(rec.Kinds(), std::vector<int32>{IMPORT_STEP_PARSED_CONFIG});
        EXPECT_EQ(rec.summary.requiredSpace, c.required);
        // The listed sizes are the capacities in both cases, while the log lines below give the
        // footprints in both. Preallocation changes just the required total.
        EXPECT_EQ(rec.summaryDiskSizes, (std::vector<int32>{20480, 2048}));
        EXPECT_EQ(rec.summaryDiskNames, (std::vector<std::string>{"first.hdd", "second.hdd"}));
        EXPECT_EQ(rec.summary.guestOS, 511);
        // The disconnected adapter counts as well, and so does the CD-ROM drive with an empty
        // path.
        EXPECT_EQ(rec.summary.numNetworks, 2);
        EXPECT_EQ(rec.summary.numFloppies, 1);
        EXPECT_EQ(rec.summary.numCdRoms, 1);
        EXPECT_TRUE(log.contains("ParsedConfigCallback: disk first.hdd requires 3072 MB\n"));
        EXPECT_TRUE(log.contains("ParsedConfigCallback: disk second.hdd requires 512 MB\n"));
        EXPECT_TRUE(log.contains(std::string("ParsedConfigCallback, preallocate=") +
                                 (c.preallocate ? "TRUE" : "FALSE") +
                                 ", required=" + std::to_string(c.required) + "\n"));
    }
    std::vector<ForeignDiskEntry> disks;
    reader.GetDisks(disks);
    EXPECT_EQ(disks[1].footprint, 0u);  // the reader's entry keeps 0
    // With nobody to show the summary to, the call simply returns, even with no options.
    ParsedConfigCallback(NULL, NULL, NULL, &reader);
}

namespace {

// Runs disks of the given sizes through the progress record, each from 0 to 100 in steps
// of step percent, and returns the kind 5 values sent.
std::vector<uint32> RunConversion(const std::vector<uint32> &diskMB, unsigned step, Recorder *rec)
{
    // The total has to be known before the first disk starts, since each disk's share of the
    // overall value is measured against it.
    uint32 total = 0;
    for (uint32 mb : diskMB) {
        total += mb;
    }
    ConvertProgress progress;
    ConvertProgress_Begin(&progress, total, diskMB.size(), Recorder::Callback, rec);
    for (size_t i = 0; i < diskMB.size(); i++) {
        ConvertProgress_StartDisk(&progress, "/d/disk" + std::to_string(i), diskMB[i]);
        // 100 is reached when step divides it; a step of 10 gives eleven reports per disk,
        // including 0 and 100.
        for (unsigned p = 0; p <= 100; p += step) {
            EXPECT_TRUE(ConvertProgressAdapter(p, &progress));
        }
        ConvertProgress_EndDisk(&progress);
    }
    std::vector<uint32> values;
    for (const Message &m : rec->messages) {
        values.push_back(m.value);
    }
    return values;
}

}  // namespace

TEST(ConvertProgress, MapsDiskPercentsOntoOneOverallValue)
{
    Recorder one;
    ConvertProgress progress;
    ConvertProgress_Begin(&progress, 100, 1, Recorder::Callback, &one);
    ConvertProgress_StartDisk(&progress, "/d/only.hdd", 100);
    EXPECT_TRUE(ConvertProgressAdapter(50, &progress));
    EXPECT_TRUE(ConvertProgressAdapter(50, &progress));  // unchanged: nothing sent
    ASSERT_EQ(one.messages.size(), 1u);
    // Overall percent p is sent as 5 + p * 9 / 10, so half of a single disk gives 5 + 45 = 50.
    EXPECT_EQ(one.messages[0].value, 5u + 50 * 9 / 10);
    EXPECT_EQ(one.messages[0].path, "/d/only.hdd");

    Recorder two;
    ConvertProgress_Begin(&progress, 400, 2, Recorder::Callback, &two);
    ConvertProgress_StartDisk(&progress, "/d/small.hdd", 100);
    EXPECT_TRUE(ConvertProgressAdapter(100, &progress));
    ConvertProgress_EndDisk(&progress);
    ConvertProgress_StartDisk(&progress, "/d/big.hdd", 300);
    // The finished disk keeps its 100 of 400 MB, so the next one starts at the 25 percent already
    // sent.
    EXPECT_TRUE(ConvertProgressAdapter(0, &progress));  // still 25: nothing sent
    ASSERT_EQ(two.messages.size(), 1u);
    // 25 * 9 / 10 is 22 in integer arithmetic, and 5 + 22 = 27.
    EXPECT_EQ(two.messages[0].value, 27u);
    EXPECT_TRUE(ConvertProgressAdapter(100, &progress));
    EXPECT_EQ(two.messages.back().value, 95u);
    EXPECT_EQ(two.messages.back().path, "/d/big.hdd");

    two.answer = [](const ImportProgress *) { return false; };
    ConvertProgress_StartDisk(&progress, "/d/big.hdd", 300);
    // Half of this disk gives an overall value other than the 95 last sent. That matters, because
    // an unchanged value sends no message and the refusal would go unnoticed.
    EXPECT_FALSE(ConvertProgressAdapter(50, &progress));
}

TEST(ConvertProgress, DisksUnderOneMegabyteCountEquallyInsteadOfDividingByZero)
{
    Recorder rec;
    // Both sizes and therefore the total are 0 MB, so each disk must count as half of the work
    // instead.
    std::vector<uint32> values = RunConversion({0, 0}, 10, &rec);
    ASSERT_FALSE(values.empty());
    for (size_t i = 1; i < values.size(); i++) {
        // Strictly rising values also cover the change of disks: the first at 100 and the second
        // at 0 are the same overall point, which must not be sent twice.
        EXPECT_GT(values[i], values[i - 1]);
    }
    EXPECT_EQ(values.front(), 5u);
    EXPECT_EQ(values.back(), 95u);
    EXPECT_EQ(rec.messages.back().path, "/d/disk1");
}
