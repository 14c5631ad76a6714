// A VM's clone checks and clones, on VMs the host services manage: the reasons against a clone
// with the VM process's nodes set as the process would set them, and clones of real disks
// that the disk-image tool checks.
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiFakeSnapshotTree.h"
#include "cuiRunningVMFixture.h"
#include "cuiSnapshotTree.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMMgrOpenedFixture.h"
#include "cuiVMSnapshotTreeDUDO.h"

namespace {

using castrel_test::InChild;

const char kDiskLines[] = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"disk.vmdk\"\n";

bool Exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// What one operation's slots heard.
struct Heard {
    int done = 0;
    int aborted = 0;
    int prepared = 0;
    bool cancelled = false;
    std::string text;
    int heard() const { return done + aborted; }
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborted++;
            cancelled = c;
            text = e.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { done++; };
    }
    cui::DoneSlot Prepared()
    {
        return [this] { prepared++; };
    }
};

// The VMs are the host services' of a VM client, with a VM manager installed over it (a managed
// template's clone is opened through it).
class CuiVMCloneTest : public CuiVMMgrOpenedTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiVMMgrOpenedTest::SetUp();
    }
    void TearDown() override
    {
        vm.reset();
        backEnd.reset();
        CuiVMMgrOpenedTest::TearDown();
    }
    std::string Dir(const std::string &name) const { return home.path() + "/vms/" + name; }
    // A new VM of its own folder with a real disk. Its snapshot tree reads the published tree
    // without an automation handle, as a managed VM's does; the tree's capability is the one
    // its back-end starts with unless ownTree keeps the tree the VM built.
    void Open(const std::string &name, const std::string &cfgLines, bool ownTree = false)
    {
        vm.reset();
        backEnd.reset();
        ombrix::test::RunTool("mkdir -p '" + Dir(name) + "' && cd '" + Dir(name) +
                              "' && qemu-img create -q -f vmdk -o "
                              "subformat=twoGbMaxExtentSparse disk.vmdk 1M");
        cfgPath = home.dir().write("vms/" + name + "/" + name + ".rux",
                                   "config.version = \"8\"\n" + cfgLines);
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
        if (!ownTree) {
            backEnd = std::make_unique<cui::VMSnapshotTreeDUDO>(
                root, vmRoot.c_str(), castrel::Handle(), vm.get(), treeVersionChanged, true);
            vm->SetSnapshotTree(std::make_unique<cui::SnapshotTree>(vm.get(), backEnd.get()));
            vm->GetSnapshotTree()->SetDlgMgr(&dialogs);
        }
    }
    void SetNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str())) << rel;
    }
    // Waits until CanClone gives reason, as the nodes set reach the VM's aspects.
    bool Refuses(int uid, bool full, int reason)
    {
        int code = -1;
        bool reached = RunUntil([&] {
            vm->CanClone(uid, full, &code);
            return code == reason;
        });
        EXPECT_TRUE(reached) << "reason " << code << ", not " << reason;
        EXPECT_EQ(reason == 0, vm->CanClone(uid, full, nullptr));
        return reached;
    }
    int Take(const std::string &name)
    {
        int uid = 0;
        Heard heard;
        vm->GetSnapshotTree()->Take(name.c_str(), "", true, heard.Abort(),
                                    [&](int newUID) {
                                        uid = newUID;
                                        heard.done++;
                                    },
                                    {});
        EXPECT_TRUE(RunUntil([&] { return heard.heard() > 0; }));
        EXPECT_EQ(1, heard.done) << heard.text;
        EXPECT_TRUE(RunUntil([&] { return vm->GetSnapshotTree()->GetSnapshot(uid) != nullptr; }));
        return uid;
    }
    void Clone(Heard &heard, int uid, bool full, const std::string &target)
    {
        vm->Clone(uid, full, "Copy", target.c_str(), heard.Abort(), heard.Done(), heard.Prepared());
        ASSERT_TRUE(RunUntil([&] { return heard.heard() > 0; }));
    }
    // The disk a configuration names, as a full path.
    std::string DiskOf(const std::string &cfg)
    {
        std::string text = ombrix::test::ReadFile(cfg);
        size_t at = text.find("ide0:0.fileName = \"") + strlen("ide0:0.fileName = \"");
        std::string file = text.substr(at, text.find('"', at) - at);
        return file[0] == '/' ? file : cfg.substr(0, cfg.rfind('/') + 1) + file;
    }
    // The images below the disk of a configuration, from the top.
    std::vector<std::string> Chain(const std::string &cfg)
    {
        std::string out =
            ombrix::test::RunTool("qemu-img info --backing-chain '" + DiskOf(cfg) + "'");
        std::vector<std::string> chain;
        for (size_t at = out.find("image: "); at != std::string::npos;
             at = out.find("image: ", at + 1)) {
            chain.push_back(out.substr(at + 7, out.find('\n', at) - at - 7));
        }
        return chain;
    }

    ombrix::test::TestDlgMgr dialogs;
    std::string cfgPath;
    std::string vmRoot;
    sigc::signal<void> treeVersionChanged;
    std::unique_ptr<cui::VMSnapshotTreeDUDO> backEnd;
    std::unique_ptr<cui::VM> vm;
};

