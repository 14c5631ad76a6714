// A wait queue whose waiters get a descriptor that becomes readable when the queue is woken,
// so that they can wait in a poll loop together with sockets and pipes.
#pragma once

#include <pthread.h>

#include "vm_basic_types.h"

// The 64-bit and 32-bit counters are accessed only atomically.
struct SyncWaitQ {
    Bool initialized;
    alignas(8) uint64 seq;      // wake-up generation
    alignas(4) uint32 waiters;  // 1 when somebody was added since the last wake-up
    char *pathName;             // base path of the FIFOs of a named queue; NULL when anonymous
    // Pipe of an anonymous queue: read end in the low 32 bits, write end in the high ones.
    alignas(8) uint64 rwHandles;
    pthread_mutex_t mutex;  // anonymous queues where dup and close must not overlap
};

// With a path the queue is named: its wake-ups travel over FIFOs "<path>.<generation>".
Bool SyncWaitQ_Init(SyncWaitQ *that, const char *path);
void SyncWaitQ_Destroy(SyncWaitQ *that);

// A descriptor that becomes readable at the next wake-up, or -1 (then do not wait).
int SyncWaitQ_Add(SyncWaitQ *that);
Bool SyncWaitQ_Remove(SyncWaitQ *that, int fd);
Bool SyncWaitQ_WakeUp(SyncWaitQ *that);
