// Saving a template's policy set through an editable, on templates made by the host services:
// the save command, the configuration-state request marking the policies for publishing, the
// reload with its signal, the editable's own network-access policy, the synchronisation with
// the configuration state and the policy-server port, and failures reaching abort.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cuiCustomizationScript.h"
#include "cuiDeviceConnection.h"
#include "cuiHotfix.h"
#include "cuiKioskMode.h"
#include "cuiNetworkQuarantine.h"
#include "cuiManagedVMFixture.h"
#include "cuiPolicySet.h"
#include "cuiPolicySetEditable.h"
#include "cuiPowerHook.h"
#include "cuiResourceSigning.h"
#include "cuiRuntimePreferences.h"
#include "cuiSnapshots.h"
#include "cuiThinPrint.h"
#include "cuiUSBDevicePolicy.h"
#include "cuiUpdateFrequency.h"
#include "cuiZIRizSettings.h"

namespace {

using cui::policy::MVMTPolicySet;
using cui::policy::PolicySetEditable;
using cui::policy::ServerPolicySetEditable;

const char kPolicySet[] = "mvmt/policy/policyState/val/policySet/";
const char kHostSet[] = "mvmt/policy/hostPolicyState/policySet/";
const char kHeader[] = "mvmt/policy/policyState/val/header/";
const char kConfig[] = "mvmt/mvmtConfig/mvmtConfigState/val/";

std::string S(const utf::string &s)
{
    return s.c_str();
}

// An editable that says when it is deleted.
class ProbedEditable : public PolicySetEditable {
public:
    ProbedEditable(MVMTPolicySet *set, bool *deleted) : PolicySetEditable(set), mDeleted(deleted) {}
    ~ProbedEditable() override { *mDeleted = true; }

private:
    bool *mDeleted;
};

// A server editable whose command the host saves locally: without a management server in
// the tests the save would otherwise go to one.
class LocalServerEditable : public ServerPolicySetEditable {
public:
    using ServerPolicySetEditable::ServerPolicySetEditable;
    void WriteHeader(dudoLayout::rpc::Cmd &cmd) override
    {
        ServerPolicySetEditable::WriteHeader(cmd);
        cmd.In("policyState/val/header/policyServer/useServer/") = false;
    }
};

class CuiPolicySetEditableTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        MakeTemplate({{"serial0.present", "TRUE"},
                      {"serial0.fileType", "file"},
                      {"serial0.fileName", "s0.txt"}});
        set = std::make_unique<MVMTPolicySet>(vm.get());
        set->changed.connect([this] { ++changes; });
    }
    void TearDown() override
    {
        set.reset();
        CuiManagedVMTest::TearDown();
    }
    void Put(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str())) << rel;
    }
    std::string At(const std::string &rel) { return Get(vmRoot + rel); }
    // A value of the configuration state, set through the host's request so that it is
    // stored in the state's file too.
    void Configure(const std::string &node, const std::string &value)
    {
        dudoLayout::rpc::Req req =
            cui::GetRpcMgr()->NewReq((vmRoot + "mvmt/mvmtConfig/mvmtConfigState/req/#/").c_str());
        req.In(("val/" + node + "/").c_str()) = value.c_str();
        Outcome o;
        req->ConnectAbort(AbortInto(o));
        req->ConnectDone(DoneInto(o));
        req->Invoke();
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        ASSERT_EQ(1, o.dones) << o.error;
        ASSERT_EQ(value, At(std::string(kConfig) + node));
    }
    // Runs the operation to its end; done and abort counted in o.
    template <class Op>
    Outcome Run(Op op)
    {
        Outcome o;
        op(AbortInto(o), DoneInto(o));
        EXPECT_TRUE(RunUntil([&] { return o.Ended(); }));
        return o;
    }
    // Makes the policy file's place a folder: the host services' save then fails.
    void BreakPolicyFile()
    {
        const std::string file = dir + "/t.vmpl";
        unlink(file.c_str());
        ASSERT_EQ(0, mkdir(file.c_str(), 0755));
    }

    int StoredUSBDefaults()
    {
        dudo::Ctx c = cui::NewCtx();
        c->SetCurrentPath((vmRoot + kPolicySet + "usbDevices/").c_str());
        int n = 0;
        for (dudo::ChildIterator it(c, "#/"); it.IsValid(); ++it) {
            n += static_cast<unsigned int>(c[c->GetAbsPath(*it) + "family/"]) ==
                 cui::policy::USBDevicePolicy::kAllFamilies;
        }
        return n;
    }

    std::unique_ptr<MVMTPolicySet> set;
    int changes = 0;
};

