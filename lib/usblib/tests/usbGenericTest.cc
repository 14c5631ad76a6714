#include <gtest/gtest.h>

#include <vector>

#include "logCapture.h"
#include "usbTestFramework.h"
#include "usbTestSupport.h"

using usbtest::Device;
using usbtest::ScopedPreferences;
using usbtest::TestFramework;

namespace {

using Calls = std::vector<std::string>;

const uint32 bootable = USB_FAMILY_HID | USB_FAMILY_HID_BOOTABLE;

int Connect(UsbHost *host, const UsbDeviceInfo &info, bool user = true)
{
    UsbConnectArgs args;
    args.info = info;
    args.userInitiated = user;
    return UsbgHostConnect(host, &args);
}

int QueueLength(UsbHost *host)
{
    UsbgHost *state = TestFramework::State(host);
    int n = 0;
    for (DblLnkLst_Links *l = state->requests.next; l != &state->requests; l = l->next) {
        n++;
    }
    return n;
}

class UsbGenericTest : public testing::Test {
protected:
    ombrix::test::LogCapture log_;
};

TEST_F(UsbGenericTest, ConnectResultsInOrder)
{
    ScopedPreferences prefs;
    TestFramework fw;
    UsbHost *host = fw.AddHost();
    UsbDeviceInfo disk = Device("Disk", 0x0781, 0x5567, 0x1230000, USB_FAMILY_STORAGE);

    const char *volumes[] = {"/Volumes/usb", "/Volumes/other"};
    UsbGeneric_ExcludeVolumes(volumes, 2);
    EXPECT_TRUE(log_.contains("USBG: Excluding device address (0x01230000)\n"));
    EXPECT_EQ(Connect(host, disk), 2);
    UsbGeneric_ExcludeVolumes(NULL, 0);

    fw.claimResult = 4;
    EXPECT_EQ(Connect(host, disk), 4);
    EXPECT_EQ(QueueLength(host), 0) << "a refused claim keeps no request";

    fw.claimResult = 0;
    ASSERT_NE(fw.Open(host, disk), nullptr);
    EXPECT_EQ(Connect(host, disk), 14);

    for (uint32 i = 1; i < USBG_MAX_DEVICES; i++) {
        ASSERT_NE(fw.Open(host, Device("Disk", 0x0781, 0x5567, i, USB_FAMILY_STORAGE)), nullptr);
    }
    EXPECT_EQ(fw.Open(host, Device("Disk", 0x0781, 0x5567, 99, USB_FAMILY_STORAGE)), nullptr);
    fw.calls.clear();
    UsbDeviceInfo twentyFirst = Device("Disk", 0x0781, 0x5567, 0x300, USB_FAMILY_STORAGE);
    EXPECT_EQ(Connect(host, twentyFirst), 7);
    EXPECT_TRUE(log_.contains("USBG: Max number of devices (20) reached\n"));
    EXPECT_EQ(QueueLength(host), 0);
    EXPECT_EQ(fw.calls, Calls{});
}

TEST_F(UsbGenericTest, InputDeviceRules)
{
    ScopedPreferences prefs({"usb.generic.allowHID=TRUE"});
    TestFramework fw;
    UsbHost *host = fw.AddHost();
    UsbDeviceInfo keyboard = Device("Keyboard", 0x05ac, 0x0220, 0x100, bootable);
    TestFramework::Present(host, keyboard);

    EXPECT_EQ(Connect(host, keyboard), 18);
    EXPECT_TRUE(log_.contains("USBG: Cancelling last HID device connect:Keyboard\n"));
    EXPECT_EQ(fw.hints.size(), 0u);

    UsbDeviceInfo mouse = Device("Mouse", 0x046d, 0xc077, 0x200, bootable);
    TestFramework::Present(host, mouse);
    EXPECT_EQ(Connect(host, keyboard, false), 17);
    EXPECT_TRUE(log_.contains("USBG: Cancelling HID autoconnect:Keyboard\n"));
    EXPECT_EQ(fw.hints.size(), 0u) << "no hint for an autoconnect";

    fw.hintAnswer = 1;
    EXPECT_EQ(Connect(host, keyboard), 10);
    ASSERT_EQ(fw.hints.size(), 1u);
    EXPECT_EQ(fw.hints[0],
              "@&!*@*@(msg.msg.usb.generic.allowHID)This VM is trying to cl|Keyboard|1");
    fw.hintAnswer = 0;
    EXPECT_EQ(Connect(host, keyboard), 0);
    EXPECT_EQ(fw.calls.back(), "claim 10005ac0220 user");

    // A device in use no longer counts as free: the remaining one is the last.
    fw.Open(host, mouse);
    EXPECT_EQ(Connect(host, keyboard), 18);
}

TEST_F(UsbGenericTest, WhichDevicesMayBeOffered)
{
    struct Case {
        uint32 family;
        uint32 vendor, product;
        bool allowHID, smartCards, allowed;
    } cases[] = {
        {bootable, 0x046d, 0xc077, false, false, false},
        {bootable, 0x046d, 0xc077, true, false, true},
        {bootable, 0x0458, 0x1000, false, false, true},  // built-in allow row
        {USB_FAMILY_HID, 0x046d, 0xc077, false, false, true},
        {USB_FAMILY_HUB, 0x05e3, 0x0608, true, true, false},
        {USB_FAMILY_HUB, 0x056a, 0x0042, false, false, true},  // allow for every product
        {USB_FAMILY_SMART_CARD, 0x04e6, 0x5116, false, false, false},
        {USB_FAMILY_SMART_CARD, 0x04e6, 0x5116, false, true, true},
        {USB_FAMILY_STORAGE, 0x0781, 0x5567, false, false, true},
    };
    ScopedPreferences prefs;
    for (const Case &c : cases) {
        UsbgHost host = {};
        host.allowHID = c.allowHID;
        host.smartCardPassthrough = c.smartCards;
        EXPECT_EQ(UsbgIsDeviceAllowed(&host, c.family, USB_DEVICE_ID_MAKE(0, 0, c.vendor, c.product)),
                  (Bool)c.allowed)
            << std::hex << c.family << " " << c.vendor << ":" << c.product;
    }
}

TEST_F(UsbGenericTest, BootCampHintOnlyForUsersOfWindowsGuests)
{
    ScopedPreferences prefs;
    TestFramework fw;
    UsbHost *host = fw.AddHost();
    UsbDeviceInfo camera = Device("iSight", 0x05ac, 0x8501, 0x100, USB_FAMILY_VIDEO);
    fw.hintAnswer = 1;
    EXPECT_EQ(Connect(host, camera), 0) << "not a Windows guest";
    free(UsbgDequeueRequest(TestFramework::State(host), camera.id, ~0ull));
    fw.guest = GUEST_OS_WINXP;
    EXPECT_EQ(Connect(host, camera, false), 0) << "an autoconnect";
    free(UsbgDequeueRequest(TestFramework::State(host), camera.id, ~0ull));
    EXPECT_EQ(Connect(host, camera), 10);
    ASSERT_EQ(fw.hints.size(), 1u);
    EXPECT_EQ(fw.hints[0].rfind("@&!*@*@(msg.usb.generic.needsBootCamp)", 0), 0u);
}

TEST_F(UsbGenericTest, ConnectQueue)
{
    ScopedPreferences prefs;
    TestFramework fw;
    UsbHost *host = fw.AddHost();
    UsbgHost *state = TestFramework::State(host);
    UsbDeviceInfo a = Device("A", 0x0781, 1, 0x100, USB_FAMILY_STORAGE);
    UsbDeviceInfo b = Device("B", 0x0781, 2, 0x200, USB_FAMILY_STORAGE);
    UsbDeviceInfo c = Device("C", 0x0781, 3, 0x300, USB_FAMILY_STORAGE);

    const VmTimeType t = fw.now;
    EXPECT_EQ(Connect(host, a), 0);
    EXPECT_EQ(Connect(host, a), 0);
    EXPECT_EQ(QueueLength(host), 1) << "the same device is queued once";
    EXPECT_EQ(std::count(fw.calls.begin(), fw.calls.end(), "claim 10007810001 user"), 1);

    fw.now = t + 10 * 1000000;
    EXPECT_EQ(Connect(host, b), 0);
    fw.now = t + 60 * 1000000 - 1;
    EXPECT_EQ(Connect(host, c), 0);
    EXPECT_EQ(QueueLength(host), 3);

    fw.now = t + 60 * 1000000 + 5000;
    EXPECT_EQ(Connect(host, a), 0);
    EXPECT_TRUE(log_.contains("USBG: CONNREQ: Removing stale request after 60005 ms for "
                              "[name:A vid:0781 pid:0001 path:2 speed:full family:storage]\n"));
    EXPECT_EQ(state->headTime, t + 60 * 1000000) << "B's 60 seconds start when A's end";
    EXPECT_EQ(QueueLength(host), 3) << "B, C and A again";

    fw.now = t + 120 * 1000000;
    EXPECT_EQ(Connect(host, a), 0);
    EXPECT_EQ(QueueLength(host), 2) << "B expired; C and A remain";

    // A device at C's port arrives with other ids: the request follows the port.
    UsbConnectRequest *request = UsbgDequeueRequest(
        state, USB_DEVICE_ID_MAKE(0, 0x300, 0x1111, 0x2222), USB_DEVICE_ID_LOCATION_MASK);
    ASSERT_NE(request, nullptr);
    EXPECT_STREQ(request->info.name, "C");
    EXPECT_TRUE(request->userInitiated);
    free(request);
    EXPECT_TRUE(log_.contains("USBG: CONNREQ: Dequeued head request after 0 ms for [name:C"));
    EXPECT_EQ(state->headTime, fw.now);
    EXPECT_EQ(UsbgDequeueRequest(state, c.id, ~0ull), nullptr);

    Connect(host, b, false);
    request = UsbgDequeueRequest(state, b.id, ~0ull);
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(request->userInitiated);
    free(request);
    EXPECT_TRUE(log_.contains("USBG: CONNREQ: Dequeued non-head request for [name:B"));
}

TEST_F(UsbGenericTest, ClaimAllState)
{
    ScopedPreferences prefs;
    TestFramework fw;
    UsbGeneric_Notify(USBG_NOTIFY_UNCLAIM_ALL);
    fw.AddHost();
    EXPECT_EQ(fw.calls, Calls{"claimall default"}) << "applied when the host starts";
    fw.calls.clear();

    UsbGeneric_Notify(USBG_NOTIFY_HOLD);
    UsbGeneric_Notify(USBG_NOTIFY_CLAIM_ALL);
    EXPECT_FALSE(UsbGeneric_ClaimAllActive());
    EXPECT_EQ(fw.calls, Calls{});
    UsbGeneric_Notify(USBG_NOTIFY_RELEASE_HOLD);
    EXPECT_TRUE(UsbGeneric_ClaimAllActive());
    EXPECT_EQ(fw.calls, Calls{"claimall claimed"});

    fw.mayChangeClaimAll = FALSE;
    UsbGeneric_Notify(USBG_NOTIFY_UNCLAIM_ALL);
    EXPECT_TRUE(UsbGeneric_ClaimAllActive()) << "the client refused the change";
    fw.mayChangeClaimAll = TRUE;
    UsbGeneric_Notify(USBG_NOTIFY_UNCLAIM_ALL);
    EXPECT_EQ(fw.calls, (Calls{"claimall claimed", "claimall default"}));
}

TEST_F(UsbGenericTest, ClaimAllNeedsAutoconnect)
{
    ScopedPreferences prefs({"usb.generic.autoconnect=FALSE"});
    TestFramework fw;
    fw.AddHost();
    UsbGeneric_Notify(USBG_NOTIFY_CLAIM_ALL);
    EXPECT_FALSE(UsbGeneric_ClaimAllActive());
    UsbGeneric_Notify(USBG_NOTIFY_UNCLAIM_ALL);
}

TEST(UsbGenericDeathTest, UnknownNotificationIsFatal)
{
    EXPECT_DEATH(UsbGeneric_Notify(104), "NOT_REACHED");
}

TEST_F(UsbGenericTest, EnumeratesEveryHostWithInUseTags)
{
    ScopedPreferences prefs;
    TestFramework fw;
    UsbHost *first = fw.AddHost(0);
    UsbHost *second = fw.AddHost(1);
    UsbDeviceInfo a = Device("A", 0x0781, 1, 0x100, USB_FAMILY_STORAGE);
    UsbDeviceInfo b = Device("B", 0x0781, 2, 0x200, USB_FAMILY_STORAGE);
    b.id |= 1ull << 61;
    TestFramework::Present(first, a);
    TestFramework::Present(second, b);
    fw.Open(second, b);

    EXPECT_EQ(UsbLib_EnumDevices(NULL), 2);
    UsbDeviceInfo *devices = NULL;
    ASSERT_EQ(UsbLib_EnumDevices(&devices), 2);
    EXPECT_STREQ(devices[0].name, "A");
    EXPECT_EQ(devices[0].inUse, 0u);
    EXPECT_STREQ(devices[1].name, "B");
    EXPECT_EQ(devices[1].inUse, 1u);
    free(devices);

    EXPECT_EQ(UsbLib_FindHost(b.id), second);
    EXPECT_NE(UsbLib_FindDevice(second, b.id), nullptr);
    EXPECT_EQ(UsbLib_FindDevice(first, b.id), nullptr);
    UsbDeviceInfo one;
    int total = 0;
    EXPECT_EQ(UsbgHostEnumDevices(first, &one, 0, &total), 0);
    EXPECT_EQ(total, 1);

    char *owner = NULL;
    EXPECT_TRUE(UsbLib_GetDeviceOwner(&a, &owner));
    EXPECT_STREQ(owner, "other.rux");
    free(owner);
}

TEST_F(UsbGenericTest, HasNoLocation)
{
    UsbDeviceInfo info = Device("A", 1, 2, 0, 0, 0);
    EXPECT_TRUE(UsbLib_HasNoLocation(&info));
    info.path = 0x21;
    EXPECT_FALSE(UsbLib_HasNoLocation(&info));
    info.flags = USB_DEVICE_TYPE_VIRTUAL << USB_FLAG_TYPE_SHIFT;
    EXPECT_TRUE(UsbLib_HasNoLocation(&info));
    info.id = USB_DEVICE_ID_MAKE(0, 5, 1, 2);
    EXPECT_FALSE(UsbLib_HasNoLocation(&info));
}

// A full-speed device with configuration 1: interface 0 (bulk 0x81, 0x02) and interface 1
// with alternate settings 0 (no endpoints) and 1 (isochronous 0x83, bInterval 1).
std::vector<uint8> StorageConfig()
{
    std::vector<uint8> config = {
        9, 2, 0, 0, 2, 1, 0, 0x80, 50,
        9, 4, 0, 0, 2, 8, 6, 0x50, 0,
        7, 5, 0x81, 2, 64, 0, 0,
        7, 5, 0x02, 2, 64, 0, 0,
        9, 4, 1, 0, 0, 1, 2, 0, 0,
        9, 4, 1, 1, 1, 1, 2, 0, 0,
        7, 5, 0x83, 1, 0xff, 0x03, 1,
    };
    config[2] = (uint8)config.size();
    return config;
}

class UsbGenericDeviceTest : public UsbGenericTest {
protected:
    ScopedPreferences prefs_{{"usb.quirks.device0=0x0781:0x5567 skip-setconfig"}};
    TestFramework fw_;
    UsbHost *host_ = fw_.AddHost();
    UsbgDevice *device_ = nullptr;

