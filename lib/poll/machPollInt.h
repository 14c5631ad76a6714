// The state of the Mach-port backend, for its tests.
#pragma once

#include <atomic>

#include "cfRunLoop.h"
#include "cfThreads.h"
#include "mach.h"

struct MachPollState {
    CFRunLoopRef runLoop;
    mach_port_t portSet;
    mach_port_t wakeupPort;
    int pipeFds[2];
    CFThreadsID thread;  // the watching thread; 0 when none runs
    std::atomic<Bool> exitFlag;
};

MachPollState *MachPollGetState(void);
