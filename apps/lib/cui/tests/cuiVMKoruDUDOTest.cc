// The managed-VM aspect of templates made by the host services: the policy set it keeps and
// brings into line, the device policy without removed devices, the cached publish mark, the
// managed-VM mode switch, and what a VM closed with a command pending leaves behind.
#include <algorithm>
#include <string>
#include <vector>

#include "cuiDeviceConnection.h"
#include "cuiManagedVMFixture.h"
#include "cuiPolicySet.h"
#include "cuiVMKoru.h"
#include "cuiVMStatus.h"

namespace {

const char kDevices[] = "mvmt/policy/policyState/val/policySet/devices/";
const char kConfigReq[] = "mvmt/mvmtConfig/mvmtConfigState/req/#/";

class CuiVMKoruDUDOTest : public CuiManagedVMTest {
protected:
    cui::VMKoru *Koru() { return vm->GetKoru(); }
    size_t Pending() { return rpc->GetPendingCmdCount(); }
    bool Settled()
    {
        return RunUntil([&] { return Pending() == 0; });
    }
    // A value of the configuration state, set through the host's request.
    void Configure(const std::string &node, const std::string &value)
    {
        dudoLayout::rpc::Req req = cui::GetRpcMgr()->NewReq((vmRoot + kConfigReq).c_str());
        req.In(("val/" + node + "/").c_str()) = value.c_str();
        Outcome o;
        req->ConnectAbort(AbortInto(o));
        req->ConnectDone(DoneInto(o));
        req->Invoke();
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        ASSERT_EQ(1, o.dones) << o.error;
    }
    // The keys of the stored device-policy entries.
    std::vector<std::string> StoredDeviceKeys()
    {
        dudo::Ctx c = cui::NewCtx();
        c->SetCurrentPath((vmRoot + kDevices).c_str());
        std::vector<std::string> keys;
        for (dudo::ChildIterator it(c, "#/"); it.IsValid(); ++it) {
            keys.push_back(utf::string(c[c->GetAbsPath(*it) + "key/"]).c_str());
        }
        return keys;
    }
};

// The set is made once; only the first call of a local template brings it into line with
// its configuration state, by one save, and its reload reaches policySetChanged once.
TEST_F(CuiVMKoruDUDOTest, ThePolicySetIsMadeOnceAndSyncedOnce)
{
    MakeTemplate();
    Configure("clientVersion/drover", "9.8.7");
    int changes = 0;
    Koru()->policySetChanged.connect([&] { ++changes; });
    cui::policy::MVMTPolicySet *set = Koru()->GetPolicySet();
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(1u, Pending());  // the synchronising save
    EXPECT_EQ(set, Koru()->GetPolicySet());
    EXPECT_EQ(1u, Pending());
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(RunUntil([&] { return changes == 1; }));
    EXPECT_EQ("9.8.7", Get(vmRoot + "mvmt/policy/policyState/val/policySet/clientVersion/drover"));
    // Every later reload is forwarded once.
    set->Load();
    EXPECT_EQ(2, changes);
    EXPECT_EQ(set, Koru()->GetPolicySet());
    EXPECT_EQ(0u, Pending());
}

// Entries of devices the VM no longer has are left out of the save; the others stay.
TEST_F(CuiVMKoruDUDOTest, SaveDevicePolicyDropsRemovedDevices)
{
    MakeTemplate({{"serial0.present", "TRUE"},
                  {"serial0.fileType", "file"},
                  {"serial0.fileName", "s0.txt"},
                  {"serial1.present", "TRUE"},
                  {"serial1.fileType", "file"},
                  {"serial1.fileName", "s1.txt"}});
    // The stored policy also lists serial7, a device the VM does not have.
    const std::string stale = "policyState/val/policySet/devices/#_serial7/";
    ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                  cmd.In((stale + "key/").c_str()) = "serial7";
                  cmd.In((stale + "name/").c_str()) = "Serial port 7";
                  cmd.In((stale + "allow/").c_str()) = false;
              }));
    std::vector<std::string> before = StoredDeviceKeys();
    ASSERT_NE(before.end(), std::find(before.begin(), before.end(), "serial7"));

    Outcome o;
    Koru()->SaveDevicePolicy(AbortInto(o), DoneInto(o));
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    ASSERT_EQ(1, o.dones) << o.error;
    std::vector<std::string> after = StoredDeviceKeys();
    EXPECT_EQ(after.end(), std::find(after.begin(), after.end(), "serial7"));
    EXPECT_NE(after.end(), std::find(after.begin(), after.end(), "serial0"));
    EXPECT_NE(after.end(), std::find(after.begin(), after.end(), "serial1"));
}

