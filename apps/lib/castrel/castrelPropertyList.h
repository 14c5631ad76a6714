// Property-list handles (type 9): a handle whose state is one property list, with handle
// values that hold a reference on the handle they name.
//
// Argument lists: (id, value) pairs after the first id, ended by an id of 0 or less. Values by
// the id's definition: integer one int; string one UTF-8 text; bool one int; handle one
// handle id; int64 one 64-bit value; blob an int length and a pointer to the bytes; pointer one
// pointer. The readers take out pointers in the same order: int *, char ** (a new copy),
// Bool *, QuibHandle * (a new reference), int64 *, int * and uint8 ** (a new copy), void **.
#pragma once

#include <stdarg.h>

#include "castrelHandles.h"
#include "castrelPropertyListCommon.h"

// Gives type 9 its operations; called when the handle types are set up.
void CastrelPropertyList_InstallTypeOps(void);

QuibError QuibPropertyList_Create(QuibHandle *outHandle);
// On any error the new handle is released and *outHandle is 0. hostHandle is not used.
QuibError QuibPropertyList_AllocPropertyList(QuibHandle hostHandle, QuibHandle *outHandle,
                                             int firstId, ...);
QuibError QuibPropertyList_AllocPropertyListVargs(QuibHandle hostHandle, QuibHandle *outHandle,
                                                  int firstId, va_list args);
// Properties appended before an error stay in the list.
QuibError QuibPropertyList_AppendProperties(QuibHandle handle, int firstId, ...);
QuibError CastrelAppendPropertiesImpl(CastrelHandleState *record, int firstId, va_list args);

// A property the list lacks leaves its out pointer untouched.
QuibError QuibPropertyList_GetProperties(QuibHandle handle, int firstId, ...);
// (id, index, out) triples; the first property the list lacks ends the call with its error.
QuibError QuibPropertyList_GetIndexedProperties(QuibHandle handle, int firstId, int firstIndex,
                                                ...);
QuibError RUXIPropertyListGetProperties(QuibHandle handle, int firstId, int firstIndex,
                                        Bool skipMissing, Bool indexed, va_list args);

// The list-level functions expect the caller to hold the owner's lock.
QuibError QuibPropertyList_GetHandle(QuibPropertyList *list, int32 id, int index,
                                     QuibHandle *outHandle);
QuibError QuibPropertyList_SetHandle(QuibPropertyList *list, int32 id, QuibHandle handle);
// Frees the first node of id, if there is one.
QuibError QuibPropertyList_RemoveFromImpl(QuibPropertyList *list, int32 id);
// Appends a deep copy of every node of source to destination.
QuibError QuibPropertyList_Clone(QuibPropertyList *source, QuibPropertyList *destination,
                                 Bool clearDirty);
// Moves every node of id (every node for id 0) to the end of destination, keeping their order.
void QuibPropertyListMoveProperties(QuibPropertyList *source, int32 id,
                                    QuibPropertyList *destination);
Bool QuibPropertyList_IsDirty(QuibPropertyList *list);
// Empties list, releasing its handle values; sensitive values are wiped.
void CastrelPropertyList_FreeNodes(QuibPropertyList *list);

QuibError QuibPropertyList_Remove(QuibHandle handle, int32 id);
QuibError QuibPropertyList_RemoveAll(QuibHandle handle);
// The number of nodes whose id is id; 0 for a bad handle.
int QuibPropertyList_GetNumProperties(QuibHandle handle, int32 id);
