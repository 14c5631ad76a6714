// The policy state of a VM over its DUDO tree: the caches and their signals, the snapshot
// permissions, the administrator override, the device offer and the enumeration texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base64.h"
#include "cuiDeviceMgr.h"
#include "cuiPolicyState.h"
#include "cuiTestDb.h"
#include "cuiTestOverrideKey.h"
#include "unicode.h"
#include "vmdeviceFloppy.h"
#include "vmdeviceNic.h"
#include "vmdeviceSerialPort.h"

namespace {

using cui::policy::PolicyState;

const std::string kVM = "/vm/#abc/";
const std::string kVal = kVM + "mvm/policyState/val/";
const std::string kPrefs = kVal + "policySet/runtimePreferences/";
const std::string kSnap = kVal + "policySet/snapshots/";
const std::string kOverride = kVal + "policySet/adminOverride/";
const std::string kKiosk = kVal + "policySet/kioskMode/";
const std::string kBlocked = kVM + "mvm/policyEffect/policyBlocked/";

class PolicyStateTest : public ::testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }

    void Put(const std::string &path, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, db.Set(path, value)) << path;
    }
    std::unique_ptr<PolicyState> Make()
    {
        auto state = std::make_unique<PolicyState>(db.root, utf::string(kVM.c_str()));
        Record(*state);
        return state;
    }
    void Record(PolicyState &s)
    {
        auto on = [this](sigc::signal<void> &signal, const char *name) {
            signal.connect([this, name] { signals.push_back(name); });
        };
        on(s.takeSnapshotAllowedChanged, "take");
        on(s.revertSnapshotAllowedChanged, "revert");
        on(s.revertToReimageAllowedChanged, "revertToReimage");
        on(s.takeReimageAllowedChanged, "takeReimage");
        on(s.adminOverrideEnabledChanged, "enabled");
        on(s.adminOverrideActiveChanged, "active");
        on(s.kioskModeChanged, "kiosk");
        on(s.keyboardFilterChanged, "filter");
        on(s.alwaysFullscreenChanged, "fullscreen");
        on(s.devicesChanged, "devices");
    }
    // Writes a node the state watches and turns the loop until n signals have arrived.
    void PutAndWait(const std::string &path, const std::string &value, size_t n)
    {
        Put(path, value);
        ASSERT_TRUE(db.RunUntil([&] { return signals.size() >= n; })) << path;
    }
    // A marker write after the others: its signal shows every earlier notification was seen.
    void Settle()
    {
        size_t n = signals.size();
        const char *next = fullscreen ? "0" : "1";
        fullscreen = !fullscreen;
        PutAndWait(kPrefs + "alwaysFullscreen", next, n + 1);
        signals.pop_back();
    }

    ombrix::test::CuiTestDb db;
    std::vector<std::string> signals;
    bool fullscreen = false;
};

TEST_F(PolicyStateTest, PoliciesPublishedBeforeOpeningApplyAtOnceWithoutSignals)
{
    Put(kKiosk + "enabled", "1");
    Put(kKiosk + "hotkey", "ctrl+alt+k");
    Put(kPrefs + "useKeyboardFilter", "1");
    Put(kPrefs + "useKeyboardFilter/action", "abort");
    Put(kPrefs + "alwaysFullscreen", "1");
    auto state = Make();
    EXPECT_TRUE(state->IsKioskModeEnabled());
    EXPECT_EQ("ctrl+alt+k", std::string(state->GetKioskHotkey().c_str()));
    EXPECT_TRUE(state->UsesKeyboardFilter());
    EXPECT_EQ(cui::policy::KEYBOARD_FILTER_ACTION_ABORT, state->GetKeyboardFilterAction());
    EXPECT_TRUE(state->IsAlwaysFullscreen());
    EXPECT_TRUE(signals.empty());
}

TEST_F(PolicyStateTest, BlockingEmitsTheFourPermissionsInOrder)
{
    for (const char *node :
         {"allowTake", "allowRevert", "allowTakeReimage", "allowRevertToReimage"}) {
        Put(kSnap + node, "1");
    }
    auto state = Make();
    EXPECT_TRUE(state->IsTakeSnapshotAllowed());
    PutAndWait(kBlocked, "1", 4);
    EXPECT_EQ((std::vector<std::string>{"take", "revert", "revertToReimage", "takeReimage"}),
              signals);
    EXPECT_FALSE(state->IsTakeSnapshotAllowed());
    EXPECT_FALSE(state->IsRevertSnapshotAllowed());
    EXPECT_FALSE(state->IsTakeReimageAllowed());
    EXPECT_FALSE(state->IsRevertToReimageAllowed());
    signals.clear();
    Put(kBlocked, "1");
    Settle();
    EXPECT_TRUE(signals.empty());
}

