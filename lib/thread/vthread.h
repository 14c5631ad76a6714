// Threads with small integer ids, names and priorities, and a watchdog over the threads
// that ask for one. Ids 0 to 3 are chosen by callers (3 is the default id of the main
// thread); ids 36 to 95 are handed out on request.
#pragma once

#include "vm_basic_types.h"

typedef uint32 VThreadID;

#define VTHREAD_INVALID_ID ((VThreadID)-1)
#define VTHREAD_MAX_THREADS 96
#define VTHREAD_DEFAULT_MAIN_ID 3
#define VTHREAD_PRIORITY_NORMAL 31

typedef void (*VThreadFunc)(void *data);

// Binds the calling (main) thread to id (VTHREAD_INVALID_ID: the default id) under name
// (NULL: "vthread-<id>"). Only the first call does anything.
void VThread_Init(VThreadID id, const char *name);

// The registered name of the calling thread, owned by the thread table; "unknown" for a
// thread the library does not know.
const char *VThread_CurName(void);

// Starts func(data) under id, or under a newly allocated id when id is VTHREAD_INVALID_ID.
// Returns the id, or VTHREAD_INVALID_ID when no id is free or the thread cannot start.
VThreadID VThread_CreateThread(VThreadFunc func, void *data, VThreadID id, const char *name);

// Ends the calling thread; ends the process (status 0 when clean, else 1) when no other
// thread of the library is alive.
NORETURN void VThread_ExitThread(Bool clean);

// Waits for the thread unless it is the caller's own, and releases its id.
void VThread_DestroyThread(VThreadID id);

// Waits until the thread has ended.
void VThread_WaitThread(VThreadID id);

Bool VThread_SetThreadPriority(VThreadID id, int priority);

// A watched thread that dies takes the thread calling VThread_WatchDog down with it.
void VThread_WatchThread(VThreadID id, Bool watched);

// Called periodically: the main thread checks every watched thread, other threads check
// the main thread.
void VThread_WatchDog(void);
