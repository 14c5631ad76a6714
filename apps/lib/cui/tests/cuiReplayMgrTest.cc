// The replay manager of a local VM over an automation VM handle whose power and record/replay
// words the test sets: state transitions, the state update after a snapshot-tree change, the
// events and re-entrant updates. The automation library keeps process-wide state, so each
// case runs in a child process (castrel_test::InChild).
#include <memory>
#include <string>
#include <vector>

#include "../../castrel/tests/castrelTestEngine.h"
#include "castrelWrappers.h"
#include "cuiFeatures.h"
#include "cuiNotificationMgr.h"
#include "cuiRecording.h"
#include "cuiReplayIndex.h"
#include "cuiReplayMgr.h"
#include "cuiReplayMgrTestAccess.h"
#include "cuiFakeSnapshotTree.h"
#include "cuiSnapshotTree.h"
#include "snapshotQuery.h"
#include "cuiTestDlgMgr.h"
#include "cuiTestPower.h"
#include "cuiVM.h"

namespace {

using castrel_test::InChild;
using castrel_test::InlineEngine;
using castrel_test::TestVM;
using cui::ReplayMgrStateTestAccess;

const char kNowLive[] = "The virtual machine is now live.";

// A local VM of the test whose automation handle is the given one.
class ReplayVM : public cui::VM {
public:
    explicit ReplayVM(const castrel::Handle &handle) : cui::VM("/vm/test/"), mAutomation(handle)
    {
        SetPower(std::make_unique<ombrix::test::TestPower>(&powerState));
    }
    castrel::Handle GetHandle() override { return mAutomation; }
    cui::DlgMgr *GetDlgMgr() override { return &dialogs; }
    bool GetIsPaused() override { return false; }

    int powerState = cui::VMPower::STATE_ON;
    ombrix::test::TestDlgMgr dialogs;

private:
    castrel::Handle mAutomation;
};

// One entry of the VM's snapshot dictionary with its replay data.
struct Entry {
    int uid;
    std::string session;
    int64 elapsedMicroseconds;
    int clientFlags;
    bool screenshot = false;
    int owner = 0;
};

// The snapshot dictionary text of the entries, screenshots under their owners.
std::string Dictionary(const std::vector<Entry> &entries)
{
    std::string text;
    int snapshots = 0;
    int screenshots = 0;
    int lastUID = 0;
    for (const Entry &e : entries) {
        std::string key = e.screenshot ? "screenshot" + std::to_string(screenshots++)
                                       : "snapshot" + std::to_string(snapshots++);
        auto line = [&](const std::string &name, const std::string &value) {
            text += key + "." + name + " = \"" + value + "\"\n";
        };
        line("uid", std::to_string(e.uid));
        line("displayName", "Entry " + std::to_string(e.uid));
        line("clientFlags", std::to_string(e.clientFlags));
        if (e.screenshot) {
            line("snapshot", std::to_string(e.owner));
            line("filename", "shot" + std::to_string(e.uid) + ".png");
            line("numVPlays", "1");
            line("vplay.sessionName", e.session);
            line("vplay.fileName", e.session + ".vlog");
            line("vplay.elapsedTime", std::to_string(e.elapsedMicroseconds));
        } else {
            line("filename", "vm1-Snapshot" + std::to_string(e.uid) + ".ruxsn");
            line("numVPlays", "1");
            line("vplay0.sessionName", e.session);
            line("vplay0.fileName", e.session + ".vlog");
            line("vplay0.elapsedTime", std::to_string(e.elapsedMicroseconds));
        }
        lastUID = std::max(lastUID, e.uid);
    }
    text += "snapshot.lastUID = \"" + std::to_string(lastUID) + "\"\n";
    text += "snapshot.numSnapshots = \"" + std::to_string(snapshots) + "\"\n";
    text += "screenshot.numScreenshots = \"" + std::to_string(screenshots) + "\"\n";
    return text;
}

// Counts the manager's signals and the VM's notifications.
struct Heard {
    int changed = 0;
    int rebuilt = 0;
    std::vector<std::string> notifications;
};

struct ReplayFixture {
    // The test's handle, or one the automation library does not know.
    explicit ReplayFixture(bool unknownHandle = false, const std::vector<Entry> &entries = {})
    {
        features.recordReplay = true;
        cui::Features::Set(features);
        if (!unknownHandle) {
            Quib_AddRefHandle(automation.handle);
        }
        vm = std::make_unique<ReplayVM>(
            castrel::Handle(unknownHandle ? 0x7fff0001 : automation.handle));
        if (!entries.empty()) {
            InstallSnapshots(entries);
        }
        mgr = std::make_unique<cui::ReplayMgr>(vm.get());
        mgr->changed.connect([this] { heard.changed++; });
        mgr->recordingsRebuilt.connect([this] { heard.rebuilt++; });
        vm->GetNotificationMgr()->notificationAdded.connect([this](uint32_t id) {
            heard.notifications.push_back(vm->GetNotificationMgr()->Find(id)->GetBody().c_str());
        });
    }
    // The automation handle answers for the entries, and the VM's tree lists them as replay
    // snapshots.
    void InstallSnapshots(const std::vector<Entry> &entries)
    {
        SnapshotInfo *info = nullptr;
        CHILD_CHECK(Snapshot_GetSnapshotInfoFromBuffers("config.version = \"8\"\n",
                                                        Dictionary(entries).c_str(), &info) == 0);
        automation.vm->snapshotInfo = info;
        automation.vm->snapshotCacheMode = 1;
        host.hostType = 3;
        automation.vm->host = &host;
        for (const Entry &e : entries) {
            ombrix::test::FakeSnapshotData data;
            data.uid = e.uid;
            data.replays = {utf::string((e.session + ".vlog").c_str())};
            backEnd.records.push_back(data);
        }
        vm->SetSnapshotTree(std::make_unique<cui::SnapshotTree>(vm.get(), &backEnd));
    }
    ~ReplayFixture()
    {
        mgr.reset();
        vm.reset();
        automation.vm->host = nullptr;
    }
    // The words the VM process last reported into the handle.
    void SetWords(uint32 power, uint32 recordReplay)
    {
        automation.vm->ownRuntime.powerState = power;
        automation.vm->ownRuntime.recordReplayState = recordReplay;
    }

