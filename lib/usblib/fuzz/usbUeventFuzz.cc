// Kernel uevent messages as the netlink socket delivers them, and the device directory names
// they point at.
#include <string>

#include "usbSysfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    UsbUevent event;
    if (UsbUevent_Parse(reinterpret_cast<const char *>(data), size, &event)) {
        (void)UsbUevent_IsDeviceChange(&event);
        std::string name = event.devpath.substr(event.devpath.rfind('/') + 1);
        uint32 location, path;
        (void)UsbSysfs_ParseLocation(name.c_str(), 1, &location, &path);
    }
    return 0;
}
