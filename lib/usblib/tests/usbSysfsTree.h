// A stand-in for the kernel's USB device tree: device directories with their attribute
// files and "descriptors" blob below a private root, laid out as sysfs shows them.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "testSupport.h"
#include "usbSysfs.h"

namespace usbtest {

// The ids, speed and class are kept as text and written unchanged, so a test can supply values
// that do not parse. Apart from the two product texts at the end, the pointers must not be NULL,
// because Add turns them into strings.
struct SysfsDevice {
    std::string name;  // "1-2.3"
    const char *vendor;
    const char *product;
    int bus;
    int devnum;
    const char *speed;
    const char *deviceClass;  // "00": per interface
    std::vector<uint8> descriptors;
    const char *manufacturerText;  // NULL: no file
    const char *productText;
};

// A device descriptor followed by one configuration with one interface per class triple.
inline std::vector<uint8> Descriptors(std::vector<std::vector<uint8>> interfaces,
                                      std::vector<uint8> extra = {})
{
    std::vector<uint8> bytes = {18, 1, 0, 2, 0, 0, 0, 64, 0, 0, 0, 0, 0, 1, 1, 2, 0, 1};
    std::vector<uint8> config = {9, 2, 0, 0, (uint8)interfaces.size(), 1, 0, 0x80, 50};
    uint8 number = 0;
    for (const auto &triple : interfaces) {
        std::vector<uint8> interface = {9, 4, number++, 0, 1, triple[0], triple[1], triple[2], 0};
        // The counter was already advanced for the interface, so interface 0 gets endpoint 0x81,
        // interface 1 gets 0x82, and endpoint number 0 stays unused.
        std::vector<uint8> endpoint = {7, 5, (uint8)(0x80 | number), 3, 8, 0, 10};
        config.insert(config.end(), interface.begin(), interface.end());
        config.insert(config.end(), endpoint.begin(), endpoint.end());
    }
    config.insert(config.end(), extra.begin(), extra.end());
    // The total length is filled in last, low byte first, because it covers the interfaces and the
    // extra bytes. One interface gives 9 + 9 + 7 = 25, stored as 25 and 0.
    config[2] = (uint8)config.size();
    config[3] = (uint8)(config.size() >> 8);
    bytes.insert(bytes.end(), config.begin(), config.end());
    return bytes;
}

// Points the library's sysfs root at a temporary directory while it lives. The root is one setting
// for the library, so trees must not overlap in time; a copy's destructor would also reset it
// under the original.
class SysfsTree {
public:
    SysfsTree() { UsbSysfs_SetRoot(dir_.path().c_str()); }
    // Runs before dir_ is destroyed, so the library never has a root that is already deleted.
    ~SysfsTree() { UsbSysfs_SetRoot(NULL); }
    SysfsTree(const SysfsTree &) = delete;
    SysfsTree &operator=(const SysfsTree &) = delete;

    const std::string &root() const { return dir_.path(); }

    void Add(const SysfsDevice &d)
    {
        const std::string base = "sys/bus/usb/devices/" + d.name + "/";
        Write(base + "idVendor", d.vendor);
        Write(base + "idProduct", d.product);
        Write(base + "busnum", std::to_string(d.bus));
        Write(base + "devnum", std::to_string(d.devnum));
        Write(base + "speed", d.speed);
        Write(base + "bDeviceClass", d.deviceClass);
        Write(base + "bDeviceSubClass", "00");
        Write(base + "bDeviceProtocol", "00");
        // Written without Write, whose added newline would become a stray byte at the end of the
        // binary blob.
        dir_.write(base + "descriptors", std::string(d.descriptors.begin(), d.descriptors.end()));
        if (d.manufacturerText != NULL) {
            Write(base + "manufacturer", d.manufacturerText);
        }
        if (d.productText != NULL) {
            Write(base + "product", d.productText);
        }
        // An interface directory beside it, as the kernel lists them.
        Write("sys/bus/usb/devices/" + d.name + ":1.0/bInterfaceClass", "03");
    }
    void Remove(const std::string &name)
    {
        // Deletes the interface directory along with the device. The name goes into a shell
        // command between single quotes, so it must contain none, and it must not be empty, or the
        // path would be the devices directory itself.
        ombrix::test::RunTool("rm -rf '" + dir_.file("sys/bus/usb/devices/" + name) + "' '" +
                              dir_.file("sys/bus/usb/devices/" + name + ":1.0") + "'");
    }
    // Ends the text with a newline, as sysfs attributes do, so readers have to cope with it.
    void Write(const std::string &rel, const std::string &text) { dir_.write(rel, text + "\n"); }

private:
    ombrix::test::TempDir dir_;
};

}  // namespace usbtest
