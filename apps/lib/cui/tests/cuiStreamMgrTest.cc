// The stream manager of an open VM the host services manage: the streaming test over the
// configuration and its disks, when streamChanged comes, the tooltip and status texts, the
// save prompt before a power operation and the saves of the streaming settings.
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cuiVMMgrFixture.h"
#include "cuiStreamMgr.h"
#include "cuiTestDlgMgr.h"
#include "cuiTestPower.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"

namespace {

// The scheduler of the UI, as a record of what was asked of it; the test fires the calls.
const unsigned kStreamWaitMs = 1500;

// Takes over cui::ScheduleCallback for its own lifetime. The global slot points at this object, so
// the destructor has to put the saved one back, or the next scheduled callback would call into a
// dead object.
class RecordingScheduler {
public:
    struct Call {
        unsigned delayMs;
        // The connection handed to the caller belongs to this signal. When the caller disconnects,
        // the signal stays in the record but emitting it runs nothing, which is how a test sees
        // that a wait was cancelled.
        std::shared_ptr<sigc::signal<void>> run;
    };
    RecordingScheduler() : mSaved(cui::ScheduleCallback)
    {
        cui::ScheduleCallback = sigc::mem_fun(*this, &RecordingScheduler::Schedule);
    }
    ~RecordingScheduler() { cui::ScheduleCallback = mSaved; }
    std::vector<Call> calls;

private:
    // Only the stream manager's waits are recorded; other models' callbacks (the snapshot
    // tree's deferred change, for one) keep the real scheduler.
    sigc::connection Schedule(sigc::slot<void> callback, unsigned int delayMs)
    {
        // The choice is made on the delay alone: 1500 is recorded and never fires by itself, while
        // another delay goes to the saved scheduler and runs in real time.
        if (delayMs != kStreamWaitMs) {
            return mSaved(callback, delayMs);
        }
        auto run = std::make_shared<sigc::signal<void>>();
        sigc::connection connection = run->connect(callback);
        calls.push_back({delayMs, run});
        return connection;
    }
    cui::ScheduleSlot mSaved;
};

// An editable that records the streaming settings it was saved with and completes at once.
class RecordingEditable : public cui::VMEditable {
public:
    // The log belongs to the caller, so what was saved can still be read after the editable has
    // been deleted.
    RecordingEditable(std::vector<std::string> *saves)
        : cui::VMEditable(cui::GetLocalHost()), mSaves(saves)
    {
    }
    void Load() override {}
    void Save(const cui::AbortSlot &, const cui::DoneSlot &done) override
    {
        // One entry per save with both flags, for example "persist=1 delete=0", so a test also
        // sees the flag that was not meant to change.
        mSaves->push_back(std::string("persist=") + (GetStreamPersistReadCaches() ? "1" : "0") +
                          " delete=" + (GetStreamDeleteAtPowerOff() ? "1" : "0"));
        // Runs before Save returns, so a test can compare the log right after the call that led to
        // the save, without running the loop.
        done();
    }
    cui::DeviceMgr *GetDeviceMgr() override { return nullptr; }
    bool IsOutOfDate() override { return false; }

private:
    std::vector<std::string> *mSaves;
};

// A VM whose saves end in a list in memory. The configuration file is not written by them, so the
// file keeps the settings the test opened it with.
class StreamedVM : public cui::VM {
public:
    using cui::VM::VM;
    cui::VMEditable *NewEditable() override
    {
        auto *editable = new RecordingEditable(&saves);
        // Load does nothing in this editable, so the current flags are copied in here. Without
        // that, a save that changes one flag would record a default for the other.
        editable->SetStreamPersistReadCaches(GetStatus()->GetStreamPersistReadCaches());
        editable->SetStreamDeleteAtPowerOff(GetStatus()->GetStreamDeleteAtPowerOff());
        return editable;
    }
    // In the order of the saves; an empty list means that no save was made. It starts empty with
    // each new VM.
    std::vector<std::string> saves;
};

const char kStreamed[] = "config.baseUrl = \"http://server.example/vms/machine.rux\"\n";

class CuiStreamMgrTest : public CuiVMMgrTest {
protected:
    void TearDown() override
    {
        vm.reset();
        CuiVMMgrTest::TearDown();
    }
    // Writes, manages and opens a new VM. The number in the name grows with every call (vm1, vm2),
    // so a table row never meets the files of the row before. It uses ASSERT, which leaves just
    // this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Open(const std::string &cfgLines)
    {
        std::string name = "vm" + std::to_string(++opened);
        cfgPath = home.dir().write("vms/" + name + "/" + name + ".rux",
                                   "config.version = \"8\"\n" + cfgLines);
        char rootPath[DUDO_PATH_BUF_SIZE];
        // Fills rootPath with the place of the VM in the tree. The VM is built on it and SetNode
        // adds its relative paths to it.
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<StreamedVM>(params);
        // Gets the address of the field, not its value: a test assigns powerState and then emits
        // powerStateChanged to act out a power change.
        vm->SetPower(std::make_unique<ombrix::test::TestPower>(&powerState));
    }
    cui::StreamMgr *Mgr()
    {
        cui::StreamMgr *mgr = vm->GetStreamMgr();
        // Connects the counters once per VM. A test that opens several VMs and counts must clear
        // the flag after each Open, or the new manager's signals go uncounted.
        if (!counted) {
            mgr->streamChanged.connect([this] { changes++; });
            mgr->keepConfirmed.connect([this] { confirmations++; });
            counted = true;
        }
        return mgr;
    }
    // The value reaches the VM's model through the main loop, so a test waits with RunUntil before
    // it reads the result.
    void SetNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str())) << rel;
    }

    ombrix::test::TestDlgMgr dialogs;
    // 2 is powered off and 1 is powered on.
    int powerState = 2;
    int opened = 0;
    std::string cfgPath;
    std::string vmRoot;
    std::unique_ptr<StreamedVM> vm;
    int changes = 0;
    int confirmations = 0;
    bool counted = false;
};

