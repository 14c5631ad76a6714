// The default event loop over poll(2). Poll_InitDefault (pollRegistry.h) installs the plain
// variant, which belongs to the thread that turns the loop.
#pragma once

#include <sys/poll.h>

#include "pollRegistry.h"

// Most descriptors one class table watches.
#define POLL_MAX_FDS 512

// Installs the variant with a lock, so that other threads may register and remove callbacks
// while the loop waits.
void Poll_InitDefaultLocked(void);

// Replacements of the loop's clock (microseconds of the monotonic system timer) and of its
// wait (poll(2)); NULL restores the system's. Lets tests drive timers and waits without
// sleeping.
typedef VmTimeType (*PollDefaultClockFunc)(void);
typedef int (*PollDefaultWaitFunc)(struct pollfd *fds, nfds_t count, int timeoutMs);
void PollDefault_SetClock(PollDefaultClockFunc clock);
void PollDefault_SetWait(PollDefaultWaitFunc wait);
