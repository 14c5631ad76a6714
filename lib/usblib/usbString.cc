/*
 * Converts USB device records to and from text, matches patterns against devices and builds
 * display names. A parse first tries the short id form, then reads key:value pairs inside the
 * buffer and hands each to ApplyPair; formatting walks the record and emits pairs in the same
 * syntax. Bit sets go through the same name tables in both directions, so the spelling in a table
 * is part of the text format. The functions keep no state of their own; only UsbString_QuirkFamily
 * depends on the quirk table having been built.
 */
#include "usbString.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "msg.h"
#include "usbQuirks.h"
#include "usbVendorNames.h"
#include "utilMem.h"

// In this and the other bit-name tables the row order is the order in which UsbString_FormatBits
// prints the names.
const UsbBitName UsbSpeedNames[] = {
    {USB_SPEED_LOW, "low"},
    {USB_SPEED_FULL, "full"},
    {USB_SPEED_HIGH, "high"},
    {USB_SPEED_UNKNOWN, "unknown"},
};
const size_t UsbSpeedNamesCount = ARRAYSIZE(UsbSpeedNames);

const UsbBitName UsbFamilyNames[] = {
    {USB_FAMILY_VENDOR, "vendor"},       {USB_FAMILY_UNKNOWN, "unknown"},
    {USB_FAMILY_OTHER, "other"},         {USB_FAMILY_AUDIO, "audio"},
    {USB_FAMILY_COMM, "comm"},           {USB_FAMILY_HID, "hid"},
    {USB_FAMILY_HID_BOOTABLE, "hid-bootable"}, {USB_FAMILY_PHYSICAL, "physical"},
    {USB_FAMILY_IMAGING, "imaging"},     {USB_FAMILY_PRINTER, "printer"},
    {USB_FAMILY_STORAGE, "storage"},     {USB_FAMILY_HUB, "hub"},
    {USB_FAMILY_SMART_CARD, "smart-card"}, {USB_FAMILY_SECURITY, "security"},
    {USB_FAMILY_VIDEO, "video"},         {USB_FAMILY_WIRELESS, "wireless"},
    {USB_FAMILY_BLUETOOTH, "bluetooth"}, {USB_FAMILY_WUSB, "wusb"},
    {USB_FAMILY_PDA, "pda"},
};
const size_t UsbFamilyNamesCount = ARRAYSIZE(UsbFamilyNames);

const UsbBitName UsbDeviceTypeNames[] = {
    {USB_DEVICE_TYPE_REMOTE_HOST, "remote-host"},
    {USB_DEVICE_TYPE_REMOTE_CLIENT, "remote-client"},
    {USB_DEVICE_TYPE_VIRTUAL, "virtual"},
};
const size_t UsbDeviceTypeNamesCount = ARRAYSIZE(UsbDeviceTypeNames);

// The first row that shares a bit with the family gives the name, so the order is a priority.
// Bluetooth must stand before wireless because a Bluetooth adapter carries both bits; a device
// with audio and HID interfaces is called an audio device.
const UsbFamilyDeviceName UsbFamilyDeviceNames[] = {
    {USB_FAMILY_VIDEO, "@&!*@*@(msg.usb.videoDeviceName)Video Device"},
    {USB_FAMILY_AUDIO, "@&!*@*@(msg.usb.audioDeviceName)Audio Device"},
    {USB_FAMILY_PRINTER, "@&!*@*@(msg.usb.printerDeviceName)Printer"},
    {USB_FAMILY_COMM, "@&!*@*@(msg.usb.commDeviceName)Modem"},
    {USB_FAMILY_STORAGE, "@&!*@*@(msg.usb.storageDeviceName)Removable Disk"},
    {USB_FAMILY_BLUETOOTH, "@&!*@*@(msg.usb.bluetoothDeviceName)Bluetooth Adapter"},
    {USB_FAMILY_WIRELESS, "@&!*@*@(msg.usb.wirelessDeviceName)Wireless Adapter"},
    {USB_FAMILY_HID, "@&!*@*@(msg.usb.hidDeviceName)Input Device"},
    {USB_FAMILY_SMART_CARD, "@&!*@*@(msg.usb.smartCardDeviceName)Card Reader"},
};
const size_t UsbFamilyDeviceNamesCount = ARRAYSIZE(UsbFamilyDeviceNames);

