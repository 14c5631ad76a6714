// The power-on and power-off hooks of templates made by the host services: the scripts and
// the switch loaded, saved through "savePolicySet" and read back; a disabled hook saving only
// its switch; validation by the template's deployment platform and for a set of no template.
#include <functional>
#include <string>

#include "cuiManagedVMFixture.h"
#include "cuiPolicySet.h"
#include "cuiPowerHook.h"

namespace {

using cui::policy::PowerHook;

const char kSet[] = "policyState/val/policySet/";

std::string S(const utf::string &s)
{
    return s.c_str();
}

// The twins differ in their subtree and accessor.
struct Hook {
    const char *word;
    std::function<PowerHook *(cui::policy::PolicySet &)> get;
};
const Hook kHooks[] = {
    {"poweronHook/", [](cui::policy::PolicySet &set) { return set.GetPowerOnHook(); }},
    {"poweroffHook/", [](cui::policy::PolicySet &set) { return set.GetPowerOffHook(); }},
};

const char *const kScriptKeys[] = {"prefix", "path", "suffix", "timeout"};

class CuiPowerHookTest : public CuiManagedVMTest {
protected:
    std::string HookRoot(const Hook &hook) const
    {
        return vmRoot + "mvmt/policy/" + kSet + hook.word;
    }
    // Writes each key below the hook's subtree through a save of the host.
    void Store(const Hook &hook, const Entries &values)
    {
        ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                      for (const auto &[key, value] : values) {
                          cmd.In((std::string(kSet) + hook.word + key).c_str()) = value.c_str();
                      }
                  }));
    }
    void SaveHook(const Hook &hook, PowerHook *policy)
    {
        ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                      policy->Save(cmd, (std::string(kSet) + hook.word).c_str());
                  }));
    }
    static void SetPaths(PowerHook *hook, const char *windows, const char *linux)
    {
        hook->GetWindowsSettings()->SetPath(windows);
        hook->GetLinuxSettings()->SetPath(linux);
    }
};

TEST_F(CuiPowerHookTest, AHookLoadsBothPlatformsScriptsAndItsSwitch)
{
    MakeTemplate();
    for (const Hook &hook : kHooks) {
        SCOPED_TRACE(hook.word);
        Store(hook, {{"enabled/", "1"},
                     {"windows/prefix/", "cmd /c"},
                     {"windows/path/", "on.bat"},
                     {"windows/suffix/", "/q"},
                     {"windows/timeout/", "30"},
                     {"linux/prefix/", "sh"},
                     {"linux/path/", "on.sh"},
                     {"linux/suffix/", "-x"},
                     {"linux/timeout/", "45"}});
        cui::policy::MVMTPolicySet set(vm.get());
        PowerHook *policy = hook.get(set);
        ASSERT_NE(nullptr, policy);
        EXPECT_EQ(HookRoot(hook), S(policy->GetPath()));
        EXPECT_TRUE(policy->IsEnabled());
        EXPECT_EQ("cmd /c", S(policy->GetWindowsSettings()->GetPrefix()));
        EXPECT_EQ("on.bat", S(policy->GetWindowsSettings()->GetScriptPath()));
        EXPECT_EQ("/q", S(policy->GetWindowsSettings()->GetSuffix()));
        EXPECT_EQ(30, policy->GetWindowsSettings()->GetTimeout());
        EXPECT_EQ("sh", S(policy->GetLinuxSettings()->GetPrefix()));
        EXPECT_EQ("on.sh", S(policy->GetLinuxSettings()->GetScriptPath()));
        EXPECT_EQ("-x", S(policy->GetLinuxSettings()->GetSuffix()));
        EXPECT_EQ(45, policy->GetLinuxSettings()->GetTimeout());
        EXPECT_EQ("Script", S(policy->GetSummary()));
        // The same object after a reload of the set, with the tree's values.
        Store(hook, {{"enabled/", "0"}});
        set.Load();
        EXPECT_EQ(policy, hook.get(set));
        EXPECT_FALSE(policy->IsEnabled());
    }
}

// A disabled hook writes its switch alone: script changes in memory do not reach the tree.
TEST_F(CuiPowerHookTest, ADisabledHookSavesOnlyItsSwitch)
{
    MakeTemplate();
    for (const Hook &hook : kHooks) {
        SCOPED_TRACE(hook.word);
        Store(hook, {{"enabled/", "1"}, {"windows/path/", "old.bat"}, {"linux/timeout/", "20"}});
        cui::policy::MVMTPolicySet set(vm.get());
        PowerHook *policy = hook.get(set);
        policy->SetEnabled(false);
        EXPECT_EQ("Script", S(policy->GetSummary()));
        policy->GetWindowsSettings()->SetPath("new.bat");
        policy->GetLinuxSettings()->SetTimeout(99);
        SaveHook(hook, policy);
        EXPECT_EQ("0", Get(HookRoot(hook) + "enabled"));
        EXPECT_EQ("old.bat", Get(HookRoot(hook) + "windows/path"));
        EXPECT_EQ("20", Get(HookRoot(hook) + "linux/timeout"));
    }
}

