// Descriptors as a device returns them: the input is a sequence of GET_DESCRIPTOR answers
// (one length byte, then that many bytes of URB data after a setup packet built from the
// next two bytes). Every stored configuration is walked by both iterators.
#include <string.h>

#include <vector>

#include "usbDescCache.h"
#include "usbString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    UsbDescCache cache;
    UsbDescCache_Init(&cache);
    size_t pos = 0;
    while (pos + 3 <= size) {
        uint8 type = data[pos] % 4;
        uint8 index = data[pos + 1] % 3;
        size_t length = data[pos + 2];
        pos += 3;
        length = length + pos > size ? size - pos : length;
        std::vector<uint8> urb = {0x80, 6, index, type, 0x09, 0x04, (uint8)length, 0};
        urb.insert(urb.end(), data + pos, data + pos + length);
        pos += length;
        UsbDescSnoop snoop = {urb.data(), (uint32)urb.size(), 0, 0};
        UsbDescCache_SnoopUrb(&cache, &snoop);
    }
    for (uint8 index = 0; index < 3; index++) {
        UsbDescEntry *config = UsbDescCache_GetConfigByIndex(&cache, index);
        if (config == NULL) {
            continue;
        }
        for (int alt = -1; alt < 2; alt++) {
            UsbDescEndpointIter iter;
            UsbDesc_EndpointIterInit(config, alt, -1, &iter);
            while (UsbDesc_EndpointIterNext(&iter)) {
                (void)UsbDesc_EndpointInterval(USB_SPEED_HIGH, iter.endpoint);
                (void)UsbDesc_EndpointInterval(USB_SPEED_FULL, iter.endpoint);
            }
        }
        UsbDescInterfaceIter interfaces;
        UsbDesc_InterfaceIterInit(config, &interfaces);
        while (UsbDesc_InterfaceIterNext(&interfaces)) {
            (void)UsbString_ClassToFamily(interfaces.interface[5], interfaces.interface[6],
                                          interfaces.interface[7]);
        }
        (void)UsbDescCache_FindConfig(&cache, config->data[5]);
    }
    (void)UsbDescCache_GetDevice(&cache);
    UsbDescCache_Destroy(&cache);
    return 0;
}
