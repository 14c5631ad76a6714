// The constant property definition tables of the automation library: for every property id
// its value type, where its value lives and how it may be changed.
#pragma once

#include "castrelPropertyListCommon.h"
#include "vm_basic_types.h"

// Storage kinds of CastrelPropertyDef.storageType.
#define CASTREL_STORAGE_XML 0x1
#define CASTREL_STORAGE_DUDO 0x2
#define CASTREL_STORAGE_OPERATION 0x4
#define CASTREL_STORAGE_NONE 0x8
#define CASTREL_STORAGE_CACHE 0x10
#define CASTREL_STORAGE_CACHE_GUEST 0x20

// Flags of CastrelPropertyDef.flags.
#define CASTREL_PROPERTY_FLAG_READ_ONLY 0x1
// Readable from the configuration file when the handle has no DUDO context.
#define CASTREL_PROPERTY_FLAG_CONFIG_FALLBACK 0x2
// May be changed on a handle that is not a working copy.
#define CASTREL_PROPERTY_FLAG_CHANGE_ORIGINAL 0x4
// The value is a secret: never shown in traces, wiped when freed or replaced.
#define CASTREL_PROPERTY_FLAG_SENSITIVE 0x8

// Ids the core answers itself.
#define QUIB_PROPERTY_USER_CONTEXT 1
#define QUIB_PROPERTY_META_DATA_CONTAINER 2

// One row of a table; a row whose propertyID is 0 ends the table.
struct CastrelPropertyDef {
    int32 propertyID;
    int32 propertyType;  // QuibPropertyType
    uint32 storageType;
    uint32 flags;
    const char *location;     // XML value name, or the DUDO path read relative to the handle
    const char *requestPath;  // DUDO path written, NULL when not writable through DUDO
    const char *name;         // for traces, or NULL
};

extern const CastrelPropertyDef castrelCommonPropertyDefs[];
extern const CastrelPropertyDef castrelHostPropertyDefs[];
extern const CastrelPropertyDef castrelVMPropertyDefs[];
extern const CastrelPropertyDef castrelVMTeamPropertyDefs[];
extern const CastrelPropertyDef castrelLanSegmentPropertyDefs[];
extern const CastrelPropertyDef castrelJobPropertyDefs[];
extern const CastrelPropertyDef castrelSnapshotPropertyDefs[];
extern const CastrelPropertyDef castrelClientMetadataPropertyDefs[];
// Properties that exist only in property lists (event information, query arguments).
extern const CastrelPropertyDef castrelPropertyListOnlyDefs[];

// The tables searched, in order, for a definition without a handle or for a property list;
// ended by NULL. Earlier tables win.
extern const CastrelPropertyDef *const castrelGlobalPropertyDefs[];

// The row of id in table, or NULL.
const CastrelPropertyDef *CastrelFindPropertyInTable(const CastrelPropertyDef *table, int32 id);
// The number of rows before the end row.
int CastrelPropertyTableSize(const CastrelPropertyDef *table);
// Gives the handle types their tables; called by CastrelInitHandleTypes.
void CastrelInstallPropertyTables(void);
