// Notifications to the user interface: its channel is not built yet, so they are logged.
#include "castrelLog.h"
#include "castrelVMEvents.h"

void QuibUIHelper_SendReloadStateNotification(const char *ruxFileName)
{
    QUIB_LOG("QuibUIHelper_SendReloadStateNotification(%s)\n",
             ruxFileName != NULL ? ruxFileName : "");
}
