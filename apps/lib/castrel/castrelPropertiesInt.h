// What the property getters, setters and list operations share.
#pragma once

#include "castrelProperties.h"

// The list a property of the record lives in: the record's own list for a property-list
// handle, its property cache for a definition stored there; else NULL with FALSE.
Bool CastrelPropertyValueList(CastrelHandleState *record, const CastrelPropertyDef *def,
                              QuibPropertyList **outList);
// A DUDO result as the automation library reads it.
QuibError CastrelPropertyDudoError(DudoRet ret);
// The diagnostic of a storage kind no getter or setter knows; QUIB_E_FAIL.
QuibError CastrelPropertyStorageFault(const char *functionName, int propertyId, uint32 storageType);
