// The instance customiser against a Windows guest: a template the host services manage and
// start, its VM process the stand-in peers/rux with a model Windows guest (tools, accounts,
// version text, TEMP folder, registry), opened through the VM manager. The host services build
// no customisation bundle, so a real run ends at that step with the VM off and one error. Each
// case runs in a child process (the automation library keeps its first connection).
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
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
#include "vmhsCmd.h"
#include "vmhsInt.h"

namespace {

using castrel_test::InChild;
using cui::PkgInstCustomizer;

const char kPassword[] = "Qx7-guest-Secret";
const char kZoneKey[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\"
    "TimeZoneInformation\\";

// What the bundle generation answers in place of the host services, which build none: a
// bundle file in the output folder, its files and the domain-join data.
struct BundleAnswer {
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> domainJoin;  // below out/domainJoinData/
    std::string inputs;                                           // "name=value" lines received

    static void Handle(DudoCtxH ctx, const char *opPath, void *data)
    {
        auto *self = static_cast<BundleAnswer *>(data);
        std::string op = opPath;
        op += op.back() == '/' ? "" : "/";
        char value[DUDO_PATH_BUF_SIZE] = "";
        for (const char *name : {"osType", "guestTimeZone", "filesToDeleteDirName", "serverFul"}) {
            value[0] = '\0';
            Dudo_Get(ctx, (op + "in/" + name).c_str(), value, sizeof value);
            self->inputs += std::string(name) + "=" + value + "\n";
        }
        value[0] = '\0';
        Dudo_Get(ctx, (op + "in/outputPath").c_str(), value, sizeof value);
        std::string bundle = std::string(value) + "/imgCustBundle.cab";
        FILE *f = fopen(bundle.c_str(), "w");
        if (f != NULL) {
            fputs("bundle\n", f);
            fclose(f);
        }
        Dudo_BeginTransaction(ctx);
        Dudo_Set(ctx, (op + "out/bundlePath").c_str(), bundle.c_str());
        for (const std::string &file : self->files) {
            char rel[DUDO_PATH_BUF_SIZE], abs[DUDO_PATH_BUF_SIZE];
            Dudo_NewArrayIndex(ctx, (op + "out/imgCustFiles/#").c_str(), rel);
            Dudo_GetAbsPath(ctx, rel, abs);
            Dudo_Set(ctx, (std::string(abs) + "/fileName").c_str(), file.c_str());
        }
        for (const auto &[rel, text] : self->domainJoin) {
            Dudo_Set(ctx, (op + "out/domainJoinData/" + rel).c_str(), text.c_str());
        }
        Dudo_EndTransaction(ctx, TRUE);
        VMHSCmd_SetDone(ctx, opPath);
    }
};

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
        home.dir().write("vms/" + name + "/guest/drive/C/Temp/.keep", "");
        std::string enable = Command(vmRoot, "enableKORU", {{"enable", "1"}});
        CHILD_CHECK(RunUntil([&] { return Finished(enable); }));
        CHILD_CHECK(Get(enable + "status") == "done");
        // What the package creation put into the work area.
        for (const auto &[rel, value] : workArea) {
            CHILD_CHECK(Dudo_Set(ctx, (vmRoot + "mvmt/policy/packagingWorkArea/" + rel).c_str(),
                                 value.c_str()) == DUDO_S_OK);
        }
        if (answer != nullptr) {
            VMHSCmdCtx *cmds = VMHSFindVM(state, vmRoot.c_str())->cmds;
            const char *op = "cmd/##/op/generateCustBundle";
            CHILD_CHECK(VMHSCmd_Unregister(cmds, op) == DUDO_S_OK);
            CHILD_CHECK(VMHSCmd_RegisterHandlerData(cmds, op, &BundleAnswer::Handle, FALSE, FALSE,
                                                    answer) == DUDO_S_OK);
        }
        for (const char *name :
             {"deployPkg.dll", "Resources/deployPkg.exe", "Resources/Microsoft.VC80.CRT.manifest",
              "Resources/msvcm80.dll", "Resources/msvcp80.dll", "Resources/msvcr80.dll",
              "Resources/msvcr71.dll", "Resources/msvcp71.dll",
              "Resources/imgCustFinalization.exe"}) {
            resources.write(name, name);
        }
        ConnectAutomation();
        Outcome opened;
        OpenAndWait(opened);
        vm = opened.vm;
        SaveLogin();
        for (const auto &[rel, value] : vmNodes) {
            CHILD_CHECK(Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str()) == DUDO_S_OK);
        }
        Preference_IDontWantPoll();
        Preference_Init();
        Preference_SetFromString(("pkgInstCustomizer.installDir=" + resources.path()).c_str(),
                                 TRUE);
        cui::PkgEditableCreate owner(vm);
        PkgInstCustomizer customizer(&owner, "mvmt/policy/packagingWorkArea/", timers);
        int aborts = 0, dones = 0;
        std::string error;
        CHILD_CHECK(customizer.Customize(
            [&](bool, const cui::Error &e) {
                aborts++;
                error = e.what();
            },
            [&](PkgInstCustomizer *c) {
                dones++;
                instCustData = c->GetInstCustData();
            },
            [](int &, const utf::string &) {}, false));
        CHILD_CHECK(RunUntil([&] {
            if (whileWaiting) {
                whileWaiting();
            }
            return aborts + dones > 0;
        }));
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
    // The child's own sandboxes: it ends without the fixture's tear-down.
    void EndChild()
    {
        std::error_code ignored;
        std::filesystem::remove_all(resources.path(), ignored);
        std::filesystem::remove_all(home.path(), ignored);
    }
    bool GuestLogged(const std::string &line) { return FileHasLine(folder + "/ombrix.log", line); }