// Every accessor makes its policy, so a never-loaded set is written whole; the set reloads
// once, before done, and the configuration state is marked for publishing.
TEST_F(CuiPolicySetEditableTest, ASaveOfANeverLoadedSetWritesEveryPolicyAndReloadsOnce)
{
    Configure("needsPublish", "0");
    ASSERT_EQ(0, StoredUSBDefaults());
    std::unique_ptr<PolicySetEditable> editable(PolicySetEditable::Create(set.get()));
    ASSERT_EQ(nullptr, dynamic_cast<ServerPolicySetEditable *>(editable.get()));
    int changesAtDone = -1;
    Outcome o;
    editable->Save(AbortInto(o), [&] {
        ++o.dones;
        changesAtDone = changes;
    });
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ(1, changesAtDone);
    EXPECT_EQ(1, changes);
    EXPECT_EQ("1", At(std::string(kConfig) + "needsPublish"));
    // The USB policy's default element comes from this save.
    EXPECT_EQ(1, StoredUSBDefaults());
    EXPECT_EQ("1", At(std::string(kPolicySet) + "devices/#_serial0/allow"));
    EXPECT_NE(nullptr, set->GetAuthentication());
    EXPECT_NE(nullptr, set->GetNetworkQuarantine());
}

TEST_F(CuiPolicySetEditableTest, AnEditedPolicyIsStoredAndSeenAfterTheReload)
{
    set->GetUSBDevicePolicy()->SetDeviceRule({0x46d, 0xc52b, "Receiver", false});
    set->GetDeviceConnection()->SetAllowed("serial0", false);
    std::unique_ptr<PolicySetEditable> editable(PolicySetEditable::Create(set.get()));
    Outcome o = Run([&](auto abort, auto done) { editable->Save(abort, done); });
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ("0", At(std::string(kPolicySet) + "devices/#_serial0/allow"));
    MVMTPolicySet fresh(vm.get());
    ASSERT_EQ(1u, fresh.GetUSBDevicePolicy()->GetDeviceRules().size());
    EXPECT_EQ(0x46d, fresh.GetUSBDevicePolicy()->GetDeviceRules()[0].vendorID);
    EXPECT_FALSE(fresh.GetDeviceConnection()->FindEntry("serial0")->allow);
}

// The publish request changes two values of the configuration state and keeps the others.
TEST_F(CuiPolicySetEditableTest, ASaveKeepsTheRestOfTheConfigurationState)
{
    Configure("creatorID", "maker");
    Configure("clientVersion/drover", "7.1.2");
    Configure("needsPublish", "0");
    std::unique_ptr<PolicySetEditable> editable(PolicySetEditable::Create(set.get()));
    Outcome o = Run([&](auto abort, auto done) { editable->Save(abort, done); });
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ("1", At(std::string(kConfig) + "needsPublish"));
    EXPECT_EQ("maker", At(std::string(kConfig) + "creatorID"));
    EXPECT_EQ("7.1.2", At(std::string(kConfig) + "clientVersion/drover"));
}