// The first rule that holds gives the reason, for a clone of the current state.
TEST_F(CuiVMCloneTest, TheFirstRefusingRuleGivesTheReason)
{
    const std::string readOnly = "rux/readOnlyCfg";
    const std::string independent = "rux/caps/hasIndependentDisks";
    const char template_[] = "templateVM = \"TRUE\"\n";
    const char rawDisk[] =
        "ide0:0.present = \"TRUE\"\nide0:0.deviceType = \"rawDisk\"\n"
        "ide0:0.fileName = \"raw.vmdk\"\n";
    struct Row {
        const char *name;
        std::string cfg;
        std::vector<std::pair<std::string, std::string>> nodes;
        bool full;
        int reason;
    };
    const Row rows[] = {
        {"full", kDiskLines, {}, true, 0},
        {"linked", kDiskLines, {}, false, 0},
        {"read-only", kDiskLines, {{readOnly, "1"}}, true, 11},
        {"read-only template, full", template_, {{readOnly, "1"}}, true, 0},
        // The snapshot a linked clone needs is refused as read-only.
        {"read-only template, linked", template_, {{readOnly, "1"}}, false, 15},
        {"powered on", kDiskLines, {{"rux/execState/val", "poweredOn"}}, true, 8},
        {"suspended", kDiskLines, {{"rux/execState/val", "suspended"}}, true, 8},
        {"independent disks, full", kDiskLines, {{independent, "1"}}, true, 0},
        {"independent disks, linked", kDiskLines, {{independent, "1"}}, false, 7},
        {"raw disk, full", rawDisk, {}, true, 5},
        {"raw disk, linked", rawDisk, {}, false, 5},
        {"version 7, full", kDiskLines, {{"rux/cfgVersion", "7"}}, true, 0},
        {"version 7, linked", kDiskLines, {{"rux/cfgVersion", "7"}}, false, 15},
        {"host-services job, full", kDiskLines, {{"vmhsBusy/#1/cmdName", "test"}}, true, 0},
        {"host-services job, linked", kDiskLines, {{"vmhsBusy/#1/cmdName", "test"}}, false, 15},
        {"streamed",
         std::string(kDiskLines) + "config.baseUrl = \"http://server.example/vms/\"\n",
         {},
         true,
         12},
    };
    int i = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Open("vm" + std::to_string(i++), row.cfg));
        for (const auto &[node, value] : row.nodes) {
            ASSERT_NO_FATAL_FAILURE(SetNode(node, value));
        }
        Refuses(0, row.full, row.reason);
    }
}

TEST_F(CuiVMCloneTest, EachReasonShowsItsTextAndTheOthersAnUnknownError)
{
    const std::string unknown = "Unknown error.";
    const struct {
        int code;
        std::string text;
    } rows[] = {
        {0, ""},
        {1, "Snapshot not found. The selected snapshot may have been deleted by another user."},
        {7,
         "You cannot make a linked clone of a virtual machine or snapshot with an independent "
         "disk."},
        {12,
         "This virtual machine is being streamed. You must wait until it is fully downloaded "
         "before you can clone it."},
        {13, "Snapshots cannot be taken of Trestle 4.x or older virtual machines."},
        {14, unknown},
        {15, unknown},
        {-1, unknown},
        {1000, unknown},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(row.text, std::string(cui::VM::GetSnapshotErrorText(row.code).c_str()))
            << row.code;
    }
}

