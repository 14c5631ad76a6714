#include "castrelAsyncOp.h"

#include "castrelHandles.h"

// Only in-line mode exists so far: the worker's poll runs at once on this thread.
void CastrelAsyncOp_WakeWorker(void)
{
    CastrelReapHandles();
}