// A failed save reaches abort: nothing reloaded, no request filed, the edits still held.
TEST_F(CuiPolicySetEditableTest, AFailedSaveReachesAbortWithTheSetUnchanged)
{
    Configure("needsPublish", "0");
    cui::policy::USBDevicePolicy *usb = set->GetUSBDevicePolicy();
    usb->SetFamilyRule({1024, false});
    BreakPolicyFile();
    std::unique_ptr<PolicySetEditable> editable(PolicySetEditable::Create(set.get()));
    Outcome o = Run([&](auto abort, auto done) { editable->Save(abort, done); });
    EXPECT_EQ(0, o.dones);
    ASSERT_EQ(1, o.aborts);
    EXPECT_FALSE(o.cancelled);
    EXPECT_FALSE(o.error.empty());
    EXPECT_EQ(0, changes);
    EXPECT_EQ("0", At(std::string(kConfig) + "needsPublish"));
    EXPECT_EQ(usb, set->GetUSBDevicePolicy());
    EXPECT_EQ(1u, usb->GetFamilyRules().size());
}

TEST_F(CuiPolicySetEditableTest, ASaveAfterTheSetClosedReportsIt)
{
    std::unique_ptr<PolicySetEditable> editable(PolicySetEditable::Create(set.get()));
    set.reset();
    Outcome o;
    editable->Save(AbortInto(o), DoneInto(o));
    ASSERT_EQ(1, o.aborts);
    EXPECT_EQ("Could not save policies because the corresponding policy set has been closed.",
              o.error);
    EXPECT_THROW(editable->Reload(), cui::NullPointerError);
    EXPECT_THROW(editable->GetUSBDevicePolicy(), cui::NullPointerError);
    EXPECT_THROW(editable->SyncWithConfig(AbortInto(o), DoneInto(o)), cui::NullPointerError);
}

