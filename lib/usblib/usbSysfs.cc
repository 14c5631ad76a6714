/*
 * Finds USB devices through the Linux sysfs tree and decodes the kernel's device events.
 * UsbSysfs_ListDevices yields directory names, and UsbSysfs_GetDeviceInfo turns one of them into a
 * record by reading its attribute files, deriving the port path from the name and collecting
 * families from the raw descriptors. The root prefix is the state these calls share, so it must be
 * set before them. UsbUevent_Parse splits an event message into fields, which
 * UsbUevent_IsDeviceChange then filters.
 */
#include "usbSysfs.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "usbDescCache.h"
#include "usbQuirks.h"

namespace {

// Put in front of the sysfs path; when empty, the running system's own tree is read.
std::string sysfsRoot;

bool ReadFile(const std::string &path, std::string *contents, size_t limit = 65536)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    contents->clear();
    char buffer[4096];
    // A short last block puts the stream in a failed state but still counts through gcount; the
    // read after it delivers 0 and ends the loop. Whole blocks may overshoot limit, hence the cut
    // below.
    while (contents->size() < limit && in.read(buffer, sizeof buffer).gcount() > 0) {
        contents->append(buffer, (size_t)in.gcount());
    }
    if (contents->size() > limit) {
        contents->resize(limit);
    }
    return true;
}

// An attribute's text without the trailing line end.
bool ReadAttribute(const std::string &dir, const char *name, std::string *value)
{
    if (!ReadFile(dir + "/" + name, value, 1024)) {
        return false;
    }
    while (!value->empty() && (value->back() == '\n' || value->back() == '\r')) {
        value->pop_back();
    }
    return true;
}

bool ParseNumber(const std::string &text, int base, uint32 max, uint32 *out)
{
    if (text.empty() || text.size() > 10) {
        return false;
    }
    char *end = NULL;
    unsigned long value = strtoul(text.c_str(), &end, base);
    // strtoul skips leading blanks and accepts a sign, so the first character must itself be a
    // digit for the text to pass.
    if (*end != '\0' || value > max || !(isxdigit((unsigned char)text[0]))) {
        return false;
    }
    *out = (uint32)value;
    return true;
}

bool ReadNumber(const std::string &dir, const char *name, int base, uint32 max, uint32 *out)
{
    std::string text;
    return ReadAttribute(dir, name, &text) && ParseNumber(text, base, max, out);
}

uint32 SpeedBits(const std::string &speed)
{
    // sysfs gives the speed in Mbit/s. Faster values such as "5000" have no bit of their own and
    // become unknown.
    if (speed == "1.5") {
        return USB_SPEED_LOW;
    }
    if (speed == "12") {
        return USB_SPEED_FULL;
    }
    if (speed == "480") {
        return USB_SPEED_HIGH;
    }
    return USB_SPEED_UNKNOWN;
}

// The packed path of a location: level 1 = bits 24-27, level 2 = bits 28-31, then one level
// per nonzero nibble from bits 20-23 downwards.
uint32 PathOfLocation(uint32 locationId)
{
    uint32 levels[USB_PATH_MAX_LEVELS];
    int n = 0;
    // The low nibble of the bus number comes first: bus 1 gives the levels 1 and 0, bus 0x12 gives
    // 2 and 1.
    levels[n++] = (locationId >> 24) & 0xf;
    levels[n++] = (locationId >> 28) & 0xf;
    for (int shift = 20; shift >= 4 && n < USB_PATH_MAX_LEVELS; shift -= 4) {
        uint32 port = (locationId >> shift) & 0xf;
        if (port == 0) {
            break;
        }
        levels[n++] = port;
    }
    uint32 path = (uint32)n;
    for (int k = 0; k < n; k++) {
        path |= levels[k] << (4 * (k + 1));
    }
    return path;
}

}  // namespace

void UsbSysfs_SetRoot(const char *root)
{
    sysfsRoot = root != NULL ? root : "";
}

std::string UsbSysfs_DevicesDir(void)
{
    return sysfsRoot + "/sys/bus/usb/devices";
}