    ombrix::test::TempDir resources;
    BundleAnswer *answer = nullptr;
    std::vector<std::pair<std::string, std::string>> workArea;
    std::vector<std::pair<std::string, std::string>> vmNodes;  // set after the login is saved
    std::vector<PkgInstCustomizer::InstCustData> instCustData;
    cui::PkgInstCustomizerTimers *timers = nullptr;
    std::function<void()> whileWaiting;  // on each turn of the wait for the end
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
        EndChild();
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
        InChild([&] {
            CHILD_CHECK(Run(c.guest, name) == c.error);
            EndChild();
        });
    }
}

// A Vista guest joining a domain: the nine files and the finalisation program go into the
// guest, the program writes each domain-join value, then the runner seals the guest, which
// powers itself off; the metadata lands in the work area.
TEST_F(CuiPkgICustomizerGuestTest, AVistaDomainJoinCopiesTenFilesWritesEachValueThenDeploys)
{
    InChild([this] {
        BundleAnswer bundle;
        bundle.files = {"sysprep/sysprep.inf", "cust/run.cmd"};
        bundle.domainJoin = {{"DJCredential/username", "EXAMPLE\\joiner"},
                             {"DJCredential/password", "Dj-Secret-81"},
                             {"DJCredential/domainName", "corp.example"},
                             {"DJCredential/ouFullPath", "OU=Desks,DC=corp,DC=example"},
                             {"remoteDJCmdLine", "vpn --up"}};
        answer = &bundle;
        ombrix::test::LogCapture log;
        std::string error = Run({"ombrix.test.guestOSVersion=Windows Vista Business (Build 6001)",
                                 "ombrix.test.guestRegistry1=" + std::string(kZoneKey) +
                                     "TimeZoneKeyName=s:W. Europe Standard Time"});
        CHILD_CHECK(error.empty());
        CHILD_CHECK(bundle.inputs ==
                    "osType=5\nguestTimeZone=W. Europe Standard Time\n"
                    "filesToDeleteDirName=C:\\Temp\\\nserverFul=0\n");
        for (const char *name : {"deployPkg.dll", "deployPkg.exe", "Microsoft.VC80.CRT.manifest",
                                 "msvcm80.dll", "msvcp80.dll", "msvcr80.dll", "msvcr71.dll",
                                 "msvcp71.dll", "imgCustBundle.cab", "imgCustFinalization.exe"}) {
            struct stat st;
            CHILD_CHECK(stat((folder + "/guest/drive/C/Temp/" + name).c_str(), &st) == 0);
        }
        CHILD_CHECK(log.count("PkgICustomizer: Copied 10 of 10 files in VM.\n") == 1);
        // Runs in order: one finalisation per value, then the runner.
        std::vector<std::string> runs;
        for (const std::string &line : ReadLines(folder + "/ombrix.log")) {
            if (line.rfind("guest: ran ", 0) == 0 || line.rfind("guest: registry value ", 0) == 0) {
                runs.push_back(line.substr(0, line.find(" as ")));
            }
        }
        const std::string root = "HKEY_LOCAL_MACHINE\\SOFTWARE\\";
        const std::string finalize = "guest: ran \"C:\\Temp\\imgCustFinalization.exe\"";
        CHILD_CHECK((runs == std::vector<std::string>{
                                 "guest: registry value " + root + "_instCustDomainUser written",
                                 finalize,
                                 "guest: registry value " + root + "_instCustDomainUserPwd written",
                                 finalize,
                                 "guest: registry value " + root + "_instCustRdjCmdline written",
                                 finalize,
                                 "guest: ran \"C:\\Temp\\deployPkg.exe\"",
                             }));
        CHILD_CHECK(log.count("Dj-Secret-81") == 0);
        CHILD_CHECK(!FileHasLine(folder + "/ombrix.log", "Dj-Secret-81"));
        const std::string data = vmRoot + "mvmt/policy/packagingWorkArea/metadata/imgCustData/";
        CHILD_CHECK(Get(data + "requiredFlag") == "1");
        CHILD_CHECK(Get(data + "vistaGuest") == "1");
        CHILD_CHECK(Get(data + "interactiveCust") == "0");
        CHILD_CHECK(Get(data + "finalizationExe") == "C:\\Temp\\imgCustFinalization.exe");
        CHILD_CHECK(Get(data + "domainJoinData/DJCredential/domainName") == "corp.example");
        CHILD_CHECK(Get(data + "domainJoinData/DJCredential/password") == "");
        EndChild();
    });
}

