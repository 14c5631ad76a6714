// Internals of the stream pipe, visible to its tests.
#pragma once

#include <poll.h>

// One step of a blocking wait: polls pfd for at most stepMs, returning what poll returns
// (tests count the steps and play the peer between them).
extern int (*dudoPipeStreamsPollStep)(struct pollfd *pfd, int stepMs);