namespace {

// The C-locale space characters, independent of the process locale.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns 0..15, or -1 for any other character. The cast matters because tolower is undefined for
// negative values other than EOF.
int HexValue(char c)
{
    if (IsDigit(c)) {
        return c - '0';
    }
    c = (char)tolower((unsigned char)c);
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// Hexadecimal with an optional "0x", nothing after, at most max.
bool ParseHex(const char *text, uint32 max, uint32 *out)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
    }
    // A bare "0x" has no digits left and fails here as well.
    if (*text == '\0') {
        return false;
    }
    uint64 value = 0;
    for (; *text != '\0'; text++) {
        int digit = HexValue(*text);
        if (digit < 0) {
            return false;
        }
        value = value * 16 + digit;
        // Testing after each digit keeps value at or below max * 16 + 15, so it can't wrap however
        // long the text is.
        if (value > max) {
            return false;
        }
    }
    *out = (uint32)value;
    return true;
}

// Decimal digits only, nothing after; saturates instead of overflowing.
bool ParseDecimal(const char *text, uint32 *out)
{
    if (*text == '\0') {
        return false;
    }
    uint64 value = 0;
    for (; *text != '\0'; text++) {
        if (!IsDigit(*text)) {
            return false;
        }
        // The clamp in each round keeps the next multiplication well within 64 bits.
        value = MIN(value * 10 + (*text - '0'), (uint64)0xffffffffu);
    }
    *out = (uint32)value;
    return true;
}

// One C integer literal (decimal, "0x" hexadecimal or leading-zero octal) of 0..0xffff at
// *text; advances *text past it.
bool ParseCLiteral(const char **text, uint32 *out)
{
    const char *p = *text;
    int base = 10;
    if (!IsDigit(*p)) {
        return false;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
        // Without this test a bare "0x" would pass as 0.
        if (HexValue(*p) < 0) {
            return false;
        }
    } else if (p[0] == '0') {
        // A lone "0" also takes this branch and reads as 0. "010" gives 8, while "08" stops before
        // the 8 and leaves it to the caller to reject.
        base = 8;
    }
    uint32 value = 0;
    for (;; p++) {
        int digit = base == 16 ? HexValue(*p) : (IsDigit(*p) ? *p - '0' : -1);
        if (digit < 0 || digit >= base) {
            break;
        }
        value = value * base + digit;
        if (value > 0xffff) {
            return false;
        }
    }
    *text = p;
    *out = value;
    return true;
}

// Packs decimal levels separated by "/": "1/2/3" gives 3 | 1 << 4 | 2 << 8 | 3 << 12 = 0x3213.
// Each level must fit a nibble, so 15 is the highest. An empty text, an empty level, a trailing
// "/" and an eighth level all fail at the first test of the loop. *path is written on success
// only.
bool ParsePath(const char *text, uint32 *path)
{
    uint32 packed = 0;
    int levels = 0;
    const char *p = text;
    for (;;) {
        if (!IsDigit(*p) || levels == USB_PATH_MAX_LEVELS) {
            return false;
        }
        uint32 level = 0;
        while (IsDigit(*p)) {
            level = level * 10 + (*p++ - '0');
            if (level > 15) {
                return false;
            }
        }
        packed |= level << (4 * (levels + 1));
        levels++;
        if (*p == '\0') {
            break;
        }
        if (*p++ != '/') {
            return false;
        }
    }
    *path = packed | levels;
    return true;
}

// Copies as many bytes as fit and terminates the result. size must be at least 1, since size - 1
// would wrap at 0.
void CopyCut(char *dst, size_t size, const char *src)
{
    size_t len = MIN(strlen(src), size - 1);
    memcpy(dst, src, len);
    dst[len] = '\0';
}

