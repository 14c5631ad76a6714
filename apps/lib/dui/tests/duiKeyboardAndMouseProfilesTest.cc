// Keyboard-and-mouse profiles over the preferences of the host services: the first start, the
// import of older settings, removing, duplicating, restoring defaults and the layout tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../platform/carbon/tests/keyboardLayoutFixtures.h"
#include "../../cui/tests/cuiPrefsFixture.h"
#include "cuiGlobal.h"
#include "duiHostMgr.h"
#include "duiKeyboardAndMouseProfiles.h"
#include "foundationNotificationCenter.h"
#include "preference.h"
#include "quartzEventSource.h"
#include "testSupport.h"

namespace {

NSString *S(const std::string &text)
{
    return NSString::stringWithUTF8String(text.c_str());
}

std::string Text(NSString *s)
{
    return s != nullptr ? s->UTF8String() : "<nil>";
}

// "host>guest" of each mapping, with "-" before a disabled one.
std::string Rows(NSArray *mappings)
{
    std::string rows;
    for (CFIndex i = 0; mappings != nullptr && i < mappings->count(); i++) {
        duiProtocol::DUIKeyboardAndMouseMapping *m = DUIMappingOf(mappings->objectAtIndex(i));
        rows += std::string(rows.empty() ? "" : ", ") + (m->enabled() ? "" : "-") +
                Text(m->hostMappingInfo()->mappingString()) + ">" +
                Text(m->guestMappingInfo()->mappingString());
    }
    return rows;
}

int Total(DUIKeyboardAndMouseProfile *p)
{
    return (int)(p->keyMappings()->count() + p->mouseShortcuts()->count() +
                 p->applicationShortcuts()->count());
}

class DUIProfilesTest : public CuiPrefsTest {
protected:
    void SetUp() override
    {
        carbonTest::SelectLayout(Layout());
        CuiPrefsTest::SetUp();
        cui::SetPrefs(prefs.get());
        hostMgr = (new DUIHostMgr)->init();
        cui::SetHostMgr(hostMgr->adaptedHostMgr());
    }
    void TearDown() override
    {
        NSRelease(preferences);
        cui::SetHostMgr(nullptr);
        NSRelease(hostMgr);
        pool.drain();
        cui::SetPrefs(nullptr);
        CuiPrefsTest::TearDown();
    }
    virtual const char *Layout() { return kCarbonUSLayoutID; }
    DUIKeyboardAndMousePreferences *Start()
    {
        preferences = (new DUIKeyboardAndMousePreferences)->init();
        return preferences;
    }
    // Names of the profiles in their order, with "*" after the default.
    std::string Names()
    {
        std::string names;
        for (CFIndex i = 0; i < preferences->profiles()->count(); i++) {
            auto *p = static_cast<DUIKeyboardAndMouseProfile *>(
                preferences->profiles()->objectAtIndex(i));
            names += std::string(names.empty() ? "" : ", ") + Text(p->profileName()) +
                     (p == preferences->defaultProfile() ? "*" : "");
        }
        return names;
    }
    DUIKeyboardAndMouseProfile *PC()
    {
        for (CFIndex i = 0; i < preferences->profiles()->count(); i++) {
            auto *p = static_cast<DUIKeyboardAndMouseProfile *>(
                preferences->profiles()->objectAtIndex(i));
            if (!p->isMacProfile()) {
                return p;
            }
        }
        return nullptr;
    }

