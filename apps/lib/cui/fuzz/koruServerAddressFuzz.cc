// Management-server addresses as a user or a preferences file gives them: a parse either
// fails leaving port and secure untouched, or yields a plain host name and a port in range.
#include <stdint.h>

#include <string>

#include "cuiKoruServerMgr.h"
#include "fuzzSupport.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    utf::string host = "stale";
    int port = -7;
    bool secure = true;
    utf::string error = cui::KoruServerParseAddress(bytes.c_str(), host, port, secure);
    if (error.empty()) {
        if (host.empty() || !cui::KoruServerIsPlainHostName(host) || port < -7 || port > 65535 ||
            (port < 0 && port != -7)) {
            __builtin_trap();
        }
    } else if (!host.empty() || port != -7 || !secure) {
        __builtin_trap();
    }
    return 0;
}
