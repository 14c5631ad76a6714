// VM nodes built from the server's VirtualMachine objects, dictionary records and plain
// values: type codes, power states, and the name and power the node follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuiInventoryVMNode.h"
#include "dictionary.h"
#include "gmorelObject.h"
#include "gmorelProperty.h"
#include "libgmorel.h"

namespace {

using cui::inventory::FolderNode;
using cui::inventory::Node;
using cui::inventory::VMNode;

class CountingInventory : public cui::inventory::Inventory {
public:
    CountingInventory()
    {
        nodeChanged.connect([this](Node *) { changed++; });
        root.SetInventory(this);
    }
    // Detached before the members go, so that the root's teardown does not signal an inventory
    // that is already being destroyed.
    ~CountingInventory() override { root.SetInventory(nullptr); }
    FolderNode *GetRoot() override { return &root; }
    FolderNode root;
    int changed = 0;
};

// A VirtualMachine object with a name, a configuration path and a runtime power state.
struct ServerVM {
    ServerVM(const char *name, const char *path, int powerState, bool withRuntime = true)
    {
        // Built from the inside out: the file info goes into the config and the config into the
        // VM. The constructor drops its own reference to each part once the enclosing object has
        // it.
        GObject *files = (GObject *)g_object_new(tessel_qor_virtual_machine_file_info_get_type(),
                                                 "vmPathName", path, nullptr);
        GObject *config = (GObject *)g_object_new(tessel_qor_virtual_machine_config_info_get_type(),
                                                  "files", files, nullptr);
        g_object_unref(files);
        GObject *vm = (GObject *)g_object_new(tessel_qor_virtual_machine_get_type(), "name", name,
                                              "config", config, nullptr);
        g_object_unref(config);
        if (withRuntime) {
            runtime = (GObject *)g_object_new(tessel_qor_virtual_machine_runtime_info_get_type(),
                                              "powerState", powerState, nullptr);
            g_object_set(vm, "runtime", runtime, nullptr);
            g_object_unref(runtime);
        }
        // The wrapper keeps a reference of its own, so the one from g_object_new can be released.
        object = gmorel::Wrap(vm);
        g_object_unref(vm);
    }
    Glib::RefPtr<Glib::Object> object;
    // Borrowed: the constructor has given up its reference, so this is valid only while the VM
    // object holds the runtime. Null when built without one.
    GObject *runtime = nullptr;
};

class CuiInventoryVMNodeTest : public testing::Test {
protected:
    // Runs before each test, so gmorel::Init may be called several times in one process.
    void SetUp() override { gmorel::Init(); }
};

TEST_F(CuiInventoryVMNodeTest, AServerObjectGivesNameCfgPathAndPower)
{
    // Server states 0, 1 and 2 carry over unchanged, and values outside them, such as 7 and -1,
    // become 3. Without a runtime the power is 0, even though the last case passes state 1.
    const struct {
        int serverState;
        bool withRuntime;
        int power;
    } cases[] = {{0, true, 0}, {1, true, 1},  {2, true, 2},
                 {7, true, 3}, {-1, true, 3}, {1, false, 0}};
    for (const auto &c : cases) {
        ServerVM server("web", "[datastore1] web/web.rux", c.serverState, c.withRuntime);
        VMNode node(server.object);
        EXPECT_EQ("web", node.GetName());
        EXPECT_EQ("[datastore1] web/web.rux", node.GetCfgPath());
        EXPECT_EQ(c.power, node.GetPowerState()) << c.serverState;
        EXPECT_EQ(cui::inventory::NODE_VM, node.GetType());
        // A node made from a server object has no VM attached and cannot be renamed in its initial
        // state.
        EXPECT_EQ(nullptr, node.GetVM());
        EXPECT_FALSE(node.CanRename());
    }
}

TEST_F(CuiInventoryVMNodeTest, TheNodeFollowsTheObjectsNameAndPower)
{
    CountingInventory inventory;
    ServerVM server("web", "[datastore1] web/web.rux", 0);
    auto *node = new VMNode(server.object);
    inventory.root.AddChild(node, nullptr, true);
    // The power is changed on the nested runtime object, not on the VM itself, and the node must
    // still notice.
    g_object_set(server.runtime, "powerState", 1, nullptr);
    EXPECT_EQ(1, node->GetPowerState());
    EXPECT_EQ(1, inventory.changed);
    // Setting the same value again must not count as a change.
    g_object_set(server.runtime, "powerState", 1, nullptr);
    EXPECT_EQ(1, inventory.changed);
    g_object_set(server.object->gobj(), "name", "web-2", nullptr);
    EXPECT_EQ("web-2", node->GetName());
    EXPECT_EQ(2, inventory.changed);

    // Gone with the node: later changes reach no one.
    delete node;
    g_object_set(server.runtime, "powerState", 2, nullptr);
    g_object_set(server.object->gobj(), "name", "web-3", nullptr);
    EXPECT_EQ(2, inventory.changed);
}

TEST_F(CuiInventoryVMNodeTest, StatesThreeAndFourOverrideThePower)
{
    CountingInventory inventory;
    ServerVM server("web", "[datastore1] web/web.rux", 1);
    auto *node = new VMNode(server.object);
    inventory.root.AddChild(node, nullptr, false);
    // The state takes the place of the server's power of 1 and counts as one change; setting it
    // again adds none.
    node->SetState(3);
    EXPECT_EQ(3, node->GetPowerState());
    EXPECT_EQ(1, inventory.changed);
    node->SetState(3);
    EXPECT_EQ(1, inventory.changed);
    // Leaving state 3 brings back the server's power of 1, so the override must not have
    // overwritten it.
    node->SetState(0);
    EXPECT_EQ(1, node->GetPowerState());
    EXPECT_EQ(2, inventory.changed);

    // In state 4 a node without a VM may be renamed, silently.
    node->SetState(4);
    EXPECT_EQ(4, node->GetPowerState());
    EXPECT_TRUE(node->CanRename());
    int before = inventory.changed;
    node->SetName("renamed");
    EXPECT_EQ("renamed", node->GetName());
    EXPECT_EQ(before, inventory.changed);
}

TEST_F(CuiInventoryVMNodeTest, TypesByCfgVersionAndCloneFlag)
{
    // Versions 4 and 7 give type 2, whatever the clone flag says. At version 8, also the default
    // when none is given, the flag decides: 1 for a clone, 0 otherwise.
    const struct {
        const char *version, *clone;
        int type;
    } cases[] = {
        {"7", "TRUE", 2},      {"8", "TRUE", 1},  {"8", "FALSE", 0},
        {nullptr, nullptr, 0}, {"4", "FALSE", 2}, {nullptr, "TRUE", 1},
    };
    for (const auto &c : cases) {
        Dictionary *dict = Dictionary_Create();
        Dictionary_SetFromString(dict, "vm0.config=/vms/a/a.rux");
        Dictionary_SetFromString(dict, "vm0.DisplayName=A");
        Dictionary_SetFromString(dict, "vm0.VmPath=/vm/#a/");
        Dictionary_SetFromString(dict, "vm0.Dest=/host/");
        if (c.version != nullptr) {
            Dictionary_SetFromString(dict, (std::string("vm0.CfgVersion=") + c.version).c_str());
        }
        if (c.clone != nullptr) {
            Dictionary_SetFromString(dict, (std::string("vm0.IsClone=") + c.clone).c_str());
        }
        VMNode node(*dict, "vm0");
        // Freed before the checks, so the node must have kept its own copies of the strings.
        Dictionary_Free(dict);
        SCOPED_TRACE(std::string(c.version ? c.version : "-") + "/" + (c.clone ? c.clone : "-"));
        EXPECT_EQ(c.type, node.GetType());
        EXPECT_EQ(c.version ? atoi(c.version) : 8, node.GetCfgVersion());
        EXPECT_EQ("A", node.GetName());
        EXPECT_EQ("/vms/a/a.rux", node.GetCfgPath());
        EXPECT_EQ("/vm/#a/", node.GetVMPath());
        EXPECT_EQ("/host/", node.GetDest());
        EXPECT_EQ(0, node.GetPowerState());
    }
}

TEST_F(CuiInventoryVMNodeTest, PlainValuesMapTheVMPowerCodes)
{
    // These codes differ from the server's states: code 2 means power 0 here, while server state 2
    // means power 2. Code 3 gives 2, code 0 gives 0, and 4 and 9 both give 3.
    const struct {
        int code, power;
    } cases[] = {{1, 1}, {2, 0}, {3, 2}, {4, 3}, {9, 3}, {0, 0}};
    for (const auto &c : cases) {
        VMNode node("/vms/a/a.rux", "A", c.code);
        EXPECT_EQ(c.power, node.GetPowerState()) << c.code;
        EXPECT_EQ("A", node.GetName());
    }
}

// An object without "config" or "files" leaves the path empty.
TEST_F(CuiInventoryVMNodeTest, ABareObjectGivesEmptyValues)
{
    GObject *bare = (GObject *)g_object_new(tessel_qor_virtual_machine_get_type(), nullptr);
    VMNode node(gmorel::Wrap(bare));
    // Released before the values are read, so the node cannot depend on the test's reference.
    g_object_unref(bare);
    EXPECT_EQ("", node.GetName());
    EXPECT_EQ("", node.GetCfgPath());
    EXPECT_EQ(0, node.GetPowerState());
}

}  // namespace
