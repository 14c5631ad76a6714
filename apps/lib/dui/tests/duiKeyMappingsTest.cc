// Mapping strings parsed and written back, stored mappings over the preferences model of the
// host services, and the mapping tables of layout files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../platform/carbon/tests/keyboardLayoutFixtures.h"
#include "../../cui/tests/cuiPrefsFixture.h"
#include "cuiGlobal.h"
#include "duiKeyMappings.h"
#include "foundationText.h"
#include "logCapture.h"
#include "testSupport.h"

using ns::String;

using ombrix::test::LogCapture;

namespace {

std::string Written(const char *text, bool host = true)
{
    DUIKeyboardAndMouseMappingInfo *info = DUIKeyboardAndMouseMappingInfo::infoWithMappingString(
        text != nullptr ? String(text) : nullptr, host);
    return info != nullptr ? info->mappingString()->UTF8String() : "<nil>";
}

std::string Scancodes(DUIKeyboardAndMouseMappingInfo *info)
{
    std::string text;
    for (CFIndex i = 0; info != nullptr && i < info->scancodes()->count(); i++) {
        text += (i > 0 ? "," : "") + info->scancodes()->objectAtIndex(i)->description();
    }
    return text;
}

class DUIMappingStringTest : public testing::Test {
protected:
    NSAutoreleasePool pool;
};

TEST_F(DUIMappingStringTest, ParsedAndWrittenBack)
{
    const struct {
        const char *text;
        const char *written;
    } cases[] = {
        {"Mouse1 Control", "Mouse1 CONTROL"},
        {"GUI CONTROL 0x01c", "CONTROL GUI 0x1c"},
        {"gui control u", "CONTROL GUI u"},
        {"GUI 0x06", "GUI 0x6"},
        {"GUI 5", "<nil>"},
        {"GUI  Z", "<nil>"},
        {" GUI", "<nil>"},
        {"GUI ", "<nil>"},
        {"", "<nil>"},
        {"fullscreen", "fullscreen"},
        {"Quit GUI Q", "Quit GUI Q"},
        {"NoOp", "<nil>"},
        {"Mouse", "<nil>"},
        {"mouse-1", "<nil>"},
        {"mouse99999999999", "<nil>"},
        {"0x", "<nil>"},
        {"0x11c 0x138", "0x11c 0x138"},
        {"0xg", "<nil>"},
        {"a b", "b"},
        {"\u00fc", "\u00fc"},
        {"ALT ALT SHIFT", "ALT SHIFT"},
        {"ALTGR", "<nil>"},
        {"GUI\tZ", "<nil>"},
        {nullptr, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.written, Written(c.text)) << (c.text != nullptr ? c.text : "(nil)");
    }
}

TEST_F(DUIMappingStringTest, FieldsCopiesAndEquality)
{
    DUIKeyboardAndMouseMappingInfo *info =
        DUIKeyboardAndMouseMappingInfo::infoWithMappingString(String("gui control u"), false);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(DUI_MODIFIER_CONTROL | DUI_MODIFIER_GUI, info->modifierMask());
    EXPECT_EQ('u', info->character());
    EXPECT_FALSE(info->isHostMapping());
    auto *copy = static_cast<DUIKeyboardAndMouseMappingInfo *>(info->copyWithZone(nullptr));
    EXPECT_TRUE(copy->isEqual(info));
    EXPECT_NE(info->scancodes(), copy->scancodes());
    copy->scancodes()->addObject(NSNumber::numberWithInt(0x1c));
    EXPECT_FALSE(copy->isEqual(info));
    NSMutableArray *array = info->scancodes();
    info->setScancodes(copy->scancodes());
    EXPECT_EQ(array, info->scancodes());
    EXPECT_EQ("CONTROL GUI 0x1c u", std::string(info->mappingString()->UTF8String()));
    EXPECT_FALSE(info->isEqual(nullptr));
    EXPECT_NE(std::string::npos, info->description().find(" CONTROL GUI 0x1c u"));
    copy->release();

    DUIKeyboardAndMouseMappingInfo *command =
        DUIKeyboardAndMouseMappingInfo::infoWithMappingString(String("sEAMWORK"), false);
    EXPECT_EQ("sEAMWORK", command->applicationCommandID()->description());
}

// A token that is one of the eleven action names, in any case, makes the mapping's command,
// held as written; a token that only begins with one is no command.
TEST_F(DUIMappingStringTest, ActionNamesInAnyCaseAreCommandsAsWritten)
{
    const struct {
        const char *token;
        const char *command;  // null: the string is refused
    } cases[] = {
        {"seamwork", "seamwork"},
        {"SETTINGS", "SETTINGS"},
        {"cyclewindowreverse", "cyclewindowreverse"},
        {"hideotherapplications", "hideotherapplications"},
        {"seamworks", nullptr},
        {"cycle", nullptr},
    };
    for (const auto &c : cases) {
        DUIKeyboardAndMouseMappingInfo *info =
            DUIKeyboardAndMouseMappingInfo::infoWithMappingString(String(c.token), true);
        if (c.command == nullptr) {
            EXPECT_EQ(nullptr, info) << c.token;
            continue;
        }
        ASSERT_NE(nullptr, info) << c.token;
        ASSERT_NE(nullptr, info->applicationCommandID()) << c.token;
        EXPECT_EQ(c.command, info->applicationCommandID()->description()) << c.token;
        EXPECT_EQ(0, info->modifierMask()) << c.token;
        EXPECT_EQ(0, info->character()) << c.token;
        EXPECT_EQ(c.command, Written(c.token)) << c.token;
    }
}

class DUIStoredMappingTest : public CuiPrefsTest {
protected:
    std::string InitialFile() override
    {
        return "pref.keyboardAndMouse.maxProfiles = \"1\"\n"
               "pref.keyboardAndMouse.profile0.profileKey = \"p\"\n"
               "pref.keyboardAndMouse.profile0.profileName = \"P\"\n"
               "pref.keyboardAndMouse.profile0.maxMappings = \"3\"\n"
               "pref.keyboardAndMouse.profile0.mapping0.mappingKey = \"0\"\n"
               "pref.keyboardAndMouse.profile0.mapping0.enabled = \"TRUE\"\n"
               "pref.keyboardAndMouse.profile0.mapping0.fromHost = \"GUI CONTROL\"\n"
               "pref.keyboardAndMouse.profile0.mapping0.toGuest = \"Ungrab\"\n"
               "pref.keyboardAndMouse.profile0.mapping1.mappingKey = \"5\"\n"
               "pref.keyboardAndMouse.profile0.mapping1.enabled = \"TRUE\"\n"
               "pref.keyboardAndMouse.profile0.mapping1.fromHost = \"GUI 5\"\n"
               "pref.keyboardAndMouse.profile0.mapping1.toGuest = \"CONTROL Z\"\n"
               "pref.keyboardAndMouse.profile0.mapping2.mappingKey = \"3\"\n"
               "pref.keyboardAndMouse.profile0.mapping2.fromHost = \"GUI\"\n"
               "pref.keyboardAndMouse.profile0.mapping2.toGuest = \"GUI 7\"\n";
    }
    void SetUp() override
    {
        CuiPrefsTest::SetUp();
        cui::SetPrefs(prefs.get());
        prefs->LoadKeyboardAndMouseProfiles();
    }
    void TearDown() override
    {
        pool.drain();
        cui::SetPrefs(nullptr);
        CuiPrefsTest::TearDown();
    }
    DUIKeyboardAndMouseMapping *Existing(int key)
    {
        auto *m = (new DUIKeyboardAndMouseMapping)
                      ->initWithExistingMappingKey(NSNumber::numberWithInt(key), String("p"));
        if (m != nullptr) {
            m->autorelease();
        }
        return m;
    }
    NSAutoreleasePool pool;
};

TEST_F(DUIStoredMappingTest, ExistingMappingsReadTheStore)
{
    DUIKeyboardAndMouseMapping *ungrab = Existing(0);
    ASSERT_NE(nullptr, ungrab);
    EXPECT_TRUE(ungrab->enabled());
    EXPECT_EQ(DUIMappingTypeApplicationShortcut, ungrab->mappingType());
    EXPECT_FALSE(ungrab->isEditable());
    DUIKeyboardAndMouseMapping *badHost = Existing(5);
    ASSERT_NE(nullptr, badHost);
    EXPECT_EQ(nullptr, badHost->hostMappingInfo());
    EXPECT_EQ(DUIMappingTypeKey, badHost->mappingType());
    EXPECT_TRUE(badHost->isEditable());
    EXPECT_EQ(nullptr, Existing(3));  // the guest string is invalid
    EXPECT_EQ(nullptr, Existing(9));
    EXPECT_TRUE(Existing(0)->isEqual(ungrab));
    EXPECT_FALSE(badHost->isEqual(ungrab));
}

TEST_F(DUIStoredMappingTest, NewMappingsTakeTheNextKeyAndSettersWriteTheWholeMapping)
{
    auto *added =
        (new DUIKeyboardAndMouseMapping)
            ->initAsNewMapping(String("p"), String("Mouse1 GUI"), String("Mouse3"), false);
    EXPECT_EQ(6, added->mappingKey()->intValue());
    EXPECT_FALSE(added->enabled());
    EXPECT_EQ(DUIMappingTypeMouseShortcut, added->mappingType());
    // Each write finds the mapping the one before stored.
    ASSERT_TRUE(SettleRequests());
    added->setEnabled(true);
    ASSERT_TRUE(SettleRequests());
    added->setGuestMappingInfo(
        DUIKeyboardAndMouseMappingInfo::infoWithMappingString(String("mouse2"), false));
    EXPECT_TRUE(added->enabled());
    EXPECT_EQ("Mouse1 GUI", std::string(added->hostMappingInfo()->mappingString()->UTF8String()));
    EXPECT_EQ("Mouse2", std::string(added->guestMappingInfo()->mappingString()->UTF8String()));
    ASSERT_TRUE(SettleRequests());
    cui::Prefs reread;
    reread.LoadKeyboardAndMouseProfiles();
    utf::string text;
    ASSERT_TRUE(reread.GetKeyboardAndMouseMappingToGuest("p", 6, text));
    EXPECT_EQ("Mouse2", std::string(text.c_str()));
    bool enabled = false;
    ASSERT_TRUE(reread.FindKeyboardAndMouseMapping("p", 6, enabled));
    EXPECT_TRUE(enabled);
    added->release();

    auto *first = (new DUIKeyboardAndMouseMapping)
                      ->initAsNewMapping(String("fresh"), String("GUI"), String("GUI"), true);
    EXPECT_EQ(0, first->mappingKey()->intValue());
    first->release();
}

TEST_F(DUIStoredMappingTest, CachedMappingsAreFixed)
{
    auto *host = DUIKeyboardAndMouseMappingInfo::infoWithMappingString(String("GUI Z"), true);
    auto *guest =
        DUIKeyboardAndMouseMappingInfo::infoWithMappingString(String("Fullscreen"), false);
    auto *cached = (new DUICachedMapping)->initWithHostMappingInfo(host, guest);
    cached->setEnabled(false);
    EXPECT_TRUE(cached->enabled());
    EXPECT_FALSE(cached->isEditable());
    EXPECT_EQ(DUIMappingTypeApplicationShortcut, cached->mappingType());
    EXPECT_EQ(cached, DUIMappingOf(cached));
    cached->release();
}

class DUILayoutMappingsTest : public testing::Test {
protected:
    std::string Parse(const std::string &contents)
    {
        NSArray *entries = DUIKeyboardAndMouseLocalizedMappings::parseFileContents(contents);
        std::string text;
        for (CFIndex i = 0; i < entries->count(); i++) {
            auto *e = static_cast<NSDictionary *>(entries->objectAtIndex(i));
            text += "[" + e->objectForKey("fromModifierMask")->description() + " " +
                    e->objectForKey("fromKey")->description() + " " +
                    e->objectForKey("toModifierMask")->description() + " " +
                    e->objectForKey("toKey")->description() + "]";
        }
        return text;
    }
    NSAutoreleasePool pool;
};

TEST_F(DUILayoutMappingsTest, LinesOfALayoutFile)
{
    LogCapture log;
    const struct {
        const char *contents;
        const char *entries;
    } cases[] = {
        {"header\nx,ALT-GR,0x08,ALT-GR,0x08", "[16 8 16 8]"},
        {"x,ALT,0x08,ALT,0x08", ""},  // the header alone
        {"h\r\n x , alt  shift ,  1a , gui, 0X2C \r\n", "[5 26 8 44]"},
        {"h\n,,,,\na,b\nx,ALT,8,CONTROL,9,extra", ""},
        {"h\nx,ALT,,ALT,0x08", ""},
        {"h\nx,META,0x08,ALT,0x08", ""},
        {"h\nx,ALT,zz,ALT,0x08", ""},
        {"h\u2028x,,0,,0\u0085y,,1,,2", "[0 0 0 0][0 1 0 2]"},
        {"h\nx,,0x12junk,,0xffffffffff", "[0 18 0 4294967295]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.entries, Parse(c.contents)) << c.contents;
    }
    EXPECT_TRUE(
        log.contains("-[DUIKeyboardAndMouseLocalizedMappings parseValue:asKey:], error "
                     "parsing key code: \n"));
    EXPECT_TRUE(log.contains("parseValue:asModifierMask:], error parsing modifier mask: META\n"));
}

TEST_F(DUILayoutMappingsTest, AltGrBecomesRightAltBeforeTheKey)
{
    ombrix::test::TempDir dir;
    std::string path = dir.write("l.csv", "h\nx,ALT-GR,0x08,ALT-GR CONTROL,0x08\ny,GUI,0,,0x04\n");
    auto *tables = (new DUIKeyboardAndMouseLocalizedMappings)->initWithContentsOfFile(String(path));
    ASSERT_NE(nullptr, tables);
    NSArray *mappings = tables->convertToDUIMappings();
    ASSERT_EQ(2, mappings->count());
    duiProtocol::DUIKeyboardAndMouseMapping *first = DUIMappingOf(mappings->objectAtIndex(0));
    EXPECT_EQ(0, first->hostMappingInfo()->modifierMask());
    EXPECT_EQ("312,18", Scancodes(first->hostMappingInfo()));
    EXPECT_TRUE(first->hostMappingInfo()->isHostMapping());
    EXPECT_EQ(DUI_MODIFIER_CONTROL, first->guestMappingInfo()->modifierMask());
    EXPECT_EQ("312,18", Scancodes(first->guestMappingInfo()));
    EXPECT_FALSE(first->guestMappingInfo()->isHostMapping());
    duiProtocol::DUIKeyboardAndMouseMapping *second = DUIMappingOf(mappings->objectAtIndex(1));
    EXPECT_EQ("GUI", std::string(second->hostMappingInfo()->mappingString()->UTF8String()));
    EXPECT_EQ("0x1e", std::string(second->guestMappingInfo()->mappingString()->UTF8String()));
    tables->release();

    LogCapture log;
    EXPECT_EQ(nullptr, (new DUIKeyboardAndMouseLocalizedMappings)
                           ->initWithContentsOfFile(String(dir.file("missing.csv"))));
    EXPECT_TRUE(log.contains("error reading laungage specific keymappings from file :" +
                             dir.file("missing.csv") + " error: "));
}

}  // namespace
