// Computed preference values and conversions, on values placed in the tree.
#include "cuiPrefsFixture.h"
#include "logCapture.h"

namespace {

using Mods = cui::Prefs::HotKeyModifiers;

TEST(CuiPrefsConversionTest, HotKeyTextsAndMatches)
{
    struct Case {
        Mods mods;
        const char *text;
    } texts[] = {
        {{0, -1, 0, -1}, ""},
        {{1, 1, 1, 1}, "Shift-Control-Option-\xE2\x8C\x98"},
        {{1, 0, 0, 1}, "Control-\xE2\x8C\x98"},
    };
    for (const Case &c : texts) {
        EXPECT_STREQ(c.text, cui::Prefs::HotKeyModifiersToString(c.mods).c_str());
    }
    EXPECT_TRUE(cui::Prefs::HotKeyModifiersMatch({1, -1, 0, 1}, {1, 1, 0, -1}));
    EXPECT_FALSE(cui::Prefs::HotKeyModifiersMatch({1, 0, 0, 1}, {1, 1, 0, 1}));
    for (unsigned mask = 0; mask < 16; mask++) {
        EXPECT_EQ(mask, cui::Prefs::HotKeyModifiersToMask(cui::Prefs::MaskToHotKeyModifiers(mask)));
    }
}

TEST(CuiPrefsConversionTest, ObjectTypesAndColumns)
{
    const char *types[] = {"home", "vm", "team", "mvmt", "hotfix", "ats"};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(i, cui::Prefs::StringToObjectType(types[i]));
        EXPECT_STREQ(types[i], cui::Prefs::ObjectTypeToString(i).c_str());
    }
    EXPECT_EQ(cui::Prefs::VM, cui::Prefs::StringToObjectType("lockedVM"));
    EXPECT_EQ(13, cui::Prefs::StringToInstanceColumn("custom1"));
    EXPECT_EQ(0, cui::Prefs::StringToInstanceColumn("nothing"));
    EXPECT_STREQ("", cui::Prefs::InstanceColumnToString(4).c_str());
    EXPECT_STREQ("guestMAC", cui::Prefs::InstanceColumnToString(10).c_str());
}

class CuiPrefsComputedTest : public CuiPrefsTest {
protected:
    void Put(const std::string &key, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, SetNode("/user/prefState/" + key, value)) << key;
    }
};

TEST_F(CuiPrefsComputedTest, TheLaunchMenuHotkey)
{
    struct Case {
        const char *stored;
        unsigned key;
        Mods mods;
        bool flag;
    } cases[] = {
        {"", 85, {1, 0, 1, 0}, false},
        {"0,0,1", 85, {1, 0, 1, 0}, true},
        {"abc", 85, {1, 0, 1, 0}, false},
        {"70000,8,0", 85, {0, 0, 0, 1}, false},
        {"65,4,0", 65, {0, 1, 0, 0}, false},
        {"0x41,6,2", 65, {0, 1, 1, 0}, true},
        {"99999999999999,1,0", 85, {1, 0, 0, 0}, false},
    };
    for (const Case &c : cases) {
        Put("val/vmui/seamworkHelperLaunchMenuHotkey", c.stored);
        unsigned key = 0;
        Mods mods{};
        bool flag = false;
        prefs->GetSeamworkHelperLaunchMenuHotkey(key, mods, flag);
        EXPECT_EQ(c.key, key) << c.stored;
        EXPECT_EQ(c.mods.ctrl, mods.ctrl) << c.stored;
        EXPECT_EQ(c.mods.alt, mods.alt) << c.stored;
        EXPECT_EQ(c.mods.shift, mods.shift) << c.stored;
        EXPECT_EQ(c.mods.gui, mods.gui) << c.stored;
        EXPECT_EQ(c.flag, flag) << c.stored;
    }
}