    NSAutoreleasePool pool;
    DUIHostMgr *hostMgr = nullptr;
    DUIKeyboardAndMousePreferences *preferences = nullptr;
};

TEST_F(DUIProfilesTest, FirstStartMakesAPCProfileAndTheMacProfile)
{
    Start();
    EXPECT_EQ("Mac Profile, Profile*", Names());
    DUIKeyboardAndMouseProfile *pc = PC();
    DUIKeyboardAndMouseProfile *mac = preferences->profileForKey(S("macProfile"));
    ASSERT_NE(nullptr, pc);
    ASSERT_NE(nullptr, mac);
    EXPECT_EQ(24, Total(pc));
    EXPECT_EQ(12, Total(mac));
    EXPECT_EQ(12, pc->keyMappings()->count());
    EXPECT_EQ(0, mac->keyMappings()->count());
    EXPECT_EQ("Mouse1 CONTROL>Mouse2, Mouse1 GUI>Mouse3", Rows(pc->mouseShortcuts()));
    EXPECT_EQ("-Mouse1 CONTROL>Mouse2, -Mouse1 GUI>Mouse3", Rows(mac->mouseShortcuts()));
    EXPECT_EQ(23, pc->maxMappingKey());
    EXPECT_EQ(11, mac->maxMappingKey());
    EXPECT_EQ(" ", Text(pc->profileKey()).substr(0, 1));
    EXPECT_EQ(33u, Text(pc->profileKey()).size());
    EXPECT_TRUE(pc->osShortcutsEnabled());
    EXPECT_FALSE(mac->osShortcutsEnabled());
    EXPECT_TRUE(pc->languageSpecificKeyMappingsEnabled());
    EXPECT_FALSE(mac->languageSpecificKeyMappingsEnabled());
    EXPECT_EQ("GUI CONTROL>Ungrab", Rows(pc->applicationShortcuts()).substr(0, 18));
    EXPECT_FALSE(DUIMappingOf(pc->applicationShortcuts()->objectAtIndex(0))->isEditable());
    EXPECT_EQ(mac, preferences->defaultMacProfile());

    // A second start reads them back.
    ASSERT_TRUE(SettleRequests());
    NSRelease(preferences);
    prefs = std::make_unique<cui::Prefs>();
    cui::SetPrefs(prefs.get());
    Start();
    EXPECT_EQ("Mac Profile, Profile*", Names());
    EXPECT_EQ(24, Total(PC()));
}

struct ImportCase {
    const char *what;
    const char *file;
    const char *layout;
    const char *hostPreference;
    const char *keyRows;  // of the first PC profile, "" to skip
    const char *mouseRows;
    bool osAndKeyMappings;
};

class DUIProfileImportTest : public DUIProfilesTest,
                             public testing::WithParamInterface<ImportCase> {
protected:
    std::string InitialFile() override { return GetParam().file; }
    const char *Layout() override { return GetParam().layout; }
};

TEST_P(DUIProfileImportTest, OlderSettingsShapeTheFirstProfiles)
{
    const ImportCase &c = GetParam();
    if (c.hostPreference != nullptr) {
        Preference_SetFromString(c.hostPreference, TRUE);
    }
    Start();
    DUIKeyboardAndMouseProfile *pc = PC();
    ASSERT_NE(nullptr, pc);
    std::string rows = Rows(pc->keyMappings());
    EXPECT_EQ(c.keyRows, rows.substr(0, 16) + " ... " + rows.substr(rows.rfind(", ") + 2));
    EXPECT_EQ(c.mouseRows, Rows(pc->mouseShortcuts()));
    EXPECT_EQ(c.osAndKeyMappings, pc->osShortcutsEnabled());
    EXPECT_EQ(c.osAndKeyMappings, pc->keyMappingsEnabled());
    if (c.hostPreference != nullptr) {
        Preference_SetFromString("mks.keyboard.swapAlt=FALSE", TRUE);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Imports, DUIProfileImportTest,
    testing::Values(ImportCase{"none", "", kCarbonUSLayoutID, nullptr,
                               "GUI>GUI, ALT>ALT ... -0x11c>0x138",
                               "Mouse1 CONTROL>Mouse2, Mouse1 GUI>Mouse3", true},
                    ImportCase{"swapAlt", "", kCarbonUSLayoutID, "mks.keyboard.swapAlt=TRUE",
                               "GUI>ALT, ALT>GUI ... -0x11c>0x138",
                               "Mouse1 CONTROL>Mouse2, Mouse1 GUI>Mouse3", true},
                    ImportCase{"partialGrab", "pref.partialGrabEnabled = \"FALSE\"\n",
                               kCarbonUSLayoutID, nullptr, "GUI>GUI, ALT>ALT ... -0x11c>0x138",
                               "Mouse1 CONTROL>Mouse2, Mouse1 GUI>Mouse3", false},
                    ImportCase{"clicks", "pref.mapControlAndGUIClickEnabled = \"FALSE\"\n",
                               kCarbonUSLayoutID, nullptr, "GUI>GUI, ALT>ALT ... -0x11c>0x138",
                               "-Mouse1 CONTROL>Mouse2, -Mouse1 GUI>Mouse3", true},
                    ImportCase{"iso", "", carbonTest::kGermanLayoutID, nullptr,
                               "GUI>GUI, ALT>ALT ... 0x11c>0x138",
                               "Mouse1 CONTROL>Mouse2, Mouse1 GUI>Mouse3", true},
                    ImportCase{"iso off", "pref.mapISONumpadEnterToAltGrEnabled = \"FALSE\"\n",
                               carbonTest::kGermanLayoutID, nullptr,
                               "GUI>GUI, ALT>ALT ... -0x11c>0x138",
                               "Mouse1 CONTROL>Mouse2, Mouse1 GUI>Mouse3", true}),
    [](const testing::TestParamInfo<ImportCase> &info) {
        std::string name = info.param.what;
        for (char &ch : name) {
            ch = isalnum((unsigned char)ch) ? ch : '_';
        }
        return name;
    });

TEST_F(DUIProfilesTest, RemovingTheDefaultLeavesAnotherOrNone)
{
    Start();
    DUIKeyboardAndMouseProfile *first = PC();
    DUIKeyboardAndMouseProfile *second = preferences->profileByAddingNewProfile();
    EXPECT_EQ("Mac Profile, Profile*, Profile 2", Names());
    preferences->removeProfile(first);
    EXPECT_EQ("Mac Profile, Profile 2*", Names());
    EXPECT_EQ(second, preferences->profileForVM(nullptr));
    preferences->removeProfile(second);
    EXPECT_EQ("Mac Profile", Names());
    EXPECT_EQ(nullptr, preferences->defaultProfile());
    EXPECT_EQ(nullptr, preferences->profileForVM(nullptr));
    preferences->removeProfile(nullptr);
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(1u, prefs->GetKeyboardAndMouseProfileNames().size());
}

TEST_F(DUIProfilesTest, DuplicatesTakeTheNextFreeNameAndKeepTheirKind)
{
    Start();
    DUIKeyboardAndMouseProfile *mac = preferences->profileForKey(S("macProfile"));
    mac->setOSShortcutsEnabled(true);
    mac->setLanguageSpecificKeyMappingsSelectedLanguage(S("com.apple.keylayout.German"));
    DUIKeyboardAndMouseProfile *copy = preferences->duplicateProfile(mac);
    EXPECT_EQ("Profile 2", Text(copy->profileName()));
    EXPECT_TRUE(copy->isMacProfile());
    EXPECT_EQ("macProfile ", Text(copy->profileKey()).substr(0, 11));
    EXPECT_TRUE(copy->osShortcutsEnabled());
    EXPECT_EQ("", Text(copy->languageSpecificKeyMappingsSelectedLanguage()));
    EXPECT_EQ(Rows(mac->applicationShortcuts()), Rows(copy->applicationShortcuts()));
    EXPECT_EQ(mac->maxMappingKey(), copy->maxMappingKey());
    PC()->setProfileName(S("Mine"));
    DUIKeyboardAndMouseProfile *again = preferences->duplicateProfile(copy);
    EXPECT_EQ("Profile", Text(again->profileName()));
    EXPECT_EQ("Mac Profile, Mine*, Profile, Profile 2", Names());
}

TEST_F(DUIProfilesTest, TwoRestoresBeforeTheWriteActAsOne)
{
    Start();
    DUIKeyboardAndMouseProfile *pc = PC();
    pc->removeKeyMapping(
        static_cast<DUIKeyboardAndMouseMapping *>(pc->keyMappings()->objectAtIndex(0)));
    pc->mappingByAddingNewKeyMapping(
        DUIKeyboardAndMouseMappingInfo::infoWithMappingString(S("GUI Y"), true),
        DUIKeyboardAndMouseMappingInfo::infoWithMappingString(S("CONTROL Y"), false), true);
    EXPECT_EQ(24, pc->maxMappingKey());
    EXPECT_EQ(12, pc->keyMappings()->count());
    pc->keyMappingsRestoreDefaults();
    pc->keyMappingsRestoreDefaults();
    EXPECT_EQ(12, pc->keyMappings()->count());
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(12, pc->keyMappings()->count());
    EXPECT_EQ(25,
              DUIMappingOf(pc->keyMappings()->objectAtIndex(0)) == nullptr
                  ? -1
                  : static_cast<DUIKeyboardAndMouseMapping *>(pc->keyMappings()->objectAtIndex(0))
                        ->mappingKey()
                        ->intValue());
    EXPECT_EQ("GUI>GUI", Rows(pc->keyMappings()).substr(0, 7));
    EXPECT_EQ(36, pc->maxMappingKey());
    // Once written, another restore goes through.
    pc->mouseShortcutsRestoreDefaults();
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(38, pc->maxMappingKey());
    EXPECT_EQ(24, Total(pc));
    cui::Prefs reread;
    reread.LoadKeyboardAndMouseProfiles();
    EXPECT_EQ(
        24u,
        reread.GetKeyboardAndMouseMappings(utf::string(Text(pc->profileKey()).c_str())).size());
}

}  // namespace
