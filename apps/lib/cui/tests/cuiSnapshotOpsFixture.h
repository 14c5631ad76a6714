// The snapshot model's operations over a back-end that records every command it is sent and
// finishes it when the test says, a VM whose power state, pause and take refusal the test
// sets, and the test UI layer.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiLoopScheduler.h"
#include "cuiSnapshotTree.h"
#include "cuiTestDb.h"
#include "cuiTestDlgMgr.h"
#include "cuiFakeSnapshotTree.h"
#include "cuiTestPower.h"
#include "cuiVM.h"

namespace ombrix::test {

// One row of a test's tree: parent is a uid, 0 hangs the snapshot under the root entry.
struct SnapshotData {
    int uid = 0;
    int parent = 0;
    std::string name;
    unsigned flags = 0;
    int power = cui::VMSnapshot::POWER_OFF;
    std::vector<std::string> clones;
    bool replay = false;
    std::list<unsigned> tiers;
    std::string description;
};

// A command the model sent, with its slots; the test ends it with Finish or Fail.
struct SentCmd {
    std::string op;
    int uid = 0;
    std::list<int> uids;
    std::vector<int> mru;
    unsigned maxMRU = 0;
    std::string name;
    std::string description;
    unsigned flags = 0;
    std::list<unsigned> tiers;
    bool flag = false;  // saveDeviceState, suppressPowerOn or disconnectRemovable
    int cloneType = -1;
    std::vector<std::string> names;
    std::vector<std::string> paths;
    cui::AbortSlot abort;
    cui::DoneSlot done;
    cui::VMSnapshotTree::UIDSlot uidDone;
};

// The shared fake's tree, with every command's arguments and slots recorded.
class RecordingBackEnd : public FakeSnapshotTree {
public:
    RecordingBackEnd() { maxMRU = 8; }
    void BeginCreateSnapshot(const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        Send({"beginCreateSnapshot"}, abort, done);
    }
    void CreateSnapshot(const utf::string &name, const utf::string &description,
                        bool saveDeviceState, const cui::AbortSlot &abort, const UIDSlot &done,
                        const MessageProgressSlot &) override
    {
        SentCmd cmd{"createSnapshot"};
        cmd.name = name.c_str();
        cmd.description = description.c_str();
        cmd.flag = saveDeviceState;
        cmd.uidDone = done;
        Send(cmd, abort, {});
    }
    void CancelCreateSnapshot(const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        Send({"cancelCreateSnapshot"}, abort, done);
    }
    void RevertToSnapshot(int uid, bool suppressPowerOn, const cui::AbortSlot &abort,
                          const UIDSlot &done, const MessageProgressSlot &) override
    {
        SentCmd cmd{"revertToSnapshot"};
        cmd.uid = uid;
        cmd.flag = suppressPowerOn;
        cmd.uidDone = done;
        Send(cmd, abort, {});
    }
    void ForkSnapshot(const std::vector<utf::string> &displayNames,
                      const std::vector<utf::string> &cfgFiles, bool disconnectRemovable,
                      const cui::AbortSlot &abort, const UIDSlot &done,
                      const MessageProgressSlot &) override
    {
        SentCmd cmd{"snapshotFork"};
        for (const utf::string &name : displayNames) {
            cmd.names.push_back(name.c_str());
        }
        for (const utf::string &path : cfgFiles) {
            cmd.paths.push_back(path.c_str());
        }
        cmd.flag = disconnectRemovable;
        cmd.uidDone = done;
        Send(cmd, abort, {});
    }
    void RemoveSnapshots(const std::list<int> &uids, const cui::AbortSlot &abort,
                         const cui::DoneSlot &done) override
    {
        SentCmd cmd{"removeSnapshot"};
        cmd.uids = uids;
        Send(cmd, abort, done);
    }
    void SetSnapshotInfo(int uid, const utf::string &name, const utf::string &description,
                         unsigned clientFlags, const std::list<unsigned> &tiers,
                         const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        SentCmd cmd{"snapshotSetInfo"};
        cmd.uid = uid;
        cmd.name = name.c_str();
        cmd.description = description.c_str();
        cmd.flags = clientFlags;
        cmd.tiers = tiers;
        Send(cmd, abort, done);
    }
    void GetScreenshot(int uid, const cui::AbortSlot &abort, const cui::ScreenshotsSlot &) override
    {
        SentCmd cmd{"getScreenshot"};
        cmd.uid = uid;
        Send(cmd, abort, {});
    }
    void Consolidate(const cui::AbortSlot &abort, const cui::DoneSlot &done,
                     cui::progress::ProgressListener::Ref *) override
    {
        Send({"snapshotConsolidate"}, abort, done);
    }
    void SetMRU(const std::vector<int> &uids, unsigned maxItems, const cui::AbortSlot &abort,
                const cui::DoneSlot &done) override
    {
        SentCmd cmd{"snapshotSetMRU"};
        cmd.mru = uids;
        cmd.maxMRU = maxItems;
        Send(cmd, abort, done);
    }
    void CloneSnapshot(int uid, int cloneType, const utf::string &newDisplayName,
                       const utf::string &newCfgFile, const cui::AbortSlot &abort,
                       const cui::DoneSlot &done) override
    {
        SentCmd cmd{"snapshotClone"};
        cmd.uid = uid;
        cmd.cloneType = cloneType;
        cmd.name = newDisplayName.c_str();
        cmd.paths = {newCfgFile.c_str()};
        Send(cmd, abort, done);
    }
    void RefreshSnapshotState(const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        Send({"refreshSnapshotState"}, abort, done);
    }

