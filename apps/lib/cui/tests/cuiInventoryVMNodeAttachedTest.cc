// VM nodes with an open VM attached: the VM's status and power are the authority for the
// node's values, renaming goes through the VM, team and configuration-version changes reach
// the node, and the VM's end detaches it again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiInventoryVMNode.h"
#include "cuiRemoteHostFixture.h"
#include "cuiVMMgr.h"
#include "cuiVMPowerQOR.h"
#include "cuiVMStatusQOR.h"
#include "global/cuiGlobal.h"

namespace {

using cui::inventory::FolderNode;
using cui::inventory::Node;
using cui::inventory::VMNode;

// The remote status with the values the node reads set by the test.
class ScriptedStatus : public cui::VMStatusQOR {
public:
    using VMStatusQOR::VMStatusQOR;
    utf::string GetName() override { return name; }
    void SetName(const utf::string &newName, const cui::AbortSlot &, const cui::DoneSlot &) override
    {
        renames.push_back(newName.c_str());
    }
    bool IsReadOnlyCfg() override { return readOnly; }
    int GetCfgVersionNumber() override { return cfgVersion; }
    bool GetInVMTeam() override
    {
        if (teamUnreadable) {
            throw cui::Error("The team cannot be read.");
        }
        return inTeam;
    }

    utf::string name = "Attached";
    std::vector<std::string> renames;
    bool readOnly = false;
    int cfgVersion = 8;
    bool inTeam = false;
    bool teamUnreadable = false;
};

class CountingInventory : public cui::inventory::Inventory {
public:
    CountingInventory()
    {
        nodeChanged.connect([this](Node *) { changed++; });
        vmInTeam.connect([this](Node *) { inTeam++; });
        root.SetInventory(this);
    }
    ~CountingInventory() override { root.SetInventory(nullptr); }
    FolderNode *GetRoot() override { return &root; }
    FolderNode root;
    int changed = 0;
    int inTeam = 0;
};

// A manager whose VMs the test opens; it builds none.
class AnnouncingVMMgr : public cui::VMMgr {
public:
    AnnouncingVMMgr() : VMMgr(nullptr) {}
    cui::VM *CreateVM(const cui::VMConstructParams &) override { return nullptr; }
};

// The host fixture gives the VM manager its DUDO context.
class CuiInventoryVMNodeAttachedTest : public CuiRemoteHostTest {
protected:
    void SetUp() override
    {
        CuiRemoteHostTest::SetUp();
        mgr = std::make_unique<AnnouncingVMMgr>();
        cui::SetVMMgr(mgr.get());
        OpenVM();
    }
    void TearDown() override
    {
        vm.reset();
        shown.root.RemoveAllChildren();
        cui::SetVMMgr(nullptr);
        mgr.reset();
        CuiRemoteHostTest::TearDown();
    }
    // The open VM of the server's "[store] vm/vm.rux", powered off.
    void OpenVM()
    {
        vm = std::make_unique<remotevm::TestVM>();
        auto scripted = std::make_unique<ScriptedStatus>(server.Wrapped(), vm.get());
        status = scripted.get();
        vm->status = std::move(scripted);
        vm->SetPower(std::make_unique<cui::VMPowerQOR>(server.Wrapped(), vm.get()));
    }
    // A node in the inventory from the listing's own object of the VM's path.
    VMNode *ListedNode(const remotevm::ServerVM &listed)
    {
        auto *node = new VMNode(listed.Wrapped());
        shown.root.AddChild(node, nullptr, false);
        return node;
    }

