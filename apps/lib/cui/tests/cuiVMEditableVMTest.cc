// The editable of an existing VM saved through the host services' "setCfgState", guarded by
// the generation read at load, and the editable of a VM in a larger change, saved into the
// input of a command another context holds. Saved files are read back by the configuration
// mapping of the host services.
#include <signal.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cuiRunningVMFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMEditableContext.h"
#include "cuiVMEditableVM.h"
#include "cuiVMPower.h"
#include "dudoError.h"

namespace {

utf::string U(const std::string &s)
{
    return utf::string(s.c_str());
}

struct Outcome {
    int dones = 0;
    int aborts = 0;
    bool cancelled = false;
    int code = 0;
    std::string error;

    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborts++;
            cancelled = c;
            auto *dudoError = dynamic_cast<const dudo::Error *>(&e);
            code = dudoError != nullptr ? dudoError->GetCode() : 0;
            error = e.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { dones++; };
    }
    bool Ended() const { return dones + aborts > 0; }
};

class CuiVMEditableVMTest : public CuiRunningVMTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiRunningVMTest::SetUp();
    }
    void TearDown() override
    {
        vm.reset();
        CuiRunningVMTest::TearDown();
    }
    void Open()
    {
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
        ASSERT_TRUE(RunUntil([&] { return vm->GetStatus()->GetCfgVersionNumber() >= 0; }));
    }
    // The editable the VM hands out, loaded.
    std::unique_ptr<cui::VMEditableVM> Loaded()
    {
        std::unique_ptr<cui::VMEditable> editable(vm->NewEditable());
        auto *typed = dynamic_cast<cui::VMEditableVM *>(editable.get());
        EXPECT_NE(nullptr, typed);
        editable.release();
        std::unique_ptr<cui::VMEditableVM> result(typed);
        if (result) {
            result->Load();
        }
        return result;
    }
    Outcome SaveAndWait(cui::VMEditable &editable)
    {
        Outcome o;
        editable.Save(o.Abort(), o.Done());
        EXPECT_TRUE(RunUntil([&] { return o.Ended(); }));
        return o;
    }
    std::string Generation() { return Get(vmRoot + "rux/cfgState/val/generationNo"); }
    std::string ReadFile(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The saved file as the configuration mapping reads it: a copy managed as a VM of its
    // own; the value of the node below its values.
    std::string ReadBack(const std::string &rel)
    {
        const std::string name = "back" + std::to_string(++copies);
        std::string copy = home.dir().write("vms/" + name + "/" + name + ".rux", ReadFile(cfgPath));
        char rootPath[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(DUDO_S_OK, VMHS_ManageVM(state, copy.c_str(), 0, 0, NULL, rootPath));
        return Get(std::string(rootPath) + "rux/cfgState/val/" + rel);
    }

    // A monitor type picks the VM process; each is the stand-in here.
    ombrix::test::ScopedEnv ruxDebug{"OMBRIX_RUX_DEBUG_FULLPATH", OMBRIX_RUX};
    ombrix::test::ScopedEnv ruxStats{"OMBRIX_RUX_STATS_FULLPATH", OMBRIX_RUX};
    ombrix::test::TestDlgMgr dialogs;
    std::unique_ptr<cui::VM> vm;
    int copies = 0;
};

// A save advances the generation, so an editable loaded before it is out of date and its
// own save is refused by the host services with -20, not as a cancellation.
TEST_F(CuiVMEditableVMTest, AnotherSaveMakesTheFirstEditableOutOfDateAndItsSaveStale)
{
    ManageVM({}, "displayName = \"start\"\n");
    Open();
    std::unique_ptr<cui::VMEditableVM> first = Loaded();
    std::unique_ptr<cui::VMEditableVM> second = Loaded();
    EXPECT_FALSE(first->IsOutOfDate());
    const std::string before = Generation();

    second->SetName("second");
    Outcome saved = SaveAndWait(*second);
    ASSERT_EQ(1, saved.dones) << saved.error;
    EXPECT_EQ(std::to_string(std::stoi(before) + 1), Generation());
    EXPECT_TRUE(first->IsOutOfDate());
    EXPECT_FALSE(Loaded()->IsOutOfDate());

    first->SetName("first");
    Outcome stale = SaveAndWait(*first);
    EXPECT_EQ(0, stale.dones);
    EXPECT_EQ(1, stale.aborts);
    EXPECT_FALSE(stale.cancelled);
    EXPECT_EQ(dudoLayout::rpc::kStaleData, stale.code) << stale.error;
    EXPECT_EQ("second", ReadBack("name"));
}

// An editable's own save moves it on with the generation: a second change saved from it is
// written too, while a save from elsewhere after it still makes it stale.
TEST_F(CuiVMEditableVMTest, AnEditableSavesAgainAfterItsOwnSave)
{
    ManageVM({}, "displayName = \"start\"\n");
    Open();
    std::unique_ptr<cui::VMEditableVM> editable = Loaded();
    editable->SetName("one");
    ASSERT_EQ(1, SaveAndWait(*editable).dones);
    EXPECT_FALSE(editable->IsOutOfDate());
    editable->SetName("two");
    Outcome again = SaveAndWait(*editable);
    ASSERT_EQ(1, again.dones) << again.error;
    EXPECT_EQ("two", ReadBack("name"));

    std::unique_ptr<cui::VMEditableVM> other = Loaded();
    other->SetName("other");
    ASSERT_EQ(1, SaveAndWait(*other).dones);
    EXPECT_TRUE(editable->IsOutOfDate());
    editable->SetName("three");
    Outcome stale = SaveAndWait(*editable);
    EXPECT_EQ(dudoLayout::rpc::kStaleData, stale.code) << stale.error;
    EXPECT_EQ("other", ReadBack("name"));
}

// A save the running VM's process refuses aborts: -48 and -57 as the user's cancellation,
// another code as an error. The file keeps its value.
TEST_F(CuiVMEditableVMTest, ASaveTheVMProcessRefusesIsCancelledOrFailed)
{
    struct Row {
        int code;
        bool cancelled;
    };
    const Row rows[] = {{-48, true}, {-57, true}, {-43, false}};
    ManageVM({"ombrix.test.cfgRefuse=-48,-57,-43"}, "displayName = \"kept\"\n");
    PowerOn();
    Open();
    ASSERT_TRUE(RunUntil([&] { return vm->GetPower()->GetState() == cui::VMPower::STATE_ON; }));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        std::unique_ptr<cui::VMEditableVM> editable = Loaded();
        editable->SetName("changed");
        Outcome o = SaveAndWait(*editable);
        EXPECT_EQ(0, o.dones);
        EXPECT_EQ(1, o.aborts);
        EXPECT_EQ(row.cancelled, o.cancelled) << o.error;
        EXPECT_TRUE(Logged("configuration request refused with " + std::to_string(row.code)));
        EXPECT_EQ("kept", ReadBack("name"));
    }
}