// Applies one key and its (unescaped) value to info.
bool ApplyPair(const char *key, const char *value, UsbDeviceInfo *info, uint32 *vendor,
               uint32 *product, uint32 *location)
{
    // The ids and the location go to separate variables because the caller builds info->id after
    // the last pair: whether the location counts depends on deviceType, which may come later in
    // the text. A repeated key overwrites the earlier value, and an unknown key fails the parse.
    uint32 number = 0;
    if (strcmp(key, "vid") == 0) {
        return ParseHex(value, 0xffff, vendor);
    }
    if (strcmp(key, "pid") == 0) {
        return ParseHex(value, 0xffff, product);
    }
    if (strcmp(key, "info") == 0) {
        // The limit is 28 bits, the width of the location word in the id.
        return ParseHex(value, 0xfffffff, location);
    }
    if (strcmp(key, "name") == 0) {
        CopyCut(info->name, sizeof info->name, value);
        return true;
    }
    if (strcmp(key, "host") == 0) {
        CopyCut(info->host, sizeof info->host, value);
        return true;
    }
    if (strcmp(key, "path") == 0) {
        if (!ParsePath(value, &info->path)) {
            // Marks the path as bad, since a remaining 0 would mean that no path was given.
            info->path = USB_PATH_INVALID;
            return false;
        }
        return true;
    }
    if (strcmp(key, "family") == 0) {
        return UsbString_ParseBits(UsbFamilyNames, UsbFamilyNamesCount, value, &info->family);
    }
    if (strcmp(key, "speed") == 0) {
        return UsbString_ParseBits(UsbSpeedNames, UsbSpeedNamesCount, value, &info->speed);
    }
    if (strcmp(key, "autoclean") == 0) {
        if (!ParseDecimal(value, &number)) {
            return false;
        }
        // Clearing the bit first lets a later "autoclean:0" cancel an earlier "autoclean:1".
        info->flags = (info->flags & ~USB_FLAG_AUTOCLEAN) | (number != 0 ? USB_FLAG_AUTOCLEAN : 0);
        return true;
    }
    if (strcmp(key, "deviceType") == 0) {
        if (!UsbString_ParseBits(UsbDeviceTypeNames, UsbDeviceTypeNamesCount, value, &number)) {
            return false;
        }
        // Replaces just the three type bits: "virtual" parses to 4 and is stored as 4 << 4 = 0x40.
        info->flags = (info->flags & ~USB_FLAG_TYPE_MASK) |
                      ((number << USB_FLAG_TYPE_SHIFT) & USB_FLAG_TYPE_MASK);
        return true;
    }
    return false;
}

// Reads the pairs of buffer in place; *p is the read position.
bool ParsePairs(char *buffer, UsbDeviceInfo *info, uint32 *vendor, uint32 *product,
                uint32 *location)
{
    char *p = buffer;
    while (IsSpace(*p)) {
        p++;
    }
    while (*p != '\0') {
        char *key = p;
        while (*p != '\0' && *p != ':' && !IsSpace(*p)) {
            p++;
        }
        if (p == key) {
            return false;
        }
        // keyEnd may point at the colon itself, so the NUL is stored there only after the colon
        // has been checked.
        char *keyEnd = p;
        while (IsSpace(*p)) {
            p++;
        }
        if (*p != ':') {
            return false;
        }
        *keyEnd = '\0';
        p++;
        while (IsSpace(*p)) {
            p++;
        }
        char *value = p;
        char *out = p;
        while (*p != '\0' && !IsSpace(*p)) {
            // A backslash makes the next character literal, be it a space or another backslash. A
            // lone one at the end of the text is dropped.
            if (*p == '\\') {
                p++;
                if (*p == '\0') {
                    break;
                }
            }
            *out++ = *p++;
        }
        if (out == value) {
            return false;
        }
        // The separator must be examined before the NUL is stored: in a value without escapes out
        // equals p, and the NUL would make the text look finished.
        bool more = *p != '\0';
        char *next = more ? p + 1 : p;
        *out = '\0';
        if (!ApplyPair(key, value, info, vendor, product, location)) {
            return false;
        }
        p = next;
        while (IsSpace(*p)) {
            p++;
        }
    }
    return true;
}