    // A recording of one replay snapshot of the given client flags, made active.
    cui::Recording *AddActiveRecording(const utf::string &name, int clientFlags = 0x2)
    {
        auto *recording = new cui::Recording(vm.get());
        cui::ReplayIndex::Properties properties;
        properties.clientFlags = clientFlags;
        recording->AddEntry(std::make_unique<cui::ReplayIndex>(vm.get(), 7, properties));
        ReplayMgrStateTestAccess::AddActive(*mgr, name, recording);
        return recording;
    }

    cui::Features features;
    InlineEngine engine;
    TestVM automation;
    CastrelHost host{};
    ombrix::test::FakeSnapshotTree backEnd;
    std::unique_ptr<ReplayVM> vm;
    std::unique_ptr<cui::ReplayMgr> mgr;
    Heard heard;
};

TEST(CuiReplayMgrTest, SetStateEmitsForEachTransitionAndResetsOnTheWayLive)
{
    InChild([] {
        struct Case {
            const char *name;
            int from;
            int to;
            bool force;
            int changes;
        } cases[] = {
            {"live to live", 0, 0, false, 1},           {"replaying again", 2, 2, false, 0},
            {"replaying again, forced", 2, 2, true, 1}, {"recording again", 1, 1, false, 0},
            {"replaying to live", 2, 0, false, 1},      {"recording to live", 1, 0, false, 1},
            {"live to recording", 0, 1, false, 1},
        };
        for (const Case &c : cases) {
            ReplayFixture f;
            f.mgr->SetState(c.from, true);
            f.mgr->SetCommandPending(true);
            f.mgr->SetBusyFlag(true);
            f.heard.changed = 0;
            f.mgr->SetState(c.to, c.force);
            if (f.heard.changed != c.changes || f.mgr->GetState() != c.to) {
                fprintf(stderr, "%s: %d changes, state %d\n", c.name, f.heard.changed,
                        f.mgr->GetState());
            }
            CHILD_CHECK(f.heard.changed == c.changes);
            CHILD_CHECK(f.mgr->GetState() == c.to);
            // Going live drops what was under way; staying in a state keeps it.
            bool reset = c.to == 0 && c.from != 0;
            CHILD_CHECK(f.mgr->IsCommandPending() == !reset);
            CHILD_CHECK(f.mgr->GetBusyFlag() == !reset);
            CHILD_CHECK(f.mgr->GetSpeed() == 5000);
            CHILD_CHECK(f.mgr->GetActiveRecordingName().empty());
        }
    });
}

TEST(CuiReplayMgrTest, PendingAndBusySettersEmitAsTheyShould)
{
    InChild([] {
        ReplayFixture f;
        f.mgr->SetCommandPending(true);
        f.mgr->SetCommandPending(true);
        CHILD_CHECK(f.heard.changed == 1);
        f.mgr->SetBusyFlag(true);
        f.mgr->SetBusyFlag(true);
        CHILD_CHECK(f.heard.changed == 3);
        CHILD_CHECK(f.mgr->IsBusy() && f.mgr->GetBusyFlag());
    });
}

// The rebuild files the tree's replay snapshots by session: one recording per name, each
// sorted by time; a session of index points only is dropped.
TEST(CuiReplayMgrTest, TheRebuildMakesOneRecordingPerSessionOfReplaySnapshots)
{
    InChild([] {
        ReplayFixture f(false, {{1, "beta", 9000000, 0x2},
                                {2, "alpha", 2000000, 0x2},
                                {3, "beta", 4000000, 0x4},
                                {4, "gamma", 1000000, 0x10, true, 1}});
        f.SetWords(CASTREL_VM_POWERED_OFF, 0);
        f.mgr->OnUpdateCastrelDone();
        CHILD_CHECK(f.heard.rebuilt == 1);
        CHILD_CHECK(f.mgr->GetRecordingCount() == 2);
        CHILD_CHECK(f.mgr->FindRecording("gamma") == nullptr);
        cui::Recording *beta = f.mgr->FindRecording("beta");
        CHILD_CHECK(beta != nullptr && beta->GetSnapshots().size() == 2);
        // Sorted and rebased on the earliest.
        CHILD_CHECK(beta->GetSnapshots()[0]->GetUID() == 3);
        CHILD_CHECK(beta->GetSnapshots()[1]->GetTime() == 5.0);
        CHILD_CHECK(f.mgr->GetRecordingForSnapshot(4) == nullptr);
        CHILD_CHECK(f.mgr->GetRecordingForSnapshot(2) == f.mgr->FindRecording("alpha"));
        // A second rebuild starts over and gives the same list.
        f.mgr->OnUpdateCastrelDone();
        CHILD_CHECK(f.mgr->GetRecordingCount() == 2 && f.heard.rebuilt == 2);
    });
}

// The VM replays a session of the tree: the manager takes it as the active recording, keeps
// the position it had and announces the new state; a session the tree lacks keeps the state.
TEST(CuiReplayMgrTest, TheActiveSessionTheVMNamesBecomesTheActiveRecording)
{
    InChild([] {
        struct Case {
            const char *name;
            const char *session;
            int state;
            int rebuilt;
        } cases[] = {
            {"known session", "beta", 2, 1},
            {"unknown session", "delta", 0, 0},
        };
        for (const Case &c : cases) {
            ReplayFixture f(false, {{1, "beta", 9000000, 0x2}, {2, "beta", 4000000, 0x2}});
            QuibPropertyList_SetString(f.automation.record->propertyCache, 264, c.session);
            f.SetWords(CASTREL_VM_POWERED_ON, 2);
            f.mgr->OnUpdateCastrelDone();
            if (f.mgr->GetState() != c.state || f.heard.rebuilt != c.rebuilt) {
                fprintf(stderr, "%s: state %d, rebuilt %d, dialogs %zu\n", c.name,
                        f.mgr->GetState(), f.heard.rebuilt, f.vm->dialogs.Count("error"));
            }
            CHILD_CHECK(f.mgr->GetState() == c.state);
            CHILD_CHECK(f.heard.rebuilt == c.rebuilt);
            CHILD_CHECK(f.mgr->GetActiveRecordingName() == c.session);
        }
    });
}

// The next rebuild makes new recordings; the active one gets back the position it had.
// While a revert of the manager runs, rebuilds happen but the state does not change.
TEST(CuiReplayMgrTest, RebuildsKeepTheActivePositionAndWaitForTheManagersRevert)
{
    InChild([] {
        ReplayFixture f(false, {{1, "beta", 9000000, 0x2}, {2, "beta", 4000000, 0x2}});
        QuibPropertyList_SetString(f.automation.record->propertyCache, 264, "beta");
        f.SetWords(CASTREL_VM_POWERED_ON, 2);
        f.mgr->OnUpdateCastrelDone();
        CHILD_CHECK(f.mgr->GetState() == 2);
        f.mgr->FindRecording("beta")->SetPosition(3.5);
        f.mgr->OnUpdateCastrelDone();
        CHILD_CHECK(f.mgr->FindRecording("beta")->GetPosition() == 3.5);

        ReplayMgrStateTestAccess::SetSnapshotOpPending(*f.mgr, true);
        cui::ReplayMgr::OnCastrelEventNotify(f.automation.handle, 15, 0, f.mgr.get());
        f.SetWords(CASTREL_VM_POWERED_ON, 0);
        f.heard.changed = 0;
        f.mgr->OnUpdateCastrelDone();
        CHILD_CHECK(f.heard.rebuilt == 3);
        CHILD_CHECK(f.mgr->GetState() == 2 && !f.mgr->IsUpdatePending());
        CHILD_CHECK(f.heard.changed == 1 && f.heard.notifications.empty());
    });
}

// The end of a recording is reported with its session name and whether it was asked for,
// unless the VM is suspended or the recording's first entry is a flagged snapshot.
TEST(CuiReplayMgrTest, TheEndOfARecordingIsReportedUnlessTheVMIsSuspended)
{
    InChild([] {
        struct Case {
            const char *name;
            uint32 power;
            int clientFlags;
            bool reported;
        } cases[] = {
            {"VM on", CASTREL_VM_POWERED_ON, 0x2, true},
            {"VM suspended", CASTREL_VM_SUSPENDED, 0x2, false},
            {"flagged first snapshot", CASTREL_VM_POWERED_ON, 0x4, false},
        };
        for (const Case &c : cases) {
            ReplayFixture f;
            f.SetWords(c.power, 0);
            f.mgr->SetState(1, true);
            f.AddActiveRecording("session-1", c.clientFlags);
            ReplayMgrStateTestAccess::SetEndRequested(*f.mgr, true);
            std::vector<std::pair<std::string, bool>> ended;
            f.mgr->recordingEnded.connect([&](const utf::string &name, bool requested) {
                ended.emplace_back(name.c_str(), requested);
            });
            f.mgr->SetState(0, false);
            if (ended.size() != (c.reported ? 1u : 0u)) {
                fprintf(stderr, "%s: %zu reports\n", c.name, ended.size());
            }
            CHILD_CHECK(ended.size() == (c.reported ? 1u : 0u));
            if (c.reported) {
                CHILD_CHECK(ended[0].first == "session-1" && ended[0].second);
            }
            // The request stays until an end is reported.
            CHILD_CHECK(ReplayMgrStateTestAccess::GetEndRequested(*f.mgr) == !c.reported);
            CHILD_CHECK(f.mgr->GetActiveRecordingName().empty());
        }
    });
}

TEST(CuiReplayMgrTest, GoingLiveFromAReplayResetsTheSpeedAndTheActiveRecording)
{
    InChild([] {
        ReplayFixture f;
        f.mgr->SetState(2, true);
        f.AddActiveRecording("session-1");
        ReplayMgrStateTestAccess::SetSpeed(*f.mgr, 250);
        f.mgr->SetState(0, false);
        CHILD_CHECK(f.mgr->GetSpeed() == 5000);
        CHILD_CHECK(f.mgr->GetActiveRecordingName().empty());
        // The recording itself stays until the next rebuild.
        CHILD_CHECK(f.mgr->GetRecordingCount() == 1);
    });
}

// The active recording's position is listened to once it is refreshed, so its replies are
// applied and each move reaches activeRecordingChanged once; live or powered off, nothing is
// refreshed and nothing listens.
TEST(CuiReplayMgrTest, RefreshingTheActiveRecordingRelaysItsPositionOnce)
{
    InChild([] {
        struct Case {
            const char *name;
            int state;
            int power;
            bool relayed;
        } cases[] = {
            {"replaying", 2, cui::VMPower::STATE_ON, true},
            {"recording", 1, cui::VMPower::STATE_ON, true},
            {"live", 0, cui::VMPower::STATE_ON, false},
            {"replaying, powered off", 2, cui::VMPower::STATE_OFF, false},
        };
        for (const Case &c : cases) {
            ReplayFixture f;
            f.mgr->SetState(c.state, true);
            f.vm->powerState = c.power;
            cui::Recording *recording = f.AddActiveRecording("session-1");
            int relayed = 0;
            f.mgr->activeRecordingChanged.connect([&] { relayed++; });
            f.mgr->UpdateActiveRecording();
            f.mgr->UpdateActiveRecording();
            recording->positionChanged.emit();
            if (relayed != (c.relayed ? 1 : 0)) {
                fprintf(stderr, "%s: relayed %d\n", c.name, relayed);
            }
            CHILD_CHECK(relayed == (c.relayed ? 1 : 0));
            CHILD_CHECK(recording->positionChanged.empty() == !c.relayed);
        }
    });
}

// The state update after a tree change, from the words the VM process reported: a replay the
// VM ends while it runs is announced once; one that ends with a power-off or a suspend is not.
TEST(CuiReplayMgrTest, AReplayThatEndsWhileTheVMRunsGoesLiveWithOneNotification)
{
    InChild([] {
        struct Case {
            const char *name;
            int from;
            uint32 power;
            size_t notifications;
        } cases[] = {
            {"replay ended, VM on", 2, CASTREL_VM_POWERED_ON, 1},
            {"replay ended by a power-off", 2, CASTREL_VM_POWERED_OFF, 0},
            {"replay ended by a suspend", 2, CASTREL_VM_SUSPENDED, 0},
            {"recording ended, VM on", 1, CASTREL_VM_POWERED_ON, 0},
            {"live, VM on", 0, CASTREL_VM_POWERED_ON, 0},
        };
        for (const Case &c : cases) {
            ReplayFixture f;
            f.mgr->SetState(c.from, true);
            f.SetWords(c.power, 0);
            f.heard.changed = 0;
            f.mgr->OnUpdateCastrelDone();
            // A second update with the same words changes nothing more.
            f.mgr->OnUpdateCastrelDone();
            if (f.heard.notifications.size() != c.notifications) {
                fprintf(stderr, "%s: %zu notifications\n", c.name, f.heard.notifications.size());
            }
            CHILD_CHECK(f.heard.notifications.size() == c.notifications);
            for (const std::string &body : f.heard.notifications) {
                CHILD_CHECK(body == kNowLive);
            }
            CHILD_CHECK(f.mgr->GetState() == 0);
            CHILD_CHECK(f.heard.rebuilt == 2);
            CHILD_CHECK(f.heard.changed == 2);
        }
    });
}

// A record/replay event marks an update pending; the update that follows clears it and sets
// the state with force, so even an unchanged state is announced.
TEST(CuiReplayMgrTest, ARecordReplayEventMakesTheNextUpdateAnnounceTheState)
{
    InChild([] {
        ReplayFixture f;
        f.SetWords(CASTREL_VM_POWERED_ON, 0);
        cui::ReplayMgr::OnCastrelEventNotify(f.automation.handle, 13, 0, f.mgr.get());
        CHILD_CHECK(f.heard.changed == 1);
        CHILD_CHECK(f.mgr->IsUpdatePending() && f.mgr->IsBusy());
        f.mgr->OnUpdateCastrelDone();
        CHILD_CHECK(!f.mgr->IsUpdatePending());
        CHILD_CHECK(f.heard.changed == 2);
        CHILD_CHECK(f.mgr->GetState() == 0);

        cui::ReplayMgr::OnDebuggerAttached(f.automation.handle, 29, 0, f.mgr.get());
        CHILD_CHECK(f.mgr->IsDebuggerAttached() && f.heard.changed == 3);
        cui::ReplayMgr::OnDebuggerDetached(f.automation.handle, 30, 0, f.mgr.get());
        CHILD_CHECK(!f.mgr->IsDebuggerAttached() && f.heard.changed == 4);
    });
}

// An update started from a signal of the one under way replaces it: the older one stops, the
// replay's end is announced once and the manager ends live.
TEST(CuiReplayMgrTest, AnUpdateStartedDuringAnotherLeavesOneConsistentResult)
{
    InChild([] {
        struct Case {
            const char *name;
            bool fromRebuilt;
        } cases[] = {{"from recordingsRebuilt", true}, {"from changed", false}};
        for (const Case &c : cases) {
            ReplayFixture f;
            f.mgr->SetState(2, true);
            f.SetWords(CASTREL_VM_POWERED_ON, 0);
            int nested = 0;
            auto again = [&] {
                if (nested++ == 0) {
                    f.mgr->OnUpdateCastrelDone();
                }
            };
            sigc::connection conn = c.fromRebuilt ? f.mgr->recordingsRebuilt.connect(again)
                                                  : f.mgr->changed.connect(again);
            f.mgr->OnUpdateCastrelDone();
            conn.disconnect();
            if (f.heard.notifications.size() != 1 || f.mgr->GetState() != 0) {
                fprintf(stderr, "%s: %zu notifications, state %d\n", c.name,
                        f.heard.notifications.size(), f.mgr->GetState());
            }
            CHILD_CHECK(nested >= 1);
            CHILD_CHECK(f.heard.notifications.size() == 1);
            CHILD_CHECK(f.mgr->GetState() == 0);
            CHILD_CHECK(f.mgr->GetRecordingCount() == 0);
        }
    });
}

// The VM replays, but the active session's name cannot be read: the user is shown why, the
// state stays, the update stays pending and no rebuild is announced.
TEST(CuiReplayMgrTest, AnUnreadableActiveSessionIsShownAndKeepsTheState)
{
    InChild([] {
        ReplayFixture f;
        f.mgr->SetState(2, true);
        cui::ReplayMgr::OnCastrelEventNotify(f.automation.handle, 15, 0, f.mgr.get());
        f.SetWords(CASTREL_VM_POWERED_ON, 2);
        f.heard.changed = 0;
        f.mgr->OnUpdateCastrelDone();
        CHILD_CHECK(f.vm->dialogs.Count("error") == 1);
        CHILD_CHECK(f.mgr->GetState() == 2);
        CHILD_CHECK(f.mgr->IsUpdatePending());
        CHILD_CHECK(f.heard.changed == 0 && f.heard.rebuilt == 0);
        CHILD_CHECK(f.heard.notifications.empty());
    });
}

// A handle the automation library does not know: the state words cannot be read, which the
// user is shown, and the manager keeps its state.
TEST(CuiReplayMgrTest, UnreadableStateWordsAreShownAndChangeNothing)
{
    InChild([] {
        ReplayFixture f(true);
        f.mgr->SetState(1, true);
        f.heard.changed = 0;
        f.mgr->OnUpdateCastrelDone();
        CHILD_CHECK(f.vm->dialogs.Count("error") == 1);
        CHILD_CHECK(f.mgr->GetState() == 1);
        CHILD_CHECK(f.heard.changed == 0 && f.heard.rebuilt == 0);
    });
}

// Without a handle the update is ignored.
TEST(CuiReplayMgrTest, AVMWithoutAHandleIgnoresUpdates)
{
    InChild([] {
        cui::Features features;
        features.recordReplay = true;
        cui::Features::Set(features);
        ReplayVM vm{castrel::Handle()};
        cui::ReplayMgr mgr(&vm);
        CHILD_CHECK(mgr.IsAvailable());
        int rebuilt = 0;
        mgr.recordingsRebuilt.connect([&] { rebuilt++; });
        mgr.OnUpdateCastrelDone();
        CHILD_CHECK(rebuilt == 0);
    });
}

}  // namespace
