// Shared helpers of the USB library's tests: a private preference layer and device records.
#pragma once

#include <string.h>

#include <string>

#include "preference.h"
#include "testSupport.h"
#include "usbQuirks.h"
#include "usbString.h"

namespace usbtest {

// Preferences for the scope of a test, set as "name=value" texts; the quirk table is rebuilt
// from them.
class ScopedPreferences {
public:
    explicit ScopedPreferences(std::initializer_list<const char *> values = {})
    {
        Preference_DisableUserPreferences();
        Preference_IDontWantPoll();
        Preference_Init();
        for (const char *v : values) {
            Preference_SetFromString(v, TRUE);
        }
        UsbQuirks_Init();
    }
    ~ScopedPreferences()
    {
        UsbQuirks_Exit();
        Preference_Exit();
    }
    ScopedPreferences(const ScopedPreferences &) = delete;
    ScopedPreferences &operator=(const ScopedPreferences &) = delete;

private:
    ombrix::test::SandboxHome home_;
};

inline UsbDeviceInfo Device(const char *name, uint32 vendor, uint32 product, uint32 location,
                            uint32 family, uint32 path = 0x21)
{
    UsbDeviceInfo info;
    memset(&info, 0, sizeof info);
    strncpy(info.name, name, sizeof info.name - 1);
    info.id = USB_DEVICE_ID_MAKE(0, location, vendor, product);
    info.family = family;
    info.path = path;
    info.speed = USB_SPEED_FULL;
    return info;
}

inline std::string Format(const UsbDeviceInfo &info)
{
    return ombrix::test::TakeString(UsbString_Format(&info));
}

}  // namespace usbtest
