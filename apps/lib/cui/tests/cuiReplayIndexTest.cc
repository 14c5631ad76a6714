// Replay entries read through the automation library from a VM's snapshot descriptor: the
// kinds the types and client flags give, the replay point and texts each kind reads, and the
// session names the manager finds (text that is not UTF-8 stops at the descriptor's
// dictionary; RepairedText covers what a VM process sends). The library keeps its
// first connection for the life of the process, so each case runs in a child of its own.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <utility>

#include "../../castrel/tests/castrelTestEngine.h"
#include "cuiRecording.h"
#include "cuiReplayIndex.h"
#include "cuiFakeSnapshotTree.h"
#include "cuiReplayMgr.h"
#include "cuiSnapshotTree.h"
#include "cuiVM.h"
#include "testSupport.h"

namespace {

using castrel_test::InChild;

// Replay snapshots 1-5 of two sessions and, below snapshot 1, a marker (6) and a plain
// index point (7). Snapshot 3 names its session only through its replay file, 5 has no
// replay data.
const char kDescriptor[] =
    "snapshot.lastUID = \"7\"\n"
    "snapshot.numSnapshots = \"5\"\n"
    "snapshot0.uid = \"1\"\n"
    "snapshot0.filename = \"s1.vmsn\"\n"
    "snapshot0.displayName = \"First\"\n"
    "snapshot0.description = \"the start\"\n"
    "snapshot0.clientFlags = \"6\"\n"
    "snapshot0.numVPlays = \"1\"\n"
    "snapshot0.vplay0.sessionName = \"Session A\"\n"
    "snapshot0.vplay0.fileName = \"a.vplay\"\n"
    "snapshot0.vplay0.elapsedTime = \"2500000\"\n"
    "snapshot0.vplay0.brCnt = \"77\"\n"
    "snapshot0.vplay0.eip = \"4096\"\n"
    "snapshot0.vplay0.ecx = \"9\"\n"
    "snapshot1.uid = \"2\"\n"
    "snapshot1.filename = \"s2.vmsn\"\n"
    "snapshot1.parent = \"1\"\n"
    "snapshot1.clientFlags = \"4\"\n"
    "snapshot1.numVPlays = \"1\"\n"
    "snapshot1.vplay0.sessionName = \"Session A\"\n"
    "snapshot1.vplay0.elapsedTime = \"1000000\"\n"
    "snapshot2.uid = \"3\"\n"
    "snapshot2.filename = \"s3.vmsn\"\n"
    "snapshot2.parent = \"2\"\n"
    "snapshot2.clientFlags = \"0\"\n"
    "snapshot2.numVPlays = \"1\"\n"
    "snapshot2.vplay0.fileName = \"b.vplay\"\n"
    "snapshot2.vplay0.elapsedTime = \"4000000\"\n"
    "snapshot3.uid = \"4\"\n"
    "snapshot3.filename = \"s4.vmsn\"\n"
    "snapshot3.parent = \"3\"\n"
    "snapshot3.clientFlags = \"8\"\n"
    "snapshot3.numVPlays = \"1\"\n"
    "snapshot3.vplay0.sessionName = \"Session B\"\n"
    "snapshot4.uid = \"5\"\n"
    "snapshot4.filename = \"s5.vmsn\"\n"
    "snapshot4.parent = \"4\"\n"
    "screenshot.numScreenshots = \"2\"\n"
    "screenshot0.uid = \"6\"\n"
    "screenshot0.snapshot = \"1\"\n"
    "screenshot0.displayName = \"Mark\"\n"
    "screenshot0.description = \"here\"\n"
    "screenshot0.filename = \"mark.png\"\n"
    "screenshot0.clientFlags = \"16\"\n"
    "screenshot0.numVPlays = \"1\"\n"
    "screenshot0.vplay.sessionName = \"Session A\"\n"
    "screenshot0.vplay.elapsedTime = \"3000000\"\n"
    "screenshot1.uid = \"7\"\n"
    "screenshot1.snapshot = \"1\"\n"
    "screenshot1.displayName = \"Unread\"\n"
    "screenshot1.filename = \"shot.png\"\n"
    "screenshot1.numVPlays = \"1\"\n"
    "screenshot1.vplay.sessionName = \"Session A\"\n"
    "screenshot1.vplay.elapsedTime = \"3500000\"\n";

class HandleVM : public cui::VM {
public:
    explicit HandleVM(QuibHandle raw) : cui::VM("/vm/#replay/"), mHandle(raw) {}
    castrel::Handle GetHandle() override { return mHandle; }

private:
    castrel::Handle mHandle;
};

struct OpenedVM {
    explicit OpenedVM(const char *descriptor = kDescriptor)
    {
        cfg = home.dir().write("vm/replay.rux", "config.version = \"8\"\n");
        home.dir().write("vm/replay.vmsd", descriptor);
        QuibHandle raw = 0;
        CHILD_CHECK(castrel_test::Open(engine.host, cfg, 0, &raw) == QUIB_OK);
        vm = std::make_unique<HandleVM>(raw);
    }
    ombrix::test::SandboxHome home;
    castrel_test::InlineEngine engine;
    std::string cfg;
    std::unique_ptr<HandleVM> vm;
};

TEST(CuiReplayIndexTest, EntriesReadTheirKindPointAndTexts)
{
    InChild([] {
        OpenedVM t;
        struct Row {
            int uid;
            int kind;
            double time;
            const char *name;
            const char *fileName;
        } rows[] = {
            {1, 2, 2.5, "First", ""},
            {2, 3, 1.0, "", ""},
            {3, 0, 4.0, "", ""},
            {4, 0, 0.0, "", ""},
            {6, 5, 3.0, "Mark", "mark.png"},
            {7, 4, 3.5, "", "shot.png"},
        };
        for (const Row &row : rows) {
            cui::ReplayIndex entry(t.vm.get(), row.uid);
            if (entry.GetKind() != row.kind || entry.GetTime() != row.time ||
                entry.GetName() != row.name || entry.GetFileName() != row.fileName) {
                fprintf(stderr, "uid %d: kind %d time %g name '%s' file '%s'\n", row.uid,
                        entry.GetKind(), entry.GetTime(), entry.GetName().c_str(),
                        entry.GetFileName().c_str());
                CHILD_CHECK(false);
            }
        }
        cui::ReplayIndex first(t.vm.get(), 1);
        CHILD_CHECK(first.GetDescription() == "the start");
        CHILD_CHECK(first.GetReplayPoint().brCnt == 77 && first.GetReplayPoint().eip == 4096 &&
                    first.GetReplayPoint().ecx == 9);
        // A uid the tree does not hold still makes an entry, of zeros, with the warnings.
        castrel_test::LogLineCapture log;
        cui::ReplayIndex missing(t.vm.get(), 99);
        CHILD_CHECK(missing.GetKind() == 0 && missing.GetTime() == 0.0);
        CHILD_CHECK(castrel_test::LogHas("ReplayIndex::ReplayIndex --- Castrel error"));
    });
}

// The marker is filed in both index lists and deleted once, through the index points.
TEST(CuiReplayIndexTest, ARecordingFilesTheEntriesByKind)
{
    InChild([] {
        OpenedVM t;
        {
            cui::Recording recording(t.vm.get());
            for (int uid : {1, 2, 6, 7, 3}) {
                recording.AddEntry(uid);
            }
            recording.ArrangeEntries();
            std::vector<int> snapshots, points, markers;
            for (auto *e : recording.GetSnapshots()) {
                snapshots.push_back(e->GetUID());
            }
            for (auto *e : recording.GetIndexPoints()) {
                points.push_back(e->GetUID());
            }
            for (auto *e : recording.GetMarkers()) {
                markers.push_back(e->GetUID());
            }
            CHILD_CHECK((snapshots == std::vector<int>{2, 1, 3}));
            CHILD_CHECK((points == std::vector<int>{6, 7}));
            CHILD_CHECK((markers == std::vector<int>{6}));
            // Rebased on snapshot 2 at 1 s: the last snapshot is at 3 s, the end too.
            CHILD_CHECK(recording.GetEndTime() == 3.0);
            CHILD_CHECK(recording.GetIndexPoints()[0]->GetTime() == 2.0);
        }
    });
}

TEST(CuiReplayIndexTest, SessionNamesComeFromTheSnapshotOrItsReplayFile)
{
    InChild([] {
        OpenedVM t;
        cui::ReplayMgr mgr(t.vm.get());
        struct Row {
            int uid;
            const char *name;
        } rows[] = {
            {1, "Session A"}, {2, "Session A"}, {3, "b.vplay"}, {4, "Session B"}, {5, ""}, {99, ""},
        };
        for (const Row &row : rows) {
            utf::string name = mgr.GetRecordingSessionName(row.uid);
            if (name != row.name) {
                fprintf(stderr, "uid %d: '%s'\n", row.uid, name.c_str());
                CHILD_CHECK(false);
            }
        }
        // No recording is known before a rebuild.
        CHILD_CHECK(mgr.FindRecordingName(1).empty());
        CHILD_CHECK(mgr.GetRecordingForSnapshot(1) == nullptr);
        CHILD_CHECK(mgr.FindRecording("Session A") == nullptr);
    });
}

// Three replay snapshots of two sessions, listed out of name and time order, and a session
// of one index point.
const char kTwoSessions[] =
    "snapshot.lastUID = \"4\"\n"
    "snapshot.numSnapshots = \"3\"\n"
    "snapshot0.uid = \"1\"\n"
    "snapshot0.filename = \"s1.vmsn\"\n"
    "snapshot0.displayName = \"Later\"\n"
    "snapshot0.clientFlags = \"2\"\n"
    "snapshot0.numVPlays = \"1\"\n"
    "snapshot0.vplay0.sessionName = \"Session B\"\n"
    "snapshot0.vplay0.elapsedTime = \"5000000\"\n"
    "snapshot1.uid = \"2\"\n"
    "snapshot1.parent = \"1\"\n"
    "snapshot1.filename = \"s2.vmsn\"\n"
    "snapshot1.numVPlays = \"1\"\n"
    "snapshot1.vplay0.sessionName = \"Session A\"\n"
    "snapshot1.vplay0.elapsedTime = \"2000000\"\n"
    "snapshot2.uid = \"3\"\n"
    "snapshot2.parent = \"2\"\n"
    "snapshot2.filename = \"s3.vmsn\"\n"
    "snapshot2.displayName = \"Earlier\"\n"
    "snapshot2.description = \"where B starts\"\n"
    "snapshot2.clientFlags = \"2\"\n"
    "snapshot2.numVPlays = \"1\"\n"
    "snapshot2.vplay0.sessionName = \"Session B\"\n"
    "snapshot2.vplay0.elapsedTime = \"1000000\"\n"
    "screenshot.numScreenshots = \"1\"\n"
    "screenshot0.uid = \"4\"\n"
    "screenshot0.snapshot = \"3\"\n"
    "screenshot0.filename = \"pic.png\"\n"
    "screenshot0.numVPlays = \"1\"\n"
    "screenshot0.vplay.sessionName = \"Session C\"\n"
    "screenshot0.vplay.elapsedTime = \"9000000\"\n";

TEST(CuiReplayIndexTest, TheRebuildMakesOneRecordingPerSessionAndDropsIndexPointsOnly)
{
    InChild([] {
        OpenedVM t(kTwoSessions);
        ombrix::test::FakeSnapshotTree backEnd;
        for (int uid : {1, 2, 3, 4}) {
            ombrix::test::FakeSnapshotData d;
            d.uid = uid;
            d.parent = uid - 2;
            d.type = uid == 4 ? cui::VMSnapshot::TYPE_SCREENSHOT : cui::VMSnapshot::TYPE_NORMAL;
            d.replays = {"replay"};
            backEnd.records.push_back(d);
        }
        t.vm->SetSnapshotTree(std::make_unique<cui::SnapshotTree>(t.vm.get(), &backEnd));
        {
            cui::ReplayMgr mgr(t.vm.get());
            mgr.OnSnapshotTreeRefresh();
            CHILD_CHECK(mgr.GetRecordingCount() == 2);
            cui::Recording *a = mgr.FindRecording("Session A");
            cui::Recording *b = mgr.FindRecording("Session B");
            CHILD_CHECK(a != nullptr && b != nullptr);
            // The session of index points only was made last, then dropped.
            CHILD_CHECK(mgr.GetLastRecordingName() == "Session C");
            CHILD_CHECK(mgr.FindRecording("Session C") == nullptr);
            // B was made first; its recording takes the names of its earliest snapshot.
            CHILD_CHECK(b->GetSnapshots().size() == 2 && b->GetSnapshots()[0]->GetUID() == 3);
            CHILD_CHECK(b->GetName() == "Earlier" && b->GetDescription() == "where B starts");
            CHILD_CHECK(b->GetSessionName() == "Session B" && b->GetEndTime() == 4.0);
            CHILD_CHECK(a->GetSnapshots().size() == 1 && a->GetEndTime() == 0.0);
            CHILD_CHECK(mgr.GetRecordingForSnapshot(1) == b);
            CHILD_CHECK(mgr.GetRecordingForSnapshot(2) == a);
            CHILD_CHECK(mgr.FindRecordingName(4).empty());
        }
        t.vm->SetSnapshotTree(nullptr);
    });
}

// A finished job carrying the record-state reply: position and state time in microseconds,
// the session's size; absent values are left out.
QuibHandle ReplyJob(int64 position, int64 stateTime, int64 size, bool withValues = true)
{
    QuibHandle job = 0;
    CHILD_CHECK(QuibJob_Create(&job) == QUIB_OK);
    QuibJob_StartAsynchOpResultsFromOneVM(job, 0, QUIB_OK);
    if (withValues) {
        QuibJob_SaveInt64Result(job, 4211, position);
        QuibJob_SaveInt64Result(job, 4232, stateTime);
        QuibJob_SaveInt64Result(job, 4230, size);
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(job);
    return job;
}

// Delivers job's completion to the recording's position completion, as the library would.
void DeliverPosition(cui::Recording &recording, QuibHandle job, int *done)
{
    auto *callback = new castrel::Callback();
    callback->ConnectDone(sigc::bind(sigc::mem_fun(recording, &cui::Recording::OnUpdateDone),
                                     std::ref(*callback), [done] { ++*done; }));
    castrel::Callback::EventProc(job, QUIB_EVENTTYPE_JOB_COMPLETED, 0, callback);
}

TEST(CuiReplayIndexTest, ARecordStateReplyMovesThePositionOnlyWhileSomeoneListens)
{
    InChild([] {
        castrel_test::InlineEngine engine;
        cui::Recording recording(nullptr);
        cui::ReplayIndex::Properties p;
        p.elapsedMicroseconds = 1000000;
        recording.AddEntry(std::make_unique<cui::ReplayIndex>(nullptr, 1, p));
        recording.ArrangeEntries();
        int moves = 0;
        int done = 0;
        struct Step {
            bool listening;
            int64 position;
            bool withValues;
            double expected;
            int moves;
        } steps[] = {
            {false, 4000000, true, 0.0, 0},  // nobody listens: not applied
            {true, 3500000, true, 2.5, 1},   // rebased on the start at 1 s
            {true, 3500000, true, 2.5, 1},   // the same position: no signal
            {true, 3500001, true, 2.500001, 2},
            {true, 0, false, 2.500001, 2},  // an unreadable reply changes nothing
        };
        sigc::connection listener;
        for (const Step &step : steps) {
            if (step.listening && !listener.connected()) {
                listener = recording.positionChanged.connect([&] { moves++; });
            }
            int before = done;
            DeliverPosition(recording, ReplyJob(step.position, 7000000, 0, step.withValues), &done);
            CHILD_CHECK(done == before + 1);
            CHILD_CHECK(fabs(recording.GetPosition() - step.expected) < 1e-9);
            CHILD_CHECK(moves == step.moves);
        }
        CHILD_CHECK(recording.GetStateTime() == 7.0);

        // The size reply; a reply without it keeps the last size.
        for (auto [withValues, size] : {std::pair{true, 12345}, std::pair{false, 12345}}) {
            auto *callback = new castrel::Callback();
            callback->ConnectDone(sigc::bind(
                sigc::mem_fun(recording, &cui::Recording::OnUpdateSizeDone), std::ref(*callback)));
            castrel::Callback::EventProc(ReplyJob(0, 0, 12345, withValues),
                                         QUIB_EVENTTYPE_JOB_COMPLETED, 0, callback);
            CHILD_CHECK(recording.GetSize() == size);
        }
    });
}

}  // namespace
