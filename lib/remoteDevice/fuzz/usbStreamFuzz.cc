// Plays arbitrary bytes as the VM's side of a remote USB stream, after an accepted
// handshake, on a device whose platform completes every transfer at once.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzzLink.h"
#include "remoteUsb.h"
#include "usbGeneric.h"
#include "usbgPlatform.h"

namespace {

// Setup lists this device as present, and Arrival dequeues the claim for it and creates it under
// the same id, so the three places must agree.
const uint64 kId = USB_DEVICE_ID_MAKE(0, 0x1200000, 0x1234, 0x5678);

// Bulk IN/OUT, interrupt IN and isochronous IN/OUT on interface 0.
const uint8 kConfig[] = {
    9, 2, 53, 0, 1, 1, 0, 0x80, 50,  9, 4, 0, 0, 5, 0xff, 0, 0, 0,
    7, 5, 0x81, 2, 64, 0, 0,         7, 5, 0x02, 2, 64, 0, 0,
    7, 5, 0x83, 3, 8, 0, 4,          7, 5, 0x84, 1, 0, 2, 1,
    7, 5, 0x05, 1, 0, 2, 1,
};

void Complete(UsbgDevice *, UsbgPipe *, UsbUrb *urb)
{
    // A transfer is reported as complete in full, each isochronous packet included. The lengths go
    // in before UsbLib_CompleteUrb, after which urb is not touched. No data is written, so an IN
    // buffer keeps what it already held.
    urb->actualLength = urb->bufferLength;
    for (uint32 i = 0; i < urb->numPackets; i++) {
        urb->packets[i].actualLength = urb->packets[i].length;
    }
    UsbLib_CompleteUrb(urb);
}

// The entries are positional, so their order must follow the members of UsbgPlatformOps.
const UsbgPlatformOps platform = {
    [](UsbgHost *) { return (Bool)TRUE; },
    [](UsbgHost *) {},
    [](UsbgHost *, const UsbDeviceInfo *, Bool) { return 0; },
    [](UsbgDevice *) {},
    [](UsbgDevice *, const UsbDescEntry *) { return (Bool)TRUE; },
    [](UsbgDevice *, uint8, UsbDescEntry **entry) {
        *entry = UsbDescCache_NewEntry(sizeof kConfig);
        (*entry)->type = USB_DESC_TYPE_CONFIG;
        // The total length stated inside kConfig is 53: 9 for the configuration, 9 for the
        // interface and 5 * 7 for the endpoints. Adding an endpoint means changing that byte and
        // the interface's endpoint count too.
        memcpy((*entry)->data, kConfig, sizeof kConfig);
        return (Bool)TRUE;
    },
    [](UsbgDevice *, uint8, uint8) { return (Bool)TRUE; },
    [](UsbgDevice *, UsbgPipe *) { return (Bool)TRUE; },
    [](UsbgDevice *, UsbgPipe *) {},
    [](UsbgDevice *, UsbgPipe *) { return (Bool)TRUE; },
    [](UsbgDevice *, UsbgPipe *) { return USBG_RESULT_SUCCESS; },
    Complete,
    [](UsbgHost *, Bool) {},
    [](UsbgHost *, const char *) {},
    [](UsbgDevice *) { return USBG_RESULT_SUCCESS; },
    [](UsbgDevice *) { return USBG_RESULT_SUCCESS; },
    [](UsbgHost *, const UsbDeviceInfo *, char **name) {
        *name = NULL;
        return (Bool)FALSE;
    },
    nullptr,
};

UsbLibCallbacks callbacks;
UsbDeviceInfo info;

void Setup()
{
    UsbgPlatform_Set(&platform);
    callbacks.isAutoconnectPort = [](const UsbDeviceInfo *) { return (Bool)FALSE; };
    callbacks.getConfigPath = []() { return "/vms/fuzz.rux"; };
    callbacks.lock = [](void *) {};
    callbacks.unlock = [](void *) {};
    callbacks.smartCardPassthrough = []() { return (Bool)FALSE; };
    RemoteUsb_Init(&callbacks);
    info.id = kId;
    info.path = 0x12;
    UsbgHost *state = static_cast<UsbgHost *>(UsbLib_FindHost(kId)->backendState);
    state->platform.present = static_cast<UsbDeviceInfo *>(calloc(1, sizeof info));
    state->platform.present[0] = info;
    state->platform.numPresent = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The static initialiser runs Setup for the first input only, so later inputs share the host
    // state and the list of present devices, while the poll loop is made and ended for each input.
    static bool ready = (Setup(), true);
    (void)ready;
    if (size > 65536) {
        return 0;
    }
    Poll_InitDefault();
    UsbDeviceInfo pattern = {};
    // Shares 0x1234 and 0x5678 with kId but has 0 where kId has 0x1200000: it describes what to
    // look for, not this one device.
    pattern.id = USB_DEVICE_ID_MAKE(0, 0, 0x1234, 0x5678);
    RemoteDeviceSpec spec = {};
    spec.type = REMOTEDEVICE_USB;
    spec.usbPattern = &pattern;
    RemoteDevice *device = RemoteDevice_GetOps(&spec);
    if (device == NULL) {
        Poll_Exit();
        return 0;
    }
    // The claim is served and the device arrives before the peer's bytes are read: an
    // accepted handshake, then the input as the stream. No hang-up: after a migration
    // message it would start a reconnection.
    struct Arrival {
        static void Run(void *)
        {
            UsbgHost *state = static_cast<UsbgHost *>(UsbLib_FindHost(kId)->backendState);
            free(UsbgDequeueRequest(state, kId, ~0ull));
            UsbgCreateDevice(state, &info, NULL);
            RemoteUsb_DeviceArrived(&info);
        }
    };
    Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), 0, Arrival::Run, NULL, POLL_REALTIME, 0,
                  NULL);
    // The 36 bytes are a 20-byte header and a 16-byte payload: the magic 0xfeedf00d in
    // little-endian order, version 1, type 4 (REMOTEDEVICE_MSG_USB_CONNECT), value 10 and length
    // 16. Bytes not listed are zero.
    const char reply[36] = {0x0d, (char)0xf0, (char)0xed, (char)0xfe, 1, 0, 0, 0, 4, 0, 0, 0,
                            10,   0,          0,          0,          16};
    fuzzlink::Play(device, "USB", std::string(reply, sizeof reply) + std::string((const char *)data, size),
                   false, 50);
    Poll_Exit();
    return 0;
}
