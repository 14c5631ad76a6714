// Opens that reach the automation library: each case connects it to the test's host services,
// and since the library keeps its first connection for the life of the process, each case runs
// in a child process of its own.
#include <memory>

#include "cuiSnapshotTree.h"
#include "cuiVMMgrOpenedFixture.h"
#include "cuiVMPower.h"

namespace {

using castrel_test::InChild;

TEST_F(CuiVMMgrOpenedTest, AnOpenPathIsAnsweredAtOnceWithoutACommand)
{
    InChild([this] {
        ConnectAutomation();
        Outcome first;
        OpenAndWait(first);
        CHILD_CHECK(first.created);
        CHILD_CHECK(mgr->GetVM(cfgPath.c_str()) == first.vm);
        size_t sent = commands.size();
        CHILD_CHECK(sent == 1);

        Outcome again;
        Open(again);
        CHILD_CHECK(again.done == 1 && again.aborted == 0);
        CHILD_CHECK(again.vm == first.vm && !again.created);
        // A second VM's command follows: had the repeat sent one, it would come first.
        cfgPath = home.dir().write("vms/vm2/vm2.rux", "config.version = \"8\"\n");
        Outcome other;
        OpenAndWait(other);
        CHILD_CHECK(commands.size() == 2 && commands[1].cfgPath == cfgPath);
        CHILD_CHECK(first.heard() == 1 && again.heard() == 1);
    });
}

// Every request while the path is pending sends its own command; exactly one requester hears
// that it built the VM, and each hears once. The host services run ten commands at a time and
// refuse the rest as too many: those requesters hear of it through their abort slot.
TEST_F(CuiVMMgrOpenedTest, OpensWhilePendingShareOneVM)
{
    for (int count : {2, 100}) {
        SCOPED_TRACE(count);
        InChild([this, count] {
            ConnectAutomation();
            std::vector<Outcome> outcomes(count);
            int opened = 0;
            mgr->vmOpened.connect([&](cui::VM *) { opened++; });
            for (Outcome &o : outcomes) {
                Open(o);
            }
            CHILD_CHECK(RunUntil([&] {
                for (const Outcome &o : outcomes) {
                    if (o.heard() == 0) {
                        return false;
                    }
                }
                return true;
            }));
            CHILD_CHECK(commands.size() == size_t(count));
            int created = 0, refused = 0;
            for (const Outcome &o : outcomes) {
                CHILD_CHECK(o.heard() == 1);
                if (o.aborted) {
                    refused++;
                    if (o.text.find("Too many concurrent operations") == std::string::npos) {
                        fprintf(stderr, "unexpected refusal: %s\n", o.text.c_str());
                    }
                    CHILD_CHECK(o.text.find("Too many concurrent operations") != std::string::npos);
                    continue;
                }
                CHILD_CHECK(o.vm == outcomes[0].vm);
                created += o.created ? 1 : 0;
            }
            CHILD_CHECK(count > 10 || refused == 0);
            CHILD_CHECK(created == 1);
            CHILD_CHECK(opened == 1);
            CHILD_CHECK(mgr->Entries() == 1);
            CHILD_CHECK(mgr->built.size() == 1);
        });
    }
}

TEST_F(CuiVMMgrOpenedTest, ReleaseClosesAtTheLastUse)
{
    InChild([this] {
        ConnectAutomation();
        Outcome first, second;
        OpenAndWait(first);
        Open(second);
        CHILD_CHECK(second.vm == first.vm);
        cui::VM *vm = first.vm;

        int released = 0, failed = 0;
        auto done = [&] { released++; };
        auto abort = [&](bool, const cui::Error &) { failed++; };
        mgr->ReleaseVM(vm, done, abort);
        CHILD_CHECK(released == 1 && failed == 0);
        CHILD_CHECK(mgr->GetVM(cfgPath.c_str()) == vm);
        CHILD_CHECK(mgr->Entries() == 1);

        // The team check's slot gives the last use back.
        sigc::slot<void> giveBack = mgr->AddVMToTeamCheck(vm);
        mgr->AddVMToTeamCheck(nullptr)();
        CHILD_CHECK(mgr->GetVM(cfgPath.c_str()) == vm);
        giveBack();
        CHILD_CHECK(mgr->GetVM(cfgPath.c_str()) == nullptr);
        CHILD_CHECK(mgr->Entries() == 0);
        CHILD_CHECK(failed == 0);
        // The VM client no longer has the VM: a new open sends a new command.
        Outcome third;
        OpenAndWait(third);
        CHILD_CHECK(third.created);
        CHILD_CHECK(commands.size() == 2);
    });
}

// A requester whose dialog manager goes while its open still waits (a document closed at
// quit) leaves the VM to be built without one.
TEST_F(CuiVMMgrOpenedTest, ADialogManagerGoneBeforeTheOpenEndsIsNotTheVMs)
{
    InChild([this] {
        ConnectAutomation();
        Outcome outcome;
        auto requester = std::make_unique<ombrix::test::TestDlgMgr>();
        mgr->OpenVM(cfgPath.c_str(), "", "", true, requester.get(), outcome.Done(),
                    outcome.Abort());
        CHILD_CHECK(outcome.heard() == 0);
        requester.reset();
        CHILD_CHECK(RunUntil([&] { return outcome.heard() > 0; }));
        CHILD_CHECK(outcome.done == 1 && outcome.vm != nullptr);
        CHILD_CHECK(outcome.vm->GetDlgMgr() == nullptr);
    });
}

// A VM that is already running gets its status connected before anyone hears of it.
TEST_F(CuiVMMgrRunningTest, ARunningVMIsConnectedBeforeItIsAnnounced)
{
    InChild([this] {
        std::string vmRoot = PowerOnManaged();

        ConnectAutomation();
        int announced = 0;
        bool connectedFirst = false;
        mgr->vmOpened.connect([&](cui::VM *) {
            announced++;
            connectedFirst = ConnectAnswered(vmRoot);
        });
        Outcome outcome;
        OpenAndWait(outcome);
        CHILD_CHECK(outcome.created);
        CHILD_CHECK(announced == 1);
        CHILD_CHECK(connectedFirst);
    });
}

// A VM opened as the interface opens it keeps an automation connection to its VM process. A
// power-off through the VM's DUDO power back-end, and the hard power-off the host services make
// before they revert the running VM to a snapshot, end that process all the same.
TEST_F(CuiVMMgrRunningTest, AVMStoppedThroughTheHostServicesLeavesNoVMProcess)
{
    enum Stop { POWER_OFF, REVERT };
    for (Stop stop : {POWER_OFF, REVERT}) {
        SCOPED_TRACE(stop == POWER_OFF ? "power off" : "revert");
        InChild([this, stop] {
            std::string vmRoot = PowerOnManaged();
            std::string log = home.path() + "/vms/vm1/ombrix.log";
            pid_t pid = castrel_test::ProcessIdFromLog(log);
            CHILD_CHECK(pid > 0);
            ConnectAutomation();
            Outcome outcome;
            OpenAndWait(outcome);
            cui::VM *vm = outcome.vm;
            CHILD_CHECK(RunUntil([&] {
                for (const std::string &line : ReadLines(log)) {
                    if (line.compare(0, 17, "automation: host ") == 0) {
                        return true;
                    }
                }
                return false;
            }));
            bool done = false;
            std::string error;
            cui::AbortSlot abort = [&](bool, const cui::Error &e) { error = e.what(); };
            if (stop == POWER_OFF) {
                vm->GetPower()->DoPowerOp(cui::VMPower::OP_POWER_OFF, cui::VMPower::OPTION_HARD,
                                          false, abort, [&] { done = true; });
            } else {
                int uid = -1;
                vm->GetSnapshotTree()->Take("before", "", false, abort,
                                            [&](int taken) { uid = taken; }, {});
                CHILD_CHECK(RunUntil([&] { return uid >= 0 || !error.empty(); }));
                CHILD_CHECK(uid >= 0);
                vm->GetSnapshotTree()->Restore(uid, "", true, nullptr, abort,
                                               [&](int) { done = true; }, {});
            }
            CHILD_CHECK(RunUntil([&] { return done || !error.empty(); }));
            if (!error.empty()) {
                fprintf(stderr, "%s\n", error.c_str());
            }
            CHILD_CHECK(done);
            CHILD_CHECK(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
            CHILD_CHECK(RunUntil([&] { return castrel_test::ProcessEnded(pid); }));
        });
    }
}

}  // namespace
