// A guest's transfer requests to a device passed through by the Linux half: control requests
// with any setup packet and size (the standard ones served locally, the rest sent on), bulk,
// interrupt and isochronous URBs to any endpoint, pipe aborts, and the device's completions
// with any result and length in between. The device (the tests' fake, under the tests'
// framework) has an interrupt IN endpoint 0x81 on interface 0 and an isochronous OUT endpoint
// 0x02 on interface 1 of configuration 1, or bulk endpoints 0x83 and 0x04 of configuration 2.
//   input: speed byte, then operations of a kind byte and its arguments
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fuzzSupport.h"

// The tests' framework checks two things through these; here a failure ends the run.
#define EXPECT_TRUE(condition) ((condition) ? (void)0 : __builtin_trap())
#define EXPECT_STREQ(a, b) (strcmp((a), (b)) == 0 ? (void)0 : __builtin_trap())
#include "usbFakeDevice.h"
#include "usbTestFramework.h"
#include "usbSysfs.h"
#include "usbgLinux.h"

namespace {

const std::vector<std::vector<uint8>> kConfigs = {
    {9, 2, 41,   0, 2,    1,    0,  0x80, 50,  //
     9, 4, 0,    0, 1,    3,    0,  0,    0,   //
     7, 5, 0x81, 3, 8,    0,    10,            //
     9, 4, 1,    0, 1,    1,    2,  0,    0,   //
     7, 5, 0x02, 1, 0xff, 0x03, 1},
    {9, 2, 32,   0, 1,    2,    0, 0x80, 50,  //
     9, 4, 0,    0, 2,    8,    6, 0x50, 0,   //
     7, 5, 0x83, 2, 0x00, 0x02, 0,            //
     7, 5, 0x04, 2, 0x00, 0x02, 0},
};
const uint32 kResults[] = {USBIO_SUCCESS,        USBIO_ERROR,        USBIO_NO_DEVICE,
                           USBIO_UNDERRUN,       USBIO_OVERRUN,      USBIO_ABORTED,
                           USBIO_NOT_RESPONDING, USBIO_PIPE_STALLED, USBIO_TRANSACTION_TIMEOUT};

struct Guest {
    UsbDevice *device = NULL;
    std::vector<std::unique_ptr<UsbPipe>> pipes;
    std::vector<UsbUrb *> urbs;

    UsbUrb *NewUrb(uint8 endpoint, uint32 numPackets, uint32 size)
    {
        pipes.push_back(std::make_unique<UsbPipe>(UsbPipe{device, endpoint}));
        urbs.push_back(UsbLib_NewUrb(pipes.back().get(), numPackets, size));
        return urbs.back();
    }
    ~Guest()
    {
        for (UsbUrb *urb : urbs) {
            UsbLib_ReleaseUrb(urb);
        }
    }
};

uint16 Word(fuzz::Input &in)
{
    uint16 low = in.Byte();
    return (uint16)(low | in.Byte() << 8);
}

void Operate(fuzz::Input &in, Guest &guest, usbtest::FakeDevice &fake)
{
    uint8 kind = in.Byte() % 7;
    switch (kind) {
        case 0:
        case 6: {
            // A control URB sized for its setup packet's data, or of any size up to 1 KiB.
            uint8 setup[USB_SETUP_SIZE];
            for (uint8 &b : setup) {
                b = in.Byte();
            }
            uint32 length =
                kind == 0 ? USB_SETUP_SIZE + UsbDesc_Word(setup + 6) % 1024 : Word(in) % 1024;
            UsbUrb *urb = guest.NewUrb(0, 0, length);
            memcpy(urb->buffer, setup, std::min<uint32>(length, sizeof setup));
            UsbgDeviceSubmitUrb(urb);
            break;
        }
        case 1: {
            uint8 endpoint = in.Byte();
            UsbgDeviceSubmitUrb(guest.NewUrb(endpoint, 0, Word(in) % 4096));
            break;
        }
        case 2: {
            uint8 endpoint = in.Byte();
            uint32 numPackets = 1 + in.Byte() % 8;
            std::vector<uint32> lengths;
            uint32 total = 0;
            for (uint32 i = 0; i < numPackets; i++) {
                lengths.push_back(in.Byte() * 4u);
                total += lengths.back();
            }
            UsbUrb *urb = guest.NewUrb(endpoint, numPackets, total);
            for (uint32 i = 0; i < numPackets; i++) {
                urb->packets[i].length = lengths[i];
            }
            UsbgDeviceSubmitUrb(urb);
            break;
        }
        case 3: {
            uint32 result = kResults[in.Byte() % (sizeof kResults / sizeof kResults[0])];
            int length = Word(in);
            if (!fake.pending.empty()) {
                fake.CompleteNext(result, length == 0xffff ? -1 : length);
            }
            break;
        }
        case 4:
            UsbgDeviceAbortPipe(guest.device, in.Byte());
            break;
        default:
            fake.CompleteAll(kResults[in.Byte() % (sizeof kResults / sizeof kResults[0])]);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        fuzz::Prepare();
        UsbSysfs_SetRoot(fuzz::ScratchFolder().c_str());  // no host devices
        usbgOpenUeventSocket = []() { return -1; };
        return true;
    }();
    (void)ready;
    fuzz::Input in(data, size);
    usbtest::FakeDevice fake;
    fake.configs = kConfigs;
    fake.deviceDescriptor = {18, 1, 0, 2, 0, 0, 0, 64, 0x81, 0x07, 0x67, 0x55, 0, 1, 1, 2, 3, 2};
    auto framework = std::make_unique<usbtest::TestFramework>(false);
    UsbHost *host = framework->AddHost();
    UsbDeviceInfo info = {};
    strcpy(info.name, "Fuzz device");
    uint8 speed = in.Byte();
    info.speed = speed & 1 ? USB_SPEED_HIGH : speed & 2 ? USB_SPEED_LOW : USB_SPEED_FULL;
    info.id = USB_DEVICE_ID_MAKE(0, 0x0120000, 0x0781, 0x5567);
    UsbgHost *state = usbtest::TestFramework::State(host);
    if (UsbgMacosOpenDevice(state, &info, "1-2", TRUE) && state->numOpen == 1) {
        Guest guest;
        guest.device = state->open[0]->fwDevice;
        for (int ops = 0; in.Left() > 0 && ops < 64; ops++) {
            Operate(in, guest, fake);
        }
        fake.CompleteAll(USBIO_ABORTED);
    }
    UsbGeneric_Notify(USBG_NOTIFY_UNCLAIM_ALL);
    framework.reset();
    return 0;
}
