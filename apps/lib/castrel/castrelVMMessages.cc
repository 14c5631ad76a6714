#include "castrelVMMessages.h"

// VM records do not record UI messages yet, so there is nothing to report again.
void QuibVM_ReportPreviouslyQueuedEvents(CastrelHandleState *record, int32 eventType)
{
    (void)record;
    (void)eventType;
}