// The editable is deleted after the caller's slot has run, whichever slot it is.
TEST_F(CuiPolicySetEditableTest, SaveAndDeleteDeletesAfterItsSlot)
{
    struct Row {
        const char *what;
        bool closeSet;
        bool breakFile;
        bool done;
    };
    const Row rows[] = {
        {"saved", false, false, true},
        {"failed", false, true, false},
        {"closed", true, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        set = std::make_unique<MVMTPolicySet>(vm.get());
        if (row.breakFile) {
            BreakPolicyFile();
        }
        bool deleted = false;
        bool deletedInSlot = true;
        auto *editable = new ProbedEditable(set.get(), &deleted);
        if (row.closeSet) {
            set.reset();
        }
        Outcome o;
        editable->SaveAndDelete(
            [&](bool, const cui::Error &) {
                ++o.aborts;
                deletedInSlot = deleted;
            },
            [&] {
                ++o.dones;
                deletedInSlot = deleted;
            });
        ASSERT_TRUE(RunUntil([&] { return deleted; }));
        EXPECT_EQ(row.done ? 1 : 0, o.dones);
        EXPECT_EQ(row.done ? 0 : 1, o.aborts);
        EXPECT_FALSE(deletedInSlot);
        if (row.breakFile) {
            rmdir((dir + "/t.vmpl").c_str());
        }
    }
}

// A synchronisation whose set is gone throws; the editable given up with the call goes too.
TEST_F(CuiPolicySetEditableTest, SyncWithConfigAndDeleteOnAClosedSetThrowsAndDeletes)
{
    bool deleted = false;
    auto *editable = new ProbedEditable(set.get(), &deleted);
    set.reset();
    Outcome o;
    EXPECT_THROW(editable->SyncWithConfigAndDelete(AbortInto(o), DoneInto(o)),
                 cui::NullPointerError);
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(o.Ended());
}

// The own policy is written in place of the set's, then dropped; the set's object stays the
// same and reads the stored result after the reload. A replaced own policy is deleted.
TEST_F(CuiPolicySetEditableTest, AnOwnNetworkAccessPolicyIsWrittenInsteadOfTheSets)
{
    cui::policy::NetworkQuarantine *setsOwn = set->GetNetworkQuarantine();
    const size_t zonesBefore = setsOwn->GetZoneRulesets().size();
    std::unique_ptr<PolicySetEditable> editable(PolicySetEditable::Create(set.get()));
    cui::policy::NetworkQuarantine *first = editable->NewNetworkQuarantine();
    ASSERT_NE(setsOwn, first);
    editable->SetNetworkQuarantine(first);
    cui::policy::NetworkQuarantine *own = editable->NewNetworkQuarantine();
    own->AddZone()->GetZone()->SetName("Lab");
    editable->SetNetworkQuarantine(own);
    EXPECT_EQ(own, editable->GetNetworkQuarantine());
    EXPECT_EQ(zonesBefore, setsOwn->GetZoneRulesets().size());
    Outcome o;
    editable->Save(AbortInto(o), [&] { ++o.dones; });
    EXPECT_EQ(setsOwn, editable->GetNetworkQuarantine());
    EXPECT_EQ(zonesBefore, setsOwn->GetZoneRulesets().size());
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ(setsOwn, set->GetNetworkQuarantine());
    ASSERT_EQ(zonesBefore + 1, setsOwn->GetZoneRulesets().size());
    EXPECT_EQ("Lab", S(setsOwn->GetZoneRulesets()[0]->GetZone()->GetName()));
    // Clearing without one held, and with one, leaves the set's.
    editable->ClearNetworkQuarantine();
    editable->SetNetworkQuarantine(editable->NewNetworkQuarantine());
    editable->ClearNetworkQuarantine();
    EXPECT_EQ(setsOwn, editable->GetNetworkQuarantine());
}

// A template in step with its configuration state needs no command: done comes at once and
// nothing reloads.
TEST_F(CuiPolicySetEditableTest, SyncWithConfigWithNothingToDoOnlyCallsDone)
{
    std::unique_ptr<PolicySetEditable> editable(PolicySetEditable::Create(set.get()));
    if (set->GetPolicySetVersion() != 4) {
        Outcome first = Run([&](auto abort, auto done) { editable->SyncWithConfig(abort, done); });
        ASSERT_EQ(1, first.dones) << first.error;
        ASSERT_EQ(4, set->GetPolicySetVersion());
    }
    changes = 0;
    Outcome o;
    editable->SyncWithConfig(AbortInto(o), DoneInto(o));
    EXPECT_EQ(1, o.dones);
    EXPECT_EQ(0, o.aborts);
    EXPECT_EQ(0, changes);
}

// Each difference from the configuration state is copied into the policy state by one save.
TEST_F(CuiPolicySetEditableTest, SyncWithConfigCopiesWhatDiffers)
{
    struct Row {
        const char *what;
        std::string configNode;
        const char *configValue;
        std::vector<std::string> synced;
    };
    const std::string p = kPolicySet;
    const std::string h = kHostSet;
    const Row rows[] = {
        {"only the DHCP-domain flag",
         "enableDhcpDomain",
         "1",
         {p + "guestQuarantine/enableDhcpDomain", h + "hostQuarantine/enableDhcpDomain"}},
        {"the client version", "clientVersion/drover", "7.1.2", {p + "clientVersion/drover"}},
        {"allow VMs", "allowVMs", "0", {h + "allowVMs"}},
        {"the required creator", "requiredCreatorID", "creator-9", {h + "requiredCreatorID"}},
        {"appliance controls", "showApplianceControls", "1", {h + "showApplianceControls"}},
        {"the host policies id", "hostPoliciesID", "host-4", {h + "hostPoliciesID"}},
        {"the required host policies id",
         "requiredHostPoliciesID",
         "req-5",
         {p + "requiredHostPoliciesID"}},
    };
    std::unique_ptr<PolicySetEditable> editable(PolicySetEditable::Create(set.get()));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Configure(row.configNode, row.configValue);
        changes = 0;
        Outcome o = Run([&](auto abort, auto done) { editable->SyncWithConfig(abort, done); });
        ASSERT_EQ(1, o.dones) << o.error;
        EXPECT_EQ(1, changes);
        for (const std::string &node : row.synced) {
            EXPECT_EQ(row.configValue, At(node)) << node;
        }
        EXPECT_EQ(4, set->GetPolicySetVersion());
    }
}

