// The XML store as the handle table uses it: reference counting, file name, locking, saving.
#pragma once

#include "castrelMsg.h"
#include "vm_basic_types.h"

struct CastrelFile;

int32 CastrelFile_AddRef(CastrelFile *store);
int32 CastrelFile_Release(CastrelFile *store);
const char *CastrelFile_GetFileName(CastrelFile *store);
QuibError CastrelFile_Lock(CastrelFile *store, Bool readOnly);
QuibError CastrelFile_Unlock(CastrelFile *store, Bool readOnly);
Bool CastrelFile_IsLocked(CastrelFile *store, Bool readOnly);
QuibError CastrelFile_MakePersistent(CastrelFile *store, const char *path);
QuibError CastrelFile_Save(CastrelFile *store);
