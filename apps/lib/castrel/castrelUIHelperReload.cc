// The user interface's reload of a VM's state: its channel is not built yet, so it is logged.
#include "castrelLog.h"
#include "castrelVMEvents.h"

void QuibUIHelper_SendReloadStateNotification(const char *ruxFileName)
{
    QUIB_LOG("QuibUIHelper_SendReloadStateNotification(%s)\n",
             ruxFileName != NULL ? ruxFileName : "");
}