// The VM's own tree follows the configuration's version: below 8 it holds one snapshot only.
TEST_F(CuiVMCloneTest, AConfigurationOfOneSnapshotOnlyCannotBeCloned)
{
    ASSERT_NO_FATAL_FAILURE(Open("old", kDiskLines, true));
    ASSERT_NO_FATAL_FAILURE(SetNode("rux/cfgVersion", "7"));
    ASSERT_TRUE(RunUntil([&] { return !vm->SupportsSnapshotTree(); }));
    Refuses(0, true, 6);
    Refuses(0, false, 6);
    ASSERT_NO_FATAL_FAILURE(SetNode("rux/cfgVersion", "8"));
    ASSERT_TRUE(RunUntil([&] { return vm->SupportsSnapshotTree(); }));

    cui::VM bare("/vm/#none/");
    int reason = -1;
    EXPECT_FALSE(bare.SupportsSnapshotTree());
    EXPECT_FALSE(bare.CanClone(0, true, &reason));
    EXPECT_EQ(6, reason);
    Heard heard;
    bare.Clone(0, true, "Copy", "/nowhere/copy.rux", heard.Abort(), heard.Done(), heard.Prepared());
    EXPECT_EQ(1, heard.aborted);
    EXPECT_EQ(0, heard.done);
}

TEST_F(CuiVMCloneTest, ASnapshotIsClonedUntilItIsDeleted)
{
    ASSERT_NO_FATAL_FAILURE(Open("vm1", kDiskLines));
    int uid = Take("first");
    ASSERT_NE(0, uid);
    Refuses(uid, false, 0);
    Refuses(uid, true, 0);
    Heard deleted;
    vm->GetSnapshotTree()->DeleteSnapshot(uid, false, false, nullptr, deleted.Abort(),
                                          deleted.Done());
    ASSERT_TRUE(RunUntil([&] { return deleted.heard() > 0; }));
    ASSERT_EQ(1, deleted.done) << deleted.text;
    Refuses(uid, true, 1);
    Refuses(uid + 1000, false, 1);
}

// A snapshot's own record decides once the VM itself may be cloned.
TEST_F(CuiVMCloneTest, ASnapshotsRecordedStateDecidesOnceTheVMMayBeCloned)
{
    using cui::VMSnapshot;
    struct Row {
        const char *name;
        int powerState;
        bool replay;
        bool independent;
        bool full;
        int reason;
    };
    const Row rows[] = {
        {"plain, linked", VMSnapshot::POWER_OFF, false, false, false, 0},
        {"a recording", VMSnapshot::POWER_OFF, true, false, true, 9},
        {"a recording taken running", VMSnapshot::POWER_ON, true, false, true, 9},
        {"taken running", VMSnapshot::POWER_ON, false, false, true, 8},
        {"taken suspended", VMSnapshot::POWER_SUSPENDED, false, false, true, 8},
        {"power not known", VMSnapshot::POWER_UNDEFINED, false, false, true, 8},
        {"independent disks, linked", VMSnapshot::POWER_OFF, false, true, false, 7},
        {"independent disks, full", VMSnapshot::POWER_OFF, false, true, true, 0},
    };
    ASSERT_NO_FATAL_FAILURE(Open("vm1", kDiskLines));
    ombrix::test::FakeSnapshotTree records;
    vm->SetSnapshotTree(std::make_unique<cui::SnapshotTree>(vm.get(), &records));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ombrix::test::FakeSnapshotData data;
        data.uid = 7;
        data.powerState = row.powerState;
        data.hasIndependentDisks = row.independent;
        if (row.replay) {
            data.replays = {"session1"};
        }
        records.records = {data};
        records.treeChanged.emit();
        Refuses(7, row.full, row.reason);
    }
    records.canDoMulti = false;
    Refuses(7, true, 6);
    vm->SetSnapshotTree(nullptr);
}

