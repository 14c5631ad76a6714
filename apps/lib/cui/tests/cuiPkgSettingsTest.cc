// The package settings of templates made by the host services: the four sub-policies made on
// first use and reloaded together, the custom end-user agreement saved through
// "savePkgSettings" and read back, and the platform names.
#include <memory>
#include <string>

#include "cuiInstanceCustomization.h"
#include "cuiManagedVMFixture.h"
#include "cuiPkgEULA.h"
#include "cuiPkgRevert.h"
#include "cuiPkgSettings.h"
#include "cuiPolicySet.h"
#include "cuiSecurityOverrides.h"
#include "cuiVMKoruDUDO.h"
#include "logCapture.h"

namespace {

using cui::policy::PkgEULA;
using cui::policy::PkgSettings;
using ombrix::test::LogCapture;

const char kPkg[] = "policyState/val/pkgSettings/";

std::string S(const utf::string &s)
{
    return s.c_str();
}

// The template's own aspect with a policy set of the test's.
class SetKoru : public cui::VMKoruDUDO {
public:
    SetKoru(cui::VM *vm, const utf::string &path) : VMKoruDUDO(vm, cui::NewCtx(), path), set(vm) {}
    cui::policy::MVMTPolicySet *GetPolicySet() override { return &set; }

    cui::policy::MVMTPolicySet set;
};

using SetVM = VMWithKoru<SetKoru>;

class CuiPkgSettingsTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        MakeTemplate();
        koru = UseVMWithKoru<SetKoru>();
    }
    // "savePkgSettings" filled by fill, run to its end.
    void SavePkgSettings(const std::function<void(dudoLayout::rpc::Cmd &)> &fill)
    {
        dudoLayout::rpc::Cmd cmd = cui::NewSavePkgSettingsCmd(vm.get());
        fill(cmd);
        Outcome o;
        cmd->ConnectAbort(AbortInto(o));
        cmd->ConnectDone(DoneInto(o));
        cmd->Invoke();
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        ASSERT_EQ(1, o.dones) << o.error;
    }
    std::string PkgNode(const std::string &key)
    {
        return Get(vmRoot + "mvmt/policy/" + kPkg + key);
    }

    SetKoru *koru = nullptr;
};

TEST_F(CuiPkgSettingsTest, TheAspectMakesTheSettingsOnceAndPassesTheirSignalOn)
{
    PkgSettings *settings = koru->GetPkgSettings();
    ASSERT_NE(nullptr, settings);
    EXPECT_EQ(settings, koru->GetPkgSettings());
    EXPECT_EQ(vmRoot + "mvmt/policy/" + kPkg, S(settings->GetPath()));
    int changes = 0;
    koru->pkgSettingsChanged.connect([&] { ++changes; });
    settings->Load();
    EXPECT_EQ(1, changes);
    settings->Load();
    EXPECT_EQ(2, changes);
}

// The settings read nothing when made: a sub-policy reads the tree as it is when first asked
// for, and no signal is emitted before a Load.
TEST_F(CuiPkgSettingsTest, SettingsMadeBeforeAChangeSeeItOnFirstUse)
{
    int changes = 0;
    koru->pkgSettingsChanged.connect([&] { ++changes; });
    PkgSettings *settings = koru->GetPkgSettings();
    SavePkgSettings([&](dudoLayout::rpc::Cmd &cmd) {
        cmd.In((std::string(kPkg) + "customEULA/enabled/").c_str()) = true;
        cmd.In((std::string(kPkg) + "customEULA/path/").c_str()) = "/agreements/late.txt";
    });
    EXPECT_TRUE(settings->GetPkgEULA()->IsEnabled());
    EXPECT_EQ("/agreements/late.txt", S(settings->GetPkgEULA()->GetEulaPath()));
    EXPECT_EQ(0, changes);
}