// The mark is read when the VM is opened; a change by another party shows only after a
// reopen. A local template refuses to set it.
TEST_F(CuiVMKoruDUDOTest, TheNeedsPublishMarkIsReadAtOpening)
{
    MakeTemplate();
    Configure("needsPublish", "1");
    cui::VMConstructParams params;
    params.dudoPath = vmRoot.c_str();
    vm = std::make_unique<cui::VM>(params);
    ASSERT_TRUE(Koru()->GetNeedsPublish());
    Configure("needsPublish", "0");
    EXPECT_TRUE(Koru()->GetNeedsPublish());
    vm = std::make_unique<cui::VM>(params);
    EXPECT_FALSE(Koru()->GetNeedsPublish());

    Outcome o;
    Koru()->SetNeedsPublish(true, AbortInto(o), DoneInto(o));
    ASSERT_EQ(1, o.aborts);
    EXPECT_EQ("Invalid virtual machine.", o.error);
    EXPECT_EQ(0u, Pending());
}

// Switching managed-VM mode off and on again; without a preview snapshot there is nothing
// to remove and done comes once.
TEST_F(CuiVMKoruDUDOTest, ManagedVMModeSwitchesOffAndOn)
{
    MakeTemplate();
    Outcome o;
    Koru()->EnableKoru(false, AbortInto(o), DoneInto(o));
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_FALSE(vm->GetStatus()->IsManagedVMTemplate());

    Outcome again;
    Koru()->EnableKoru(true, AbortInto(again), DoneInto(again));
    ASSERT_TRUE(RunUntil([&] { return again.Ended(); }));
    EXPECT_EQ(1, again.dones) << again.error;
    EXPECT_TRUE(vm->GetStatus()->IsManagedVMTemplate());
    EXPECT_EQ("none", Get(vmRoot + "mvmt/policy/policyState/val/policySet/authentication/auth"));
}

// The command's completion finds the aspect gone and calls nobody.
TEST_F(CuiVMKoruDUDOTest, AVMClosedWithACommandPendingCallsNothing)
{
    MakeTemplate();
    Outcome o;
    Koru()->EnableKoru(true, AbortInto(o), DoneInto(o));
    ASSERT_EQ(1u, Pending());
    vm.reset();
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(o.Ended());
}

// A local template is ready whatever its connection state; its clones follow the VM.
TEST_F(CuiVMKoruDUDOTest, ALocalTemplateIsReady)
{
    MakeTemplate();
    EXPECT_TRUE(Koru()->IsTemplateReady());
    EXPECT_EQ(0, Koru()->GetConnectionState());
    int reason = 0;
    EXPECT_EQ(vm->CanClone(0, true, &reason), Koru()->CanFullClone());
    EXPECT_EQ(vm->CanClone(0, false, &reason), Koru()->CanLinkedClone());
    EXPECT_EQ(nullptr, Koru()->GetServer());
    // Nothing to leave: done at once.
    Outcome o;
    Koru()->LeaveServer(AbortInto(o), DoneInto(o));
    EXPECT_EQ(1, o.dones);
    EXPECT_EQ(0u, Pending());
}

}  // namespace
