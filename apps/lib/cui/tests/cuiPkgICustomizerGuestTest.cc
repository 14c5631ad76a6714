// The instance customiser against a Windows guest: a template the host services manage and
// start, its VM process the stand-in peers/rux with a model Windows guest (tools, accounts,
// version text, TEMP folder, registry), opened through the VM manager. The host services build
// no customisation bundle, so a real run ends at that step with the VM off and one error. Each
// case runs in a child process (the automation library keeps its first connection).
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiPkgEditableCreate.h"
#include "cuiPkgICustomizer.h"
#include "cuiVMMgrOpenedFixture.h"
#include "cuiVMPower.h"
#include "cuiVMShared.h"
#include "logCapture.h"
#include "preference.h"

namespace {

using castrel_test::InChild;
using cui::PkgInstCustomizer;

const char kPassword[] = "Qx7-guest-Secret";
const char kZoneKey[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\"
    "TimeZoneInformation\\";

class CuiPkgICustomizerGuestTest : public CuiVMMgrRunningTest {
protected:
    // The guest's switches, the template's login and the customisation resources; then the
    // customisation run to its end. The owner's error, empty when it was done.
    std::string Run(const std::vector<std::string> &guest, const std::string &name = "vm1")
    {
        signal(SIGPIPE, SIG_IGN);
        folder = home.path() + "/vms/" + name;
        cfgPath = home.dir().write("vms/" + name + "/" + name + ".rux", "config.version = \"8\"\n");
        char root[DUDO_PATH_BUF_SIZE];
        CHILD_CHECK(VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, root) == DUDO_S_OK);
        vmRoot = root;
        std::vector<std::string> switches = {
            "ombrix.test.toolsState=running",
            "ombrix.test.guestAccounts=Administrator:" + std::string(kPassword),
            "ombrix.test.guestTempDir=C:\\Temp",
        };
        switches.insert(switches.end(), guest.begin(), guest.end());
        CHILD_CHECK(SetVMSwitches(cfgPath, switches) == DUDO_S_OK);
        home.dir().write("vms/" + name + "/guest/C/Temp/.keep", "");
        std::string enable = Command(vmRoot, "enableKORU", {{"enable", "1"}});
        CHILD_CHECK(RunUntil([&] { return Finished(enable); }));
        CHILD_CHECK(Get(enable + "status") == "done");
        ConnectAutomation();
        Outcome opened;
        OpenAndWait(opened);
        vm = opened.vm;
        SaveLogin();
        Preference_IDontWantPoll();
        Preference_Init();
        Preference_SetFromString(("pkgInstCustomizer.installDir=" + resources.path()).c_str(),
                                 TRUE);
        cui::PkgEditableCreate owner(vm);
        PkgInstCustomizer customizer(&owner, "mvmt/policy/packagingWorkArea/");
        int aborts = 0, dones = 0;
        std::string error;
        CHILD_CHECK(customizer.Customize(
            [&](bool, const cui::Error &e) {
                aborts++;
                error = e.what();
            },
            [&](PkgInstCustomizer *) { dones++; }, [](int &, const utf::string &) {}, false));
        CHILD_CHECK(RunUntil([&] { return aborts + dones > 0; }));
        CHILD_CHECK(aborts + dones == 1);
        // The owner is told once the VM is off and its process gone.
        CHILD_CHECK(vm->GetPower()->GetState() == cui::VMPower::STATE_OFF);
        CHILD_CHECK(Get(vmRoot + "vmstate") == "offline");
        return error;
    }
    // The guest account of the package settings, saved the way the settings window saves it.
    void SaveLogin()
    {
        dudoLayout::rpc::Cmd cmd = cui::NewSavePolicySetCmd(vm);
        const std::string login = "policyState/val/pkgSettings/imgCustSettings/gosLoginData/";
        cmd.In((login + "gosUsername/").c_str()) = "Administrator";
        cmd.In((login + "gosPassword/").c_str()) = kPassword;
        bool ended = false;
        bool failed = false;
        cmd->ConnectAbort([&](bool, const cui::Error &) { ended = failed = true; });
        cmd->ConnectDone([&] { ended = true; });
        cmd->Invoke();
        CHILD_CHECK(RunUntil([&] { return ended; }));
        CHILD_CHECK(!failed);
    }
    bool GuestLogged(const std::string &line) { return FileHasLine(folder + "/ombrix.log", line); }

    ombrix::test::TempDir resources;
    std::string folder;
    std::string vmRoot;
    cui::VM *vm = nullptr;
};

// Tools, log-in, version text, TEMP folder and the guest's time zone all read; the bundle step
// is refused by the host services. The guest password reaches no log line.
TEST_F(CuiPkgICustomizerGuestTest, ARealRunEndsAtTheBundleWithTheVMOffAndOneError)
{
    InChild([this] {
        ombrix::test::LogCapture log;
        std::string error =
            Run({"ombrix.test.guestOSVersion=Microsoft Windows XP Professional "
                 "Service Pack 3",
                 "ombrix.test.guestRegistry1=" + std::string(kZoneKey) + "Bias=i:-60"});
        CHILD_CHECK(error == "Instance customization failed.");
        CHILD_CHECK(log.count("PkgICustomizer: Logged in to VM.\n") == 1);
        CHILD_CHECK(log.count("PkgICustomizer: Powering on VM.\n") == 1);
        CHILD_CHECK(log.contains("op/generateCustBundle/ failed: Not implemented\n"));
        CHILD_CHECK(log.count("Instance customization failed") == 1);
        CHILD_CHECK(log.count("PkgICustomizer: VM power state changed to OFF.\n") == 1);
        CHILD_CHECK(log.count(kPassword) == 0);
        CHILD_CHECK(GuestLogged("guest: tools state 2"));
        // The host's bundle folder is gone.
        struct stat st;
        CHILD_CHECK(stat((folder + "/InstanceCustomization\\").c_str(), &st) != 0);
    });
}

// What a guest answers decides nothing beyond its step: each bad answer powers the VM off
// with that step's one error.
TEST_F(CuiPkgICustomizerGuestTest, HostileGuestAnswersPowerTheVMOffWithOneError)
{
    struct Case {
        const char *name;
        std::vector<std::string> guest;
        const char *error;
    };
    const std::string zone = kZoneKey;
    const std::vector<Case> cases = {
        {"a service pack past the table",
         {"ombrix.test.guestOSVersion=Microsoft Windows XP Service Pack 4294967297"},
         "Failed to parse OS version property string."},
        {"an unsupported guest",
         {"ombrix.test.guestOSVersion=Plan 9 from Bell Labs"},
         "Unsupported guest operating system."},
        {"a Bias whose seconds overflow",
         {"ombrix.test.guestOSVersion=Microsoft Windows 2000 Professional",
          "ombrix.test.guestRegistry1=" + zone + "Bias=i:-2147483648"},
         "Failed to retrieve guest's time zone. Make sure the latest Ombrix Tools version is "
         "installed in the virtual machine."},
        {"no time zone in a Vista guest",
         {"ombrix.test.guestOSVersion=Windows Vista Business"},
         "Failed to retrieve guest's time zone."},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "vm" + std::to_string(++n);
        InChild([&] { CHILD_CHECK(Run(c.guest, name) == c.error); });
    }
}

}  // namespace