// The package uses the host's time zone: no registry value is read (the guest has none), the
// zone passed on is empty; an XP guest without a domain gets the nine files and no finaliser.
TEST_F(CuiPkgICustomizerGuestTest, TheHostTimeZoneReadsNoGuestZone)
{
    InChild([this] {
        BundleAnswer bundle;
        answer = &bundle;
        workArea = {{"pkgSettings/imgCustSettings/options/useHostTimeZone", "1"}};
        ombrix::test::LogCapture log;
        std::string error =
            Run({"ombrix.test.guestOSVersion=Microsoft Windows XP Professional Service Pack 2"});
        CHILD_CHECK(error.empty());
        CHILD_CHECK(bundle.inputs ==
                    "osType=3\nguestTimeZone=\nfilesToDeleteDirName=C:\\Temp\\\n"
                    "serverFul=0\n");
        CHILD_CHECK(log.count("PkgICustomizer: Copied 9 of 9 files in VM.\n") == 1);
        struct stat st;
        CHILD_CHECK(stat((folder + "/guest/drive/C/Temp/imgCustFinalization.exe").c_str(), &st) !=
                    0);
        const std::string data = vmRoot + "mvmt/policy/packagingWorkArea/metadata/imgCustData/";
        CHILD_CHECK(Get(data + "vistaGuest") == "0");
        CHILD_CHECK(Get(data + "finalizationExe") == "");
        EndChild();
    });
}

// An XP guest joining a domain gets the user and password written into its registry (no remote
// command without one), then the files and the runner.
TEST_F(CuiPkgICustomizerGuestTest, AnXPDomainJoinWritesTheValuesIntoTheGuestRegistry)
{
    InChild([this] {
        BundleAnswer bundle;
        bundle.domainJoin = {{"DJCredential/username", "joiner"},
                             {"DJCredential/password", "Dj-Secret-82"},
                             {"DJCredential/domainName", "corp.example"}};
        answer = &bundle;
        workArea = {{"pkgSettings/imgCustSettings/options/useHostTimeZone", "1"}};
        ombrix::test::LogCapture log;
        CHILD_CHECK(Run({"ombrix.test.guestOSVersion=Microsoft Windows XP Professional x64 "
                         "Edition Service Pack 2"}) == "");
        std::vector<std::string> steps;
        for (const std::string &line : ReadLines(folder + "/ombrix.log")) {
            if (line.rfind("guest: ran ", 0) == 0 || line.rfind("guest: registry value ", 0) == 0) {
                steps.push_back(line.substr(0, line.find(" as ")));
            }
        }
        // The 32-bit view of a 64-bit guest.
        const std::string root = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\";
        CHILD_CHECK(
            (steps == std::vector<std::string>{
                          "guest: registry value " + root + "_instCustDomainUser written",
                          "guest: registry value " + root + "_instCustDomainUserPwd written",
                          "guest: ran \"C:\\Temp\\deployPkg.exe\"",
                      }));
        CHILD_CHECK(log.count("PkgICustomizer: Copied 9 of 9 files in VM.\n") == 1);
        CHILD_CHECK(log.count("Dj-Secret-82") == 0);
        EndChild();
    });
}