// Escapes the characters that ParsePairs treats specially inside a value, so the value is read
// back unchanged. A colon needs no escape, because only the one that ends the key has a meaning.
void AppendEscaped(std::string &out, const char *value)
{
    for (const char *p = value; *p != '\0'; p++) {
        if (IsSpace(*p) || *p == '\\') {
            out += '\\';
        }
        out += *p;
    }
}

void AppendPair(std::string &out, const char *key, const char *value)
{
    if (!out.empty()) {
        out += ' ';
    }
    out += key;
    out += ':';
    AppendEscaped(out, value);
}

void AppendBitsPair(std::string &out, const char *key, const UsbBitName *table, size_t count,
                    uint32 value)
{
    char *names = UsbString_FormatBits(table, count, value);
    // An empty list is left out, because the parser rejects a pair without a value.
    if (names[0] != '\0') {
        AppendPair(out, key, names);
    }
    free(names);
}

// NULL, which stands for a text the device doesn't have, gives an empty string just as a blank
// text does.
std::string Trimmed(const char *text)
{
    if (text == NULL) {
        return std::string();
    }
    const char *begin = text;
    while (IsSpace(*begin)) {
        begin++;
    }
    const char *end = begin + strlen(begin);
    while (end > begin && IsSpace(end[-1])) {
        end--;
    }
    return std::string(begin, end);
}

// The result points into the table and must not be freed; NULL means that the id isn't listed.
const char *VendorName(uint32 vendor)
{
    for (size_t i = 0; i < UsbVendorNamesCount; i++) {
        if (UsbVendorNames[i].id == vendor) {
            return UsbVendorNames[i].name;
        }
    }
    return NULL;
}

// Takes ownership of an allocated message text and frees it after copying; NULL becomes an empty
// string.
std::string TakeText(char *text)
{
    std::string result = text != NULL ? text : "";
    free(text);
    return result;
}

std::string FamilyDeviceName(uint32 family)
{
    for (size_t i = 0; i < UsbFamilyDeviceNamesCount; i++) {
        if ((UsbFamilyDeviceNames[i].mask & family) != 0) {
            return TakeText(Msg_GetString(UsbFamilyDeviceNames[i].text));
        }
    }
    return std::string();
}

std::string AnonymousName(uint64 id)
{
    return TakeText(Msg_Format("@&!*@*@(msg.usb.anonymousDevice)USB Device %04x:%04x",
                               USB_DEVICE_ID_VENDOR(id), USB_DEVICE_ID_PRODUCT(id)));
}

std::string VendorAndProduct(const std::string &vendor, const std::string &product)
{
    return TakeText(Msg_Format("@&!*@*@(msg.usb.vendorAndProductName)%1$s %2$s", vendor.c_str(),
                               product.c_str()));
}

std::string DisplayName(uint64 id, uint32 family, const char *manufacturerText,
                        const char *productText)
{
    // The vendor table goes before the device's own manufacturer text, and the product text before
    // a name drawn from the family. With neither vendor nor product text the family name stands
    // alone, and failing that the ids do, as in "USB Device 0458:1000".
    std::string product = Trimmed(productText);
    const char *known = VendorName(USB_DEVICE_ID_VENDOR(id));
    std::string vendor = (known != NULL && known[0] != '\0') ? std::string(known)
                                                              : Trimmed(manufacturerText);
    if (!product.empty()) {
        // Avoids naming the vendor twice. If the first five characters agree regardless of case,
        // or fewer when either text is shorter, the product text is used alone: "Acme Corp" and
        // "ACME Mouse" give "ACME Mouse".
        size_t prefix = MIN(MIN(vendor.size(), product.size()), (size_t)5);
        if (vendor.empty() || strncasecmp(vendor.c_str(), product.c_str(), prefix) == 0) {
            return product;
        }
        return VendorAndProduct(vendor, product);
    }
    product = FamilyDeviceName(family);
    if (vendor.empty()) {
        return product.empty() ? AnonymousName(id) : product;
    }
    // The vendor is known but no family row applies, so a generic noun follows the vendor.
    if (product.empty()) {
        product = TakeText(Msg_GetString("@&!*@*@(msg.usb.genericName)USB Device"));
    }
    std::string name = VendorAndProduct(vendor, product);
    return name.empty() ? AnonymousName(id) : name;
}

}  // namespace

