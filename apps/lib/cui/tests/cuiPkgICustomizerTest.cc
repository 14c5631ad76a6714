// The instance customiser on a template the host services made, with a power back-end the
// test completes by hand and timers on a clock the test turns; its guest-version parser and
// the Sysprep tools check on folders below a sandbox.
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cuiManagedVMFixture.h"
#include "cuiPkgEditableCreate.h"
#include "cuiPkgICustomizer.h"
#include "logCapture.h"
#include "preference.h"
#include "testSupport.h"

namespace {

using cui::PkgInstCustomizer;

std::string S(const utf::string &s)
{
    return s.c_str();
}

// The message id of a message text.
std::string IdOf(const std::string &text)
{
    size_t open = text.find('('), close = text.find(')');
    return open == std::string::npos || close == std::string::npos
               ? text
               : text.substr(open + 1, close - open - 1);
}

// The preferences started in a sandbox, with the customisation resources at dir.
class ResourcesSetting {
public:
    explicit ResourcesSetting(const std::string &dir)
    {
        Preference_IDontWantPoll();
        Preference_Init();
        Set(dir);
    }
    ~ResourcesSetting() { Preference_Exit(); }
    void Set(const std::string &dir)
    {
        Preference_SetFromString(("pkgInstCustomizer.installDir=" + dir).c_str(), TRUE);
    }
};

TEST(CuiPkgICustomizerVersionTest, VersionTextsGiveTheGuestTypeOrTheFailure)
{
    struct Case {
        const char *text;
        int type;           // -1: fails
        const char *error;  // the failure's message id
    } cases[] = {
        {"Microsoft Windows 2000 Professional", 1, ""},
        {"Microsoft Windows 2000 Server", 7, ""},
        {"Microsoft Windows Server 2003, Enterprise Edition", 6, ""},
        {"Microsoft Windows XP Professional", 2, ""},
        {"Microsoft Windows XP Professional Service Pack 1", 2, ""},
        {"Microsoft Windows XP Professional Service Pack 2 (Build 2600)", 3, ""},
        {"Microsoft Windows XP Professional Service Pack 3", 4, ""},
        {"Microsoft Windows XP Professional Service Pack 4", -1,
         "msg.PkgInstCustomizer.OnMasterReadyParse"},
        {"Microsoft Windows XP Professional Service Pack 99999999999999999999", -1,
         "msg.PkgInstCustomizer.OnMasterReadyParse"},
        {"Microsoft Windows XP Professional Service Pack x", 2, ""},
        {"Microsoft Windows XP Professional x64 Edition Service Pack 2", 11, ""},
        {"Unknown edition (Build 6001)", 5, ""},
        {"Microsoft Windows Vista Business", 5, ""},
        {"Windows 7 Enterprise, 64-bit", 13, ""},
        {"Windows 7 Ultimate x64", 13, ""},
        {"Windows 7 Ultimate 64 bit x64", 13, ""},
        {"Ubuntu 22.04 LTS", -1, "msg.PkgInstCustomizer.OnMasterReadyUnsupported"},
        {"", -1, "msg.PkgInstCustomizer.OnMasterReadyUnsupported"},
    };
    for (const Case &c : cases) {
        int type = -7;
        utf::string error;
        bool ok = PkgInstCustomizer::ParseOSVersion(c.text, type, error);
        EXPECT_EQ(c.type >= 0, ok) << c.text;
        if (ok) {
            EXPECT_EQ(c.type, type) << c.text;
        } else {
            EXPECT_EQ(-7, type) << c.text;
            EXPECT_EQ(c.error, IdOf(S(error))) << c.text;
        }
    }
    EXPECT_TRUE(PkgInstCustomizer::IsVista(13));
    EXPECT_EQ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\",
              S(PkgInstCustomizer::GetRegistryRoot(9)));
}

class CuiPkgICustomizerSysprepTest : public ::testing::Test {
protected:
    // A folder of the Sysprep tools, with one file or empty.
    void Folder(const std::string &name, bool withFiles)
    {
        std::string dir = resources.file("Resources/SysprepTools/" + name);
        if (withFiles) {
            resources.write("Resources/SysprepTools/" + name + "/setupcl.exe", "x");
        } else {
            resources.write("Resources/SysprepTools/.keep", "");
            ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        }
    }

