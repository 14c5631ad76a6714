// The handle table's walk over its records, for the searches of castrelHandles.cc.
#pragma once

#include <functional>

#include "castrelHandles.h"

// Calls visit for the records of indexes 1 to slot count - 1 under the table lock, until it
// returns false. visit must not lock a record.
void CastrelHandleTable_ForEach(const std::function<bool(CastrelHandleState *)> &visit);

// Sets the record's configuration path (the searches by path read it under the table lock);
// takes path and frees the old one.
void CastrelHandleTable_SetConfigPath(CastrelHandleState *record, char *path);
