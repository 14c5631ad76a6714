// The state of the Mach-port backend, for its tests.
#pragma once

#include <atomic>

#include "cfRunLoop.h"
#include "mach.h"
#include "vthread.h"

struct MachPollState {
    CFRunLoopRef runLoop;
    mach_port_t portSet;
    mach_port_t wakeupPort;
    int pipeFds[2];
    VThreadID thread;
    std::atomic<Bool> exitFlag;
};

MachPollState *MachPollGetState(void);