// With a base URL, streaming is false in just one kind of row: the read caches are kept and no
// present disk has a base URL of its own. A single remote disk, IDE or SCSI, makes it true again.
TEST_F(CuiStreamMgrTest, StreamingNeedsABaseUrlAndEitherVolatileCachesOrADiskStillOnTheServer)
{
    struct Case {
        const char *what;
        std::string cfg;
        bool streaming;
    } cases[] = {
        {"no base URL", "stream.persistReadCaches = \"FALSE\"\n", false},
        {"caches not kept, local disk",
         std::string(kStreamed) + "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.vmdk\"\n",
         true},
        {"caches kept, local disks",
         std::string(kStreamed) + "stream.persistReadCaches = \"TRUE\"\nide0:0.present = \"TRUE\"\n"
                                  "ide0:0.fileName = \"a.vmdk\"\nscsi0.present = \"TRUE\"\n"
                                  "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"b.vmdk\"\n",
         false},
        {"caches kept, an IDE disk on the server",
         std::string(kStreamed) + "stream.persistReadCaches = \"TRUE\"\nide0:0.present = \"TRUE\"\n"
                                  "ide0:0.baseUrl = \"http://server.example/vms/a.vmdk\"\n",
         true},
        {"caches kept, a SCSI disk on the server",
         std::string(kStreamed) +
             "stream.persistReadCaches = \"TRUE\"\nscsi0.present = \"TRUE\"\n"
             "scsi0:0.present = \"TRUE\"\nscsi0:0.baseUrl = \"http://server.example/vms/b.vmdk\"\n",
         true},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(Open(c.cfg));
        EXPECT_EQ(c.streaming, vm->GetStreamMgr()->IsStreaming()) << c.what;
        // The status text doubles as a sign of streaming: it is empty exactly when IsStreaming is
        // false.
        EXPECT_EQ(c.streaming, !vm->GetStreamMgr()->GetStatusText().empty()) << c.what;
        vm.reset();
    }
}

TEST_F(CuiStreamMgrTest, TextsNameTheServerAndTheRate)
{
    ASSERT_NO_FATAL_FAILURE(Open(kStreamed));
    SetNode("rux/stream/rcDownloadRate", "2048");
    cui::StreamMgr *mgr = Mgr();
    ASSERT_TRUE(RunUntil([&] { return mgr->GetDownloadRate() == 2048; }));
    EXPECT_EQ(utf::string("Streaming from server.example"), mgr->GetTooltip());
    // The expected text is built with the same size formatter, so the test fixes the layout around
    // the rate and not the way 2048 is written.
    EXPECT_EQ(cui::Format("server.example (%s/sec)", cui::FormatSize(2048).c_str()),
              mgr->GetStatusText());
    SetNode("rux/stream/buffered", "1");
    ASSERT_TRUE(RunUntil([&] { return mgr->IsBuffered(); }));
    EXPECT_EQ(utf::string("Buffering from server.example"), mgr->GetTooltip());
}