std::vector<std::string> UsbSysfs_ListDevices(void)
{
    std::vector<std::string> names;
    DIR *dir = opendir(UsbSysfs_DevicesDir().c_str());
    if (dir == NULL) {
        return names;
    }
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        // Keeps devices such as "1-2". A colon marks an interface, as in "1-2:1.0", and root hubs
        // have names like "usb1" that don't begin with a digit.
        if (name[0] >= '0' && name[0] <= '9' && strchr(name, ':') == NULL) {
            names.push_back(name);
        }
    }
    closedir(dir);
    // readdir promises no order. The sort is by text, so "1-10" comes before "1-2".
    std::sort(names.begin(), names.end());
    return names;
}

Bool UsbSysfs_ParseLocation(const char *name, uint32 bus, uint32 *locationId, uint32 *path)
{
    // "<bus>-<port>[.<port>...]"
    const char *dash = strchr(name, '-');
    if (dash == NULL || bus == 0 || bus > 0xff) {
        return FALSE;
    }
    // The name "1-2.3" on bus 1 gives 0x01000000 | 2 << 20 | 3 << 16 = 0x01230000 and the packed
    // path 0x32014, printed as "1/0/2/3". The bus is taken from the argument; what precedes the
    // dash isn't read.
    uint32 location = bus << 24;
    int shift = 20;
    const char *p = dash + 1;
    for (;;) {
        // Ports fill the nibbles from bit 20 down to bit 4, so five fit and a sixth fails here.
        if (*p < '0' || *p > '9' || shift < 4) {
            return FALSE;
        }
        uint32 port = 0;
        while (*p >= '0' && *p <= '9') {
            port = port * 10 + (*p++ - '0');
            if (port > 15) {
                return FALSE;
            }
        }
        // Port 0 is refused because PathOfLocation takes a zero nibble as the end of the chain.
        if (port == 0) {
            return FALSE;
        }
        location |= port << shift;
        shift -= 4;
        if (*p == '\0') {
            break;
        }
        if (*p++ != '.') {
            return FALSE;
        }
    }
    *locationId = location;
    *path = PathOfLocation(location);
    return TRUE;
}

uint32 UsbSysfs_DescriptorFamilies(const uint8 *bytes, size_t length)
{
    if (bytes == NULL || length < USB_DEVICE_DESC_SIZE || bytes[0] < USB_DEVICE_DESC_SIZE) {
        return USB_FAMILY_UNKNOWN;
    }
    uint32 family = 0;
    // The device descriptor comes first, and the configurations follow, each with its interfaces
    // and endpoints inside its total length. The families of all interfaces are combined; damaged
    // data adds unknown to those already found.
    size_t pos = bytes[0];
    while (pos < length) {
        const uint8 *config = bytes + pos;
        size_t left = length - pos;
        if (left < USB_CONFIG_DESC_SIZE || UsbDesc_Word(config + 2) < USB_CONFIG_DESC_SIZE) {
            return family | USB_FAMILY_UNKNOWN;
        }
        // A total length beyond the data is cut to what is left. The size test above puts end past
        // config, so the outer loop advances in each round.
        const uint8 *end = config + MIN((size_t)UsbDesc_Word(config + 2), left);
        const uint8 *d = config;
        while (end - d >= 2 && d[0] != 0 && d[0] <= end - d) {
            if (d[1] == USB_DESC_TYPE_INTERFACE && d[0] >= USB_INTERFACE_DESC_SIZE) {
                family |= UsbString_ClassToFamily(d[5], d[6], d[7]);
            }
            d += d[0];
        }
        if (d < end) {
            return family | USB_FAMILY_UNKNOWN;  // a descriptor of length 0 or past the end
        }
        pos = end - bytes;
    }
    return family;
}

