// A bundle path below the Boot Camp support folder whose first folder is the input: what it
// names is a device path ("/dev/" and letters and digits) or nothing, and a device path found
// in an escaped folder name gives that bundle back.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "foundationText.h"
#include "library/kxBootCampDisk.h"
#include "vmSupportPaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setenv("HOME", "/nonexistent/kxBootCampDevicePathFuzz", 0);
    NSAutoreleasePool pool;
    NSString *support = VMBootCampSupportPath();
    if (support == nullptr) {
        return 0;
    }
    const std::string folder(reinterpret_cast<const char *>(data), size);
    NSString *url = NSString::stringWithUTF8String(
        (ns::Text(support) + "/" + folder + "/Boot Camp partition.ombrixvm").c_str());
    if (url == nullptr) {
        return 0;
    }
    NSString *device = KXBootCampDevicePathFromURL(url);
    if (device == nullptr) {
        return 0;
    }
    const std::string path = ns::Text(device);
    if (path.compare(0, 5, "/dev/") != 0 || path.size() == 5 ||
        path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                               5) != std::string::npos) {
        abort();
    }
    NSString *again = KXBootCampDevicePathFromURL(KXBootCampBundleURL(device, false));
    if (again == nullptr || ns::Text(again) != path) {
        abort();
    }
    return 0;
}