// Follows one manager through the delayed and the immediate path. The number of recorded waits
// shows which path was taken: it stays at 2 through the immediate changes and becomes 3 once
// buffering ends.
TEST_F(CuiStreamMgrTest, StreamChangedComesAtOnceWhenBufferingOrOffElse1500msAfterTheLastChange)
{
    // Must be in place before Open and Mgr, since the manager has already asked for its first wait
    // when Mgr returns.
    RecordingScheduler scheduler;
    powerState = 1;
    ASSERT_NO_FATAL_FAILURE(Open(kStreamed));
    cui::StreamMgr *mgr = Mgr();
    // Taken as the base because the checks below count from here, whatever was emitted while the
    // manager was set up.
    int atStart = changes;
    ASSERT_EQ(1u, scheduler.calls.size());
    EXPECT_EQ(1500u, scheduler.calls[0].delayMs);

    vm->devicesChanged.emit();  // restarts the wait
    ASSERT_EQ(2u, scheduler.calls.size());
    // Firing the cancelled wait shows that the second request replaced the first; otherwise two
    // changes close together would be announced twice.
    scheduler.calls[0].run->emit();
    EXPECT_EQ(atStart, changes) << "the first wait was cancelled";
    scheduler.calls[1].run->emit();
    EXPECT_EQ(atStart + 1, changes);

    // Set before the signal is emitted, because the handler reads the state through the pointer
    // while it runs.
    powerState = 2;
    vm->powerStateChanged.emit();
    EXPECT_EQ(atStart + 2, changes) << "off: at once";
    EXPECT_EQ(2u, scheduler.calls.size());

    powerState = 1;
    SetNode("rux/stream/buffered", "1");
    ASSERT_TRUE(RunUntil([&] { return changes == atStart + 3; })) << "buffering: at once";
    EXPECT_EQ(2u, scheduler.calls.size());
    // Still buffering, so the new rate is announced without a wait as well.
    SetNode("rux/stream/rcDownloadRate", "10");
    ASSERT_TRUE(RunUntil([&] { return changes == atStart + 4; })) << "a new rate";

    // A destroyed manager's wait emits nothing.
    SetNode("rux/stream/buffered", "0");
    ASSERT_TRUE(RunUntil([&] { return scheduler.calls.size() == 3u; }));
    vm.reset();
    // The record keeps the signal alive after the VM is gone. The manager's connection must have
    // ended with it, or this would call a freed object.
    scheduler.calls[2].run->emit();
    (void)mgr;
}