// Refused at once, with nothing sent: the VM object gone after the load, or no load at all
// (a generation of -1 would let the defaults overwrite the VM unchecked).
TEST_F(CuiVMEditableVMTest, SavesThatNeverReachTheHostServices)
{
    struct Row {
        const char *what;
        bool load;
        bool closeVM;
        const char *error;
    };
    const Row rows[] = {
        {"VM closed after the load", true, true,
         "Could not save settings because the corresponding virtual machine has been closed."},
        {"never loaded", false, false,
         "The settings cannot be saved because they have not been read from the virtual "
         "machine."},
    };
    ManageVM({}, "displayName = \"kept\"\n");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Open();
        std::unique_ptr<cui::VMEditable> editable(vm->NewEditable());
        if (row.load) {
            editable->Load();
        }
        editable->SetName("changed");
        if (row.closeVM) {
            vm.reset();
        }
        const std::string generation = Generation();
        Outcome o;
        editable->Save(o.Abort(), o.Done());
        EXPECT_EQ(1, o.aborts);
        EXPECT_FALSE(o.cancelled);
        EXPECT_EQ(row.error, o.error);
        AwaitLoopPasses(50);
        EXPECT_EQ(0, o.dones);
        EXPECT_EQ(generation, Generation());
        EXPECT_EQ("kept", ReadBack("name"));
        editable.reset();
        vm.reset();
    }
}

// A monitor type changed on a powered-on VM takes effect through a fast suspend and a
// resume, and only then is the save done; powered off, the command's end is the end.
TEST_F(CuiVMEditableVMTest, AMonitorTypeChangeRestartsOnlyARunningVM)
{
    struct Row {
        const char *what;
        bool poweredOn;
        cui::BuildType type;
        const char *word;
    };
    const Row rows[] = {{"powered off", false, cui::BUILD_TYPE_DEBUG, "debug"},
                        {"powered on", true, cui::BUILD_TYPE_STATS, "stats"}};
    // The fast-suspended VM process leaves soon instead of outliving the test by a minute.
    ManageVM({"ombrix.test.reconnectWaitMs=5000"}, "monitor.type = \"release\"\n");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.poweredOn) {
            PowerOn();
        }
        Open();
        const int expectedState = row.poweredOn ? cui::VMPower::STATE_ON : cui::VMPower::STATE_OFF;
        ASSERT_TRUE(RunUntil([&] { return vm->GetPower()->GetState() == expectedState; }));
        std::unique_ptr<cui::VMEditableVM> editable = Loaded();
        editable->SetMonitorType(row.type);
        Outcome o = SaveAndWait(*editable);
        EXPECT_EQ(1, o.dones) << o.error;
        EXPECT_EQ(0, o.aborts);
        // A fast-suspended VM still reports itself on: the VM process's log shows the suspend.
        EXPECT_EQ(row.poweredOn, Logged("power request fastSuspended"));
        EXPECT_EQ(expectedState, vm->GetPower()->GetState());
        EXPECT_EQ(row.word, ReadBack("opt/monitorType"));
        editable.reset();
        vm.reset();
    }
}

