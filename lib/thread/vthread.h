// Threads with small integer ids, names and priorities, and a watchdog over the threads
// that ask for one. Ids 0 to 3 are chosen by callers (3 is the default id of the main
// thread); ids 4 up to the virtual-CPU maximum are reserved by VThread_SetNumVCPUs; ids 36
// to 95 are handed out on request.
#pragma once

#include <sys/types.h>

#include "vm_basic_types.h"

typedef uint32 VThreadID;

#define VTHREAD_INVALID_ID ((VThreadID)-1)
#define VTHREAD_MAX_THREADS 96
#define VTHREAD_DEFAULT_MAIN_ID 3

#define VTHREAD_PRIORITY_NORMAL 31
#define VTHREAD_PRIORITY_HIGH 41
#define VTHREAD_PRIORITY_HIGHEST 51
#define VTHREAD_PRIORITY_TIME_CRITICAL 63

typedef void (*VThreadFunc)(void *data);
// Called with (id, TRUE) when a created thread has started or a thread was adopted, and
// with (id, FALSE) when a thread is destroyed.
typedef void (*VThreadHook)(VThreadID id, Bool starting);
// Called once, with 0, when the thread first exits.
typedef void (*VThreadExitHook)(int status);

// Binds the calling (main) thread to id (VTHREAD_INVALID_ID: the default id) under name
// (NULL: "vthread-<id>"). Only the first call does anything.
void VThread_Init(VThreadID id, const char *name);

// The lowest free id from 36 to 95, now allocated, or VTHREAD_INVALID_ID.
VThreadID VThread_AllocID(void);
// Allocates the given id; one that is not free is fatal.
void VThread_ReserveID(VThreadID id);
// Releases an allocated id and clears its record; an id that is not allocated is fatal.
void VThread_FreeID(VThreadID id);
Bool VThread_IsAllocatedID(VThreadID id);
// Reserves ids 4 to count + 3 for virtual CPUs, releasing the previous ones. Only thread 0
// may call it.
void VThread_SetNumVCPUs(uint32 count);

// The calling thread's id; a thread the library does not know is adopted on the spot.
VThreadID VThread_CurID(void);
Bool VThread_IsCurrentVThreadValid(void);

// The registered name of the calling thread, owned by the thread table; "unknown" for a
// thread the library does not know.
const char *VThread_CurName(void);

// A program's own answers for VThread_CurID and VThread_CurName, asked in place of the
// library's thread table (a program that keeps no such table supplies them once at start);
// NULL restores the library's answer.
typedef VThreadID (*VThreadCurIDFunc)(void);
typedef const char *(*VThreadCurNameFunc)(void);
void VThread_SetIdentity(VThreadCurIDFunc curID, VThreadCurNameFunc curName);

pid_t VThread_GetHostThreadPID(VThreadID id);
// Marks the thread as running a signal handler: an exit from there ends the process.
void VThread_SetIsInSignal(VThreadID id, Bool inSignal);

// Starts func(data) under id, or under a newly allocated id when id is VTHREAD_INVALID_ID.
// Returns once the thread is registered: the id, or VTHREAD_INVALID_ID when no id is free
// or the thread cannot start.
VThreadID VThread_CreateThread(VThreadFunc func, void *data, VThreadID id, const char *name);

// Registers the calling thread, which was not created here, under id (VTHREAD_INVALID_ID:
// an allocated one). Its record is released by the main thread's watchdog once it ended.
// Returns the id, or VTHREAD_INVALID_ID when none is free.
VThreadID VThread_InitThread(VThreadID id, const char *name);

// Binds the calling thread, which another module started and joins (the process's thread
// list), as VThread_CreateThread binds the threads it starts: under id (VTHREAD_INVALID_ID: an
// allocated one) and name, at normal priority, with the thread signals blocked. The thread
// releases the record with VThread_DestroyThread before it ends. Returns the id, or
// VTHREAD_INVALID_ID when none is free.
VThreadID VThread_BindThread(VThreadID id, const char *name);

// Installing a hook over another one is fatal; NULL removes it.
void VThread_SetThreadHook(VThreadHook hook);
void VThread_SetExitHook(VThreadExitHook hook);

// Ends the calling thread; ends the process (status 0 when clean, else 1) when no other
// thread of the library is alive.
NORETURN void VThread_ExitThread(Bool clean);

// Waits for a created thread unless it is the caller's own, and releases its record.
void VThread_DestroyThread(VThreadID id);

// Waits until the thread has ended.
void VThread_WaitThread(VThreadID id);

// From now on every priority set is clamped into [min, max].
void VThread_SetPriorityLimits(int min, int max);
// Stores the (clamped) priority and applies it; FALSE with errno set when the host refuses
// or the thread is gone (the stored value stays).
Bool VThread_SetThreadPriority(VThreadID id, int priority);
// The stored priority of the id; 0 when none was set.
int VThread_GetThreadPriority(VThreadID id);
// Adds to the thread's high, highest and time-critical request counts and sets the priority
// they call for: normal without a high request, else time-critical, highest or high.
void VThread_AdjustThreadPriority(VThreadID id, int highDelta, int highestDelta,
                                  int timeCriticalDelta);

// A watched thread that dies takes the thread calling VThread_WatchDog down with it.
void VThread_WatchThread(VThreadID id, Bool watched);

// Called periodically: the main thread checks every watched thread and releases the records
// of adopted threads that ended; other threads check the main thread.
void VThread_WatchDog(void);
void VThread_WatchDogPoll(void);
