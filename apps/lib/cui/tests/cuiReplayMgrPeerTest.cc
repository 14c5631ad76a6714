// The replay manager of a running VM opened through the VM manager, its process the stand-in
// peers/rux: the stand-in records and replays by the steps of its switch, one per SIGUSR1, and
// keeps each recording as replay snapshots of the VM's tree. Each case runs in a child
// process (the automation library keeps its first connection).
#include <signal.h>
#include <stdlib.h>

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
