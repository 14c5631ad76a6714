// The VM connection's least form: the open ends without a connection.
#include "castrelVMConnect.h"

#include "castrelLog.h"

QuibError QuibVM_AsyncOpenMessagePipeToVM(CastrelVM *vm, Bool openingVM, int32 unused)
{
    (void)unused;
    if (openingVM) {
        CastrelVMFinishOpen(vm, QUIB_OK);
    }
    return QUIB_OK;
}

void CastrelVMGetToolsProperties(CastrelVM *vm)
{
    (void)vm;
    QUIB_LOG("CastrelVMGetToolsProperties.\n");
}
