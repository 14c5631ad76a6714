// Client metadata (handle type 11): named strings and a bounded history of log events that
// clients keep in the XML store of a VM, a team or a LAN segment, under its "ClientMetaData"
// group. The handle shares its owner's lock. Nothing here saves the store: changes reach the
// file when the owner's working copy is saved. Only a working copy's metadata may change.
#pragma once

#include <libxml/tree.h>

#include "castrelFile.h"
#include "castrelHandles.h"

#define QUIB_PROPERTY_METADATA_MAX_EVENTS 2600
// History length while "MaxEvents" is absent.
#define QUIB_METADATA_DEFAULT_MAX_EVENTS 10

struct QuibMetaDataState {
    CastrelHandleState *owner;  // not referenced
    xmlNodePtr attributesGroup;
    xmlNodePtr historyGroup;
};

// Gives type 11 its operations; called when the handle types are set up.
void QuibMetaData_InstallTypeOps(void);

// New metadata under parentElement for a new owner; *out is cleared first.
QuibError QuibMetaData_Create(CastrelFile *store, xmlNodePtr parentElement,
                              CastrelHandleState *owner, QuibHandle *out);
// The metadata of an owner read from a file; missing groups are added. An element of one of
// the group names that is not a group gives QUIB_E_TYPE_MISMATCH.
QuibError QuibMetaData_Load(CastrelFile *store, xmlNodePtr parentElement, CastrelHandleState *owner,
                            QuibHandle *out);
// Points the handle into its store's document again after that document was replaced.
QuibError QuibMetaData_Reload(QuibHandle handle, CastrelFile *store, xmlNodePtr parentElement);

QuibError QuibMetaData_GetNumStrings(QuibHandle handle, const char *name, int reserved,
                                     int32 *outCount);
// A new copy the caller frees; a NULL out reads nothing.
QuibError QuibMetaData_GetString(QuibHandle handle, const char *name, int index, int reserved,
                                 char **outText);
// A negative index appends; an index past the last value of name appends too.
QuibError QuibMetaData_SetString(QuibHandle handle, const char *name, int index, int reserved,
                                 const char *text);
QuibError QuibMetaData_RemoveString(QuibHandle handle, const char *name, int index);

QuibError QuibMetaData_GetNumEvents(QuibHandle handle, int32 *outCount);
// Index 0 is the oldest event; every out may be NULL. The description is a new copy.
QuibError QuibMetaData_GetLogEvent(QuibHandle handle, int index, int32 *outEventType,
                                   char **outDescription, int32 *outStartTime, int32 *outStopTime,
                                   int32 *outResult);
// Drops the oldest events so that at most "MaxEvents" remain, then appends the new one.
QuibError QuibMetaData_AddLogEvent(QuibHandle handle, int32 eventType, const char *description,
                                   int32 startTime, int32 stopTime, QuibError result);
QuibError QuibMetaData_RemoveAllEvents(QuibHandle handle);

// The type's operations for property 2600: the setter also trims the history to value - 1.
QuibError QuibMetaDataGetIntegerProperty(CastrelHandleState *record, int propertyId, int32 *value);
QuibError QuibMetaDataSetIntegerProperty(CastrelHandleState *record, int propertyId, int32 value);
void QuibMetaDataFreeState(void *typeState);
