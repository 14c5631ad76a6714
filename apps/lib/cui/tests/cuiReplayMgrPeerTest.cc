// The replay manager of a running VM opened through the VM manager, its process the stand-in
// peers/rux: the stand-in records and replays by the steps of its switch, one per SIGUSR1, and
// keeps each recording as replay snapshots of the VM's tree. Each case runs in a child
// process (the automation library keeps its first connection).
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "castrelVMPowerOps.h"
#include "cuiFeatures.h"
#include "cuiLoopScheduler.h"
#include "cuiNotificationMgr.h"
#include "cuiRecording.h"
#include "cuiReplayIndex.h"
#include "cuiReplayMgr.h"
#include "cuiReplayMgrTestAccess.h"
#include "cuiSnapshot.h"
#include "cuiSnapshotTree.h"
#include "cuiTestDlgMgr.h"
#include "cuiVMMgrOpenedFixture.h"
#include "logLineCapture.h"
#include "testSupport.h"

namespace {

using castrel_test::InChild;
using cui::ReplayMgrStateTestAccess;

const char kNowLive[] = "The virtual machine is now live.";

bool JobDone(QuibHandle job)
{
    Bool done = FALSE;
    return QuibJob_CheckCompletion(job, &done) != QUIB_OK || done;
}

class CuiReplayMgrPeerTest : public CuiVMMgrRunningTest {
protected:
    // The running VM with the record/replay switch on, its process started with the steps.
    cui::ReplayMgr *OpenRunning(const std::string &steps, const std::vector<std::string> &more = {})
    {
        // The VM's sockets close when it powers off.
        signal(SIGPIPE, SIG_IGN);
        features.recordReplay = true;
        cui::Features::Set(features);
        // The snapshot tree announces its changes from a later loop turn.
        scheduler = std::make_unique<ombrix::test::LoopScheduler>();
        char root[DUDO_PATH_BUF_SIZE];
        CHILD_CHECK(VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, root) == DUDO_S_OK);
        vmRoot = root;
        std::vector<std::string> switches = {"ombrix.test.recordReplaySteps=" + steps};
        switches.insert(switches.end(), more.begin(), more.end());
        CHILD_CHECK(SetVMSwitches(cfgPath, switches) == DUDO_S_OK);
        std::string powerOn = Command(vmRoot, "powerOn");
        CHILD_CHECK(RunUntil([&] { return Finished(powerOn); }));
        CHILD_CHECK(Get(powerOn + "status") == "done");
        CHILD_CHECK(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
        ConnectAutomation();
        OpenAndWait(outcome);
        vm = outcome.vm;
        CHILD_CHECK(vm->GetHandle().Get() != 0);
        mgr = vm->GetReplayMgr();
        CHILD_CHECK(mgr != nullptr && mgr->IsAvailable());
        mgr->changed.connect([this] { changes++; });
        mgr->recordingEnded.connect([this](const utf::string &, bool) { ended++; });
        mgr->activeRecordingChanged.connect([this] { moves++; });
        vm->GetNotificationMgr()->notificationAdded.connect([this](uint32_t id) {
            notifications.push_back(vm->GetNotificationMgr()->Find(id)->GetBody().c_str());
        });
        return mgr;
    }
    std::string ProcessLog() const { return home.path() + "/vms/vm1/ombrix.log"; }
    // The stand-in runs its next step.
    void Step()
    {
        int pid = 0;
        for (const std::string &line : ReadLines(ProcessLog())) {
            sscanf(line.c_str(), "process %d parent", &pid);
        }
        CHILD_CHECK(pid > 0);
        steps++;
        CHILD_CHECK(kill(pid, SIGUSR1) == 0);
        CHILD_CHECK(RunUntil([&] { return StepsLogged() == steps; }));
    }
    size_t StepsLogged() const
    {
        size_t count = 0;
        for (const std::string &line : ReadLines(ProcessLog())) {
            count += line.rfind("recording: step ", 0) == 0 ? 1 : 0;
        }
        return count;
    }
    // The active recording's position, read again; waits for the answer.
    void ReadPosition()
    {
        cui::Recording *recording = mgr->FindRecording(mgr->GetActiveRecordingName());
        CHILD_CHECK(recording != nullptr);
        bool heard = false;
        recording->Update([&](bool, const cui::Error &) { heard = true; }, [&] { heard = true; });
        CHILD_CHECK(RunUntil([&] { return heard; }));
    }
    bool Settled(int state, size_t recordings)
    {
        return mgr->GetState() == state && mgr->GetRecordingCount() == recordings &&
               !mgr->IsUpdatePending();
    }

