// The server text a user types for a remote connection.
#include <stdint.h>

#include <string>

#include "fuzzSupport.h"
#include "gmorelCnx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string server((const char *)data, size);
    std::string host;
    uint32 port = 1;
    gmorel::SplitServerText(server, &host, &port);
    // Either the whole text is the host, or the host is the text before the last colon.
    bool whole = host == server && port == 0;
    bool split = host.size() < server.size() && server.compare(0, host.size(), host) == 0 &&
                 server[host.size()] == ':' &&
                 server.find(':', host.size() + 1) == std::string::npos;
    if (!(whole || split) || port > 65535) {
        __builtin_trap();
    }
    return 0;
}