// A template that uses a management server (its registration stood in for by the header the
// registration writes): no domain-join value goes into the guest; the non-empty ones are handed
// to the package creation instead.
TEST_F(CuiPkgICustomizerGuestTest, AServerManagedTemplateHandsTheDomainJoinValuesOver)
{
    InChild([this] {
        BundleAnswer bundle;
        bundle.domainJoin = {{"DJCredential/username", "joiner"},
                             {"DJCredential/password", "Dj-Secret-83"},
                             {"DJCredential/domainName", "corp.example"}};
        answer = &bundle;
        workArea = {{"pkgSettings/imgCustSettings/options/useHostTimeZone", "1"}};
        vmNodes = {{"mvmt/policy/policyState/val/header/policyServer/useServer", "1"}};
        CHILD_CHECK(Run({"ombrix.test.guestOSVersion=Microsoft Windows XP Professional"}) == "");
        CHILD_CHECK(bundle.inputs.find("serverFul=1\n") != std::string::npos);
        for (const std::string &line : ReadLines(folder + "/ombrix.log")) {
            CHILD_CHECK(line.rfind("guest: registry value ", 0) != 0);
        }
        CHILD_CHECK(instCustData.size() == 2);
        CHILD_CHECK(instCustData[0].name == "dj_username" && instCustData[0].val == "joiner" &&
                    instCustData[0].type == 0);
        CHILD_CHECK(instCustData[1].name == "dj_password" && instCustData[1].val == "Dj-Secret-83");
        EndChild();
    });
}

// Timers the test fires by hand.
class HandTimers : public cui::PkgInstCustomizerTimers {
public:
    int Add(uint64_t periodUs, Function fn, void *data) override
    {
        timers.push_back({periodUs, fn, data});
        return 0;
    }
    void Remove(Function fn, void *data) override
    {
        std::erase_if(timers, [&](const Timer &t) { return t.fn == fn && t.data == data; });
    }
    bool Fire(uint64_t periodUs)
    {
        for (const Timer &t : timers) {
            if (t.periodUs == periodUs) {
                t.fn(t.data);
                return true;
            }
        }
        return false;
    }
    struct Timer {
        uint64_t periodUs;
        Function fn;
        void *data;
    };
    std::vector<Timer> timers;
};

// The guest never powers off after the runner started: the ten-minute timer ends the run with
// a hard power-off and the time-out's one error.
TEST_F(CuiPkgICustomizerGuestTest, AGuestThatNeverPowersOffTimesOut)
{
    InChild([this] {
        BundleAnswer bundle;
        answer = &bundle;
        HandTimers hand;
        timers = &hand;
        ombrix::test::LogCapture log;
        bool fired = false;
        whileWaiting = [&] {
            if (!fired && log.contains("PkgICustomizer: deployPkg.exe launched.\n")) {
                fired = hand.Fire(600000000);
            }
        };
        std::string error =
            Run({"ombrix.test.guestOSVersion=Microsoft Windows XP Professional",
                 "ombrix.test.guestShutdownMs=3600000",
                 "ombrix.test.guestRegistry1=" + std::string(kZoneKey) + "Bias=i:0"});
        CHILD_CHECK(error.rfind("The virtual machine failed to shutdown in a timely fashion.", 0) ==
                    0);
        CHILD_CHECK(log.count("PkgICustomizer: deployPkg.exe launched.\n") == 1);
        EndChild();
    });
}

}  // namespace
