// Opening VMs of a remote server through the VM manager: the search by datastore path, the
// load, the waiters on a pending open, release, and the connection going away at every step.
#include <set>
#include <string>
#include <vector>

#include "cuiRemoteHostFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVMDeviceMgrQOR.h"
#include "cuiVMGuestQOR.h"
#include "cuiVMMgrRemoteFixture.h"
#include "cuiVMMsgMgrQOR.h"
#include "cuiVMPowerQOR.h"
#include "cuiVMSnapshotsQOR.h"
#include "cuiVMTicketQOR.h"
#include "logCapture.h"
#include "vmdeviceDevice.h"
#include "vmdeviceDeviceList.h"

namespace {

using remotevm::Heard;
using remotevm::New;
using remotevm::RemoteVMMgr;

const char kPath[] = "[store] vm/vm.rux";
const char kKey[] = "/vm/#_[store] vm_vm.rux/";
const char kNotFound[] = "The requested virtual machine could not be found";
const char kHostGone[] = "The host of the virtual machine is gone";

class CuiVMMgrRemoteTest : public CuiRemoteHostTest {
protected:
    void SetUp() override
    {
        CuiRemoteHostTest::SetUp();
        index = New(tessel_qor_search_index_get_type());
        g_object_set(inventory->content, "searchIndex", index, nullptr);
        mgr = std::make_unique<RemoteVMMgr>();
        mgr->changed.connect([this] { changes++; });
    }
    void TearDown() override
    {
        mgr.reset();
        g_object_unref(index);
        CuiRemoteHostTest::TearDown();
    }
    // The search finds object (none: nothing) from now on.
    void Finds(GObject *object)
    {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_OBJECT);
        g_value_set_object(&value, object);
        gmorel_test_answer(index, "findByDatastorePath", &value);
        g_value_unset(&value);
    }
    int Searches() { return gmorel_test_count_calls(index, "findByDatastorePath"); }
    void Open(Heard &heard, const char *datacenter = "", const char *path = kPath)
    {
        mgr->OpenRemoteVM(cnx, datacenter, path, &dialogs, heard.Done(), heard.Abort());
    }
    void OpenAndWait(Heard &heard)
    {
        Open(heard);
        ASSERT_TRUE(RunUntil([&] { return heard.count() > 0; }));
    }
    // Runs single passes of the loop.
    void Step(int passes)
    {
        for (int i = 0; i < passes; i++) {
            Bool exit = FALSE;
            Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 1);
        }
    }

    GObject *index = nullptr;
    remotevm::ServerVM server;
    std::unique_ptr<RemoteVMMgr> mgr;
    ombrix::test::TestDlgMgr dialogs;
    int changes = 0;
};

TEST_F(CuiVMMgrRemoteTest, TheSearchNamesTheDatacenterAndTheEntryIsKeyedByThePath)
{
    const struct {
        const char *datacenter, *path, *key, *searched;
    } cases[] = {
        {"", kPath, kKey, "ha-datacenter"},
        {"dc-7", kPath, kKey, "dc-7"},
        {"", "[a b] x/y/z (1).rux", "/vm/#_[a b] x_y_z (1).rux/", "ha-datacenter"},
        {"", "[s] vm.rux", "/vm/#_[s] vm.rux/", "ha-datacenter"},
        {"", "//", "/vm/#___/", "ha-datacenter"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Heard heard;
        Open(heard, c.datacenter, c.path);
        EXPECT_EQ(std::vector<std::string>{c.key}, mgr->Keys());
        EXPECT_STREQ(c.path, gmorel_test_get_text_argument(index, "findByDatastorePath"));
        GObject *dc = gmorel_test_get_argument(index, "findByDatastorePath");
        ASSERT_NE(nullptr, dc);
        EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(dc, tessel_qor_datacenter_get_type()));
        EXPECT_STREQ(c.searched, gmorel_managed_object_get_id(dc));
        ASSERT_TRUE(RunUntil([&] { return heard.count() > 0; }));
        EXPECT_EQ(kNotFound, heard.text);
        EXPECT_TRUE(mgr->Keys().empty());
    }
}

