// Kernel uevent messages as the netlink socket delivers them.
#include "usbSysfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    UsbUevent event;
    if (UsbUevent_Parse(reinterpret_cast<const char *>(data), size, &event)) {
        (void)UsbUevent_IsDeviceChange(&event);
    }
    return 0;
}
