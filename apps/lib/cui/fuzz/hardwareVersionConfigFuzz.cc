// VM configuration files moved between hardware versions: the first two bytes choose the
// source and target versions (some outside the known range), the rest is the file. Every
// file either loads and gives its lists or does not load and leaves no message behind.
#include "cuiHardwareVersion.h"
#include "fuzzSupport.h"
#include "msg.h"
#include "unicode.h"

#include <stdint.h>

#include <climits>
#include <list>
#include <string>

namespace {

int Version(uint8_t choice)
{
    static const int odd[] = {0, 8, INT_MAX, -1};
    return choice < 0xf0 ? choice % 10 : odd[choice % 4];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    fuzz::Input in(data, size);
    int from = Version(in.Byte());
    int to = Version(in.Byte());
    std::string body = in.Rest();
    std::string path = fuzz::ScratchFolder() + "/config.rux";
    if (!fuzz::WriteFile(path.c_str(), (const uint8_t *)body.data(), body.size())) {
        return 0;
    }
    std::list<utf::string> add, remove;
    if (!cui::HardwareVersion(to, from % 2).GetConfigChanges(from, path.c_str(), add, remove)) {
        const char *pending = Msg_GetMessagesAndReset();
        if (pending != NULL && pending[0] != '\0') {
            __builtin_trap();
        }
    }
    return 0;
}
