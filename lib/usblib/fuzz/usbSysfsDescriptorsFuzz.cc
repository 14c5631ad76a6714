// The "descriptors" file of a device directory in sysfs: the device descriptor followed by
// every configuration descriptor.
#include "usbSysfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)UsbSysfs_DescriptorFamilies(data, size);
    return 0;
}