TEST_F(CuiVMMgrRemoteTest, AFoundVMIsLoadedAndBuiltWithItsManagedObjectAndNoHandle)
{
    Finds(server.vm);
    Heard heard;
    OpenAndWait(heard);
    ASSERT_EQ(1, heard.done);
    EXPECT_TRUE(heard.created);
    ASSERT_EQ(1u, mgr->made.size());
    EXPECT_EQ(server.vm, mgr->made[0].remoteVM->gobj());
    EXPECT_EQ(0, mgr->made[0].handle.Get());
    EXPECT_EQ(cnx, mgr->made[0].cnx);
    EXPECT_EQ(kKey, std::string(mgr->made[0].dudoPath.c_str()));
    EXPECT_TRUE(gmorel_managed_object_is_loaded(server.vm));
    EXPECT_EQ(heard.vm, mgr->FindVM(kKey));
    EXPECT_EQ(heard.vm, mgr->GetVM("[store] vm/vm.rux"));
    EXPECT_EQ(1, hosts.made);
    // The entry, then the open VM.
    EXPECT_EQ(2, changes);
    mgr->ReleaseVM(heard.vm, {}, {});
}

TEST_F(CuiVMMgrRemoteTest, TheVMObjectTakesItsRemoteAspectsFromTheManagedObject)
{
    mgr->fullVMs = true;
    Finds(server.vm);
    Heard heard;
    OpenAndWait(heard);
    ASSERT_EQ(1, heard.done) << heard.text;
    cui::VM *vm = heard.vm;
    EXPECT_NE(nullptr, dynamic_cast<cui::VMPowerQOR *>(vm->GetPower()));
    EXPECT_NE(nullptr, dynamic_cast<cui::VMStatusQOR *>(vm->GetStatus()));
    EXPECT_NE(nullptr, dynamic_cast<cui::VMDeviceMgrQOR *>(vm->GetDeviceMgr()));
    EXPECT_NE(nullptr, dynamic_cast<cui::VMGuestQOR *>(vm->GetGuest()));
    EXPECT_NE(nullptr, dynamic_cast<cui::VMSnapshotsQOR *>(vm->GetSnapshots()));
    EXPECT_NE(nullptr, dynamic_cast<cui::MsgMgrQOR *>(vm->GetMsgMgr()));
    EXPECT_NE(nullptr, dynamic_cast<cui::VMTicketingQOR *>(vm->GetTicketing()));
    EXPECT_NE(nullptr, vm->GetSnapshotTree());
    EXPECT_EQ(nullptr, vm->GetCrypto());
    EXPECT_EQ("[store] vm/vm.rux", std::string(vm->GetCfgPath().c_str()));
    EXPECT_EQ(heard.vm, mgr->GetVM("[store] vm/vm.rux"));
    EXPECT_FALSE(vm->GetSnapshots()->HasLinkedClones());
    EXPECT_TRUE(vm->GetSnapshots()->GetLinkedClones().empty());

    // The server's power state reaches the VM through its power aspect.
    server.SetPowerState(1);
    EXPECT_EQ(cui::VMPower::STATE_ON, vm->GetPower()->GetState());

    // The connection going takes the VM and its entry.
    int gone = 0;
    vm->destroyed.connect([&] { gone++; });
    delete cnx;
    cnx = nullptr;
    EXPECT_EQ(1, gone);
    EXPECT_TRUE(mgr->Keys().empty());
    EXPECT_TRUE(mgr->built.empty());
    NewConnection();
}

