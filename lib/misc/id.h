// Who the process acts as: super-user sections of single threads, and the process-wide
// authorization used to check administrative rights.
#pragma once

#include <sys/types.h>

#include "authorization.h"
#include "vm_basic_types.h"

// Lets the calling thread act with the process's identity (root in a process installed
// set-user-id root). Returns the user id to hand to Id_EndSuperUser, or (uid_t)-1 when the
// thread already runs as root.
uid_t Id_BeginSuperUser(void);
// Returns the calling thread to uid (and the process's real group id).
void Id_EndSuperUser(uid_t uid);

// Lets the calling thread act as the process's real user (and real group), so that files
// open with that user's rights only. Returns the user id to hand to Id_EndRealUser, or
// (uid_t)-1 when the thread already acts as the real user.
uid_t Id_BeginRealUser(void);
// Returns the calling thread to the identity it had before Id_BeginRealUser.
void Id_EndRealUser(uid_t uid);

// Not provided: always -1.
int Id_SetGid(gid_t gid);
int Id_SetRESUid(uid_t uid, uid_t euid, uid_t suid);
int Id_SetREUid(uid_t uid, uid_t euid);

Bool Id_AuthSet(const void *buf, size_t size);
AuthorizationRef Id_AuthGetLocal(void);
void *Id_AuthGetExternal(size_t *size);
Bool Id_AuthCheck(const char *right, const char *localizedDescription, Bool showDialog);