// The creator is kept obfuscated under the policy file's key.
TEST_F(CuiPolicySetEditableTest, SyncWithConfigStoresTheCreatorObfuscated)
{
    Configure("creatorID", "maker");
    std::unique_ptr<PolicySetEditable> editable(PolicySetEditable::Create(set.get()));
    Outcome o = Run([&](auto abort, auto done) { editable->SyncWithConfig(abort, done); });
    ASSERT_EQ(1, o.dones) << o.error;
    const std::string stored = At(std::string(kPolicySet) + "creatorID");
    EXPECT_NE("", stored);
    EXPECT_EQ(std::string::npos, stored.find("maker"));
}

// The server editable moves a policy server on port 80 to the secure port during the
// synchronisation; other ports stay, and a plain save never writes them.
TEST_F(CuiPolicySetEditableTest, SyncWithConfigMovesPort80ToTheSecurePort)
{
    struct Row {
        const char *port;
        const char *savedPort;
        const char *savedSecure;
    };
    const Row rows[] = {
        {"80", "443", "1"},
        {"443", "443", "0"},
        {"8443", "8443", "0"},
    };
    const std::string server = std::string(kHeader) + "policyServer/";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.port);
        Put(server + "port", row.port);
        Put(server + "secure", "0");
        // Out of step, so that the synchronisation saves.
        Put(std::string(kPolicySet) + "guestQuarantine/enableDhcpDomain", "1");
        LocalServerEditable editable(set.get());
        Outcome o = Run([&](auto abort, auto done) { editable.SyncWithConfig(abort, done); });
        ASSERT_EQ(1, o.dones) << o.error;
        EXPECT_EQ(row.savedPort, At(server + "port"));
        EXPECT_EQ(row.savedSecure, At(server + "secure"));
        EXPECT_EQ("0", At(std::string(kPolicySet) + "guestQuarantine/enableDhcpDomain"));
    }
    Put(server + "port", "80");
    std::unique_ptr<PolicySetEditable> plain(PolicySetEditable::Create(set.get()));
    Outcome o = Run([&](auto abort, auto done) { plain->Save(abort, done); });
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ("80", At(server + "port"));
    EXPECT_EQ("0", At(server + "secure"));
}

TEST_F(CuiPolicySetEditableTest, ATemplateWithAPolicyServerGetsTheServerEditable)
{
    Put(std::string(kHeader) + "policyServer/useServer", "1");
    ASSERT_TRUE(set->IsServerManaged());
    std::unique_ptr<PolicySetEditable> editable(PolicySetEditable::Create(set.get()));
    EXPECT_NE(nullptr, dynamic_cast<ServerPolicySetEditable *>(editable.get()));
    // Without a session the host cannot reach the server: the save fails at abort.
    Outcome o = Run([&](auto abort, auto done) { editable->Save(abort, done); });
    EXPECT_EQ(1, o.aborts);
    EXPECT_EQ(0, changes);
}

