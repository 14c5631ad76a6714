// Handle properties: numbered, typed values read and written through a handle, dispatched by
// the storage kind of their definition (property list, cache, XML store, type operation,
// DUDO or none).
//
// Argument lists of Quib_GetProperties and Quib_SetProperties: property ids, each followed by
// its value (set) or out pointer(s) (get), ended by the id 0. A blob takes two: its size
// (int32, or int32 * on get) and its data (const uint8 *, or uint8 ** on get); an int64 value
// is one 64-bit argument; a bool is passed as an int on set and read through a Bool * on get.
// Texts handed back are new copies the caller frees.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "castrelHandles.h"
#include "castrelPropDefs.h"

QuibError Quib_GetProperties(QuibHandle handle, int firstPropertyId, ...);
QuibError QuibGetPropertiesVargs(QuibHandle handle, int firstPropertyId, va_list args);
QuibError Quib_GetPropertiesImpl(CastrelHandleState *record, int firstPropertyId, va_list args);
QuibError Quib_SetProperties(QuibHandle handle, int firstPropertyId, ...);
QuibError QuibSetPropertiesVargs(QuibHandle handle, int firstPropertyId, va_list args);
// Values written before an error stay written.
QuibError Quib_SetPropertiesImpl(CastrelHandleState *record, int firstPropertyId, va_list args);
// Copies every property of the property-list handle onto handle, in list order.
QuibError Quib_SetPropertiesFromList(QuibHandle handle, QuibHandle listHandle);
// With handle 0 every table is searched.
QuibError Quib_GetPropertyType(QuibHandle handle, int propertyId, int *outType);

// For a record that is not a property list: its table, then the common table; for NULL or a
// property list: the global list.
const CastrelPropertyDef *CastrelFindPropertyDefinition(const CastrelHandleState *record,
                                                        int propertyId);
// A property list accepts every id (QUIB_OK, *outDef NULL). expectedType 0 checks no type.
QuibError CastrelSDKGetHandleTypeForProperty(const CastrelHandleState *record, int propertyId,
                                             int expectedType, const CastrelPropertyDef **outDef);
QuibError QuibCheckPropertyChange(const CastrelHandleState *record, const CastrelPropertyDef *def);
// The record's DUDO context with its current path set to the record's paths; the working
// copy's write context when the path or the record's paths name the change side.
QuibError CastrelGetPropertyDUDOContext(CastrelHandleState *record, const char *definitionPath,
                                        DudoCtxH *outContext);
// The index of id in the record's integer cache of DUDO writes, or -1.
int CastrelFindCachedInt(const CastrelHandleState *record, int32 id);

// The getters lock the record themselves.
QuibError CastrelGetIntegerProperty(CastrelHandleState *record, int propertyId, int32 *value);
QuibError CastrelGetStringProperty(CastrelHandleState *record, int propertyId, char **value);
QuibError CastrelGetBoolProperty(CastrelHandleState *record, int propertyId, Bool *value);
QuibError CastrelGetHandleProperty(CastrelHandleState *record, int propertyId, QuibHandle *value);
QuibError CastrelGetInt64Property(CastrelHandleState *record, int propertyId, int64 *value);
QuibError CastrelGetBlobProperty(CastrelHandleState *record, int propertyId, int32 *length,
                                 uint8 **value);
QuibError CastrelGetPtrProperty(CastrelHandleState *record, int propertyId, void **value);

// The setters expect the caller to hold the record's lock.
QuibError CastrelSetIntegerProperty(CastrelHandleState *record, const CastrelPropertyDef *def,
                                    int propertyId, int32 value);
QuibError CastrelSetStringProperty(CastrelHandleState *record, const CastrelPropertyDef *def,
                                   int propertyId, const char *value);
QuibError CastrelSetBoolProperty(CastrelHandleState *record, const CastrelPropertyDef *def,
                                 int propertyId, Bool value);
QuibError CastrelSetHandleProperty(CastrelHandleState *record, const CastrelPropertyDef *def,
                                   int propertyId, QuibHandle value);
QuibError CastrelSetInt64Property(CastrelHandleState *record, const CastrelPropertyDef *def,
                                  int propertyId, int64 value);
QuibError CastrelSetBlobProperty(CastrelHandleState *record, const CastrelPropertyDef *def,
                                 int propertyId, int32 length, const uint8 *value);
QuibError CastrelSetPtrProperty(CastrelHandleState *record, const CastrelPropertyDef *def,
                                int propertyId, void *value);

// The text of a get or set argument list for API-trace lines; values are shown only with
// showValues, and never for blobs or sensitive properties. Returns the characters written.
int QuibPropertyArgsToString(char *buffer, size_t size, Bool showValues,
                             const CastrelHandleState *record, int firstPropertyId, va_list args);

// Prepares the change context of a device or backing working copy for writing a DUDO
// property (types with CASTREL_TYPE_FLAG_DEVICE_PATHS).
QuibError CastrelSetDeviceOrBackingDUDOPathForSetCfgState(CastrelHandleState *record,
                                                          int propertyId);