char *UsbString_FormatBits(const UsbBitName *table, size_t count, uint32 value)
{
    std::string out;
    for (size_t i = 0; i < count; i++) {
        // Bits that no row covers are dropped silently. If no row matches, the result is an empty
        // string that is still allocated.
        if ((value & table[i].mask) == table[i].mask) {
            if (!out.empty()) {
                out += ',';
            }
            out += table[i].name;
        }
    }
    return Util_SafeStrdup(out.c_str());
}

Bool UsbString_ParseBits(const UsbBitName *table, size_t count, const char *text, uint32 *value)
{
    // Bits collect in a local, so *value changes only if every name is known. In "audio, hid" the
    // comma ends the first item and the space makes an empty one, which is skipped; the result is
    // 0x8 | 0x20 = 0x28. An empty list succeeds with 0.
    uint32 bits = 0;
    const char *p = text;
    while (*p != '\0') {
        const char *item = p;
        while (*p != '\0' && *p != ',' && !IsSpace(*p)) {
            p++;
        }
        size_t len = p - item;
        if (*p != '\0') {
            p++;
        }
        if (len == 0) {
            continue;
        }
        size_t i = 0;
        // The lengths must agree too, since strncmp over len characters alone would accept "hid"
        // for a row named "hid-bootable".
        while (i < count && !(strlen(table[i].name) == len && strncmp(table[i].name, item, len) == 0)) {
            i++;
        }
        if (i == count) {
            return FALSE;
        }
        bits |= table[i].mask;
    }
    *value = bits;
    return TRUE;
}

Bool UsbString_ParseShortForm(const char *text, uint32 *vendor, uint32 *product)
{
    // The outputs are written only once the whole text has matched. UsbStringParseBuffer relies on
    // this: it tries this form first and falls back to pairs with its ids still 0. A missing
    // product id yields 0.
    uint32 vid = 0;
    uint32 pid = 0;
    const char *p = text;
    if (!ParseCLiteral(&p, &vid)) {
        return FALSE;
    }
    if (*p == ':') {
        p++;
        if (!ParseCLiteral(&p, &pid)) {
            return FALSE;
        }
    }
    if (*p != '\0') {
        return FALSE;
    }
    *vendor = vid;
    *product = pid;
    return TRUE;
}

Bool UsbStringParseBuffer(char *buffer, UsbDeviceInfo *info)
{
    memset(info, 0, sizeof *info);
    uint32 vendor = 0;
    uint32 product = 0;
    uint32 location = 0;
    // The two forms read digits differently: "1234" is the decimal vendor id 0x04d2, while
    // "vid:1234" means 0x1234.
    bool ok = UsbString_ParseShortForm(buffer, &vendor, &product) ||
              ParsePairs(buffer, info, &vendor, &product, &location);
    // The device type is final only now. A location given for a device that isn't virtual is
    // dropped, so it doesn't reach the id.
    if ((USB_DEVICE_TYPE(info->flags) & USB_DEVICE_TYPE_VIRTUAL) == 0) {
        location = 0;
    }
    info->id = USB_DEVICE_ID_MAKE(0, location, vendor, product);
    return ok;
}

Bool UsbString_Parse(const char *text, UsbDeviceInfo *info)
{
    char *copy = Util_SafeStrdup(text);
    Bool ok = UsbStringParseBuffer(copy, info);
    free(copy);
    return ok;
}

