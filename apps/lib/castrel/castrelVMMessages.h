// The VM's recorded UI messages as the event code uses them.
#pragma once

#include "castrelHandles.h"

// Reports the VM's open UI messages again to a late subscriber of eventType.
void QuibVM_ReportPreviouslyQueuedEvents(CastrelHandleState *record, int32 eventType);
