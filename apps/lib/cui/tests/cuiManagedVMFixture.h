// A managed instance made the way the host services make one: its folder on disk (the
// configuration, its obfuscation key, the policy file and the resource signatures), then "manageVM"
// through the host's command table, which loads the policies and publishes them below the VM's
// "mvm/". The VM model on top gives the policy state. Templates come from "enableKORU".
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "crypto.h"
#include "cuiHostFixture.h"
#include "cuiInstanceCustomization.h"
#include "cuiPolicyState.h"
#include "cuiPrefs.h"
#include "cuiTestDlgMgr.h"
#include "cuiTestPower.h"
#include "cuiVM.h"
#include "cuiVMShared.h"
#include "dictionaryFile.h"
#include "koruInt.h"
#include "obfuskey.h"

// A VM whose managed-VM aspect is the test's own, once the test has set one.
template <class Koru>
class VMWithKoru : public cui::VM {
public:
    using VM::VM;
    cui::VMKoru *GetKoru() override { return koru ? koru.get() : VM::GetKoru(); }
    std::unique_ptr<Koru> koru;
};

class CuiManagedVMTest : public CuiHostModelTest {
public:
    using Entries = std::map<std::string, std::string>;
    // The template's VM, made on vmRoot with the test's aspect of type Koru; answers the aspect.
    template <class Koru>
    Koru *UseVMWithKoru()
    {
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        auto withKoru = std::make_unique<VMWithKoru<Koru>>(params);
        withKoru->koru = std::make_unique<Koru>(withKoru.get(), vmRoot.c_str());
        Koru *koru = withKoru->koru.get();
        vm = std::move(withKoru);
        return koru;
    }

protected:
    // An instance in the clear that asks for no login, finalised so the checks let it in.
    static Entries BasePolicy()
    {
        return {
            {"header.support.version", "3"},
            {"header.support.mvmtid", "mvmt-1"},
            {"pkgSettings.pkgCrypto", "clear"},
            {"pkgSettings.runtimeCrypto", "clear"},
            {"policySet.authentication.auth", "none"},
            {"metadata.currentAuthentication.auth", "none"},
            {"metadata.instanceid", "i-1"},
            {"metadata.policiesFinalized", "1"},
        };
    }

    void SetUp() override
    {
        KORUResetState();
        signal(SIGPIPE, SIG_IGN);
        CuiHostModelTest::SetUp();
        prefs = std::make_unique<cui::Prefs>();
        cui::SetPrefs(prefs.get());
    }
    void TearDown() override
    {
        vm.reset();
        cui::SetPrefs(nullptr);
        prefs.reset();
        CuiHostModelTest::TearDown();
        KORUResetState();
    }

    // The instance's folder with more entries over the base policy (an empty value drops an
    // entry) and more resource signatures ("sig.N.…").
    void WriteInstance(const Entries &more, const Entries &signatures = {})
    {
        // Each instance of a test gets a folder of its own.
        dir = home.dir().file("vms/m" + std::to_string(++instances));
        mkdir(home.dir().file("vms").c_str(), 0755);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        ASSERT_EQ(0, mkdir((dir + "/KORU Resources").c_str(), 0755));
        cfgPath = dir + "/m.rux";
        CryptoKey *key = NULL;
        ASSERT_TRUE(Obfuskey_GenerateKey(&key));
        ASSERT_TRUE(Obfuskey_SaveKey(cfgPath.c_str(), key));
        CryptoKey_Free(key);
        ombrix::test::WriteDictionary(cfgPath,
                                      {{"config.version", "8"},
                                       {"virtualHW.version", "7"},
                                       {"displayName", "Managed"},
                                       {"policy.vm.managedVM", "TRUE"}},
                                      NULL);
        Entries policy = BasePolicy();
        for (const auto &[entry, value] : more) {
            if (value.empty()) {
                policy.erase(entry);
            } else {
                policy[entry] = value;
            }
        }
        Entries sig = {{"sig.0.fsPath", "koru.crt"}, {"sig.0.filehash", "-"}};
        sig.insert(signatures.begin(), signatures.end());
        // An instance in the clear keeps its policy and signature files in the clear.
        ombrix::test::WriteDictionary(dir + "/m.vmpl", policy, NULL);
        ombrix::test::WriteDictionary(dir + "/KORU Resources/koru.sig", sig, NULL);
    }

    // "manageVM" on the host, then the VM model (replacing an earlier one); its policy state
    // in policy.
    void Manage()
    {
        std::string cmd = Command(hostRoot + "util/vm/", "manageVM", {{"cfgPath", cfgPath}});
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        vmRoot = Get(cmd + "op/manageVM/out/vmPath");
        ASSERT_EQ("mvmt-1", Get(vmRoot + "mvm/policyState/val/header/support/mvmtid"));
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm.reset();
        vm = std::make_unique<cui::VM>(params);
        vm->SetPower(std::make_unique<ombrix::test::TestPower>(&powerState));
        policy = vm->GetPolicyState();
        ASSERT_NE(nullptr, policy);
    }
    void MakeInstance(const Entries &more = {}, const Entries &signatures = {})
    {
        WriteInstance(more, signatures);
        Manage();
    }

