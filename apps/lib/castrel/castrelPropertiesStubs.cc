// Seams filled by later modules: the device-path mapping of DUDO writes (device handles) and
// the reference-holding handle values of property lists (property-list handles, whose
// QuibPropertyList_GetHandle and QuibPropertyList_SetHandle these two then call).
#include "castrelLog.h"
#include "castrelPropertiesInt.h"

QuibError CastrelSetDeviceOrBackingDUDOPathForSetCfgState(CastrelHandleState *record,
                                                          int propertyId)
{
    (void)record;
    return QUIB_LOG_ERROR(QUIB_E_NOT_SUPPORTED, "no device path mapping for property %d",
                          propertyId);
}

QuibError CastrelListGetHandle(QuibPropertyList *list, int32 id, QuibHandle *outHandle)
{
    QuibProperty *node = NULL;
    QuibError err =
        QuibPropertyList_FindProperty(list, id, QUIB_PROPERTYTYPE_HANDLE, 0, FALSE, &node);
    if (err != QUIB_OK) {
        return err;
    }
    *outHandle = (QuibHandle)node->value.handleValue;
    Quib_AddRefHandle(*outHandle);
    return QUIB_OK;
}

QuibError CastrelListSetHandle(QuibPropertyList *list, int32 id, QuibHandle handle)
{
    QuibProperty *node = NULL;
    QuibError err =
        QuibPropertyList_FindProperty(list, id, QUIB_PROPERTYTYPE_HANDLE, 0, TRUE, &node);
    if (err != QUIB_OK) {
        return err;
    }
    QuibHandle old = (QuibHandle)node->value.handleValue;
    Quib_AddRefHandle(handle);
    node->value.handleValue = (int32)handle;
    node->dirty = TRUE;
    Quib_ReleaseHandle(old);
    return QUIB_OK;
}
