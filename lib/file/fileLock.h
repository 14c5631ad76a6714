// Cross-process and cross-host file locks built from directories and small files only. The
// lock of a file lives in the directory "<file>.lck" next to it; each holder and each waiter
// owns one member file there, and tickets order the contenders. Shared locks (readOnly)
// coexist; an exclusive lock excludes all others. Members left by dead processes of this
// host are removed by later lockers.
#pragma once

#include "unicodeTypes.h"
#include "vm_basic_types.h"

#define FILELOCK_WAIT_FOREVER 0xFFFFFFFFu

// lockerPid above 0 replaces getpid() as the owner written into member files. userWorld is
// stored and has no effect.
void FileLock_Init(int lockerPid, Bool userWorld);

// Returns the lock token, or NULL: with *err 0 the lock is held by others (time-out), else
// *err is the errno value of the failure (EINVAL for a path that cannot be normalised).
// msecMaxWaitTime 0 tries once; FILELOCK_WAIT_FOREVER waits without limit.
void *FileLock_Lock(ConstUnicode filePath, Bool readOnly, uint32 msecMaxWaitTime, int *err);

// Releases the lock and frees the token; 0 or an errno value.
int FileLock_Unlock(ConstUnicode filePath, const void *lockToken);

// Whether the lock directory holds a member (stale ones included). FALSE with *err set
// (ENOENT when there is no lock directory) when the directory cannot be listed.
Bool FileLock_IsLocked(ConstUnicode filePath, int *err);

// Deletes the file when exactly one member holds its lock; 0 or an errno value, whether or
// not the file was deleted.
int FileLock_DeleteFileRUX(ConstUnicode filePath);

// Removes the lock directory (or old-style lock file) of path with everything in it.
int FileLock_DeleteLockFiles(ConstUnicode path);

// Removes the members of dead processes of this host from the lock of path, and when other
// hosts hold it, those hosts' members from every lock directory beside path. EBUSY when a
// live process of this host holds the lock.
int FileLock_CleanupStaleLocks(ConstUnicode path);

// Claims a device for this process with a lock file named after it in the host's lock folder.
// 1: locked by this process; 0: a live process or another host holds it; -1: error (also for
// a name that is empty or holds "/" or "..").
int FileLock_LockDevice(const char *deviceName);
// Removes the device's lock file; FALSE when that fails.
Bool FileLock_UnlockDevice(const char *deviceName);