    ombrix::test::LogLineCapture capture;
    cui::Features features;  // installed, so it lives as long as the VM
    std::unique_ptr<ombrix::test::LoopScheduler> scheduler;
    Outcome outcome;
    std::string vmRoot;
    cui::VM *vm = nullptr;
    cui::ReplayMgr *mgr = nullptr;
    size_t steps = 0;
    int changes = 0;
    int ended = 0;
    int moves = 0;
    std::vector<std::string> notifications;
};

// Two recordings made by the VM: each start and end is a state transition; the recordings and
// their index read back from the VM's tree.
TEST_F(CuiReplayMgrPeerTest, RecordingsTheVMMakesAreFollowedAndReadBack)
{
    InChild([this] {
        OpenRunning("record,snapshot,point,point:marker,end,record,end");
        CHILD_CHECK(mgr->GetState() == 0 && mgr->GetRecordingCount() == 0);
        struct Expect {
            const char *step;
            int state;
            size_t recordings;
            int ended;
            size_t entries;  // of the active recording, snapshots and index points
        } expected[] = {
            {"record", 1, 1, 0, 1},       {"snapshot", 1, 1, 0, 2}, {"point", 1, 1, 0, 3},
            {"point:marker", 1, 1, 0, 4}, {"end", 0, 1, 1, 0},      {"record", 1, 2, 1, 1},
            {"end", 0, 2, 2, 0},
        };
        auto entries = [&]() -> size_t {
            cui::Recording *active = mgr->FindRecording(mgr->GetActiveRecordingName());
            return active == nullptr
                       ? 0
                       : active->GetSnapshots().size() + active->GetIndexPoints().size();
        };
        std::vector<std::string> sessions;
        for (const Expect &e : expected) {
            Step();
            bool settled =
                RunUntil([&] { return Settled(e.state, e.recordings) && entries() == e.entries; });
            if (!settled || ended != e.ended) {
                fprintf(stderr, "%s: state %d, %zu recordings, %zu entries, %d ended\n", e.step,
                        mgr->GetState(), mgr->GetRecordingCount(), entries(), ended);
            }
            CHILD_CHECK(settled);
            CHILD_CHECK(RunUntil([&] { return ended == e.ended; }));
            if (e.state == 1) {
                sessions.push_back(mgr->GetActiveRecordingName().c_str());
            }
        }
        CHILD_CHECK(sessions[0] == sessions[3] && sessions[0] != sessions[4]);
        // The first recording: two snapshots and two index points, one second apart, the last
        // point a marker; named after its first snapshot.
        cui::Recording *first = mgr->FindRecording(sessions[0].c_str());
        cui::Recording *second = mgr->FindRecording(sessions[4].c_str());
        CHILD_CHECK(first != nullptr && second != nullptr);
        CHILD_CHECK(first->GetSnapshots().size() == 2 && second->GetSnapshots().size() == 1);
        CHILD_CHECK(first->GetIndexPoints().size() == 2 && first->GetMarkers().size() == 1);
        CHILD_CHECK(first->GetSnapshots()[0]->GetKind() == cui::ReplayIndex::KIND_REPLAY);
        CHILD_CHECK(first->GetIndexPoints()[0]->GetKind() == cui::ReplayIndex::KIND_INDEX_POINT);
        CHILD_CHECK(first->GetMarkers()[0]->GetKind() == cui::ReplayIndex::KIND_MARKER);
        CHILD_CHECK(first->GetSnapshots()[1]->GetTime() == 1.0);
        CHILD_CHECK(first->GetMarkers()[0]->GetTime() == 3.0 && first->GetEndTime() == 3.0);
        CHILD_CHECK(first->GetName() == "Recording 1" && second->GetName() == "Recording 2");
        CHILD_CHECK(first->GetSessionName() == sessions[0].c_str());
        CHILD_CHECK(mgr->GetActiveRecordingName().empty());
        CHILD_CHECK(notifications.empty());
    });
}

// The position the VM reports: one activeRecordingChanged per moved position.
TEST_F(CuiReplayMgrPeerTest, APositionChangeIsHeardOncePerMove)
{
    InChild([this] {
        OpenRunning("record,move,move");
        Step();
        CHILD_CHECK(RunUntil([&] { return Settled(1, 1); }));
        mgr->UpdateActiveRecording();
        CHILD_CHECK(RunUntil([&] { return moves == 1; }));
        struct Expect {
            bool move;
            int moves;
            double position;
        } expected[] = {{false, 1, 0.0}, {true, 2, 1.0}, {false, 2, 1.0}, {true, 3, 2.0}};
        for (const Expect &e : expected) {
            if (e.move) {
                Step();
            }
            ReadPosition();
            cui::Recording *recording = mgr->FindRecording(mgr->GetActiveRecordingName());
            CHILD_CHECK(moves == e.moves);
            CHILD_CHECK(recording->GetPosition() == e.position);
        }
        mgr->UpdateActiveRecordingSize();
        CHILD_CHECK(RunUntil(
            [&] { return mgr->FindRecording(mgr->GetActiveRecordingName())->GetSize() == 4096; }));
    });
}

// A replay the VM ends while it runs brings one "now live" notification and the reset of the
// speed; one that ends with the power-off brings none.
TEST_F(CuiReplayMgrPeerTest, AReplayEndedByTheVMGoesLiveOnceAndAPowerOffSilently)
{
    InChild([this] {
        OpenRunning("record,end,replay:1,end,replay:1");
        Step();
        CHILD_CHECK(RunUntil([&] { return Settled(1, 1); }));
        Step();
        CHILD_CHECK(RunUntil([&] { return Settled(0, 1) && ended == 1; }));
        struct Expect {
            const char *step;
            int state;
            size_t notifications;
        } expected[] = {
            {"replay", 2, 0},
            {"end", 0, 1},
            {"replay again", 2, 1},
        };
        for (const Expect &e : expected) {
            Step();
            if (!RunUntil([&] { return Settled(e.state, 1); })) {
                fprintf(stderr, "%s: state %d\n", e.step, mgr->GetState());
                _exit(1);
            }
            if (e.state == 2) {
                CHILD_CHECK(!mgr->GetActiveRecordingName().empty());
                ReplayMgrStateTestAccess::SetSpeed(*mgr, 250);
            } else {
                CHILD_CHECK(mgr->GetSpeed() == 5000);
            }
            CHILD_CHECK(notifications.size() == e.notifications);
        }
        CHILD_CHECK(notifications[0] == kNowLive);

        QuibHandle off = QuibVM_PowerOff(vm->GetHandle().Get(), 0, NULL, NULL);
        CHILD_CHECK(off != 0);
        CHILD_CHECK(RunUntil([&] { return JobDone(off); }));
        Quib_ReleaseHandle(off);
        CHILD_CHECK(RunUntil([&] { return mgr->GetState() == 0; }));
        CHILD_CHECK(mgr->GetSpeed() == 5000 && mgr->GetActiveRecordingName().empty());
        CHILD_CHECK(notifications.size() == 1);
    });
}

// What the VM reports wrongly: a replay of a session its tree does not hold, a recording whose
// snapshots are deleted while it runs, events without a recording. Each step waits for the
// manager's line that shows it handled the report; the manager stays consistent.
TEST_F(CuiReplayMgrPeerTest, WrongReportsOfTheVMLeaveAConsistentManager)
{
    InChild([this] {
        OpenRunning(
            "record,end,replay:gone,end,record,forget,end,attach,detach,devices,marker,marker:"
            "stop");
        struct Expect {
            const char *step;
            const char *line;  // the manager's line after the step
            int state;
            size_t recordings;
        } expected[] = {
            {"record", "got event 12", 1, 1},
            {"end", "got event 13", 0, 1},
            {"replay:gone", "Active recording 'gone' not found", 0, 1},
            {"end", "got event 15", 0, 1},
            {"record", "got event 12", 1, 2},
            // The recording disappears from the tree while the VM still records it.
            {"forget", "not found in recording list", 1, 1},
            {"end", "got event 13", 0, 1},
            {"attach", "debugger attached", 0, 1},
            {"detach", "debugger detached", 0, 1},
            {"devices", "got event 26", 0, 1},
            {"marker", "OnTimeMarkerReached --- got event 27", 0, 1},
            {"marker:stop", "OnTimeMarkerReached --- got event 27", 0, 1},
        };
        for (const Expect &e : expected) {
            size_t before = ombrix::test::LogLineCapture::Count(e.line);
            Step();
            bool heard = RunUntil([&] {
                return ombrix::test::LogLineCapture::Count(e.line) > before &&
                       Settled(e.state, e.recordings) && !mgr->IsCommandPending();
            });
            if (!heard) {
                fprintf(stderr, "%s: state %d, %zu recordings, pending %d/%d\n", e.step,
                        mgr->GetState(), mgr->GetRecordingCount(), (int)mgr->IsUpdatePending(),
                        (int)mgr->IsCommandPending());
                _exit(1);
            }
            CHILD_CHECK(mgr->IsDebuggerAttached() == (std::string(e.step) == "attach"));
        }
        // Only the first recording was reported ended; the forgotten one had nothing left.
        // The stop marker alone brought a notice.
        CHILD_CHECK(ended == 1 && notifications.size() == 1);
        CHILD_CHECK(notifications[0] == "Press the Play button to continue playback.");
    });
}

// A refresh the VM answers with a body too short to hold its state: the update ends there and
// the manager keeps its state and the pending update.
TEST_F(CuiReplayMgrPeerTest, AnUnreadableStateRefreshChangesNothing)
{
    InChild([this] {
        OpenRunning("record",
                    {"ombrix.test.automationFault=shortBody", "ombrix.test.automationFaultOp=129"});
        const char failure[] = "ReplayMgr::OnUpdateCastrelError";
        size_t before = ombrix::test::LogLineCapture::Count(failure);
        Step();
        CHILD_CHECK(RunUntil([&] {
            return ombrix::test::LogLineCapture::Count(failure) > before && mgr->IsUpdatePending();
        }));
        CHILD_CHECK(mgr->GetState() == 0 && mgr->IsUpdatePending());
        CHILD_CHECK(mgr->GetActiveRecordingName().empty() && dialogs.Count("error") == 0);
    });
}

}  // namespace

