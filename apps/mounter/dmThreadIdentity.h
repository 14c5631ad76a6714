// The disk mounter's thread identity: a table of thread names and one current thread number,
// supplied to the base library as its VThread_CurID and VThread_CurName (VThreadBase_Install).
#pragma once

#include <pthread.h>

#include "vm_basic_types.h"
#include "vthread.h"

#define VTHREADBASE_NAME_SIZE 32
#define VTHREADBASE_COMPOSED_SIZE 48

pthread_t VThreadBase_Self(void);
// number -1 means 3. Stores the number as the current one, records the calling thread as the
// main thread when none is yet, and keeps at most 31 characters of name in the number's slot.
void VThreadBase_InitWithName(int number, const char *name);
// The same; without a name the slot becomes "vthread-<number>". Returns the number used.
int VThreadBase_Init(int number, const char *name);
// The current thread number (3 until a set-up call).
VThreadID VThreadBase_CurID(void);
// The main thread: its number's slot name; any other thread: "<slot name>-<pthread id>",
// composed in a buffer of the calling thread's own.
const char *VThreadBase_CurName(void);
// Ends the process at once: status 0 on success, else 1.
NORETURN void VThreadBase_ExitProcess(Bool success);

// Makes the two answers above the base library's VThread_CurID and VThread_CurName.
void VThreadBase_Install(void);