TEST_F(PolicyStateTest, PortableDeploymentHasNoSnapshotPermission)
{
    for (const char *node :
         {"allowTake", "allowRevert", "allowTakeReimage", "allowRevertToReimage"}) {
        Put(kSnap + node, "1");
    }
    auto state = Make();
    Put(kVal + "header/support/pocketKORU", "1");
    EXPECT_FALSE(state->IsTakeSnapshotAllowed());
    EXPECT_FALSE(state->IsRevertSnapshotAllowed());
    EXPECT_FALSE(state->IsTakeReimageAllowed());
    EXPECT_FALSE(state->IsRevertToReimageAllowed());
}

TEST_F(PolicyStateTest, OverrideDisabledWhileActiveAnnouncesActiveFirst)
{
    auto state = Make();
    PutAndWait(kOverride + "enabled", "1", 1);
    EXPECT_EQ((std::vector<std::string>{"enabled"}), signals);
    EXPECT_FALSE(state->IsAdminOverrideActive());
    state->SetAdminOverrideActive(true);
    EXPECT_TRUE(state->IsAdminOverrideActive());
    signals.clear();
    PutAndWait(kOverride + "enabled", "0", 2);
    EXPECT_EQ((std::vector<std::string>{"active", "enabled"}), signals);
    EXPECT_FALSE(state->IsAdminOverrideActive());
}

TEST_F(PolicyStateTest, KioskChangesAnnounceOnce)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> writes;
        size_t signals;
    };
    const Case cases[] = {
        {"hotkey only", {{"hotkey", "f12"}}, 1},
        {"password and hotkey", {{"password", "pw-2"}, {"hotkey", "f11"}}, 1},
        {"same values again", {{"hotkey", "f11"}}, 0},
    };
    auto state = Make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signals.clear();
        {
            dudo::ScopedTransaction t(db.root);
            for (const auto &[node, value] : c.writes) {
                db.root[utf::string((kKiosk + node).c_str())] = dudo::Value(value.c_str());
            }
            t.Commit();
        }
        Settle();
        EXPECT_EQ(c.signals, signals.size());
    }
    EXPECT_EQ("f11", std::string(state->GetKioskHotkey().c_str()));
    EXPECT_EQ("pw-2", std::string(state->GetKioskPassword().c_str()));
}

TEST_F(PolicyStateTest, DeviceListChangesAnnounceAndRemovalsDoNot)
{
    Put(kVal + "policySet/devices/#a/key", "floppy0");
    auto state = Make();
    PutAndWait(kVal + "policySet/devices/#a/allow", "0", 1);
    PutAndWait(kVal + "policySet/devices/#b/key", "serial0", 2);
    signals.clear();
    ASSERT_GE(db.root->Unset(utf::string((kVal + "policySet/devices/#a/").c_str())), 0);
    Settle();
    EXPECT_TRUE(signals.empty());
}

TEST_F(PolicyStateTest, DeviceOffer)
{
    cui::DeviceMgr mgr{nullptr};
    cui::vmdevice::NIC nic(&mgr);
    cui::vmdevice::Serial printer(&mgr);
    printer.UseThinPrintBackend();
    cui::vmdevice::Serial serial(&mgr);
    serial.SetKey("serial0");
    cui::vmdevice::Floppy refused(&mgr);
    refused.SetKey("floppy0");
    cui::vmdevice::Floppy unlisted(&mgr);
    unlisted.SetKey("floppy1");
    Put(kVal + "policySet/devices/#_floppy0/allow", "0");
    struct Case {
        const char *name;
        cui::vmdevice::Device *device;
        bool unmanaged, managed;
    };
    const Case cases[] = {
        {"network adapter", &nic, true, false},
        {"virtual printer port", &printer, true, false},
        {"serial port", &serial, true, true},
        {"refused floppy", &refused, false, false},
        {"floppy without an element", &unlisted, true, true},
    };
    auto state = Make();
    for (bool managed : {false, true}) {
        Put(kVal + "header/support/mvmtid", managed ? "m7" : "");
        ASSERT_EQ(managed, state->IsManaged());
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (managed ? " managed" : " unmanaged"));
            EXPECT_EQ(managed ? c.managed : c.unmanaged, state->IsDeviceAllowed(c.device));
        }
    }
}

TEST_F(PolicyStateTest, InstanceCustomizationMode)
{
    struct Case {
        const char *required, *interactive, *hidden;
        int mode;
    };
    const Case cases[] = {
        {"0", "1", "1", cui::policy::INSTANCE_CUSTOMIZATION_NONE},
        {"1", "1", "1", cui::policy::INSTANCE_CUSTOMIZATION_INTERACTIVE},
        {"1", "0", "1", cui::policy::INSTANCE_CUSTOMIZATION_HIDDEN},
        {"1", "0", "0", cui::policy::INSTANCE_CUSTOMIZATION_VISIBLE},
    };
    auto state = Make();
    const std::string cust = kVal + "metadata/imgCustData/";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Put(cust + "requiredFlag", c.required);
        Put(cust + "interactiveCust", c.interactive);
        Put(cust + "hideGuestDuringCust", c.hidden);
        EXPECT_EQ(c.mode, state->GetInstanceCustomizationMode());
        EXPECT_EQ(c.required[0] == '1', state->IsInstanceCustomizationRequired());
    }
}

