// The VM connection's least form: no connection is made yet, so there is nothing to ask.
#include "castrelVMConnect.h"

#include "castrelLog.h"

void CastrelVMGetToolsProperties(CastrelVM *vm)
{
    (void)vm;
    QUIB_LOG("CastrelVMGetToolsProperties.\n");
}
