// Forwarding of every request to the installed event-loop implementation.
#include "pollRegistry.h"

#include <stddef.h>

// NULL before Poll_InitWithImpl and again after Poll_Exit. Registration and removal test for that;
// Poll_LoopTimeout and Poll_Exit call straight through it and need an installed implementation.
static const PollImpl *pollImpl;

void Poll_InitWithImpl(const PollImpl *impl)
{
    pollImpl = impl;
    // The pointer is stored first, so an Init that registers callbacks through Poll_Callback
    // already reaches its own table.
    pollImpl->Init();
}

void Poll_Exit(void)
{
    pollImpl->Exit();
    // Cleared only once Exit has returned: removals made during Exit are still forwarded, later
    // ones answer FALSE.
    pollImpl = NULL;
}

void Poll_LoopTimeout(Bool loop, Bool *exit, PollClass pollClass, int timeout)
{
    pollImpl->LoopTimeout(loop, exit, pollClass, timeout);
}

void Poll_Loop(Bool loop, Bool *exit, PollClass pollClass)
{
    Poll_LoopTimeout(loop, exit, pollClass, 1000000);
}

OmbrixStatus Poll_Callback(PollClassSet classSet, int flags, PollerFunction f, void *clientData,
                           PollEventType type, PollDevHandle info, void *lock)
{
    if (pollImpl == NULL) {
        // No event loop in this process: nothing could ever run the callback.
        return OMBRIX_STATUS_ERROR;
    }
    return pollImpl->Callback(classSet, flags, f, clientData, type, info, lock);
}

Bool Poll_CallbackRemove(PollClassSet classSet, int flags, PollerFunction f, void *clientData,
                         PollEventType type)
{
    // Without a loop the answer is FALSE, so teardown may remove what was never registered.
    // MachPoll_Exit does so after a refused registration.
    return pollImpl != NULL && pollImpl->CallbackRemove(classSet, flags, f, clientData, type);
}

static int HelperFlags(Bool periodic)
{
    // Registration and removal both build their flags here, because removal compares them: 0x03
    // for periodic, 0x02 for one-shot. A caller must pass the same periodic value to both.
    return POLL_FLAG_TAG | (periodic ? POLL_FLAG_PERIODIC : 0);
}

OmbrixStatus Poll_CB_Device(PollerFunction f, void *clientData, PollDevHandle info, Bool periodic)
{
    return Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN),
                         HelperFlags(periodic) | POLL_FLAG_READ, f, clientData, POLL_DEVICE, info,
                         NULL);
}

Bool Poll_CB_DeviceRemove(PollerFunction f, void *clientData, Bool periodic)
{
    // The implementation adds the implicit read bit.
    return Poll_CallbackRemove(PollClassSet_Singleton(POLL_CLASS_MAIN), HelperFlags(periodic), f,
                               clientData, POLL_DEVICE);
}

OmbrixStatus Poll_CB_RTime(PollerFunction f, void *clientData, int delay, Bool periodic, void *lock)
{
    // The delay travels in the info argument, in microseconds.
    return Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), HelperFlags(periodic), f,
                         clientData, POLL_REALTIME, delay, lock);
}

Bool Poll_CB_RTimeRemove(PollerFunction f, void *clientData, Bool periodic)
{
    return Poll_CallbackRemove(PollClassSet_Singleton(POLL_CLASS_MAIN), HelperFlags(periodic), f,
                               clientData, POLL_REALTIME);
}