TEST_F(CuiPkgSettingsTest, LoadMakesEachSubPolicyOnceOverTheTemplatesSet)
{
    PkgSettings settings(vm.get());
    int changes = 0;
    settings.mChanged.connect([&] { ++changes; });
    settings.Load();
    EXPECT_EQ(1, changes);
    cui::policy::PkgRevert *revert = settings.GetPkgRevert();
    PkgEULA *eula = settings.GetPkgEULA();
    cui::policy::SecurityOverrides *overrides = settings.GetSecurityOverrides();
    cui::policy::InstanceCustomization *customization = settings.GetInstanceCustomization();
    const cui::policy::Policy *policies[] = {revert, eula, overrides, customization};
    for (const cui::policy::Policy *policy : policies) {
        ASSERT_NE(nullptr, policy);
        EXPECT_EQ(&koru->set, policy->GetPolicySet());
        EXPECT_EQ(settings.GetPath(), policy->GetPath());
    }
    // A reload refreshes the same objects.
    SavePkgSettings([&](dudoLayout::rpc::Cmd &cmd) {
        cmd.In((std::string(kPkg) + "revertToInstall/").c_str()) = true;
        cmd.In((std::string(kPkg) + "customEULA/enabled/").c_str()) = true;
    });
    EXPECT_FALSE(revert->IsEnabled());
    settings.Load();
    EXPECT_EQ(2, changes);
    EXPECT_EQ(revert, settings.GetPkgRevert());
    EXPECT_EQ(eula, settings.GetPkgEULA());
    EXPECT_EQ(overrides, settings.GetSecurityOverrides());
    EXPECT_EQ(customization, settings.GetInstanceCustomization());
    EXPECT_TRUE(revert->IsEnabled());
    EXPECT_TRUE(eula->IsEnabled());
}

TEST_F(CuiPkgSettingsTest, AnUnsetAgreementIsDisabledWithoutAPath)
{
    PkgSettings settings(vm.get());
    PkgEULA *eula = settings.GetPkgEULA();
    EXPECT_EQ(eula, settings.GetPkgEULA());
    EXPECT_FALSE(eula->IsEnabled());
    EXPECT_EQ("", S(eula->GetEulaPath()));
    EXPECT_EQ("Disabled", S(eula->GetSummary()));
}

// The path is saved also while the agreement is off, so switching it on again finds it.
TEST_F(CuiPkgSettingsTest, TheAgreementSavesItsSwitchAndAlwaysItsPath)
{
    const struct {
        bool enabled;
        const char *path;
        const char *storedEnabled;
        const char *summary;
    } rows[] = {
        {true, "/agreements/eula.rtf", "1", "Enabled"},
        {false, "/agreements/eula.rtf", "0", "Disabled"},
        {false, "", "0", "Disabled"},
        {true, "/agreements/second.txt", "1", "Enabled"},
    };
    PkgSettings settings(vm.get());
    PkgEULA *eula = settings.GetPkgEULA();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        eula->SetEnabled(row.enabled);
        eula->SetEulaPath(row.path);
        EXPECT_EQ(row.summary, S(eula->GetSummary()));
        SavePkgSettings([&](dudoLayout::rpc::Cmd &cmd) { eula->Save(cmd, kPkg); });
        EXPECT_EQ(row.storedEnabled, PkgNode("customEULA/enabled"));
        EXPECT_EQ(row.path, PkgNode("customEULA/path"));
        PkgSettings fresh(vm.get());
        fresh.Load();
        EXPECT_EQ(row.enabled, fresh.GetPkgEULA()->IsEnabled());
        EXPECT_EQ(row.path, S(fresh.GetPkgEULA()->GetEulaPath()));
    }
}

TEST(CuiPkgSettingsPlatformTest, PlatformCodesNameTheirPlatformsAndOthersNothing)
{
    const struct {
        int code;
        const char *name;
    } rows[] = {{1, "Windows"}, {2, "Linux"}, {3, "Both"}, {0, ""}, {4, ""}, {-1, ""}};
    for (const auto &row : rows) {
        LogCapture log;
        EXPECT_EQ(row.name, S(cui::policy::PkgSettingsPlatformName(row.code))) << row.code;
        EXPECT_EQ(row.name, S(PkgSettings::GetPlatformText(row.code))) << row.code;
        EXPECT_EQ(*row.name == '\0', log.contains("unknown platform")) << row.code;
    }
}

}  // namespace