int UsbString_FormatPath(uint32 path, char *buffer, int size)
{
    if (size <= 0) {
        return 0;
    }
    // The path 0x3213 gives "1/2/3", and a level count of 0 gives an empty text. USB_PATH_INVALID
    // must be tested first, because its count of 15 would also meet the malformed test, which
    // catches counts from 8 up.
    std::string text;
    char level[32];
    if (path == USB_PATH_INVALID) {
        text = "<invalid>";
    } else if ((path & 0x8) != 0) {
        snprintf(level, sizeof level, "<malformed: 0x%08X>", path);
        text = level;
    } else {
        for (uint32 k = 0; k < USB_PATH_COUNT(path); k++) {
            snprintf(level, sizeof level, k == 0 ? "%u" : "/%u", USB_PATH_LEVEL(path, k));
            text += level;
        }
    }
    // The text is cut to leave room for the NUL, and the returned length is that of the cut text.
    int len = (int)MIN(text.size(), (size_t)size - 1);
    memcpy(buffer, text.data(), len);
    buffer[len] = '\0';
    return len;
}

char *UsbString_Format(const UsbDeviceInfo *info)
{
    // Zero and empty fields are mostly omitted, since the parser's zero-fill restores them. inUse,
    // the disabled flag and the back-end index have no key and don't survive the round trip.
    std::string out;
    char number[32];
    uint32 type = USB_DEVICE_TYPE(info->flags);
    if (info->name[0] != '\0') {
        // strnlen bounds the read should the array be full and hold no NUL.
        AppendPair(out, "name", std::string(info->name, strnlen(info->name, sizeof info->name)).c_str());
    }
    if (USB_DEVICE_ID_VENDOR(info->id) != 0) {
        snprintf(number, sizeof number, "%04x", USB_DEVICE_ID_VENDOR(info->id));
        AppendPair(out, "vid", number);
    }
    if (USB_DEVICE_ID_PRODUCT(info->id) != 0) {
        snprintf(number, sizeof number, "%04x", USB_DEVICE_ID_PRODUCT(info->id));
        AppendPair(out, "pid", number);
    }
    // The parser discards a location unless the type includes virtual, so it is written under the
    // same condition, even when it is 0.
    if ((type & USB_DEVICE_TYPE_VIRTUAL) != 0) {
        snprintf(number, sizeof number, "%07x", USB_DEVICE_ID_LOCATION(info->id));
        AppendPair(out, "info", number);
    }
    if (USB_PATH_COUNT(info->path) != 0) {
        // The 32 bytes hold every result: seven two-digit levels take 20 characters, and the
        // malformed text takes 23.
        UsbString_FormatPath(info->path, number, sizeof number);
        AppendPair(out, "path", number);
    }
    if (info->host[0] != '\0') {
        AppendPair(out, "host", std::string(info->host, strnlen(info->host, sizeof info->host)).c_str());
    }
    AppendBitsPair(out, "speed", UsbSpeedNames, UsbSpeedNamesCount, info->speed);
    AppendBitsPair(out, "family", UsbFamilyNames, UsbFamilyNamesCount, info->family);
    if ((info->flags & USB_FLAG_AUTOCLEAN) != 0) {
        AppendPair(out, "autoclean", "1");
    }
    AppendBitsPair(out, "deviceType", UsbDeviceTypeNames, UsbDeviceTypeNamesCount, type);
    return Util_SafeStrdup(out.c_str());
}

char *UsbString_FormatLocation(const UsbDeviceInfo *info)
{
    // Formats a reduced copy, so name, speed, family and autoclean never appear. The id stays 0
    // unless virtual is the only type bit set.
    UsbDeviceInfo where;
    memset(&where, 0, sizeof where);
    where.path = info->path;
    where.flags = info->flags & USB_FLAG_TYPE_MASK;
    memcpy(where.host, info->host, sizeof where.host);
    where.host[sizeof where.host - 1] = '\0';
    if (USB_DEVICE_TYPE(info->flags) == USB_DEVICE_TYPE_VIRTUAL) {
        where.id = info->id;
    }
    return UsbString_Format(&where);
}

