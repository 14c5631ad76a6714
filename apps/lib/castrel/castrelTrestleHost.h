// The local host back-end: the operations of hosts of types 3 and 4 and their connect.
#pragma once

#include "castrelHandles.h"

// Installs the back-end on a new host handle, gives the host a DUDO context and finishes the
// job with the host handle as result 3010 (an error and no handle when that fails).
void QuibTrestleHost_Initialize(CastrelHandleState *hostRecord, QuibHandle job);