    void SetUp() override
    {
        device_ = fw_.Open(host_, Device("Disk", 0x0781, 0x5567, 0x100, USB_FAMILY_STORAGE));
        ASSERT_NE(device_, nullptr);
        fw_.calls.clear();
    }
    UsbDevice *Fw() { return device_->fwDevice; }
    void Submit(UsbUrb *urb) { UsbgDeviceSubmitUrb(urb); }
    const TestFramework::Completion &Last() { return fw_.completed.back(); }
};

TEST_F(UsbGenericDeviceTest, CreatedDeviceHasItsDefaultPipeAndQuirks)
{
    EXPECT_TRUE(log_.contains("USBG: Quirks for device 0781:5567 (user-defined,skip-setconfig)\n"));
    EXPECT_TRUE(UsbgPipeOf(device_, 0)->open);
    EXPECT_EQ(UsbgPipeOf(device_, 0)->interfaceNum, -1);
    EXPECT_EQ(UsbgPipeOf(device_, 0)->maxPacketSize, 8);
    EXPECT_EQ(UsbgPipeOf(device_, 0x81), &device_->pipes[17]);
    EXPECT_EQ(UsbgPipeOf(device_, 0x02), &device_->pipes[2]);
}

TEST_F(UsbGenericDeviceTest, SetAddressIsServedLocally)
{
    Submit(fw_.Control(Fw(), 0x00, 5, 7, 0));
    ASSERT_EQ(fw_.completed.size(), 1u);
    EXPECT_EQ(Last().status, 0);
    EXPECT_EQ(Last().actualLength, 8u);
    EXPECT_EQ(fw_.calls, Calls{});
}

TEST_F(UsbGenericDeviceTest, SetConfigurationOpensTheEndpointsOfSettingZero)
{
    fw_.deviceConfigs[1] = StorageConfig();
    Submit(fw_.Control(Fw(), 0x00, 9, 1, 0));
    EXPECT_TRUE(log_.contains("USBG: bConfigurationValue=0x01 not present in cache\n"));
    EXPECT_EQ(fw_.calls, (Calls{"readconfig 1", "setconfig 1", "attach 81 if0", "attach 2 if0"}));
    EXPECT_EQ(Fw()->configValue, 1);
    EXPECT_EQ(Last().status, 0);
    UsbgPipe *in = UsbgPipeOf(device_, 0x81);
    EXPECT_TRUE(in->open);
    EXPECT_EQ(in->type, USB_XFER_BULK);
    EXPECT_EQ(in->maxPacketSize, 64);
    EXPECT_FALSE(UsbgPipeOf(device_, 0x83)->open);

    // skip-setconfig: the value in force is not sent again, but the pipes are reopened.
    fw_.calls.clear();
    Submit(fw_.Control(Fw(), 0x00, 9, 1, 0));
    EXPECT_TRUE(log_.contains("USBG: Skipping SetConfiguration(1) due to device quirks\n"));
    EXPECT_EQ(fw_.calls, (Calls{"detach 2", "detach 81", "attach 81 if0", "attach 2 if0"}));

    fw_.calls.clear();
    Submit(fw_.Control(Fw(), 0x00, 9, 0, 0));
    EXPECT_EQ(fw_.calls, (Calls{"detach 2", "detach 81", "setconfig 0"}));
    EXPECT_EQ(Fw()->configValue, 0);
}

TEST_F(UsbGenericDeviceTest, SetConfigurationToAnUnknownValue)
{
    Submit(fw_.Control(Fw(), 0x00, 9, 3, 0));
    EXPECT_TRUE(log_.contains("USBG: Failed to find bConfigurationValue=0x03. SetConfiguration "
                              "will fail!\n"));
    EXPECT_EQ(fw_.calls, Calls{"readconfig 3"});
    EXPECT_EQ(Last().status, 0);
}

TEST_F(UsbGenericDeviceTest, SetInterface)
{
    fw_.deviceConfigs[1] = StorageConfig();
    Submit(fw_.Control(Fw(), 0x00, 9, 1, 0));
    fw_.calls.clear();

    Submit(fw_.Control(Fw(), 0x01, 11, 1, 1));
    EXPECT_EQ(fw_.calls, (Calls{"setalt 1 1", "attach 83 if1"}));
    EXPECT_EQ(Last().status, 0);
    UsbgPipe *iso = UsbgPipeOf(device_, 0x83);
    EXPECT_EQ(iso->type, USB_XFER_ISOCHRONOUS);
    EXPECT_EQ(iso->maxPacketSize, 0x3ff);
    EXPECT_EQ(iso->interval, 8u);

    // A refused setting stalls and restores the setting the framework recorded.
    Fw()->numInterfaces = 2;
    Fw()->altSettings[0][0] = 0;
    Fw()->altSettings[1][0] = 1;
    Fw()->altSettings[1][1] = 1;
    fw_.calls.clear();
    fw_.altResults = {false, true};
    Submit(fw_.Control(Fw(), 0x01, 11, 0, 1));
    EXPECT_EQ(fw_.calls, (Calls{"detach 83", "setalt 1 0", "setalt 1 1", "attach 83 if1"}));
    EXPECT_EQ(Last().status, USB_URB_STATUS_STALL);
    EXPECT_TRUE(UsbgPipeOf(device_, 0x02)->open) << "other interfaces keep their pipes";
}

TEST_F(UsbGenericDeviceTest, OtherRequestsGoToTheDevice)
{
    fw_.deviceConfigs[1] = StorageConfig();
    Submit(fw_.Control(Fw(), 0x00, 9, 1, 0));
    fw_.calls.clear();
    size_t served = fw_.completed.size();

    struct Case {
        uint8 type, request;
        uint16 value, index;
        const char *call;
    } cases[] = {
        {0x02, 1, 0, 0x81, "clearstall 81"},
        {0x02, 1, 0, 0x85, NULL},
        {0x00, 1, 1, 0, "submit 0"},          // another feature
        {0x21, 9, 1, 0, "submit 0"},          // class request
        {0x41, 11, 0, 0, "submit 0"},         // vendor request
        {0x80, 6, 0x100, 0, "submit 0"},      // GET_DESCRIPTOR
    };
    for (const Case &c : cases) {
        fw_.calls.clear();
        Submit(fw_.Control(Fw(), c.type, c.request, c.value, c.index, 18));
        EXPECT_EQ(fw_.calls, c.call != NULL ? Calls{c.call} : Calls{});
    }
    EXPECT_TRUE(log_.contains("USBG: ClearHalt on unknown endpoint 85\n"));
    EXPECT_EQ(fw_.completed.size(), served + 2) << "only the two CLEAR_FEATUREs completed";

    fw_.calls.clear();
    Submit(fw_.Transfer(Fw(), 0x81, 512));
    EXPECT_EQ(fw_.calls, Calls{"submit 81"});
}

TEST_F(UsbGenericDeviceTest, AbortCompletesInFlightUrbsOnce)
{
    fw_.deviceConfigs[1] = StorageConfig();
    Submit(fw_.Control(Fw(), 0x00, 9, 1, 0));
    size_t before = fw_.completed.size();
    UsbUrb *first = fw_.Transfer(Fw(), 0x81, 512);
    UsbUrb *second = fw_.Transfer(Fw(), 0x81, 512);
    UsbUrb *out = fw_.Transfer(Fw(), 0x02, 64);
    Submit(first);
    Submit(second);
    Submit(out);

    fw_.abortResult = 0xe0001234;
    UsbgDeviceAbortPipe(Fw(), 0x81);
    EXPECT_TRUE(log_.contains("USBGM: AbortPipe failed unexpectedly (e0001234)\n"));
    ASSERT_EQ(fw_.completed.size(), before + 3) << "every URB of the interface record";
    for (size_t i = before; i < fw_.completed.size(); i++) {
        EXPECT_EQ(fw_.completed[i].status, USB_URB_STATUS_CANCELLED);
    }
    fw_.DeliverLate(first, 0);
    fw_.DeliverLate(second, 0);
    fw_.DeliverLate(out, 0);
    EXPECT_EQ(fw_.completed.size(), before + 3) << "late completions are dropped";

    log_.clear();
    fw_.calls.clear();
    fw_.abortResult = USBG_RESULT_NO_DEVICE;
    UsbgDeviceAbortPipe(Fw(), 0x81);
    UsbgDeviceAbortPipe(Fw(), 0x85);
    EXPECT_EQ(fw_.calls, Calls{"abort 81"});
    EXPECT_EQ(log_.text(), "");
}

TEST_F(UsbGenericDeviceTest, DisconnectClosesPipesAndKeepsTheOrder)
{
    UsbgDevice *second = fw_.Open(host_, Device("B", 0x0781, 2, 0x200, USB_FAMILY_STORAGE));
    UsbgDevice *third = fw_.Open(host_, Device("C", 0x0781, 3, 0x300, USB_FAMILY_STORAGE));
    fw_.deviceConfigs[1] = StorageConfig();
    Submit(fw_.Control(second->fwDevice, 0x00, 9, 1, 0));
    fw_.calls.clear();
    EXPECT_EQ(UsbgHostDisconnect(second->fwDevice), 2);
    EXPECT_EQ(fw_.calls, (Calls{"detach 2", "detach 81", "close"}));
    UsbgHost *state = TestFramework::State(host_);
    EXPECT_EQ(state->open[0], device_);
    EXPECT_EQ(state->open[1], third);
}

TEST_F(UsbGenericDeviceTest, RefreshAndReset)
{
    fw_.reEnumerateResult = 0xe00002c0;
    UsbgHostRefreshDevice(Fw());
    EXPECT_TRUE(log_.contains("USBGM: ResetDevice for UsbgHostRefreshDevice failed (e00002c0)\n"));
    UsbgHostResetDevice(Fw());
    EXPECT_EQ(fw_.calls, (Calls{"reenumerate", "reset"}));

    fw_.calls.clear();
    device_->quirks |= USB_QUIRK_SKIP_REFRESH;
    UsbgHostRefreshDevice(Fw());
    EXPECT_EQ(fw_.calls, Calls{});
}

TEST_F(UsbGenericDeviceTest, UrbStorage)
{
    UsbPipe pipe = {Fw(), 0x83};
    UsbUrb *urb = UsbLib_NewUrb(&pipe, 3, 3000);
    EXPECT_EQ(urb->refCount, 1);
    EXPECT_EQ(urb->endpoint, 0x83);
    EXPECT_EQ(urb->numPackets, 3u);
    EXPECT_EQ(urb->bufferLength, 3000u);
    memset(urb->buffer, 0xaa, 3000);  // the sanitizer checks the whole block is ours
    auto *area = static_cast<UsbgUrbArea *>(urb->backendArea);
    area->frames[2].actualLength = 7;
    urb->packets[2].length = 1000;
    UsbLib_RetainUrb(urb);
    UsbLib_ReleaseUrb(urb);
    UsbLib_ReleaseUrb(urb);
}

}  // namespace