Bool UsbSysfs_GetDeviceInfo(const char *name, uint32 hostIndex, UsbDeviceInfo *info)
{
    const std::string dir = UsbSysfs_DevicesDir() + "/" + name;
    uint32 vendor, product, bus, locationId, path;
    // These reads are mandatory and come before the memset, so info is untouched when the function
    // returns FALSE.
    if (!ReadNumber(dir, "idVendor", 16, 0xffff, &vendor) ||
        !ReadNumber(dir, "idProduct", 16, 0xffff, &product) ||
        !ReadNumber(dir, "busnum", 10, 0xff, &bus) ||
        !UsbSysfs_ParseLocation(name, bus, &locationId, &path)) {
        return FALSE;
    }
    memset(info, 0, sizeof *info);
    // The lowest nibble of locationId is 0, so the shift loses nothing and fits the location into
    // 28 bits: 0x01230000 becomes 0x0123000.
    info->id = USB_DEVICE_ID_MAKE(hostIndex, locationId >> 4, vendor, product);
    info->path = path;
    std::string text;
    info->speed = SpeedBits(ReadAttribute(dir, "speed", &text) ? text : "");

    uint32 family = 0;
    // The lookup needs the ids already stored in info->id. A smart-card quirk replaces the
    // reported classes altogether. Otherwise a device class of 0 means that the interfaces carry
    // the classes, so family stays 0 until the descriptors are read.
    if (!UsbString_QuirkFamily(info->id, &family)) {
        uint32 cls, sub = 0, proto = 0;
        if (!ReadNumber(dir, "bDeviceClass", 16, 0xff, &cls)) {
            family = USB_FAMILY_UNKNOWN;
        } else if (cls != 0) {
            ReadNumber(dir, "bDeviceSubClass", 16, 0xff, &sub);
            ReadNumber(dir, "bDeviceProtocol", 16, 0xff, &proto);
            family = UsbString_ClassToFamily((uint8)cls, (uint8)sub, (uint8)proto);
        }
        std::string descriptors;
        if (ReadFile(dir + "/descriptors", &descriptors)) {
            family |= UsbSysfs_DescriptorFamilies(
                reinterpret_cast<const uint8 *>(descriptors.data()), descriptors.size());
        } else {
            family |= USB_FAMILY_UNKNOWN;
        }
    }
    info->family = family != 0 ? family : USB_FAMILY_UNKNOWN;

    std::string manufacturer, productText;
    bool hasManufacturer = ReadAttribute(dir, "manufacturer", &manufacturer);
    bool hasProduct = ReadAttribute(dir, "product", &productText);
    // Must follow the family assignment, because the family supplies the name when the product
    // text is missing.
    UsbString_MakeDisplayName(info->id, info->family, hasManufacturer ? manufacturer.c_str() : NULL,
                              hasProduct ? productText.c_str() : NULL, info->name,
                              sizeof info->name);
    return TRUE;
}

Bool UsbUevent_Parse(const char *message, size_t length, UsbUevent *event)
{
    *event = UsbUevent();
    const char *end = message + length;
    const char *line = message;
    // The header "action@devpath" comes first; the KEY=VALUE lines repeat what matters.
    const char *headerEnd = static_cast<const char *>(memchr(line, '\0', end - line));
    // A message without a terminated header containing "@" is refused.
    if (headerEnd == NULL || memchr(line, '@', headerEnd - line) == NULL) {
        return FALSE;
    }
    for (line = headerEnd + 1; line < end;) {
        const char *lineEnd = static_cast<const char *>(memchr(line, '\0', end - line));
        // The last line may lack its NUL and then runs to the end of the message.
        std::string text(line, lineEnd != NULL ? lineEnd : end);
        size_t eq = text.find('=');
        if (eq != std::string::npos) {
            std::string key = text.substr(0, eq);
            std::string value = text.substr(eq + 1);
            if (key == "ACTION") {
                event->action = value;
            } else if (key == "DEVPATH") {
                event->devpath = value;
            } else if (key == "SUBSYSTEM") {
                event->subsystem = value;
            } else if (key == "DEVTYPE") {
                event->devtype = value;
            }
        }
        if (lineEnd == NULL) {
            break;
        }
        line = lineEnd + 1;
    }
    return !event->action.empty() && !event->devpath.empty();
}

Bool UsbUevent_IsDeviceChange(const UsbUevent *event)
{
    // The usb subsystem also reports interfaces and other actions such as "bind"; those don't mean
    // that a device came or went.
    return event->subsystem == "usb" && event->devtype == "usb_device" &&
           (event->action == "add" || event->action == "remove");
}