    remotevm::ServerVM server;
    std::unique_ptr<AnnouncingVMMgr> mgr;
    std::unique_ptr<remotevm::TestVM> vm;
    ScriptedStatus *status = nullptr;
    CountingInventory shown;
};

TEST_F(CuiInventoryVMNodeAttachedTest, TheOpenedVMIsTheAuthorityUntilItIsDestroyed)
{
    remotevm::ServerVM listed;
    g_object_set(listed.vm, "name", "Listed", nullptr);
    listed.SetPowerState(2);
    VMNode *node = ListedNode(listed);
    ASSERT_EQ(nullptr, node->GetVM());
    EXPECT_EQ("Listed", node->GetName());
    EXPECT_EQ(cui::inventory::NODE_SUSPENDED, node->GetPowerState());

    mgr->vmOpened.emit(vm.get());
    ASSERT_EQ(vm.get(), node->GetVM());
    EXPECT_EQ("Attached", node->GetName());
    EXPECT_EQ(cui::inventory::NODE_POWERED_OFF, node->GetPowerState());
    EXPECT_EQ(1, shown.changed);
    // The listing's object says nothing while the VM is attached.
    g_object_set(listed.vm, "name", "Listed again", nullptr);
    EXPECT_EQ("Attached", node->GetName());

    vm.reset();
    EXPECT_EQ(nullptr, node->GetVM());
    EXPECT_EQ("Listed again", node->GetName());
    EXPECT_EQ(cui::inventory::NODE_SUSPENDED, node->GetPowerState());
    // The object is followed again.
    g_object_set(listed.vm, "name", "Listed last", nullptr);
    EXPECT_EQ("Listed last", node->GetName());
}

// A node of plain values keeps what the VM last gave; a later VM of the path attaches anew.
TEST_F(CuiInventoryVMNodeAttachedTest, APlainNodeKeepsTheVMsLastValues)
{
    auto *node = new VMNode("[store] vm/vm.rux", "Plain", 1);
    shown.root.AddChild(node, nullptr, false);
    mgr->vmOpened.emit(vm.get());
    ASSERT_EQ(vm.get(), node->GetVM());
    status->name = "Renamed by the VM";
    status->nameChanged.emit();
    vm.reset();
    EXPECT_EQ(nullptr, node->GetVM());
    EXPECT_EQ("Renamed by the VM", node->GetName());
    EXPECT_EQ(cui::inventory::NODE_POWERED_OFF, node->GetPowerState());

    OpenVM();
    mgr->vmOpened.emit(vm.get());
    EXPECT_EQ(vm.get(), node->GetVM());
}

TEST_F(CuiInventoryVMNodeAttachedTest, RenamingAsksTheVMAndWaitsForItsReport)
{
    auto *node = new VMNode(vm.get());
    shown.root.AddChild(node, nullptr, false);
    EXPECT_TRUE(node->CanRename());
    status->readOnly = true;
    EXPECT_FALSE(node->CanRename());

    node->SetName("New name");
    EXPECT_EQ(std::vector<std::string>{"New name"}, status->renames);
    EXPECT_EQ("Attached", node->GetName());
    EXPECT_EQ(0, shown.changed);

    status->name = "New name";
    status->nameChanged.emit();
    EXPECT_EQ("New name", node->GetName());
    EXPECT_EQ(1, shown.changed);
    // A report of the same name changes nothing.
    status->nameChanged.emit();
    EXPECT_EQ(1, shown.changed);
}

TEST_F(CuiInventoryVMNodeAttachedTest, TeamChangesReportOnlyMembership)
{
    auto *node = new VMNode(vm.get());
    shown.root.AddChild(node, nullptr, false);
    const struct {
        bool inTeam, unreadable;
        int reports;
    } cases[] = {{true, false, 1}, {true, false, 2}, {false, false, 2}, {true, true, 2}};
    for (const auto &c : cases) {
        status->inTeam = c.inTeam;
        status->teamUnreadable = c.unreadable;
        status->inVMTeamChanged.emit();
        EXPECT_EQ(c.reports, shown.inTeam) << c.inTeam << c.unreadable;
    }
    EXPECT_EQ(0, shown.changed);

    // Without an inventory nothing is reported.
    shown.root.RemoveChild(node, false, false);
    node->SetInventory(nullptr);
    status->teamUnreadable = false;
    status->inVMTeamChanged.emit();
    EXPECT_EQ(2, shown.inTeam);
    delete node;
}

TEST_F(CuiInventoryVMNodeAttachedTest, ConfigurationVersionChangesRetypeTheNode)
{
    auto *node = new VMNode(vm.get());
    shown.root.AddChild(node, nullptr, false);
    EXPECT_EQ(cui::inventory::NODE_VM, node->GetType());
    const struct {
        int version, type, changes;
    } cases[] = {{7, cui::inventory::NODE_OLD_VM, 1},
                 {7, cui::inventory::NODE_OLD_VM, 1},
                 {8, cui::inventory::NODE_VM, 2}};
    for (const auto &c : cases) {
        status->cfgVersion = c.version;
        status->cfgVersionChanged.emit();
        EXPECT_EQ(c.version, node->GetCfgVersion());
        EXPECT_EQ(c.type, node->GetType()) << c.version;
        EXPECT_EQ(c.changes, shown.changed) << c.version;
    }
}

TEST_F(CuiInventoryVMNodeAttachedTest, PowerFollowsTheVMAndStatesThreeAndFourOverrideIt)
{
    auto *node = new VMNode(vm.get());
    shown.root.AddChild(node, nullptr, false);
    server.SetPowerState(1);
    vm->powerStateChanged.emit();
    EXPECT_EQ(cui::inventory::NODE_POWERED_ON, node->GetPowerState());
    EXPECT_EQ(1, shown.changed);
    node->SetState(3);
    EXPECT_EQ(cui::inventory::NODE_POWER_OTHER, node->GetPowerState());
    EXPECT_EQ(2, shown.changed);
    node->SetState(0);
    EXPECT_EQ(cui::inventory::NODE_POWERED_ON, node->GetPowerState());
    EXPECT_EQ(3, shown.changed);
}

}  // namespace
