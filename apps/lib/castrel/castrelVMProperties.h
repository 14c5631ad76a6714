// The VM handle type's own property getters and setters: values computed from the VM's state,
// its configuration dictionary, its property cache and its disks, and the DUDO-stored values
// read from the configuration file when the VM has no DUDO context.
#pragma once

#include "castrelHandles.h"
#include "castrelMsg.h"
#include "vm_basic_types.h"

// Each clears its output first; QUIB_E_INVALID_ARG without an output, without VM state or for
// an id the VM type does not compute.
QuibError QuibVM_GetStringProperty(CastrelHandleState *record, int propertyId, char **value);
QuibError QuibVM_GetIntegerProperty(CastrelHandleState *record, int propertyId, int32 *value);
QuibError QuibVM_GetBoolProperty(CastrelHandleState *record, int propertyId, Bool *value);
QuibError QuibVM_GetInt64Property(CastrelHandleState *record, int propertyId, int64 *value);
QuibError QuibVM_GetPtrProperty(CastrelHandleState *record, int propertyId, void **value);

QuibError QuibVM_SetStringProperty(CastrelHandleState *record, int propertyId, const char *value);
QuibError QuibVM_SetIntegerProperty(CastrelHandleState *record, int propertyId, int32 value);
QuibError QuibVM_SetBoolProperty(CastrelHandleState *record, int propertyId, Bool value);
QuibError QuibVM_SetPtrProperty(CastrelHandleState *record, int propertyId, void *value);

// Puts the getters and setters above into a VM operations table.
void QuibVM_InitPropertyOps(CastrelHandleOps *ops);

// Replaces the last UI message of the VM's runtime state with copies.
QuibError QuibVM_SetLastUIMessage(CastrelHandleState *record, const char *messageId,
                                  const char *messageText);
// Records the VM's resource group and hands it to the VM process's next start (and to the
// running VM process).
QuibError QuibVM_SetResourceGroup(QuibHandle vmHandle, const char *group);
