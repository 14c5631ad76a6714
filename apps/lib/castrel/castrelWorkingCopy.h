// Working copies of handles and their saving.
#pragma once

#include "castrelHandles.h"

// Advances the save of a working copy once an asynchronous step has ended; a NULL record or
// one of type 0 is ignored.
void RUXI_ContinueHandleAsyncSave(CastrelHandleState *copy, QuibError error);
