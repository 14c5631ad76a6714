#include "utilMisc.h"

Util_ThreadID Util_GetCurrentThreadId(void)
{
    return pthread_self();
}
