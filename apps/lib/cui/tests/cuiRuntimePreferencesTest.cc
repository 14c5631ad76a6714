// Runtime preferences of templates made by the host services: the schema's defaults, the one
// combination that summarises as "Disabled", the scale-down word, the keyboard filter's own
// numbering, and every value saved through "savePolicySet" and read back.
#include <functional>
#include <string>

#include "cuiRuntimePreferences.h"
#include "cuiSubPolicyFixture.h"

namespace {

using cui::policy::RuntimePreferences;

const std::string kPrefs = std::string("policyState/val/policySet/") + "runtimePreferences/";

// The combination that summarises as "Disabled": memory read-only and exit-only on, the
// other seven booleans off.
const CuiManagedVMTest::Entries kRestrictive = {
    {"alwaysFullscreen/", "0"}, {"hideFullscreenBar/", "0"},        {"alwaysApplianceView/", "0"},
    {"memory/readOnly/", "1"},  {"memory/autoScaleDown/", "FALSE"}, {"webupdateDisabled/", "0"},
    {"powerOp/exitOnly/", "1"}, {"useKeyboardFilter/", "0"},        {"usePocketKORUCache/", "0"},
};

class CuiRuntimePreferencesTest : public CuiSubPolicyTest {};

TEST_F(CuiRuntimePreferencesTest, ATemplateWithoutValuesReadsTheSchemaDefaults)
{
    MakeTemplate();
    auto set = FreshSet();
    RuntimePreferences *prefs = set->GetRuntimePreferences();
    ASSERT_NE(nullptr, prefs);
    EXPECT_EQ(std::string(set->GetPolicySetPath().c_str()) + "runtimePreferences/",
              S(prefs->GetPath()));
    EXPECT_FALSE(prefs->GetAlwaysFullscreen());
    EXPECT_FALSE(prefs->GetHideFullscreenBar());
    EXPECT_FALSE(prefs->GetAlwaysApplianceView());
    EXPECT_FALSE(prefs->GetMemoryReadOnly());
    EXPECT_TRUE(prefs->GetMemoryAutoScaleDown());
    EXPECT_FALSE(prefs->GetWebUpdateDisabled());
    EXPECT_FALSE(prefs->GetExitOnly());
    EXPECT_FALSE(prefs->GetUseKeyboardFilter());
    EXPECT_TRUE(prefs->GetUseSatchelCache());
    EXPECT_EQ(cui::EXIT_BEHAVIOR_USER, prefs->GetExitBehavior());
    EXPECT_EQ(cui::KEYBOARD_FILTER_ACTION_USER, prefs->GetKeyboardFilterAction());
    EXPECT_EQ(cui::SESSION_OP_USER, prefs->GetSessionOp());
    EXPECT_EQ("Enabled", S(prefs->GetSummary()));
}

// From the one "Disabled" combination, leaving any one boolean's restrictive setting enables
// the summary; changing an enumeration does not.
TEST_F(CuiRuntimePreferencesTest, OnlyTheRestrictiveCombinationSummarisesAsDisabled)
{
    MakeTemplate();
    Store(kPrefs, kRestrictive);
    auto set = FreshSet();
    RuntimePreferences *prefs = set->GetRuntimePreferences();
    ASSERT_FALSE(prefs->IsEnabled());
    EXPECT_EQ("Disabled", S(prefs->GetSummary()));
    prefs->SetExitBehavior(cui::EXIT_BEHAVIOR_POWER_OFF);
    prefs->SetKeyboardFilterAction(cui::KEYBOARD_FILTER_ACTION_ABORT);
    prefs->SetSessionOp(cui::SESSION_OP_DISCARD);
    EXPECT_EQ("Disabled", S(prefs->GetSummary()));
    struct Flip {
        const char *name;
        std::function<void(RuntimePreferences *, bool)> set;
        bool restrictive;
    };
    const Flip flips[] = {
        {"alwaysFullscreen", &RuntimePreferences::SetAlwaysFullscreen, false},
        {"hideFullscreenBar", &RuntimePreferences::SetHideFullscreenBar, false},
        {"alwaysApplianceView", &RuntimePreferences::SetAlwaysApplianceView, false},
        {"memory/readOnly", &RuntimePreferences::SetMemoryReadOnly, true},
        {"webupdateDisabled", &RuntimePreferences::SetWebUpdateDisabled, false},
        {"memory/autoScaleDown", &RuntimePreferences::SetMemoryAutoScaleDown, false},
        {"powerOp/exitOnly", &RuntimePreferences::SetExitOnly, true},
        {"useKeyboardFilter", &RuntimePreferences::SetUseKeyboardFilter, false},
        {"satchel cache", &RuntimePreferences::SetUseSatchelCache, false},
    };
    for (const Flip &flip : flips) {
        SCOPED_TRACE(flip.name);
        flip.set(prefs, !flip.restrictive);
        EXPECT_EQ("Enabled", S(prefs->GetSummary()));
        flip.set(prefs, flip.restrictive);
        EXPECT_EQ("Disabled", S(prefs->GetSummary()));
    }
}

// Every stored word other than "FALSE" scales down; the value goes back as "TRUE" or "FALSE".
TEST_F(CuiRuntimePreferencesTest, AutoScaleDownReadsTrueUnlessFalseAndIsSavedAsTrueOrFalse)
{
    MakeTemplate();
    const struct {
        const char *stored;
        bool loaded;
        const char *saved;
    } rows[] = {
        {"default", true, "TRUE"},
        {"TRUE", true, "TRUE"},
        {"FALSE", false, "FALSE"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored);
        Store(kPrefs, {{"memory/autoScaleDown/", row.stored}});
        auto set = FreshSet();
        RuntimePreferences *prefs = set->GetRuntimePreferences();
        EXPECT_EQ(row.loaded, prefs->GetMemoryAutoScaleDown());
        SaveWith(prefs, kPrefs);
        EXPECT_EQ(row.saved, Get(Node(kPrefs + "memory/autoScaleDown")));
    }
}

// The keyboard filter numbers "log" 0 and "user" 1; the other two number "user" 0.
TEST_F(CuiRuntimePreferencesTest, EnumerationWordsLoadAsTheirNumbersAndSaveBackAsTheSameWords)
{
    MakeTemplate();
    const auto filter = [](RuntimePreferences *p) { return int(p->GetKeyboardFilterAction()); };
    const auto exit = [](RuntimePreferences *p) { return int(p->GetExitBehavior()); };
    const auto session = [](RuntimePreferences *p) { return int(p->GetSessionOp()); };
    // other: a word of the same table stored before the save, so that the read-back shows
    // what the policy wrote.
    const struct {
        const char *key;
        const char *word;
        int value;
        const char *other;
        std::function<int(RuntimePreferences *)> get;
    } rows[] = {
        {"useKeyboardFilter/action", "log", 0, "abort", filter},
        {"useKeyboardFilter/action", "user", 1, "log", filter},
        {"useKeyboardFilter/action", "abort", 2, "user", filter},
        {"powerOp/exitBehavior", "user", 0, "powerOff", exit},
        {"powerOp/exitBehavior", "suspend", 1, "user", exit},
        {"powerOp/exitBehavior", "powerOff", 2, "suspend", exit},
        {"pocketKORUSessionOp", "user", 0, "discard", session},
        {"pocketKORUSessionOp", "commit", 1, "user", session},
        {"pocketKORUSessionOp", "keep", 2, "commit", session},
        {"pocketKORUSessionOp", "discard", 3, "keep", session},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + row.word);
        Store(kPrefs, {{std::string(row.key) + "/", row.word}});
        auto set = FreshSet();
        RuntimePreferences *prefs = set->GetRuntimePreferences();
        EXPECT_EQ(row.value, row.get(prefs));
        Store(kPrefs, {{std::string(row.key) + "/", row.other}});
        SaveWith(prefs, kPrefs);
        EXPECT_EQ(row.word, Get(Node(kPrefs + row.key)));
    }
}