    ombrix::test::SandboxHome home;
    ombrix::test::TempDir resources;
    ResourcesSetting setting{resources.path()};
};

TEST_F(CuiPkgICustomizerSysprepTest, FoldersWithAndWithoutFilesGiveTheResult)
{
    struct Case {
        const char *name;
        int code;
        std::vector<std::pair<std::string, bool>> folders;  // made, with files or empty
        bool ok;
        int result;           // -9: untouched
        const char *message;  // id; "" untouched
    } cases[] = {
        // clang-format off
        {"W2K with files", 0, {{"W2K", true}}, true, 0, ""},
        {"XP: all three empty", 1, {{"XPSP1", false}, {"XPSP2", false}, {"XPSP3", false}}, true, 2,
         "msg.cui.pkgInstCustomizer.winXP.sysPrepDirMissing"},
        // The listing stops at the change: XPSP3 is never looked at.
        {"XP: first empty, second present", 1, {{"XPSP1", false}, {"XPSP2", true}}, true, 1,
         "msg.cui.pkgInstCustomizer.winXP.sysPrepDirMissing"},
        {"XP: first present, second empty", 1, {{"XPSP1", true}, {"XPSP2", false}}, true, 1,
         "msg.cui.pkgInstCustomizer.winXP.sysPrepDirMissing"},
        {"no tools needed", 3, {}, true, -9, ""},
        // The 64-bit codes have no message of their own.
        {"2003 64-bit missing", 5, {{"2K3-64", false}}, true, 2,
         "msg.PkgInstCustomizer.VerifySysprepDirs.unsupportedGOS"},
        {"a code past the table", 7, {}, false, -9,
         "msg.PkgInstCustomizer.VerifySysprepDirs.unsupportedGOS"},
        {"a negative code", -1, {}, false, -9,
         "msg.PkgInstCustomizer.VerifySysprepDirs.unsupportedGOS"},
        // The result was already reset when the listing failed.
        {"a folder that is not there", 2, {}, false, 0,
         "msg.PkgInstCustomizer.VerifySysprepDirs.resourceDir"},
        // clang-format on
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, system(("rm -rf '" + resources.path() + "/Resources'").c_str()));
        for (const auto &[name, withFiles] : c.folders) {
            Folder(name, withFiles);
        }
        int result = -9;
        utf::string message = "untouched";
        EXPECT_EQ(c.ok, PkgInstCustomizer::VerifySysprepDirs(c.code, result, message)) << c.name;
        EXPECT_EQ(c.result, result) << c.name;
        EXPECT_EQ(*c.message ? c.message : "untouched", IdOf(S(message))) << c.name;
    }
}

TEST_F(CuiPkgICustomizerSysprepTest, AMissingToolsFolderAndAnUnusableSettingFail)
{
    int result = -9;
    utf::string message;
    EXPECT_FALSE(PkgInstCustomizer::VerifySysprepDirs(0, result, message));
    EXPECT_EQ("msg.PkgInstCustomizer.VerifySysprepDirs.resourceDir", IdOf(S(message)));
    // The setting names no usable folder: a relative one depends on the working folder.
    setting.Set("Resources");
    result = -9;
    EXPECT_TRUE(PkgInstCustomizer::GetInstallDir().empty());
    EXPECT_FALSE(PkgInstCustomizer::VerifySysprepDirs(0, result, message));
    EXPECT_EQ("msg.PkgInstCustomizer.VerifySysprepDirs.installationPath", IdOf(S(message)));
    EXPECT_EQ(-9, result);
}

// Timers the test fires by hand.
class ManualTimers : public cui::PkgInstCustomizerTimers {
public:
    int Add(uint64_t periodUs, Function fn, void *data) override
    {
        if (refuse) {
            return 5;
        }
        timers.push_back({periodUs, fn, data});
        return 0;
    }
    void Remove(Function fn, void *data) override
    {
        for (auto it = timers.begin(); it != timers.end();) {
            it = it->fn == fn && it->data == data ? timers.erase(it) : std::next(it);
        }
    }
    // Fires each timer of that period once; false when there is none.
    bool Fire(uint64_t periodUs)
    {
        std::vector<Timer> due;
        for (const Timer &t : timers) {
            if (t.periodUs == periodUs) {
                due.push_back(t);
            }
        }
        for (const Timer &t : due) {
            t.fn(t.data);
        }
        return !due.empty();
    }