TEST_F(CuiPowerHookTest, AnEnabledHookSavesItsSwitchAndBothPlatformsEightValues)
{
    MakeTemplate();
    for (const Hook &hook : kHooks) {
        SCOPED_TRACE(hook.word);
        cui::policy::MVMTPolicySet set(vm.get());
        PowerHook *policy = hook.get(set);
        ASSERT_FALSE(policy->IsEnabled());
        policy->SetEnabled(true);
        for (auto *script : {policy->GetWindowsSettings(), policy->GetLinuxSettings()}) {
            const std::string platform =
                hook.word + std::string(script == policy->GetWindowsSettings() ? "w" : "l");
            script->SetPrefix((platform + "-prefix").c_str());
            script->SetPath((platform + "-path").c_str());
            script->SetSuffix((platform + "-suffix").c_str());
            script->SetTimeout(script == policy->GetWindowsSettings() ? 11 : 12);
        }
        SaveHook(hook, policy);
        EXPECT_EQ("1", Get(HookRoot(hook) + "enabled"));
        for (const char *platform : {"windows/", "linux/"}) {
            const bool windows = platform[0] == 'w';
            const std::string p = hook.word + std::string(windows ? "w" : "l");
            const std::string expected[] = {p + "-prefix", p + "-path", p + "-suffix",
                                            windows ? "11" : "12"};
            for (size_t i = 0; i < std::size(kScriptKeys); i++) {
                EXPECT_EQ(expected[i], Get(HookRoot(hook) + platform + kScriptKeys[i]))
                    << platform << kScriptKeys[i];
            }
        }
        // The other hook is not touched.
        const Hook &other = &hook == &kHooks[0] ? kHooks[1] : kHooks[0];
        EXPECT_NE(hook.word + std::string("w-path"), Get(HookRoot(other) + "windows/path"));
    }
}

// Only the script path of a platform the template deploys to counts, trimmed; the file need
// not exist.
TEST_F(CuiPowerHookTest, ValidationChecksThePathsOfTheTemplatesPlatforms)
{
    const struct {
        const char *platform;
        bool enabled;
        const char *windows;
        const char *linux;
        int code;
    } rows[] = {
        {"windows", true, "  ", "l.sh", 1},
        {"windows", true, "w.bat", "", 0},
        {"windows", true, "\t", "", 1},
        {"windows", false, "", "", 0},
        {"linux", true, "", "l.sh", 0},
        {"linux", true, "w.bat", " \t ", 1},
        {"both", true, "w.bat", "", 1},
        {"both", true, "", "l.sh", 1},
        {"both", true, "w.bat", "l.sh", 0},
        {"both", true, "/no/such/dir/w.bat", " /no/such/l.sh ", 0},
        {"both", false, "", "", 0},
    };
    std::string made;
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.platform) + " [" + row.windows + "] [" + row.linux + "]");
        if (made != row.platform) {
            MakeTemplate({{"deploymentPlatform", row.platform}});
            made = row.platform;
        }
        cui::policy::MVMTPolicySet set(vm.get());
        for (const Hook &hook : kHooks) {
            PowerHook *policy = hook.get(set);
            policy->SetEnabled(row.enabled);
            SetPaths(policy, row.windows, row.linux);
            EXPECT_EQ(row.code, policy->Validate()) << hook.word;
        }
    }
}

// A set of no template has no deployment platform: both platforms must have a script.
TEST_F(CuiPowerHookTest, ValidationOfASetOfNoTemplateChecksBothPlatforms)
{
    const std::string root = "/instance/#1/policy/";
    for (const Hook &hook : kHooks) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (root + kSet + hook.word + "enabled").c_str(), "1"));
    }
    cui::policy::InstancePolicySet set(root.c_str());
    const struct {
        const char *windows;
        const char *linux;
        int code;
    } rows[] = {{"w.bat", "", 1}, {"", "l.sh", 1}, {"w.bat", "l.sh", 0}};
    for (const auto &row : rows) {
        for (const Hook &hook : kHooks) {
            SCOPED_TRACE(std::string(hook.word) + row.windows + "|" + row.linux);
            PowerHook *policy = hook.get(set);
            policy->SetEnabled(true);
            SetPaths(policy, row.windows, row.linux);
            EXPECT_EQ(row.code, policy->Validate());
        }
    }
}

TEST(CuiPowerHookMessages, EachHookNamesItsOwnScript)
{
    EXPECT_EQ(
        "You must specify a power on script file.\nPlease choose a script using the "
        "\"Set...\" button.",
        S(cui::policy::PowerOnHook::GetValidationMessage()));
    EXPECT_EQ(
        "You must specify a power off script file.\nPlease choose a script using the "
        "\"Set...\" button.",
        S(cui::policy::PowerOffHook::GetValidationMessage()));
}

}  // namespace