// The hardware upgrade of a version-4 VM ends with the editable the VM hands out: loaded,
// adjusted to version 7 (memory hot add and 3D for this guest) and saved.
TEST_F(CuiVMEditableVMTest, AVersionFourVMUpgradedReachesDoneWithItsDevicesAdjusted)
{
    ManageVM({}, "virtualHW.version = \"4\"\nguestOS = \"windows7\"\nmemsize = \"512\"\n");
    Open();
    Outcome o;
    vm->GetStatus()->ChangeVirtualHW(cui::HardwareVersion(7, 1), o.Abort(), o.Done());
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    ASSERT_EQ(1, o.dones) << o.error;
    const std::string file = ReadFile(cfgPath);
    EXPECT_NE(std::string::npos, file.find("virtualHW.version = \"7\"")) << file;
    EXPECT_NE(std::string::npos, file.find("mem.hotadd = \"TRUE\"")) << file;
    EXPECT_NE(std::string::npos, file.find("mks.enable3d = \"TRUE\"")) << file;
    EXPECT_EQ("windows7", ReadBack("guestOS"));
}

class CuiVMEditableContextTest : public CuiVMEditableVMTest {
protected:
    // A "setCfgState" element of the VM prepared in a context of the test's, as the editor
    // of VM teams holds one.
    void Prepare(bool toggleTeamMembership)
    {
        cmd = NewCmd(vmRoot);
        input = cmd + "op/setCfgState/in/";
        target = cui::NewCtx();
        target->BeginTransaction();
        editable = std::make_unique<cui::VMEditableContext>(vm.get(), target, U(input));
        editable->Load();
        editable->PrepareCommand(toggleTeamMembership);
    }
    std::string Input(const std::string &rel)
    {
        return std::string(utf::string(target->Get(U(input + rel))).c_str());
    }
    void TearDown() override
    {
        editable.reset();
        target = dudo::Ctx();
        CuiVMEditableVMTest::TearDown();
    }

    std::string cmd;
    std::string input;
    dudo::Ctx target;
    std::unique_ptr<cui::VMEditableContext> editable;
};

// The prepared input names the operation and the VM's generation; the team membership only
// when asked for, then negated. The edit lock lasts as long as the editable.
TEST_F(CuiVMEditableContextTest, PrepareCommandCopiesTheGenerationAndTheAskedMembership)
{
    struct Row {
        const char *what;
        bool toggle;
        bool inTeamSet;
    };
    const Row rows[] = {{"membership untouched", false, false}, {"membership toggled", true, true}};
    ManageVM({});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Open();
        Prepare(row.toggle);
        EXPECT_EQ(1u, vm->GetEditLockCount());
        EXPECT_EQ("setCfgState", std::string(utf::string(target->Get(U(cmd + "op"))).c_str()));
        EXPECT_EQ(Generation(), Input("val/generationNo/"));
        EXPECT_EQ(row.inTeamSet, target->IsSet(U(input + "val/inVMTeam/")));
        if (row.inTeamSet) {
            EXPECT_TRUE(bool(target[U(input + "val/inVMTeam/")]));
        }
        EXPECT_FALSE(editable->IsOutOfDate());
        target->EndTransaction(false, {}, {});
        editable.reset();
        EXPECT_EQ(0u, vm->GetEditLockCount());
        vm.reset();
    }
}

// Save writes into the input and issues nothing; the owner's commit makes the host services
// write the file. A generation the input does not hold, or another one, is out of date.
TEST_F(CuiVMEditableContextTest, SaveFillsTheInputThatTheOwnerCommits)
{
    ManageVM({}, "displayName = \"before\"\n");
    Open();
    Prepare(false);
    // The owner starts the input from the VM's values, since the host services take only a
    // whole configuration.
    ASSERT_EQ(DUDO_S_OK,
              Dudo_CopyTree(target.GetDudoCtx(), target.GetDudoCtx(),
                            (vmRoot + "rux/cfgState/val").c_str(), (input + "val").c_str()));
    editable->SetName("after");
    Outcome o;
    editable->Save(o.Abort(), o.Done());
    EXPECT_EQ(1, o.dones);
    EXPECT_EQ(0, o.aborts);
    EXPECT_EQ("after", Input("val/name/"));
    AwaitLoopPasses(20);
    EXPECT_EQ("before", ReadBack("name"));

    target[U(input + "val/generationNo/")] = std::stoi(Generation()) + 5;
    EXPECT_TRUE(editable->IsOutOfDate());
    target[U(input + "val/generationNo/")] = std::stoi(Generation());
    EXPECT_FALSE(editable->IsOutOfDate());

    target->EndTransaction(true, {}, {});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    EXPECT_EQ("after", ReadBack("name"));
}

}  // namespace
