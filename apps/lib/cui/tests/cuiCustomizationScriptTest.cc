// The customisation script of templates made by the host services: the switch and both
// platforms' scripts loaded and saved through "savePolicySet", a disabled script saving only
// its switch, validation of the switch as passed in by deployment platform, and its messages.
#include <string>

#include "cuiCustomizationScript.h"
#include "cuiSubPolicyFixture.h"
#include "cuiVMStatus.h"
#include "logCapture.h"

namespace {

using cui::policy::CustomizationScript;
using ombrix::test::LogCapture;

const std::string kScript = "policyState/val/policySet/guestinfoScript/";

class CuiCustomizationScriptTest : public CuiSubPolicyTest {};

TEST_F(CuiCustomizationScriptTest, TheSwitchAndBothScriptsAreSavedAndReadBack)
{
    MakeTemplate();
    auto set = FreshSet();
    CustomizationScript *script = set->GetCustomizationScript();
    EXPECT_EQ(S(set->GetPolicySetPath()) + "guestinfoScript/", S(script->GetPath()));
    EXPECT_FALSE(script->IsEnabled());
    EXPECT_EQ("Disabled", S(script->GetSummary()));
    script->SetEnabled(true);
    script->GetWindowsSettings()->SetPath("custom.bat");
    script->GetLinuxSettings()->SetPath("custom.sh");
    SaveWith(script, kScript);
    EXPECT_EQ("1", Get(Node(kScript + "enabled")));
    EXPECT_EQ("custom.bat", Get(Node(kScript + "windows/path")));
    EXPECT_EQ("custom.sh", Get(Node(kScript + "linux/path")));
    auto back = FreshSet();
    CustomizationScript *reread = back->GetCustomizationScript();
    EXPECT_TRUE(reread->IsEnabled());
    EXPECT_EQ("Enabled", S(reread->GetSummary()));
    EXPECT_EQ("custom.bat", S(reread->GetWindowsSettings()->GetScriptPath()));
    EXPECT_EQ("custom.sh", S(reread->GetLinuxSettings()->GetScriptPath()));
}

// The script keys changed under the policy stay as stored: a disabled script writes only
// its switch.
TEST_F(CuiCustomizationScriptTest, ADisabledScriptSavesOnlyItsSwitch)
{
    MakeTemplate();
    Store(kScript, {{"enabled/", "1"}, {"windows/path/", "old.bat"}, {"linux/path/", "old.sh"}});
    auto set = FreshSet();
    CustomizationScript *script = set->GetCustomizationScript();
    ASSERT_TRUE(script->IsEnabled());
    script->SetEnabled(false);
    script->GetWindowsSettings()->SetPath("mine.bat");
    Store(kScript, {{"windows/path/", "theirs.bat"}, {"linux/path/", "theirs.sh"}});
    SaveWith(script, kScript);
    EXPECT_EQ("0", Get(Node(kScript + "enabled")));
    EXPECT_EQ("theirs.bat", Get(Node(kScript + "windows/path")));
    EXPECT_EQ("theirs.sh", Get(Node(kScript + "linux/path")));
}

TEST_F(CuiCustomizationScriptTest, AnEnabledScriptWithoutPathsStillSummarisesAsEnabled)
{
    MakeTemplate();
    Store(kScript, {{"enabled/", "1"}});
    auto set = FreshSet();
    EXPECT_EQ("Enabled", S(set->GetCustomizationScript()->GetSummary()));
}

// The switch checked is the one passed in; blanks count as no path.
TEST_F(CuiCustomizationScriptTest, ValidationChecksThePathsOfThePlatformsPassedIn)
{
    MakeTemplate();
    auto set = FreshSet();
    CustomizationScript *script = set->GetCustomizationScript();
    const struct {
        bool enabled;
        int platforms;
        const char *windows, *linux;
        int code;
    } rows[] = {
        {false, 3, "", "", 0},       {true, 3, "w.bat", "", 1},     {true, 1, "w.bat", "", 0},
        {true, 2, "w.bat", "", 1},   {true, 2, "", "l.sh", 0},      {true, 3, "w.bat", "l.sh", 0},
        {true, 1, "   ", "l.sh", 1}, {true, 2, "w.bat", " \t ", 1}, {true, 1, " w.bat ", "", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.enabled) + " " + std::to_string(row.platforms) + " [" +
                     row.windows + "] [" + row.linux + "]");
        script->GetWindowsSettings()->SetPath(row.windows);
        script->GetLinuxSettings()->SetPath(row.linux);
        script->SetEnabled(!row.enabled);
        EXPECT_EQ(row.code, script->Validate(row.enabled, row.platforms));
    }
}

// A Windows-only template's platform, as the host services report it, passes with only a
// Windows script.
TEST_F(CuiCustomizationScriptTest, TheTemplatesDeploymentPlatformChoosesThePathsChecked)
{
    MakeTemplate({{"deploymentPlatform", "windows"}});
    auto set = FreshSet();
    CustomizationScript *script = set->GetCustomizationScript();
    script->GetWindowsSettings()->SetPath("w.bat");
    const int platforms = vm->GetStatus()->GetDeploymentPlatform();
    EXPECT_EQ(cui::VMStatus::DEPLOY_WINDOWS, platforms);
    EXPECT_EQ(0, script->Validate(true, platforms));
    EXPECT_EQ(1, script->Validate(true, cui::VMStatus::DEPLOY_BOTH));
}

TEST_F(CuiCustomizationScriptTest, OnlyCodeOneHasAMessageAndOtherCodesAreLogged)
{
    EXPECT_EQ(
        "You must specify a script file.\nPlease choose a script using the \"Set...\" "
        "button.",
        S(CustomizationScript::GetErrorText(1)));
    for (int code : {0, 2, -1}) {
        SCOPED_TRACE(code);
        LogCapture log;
        EXPECT_EQ("", S(CustomizationScript::GetErrorText(code)));
        EXPECT_EQ(
            "CustomizationScript: no message for validation code " + std::to_string(code) + "\n",
            log.text());
    }
}

}  // namespace
