/*
 * Keeps one process-wide hash table of quirk flags and answers lookups from it. UsbQuirks_Init
 * fills it from the configuration and then from the built-in array, UsbQuirks_Get reads it and
 * UsbQuirks_Exit frees it; without a table a lookup yields 0. The table pointer is shared without
 * a lock, so Init and Exit must not overlap a lookup. The two text functions don't touch the
 * table.
 */
#include "usbQuirks.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>

#include "config.h"
#include "log.h"

const UsbBitName UsbQuirkNames[] = {
    {USB_QUIRK_USER_DEFINED, "user-defined"},
    {USB_QUIRK_ALLOW, "allow"},
    {USB_QUIRK_SKIP_SETCONFIG, "skip-setconfig"},
    {USB_QUIRK_NEEDS_BOOT_CAMP, "needs-boot-camp"},
    {USB_QUIRK_SMART_CARD, "smart-card"},
    {USB_QUIRK_SKIP_RESET, "skip-reset"},
    {USB_QUIRK_SKIP_REFRESH, "skip-refresh"},
};
const size_t UsbQuirkNamesCount = ARRAYSIZE(UsbQuirkNames);

namespace {

struct BuiltInQuirk {
    uint16 vendor;
    uint16 product;
    uint32 flags;
};

const BuiltInQuirk builtInQuirks[] = {
    {0x0458, 0x1000, USB_QUIRK_ALLOW},
    {0x05ac, 0x1000, USB_QUIRK_ALLOW | USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x0a12, 0x1000, USB_QUIRK_ALLOW},
    {0x10bf, 0x0004, USB_QUIRK_ALLOW},
    {0x0830, 0x0002, USB_QUIRK_SKIP_SETCONFIG},
    {0x0fca, 0x0001, USB_QUIRK_SKIP_SETCONFIG},
    {0x05ac, 0x8203, USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x05ac, 0x8204, USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x05ac, 0x8205, USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x05ac, 0x8206, USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x05ac, 0x8207, USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x05ac, 0x820f, USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x05ac, 0x8213, USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x05ac, 0x8300, USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x05ac, 0x8501, USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x05ac, 0x8502, USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x05ac, 0x8507, USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x05ac, 0x8503, USB_QUIRK_NEEDS_BOOT_CAMP},
    {0x056a, 0xffff, USB_QUIRK_ALLOW},
    {0x072f, 0x0001, USB_QUIRK_SMART_CARD},
    {0x0830, 0x0060, USB_QUIRK_SKIP_SETCONFIG | USB_QUIRK_SKIP_RESET},
    {0x091e, 0x0003, USB_QUIRK_SKIP_RESET},
    {0x0c2e, 0x9a6c, USB_QUIRK_ALLOW},
    {0x0911, 0x149a, USB_QUIRK_ALLOW},
    {0x05e0, 0x2000, USB_QUIRK_SKIP_REFRESH},
    {0x0d46, 0x4081, USB_QUIRK_ALLOW},
};

struct QuirkTable {
    std::unordered_map<uint32, uint32> rows{32};
    uint32 defaultFlags = 0;
};

QuirkTable *quirkTable;

uint32 QuirkKey(uint32 vendor, uint32 product)
{
    // Both ids must fit in 16 bits or they would mix: 0x05ac and 0x8203 give 0x05ac8203.
    return (vendor << 16) | product;
}

void AddConfiguredRows(QuirkTable *table)
{
    // Keys are numbered from 0 and the first missing one ends the scan, so a gap hides the rows
    // after it.
    for (int n = 0;; n++) {
        char *row = Config_GetString(NULL, "usb.quirks.device%d", n);
        if (row == NULL) {
            break;
        }
        uint32 vendor;
        uint32 product;
        uint32 flags;
        if (!UsbString_ParseQuirks(row, &vendor, &product, &flags)) {
            Warning("USB: Syntax error in device quirks \"%s\"\n", row);
        } else if (!table->rows.emplace(QuirkKey(vendor, product), flags).second) {
            // emplace keeps the earlier row, so the lower-numbered of two equal entries wins.
            Warning("USB: Ignored duplicate device quirks entry \"%s\"\n", row);
        }
        free(row);
    }
}

}  // namespace

void UsbQuirks_Init(void)
{
    UsbQuirks_Exit();
    QuirkTable *table = new QuirkTable;
    table->defaultFlags =
        Config_GetBool(FALSE, "usb.generic.skipSetConfig") ? USB_QUIRK_SKIP_SETCONFIG : 0;
    // Configured rows must go in before the built-in ones: emplace never overwrites, so a user's
    // row replaces the built-in flags for the same ids instead of adding to them.
    AddConfiguredRows(table);
    for (const BuiltInQuirk &row : builtInQuirks) {
        table->rows.emplace(QuirkKey(row.vendor, row.product), row.flags);
    }
    quirkTable = table;
}

void UsbQuirks_Exit(void)
{
    delete quirkTable;
    quirkTable = NULL;
}

uint32 UsbQuirks_Get(uint64 id)
{
    if (quirkTable == NULL) {
        return 0;
    }
    const uint32 vendor = USB_DEVICE_ID_VENDOR(id);
    // The exact product is tried first, so the built-in row 0x05ac:0x8203 beats even a configured
    // 0x05ac:0xffff. The first row found supplies all the flags; nothing is merged in from the
    // vendor row or the defaults.
    for (uint32 product : {USB_DEVICE_ID_PRODUCT(id), (uint32)USB_QUIRK_ANY_PRODUCT}) {
        auto row = quirkTable->rows.find(QuirkKey(vendor, product));
        if (row != quirkTable->rows.end()) {
            return row->second;
        }
    }
    return quirkTable->defaultFlags;
}

Bool UsbString_ParseQuirks(const char *text, uint32 *vendor, uint32 *product, uint32 *flags)
{
    // The ids end at the first whitespace. They are C literals, so hexadecimal needs its prefix:
    // "0458" is read as octal and fails at the 8. A row without a product id is stored under
    // product 0, not under any product.
    const char *end = text;
    while (*end != '\0' && strchr(" \t\n\v\f\r", *end) == NULL) {
        end++;
    }
    std::string ids(text, end);
    uint32 names = 0;
    if (!UsbString_ParseShortForm(ids.c_str(), vendor, product) ||
        !UsbString_ParseBits(UsbQuirkNames, UsbQuirkNamesCount, end, &names)) {
        return FALSE;
    }
    *flags = names | USB_QUIRK_USER_DEFINED;
    return TRUE;
}

char *UsbString_QuirksToString(uint32 flags)
{
    return UsbString_FormatBits(UsbQuirkNames, UsbQuirkNamesCount, flags);
}
