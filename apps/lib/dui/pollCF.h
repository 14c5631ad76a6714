// The Poll registry on the run loop of the thread that installs it: timers, descriptors and
// once-per-pass callbacks become run-loop objects in the common modes, and every callback
// runs on that thread. Registration and removal are safe from any thread.
#pragma once

#include "pollRegistry.h"

// Installs the implementation through Poll_InitWithImpl; call once, on the main thread.
void PollCF_Install(void);

OmbrixStatus PollCF_CallbackRegister(PollClassSet classSet, int flags, PollerFunction func,
                                     void *clientData, PollEventType type, PollDevHandle info,
                                     void *lock);
Bool PollCF_CallbackUnregister(PollClassSet classSet, int flags, PollerFunction func,
                               void *clientData, PollEventType type);

// Runs one slot of an entry; called only by the run-loop call-outs.
void PollCFHandleCallback(void *entry, int slot);
