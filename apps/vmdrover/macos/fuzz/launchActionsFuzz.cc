// The launch event the launching process hands over in the environment, and the helper's
// actions under 'AcIf' in its property data, as the main application takes them: the first
// byte's low bit picks whether the rest is the flattened event (written in hex as the
// launcher writes it) or the variable's text as it stands. Nothing may stop the program, the
// variable is gone once taken, and the actions read as the controller walks them.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "appleEvents.h"
#include "foundationObject.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "fuzzSupport.h"
#include "kxDockerControllerProxy.h"
#include "launchServices.h"

namespace {

const char kVariable[] = "OMBRIX_LAUNCH_EVENT";

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input input(data, size);
    bool flattened = (input.Byte() & 1) == 0;
    std::string rest = input.Rest();
    std::string text = flattened ? Hex(rest) : rest.substr(0, rest.find('\0'));
    AppleEvents_SetLaunchEvent(nullptr);
    setenv(kVariable, text.c_str(), 1);
    LaunchServices_TakeLaunchEvent();
    if (getenv(kVariable) != nullptr) {
        abort();
    }
    NSAutoreleasePool pool;
    auto *actions = dynamic_cast<NSArray *>(KXLaunchActionsPropertyList());
    for (CFIndex i = 0; actions != nullptr && i < actions->count(); i++) {
        if (auto *action = dynamic_cast<NSDictionary *>(actions->objectAtIndex(i))) {
            if (auto *path = dynamic_cast<NSString *>(
                    action->objectForKey(KXLaunchActionDocumentPathKey))) {
                (void)path->UTF8String();
            }
            (void)dynamic_cast<NSString *>(action->objectForKey(KXLaunchActionActionKey));
        }
    }
    return 0;
}