// A VM of the server lives on the server's host, not on this one: its devices are built from
// the server's objects, and a disk sits on its controller.
TEST_F(CuiVMMgrRemoteTest, TheVMLivesOnTheServersHostAndItsDevicesComeFromTheServer)
{
    server.SetDevices({
        remotevm::NewDevice(tessel_qor_vm_device_virtual_lsi_logic_controller_get_type(), 1000),
        remotevm::NewDevice(tessel_qor_vm_device_virtual_disk_get_type(), 2000, 1000, "Hard disk"),
    });
    mgr->fullVMs = true;
    Finds(server.vm);
    Heard heard;
    ombrix::test::LogCapture log;
    OpenAndWait(heard);
    ASSERT_EQ(1, heard.done) << heard.text;
    cui::VM *vm = heard.vm;
    ASSERT_NE(nullptr, vm->GetHost());
    EXPECT_EQ(cnx, vm->GetHost()->GetCnx());
    EXPECT_NE(cui::GetLocalHost(), vm->GetHost());
    EXPECT_EQ(vm->GetHost(), static_cast<const cui::VM *>(vm)->GetHost());
    vm->GetDeviceMgr()->Reload();
    cui::vmdevice::DeviceListBase *controllers =
        vm->GetDeviceMgr()->GetDeviceList(cui::vmdevice::Device::TYPE_SCSI_CTLR).Get();
    ASSERT_NE(nullptr, controllers);
    ASSERT_EQ(1u, controllers->GetDevices().size());
    auto *controller =
        dynamic_cast<cui::vmdevice::DeviceListBase *>(controllers->GetDevices()[0]);
    ASSERT_NE(nullptr, controller);
    ASSERT_EQ(1u, controller->GetDevices().size());
    EXPECT_EQ("Hard disk", std::string(controller->GetDevices()[0]->GetName().c_str()));
    EXPECT_FALSE(log.contains("NewDevice failed")) << log.text();
    mgr->ReleaseVM(vm, {}, {});
}

TEST_F(CuiVMMgrRemoteTest, ByPathAndByIdentifierTheSameVMGetsTwoEntries)
{
    Finds(server.vm);
    Heard byPath, byRef;
    OpenAndWait(byPath);
    mgr->OpenRemoteVMByRef(cnx, "vm-42", &dialogs, byRef.Done(), byRef.Abort());
    ASSERT_TRUE(RunUntil([&] { return byRef.count() > 0; }));
    ASSERT_EQ(1, byPath.done);
    ASSERT_EQ(1, byRef.done);
    EXPECT_TRUE(byRef.created);
    EXPECT_NE(byPath.vm, byRef.vm);
    EXPECT_EQ((std::vector<std::string>{kKey, "/vm/#_vm-42/"}), mgr->Keys());
    EXPECT_EQ(1, Searches());
    ASSERT_EQ(2u, mgr->made.size());
    EXPECT_STREQ("vm-42", gmorel_managed_object_get_id(mgr->made[1].remoteVM->gobj()));
    EXPECT_TRUE(gmorel_managed_object_is_loaded(mgr->made[1].remoteVM->gobj()));
    mgr->ReleaseVM(byPath.vm, {}, {});
    mgr->ReleaseVM(byRef.vm, {}, {});
    EXPECT_TRUE(mgr->Keys().empty());
}

