#include "castrelWorkingCopy.h"

#include "castrelLog.h"

// Saving working copies is not built yet, so no save can be waiting here; say so if one is.
void RUXI_ContinueHandleAsyncSave(CastrelHandleState *copy, QuibError error)
{
    if (copy == NULL || copy->handleType == CASTREL_HANDLE_TYPE_NONE) {
        return;
    }
    QUIB_LOG_ERROR(QUIB_E_NOT_SUPPORTED, "cannot continue the save of handle %d (error %llu)",
                   (int)copy->handleId, (unsigned long long)error);
}