// Full clones copy the disk; linked clones stack on the snapshot they start from, and a linked
// clone of the current state takes that snapshot first.
TEST_F(CuiVMCloneTest, ClonesOfTheHostServicesLeaveTheChainsTheirKindGives)
{
    ASSERT_NO_FATAL_FAILURE(Open("vm1", kDiskLines));
    int uid = Take("base");
    struct Row {
        const char *name;
        bool fromSnapshot;
        bool full;
        size_t chainLength;
        int prepared;
    };
    const Row rows[] = {
        {"full of the current state", false, true, 1, 0},
        {"full of a snapshot", true, true, 1, 0},
        {"linked of a snapshot", true, false, 2, 0},
        // Its snapshot stacks on the current disk, itself a child of the snapshot before.
        {"linked of the current state", false, false, 3, 1},
    };
    int i = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string target = Dir("copy" + std::to_string(i++)) + "/copy.rux";
        Heard heard;
        ASSERT_NO_FATAL_FAILURE(Clone(heard, row.fromSnapshot ? uid : 0, row.full, target));
        ASSERT_EQ(1, heard.done) << heard.text;
        EXPECT_EQ(0, heard.aborted);
        EXPECT_EQ(row.prepared, heard.prepared);
        ASSERT_TRUE(Exists(target));
        std::vector<std::string> chain = Chain(target);
        ASSERT_EQ(row.chainLength, chain.size());
        // The clone writes only to its own folder; a linked one reads its base from the source.
        EXPECT_EQ(target.substr(0, target.rfind('/') + 1),
                  chain.front().substr(0, chain.front().rfind('/') + 1));
        EXPECT_EQ(row.full ? target.substr(0, target.rfind('/') + 1) : Dir("vm1") + "/",
                  chain.back().substr(0, chain.back().rfind('/') + 1));
    }
    EXPECT_TRUE(dialogs.dialogs().empty());
}

// An independent disk takes no part in snapshots: a full clone copies it, a linked clone
// would share it and is refused.
TEST_F(CuiVMCloneTest, AVMWithAnIndependentDiskClonesOnlyInFull)
{
    ASSERT_NO_FATAL_FAILURE(
        Open("vm1", std::string(kDiskLines) + "ide0:0.mode = \"independent-persistent\"\n"));
    Refuses(0, false, 7);
    Refuses(0, true, 0);
    std::string target = Dir("full") + "/full.rux";
    Heard heard;
    ASSERT_NO_FATAL_FAILURE(Clone(heard, 0, true, target));
    ASSERT_EQ(1, heard.done) << heard.text;
    EXPECT_EQ(1u, Chain(target).size());
    EXPECT_NE(DiskOf(cfgPath), DiskOf(target));
}

// The missing-file question carries the clone's prompt; Cancel ends the clone cancelled.
TEST_F(CuiVMCloneTest, ADeclinedMissingFileQuestionClonesNothing)
{
    ASSERT_NO_FATAL_FAILURE(Open("vm1", kDiskLines));
    ASSERT_EQ(0, unlink((Dir("vm1") + "/disk.vmdk").c_str()));
    std::string target = Dir("copy") + "/copy.rux";
    Heard heard;
    vm->Clone(0, true, "Copy", target.c_str(), heard.Abort(), heard.Done(), heard.Prepared());
    ASSERT_TRUE(RunUntil([&] { return !dialogs.dialogs().empty() || heard.heard() > 0; }));
    ASSERT_EQ(1u, dialogs.dialogs().size()) << heard.text;
    EXPECT_NE(std::string::npos,
              std::string(dialogs.dialog(0).text.c_str())
                  .find("This file is required to clone this virtual machine.  If this file was "
                        "moved, please provide its new location."));
    ASSERT_TRUE(dialogs.Answer(0, 1));
    ASSERT_TRUE(RunUntil([&] { return heard.heard() > 0; }));
    EXPECT_EQ(1, heard.aborted);
    EXPECT_TRUE(heard.cancelled);
    EXPECT_EQ(0, heard.done);
    EXPECT_FALSE(Exists(target));
}

// The template's clone is made, then handed to the managed-VM back-end, which opens it through
// the VM manager (over the automation connection, so in a child process of its own) and
// enables it; this template has no resources to package, and the caller hears that once.
TEST_F(CuiVMCloneTest, AManagedTemplateCloneGoesOnToTheManagedVMBackEnd)
{
    InChild([this] {
        ConnectAutomation();
        Open("vm1", std::string(kDiskLines) + "policy.vm.managedVMTemplate = \"TRUE\"\n");
        CHILD_CHECK(vm != nullptr);
        std::string target = Dir("copy") + "/copy.rux";
        Heard heard;
        Clone(heard, 0, true, target);
        CHILD_CHECK(RunUntil([&] { return !commands.empty(); }));
        CHILD_CHECK(commands.back().cfgPath == target);  // opened through the VM manager
        CHILD_CHECK(heard.done == 0 && heard.aborted == 1 && !heard.cancelled);
        CHILD_CHECK(heard.text == "Internal error");
        CHILD_CHECK(Exists(target));
    });
}

}  // namespace