    // Ends command i as done (value: the uid or power state a done slot gets).
    void Finish(size_t i, int value = 0)
    {
        SentCmd cmd = commands.at(i);
        if (cmd.uidDone) {
            cmd.uidDone(value);
        } else if (cmd.done) {
            cmd.done();
        }
    }
    void Fail(size_t i, const std::string &text)
    {
        SentCmd cmd = commands.at(i);
        cmd.abort(false, cui::Error(text.c_str()));
    }
    std::vector<std::string> Ops() const
    {
        std::vector<std::string> ops;
        for (const SentCmd &cmd : commands) {
            ops.push_back(cmd.op);
        }
        return ops;
    }
    // The published tree changed.
    void Publish() { treeChanged.emit(); }

    std::vector<SentCmd> commands;
    // Commands that finish as soon as they are sent.
    std::vector<std::string> finishAtOnce{"snapshotSetMRU"};

private:
    void Send(SentCmd cmd, const cui::AbortSlot &abort, const cui::DoneSlot &done)
    {
        cmd.abort = abort;
        cmd.done = done;
        commands.push_back(cmd);
        for (const std::string &op : finishAtOnce) {
            if (op == cmd.op) {
                Finish(commands.size() - 1);
            }
        }
    }
};

class SnapshotTestVM : public cui::VM {
public:
    SnapshotTestVM() : cui::VM("/vm/test/") { SetPower(std::make_unique<TestPower>(&powerState)); }
    utf::string GetCfgPath() const override { return "/vms/vm1/vm1.rux"; }
    cui::VMStatus *GetStatus() override { return nullptr; }
    bool CanTakeSnapshot(int *reason) override
    {
        if (reason != nullptr) {
            *reason = refusal;
        }
        return refusal == 0;
    }
    bool GetIsPaused() override { return paused; }
    void SetIsPaused(bool pause, const cui::AbortSlot &, const cui::DoneSlot &done) override
    {
        calls.push_back(pause ? "pause" : "unpause");
        paused = pause;
        done();
    }
    void PowerOp(int op, int option, const cui::AbortSlot &, const cui::DoneSlot &done) override
    {
        calls.push_back("powerOp " + std::to_string(op) + " " + std::to_string(option));
        done();
    }

    int powerState = cui::VMPower::STATE_OFF;
    int refusal = 0;
    bool paused = false;
    std::vector<std::string> calls;
};

// How one operation ended: its abort and done calls.
struct Outcome {
    int aborts = 0;
    int dones = 0;
    bool cancelled = false;
    std::string error;
    std::vector<int> values;
    std::vector<std::string> paths;

    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborts++;
            cancelled = c;
            error = e.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { dones++; };
    }
    cui::VMSnapshotTree::UIDSlot ValueDone()
    {
        return [this](int value) {
            dones++;
            values.push_back(value);
        };
    }
    cui::SnapshotTree::PathsSlot PathsDone()
    {
        return [this](const std::vector<utf::string> &given) {
            dones++;
            paths.clear();
            for (const utf::string &path : given) {
                paths.push_back(path.c_str());
            }
        };
    }
};

class CuiSnapshotOpsTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        tree = std::make_unique<cui::SnapshotTree>(&vm, &backEnd);
        tree->SetDlgMgr(&dialogs);
    }
    void TearDown() override { tree.reset(); }
    // The tree the back-end publishes, read by the model.
    void Show(const std::vector<SnapshotData> &snapshots, int current = 0)
    {
        backEnd.records.clear();
        backEnd.current = -1;
        std::map<int, int> indexOf;
        for (const SnapshotData &row : snapshots) {
            FakeSnapshotData data;
            data.uid = row.uid;
            data.parent = row.parent == 0 ? -1 : indexOf.at(row.parent);
            data.displayName = row.name.c_str();
            data.description = row.description.c_str();
            data.clientFlags = row.flags;
            data.powerState = row.power;
            for (const std::string &clone : row.clones) {
                data.clones.push_back(clone.c_str());
            }
            if (row.replay) {
                data.replays = {"replay"};
            }
            data.tiers = row.tiers;
            indexOf[row.uid] = int(backEnd.records.size());
            backEnd.current = row.uid == current ? indexOf[row.uid] : backEnd.current;
            backEnd.records.push_back(data);
        }
        backEnd.Publish();
        tree->Update();
    }
    const SentCmd &Last() const { return backEnd.commands.back(); }

    CuiTestDb db{true, MainPoll()};
    LoopScheduler scheduler;
    RecordingBackEnd backEnd;
    SnapshotTestVM vm;
    TestDlgMgr dialogs;
    std::unique_ptr<cui::SnapshotTree> tree;
};

}  // namespace ombrix::test
