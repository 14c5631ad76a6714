// A re-armable event on a non-blocking pipe: any thread signals it, one thread waits on it,
// and an event loop can watch its read end for readability.
#pragma once

#include "vm_basic_types.h"

struct SyncEvent {
    uint8 initialised;
    int32 signalled;  // 0 or 1, changed only by atomic exchange
    int readFd;       // -1 when closed
    int writeFd;      // -1 when closed
};

Bool SyncEvent_Init(SyncEvent *event);
// NULL is ignored; closes only what is open, so a second call does nothing.
void SyncEvent_Destroy(SyncEvent *event);
// At most one byte is ever waiting in the pipe, however often the event is signalled.
void SyncEvent_Signal(SyncEvent *event);
// Consumes a signal without blocking; TRUE when there was one.
Bool SyncEvent_TryWait(SyncEvent *event);
// Blocks until the event is signalled and consumes the signal.
Bool SyncEvent_Wait(SyncEvent *event);
int SyncEvent_GetHandle(const SyncEvent *event);