namespace {

// One caller's two slots, each call counted.
struct Caller {
    int aborts = 0;
    int dones = 0;
    bool cancelled = false;
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &) {
            aborts++;
            cancelled = c;
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { dones++; };
    }
    bool Heard() const { return aborts + dones > 0; }
    bool Once() const { return aborts + dones == 1; }
};

size_t LinesWith(const std::vector<std::string> &lines, const std::string &text)
{
    size_t count = 0;
    for (const std::string &line : lines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

}  // namespace

class CuiReplayMgrOpsPeerTest : public CuiReplayMgrPeerTest {
protected:
    // A recording of two replay snapshots and two index points, ended; the VM replays it
    // when replay is set.
    cui::Recording *Recorded(bool replay, const std::vector<std::string> &more = {})
    {
        OpenRunning("record,point,move,snapshot,point,move,end,replay:1", more);
        Step();
        CHILD_CHECK(RunUntil([&] { return Settled(1, 1); }));
        for (int i = 0; i < 6; i++) {
            Step();
        }
        CHILD_CHECK(RunUntil([&] { return Settled(0, 1) && ended == 1; }));
        if (replay) {
            Step();
            CHILD_CHECK(RunUntil([&] { return Settled(2, 1); }));
        }
        cui::Recording *recording = mgr->GetRecordingForSnapshot(FirstSnapshotUid());
        CHILD_CHECK(recording != nullptr && recording->GetSnapshots().size() == 2);
        return recording;
    }
    int FirstSnapshotUid()
    {
        for (auto &[name, recording] : Recordings()) {
            return recording->GetSnapshots().front()->GetUID();
        }
        return -1;
    }
    std::map<utf::string, cui::Recording *> Recordings()
    {
        std::map<utf::string, cui::Recording *> all;
        utf::string name = mgr->GetLastRecordingName();
        if (cui::Recording *r = mgr->FindRecording(name)) {
            all[name] = r;
        }
        return all;
    }
    std::vector<std::string> Log() const { return ReadLines(ProcessLog()); }
};

// The go-to's failures: an unknown uid ends at once, with a random access that waited for its
// marker cut off first.
TEST_F(CuiReplayMgrOpsPeerTest, AGoToAnUnknownSnapshotAbortsOnceWithNothingPending)
{
    InChild([this] {
        Recorded(true);
        struct Case {
            bool waiting;
        } cases[] = {{false}, {true}};
        for (const Case &c : cases) {
            if (c.waiting) {
                ReplayMgrStateTestAccess::SetStopPending(*mgr);
            }
            int emitted = 0;
            bool pendingAtEmit = true;
            sigc::connection watch = mgr->randomAccessChanged.connect([&] {
                emitted++;
                pendingAtEmit = mgr->IsCommandPending();
            });
            Caller caller;
            mgr->GotoSnapshot(9999, caller.Abort(), caller.Done());
            watch.disconnect();
            CHILD_CHECK(caller.aborts == 1 && caller.dones == 0 && !caller.cancelled);
            if (mgr->IsCommandPending() || mgr->IsSnapshotOpPending()) {
                fprintf(stderr, "waiting %d: pending %d/%d\n", (int)c.waiting,
                        (int)mgr->IsCommandPending(), (int)mgr->IsSnapshotOpPending());
            }
            CHILD_CHECK(!mgr->IsCommandPending() && !mgr->IsSnapshotOpPending());
            CHILD_CHECK(!mgr->IsStopPending());
            CHILD_CHECK(emitted == (c.waiting ? 1 : 0));
            CHILD_CHECK(!c.waiting || !pendingAtEmit);
        }
        // Without an active recording the next and previous forms have nothing to look in.
        CHILD_CHECK(mgr->GetState() == 2);
        ReplayMgrStateTestAccess::SetActiveName(*mgr, "gone");
        Caller next, previous;
        mgr->GotoNextSnapshot(1.0, next.Abort(), next.Done());
        mgr->GotoPreviousSnapshot(1.0, previous.Abort(), previous.Done());
        CHILD_CHECK(next.aborts == 1 && next.dones == 0 && previous.aborts == 1 &&
                    previous.dones == 0);
    });
}

// The VM's time markers: only kind 1 with id 0 ends a random access, with one notice.
TEST_F(CuiReplayMgrOpsPeerTest, OnlyTheStopMarkerEndsARandomAccess)
{
    InChild([this] {
        OpenRunning("record,end,marker:1/5,marker:7/-1,marker:0/0,marker:1/0");
        Step();
        CHILD_CHECK(RunUntil([&] { return Settled(1, 1); }));
        Step();
        CHILD_CHECK(RunUntil([&] { return Settled(0, 1) && ended == 1; }));
        struct Case {
            const char *step;
            bool ends;
        } cases[] = {
            {"1/5", false},
            {"7/-1", false},
            {"0/0", false},
            {"1/0", true},
        };
        for (const Case &c : cases) {
            ReplayMgrStateTestAccess::SetWaitingForMarker(*mgr);
            size_t before =
                ombrix::test::LogLineCapture::Count("OnTimeMarkerReached --- got event");
            size_t noticesBefore = notifications.size();
            Step();
            CHILD_CHECK(RunUntil([&] {
                return ombrix::test::LogLineCapture::Count("OnTimeMarkerReached --- got event") >
                       before;
            }));
            bool waiting =
                mgr->IsStopPending() && mgr->IsRandomAccessRunning() && mgr->IsSnapshotOpPending();
            bool cleared = !mgr->IsStopPending() && !mgr->IsRandomAccessRunning() &&
                           !mgr->IsSnapshotOpPending();
            if (c.ends ? !cleared : !waiting) {
                fprintf(stderr, "marker %s: flags %d/%d/%d\n", c.step, (int)mgr->IsStopPending(),
                        (int)mgr->IsRandomAccessRunning(), (int)mgr->IsSnapshotOpPending());
                _exit(1);
            }
            CHILD_CHECK(notifications.size() == noticesBefore + (c.ends ? 1 : 0));
        }
        CHILD_CHECK(notifications.back() == "Press the Play button to continue playback.");
    });
}

// Requests the manager must not send: ending a recording while replaying, or with a command
// pending, is done at once.
TEST_F(CuiReplayMgrOpsPeerTest, EndRecordingWhileReplayingIsDoneAtOnce)
{
    InChild([this] {
        Recorded(true);
        struct Case {
            bool commandPending;
        } cases[] = {{false}, {true}};
        for (const Case &c : cases) {
            mgr->SetCommandPending(c.commandPending);
            size_t ops = LinesWith(Log(), "automation: op ");
            Caller caller;
            mgr->EndRecording(caller.Abort(), caller.Done());
            CHILD_CHECK(caller.dones == 1 && caller.aborts == 0);
            CHILD_CHECK(!ReplayMgrStateTestAccess::GetEndRequested(*mgr));
            CHILD_CHECK(LinesWith(Log(), "automation: op ") == ops);
        }
        mgr->SetCommandPending(false);
    });
}

// A debugger that attaches stops the replay: end behaviour 0 and speed 0 are sent.
TEST_F(CuiReplayMgrOpsPeerTest, AnAttachedDebuggerGetsEndBehaviourAndSpeedZero)
{
    InChild([this] {
        OpenRunning("attach");
        Step();
        CHILD_CHECK(RunUntil([&] {
            std::vector<std::string> log = Log();
            return mgr->IsDebuggerAttached() && LinesWith(log, "replay: end behaviour 0") == 1 &&
                   LinesWith(log, "replay: speed 0 value 1") == 1;
        }));
        CHILD_CHECK(RunUntil([&] { return mgr->GetSpeed() == 0; }));
    });
}

// A random access later in the interval of the current position only places the stop marker
// and resumes the VM; the VM answering the marker ends it with one notice.
TEST_F(CuiReplayMgrOpsPeerTest, ARandomAccessInTheSameIntervalPlacesAMarkerWithoutReverting)
{
    InChild([this] {
        cui::Recording *recording = Recorded(true, {"ombrix.test.answerMarkers=TRUE"});
        ReadPosition();
        recording = mgr->FindRecording(mgr->GetActiveRecordingName());
        CHILD_CHECK(recording != nullptr);
        double position = recording->GetPosition();
        double later = recording->GetSnapshots()[1]->GetTime() / 2;
        CHILD_CHECK(later > position);
        CHILD_CHECK(recording->GetPreviousSnapshotForTime(position) ==
                    recording->GetPreviousSnapshotForTime(later));
        bool stopPendingAtEmit = false;
        mgr->randomAccessChanged.connect([&] {
            if (!stopPendingAtEmit) {
                stopPendingAtEmit = mgr->IsStopPending() && !mgr->IsRandomAccessRunning();
            }
        });
        Caller caller;
        mgr->RandomAccessExecute(later, false, caller.Abort(), caller.Done());
        CHILD_CHECK(stopPendingAtEmit);
        CHILD_CHECK(RunUntil([&] { return caller.Heard(); }));
        CHILD_CHECK(RunUntil([&] { return notifications.size() == 1; }));
        CHILD_CHECK(caller.Once() && caller.dones == 1);
        std::vector<std::string> log = Log();
        CHILD_CHECK(LinesWith(log, "replay: marker kind 1 id 0 options 0") == 1);
        CHILD_CHECK(LinesWith(log, "automation: op 123 options") == 1);
        CHILD_CHECK(!mgr->IsStopPending() && !mgr->IsRandomAccessRunning());
        CHILD_CHECK(!mgr->IsSnapshotOpPending() && !mgr->IsCommandPending());
    });
}

// A manager that goes while its random access waits for the VM leaves nothing behind: the
// marker's answer and event reach only the manager that is still there.
TEST_F(CuiReplayMgrOpsPeerTest, AManagerGoneBeforeTheMarkerAnswersLeavesNoSlot)
{
    InChild([this] {
        cui::Recording *recording = Recorded(true, {"ombrix.test.answerMarkers=TRUE"});
        ReadPosition();
        recording = mgr->FindRecording(mgr->GetActiveRecordingName());
        auto extra = std::make_unique<cui::ReplayMgr>(vm);
        auto *copy = new cui::Recording(vm);
        for (const cui::ReplayIndex *entry : recording->GetSnapshots()) {
            copy->AddEntry(entry->GetUID());
        }
        for (const cui::ReplayIndex *entry : recording->GetIndexPoints()) {
            copy->AddEntry(entry->GetUID());
        }
        copy->ArrangeEntries();
        copy->SetPosition(recording->GetPosition());
        ReplayMgrStateTestAccess::AddActive(*extra, "copy", copy);
        Caller caller;
        extra->RandomAccessExecute(recording->GetSnapshots()[1]->GetTime() / 2, false,
                                   caller.Abort(), caller.Done());
        extra.reset();
        CHILD_CHECK(RunUntil([&] { return notifications.size() == 1; }));
        CHILD_CHECK(LinesWith(Log(), "replay: marker kind 1 id 0") == 1);
        CHILD_CHECK(!caller.Heard());
        CHILD_CHECK(LinesWith(Log(), "automation: op 123") == 0);
    });
}

// Cutting after the first replay snapshot removes nothing and asks nothing.
TEST_F(CuiReplayMgrOpsPeerTest, CuttingAfterTheFirstSnapshotRemovesNothing)
{
    InChild([this] {
        cui::Recording *recording = Recorded(false);
        int first = recording->GetSnapshots().front()->GetUID();
        ReplayMgrStateTestAccess::SetActiveName(*mgr, mgr->GetLastRecordingName());
        size_t ops = LinesWith(Log(), "automation: op ");
        Caller caller;
        mgr->DeleteAfterSnapshot(first, true, caller.Abort(), caller.Done());
        CHILD_CHECK(caller.dones == 1 && caller.aborts == 0);
        CHILD_CHECK(LinesWith(Log(), "automation: op ") == ops);
        CHILD_CHECK(recording->GetSnapshots().size() == 2);
        // Entries that are not there end the edits with an error.
        cui::ReplayMgr *m = mgr;
        struct Bad {
            const char *what;
            std::function<void(const cui::AbortSlot &, const cui::DoneSlot &)> op;
        } bad[] = {
            {"before", [m](auto &a, auto &d) { m->DeleteBeforeSnapshot(9999, false, a, d); }},
            {"after", [m](auto &a, auto &d) { m->DeleteAfterSnapshot(9999, false, a, d); }},
            {"marker", [m](auto &a, auto &d) { m->DeleteMarker(9999, false, a, d); }},
        };
        for (const Bad &b : bad) {
            Caller wrong;
            b.op(wrong.Abort(), wrong.Done());
            if (!(wrong.aborts == 1 && wrong.dones == 0 && !wrong.cancelled)) {
                fprintf(stderr, "%s: %d aborts, %d dones\n", b.what, wrong.aborts, wrong.dones);
                _exit(1);
            }
        }
    });
}

// A second cut started while the first still waits for its pause tells the first caller it
// was cancelled; each caller hears exactly once.
TEST_F(CuiReplayMgrOpsPeerTest, ASecondCutCancelsTheFirstOnce)
{
    InChild([this] {
        cui::Recording *recording = Recorded(false);
        ReplayMgrStateTestAccess::SetActiveName(*mgr, mgr->GetLastRecordingName());
        int last = recording->GetSnapshots().back()->GetUID();
        Caller first, second;
        mgr->DeleteAfterSnapshot(last, false, first.Abort(), first.Done());
        CHILD_CHECK(!first.Heard());
        mgr->DeleteAfterSnapshot(last, false, second.Abort(), second.Done());
        CHILD_CHECK(first.aborts == 1 && first.cancelled && first.dones == 0);
        CHILD_CHECK(RunUntil([&] { return second.Heard(); }));
        CHILD_CHECK(second.Once());
        CHILD_CHECK(first.aborts == 1 && first.dones == 0);
    });
}

// A cut cut off while it waits for the VM's pause removes nothing once the pause is done: the
// snapshot goes once, by the later cut, whose caller hears done.
TEST_F(CuiReplayMgrOpsPeerTest, ACutCutOffDuringItsPauseRemovesNothing)
{
    InChild([this] {
        cui::Recording *recording = Recorded(false);
        ReplayMgrStateTestAccess::SetActiveName(*mgr, mgr->GetLastRecordingName());
        int last = recording->GetSnapshots().back()->GetUID();
        std::string removed = "snapshot " + std::to_string(last) + " removed";
        Caller cut, later;
        mgr->DeleteAfterSnapshot(last, false, cut.Abort(), cut.Done());
        CHILD_CHECK(!cut.Heard() && !vm->GetIsPaused());
        mgr->DeleteAfterSnapshot(last, false, later.Abort(), later.Done());
        CHILD_CHECK(cut.aborts == 1 && cut.cancelled && cut.dones == 0);
        CHILD_CHECK(RunUntil([&] { return later.Heard(); }));
        // Time for a removal the cut-off step would still ask for.
        auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        RunUntil([&] { return std::chrono::steady_clock::now() > settle; });
        if (!(later.Once() && later.dones == 1 && LinesWith(Log(), removed) == 1)) {
            fprintf(stderr, "later: %d aborts, %d dones; %zu removals\n", later.aborts, later.dones,
                    LinesWith(Log(), removed));
            _exit(1);
        }
        CHILD_CHECK(cut.aborts == 1 && cut.dones == 0);
    });
}

// New replay snapshots are numbered after the highest number in the tree's names; each is
// made with memory state and hidden, and each caller hears once, after the tree's refresh.
TEST_F(CuiReplayMgrOpsPeerTest, AReplaySnapshotIsNumberedAfterTheHighest)
{
    InChild([this] {
        OpenRunning("");
        struct Case {
            const char *named;  // made first under this name, or none
            const char *expected;
        } cases[] = {
            {nullptr, "\"Replay Snapshot 1\" taken, options 0x2"},
            {"Replay Snapshot 4", "\"Replay Snapshot 5\" taken, options 0x2"},
        };
        for (const Case &c : cases) {
            if (c.named != nullptr) {
                Caller named;
                mgr->AddNamedSnapshot(c.named, "", named.Abort(), named.Done());
                CHILD_CHECK(RunUntil([&] { return named.Heard(); }));
                CHILD_CHECK(named.Once() && named.dones == 1);
            }
            Caller caller;
            mgr->AddReplaySnapshot(caller.Abort(), caller.Done());
            CHILD_CHECK(RunUntil([&] { return caller.Heard(); }));
            CHILD_CHECK(caller.Once() && caller.dones == 1);
            if (LinesWith(Log(), c.expected) != 1) {
                fprintf(stderr, "no line %s\n", c.expected);
                _exit(1);
            }
            CHILD_CHECK(!mgr->IsCommandPending());
        }
    });
}

// An entry of a running VM is removed only after the VM is paused and the user agreed;
// Escape on the question is a No, which reaches the caller as a cancellation.
TEST_F(CuiReplayMgrOpsPeerTest, DeletingAnEntryOfARunningVMPausesAsksThenRemoves)
{
    InChild([this] {
        OpenRunning("record,point:marker,point:marker,end");
        Step();
        CHILD_CHECK(RunUntil([&] { return Settled(1, 1); }));
        for (int i = 0; i < 3; i++) {
            Step();
        }
        CHILD_CHECK(RunUntil([&] { return Settled(0, 1) && ended == 1; }));
        ombrix::test::TestDlgMgr dialogs;
        vm->SetDlgMgr(&dialogs);
        ReplayMgrStateTestAccess::SetActiveName(*mgr, mgr->GetLastRecordingName());
        struct Case {
            bool agree;
            size_t pausesBefore;  // when the question is shown
            bool removed;
        } cases[] = {{true, 1, true}, {false, 1, false}};
        for (size_t i = 0; i < 2; i++) {
            const Case &c = cases[i];
            // The tree's rebuilds forget the active name of a live VM.
            ReplayMgrStateTestAccess::SetActiveName(*mgr, mgr->GetLastRecordingName());
            cui::Recording *recording = mgr->FindRecording(mgr->GetActiveRecordingName());
            CHILD_CHECK(recording != nullptr && recording->GetMarkers().size() == 2);
            // The manager does not refresh the tree after a removal: the list stays as it was.
            int uid = recording->GetMarkers()[i]->GetUID();
            std::string removed = "snapshot " + std::to_string(uid) + " removed";
            Caller caller;
            mgr->DeleteMarker(uid, true, caller.Abort(), caller.Done());
            CHILD_CHECK(RunUntil([&] { return dialogs.dialogs().size() == i + 1; }));
            CHILD_CHECK(LinesWith(Log(), "automation: op 122 options") == c.pausesBefore);
            CHILD_CHECK(LinesWith(Log(), removed) == 0 && !caller.Heard());
            CHILD_CHECK(c.agree ? dialogs.Answer(i, 0) : dialogs.Escape(i));
            CHILD_CHECK(RunUntil([&] { return caller.Heard(); }));
            CHILD_CHECK(caller.Once());
            CHILD_CHECK(caller.dones == (c.agree ? 1 : 0) && caller.cancelled == !c.agree);
            if (c.removed) {
                CHILD_CHECK(RunUntil([&] { return LinesWith(Log(), removed) == 1; }));
            } else {
                CHILD_CHECK(LinesWith(Log(), removed) == 0);
            }
        }
        vm->SetDlgMgr(nullptr);
    });
}

// Playing and going to a replay snapshot revert the VM there: it starts again paused, its
// tree's current snapshot the target, and the held speed is sent after the revert, with the
// end behaviour 1 first unless a debugger is attached. A go-to during a pending stop clears
// it and announces the new target time before the VM is touched.
TEST_F(CuiReplayMgrOpsPeerTest, PlayAndGoToRevertToTheirSnapshot)
{
    InChild([this] {
        cui::Recording *recording = Recorded(true);
        int first = recording->GetSnapshots()[0]->GetUID();
        int second = recording->GetSnapshots()[1]->GetUID();
        double secondTime = recording->GetSnapshots()[1]->GetTime();
        struct Case {
            const char *what;
            bool play;  // Play with uid 0, else GotoSnapshot of the second
            bool debugger;
            bool stopPending;
        } cases[] = {
            {"play", true, false, false},
            {"go-to", false, false, true},
            {"go-to with a debugger", false, true, false},
        };
        for (const Case &c : cases) {
            ReplayMgrStateTestAccess::SetSpeed(*mgr, 250);
            ReplayMgrStateTestAccess::SetDebuggerAttached(*mgr, c.debugger);
            // The revert's power-off ends the replay; the stand-in starts again live.
            ReplayMgrStateTestAccess::SetActiveName(*mgr, mgr->GetLastRecordingName());
            if (c.stopPending) {
                ReplayMgrStateTestAccess::SetStopPending(*mgr);
            }
            std::vector<std::string> before = Log();
            size_t powerOps = LinesWith(before, "automation: power op");
            int emitted = 0;
            bool untouchedAtEmit = false;
            sigc::connection watch = mgr->randomAccessChanged.connect([&] {
                emitted++;
                untouchedAtEmit = mgr->GetTargetTime() == secondTime && !mgr->IsStopPending() &&
                                  LinesWith(Log(), "automation: power op") == powerOps;
            });
            Caller caller;
            if (c.play) {
                mgr->Play(mgr->FindRecording(mgr->GetLastRecordingName()), false, 0, caller.Abort(),
                          caller.Done());
            } else {
                mgr->GotoSnapshot(second, caller.Abort(), caller.Done());
            }
            CHILD_CHECK(RunUntil([&] { return caller.Heard(); }));
            watch.disconnect();
            if (!(caller.Once() && caller.dones == 1)) {
                fprintf(stderr, "%s: %d aborts, %d dones\n", c.what, caller.aborts, caller.dones);
                _exit(1);
            }
            if (emitted != (c.stopPending ? 1 : 0) || (c.stopPending && !untouchedAtEmit)) {
                fprintf(stderr, "%s: emitted %d, target %g\n", c.what, emitted,
                        mgr->GetTargetTime());
                _exit(1);
            }
            // The revert's power-off of a replaying VM resets the held speed; the speed sent
            // is the one held. What the new process hears is counted from its start.
            std::vector<std::string> log = Log();
            std::vector<std::string> after(log.begin() + (long)before.size(), log.end());
            CHILD_CHECK(LinesWith(after, "(paused)") == 1);
            CHILD_CHECK(LinesWith(after, "replay: speed ") == 1);
            std::string held = "replay: speed " + std::to_string(mgr->GetSpeed()) + " value 1";
            CHILD_CHECK(LinesWith(after, held) == 1);
            CHILD_CHECK(LinesWith(after, "replay: end behaviour") == (c.debugger ? 0 : 1));
            int target = c.play ? first : second;
            cui::SnapshotTree *tree = vm->GetSnapshotTree();
            CHILD_CHECK(RunUntil([&] {
                cui::Snapshot *current = tree->GetCurrentSnapshot(false);
                return current != nullptr && current->GetUID() == target;
            }));
            CHILD_CHECK(!mgr->IsCommandPending() && !mgr->IsSnapshotOpPending());
        }
    });
}

// Cuts of a recording of three replay snapshots, read back from the VM's tree: after the last
// removes only the last; before the second removes the first and gives the second the
// recording's name. Each caller hears once.
TEST_F(CuiReplayMgrOpsPeerTest, CutsRemoveAndRenameTheirSnapshots)
{
    InChild([this] {
        OpenRunning("record,snapshot,snapshot,end");
        Step();
        CHILD_CHECK(RunUntil([&] { return Settled(1, 1); }));
        Step();
        Step();
        Step();
        CHILD_CHECK(RunUntil([&] { return Settled(0, 1) && ended == 1; }));
        cui::Recording *recording = mgr->FindRecording(mgr->GetLastRecordingName());
        CHILD_CHECK(recording != nullptr && recording->GetSnapshots().size() == 3);
        std::vector<int> uids;
        for (const cui::ReplayIndex *entry : recording->GetSnapshots()) {
            uids.push_back(entry->GetUID());
        }
        struct Case {
            const char *what;
            bool before;
            size_t at;                 // index of the cut's snapshot
            std::vector<size_t> kept;  // indexes still in the tree
            std::vector<size_t> gone;
            size_t renamed;  // index now named "Recording 1"
        } cases[] = {
            {"after the last", false, 2, {0, 1}, {2}, 0},
            {"before the second", true, 1, {1}, {0, 2}, 1},
        };
        cui::SnapshotTree *tree = vm->GetSnapshotTree();
        for (const Case &c : cases) {
            ReplayMgrStateTestAccess::SetActiveName(*mgr, mgr->GetLastRecordingName());
            Caller caller;
            if (c.before) {
                mgr->DeleteBeforeSnapshot(uids[c.at], false, caller.Abort(), caller.Done());
            } else {
                mgr->DeleteAfterSnapshot(uids[c.at], false, caller.Abort(), caller.Done());
            }
            CHILD_CHECK(RunUntil([&] { return caller.Heard(); }));
            if (!(caller.Once() && caller.dones == 1)) {
                fprintf(stderr, "%s: %d aborts, %d dones\n", c.what, caller.aborts, caller.dones);
                _exit(1);
            }
            bool matches = RunUntil([&] {
                tree->Update();
                for (size_t i : c.kept) {
                    if (tree->GetSnapshot(uids[i]) == nullptr) {
                        return false;
                    }
                }
                for (size_t i : c.gone) {
                    if (tree->GetSnapshot(uids[i]) != nullptr) {
                        return false;
                    }
                }
                return tree->GetSnapshot(uids[c.renamed])->GetDisplayName() == "Recording 1";
            });
            if (!matches) {
                fprintf(stderr, "%s: tree differs\n", c.what);
                for (size_t i = 0; i < uids.size(); i++) {
                    cui::Snapshot *s = tree->GetSnapshot(uids[i]);
                    fprintf(stderr, "  %d: %s\n", uids[i], s ? s->GetDisplayName().c_str() : "-");
                }
                _exit(1);
            }
            std::vector<std::string> log = Log();
            for (size_t i : c.gone) {
                std::string removed = "snapshot " + std::to_string(uids[i]) + " removed";
                CHILD_CHECK(LinesWith(log, removed) == 1);
            }
        }
    });
}

// A random access to a time before the position reverts to the replay snapshot before that
// time, places the stop marker in the VM started again and resumes it; the marker's answer
// ends the access.
TEST_F(CuiReplayMgrOpsPeerTest, ARandomAccessToAnEarlierTimeReverts)
{
    InChild([this] {
        cui::Recording *recording = Recorded(true, {"ombrix.test.answerMarkers=TRUE"});
        ReadPosition();
        recording = mgr->FindRecording(mgr->GetActiveRecordingName());
        CHILD_CHECK(recording != nullptr);
        int first = recording->GetSnapshots()[0]->GetUID();
        double secondTime = recording->GetSnapshots()[1]->GetTime();
        recording->SetPosition(secondTime + 0.5);
        size_t before = Log().size();
        size_t marked = ombrix::test::LogLineCapture::Count("OnTimeMarkerReached --- got event 27");
        Caller caller;
        mgr->RandomAccessExecute(secondTime / 2, false, caller.Abort(), caller.Done());
        CHILD_CHECK(RunUntil([&] { return caller.Heard(); }));
        if (!(caller.Once() && caller.dones == 1)) {
            fprintf(stderr, "%d aborts, %d dones\n", caller.aborts, caller.dones);
            _exit(1);
        }
        // Whether the notice shows after the VM was started again is not checked here: see
        // the same-interval case for it.
        CHILD_CHECK(RunUntil([&] {
            return ombrix::test::LogLineCapture::Count("OnTimeMarkerReached --- got event 27") ==
                   marked + 1;
        }));
        std::vector<std::string> log = Log();
        std::vector<std::string> after(log.begin() + (long)before, log.end());
        CHILD_CHECK(LinesWith(after, "(paused)") == 1);
        CHILD_CHECK(LinesWith(after, "replay: marker kind 1 id 0 options 0") == 1);
        CHILD_CHECK(LinesWith(after, "automation: op 123 options") == 1);
        cui::SnapshotTree *tree = vm->GetSnapshotTree();
        CHILD_CHECK(RunUntil([&] {
            cui::Snapshot *current = tree->GetCurrentSnapshot(false);
            return current != nullptr && current->GetUID() == first;
        }));
        CHILD_CHECK(!mgr->IsStopPending() && !mgr->IsRandomAccessRunning());
        CHILD_CHECK(!mgr->IsSnapshotOpPending() && !mgr->IsCommandPending());
    });
}