// The update frequency is saved at the set's own path and repeated for the host; a set
// never loaded writes the stored interval there too. The hooks save below their subtrees.
TEST_F(CuiPolicySetEditableTest, TheUpdateFrequencyAndTheHooksSaveWithTheSet)
{
    ASSERT_EQ("", SavePolicies([](dudoLayout::rpc::Cmd &cmd) {
                  cmd.In("policyState/val/policySet/updateFrequency/") = 90;
              }));
    const std::string host = "mvmt/policy/hostPolicyState/policySet/updateFrequency";
    ASSERT_EQ("5", At(host));
    std::unique_ptr<PolicySetEditable> editable(PolicySetEditable::Create(set.get()));
    Outcome o = Run([&](auto abort, auto done) { editable->Save(abort, done); });
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ("90", At(host));
    EXPECT_EQ("90", At(std::string(kPolicySet) + "updateFrequency"));

    editable->GetUpdateFrequency()->SetUpdateMode(cui::policy::UpdateFrequency::UPDATE_AT_POWER_ON);
    cui::policy::PowerOffHook *off = editable->GetPowerOffHook();
    off->SetEnabled(true);
    off->GetLinuxSettings()->SetPath("off.sh");
    o = Run([&](auto abort, auto done) { editable->Save(abort, done); });
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ("0", At(host));
    EXPECT_EQ("0", At(std::string(kPolicySet) + "updateFrequency"));
    EXPECT_EQ("1", At(std::string(kPolicySet) + "poweroffHook/enabled"));
    EXPECT_EQ("off.sh", At(std::string(kPolicySet) + "poweroffHook/linux/path"));
    EXPECT_EQ("0", At(std::string(kPolicySet) + "poweronHook/enabled"));
    // The reload after the save keeps the objects and shows the stored values.
    EXPECT_EQ(off, set->GetPowerOffHook());
    EXPECT_EQ("At power on", std::string(set->GetUpdateFrequency()->GetSummary().c_str()));
}

// The network settings land below the host policy state, the others below the policy set;
// the reload keeps the objects and shows the stored values.
TEST_F(CuiPolicySetEditableTest, TheRemainingPoliciesSaveWithTheSet)
{
    std::unique_ptr<PolicySetEditable> editable(PolicySetEditable::Create(set.get()));
    editable->GetZIRizSettings()->SetDesiredNATSubnet(cui::policy::IPAddress("172.16.5.0"));
    editable->GetRuntimePreferences()->SetAlwaysFullscreen(true);
    editable->GetResourceSigning()->SetSignatureChecking(cui::RESOURCE_SIGNING_MODE_SCRIPTS);
    editable->GetHotfix()->SetEnabled(true);
    editable->GetHotfix()->SetFileSubmission("fix.txt");
    editable->GetCustomizationScript()->SetEnabled(true);
    editable->GetCustomizationScript()->GetWindowsSettings()->SetPath("c.bat");
    editable->GetSnapshots()->SetAllowTake(false);
    editable->GetThinPrint()->SetEnabled(false);
    editable->GetKioskMode()->SetEnabled(true);
    editable->GetKioskMode()->SetHotkey("ctrl+k");
    cui::policy::KioskMode *kiosk = set->GetKioskMode();
    Outcome o = Run([&](auto abort, auto done) { editable->Save(abort, done); });
    ASSERT_EQ(1, o.dones) << o.error;
    const std::string p = kPolicySet;
    EXPECT_EQ("172.16.5.0", At(std::string(kHostSet) + "desiredNATSubnet"));
    EXPECT_EQ("default", At(std::string(kHostSet) + "ziriz0/mediaType"));
    EXPECT_EQ("1", At(p + "runtimePreferences/alwaysFullscreen"));
    EXPECT_EQ("scripts", At(p + "signatureChecking"));
    EXPECT_EQ("file", At(p + "hotFix/submission"));
    EXPECT_EQ("fix.txt", At(p + "hotFix/submission/file/info"));
    EXPECT_EQ("1", At(p + "guestinfoScript/enabled"));
    EXPECT_EQ("c.bat", At(p + "guestinfoScript/windows/path"));
    EXPECT_EQ("0", At(p + "snapshots/allowTake"));
    EXPECT_EQ("0", At(p + "thinPrint/enabled"));
    EXPECT_EQ("1", At(p + "kioskMode/enabled"));
    EXPECT_EQ("ctrl+k", At(p + "kioskMode/hotkey"));
    EXPECT_EQ(kiosk, set->GetKioskMode());
    EXPECT_EQ("Enabled", S(kiosk->GetSummary()));
    EXPECT_EQ("172.16.5.0", S(set->GetZIRizSettings()->GetDesiredNATSubnet()));
    EXPECT_EQ("Verify scripts", S(set->GetResourceSigning()->GetSummary()));
}

}  // namespace
