// Mach-port event sources serviced from the Poll loop: a watching thread waits on a port set
// that holds every watched port and wakes the loop through a pipe; the loop's callback runs
// the initialising thread's run loop, whose port sources dispatch the messages there.
#pragma once

#include "mach.h"
#include "vm_basic_types.h"

// Call on the thread that turns the Poll loop. FALSE (with nothing left behind) on failure.
Bool MachPoll_Init(void);
// Stops the watching thread and releases everything.
void MachPoll_Exit(void);

// Watches a port whose messages are I/O Kit notifications.
Bool MachPoll_AddPort(mach_port_t port);
Bool MachPoll_RemovePort(mach_port_t port);