// PromptSave ends in exactly one of its two callbacks. Keeping the VM, already set or chosen with
// Save, also emits keepConfirmed; Discard goes on without it, and a reply that is no button counts
// as Cancel.
TEST_F(CuiStreamMgrTest, ThePromptBeforeAPowerOperation)
{
    struct Case {
        const char *what;
        std::string cfg;
        int reply;  // -1: no prompt expected
        std::string outcome;
        int confirmations;
        std::vector<std::string> saves;
    } cases[] = {
        {"not streamed", "", -1, "done", 0, {}},
        {"kept",
         std::string(kStreamed) + "stream.deleteAtPowerOff = \"FALSE\"\n",
         -1,
         "done",
         1,
         {}},
        {"save",
         std::string(kStreamed) + "stream.deleteAtPowerOff = \"TRUE\"\n",
         0,
         "done",
         1,
         {"persist=0 delete=0"}},
        {"discard",
         std::string(kStreamed) + "stream.deleteAtPowerOff = \"TRUE\"\n",
         1,
         "done",
         0,
         {}},
        {"cancel",
         std::string(kStreamed) + "stream.deleteAtPowerOff = \"TRUE\"\n",
         2,
         "cancelled User Cancelled",
         0,
         {}},
        {"a reply outside the buttons",
         std::string(kStreamed) + "stream.deleteAtPowerOff = \"TRUE\"\n",
         7,
         "cancelled User Cancelled",
         0,
         {}},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(Open(c.cfg));
        counted = false;
        confirmations = 0;
        // The dialog list grows over the rows, so this size is also the index of the dialog the
        // row is about to open.
        size_t before = dialogs.dialogs().size();
        std::vector<std::string> outcomes;
        Mgr()->PromptSave(
            [&](bool cancelled, const cui::Error &e) {
                outcomes.push_back((cancelled ? "cancelled " : "failed ") + std::string(e.what()));
            },
            [&] { outcomes.push_back("done"); });
        if (c.reply >= 0) {
            ASSERT_EQ(before + 1, dialogs.dialogs().size()) << c.what;
            ombrix::test::TestDlg &asked = dialogs.dialog(before);
            // The prompt shows the folder, not the file: for .../vms/vm3/vm3.rux it has to contain
            // "Location: .../vms/vm3".
            EXPECT_NE(std::string::npos,
                      std::string(asked.text.c_str())
                          .find("Location: " + cfgPath.substr(0, cfgPath.rfind('/'))))
                << asked.text.c_str();
            EXPECT_EQ((std::vector<utf::string>{"_Save", "_Discard", "_Cancel"}), asked.labels);
            EXPECT_EQ(0, asked.defaultIndex);
            EXPECT_EQ(2, asked.cancelIndex);
            EXPECT_NE(0, asked.critical);
            EXPECT_TRUE(outcomes.empty()) << c.what << ": the reply decides";
            dialogs.Answer(before, c.reply);
        } else {
            EXPECT_EQ(before, dialogs.dialogs().size()) << c.what;
        }
        // Comparing the whole list also catches a callback that ran twice or both callbacks
        // running.
        EXPECT_EQ(std::vector<std::string>{c.outcome}, outcomes) << c.what;
        EXPECT_EQ(c.confirmations, confirmations) << c.what;
        EXPECT_EQ(c.saves, vm->saves) << c.what;
        vm.reset();
        // A discarded VM's files go once the VM object is gone; the others stay.
        if (c.reply == 1) {
            EXPECT_TRUE(RunUntil([&] { return access(cfgPath.c_str(), F_OK) != 0; })) << c.what;
        } else {
            // Some passes of the loop give a deletion made by mistake the time to happen before
            // the file is looked for.
            AwaitLoopPasses(5);
            EXPECT_EQ(0, access(cfgPath.c_str(), F_OK)) << c.what;
        }
    }
}

// Setting a flag to the value it has makes no save. Persisting the caches also clears the delete
// flag, while dropping them leaves it alone, so the last row ends with both flags at 0.
TEST_F(CuiStreamMgrTest, SettingsAreSavedOnlyWhenTheyChange)
{
    struct Case {
        const char *what;
        std::string cfg;
        std::function<void(cui::StreamMgr *)> change;
        std::vector<std::string> saves;
    } cases[] = {
        {"kept again",
         "stream.deleteAtPowerOff = \"FALSE\"\n",
         [](cui::StreamMgr *m) { m->SetKept(true); },
         {}},
        {"caches persisted again",
         "stream.persistReadCaches = \"TRUE\"\n",
         [](cui::StreamMgr *m) { m->SetPersistReadCaches(true); },
         {}},
        {"no longer kept",
         "stream.deleteAtPowerOff = \"FALSE\"\n",
         [](cui::StreamMgr *m) { m->SetKept(false); },
         {"persist=0 delete=1"}},
        {"caches persisted keep the VM too",
         "stream.deleteAtPowerOff = \"TRUE\"\n",
         [](cui::StreamMgr *m) { m->SetPersistReadCaches(true); },
         {"persist=1 delete=0"}},
        {"caches dropped",
         "stream.persistReadCaches = \"TRUE\"\n",
         [](cui::StreamMgr *m) { m->SetPersistReadCaches(false); },
         {"persist=0 delete=0"}},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(Open(std::string(kStreamed) + c.cfg));
        counted = false;
        cui::StreamMgr *mgr = Mgr();
        // Lets changes left from opening the VM arrive first, so that they are not counted as the
        // result of the setter.
        AwaitLoopPasses(5);
        int before = changes;
        c.change(mgr);
        EXPECT_EQ(c.saves, vm->saves) << c.what;
        // One streamChanged for a save and none without one, already counted when the setter
        // returns.
        EXPECT_EQ(before + (c.saves.empty() ? 0 : 1), changes) << c.what;
        vm.reset();
    }
}

}  // namespace
