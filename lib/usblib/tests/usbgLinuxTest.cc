/*
 * Drives the Linux USB host code against a scripted setup: a sysfs tree, a fake device, the
 * in-process port arbiter and a test framework that records completions, hints and notifications.
 * The base fixture prepares these, and its tests follow a disk from listing through claim and
 * replug to opening, close or unplug. A claim alone opens nothing: the device has to leave and
 * return, with a rescan after each step. The transfer fixture starts from an open, configured
 * device and checks how submitted URBs end. The arbiter and the event socket opener are
 * process-wide, so set-up and tear-down put them back.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "daFixture.h"
#include "logCapture.h"
#include "pollRegistry.h"
#include "usbArbiter.h"
#include "usbFakeDevice.h"
#include "usbSysfsTree.h"
#include "usbTestFramework.h"
#include "usbTestSupport.h"
#include "usbgLinux.h"

using usbtest::Descriptors;
using usbtest::FakeDevice;
using usbtest::SysfsDevice;
using usbtest::SysfsTree;
using usbtest::TestFramework;

namespace {

using Calls = std::vector<std::string>;

// The mouse and the hub are there to be filtered out: the first test expects the disk alone in the
// list of devices on offer.
const SysfsDevice mouse = {"1-1", "046d", "c077", 1, 2, "1.5", "00", Descriptors({{3, 1, 2}}),
                           NULL, "Mouse"};
const SysfsDevice disk = {"1-2", "0781", "5567", 1, 3, "480", "00", Descriptors({{8, 6, 0x50}}),
                          NULL, "Cruzer"};
const SysfsDevice hub = {"1-3", "05e3", "0608", 1, 4, "480", "09", Descriptors({{9, 0, 0}}),
                         NULL, "Hub"};
const uint32 diskPort = 0x01200000;
// A device id carries the port number shifted right by four bits: 0x01200000 becomes 0x00120000.
// That is why one log line names port 01200000 and another prints this id as 12000007815567,
// without its leading zeros.
const uint64 diskId = USB_DEVICE_ID_MAKE(0, diskPort >> 4, 0x0781, 0x5567);

// Gives false for an unowned port as well as for another owner. Only the config path is compared,
// not the display name.
bool OwnedBy(const char *configPath)
{
    UsbArbiterIdentity owner;
    return UsbArbiter_PortOwner(diskPort, &owner) && owner.configPath == configPath;
}

class UsbgLinuxTest : public testing::Test {
protected:
    ombrix::test::LogCapture log_;
    usbtest::ScopedPreferences prefs_;
    SysfsTree tree_;
    FakeDevice device_;
    // Read while the fixture is constructed, before SetUp replaces the opener, so that TearDown
    // can restore it.
    int (*savedUevents_)(void) = usbgOpenUeventSocket;
    std::unique_ptr<TestFramework> fw_;
    UsbHost *host_ = nullptr;

    void SetUp() override
    {
        // The arbiter's state is shared by the whole process. Reset does not bring back its
        // presence, so that is set separately, after a test that took it away.
        UsbArbiter_Reset();
        UsbArbiter_SetPresent(TRUE);
        // With no socket the host can't listen for notifications, so tests change the tree and
        // call UsbgLinux_Rescan themselves. A test that needs another opener sets it after this
        // and before Start().
        usbgOpenUeventSocket = []() { return -1; };
        fw_ = std::make_unique<TestFramework>(false);
        tree_.Add(mouse);
        tree_.Add(disk);
        tree_.Add(hub);
    }
    void TearDown() override
    {
        // Ends the claim-all mode that some tests switch on, while the framework and its host
        // still exist.
        UsbGeneric_Notify(USBG_NOTIFY_UNCLAIM_ALL);
        fw_.reset();
        usbgOpenUeventSocket = savedUevents_;
        UsbArbiter_Reset();
    }
    UsbgHost *State() { return TestFramework::State(host_); }
    void Start() { host_ = fw_->AddHost(); }
    int Connect(bool user = true)
    {
        UsbConnectArgs args = {};
        ASSERT_TRUE_OR(UsbSysfs_GetDeviceInfo("1-2", 0, &args.info));
        args.userInitiated = user;
        return UsbgHostConnect(host_, &args);
    }
    // The rescan between removal and return is essential: without it the tree would look the same
    // at the next scan and no arrival would be seen.
    void Replug()
    {
        tree_.Remove("1-2");
        UsbgLinux_Rescan(State());
        tree_.Add(disk);
        UsbgLinux_Rescan(State());
    }
    std::vector<std::string> PresentNames()
    {
        std::vector<std::string> names;
        for (int i = 0; i < State()->platform.numPresent; i++) {
            names.push_back(State()->platform.present[i].name);
        }
        return names;
    }
    // Claims the disk, then replugs it, because a claimed device is opened on its next arrival.
    // Returns nullptr unless exactly one device is open, so callers check the result before using
    // it.
    UsbgDevice *OpenDisk()
    {
        Start();
        EXPECT_EQ(Connect(), 0);
        Replug();
        return State()->numOpen == 1 ? State()->open[0] : nullptr;
    }

    // The ASSERT macros of gtest return without a value and can't be used in Connect, which
    // returns an int. This records the failure and lets the caller go on.
    static bool ASSERT_TRUE_OR(bool ok)
    {
        EXPECT_TRUE(ok);
        return ok;
    }
};

TEST_F(UsbgLinuxTest, StartListsTheDevicesThatMayBeOffered)
{
    Start();
    EXPECT_EQ(PresentNames(), Calls{"SanDisk Corp. Cruzer"});
    EXPECT_TRUE(log_.contains("USBGM: Can't listen for device notifications\n"));
    int total = 0;
    UsbDeviceInfo info;
    EXPECT_EQ(UsbgHostEnumDevices(host_, &info, 1, &total), 1);
    EXPECT_EQ(info.id, diskId);
}

TEST_F(UsbgLinuxTest, ClaimedDeviceIsOpenedWhenItArrivesAgain)
{
    UsbgDevice *device = OpenDisk();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(OwnedBy("/vms/test.rux"));
    EXPECT_TRUE(log_.contains("USBG: CONNREQ: Dequeued head request after 0 ms for [name:SanDisk"));
    EXPECT_EQ(device_.opened, Calls{"1-2"});
    EXPECT_EQ(fw_->arrived, std::vector<uint64>{diskId});
    EXPECT_EQ(fw_->devicesChangedCalls, 3) << "start, removal, arrival";
}

TEST_F(UsbgLinuxTest, CloseWhilePluggedLocksTheAutoconnectOut)
{
    UsbgDevice *device = OpenDisk();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(UsbgHostDisconnect(device->fwDevice), 0);
    EXPECT_FALSE(OwnedBy("/vms/test.rux")) << "disclaim-oneshot gives the device back";

    // Claim-all and an accepting framework would together take the device on arrival, so the
    // lockout is what remains to explain the rejection.
    UsbGeneric_Notify(USBG_NOTIFY_CLAIM_ALL);
    fw_->acceptAutoconnect = true;
    // The clock counts microseconds. One second after the close 3000 ms remain, so the lockout
    // lasts 4 seconds; the later step of 4000000 makes it 5 seconds, which is 1000 ms past the
    // end.
    fw_->now += 1000000;
    Replug();
    EXPECT_TRUE(log_.contains("USBGM: Valid autoconnect lockout on port 01200000 expires in 3000 ms\n"));
    EXPECT_TRUE(log_.contains("USBGM: Rejecting autoconnect for:SanDisk Corp. Cruzer\n"));
    EXPECT_EQ(State()->numOpen, 0);
    EXPECT_FALSE(OwnedBy("/vms/test.rux"));

    fw_->now += 4000000;
    Replug();
    EXPECT_TRUE(log_.contains("USBGM: Stale autoconnect lockout on port 01200000 expired 1000 ms ago\n"));
    EXPECT_EQ(State()->numOpen, 1) << "taken by claim-all after the lockout";
}

TEST_F(UsbgLinuxTest, UnplugWhileOpenTellsTheFrameworkAndForgetsThePort)
{
    UsbgDevice *device = OpenDisk();
    ASSERT_NE(device, nullptr);
    device_.unplugged = true;
    tree_.Remove("1-2");
    UsbgLinux_Rescan(State());
    EXPECT_EQ(fw_->removed, std::vector<uint64>{diskId});
    EXPECT_EQ(PresentNames(), Calls{});
    // The framework's device is still there after the removal was reported; the disconnect is what
    // closes it.
    UsbgHostDisconnect(device->fwDevice);
    EXPECT_FALSE(OwnedBy("/vms/test.rux"));

    // No lockout was set: claim-all takes the port at once when the device returns.
    device_.unplugged = false;
    UsbGeneric_Notify(USBG_NOTIFY_CLAIM_ALL);
    fw_->acceptAutoconnect = true;
    tree_.Add(disk);
    UsbgLinux_Rescan(State());
    // The text is common to the "Valid" and "Stale" messages, so this rules out both an active and
    // an expired lockout.
    EXPECT_FALSE(log_.contains("autoconnect lockout"));
    EXPECT_EQ(State()->numOpen, 1);
}

TEST_F(UsbgLinuxTest, DeviceHeldByAHostDriver)
{
    // More busy opens than the host will try, so it gives up by itself after 21 attempts.
    device_.busyOpens = 100;
    Start();
    // The claim succeeds although the device is busy, since it is not opened yet. The failure
    // shows up on arrival, and the port is then given back.
    EXPECT_EQ(Connect(), 0);
    Replug();
    EXPECT_EQ(device_.openAttempts, 21);
    ASSERT_EQ(fw_->hints.size(), 1u);
    EXPECT_EQ(fw_->hints[0].rfind("@&!*@*@(msg.usb.disconnectHostDriver2)", 0), 0u);
    EXPECT_EQ(fw_->hints[0].substr(fw_->hints[0].size() - 2), "|0") << "OK only";
    EXPECT_TRUE(log_.contains("USBGM: Connect failed for 12000007815567\n"));
    EXPECT_TRUE(log_.contains("USBGM: Rejecting claimed device [name:SanDisk"));
    EXPECT_FALSE(OwnedBy("/vms/test.rux"));
    EXPECT_EQ(State()->numOpen, 0);
}

TEST_F(UsbgLinuxTest, ClaimingAPortOfAnotherClient)
{
    UsbArbiterConnection *other = UsbArbiter_Open();
    // The identity comes first: the arbiter refuses a property from a connection without one. The
    // key is diskPort as eight hex digits.
    UsbArbiter_SetIdentity(other, {"/vms/other.rux", "Other VM"});
    UsbArbiter_SetProperty(other, "port[01200000]", "claimed");
    Start();

    char *owner = NULL;
    UsbDeviceInfo info;
    ASSERT_TRUE(UsbSysfs_GetDeviceInfo("1-2", 0, &info));
    EXPECT_TRUE(UsbLib_GetDeviceOwner(&info, &owner));
    EXPECT_STREQ(owner, "Other VM");
    free(owner);

    // No hint is shown for this attempt: the single hint counted below belongs to the user's own
    // connect that follows.
    EXPECT_EQ(Connect(false), 10) << "an autoconnect never takes it";
    // Answer 1 declines and the claim fails with 10 again; answer 0 agrees, and the port passes
    // from the other client to this one.
    fw_->hintAnswer = 1;
    EXPECT_EQ(Connect(), 10);
    ASSERT_EQ(fw_->hints.size(), 1u);
    EXPECT_NE(fw_->hints[0].find("|Other VM|1"), std::string::npos);
    fw_->hintAnswer = 0;
    EXPECT_EQ(Connect(), 0);
    EXPECT_TRUE(OwnedBy("/vms/test.rux"));
    UsbArbiter_Close(other);
}

TEST_F(UsbgLinuxTest, WithoutAnArbiterClaimsFail)
{
    UsbArbiter_SetPresent(FALSE);
    Start();
    EXPECT_TRUE(log_.contains("USBGM: Can't locate UsbPortArbiter.\n"));
    EXPECT_EQ(Connect(), 4);
    UsbDeviceInfo info;
    ASSERT_TRUE(UsbSysfs_GetDeviceInfo("1-2", 0, &info));
    EXPECT_FALSE(UsbLib_GetDeviceOwner(&info, NULL));
}

TEST_F(UsbgLinuxTest, ExcludedVolumeBlocksItsDevice)
{
    // The volume's block device sits below the disk's directory.
    struct stat st;
    ASSERT_EQ(stat(tree_.root().c_str(), &st), 0);
    char link[64];
    // The link is named after the device number of the file system that holds the tree, so the
    // tree's own root can serve as the volume. Its target runs through the directory of 1-2, which
    // ties the volume to that USB device.
    snprintf(link, sizeof link, "sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
    tree_.Write("sys/bus/usb/devices/1-2/1-2:1.0/host0/block/sda/dev", "8:0");
    ombrix::test::RunTool("mkdir -p '" + tree_.root() + "/sys/dev/block' && ln -s '" +
                          tree_.root() + "/sys/bus/usb/devices/1-2/1-2:1.0/host0/block/sda' '" +
                          tree_.root() + "/" + link + "'");
    Start();
    const char *volumes[] = {tree_.root().c_str(), "/nonexistent/volume"};
    UsbGeneric_ExcludeVolumes(volumes, 2);
    EXPECT_TRUE(log_.contains("USBG: Excluding device address (0x00120000)\n"));
    EXPECT_TRUE(log_.contains("USBGM: Failed to retrieve file system ID:(/nonexistent/volume)\n"));
    EXPECT_EQ(Connect(), 2);
}

TEST_F(UsbgLinuxTest, UeventsCoalesceIntoOneRescan)
{
    // Static, because a lambda used as a plain function pointer can't capture local variables.
    static int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    usbgOpenUeventSocket = []() { return pair[0]; };
    Poll_InitDefault();
    // The disk is taken out before the start, so the first list is empty and both devices count as
    // new later.
    tree_.Remove("1-2");
    Start();
    EXPECT_EQ(fw_->devicesChangedCalls, 1);
    tree_.Add(disk);
    tree_.Add({"2-1", "0781", "5581", 2, 2, "480", "00", Descriptors({{8, 6, 0x50}}), NULL, "Ultra"});
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes between the fields; a plain C string would end at the
    // first one. The datagram socket keeps each send a separate message.
    const std::string messages[] = {
        "add@/d/1-2\0ACTION=add\0DEVPATH=/d/1-2\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s,
        "add@/d/1-2:1.0\0ACTION=add\0DEVPATH=/d/1-2:1.0\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"s,
        "add@/d/2-1\0ACTION=add\0DEVPATH=/d/2-1\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s,
    };
    for (const std::string &m : messages) {
        ASSERT_EQ(send(pair[1], m.data(), m.size(), 0), (ssize_t)m.size());
    }
    // All three messages are already queued when the loop runs, which is what lets a single rescan
    // answer them.
    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 1000000);
    EXPECT_EQ(fw_->devicesChangedCalls, 2) << "one rescan for the three messages";
    EXPECT_EQ(PresentNames(), (Calls{"SanDisk Corp. Cruzer", "SanDisk Corp. Ultra"}));
    fw_.reset();  // stops listening before the loop goes
    Poll_Exit();
    close(pair[1]);
}

// Transfers on an open device whose configuration 1 has interface 0 with an interrupt IN
// endpoint 0x81 and interface 1 with an isochronous OUT endpoint 0x02.
class UsbgLinuxTransferTest : public UsbgLinuxTest {
protected:
    UsbgDevice *device_ptr_ = nullptr;

    void SetUp() override
    {
        UsbgLinuxTest::SetUp();
        // Set before OpenDisk, so the device already has its descriptors when it is opened. The
        // tests below rely on endpoints 0x81 and 0x02.
        device_.configs = {{
            9, 2, 41, 0, 2, 1, 0, 0x80, 50,
            9, 4, 0, 0, 1, 3, 0, 0, 0,
            7, 5, 0x81, 3, 8, 0, 10,
            9, 4, 1, 0, 1, 1, 2, 0, 0,
            7, 5, 0x02, 1, 0xff, 0x03, 1,
        }};
        device_.deviceDescriptor = {18, 1, 0, 2, 0, 0, 0, 64, 0x81, 0x07, 0x67, 0x55, 0, 1, 1, 2, 3, 1};
        device_ptr_ = OpenDisk();
        ASSERT_NE(device_ptr_, nullptr);
        // Selects configuration 1, without which no pipe exists for the endpoints. The request
        // completes during the submission, and its record is cleared so that tests count
        // completions from zero. The device's call list is kept for the configuration test.
        Submit(fw_->Control(Fw(), 0x00, 9, 1, 0));
        ASSERT_EQ(fw_->completed.size(), 1u);
        fw_->completed.clear();
    }
    UsbDevice *Fw() { return device_ptr_->fwDevice; }
    void Submit(UsbUrb *urb) { UsbgDeviceSubmitUrb(urb); }
    // Needs at least one completion, as back() on an empty vector is undefined. The reference may
    // dangle once another completion is added.
    const TestFramework::Completion &Last() { return fw_->completed.back(); }
};

TEST_F(UsbgLinuxTransferTest, ConfigurationClaimsInterfacesAndAttachesPipes)
{
    EXPECT_EQ(device_.calls, (Calls{"setconfig 1", "claim 0", "claim 1"}));
    EXPECT_TRUE(UsbgPipeOf(device_ptr_, 0x81)->open);
    EXPECT_TRUE(UsbgPipeOf(device_ptr_, 0x02)->open);
    // At high speed the period is 2^(bInterval-1) microframes, here 2^0 = 1.
    EXPECT_EQ(UsbgPipeOf(device_ptr_, 0x02)->interval, 1u) << "high speed, bInterval 1";
}

TEST_F(UsbgLinuxTransferTest, CompletionStatuses)
{
    struct Case {
        uint32 result;
        int32 status;
    } cases[] = {
        {USBIO_SUCCESS, 0},         {USBIO_UNDERRUN, 0},
        {USBIO_OVERRUN, 5},         {USBIO_ABORTED, 6},
        {USBIO_TRANSACTION_RETURNED, 6}, {USBIO_PIPE_STALLED, 3},
        {USBIO_NOT_RESPONDING, 4},  {USBIO_NOT_SENT, 4},
        {USBIO_TRANSACTION_TIMEOUT, 4}, {0x12345678, 4},
    };
    for (const Case &c : cases) {
        Submit(fw_->Transfer(Fw(), 0x81, 8));
        // Three bytes are reported with every result, failures included, so the length must come
        // through whatever the status is.
        device_.CompleteNext(c.result, 3);
        EXPECT_EQ(Last().status, c.status) << std::hex << c.result;
        EXPECT_EQ(Last().actualLength, 3u);
    }
    EXPECT_TRUE(log_.contains("USBGM: Unhandled status 12345678\n"));
}

TEST_F(UsbgLinuxTransferTest, UrbsWithoutAPipeFailAtOnce)
{
    Submit(fw_->Transfer(Fw(), 0x85, 8));
    ASSERT_EQ(fw_->completed.size(), 1u);
    EXPECT_EQ(Last().status, USB_URB_STATUS_ERROR);
    EXPECT_TRUE(log_.contains("USBGM: Submitting URB to ep 85 without valid pipe\n"));
    // The missing pipe goes through the same status translation as a device result: the value has
    // no mapping of its own and ends as an error.
    EXPECT_TRUE(log_.contains("USBGM: Unhandled status ffffffff\n"));
    EXPECT_EQ(device_.pending.size(), 0u);
}

TEST_F(UsbgLinuxTransferTest, ControlLengthCountsTheSetupPacket)
{
    Submit(fw_->Control(Fw(), 0x80, 6, 0x100, 0, 18));
    ASSERT_EQ(device_.pending.size(), 1u);
    device_.CompleteNext();
    EXPECT_EQ(Last().status, 0);
    // The buffer starts with the 8-byte setup packet, so 18 bytes of data give 26. Byte 8 of the
    // descriptor is therefore found at buffer[16].
    EXPECT_EQ(Last().actualLength, 8u + 18u);
    EXPECT_EQ(Last().urb->buffer[8 + 8], 0x81) << "the scripted descriptor";
}

TEST_F(UsbgLinuxTransferTest, ControlUrbsHoldTheirSetupPacketAndData)
{
    // The buffer must hold 8 + wLength bytes. The cases offer 4 where 8 are needed, 8 where 9 are,
    // and 16 where 72 are.
    const struct {
        const char *name;
        uint32 bufferLength;
        uint16 wLength;
    } cases[] = {
        {"shorter than a setup packet", 4, 0},
        {"no room for the data", USB_SETUP_SIZE, 1},
        {"data past the end", USB_SETUP_SIZE + 8, 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fw_->completed.clear();
        // Built as a plain transfer on endpoint 0, so that the buffer size can disagree with
        // wLength.
        UsbUrb *urb = fw_->Transfer(Fw(), 0, c.bufferLength);
        const uint8 setup[USB_SETUP_SIZE] = {
            0x80, 6, 0, 1, 0, 0, (uint8)c.wLength, (uint8)(c.wLength >> 8)};
        // The first case has room for only four bytes of the setup packet, so the copy is cut to
        // the buffer.
        memcpy(urb->buffer, setup, std::min<uint32>(c.bufferLength, sizeof setup));
        Submit(urb);
        EXPECT_TRUE(device_.pending.empty()) << "nothing reaches the device";
        ASSERT_EQ(fw_->completed.size(), 1u);
        EXPECT_EQ(Last().status, USB_URB_STATUS_ERROR);
    }
}

TEST_F(UsbgLinuxTransferTest, UnplugMidTransferEndsEveryUrbWithAnError)
{
    Submit(fw_->Transfer(Fw(), 0x81, 8));
    Submit(fw_->Transfer(Fw(), 0x81, 8));
    device_.unplugged = true;
    Submit(fw_->Transfer(Fw(), 0x81, 8));
    ASSERT_EQ(fw_->completed.size(), 1u) << "a refused submission completes at once";
    device_.CompleteAll(USBIO_NO_DEVICE);
    ASSERT_EQ(fw_->completed.size(), 3u);
    for (const auto &c : fw_->completed) {
        EXPECT_EQ(c.status, USB_URB_STATUS_ERROR);
    }
}

TEST_F(UsbgLinuxTransferTest, AbortCompletesOnceAndDropsLateCompletions)
{
    Submit(fw_->Transfer(Fw(), 0x81, 8));
    Submit(fw_->Transfer(Fw(), 0x81, 8));
    // Both URBs complete as cancelled here, without waiting for the device. Its later results must
    // find nothing left to complete, so the count stays at 2.
    UsbgDeviceAbortPipe(Fw(), 0x81);
    EXPECT_EQ(device_.cancelled.size(), 2u);
    ASSERT_EQ(fw_->completed.size(), 2u);
    EXPECT_EQ(fw_->completed[0].status, USB_URB_STATUS_CANCELLED);
    EXPECT_EQ(fw_->completed[1].status, USB_URB_STATUS_CANCELLED);
    device_.CompleteAll(USBIO_SUCCESS);
    EXPECT_EQ(fw_->completed.size(), 2u);
}

TEST_F(UsbgLinuxTransferTest, CompletionsArriveOnTheIoThread)
{
    for (int i = 0; i < 8; i++) {
        Submit(fw_->Transfer(Fw(), 0x81, 8));
    }
    std::thread io([this]() { device_.CompleteAll(USBIO_SUCCESS); });
    UsbgDeviceAbortPipe(Fw(), 0x81);  // races the completions: each URB completes once
    io.join();
    // Read after the join, when neither side can still add a completion. How many were cancelled
    // depends on the race, but the sum does not.
    EXPECT_EQ(fw_->completed.size(), 8u);
}

TEST_F(UsbgLinuxTransferTest, IsochronousBandwidthIsRaisedOnce)
{
    auto iso = [&](std::vector<uint32> lengths) {
        uint32 total = 0;
        for (uint32 l : lengths) {
            total += l;
        }
        UsbPipe *pipe = new UsbPipe{Fw(), 0x02};
        UsbUrb *urb = UsbLib_NewUrb(pipe, (uint32)lengths.size(), total);
        for (size_t i = 0; i < lengths.size(); i++) {
            urb->packets[i].length = lengths[i];
        }
        Submit(urb);
        device_.CompleteNext();
        EXPECT_EQ(Last().urb, urb);
        // The URB refers to the pipe, so it goes first. Callers may afterwards read the recorded
        // length, but not follow the recorded URB pointer.
        UsbLib_ReleaseUrb(urb);
        delete pipe;
    };
    device_.calls.clear();
    iso({1023, 500, 200});
    // The fake device moves half of each packet, rounded down: 1023 gives 511, so the total is
    // 861.
    EXPECT_EQ(Last().actualLength, 511u + 250u + 100u);
    iso({800, 100});
    iso({1000});
    // The bandwidth follows the largest single packet, not the sum of 1723. The later maxima of
    // 800 and 1000 fit within 1023 and cause no further call.
    EXPECT_EQ(device_.calls, Calls{"bandwidth 2 1023"});
}

TEST_F(UsbgLinuxTransferTest, SetInterfaceFailureStalls)
{
    device_.altFails = true;
    Submit(fw_->Control(Fw(), 0x01, 11, 1, 1));
    EXPECT_EQ(Last().status, USB_URB_STATUS_STALL);
    EXPECT_TRUE(log_.contains("USBGM: SetAlternateInterface failed (e000404f)\n"));
}

TEST_F(UsbgLinuxTransferTest, ClearHaltAndControlPipeStall)
{
    device_.calls.clear();
    Submit(fw_->Control(Fw(), 0x02, 1, 0, 0x81));
    Submit(fw_->Control(Fw(), 0x02, 1, 0, 0x00));
    // 129 is endpoint 0x81 in decimal. The request for endpoint 0 is only logged and never becomes
    // a call on the device.
    EXPECT_EQ(device_.calls, Calls{"clearhalt 129"});
    EXPECT_TRUE(log_.contains("USBGM: ClearHalt on control pipe\n"));
}

}  // namespace

namespace {

TEST_F(UsbgLinuxTransferTest, CloseCancelsTransfersStillOut)
{
    Submit(fw_->Transfer(Fw(), 0x81, 8));
    Submit(fw_->Control(Fw(), 0x80, 6, 0x100, 0, 18));
    // Unlike an abort, which reports each URB as cancelled, closing cancels the transfers without
    // any completion, even when results come in later.
    UsbgHostDisconnect(Fw());
    EXPECT_EQ(device_.cancelled.size(), 2u);
    device_.CompleteAll(USBIO_SUCCESS);
    EXPECT_EQ(fw_->completed.size(), 0u) << "a closed device completes nothing";
}

}  // namespace

namespace {

TEST_F(UsbgLinuxTest, CleanStopUnmountsTheDisksFirst)
{
    // The block directory below the device is how the disk name sdb is found for the USB device.
    tree_.Write("sys/bus/usb/devices/1-2/1-2:1.0/host0/target0:0:0/0:0:0:0/block/sdb/size", "64");
    DADiskArbitrationFixture disks;
    disks.AddDisk("sdb").unmountStatus = kDAReturnBusy;
    host_ = fw_->AddHost(0, USBG_HOST_FLAG_CLEAN_STOP);

    EXPECT_EQ(Connect(), 9);
    EXPECT_TRUE(log_.contains("USBGM: Failed to unmount disk\n"));
    // A failed unmount leaves the port unclaimed, so the disk stays with the host.
    EXPECT_FALSE(OwnedBy("/vms/test.rux"));

    disks.AddDisk("sdb").unmountStatus = kDAReturnSuccess;
    EXPECT_EQ(Connect(), 0);
    EXPECT_TRUE(OwnedBy("/vms/test.rux"));
    std::vector<std::string> ops;
    for (const auto &r : disks.requests()) {
        ops.push_back(r.op + " " + r.name);
    }
    // A disk whose unmount failed is never ejected.
    EXPECT_EQ(ops, (Calls{"unmount whole sdb", "unmount whole sdb", "eject sdb"}));
}

}  // namespace