    // A template as the host services make one: a plain VM managed by the host, then
    // "enableKORU"; the VM model on top (replacing an earlier one). config: more entries of
    // its configuration (its devices).
    void MakeTemplate(const Entries &config = {})
    {
        dir = home.dir().file("vms/t" + std::to_string(++instances));
        mkdir(home.dir().file("vms").c_str(), 0755);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        cfgPath = dir + "/t.rux";
        Entries entries = {
            {"config.version", "8"}, {"virtualHW.version", "7"}, {"displayName", "T"}};
        entries.insert(config.begin(), config.end());
        ombrix::test::WriteDictionary(cfgPath, entries, NULL);
        std::string cmd = Command(hostRoot + "util/vm/", "manageVM", {{"cfgPath", cfgPath}});
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        vmRoot = Get(cmd + "op/manageVM/out/vmPath");
        cmd = RunOnVM("enableKORU", {{"enable", "1"}});
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm.reset();
        vm = std::make_unique<cui::VM>(params);
    }

    // A "savePolicySet" of the template filled by fill over the VM's policies, run to its end;
    // the error text, empty when it was done.
    // Invokes the command or request and runs it to its end; "" when it was done, else why not.
    template <class Call>
    std::string RunToEnd(Call &call)
    {
        Outcome o;
        call->ConnectAbort(AbortInto(o));
        call->ConnectDone(DoneInto(o));
        call->Invoke();
        if (!RunUntil([&] { return o.Ended(); })) {
            return "never ended";
        }
        return o.dones == 1 ? std::string() : o.error.empty() ? "not done" : o.error;
    }
    std::string SavePolicies(const std::function<void(dudoLayout::rpc::Cmd &)> &fill)
    {
        dudoLayout::rpc::Cmd cmd = cui::NewSavePolicySetCmd(vm.get());
        fill(cmd);
        return RunToEnd(cmd);
    }

    // Package settings saved through "savePkgSettings", as an editor saves them; "" or why not.
    std::string SavePkgSettings(const std::function<void(dudoLayout::rpc::Cmd &)> &fill)
    {
        dudoLayout::rpc::Cmd cmd = cui::NewSavePkgSettingsCmd(vm.get());
        fill(cmd);
        return RunToEnd(cmd);
    }
    // A request on the VM's configuration state run to its end; "" or why not.
    std::string RequestConfigState(const std::function<void(dudoLayout::rpc::Req &)> &fill)
    {
        dudoLayout::rpc::Req req =
            cui::GetRpcMgr()->NewReq((vmRoot + "mvmt/mvmtConfig/mvmtConfigState/req/#/").c_str());
        fill(req);
        return RunToEnd(req);
    }
    // An instance customisation stored as an editor stores it: its policy values, then its
    // configuration state.
    void StoreInstanceCustomization(cui::policy::InstanceCustomization &c)
    {
        ASSERT_EQ("", SavePkgSettings([&](dudoLayout::rpc::Cmd &cmd) {
                      c.Save(cmd, "policyState/val/pkgSettings/");
                  }));
        ASSERT_EQ("", RequestConfigState([&](dudoLayout::rpc::Req &req) {
                      c.SaveConfigState(req, "val/pkgSettings/");
                  }));
    }

    bool IsSetNode(const std::string &path) { return root[path.c_str()].IsSet(); }

    // A command of the VM's table run to its end on the host; its path.
    std::string RunOnVM(const std::string &op,
                        const std::vector<std::pair<std::string, std::string>> &inputs = {})
    {
        std::string cmd = Command(vmRoot, op, inputs);
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        return cmd;
    }
    // An offline snapshot taken by the host services; its uid.
    int TakeOnHost(const std::string &name)
    {
        std::string cmd = RunOnVM("createSnapshot", {{"displayName", name}});
        EXPECT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        return atoi(Get(cmd + "op/createSnapshot/out/snapshotUID").c_str());
    }

    struct Outcome {
        int dones = 0;
        int aborts = 0;
        bool cancelled = false;
        std::string error;
        bool Ended() const { return dones + aborts > 0; }
    };
    cui::AbortSlot AbortInto(Outcome &o)
    {
        return [&o](bool cancelled, const cui::Error &e) {
            ++o.aborts;
            o.cancelled = cancelled;
            o.error = e.what();
        };
    }
    cui::DoneSlot DoneInto(Outcome &o)
    {
        return [&o]() { ++o.dones; };
    }

    std::unique_ptr<cui::Prefs> prefs;
    ombrix::test::TestDlgMgr dialogs;
    int powerState = 2;
    int instances = 0;
    std::string dir, cfgPath, vmRoot;
    std::unique_ptr<cui::VM> vm;
    cui::policy::PolicyState *policy = nullptr;
};
