// Values typed into the Glide Start pane: each of the five validators over any text, for a
// Windows and a Linux guest. A value is refused or kept, never crashes; what passes is trimmed
// and meets the rule that let it through.
#include <stdint.h>
#include <string.h>

#include <string>

#include "cuiGuestOSTable.h"
#include "duiHost.h"
#include "duiVMWindowsExpressInstallData.h"
#include "fuzzSupport.h"

namespace {

bool EndsBlank(const std::string &s)
{
    return !s.empty() && (isspace((unsigned char)s.front()) || isspace((unsigned char)s.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    NSAutoreleasePool pool;
    static const char *const kGuests[][2] = {
        {"winxppro", "windows"}, {"winvista", "windows"}, {"ubuntu", "linux"}};
    const char *const *guestKey = kGuests[data[0] % 3];
    cui::GuestOSInfo info;
    info.key = guestKey[0];
    info.family = guestKey[1];
    auto *guest = static_cast<DUIGuestOSInfo *>(
        (new DUIGuestOSInfo)->initWithCUIGuestOSInfo(info)->autorelease());
    DUIGuessGuestInfo guess;
    if (info.family == "linux") {
        guess.osKey = "ubuntu";
        guess.sub = 2;
        guess.versionString = "9.10";
    }
    auto *record = (new DUIVMWindowsExpressInstallData)->init();
    record->setUserName(NSString::stringWithUTF8String("x"));
    record->setGuessInfoDependentValues(guess, guest);

    std::string bytes(reinterpret_cast<const char *>(data + 2), size - 2);
    NSString *value = NSString::stringWithUTF8String(bytes.c_str());
    NSError *error = nullptr;
    bool passed = false;
    switch (data[1] % 5) {
        case 0:
            passed = record->validateUserName(&value, &error);
            break;
        case 1:
            passed = record->validateShortUserName(&value, &error);
            break;
        case 2:
            passed = record->validateProductKey(&value, &error);
            break;
        case 3:
            passed = record->validatePassword(&value, &error);
            break;
        case 4:
            record->setPassword(NSString::stringWithUTF8String("secret"));
            passed = record->validatePasswordMatch(&value, &error);
            break;
    }
    if (passed == (error != nullptr)) {
        __builtin_trap();
    }
    if (value != nullptr && EndsBlank(value->UTF8String()) && (passed || data[1] % 5 != 2)) {
        __builtin_trap();
    }
    if (passed && value != nullptr && data[1] % 5 == 0 &&
        value->UTF8String().find_first_of("/\\[]\":;|<>+=,?*") != std::string::npos) {
        __builtin_trap();
    }
    // Whatever was typed, storing it and recomputing the flag holds.
    record->setProductKey(value);
    record->setPasswordMatch(value);
    record->validateSettings();
    record->release();
    return 0;
}
