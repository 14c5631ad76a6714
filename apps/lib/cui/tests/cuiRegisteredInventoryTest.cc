// The registered inventory built from a server's managed objects: a host agent merges its
// inventory into the root, a management server shows folders, datacenters and hosts, and
// child-list changes rebuild the affected part.
#include <string>
#include <vector>

#include "cuiInventoryTreeText.h"
#include "cuiInventoryVMNode.h"
#include "cuiRegisteredInventory.h"
#include "cuiRemoteHostFixture.h"
#include "gmorelProperty.h"
#include "logCapture.h"

namespace {

using cui::inventory::FolderNode;
using cui::inventory::Node;
using cui::inventory::RegisteredInventory;

// The server's objects, held until the end of the case.
class Objects {
public:
    ~Objects()
    {
        for (GObject *object : mHeld) {
            g_object_unref(object);
        }
    }
    GObject *Folder(const char *name, std::initializer_list<GObject *> children)
    {
        GObject *folder = Hold(g_object_new(tessel_qor_folder_get_type(), "name", name, nullptr));
        SetArray(folder, "childEntity", children);
        return folder;
    }
    GObject *Datacenter(const char *name, GObject *hostFolder)
    {
        return Hold(g_object_new(tessel_qor_datacenter_get_type(), "name", name, "hostFolder",
                                 hostFolder, nullptr));
    }
    GObject *Compute(std::initializer_list<GObject *> hosts)
    {
        GObject *compute = Hold(g_object_new(tessel_qor_compute_resource_get_type(), nullptr));
        SetArray(compute, "host", hosts);
        return compute;
    }
    GObject *HostSystem(const char *name, std::initializer_list<GObject *> vms)
    {
        GObject *host =
            Hold(g_object_new(tessel_qor_host_system_get_type(), "name", name, nullptr));
        SetArray(host, "vm", vms);
        return host;
    }
    GObject *VM(const char *name)
    {
        return Hold(g_object_new(tessel_qor_virtual_machine_get_type(), "name", name, nullptr));
    }
    GObject *Content(const char *apiType, GObject *root)
    {
        GObject *about =
            Hold(g_object_new(tessel_qor_about_info_get_type(), "apiType", apiType, nullptr));
        return Hold(g_object_new(tessel_qor_service_instance_content_get_type(), "rootFolder", root,
                                 "about", about, nullptr));
    }

private:
    GObject *Hold(gpointer object)
    {
        mHeld.push_back((GObject *)object);
        return (GObject *)object;
    }
    std::vector<GObject *> mHeld;
};

using cuiInventoryTest::CountNodes;
using cuiInventoryTest::Shape;

class CuiRegisteredInventoryTest : public CuiRemoteHostTest {
public:
    void TearDown() override
    {
        delete tree;
        g_object_unref(session);
        CuiRemoteHostTest::TearDown();
    }
    RegisteredInventory *Build(GObject *content)
    {
        g_object_set(session, "serviceInstanceContent", content, nullptr);
        tree = new RegisteredInventory(nullptr, session);
        tree->nodeAdded.connect([this](Node *child, FolderNode *parent) {
            events.push_back("added:" + std::string(child->GetName().c_str()) + ">" +
                             parent->GetName().c_str());
        });
        tree->nodeRemoved.connect([this](Node *child, FolderNode *parent) {
            events.push_back("removed:" + std::string(child->GetName().c_str()) + ">" +
                             parent->GetName().c_str());
        });
        tree->nodeChanged.connect([this](Node *node) {
            events.push_back("changed:" + std::string(node->GetName().c_str()));
        });
        return tree;
    }
    // Until the tree holds that many nodes and every load made so far has reported.
    void RunUntilNodes(int count)
    {
        EXPECT_TRUE(RunUntil([&] { return CountNodes(tree->GetRoot()) >= count; })) << Shape(tree->GetRoot());
        RunPastPendingCalls();
        RunPastPendingCalls();
    }
    int Count(const std::string &prefix) const
    {
        int n = 0;
        for (const auto &event : events) {
            n += event.rfind(prefix, 0) == 0;
        }
        return n;
    }

