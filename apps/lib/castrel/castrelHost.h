// The host handle's state as the other modules read it.
#pragma once

#include "castrelHandles.h"

// The host type and connect options of a host record that has its state.
int CastrelHost_GetHostType(const CastrelHandleState *host);
uint32 CastrelHost_GetConnectOptions(const CastrelHandleState *host);
// The job counted as finished when the host's record is finally destroyed, or 0.
QuibHandle CastrelHost_GetPendingJob(const CastrelHandleState *host);