// Every value changed in memory reaches the tree and a fresh policy reads it back.
TEST_F(CuiRuntimePreferencesTest, EveryChangedValueIsSavedAndReadBack)
{
    MakeTemplate();
    auto edited = FreshSet();
    RuntimePreferences *prefs = edited->GetRuntimePreferences();
    prefs->SetAlwaysFullscreen(true);
    prefs->SetHideFullscreenBar(true);
    prefs->SetAlwaysApplianceView(true);
    prefs->SetMemoryReadOnly(true);
    prefs->SetMemoryAutoScaleDown(false);
    prefs->SetWebUpdateDisabled(true);
    prefs->SetExitOnly(true);
    prefs->SetUseKeyboardFilter(true);
    prefs->SetUseSatchelCache(false);
    prefs->SetKeyboardFilterAction(cui::KEYBOARD_FILTER_ACTION_LOG);
    prefs->SetExitBehavior(cui::EXIT_BEHAVIOR_SUSPEND);
    prefs->SetSessionOp(cui::SESSION_OP_KEEP);
    SaveWith(prefs, kPrefs);
    EXPECT_EQ("FALSE", Get(Node(kPrefs + "memory/autoScaleDown")));
    EXPECT_EQ("0", Get(Node(kPrefs + "usePocketKORUCache")));
    auto set = FreshSet();
    RuntimePreferences *back = set->GetRuntimePreferences();
    EXPECT_TRUE(back->GetAlwaysFullscreen());
    EXPECT_TRUE(back->GetHideFullscreenBar());
    EXPECT_TRUE(back->GetAlwaysApplianceView());
    EXPECT_TRUE(back->GetMemoryReadOnly());
    EXPECT_FALSE(back->GetMemoryAutoScaleDown());
    EXPECT_TRUE(back->GetWebUpdateDisabled());
    EXPECT_TRUE(back->GetExitOnly());
    EXPECT_TRUE(back->GetUseKeyboardFilter());
    EXPECT_FALSE(back->GetUseSatchelCache());
    EXPECT_EQ(cui::KEYBOARD_FILTER_ACTION_LOG, back->GetKeyboardFilterAction());
    EXPECT_EQ(cui::EXIT_BEHAVIOR_SUSPEND, back->GetExitBehavior());
    EXPECT_EQ(cui::SESSION_OP_KEEP, back->GetSessionOp());
}

}  // namespace