    Objects objects;
    GmorelSession *session = gmorel_session_new();
    RegisteredInventory *tree = nullptr;
    std::vector<std::string> events;
};

TEST_F(CuiRegisteredInventoryTest, AHostAgentGivesOneRootAndItsVMs)
{
    GObject *host = objects.HostSystem("host1.server.example",
                                       {objects.VM("a"), objects.VM("b"), objects.VM("c")});
    GObject *hostFolder = objects.Folder("host", {objects.Compute({host})});
    GObject *root =
        objects.Folder("ha-folder-root", {objects.Datacenter("ha-datacenter", hostFolder)});
    Build(objects.Content("HostAgent", root));
    EXPECT_EQ(RegisteredInventory::SERVER_HOST_AGENT, tree->GetServerKind());
    RunUntilNodes(4);
    EXPECT_EQ("(8)[a(0),b(0),c(0)]", Shape(tree->GetRoot()));
    EXPECT_FALSE(tree->GetRoot()->CanRename());
    EXPECT_EQ(3, Count("added:"));
    EXPECT_EQ(0, Count("removed:"));
}

TEST_F(CuiRegisteredInventoryTest, AManagementServerShowsFoldersDatacentersAndHosts)
{
    GObject *hostA = objects.HostSystem("a.server.example", {objects.VM("vm1")});
    GObject *hostB = objects.HostSystem("b.server.example", {objects.VM("vm2"), objects.VM("vm3")});
    GObject *lab = objects.Datacenter(
        "Lab", objects.Folder("host", {objects.Compute({hostA}),
                                       objects.Folder("Rack", {objects.Compute({hostB})})}));
    GObject *merged = objects.Datacenter(
        "ha-datacenter", objects.Folder("host", {objects.Compute({objects.HostSystem("c", {})})}));
    GObject *root = objects.Folder("Datacenters", {lab, objects.Folder("Empty", {}), merged});
    Build(objects.Content("Overseer", root));
    RunUntilNodes(10);
    EXPECT_EQ(RegisteredInventory::SERVER_MANAGEMENT, tree->GetServerKind());
    // Children appear in completion order; compare them sorted per folder.
    std::string shape = Shape(tree->GetRoot());
    for (const char *part :
         {"Lab(9)[", "a.server.example(8)[vm1(0)]", "Rack(4)[b.server.example(8)[", "vm2(0)",
          "vm3(0)", "Empty(4)[]", "c(8)[]"}) {
        EXPECT_NE(std::string::npos, shape.find(part)) << part << " in " << shape;
    }
    EXPECT_EQ(10, CountNodes(tree->GetRoot())) << shape;
    for (const Node *child : tree->GetRoot()->GetChildren()) {
        EXPECT_FALSE(child->CanRename()) << child->GetName().c_str();
    }

    // A folder renamed on the server: one change for its node.
    events.clear();
    g_object_set(lab, "name", "Lab 2", nullptr);
    EXPECT_EQ((std::vector<std::string>{"changed:Lab 2"}), events);
}

TEST_F(CuiRegisteredInventoryTest, AChildListChangeRemovesBottomUpAndAddsAgain)
{
    GObject *inner = objects.Folder("Inner", {objects.VM("deep")});
    GObject *outer = objects.Folder("Outer", {inner});
    GObject *root = objects.Folder("Datacenters", {outer});
    Build(objects.Content("Overseer", root));
    RunUntilNodes(4);
    EXPECT_EQ("(7)[Outer(4)[Inner(4)[deep(0)]]]", Shape(tree->GetRoot()));

    events.clear();
    GObject *fresh = objects.Folder("Fresh", {});
    SetArray(root, "childEntity", {outer, fresh});
    EXPECT_EQ(
        (std::vector<std::string>{"removed:deep>Inner", "removed:Inner>Outer", "removed:Outer>"}),
        std::vector<std::string>(events.begin(), events.begin() + 3));
    RunUntilNodes(5);
    EXPECT_EQ(5, CountNodes(tree->GetRoot())) << Shape(tree->GetRoot());
    EXPECT_EQ(4, Count("added:"));
}

// Cyclic or repeated child lists: each object is shown once and the load ends.
TEST_F(CuiRegisteredInventoryTest, AnObjectMetAgainIsSkipped)
{
    GObject *loop = objects.Folder("Loop", {});
    GObject *shared = objects.VM("shared");
    GObject *other = objects.Folder("Other", {shared});
    GObject *root = objects.Folder("Datacenters", {loop, other});
    SetArray(loop, "childEntity", {loop, root, shared});
    ombrix::test::LogCapture log;
    Build(objects.Content("Overseer", root));
    RunUntilNodes(4);
    EXPECT_EQ(4, CountNodes(tree->GetRoot())) << Shape(tree->GetRoot());
    EXPECT_NE(std::string::npos, log.text().find("met again"));
}

// A host merged into the root and then dropped from the root's list keeps its watch; its
// later list changes place nothing, so no object comes to list the one that listed it.
TEST_F(CuiRegisteredInventoryTest, ADroppedObjectsListChangesPlaceNothing)
{
    GObject *host = objects.HostSystem("host1.server.example", {});
    GObject *root = objects.Folder("ha-folder-root", {host});
    Build(objects.Content("HostAgent", root));
    RunUntilNodes(1);
    RunPastPendingCalls();
    SetArray(root, "childEntity", {});
    RunPastPendingCalls();

    GObject *compute = objects.Compute({host, objects.VM("stray")});
    SetArray(host, "vm", {objects.Folder("host", {compute})});
    for (int i = 0; i < 6; i++) {
        RunPastPendingCalls();
    }
    SetArray(host, "vm", {});
    RunPastPendingCalls();
    EXPECT_EQ("(8)[]", Shape(tree->GetRoot()));
    EXPECT_EQ(0, Count("added:"));
}

TEST_F(CuiRegisteredInventoryTest, OtherServersAndObjectsLeaveNoNodes)
{
    {
        ombrix::test::LogCapture log;
        Build(objects.Content("Storage", objects.Folder("root", {objects.VM("x")})));
        RunPastPendingCalls();
        EXPECT_EQ(RegisteredInventory::SERVER_OTHER, tree->GetServerKind());
        EXPECT_EQ(1, CountNodes(tree->GetRoot()));
        EXPECT_NE(std::string::npos, log.text().find("'Storage'"));
        delete tree;
        tree = nullptr;
    }
    GObject *stray = (GObject *)g_object_new(tessel_qor_environment_browser_get_type(), nullptr);
    GObject *root = objects.Folder("Datacenters", {stray, objects.VM("kept")});
    g_object_unref(stray);
    ombrix::test::LogCapture log;
    Build(objects.Content("Overseer", root));
    RunUntilNodes(2);
    EXPECT_EQ("(7)[kept(0)]", Shape(tree->GetRoot()));
    EXPECT_NE(std::string::npos, log.text().find("Unknown object TesselQorEnvironmentBrowser"));
}

// Huge data: a wide folder and a deep chain stay bounded by what the server lists.
TEST_F(CuiRegisteredInventoryTest, LargeInventoriesLoadWhole)
{
    GObject *wide = objects.Folder("Wide", {});
    GPtrArray *vms = g_ptr_array_new();
    for (int i = 0; i < 500; i++) {
        g_ptr_array_add(vms, objects.VM(("vm" + std::to_string(i)).c_str()));
    }
    g_object_set(wide, "childEntity", vms, nullptr);
    g_ptr_array_unref(vms);
    GObject *deep = objects.VM("bottom");
    for (int depth = 0; depth < 100; depth++) {
        deep = objects.Folder("level", {deep});
    }
    Build(objects.Content("Overseer", objects.Folder("Datacenters", {wide, deep})));
    RunUntilNodes(1 + 1 + 500 + 100 + 1);
    EXPECT_EQ(603, CountNodes(tree->GetRoot()));
}

}  // namespace
