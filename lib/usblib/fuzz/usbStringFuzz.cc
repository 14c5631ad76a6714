// Device strings and quirk rows from outside (configuration, remote peers): whatever parses
// must format to a text that parses back to the same carried fields.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "usbQuirks.h"
#include "usbString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    uint32 vendor, product, flags;
    (void)UsbString_ParseQuirks(text.c_str(), &vendor, &product, &flags);

    UsbDeviceInfo info;
    if (!UsbString_Parse(text.c_str(), &info)) {
        return 0;
    }
    char path[64];
    UsbString_FormatPath(info.path, path, sizeof path);
    free(UsbString_FormatLocation(&info));
    char *formatted = UsbString_Format(&info);
    UsbDeviceInfo back;
    if (!UsbString_Parse(formatted, &back) || back.id != info.id || back.path != info.path ||
        back.flags != info.flags || back.family != info.family || back.speed != info.speed ||
        strcmp(back.name, info.name) != 0 || strcmp(back.host, info.host) != 0) {
        abort();
    }
    free(formatted);
    (void)UsbString_MatchDevice(&info, &back);
    return 0;
}