    struct Timer {
        uint64_t periodUs;
        Function fn;
        void *data;
    };
    std::vector<Timer> timers;
    bool refuse = false;
};

// A power back-end whose operations wait for the test.
class HeldPower : public cui::VMPower {
public:
    bool CanPowerOn() override { return true; }
    bool CanPowerOff() override { return true; }
    bool CanReset() override { return true; }
    bool CanSuspend() override { return true; }
    int GetState() override { return state; }
    bool IsChanging() override { return false; }
    int GetRequestedState() override { return state; }
    void SetPowerOptions(const cui::AbortSlot &, const cui::DoneSlot &done) override { done(); }
    void DoPowerOp(int op, int option, bool, const cui::AbortSlot &abort,
                   const cui::DoneSlot &done) override
    {
        ops.push_back({op, option, abort, done});
    }
    void GetScreenshot(const cui::AbortSlot &, const cui::ScreenshotsSlot &) override {}

    struct Op {
        int op;
        int option;
        cui::AbortSlot abort;
        cui::DoneSlot done;
    };
    std::vector<Op> ops;
    int state = STATE_OFF;
};

class CuiPkgICustomizerTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        MakeTemplate();
        auto held = std::make_unique<HeldPower>();
        power = held.get();
        vm->SetPower(std::move(held));
        owner = std::make_unique<cui::PkgEditableCreate>(vm.get());
        customizer = std::make_unique<PkgInstCustomizer>(owner.get(),
                                                         "mvmt/policy/packagingWorkArea/", &timers);
        bundleDir = dir + "/InstanceCustomization\\";
    }
    void TearDown() override
    {
        customizer.reset();
        owner.reset();
        CuiManagedVMTest::TearDown();
    }

    bool Customize(bool preview = false)
    {
        return customizer->Customize(
            [this](bool cancelled, const cui::Error &e) {
                aborts.push_back(e.what());
                abortCancelled = cancelled;
            },
            [this](PkgInstCustomizer *) { dones++; },
            [this](int &percent, const utf::string &text) {
                progress.push_back(percent);
                progressText = S(text);
            },
            preview);
    }
    // Completes the oldest held power operation the way the back-end reports it.
    void Complete(int expectedOp, int newState)
    {
        ASSERT_TRUE(RunUntil([&] { return !power->ops.empty(); }));
        HeldPower::Op op = power->ops.front();
        power->ops.erase(power->ops.begin());
        ASSERT_EQ(expectedOp, op.op);
        power->state = newState;
        vm->powerStateChanged.emit();
        op.done();
    }
    bool Ended() const { return dones + aborts.size() > 0; }

    HeldPower *power = nullptr;
    ManualTimers timers;
    std::unique_ptr<cui::PkgEditableCreate> owner;
    std::unique_ptr<PkgInstCustomizer> customizer;
    std::string bundleDir;
    std::vector<std::string> aborts;
    bool abortCancelled = true;
    int dones = 0;
    std::vector<int> progress;
    std::string progressText;
};

TEST_F(CuiPkgICustomizerTest, OnlyAPoweredOffVMIsCustomisedAndOnlyOnce)
{
    // Before it started there is nothing to cancel.
    customizer->Cancel();
    EXPECT_TRUE(aborts.empty());
    EXPECT_TRUE(power->ops.empty());
    power->state = cui::VMPower::STATE_ON;
    EXPECT_FALSE(Customize());
    ASSERT_EQ(1u, aborts.size());
    EXPECT_EQ("msg.PkgInstCustomizer.CustomizeNotPoweredOff", IdOf(aborts[0]));
    EXPECT_TRUE(power->ops.empty());
    EXPECT_TRUE(timers.timers.empty());

    power->state = cui::VMPower::STATE_OFF;
    EXPECT_TRUE(Customize());
    // The power-on reaches the back-end after the VM's own checks.
    ASSERT_TRUE(RunUntil([&] { return !power->ops.empty(); }));
    ASSERT_EQ(1u, power->ops.size());
    EXPECT_EQ(cui::VMPower::OP_POWER_ON, power->ops[0].op);
    struct stat st;
    EXPECT_EQ(0, stat(bundleDir.c_str(), &st)) << bundleDir;
    EXPECT_FALSE(Customize());
    ASSERT_EQ(2u, aborts.size());
    EXPECT_EQ("msg.PkgInstCustomizer.CustomizeAlreadyInitialized", IdOf(aborts[1]));
    EXPECT_EQ(1u, power->ops.size());
}

