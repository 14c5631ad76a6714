// Advisory file locks kept in a lock directory next to the locked file ("<file>.lck"), one
// member file per holder. Shared locks (readOnly) coexist; an exclusive lock excludes all
// others.
#pragma once

#include "unicodeTypes.h"
#include "vm_basic_types.h"

#define FILELOCK_WAIT_FOREVER 0xFFFFFFFFu

// Returns the lock token, or NULL: with *err 0 the lock is held by others (time-out), else
// *err is the errno value of the failure. msecMaxWaitTime 0 tries once.
void *FileLock_Lock(ConstUnicode filePath, Bool readOnly, uint32 msecMaxWaitTime, int *err);

// Releases the lock and frees the token; 0 or an errno value.
int FileLock_Unlock(ConstUnicode filePath, const void *lockToken);
