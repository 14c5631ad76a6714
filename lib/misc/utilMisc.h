// Descriptor, stream and miscellaneous utilities.
#pragma once

#include <pthread.h>

#include "vm_basic_types.h"

// The handle of a thread of the platform's thread library.
typedef pthread_t Util_ThreadID;

Util_ThreadID Util_GetCurrentThreadId(void);
