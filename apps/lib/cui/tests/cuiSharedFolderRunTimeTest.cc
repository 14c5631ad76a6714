// Run-time folder sharing of a running VM (the stand-in peers/rux, opened through the automation
// library): the switch reaches the guest only when its state differs, and a failed switch is
// shown unless the VM is no longer running.
#include <string>
#include <vector>

#include "castrelVMEvents.h"
#include "cuiSharedFolderMgr.h"
#include "cuiVMMgrOpenedFixture.h"
#include "testSupport.h"

namespace {

using castrel_test::InChild;

bool JobDone(QuibHandle job)
{
    Bool done = FALSE;
    return QuibJob_CheckCompletion(job, &done) != QUIB_OK || done;
}

class CuiSharedFolderRunTimeTest : public CuiVMMgrRunningTest {
protected:
    // The running VM opened through the VM manager, its process started with the switches.
    cui::VM *OpenRunning(const std::vector<std::string> &switches)
    {
        char root[DUDO_PATH_BUF_SIZE];
        CHILD_CHECK(VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, root) == DUDO_S_OK);
        vmRoot = root;
        CHILD_CHECK(SetVMSwitches(cfgPath, switches) == DUDO_S_OK);
        std::string powerOn = Command(vmRoot, "powerOn");
        CHILD_CHECK(RunUntil([&] { return Finished(powerOn); }));
        CHILD_CHECK(Get(powerOn + "status") == "done");
        CHILD_CHECK(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
        ConnectAutomation();
        OpenAndWait(outcome);
        CHILD_CHECK(outcome.vm->GetHandle().Get() != 0);
        return outcome.vm;
    }
    size_t Switches() const
    {
        size_t count = 0;
        for (const std::string &line : ReadLines(home.path() + "/vms/vm1/ombrix.log")) {
            count += line.rfind("automation: shared folders ", 0) == 0 ? 1 : 0;
        }
        return count;
    }
    // A request answered after every earlier one of the VM's socket.
    void Fence(cui::VM *vm)
    {
        QuibHandle job = QuibVM_EnableSharedFolders(vm->GetHandle().Get(), TRUE, 0, NULL, NULL);
        CHILD_CHECK(job != 0);
        CHILD_CHECK(RunUntil([&] { return JobDone(job); }));
        Quib_ReleaseHandle(job);
    }

    Outcome outcome;
    std::string vmRoot;
};

TEST_F(CuiSharedFolderRunTimeTest, TheSwitchReachesTheGuestOnlyWhenItsStateDiffers)
{
    InChild([this] {
        cui::VM *vm = OpenRunning({"ombrix.test.hgfsEnabled=1"});
        cui::SharedFolderMgr *mgr = vm->GetSharedFolderMgr();
        CHILD_CHECK(!mgr->IsEnabledInConfig());
        CHILD_CHECK(mgr->GetEnabledState() == "onetimeEnabled");

        // Already on: no job at all.
        mgr->SetEnabledState("onetimeEnabled");
        mgr->SetEnabledState("alwaysEnabled");
        CHILD_CHECK(Switches() == 0);

        mgr->SetEnabledState("disabled");
        CHILD_CHECK(RunUntil([&] { return !mgr->IsEnabledAtRunTime(); }));
        CHILD_CHECK(mgr->GetEnabledState() == "disabled");
        CHILD_CHECK(Switches() == 1);
        CHILD_CHECK(FileHasLine(home.path() + "/vms/vm1/ombrix.log",
                                "automation: shared folders off options 8: 0"));
        mgr->SetEnabledAtRunTime(false);
        CHILD_CHECK(Switches() == 1);

        mgr->SetEnabledState("alwaysEnabled");
        CHILD_CHECK(RunUntil([&] { return mgr->IsEnabledAtRunTime(); }));
        CHILD_CHECK(Switches() == 2);
        CHILD_CHECK(dialogs.dialogs().empty());
    });
}

// The automation library would store a switch of a VM that is not running in its configuration
// file: the sharing state never asks it to.
TEST_F(CuiSharedFolderRunTimeTest, APoweredOffVMIsNotSwitched)
{
    InChild([this] {
        ConnectAutomation();
        OpenAndWait(outcome);
        cui::VM *vm = outcome.vm;
        CHILD_CHECK(vm->GetHandle().Get() != 0);
        cui::SharedFolderMgr *mgr = vm->GetSharedFolderMgr();
        CHILD_CHECK(mgr->GetEnabledState() == "disabled");
        std::string before = ombrix::test::ReadFile(cfgPath);
        mgr->SetEnabledState("onetimeEnabled");
        mgr->SetEnabledState("alwaysEnabled");
        CHILD_CHECK(ombrix::test::ReadFile(cfgPath) == before);
        mgr->SetEnabledAtRunTime(true);
        CHILD_CHECK(ombrix::test::ReadFile(cfgPath).find("isolation.tools.hgfs.disable") !=
                    std::string::npos);
    });
}

TEST_F(CuiSharedFolderRunTimeTest, AFailedSwitchIsShownOnce)
{
    InChild([this] {
        cui::VM *vm = OpenRunning({"ombrix.test.enableSharedFoldersError=" +
                                   std::to_string((unsigned long long)QUIB_E_NOT_SUPPORTED)});
        vm->GetSharedFolderMgr()->SetEnabledAtRunTime(true);
        CHILD_CHECK(RunUntil([&] { return !dialogs.dialogs().empty(); }));
        Fence(vm);
        CHILD_CHECK(dialogs.dialogs().size() == 1);
        const auto &shown = *dialogs.dialogs().front();
        CHILD_CHECK(shown.kind == "error");
        std::string expected = "Unable to update run-time folder sharing status: " +
                               std::string(castrel::GetErrorText(QUIB_E_NOT_SUPPORTED).c_str());
        CHILD_CHECK(std::string(shown.text.c_str()) == expected);
        CHILD_CHECK(shown.title.empty());
    });
}

TEST_F(CuiSharedFolderRunTimeTest, AVMThatStoppedRunningIsNotReported)
{
    InChild([this] {
        cui::VM *vm = OpenRunning({"ombrix.test.enableSharedFoldersError=" +
                                   std::to_string((unsigned long long)QUIB_E_VM_NOT_RUNNING)});
        vm->GetSharedFolderMgr()->SetEnabledAtRunTime(true);
        CHILD_CHECK(RunUntil([&] { return Switches() == 1; }));
        Fence(vm);
        CHILD_CHECK(Switches() == 2);
        CHILD_CHECK(dialogs.dialogs().empty());
    });
}

}  // namespace
