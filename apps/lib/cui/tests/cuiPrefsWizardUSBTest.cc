// New-VM assistant and USB device setters over the host services.
#include "cuiGlobal.h"
#include "cuiPrefsSetterTable.h"

namespace {

using P = cui::Prefs;

TEST_F(CuiPrefsSetterTest, WizardSettersReachTheFile)
{
    const PrefsSetterCase cases[] = {
        {PREFS_CALL(SetVMWizardMode, 1), {"vmWizard.mode = \"custom\""}, {}},
        {PREFS_CALL(SetVMWizardInstallMediaType, 1), {"vmWizard.installMediaType = \"iso\""}, {}},
        {PREFS_CALL(SetVMWizardInstallMediaType, 2), {"vmWizard.installMediaType = \"later\""}, {}},
        {PREFS_CALL(SetVMWizardGuestKey, "ubuntu-64"), {"vmWizard.guestKey = \"ubuntu-64\""}, {}},
        {PREFS_CALL(SetVMWizardLastPowerOnValue, false),
         {"vmWizard.lastPowerOnValue = \"FALSE\""},
         {}},
    };
    for (const PrefsSetterCase &c : cases) {
        Check(c);
    }
}

TEST_F(CuiPrefsTest, WizardDefaultsOnAFreshTreeMakeNoRequest)
{
    prefs->SetVMWizardMode(0);
    prefs->SetVMWizardInstallMediaType(0);
    prefs->SetVMWizardLastPowerOnValue(true);
    prefs->SetVMWizardGuestKey("winXPPro");
    EXPECT_TRUE(Idle());
    prefs->SetVMWizardGuestKey("winxppro");  // compared exactly
    EXPECT_FALSE(Idle());
    ASSERT_TRUE(SettleRequests());
}

struct USBCase {
    uint64 id;
    const char *element;
    const char *deviceID;
};

TEST_F(CuiPrefsTest, AUSBDeviceIsNamedByItsHexIDAndStoresItSigned)
{
    const USBCase cases[] = {
        {0x1A2B, "#1a2b", "6699"},
        {0x8000000000000001ull, "#8000000000000001", "-9223372036854775807"},
    };
    int changes = 0;
    prefs->usbDevicesChanged.connect([&changes] { changes++; });
    for (const USBCase &c : cases) {
        const std::string element = std::string("/user/prefState/val/vmui/usbDev/") + c.element;
        for (int round = 0; round < 2; round++) {  // the same value again still sends
            changes = 0;
            prefs->SetUSBDeviceShowInStatusbar(c.id, false);
            EXPECT_EQ(0, changes) << c.element;
            EXPECT_FALSE(Idle()) << c.element;
            ASSERT_TRUE(RunUntil([&] { return changes == 1; })) << c.element;
            EXPECT_EQ(c.deviceID, Get(element + "/deviceID")) << c.element;
            EXPECT_EQ("0", Get(element + "/showInStatusbar")) << c.element;
            ASSERT_TRUE(SettleRequests());
        }
        EXPECT_FALSE(prefs->GetUSBDeviceShowInStatusbar(c.id));
        prefs->SetUSBDeviceIconID(c.id, 4);
        ASSERT_TRUE(RunUntil([&] { return changes == 2; })) << c.element;
        EXPECT_EQ(4u, prefs->GetUSBDeviceIconID(c.id));
    }
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ("6699", PrefsFileValue(PrefsFile(), "pref.usbDev0.deviceID"));
    EXPECT_EQ("4", PrefsFileValue(PrefsFile(), "pref.usbDev0.iconID"));
    EXPECT_EQ("FALSE", PrefsFileValue(PrefsFile(), "pref.usbDev0.showInStatusbar"));
    EXPECT_EQ("-9223372036854775807", PrefsFileValue(PrefsFile(), "pref.usbDev1.deviceID"));
}

TEST_F(CuiPrefsTest, ToggleOfADeviceWithoutElementStoresFalseAndReadingCreatesNothing)
{
    const uint64 id = 0x77;
    EXPECT_EQ(0u, prefs->GetUSBDeviceIconID(id));
    EXPECT_TRUE(prefs->GetUSBDeviceShowInStatusbar(id));
    dudo::Ctx own = cui::NewCtx();
    EXPECT_FALSE(own["/user/prefState/val/vmui/usbDev/#77/"].IsSet());
    prefs->ToggleUSBDeviceShowInStatusbar(id);
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ("0", Get("/user/prefState/val/vmui/usbDev/#77/showInStatusbar"));
    prefs->ToggleUSBDeviceShowInStatusbar(id);
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ("1", Get("/user/prefState/val/vmui/usbDev/#77/showInStatusbar"));
}

// The second request of a turn waits for the first and is issued again: the signal follows
// the request that was carried out, once.
TEST_F(CuiPrefsTest, AWaitingUSBRequestSignalsOnceItIsDone)
{
    int changes = 0;
    prefs->usbDevicesChanged.connect([&changes] { changes++; });
    prefs->SetGrabOnKeyPress(true);
    prefs->SetUSBDeviceIconID(0x5, 9);
    ASSERT_TRUE(SettleRequests());
    ASSERT_TRUE(RunUntil([&] { return changes == 1; }));
    AwaitLoopPasses(10);
    EXPECT_EQ(1, changes);
    EXPECT_EQ(9u, prefs->GetUSBDeviceIconID(0x5));
}

}  // namespace