TEST_F(CuiVMMgrRemoteTest, FailuresReachTheRequesterAsTheServerGaveThemOnce)
{
    const struct {
        const char *name;
        bool found;
        const char *failSearch, *failLoad, *refusal;
        bool cancelled;
        const char *text;
    } cases[] = {
        {"search fails", true, "No index here", nullptr, nullptr, false, "No index here"},
        {"search cancelled", true, "Stopped", nullptr, nullptr, true, "Stopped"},
        {"nothing found", false, nullptr, nullptr, nullptr, false, kNotFound},
        {"load fails", true, nullptr, "Cannot load", nullptr, false, "Cannot load"},
        {"load cancelled", true, nullptr, "Load stopped", nullptr, true, "Load stopped"},
        {"no VM object", true, nullptr, nullptr, "Cannot build", false, "Cannot build"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Finds(c.found ? server.vm : nullptr);
        if (c.failSearch != nullptr) {
            gmorel_test_fail_next(index, "findByDatastorePath", c.failSearch, c.cancelled);
        }
        if (c.failLoad != nullptr) {
            gmorel_test_fail_next(server.vm, "load", c.failLoad, c.cancelled);
        }
        mgr->refusal = c.refusal != nullptr ? c.refusal : "";
        changes = 0;
        Heard heard;
        OpenAndWait(heard);
        Step(5);
        EXPECT_EQ(1, heard.aborted);
        EXPECT_EQ(0, heard.done);
        EXPECT_EQ(c.cancelled, heard.cancelled);
        EXPECT_EQ(c.text, heard.text);
        EXPECT_FALSE(heard.openError);
        EXPECT_TRUE(mgr->Keys().empty());
        EXPECT_TRUE(mgr->built.empty());
        EXPECT_FALSE(gmorel_managed_object_is_loaded(server.vm));
        EXPECT_EQ(2, changes);
    }
}

TEST_F(CuiVMMgrRemoteTest, ASecondRequestWhileTheFirstIsPendingRunsAgainWhenItEnds)
{
    const struct {
        const char *name;
        bool firstFails;
        int searches;
    } cases[] = {
        {"the first opens", false, 1},
        {"the first fails", true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Finds(server.vm);
        int before = Searches();
        if (c.firstFails) {
            gmorel_test_fail_next(index, "findByDatastorePath", "Busy", false);
        }
        Heard first, second;
        Open(first);
        Open(second);
        EXPECT_EQ(1u, mgr->Keys().size());
        ASSERT_TRUE(RunUntil([&] { return first.count() > 0 && second.count() > 0; }));
        Step(5);
        EXPECT_EQ(1, first.count());
        ASSERT_EQ(1, second.done);
        EXPECT_EQ(c.searches, Searches() - before);
        EXPECT_EQ(c.firstFails, second.created);
        if (!c.firstFails) {
            EXPECT_EQ(first.vm, second.vm);
            EXPECT_FALSE(second.created);
            // Two uses: the first release keeps the VM.
            mgr->ReleaseVM(second.vm, {}, {});
            EXPECT_EQ(1u, mgr->built.size());
        }
        mgr->ReleaseVM(second.vm, {}, {});
        EXPECT_TRUE(mgr->built.empty());
        EXPECT_TRUE(mgr->Keys().empty());
    }
}

TEST_F(CuiVMMgrRemoteTest, AWaiterWhoseConnectionIsGoneHearsHostGoneAndSendsNothing)
{
    Finds(server.vm);
    cui::Cnx *other = new cui::Cnx(new gmorel::Cnx());
    g_object_set(other->GetMorelCnx()->GetSession(), "serviceInstanceContent", inventory->content,
                 nullptr);
    Heard first, waiter;
    Open(first);
    mgr->OpenRemoteVM(other, "", kPath, &dialogs, waiter.Done(), waiter.Abort());
    delete other;
    ASSERT_TRUE(RunUntil([&] { return first.count() > 0 && waiter.count() > 0; }));
    Step(5);
    EXPECT_EQ(1, first.done);
    ASSERT_EQ(1, waiter.aborted);
    EXPECT_EQ(0, waiter.done);
    EXPECT_FALSE(waiter.cancelled);
    EXPECT_EQ(kHostGone, waiter.text);
    EXPECT_EQ(1, Searches());
    mgr->ReleaseVM(first.vm, {}, {});
}

TEST_F(CuiVMMgrRemoteTest, ReleasingTheLastUseDeletesTheVMAtOnce)
{
    Finds(server.vm);
    Heard heard;
    OpenAndWait(heard);
    ASSERT_EQ(1, heard.done);
    mgr->RetainVM(heard.vm);
    int released = 0;
    mgr->ReleaseVM(heard.vm, [&] { released++; }, {});
    EXPECT_EQ(1, released);
    EXPECT_EQ(1u, mgr->built.size());
    EXPECT_TRUE(gmorel_managed_object_is_loaded(server.vm));

    changes = 0;
    bool aborted = false;
    mgr->ReleaseVM(
        heard.vm, [&] { released++; }, [&](bool, const cui::Error &) { aborted = true; });
    EXPECT_EQ(2, released);
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(mgr->built.empty());
    EXPECT_EQ(2, changes);
    EXPECT_TRUE(mgr->Keys().empty());
    EXPECT_EQ(nullptr, mgr->FindVM(kKey));
    EXPECT_EQ(nullptr, mgr->GetVM("[store] vm/vm.rux"));
    EXPECT_FALSE(gmorel_managed_object_is_loaded(server.vm));
}

TEST_F(CuiVMMgrRemoteTest, TheTeamCheckSlotGivesTheVMBackAndDoesNothingWithoutOne)
{
    sigc::slot<void> none = mgr->AddVMToTeamCheck(nullptr);
    EXPECT_TRUE(none.empty());
    none();
    Finds(server.vm);
    Heard heard;
    OpenAndWait(heard);
    ASSERT_EQ(1, heard.done);
    mgr->AddVMToTeamCheck(heard.vm)();
    EXPECT_TRUE(mgr->built.empty());
    EXPECT_TRUE(mgr->Keys().empty());
}

TEST_F(CuiVMMgrRemoteTest, AVMDestroyedBehindTheManagerLeavesTheRegistry)
{
    Finds(server.vm);
    Heard heard;
    OpenAndWait(heard);
    ASSERT_EQ(1, heard.done);
    changes = 0;
    delete heard.vm;
    EXPECT_TRUE(mgr->Keys().empty());
    EXPECT_EQ(1, changes);
    EXPECT_FALSE(gmorel_managed_object_is_loaded(server.vm));
    // The path opens anew.
    Heard again;
    OpenAndWait(again);
    EXPECT_EQ(1, again.done);
    EXPECT_TRUE(again.created);
    mgr->ReleaseVM(again.vm, {}, {});
}

TEST_F(CuiVMMgrRemoteTest, LosingTheHostTakesOpenVMsOutOfTheRegistry)
{
    Finds(server.vm);
    Heard a, b;
    OpenAndWait(a);
    mgr->OpenRemoteVMByRef(cnx, "vm-7", &dialogs, b.Done(), b.Abort());
    ASSERT_TRUE(RunUntil([&] { return b.count() > 0; }));
    ASSERT_EQ(2u, mgr->built.size());
    delete cnx;
    cnx = nullptr;
    EXPECT_TRUE(mgr->built.empty());
    EXPECT_TRUE(mgr->Keys().empty());
    EXPECT_EQ(1, a.count());
    EXPECT_EQ(1, b.count());
    NewConnection();
}

// The connection goes after a number of loop passes into the open: whatever step that is,
// the requester and a waiter hear once, and nothing is left.
TEST_F(CuiVMMgrRemoteTest, TheConnectionLostAtEachStepOfAnOpenEndsItOnce)
{
    Finds(server.vm);
    std::set<std::string> steps;
    bool reachedOpen = false;
    for (int passes = 0; passes < 40 && !reachedOpen; passes++) {
        SCOPED_TRACE(passes);
        Heard heard, waiter;
        Open(heard);
        Open(waiter);
        Step(passes);
        reachedOpen = heard.done > 0;
        int searches = Searches();
        delete cnx;
        cnx = nullptr;
        ASSERT_TRUE(RunUntil([&] { return heard.count() > 0 && waiter.count() > 0; }));
        Step(5);
        EXPECT_EQ(1, heard.count());
        EXPECT_EQ(1, waiter.count());
        if (heard.aborted > 0) {
            EXPECT_EQ(1, waiter.aborted);
            EXPECT_FALSE(waiter.cancelled);
            EXPECT_EQ(kHostGone, waiter.text);
        }
        EXPECT_EQ(searches, Searches());
        steps.insert(heard.done > 0 ? "opened" : heard.text);
        EXPECT_TRUE(mgr->Keys().empty());
        EXPECT_TRUE(mgr->built.empty());
        NewConnection();
    }
    EXPECT_TRUE(reachedOpen);
    // Lost during the search, the load, the host's open, and once open.
    EXPECT_EQ((std::set<std::string>{"Null pointer dereference", kHostGone, "Operation cancelled",
                                     "opened"}),
              steps);
}

}  // namespace
