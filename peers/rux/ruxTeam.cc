// Team requests of the automation socket: reload (31) carries the team's LAN state. The
// stand-in keeps no LAN; it records each body it receives as one log line,
// "automation: reload flags F body HEX", and answers with no body.
#include <stdio.h>
#include <string.h>

#include <string>

#include "castrelMsg.h"
#include "rux.h"

namespace rux {

#define OP_RELOAD_VM 31

bool Team_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    if (header.opCode != OP_RELOAD_VM) {
        return false;
    }
    const uint64 start = sizeof(QuibCommandRequestHeader);
    const uint64 length = header.commonHeader.bodyLength;
    if (start + length > message.size()) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_ARG, NULL, 0);
        return true;
    }
    LogLine("automation: reload flags %u body %s\n", header.requestFlags,
            HexOf(message.substr(start, length)).c_str());
    Automation_Reply(fd, &header, QUIB_OK, NULL, 0);
    return true;
}

}  // namespace rux