Bool UsbString_MatchDevice(const UsbDeviceInfo *pattern, const UsbDeviceInfo *device)
{
    // A disabled pattern matches nothing. Otherwise an empty or zero field in the pattern accepts
    // any value, so a zero-filled pattern matches every device. The device type isn't compared.
    if ((pattern->flags & USB_FLAG_DISABLED) != 0) {
        return FALSE;
    }
    std::string patternName(pattern->name, strnlen(pattern->name, sizeof pattern->name));
    std::string deviceName(device->name, strnlen(device->name, sizeof device->name));
    // The name needs only to occur somewhere, regardless of case: "disk" matches "Removable Disk".
    // Host and path must be equal.
    if (!patternName.empty() && strcasestr(deviceName.c_str(), patternName.c_str()) == NULL) {
        return FALSE;
    }
    const uint32 pv = USB_DEVICE_ID_VENDOR(pattern->id);
    const uint32 pp = USB_DEVICE_ID_PRODUCT(pattern->id);
    const uint32 pl = USB_DEVICE_ID_LOCATION(pattern->id);
    if ((pv != 0 && pv != USB_DEVICE_ID_VENDOR(device->id)) ||
        (pp != 0 && pp != USB_DEVICE_ID_PRODUCT(device->id)) ||
        (pl != 0 && pl != USB_DEVICE_ID_LOCATION(device->id))) {
        return FALSE;
    }
    if (pattern->path != 0 && pattern->path != device->path) {
        return FALSE;
    }
    if (pattern->host[0] != '\0' &&
        strncmp(pattern->host, device->host, sizeof pattern->host) != 0) {
        return FALSE;
    }
    // Each bit in the pattern must be set in the device, which may have more: a pattern family of
    // 0x20 matches a device with 0x60, but not the other way round.
    return (pattern->speed & device->speed) == pattern->speed &&
           (pattern->family & device->family) == pattern->family;
}

void UsbString_MakeDisplayName(uint64 id, uint32 family, const char *manufacturerText,
                               const char *productText, char *out, size_t outSize)
{
    // CopyCut needs room for at least the NUL.
    if (outSize == 0) {
        return;
    }
    CopyCut(out, outSize, DisplayName(id, family, manufacturerText, productText).c_str());
}

uint32 UsbString_ClassToFamily(uint8 usbClass, uint8 subclass, uint8 protocol)
{
    // The cases are USB class codes. Class 0xE0 with subclass 1 and protocol 1 gives 0x8000 |
    // 0x10000 = 0x18000, both wireless and Bluetooth. Class 0 would end up as other, which is why
    // UsbSysfs_GetDeviceInfo doesn't pass on a zero device class.
    switch (usbClass) {
    case 0x01: return USB_FAMILY_AUDIO;
    case 0x02:
    case 0x0A: return USB_FAMILY_COMM;
    case 0x03: return USB_FAMILY_HID | (subclass == 1 ? USB_FAMILY_HID_BOOTABLE : 0);
    case 0x05: return USB_FAMILY_PHYSICAL;
    case 0x06: return USB_FAMILY_IMAGING;
    case 0x07: return USB_FAMILY_PRINTER;
    case 0x08: return USB_FAMILY_STORAGE;
    case 0x09: return USB_FAMILY_HUB;
    case 0x0B: return USB_FAMILY_SMART_CARD;
    case 0x0D: return USB_FAMILY_SECURITY;
    case 0x0E: return USB_FAMILY_VIDEO;
    case 0xE0:
        return USB_FAMILY_WIRELESS |
               (subclass == 1 && protocol == 1 ? USB_FAMILY_BLUETOOTH : 0) |
               (subclass == 2 ? USB_FAMILY_WUSB : 0);
    case 0xEF: return subclass == 1 ? USB_FAMILY_PDA : USB_FAMILY_OTHER;
    case 0xFF: return USB_FAMILY_VENDOR;
    default: return USB_FAMILY_OTHER;
    }
}

Bool UsbString_QuirkFamily(uint64 id, uint32 *outFamily)
{
    // *outFamily stays untouched on FALSE; UsbSysfs_GetDeviceInfo counts on that and goes on with
    // its initial 0.
    if ((UsbQuirks_Get(id) & USB_QUIRK_SMART_CARD) == 0) {
        return FALSE;
    }
    *outFamily = USB_FAMILY_SMART_CARD;
    return TRUE;
}