TEST_F(CuiPkgICustomizerTest, ATimerThatCannotBeRegisteredFailsTheStartWithNothingPoweredOn)
{
    timers.refuse = true;
    EXPECT_FALSE(Customize());
    ASSERT_EQ(1u, aborts.size());
    EXPECT_EQ("msg.PkgInstCustomizer.Customize", IdOf(aborts[0]));
    EXPECT_TRUE(power->ops.empty());
}

TEST_F(CuiPkgICustomizerTest, PowerOnProgressClimbsBySixAndStopsBelowTheStageLimit)
{
    ASSERT_TRUE(Customize());
    EXPECT_EQ("Powering on virtual machine", progressText);
    for (int tick = 0; tick < 8; tick++) {
        ASSERT_TRUE(timers.Fire(30000000));
    }
    EXPECT_EQ((std::vector<int>{0, 6, 12, 18, 24, 30, 36, 39, 39}), progress);
    EXPECT_FALSE(timers.Fire(600000000));
}

TEST_F(CuiPkgICustomizerTest, ACancelDuringThePowerOnWaitsForItThenPowersOff)
{
    ASSERT_TRUE(Customize());
    customizer->Cancel();
    EXPECT_FALSE(Ended());
    Complete(cui::VMPower::OP_POWER_ON, cui::VMPower::STATE_ON);
    ASSERT_TRUE(RunUntil([&] { return !power->ops.empty(); }));
    ASSERT_EQ(1u, power->ops.size());
    EXPECT_EQ(cui::VMPower::OP_POWER_OFF, power->ops[0].op);
    EXPECT_EQ(cui::VMPower::OPTION_HARD, power->ops[0].option);
    EXPECT_FALSE(Ended());
    Complete(cui::VMPower::OP_POWER_OFF, cui::VMPower::STATE_OFF);
    ASSERT_TRUE(RunUntil([&] { return Ended(); }));
    ASSERT_EQ(1u, aborts.size());
    EXPECT_EQ("Instance customization was cancelled.", aborts[0]);
    EXPECT_FALSE(abortCancelled);
    EXPECT_EQ(0, dones);
    EXPECT_TRUE(timers.timers.empty());
    struct stat st;
    EXPECT_NE(0, stat(bundleDir.c_str(), &st));
    // Later ticks and cancels change nothing.
    customizer->Cancel();
    EXPECT_EQ(1u, aborts.size());
}

TEST_F(CuiPkgICustomizerTest, AFailedPowerOnEndsWithItsOneError)
{
    ASSERT_TRUE(Customize());
    ASSERT_TRUE(RunUntil([&] { return !power->ops.empty(); }));
    HeldPower::Op op = power->ops.front();
    power->ops.clear();
    op.abort(false, cui::Error("no memory for the VM"));
    ASSERT_TRUE(RunUntil([&] { return Ended(); }));
    ASSERT_EQ(1u, aborts.size());
    EXPECT_EQ("Failed to power on the virtual machine.", aborts[0]);
    EXPECT_TRUE(power->ops.empty());
}

// The guest cannot be reached through the automation library (no handle): the VM is powered
// off and the owner hears one error once it is off.
TEST_F(CuiPkgICustomizerTest, AnUnreachableGuestPowersTheVMOffWithOneError)
{
    ombrix::test::LogCapture log;
    ASSERT_TRUE(Customize());
    Complete(cui::VMPower::OP_POWER_ON, cui::VMPower::STATE_ON);
    ASSERT_TRUE(RunUntil([&] { return !power->ops.empty(); }));
    ASSERT_EQ(1u, power->ops.size());
    EXPECT_FALSE(Ended());
    Complete(cui::VMPower::OP_POWER_OFF, cui::VMPower::STATE_OFF);
    ASSERT_TRUE(RunUntil([&] { return Ended(); }));
    ASSERT_EQ(1u, aborts.size());
    EXPECT_EQ("Failed to retrieve the virtual machine power-state.", aborts[0]);
    EXPECT_EQ(1u, log.count("PkgICustomizer: VM power state changed to OFF.\n"));
}

}  // namespace
