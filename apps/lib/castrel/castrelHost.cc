#include "castrelHost.h"

#include "vm_assert.h"

// Host records get their state with the host connection, which is not built yet: no record
// reaches these until then.
int CastrelHost_GetHostType(const CastrelHandleState *host)
{
    (void)host;
    NOT_IMPLEMENTED();
}

uint32 CastrelHost_GetConnectOptions(const CastrelHandleState *host)
{
    (void)host;
    NOT_IMPLEMENTED();
}

QuibHandle CastrelHost_GetPendingJob(const CastrelHandleState *host)
{
    (void)host;
    NOT_IMPLEMENTED();
}
