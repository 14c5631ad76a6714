// Keyboard-and-mouse profiles over the preferences of the host services: the first start, the
// import of older settings, removing, duplicating, restoring defaults and the layout tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../../../platform/carbon/tests/keyboardLayoutFixtures.h"
#include "../../cui/tests/cuiPrefsFixture.h"
#include "cuiGlobal.h"
#include "duiHostMgr.h"
#include "duiKeyboardAndMouseProfiles.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "nsTextOrNil.h"
#include "preference.h"
#include "quartzEventSource.h"
#include "testSupport.h"

using ns::String;
using ombrix::test::TextOrNil;

namespace {

// "host>guest" of each mapping, with "-" before a disabled one.
std::string Rows(NSArray *mappings)
{
    std::string rows;
    for (CFIndex i = 0; mappings != nullptr && i < mappings->count(); i++) {
        duiProtocol::DUIKeyboardAndMouseMapping *m = DUIMappingOf(mappings->objectAtIndex(i));
        rows += std::string(rows.empty() ? "" : ", ") + (m->enabled() ? "" : "-") +
                TextOrNil(m->hostMappingInfo()->mappingString()) + ">" +
                TextOrNil(m->guestMappingInfo()->mappingString());
    }
    return rows;
}

int Total(DUIKeyboardAndMouseProfile *p)
{
    return (int)(p->keyMappings()->count() + p->mouseShortcuts()->count() +
                 p->applicationShortcuts()->count());
}

class DuiNoteCounter : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiProfilesTestNoteCounter", &NSObject::Class(),
                                      {{"note:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<DuiNoteCounter *>(self)->count++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    explicit DuiNoteCounter(const char *name)
    {
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("note:"), name,
                                                           nullptr);
    }
    ~DuiNoteCounter() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    int count = 0;
};

class DUIProfilesTest : public CuiPrefsTest {
protected:
    void SetUp() override
    {
        carbonTest::SelectLayout(Layout());
        CuiPrefsTest::SetUp();
        Preference_IDontWantPoll();
        Preference_Init();
        Preference_SetFromString(("libdir=" + libDir.path()).c_str(), TRUE);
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
        Preference_Exit();
        CuiPrefsTest::TearDown();
    }
    virtual const char *Layout() { return kCarbonUSLayoutID; }
    // The profiles of a first start are stored before anything changes them.
    DUIKeyboardAndMousePreferences *Start()
    {
        preferences = (new DUIKeyboardAndMousePreferences)->init();
        EXPECT_TRUE(SettleRequests());
        return preferences;
    }
    // Names of the profiles in their order, with "*" after the default.
    std::string Names()
    {
        std::string names;
        for (CFIndex i = 0; i < preferences->profiles()->count(); i++) {
            auto *p = static_cast<DUIKeyboardAndMouseProfile *>(
                preferences->profiles()->objectAtIndex(i));
            names += std::string(names.empty() ? "" : ", ") + TextOrNil(p->profileName()) +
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

    ombrix::test::TempDir libDir;
    NSAutoreleasePool pool;
    DUIHostMgr *hostMgr = nullptr;
    DUIKeyboardAndMousePreferences *preferences = nullptr;
};

TEST_F(DUIProfilesTest, FirstStartMakesAPCProfileAndTheMacProfile)
{
    Start();
    EXPECT_EQ("Mac Profile, Profile*", Names());
    DUIKeyboardAndMouseProfile *pc = PC();
    DUIKeyboardAndMouseProfile *mac = preferences->profileForKey(String("macProfile"));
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
    EXPECT_EQ(" ", TextOrNil(pc->profileKey()).substr(0, 1));
    EXPECT_EQ(37u, TextOrNil(pc->profileKey()).size());
    EXPECT_TRUE(pc->osShortcutsEnabled());
    EXPECT_FALSE(mac->osShortcutsEnabled());
    EXPECT_TRUE(pc->languageSpecificKeyMappingsEnabled());
    EXPECT_FALSE(mac->languageSpecificKeyMappingsEnabled());
    EXPECT_EQ("CONTROL GUI>Ungrab", Rows(pc->applicationShortcuts()).substr(0, 18));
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
    ASSERT_TRUE(SettleRequests());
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
    DUIKeyboardAndMouseProfile *mac = preferences->profileForKey(String("macProfile"));
    mac->setOSShortcutsEnabled(true);
    mac->setLanguageSpecificKeyMappingsSelectedLanguage(String("com.apple.keylayout.German"));
    ASSERT_TRUE(SettleRequests());
    DUIKeyboardAndMouseProfile *copy = preferences->duplicateProfile(mac);
    EXPECT_EQ("Profile 2", TextOrNil(copy->profileName()));
    EXPECT_TRUE(copy->isMacProfile());
    EXPECT_EQ("macProfile ", TextOrNil(copy->profileKey()).substr(0, 11));
    EXPECT_TRUE(copy->osShortcutsEnabled());
    EXPECT_EQ("", TextOrNil(copy->languageSpecificKeyMappingsSelectedLanguage()));
    EXPECT_EQ(Rows(mac->applicationShortcuts()), Rows(copy->applicationShortcuts()));
    EXPECT_EQ(mac->maxMappingKey(), copy->maxMappingKey());
    PC()->setProfileName(String("Mine"));
    DUIKeyboardAndMouseProfile *again = preferences->duplicateProfile(copy);
    EXPECT_EQ("Profile", TextOrNil(again->profileName()));
    EXPECT_EQ("Mac Profile, Mine*, Profile, Profile 2", Names());
}

TEST_F(DUIProfilesTest, TwoRestoresBeforeTheWriteActAsOne)
{
    Start();
    DUIKeyboardAndMouseProfile *pc = PC();
    pc->removeKeyMapping(
        static_cast<DUIKeyboardAndMouseMapping *>(pc->keyMappings()->objectAtIndex(0)));
    ASSERT_TRUE(SettleRequests());
    pc->mappingByAddingNewKeyMapping(
        DUIKeyboardAndMouseMappingInfo::infoWithMappingString(String("GUI Y"), true),
        DUIKeyboardAndMouseMappingInfo::infoWithMappingString(String("CONTROL Y"), false), true);
    EXPECT_EQ(24, pc->maxMappingKey());
    EXPECT_EQ(12, pc->keyMappings()->count());
    ASSERT_TRUE(SettleRequests());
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
    EXPECT_EQ(24u,
              reread.GetKeyboardAndMouseMappings(utf::string(TextOrNil(pc->profileKey()).c_str()))
                  .size());
}

// Restoring the application shortcuts brings back the ten defaults of the profile's kind:
// on a Mac profile the last six are off, elsewhere only Settings.
TEST_F(DUIProfilesTest, RestoredApplicationShortcutsFollowTheProfileKind)
{
    const struct {
        bool mac;
        const char *rows;
        int disabled;
    } cases[] = {
        {true,
         "CONTROL GUI>Ungrab, CONTROL GUI 0x1c>Fullscreen, CONTROL GUI U>Seamwork, "
         "CONTROL GUI S>SingleWindow, -GUI 0x29>CycleWindow, -SHIFT GUI 0x29>CycleWindowReverse, "
         "-GUI H>HideApplication, -ALT GUI H>HideOtherApplications, -GUI Q>Quit, "
         "-GUI E>Settings",
         6},
        {false,
         "CONTROL GUI>Ungrab, CONTROL GUI 0x1c>Fullscreen, CONTROL GUI U>Seamwork, "
         "CONTROL GUI S>SingleWindow, GUI 0x29>CycleWindow, SHIFT GUI 0x29>CycleWindowReverse, "
         "GUI H>HideApplication, ALT GUI H>HideOtherApplications, GUI Q>Quit, -GUI E>Settings",
         1},
    };
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mac ? "Mac profile" : "other profile");
        DUIKeyboardAndMouseProfile *profile =
            c.mac ? preferences->profileForKey(String("macProfile")) : PC();
        ASSERT_NE(nullptr, profile);
        // Flip every shortcut first, so that the restore has to set each flag.
        NSArray *shortcuts = profile->applicationShortcuts();
        for (CFIndex i = 0; i < shortcuts->count(); i++) {
            duiProtocol::DUIKeyboardAndMouseMapping *m = DUIMappingOf(shortcuts->objectAtIndex(i));
            m->setEnabled(!m->enabled());
        }
        ASSERT_TRUE(SettleRequests());
        const int before = profile->maxMappingKey();
        profile->applicationShortcutsRestoreDefaults();
        ASSERT_TRUE(SettleRequests());
        EXPECT_EQ(c.rows, Rows(profile->applicationShortcuts()));
        int disabled = 0;
        shortcuts = profile->applicationShortcuts();
        for (CFIndex i = 0; i < shortcuts->count(); i++) {
            disabled += DUIMappingOf(shortcuts->objectAtIndex(i))->enabled() ? 0 : 1;
        }
        EXPECT_EQ(c.disabled, disabled);
        EXPECT_EQ(before + 10, profile->maxMappingKey());
    }
}

TEST_F(DUIProfilesTest, LayoutTablesOfTheSelectedOrCurrentLayout)
{
    std::string shipped =
        DUI_RESOURCE_DIR "/languageSpecificMacToWinKeymap/com.apple.keylayout.German.csv";
    std::string folder = "languageSpecificMacToWinKeymap/";
    ASSERT_FALSE(ombrix::test::ReadFile(shipped).empty());
    libDir.write(folder + "com.apple.keylayout.German.csv", ombrix::test::ReadFile(shipped));
    libDir.write(folder + "com.apple.keylayout.French.csv", "h\nx,ALT,0x1f,ALT-GR,0x27\n");
    libDir.write("outside.csv", "h\nx,GUI,0x04,GUI,0x04\n");
    Start();
    DUIKeyboardAndMouseProfile *pc = PC();
    EXPECT_EQ("(nil)",
              TextOrNil(DUIKeyboardAndMouseLocalizedMappings::languageForCurrentKeyboardLayout()));
    EXPECT_EQ(nullptr, pc->languageSpecificKeyMappings());  // US has no file
    const struct {
        const char *selected;
        const char *layout;
        const char *first;  // host>guest of the first table row
        size_t rows;
    } cases[] = {
        {"com.apple.keylayout.French", kCarbonUSLayoutID, "ALT 0x3>0x138 0xb", 1},
        {"", carbonTest::kGermanLayoutID, "ALT 0x26>0x138 0x10", 9},
        {"../outside", kCarbonUSLayoutID, nullptr, 0},
        {"com.apple.keylayout.German", kCarbonUSLayoutID, "ALT 0x26>0x138 0x10", 9},
    };
    for (const auto &c : cases) {
        carbonTest::SelectLayout(c.layout);
        pc->setLanguageSpecificKeyMappingsSelectedLanguage(String(c.selected));
        NSArray *tables = pc->languageSpecificKeyMappings();
        if (c.first == nullptr) {
            EXPECT_EQ(nullptr, tables) << c.selected;
            continue;
        }
        ASSERT_NE(nullptr, tables) << c.selected;
        EXPECT_EQ(c.rows, (size_t)tables->count()) << c.selected;
        EXPECT_EQ(c.first, Rows(tables).substr(0, strlen(c.first))) << c.selected;
        EXPECT_EQ(tables, pc->languageSpecificKeyMappings()) << "cached";
    }
    pc->setLanguageSpecificKeyMappingsEnabled(false);
    EXPECT_EQ(nullptr, pc->languageSpecificKeyMappings());
    EXPECT_EQ(nullptr,
              preferences->profileForKey(String("macProfile"))->languageSpecificKeyMappings());
    EXPECT_EQ("German", TextOrNil(DUIKeyboardAndMouseLocalizedMappings::displayNameForLanguage(
                            String("com.apple.keylayout.German"))));
    EXPECT_EQ("(nil)",
              TextOrNil(DUIKeyboardAndMouseLocalizedMappings::displayNameForLanguage(String("x"))));
}

TEST_F(DUIProfilesTest, AnInputSourceChangeIsAnnounced)
{
    // Profiles that other preferences of the process hold (the shared ones, say) announce the
    // change too.
    DuiNoteCounter others(DUIKeyboardAndMouseProfileChangedNotificaiton);
    ASSERT_TRUE(QuartzInputMenu_SelectKeyboardLayout(carbonTest::kGermanLayoutID));
    const int othersNotes = others.count;
    Start();
    DuiNoteCounter notes(DUIKeyboardAndMouseProfileChangedNotificaiton);
    ASSERT_TRUE(QuartzInputMenu_SelectKeyboardLayout(kCarbonUSLayoutID));
    EXPECT_EQ(othersNotes + 2, notes.count);  // one per profile
}

}  // namespace