TEST_F(PolicyStateTest, ManagedOnlyAnswersAndForcedAdapters)
{
    Put(kVal + "policySet/thinPrint/enabled", "1");
    Put(kVal + "policySet/authentication/authenticateOnHostSuspend", "1");
    Put(kVM + "mvm/policyEffect/guestQuarantine/forcedNICs/#ethernet0/currentType", "NAT");
    auto state = Make();
    EXPECT_FALSE(state->IsThinPrintEnabled());
    EXPECT_FALSE(state->AuthenticatesOnHostSuspend());
    EXPECT_EQ(0, state->GetAuthTypes());
    Put(kVal + "header/support/mvmtid", "m7");
    EXPECT_TRUE(state->IsThinPrintEnabled());
    EXPECT_TRUE(state->AuthenticatesOnHostSuspend());
    EXPECT_EQ("NAT", std::string(state->GetForcedNICType("ethernet0").c_str()));
    EXPECT_EQ("", std::string(state->GetForcedNICType("ethernet1").c_str()));
    EXPECT_FALSE(state->AllowsHotfixRequest());
}

TEST_F(PolicyStateTest, USBDeviceOffer)
{
    const std::string rule = kVal + "policySet/usbDevices/#r/";
    Put(rule + "vendorID", std::to_string(0x1234));
    Put(rule + "productID", std::to_string(0x5678));
    Put(rule + "allow", "0");
    cui::VMDeviceMgr::USBDeviceEntry refused, other;
    // Back-end index and location word above the vendor and product ids.
    refused.id = int64((uint64(3) << 48) | (uint64(7) << 32) | (0x1234u << 16) | 0x5678u);
    other.id = int64((0x1234u << 16) | 0x5679u);
    auto state = Make();
    EXPECT_TRUE(state->IsUSBDeviceAllowed(refused));
    Put(kVal + "header/support/mvmtid", "m7");
    EXPECT_FALSE(state->IsUSBDeviceAllowed(refused));
    EXPECT_TRUE(state->IsUSBDeviceAllowed(other));
}

TEST_F(PolicyStateTest, OverridePassword)
{
    const std::vector<uint8> salt = {1, 2, 3, 4, 5, 6, 7, 8};
    char *saltText = nullptr;
    ASSERT_TRUE(Base64_EasyEncode(salt.data(), salt.size(), &saltText));
    struct Case {
        const char *name;
        std::string salt;
        std::string key;
        const char *password;
        bool matches;
    };
    const Case cases[] = {
        {"right password", saltText, ombrix::test::LegacyOverrideKey("s3cret", salt, 16), "s3cret",
         true},
        {"wrong password", saltText, ombrix::test::LegacyOverrideKey("s3cret", salt, 16), "s3cre",
         false},
        {"empty password attempted", saltText, ombrix::test::LegacyOverrideKey("", salt, 16), "",
         true},
        {"15-byte key", saltText, ombrix::test::LegacyOverrideKey("s3cret", salt, 15), "s3cret",
         false},
        {"undecodable salt", "!!!", ombrix::test::LegacyOverrideKey("s3cret", salt, 16), "s3cret",
         false},
        {"undecodable key", saltText, "@@@", "s3cret", false},
        {"no key", saltText, "", "s3cret", false},
    };
    free(saltText);
    auto state = Make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Put(kOverride + "salt", c.salt);
        Put(kOverride + "key", c.key);
        EXPECT_EQ(c.matches, state->CheckAdminOverridePassword(c.password));
    }
    EXPECT_TRUE(signals.empty());
}

TEST(PolicyStateTexts, UnknownTextsReadAsUser)
{
    using namespace cui::policy;
    struct Case {
        const char *text;
        int exitBehavior, sessionOp, filterAction;
    };
    const Case cases[] = {
        {"user", 0, 0, 1},     {"suspend", 1, 0, 1}, {"powerOff", 2, 0, 1}, {"commit", 0, 1, 1},
        {"keep", 0, 2, 1},     {"discard", 0, 3, 1}, {"log", 0, 0, 0},      {"abort", 0, 0, 2},
        {"PowerOff", 0, 0, 1}, {"", 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.exitBehavior, ExitBehaviorFromText(c.text));
        EXPECT_EQ(c.sessionOp, CarrySessionOpFromText(c.text));
        EXPECT_EQ(c.filterAction, KeyboardFilterActionFromText(c.text));
    }
    EXPECT_STREQ("mute", GQLogLevelText(0));
    EXPECT_STREQ("verbose", GQLogLevelText(3));
    EXPECT_STREQ("verbose", GQLogLevelText(4));
}

}  // namespace
