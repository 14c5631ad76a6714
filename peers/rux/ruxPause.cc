// The VM's pause state on the automation socket. It starts as "-P" asks; pause (122) and
// unpause (123) change it and are acknowledged after every session has heard the paused event
// (24), so the host's state word is current when the request completes. A request that leaves
// the state as it was sends no event.
#include <string.h>

#include <string>

#include "castrelMsg.h"
#include "rux.h"

namespace rux {

namespace {

#define OP_VM_PAUSE 122
#define OP_VM_UNPAUSE 123

enum PauseState { kAsStarted, kRunning, kPaused };

PauseState state = kAsStarted;

}  // namespace

bool Pause_IsPaused()
{
    return state == kAsStarted ? opts.paused : state == kPaused;
}

bool Pause_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    if (header.opCode != OP_VM_PAUSE && header.opCode != OP_VM_UNPAUSE) {
        return false;
    }
    uint32 options = 0;
    if (message.size() >= sizeof header + 4) {
        memcpy(&options, message.data() + sizeof header, 4);
    }
    LogLine("automation: op %u options %u bytes %zu\n", header.opCode, options, message.size());
    bool pause = header.opCode == OP_VM_PAUSE;
    if (pause != Pause_IsPaused()) {
        state = pause ? kPaused : kRunning;
        Events_SendPauseState(pause);
    }
    Automation_Reply(fd, &header, QUIB_OK, NULL, 0);
    return true;
}

}  // namespace rux