TEST_F(CuiPrefsComputedTest, TheDefaultHardwareVersionIsKeptInRange)
{
    struct Case {
        const char *stored;
        int expected;
        size_t logLines;
    } cases[] = {{"2", 7, 1}, {"8", 7, 1}, {"3", 3, 0}, {"7", 7, 0}, {"-4", 7, 1}};
    for (const Case &c : cases) {
        Put("val/vmui/defaultVirtualHW/version", c.stored);
        ombrix::test::LogCapture log;
        EXPECT_EQ(c.expected, prefs->GetDefaultHWVersion()) << c.stored;
        EXPECT_EQ(c.logLines, log.count("Invalid HW version")) << c.stored;
    }
}

TEST_F(CuiPrefsComputedTest, FullScreenFitFollowsTheNaming)
{
    struct Case {
        const char *mode;
        const char *v5;
        int expected;
    } cases[] = {
        {"stretchGuestToHost", "0", 1},
        {"stretchGuestToHost", "1", 3},
        {"fitHostToGuest", "0", 1},
        {"fitHostToGuest", "1", 3},
        {"none", "1", 2},
        {"fitGuestToHost", "1", 0},
    };
    for (const Case &c : cases) {
        Put("val/vmui/autoFitFullScreen", c.mode);
        Put("val/vmui/fullScreenV5", c.v5);
        EXPECT_EQ(c.expected, prefs->GetAutoFitFullScreen()) << c.mode << " " << c.v5;
    }
}

TEST_F(CuiPrefsComputedTest, UpdateStatusTexts)
{
    struct Case {
        const char *available;
        const char *failCount;
        const char *text;
    } cases[] = {
        {"1", "3", "Updates are available"},
        {"0", "0", "No updates were available"},
        {"0", "2", "Unable to contact the update web server."},
    };
    for (const Case &c : cases) {
        Put("val/vmui/webUpdate/updatesAvailable", c.available);
        Put("val/vmui/webUpdate/failCount", c.failCount);
        EXPECT_EQ(0u, std::string(prefs->GetWebUpdateStatusText().c_str()).find(c.text)) << c.text;
    }
}

TEST_F(CuiPrefsComputedTest, ListLookupsAndPositions)
{
    EXPECT_TRUE(prefs->GetUSBDeviceShowInStatusbar(0xabcULL));
    EXPECT_EQ(0u, prefs->GetUSBDeviceIconID(0xabcULL));
    Put("val/vmui/usbDev/#abc/showInStatusbar", "0");
    Put("val/vmui/usbDev/#abc/iconID", "4");
    EXPECT_FALSE(prefs->GetUSBDeviceShowInStatusbar(0xabcULL));
    EXPECT_EQ(4u, prefs->GetUSBDeviceIconID(0xabcULL));

    cui::Prefs::SharedFolder folder{"/vms/a.rux", "share", "/home/share"};
    Put("val/vmui/sharedFolder/item/#0/vmPath", "/vms/a.rux");
    Put("val/vmui/sharedFolder/item/#0/guestName", "share");
    Put("val/vmui/sharedFolder/item/#0/hostPath", "/home/share");
    Put("val/vmui/sharedFolder/item/#0/enabled", "1");
    EXPECT_FALSE(prefs->HasSharedFolder(folder));  // maxNum 0
    Put("val/vmui/sharedFolder/maxNum", "1");
    EXPECT_TRUE(prefs->HasSharedFolder(folder));
    EXPECT_TRUE(prefs->GetSharedFolderEnabled(folder));

    int left = 1, top = 1, width = 1;
    EXPECT_FALSE(prefs->GetReplayControlPosition(left, top, width));
    EXPECT_EQ(0, left + top + width);
    Put("val/vmui/recordControl/top", "12");
    EXPECT_TRUE(prefs->GetRecordControlPosition(left, top));
    EXPECT_EQ(12, top);
    Put("val/vmui/defaultVirtualHW/productCompatibility", "tarn");
    EXPECT_FALSE(prefs->IsDefaultProductCompatibilityHosted());
}

}  // namespace
